/*
 * Shows the open document's pages as a column of thumbnails and runs the page commands on them.
 * PdfThumbnailSidebar owns a PdfThumbnailCache and a PdfThumbnailList whose TileDelegate paints
 * each row from the cache, keeping the last picture of a row until a new one arrives. The list
 * turns presses, drags, drops and keys into calls on the sidebar (movePages, importPdf,
 * deletePages), and on every scroll or resize asks the cache for the tiles in view. The sidebar
 * runs each edit through the editing controller; the editing listener then makes the cache follow
 * the revision and rebuilds the rows, restoring a selection saved by selectAfterward. A
 * single-shot timer prefetches pages around the current one once the cache and viewer are idle.
 */
#include "application/page_thumbnails.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "application/atomic_file.h"
#include "application/file_system.h"
#include "application/menu_actions.h"
#include "application/page_range_dialog.h"
#include "application/template_catalog.h"
#include "pdf_document/document.h"
#include "pdf_document/outline/page_labels.h"
#include "pdf_document/pages/page_editing.h"
#include "pdf_editor/editing/tool_icons.h"

namespace chalkor {

namespace {

// Room around each picture: the label row under it and the tile's margins.
constexpr int kLabelHeight = 28;
constexpr int kMargin = 6;
// The one accent colour: the selection fill and outline, the current page's border and the
// insertion mark.
const QColor kPrimary(0x1E, 0x66, 0xD0);

// Selections and moving sets go through this so they come out ascending and each once, which
// binary_search and front()/back() below depend on.
std::vector<int> sortedUnique(std::vector<int> pages) {
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

// Sizes every tile from the page's aspect and paints it: selection highlight, picture, border and
// label.
class TileDelegate : public QStyledItemDelegate {
public:
    TileDelegate(PdfThumbnailList& list, PdfThumbnailCache& cache, PdfViewerController& viewer,
                 PdfEditingController& editing)
        : QStyledItemDelegate(&list),
          list_(list),
          cache_(cache),
          viewer_(viewer),
          editing_(editing) {}

    // Height follows the width through the page's aspect: with a tile width of 200 and aspect
    // 1.294, ceil(258.8) = 259, plus 28 for the label and 12 of margins gives 299; the width is
    // 212.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int w = list_.tileWidth();
        return QSize(w + 2 * kMargin,
                     int(std::ceil(w * aspect(index.row()))) + kLabelHeight + 2 * kMargin);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int page = index.row();
        const bool selected = option.state & QStyle::State_Selected;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Inset by 2 so neighbouring selection highlights do not touch.
        const QRectF tile = QRectF(option.rect).adjusted(2, 2, -2, -2);
        if (selected) {
            QColor fill = kPrimary;
            fill.setAlphaF(0.2);
            p->setBrush(fill);
            p->setPen(QPen(kPrimary, 1.5));
            p->drawRoundedRect(tile, 6, 6);
        }
        const int w = list_.tileWidth();
        const int h = int(std::ceil(w * aspect(page)));
        const QRect frame(option.rect.left() + kMargin, option.rect.top() + kMargin, w, h);
        const qreal dpr = list_.devicePixelRatioF();
        // Asked for at device pixels so a high-density screen gets a sharp picture; a null image
        // means there is none at this width yet.
        QImage image = cache_.thumbnail(page, int(std::lround(w * dpr)));
        if (!image.isNull()) {
            last_[page] = image;
        } else if (auto it = last_.find(page); it != last_.end()) {
            image = it->second;  // the previous picture until the new one lands
        }
        p->setPen(Qt::NoPen);
        p->setBrush(Qt::white);
        // A white sheet first, so a page still without a picture shows as blank paper rather than
        // the list's background.
        p->drawRect(frame);
        if (!image.isNull()) {
            p->setRenderHint(QPainter::SmoothPixmapTransform);
            p->drawImage(QRectF(frame), image);
        }
        // The page the viewer shows gets a 2-pixel accent border; the others get a 1-pixel border
        // in the palette's Mid colour.
        const bool current = page == viewer_.currentPage();
        p->setBrush(Qt::NoBrush);
        p->setPen(current ? QPen(kPrimary, 2) : QPen(option.palette.color(QPalette::Mid), 1));
        p->drawRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5));
        QFont font = option.font;
        font.setBold(selected);
        p->setFont(font);
        p->setPen(selected ? kPrimary : option.palette.color(QPalette::Text));
        const QRect label(option.rect.left(), frame.bottom() + 1, option.rect.width(),
                          kLabelHeight);
        // The row's text is the page label rebuild() set, centred in the band under the picture.
        p->drawText(label, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        p->restore();
    }

