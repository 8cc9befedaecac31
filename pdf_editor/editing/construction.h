#pragma once
// Geometry of the construction figures: the labels (centimetres, degrees), where a label sits
// beside its segment or inside its angle, the end ticks and the angle's arc. All in page space.

#include <optional>
#include <string>
#include <vector>

#include "pdf_graphics/geometry.h"

namespace chalkor {

// |end - start| in centimetres with one decimal and " cm".
std::string pdfConstructionLengthLabel(PdfPoint start, PdfPoint end);
// |sweep| (radians) in degrees with one decimal and "°" (UTF-8).
std::string pdfConstructionAngleLabel(double sweep);
// The signed angle from arm A to arm B about the vertex, within ±π.
double pdfConstructionSweep(PdfPoint vertex, PdfPoint armA, PdfPoint armB);

// The label's box beside a segment, on the side of its normal; none for a segment of no length.
// `sideways`: the page is shown turned a quarter, so the box's sides swap in page space.
std::optional<PdfRect> pdfConstructionLabelRect(PdfPoint start, PdfPoint end,
                                                const std::string& label, double fontSize,
                                                double strokeWidth, bool sideways = false);
// Two short strokes across the ends of a segment; empty for a segment of no length.
std::vector<std::pair<PdfPoint, PdfPoint>> pdfConstructionEndTicks(PdfPoint start, PdfPoint end);
// 25 points at 20 pt about the vertex from arm A's direction over the sweep.
std::vector<PdfPoint> pdfConstructionAngleArcPoints(PdfPoint vertex, PdfPoint armA, double sweep);
// The label's box inside the angle, 32 pt out along its bisector.
std::optional<PdfRect> pdfConstructionAngleLabelRect(PdfPoint vertex, PdfPoint armA,
                                                     const std::string& label, double sweep,
                                                     double fontSize, bool sideways = false);

// Characters of a UTF-8 label (code points), for sizing its box.
size_t pdfLabelLength(const std::string& utf8);

}  // namespace chalkor
