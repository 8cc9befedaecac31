// Free text boxes: fonts, line wrapping, right-to-left lines and the appearance.

#include <unicode/ubidi.h>
#include <unicode/ushape.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "pdf_cos/text.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/annotations/annotation_writing.h"
#include "pdf_document/annotations/content_writer.h"
#include "pdf_document/limits.h"

namespace chalkor {

using namespace annotation_detail;

namespace {

// Gap in points between the box edge and the text on the left, right and top sides.
constexpr double kPadding = 3;
// Slack added to the wrap limit, so a line that exceeds the limit only by rounding still keeps its
// next word.
constexpr double kWrapTolerance = 1e-6;

std::u16string toU16(std::u32string_view s) {
    return text::toUtf16(s);
}

// Joins high and low surrogate pairs into one code point; an unpaired surrogate is kept as its own
// value. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::u32string fromU16(const std::u16string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        out += c;
    }
    return out;
}

// Checks only the ranges 0x0600–0x06FF and 0x0750–0x077F; text outside them skips shaping
// entirely.
bool hasArabic(std::u32string_view s) {
    for (char32_t c : s)
        if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F)) return true;
    return false;
}

// Arabic letters joined into their contextual forms, when the font has those forms.
std::u32string shaped(std::u32string_view logical, const PdfEmbeddedFont& font) {
    if (!hasArabic(logical)) return std::u32string(logical);
    std::u16string src = toU16(logical);
    // The output buffer is twice the input plus eight units, since grow-shrink shaping can change
    // the length.
    std::u16string dest(src.size() * 2 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_shapeArabic(
        reinterpret_cast<const UChar*>(src.data()), int32_t(src.size()),
        reinterpret_cast<UChar*>(dest.data()), int32_t(dest.size()),
        U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LENGTH_GROW_SHRINK,
        &status);
    // On failure, or when the font lacks the shaped forms, the logical text is used unchanged.
    if (U_FAILURE(status)) return std::u32string(logical);
    dest.resize(size_t(n));
    std::u32string out = fromU16(dest);
    return font.canRender(out) ? out : std::u32string(logical);
}

// The line in display order (left to right), mirrored where right-to-left runs need it.
std::u32string visualOrder(std::u32string_view logical) {
    std::u16string src = toU16(logical);
    if (src.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(int32_t(src.size()), 0, &status);
    if (U_FAILURE(status)) return std::u32string(logical);
    std::u32string out(logical);
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(src.data()), int32_t(src.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &status);
    if (U_SUCCESS(status)) {
        // If setPara or the reordering fails, out stays as the logical text.
        std::u16string dest(src.size() + 8, u'\0');
        const int32_t n =
            ubidi_writeReordered(bidi, reinterpret_cast<UChar*>(dest.data()), int32_t(dest.size()),
                                 UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &status);
        if (U_SUCCESS(status)) {
            dest.resize(size_t(n));
            out = fromU16(dest);
        }
    }
    // Closed on every path once openSized has succeeded.
    ubidi_close(bidi);
    return out;
}

// True only when the first strong character is right-to-left; this decides the default alignment.
bool resolvesRightToLeft(std::u32string_view text) {
    std::u16string s = toU16(text);
    return ubidi_getBaseDirection(reinterpret_cast<const UChar*>(s.data()), int32_t(s.size())) ==
           UBIDI_RTL;
}

// The font a box draws with, measuring and encoding lines.
struct TextFont {
    PdfStandardFont standard = PdfStandardFont::helvetica;
    std::shared_ptr<PdfEmbeddedFont> embedded;

    // The standard font is used whenever no embedded font is set.
    std::string resourceName() const {
        return embedded ? embedded->resourceName() : pdfStandardFontResourceName(standard);
    }
    double ascent() const {
        return embedded ? embedded->ascent() : pdfStandardFontAscent(standard);
    }
    // What the line shows, left to right.
    std::u32string glyphs(std::u32string_view logical) const {
        // Without an embedded font the text goes to the standard font unshaped and in logical
        // order. With one, advance measures the same shaped, reordered glyphs that are drawn, so
        // widths match the output.
        if (!embedded) return std::u32string(logical);
        return visualOrder(shaped(logical, *embedded));
    }
    double advance(std::u32string_view logical, double size) const {
        if (!embedded) return pdfStandardFontMeasure(standard, toU16(logical), size);
        return embedded->measure(glyphs(logical), size);
    }
};

// Splits on CR, LF or CRLF, so "a\r\nb" gives two paragraphs, not three. Text ending in a line
// break adds an empty last paragraph. There is always at least one paragraph, which is empty for
// empty text.
std::vector<std::u32string> paragraphsOf(const std::u32string& text) {
    std::vector<std::u32string> out(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r' || c == U'\n') {
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            out.emplace_back();
        } else {
            out.back() += c < 32 ? U' ' : c;  // tabs and other controls show as spaces
        }
    }
    return out;
}

}  // namespace

