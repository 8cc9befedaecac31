#pragma once
// Puts one page onto an image: the page's size for a rotation, the transform from page space to
// device pixels (crop box, y flip, rotation, user unit, scale), the background, and the replay
// of the page's commands through the canvas device. Every render path uses these, so that all
// of them agree on where a page point lands.

#include <QImage>
#include <QRectF>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_graphics/color.h"
#include "pdf_graphics/geometry.h"
#include "pdf_graphics/render_command.h"

namespace chalkor {

class PdfAnnotation;
class PdfPage;

// What of a page is drawn where: crop box in default user space, rotation (0, 90, 180, 270)
// and the user unit (points per user-space unit).
struct PdfPageFrame {
    PdfRect cropBox{0, 0, 612, 792};
    int rotation = 0;
    double userUnit = 1;
    // The page dictionary's object (number << 16 | generation), -1 for a direct one: what a
    // page is across revisions that move it.
    int64_t identity = -1;

    static PdfPageFrame of(const PdfPage& page);
    // Width and height in points, swapped for 90 and 270.
    double width() const;
    double height() const;
};

struct PdfPageRenderPlan {
    // Painted under the content; with alpha below 1 it is blended over white first.
    PdfColor pageColor = PdfColor::white();
    double pageAlpha = 1;
    // None keeps the page's own rotation.
    std::optional<int> rotation;
};

// A page image that would exceed the side cap; never silently cropped.
class PdfRenderSizeError : public std::length_error {
public:
    using std::length_error::length_error;
};

// Page space to device pixels at `pixelsPerPoint`.
PdfMatrix pdfPageToDeviceMatrix(const PdfPageFrame& geometry, double pixelsPerPoint);

// The image size of a page at `pixelsPerPoint`: each side ceil(points x scale) (a side within
// 1e-6 of a whole pixel is not rounded up). Throws PdfRenderSizeError above 16,384 per side.
QSize pdfPageImageSize(const PdfPageFrame& geometry, double pixelsPerPoint);

// Renders commands recorded in the page's user space. images come from decodeCanvasImages.
QImage pdfRenderPageImage(const PdfPageFrame& geometry, const PdfCommandList& commands,
                          const PdfCanvasImages& images, double pixelsPerPoint,
                          const PdfPageRenderPlan& plan = {});

// A recorded drawing in the page renderer's terms: commands in the page's user space, placed
// into view units (one per point, y down, rotation applied) by pageToView. bounds is the part
// of the view it was recorded for. The images it draws are decoded and travel with it, so it
// rasterizes on its own; they are released with the last copy.
struct PdfPicture {
    PdfCommandList commands;
    PdfMatrix pageToView;
    QRectF bounds;
    std::shared_ptr<const PdfCanvasImages> images;
};

// One annotation drawn from its normal appearance over the page, or none without one. rotation
// none keeps the page's own.
std::optional<PdfPicture> pdfRenderAnnotationPicture(const PdfPage& page,
                                                     const PdfAnnotation& annotation,
                                                     std::optional<int> rotation = std::nullopt);
// The same as pictures: a highlight of 2 to 8 disjoint quads gives one picture per quad,
// bounded by the quad's view rectangle and clipped to the quad, so the gaps between marked
// lines stay clear; every other annotation gives one picture (none without an appearance).
std::vector<PdfPicture> pdfRenderAnnotationPictures(const PdfPage& page,
                                                    const PdfAnnotation& annotation,
                                                    std::optional<int> rotation = std::nullopt);

// The picture's view area (0, 0, size) at `ratio` pixels per view unit, on transparency. Each
// side is ceil(side x ratio) pixels, at least 1 and at most graphics_limits::kMaxRenderSide;
// a picture too large for that is drawn at the largest ratio that fits (both sides alike), so
// its content is scaled down, never cut off. std::invalid_argument for a ratio that is not
// positive and finite or a size that is not finite.
QImage pdfRasterize(const PdfPicture& picture, const QSizeF& size, double ratio);
// The same for the view area `region` (its origin lands on pixel (0, 0)).
QImage pdfRasterizeRegion(const PdfPicture& picture, const QRectF& region, double ratio);

// The same into `image`, whose pixel buffer is kept when it already has the page's size and
// format (a batch of pages then touches fresh memory once). Nothing of the old content shows.
void pdfRenderPageInto(QImage& image, const PdfPageFrame& geometry, const PdfCommandList& commands,
                       const PdfCanvasImages& images, double pixelsPerPoint,
                       const PdfPageRenderPlan& plan = {});

}  // namespace chalkor
