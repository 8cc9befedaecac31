/*
 * Shows the scratch pad as a floating frame over an area widget: a header row of tool buttons
 * above a ScratchPadCanvas, both working on one shared ScratchPadController. The canvas and the
 * panel each add a controller listener (the canvas repaints, the panel syncs its buttons) and
 * remove it in their destructors. The canvas turns mouse and tablet input into stroke calls under
 * two pointer ids and refuses finger input. A drag on its bottom-left grip goes to the panel
 * through onResizeDrag, which resizes the panel and places it with scratchPadGeometry.
 * placeScratchPadOnPage applies the erasers to the strokes and adds what is left as ink
 * annotations centred on a page.
 */
#include "application/scratch_pad_panel.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QScrollArea>
#include <QTabletEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/tool_icons.h"
#include "pdf_editor/l10n/catalogue.h"
#include "pdf_editor/page_geometry.h"

namespace chalkor {

namespace {

// ARGB colours offered in the colour menu; the fourth one equals the controller's kDefaultColor.
constexpr uint32_t kSwatches[] = {0xFFE53935, 0xFFFFD100, 0xFF43A047, 0xFF1E88E5, 0xFF000000};
// Pointer ids: the mouse and the pen each draw one stroke at a time.
constexpr int kMousePointer = 1;
constexpr int kPenPointer = 2;

// Returns the untranslated label, which callers pass through tr. Any width not listed here, 8
// included, is called "Extra thick".
const char* widthName(double w) {
    if (w == 2) return CHALKOR_TEXT_NOOP("Thin");
    if (w == 3) return CHALKOR_TEXT_NOOP("Default");
    if (w == 4) return CHALKOR_TEXT_NOOP("Medium");
    if (w == 6) return CHALKOR_TEXT_NOOP("Thick");
    return CHALKOR_TEXT_NOOP("Extra thick");
}

// A 32 x 32 face: a line of the pen width, or the palette in the pen colour.
QIcon widthFace(double width, QColor color) {
    QPixmap face(32, 32);
    face.fill(Qt::transparent);
    QPainter p(&face);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 16), QPointF(26, 16));
    return QIcon(face);
}

// The ringed face has a thick dark outline and marks the current colour; the others get a thin
// grey outline.
QIcon swatchFace(QColor color, bool ringed) {
    QPixmap face(32, 32);
    face.fill(Qt::transparent);
    QPainter p(&face);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(ringed ? QPen(QColor(0x20, 0x20, 0x20), 3) : QPen(QColor(0x90, 0x90, 0x90), 1));
    p.drawEllipse(QRectF(5, 5, 22, 22));
    return QIcon(face);
}

}  // namespace

// The panel sits 16 from the area's top and right edges. Its width and height are clamped so that
// 24 of the area stays free on each axis, with a minimum of 424 by 160 when the area allows it.
// For example, an area of 1000x700 with a stored size of 300x100 gives a width of 424 and a height
// of 160, so the rect is (560,16,424,160). In a 300x150 area the panel is 276x126 whatever size is
// stored.
QRect scratchPadGeometry(QSize area, QSize stored) {
    const int a = std::max(0, area.width() - 24);
    const int b = std::max(0, area.height() - 24);
    const int w = std::clamp(stored.width(), std::min(424, a), a);
    const int h = std::clamp(stored.height(), std::min(160, b), b);
    return QRect(area.width() - 16 - w, 16, w, h);
}

