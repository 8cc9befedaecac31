/*
 * Reads the text of a PDF CMap or ToUnicode map and answers lookups on the result. A small Lexer
 * turns the PostScript-like text into tokens. parse scans those tokens for def and usecmap and for
 * the begin…end blocks, and fills codespace ranges, CID and notdef maps and Unicode maps. Entry
 * counts are capped by the limits constants, and only the first problem met is kept. split uses
 * the codespace ranges to cut a string into codes, then cidOf and unicodeOf turn each code into a
 * CID or into UTF-8 text.
 */
#include "pdf_graphics/fonts/cmap.h"

#include "pdf_graphics/fonts/glyph_list.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

// A high surrogate followed by a low one becomes one code point. Any other unit, including an
// unpaired surrogate, is handed to appendUtf8 as is.
std::string utf16ToUtf8(const std::u16string& u) {
    std::string out;
    for (size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
            u[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

namespace {

// NUL counts as white space, as it does in PDF syntax.
bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}
bool isDelim(char c) {
    return c == '<' || c == '>' || c == '[' || c == ']' || c == '/' || c == '(' || c == ')' ||
           c == '{' || c == '}' || c == '%';
}

// One lexical item; end is the default kind, returned once the input is used up.
struct Token {
    enum Kind { end, hex, number, name, word, open, close, string } kind = end;
    std::string text;  // hex: the bytes; name: without '/'
};

// A minimal tokenizer over a string_view, which must outlive it; next() advances p_ and yields the
// end token once the text is exhausted.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}
    Token next() {
        for (;;) {
            while (p_ < s_.size() && isWhite(s_[p_])) ++p_;
            if (p_ < s_.size() && s_[p_] == '%') {
                while (p_ < s_.size() && s_[p_] != '\n' && s_[p_] != '\r') ++p_;
                continue;
            }
            break;
        }
        Token t;
        if (p_ >= s_.size()) return t;
        char c = s_[p_];
        if (c == '<' && p_ + 1 < s_.size() && s_[p_ + 1] == '<') {
            p_ += 2;
            t.kind = Token::word;
            t.text = "<<";
            return t;
        }
        if (c == '>' && p_ + 1 < s_.size() && s_[p_ + 1] == '>') {
            p_ += 2;
            t.kind = Token::word;
            t.text = ">>";
            return t;
        }
        // Characters that are not hex digits are skipped, and a final odd digit is padded with
        // zero, so <41 4> gives the bytes 0x41 0x40.
        if (c == '<') {
            ++p_;
            t.kind = Token::hex;
            int hi = -1;
            while (p_ < s_.size() && s_[p_] != '>') {
                char h = s_[p_++];
                int v = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
                if (v < 0) continue;
                if (hi < 0) {
                    hi = v;
                } else {
                    t.text.push_back(char(hi << 4 | v));
                    hi = -1;
                }
            }
            if (hi >= 0) t.text.push_back(char(hi << 4));
            // Steps over the closing '>'; when the string is unterminated this only moves p_ past
            // the end, which the size checks treat as exhausted.
            ++p_;
            return t;
        }
        if (c == '[' || c == ']') {
            ++p_;
            t.kind = c == '[' ? Token::open : Token::close;
            return t;
        }
        if (c == '(') {
            int depth = 0;
            t.kind = Token::string;
            while (p_ < s_.size()) {
                char x = s_[p_++];
                // A backslash stores the next character literally, with no escape translation, so
                // "\)" adds ')' without closing the string.
                if (x == '\\') {
                    if (p_ < s_.size()) t.text.push_back(s_[p_++]);
                    continue;
                }
                // The outer '(' raises depth to 1 without being stored; nested parentheses are
                // kept in the text.
                if (x == '(' && depth++ == 0) continue;
                if (x == ')' && --depth == 0) break;
                t.text.push_back(x);
            }
            return t;
        }
        size_t start = p_;
        if (c == '/')
            ++p_;
        else if (isDelim(c)) {
            ++p_;
            t.kind = Token::word;
            t.text = std::string(1, c);
            return t;
        }
        while (p_ < s_.size() && !isWhite(s_[p_]) && !isDelim(s_[p_])) ++p_;
        std::string_view w = s_.substr(start, p_ - start);
        if (c == '/') {
            t.kind = Token::name;
            t.text = std::string(w.substr(1));
        } else if (!w.empty() && (isdigit(uint8_t(w[0])) || w[0] == '-')) {
            t.kind = Token::number;
            t.text = std::string(w);
        } else {
            t.kind = Token::word;
            t.text = std::string(w);
        }
        return t;
    }

private:
    std::string_view s_;
    size_t p_ = 0;
};

// Big-endian value of up to four bytes, e.g. the bytes 0x01 0x02 give 0x0102; bytes past the
// fourth are ignored.
uint32_t bytesValue(const std::string& b) {
    uint32_t v = 0;
    for (size_t i = 0; i < b.size() && i < 4; ++i) v = v << 8 | uint8_t(b[i]);
    return v;
}

// Pairs bytes into big-endian UTF-16 units; an odd final byte becomes a unit of its own, e.g. 0x00
// 0x41 0x42 gives 0x0041 0x0042.
std::u16string toUnits(const std::string& bytes) {
    std::u16string u;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        u.push_back(char16_t(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1])));
    if (bytes.size() % 2) u.push_back(char16_t(uint8_t(bytes.back())));
    return u;
}