// The three matrices rotate the drawing by a quarter, half or three-quarter turn about the rect's
// centre (cx, cy). The first, for example, maps (x, y) to (cx + cy − y, x + cy − cx), which keeps
// the centre fixed. Returns true only when a save was written, and the caller must then emit the
// matching restore.
bool annotation_detail::beginFreeTextBox(ContentWriter& w, const PdfRect& rect,
                                         const PdfFreeTextSpec& spec) {
    const double cx = (rect.left() + rect.right()) / 2, cy = (rect.bottom() + rect.top()) / 2;
    const PdfRect box = freeTextFrame(rect, spec.rotation);
    const bool turned = spec.rotation == 90 || spec.rotation == 180 || spec.rotation == 270;
    if (turned) {
        w.save();
        if (spec.rotation == 90)
            w.concatMatrix(0, 1, -1, 0, cx + cy, cy - cx);
        else if (spec.rotation == 180)
            w.concatMatrix(-1, 0, 0, -1, 2 * cx, 2 * cy);
        else
            w.concatMatrix(0, -1, 1, 0, cx - cy, cx + cy);
    }
    if (spec.fill)
        w.fillColor(*spec.fill).rect(box.left(), box.bottom(), box.width(), box.height()).fill();
    if (spec.borderColor && spec.borderWidth > 0) {
        // The stroke is inset by half its width so the whole border lies inside the box. For
        // example, a 4-pt border on a box 100 wide strokes a rect 96 wide, inset by 2.
        const double c = spec.borderWidth / 2;
        w.strokeColor(*spec.borderColor)
            .lineWidth(spec.borderWidth)
            .rect(box.left() + c, box.bottom() + c, box.width() - 2 * c, box.height() - 2 * c)
            .stroke();
    }
    return turned;
}

// For 90 and 270 the width and height swap about the same centre. For example, a rect 200 wide and
// 50 tall gives a frame 50 wide and 200 tall.
PdfRect annotation_detail::freeTextFrame(const PdfRect& rect, int rotation) {
    if (rotation != 90 && rotation != 270) return rect;
    const double cx = (rect.left() + rect.right()) / 2, cy = (rect.bottom() + rect.top()) / 2;
    return PdfRect(cx - rect.height() / 2, cy - rect.width() / 2, cx + rect.height() / 2,
                   cy + rect.width() / 2);
}

