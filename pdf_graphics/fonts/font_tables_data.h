#pragma once
// Raw tables behind encodings.h and glyph_list.h (generated data, see font_tables_data.cpp).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace chalkor::font_tables {

struct GlyphListEntry {
    std::string_view name;
    uint32_t codePoints[4];
    uint8_t count;
};
struct NamedWidth {
    std::string_view name;
    uint16_t width;
};
struct ZapfEntry {
    std::string_view name;
    uint32_t codePoint;
};

// Glyph names by code; "" where the encoding has no character.
extern const std::array<std::string_view, 256> kStandard;
extern const std::array<std::string_view, 256> kWinAnsi;
extern const std::array<std::string_view, 256> kMacRoman;
extern const std::array<std::string_view, 256> kMacExpert;
extern const std::array<std::string_view, 256> kSymbol;
extern const std::array<std::string_view, 256> kZapfDingbats;

// Advance widths (1/1000 em) of the core fonts for codes 32...126 of the Standard encoding.
extern const std::array<uint16_t, 95> kHelveticaWidths;
extern const std::array<uint16_t, 95> kHelveticaBoldWidths;
extern const std::array<uint16_t, 95> kTimesRomanWidths;
extern const std::array<uint16_t, 95> kTimesBoldWidths;
extern const std::array<uint16_t, 95> kTimesItalicWidths;
extern const std::array<uint16_t, 95> kTimesBoldItalicWidths;

// The same fonts' advance widths of every glyph, sorted by glyph name.
extern const std::span<const NamedWidth> kHelveticaNamedWidths;
extern const std::span<const NamedWidth> kHelveticaBoldNamedWidths;
extern const std::span<const NamedWidth> kTimesRomanNamedWidths;
extern const std::span<const NamedWidth> kTimesBoldNamedWidths;
extern const std::span<const NamedWidth> kTimesItalicNamedWidths;
extern const std::span<const NamedWidth> kTimesBoldItalicNamedWidths;

// Sorted by name.
extern const std::array<GlyphListEntry, 4281> kGlyphList;
extern const std::array<ZapfEntry, 201> kZapfDingbatsList;

}  // namespace chalkor::font_tables
