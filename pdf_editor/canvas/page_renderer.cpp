/*
 * Derives from a page frame the page-to-pixel transform and image size, then fills a premultiplied
 * image with the page colour and replays recorded commands into it through the canvas device.
 * Annotation appearances are recorded once into commands plus their decoded images and wrapped as
 * pictures with a page-to-view transform, to be rasterized later at any ratio onto transparency. A
 * plan's or caller's rotation is applied to a copy of the frame before the matrix and size are
 * computed, so both agree.
 */
#include "pdf_editor/canvas/page_renderer.h"

#include <QPainter>
#include <cmath>
#include <cstring>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/page.h"
#include "pdf_document/page_source.h"
#include "pdf_editor/canvas/canvas_device.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/recording_device.h"
#include "pdf_graphics/replay.h"

namespace chalkor {

PdfPageFrame PdfPageFrame::of(const PdfPage& page) {
    PdfPageFrame g;
    g.cropBox = page.cropBox();
    g.rotation = page.rotation();
    CosPtr unit = page.dictionary() ? page.dictionary()->get("UserUnit") : nullptr;
    // UserUnit may be an indirect reference, so it is resolved through the document when there is
    // one.
    if (unit && page.cos()) unit = page.cos()->resolve(unit);
    // A missing, non-finite, zero or negative UserUnit keeps the default 1; a larger one is
    // clamped to 75000.
    if (auto v = unit ? unit->numberValue() : std::nullopt; v && std::isfinite(*v) && *v > 0)
        g.userUnit = std::min(*v, 75000.0);
    // Object number goes in the upper bits, the generation's low 16 bits below: object 12
    // generation 3 gives (12 << 16) | 3 = 786435. A dictionary with no reference keeps -1.
    if (page.cos() && page.dictionary())
        if (auto id = page.cos()->referenceTo(page.dictionary()); id && id->number >= 0)
            g.identity = (id->number << 16) | (id->generation & 0xFFFF);
    return g;
}

double PdfPageFrame::width() const {
    // fabs keeps the result non-negative even when the crop box's width or height is negative.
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
    // With y already down, 90 sends (x, y) to (ch - y, x), so the top-left corner lands top-right;
    // 180 sends it to (cw - x, ch - y); 270 to (y, cw - x). 90 and 270 thus swap the sides, as
    // width() and height() do.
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
        // Any other value draws unrotated, and width() and height() don't swap for it either.
        default:
            break;
    }
    // Scaling comes last, so user unit and zoom multiply every coordinate together: user unit 2 at
    // 1.5 pixels per point gives 3 pixels per unit.
    return m.concat(PdfMatrix::scale(g.userUnit * pixelsPerPoint));
}

QSize pdfPageImageSize(const PdfPageFrame& geometry, double pixelsPerPoint) {
    auto side = [&](double points) {
        double px = points * pixelsPerPoint;
        if (!std::isfinite(px)) throw PdfRenderSizeError("page image size is not finite");
        // Subtracting 1e-6 keeps float error from adding a pixel: 612 points at 2.0 computed as
        // 1224.0000001 still gives 1224.
        double rounded = std::ceil(px - 1e-6);
        // At least one pixel per side, so a zero-size crop box still yields a valid image.
        return std::max(1.0, rounded);
    };
    double w = side(geometry.width()), h = side(geometry.height());
    // The caps are checked while the sides are still doubles, so a huge size throws instead of
    // overflowing the int conversion.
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
        // Releasing the old image first lets its buffer go before the new one is allocated, so
        // both need not be held at once.
        image = QImage();
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    // A failed QImage allocation gives a null image rather than throwing, so it becomes bad_alloc
    // here.
    if (image.isNull()) throw std::bad_alloc();
    // The page colour is blended with white, never with what lies behind the page.
    PdfColor c = plan.pageColor.clamped();
    // A non-finite alpha counts as opaque.
    double a = std::isfinite(plan.pageAlpha) ? std::clamp(plan.pageAlpha, 0.0, 1.0) : 1.0;
    // Each channel is blended over white: (v * a + (1 - a)) * 255, so red 1, green 0 at alpha 0.5
    // gives 255 and 128.
    auto mix = [a](double v) { return int(std::lround((v * a + (1 - a)) * 255)); };
    const int red = mix(c.r()), green = mix(c.g()), blue = mix(c.b());
    if (red == 255 && green == 255 && blue == 255)
        std::memset(image.bits(), 0xFF, size_t(image.sizeInBytes()));  // white: every byte 0xFF
    else
        image.fill(QColor(red, green, blue));
    {
        // The block ends the device's lifetime, after finish, before the function returns.
        CanvasPdfDevice device(image, pdfPageToDeviceMatrix(g, pixelsPerPoint), &images);
        replayCommands(commands, device);
        device.finish();
    }
}

