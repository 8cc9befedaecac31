/*
 * Checks the COS serializer: the exact syntax of each object kind and the text of real numbers. It
 * also checks that NaN, infinities and self-containing graphs are refused, that /Length is
 * computed from stream data, and the classic xref table and trailer writer. A property test
 * generates 400 seeded random object trees with RandomTree, serializes them, parses the bytes back
 * with CosParser and compares with deepEqual, which counts dictionary entry order and the hex flag
 * of strings.
 */
#include "pdf_cos/serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "pdf_cos/document_builder.h"
#include "pdf_cos/parser.h"
#include "pdf_cos/xref_table_writer.h"

namespace chalkor {
namespace {

// Serializes one object and returns the bytes as text for direct string comparison.
std::string text(const CosPtr& object) {
    return CosSerializer::serialize(object).toString();
}

CosPtr parse(const std::string& bytes) {
    return CosParser(Bytes::copyOf(bytes)).parseObject();
}

TEST(CosSerializer, WritesTheExactSyntaxOfEachKind) {
    auto d = CosDictionary::make();
    d->set("A", cosInt(1));
    d->set("B", CosArray::make({cosInt(1), cosReal(2.5), CosString::make("x")}));
    d->set("C", CosString::make("\x01\xAB", true));
    // Dictionary entries come out in insertion order with single spaces, and a string made with
    // the hex flag is written in angle brackets.
    EXPECT_EQ(text(d), "<< /A 1 /B [1 2.5 (x)] /C <01AB> >>");
    EXPECT_EQ(text(CosDictionary::make()), "<< >>");
    EXPECT_EQ(text(CosArray::make()), "[]");
    // Name bytes that are spaces, '#', delimiters or outside ASCII are written as #hh with two
    // uppercase hex digits.
    EXPECT_EQ(text(cosName("A B")), "/A#20B");
    EXPECT_EQ(text(cosName("a#b")), "/a#23b");
    EXPECT_EQ(text(cosName(std::string("\xE9(/)%", 5))), "/#E9#28#2F#29#25");
    // Parentheses and backslash are escaped and CR and LF become \r and \n, while NUL, 0xFF and
    // tab go out raw inside the literal string.
    EXPECT_EQ(text(CosString::make("a(b)c\\\r\n")), "(a\\(b\\)c\\\\\\r\\n)");
    EXPECT_EQ(text(CosString::make(std::string("\x00\xFF\t", 3))), std::string("(\x00\xFF\t)", 5));
    EXPECT_EQ(text(cosRef(12, 3)), "12 3 R");
    EXPECT_EQ(text(cosInt(-42)), "-42");
    EXPECT_EQ(text(cosNull()), "null");
    EXPECT_EQ(text(cosBool(true)), "true");
}

TEST(CosSerializer, FormatRealCases) {
    struct Case {
        double value;
        const char* text;
    };
    // Exact whole values keep ".0" so they read back as reals; other values are rounded to six
    // decimals, and a result that is then whole (2.0000004) or zero (1e-7) is written without a
    // fraction.
    const Case cases[] = {
        {3, "3.0"},
        {5, "5.0"},
        {-0.0, "0.0"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {-12.345678901, "-12.345679"},
        {1e-7, "0"},
        {-1e-7, "0"},
        {2.0000004, "2"},
        {-2.5, "-2.5"},
        {1e20, "100000000000000000000.0"},
        {-1e15, "-1000000000000000.0"},
        {999999999999999.0, "999999999999999.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(CosSerializer::formatReal(c.value), c.text) << c.value;
}

TEST(CosSerializer, LargeWholeRealsReadBackAsTheSameReal) {
    // Values far beyond 64-bit integer range must still parse back as reals holding the same
    // double.
    for (double v : {1e15, -1e15, 1e16 + 2, 9.007199254740993e15, 1.5e300, -4.2e22,
                     std::numeric_limits<double>::max()}) {
        CosPtr back = parse(CosSerializer::formatReal(v));
        ASSERT_TRUE(back->isReal()) << v;
        EXPECT_EQ(cosAs<CosReal>(back.get())->value(), v);
    }
}

TEST(CosSerializer, NonFiniteNumbersAreRefusedBeforeWriting) {
    for (double v : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        EXPECT_THROW(CosSerializer::formatReal(v), std::invalid_argument);
        // The bad real sits after other elements inside an array, so the check must reach nested
        // values.
        auto a = CosArray::make({cosInt(1), CosDictionary::make(), cosReal(v)});
        EXPECT_FALSE(CosSerializer::isWritable(*a));
        EXPECT_THROW(text(a), std::invalid_argument);
        CosDocumentBuilder builder;
        auto root = builder.add(a);
        // The builder refuses too, so a bad number stops the build instead of producing a broken
        // file.
        EXPECT_THROW(builder.build(root), std::invalid_argument);
    }
    // A graph that contains itself is refused by the depth cap, not by the stack.
    auto loop = CosArray::make();
    loop->push(loop);
    EXPECT_FALSE(CosSerializer::isWritable(*loop));
    EXPECT_THROW(text(loop), std::invalid_argument);
    // Emptying the array removes its reference to itself.
    loop->clear();
}

TEST(CosSerializer, StreamLengthComesFromTheData) {
    auto dict = CosDictionary::make();
    dict->set("Length", cosInt(999));
    dict->set("Filter", cosName("FlateDecode"));
    auto s = CosStream::make(dict, Bytes::copyOf("abc"));
    // The stale /Length 999 is replaced in the output and keeps its place before /Filter.
    EXPECT_EQ(text(s), "<< /Length 3 /Filter /FlateDecode >>\nstream\nabc\nendstream");
    EXPECT_EQ(cosIntegerValue(dict->get("Length")), 999);  // the in-memory object is untouched
    auto bare = CosStream::make(CosDictionary::make(), Bytes::copyOf(""));
    // An empty payload still gets /Length 0 and an empty line between stream and endstream.
    EXPECT_EQ(text(bare), "<< /Length 0 >>\nstream\n\nendstream");
}

TEST(CosXrefTableWriter, TableTrailerAndEpilogue) {
    std::string out;
    CosXrefTableWriter writer(out);
    writer.writeTable(
        {{1, 15}, {2, 120}, {7, 4000}}, [](int64_t n) { return n == 7 ? 2 : 0; }, true);
    EXPECT_EQ(out,
              "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000120 00000 n \n"
              "7 1\n0000004000 00002 n \n");
    out.clear();
    auto t = CosDictionary::make();
    t->set("Size", cosInt(8));
    writer.writeTrailer(*t);
    writer.writeEpilogue(77);
    EXPECT_EQ(out, "trailer\n<< /Size 8 >>\nstartxref\n77\n%%EOF\n");
    using Runs = std::vector<std::pair<int64_t, int64_t>>;
    // runsOf groups sorted numbers into (first, count) pairs, e.g. 9 and 10 become {9, 2}.
    EXPECT_EQ(CosXrefTableWriter::runsOf({1, 2, 3, 5, 9, 10}), (Runs{{1, 3}, {5, 1}, {9, 2}}));
    EXPECT_EQ(CosXrefTableWriter::runsOf({}), Runs{});
}

// Structural equality for the property test (values by value, containers element-wise).
bool deepEqual(const CosObject& a, const CosObject& b) {
    // Kinds must match first; containers then compare element by element in order.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case CosKind::array: {
            auto x = cosAs<CosArray>(&a), y = cosAs<CosArray>(&b);
            if (x->size() != y->size()) return false;
            for (size_t i = 0; i < x->size(); ++i)
                if (!deepEqual(*x->at(i), *y->at(i))) return false;
            return true;
        }
        case CosKind::dictionary: {
            auto x = cosAs<CosDictionary>(&a), y = cosAs<CosDictionary>(&b);
            if (x->size() != y->size()) return false;
            for (size_t i = 0; i < x->size(); ++i) {
                // Entry order matters: the same keys in another order count as different.
                if (x->entries()[i].first != y->entries()[i].first) return false;
                if (!deepEqual(*x->entries()[i].second, *y->entries()[i].second)) return false;
            }
            return true;
        }
        case CosKind::stream: {
            auto x = cosAs<CosStream>(&a), y = cosAs<CosStream>(&b);
            return x->data() == y->data() && deepEqual(*x->dictionary(), *y->dictionary());
        }
        case CosKind::null:
            return true;
        case CosKind::string:
            // Strings must also agree on the hex flag, since the serializer writes literal and hex
            // forms differently.
            return cosEquals(&a, &b) &&
                   cosAs<CosString>(&a)->isHex() == cosAs<CosString>(&b)->isHex();
        default:
            return cosEquals(&a, &b);
    }
}

class RandomTree {
public:
    explicit RandomTree(uint32_t seed) : rng_(seed) {}

    CosPtr any(int depth) {
        // Beyond depth 4 only the scalar kinds 0-6 can be drawn, so recursion ends; otherwise 7
        // gives an array and 8-9 a dictionary, making dictionaries twice as likely.
        int kind = pick(depth > 4 ? 7 : 10);
        switch (kind) {
            case 0:
                return cosNull();
            case 1:
                return cosBool(pick(2) == 1);
            case 2:
                // A random 64-bit value shifted right by 0-63 bits spreads integers over many
                // magnitudes.
                return cosInt(std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(rng_) >>
                              pick(64));
            case 3:
                return cosReal(real());
            case 4:
                return CosString::make(bytes(40), pick(2) == 1);
            case 5:
                return cosName(nameText());
            case 6:
                // Object numbers 1-100000 and generations 0-2.
                return cosRef(pick(100000) + 1, pick(3));
            case 7: {
                auto a = CosArray::make();
                for (int i = pick(6); i > 0; --i) a->push(any(depth + 1));
                return a;
            }
            default:
                return dictionary(depth);
        }
    }
    CosDictPtr dictionary(int depth) {
        auto d = CosDictionary::make();
        for (int i = pick(6); i > 0; --i) d->set(nameText(), any(depth + 1));
        return d;
    }

private:
    // Uniform over 0 to n - 1 inclusive.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // Each kind of real is one the writer reproduces exactly: three decimals survive six-decimal
    // rounding, large wholes keep ".0", and quotients by 64 need at most six decimals, e.g. 1/64 =
    // 0.015625.
    double real() {
        switch (pick(4)) {
            case 0:
                return (pick(2000000) - 1000000) / 1000.0;  // three decimals
            case 1:
                return double(pick(1 << 30)) * std::pow(10.0, pick(12));  // large whole
            case 2:
                return -double(pick(1000));
            default:
                return pick(1000000) / 64.0;  // exact binary fractions
        }
    }
    std::string bytes(int max) {
        std::string s(static_cast<size_t>(pick(max)), '\0');
        for (char& c : s) c = static_cast<char>(pick(256));
        return s;
    }
    // Name text of up to 11 random bytes.
    std::string nameText() {
        std::string s = bytes(12);
        // The NUL byte cannot appear in a name (#00 is not allowed by PDF).
        for (char& c : s)
            if (c == 0) c = 'x';
        return s;
    }
    std::mt19937 rng_;
};

TEST(CosSerializer, RandomTreesSerializeAndParseBackEqual) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        RandomTree gen(seed);
        CosPtr tree = gen.any(0);
        // Every fifth seed wraps a random dictionary in a stream whose payload contains
        // "endstream" and an unbalanced parenthesis, so the round trip depends on /Length rather
        // than on scanning the data.
        if (seed % 5 == 0) {
            std::string payload = "line\nendstream in the middle\r\n(unbalanced";
            tree = CosStream::make(gen.dictionary(1), Bytes::copyOf(payload));
        }
        std::string bytes = text(tree);
        CosPtr back;
        ASSERT_NO_THROW(back = parse(bytes)) << "seed " << seed << ": " << bytes;
        if (tree->isStream()) {
            // /Length is added on write: compare the payload and the other entries.
            auto s = cosCast<CosStream>(back);
            ASSERT_TRUE(s);
            EXPECT_EQ(s->data(), cosAs<CosStream>(tree.get())->data());
            // remove returning true confirms the writer added /Length; the remaining entries are
            // then compared with the original dictionary.
            EXPECT_TRUE(s->dictionary()->remove("Length"));
            EXPECT_TRUE(deepEqual(*cosAs<CosStream>(tree.get())->dictionary(), *s->dictionary()))
                << "seed " << seed;
        } else {
            EXPECT_TRUE(deepEqual(*tree, *back)) << "seed " << seed << ": " << bytes;
        }
    }
}

}  // namespace
}  // namespace chalkor
