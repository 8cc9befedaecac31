#pragma once
// The Latin base fonts every PDF reader has: written unembedded with WinAnsiEncoding and their
// widths, measured with the same widths.

#include <optional>
#include <string>
#include <string_view>

#include "pdf_cos/object.h"

namespace chalkor {

// Symbol and ZapfDingbats are left out: appearance text is never drawn in them.
enum class PdfStandardFont {
    helvetica,
    helveticaBold,
    helveticaOblique,
    helveticaBoldOblique,
    timesRoman,
    timesBold,
    timesItalic,
    timesBoldItalic,
    courier,
    courierBold,
    courierOblique,
    courierBoldOblique
};

// "Helvetica", "Times-BoldItalic", …
const char* pdfStandardFontBaseName(PdfStandardFont font);
// The resource name appearances use: "Helv", "HelvB", "TiRo", "Cour", …
const char* pdfStandardFontResourceName(PdfStandardFont font);
// Ascent in 1/1000 em.
double pdfStandardFontAscent(PdfStandardFont font);
// Width in 1/1000 em of a WinAnsi code (32…255); codes below 32 have no width.
int pdfStandardFontWidth(PdfStandardFont font, char16_t code);
// Σ width/1000 × size over the code units (each at most 255).
double pdfStandardFontMeasure(PdfStandardFont font, std::u16string_view text, double size);
// By base font name; none for a name that is not one of these fonts.
std::optional<PdfStandardFont> pdfStandardFontFromName(std::string_view baseName);
PdfStandardFont pdfStandardFontStyled(PdfStandardFont font, bool bold, bool italic);
// << /Type /Font /Subtype /Type1 /BaseFont … /Encoding /WinAnsiEncoding /FirstChar 32
//    /LastChar 255 /Widths […] >>
CosDictPtr pdfStandardFontDictionary(PdfStandardFont font);

}  // namespace chalkor
