#pragma once
// Glyph names to Unicode: the Adobe Glyph List, the ZapfDingbats list and the naming rules for
// "uniXXXX", "uXXXX" and ligature names joined by underscores.

#include <string>
#include <string_view>

namespace chalkor {

// The Unicode text of a glyph name, UTF-8; empty when the name means nothing known.
// zapfDingbats: names a1...a191 are read through the ZapfDingbats list first.
std::string unicodeOfGlyphName(std::string_view name, bool zapfDingbats = false);

// The code points of one Adobe Glyph List entry (no naming rules); empty when absent.
std::u32string glyphListLookup(std::string_view name);

// Appends code point cp to out as UTF-8 (invalid scalars become U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

}  // namespace chalkor
