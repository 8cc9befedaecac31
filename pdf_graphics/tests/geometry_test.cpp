/*
 * Unit tests for the geometry and colour value types: matrix inversion, concatenation order and
 * scale factor, building matrices from number rows, hashing and equality, rectangle intersection
 * and emptiness, integer clamping, and conversion of CMYK and component lists to colours. Each
 * TEST builds values directly and compares the results with exact or near values. The non-finite
 * inputs kInf and kNaN recur throughout to fix the fallback each function gives for them.
 */
#include "pdf_graphics/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "pdf_graphics/color.h"

namespace chalkor {
namespace {

// Shared non-finite inputs, used to pin down the fallback each function gives for values that are
// not finite.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PdfMatrix, InverseConcatAndScale) {
    // A singular matrix (determinant 1*0 - 0*0 = 0) has no inverse, so inverted() yields an empty
    // result that tests false.
    EXPECT_FALSE(PdfMatrix(1, 0, 0, 0, 0, 0).inverted());
    // Near-zero determinants are refused as well, not only an exact zero.
    EXPECT_FALSE(PdfMatrix(1e-7, 0, 0, 1e-6, 0, 0).inverted());  // determinant 1e-13
    // A non-finite entry also leaves no inverse.
    EXPECT_FALSE(PdfMatrix(kInf, 0, 0, 1, 0, 0).inverted());
    // For a uniform scale s with offset (e, f), the inverse scales by 1/s and offsets by (-e/s,
    // -f/s): 10/2 = 5 and 20/2 = 10.
    EXPECT_EQ(PdfMatrix(2, 0, 0, 2, 10, 20).inverted(), PdfMatrix(0.5, 0, 0, 0.5, -5, -10));
    EXPECT_EQ(PdfMatrix(2, 0, 0, 2, 10, 10).inverted(), PdfMatrix(0.5, 0, 0, 0.5, -5, -5));

    // Self first, then other.
    PdfPoint p = PdfMatrix::translate(10, 0).concat(PdfMatrix::scale(2)).apply(0, 0);
    // Translating (0, 0) by 10 gives (10, 0), and scaling that by 2 gives (20, 0); applying the
    // scale first would give (10, 0), so this pins the order.
    EXPECT_EQ(p, (PdfPoint{20, 0}));
    // General matrices with shear terms check that concat matches applying m and then n point by
    // point.
    PdfMatrix m(1, 2, 3, 4, 5, 6), n(-2, 1, 0.5, 3, 7, -1);
    PdfPoint viaBoth = n.apply(m.apply(1.5, -2));
    PdfPoint viaConcat = m.concat(n).apply(1.5, -2);
    EXPECT_DOUBLE_EQ(viaBoth.x, viaConcat.x);
    EXPECT_DOUBLE_EQ(viaBoth.y, viaConcat.y);
    // The determinant of m is 1*4 - 2*3 = -2, well away from the singular threshold, so an inverse
    // must exist and round-trip within 1e-12.
    auto inv = m.inverted();
    ASSERT_TRUE(inv);
    PdfPoint back = inv->apply(m.apply(3, 4));
    EXPECT_NEAR(back.x, 3, 1e-12);
    EXPECT_NEAR(back.y, 4, 1e-12);

