/*
 * Keeps the view's position over the page strip as a layout zoom, a transform scale, a scroll
 * offset and two translations. Zoom requests are split so that the layout zoom carries values up
 * to 1 and the scale anything above. Each command that moves the view ends with settle, which
 * derives the current page from the strip point at the view's middle, then notifyViewport; changed
 * fires only for page, count or presentation changes. Viewports that arrive before the first
 * layout wait in pendingViewport_. Presentation saves a page-relative viewport and the exact
 * placement, so leaving it can return to the same pixel.
 */
#include "pdf_editor/viewer/viewer_controller.h"

#include <QEasingCurve>
#include <algorithm>
#include <cmath>

namespace chalkor {

namespace {

// When lo is above hi the result is lo, since max is applied last.
double clampTo(double v, double lo, double hi) {
    return std::max(lo, std::min(v, hi));
}

// Within 1 % of 1 a transform scale counts as none, so that a zoom that came back to 1 by
// small steps shows the pages untransformed.
double snappedScale(double s) {
    // For example 1.008 becomes 1 and 1.02 stays. Used here only by currentZoom, so zoom() and
    // captured viewports report the snapped value while scale_ keeps its own.
    return std::abs(s - 1) <= 0.01 ? 1 : s;
}

}  // namespace

PdfViewerController::PdfViewerController(QObject* parent) : QObject(parent) {}

PdfViewerController::~PdfViewerController() = default;

// --- Layout inputs ------------------------------------------------------------------------

void PdfViewerController::setPages(std::vector<PdfViewerPage> pages) {
    if (disposed_) return;
    stopAnimation();
    // Captured before the strip changes, since its page index refers to the old pages.
    std::optional<PdfViewport> before = laidOut_ ? captureViewport() : std::nullopt;
    // The view stays with the pages it shows when pages move, are added or go: by identity.
    auto identityOf = [this](std::optional<int> i) -> int64_t {
        // Yields -1 for no index or one outside the old strip, and follow ignores -1.
        return i && *i >= 0 && *i < strip_.count() ? strip_.pages()[size_t(*i)].identity : -1;
    };
    const int64_t readingId = identityOf(before ? std::optional(before->page) : std::nullopt);
    const int64_t presentingId = identityOf(presentationPage_);
    strip_.setPages(std::move(pages));
    // Linear search for the first page with that identity; when the identity is gone the index
    // keeps its old number, which place or the clamp below bounds.
    auto follow = [this](int64_t id, auto& index) {
        if (id < 0) return;
        for (int i = 0; i < strip_.count(); ++i)
            if (strip_.pages()[size_t(i)].identity == id) {
                index = i;
                return;
            }
    };
    if (before) follow(readingId, before->page);
    if (presentationPage_) follow(presentingId, *presentationPage_);
    // Any exact placement saved under an older generation is no longer restored.
    ++pagesGeneration_;
    if (presenting_) {
        if (strip_.count() == 0) {
            leavePresentationMode();
        } else {
            // The followed index may lie beyond a shorter strip.
            presentationPage_ = std::clamp(*presentationPage_, 0, strip_.count() - 1);
            presentationFit(*presentationPage_);
        }
    } else if (!laidOut_) {
        // The first layout needs both a view and at least one page.
        if (hasView() && strip_.count() > 0) firstLayout();
    } else if (before && strip_.count() > 0) {
        place(*before);
    }
    settle();
    emit changed();
    notifyViewport();
}

void PdfViewerController::setViewSize(double width, double height) {
    if (disposed_) return;
    // A non-finite or non-positive side becomes 0, which detaches the view (hasView is false).
    if (!std::isfinite(width) || width <= 0) width = 0;
    if (!std::isfinite(height) || height <= 0) height = 0;
    const double oldWidth = viewWidth_;
    if (width == viewWidth_ && height == viewHeight_) return;
    viewWidth_ = width;
    viewHeight_ = height;
    if (!laidOut_) {
        strip_.setViewWidth(width);
        if (hasView() && strip_.count() > 0) firstLayout();
        return;
    }
    if (!hasView()) return;
    // Returning to the size saved when presentation was left, with the same pages, restores that
    // exact placement instead of scaling the position.
    if (restoreAtSize_ && !presenting_ && restoreAtSize_->width == width &&
        restoreAtSize_->height == height && restoreAtSize_->generation == pagesGeneration_) {
        strip_.setViewWidth(width);
        setPlacement(restoreAtSize_->placement);
        restoreAtSize_.reset();
        settle();
        notifyViewport();
        return;
    }
    if (presenting_) {
        strip_.setViewWidth(width);
        presentationFit(*presentationPage_);
        return;
    }
    {
        // A size on the way back from full screen keeps the placement waiting for the old one.
        auto waiting = std::move(restoreAtSize_);
        stopAnimation();
        restoreAtSize_ = std::move(waiting);
    }
    // Example: page k's slot starts at 1000 and spans 800, scroll offset 1200, so the fraction is
    // 0.25; if the new width makes the slot 1500 and 1200 long, the target is 1800.
    if (oldWidth > 0 && width != oldWidth && strip_.count() > 0) {
        // Keep reading where the reader was: the same fraction of the same page's slot (the
        // page plus the gap above it).
        const double p = scrollOffset_;
        auto slotOf = [&](int k) {
            const double gapAbove = k > 0 ? PdfPageStrip::kPageGap : 0;
            return std::pair{strip_.offset(k) - gapAbove, strip_.extent(k) + gapAbove};
        };
        // Picks the first page from pageAt(p) whose bottom lies below p, so a position in a gap
        // belongs to the next page's slot; the last page is the fallback.
        int k = strip_.count() - 1;
        for (int i = strip_.pageAt(p); i < strip_.count(); ++i)
            if (p < strip_.offset(i) + strip_.extent(i)) {
                k = i;
                break;
            }
        auto [start, extent] = slotOf(k);
        const double fraction = extent > 0 ? clampTo((p - start) / extent, 0, 1) : 0;
        strip_.setViewWidth(width);
        auto [newStart, newExtent] = slotOf(k);
        const double target = clampTo(newStart + fraction * newExtent, 0, maxScroll());
        // Moves under half a pixel are dropped so that repeated resizes do not creep.
        if (std::abs(target - scrollOffset_) > 0.5) scrollOffset_ = target;
    } else {
        strip_.setViewWidth(width);
    }
    // The translation bounds depend on the new width, and placeAlong re-splits the top position
    // against the new content length.
    clampTranslation();
    placeAlong(topAlong());
    settle();
    notifyViewport();
}

void PdfViewerController::firstLayout() {
    laidOut_ = true;
    strip_.setViewWidth(viewWidth_);
    // A viewport restored before the layout wins over the fit-height default.
    if (pendingViewport_) {
        const PdfViewport v = *pendingViewport_;
        pendingViewport_.reset();
        place(v);
        return;
    }
    // The first page fits the view's height when it can.
    strip_.setLayoutZoom(1);
    const double firstExtent = strip_.extent(0);
    setLayoutZoom(firstExtent > 0 ? clampTo(viewHeight_ / firstExtent, kMinLayoutZoom, 1) : 1);
    scale_ = 1;
    tx_ = ty_ = scrollOffset_ = 0;
    settle();
    notifyViewport();
}

void PdfViewerController::setLayoutZoom(double zoom) {
    if (zoom != strip_.layoutZoom()) strip_.setLayoutZoom(zoom);
}

// --- Geometry -----------------------------------------------------------------------------

double PdfViewerController::zoom() const {
    // Example: fitScale 1.5, layout zoom 0.5 and scale 1 give 0.75 pixels per point.
    return hasView() ? currentZoom() * strip_.fitScale() : 1;
}

double PdfViewerController::currentZoom() const {
    return snappedScale(scale_) * strip_.layoutZoom();
}

double PdfViewerController::maximumZoom() const {
    // A display scale of 100 pixels per point is always reachable.
    return std::max(24.0, 100 / strip_.fitScale());
}

double PdfViewerController::maxScroll() const {
    // In strip units, unscaled by the transform.
    return std::max(0.0, strip_.contentLength() - viewHeight_);
}

void PdfViewerController::clampTranslation() {
    // Keeps the scaled content covering the view's left and top edges: width 800 at scale 2 allows
    // tx from -800 to 0.
    tx_ = clampTo(tx_, viewWidth_ * (1 - scale_), 0);
    ty_ = clampTo(ty_, viewHeight_ * (1 - scale_), 0);
}

void PdfViewerController::placeAlong(double g) {
    // maxTop is the strip point at the view's top when its bottom meets the strip's end, since the
    // view shows viewHeight / scale of the strip. Example: maxScroll 1000, height 600, scale 2
    // give 1300; g = 1200 becomes scroll offset 1000 and ty -400.
    const double maxTop = maxScroll() + viewHeight_ * (1 - 1 / scale_);
    g = clampTo(g, 0, std::max(0.0, maxTop));
    scrollOffset_ = clampTo(g, 0, maxScroll());
    ty_ = clampTo((scrollOffset_ - g) * scale_, viewHeight_ * (1 - scale_), 0);
}

QRectF PdfViewerController::pageRectInView(int i) const {
    return QRectF(strip_.crossInset(i) * scale_ + tx_,
                  (strip_.offset(i) - scrollOffset_) * scale_ + ty_, strip_.width(i) * scale_,
                  strip_.extent(i) * scale_);
}

std::pair<int, int> PdfViewerController::visibleRange() const {
    // An empty range is {0, -1}.
    if (!hasView() || strip_.count() == 0) return {0, -1};
    if (presenting_) return {*presentationPage_, *presentationPage_};
    const double g = topAlong();
    int first = strip_.pageAt(g);
    // When the top is at or below the bottom of the page pageAt gives, as in the gap after it, the
    // next page is the first one seen.
    if (first + 1 < strip_.count() && g >= strip_.offset(first) + strip_.extent(first)) ++first;
    const int last = strip_.pageAt(g + viewHeight_ / scale_);
    // max keeps last from falling before first.
    return {first, std::max(first, last)};
}

std::optional<QRectF> PdfViewerController::visiblePageRegion(int page) const {
    if (!hasView() || page < 0 || page >= strip_.count()) return std::nullopt;
    if (presenting_ && page != *presentationPage_) return std::nullopt;
    const QRectF rect = pageRectInView(page);
    const QRectF seen = rect.intersected(QRectF(0, 0, viewWidth_, viewHeight_));
    if (seen.isEmpty() || rect.width() <= 0 || rect.height() <= 0) return std::nullopt;
    // Fractions of the page box: a page 1000 tall with 250 ... 750 visible gives top 0.25 and
    // height 0.5.
    return QRectF((seen.left() - rect.left()) / rect.width(),
                  (seen.top() - rect.top()) / rect.height(), seen.width() / rect.width(),
                  seen.height() / rect.height());
}

QString PdfViewerController::pageLabel(int index) const {
    // Pages beyond the label list fall back to their 1-based number.
    if (index >= 0 && size_t(index) < labels_.size()) return labels_[size_t(index)];
    return QString::number(index + 1);
}

void PdfViewerController::setPageLabels(std::vector<QString> labels) {
    if (labels == labels_) return;
    labels_ = std::move(labels);
    if (!disposed_) emit changed();
}

std::optional<int> PdfViewerController::pageForLabel(const QString& text) const {
    // The text is trimmed but labels are not; a repeated label finds its first page.
    for (int i = 0; i < strip_.count(); ++i)
        if (pageLabel(i) == text.trimmed()) return i;
    return std::nullopt;
}

// --- Scrolling ----------------------------------------------------------------------------

double PdfViewerController::verticalPosition() const {
    return topAlong() * scale_;
}

double PdfViewerController::verticalMaximum() const {
    // The largest top position, maxTop, in view pixels.
    return std::max(0.0, (maxScroll() + viewHeight_ * (1 - 1 / scale_)) * scale_);
}

void PdfViewerController::setVerticalPosition(double position) {
    // Ignored while presenting, as are vertical scroll-bar moves.
    if (disposed_ || !hasView() || presenting_ || !std::isfinite(position)) return;
    stopAnimation();
    placeAlong(position / scale_);
    settle();
    notifyViewport();
}

double PdfViewerController::horizontalMaximum() const {
    return std::max(0.0, viewWidth_ * (scale_ - 1));
}

void PdfViewerController::setHorizontalPosition(double position) {
    if (disposed_ || !hasView() || !std::isfinite(position)) return;
    // Stored negated; no settle, since horizontal movement cannot change the current page.
    tx_ = -clampTo(position, 0, horizontalMaximum());
    notifyViewport();
}

void PdfViewerController::scrollBy(double dx, double dy) {
    if (disposed_ || !hasView() || strip_.count() == 0) return;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    stopAnimation();
    if (dx != 0) tx_ = clampTo(tx_ - dx, viewWidth_ * (1 - scale_), 0);
    // View pixels are divided by the scale to become strip units.
    if (dy != 0 && !presenting_) placeAlong(topAlong() + dy / scale_);
    settle();
    notifyViewport();
}

void PdfViewerController::jumpToPage(int index, int durationMs) {
    if (disposed_ || strip_.count() == 0) return;
    index = std::clamp(index, 0, strip_.count() - 1);
    // While presenting a jump changes the page at once, never animated.
    if (presenting_) {
        stopAnimation();
        presentationPage_ = index;
        if (currentPage_ != index) {
            currentPage_ = index;
            emit changed();
        }
        presentationFit(index);
        return;
    }
    if (!hasView()) return;
    stopAnimation();
    const double from = topAlong();
    const double maxTop = maxScroll() + viewHeight_ * (1 - 1 / scale_);
    const double target = clampTo(strip_.offset(index), 0, std::max(0.0, maxTop));
    const double distance = std::abs(target - from) * scale_;
    // Distance in view pixels: with a view 900 high the limit is 2400, with one 1500 high it is
    // 3000.
    if (durationMs <= 0 || distance > std::max(2 * viewHeight_, kLongestAnimatedJump)) {
        placeAlong(target);
        settle();
        notifyViewport();
        return;
    }
    jump_ = new QVariantAnimation(this);
    jump_->setStartValue(from);
    jump_->setEndValue(target);
    jump_->setDuration(durationMs);
    jump_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(jump_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        placeAlong(v.toDouble());
        settle();
        notifyViewport();
    });
    // A finished older animation must not clear a newer jump_.
    QVariantAnimation* animation = jump_;
    connect(jump_, &QVariantAnimation::finished, this, [this, animation] {
        if (jump_ == animation) jump_ = nullptr;
        animation->deleteLater();
    });
    jump_->start();
}

