#include "pdf_editor/viewer/raster_geometry.h"

#include <algorithm>
#include <cmath>

#include "pdf_editor/canvas/canvas_device.h"
#include "pdf_editor/viewer/render_limits.h"
#include "pdf_graphics/replay.h"

namespace chalkor {

namespace {

double safeSide(double points) {
    if (!std::isfinite(points)) return render_limits::kMaxPageSidePoints;
    return std::clamp(points, 1.0, render_limits::kMaxPageSidePoints);
}

// Same rounding as pdfPageImageSize: a side within 1e-6 of a whole pixel is not rounded up.
int64_t pixelSide(double points, double ratio) {
    double px = std::ceil(points * ratio - 1e-6);
    return int64_t(std::max(1.0, std::min(px, 9.0e15)));
}

}  // namespace

std::pair<double, double> pdfSafePageSize(const PdfPageFrame& frame) {
    return {safeSide(frame.width()), safeSide(frame.height())};
}

PdfRasterSize pdfClampedRasterSize(const PdfPageFrame& frame, double desiredRatio, double maxPixels,
                                   double maxSide) {
    auto [w, h] = pdfSafePageSize(frame);
    maxSide = std::min(maxSide, double(render_limits::kRasterMaxSide));
    double ratio = std::isfinite(desiredRatio) && desiredRatio > 0 ? desiredRatio : 0.0;
    ratio = std::max(ratio, render_limits::kMinRatio);
    // The caps come after the floor: a huge page gets a ratio below the floor rather than a
    // raster over the caps. w * h stays finite because both sides are clamped.
    ratio = std::min({ratio, std::sqrt(maxPixels / (w * h)), maxSide / std::max(w, h)});
    PdfRasterSize size;
    size.ratio = ratio;
    size.width = int(std::clamp<int64_t>(pixelSide(w, ratio), 1, int64_t(maxSide)));
    size.height = int(std::clamp<int64_t>(pixelSide(h, ratio), 1, int64_t(maxSide)));
    // Rounding up both sides can pass the area by a row or a column; lower the ratio a little.
    while (double(size.width) * size.height > maxPixels && size.ratio > 0) {
        size.ratio *= 0.999;
        size.width = int(std::clamp<int64_t>(pixelSide(w, size.ratio), 1, int64_t(maxSide)));
        size.height = int(std::clamp<int64_t>(pixelSide(h, size.ratio), 1, int64_t(maxSide)));
        if (size.width == 1 && size.height == 1) break;
    }
    return size;
}

int pdfTileRung(double ratio) {
    if (!std::isfinite(ratio) || ratio <= 0) ratio = render_limits::kMinRatio;
    double rung = std::ceil(std::log2(ratio) * 2 - 1e-10);
    return int(
        std::clamp(rung, double(render_limits::kLowestRung), double(render_limits::kHighestRung)));
}

double pdfRungRatio(int rung) {
    return std::pow(2.0, rung / 2.0);
}

PdfPagePixels pdfPagePixels(const PdfPageFrame& frame, double ratio) {
    auto [w, h] = pdfSafePageSize(frame);
    return {pixelSide(w, ratio), pixelSide(h, ratio)};
}

QImage pdfRenderPageRegion(const PdfPageFrame& frame, const PdfCommandList& commands,
                           const PdfCanvasImages& images, double ratio, const QRect& pixels,
                           const PdfCancellationToken* cancel, const PdfPageRenderPlan& plan) {
    if (pixels.isEmpty() || pixels.width() > render_limits::kRasterMaxSide ||
        pixels.height() > render_limits::kRasterMaxSide ||
        double(pixels.width()) * pixels.height() > render_limits::kRegionRasterMaxPixels)
        throw PdfRenderSizeError("region raster is empty or over the size caps");
    PdfPageFrame g = frame;
    if (plan.rotation) g.rotation = *plan.rotation;
    QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw std::bad_alloc();
    PdfColor c = plan.pageColor.clamped();
    double a = std::isfinite(plan.pageAlpha) ? std::clamp(plan.pageAlpha, 0.0, 1.0) : 1.0;
    auto mix = [a](double v) { return int(std::lround((v * a + (1 - a)) * 255)); };
    image.fill(QColor(mix(c.r()), mix(c.g()), mix(c.b())));
    // Whole-pixel offsets keep every region on the page image's own grid.
    PdfMatrix m = pdfPageToDeviceMatrix(g, ratio).concat(
        PdfMatrix::translate(-double(pixels.x()), -double(pixels.y())));
    CanvasPdfDevice device(image, m, &images);
    if (cancel)
        replayCommandsCancellable(commands, device, *cancel);
    else
        replayCommands(commands, device);
    device.finish();
    return image;
}

}  // namespace chalkor
