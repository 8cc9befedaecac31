#pragma once
// The menu of a right click or a long press on a page with the select tool: the clipboard,
// grouping, stacking, alignment, properties, flattening, locking and deleting, each entry shown
// when it applies and enabled when it can act. Every entry that changes the document is one
// undo step.

#include <QMenu>
#include <functional>
#include <optional>

#include "pdf_editor/editing/editing_controller.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

struct PdfAnnotationMenuContext {
    int page = 0;
    std::optional<PdfPoint> at;            // the clicked page point; none from the keyboard
    std::optional<int> unlockTarget;       // a locked annotation under the pointer
    std::function<void()> showProperties;  // none when there is no properties panel
};

// The entries for the current selection; nullptr when none applies. Entry object names are
// "pdf-annot-menu-…".
QMenu* pdfAnnotationMenu(PdfEditingController& controller, const PdfAnnotationMenuContext& context,
                         QWidget* parent);

}  // namespace chalkor
