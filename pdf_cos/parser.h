#pragma once
// Builds COS objects from lexer tokens: direct objects, streams and "n g obj ... endobj".

#include <array>
#include <cstdint>
#include <string_view>

#include "pdf_cos/bytes.h"
#include "pdf_cos/lexer.h"
#include "pdf_cos/object.h"

namespace chalkor {

class CosParser {
public:
    // resolver (may be null) is used only for an indirect stream /Length; it must outlive the
    // parser.
    explicit CosParser(Bytes bytes, int64_t offset = 0, const CosResolveFn* resolver = nullptr);

    CosPtr parseObject();
    CosIndirectObject parseIndirectObject();

    // Tokens are valid until the next call that reads or skips tokens.
    const CosToken& nextToken();
    const CosToken& peekToken(int ahead = 0);
    CosToken expectKeyword(std::string_view word);
    int64_t expectInteger();
    // Clears the lookahead and repositions the lexer.
    void seek(int64_t offset);
    // Byte position of the next unread token (or of the lexer when nothing is queued).
    int64_t position();

    const Bytes& bytes() const { return lexer_.bytes(); }
    CosLexer& lexer() { return lexer_; }

private:
    static constexpr int kQueue = 3;
    CosTokenBuffer& fill(int ahead);
    void pop();
    CosPtr parseAt(int depth);
    CosPtr parseStream(CosDictPtr dictionary, int64_t keywordEnd);

    CosLexer lexer_;
    const CosResolveFn* resolver_;
    std::array<CosTokenBuffer, kQueue> queue_;
    int head_ = 0;
    int count_ = 0;
};

}  // namespace chalkor
