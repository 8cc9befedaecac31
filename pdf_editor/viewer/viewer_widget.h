#pragma once
// A plain page viewer: lays the pages out as its PdfViewerController says, composes what the
// page image provider has for each visible page (preview, base raster, detail tiles, back to
// front) and turns wheel, scroll bar and keyboard input into controller commands. In
// presentation mode it takes the whole screen and shows a bar of controls only while the
// pointer is near the top edge.

#include <QAbstractScrollArea>
#include <QTimer>
#include <Qt>
#include <functional>
#include <optional>
#include <set>

#include "pdf_editor/viewer/chrome_auto_hide.h"
#include "pdf_editor/viewer/page_image_provider.h"
#include "pdf_editor/viewer/viewer_controller.h"
#include "pdf_editor/viewer/viewer_gestures.h"

class QToolButton;
class QTouchEvent;

namespace chalkor {

class PdfViewerWidget : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Behind and between the pages.
    static constexpr QRgb kBackground = 0xFF404347;
    // Scroll distances in view pixels.
    static constexpr double kWheelNotch = 60;
    static constexpr double kArrowStep = 40;
    // Page Up/Down and Space keep this much of the previous screen in view.
    static constexpr double kPageOverlap = 40;
    // Zoom steps for Ctrl+plus/minus and for one Ctrl+wheel notch.
    static constexpr double kKeyZoomStep = 1.25;
    static constexpr double kWheelZoomStep = 1.1;
    // The presentation bar shows while the pointer is this close to the top edge, and hides
    // this long after it went away.
    static constexpr int kChromeRevealDistance = 48;
    static constexpr int kChromeHideDelayMs = 600;

    // Neither is owned; both must outlive the widget (or the provider be replaced first).
    PdfViewerWidget(PdfViewerController& controller, PdfPageImageProvider* provider,
                    QWidget* parent = nullptr);
    ~PdfViewerWidget() override;

    PdfViewerController& controller() { return controller_; }
    void setProvider(PdfPageImageProvider* provider);
    void goToPage(int index) { controller_.jumpToPage(index); }

    // The bar of controls shown while presenting.
    QWidget* presentationChrome() const { return chrome_; }
    bool isChromeShown() const;
    // After each paint, for every visible page painted: whether it showed anything (a preview
    // or a raster) rather than an empty sheet. For measurements; unset in the application.
    std::function<void(int page, bool content)> onPagePainted;
    // Touch, trackpad and hand panning of the view.
    PdfViewerGestures& gestures() { return *gestures_; }

signals:
    // A paint showed every visible pixel of `page` from exact rasters of its current drawing
    // (no preview, nothing drawn scaled, nothing stale), for the first time since the page came
    // into view, the zoom changed or a stale raster of it was shown.
    void pageFinal(int page);
    // Presentation was entered or left (the widget has already changed the window).
    void presentationChanged(bool presenting);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    // Watches the layers over the pages (children of the viewport): two fingers that land on a
    // layer that draws still move the view, and a pen on a layer rejects the palm.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onViewportChanged();
    void onControllerChanged();
    void syncScrollBars();
    void sendViewport();
    void enterFullScreen();
    void leaveFullScreen();
    void updateChrome();
    void pointerMovedTo(QPointF position);
    bool viewportTouch(QTouchEvent* event);
    void feedTouch(QTouchEvent* event, QPointF offset);
    bool handleNativeGesture(QEvent* event, QPointF offset);
    bool handOwnsPointer(QEvent* event);

    PdfViewerController& controller_;
    PdfPageImageProvider* provider_ = nullptr;
    bool syncing_ = false;
    bool viewportPending_ = false;
    bool wasPresenting_ = false;
    // What the window was before presentation made it full screen.
    Qt::WindowStates windowStateBefore_;
    // Pages already reported final at the current display scale.
    std::set<int> reportedFinal_;
    double reportedScale_ = 0;

    QWidget* chrome_ = nullptr;
    QToolButton* previousButton_ = nullptr;
    QToolButton* nextButton_ = nullptr;
    QToolButton* leaveButton_ = nullptr;
    QTimer chromeHideTimer_;
    PdfChromeAutoHide* chromeAutoHide_ = nullptr;

    PdfViewerGestures* gestures_ = nullptr;
    // A pen is down on the view or a layer: touches are a resting palm.
    bool penDown_ = false;
    // The touch sequence on the viewport is a palm's: swallowed whole.
    bool swallowingTouch_ = false;
    // A layer owns the touch sequence and two or more of its fingers move the view.
    bool layerFingersFed_ = false;
    // The middle button drags the view by hand from this point.
    std::optional<QPointF> handFrom_;
};

}  // namespace chalkor
