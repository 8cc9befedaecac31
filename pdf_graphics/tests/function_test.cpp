// PDF functions: values computed by hand from the function definitions, the defaults, and
// hostile dictionaries (cycles, oversized tables, non-finite inputs).

#include "pdf_graphics/color/function.h"

#include <gtest/gtest.h>

#include <cmath>

#include "colour_test_support.h"

namespace chalkor {
namespace {

using colour_test::dict;
using colour_test::numbers;
using colour_test::stream;

PdfObjectAccess plain() {
    return {};
}

TEST(PdfFunction, ExponentialDefaultsAndMidpoint) {
    // Domain [0 2], N 1: x = 1 is half way between C0 and C1.
    auto f = PdfFunction::parse(plain(), dict({{"FunctionType", cosInt(2)},
                                               {"Domain", numbers({0, 2})},
                                               {"C0", numbers({0.2, 1, 0})},
                                               {"C1", numbers({0.6, 0, 1})},
                                               {"N", cosInt(1)}}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->outputs(), 3);
    auto y = f->evaluate(1.0);
    EXPECT_NEAR(y[0], 0.4, 1e-12);
    EXPECT_NEAR(y[1], 0.5, 1e-12);
    EXPECT_NEAR(y[2], 0.5, 1e-12);
    // N 2 at t = 0.5: C0 + 0.25 (C1 - C0); inputs outside the domain clamp.
    auto g = PdfFunction::parse(plain(), dict({{"FunctionType", cosInt(2)}, {"N", cosInt(2)}}));
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->evaluate(0.5)[0], 0.25, 1e-12);
    EXPECT_NEAR(g->evaluate(7.0)[0], 1.0, 1e-12);
    // A negative base with a fractional exponent would be NaN: the result stays finite.
    auto h = PdfFunction::parse(
        plain(),
        dict({{"FunctionType", cosInt(2)}, {"Domain", numbers({-1, 1})}, {"N", cosReal(0.5)}}));
    ASSERT_TRUE(h);
    EXPECT_TRUE(std::isfinite(h->evaluate(-1.0)[0]));
    EXPECT_TRUE(std::isfinite(h->evaluate(std::nan(""))[0]));
}

TEST(PdfFunction, StitchingChoosesBySubdomain) {
    auto low = dict({{"FunctionType", cosInt(2)}, {"C0", numbers({0})}, {"C1", numbers({1})}});
    auto high = dict({{"FunctionType", cosInt(2)}, {"C0", numbers({10})}, {"C1", numbers({20})}});
    auto f = PdfFunction::parse(plain(), dict({{"FunctionType", cosInt(3)},
                                               {"Domain", numbers({0, 1})},
                                               {"Functions", CosArray::make({low, high})},
                                               {"Bounds", numbers({0.5})},
                                               {"Encode", numbers({0, 1, 1, 0})}}));
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->evaluate(0.25)[0], 0.5, 1e-12);   // first half, encoded 0..1
    EXPECT_NEAR(f->evaluate(0.5)[0], 20.0, 1e-12);   // the bound itself uses the second
    EXPECT_NEAR(f->evaluate(0.75)[0], 15.0, 1e-12);  // second half, encoded 1..0
    EXPECT_NEAR(f->evaluate(1.0)[0], 10.0, 1e-12);
}

TEST(PdfFunction, SampledInterpolatesMultilinearly) {
    // 2 x 2 grid, one output, 8 bits: samples (x fastest) 0, 100, 200, 255.
    std::string data = {char(0), char(100), char(200), char(255)};
    auto f = PdfFunction::parse(plain(), stream({{"FunctionType", cosInt(0)},
                                                 {"Domain", numbers({0, 1, 0, 1})},
                                                 {"Range", numbers({0, 1})},
                                                 {"Size", numbers({2, 2})},
                                                 {"BitsPerSample", cosInt(8)}},
                                                data));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->inputs(), 2);
    double xy[2] = {0.25, 0.5};
    // Bilinear: (1-.25)(1-.5)*0 + .25*.5*100 + .75*.5*200 + .25*.5*255, over 255.
    double expected = (0.125 * 100 + 0.375 * 200 + 0.125 * 255) / 255.0;
    EXPECT_NEAR(f->evaluate(xy)[0], expected, 1e-12);
    double corner[2] = {1, 1};
    EXPECT_NEAR(f->evaluate(corner)[0], 1.0, 1e-12);