    // Drops every remembered picture, so a row whose thumbnail is not cached draws blank until it
    // arrives.
    void forget() { last_.clear(); }

private:
    // The page's aspect, used as height over width; rows outside the viewer's strip and
    // non-positive aspects fall back to 1.294, and others are clamped to 0.1..10 so a degenerate
    // page cannot make a tile vanish or tower.
    double aspect(int page) const {
        const auto& pages = viewer_.strip().pages();
        if (page < 0 || page >= int(pages.size())) return 1.294;
        const double a = pages[size_t(page)].aspect();
        return a > 0 ? std::clamp(a, 0.1, 10.0) : 1.294;
    }

    PdfThumbnailList& list_;
    PdfThumbnailCache& cache_;
    PdfViewerController& viewer_;
    PdfEditingController& editing_;
    // Keyed by row and written from the const paint, hence mutable.
    mutable std::map<int, QImage> last_;
};

}  // namespace

// Slot is a gap between tiles, 0..count; the answer lists the old index at each new position, or
// nothing when the input is invalid or the move would change nothing. With count 5, pages 1 and 2
// and slot 4: below = 2, start = 2, the others give 0, 3, 4 and the insertion gives 0, 3, 1, 2, 4.
// Slots 1, 2 and 3 all yield start 1 and return nothing, since the block is already there.
std::optional<std::vector<int>> pdfPageSlotOrder(int count, std::vector<int> moving, int slot) {
    moving = sortedUnique(std::move(moving));
    if (moving.empty() || count <= 0 || moving.front() < 0 || moving.back() >= count)
        return std::nullopt;
    slot = std::clamp(slot, 0, count);
    // Moving pages above the slot leave the list before it, so the slot moves up by that many in
    // the remaining pages.
    const int below =
        int(std::count_if(moving.begin(), moving.end(), [&](int p) { return p < slot; }));
    const int start = slot - below;
    const bool contiguous = moving.back() - moving.front() + 1 == int(moving.size());
    // A scattered set is never a no-op: moving pages 0 and 3 to slot 0 gathers them as 0, 3, 1, 2,
    // 4.
    if (contiguous && moving.front() == start) return std::nullopt;
    std::vector<int> order;
    order.reserve(size_t(count));
    for (int p = 0; p < count; ++p)
        if (!std::binary_search(moving.begin(), moving.end(), p)) order.push_back(p);
    order.insert(order.begin() + start, moving.begin(), moving.end());
    return order;
}

// --- The list ---------------------------------------------------------------------------------

PdfThumbnailList::PdfThumbnailList(PdfThumbnailSidebar& sidebar, PdfThumbnailCache& cache,
                                   PdfViewerController& viewer)
    : sidebar_(sidebar), cache_(cache), viewer_(viewer) {
    setObjectName("pdf-thumbnail-list");
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tile heights follow the width: a bar that came and went with them would resize the tiles
    // again and again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The viewport, not only the list, must accept drops for PDF files dropped over the tiles to
    // arrive.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Right clicks become customContextMenuRequested, which the sidebar answers with its page
    // menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMouseTracking(true);
    verticalScrollBar()->setObjectName("pdf-thumbnail-scrollbar-thumb");
    // Ticks every 30 ms while a drag is under way, scrolling when the pointer is near an edge.
    scroller_ = new QTimer(this);
    scroller_->setInterval(30);
    connect(scroller_, &QTimer::timeout, this, [this] { autoScroll(); });
}

int PdfThumbnailList::tileWidth() const {
    // The viewport's width less the tile margins and 4 more, never under 48 pixels, so a very
    // narrow panel still has tiles.
    return std::max(48, viewport()->width() - 2 * kMargin - 4);
}

// Over a tile, the upper half means the gap before it and the lower half the gap after: a point
// below the centre of row 3 gives slot 4.
int PdfThumbnailList::slotAt(QPoint point) const {
    if (count() == 0) return 0;
    QListWidgetItem* item = itemAt(point);
    if (!item) {
        // Below the last tile: the end; above the first: the start.
        const QRect last = visualItemRect(this->item(count() - 1));
        return point.y() > last.bottom() ? count() : 0;
    }
    const QRect r = visualItemRect(item);
    return row(item) + (point.y() > r.center().y() ? 1 : 0);
}

