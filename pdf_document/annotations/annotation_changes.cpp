// Changing annotations that exist: resize, rotate, restyle, line endings, z-order, flattening.

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <stdexcept>

#include "pdf_cos/text.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/annotations/annotation_writing.h"
#include "pdf_document/annotations/content_writer.h"
#include "pdf_document/limits.h"

namespace chalkor {

using namespace annotation_detail;

namespace {

// Shifts each clamped byte in from the right, so three components give 0xRRGGBB, e.g. {1, 0.5, 0}
// gives 0xFF8000. Callers pass grey as three equal components.
int colorFromComponents(const std::vector<double>& c) {
    int rgb = 0;
    for (double v : c) rgb = rgb << 8 | int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    return rgb;
}

// Only the first six items are read and extra items are ignored. Any unreadable item gives none,
// and callers then use the identity matrix.
std::optional<PdfMatrix> matrixOf(CosDocument& cos, const CosPtr& object) {
    auto a = cosCast<CosArray>(cos.resolve(object));
    if (!a || a->size() < 6) return std::nullopt;
    std::vector<double> v;
    for (size_t i = 0; i < 6; ++i) {
        auto n = cos.resolve(a->at(i));
        auto d = n ? n->numberValue() : std::nullopt;
        if (!d || !std::isfinite(*d)) return std::nullopt;
        v.push_back(*d);
    }
    return PdfMatrix(v[0], v[1], v[2], v[3], v[4], v[5]);
}

// Normalised, so the two corners may be given in any order.
std::optional<PdfRect> rectOf(CosDocument& cos, const CosPtr& object) {
    auto m = cosCast<CosArray>(cos.resolve(object));
    if (!m || m->size() < 4) return std::nullopt;
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        auto n = cos.resolve(m->at(i));
        auto d = n ? n->numberValue() : std::nullopt;
        if (!d || !std::isfinite(*d)) return std::nullopt;
        v[i] = *d;
    }
    return PdfRect::normalized(v[0], v[1], v[2], v[3]);
}

CosArrayPtr matrixArray(const PdfMatrix& m) {
    auto a = CosArray::make();
    for (double v : m.toList()) a->push(num(v));
    return a;
}

// Unlike mapPointList, this rejects non-finite coordinates, and it rejects an odd-length array
// outright.
std::optional<std::vector<PdfPoint>> pointsOfArray(CosDocument& cos, const CosPtr& object) {
    auto a = cosCast<CosArray>(cos.resolve(object));
    if (!a || a->size() % 2) return std::nullopt;
    std::vector<PdfPoint> out;
    for (size_t i = 0; i + 1 < a->size(); i += 2) {
        auto x = cos.resolve(a->at(i)), y = cos.resolve(a->at(i + 1));
        const double xv = x ? x->numberValue().value_or(NAN) : NAN;
        const double yv = y ? y->numberValue().value_or(NAN) : NAN;
        if (!std::isfinite(xv) || !std::isfinite(yv)) return std::nullopt;
        out.push_back({xv, yv});
    }
    return out;
}

// These are the subtypes resizeAnnotation tries to redraw rather than leave for readers to
// stretch.
bool isRegenerated(const std::string& subtype) {
    return subtype == "Square" || subtype == "Circle" || subtype == "FreeText" ||
           subtype == "Line" || subtype == "PolyLine" || subtype == "Polygon";
}

}  // namespace

// Returns null for an odd-length array or a non-numeric item, so callers can leave that entry
// untouched.
CosArrayPtr annotation_detail::mapPointList(CosDocument& cos, const CosPtr& object,
                                            const std::function<PdfPoint(PdfPoint)>& f) {
    auto a = cosCast<CosArray>(cos.resolve(object));
    if (!a || a->size() % 2) return nullptr;
    auto out = CosArray::make();
    for (size_t i = 0; i + 1 < a->size(); i += 2) {
        auto x = cos.resolve(a->at(i)), y = cos.resolve(a->at(i + 1));
        auto xv = x ? x->numberValue() : std::nullopt;
        auto yv = y ? y->numberValue() : std::nullopt;
        if (!xv || !yv) return nullptr;
        const PdfPoint p = f({*xv, *yv});
        out->push(num(p.x));
        out->push(num(p.y));
    }
    return out;
}

// Flat point arrays are replaced only when they map. For the nested lists, sub-lists that fail to
// map are dropped, and the key is rewritten even when the result is empty.
void annotation_detail::mapPoints(CosDocument& cos, const CosDictPtr& d,
                                  const std::function<PdfPoint(PdfPoint)>& f) {
    for (const char* key : {"QuadPoints", "L", "Vertices", "CL"})
        if (auto m = mapPointList(cos, d->get(key), f)) d->set(key, m);
    for (const char* key : {"InkList", "CalloutLeaders"}) {
        auto list = cosCast<CosArray>(cos.resolve(d->get(key)));
        if (!list) continue;
        auto out = CosArray::make();
        for (const auto& sub : *list)
            if (auto m = mapPointList(cos, sub, f)) out->push(m);
        d->set(key, out);
    }
}

