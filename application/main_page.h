#pragma once
// The one page of the window. It shows the title and that no document is open, or the one
// document opened from the command line in a page viewer, and answers the host's question
// whether the window may close.

#include <QWidget>
#include <memory>
#include <vector>

#include "pdf_editor/canvas/page_renderer.h"

#include "host/messaging/method_channel.h"

class QLabel;
class QLineEdit;
class QStackedLayout;
class QToolButton;

namespace chalkor {

class PdfRenderPipeline;
class PdfViewerController;
class PdfViewerWidget;

class MainPage : public QWidget {
public:
    static constexpr const char* kCloseDialogText =
        "Please close all open documents before exiting Chalkor.";

    explicit MainPage(BinaryMessenger& messenger, QWidget* parent = nullptr);
    ~MainPage() override;

    // A file read and parsed, with its render workers already at work on the first page.
    struct LoadedDocument {
        QString path;
        std::vector<PdfPageFrame> frames;
        std::unique_ptr<PdfRenderPipeline> pipeline;
        ~LoadedDocument();
    };
    // Reads and parses the PDF file at `path` and starts its render pipeline; null with
    // `error` set ("Could not open NAME: reason") when that fails. Needs no page, so that the
    // workers can start while the window is still being built.
    static std::unique_ptr<LoadedDocument> load(const QString& path, QString* error);
    // Shows a loaded document in the viewer.
    void showDocument(std::unique_ptr<LoadedDocument> document);
    // Reads and shows the PDF file at `path`; on failure keeps what is shown, says why below the
    // title and returns false with `error` set.
    bool openFile(const QString& path, QString* error = nullptr);
    // Says why a file did not open, below the title.
    void showFailure(const QString& message);
    PdfViewerWidget* viewer() const { return viewer_; }
    PdfViewerController* viewerController() const { return controller_.get(); }
    PdfRenderPipeline* pipeline() const { return pipeline_.get(); }

    bool hasOpenDocuments() const { return openDocumentsForTesting_ || pipeline_ != nullptr; }
    // Until documents can be opened, tests pretend that some are.
    void setHasOpenDocumentsForTesting(bool open) { openDocumentsForTesting_ = open; }

private:
    void handleWindowClose(const MethodCall& call, std::unique_ptr<MethodResult> result);
    void closeDocument();
    void showPageNumber();

    MethodChannel windowCloseChannel_;
    bool openDocumentsForTesting_ = false;

    QStackedLayout* stack_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* documentView_ = nullptr;
    QWidget* header_ = nullptr;
    QLineEdit* pageField_ = nullptr;
    QLabel* pageTotal_ = nullptr;
    std::unique_ptr<PdfViewerController> controller_;
    std::unique_ptr<PdfRenderPipeline> pipeline_;
    PdfViewerWidget* viewer_ = nullptr;
};

}  // namespace chalkor