std::optional<long long> toNumber(const Token& t) {
    // Eighteen digits stay below the long long maximum, so strtoll cannot overflow; longer tokens
    // are rejected.
    if (t.kind != Token::number || t.text.size() > 18) return std::nullopt;
    char* end = nullptr;
    long long v = std::strtoll(t.text.c_str(), &end, 10);
    // Trailing characters such as a decimal point make the token no integer.
    if (*end != '\0') return std::nullopt;
    return v;
}

}  // namespace

// One two-byte codespace and one CID range from 0x0000 to 0xFFFF starting at CID 0, so every
// two-byte code maps to the CID equal to its value.
PdfCMap PdfCMap::identity(bool vertical) {
    PdfCMap m;
    m.name_ = vertical ? "Identity-V" : "Identity-H";
    m.wmode_ = vertical ? 1 : 0;
    m.codespaces_.push_back({0, 0xFFFF, 2});
    m.cids_[{2, 0}] = CidRange{0xFFFF, 0};
    return m;
}

// Non-word tokens collect as operands until a word acts on them. The block keywords instead read
// their entries straight from the lexer until the matching end word or a malformed entry.
PdfCMap PdfCMap::parse(std::string_view text) {
    PdfCMap m;
    Lexer lex(text);
    std::vector<Token> operands;
    size_t entries = 0;
    // Counts each mapping entry across all block kinds. After the limit it returns true, so
    // callers skip the entry, and the problem is recorded only once.
    auto full = [&] {
        if (++entries <= limits::kMaxCmapEntries) return false;
        if (m.problem_.empty())
            m.problem_ = "more than " + std::to_string(limits::kMaxCmapEntries) +
                         " mappings; the rest are dropped";
        return true;
    };
    // A block ends at its end word before an entry; anywhere else it breaks off.
    auto brokenOff = [&](const std::string& block) {
        if (m.problem_.empty())
            m.problem_ = "a " + block + " block breaks off at a malformed entry";
    };
    auto ended = [&](const Token& t, const std::string& block) {
        if (t.kind != Token::word || t.text != "end" + block) brokenOff(block);
    };
    for (Token t = lex.next(); t.kind != Token::end; t = lex.next()) {
        if (t.kind != Token::word) {
            operands.push_back(t);
            // Only the most recent operands matter to def and usecmap, so the list is kept to
            // sixteen.
            if (operands.size() > 16) operands.erase(operands.begin());
            continue;
        }
        const std::string& w = t.text;
        // The key is the operand before the value, as in "/WMode 1 def".
        if (w == "def" && operands.size() >= 2) {
            const Token& key = operands[operands.size() - 2];
            const Token& val = operands.back();
            if (key.kind == Token::name && key.text == "WMode") {
                if (auto v = toNumber(val)) m.wmode_ = int(*v);
            } else if (key.kind == Token::name && key.text == "CMapName" &&
                       val.kind == Token::name) {
                m.name_ = val.text;
            }
        } else if (w == "usecmap" && !operands.empty() && operands.back().kind == Token::name) {
            const std::string& used = operands.back().text;
            // Identity maps are built in and merged directly; any other used map is only named in
            // useName_ for resolution elsewhere.
            if (used == "Identity-H" || used == "Identity-V") {
                PdfCMap id = identity(used == "Identity-V");
                m.codespaces_.insert(m.codespaces_.end(), id.codespaces_.begin(),
                                     id.codespaces_.end());
                for (auto& e : id.cids_) m.cids_.insert(e);
            } else {
                m.useName_ = used;
            }
        } else if (w == "begincodespacerange") {
            for (;;) {
                Token lo = lex.next();
                if (lo.kind != Token::hex) {
                    ended(lo, "codespacerange");
                    break;
                }
                Token hi = lex.next();
                if (hi.kind != Token::hex) {
                    brokenOff("codespacerange");
                    break;
                }
                int len = int(lo.text.size());
                // Bad lengths, mismatched lengths or a full table skip the entry but keep reading
                // the block.
                if (len < 1 || len > 4 || hi.text.size() != lo.text.size()) continue;
                if (int(m.codespaces_.size()) >= limits::kMaxCmapCodespaceRanges) continue;
                m.codespaces_.push_back({bytesValue(lo.text), bytesValue(hi.text), len});
            }
        } else if (w == "begincidrange" || w == "beginnotdefrange") {
            auto& target = w == "begincidrange" ? m.cids_ : m.notdefs_;
            // Dropping "begin" gives "cidrange" and the like, which name the block's end word and
            // its problem message.
            const std::string block = w.substr(5);
            for (;;) {
                Token lo = lex.next();
                if (lo.kind != Token::hex) {
                    ended(lo, block);
                    break;
                }
                Token hi = lex.next();
                auto cid = toNumber(lex.next());
                if (hi.kind != Token::hex || !cid) {
                    brokenOff(block);
                    break;
                }
                int len = int(lo.text.size());
                if (len < 1 || len > 4 || full()) continue;
                uint32_t l = bytesValue(lo.text), h = bytesValue(hi.text);
                // Reversed ranges and negative CIDs are dropped without ending the block.
                if (h < l || *cid < 0) continue;
                // Keys pair the byte length with the low code, so <41> and <0041> stay distinct; a
                // repeated key overwrites the earlier entry.
                target[{len, l}] = CidRange{h, uint32_t(*cid)};
            }
        } else if (w == "begincidchar" || w == "beginnotdefchar") {
            auto& target = w == "begincidchar" ? m.cids_ : m.notdefs_;
            const std::string block = w.substr(5);
            for (;;) {
                Token code = lex.next();
                if (code.kind != Token::hex) {
                    ended(code, block);
                    break;
                }
                Token number = lex.next();
                auto cid = toNumber(number);
                if (!cid) {
                    brokenOff(block);
                    break;
                }
                int len = int(code.text.size());
                if (len < 1 || len > 4 || *cid < 0 || full()) continue;
                uint32_t v = bytesValue(code.text);
                // A single code is stored as a range whose high and low ends are equal.
                target[{len, v}] = CidRange{v, uint32_t(*cid)};
            }
        } else if (w == "beginbfchar") {
            for (;;) {
                Token code = lex.next();
                if (code.kind != Token::hex) {
                    ended(code, "bfchar");
                    break;
                }
                Token dst = lex.next();
                if (full()) continue;
                if (dst.kind == Token::hex) {
                    // Unicode entries are keyed by code value alone, without the byte length.
                    m.chars_[bytesValue(code.text)] = toUnits(dst.text);
                } else if (dst.kind == Token::name) {
                    std::string utf8 = unicodeOfGlyphName(dst.text);
                    std::u16string u;
                    // Names map to BMP text here; others are rare in ToUnicode maps.
                    for (size_t i = 0; i < utf8.size();) {
                        uint8_t b = uint8_t(utf8[i]);
                        char32_t cp = b < 0x80   ? b
                                      : b < 0xE0 ? b & 0x1F
                                      : b < 0xF0 ? b & 0x0F
                                                 : b & 0x07;
                        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                        for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
                            cp = cp << 6 | (uint8_t(utf8[i + k]) & 0x3F);
                        i += n;
                        if (cp >= 0x10000) {
                            cp -= 0x10000;
                            u.push_back(char16_t(0xD800 + (cp >> 10)));
                            u.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
                        } else {
                            u.push_back(char16_t(cp));
                        }
                    }
                    m.chars_[bytesValue(code.text)] = u;
                } else {
                    brokenOff("bfchar");
                    break;
                }
            }
        } else if (w == "beginbfrange") {
            for (;;) {
                Token lo = lex.next();
                if (lo.kind != Token::hex) {
                    ended(lo, "bfrange");
                    break;
                }
                Token hi = lex.next();
                if (hi.kind != Token::hex) {
                    brokenOff("bfrange");
                    break;
                }
                uint32_t l = bytesValue(lo.text), h = bytesValue(hi.text);
                Token dst = lex.next();
                if (dst.kind == Token::hex) {
                    // Unlike the array form, a hex destination keeps one entry for the whole span,
                    // whose last unit is advanced per code in unicodeOf.
                    if (h < l || h - l >= limits::kMaxCmapRangeSpan || full()) continue;
                    m.ranges_[l] = BfRange{h, toUnits(dst.text)};
                } else if (dst.kind == Token::open) {
                    // Each array element maps the next code in turn. Elements past hi or past the
                    // span limit are still read so the lexer stays in step, and the closing
                    // bracket ends the loop.
                    uint32_t c = l;
                    for (Token d = lex.next(); d.kind == Token::hex; d = lex.next(), ++c) {
                        if (c <= h && c - l < limits::kMaxCmapRangeSpan && !full())
                            m.chars_[c] = toUnits(d.text);
                    }
                } else {
                    brokenOff("bfrange");
                    break;
                }
            }
        }
        // Every word ends an operand sequence, whether or not it was acted on.
        operands.clear();
    }
    return m;
}

