// Rich free text: runs in their own font, size, colour and underline, stored as the XHTML /RC
// string with /DS and drawn run by run.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pdf_cos/text.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/annotations/annotation_writing.h"
#include "pdf_document/annotations/content_writer.h"
#include "pdf_document/limits.h"

namespace chalkor {

using namespace annotation_detail;

namespace {

constexpr double kPadding = 3;

// Replaces the four XML-special characters &, <, > and " with entities, and turns each line feed
// into the reference &#10;. A newline in a run's text therefore survives inside one span instead
// of needing a break tag, and unescaped turns it back.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\n':
                out += "&#10;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Builds a new string from the stretches between matches, and the search resumes after each
// replacement, so inserted text is never scanned again. For example, "aaa" with "aa" replaced by
// "b" gives "ba".
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t hit = s.find(from); hit != std::string::npos; hit = s.find(from, at)) {
        out.append(s, at, hit - at);
        out.append(to);
        at = hit + from.size();
    }
    out.append(s, at, std::string::npos);
    s = std::move(out);
}

// Reverses escaped, and also accepts the upper- and lower-case hex forms of the line feed
// reference; any other entity stays as written.
std::string unescaped(std::string s) {
    replaceAll(s, "&#10;", "\n");
    replaceAll(s, "&#xA;", "\n");
    replaceAll(s, "&#xa;", "\n");
    replaceAll(s, "&quot;", "\"");
    replaceAll(s, "&lt;", "<");
    replaceAll(s, "&gt;", ">");
    replaceAll(s, "&amp;", "&");  // last, so that "&amp;lt;" stays "&lt;"
    return s;
}

// The cast to unsigned char keeps bytes above 127 valid for std::tolower; only single-byte case
// changes apply.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// Six lowercase hex digits from the low 24 bits, with higher bits dropped; for example, 0xFF8000
// gives "ff8000". The 8-byte buffer holds the six digits and the terminator.
std::string hexColor(int rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "%06x", rgb & 0xFFFFFF);
    return text;
}

// Bold and italic are not stored as flags but read off the base font name (Bold, Oblique or
// Italic). parseFreeTextRichContent reads them back and restores the font through fontNamed and
// pdfStandardFontStyled.
std::string styleOf(const PdfFreeTextRun& run) {
    std::string style = std::string("font-family:") + pdfStandardFontResourceName(run.font) +
                        ";font-size:" + ContentWriter::number(run.size) + "pt;color:#" +
                        hexColor(run.color);
    const std::string base = pdfStandardFontBaseName(run.font);
    if (base.find("Bold") != std::string::npos) style += ";font-weight:bold";
    if (base.find("Oblique") != std::string::npos || base.find("Italic") != std::string::npos)
        style += ";font-style:italic";
    if (run.underline) style += ";text-decoration:underline";
    return style;
}

// A standard font by its resource name ("Helv") or base name ("Helvetica").
std::optional<PdfStandardFont> fontNamed(std::string_view name) {
    // Walks every enumerator from 0 up to courierBoldOblique, so it relies on those values being
    // contiguous with courierBoldOblique last.
    for (int i = 0; i <= int(PdfStandardFont::courierBoldOblique); ++i) {
        const auto f = PdfStandardFont(i);
        if (name == pdfStandardFontResourceName(f) || name == pdfStandardFontBaseName(f)) return f;
    }
    return std::nullopt;
}

// The value of attribute `name` in the tag text (between "<span" and ">").
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
    // Each occurrence of the name is tried in turn. One not followed by optional spaces, '=',
    // optional spaces and a quote is skipped. An opening quote with no closing quote gives none.
    // For example, " style = 'color:#ff0000'" yields "color:#ff0000".
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        size_t i = at + name.size();
        while (i < tag.size() && tag[i] == ' ') ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && tag[i] == ' ') ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        const char quote = tag[i];
        const size_t end = tag.find(quote, i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(tag.substr(i + 1, end - i - 1));
    }
    return std::nullopt;
}

}  // namespace

// All runs go into one paragraph, one span per run, in order. This is the /RC text that
// parseFreeTextRichContent reads back.
std::string pdfFreeTextRichContent(const std::vector<PdfFreeTextRun>& runs) {
    std::string out =
        "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" xfa:APIVersion=\"Acrobat:9.0.0\" "
        "xfa:spec=\"2.0.2\"><p>";
    for (const auto& run : runs)
        out += "<span style=\"" + styleOf(run) + "\">" + escaped(run.text) + "</span>";
    return out + "</p></body>";
}

