/*
 * Measured segments and angles are added to a page as plain Line, PolyLine and FreeText
 * annotations, one controller revision per figure. Free functions work out the length and angle
 * labels, the label boxes beside a segment or inside an angle, the end ticks and the sampled arc.
 * The controller methods check the page and the geometry, take the current style without its fill,
 * and pass everything to apply through PdfAnnotationEditing. On a page rotated by 90 or 270
 * degrees the label boxes swap width and height.
 */
#include "pdf_editor/editing/construction.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_editor/editing/editing_controller.h"

namespace chalkor {

namespace {

// An inch is 72 points and 2.54 cm.
constexpr double kCentimetresPerPoint = 2.54 / 72;
// Radius of the drawn angle arc in page points; the angle label's centre sits farther out, at
// kAngleLabelDistance.
constexpr double kArcRadius = 20;
constexpr double kAngleLabelDistance = 32;

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Example: a 42 by 21 box centred at (100, 100) with sideways set becomes 21 wide and 42 tall,
// from (89.5, 79) to (110.5, 121).
PdfRect centred(PdfPoint c, double width, double height, bool sideways) {
    if (sideways) std::swap(width, height);
    return PdfRect(c.x - width / 2, c.y - height / 2, c.x + width / 2, c.y + height / 2);
}

// Edges count as inside, both here and in the rectangle test below.
bool inside(const PdfRect& box, PdfPoint p) {
    return p.x >= box.left() && p.x <= box.right() && p.y >= box.bottom() && p.y <= box.top();
}

bool inside(const PdfRect& box, const PdfRect& r) {
    return r.left() >= box.left() && r.right() <= box.right() && r.bottom() >= box.bottom() &&
           r.top() <= box.top();
}

}  // namespace

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so the two-byte degree sign
// counts once when label widths are estimated.
size_t pdfLabelLength(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Example: from (0, 0) to (72, 0) is 72 points, 2.54 cm, printed as "2.5 cm".
std::string pdfConstructionLengthLabel(PdfPoint start, PdfPoint end) {
    return oneDecimal(std::hypot(end.x - start.x, end.y - start.y) * kCentimetresPerPoint) + " cm";
}

// The sign of the sweep is dropped, so clockwise and counter-clockwise angles read alike.
std::string pdfConstructionAngleLabel(double sweep) {
    return oneDecimal(std::abs(sweep) * 180 / std::numbers::pi) + "\u00B0";
}

// atan2 of the cross and dot products gives the signed angle from armA to armB, between -pi and
// pi, positive counter-clockwise. Example: vertex at the origin, armA (1, 0), armB (0, 1) give
// cross 1 and dot 0, so the sweep is pi/2.
double pdfConstructionSweep(PdfPoint vertex, PdfPoint armA, PdfPoint armB) {
    const double ax = armA.x - vertex.x, ay = armA.y - vertex.y;
    const double bx = armB.x - vertex.x, by = armB.y - vertex.y;
    return std::atan2(ax * by - ay * bx, ax * bx + ay * by);
}

std::optional<PdfRect> pdfConstructionLabelRect(PdfPoint start, PdfPoint end,
                                                const std::string& label, double fontSize,
                                                double strokeWidth, bool sideways) {
    const double dx = end.x - start.x, dy = end.y - start.y;
    const double length = std::hypot(dx, dy);
    // A zero, NaN or infinite length gives no box, so the normal below never divides by zero.
    if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
    // m is the label width (about 0.62 font size per character plus 8, at least 42) and h its
    // height.
    const double m = std::max(42.0, double(pdfLabelLength(label)) * fontSize * 0.62 + 8);
    const double h = 1.5 * fontSize;
    // (nx, ny) is the unit normal to the right of start to end; for a vertical segment it is
    // flipped to the left.
    const double nx = std::abs(dx) >= 1e-9 ? dy / length : -dy / length;
    const double ny = std::abs(dx) >= 1e-9 ? -dx / length : dx / length;
    // The label's half extent along the normal, then a gap that grows with its diagonal.
    const double along = sideways ? std::abs(nx) * h / 2 + std::abs(ny) * m / 2
                                  : std::abs(nx) * m / 2 + std::abs(ny) * h / 2;
    const double gap = std::max(
        1.0, (std::sqrt(m * m + h * h) / 2 + strokeWidth + 4 - along - strokeWidth / 2) / 3);
    // Example: a horizontal segment, 14 point font, "2.5 cm" (6 characters) and stroke 1 give m =
    // 60.08, h = 21, ny = -1 and along = 10.5; gap = (31.82 + 1 + 4 - 10.5 - 0.5) / 3, about 8.61,
    // so the label centre sits about 19.61 below the midpoint.
    const double offset = along + strokeWidth / 2 + gap;
    const PdfPoint c{(start.x + end.x) / 2 + nx * offset, (start.y + end.y) / 2 + ny * offset};
    return centred(c, m, h, sideways);
}

std::vector<std::pair<PdfPoint, PdfPoint>> pdfConstructionEndTicks(PdfPoint start, PdfPoint end) {
    const double dx = end.x - start.x, dy = end.y - start.y;
    const double length = std::hypot(dx, dy);
    if (!(length > 0) || !std::isfinite(length)) return {};
    // Each tick is 2t long across the segment, t being 0.175 of its length but at most 4, so
    // segments of about 23 points or more get 8 point ticks.
    const double t = std::min(0.175 * length, 4.0);
    const double ux = -dy / length * t, uy = dx / length * t;
    return {{{start.x - ux, start.y - uy}, {start.x + ux, start.y + uy}},
            {{end.x - ux, end.y - uy}, {end.x + ux, end.y + uy}}};
}

// Returns 25 points, from armA's direction through the sweep in 24 equal steps at radius
// kArcRadius.
std::vector<PdfPoint> pdfConstructionAngleArcPoints(PdfPoint vertex, PdfPoint armA, double sweep) {
    if (!std::isfinite(sweep)) return {};
    const double start = std::atan2(armA.y - vertex.y, armA.x - vertex.x);
    std::vector<PdfPoint> points;
    for (int i = 0; i <= 24; ++i) {
        const double a = start + i * sweep / 24;
        points.push_back(
            {vertex.x + kArcRadius * std::cos(a), vertex.y + kArcRadius * std::sin(a)});
    }
    return points;
}

std::optional<PdfRect> pdfConstructionAngleLabelRect(PdfPoint vertex, PdfPoint armA,
                                                     const std::string& label, double sweep,
                                                     double fontSize, bool sideways) {
    // A sweep below 1e-9 in size, or NaN, gives no box; otherwise the centre lies on the bisector,
    // armA's direction plus half the sweep.
    if (!(std::abs(sweep) >= 1e-9) || !std::isfinite(sweep)) return std::nullopt;
    const double direction = std::atan2(armA.y - vertex.y, armA.x - vertex.x) + sweep / 2;
    const PdfPoint c{vertex.x + kAngleLabelDistance * std::cos(direction),
                     vertex.y + kAngleLabelDistance * std::sin(direction)};
    const double width = std::max(34.0, double(pdfLabelLength(label)) * fontSize * 0.62 + 6);
    return centred(c, width, 1.5 * fontSize, sideways);
}

// The figures as one revision each: plain Line, PolyLine and FreeText annotations that any
// reader shows.

PdfFreeTextSpec PdfEditingController::labelSpec(int page, const std::string& text) const {
    // The label takes the current style's colour, opacity and author, the label font size,
    // alignment 1 and the page rotation, so it turns with the page.
    const StyleNow s = style();
    PdfFreeTextSpec spec;
    spec.text = text;
    spec.textColor = s.spec.color;
    spec.fontSize = labelFontSize();
    spec.alignment = 1;
    spec.opacity = s.spec.opacity;
    spec.author = s.spec.author;
    spec.rotation = document_->page(page)->rotation();
    return spec;
}

double PdfEditingController::labelFontSize() const {
    const double size = preferences_.doubleValue("fontSize");
    // A non-positive fontSize preference falls back to 14.
    return size > 0 ? size : 14;
}

bool PdfEditingController::addConstructionSegment(int page, PdfPoint start, PdfPoint end,
                                                  bool showValue) {
    if (page < 0 || page >= document_->pageCount()) return false;
    const double cm = std::hypot(end.x - start.x, end.y - start.y) * kCentimetresPerPoint;
    // Segments shorter than 0.1 cm, about 2.83 points, or with a non-finite length are refused.
    if (!std::isfinite(cm) || cm < 0.1) return false;
    StyleNow s = style();
    // Construction figures are never filled, whatever the current style.
    s.spec.fill.reset();
    const std::string label = pdfConstructionLengthLabel(start, end);
    const bool sideways = document_->page(page)->rotation() % 180 != 0;
    std::optional<PdfRect> labelRect;
    if (showValue) {
        labelRect =
            pdfConstructionLabelRect(start, end, label, labelFontSize(), s.spec.width, sideways);
        // With showValue, a label box that cannot be computed refuses the whole command.
        if (!labelRect) return false;
    }
    const PdfFreeTextSpec text = labelSpec(page, label);
    return apply([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        editing.addLine(page, start, end, s.spec);
        // Ticks copy the style but drop the dash, so they stay solid on a dashed segment.
        for (const auto& [a, b] : pdfConstructionEndTicks(start, end)) {
            PdfAnnotationStyleSpec tick = s.spec;
            tick.dash.clear();
            editing.addLine(page, a, b, tick);
        }
        if (labelRect) editing.addFreeText(page, *labelRect, text);
    });
}

bool PdfEditingController::addConstructionAngle(int page, PdfPoint vertex, PdfPoint armA,
                                                PdfPoint armB, bool showValue) {
    if (page < 0 || page >= document_->pageCount()) return false;
    const double lengthA = std::hypot(armA.x - vertex.x, armA.y - vertex.y);
    const double lengthB = std::hypot(armB.x - vertex.x, armB.y - vertex.y);
    if (!(lengthA > 0) || !(lengthB > 0) || !std::isfinite(lengthA) || !std::isfinite(lengthB))
        return false;
    const double sweep = pdfConstructionSweep(vertex, armA, armB);
    // Angles under 3 degrees, in either direction, are refused.
    if (!std::isfinite(sweep) || std::abs(sweep) < 3 * std::numbers::pi / 180) return false;
    StyleNow s = style();
    s.spec.fill.reset();
    // Everything stays on the page: the points and the arc inside it by half the stroke, the
    // label inside it.
    const auto p = document_->page(page);
    const PdfRect crop = p->cropBox();
    const double inset = s.spec.width / 2;
    const PdfRect inner(crop.left() + inset, crop.bottom() + inset, crop.right() - inset,
                        crop.top() - inset);
    for (PdfPoint q : {vertex, armA, armB})
        if (!inside(inner, q)) return false;
    const std::vector<PdfPoint> arc = pdfConstructionAngleArcPoints(vertex, armA, sweep);
    // Every arc sample must fit as well as the three points; a single one outside refuses the
    // command.
    for (PdfPoint q : arc)
        if (!inside(inner, q)) return false;
    const std::string label = pdfConstructionAngleLabel(sweep);
    std::optional<PdfRect> labelRect;
    if (showValue) {
        labelRect = pdfConstructionAngleLabelRect(vertex, armA, label, sweep, labelFontSize(),
                                                  p->rotation() % 180 != 0);
        // The label need only fit the crop box itself, without the stroke inset.
        if (!labelRect || !inside(crop, *labelRect)) return false;
    }
    const PdfFreeTextSpec text = labelSpec(page, label);
    // Both arms, the arc as a polyline and the optional label go into one apply, so the figure is
    // one revision.
    return apply([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        editing.addLine(page, vertex, armA, s.spec);
        editing.addLine(page, vertex, armB, s.spec);
        editing.addPolyLine(page, arc, s.spec);
        if (labelRect) editing.addFreeText(page, *labelRect, text);
    });
}

}  // namespace chalkor
