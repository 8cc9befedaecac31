/*
 * Lies over one page and takes mouse, tablet and touch input while ink, highlight or the eraser is
 * armed. `begin`, `sample` and `finish` build a `Stroke` in page points and hand it to the
 * controller: ink as separate parts, an erase path as a slice. Painting keeps an offscreen layer
 * of the controller's pending strokes plus the already baked segments of the live stroke. Each
 * frame paints only the changing tail, with a predicted lead point, on a patch copied from that
 * layer. Committed inks and the hover cursor are drawn on top, and the controller's listener
 * triggers repaints.
 */
#include "pdf_editor/editing/ink_overlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace chalkor {

namespace {

// Pressure is clamped to [0, 1] and maps to 0.4–1.6 times the width; for example p = 0.5 at width
// 2 gives (0.6 + 0.4) × 2 = 2.0.
double pressureWidth(double p, double width) {
    return (std::clamp(p, 0.0, 1.0) * 1.2 + 0.4) * width;
}

QPointF toQ(PdfPoint p) {
    return {p.x, p.y};
}

double length(PdfPoint v) {
    return std::hypot(v.x, v.y);
}

void drawSegments(QPainter& painter, const std::vector<PdfPoint>& p,
                  const std::optional<std::vector<double>>& pressures, double width, size_t from,
                  size_t to);

}  // namespace

// Extrapolates one step past the last point as 0.9 × the last step plus 0.2025 × its change from
// the step before, capped at 1.6 × the last step. With steps u = (1,0) and v = (2,0), a = (1,0)
// and d = (2.0025, 0), which is under the cap of 3.2. There is no lead for fewer than two points
// or for a last step shorter than 0.75.
std::optional<PdfPoint> pdfPredictStrokeLead(const std::vector<PdfPoint>& p) {
    const size_t n = p.size();
    if (n < 2) return std::nullopt;
    const PdfPoint v{p[n - 1].x - p[n - 2].x, p[n - 1].y - p[n - 2].y};
    if (length(v) < 0.75) return std::nullopt;
    PdfPoint a{0, 0};
    if (n >= 3) {
        const PdfPoint u{p[n - 2].x - p[n - 3].x, p[n - 2].y - p[n - 3].y};
        // A previous step shorter than 0.75 is too short to give a direction, so the lead then
        // follows the last step alone.
        if (length(u) >= 0.75) {
            const double cosine = (u.x * v.x + u.y * v.y) / (length(u) * length(v));
            // A turn sharper than 2 radians gets no lead, so a reversal is not drawn ahead in the
            // old direction.
            if (std::acos(std::clamp(cosine, -1.0, 1.0)) > 2) return std::nullopt;
            a = {v.x - u.x, v.y - u.y};
        }
    }
    PdfPoint d{v.x * 0.9 + a.x * 0.2025, v.y * 0.9 + a.y * 0.2025};
    const double limit = 1.6 * length(v);
    if (length(d) > limit) d = {d.x * limit / length(d), d.y * limit / length(d)};
    return PdfPoint{p[n - 1].x + d.x, p[n - 1].y + d.y};
}