void PdfThumbnailList::requestVisible() {
    if (count() == 0 || !isVisible()) return;
    // The rows under the top and bottom edges of the viewport; when no row is under an edge, the
    // first or last row stands in.
    QListWidgetItem* top = itemAt(QPoint(viewport()->width() / 2, 1));
    QListWidgetItem* bottom = itemAt(QPoint(viewport()->width() / 2, viewport()->height() - 2));
    const int first = top ? row(top) : 0;
    const int last = bottom ? row(bottom) : count() - 1;
    std::vector<int> pages;
    // One extra row on each side, so a short scroll finds its neighbours already asked for.
    for (int p = std::max(0, first - 1); p <= std::min(count() - 1, last + 1); ++p)
        pages.push_back(p);
    // The cache's focus is the viewer's page pulled into the visible range; max() keeps the upper
    // bound of clamp from falling under the lower one.
    cache_.setFocus(std::clamp(viewer_.currentPage(), first, std::max(first, last)));
    cache_.want(pages, int(std::lround(tileWidth() * devicePixelRatioF())));
}

void PdfThumbnailList::mousePressEvent(QMouseEvent* event) {
    // Each press starts with no pressed row and no deferred selection, so state from an earlier
    // gesture cannot leak in.
    pressRow_ = -1;
    deferredSelect_ = false;
    if (event->button() == Qt::LeftButton) {
        if (QListWidgetItem* item = itemAt(event->position().toPoint())) {
            pressRow_ = row(item);
            pressAt_ = event->position().toPoint();
            // Pressing one of several selected pages keeps the selection for a drag of them all;
            // a plain click without a drag selects the page alone on release.
            if (item->isSelected() && selectedItems().size() > 1 &&
                !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
                deferredSelect_ = true;
                // Moves the current item without touching the selection, so the other selected
                // pages stay selected for a drag.
                setCurrentItem(item, QItemSelectionModel::NoUpdate);
                return;
            }
        }
    }
    QListWidget::mousePressEvent(event);
}

void PdfThumbnailList::mouseMoveEvent(QMouseEvent* event) {
    // Without a press on a tile, or with the left button up, the list behaves as usual.
    if (pressRow_ < 0 || !(event->buttons() & Qt::LeftButton)) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // The drag starts only past the platform's drag distance, so a slightly shaky click stays a
    // click.
    if (!dragging_ && (at - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        // The document's revision at pick-up; the release compares it to decide whether the pages
        // may still be moved.
        dragRevision_ = sidebar_.revisionKey();
        // Dragging an unselected tile drags that page alone.
        if (!item(pressRow_)->isSelected()) {
            clearSelection();
            item(pressRow_)->setSelected(true);
        }
        scroller_->start();
    }
    if (dragging_) {
        lastPos_ = at;
        // The slot follows the pointer and the repaint moves the insertion mark.
        slot_ = slotAt(at);
        viewport()->update();
    }
}

void PdfThumbnailList::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_) {
        dragging_ = false;
        scroller_->stop();
        viewport()->update();
        std::vector<int> pages = sidebar_.selectedPages();
        // With nothing selected the pressed page alone moves.
        if (pages.empty()) pages = {pressRow_};
        pressRow_ = -1;
        // The document changed under the drag (an undo, ink committed meanwhile): the pages
        // picked up may no longer be where they were.
        if (dragRevision_ == sidebar_.revisionKey())
            sidebar_.movePages(pages, slotAt(event->position().toPoint()));
        return;
    }
    if (deferredSelect_ && pressRow_ >= 0) {
        // A plain click on one page of a multiple selection, without a drag, selects it alone now,
        // and the emitted itemClicked makes the viewer jump to it.
        clearSelection();
        setCurrentRow(pressRow_);
        emit itemClicked(item(pressRow_));
    }
    deferredSelect_ = false;
    pressRow_ = -1;
    QListWidget::mouseReleaseEvent(event);
}

void PdfThumbnailList::autoScroll() {
    if (!dragging_) return;
    // The band near each edge that scrolls, at most 48 pixels and under half the viewport so the
    // two bands cannot overlap.
    const int edge = std::min(viewport()->height() / 2 - 1, 48);
    int delta = 0;
    // Deeper into the band scrolls faster: with a 48-pixel band, a pointer 8 pixels from the top
    // gives -(40)/2 - 2 = -22 pixels per tick, and the same depth at the bottom gives +22.
    if (lastPos_.y() < edge) delta = -(edge - lastPos_.y()) / 2 - 2;
    if (lastPos_.y() > viewport()->height() - edge)
        delta = (lastPos_.y() - (viewport()->height() - edge)) / 2 + 2;
    if (delta == 0) return;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + delta);
    // The content moved under a still pointer, so the slot is worked out again.
    slot_ = slotAt(lastPos_);
    viewport()->update();
}