// Returns false, without editing, when no ink is left after erasing, when there is no document, or
// when the page index is out of range. Otherwise it returns the result of editing.apply.
bool placeScratchPadOnPage(const std::vector<ScratchPadStroke>& strokes,
                           PdfEditingController& editing, int page) {
    // The ink that shows: each eraser cuts what was drawn before it (half its width around its
    // path), as the panel paints it.
    struct Visible {
        std::vector<PdfPoint> points;
        uint32_t color;
        double width;
    };
    std::vector<Visible> visible;
    for (const ScratchPadStroke& s : strokes) {
        std::vector<PdfPoint> path;
        for (QPointF p : s.points) path.push_back({p.x(), p.y()});
        // Strokes without points are skipped, erasers included.
        if (path.empty()) continue;
        if (!s.erases) {
            visible.push_back({std::move(path), s.color, s.width});
            continue;
        }
        std::vector<Visible> kept;
        for (Visible& v : visible) {
            // A single-point stroke is doubled so that it reaches pdfEraseAlongPath as a two-point
            // path.
            if (v.points.size() == 1) v.points.push_back(v.points[0]);
            // Each visible piece is replaced by what the eraser leaves of it, and the pieces keep
            // their colour and width. An 18-wide eraser cuts 9 to each side of its path.
            for (auto& piece : pdfEraseAlongPath({v.points}, path, s.width / 2))
                kept.push_back({std::move(piece), v.color, v.width});
        }
        visible = std::move(kept);
    }
    if (visible.empty() || !editing.document()) return false;
    const auto& pages = editing.document()->pages();
    if (page < 0 || page >= int(pages.size())) return false;
    const PdfPage& target = *pages.at(size_t(page));
    // In view orientation at one pixel per point: what is upright on screen stays upright.
    PdfPageGeometry geometry(target.cropBox(), target.rotation(), 1);
    // The page's width and height in points, as oriented on screen.
    const double viewW = geometry.viewWidth() / geometry.scale();
    const double viewH = geometry.viewHeight() / geometry.scale();
    // The bounding box of every point, widened by half the widest stroke so that round caps are
    // not cut off.
    double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
    double widest = 0;
    for (const Visible& v : visible) {
        widest = std::max(widest, v.width);
        for (PdfPoint p : v.points) {
            left = std::min(left, p.x), right = std::max(right, p.x);
            top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        }
    }
    left -= widest / 2, top -= widest / 2, right += widest / 2, bottom += widest / 2;
    // Both sides are at least 1, so that a single dot does not lead to a division by zero.
    const double w = std::max(1.0, right - left), h = std::max(1.0, bottom - top);
    // The ink shrinks to fit 80% of the page in each direction and is never enlarged. For 1000x200
    // of ink on a 612x792 view, the limits are 0.4896 and 3.168, so the scale is 0.4896.
    const double scale = std::min({1.0, viewW * 0.8 / w, viewH * 0.8 / h});
    // dx and dy centre the scaled box on the page. In the example above, dx = (612 - 489.6)/2 -
    // left*0.4896.
    const double dx = (viewW - w * scale) / 2 - left * scale;
    const double dy = (viewH - h * scale) / 2 - top * scale;
    // Each colour and width pair becomes one ink annotation holding all of its lines. The map
    // orders the annotations by colour, then by width.
    std::map<std::pair<uint32_t, double>, std::vector<std::vector<PdfPoint>>> groups;
    for (const Visible& v : visible) {
        std::vector<PdfPoint> points;
        for (PdfPoint p : v.points)
            points.push_back(geometry.toPagePoint(
                {(p.x * scale + dx) * geometry.scale(), (p.y * scale + dy) * geometry.scale()}));
        groups[{v.color, v.width}].push_back(std::move(points));
    }
    // When the author preference is empty, spec.author keeps its default.
    const std::string author = editing.preferences().textValue("author");
    // Every group is added inside a single apply call.
    return editing.apply([&](PdfEditor& editor) {
        PdfAnnotationEditing annotations(editor);
        for (const auto& [style, lines] : groups) {
            PdfAnnotationStyleSpec spec;
            // The low 24 bits hold the RGB colour and the top byte the opacity: 0x801E88E5 gives
            // colour 0x1E88E5 and opacity 128/255, about 0.502.
            spec.color = int(style.first & 0xFFFFFF);
            spec.opacity = ((style.first >> 24) & 0xFF) / 255.0;
            // The line width is scaled with the drawing so that it keeps its proportion.
            spec.width = style.second * scale;
            if (!author.empty()) spec.author = author;
            annotations.addInk(page, lines, spec);
        }
    });
}

// --- The drawing area ---