PdfInkOverlay::PdfInkOverlay(PdfEditingController& controller, PdfEditingPreferences& preferences,
                             int page, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      preferences_(preferences),
      page_(page),
      geometry_(PdfRect(0, 0, 612, 792), 0, 612) {
    setObjectName("pdf-ink-overlay");
    // Touch events are needed both for finger drawing and for the palm rejection in `event`.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    // Hovering shows the pen as a dot of the stroke's size and colour (the eraser as its ring)
    // instead of the system's pointer.
    setMouseTracking(true);
    setCursor(Qt::BlankCursor);
    // The lambda captures `this`, so the destructor removes the listener by this id.
    listener_ = controller_.addListener([this] { update(); });
}

PdfInkOverlay::~PdfInkOverlay() {
    controller_.removeListener(listener_);
}

void PdfInkOverlay::setPageGeometry(const PdfPageGeometry& geometry) {
    geometry_ = geometry;
    // The widget takes the page's view size rounded up, and the layer is rebuilt because every
    // stroke's view position depends on the geometry.
    resize(int(std::ceil(geometry.viewWidth())), int(std::ceil(geometry.viewHeight())));
    layerDirty_ = true;
    update();
}

bool PdfInkOverlay::drawToolArmed() const {
    auto tool = controller_.tool();
    return tool && (*tool == PdfEditTool::ink || *tool == PdfEditTool::highlight ||
                    *tool == PdfEditTool::eraser);
}

// Nothing draws unless a drawing tool is armed; pens, mice and trackpads always draw then, fingers
// only when the preference allows.
bool PdfInkOverlay::pointerDraws(PdfPointerKind kind) const {
    if (!drawToolArmed()) return false;
    switch (kind) {
        case PdfPointerKind::stylus:
        case PdfPointerKind::invertedStylus:
        case PdfPointerKind::mouse:
        case PdfPointerKind::trackpad:
            return true;
        case PdfPointerKind::touch:
            return preferences_.fingerDrawsInk();
    }
    return false;
}

void PdfInkOverlay::setSession(PdfEditingInteractionSession::Intent intent,
                               PdfEditingInteractionSession::Phase phase,
                               PdfEditingInteractionSession::Effect effect) {
    session_.intent = intent;
    session_.phase = phase;
    session_.effect = effect;
    // The sample count restarts only when a new active phase begins with no effect; `transitions`
    // counts every call.
    if (phase == PdfEditingInteractionSession::Phase::active &&
        effect == PdfEditingInteractionSession::Effect::none)
        session_.samples = 0;
    ++session_.transitions;
}

// Keeps the point one stroke width inside the page box on each axis. With the box at 0..612 and w
// = 2, x = −5 becomes 2. A box narrower than two widths pins the axis to its upper edge.
PdfPoint PdfInkOverlay::clampIntoPage(PdfPoint p) const {
    const PdfRect& box = geometry_.pageBox();
    const double w = std::max(0.0, preferences_.strokeWidth());
    auto clampAxis = [w](double v, double lo, double hi) {
        v = std::clamp(v, lo, hi);
        double innerLo = lo + w, innerHi = hi - w;
        if (innerLo > innerHi) innerLo = innerHi = hi;  // narrower than two widths
        return std::clamp(v, innerLo, innerHi);
    };
    return {clampAxis(p.x, box.left(), box.right()), clampAxis(p.y, box.bottom(), box.top())};
}

// Ink must start inside the view, while an erase may start outside it. Pressures are recorded only
// for ink that has a pressure, so erase paths never carry them. The bake counters restart because
// the new stroke has no baked segments yet.
void PdfInkOverlay::begin(QPointF view, std::optional<double> pressure, bool erase) {
    const bool inside = view.x() >= 0 && view.y() >= 0 && view.x() <= geometry_.viewWidth() &&
                        view.y() <= geometry_.viewHeight();
    if (!erase && !inside) return;
    controller_.beginInkStroke();
    pressure_ = pressure;
    Stroke s;
    s.erase = erase;
    const PdfPoint p = geometry_.toPagePoint({view.x(), view.y()});
    s.points.push_back(erase ? p : clampIntoPage(p));
    if (pressure && !erase) s.pressures = std::vector<double>{*pressure};
    active_ = std::move(s);
    using S = PdfEditingInteractionSession;
    setSession(erase ? S::Intent::erase : S::Intent::ink, S::Phase::active, S::Effect::none);
    baked_ = 0;
    bakedPartStart_ = 0;
    scheduleLivePaint();
}

void PdfInkOverlay::sample(QPointF view, std::optional<double> pressure, bool shift) {
    if (!active_) return;
    Stroke& s = *active_;
    if (pressure) pressure_ = pressure;
    // A point outside the view is dropped and only marks the stroke; the next point inside records
    // a break at the current count, and `parts` splits the stroke there.
    if (view.x() < 0 || view.y() < 0 || view.x() > geometry_.viewWidth() ||
        view.y() > geometry_.viewHeight()) {
        s.leftView = true;
        return;
    }
    if (s.leftView) {
        s.breaks.push_back(s.points.size());
        s.leftView = false;
    }
    PdfPoint p = geometry_.toPagePoint({view.x(), view.y()});
    if (!s.erase) p = clampIntoPage(p);
    // The newest reported pressure is used, else the previous sample's; where none is known yet,
    // 0.5 is stored so the pressures stay as long as the points.
    std::optional<double> pr = pressure_;
    if (!pr && s.pressures && !s.pressures->empty()) pr = s.pressures->back();
    // Shift fixes the anchor once, at the last point; the anchor then stays even after Shift is
    // released.
    if (shift && !s.anchor && !s.erase) s.anchor = s.points.size() - 1;
    // Each sample snaps to the nearest 45° ray from the anchor, projected onto it, and replaces
    // every point after the anchor. Anchor (0,0) and p = (10,3) give an angle of about 0.29 rad,
    // which rounds to 0, so p becomes (10,0).
    if (s.anchor) {
        const PdfPoint a = s.points[*s.anchor];
        const double dx = p.x - a.x, dy = p.y - a.y;
        const double step = std::numbers::pi / 4;
        const double angle = std::round(std::atan2(dy, dx) / step) * step;
        const double along = dx * std::cos(angle) + dy * std::sin(angle);
        p = {a.x + std::cos(angle) * along, a.y + std::sin(angle) * along};
        s.points.resize(*s.anchor + 1);
        if (s.pressures) s.pressures->resize(*s.anchor + 1);
    }
    s.points.push_back(p);
    if (s.pressures) s.pressures->push_back(pr.value_or(0.5));
    ++session_.samples;
    if (s.anchor) layerDirty_ = true;  // a straight segment is drawn whole each frame
    scheduleLivePaint();
}

// Splits the stroke at its breaks into separate runs. An anchor inside a run closes that run at
// the anchor, inclusive, and starts the next run from it, so the straight line is its own part
// sharing the anchor point. Five points with the anchor at 2 give [0,3) and [2,5); with the anchor
// on the last point there is only [0,5).
std::vector<std::pair<std::vector<PdfPoint>, std::optional<std::vector<double>>>>
PdfInkOverlay::parts(const Stroke& s) const {
    std::vector<size_t> cuts = s.breaks;
    std::vector<std::pair<std::vector<PdfPoint>, std::optional<std::vector<double>>>> out;
    size_t start = 0;
    auto addPart = [&](size_t from, size_t to) {  // [from, to)
        if (to <= from) return;
        std::vector<PdfPoint> pts(s.points.begin() + long(from), s.points.begin() + long(to));
        std::optional<std::vector<double>> pr;
        if (s.pressures)
            pr = std::vector<double>(s.pressures->begin() + long(from),
                                     s.pressures->begin() + long(to));
        out.emplace_back(std::move(pts), std::move(pr));
    };
    for (size_t c : cuts) {
        if (s.anchor && *s.anchor >= start && *s.anchor < c) {
            addPart(start, *s.anchor + 1);
            start = *s.anchor;
        }
        addPart(start, c);
        start = c;
    }
    if (s.anchor && *s.anchor >= start && *s.anchor + 1 < s.points.size()) {
        addPart(start, *s.anchor + 1);
        start = *s.anchor;
    }
    addPart(start, s.points.size());
    return out;
}

// A cancel drops the stroke in the controller and rebuilds the layer. Otherwise the revision
// before and after tells whether the controller committed anything, which sets the session effect.
void PdfInkOverlay::finish(bool canceled) {
    if (!active_) return;
    Stroke s = std::move(*active_);
    active_.reset();
    using S = PdfEditingInteractionSession;
    if (canceled) {
        controller_.cancelInkStroke();
        setSession(S::Intent::none, S::Phase::idle, S::Effect::canceled);
        layerDirty_ = true;
        update();
        return;
    }
    const size_t before = controller_.revision();
    // The layer is current when it holds exactly the controller's pending strokes; only then can a
    // finished ink stroke be painted into it directly, and erasing never uses this.
    const bool layerWasCurrent =
        !layerDirty_ && controller_.strokesOn(page_).size() == layerPending_ && !s.erase;
    size_t handedOver = 0;
    try {
        if (s.erase) {
            controller_.sliceErase(page_, s.points);
        } else {
            for (auto& [points, pressures] : parts(s)) {
                // Doubling the point makes a one-segment stroke on one spot, which `drawSegments`
                // paints as a disc.
                if (points.size() == 1) {  // a tap leaves a dot
                    points.push_back(points[0]);
                    if (pressures) pressures->push_back(pressures->front());
                }
                if (layerWasCurrent) {
                    // The finished stroke joins the layer as it is, so the next stroke's first
                    // frame does not repaint every pending stroke.
                    QPainter lp(&layer_);
                    lp.setRenderHint(QPainter::Antialiasing);
                    lp.setBrush(layerColor_);
                    drawSegments(lp, toView(points), pressures, layerWidth_, 0, SIZE_MAX);
                }
                // The points are moved only after being drawn into the layer, since the draw reads
                // them.
                controller_.addInkStroke(page_, std::move(points), std::move(pressures));
                ++handedOver;
            }
        }
    } catch (const std::exception& e) {
        // No exception leaves an event handler; the controller keeps what it has.
        qWarning("ink input failed: %s", e.what());
    }
    setSession(S::Intent::none, S::Phase::idle,
               controller_.revision() != before ? S::Effect::committed : S::Effect::completed);
    // When nothing was committed, the layer now holds the new strokes too, so raising
    // `layerPending_` keeps `prepareLayer`'s count check matching. Any commit may change the
    // pending list, so the layer is rebuilt.
    if (layerWasCurrent && controller_.revision() == before)
        layerPending_ += handedOver;
    else
        layerDirty_ = true;
    update();
}

// ---- Input -------------------------------------------------------------------------------------

void PdfInkOverlay::mousePressEvent(QMouseEvent* event) {
    // Synthesized mouse events from touch or tablet are ignored here because their own handlers
    // draw them; ignored presses reach the widgets below.
    if (event->source() != Qt::MouseEventNotSynthesized || event->button() != Qt::LeftButton ||
        !pointerDraws(PdfPointerKind::mouse)) {
        event->ignore();
        return;
    }
    begin(event->position(), std::nullopt, controller_.tool() == PdfEditTool::eraser);
    event->accept();
}

void PdfInkOverlay::mouseMoveEvent(QMouseEvent* event) {
    // Only a real mouse moving without a stroke moves the hover dot; the old and new areas are
    // repainted together so no trace stays.
    if (event->source() == Qt::MouseEventNotSynthesized && !active_) {
        const QRectF before = hoverRect();
        hover_ = event->position();
        update(before.united(hoverRect()).toAlignedRect());
    }
    // Mouse moves are ignored while a tablet stroke runs, so the pen alone feeds that stroke.
    if (event->source() != Qt::MouseEventNotSynthesized || !active_ || tabletDrawing_) {
        event->ignore();
        return;
    }
    sample(event->position(), std::nullopt, event->modifiers() & Qt::ShiftModifier);
    event->accept();
}

void PdfInkOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->source() != Qt::MouseEventNotSynthesized || !active_ || tabletDrawing_) {
        event->ignore();
        return;
    }
    finish(false);
    event->accept();
}

