// CMap and ToUnicode parsing, code splitting and lookups, and the predefined CJK encodings,
// on arbitrary data: the first byte picks a CJK encoding, the rest is both the CMap text and
// the string that is split. Nothing may throw.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf_graphics/fonts/cjk_cmap.h"
#include "pdf_graphics/fonts/cmap.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* kNames[] = {"90ms-RKSJ-H", "EUC-H",        "GBK-EUC-H",      "ETen-B5-V",
                                   "KSCms-UHC-H", "UniGB-UCS2-H", "UniJIS-UTF16-V", "Identity-H"};
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    PdfCMap cmap = PdfCMap::parse(text);
    int count = 0;
    for (const auto& code : cmap.split(text)) {
        cmap.cidOf(code);
        cmap.unicodeOf(code.value);
        cmap.lengthOf(code.value);
        if (++count > 4096) break;
    }
    if (auto cjk = CjkCmap::forName(kNames[data[0] % 8])) {
        count = 0;
        for (uint32_t code : cjk->split(text)) {
            cjk->unicodeOf(code);
            if (++count > 256) break;
        }
    }
    return 0;
}