void PdfThumbnailList::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    // The "dropping" property is set by dragEnterEvent and cleared by dropEvent.
    const bool externalDrop = !dragging_ && slot_ >= 0 && property("dropping").toBool();
    if (!dragging_ && !externalDrop) return;
    // The insertion mark between two tiles.
    int y = 0;
    // An empty list draws the mark near the top; slot count draws it under the last tile, any
    // other slot along the top edge of the tile it precedes.
    if (count() == 0)
        y = 2;
    else if (slot_ >= count())
        y = visualItemRect(item(count() - 1)).bottom() + 1;
    else
        y = visualItemRect(item(slot_)).top();
    QPainter p(viewport());
    p.setPen(Qt::NoPen);
    p.setBrush(kPrimary);
    // A 4-pixel bar centred on y, inset 4 pixels from each side.
    p.drawRoundedRect(QRectF(4, y - 2, viewport()->width() - 8, 4), 2, 2);
}

void PdfThumbnailList::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    // Tile heights follow the width: laid out again once the resizing settles.
    if (event->size().width() == event->oldSize().width() || relayoutQueued_) return;
    relayoutQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        relayoutQueued_ = false;
        // The relayout reads tile heights afresh from sizeHint, and then the newly visible tiles
        // are asked for.
        doItemsLayout();
        requestVisible();
    });
}

void PdfThumbnailList::scrollContentsBy(int dx, int dy) {
    QListWidget::scrollContentsBy(dx, dy);
    // Each scroll, whether by wheel, bar, keys or autoscroll, asks for the tiles that came into
    // view.
    requestVisible();
}

void PdfThumbnailList::updateGeometries() {
    QListWidget::updateGeometries();
    // A wheel notch moves a fraction of a tile, not a whole one.
    verticalScrollBar()->setSingleStep(24);
}

void PdfThumbnailList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        std::vector<int> pages = sidebar_.selectedPages();
        // With nothing selected the current row is deleted; deletePages refuses when the pages
        // would leave none.
        if (pages.empty() && currentRow() >= 0) pages = {currentRow()};
        sidebar_.deletePages(pages);
        return;
    }
    QListWidget::keyPressEvent(event);
    // The viewer follows the keyboard through the pages.
    if (currentRow() >= 0 && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                              event->key() == Qt::Key_Home || event->key() == Qt::Key_End ||
                              event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown))
        viewer_.jumpToPage(currentRow());
}

namespace {
// Any local file whose name ends in .pdf, in any case, counts; the contents are not looked at
// here.
bool offersPdf(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && url.toLocalFile().endsWith(".pdf", Qt::CaseInsensitive))
            return true;
    return false;
}
}  // namespace

void PdfThumbnailList::dragEnterEvent(QDragEnterEvent* event) {
    if (offersPdf(event->mimeData())) {
        event->acceptProposedAction();
        // Makes paintEvent draw the insertion mark for a drop from outside.
        setProperty("dropping", true);
    } else {
        event->ignore();
    }
}

void PdfThumbnailList::dragMoveEvent(QDragMoveEvent* event) {
    if (!offersPdf(event->mimeData())) return event->ignore();
    slot_ = slotAt(event->position().toPoint());
    viewport()->update();
    event->acceptProposedAction();
}

void PdfThumbnailList::dropEvent(QDropEvent* event) {
    setProperty("dropping", false);
    viewport()->update();
    // The property is cleared and the mark repainted away before the check, so a rejected drop
    // leaves no mark.
    if (!offersPdf(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
    int at = slotAt(event->position().toPoint());
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile() || !url.toLocalFile().endsWith(".pdf", Qt::CaseInsensitive))
            continue;
        const int before = count();
        sidebar_.importPdf(url.toLocalFile(), at);
        // The slot advances by however many tiles the list gained, so the next file's pages follow
        // this one's; a file that fails adds none and the next goes to the same slot.
        at += count() - before;
    }
}

// --- The panel --------------------------------------------------------------------------------