namespace {

// Quads drawn one picture each: a highlight over a few separate lines.
constexpr size_t kMinSplitQuads = 2;
constexpr size_t kMaxSplitQuads = 8;

// Yields the quads only for a Highlight with 2 to 8 finite, non-empty quads of which none overlaps
// an earlier one; every other case gives nullopt, keeping the annotation one picture.
std::optional<std::vector<PdfRect>> separateQuads(const PdfAnnotation& annotation) {
    if (annotation.subtype() != "Highlight") return std::nullopt;
    auto quads = annotation.markupQuads();
    if (!quads || quads->size() < kMinSplitQuads || quads->size() > kMaxSplitQuads)
        return std::nullopt;
    for (size_t i = 0; i < quads->size(); ++i) {
        const PdfRect& q = (*quads)[i];
        // Written as !(x > 0) so that a NaN side also rejects the quads.
        if (!q.isFinite() || !(q.width() > 0) || !(q.height() > 0)) return std::nullopt;
        for (size_t j = 0; j < i; ++j)
            if (q.overlaps((*quads)[j])) return std::nullopt;
    }
    return quads;
}

QRectF viewRect(const PdfMatrix& pageToView, const PdfRect& rect) {
    PdfRect r = pageToView.applyToRect(rect);
    // In view space y grows downward, so the rectangle's bottom() is passed as the QRectF's top.
    return QRectF(r.left(), r.bottom(), r.width(), r.height());
}

std::vector<PdfPicture> annotationPictures(const PdfPage& page, const PdfAnnotation& annotation,
                                           std::optional<int> rotation, bool split) {
    std::vector<PdfPicture> pictures;
    // With no appearance, dictionary or document there is nothing to record and the result is
    // empty.
    if (!annotation.normalAppearance() || !annotation.dictionary() || !page.cos()) return pictures;

    // Recorded once; every picture shares the commands (and the decoded images).
    RecordingPdfDevice device;
    {
        PdfInterpreter interpreter(page.cos(), device);
        // Only the annotation's appearance is recorded, not the page content.
        interpreter.drawAnnotation(pdfPageSource(page, /*withContent=*/false),
                                   annotation.dictionary());
    }
    PdfCommandList commands = device.takeCommands();
    std::vector<PdfImageRequestPtr> requests;
    // distinctCells walks each shared cell list once, so each image is requested once.
    collectImageRequests(commands, requests, /*distinctCells=*/true);
    auto images = std::make_shared<const PdfCanvasImages>(
        requests.empty() ? PdfCanvasImages() : decodeCanvasImages(page.cos().get(), requests));

    PdfPageFrame frame = PdfPageFrame::of(page);
    if (rotation) frame.rotation = *rotation;
    // One view unit per point; rasterizeArea applies the pixel ratio later.
    const PdfMatrix pageToView = pdfPageToDeviceMatrix(frame, 1);

    auto quads = split ? separateQuads(annotation) : std::nullopt;
    if (!quads) {
        pictures.push_back({std::move(commands), pageToView,
                            QRectF(0, 0, frame.width(), frame.height()), std::move(images)});
        return pictures;
    }
    pictures.reserve(quads->size());
    for (const PdfRect& quad : *quads) {
        PdfCommandList clipped;
        // Three extra slots for the save, the clip and the restore around the shared commands.
        clipped.reserve(commands.size() + 3);
        // Save and restore bracket the clip so it holds only for this quad's copy of the commands.
        clipped.push_back(PdfSaveCommand::instance());
        clipped.push_back(
            std::make_shared<PdfClipPathCommand>(PdfPath::fromRect(quad), PdfFillRule::nonzero));
        clipped.insert(clipped.end(), commands.begin(), commands.end());
        clipped.push_back(PdfRestoreCommand::instance());
        // images is copied, not moved, since every quad's picture needs the same decoded set.
        pictures.push_back({std::move(clipped), pageToView, viewRect(pageToView, quad), images});
    }
    return pictures;
}

QImage rasterizeArea(const PdfPicture& picture, const QPointF& origin, const QSizeF& size,
                     double ratio) {
    if (!std::isfinite(ratio) || !(ratio > 0))
        throw std::invalid_argument("raster ratio must be positive and finite");
    if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()) || !std::isfinite(size.width()) ||
        !std::isfinite(size.height()))
        throw std::invalid_argument("raster area is not finite");
    // A negative size counts as zero, which leaves the scale untouched and still yields a 1 x 1
    // image.
    const double w = std::max(0.0, size.width()), h = std::max(0.0, size.height());
    const double cap = graphics_limits::kMaxRenderSide;
    // Too large at the asked ratio: the whole area at the largest ratio that fits, never a
    // crop of it.
    double scale = ratio;
    // Both sides share one scale: a 20000-unit-wide area at ratio 1 against a 16384 cap gets
    // 0.8192 for both sides, so the aspect ratio is kept.
    if (w * scale > cap) scale = cap / w;
    if (h * scale > cap) scale = cap / h;
    auto side = [cap](double units) { return int(std::clamp(std::ceil(units), 1.0, cap)); };
    QImage image(side(w * scale), side(h * scale), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw std::bad_alloc();
    image.fill(Qt::transparent);
    // Page to view, then the origin is shifted to zero, then scaled: for a region at (100, 50) at
    // ratio 2, view point (110, 50) lands on pixel (20, 0).
    const PdfMatrix toDevice =
        picture.pageToView.concat(PdfMatrix::translate(-origin.x(), -origin.y()))
            .concat(PdfMatrix::scale(scale));
    CanvasPdfDevice device(image, toDevice, picture.images.get());
    replayCommands(picture.commands, device);
    device.finish();
    return image;
}

}  // namespace

std::optional<PdfPicture> pdfRenderAnnotationPicture(const PdfPage& page,
                                                     const PdfAnnotation& annotation,
                                                     std::optional<int> rotation) {
    // Without splitting, annotationPictures gives at most one picture, so the first is the whole
    // result.
    auto pictures = annotationPictures(page, annotation, rotation, /*split=*/false);
    if (pictures.empty()) return std::nullopt;
    return std::move(pictures.front());
}

std::vector<PdfPicture> pdfRenderAnnotationPictures(const PdfPage& page,
                                                    const PdfAnnotation& annotation,
                                                    std::optional<int> rotation) {
    return annotationPictures(page, annotation, rotation, /*split=*/true);
}

QImage pdfRasterize(const PdfPicture& picture, const QSizeF& size, double ratio) {
    return rasterizeArea(picture, QPointF(0, 0), size, ratio);
}

QImage pdfRasterizeRegion(const PdfPicture& picture, const QRectF& region, double ratio) {
    return rasterizeArea(picture, region.topLeft(), region.size(), ratio);
}

}  // namespace chalkor
