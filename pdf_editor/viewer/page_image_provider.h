#pragma once
// The seam between the viewer widget and whatever renders pages for it. The viewer says what is
// on screen; the provider schedules, cancels and prefetches, and hands back the images it has.
// Every call is made on the GUI thread and none of them blocks on rendering.

#include <QImage>
#include <QRectF>
#include <functional>
#include <vector>

namespace chalkor {

// One image to draw for a page. `region` is the part of the page it covers, in points of the
// page as laid out (crop box, rotation applied), origin at the top left.
struct PdfPageImagePiece {
    QImage image;
    QRectF region;
    // False for previews and for rasters made at another scale, which are drawn scaled.
    bool exact = false;
    // True for an image of the page's previous drawing, handed out after an edit only until
    // the new drawing is ready, so that the page does not blank out meanwhile.
    bool stale = false;
};

struct PdfVisiblePage {
    int page = 0;
    // The visible part, in the same coordinates as PdfPageImagePiece::region.
    QRectF region;
};

struct PdfViewportRequest {
    std::vector<PdfVisiblePage> visible;
    int focusPage = 0;
    // Device pixels per point at the current zoom.
    double pixelsPerPoint = 1;
};

class PdfPageImageProvider {
public:
    virtual ~PdfPageImageProvider() = default;

    virtual void setViewport(const PdfViewportRequest& request) = 0;

    // What to compose for `page`, back to front: preview, base raster, detail tiles. Empty while
    // nothing of the page is ready.
    virtual std::vector<PdfPageImagePiece> piecesFor(int page, const QRectF& region,
                                                     double pixelsPerPoint) = 0;

    // Called on the GUI thread when new pieces for `page` are ready.
    std::function<void(int page)> onPageChanged;
};

}  // namespace chalkor