PdfThumbnailSidebar::PdfThumbnailSidebar(PdfEditingController& editing, PdfViewerController& viewer,
                                         Notice notice, QWidget* parent)
    : QWidget(parent), editing_(editing), viewer_(viewer), notice_(std::move(notice)) {
    setObjectName("pdf-thumbnail-panel");
    // The cache is a child of the panel; list_ and the delegate are handed their references to it
    // and to the viewer.
    cache_ = new PdfThumbnailCache(editing_, this);
    list_ = new PdfThumbnailList(*this, *cache_, viewer_);
    auto* delegate = new TileDelegate(*list_, *cache_, viewer_, editing_);
    list_->setItemDelegate(delegate);

    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    selection_ = new QLabel(bar);
    selection_->setObjectName("pdf-thumbnail-selected-count");
    row->addWidget(selection_, 1);
    // Builds a 32-pixel auto-raise tool button whose tooltip is also its accessible name, runs act
    // on a click, and adds it to the bar.
    auto button = [&](const char* name, const QString& icon, const QString& tip, auto act) {
        auto* b = new QToolButton(bar);
        b->setObjectName(name);
        b->setIcon(pdfIcon(icon));
        b->setIconSize(QSize(18, 18));
        b->setFixedSize(32, 32);
        b->setAutoRaise(true);
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        connect(b, &QToolButton::clicked, this, act);
        row->addWidget(b);
        return b;
    };
    button("pdf-thumbnail-select-range", "select",
           chalkorText("Select pages by number (1-3,7,last)"), [this] { selectRange(); });
    // Kept so updateBar can enable them only while at least one page is selected.
    selectionButtons_ = {
        button("pdf-thumbnail-rotate-selected-ccw", "rotate-left",
               chalkorText("Rotate selected pages left"),
               [this] { rotatePages(selectedPages(), -90); }),
        button("pdf-thumbnail-rotate-selected-cw", "rotate-right",
               chalkorText("Rotate selected pages right"),
               [this] { rotatePages(selectedPages(), 90); }),
        button("pdf-thumbnail-delete-selected", "delete-page", chalkorText("Delete selected pages"),
               [this] { deletePages(selectedPages()); }),
    };
    auto* add = new QToolButton(this);
    add->setObjectName("pdf-thumbnail-add-page");
    add->setText(chalkorText("Add page"));
    add->setIcon(pdfIcon("template-page"));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setToolTip(chalkorText("Add a blank page after the current page"));
    add->setAutoRaise(true);
    connect(add, &QToolButton::clicked, this, [this] {
        // The new page goes after the viewer's page, clamped to 0..count.
        const int at = std::clamp(viewer_.currentPage() + 1, 0, list_->count());
        if (insertBlankPage(at))
            QTimer::singleShot(0, this, [this, at] { viewer_.jumpToPage(at); });
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(list_, 1);
    layout->addWidget(add);

    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Shift and Control clicks only change the selection; a plain click also moves the viewer.
        if (!(QApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
            viewer_.jumpToPage(list_->row(item));
    });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { updateBar(); });
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { showMenu(at); });
    connect(cache_, &PdfThumbnailCache::ready, this, [this](int page) {
        // Only the tile whose picture arrived is repainted, and the warm timer restarts so
        // prefetching waits until the pictures in view stop arriving.
        if (auto* item = list_->item(page)) list_->viewport()->update(list_->visualItemRect(item));
        warm_->start();
    });
    warm_ = new QTimer(this);
    warm_->setSingleShot(true);
    warm_->setInterval(kWarmDelayMs);
    connect(warm_, &QTimer::timeout, this, [this] { warm(); });
    // Each scroll pushes the single-shot warm timer back, so prefetching waits for scrolling to
    // stop.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, warm_,
            qOverload<>(&QTimer::start));
    connect(&viewer_, &PdfViewerController::changed, this, [this] {
        // A page count change coming from the viewer rebuilds the rows; the repaint moves the
        // current-page border.
        if (list_->count() != viewer_.pageCount()) rebuild();
        list_->viewport()->update();
        if (auto* item = list_->item(viewer_.currentPage()); item && !list_->dropSlot())
            list_->scrollToItem(item);
    });
    // Each edit makes the cache follow the new revision and rebuilds the rows; the listener holds
    // this, so the destructor removes it.
    listener_ = editing_.addListener([this] {
        cache_->followRevision();
        rebuild();
    });
    rebuild();
    updateBar();
}

PdfThumbnailSidebar::~PdfThumbnailSidebar() {
    editing_.removeListener(listener_);
}