ScratchPadCanvas::ScratchPadCanvas(ScratchPadController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName("chalkor-scratch-pad-canvas");
    // paintPad fills the whole rect with white, so no background is needed underneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Fingers do not draw here; their synthesized mouse events are refused below.
    setAttribute(Qt::WA_AcceptTouchEvents, true);
    setMouseTracking(false);
    // Any change in the controller repaints the canvas. The listener is removed in the destructor
    // because the controller outlives the canvas.
    listener_ = controller_.addListener([this] { update(); });
    auto* grip = new QLabel(this);
    grip->setObjectName("chalkor-scratch-pad-grip");
    grip->setPixmap(pdfIcon("resize-grip").pixmap(24, 24));
    grip->setToolTip(tr("Drag to resize"));
    // Presses pass through the grip label to the canvas, where inHandle decides whether they
    // resize.
    grip->setAttribute(Qt::WA_TransparentForMouseEvents);
    grip->setGeometry(12, 0, 24, 24);
    grip->setCursor(Qt::SizeBDiagCursor);
}

ScratchPadCanvas::~ScratchPadCanvas() {
    controller_.removeListener(listener_);
}

// Draws a grid line every kGrid pixels, then composites the strokes from a separate layer.
void ScratchPadCanvas::paintPad(QPainter& painter) const {
    const QRectF area = rect();
    painter.fillRect(area, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(kGridColor), 0.6));
    for (int x = kGrid; x < width(); x += kGrid)
        painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    for (int y = kGrid; y < height(); y += kGrid)
        painter.drawLine(QPointF(0, y), QPointF(width(), y));
    // The strokes on a layer of their own, so that erasers clear ink but never the grid.
    const qreal ratio = painter.device()->devicePixelRatioF();
    // The layer uses the device pixel ratio so that ink stays sharp on high-density screens.
    QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    QPainter ink(&layer);
    ink.setRenderHint(QPainter::Antialiasing);
    auto draw = [&ink](const std::vector<QPointF>& points, QColor color, double width,
                       bool erases) {
        if (points.empty()) return;
        // Erasers paint with Clear, which punches holes only in earlier ink on this layer.
        ink.setCompositionMode(erases ? QPainter::CompositionMode_Clear
                                      : QPainter::CompositionMode_SourceOver);
        // A lone point becomes a filled dot as wide as the stroke; for an eraser, that dot is
        // cleared.
        if (points.size() == 1) {
            ink.setPen(Qt::NoPen);
            ink.setBrush(color);
            ink.drawEllipse(points[0], width / 2, width / 2);
            return;
        }
        QPainterPath path(points[0]);
        for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
        ink.setBrush(Qt::NoBrush);
        ink.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        ink.drawPath(path);
    };
    for (const ScratchPadStroke& s : controller_.strokes())
        draw(s.points, QColor::fromRgba(s.color), s.width, s.erases);
    // The stroke in progress is drawn last, over the finished ones; when it has no points, draw
    // returns at once.
    draw(controller_.activePoints(), QColor::fromRgba(controller_.activeStrokeColor()),
         controller_.activeStrokeWidth(), controller_.activeErases());
    ink.end();
    painter.drawImage(QPointF(0, 0), layer);
}

// The image has a pixel ratio of 1, so paintPad builds its layer at the widget's logical size.
QImage ScratchPadCanvas::render() const {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    paintPad(painter);
    return image;
}

void ScratchPadCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPad(painter);
}

// Points are kept within 0 to width-1 and 0 to height-1; a zero-sized canvas pins them to 0.
QPointF ScratchPadCanvas::clamp(QPointF p) const {
    return QPointF(std::clamp(p.x(), 0.0, double(std::max(0, width() - 1))),
                   std::clamp(p.y(), 0.0, double(std::max(0, height() - 1))));
}

// The square of side kHandle at the canvas's bottom-left corner.
bool ScratchPadCanvas::inHandle(QPointF p) const {
    return p.x() < kHandle && p.y() >= height() - kHandle;
}

namespace {

// Mouse events that Qt makes from touches carry a touchscreen device, and this is how they are
// spotted.
bool fromFinger(const QMouseEvent* event) {
    const QPointingDevice* device = event->pointingDevice();
    return device && device->type() == QInputDevice::DeviceType::TouchScreen;
}

}  // namespace