void PdfInkOverlay::leaveEvent(QEvent* event) {
    if (hover_) {
        const QRectF before = hoverRect();
        hover_.reset();
        update(before.toAlignedRect());
    }
    QWidget::leaveEvent(event);
}

// The eraser shows its own radius in view pixels; the pen shows half its view stroke width, at
// least 1.5.
double PdfInkOverlay::hoverRadius() const {
    if (controller_.tool() == PdfEditTool::eraser)
        return preferences_.eraserRadius() * geometry_.scale();
    return std::max(preferences_.strokeWidth() * geometry_.scale() / 2, 1.5);
}

QRectF PdfInkOverlay::hoverRect() const {
    if (!hover_) return {};
    // The extra 4 pixels cover the halo and the rim drawn around the dot in `paintEvent`.
    const double r = hoverRadius() + 4;
    return QRectF(*hover_ - QPointF(r, r), QSizeF(2 * r, 2 * r));
}

void PdfInkOverlay::tabletEvent(QTabletEvent* event) {
    // The pen's eraser end always erases, whatever tool is armed.
    const bool inverted = event->pointerType() == QPointingDevice::PointerType::Eraser;
    const PdfPointerKind kind = inverted ? PdfPointerKind::invertedStylus : PdfPointerKind::stylus;
    if (!pointerDraws(kind)) {
        event->ignore();
        return;
    }
    std::optional<double> pressure;
    const QPointingDevice* device = event->pointingDevice();
    // Pressure is taken when the device reports the capability or the device is unknown; otherwise
    // the stroke carries no pressures.
    if (!device || device->capabilities().testFlag(QInputDevice::Capability::Pressure))
        pressure = std::clamp(event->pressure(), 0.0, 1.0);
    switch (event->type()) {
        case QEvent::TabletPress:
            // A pen on the screen: fingers scroll from now on.
            if (preferences_.fingerDrawsInk()) preferences_.setFingerDrawsInk(false);
            if (active_) finish(true);  // a finger stroke yields to the pen
            tabletDrawing_ = true;
            begin(event->position(), pressure,
                  inverted || controller_.tool() == PdfEditTool::eraser);
            break;
        case QEvent::TabletMove:
            if (tabletDrawing_)
                sample(event->position(), pressure, event->modifiers() & Qt::ShiftModifier);
            break;
        case QEvent::TabletRelease:
            if (tabletDrawing_) finish(false);
            // The flag is cleared on every release, even one without a stroke, so mouse and touch
            // handling resume.
            tabletDrawing_ = false;
            break;
        default:
            break;
    }
    // Accepting every tablet event past the check keeps Qt from synthesizing mouse events from it.
    event->accept();
}

