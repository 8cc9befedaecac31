#pragma once
// Drives and observes the page viewer: the page strip's layout, the scroll position, the zoom,
// jumps, viewport snapshots and presentation mode. The viewer widget feeds it the view's size
// and input and draws from its geometry; the rest of the application talks to it only.
//
// Positions: the strip is laid out at the layout zoom (0.25 ... 1); above 1 the zoom is a
// transform (scale s, translation tx, ty) over the view, and the view's top shows the strip at
// g = scrollOffset - ty / s. Everything runs on the GUI thread.

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantAnimation>
#include <optional>
#include <vector>

#include "pdf_editor/viewer/page_strip.h"
#include "pdf_editor/viewer/viewport.h"

namespace chalkor {

class PdfViewerController : public QObject {
    Q_OBJECT

public:
    static constexpr double kMinLayoutZoom = 0.25;
    static constexpr int kJumpDurationMs = 250;
    // A jump further than this (or twice the view's height, when more) is not animated.
    static constexpr double kLongestAnimatedJump = 2400;

    explicit PdfViewerController(QObject* parent = nullptr);
    ~PdfViewerController() override;

    // --- Set by the document and the viewer -----------------------------------------------
    // The pages, in order; the reading position follows the page it was on when the number of
    // pages stays the same.
    void setPages(std::vector<PdfViewerPage> pages);
    // The view's size in logical pixels; a positive size attaches the view.
    void setViewSize(double width, double height);
    bool hasView() const { return viewWidth_ > 0 && viewHeight_ > 0; }
    double viewWidth() const { return viewWidth_; }
    double viewHeight() const { return viewHeight_; }

    // --- Observed state ------------------------------------------------------------------
    int pageCount() const { return strip_.count(); }
    // Within 0 ... pageCount - 1 (0 when empty).
    int currentPage() const { return currentPage_; }
    // The display scale in pixels per point (1 without a view).
    double zoom() const;
    // Transform scale x layout zoom (1 = the widest page fills the view's width).
    double currentZoom() const;
    double maximumZoom() const;
    // The document's label of a page ("iv", "A-3"), else its number from 1.
    QString pageLabel(int index) const;
    bool hasPageLabels() const { return !labels_.empty(); }
    // One label per page, or none; kept until replaced (the document's labels change with it).
    void setPageLabels(std::vector<QString> labels);
    std::optional<int> pageForLabel(const QString& text) const;
    // The visible part of a page as fractions of its width and height, or none.
    std::optional<QRectF> visiblePageRegion(int page) const;

    // --- Commands ------------------------------------------------------------------------
    void jumpToPage(int index, int durationMs = kJumpDurationMs);
    // Zoom about the view's centre to a display scale; ignored while presenting.
    void setZoom(double displayScale);
    void resetZoom() { setZoom(1); }
    // Zoom to `zoom` (as currentZoom) keeping the strip point under `focal` (view coordinates)
    // in place; ignored while presenting.
    void zoomAbout(double zoom, QPointF focal);
    // Layout zoom 1 and no transform: the widest page fills the view's width.
    void fitWidth();
    void recenterCurrentPage();
    // Scroll so that a page-space rectangle is visible.
    void showRect(int page, const PdfRect& rect);
    // Scroll by view pixels; the vertical part is dropped while presenting.
    void scrollBy(double dx, double dy);

    // Scroll positions in view pixels, as the scroll bars show them.
    double verticalPosition() const;
    double verticalMaximum() const;
    void setVerticalPosition(double position);
    double horizontalPosition() const { return -tx_; }
    double horizontalMaximum() const;
    void setHorizontalPosition(double position);

    // Null without a view or without pages.
    std::optional<PdfViewport> captureViewport() const;
    // Held until the view is laid out. A viewport with a non-finite number or a negative page
    // is refused (false) and nothing moves.
    bool restoreViewport(const PdfViewport& viewport);

    // --- Presentation --------------------------------------------------------------------
    void enterPresentationMode();
    void leavePresentationMode();
    void presentationNextPage() { presentationNavigate(+1); }
    void presentationPreviousPage() { presentationNavigate(-1); }
    bool isPresenting() const { return presenting_; }
    std::optional<int> presentationPage() const { return presentationPage_; }

    // --- Geometry for the widget ---------------------------------------------------------
    const PdfPageStrip& strip() const { return strip_; }
    // Pixels per point of the pages on screen.
    double displayScale() const { return strip_.fitScale() * strip_.layoutZoom() * scale_; }
    double transformScale() const { return scale_; }
    // Page i's box in view coordinates.
    QRectF pageRectInView(int i) const;
    // First and last page that intersect the view (last < first when none).
    std::pair<int, int> visibleRange() const;
    bool isAnimating() const;

    // Detaches everything and stops notifications.
    void dispose();

signals:
    // Page count, current page or presentation state changed.
    void changed();
    // The visible part of the strip moved or was scaled.
    void viewportChanged();

private:
    struct Placement {
        double layoutZoom, scale, scrollOffset, tx, ty;
        bool operator==(const Placement&) const = default;
    };
    Placement placement() const;
    void setPlacement(const Placement& p);

    double maxScroll() const;
    double topAlong() const { return scrollOffset_ - ty_ / scale_; }
    // Puts the view's top at strip position g: scroll offset first, translation for the rest.
    void placeAlong(double g);
    void clampTranslation();
    void applyZoom(double zoom, QPointF focal, bool allowPresentation);
    void setLayoutZoom(double zoom);
    void firstLayout();
    void place(const PdfViewport& viewport);
    void settle();
    void notifyViewport();
    void presentationFit(int page);
    void presentationNavigate(int delta);
    void stopAnimation();

    PdfPageStrip strip_;
    std::vector<QString> labels_;
    double viewWidth_ = 0, viewHeight_ = 0;
    double scale_ = 1, tx_ = 0, ty_ = 0, scrollOffset_ = 0;
    int currentPage_ = 0;
    bool laidOut_ = false;
    int pagesGeneration_ = 0;
    bool disposed_ = false;
    std::optional<PdfViewport> pendingViewport_;

    bool presenting_ = false;
    std::optional<PdfViewport> viewportBeforePresentation_;
    // The exact placement and layout inputs at entry, to come back to the same pixel.
    std::optional<Placement> placementBeforePresentation_;
    double widthBeforePresentation_ = 0, heightBeforePresentation_ = 0;
    int generationBeforePresentation_ = 0;
    std::optional<int> presentationPage_;
    // Presentation was left at another view size (full screen): when the view gets its old
    // size back before anything else moves, the old placement returns exactly.
    struct SizedPlacement {
        double width, height;
        int generation;
        Placement placement;
    };
    std::optional<SizedPlacement> restoreAtSize_;

    QVariantAnimation* jump_ = nullptr;
};

}  // namespace chalkor
