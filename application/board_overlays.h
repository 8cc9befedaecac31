#pragma once
// What makes a session's viewer a board: an ink overlay over each visible page, kept on its page
// as the view scrolls and zooms, and the tool shortcuts of the catalogue on the editor.

#include <QObject>
#include <QPointer>
#include <map>
#include <optional>

#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/ink_overlay.h"
#include "pdf_editor/editing/tool_catalog.h"
#include "pdf_editor/viewer/viewer_widget.h"

class QWidget;

namespace chalkor {

class BoardOverlays : public QObject {
public:
    // Neither is owned; the overlays live in the view's viewport and go with it.
    BoardOverlays(PdfEditingController& editing, PdfViewerWidget& view);
    ~BoardOverlays() override;

    // The overlay over `page`, while the page is in view (or still being drawn on).
    PdfInkOverlay* overlayFor(int page) const;
    // Places, creates and drops overlays for the pages now in view.
    void sync();

private:
    void toolChanged();

    PdfEditingController& editing_;
    PdfViewerWidget& view_;
    std::map<int, QPointer<PdfInkOverlay>> overlays_;
    int listener_ = 0;
};

// The tools the board offers on the keyboard: the catalogue's shortcuts, without the tools the
// board leaves out (callout, note) and without the signature box.
bool boardOffersToolShortcut(PdfEditTool tool);

// Puts the tool shortcuts on `editor`: they act while it is shown, and a shortcut toggles its
// tool as the toolbar's button does.
void installBoardToolShortcuts(QWidget& editor, PdfEditingController& editing);

}  // namespace chalkor
