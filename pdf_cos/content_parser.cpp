/*
 * Turns content-stream bytes into operations by pulling tokens from CosLexer. Numbers collect
 * unboxed in one reused ContentOperation until a keyword ends the operation; other tokens become
 * objects through parseObject. A BI keyword hands over to readInlineImage, which reads the
 * dictionary up to ID, finds the end of the raw data at an EI and yields one BI operation. Lexer
 * and parse errors go through noteError, which drops the partial operation, and reading moves past
 * the damage. So next() stops only at end of input or at the operation limit.
 */
#include "pdf_cos/content_parser.h"

#include <array>
#include <cmath>

#include "pdf_cos/errors.h"
#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

// Keyword codes are computed at compile time, so operator checks in next() are integer compares.
constexpr int32_t kBI = cosKeywordCode("BI");
constexpr int32_t kID = cosKeywordCode("ID");
// Integers up to 2^53 in magnitude convert to double exactly; 2^53+1 would come back as 2^53, so
// larger ones are tagged kind 2 with their exact value.
constexpr int64_t kExactLimit = int64_t(1) << 53;

// -1 ... 256 are shared: content repeats small integers endlessly.
const CosPtr& smallInteger(int64_t v) {
    // Index is v+1: -1 lands in slot 0 and 256 in slot 257. The table is built once, on first use.
    // Callers must keep v in range; integerObject checks this.
    static const std::array<CosPtr, 258> table = [] {
        std::array<CosPtr, 258> t;
        for (int i = 0; i < 258; ++i) t[size_t(i)] = CosInteger::make(i - 1);
        return t;
    }();
    return table[size_t(v + 1)];
}

CosPtr integerObject(int64_t v) {
    // For example, 5 returns the shared object in slot 6, while 300 allocates a new one.
    if (v >= -1 && v <= 256) return smallInteger(v);
    return CosInteger::make(v);
}

bool isInlineWhite(uint8_t b) {
    // The six bytes PDF treats as white space.
    return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32;
}

// Filter may be a single name or an array of names; any entry naming DCTDecode or DCT counts.
bool namesDct(const CosPtr& filter) {
    auto isDct = [](const CosPtr& o) {
        auto n = cosNameValue(o);
        return n && (*n == "DCTDecode" || *n == "DCT");
    };
    if (isDct(filter)) return true;
    if (auto a = cosCast<CosArray>(filter))
        for (const auto& e : *a)
            if (isDct(e)) return true;
    return false;
}

}  // namespace

// ---- ContentOperation ----

void ContentOperation::reset() {
    // operator_ is left as it is; every path in next() that returns the operation calls
    // setOperator first.
    code_ = -1;
    numeric_ = true;
    numbers_.clear();
    kinds_.clear();
    exact_.clear();
    operands_.clear();
    materialised_ = false;
}

void ContentOperation::setOperator(std::string_view op, int32_t code) {
    operator_.assign(op);
    code_ = code;
}

void ContentOperation::pushNumber(double value, uint8_t kind, int64_t exact) {
    // Once an object operand has arrived, numbers are boxed at once so operand order is kept.
    if (!numeric_) {
        if (kind == 0)
            operands_.push_back(CosReal::make(value));
        else
            operands_.push_back(integerObject(kind == 2 ? exact : int64_t(value)));
        return;
    }
    // Only large integers get an exact_ entry, keyed by position, so the common case stores just a
    // double and a kind byte.
    if (kind == 2) exact_.emplace_back(numbers_.size(), exact);
    numbers_.push_back(value);
    kinds_.push_back(kind);
}

CosPtr ContentOperation::numberObject(size_t i) const {
    switch (kinds_[i]) {
        case 1:
            return integerObject(int64_t(numbers_[i]));
        case 2:
            // A linear scan is enough because exact_ only holds large integers.
            for (const auto& [index, value] : exact_)
                if (index == i) return CosInteger::make(value);
            return CosInteger::make(int64_t(numbers_[i]));
        default:
            return CosReal::make(numbers_[i]);
    }
}