// Tokens are split at whitespace or NUL, and a '/' also starts a new token. Tokens that begin with
// '/', a sign, a dot or a digit are operands, and only the last eight are kept. Any other token is
// an operator: it may consume operands, and then the operand list is cleared. The total number of
// tokens is capped by limits::kMaxDefaultAppearanceTokens.
std::optional<PdfDefaultAppearance> pdfParseDefaultAppearance(std::string_view da) {
    PdfDefaultAppearance out;
    bool font = false;
    std::optional<int> rg, g;
    std::vector<std::string> operands;
    size_t pos = 0, tokens = 0;
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
    };
    // Uses the last count operands; each must parse completely with strtod to a finite number,
    // otherwise the operator is ignored.
    auto numbers = [&](size_t count) -> std::optional<std::vector<double>> {
        if (operands.size() < count) return std::nullopt;
        std::vector<double> v;
        for (size_t i = operands.size() - count; i < operands.size(); ++i) {
            const std::string& t = operands[i];
            char* end = nullptr;
            const double d = std::strtod(t.c_str(), &end);
            if (t.empty() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
            v.push_back(d);
        }
        return v;
    };
    while (pos < da.size() && tokens < limits::kMaxDefaultAppearanceTokens) {
        while (pos < da.size() && isSpace(da[pos])) ++pos;
        if (pos >= da.size()) break;
        const size_t start = pos;
        // The first character is taken unconditionally, so a leading '/' stays part of its own
        // name token.
        ++pos;
        while (pos < da.size() && !isSpace(da[pos]) && da[pos] != '/') ++pos;
        std::string token(da.substr(start, pos - start));
        ++tokens;
        const char c = token[0];
        if (c == '/' || c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
            operands.push_back(std::move(token));
            if (operands.size() > 8) operands.erase(operands.begin());
            continue;
        }
        // Only the first valid Tf counts, and its size must be positive. For example, "/Helv 12 Tf
        // 0 0 1 rg" gives fontName "Helv", fontSize 12 and textColor 0x0000FF.
        if (token == "Tf" && !font && operands.size() >= 2 &&
            operands[operands.size() - 2][0] == '/') {
            if (auto size = numbers(1); size && *size->begin() > 0) {
                out.fontName = operands[operands.size() - 2].substr(1);
                out.fontSize = size->front();
                font = true;
            }
        } else if (token == "rg") {
            if (auto v = numbers(3)) rg = colorFromComponents(*v);
        } else if (token == "g") {
            if (auto v = numbers(1)) g = colorFromComponents({v->front(), v->front(), v->front()});
        } else if (token == "RG") {
            if (auto v = numbers(3)) out.borderColor = colorFromComponents(*v);
        }
        operands.clear();
    }
    if (!font) return std::nullopt;
    // An rg colour wins over a g colour whichever comes first in the string.
    out.textColor = rg ? rg : g;
    return out;
}

// Replaces the whole /AP with a dictionary holding only /N, the stream added as a new object. /AS
// is removed because /N is now a stream rather than a state dictionary.
void PdfAnnotationEditing::setAppearance(const CosDictPtr& annotation,
                                         const CosStreamPtr& appearanceStream) {
    auto ap = CosDictionary::make();
    ap->set("N", editor_.updater().addObject(appearanceStream));
    annotation->set("AP", ap);
    annotation->remove("AS");
}