bool PdfViewerController::isAnimating() const {
    return jump_ != nullptr;
}

void PdfViewerController::stopAnimation() {
    // Whatever moves the view now wins over a placement waiting for its view size.
    restoreAtSize_.reset();
    if (!jump_) return;
    QVariantAnimation* animation = jump_;
    // jump_ is cleared before stopping, and the object is deleted later so that a call made while
    // it is emitting does not destroy it under itself.
    jump_ = nullptr;
    animation->stop();
    animation->deleteLater();
}

void PdfViewerController::showRect(int page, const PdfRect& rect) {
    if (disposed_ || presenting_ || !hasView() || page < 0 || page >= strip_.count()) return;
    const PdfRect view = strip_.geometry(page).toViewRect(rect);
    const QRectF pageRect = pageRectInView(page);
    const double top = pageRect.top() + view.bottom() * scale_;
    const double bottom = pageRect.top() + view.top() * scale_;
    const double left = pageRect.left() + view.left() * scale_;
    const double right = pageRect.left() + view.right() * scale_;
    double dy = 0, dx = 0;
    // A rectangle taller than the view, or starting above it, is put at the top; one ending below
    // is scrolled up just enough: height 800, top 700, bottom 900 give dy 100. The horizontal case
    // follows the same rule.
    if (top < 0 || bottom - top > viewHeight_)
        dy = top;
    else if (bottom > viewHeight_)
        dy = bottom - viewHeight_;
    if (left < 0 || right - left > viewWidth_)
        dx = left;
    else if (right > viewWidth_)
        dx = right - viewWidth_;
    scrollBy(dx, dy);
}

