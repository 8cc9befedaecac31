/*
 * Runs one page's transparent overlay, which paints the current selection's frame, handles and
 * group members, and turns mouse, touch and key input into calls on the controller's selection. A
 * press picks a gesture (resize, rotate, move, marquee or lasso) and stores it in drag_. Moves
 * update drag_ and repaint a preview, and release hands drag_ to finish. finish maps view
 * coordinates to page space through geometry_ and makes one selection call. The frame is empty
 * unless the selection is on this overlay's page. For touch input, a chip with Delete and More
 * buttons and a long-press timer stand in for the Delete key and the right button. Every selection
 * call goes through attempt, which logs exceptions.
 */
#include "pdf_editor/editing/selection_overlay.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QPolygonF>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "pdf_editor/editing/tool_icons.h"

namespace chalkor {

namespace {

// This blue is used for the frame, its tint, the marquee and the group outlines.
const QColor kBlue(0x1E, 0x88, 0xE5);

// The handles in their order: corners and edge midpoints.
constexpr std::pair<int, int> kHandles[] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                            {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

QPointF handleCentre(const QRectF& frame, int hx, int hy) {
    // hx and hy are each -1, 0 or 1 and step by half the frame's size from its centre. For a frame
    // at 0, 0, 100 x 40, handle (1, 0) is at (100, 20) and (-1, -1) is the top-left corner.
    return frame.center() + QPointF(hx * frame.width() / 2, hy * frame.height() / 2);
}

Qt::CursorShape resizeCursor(int hx, int hy) {
    // Edge midpoints get a vertical or horizontal cursor. Of the corners, top-left and
    // bottom-right (hx == hy) get the falling diagonal and the other two the rising one.
    if (hx == 0) return Qt::SizeVerCursor;
    if (hy == 0) return Qt::SizeHorCursor;
    return hx == hy ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
}

bool touchDevice(const QPointerEvent* e) {
    // A pen counts as touch as well as a touchscreen; an event with no device counts as mouse.
    const auto* device = e->pointingDevice();
    return device && (device->type() == QInputDevice::DeviceType::TouchScreen ||
                      device->type() == QInputDevice::DeviceType::Stylus);
}

}  // namespace

PdfSelectionOverlay::PdfSelectionOverlay(PdfEditingController& controller, int page,
                                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      selection_(controller.selection()),
      page_(page),
      geometry_(PdfRect(0, 0, 1, 1), 0, 1) {
    setObjectName(QString("pdf-selection-overlay-%1").arg(page + 1));
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    longPress_.setSingleShot(true);
    longPress_.setInterval(kLongPressMs);
    // The timeout acts only if the press still has a drag that has not moved. The drag is then
    // dropped so the release does nothing, and the menu opens at the press point.
    connect(&longPress_, &QTimer::timeout, this, [this] {
        if (!drag_ || drag_->moved) return;
        drag_.reset();
        openMenu(mapToGlobal(longPressAt_.toPoint()), longPressAt_);
    });
    // Fingers have no right button and no Delete key: a small bar over the selection offers
    // both.
    chip_ = new QWidget(this);
    chip_->setObjectName("pdf-selection-chip");
    chip_->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(chip_);
    row->setContentsMargins(6, 2, 6, 2);
    auto* remove = new QToolButton(chip_);
    remove->setObjectName("pdf-selection-chip-delete");
    remove->setIcon(pdfIcon("ink-discard"));
    remove->setToolTip("Delete");
    remove->setAccessibleName("Delete");
    remove->setAutoRaise(true);
    auto* more = new QToolButton(chip_);
    more->setObjectName("pdf-selection-chip-menu");
    more->setIcon(pdfIcon("more"));
    more->setToolTip("More");
    more->setAccessibleName("More");
    more->setAutoRaise(true);
    row->addWidget(remove);
    row->addWidget(more);
    chip_->hide();
    connect(remove, &QToolButton::clicked, this,
            [this] { attempt([this] { selection_.deleteSelected(); }); });
    connect(more, &QToolButton::clicked, this,
            [this] { openMenu(chip_->mapToGlobal(chip_->rect().bottomLeft()), std::nullopt); });
    listener_ = controller_.addListener([this] {
        placeChip();
        update();
    });
    selectionListener_ = selection_.addListener([this] {
        placeChip();
        update();
    });
}

void PdfSelectionOverlay::placeChip() {
    const QRectF f = frame();
    // The chip shows only after a touch press, with a frame on this page and no gesture in
    // progress.
    if (!touched_ || f.isNull() || drag_) {
        chip_->hide();
        return;
    }
    chip_->adjustSize();
    // Above the frame when there is room, else below it; kept inside the page's view.
    const QSize size = chip_->size();
    // The chip's centre sits 38 px above the frame. For a frame top of 100 and a chip 30 px tall,
    // y is 47. When that falls under 6 px, the chip goes 12 px below the frame. Both coordinates
    // are then clamped into the widget.
    double y = f.top() - 38 - size.height() / 2.0;
    if (y < 6) y = f.bottom() + 12;
    const double x = std::clamp(f.center().x() - size.width() / 2.0, 0.0,
                                std::max(0.0, double(width() - size.width())));
    chip_->move(int(x), int(std::clamp(y, 0.0, std::max(0.0, double(height() - size.height())))));
    chip_->show();
    chip_->raise();
}

PdfSelectionOverlay::~PdfSelectionOverlay() {
    controller_.removeListener(listener_);
    selection_.removeListener(selectionListener_);
}

void PdfSelectionOverlay::setPageGeometry(const PdfPageGeometry& geometry) {
    geometry_ = geometry;
    // Rounding the view size up makes the overlay cover the page's last partial pixel.
    resize(int(std::ceil(geometry.viewWidth())), int(std::ceil(geometry.viewHeight())));
    placeChip();
    update();
}

PdfPoint PdfSelectionOverlay::toPage(QPointF view) const {
    return geometry_.toPagePoint(PdfPoint{view.x(), view.y()});
}

QPointF PdfSelectionOverlay::toView(PdfPoint page) const {
    const PdfPoint v = geometry_.toViewOffset(page.x, page.y);
    return {v.x, v.y};
}

QRectF PdfSelectionOverlay::frame() const {
    // An empty rectangle, which isNull reports, means there is no frame on this page; callers test
    // for that.
    if (selection_.page() != page_) return {};
    const auto bounds = selection_.bounds();
    if (!bounds) return {};
    const PdfRect v = geometry_.toViewRect(*bounds);
    // Normalising makes the rectangle correct whichever way the view's y axis runs.
    return QRectF(QPointF(v.left(), v.bottom()), QPointF(v.right(), v.top())).normalized();
}

QPointF PdfSelectionOverlay::rotateHandle() const {
    const QRectF f = frame();
    return {f.center().x(), f.top() - kRotateDistance};
}

std::optional<std::pair<int, int>> PdfSelectionOverlay::resizeHandleAt(QPointF at) const {
    const QRectF f = frame();
    if (f.isNull() || !selection_.canResizeSelected()) return std::nullopt;
    for (const auto& [hx, hy] : kHandles) {
        const QPointF c = handleCentre(f, hx, hy);
        // The first handle in kHandles order within kHandleReach wins, so when a small frame's
        // handles overlap, the earlier one is chosen.
        if (std::hypot(at.x() - c.x(), at.y() - c.y()) <= kHandleReach) return std::pair(hx, hy);
    }
    return std::nullopt;
}

bool PdfSelectionOverlay::rotateHandleAt(QPointF at) const {
    if (frame().isNull() || !selection_.canRotateSelected()) return false;
    const QPointF c = rotateHandle();
    return std::hypot(at.x() - c.x(), at.y() - c.y()) <= kHandleReach;
}

// Only the edges the handle owns follow the drag delta. With Shift, the start frame's aspect is
// kept and there is no flipping. Without Shift, crossing the opposite edge sets a flip flag.
// Either way each side is at least 12 px, and the result is clipped to the overlay.
QRectF PdfSelectionOverlay::resizedFrame(const Drag& d, bool* flipX, bool* flipY) const {
    const QPointF delta = d.current - d.start;
    const QRectF f = d.frame;
    const double minimum = 12;
    double left = f.left(), right = f.right(), top = f.top(), bottom = f.bottom();
    if (d.hx < 0) left += delta.x();
    if (d.hx > 0) right += delta.x();
    if (d.hy < 0) top += delta.y();
    if (d.hy > 0) bottom += delta.y();
    bool fx = false, fy = false;
    if (d.shift) {
        // The aspect of the frame at the start; no flipping.
        const double ratio = f.height() > 0 ? f.width() / f.height() : 1;
        double w = std::max(minimum, std::abs(right - left));
        double h = std::max(minimum, std::abs(bottom - top));
        if (d.hx != 0 && d.hy != 0) {
            // A corner scales by the larger factor. Dragging a 100 x 50 frame to 150 x 60 gives
            // factors 1.5 and 1.2, so the result is 150 x 75.
            const double s = std::max(w / f.width(), h / f.height());
            w = std::max(minimum, f.width() * s);
            h = std::max(minimum, f.height() * s);
        } else if (d.hx != 0) {
            h = std::max(minimum, w / ratio);
        } else {
            w = std::max(minimum, h * ratio);
        }
        const double cx = f.center().x(), cy = f.center().y();
        // The side opposite the handle stays fixed; an edge handle keeps the frame centred across
        // the other axis.
        left = d.hx < 0 ? f.right() - w : d.hx > 0 ? f.left() : cx - w / 2;
        right = left + w;
        top = d.hy < 0 ? f.bottom() - h : d.hy > 0 ? f.top() : cy - h / 2;
        bottom = top + h;
    } else {
        if (right - left < 0) fx = true;
        if (bottom - top < 0) fy = true;
        QRectF r = QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
        // A frame that is too narrow grows away from the fixed edge: leftwards for an unflipped
        // left-handle drag, rightwards otherwise.
        if (r.width() < minimum) {
            if (d.hx < 0 && !fx)
                r.setLeft(r.right() - minimum);
            else
                r.setRight(r.left() + minimum);
        }
        if (r.height() < minimum) {
            if (d.hy < 0 && !fy)
                r.setTop(r.bottom() - minimum);
            else
                r.setBottom(r.top() + minimum);
        }
        left = r.left(), right = r.right(), top = r.top(), bottom = r.bottom();
    }
    if (flipX) *flipX = fx;
    if (flipY) *flipY = fy;
    return QRectF(QPointF(left, top), QPointF(right, bottom)).normalized().intersected(rect());
}

double PdfSelectionOverlay::rotationDegrees(const Drag& d) const {
    const QPointF c = d.frame.center();
    // Measures the angle swept around the frame's centre from the press to the pointer, wrapped
    // into the range (-180, 180] degrees.
    const double a0 = std::atan2(d.start.y() - c.y(), d.start.x() - c.x());
    const double a1 = std::atan2(d.current.y() - c.y(), d.current.x() - c.x());
    double delta = a1 - a0;
    while (delta <= -std::numbers::pi) delta += 2 * std::numbers::pi;
    while (delta > std::numbers::pi) delta -= 2 * std::numbers::pi;
    double degrees = delta * 180 / std::numbers::pi;
    // Near a multiple of 45 degrees it lands on it.
    const double snapped = std::round(degrees / 45) * 45;
    // For example, 43.5 degrees becomes 45, while 40 stays 40.
    if (std::abs(degrees - snapped) <= 3) degrees = snapped;
    return degrees;
}

QPointF PdfSelectionOverlay::moveOffset(const Drag& d) const {
    QPointF delta = d.current - d.start;
    // The frame stays inside the page's view; a frame larger than the view does not move that
    // way.
    const QRectF f = d.frame;
    // For a frame whose left edge is at 10, a drag of -30 is clamped to -10.
    if (f.width() <= width())
        delta.setX(std::clamp(delta.x(), -f.left(), width() - f.right()));
    else
        delta.setX(0);
    if (f.height() <= height())
        delta.setY(std::clamp(delta.y(), -f.top(), height() - f.bottom()));
    else
        delta.setY(0);
    return delta;
}

// Exceptions from the selection are logged, not passed on to Qt.
void PdfSelectionOverlay::attempt(const std::function<void()>& change) {
    try {
        change();
    } catch (const std::exception& e) {
        qWarning("Chalkor: a selection change failed: %s", e.what());
    }
}

void PdfSelectionOverlay::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    const bool additive = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    // The right button starts no gesture; the context-menu event handles it.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;  // the menu opens on the context-menu event
    }
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    // The press device decides whether placeChip shows the chip later.
    touched_ = touchDevice(event);
    chip_->hide();
    Drag d;
    d.start = d.current = at;
    d.frame = frame();
    d.shift = event->modifiers() & Qt::ShiftModifier;
    d.additive = additive;
    const PdfPoint p = toPage(at);
    // kPickSlop is in view pixels and becomes page units through the scale; the 1e-6 floor avoids
    // dividing by zero.
    const double slop = kPickSlop / std::max(geometry_.scale(), 1e-6);
    attempt([&] {
        // Handles are tried only for a plain press on an existing frame, and resize handles before
        // the rotate handle.
        if (!additive && !d.frame.isNull()) {
            if (auto h = resizeHandleAt(at)) {
                d.gesture = Gesture::resize;
                d.hx = h->first, d.hy = h->second;
                drag_ = d;
                return;
            }
            if (rotateHandleAt(at)) {
                d.gesture = Gesture::rotate;
                drag_ = d;
                return;
            }
        }
        const auto hit = selection_.selectableAnnotationAt(page_, p.x, p.y, slop);
        // A Shift or Ctrl click on an annotation toggles it and starts no drag; on empty space it
        // starts a marquee that adds to the selection.
        if (additive) {
            if (hit) selection_.toggleAnnotationSelection(page_, *hit);
            d.gesture = Gesture::marquee;
            drag_ = hit ? std::nullopt : std::optional<Drag>(d);
            return;
        }
        // Inside the frame the selection moves as it is (a click inside a group keeps the
        // group); on an unselected annotation it is picked first.
        const bool inFrame = !d.frame.isNull() && d.frame.contains(at);
        if (inFrame || hit) {
            if (!inFrame) selection_.selectAnnotation(page_, *hit);
            d.gesture = Gesture::move;
            // The frame is read again because selectAnnotation may have changed it.
            d.frame = frame();
            drag_ = d;
            return;
        }
        selection_.clear();
        // Touch and pen pan the view on empty space; the mouse draws a marquee.
        if (touchDevice(event)) {
            // An ignored event goes on to the parent widget, which gets the chance to pan.
            event->ignore();
            return;
        }
        d.gesture = (event->modifiers() & Qt::AltModifier) ? Gesture::lasso : Gesture::marquee;
        if (d.gesture == Gesture::lasso) d.lasso.push_back(at);
        drag_ = d;
    });
    // The long-press timer runs only for touch presses that began a gesture.
    if (drag_ && touchDevice(event)) {
        longPressAt_ = at;
        longPress_.start();
    }
    update();
}

void PdfSelectionOverlay::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    // With no gesture, the cursor shows what a press here would do.
    if (!drag_) {
        if (auto h = resizeHandleAt(at))
            setCursor(resizeCursor(h->first, h->second));
        else if (rotateHandleAt(at))
            setCursor(Qt::CrossCursor);
        else if (frame().contains(at))
            setCursor(Qt::SizeAllCursor);
        else
            setCursor(Qt::ArrowCursor);
        return;
    }
    drag_->current = at;
    drag_->shift = event->modifiers() & Qt::ShiftModifier;
    if (drag_->gesture == Gesture::lasso) {
        const QPointF last = drag_->lasso.back();
        // Lasso points closer than 1.5 px to the last one are dropped.
        if (std::hypot(at.x() - last.x(), at.y() - last.y()) >= 1.5) drag_->lasso.push_back(at);
    }
    const QPointF d = at - drag_->start;
    // Only movement beyond 2 px counts, so a shaky click stays a click and still allows the long
    // press.
    if (std::abs(d.x()) > 2 || std::abs(d.y()) > 2) {
        drag_->moved = true;
        longPress_.stop();
    }
    update();
}

