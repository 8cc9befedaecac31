/*
 * Turns a byte buffer into PDF tokens: lex skips whitespace and comments, then dispatches on the
 * first byte to the number, literal string, hex string, name or keyword readers, or emits a
 * delimiter token directly, and advances offset past what it consumed. kClass sorts bytes into
 * regular (0), whitespace (1) and delimiter (2); every reader stops at the first non-regular byte.
 * There are two modes: nextToken returning a CosToken makes its text owned, while nextToken into a
 * CosTokenBuffer may leave text as a view into the lexer's bytes. Keywords of up to three bytes
 * are packed into an integer code and resolved to shared static texts or to per-thread interned
 * copies.
 */
#include "pdf_cos/lexer.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

// Indexed by static_cast of a CosTokenType in cosTokenTypeName, so the order here has to follow
// the enum's order.
constexpr std::string_view kTypeNames[] = {
    "integer",    "real",     "string",    "hexString", "name", "arrayOpen",
    "arrayClose", "dictOpen", "dictClose", "keyword",   "eof",
};

// Operators of content streams and the parser's short words: handed out as shared texts.
constexpr std::string_view kShortKeywords[] = {
    "\"", "'",  "B",  "F",  "G",   "J",   "K",   "M",   "Q",   "R",   "S",   "W",  "b",
    "c",  "d",  "f",  "g",  "h",   "i",   "j",   "k",   "l",   "m",   "n",   "q",  "s",
    "v",  "w",  "y",  "B*", "T*",  "W*",  "b*",  "f*",  "d0",  "d1",  "SC",  "ID", "TD",
    "RG", "BI", "EI", "TJ", "TL",  "DP",  "MP",  "CS",  "BT",  "ET",  "BX",  "EX", "Tc",
    "sc", "Td", "re", "Tf", "rg",  "sh",  "ri",  "Tj",  "Tm",  "cm",  "Do",  "Tr", "Ts",
    "cs", "gs", "Tw", "Tz", "BDC", "BMC", "EMC", "SCN", "end", "obj", "scn",
};

// Open-addressing table from keyword code to shared text; built once.
struct ShortKeywordTable {
    // 512 slots for about eighty words keeps the table sparse, so probe runs stay short and there
    // is always an empty slot to end a search.
    static constexpr size_t kSlots = 512;
    // -1 marks an empty slot; a real code packs at most three bytes, so it is at most 0xFFFFFF and
    // never negative.
    int32_t codes[kSlots];
    const std::string_view* texts[kSlots];

    // Multiplicative hash in 32-bit unsigned arithmetic: the product wraps mod 2^32 and shifting
    // by 23 keeps the top 9 bits, which gives exactly the range 0..511 of kSlots.
    static size_t slot(int32_t code) { return (uint32_t(code) * 2654435761u) >> 23; }

    // Linear probing: each word goes into the first free slot at or after its hash slot, wrapping
    // at the end.
    ShortKeywordTable() {
        for (size_t i = 0; i < kSlots; ++i) {
            codes[i] = -1;
            texts[i] = nullptr;
        }
        for (const auto& word : kShortKeywords) {
            // lexKeyword packs the input bytes itself and looks that code up, so this code must
            // agree with that packing or shared texts are never found.
            int32_t code = cosKeywordCode(word);
            size_t s = slot(code);
            while (codes[s] != -1) s = (s + 1) % kSlots;
            codes[s] = code;
            texts[s] = &word;
        }
    }
    // A search ends at the first matching code or the first empty slot; because slots are never
    // removed, an empty slot proves the code is absent.
    const std::string_view* find(int32_t code) const {
        for (size_t s = slot(code);; s = (s + 1) % kSlots) {
            if (codes[s] == code) return texts[s];
            if (codes[s] == -1) return nullptr;
        }
    }
};

// A function-local static, so the table is built on first use and its initialization is
// thread-safe; the texts it hands out point into kShortKeywords and live for the whole program.
const ShortKeywordTable& shortKeywords() {
    static const ShortKeywordTable table;
    return table;
}

