/*
 * Turns the lexer's token stream into COS objects through a three-slot ring of lookahead tokens
 * (fill, pop). parseAt recurses over arrays and dictionaries, staging their elements on the shared
 * scratch_ and keys_ stacks. An integer is turned into a reference only when the two queued tokens
 * after it read "g R". A dictionary followed by "stream" hands off to parseStream. That method
 * takes the data span from /Length when "endstream" follows it, and otherwise searches for the
 * keyword, using a CosEndstreamIndex when one is set.
 */
#include "pdf_cos/parser.h"

#include <cstring>
#include <string>

#include "pdf_cos/limits.h"

namespace chalkor {

namespace {
// Compared by keyword code, so the check after every integer needs no string comparison.
constexpr int32_t kCodeR = cosKeywordCode("R");

// Position of "endstream" at or after from, or npos.
size_t findEndstream(const Bytes& bytes, size_t from) {
    // A start at or past the end finds nothing; otherwise memmem searches the remaining bytes.
    if (from >= bytes.size()) return std::string_view::npos;
    const void* hit = memmem(bytes.data() + from, bytes.size() - from, "endstream", 9);
    return hit ? size_t(static_cast<const uint8_t*>(hit) - bytes.data()) : std::string_view::npos;
}
}  // namespace

size_t CosEndstreamIndex::find(const Bytes& bytes, size_t from) {
    constexpr size_t npos = std::string_view::npos;
    // The entry with the greatest start not above from is the only one whose answer might be
    // reused.
    auto next = known_.upper_bound(from);
    if (next != known_.begin()) {
        auto prev = std::prev(next);
        // Reusable when that earlier search found nothing, or found a keyword at or after from,
        // which is then also the first one after from: {100→500} answers find(200) with 500
        // without scanning.
        if (prev->second == npos || prev->second >= from) return prev->second;
    }
    // Scan only up to the next remembered start (plus a match straddling it).
    size_t limit = next == known_.end() ? bytes.size() : std::min(bytes.size(), next->first + 8);
    size_t answer = npos;
    // The scan stops at limit, next start + 8, so it finds only keywords that begin before the
    // next remembered start; later ones are that start's answer. With from 100 and next start 200,
    // bytes [100, 208) are searched.
    if (from < limit) {
        const void* hit = memmem(bytes.data() + from, limit - from, "endstream", 9);
        // Work is counted up to the end of the match, or up to the limit when nothing is found.
        bytesScanned_ +=
            hit ? size_t(static_cast<const uint8_t*>(hit) - bytes.data()) - from + 9 : limit - from;
        if (hit) answer = size_t(static_cast<const uint8_t*>(hit) - bytes.data());
    }
    // Nothing before the next remembered start, so that start's answer is also this one.
    if (answer == npos && next != known_.end()) answer = next->second;
    // Every call records its answer, found or npos, under its own start.
    known_[from] = answer;
    return answer;
}

void CosEndstreamIndex::keepWithin(size_t validLength) {
    for (auto it = known_.begin(); it != known_.end();) {
        const size_t answer = it->second;
        // An entry goes when its start lies past validLength, when it found nothing (the new bytes
        // may hold a keyword), or when its keyword does not end within validLength. The answer >
        // validLength test keeps the subtraction from wrapping.
        if (it->first >= validLength || answer == std::string_view::npos || answer > validLength ||
            validLength - answer < 9)
            it = known_.erase(it);
        else
            ++it;
    }
}

CosParser::CosParser(Bytes bytes, int64_t offset, const CosResolveFn* resolver)
    : lexer_(std::move(bytes), offset), resolver_(resolver) {}

CosTokenBuffer& CosParser::fill(int ahead) {
    while (count_ <= ahead) {
        // The next free slot follows the queued ones around the ring.
        CosTokenBuffer& slot = queue_[(head_ + count_) % kQueue];
        int64_t before = lexer_.offset;
        try {
            lexer_.nextToken(slot);
        } catch (...) {
            // Leave the lexer where it was so that a failed lookahead changes nothing.
            lexer_.offset = before;
            throw;
        }
        ++count_;
    }
    return queue_[(head_ + ahead) % kQueue];
}

void CosParser::pop() {
    head_ = (head_ + 1) % kQueue;
    --count_;
}

const CosToken& CosParser::nextToken() {
    // The returned slot has just been popped; it stays intact until a later fill reuses it.
    CosTokenBuffer& t = fill(0);
    pop();
    return t;
}

const CosToken& CosParser::peekToken(int ahead) {
    // At most kQueue tokens are queued, so the deepest lookahead is index 2.
    if (ahead < 0 || ahead >= kQueue) throw std::out_of_range("parser lookahead out of range");
    return fill(ahead);
}

CosToken CosParser::expectKeyword(std::string_view word) {
    const CosToken& t = nextToken();
    if (!t.isKeyword(word))
        throw CosParseException("expected \"" + std::string(word) + "\", found " + t.toString(),
                                t.offset());
    // Returned by value because the referenced slot may be overwritten by the next read.
    return t;
}

int64_t CosParser::expectInteger() {
    const CosToken& t = nextToken();
    if (t.type() != CosTokenType::integer)
        throw CosParseException("expected integer, found " + t.toString(), t.offset());
    return t.intValue();
}

void CosParser::seek(int64_t offset) {
    // Queued tokens came from the old position and are dropped.
    head_ = 0;
    count_ = 0;
    lexer_.offset = offset;
}

int64_t CosParser::position() {
    // The lexer is already past any queued tokens, so the first queued one marks the unread
    // position.
    return count_ > 0 ? queue_[head_].offset() : lexer_.offset;
}

CosPtr CosParser::parseObject() {
    // Left over only by a failed parse.
    scratch_.clear();
    keys_.clear();
    return parseAt(0);
}

CosIndirectObject CosParser::parseIndirectObject() {
    CosIndirectObject result;
    result.objectNumber = expectInteger();
    result.generation = expectInteger();
    expectKeyword("obj");
    result.object = parseObject();
    // A lexing error while peeking is swallowed like a missing endobj, and fill has put the lexer
    // back.
    try {
        if (peekToken().isKeyword("endobj")) pop();
    } catch (const CosParseException&) {
        // A missing endobj is tolerated, whatever follows.
    }
    return result;
}

CosPtr CosParser::parseAt(int depth) {
    CosTokenBuffer& t = fill(0);
    switch (t.type()) {
        case CosTokenType::integer: {
            int64_t value = t.intValue();
            pop();
            // Both lookahead tokens are consumed only on a full match: "5 0 R" is reference 5 0,
            // while "1 2 3" gives integer 1 and leaves 2 and 3 queued.
            try {
                const CosTokenBuffer& g = fill(0);
                if (g.type() == CosTokenType::integer) {
                    const CosTokenBuffer& r = fill(1);
                    if (r.type() == CosTokenType::keyword && r.keywordCode() == kCodeR) {
                        int64_t generation = g.intValue();
                        pop();
                        pop();
                        return std::make_shared<CosReference>(value, generation);
                    }
                }
            } catch (const CosParseException&) {
                // Whatever follows is not "g R"; the integer stands alone.
            }
            return CosInteger::make(value);
        }
        case CosTokenType::real: {
            double v = t.realValue();
            pop();
            return CosReal::make(v);
        }
        case CosTokenType::string:
        case CosTokenType::hexString: {
            auto s = CosString::make(std::string(t.text()), t.type() == CosTokenType::hexString);
            pop();
            return s;
        }
        case CosTokenType::name: {
            auto n = CosName::make(std::string(t.text()));
            pop();
            return n;
        }
        case CosTokenType::arrayOpen: {
            // Checked before popping, so the error points at the opening bracket.
            if (depth >= limits::kMaxObjectDepth)
                throw CosParseException("objects nested too deeply", t.offset());
            pop();
            // Nested containers push above mark and truncate back to it, so this array's items are
            // exactly scratch_[mark, end).
            const size_t mark = scratch_.size();
            for (;;) {
                CosTokenBuffer& next = fill(0);
                if (next.type() == CosTokenType::arrayClose) {
                    pop();
                    break;
                }
                if (next.type() == CosTokenType::eof)
                    throw CosParseException("unterminated array", next.offset());
                CosPtr item = parseAt(depth + 1);
                scratch_.push_back(std::move(item));
            }
            std::vector<CosPtr> items(std::make_move_iterator(scratch_.begin() + ptrdiff_t(mark)),
                                      std::make_move_iterator(scratch_.end()));
            // Truncates the moved-from slots back to this level's mark.
            scratch_.resize(mark);
            return CosArray::make(std::move(items));
        }
        case CosTokenType::dictOpen: {
            if (depth >= limits::kMaxObjectDepth)
                throw CosParseException("objects nested too deeply", t.offset());
            pop();
            const size_t mark = scratch_.size();
            const size_t keyMark = keys_.size();
            for (;;) {
                CosTokenBuffer& key = fill(0);
                if (key.type() == CosTokenType::dictClose) {
                    pop();
                    break;
                }
                if (key.type() == CosTokenType::eof)
                    throw CosParseException("unterminated dictionary", key.offset());
                if (key.type() != CosTokenType::name)
                    throw CosParseException(
                        "expected name as dictionary key, found " + key.toString(), key.offset());
                // Keys and values grow in step: key i pairs with scratch_[mark + i - keyMark].
                keys_.emplace_back(key.text());
                pop();
                CosPtr value = parseAt(depth + 1);
                scratch_.push_back(std::move(value));
            }
            auto dict = CosDictionary::make();
            dict->reserve(keys_.size() - keyMark);
            for (size_t i = keyMark, j = mark; i < keys_.size(); ++i, ++j)
                dict->set(keys_[i], std::move(scratch_[j]));
            scratch_.resize(mark);
            keys_.resize(keyMark);
            bool isStream = false;
            int64_t keywordOffset = 0;
            // The token after the dictionary is only peeked; unless it is "stream", it stays
            // queued for the caller.
            try {
                const CosTokenBuffer& s = fill(0);
                isStream = s.type() == CosTokenType::keyword && s.text() == "stream";
                keywordOffset = s.offset();
            } catch (const CosParseException&) {
                // Whatever follows the dictionary is not this object's business.
            }
            if (isStream) {
                pop();
                // Adding 6, the length of "stream", gives the offset just past the keyword.
                return parseStream(std::move(dict), keywordOffset + 6);
            }
            return dict;
        }
        case CosTokenType::keyword: {
            std::string_view w = t.text();
            if (w == "true" || w == "false") {
                bool v = w == "true";
                pop();
                return CosBoolean::of(v);
            }
            if (w == "null") {
                pop();
                return CosNull::instance();
            }
            throw CosParseException("unexpected keyword \"" + std::string(w) + "\"", t.offset());
        }
        case CosTokenType::arrayClose:
        case CosTokenType::dictClose:
            throw CosParseException("unexpected token " + t.toString(), t.offset());
        case CosTokenType::eof:
            throw CosParseException("unexpected end of input", t.offset());
    }
    throw CosParseException("unexpected token " + t.toString(), t.offset());
}

CosPtr CosParser::parseStream(CosDictPtr dictionary, int64_t keywordEnd) {
    const Bytes& bytes = lexer_.bytes();
    const size_t n = bytes.size();
    // Raw data follows, so any queued lookahead is discarded and lexing restarts at the keyword's
    // end.
    head_ = 0;
    count_ = 0;
    lexer_.offset = keywordEnd;
    // The end-of-line after "stream" is skipped and is not part of the data.
    lexer_.skipEol();
    const size_t dataStart = size_t(lexer_.offset);

    std::optional<int64_t> length;
    CosPtr lengthObject = dictionary->get("Length");
    // An indirect /Length needs the resolver; without one the length is treated as unknown and the
    // keyword is searched for.
    if (auto ref = cosCast<CosReference>(lengthObject)) {
        if (resolver_ && *resolver_)
            lengthObject = (*resolver_)(*ref);
        else
            lengthObject = nullptr;
    }
    // A negative or non-integer /Length is ignored.
    if (auto i = cosCast<CosInteger>(lengthObject); i && i->value() >= 0) length = i->value();

    size_t dataEnd = 0;
    size_t resume = 0;
    bool trusted = false;
    // Trusted only when the length fits and "endstream" follows after optional whitespace:
    // dataStart 100 with /Length 50 and "\r\nendstream" at 150 gives data [100, 150).
    if (length && uint64_t(*length) <= n - dataStart) {
        size_t e = dataStart + size_t(*length);
        size_t k = e;
        while (k < n && CosLexer::isWhitespace(bytes[k])) ++k;
        if (k + 9 <= n && std::memcmp(bytes.data() + k, "endstream", 9) == 0) {
            trusted = true;
            dataEnd = e;
            resume = e;
        }
    }
    // Without a usable length the data runs up to the first keyword, minus one trailing LF, CR or
    // CRLF: a keyword at 160 preceded by "\r\n" ends the data at 158.
    if (!trusted) {
        size_t found = endstreamIndex_ ? endstreamIndex_->find(bytes, dataStart)
                                       : findEndstream(bytes, dataStart);
        if (found == std::string_view::npos)
            throw CosParseException("missing \"endstream\"", int64_t(dataStart));
        dataEnd = found;
        if (dataEnd > dataStart && bytes[dataEnd - 1] == '\n') --dataEnd;
        if (dataEnd > dataStart && bytes[dataEnd - 1] == '\r') --dataEnd;
        // Lexing resumes at the keyword itself, so the check below consumes it.
        resume = found;
    }
    Bytes data = bytes.slice(dataStart, dataEnd - dataStart);
    lexer_.offset = int64_t(resume);
    // Only "endstream" is consumed here; "endobj" is left to parseIndirectObject.
    const CosToken& end = nextToken();
    if (!end.isKeyword("endstream"))
        throw CosParseException("expected \"endstream\", found " + end.toString(), end.offset());
    return CosStream::make(std::move(dictionary), std::move(data));
}

}  // namespace chalkor
