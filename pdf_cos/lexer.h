#pragma once
// Byte-level tokenizer for PDF syntax. Works on an in-memory buffer and an integer position;
// the parser repositions it by assigning `offset`.

#include <cstdint>
#include <string>
#include <string_view>

#include "pdf_cos/bytes.h"
#include "pdf_cos/errors.h"

namespace chalkor {

enum class CosTokenType : uint8_t {
    integer,
    real,
    string,     // literal ( ) string
    hexString,  // < > string
    name,
    arrayOpen,
    arrayClose,
    dictOpen,
    dictClose,
    keyword,
    eof,
};

// Name of a token type as used in text forms ("integer", "dictClose", ...).
std::string_view cosTokenTypeName(CosTokenType type);

// One token. A token returned by value owns its text; the buffer subclass may instead point
// into the lexer's input or into shared keyword texts, so it is valid only while that input
// lives and until it is refilled.
class CosToken {
public:
    CosToken() = default;
    CosToken(const CosToken& other) { copyFrom(other); }
    CosToken& operator=(const CosToken& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    virtual ~CosToken() = default;

    CosTokenType type() const { return type_; }
    int64_t offset() const { return offset_; }
    // integer tokens
    int64_t intValue() const { return int_; }
    // real tokens (integers convert)
    double realValue() const { return type_ == CosTokenType::integer ? double(int_) : real_; }
    // name and keyword text, string bytes; empty for the others
    std::string_view text() const { return text_; }

    // The value as text / bytes (numbers in their decimal form).
    std::string textValue() const;
    std::string bytesValue() const { return textValue(); }
    bool isKeyword(std::string_view word) const {
        return type_ == CosTokenType::keyword && text_ == word;
    }
    bool is(CosTokenType type) const { return type_ == type; }
    // "CosToken(integer 12 @3)", "CosToken(dictClose @57)".
    std::string toString() const;

protected:
    void copyFrom(const CosToken& other);

    CosTokenType type_ = CosTokenType::eof;
    int64_t offset_ = 0;
    int64_t int_ = 0;
    double real_ = 0;
    int32_t keywordCode_ = -1;
    std::string_view text_;
    std::string storage_;  // owned text (escaped strings, #-names, owned tokens)
    bool ownsText_ = false;

    friend class CosLexer;
};

// A reusable token: nextToken(buffer) fills it without allocating (its scratch storage is
// reused; names, keywords and simple strings are views into the input or shared texts).
class CosTokenBuffer : public CosToken {
public:
    // No storage up front: most tokens are views, and a parser (three buffers) is made for
    // every object loaded.
    CosTokenBuffer() = default;
    CosTokenBuffer(const CosTokenBuffer&) = delete;
    CosTokenBuffer& operator=(const CosTokenBuffer&) = delete;

    // For keywords of one to three bytes: the bytes packed little-endian (first byte in bits
    // 0-7); -1 for every other token. "BI" is 0x4942.
    int32_t keywordCode() const { return keywordCode_; }

    void setToken(CosTokenType type, int64_t offset, std::string_view value = {});
    void setInteger(int64_t offset, int64_t value);
    void setKeyword(int64_t offset, std::string_view text, int32_t code);
    void setReal(int64_t offset, double value);
};

// Packs a keyword of one to three bytes as keywordCode does; -1 for other lengths.
constexpr int32_t cosKeywordCode(std::string_view word) {
    if (word.empty() || word.size() > 3) return -1;
    int32_t code = 0;
    for (size_t i = 0; i < word.size(); ++i) code |= int32_t(uint8_t(word[i])) << (8 * i);
    return code;
}

class CosLexer {
public:
    explicit CosLexer(Bytes bytes, int64_t offset = 0) : bytes_(std::move(bytes)), offset(offset) {}

    const Bytes& bytes() const { return bytes_; }

    // Skips whitespace and comments, reads one token and advances past it.
    CosToken nextToken();
    CosTokenBuffer& nextToken(CosTokenBuffer& buffer);

    void skipWhitespaceAndComments();
    // Consumes exactly one end-of-line (CR LF, CR or LF), nothing otherwise.
    void skipEol();

    static bool isWhitespace(uint8_t b) { return kClass[b] == 1; }
    static bool isDelimiter(uint8_t b) { return kClass[b] == 2; }
    // Neither whitespace nor a delimiter.
    static bool isRegular(uint8_t b) { return kClass[b] == 0; }

private:
    Bytes bytes_;

public:
    // Current read position; public and writable.
    int64_t offset;

private:
    void lex(CosToken& token, bool owned);
    void lexNumber(CosToken& token, size_t start, bool owned);
    void lexLiteralString(CosToken& token, size_t start, bool owned);
    void lexHexString(CosToken& token, size_t start);
    void lexName(CosToken& token, size_t start, bool owned);
    void lexKeyword(CosToken& token, size_t start, bool owned);

    // 0 regular, 1 whitespace, 2 delimiter.
    static const uint8_t kClass[256];
};

}  // namespace chalkor