bool PdfInkOverlay::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            break;
        default:
            return QWidget::event(event);
    }
    auto* touch = static_cast<QTouchEvent*>(event);
    // An active stroke keeps receiving touch events even when fingers would not draw now, so it
    // can still end properly.
    if (!pointerDraws(PdfPointerKind::touch) && !active_) {
        event->ignore();  // the viewer scrolls
        return false;
    }
    int down = 0;
    // `down` counts the points still on the screen; a released point no longer counts.
    for (const auto& p : touch->points())
        if (p.state() != QEventPoint::State::Released) ++down;
    touchesDown_ = down;
    // A cancelled touch sequence drops the finger stroke and lifts any block, since no further
    // events of the sequence come.
    if (event->type() == QEvent::TouchCancel) {
        if (touchDrawing_) finish(true);
        touchDrawing_.reset();
        touchBlocked_ = false;
        return true;
    }
    if (touchesDown_ > 1) {
        // Palm rejection: while the pen draws, other touches are ignored. Two fingers cancel a
        // finger stroke and block drawing until every finger is up.
        if (!tabletDrawing_) {
            if (touchDrawing_) finish(true);
            touchDrawing_.reset();
            touchBlocked_ = true;
        }
        return true;
    }
    // Only the first pressed point starts a stroke, and only that point's id samples and finishes
    // it; other single touches are passed over.
    for (const auto& p : touch->points()) {
        if (touchBlocked_ || tabletDrawing_) break;
        if (p.state() == QEventPoint::State::Pressed && !touchDrawing_) {
            touchDrawing_ = p.id();
            begin(p.position(), std::nullopt, controller_.tool() == PdfEditTool::eraser);
        } else if (touchDrawing_ && p.id() == *touchDrawing_) {
            if (p.state() == QEventPoint::State::Released) {
                finish(false);
                touchDrawing_.reset();
            } else if (p.state() == QEventPoint::State::Updated) {
                sample(p.position(), std::nullopt, touch->modifiers() & Qt::ShiftModifier);
            }
        }
    }
    // The two-finger block lifts only once every finger is up.
    if (down == 0) touchBlocked_ = false;
    event->accept();
    return true;
}

