#include "pdf_editor/canvas/page_renderer.h"

#include <QPainter>
#include <cmath>
#include <cstring>

#include "pdf_document/page.h"
#include "pdf_editor/canvas/canvas_device.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/replay.h"

namespace chalkor {

PdfPageFrame PdfPageFrame::of(const PdfPage& page) {
    PdfPageFrame g;
    g.cropBox = page.cropBox();
    g.rotation = page.rotation();
    CosPtr unit = page.dictionary() ? page.dictionary()->get("UserUnit") : nullptr;
    if (unit && page.cos()) unit = page.cos()->resolve(unit);
    if (auto v = unit ? unit->numberValue() : std::nullopt; v && std::isfinite(*v) && *v > 0)
        g.userUnit = std::min(*v, 75000.0);
    return g;
}

double PdfPageFrame::width() const {
    double w = (rotation == 90 || rotation == 270 ? cropBox.height() : cropBox.width()) * userUnit;
    return std::fabs(w);
}

double PdfPageFrame::height() const {
    double h = (rotation == 90 || rotation == 270 ? cropBox.width() : cropBox.height()) * userUnit;
    return std::fabs(h);
}

PdfMatrix pdfPageToDeviceMatrix(const PdfPageFrame& g, double pixelsPerPoint) {
    const PdfRect& c = g.cropBox;
    double cw = c.width(), ch = c.height();
    // Crop box to (0 .. width, 0 .. height), y pointing down.
    PdfMatrix m = PdfMatrix::translate(-c.left(), -c.bottom())
                      .concat(PdfMatrix::scale(1, -1))
                      .concat(PdfMatrix::translate(0, ch));
    switch (g.rotation) {
        case 90:
            m = m.concat(PdfMatrix(0, 1, -1, 0, ch, 0));
            break;
        case 180:
            m = m.concat(PdfMatrix(-1, 0, 0, -1, cw, ch));
            break;
        case 270:
            m = m.concat(PdfMatrix(0, -1, 1, 0, 0, cw));
            break;
        default:
            break;
    }
    return m.concat(PdfMatrix::scale(g.userUnit * pixelsPerPoint));
}

QSize pdfPageImageSize(const PdfPageFrame& geometry, double pixelsPerPoint) {
    auto side = [&](double points) {
        double px = points * pixelsPerPoint;
        if (!std::isfinite(px)) throw PdfRenderSizeError("page image size is not finite");
        double rounded = std::ceil(px - 1e-6);
        return std::max(1.0, rounded);
    };
    double w = side(geometry.width()), h = side(geometry.height());
    if (w > graphics_limits::kMaxRenderSide || h > graphics_limits::kMaxRenderSide)
        throw PdfRenderSizeError("page image of " + pdfFormatDouble(w) + " x " +
                                 pdfFormatDouble(h) + " pixels exceeds " +
                                 std::to_string(graphics_limits::kMaxRenderSide) +
                                 " per side; lower the resolution");
    if (w * h > double(graphics_limits::kMaxRenderPixels))
        throw PdfRenderSizeError("page image of " + pdfFormatDouble(w) + " x " +
                                 pdfFormatDouble(h) + " pixels is too large");
    return QSize(int(w), int(h));
}

QImage pdfRenderPageImage(const PdfPageFrame& geometry, const PdfCommandList& commands,
                          const PdfCanvasImages& images, double pixelsPerPoint,
                          const PdfPageRenderPlan& plan) {
    QImage image;
    pdfRenderPageInto(image, geometry, commands, images, pixelsPerPoint, plan);
    return image;
}

void pdfRenderPageInto(QImage& image, const PdfPageFrame& geometry, const PdfCommandList& commands,
                       const PdfCanvasImages& images, double pixelsPerPoint,
                       const PdfPageRenderPlan& plan) {
    PdfPageFrame g = geometry;
    if (plan.rotation) g.rotation = *plan.rotation;
    QSize size = pdfPageImageSize(g, pixelsPerPoint);
    // A buffer shared with another image is not written; a copy of it gets its own.
    if (image.size() != size || image.format() != QImage::Format_ARGB32_Premultiplied ||
        !image.isDetached()) {
        image = QImage();
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull()) throw std::bad_alloc();
    // The page colour is blended with white, never with what lies behind the page.
    PdfColor c = plan.pageColor.clamped();
    double a = std::isfinite(plan.pageAlpha) ? std::clamp(plan.pageAlpha, 0.0, 1.0) : 1.0;
    auto mix = [a](double v) { return int(std::lround((v * a + (1 - a)) * 255)); };
    const int red = mix(c.r()), green = mix(c.g()), blue = mix(c.b());
    if (red == 255 && green == 255 && blue == 255)
        std::memset(image.bits(), 0xFF, size_t(image.sizeInBytes()));  // white: every byte 0xFF
    else
        image.fill(QColor(red, green, blue));
    {
        CanvasPdfDevice device(image, pdfPageToDeviceMatrix(g, pixelsPerPoint), &images);
        replayCommands(commands, device);
        device.finish();
    }
}

}  // namespace chalkor