// Scans spans left to right, and text outside spans is ignored. The font, size and colour passed
// in are the defaults a span keeps when its style omits them. Scanning stops at the first span
// missing its '>' or "</span>".
std::vector<PdfFreeTextRun> parseFreeTextRichContent(std::string_view xhtml, PdfStandardFont font,
                                                     double size, int fallbackColor) {
    std::vector<PdfFreeTextRun> runs;
    size_t at = 0;
    // Only runs that are kept count toward the span limit; spans that are skipped do not.
    while (runs.size() < limits::kMaxRichTextSpans) {
        const size_t open = xhtml.find("<span", at);
        if (open == std::string_view::npos) break;
        const size_t tagEnd = xhtml.find('>', open);
        if (tagEnd == std::string_view::npos) break;
        const size_t close = xhtml.find("</span>", tagEnd);
        if (close == std::string_view::npos) break;
        // Seven is the length of "</span>", so the next search starts just after it.
        at = close + 7;
        const std::string_view tag = xhtml.substr(open + 5, tagEnd - open - 5);
        // Markup inside a span (a <br/>, a nested tag) is left out of its text.
        std::string raw;
        const std::string_view inner = xhtml.substr(tagEnd + 1, close - tagEnd - 1);
        for (size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '<') {
                const size_t end = inner.find('>', i);
                if (end == std::string_view::npos) break;
                // A tag starting with "<br" in any case becomes &#10;, which unescaped turns into
                // a line feed; other tags are dropped. A '<' with no closing '>' ends the span's
                // text there.
                if (lower(inner.substr(i, 3)) == "<br") raw += "&#10;";
                i = end;
                continue;
            }
            raw += inner[i];
        }
        PdfFreeTextRun run;
        run.text = unescaped(raw);
        // A span that has no text after unescaping adds no run.
        if (run.text.empty()) continue;
        run.font = font;
        run.size = size;
        run.color = fallbackColor;
        bool bold = false, italic = false;
        const std::string style = attribute(tag, "style").value_or("");
        size_t from = 0;
        // The test uses <= so that a last declaration without a trailing ';' is still read. For
        // example, "color:#ff0000;font-size:9pt" gives two items, and an empty item fails the
        // colon test and is skipped.
        while (from <= style.size()) {
            size_t end = style.find(';', from);
            if (end == std::string::npos) end = style.size();
            const std::string item = style.substr(from, end - from);
            from = end + 1;
            const size_t colon = item.find(':');
            if (colon == std::string::npos) continue;
            const std::string key = lower(trimmed(item.substr(0, colon)));
            const std::string value = trimmed(item.substr(colon + 1));
            if (key == "font-family") {
                std::string name = value;
                // One surrounding quote pair is stripped, so "'Helvetica'" becomes Helvetica. A
                // family that is not recognised leaves the default font.
                if (!name.empty() && (name.front() == '\'' || name.front() == '"'))
                    name = name.substr(1, name.size() >= 2 ? name.size() - 2 : 0);
                if (auto f = fontNamed(name)) run.font = *f;
            } else if (key == "font-weight") {
                const std::string v = lower(value);
                const int weight = std::atoi(v.c_str());
                // "bold" or a number from 600 to 900 counts as bold. Any other value, such as
                // "normal" or 400, clears it, and a later declaration overrides an earlier one.
                bold = v == "bold" || (weight >= 600 && weight <= 900);
            } else if (key == "font-style") {
                const std::string v = lower(value);
                italic = v == "italic" || v == "oblique";
            } else if (key == "font-size") {
                // atof reads the leading number, so "9pt" gives 9. A value that is zero, negative,
                // not finite or 10000 or more keeps the default size.
                const double v = std::atof(value.c_str());
                if (std::isfinite(v) && v > 0 && v < 10000) run.size = v;
            } else if (key == "color" && value.size() == 7 && value[0] == '#' &&
                       std::all_of(value.begin() + 1, value.end(),
                                   [](char c) { return std::isxdigit((unsigned char)c); })) {
                run.color = int(std::strtol(value.c_str() + 1, nullptr, 16));
            } else if (key == "text-decoration") {
                run.underline = lower(value).find("underline") != std::string::npos;
            }
        }
        // Weight and style are applied only after every declaration has been read, so their order
        // in the style does not matter. When neither flag is set, the family's font is kept as it
        // is.
        if (bold || italic) run.font = pdfStandardFontStyled(run.font, bold, italic);
        runs.push_back(std::move(run));
    }
    return runs;
}

