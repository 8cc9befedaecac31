/*
 * Converts text between PDFDocEncoding bytes, UTF-8, UTF-32 and UTF-16. appendUtf8 is the single
 * UTF-8 encoder: encodeUtf8 and utf16BeToUtf8 pass each code point through it, so invalid values
 * become U+FFFD in one place. decodeUtf8 goes the other way and replaces each malformed sequence
 * with one U+FFFD.
 */
#include "pdf_cos/text.h"

namespace chalkor::text {

namespace {
constexpr char16_t kDoc18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr char16_t kDoc80[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                 0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
}  // namespace

char32_t pdfDocToUnicode(uint8_t b) {
    // Bytes 0x18 to 0x1F and 0x80 to 0x9E index the two tables by their distance from the range
    // start, so 0x82 reads kDoc80[2]. Every other byte except 0xA0 keeps its own value.
    if (b >= 0x18 && b <= 0x1F) return kDoc18[b - 0x18];
    if (b >= 0x80 && b <= 0x9E) return kDoc80[b - 0x80];
    if (b == 0xA0) return 0x20AC;
    return b;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    // Uses one to four bytes depending on the size of c. For example, U+00E9 takes the two-byte
    // branch: 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint8_t b = uint8_t(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // The lead byte gives the sequence length. A stray continuation byte, or a byte 0xF8 and
        // above, gives 0, which marks the sequence bad.
        int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Checking the length first keeps the loop from reading past the end of s.
        bool ok = len != 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            uint8_t cb = uint8_t(s[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (cb & 0x3F);
        }
        // Reject overlong forms, surrogates and values past the Unicode range.
        if (ok && ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) ||
                   c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.push_back(c);
            i += len;
        } else {
            // A bad sequence yields one U+FFFD and skips the continuation bytes after its first
            // byte, so a truncated "\xE2\x82" at the end produces one replacement, not two.
            out.push_back(0xFFFD);
            ++i;
            while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

std::string encodeUtf8(std::u32string_view t) {
    std::string out;
    out.reserve(t.size());
    for (char32_t c : t) appendUtf8(out, c);
    return out;
}

std::u16string toUtf16(std::u32string_view t) {
    std::u16string out;
    out.reserve(t.size());
    for (char32_t c : t) {
        if (c > 0x10FFFF) c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D and
            // 0xDE00.
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

std::string utf16BeToUtf8(std::string_view bytes) {
    std::string out;
    // An odd trailing byte falls out of this count.
    size_t n = bytes.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        char32_t u = (char32_t(uint8_t(bytes[2 * i])) << 8) | uint8_t(bytes[2 * i + 1]);
        // A high surrogate is joined with the next unit only when that unit is a low surrogate.
        // Otherwise it goes alone to appendUtf8, which turns it into U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            char32_t l = (char32_t(uint8_t(bytes[2 * i + 2])) << 8) | uint8_t(bytes[2 * i + 3]);
            if (l >= 0xDC00 && l <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

}  // namespace chalkor::text
