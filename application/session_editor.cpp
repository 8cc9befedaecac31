#include "application/session_editor.h"

#include <QVBoxLayout>

#include "pdf_document/document.h"
#include "pdf_document/page.h"

namespace chalkor {

SessionEditor::SessionEditor(PdfEditingController& editing, QWidget* parent)
    : QWidget(parent), editing_(editing) {
    auto& document = *editing_.document();
    viewer_.setPages(PdfViewerPage::pagesOf(document));
    pipeline_ = std::make_unique<PdfRenderPipeline>(editing_.bytes(),
                                                    PdfRenderPipeline::framesOf(document));
    view_ = new PdfViewerWidget(viewer_, pipeline_.get(), this);
    view_->setObjectName("chalkor-viewer");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    overlays_ = new BoardOverlays(editing_, *view_);
    installBoardToolShortcuts(*this, editing_);
    shownRevision_ = editing_.revision();
    shownGeneration_ = editing_.documentGeneration();
    listener_ = editing_.addListener([this] { revisionChanged(); });
}

SessionEditor::~SessionEditor() {
    editing_.removeListener(listener_);
    // The widget draws from the pipeline: it goes first.
    overlays_ = nullptr;
    delete view_;
    view_ = nullptr;
    pipeline_->dispose();
}

void SessionEditor::revisionChanged() {
    if (editing_.revision() == shownRevision_ && editing_.documentGeneration() == shownGeneration_)
        return;
    shownRevision_ = editing_.revision();
    shownGeneration_ = editing_.documentGeneration();
    auto& document = *editing_.document();
    Bytes bytes = editing_.bytes();
    const auto& delta = editing_.revisionDelta();
    // An undo or a failed read-back gives no delta: the pipeline starts over from the bytes.
    size_t base = delta && delta->length == bytes.size() ? delta->baseLength : 0;
    // Pages added, removed or reordered: every page may draw differently.
    std::optional<std::set<int>> changed;
    if (delta && !delta->impact.pageStructureChanged) changed = delta->visualPages;
    pipeline_->updateRevision(bytes, PdfRenderPipeline::framesOf(document), base, changed);
    viewer_.setPages(PdfViewerPage::pagesOf(document));
}

}  // namespace chalkor
