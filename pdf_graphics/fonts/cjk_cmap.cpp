/*
 * Splits byte strings into codes for the predefined CJK CMaps and turns each code into UTF-8 text.
 * forName matches a CMap name, folding a "-V" suffix onto its "-H" entry, and returns a CjkCmap of
 * one Kind. split groups bytes by that Kind's lead-byte rules. unicodeOf decodes UCS-2/UTF-16
 * codes arithmetically. Every other code goes through decodeCodePageCharacter with the ICU
 * converter for its Kind, and results are kept in a per-object cache.
 */
#include "pdf_graphics/fonts/cjk_cmap.h"

#include <unicode/ucnv.h>

#include <array>
#include <map>
#include <mutex>

#include "pdf_graphics/fonts/glyph_list.h"

namespace chalkor {

namespace {

// Pairs a predefined horizontal CMap name with the byte encoding that splits and decodes its
// strings.
struct Known {
    std::string_view name;
    CjkCmap::Kind kind;
};

// The predefined CJK CMaps with a byte encoding of their own, horizontal forms ("-H"); the
// vertical "-V" forms share them. Identity and the CID-only maps are not listed.
constexpr std::array<Known, 38> kKnown = {{
    {"83pv-RKSJ-H", CjkCmap::Kind::shiftJis},
    {"90ms-RKSJ-H", CjkCmap::Kind::shiftJis},
    {"90msp-RKSJ-H", CjkCmap::Kind::shiftJis},
    {"90pv-RKSJ-H", CjkCmap::Kind::shiftJis},
    {"78-RKSJ-H", CjkCmap::Kind::shiftJis},
    {"78ms-RKSJ-H", CjkCmap::Kind::shiftJis},
    {"Add-RKSJ-H", CjkCmap::Kind::shiftJis},
    {"Ext-RKSJ-H", CjkCmap::Kind::shiftJis},
    {"RKSJ-H", CjkCmap::Kind::shiftJis},
    {"EUC-H", CjkCmap::Kind::eucJp},
    {"78-EUC-H", CjkCmap::Kind::eucJp},
    {"GB-EUC-H", CjkCmap::Kind::gbk},
    {"GBpc-EUC-H", CjkCmap::Kind::gbk},
    {"GBK-EUC-H", CjkCmap::Kind::gbk},
    {"GBKp-EUC-H", CjkCmap::Kind::gbk},
    {"GBK2K-H", CjkCmap::Kind::gbk},
    {"GBT-EUC-H", CjkCmap::Kind::gbk},
    {"GBTpc-EUC-H", CjkCmap::Kind::gbk},
    {"GB-H", CjkCmap::Kind::gbk},
    {"B5pc-H", CjkCmap::Kind::big5},
    {"ETen-B5-H", CjkCmap::Kind::big5},
    {"ETenms-B5-H", CjkCmap::Kind::big5},
    {"HKscs-B5-H", CjkCmap::Kind::big5},
    {"HKdla-B5-H", CjkCmap::Kind::big5},
    {"HKdlb-B5-H", CjkCmap::Kind::big5},
    {"HKgccs-B5-H", CjkCmap::Kind::big5},
    {"HKm314-B5-H", CjkCmap::Kind::big5},
    {"HKm471-B5-H", CjkCmap::Kind::big5},
    {"KSC-EUC-H", CjkCmap::Kind::uhc},
    {"KSCms-UHC-H", CjkCmap::Kind::uhc},
    {"KSCms-UHC-HW-H", CjkCmap::Kind::uhc},
    {"KSCpc-EUC-H", CjkCmap::Kind::uhc},
    {"KSC-H", CjkCmap::Kind::uhc},
    {"UniGB-UCS2-H", CjkCmap::Kind::ucs2},
    {"UniCNS-UCS2-H", CjkCmap::Kind::ucs2},
    {"UniJIS-UCS2-H", CjkCmap::Kind::ucs2},
    {"UniJIS-UCS2-HW-H", CjkCmap::Kind::ucs2},
    {"UniKS-UCS2-H", CjkCmap::Kind::ucs2},
}};

// The UTF-16 CMaps all share Kind::utf16, so only their names are listed here.
constexpr std::array<std::string_view, 4> kUtf16 = {"UniGB-UTF16-H", "UniCNS-UTF16-H",
                                                    "UniJIS-UTF16-H", "UniKS-UTF16-H"};

// The ICU converter name for a Kind; ucs2 and utf16 get nullptr because unicodeOf decodes them
// without a converter.
const char* codePageOf(CjkCmap::Kind kind) {
    switch (kind) {
        case CjkCmap::Kind::shiftJis:
            return "ibm-943_P15A-2003";  // Shift_JIS, Windows flavour
        case CjkCmap::Kind::eucJp:
            return "EUC-JP";
        case CjkCmap::Kind::gbk:
            return "GBK";
        case CjkCmap::Kind::big5:
            return "windows-950";
        case CjkCmap::Kind::uhc:
            return "windows-949";
        default:
            return nullptr;
    }
}

}  // namespace

// A converter is opened and closed on every call, which is why unicodeOf caches its results.
std::string decodeCodePageCharacter(const char* codePage, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(codePage, &status);
    if (U_FAILURE(status) || !conv) return {};
    // With the stop callback, bytes the code page cannot map set an error status instead of being
    // replaced, so the call returns empty.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    UChar buf[8];
    status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, buf, 8, bytes.data(), int32_t(bytes.size()), &status);
    ucnv_close(conv);
    // One or two UTF-16 units are accepted, so a character outside the BMP still counts as a
    // single character.
    if (U_FAILURE(status) || n <= 0 || n > 2) return {};
    std::u16string u(buf, buf + n);
    std::string out;
    for (size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        // Joins a high surrogate with the unit after it, e.g. D83D DE00 gives 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        }
        if (c == 0xFFFD || c == 0x1A) return {};  // substitution characters
        appendUtf8(out, c);
    }
    return out;
}

