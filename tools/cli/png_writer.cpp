#include "tools/cli/png_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <zlib.h>

namespace chalkor::cli {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// The signature and the header chunk of an 8-bit grey, RGB or RGBA image.
std::vector<uint8_t> pngStart(int width, int height, int channels) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.push_back(8);
    header.push_back(channels == 1 ? 0 : channels == 3 ? 2 : 6);
    header.push_back(0);
    header.push_back(0);
    header.push_back(0);
    chunk(out, "IHDR", header);
    return out;
}

}  // namespace

Bytes encodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3 && channels != 4) ||
        pixels.size() < size_t(width) * size_t(height) * size_t(channels))
        throw std::runtime_error("cannot encode PNG: bad image size");
    const size_t stride = size_t(width) * size_t(channels);
    // Each row with filter type 0 (none).
    std::vector<uint8_t> raw;
    raw.reserve((stride + 1) * size_t(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + ptrdiff_t(stride * size_t(y)),
                   pixels.begin() + ptrdiff_t(stride * size_t(y + 1)));
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK)
        throw std::runtime_error("cannot encode PNG: deflate failed");
    packed.resize(packedSize);

    std::vector<uint8_t> out = pngStart(width, height, channels);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return Bytes::adopt(std::move(out));
}

Bytes encodePngRows(int width, int height, int channels,
                    const std::function<const uint8_t*(int row)>& rowAt) {
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3 && channels != 4))
        throw std::runtime_error("cannot encode PNG: bad image size");
    const size_t stride = size_t(width) * size_t(channels);
    std::vector<uint8_t> out = pngStart(width, height, channels);
    // The image data is deflated straight into its chunk; length and checksum follow at the end.
    const size_t idat = out.size();
    put32(out, 0);
    out.insert(out.end(), {'I', 'D', 'A', 'T'});

    z_stream z{};
    // Level 3 with the row filters below: rendered pages within a few percent of level 6's
    // size at level 1's time (levels 4 and up search lazily and cost over twice as much).
    if (deflateInit(&z, 3) != Z_OK) throw std::runtime_error("cannot encode PNG: deflate failed");
    // Room for the worst case up front (only what is written gets touched), so the chunk is
    // never moved while it grows.
    out.reserve(out.size() + deflateBound(&z, uLong((stride + 1) * size_t(height))) + 64 +
                (size_t(1) << 16));
    std::vector<uint8_t> filtered(stride + 1);
    // The previous row is kept, since rowAt may hand out the same buffer every time.
    std::vector<uint8_t> previous(stride);
    const uint8_t* above = nullptr;
    const size_t bpp = size_t(channels);
    // A byte as a signed distance from zero: summed over a row, the usual estimate of how well
    // the filtered row packs.
    auto distance = [](uint8_t v) { return uint32_t(std::abs(int(int8_t(v)))); };
    constexpr size_t kOutStep = size_t(1) << 16;
    size_t used = out.size();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rowAt(y);
        // Each row filtered the way that packs best (none, sub or up), judged by the estimate;
        // none is kept unless another filter is far better, since anti-aliased text repeats
        // best unfiltered while photographs and gradients want differences. The three estimates
        // come from one pass, and only the chosen filter is written.
        uint8_t* f = filtered.data() + 1;
        uint8_t* keep = previous.data();
        uint64_t noneCost = 0, subCost = 0, upCost = 0;
        for (size_t i = 0; i < bpp && i < stride; ++i) {
            noneCost += distance(row[i]);
            subCost += distance(row[i]);
            upCost += distance(uint8_t(row[i] - keep[i]));
        }
        for (size_t i = bpp; i < stride; ++i) {
            noneCost += distance(row[i]);
            subCost += distance(uint8_t(row[i] - row[i - bpp]));
            upCost += distance(uint8_t(row[i] - keep[i]));
        }
        if (!above) upCost = UINT64_MAX;
        const uint64_t best = noneCost / 4;
        uint8_t type = 0;
        if (upCost < best && upCost <= subCost) {
            type = 2;
            for (size_t i = 0; i < stride; ++i) f[i] = uint8_t(row[i] - keep[i]);
        } else if (subCost < best) {
            type = 1;
            for (size_t i = 0; i < stride; ++i)
                f[i] = uint8_t(row[i] - (i >= bpp ? row[i - bpp] : 0));
        } else {
            std::copy(row, row + stride, f);
        }
        filtered[0] = type;
        std::copy(row, row + stride, keep);
        above = keep;
        z.next_in = filtered.data();
        z.avail_in = uInt(filtered.size());
        int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            if (out.size() - used < kOutStep) out.resize(used + kOutStep);
            z.next_out = out.data() + used;
            z.avail_out = uInt(out.size() - used);
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) {
                deflateEnd(&z);
                throw std::runtime_error("cannot encode PNG: deflate failed");
            }
            used = size_t(z.next_out - out.data());
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    out.resize(used);
    const size_t length = used - idat - 8;
    if (length > 0x7FFFFFFFu) throw std::runtime_error("cannot encode PNG: image data too large");
    for (int i = 0; i < 4; ++i) out[idat + size_t(i)] = uint8_t(length >> (24 - 8 * i));
    put32(out, uint32_t(crc32(0, out.data() + idat + 4, uInt(length + 4))));
    chunk(out, "IEND", {});
    return Bytes::adopt(std::move(out));
}

}  // namespace chalkor::cli
