/*
 * Shows the controller's pages in a scroll area, keeps the scroll bars in step with the
 * controller's positions, asks an image provider for the visible regions and paints the pieces it
 * returns, reporting each page once its exact rasters cover it. Wheel, keys, a middle-button hand,
 * touch and native gestures move or zoom the view through the controller or through
 * PdfViewerGestures. Child widgets of the viewport are filtered so fingers on a drawing layer can
 * still pan and pinch. In presentation the window goes full screen and a floating bar with page
 * buttons shows, its visibility routed through a PdfChromeAutoHide.
 */
#include "pdf_editor/viewer/viewer_widget.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QTabletEvent>
#include <QToolButton>
#include <QTouchEvent>
#include <QWheelEvent>
#include <cmath>

namespace chalkor {

namespace {

// The bar floats over the page in its own dark colours, whatever the window's theme: every role
// a style may paint a button or its label with is set, so no light face of the window's palette
// shows under the white labels (about 10:1 on the buttons).
QPalette presentationBarPalette() {
    // Active and Inactive get the full set of roles; Disabled only gets the background and dimmed
    // label roles, and its other roles stay as the default-constructed palette has them.
    QPalette p;
    const QColor bar(0x20, 0x21, 0x24), face(0x3C, 0x40, 0x43), label(Qt::white);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, bar);
        p.setColor(group, QPalette::WindowText, label);
        p.setColor(group, QPalette::Button, face);
        p.setColor(group, QPalette::ButtonText, label);
        p.setColor(group, QPalette::Base, bar);
        p.setColor(group, QPalette::Text, label);
        p.setColor(group, QPalette::Light, QColor(0x5F, 0x63, 0x68));
        p.setColor(group, QPalette::Midlight, QColor(0x4A, 0x4E, 0x52));
        p.setColor(group, QPalette::Mid, QColor(0x2A, 0x2B, 0x2E));
        p.setColor(group, QPalette::Dark, QColor(0x17, 0x18, 0x1A));
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, QColor(0x8A, 0xB4, 0xF8));
        p.setColor(group, QPalette::HighlightedText, bar);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, bar);
    p.setColor(QPalette::Disabled, QPalette::Button, face);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9A, 0xA0, 0xA6));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9A, 0xA0, 0xA6));
    return p;
}

}  // namespace

PdfViewerWidget::PdfViewerWidget(PdfViewerController& controller, PdfPageImageProvider* provider,
                                 QWidget* parent)
    : QAbstractScrollArea(parent), controller_(controller) {
    setObjectName("pdf-viewer");
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Presentation turns this bar off and leaving it turns it back on.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    // Without this attribute the viewport receives no touch events for viewportTouch to handle.
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    // The scroll area's own two-finger pan would move the scroll bars a second time.
    viewport()->ungrabGesture(Qt::PanGesture);
    // paintEvent fills every rect it is asked to paint, so nothing needs erasing first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(static_cast<int>(kArrowStep));
    horizontalScrollBar()->setSingleStep(static_cast<int>(kArrowStep));

    chrome_ = new QWidget(this);
    chrome_->setObjectName("pdf-presentation-chrome");
    chrome_->setAutoFillBackground(true);
    chrome_->setPalette(presentationBarPalette());
    auto* row = new QHBoxLayout(chrome_);
    row->setContentsMargins(8, 6, 8, 6);
    // Buttons take no focus, so the view keeps the keyboard and Escape and the page keys keep
    // working after a click.
    auto button = [&](const char* id, const QString& text, auto slot) {
        auto* b = new QToolButton(chrome_);
        b->setObjectName(id);
        b->setText(text);
        b->setToolTip(text);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, slot);
        row->addWidget(b);
        return b;
    };
    previousButton_ = button("pdf-shell-presentation-previous", chalkorText("Previous page"),
                             [this] { controller_.presentationPreviousPage(); });
    nextButton_ = button("pdf-shell-presentation-next", chalkorText("Next page"),
                         [this] { controller_.presentationNextPage(); });
    leaveButton_ = button("pdf-shell-presentation-leave", chalkorText("Leave presentation mode"),
                          [this] { controller_.leavePresentationMode(); });
    chrome_->hide();
    chromeHideTimer_.setSingleShot(true);
    chromeHideTimer_.setInterval(kChromeHideDelayMs);
    // The hide waits while the pointer is still over the bar.
    connect(&chromeHideTimer_, &QTimer::timeout, this, [this] {
        if (!chrome_->underMouse()) chromeAutoHide_->hide();
    });
    // The bar's visibility has one owner: the pointer near the top edge, a tap and leaving
    // presentation all go through it.
    chromeAutoHide_ = new PdfChromeAutoHide(this);
    chromeAutoHide_->hide();
    connect(chromeAutoHide_, &PdfChromeAutoHide::changed, this, [this] {
        // The bar shows only while presenting; every other change hides it and stops a pending
        // hide.
        if (chromeAutoHide_->visible() && controller_.isPresenting()) {
            updateChrome();
            chrome_->show();
        } else {
            chromeHideTimer_.stop();
            chrome_->hide();
        }
    });

    connect(&controller_, &PdfViewerController::viewportChanged, this,
            &PdfViewerWidget::onViewportChanged);
    connect(&controller_, &PdfViewerController::changed, this,
            &PdfViewerWidget::onControllerChanged);
    gestures_ = new PdfViewerGestures(controller_, this);
    connect(gestures_, &PdfViewerGestures::tapped, this, [this](QPointF) {
        // A finger has no hover: a tap shows or hides the presentation bar.
        if (controller_.isPresenting()) chromeAutoHide_->toggle();
    });
    // Setting the provider also sends the first viewport request.
    setProvider(provider);
    // Recorded only after setup, so a controller already presenting does not go full screen from
    // the constructor.
    wasPresenting_ = controller_.isPresenting();
}

