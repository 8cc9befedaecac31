#pragma once
// Builds COS objects from lexer tokens: direct objects, streams and "n g obj ... endobj".

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/lexer.h"
#include "pdf_cos/object.h"

namespace chalkor {

// Remembers where "endstream" occurs in one buffer, so that a file with many streams whose
// /Length is wrong does not rescan the rest of the file for each of them.
class CosEndstreamIndex {
public:
    // Position of the first "endstream" at or after from, or npos.
    size_t find(const Bytes& bytes, size_t from);
    void clear() { known_.clear(); }
    // Keeps only the answers that still hold for the first validLength bytes of a buffer that
    // grew or shrank: a found keyword wholly inside them. Costs the number of answers.
    void keepWithin(size_t validLength);
    // Bytes searched so far: the work done, which stays linear in the buffer's size.
    size_t bytesScanned() const { return bytesScanned_; }

private:
    std::map<size_t, size_t> known_;  // search start -> answer
    size_t bytesScanned_ = 0;
};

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

    // Optional memo for the search of "endstream" over this parser's whole buffer.
    void setEndstreamIndex(CosEndstreamIndex* index) { endstreamIndex_ = index; }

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
    CosEndstreamIndex* endstreamIndex_ = nullptr;
    std::array<CosTokenBuffer, kQueue> queue_;
    // Elements of the arrays and dictionaries being parsed, so that each container is
    // allocated once at its final size.
    std::vector<CosPtr> scratch_;
    std::vector<std::string> keys_;
    int head_ = 0;
    int count_ = 0;
};

}  // namespace chalkor
