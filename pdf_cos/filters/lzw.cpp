// LZWDecode: variable-width codes (9 to 12 bits, most significant bit first), then the
// predictor. The table stores each entry as (prefix code, last byte), so an entry is written
// into the output by walking its prefixes backwards.

#include <array>
#include <vector>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/filters.h"
#include "pdf_cos/filters/stream_filter.h"

namespace chalkor {

namespace {

constexpr std::string_view kName = "LZWDecode";
constexpr unsigned kClear = 256;
constexpr unsigned kEndOfData = 257;
constexpr unsigned kFirstCode = 258;
constexpr unsigned kMaxCode = 4095;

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

Bytes lzwDecode(const Bytes& data, int earlyChange, size_t maxOutputBytes) {
    LzwTable table;
    std::vector<uint8_t> out;
    out.resize(std::min(maxOutputBytes,
                        data.size() > maxOutputBytes / 3 ? maxOutputBytes : data.size() * 3 + 64));
    size_t used = 0;

    const uint8_t* in = data.data();
    const size_t inSize = data.size();
    size_t inPos = 0;
    uint32_t bitBuffer = 0;
    unsigned bitCount = 0;

    unsigned width = 9;
    unsigned nextCode = kFirstCode;
    int previous = -1;

    for (;;) {
        while (bitCount < width && inPos < inSize) {
            bitBuffer = (bitBuffer << 8) | in[inPos++];
            bitCount += 8;
        }
        if (bitCount < width) break;  // a missing end-of-data code is not an error
        const unsigned code = (bitBuffer >> (bitCount - width)) & ((1u << width) - 1);
        bitCount -= width;

        if (code == kClear) {
            nextCode = kFirstCode;
            width = 9;
            previous = -1;
            continue;
        }
        if (code == kEndOfData) break;

        size_t length;
        uint8_t firstByte;
        const bool selfReference = code == nextCode && previous >= 0 && code <= kMaxCode;
        if (code < 256 || (code >= kFirstCode && code < nextCode)) {
            length = table.length[code];
            firstByte = table.first[code];
        } else if (selfReference) {
            length = size_t(table.length[previous]) + 1;
            firstByte = table.first[previous];
        } else {
            throw CosParseException("LZWDecode: code referenced before it was defined");
        }

        if (length > maxOutputBytes - used) throwDecodedSizeExceeded(kName, maxOutputBytes);
        if (length > out.size() - used) {
            size_t grown = out.size() > maxOutputBytes / 2 ? maxOutputBytes : out.size() * 2;
            out.resize(std::max(grown, used + length));
        }
        uint8_t* end = out.data() + used + length;
        unsigned walk = code;
        if (selfReference) {
            *--end = firstByte;
            walk = unsigned(previous);
        }
        for (uint8_t* p = end; p > out.data() + used;) {
            *--p = table.last[walk];
            walk = table.prefix[walk];
        }
        used += length;

        if (previous >= 0 && nextCode <= kMaxCode) {
            table.prefix[nextCode] = uint16_t(previous);
            table.last[nextCode] = firstByte;
            table.first[nextCode] = table.first[previous];
            table.length[nextCode] = uint16_t(table.length[previous] + 1);
            ++nextCode;
        }
        previous = int(code);
        while (width < 12 && nextCode + unsigned(earlyChange) >= (1u << width)) ++width;
    }
    out.resize(used);
    return Bytes::adopt(std::move(out));
}

}  // namespace

Bytes LzwFilter::decode(const Bytes& data, const CosDictionary* parameters,
                        size_t maxOutputBytes) const {
    // Only the integer 0 turns early change off.
    const int earlyChange = filterParameter(parameters, "EarlyChange", 1) == 0 ? 0 : 1;
    return applyPredictor(lzwDecode(data, earlyChange, maxOutputBytes), parameters);
}

}  // namespace chalkor
