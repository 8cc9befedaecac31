/*
 * Shows the document's outline as a two-column tree of titles and page labels, with an empty-state
 * page when there are no bookmarks, and edits it through a dialog and a context menu. Each row
 * stores its outline path, the list of indexes from the root, under a user role; pathOf, itemAt
 * and itemOf map between rows, paths and the cached copy in outline_. rebuild reads the outline
 * again only when the controller's revision or document generation changed, and redraws the rows
 * when the page labels changed. Expanded state is kept per path key in expanded_ across rebuilds.
 * The edit methods never touch the tree: each calls a pdf* outline function through attempt, which
 * logs a failure and reports it by notice, and the tree changes only in rebuild.
 */
#include "application/bookmark_panel.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "application/menu_actions.h"
#include "pdf_cos/errors.h"
#include "pdf_document/document.h"
#include "pdf_document/outline/page_labels.h"
#include "pdf_editor/editing/tool_icons.h"

namespace chalkor {

namespace {

constexpr int kPathRole = Qt::UserRole;

// Joins the indexes with dots: {0, 2, 1} gives "0.2.1", and an empty path gives an empty key.
std::string keyOf(const PdfOutlinePath& path) {
    std::string key;
    for (size_t i = 0; i < path.size(); ++i) key += (i ? "." : "") + std::to_string(path[i]);
    return key;
}

// The stock dialog: a title, a page number (1 ... count) and whether the entry opens.
std::optional<PdfBookmarkChoice> askBookmark(QWidget* parent, const QString& caption,
                                             const PdfBookmarkChoice& initial, int pageCount) {
    QDialog dialog(parent);
    dialog.setObjectName("pdf-bookmark-dialog");
    dialog.setWindowTitle(caption);
    dialog.setMinimumWidth(320);
    auto* title = new QLineEdit(initial.title, &dialog);
    title->setObjectName("pdf-bookmark-title");
    auto* page = new QLineEdit(QString::number(initial.pageIndex + 1), &dialog);
    page->setObjectName("pdf-bookmark-page");
    // The validator's upper bound is far above any page count, so the value is clamped when the
    // dialog is accepted rather than while typing.
    page->setValidator(new QIntValidator(1, 1 << 30, page));
    auto* hint = new QLabel(chalkorText("Pages 1 to %1").arg(pageCount), &dialog);
    auto* open = new QCheckBox(chalkorText("Expanded by default"), &dialog);
    open->setObjectName("pdf-bookmark-open");
    open->setChecked(initial.open);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    save->setObjectName("pdf-bookmark-save");
    auto form = new QFormLayout(&dialog);
    form->addRow(chalkorText("Title"), title);
    form->addRow(chalkorText("Page"), page);
    form->addRow("", hint);
    form->addRow("", open);
    form->addRow(buttons);
    // Save is enabled only while the trimmed title is not empty and the page field holds a number.
    // accepted checks this again before closing.
    auto valid = [&] { return !title->text().trimmed().isEmpty() && !page->text().isEmpty(); };
    save->setEnabled(valid());
    QObject::connect(title, &QLineEdit::textChanged, &dialog, [&] { save->setEnabled(valid()); });
    QObject::connect(page, &QLineEdit::textChanged, &dialog, [&] { save->setEnabled(valid()); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (valid()) dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    title->selectAll();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    PdfBookmarkChoice choice;
    choice.title = title->text().trimmed();
    // The typed number is clamped to 1 … count and made zero-based; with 12 pages, typing 40 gives
    // index 11. With no pages the clamp range is 1 … 1, so the index is 0.
    choice.pageIndex = std::clamp(page->text().toInt(), 1, std::max(1, pageCount)) - 1;
    choice.open = open->isChecked();
    return choice;
}

}  // namespace

PdfBookmarkSidebar::PdfBookmarkSidebar(PdfEditingController& editing, PdfViewerController& viewer,
                                       Notice notice, QWidget* parent)
    : QWidget(parent), editing_(editing), viewer_(viewer), notice_(std::move(notice)) {
    setObjectName("pdf-bookmark-panel");
    // Add and edit ask through ask_, which by default opens the stock dialog with the panel as
    // parent.
    ask_ = [this](const QString& caption, const PdfBookmarkChoice& initial, int count) {
        return askBookmark(this, caption, initial, count);
    };
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    bar->addStretch(1);
    auto* add = new QToolButton(this);
    add->setObjectName("pdf-bookmark-add");
    add->setIcon(pdfIcon("bookmark-add"));
    add->setIconSize(QSize(18, 18));
    add->setFixedSize(32, 32);
    add->setAutoRaise(true);
    add->setToolTip(chalkorText("Add a bookmark to the current page"));
    add->setAccessibleName(add->toolTip());
    connect(add, &QToolButton::clicked, this, [this] { addBookmark(std::nullopt); });
    bar->addWidget(add);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName("pdf-bookmark-list");
    tree_->setColumnCount(2);
    tree_->setHeaderHidden(true);
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setUniformRowHeights(true);
    connect(tree_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { showDestination(pathOf(item)); });
    connect(tree_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { showDestination(pathOf(item)); });
    // Expanding or collapsing records the state under the row's path key. The building_ flag keeps
    // rebuild's own expansion out of that record.
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!building_) expanded_[keyOf(pathOf(item))] = true;
    });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (!building_) expanded_[keyOf(pathOf(item))] = false;
    });
    connect(tree_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { showMenu(at); });

    auto* empty = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(empty);
    auto* emptyText = new QLabel(chalkorText("This document has no bookmarks yet."), empty);
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignCenter);
    auto* emptyAdd = new QPushButton(pdfIcon("bookmark-add"), chalkorText("Add bookmark"), empty);
    emptyAdd->setObjectName("pdf-bookmark-empty-add");
    connect(emptyAdd, &QPushButton::clicked, this, [this] { addBookmark(std::nullopt); });
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addWidget(emptyAdd, 0, Qt::AlignCenter);
    emptyLayout->addStretch(2);

    // Page 0 of the stack is the tree and page 1 is the empty state; rebuild chooses between them.
    stack_ = new QStackedWidget(this);
    stack_->addWidget(tree_);
    stack_->addWidget(empty);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(stack_, 1);

    // Every controller notice calls rebuild, which returns early unless the outline or the labels
    // changed.
    listener_ = editing_.addListener([this] { rebuild(); });
    connect(&viewer_, &PdfViewerController::changed, this, [this] {
        // The pages or their labels changed (not just the current page): the rows name pages.
        if (labelsKey() != shownLabels_) rebuild();
    });
    rebuild();
}

