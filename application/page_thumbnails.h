#pragma once
// The thumbnails panel: one tile per page, following the viewer's current page. Pages are
// selected (click, Shift range, Ctrl toggle), reordered by dragging, and rotated, duplicated,
// inserted, deleted, extracted to a new PDF or imported from one dropped on the list; every
// action is one revision of the editing controller, so Ctrl+Z takes it back.

#include <QListWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/viewer/thumbnail_cache.h"
#include "pdf_editor/viewer/viewer_controller.h"

class QLabel;
class QToolButton;

namespace chalkor {

// Moving the pages `moving` (any order) to insertion slot `slot` (0 ... count, before the page
// at that index): the new order (the page now at order[i] ends at i), or none when nothing
// would move or the input is out of range.
std::optional<std::vector<int>> pdfPageSlotOrder(int count, std::vector<int> moving, int slot);

class PdfThumbnailList;

class PdfThumbnailSidebar : public QWidget {
public:
    using Notice = std::function<void(const QString&)>;
    PdfThumbnailSidebar(PdfEditingController& editing, PdfViewerController& viewer, Notice notice,
                        QWidget* parent = nullptr);
    ~PdfThumbnailSidebar() override;

    PdfThumbnailList* list() const { return list_; }
    PdfThumbnailCache& cache() { return *cache_; }
    std::vector<int> selectedPages() const;
    // The document's revision and generation, to tell whether it changed meanwhile.
    std::pair<size_t, int> revisionKey() const {
        return {editing_.revision(), editing_.documentGeneration()};
    }
    void selectPages(const std::vector<int>& pages);
    // Asks for pages ("1-3,7,last") and selects them.
    void selectRange();

    // While it answers true (the viewer is drawing), no page is warmed ahead.
    void setViewerBusy(std::function<bool()> busy) { viewerBusy_ = std::move(busy); }
    // Pages around the current one drawn ahead once everything is quiet.
    static constexpr int kWarmPages = 48;
    static constexpr int kWarmDelayMs = 750;

    // Page commands; each is one revision (false when it failed or changed nothing).
    bool movePages(const std::vector<int>& pages, int slot);
    bool rotatePages(const std::vector<int>& pages, int degrees);
    bool duplicatePages(const std::vector<int>& pages);
    bool insertBlankPage(int at);
    bool deletePages(const std::vector<int>& pages);
    bool importPdf(const QString& path, int at);
    bool extractPages(const std::vector<int>& pages, const QString& path);

private:
    void rebuild();
    void showMenu(const QPoint& at);
    bool run(const QString& failure, const std::function<void(PdfEditor&)>& edit);
    void selectAfterward(const std::vector<int>& pages);
    void updateBar();

    PdfEditingController& editing_;
    PdfViewerController& viewer_;
    Notice notice_;
    PdfThumbnailCache* cache_ = nullptr;
    PdfThumbnailList* list_ = nullptr;
    QLabel* selection_ = nullptr;
    std::vector<QToolButton*> selectionButtons_;
    int listener_ = 0;
    std::vector<int> reselect_;
    std::function<bool()> viewerBusy_;
    QTimer* warm_ = nullptr;
    void warm();
};

// The list itself: tiles painted from the cache, and the drag that reorders them.
class PdfThumbnailList : public QListWidget {
public:
    PdfThumbnailList(PdfThumbnailSidebar& sidebar, PdfThumbnailCache& cache,
                     PdfViewerController& viewer);

    // The insertion slot under a point of the viewport (0 ... count).
    int slotAt(QPoint viewportPoint) const;
    std::optional<int> dropSlot() const { return dragging_ ? std::optional(slot_) : std::nullopt; }
    int tileWidth() const;
    // Asks the cache for the tiles in view, nearest to the viewer's page first.
    void requestVisible();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    void autoScroll();

    PdfThumbnailSidebar& sidebar_;
    PdfThumbnailCache& cache_;
    PdfViewerController& viewer_;
    int pressRow_ = -1;
    QPoint pressAt_;
    bool deferredSelect_ = false;
    bool dragging_ = false;
    int slot_ = 0;
    std::pair<size_t, int> dragRevision_;
    QTimer* scroller_ = nullptr;
    QPoint lastPos_;
    bool relayoutQueued_ = false;
};

}  // namespace chalkor
