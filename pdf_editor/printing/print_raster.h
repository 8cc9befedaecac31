#pragma once
// The print snapshot as pixels: every page rendered with its annotations over white at a print
// resolution, through the same recording, encoding and replay as the viewer and `chalkor-cli
// render`, and an image-only PDF built from those pages (one baseline JPEG per page), so that a
// printer receives exactly what the screen shows, whatever its driver makes of PDF.

#include <QImage>
#include <functional>

#include "pdf_cos/bytes.h"
#include "pdf_graphics/cancellation.h"

namespace chalkor {

class PdfDocument;
class PdfPage;

// The resolution of the print snapshot.
inline constexpr double kPrintDpi = 200;
// Baseline JPEG quality of the page images.
inline constexpr int kPrintJpegQuality = 85;

// One page at `dpi`, annotations included, opaque (ARGB32, alpha 255 everywhere).
QImage pdfRenderPageForPrint(PdfDocument& document, const PdfPage& page, double dpi,
                             const PdfCancellationToken* cancel = nullptr);

// A baseline JPEG of an opaque image: three components, or one when `gray`.
Bytes pdfEncodeJpeg(const QImage& image, int quality, bool gray = false);

struct PdfPrintPage {
    Bytes jpeg;
    int width = 0, height = 0;  // pixels
    double widthPoints = 0, heightPoints = 0;
};

struct PdfPrintRasterRequest {
    double dpi = kPrintDpi;
    int quality = kPrintJpegQuality;
    // Pages by index from 0, inclusive; last < 0 means the last page.
    int first = 0, last = -1;
    const PdfCancellationToken* cancel = nullptr;
    // After each page: pages done, pages in all. Called on the rasterizing thread.
    std::function<void(int, int)> progress;
};

// The page images of a range of pages.
std::vector<PdfPrintPage> pdfRasterizePagesForPrinting(PdfDocument& document,
                                                       const PdfPrintRasterRequest& request);

// An image-only PDF of the given pages: each page the size of its original in points, drawing
// its image over the whole page. Throws std::invalid_argument without pages.
Bytes pdfBuildImagePdf(const std::vector<PdfPrintPage>& pages);

// Both in one: the print PDF of a document.
Bytes rasterizePdfForPrinting(PdfDocument& document, const PdfPrintRasterRequest& request = {});

}  // namespace chalkor