namespace {

// One piece of a line: code points in one font and style.
struct Piece {
    std::u32string text;
    // Points into the runs vector being laid out, so that vector must outlive the pieces.
    const PdfFreeTextRun* style = nullptr;
    std::shared_ptr<PdfEmbeddedFont> embedded;  // null: the run's standard font

    std::string resourceName() const {
        return embedded ? embedded->resourceName() : pdfStandardFontResourceName(style->font);
    }
    // The font's ascent, in thousandths of the text size, scaled to points. For example, an ascent
    // of 718 at size 12 gives 8.616.
    double ascent() const {
        return (embedded ? embedded->ascent() : pdfStandardFontAscent(style->font)) / 1000 *
               style->size;
    }
    double advance(std::u32string_view t) const {
        if (embedded) return embedded->measure(t, style->size);
        return pdfStandardFontMeasure(style->font, text::toUtf16(t), style->size);
    }
};

}  // namespace

CosStreamPtr PdfAnnotationEditing::richFreeTextAppearance(const PdfRect& rect,
                                                          const std::vector<PdfFreeTextRun>& runs,
                                                          const PdfFreeTextSpec& box) {
    // The face of each character: the run's standard font up to Latin-1, else a fallback.
    auto faceFor = [&](char32_t c) -> std::shared_ptr<PdfEmbeddedFont> {
        // Code points up to 255 use the run's standard font, shown by a null face. A higher code
        // point takes the first fallback font whose glyphFor is not 0; if none has it, require
        // rejects the runs.
        if (c <= 255) return nullptr;
        for (const auto& f : box.fallbackFonts)
            if (f && f->glyphFor(c) != 0) return f;
        require(false, "runs", "need a font that has all of their characters");
        return nullptr;
    };
    // The embedded fonts actually drawn, each listed once in first-use order; only these become
    // font resources.
    std::vector<std::shared_ptr<PdfEmbeddedFont>> used;
    // Usage is cleared before layout, so each font's recorded usage reflects only this appearance.
    for (const auto& f : box.fallbackFonts)
        if (f) f->resetUsage();

    const PdfRect frame = freeTextFrame(rect, box.rotation);
    // The text width available between the paddings; for example, a frame 100 wide leaves 94.
    const double limit = frame.width() - 2 * kPadding;
    // Converts the percentage to a factor, as Tz scales glyph advances and spacing alike.
    const double hscale = box.horizontalScale / 100;

    // Wrapping character by character; a line feed ends a line.
    std::vector<std::vector<Piece>> lines(1);
    double width = 0;
    size_t total = 0;
    for (const auto& run : runs) {
        const std::u32string text = text::decodeUtf8(run.text);
        // The count runs across all runs and is checked before the run is laid out.
        total += text.size();
        require(total <= limits::kMaxFreeTextCodePoints, "runs", "are too long");
        for (char32_t c : text) {
            // A carriage return is dropped, so CR LF makes one break; other control characters
            // become spaces below.
            if (c == U'\r') continue;
            if (c == U'\n') {
                lines.emplace_back();
                width = 0;
                continue;
            }
            if (c < 32) c = U' ';
            auto face = faceFor(c);
            if (face && std::find(used.begin(), used.end(), face) == used.end())
                used.push_back(face);
            Piece probe{std::u32string(1, c), &run, face};
            // A character's width includes the character spacing and the horizontal scale,
            // matching the Tc and Tz values set in the content.
            const double w = (probe.advance(probe.text) + box.charSpacing) * hscale;
            // Breaks before a character that would overflow, never leaving a line empty, so a
            // character wider than the limit still gets a line of its own. Words can be split, and
            // the small tolerance absorbs rounding.
            if (!lines.back().empty() && width + w > limit + 1e-6) {
                lines.emplace_back();
                width = 0;
            }
            auto& line = lines.back();
            // Characters of the same style and face join the last piece; any change starts a new
            // piece, which later gets its own Tf and colour.
            if (!line.empty() && line.back().style->sameStyle(run) && line.back().embedded == face)
                line.back().text += c;
            else
                line.push_back(std::move(probe));
            width += w;
        }
    }

    ContentWriter w;
    const bool translucent = box.opacity < 1;
    if (translucent) w.extGState();
    // Returns whether a rotation state was pushed; the matching restore comes at the end.
    const bool turned = beginFreeTextBox(w, rect, box);
    w.save();
    // The clip to the frame hides lines that run past its bottom.
    w.rect(frame.left(), frame.bottom(), frame.width(), frame.height()).clip();
    w.beginText();
    if (box.charSpacing != 0) w.charSpacing(box.charSpacing);
    if (box.horizontalScale != 100) w.horizontalScale(box.horizontalScale);
    struct Underline {
        double x, y, width, size;
        int color;
    };
    // Underlines are kept and drawn after ET, since PDF does not allow path painting inside a text
    // object.
    std::vector<Underline> underlines;
    // 0 is left, 1 centre and 2 right, matching /Q.
    const int alignment = box.alignment ? std::clamp(*box.alignment, 0, 2) : 0;
    double baseline = frame.top() - kPadding;
    // Td moves relative to the last text position, so the previous position is tracked and each
    // move is given as a difference from it.
    double penX = 0, penY = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        double ascent = 0, step = 0, lineWidth = 0;
        for (const auto& p : line) {
            ascent = std::max(ascent, p.ascent());
            step = std::max(step, p.style->size * box.lineSpacing);
            lineWidth += (p.advance(p.text) + box.charSpacing * double(p.text.size())) * hscale;
        }
        // A blank line, from consecutive line feeds, only lowers the baseline by 12 × lineSpacing,
        // for example 14.4 at a spacing of 1.2.
        if (line.empty()) {
            baseline -= 12 * box.lineSpacing;
            continue;
        }
        // Only the first drawn line drops by its own ascent, so its tallest glyph sits at the
        // padding. Later lines are placed by the step of the line above them.
        if (i == 0 || baseline == frame.top() - kPadding) baseline -= ascent;
        double x = frame.left() + kPadding;
        if (alignment == 2) x = frame.right() - kPadding - lineWidth;
        if (alignment == 1) x = (frame.width() - lineWidth) / 2 + frame.left();
        for (const auto& p : line) {
            w.font(p.resourceName(), p.style->size).fillColor(p.style->color);
            w.textAt(x - penX, baseline - penY);
            penX = x, penY = baseline;
            // Embedded pieces are written as glyph codes in hex; standard pieces are written as
            // UTF-16 text.
            if (p.embedded)
                w.showGlyphHex(p.embedded->encode(p.text));
            else
                w.showText(text::toUtf16(p.text));
            const double pw =
                (p.advance(p.text) + box.charSpacing * double(p.text.size())) * hscale;
            if (p.style->underline)
                underlines.push_back({x, baseline, pw, p.style->size, p.style->color});
            x += pw;
        }
        // The gap below a line comes from its largest size times lineSpacing.
        baseline -= step;
    }
    w.endText();
    // A filled bar at 0.12 × size below the baseline, with a thickness of 0.06 × size and never
    // less than 0.5. For example, size 10 gives a bar 1.2 below the baseline and 0.6 thick.
    for (const auto& u : underlines)
        w.fillColor(u.color)
            .rect(u.x, u.y - 0.12 * u.size, u.width, std::max(0.5, 0.06 * u.size))
            .fill();
    // Pairs with the save before the clip, which ends the clip.
    w.restore();
    if (turned) w.restore();

    CosDictPtr resources =
        translucent ? opacityResources(box.opacity, false) : CosDictionary::make();
    CosDictPtr fonts = CosDictionary::make();
    // One dictionary per distinct standard font resource name among the runs, each added as a new
    // object, even when all of a run's characters went to fallback fonts.
    for (const auto& run : runs) {
        const std::string name = pdfStandardFontResourceName(run.font);
        if (!fonts->get(name))
            fonts->set(name, editor_.updater().addObject(pdfStandardFontDictionary(run.font)));
    }
    // Each embedded font's own resource entries are merged into the same /Font dictionary.
    for (const auto& f : used) {
        const CosDictPtr built = f->buildResource(editor_.updater());
        for (const auto& [name, value] : *built) fonts->set(name, value);
    }
    resources->set("Font", fonts);
    return appearance(rect, w.takeBytes(), resources, false);
}