void PdfViewerController::recenterCurrentPage() {
    if (disposed_ || !hasView() || strip_.count() == 0) return;
    const int i = currentPage_;
    const double centre = strip_.offset(i) + strip_.extent(i) / 2;
    // Puts the page's centre at the view's middle, then centres it across within the translation
    // bounds.
    placeAlong(centre - viewHeight_ / (2 * scale_));
    tx_ = clampTo(viewWidth_ / 2 - (strip_.crossInset(i) + strip_.width(i) / 2) * scale_,
                  viewWidth_ * (1 - scale_), 0);
    settle();
    notifyViewport();
}

void PdfViewerController::settle() {
    // No pages means page 0 without a signal.
    if (strip_.count() == 0) {
        currentPage_ = 0;
        return;
    }
    int page;
    if (presenting_) {
        page = *presentationPage_;
    } else if (!hasView()) {
        page = std::clamp(currentPage_, 0, strip_.count() - 1);
    } else {
        // The page at the strip point shown at the view's vertical middle.
        page = strip_.pageAt(topAlong() + viewHeight_ / (2 * scale_));
    }
    if (page != currentPage_) {
        currentPage_ = page;
        if (!disposed_) emit changed();
    }
}

void PdfViewerController::notifyViewport() {
    if (!disposed_) emit viewportChanged();
}