PdfViewerWidget::~PdfViewerWidget() {
    // The provider's callback captures this widget; clearing it keeps the provider from calling
    // into a destroyed widget.
    if (provider_) provider_->onPageChanged = nullptr;
}

void PdfViewerWidget::setProvider(PdfPageImageProvider* provider) {
    // The previous provider stops reporting to this widget before the new one is attached.
    if (provider_) provider_->onPageChanged = nullptr;
    provider_ = provider;
    if (provider_) {
        // A finished page repaints only its own rect, and only when it is in the visible range.
        provider_->onPageChanged = [this](int page) {
            auto [first, last] = controller_.visibleRange();
            if (page >= first && page <= last)
                viewport()->update(controller_.pageRectInView(page).toAlignedRect());
        };
    }
    // Pages of the new provider report as final again once painted.
    reportedFinal_.clear();
    sendViewport();
    viewport()->update();
}

bool PdfViewerWidget::isChromeShown() const {
    return chrome_->isVisible();
}

// --- Following the controller -------------------------------------------------------------

void PdfViewerWidget::onViewportChanged() {
    syncScrollBars();
    viewport()->update();
    // One provider update per turn of the event loop, however many moves came in it.
    if (!viewportPending_) {
        viewportPending_ = true;
        // A zero-delay single shot runs once the current events are handled; the flag lets later
        // moves in the same turn ride on it.
        QTimer::singleShot(0, this, [this] {
            viewportPending_ = false;
            sendViewport();
        });
    }
}

void PdfViewerWidget::onControllerChanged() {
    const bool presenting = controller_.isPresenting();
    // Acts only on a change of presentation state, not on every controller change.
    if (presenting != wasPresenting_) {
        wasPresenting_ = presenting;
        if (presenting)
            enterFullScreen();
        else
            leaveFullScreen();
        emit presentationChanged(presenting);
    }
    updateChrome();
    viewport()->update();
}

