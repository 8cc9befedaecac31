#pragma once
// A page image provider for the viewer tests: every page is one flat colour, answered at once
// or only when the test says so, and every viewport request is kept.

#include <QColor>
#include <QImage>
#include <cmath>
#include <map>
#include <set>

#include "pdf_editor/viewer/page_image_provider.h"

namespace chalkor::viewer_test {

// A distinct opaque colour per page.
inline QColor pageColor(int page) {
    return QColor::fromHsv((page * 47) % 360, 200, 150 + (page * 13) % 80);
}

class FlatProvider : public PdfPageImageProvider {
public:
    // When false, pages are ready only after release().
    bool immediate = true;
    // Also hand out a preview before the exact raster.
    bool withPreview = true;
    // Hand out the exact raster marked as of the page's previous drawing.
    bool stale = false;

    void setViewport(const PdfViewportRequest& request) override {
        requests.push_back(request);
        for (const auto& v : request.visible) wanted.insert(v.page);
    }

    std::vector<PdfPageImagePiece> piecesFor(int page, const QRectF& region,
                                             double pixelsPerPoint) override {
        ++pieceCalls;
        std::vector<PdfPageImagePiece> out;
        if (withPreview) {
            QImage preview(8, 8, QImage::Format_ARGB32_Premultiplied);
            preview.fill(pageColor(page).darker(150));
            out.push_back({preview, QRectF(0, 0, 1e6, 1e6).intersected(region), false});
        }
        if (!immediate && !ready.count(page)) return out;
        const int w = std::max(1, static_cast<int>(std::ceil(region.width() * pixelsPerPoint)));
        const int h = std::max(1, static_cast<int>(std::ceil(region.height() * pixelsPerPoint)));
        QImage raster(w, h, QImage::Format_ARGB32_Premultiplied);
        raster.fill(pageColor(page));
        out.push_back({raster, region, true, stale});
        return out;
    }

    void release(int page) {
        ready.insert(page);
        if (onPageChanged) onPageChanged(page);
    }

    std::vector<PdfViewportRequest> requests;
    std::set<int> wanted;
    std::set<int> ready;
    int pieceCalls = 0;
};

}  // namespace chalkor::viewer_test