    // A 90-degree rotation scaled by 3 reports scale factor 3; a singular matrix and one holding
    // NaN both report 0.
    EXPECT_DOUBLE_EQ(PdfMatrix(0, 3, -3, 0, 1, 1).scaleFactor(), 3);
    EXPECT_EQ(PdfMatrix(1, 1, 1, 1, 0, 0).scaleFactor(), 0);
    EXPECT_EQ(PdfMatrix(kNaN, 0, 0, 1, 0, 0).scaleFactor(), 0);
}

TEST(PdfMatrix, RowTextHashAndEquality) {
    std::vector<double> six = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(PdfMatrix::row(six), PdfMatrix(1, 2, 3, 4, 5, 6));
    // row() takes exactly six numbers; a row of five falls back to identity rather than a partial
    // matrix.
    EXPECT_EQ(PdfMatrix::row(std::vector<double>{1, 2, 3, 4, 5}), PdfMatrix::identity());
    // Non-finite values from a file never become a matrix.
    EXPECT_EQ(PdfMatrix::row(std::vector<double>{1, 0, 0, 1, kInf, 0}), PdfMatrix::identity());
    EXPECT_EQ(PdfMatrix::row(std::vector<double>{kNaN, 0, 0, 1, 0, 0}), PdfMatrix::identity());
    // Numbers print in their shortest form: 1 rather than 1.0, and 0.5 kept.
    EXPECT_EQ(PdfMatrix(1, 0, 0, 1, 0.5, -2).toString(), "PdfMatrix(1, 0, 0, 1, 0.5, -2)");
    // The hash treats -0.0 like 0.0, so values that compare equal also hash equal.
    EXPECT_EQ(PdfMatrix(1, 0, 0, 1, 0, 0).hash(), PdfMatrix(1, -0.0, 0, 1, 0, 0).hash());
    // PdfMatrix() and identity() compare and hash equal, so three inserts leave two elements.
    std::unordered_set<PdfMatrix> set = {PdfMatrix(), PdfMatrix::identity(), PdfMatrix::scale(2)};
    EXPECT_EQ(set.size(), 2u);
    // Equality is exact: an offset of 1e-9 makes two matrices differ.
    EXPECT_NE(PdfMatrix(1, 0, 0, 1, 0, 0), PdfMatrix(1, 0, 0, 1, 0, 1e-9));
}

TEST(PdfRect, IntersectMayInvertAndEmptinessCatchesIt) {
    PdfRect a(0, 0, 10, 10), b(20, 20, 30, 30);
    PdfRect i = a.intersect(b);
    // Disjoint rectangles give an inverted intersection (left > right or bottom > top) rather than
    // a clamped one, so isEmpty and area must handle inverted sides.
    EXPECT_TRUE(i.left() > i.right() || i.bottom() > i.top());
    EXPECT_TRUE(i.isEmpty());
    EXPECT_EQ(i.area(), 0);  // never the positive product of two negative sides
    EXPECT_FALSE(a.overlaps(b));
    EXPECT_EQ(a.intersect(PdfRect(5, 5, 15, 15)), PdfRect(5, 5, 10, 10));
    EXPECT_EQ(a.intersect(PdfRect(5, 5, 15, 15)).area(), 25);
    EXPECT_FALSE(a.overlaps(PdfRect(10, 0, 20, 10)));  // shared edge only
    EXPECT_TRUE(PdfRect(0, 0, 0, 5).isEmpty());
    // A NaN side counts as empty.
    EXPECT_TRUE(PdfRect(0, 0, kNaN, 5).isEmpty());
    EXPECT_FALSE(PdfRect(0, 0, kInf, 5).isFinite());

    EXPECT_TRUE(a.contains(0, 0));
    // contains is inclusive on every edge.
    EXPECT_TRUE(a.contains(10, 10));
    EXPECT_FALSE(a.contains(10.0001, 5));
    // normalized orders each coordinate pair so that left <= right and bottom <= top.
    EXPECT_EQ(PdfRect::normalized(10, 5, 0, 20), PdfRect(0, 5, 10, 20));
    EXPECT_EQ(PdfRect(3, 4, 1, 2).normalized(), PdfRect(1, 2, 3, 4));
    // Uniting with the empty, inverted intersection leaves a unchanged.
    EXPECT_EQ(a.united(i), a);
    EXPECT_EQ(a.united(b), PdfRect(0, 0, 30, 30));
    EXPECT_EQ(PdfRect(1, 2, 3, 4.5).toString(), "PdfRect(1, 2, 3, 4.5)");
    // The matrix maps (x, y) to (-y, x); corners of 0..2 x 0..1 map to x in -1..0 and y in 0..2,
    // and the result is the bounding box of the mapped corners.
    EXPECT_EQ(PdfMatrix(0, 1, -1, 0, 0, 0).applyToRect(PdfRect(0, 0, 2, 1)), PdfRect(-1, 0, 0, 2));
}

TEST(PdfClampToInt, NonFiniteAndHugeValuesStayDefined) {
    // NaN maps to 0, infinities and out-of-range values saturate at the int limits, and in-range
    // values truncate toward zero (-7.9 gives -7).
    EXPECT_EQ(pdfClampToInt(kNaN), 0);
    EXPECT_EQ(pdfClampToInt(kInf), std::numeric_limits<int>::max());
    EXPECT_EQ(pdfClampToInt(-kInf), std::numeric_limits<int>::min());
    EXPECT_EQ(pdfClampToInt(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(pdfClampToInt(-7.9), -7);
}

TEST(PdfColor, CmykTableAndComponentFallback) {
    // No ink at all gives exact white.
    EXPECT_EQ(PdfColor::cmyk(0, 0, 0, 0), PdfColor(1, 1, 1));
    PdfColor k = PdfColor::cmyk(0, 0, 0, 1);
    // Full black ink is not pure black: each channel is expected near 0.17 to 0.21, within 0.001.
    EXPECT_NEAR(k.r(), 0.171, 0.001);
    EXPECT_NEAR(k.g(), 0.182, 0.001);
    EXPECT_NEAR(k.b(), 0.206, 0.001);
    // Inputs are clamped: out-of-range equals the limit.
    EXPECT_EQ(PdfColor::cmyk(-1, 0, 0, 2), k);
    // A NaN ink value behaves as no ink and yields white.
    EXPECT_EQ(PdfColor::cmyk(kNaN, 0, 0, 0), PdfColor::white());
    PdfColor cyan = PdfColor::cmyk(1, 0, 0, 0);
    EXPECT_NEAR(cyan.r(), 0, 0.01);
    EXPECT_GT(cyan.b(), 0.8);
    // Over a grid of ink combinations, every output channel stays within 0..1.
    for (double c : {0.0, 0.3, 1.0})
        for (double m : {0.0, 0.6, 1.0})
            for (double y : {0.0, 1.0})
                for (double kk : {0.0, 0.5, 1.0}) {
                    PdfColor v = PdfColor::cmyk(c, m, y, kk);
                    for (double ch : {v.r(), v.g(), v.b()}) {
                        EXPECT_GE(ch, 0);
                        EXPECT_LE(ch, 1);
                    }
                }

    std::vector<double> two = {0.25, 0.5};
    // Two components are read as red and green with blue 0; one component is grey, clamped from
    // 1.5 to 1.
    EXPECT_EQ(colorFromComponents(two), PdfColor(0.25, 0.5, 0));
    std::vector<double> one = {1.5};
    EXPECT_EQ(colorFromComponents(one), PdfColor(1, 1, 1));
    std::vector<double> four = {0, 0, 0, 1};
    // Four components convert as CMYK, so full black ink matches k above.
    EXPECT_EQ(colorFromComponents(four), k);
    std::vector<double> five = {0.1, 0.2, 0.3, 0.4, 0.5};
    // With five components only the first three are used as RGB; an explicit count of 1 takes only
    // the first as grey, and an empty span gives black.
    EXPECT_EQ(colorFromComponents(five), PdfColor(0.1, 0.2, 0.3));
    EXPECT_EQ(colorFromComponents(five, 1), PdfColor::gray(0.1));
    EXPECT_EQ(colorFromComponents(std::span<const double>(), 3), PdfColor::black());

    EXPECT_EQ(PdfColor(1, 0.5, 0).toString(), "PdfColor(1, 0.5, 0)");
    // toRgb24 packs red, green and blue as bytes from high to low; 0.5 becomes 0x80, so 127.5
    // rounds up.
    EXPECT_EQ(PdfColor(1, 0.5, 0).toRgb24(), 0xff8000u);
    // NaN becomes 0 and out-of-range values clamp: (NaN, 2, -1) packs to 0x00ff00.
    EXPECT_EQ(PdfColor(kNaN, 2, -1).toRgb24(), 0x00ff00u);
    EXPECT_EQ(PdfColor::fromRgb24(0x3366ff).toRgb24(), 0x3366ffu);
    EXPECT_EQ(std::hash<PdfColor>()(PdfColor(0, 0, 0)),
              std::hash<PdfColor>()(PdfColor(-0.0, 0, 0)));
}

}  // namespace
}  // namespace chalkor
