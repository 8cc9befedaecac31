#pragma once
// Picture files for image stamps. PNG and JPEG files go to the engine as they are (a JPEG stays
// the same bytes in the PDF); any other format Qt's image readers know (BMP, GIF, TIFF, WebP,
// ...) is read with its orientation applied and handed over as a lossless PNG, so the engine
// itself never needs the UI toolkit.

#include <QString>

#include "pdf_document/images/embeddable_image.h"

namespace chalkor {

struct PdfImportedImage {
    PdfEmbeddableImage image;
    std::vector<uint8_t> bytes;  // what the image was decoded from (for downsampling)
};

// Throws std::invalid_argument with a sentence for the user when the file cannot be used.
PdfImportedImage pdfImportImageFile(const QString& path);

}  // namespace chalkor
