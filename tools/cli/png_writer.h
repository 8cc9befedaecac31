#pragma once
// A small PNG writer (8-bit grey, RGB or RGBA; zlib for the image data and the checksums).

#include <cstdint>
#include <vector>

#include "pdf_cos/bytes.h"

namespace chalkor::cli {

// channels: 1 (grey), 3 (RGB) or 4 (RGBA, straight alpha). Rows from the top, no padding.
Bytes encodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels);

}  // namespace chalkor::cli
