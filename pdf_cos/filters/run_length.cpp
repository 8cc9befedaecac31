// RunLengthDecode: a length byte 0-127 copies length + 1 bytes, 129-255 repeats the next byte
// 257 - length times, 128 ends the data.

#include <algorithm>
#include <memory>

#include "pdf_cos/filters/stream_filter.h"
#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

class RunLengthDecoder final : public ByteSink {
public:
    explicit RunLengthDecoder(ByteSink& out) : out_(out) {}
    void write(const uint8_t* data, size_t size) override {
        const uint8_t* p = data;
        const uint8_t* end = data + size;
        while (p < end && !ended_) {
            if (literal_ > 0) {
                const size_t count = std::min(literal_, size_t(end - p));
                out_.put(p, count);
                p += count;
                literal_ -= count;
            } else if (repeat_ > 0) {
                out_.fill(*p++, repeat_);
                repeat_ = 0;
            } else {
                const uint8_t length = *p++;
                if (length == 128)
                    ended_ = true;
                else if (length < 128)
                    literal_ = size_t(length) + 1;
                else
                    repeat_ = 257 - size_t(length);
            }
        }
        out_.flush();
    }
    // A literal run cut short keeps its bytes; a missing repeat byte ends the data.
    void finish() override {
        out_.flush();
        out_.sink().finish();
    }

private:
    ChunkedWriter out_;
    size_t literal_ = 0;
    size_t repeat_ = 0;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteSink> RunLengthFilter::open(const CosDictionary*, ByteSink& out) const {
    return std::make_unique<RunLengthDecoder>(out);
}

uint64_t RunLengthFilter::expansionLimit() const {
    return limits::kMaxRunLengthExpansion;
}

}  // namespace chalkor