PdfBookmarkSidebar::~PdfBookmarkSidebar() {
    editing_.removeListener(listener_);
}

// Reads back the index list that rebuild stored in the row.
PdfOutlinePath PdfBookmarkSidebar::pathOf(QTreeWidgetItem* item) {
    PdfOutlinePath path;
    for (const QVariant& v : item->data(0, kPathRole).toList()) path.push_back(v.toInt());
    return path;
}

// Follows the indexes through the tree widget. Any index out of range gives null, and so does an
// empty path.
QTreeWidgetItem* PdfBookmarkSidebar::itemAt(const PdfOutlinePath& path) const {
    QTreeWidgetItem* item = nullptr;
    for (size_t i = 0; i < path.size(); ++i) {
        const int n = path[i];
        if (i == 0) {
            if (n < 0 || n >= tree_->topLevelItemCount()) return nullptr;
            item = tree_->topLevelItem(n);
        } else {
            if (n < 0 || n >= item->childCount()) return nullptr;
            item = item->child(n);
        }
    }
    return item;
}

// Follows the same indexes through outline_. Rows were built from outline_ in order, so a row's
// path finds its entry here. An empty or out-of-range path gives null.
const PdfOutlineItem* PdfBookmarkSidebar::itemOf(const PdfOutlinePath& path) const {
    const std::vector<PdfOutlineItem>* level = &outline_.items;
    const PdfOutlineItem* item = nullptr;
    for (int n : path) {
        if (n < 0 || size_t(n) >= level->size()) return nullptr;
        item = &(*level)[size_t(n)];
        level = &item->children;
    }
    return item;
}

