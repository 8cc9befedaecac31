/*
 * Wraps an engine's root widget and reports when a frame of it has been drawn. create() refuses an
 * engine without a view, and the constructor installs this object as the view's event filter.
 * forceRedraw() queues one redraw job. For a visible view, the filter sees the paint and queues
 * frameDrawn(). A hidden view is grabbed off screen and reports directly. frameDrawn() empties the
 * one-shot callback before running it, so each callback set runs at most once.
 */
#include "host/view_controller.h"

#include <QEvent>
#include <QMetaObject>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <exception>

namespace chalkor {

std::unique_ptr<ViewController> ViewController::create(int width, int height,
                                                       std::unique_ptr<Engine> engine) {
    // Both checks are needed because the constructor dereferences engine_->rootView() without
    // testing it.
    if (!engine || !engine->rootView()) return nullptr;
    std::unique_ptr<ViewController> controller(new ViewController(std::move(engine)));
    controller->view_->resize(width, height);
    return controller;
}

// engine_ is declared before view_, so it is already moved in when view_ reads
// engine_->rootView(). view_ is a QPointer and turns null if the widget is destroyed elsewhere.
ViewController::ViewController(std::unique_ptr<Engine> engine)
    : engine_(std::move(engine)), view_(engine_->rootView()) {
    view_->installEventFilter(this);
}

ViewController::~ViewController() {
    if (view_) view_->removeEventFilter(this);
    // The application deletes its view when the engine shuts down.
    engine_.reset();
}

void ViewController::setNextFrameCallback(std::function<void()> callback) {
    // Replaces any callback that has not fired yet.
    nextFrame_ = std::move(callback);
}

void ViewController::forceRedraw() {
    // redrawQueued_ folds repeated calls into one queued job until that job runs.
    if (!view_ || redrawQueued_) return;
    redrawQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first so a later call can queue a new job even if this one returns early.
            redrawQueued_ = false;
            if (!view_) return;
            if (view_->isVisible()) {
                view_->update();  // the paint event reports the frame
                return;
            }
            // A hidden view gets no paint events: draw its frame off screen.
            QPixmap frame = view_->grab();
            (void)frame;
            // grab() renders the widget into a pixmap that is thrown away; only the drawing
            // matters here.
            frameDrawn();
        },
        Qt::QueuedConnection);
}

// Returning false lets the view handle every event itself. Several paints may queue several
// frameDrawn calls; only the first finds a callback.
bool ViewController::eventFilter(QObject* watched, QEvent* event) {
    // Report after the paint has been handled, not from inside it.
    if (watched == view_ && event->type() == QEvent::Paint && nextFrame_)
        QMetaObject::invokeMethod(this, &ViewController::frameDrawn, Qt::QueuedConnection);
    return false;
}

void ViewController::frameDrawn() {
    if (!nextFrame_) return;
    // The explicit reset is needed because a moved-from std::function is not guaranteed empty.
    // Clearing it before the call keeps a callback that sets a new one from having it wiped.
    // Exceptions are logged to stderr and go no further.
    auto callback = std::move(nextFrame_);
    nextFrame_ = nullptr;
    try {
        callback();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Chalkor: frame callback failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Chalkor: frame callback failed\n");
    }
}

}  // namespace chalkor
