#pragma once
// Decides whether the editor's bars are shown in a narrow window: they slide away while the
// user scrolls down through the document and come back when the user scrolls up or taps an
// empty spot of a page. The page viewer's pointer and scroll events are fed in; the shell
// decides when it is enabled and pinned. GUI thread only.

#include <QObject>
#include <QTimer>

namespace chalkor {

class PdfChromeAutoHide : public QObject {
    Q_OBJECT

public:
    // Scroll distance in one direction that hides (downwards) or shows (upwards) the bars.
    static constexpr double kScrollThreshold = 24;
    // After the last pointer went up or a wheel event, momentum scrolling still counts this long.
    static constexpr int kSettleMs = 900;
    // After unpinning, the next toggle is ignored for this long (the tap that unpinned).
    static constexpr int kUnpinMs = 600;

    explicit PdfChromeAutoHide(QObject* parent = nullptr);

    bool visible() const { return visible_; }
    bool pinned() const { return pinned_; }
    void setPinned(bool pinned);

    void toggle();
    void show() { set(true); }
    void hide() { set(false); }

    void handlePointerDown();
    // Also for a cancelled pointer.
    void handlePointerUp();
    // A pointer signal; only scroll-wheel events matter.
    void handlePointerSignal(bool scrollWheel);
    // A user scroll starts (direction not idle) or ends.
    void handleUserScroll(bool scrolling);
    // A scroll by `delta` pixels (positive: down the document) in a viewport `extent` long.
    // Returns false: the notification travels on.
    bool handleScrollUpdate(double delta, double extent);

    // Cancels both timers; afterwards nothing is notified.
    void dispose();

signals:
    void changed();

private:
    void set(bool visible);
    void startSettling();

    bool visible_ = true;
    bool pinned_ = false;
    bool userScrolling_ = false;
    double accumulator_ = 0;
    int pointersDown_ = 0;
    bool multiTouch_ = false;
    bool settling_ = false;
    bool suppressNextToggle_ = false;
    bool disposed_ = false;
    QTimer settleTimer_;
    QTimer unpinTimer_;
};

}  // namespace chalkor
