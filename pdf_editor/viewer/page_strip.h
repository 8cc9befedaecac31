#pragma once
// The layout of the page strip: one column of pages fitted to the view's width, scaled by the
// layout zoom, 12 units apart, narrower pages centred. Lengths are logical pixels of the view
// before the zoom transform.

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf_editor/page_geometry.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

class PdfDocument;
struct PdfPageFrame;

// One page as the viewer shows it: its crop box, rotation and user unit (points per unit).
struct PdfViewerPage {
    PdfRect box{0, 0, 612, 792};
    int rotation = 0;
    double userUnit = 1;
    // What the page is across revisions that move it (-1: unknown).
    int64_t identity = -1;

    // Width in points after rotation.
    double pointWidth() const;
    // Height / width after rotation (0 for a page without width).
    double aspect() const;

    static PdfViewerPage of(const PdfPageFrame& frame);
    static std::vector<PdfViewerPage> of(const std::vector<PdfPageFrame>& frames);
};

class PdfPageStrip {
public:
    static constexpr double kPageGap = 12;
    static constexpr double kBottomInset = 12;

    void setPages(std::vector<PdfViewerPage> pages);
    void setViewWidth(double width);
    void setLayoutZoom(double zoom);

    const std::vector<PdfViewerPage>& pages() const { return pages_; }
    int count() const { return static_cast<int>(pages_.size()); }
    double viewWidth() const { return viewWidth_; }
    double layoutZoom() const { return layoutZoom_; }

    // View width / the widest page (1 without pages or without a view width).
    double fitScale() const { return fitScale_; }
    // Laid-out size and place of page i.
    double width(int i) const { return widths_[i]; }
    double extent(int i) const { return extents_[i]; }
    double offset(int i) const { return offsets_[i]; }
    double crossInset(int i) const { return (viewWidth_ - widths_[i]) / 2; }
    // From the top of the first page to the end of the bottom inset.
    double contentLength() const;
    // The page whose extent plus the gap after it holds position `along`; the last page past
    // the end, the first before the start; -1 without pages.
    int pageAt(double along) const;
    // The mapping between page space (user units) and page i's laid-out box.
    PdfPageGeometry geometry(int i) const;

private:
    void relayout();

    std::vector<PdfViewerPage> pages_;
    double viewWidth_ = 0;
    double layoutZoom_ = 1;
    double fitScale_ = 1;
    std::vector<double> widths_, extents_, offsets_;
};

}  // namespace chalkor