// Other short keywords, remembered per thread up to a cap (no lock needed).
std::unordered_map<int32_t, std::string>& internMap() {
    // thread_local gives each thread its own map. Elements of an unordered_map keep their
    // addresses across rehashing and this code never erases them, so tokens can hold views of
    // these strings.
    thread_local std::unordered_map<int32_t, std::string> map;
    return map;
}

// Divisors for the fast real path; fraction never exceeds digits, which is at most 15 there, so
// the index stays in range.
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Returns -1 for any non-hex byte, which the callers treat as an error in hex strings and as a
// literal '#' in names.
int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// std::to_chars without a format gives the shortest text that reads back to the same double, e.g.
// 1.0 gives "1"; 64 bytes is more than any double needs.
std::string formatReal(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

[[noreturn]] void malformedNumber(std::string_view text, size_t start) {
    throw CosParseException("malformed number \"" + std::string(text) + "\"", int64_t(start));
}

}  // namespace

// Besides the whitespace and delimiters noted below, '%' is a delimiter, so a comment directly
// after a name or keyword ends it.
const uint8_t CosLexer::kClass[256] = {
    // 0x00-0x0F: NUL TAB LF FF CR are whitespace
    1,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    1,
    1,
    0,
    1,
    1,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0x20 SPACE, 0x25 %, 0x28 (, 0x29 ), 0x2F /
    1,
    0,
    0,
    0,
    0,
    2,
    0,
    0,
    2,
    2,
    0,
    0,
    0,
    0,
    0,
    2,
    // 0x3C <, 0x3E >
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    2,
    0,
    2,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0x5B [, 0x5D ]
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    2,
    0,
    2,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0x7B {, 0x7D }
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    2,
    0,
    2,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
};

std::string_view cosTokenTypeName(CosTokenType type) {
    return kTypeNames[static_cast<size_t>(type)];
}

// ---- CosToken ----

void CosToken::copyFrom(const CosToken& other) {
    // Scalars are copied as they are; only the text needs a decision about ownership.
    type_ = other.type_;
    offset_ = other.offset_;
    int_ = other.int_;
    real_ = other.real_;
    keywordCode_ = other.keywordCode_;
    // A copy owns its text unless it is one of the static shared keyword texts.
    bool isStatic = false;
    // Only a keyword that does not own its text can point into the static table, and pointer
    // identity with the table entry tells a shared text apart from an interned per-thread string
    // or a view into lexer bytes with the same code.
    if (other.type_ == CosTokenType::keyword && other.keywordCode_ >= 0 && !other.ownsText_) {
        const std::string_view* s = shortKeywords().find(other.keywordCode_);
        isStatic = s && s->data() == other.text_.data();
    }
    if (isStatic) {
        text_ = other.text_;
        ownsText_ = false;
        storage_.clear();
    } else {
        // Interned texts belong to one thread and views depend on the lexer's bytes, so anything
        // other than a static text is copied into this token's own storage.
        storage_.assign(other.text_.data(), other.text_.size());
        text_ = storage_;
        ownsText_ = true;
    }
}

// Numbers are rebuilt from the parsed value rather than the source text: "+007" gives "7" and the
// real "1." gives "1".
std::string CosToken::textValue() const {
    switch (type_) {
        case CosTokenType::integer:
            return std::to_string(int_);
        case CosTokenType::real:
            return formatReal(real_);
        default:
            return std::string(text_);
    }
}

// For example an integer 7 read at offset 12 prints as "CosToken(integer 7 @12)"; delimiters and
// eof show only type and offset.
std::string CosToken::toString() const {
    std::string out = "CosToken(";
    out += cosTokenTypeName(type_);
    switch (type_) {
        case CosTokenType::integer:
        case CosTokenType::real:
        case CosTokenType::string:
        case CosTokenType::hexString:
        case CosTokenType::name:
        case CosTokenType::keyword:
            out += ' ';
            out += textValue();
            break;
        default:
            break;
    }
    out += " @";
    out += std::to_string(offset_);
    out += ')';
    return out;
}

// ---- CosTokenBuffer ----

