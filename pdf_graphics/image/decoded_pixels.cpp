/*
 * Sizes, alpha-merges and shrinks decoded 8-bit images. pdfApplyImageAlpha checks its buffers with
 * pdfImageByteSize and resamples whichever of image and soft mask has fewer pixels. It then
 * removes any matte and premultiplies. pdfBoxAverage shrinks a whole buffer at once, and
 * PdfBoxReducer does the same while rows arrive one at a time: construct it, call addRow once per
 * source row from the top, then take. Both give the truncated mean of each box.
 */
#include "pdf_graphics/image/decoded_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "pdf_graphics/limits.h"

namespace chalkor {

std::optional<size_t> pdfImageByteSize(int64_t width, int64_t height, int channels) {
    if (width <= 0 || height <= 0 || channels <= 0) return std::nullopt;
    if (width > limits::kMaxImagePixels || height > limits::kMaxImagePixels) return std::nullopt;
    // Tests the product against the pixel limit by division, so width * height is never formed
    // before it is known to fit.
    if (width > limits::kMaxImagePixels / height) return std::nullopt;
    uint64_t pixels = uint64_t(width) * uint64_t(height);
    // The byte total is bounded the same way before it is multiplied.
    if (pixels > limits::kMaxImageBufferBytes / uint64_t(channels)) return std::nullopt;
    return size_t(pixels * uint64_t(channels));
}

void pdfPremultiplyRgba(std::vector<uint8_t>& bytes) {
    // Trailing bytes beyond a multiple of 4 are left untouched.
    const size_t n = bytes.size() / 4;
    uint8_t* p = bytes.data();
    for (size_t i = 0; i < n; ++i, p += 4) {
        unsigned a = p[3];
        if (a == 255) continue;
        // Integer division truncates: 200 at alpha 128 gives 100 (25600 / 255 = 100.39). Alpha 0
        // clears the colour.
        p[0] = uint8_t(p[0] * a / 255);
        p[1] = uint8_t(p[1] * a / 255);
        p[2] = uint8_t(p[2] * a / 255);
    }
}

namespace {

uint8_t clampByte(double v) {
    // NaN and negatives give 0; other values round to nearest.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return uint8_t(std::lround(v));
}

// Undoes the blend against the matte colour that the producer applied before saving.
inline void unmatte(uint8_t* px, unsigned alpha, const std::array<uint8_t, 3>& matte) {
    // Alpha 0 would divide by zero, and alpha 255 leaves the pixel unchanged. Example: matte 255,
    // stored 191 at alpha 128 gives 255 - 64 * 255 / 128 = 127.5, which rounds to 128.
    if (alpha == 0 || alpha == 255) return;
    for (int c = 0; c < 3; ++c) {
        double m = matte[c];
        px[c] = clampByte(m + (double(px[c]) - m) * 255.0 / double(alpha));
    }
}

// Box of output index i over a source of n samples with out outputs; at least one sample.
inline void boxOf(int n, int out, int i, int& start, int& end) {
    // n = 10, out = 3 gives boxes 0..3, 3..6 and 6..10. When out exceeds n, empty boxes are
    // widened to one sample, so n = 2, out = 5 never yields an empty box.
    start = int(int64_t(n) * i / out);
    end = int(int64_t(n) * (i + 1) / out);
    if (start > n - 1) start = n - 1;
    if (end <= start) end = start + 1;
}

}  // namespace

std::optional<PdfDecodedPixels> pdfApplyImageAlpha(const std::vector<uint8_t>& rgba, int width,
                                                   int height, const PdfImageSoftMask& mask) {
    auto imageBytes = pdfImageByteSize(width, height, 4);
    auto maskBytes = pdfImageByteSize(mask.width, mask.height, 1);
    // A short buffer or an oversized dimension on either input rejects the whole merge.
    if (!imageBytes || !maskBytes || rgba.size() < *imageBytes) return std::nullopt;
    if (mask.values.size() < *maskBytes) return std::nullopt;
    PdfDecodedPixels out;
    const int64_t imagePixels = int64_t(width) * height;
    const int64_t maskPixels = int64_t(mask.width) * mask.height;
    // Only the total pixel counts decide which side is resampled, not each axis on its own.
    if (imagePixels < maskPixels) {
        // The mask is finer than the image: sample the image at the mask's resolution.
        auto bytes = pdfImageByteSize(mask.width, mask.height, 4);
        if (!bytes) return std::nullopt;
        out.width = mask.width;
        out.height = mask.height;
        out.bytes.resize(*bytes);
        const double sx = double(width) / mask.width, sy = double(height) / mask.height;
        std::vector<int> x0(mask.width), x1(mask.width);
        std::vector<double> fx(mask.width);
        for (int x = 0; x < mask.width; ++x) {
            // Maps output pixel centres onto source pixel centres. Width 2 under mask width 4: x =
            // 1 gives p = 0.25, blending samples 0 and 1 with weight 0.25. x = 0 clamps both
            // neighbours to sample 0.
            double p = (x + 0.5) * sx - 0.5;
            double f = std::floor(p);
            x0[x] = std::clamp(int(f), 0, width - 1);
            x1[x] = std::clamp(int(f) + 1, 0, width - 1);
            fx[x] = p - f;
        }
        for (int y = 0; y < mask.height; ++y) {
            double p = (y + 0.5) * sy - 0.5;
            double f = std::floor(p);
            int y0 = std::clamp(int(f), 0, height - 1), y1 = std::clamp(int(f) + 1, 0, height - 1);
            double fy = p - f;
            const uint8_t* r0 = rgba.data() + size_t(y0) * width * 4;
            const uint8_t* r1 = rgba.data() + size_t(y1) * width * 4;
            uint8_t* dst = out.bytes.data() + size_t(y) * mask.width * 4;
            const uint8_t* m = mask.values.data() + size_t(y) * mask.width;
            for (int x = 0; x < mask.width; ++x, dst += 4) {
                const uint8_t *a = r0 + x0[x] * 4, *b = r0 + x1[x] * 4;
                const uint8_t *c = r1 + x0[x] * 4, *d = r1 + x1[x] * 4;
                for (int k = 0; k < 3; ++k) {
                    double top = a[k] + (b[k] - a[k]) * fx[x];
                    double bottom = c[k] + (d[k] - c[k]) * fx[x];
                    dst[k] = clampByte(top + (bottom - top) * fy);
                }
                // Alpha comes from the mask unchanged; only colour is interpolated.
                dst[3] = m[x];
            }
        }
    } else {
        out.width = width;
        out.height = height;
        out.bytes.assign(rgba.begin(), rgba.begin() + ptrdiff_t(*imageBytes));
        std::vector<int> mx(width);
        // Nearest mask sample per column. Width 4 over mask width 2 gives 0, 0, 1, 1. It is always
        // below mask.width because x < width.
        for (int x = 0; x < width; ++x) mx[x] = int(int64_t(x) * mask.width / width);
        for (int y = 0; y < height; ++y) {
            const uint8_t* m =
                mask.values.data() + size_t(int64_t(y) * mask.height / height) * mask.width;
            uint8_t* dst = out.bytes.data() + size_t(y) * width * 4;
            for (int x = 0; x < width; ++x) dst[x * 4 + 3] = m[mx[x]];
        }
    }
    // Must run on straight colour, before the premultiply below, because it divides by alpha.
    if (mask.matte) {
        uint8_t* p = out.bytes.data();
        for (size_t i = 0, n = out.bytes.size() / 4; i < n; ++i, p += 4)
            unmatte(p, p[3], *mask.matte);
    }
    pdfPremultiplyRgba(out.bytes);
    return out;
}

// Expects values to hold width * height * channels bytes. Each output is the truncated mean of its
// box, so samples 1 and 2 average to 1.
std::vector<uint8_t> pdfBoxAverage(const std::vector<uint8_t>& values, int width, int height,
                                   int channels, int outWidth, int outHeight) {
    std::vector<uint8_t> out(size_t(outWidth) * outHeight * channels);
    std::vector<int> xs(outWidth), xe(outWidth);
    for (int i = 0; i < outWidth; ++i) boxOf(width, outWidth, i, xs[i], xe[i]);
    std::vector<uint64_t> sums(channels);
    for (int j = 0; j < outHeight; ++j) {
        int ys, ye;
        boxOf(height, outHeight, j, ys, ye);
        for (int i = 0; i < outWidth; ++i) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int y = ys; y < ye; ++y) {
                const uint8_t* p = values.data() + (size_t(y) * width + xs[i]) * channels;
                for (int x = xs[i]; x < xe[i]; ++x)
                    for (int c = 0; c < channels; ++c) sums[c] += *p++;
            }
            // Never 0, because boxOf always gives at least one sample per axis.
            const uint64_t count = uint64_t(ye - ys) * uint64_t(xe[i] - xs[i]);
            uint8_t* dst = out.data() + (size_t(j) * outWidth + i) * channels;
            for (int c = 0; c < channels; ++c) dst[c] = uint8_t(sums[c] / count);
        }
    }
    return out;
}

