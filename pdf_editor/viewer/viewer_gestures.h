#pragma once
// Touch and trackpad gestures over the page viewer. One finger pans the view and flings it on
// release; two fingers pinch about their centre while their centre's movement pans; a double
// tap zooms to 2.5x around the tap or back to 1; a trackpad gesture decides from its first
// movements whether it scrolls or zooms. Positions are view pixels; the view moves only through
// its controller. GUI thread only.

#include <QObject>
#include <QPointF>
#include <QTimer>
#include <QVariantAnimation>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace chalkor {

class PdfViewerController;

// Velocity from the samples of the last 100 ms (least squares over time).
class PdfVelocityTracker {
public:
    static constexpr double kWindowSeconds = 0.1;

    void add(double seconds, QPointF position);
    void reset() { samples_.clear(); }
    // Pixels per second; zero with fewer than two samples in the window.
    QPointF velocity() const;

private:
    std::deque<std::pair<double, QPointF>> samples_;
};

// A glide that slows down by friction: after t seconds it has moved
// v * (drag^t - 1) / ln(drag) and is done once its speed is below the tolerance.
struct PdfFrictionGlide {
    double velocity = 0;
    double drag = 0.135;
    double tolerance = 5;

    double offsetAt(double seconds) const;
    bool doneAt(double seconds) const;
    // Where it comes to rest.
    double finalOffset() const;
};

// One touch point as the gestures see it.
struct PdfTouchPoint {
    int id = 0;
    enum class State { pressed, moved, stationary, released } state = State::moved;
    QPointF position;  // view pixels
};

class PdfViewerGestures : public QObject {
    Q_OBJECT

public:
    // Release speeds below this do not fling; faster ones are capped.
    static constexpr double kMinFlingSpeed = 50;
    static constexpr double kMaxFlingSpeed = 8000;
    static constexpr double kFlingDrag = 0.135;
    static constexpr double kFlingTolerance = 5;
    static constexpr int kFlingTickMs = 16;
    // A finger that moved less than this is a tap, not a pan.
    static constexpr double kTapSlop = 10;
    // Two taps this close in time and place are a double tap.
    static constexpr double kDoubleTapSeconds = 0.3;
    static constexpr double kDoubleTapDistance = 40;
    static constexpr double kDoubleTapZoom = 2.5;
    static constexpr int kZoomAnimationMs = 200;
    // A trackpad gesture scrolls once it panned this far without its scale leaving 1.
    static constexpr double kTrackpadDecideDistance = 8;

    explicit PdfViewerGestures(PdfViewerController& controller, QObject* parent = nullptr);
    ~PdfViewerGestures() override;

    // The clock for velocities, taps and flings, in seconds (a monotonic clock unless a test
    // sets its own).
    void setClock(std::function<double()> clock);

    // --- Touch ---------------------------------------------------------------------------
    // One touch event's points; `cancel` drops the gesture without a fling or a tap.
    void touch(const std::vector<PdfTouchPoint>& points, bool cancel = false);
    bool touchActive() const { return !fingers_.empty(); }

    // --- Trackpad ------------------------------------------------------------------------
    void trackpadBegin();
    // Fingers moved by `delta` view pixels (content follows the fingers).
    void trackpadPan(QPointF delta);
    // The pinch scaled by `factor` since the previous update, around `at`.
    void trackpadScale(double factor, QPointF at);
    void trackpadEnd();
    // The platform glides on its own after the fingers lifted: our fling gives way.
    void platformMomentum();
    enum class TrackpadIntent { undecided, scroll, zoom };
    TrackpadIntent trackpadIntent() const { return intent_; }

    // --- Common --------------------------------------------------------------------------
    // Double-tap zoom: to 2.5x around `at` at zoom 1, else back to 1.
    void toggleZoomAt(QPointF at);
    // Any new press or wheel stops running flings and zoom animations.
    void stop();
    bool isFlinging() const { return flingTimer_.isActive(); }
    bool isAnimatingZoom() const { return zoomAnimation_ != nullptr; }
    // Moves the fling by the clock's time (the timer calls it; tests with their own clock too).
    void tick();
    // The velocity the last fling started with (pixels per second, content direction).
    QPointF lastFlingVelocity() const { return lastFlingVelocity_; }

signals:
    // A single tap that was not part of a double tap (view pixels).
    void tapped(QPointF at);
    // The view started or stopped moving under a gesture or its fling.
    void motionChanged(bool moving);

private:
    enum class Mode { none, pending, pan, pinch };
    void panBy(QPointF fingerDelta);
    void startFling(QPointF velocity);
    void stopFling();
    void setMoving(bool moving);
    QPointF centroid() const;
    double span(QPointF centre) const;
    void restartPinchReference();

    PdfViewerController& controller_;
    std::function<double()> clock_;

    std::map<int, QPointF> fingers_;
    Mode mode_ = Mode::none;
    bool sequenceHadPinch_ = false;
    QPointF start_, last_;
    double startTime_ = 0;
    PdfVelocityTracker tracker_;
    QPointF pinchFocal_;
    double pinchSpan_ = 0;
    double pinchZoom_ = 1;
    std::optional<std::pair<double, QPointF>> lastTap_;

    TrackpadIntent intent_ = TrackpadIntent::undecided;
    bool trackpadActive_ = false;
    QPointF trackpadAccumulated_;
    PdfVelocityTracker trackpadTracker_;

    QTimer flingTimer_;
    double flingStart_ = 0;
    PdfFrictionGlide flingX_, flingY_;
    QPointF flingDone_;
    QPointF lastFlingVelocity_;
    QVariantAnimation* zoomAnimation_ = nullptr;
    bool moving_ = false;
};

}  // namespace chalkor