std::shared_ptr<const CjkCmap> CjkCmap::forName(std::string_view name) {
    // Shorter names cannot carry the two-character "-H"/"-V" suffix looked at below.
    if (name.size() < 3) return nullptr;
    bool vertical = name.substr(name.size() - 2) == "-V";
    std::string horizontal(name);
    // A vertical name is looked up by its horizontal form, e.g. "GBK-EUC-V" becomes "GBK-EUC-H";
    // only the vertical flag tells them apart.
    if (vertical) horizontal[horizontal.size() - 1] = 'H';
    for (const auto& k : kKnown)
        if (k.name == horizontal)
            return std::shared_ptr<const CjkCmap>(new CjkCmap(k.kind, vertical));
    for (auto u : kUtf16)
        if (u == horizontal)
            return std::shared_ptr<const CjkCmap>(new CjkCmap(Kind::utf16, vertical));
    return nullptr;
}

// Each case either takes a multi-byte code and continues, or breaks out to the bottom, where the
// byte becomes a one-byte code.
std::vector<uint32_t> CjkCmap::split(std::string_view s) const {
    std::vector<uint32_t> out;
    auto b = [&](size_t i) { return uint8_t(s[i]); };
    for (size_t i = 0; i < s.size();) {
        uint8_t c = b(i);
        switch (kind_) {
            case Kind::shiftJis:
                // A Shift-JIS lead byte with a byte after it forms one code, e.g. 0x82 0xA0 gives
                // 0x82A0; a lead byte at the end falls through as a single byte.
                if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < s.size()) {
                    out.push_back(uint32_t(c) << 8 | b(i + 1));
                    i += 2;
                    continue;
                }
                break;
            case Kind::eucJp:
                if (c == 0x8E && i + 1 < s.size()) {
                    out.push_back(0x8E00 | b(i + 1));
                    i += 2;
                    continue;
                }
                if (c == 0x8F && i + 2 < s.size()) {
                    out.push_back(0x8F00 | b(i + 1));  // JIS X 0212: the third byte is dropped
                    i += 3;
                    continue;
                }
                if (c >= 0xA1 && c <= 0xFE && i + 1 < s.size()) {
                    out.push_back(uint32_t(c) << 8 | b(i + 1));
                    i += 2;
                    continue;
                }
                break;
            case Kind::gbk:
            case Kind::big5:
            case Kind::uhc:
                // The same lead-byte test serves all three encodings: any byte from 0x81 to 0xFE
                // followed by another byte starts a two-byte code.
                if (c >= 0x81 && c != 0xFF && i + 1 < s.size()) {
                    out.push_back(uint32_t(c) << 8 | b(i + 1));
                    i += 2;
                    continue;
                }
                break;
            case Kind::ucs2:
            case Kind::utf16:
                // For the four-byte form the third byte must be a low-surrogate lead byte, e.g. D8
                // 3D DE 00 becomes the single code 0xD83DDE00.
                if (kind_ == Kind::utf16 && i + 3 < s.size() && c >= 0xD8 && c <= 0xDB &&
                    b(i + 2) >= 0xDC && b(i + 2) <= 0xDF) {
                    // A surrogate pair is one code of four bytes.
                    out.push_back(uint32_t(c) << 24 | uint32_t(b(i + 1)) << 16 |
                                  uint32_t(b(i + 2)) << 8 | b(i + 3));
                    i += 4;
                    continue;
                }
                if (i + 1 < s.size()) {
                    out.push_back(uint32_t(c) << 8 | b(i + 1));
                    i += 2;
                    continue;
                }
                ++i;  // a final odd byte carries no code
                continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

std::string CjkCmap::unicodeOf(uint32_t code) const {
    // A code above 0xFFFF is a surrogate pair packed by split, e.g. 0xD83DDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate code yields empty text.
    if (kind_ == Kind::ucs2 || kind_ == Kind::utf16) {
        std::string out;
        if (code > 0xFFFF) {
            uint32_t hi = code >> 16, lo = code & 0xFFFF;
            appendUtf8(out, char32_t(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00)));
        } else if (code < 0xD800 || code > 0xDFFF) {
            appendUtf8(out, char32_t(code));
        }
        return out;
    }
    if (code < 0x80) return std::string(1, char(code));
    if (code < 0x100) {
        // Single bytes above ASCII: the half-width katakana of Shift-JIS, nothing elsewhere.
        if (kind_ == Kind::shiftJis && code >= 0xA1 && code <= 0xDF) {
            char b = char(code);
            return decodeCodePageCharacter(codePageOf(kind_), std::string_view(&b, 1));
        }
        return {};
    }
    // Only the second byte of a three-byte EUC-JP code survives split, so the character cannot be
    // recovered.
    if (kind_ == Kind::eucJp && (code >> 8) == 0x8F) return {};  // third byte was dropped
    auto cached = cache_.find(code);
    if (cached != cache_.end()) return cached->second;
    std::string bytes;
    bytes.push_back(char(code >> 8));
    bytes.push_back(char(code & 0xFF));
    std::string text = decodeCodePageCharacter(codePageOf(kind_), bytes);
    // Empty results from failed decodes are cached too. The size cap keeps the map bounded while
    // each code is still decoded correctly, just without caching.
    if (cache_.size() < 65536) cache_.emplace(code, text);
    return text;
}

}  // namespace chalkor
