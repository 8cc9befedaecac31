// LZWDecode: variable-width codes (9 to 12 bits, most significant bit first); the chain adds
// the predictor behind it. The table stores each entry as (prefix code, last byte), so an
// entry is written by walking its prefixes backwards.

#include <array>
#include <memory>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/stream_filter.h"
#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

// Codes below 256 are single bytes; 256 clears the table and the width, 257 ends the data, and new
// entries take the codes from 258 up to 4095.
constexpr unsigned kClear = 256;
constexpr unsigned kEndOfData = 257;
constexpr unsigned kFirstCode = 258;
constexpr unsigned kMaxCode = 4095;

// Per code: its prefix code, length, last byte and first byte. length and first let decodeCode
// size an entry and know its first byte without walking its prefixes.
struct LzwTable {
    std::array<uint16_t, kMaxCode + 1> prefix{};
    std::array<uint16_t, kMaxCode + 1> length{};
    std::array<uint8_t, kMaxCode + 1> last{};
    std::array<uint8_t, kMaxCode + 1> first{};
    LzwTable() {
        for (unsigned c = 0; c < 256; ++c) {
            length[c] = 1;
            last[c] = first[c] = uint8_t(c);
        }
    }
};

class LzwDecoder final : public ByteSink {
public:
    LzwDecoder(ByteSink& out, int earlyChange)
        : out_(out), table_(std::make_unique<LzwTable>()), earlyChange_(unsigned(earlyChange)) {}

    // Bytes enter at the bottom of bitBuffer_ and codes leave from the top, most significant bit
    // first; older bits shift out or are masked off. With width 9 and 16 bits held, the code is
    // bits 15 to 7.
    void write(const uint8_t* data, size_t size) override {
        for (size_t i = 0; i < size && !ended_; ++i) {
            bitBuffer_ = (bitBuffer_ << 8) | data[i];
            bitCount_ += 8;
            while (bitCount_ >= width_ && !ended_) {
                const unsigned code = (bitBuffer_ >> (bitCount_ - width_)) & ((1u << width_) - 1);
                bitCount_ -= width_;
                decodeCode(code);
            }
        }
        out_.flush();
    }
    // A missing end-of-data code is not an error.
    void finish() override {
        out_.flush();
        out_.sink().finish();
    }

private:
    void decodeCode(unsigned code) {
        LzwTable& table = *table_;
        if (code == kClear) {
            nextCode_ = kFirstCode;
            width_ = 9;
            previous_ = -1;
            return;
        }
        if (code == kEndOfData) {
            ended_ = true;
            return;
        }
        size_t length;
        uint8_t firstByte;
        // Only the next code to be defined may appear before it exists: its entry is the previous
        // entry plus that entry's first byte.
        const bool selfReference = code == nextCode_ && previous_ >= 0 && code <= kMaxCode;
        if (code < 256 || (code >= kFirstCode && code < nextCode_)) {
            length = table.length[code];
            firstByte = table.first[code];
        } else if (selfReference) {
            length = size_t(table.length[previous_]) + 1;
            firstByte = table.first[previous_];
        } else {
            throw CosParseException("LZWDecode: code referenced before it was defined");
        }

        // Filled backwards from its end. For previous 65 and self-referencing code 258: length is
        // 2, entry_[1] = first[65], then the walk writes entry_[0] = last[65].
        uint8_t* end = entry_.data() + length;
        unsigned walk = code;
        if (selfReference) {
            *--end = firstByte;
            walk = unsigned(previous_);
        }
        for (uint8_t* p = end; p > entry_.data();) {
            *--p = table.last[walk];
            walk = table.prefix[walk];
        }
        out_.put(entry_.data(), length);

        // Adds the previous entry plus this entry's first byte. Skipped right after a clear, while
        // previous_ is -1, and once 4095 is taken, until the next clear.
        if (previous_ >= 0 && nextCode_ <= kMaxCode) {
            table.prefix[nextCode_] = uint16_t(previous_);
            table.last[nextCode_] = firstByte;
            table.first[nextCode_] = table.first[previous_];
            table.length[nextCode_] = uint16_t(table.length[previous_] + 1);
            ++nextCode_;
        }
        // The width then grows early by earlyChange_: with 1, nextCode_ 511 already moves to 10
        // bits, with 0 only 512 does; it never goes past 12.
        previous_ = int(code);
        while (width_ < 12 && nextCode_ + earlyChange_ >= (1u << width_)) ++width_;
    }

    ChunkedWriter out_;
    std::unique_ptr<LzwTable> table_;
    // An entry is at most one byte longer than the longest entry before it.
    std::array<uint8_t, kMaxCode + 2> entry_{};
    unsigned earlyChange_;
    uint32_t bitBuffer_ = 0;
    unsigned bitCount_ = 0;
    unsigned width_ = 9;
    unsigned nextCode_ = kFirstCode;
    // -1 when no code has come since the start or the last clear.
    int previous_ = -1;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteSink> LzwFilter::open(const CosDictionary* parameters, ByteSink& out) const {
    // Only the integer 0 turns early change off.
    const int earlyChange = filterParameter(parameters, "EarlyChange", 1) == 0 ? 0 : 1;
    return std::make_unique<LzwDecoder>(out, earlyChange);
}

uint64_t LzwFilter::expansionLimit() const {
    return limits::kMaxLzwExpansion;
}

}  // namespace chalkor
