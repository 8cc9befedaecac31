/*
 * UTF-16 code-point helpers built on ICU character data: stepping through code points, bidi
 * classification, CJK and right-to-left screening, case folding, white-space trimming,
 * lone-surrogate repair and UTF-8 conversion. Most routines walk the string with codePointAt and
 * advance by the length it reports. An unpaired surrogate therefore counts as one unit of its own
 * and is never joined to a neighbour. foldCase and replaceLoneSurrogates keep the number of UTF-16
 * units, so offsets taken on the input still index the output.
 */
#include "pdf_graphics/text/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace chalkor::text {

// Requires i < s.size(). A lead unit followed by a trail unit yields the supplementary code point
// with length 2. Anything else, including a lead unit at the very end, comes back as its single
// unit with length 1, so loops that add *length always move forward.
char32_t codePointAt(const std::u16string& s, size_t i, size_t* length) {
    char16_t u = s[i];
    if (U16_IS_LEAD(u) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
        *length = 2;
        return U16_GET_SUPPLEMENTARY(u, s[i + 1]);
    }
    *length = 1;
    return u;
}

// Mirrors codePointAt: a trail at i-1 preceded by a lead at i-2 gives the pair's code point. The
// caller must derive the step back itself: 2 when the result is above 0xFFFF, else 1.
char32_t codePointBefore(const std::u16string& s, size_t i) {
    char16_t u = s[i - 1];
    if (U16_IS_TRAIL(u) && i >= 2 && U16_IS_LEAD(s[i - 2]))
        return U16_GET_SUPPLEMENTARY(s[i - 2], u);
    return u;
}

// A value above 0xFFFF becomes a surrogate pair. For example, U+1F600 gives lead 0xD800 + (0xF600
// >> 10) = D83D and trail 0xDC00 + (0xF600 & 0x3FF) = DE00.
void appendCodePoint(std::u16string& s, char32_t c) {
    if (c <= 0xFFFF) {
        s.push_back(char16_t(c));
    } else {
        s.push_back(char16_t(U16_LEAD(c)));
        s.push_back(char16_t(U16_TRAIL(c)));
    }
}

namespace {
// These ranges are classed right-to-left before ICU is consulted, whatever u_charDirection reports
// for them.
bool historicRtl(char32_t c) {
    return (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EDFF);
}
}  // namespace

// Only the strong classes count here; numbers, embeddings, overrides and isolates give none,
// unlike bidiKind.
BidiKind strongBidiKind(char32_t c) {
    if (historicRtl(c)) return BidiKind::rtl;
    switch (u_charDirection(UChar32(c))) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
            return BidiKind::rtl;
        case U_LEFT_TO_RIGHT:
            return BidiKind::ltr;
        default:
            return BidiKind::none;
    }
}

// Explicit embeddings, overrides and isolates take their direction, and European and Arabic
// numbers count as ltr. A non-spacing mark inherits previous, or rtl when previous is none. All
// other classes give neutral, so this never returns none.
BidiKind bidiKind(char32_t c, BidiKind previous) {
    if (historicRtl(c)) return BidiKind::rtl;
    switch (u_charDirection(UChar32(c))) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_RIGHT_TO_LEFT_ISOLATE:
            return BidiKind::rtl;
        case U_LEFT_TO_RIGHT:
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
        case U_LEFT_TO_RIGHT_ISOLATE:
        case U_EUROPEAN_NUMBER:
        case U_ARABIC_NUMBER:
            return BidiKind::ltr;
        case U_DIR_NON_SPACING_MARK:
            return previous == BidiKind::none ? BidiKind::rtl : previous;
        default:
            return BidiKind::neutral;
    }
}

// Returns the first ltr or rtl found. An empty string, or one with no strong character, gives
// none.
BidiKind firstStrongKind(const std::u16string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += n) {
        BidiKind k = strongBidiKind(codePointAt(s, i, &n));
        if (k != BidiKind::none) return k;
    }
    return BidiKind::none;
}

// A cheap per-unit screen where true only means a closer look is needed. Every unit from U+0590 up
// counts, which includes all surrogates and so every supplementary code point.
bool mayHaveRtl(const std::u16string& s) {
    for (char16_t u : s) {
        if (u >= 0x0590 || (u >= 0x0300 && u <= 0x036F) || (u >= 0x0483 && u <= 0x0489))
            return true;
    }
    return false;
}

