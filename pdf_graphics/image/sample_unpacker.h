#pragma once
// Unpacks PDF image samples (1, 2, 4, 8 or 16 bits per component, rows padded to whole
// bytes, most significant bits first) into one byte per sample.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace chalkor {

struct PdfSampleLayout {
    int64_t width = 0;
    int64_t height = 0;
    int components = 1;
    int bitsPerComponent = 8;

    bool valid() const;
    // Bytes of one packed row, or nullopt on overflow / invalid layout.
    std::optional<size_t> rowBytes() const;
    // Bytes of all rows, or nullopt on overflow / invalid layout.
    std::optional<size_t> dataBytes() const;
};

// How samples become bytes. scaled: the sample's value is spread over 0..255 (v * 255 / max for
// 1, 2 and 4 bits, round(v / 257) for 16 bits) - the form colour conversion wants. raw: the
// value itself (indexes of an Indexed image; 16-bit samples keep their high byte).
enum class PdfSampleScaling : uint8_t { scaled, raw };

// Colour-key ranges in sample units (0 .. 2^bits - 1), one (min, max) pair per component.
using PdfColorKey = std::vector<std::pair<int64_t, int64_t>>;

// Unpacks one packed row into width x components bytes. When key is given, keyAlpha receives
// 0 for every pixel whose components all lie inside their ranges, else 255.
void pdfUnpackSampleRow(const uint8_t* row, const PdfSampleLayout& layout, PdfSampleScaling scaling,
                        uint8_t* out, const PdfColorKey* key = nullptr,
                        uint8_t* keyAlpha = nullptr);

// Unpacks a whole image; nullopt when the data is shorter than the layout needs or the layout
// is invalid or over the pixel cap.
struct PdfUnpackedSamples {
    std::vector<uint8_t> samples;   // width x height x components
    std::vector<uint8_t> keyAlpha;  // width x height, only with a colour key
};
std::optional<PdfUnpackedSamples> pdfUnpackSamples(std::span<const uint8_t> data,
                                                   const PdfSampleLayout& layout,
                                                   PdfSampleScaling scaling,
                                                   const PdfColorKey* key = nullptr);

}  // namespace chalkor
