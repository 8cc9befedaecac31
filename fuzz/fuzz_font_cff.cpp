// CFF parsing (bare or OpenType) and Type 2 charstrings of the first glyphs on arbitrary data.
// Only FontFormatException may leave the parser.

#include <cstddef>
#include <cstdint>

#include "pdf_graphics/fonts/cff.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto font = CffFont::parseAny(Bytes::copyOf({data, size}));
        int n = std::min(font->numGlyphs(), 512);
        for (int g = 0; g < n; ++g) {
            font->outline(uint32_t(g));
            font->advanceWidth(uint32_t(g));
            font->glyphMatrix(uint32_t(g));
            font->glyphName(uint32_t(g));
        }
        font->glyphForCid(1);
        font->glyphForName("A");
    } catch (const FontFormatException&) {
    }
    return 0;
}