// Checks byte by byte, e.g. a two-byte range <8140>-<9FFC> accepts 0x8A50 but not 0x8A30, whose
// second byte lies below 0x40.
bool PdfCMap::inCodespace(uint32_t value, int length) const {
    for (const auto& r : codespaces_) {
        if (r.length != length) continue;
        // Each byte lies within the range's bytes at that position.
        bool ok = true;
        for (int i = 0; i < length && ok; ++i) {
            int shift = 8 * (length - 1 - i);
            uint32_t b = value >> shift & 0xFF, lo = r.lo >> shift & 0xFF,
                     hi = r.hi >> shift & 0xFF;
            ok = b >= lo && b <= hi;
        }
        if (ok) return true;
    }
    return false;
}

std::vector<PdfCMap::Code> PdfCMap::split(std::string_view bytes) const {
    std::vector<Code> out;
    size_t i = 0;
    // With no codespace ranges, the string is read as two-byte codes and a final odd byte is
    // dropped.
    if (codespaces_.empty()) {
        for (; i + 1 < bytes.size(); i += 2)
            out.push_back({uint32_t(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1])), 2});
        return out;
    }
    int shortest = 4;
    for (const auto& r : codespaces_) shortest = std::min(shortest, r.length);
    while (i < bytes.size()) {
        uint32_t v = 0;
        int matched = 0;
        // Grows the candidate one byte at a time and takes the shortest length that falls in a
        // codespace.
        for (int len = 1; len <= 4 && i + size_t(len) <= bytes.size(); ++len) {
            v = v << 8 | uint8_t(bytes[i + size_t(len) - 1]);
            if (inCodespace(v, len)) {
                matched = len;
                break;
            }
        }
        if (matched == 0) {
            // No range matches: take the shortest partially matching range's length.
            int len = 0;
            for (const auto& r : codespaces_) {
                uint8_t b = uint8_t(bytes[i]);
                int shift = 8 * (r.length - 1);
                if (b >= (r.lo >> shift & 0xFF) && b <= (r.hi >> shift & 0xFF) &&
                    (len == 0 || r.length < len))
                    len = r.length;
            }
            matched = len ? len : shortest;
            if (i + size_t(matched) > bytes.size()) break;  // a partial final code is dropped
            v = 0;
            for (int k = 0; k < matched; ++k) v = v << 8 | uint8_t(bytes[i + size_t(k)]);
        }
        out.push_back({v, matched});
        i += size_t(matched);
    }
    return out;
}

