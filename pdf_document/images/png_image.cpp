// PNG chunks, inflate, unfiltering, Adam7 and the normalisation to grey or RGB samples.

#include "pdf_document/images/png_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pdf_document/limits.h"

namespace chalkor {

namespace {

// Big-endian 32-bit read, the byte order of PNG chunk lengths and IHDR fields.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Every rejection in this file surfaces as std::invalid_argument with its message.
[[noreturn]] void fail(const std::string& message) {
    throw std::invalid_argument(message);
}

// Inflates zlib data into at most `cap` bytes; the rest of a longer stream is not read. A
// shorter stream gives what it holds (missing rows stay zero), a corrupt one throws.
std::vector<uint8_t> inflateCapped(std::span<const uint8_t> in, size_t cap, bool* corrupt,
                                   bool* ended = nullptr) {
    // The buffer grows with what the stream really holds: a small file that claims a large
    // image does not get its full size up front.
    std::vector<uint8_t> out(std::min<size_t>(cap, std::max<size_t>(in.size() * 4, 1 << 16)));
    // The zero-initialised stream leaves zalloc and zfree null, so zlib uses its default
    // allocator; an init failure is reported as memory exhaustion.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    size_t produced = 0;
    int rc = Z_OK;
    // Loops while zlib makes progress and the cap is not reached; the buffer doubles, clamped to
    // cap, each time it fills, for example 64 KiB, then 128 KiB, and so on up to cap.
    while (rc == Z_OK && produced < cap) {
        if (produced == out.size()) out.resize(std::min(cap, out.size() * 2));
        z.next_out = out.data() + produced;
        // avail_out is a 32-bit uInt, so each call is offered at most 1 GiB of room.
        z.avail_out = uInt(std::min<size_t>(out.size() - produced, 1u << 30));
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_SYNC_FLUSH);
        produced += before - z.avail_out;
        // Z_BUF_ERROR means no progress was possible: with no input left the stream stopped before
        // its end marker, which counts as short rather than corrupt; with input left, the loop
        // continues with more output room.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the data ended early
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    if (rc == Z_MEM_ERROR) {
        inflateEnd(&z);
        throw std::bad_alloc();
    }
    *corrupt = rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR;
    if (ended) *ended = rc == Z_STREAM_END;
    out.resize(produced);
    inflateEnd(&z);
    return out;
}

struct Header {
    uint32_t width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0, samples = 0;
};

// Bytes per row without the filter byte, rounded up for depths below 8; 10 pixels of 1-bit grey
// take 2 bytes, and 10 RGB pixels at 16 bits take 60.
size_t rowBytes(uint64_t w, const Header& h) {
    return size_t((w * uint64_t(h.samples) * uint64_t(h.depth) + 7) / 8);
}

// PNG's Paeth predictor picks whichever of left, above and upper-left is closest to left + above −
// upper-left; ties go to left, then to above.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Unfilters one image (or one Adam7 pass) of w x h pixels starting at `pos` and hands each
// row's raw sample values to put(x, y, sampleIndex, value). Returns the position after it.
template <typename Put>
size_t unfilter(const std::vector<uint8_t>& data, size_t pos, uint32_t w, uint32_t h,
                const Header& hd, Put put) {
    const size_t rb = rowBytes(w, hd);
    // bpp is the distance back to the same byte of the previous pixel, at least 1 even for
    // sub-byte depths; 8-bit RGBA gives 4, 16-bit RGB gives 6.
    const size_t bpp = std::max<size_t>(1, (size_t(hd.samples) * hd.depth + 7) / 8);
    // prev starts as zeros, the row the filters assume above the first; after each row the buffers
    // swap, so prev holds the row just unfiltered.
    std::vector<uint8_t> prev(rb, 0), row(rb, 0);
    for (uint32_t y = 0; y < h; ++y) {
        if (pos >= data.size()) break;  // rows without data stay zero
        const int type = data[pos++];
        // A row cut short by the end of the data is padded with zeros before unfiltering.
        const size_t n = std::min(rb, data.size() - pos);
        std::fill(row.begin(), row.end(), 0);
        std::memcpy(row.data(), data.data() + pos, n);
        pos += n;
        for (size_t i = 0; i < rb; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i],
                      c = i >= bpp ? prev[i - bpp] : 0;
            // Types 1 Sub, 2 Up, 3 Average and 4 Paeth add a prediction to each stored byte modulo
            // 256; type 0 and unknown types leave the bytes as stored.
            switch (type) {
                case 1:
                    row[i] = uint8_t(row[i] + a);
                    break;
                case 2:
                    row[i] = uint8_t(row[i] + b);
                    break;
                case 3:
                    row[i] = uint8_t(row[i] + ((a + b) >> 1));
                    break;
                case 4:
                    row[i] = uint8_t(row[i] + paeth(a, b, c));
                    break;
                default:
                    break;
            }
        }
        for (uint32_t x = 0; x < w; ++x) {
            if (hd.depth == 8) {
                for (int s = 0; s < hd.samples; ++s) put(x, y, s, row[size_t(x) * hd.samples + s]);
            } else if (hd.depth == 16) {
                for (int s = 0; s < hd.samples; ++s) {
                    const size_t o = (size_t(x) * hd.samples + s) * 2;
                    put(x, y, s, int(row[o]) << 8 | row[o + 1]);
                }
            } else {
                // Depths below 8 exist only for one-sample types.
                const size_t bit = size_t(x) * hd.depth;
                // Sub-byte samples are packed from the most significant bit: at depth 2, x = 5 is
                // bit 10, so byte 1 is shifted right by 8 − 2 − 2 = 4 and masked with 3.
                const int shift = 8 - hd.depth - int(bit % 8);
                put(x, y, 0, (row[bit / 8] >> shift) & ((1 << hd.depth) - 1));
            }
        }
        std::swap(prev, row);
    }
    return pos;
}

// Raw sample values of the whole image: one byte each, two for 16-bit files.
struct RawSamples {
    std::vector<uint8_t> bytes;
    bool wide = false;
    // When wide, each value takes two big-endian bytes, so one buffer serves 16-bit files and,
    // with one byte each, every lower depth.
    RawSamples(size_t count, bool w) : bytes(w ? count * 2 : count, 0), wide(w) {}
    int at(size_t i) const { return wide ? bytes[2 * i] << 8 | bytes[2 * i + 1] : bytes[i]; }
    void set(size_t i, int v) {
        if (wide) {
            bytes[2 * i] = uint8_t(v >> 8);
            bytes[2 * i + 1] = uint8_t(v);
        } else {
            bytes[i] = uint8_t(v);
        }
    }
};

}  // namespace

