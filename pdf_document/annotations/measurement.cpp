// Number formats, scales and viewports, measured values, and the measurement annotations.

#include "pdf_document/annotations/measurement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "pdf_cos/text.h"
#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/annotations/annotation_writing.h"
#include "pdf_document/annotations/content_writer.h"
#include "pdf_document/fonts/standard_font.h"
#include "pdf_document/page.h"

namespace chalkor {

using namespace annotation_detail;

namespace {

// Indexed by the integer value of PdfMeasurementKind in both directions, so the order must follow
// the enumeration, and the loop bound of 9 in pdfMeasurementKindNamed must match the array length.
constexpr const char* kKindNames[] = {"distance", "perimeter", "area",  "count",     "volume",
                                      "angle",    "arc",       "slope", "areaCutout"};
constexpr double kPi = 3.14159265358979323846;

// These three helpers resolve references and give no value when the object is missing or of
// another type.
std::optional<double> numberOf(CosDocument& cos, const CosPtr& o) {
    auto v = cos.resolve(o);
    return v ? v->numberValue() : std::nullopt;
}

std::optional<std::string> textOf(CosDocument& cos, const CosPtr& o) {
    if (auto s = cosCast<CosString>(cos.resolve(o))) return s->text();
    return std::nullopt;
}

std::optional<std::string> nameOf(CosDocument& cos, const CosPtr& o) {
    if (auto n = cosCast<CosName>(cos.resolve(o))) return n->value();
    return std::nullopt;
}

// The first group takes the length mod 3 digits, so "1234567" becomes "1,234,567"; three digits or
// fewer come back unchanged.
std::string groupThousands(const std::string& whole, const std::string& separator) {
    if (whole.size() <= 3) return whole;
    std::string out;
    const size_t lead = whole.size() % 3;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (i - lead) % 3 == 0 && i >= lead) out += separator;
        out += whole[i];
    }
    return out;
}

// One element: the number (already converted) with its label.
std::string formatOne(double x, const PdfNumberFormat& fmt, bool wholeOnly) {
    // The sign is removed first and restored at the end, except on "0", so -0.001 at two decimals
    // shows as "0".
    const bool negative = x < 0;
    x = std::fabs(x);
    std::string number;
    if (wholeOnly) {
        // Whole-only elements, used for every unit but the last, drop the fraction and only group
        // the digits.
        number = groupThousands(std::to_string(int64_t(std::floor(x))), fmt.rt);
    } else if (fmt.f == "F" && fmt.d > 0) {
        int64_t whole = int64_t(std::floor(x));
        // Rounds to the nearest 1/d and reduces: 2.3 with d = 8 gives 2 and round(2.4) = 2
        // eighths, reduced by gcd 2 to "2 1/4"; a fraction rounding up to d/d carries into the
        // whole part, and a zero whole part shows the fraction alone.
        int64_t frac = int64_t(std::llround((x - double(whole)) * fmt.d));
        if (frac >= fmt.d) ++whole, frac = 0;
        number = groupThousands(std::to_string(whole), fmt.rt);
        if (frac > 0) {
            const int64_t g = std::gcd(frac, int64_t(fmt.d));
            const std::string fraction =
                std::to_string(frac / g) + "/" + std::to_string(int64_t(fmt.d) / g);
            number = whole > 0 ? number + " " + fraction : fraction;
        }
    } else {
        const double d = fmt.d > 0 ? fmt.d : 1;
        // "T" truncates and other styles round at precision d, printing log10(d) decimals, so d =
        // 100 turns 3.14159 into "3.14"; trailing zeros and a bare point are then trimmed, so 2.50
        // shows as "2.5".
        const double r = fmt.f == "T" ? std::trunc(x * d) / d : std::round(x * d) / d;
        const int decimals = std::max(0, int(std::lround(std::log10(d))));
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, r);
        std::string s = buf;
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        const auto point = s.find('.');
        number = groupThousands(s.substr(0, point), fmt.rt);
        // The whole part is grouped with rt and the decimals joined with rd, so rt "." and rd ","
        // give "1.234,5".
        if (point != std::string::npos) number += fmt.rd + s.substr(point + 1);
    }
    if (negative && number != "0") number = "-" + number;
    std::string labelled = number;
    // The unit label goes before the number when o is "P" and after it otherwise; ps and ss then
    // wrap the labelled result.
    if (!fmt.u.empty()) labelled = fmt.o == "P" ? fmt.u + " " + number : number + " " + fmt.u;
    return fmt.ps + labelled + fmt.ss;
}