// --- Zoom ---------------------------------------------------------------------------------

void PdfViewerController::setZoom(double displayScale) {
    if (!hasView()) return;
    // Converts pixels per point into currentZoom units: fitScale 1.25 and display scale 1 give
    // 0.8.
    applyZoom(displayScale / strip_.fitScale(), QPointF(viewWidth_ / 2, viewHeight_ / 2), false);
}

void PdfViewerController::zoomAbout(double zoom, QPointF focal) {
    applyZoom(zoom, focal, false);
}

void PdfViewerController::fitWidth() {
    if (disposed_ || presenting_ || !hasView() || strip_.count() == 0) return;
    applyZoom(1, QPointF(viewWidth_ / 2, viewHeight_ / 2), false);
}

void PdfViewerController::applyZoom(double zoom, QPointF focal, bool allowPresentation) {
    if (disposed_ || !hasView() || strip_.count() == 0) return;
    if (presenting_ && !allowPresentation) return;
    if (!std::isfinite(zoom) || zoom <= 0) return;
    // Only presentation fitting may go outside 0.25 ... maximumZoom.
    if (!allowPresentation) zoom = clampTo(zoom, kMinLayoutZoom, maximumZoom());
    stopAnimation();
    // The strip point under the focal point, relative to its page.
    const double along = topAlong() + focal.y() / scale_;
    const double across = (focal.x() - tx_) / scale_;
    const int k = strip_.pageAt(along);
    const double fAlong = strip_.extent(k) > 0 ? (along - strip_.offset(k)) / strip_.extent(k) : 0;
    const double fAcross =
        strip_.width(k) > 0 ? (across - strip_.crossInset(k)) / strip_.width(k) : 0;

    // Example: 3 becomes layout 1 and scale 3; 0.6 becomes layout 0.6 and scale 1.
    setLayoutZoom(zoom <= 1 ? zoom : 1);
    scale_ = zoom > 1 ? zoom : 1;
    const double newAlong = strip_.offset(k) + fAlong * strip_.extent(k);
    const double newAcross = strip_.crossInset(k) + fAcross * strip_.width(k);
    tx_ = clampTo(focal.x() - newAcross * scale_, viewWidth_ * (1 - scale_), 0);
    placeAlong(newAlong - focal.y() / scale_);
    settle();
    notifyViewport();
}

