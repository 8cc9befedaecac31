#pragma once
// The simple-font encodings: code -> glyph name for the standard PDF encodings and the
// built-in encodings of the Symbol and ZapfDingbats fonts.

#include <array>
#include <optional>
#include <string_view>

namespace chalkor {

enum class PdfBaseEncoding { standard, winAnsi, macRoman, macExpert, symbol, zapfDingbats };

// 256 glyph names by code; an empty name where the encoding has no character.
const std::array<std::string_view, 256>& encodingTable(PdfBaseEncoding encoding);

// "StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding", "MacExpertEncoding".
std::optional<PdfBaseEncoding> encodingByPdfName(std::string_view name);

// The Standard encoding's code for a glyph name (accent composition needs it backwards).
std::optional<int> standardCodeOf(std::string_view glyphName);

}  // namespace chalkor
