/*
 * Declares the exceptions of the object layer: CosException derives from std::runtime_error, and
 * each subclass builds its what() text with a prefix naming its type, while the parse and
 * unsupported exceptions also keep the bare message, and parse errors an optional byte offset.
 */
#pragma once
// The object layer reports its own errors with exactly these four exception types, all
// derived from CosException. An index past the end of a buffer is std::out_of_range.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace chalkor {

class CosException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CosParseException : public CosException {
public:
    // The base is built before message_ whatever the initializer order, so format reads message
    // before it is moved from.
    explicit CosParseException(std::string message, std::optional<int64_t> offset = std::nullopt)
        : CosException(format(message, offset)), message_(std::move(message)), offset_(offset) {}
    const std::string& message() const { return message_; }
    std::optional<int64_t> offset() const { return offset_; }

private:
    static std::string format(const std::string& message, std::optional<int64_t> offset) {
        // With offset 42 and message "bad token", what() reads "CosParseException at byte 42: bad
        // token".
        if (offset) return "CosParseException at byte " + std::to_string(*offset) + ": " + message;
        return "CosParseException: " + message;
    }
    std::string message_;
    std::optional<int64_t> offset_;
};

class CosPasswordException : public CosException {
public:
    // It carries no detail, so a missing and a wrong password give the same text.
    CosPasswordException() : CosException("CosPasswordException: password required or incorrect") {}
};

class UnsupportedEncryptionException : public CosException {
public:
    explicit UnsupportedEncryptionException(std::string message)
        : CosException("UnsupportedEncryptionException: " + message),
          message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

class UnsupportedFilterException : public CosException {
public:
    explicit UnsupportedFilterException(std::string message)
        : CosException("UnsupportedFilterException: " + message), message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

}  // namespace chalkor
