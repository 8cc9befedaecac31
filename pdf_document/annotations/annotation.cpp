/*
 * Reads one annotation dictionary into typed values and works out which edits the editor offers
 * for it. The constructor caches the subtype, rectangle and flags. Every other accessor resolves
 * its key through the document's COS layer on each call, and returns an empty optional or null
 * when the value is absent or has the wrong type. behavior() combines those accessors into one
 * PdfAnnotationBehavior, which it computes on first use and keeps in a mutable member. The colour,
 * point-list and quad readers follow one pattern: resolve each array item, reject the whole value
 * on any non-finite number, then convert.
 */
#include "pdf_document/annotations/annotation.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pdf_document/fonts/standard_font.h"

namespace chalkor {

namespace {
// Kept in the same order as the PdfLineEnding enumerators, so an enumerator's integer value
// indexes its name and a found index converts straight back to the enum.
constexpr std::array<const char*, 10> kEndingNames = {
    "None",        "Square", "Circle",     "Diamond",      "OpenArrow",
    "ClosedArrow", "Butt",   "ROpenArrow", "RClosedArrow", "Slash"};

// Clamps first, then scales to a byte and rounds half away from zero, e.g. 0.5 becomes 127.5 and
// then 128, and 1.7 becomes 255.
int channel(double v) {
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// Exact, case-sensitive comparison against each listed name; an empty list gives false.
bool isOneOf(const std::string& s, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (s == n) return true;
    return false;
}
}  // namespace

const char* pdfLineEndingName(PdfLineEnding ending) {
    return kEndingNames[size_t(ending)];
}

// The comparison is case-sensitive, so "square" does not match "Square" and yields none, like any
// unknown name.
PdfLineEnding pdfLineEndingFromName(std::string_view name) {
    for (size_t i = 0; i < kEndingNames.size(); ++i)
        if (name == kEndingNames[i]) return PdfLineEnding(i);
    return PdfLineEnding::none;
}

// When /Rect is missing or unreadable, rect_ falls back to an empty rectangle at the origin;
// flags_ stays 0 unless /F is an integer.
PdfAnnotation::PdfAnnotation(std::shared_ptr<PdfDocument> document, CosDictPtr dictionary)
    : document_(std::move(document)), dictionary_(std::move(dictionary)) {
    if (auto n = cosCast<CosName>(get("Subtype"))) subtype_ = n->value();
    rect_ = PdfPage::rectFromArray(*document_->cos(), dictionary_->get("Rect"))
                .value_or(PdfRect(0, 0, 0, 0));
    if (auto f = cosCast<CosInteger>(get("F"))) flags_ = f->value();
}

// Every accessor goes through here, so indirect references in the dictionary are followed before
// any type check.
CosPtr PdfAnnotation::get(std::string_view key) const {
    return document_->cos()->resolve(dictionary_->get(key));
}

// Computed once and cached in behavior_; later changes to the dictionary are not seen by this
// instance.
const PdfAnnotationBehavior& PdfAnnotation::behavior() const {
    if (behavior_) return *behavior_;
    const std::string& s = subtype_;
    PdfAnnotationBehavior b;
    b.selectable = !isOneOf(s, {"Popup", "Link", "Widget"});
    b.resizable =
        isOneOf(s, {"Square", "Circle", "FreeText", "Stamp", "Ink", "Line", "PolyLine", "Polygon"});
    b.supportsFill = isOneOf(s, {"Square", "Circle", "Polygon", "FreeText"});
    b.supportsLineStyle = isOneOf(s, {"Square", "Circle", "Line", "PolyLine", "Polygon"});
    b.supportsLineEndings = isOneOf(s, {"Line", "PolyLine"});
    b.supportsStrokeWidth = isOneOf(s, {"Square", "Circle", "Line", "PolyLine", "Polygon", "Ink"});
    b.supportsOpacity =
        isOneOf(s, {"Square", "Circle", "Line", "PolyLine", "Polygon", "Ink", "Highlight",
                    "Underline", "StrikeOut", "Squiggly", "FreeText", "Stamp"});
    b.textEditable = isOneOf(s, {"FreeText", "Stamp", "Text"});
    b.lineFamily = isOneOf(s, {"Line", "PolyLine", "Polygon"});

    // rotatable needs three things: the annotation is resizable, /Rect is finite with area, and
    // the appearance /BBox is an array of at least four items.
    auto& cos = *document_->cos();
    auto ap = normalAppearance();
    bool quad = false;
    if (ap)
        if (auto bbox = cosCast<CosArray>(cos.resolve(ap->dictionary()->get("BBox"))))
            quad = bbox->size() >= 4;
    const bool area = rect_.isFinite() && rect_.hasArea();
    b.rotatable = b.resizable && area && quad;
    // Free text is redrawn only in the base fonts; an embedded program is not rebuilt.
    bool standardFont = false;
    // standardFont becomes true when the /DA font resource name equals the resource name of any of
    // the twelve PdfStandardFont values 0 to 11.
    if (s == "FreeText")
        if (auto da = cosCast<CosString>(get("DA")))
            if (auto parsed = pdfParseDefaultAppearance(da->bytes()))
                for (int f = 0; f < 12; ++f)
                    standardFont = standardFont || parsed->fontName == pdfStandardFontResourceName(
                                                                           PdfStandardFont(f));
    const auto vertices = this->vertices();
    const size_t vertexCount = vertices ? vertices->size() : 0;
    using R = PdfAnnotationResizeBehavior;
    // The checks run in order and the first match wins. For example, a Square with an appearance,
    // /C and no /BS counts as stroked, because a missing width is taken as 1, so it gets
    // regenerateShape. A /BE dictionary turns it back to stretch.
    if (!b.resizable) {
        b.resizeBehavior = R::none;
    } else if (!ap) {
        b.resizeBehavior = R::stretch;
    } else if (s == "Square" || s == "Circle") {
        const bool stroked = borderWidth().value_or(1) > 0 && color();
        b.resizeBehavior = cosCast<CosDictionary>(get("BE")) ? R::stretch
                           : (stroked || interiorColor())    ? R::regenerateShape
                                                             : R::stretch;
    } else if (s == "FreeText") {
        b.resizeBehavior = standardFont ? R::reflowText : R::stretch;
    } else if (s == "Line") {
        b.resizeBehavior = line() ? R::regenerateLine : R::stretch;
    } else if (s == "PolyLine" || s == "Polygon") {
        b.resizeBehavior = vertexCount > 0 ? R::regenerateLine : R::stretch;
    } else {
        b.resizeBehavior = R::stretch;
    }
    // Subtypes that are not listed keep canRestyle false, which in turn makes supportsColor false.
    const auto ink = inkList();
    if (isOneOf(s, {"Square", "Circle"}))
        b.canRestyle = ap && !cosCast<CosDictionary>(get("BE"));
    else if (s == "Line")
        b.canRestyle = ap && line();
    else if (s == "PolyLine")
        b.canRestyle = ap && vertexCount >= 2;
    else if (s == "Polygon")
        b.canRestyle = ap && vertexCount >= 3;
    else if (s == "FreeText")
        b.canRestyle = ap && standardFont;
    else if (s == "Ink")
        b.canRestyle = ink && !ink->empty();
    else if (isOneOf(s, {"Highlight", "Underline", "StrikeOut", "Squiggly"}))
        b.canRestyle = markupQuads().has_value();
    else if (s == "Text")
        b.canRestyle = ap != nullptr;
    else if (s == "Stamp")
        b.canRestyle =
            (ap && contents() && !contents()->empty()) || isImageStamp() || (ap && isCheckMark());
    // Image stamps can be restyled but never offer a colour.
    b.supportsColor = b.canRestyle && !isImageStamp();
    behavior_ = b;
    return *behavior_;
}

// Each component is clamped to 0..1 before the count is checked. Any count other than 1, 3 or 4,
// including an empty array, gives none.
std::optional<int> PdfAnnotation::colorOf(std::string_view key) const {
    auto array = cosCast<CosArray>(get(key));
    if (!array) return std::nullopt;
    std::vector<double> c;
    for (const auto& item : *array) {
        auto v = document_->cos()->resolve(item);
        auto n = v ? v->numberValue() : std::nullopt;
        if (!n || !std::isfinite(*n)) return std::nullopt;
        c.push_back(std::clamp(*n, 0.0, 1.0));
    }
    double r, g, b;
    if (c.size() == 1) {
        r = g = b = c[0];
    } else if (c.size() == 3) {
        r = c[0], g = c[1], b = c[2];
    } else if (c.size() == 4) {
        // Converts CMYK to RGB by multiplying the complements, e.g. [0 1 1 0] gives r = 1, g = 0,
        // b = 0, which packs to 0xFF0000.
        r = (1 - c[0]) * (1 - c[3]);
        g = (1 - c[1]) * (1 - c[3]);
        b = (1 - c[2]) * (1 - c[3]);
    } else {
        return std::nullopt;
    }
    return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// Only /BS /W is read; the older /Border array is not consulted. Any finite value is returned,
// including zero.
std::optional<double> PdfAnnotation::borderWidth() const {
    auto bs = cosCast<CosDictionary>(get("BS"));
    if (!bs) return std::nullopt;
    auto w = document_->cos()->resolve(bs->get("W"));
    auto n = w ? w->numberValue() : std::nullopt;
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return *n;
}

// Reading stops at the first non-numeric, non-finite or negative entry. A result with no positive
// entry counts as no dash, e.g. [] or [0 0] gives none, while [3 -1 2] gives [3].
std::optional<std::vector<double>> PdfAnnotation::borderDash() const {
    auto bs = cosCast<CosDictionary>(get("BS"));
    if (!bs) return std::nullopt;
    auto d = cosCast<CosArray>(document_->cos()->resolve(bs->get("D")));
    if (!d) return std::nullopt;
    std::vector<double> out;
    for (const auto& item : *d) {
        auto v = document_->cos()->resolve(item);
        auto n = v ? v->numberValue() : std::nullopt;
        if (!n || !std::isfinite(*n) || *n < 0) break;
        out.push_back(*n);
    }
    if (std::none_of(out.begin(), out.end(), [](double x) { return x > 0; })) return std::nullopt;
    return out;
}

std::optional<std::string> PdfAnnotation::textOf(std::string_view key) const {
    auto s = cosCast<CosString>(get(key));
    if (!s) return std::nullopt;
    return s->text();
}

// Each group of eight numbers is four corners. Their bounding box is computed, and every corner
// must lie within 0.01 of a left or right edge and of a bottom or top edge. A single rotated quad
// therefore makes the whole result none.
std::optional<std::vector<PdfRect>> PdfAnnotation::markupQuads() const {
    if (!isOneOf(subtype_, {"Highlight", "Underline", "StrikeOut", "Squiggly"}))
        return std::nullopt;
    auto quads = cosCast<CosArray>(get("QuadPoints"));
    if (!quads || quads->empty() || quads->size() % 8) return std::nullopt;
    std::vector<PdfRect> out;
    auto& cos = *document_->cos();
    for (size_t i = 0; i < quads->size(); i += 8) {
        double v[8];
        for (size_t k = 0; k < 8; ++k) {
            auto n = cos.resolve(quads->at(i + k));
            auto x = n ? n->numberValue() : std::nullopt;
            if (!x || !std::isfinite(*x)) return std::nullopt;
            v[k] = *x;
        }
        double l = v[0], r = v[0], b = v[1], t = v[1];
        for (size_t k = 0; k < 8; k += 2) {
            l = std::min(l, v[k]);
            r = std::max(r, v[k]);
            b = std::min(b, v[k + 1]);
            t = std::max(t, v[k + 1]);
        }
        for (size_t k = 0; k < 8; k += 2) {
            const bool onX = std::fabs(v[k] - l) <= 0.01 || std::fabs(v[k] - r) <= 0.01;
            const bool onY = std::fabs(v[k + 1] - b) <= 0.01 || std::fabs(v[k + 1] - t) <= 0.01;
            if (!onX || !onY) return std::nullopt;
        }
        out.emplace_back(l, b, r, t);
    }
    return out;
}

bool PdfAnnotation::isCheckMark() const {
    return subtype_ == "Stamp" && iconName() == "Check";
}

// The entry must be a boolean with value true; an integer or name under the same key does not
// count.
bool PdfAnnotation::isImageStamp() const {
    auto flag = get("TarnPdfImageStamp");
    return subtype_ == "Stamp" && flag && flag->kind() == CosKind::boolean &&
           cosCast<CosBoolean>(flag)->value();
}

std::optional<std::string> PdfAnnotation::iconName() const {
    auto n = cosCast<CosName>(get("Name"));
    if (!n) return std::nullopt;
    return n->value();
}

// Consecutive numbers pair up as (x, y): haveX alternates, so the first number is held and the
// second completes a point.
std::optional<std::vector<PdfPoint>> PdfAnnotation::pointsFrom(const CosPtr& object) const {
    auto array = cosCast<CosArray>(document_->cos()->resolve(object));
    if (!array) return std::nullopt;
    std::vector<PdfPoint> points;
    double x = 0;
    bool haveX = false;
    for (const auto& item : *array) {
        auto v = document_->cos()->resolve(item);
        auto n = v ? v->numberValue() : std::nullopt;
        if (!n || !std::isfinite(*n)) return std::nullopt;
        if (haveX)
            points.push_back({x, *n});
        else
            x = *n;
        haveX = !haveX;
    }
    return points;
}

// Passes the raw entry; pointsFrom does the resolving.
std::optional<std::vector<PdfPoint>> PdfAnnotation::pointsOf(std::string_view key) const {
    return pointsFrom(dictionary_->get(key));
}

// One unreadable stroke makes the whole list none, while an empty /InkList yields an empty vector
// rather than none.
std::optional<std::vector<std::vector<PdfPoint>>> PdfAnnotation::inkList() const {
    auto array = cosCast<CosArray>(get("InkList"));
    if (!array) return std::nullopt;
    std::vector<std::vector<PdfPoint>> strokes;
    for (const auto& item : *array) {
        auto points = pointsFrom(item);
        if (!points) return std::nullopt;
        strokes.push_back(std::move(*points));
    }
    return strokes;
}

// The lookup order is: /N as a stream; otherwise the state named by /AS; otherwise the only state.
// If /AS names a state that is absent, the result is null even when just one state exists.
CosStreamPtr PdfAnnotation::normalAppearance() const {
    auto ap = cosCast<CosDictionary>(get("AP"));
    if (!ap) return nullptr;
    auto n = document_->cos()->resolve(ap->get("N"));
    if (auto stream = cosCast<CosStream>(n)) return stream;
    auto states = cosCast<CosDictionary>(n);
    if (!states) return nullptr;
    if (auto as = cosCast<CosName>(get("AS")))
        return cosCast<CosStream>(document_->cos()->resolve(states->get(as->value())));
    if (states->size() == 1)
        return cosCast<CosStream>(document_->cos()->resolve(states->entries().front().second));
    return nullptr;
}

// Only the fill opacity /ca is read. Graphics states are tried in dictionary entry order, and
// states without a finite numeric /ca are skipped.
double PdfAnnotation::appearanceOpacity() const {
    auto ap = normalAppearance();
    if (!ap) return 1;
    auto& cos = *document_->cos();
    auto resources = cosCast<CosDictionary>(cos.resolve(ap->dictionary()->get("Resources")));
    if (!resources) return 1;
    auto states = cosCast<CosDictionary>(cos.resolve(resources->get("ExtGState")));
    if (!states) return 1;
    for (const auto& [name, value] : states->entries()) {
        auto gs = cosCast<CosDictionary>(cos.resolve(value));
        if (!gs) continue;
        auto ca = cos.resolve(gs->get("ca"));
        if (auto n = ca ? ca->numberValue() : std::nullopt; n && std::isfinite(*n))
            return std::clamp(*n, 0.0, 1.0);
    }
    return 1;
}

CosDictPtr PdfAnnotation::inReplyTo() const {
    return cosCast<CosDictionary>(get("IRT"));
}
CosDictPtr PdfAnnotation::popup() const {
    return cosCast<CosDictionary>(get("Popup"));
}

// Every PdfAnnotation shares the same document pointer.
std::vector<PdfAnnotation> pdfPageAnnotations(const std::shared_ptr<PdfDocument>& document,
                                              int pageIndex) {
    std::vector<PdfAnnotation> out;
    for (const auto& dict : document->page(pageIndex)->annotationDictionaries())
        out.emplace_back(document, dict);
    return out;
}

}  // namespace chalkor