void CosTokenBuffer::setToken(CosTokenType type, int64_t offset, std::string_view value) {
    // The value is copied, so the token stays valid after the source of value is gone.
    type_ = type;
    offset_ = offset;
    keywordCode_ = -1;
    storage_.assign(value.data(), value.size());
    text_ = storage_;
    ownsText_ = true;
}

// Text is cleared so textValue formats the integer instead of showing leftover text.
void CosTokenBuffer::setInteger(int64_t offset, int64_t value) {
    type_ = CosTokenType::integer;
    offset_ = offset;
    int_ = value;
    keywordCode_ = -1;
    text_ = {};
    ownsText_ = false;
}

// Stores only a view: the caller keeps text alive for as long as this token is used.
void CosTokenBuffer::setKeyword(int64_t offset, std::string_view text, int32_t code) {
    type_ = CosTokenType::keyword;
    offset_ = offset;
    keywordCode_ = code;
    text_ = text;
    ownsText_ = false;
}

void CosTokenBuffer::setReal(int64_t offset, double value) {
    type_ = CosTokenType::real;
    offset_ = offset;
    real_ = value;
    keywordCode_ = -1;
    text_ = {};
    ownsText_ = false;
}

// ---- CosLexer ----

CosToken CosLexer::nextToken() {
    // Owned mode: every text this token carries is either copied into it or one of the static
    // shared texts.
    CosToken token;
    lex(token, true);
    return token;
}

// Buffer mode: names, simple strings and long keywords may view the lexer's bytes, so they are
// valid only while those bytes are, and only until the buffer is reused.
CosTokenBuffer& CosLexer::nextToken(CosTokenBuffer& buffer) {
    lex(buffer, false);
    return buffer;
}

// A comment runs up to but not including CR or LF; the next pass then skips that byte as
// whitespace, and a comment reaching the end of the buffer ends the scan.
void CosLexer::skipWhitespaceAndComments() {
    if (offset < 0) throw std::out_of_range("lexer offset before the buffer");
    const uint8_t* p = bytes_.data();
    size_t n = bytes_.size();
    size_t i = size_t(offset);
    while (i < n) {
        uint8_t c = p[i];
        if (kClass[c] == 1) {
            ++i;
        } else if (c == '%') {
            while (i < n && p[i] != '\r' && p[i] != '\n') ++i;
        } else {
            break;
        }
    }
    offset = int64_t(i);
}

// Consumes exactly one end-of-line, CRLF, CR or LF, and nothing else; an offset outside the buffer
// is left unchanged.
void CosLexer::skipEol() {
    size_t n = bytes_.size();
    if (offset < 0 || size_t(offset) >= n) return;
    const uint8_t* p = bytes_.data();
    if (p[offset] == '\r') {
        ++offset;
        if (size_t(offset) < n && p[offset] == '\n') ++offset;
    } else if (p[offset] == '\n') {
        ++offset;
    }
}

// Text fields are reset before dispatch so that a reused buffer never carries a stale keyword
// code, text or ownership flag into the new token.
void CosLexer::lex(CosToken& token, bool owned) {
    skipWhitespaceAndComments();
    const uint8_t* p = bytes_.data();
    size_t n = bytes_.size();
    size_t i = size_t(offset);
    token.keywordCode_ = -1;
    token.ownsText_ = false;
    token.text_ = {};
    if (i >= n) {
        // At the end of the input the eof token and offset both sit at the buffer size, so further
        // calls keep returning eof.
        token.type_ = CosTokenType::eof;
        token.offset_ = int64_t(n);
        offset = int64_t(n);
        return;
    }
    token.offset_ = int64_t(i);
    uint8_t c = p[i];
    switch (c) {
        case '(':
            lexLiteralString(token, i, owned);
            return;
        case ')':
            throw CosParseException("unexpected \")\"", int64_t(i));
        // A sign or a point always starts a number, so a lone "-" reaches lexNumber and is
        // rejected as malformed.
        case '+':
        case '-':
        case '.':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            lexNumber(token, i, owned);
            return;
        case '/':
            lexName(token, i, owned);
            return;
        case '<':
            if (i + 1 < n && p[i + 1] == '<') {
                token.type_ = CosTokenType::dictOpen;
                offset = int64_t(i + 2);
                return;
            }
            lexHexString(token, i);
            return;
        case '>':
            if (i + 1 < n && p[i + 1] == '>') {
                token.type_ = CosTokenType::dictClose;
                offset = int64_t(i + 2);
                return;
            }
            throw CosParseException("unexpected \">\"", int64_t(i));
        case '[':
            token.type_ = CosTokenType::arrayOpen;
            offset = int64_t(i + 1);
            return;
        case ']':
            token.type_ = CosTokenType::arrayClose;
            offset = int64_t(i + 1);
            return;
        case '{':
        // Braces are one-byte keywords whose code is the byte itself, with static texts.
        case '}': {
            token.type_ = CosTokenType::keyword;
            int32_t code = c;
            token.keywordCode_ = code;
            static const std::string_view kOpen = "{", kClose = "}";
            token.text_ = c == '{' ? kOpen : kClose;
            offset = int64_t(i + 1);
            return;
        }
        default:
            lexKeyword(token, i, owned);
            return;
    }
}

