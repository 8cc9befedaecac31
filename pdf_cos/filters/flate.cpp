// FlateDecode: zlib inflate, passing each chunk of output on as it is produced; the chain adds
// the predictor behind it.

#include <zlib.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/stream_filter.h"
#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

constexpr size_t kOutputChunk = 64 * 1024;

class FlateDecoder final : public ByteSink {
public:
    explicit FlateDecoder(ByteSink& out) : out_(out), chunk_(new uint8_t[kOutputChunk]) {
        if (inflateInit(&z_) != Z_OK) throw std::bad_alloc();
    }
    ~FlateDecoder() override { inflateEnd(&z_); }

    void write(const uint8_t* data, size_t size) override {
        while (size > 0 && !ended_) {
            const size_t piece = std::min<size_t>(size, UINT_MAX);
            z_.next_in = const_cast<Bytef*>(data);
            z_.avail_in = static_cast<uInt>(piece);
            inflatePiece();
            data += piece;
            size -= piece;
        }
    }
    // Truncated data keeps what was inflated: a common defect of real files.
    void finish() override { out_.finish(); }

private:
    void inflatePiece() {
        for (;;) {
            z_.next_out = chunk_.get();
            z_.avail_out = static_cast<uInt>(kOutputChunk);
            const int status = inflate(&z_, Z_NO_FLUSH);
            const size_t produced = kOutputChunk - z_.avail_out;
            if (produced > 0) out_.write(chunk_.get(), produced);
            if (status == Z_STREAM_END) {
                ended_ = true;
                return;
            }
            if (status == Z_OK) {
                if (z_.avail_in == 0 && z_.avail_out != 0) return;  // wants more input
                continue;
            }
            if (status == Z_BUF_ERROR) return;  // no progress without more input
            // Producers sometimes write a wrong Adler-32; the data before it is complete.
            if (status == Z_DATA_ERROR && z_.msg &&
                std::strcmp(z_.msg, "incorrect data check") == 0) {
                ended_ = true;
                return;
            }
            if (status == Z_MEM_ERROR) throw std::bad_alloc();
            throw CosParseException(std::string("FlateDecode: ") +
                                    (z_.msg ? z_.msg : "corrupt deflate data"));
        }
    }

    ByteSink& out_;
    std::unique_ptr<uint8_t[]> chunk_;
    z_stream z_{};
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteSink> FlateFilter::open(const CosDictionary*, ByteSink& out) const {
    return std::make_unique<FlateDecoder>(out);
}

uint64_t FlateFilter::expansionLimit() const {
    return limits::kMaxFlateExpansion;
}

}  // namespace chalkor