void ScratchPadCanvas::mousePressEvent(QMouseEvent* event) {
    if (fromFinger(event) || event->button() != Qt::LeftButton) return;
    // A press in the grip starts a resize instead of a stroke; without onResizeDrag it only sets
    // resizing_.
    if (inHandle(event->position())) {
        resizing_ = true;
        if (onResizeDrag) onResizeDrag(event->globalPosition().toPoint(), true, false);
        return;
    }
    controller_.beginStroke(clamp(event->position()), false, kMousePointer);
}

void ScratchPadCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (fromFinger(event)) return;
    if (resizing_) {
        if (onResizeDrag) onResizeDrag(event->globalPosition().toPoint(), false, false);
        return;
    }
    // Mouse tracking is off, so moves arrive only while a button is held. appendPoint ignores them
    // unless the mouse owns the stroke.
    controller_.appendPoint(clamp(event->position()), kMousePointer);
}

void ScratchPadCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (fromFinger(event)) return;
    if (resizing_) {
        resizing_ = false;
        if (onResizeDrag) onResizeDrag(event->globalPosition().toPoint(), false, true);
        return;
    }
    // The release position becomes the stroke's last point before the stroke ends.
    controller_.appendPoint(clamp(event->position()), kMousePointer);
    controller_.endStroke(kMousePointer);
}

void ScratchPadCanvas::tabletEvent(QTabletEvent* event) {
    const QPointF p = clamp(event->position());
    // The pen's eraser end erases whatever tool is selected.
    const bool eraserEnd = event->pointerType() == QPointingDevice::PointerType::Eraser;
    switch (event->type()) {
        case QEvent::TabletPress:
            // A pen press in the grip does nothing: the pen cannot resize the panel.
            if (!inHandle(event->position())) controller_.beginStroke(p, eraserEnd, kPenPointer);
            break;
        case QEvent::TabletMove:
            controller_.appendPoint(p, kPenPointer);
            break;
        case QEvent::TabletRelease:
            controller_.appendPoint(p, kPenPointer);
            controller_.endStroke(kPenPointer);
            break;
        default:
            break;
    }
    // Accepted: no mouse events are made from the pen.
    event->accept();
}

bool ScratchPadCanvas::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            // Taken and dropped: a finger neither draws nor becomes a mouse.
            event->accept();
            return true;
        // A cancelled touch drops any stroke in progress, from the mouse or the pen.
        case QEvent::TouchCancel:
            controller_.cancelStroke();
            return true;
        default:
            return QWidget::event(event);
    }
}

// --- The panel ---

QToolButton* ScratchPadPanel::action(const QString& name, const QString& icon, const QString& tip) {
    // Every button is 48x48 with a 32x32 icon, and its tip also serves as the accessible name.
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    if (!icon.isEmpty()) b->setIcon(pdfIcon(icon));
    b->setIconSize(QSize(32, 32));
    b->setFixedSize(48, 48);
    b->setAutoRaise(true);
    return b;
}

