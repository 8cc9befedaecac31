#pragma once
// Raster sizes for pages and regions, and the half-octave ladder of detail tiles. Page boxes
// come from the file, so every size is made finite and clamped by area before it is used.

#include <QImage>
#include <QRect>

#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_graphics/cancellation.h"

namespace chalkor {

struct PdfRasterSize {
    double ratio = 1;  // device pixels per laid-out point
    int width = 1;
    int height = 1;
};

// The page's laid-out size in points, each side finite and within 1 .. kMaxPageSidePoints.
std::pair<double, double> pdfSafePageSize(const PdfPageFrame& frame);

// The raster of the whole page at `desiredRatio`, lowered until it has at most `maxPixels`
// pixels and `maxSide` on its longer side. A non-finite or non-positive ratio counts as
// kMinRatio; the caps always win over that floor.
PdfRasterSize pdfClampedRasterSize(const PdfPageFrame& frame, double desiredRatio, double maxPixels,
                                   double maxSide);

// Ladder of detail tiles: the rung for a ratio (ceil(log2(ratio) * 2), clamped), and its ratio.
int pdfTileRung(double ratio);
double pdfRungRatio(int rung);
// Pixel size of the whole page at a ratio, on the same grid as pdfPageImageSize; never
// allocated as one image at tile rungs (tiles cut it up), so it may exceed an int.
struct PdfPagePixels {
    int64_t width = 1;
    int64_t height = 1;
};
PdfPagePixels pdfPagePixels(const PdfPageFrame& frame, double ratio);

// Renders the part `pixels` of the page as drawn at `ratio` (the page image's own pixel grid),
// so that pieces of one grid stitch without seams. Throws PdfRenderSizeError for a region over
// the caps; PdfCancelledException when the token is set.
QImage pdfRenderPageRegion(const PdfPageFrame& frame, const PdfCommandList& commands,
                           const PdfCanvasImages& images, double ratio, const QRect& pixels,
                           const PdfCancellationToken* cancel = nullptr,
                           const PdfPageRenderPlan& plan = {});

}  // namespace chalkor