// Digits are accumulated into acc as they are scanned; the scan stops at any byte that is not a
// digit, point or sign, so "12abc" gives the integer 12 and leaves "abc" for the next token.
void CosLexer::lexNumber(CosToken& token, size_t start, bool) {
    const uint8_t* p = bytes_.data();
    size_t n = bytes_.size();
    size_t i = start;
    bool negative = false;
    if (p[i] == '+' || p[i] == '-') {
        negative = p[i] == '-';
        ++i;
    }
    int digits = 0;
    int fraction = 0;
    int64_t acc = 0;
    bool point = false;
    bool malformed = false;
    for (; i < n; ++i) {
        uint8_t c = p[i];
        if (c >= '0' && c <= '9') {
            // Only 18 digits are accumulated, since 10^18 - 1 still fits in int64_t; longer
            // numbers take the from_chars path below.
            if (digits < 18) acc = acc * 10 + (c - '0');
            ++digits;
            if (point) ++fraction;
        } else if (c == '.') {
            if (point) malformed = true;
            point = true;
        } else if (c == '+' || c == '-') {
            malformed = true;
        } else {
            break;
        }
    }
    offset = int64_t(i);
    std::string_view text(reinterpret_cast<const char*>(p) + start, i - start);
    if (!point) {
        token.type_ = CosTokenType::integer;
        // Fast integer path, e.g. "-42" gives acc 42 and then -42. Otherwise from_chars, which
        // does not accept a leading '+', parses the text and rejects overflow and stray signs such
        // as "1-2".
        if (!malformed && digits >= 1 && digits <= 18) {
            token.int_ = negative ? -acc : acc;
            return;
        }
        std::string_view t = text;
        if (!t.empty() && t[0] == '+') t.remove_prefix(1);
        int64_t value = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), value);
        if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size())
            malformedNumber(text, start);
        token.int_ = value;
        return;
    }
    token.type_ = CosTokenType::real;
    // Fast real path for up to 15 digits, which a double holds exactly: "3.25" gives acc 325 and
    // fraction 2, so 325 / 1e2 = 3.25.
    if (!malformed && digits >= 1 && digits <= 15) {
        double v = double(acc) / kPow10[fraction];
        token.real_ = negative ? -v : v;
        return;
    }
    // Slow path: the text is normalized before from_chars, so "+.5" becomes "0.5", "-.5" becomes
    // "-0.5" and "5." becomes "5.0"; a lone "." becomes "0.0" and lexes as 0. Text with a second
    // point, such as "1.2.3", fails the end-of-text check.
    std::string t(text);
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    if (!t.empty() && t[0] == '.')
        t.insert(0, "0");
    else if (t.size() >= 2 && t[0] == '-' && t[1] == '.')
        t.insert(1, "0");
    if (!t.empty() && t.back() == '.') t += '0';
    double value = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size())
        malformedNumber(text, start);
    token.real_ = value;
}

