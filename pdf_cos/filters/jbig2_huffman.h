#pragma once
// Huffman coding for JBIG2: a bit reader over segment data, code tables built from prefix
// lengths (the standard tables B.1-B.15 and custom tables), and decoding with them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace chalkor::jbig2 {

// Any fault in the data; the message is the reason reported for the image.
class Jbig2Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& why) {
    throw Jbig2Failure(why);
}

// Most significant bit first; reading past the end is a failure.
class Jbig2BitReader {
public:
    explicit Jbig2BitReader(std::span<const uint8_t> data) : data_(data) {}
    int bit() {
        if (position_ >= data_.size() * 8) fail("Huffman data ends early");
        const int b = (data_[position_ >> 3] >> (7 - (position_ & 7))) & 1;
        ++position_;
        return b;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | uint32_t(bit());
        return v;
    }
    void alignToByte() { position_ = (position_ + 7) & ~size_t(7); }
    size_t bytePosition() const { return (position_ + 7) >> 3; }
    // Moves to a byte offset (after data that another decoder consumed).
    void seekByte(size_t offset) { position_ = offset * 8; }
    std::span<const uint8_t> data() const { return data_; }

private:
    std::span<const uint8_t> data_;
    size_t position_ = 0;
};

struct HuffmanLine {
    enum class Kind : uint8_t { normal, lower, upper, outOfBand };
    int prefixLength = 0;
    int rangeLength = 0;
    int64_t rangeLow = 0;
    Kind kind = Kind::normal;
};

class HuffmanTable {
public:
    // Codes are assigned from the prefix lengths in line order (canonical assignment).
    explicit HuffmanTable(std::vector<HuffmanLine> lines);
    // The decoded value; none for the out-of-band line.
    std::optional<int64_t> decode(Jbig2BitReader& reader) const;
    bool hasOutOfBand() const { return hasOutOfBand_; }

private:
    std::vector<HuffmanLine> lines_;
    // Per prefix length: first code and the lines having that length, in order.
    std::vector<uint32_t> firstCode_;
    std::vector<std::vector<uint32_t>> byLength_;
    bool hasOutOfBand_ = false;
};

// Standard table B.n (1..15).
const HuffmanTable& standardHuffmanTable(int n);

// A code table segment (type 53).
HuffmanTable parseHuffmanTableSegment(std::span<const uint8_t> data);

}  // namespace chalkor::jbig2
