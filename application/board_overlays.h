#pragma once
// What makes a session's viewer a board: over each visible page an ink overlay (pen,
// highlighter, eraser) and a tool overlay (shapes, text, notes, stamps, marks, links), kept on
// the page as the view scrolls and zooms; and the tool shortcuts of the catalogue on the editor.

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>

#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/editor_commands.h"
#include "pdf_editor/editing/ink_overlay.h"
#include "pdf_editor/editing/selection_overlay.h"
#include "pdf_editor/editing/tool_catalog.h"
#include "pdf_editor/editing/tool_overlay.h"
#include "pdf_editor/viewer/viewer_widget.h"

class QWidget;

namespace chalkor {

class BoardOverlays : public QObject {
public:
    // Neither is owned; the overlays live in the view's viewport and go with it.
    BoardOverlays(PdfEditingController& editing, PdfViewerWidget& view,
                  std::shared_ptr<PdfToolPrompts> prompts);
    ~BoardOverlays() override;

    // The overlays over `page`, while the page is in view (or still being drawn on).
    PdfInkOverlay* overlayFor(int page) const;
    PdfToolOverlay* toolOverlayFor(int page) const;
    PdfSelectionOverlay* selectionOverlayFor(int page) const;
    // What the annotation menu's Properties entry opens.
    void setShowProperties(std::function<void()> show) { showProperties_ = std::move(show); }
    // Places, creates and drops overlays for the pages now in view.
    void sync();
    void setPrompts(std::shared_ptr<PdfToolPrompts> prompts);

private:
    void toolChanged();

    PdfEditingController& editing_;
    PdfViewerWidget& view_;
    std::shared_ptr<PdfToolPrompts> prompts_;
    std::map<int, QPointer<PdfInkOverlay>> overlays_;
    std::map<int, QPointer<PdfToolOverlay>> toolOverlays_;
    std::map<int, QPointer<PdfSelectionOverlay>> selectionOverlays_;
    std::function<void()> showProperties_;
    int listener_ = 0;
};

// The tools the board offers: the catalogue's, without the tools the board leaves out (callout,
// note) and without the signature box.
bool boardOffersTool(PdfEditTool tool);
std::set<PdfEditTool> boardTools();

// Puts the tool shortcuts on `editor`: they act while it is shown, and a shortcut toggles its
// tool as the tool bar's button does.
void installBoardToolShortcuts(QWidget& editor, PdfEditorCommands& commands);

}  // namespace chalkor
