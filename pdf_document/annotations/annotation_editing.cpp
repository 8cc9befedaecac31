/*
 * Creates PDF annotations (ink, line, polyline, polygon, square, circle, text markup), changes or
 * removes existing ones, and erases parts of ink strokes. Each creation call checks its input,
 * draws content with ContentWriter helpers, wraps it in a form XObject through appearance or
 * styledAppearance, builds the dictionary with envelope, and hands both to addAnnotation.
 * addAnnotation registers the objects with the editor's updater and appends a reference to the
 * page's /Annots through linkAnnotation and writeAnnots. Edits go through markAnnotationChanged,
 * which picks the object the updater must rewrite. currentAnnots checks the updater's changed
 * objects first, so later edits in the same session see earlier ones. The eraser reads per-segment
 * line widths back from an appearance to recover pressures, cuts strokes with capsules, and then
 * rebuilds the annotation.
 */
#include "pdf_document/annotations/annotation_editing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <stdexcept>

#include "pdf_cos/crypto.h"
#include "pdf_cos/errors.h"
#include "pdf_document/annotations/annotation_writing.h"
#include "pdf_document/annotations/content_writer.h"
#include "pdf_document/limits.h"

namespace chalkor {

namespace annotation_detail {

// Every input check goes through here and throws std::invalid_argument as "argument: message". The
// creation functions run all their checks before they write anything to the document.
void require(bool ok, const char* argument, const char* message) {
    if (!ok) throw std::invalid_argument(std::string(argument) + ": " + message);
}

// Rejects NaN and infinite coordinates. Every failure is reported under the argument name
// "points", whichever input held the point.
void requireFinite(const PdfPoint& p) {
    require(std::isfinite(p.x) && std::isfinite(p.y), "points", "must be finite");
}

// A width of zero is allowed, and shapeContent then fills without stroking. Opacity is only
// checked for being finite; callers clamp it to [0, 1] later. Dash entries must be finite and not
// negative.
void requireStyle(const PdfAnnotationStyleSpec& s) {
    require(std::isfinite(s.width) && s.width >= 0, "width", "must be finite and not negative");
    require(std::isfinite(s.opacity), "opacity", "must be finite");
    for (double d : s.dash) require(std::isfinite(d) && d >= 0, "dash", "must be finite");
}

// Whole numbers smaller than 1e9 in magnitude are written as integers and all other values as
// reals. For example, 12.0 becomes 12 and 12.5 stays a real. Non-finite values throw, so no NaN or
// infinity can reach the file.
CosPtr num(double v) {
    if (!std::isfinite(v)) throw std::invalid_argument("numbers written to a file must be finite");
    if (std::fabs(v) < 1e9 && v == std::floor(v)) return cosInt(int64_t(v));
    return cosReal(v);
}

// Uses the PDF rectangle order [left bottom right top].
CosArrayPtr rectArray(const PdfRect& r) {
    return CosArray::make({num(r.left()), num(r.bottom()), num(r.right()), num(r.top())});
}

// Writes the three components that pdfRgbComponents extracts from the packed colour.
CosArrayPtr colorArray(int rgb) {
    auto c = pdfRgbComponents(rgb);
    return CosArray::make({num(c[0]), num(c[1]), num(c[2])});
}

// Flattens the points to x1 y1 x2 y2 ..., the layout of /L, /Vertices and each /InkList entry.
CosArrayPtr pointArray(const std::vector<PdfPoint>& points) {
    auto a = CosArray::make();
    for (const auto& p : points) {
        a->push(num(p.x));
        a->push(num(p.y));
    }
    return a;
}

// Returns the axis-aligned box of the points, grown by grow on every side. For example, points
// (0,0) and (10,5) with grow 2 give (-2,-3) to (12,7). An empty list throws.
PdfRect boundsOf(const std::vector<PdfPoint>& points, double grow) {
    require(!points.empty(), "points", "must be non-empty");
    double l = points[0].x, r = l, b = points[0].y, t = b;
    for (const auto& p : points) {
        l = std::min(l, p.x);
        r = std::max(r, p.x);
        b = std::min(b, p.y);
        t = std::max(t, p.y);
    }
    return PdfRect(l - grow, b - grow, r + grow, t + grow);
}

// Builds a Resources dictionary holding one graphics state named GS0. That state sets both stroke
// (CA) and fill (ca) opacity and, when multiply is set, the Multiply blend mode.
CosDictPtr opacityResources(double opacity, bool multiply) {
    auto gs = CosDictionary::make();
    gs->set("Type", cosName("ExtGState"));
    gs->set("CA", num(opacity));
    gs->set("ca", num(opacity));
    if (multiply) gs->set("BM", cosName("Multiply"));
    auto states = CosDictionary::make();
    states->set("GS0", gs);
    auto resources = CosDictionary::make();
    resources->set("ExtGState", states);
    return resources;
}

}  // namespace annotation_detail

using namespace annotation_detail;

namespace {

// The standard Bézier constant for approximating a quarter circle, 4(√2−1)/3. cloudPath uses it to
// round the bumps.
constexpr double kKappa = 0.5522847498307936;

double pressureWidth(double p, double width) {
    return (std::clamp(p, 0.0, 1.0) * 1.2 + 0.4) * width;
}

PdfPoint lerp(PdfPoint a, PdfPoint b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

double distance(PdfPoint a, PdfPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Projects p onto the line through a and b and clamps the parameter to the segment. A segment with
// no length becomes the point a.
double distanceToSegment(PdfPoint p, PdfPoint a, PdfPoint b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    if (len2 <= 0) return distance(p, a);
    double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return distance(p, {a.x + dx * t, a.y + dy * t});
}

// The ink's path: uniform Catmull-Rom through the points, as cubic Béziers.
void inkSegment(ContentWriter& w, const std::vector<PdfPoint>& p, size_t i) {
    // Clamping the index makes the first and last segments reuse their endpoint as the missing
    // outer neighbour.
    auto at = [&](long k) { return p[size_t(std::clamp<long>(k, 0, long(p.size()) - 1))]; };
    const PdfPoint p0 = at(long(i) - 1), p1 = at(long(i)), p2 = at(long(i) + 1),
                   p3 = at(long(i) + 2);
    // These are the Catmull-Rom tangents divided by 3, written as Bézier controls. The curve runs
    // from p1 to p2, so the caller must already have moved to p[i].
    const PdfPoint c1{p1.x + (p2.x - p0.x) / 6, p1.y + (p2.y - p0.y) / 6},
        c2{p2.x - (p3.x - p1.x) / 6, p2.y - (p3.y - p1.y) / 6};
    // A curve that is a single point (a tap) is written as a line of no length: every reader
    // draws that as a round dot.
    if (p1 == p2 && c1 == p1 && c2 == p2)
        w.lineTo(p2.x, p2.y);
    else
        w.curveTo(c1.x, c1.y, c2.x, c2.y, p2.x, p2.y);
}

// Describes a line ending either as a circle (centre and radius) or as a polyline. closed and
// filled decide whether drawEnding fills the polyline or strokes it.
struct EndingShape {
    std::vector<PdfPoint> points;
    bool closed = false;
    bool filled = false;
    bool circle = false;
    PdfPoint centre;
    double radius = 0;
};

// d is the unit direction from the tip into the line and n is its perpendicular. s scales the
// ending: max(5 × width, 10), so width 1 gives 10 and width 3 gives 15. When the two points
// coincide, d falls back to (1, 0).
EndingShape endingShape(PdfLineEnding e, PdfPoint tip, PdfPoint neighbour, double width) {
    PdfPoint d{1, 0};
    const double len = distance(tip, neighbour);
    if (len >= 1e-9) d = {(neighbour.x - tip.x) / len, (neighbour.y - tip.y) / len};
    const PdfPoint n{-d.y, d.x};
    const double s = std::max(5 * width, 10.0);
    auto add = [](PdfPoint p, PdfPoint v, double k) {
        return PdfPoint{p.x + v.x * k, p.y + v.y * k};
    };
    EndingShape shape;
    switch (e) {
        case PdfLineEnding::none:
            break;
        // A square centred on the tip with half-side 0.35 × s.
        case PdfLineEnding::square: {
            const double h = 0.35 * s;
            shape.points = {add(add(tip, d, h), n, h), add(add(tip, d, h), n, -h),
                            add(add(tip, d, -h), n, -h), add(add(tip, d, -h), n, h)};
            shape.closed = shape.filled = true;
            break;
        }
        // A filled disc centred on the tip with radius 0.4 × s.
        case PdfLineEnding::circle:
            shape.circle = shape.filled = true;
            shape.centre = tip;
            shape.radius = 0.4 * s;
            break;
        // A diamond with its corners 0.45 × s from the tip along d and along n.
        case PdfLineEnding::diamond: {
            const double t = 0.45 * s;
            shape.points = {add(tip, d, t), add(tip, n, t), add(tip, d, -t), add(tip, n, -t)};
            shape.closed = shape.filled = true;
            break;
        }
        // The arrow's point sits on the tip and its base is s back along the line, with a
        // half-width of 0.38 × s. The open arrow is stroked as a polyline; the closed arrow is
        // closed and filled.
        case PdfLineEnding::openArrow:
        case PdfLineEnding::closedArrow: {
            const double m = 0.38 * s;
            const PdfPoint b = add(tip, d, s);
            shape.points = {add(b, n, m), tip, add(b, n, -m)};
            shape.closed = shape.filled = e == PdfLineEnding::closedArrow;
            break;
        }
        // A stroke across the line through the tip, 0.9 × s long.
        case PdfLineEnding::butt:
            shape.points = {add(tip, n, 0.45 * s), add(tip, n, -0.45 * s)};
            break;
        // Reversed arrows put their point s along the line and their base on the tip.
        case PdfLineEnding::rOpenArrow:
        case PdfLineEnding::rClosedArrow: {
            const double m = 0.38 * s;
            shape.points = {add(tip, n, m), add(tip, d, s), add(tip, n, -m)};
            shape.closed = shape.filled = e == PdfLineEnding::rClosedArrow;
            break;
        }
        // v is d rotated by 60°. The slash is a stroke of length s centred on the tip along v.
        case PdfLineEnding::slash: {
            const PdfPoint v{d.x * 0.5 - d.y * 0.8660254037844387,
                             d.x * 0.8660254037844387 + d.y * 0.5};
            shape.points = {add(tip, v, 0.5 * s), add(tip, v, -0.5 * s)};
            break;
        }
    }
    return shape;
}

// Filled endings use the line colour as their fill colour, so this sets the writer's fill colour
// for anything drawn afterwards. Open endings are stroked with butt caps. An ending of none has no
// points and draws nothing.
void drawEnding(ContentWriter& w, const EndingShape& shape, int color, double width) {
    if (shape.circle) {
        w.ellipse(shape.centre.x, shape.centre.y, shape.radius, shape.radius);
        w.fillColor(color).fill();
        return;
    }
    if (shape.points.empty()) return;
    w.moveTo(shape.points[0].x, shape.points[0].y);
    for (size_t i = 1; i < shape.points.size(); ++i) w.lineTo(shape.points[i].x, shape.points[i].y);
    if (shape.closed) w.closePath();
    if (shape.filled) {
        w.fillColor(color).fill();
    } else {
        w.strokeColor(color).lineWidth(width).lineCap(0).stroke();
    }
}

// A circle adds the two corners of its bounding box, and polyline endings add their own points.
// This lets the annotation rectangle cover the arrowheads.
void endingBounds(const EndingShape& shape, std::vector<PdfPoint>& out) {
    if (shape.circle) {
        out.push_back({shape.centre.x - shape.radius, shape.centre.y - shape.radius});
        out.push_back({shape.centre.x + shape.radius, shape.centre.y + shape.radius});
    }
    out.insert(out.end(), shape.points.begin(), shape.points.end());
}

// This is the shoelace formula. The result is positive for counter-clockwise vertices in PDF's
// y-up coordinates; cloudPath uses the sign to tell which side is outside.
double signedArea(const std::vector<PdfPoint>& v) {
    double a = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const PdfPoint& p = v[i];
        const PdfPoint& q = v[(i + 1) % v.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

// A small tokenizer for reading back our own appearances: numbers, names, arrays skipped as one
// operand, operators. Anything else ends the read.
struct Token {
    // number and name carry a value or text. array stands for a whole dash array. op is any other
    // word. end means no data is left, and bad means something this reader refuses.
    enum Kind { number, name, array, op, end, bad };
    Token(Kind k, double v = 0, std::string t = {}) : kind(k), value(v), text(std::move(t)) {}
    Kind kind;
    double value;
    std::string text;
};

// Holds a reference to the bytes, so the data must outlive the tokenizer.
class ContentTokens {
public:
    explicit ContentTokens(const Bytes& data) : data_(data) {}
    // Skips whitespace and % comments up to the end of the line before each token.
    Token next() {
        const size_t n = data_.size();
        while (pos_ < n) {
            char c = char(data_.data()[pos_]);
            if (c == '%') {
                while (pos_ < n && data_.data()[pos_] != '\n' && data_.data()[pos_] != '\r') ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else {
                break;
            }
        }
        if (pos_ >= n) return {Token::end};
        char c = char(data_.data()[pos_]);
        // Only digits, signs, dots and whitespace are accepted inside brackets. Anything else, or
        // a missing ], gives bad, and that stops the reader.
        if (c == '[') {
            // Dash arrays hold numbers only.
            ++pos_;
            while (pos_ < n && data_.data()[pos_] != ']') {
                char x = char(data_.data()[pos_]);
                if (!(std::isdigit(static_cast<unsigned char>(x)) || x == '.' || x == '-' ||
                      x == '+' || std::isspace(static_cast<unsigned char>(x))))
                    return {Token::bad};
                ++pos_;
            }
            if (pos_ >= n) return {Token::bad};
            ++pos_;
            return {Token::array};
        }
        // A token runs up to the next delimiter. A leading / makes it a name, which is returned
        // without the slash.
        size_t start = pos_;
        if (c == '/') ++pos_;
        while (pos_ < n) {
            char x = char(data_.data()[pos_]);
            if (std::isspace(static_cast<unsigned char>(x)) || x == '/' || x == '[' || x == ']' ||
                x == '(' || x == ')' || x == '<' || x == '>' || x == '%')
                break;
            ++pos_;
        }
        // Reached when the token would start on a delimiter such as ( or <. Strings and hex data
        // are therefore refused.
        if (pos_ == start) return {Token::bad};
        std::string text(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
        if (text[0] == '/') return {Token::name, 0, text.substr(1)};
        char* endp = nullptr;
        // A token is a number only if strtod consumes all of it and it starts with a digit, sign
        // or dot. Words such as inf or nan therefore count as operators.
        double v = std::strtod(text.c_str(), &endp);
        if (endp && *endp == '\0' &&
            (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' ||
             text[0] == '+' || text[0] == '.'))
            return {Token::number, v, text};
        return {Token::op, 0, text};
    }

private:
    const Bytes& data_;
    size_t pos_ = 0;
};

// Widths of each path segment (l, c, v, y) of an appearance; none when it holds anything else.
std::optional<std::vector<double>> segmentWidths(const Bytes& content, std::string* formName) {
    ContentTokens tokens(content);
    std::vector<Token> operands;
    std::vector<double> widths;
    // Starts at 1, the default line width of a content stream, until a w operator changes it.
    double width = 1;
    // Only these operators are accepted; any other one makes the whole read fail. So only plain
    // stroked-path appearances yield widths.
    static const std::set<std::string> allowed = {"q", "Q", "gs", "cm", "w", "J", "j",
                                                  "M", "d", "RG", "rg", "S", "s", "n",
                                                  "m", "l", "c",  "v",  "y"};
    for (;;) {
        Token t = tokens.next();
        if (t.kind == Token::end) break;
        if (t.kind == Token::bad) return std::nullopt;
        if (t.kind != Token::op) {
            operands.push_back(t);
            // More than 16 operands without an operator are refused.
            if (operands.size() > 16) return std::nullopt;
            continue;
        }
        // One Do is accepted: it must take a single name operand, the caller must have asked for
        // formName, and no form must have been seen yet. A second Do, or a Do when formName is
        // null, fails.
        if (t.text == "Do" && formName && operands.size() == 1 && operands[0].kind == Token::name &&
            formName->empty()) {
            *formName = operands[0].text;
        } else if (!allowed.count(t.text)) {
            return std::nullopt;
        }
        // Each segment operator records the width in effect. For example, "2 w 0 0 m 5 5 l 10 0 l
        // S 3 w 10 0 m 20 0 l S" yields [2, 2, 3].
        if (t.text == "w" && operands.size() == 1 && operands[0].kind == Token::number)
            width = operands[0].value;
        if (t.text == "l" || t.text == "c" || t.text == "v" || t.text == "y")
            widths.push_back(width);
        operands.clear();
    }
    return widths;
}

}  // namespace

namespace annotation_detail {

// Lines, polylines and plain polygons with their endings.
std::string lineContent(const std::vector<PdfPoint>& pts, bool closed, std::optional<int> fill,
                        int color, double width, const std::vector<double>& dash,
                        PdfLineEnding startEnding, PdfLineEnding endEnding,
                        std::vector<PdfPoint>* boundsPoints) {
    // pts must not be empty, since pts[0] is read without a check.
    ContentWriter w;
    if (fill) w.fillColor(*fill);
    w.strokeColor(color).lineWidth(width).lineCap(0).lineJoin();
    const bool dashed = !dash.empty();
    // The dash applies only to the main path. It is reset to solid before the endings are drawn,
    // so arrowheads are never dashed.
    if (dashed) w.dash(dash);
    w.moveTo(pts[0].x, pts[0].y);
    for (size_t i = 1; i < pts.size(); ++i) w.lineTo(pts[i].x, pts[i].y);
    if (closed) w.closePath();
    // A fill is painted only on a closed path. An open path that was given a fill colour is just
    // stroked.
    if (closed && fill)
        w.fillAndStroke();
    else
        w.stroke();
    if (dashed) w.dash({});
    // Collects the vertices plus the ending geometry, so the caller's rectangle also covers the
    // endings.
    if (boundsPoints) boundsPoints->insert(boundsPoints->end(), pts.begin(), pts.end());
    if (pts.size() >= 2) {
        // The start ending points away from pts[1] and the end ending away from the second-to-last
        // point. Polygons pass none for both, so nothing is added.
        auto start = endingShape(startEnding, pts[0], pts[1], width);
        auto end = endingShape(endEnding, pts.back(), pts[pts.size() - 2], width);
        drawEnding(w, start, color, width);
        drawEnding(w, end, color, width);
        if (boundsPoints) {
            endingBounds(start, *boundsPoints);
            endingBounds(end, *boundsPoints);
        }
    }
    return w.text();
}

// Each edge gets n bumps, with n = round(len / 2r) and at least 1. For example, an edge 100 long
// with r = 12 gets 4 bumps, each 25 long. The bumps push outward by o = min(r, half-bump) × 1.15,
// here 13.8.
void cloudPath(ContentWriter& w, const std::vector<PdfPoint>& v, double r) {
    // The sign of the area picks the outward normal, so the bumps face out whichever way the
    // vertices run.
    const bool ccw = signedArea(v) >= 0;
    bool started = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const PdfPoint p = v[i], q = v[(i + 1) % v.size()];
        const double len = distance(p, q);
        // Edges shorter than 0.01 are skipped; the last vertex wraps around to the first.
        if (len < 0.01) continue;
        const PdfPoint d{(q.x - p.x) / len, (q.y - p.y) / len};
        const PdfPoint nrm = ccw ? PdfPoint{d.y, -d.x} : PdfPoint{-d.y, d.x};
        const int n = std::max(1, int(std::lround(len / (2 * r))));
        const double half = len / n / 2;
        const double o = std::min(r, half) * 1.15;
        const PdfPoint t{d.x * kKappa * half, d.y * kKappa * half};
        const double u = o * kKappa;
        for (int j = 0; j < n; ++j) {
            auto along = [&](double f) { return lerp(p, q, f); };
            PdfPoint a = along(double(j) / n), dd = along(double(j + 1) / n),
                     apex = along((j + 0.5) / n);
            // The bump ends are pulled inward by 0.2 × o and the apex is pushed out by o. Two
            // Bézier curves per bump then run from one end to the apex and on to the other end.
            a = {a.x - nrm.x * 0.2 * o, a.y - nrm.y * 0.2 * o};
            dd = {dd.x - nrm.x * 0.2 * o, dd.y - nrm.y * 0.2 * o};
            apex = {apex.x + nrm.x * o, apex.y + nrm.y * o};
            // Only the first bump moves to its start; every later bump continues from where the
            // previous curve ended.
            if (!started) {
                w.moveTo(a.x, a.y);
                started = true;
            }
            w.curveTo(a.x + nrm.x * u, a.y + nrm.y * u, apex.x - t.x, apex.y - t.y, apex.x, apex.y);
            w.curveTo(apex.x + t.x, apex.y + t.y, dd.x + nrm.x * u + d.x * 0.75 * u,
                      dd.y + nrm.y * u + d.y * 0.75 * u, dd.x, dd.y);
        }
    }
    // Called even when every edge was skipped and no moveTo was written.
    w.closePath();
}

// The border style is solid (/S /S) without a dash, or dashed (/S /D) with the dash in /D.
CosDictPtr borderStyle(double width, const std::vector<double>& dash) {
    auto bs = CosDictionary::make();
    bs->set("Type", cosName("Border"));
    bs->set("W", num(width));
    if (dash.empty()) {
        bs->set("S", cosName("S"));
    } else {
        bs->set("S", cosName("D"));
        auto d = CosArray::make();
        for (double x : dash) d->push(num(x));
        bs->set("D", d);
    }
    return bs;
}

// Shapes are inset by half the stroke width, so the stroke stays inside r. For example, a
// rectangle 100 wide with width 4 is drawn 96 wide, starting 2 in. The corner radius shrinks by
// the same amount and never goes below 0.
std::string shapeContent(const PdfRect& r, bool circle, const PdfAnnotationStyleSpec& style,
                         double cornerRadius) {
    ContentWriter w;
    // With a width of 0 nothing is stroked; the shape is only filled.
    const bool stroked = style.width > 0;
    const double c = stroked ? style.width / 2 : 0;
    if (style.fill) w.fillColor(*style.fill);
    if (stroked) {
        w.strokeColor(style.color).lineWidth(style.width);
        if (!style.dash.empty()) w.dash(style.dash);
    }
    if (circle) {
        w.ellipse((r.left() + r.right()) / 2, (r.bottom() + r.top()) / 2, r.width() / 2 - c,
                  r.height() / 2 - c);
    } else if (cornerRadius > 0) {
        w.roundedRect(r.left() + c, r.bottom() + c, r.width() - 2 * c, r.height() - 2 * c,
                      std::max(0.0, cornerRadius - c));
    } else {
        w.rect(r.left() + c, r.bottom() + c, r.width() - 2 * c, r.height() - 2 * c);
    }
    if (style.fill && stroked)
        w.fillAndStroke();
    else if (stroked)
        w.stroke();
    else
        w.fill();
    if (stroked && !style.dash.empty()) w.dash({});
    return w.text();
}

}  // namespace annotation_detail

// Draws 16 random bytes and sets the version bits in byte 6 and the variant bits in byte 8, giving
// a version-4 UUID form. It is written as 36 lowercase hex characters, with dashes before bytes 4,
// 6, 8 and 10 (8-4-4-4-12).
std::string pdfNewAnnotationName() {
    std::string bytes;
    try {
        bytes = crypto::secureRandom(16);
    } catch (const std::runtime_error&) {
        // No secure source: names only need to be unique, not secret.
        std::mt19937_64 gen(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int i = 0; i < 16; ++i) bytes += char(gen() & 0xFF);
    }
    bytes[6] = char((uint8_t(bytes[6]) & 0x0F) | 0x40);
    bytes[8] = char((uint8_t(bytes[8]) & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[uint8_t(bytes[i]) >> 4];
        out += hex[uint8_t(bytes[i]) & 15];
    }
    return out;
}

// ---- Page annotation lists -------------------------------------------------------------------

CosArrayPtr PdfAnnotationEditing::currentAnnots(int page) {
    // Returns null when the page has no /Annots or when the entry is not an array.
    auto dict = editor_.document()->page(page)->dictionary();
    CosPtr raw = dict->get("Annots");
    if (auto ref = cosCast<CosReference>(raw)) {
        // A list replaced earlier in this edit is not in the document's cache yet.
        const auto& changed = editor_.updater().changedObjects();
        // An array stored under a reference is looked up by object number among the updater's
        // changed objects. A replacement made earlier in this edit is found there before the
        // document's own copy.
        if (auto it = changed.find(ref->objectNumber()); it != changed.end())
            return cosCast<CosArray>(it->second);
    }
    return cosCast<CosArray>(editor_.cos().resolve(raw));
}

// The first case: an empty list with removeIfEmpty drops /Annots and rewrites the page. The
// second: if /Annots is a reference to an existing array, that object is replaced and the page
// dictionary is left alone. Otherwise the new array is stored directly in the page dictionary.
void PdfAnnotationEditing::writeAnnots(int page, std::vector<CosPtr> items, bool removeIfEmpty) {
    auto dict = editor_.document()->page(page)->dictionary();
    CosPtr raw = dict->get("Annots");
    auto fresh = CosArray::make(std::move(items));
    if (fresh->empty() && removeIfEmpty) {
        dict->remove("Annots");
        editor_.updater().markChanged(dict);
        return;
    }
    if (auto ref = cosCast<CosReference>(raw); ref && currentAnnots(page)) {
        editor_.updater().replaceObject(ref->objectNumber(), fresh);
        return;
    }
    dict->set("Annots", fresh);
    editor_.updater().markChanged(dict);
}

// Matches either the array item itself or the object it resolves to, comparing pointers rather
// than contents. Callers use it as a membership check: it throws when the page has no /Annots or
// the annotation is not in it.
size_t PdfAnnotationEditing::indexOnPage(int page, const CosDictPtr& annotation) {
    auto annots = currentAnnots(page);
    if (annots) {
        for (size_t i = 0; i < annots->size(); ++i) {
            const CosPtr& item = annots->at(i);
            if (item.get() == annotation.get() ||
                editor_.cos().resolve(item).get() == annotation.get())
                return i;
        }
    }
    throw std::invalid_argument("annotation is not on this page");
}

// An annotation that is an indirect object is marked changed by itself. An annotation stored
// inline inside /Annots can only be saved by rewriting its container, which is the referenced
// array object if there is one and otherwise the page dictionary.
void PdfAnnotationEditing::markAnnotationChanged(int page, const CosDictPtr& annotation) {
    if (editor_.cos().referenceTo(annotation)) {
        editor_.updater().markChanged(annotation);
        return;
    }
    indexOnPage(page, annotation);  // it must be ours to change
    auto dict = editor_.document()->page(page)->dictionary();
    if (auto ref = cosCast<CosReference>(dict->get("Annots"))) {
        editor_.updater().replaceObject(ref->objectNumber(), currentAnnots(page));
        return;
    }
    editor_.updater().markChanged(dict);
}

// ---- Building blocks ---------------------------------------------------------------------------

CosDictPtr PdfAnnotationEditing::envelope(const std::string& subtype, const PdfRect& rect,
                                          const PdfAnnotationStyleSpec& style, bool writeColor) {
    // Every new annotation carries the print flag. /C is written only when writeColor is set. /CA
    // is written only below full opacity, clamped to [0, 1]. /T holds the author when one is
    // given.
    auto d = CosDictionary::make();
    d->set("Type", cosName("Annot"));
    d->set("Subtype", cosName(subtype));
    d->set("Rect", rectArray(rect));
    d->set("F", cosInt(pdf_annotation_flags::print));
    if (writeColor) d->set("C", colorArray(style.color));
    // The constant opacity readers look for; the appearance carries the same value in its
    // graphics state, and readers draw one or the other, never both.
    if (style.opacity < 1) d->set("CA", num(std::clamp(style.opacity, 0.0, 1.0)));
    if (style.author) d->set("T", CosString::fromText(*style.author));
    return d;
}

CosStreamPtr PdfAnnotationEditing::appearance(const PdfRect& bbox, Bytes content,
                                              CosDictPtr resources, bool group) {
    // Makes a form XObject whose BBox is the given rectangle and whose Length is taken from the
    // content. With group set, the form is an isolated transparency group (/I true).
    auto d = CosDictionary::make();
    d->set("Type", cosName("XObject"));
    d->set("Subtype", cosName("Form"));
    d->set("BBox", rectArray(bbox));
    d->set("Length", cosInt(int64_t(content.size())));
    if (group) {
        auto g = CosDictionary::make();
        g->set("S", cosName("Transparency"));
        g->set("I", cosBool(true));
        d->set("Group", g);
    }
    if (resources) d->set("Resources", resources);
    return CosStream::make(d, std::move(content));
}

// Opacity is clamped first. A fully opaque, non-multiply body is used unchanged with no resources.
// Otherwise the writer's graphics-state operator is placed before the body and opacityResources is
// attached. Highlights pass multiply.
CosStreamPtr PdfAnnotationEditing::styledAppearance(const PdfRect& bbox, const std::string& body,
                                                    double opacity, bool multiply) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity >= 1 && !multiply)
        return appearance(bbox, Bytes::copyOf(std::string_view(body)), nullptr, false);
    ContentWriter w;
    w.extGState().raw(body);
    return appearance(bbox, w.takeBytes(), opacityResources(opacity, multiply), false);
}

CosStreamPtr PdfAnnotationEditing::inkAppearance(
    const PdfRect& rect, const std::vector<std::vector<PdfPoint>>& strokes,
    const std::vector<std::optional<std::vector<double>>>& pressures, int color, double width,
    double opacity) {
    ContentWriter w;
    w.strokeColor(color).lineWidth(width).roundLines();
    for (size_t s = 0; s < strokes.size(); ++s) {
        const auto& p = strokes[s];
        // Strokes beyond the length of pressures are drawn as strokes without pressure.
        const auto& pr = s < pressures.size() ? pressures[s] : std::nullopt;
        if (!pr) {
            // Each stroke must have at least one point, since p[0] is read.
            w.moveTo(p[0].x, p[0].y);
            if (p.size() == 1) w.lineTo(p[0].x, p[0].y);  // a round dot
            for (size_t i = 0; i + 1 < p.size(); ++i) inkSegment(w, p, i);
            w.stroke();
        } else if (p.size() == 1) {
            w.lineWidth(pressureWidth((*pr)[0], width));
            w.moveTo(p[0].x, p[0].y).lineTo(p[0].x, p[0].y).stroke();
        } else {
            for (size_t i = 0; i + 1 < p.size(); ++i) {
                w.lineWidth(pressureWidth(((*pr)[i] + (*pr)[i + 1]) / 2, width));
                w.moveTo(p[i].x, p[i].y);
                inkSegment(w, p, i);
                w.stroke();
            }
        }
    }
    // Below full opacity, the strokes become a separate group object Fm0 and the outer form
    // applies the opacity to that group as a whole. The inner form is added to the updater at
    // once.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity >= 1) return appearance(rect, w.takeBytes(), nullptr, false);
    // Strokes go into a group of their own, so that where they overlap they do not darken.
    auto inner = appearance(rect, w.takeBytes(), nullptr, true);
    auto innerRef = editor_.updater().addObject(inner);
    auto resources = opacityResources(opacity, false);
    auto xobjects = CosDictionary::make();
    xobjects->set("Fm0", innerRef);
    resources->set("XObject", xobjects);
    ContentWriter outer;
    outer.extGState().drawXObject("Fm0");
    return appearance(rect, outer.takeBytes(), resources, false);
}

CosDictPtr PdfAnnotationEditing::addAnnotation(int page, CosDictPtr dictionary,
                                               const CosStreamPtr& appearanceStream,
                                               const std::optional<std::string>& name) {
    // A missing NM gets the caller's name or a fresh one; an existing NM is kept. The appearance
    // becomes an indirect object referenced from /AP /N.
    auto annots = currentAnnots(page);  // before anything is written: a bad page throws here
    if (!dictionary->get("NM"))
        dictionary->set("NM", CosString::fromText(name ? *name : pdfNewAnnotationName()));
    auto ap = CosDictionary::make();
    ap->set("N", editor_.updater().addObject(appearanceStream));
    dictionary->set("AP", ap);
    linkAnnotation(page, annots, dictionary);
    return dictionary;
}

void PdfAnnotationEditing::linkAnnotation(int page, const CosArrayPtr& annots,
                                          const CosDictPtr& dictionary) {
    // The annotation becomes a new indirect object, and its reference is appended to a copy of the
    // current list. The page is then recorded as having changed annotations.
    auto ref = editor_.updater().addObject(dictionary);
    std::vector<CosPtr> items;
    if (annots) items = annots->items();
    items.push_back(ref);
    writeAnnots(page, std::move(items), false);
    editor_.recordAnnotationPage(page);
}

// ---- Creation ----------------------------------------------------------------------------------

CosDictPtr PdfAnnotationEditing::addInk(
    int page, const std::vector<std::vector<PdfPoint>>& strokes,
    const PdfAnnotationStyleSpec& style,
    const std::optional<std::vector<std::vector<double>>>& pressures) {
    // Every check here runs before anything is added to the document.
    require(!strokes.empty(), "strokes", "must be non-empty");
    requireStyle(style);
    size_t total = 0;
    for (const auto& s : strokes) {
        require(!s.empty(), "strokes", "must be non-empty");
        for (const auto& p : s) requireFinite(p);
        total += s.size();
    }
    // The point limit counts all strokes together, before any tap is doubled.
    require(total <= limits::kMaxInkPoints, "strokes", "has too many points");
    std::vector<std::optional<std::vector<double>>> pr(strokes.size());
    // widest tracks the largest drawn width so the rectangle covers it. For example, width 2 with
    // a pressure of 1 gives 3.2, so the rectangle grows by 2.6.
    double widest = style.width;
    // Pressures must have one value per point in each stroke; their values need only be finite,
    // because pressureWidth clamps them.
    if (pressures) {
        require(pressures->size() == strokes.size(), "pressures",
                "must parallel strokes point for point");
        for (size_t i = 0; i < strokes.size(); ++i) {
            require((*pressures)[i].size() == strokes[i].size(), "pressures",
                    "must parallel strokes point for point");
            for (double p : (*pressures)[i]) {
                require(std::isfinite(p), "pressures", "must be finite");
                widest = std::max(widest, pressureWidth(p, style.width));
            }
            pr[i] = (*pressures)[i];
        }
    }
    // A one-point stroke (a tap) is stored as two equal points: readers that rebuild the
    // appearance from /InkList draw a path of one point as nothing, and a line of no length as
    // the round dot that was meant.
    std::vector<std::vector<PdfPoint>> doubled;
    const bool anyTap =
        std::any_of(strokes.begin(), strokes.end(), [](const auto& s) { return s.size() == 1; });
    // The matching pressure is doubled too, so pressures still run parallel to the stored points.
    if (anyTap) {
        doubled = strokes;
        for (size_t i = 0; i < doubled.size(); ++i) {
            if (doubled[i].size() != 1) continue;
            doubled[i].push_back(doubled[i][0]);
            if (pr[i]) pr[i]->push_back(pr[i]->front());
        }
    }
    const auto& stored = anyTap ? doubled : strokes;
    std::vector<PdfPoint> all;
    for (const auto& s : stored) all.insert(all.end(), s.begin(), s.end());
    // The rectangle grows by half the widest line plus one unit.
    const PdfRect rect = boundsOf(all, widest / 2 + 1);
    auto dict = envelope("Ink", rect, style);
    // Ink records its width in /BS but never a dash, whatever the style holds.
    dict->set("BS", borderStyle(style.width, {}));
    auto list = CosArray::make();
    for (const auto& s : stored) list->push(pointArray(s));
    dict->set("InkList", list);
    // The appearance is drawn from the same stored strokes as /InkList, so a doubled tap reaches
    // inkSegment as a zero-length segment and is drawn as a dot.
    auto ap = inkAppearance(rect, stored, pr, style.color, style.width, style.opacity);
    return addAnnotation(page, dict, ap, style.name);
}

CosDictPtr PdfAnnotationEditing::addLine(int page, PdfPoint start, PdfPoint end,
                                         const PdfAnnotationStyleSpec& style,
                                         PdfLineEnding startEnding, PdfLineEnding endEnding) {
    requireFinite(start);
    requireFinite(end);
    require(!(start == end), "end", "must differ from start");
    requireStyle(style);
    std::vector<PdfPoint> bounds;
    const std::string body = lineContent({start, end}, false, std::nullopt, style.color,
                                         style.width, style.dash, startEnding, endEnding, &bounds);
    // A dashed line gets twice the padding of a solid one. For example, width 2 solid grows by 2
    // and width 2 dashed grows by 3; the growth is never less than 1.
    const double pad = style.width + (style.dash.empty() ? 0 : style.width);
    const PdfRect rect = boundsOf(bounds, std::max(pad / 2 + 1, 1.0));
    auto dict = envelope("Line", rect, style);
    // /L holds the endpoints and /LE names both endings.
    dict->set("L", pointArray({start, end}));
    dict->set("LE", CosArray::make({cosName(pdfLineEndingName(startEnding)),
                                    cosName(pdfLineEndingName(endEnding))}));
    dict->set("BS", borderStyle(style.width, style.dash));
    return addAnnotation(page, dict, styledAppearance(rect, body, style.opacity), style.name);
}

CosDictPtr PdfAnnotationEditing::addPolyLine(int page, const std::vector<PdfPoint>& vertices,
                                             const PdfAnnotationStyleSpec& style,
                                             PdfLineEnding startEnding, PdfLineEnding endEnding) {
    // The rectangle covers the vertices and the ending geometry, padded by half the width plus
    // one.
    require(vertices.size() >= 2, "vertices", "must have 2+ points");
    for (const auto& p : vertices) requireFinite(p);
    requireStyle(style);
    std::vector<PdfPoint> bounds;
    const std::string body = lineContent(vertices, false, std::nullopt, style.color, style.width,
                                         style.dash, startEnding, endEnding, &bounds);
    const PdfRect rect = boundsOf(bounds, std::max(style.width / 2 + 1, 1.0));
    auto dict = envelope("PolyLine", rect, style);
    dict->set("Vertices", pointArray(vertices));
    dict->set("LE", CosArray::make({cosName(pdfLineEndingName(startEnding)),
                                    cosName(pdfLineEndingName(endEnding))}));
    dict->set("BS", borderStyle(style.width, style.dash));
    return addAnnotation(page, dict, styledAppearance(rect, body, style.opacity), style.name);
}

CosDictPtr PdfAnnotationEditing::addPolygon(int page, const std::vector<PdfPoint>& vertices,
                                            const PdfAnnotationStyleSpec& style, bool cloudy,
                                            double cloudScale) {
    // cloudScale is checked even when the polygon is not cloudy.
    require(vertices.size() >= 3, "vertices", "must have 3+ points");
    for (const auto& p : vertices) requireFinite(p);
    requireStyle(style);
    require(std::isfinite(cloudScale) && cloudScale > 0, "cloudScale", "must be positive");
    std::string body;
    PdfRect rect;
    if (!cloudy) {
        std::vector<PdfPoint> bounds;
        body = lineContent(vertices, true, style.fill, style.color, style.width, style.dash,
                           PdfLineEnding::none, PdfLineEnding::none, &bounds);
        rect = boundsOf(bounds, std::max(style.width / 2 + 1, 1.0));
    } else {
        // The bump radius grows with the stroke or the scale. For example, width 1 and scale 1
        // give r = 12.
        const double r = std::max(4 * style.width, 12 * cloudScale);
        ContentWriter w;
        if (style.fill) w.fillColor(*style.fill);
        w.strokeColor(style.color).lineWidth(style.width).roundLines();
        if (!style.dash.empty()) w.dash(style.dash);
        cloudPath(w, vertices, r);
        if (style.fill)
            w.fillAndStroke();
        else
            w.stroke();
        if (!style.dash.empty()) w.dash({});
        body = w.text();
        // Bumps stick out up to 1.15 × r beyond the edges. The padding covers them plus the
        // stroke: r = 12 and width 1 give 28.6, so the rectangle grows by 15.3 around the
        // vertices.
        const double pad = std::max(style.width, 2 * 1.15 * r + style.width);
        rect = boundsOf(vertices, std::max(pad / 2 + 1, 1.0));
    }
    auto dict = envelope("Polygon", rect, style);
    dict->set("Vertices", pointArray(vertices));
    dict->set("BS", borderStyle(style.width, style.dash));
    // /IC carries the interior colour for readers that rebuild the appearance.
    if (style.fill) dict->set("IC", colorArray(*style.fill));
    // A /BE border effect of style /C with intensity /I marks the polygon as cloudy.
    if (cloudy) {
        auto be = CosDictionary::make();
        be->set("S", cosName("C"));
        be->set("I", num(cloudScale));
        dict->set("BE", be);
    }
    return addAnnotation(page, dict, styledAppearance(rect, body, style.opacity), style.name);
}

CosDictPtr PdfAnnotationEditing::addSquare(int page, const PdfRect& rect,
                                           const PdfAnnotationStyleSpec& style,
                                           double cornerRadius) {
    // The rectangle is used as given, with no reordering of its corners.
    requireFinite({rect.left(), rect.bottom()});
    requireFinite({rect.right(), rect.top()});
    requireStyle(style);
    require(std::isfinite(cornerRadius), "cornerRadius", "must be finite");
    cornerRadius = std::max(0.0, cornerRadius);
    auto dict = envelope("Square", rect, style);
    dict->set("BS", borderStyle(std::max(0.0, style.width), style.dash));
    // A rounded rectangle also writes /Border as [corner-radius corner-radius width].
    if (cornerRadius > 0)
        dict->set("Border",
                  CosArray::make({num(cornerRadius), num(cornerRadius), num(style.width)}));
    if (style.fill) dict->set("IC", colorArray(*style.fill));
    return addAnnotation(
        page, dict,
        styledAppearance(rect, shapeContent(rect, false, style, cornerRadius), style.opacity),
        style.name);
}

// Draws an ellipse inscribed in the rectangle, inset by half the stroke width.
CosDictPtr PdfAnnotationEditing::addCircle(int page, const PdfRect& rect,
                                           const PdfAnnotationStyleSpec& style) {
    requireFinite({rect.left(), rect.bottom()});
    requireFinite({rect.right(), rect.top()});
    requireStyle(style);
    auto dict = envelope("Circle", rect, style);
    dict->set("BS", borderStyle(std::max(0.0, style.width), style.dash));
    if (style.fill) dict->set("IC", colorArray(*style.fill));
    return addAnnotation(page, dict,
                         styledAppearance(rect, shapeContent(rect, true, style, 0), style.opacity),
                         style.name);
}

CosStreamPtr PdfAnnotationEditing::markupAppearance(const std::string& kind,
                                                    const std::vector<PdfRect>& rects,
                                                    const PdfAnnotationStyleSpec& style) {
    // The appearance's bounding box is the union of all the rectangles, with no padding.
    std::vector<PdfPoint> corners;
    for (const auto& r : rects) {
        corners.push_back({r.left(), r.bottom()});
        corners.push_back({r.right(), r.top()});
    }
    const PdfRect rect = boundsOf(corners, 0);
    ContentWriter w;
    CosStreamPtr ap;
    // Highlights fill their rectangles with the Multiply blend, so the text underneath stays
    // visible through the colour.
    if (kind == "Highlight") {
        w.fillColor(style.color);
        for (const auto& r : rects) w.rect(r.left(), r.bottom(), r.width(), r.height());
        w.fill();
        ap = styledAppearance(rect, w.text(), style.opacity, true);
    } else {
        w.strokeColor(style.color);
        for (const auto& r : rects) {
            const double h = r.height(), b = r.bottom();
            // The zigzag starts at 10% of the height and alternates between 20% and the bottom,
            // with a step of 15% of the height. For example, with a height of 10 it uses width 0.5
            // and step 1.5.
            if (kind == "Squiggly") {
                w.lineWidth(std::clamp(0.05 * h, 0.5, 2.0));
                w.moveTo(r.left(), b + 0.1 * h);
                const double step = std::max(0.15 * h, 0.01);
                bool up = true;
                // Bounded by the rectangle's width over a step of at least 0.01.
                for (double x = r.left() + step; x < r.right(); x += step, up = !up)
                    w.lineTo(x, up ? b + 0.2 * h : b);
            } else {
                // Underline sits at 8% of the height and every other kind at 45%. The width is 6%
                // of the height, clamped to [0.5, 3]; a height of 10 gives 0.6.
                w.lineWidth(std::clamp(0.06 * h, 0.5, 3.0));
                const double y = b + (kind == "Underline" ? 0.08 : 0.45) * h;
                w.moveTo(r.left(), y).lineTo(r.right(), y);
            }
            w.stroke();
        }
        ap = styledAppearance(rect, w.text(), style.opacity);
    }
    return ap;
}

CosDictPtr PdfAnnotationEditing::addTextMarkup(int page, const std::string& kind,
                                               const std::vector<PdfRect>& rects,
                                               const PdfAnnotationStyleSpec& style) {
    require(!rects.empty(), "quads", "must be non-empty");
    // Only the four markup kinds pass, so markupAppearance never sees another kind from here.
    require(kind == "Highlight" || kind == "Underline" || kind == "StrikeOut" || kind == "Squiggly",
            "kind", "must be a text markup kind");
    requireStyle(style);
    std::vector<PdfPoint> corners;
    auto quads = CosArray::make();
    for (const auto& r : rects) {
        requireFinite({r.left(), r.bottom()});
        requireFinite({r.right(), r.top()});
        corners.push_back({r.left(), r.bottom()});
        corners.push_back({r.right(), r.top()});
        // QuadPoints for each rectangle are written in the order top-left, top-right, bottom-left,
        // bottom-right.
        for (double v :
             {r.left(), r.top(), r.right(), r.top(), r.left(), r.bottom(), r.right(), r.bottom()})
            quads->push(num(v));
    }
    const PdfRect rect = boundsOf(corners, 0);
    auto ap = markupAppearance(kind, rects, style);
    auto dict = envelope(kind, rect, style);
    dict->set("QuadPoints", quads);
    return addAnnotation(page, dict, ap, style.name);
}

// ---- Changes -----------------------------------------------------------------------------------

void PdfAnnotationEditing::moveAnnotation(int page, const CosDictPtr& annotation, double dx,
                                          double dy) {
    // Checks the offset and page membership before changing anything. Then /Rect is shifted, and
    // mapPoints applies the same shift to the rest of the dictionary.
    require(std::isfinite(dx) && std::isfinite(dy), "offset", "must be finite");
    indexOnPage(page, annotation);
    auto& cos = editor_.cos();
    const auto shift = [&](PdfPoint p) { return PdfPoint{p.x + dx, p.y + dy}; };
    if (auto rect = mapPointList(cos, annotation->get("Rect"), shift))
        annotation->set("Rect", rect);
    mapPoints(cos, annotation, shift);
    markAnnotationChanged(page, annotation);
    editor_.recordAnnotationPage(page);
}

// Removal follows reply chains: each round marks any annotation whose /IRT points into the set,
// and any whose /Parent is the removed annotation. Rounds repeat until nothing new is added, up to
// 1000, so chains are caught whatever their order in the array.
void PdfAnnotationEditing::removeAnnotation(int page, const CosDictPtr& annotation) {
    indexOnPage(page, annotation);
    // Never null here, because indexOnPage has just found the annotation in this list.
    auto annots = currentAnnots(page);
    auto& cos = editor_.cos();
    // The annotation, its popup, and every reply that hangs from it (directly or through other
    // replies), so replies do not resurface as threads of their own.
    std::set<const CosObject*> doomed = {annotation.get()};
    if (auto popup = cosCast<CosDictionary>(cos.resolve(annotation->get("Popup"))))
        doomed.insert(popup.get());
    bool grew = true;
    for (int round = 0; grew && round < 1000; ++round) {
        grew = false;
        for (const auto& item : *annots) {
            auto d = cosCast<CosDictionary>(cos.resolve(item));
            if (!d || doomed.count(d.get())) continue;
            auto irt = cosCast<CosDictionary>(cos.resolve(d->get("IRT")));
            auto parent = cosCast<CosDictionary>(cos.resolve(d->get("Parent")));
            if ((irt && doomed.count(irt.get())) || (parent && parent.get() == annotation.get())) {
                doomed.insert(d.get());
                grew = true;
            }
        }
    }
    std::vector<CosPtr> kept;
    for (const auto& item : *annots) {
        auto d = cos.resolve(item);
        if (!doomed.count(d.get())) kept.push_back(item);
    }
    // Nothing matched, so nothing is written or recorded.
    if (kept.size() == annots->size()) return;
    // When the last annotation goes, /Annots is removed rather than left empty.
    writeAnnots(page, std::move(kept), true);
    editor_.recordAnnotationPage(page);
}

// Takes a dictionary built by the caller. NM is set only if missing, and /P is set when the page
// dictionary is an indirect object. No appearance is added.
CosDictPtr PdfAnnotationEditing::appendAnnotation(int page, CosDictPtr dictionary) {
    auto annots = currentAnnots(page);  // a bad page throws before anything is written
    if (!dictionary->get("NM")) dictionary->set("NM", CosString::fromText(pdfNewAnnotationName()));
    if (auto pageRef = editor_.cos().referenceTo(editor_.document()->page(page)->dictionary()))
        dictionary->set("P", cosRef(pageRef->number, pageRef->generation));
    linkAnnotation(page, annots, dictionary);
    return dictionary;
}

// For callers that edited the dictionary themselves. visual is passed on to the editor's record
// for the page.
void PdfAnnotationEditing::annotationChanged(int page, const CosDictPtr& annotation, bool visual) {
    markAnnotationChanged(page, annotation);
    editor_.recordAnnotationPage(page, visual);
}

// Replaces the whole /F value rather than setting or clearing single bits.
void PdfAnnotationEditing::setAnnotationFlags(int page, const CosDictPtr& annotation,
                                              int64_t flags) {
    indexOnPage(page, annotation);
    annotation->set("F", cosInt(flags));
    markAnnotationChanged(page, annotation);
    editor_.recordAnnotationPage(page);
}

void PdfAnnotationEditing::setAnnotationAuthor(int page, const CosDictPtr& annotation,
                                               const std::optional<std::string>& author) {
    indexOnPage(page, annotation);
    // On widgets /T is the field name, so changing it is refused.
    if (auto s = cosCast<CosName>(editor_.cos().resolve(annotation->get("Subtype")));
        s && s->value() == "Widget")
        throw std::invalid_argument("on widgets /T is the field name, not an author");
    // Giving no author removes /T. The change is recorded as not visual.
    if (author)
        annotation->set("T", CosString::fromText(*author));
    else
        annotation->remove("T");
    markAnnotationChanged(page, annotation);
    editor_.recordAnnotationPage(page, false);
}

void PdfAnnotationEditing::setAnnotationContents(int page, const CosDictPtr& annotation,
                                                 const std::optional<std::string>& contents) {
    indexOnPage(page, annotation);
    // Giving no contents removes /Contents. The change is recorded as not visual.
    if (contents)
        annotation->set("Contents", CosString::fromText(*contents));
    else
        annotation->remove("Contents");
    markAnnotationChanged(page, annotation);
    editor_.recordAnnotationPage(page, false);
}

// ---- Ink pressures and the eraser ------------------------------------------------------------

std::optional<std::vector<std::optional<std::vector<double>>>>
PdfAnnotationEditing::readInkPressures(const PdfAnnotation& ink) {
    // Inverts inkAppearance by reading the width of each segment from the normal appearance. A
    // form that only draws another form, as in the opacity case, is followed through its XObject
    // resources to read the inner stream. Any mismatch gives no pressures.
    auto strokes = ink.inkList();
    auto ap = ink.normalAppearance();
    if (!strokes || !ap) return std::nullopt;
    auto& cos = *ink.document()->cos();
    std::string form;
    std::optional<std::vector<double>> widths;
    try {
        widths = segmentWidths(cos.decodeStreamData(ap), &form);
        if (widths && !form.empty()) {
            auto resources =
                cosCast<CosDictionary>(cos.resolve(ap->dictionary()->get("Resources")));
            auto xobjects = resources
                                ? cosCast<CosDictionary>(cos.resolve(resources->get("XObject")))
                                : nullptr;
            auto inner = xobjects ? cosCast<CosStream>(cos.resolve(xobjects->get(form))) : nullptr;
            widths = inner ? segmentWidths(cos.decodeStreamData(inner), nullptr) : std::nullopt;
        }
    } catch (const CosParseException&) {
        return std::nullopt;  // an appearance we cannot read carries no pressures for us
    }
    if (!widths) return std::nullopt;
    size_t expected = 0;
    // Each stroke is expected to have max(1, points − 1) segments. For example, strokes of 3
    // points and 1 point expect 2 + 1 = 3 widths.
    for (const auto& s : *strokes) expected += std::max<size_t>(1, s.size() - (s.empty() ? 0 : 1));
    if (widths->size() != expected) return std::nullopt;
    // The base width is /BS /W, or 1 when it is missing.
    const double base = ink.borderWidth().value_or(1);
    std::vector<std::optional<std::vector<double>>> out;
    bool any = false;
    size_t k = 0;
    for (const auto& s : *strokes) {
        const size_t segments = std::max<size_t>(1, s.size() - (s.empty() ? 0 : 1));
        std::vector<double> seg(widths->begin() + long(k), widths->begin() + long(k + segments));
        k += segments;
        // A stroke whose widths all lie within 0.001 of the base width was drawn without
        // pressures.
        bool uniform = std::all_of(seg.begin(), seg.end(),
                                   [&](double w) { return std::fabs(w - base) <= 0.001; });
        if (uniform || base <= 0) {
            out.push_back(std::nullopt);
            continue;
        }
        any = true;
        // Inverts pressureWidth: p = (w / base − 0.4) / 1.2. For example, base 2 and w 2.8 give
        // (1.4 − 0.4) / 1.2 ≈ 0.833.
        for (double& w : seg) w = std::clamp((w / base - 0.4) / 1.2, 0.0, 1.0);
        std::vector<double> points;
        // Point pressures are rebuilt from segment widths. The ends take their own segment's value
        // and each inner point the average of its two neighbouring segments: a 3-point stroke with
        // segments a and b gives [a, (a + b) / 2, b].
        if (s.size() <= 1) {
            points = {seg[0]};
        } else {
            points.push_back(seg[0]);
            for (size_t i = 1; i < seg.size(); ++i) points.push_back((seg[i - 1] + seg[i]) / 2);
            points.push_back(seg.back());
        }
        out.push_back(std::move(points));
    }
    // A result where every stroke is uniform is reported as having no pressures at all.
    if (!any) return std::nullopt;
    return out;
}

namespace {

// When pressures are present, there is one pressure per point.
struct InkStroke {
    std::vector<PdfPoint> points;
    std::optional<std::vector<double>> pressures;
};

double polylineLength(const std::vector<PdfPoint>& p) {
    double l = 0;
    for (size_t i = 1; i < p.size(); ++i) l += distance(p[i - 1], p[i]);
    return l;
}

// Applies one eraser capsule (segment a-b grown by r); true when something was cut.
bool cutWithCapsule(std::vector<InkStroke>& strokes, PdfPoint a, PdfPoint b, double r) {
    bool changed = false;
    std::vector<InkStroke> result;
    // The capsule's bounding box lets segments far from the eraser be skipped without any search.
    const double boxL = std::min(a.x, b.x) - r, boxR = std::max(a.x, b.x) + r;
    const double boxB = std::min(a.y, b.y) - r, boxT = std::max(a.y, b.y) + r;
    for (auto& stroke : strokes) {
        const auto& p = stroke.points;
        // A one-point stroke is deleted whole when the capsule reaches it.
        if (p.size() == 1) {
            if (distanceToSegment(p[0], a, b) <= r) {
                changed = true;
                continue;
            }
            result.push_back(std::move(stroke));
            continue;
        }
        // Cut intervals per segment.
        std::vector<std::vector<std::pair<double, double>>> cuts(p.size() - 1);
        bool any = false;
        // Each segment gets at most one cut interval. The distance from the eraser is convex along
        // a straight segment, so the part inside the capsule is one connected piece.
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            const PdfPoint s = p[i], e = p[i + 1];
            if (std::max(s.x, e.x) < boxL || std::min(s.x, e.x) > boxR ||
                std::max(s.y, e.y) < boxB || std::min(s.y, e.y) > boxT)
                continue;
            auto f = [&](double t) { return distanceToSegment(lerp(s, e, t), a, b); };
            double lo = 0, hi = 1;
            // A ternary search finds the point of the segment closest to the eraser. This works
            // because f is convex; each of the 60 rounds keeps two thirds of the interval.
            for (int k = 0; k < 60; ++k) {
                const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
                if (f(m1) <= f(m2))
                    hi = m2;
                else
                    lo = m1;
            }
            const double tmin = (lo + hi) / 2;
            // The segment never comes within r, so it is not cut.
            if (f(tmin) > r) continue;
            double entry = 0, exit = 1;
            // When the segment starts outside, bisection between 0 and tmin finds the entry point,
            // keeping h on the inside side.
            if (f(0) > r) {
                double l = 0, h = tmin;
                for (int k = 0; k < 48; ++k) {
                    const double m = (l + h) / 2;
                    (f(m) > r ? l : h) = m;
                }
                entry = h;
            }
            // The same bisection between tmin and 1 finds where the segment leaves the capsule,
            // keeping l on the inside side.
            if (f(1) > r) {
                double l = tmin, h = 1;
                for (int k = 0; k < 48; ++k) {
                    const double m = (l + h) / 2;
                    (f(m) > r ? h : l) = m;
                }
                exit = l;
            }
            // Snapping values near the segment ends to exactly 0 and 1 lets a cut that crosses a
            // vertex be recognised as joined, since nextCutAtStart compares against 0.
            if (entry < 1e-6) entry = 0;
            if (exit > 0.999999) exit = 1;
            // Intervals shorter than 1e-6 are dropped.
            if (exit - entry >= 1e-6) {
                cuts[i].push_back({entry, exit});
                any = true;
            }
        }
        if (!any) {
            result.push_back(std::move(stroke));
            continue;
        }
        changed = true;
        // Interpolates pressure linearly along segment i. It is only called when the stroke has
        // pressures.
        auto pressureAt = [&](size_t i, double t) {
            const auto& pr = *stroke.pressures;
            return pr[i] + (pr[i + 1] - pr[i]) * t;
        };
        InkStroke run;
        bool inside = false;
        // Keeps a finished run only if its length exceeds 0.05, so single points and tiny
        // fragments left by the eraser are dropped.
        auto close = [&] {
            if (!run.points.empty() && polylineLength(run.points) > 0.05)
                result.push_back(std::move(run));
            run = InkStroke{};
        };
        // Pressures are stored only for strokes that have them, so a run's pressures stay parallel
        // to its points.
        auto addPoint = [&](PdfPoint pt, std::optional<double> pressure) {
            run.points.push_back(pt);
            if (stroke.pressures) {
                if (!run.pressures) run.pressures.emplace();
                run.pressures->push_back(pressure.value_or(0));
            }
        };
        // Every stroke starts a run at its first point. If a cut begins at 0, that run ends with
        // this point alone, has no length, and is dropped.
        addPoint(p[0], stroke.pressures ? std::optional((*stroke.pressures)[0]) : std::nullopt);
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            for (const auto& [entry, exit] : cuts[i]) {
                // Entering a cut ends the current run at the entry point.
                if (!inside) {
                    if (entry > 0)
                        addPoint(
                            lerp(p[i], p[i + 1], entry),
                            stroke.pressures ? std::optional(pressureAt(i, entry)) : std::nullopt);
                    close();
                }
                inside = true;
                // A cut that ends inside the segment starts a new run at its exit point. For
                // example, (0,0)–(10,0) cut over [0.4, 0.6] gives the runs (0,0)–(4,0) and
                // (6,0)–(10,0).
                if (exit < 1) {
                    addPoint(lerp(p[i], p[i + 1], exit),
                             stroke.pressures ? std::optional(pressureAt(i, exit)) : std::nullopt);
                    inside = false;
                }
            }
            if (inside) {
                // The cut reached the end of the segment: the next point starts on its boundary,
                // unless the next segment's cut begins right there.
                const bool nextCutAtStart =
                    i + 1 < cuts.size() && !cuts[i + 1].empty() && cuts[i + 1][0].first == 0;
                if (!nextCutAtStart) {
                    inside = false;
                    addPoint(p[i + 1], stroke.pressures ? std::optional((*stroke.pressures)[i + 1])
                                                        : std::nullopt);
                }
            } else {
                // Outside a cut, the run simply continues to the next vertex.
                addPoint(p[i + 1], stroke.pressures ? std::optional((*stroke.pressures)[i + 1])
                                                    : std::nullopt);
            }
        }
        // Closes the last run, which keeps whatever lies after the final cut.
        close();
    }
    // Uncut strokes keep their order, and cut strokes are replaced in place by their surviving
    // pieces.
    strokes = std::move(result);
    return changed;
}

}  // namespace

bool PdfAnnotationEditing::sliceInk(int page, const CosDictPtr& annotation,
                                    const std::vector<PdfPoint>& path, double radius) {
    PdfAnnotation ink(editor_.document(), annotation);
    // Inputs that cannot erase anything return false without throwing. Only a non-finite path
    // point, or an annotation missing from the page, throws.
    if (ink.subtype() != "Ink" || path.empty() || !(radius > 0) || !std::isfinite(radius))
        return false;
    for (const auto& p : path) requireFinite(p);
    auto list = ink.inkList();
    if (!list || list->empty()) return false;
    indexOnPage(page, annotation);
    auto pressures = readInkPressures(ink);
    std::vector<InkStroke> strokes;
    for (size_t i = 0; i < list->size(); ++i) {
        // Empty strokes are dropped, and pressures are used only when their count matches the
        // stroke.
        if ((*list)[i].empty()) continue;
        InkStroke s{(*list)[i], std::nullopt};
        if (pressures && i < pressures->size() && (*pressures)[i] &&
            (*pressures)[i]->size() == s.points.size())
            s.pressures = (*pressures)[i];
        strokes.push_back(std::move(s));
    }
    bool changed = false;
    // A one-point path erases with a disc of the given radius.
    if (path.size() == 1) {
        changed = cutWithCapsule(strokes, path[0], path[0], radius);
    } else {
        // Each path segment is a capsule, applied in turn to the strokes left by the previous one.
        // The cut is written first so that it runs even after an earlier change.
        for (size_t i = 0; i + 1 < path.size(); ++i)
            changed = cutWithCapsule(strokes, path[i], path[i + 1], radius) || changed;
    }
    if (!changed) return false;
    // When nothing is left, the whole annotation is removed, with its popup and replies.
    if (strokes.empty()) {
        removeAnnotation(page, annotation);
        return true;
    }
    // Missing values fall back to black (0), width 1 and the opacity the appearance shows.
    const int color = ink.color().value_or(0);
    const double width = ink.borderWidth().value_or(1);
    const double opacity = ink.appearanceOpacity();
    std::vector<std::vector<PdfPoint>> points;
    std::vector<std::optional<std::vector<double>>> pr;
    double widest = width;
    std::vector<PdfPoint> all;
    for (const auto& s : strokes) {
        points.push_back(s.points);
        pr.push_back(s.pressures);
        all.insert(all.end(), s.points.begin(), s.points.end());
        if (s.pressures)
            for (double p : *s.pressures) widest = std::max(widest, pressureWidth(p, width));
    }
    // The rectangle is recomputed as in addInk, from the remaining points and the widest pressure
    // width.
    const PdfRect rect = boundsOf(all, widest / 2 + 1);
    annotation->set("Rect", rectArray(rect));
    auto inkList = CosArray::make();
    for (const auto& s : points) inkList->push(pointArray(s));
    annotation->set("InkList", inkList);
    // A new appearance object is added, and /AP is replaced so that /N points to it.
    auto ap = CosDictionary::make();
    ap->set("N",
            editor_.updater().addObject(inkAppearance(rect, points, pr, color, width, opacity)));
    annotation->set("AP", ap);
    markAnnotationChanged(page, annotation);
    editor_.recordAnnotationPage(page);
    return true;
}

}  // namespace chalkor