void PdfViewerWidget::syncScrollBars() {
    // While syncing, the bars' value changes reach scrollContentsBy, which returns at once instead
    // of writing rounded values back.
    syncing_ = true;
    QScrollBar* v = verticalScrollBar();
    // Rounded up so the bar can reach the full position: a maximum of 1234.4 gives a range of 0 to
    // 1235.
    v->setRange(0, static_cast<int>(std::ceil(controller_.verticalMaximum())));
    v->setPageStep(std::max(1, static_cast<int>(controller_.viewHeight())));
    v->setValue(static_cast<int>(std::lround(controller_.verticalPosition())));
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, static_cast<int>(std::ceil(controller_.horizontalMaximum())));
    h->setPageStep(std::max(1, static_cast<int>(controller_.viewWidth())));
    h->setValue(static_cast<int>(std::lround(controller_.horizontalPosition())));
    syncing_ = false;
}

void PdfViewerWidget::scrollContentsBy(int, int) {
    if (syncing_) return;
    // The user moved a scroll bar.
    const int v = verticalScrollBar()->value();
    // The controller is only set when the bar differs from its rounded position, so a fractional
    // position is not snapped to a whole pixel by a bar that did not really move.
    if (v != std::lround(controller_.verticalPosition())) controller_.setVerticalPosition(v);
    const int h = horizontalScrollBar()->value();
    if (h != std::lround(controller_.horizontalPosition())) controller_.setHorizontalPosition(h);
}

void PdfViewerWidget::sendViewport() {
    if (!provider_) return;
    PdfViewportRequest request;
    request.focusPage = controller_.currentPage();
    const double scale = controller_.displayScale();
    // Includes the device pixel ratio: scale 1.5 on a ratio-2 screen asks for 3 pixels per page
    // unit.
    request.pixelsPerPoint = scale * devicePixelRatioF();
    auto [first, last] = controller_.visibleRange();
    for (int i = first; i <= last; ++i) {
        auto region = controller_.visiblePageRegion(i);
        // Pages in the range with no visible region are left out of the request.
        if (!region) continue;
        const QRectF page = controller_.pageRectInView(i);
        // Page size in page units (view pixels over the display scale); the region's fractions are
        // scaled to it. A page 600 px wide at scale 1.5 is 400 units, so a region starting at 0.25
        // starts at 100.
        const double w = page.width() / scale, h = page.height() / scale;
        request.visible.push_back({i, QRectF(region->x() * w, region->y() * h, region->width() * w,
                                             region->height() * h)});
    }
    provider_->setViewport(request);
}

// --- Painting -----------------------------------------------------------------------------

void PdfViewerWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // The background covers the whole dirty rect before any page, and stays alone when there is no
    // view.
    painter.fillRect(event->rect(), QColor::fromRgba(kBackground));
    if (!controller_.hasView()) return;
    const double scale = controller_.displayScale();
    // A new scale needs new rasters, so every page has to report final again.
    if (scale != reportedScale_) {
        reportedFinal_.clear();
        reportedScale_ = scale;
    }
    const QRectF view(0, 0, controller_.viewWidth(), controller_.viewHeight());
    auto [first, last] = controller_.visibleRange();
    // Pages that left the view report again when they come back.
    std::erase_if(reportedFinal_, [&](int p) { return p < first || p > last; });
    std::vector<int> finals;
    std::vector<std::pair<int, bool>> painted;
    for (int i = first; i <= last; ++i) {
        const QRectF page = controller_.pageRectInView(i);
        const QRectF seen = page.intersected(view);
        // Pages outside the view or outside the rect being repainted are skipped.
        if (seen.isEmpty()) continue;
        if (!seen.intersects(QRectF(event->rect()))) continue;
        // White paper first, so parts not yet covered by pieces show as a blank page.
        painter.fillRect(seen, Qt::white);
        // Without a provider or with no positive scale the page is reported as painted with no
        // content.
        if (!provider_ || scale <= 0) {
            painted.emplace_back(i, false);
            continue;
        }
        // The visible part of the page in page units, as the provider expects.
        const QRectF region((seen.x() - page.x()) / scale, (seen.y() - page.y()) / scale,
                            seen.width() / scale, seen.height() / scale);
        const auto pieces = provider_->piecesFor(i, region, scale * devicePixelRatioF());
        QRegion exactCover;
        bool stale = false;
        bool content = false;
        painter.save();
        painter.setClipRect(seen);
        for (const auto& piece : pieces) {
            // Null images are skipped and count neither as content nor as cover.
            if (piece.image.isNull()) continue;
            QRectF target(page.x() + piece.region.x() * scale, page.y() + piece.region.y() * scale,
                          piece.region.width() * scale, piece.region.height() * scale);
            if (piece.exact) {
                // An exact raster lands pixel for pixel: stretched by the fraction of a pixel
                // that the page's size leaves, it would lose or double a row of text.
                const double dpr = devicePixelRatioF();
                // The origin is rounded to a whole device pixel and the size comes from the
                // image's own pixels: at ratio 2, x = 10.3 becomes round(20.6) / 2 = 10.5.
                target = QRectF(
                    QPointF(std::round(target.x() * dpr) / dpr, std::round(target.y() * dpr) / dpr),
                    QSizeF(piece.image.width() / dpr, piece.image.height() / dpr));
            }
            // Smoothing only for pieces that are stretched.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, !piece.exact);
            painter.drawImage(target, piece.image);
            content = true;
            // A raster of the page's previous drawing is shown, but it is not the final one.
            if (piece.stale) stale = true;
            if (piece.exact && !piece.stale) exactCover += target.toAlignedRect();
        }
        painter.restore();
        painted.emplace_back(i, content);
        // Final when exact pieces cover every visible pixel (edges rounded inwards).
        const QRect inner(static_cast<int>(std::ceil(seen.left())),
                          static_cast<int>(std::ceil(seen.top())),
                          static_cast<int>(std::floor(seen.right()) - std::ceil(seen.left())),
                          static_cast<int>(std::floor(seen.bottom()) - std::ceil(seen.top())));
        // A stale piece withdraws an earlier final report, so the page reports again once its
        // exact rasters return.
        if (stale) reportedFinal_.erase(i);
        // Final needs exact cover of the inner rect, no earlier report, and a repaint that
        // included the whole inner rect, since a partial repaint cannot show the page complete. A
        // page seen from 10.4 to 200.6 gives an inner span from 11 with width 189.
        if (!inner.isEmpty() && QRegion(inner).subtracted(exactCover).isEmpty() &&
            !reportedFinal_.count(i) && event->rect().contains(inner)) {
            reportedFinal_.insert(i);
            finals.push_back(i);
        }
    }
    // Painting ends before callbacks and signals, which may start other work.
    painter.end();
    if (onPagePainted)
        for (auto [page, content] : painted) onPagePainted(page, content);
    for (int page : finals) emit pageFinal(page);
}

void PdfViewerWidget::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The controller lays out against the viewport's size, not the scroll area's.
    controller_.setViewSize(viewport()->width(), viewport()->height());
    updateChrome();
}

// --- Input --------------------------------------------------------------------------------

void PdfViewerWidget::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // A trackpad reports its gesture in phases: it decides between scrolling and zooming and
    // flings at the end unless the platform glides on its own.
    switch (event->phase()) {
        case Qt::ScrollBegin:
            // The first pixels of the gesture already count towards deciding scroll or zoom.
            gestures_->trackpadBegin();
            if (!pixels.isNull()) gestures_->trackpadPan(pixels);
            return event->accept();
        case Qt::ScrollUpdate:
            // With Control held an update falls through to the zoom below instead of panning.
            if (!(event->modifiers() & Qt::ControlModifier)) {
                // Without pixel deltas, 120 angle units make one notch of kWheelNotch pixels.
                gestures_->trackpadPan(pixels.isNull() ? QPointF(angle) / 120.0 * kWheelNotch
                                                       : QPointF(pixels));
                return event->accept();
            }
            break;
        case Qt::ScrollEnd:
            gestures_->trackpadEnd();
            return event->accept();
        case Qt::ScrollMomentum:
            // Our fling gives way and the momentum event then scrolls the view below like a plain
            // wheel event.
            gestures_->platformMomentum();
            break;
        case Qt::NoScrollPhase:
            // A plain wheel step stops any running fling or zoom animation.
            gestures_->stop();
            break;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        // Zoom compounds per notch: two notches multiply the zoom by kWheelZoomStep squared; a
        // purely horizontal Control wheel does not zoom but is still accepted.
        const double notches = angle.y() / 120.0;
        if (notches != 0)
            controller_.zoomAbout(controller_.currentZoom() * std::pow(kWheelZoomStep, notches),
                                  event->position());
        event->accept();
        return;
    }
    double dx, dy;
    if (!pixels.isNull()) {
        // Deltas are negated to turn the wheel's direction into scroll positions.
        dx = -pixels.x();
        dy = -pixels.y();
    } else {
        dx = -angle.x() / 120.0 * kWheelNotch;
        dy = -angle.y() / 120.0 * kWheelNotch;
    }
    // Shift turns a purely vertical wheel into a sideways scroll.
    if (event->modifiers() & Qt::ShiftModifier && dx == 0) std::swap(dx, dy);
    controller_.scrollBy(dx, dy);
    event->accept();
}

