// ASCIIHexDecode: pairs of hex digits, whitespace skipped, '>' ends the data.

#include <memory>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/stream_filter.h"
#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHexWhitespace(uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Keeps at most one pending digit in high_ (-1 when none) between calls, so a pair may be split
// across two writes.
class AsciiHexDecoder final : public ByteSink {
public:
    explicit AsciiHexDecoder(ByteSink& out) : out_(out) {}
    void write(const uint8_t* data, size_t size) override {
        // After '>' the loop stops and ended_ makes later writes ignore their input.
        for (size_t i = 0; i < size && !ended_; ++i) {
            const uint8_t c = data[i];
            if (c == '>') {
                end();
                break;
            }
            if (isHexWhitespace(c)) continue;
            const int value = hexValue(c);
            // Any character other than a hex digit, whitespace or '>' throws, even after earlier
            // pairs have been decoded.
            if (value < 0) throw CosParseException("invalid character in ASCIIHexDecode data");
            if (high_ < 0) {
                high_ = value;
            } else {
                // For "4F": '4' is stored, then 'F' gives 4 << 4 | 15, the byte 0x4F.
                out_.put(uint8_t(high_ << 4 | value));
                high_ = -1;
            }
        }
        out_.flush();
    }
    void finish() override {
        // end() may add a last byte, so it runs before the flush and the downstream finish.
        end();
        out_.flush();
        out_.sink().finish();
    }

private:
    void end() {
        if (ended_) return;
        ended_ = true;
        if (high_ >= 0) out_.put(uint8_t(high_ << 4));  // an odd last digit: zero low nibble
    }
    ChunkedWriter out_;
    int high_ = -1;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteSink> AsciiHexFilter::open(const CosDictionary*, ByteSink& out) const {
    return std::make_unique<AsciiHexDecoder>(out);
}

uint64_t AsciiHexFilter::expansionLimit() const {
    return limits::kMaxAsciiHexExpansion;
}

}  // namespace chalkor