bool hasCjk(const std::u16string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += n) {
        // Whole code points are tested, so supplementary ideographs from U+20000 are compared as
        // one value rather than as surrogate units.
        char32_t c = codePointAt(s, i, &n);
        if ((c >= 0x2E80 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
            (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
            (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF01 && c <= 0xFF60) ||
            (c >= 0xFF66 && c <= 0xFF9D) || (c >= 0x20000 && c <= 0x323AF) ||
            (c >= 0x2F800 && c <= 0x2FA1F))
            return true;
    }
    return false;
}

char32_t foldCase(char32_t c) {
    // Lower-case first so that U+0130 (whose simple fold is itself) meets "i"; then the
    // simple fold, which maps one code point to one code point.
    auto folded = char32_t(u_foldCase(u_tolower(UChar32(c)), U_FOLD_CASE_DEFAULT));
    // A fold that crosses the 0xFFFF boundary would change the UTF-16 length from 1 to 2 or back;
    // the input is kept instead.
    if ((folded > 0xFFFF) != (c > 0xFFFF)) return c;
    return folded;
}

std::u16string foldCase(const std::u16string& s) {
    std::u16string out;
    out.reserve(s.size());
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += n) {
        char32_t c = codePointAt(s, i, &n);
        // A lone surrogate comes back from codePointAt with length 1. It is copied unchanged
        // rather than sent through ICU, keeping one output unit per input unit.
        if (n == 1 && U16_IS_SURROGATE(s[i])) {
            out.push_back(s[i]);
            continue;
        }
        appendCodePoint(out, foldCase(c));
    }
    return out;
}

// Covers the underscore plus any code point whose general category is a letter, a decimal digit or
// a mark.
bool isWordChar(char32_t c) {
    if (c == U'_') return true;
    int32_t mask = U_GET_GC_MASK(UChar32(c));
    return (mask & (U_GC_L_MASK | U_GC_ND_MASK | U_GC_M_MASK)) != 0;
}

// Matches the Arabic letter mark, LRM, RLM, the embedding and override controls U+202A–U+202E, and
// the isolates U+2066–U+2069.
bool isBidiFormattingControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool isWhiteSpace(char32_t c) {
    return u_isUWhiteSpace(UChar32(c)) != 0;
}

std::u16string trimmed(const std::u16string& s) {
    size_t b = 0, e = s.size();
    size_t n = 0;
    while (b < e && isWhiteSpace(codePointAt(s, b, &n))) b += n;
    while (e > b && isWhiteSpace(codePointBefore(s, e)))
        e -= codePointBefore(s, e) > 0xFFFF ? 2 : 1;
    return s.substr(b, e - b);
}

bool hasLoneSurrogate(const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        // A valid pair is skipped as one (this ++i plus the loop's). Any surrogate reaching the
        // next test is unpaired.
        if (U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
            ++i;
            continue;
        }
        if (U16_IS_SURROGATE(s[i])) return true;
    }
    return false;
}

std::u16string replaceLoneSurrogates(std::u16string s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
            ++i;
            continue;
        }
        // One U+FFFD replaces one unit, so the length and every offset stay the same.
        if (U16_IS_SURROGATE(s[i])) s[i] = 0xFFFD;
    }
    return s;
}

std::string toUtf8(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += n) {
        char32_t c = codePointAt(s, i, &n);
        // A lone surrogate from codePointAt is written as U+FFFD, which becomes the three bytes EF
        // BF BD.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            // This is the two-byte form; for example, U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 =
            // A9.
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
    return out;
}

std::u16string fromUtf8(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte sets the number of continuation bytes: 0xxxxxxx gives 0, 110xxxxx gives 1,
        // 1110xxxx gives 2 and 11110xxx gives 3. A continuation byte or anything from F8 up gives
        // -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // For a multi-byte lead, i + extra must still be inside s, or the sequence is truncated.
        // The +1 makes this test never fire for ASCII.
        if (extra < 0 || i + size_t(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps only the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra
        // bytes.
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            auto t = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((t & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (t & 0x3F);
        }
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Only the lead byte is consumed, so each following continuation byte is then rejected
            // on its own. For example, a trailing E2 82 yields two U+FFFD.
            ++i;
            continue;
        }
        appendCodePoint(out, c);
        i += size_t(extra) + 1;
    }
    return out;
}

}  // namespace chalkor::text
