#include "application/main_page.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "pdf_document/document.h"
#include "pdf_editor/viewer/render_pipeline.h"
#include "pdf_editor/viewer/viewer_widget.h"

namespace chalkor {

namespace {

constexpr const char* kWindowCloseChannel = "chalkor/window_close";
constexpr const char* kRequestCloseMethod = "requestClose";

// Holds the host's close request while the page explains why it refuses; whatever way the
// dialog ends (closed, or deleted with the page), the answer is false.
struct RefusedClose {
    std::unique_ptr<MethodResult> result;
    ~RefusedClose() {
        try {
            if (result) result->success(false);
        } catch (...) {
        }
    }
};

}  // namespace

MainPage::MainPage(BinaryMessenger& messenger, QWidget* parent)
    : QWidget(parent), windowCloseChannel_(messenger, kWindowCloseChannel) {
    setObjectName("chalkor-main-page");
    setAutoFillBackground(true);

    auto* title = new QLabel("Chalkor", this);
    title->setObjectName("chalkor-title");
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2.2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);

    auto* empty = new QLabel("No document open", this);
    empty->setObjectName("chalkor-no-document");
    empty->setAlignment(Qt::AlignCenter);

    status_ = new QLabel(this);
    status_->setObjectName("chalkor-status");
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    status_->hide();

    auto* home = new QWidget(this);
    auto* homeLayout = new QVBoxLayout(home);
    homeLayout->addStretch(1);
    homeLayout->addWidget(title);
    homeLayout->addWidget(empty);
    homeLayout->addWidget(status_);
    homeLayout->addStretch(1);

    documentView_ = new QWidget(this);
    auto* documentLayout = new QVBoxLayout(documentView_);
    documentLayout->setContentsMargins(0, 0, 0, 0);
    documentLayout->setSpacing(0);
    header_ = new QWidget(documentView_);
    header_->setObjectName("pdf-shell-header");
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(8, 4, 8, 4);
    pageField_ = new QLineEdit(header_);
    pageField_->setObjectName("pdf-page-number-field");
    pageField_->setValidator(new QIntValidator(1, 1 << 30, pageField_));
    pageField_->setAlignment(Qt::AlignCenter);
    pageTotal_ = new QLabel(header_);
    auto* present = new QToolButton(header_);
    present->setObjectName("pdf-shell-presentation-enter");
    present->setText("Presentation mode");
    present->setToolTip("Presentation mode");
    headerLayout->addStretch(1);
    headerLayout->addWidget(pageField_);
    headerLayout->addWidget(pageTotal_);
    headerLayout->addStretch(1);
    headerLayout->addWidget(present);
    documentLayout->addWidget(header_);

    stack_ = new QStackedLayout(this);
    stack_->addWidget(home);
    stack_->addWidget(documentView_);
    stack_->setCurrentWidget(home);

    connect(pageField_, &QLineEdit::returnPressed, this, [this] {
        bool ok = false;
        const int number = pageField_->text().toInt(&ok);
        if (ok && controller_) controller_->jumpToPage(number - 1);
        if (viewer_) viewer_->setFocus();
    });
    connect(present, &QToolButton::clicked, this, [this] {
        if (controller_) controller_->enterPresentationMode();
    });

    windowCloseChannel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            handleWindowClose(call, std::move(result));
        });
}

MainPage::~MainPage() {
    windowCloseChannel_.setMethodCallHandler(nullptr);
    closeDocument();
}

void MainPage::closeDocument() {
    // The viewer refers to the controller and the pipeline: it goes first.
    delete viewer_;
    viewer_ = nullptr;
    if (pipeline_) pipeline_->dispose();
    pipeline_.reset();
    if (controller_) controller_->dispose();
    controller_.reset();
}

MainPage::LoadedDocument::~LoadedDocument() {
    if (pipeline) pipeline->dispose();
}

std::unique_ptr<MainPage::LoadedDocument> MainPage::load(const QString& path, QString* error) {
    QString reason;
    auto loaded = std::make_unique<LoadedDocument>();
    loaded->path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
    } else {
        const QByteArray data = file.readAll();
        file.close();
        try {
            Bytes bytes = Bytes::copyOf(std::string_view(data.constData(), size_t(data.size())));
            auto document = PdfDocument::open(bytes);
            loaded->frames = PdfRenderPipeline::framesOf(*document);
            loaded->pipeline = std::make_unique<PdfRenderPipeline>(bytes, loaded->frames);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        }
    }
    if (!loaded->pipeline) {
        if (error)
            *error = QString("Could not open %1: %2").arg(QFileInfo(path).fileName(), reason);
        return nullptr;
    }
    return loaded;
}

void MainPage::showFailure(const QString& message) {
    status_->setText(message);
    status_->show();
}

bool MainPage::openFile(const QString& path, QString* error) {
    QString message;
    auto loaded = load(path, &message);
    if (!loaded) {
        showFailure(message);
        if (error) *error = message;
        return false;
    }
    showDocument(std::move(loaded));
    return true;
}

void MainPage::showDocument(std::unique_ptr<LoadedDocument> loaded) {
    if (!loaded || !loaded->pipeline) return;
    closeDocument();
    pipeline_ = std::move(loaded->pipeline);
    controller_ = std::make_unique<PdfViewerController>();
    controller_->setPages(PdfViewerPage::of(loaded->frames));
    viewer_ = new PdfViewerWidget(*controller_, pipeline_.get(), documentView_);
    static_cast<QVBoxLayout*>(documentView_->layout())->addWidget(viewer_, 1);
    connect(controller_.get(), &PdfViewerController::changed, this, &MainPage::showPageNumber);
    connect(viewer_, &PdfViewerWidget::presentationChanged, this,
            [this](bool presenting) { header_->setVisible(!presenting); });
    setWindowFilePath(loaded->path);
    stack_->setCurrentWidget(documentView_);
    showPageNumber();
    viewer_->setFocus();
}

void MainPage::showPageNumber() {
    if (!controller_) return;
    const int count = controller_->pageCount();
    pageTotal_->setText(QString(" / %1").arg(count));
    const int digits = QString::number(count).size();
    pageField_->setFixedWidth(pageField_->fontMetrics().horizontalAdvance('0') * digits + 24);
    if (!pageField_->hasFocus())
        pageField_->setText(QString::number(count > 0 ? controller_->currentPage() + 1 : 0));
}

void MainPage::handleWindowClose(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method != kRequestCloseMethod) {
        // "Unknown method: " + method: the host hears that nobody implements it.
        result->notImplemented();
        return;
    }
    if (!hasOpenDocuments()) {
        result->success(true);
        return;
    }
    auto refusal = std::make_shared<RefusedClose>();
    refusal->result = std::move(result);
    auto* dialog = new QMessageBox(this);
    dialog->setObjectName("chalkor-close-documents-dialog");
    dialog->setWindowTitle("Chalkor");
    dialog->setText(kCloseDialogText);
    dialog->setStandardButtons(QMessageBox::Ok);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The connection (and with it the refusal) lives as long as the dialog.
    connect(dialog, &QDialog::finished, dialog, [refusal](int) {
        if (refusal->result) {
            refusal->result->success(false);
            refusal->result.reset();
        }
    });
    dialog->open();
}

}  // namespace chalkor