namespace {

// The style an annotation has now, as the generators take it. Free text keeps its text colour
// in /DA, its fill in /C and its border width in /BS.
PdfAnnotationStyleSpec currentStyle(const PdfAnnotation& a, double* cornerRadius) {
    // For free text, /C is the fill, and it is dropped when it equals the text colour. A missing
    // border width defaults to 0 for free text and 1 for the others. The corner radius is taken
    // from /Border's first item only for a Square whose /Border has at least three items.
    PdfAnnotationStyleSpec s;
    auto& cos = *a.document()->cos();
    if (a.subtype() == "FreeText") {
        auto da = cosCast<CosString>(cos.resolve(a.dictionary()->get("DA")));
        auto parsed = da ? pdfParseDefaultAppearance(da->bytes()) : std::nullopt;
        s.color = parsed && parsed->textColor ? *parsed->textColor : 0;
        s.fill = a.color();
        if (s.fill == s.color) s.fill.reset();
        s.width = a.borderWidth().value_or(0);
    } else {
        s.color = a.color().value_or(0);
        s.fill = a.interiorColor();
        s.width = a.borderWidth().value_or(1);
    }
    s.dash = a.borderDash().value_or(std::vector<double>{});
    s.opacity = a.appearanceOpacity();
    if (cornerRadius) {
        *cornerRadius = 0;
        auto border = cosCast<CosArray>(cos.resolve(a.dictionary()->get("Border")));
        if (a.subtype() == "Square" && border && border->size() >= 3)
            if (auto r = cos.resolve(border->at(0)); r && r->numberValue())
                *cornerRadius = std::max(0.0, *r->numberValue());
    }
    return s;
}

std::optional<int64_t> intOf(CosDocument& cos, const CosDictPtr& d, const char* key) {
    return cosIntegerValue(cos.resolve(d->get(key)));
}

std::optional<double> numberOf(CosDocument& cos, const CosDictPtr& d, const char* key) {
    auto v = cos.resolve(d->get(key));
    return v ? v->numberValue() : std::nullopt;
}

}  // namespace