// The first scan stops at the first byte that needs special handling; if that byte is the closing
// parenthesis, the text is used without changes.
void CosLexer::lexLiteralString(CosToken& token, size_t start, bool owned) {
    const uint8_t* p = bytes_.data();
    size_t n = bytes_.size();
    token.type_ = CosTokenType::string;
    size_t i = start + 1;
    size_t j = i;
    while (j < n) {
        uint8_t c = p[j];
        if (c == '\\' || c == '(' || c == ')' || c == '\r') break;
        ++j;
    }
    if (j < n && p[j] == ')') {
        // The common case: no escapes, nesting or CR.
        std::string_view v(reinterpret_cast<const char*>(p) + i, j - i);
        if (owned) {
            token.storage_.assign(v.data(), v.size());
            token.text_ = token.storage_;
            token.ownsText_ = true;
        } else {
            token.text_ = v;
        }
        offset = int64_t(j + 1);
        return;
    }
    // The prefix already scanned is copied, and depth starts at 1 for the opening parenthesis, so
    // balanced inner parentheses stay in the text: "(a(b)c)" gives "a(b)c". This path always owns
    // its text.
    std::string& out = token.storage_;
    out.assign(reinterpret_cast<const char*>(p) + i, j - i);
    int depth = 1;
    for (;;) {
        if (j >= n) throw CosParseException("unterminated string", int64_t(start));
        uint8_t c = p[j];
        switch (c) {
            case '(':
                ++depth;
                out.push_back('(');
                ++j;
                break;
            case ')':
                if (--depth == 0) {
                    token.text_ = out;
                    token.ownsText_ = true;
                    offset = int64_t(j + 1);
                    return;
                }
                out.push_back(')');
                ++j;
                break;
            // A bare CR or CRLF inside the string is stored as a single LF.
            case '\r':
                out.push_back('\n');
                ++j;
                if (j < n && p[j] == '\n') ++j;
                break;
            case '\\': {
                ++j;
                if (j >= n) throw CosParseException("unterminated string", int64_t(start));
                uint8_t e = p[j];
                switch (e) {
                    case 'n':
                        out.push_back('\n');
                        ++j;
                        break;
                    case 'r':
                        out.push_back('\r');
                        ++j;
                        break;
                    case 't':
                        out.push_back('\t');
                        ++j;
                        break;
                    case 'b':
                        out.push_back('\b');
                        ++j;
                        break;
                    case 'f':
                        out.push_back('\f');
                        ++j;
                        break;
                    // A backslash before an end-of-line is a line continuation and adds nothing.
                    case '\n':
                        ++j;
                        break;
                    case '\r':
                        ++j;
                        if (j < n && p[j] == '\n') ++j;
                        break;
                    default:
                        // Up to three octal digits are read; the value is kept to one byte, so
                        // \777 (511) gives 0xFF. Any other escaped byte stands for itself, e.g.
                        // "\(" gives "(".
                        if (e >= '0' && e <= '7') {
                            int value = e - '0';
                            ++j;
                            for (int k = 0; k < 2 && j < n && p[j] >= '0' && p[j] <= '7'; ++k, ++j)
                                value = value * 8 + (p[j] - '0');
                            out.push_back(char(value & 0xFF));
                        } else {
                            out.push_back(char(e));
                            ++j;
                        }
                }
                break;
            }
            // Runs of plain bytes are appended in one piece up to the next special byte.
            default: {
                size_t k = j;
                while (k < n) {
                    uint8_t d = p[k];
                    if (d == '\\' || d == '(' || d == ')' || d == '\r') break;
                    ++k;
                }
                out.append(reinterpret_cast<const char*>(p) + j, k - j);
                j = k;
            }
        }
    }
}

// Whitespace between digits is ignored and an odd final digit is padded with zero: "<ABC>" gives
// the bytes 0xAB 0xC0. Any other non-hex byte throws, and the text is always owned.
void CosLexer::lexHexString(CosToken& token, size_t start) {
    const uint8_t* p = bytes_.data();
    size_t n = bytes_.size();
    token.type_ = CosTokenType::hexString;
    std::string& out = token.storage_;
    out.clear();
    int high = -1;
    for (size_t i = start + 1;; ++i) {
        if (i >= n) throw CosParseException("unterminated hex string", int64_t(start));
        uint8_t c = p[i];
        if (c == '>') {
            if (high >= 0) out.push_back(char(high << 4));
            token.text_ = out;
            token.ownsText_ = true;
            offset = int64_t(i + 1);
            return;
        }
        if (kClass[c] == 1) continue;
        int v = hexValue(c);
        if (v < 0) throw CosParseException("invalid hex digit in string", int64_t(i));
        if (high < 0) {
            high = v;
        } else {
            out.push_back(char((high << 4) | v));
            high = -1;
        }
    }
}