std::vector<PdfNumberFormat> formatsOf(CosDocument& cos, const CosPtr& object) {
    std::vector<PdfNumberFormat> out;
    auto list = cosCast<CosArray>(cos.resolve(object));
    if (!list) return out;
    // At most 16 formats are read, and one unreadable entry empties the whole list, which
    // PdfMeasure::fromCos then treats as missing for X, D and A.
    for (size_t i = 0; i < list->size() && i < 16; ++i) {
        auto f = PdfNumberFormat::fromCos(cos, list->at(i));
        if (!f) return {};
        out.push_back(*f);
    }
    return out;
}

CosArrayPtr formatsArray(const std::vector<PdfNumberFormat>& formats) {
    auto a = CosArray::make();
    for (const auto& f : formats) a->push(f.toCos());
    return a;
}

// Trims trailing zeros and a bare point after printing: 3.00 gives "3" and 2.50 gives "2.5".
std::string trimNumber(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

// Wraps an angle difference into -pi..pi, so a step from 350 to 10 degrees counts as +20, not
// -340.
double turn(double a) {
    while (a > kPi) a -= 2 * kPi;
    while (a < -kPi) a += 2 * kPi;
    return a;
}

struct Arc {
    PdfPoint centre;
    double radius = 0, start = 0, sweep = 0;
};

std::optional<Arc> arcThrough(const std::vector<PdfPoint>& p) {
    if (p.size() < 3) return std::nullopt;
    const PdfPoint a = p[0], b = p[1], c = p[2];
    // d is proportional to the triangle's signed area; near zero the points are collinear and no
    // circle passes through them.
    const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    if (std::fabs(d) < 1e-9) return std::nullopt;
    const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    const PdfPoint o{(a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
                     (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d};
    const double sa = std::atan2(a.y - o.y, a.x - o.x), sb = std::atan2(b.y - o.y, b.x - o.x),
                 sc = std::atan2(c.y - o.y, c.x - o.x);
    const double v = turn(sb - sa), w = turn(sc - sb);
    // The sweep runs from the first point through the second to the third: when both steps turn
    // the same way their sum is used, so points at 0, 90 and 180 degrees give a 180 degree sweep;
    // otherwise the direct turn from first to third is taken.
    const double sweep = (v >= 0) == (w >= 0) ? v + w : turn(sc - sa);
    return Arc{o, std::hypot(a.x - o.x, a.y - o.y), sa, sweep};
}

}  // namespace

const char* pdfMeasurementKindName(PdfMeasurementKind kind) {
    // Indexes the table directly, so kind must lie within it.
    return kKindNames[int(kind)];
}

std::optional<PdfMeasurementKind> pdfMeasurementKindNamed(const std::string& name) {
    for (int i = 0; i < 9; ++i)
        if (name == kKindNames[i]) return PdfMeasurementKind(i);
    return std::nullopt;
}

CosDictPtr PdfNumberFormat::toCos() const {
    auto d = CosDictionary::make();
    d->set("Type", cosName("NumberFormat"));
    d->set("U", CosString::fromText(u));
    d->set("C", CosReal::make(c));
    d->set("D", cosInt(this->d));
    d->set("F", cosName(f));
    // RD, RT and O are left out when they hold ".", "," and "S", and PS and SS when empty, while
    // U, C, D and F are always written.
    if (rd != ".") d->set("RD", CosString::fromText(rd));
    if (rt != ",") d->set("RT", CosString::fromText(rt));
    if (!ps.empty()) d->set("PS", CosString::fromText(ps));
    if (!ss.empty()) d->set("SS", CosString::fromText(ss));
    if (o != "S") d->set("O", cosName(o));
    return d;
}

std::optional<PdfNumberFormat> PdfNumberFormat::fromCos(CosDocument& cos, const CosPtr& object) {
    auto d = cosCast<CosDictionary>(cos.resolve(object));
    if (!d) return std::nullopt;
    auto u = textOf(cos, d->get("U"));
    auto c = numberOf(cos, d->get("C"));
    // U as text and a finite C are required; D is accepted only within 1..1e9, F only as D, F, R
    // or T, O only as S or P, and anything absent or refused keeps the member's default.
    if (!u || !c || !std::isfinite(*c)) return std::nullopt;
    PdfNumberFormat f;
    f.u = *u;
    f.c = *c;
    if (auto p = numberOf(cos, d->get("D")); p && *p >= 1 && *p <= 1e9) f.d = int(*p);
    if (auto n = nameOf(cos, d->get("F")); n && (*n == "D" || *n == "F" || *n == "R" || *n == "T"))
        f.f = *n;
    if (auto s = textOf(cos, d->get("RD"))) f.rd = *s;
    if (auto s = textOf(cos, d->get("RT"))) f.rt = *s;
    if (auto s = textOf(cos, d->get("PS"))) f.ps = *s;
    if (auto s = textOf(cos, d->get("SS"))) f.ss = *s;
    if (auto n = nameOf(cos, d->get("O")); n && (*n == "S" || *n == "P")) f.o = *n;
    return f;
}

std::string pdfFormatMeasurement(double value, const std::vector<PdfNumberFormat>& formats) {
    // Without formats the raw value shows with at most two decimals.
    if (formats.empty()) return trimNumber(value, 2);
    double x = value * formats[0].c;
    std::vector<std::string> parts;
    // Each format but the last turns the whole part into its own element and passes the remainder
    // on, scaled by the next format's c: with "ft" (c 1) and "in" (c 12), 5.5 gives "5 ft", then
    // 0.5 x 12 = 6, so "5 ft 6 in"; zero whole parts are skipped.
    for (size_t i = 0; i + 1 < formats.size(); ++i) {
        const double whole = std::floor(std::fabs(x)) * (x < 0 ? -1 : 1);
        if (whole != 0) parts.push_back(formatOne(whole, formats[i], true));
        x = (x - whole) * formats[i + 1].c;
    }
    parts.push_back(formatOne(x, formats.back(), false));
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

double PdfMeasurementScale::pointsPerPageUnit(const std::string& unit) {
    // Page-space points per unit, from 72 to the inch; an unknown unit gives 0, which ratioLabel
    // then shows as 0.
    if (unit == "in") return 72;
    if (unit == "cm") return 28.346456692913385;
    if (unit == "mm") return 2.834645669291339;
    return 0;
}

std::string PdfMeasurementScale::ratioLabel() const {
    // With f "in" and u 0.5 the label reads "1 in = 36 " followed by l.
    return "1 " + f + " = " + trimNumber(u * pointsPerPageUnit(f), 2) + " " + l;
}

PdfMeasure PdfMeasure::fromScale(const PdfMeasurementScale& s) {
    // All formats share precision p; only the X format carries factor u, while distance, area,
    // angle and volume use factor 1 and take their labels from l (squared, cubed) or a.
    auto fmt = [&](const std::string& unit, double c) {
        PdfNumberFormat f;
        f.u = unit;
        f.c = c;
        f.d = s.p;
        return f;
    };
    PdfMeasure m;
    m.r = s.ratioLabel();
    m.x = {fmt(s.l, s.u)};
    m.d = {fmt(s.l, 1)};
    m.a = {fmt(s.a.value_or(s.l + "\u00B2"), 1)};
    m.t = {fmt("\u00B0", 1)};
    m.v = {fmt(s.l + "\u00B3", 1)};
    return m;
}

std::optional<PdfMeasure> PdfMeasure::fromCos(CosDocument& cos, const CosPtr& object) {
    auto d = cosCast<CosDictionary>(cos.resolve(object));
    if (!d) return std::nullopt;
    // A missing /Subtype is accepted; any subtype other than RL is refused.
    if (auto st = nameOf(cos, d->get("Subtype")); st && *st != "RL") return std::nullopt;
    PdfMeasure m;
    m.r = textOf(cos, d->get("R")).value_or("");
    m.x = formatsOf(cos, d->get("X"));
    m.y = formatsOf(cos, d->get("Y"));
    m.d = formatsOf(cos, d->get("D"));
    m.a = formatsOf(cos, d->get("A"));
    m.t = formatsOf(cos, d->get("T"));
    m.v = formatsOf(cos, d->get("V"));
    // X, D and A need readable formats and xFactor() and yFactor() must both be positive, or the
    // measure is refused; Y, T and V may be empty.
    if (m.x.empty() || m.d.empty() || m.a.empty()) return std::nullopt;
    if (!(m.xFactor() > 0) || !(m.yFactor() > 0)) return std::nullopt;
    return m;
}

CosDictPtr PdfMeasure::toCos() const {
    auto d = CosDictionary::make();
    d->set("Type", cosName("Measure"));
    d->set("Subtype", cosName("RL"));
    d->set("R", CosString::fromText(r));
    d->set("X", formatsArray(x));
    // Empty Y, T and V lists are left out, as fromCos accepts them missing.
    if (!y.empty()) d->set("Y", formatsArray(y));
    d->set("D", formatsArray(this->d));
    d->set("A", formatsArray(a));
    if (!t.empty()) d->set("T", formatsArray(t));
    if (!v.empty()) d->set("V", formatsArray(v));
    return d;
}

std::optional<PdfMeasure> pdfViewportMeasure(const PdfPage& page, PdfPoint at) {
    auto& cos = *page.cos();
    auto viewports = cosCast<CosArray>(cos.resolve(page.dictionary()->get("VP")));
    if (!viewports) return std::nullopt;
    std::optional<PdfMeasure> found;
    // Every viewport holding the point is checked and the last with a readable measure wins; edge
    // points count as inside, and at most 10000 entries are scanned.
    for (size_t i = 0; i < viewports->size() && i < 10000; ++i) {
        auto vp = cosCast<CosDictionary>(cos.resolve(viewports->at(i)));
        if (!vp) continue;
        auto box = PdfPage::rectFromArray(cos, vp->get("BBox"));
        if (!box || at.x < box->left() || at.x > box->right() || at.y < box->bottom() ||
            at.y > box->top())
            continue;
        if (auto m = PdfMeasure::fromCos(cos, vp->get("Measure"))) found = m;
    }
    return found;
}

double pdfMeasuredDistance(PdfPoint a, PdfPoint b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

double pdfMeasuredPerimeter(const std::vector<PdfPoint>& p) {
    double sum = 0;
    // An open path: the last point is not joined back to the first.
    for (size_t i = 1; i < p.size(); ++i) sum += pdfMeasuredDistance(p[i - 1], p[i]);
    return sum;
}

double pdfMeasuredArea(const std::vector<PdfPoint>& p) {
    if (p.size() < 3) return 0;
    double twice = 0;
    // Shoelace sum over the closed outline: (0,0), (2,0), (2,2), (0,2) sums to 8, so area 4;
    // either winding gives a positive result.
    for (size_t i = 0; i < p.size(); ++i) {
        const PdfPoint a = p[i], b = p[(i + 1) % p.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return std::fabs(twice) / 2;
}

double pdfMeasuredAngle(const std::vector<PdfPoint>& p) {
    if (p.size() < 3) return 0;
    // Measured at the middle point between the rays to the first and third: (1,0), (0,0), (0,1)
    // gives 90; a zero-length ray gives 0, and the cosine is clamped so rounding cannot push acos
    // out of range.
    const double ax = p[0].x - p[1].x, ay = p[0].y - p[1].y, bx = p[2].x - p[1].x,
                 by = p[2].y - p[1].y;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    if (la == 0 || lb == 0) return 0;
    return std::acos(std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0)) * 180 / kPi;
}

double pdfMeasuredSlope(PdfPoint a, PdfPoint b) {
    if (a == b) return 0;
    // Absolute differences keep the result within 0..90 whatever the drawing direction: a rise of
    // 1 over a run of 1 gives 45.
    return std::atan2(std::fabs(b.y - a.y), std::fabs(b.x - a.x)) * 180 / kPi;
}

double pdfMeasuredArc(const std::vector<PdfPoint>& p) {
    auto arc = arcThrough(p);
    // Collinear points have no circle, so the polyline length is used instead.
    if (!arc) return pdfMeasuredPerimeter(p);
    return arc->radius * std::fabs(arc->sweep);
}

PdfMeasurementResult pdfMeasure(const PdfMeasure& m, PdfMeasurementKind kind,
                                const std::vector<PdfPoint>& points, double depth) {
    PdfMeasurementResult r;
    r.kind = kind;
    auto unitOf = [](const std::vector<PdfNumberFormat>& f) { return f.empty() ? "" : f[0].u; };
    auto degrees = [&](double value) {
        r.value = value;
        r.unit = "\u00B0";
        r.text = m.t.empty() ? trimNumber(value, 1) + "\u00B0" : pdfFormatMeasurement(value, m.t);
    };
    switch (kind) {
        case PdfMeasurementKind::distance:
        case PdfMeasurementKind::perimeter:
        case PdfMeasurementKind::arc: {
            const double points_ = kind == PdfMeasurementKind::distance
                                       ? pdfMeasuredDistance(points.front(), points.back())
                                   : kind == PdfMeasurementKind::arc ? pdfMeasuredArc(points)
                                                                     : pdfMeasuredPerimeter(points);
            // Lengths are scaled by xFactor() and labelled with the D formats.
            r.value = points_ * m.xFactor();
            r.unit = unitOf(m.d);
            r.text = pdfFormatMeasurement(r.value, m.d);
            break;
        }
        case PdfMeasurementKind::area:
        case PdfMeasurementKind::areaCutout:
        case PdfMeasurementKind::volume: {
            // Area uses both factors; volume multiplies it by depth, and without V formats its
            // text is the area unit followed by "·d".
            const double area = pdfMeasuredArea(points) * m.xFactor() * m.yFactor();
            if (kind == PdfMeasurementKind::volume) {
                r.value = area * depth;
                r.unit = m.v.empty() ? unitOf(m.a) : unitOf(m.v);
                r.text = m.v.empty() ? trimNumber(r.value, 2) + " " + unitOf(m.a) + "\u00B7d"
                                     : pdfFormatMeasurement(r.value, m.v);
            } else {
                r.value = area;
                r.unit = unitOf(m.a);
                r.text = pdfFormatMeasurement(area, m.a);
            }
            break;
        }
        case PdfMeasurementKind::angle:
            degrees(pdfMeasuredAngle(points));
            break;
        case PdfMeasurementKind::slope:
            degrees(pdfMeasuredSlope(points.front(), points.back()));
            break;
        case PdfMeasurementKind::count:
            // A count always stands for one item, whatever its points.
            r.value = 1;
            r.text = "1";
            break;
    }
    return r;
}

std::optional<PdfMeasurementResult> pdfMeasurementResult(const PdfAnnotation& annotation) {
    auto& cos = *annotation.document()->cos();
    const auto& d = annotation.dictionary();
    auto measure = PdfMeasure::fromCos(cos, d->get("Measure"));
    std::optional<PdfMeasurementKind> kind;
    double depth = 0;
    if (auto takeoff = cosCast<CosDictionary>(cos.resolve(d->get("Takeoff")))) {
        // An explicit /Takeoff /K kind wins; an unknown name leaves the kind to be inferred from
        // the subtype below, and depth defaults to 0.
        if (auto k = nameOf(cos, takeoff->get("K"))) kind = pdfMeasurementKindNamed(*k);
        depth = numberOf(cos, takeoff->get("Depth")).value_or(0);
    }
    const std::string subtype = annotation.subtype();
    // Only a measure together with Line, PolyLine or Polygon gives distance, perimeter or area,
    // the kinds addMeasurement leaves out of /Takeoff.
    if (!kind && measure) {
        if (subtype == "Line") kind = PdfMeasurementKind::distance;
        if (subtype == "PolyLine") kind = PdfMeasurementKind::perimeter;
        if (subtype == "Polygon") kind = PdfMeasurementKind::area;
    }
    if (!kind) return std::nullopt;
    // A count needs neither a measure nor points.
    if (*kind == PdfMeasurementKind::count) return PdfMeasurementResult{*kind, 1, "", "1", 1};
    if (!measure) return std::nullopt;
    std::vector<PdfPoint> points;
    auto list = cosCast<CosArray>(cos.resolve(d->get(subtype == "Line" ? "L" : "Vertices")));
    if (list) {
        // Coordinates are read as x, y pairs; a trailing odd number is ignored, and any non-number
        // refuses the whole result.
        for (size_t i = 0; i + 1 < list->size(); i += 2) {
            auto x = numberOf(cos, list->at(i)), y = numberOf(cos, list->at(i + 1));
            if (!x || !y) return std::nullopt;
            points.push_back({*x, *y});
        }
    }
    // Angle, arc, area, cutout and volume need three points; the other kinds two.
    const size_t needed = *kind == PdfMeasurementKind::distance ||
                                  *kind == PdfMeasurementKind::slope ||
                                  *kind == PdfMeasurementKind::perimeter
                              ? 2
                              : 3;
    if (points.size() < needed) return std::nullopt;
    return pdfMeasure(*measure, *kind, points, depth);
}

// ---- Writing -------------------------------------------------------------------------------

CosDictPtr PdfAnnotationEditing::addMeasurement(int page, PdfMeasurementKind kind,
                                                const std::vector<PdfPoint>& points,
                                                const std::optional<PdfMeasure>& measure,
                                                const PdfAnnotationStyleSpec& style, double depth,
                                                const std::optional<std::string>& valueText,
                                                double fontSize) {
    using K = PdfMeasurementKind;
    requireStyle(style);
    for (const auto& p : points) requireFinite(p);
    require(std::isfinite(fontSize) && fontSize > 0, "fontSize", "must be positive");
    // A non-empty valueText replaces the computed caption, except for counts, and lets any kind be
    // added without a measure.
    const bool typed = valueText && !valueText->empty();
    if (!measure && !typed && kind != K::count)
        throw std::invalid_argument(
            "no measurement scale set - call setMeasurementScale or pass a measure");
    // A count is one marker point; distance, slope and perimeter need two, every other kind three.
    const size_t minimum = kind == K::count                                                  ? 1
                           : kind == K::distance || kind == K::slope || kind == K::perimeter ? 2
                                                                                             : 3;
    if (points.size() < minimum)
        throw std::invalid_argument("needs " + std::to_string(minimum) + "+ points for " +
                                    pdfMeasurementKindName(kind));
    currentAnnots(page);

    const bool closed = kind == K::area || kind == K::areaCutout || kind == K::volume;
    const bool line = kind == K::distance || kind == K::slope;
    std::string caption;
    // Caption precedence: typed value, then the value computed from the measure, then "1", which
    // only a count without a measure reaches.
    if (typed && kind != K::count)
        caption = *valueText;
    else if (measure)
        caption = pdfMeasure(*measure, kind, points, depth).text;
    else
        caption = "1";

    // The drawing, and the points its bounds need.
    ContentWriter w;
    std::vector<PdfPoint> bounds = points;
    double grow = style.width;
    PdfPoint anchor = points[0];
    if (kind == K::count) {
        // The cross's half-size is three stroke widths but at least 6: width 1 gives 6, width 4
        // gives 12.
        const double h = std::max(6.0, 3 * style.width);
        const PdfPoint c = points[0];
        w.strokeColor(style.color).lineWidth(style.width).roundLines();
        w.moveTo(c.x - h, c.y - h).lineTo(c.x + h, c.y + h).moveTo(c.x - h, c.y + h);
        w.lineTo(c.x + h, c.y - h).stroke();
        bounds = {{c.x - h, c.y - h}, {c.x + h, c.y + h}};
    } else if (kind == K::arc && arcThrough(points)) {
        const Arc arc = *arcThrough(points);
        // One segment per 6 degrees of sweep, at least 8: a 180 degree arc becomes 30 segments
        // through 31 points.
        const int segments = std::max(8, int(std::ceil(std::fabs(arc.sweep) * 180 / kPi / 6)));
        std::vector<PdfPoint> path;
        for (int i = 0; i <= segments; ++i) {
            const double t = arc.start + arc.sweep * i / segments;
            path.push_back(
                {arc.centre.x + arc.radius * std::cos(t), arc.centre.y + arc.radius * std::sin(t)});
        }
        w.raw(lineContent(path, false, std::nullopt, style.color, style.width, style.dash,
                          PdfLineEnding::none, PdfLineEnding::none, &bounds));
    } else {
        w.raw(lineContent(line ? std::vector<PdfPoint>{points.front(), points.back()} : points,
                          closed, closed ? style.fill : std::nullopt, style.color, style.width,
                          style.dash, PdfLineEnding::none, PdfLineEnding::none, &bounds));
    }
    // The caption sits at the midpoint for distance and slope, at the middle point for angle and
    // arc, at the vertex average for the rest, and on the marker for a count.
    if (line) {
        anchor = {(points.front().x + points.back().x) / 2,
                  (points.front().y + points.back().y) / 2};
    } else if (kind == K::angle || kind == K::arc) {
        anchor = points[1];
    } else if (kind != K::count) {
        anchor = {0, 0};
        for (const auto& p : points) anchor.x += p.x, anchor.y += p.y;
        anchor.x /= double(points.size());
        anchor.y /= double(points.size());
    }
    PdfRect rect = boundsOf(bounds, grow);
    // The caption on a white box, in the stroke colour.
    std::u16string shown;
    // Characters above U+00FF become '?' before the caption is measured and drawn.
    for (char32_t c : text::decodeUtf8(caption)) shown += c <= 255 ? char16_t(c) : u'?';
    if (!caption.empty()) {
        const double tw = pdfStandardFontMeasure(PdfStandardFont::helvetica, shown, fontSize);
        // The white box pads the text by 3 on each side and 2 beyond half the font size, and is
        // merged into the rectangle so it is not cut off.
        const PdfRect box(anchor.x - tw / 2 - 3, anchor.y - fontSize / 2 - 2, anchor.x + tw / 2 + 3,
                          anchor.y + fontSize / 2 + 2);
        w.fillColor(0xFFFFFF).rect(box.left(), box.bottom(), box.width(), box.height()).fill();
        w.beginText().font("Helv", fontSize).fillColor(style.color);
        // The text is centred on the anchor, with the baseline lowered by a fixed fraction of the
        // font size.
        w.textAt(anchor.x - tw / 2, anchor.y - 0.36 * fontSize).showText(shown).endText();
        rect = rect.united(box);
    }

    // Closed kinds become Polygon, distance and slope Line, count Square and open kinds PolyLine;
    // /IT names the matching intent.
    const char* subtype = closed             ? "Polygon"
                          : line             ? "Line"
                          : kind == K::count ? "Square"
                                             : "PolyLine";
    auto dict = envelope(subtype, rect, style);
    dict->set("IT", cosName(line               ? "LineDimension"
                            : closed           ? "PolygonDimension"
                            : kind == K::count ? "Count"
                                               : "PolyLineDimension"));
    dict->set("Contents", CosString::fromText(caption));
    dict->set("BS", borderStyle(style.width, style.dash));
    const auto rgb = pdfRgbComponents(style.color);
    // /DA repeats the stroke colour and font size used for the drawn caption.
    dict->set("DA",
              CosString::make(ContentWriter::number(rgb[0]) + " " + ContentWriter::number(rgb[1]) +
                              " " + ContentWriter::number(rgb[2]) + " rg /Helv " +
                              ContentWriter::number(fontSize) + " Tf"));
    if (measure) dict->set("Measure", measure->toCos());
    // Distance, perimeter and area with a computed value need no /Takeoff since
    // pdfMeasurementResult infers them from the subtype; every other kind, and any typed value,
    // records the kind there.
    const bool plainKind = kind == K::distance || kind == K::perimeter || kind == K::area;
    if (!plainKind || typed) {
        auto takeoff = CosDictionary::make();
        takeoff->set("K", cosName(pdfMeasurementKindName(kind)));
        if (kind == K::volume) takeoff->set("Depth", num(depth));
        if (typed) takeoff->set("Value", CosString::fromText(*valueText));
        dict->set("Takeoff", takeoff);
    }
    if (line) {
        dict->set("L", pointArray({points.front(), points.back()}));
        dict->set("LE", CosArray::make({cosName("None"), cosName("None")}));
    } else if (kind != K::count) {
        // Open polylines get /LE None at both ends, and filled closed shapes carry their fill as
        // /IC.
        dict->set("Vertices", pointArray(points));
        if (!closed) dict->set("LE", CosArray::make({cosName("None"), cosName("None")}));
        if (closed && style.fill) dict->set("IC", colorArray(*style.fill));
    }
    auto ap = styledAppearance(rect, w.text(), style.opacity);
    auto resources = cosCast<CosDictionary>(ap->dictionary()->get("Resources"));
    // The appearance may lack a resource dictionary, so one is added before Helvetica is
    // registered as Helv, the name /DA and the caption use.
    if (!resources) {
        resources = CosDictionary::make();
        ap->dictionary()->set("Resources", resources);
    }
    auto fonts = CosDictionary::make();
    fonts->set("Helv",
               editor_.updater().addObject(pdfStandardFontDictionary(PdfStandardFont::helvetica)));
    resources->set("Font", fonts);
    return addAnnotation(page, dict, ap, style.name);
}

}  // namespace chalkor