void PdfViewerWidget::keyPressEvent(QKeyEvent* event) {
    // Only these modifiers count, so others such as the keypad flag do not block the shortcuts.
    const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier |
                                            Qt::MetaModifier | Qt::ShiftModifier);
    const int key = event->key();
    // A page step is the view height minus the overlap, never less than one arrow step.
    const double page = std::max(kArrowStep, controller_.viewHeight() - kPageOverlap);
    // In presentation only Escape and the page keys are handled; every other key goes to the
    // scroll area.
    if (controller_.isPresenting()) {
        if (mods == Qt::NoModifier && key == Qt::Key_Escape) {
            controller_.leavePresentationMode();
            return event->accept();
        }
        if (mods == Qt::NoModifier && (key == Qt::Key_PageDown || key == Qt::Key_PageUp)) {
            // Held down, the key steps once.
            if (!event->isAutoRepeat()) {
                if (key == Qt::Key_PageDown)
                    controller_.presentationNextPage();
                else
                    controller_.presentationPreviousPage();
            }
            return event->accept();
        }
        return QAbstractScrollArea::keyPressEvent(event);
    }
    if (mods & Qt::ControlModifier) {
        const QPointF centre(controller_.viewWidth() / 2, controller_.viewHeight() / 2);
        switch (key) {
            case Qt::Key_Plus:
            // Equal is accepted beside Plus so Control with the unshifted key zooms in too.
            case Qt::Key_Equal:
                controller_.zoomAbout(controller_.currentZoom() * kKeyZoomStep, centre);
                return event->accept();
            case Qt::Key_Minus:
                controller_.zoomAbout(controller_.currentZoom() / kKeyZoomStep, centre);
                return event->accept();
            case Qt::Key_0:
                controller_.fitWidth();
                return event->accept();
            default:
                return QAbstractScrollArea::keyPressEvent(event);
        }
    }
    switch (key) {
        case Qt::Key_Down:
            controller_.scrollBy(0, kArrowStep);
            break;
        case Qt::Key_Up:
            controller_.scrollBy(0, -kArrowStep);
            break;
        case Qt::Key_Right:
            controller_.scrollBy(kArrowStep, 0);
            break;
        case Qt::Key_Left:
            controller_.scrollBy(-kArrowStep, 0);
            break;
        case Qt::Key_PageDown:
            controller_.scrollBy(0, page);
            break;
        case Qt::Key_PageUp:
            controller_.scrollBy(0, -page);
            break;
        case Qt::Key_Space:
            controller_.scrollBy(0, mods & Qt::ShiftModifier ? -page : page);
            break;
        case Qt::Key_Home:
            controller_.setVerticalPosition(0);
            break;
        case Qt::Key_End:
            controller_.setVerticalPosition(controller_.verticalMaximum());
            break;
        default:
            return QAbstractScrollArea::keyPressEvent(event);
    }
    event->accept();
}

