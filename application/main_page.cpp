/*
 * Builds the main window's page: a title bar with save, home, open and a "More" menu, a strip of
 * document tabs, and a stacked content area that switches between the home screen, an empty view
 * with an "Open PDF" button and the editor area with its toolbar of page commands. The documents
 * object holds all document state; its onChanged callback drives documentsChanged and refresh,
 * which derive the buttons, tabs and editors from documents_->tabs() and activeId() each time
 * rather than keeping copies. Each command sets a busy or opening flag, calls refresh, runs the
 * documents call inside a try, and checks a QPointer afterwards, because a dialog opened by that
 * call runs a nested event loop in which the page can be deleted. The host's close requests arrive
 * on a method channel and are refused with a dialog while documents are open.
 */
#include "application/main_page.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QAction>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

#include "application/about_page.h"
#include "application/app_style.h"
#include "application/document_dialogs.h"
#include "application/document_errors.h"
#include "application/document_tab_bar.h"
#include "application/home_screen.h"
#include "application/limits.h"
#include "application/main_app.h"
#include "application/print_flow.h"
#include "application/scratch_pad_panel.h"
#include "application/session_documents.h"
#include "application/session_editor.h"
#include "application/template_catalog.h"
#include "application/user_guide.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/tool_icons.h"

namespace chalkor {

namespace {

// The channel the host calls to ask whether the window may close, and the one method on it that
// gets an answer; handleWindowClose answers any other method as not implemented.
constexpr const char* kWindowCloseChannel = "chalkor/window_close";
constexpr const char* kRequestCloseMethod = "requestClose";

// Holds the host's close request while the page explains why it refuses; whatever way the
// dialog ends (closed, or deleted with the page), the answer is false.
struct RefusedClose {
    // Empty once an answer has been sent, so that the destructor does not answer a second time.
    std::unique_ptr<MethodResult> result;
    // An exception escaping a destructor ends the program, because destructors are noexcept by
    // default, so a failed answer is only logged.
    ~RefusedClose() {
        try {
            if (result) result->success(false);
        } catch (const std::exception& e) {
            qWarning("Chalkor: the close answer could not be sent: %s", e.what());
        }
    }
};

// The Qt dialogs behind the page commands; the constructor uses options_.dialogs in their place
// when one is given.
class QtPageCommandDialogs : public PageCommandDialogs {
public:
    QtPageCommandDialogs(QWidget* parent, QString assetsDir)
        : parent_(parent), assetsDir_(std::move(assetsDir)) {}

    // Cancelling the dialog gives an empty path, which becomes nullopt, and the command then stops
    // without a change.
    std::optional<std::filesystem::path> chooseInsertPdf() override {
        QString path = QFileDialog::getOpenFileName(parent_, chalkorText("Insert PDF"), QString(),
                                                    "PDF files (*.pdf)");
        if (path.isEmpty()) return std::nullopt;
        return std::filesystem::path(path.toStdString());
    }
    // Runs the picker modally; chosen() stays empty when the dialog is closed without a card being
    // picked.
    std::optional<int> chooseTemplate() override {
        TemplatePicker picker(assetsDir_, parent_);
        picker.exec();
        return picker.chosen();
    }
    // Only a click on "Continue" returns true; Cancel, Escape or closing the window leaves
    // clickedButton() different from go, which counts as a refusal.
    bool confirmModifySigned() override {
        QMessageBox box(QMessageBox::Warning, chalkorText(MainPage::kSignedTitle),
                        chalkorText(MainPage::kSignedText), QMessageBox::NoButton, parent_);
        box.addButton(chalkorText("Cancel"), QMessageBox::RejectRole);
        QAbstractButton* go = box.addButton(chalkorText("Continue"), QMessageBox::AcceptRole);
        box.exec();
        return box.clickedButton() == go;
    }

private:
    QWidget* parent_;
    QString assetsDir_;
};

// A PDF whose pages are inserted, or a template: read whole, within the cap of opened files.
Bytes readFileBytes(const std::filesystem::path& path) {
    // The size is checked before the buffer is allocated, so a file over the cap is refused
    // without reserving its whole size in memory.
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(path, error);
    if (error) throw std::runtime_error("cannot read " + path.string() + ": " + error.message());
    if (size > kMaxOpenedFileBytes)
        throw std::runtime_error(path.string() + " is larger than the 2 GiB a document may have");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Exactly the size reported by file_size is allocated and read, nothing more.
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size));
    // A file that shrank between file_size and the read gives fewer bytes than expected and fails
    // here instead of handing on a zero-padded buffer.
    if (in.gcount() != std::streamsize(size))
        throw std::runtime_error("cannot read " + path.string() + ": it changed while read");
    return Bytes::adopt(std::move(data));
}

// A square 48-pixel auto-raised button for the title bar; the tooltip also serves as accessible
// name and text, so screen readers and text-only styles get the same label as the hover hint.
QToolButton* titleButton(const QString& tooltip, const char* name, const QString& icon,
                         QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setText(tooltip);
    button->setIcon(pdfIcon(icon));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(48, 48);
    button->setAutoRaise(true);
    return button;
}

// The failure in plain words for the message; its technical side goes to the log.
QString describe(const std::exception& e) {
    qWarning("Chalkor: %s", failureDetail(e).c_str());
    return QString::fromStdString(describeFailure(e));
}

}  // namespace

