#pragma once
// Decoded image pixels and the pixel operations on them: premultiplication, applying a mask,
// box down-sampling and cropping.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace chalkor {

// width x height x 4 bytes (R, G, B, A), alpha premultiplied, rows from the top, no padding.
struct PdfDecodedPixels {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
};

// Colour-converted RGBA before any mask; opaque means no alpha came from colour-key masking.
struct PdfImageBase {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    bool opaque = true;
};

// One byte per sample, 0 transparent ... 255 opaque.
struct PdfImageSoftMask {
    std::vector<uint8_t> values;
    int width = 0;
    int height = 0;
    int stride = 1;
    std::optional<std::array<uint8_t, 3>> matte;
};

// Source pixel rectangle, rows counted from the top.
struct PdfImageRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Byte size of width x height x channels, or nullopt when the pixel count is not positive,
// exceeds the image pixel cap or the product overflows.
std::optional<size_t> pdfImageByteSize(int64_t width, int64_t height, int channels);

// c := c * a / 255 (truncating) for R, G, B of every pixel whose alpha is below 255.
void pdfPremultiplyRgba(std::vector<uint8_t>& bytes);

// Applies a soft mask (un-premultiplying against its matte first) and premultiplies. When the
// image has fewer pixels than the mask, the result takes the mask's size and samples the image
// bilinearly. nullopt when a size is invalid or over the cap.
std::optional<PdfDecodedPixels> pdfApplyImageAlpha(const std::vector<uint8_t>& rgba, int width,
                                                   int height, const PdfImageSoftMask& mask);

// Box-average down-sampling of RGBA pixels to at most (width, height). A target that is not
// smaller in both directions returns the source unchanged.
PdfDecodedPixels downsamplePdfDecodedPixels(const PdfDecodedPixels& pixels, int width, int height);

// Copies the rectangle and down-samples it to (outWidth, outHeight); nullopt for a rectangle
// outside the pixels.
std::optional<PdfDecodedPixels> cropDownsamplePdfDecodedPixels(const PdfDecodedPixels& pixels,
                                                               int x, int y, int width, int height,
                                                               int outWidth, int outHeight);

// Box averaging of single-channel values (soft masks) to (outWidth, outHeight).
std::vector<uint8_t> pdfBoxAverage(const std::vector<uint8_t>& values, int width, int height,
                                   int channels, int outWidth, int outHeight);

// Streams rows into a box-averaging reduction, so that a whole image never needs to exist at
// full size. Box edges are floor(W * i / w), the same as pdfBoxAverage, so the result equals a
// full decode followed by down-sampling.
class PdfBoxReducer {
public:
    PdfBoxReducer(int width, int height, int channels, int outWidth, int outHeight);
    // Adds source row y (width x channels bytes); rows must arrive in order.
    void addRow(const uint8_t* row);
    int nextRow() const { return nextRow_; }
    // The reduced values (outWidth x outHeight x channels); valid once every row was added.
    std::vector<uint8_t> take();

private:
    void flushRow();
    int width_, height_, channels_, outWidth_, outHeight_;
    int nextRow_ = 0;
    int outRow_ = 0;
    int rowsInBox_ = 0;
    std::vector<int> columnStart_;  // source column where each output column's box starts
    std::vector<uint64_t> sums_;
    std::vector<uint8_t> out_;
};

}  // namespace chalkor
