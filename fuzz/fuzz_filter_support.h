#pragma once
// Shared by the filter fuzz targets: runs one decode and lets only the object layer's own
// exceptions through.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pdf_cos/errors.h"

namespace chalkor::fuzz {

inline void expectCosErrorsOnly(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const CosException&) {
    }
}

// Reads little parameter fields off the front of the input.
class InputCursor {
public:
    InputCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint32_t u16() { return uint32_t(byte()) | uint32_t(byte()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    const uint8_t* rest() const { return data_ + position_; }
    size_t restSize() const { return size_ - position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace chalkor::fuzz