// The order of the steps matters: the icon directory is set before any pdfIcon call, the layout
// exists before buildTitleBar adds to it, and documents_->onChanged is connected only once every
// widget that refresh touches exists.
MainPage::MainPage(BinaryMessenger& messenger, MainPageOptions options, QWidget* parent)
    : QWidget(parent),
      windowCloseChannel_(messenger, kWindowCloseChannel),
      options_(std::move(options)) {
    setObjectName("chalkor-main-page");
    // Set first because buildTitleBar and buildEditorArea load their icons through pdfIcon.
    pdfSetIconDirectory(installedAssetPath(options_.assetsDir, "assets/icons"));
    PdfEditingController::setTextFallbackFontFiles(
        {installedAssetPath(options_.assetsDir, "assets/fonts/DejaVuSans.ttf").toStdString(),
         installedAssetPath(options_.assetsDir, "assets/fonts/DroidSansFallbackFull.ttf")
             .toStdString()});
    setAutoFillBackground(true);
    // The documents come from options_.documents if given, else from the makeDocuments factory,
    // which receives this page; when neither yields one, a SessionDocuments with Qt dialogs is
    // made below.
    if (options_.documents)
        documents_ = options_.documents;
    else if (options_.makeDocuments)
        documents_ = options_.makeDocuments(*this);
    if (!documents_) {
        auto dialogs = std::make_shared<QtDocumentDialogs>(
            this, [this](const QString& text) { showMessage(text); });
        documents_ = std::make_shared<SessionDocuments>(dialogs);
    }
    dialogs_ = options_.dialogs ? options_.dialogs
                                : std::make_shared<QtPageCommandDialogs>(this, options_.assetsDir);
    // Owned as a raw pointer and deleted explicitly in the destructor, before the editors and the
    // documents go.
    print_ = new PrintFlow(this, [this](const QString& text) { showMessage(text); });
    // A print that starts or ends changes whether the Print action is enabled, so the page is
    // refreshed.
    print_->setOnPrintingChanged([this](bool) { refresh(); });
    // The pad belongs to the window: it outlives tabs, and only its pen width is remembered.
    scratchPad_ = std::make_unique<ScratchPadController>(
        [this](auto done) { documents_->withPreferencesStore(std::move(done)); });

    // buildTitleBar adds its bar through layout(), so this layout must exist before it runs; the
    // bar thus ends up above the tab strip added further down.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildTitleBar();
    buildTabStrip();
    // The content stack must exist before buildEditorArea, which uses it as the parent of the
    // editor area.
    content_ = new QStackedWidget(this);
    content_->setObjectName("chalkor-content");
    home_ = new HomeScreen(options_.assetsDir, content_);
    home_->onTemplateChosen = [this](int index) { openTemplate(index); };
    home_->onOpenPdf = [this] { openPdf(); };
    noDocument_ = new QWidget(content_);
    auto* openCentre = new QPushButton(chalkorText("Open PDF"), noDocument_);
    openCentre->setObjectName("chalkor-open-pdf-centre");
    connect(openCentre, &QPushButton::clicked, this, [this] { openPdf(); });
    auto* centre = new QVBoxLayout(noDocument_);
    centre->addStretch(1);
    centre->addWidget(openCentre, 0, Qt::AlignCenter);
    centre->addStretch(1);
    buildEditorArea();
    // The stack holds three pages; refresh picks one of them with setCurrentWidget, so their order
    // here does not matter.
    content_->addWidget(home_);
    content_->addWidget(noDocument_);
    content_->addWidget(editorArea_);

    // A dark status bar under the content; showMessage shows it and a single-shot timer hides it
    // again.
    message_ = new QLabel(this);
    message_->setObjectName("chalkor-status");
    message_->setWordWrap(true);
    message_->setContentsMargins(16, 10, 16, 10);
    message_->setAutoFillBackground(true);
    QPalette messagePalette = message_->palette();
    messagePalette.setColor(QPalette::Window, QColor(0x32, 0x36, 0x3D));
    messagePalette.setColor(QPalette::WindowText, Qt::white);
    message_->setPalette(messagePalette);
    message_->hide();
    messageTimer_ = new QTimer(this);
    messageTimer_->setSingleShot(true);
    connect(messageTimer_, &QTimer::timeout, message_, &QWidget::hide);

    layout->addWidget(tabStrip_);
    layout->addWidget(content_, 1);
    layout->addWidget(message_);

    // Save and Save As act only while a document is on screen, never from the home screen,
    // whatever document is active behind it.
    auto* saveShortcut = new QShortcut(QKeySequence::Save, this);
    connect(saveShortcut, &QShortcut::activated, this, [this] {
        if (!showHome_) save(false);
    });
    auto* saveAsShortcut = new QShortcut(QKeySequence("Ctrl+Shift+S"), this);
    connect(saveAsShortcut, &QShortcut::activated, this, [this] {
        if (!showHome_) save(true);
    });
    installTabShortcuts();

    // Connected last: from here on any change in the documents reaches documentsChanged, which
    // needs every widget built above.
    documents_->onChanged = [this] { documentsChanged(); };
    windowCloseChannel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            handleWindowClose(call, std::move(result));
        });
    // The first refresh sets the initial state: no tabs, the home screen, and the save buttons
    // hidden.
    refresh();
}

// The close handler and the change callback are cleared first, so that neither can reach a page
// that is halfway torn down.
MainPage::~MainPage() {
    windowCloseChannel_.setMethodCallHandler(nullptr);
    documents_->onChanged = nullptr;
    // A print in progress is cancelled and awaited; the pad's panel goes before its model.
    delete print_;
    delete scratchPanel_;
    scratchPad_->dispose();
    // The editors show the sessions' controllers: they go before the documents do.
    for (auto& [id, editor] : editorById_) delete editor;
    editorById_.clear();
}