void PdfBookmarkSidebar::rebuild() {
    // The revision and the generation together identify the outline; a notice that changes neither
    // one keeps the cached copy.
    const bool sameRevision =
        editing_.revision() == shownRevision_ && editing_.documentGeneration() == shownGeneration_;
    // The controller also speaks of tools and ink: the tree (its scroll position, its
    // selection) stays unless the outline or the page labels changed.
    if (sameRevision && labelsKey() == shownLabels_) return;
    if (!sameRevision) {
        shownRevision_ = editing_.revision();
        shownGeneration_ = editing_.documentGeneration();
        // When the outline cannot be read, the panel shows the empty state. The revision is
        // already recorded, so no new read is tried until the next change.
        try {
            outline_ = pdfOutlineOf(editing_);
        } catch (const CosException& e) {
            qWarning("Chalkor: the bookmarks could not be read: %s", e.what());
            outline_ = {};
        }
    }
    shownLabels_ = labelsKey();
    building_ = true;
    // The blocker silences the tree's signals while it is cleared and filled, so no click or
    // expand handler runs on rows that are half built.
    const QSignalBlocker block(tree_);
    tree_->clear();
    const int pages = viewer_.pageCount();
    // The path is passed by value: each level pushes the row's index, recurses and pops. For
    // example, the second child of the first top entry gets {0, 1}, the key "0.1" and the
    // accessible text "pdf-bookmark-tile-0.1".
    std::function<void(const std::vector<PdfOutlineItem>&, QTreeWidgetItem*, PdfOutlinePath)> add =
        [&](const std::vector<PdfOutlineItem>& items, QTreeWidgetItem* parent,
            PdfOutlinePath path) {
            for (size_t i = 0; i < items.size(); ++i) {
                const PdfOutlineItem& entry = items[i];
                path.push_back(int(i));
                auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
                QVariantList stored;
                for (int n : path) stored << n;
                row->setData(0, kPathRole, stored);
                const QString key = QString::fromStdString(keyOf(path));
                row->setData(0, Qt::AccessibleTextRole, "pdf-bookmark-tile-" + key);
                row->setText(0, entry.title.empty() ? chalkorText("Untitled")
                                                    : QString::fromStdString(entry.title));
                QFont font = tree_->font();
                font.setBold(entry.bold);
                font.setItalic(entry.italic);
                row->setFont(0, font);
                if (entry.color) {
                    // Each colour component is clamped to 0 … 1 and rounded after scaling by 255;
                    // 0.5 gives 128.
                    auto channel = [](double v) {
                        return int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
                    };
                    row->setForeground(
                        0, QColor(channel((*entry.color)[0]), channel((*entry.color)[1]),
                                  channel((*entry.color)[2])));
                }
                // A page label is shown only when there is a destination whose index is below the
                // page count. Otherwise the second column stays empty and the tooltip says there
                // is no destination.
                const bool valid = entry.destination && entry.destination->pageIndex < pages;
                row->setText(1,
                             valid ? viewer_.pageLabel(entry.destination->pageIndex) : QString());
                row->setToolTip(0, valid ? chalkorText("Page %1").arg(
                                               viewer_.pageLabel(entry.destination->pageIndex))
                                         : chalkorText("No destination"));
                // Children are built before the row's expanded state is set, and a row without
                // children is never expanded.
                add(entry.children, row, path);
                // A remembered state wins. A path seen for the first time takes the document's
                // open flag and is recorded. Keys are positions, so after a move the state stays
                // with the position, not with the entry.
                auto known = expanded_.find(keyOf(path));
                const bool open = known == expanded_.end() ? entry.isOpen : known->second;
                if (known == expanded_.end()) expanded_[keyOf(path)] = entry.isOpen;
                row->setExpanded(open && !entry.children.empty());
                path.pop_back();
            }
        };
    add(outline_.items, nullptr, {});
    building_ = false;
    stack_->setCurrentIndex(outline_.items.empty() ? 1 : 0);
}