PdfDecodedPixels downsamplePdfDecodedPixels(const PdfDecodedPixels& pixels, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Nothing to shrink, so a copy of the input is returned.
    if (width >= pixels.width && height >= pixels.height) return pixels;
    if (pixels.width <= 0 || pixels.height <= 0) return pixels;
    // Never enlarge one direction while reducing the other.
    width = std::min(width, pixels.width);
    height = std::min(height, pixels.height);
    PdfDecodedPixels out;
    out.width = width;
    out.height = height;
    out.bytes = pdfBoxAverage(pixels.bytes, pixels.width, pixels.height, 4, width, height);
    return out;
}

std::optional<PdfDecodedPixels> cropDownsamplePdfDecodedPixels(const PdfDecodedPixels& pixels,
                                                               int x, int y, int width, int height,
                                                               int outWidth, int outHeight) {
    if (x < 0 || y < 0 || width <= 0 || height <= 0) return std::nullopt;
    // Summed in int64_t so that x + width cannot overflow int.
    if (int64_t(x) + width > pixels.width || int64_t(y) + height > pixels.height)
        return std::nullopt;
    PdfDecodedPixels crop;
    crop.width = width;
    crop.height = height;
    crop.bytes.resize(size_t(width) * height * 4);
    for (int r = 0; r < height; ++r)
        std::memcpy(crop.bytes.data() + size_t(r) * width * 4,
                    pixels.bytes.data() + (size_t(y + r) * pixels.width + x) * 4,
                    size_t(width) * 4);
    // Returns the crop itself when the output size is no smaller.
    return downsamplePdfDecodedPixels(crop, outWidth, outHeight);
}

