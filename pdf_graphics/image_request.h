#pragma once
// Everything a device needs to draw one image.

#include <memory>
#include <optional>

#include "pdf_cos/object.h"
#include "pdf_graphics/color.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

// Decoded RGBA pixels; defined with the image decoder.
struct PdfDecodedPixels;

struct PdfImageRequest {
    // The image stream (for inline images, one built from the inline dictionary and data).
    CosStreamPtr stream;
    // The image object's reference when known (cache key), else none.
    std::optional<CosObjectId> reference;
    // Revision of the document the reference was taken from (CosDocument::revision), when
    // known. A receiver whose document is at another revision must not resolve the reference.
    std::optional<int64_t> referenceRevision;
    // Already decoded pixels, else null.
    std::shared_ptr<const PdfDecodedPixels> pixels;
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool inlineImage = false;
    // Drawn inside a luminosity soft-mask form.
    bool luminosity = false;
    // Maps the unit square onto the image area (the CTM at drawing time).
    PdfMatrix transform;
    // Constant fill alpha.
    double alpha = 1.0;
    // Stencil mask (/ImageMask): fillColor is painted through it.
    bool isMask = false;
    PdfColor fillColor;

    PdfImageRequest withTransform(const PdfMatrix& m) const {
        PdfImageRequest copy = *this;
        copy.transform = m;
        return copy;
    }
};

using PdfImageRequestPtr = std::shared_ptr<const PdfImageRequest>;

}  // namespace chalkor
