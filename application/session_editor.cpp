/*
 * Builds one document tab's editor. It has a header with the page field, zoom, fit, presentation,
 * panel toggles and settings; a scrollable tool bar; the side panels; and a PdfViewerWidget drawn
 * by a render pipeline over the editing controller's bytes. viewer_ holds view state, pipeline_
 * renders, and commands_ turns tool input into edits on editing_. The controller's listener calls
 * revisionChanged, which points the pipeline and the viewer's pages at the new revision and starts
 * the ink afterimage. Fit mode, viewport memory and a timed notice label live in member state. The
 * destructor tears down in a set order, because the tool bar, overlays and view depend on
 * commands_ and pipeline_.
 */
#include "application/session_editor.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QIntValidator>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "application/editor_panels.h"
#include "application/page_thumbnails.h"
#include "application/scrollbar_markers.h"
#include "pdf_cos/errors.h"
#include "pdf_document/document.h"
#include "pdf_document/outline/page_labels.h"
#include "pdf_document/page.h"
#include "pdf_editor/editing/shortcut_editor.h"
#include "pdf_editor/editing/tool_icons.h"
#include "pdf_editor/viewer/memory_pressure.h"
#include "pdf_editor/viewer/performance_policy.h"

namespace chalkor {

namespace {

// A 36×36 auto-raise button; its tip is also its accessible name, and callers may pass an empty
// name and set it later.
QToolButton* headerButton(QWidget* parent, const QString& icon, const QString& tip,
                          const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(pdfIcon(icon));
    b->setIconSize(QSize(22, 22));
    b->setFixedSize(36, 36);
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
}

// Rounds to a whole percent: for example, 1.255 becomes "126%".
QString percent(double scale) {
    return QString::number(std::lround(scale * 100)) + "%";
}

}  // namespace

SessionEditor::SessionEditor(PdfEditingController& editing, QWidget* parent)
    : QWidget(parent), editing_(editing) {
    // The frames are read once and feed both the viewer's pages and the pipeline, so the two start
    // from the same revision.
    auto frames = PdfRenderPipeline::framesOf(*editing_.document());
    viewer_.setPages(PdfViewerPage::of(frames));
    PdfRenderPipelineOptions renderOptions;
    renderOptions.password = editing_.password();
    // Render threads from the machine and the document: one for a short document or a huge
    // one, else up to three, leaving a processor to the window.
    renderOptions.workerCount = PdfPerformancePolicy::initialWorkerCount(
        PdfPerformancePolicy::detect(editing_.bytes().size(), int(frames.size())));
    pipeline_ = std::make_unique<PdfRenderPipeline>(editing_.bytes(), frames, renderOptions);
    view_ = new PdfViewerWidget(viewer_, pipeline_.get(), this);
    // A machine short of memory empties the render caches (the pages in view are drawn again).
    auto* memory = new PdfMemoryPressure(this);
    connect(memory, &PdfMemoryPressure::pressure, this, [this] {
        if (pipeline_) pipeline_->handleMemoryPressure();
    });
    view_->setObjectName("chalkor-viewer");
    // Owned by the scroll bar it is parented to; no member keeps it.
    new PdfScrollbarMarkers(editing_, viewer_, view_->verticalScrollBar());
    // The commands must exist before the tool bar and the board shortcuts, which both take
    // *commands_.
    commands_ = std::make_unique<PdfEditorCommands>(editing_, boardTools());

    buildHeader();
    toolbar_ = new PdfEditingToolbar(*commands_, this);
    // A short window scrolls the bar rather than hiding tools.
    toolbarScroll_ = new QScrollArea(this);
    toolbarScroll_->setObjectName("pdf-toolbar-dock");
    toolbarScroll_->setFrameShape(QFrame::NoFrame);
    toolbarScroll_->setWidget(toolbar_);
    toolbarScroll_->setWidgetResizable(true);
    toolbarScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The fixed width is the tool bar's hint plus 2, so the horizontal bar is never needed.
    toolbarScroll_->setFixedWidth(toolbar_->sizeHint().width() + 2);
    auto* center = new QWidget(this);
    center->setObjectName("pdf-shell-viewer");
    auto* pages = new QVBoxLayout(center);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->setSpacing(0);
    pages->addWidget(toolbar_->strip());
    pages->addWidget(view_, 1);
    panels_ = new PdfEditorPanels(editing_, viewer_, this, center);
    panels_->setNotice([this](const QString& text) { showNotice(text); });
    panels_->thumbnails()->setViewerBusy([this] { return !pipeline_->idle(); });
    for (const auto& panel : panels_->panels()) {
        // Any panel name not listed gets the annotations icon.
        const QString icon = panel.name == "thumbnails"   ? "panel-pages"
                             : panel.name == "properties" ? "panel-properties"
                             : panel.name == "bookmarks"  ? "panel-bookmarks"
                                                          : "panel-annotations";
        auto* toggle = headerButton(header_, icon, panel.label, "");
        toggle->setObjectName(QString::fromStdString("pdf-shell-" + panel.name + "-toggle"));
        toggle->setCheckable(true);
        const std::string name = panel.name;
        connect(toggle, &QToolButton::clicked, this,
                [this, name](bool on) { panels_->setShown(name, on); });
        panelToggles_.push_back({name, toggle});
        // The header row ends with the presentation and settings buttons, so count − 2 places each
        // toggle just before them, in the order the panels are listed.
        static_cast<QHBoxLayout*>(header_->layout())
            ->insertWidget(header_->layout()->count() - 2, toggle);
    }
    auto syncToggles = [this] {
        for (auto& [name, toggle] : panelToggles_) toggle->setChecked(panels_->shown(name));
    };
    // Toggles are re-checked on every preferences notification, and once now.
    preferencesListener_ = editing_.preferences().addListener(syncToggles);
    syncToggles();
    auto* workspace = new QHBoxLayout;
    workspace->setContentsMargins(0, 0, 0, 0);
    workspace->setSpacing(0);
    workspace->addWidget(toolbarScroll_);
    workspace->addWidget(panels_->workspace(), 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addLayout(workspace, 1);

    notice_ = new QLabel(this);
    notice_->setObjectName("pdf-board-notice");
    notice_->setWordWrap(true);
    notice_->setContentsMargins(14, 8, 14, 8);
    notice_->setAutoFillBackground(true);
    QPalette noticePalette = notice_->palette();
    noticePalette.setColor(QPalette::Window, QColor(0x32, 0x36, 0x3D));
    noticePalette.setColor(QPalette::WindowText, Qt::white);
    notice_->setPalette(noticePalette);
    notice_->hide();
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    connect(noticeTimer_, &QTimer::timeout, notice_, &QWidget::hide);

    showPageLabels();
    showPageNumber();
    showZoom();
    setFocusProxy(view_);
    view_->installEventFilter(this);
    // The prompts and properties callbacks can outlive this editor; the QPointer turns them into
    // no-ops once it is gone.
    QPointer<SessionEditor> self(this);
    overlays_ = new BoardOverlays(editing_, *view_, pdfDialogToolPrompts([self](QString text) {
                                      if (self) self->showNotice(text);
                                  }));
    overlays_->setShowProperties([self] {
        if (self) self->panels_->setShown("properties", true);
    });
    installBoardToolShortcuts(*this, *commands_);
    // Undo and redo: Ctrl+Z; Ctrl+Y and Ctrl+Shift+Z (the platform's redo key among them).
    auto addKey = [this](const QKeySequence& keys, const char* name, auto act) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        s->setObjectName(name);
        connect(s, &QShortcut::activated, this, act);
    };
    addKey(QKeySequence::Undo, "chalkor-undo", [this] { step(false); });
    addKey(QKeySequence("Ctrl+Y"), "chalkor-redo", [this] { step(true); });
    addKey(QKeySequence("Ctrl+Shift+Z"), "chalkor-redo-shift", [this] { step(true); });
    // A snapshot, so that the first revisionChanged can tell whether anything moved.
    shownRevision_ = editing_.revision();
    shownGeneration_ = editing_.documentGeneration();
    listener_ = editing_.addListener([this] { revisionChanged(); });
    // Committed ink stays painted over its page until the render threads have drawn the
    // revision that holds it (a few frames), or a second at most.
    afterimage_ = new QTimer(this);
    afterimage_->setInterval(30);
    connect(afterimage_, &QTimer::timeout, this, [this] {
        // Requiring at least one tick gives the pipeline a chance to pick up the new revision
        // before idle counts as landed.
        const bool landed = pipeline_->idle() && afterimageTicks_ > 0;
        if (landed || ++afterimageTicks_ * afterimage_->interval() >= kAfterimageMilliseconds) {
            afterimage_->stop();
            // Retiring by shownRevision_ releases the ink that revision already holds.
            editing_.retireCommittedInk(shownRevision_);
        }
        ++afterimageTicks_;
    });
    // Presenting hides the header, the tool bar dock and its strip; leaving runs the tool bar's
    // sync instead of showing the strip directly.
    connect(view_, &PdfViewerWidget::presentationChanged, this, [this](bool presenting) {
        header_->setVisible(!presenting);
        toolbarScroll_->setVisible(!presenting);
        if (presenting)
            toolbar_->strip()->hide();
        else
            toolbar_->sync();
    });
    toolbar_->sync();
}

SessionEditor::~SessionEditor() {
    // Writes the last place while the viewer still knows it.
    viewportMemory_.reset();
    // Listeners go before any widget is deleted, so no notification reaches a half-destroyed
    // editor.
    editing_.removeListener(listener_);
    editing_.preferences().removeListener(preferencesListener_);
    delete panels_;
    panels_ = nullptr;
    // The tool bar and the overlays follow the controller through the commands: they go first.
    delete toolbarScroll_;
    toolbarScroll_ = nullptr;
    toolbar_ = nullptr;
    // The widget draws from the pipeline: it goes before it.
    overlays_ = nullptr;
    // The view goes before commands_ is reset and the pipeline is disposed, because it draws from
    // the pipeline.
    delete view_;
    view_ = nullptr;
    commands_.reset();
    pipeline_->dispose();
}

void SessionEditor::buildHeader() {
    header_ = new QWidget(this);
    header_->setObjectName("pdf-shell-header");
    pageField_ = new QLineEdit(header_);
    pageField_->setObjectName("pdf-page-number-field");
    // Accepts 1 to 2^30 while the document has no page labels; showPageNumber swaps it for free
    // text when it does.
    pageField_->setValidator(new QIntValidator(1, 1 << 30, pageField_));
    pageField_->setAlignment(Qt::AlignCenter);
    pageField_->setToolTip(chalkorText("Page number"));
    pageField_->setAccessibleName(chalkorText("Page number"));
    pageTotal_ = new QLabel(header_);

    auto* zoomOut =
        headerButton(header_, "zoom-out", chalkorText("Zoom out"), "pdf-shell-zoom-out");
    zoom_ = new QComboBox(header_);
    zoom_->setObjectName("pdf-shell-zoom-menu");
    zoom_->setEditable(true);
    zoom_->setInsertPolicy(QComboBox::NoInsert);
    zoom_->setToolTip(chalkorText("Zoom: choose or type a percentage"));
    zoom_->setAccessibleName(chalkorText("Zoom"));
    // Each item carries its scale as data; the activated handler reads it back.
    for (double z : kZoomPresets) zoom_->addItem(percent(z), z);
    zoom_->setMinimumContentsLength(6);
    auto* zoomIn = headerButton(header_, "zoom-in", chalkorText("Zoom in"), "pdf-shell-zoom-in");
    auto* fitWidthButton =
        headerButton(header_, "zoom-fit-width", chalkorText("Fit width"), "pdf-shell-fit-width");
    auto* fitPageButton =
        headerButton(header_, "zoom-fit-page", chalkorText("Fit page"), "pdf-shell-fit-page");
    auto* present = headerButton(header_, "presentation", chalkorText("Presentation mode"),
                                 "pdf-shell-presentation-enter");
    auto* settings =
        headerButton(header_, "settings", chalkorText("Settings"), "pdf-shell-view-options");
    settings->setPopupMode(QToolButton::InstantPopup);
    auto* settingsMenu = new QMenu(settings);
    settingsMenu->setObjectName("pdf-shell-settings");
    settings->setMenu(settingsMenu);
    // Built when opened, so that it shows the settings as they are now.
    connect(settingsMenu, &QMenu::aboutToShow, this, [this, settingsMenu] {
        settingsMenu->clear();
        auto& prefs = editing_.preferences();
        const QString author = QString::fromStdString(prefs.textValue("author"));
        QAction* authorAction =
            settingsMenu->addAction(chalkorText("Default author: %1\u2026")
                                        .arg(author.isEmpty() ? chalkorText("Not set") : author));
        authorAction->setObjectName("pdf-shell-author");
        connect(authorAction, &QAction::triggered, this, [this, author] {
            bool ok = false;
            const QString name = QInputDialog::getText(
                this, chalkorText("Author name"), chalkorText("Name written into new annotations:"),
                QLineEdit::Normal, author, &ok);
            // The name is trimmed, and an empty name is stored as well.
            if (ok) editing_.preferences().set("author", name.trimmed().toStdString());
        });
        QAction* finger = settingsMenu->addAction(chalkorText("Finger draws ink"));
        finger->setObjectName("pdf-shell-finger-draws");
        finger->setCheckable(true);
        finger->setChecked(prefs.fingerDrawsInk());
        connect(finger, &QAction::toggled, this,
                [this](bool on) { editing_.preferences().setFingerDrawsInk(on); });
        QAction* chapters = settingsMenu->addAction(chalkorText("Bookmarks on the scroll bar"));
        chapters->setObjectName("pdf-shell-scrollbar-chapters");
        chapters->setCheckable(true);
        chapters->setChecked(prefs.boolValue("showScrollbarChapters"));
        connect(chapters, &QAction::toggled, this,
                [this](bool on) { editing_.preferences().set("showScrollbarChapters", on); });
        settingsMenu->addSeparator();
        QAction* keys =
            settingsMenu->addAction(pdfIcon("shortcuts"), chalkorText("Keyboard shortcuts\u2026"));
        keys->setObjectName("pdf-shell-shortcuts");
        connect(keys, &QAction::triggered, this, [this] { editShortcuts(); });
    });

    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(4);
    row->addWidget(pageField_);
    row->addWidget(pageTotal_);
    row->addStretch(1);
    row->addWidget(zoomOut);
    row->addWidget(zoom_);
    row->addWidget(zoomIn);
    row->addWidget(fitWidthButton);
    row->addWidget(fitPageButton);
    row->addStretch(1);
    row->addWidget(present);
    row->addWidget(settings);

    connect(pageField_, &QLineEdit::returnPressed, this, [this] {
        // Text that names no page leaves the view where it is; showPageNumber then puts the
        // current page back in the field.
        if (auto page = pdfPageFromField(pageField_->text(), viewer_)) viewer_.jumpToPage(*page);
        pageField_->clearFocus();
        showPageNumber();
        view_->setFocus();
    });
    connect(zoom_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && zoom_->itemData(index).isValid())
            viewer_.setZoom(zoom_->itemData(index).toDouble());
        view_->setFocus();
    });
    connect(zoom_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        QString digits;
        for (QChar c : zoom_->lineEdit()->text())
            if (c.isDigit() || c == '.') digits += c;
        bool ok = false;
        const double value = digits.toDouble(&ok);
        // Only digits and dots are kept, so "150 %" gives 150, which becomes a scale of 1.5. The
        // value is clamped to 5…10000 percent; text with no number changes nothing, and showZoom
        // restores the display.
        if (ok && value > 0) viewer_.setZoom(std::clamp(value, 5.0, 10000.0) / 100);
        showZoom();
        view_->setFocus();
    });
    // Zooming in takes the first preset more than 0.005 above the scale, and zooming out the last
    // one more than 0.005 below it. The tolerance stops a scale sitting on a preset from choosing
    // that preset again; past either end, nothing changes.
    auto step = [this](int direction) {
        const double now = viewer_.displayScale();
        double next = now;
        if (direction > 0) {
            for (double z : kZoomPresets)
                if (z > now + 0.005) {
                    next = z;
                    break;
                }
        } else {
            for (double z : kZoomPresets)
                if (z < now - 0.005) next = z;
        }
        if (next != now) viewer_.setZoom(next);
    };
    connect(zoomOut, &QToolButton::clicked, this, [step] { step(-1); });
    connect(zoomIn, &QToolButton::clicked, this, [step] { step(+1); });
    connect(fitWidthButton, &QToolButton::clicked, this, [this] { fitWidth(); });
    connect(fitPageButton, &QToolButton::clicked, this, [this] { fitPage(); });
    connect(present, &QToolButton::clicked, this, [this] { viewer_.enterPresentationMode(); });
    connect(&viewer_, &PdfViewerController::changed, this, [this] {
        showPageNumber();
        showZoom();
    });
    connect(&viewer_, &PdfViewerController::viewportChanged, this, [this] { showZoom(); });
}