CosStreamPtr PdfAnnotationEditing::freeTextAppearance(const PdfRect& rect,
                                                      const PdfFreeTextSpec& spec,
                                                      CosDictPtr& dictionary, const PdfRect* bbox,
                                                      const std::string& leaders) {
    const std::u32string text = text::decodeUtf8(spec.text);
    require(text.size() <= limits::kMaxFreeTextCodePoints, "text", "is too long");
    // Font: the standard font for Latin-1, else one font that has every glyph. Text that no
    // single font covers (Greek, Arabic and Chinese lines in one box) takes a font per
    // paragraph: the standard font for a Latin-1 one, else the first that has its glyphs.
    auto isLatin1 = [](std::u32string_view t) {
        return std::all_of(t.begin(), t.end(), [](char32_t c) { return c <= 255; });
    };
    // Tries the caller's embedded font first, then the standard font for Latin-1 text, then the
    // first fallback that renders the whole string. Returns nullopt when none of them fits.
    auto wholeFont = [&](const std::u32string& t) -> std::optional<TextFont> {
        TextFont f;
        f.standard = spec.font;
        if (spec.embeddedFont && spec.embeddedFont->canRender(t)) {
            f.embedded = spec.embeddedFont;
            return f;
        }
        if (isLatin1(t)) return f;
        for (const auto& candidate : spec.fallbackFonts)
            if (candidate && candidate->canRender(t)) {
                f.embedded = candidate;
                return f;
            }
        return std::nullopt;
    };
    const std::vector<std::u32string> paragraphs = paragraphsOf(text);
    std::vector<TextFont> fonts;  // one per paragraph
    // All paragraphs share one font when possible. Otherwise each paragraph picks its own, and a
    // paragraph that no font covers throws std::invalid_argument.
    if (auto one = wholeFont(text)) {
        fonts.assign(paragraphs.size(), *one);
    } else {
        for (const auto& paragraph : paragraphs) {
            auto f = wholeFont(paragraph);
            require(f.has_value(), "text", "needs a font that has all of its characters");
            fonts.push_back(*f);
        }
    }
    // Each embedded font's usage is reset before this appearance measures or encodes anything with
    // it.
    for (const auto& f : fonts)
        if (f.embedded) f.embedded->resetUsage();
    // The first paragraph's font sets the opening Tf and the font in /DA.
    const TextFont& font = fonts.front();

    const double size = spec.fontSize;
    const double hscale = spec.horizontalScale;
    // Width in points is the glyph advance plus charSpacing per code point, scaled by
    // horizontalScale percent. For example, an advance of 50, charSpacing 1, five characters and
    // scale 80 gives (50 + 5) × 0.8 = 44.
    auto lineWidth = [&](const TextFont& f, std::u32string_view logical) {
        return (f.advance(logical, size) + spec.charSpacing * double(logical.size())) * hscale /
               100;
    };

    // The box the text sits in: for quarter turns the rect with its sides swapped.
    const PdfRect box = freeTextFrame(rect, spec.rotation);

    // Greedy wrapping on single spaces; a word wider than the box stays alone on its line.
    const double limit = box.width() - 2 * kPadding;
    std::vector<std::u32string> lines;
    std::vector<const TextFont*> lineFonts;
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        const std::u32string& paragraph = paragraphs[p];
        const TextFont& pf = fonts[p];
        std::u32string line;
        bool first = true;
        size_t start = 0;
        for (;;) {
            // Splits at each single space, so two spaces produce an empty word and the double
            // space survives inside a line.
            size_t end = paragraph.find(U' ', start);
            std::u32string word = paragraph.substr(
                start, end == std::u32string::npos ? std::u32string::npos : end - start);
            // The first word always starts a line, so a word wider than the limit stands alone
            // instead of being refused.
            if (first) {
                line = word;
                first = false;
            } else if (lineWidth(pf, line + U' ' + word) <= limit + kWrapTolerance) {
                line += U' ';
                line += word;
            } else {
                lines.push_back(line);
                lineFonts.push_back(&pf);
                line = word;
            }
            if (end == std::u32string::npos) break;
            start = end + 1;
        }
        // The last line of each paragraph is kept even when empty, so blank paragraphs become
        // blank lines.
        lines.push_back(line);
        lineFonts.push_back(&pf);
    }

    const bool rtl = resolvesRightToLeft(text);
    // An explicit alignment is clamped to 0 (left), 1 (centre) or 2 (right). Without one, text
    // that resolves right-to-left aligns right.
    const int alignment = spec.alignment ? std::clamp(*spec.alignment, 0, 2) : (rtl ? 2 : 0);
    const double leading = spec.lineSpacing * size;

    ContentWriter w;
    const bool translucent = spec.opacity < 1;
    // The gs operator relies on the ExtGState that opacityResources adds to the resources below.
    if (translucent) w.extGState();
    // Callout leader lines are written before the box's turn, so they stay in unturned
    // coordinates.
    w.raw(leaders);
    const bool turned = beginFreeTextBox(w, rect, spec);
    const bool border = spec.borderColor && spec.borderWidth > 0;
    w.save();
    // Text is clipped to the box, so lines that overflow it are cut off.
    w.rect(box.left(), box.bottom(), box.width(), box.height()).clip();
    w.beginText().font(font.resourceName(), size).leading(leading).fillColor(spec.textColor);
    if (spec.charSpacing != 0) w.charSpacing(spec.charSpacing);
    if (spec.horizontalScale != 100) w.horizontalScale(spec.horizontalScale);
    // The first baseline sits below the top padding by the font ascent, given in thousandths of
    // the size. For example, top 700, size 12 and ascent 718 give 700 − 3 − 8.616 = 688.384.
    double x = 0, y = box.top() - kPadding - font.ascent() / 1000 * size;
    struct Placed {
        double x, y, width;
    };
    std::vector<Placed> placed;
    const TextFont* current = &font;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TextFont& lf = *lineFonts[i];
        // Tf is written again only when the line's font has a different resource name.
        if (lf.resourceName() != current->resourceName()) w.font(lf.resourceName(), size);
        current = &lf;
        const double width = lineWidth(lf, lines[i]);
        double lx = box.left() + kPadding;
        if (alignment == 2) lx = box.right() - kPadding - width;
        if (alignment == 1) lx = (box.left() + box.right() - width) / 2;
        const double ly = y - double(i) * leading;
        // Td moves relative to the previous line start. The first call moves from the origin to
        // the absolute position; later calls shift x by the difference and y down by one leading.
        w.textAt(lx - x, i == 0 ? ly : -leading);
        x = lx;
        // Embedded-font lines are shaped, reordered and written as hex glyph codes; standard-font
        // lines are written as literal strings.
        if (lf.embedded)
            w.showGlyphHex(lf.embedded->encode(lf.glyphs(lines[i])));
        else
            w.showText(toU16(lines[i]));
        // Empty lines get no underline.
        if (!lines[i].empty()) placed.push_back({lx, ly, width});
    }
    w.endText();
    if (spec.underline) {
        w.fillColor(spec.textColor);
        for (const auto& p : placed)
            w.rect(p.x, p.y - 0.12 * size, p.width, std::max(0.5, 0.06 * size)).fill();
    }
    // The first restore pairs with the clip save, and the second with the rotation save from
    // beginFreeTextBox.
    w.restore();
    if (turned) w.restore();

    // Resources: the font, and the opacity state.
    CosDictPtr resources =
        translucent ? opacityResources(spec.opacity, false) : CosDictionary::make();
    CosDictPtr fontResources = CosDictionary::make();
    for (const auto& f : fonts) {
        // A font shared by several paragraphs is added only once, keyed by its resource name.
        if (fontResources->get(f.resourceName())) continue;
        if (f.embedded) {
            // Every entry of the embedded font's built resource dictionary is merged into /Font.
            const CosDictPtr built = f.embedded->buildResource(editor_.updater());
            for (const auto& [name, value] : *built) fontResources->set(name, value);
        } else {
            fontResources->set(f.resourceName(),
                               editor_.updater().addObject(pdfStandardFontDictionary(f.standard)));
        }
    }
    resources->set("Font", fontResources);

    // The dictionary's own keys.
    std::string da;
    auto components = [&](int rgb) {
        std::string s;
        for (double c : pdfRgbComponents(rgb)) s += ContentWriter::number(c) + " ";
        return s;
    };
    // /DA holds the text colour as rg, the border colour as RG when one is set, then the first
    // font and its size. For example, black text at size 12 gives "0 0 0 rg /<name> 12 Tf".
    da = components(spec.textColor) + "rg ";
    if (spec.borderColor) da += components(*spec.borderColor) + "RG ";
    da += "/" + font.resourceName() + " " + ContentWriter::number(size) + " Tf";
    // /C is the fill: without one, nothing suggests a background to other readers.
    if (spec.fill)
        dictionary->set("C", colorArray(*spec.fill));
    else
        dictionary->remove("C");
    dictionary->set("DA", CosString::make(da));
    dictionary->set("Q", cosInt(alignment));
    auto setOr = [&](const char* key, bool write, CosPtr value) {
        if (write)
            dictionary->set(key, std::move(value));
        else
            dictionary->remove(key);
    };
    // These keys are written only when they differ from the defaults 1.2, 0 and 100. Otherwise
    // they are removed, so a reused dictionary loses stale values.
    setOr("LineSpacing", spec.lineSpacing != 1.2, num(spec.lineSpacing));
    setOr("CharSpacing", spec.charSpacing != 0, num(spec.charSpacing));
    setOr("HScale", spec.horizontalScale != 100, num(spec.horizontalScale));
    setOr("TextUnderline", spec.underline, cosBool(true));
    if (border) {
        auto bs = CosDictionary::make();
        bs->set("W", num(spec.borderWidth));
        dictionary->set("BS", bs);
    } else {
        dictionary->remove("BS");
    }
    // /Rotate records the quarter turn; a rotation of zero removes the key.
    if (spec.rotation != 0)
        dictionary->set("Rotate", cosInt(spec.rotation));
    else
        dictionary->remove("Rotate");
    // Callouts pass a wider bbox that covers the leader; plain boxes use the rect itself.
    return appearance(bbox ? *bbox : rect, w.takeBytes(), resources, false);
}