// The shortest length whose value fits and lies in a codespace. Otherwise the length follows the
// value's size, e.g. 0x1234 gives 2.
int PdfCMap::lengthOf(uint32_t value) const {
    if (codespaces_.empty()) return 2;
    for (int len = 1; len <= 4; ++len) {
        if (len < 4 && value >> (8 * len) != 0) continue;
        if (inCodespace(value, len)) return len;
    }
    return value > 0xFFFFFF ? 4 : value > 0xFFFF ? 3 : value > 0xFF ? 2 : 1;
}

uint32_t PdfCMap::cidOf(Code code) const {
    auto lookup =
        [&](const std::map<std::pair<int, uint32_t>, CidRange>& map) -> std::optional<uint32_t> {
        // Steps back from upper_bound to the last range starting at or below the code, then checks
        // that its length matches and its high end covers the code.
        auto it = map.upper_bound({code.length, code.value});
        if (it == map.begin()) return std::nullopt;
        --it;
        if (it->first.first != code.length || code.value > it->second.hi) return std::nullopt;
        // Offset from the range start, e.g. a range from 0x0100 to 0x01FF at CID 500 maps 0x0105
        // to 505.
        return it->second.cid + (code.value - it->first.second);
    };
    if (auto c = lookup(cids_)) return *c;
    // Unmapped codes give CID 0; the notdef maps are not consulted here.
    return 0;
}

// Single-code entries take precedence over ranges; nullopt means the code is not mapped at all.
std::optional<std::string> PdfCMap::unicodeOf(uint32_t code) const {
    auto c = chars_.find(code);
    if (c != chars_.end()) return utf16ToUtf8(c->second);
    auto it = ranges_.upper_bound(code);
    if (it == ranges_.begin()) return std::nullopt;
    --it;
    if (code > it->second.hi) return std::nullopt;
    std::u16string u = it->second.base;
    // A mapped range with an empty destination yields empty text rather than nullopt.
    if (u.empty()) return std::string();
    // The last unit is advanced by the offset, e.g. range <0041>-<0043> to <0061> gives 0x0062 for
    // code 0x42.
    u.back() = char16_t(u.back() + (code - it->first));
    return utf16ToUtf8(u);
}

}  // namespace chalkor
