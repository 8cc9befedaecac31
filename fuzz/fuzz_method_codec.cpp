// Channel messages from arbitrary bytes: decoding either succeeds or throws
// MessageCodecException, and what decodes re-encodes to bytes that decode to the same.
// The codec has no Qt dependency, so its source is compiled straight into this target.

#include <cstdlib>

#include "host/messaging/standard_method_codec.cpp"

using namespace chalkor;

namespace {

void expectStable(const MessageBytes& encoded) {
    // Re-encoding is canonical even when the input used longer size prefixes.
    MessageBytes again =
        StandardMethodCodec::encodeValue(StandardMethodCodec::decodeValue(encoded));
    if (again != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MessageBytes bytes(data, data + size);
    try {
        expectStable(StandardMethodCodec::encodeValue(StandardMethodCodec::decodeValue(bytes)));
    } catch (const MessageCodecException&) {
    }
    try {
        MethodCall call = StandardMethodCodec::decodeMethodCall(bytes);
        MethodCall again =
            StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
        if (again.method != call.method) std::abort();
    } catch (const MessageCodecException&) {
    }
    try {
        StandardMethodCodec::decodeEnvelope(bytes);
    } catch (const MessageCodecException&) {
    }
    return 0;
}
