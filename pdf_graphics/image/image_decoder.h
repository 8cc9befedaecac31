#pragma once
// Image XObjects and inline images to premultiplied RGBA: samples through the filter chain or
// the JPEG decoder, colour conversion, colour-key masks, soft masks (with Matte) and stencil
// masks, at full size, at a target size or for a region.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf_cos/object.h"
#include "pdf_graphics/image/decoded_pixels.h"
#include "pdf_graphics/image/image_cache.h"
#include "pdf_graphics/image/image_color.h"
#include "pdf_graphics/image/image_context.h"
#include "pdf_graphics/image/sample_unpacker.h"

namespace chalkor {

// ---- Dictionary helpers (full and inline-image abbreviated keys are both read) ----

// The /Filter names in order (references followed); empty without filters.
std::vector<std::string> pdfImageFilters(const PdfImageContext& context, const CosDictionary& dict);
// DeviceGray, DeviceRGB, DeviceCMYK, Indexed, Separation, DeviceN, or another space's name.
std::string pdfImageColorFamily(const PdfImageContext& context, const CosDictionary& dict);
// (min, max) per channel from /Decode, or none for a missing, malformed or default array.
std::optional<std::vector<std::pair<double, double>>> pdfImageDecodeRanges(
    const PdfImageContext& context, const CosDictionary& dict, int channels);
// (min, max) per channel from a /Mask array of integers, or none.
std::optional<PdfColorKey> pdfImageColorKeyRanges(const PdfImageContext& context,
                                                  const CosDictionary& dict, int channels);
// DCT data is decoded whole; callers crop afterwards.
bool pdfImageDecodeIgnoresRegion(const PdfImageContext& context, const CosDictionary& dict);
// True when a target size cannot reduce the work of decoding this image.
bool pdfImageDecodeIgnoresTarget(const PdfImageContext& context, const CosDictionary& dict);

// ---- Decoding ----

// Colour-converted RGBA before masks; at a target size when given (box-averaged while
// decoding where possible).
std::optional<PdfImageBase> decodePdfImageBase(const PdfImageContext& context,
                                               const CosStreamPtr& stream,
                                               bool luminosityMask = false, int targetWidth = 0,
                                               int targetHeight = 0);

std::optional<PdfDecodedPixels> decodePdfImagePixels(const PdfImageContext& context,
                                                     const CosStreamPtr& stream,
                                                     bool luminosityMask = false);

std::optional<PdfDecodedPixels> decodePdfImage(const PdfImageContext& context,
                                               const CosStreamPtr& stream, int targetWidth,
                                               int targetHeight, bool luminosityMask = false,
                                               std::optional<PdfImageRegion> region = std::nullopt);

// Fast paths: decode straight to the target without a full-size RGBA image. None when the
// image does not qualify (the caller then takes the general path).
std::optional<PdfDecodedPixels> decodePdfImagePixelsScaled(const PdfImageContext& context,
                                                           const CosStreamPtr& stream,
                                                           int targetWidth, int targetHeight);
std::optional<PdfDecodedPixels> decodePdfImagePixelsRegionScaled(
    const PdfImageContext& context, const CosStreamPtr& stream, int x, int y, int width, int height,
    int targetWidth, int targetHeight, bool wholeImageOnlyIfDownscaled = false);

// ---- Masks ----

std::optional<PdfImageSoftMask> pdfImageSoftMask(const PdfImageContext& context,
                                                 const CosDictionary& imageDict,
                                                 int targetWidth = 0, int targetHeight = 0);
std::optional<PdfImageSoftMask> pdfImageStencilMask(const PdfImageContext& context,
                                                    const CosDictionary& imageDict,
                                                    int targetWidth = 0, int targetHeight = 0);
// The still-encoded JPEG bytes of a DCT soft mask, or none.
std::optional<Bytes> pdfImageDctSoftMaskBytes(const PdfImageContext& context,
                                              const CosDictionary& imageDict);

// ---- Through the calling thread's cache ----

// The cache key of an image stream: (document, object number, generation) and a fingerprint
// of its revision and content; inline images by a digest of their content.
PdfImageStreamKey pdfImageStreamKey(const PdfImageContext& context, const CosStreamPtr& stream);

PdfPixelsPtr decodePdfImageCached(const PdfImageContext& context, const CosStreamPtr& stream,
                                  std::optional<int> targetWidth, std::optional<int> targetHeight,
                                  bool luminosityMask = false,
                                  PdfImageDecodeCache* cache = nullptr);

// ---- Samples before colour conversion (listing, oracles) ----

struct PdfImageSamples {
    int width = 0;
    int height = 0;
    int components = 0;
    int bitsPerComponent = 0;
    std::vector<uint8_t> samples;  // width x height x components, one byte each
};
// Unpacked samples (scaled to bytes, Decode not applied; indexes raw) or the JPEG's components.
std::optional<PdfImageSamples> pdfImageRawSamples(const PdfImageContext& context,
                                                  const CosStreamPtr& stream);

}  // namespace chalkor