void PdfThumbnailSidebar::warm() {
    if (!isVisible() || list_->count() == 0) return;
    // Not while the viewer draws or tiles in view still wait: they come first.
    if (!cache_->idle() || (viewerBusy_ && viewerBusy_())) {
        warm_->start();
        return;
    }
    const int width = int(std::lround(list_->tileWidth() * list_->devicePixelRatioF()));
    const int focus = std::clamp(viewer_.currentPage(), 0, list_->count() - 1);
    std::vector<int> pages;
    // Pages spread outward from the focus, nearest first: with focus 5 and kWarmPages / 2 = 2 the
    // list is 5, 4, 6, 3, 7, with indexes outside the list dropped and a page added only once.
    for (int d = 0; d <= kWarmPages / 2; ++d)
        for (int p : {focus - d, focus + d})
            if (p >= 0 && p < list_->count() && (d == 0 ? p == focus : true) &&
                std::find(pages.begin(), pages.end(), p) == pages.end())
                pages.push_back(p);
    cache_->setFocus(focus);
    cache_->want(pages, width);
}

std::vector<int> PdfThumbnailSidebar::selectedPages() const {
    std::vector<int> pages;
    // Rows are returned ascending and each once, whatever order they were clicked in.
    for (QListWidgetItem* item : list_->selectedItems()) pages.push_back(list_->row(item));
    return sortedUnique(pages);
}

void PdfThumbnailSidebar::rebuild() {
    // Rows are kept in step with the document's pages: extra rows are deleted and missing ones
    // added, so existing rows and their selection stay at the same indexes.
    auto& document = *editing_.document();
    const int count = document.pageCount();
    PdfPageLabels labels;
    try {
        labels = PdfPageLabels::of(document);
    } catch (const CosException&) {
        // A label tree that cannot be read: pages show their numbers.
    }
    // Signals are blocked while rows change, so updateBar is called explicitly at the end.
    const QSignalBlocker block(list_);
    while (list_->count() > count) delete list_->takeItem(list_->count() - 1);
    while (list_->count() < count) list_->addItem(new QListWidgetItem);
    for (int i = 0; i < count; ++i) {
        const QString text = QString::fromStdString(labels.labelFor(i));
        // Text is set only when it differs, sparing repaints of unchanged rows.
        if (list_->item(i)->text() != text) list_->item(i)->setText(text);
        list_->item(i)->setToolTip(chalkorText("Page %1").arg(text));
    }
    // A selection saved by selectAfterward is applied once and dropped; indexes beyond the new
    // page count are skipped.
    if (!reselect_.empty()) {
        list_->clearSelection();
        for (int p : reselect_)
            if (p >= 0 && p < count) list_->item(p)->setSelected(true);
        reselect_.clear();
    }
    list_->doItemsLayout();
    list_->viewport()->update();
    // Deferred so the new layout has settled before the rows in view are worked out.
    QTimer::singleShot(0, list_, [this] { list_->requestVisible(); });
    updateBar();
}

void PdfThumbnailSidebar::updateBar() {
    const int n = int(selectedPages().size());
    // A count appears from two selected pages upward; below that the bar just reads "Pages".
    selection_->setText(n >= 2 ? chalkorText("%1 pages selected").arg(n) : chalkorText("Pages"));
    for (auto* b : selectionButtons_) b->setEnabled(n >= 1);
}

bool PdfThumbnailSidebar::run(const QString& failure, const std::function<void(PdfEditor&)>& edit) {
    // Returns what apply returns; bad_alloc goes on up, and any other exception is logged,
    // reported to the user with the failure sentence and turned into false.
    try {
        return editing_.apply(edit);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        qWarning("Chalkor: page command failed: %s", e.what());
        if (notice_) notice_(failure);
        return false;
    }
}

void PdfThumbnailSidebar::selectAfterward(const std::vector<int>& pages) {
    // Applied and cleared by the next rebuild.
    reselect_ = pages;
}

bool PdfThumbnailSidebar::movePages(const std::vector<int>& pages, int slot) {
    auto order = pdfPageSlotOrder(list_->count(), pages, slot);
    if (!order) return false;
    // Where the lowest moving page lands; the moved block starts there. Moving pages 1 and 2 to
    // slot 4 gives order 0, 3, 1, 2, 4, start 2, and rows 2 and 3 are selected afterwards.
    const int start =
        int(std::find(order->begin(), order->end(), sortedUnique(pages).front()) - order->begin());
    std::vector<int> moved;
    for (size_t i = 0; i < pages.size(); ++i) moved.push_back(start + int(i));
    selectAfterward(sortedUnique(moved));
    const bool ok = run(chalkorText("The pages could not be moved."),
                        [&](PdfEditor& e) { PdfPageOperations(e).reorderPages(*order); });
    // A failed move leaves no saved selection for a later rebuild to apply.
    if (!ok) reselect_.clear();
    return ok;
}