// Redraws the appearance for the subtype from style and rect, and rewrites the matching dictionary
// keys. Every false return happens before the dictionary is modified, so a refusal leaves the
// annotation as it was. On success it marks the annotation changed and records the page.
bool PdfAnnotationEditing::regenerate(int page, const CosDictPtr& d,
                                      const PdfAnnotationStyleSpec& style, const PdfRect& rect,
                                      double cornerRadius) {
    PdfAnnotation a(editor_.document(), d);
    auto& cos = editor_.cos();
    const std::string& sub = a.subtype();
    auto endings = [&]() -> std::pair<PdfLineEnding, PdfLineEnding> {
        auto le = cosCast<CosArray>(cos.resolve(d->get("LE")));
        auto at = [&](size_t i) {
            if (!le || le->size() <= i) return PdfLineEnding::none;
            auto n = cosNameValue(cos.resolve(le->at(i)));
            return n ? pdfLineEndingFromName(*n) : PdfLineEnding::none;
        };
        return {at(0), at(1)};
    };
    PdfMarkSpec mark;
    mark.color = style.color;
    mark.opacity = style.opacity;
    // Any /Rotate other than 90, 180 or 270 is treated as 0, e.g. 45 or -90 becomes 0.
    mark.rotation = int(intOf(cos, d, "Rotate").value_or(0));
    if (mark.rotation != 90 && mark.rotation != 180 && mark.rotation != 270) mark.rotation = 0;

    if (sub == "Square" || sub == "Circle") {
        if (!rect.hasArea()) return false;
        const bool square = sub == "Square";
        d->set("Rect", rectArray(rect));
        d->set("C", colorArray(style.color));
        d->set("BS", borderStyle(std::max(0.0, style.width), style.dash));
        if (style.fill)
            d->set("IC", colorArray(*style.fill));
        else
            d->remove("IC");
        // The /Border array [r r width] carries the corner radius; a plain square has /Border
        // removed so stale radii do not linger.
        if (square && cornerRadius > 0)
            d->set("Border",
                   CosArray::make({num(cornerRadius), num(cornerRadius), num(style.width)}));
        else
            d->remove("Border");
        setAppearance(
            d, styledAppearance(rect, shapeContent(rect, !square, style, square ? cornerRadius : 0),
                                style.opacity));
    } else if (sub == "Line" || sub == "PolyLine" || sub == "Polygon") {
        auto pts = sub == "Line" ? a.line() : a.vertices();
        const size_t least = sub == "Polygon" ? 3 : 2;
        if (!pts || pts->size() < least) return false;
        std::string body;
        PdfRect bounds;
        auto be = cosCast<CosDictionary>(cos.resolve(d->get("BE")));
        auto beStyle = be ? cosNameValue(cos.resolve(be->get("S"))) : std::nullopt;
        // For a cloudy polygon, r = max(4·width, 12·I). With width 1 and /I 1, r = 12, pad =
        // max(1, 2·1.15·12 + 1) = 28.6, and the vertex bounds grow by 15.3 on each side.
        if (sub == "Polygon" && beStyle && (*beStyle == "C" || *beStyle == "Cloudy")) {
            const double scale = std::max(0.01, numberOf(cos, be, "I").value_or(1));
            const double r = std::max(4 * style.width, 12 * scale);
            ContentWriter w;
            if (style.fill) w.fillColor(*style.fill);
            w.strokeColor(style.color).lineWidth(style.width).roundLines();
            if (!style.dash.empty()) w.dash(style.dash);
            cloudPath(w, *pts, r);
            if (style.fill)
                w.fillAndStroke();
            else
                w.stroke();
            if (!style.dash.empty()) w.dash({});
            body = w.text();
            const double pad = std::max(style.width, 2 * 1.15 * r + style.width);
            bounds = boundsOf(*pts, std::max(pad / 2 + 1, 1.0));
        } else {
            const bool closed = sub == "Polygon";
            auto [start, end] =
                closed ? std::pair{PdfLineEnding::none, PdfLineEnding::none} : endings();
            std::vector<PdfPoint> bp;
            body = lineContent(*pts, closed, closed ? style.fill : std::nullopt, style.color,
                               style.width, style.dash, start, end, &bp);
            // A dashed Line gets double padding, e.g. width 2 gives pad 4, so bounds grow by 3,
            // computed as 4 / 2 + 1.
            double pad = style.width;
            if (sub == "Line" && !style.dash.empty()) pad += style.width;
            bounds = boundsOf(bp, std::max(pad / 2 + 1, 1.0));
        }
        d->set("Rect", rectArray(bounds));
        d->set("C", colorArray(style.color));
        d->set("BS", borderStyle(style.width, style.dash));
        if (sub == "Polygon") {
            if (style.fill)
                d->set("IC", colorArray(*style.fill));
            else
                d->remove("IC");
        }
        setAppearance(d, styledAppearance(bounds, body, style.opacity));
    } else if (sub == "Ink") {
        auto strokes = a.inkList();
        if (!strokes || strokes->empty()) return false;
        for (const auto& s : *strokes)
            if (s.empty()) return false;
        // A stroke's pressures are used only when their count equals its point count. Each
        // pressure p widens the stroke to (clamp(p)·1.2 + 0.4)·width, e.g. p = 1 with width 2
        // gives 3.2, and bounds then grow by 2.6.
        auto pressures = readInkPressures(a);
        std::vector<std::optional<std::vector<double>>> pr(strokes->size());
        double widest = style.width;
        std::vector<PdfPoint> all;
        for (size_t i = 0; i < strokes->size(); ++i) {
            all.insert(all.end(), (*strokes)[i].begin(), (*strokes)[i].end());
            if (pressures && i < pressures->size() && (*pressures)[i] &&
                (*pressures)[i]->size() == (*strokes)[i].size()) {
                pr[i] = (*pressures)[i];
                for (double p : *pr[i])
                    widest = std::max(widest, (std::clamp(p, 0.0, 1.0) * 1.2 + 0.4) * style.width);
            }
        }
        const PdfRect bounds = boundsOf(all, widest / 2 + 1);
        d->set("Rect", rectArray(bounds));
        d->set("C", colorArray(style.color));
        d->set("BS", borderStyle(style.width, {}));
        setAppearance(d,
                      inkAppearance(bounds, *strokes, pr, style.color, style.width, style.opacity));
    } else if (sub == "FreeText") {
        if (!rect.hasArea()) return false;
        auto da = cosCast<CosString>(cos.resolve(d->get("DA")));
        auto parsed = da ? pdfParseDefaultAppearance(da->bytes()) : std::nullopt;
        if (!parsed) return false;
        PdfFreeTextSpec spec;
        spec.text = a.contents().value_or("");
        spec.textColor = style.color;
        spec.fill = style.fill;
        spec.fontSize = parsed->fontSize;
        spec.opacity = style.opacity;
        spec.rotation = mark.rotation;
        spec.borderColor = parsed->borderColor;
        spec.borderWidth = std::max(0.0, style.width);
        if (spec.borderWidth > 0 && !spec.borderColor) spec.borderColor = style.color;
        // /Q is clamped to 0..2, so an out-of-range value snaps to the nearest alignment.
        if (auto q = intOf(cos, d, "Q")) spec.alignment = int(std::clamp<int64_t>(*q, 0, 2));
        spec.lineSpacing = numberOf(cos, d, "LineSpacing").value_or(1.2);
        spec.charSpacing = numberOf(cos, d, "CharSpacing").value_or(0);
        spec.horizontalScale = numberOf(cos, d, "HScale").value_or(100);
        // The negated comparison also catches NaN, which replaces a non-positive or NaN value with
        // the default.
        if (!(spec.lineSpacing > 0) || !std::isfinite(spec.lineSpacing)) spec.lineSpacing = 1.2;
        if (!(spec.horizontalScale > 0) || !std::isfinite(spec.horizontalScale))
            spec.horizontalScale = 100;
        if (!std::isfinite(spec.charSpacing)) spec.charSpacing = 0;
        auto underline = cos.resolve(d->get("TextUnderline"));
        spec.underline = underline && underline->kind() == CosKind::boolean &&
                         cosCast<CosBoolean>(underline)->value();
        // The standard font the box names, else a fallback font that has every character.
        bool standard = false;
        // The loop does not stop at a match, so the last matching font wins.
        for (int f = 0; f < 12; ++f)
            if (parsed->fontName == pdfStandardFontResourceName(PdfStandardFont(f))) {
                spec.font = PdfStandardFont(f);
                standard = true;
            }
        const std::u32string text = text::decodeUtf8(spec.text);
        const bool latin1 =
            std::all_of(text.begin(), text.end(), [](char32_t c) { return c <= 255; });
        // Fallback fonts are needed when the font is not a standard one or any character is above
        // 255. The redraw is refused unless one fallback font can render the whole text.
        if (!(standard && latin1)) {
            bool covered = false;
            for (const auto& f : fallbackFonts_) covered = covered || (f && f->canRender(text));
            if (!covered) return false;
            spec.fallbackFonts = fallbackFonts_;
        }
        CosDictPtr dict = d;
        auto it = cosNameValue(cos.resolve(d->get("IT")));
        auto leader = pointsOfArray(cos, d->get("CL"));
        // A callout needs /IT FreeTextCallout and a /CL with at least two points. /RD insets are
        // clamped to be non-negative, and a rotated callout is refused. Here /LE is a single name,
        // and it defaults to an open arrow.
        if (it && *it == "FreeTextCallout" && leader && leader->size() >= 2) {
            // The text box is the rect less the /RD insets; the leader runs from /CL.
            PdfRect box = rect;
            if (auto rd = cosCast<CosArray>(cos.resolve(d->get("RD"))); rd && rd->size() == 4) {
                double v[4];
                for (size_t k = 0; k < 4; ++k) {
                    auto n = cos.resolve(rd->at(k));
                    v[k] = std::max(0.0, n ? n->numberValue().value_or(0) : 0.0);
                }
                box = PdfRect(rect.left() + v[0], rect.bottom() + v[1], rect.right() - v[2],
                              rect.top() - v[3]);
            }
            if (!box.hasArea() || spec.rotation != 0) return false;
            auto le = cosNameValue(cos.resolve(d->get("LE")));
            setAppearance(
                d, calloutAppearance(box, *leader,
                                     le ? pdfLineEndingFromName(*le) : PdfLineEnding::openArrow,
                                     spec, dict));
        } else {
            // /Rect is written from the rect parameter, which is how a resize passes in the new
            // box.
            d->set("Rect", rectArray(rect));
            setAppearance(d, freeTextAppearance(rect, spec, dict));
        }
    } else if (sub == "Highlight" || sub == "Underline" || sub == "StrikeOut" ||
               sub == "Squiggly") {
        auto rects = a.markupQuads();
        if (!rects) return false;
        d->set("C", colorArray(style.color));
        setAppearance(d, markupAppearance(sub, *rects, style));
    } else if (sub == "Text") {
        if (!a.normalAppearance() || !a.rect().hasArea()) return false;
        d->set("C", colorArray(style.color));
        setAppearance(d, noteAppearance(a.rect(), mark));
    } else if (sub == "Stamp") {
        if (!a.normalAppearance() || !rect.hasArea()) return false;
        const bool check = a.iconName() == "Check";
        auto contents = a.contents();
        if (!check && (!contents || contents->empty())) return false;
        d->set("Rect", rectArray(rect));
        d->set("C", colorArray(style.color));
        setAppearance(d,
                      check ? checkAppearance(rect, mark) : stampAppearance(rect, *contents, mark));
    } else {
        return false;
    }
    markAnnotationChanged(page, d);
    editor_.recordAnnotationPage(page);
    return true;
}