// Only the first four signature bytes are compared; more than 8 bytes are required so the chunk
// walk starts inside the buffer.
bool PngImage::isPng(std::span<const uint8_t> b) {
    return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}

PngImage PngImage::decode(std::span<const uint8_t> bytes) {
    if (!isPng(bytes)) fail("not a PNG (missing signature)");
    Header hd;
    bool haveHeader = false;
    std::vector<uint8_t> palette, trns, idat, iccp;
    size_t pos = 8;
    // Each chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, which is stepped
    // over without being checked.
    while (bytes.size() - pos >= 8) {
        const uint32_t length = be32(&bytes[pos]);
        const std::string type(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
        const size_t start = pos + 8;
        const size_t n = std::min<size_t>(length, bytes.size() - start);
        const std::span<const uint8_t> body = bytes.subspan(start, n);
        if (type == "IHDR") {
            if (n < 13) fail("truncated IHDR");
            hd.width = be32(&body[0]);
            hd.height = be32(&body[4]);
            hd.depth = body[8];
            hd.colorType = body[9];
            hd.interlace = body[12];
            haveHeader = true;
        } else if (type == "PLTE") {
            palette.assign(body.begin(), body.end());
        } else if (type == "tRNS") {
            trns.assign(body.begin(), body.end());
        } else if (type == "IDAT") {
            // IDAT bodies are concatenated because the compressed stream may span any number of
            // chunks.
            idat.insert(idat.end(), body.begin(), body.end());
        } else if (type == "iCCP") {
            iccp.assign(body.begin(), body.end());
        } else if (type == "IEND") {
            break;
        }
        // A body shorter than its declared length means the file ended inside it, so the walk
        // stops.
        if (n < length) break;
        pos = start + n + 4;
        if (pos > bytes.size()) break;
    }
    if (!haveHeader) fail("truncated IHDR");
    if (hd.width < 1 || hd.height < 1 || hd.width > 0x7FFFFFFF || hd.height > 0x7FFFFFFF)
        fail("invalid PNG dimensions");
    // Samples per pixel by colour type: 0 grey, 2 RGB, 3 palette index, 4 grey and alpha, 6 RGBA;
    // types 1 and 5 do not exist and map to 0.
    static const int kSamples[] = {1, 0, 3, 1, 2, 0, 4};
    if (hd.colorType > 6 || kSamples[hd.colorType] == 0)
        fail("unsupported PNG color type " + std::to_string(hd.colorType));
    hd.samples = kSamples[hd.colorType];
    if (hd.depth != 1 && hd.depth != 2 && hd.depth != 4 && hd.depth != 8 && hd.depth != 16)
        fail("unsupported PNG bit depth " + std::to_string(hd.depth));
    // Combinations the PNG format does not allow would be read with a wrong layout.
    if ((hd.depth < 8 && hd.colorType != 0 && hd.colorType != 3) ||
        (hd.depth == 16 && hd.colorType == 3))
        fail("unsupported PNG bit depth " + std::to_string(hd.depth) + " for color type " +
             std::to_string(hd.colorType));
    const uint64_t pixelCount = uint64_t(hd.width) * hd.height;
    // Both the pixel count and the raw sample bytes are limited, computed in 64 bits; a 16-bit
    // RGBA pixel costs 4 × 2 = 8 bytes.
    if (pixelCount > uint64_t(limits::kMaxEmbeddedImagePixels) ||
        pixelCount * uint64_t(hd.samples) * (hd.depth == 16 ? 2 : 1) >
            uint64_t(limits::kMaxEmbeddedImageSampleBytes))
        fail("PNG image too large to embed (" + std::to_string(hd.width) + " x " +
             std::to_string(hd.height) + " pixels)");

    // Adam7 passes: column start and step, then row start and step, for each of the seven passes.
    static const int kColStart[] = {0, 4, 0, 2, 0, 1, 0}, kColStep[] = {8, 8, 4, 4, 2, 2, 1},
                     kRowStart[] = {0, 0, 4, 0, 2, 0, 1}, kRowStep[] = {8, 8, 8, 4, 4, 2, 2};
    auto passSize = [&](int p, uint32_t& w, uint32_t& h) {
        // A pass covers the positions start, start + step and so on below the image size; width 10
        // in pass 1 (start 4, step 8) gives (10 − 4 + 7) / 8 = 1 column, and an image narrower
        // than the start gives 0.
        w = hd.width > uint32_t(kColStart[p])
                ? (hd.width - kColStart[p] + kColStep[p] - 1) / kColStep[p]
                : 0;
        h = hd.height > uint32_t(kRowStart[p])
                ? (hd.height - kRowStart[p] + kRowStep[p] - 1) / kRowStep[p]
                : 0;
    };
    // The exact size of the filtered data bounds the inflate.
    uint64_t expected = 0;
    if (hd.interlace == 1) {
        for (int p = 0; p < 7; ++p) {
            uint32_t w, h;
            passSize(p, w, h);
            // Empty passes take no bytes at all; a non-empty pass adds each row's bytes plus one
            // filter-type byte.
            if (w && h) expected += uint64_t(h) * (rowBytes(w, hd) + 1);
        }
    } else {
        expected = uint64_t(hd.height) * (rowBytes(hd.width, hd) + 1);
    }
    bool corrupt = false;
    // Capping at expected means bytes beyond the image's filtered data are never inflated.
    const std::vector<uint8_t> data = inflateCapped(idat, size_t(expected), &corrupt);
    if (corrupt) fail("corrupt PNG image data");
    // Missing rows are filled in, as other readers do, but only for data cut short: a tiny
    // stream that claims a huge image is refused like an image stream of a PDF.
    if (uint64_t(data.size()) * limits::kMaxImageFillRatio < expected)
        fail("PNG image data too short for its size");

    // Raw sample values, one uint16 per sample.
    RawSamples raw(size_t(pixelCount) * hd.samples, hd.depth == 16);
    // Passes follow one another in data, so at carries the position from one pass into the next,
    // and each pass's pixels are scattered to full-image positions; in pass 2 (x, y) = (1, 0)
    // lands at column 4, row 4.
    if (hd.interlace == 1) {
        size_t at = 0;
        for (int p = 0; p < 7; ++p) {
            uint32_t w, h;
            passSize(p, w, h);
            if (!w || !h) continue;
            at = unfilter(data, at, w, h, hd, [&](uint32_t x, uint32_t y, int s, int v) {
                const size_t X = size_t(kColStart[p]) + size_t(x) * kColStep[p];
                const size_t Y = size_t(kRowStart[p]) + size_t(y) * kRowStep[p];
                raw.set((Y * hd.width + X) * hd.samples + s, v);
            });
        }
    } else {
        unfilter(data, 0, hd.width, hd.height, hd, [&](uint32_t x, uint32_t y, int s, int v) {
            raw.set((size_t(y) * hd.width + x) * hd.samples + s, v);
        });
    }

    PngImage img;
    img.width = int(hd.width);
    img.height = int(hd.height);
    // The output is 16-bit only for 16-bit files; 1-, 2- and 4-bit samples become 8-bit.
    img.bitsPerComponent = hd.depth == 16 ? 16 : 8;
    const size_t n = size_t(pixelCount);
    const int bytesPer = img.bitsPerComponent / 8;
    // maxRaw is the largest value at the file depth, 3 for 2-bit grey, so scaled maps 0..3 to 0,
    // 85, 170 and 255.
    const int maxRaw = (1 << hd.depth) - 1;
    // Grey levels of low depths are spread over 0..255 (1 bit: 0 and 255).
    auto scaled = [&](int v) { return hd.depth < 8 ? v * 255 / maxRaw : v; };
    auto write = [&](std::vector<uint8_t>& out, size_t index, int v) {
        if (bytesPer == 2) {
            out[index * 2] = uint8_t(v >> 8);
            out[index * 2 + 1] = uint8_t(v);
        } else {
            out[index] = uint8_t(v);
        }
    };
    const int opaque = bytesPer == 2 ? 0xFFFF : 0xFF;
    // tRNS keys are 16-bit values; masking with maxRaw compares them with raw samples at the file
    // depth, before any scaling.
    auto key = [&](size_t offset) { return int(trns[offset] << 8 | trns[offset + 1]) & maxRaw; };

    switch (hd.colorType) {
        case 0:
        case 4: {
            img.components = 1;
            img.pixels.resize(n * bytesPer);
            // A grey key makes exactly matching pixels fully transparent and all others opaque;
            // grey with alpha copies its alpha sample at the colour depth.
            const bool keyed = hd.colorType == 0 && trns.size() >= 2;
            if (hd.colorType == 4 || keyed) img.alpha.emplace(n * bytesPer);
            for (size_t i = 0; i < n; ++i) {
                const int g = raw.at(i * hd.samples);
                write(img.pixels, i, scaled(g));
                if (hd.colorType == 4) write(*img.alpha, i, raw.at(i * 2 + 1));
                if (keyed) write(*img.alpha, i, g == key(0) ? 0 : opaque);
            }
            break;
        }
        case 2:
        case 6: {
            img.components = 3;
            img.pixels.resize(n * 3 * bytesPer);
            // An RGB key needs three 16-bit values in tRNS and matches only when all three
            // channels equal their keys.
            const bool keyed = hd.colorType == 2 && trns.size() >= 6;
            if (hd.colorType == 6 || keyed) img.alpha.emplace(n * bytesPer);
            for (size_t i = 0; i < n; ++i) {
                const int px[4] = {raw.at(i * hd.samples), raw.at(i * hd.samples + 1),
                                   raw.at(i * hd.samples + 2),
                                   hd.colorType == 6 ? raw.at(i * hd.samples + 3) : 0};
                for (int c = 0; c < 3; ++c) write(img.pixels, i * 3 + c, px[c]);
                if (hd.colorType == 6) write(*img.alpha, i, px[3]);
                if (keyed)
                    write(*img.alpha, i,
                          px[0] == key(0) && px[1] == key(2) && px[2] == key(4) ? 0 : opaque);
            }
            break;
        }
        // Palette images always give 8-bit RGB; tRNS lists alpha for the first entries, later
        // entries stay 255, and an index past the palette gives black. The soft mask is kept only
        // when some listed alpha is below 255.
        case 3: {
            img.components = 3;
            img.pixels.resize(n * 3);
            std::vector<uint8_t> alpha(n, 255);
            bool translucent = false;
            for (size_t i = 0; i < n; ++i) {
                const size_t index = size_t(raw.at(i));
                for (int c = 0; c < 3; ++c) {
                    const size_t at = index * 3 + c;
                    img.pixels[i * 3 + c] = at < palette.size() ? palette[at] : 0;
                }
                if (index < trns.size()) {
                    alpha[i] = trns[index];
                    translucent = translucent || trns[index] != 255;
                }
            }
            if (translucent) img.alpha = std::move(alpha);
            break;
        }
    }

    // iCCP: a name of 1 to 79 bytes, a zero, the compression method 0, then zlib data.
    const auto zero = std::find(iccp.begin(), iccp.end(), uint8_t(0));
    // The profile is read only after a non-empty name, its zero terminator and compression method
    // 0; the zlib data starts two bytes past the zero.
    if (zero != iccp.end() && zero - iccp.begin() >= 1 && iccp.end() - zero >= 2 && zero[1] == 0) {
        const std::span<const uint8_t> z(&*(zero + 2), size_t(iccp.end() - zero - 2));
        bool bad = false, whole = false;
        // ended reports whether the stream reached its end marker, so a profile cut at the cap or
        // by the file is discarded below.
        auto profile = inflateCapped(z, limits::kMaxEmbeddedIccProfileBytes, &bad, &whole);
        // The profile's colour space (bytes 16..19) must be that of the samples; a damaged
        // or cut profile is left out rather than embedded wrong.
        if (!bad && whole && profile.size() >= 128 &&
            std::memcmp(&profile[16], img.components == 1 ? "GRAY" : "RGB ", 4) == 0)
            img.iccProfile = std::move(profile);
    }
    // Samples are interleaved per pixel with 1 or 3 components; alpha, when present, is a separate
    // single-channel buffer at the same depth.
    return img;
}

}  // namespace chalkor