void PdfSelectionOverlay::mouseReleaseEvent(QMouseEvent* event) {
    longPress_.stop();
    if (event->button() != Qt::LeftButton || !drag_) return;
    drag_->current = event->position();
    drag_->shift = event->modifiers() & Qt::ShiftModifier;
    finish();
}

void PdfSelectionOverlay::finish() {
    // drag_ is cleared before the selection call, so listeners that run during it (placeChip,
    // paint) see no gesture.
    const Drag d = *drag_;
    drag_.reset();
    attempt([&] {
        switch (d.gesture) {
            case Gesture::move: {
                // An unmoved press has already done its work (picking or keeping the selection),
                // so nothing is moved.
                if (!d.moved) break;
                const QPointF off = moveOffset(d);
                // Both ends of the drag are mapped to page space, so the page's scale and rotation
                // apply to the offset.
                const PdfPoint a = toPage(d.start), b = toPage(d.start + off);
                selection_.moveSelected(b.x - a.x, b.y - a.y);
                break;
            }
            case Gesture::resize: {
                if (!d.moved) break;
                bool fx = false, fy = false;
                const QRectF r = resizedFrame(d, &fx, &fy);
                const PdfRect page =
                    geometry_.toPageRect(PdfRect(r.left(), r.top(), r.right(), r.bottom()));
                // A flip on screen is a flip of the page axis the screen axis shows.
                const bool turned = geometry_.rotation() % 180 != 0;
                selection_.resizeSelected(page, turned ? fy : fx, turned ? fx : fy);
                break;
            }
            case Gesture::rotate: {
                if (!d.moved) break;
                // Clockwise on screen is clockwise on the page: negative in page space.
                selection_.rotateSelected(-rotationDegrees(d));
                break;
            }
            case Gesture::lasso: {
                // A scribble is not a lasso: three points, a 6 x 6 box and some area at least.
                const auto& pts = d.lasso;
                // The loop adds twice the polygon's signed area (the shoelace sum). For the points
                // (0,0), (10,0), (0,10) it comes to 100, well over the 24 required.
                if (pts.size() < 3) break;
                const QRectF box = QPolygonF(QList<QPointF>(pts.begin(), pts.end())).boundingRect();
                double twiceArea = 0;
                for (size_t i = 0; i < pts.size(); ++i) {
                    const QPointF& a = pts[i];
                    const QPointF& b = pts[(i + 1) % pts.size()];
                    twiceArea += a.x() * b.y() - b.x() * a.y();
                }
                if (box.width() < 6 || box.height() < 6 || std::abs(twiceArea) < 24) break;
                std::vector<PdfPoint> polygon;
                for (const auto& p : pts) polygon.push_back(toPage(p));
                selection_.selectAnnotationsWithinPolygon(page_, polygon);
                break;
            }
            case Gesture::marquee: {
                if (!d.moved) break;
                // The additive flag recorded at the press decides whether the marquee adds to the
                // selection or replaces it.
                const QRectF r = QRectF(d.start, d.current).normalized();
                selection_.selectAnnotationsIn(
                    page_, geometry_.toPageRect(PdfRect(r.left(), r.top(), r.right(), r.bottom())),
                    d.additive);
                break;
            }
        }
    });
    placeChip();
    update();
}