void ContentOperation::pushObject(CosPtr object) {
    if (numeric_) {
        // Cleared because operands() may already have boxed the numbers. All earlier numbers are
        // boxed in order before the object is appended.
        operands_.clear();
        operands_.reserve(numbers_.size() + 1);
        for (size_t i = 0; i < numbers_.size(); ++i) operands_.push_back(numberObject(i));
        numeric_ = false;
        materialised_ = true;
        numbers_.clear();
        kinds_.clear();
        exact_.clear();
    }
    operands_.push_back(std::move(object));
}

const std::vector<CosPtr>& ContentOperation::operands() const {
    // Built at most once per operation; the mutable members allow caching inside a const method.
    if (numeric_ && !materialised_) {
        operands_.clear();
        operands_.reserve(numbers_.size());
        for (size_t i = 0; i < numbers_.size(); ++i) operands_.push_back(numberObject(i));
        materialised_ = true;
    }
    return operands_;
}

CosPtr ContentOperation::operand(size_t i) const {
    const auto& list = operands();
    return i < list.size() ? list[i] : nullptr;
}

double ContentOperation::number(size_t i) const {
    // The numeric path reads the doubles directly without building objects.
    if (numeric_) return i < numbers_.size() ? numbers_[i] : 0.0;
    if (i >= operands_.size()) return 0.0;
    auto v = cosNumberValue(operands_[i]);
    return v ? *v : 0.0;
}

// Classifies operands as the cursor does: make("cm", {1,0,0,1,10,20}) stays numeric, and one name
// operand switches it to objects.
ContentOperation ContentOperation::make(std::string_view op, std::vector<CosPtr> operands) {
    ContentOperation result;
    result.setOperator(op, cosKeywordCode(op));
    for (auto& o : operands) {
        if (auto i = cosCast<CosInteger>(o)) {
            int64_t v = i->value();
            bool big = v > kExactLimit || v < -kExactLimit;
            result.pushNumber(double(v), big ? 2 : 1, v);
        } else if (auto r = cosCast<CosReal>(o)) {
            result.pushNumber(r->value(), 0);
        } else {
            result.pushObject(std::move(o));
        }
    }
    return result;
}

// ---- ContentOperationCursor ----

ContentOperationCursor::ContentOperationCursor(Bytes bytes, std::optional<int64_t> operationLimit)
    : lexer_(std::move(bytes)), limit_(operationLimit) {
    // A limit of 0 or below marks the cursor finished, so the first next() returns null.
    if (limit_ && *limit_ < 1) done_ = true;
}

void ContentOperationCursor::noteError(const CosParseException& e, int64_t fallbackOffset) {
    // Every error is counted, but only the first keeps its offset and message.
    ++errorCount_;
    if (!firstError_)
        firstError_ = ContentSyntaxError{e.offset().value_or(fallbackOffset), e.message()};
}

bool ContentOperationCursor::lexToken() {
    const int64_t before = lexer_.offset;
    try {
        lexer_.nextToken(token_);
        return true;
    } catch (const CosParseException& e) {
        noteError(e, before);
        // Skip the damaged token: at least one byte, then up to whitespace or a delimiter.
        const Bytes& b = lexer_.bytes();
        // Restarts at the error offset, never before where the token began. Skipping at least one
        // byte guarantees progress; the rest of the run of regular characters is then skipped up
        // to the next white space or delimiter.
        size_t i = size_t(std::max<int64_t>(e.offset().value_or(lexer_.offset), before));
        if (i < b.size()) ++i;
        while (i < b.size() && CosLexer::isRegular(b[i])) ++i;
        lexer_.offset = int64_t(i);
        return false;
    }
}

