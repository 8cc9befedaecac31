// The MQ decoder: software conventions with a 32-bit C register (high half compared against
// Qe), byte stuffing after 0xFF, and the 47-state probability estimation table.

#include "pdf_cos/filters/mq_decoder.h"

namespace chalkor {

MqDecoder::MqDecoder(const uint8_t* data, size_t size) : data_(data), size_(size) {
    c_ = uint32_t(byteAt(0)) << 16;
    byteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
}

void MqDecoder::byteIn() {
    if (byteAt(position_) == 0xFF) {
        if (byteAt(position_ + 1) > 0x8F) {
            // A marker (or the end): the data of this coder is over.
            c_ += 0xFF00;
            ct_ = 8;
            pastEnd_ = true;
        } else {
            ++position_;
            c_ += uint32_t(byteAt(position_)) << 9;
            ct_ = 7;
        }
    } else {
        ++position_;
        c_ += uint32_t(byteAt(position_)) << 8;
        ct_ = 8;
    }
}

std::optional<int32_t> MqIntegerDecoder::decode(MqDecoder& mq) {
    uint32_t prev = 1;
    auto bit = [&] {
        const int d = mq.decode(contexts_[prev]);
        prev = prev < 256 ? (prev << 1) | uint32_t(d) : (((prev << 1) | uint32_t(d)) & 511) | 256;
        return d;
    };
    const int s = bit();
    int bits;
    int64_t offset;
    if (!bit()) {
        bits = 2;
        offset = 0;
    } else if (!bit()) {
        bits = 4;
        offset = 4;
    } else if (!bit()) {
        bits = 6;
        offset = 20;
    } else if (!bit()) {
        bits = 8;
        offset = 84;
    } else if (!bit()) {
        bits = 12;
        offset = 340;
    } else {
        bits = 32;
        offset = 4436;
    }
    uint64_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | uint64_t(bit());
    const int64_t value = int64_t(v) + offset;
    if (s && value == 0) return std::nullopt;
    // Values beyond 32 bits only come from damaged data; they saturate.
    const int64_t signedValue = s ? -value : value;
    if (signedValue > INT32_MAX) return INT32_MAX;
    if (signedValue < INT32_MIN) return INT32_MIN;
    return int32_t(signedValue);
}

uint32_t MqSymbolIdDecoder::decode(MqDecoder& mq) {
    uint32_t prev = 1;
    for (int i = 0; i < codeLength_; ++i) prev = (prev << 1) | uint32_t(mq.decode(contexts_[prev]));
    return prev - (uint32_t(1) << codeLength_);
}

}  // namespace chalkor
