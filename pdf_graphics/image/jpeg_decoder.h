#pragma once
// JPEG (DCTDecode) data through libjpeg-turbo: grey, RGB, CMYK and YCCK, at full size or
// reduced by the decoder's DCT scaling.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace chalkor {

struct PdfJpegInfo {
    int width = 0;
    int height = 0;
    int components = 0;
    bool adobeMarker = false;
    int adobeTransform = 0;
    bool progressive = false;
};

struct PdfJpegOptions {
    // Decode at the smallest DCT scale (1/1, 1/2, 1/4, 1/8) that is still at least this size.
    int targetWidth = 0;
    int targetHeight = 0;
    // The DCTDecode ColorTransform parameter (0 or 1) when the image gives one; it overrides
    // the Adobe marker's transform.
    std::optional<int> colorTransform;
};

// Interleaved samples: 1 (grey), 3 (RGB) or 4 (CMYK) bytes per pixel, rows from the top.
struct PdfJpegImage {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> samples;
    // The data ended before the last row: the rows after it are grey, as other readers show.
    bool truncated = false;
};

// Header only; nullopt when the data does not start a readable JPEG.
std::optional<PdfJpegInfo> pdfReadJpegInfo(std::span<const uint8_t> data);

// nullopt on any decoding error, an unsupported component count (2, or more than 4), or
// header dimensions over the image pixel cap (checked before the decoder allocates).
std::optional<PdfJpegImage> pdfDecodeJpeg(std::span<const uint8_t> data,
                                          const PdfJpegOptions& options = {});

// The integer YCC to RGB step of YCCK data, then inverted to CMY; K is unchanged.
void pdfYcckToCmyk(uint8_t* pixels, size_t count);

}  // namespace chalkor
