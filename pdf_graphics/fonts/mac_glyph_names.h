#pragma once
// The 258 standard Macintosh glyph names that TrueType 'post' tables index into.

#include <array>
#include <string_view>

namespace chalkor {

extern const std::array<std::string_view, 258> kMacStandardGlyphNames;

}  // namespace chalkor