// Any std::exception from undo or redo is caught, logged and shown as a notice.
void SessionEditor::step(bool forward) {
    // A revision that cannot be read back must not take the window down with it.
    try {
        if (forward)
            editing_.redo();
        else
            editing_.undo();
    } catch (const std::exception& e) {
        qWarning("Chalkor: %s failed: %s", forward ? "redo" : "undo", e.what());
        showNotice(forward ? chalkorText("This change could not be redone.")
                           : chalkorText("This change could not be undone."));
    }
}

void SessionEditor::editShortcuts() {
    PdfShortcutEditor editor(commands_->shortcuts(), boardTools(), this);
    // A cancelled dialog leaves the shortcuts as they were.
    if (editor.exec() != QDialog::Accepted) return;
    setShortcuts(editor.shortcuts());
}

void SessionEditor::setShortcuts(const std::map<PdfEditTool, PdfToolShortcut>& shortcuts) {
    commands_->setShortcuts(shortcuts);
    // Only tool shortcuts carry this prefix, so undo and redo stay installed. The old ones are
    // deleted before reinstalling, so no key fires twice.
    for (QShortcut* old : findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly))
        if (old->objectName().startsWith("chalkor-tool-shortcut-")) delete old;
    installBoardToolShortcuts(*this, *commands_);
}