PdfBoxReducer::PdfBoxReducer(int width, int height, int channels, int outWidth, int outHeight)
    : width_(width),
      height_(height),
      channels_(channels),
      outWidth_(std::clamp(outWidth, 1, std::max(width, 1))),
      outHeight_(std::clamp(outHeight, 1, std::max(height, 1))) {
    // Holds outWidth_ + 1 column starts; column box i covers [columnStart_[i], columnStart_[i +
    // 1]). Width 10, outWidth 3 gives 0, 3, 6, 10. Clamping the output size to the input size
    // keeps every box at least one column wide when width is at least 1.
    columnStart_.resize(outWidth_ + 1);
    for (int i = 0; i <= outWidth_; ++i) columnStart_[i] = int(int64_t(width_) * i / outWidth_);
    // One running sum per output column and channel, for the current band of rows.
    sums_.assign(size_t(outWidth_) * channels_, 0);
    // Reserved, not zeroed: output rows are appended as they complete.
    out_.reserve(size_t(outWidth_) * outHeight_ * channels_);
}

void PdfBoxReducer::addRow(const uint8_t* row) {
    // Rows beyond height_ are ignored.
    if (nextRow_ >= height_) return;
    for (int i = 0; i < outWidth_; ++i) {
        uint64_t* s = sums_.data() + size_t(i) * channels_;
        const uint8_t* p = row + size_t(columnStart_[i]) * channels_;
        const uint8_t* e = row + size_t(columnStart_[i + 1]) * channels_;
        if (channels_ == 4) {
            uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (; p < e; p += 4) s0 += p[0], s1 += p[1], s2 += p[2], s3 += p[3];
            s[0] += s0, s[1] += s1, s[2] += s2, s[3] += s3;
        } else if (channels_ == 1) {
            // Masks: one value a sample, summed in a register.
            uint64_t sum = 0;
            for (; p < e; ++p) sum += *p;
            s[0] += sum;
        } else {
            for (; p < e;)
                for (int c = 0; c < channels_; ++c) s[c] += *p++;
        }
    }
    ++nextRow_;
    ++rowsInBox_;
    // Flushes when the row count reaches the end of the current output band. Height 10, outHeight
    // 3 flushes after rows 3, 6 and 10.
    if (nextRow_ == int(int64_t(height_) * (outRow_ + 1) / outHeight_)) flushRow();
}

void PdfBoxReducer::flushRow() {
    const size_t at = size_t(outRow_) * outWidth_ * channels_;
    out_.resize(at + size_t(outWidth_) * channels_);
    uint8_t* dst = out_.data() + at;
    for (int i = 0; i < outWidth_; ++i) {
        // count is 0 only when a box has no columns, as with a zero input width; those outputs are
        // 0.
        uint64_t count = uint64_t(rowsInBox_) * uint64_t(columnStart_[i + 1] - columnStart_[i]);
        for (int c = 0; c < channels_; ++c) {
            uint64_t& s = sums_[size_t(i) * channels_ + c];
            dst[i * channels_ + c] = uint8_t(count ? s / count : 0);
            s = 0;
        }
    }
    rowsInBox_ = 0;
    ++outRow_;
}

std::vector<uint8_t> PdfBoxReducer::take() {
    // take moves the buffer out, so it is the last call on the reducer.
    out_.resize(size_t(outWidth_) * outHeight_ * channels_);  // rows never completed stay zero
    return std::move(out_);
}

}  // namespace chalkor
