// Number formats, measured values and measurement annotations read back; the must-agree check
// against a plan's own viewport is scripts/check-measure-cli.
#include "pdf_document/annotations/measurement.h"

#include <gtest/gtest.h>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/letter_pages.h"

namespace chalkor {
namespace {

// Builds a number format for a unit label with conversion factor `c`, denominator `d` and style
// `f`; the table below shows the default "D" with `d` 100 rounding to two decimals, as 2.345 gives
// "2.35 ft".
PdfNumberFormat format(std::string unit, double c = 1, int d = 100, std::string f = "D") {
    PdfNumberFormat n;
    n.u = std::move(unit);
    n.c = c;
    n.d = d;
    n.f = std::move(f);
    return n;
}

TEST(Measurement, NumberFormats) {
    PdfMeasurementScale feet;
    feet.u = 1.0 / 72;  // one page inch is one foot
    feet.l = "ft";
    // The scale's ratio text is derived from `u` and the label: 72 points to one foot reads as "1
    // in = 1 ft".
    const PdfMeasure m = PdfMeasure::fromScale(feet);
    EXPECT_EQ(m.r, "1 in = 1 ft");
    // A 144-point run at 1/72 foot per point measures 144 / 72 = 2 ft.
    EXPECT_EQ(pdfMeasure(m, PdfMeasurementKind::distance, {{0, 0}, {144, 0}}).text, "2 ft");
    // An empty unit, with `rd` as the decimal mark and `rt` as the thousands mark, swapped against
    // the defaults shown by the "1,234,567.89 m" row.
    PdfNumberFormat thousands = format("");
    thousands.rd = ",";
    thousands.rt = ".";
    // Each row is a value, a chain of formats and the expected text. "F" with `d` 8 gives eighths,
    // so 0.999 rounds up to 8/8 and reads as a whole "1 in". "T" with `d` 10 truncates, so 2.999
    // reads as 2.9. In a chain, the whole part stays with the first format and the remainder goes
    // to the next: 12.5 ft is 12 ft plus 0.5 × 12 = 6 in.
    const std::vector<std::pair<std::pair<double, std::vector<PdfNumberFormat>>, std::string>>
        table = {
            {{2.345, {format("ft")}}, "2.35 ft"},
            {{2.3, {format("ft")}}, "2.3 ft"},
            {{1234567.891, {format("m")}}, "1,234,567.89 m"},
            {{1234567.891, {thousands}}, "1.234.567,89"},
            {{2.75, {format("in", 1, 8, "F")}}, "2 3/4 in"},
            {{0.999, {format("in", 1, 8, "F")}}, "1 in"},
            {{2.999, {format("m", 1, 10, "T")}}, "2.9 m"},
            // 12.5 ft through feet, then inches
            {{12.5, {format("ft"), format("in", 12)}}, "12 ft 6 in"},
        };
    // Streaming the expected text names the failing row.
    for (const auto& [input, expected] : table)
        EXPECT_EQ(pdfFormatMeasurement(input.first, input.second), expected) << expected;
    PdfNumberFormat prefix = format("$");
    // With `o` set to "P", the unit is put before the number.
    prefix.o = "P";
    EXPECT_EQ(pdfFormatMeasurement(3, {prefix}), "$ 3");
}

TEST(Measurement, MeasuredValues) {
    EXPECT_DOUBLE_EQ(pdfMeasuredArea({{0, 0}, {4, 0}, {4, 3}, {0, 3}}), 12);
    // The perimeter adds only the drawn segments, 5 + 4 = 9, without closing back to the first
    // point (that would add 3).
    EXPECT_DOUBLE_EQ(pdfMeasuredPerimeter({{0, 0}, {3, 4}, {3, 0}}), 9);
    // The angle is taken at the middle point, between the arms to the first and last points.
    EXPECT_NEAR(pdfMeasuredAngle({{10, 0}, {0, 0}, {0, 10}}), 90, 1e-9);
    // A leftward run of 10 with a rise of 10 reads as 45, not 135.
    EXPECT_NEAR(pdfMeasuredSlope({0, 0}, {-10, 10}), 45, 1e-9);
    // Collinear points measure as the polyline; a half circle of radius 10 as 10 pi.
    EXPECT_DOUBLE_EQ(pdfMeasuredArc({{0, 0}, {5, 0}, {10, 0}}), 10);
    // The arcs through (0, 10) and (0, -10) have the same length, so the side the arc bulges to
    // doesn't change it.
    EXPECT_NEAR(pdfMeasuredArc({{-10, 0}, {0, 10}, {10, 0}}), 10 * 3.14159265358979, 1e-9);
    EXPECT_NEAR(pdfMeasuredArc({{-10, 0}, {0, -10}, {10, 0}}), 10 * 3.14159265358979, 1e-9);
}

TEST(Measurement, WrittenAndReadBack) {
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    PdfMeasurementScale metres;
    metres.u = 0.5;  // half a metre per point
    metres.l = "m";
    metres.f = "cm";
    const PdfMeasure m = PdfMeasure::fromScale(metres);
    PdfAnnotationStyleSpec style;
    style.color = 0x0000FF;
    editing.addMeasurement(0, PdfMeasurementKind::area, {{100, 100}, {120, 100}, {120, 110}}, m,
                           style);
    editing.addMeasurement(0, PdfMeasurementKind::angle, {{200, 100}, {150, 100}, {150, 150}}, m,
                           style);
    editing.addMeasurement(0, PdfMeasurementKind::distance, {{0, 0}, {30, 40}}, std::nullopt, style,
                           0, "12' 6\"");
    EXPECT_THROW(editing.addMeasurement(0, PdfMeasurementKind::distance, {{0, 0}, {1, 1}},
                                        std::nullopt, style),
                 std::invalid_argument);
    EXPECT_THROW(editing.addMeasurement(0, PdfMeasurementKind::area, {{0, 0}, {1, 1}}, m, style),
                 std::invalid_argument);
    // Reopening the saved bytes checks what was written, not what is held in memory.
    doc = PdfDocument::open(editor.save());
    auto annots = pdfPageAnnotations(doc, 0);
    // Only three annotations: the two refused calls added nothing.
    ASSERT_EQ(annots.size(), 3u);
    auto area = pdfMeasurementResult(annots[0]);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->kind, PdfMeasurementKind::area);
    // The triangle is 20 × 10 / 2 = 100 square points, and at 0.5 m per point that is 100 × 0.25 =
    // 25 m².
    EXPECT_DOUBLE_EQ(area->value, 100 * 0.25);
    EXPECT_EQ(area->text, "25 m\u00B2");
    EXPECT_EQ(annots[0].contents(), "25 m\u00B2");
    // Area measurements are written as Polygon annotations.
    EXPECT_EQ(annots[0].subtype(), "Polygon");
    auto angle = pdfMeasurementResult(annots[1]);
    ASSERT_TRUE(angle);
    EXPECT_EQ(angle->kind, PdfMeasurementKind::angle);
    // The arms meet at (150, 100) at a right angle; the angle reads in degrees whatever the length
    // units are.
    EXPECT_EQ(angle->text, "90 \u00B0");
    EXPECT_EQ(annots[2].contents(), "12' 6\"");     // a typed value needs no scale
    EXPECT_FALSE(pdfMeasurementResult(annots[2]));  // nothing to compute it from
}

}  // namespace
}  // namespace chalkor