void SessionEditor::rememberViewport(const std::string& key) {
    viewportKey_ = key;
    viewportMemory_.reset();
    // Shown and settled already: follow from here. Otherwise the place is restored once the
    // view has its final size, so that it lands exactly.
    if (firstFitDone_) startViewportMemory();
}

bool SessionEditor::startViewportMemory() {
    // Returns false with no key, or when a memory is already running; the first show then falls
    // back to fitPage.
    if (viewportKey_.empty() || viewportMemory_) return false;
    PdfEditingPreferences& preferences = editing_.preferences();
    // Checked before the memory is created, so this reports whether a place was saved before this
    // run.
    const bool remembered = preferences.ready() && preferences.viewportFor(viewportKey_);
    viewportMemory_ = std::make_unique<PdfViewportMemory>(viewportKey_, preferences, viewer_);
    return remembered;
}

void SessionEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show fits; later shows keep whatever the user chose.
    if (fitted_) return;
    fitted_ = true;
    // The pages take the keyboard first: a page-number field holding the focus would stop
    // following the view.
    if (!view_->hasFocus()) view_->setFocus();
    // Once the window's layout has settled: the view's first size is not its final one.
    QTimer::singleShot(0, this, [this] {
        firstFitDone_ = true;
        // A place remembered from an earlier run replaces the first fit.
        if (!startViewportMemory()) fitPage();
    });
}

void SessionEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNotice();
}

bool SessionEditor::eventFilter(QObject* watched, QEvent* event) {
    // A fitted view stays fitted while the window and its panels settle or are resized; a zoom
    // the user chose stays as it is.
    if (watched == view_ && event->type() == QEvent::Resize && fit_ != Fit::none && !refitQueued_) {
        const double scale = viewer_.displayScale();
        if (std::abs(scale - fittedScale_) > 1e-9) {
            fit_ = Fit::none;
        } else {
            refitQueued_ = true;
            QTimer::singleShot(0, this, [this] {
                refitQueued_ = false;
                if (fit_ == Fit::page)
                    fitPage();
                else if (fit_ == Fit::width)
                    fitWidth();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

// For example, with a view 1000 wide, room of 700, and a page of 612 × 792: min(1.634, 0.884) ×
// 612 floors to 540. Since 1000 − 540 is even, the zoom becomes 540/612. A result of 541 would
// leave an odd margin and drop to 540.
void SessionEditor::fitPage() {
    if (!viewer_.hasView() || viewer_.pageCount() == 0) return;
    const int page = viewer_.currentPage();
    // at throws if the current page is outside the strip.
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
    // Offset 0 puts the page's top at the top of the view.
    viewer_.jumpToPage(page, 0);
    fit_ = Fit::page;
    // The scale the viewer reports is stored, not the one requested, so the comparison in
    // eventFilter matches exactly.
    fittedScale_ = viewer_.displayScale();
}

void SessionEditor::fitWidth() {
    if (!viewer_.hasView() || viewer_.pageCount() == 0) return;
    const int page = viewer_.currentPage();
    viewer_.fitWidth();
    viewer_.jumpToPage(page, 0);
    fit_ = Fit::width;
    fittedScale_ = viewer_.displayScale();
}

void SessionEditor::showPageNumber() {
    const int count = viewer_.pageCount();
    pageField_->setVisible(count > 0);
    pageTotal_->setVisible(count > 0);
    const bool labelled = viewer_.hasPageLabels();
    const int current = viewer_.currentPage();
    const int digit = pageField_->fontMetrics().horizontalAdvance('0');
    if (labelled) {
        // Any text: a label ("iv", "A-3") or a number.
        if (pageField_->validator()) pageField_->setValidator(nullptr);
        int longest = 1;
        for (int i = 0; i < count; ++i)
            longest = std::max(longest, int(viewer_.pageLabel(i).size()));
        // The width comes from the longest label at one digit-width per character plus 24, held to
        // 40…120 pixels.
        pageField_->setFixedWidth(std::clamp(longest * digit + 24, 40, 120));
        pageTotal_->setText(QString("  (%1 / %2)").arg(current + 1).arg(count));
    } else {
        if (!pageField_->validator())
            pageField_->setValidator(new QIntValidator(1, 1 << 30, pageField_));
        const int digits = int(QString::number(count).size());
        // For example, 250 pages give 3 digits, so the field is three digit-widths plus 24.
        pageField_->setFixedWidth(digit * digits + 24);
        pageTotal_->setText(QString(" / %1").arg(count));
    }
    // The field is not overwritten while the user is typing in it.
    if (!pageField_->hasFocus())
        pageField_->setText(count > 0 ? viewer_.pageLabel(current) : QString());
}

void SessionEditor::showPageLabels() {
    std::vector<QString> labels;
    // A read failure, or a document without labels, gives the viewer an empty list.
    try {
        const PdfPageLabels read = PdfPageLabels::of(*editing_.document());
        if (!read.isEmpty()) {
            const int count = editing_.document()->pageCount();
            labels.reserve(size_t(count));
            for (int i = 0; i < count; ++i)
                labels.push_back(QString::fromStdString(read.labelFor(i)));
        }
    } catch (const CosException& e) {
        qWarning("Chalkor: the page labels could not be read: %s", e.what());
    }
    viewer_.setPageLabels(std::move(labels));
}

std::optional<int> pdfPageFromField(const QString& text, const PdfViewerController& viewer) {
    const QString typed = text.trimmed();
    const int count = viewer.pageCount();
    if (typed.isEmpty() || count <= 0) return std::nullopt;
    // A label match wins, so a typed "3" that is some page's label goes there rather than to the
    // third page.
    if (viewer.hasPageLabels())
        if (auto page = viewer.pageForLabel(typed)) return page;
    bool ok = false;
    const qlonglong number = typed.toLongLong(&ok);
    if (!ok) return std::nullopt;
    // Numbers are clamped to the document: with 10 pages, "0" gives index 0 and "999" gives index
    // 9. Text that is neither a label nor a number gives nullopt.
    return int(std::clamp<qlonglong>(number, 1, count) - 1);
}

void SessionEditor::showZoom() {
    // Left alone while the user is typing a zoom.
    if (zoom_->lineEdit()->hasFocus()) return;
    const double scale = viewer_.displayScale();
    // The index stays −1 unless a preset lies within 0.005 of the scale; the edit text always
    // shows the exact rounded percent.
    zoom_->setCurrentIndex(-1);
    for (int i = 0; i < zoom_->count(); ++i)
        if (std::abs(zoom_->itemData(i).toDouble() - scale) < 0.005) zoom_->setCurrentIndex(i);
    zoom_->setEditText(percent(scale));
}

void SessionEditor::showNotice(const QString& text) {
    notice_->setText(text);
    notice_->show();
    notice_->raise();
    placeNotice();
    // Each notice restarts the timer, so the latest one gets the full time.
    noticeTimer_->start(kNoticeMilliseconds);
}

QString SessionEditor::notice() const {
    return notice_->isVisible() ? notice_->text() : QString();
}

void SessionEditor::placeNotice() {
    if (!notice_ || !notice_->isVisible()) return;
    // 48 less than the editor's width, held to 200…560: for example, a 400-wide editor gives a
    // 352-wide notice, centred and 24 above the bottom.
    const int width = std::min(560, std::max(200, this->width() - 48));
    notice_->setFixedWidth(width);
    notice_->adjustSize();
    notice_->move((this->width() - width) / 2, this->height() - notice_->height() - 24);
}

void SessionEditor::revisionChanged() {
    // Ink committed just now (its revision is made before the strokes are handed over).
    if (editing_.hasCommittedInk() && !afterimage_->isActive()) {
        afterimageTicks_ = 0;
        afterimage_->start();
    }
    // A failure is announced once, when its text changes; an empty failure clears the state
    // without a notice.
    if (editing_.lastFailure() != shownFailure_) {
        shownFailure_ = editing_.lastFailure();
        if (!shownFailure_.empty()) {
            qWarning("Chalkor: %s", shownFailure_.c_str());
            showNotice(chalkorText(
                "The last change could not be saved into the document and was undone."));
        }
    }
    // Nothing is reloaded unless the revision or the document generation moved.
    if (editing_.revision() == shownRevision_ && editing_.documentGeneration() == shownGeneration_)
        return;
    shownRevision_ = editing_.revision();
    shownGeneration_ = editing_.documentGeneration();
    // The pipeline follows first, so the pages handed to the viewer come from the new revision's
    // frames.
    pipeline_->followController(editing_);
    viewer_.setPages(PdfViewerPage::of(pipeline_->frames()));
    showPageLabels();
}

}  // namespace chalkor
