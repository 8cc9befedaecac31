/*
 * Computes marks for a document and paints them over the page viewer's vertical scroll bar.
 * pdfScrollbarMarkers turns outline destinations and annotated pages into fractions of the page
 * strip's total length. PdfScrollbarMarkers keeps that result in markers_, recomputes it when the
 * editing controller or its preferences notify, and only repaints when the viewer changes, since
 * markerY turns each fraction into a pixel row from the bar's current groove. The overlay lets
 * mouse events pass through to the bar; an event filter on the bar takes clicks and tool tips near
 * a mark before the bar handles them.
 */
#include "application/scrollbar_markers.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <functional>

#include "pdf_cos/errors.h"
#include "pdf_document/annotations/annotation.h"
#include "pdf_document/document.h"
#include "pdf_document/outline/outline.h"

namespace chalkor {

namespace {
// Annotation marks are a guide: a huge document is not read whole for them.
constexpr int kMaxAnnotatedPagesRead = 2000;
const QColor kOutlineMark(0x1E, 0x66, 0xD0);
const QColor kAnnotationMark(0xE0, 0x8A, 0x00);
}  // namespace

// Outline marks are pushed first, in depth-first order, and then at most one annotation mark per
// page. markerNear keeps the last hit, so where two marks overlap the annotation mark wins. The
// result is empty when the strip has no pages or no length.
std::vector<PdfScrollbarMarker> pdfScrollbarMarkers(PdfDocument& document,
                                                    const PdfViewerController& viewer,
                                                    bool chapters) {
    std::vector<PdfScrollbarMarker> out;
    const PdfPageStrip& strip = viewer.strip();
    const int count = strip.count();
    double total = 0;
    // Every page counts its extent plus one gap, so the last page carries a trailing gap too. For
    // example, extents 100 and 200 with gap g give a total of 300 + 2g and starts of 0 and 100 +
    // g.
    for (int i = 0; i < count; ++i) total += strip.extent(i) + PdfPageStrip::kPageGap;
    // Written as a negation so that a NaN total is also rejected.
    if (!(total > 0)) return out;
    std::vector<double> starts(size_t(count), 0);
    for (int i = 1; i < count; ++i)
        starts[size_t(i)] = starts[size_t(i - 1)] + strip.extent(i - 1) + PdfPageStrip::kPageGap;
    // Along the strip: the page's start plus how far down the page the top lies.
    auto place = [&](int page, std::optional<double> top) {
        // Page space grows upwards, so box.top() minus the target top is the distance down the
        // page. For example, a box top of 800, a height of 800 and a target of 600 add a quarter
        // of the page's extent to its start.
        double at = starts[size_t(page)];
        const PdfRect box = strip.pages()[size_t(page)].box;
        // The fraction is clamped so that a target outside the box still lands on its own page; a
        // target with no top, or a box of zero height, uses the page start.
        if (top && box.height() > 0)
            at += std::clamp((box.top() - *top) / box.height(), 0.0, 1.0) * strip.extent(page);
        return std::clamp(at / total, 0.0, 1.0);
    };
    if (chapters) {
        const PdfOutline outline = PdfOutline::of(document);
        // Held in a std::function so that the lambda can call itself for the children.
        std::function<void(const std::vector<PdfOutlineItem>&, QStringList)> walk =
            [&](const std::vector<PdfOutlineItem>& items, QStringList path) {
                for (const auto& item : items) {
                    // A copy per item, so sibling titles never pile up in one path.
                    QStringList here = path;
                    const QString title = QString::fromStdString(item.title).trimmed();
                    if (!title.isEmpty()) here << title;
                    // Items with no usable destination add no mark, but their title still reaches
                    // the children's paths.
                    if (item.destination && item.destination->pageIndex < count) {
                        const int page = item.destination->pageIndex;
                        PdfScrollbarMarker m;
                        m.kind = PdfScrollbarMarker::Kind::outline;
                        m.page = page;
                        m.top = item.destination->top();
                        m.position = place(page, m.top);
                        // If the item and all of its ancestors have blank titles, the mark is
                        // labelled with the viewer's page label.
                        m.label = here.isEmpty()
                                      ? chalkorText("Page %1").arg(viewer.pageLabel(page))
                                      : here.join(" \u203A ");
                        out.push_back(m);
                    }
                    // Children are walked whether or not the item itself produced a mark.
                    walk(item.children, here);
                }
            };
        walk(outline.items, {});
    }
    // Pages beyond the cap get no annotation mark, however many annotations they hold.
    for (int page = 0; page < count && page < kMaxAnnotatedPagesRead; ++page) {
        int shown = 0;
        std::optional<double> top;
        for (const auto& a : pdfPageAnnotations(document.shared_from_this(), page)) {
            const std::string& s = a.subtype();
            // These subtypes neither count towards the page's total nor set its top.
            if (s == "Popup" || s == "Link" || s == "Widget") continue;
            ++shown;
            // The largest rect top is the annotation highest on the page, which is where the mark
            // points.
            if (!top || a.rect().top() > *top) top = a.rect().top();
        }
        if (shown == 0) continue;
        PdfScrollbarMarker m;
        m.kind = PdfScrollbarMarker::Kind::annotation;
        m.page = page;
        m.top = top;
        m.position = place(page, top);
        m.label = (shown == 1 ? chalkorText("Page %1: one annotation")
                              : chalkorText("Page %1: %2 annotations").arg(shown))
                      .arg(viewer.pageLabel(page));
        out.push_back(m);
    }
    return out;
}

// The overlay is a child of the bar, so it is destroyed with it and drawn over it.
PdfScrollbarMarkers::PdfScrollbarMarkers(PdfEditingController& editing, PdfViewerController& viewer,
                                         QScrollBar* bar)
    : QWidget(bar), editing_(editing), viewer_(viewer), bar_(bar) {
    setObjectName("pdf-scrollbar-markers");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    bar_->installEventFilter(this);
    // The refresh is posted to the event loop, so it runs after the controller has finished
    // notifying, not inside its callback.
    listener_ =
        editing_.addListener([this] { QTimer::singleShot(0, this, [this] { refresh(); }); });
    preferencesListener_ = editing_.preferences().addListener([this] { refresh(); });
    // A view change only repaints: the marks' fractions stay the same, and markerY reads the bar
    // afresh.
    connect(&viewer_, &PdfViewerController::changed, this, [this] { update(); });
    connect(&viewer_, &PdfViewerController::viewportChanged, this, [this] {
        // The layout changes with the zoom; marks are fractions of it.
        if (viewer_.pageCount() > 0) update();
    });
    refresh();
}

PdfScrollbarMarkers::~PdfScrollbarMarkers() {
    editing_.removeListener(listener_);
    editing_.preferences().removeListener(preferencesListener_);
}

// Only CosException is caught; it leaves the bar with no marks rather than stale ones. The
// chapters preference is read again on every refresh.
void PdfScrollbarMarkers::refresh() {
    try {
        markers_ = pdfScrollbarMarkers(*editing_.document(), viewer_,
                                       editing_.preferences().boolValue("showScrollbarChapters"));
    } catch (const CosException& e) {
        qWarning("Chalkor: the scroll bar marks could not be read: %s", e.what());
        markers_.clear();
    }
    update();
}

// For example, a groove at top 16 with height 210 puts a mark at 0.5 on row 16 + 5 + lround(0.5 ×
// 200) = 121. The 5-pixel inset at each end keeps marks at 0 and 1 inside the groove.
int PdfScrollbarMarkers::markerY(const PdfScrollbarMarker& m) const {
    QStyleOptionSlider option;
    option.initFrom(bar_);
    // Vertical is forced, because the groove rect depends on orientation.
    option.orientation = Qt::Vertical;
    option.minimum = bar_->minimum();
    option.maximum = bar_->maximum();
    option.sliderPosition = bar_->sliderPosition();
    option.pageStep = bar_->pageStep();
    const QRect groove = bar_->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                       QStyle::SC_ScrollBarGroove, bar_);
    // A style that reports no groove falls back to the whole bar.
    const QRect track = groove.isValid() ? groove : bar_->rect();
    return track.top() + 5 + int(std::lround(m.position * std::max(0, track.height() - 10)));
}