    // 12-bit samples read bit by bit, with Decode mapping onto [-1 1].
    std::string twelve = {char(0x00), char(0x0F), char(0xFF)};  // 0x000, 0xFFF
    auto g = PdfFunction::parse(plain(), stream({{"FunctionType", cosInt(0)},
                                                 {"Domain", numbers({0, 1})},
                                                 {"Range", numbers({-1, 1})},
                                                 {"Decode", numbers({-1, 1})},
                                                 {"Size", numbers({2})},
                                                 {"BitsPerSample", cosInt(12)}},
                                                twelve));
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->evaluate(0.0)[0], -1.0, 1e-12);
    EXPECT_NEAR(g->evaluate(0.5)[0], 0.0, 1e-12);
    EXPECT_NEAR(g->evaluate(1.0)[0], 1.0, 1e-12);

    // Truncated data: samples beyond the end read 0.
    auto t = PdfFunction::parse(
        plain(),
        stream({{"FunctionType", cosInt(0)}, {"Range", numbers({0, 1})}, {"Size", numbers({4})}},
               std::string(1, char(255))));
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->evaluate(0.0)[0], 1.0, 1e-12);
    EXPECT_NEAR(t->evaluate(1.0)[0], 0.0, 1e-12);
}

TEST(PdfFunction, SampledRejectsOversizedTablesAndTooManyInputs) {
    // 2^20 x 2^20 samples: refused before anything is allocated.
    auto huge = PdfFunction::parse(plain(), stream({{"FunctionType", cosInt(0)},
                                                    {"Domain", numbers({0, 1, 0, 1})},
                                                    {"Range", numbers({0, 1})},
                                                    {"Size", numbers({1048576, 1048576})}},
                                                   "x"));
    EXPECT_FALSE(huge);
    // Overflowing 64 bits in the product is refused too.
    auto overflow =
        PdfFunction::parse(plain(), stream({{"FunctionType", cosInt(0)},
                                            {"Domain", numbers({0, 1, 0, 1, 0, 1, 0, 1})},
                                            {"Range", numbers({0, 1})},
                                            {"Size", numbers({1e8, 1e8, 1e8, 1e8})}},
                                           "x"));
    EXPECT_FALSE(overflow);
    auto manyInputs = CosArray::make();
    auto sizes = CosArray::make();
    for (int i = 0; i < 20; ++i) {
        manyInputs->push(cosInt(0));
        manyInputs->push(cosInt(1));
        sizes->push(cosInt(2));
    }
    EXPECT_FALSE(PdfFunction::parse(plain(), stream({{"FunctionType", cosInt(0)},
                                                     {"Domain", manyInputs},
                                                     {"Range", numbers({0, 1})},
                                                     {"Size", sizes}},
                                                    "")));
    // A Size entry below 1 answers the decoded 0.
    auto zero = PdfFunction::parse(
        plain(),
        stream({{"FunctionType", cosInt(0)}, {"Range", numbers({0.25, 1})}, {"Size", numbers({0})}},
               ""));
    ASSERT_TRUE(zero);
    EXPECT_NEAR(zero->evaluate(0.5)[0], 0.25, 1e-12);
}

