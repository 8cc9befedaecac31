// Type 1 parsing (PFA, PFB, hex or binary eexec) and charstrings on arbitrary data. Only
// FontFormatException may leave the parser.

#include <cstddef>
#include <cstdint>

#include "pdf_graphics/fonts/type1.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto font = Type1Font::parse(Bytes::copyOf({data, size}));
        size_t n = std::min<size_t>(font->glyphNames().size(), 512);
        for (size_t i = 0; i < n; ++i) {
            font->outline(font->glyphNames()[i]);
            font->advanceWidth(font->glyphNames()[i]);
        }
    } catch (const FontFormatException&) {
    }
    return 0;
}