// ---- Painting ----------------------------------------------------------------------------------
//
// Strokes are painted opaque in the ink colour into a layer that is composited at the ink's
// opacity, as the group of the saved appearance does, so overlapping segments do not darken.
// The layer keeps the pending strokes and the finished segments of the live stroke; each frame
// adds only the new segments and paints the live tail (last segments and predicted lead) on a
// small patch of it.

namespace {

struct ViewStroke {
    std::vector<PdfPoint> points;  // view pixels
    const std::optional<std::vector<double>>* pressures;
};

// Draws the segments [from, to) of the polyline as cubic curves. Each segment i runs from p[i] to
// p[i+1], with control points p1 + (p2 − p0)/6 and p2 − (p3 − p1)/6 and neighbours clamped at the
// ends. With p0 = (0,0), p1 = (1,0), p2 = (2,1) and p3 = (3,1), the controls are (1.333, 0.167)
// and (1.667, 0.833). The pen colour comes from the painter's brush, which callers set first.
void drawSegments(QPainter& painter, const std::vector<PdfPoint>& p,
                  const std::optional<std::vector<double>>& pressures, double width, size_t from,
                  size_t to) {
    if (p.empty()) return;
    if (p.size() == 1) {
        // A single point is a disc drawn only when painting from the start, so a later call with a
        // higher `from` does not repeat it.
        if (from > 0) return;
        const double d = pressures ? pressureWidth((*pressures)[0], width) : width;
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(toQ(p[0]), d / 2, d / 2);
        return;
    }
    auto at = [&](long k) { return p[size_t(std::clamp<long>(k, 0, long(p.size()) - 1))]; };
    QPen pen(painter.brush().color(), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // `to` is capped at the segment count, so SIZE_MAX means every segment from `from` on.
    to = std::min(to, p.size() - 1);
    auto segment = [&](QPainterPath& path, size_t i) {
        const PdfPoint p0 = at(long(i) - 1), p1 = at(long(i)), p2 = at(long(i) + 1),
                       p3 = at(long(i) + 2);
        path.cubicTo(QPointF(p1.x + (p2.x - p0.x) / 6, p1.y + (p2.y - p0.y) / 6),
                     QPointF(p2.x - (p3.x - p1.x) / 6, p2.y - (p3.y - p1.y) / 6), toQ(p2));
    };
    // Qt strokes nothing where a segment starts and ends on one point (a tap, a pen resting in
    // place), where the saved appearance draws a round dot: such a segment gets a disc. Where
    // the stroke moves on, its round joins cover that disc anyway.
    auto dot = [&](size_t i, double w) {
        if (!(p[i] == p[i + 1])) return;
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(toQ(p[i]), w / 2, w / 2);
        painter.restore();
    };
    if (!pressures) {
        // One path for a uniform run: far cheaper than a path per segment.
        if (from >= to) return;
        QPainterPath path(toQ(p[from]));
        for (size_t i = from; i < to; ++i) segment(path, i);
        painter.strokePath(path, pen);
        for (size_t i = from; i < to; ++i) dot(i, width);
        return;
    }
    // With pressures, each segment is its own path, widened by the mean pressure of its two ends.
    for (size_t i = from; i < to; ++i) {
        QPainterPath path(toQ(p[i]));
        segment(path, i);
        const double w = pressureWidth(((*pressures)[i] + (*pressures)[i + 1]) / 2, width);
        pen.setWidthF(w);
        painter.strokePath(path, pen);
        dot(i, w);
    }
}

// The points [from, to) of a stroke, with their pressures.
std::pair<std::vector<PdfPoint>, std::optional<std::vector<double>>> slicePart(
    const std::vector<PdfPoint>& points, const std::optional<std::vector<double>>& pressures,
    size_t from, size_t to) {
    std::vector<PdfPoint> pts(points.begin() + long(from), points.begin() + long(to));
    std::optional<std::vector<double>> pr;
    if (pressures)
        pr = std::vector<double>(pressures->begin() + long(from), pressures->begin() + long(to));
    return {std::move(pts), std::move(pr)};
}

}  // namespace

std::vector<PdfPoint> PdfInkOverlay::toView(const std::vector<PdfPoint>& page) const {
    std::vector<PdfPoint> out;
    out.reserve(page.size());
    for (const auto& q : page) out.push_back(geometry_.toViewOffset(q.x, q.y));
    return out;
}

double PdfInkOverlay::viewWidth() const {
    return preferences_.strokeWidth() * geometry_.scale();
}

// Only ink without an anchor bakes; erase paths draw nothing into the layer, and a snapped line
// changes whole on every sample.
bool PdfInkOverlay::liveStrokeBakes() const {
    return active_ && !active_->erase && !active_->anchor;
}

// Rebuilds the layer when its pixel size, colour, width or pending-stroke count differs from what
// it was built with. It then bakes the live stroke's finished segments into it.
void PdfInkOverlay::prepareLayer() {
    const double dpr = devicePixelRatioF();
    const QSize pixels = size() * dpr;
    // The alpha is dropped because the layer is painted opaque and the opacity is applied when it
    // is composited.
    const QColor color = QColor::fromRgb(preferences_.color() & 0xFFFFFF);
    const double width = viewWidth();
    if (layer_.size() != pixels || layerColor_ != color || layerWidth_ != width ||
        controller_.strokesOn(page_).size() != layerPending_)
        layerDirty_ = true;
    if (layerDirty_) {
        if (layer_.size() != pixels) {
            layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            layer_.setDevicePixelRatio(dpr);
        }
        layer_.fill(Qt::transparent);
        layerColor_ = color;
        layerWidth_ = width;
        baked_ = 0;
        QPainter lp(&layer_);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setBrush(color);
        const auto& pending = controller_.strokesOn(page_);
        const auto& pressures = controller_.strokePressuresOn(page_);
        // Strokes with no pressure entry use this empty optional, which lives long enough to be
        // passed by reference.
        static const std::optional<std::vector<double>> none;
        for (size_t i = 0; i < pending.size(); ++i)
            drawSegments(lp, toView(pending[i]), i < pressures.size() ? pressures[i] : none, width,
                         0, SIZE_MAX);
        layerDirty_ = false;
        layerPending_ = pending.size();
        bakedPartStart_ = 0;
    }
    // Finished segments of the live stroke: whole parts before a break, and in the current
    // part the segments whose following point is known.
    if (!liveStrokeBakes()) return;
    QPainter lp(&layer_);
    lp.setRenderHint(QPainter::Antialiasing);
    lp.setBrush(color);
    const Stroke& st = *active_;
    // Each part closed by a break is finished off from where its baking stopped; the next part
    // then starts with nothing baked.
    for (size_t b : st.breaks) {
        if (b <= bakedPartStart_) continue;
        auto [pts, pr] = slicePart(st.points, st.pressures, bakedPartStart_, b);
        drawSegments(lp, toView(pts), pr, width, baked_, SIZE_MAX);
        bakedPartStart_ = b;
        baked_ = 0;
    }
    // Segment i reaches ahead to point i + 2, so with m points only segments below m − 2 are
    // final. With m = 5, segments 0–2 are baked and segment 3 stays in the live tail until the
    // next point arrives.
    const size_t m = st.points.size() - bakedPartStart_;
    if (m >= 3 && m - 2 > baked_) {
        auto [pts, pr] = slicePart(st.points, st.pressures, bakedPartStart_, st.points.size());
        drawSegments(lp, toView(pts), pr, width, baked_, m - 2);
        baked_ = m - 2;
    }
}

// Bounds what changes between frames. For baking ink this spans from one point before the first
// unbaked segment to the end, plus the lead; an erase path covers only its last point; other
// strokes cover every point.
QRect PdfInkOverlay::liveDirtyRect() const {
    if (!active_ || active_->points.empty()) return {};
    const size_t n = active_->points.size();
    const size_t from = active_->erase ? n - 1 : bakedPartStart_ + (baked_ > 0 ? baked_ - 1 : 0);
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    auto grow = [&](PdfPoint v) {
        l = std::min(l, v.x), t = std::min(t, v.y), r = std::max(r, v.x), b = std::max(b, v.y);
    };
    for (size_t i = liveStrokeBakes() ? from : 0; i < n; ++i)
        grow(geometry_.toViewOffset(active_->points[i].x, active_->points[i].y));
    if (liveStrokeBakes())
        if (auto lead = pdfPredictStrokeLead(active_->points))
            grow(geometry_.toViewOffset(lead->x, lead->y));
    // 1.6 is the widest that `pressureWidth` makes a line, and the 3 extra pixels cover
    // antialiasing.
    const double margin =
        (active_->erase ? preferences_.eraserRadius() * geometry_.scale() : viewWidth() * 1.6) + 3;
    return QRectF(QPointF(l - margin, t - margin), QPointF(r + margin, b + margin))
        .toAlignedRect()
        .intersected(rect());
}

void PdfInkOverlay::scheduleLivePaint() {
    const QRect now = liveDirtyRect();
    // The union with the previous rectangle clears what the last frame's tail or eraser ring
    // covered.
    update(now.united(lastLiveRect_));
    lastLiveRect_ = now;
}

void PdfInkOverlay::paintEvent(QPaintEvent* event) {
    prepareLayer();
    const double opacity = std::clamp(preferences_.opacity(), 0.0, 1.0);
    QPainter painter(this);
    painter.setClipRect(event->rect());
    // Committed strokes in their own style, until the page's raster that holds them is shown.
    // Each is drawn opaque into a layer just the size of its strokes, then laid on at its
    // opacity, so that crossing segments do not darken.
    for (const auto* ink : controller_.committedInksOn(page_)) {
        // Each committed ink is drawn opaque into an image sized to its strokes plus its width,
        // then laid on at its own opacity.
        const double width = ink->width * geometry_.scale();
        std::vector<std::vector<PdfPoint>> views;
        double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
        for (const auto& stroke : ink->strokes) {
            views.push_back(toView(stroke));
            for (const auto& v : views.back())
                l = std::min(l, v.x), t = std::min(t, v.y), r = std::max(r, v.x),
                b = std::max(b, v.y);
        }
        // `l > r` means the ink has no points, so nothing is drawn for it.
        if (l > r) continue;
        const QRect area = QRectF(QPointF(l, t), QPointF(r, b))
                               .adjusted(-width - 2, -width - 2, width + 2, width + 2)
                               .toAlignedRect()
                               .intersected(rect())
                               .intersected(event->rect());
        if (area.isEmpty()) continue;
        const double dpr = devicePixelRatioF();
        QImage image(area.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.translate(-area.topLeft());
            ip.setBrush(QColor::fromRgb(ink->color & 0xFFFFFF));
            static const std::optional<std::vector<double>> none;
            for (size_t i = 0; i < views.size(); ++i)
                drawSegments(ip, views[i], i < ink->pressures.size() ? ink->pressures[i] : none,
                             width, 0, SIZE_MAX);
        }
        painter.setOpacity(std::clamp(ink->opacity, 0.0, 1.0));
        painter.drawImage(QPointF(area.topLeft()), image);
    }
    painter.setOpacity(opacity);
    // During an erase the layer is drawn unchanged, and the eraser ring follows below.
    const bool drawing = active_ && !active_->erase;
    if (!drawing) {
        painter.drawImage(QPointF(0, 0), layer_);
    } else {
        // The tail changes every sample: paint it opaque onto a copy of the layer's patch.
        const bool bakes = liveStrokeBakes();
        // A baking stroke redraws only its current part from `baked_`; otherwise every part is
        // redrawn in full on a patch covering the whole widget.
        auto [partPoints, pressures] =
            bakes ? slicePart(active_->points, active_->pressures, bakedPartStart_,
                              active_->points.size())
                  : slicePart(active_->points, active_->pressures, 0, active_->points.size());
        std::vector<PdfPoint> view = toView(partPoints);
        const size_t from = bakes ? baked_ : 0;
        if (bakes) {
            // The lead is predicted from the whole stroke in page points and repeats the last
            // pressure, so it is drawn as one more segment.
            if (auto lead = pdfPredictStrokeLead(active_->points)) {
                view.push_back(geometry_.toViewOffset(lead->x, lead->y));
                if (pressures) pressures->push_back(pressures->back());
            }
        }
        // The tail is painted onto a copy of the layer's patch, in device pixels, so the layer
        // itself keeps only final segments.
        const QRect patchRect = (bakes ? liveDirtyRect() : rect()).intersected(rect());
        const double dpr = devicePixelRatioF();
        QImage patch =
            layer_.copy(QRectF(QPointF(patchRect.topLeft()) * dpr, QSizeF(patchRect.size()) * dpr)
                            .toAlignedRect());
        patch.setDevicePixelRatio(dpr);
        {
            QPainter pp(&patch);
            pp.setRenderHint(QPainter::Antialiasing);
            pp.translate(-patchRect.topLeft());
            pp.setBrush(layerColor_);
            if (bakes) {
                drawSegments(pp, view, pressures, layerWidth_, from, SIZE_MAX);
            } else {
                for (const auto& [pts, pr] : parts(*active_))
                    drawSegments(pp, toView(pts), pr, layerWidth_, 0, SIZE_MAX);
            }
        }
        painter.save();
        // The layer is drawn everywhere but the patch and the patch is drawn on its own, so that
        // area is composited once at the ink's opacity.
        painter.setClipRegion(QRegion(event->rect()).subtracted(QRegion(patchRect)));
        painter.drawImage(QPointF(0, 0), layer_);
        painter.restore();
        painter.drawImage(QPointF(patchRect.topLeft()), patch);
    }
    // The hover cursor shows only when no stroke is active and a drawing tool is armed.
    if (hover_ && !active_ && drawToolArmed()) {
        // Black halo, the dot in the stroke's colour and opacity, a white rim; the eraser a ring.
        painter.setOpacity(1);
        painter.setRenderHint(QPainter::Antialiasing);
        const double c = hoverRadius();
        if (controller_.tool() == PdfEditTool::eraser) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(0x14000000));
            painter.drawEllipse(*hover_, c, c);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor::fromRgba(0x66000000), 3));
            painter.drawEllipse(*hover_, c, c);
            painter.setPen(QPen(Qt::white, 1.5));
            painter.drawEllipse(*hover_, c, c);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(0x33000000));
            painter.drawEllipse(*hover_, c + 1.5, c + 1.5);
            QColor dot = QColor::fromRgb(preferences_.color() & 0xFFFFFF);
            dot.setAlphaF(float(std::clamp(preferences_.opacity(), 0.0, 1.0)));
            painter.setBrush(dot);
            painter.setPen(QPen(QColor(255, 255, 255, 178), 1.5));
            painter.drawEllipse(*hover_, c, c);
        }
    }
    // During an erase a ring of the eraser's radius follows the last point.
    if (active_ && active_->erase && !active_->points.empty()) {
        const PdfPoint c =
            geometry_.toViewOffset(active_->points.back().x, active_->points.back().y);
        const double r = preferences_.eraserRadius() * geometry_.scale();
        painter.setOpacity(1);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 0, 0, 160), 1));
        painter.setBrush(QColor(255, 255, 255, 120));
        painter.drawEllipse(toQ(c), r, r);
    }
}

}  // namespace chalkor
