// FlateDecode: zlib inflate straight into one growing block, then the predictor.

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/filters.h"
#include "pdf_cos/filters/stream_filter.h"

namespace chalkor {

namespace {

constexpr std::string_view kName = "FlateDecode";

struct InflateStream {
    z_stream z{};
    InflateStream() {
        if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    }
    ~InflateStream() { inflateEnd(&z); }
};

constexpr size_t kMaxChunk = UINT_MAX;

Bytes inflateData(const Bytes& data, size_t maxOutputBytes) {
    InflateStream stream;
    z_stream& z = stream.z;
    const uint8_t* input = data.data();
    size_t inputLeft = data.size();

    // Content streams inflate to 3-5 times their size; images often more.
    size_t guess = data.size() > maxOutputBytes / 4 ? maxOutputBytes : data.size() * 4;
    guess = std::min(std::max<size_t>(guess, 4096), maxOutputBytes);
    GrowableBlock buffer;
    buffer.resize(guess);
    size_t produced = 0;

    for (;;) {
        if (z.avail_in == 0 && inputLeft > 0) {
            size_t chunk = std::min(inputLeft, kMaxChunk);
            z.next_in = const_cast<Bytef*>(input);
            z.avail_in = static_cast<uInt>(chunk);
            input += chunk;
            inputLeft -= chunk;
        }
        uint8_t probe = 0;
        bool probing = false;
        if (produced == buffer.capacity()) {
            if (buffer.capacity() >= maxOutputBytes) {
                // At the cap: one more byte of output means the stream is too large.
                probing = true;
            } else {
                size_t grown =
                    buffer.capacity() > maxOutputBytes / 2 ? maxOutputBytes : buffer.capacity() * 2;
                buffer.resize(grown);
            }
        }
        size_t room = probing ? 1 : std::min(buffer.capacity() - produced, kMaxChunk);
        z.next_out = probing ? &probe : buffer.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        int status = inflate(&z, Z_NO_FLUSH);
        size_t written = room - z.avail_out;
        if (probing && written > 0) throwDecodedSizeExceeded(kName, maxOutputBytes);
        produced += written;

        if (status == Z_STREAM_END) break;
        if (status == Z_OK) continue;
        if (status == Z_BUF_ERROR) {
            // No progress: either the output is full (grown above) or the input ran out.
            if (z.avail_in == 0 && inputLeft == 0) break;  // truncated: keep what we have
            continue;
        }
        // Producers sometimes write a wrong Adler-32; the data before it is complete.
        if (status == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "incorrect data check") == 0)
            break;
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        throw CosParseException(std::string("FlateDecode: ") +
                                (z.msg ? z.msg : "corrupt deflate data"));
    }
    return buffer.take(produced);
}

}  // namespace

Bytes FlateFilter::decode(const Bytes& data, const CosDictionary* parameters,
                          size_t maxOutputBytes) const {
    return applyPredictor(inflateData(data, maxOutputBytes), parameters);
}

}  // namespace chalkor