// The page count, followed by one line per label only when the document has labels; three pages
// without labels give "3". Comparing keys detects a change in the count or in any label.
QString PdfBookmarkSidebar::labelsKey() const {
    const int count = viewer_.pageCount();
    QString key = QString::number(count);
    if (viewer_.hasPageLabels())
        for (int i = 0; i < count; ++i) key += '\n' + viewer_.pageLabel(i);
    return key;
}

void PdfBookmarkSidebar::showDestination(const PdfOutlinePath& path) {
    const PdfOutlineItem* item = itemOf(path);
    if (!item || !item->destination) return;
    const PdfDestination& d = *item->destination;
    // A destination outside the document's pages is ignored.
    if (d.pageIndex < 0 || d.pageIndex >= viewer_.pageCount()) return;
    viewer_.jumpToPage(d.pageIndex);
    // A destination with a top shows that part of the page.
    if (auto top = d.top()) {
        const PdfRect box = viewer_.strip().pages()[size_t(d.pageIndex)].box;
        if (box.height() > 0 && *top < box.top() - 1)
            viewer_.showRect(d.pageIndex, PdfRect(box.left(), std::max(box.bottom(), *top - 40),
                                                  box.right(), std::min(box.top(), *top)));
    }
}

// An out-of-memory error is rethrown. Any other std::exception is logged with its description and
// becomes false. Exceptions not derived from std::exception propagate.
bool PdfBookmarkSidebar::attempt(const char* what, const std::function<bool()>& command) {
    try {
        return command();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        qWarning("Chalkor: %s failed: %s", what, e.what());
        return false;
    }
}

// The notice runs only on failure, and only when one was given.
void PdfBookmarkSidebar::failed(bool ok, const QString& what) {
    if (!ok && notice_) notice_(what);
}

void PdfBookmarkSidebar::addBookmark(const std::optional<PdfOutlinePath>& parent) {
    const int count = viewer_.pageCount();
    // A document without pages cannot take a bookmark.
    if (count <= 0) return;
    // The dialog starts on the current page, kept within the document, with the title "Page
    // <label>" and the entry open. A parent path comes from the context menu; the buttons pass
    // none.
    const int page = std::clamp(viewer_.currentPage(), 0, count - 1);
    PdfBookmarkChoice initial{chalkorText("Page %1").arg(viewer_.pageLabel(page)), page, true};
    auto choice = ask_(chalkorText("Add bookmark"), initial, count);
    if (!choice) return;
    const bool ok = attempt("adding a bookmark", [&] {
        return pdfAddBookmark(editing_, choice->title.toStdString(), choice->open,
                              choice->pageIndex, parent);
    });
    failed(ok, chalkorText("The bookmark could not be added."));
}

void PdfBookmarkSidebar::editBookmark(const PdfOutlinePath& path) {
    const PdfOutlineItem* item = itemOf(path);
    if (!item) return;
    const int count = viewer_.pageCount();
    // An entry without a destination starts at the current page. The index is then clamped to the
    // document's pages.
    PdfBookmarkChoice initial{
        QString::fromStdString(item->title),
        item->destination ? item->destination->pageIndex : viewer_.currentPage(), item->isOpen};
    initial.pageIndex = std::clamp(initial.pageIndex, 0, std::max(0, count - 1));
    auto choice = ask_(chalkorText("Edit bookmark"), initial, count);
    if (!choice) return;
    const bool ok = attempt("editing a bookmark", [&] {
        return pdfEditBookmark(editing_, path, choice->title.toStdString(), choice->pageIndex,
                               choice->open);
    });
    failed(ok, chalkorText("The bookmark could not be changed."));
}

void PdfBookmarkSidebar::deleteBookmark(const PdfOutlinePath& path) {
    const bool ok =
        attempt("deleting a bookmark", [&] { return pdfDeleteBookmark(editing_, path); });
    failed(ok, chalkorText("The bookmark could not be deleted."));
}

