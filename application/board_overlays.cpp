/*
 * Keeps an ink, a tool and a selection overlay over each page in the viewer's visible range.
 * Overlays are created as pages scroll into view, placed on the page's rectangle in the viewport,
 * and deleted as pages leave it. sync runs on every viewport or viewer change and on every notice
 * from the editing controller, and ends with toolChanged, which decides which overlay layer takes
 * the mouse for the armed tool. Overlays are held through QPointer, so one destroyed elsewhere
 * reads as null and its entry is erased on the next sync. The file also filters the tool catalogue
 * for the board and binds the catalogue's letter shortcuts on an editor widget.
 */
#include "application/board_overlays.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <cmath>

#include "pdf_editor/editing/annotation_menu.h"

namespace chalkor {

namespace {

// Overlays of pages out of view go, unless a drag on them goes on.
template <typename Overlay>
void dropOutOfView(std::map<int, QPointer<Overlay>>& overlays, int first, int last, int pages) {
    // An entry stays only while its overlay exists, its page is still in the document, and it is
    // either in view or being dragged. Otherwise the widget is hidden, scheduled for deletion, and
    // its map entry is erased.
    for (auto it = overlays.begin(); it != overlays.end();) {
        Overlay* overlay = it->second.data();
        const bool inView = it->first >= first && it->first <= last;
        if (overlay && (inView || overlay->isDragging()) && it->first < pages) {
            ++it;
            continue;
        }
        if (overlay) {
            // It may be the overlay whose event is being handled.
            overlay->hide();
            overlay->deleteLater();
        }
        it = overlays.erase(it);
    }
}

}  // namespace

BoardOverlays::BoardOverlays(PdfEditingController& editing, PdfViewerWidget& view,
                             std::shared_ptr<PdfToolPrompts> prompts)
    : QObject(&view), editing_(editing), view_(view), prompts_(std::move(prompts)) {
    auto& viewer = view_.controller();
    connect(&viewer, &PdfViewerController::viewportChanged, this, [this] { sync(); });
    connect(&viewer, &PdfViewerController::changed, this, [this] { sync(); });
    // The controller listener captures this, so its id is kept and removed in the destructor.
    listener_ = editing_.addListener([this] {
        toolChanged();
        sync();
    });
    sync();
}

BoardOverlays::~BoardOverlays() {
    editing_.removeListener(listener_);
}

// Tool overlays are deleted whether in view or not, and the sync right after recreates those for
// visible pages with the new prompts.
void BoardOverlays::setPrompts(std::shared_ptr<PdfToolPrompts> prompts) {
    prompts_ = std::move(prompts);
    // Overlays made from now on ask through the new prompts.
    for (auto& [page, overlay] : toolOverlays_)
        if (overlay) overlay->deleteLater();
    toolOverlays_.clear();
    sync();
}

PdfInkOverlay* BoardOverlays::overlayFor(int page) const {
    auto found = overlays_.find(page);
    return found == overlays_.end() ? nullptr : found->second.data();
}

PdfToolOverlay* BoardOverlays::toolOverlayFor(int page) const {
    auto found = toolOverlays_.find(page);
    return found == toolOverlays_.end() ? nullptr : found->second.data();
}

PdfSelectionOverlay* BoardOverlays::selectionOverlayFor(int page) const {
    auto found = selectionOverlays_.find(page);
    return found == selectionOverlays_.end() ? nullptr : found->second.data();
}

void BoardOverlays::sync() {
    auto& viewer = view_.controller();
    const auto& pages = viewer.strip().pages();
    // first can be below zero, which is why creation below starts at the larger of first and 0.
    const auto [first, last] = viewer.visibleRange();
    // Pages out of view lose their overlays, unless a stroke or a drag on them goes on.
    for (auto it = overlays_.begin(); it != overlays_.end();) {
        PdfInkOverlay* overlay = it->second.data();
        const bool inView = it->first >= first && it->first <= last;
        if (overlay && (inView || overlay->isDrawing()) && it->first < int(pages.size())) {
            ++it;
            continue;
        }
        if (overlay) {
            // A stroke on a page that went away is dropped; pending ink keeps its schedule.
            if (overlay->isDrawing()) editing_.cancelInkStroke();
            // It may be the overlay whose event is being handled.
            overlay->hide();
            overlay->deleteLater();
        }
        it = overlays_.erase(it);
    }
    dropOutOfView(toolOverlays_, first, last, int(pages.size()));
    dropOutOfView(selectionOverlays_, first, last, int(pages.size()));
    // For each visible page that exists, any missing overlay is created. Then the geometry is
    // built from the page box, its rotation and its width in view, and all three overlays move to
    // the page's top-left rounded to whole pixels. For example, a rectangle at (12.6, 40.4) puts
    // them at (13, 40).
    for (int i = std::max(first, 0); i <= last && i < int(pages.size()); ++i) {
        PdfInkOverlay* overlay = overlayFor(i);
        if (!overlay) {
            overlay = new PdfInkOverlay(editing_, editing_.preferences(), i, view_.viewport());
            overlays_[i] = overlay;
        }
        PdfToolOverlay* tools = toolOverlayFor(i);
        if (!tools) {
            tools = new PdfToolOverlay(editing_, i, prompts_, view_.viewport());
            toolOverlays_[i] = tools;
        }
        const QRectF rect = viewer.pageRectInView(i);
        const PdfPageGeometry geometry(pages[size_t(i)].box, pages[size_t(i)].rotation,
                                       rect.width());
        const QPoint at(int(std::lround(rect.left())), int(std::lround(rect.top())));
        overlay->setPageGeometry(geometry);
        overlay->move(at);
        overlay->show();
        tools->setPageGeometry(geometry);
        tools->move(at);
        tools->show();
        PdfSelectionOverlay* picks = selectionOverlayFor(i);
        if (!picks) {
            picks = new PdfSelectionOverlay(editing_, i, view_.viewport());
            // The menu is built when it is asked for and reads showProperties_ at that moment, so
            // a later setShowProperties affects menus on overlays that already exist. The menu is
            // not modal, so it deletes itself when closed.
            picks->setMenuRequest([this](PdfSelectionOverlay& o, QPoint global,
                                         std::optional<PdfPoint> point, std::optional<int> locked) {
                PdfAnnotationMenuContext context{o.page(), point, locked, showProperties_};
                if (QMenu* menu = pdfAnnotationMenu(editing_, context, &o)) {
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    menu->popup(global);
                }
            });
            selectionOverlays_[i] = picks;
        }
        picks->setPageGeometry(geometry);
        picks->move(at);
        picks->show();
    }
    // Newly created overlays get the right mouse transparency and stacking for the current tool.
    toolChanged();
}

void BoardOverlays::toolChanged() {
    // Without a tool that acts on the page the pointer goes straight to the viewer, which
    // scrolls; the overlay of the armed tool lies on top and takes the pointer.
    const auto tool = editing_.tool();
    // The cases exclude one another. An ink tool makes ink overlays take the mouse, select makes
    // selection overlays take it, and any other tool makes tool overlays take it. With no tool
    // every overlay is transparent and the viewer gets the pointer.
    const bool inks = tool && pdfToolDrawsInk(*tool);
    const bool tools = tool && !inks && *tool != PdfEditTool::select;
    const bool picks = tool == PdfEditTool::select;
    for (auto& [page, overlay] : selectionOverlays_) {
        if (!overlay) continue;
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !picks);
        if (picks) overlay->raise();
    }
    for (auto& [page, overlay] : overlays_)
        if (overlay) overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !inks);
    // The active layer is raised. When neither tool overlays nor selection overlays are active,
    // each page's ink overlay is raised above its tool overlay.
    for (auto& [page, overlay] : toolOverlays_) {
        if (!overlay) continue;
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !tools);
        if (tools)
            overlay->raise();
        else if (auto* ink = overlayFor(page); ink && !picks)
            ink->raise();
    }
}

