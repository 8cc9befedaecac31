/*
 * Answers name, ascent and width queries for the twelve Latin base fonts from one static table
 * indexed by the enum's value, and builds their unembedded Type1 dictionaries from the same width
 * arrays, so text is measured with the widths the reader is told to use. Each width array holds
 * 224 entries for WinAnsi codes 32 to 255, entry i being code i + 32. The styled lookup depends on
 * the enum being laid out in families of four: regular, bold, oblique or italic, then bold with
 * oblique or italic.
 */
#include "pdf_document/fonts/standard_font.h"

#include <array>

#include "pdf_document/fonts/standard_font_widths.h"

namespace chalkor {

namespace {

struct FontInfo {
    const char* baseName;
    const char* resourceName;
    double ascent;
    const std::array<uint16_t, 224>* widths;
};

// The rows must stay in the enum's order because the enum's integer value is the index; the caller
// must pass one of the twelve enumerators.
const FontInfo& info(PdfStandardFont font) {
    namespace w = standard_font_widths;
    static const std::array<FontInfo, 12> table = {{
        {"Helvetica", "Helv", 718, &w::kHelvetica},
        {"Helvetica-Bold", "HelvB", 718, &w::kHelveticaBold},
        {"Helvetica-Oblique", "HelvI", 718, &w::kHelveticaOblique},
        {"Helvetica-BoldOblique", "HelvBI", 718, &w::kHelveticaBoldOblique},
        {"Times-Roman", "TiRo", 683, &w::kTimesRoman},
        {"Times-Bold", "TiB", 683, &w::kTimesBold},
        {"Times-Italic", "TiI", 683, &w::kTimesItalic},
        {"Times-BoldItalic", "TiBI", 683, &w::kTimesBoldItalic},
        {"Courier", "Cour", 629, &w::kCourier},
        {"Courier-Bold", "CourB", 629, &w::kCourierBold},
        {"Courier-Oblique", "CourI", 629, &w::kCourierOblique},
        {"Courier-BoldOblique", "CourBI", 629, &w::kCourierBoldOblique},
    }};
    return table[size_t(font)];
}

}  // namespace

const char* pdfStandardFontBaseName(PdfStandardFont font) {
    return info(font).baseName;
}
const char* pdfStandardFontResourceName(PdfStandardFont font) {
    return info(font).resourceName;
}
double pdfStandardFontAscent(PdfStandardFont font) {
    return info(font).ascent;
}

int pdfStandardFontWidth(PdfStandardFont font, char16_t code) {
    // Codes outside 32..255 have no entry and count as zero width; code 65, for example, reads
    // entry 33.
    if (code < 32 || code > 255) return 0;
    return (*info(font).widths)[code - 32];
}

double pdfStandardFontMeasure(PdfStandardFont font, std::u16string_view text, double size) {
    double total = 0;
    for (char16_t c : text) total += pdfStandardFontWidth(font, c);
    // Widths are in 1/1000 em, so two characters of 500 units at size 12 give 1000 / 1000 × 12 =
    // 12.
    return total / 1000 * size;
}

std::optional<PdfStandardFont> pdfStandardFontFromName(std::string_view baseName) {
    for (int i = 0; i < 12; ++i)
        if (baseName == info(PdfStandardFont(i)).baseName) return PdfStandardFont(i);
    return std::nullopt;
}

PdfStandardFont pdfStandardFontStyled(PdfStandardFont font, bool bold, bool italic) {
    // The input's own style is discarded and only its family is kept; timesItalic (6) with bold
    // set gives family 1, then 4 + 1 + 2 = 7, which is timesBoldItalic.
    const int family = int(font) / 4;
    return PdfStandardFont(family * 4 + (bold ? 1 : 0) + (italic ? 2 : 0));
}

CosDictPtr pdfStandardFontDictionary(PdfStandardFont font) {
    auto d = CosDictionary::make();
    d->set("Type", cosName("Font"));
    d->set("Subtype", cosName("Type1"));
    d->set("BaseFont", cosName(info(font).baseName));
    d->set("Encoding", cosName("WinAnsiEncoding"));
    d->set("FirstChar", cosInt(32));
    d->set("LastChar", cosInt(255));
    auto widths = CosArray::make();
    for (uint16_t w : *info(font).widths) widths->push(cosInt(w));
    d->set("Widths", widths);
    return d;
}

}  // namespace chalkor