// The new index is the position among the same siblings, one up or one down; a move past either
// end does nothing.
void PdfBookmarkSidebar::moveBookmark(const PdfOutlinePath& path, int delta) {
    if (path.empty()) return;
    PdfOutlinePath parent(path.begin(), path.end() - 1);
    const int index = path.back() + delta;
    const auto* siblings = parent.empty() ? &outline_.items : &itemOf(parent)->children;
    if (index < 0 || size_t(index) >= siblings->size()) return;
    const bool ok = attempt("moving a bookmark",
                            [&] { return pdfMoveBookmark(editing_, path, parent, index); });
    failed(ok, chalkorText("The bookmark could not be moved."));
}

// The entry becomes the last child of its previous sibling, which is then marked expanded so the
// moved entry shows after the rebuild. The previous sibling's path does not change with the move,
// because it comes earlier.
void PdfBookmarkSidebar::indentBookmark(const PdfOutlinePath& path) {
    if (path.empty() || path.back() == 0) return;
    PdfOutlinePath into = path;
    --into.back();
    const PdfOutlineItem* above = itemOf(into);
    if (!above) return;
    const bool ok = attempt("moving a bookmark", [&] {
        return pdfMoveBookmark(editing_, path, into, int(above->children.size()));
    });
    expanded_[keyOf(into)] = true;
    failed(ok, chalkorText("The bookmark could not be moved."));
}

// The entry moves into its grandparent's list just after its former parent. For example, {2, 1}
// goes to the top level at index 3.
void PdfBookmarkSidebar::outdentBookmark(const PdfOutlinePath& path) {
    if (path.size() < 2) return;
    PdfOutlinePath grand(path.begin(), path.end() - 2);
    const bool ok = attempt("moving a bookmark", [&] {
        return pdfMoveBookmark(editing_, path, grand, path[path.size() - 2] + 1);
    });
    failed(ok, chalkorText("The bookmark could not be moved."));
}

// Actions are enabled from the path alone. Move up and indent need an earlier sibling, move down
// needs a later one, and outdent needs a parent.
void PdfBookmarkSidebar::showMenu(const QPoint& at) {
    QTreeWidgetItem* row = tree_->itemAt(at);
    if (!row) return;
    const PdfOutlinePath path = pathOf(row);
    QMenu menu(this);
    menu.setObjectName("pdf-bookmark-menu");
    auto add = [&](const char* name, const QString& icon, const QString& text, bool enabled,
                   auto act) { addMenuAction(menu, this, name, icon, text, enabled, act); };
    // The number of entries at the row's level, taken from outline_, which the tree mirrors.
    const size_t siblings =
        path.size() == 1 ? outline_.items.size()
                         : itemOf(PdfOutlinePath(path.begin(), path.end() - 1))->children.size();
    add("pdf-bookmark-add-child", "bookmark-add", chalkorText("Add bookmark inside"), true,
        [this, path] { addBookmark(path); });
    add("pdf-bookmark-edit", "bookmark-edit", chalkorText("Edit\u2026"), true,
        [this, path] { editBookmark(path); });
    menu.addSeparator();
    add("pdf-bookmark-move-up", "page-up", chalkorText("Move up"), path.back() > 0,
        [this, path] { moveBookmark(path, -1); });
    add("pdf-bookmark-move-down", "page-down", chalkorText("Move down"),
        size_t(path.back()) + 1 < siblings, [this, path] { moveBookmark(path, +1); });
    add("pdf-bookmark-indent", "indent-more", chalkorText("Move into the bookmark above"),
        path.back() > 0, [this, path] { indentBookmark(path); });
    add("pdf-bookmark-outdent", "indent-less", chalkorText("Move out of its parent"),
        path.size() > 1, [this, path] { outdentBookmark(path); });
    menu.addSeparator();
    add("pdf-bookmark-delete", "delete-page", chalkorText("Delete"), true,
        [this, path] { deleteBookmark(path); });
    // The menu runs modally, and a chosen action runs before exec returns.
    menu.exec(tree_->viewport()->mapToGlobal(at));
}

}  // namespace chalkor