// --- Viewports ----------------------------------------------------------------------------

std::optional<PdfViewport> PdfViewerController::captureViewport() const {
    if (!hasView() || strip_.count() == 0) return std::nullopt;
    const double g = topAlong();
    const int i = strip_.pageAt(g);
    PdfViewport v;
    v.page = i;
    v.top = strip_.extent(i) > 0 ? (g - strip_.offset(i)) / strip_.extent(i) : 0;
    // -tx_ / scale_ is the strip's horizontal position at the view's left edge.
    v.left = strip_.width(i) > 0 ? (-tx_ / scale_ - strip_.crossInset(i)) / strip_.width(i) : 0;
    v.zoom = currentZoom();
    return v;
}

bool PdfViewerController::restoreViewport(const PdfViewport& viewport) {
    if (disposed_ || !viewport.isValid()) return false;
    if (presenting_) {
        // Leaving presentation comes back here.
        viewportBeforePresentation_ = viewport;
        placementBeforePresentation_.reset();
        return true;
    }
    if (!laidOut_ || !hasView() || strip_.count() == 0) {
        // firstLayout consumes it.
        pendingViewport_ = viewport;
        return true;
    }
    stopAnimation();
    place(viewport);
    return true;
}

void PdfViewerController::place(const PdfViewport& v) {
    const int page = std::clamp(v.page, 0, strip_.count() - 1);
    // Splits the zoom as applyZoom does, clamping the layout part to at least 0.25 and the scale
    // to maximumZoom.
    setLayoutZoom(v.zoom <= 1 ? clampTo(v.zoom, kMinLayoutZoom, 1) : 1);
    const double z = v.zoom > 1 ? clampTo(v.zoom, 1, maximumZoom()) : 1;
    scale_ = z;
    const double target = strip_.offset(page) + v.top * strip_.extent(page);
    // The scroll offset stops at maxScroll; ty carries the rest.
    scrollOffset_ = clampTo(target, 0, maxScroll());
    tx_ = -z * (strip_.crossInset(page) + v.left * strip_.width(page));
    ty_ = (scrollOffset_ - target) * z;
    clampTranslation();
    settle();
    notifyViewport();
}