TEST(PdfFunction, CalculatorFunctionTakesTheTopEntries) {
    auto f = PdfFunction::parse(plain(), stream({{"FunctionType", cosInt(4)},
                                                 {"Domain", numbers({0, 1})},
                                                 {"Range", numbers({0, 1})}},
                                                "{ pop 1 2 }"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->evaluate(0.3)[0], 1.0);  // top entry 2, clamped
    // Errors give the lower end of every range; booleans read 1 or 0; missing entries 0.
    auto g = PdfFunction::parse(plain(), stream({{"FunctionType", cosInt(4)},
                                                 {"Domain", numbers({0, 1})},
                                                 {"Range", numbers({0.1, 1, 0.2, 1, 0, 1})}},
                                                "{ 0.5 gt { 1 0 idiv } if true }"));
    ASSERT_TRUE(g);
    auto ok = g->evaluate(0.2);
    EXPECT_EQ(ok, (std::vector<double>{0.1, 0.2, 1.0}));  // stack [true]: 0, 0 clamped, then 1
    auto failed = g->evaluate(0.9);
    EXPECT_EQ(failed, (std::vector<double>{0.1, 0.2, 0.0}));
    // Without Range, or with a broken program, there is no function.
    EXPECT_FALSE(PdfFunction::parse(
        plain(), stream({{"FunctionType", cosInt(4)}, {"Domain", numbers({0, 1})}}, "{ }")));
    EXPECT_FALSE(PdfFunction::parse(
        plain(), stream({{"FunctionType", cosInt(4)}, {"Range", numbers({0, 1})}}, "{ { }")));
}

TEST(PdfFunction, StreamsGoThroughTheirFilters) {
    // "{ 2 mul }" in ASCIIHex: decoded by the stream's own filter chain without a document.
    auto f = PdfFunction::parse(plain(), stream({{"FunctionType", cosInt(4)},
                                                 {"Domain", numbers({0, 1})},
                                                 {"Range", numbers({0, 10})},
                                                 {"Filter", cosName("ASCIIHexDecode")}},
                                                "7B2032206D756C207D>"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->evaluate(0.25)[0], 0.5);
    // An unknown filter: no function.
    EXPECT_FALSE(PdfFunction::parse(plain(), stream({{"FunctionType", cosInt(4)},
                                                     {"Range", numbers({0, 1})},
                                                     {"Filter", cosName("NoSuchDecode")}},
                                                    "{ }")));
}

TEST(PdfFunction, ArraysConcatenateOneInputFunctions) {
    auto a = dict({{"FunctionType", cosInt(2)}, {"C0", numbers({0})}, {"C1", numbers({1})}});
    auto b =
        dict({{"FunctionType", cosInt(2)}, {"C0", numbers({1, 1})}, {"C1", numbers({0, 0.5})}});
    auto f = PdfFunction::parse(plain(), CosArray::make({a, b}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->evaluate(0.5), (std::vector<double>{0.5, 0.5, 0.75}));
    // One element that does not parse spoils the array.
    EXPECT_FALSE(
        PdfFunction::parse(plain(), CosArray::make({a, dict({{"FunctionType", cosInt(9)}})})));
}

TEST(PdfFunction, CyclesAndDepthGiveNoFunction) {
    colour_test::ObjectTable objects;
    auto access = objects.access();
    // 1 0 obj: a stitching function whose only part is itself.
    auto self = dict({{"FunctionType", cosInt(3)}, {"Functions", CosArray::make({cosRef(1)})}});
    objects.objects[1] = self;
    EXPECT_FALSE(PdfFunction::parse(access, cosRef(1)));
    // 2 0 obj: an array containing a reference to itself.
    auto array = CosArray::make({cosRef(2)});
    objects.objects[2] = array;
    EXPECT_FALSE(PdfFunction::parse(access, cosRef(2)));
    // A long (acyclic) chain of stitching functions stops at the depth cap.
    CosPtr leaf = dict({{"FunctionType", cosInt(2)}});
    CosPtr chain = leaf;
    for (int i = 0; i < 200; ++i)
        chain = dict({{"FunctionType", cosInt(3)}, {"Functions", CosArray::make({chain})}});
    EXPECT_FALSE(PdfFunction::parse(access, chain));
    // A shallow one is fine, and the same sub-function may appear twice (not a cycle).
    auto twice = dict({{"FunctionType", cosInt(3)},
                       {"Functions", CosArray::make({leaf, leaf})},
                       {"Bounds", numbers({0.5})}});
    PdfFunctionCache cache;
    auto f = PdfFunction::parse(access, twice, &cache);
    ASSERT_TRUE(f);
    EXPECT_EQ(PdfFunction::parse(access, twice, &cache), f);  // remembered per dictionary
}

}  // namespace
}  // namespace chalkor
