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
    // Decisions taken since the data ran out (the coder reads only fill bytes then), counted
    // since the last call. A real stream ends within some hundred thousand decisions of its
    // data; damaged or hostile data may claim regions that go on for hundreds of millions.
    uint64_t takeDecisionsPastEnd() {
        const uint64_t n = decisionsPastEnd_;
        decisionsPastEnd_ = 0;
        return n;
    }

private:
    void byteIn();
    uint8_t byteAt(size_t i) const { return i < size_ ? data_[i] : 0xFF; }

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    uint32_t c_ = 0;
    uint32_t a_ = 0;
    int ct_ = 0;
    bool pastEnd_ = false;
    uint64_t decisionsPastEnd_ = 0;
};

// The probability estimation table: Qe, next state after MPS, after LPS, MPS switch.
struct MqQeEntry {
    uint16_t qe;
    uint8_t nextMps;
    uint8_t nextLps;
    uint8_t switchMps;
};

inline constexpr MqQeEntry kMqQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// Inline: generic region decoding calls this once per pixel.
inline int MqDecoder::decode(MqContext& cx) {
    decisionsPastEnd_ += pastEnd_;
    const MqQeEntry& e = kMqQe[cx.state];
    const uint32_t qe = e.qe;
    a_ -= qe;
    int d;
    if ((c_ >> 16) < qe) {
        // LPS exchange
        if (a_ < qe) {
            d = cx.mps;
            cx.state = e.nextMps;
        } else {
            d = 1 - cx.mps;
            if (e.switchMps) cx.mps = uint8_t(d);
            cx.state = e.nextLps;
        }
        a_ = qe;
    } else {
        c_ -= qe << 16;
        if (a_ & 0x8000) return cx.mps;
        // MPS exchange
        if (a_ < qe) {
            d = 1 - cx.mps;
            if (e.switchMps) cx.mps = uint8_t(d);
            cx.state = e.nextLps;
        } else {
            d = cx.mps;
            cx.state = e.nextMps;
        }
    }
    do {
        if (ct_ == 0) byteIn();
        a_ <<= 1;
        c_ <<= 1;
        --ct_;
    } while ((a_ & 0x8000) == 0);
    return d;
}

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