CosPtr ContentOperationCursor::parseObject(int depth) {
    // Bounds the recursion of nested arrays and dictionaries.
    if (depth >= limits::kMaxObjectDepth)
        throw CosParseException("objects nested too deeply", token_.offset());
    switch (token_.type()) {
        case CosTokenType::integer: {
            int64_t v = token_.intValue();
            return integerObject(v);
        }
        case CosTokenType::real:
            return CosReal::make(token_.realValue());
        case CosTokenType::string:
            return CosString::make(std::string(token_.text()), false);
        case CosTokenType::hexString:
            return CosString::make(std::string(token_.text()), true);
        case CosTokenType::name:
            return CosName::make(std::string(token_.text()));
        case CosTokenType::keyword: {
            // Only these three keywords are values; any other keyword reaching here, such as a
            // dictionary value, is an error.
            if (token_.text() == "true") return CosBoolean::of(true);
            if (token_.text() == "false") return CosBoolean::of(false);
            if (token_.text() == "null") return CosNull::instance();
            throw CosParseException("unexpected keyword \"" + std::string(token_.text()) + "\"",
                                    token_.offset());
        }
        case CosTokenType::arrayOpen: {
            std::vector<CosPtr> items;
            for (;;) {
                // Uses nextToken directly, so a lexer error inside an array or dictionary
                // propagates and drops the whole operation. End of input quietly closes an array
                // but fails a dictionary.
                lexer_.nextToken(token_);
                if (token_.type() == CosTokenType::eof || token_.type() == CosTokenType::arrayClose)
                    break;
                if (token_.type() == CosTokenType::keyword) {
                    std::string_view t = token_.text();
                    // Stray keywords inside arrays are skipped.
                    if (t != "true" && t != "false" && t != "null") continue;
                }
                items.push_back(parseObject(depth + 1));
            }
            return CosArray::make(std::move(items));
        }
        case CosTokenType::dictOpen: {
            auto dict = CosDictionary::make();
            for (;;) {
                lexer_.nextToken(token_);
                if (token_.type() == CosTokenType::dictClose) break;
                if (token_.type() == CosTokenType::eof)
                    throw CosParseException("unterminated dictionary", token_.offset());
                if (token_.type() != CosTokenType::name)
                    throw CosParseException(
                        "expected name as dictionary key, found " + token_.toString(),
                        token_.offset());
                std::string key(token_.text());
                lexer_.nextToken(token_);
                if (token_.type() == CosTokenType::eof)
                    throw CosParseException("unterminated dictionary", token_.offset());
                // A key followed straight by >> gets a null value, so "<< /A >>" yields A = null.
                if (token_.type() == CosTokenType::dictClose) {
                    dict->set(key, CosNull::instance());
                    break;
                }
                dict->set(key, parseObject(depth + 1));
            }
            return dict;
        }
        case CosTokenType::eof:
            throw CosParseException("unexpected end of input", token_.offset());
        default:
            throw CosParseException("unexpected token " + token_.toString(), token_.offset());
    }
}

void ContentOperationCursor::readInlineImage() {
    const int64_t start = token_.offset();
    auto dict = CosDictionary::make();
    for (;;) {
        lexer_.nextToken(token_);
        if (token_.type() == CosTokenType::eof)
            throw CosParseException("unterminated inline image", start);
        // ID may end the dictionary where a key is expected, or where a value is expected, in
        // which case that key gets null.
        if (token_.type() == CosTokenType::keyword && token_.text() == "ID") break;
        if (token_.type() != CosTokenType::name)
            throw CosParseException(
                "expected name in inline image dictionary, found " + token_.toString(),
                token_.offset());
        std::string key(token_.text());
        lexer_.nextToken(token_);
        if (token_.type() == CosTokenType::keyword && token_.text() == "ID") {
            dict->set(key, CosNull::instance());
            break;
        }
        dict->set(key, parseObject(1));
    }
    const Bytes& b = lexer_.bytes();
    const size_t n = b.size();
    // The lexer stands just past ID. One white-space byte, or a CR LF pair, separates ID from the
    // data and is not part of it.
    size_t data = size_t(lexer_.offset);
    if (data + 1 < n && b[data] == '\r' && b[data + 1] == '\n')
        data += 2;
    else if (data < n && isInlineWhite(b[data]))
        ++data;
    // EI must be followed by white space or end of data, so the bytes "EIx" inside the data are
    // not taken as the end.
    auto acceptEi = [&](size_t at) {
        return at + 1 < n && b[at] == 'E' && b[at + 1] == 'I' &&
               (at + 2 == n || isInlineWhite(b[at + 2]));
    };
    std::optional<size_t> end;
    CosPtr filter = dict->get("Filter");
    if (!filter) filter = dict->get("F");
    // For DCT data, a bare EI can occur inside the compressed bytes, so the scan first looks for
    // FF D9 followed by optional white space and then an accepted EI.
    if (namesDct(filter)) {
        for (size_t i = data; i + 1 < n; ++i) {
            if (b[i] != 0xFF || b[i + 1] != 0xD9) continue;
            size_t j = i + 2;
            while (j < n && isInlineWhite(b[j])) ++j;
            if (acceptEi(j)) {
                end = j;
                break;
            }
        }
    }
    if (!end) {
        for (size_t i = data; i + 1 < n; ++i) {
            // Fallback: the first accepted EI that is preceded by white space or starts the data.
            if ((i == data || isInlineWhite(b[i - 1])) && acceptEi(i)) {
                end = i;
                break;
            }
        }
    }
    // Data running to the end of the stream is taken whole (and counted as an error): the
    // image is usually complete, only its EI is missing.
    if (!end)
        noteError(CosParseException("unterminated inline image data", int64_t(data)),
                  int64_t(data));
    // Trailing white space before EI is trimmed, so data "xyz\nEI" keeps "xyz". Without an EI, the
    // data runs to the end of the input.
    size_t dataEnd = end.value_or(n);
    while (dataEnd > data && isInlineWhite(b[dataEnd - 1])) --dataEnd;
    std::string bytes(reinterpret_cast<const char*>(b.data()) + data, dataEnd - data);
    // Reading resumes after the two EI bytes, or at the end when none was found.
    lexer_.offset = int64_t(end ? *end + 2 : n);
    op_.reset();
    op_.setOperator("BI", kBI);
    // The image becomes a BI operation with two operands: the dictionary and the raw data as a
    // literal string.
    op_.pushObject(dict);
    op_.pushObject(CosString::make(std::move(bytes), false));
}

