#pragma once
// The MQ binary arithmetic decoder shared by JBIG2 and JPEG 2000, and the JBIG2 integer
// decoders built on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace chalkor {

// One adaptive context: probability state index (0..46) and the more probable symbol.
struct MqContext {
    uint8_t state = 0;
    uint8_t mps = 0;
};

// Reads past the end of the data as 0xFF bytes (a marker), as the coder's convention asks, so
// a truncated stream decodes to a bounded amount of nonsense instead of faulting.
class MqDecoder {
public:
    MqDecoder(const uint8_t* data, size_t size);
    int decode(MqContext& cx);
    // Bytes consumed so far (for segments that continue after their arithmetic data).
    size_t position() const { return position_; }

private:
    void byteIn();
    uint8_t byteAt(size_t i) const { return i < size_ ? data_[i] : 0xFF; }

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    uint32_t c_ = 0;
    uint32_t a_ = 0;
    int ct_ = 0;
};

// Integer decoding with 512 contexts (the IAx procedures); none is the out-of-band value.
class MqIntegerDecoder {
public:
    MqIntegerDecoder() : contexts_(512) {}
    std::optional<int32_t> decode(MqDecoder& mq);

private:
    std::vector<MqContext> contexts_;
};

// Symbol ID decoding with a fixed code length (IAID).
class MqSymbolIdDecoder {
public:
    explicit MqSymbolIdDecoder(int codeLength)
        : codeLength_(codeLength), contexts_(size_t(1) << codeLength) {}
    uint32_t decode(MqDecoder& mq);

private:
    int codeLength_;
    std::vector<MqContext> contexts_;
};

}  // namespace chalkor
