/*
 * Turns raw touch points and trackpad phases into moves of the view through its controller. A
 * velocity tracker fits finger speed by least squares over a short window, and a friction glide
 * per axis turns a release speed into an exponentially slowing fling. touch() keeps a map of
 * fingers and a mode that goes from pending (a tap candidate) to pan or pinch; trackpad input runs
 * as begin, pan or scale updates, then end, and settles on scroll or zoom from its first
 * movements. Flings advance on a 16 ms timer that reads the injectable clock, stop() cancels both
 * flings and the double-tap zoom animation, and setMoving reports motion changes once per change.
 */
#include "pdf_editor/viewer/viewer_gestures.h"

#include <QEasingCurve>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>

#include "pdf_editor/viewer/viewer_controller.h"

namespace chalkor {

// --- Velocity -----------------------------------------------------------------------------

void PdfVelocityTracker::add(double seconds, QPointF position) {
    // A time earlier than the newest sample, such as a reset clock, discards the history, so the
    // deque stays ordered by time, which the trimming from the front relies on.
    if (!samples_.empty() && seconds < samples_.back().first) samples_.clear();
    samples_.emplace_back(seconds, position);
    // Drops samples more than 0.1 s older than the new one; the new sample itself is never
    // trimmed.
    while (!samples_.empty() && samples_.front().first < seconds - kWindowSeconds)
        samples_.pop_front();
}

// Least-squares slope of x and of y against time: sum of (t−mt)(x−mx) over sum of (t−mt)². Samples
// (0 s, 0), (0.01 s, 10), (0.02 s, 20) give mt 0.01, mx 10, tt 0.0002, tx 0.2, so 1000 px/s.
QPointF PdfVelocityTracker::velocity() const {
    if (samples_.size() < 2) return {};
    double mt = 0, mx = 0, my = 0;
    for (const auto& [t, p] : samples_) {
        mt += t;
        mx += p.x();
        my += p.y();
    }
    const double n = static_cast<double>(samples_.size());
    mt /= n;
    mx /= n;
    my /= n;
    double tt = 0, tx = 0, ty = 0;
    for (const auto& [t, p] : samples_) {
        tt += (t - mt) * (t - mt);
        tx += (t - mt) * (p.x() - mx);
        ty += (t - mt) * (p.y() - my);
    }
    // Samples that all share one instant have no slope; zero is returned instead of dividing by
    // almost nothing.
    if (tt <= 1e-12) return {};
    return {tx / tt, ty / tt};
}

// --- Friction -----------------------------------------------------------------------------

double PdfFrictionGlide::offsetAt(double seconds) const {
    if (velocity == 0) return 0;
    // Times before the start give offset 0. With drag below 1 both ln(drag) and drag^t − 1 are
    // negative, so the offset has the sign of the velocity: v = 1000, drag 0.135 gives about 432
    // after 1 s, approaching about 499.
    seconds = std::min(std::max(0.0, seconds), 1e6);
    return velocity * (std::pow(drag, seconds) - 1) / std::log(drag);
}

bool PdfFrictionGlide::doneAt(double seconds) const {
    // Speed at t is v·drag^t. For v = 1000, tolerance 5 and drag 0.135, drag^t reaches 0.005 at t
    // ≈ 2.65 s.
    return std::abs(velocity * std::pow(drag, std::max(0.0, seconds))) < tolerance;
}

double PdfFrictionGlide::finalOffset() const {
    if (std::abs(velocity) < tolerance) return 0;
    // Speed falls to the tolerance at drag^t = tolerance / |v|.
    const double remaining = std::copysign(tolerance, velocity);
    // This is the offset formula at the instant v·drag^t equals ±tolerance, so it matches offsetAt
    // at the moment doneAt turns true. For v = 1000 it gives (5 − 1000) / ln 0.135 ≈ 497.
    return (remaining - velocity) / std::log(drag);
}

// --- Gestures -----------------------------------------------------------------------------

PdfViewerGestures::PdfViewerGestures(PdfViewerController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {
    // The timer is shared into the lambda so it lives as long as the clock function that reads it.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // Seconds since construction, as a double.
    clock_ = [timer] { return timer->nsecsElapsed() / 1e9; };
    flingTimer_.setInterval(kFlingTickMs);
    // Only startFling starts this timer; every timeout advances the running fling.
    connect(&flingTimer_, &QTimer::timeout, this, &PdfViewerGestures::tick);
}

PdfViewerGestures::~PdfViewerGestures() = default;

void PdfViewerGestures::setClock(std::function<double()> clock) {
    // An empty function is ignored, so the previous clock stays.
    if (clock) clock_ = std::move(clock);
}

// Mean of the finger positions; the origin when no finger is down.
QPointF PdfViewerGestures::centroid() const {
    QPointF sum;
    for (const auto& [id, p] : fingers_) sum += p;
    return fingers_.empty() ? QPointF() : sum / static_cast<double>(fingers_.size());
}

// Mean distance of the fingers from the centre; the ratio of two spans is the pinch scale. Fingers
// 100 px apart give span 50; spread to 150 px it is 75, a factor of 1.5.
double PdfViewerGestures::span(QPointF centre) const {
    double sum = 0;
    for (const auto& [id, p] : fingers_) sum += std::hypot(p.x() - centre.x(), p.y() - centre.y());
    return fingers_.empty() ? 0 : sum / static_cast<double>(fingers_.size());
}

// Captures centre, span and current zoom as the base that the next pinch event scales and pans
// from.
void PdfViewerGestures::restartPinchReference() {
    pinchFocal_ = centroid();
    pinchSpan_ = span(pinchFocal_);
    pinchZoom_ = controller_.currentZoom();
}

void PdfViewerGestures::panBy(QPointF fingerDelta) {
    // The content follows the finger.
    if (fingerDelta.isNull()) return;
    // Scroll positions move opposite to the content: a finger moving 10 px down scrolls up by 10.
    controller_.scrollBy(-fingerDelta.x(), -fingerDelta.y());
}

void PdfViewerGestures::touch(const std::vector<PdfTouchPoint>& points, bool cancel) {
    // Read once so every sample from this event shares one time.
    const double now = clock_();
    if (cancel) {
        fingers_.clear();
        mode_ = Mode::none;
        tracker_.reset();
        setMoving(false);
        return;
    }
    // The finger count before this event decides below whether a sequence starts or the pinch
    // reference restarts.
    const size_t before = fingers_.size();
    bool pressed = false;
    std::optional<QPointF> releasedAt;
    for (const auto& p : points) {
        if (p.state == PdfTouchPoint::State::released) {
            // Only a finger already known records a release position, so the last lifted finger
            // can add its final sample to the tracker.
            if (fingers_.count(p.id)) releasedAt = p.position;
            fingers_.erase(p.id);
        } else {
            // A point not seen before counts as a press even if it arrives as moved or stationary.
            if (p.state == PdfTouchPoint::State::pressed || !fingers_.count(p.id)) pressed = true;
            fingers_[p.id] = p.position;
        }
    }
    // Only the first finger of a sequence resets state; a second finger landing goes to the pinch
    // branch instead. stop() ends any running fling or zoom animation first.
    if (pressed && before == 0) {
        // A new touch sequence.
        stop();
        mode_ = Mode::pending;
        sequenceHadPinch_ = false;
        // last_ equals start_ while pending, so the move that leaves the tap slop pans by the
        // whole distance from the press.
        start_ = last_ = centroid();
        startTime_ = now;
        tracker_.reset();
        tracker_.add(now, start_);
    }
    if (fingers_.size() >= 2) {
        // The first event with a new finger count only sets the reference; nothing moves until the
        // next event.
        if (mode_ != Mode::pinch || fingers_.size() != before) {
            // A change of finger count restarts the scale reference.
            mode_ = Mode::pinch;
            sequenceHadPinch_ = true;
            restartPinchReference();
            setMoving(true);
            return;
        }
        const QPointF focal = centroid();
        const double s = span(focal);
        // The centre's movement pans before the zoom is applied about the new centre.
        panBy(focal - pinchFocal_);
        // A zero span (fingers at one point) skips the scale step for this event.
        if (pinchSpan_ > 0 && s > 0) {
            // Kept unrounded: the view counts a scale within 1 % of 1 as 1, and a slow pinch
            // of many small steps would stall there.
            pinchZoom_ = std::clamp(pinchZoom_ * s / pinchSpan_,
                                    PdfViewerController::kMinLayoutZoom, controller_.maximumZoom());
            // pinchZoom_ keeps the clamped value, so pinching back reverses from the limit at once
            // rather than first undoing overshoot.
            controller_.zoomAbout(pinchZoom_, focal);
        }
        // Each event scales by its ratio to the previous one, compounding in pinchZoom_.
        pinchFocal_ = focal;
        pinchSpan_ = s;
        return;
    }
    if (fingers_.size() == 1) {
        const QPointF p = fingers_.begin()->second;
        if (mode_ == Mode::pinch) {
            // Back to one finger after a pinch: it pans from where it is now.
            mode_ = Mode::pan;
            // last_ moves to the remaining finger so its first pan step starts from zero rather
            // than jumping by what happened during the pinch.
            last_ = p;
            tracker_.reset();
            tracker_.add(now, p);
            return;
        }
        // Samples are added while pending too, so a pan that starts late still has speed history.
        tracker_.add(now, p);
        if (mode_ == Mode::pending) {
            // Within 10 px of the press the touch stays a tap candidate.
            if (std::hypot(p.x() - start_.x(), p.y() - start_.y()) < kTapSlop) return;
            mode_ = Mode::pan;
            setMoving(true);
        }
        if (mode_ == Mode::pan) {
            panBy(p - last_);
            last_ = p;
        }
        return;
    }
    // Every finger is up.
    const Mode ended = mode_;
    mode_ = Mode::none;
    // Only a sequence that was a pure one-finger pan flings; any pinch in it ends with no fling.
    if (ended == Mode::pan && !sequenceHadPinch_) {
        // A finger that rested before lifting leaves no speed.
        if (releasedAt) tracker_.add(now, *releasedAt);
        startFling(tracker_.velocity());
    } else if (ended == Mode::pending && !sequenceHadPinch_) {
        // A second tap within 0.3 s and 40 px of the previous tap's press is a double tap: taps at
        // (100, 100) and then (120, 110) 0.2 s later are 22 px apart and toggle the zoom. In
        // presentation a double tap neither zooms nor emits tapped.
        if (lastTap_ && now - lastTap_->first <= kDoubleTapSeconds &&
            std::hypot(start_.x() - lastTap_->second.x(), start_.y() - lastTap_->second.y()) <=
                kDoubleTapDistance) {
            // Cleared so a third tap starts a new pair instead of toggling again.
            lastTap_.reset();
            if (!controller_.isPresenting()) toggleZoomAt(start_);
        } else {
            // The first tap of a pair is emitted at once, before it is known whether a second
            // follows.
            lastTap_ = std::pair{now, start_};
            emit tapped(start_);
        }
        setMoving(false);
    } else {
        setMoving(false);
    }
    tracker_.reset();
}

// --- Trackpad -----------------------------------------------------------------------------

void PdfViewerGestures::trackpadBegin() {
    // A new trackpad gesture stops any running fling or zoom animation.
    stop();
    trackpadActive_ = true;
    intent_ = TrackpadIntent::undecided;
    trackpadAccumulated_ = {};
    trackpadTracker_.reset();
    // The tracker sees the running total of deltas as a position, starting at zero, so its slope
    // is the pan speed.
    trackpadTracker_.add(clock_(), {});
}

void PdfViewerGestures::trackpadPan(QPointF delta) {
    if (!trackpadActive_) {
        // Smooth scrolling without a gesture around it.
        panBy(delta);
        return;
    }
    trackpadAccumulated_ += delta;
    trackpadTracker_.add(clock_(), trackpadAccumulated_);
    switch (intent_) {
        case TrackpadIntent::undecided:
            // Once the total passes 8 px the gesture scrolls and the whole total is applied at
            // once, so the deciding movement is not lost: deltas of 3, 3 and 3 pan by 9 on the
            // third.
            if (std::hypot(trackpadAccumulated_.x(), trackpadAccumulated_.y()) >
                kTrackpadDecideDistance) {
                intent_ = TrackpadIntent::scroll;
                setMoving(true);
                panBy(trackpadAccumulated_);
            }
            break;
        case TrackpadIntent::scroll:
            panBy(delta);
            break;
        // A gesture decided as zoom ignores its pans.
        case TrackpadIntent::zoom:
            break;
    }
}

void PdfViewerGestures::trackpadScale(double factor, QPointF at) {
    // Non-finite or non-positive factors are dropped before anything changes.
    if (!std::isfinite(factor) || factor <= 0) return;
    if (!trackpadActive_) {
        // A pinch the platform did not announce.
        trackpadBegin();
    }
    // While undecided, the first factor other than 1 chooses zoom, except in presentation, which
    // never zooms. A gesture decided as scroll ignores its scales.
    if (intent_ == TrackpadIntent::undecided && factor != 1 && !controller_.isPresenting()) {
        intent_ = TrackpadIntent::zoom;
        pinchZoom_ = controller_.currentZoom();
        setMoving(true);
    }
    if (intent_ != TrackpadIntent::zoom) return;
    // Factors compound in pinchZoom_ and stay between the minimum layout zoom and the controller's
    // maximum.
    pinchZoom_ = std::clamp(pinchZoom_ * factor, PdfViewerController::kMinLayoutZoom,
                            controller_.maximumZoom());
    controller_.zoomAbout(pinchZoom_, at);
}

void PdfViewerGestures::trackpadEnd() {
    // An end with no begin is ignored.
    if (!trackpadActive_) return;
    trackpadActive_ = false;
    const TrackpadIntent ended = intent_;
    intent_ = TrackpadIntent::undecided;
    // Only a scroll flings; a zoom or undecided gesture just stops moving.
    if (ended == TrackpadIntent::scroll)
        startFling(trackpadTracker_.velocity());
    else
        setMoving(false);
}

void PdfViewerGestures::platformMomentum() {
    // The platform moves the view itself with its momentum events; stopping our fling keeps the
    // view from being moved by both.
    stopFling();
}

// --- Fling --------------------------------------------------------------------------------

void PdfViewerGestures::startFling(QPointF velocity) {
    double speed = std::hypot(velocity.x(), velocity.y());
    // A non-finite or too slow release starts no fling and clears the last fling velocity.
    if (!std::isfinite(speed) || speed < kMinFlingSpeed) {
        lastFlingVelocity_ = {};
        setMoving(false);
        return;
    }
    // Scaling both axes keeps the direction: 10 000 px/s is scaled by 0.8 to 8000.
    if (speed > kMaxFlingSpeed) velocity *= kMaxFlingSpeed / speed;
    // In presentation a fling only moves sideways.
    if (controller_.isPresenting()) velocity.setY(0);
    lastFlingVelocity_ = velocity;
    flingX_ = {velocity.x(), kFlingDrag, kFlingTolerance};
    flingY_ = {velocity.y(), kFlingDrag, kFlingTolerance};
    flingStart_ = clock_();
    // Progress starts at zero; each tick pans only the difference from the previous offset.
    flingDone_ = {};
    setMoving(true);
    flingTimer_.start();
}

void PdfViewerGestures::tick() {
    // Guards against a timeout that runs after the fling was stopped.
    if (!flingTimer_.isActive()) return;
    const double t = clock_() - flingStart_;
    // An axis that is done is held at its final offset, so it ends exactly where it comes to rest.
    const QPointF offset(flingX_.doneAt(t) ? flingX_.finalOffset() : flingX_.offsetAt(t),
                         flingY_.doneAt(t) ? flingY_.finalOffset() : flingY_.offsetAt(t));
    const QPointF delta = offset - flingDone_;
    flingDone_ = offset;
    // A tick that moves almost nothing skips the limit check, so an axis at rest does not stop the
    // other through unchanged positions.
    if (std::abs(delta.x()) > 1e-6 || std::abs(delta.y()) > 1e-6) {
        const double v = controller_.verticalPosition(), h = controller_.horizontalPosition();
        panBy(delta);
        // At the view's limits the fling has nothing left to move.
        if (v == controller_.verticalPosition() && h == controller_.horizontalPosition()) {
            stopFling();
            return;
        }
    }
    // The fling ends when both axes are below the tolerance.
    if (flingX_.doneAt(t) && flingY_.doneAt(t)) stopFling();
}

void PdfViewerGestures::stopFling() {
    if (flingTimer_.isActive()) flingTimer_.stop();
    // Motion stays reported while fingers are down or a trackpad gesture is still active.
    if (mode_ == Mode::none && !trackpadActive_) setMoving(false);
}

// --- Zoom animation -----------------------------------------------------------------------

void PdfViewerGestures::toggleZoomAt(QPointF at) {
    stop();
    const double from = controller_.currentZoom();
    // Anything more than 1 % away from 1 goes back to 1, otherwise to 2.5: zoom 1.005 goes to 2.5,
    // zoom 1.5 goes to 1.
    const double to = std::abs(from - 1) > 0.01 ? 1.0 : kDoubleTapZoom;
    zoomAnimation_ = new QVariantAnimation(this);
    zoomAnimation_->setStartValue(from);
    zoomAnimation_->setEndValue(to);
    zoomAnimation_->setDuration(kZoomAnimationMs);
    zoomAnimation_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(zoomAnimation_, &QVariantAnimation::valueChanged, this,
            [this, at](const QVariant& v) { controller_.zoomAbout(v.toDouble(), at); });
    // The finished handler compares with this copy so an old animation does not clear the pointer
    // to a newer one.
    QVariantAnimation* animation = zoomAnimation_;
    connect(zoomAnimation_, &QVariantAnimation::finished, this, [this, animation, at, to] {
        // The last frame lands exactly on the target, whatever the easing left.
        controller_.zoomAbout(to, at);
        if (zoomAnimation_ == animation) zoomAnimation_ = nullptr;
        animation->deleteLater();
        setMoving(false);
    });
    setMoving(true);
    zoomAnimation_->start();
}

void PdfViewerGestures::stop() {
    stopFling();
    if (zoomAnimation_) {
        // The member is cleared before stopping, so isAnimatingZoom() is false from here on;
        // deleteLater frees it after the current event.
        QVariantAnimation* animation = zoomAnimation_;
        zoomAnimation_ = nullptr;
        animation->stop();
        animation->deleteLater();
    }
}

void PdfViewerGestures::setMoving(bool moving) {
    // Repeated calls with the same state emit nothing.
    if (moving == moving_) return;
    moving_ = moving;
    emit motionChanged(moving);
}

}  // namespace chalkor