// Every point entry is mapped linearly from the old rect to the new one, and a flip mirrors inside
// the new rect. For example, from [0 0 10 10] to [0 0 20 10], the point (2,5) gives dx = 4, so it
// maps to (4,5), or to (16,5) with flipX.
void PdfAnnotationEditing::resizeAnnotation(int page, const CosDictPtr& annotation,
                                            const PdfRect& newRect, bool flipX, bool flipY) {
    indexOnPage(page, annotation);
    PdfAnnotation a(editor_.document(), annotation);
    const PdfRect old = a.rect();
    if (!old.isFinite() || !old.hasArea() || !newRect.isFinite() || !newRect.hasArea())
        throw std::invalid_argument("resizeAnnotation needs non-degenerate rects");
    auto& cos = editor_.cos();
    const double sx = newRect.width() / old.width(), sy = newRect.height() / old.height();
    mapPoints(cos, annotation, [&](PdfPoint p) {
        const double dx = (p.x - old.left()) * sx, dy = (p.y - old.bottom()) * sy;
        return PdfPoint{flipX ? newRect.right() - dx : newRect.left() + dx,
                        flipY ? newRect.top() - dy : newRect.bottom() + dy};
    });
    annotation->set("Rect", rectArray(newRect));
    // Redrawable subtypes with an appearance are redrawn at the new size. If regenerate refuses,
    // the code falls through to the stretch path below.
    if (isRegenerated(a.subtype()) && a.normalAppearance()) {
        double radius = 0;
        const PdfAnnotationStyleSpec style = currentStyle(a, &radius);
        if (regenerate(page, annotation, style, newRect, radius)) return;
    }
    // Stretched by readers: /BBox maps onto the new /Rect; a flip goes into /Matrix.
    if (auto ap = a.normalAppearance(); ap && (flipX || flipY)) {
        auto copy = CosStream::make(CosDictionary::make(), cos.decodeStreamData(ap));
        for (const auto& [key, value] : ap->dictionary()->entries())
            if (key != "Filter" && key != "DecodeParms" && key != "Length")
                copy->dictionary()->set(key, value);
        copy->dictionary()->set("Length", cosInt(int64_t(copy->data().size())));
        auto bbox = rectOf(cos, ap->dictionary()->get("BBox")).value_or(newRect);
        const PdfMatrix m = matrixOf(cos, ap->dictionary()->get("Matrix")).value_or(PdfMatrix());
        const double cx = (bbox.left() + bbox.right()) / 2, cy = (bbox.bottom() + bbox.top()) / 2;
        const double fx = flipX ? -1 : 1, fy = flipY ? -1 : 1;
        const PdfMatrix flip(fx, 0, 0, fy, cx - fx * cx, cy - fy * cy);
        copy->dictionary()->set("Matrix", matrixArray(flip.concat(m)));
        setAppearance(annotation, copy);
    }
    markAnnotationChanged(page, annotation);
    editor_.recordAnnotationPage(page);
}