const ContentOperation* ContentOperationCursor::next() {
    // done_ makes every call after end of input or the limit return null.
    if (done_) return nullptr;
    op_.reset();
    for (;;) {
        // A lexer error discards whatever operands had been collected.
        if (!lexToken()) {
            op_.reset();
            continue;
        }
        switch (token_.type()) {
            case CosTokenType::eof:
                done_ = true;
                return nullptr;
            case CosTokenType::integer: {
                int64_t v = token_.intValue();
                bool big = v > kExactLimit || v < -kExactLimit;
                op_.pushNumber(double(v), big ? 2 : 1, v);
                continue;
            }
            case CosTokenType::real:
                op_.pushNumber(token_.realValue(), 0);
                continue;
            case CosTokenType::keyword: {
                const int32_t code = token_.keywordCode();
                std::string_view text = token_.text();
                // An inline image that fails to parse is dropped whole and reading goes on.
                if (code == kBI) {
                    try {
                        readInlineImage();
                    } catch (const CosParseException& e) {
                        noteError(e, lexer_.offset);
                        op_.reset();
                        continue;
                    }
                } else if (code == -1 && (text == "true" || text == "false" || text == "null")) {
                    op_.pushObject(text == "null" ? CosPtr(CosNull::instance())
                                                  : CosPtr(CosBoolean::of(text == "true")));
                    continue;
                } else {
                    op_.setOperator(text, code);
                }
                // Inline images count too. With a limit of 2, the second operation is still
                // returned, and the call after it returns null.
                ++count_;
                if (limit_ && count_ >= *limit_) done_ = true;
                return &op_;
            }
            // Strings, names, arrays and dictionaries; a stray token such as ">>" throws from
            // parseObject's default case.
            default: {
                const int64_t at = token_.offset();
                try {
                    op_.pushObject(parseObject(0));
                } catch (const CosParseException& e) {
                    // The operation being collected is dropped; reading resumes after the
                    // damage (the lexer already stands past the offending token).
                    noteError(e, at);
                    op_.reset();
                    // Guarantees the cursor moves forward by at least one byte.
                    if (lexer_.offset <= at) lexer_.offset = at + 1;
                }
                continue;
            }
        }
    }
}

std::vector<ContentOperation> ContentStreamParser::parse(const Bytes& bytes) {
    std::vector<ContentOperation> out;
    ContentOperationCursor cursor(bytes);
    while (const ContentOperation* op = cursor.next()) out.push_back(*op);
    return out;
}

}  // namespace chalkor
