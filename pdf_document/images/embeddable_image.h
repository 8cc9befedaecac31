#pragma once
// Pictures turned into image XObjects. JPEG files become /DCTDecode streams byte for byte (their
// EXIF orientation is carried as a matrix for the placement, never applied to the samples);
// PNG files are read by PngImage and stored Flate-compressed at their own bit depth, with
// transparency as a soft mask. ICC profiles of either become /ICCBased colour spaces.
//
// Other formats are not read here: the engine stays free of the UI toolkit, and the window
// converts what its image readers understand into PNG (lossless) before handing it over.

#include <functional>
#include <optional>
#include <span>

#include "pdf_cos/bytes.h"
#include "pdf_cos/object.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

struct JpegInfo {
    int width = 0;
    int height = 0;
    int components = 0;
    int orientation = 1;  // EXIF orientation 1..8 (1 when absent or unreadable)
    std::optional<std::vector<uint8_t>> iccProfile;  // joined APP2 ICC_PROFILE chunks
};

// Throws std::invalid_argument: "not a JPEG (missing SOI marker)", "no JPEG start-of-frame
// marker found", "CMYK JPEGs are not supported for embedding".
JpegInfo readJpegInfo(std::span<const uint8_t> bytes);

struct PdfEmbeddableImage {
    int width = 0;  // pixels of the stored samples
    int height = 0;
    CosDictPtr dictionary;  // /ColorSpace, /BitsPerComponent, /Filter
    Bytes data;             // the stream payload
    CosStreamPtr softMask;  // a complete soft-mask image stream, or null
    std::optional<Bytes> iccProfile;
    // EXIF orientation: how the stored samples must be turned to be seen upright.
    int orientation = 1;

    // A PNG when PngImage::isPng, else a JPEG when the bytes start FF D8; otherwise
    // "unrecognized image format (expected JPEG or PNG)".
    static PdfEmbeddableImage decode(std::span<const uint8_t> bytes);
    static PdfEmbeddableImage jpeg(std::span<const uint8_t> bytes);
    static PdfEmbeddableImage png(std::span<const uint8_t> bytes);

    // The same picture with at most maxWidth x maxHeight stored pixels (upright sizes, so a
    // turned photo keeps its proportions), averaged over boxes of source pixels; itself when
    // it is no larger. A JPEG is decoded and stored Flate-compressed then: its reduced pixels
    // are not re-encoded lossily. `original` is the file decode() was given.
    PdfEmbeddableImage downsampled(std::span<const uint8_t> original, int maxWidth,
                                   int maxHeight) const;

    // Width and height as seen upright (swapped for orientations 5 to 8).
    int uprightWidth() const { return orientation >= 5 ? height : width; }
    int uprightHeight() const { return orientation >= 5 ? width : height; }
    // Maps the unit square of the image XObject onto the unit square so that the picture is
    // seen upright; the identity for orientation 1.
    PdfMatrix orientationMatrix() const;

    // The image XObject. `add` stores an object and returns its reference (the updater's
    // addObject, or a document builder's); it receives the soft mask and the ICC profile.
    CosStreamPtr toXObject(const std::function<std::shared_ptr<CosReference>(CosPtr)>& add) const;
};

}  // namespace chalkor
