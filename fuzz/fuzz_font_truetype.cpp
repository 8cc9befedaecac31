// TrueType parsing, outlines of the first glyphs, cmap lookups and post names on arbitrary
// data. Only FontFormatException may leave the parser.

#include <cstddef>
#include <cstdint>

#include "pdf_graphics/fonts/truetype.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto font = TrueTypeFont::parse(Bytes::copyOf({data, size}));
        int n = std::min(font->numGlyphs(), 512);
        for (int g = 0; g < n; ++g) {
            font->outline(uint32_t(g));
            font->advanceWidth(uint32_t(g));
        }
        for (uint32_t c : {0x20u, 0x41u, 0xF041u, 0x4E2Du, 0x1F600u}) {
            font->glyphForUnicode(c);
            font->glyphFor(3, 0, c);
            font->glyphFor(1, 0, c & 0xFF);
        }
        font->glyphName(1);
        font->glyphForName("A");
    } catch (const FontFormatException&) {
    }
    return 0;
}
