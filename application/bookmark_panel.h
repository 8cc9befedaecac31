#pragma once
// The bookmarks panel: the document's outline as a tree that follows every revision. A click
// on an entry shows its destination; entries are added (at the top level or under another),
// edited (title, page, open by default), moved (up, down, into the entry above, out of their
// parent) and deleted, each one revision of the editing controller.

#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "pdf_editor/editing/bookmark_commands.h"
#include "pdf_editor/viewer/viewer_controller.h"

class QTreeWidget;
class QTreeWidgetItem;
class QStackedWidget;

namespace chalkor {

// What the bookmark dialog returns.
struct PdfBookmarkChoice {
    QString title;
    int pageIndex = 0;
    bool open = true;
};

class PdfBookmarkSidebar : public QWidget {
public:
    using Notice = std::function<void(const QString&)>;
    // The dialog; replaceable so that tests answer it. None when cancelled.
    using Ask = std::function<std::optional<PdfBookmarkChoice>(
        const QString& caption, const PdfBookmarkChoice& initial, int pageCount)>;

    PdfBookmarkSidebar(PdfEditingController& editing, PdfViewerController& viewer, Notice notice,
                       QWidget* parent = nullptr);
    ~PdfBookmarkSidebar() override;

    QTreeWidget* tree() const { return tree_; }
    void setAsk(Ask ask) { ask_ = std::move(ask); }
    // The path of a row ("0.2.1" keys the expansion state).
    static PdfOutlinePath pathOf(QTreeWidgetItem* item);
    QTreeWidgetItem* itemAt(const PdfOutlinePath& path) const;

    void addBookmark(const std::optional<PdfOutlinePath>& parent);
    void editBookmark(const PdfOutlinePath& path);
    void deleteBookmark(const PdfOutlinePath& path);
    // -1 / +1 among its siblings; into the sibling above; out to its parent's level.
    void moveBookmark(const PdfOutlinePath& path, int delta);
    void indentBookmark(const PdfOutlinePath& path);
    void outdentBookmark(const PdfOutlinePath& path);
    void showDestination(const PdfOutlinePath& path);

private:
    void rebuild();
    void showMenu(const QPoint& at);
    const PdfOutlineItem* itemOf(const PdfOutlinePath& path) const;
    void failed(bool ok, const QString& what);
    // Runs a command; a failure it throws is logged and counts as false.
    static bool attempt(const char* what, const std::function<bool()>& command);
    QString labelsKey() const;

    PdfEditingController& editing_;
    PdfViewerController& viewer_;
    Notice notice_;
    Ask ask_;
    QStackedWidget* stack_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    PdfOutline outline_;
    // Expanded or not, by path, for the panel's life.
    std::map<std::string, bool> expanded_;
    int listener_ = 0;
    size_t shownRevision_ = size_t(-1);
    int shownGeneration_ = -1;
    bool building_ = false;
    QString shownLabels_;
};

}  // namespace chalkor
