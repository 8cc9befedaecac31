#pragma once
// Bounds-checked big-endian reading of font programs. Every offset and length read from a
// font goes through these, so a hostile table cannot send a read past its buffer.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace chalkor {

// A font program that cannot be read. Font loading catches it and carries on without the
// program (no outlines), so rendering never stops.
class FontFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FontReader {
public:
    FontReader() = default;
    explicit FontReader(std::span<const uint8_t> data) : data_(data) {}

    size_t size() const { return data_.size(); }
    std::span<const uint8_t> data() const { return data_; }

    uint8_t u8(size_t off) const {
        check(off, 1);
        return data_[off];
    }
    uint16_t u16(size_t off) const {
        check(off, 2);
        return uint16_t(data_[off] << 8 | data_[off + 1]);
    }
    int16_t s16(size_t off) const { return int16_t(u16(off)); }
    uint32_t u24(size_t off) const {
        check(off, 3);
        return uint32_t(data_[off]) << 16 | uint32_t(data_[off + 1]) << 8 | data_[off + 2];
    }
    uint32_t u32(size_t off) const {
        check(off, 4);
        return uint32_t(data_[off]) << 24 | uint32_t(data_[off + 1]) << 16 |
               uint32_t(data_[off + 2]) << 8 | data_[off + 3];
    }
    // n-byte unsigned big-endian (1..4), as CFF offsets are stored.
    uint32_t uN(size_t off, int n) const {
        uint32_t v = 0;
        check(off, size_t(n));
        for (int i = 0; i < n; ++i) v = v << 8 | data_[off + i];
        return v;
    }
    // A sub-range; throws when it does not lie inside this one.
    FontReader sub(size_t off, size_t len) const {
        check(off, len);
        return FontReader(data_.subspan(off, len));
    }
    FontReader subFrom(size_t off) const {
        check(off, 0);
        return FontReader(data_.subspan(off));
    }
    bool contains(size_t off, size_t len) const {
        return off <= data_.size() && len <= data_.size() - off;
    }
    void check(size_t off, size_t len) const {
        if (!contains(off, len)) throw FontFormatException("font data read out of bounds");
    }

private:
    std::span<const uint8_t> data_;
};

}  // namespace chalkor
