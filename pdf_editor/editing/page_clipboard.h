#pragma once
// The page clipboard and copies for other programs. Pages are held as a small PDF of their own,
// so they paste into any open document, even after their source closed; a selection of
// annotations goes to the system clipboard as a picture of how it draws.

#include <QImage>
#include <vector>

#include "pdf_editor/editing/editing_controller.h"

namespace chalkor {

// The valid, distinct indexes in ascending order become the clipboard's pages; false when none.
bool pdfCopyPages(PdfEditingController& controller, std::vector<int> indexes);
bool pdfHasPageClipboard();
int pdfPageClipboardCount();
// Inserts the clipboard's pages at `at` (clamped to 0..page count), one undo step.
bool pdfPastePages(PdfEditingController& controller, int at);

// The selection drawn as on its page (page content beneath included), `pixelsPerPoint` sharp;
// a null image without a selection.
QImage pdfSelectionImage(PdfEditingController& controller, double pixelsPerPoint = 2);
// Puts that picture on the system clipboard; false without a selection.
bool pdfCopySelectionAsImage(PdfEditingController& controller);

}  // namespace chalkor
