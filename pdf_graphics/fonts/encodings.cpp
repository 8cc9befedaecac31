/*
 * Maps the PDF base encodings onto their generated 256-entry glyph-name tables, reads an Encoding
 * entry's name as one of them, and searches the Standard table backwards from a glyph name to its
 * code.
 */
#include "pdf_graphics/fonts/encodings.h"

#include "pdf_graphics/fonts/font_tables_data.h"

namespace chalkor {

// Standard has no case body of its own. It breaks out to the final return, so any value not
// matched above also gets the Standard table.
const std::array<std::string_view, 256>& encodingTable(PdfBaseEncoding encoding) {
    switch (encoding) {
        case PdfBaseEncoding::winAnsi:
            return font_tables::kWinAnsi;
        case PdfBaseEncoding::macRoman:
            return font_tables::kMacRoman;
        case PdfBaseEncoding::macExpert:
            return font_tables::kMacExpert;
        case PdfBaseEncoding::symbol:
            return font_tables::kSymbol;
        case PdfBaseEncoding::zapfDingbats:
            return font_tables::kZapfDingbats;
        case PdfBaseEncoding::standard:
            break;
    }
    return font_tables::kStandard;
}

// Only the four names an Encoding entry may use are recognised. Symbol and ZapfDingbats cannot be
// reached by name and give nullopt.
std::optional<PdfBaseEncoding> encodingByPdfName(std::string_view name) {
    if (name == "StandardEncoding") return PdfBaseEncoding::standard;
    if (name == "WinAnsiEncoding") return PdfBaseEncoding::winAnsi;
    if (name == "MacRomanEncoding") return PdfBaseEncoding::macRoman;
    if (name == "MacExpertEncoding") return PdfBaseEncoding::macExpert;
    return std::nullopt;
}

// The scan runs upward from code 0, so the lowest code wins if a name repeats. The empty check
// stops empty table slots from matching an empty name.
std::optional<int> standardCodeOf(std::string_view glyphName) {
    if (glyphName.empty()) return std::nullopt;
    for (int c = 0; c < 256; ++c)
        if (font_tables::kStandard[size_t(c)] == glyphName) return c;
    return std::nullopt;
}

}  // namespace chalkor