void PdfSelectionOverlay::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // Shift makes each arrow nudge ten times larger.
    const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    bool handled = true;
    attempt([&] {
        switch (event->key()) {
            case Qt::Key_Delete:
            case Qt::Key_Backspace:
                selection_.deleteSelected();
                break;
            case Qt::Key_Left:
                selection_.nudgeSelected(-step, 0);
                break;
            case Qt::Key_Right:
                selection_.nudgeSelected(step, 0);
                break;
            case Qt::Key_Up:
                selection_.nudgeSelected(0, -step);
                break;
            case Qt::Key_Down:
                selection_.nudgeSelected(0, step);
                break;
            case Qt::Key_Escape:
                // Escape cancels a gesture in progress first; only a second press clears the
                // selection.
                if (drag_)
                    drag_.reset();
                else
                    selection_.clear();
                break;
            case Qt::Key_C:
                if (ctrl)
                    selection_.copySelectedAnnotations();
                else
                    handled = false;
                break;
            case Qt::Key_X:
                if (ctrl)
                    selection_.cutSelectedAnnotations();
                else
                    handled = false;
                break;
            case Qt::Key_V:
                if (ctrl)
                    selection_.pasteAnnotations(page_);
                else
                    handled = false;
                break;
            case Qt::Key_A:
                if (ctrl)
                    selection_.selectAllAnnotationsOn(page_);
                else
                    handled = false;
                break;
            case Qt::Key_D:
                // Duplicate: a copy beside the original.
                if (ctrl && selection_.copySelectedAnnotations() > 0)
                    selection_.pasteAnnotations(selection_.page());
                else
                    handled = false;
                break;
            case Qt::Key_Menu: {
                const QRectF f = frame();
                // With no frame, the menu opens at the overlay's centre.
                openMenu(
                    mapToGlobal((f.isNull() ? QPointF(width() / 2.0, height() / 2.0) : f.center())
                                    .toPoint()),
                    std::nullopt);
                break;
            }
            default:
                handled = false;
        }
    });
    // Unhandled keys go to QWidget, so they can reach other widgets.
    if (handled)
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool PdfSelectionOverlay::event(QEvent* event) {
    // Accepting a ShortcutOverride makes Qt deliver the key to keyPressEvent instead of firing a
    // shortcut. Plain editing keys win only without Ctrl; C, X, V, A and D win only with Ctrl and
    // without Shift, so Ctrl+Shift combinations stay with the window.
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the selection uses win over window-wide shortcuts while it has the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        switch (key->key()) {
            case Qt::Key_Delete:
            case Qt::Key_Backspace:
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Escape:
                if (!ctrl) {
                    event->accept();
                    return true;
                }
                break;
            case Qt::Key_C:
            case Qt::Key_X:
            case Qt::Key_V:
            case Qt::Key_A:
            case Qt::Key_D:
                if (ctrl && !(key->modifiers() & Qt::ShiftModifier)) {
                    event->accept();
                    return true;
                }
                break;
            default:
                break;
        }
    }
    if (event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        // A menu opened from the keyboard has no point; one opened by the mouse passes its local
        // position so the item there is picked.
        openMenu(menu->globalPos(), menu->reason() == QContextMenuEvent::Keyboard
                                        ? std::nullopt
                                        : std::optional<QPointF>(QPointF(menu->pos())));
        return true;
    }
    return QWidget::event(event);
}