bool PdfViewerWidget::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            // All touch events go to viewportTouch, which decides whether the view handles them.
            return viewportTouch(static_cast<QTouchEvent*>(event));
        case QEvent::NativeGesture:
            // Viewport coordinates need no offset; unknown gesture types go on to the scroll area.
            if (handleNativeGesture(event, {})) return true;
            break;
        case QEvent::ChildAdded:
            // Every widget added to the viewport gets this widget as its event filter, so its pen,
            // touch and gesture events pass through eventFilter.
            if (auto* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
                child->installEventFilter(this);
            break;
        case QEvent::TabletPress:
            penDown_ = true;
            break;
        case QEvent::TabletRelease:
            penDown_ = false;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            // While the hand holds the pointer, mouse events stop here; other moves also drive the
            // presentation bar.
            if (handOwnsPointer(event)) return true;
            if (event->type() == QEvent::MouseMove)
                pointerMovedTo(static_cast<QMouseEvent*>(event)->position());
            break;
        case QEvent::Leave:
            // Leaving the viewport starts the hide delay while the bar shows.
            if (chrome_->isVisible()) chromeHideTimer_.start();
            break;
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// --- Gestures -----------------------------------------------------------------------------

bool PdfViewerWidget::handOwnsPointer(QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A middle press grabs the view with the hand and stops any fling or zoom animation.
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::MiddleButton) {
        gestures_->stop();
        handFrom_ = mouse->position();
        viewport()->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    // With no hand active the event goes on as usual.
    if (!handFrom_) return false;
    if (event->type() == QEvent::MouseMove) {
        const QPointF delta = mouse->position() - *handFrom_;
        handFrom_ = mouse->position();
        controller_.scrollBy(-delta.x(), -delta.y());
    } else if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::MiddleButton) {
        handFrom_.reset();
        viewport()->unsetCursor();
    }
    // While the hand is active every mouse event is consumed, including presses of other buttons.
    return true;
}

bool PdfViewerWidget::viewportTouch(QTouchEvent* event) {
    if (event->type() == QEvent::TouchBegin) {
        // A pen already down when a touch begins makes the whole sequence a palm, ignored until it
        // ends.
        swallowingTouch_ = penDown_;
        if (!swallowingTouch_ && !event->points().isEmpty()) {
            // A layer that takes no touch (a shape tool, say) gets the finger as a mouse: the
            // view leaves the touch unhandled so the platform turns it into one. A layer that
            // takes touch and passed it on does not draw with fingers: the view moves.
            const QPoint at = event->points().first().position().toPoint();
            bool layerWantsMouse = false;
            // Walks from the widget under the first point up to the viewport: any widget on the
            // way that accepts touch keeps the touch with the view, and only a chain with none
            // sends it on as mouse input. No widget under the point also keeps it with the view.
            for (QWidget* w = viewport()->childAt(at); w && w != viewport();
                 w = w->parentWidget()) {
                if (w->testAttribute(Qt::WA_AcceptTouchEvents)) {
                    layerWantsMouse = false;
                    break;
                }
                layerWantsMouse = true;
            }
            if (layerWantsMouse) {
                event->ignore();
                return false;
            }
        }
    }
    if (!swallowingTouch_) feedTouch(event, {});
    // The end or cancel of a sequence clears the palm state for the next one.
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel)
        swallowingTouch_ = false;
    event->accept();
    return true;
}

void PdfViewerWidget::feedTouch(QTouchEvent* event, QPointF offset) {
    std::vector<PdfTouchPoint> points;
    for (const auto& p : event->points()) {
        PdfTouchPoint t;
        t.id = p.id();
        // The offset moves a layer's coordinates into the viewport's.
        t.position = p.position() + offset;
        switch (p.state()) {
            case QEventPoint::State::Pressed:
                t.state = PdfTouchPoint::State::pressed;
                break;
            case QEventPoint::State::Released:
                t.state = PdfTouchPoint::State::released;
                break;
            case QEventPoint::State::Stationary:
                t.state = PdfTouchPoint::State::stationary;
                break;
            // Any other state is passed on as a move.
            default:
                t.state = PdfTouchPoint::State::moved;
                break;
        }
        points.push_back(t);
    }
    gestures_->touch(points, event->type() == QEvent::TouchCancel);
}

