#pragma once
// The one page of the window: title bar with the document commands, the strip of document tabs,
// and below it the home screen with the template catalogue or the active document's editor with
// the page commands. Failures of user actions show as one transient message at the bottom. The
// page also answers the host's question whether the window may close.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "application/main_page_documents.h"
#include "host/messaging/method_channel.h"
#include "pdf_editor/l10n/catalogue.h"

class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolButton;
class QToolBar;
class QAction;

namespace chalkor {

class DocumentTabBar;
class HomeScreen;
class MainPage;
class PdfRenderPipeline;
class PdfViewerController;
class PdfViewerWidget;
class PrintFlow;
class ScratchPadController;
class ScratchPadPanel;
class SessionEditor;

struct MainPageOptions {
    // The installed assets folder (templates, previews, logos).
    QString assetsDir;
    // The open documents, or a maker that builds them once the page exists (their dialogs and
    // messages need it); with neither, the document manager with the platform's dialogs.
    std::shared_ptr<MainPageDocuments> documents;
    std::function<std::shared_ptr<MainPageDocuments>(MainPage& page)> makeDocuments;
    // The questions of the page commands; the platform's dialogs when none is given.
    std::shared_ptr<PageCommandDialogs> dialogs;
};

class MainPage : public QWidget {
public:
    static constexpr const char* kCloseDialogText =
        CHALKOR_TEXT_NOOP("Please close all open documents before exiting Chalkor.");
    static constexpr const char* kSignedTitle = CHALKOR_TEXT_NOOP("Modify signed PDF?");
    static constexpr const char* kSignedText = CHALKOR_TEXT_NOOP(
        "Changing this signed PDF by adding a page may invalidate its digital signatures or "
        "violate certification rules. Continue only if you accept this change. Chalkor cannot "
        "guarantee that the existing signatures will remain valid.");
    // How long a transient message stays.
    static constexpr int kMessageMilliseconds = 6000;

    explicit MainPage(BinaryMessenger& messenger, MainPageOptions options = {},
                      QWidget* parent = nullptr);
    ~MainPage() override;

    bool hasOpenDocuments() const;
    // Lets the close handshake be tested without documents.
    void setHasOpenDocumentsForTesting(bool open) { openDocumentsForTesting_ = open; }

    MainPageDocuments& documents() { return *documents_; }
    // The page viewer of the active tab; null while none is shown.
    PdfViewerWidget* viewer() const;
    PdfViewerController* viewerController() const;
    PdfRenderPipeline* pipeline() const;
    HomeScreen* homeScreen() const { return home_; }
    bool showHome() const { return showHome_; }
    void setShowHome(bool show);
    bool pageCommandBusy() const { return pageCommandBusy_; }
    bool openingTemplate() const { return openingTemplate_; }

    // The transient message at the bottom of the window, replacing the previous one.
    void showMessage(const QString& text);
    QString message() const;

    // The commands of the window, as its buttons run them.
    void openPdf();
    // Opens the PDF file at `path` as a new tab (asking for its password when it needs one); on
    // failure shows and returns (in `error`) "Could not open PDF: " + what is wrong. False when
    // it failed or the password question was cancelled.
    bool openFile(const QString& path, QString* error = nullptr);
    // Files named on the command line, each as a tab; failures are reported one by one.
    void openFiles(const QStringList& paths);
    void openTemplate(int index);
    void closeDocument(const std::string& id);
    // The active tab through the close flow (Ctrl+W), and the next or previous tab, round the
    // strip (Ctrl+Tab, Ctrl+Shift+Tab).
    void closeActiveDocument();
    void switchTab(int step);
    void save(bool saveAs);
    void insertPdfAfterCurrentPage();
    void addPageFromTemplate();
    void duplicateLastPage();
    void rotateCurrentPage(int degrees);
    void deleteCurrentPage();
    void moveCurrentPage(int delta);
    // The active board through the print dialog to the printer (Ctrl+P).
    void printDocument();
    PrintFlow& printFlow() { return *print_; }
    // The scratch pad over the top-right corner of the editor area.
    ScratchPadController& scratchPad() { return *scratchPad_; }
    ScratchPadPanel* scratchPadPanel() const { return scratchPanel_; }
    bool scratchPadShown() const;
    void setScratchPadShown(bool shown);
    // The About & Legal page over the window, until its Back button.
    void openAboutPage();

private:
    void handleWindowClose(const MethodCall& call, std::unique_ptr<MethodResult> result);
    void buildTitleBar();
    void buildTabStrip();
    void installTabShortcuts();
    void buildEditorArea();
    void documentsChanged();
    void refresh();
    void syncTabs();
    void syncEditors();
    void openUserManual();
    void addLanguageMenu(QMenu* more);
    // The frame of every page command: needs an active session and no other page command,
    // keeps the buttons disabled while it runs.
    template <typename Body>
    void runPageCommand(const char* failurePrefix, Body body);
    bool stillActive(const std::string& id) const;
    bool confirmIfSigned(const std::string& id);
    Bytes readTemplate(int index) const;
    SessionEditor* activeEditor() const;

    MethodChannel windowCloseChannel_;
    MainPageOptions options_;
    std::shared_ptr<MainPageDocuments> documents_;
    std::shared_ptr<PageCommandDialogs> dialogs_;
    bool openDocumentsForTesting_ = false;

    bool showHome_ = true;
    bool openingTemplate_ = false;
    bool openingPdf_ = false;
    bool pageCommandBusy_ = false;
    std::optional<std::string> lastActiveId_;

    QLabel* title_ = nullptr;
    QLabel* titleDirty_ = nullptr;
    QToolButton* saveButton_ = nullptr;
    QToolButton* saveAsButton_ = nullptr;
    QToolButton* homeButton_ = nullptr;
    QToolButton* openButton_ = nullptr;
    QToolButton* moreButton_ = nullptr;
    QWidget* tabStrip_ = nullptr;
    DocumentTabBar* tabBar_ = nullptr;
    QStackedWidget* content_ = nullptr;
    HomeScreen* home_ = nullptr;
    QWidget* noDocument_ = nullptr;
    QWidget* editorArea_ = nullptr;
    QToolBar* pageCommands_ = nullptr;
    QToolButton* rotateButton_ = nullptr;
    QAction* printAction_ = nullptr;
    PrintFlow* print_ = nullptr;
    QAction* scratchAction_ = nullptr;
    std::unique_ptr<ScratchPadController> scratchPad_;
    ScratchPadPanel* scratchPanel_ = nullptr;
    QStackedWidget* editors_ = nullptr;
    std::map<std::string, QWidget*> editorById_;
    QLabel* message_ = nullptr;
    QTimer* messageTimer_ = nullptr;
    bool syncingTabs_ = false;
};

}  // namespace chalkor