// Throws unless there is an appearance with a /BBox that has area and a finite /Rect that has
// area.
void PdfAnnotationEditing::rotateAnnotation(int page, const CosDictPtr& annotation,
                                            double degrees) {
    require(std::isfinite(degrees), "degrees", "must be finite");
    indexOnPage(page, annotation);
    PdfAnnotation a(editor_.document(), annotation);
    auto ap = a.normalAppearance();
    if (!ap) throw std::logic_error("rotateAnnotation needs an appearance stream");
    const PdfRect rect = a.rect();
    if (!rect.isFinite() || !rect.hasArea())
        throw std::invalid_argument("rotateAnnotation needs a non-degenerate rect");
    auto& cos = editor_.cos();
    auto bbox = rectOf(cos, ap->dictionary()->get("BBox"));
    if (!bbox || !bbox->hasArea())
        throw std::logic_error("rotateAnnotation needs an appearance stream");
    const PdfMatrix m = matrixOf(cos, ap->dictionary()->get("Matrix")).value_or(PdfMatrix());
    // box is the /BBox after the appearance's /Matrix. fit scales and moves it onto /Rect, and a
    // degenerate side keeps scale 1.
    const PdfRect box = m.applyToRect(*bbox);
    const double sx = box.width() > 1e-9 ? rect.width() / box.width() : 1;
    const double sy = box.height() > 1e-9 ? rect.height() / box.height() : 1;
    const PdfMatrix fit(sx, 0, 0, sy, rect.left() - box.left() * sx,
                        rect.bottom() - box.bottom() * sy);
    const double t = degrees * std::numbers::pi / 180;
    const double c = std::cos(t), s = std::sin(t);
    const double cx = (rect.left() + rect.right()) / 2, cy = (rect.bottom() + rect.top()) / 2;
    // Rotates by the angle about the rect centre. At 90° with centre (5,5), this gives (x,y) → (10
    // − y, x), so the point (10,5) goes to (5,10).
    const PdfMatrix turn(c, s, -s, c, cx - (cx * c - cy * s), cy - (cx * s + cy * c));
    const PdfMatrix product = m.concat(fit).concat(turn);
    // A copy of the stream with the new matrix; the old one may be shared.
    auto copy = CosStream::make(CosDictionary::make(), cos.decodeStreamData(ap));
    for (const auto& [key, value] : ap->dictionary()->entries())
        if (key != "Filter" && key != "DecodeParms" && key != "Length")
            copy->dictionary()->set(key, value);
    copy->dictionary()->set("Length", cosInt(int64_t(copy->data().size())));
    copy->dictionary()->set("Matrix", matrixArray(product));
    mapPoints(cos, annotation, [&](PdfPoint p) { return turn.apply(p); });
    // The new /Rect is the bounding box of the appearance after the full product, so it grows to
    // hold the turned box. The point entries are turned with the same matrix to stay aligned.
    annotation->set("Rect", rectArray(product.applyToRect(*bbox)));
    setAppearance(annotation, copy);
    markAnnotationChanged(page, annotation);
    editor_.recordAnnotationPage(page);
}

