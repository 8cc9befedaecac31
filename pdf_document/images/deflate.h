#pragma once
// zlib compression (RFC 1950) of data the document model writes: image samples, font files.

#include <cstdint>
#include <span>

#include "pdf_cos/bytes.h"

namespace chalkor {

Bytes pdfDeflate(std::span<const uint8_t> data, int level = 9);

}  // namespace chalkor
