/*
 * Turns glyph names into UTF-8 text. unicodeOfGlyphName drops everything after the first dot and
 * splits the rest at underscores. Each component is looked up in the ZapfDingbats list (when
 * asked), then the Adobe Glyph List, then read as a uniXXXX or uXXXX form. A component that
 * resolves to nothing adds nothing. Both lists are found by binary search, so they must stay
 * sorted by name.
 */
#include "pdf_graphics/fonts/glyph_list.h"

#include <algorithm>

#include "pdf_graphics/fonts/font_tables_data.h"

namespace chalkor {

// Surrogates and values above U+10FFFF become U+FFFD before encoding. For example, U+00E9 takes
// the two-byte branch: 0xC0|3 and 0x80|0x29 give C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | cp >> 6));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | cp >> 12));
        out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | cp >> 18));
        out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// lower_bound needs the table sorted by name. A miss gives an empty string, which every caller
// treats as not found.
std::u32string glyphListLookup(std::string_view name) {
    const auto& list = font_tables::kGlyphList;
    auto it = std::lower_bound(
        list.begin(), list.end(), name,
        [](const font_tables::GlyphListEntry& e, std::string_view n) { return e.name < n; });
    if (it == list.end() || it->name != name) return {};
    return std::u32string(it->codePoints, it->codePoints + it->count);
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the naming rules take upper-case digits only
}

bool isScalar(uint32_t v) {
    return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
}

std::u32string componentToUnicode(std::string_view c, bool zapf) {
    if (zapf && c.size() >= 2 && c[0] == 'a') {
        const auto& list = font_tables::kZapfDingbatsList;
        auto it = std::lower_bound(
            list.begin(), list.end(), c,
            [](const font_tables::ZapfEntry& e, std::string_view n) { return e.name < n; });
        if (it != list.end() && it->name == c) return std::u32string(1, char32_t(it->codePoint));
    }
    std::u32string r = glyphListLookup(c);
    if (!r.empty()) return r;
    // The uni form needs a length of 3 plus a multiple of four. For example, uni00410042 gives
    // U+0041 then U+0042. Any lower-case or non-hex digit, or any surrogate group, rejects the
    // whole component.
    if (c.size() >= 7 && c.substr(0, 3) == "uni" && (c.size() - 3) % 4 == 0) {
        std::u32string out;
        for (size_t i = 3; i < c.size(); i += 4) {
            uint32_t v = 0;
            for (size_t k = 0; k < 4; ++k) {
                int h = hexValue(c[i + k]);
                if (h < 0) return {};
                v = v << 4 | uint32_t(h);
            }
            if (!isScalar(v)) return {};
            out.push_back(char32_t(v));
        }
        return out;
    }
    // The u form takes four to six upper-case hex digits as one code point; for example, u1F600
    // gives U+1F600. A non-scalar value falls through to empty.
    if (c.size() >= 5 && c.size() <= 7 && c[0] == 'u') {
        uint32_t v = 0;
        for (size_t i = 1; i < c.size(); ++i) {
            int h = hexValue(c[i]);
            if (h < 0) return {};
            v = v << 4 | uint32_t(h);
        }
        if (isScalar(v)) return std::u32string(1, char32_t(v));
    }
    return {};
}

}  // namespace

std::string unicodeOfGlyphName(std::string_view name, bool zapfDingbats) {
    size_t dot = name.find('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    std::string out;
    size_t start = 0;
    // The <= bound lets the final component be processed even when it is empty after a trailing
    // underscore. start then passes the size, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('_', start);
        if (end == std::string_view::npos) end = name.size();
        for (char32_t cp : componentToUnicode(name.substr(start, end - start), zapfDingbats))
            appendUtf8(out, cp);
        start = end + 1;
    }
    return out;
}

}  // namespace chalkor