// Built into the page's own layout, which the constructor has already created; the bar is a row of
// logo, title, unsaved dot and buttons above a 1-pixel accent line.
void MainPage::buildTitleBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("chalkor-title-bar");
    bar->setFixedHeight(60);
    auto* logo = new QLabel(bar);
    logo->setObjectName("chalkor-title-logo");
    QImage small(
        installedAssetPath(options_.assetsDir, "assets/branding/chalkor_logo_small_ui.png"));
    // A missing logo asset gives a null image; the label is then hidden instead of leaving an
    // empty gap in the row.
    if (!small.isNull())
        logo->setPixmap(QPixmap::fromImage(
            small.scaled(38, 38, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    logo->setVisible(!small.isNull());
    title_ = new QLabel(chalkorText("Chalkor"), bar);
    title_->setObjectName("chalkor-title");
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    // The title is elided in refresh to at least 120 pixels; the minimum width keeps the label
    // from being squeezed to nothing.
    title_->setMinimumWidth(40);
    titleDirty_ = new QLabel(chalkorText("\u25CF"), bar);
    titleDirty_->setObjectName("chalkor-title-unsaved");
    titleDirty_->setAccessibleName(chalkorText("Unsaved changes"));
    titleDirty_->setToolTip(chalkorText("Unsaved changes"));
    QPalette dotPalette = titleDirty_->palette();
    dotPalette.setColor(QPalette::WindowText, QColor::fromRgba(kAccentColor));
    titleDirty_->setPalette(dotPalette);

    saveButton_ = titleButton(chalkorText("Save"), "chalkor-save", "save", bar);
    saveAsButton_ = titleButton(chalkorText("Save As"), "chalkor-save-as", "save-as", bar);
    homeButton_ = titleButton(chalkorText("Home"), "chalkor-home", "home", bar);
    openButton_ = titleButton(chalkorText("Open PDF"), "chalkor-open-pdf", "open", bar);
    moreButton_ = titleButton(chalkorText("More"), "chalkor-more", "more", bar);
    connect(saveButton_, &QToolButton::clicked, this, [this] { save(false); });
    connect(saveAsButton_, &QToolButton::clicked, this, [this] { save(true); });
    connect(homeButton_, &QToolButton::clicked, this, [this] { setShowHome(true); });
    connect(openButton_, &QToolButton::clicked, this, [this] { openPdf(); });

    // The menu belongs to the button and opens on any click (InstantPopup); its last entry shows
    // the version and is disabled so it can't be triggered.
    auto* more = new QMenu(moreButton_);
    more->setObjectName("chalkor-more-menu");
    more->addAction(chalkorText("User manual"), this, [this] { openUserManual(); });
    more->addAction(pdfIcon("about"), chalkorText("About & Legal"), this,
                    [this] { openAboutPage(); })
        ->setObjectName("chalkor-about");
    addLanguageMenu(more);
    more->addSeparator();
    more->addAction(versionLabel())->setEnabled(false);
    moreButton_->setMenu(more);
    moreButton_->setPopupMode(QToolButton::InstantPopup);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 4, 8, 4);
    row->setSpacing(8);
    row->addWidget(logo);
    row->addWidget(title_, 0);
    row->addWidget(titleDirty_);
    row->addStretch(1);
    for (auto* b : {saveButton_, saveAsButton_, homeButton_, openButton_, moreButton_})
        row->addWidget(b);
    auto* accent = new QWidget(bar);
    accent->setObjectName("chalkor-title-accent");
    accent->setFixedHeight(1);
    accent->setAutoFillBackground(true);
    QPalette accentPalette = accent->palette();
    accentPalette.setColor(QPalette::Window, QColor::fromRgba(kAccentColor));
    accent->setPalette(accentPalette);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(row, 1);
    column->addWidget(accent);
    // Adds the bar to the layout the constructor made; calling this before that layout exists
    // would dereference a null layout.
    static_cast<QVBoxLayout*>(layout())->addWidget(bar);
}

// The tab strip: a movable DocumentTabBar and a "+" button that returns to the home screen, where
// a new document is opened; the strip is hidden by refresh while no tabs exist.
void MainPage::buildTabStrip() {
    tabStrip_ = new QWidget(this);
    tabStrip_->setObjectName("chalkor-tab-strip");
    tabStrip_->setFixedHeight(48);
    tabBar_ = new DocumentTabBar(tabStrip_);
    tabBar_->setObjectName("chalkor-tabs");
    tabBar_->setMovable(true);
    tabBar_->setDocumentMode(true);
    auto* newDocument = new QToolButton(tabStrip_);
    newDocument->setObjectName("chalkor-new-document");
    newDocument->setText("+");
    newDocument->setToolTip(chalkorText("New document"));
    newDocument->setAccessibleName(chalkorText("New document"));
    connect(newDocument, &QToolButton::clicked, this, [this] { setShowHome(true); });
    auto* row = new QHBoxLayout(tabStrip_);
    row->setContentsMargins(8, 6, 8, 0);
    row->addWidget(tabBar_, 0, Qt::AlignBottom);
    row->addWidget(newDocument, 0, Qt::AlignVCenter);
    row->addStretch(1);

    connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
        // syncingTabs_ is set while syncTabs rebuilds or reselects tabs, so those programmatic
        // changes do not call activate; index is -1 when the bar becomes empty.
        if (syncingTabs_ || index < 0) return;
        std::string id = tabBar_->tabData(index).toString().toStdString();
        try {
            documents_->activate(id);
            setShowHome(false);
        } catch (const std::exception& e) {
            showMessage(chalkorText("Could not switch documents: %1").arg(describe(e)));
        }
    });
    // Clicking the tab that is already current emits no currentChanged, so this is what takes the
    // user from the home screen back to the active document.
    connect(tabBar_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index < 0) return;
        std::string id = tabBar_->tabData(index).toString().toStdString();
        if (documents_->activeId() == id && showHome_) setShowHome(false);
    });
    // The bar has already moved the tab; the documents follow in the same order.
    connect(tabBar_, &QTabBar::tabMoved, this, [this](int from, int to) {
        if (syncingTabs_) return;
        std::string source = tabBar_->tabData(to).toString().toStdString();
        // For example a move from 0 to 2 puts the tab after the one now at 1, and a move from 3 to
        // 1 puts it before the one now at 2; the flag to > from says after or before.
        int neighbour = to > from ? to - 1 : to + 1;
        std::string target = tabBar_->tabData(neighbour).toString().toStdString();
        try {
            documents_->moveSession(source, target, to > from);
        } catch (const std::exception& e) {
            showMessage(chalkorText("Could not move the tab: %1").arg(describe(e)));
            // On failure the bar is rebuilt from the documents' order, which undoes the drag the
            // bar has already made.
            syncTabs();
        }
    });
}

void MainPage::installTabShortcuts() {
    // Each shortcut belongs to the page, so it works wherever focus is inside the window.
    auto shortcut = [this](const QKeySequence& keys, auto slot) {
        auto* s = new QShortcut(keys, this);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { openPdf(); });
    // Ctrl+W goes through closeActiveDocument, which does nothing while the home screen is shown.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { closeActiveDocument(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { switchTab(1); });
    // With Shift, X sends Backtab; some keyboards send Tab with Shift.
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] { switchTab(-1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), [this] { switchTab(-1); });
}