// Every tool is offered except callout, note and the signature box.
bool boardOffersTool(PdfEditTool tool) {
    return tool != PdfEditTool::callout && tool != PdfEditTool::note &&
           tool != PdfEditTool::signatureBox;
}

std::set<PdfEditTool> boardTools() {
    std::set<PdfEditTool> tools;
    for (PdfEditTool t : pdfAllEditTools())
        if (boardOffersTool(t)) tools.insert(t);
    return tools;
}

void installBoardToolShortcuts(QWidget& editor, PdfEditorCommands& commands) {
    for (const auto& [tool, shortcut] : commands.shortcuts()) {
        // shortcut.key is an uppercase letter, and its distance from 'A' is added to Qt::Key_A;
        // for example, 'E' gives Key_E. With shift set, the Shift modifier is added.
        const int key = Qt::Key_A + (shortcut.key - 'A');
        const QKeySequence sequence =
            shortcut.shift ? QKeySequence(Qt::SHIFT | Qt::Key(key)) : QKeySequence(key);
        // Window-wide, but only while the editor is shown: a hidden tab's editor does not act.
        auto* action = new QShortcut(sequence, &editor);
        action->setContext(Qt::WindowShortcut);
        action->setObjectName(QString("chalkor-tool-shortcut-") + pdfEditToolName(tool));
        // The lambda holds a copy of the tool and a reference to commands, so commands must
        // outlive the shortcuts made here.
        const PdfEditTool armed = tool;
        QObject::connect(action, &QShortcut::activated, &editor,
                         [&commands, armed] { commands.toggleTool(armed); });
    }
}

}  // namespace chalkor