bool PdfThumbnailSidebar::rotatePages(const std::vector<int>& pages, int degrees) {
    if (pages.empty()) return false;
    // Rotating keeps every page in place, so the same rows are selected again.
    selectAfterward(pages);
    return run(chalkorText("The pages could not be rotated."),
               [&](PdfEditor& e) { PdfPageOperations(e).rotatePages(pages, degrees); });
}

bool PdfThumbnailSidebar::duplicatePages(const std::vector<int>& pages) {
    if (pages.empty()) return false;
    return run(chalkorText("The pages could not be duplicated."),
               [&](PdfEditor& e) { PdfPageOperations(e).duplicatePages(pages, true); });
}

bool PdfThumbnailSidebar::insertBlankPage(int at) {
    auto& document = *editing_.document();
    const int count = document.pageCount();
    // A blank page copies the size of the page before the insertion point, or of the first page
    // when inserting at 0; this size is kept when the document has no pages or the media box
    // cannot be read.
    PdfRect box{0, 0, 612, 792};
    if (count > 0) {
        try {
            box = document.page(std::clamp(at - 1, 0, count - 1))->mediaBox();
        } catch (const std::exception&) {
        }
    }
    return run(chalkorText("The page could not be added."), [&](PdfEditor& e) {
        // The insertion index is clamped to 0..count, so an index past the end appends.
        PdfPageOperations(e).insertBlankPage(std::clamp(at, 0, count), box.width(), box.height());
    });
}

bool PdfThumbnailSidebar::deletePages(const std::vector<int>& pages) {
    if (pages.empty()) return false;
    // Asking for as many pages as the list holds is refused with a notice and nothing is run.
    if (int(pages.size()) >= list_->count()) {
        if (notice_) notice_(chalkorText("A document keeps at least one page."));
        return false;
    }
    return run(chalkorText("The pages could not be deleted."),
               [&](PdfEditor& e) { PdfPageOperations(e).removePages(pages); });
}

bool PdfThumbnailSidebar::importPdf(const QString& path, int at) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (notice_)
            notice_(chalkorText("The file %1 could not be read.").arg(QFileInfo(path).fileName()));
        return false;
    }
    // The whole file is read and copied into the document's byte type before the edit runs.
    const QByteArray data = file.readAll();
    const Bytes bytes = Bytes::copyOf(std::string_view(data.constData(), size_t(data.size())));
    return run(chalkorText("The pages of %1 could not be added.").arg(QFileInfo(path).fileName()),
               [&](PdfEditor& e) { PdfPageOperations(e).insertPagesFromBytes(bytes, at); });
}

bool PdfThumbnailSidebar::extractPages(const std::vector<int>& pages, const QString& path) {
    try {
        const Bytes bytes = PdfPageExtraction::extractPages(editing_.document(), pages);
        // Each call passes a new number to atomicReplaceFile, counting up across all calls.
        static uint64_t serial = 0;
        atomicReplaceFile(nativeFileSystem(), pathFromUtf8(path.toStdString()), bytes.span(),
                          ++serial);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        qWarning("Chalkor: extracting pages failed: %s", e.what());
        if (notice_) notice_(chalkorText("The pages could not be saved as a new PDF."));
        return false;
    }
}

void PdfThumbnailSidebar::selectRange() {
    QString initial;
    const auto pages = selectedPages();
    if (!pages.empty())
        initial = pages.size() == 1 ? QString::number(pages[0] + 1)
                                    : QString("%1-%2").arg(pages.front() + 1).arg(pages.back() + 1);
    auto chosen = showPdfPageRangeDialog(this, viewer_, chalkorText("Select pages"),
                                         chalkorText("Select"), initial);
    if (!chosen) return;
    selectPages(*chosen);
}

void PdfThumbnailSidebar::selectPages(const std::vector<int>& pages) {
    list_->clearSelection();
    // Indexes with no row are skipped; the list scrolls to the first page in the order given.
    for (int p : pages)
        if (auto* item = list_->item(p)) item->setSelected(true);
    if (!pages.empty()) list_->scrollToItem(list_->item(pages.front()));
}