void PdfSelectionOverlay::openMenu(QPoint global, std::optional<QPointF> at) {
    std::optional<PdfPoint> pagePoint;
    std::optional<int> locked;
    attempt([&] {
        if (at) {
            pagePoint = toPage(*at);
            const double slop = kPickSlop / std::max(geometry_.scale(), 1e-6);
            const auto hit =
                selection_.selectableAnnotationAt(page_, pagePoint->x, pagePoint->y, slop);
            if (hit) {
                // An annotation that is already selected is not selected again, so a
                // multi-selection survives the right click.
                const auto& chosen = selection_.entries();
                if (std::find(chosen.begin(), chosen.end(), PdfSelectionSlot{page_, *hit}) ==
                    chosen.end())
                    selection_.selectAnnotation(page_, *hit);
            } else if (!frame().contains(*at)) {
                // Locked annotations are only looked for outside the current frame.
                locked = selection_.lockedAnnotationAt(page_, pagePoint->x, pagePoint->y);
            }
        }
    });
    update();
    // The menu is shown only when a menu_ callback has been set.
    if (menu_) menu_(*this, global, pagePoint, locked);
}

void PdfSelectionOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF f = frame();
    // The marquee is drawn only after the drag has moved.
    if (drag_ && drag_->gesture == Gesture::marquee && drag_->moved) {
        QColor fill = kBlue;
        fill.setAlpha(20);
        painter.setPen(QPen(kBlue, 1));
        painter.setBrush(fill);
        painter.drawRect(QRectF(drag_->start, drag_->current).normalized());
    }
    if (drag_ && drag_->gesture == Gesture::lasso && drag_->lasso.size() > 1) {
        QPen pen(QColor(0x00, 0xD4, 0xC6), 1.5);
        pen.setDashPattern({3, 2});
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPolygonF path(QList<QPointF>(drag_->lasso.begin(), drag_->lasso.end()));
        // Fewer than three points cannot close a polygon, so they are drawn as an open line.
        if (drag_->lasso.size() >= 3)
            painter.drawPolygon(path);
        else
            painter.drawPolyline(path);
    }
    // Without a frame on this page, only the gesture previews are painted.
    if (f.isNull()) return;
    double angle = 0;
    if (drag_ && drag_->moved) {
        // The preview uses the same offset, rectangle or angle that finish will apply.
        if (drag_->gesture == Gesture::move) f.translate(moveOffset(*drag_));
        if (drag_->gesture == Gesture::resize) f = resizedFrame(*drag_, nullptr, nullptr);
        if (drag_->gesture == Gesture::rotate) angle = rotationDegrees(*drag_);
    }
    // Each member of a group, then the frame, its handles and the rotate handle.
    QColor tint = kBlue;
    tint.setAlpha(26);
    painter.save();
    // Rotation turns the painter about the frame's centre, so the frame, handles and knob turn
    // together.
    painter.translate(f.center());
    painter.rotate(angle);
    painter.translate(-f.center());
    if (drag_ && drag_->moved && drag_->gesture == Gesture::move) {
        // The moved ink, where it will land.
        const QPointF off = moveOffset(*drag_);
        const auto& index = selection_.hitIndex(page_);
        for (const auto& s : selection_.entries()) {
            // Entries on other pages, or with indexes outside this page's hit index, are skipped.
            if (s.page != page_ || s.index >= int(index.entries().size())) continue;
            const auto& e = index.entries()[size_t(s.index)];
            QPen pen(QColor(0x1E, 0x88, 0xE5, 160),
                     std::max(1.0, 2 * e.halfWidth * geometry_.scale()));
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            for (const auto& stroke : e.strokes) {
                QPainterPath path;
                for (size_t i = 0; i < stroke.size(); ++i) {
                    const QPointF v = toView(stroke[i]) + off;
                    i == 0 ? path.moveTo(v) : path.lineTo(v);
                }
                painter.drawPath(path);
            }
        }
    }
    // Each member of a multi-selection is outlined when no gesture is moving.
    if (selection_.entries().size() > 1 && !(drag_ && drag_->moved)) {
        const auto& index = selection_.hitIndex(page_);
        painter.setPen(QPen(kBlue, 1.5));
        painter.setBrush(tint);
        for (const auto& s : selection_.entries()) {
            if (s.page != page_ || s.index >= int(index.entries().size())) continue;
            const PdfRect v = geometry_.toViewRect(index.entries()[size_t(s.index)].rect);
            painter.drawRect(QRectF(QPointF(v.left(), v.bottom()), QPointF(v.right(), v.top()))
                                 .normalized()
                                 .adjusted(-2, -2, 2, 2));
        }
    }
    painter.setPen(QPen(kBlue, 1.5));
    painter.setBrush(tint);
    painter.drawRect(f.adjusted(-2, -2, 2, 2));
    painter.setBrush(Qt::white);
    // Handles and the rotate knob are drawn only when the selection allows that change.
    if (selection_.canResizeSelected())
        for (const auto& [hx, hy] : kHandles)
            painter.drawRect(QRectF(handleCentre(f, hx, hy) - QPointF(4, 4), QSizeF(8, 8)));
    if (selection_.canRotateSelected()) {
        const QPointF top(f.center().x(), f.top());
        const QPointF knob(f.center().x(), f.top() - kRotateDistance);
        painter.drawLine(top, knob + QPointF(0, 5));
        painter.drawEllipse(knob, 5, 5);
    }
    painter.restore();
}

}  // namespace chalkor