// The editor area: the toolbar of page commands above a stack that holds one editor widget per
// open document, filled by syncEditors.
void MainPage::buildEditorArea() {
    editorArea_ = new QWidget(content_);
    editorArea_->setObjectName("chalkor-editor-area");
    pageCommands_ = new QToolBar(editorArea_);
    pageCommands_->setObjectName("chalkor-page-commands");
    pageCommands_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    pageCommands_->setIconSize(QSize(22, 22));
    // Each action is named and carries its text as tooltip; the returned action lets Print and
    // Scratch pad be kept for refresh and setScratchPadShown.
    auto add = [this](const QString& text, const char* name, const QString& icon, auto slot) {
        QAction* action = pageCommands_->addAction(pdfIcon(icon), text, this, slot);
        action->setObjectName(name);
        action->setToolTip(text);
        return action;
    };
    add(chalkorText("Insert PDF"), "chalkor-insert-pdf", "insert-pdf",
        [this] { insertPdfAfterCurrentPage(); });
    add(chalkorText("Add page from template"), "chalkor-add-template-page", "template-page",
        [this] { addPageFromTemplate(); });
    add(chalkorText("Duplicate last page"), "chalkor-duplicate-last-page", "duplicate-page",
        [this] { duplicateLastPage(); });
    // Rotation is a button with its own menu of left and right turns, kept so that refresh can
    // disable it separately in presentation mode.
    rotateButton_ = new QToolButton(pageCommands_);
    rotateButton_->setObjectName("chalkor-rotate-page-menu");
    rotateButton_->setText(chalkorText("Rotate page"));
    rotateButton_->setIcon(pdfIcon("rotate-right"));
    rotateButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    rotateButton_->setToolTip(chalkorText("Rotate page"));
    rotateButton_->setPopupMode(QToolButton::InstantPopup);
    auto* rotateMenu = new QMenu(rotateButton_);
    rotateMenu->addAction(chalkorText("Rotate left 90\u00B0"), this,
                          [this] { rotateCurrentPage(-90); });
    rotateMenu->addAction(chalkorText("Rotate right 90\u00B0"), this,
                          [this] { rotateCurrentPage(90); });
    rotateButton_->setMenu(rotateMenu);
    pageCommands_->addWidget(rotateButton_);
    add(chalkorText("Delete page"), "chalkor-delete-page", "delete-page",
        [this] { deleteCurrentPage(); });
    add(chalkorText("Move page up"), "chalkor-move-page-up", "page-up",
        [this] { moveCurrentPage(-1); });
    add(chalkorText("Move page down"), "chalkor-move-page-down", "page-down",
        [this] { moveCurrentPage(1); });
    printAction_ = add(chalkorText("Print"), "chalkor-print", "print", [this] { printDocument(); });
    scratchAction_ = add(chalkorText("Scratch pad"), "chalkor-scratch-pad-toggle", "scratch-pad",
                         [this] { setScratchPadShown(!scratchPadShown()); });
    // Checkable so the toolbar shows whether the panel is open; setScratchPadShown keeps the check
    // in step when the panel's own close button hides it.
    scratchAction_->setCheckable(true);
    printAction_->setShortcut(QKeySequence::Print);
    editors_ = new QStackedWidget(editorArea_);
    editors_->setObjectName("chalkor-editors");
    auto* column = new QVBoxLayout(editorArea_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(pageCommands_);
    column->addWidget(editors_, 1);
}

// True when the test flag is set or when the documents hold at least one tab; handleWindowClose
// refuses to close only in that case.
bool MainPage::hasOpenDocuments() const {
    return openDocumentsForTesting_ || !documents_->tabs().empty();
}

void MainPage::setShowHome(bool show) {
    // An unchanged value returns early so that repeated calls do not trigger a refresh each time.
    if (showHome_ == show) return;
    showHome_ = show;
    refresh();
}

// A new message replaces the one shown and restarts the timer, so each text stays up for the full
// kMessageMilliseconds.
void MainPage::showMessage(const QString& text) {
    message_->setText(text);
    message_->show();
    messageTimer_->start(kMessageMilliseconds);
}

// Empty while the status bar is hidden, so a message whose time has run out no longer counts.
QString MainPage::message() const {
    return message_->isHidden() ? QString() : message_->text();
}

// Decides whether the home screen shows: no active document forces it, and a different active
// document than last time leaves it; when the same document reports a change, such as a save, the
// user stays where they were.
void MainPage::documentsChanged() {
    std::optional<std::string> active = documents_->activeId();
    if (!active)
        showHome_ = true;
    else if (active != lastActiveId_)
        showHome_ = false;
    lastActiveId_ = active;
    // Called from the documents' notifications: a failure is shown, never thrown back.
    try {
        refresh();
    } catch (const std::exception& e) {
        showMessage(chalkorText("Could not show the documents: %1").arg(describe(e)));
    }
}

// Derives the whole visible state from the documents each time instead of keeping copies, so
// calling it again after any step is harmless.
void MainPage::refresh() {
    std::vector<DocumentTab> tabs = documents_->tabs();
    std::optional<std::string> active = documents_->activeId();
    const DocumentTab* activeTab = nullptr;
    // activeTab points into the local vector tabs, so it is only valid until this function
    // returns.
    for (const auto& tab : tabs)
        if (tab.id == active) activeTab = &tab;

    bool showDocument = activeTab && !showHome_;
    title_->setText(
        showDocument ? title_->fontMetrics().elidedText(QString::fromStdString(activeTab->name),
                                                        Qt::ElideRight, std::max(120, width() / 2))
                     : QString("Chalkor"));
    titleDirty_->setVisible(showDocument && activeTab->dirty);
    saveButton_->setVisible(showDocument);
    saveAsButton_->setVisible(showDocument);
    // Save on a board without a file of its own asks where to save it.
    saveButton_->setEnabled(showDocument && !activeTab->saving);
    saveAsButton_->setEnabled(showDocument && !activeTab->saving);
    homeButton_->setEnabled(!showHome_);
    // Any open in progress, from a PDF, a template or the documents themselves, disables both open
    // entrances, so a second open cannot start while the first one's dialog is up.
    bool opening = openingTemplate_ || openingPdf_ || documents_->isOpening();
    openButton_->setEnabled(!opening);
    home_->setOpening(opening);

    // Tabs are synced before editors, and both before the content page is chosen, so the editor
    // that is shown already belongs to the active tab.
    syncTabs();
    tabStrip_->setVisible(!tabs.empty());
    syncEditors();
    if (showHome_)
        content_->setCurrentWidget(home_);
    else if (!activeTab)
        content_->setCurrentWidget(noDocument_);
    else
        content_->setCurrentWidget(editorArea_);
    bool presenting = activeTab && documents_->inPresentationMode(activeTab->id);
    // The loop enables every toolbar action first; Print and Rotate are then narrowed further, so
    // these lines must stay after it.
    for (QAction* action : pageCommands_->actions()) action->setEnabled(!pageCommandBusy_);
    printAction_->setEnabled(!pageCommandBusy_ && !print_->printing());
    rotateButton_->setEnabled(!pageCommandBusy_ && !presenting);
}

// Rebuilds the tabs only when the order of ids differs from the documents' order; otherwise the
// existing tabs are updated in place and keep their side widgets.
void MainPage::syncTabs() {
    syncingTabs_ = true;
    std::vector<DocumentTab> tabs = documents_->tabs();
    std::optional<std::string> active = documents_->activeId();
    bool sameOrder = tabBar_->count() == int(tabs.size());
    for (int i = 0; sameOrder && i < tabBar_->count(); ++i)
        sameOrder = tabBar_->tabData(i).toString().toStdString() == tabs[size_t(i)].id;
    if (!sameOrder) {
        while (tabBar_->count() > 0) tabBar_->removeTab(0);
        for (const auto& tab : tabs) {
            int i = tabBar_->addTab(QString());
            tabBar_->setTabData(i, QString::fromStdString(tab.id));
        }
    }
    for (int i = 0; i < int(tabs.size()); ++i) {
        const DocumentTab& tab = tabs[size_t(i)];
        QString name = QString::fromStdString(tab.name);
        tabBar_->setTabName(i, name);
        tabBar_->setTabToolTip(i, tab.path.empty() ? name : QString::fromStdString(tab.path));
        auto* side = qobject_cast<QWidget*>(tabBar_->tabButton(i, QTabBar::RightSide));
        // A side widget is reused only when its sessionId property matches this tab's id; after a
        // rebuild or a move it is replaced by a new one bound to the right document.
        if (!side || side->property("sessionId").toString().toStdString() != tab.id) {
            side = new QWidget;
            side->setProperty("sessionId", QString::fromStdString(tab.id));
            auto* dot = new QLabel(chalkorText("\u25CF"), side);
            dot->setObjectName("chalkor-tab-unsaved");
            dot->setAccessibleName(chalkorText("Unsaved changes"));
            dot->setToolTip(chalkorText("Unsaved changes"));
            QPalette dotPalette = dot->palette();
            dotPalette.setColor(QPalette::WindowText, QColor::fromRgba(kAccentColor));
            dot->setPalette(dotPalette);
            auto* close = new QToolButton(side);
            close->setObjectName("chalkor-tab-close");
            close->setText("\u2715");
            close->setAutoRaise(true);
            close->setFixedSize(22, 22);
            std::string id = tab.id;
            // The lambda captures the id, not the index, so the button still closes its own
            // document after the tabs have been reordered.
            connect(close, &QToolButton::clicked, this, [this, id] { closeDocument(id); });
            auto* row = new QHBoxLayout(side);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(2);
            row->addWidget(dot);
            row->addWidget(close);
            tabBar_->setTabButton(i, QTabBar::RightSide, side);
        }
        side->findChild<QLabel*>("chalkor-tab-unsaved")->setVisible(tab.dirty);
        auto* close = side->findChild<QToolButton*>("chalkor-tab-close");
        close->setToolTip(chalkorText("Close %1").arg(name));
        close->setAccessibleName(chalkorText("Close %1").arg(name));
        // A document that is saving can't be closed from its tab; closeDocument refuses it as
        // well.
        close->setEnabled(!tab.saving);
        // Selecting the active tab here happens with syncingTabs_ set, so currentChanged does not
        // call activate back.
        if (tab.id == active && tabBar_->currentIndex() != i) tabBar_->setCurrentIndex(i);
    }
    // The strip's layout asks the bar again how wide its tabs want to be.
    tabBar_->updateGeometry();
    syncingTabs_ = false;
}

// Deletes the editors of documents that are no longer open, then creates an editor for the active
// document only, when it is first shown.
void MainPage::syncEditors() {
    std::vector<DocumentTab> tabs = documents_->tabs();
    for (auto it = editorById_.begin(); it != editorById_.end();) {
        bool open = std::any_of(tabs.begin(), tabs.end(),
                                [&](const DocumentTab& t) { return t.id == it->first; });
        if (open) {
            ++it;
            continue;
        }
        delete it->second;
        it = editorById_.erase(it);
    }
    std::optional<std::string> active = documents_->activeId();
    if (!active) return;
    auto found = editorById_.find(*active);
    if (found == editorById_.end()) {
        std::unique_ptr<QWidget> editor;
        // This runs inside the documents' notifications: nothing may escape it.
        try {
            editor = documents_->createEditor(*active);
        } catch (const std::exception& e) {
            showMessage(chalkorText("Could not show the document: %1").arg(describe(e)));
        }
        // When creation fails an empty widget stands in and is stored under the id, so the failure
        // is not retried on every refresh while the tab stays open.
        if (!editor) editor = std::make_unique<QWidget>();
        editor->setObjectName("chalkor-editor");
        QWidget* raw = editor.release();
        editors_->addWidget(raw);
        // The stack takes ownership as parent, but the editors are deleted explicitly, here and in
        // the destructor, so their order against the documents is under control.
        found = editorById_.emplace(*active, raw).first;
    }
    editors_->setCurrentWidget(found->second);
}

void MainPage::openPdf() {
    // Refused while any open is under way; the flag and the refresh that follows disable both open
    // buttons while the file dialog is up.
    if (openingPdf_ || openingTemplate_ || documents_->isOpening()) return;
    openingPdf_ = true;
    refresh();
    // The open shows dialogs with their own event loop, in which the page may be deleted; after
    // it, self is checked before any member is touched.
    QPointer<MainPage> self(this);
    try {
        bool opened = documents_->openPdf();
        if (!self) return;
        // Only a successful open leaves the home screen; a cancelled dialog returns false and
        // changes nothing.
        if (opened) showHome_ = false;
    } catch (const std::exception& e) {
        if (self) showMessage(chalkorText("Could not open PDF: %1").arg(describe(e)));
    }
    if (!self) return;
    openingPdf_ = false;
    refresh();
}

// Opens one path without a dialog, as the command line does, and reports the outcome both as the
// return value and, on failure, in *error when the caller passes a pointer.
bool MainPage::openFile(const QString& path, QString* error) {
    QPointer<MainPage> self(this);
    try {
        const bool opened = documents_->openFile(std::filesystem::path(path.toStdString()));
        if (self) {
            if (opened) showHome_ = false;
            refresh();
        }
        return opened;
    } catch (const std::exception& e) {
        QString message = "Could not open PDF: " + describe(e);
        if (self) showMessage(message);
        if (error) *error = message;
    }
    if (self) refresh();
    return false;
}

// Opens the paths one after another; a failure is shown and the next path is still tried, but if
// the page is deleted the loop stops.
void MainPage::openFiles(const QStringList& paths) {
    QPointer<MainPage> self(this);
    for (const QString& path : paths) {
        openFile(path);
        if (!self) return;
    }
}

SessionEditor* MainPage::activeEditor() const {
    std::optional<std::string> active = documents_->activeId();
    if (!active || showHome_) return nullptr;
    auto found = editorById_.find(*active);
    return found == editorById_.end() ? nullptr : dynamic_cast<SessionEditor*>(found->second);
}

PdfViewerWidget* MainPage::viewer() const {
    SessionEditor* editor = activeEditor();
    return editor ? editor->view() : nullptr;
}

PdfViewerController* MainPage::viewerController() const {
    SessionEditor* editor = activeEditor();
    return editor ? &editor->viewer() : nullptr;
}

PdfRenderPipeline* MainPage::pipeline() const {
    SessionEditor* editor = activeEditor();
    return editor ? editor->pipeline() : nullptr;
}

Bytes MainPage::readTemplate(int index) const {
    // at() throws std::out_of_range for an index outside the catalogue, which the commands' catch
    // blocks report like any other failure.
    const ChalkorTemplate& entry = chalkorTemplates().at(size_t(index));
    QString path = installedAssetPath(options_.assetsDir, entry.pdfAsset());
    return readFileBytes(std::filesystem::path(path.toStdString()));
}

void MainPage::openTemplate(int index) {
    // The index is checked here, so a bad index from the home screen is ignored without a message.
    if (openingTemplate_ || openingPdf_ || documents_->isOpening()) return;
    if (index < 0 || size_t(index) >= chalkorTemplates().size()) return;
    openingTemplate_ = true;
    refresh();
    QPointer<MainPage> self(this);
    try {
        const ChalkorTemplate& entry = chalkorTemplates()[size_t(index)];
        Bytes bytes = readTemplate(index);
        // The installed asset is the file a save must never write.
        std::filesystem::path asset(
            installedAssetPath(options_.assetsDir, entry.pdfAsset()).toStdString());
        documents_->openTemplate(bytes, entry.sessionName().toStdString(), asset);
        if (self) showHome_ = false;
    } catch (const std::exception& e) {
        if (self) showMessage(chalkorText("Could not open template: %1").arg(describe(e)));
    }
    if (!self) return;
    openingTemplate_ = false;
    refresh();
}

// The document's name is looked up only for the failure message; a tab that is saving is left
// alone.
void MainPage::closeDocument(const std::string& id) {
    std::string name;
    for (const auto& tab : documents_->tabs())
        if (tab.id == id) {
            if (tab.saving) return;
            name = tab.name;
        }
    QPointer<MainPage> self(this);
    try {
        documents_->closeDocument(id);
    } catch (const std::exception& e) {
        if (self)
            showMessage(chalkorText("Could not close %1: %2")
                            .arg(QString::fromStdString(name), describe(e)));
    }
    if (self) refresh();
}

void MainPage::closeActiveDocument() {
    // Only the document on screen: the home screen hides which tab is active.
    std::optional<std::string> id = documents_->activeId();
    if (id && !showHome_) closeDocument(*id);
}

void MainPage::switchTab(int step) {
    std::vector<DocumentTab> tabs = documents_->tabs();
    if (tabs.empty()) return;
    // Steps wrap around both ends: with 3 tabs, index 0 and step -1 give ((0 - 1) % 3 + 3) % 3 =
    // 2, the last tab; when no tab matches the active id the count starts from 0.
    const int n = int(tabs.size());
    std::optional<std::string> active = documents_->activeId();
    int index = 0;
    for (int i = 0; i < n; ++i)
        if (tabs[size_t(i)].id == active) index = i;
    // From the home screen the first step shows the active tab itself.
    const int next = showHome_ && active ? index : ((index + step) % n + n) % n;
    try {
        documents_->activate(tabs[size_t(next)].id);
        setShowHome(false);
    } catch (const std::exception& e) {
        showMessage(chalkorText("Could not switch documents: %1").arg(describe(e)));
    }
}

// Saves the active document; saveAs asks for a new place, and a board without a file of its own
// asks even on a plain Save.
void MainPage::save(bool saveAs) {
    std::optional<std::string> id = documents_->activeId();
    if (!id) return;
    QPointer<MainPage> self(this);
    try {
        documents_->save(*id, saveAs);
    } catch (const std::exception& e) {
        if (self) showMessage(chalkorText("Save failed: %1").arg(describe(e)));
    }
    if (self) refresh();
}

// Every page command calls this after each dialog, because a dialog runs an event loop in which
// another document can become active; the command then stops instead of changing the wrong
// document.
bool MainPage::stillActive(const std::string& id) const {
    return documents_->activeId() == id;
}

// Asks only for documents that have signatures; a page deleted during the question, a refusal or a
// switch of document all return false.
bool MainPage::confirmIfSigned(const std::string& id) {
    if (!documents_->hasSignatures(id)) return true;
    QPointer<MainPage> self(this);
    bool go = dialogs_->confirmModifySigned();
    return self && go && stillActive(id);
}

// Runs a page command on the active document with pageCommandBusy_ set, which disables the toolbar
// and makes a second command a no-op until this one ends; the body gets the document id and the
// QPointer to check after its dialogs.
template <typename Body>
void MainPage::runPageCommand(const char* failurePrefix, Body body) {
    std::optional<std::string> id = documents_->activeId();
    if (!id || pageCommandBusy_) return;
    pageCommandBusy_ = true;
    refresh();
    QPointer<MainPage> self(this);
    try {
        body(*id, self);
    } catch (const std::exception& e) {
        // failurePrefix is followed directly by the plain-words failure, which is why each prefix
        // ends with ": ".
        if (self) showMessage(failurePrefix + describe(e));
    }
    if (!self) return;
    pageCommandBusy_ = false;
    refresh();
}

void MainPage::insertPdfAfterCurrentPage() {
    // Inserts the chosen PDF after the current page: on page 2 of 5 (0-based), clamp(3, 0, 5)
    // inserts at index 3; the clamp keeps the index within 0..n when the current page is out of
    // range.
    runPageCommand("Could not insert PDF: ", [this](const std::string& id, auto& self) {
        std::optional<std::filesystem::path> path = dialogs_->chooseInsertPdf();
        if (!self || !path || !stillActive(id)) return;
        if (!confirmIfSigned(id)) return;
        Bytes bytes = readFileBytes(*path);
        // n is taken after the dialogs, so a change made while they were open is counted.
        int n = documents_->pageCount(id);
        int index = std::clamp(documents_->currentPage(id) + 1, 0, n);
        documents_->insertPagesFromBytes(id, bytes, index);
        // An unchanged page count means the chosen file had no pages, which is reported instead of
        // jumping.
        if (documents_->pageCount(id) <= n) {
            showMessage(chalkorText("The selected PDF did not contain any pages."));
            return;
        }
        // The jump waits for the next turn of the event loop, after runPageCommand has cleared the
        // busy flag and refreshed, and only if the same document is still active then.
        QTimer::singleShot(0, this, [this, id, index] {
            if (stillActive(id)) documents_->jumpToPage(id, index);
        });
    });
}

void MainPage::addPageFromTemplate() {
    runPageCommand("Could not add template page: ", [this](const std::string& id, auto& self) {
        std::optional<int> chosen = dialogs_->chooseTemplate();
        if (!self || !chosen || !stillActive(id)) return;
        if (!confirmIfSigned(id)) return;
        // Template pages always go at the end, and the jump lands on n, the index of the new page.
        Bytes bytes = readTemplate(*chosen);
        int n = documents_->pageCount(id);
        documents_->insertPagesFromBytes(id, bytes, n);
        // A template is expected to add exactly one page; any other count is reported as a
        // failure.
        if (documents_->pageCount(id) != n + 1) {
            showMessage(chalkorText("The template page could not be added."));
            return;
        }
        QTimer::singleShot(0, this, [this, id, n] {
            if (stillActive(id)) documents_->jumpToPage(id, n);
        });
    });
}

void MainPage::duplicateLastPage() {
    runPageCommand("Could not duplicate the last page: ", [this](const std::string& id, auto&) {
        int n = documents_->pageCount(id);
        if (n <= 0) {
            showMessage(chalkorText("This document does not contain a page to duplicate."));
            return;
        }
        if (!confirmIfSigned(id)) return;
        // The page at n - 1 is duplicated, so on success the copy is at index n and the count
        // becomes n + 1.
        bool ok = documents_->duplicatePages(id, {n - 1}, false);
        if (!ok || documents_->pageCount(id) != n + 1) {
            showMessage(chalkorText("The last page could not be duplicated."));
            return;
        }
        QTimer::singleShot(0, this, [this, id, n] {
            if (stillActive(id)) documents_->jumpToPage(id, n);
        });
    });
}

void MainPage::rotateCurrentPage(int degrees) {
    runPageCommand("Could not rotate the page: ", [this, degrees](const std::string& id, auto&) {
        // No rotation in presentation mode; refresh also disables the rotate button there.
        if (documents_->inPresentationMode(id)) return;
        int n = documents_->pageCount(id);
        if (n <= 0) return;
        int page = std::clamp(documents_->currentPage(id), 0, n - 1);
        if (!confirmIfSigned(id)) return;
        // The page count is read again after the question, since it may have changed while the
        // dialog was open.
        if (page >= documents_->pageCount(id)) return;
        documents_->rotatePages(id, {page}, degrees);
    });
}

void MainPage::deleteCurrentPage() {
    runPageCommand("Could not delete the page: ", [this](const std::string& id, auto&) {
        int n = documents_->pageCount(id);
        if (n <= 0) return;
        // A PDF needs a page; removing the last one is refused here, before the document is
        // asked to do it.
        if (n == 1) {
            showMessage(chalkorText("The only page of a document cannot be deleted."));
            return;
        }
        int page = std::clamp(documents_->currentPage(id), 0, n - 1);
        if (!confirmIfSigned(id)) return;
        // A count different from before the question means the document changed during the dialog,
        // so the clamped page index can't be trusted and the command stops.
        if (documents_->pageCount(id) != n) return;
        documents_->deletePages(id, {page});
        // After deleting page 4 of 5 the last index is 3, so the jump goes to min(4, 3) = 3; any
        // other page keeps its index, which now shows the next page.
        int last = documents_->pageCount(id) - 1;
        QTimer::singleShot(0, this, [this, id, page, last] {
            if (stillActive(id)) documents_->jumpToPage(id, std::min(page, last));
        });
    });
}

void MainPage::moveCurrentPage(int delta) {
    runPageCommand("Could not move the page: ", [this, delta](const std::string& id, auto&) {
        int n = documents_->pageCount(id);
        if (n <= 1) return;
        int page = std::clamp(documents_->currentPage(id), 0, n - 1);
        int target = page + delta;
        // Moving the first page up or the last page down goes nowhere and is ignored.
        if (target < 0 || target >= n) return;
        if (!confirmIfSigned(id)) return;
        if (documents_->pageCount(id) != n) return;
        documents_->movePages(id, {page}, target);
        QTimer::singleShot(0, this, [this, id, target] {
            if (stillActive(id)) documents_->jumpToPage(id, target);
        });
    });
}

// False until the panel has been created, and while it is hidden.
bool MainPage::scratchPadShown() const {
    return scratchPanel_ && scratchPanel_->isVisible();
}

// The panel is made on first show, as a child of the editor stack, and kept afterwards; later
// calls only show or hide it.
void MainPage::setScratchPadShown(bool shown) {
    if (shown && !scratchPanel_) {
        scratchPanel_ = new ScratchPadPanel(*scratchPad_, editors_);
        scratchPanel_->onClose = [this] { setScratchPadShown(false); };
        // Places the pad's strokes on the current page of the active editor; with no editor on
        // screen, or on failure, it reports false.
        scratchPanel_->setPlaceHandler([this] {
            SessionEditor* editor = activeEditor();
            std::optional<std::string> id = documents_->activeId();
            if (!editor || !id) return false;
            try {
                return placeScratchPadOnPage(scratchPad_->strokes(), editor->editing(),
                                             documents_->currentPage(*id));
            } catch (const std::exception& e) {
                showMessage(
                    chalkorText("Could not place the drawing on the page: %1").arg(describe(e)));
                return false;
            }
        });
    }
    if (scratchPanel_) scratchPanel_->setVisible(shown);
    // Raised so the panel lies above the editor widgets in the stack it belongs to.
    if (shown) scratchPanel_->raise();
    scratchAction_->setChecked(shown);
}

void MainPage::addLanguageMenu(QMenu* more) {
    // Each language under its own name, so that anyone finds theirs.
    static const std::pair<const char*, const char*> kLanguages[] = {
        {"ar", "العربية"},
        {"ckb", "کوردی"},
        {"de", "Deutsch"},
        {"en", "English (US)"},
        {"en_GB", "English (UK)"},
        {"en_AU", "English (Australia)"},
        {"es", "Español"},
        {"fr", "Français"},
        {"hi", "हिन्दी"},
        {"id", "Bahasa Indonesia"},
        {"it", "Italiano"},
        {"ja", "日本語"},
        {"ko", "한국어"},
        {"nl", "Nederlands"},
        {"pl", "Polski"},
        {"pt", "Português"},
        {"ru", "Русский"},
        {"th", "ไทย"},
        {"tr", "Türkçe"},
        {"uk", "Українська"},
        {"vi", "Tiếng Việt"},
        {"zh", "中文（简体）"},
        {"zh_Hant", "中文（繁體）"},
    };
    QMenu* languages = more->addMenu(chalkorText("Language"));
    languages->setObjectName("chalkor-language-menu");
    // An empty code removes the key, which means the system's language the next time Chalkor
    // starts; MainApp reads the key only at start, hence the message.
    auto choose = [this](const std::string& code) {
        documents_->withPreferencesStore([this, code](std::shared_ptr<PdfPreferencesStore> store) {
            // A null store means the preferences could not be opened; the choice is then dropped
            // without a message.
            if (!store) return;
            if (code.empty())
                store->remove(MainApp::kLanguageKey);
            else
                store->setString(MainApp::kLanguageKey, code);
            showMessage(chalkorText("The new language shows the next time Chalkor starts."));
        });
    };
    // "System language" passes an empty code; every other entry passes its code, which also names
    // the action for lookup.
    languages->addAction(chalkorText("System language"), this, [choose] { choose(""); });
    languages->addSeparator();
    for (const auto& [code, name] : kLanguages)
        languages
            ->addAction(QString::fromUtf8(name), this,
                        [choose, code = std::string(code)] { choose(code); })
            ->setObjectName(QString("chalkor-language-") + code);
}

void MainPage::openAboutPage() {
    // Modal and maximized; the page is a local object and is destroyed when exec returns.
    AboutPage page(options_.assetsDir, this);
    page.setWindowState(page.windowState() | Qt::WindowMaximized);
    page.exec();
}

void MainPage::printDocument() {
    SessionEditor* editor = activeEditor();
    std::optional<std::string> active = documents_->activeId();
    // One print at a time, and only from a document on screen; the Print action is also disabled
    // while printing.
    if (!editor || !active || print_->printing()) return;
    QString name = "Chalkor";
    // The tab's name names the print job; "Chalkor" stays only if the active id matches no tab.
    for (const DocumentTab& tab : documents_->tabs())
        if (tab.id == *active) name = QString::fromStdString(tab.name);
    print_->print(editor->editing(), name);
}

void MainPage::openUserManual() {
    // The guide ships with the program, in the interface's language where it is written.
    const ChalkorCatalogue* catalogue = installedCatalogue();
    // The guide is looked up for the catalogue's language name, or for "en" when no catalogue is
    // installed; an empty path means no guide file was found.
    const QString path = userGuidePath(options_.assetsDir, catalogue ? catalogue->name() : "en");
    if (path.isEmpty()) {
        showMessage(chalkorText("The user guide is missing from this installation."));
        return;
    }
    // Non-modal and deleted when closed, so the guide can stay open beside the document.
    auto* guide = new UserGuide(path, this);
    guide->setAttribute(Qt::WA_DeleteOnClose);
    guide->show();
}

void MainPage::handleWindowClose(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method != kRequestCloseMethod) {
        // "Unknown method: " + method: the host hears that nobody implements it.
        result->notImplemented();
        return;
    }
    // With no documents open the window may close at once.
    if (!hasOpenDocuments()) {
        result->success(true);
        return;
    }
    // Shared so the answer outlives this call; the dialog's finished handler answers false, and if
    // the dialog is deleted unfinished, the last owner's destructor answers false.
    auto refusal = std::make_shared<RefusedClose>();
    refusal->result = std::move(result);
    auto* dialog = new QMessageBox(this);
    dialog->setObjectName("chalkor-close-documents-dialog");
    dialog->setWindowTitle(chalkorText("Chalkor"));
    dialog->setText(chalkorText(kCloseDialogText));
    dialog->setStandardButtons(QMessageBox::Ok);
    // Application-modal but opened with open(), not exec(), so this handler returns at once and
    // the host waits for its answer.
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
