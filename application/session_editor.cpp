#include "application/session_editor.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "pdf_document/document.h"
#include "pdf_document/page.h"

namespace chalkor {

SessionEditor::SessionEditor(PdfEditingController& editing, QWidget* parent)
    : QWidget(parent), editing_(editing) {
    auto frames = PdfRenderPipeline::framesOf(*editing_.document());
    viewer_.setPages(PdfViewerPage::of(frames));
    PdfRenderPipelineOptions renderOptions;
    renderOptions.password = editing_.password();
    pipeline_ = std::make_unique<PdfRenderPipeline>(editing_.bytes(), frames, renderOptions);
    view_ = new PdfViewerWidget(viewer_, pipeline_.get(), this);
    view_->setObjectName("chalkor-viewer");

    header_ = new QWidget(this);
    header_->setObjectName("pdf-shell-header");
    pageField_ = new QLineEdit(header_);
    pageField_->setObjectName("pdf-page-number-field");
    pageField_->setValidator(new QIntValidator(1, 1 << 30, pageField_));
    pageField_->setAlignment(Qt::AlignCenter);
    pageTotal_ = new QLabel(header_);
    auto* present = new QToolButton(header_);
    present->setObjectName("pdf-shell-presentation-enter");
    present->setText("Presentation mode");
    present->setToolTip("Presentation mode");
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(8, 4, 8, 4);
    headerLayout->addStretch(1);
    headerLayout->addWidget(pageField_);
    headerLayout->addWidget(pageTotal_);
    headerLayout->addStretch(1);
    headerLayout->addWidget(present);
    connect(pageField_, &QLineEdit::returnPressed, this, [this] {
        bool ok = false;
        const int number = pageField_->text().toInt(&ok);
        if (ok) viewer_.jumpToPage(number - 1);
        view_->setFocus();
    });
    connect(present, &QToolButton::clicked, this, [this] { viewer_.enterPresentationMode(); });
    connect(&viewer_, &PdfViewerController::changed, this, [this] { showPageNumber(); });
    connect(view_, &PdfViewerWidget::presentationChanged, this,
            [this](bool presenting) { header_->setVisible(!presenting); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(view_, 1);
    showPageNumber();
    setFocusProxy(view_);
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

void SessionEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (fitted_) return;
    fitted_ = true;
    // Once the window's layout has settled: the view's first size is not its final one.
    QTimer::singleShot(0, this, [this] { fitPage(); });
}

void SessionEditor::fitPage() {
    if (!viewer_.hasView() || viewer_.pageCount() == 0) return;
    const int page = viewer_.currentPage();
    const PdfViewerPage& p = viewer_.strip().pages().at(size_t(page));
    const double width = p.pointWidth(), height = width * p.aspect();
    if (!(width > 0) || !(height > 0)) return;
    const double room = viewer_.viewHeight() - 2 * PdfPageStrip::kPageGap;
    if (room <= 0) return;
    // A whole number of pixels wide, centred on a whole pixel: rasters land unresampled.
    double pixels = std::floor(std::min(viewer_.viewWidth() / width, room / height) * width);
    if (std::fmod(viewer_.viewWidth() - pixels, 2) != 0) pixels -= 1;
    if (pixels <= 0) return;
    viewer_.setZoom(pixels / width);
    viewer_.jumpToPage(page, 0);
}

void SessionEditor::showPageNumber() {
    const int count = viewer_.pageCount();
    pageTotal_->setText(QString(" / %1").arg(count));
    const int digits = int(QString::number(count).size());
    pageField_->setFixedWidth(pageField_->fontMetrics().horizontalAdvance('0') * digits + 24);
    if (!pageField_->hasFocus())
        pageField_->setText(QString::number(count > 0 ? viewer_.currentPage() + 1 : 0));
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
    auto frames = PdfRenderPipeline::framesOf(document);
    pipeline_->updateRevision(bytes, frames, base, changed);
    viewer_.setPages(PdfViewerPage::of(frames));
}

}  // namespace chalkor