bool PdfViewerWidget::handleNativeGesture(QEvent* event, QPointF offset) {
    auto* g = static_cast<QNativeGestureEvent*>(event);
    const QPointF at = g->position() + offset;
    switch (g->gestureType()) {
        case Qt::BeginNativeGesture:
            gestures_->trackpadBegin();
            break;
        case Qt::ZoomNativeGesture:
            // The value is the change of magnification since the previous event.
            gestures_->trackpadScale(1 + g->value(), at);
            break;
        case Qt::PanNativeGesture:
            gestures_->trackpadPan(g->delta());
            break;
        case Qt::SmartZoomNativeGesture:
            // In presentation a smart zoom does nothing but is still accepted.
            if (!controller_.isPresenting()) gestures_->toggleZoomAt(at);
            break;
        case Qt::EndNativeGesture:
            gestures_->trackpadEnd();
            break;
        default:
            // Other gesture types are left unhandled for the caller to pass on.
            return false;
    }
    event->accept();
    return true;
}

bool PdfViewerWidget::eventFilter(QObject* watched, QEvent* event) {
    auto* layer = qobject_cast<QWidget*>(watched);
    // Only direct children of the viewport are treated as layers.
    if (!layer || layer->parentWidget() != viewport())
        return QAbstractScrollArea::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::TabletPress:
            penDown_ = true;
            break;
        case QEvent::TabletRelease:
            penDown_ = false;
            break;
        case QEvent::NativeGesture:
            // A layer's native gestures are handled in viewport coordinates and are consumed when
            // their type is known.
            return handleNativeGesture(event, layer->pos());
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel: {
            // These reach a layer only when it took the touch (fingers draw). One finger stays
            // the layer's; from the second finger on the view moves too, unless a pen is down
            // and the fingers are a palm. The layer still sees every event (it cancels a finger
            // stroke when a second finger lands).
            auto* touch = static_cast<QTouchEvent*>(event);
            // Counts the fingers still down in this event.
            int down = 0;
            for (const auto& p : touch->points())
                if (p.state() != QEventPoint::State::Released) ++down;
            // Once the view has been fed a sequence it keeps being fed until the end, so the
            // gestures also see the fingers lift.
            if (!penDown_ && (down >= 2 || layerFingersFed_)) {
                layerFingersFed_ = true;
                feedTouch(touch, layer->pos());
            }
            if (down == 0 || event->type() == QEvent::TouchEnd ||
                event->type() == QEvent::TouchCancel)
                layerFingersFed_ = false;
            break;
        }
        default:
            break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// --- Presentation -------------------------------------------------------------------------

void PdfViewerWidget::enterFullScreen() {
    QWidget* w = window();
    // The state is saved so leaving restores it, maximised or not.
    windowStateBefore_ = w->windowState();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Minimised is dropped and full screen added, keeping the other state flags.
    w->setWindowState((windowStateBefore_ & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    // Focus moves here so Escape and the page keys reach this widget.
    setFocus(Qt::OtherFocusReason);
}

void PdfViewerWidget::leaveFullScreen() {
    chromeHideTimer_.stop();
    chromeAutoHide_->hide();
    chrome_->hide();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The bar and its timers are shut before the window returns to its saved state.
    window()->setWindowState(windowStateBefore_);
}

void PdfViewerWidget::updateChrome() {
    const bool presenting = controller_.isPresenting();
    if (!presenting) {
        chrome_->hide();
        return;
    }
    // With no presentation page the buttons act as if on the first page.
    const auto page = controller_.presentationPage().value_or(0);
    previousButton_->setEnabled(page > 0);
    nextButton_->setEnabled(page + 1 < controller_.pageCount());
    chrome_->adjustSize();
    // Centred at the top edge and raised above the viewport's layers.
    chrome_->move((width() - chrome_->width()) / 2, 0);
    chrome_->raise();
}

void PdfViewerWidget::pointerMovedTo(QPointF position) {
    if (!controller_.isPresenting()) return;
    // Near means within the bar's height plus the reveal distance from the top.
    const bool near = position.y() <= chrome_->height() + kChromeRevealDistance;
    if (near) {
        chromeHideTimer_.stop();
        chromeAutoHide_->show();
    } else if (chrome_->isVisible() && !chromeHideTimer_.isActive()) {
        chromeHideTimer_.start();
    }
}

}  // namespace chalkor
