/*
 * Lays pages out in one column: each setter stores its value and relayout recomputes every page's
 * width, extent and offset, so the accessors hold after any setter. The widest page is fitted to
 * the view width and every page gets that same scale times the layout zoom, so pages keep their
 * relative sizes.
 */
#include "pdf_editor/viewer/page_strip.h"

#include <algorithm>
#include <cmath>

#include "pdf_editor/canvas/page_renderer.h"

namespace chalkor {

double PdfViewerPage::pointWidth() const {
    // Rotations that are not a multiple of 180 swap the box's sides; a non-finite or non-positive
    // width becomes 0.
    const double w = (rotation % 180 == 0 ? box.width() : box.height()) * userUnit;
    return std::isfinite(w) && w > 0 ? w : 0;
}

double PdfViewerPage::aspect() const {
    const double w = pointWidth();
    const double h = (rotation % 180 == 0 ? box.height() : box.width()) * userUnit;
    if (w <= 0 || !std::isfinite(h) || h <= 0) return 0;
    return h / w;
}

PdfViewerPage PdfViewerPage::of(const PdfPageFrame& frame) {
    return {frame.cropBox, frame.rotation, frame.userUnit, frame.identity};
}

std::vector<PdfViewerPage> PdfViewerPage::of(const std::vector<PdfPageFrame>& frames) {
    std::vector<PdfViewerPage> pages;
    pages.reserve(frames.size());
    for (const auto& f : frames) pages.push_back(of(f));
    return pages;
}

void PdfPageStrip::setPages(std::vector<PdfViewerPage> pages) {
    pages_ = std::move(pages);
    relayout();
}

void PdfPageStrip::setViewWidth(double width) {
    viewWidth_ = std::isfinite(width) && width > 0 ? width : 0;
    relayout();
}

void PdfPageStrip::setLayoutZoom(double zoom) {
    layoutZoom_ = std::isfinite(zoom) && zoom > 0 ? zoom : 1;
    relayout();
}

void PdfPageStrip::relayout() {
    double widest = 0;
    for (const auto& p : pages_) widest = std::max(widest, p.pointWidth());
    // Example: view 400 wide, widest page 800 points: fitScale 0.5, so a 612-point page becomes
    // 306 wide at zoom 1.
    fitScale_ = widest > 0 && viewWidth_ > 0 ? viewWidth_ / widest : 1;
    const size_t n = pages_.size();
    widths_.resize(n);
    extents_.resize(n);
    offsets_.resize(n);
    double along = 0;
    for (size_t i = 0; i < n; ++i) {
        widths_[i] = pages_[i].pointWidth() * fitScale_ * layoutZoom_;
        // A page with aspect 0 gets extent 0 but still takes a gap.
        extents_[i] = widths_[i] * pages_[i].aspect();
        offsets_[i] = along;
        along += extents_[i] + kPageGap;
    }
}

double PdfPageStrip::contentLength() const {
    if (pages_.empty()) return kBottomInset;
    return offsets_.back() + extents_.back() + kBottomInset;
}

int PdfPageStrip::pageAt(double along) const {
    if (pages_.empty()) return -1;
    // The first page whose end (extent plus gap) lies beyond `along`.
    int lo = 0, hi = count() - 1;
    // Binary search, valid because offsets grow with i; a position in the gap after a page belongs
    // to that page.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (along < offsets_[mid] + extents_[mid] + kPageGap)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

PdfPageGeometry PdfPageStrip::geometry(int i) const {
    return PdfPageGeometry(pages_[i].box, pages_[i].rotation, widths_[i]);
}

}  // namespace chalkor
