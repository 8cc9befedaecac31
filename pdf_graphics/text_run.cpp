/*
 * Decodes the fonts' UTF-8 into the runs' UTF-16 one sequence at a time. pdfAppendUtf16 appends to
 * out without clearing it, and pdfUtf16FromUtf8 wraps it for a fresh string.
 */
#include "pdf_graphics/text_run.h"

namespace chalkor {

void pdfAppendUtf16(std::string_view utf8, std::u16string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(char16_t(c));
            ++i;
            continue;
        }
        // F0–F4 start four bytes, E0–EF three and C2–DF two. C0, C1, F5 and up, and continuation
        // bytes give 0 and are rejected.
        int length = c >= 0xF0 && c <= 0xF4 ? 4
                     : c >= 0xE0            ? (c <= 0xEF ? 3 : 0)
                     : c >= 0xC2            ? 2
                                            : 0;
        uint32_t cp = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // The whole sequence must lie inside the buffer, and each following byte must be 10xxxxxx.
        bool ok = length > 0 && i + size_t(length) <= n;
        for (int k = 1; ok && k < length; ++k) {
            const unsigned char t = p[i + size_t(k)];
            if ((t & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // This rejects overlong three- and four-byte forms and values above U+10FFFF.
        if (ok && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (!ok) {
            // One replacement for the byte that could not start a sequence; go on after it.
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += size_t(length);
        // An encoded surrogate still consumes its three bytes.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            out.push_back(u'\uFFFD');  // a surrogate on its own is no character
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
}

std::u16string pdfUtf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    pdfAppendUtf16(utf8, out);
    return out;
}

}  // namespace chalkor
