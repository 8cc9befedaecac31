// ASCII85Decode: groups of five base-85 digits ('!' to 'u') give four bytes; 'z' is four zero
// bytes; '~' ends the data.

#include <memory>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/stream_filter.h"
#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

bool isAscii85Whitespace(uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Decodes as bytes arrive: up to five digits build value_ and count_ across write calls, and each
// full group goes out as four bytes through a ChunkedWriter. Once '~' or finish has run end(),
// ended_ makes later input be ignored.
class Ascii85Decoder final : public ByteSink {
public:
    explicit Ascii85Decoder(ByteSink& out) : out_(out) {}
    void write(const uint8_t* data, size_t size) override {
        for (size_t i = 0; i < size && !ended_; ++i) {
            const uint8_t c = data[i];
            if (c == '~') {
                end();
                break;
            }
            if (isAscii85Whitespace(c)) continue;
            // 'z' means zeros only at a group boundary; inside a group it reaches the range check
            // below and throws, since it lies past 'u'.
            if (c == 'z' && count_ == 0) {
                emitGroup(0, 4);
                continue;
            }
            if (c < '!' || c > 'u')
                throw CosParseException("invalid character in ASCII85Decode data");
            value_ = value_ * 85 + uint32_t(c - '!');
            if (++count_ == 5) {
                emitGroup(value_, 4);
                value_ = 0;
                count_ = 0;
            }
        }
        // Flushing on each call passes the decoded bytes downstream before write returns.
        out_.flush();
    }
    void finish() override {
        // end() may throw for a single leftover digit before the next sink is finished.
        end();
        out_.flush();
        out_.sink().finish();
    }

private:
    void emitGroup(uint32_t value, size_t count) {
        const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                                  uint8_t(value)};
        out_.put(bytes, count);
    }
    // The final partial group: one character is an error, two to four are padded with 'u'.
    void end() {
        if (ended_) return;
        ended_ = true;
        if (count_ == 1) throw CosParseException("truncated ASCII85Decode data");
        if (count_ > 1) {
            // Two digits leave count_ at 2: three 'u' digits complete the group and only its first
            // byte is kept.
            for (size_t i = count_; i < 5; ++i) value_ = value_ * 85 + ('u' - '!');
            emitGroup(value_, count_ - 1);
        }
    }
    ChunkedWriter out_;
    uint32_t value_ = 0;  // the group's number, modulo 2^32
    size_t count_ = 0;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteSink> Ascii85Filter::open(const CosDictionary*, ByteSink& out) const {
    return std::make_unique<Ascii85Decoder>(out);
}

uint64_t Ascii85Filter::expansionLimit() const {
    return limits::kMaxAscii85Expansion;
}

}  // namespace chalkor
