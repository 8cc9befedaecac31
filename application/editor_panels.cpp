/*
 * Builds the side panels around the page view and keeps them in step with the editing controller,
 * the viewer and the preferences. A vertical splitter holds a horizontal one. In a wide column the
 * page list, annotation list and properties panel sit left or right of the center widget by their
 * dock preference; below kNarrowWidth every shown panel moves into a sheet under it. relayout
 * reads visibility, side and width from the preferences and places the frames, while storeWidths
 * writes splitter drags back, and the laying_ flag keeps the two from re-entering each other
 * through the preferences listener.
 */
#include "application/editor_panels.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/document.h"
#include "pdf_editor/editing/properties_panel.h"
#include "pdf_editor/editing/tool_icons.h"

namespace chalkor {

namespace {

// Annotations worth listing: not pop-ups, links or form widgets.
bool listed(const PdfAnnotation& a) {
    const std::string& s = a.subtype();
    return s != "Popup" && s != "Link" && s != "Widget";
}

// The annotation list stops here on huge documents: it is a guide, not an index.
constexpr int kMaxListedAnnotations = 2000;

}  // namespace

PdfEditorPanels::PdfEditorPanels(PdfEditingController& editing, PdfViewerController& viewer,
                                 QWidget* host, QWidget* center)
    : QObject(host), editing_(editing), viewer_(viewer), center_(center) {
    column_ = new QSplitter(Qt::Vertical, host);
    column_->setObjectName("pdf-shell-column");
    column_->setChildrenCollapsible(false);
    workspace_ = new QSplitter(Qt::Horizontal, column_);
    workspace_->setObjectName("pdf-shell-workspace");
    workspace_->setChildrenCollapsible(false);
    workspace_->setHandleWidth(6);
    column_->addWidget(workspace_);

    // Each entry gives the name, the title, the preference keys for shown, width and side, then
    // three widths; makeFrame below takes them by position, so this order is the order of panels_.
    panels_ = {
        {"thumbnails", "Pages", "showThumbnailSidebar", "thumbnailSidebarWidth",
         "thumbnailSidebarDock", 160, 100, 400},
        {"annotations", "Annotations", "showAnnotationSidebar", "annotationSidebarWidth",
         "annotationSidebarDock", 280, 200, 480},
        {"properties", "Properties", "showPropertiesPanel", "propertiesPanelWidth",
         "propertiesPanelDock", 260, 200, 420},
    };
    pages_ = new QListWidget;
    pages_->setObjectName("pdf-shell-pages-list");
    pages_->setUniformItemSizes(true);
    connect(pages_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        viewer_.jumpToPage(item->data(Qt::UserRole).toInt());
    });
    annotations_ = new QListWidget;
    annotations_->setObjectName("pdf-shell-annotations-list");
    annotations_->setWordWrap(true);
    connect(annotations_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Only annotation rows carry a page; the placeholder row has none and is ignored.
        const QVariant page = item->data(Qt::UserRole);
        if (!page.isValid()) return;
        // The rectangle was stored as left, bottom, width, height, so left 50, bottom 100, 20 wide
        // and 10 high becomes the corners 50, 100, 70, 110.
        const QRectF r = item->data(Qt::UserRole + 1).toRectF();  // x, y = left, bottom
        viewer_.showRect(page.toInt(),
                         PdfRect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height()));
    });
    makeFrame(panels_[0], pages_);
    makeFrame(panels_[1], annotations_);
    makeFrame(panels_[2], new PdfPropertiesPanel(editing_));

    connect(&viewer_, &PdfViewerController::changed, this, [this] { fillPages(); });
    // A change that leaves both the revision and the document generation where the lists were last
    // filled skips the costly refill.
    controllerListener_ = editing_.addListener([this] {
        if (editing_.revision() == listedRevision_ &&
            editing_.documentGeneration() == listedGeneration_)
            return;
        fillPages();
        fillAnnotations();
    });
    // storeWidths writes preferences with laying_ set, so a drag does not start a relayout that
    // would reset the sizes being stored.
    preferencesListener_ = editing_.preferences().addListener([this] {
        if (!laying_) relayout();
    });
    column_->installEventFilter(this);
    connect(workspace_, &QSplitter::splitterMoved, this, [this] { storeWidths(); });
    fillPages();
    fillAnnotations();
    relayout();
}