PdfViewerController::Placement PdfViewerController::placement() const {
    return {strip_.layoutZoom(), scale_, scrollOffset_, tx_, ty_};
}

void PdfViewerController::setPlacement(const Placement& p) {
    setLayoutZoom(p.layoutZoom);
    scale_ = p.scale;
    scrollOffset_ = p.scrollOffset;
    tx_ = p.tx;
    ty_ = p.ty;
}

// --- Presentation -------------------------------------------------------------------------

void PdfViewerController::enterPresentationMode() {
    if (disposed_ || presenting_ || strip_.count() == 0 || !hasView()) return;
    stopAnimation();
    // Both the page-relative viewport and the exact numbers are saved, with the size and
    // generation they belong to.
    viewportBeforePresentation_ = captureViewport();
    placementBeforePresentation_ = placement();
    widthBeforePresentation_ = viewWidth_;
    heightBeforePresentation_ = viewHeight_;
    generationBeforePresentation_ = pagesGeneration_;
    presentationPage_ = currentPage_;
    presenting_ = true;
    emit changed();
    presentationFit(currentPage_);
    notifyViewport();
}

void PdfViewerController::presentationFit(int page) {
    if (!presenting_ || strip_.count() == 0 || !hasView()) return;
    page = std::clamp(page, 0, strip_.count() - 1);
    const double w = strip_.pages()[page].pointWidth();
    const double h = w * strip_.pages()[page].aspect();
    if (!(w > 0) || !(h > 0)) return;
    // The largest scale showing the whole page: 612 x 792 points in a view of 1200 x 800 gives
    // min(1.96, 1.01) = 1.01.
    const double displayScale = std::min(viewWidth_ / w, viewHeight_ / h);
    if (!std::isfinite(displayScale) || displayScale <= 0) return;
    // true passes both the presenting check and the zoom clamp.
    applyZoom(displayScale / strip_.fitScale(), QPointF(viewWidth_ / 2, viewHeight_ / 2), true);
    // Centre the page both ways, whatever the translation bounds say.
    const double centre = strip_.offset(page) + strip_.extent(page) / 2;
    scrollOffset_ = clampTo(centre - viewHeight_ / (2 * scale_), 0, maxScroll());
    // ty is set directly so that the centre sits at half the view's height, even past the clamp.
    ty_ = viewHeight_ / 2 - (centre - scrollOffset_) * scale_;
    tx_ = viewWidth_ / 2 - (strip_.crossInset(page) + strip_.width(page) / 2) * scale_;
    notifyViewport();
}

void PdfViewerController::presentationNavigate(int delta) {
    if (!presenting_ || strip_.count() == 0) return;
    const int target = *presentationPage_ + delta;
    // Steps past either end are ignored; there is no wrap.
    if (target < 0 || target >= strip_.count()) return;
    jumpToPage(target, 0);
}

void PdfViewerController::leavePresentationMode() {
    if (!presenting_) return;
    // Cleared first so that place and settle work as outside presentation.
    presenting_ = false;
    // Both saved values are emptied whichever branch runs.
    const std::optional<PdfViewport> kept = std::exchange(viewportBeforePresentation_, {});
    const std::optional<Placement> exact = std::exchange(placementBeforePresentation_, {});
    presentationPage_.reset();
    if (exact && viewWidth_ == widthBeforePresentation_ &&
        viewHeight_ == heightBeforePresentation_ &&
        pagesGeneration_ == generationBeforePresentation_) {
        // Nothing moved underneath: back to the very same placement.
        setPlacement(*exact);
    } else if (kept && hasView() && strip_.count() > 0) {
        // Otherwise returns by page and fraction; the exact placement is armed for when the view
        // regains its old size with the same pages.
        place(*kept);
        if (exact)
            restoreAtSize_ = SizedPlacement{widthBeforePresentation_, heightBeforePresentation_,
                                            generationBeforePresentation_, *exact};
    }
    settle();
    emit changed();
    notifyViewport();
}

void PdfViewerController::dispose() {
    if (disposed_) return;
    stopAnimation();
    disposed_ = true;
    // A viewport waiting for layout is dropped.
    pendingViewport_.reset();
}

}  // namespace chalkor
