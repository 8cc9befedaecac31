#pragma once
// JBIG2 (ITU-T T.88) decoding of the embedded stream organisation that PDF uses: the image
// stream holds the page's segments, /JBIG2Globals the shared ones (symbol and pattern
// dictionaries, code tables).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pdf_cos/bytes.h"

namespace chalkor {

struct Jbig2DecodeResult {
    // Packed 1-bit rows of ceil(width / 8) bytes, 0 = black, 1 = white (PDF's DeviceGray
    // convention); none when the stream could not be decoded.
    std::optional<Bytes> rows;
    // Why the stream could not be decoded (empty on success).
    std::string problem;
};

class Jbig2Decoder {
public:
    // width and height are the image's; the page bitmap is copied into them (white outside
    // the page). Never throws for bad data: the reason comes back in `problem`. Decoded
    // globals are kept in a small per-thread cache and reused when the same bytes come again.
    static Jbig2DecodeResult decode(std::span<const uint8_t> data,
                                    std::optional<std::span<const uint8_t>> globals, int64_t height,
                                    int64_t width);

    // Number of globals decodes on this thread that were served from the cache.
    static uint64_t globalsCacheHits();
};

}  // namespace chalkor
