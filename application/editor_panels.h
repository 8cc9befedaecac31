#pragma once
// The side panels of the editor: each docks at the left or the right of the pages, keeps its
// width and side in the preferences, and is shown or hidden from the header; in a window narrower
// than 700 pixels the shown panels share a sheet under the pages instead. Today the thumbnails,
// the annotation list and the bookmarks fill their places; search, properties and the
// annotation library dock the same way once they exist.

#include <QWidget>
#include <map>
#include <string>

#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/viewer/viewer_controller.h"

class QListWidget;
#include <QSplitter>
#include <functional>

namespace chalkor {

class PdfBookmarkSidebar;
class PdfThumbnailSidebar;

class PdfEditorPanels : public QObject {
public:
    struct Panel {
        std::string name;      // "thumbnails", "annotations"
        QString label;         // the header's word for it
        std::string showKey;   // its show preference
        std::string widthKey;  // its width preference
        std::string dockKey;   // its side preference
        int defaultWidth, minWidth, maxWidth;
        QWidget* frame = nullptr;
    };
    static constexpr int kNarrowWidth = 700;

    // `center` is the pages area; the panels are laid out around it inside `host`.
    PdfEditorPanels(PdfEditingController& editing, PdfViewerController& viewer, QWidget* host,
                    QWidget* center);
    ~PdfEditorPanels() override;

    // The widget to put into the editor's layout.
    QWidget* workspace() const { return column_; }
    const std::vector<Panel>& panels() const { return panels_; }
    bool shown(const std::string& panel) const;
    void setShown(const std::string& panel, bool shown);
    // Docks `panel` at "left" or "right".
    void dock(const std::string& panel, const std::string& side);
    // Lays the panels out again for the workspace's width.
    void relayout();
    bool narrow() const { return narrow_; }
    PdfThumbnailSidebar* thumbnails() const { return thumbnails_; }
    PdfBookmarkSidebar* bookmarks() const { return bookmarks_; }
    // Where the panels' failures are told to the user.
    void setNotice(std::function<void(const QString&)> notice) { notice_ = std::move(notice); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeFrame(Panel& panel, QWidget* body);
    void fillAnnotations();
    void storeWidths();

    PdfEditingController& editing_;
    PdfViewerController& viewer_;
    QWidget* center_;
    QSplitter* workspace_ = nullptr;  // left | pages | right
    QSplitter* column_ = nullptr;     // pages over the bottom sheet in narrow windows
    std::vector<Panel> panels_;
    PdfThumbnailSidebar* thumbnails_ = nullptr;
    PdfBookmarkSidebar* bookmarks_ = nullptr;
    std::function<void(const QString&)> notice_;
    QListWidget* annotations_ = nullptr;
    bool narrow_ = false;
    bool laying_ = false;
    int controllerListener_ = 0;
    int preferencesListener_ = 0;
    size_t listedRevision_ = size_t(-1);
    int listedGeneration_ = -1;
};

}  // namespace chalkor
