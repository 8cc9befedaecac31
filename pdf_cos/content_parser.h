#pragma once
// Splits decoded content-stream bytes into operations: an operator with its operands, inline
// images (BI ... ID ... EI) included. Numbers stay unboxed until someone asks for objects.
//
// A syntax error (stray ">>", an unterminated dictionary, a bad byte) never ends the stream:
// the damaged operation is dropped, the error counted, and reading goes on after it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/lexer.h"
#include "pdf_cos/object.h"

namespace chalkor {

class ContentOperation {
public:
    // Operator keyword ("cm", "Tj", "BI").
    const std::string& op() const { return operator_; }
    // The packed keyword code of the operator (cosKeywordCode), -1 beyond three bytes.
    int32_t keywordCode() const { return code_; }
    // True when every operand is a number; numbers() then holds them all.
    bool isNumeric() const { return numeric_; }
    std::span<const double> numbers() const { return numbers_; }
    size_t operandCount() const { return numeric_ ? numbers_.size() : operands_.size(); }
    // The operands as objects, built on first use for a numeric operation.
    const std::vector<CosPtr>& operands() const;
    // Operand i, or null past the end.
    CosPtr operand(size_t i) const;
    // Operand i as a number; 0 when missing or not a number.
    double number(size_t i) const;

    // Building (the cursor and tests).
    void reset();
    void setOperator(std::string_view op, int32_t code);
    // kind: 0 real, 1 integer exact in a double, 2 integer beyond 2^53 (exact value kept).
    void pushNumber(double value, uint8_t kind, int64_t exact = 0);
    void pushObject(CosPtr object);
    static ContentOperation make(std::string_view op, std::vector<CosPtr> operands);

private:
    CosPtr numberObject(size_t i) const;

    std::string operator_;
    int32_t code_ = -1;
    bool numeric_ = true;
    std::vector<double> numbers_;
    std::vector<uint8_t> kinds_;
    std::vector<std::pair<size_t, int64_t>> exact_;
    mutable std::vector<CosPtr> operands_;
    mutable bool materialised_ = false;
};

// One syntax error met while reading (the first few are kept).
struct ContentSyntaxError {
    int64_t offset = 0;
    std::string message;
};

// Streaming reader over one content stream. The operation returned by next() is reused by the
// following call.
class ContentOperationCursor {
public:
    // A limit below 1 makes the cursor empty; none reads to the end.
    explicit ContentOperationCursor(Bytes bytes,
                                    std::optional<int64_t> operationLimit = std::nullopt);

    // The next operation, or null at the end.
    const ContentOperation* next();
    int64_t operationCount() const { return count_; }
    int64_t offset() const { return lexer_.offset; }
    // Syntax errors skipped so far and the first of them.
    int64_t syntaxErrorCount() const { return errorCount_; }
    const std::optional<ContentSyntaxError>& firstSyntaxError() const { return firstError_; }

private:
    // Reads one object operand starting with the token in token_; throws CosParseException.
    CosPtr parseObject(int depth);
    void readInlineImage();
    void noteError(const CosParseException& e, int64_t fallbackOffset);
    // nextToken that turns a lexer error into a skipped byte range.
    bool lexToken();

    CosLexer lexer_;
    CosTokenBuffer token_;
    ContentOperation op_;
    std::optional<int64_t> limit_;
    int64_t count_ = 0;
    bool done_ = false;
    int64_t errorCount_ = 0;
    std::optional<ContentSyntaxError> firstError_;
};

class ContentStreamParser {
public:
    // Every operation of the bytes (syntax errors skipped as in the cursor).
    static std::vector<ContentOperation> parse(const Bytes& bytes);
    static ContentOperationCursor cursor(Bytes bytes,
                                         std::optional<int64_t> operationLimit = std::nullopt) {
        return ContentOperationCursor(std::move(bytes), operationLimit);
    }
};

}  // namespace chalkor
