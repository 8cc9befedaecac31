#include "application/main_page.h"

#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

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

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addWidget(empty);
    layout->addStretch(1);

    windowCloseChannel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            handleWindowClose(call, std::move(result));
        });
}

MainPage::~MainPage() {
    windowCloseChannel_.setMethodCallHandler(nullptr);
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