ScratchPadPanel::ScratchPadPanel(ScratchPadController& controller, QWidget* area)
    : QFrame(area), controller_(controller), area_(area) {
    setObjectName("chalkor-scratch-pad");
    setFrameShape(QFrame::Box);
    setLineWidth(2);
    setAutoFillBackground(true);
    // Border and background share the header's dark colour, so the 2-pixel frame blends with the
    // header.
    QPalette framePalette = palette();
    framePalette.setColor(QPalette::WindowText, QColor(0x26, 0x32, 0x38));
    framePalette.setColor(QPalette::Window, QColor(0x26, 0x32, 0x38));
    setPalette(framePalette);

    auto* header = new QWidget(this);
    header->setObjectName("chalkor-scratch-pad-header");
    header->setFixedHeight(kHeader);
    QPalette dark = header->palette();
    dark.setColor(QPalette::Window, QColor(0x26, 0x32, 0x38));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x37, 0x47, 0x4F));
    header->setPalette(dark);
    header->setAutoFillBackground(true);
    title_ = new QLabel(tr("Scratch Pad"), header);
    title_->setObjectName("chalkor-scratch-pad-title");

    color_ = action("chalkor-scratch-pad-color", "", tr("Pen color"));
    color_->setPopupMode(QToolButton::InstantPopup);
    auto* colorMenu = new QMenu(color_);
    // The menu is rebuilt each time it opens, so the ring follows the current colour.
    connect(colorMenu, &QMenu::aboutToShow, this, [this, colorMenu] {
        colorMenu->clear();
        int n = 1;
        for (uint32_t c : kSwatches) {
            QAction* a =
                colorMenu->addAction(swatchFace(QColor::fromRgba(c), controller_.color() == c),
                                     tr("Pen color %1").arg(n));
            a->setObjectName(QString("chalkor-scratch-pad-swatch-%1").arg(n++));
            a->setToolTip(a->text());
            connect(a, &QAction::triggered, this, [this, c] { controller_.setColor(c); });
        }
        QAction* custom = colorMenu->addAction(pdfIcon("more-colors"), tr("Custom color"));
        custom->setObjectName("chalkor-scratch-pad-custom-color");
        custom->setToolTip(tr("Choose a custom pen color"));
        connect(custom, &QAction::triggered, this, [this] {
            QColor chosen = QColorDialog::getColor(QColor::fromRgba(controller_.color()), this,
                                                   tr("Choose a custom pen color"));
            // A cancelled dialog returns an invalid colour, and the pen colour stays as it was.
            if (chosen.isValid()) controller_.setColor(chosen.rgba());
        });
    });
    color_->setMenu(colorMenu);

    width_ = action("chalkor-scratch-pad-width", "", QString());
    width_->setPopupMode(QToolButton::InstantPopup);
    auto* widthMenu = new QMenu(width_);
    // Rebuilt on each opening, so the checked entry matches the current pen width.
    connect(widthMenu, &QMenu::aboutToShow, this, [this, widthMenu] {
        widthMenu->clear();
        for (double w : ScratchPadController::kPenWidths) {
            QAction* a = widthMenu->addAction(widthFace(w, Qt::black),
                                              tr("%1 \u2013 %2 px").arg(tr(widthName(w))).arg(w));
            a->setObjectName(QString("chalkor-scratch-pad-width-%1").arg(w));
            a->setCheckable(true);
            a->setChecked(controller_.penWidth() == w);
            a->setToolTip(tr("%1: %2 logical pixels").arg(tr(widthName(w))).arg(w));
            connect(a, &QAction::triggered, this, [this, w] { controller_.setPenWidth(w); });
        }
    });
    width_->setMenu(widthMenu);

    pen_ = action("chalkor-scratch-pad-pen", "ink", tr("Pen"));
    eraser_ = action("chalkor-scratch-pad-eraser", "eraser", tr("Eraser"));
    undo_ = action("chalkor-scratch-pad-undo", "undo", tr("Undo"));
    redo_ = action("chalkor-scratch-pad-redo", "redo", tr("Redo"));
    clear_ = action("chalkor-scratch-pad-clear", "clear", tr("Clear"));
    place_ = action("chalkor-scratch-pad-place", "place-on-page", tr("Place on the current page"));
    // Their checked state is set by sync from the controller's tool.
    for (QToolButton* b : {pen_, eraser_}) b->setCheckable(true);
    connect(pen_, &QToolButton::clicked, this,
            [this] { controller_.selectTool(ScratchPadTool::pen); });
    connect(eraser_, &QToolButton::clicked, this,
            [this] { controller_.selectTool(ScratchPadTool::eraser); });
    connect(undo_, &QToolButton::clicked, this, [this] { controller_.undo(); });
    connect(redo_, &QToolButton::clicked, this, [this] { controller_.redo(); });
    connect(clear_, &QToolButton::clicked, this, [this] { controller_.clear(); });
    connect(place_, &QToolButton::clicked, this, [this] { place(); });

    close_ = action("chalkor-scratch-pad-close", "close", tr("Close"));
    // Uses onClose when it is set, and otherwise hides the panel; hiding cancels a stroke in
    // progress through hideEvent.
    connect(close_, &QToolButton::clicked, this, [this] {
        if (onClose)
            onClose();
        else
            hide();
    });

    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(0);
    for (QToolButton* b : {color_, width_, pen_, eraser_, undo_, redo_, clear_, place_})
        actionRow->addWidget(b);
    // The buttons sit in a horizontal scroll area, so a narrow panel can still reach all of them.
    auto* scroller = new QScrollArea(header);
    scroller->setObjectName("chalkor-scratch-pad-actions");
    scroller->setWidget(actions);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setFixedHeight(kHeader);
    scroller->setAutoFillBackground(false);
    scroller->viewport()->setAutoFillBackground(false);
    actions->setAutoFillBackground(false);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 0, 0, 0);
    headerRow->setSpacing(4);
    headerRow->addWidget(title_);
    headerRow->addWidget(scroller, 1);
    headerRow->addWidget(close_);

    canvas_ = new ScratchPadCanvas(controller_, this);
    // On start, stores the panel geometry and the pointer's offset inside the grip. Each later
    // move keeps the right edge fixed and lets the bottom edge follow the pointer. If the panel
    // started at left 560 with width 424 (right edge 984) and the grip's left edge is dragged to
    // x=500, the wanted width is 484.
    canvas_->onResizeDrag = [this](QPoint global, bool start, bool end) {
        const QPoint inArea = area_->mapFromGlobal(global);
        if (start) {
            dragStart_ = geometry();
            // The pointer's offset within the grip (its square at the canvas's bottom left).
            const QPoint gripTopLeft =
                canvas_->mapTo(area_, QPoint(0, canvas_->height() - ScratchPadCanvas::kHandle));
            dragOffset_ = inArea - gripTopLeft;
            return;
        }
        // A move without a start, or after the end, is ignored because dragStart_ is null.
        if (dragStart_.isNull()) return;
        const QPoint p = inArea - dragOffset_;
        QSize wanted(dragStart_.left() + dragStart_.width() - p.x(),
                     p.y() + ScratchPadCanvas::kHandle - dragStart_.top());
        // The size is clamped to the area before it is stored.
        setStoredSize(scratchPadGeometry(area_->size(), wanted).size());
        if (end) dragStart_ = QRect();
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(canvas_, 1);

    listener_ = controller_.addListener([this] { sync(); });
    // Watching the area lets the panel re-clamp itself when the area is resized.
    area_->installEventFilter(this);
    sync();
    relayout();
}

