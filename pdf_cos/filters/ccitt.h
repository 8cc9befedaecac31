#pragma once
// CCITT Group 3 (T.4, one- and two-dimensional) and Group 4 (T.6) fax decoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/filters/byte_sink.h"

namespace chalkor {

// Reads bits most significant first.
class CcittBitReader {
public:
    explicit CcittBitReader(Bytes data) : data_(std::move(data)) {}

    // The next n bits (n <= 25), or none when fewer remain.
    std::optional<uint32_t> peek(unsigned n) const {
        if (remaining() < n) return std::nullopt;
        return peekPadded(n);
    }
    // The next n bits (n <= 25), zero-padded past the end of the data.
    uint32_t peekPadded(unsigned n) const {
        const size_t byte = position_ >> 3;
        uint32_t window = 0;
        for (size_t i = 0; i < 4; ++i)
            window = window << 8 | (byte + i < data_.size() ? data_[byte + i] : 0u);
        return (window << (position_ & 7)) >> (32 - n);
    }
    void skip(size_t n) { position_ = std::min(position_ + n, bitSize()); }
    size_t remaining() const { return bitSize() - position_; }
    size_t position() const { return position_; }
    void alignToByte() { skip((8 - (position_ & 7)) & 7); }
    // Zero bits from the current position up to the next 1 bit or the end of the data.
    size_t countZeros() const;

private:
    size_t bitSize() const { return data_.size() * 8; }
    Bytes data_;
    size_t position_ = 0;
};

// Decodes one fax image into packed rows of ceil(columns / 8) bytes, most significant bit
// first. k < 0: Group 4; k = 0: Group 3 one-dimensional; k > 0: Group 3 with a tag bit per row
// (1 = one-dimensional). rows = 0 decodes as many rows as the data holds; with rows > 0 the
// output is cut or padded with white to exactly that many rows. A code that matches nothing
// ends the image at the last complete row.
// Columns outside 1..kMaxCcittColumns, or an image of more than kMaxCcittPixels pixels
// (declared or decoded), is a CosParseException; nothing is allocated before that check.
class CcittDecoder {
public:
    CcittDecoder(bool blackIs1, int64_t columns, Bytes data, int64_t k, int64_t rows,
                 bool byteAlign = false);
    Bytes decode();
    // The same, writing the rows to sink as they are decoded.
    void decodeTo(ByteSink& sink);
    // Bits read so far (JBIG2 reads several MMR images back to back).
    size_t bitsConsumed() const { return reader_.position(); }

private:
    bool decodeRow1D();
    bool decodeRow2D();
    // Skips end-of-line codes and the fill bits in front of them.
    void skipEndOfLines();
    void addChange(int64_t position);
    void renderRow(uint8_t* row) const;

    bool blackIs1_;
    int64_t columns_;
    int64_t k_;
    int64_t rows_;
    bool byteAlign_;
    CcittBitReader reader_;
    bool sawEndOfLine_ = false;
    // Changing elements: positions where the colour flips, starting from white.
    std::vector<int32_t> reference_;
    std::vector<int32_t> coding_;
};

}  // namespace chalkor
