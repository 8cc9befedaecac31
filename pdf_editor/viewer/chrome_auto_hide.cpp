/*
 * Tracks whether the bars are shown from pointer, wheel and scroll events: scroll deltas add up in
 * one direction, and once the sum passes kScrollThreshold downwards the bars hide, upwards they
 * show. A delta counts while a user scroll runs, or while single-pointer input is down or still
 * settling after the last pointer went up or a wheel event. Pinning forces the bars visible, and
 * after unpinning one toggle is swallowed until the unpin timer runs out. After dispose no changed
 * signal is raised.
 */
#include "pdf_editor/viewer/chrome_auto_hide.h"

#include <cmath>

namespace chalkor {

PdfChromeAutoHide::PdfChromeAutoHide(QObject* parent) : QObject(parent) {
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(kSettleMs);
    // Once this fires, momentum scroll updates stop counting unless a user scroll runs or a
    // pointer is down again.
    connect(&settleTimer_, &QTimer::timeout, this, [this] { settling_ = false; });
    unpinTimer_.setSingleShot(true);
    unpinTimer_.setInterval(kUnpinMs);
    connect(&unpinTimer_, &QTimer::timeout, this, [this] { suppressNextToggle_ = false; });
}

void PdfChromeAutoHide::set(bool visible) {
    // Every show or hide starts a fresh run of scroll distance.
    accumulator_ = 0;
    if (pinned_) visible = true;
    if (visible == visible_) return;
    visible_ = visible;
    if (!disposed_) emit changed();
}

void PdfChromeAutoHide::toggle() {
    if (suppressNextToggle_) {
        suppressNextToggle_ = false;
        return;
    }
    set(!(visible_ || pinned_));
}

void PdfChromeAutoHide::setPinned(bool pinned) {
    if (pinned == pinned_) return;
    pinned_ = pinned;
    if (pinned) {
        // Set while the shell builds: no notification.
        visible_ = true;
        accumulator_ = 0;
    } else {
        // The tap that ended the pin would otherwise reach toggle and hide the bars at once; the
        // flag lasts at most kUnpinMs.
        suppressNextToggle_ = true;
        unpinTimer_.start();
    }
}

void PdfChromeAutoHide::handlePointerDown() {
    // The first pointer of a gesture starts fresh; a second one marks it multi-touch, so a pinch
    // does not hide or show the bars.
    if (pointersDown_ == 0) {
        multiTouch_ = false;
        accumulator_ = 0;
    }
    ++pointersDown_;
    if (pointersDown_ > 1) multiTouch_ = true;
    settleTimer_.stop();
    settling_ = false;
}

void PdfChromeAutoHide::handlePointerUp() {
    if (pointersDown_ == 0) return;
    --pointersDown_;
    if (pointersDown_ == 0) startSettling();
}

void PdfChromeAutoHide::handlePointerSignal(bool scrollWheel) {
    if (!scrollWheel || pointersDown_ > 0) return;
    multiTouch_ = false;
    startSettling();
}

void PdfChromeAutoHide::startSettling() {
    settling_ = true;
    settleTimer_.start();
}

void PdfChromeAutoHide::handleUserScroll(bool scrolling) {
    userScrolling_ = scrolling;
    if (!scrolling) accumulator_ = 0;
}

bool PdfChromeAutoHide::handleScrollUpdate(double delta, double extent) {
    const bool counts = userScrolling_ || ((pointersDown_ > 0 || settling_) && !multiTouch_);
    if (!counts || disposed_) return false;
    if (!std::isfinite(delta) || delta == 0) return false;
    // A jump, not a scroll.
    if (std::abs(delta) > extent / 2) return false;
    // A change of direction drops the distance gathered the other way: +20 then -10 leaves -10,
    // not +10.
    if ((delta > 0) != (accumulator_ > 0) && accumulator_ != 0) accumulator_ = 0;
    accumulator_ += delta;
    if (accumulator_ > kScrollThreshold)
        hide();
    else if (accumulator_ < -kScrollThreshold)
        show();
    return false;
}

void PdfChromeAutoHide::dispose() {
    disposed_ = true;
    settleTimer_.stop();
    unpinTimer_.stop();
}

}  // namespace chalkor
