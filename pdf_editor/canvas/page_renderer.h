#pragma once
// Puts one page onto an image: the page's size for a rotation, the transform from page space to
// device pixels (crop box, y flip, rotation, user unit, scale), the background, and the replay
// of the page's commands through the canvas device. Every render path uses these, so that all
// of them agree on where a page point lands.

#include <QImage>
#include <optional>
#include <stdexcept>

#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_graphics/color.h"
#include "pdf_graphics/geometry.h"
#include "pdf_graphics/render_command.h"

namespace chalkor {

class PdfPage;

// What of a page is drawn where: crop box in default user space, rotation (0, 90, 180, 270)
// and the user unit (points per user-space unit).
struct PdfPageFrame {
    PdfRect cropBox{0, 0, 612, 792};
    int rotation = 0;
    double userUnit = 1;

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

// The same into `image`, whose pixel buffer is kept when it already has the page's size and
// format (a batch of pages then touches fresh memory once). Nothing of the old content shows.
void pdfRenderPageInto(QImage& image, const PdfPageFrame& geometry, const PdfCommandList& commands,
                       const PdfCanvasImages& images, double pixelsPerPoint,
                       const PdfPageRenderPlan& plan = {});

}  // namespace chalkor
