#pragma once
// The editor area of one tab: a header with the page number field, the zoom control and the
// presentation button; the tool bar docked at the left with the open group's strip above the
// pages; and the page viewer of the session's current revision. It follows the editing
// controller: after every revision the page list is laid out again and the render pipeline
// extends its copy of the bytes and redraws the changed pages. Undo and redo are on the tool bar
// and on Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z.

#include <QWidget>
#include <memory>
#include <optional>

#include "application/board_overlays.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/editing_toolbar.h"
#include "pdf_editor/editing/editor_commands.h"
#include "pdf_editor/viewer/render_pipeline.h"
#include "pdf_editor/viewer/viewer_controller.h"
#include "pdf_editor/viewer/viewer_widget.h"
#include "pdf_editor/viewer/viewport_memory.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;
class QToolButton;

namespace chalkor {

class PdfEditorPanels;

// The page the page-number field's text names: a page label first (when the document has
// labels), else a number clamped to the pages; none when it names nothing.
std::optional<int> pdfPageFromField(const QString& text, const PdfViewerController& viewer);

class SessionEditor : public QWidget {
public:
    static constexpr double kZoomPresets[11] = {0.5, 0.75, 1.0,  1.25, 1.5,  2.0,
                                                3.0, 4.0,  30.0, 50.0, 100.0};
    // How long a notice of the board stays.
    static constexpr int kNoticeMilliseconds = 5000;
    // The longest committed ink is painted over its page waiting for the page's new raster.
    static constexpr int kAfterimageMilliseconds = 1000;

    // `editing` must outlive the editor.
    explicit SessionEditor(PdfEditingController& editing, QWidget* parent = nullptr);
    ~SessionEditor() override;

    PdfViewerController& viewer() { return viewer_; }
    PdfViewerWidget* view() const { return view_; }
    BoardOverlays* overlays() const { return overlays_; }
    PdfRenderPipeline* pipeline() const { return pipeline_.get(); }
    PdfEditorCommands& commands() { return *commands_; }
    PdfEditingToolbar* toolbar() const { return toolbar_; }
    PdfEditorPanels* panels() const { return panels_; }
    PdfEditingController& editing() const { return editing_; }
    // Remembers where this document is read, under `key` (its file), between runs; a place
    // remembered earlier is restored instead of fitting the first page.
    void rememberViewport(const std::string& key);
    // A short sentence over the bottom of the pages, replacing the previous one.
    void showNotice(const QString& text);
    QString notice() const;
    // The current page whole in the view, with the strip's gap above and below.
    void fitPage();
    void fitWidth();
    // The tool keys of this editor; the tool bar's tooltips follow.
    void setShortcuts(const std::map<PdfEditTool, PdfToolShortcut>& shortcuts);
    void editShortcuts();
    // Undo (or redo) from the keyboard; a failure becomes a notice.
    void step(bool forward);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader();
    void revisionChanged();
    void showPageNumber();
    void showPageLabels();
    void showZoom();
    void placeNotice();

    PdfEditingController& editing_;
    PdfViewerController viewer_;
    std::unique_ptr<PdfRenderPipeline> pipeline_;
    std::unique_ptr<PdfEditorCommands> commands_;
    PdfViewerWidget* view_ = nullptr;
    QWidget* header_ = nullptr;
    QLineEdit* pageField_ = nullptr;
    QLabel* pageTotal_ = nullptr;
    QComboBox* zoom_ = nullptr;
    PdfEditingToolbar* toolbar_ = nullptr;
    QScrollArea* toolbarScroll_ = nullptr;
    QLabel* notice_ = nullptr;
    QTimer* noticeTimer_ = nullptr;
    QTimer* afterimage_ = nullptr;
    int afterimageTicks_ = 0;
    int listener_ = 0;
    size_t shownRevision_ = 0;
    int shownGeneration_ = 0;
    std::string shownFailure_;
    bool fitted_ = false;
    // How the zoom was last chosen by a fit, and the scale it gave.
    enum class Fit { none, page, width };
    Fit fit_ = Fit::none;
    double fittedScale_ = 0;
    bool refitQueued_ = false;
    BoardOverlays* overlays_ = nullptr;  // owned by the view
    PdfEditorPanels* panels_ = nullptr;
    std::vector<std::pair<std::string, QToolButton*>> panelToggles_;
    int preferencesListener_ = 0;
    bool startViewportMemory();
    std::string viewportKey_;
    bool firstFitDone_ = false;
    std::unique_ptr<PdfViewportMemory> viewportMemory_;
};

}  // namespace chalkor