bool PdfAnnotationEditing::restyleAnnotation(int page, const CosDictPtr& annotation,
                                             const PdfRestyle& r) {
    // An empty request returns false before even the page membership is checked.
    if (!r.color && !r.fill && !r.cornerRadius && !r.dash && !r.opacity && !r.width) return false;
    indexOnPage(page, annotation);
    PdfAnnotation a(editor_.document(), annotation);
    if (r.width) require(std::isfinite(*r.width) && *r.width >= 0, "width", "must be finite");
    if (r.opacity) require(std::isfinite(*r.opacity), "opacity", "must be finite");
    if (r.cornerRadius) require(std::isfinite(*r.cornerRadius), "cornerRadius", "must be finite");
    if (r.dash)
        for (double d : *r.dash) require(std::isfinite(d) && d >= 0, "dash", "must be finite");
    // Cloudy squares and circles are drawn by readers from /BE; they are not ours to redraw.
    const std::string& sub = a.subtype();
    // Every appearance-less subtype except Ink is refused; ink is drawn from /InkList alone.
    if ((sub == "Square" || sub == "Circle") && annotation->get("BE")) return false;
    if (sub != "Ink" && !a.normalAppearance()) return false;
    double radius = 0;
    // Starts from the current style so unrequested properties survive, then overrides only the
    // given fields. Opacity is clamped to 0..1 and the radius to be non-negative.
    PdfAnnotationStyleSpec style = currentStyle(a, &radius);
    if (r.color) style.color = *r.color;
    if (r.fill) style.fill = *r.fill;
    if (r.dash) style.dash = *r.dash;
    if (r.opacity) style.opacity = std::clamp(*r.opacity, 0.0, 1.0);
    if (r.width) style.width = *r.width;
    if (r.cornerRadius) radius = std::max(0.0, *r.cornerRadius);
    return regenerate(page, annotation, style, a.rect(), radius);
}

void PdfAnnotationEditing::setLineEndings(int page, const CosDictPtr& annotation,
                                          PdfLineEnding start, PdfLineEnding end) {
    indexOnPage(page, annotation);
    PdfAnnotation a(editor_.document(), annotation);
    if (a.subtype() != "Line" && a.subtype() != "PolyLine")
        throw std::invalid_argument("annotation: line endings belong to lines and polylines");
    // /LE is written before regenerate so the redraw reads the new endings. If the redraw is
    // refused, the change is still marked and the page recorded.
    annotation->set(
        "LE", CosArray::make({cosName(pdfLineEndingName(start)), cosName(pdfLineEndingName(end))}));
    if (!regenerate(page, annotation, currentStyle(a, nullptr), a.rect(), 0)) {
        markAnnotationChanged(page, annotation);
        editor_.recordAnnotationPage(page);
    }
}

// Duplicate entries collapse in the set. The chosen entries keep their relative order and move as
// one block to the end of /Annots for toFront, or to its start otherwise. For example, [A B C D]
// with B chosen and toFront gives [A C D B].
bool PdfAnnotationEditing::reorderAnnotations(int page, const std::vector<CosDictPtr>& annotations,
                                              bool toFront) {
    std::set<size_t> chosen;
    for (const auto& a : annotations) chosen.insert(indexOnPage(page, a));
    if (chosen.empty()) return false;
    auto annots = currentAnnots(page);
    std::vector<CosPtr> block, rest;
    for (size_t i = 0; i < annots->size(); ++i)
        (chosen.count(i) ? block : rest).push_back(annots->at(i));
    std::vector<CosPtr> order = toFront ? rest : block;
    const auto& tail = toFront ? block : rest;
    order.insert(order.end(), tail.begin(), tail.end());
    bool same = true;
    for (size_t i = 0; i < order.size(); ++i) same = same && order[i] == annots->at(i);
    // Returns false without writing when the order would not change, compared by object identity.
    if (same) return false;
    writeAnnots(page, std::move(order), false);
    editor_.recordAnnotationPage(page);
    return true;
}