CosDictPtr PdfAnnotationEditing::addFreeText(int page, const PdfRect& rect,
                                             const PdfFreeTextSpec& spec) {
    require(rect.isFinite() && rect.hasArea(), "rect", "must have positive width and height");
    require(std::isfinite(spec.fontSize) && spec.fontSize > 0, "fontSize", "must be positive");
    require(std::isfinite(spec.opacity), "opacity", "must be finite");
    require(std::isfinite(spec.borderWidth) && spec.borderWidth >= 0, "borderWidth",
            "must be finite and not negative");
    require(std::isfinite(spec.charSpacing), "charSpacing", "must be finite");
    require(std::isfinite(spec.horizontalScale) && spec.horizontalScale > 0, "horizontalScale",
            "must be positive");
    require(std::isfinite(spec.lineSpacing) && spec.lineSpacing > 0, "lineSpacing",
            "must be positive");
    require(
        spec.rotation == 0 || spec.rotation == 90 || spec.rotation == 180 || spec.rotation == 270,
        "rotation", "must be 0, 90, 180 or 270");
    currentAnnots(page);  // a bad page throws before anything is written
    PdfAnnotationStyleSpec envelopeStyle;
    envelopeStyle.author = spec.author;
    // The envelope receives only the author from the spec; colours and fonts go into the
    // appearance and /DA.
    auto dict = envelope("FreeText", rect, envelopeStyle, false);
    dict->set("Contents", CosString::fromText(spec.text));
    auto ap = freeTextAppearance(rect, spec, dict);
    return addAnnotation(page, dict, ap, spec.name);
}