CosDictPtr PdfAnnotationEditing::addFreeTextRich(int page, const PdfRect& rect,
                                                 const std::vector<PdfFreeTextRun>& given,
                                                 const PdfFreeTextSpec& box) {
    // Every check runs before anything is written, so bad input leaves the document unchanged.
    require(rect.isFinite() && rect.hasArea(), "rect", "must have positive width and height");
    require(std::isfinite(box.opacity), "opacity", "must be finite");
    require(std::isfinite(box.borderWidth) && box.borderWidth >= 0, "borderWidth",
            "must be finite and not negative");
    require(std::isfinite(box.charSpacing), "charSpacing", "must be finite");
    require(std::isfinite(box.horizontalScale) && box.horizontalScale > 0, "horizontalScale",
            "must be positive");
    require(std::isfinite(box.lineSpacing) && box.lineSpacing > 0, "lineSpacing",
            "must be positive");
    require(box.rotation == 0 || box.rotation == 90 || box.rotation == 180 || box.rotation == 270,
            "rotation", "must be 0, 90, 180 or 270");
    // Runs with empty text are dropped before their size is checked; every run that is kept needs
    // a finite, positive size.
    std::vector<PdfFreeTextRun> runs;
    for (const auto& r : given) {
        if (r.text.empty()) continue;
        require(std::isfinite(r.size) && r.size > 0, "runs", "need a positive size");
        runs.push_back(r);
    }
    // With no text at all, no annotation is made and null is returned.
    if (runs.empty()) return nullptr;
    currentAnnots(page);  // a bad page throws before anything is written
    PdfAnnotationStyleSpec envelopeStyle;
    envelopeStyle.author = box.author;
    auto dict = envelope("FreeText", rect, envelopeStyle, false);
    std::string contents;
    // /Contents gets the plain text of all runs joined together, without styling.
    for (const auto& r : runs) contents += r.text;
    dict->set("Contents", CosString::fromText(contents));
    dict->set("RC", CosString::fromText(pdfFreeTextRichContent(runs)));
    const PdfFreeTextRun& first = runs.front();
    // /DS and /DA describe only the first run, as the defaults for readers that ignore /RC.
    dict->set("DS", CosString::fromText(styleOf(first)));
    std::string da;
    // The /DA string holds the first run's fill colour, the border colour when one is given, and
    // the first run's font and size.
    for (double c : pdfRgbComponents(first.color)) da += ContentWriter::number(c) + " ";
    da += "rg ";
    if (box.borderColor) {
        for (double c : pdfRgbComponents(*box.borderColor)) da += ContentWriter::number(c) + " ";
        da += "RG ";
    }
    da += "/" + std::string(pdfStandardFontResourceName(first.font)) + " " +
          ContentWriter::number(first.size) + " Tf";
    dict->set("DA", CosString::make(da));
    dict->set("C", colorArray(box.fill.value_or(first.color)));
    dict->set("Q", cosInt(box.alignment ? std::clamp(*box.alignment, 0, 2) : 0));
    // Settings left at the defaults of 1.2, 0 and 100 are not written.
    if (box.lineSpacing != 1.2) dict->set("LineSpacing", num(box.lineSpacing));
    if (box.charSpacing != 0) dict->set("CharSpacing", num(box.charSpacing));
    if (box.horizontalScale != 100) dict->set("HScale", num(box.horizontalScale));
    // /TextUnderline is set only when every run is underlined.
    if (std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.underline; }))
        dict->set("TextUnderline", cosBool(true));
    // /BS is written only when there is both a border colour and a positive width.
    if (box.borderColor && box.borderWidth > 0) {
        auto bs = CosDictionary::make();
        bs->set("W", num(box.borderWidth));
        dict->set("BS", bs);
    }
    if (box.rotation != 0) dict->set("Rotate", cosInt(box.rotation));
    // The appearance is built from the same filtered runs as /RC, so what is drawn and what is
    // stored agree.
    auto ap = richFreeTextAppearance(rect, runs, box);
    return addAnnotation(page, dict, ap, box.name);
}

}  // namespace chalkor