ScratchPadPanel::~ScratchPadPanel() {
    controller_.removeListener(listener_);
}

// Calls sync so that the place button's state follows the handler.
void ScratchPadPanel::setPlaceHandler(std::function<bool()> place) {
    placeHandler_ = std::move(place);
    sync();
}

// The handler's result is ignored.
void ScratchPadPanel::place() {
    if (placeHandler_) placeHandler_();
}

void ScratchPadPanel::setStoredSize(QSize size) {
    stored_ = size;
    relayout();
}

void ScratchPadPanel::relayout() {
    setGeometry(scratchPadGeometry(area_->size(), stored_));
    // Raising keeps the panel above the area's other children.
    raise();
}

void ScratchPadPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The title is shown only when the panel is at least 520 wide, leaving room for the buttons.
    title_->setVisible(width() >= 520);
}

void ScratchPadPanel::hideEvent(QHideEvent* event) {
    // Closing keeps the strokes and the history; only a stroke in progress goes.
    controller_.cancelStroke();
    QFrame::hideEvent(event);
}

bool ScratchPadPanel::eventFilter(QObject* watched, QEvent* event) {
    // stored_ is left unchanged, so when the area grows again the panel returns to its stored
    // size.
    if (watched == area_ && event->type() == QEvent::Resize) relayout();
    return QFrame::eventFilter(watched, event);
}

void ScratchPadPanel::sync() {
    const QColor pen = QColor::fromRgba(controller_.color());
    color_->setIcon(swatchFace(pen, false));
    width_->setIcon(widthFace(controller_.penWidth(), Qt::white));
    const QString widthTip = tr("Pen width: %1 px").arg(controller_.penWidth());
    width_->setToolTip(widthTip);
    width_->setAccessibleName(widthTip);
    pen_->setChecked(controller_.tool() == ScratchPadTool::pen);
    eraser_->setChecked(controller_.tool() == ScratchPadTool::eraser);
    undo_->setEnabled(controller_.canUndo());
    redo_->setEnabled(controller_.canRedo());
    clear_->setEnabled(controller_.canClear());
    // Only finished strokes count, not a stroke in progress. Placing can still fail if erasers
    // have removed all the ink.
    place_->setEnabled(placeHandler_ && !controller_.strokes().empty());
}

}  // namespace chalkor