// Only crossing kNarrowWidth counts, so ordinary resizes leave the splitters alone; the relayout
// is queued and runs after this event has been handled, since it moves frames between the two
// splitters.
bool PdfEditorPanels::eventFilter(QObject* watched, QEvent* event) {
    // Crossing the narrow width moves the panels between the sides and the sheet.
    if (watched == column_ && event->type() == QEvent::Resize &&
        (column_->width() < kNarrowWidth) != narrow_)
        QMetaObject::invokeMethod(
            this, [this] { relayout(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

PdfEditorPanels::~PdfEditorPanels() {
    // The listeners capture this, so they are removed before the panels go away.
    editing_.removeListener(controllerListener_);
    editing_.preferences().removeListener(preferencesListener_);
}

QWidget* PdfEditorPanels::makeFrame(Panel& panel, QWidget* body) {
    auto* frame = new QWidget;
    frame->setObjectName(QString::fromStdString("pdf-shell-" + panel.name + "-docked"));
    auto* title = new QLabel(panel.label, frame);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* move = new QToolButton(frame);
    move->setObjectName(QString::fromStdString("pdf-shell-" + panel.name + "-move"));
    move->setAutoRaise(true);
    move->setIcon(pdfIcon("panel-move"));
    move->setToolTip("Move to the other side");
    move->setAccessibleName(move->toolTip());
    auto* close = new QToolButton(frame);
    close->setObjectName(QString::fromStdString("pdf-shell-" + panel.name + "-close"));
    close->setAutoRaise(true);
    close->setIcon(pdfIcon("close"));
    close->setToolTip("Close " + panel.label);
    close->setAccessibleName(close->toolTip());
    const std::string name = panel.name, dockKey = panel.dockKey;
    connect(move, &QToolButton::clicked, this, [this, name, dockKey] {
        // Any side other than "right", an unset one included, toggles to right.
        dock(name, editing_.preferences().textValue(dockKey) == "right" ? "left" : "right");
    });
    connect(close, &QToolButton::clicked, this, [this, name] { setShown(name, false); });
    auto* head = new QHBoxLayout;
    head->setContentsMargins(8, 4, 2, 2);
    head->addWidget(title, 1);
    head->addWidget(move);
    head->addWidget(close);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(head);
    layout->addWidget(body, 1);
    // These limits bound a drag of the splitter handle, matching the clamping in storeWidths and
    // relayout.
    frame->setMinimumWidth(panel.minWidth);
    frame->setMaximumWidth(panel.maxWidth);
    panel.frame = frame;
    return frame;
}

bool PdfEditorPanels::shown(const std::string& name) const {
    for (const auto& p : panels_)
        if (p.name == name) {
            auto& prefs = editing_.preferences();
            // Before the column is laid out its width is 0, so 1024 is used instead, as in
            // relayout.
            if (name == "thumbnails")
                return prefs.showsThumbnailSidebar(column_->width() > 0 ? column_->width() : 1024);
            return prefs.boolValue(p.showKey);
        }
    // A name not in the table is never shown.
    return false;
}

void PdfEditorPanels::setShown(const std::string& name, bool show) {
    for (const auto& p : panels_) {
        if (p.name != name) continue;
        if (name == "thumbnails")
            editing_.preferences().setThumbnailSidebarExplicitly(show);
        else
            editing_.preferences().set(p.showKey, show);
    }
    // Runs even for an unknown name; it then only re-applies the current preferences.
    relayout();
}

void PdfEditorPanels::dock(const std::string& name, const std::string& side) {
    for (const auto& p : panels_)
        if (p.name == name) editing_.preferences().set(p.dockKey, side);
    relayout();
}

void PdfEditorPanels::storeWidths() {
    // In the narrow layout the frames sit in the sheet, so their widths there are not side widths
    // and are not stored.
    if (laying_ || narrow_) return;
    laying_ = true;
    for (const auto& p : panels_)
        if (p.frame->isVisible())
            editing_.preferences().set(
                p.widthKey, double(std::clamp(p.frame->width(), p.minWidth, p.maxWidth)));
    laying_ = false;
}

void PdfEditorPanels::relayout() {
    if (laying_) return;
    laying_ = true;
    auto& prefs = editing_.preferences();
    const int width = column_->width() > 0 ? column_->width() : 1024;
    narrow_ = width < kNarrowWidth;
    std::vector<Panel*> left, right, sheet;
    for (auto& p : panels_) {
        if (!shown(p.name)) {
            // Hidden where it is: the splitter keeps it, and deletes it with the editor.
            if (!p.frame->parent()) workspace_->addWidget(p.frame);
            p.frame->hide();
            continue;
        }
        // When narrow, every shown panel goes to the sheet whatever its side.
        if (narrow_)
            sheet.push_back(&p);
        else if (prefs.textValue(p.dockKey) == "right")
            right.push_back(&p);
        else
            left.push_back(&p);
    }
    // Order along the row: left panels, the pages, right panels; or the pages over the sheet.
    std::vector<QWidget*> row;
    for (Panel* p : left) row.push_back(p->frame);
    row.push_back(center_);
    for (Panel* p : right) row.push_back(p->frame);
    // insertWidget moves a frame that is already in a splitter, so this also pulls sheet frames
    // back beside the pages when the column widens again.
    for (int i = 0; i < int(row.size()); ++i) workspace_->insertWidget(i, row[size_t(i)]);
    // Index 0 of the column is the workspace, so sheet frames follow it from index 1.
    for (int i = 1; i <= int(sheet.size()); ++i)
        column_->insertWidget(i, sheet[size_t(i - 1)]->frame);
    QList<int> sizes;
    int panelsWidth = 0;
    for (QWidget* w : row) {
        if (w == center_) {
            sizes << 0;
            continue;
        }
        for (const auto& p : panels_)
            if (p.frame == w) {
                // A panel never resized uses its default width, and a stored value out of range is
                // clamped into range.
                const int stored = int(prefs.optionalDouble(p.widthKey).value_or(p.defaultWidth));
                sizes << std::clamp(stored, p.minWidth, p.maxWidth);
            }
        panelsWidth += sizes.back();
    }
    for (int i = 0; i < int(row.size()); ++i)
        if (row[size_t(i)] == center_) sizes[i] = std::max(200, width - panelsWidth);
    workspace_->setSizes(sizes);
    // The center's index equals the number of left panels, so only the center grows when the
    // window does.
    workspace_->setStretchFactor(int(left.size()), 1);
    for (auto& p : panels_)
        if (shown(p.name)) p.frame->show();
    if (!sheet.empty()) {
        const int h = column_->height() > 0 ? column_->height() : 600;
        // The pages get half of the column's height, 300 of 600 before the column is laid out.
        column_->setSizes({h / 2, h / 2});
    }
    laying_ = false;
    // A list hidden while the document changed catches up when it shows again.
    if (listedRevision_ != editing_.revision() ||
        listedGeneration_ != editing_.documentGeneration())
        fillAnnotations();
}

void PdfEditorPanels::fillPages() {
    const int count = viewer_.pageCount();
    // Rows are rebuilt only when the page count changes; otherwise only the current row moves.
    if (pages_->count() != count) {
        pages_->clear();
        for (int i = 0; i < count; ++i) {
            auto* item = new QListWidgetItem(QString("Page %1").arg(viewer_.pageLabel(i)));
            item->setData(Qt::UserRole, i);
            item->setSizeHint(QSize(0, 32));
            pages_->addItem(item);
        }
    }
    const int current = viewer_.currentPage();
    // A current page of -1 or past the last row leaves the selection as it is.
    if (current >= 0 && current < pages_->count() && pages_->currentRow() != current)
        pages_->setCurrentRow(current);
}

void PdfEditorPanels::fillAnnotations() {
    // Reading every page's annotations costs the whole document: only for a list that shows.
    if (!shown("annotations")) return;
    // Recorded before reading, so a page that fails is not retried until the next change.
    listedRevision_ = editing_.revision();
    listedGeneration_ = editing_.documentGeneration();
    annotations_->clear();
    const auto& document = editing_.document();
    int listedCount = 0;
    const int pageCount = document->pageCount();
    // The cap counts rows over all pages: the inner break ends a page and this condition ends the
    // loop.
    for (int page = 0; page < pageCount && listedCount < kMaxListedAnnotations; ++page) {
        std::vector<PdfAnnotation> list;
        // A page whose annotations cannot be read is logged and skipped, and the other pages still
        // list.
        try {
            list = pdfPageAnnotations(document, page);
        } catch (const std::exception& e) {
            qWarning("Chalkor: the annotations of page %d could not be read: %s", page + 1,
                     e.what());
            continue;
        }
        for (const auto& a : list) {
            if (!listed(a)) continue;
            QString text =
                QString("Page %1 \u00B7 %2").arg(page + 1).arg(pdfAnnotationKindLabel(a.subtype()));
            const QString contents = QString::fromStdString(a.contents().value_or("")).simplified();
            // Contents are collapsed to single spaces and cut to 120 characters.
            if (!contents.isEmpty()) text += "\n" + contents.left(120);
            auto* item = new QListWidgetItem(text, annotations_);
            item->setData(Qt::UserRole, page);
            const PdfRect r = a.rect();
            // Stored with the origin at the bottom-left corner, as the click handler expects.
            item->setData(Qt::UserRole + 1, QRectF(r.left(), r.bottom(), r.width(), r.height()));
            if (++listedCount >= kMaxListedAnnotations) break;
        }
    }
    // Also reached when every page failed, or held only pop-ups, links and widgets.
    if (listedCount == 0) {
        auto* item =
            new QListWidgetItem("Nothing drawn or written on this document yet.", annotations_);
        // With no flags the row cannot be selected, and it carries no page for the click handler.
        item->setFlags(Qt::NoItemFlags);
    }
}

}  // namespace chalkor
