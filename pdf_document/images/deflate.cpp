/*
 * Compresses in one zlib call into a compressBound-sized buffer, then trims it to the bytes
 * written; a zlib memory failure throws std::bad_alloc, any other failure std::logic_error.
 */
#include "pdf_document/images/deflate.h"

#include <zlib.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace chalkor {

Bytes pdfDeflate(std::span<const uint8_t> data, int level) {
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    const int rc = compress2(out.data(), &size, data.data(), uLong(data.size()), level);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw std::logic_error("deflate failed");
    out.resize(size);
    return Bytes::adopt(std::move(out));
}

}  // namespace chalkor
