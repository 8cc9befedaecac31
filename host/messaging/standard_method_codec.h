#pragma once
// The binary form of channel messages: values, method calls and their replies.
//
// A value is a type tag followed by its payload. Fixed-size numbers are little-endian; sizes
// (string and byte lengths, list and map counts) are unsigned LEB128 of at most 32 bits.
// A method call is the method name (a string value) followed by the arguments (one value).
// A reply is empty (the method is not implemented), 0 + value (success), or
// 1 + code (string) + message (string or null) + details (value) (error).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/messaging/encodable_value.h"

namespace chalkor {

using MessageBytes = std::vector<uint8_t>;

// A message that cannot be encoded or decoded; `offset` is where decoding stopped.
class MessageCodecException : public std::runtime_error {
public:
    MessageCodecException(const std::string& message, size_t offset)
        : std::runtime_error(message + " (at byte " + std::to_string(offset) + ")"),
          offset_(offset) {}
    size_t offset() const { return offset_; }

private:
    size_t offset_;
};

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    EncodableValue value;  // success
    std::string errorCode;
    std::optional<std::string> errorMessage;
    EncodableValue errorDetails;
};

class StandardMethodCodec {
public:
    static MessageBytes encodeValue(const EncodableValue& value);
    static EncodableValue decodeValue(const uint8_t* data, size_t size);
    static EncodableValue decodeValue(const MessageBytes& bytes) {
        return decodeValue(bytes.data(), bytes.size());
    }

    static MessageBytes encodeMethodCall(const MethodCall& call);
    static MethodCall decodeMethodCall(const MessageBytes& bytes);

    static MessageBytes encodeSuccessEnvelope(const EncodableValue& value);
    static MessageBytes encodeErrorEnvelope(const std::string& code,
                                            const std::optional<std::string>& message,
                                            const EncodableValue& details);
    // The empty reply of a method nobody implements.
    static MessageBytes encodeNotImplementedEnvelope() { return {}; }
    static MethodReply decodeEnvelope(const MessageBytes& bytes);
};

}  // namespace chalkor