void PdfScrollbarMarkers::paintEvent(QPaintEvent*) {
    // Geometry is synced here as well, in case the bar changed size before the filter saw a
    // resize.
    if (geometry() != bar_->rect()) setGeometry(bar_->rect());
    QPainter p(this);
    for (const auto& m : markers_) {
        const int y = markerY(m);
        // A 3-pixel band centred on the mark's row, inset by 1 pixel on each side.
        p.fillRect(QRect(1, y - 1, width() - 2, 3),
                   m.kind == PdfScrollbarMarker::Kind::outline ? kOutlineMark : kAnnotationMark);
    }
}

const PdfScrollbarMarker* PdfScrollbarMarkers::markerNear(int y) const {
    const PdfScrollbarMarker* hit = nullptr;
    for (const auto& m : markers_)
        if (std::abs(markerY(m) - y) <= kHitSlop) hit = &m;  // the last one wins
    return hit;
}

// The page jump comes first. Then, when the target lies more than 1 point below the page top, a
// band reaching 40 points below the target, clipped to the box, is shown. For example, a box 0…800
// and a top of 600 show 560…600.
void PdfScrollbarMarkers::go(const PdfScrollbarMarker& m) {
    viewer_.jumpToPage(m.page);
    // The page check guards the index when the document has lost pages since the last refresh.
    if (m.top && m.page < viewer_.pageCount()) {
        const PdfRect box = viewer_.strip().pages()[size_t(m.page)].box;
        if (*m.top < box.top() - 1)
            viewer_.showRect(m.page, PdfRect(box.left(), std::max(box.bottom(), *m.top - 40),
                                             box.right(), std::min(box.top(), *m.top)));
    }
}

bool PdfScrollbarMarkers::eventFilter(QObject* watched, QEvent* event) {
    if (watched != bar_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Resize:
            // raise keeps the overlay above the bar's other children after each resize.
            setGeometry(bar_->rect());
            raise();
            break;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Other buttons fall through, so the bar handles them as usual.
            if (e->button() != Qt::LeftButton) break;
            if (const auto* m = markerNear(int(e->position().y()))) {
                // A mark under the slider still goes to the mark: the slider moves with it.
                go(*m);
                // Consuming the press stops the bar from paging or starting a slider drag.
                return true;
            }
            break;
        }
        case QEvent::ToolTip: {
            auto* e = static_cast<QHelpEvent*>(event);
            if (const auto* m = markerNear(e->pos().y())) {
                // The event is consumed, so the bar shows no tool tip of its own.
                QToolTip::showText(e->globalPos(), m->label, bar_);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace chalkor
