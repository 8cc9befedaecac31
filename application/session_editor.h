#pragma once
// The editor area of one tab: a header with the page number field and the presentation button
// over a page viewer of the session's current revision. It follows the editing controller: after
// every revision the page list is laid out again and the render pipeline extends its copy of the
// bytes and redraws the changed pages.

#include <QWidget>
#include <memory>

#include "application/board_overlays.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/viewer/render_pipeline.h"
#include "pdf_editor/viewer/viewer_controller.h"
#include "pdf_editor/viewer/viewer_widget.h"

class QLabel;
class QLineEdit;

namespace chalkor {

class SessionEditor : public QWidget {
public:
    // `editing` must outlive the editor.
    explicit SessionEditor(PdfEditingController& editing, QWidget* parent = nullptr);
    ~SessionEditor() override;

    PdfViewerController& viewer() { return viewer_; }
    PdfViewerWidget* view() const { return view_; }
    BoardOverlays* overlays() const { return overlays_; }
    PdfRenderPipeline* pipeline() const { return pipeline_.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void revisionChanged();
    // The current page whole in the view, with the strip's gap above and below.
    void fitPage();
    void showPageNumber();

    PdfEditingController& editing_;
    PdfViewerController viewer_;
    std::unique_ptr<PdfRenderPipeline> pipeline_;
    PdfViewerWidget* view_ = nullptr;
    QWidget* header_ = nullptr;
    QLineEdit* pageField_ = nullptr;
    QLabel* pageTotal_ = nullptr;
    int listener_ = 0;
    size_t shownRevision_ = 0;
    int shownGeneration_ = 0;
    bool fitted_ = false;
    BoardOverlays* overlays_ = nullptr;  // owned by the view
};

}  // namespace chalkor
