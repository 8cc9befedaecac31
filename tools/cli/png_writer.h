#pragma once
// A small PNG writer (8-bit grey, RGB or RGBA; zlib for the image data and the checksums).

#include <cstdint>
#include <functional>
#include <vector>

#include "pdf_cos/bytes.h"

namespace chalkor::cli {

// channels: 1 (grey), 3 (RGB) or 4 (RGBA, straight alpha). Rows from the top, no padding.
Bytes encodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels);

// The same from rows handed out one at a time (no whole copy of the image), each row filtered
// by its difference to the row above and deflated at the fastest level: rendered pages are
// mostly flat, so this is several times faster than the plain form and still small.
Bytes encodePngRows(int width, int height, int channels,
                    const std::function<const uint8_t*(int row)>& rowAt);

}  // namespace chalkor::cli
