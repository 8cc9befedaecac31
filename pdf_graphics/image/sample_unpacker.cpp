/*
 * Unpacks packed PDF image rows into one byte per sample. PdfSampleLayout validates the geometry
 * and sizes single rows and whole images, with overflow checks. pdfUnpackSamples checks the data
 * length and then calls pdfUnpackSampleRow once per row. For each row, pdfUnpackSampleRow first
 * tests the raw sample values against an optional colour key and then converts the samples
 * according to their bit depth.
 */
#include "pdf_graphics/image/sample_unpacker.h"

#include <cstring>

#include "pdf_graphics/image/decoded_pixels.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

bool PdfSampleLayout::valid() const {
    // Non-positive sizes or more than 32 components make the layout invalid, and every size query
    // then returns nullopt.
    if (width <= 0 || height <= 0 || components < 1 || components > 32) return false;
    switch (bitsPerComponent) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
            break;
        default:
            return false;
    }
    // One unpacked row (a byte per sample) must fit the buffer cap; the whole image is checked
    // where it is allocated.
    return pdfImageByteSize(width, height, 1).has_value() &&
           pdfImageByteSize(width, 1, components).has_value();
}

std::optional<size_t> PdfSampleLayout::rowBytes() const {
    if (!valid()) return std::nullopt;
    // width <= kMaxImagePixels (2^28), components <= 32, bits <= 16: fits easily in 64 bits.
    uint64_t bits = uint64_t(width) * uint64_t(components) * uint64_t(bitsPerComponent);
    // Rounds up to whole bytes: 5 pixels of 3 one-bit components are 15 bits, so a row takes 2
    // bytes.
    return size_t((bits + 7) / 8);
}

std::optional<size_t> PdfSampleLayout::dataBytes() const {
    auto row = rowBytes();
    if (!row) return std::nullopt;
    // Compared by division, so row * height cannot overflow before the cap is checked.
    if (*row > limits::kMaxImageBufferBytes / uint64_t(height)) return std::nullopt;
    return *row * size_t(height);
}

void pdfUnpackSampleRow(const uint8_t* row, const PdfSampleLayout& layout, PdfSampleScaling scaling,
                        uint8_t* out, const PdfColorKey* key, uint8_t* keyAlpha) {
    const size_t count = size_t(layout.width) * size_t(layout.components);
    const bool scaled = scaling == PdfSampleScaling::scaled;
    const int bits = layout.bitsPerComponent;
    const int comps = layout.components;
    // A key with fewer ranges than there are components is ignored rather than read past its end.
    if (key && keyAlpha && key->size() >= size_t(comps)) {
        // Colour keys compare the samples as stored, before any scaling.
        for (int64_t x = 0; x < layout.width; ++x) {
            bool inside = true;
            for (int c = 0; c < comps && inside; ++c) {
                size_t i = size_t(x) * comps + c;
                int64_t v;
                if (bits == 16) {
                    v = (int64_t(row[i * 2]) << 8) | row[i * 2 + 1];
                } else if (bits == 8) {
                    v = row[i];
                } else {
                    size_t bit = i * size_t(bits);
                    // Sub-byte samples are read most significant first: with 2 bits, sample 5
                    // starts at bit 10, so it lies in byte 1, shifted right by 8 - 2 - 2 = 4.
                    v = (row[bit >> 3] >> (8 - bits - int(bit & 7))) & ((1 << bits) - 1);
                }
                inside = v >= (*key)[c].first && v <= (*key)[c].second;
            }
            // A pixel whose components all lie inside their ranges gets 0; any component outside
            // gives 255.
            keyAlpha[x] = inside ? 0 : 255;
        }
    }
    switch (bits) {
        case 8:
            std::memcpy(out, row, count);
            return;
        case 16:
            for (size_t i = 0; i < count; ++i) {
                unsigned v = (unsigned(row[i * 2]) << 8) | row[i * 2 + 1];
                // Scaled 16-bit samples round to the nearest byte: 65535 gives 255, and 32896
                // gives (32896 * 255 + 32767) / 65535 = 128.
                out[i] = scaled ? uint8_t((v * 255u + 32767u) / 65535u) : uint8_t(v >> 8);
            }
            return;
        case 1: {
            const uint8_t one = scaled ? 255 : 1;
            size_t i = 0;
            // Handles eight samples per byte at a time. This is correct because each call starts
            // at the row's first byte, so i = 0 is always byte-aligned.
            for (; i + 8 <= count; i += 8) {
                uint8_t b = row[i >> 3];
                for (int k = 0; k < 8; ++k) out[i + k] = (b & (0x80 >> k)) ? one : 0;
            }
            for (; i < count; ++i) out[i] = (row[i >> 3] & (0x80 >> (i & 7))) ? one : 0;
            return;
        }
        case 2: {
            const uint8_t mul = scaled ? 85 : 1;
            for (size_t i = 0; i < count; ++i)
                out[i] = uint8_t(((row[i >> 2] >> (6 - 2 * (i & 3))) & 3) * mul);
            return;
        }
        case 4: {
            const uint8_t mul = scaled ? 17 : 1;
            for (size_t i = 0; i < count; ++i)
                out[i] = uint8_t(((row[i >> 1] >> ((i & 1) ? 0 : 4)) & 15) * mul);
            return;
        }
        default:
            std::memset(out, 0, count);
    }
}

std::optional<PdfUnpackedSamples> pdfUnpackSamples(std::span<const uint8_t> data,
                                                   const PdfSampleLayout& layout,
                                                   PdfSampleScaling scaling,
                                                   const PdfColorKey* key) {
    auto rowBytes = layout.rowBytes();
    auto need = layout.dataBytes();
    auto outBytes = pdfImageByteSize(layout.width, layout.height, layout.components);
    // Bytes past what the layout needs are ignored; a buffer that is too short fails the whole
    // image.
    if (!rowBytes || !need || !outBytes || data.size() < *need) return std::nullopt;
    PdfUnpackedSamples result;
    result.samples.resize(*outBytes);
    const bool withKey = key && key->size() >= size_t(layout.components);
    if (withKey) result.keyAlpha.resize(size_t(layout.width) * size_t(layout.height));
    const size_t outRow = size_t(layout.width) * size_t(layout.components);
    // Each packed row starts rowBytes after the previous one, which skips the padding bits at the
    // end of every row.
    for (int64_t y = 0; y < layout.height; ++y)
        pdfUnpackSampleRow(
            data.data() + size_t(y) * *rowBytes, layout, scaling,
            result.samples.data() + size_t(y) * outRow, withKey ? key : nullptr,
            withKey ? result.keyAlpha.data() + size_t(y) * size_t(layout.width) : nullptr);
    return result;
}

}  // namespace chalkor