// An empty list means every annotation on the page. Hidden or NoView annotations, popups, and
// annotations lacking an appearance, a usable /Rect or a /BBox are skipped. Each drawn annotation,
// and its popup, is then removed from /Annots.
bool PdfAnnotationEditing::flattenAnnotations(int page,
                                              const std::vector<CosDictPtr>& annotations) {
    auto annots = currentAnnots(page);
    if (!annots) {
        // Called only so an invalid page index raises rather than returning false.
        editor_.document()->page(page);  // a bad page index throws
        return false;
    }
    for (const auto& a : annotations) indexOnPage(page, a);
    auto& cos = editor_.cos();
    auto pageObject = editor_.document()->page(page);
    auto pageDict = pageObject->dictionary();
    auto resources = pageObject->resources();
    // The XObject and resource dictionaries are copied, not changed in place, then set on the page
    // as new dictionaries.
    auto oldXObjects = cosCast<CosDictionary>(cos.resolve(resources->get("XObject")));
    auto xobjects = CosDictionary::make();
    if (oldXObjects)
        for (const auto& [k, v] : oldXObjects->entries()) xobjects->set(k, v);

    std::set<const CosObject*> wanted;
    for (const auto& a : annotations) wanted.insert(a.get());
    std::set<const CosObject*> flattened;
    ContentWriter drawing;
    int counter = 0;
    for (const auto& item : *annots) {
        auto d = cosCast<CosDictionary>(cos.resolve(item));
        if (!d || (!wanted.empty() && !wanted.count(d.get()))) continue;
        PdfAnnotation a(editor_.document(), d);
        if (a.flags() & (pdf_annotation_flags::hidden | pdf_annotation_flags::noView)) continue;
        if (a.subtype() == "Popup") continue;
        auto ap = a.normalAppearance();
        const PdfRect rect = a.rect();
        if (!ap || !rect.isFinite() || !rect.hasArea()) continue;
        auto bbox = rectOf(cos, ap->dictionary()->get("BBox"));
        if (!bbox) continue;
        const PdfMatrix m = matrixOf(cos, ap->dictionary()->get("Matrix")).value_or(PdfMatrix());
        const PdfRect box = m.applyToRect(*bbox);
        // Uses the same /BBox to /Rect fit as rotateAnnotation; the XObject's own /Matrix still
        // applies when it is drawn.
        const double sx = box.width() > 1e-9 ? rect.width() / box.width() : 1;
        const double sy = box.height() > 1e-9 ? rect.height() / box.height() : 1;
        std::string name;
        // The counter runs until it finds a name not already among the page's XObjects, e.g.
        // FlatAnnot1 is skipped if taken.
        do {
            name = "FlatAnnot" + std::to_string(++counter);
        } while (xobjects->get(name));
        CosPtr ref;
        // An appearance that already has an object number is referenced as is; otherwise it is
        // added as a new object.
        if (auto id = cos.referenceTo(ap))
            ref = CosReference::make(id->number, id->generation);
        else
            ref = editor_.updater().addObject(ap);
        xobjects->set(name, ref);
        drawing.save()
            .concatMatrix(sx, 0, 0, sy, rect.left() - box.left() * sx,
                          rect.bottom() - box.bottom() * sy)
            .drawXObject(name)
            .restore();
        flattened.insert(d.get());
        if (auto popup = a.popup()) flattened.insert(popup.get());
    }
    if (flattened.empty()) return false;

    auto newResources = CosDictionary::make();
    for (const auto& [k, v] : resources->entries()) newResources->set(k, v);
    newResources->set("XObject", xobjects);
    pageDict->set("Resources", newResources);

    auto stream = [&](std::string text) {
        auto d = CosDictionary::make();
        d->set("Length", cosInt(int64_t(text.size())));
        return editor_.updater().addObject(
            CosStream::make(d, Bytes::copyOf(std::string_view(text))));
    };
    // The existing content is wrapped between a "q" stream and a "Q" stream, so its graphics state
    // cannot leak into the flattened drawings that follow.
    auto contents = CosArray::make({stream("q\n")});
    CosPtr raw = pageDict->get("Contents");
    auto resolved = cos.resolve(raw);
    if (auto s = cosCast<CosStream>(resolved)) {
        // A direct stream, whether standing alone or inside a /Contents array, is added as an
        // object, since content streams must be indirect; references are kept.
        contents->push(cosCast<CosReference>(raw) ? raw : editor_.updater().addObject(s));
    } else if (auto list = cosCast<CosArray>(resolved)) {
        for (const auto& part : *list) {
            if (cosCast<CosStream>(part))
                contents->push(editor_.updater().addObject(part));
            else
                contents->push(part);
        }
    }
    contents->push(stream("Q\n" + drawing.text()));
    pageDict->set("Contents", contents);
    editor_.updater().markChanged(pageDict);

    std::vector<CosPtr> kept;
    // Compares resolved objects, so both direct and referenced entries are matched against the
    // flattened set.
    for (const auto& item : *annots)
        if (!flattened.count(cos.resolve(item).get())) kept.push_back(item);
    writeAnnots(page, std::move(kept), true);
    editor_.recordContentPage(page);
    editor_.recordAnnotationPage(page);
    return true;
}

}  // namespace chalkor