void PdfThumbnailSidebar::showMenu(const QPoint& at) {
    QListWidgetItem* item = list_->itemAt(at);
    if (!item) return;
    // Right-clicking an unselected page selects it alone; right-clicking a selected page keeps the
    // whole selection for the commands.
    if (!item->isSelected()) {
        list_->clearSelection();
        item->setSelected(true);
    }
    const int page = list_->row(item);
    // The actions capture the clicked row and the selection as they are now, so later changes to
    // the list do not alter what a chosen action acts on.
    const std::vector<int> pages = selectedPages();
    const int n = int(pages.size());
    QMenu menu(this);
    menu.setObjectName("pdf-thumbnail-menu");
    auto add = [&](const char* name, const QString& icon, const QString& text, bool enabled,
                   auto act) { addMenuAction(menu, this, name, icon, text, enabled, act); };
    // Delete is offered but disabled when every page is selected.
    const bool removable = n < list_->count();
    add("pdf-thumbnail-menu-rotate-left", "rotate-left", chalkorText("Rotate left"), true,
        [this, pages] { rotatePages(pages, -90); });
    add("pdf-thumbnail-menu-rotate-right", "rotate-right", chalkorText("Rotate right"), true,
        [this, pages] { rotatePages(pages, 90); });
    add("pdf-thumbnail-menu-rotate-180", "rotate-right", chalkorText("Rotate 180\u00B0"), true,
        [this, pages] { rotatePages(pages, 180); });
    menu.addSeparator();
    add("pdf-thumbnail-menu-duplicate", "duplicate-page",
        n == 1 ? chalkorText("Duplicate page") : chalkorText("Duplicate %1 pages").arg(n), true,
        [this, pages] { duplicatePages(pages); });
    add("pdf-thumbnail-menu-insert-before", "template-page",
        chalkorText("Insert blank page before"), true, [this, page] { insertBlankPage(page); });
    add("pdf-thumbnail-menu-insert-after", "template-page", chalkorText("Insert blank page after"),
        true, [this, page] {
            if (insertBlankPage(page + 1))
                QTimer::singleShot(0, this, [this, page] { viewer_.jumpToPage(page + 1); });
        });
    // The template pages sit beside the icons in the installed assets.
    const QDir templates(QFileInfo(pdfIconDirectory()).dir().filePath("templates"));
    // The submenu appears only when the templates folder exists, and lists only those templates
    // whose file is in it.
    if (templates.exists()) {
        QMenu* sub =
            menu.addMenu(pdfIcon("template-page"), chalkorText("Insert template page after"));
        sub->setObjectName("pdf-thumbnail-menu-insert-template");
        for (const ChalkorTemplate& t : chalkorTemplates()) {
            const QString path = templates.filePath(t.file);
            if (!QFileInfo(path).isFile()) continue;
            QAction* a = sub->addAction(chalkorText(t.name.toUtf8().constData()));
            connect(a, &QAction::triggered, this, [this, path, page] {
                // A template page is inserted after the clicked page and the viewer then jumps to
                // it.
                if (importPdf(path, page + 1))
                    QTimer::singleShot(0, this, [this, page] { viewer_.jumpToPage(page + 1); });
            });
        }
    }
    add("pdf-thumbnail-menu-import", "insert-pdf", chalkorText("Insert pages from a PDF\u2026"),
        true, [this, page] {
            const QString path = QFileDialog::getOpenFileName(
                this, chalkorText("Insert pages from a PDF"), {}, chalkorText("PDF files (*.pdf)"));
            // A cancelled dialog returns an empty path and nothing is inserted.
            if (!path.isEmpty()) importPdf(path, page + 1);
        });
    add("pdf-thumbnail-menu-extract", "save-as",
        n == 1 ? chalkorText("Save page as a new PDF\u2026")
               : chalkorText("Save %1 pages as a new PDF\u2026").arg(n),
        true, [this, pages] {
            const QString path = QFileDialog::getSaveFileName(
                this, chalkorText("Save pages as a new PDF"), {}, chalkorText("PDF files (*.pdf)"));
            // A cancelled dialog returns an empty path and nothing is written.
            if (!path.isEmpty()) extractPages(pages, path);
        });
    add("pdf-thumbnail-menu-select-range", "select", chalkorText("Select pages\u2026"), true,
        [this] { selectRange(); });
    menu.addSeparator();
    add("pdf-thumbnail-menu-delete", "delete-page",
        n == 1 ? chalkorText("Delete page") : chalkorText("Delete %1 pages").arg(n), removable,
        [this, pages] { deletePages(pages); });
    // Shown modally at the clicked point, mapped from viewport to screen coordinates.
    menu.exec(list_->viewport()->mapToGlobal(at));
}

}  // namespace chalkor