void CosLexer::lexName(CosToken& token, size_t start, bool owned) {
    const uint8_t* p = bytes_.data();
    size_t n = bytes_.size();
    token.type_ = CosTokenType::name;
    size_t i = start + 1;
    size_t j = i;
    bool hash = false;
    // The name runs to the first whitespace or delimiter; "/" alone gives an empty name.
    while (j < n && kClass[p[j]] == 0) {
        hash |= p[j] == '#';
        ++j;
    }
    offset = int64_t(j);
    if (!hash) {
        std::string_view v(reinterpret_cast<const char*>(p) + i, j - i);
        if (owned) {
            token.storage_.assign(v.data(), v.size());
            token.text_ = token.storage_;
            token.ownsText_ = true;
        } else {
            token.text_ = v;
        }
        return;
    }
    std::string& out = token.storage_;
    out.clear();
    // "#" followed by two hex digits inside the name decodes to one byte, so "/A#20B" gives "A B".
    // A '#' without two valid hex digits after it is kept literally.
    for (size_t k = i; k < j; ++k) {
        if (p[k] == '#' && k + 2 < j) {
            int h = hexValue(p[k + 1]), l = hexValue(p[k + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(char((h << 4) | l));
                k += 2;
                continue;
            }
        }
        out.push_back(char(p[k]));
    }
    token.text_ = out;
    token.ownsText_ = true;
}

void CosLexer::lexKeyword(CosToken& token, size_t start, bool owned) {
    const uint8_t* p = bytes_.data();
    size_t n = bytes_.size();
    size_t j = start;
    while (j < n && kClass[p[j]] == 0) ++j;
    if (j == start) {
        static const char* kHex = "0123456789abcdef";
        uint8_t b = p[start];
        std::string hex;
        if (b >= 16) hex += kHex[b >> 4];
        hex += kHex[b & 15];
        throw CosParseException("unexpected byte 0x" + hex, int64_t(start));
    }
    offset = int64_t(j);
    token.type_ = CosTokenType::keyword;
    size_t len = j - start;
    std::string_view v(reinterpret_cast<const char*>(p) + start, len);
    // Keywords of up to three bytes are packed little-endian: "Tj" gives 0x54 | 0x6A << 8 =
    // 0x6A54. NUL is whitespace, so no keyword byte is zero and codes of different lengths cannot
    // collide. Longer keywords keep keywordCode_ at -1.
    if (len <= 3) {
        int32_t code = p[start];
        if (len > 1) code |= int32_t(p[start + 1]) << 8;
        if (len > 2) code |= int32_t(p[start + 2]) << 16;
        token.keywordCode_ = code;
        // A shared text is static, so it is used in both modes without copying.
        if (const std::string_view* shared = shortKeywords().find(code)) {
            token.text_ = *shared;
            return;
        }
        // In buffer mode, other short keywords are interned per thread until the map holds
        // limits::kMaxInternedKeywords entries; after that a view into the bytes is used. Owned
        // mode falls through to the copy below.
        if (!owned) {
            auto& map = internMap();
            auto it = map.find(code);
            if (it != map.end()) {
                token.text_ = it->second;
                return;
            }
            if (map.size() < limits::kMaxInternedKeywords) {
                token.text_ = map.emplace(code, std::string(v)).first->second;
                return;
            }
            token.text_ = v;
            return;
        }
    } else if (!owned) {
        token.text_ = v;
        return;
    }
    token.storage_.assign(v.data(), v.size());
    token.text_ = token.storage_;
    token.ownsText_ = true;
}

}  // namespace chalkor