CosStreamPtr PdfAnnotationEditing::calloutAppearance(const PdfRect& box,
                                                     const std::vector<PdfPoint>& leader,
                                                     PdfLineEnding ending,
                                                     const PdfFreeTextSpec& spec,
                                                     CosDictPtr& dictionary) {
    // The leader uses the border colour, or the text colour when there is none, and is at least 1
    // pt wide.
    const int color = spec.borderColor.value_or(spec.textColor);
    const double width = std::max(1.0, spec.borderWidth);
    std::vector<PdfPoint> bounds;
    // lineContent fills bounds with the leader's points, ending included; the box corners are then
    // added so the rect covers both.
    const std::string line = lineContent(leader, false, std::nullopt, color, width, {}, ending,
                                         PdfLineEnding::none, &bounds);
    bounds.push_back({box.left(), box.bottom()});
    bounds.push_back({box.right(), box.top()});
    // Grown by half the line width plus one point so the stroke is not clipped.
    const PdfRect rect = boundsOf(bounds, width / 2 + 1);
    dictionary->set("Rect", rectArray(rect));
    dictionary->set("IT", cosName("FreeTextCallout"));
    dictionary->set("CL", pointArray(leader));
    dictionary->set("LE", cosName(pdfLineEndingName(ending)));
    // /RD holds the distances from the annotation rect in to the text box, in the order left,
    // bottom, right, top.
    dictionary->set(
        "RD", CosArray::make({num(box.left() - rect.left()), num(box.bottom() - rect.bottom()),
                              num(rect.right() - box.right()), num(rect.top() - box.top())}));
    return freeTextAppearance(box, spec, dictionary, &rect, line);
}

CosDictPtr PdfAnnotationEditing::addCallout(int page, const PdfRect& box, PdfPoint target,
                                            const PdfFreeTextSpec& spec,
                                            std::optional<PdfPoint> attach, PdfLineEnding ending) {
    require(box.isFinite() && box.hasArea(), "rect", "must have positive width and height");
    requireFinite(target);
    require(spec.rotation == 0, "rotation", "callouts are drawn upright");
    // The leader meets the box at the middle of the side nearest the target.
    if (!attach) {
        const double cx = (box.left() + box.right()) / 2, cy = (box.bottom() + box.top()) / 2;
        const std::vector<PdfPoint> sides = {
            {box.left(), cy}, {box.right(), cy}, {cx, box.bottom()}, {cx, box.top()}};
        // Picks the side midpoint nearest the target. On a tie, min_element keeps the first in the
        // order left, right, bottom, top.
        attach = *std::min_element(sides.begin(), sides.end(), [&](PdfPoint a, PdfPoint b) {
            return std::hypot(a.x - target.x, a.y - target.y) <
                   std::hypot(b.x - target.x, b.y - target.y);
        });
    }
    requireFinite(*attach);
    // A leader of zero length is refused.
    require(!(*attach == target), "target", "must differ from the attach point");
    currentAnnots(page);
    PdfAnnotationStyleSpec envelopeStyle;
    envelopeStyle.author = spec.author;
    auto dict = envelope("FreeText", box, envelopeStyle, false);
    dict->set("Contents", CosString::fromText(spec.text));
    // The leader runs from target to attach, so the chosen line ending is drawn at the target.
    auto ap = calloutAppearance(box, {target, *attach}, ending, spec, dict);
    return addAnnotation(page, dict, ap, spec.name);
}

}  // namespace chalkor
