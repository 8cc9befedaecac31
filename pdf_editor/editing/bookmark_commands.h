#pragma once
// Bookmark commands on the editing controller: each is one revision, addressed by the item's
// path (child indices from the top level). A title that is empty once trimmed, a page outside
// the document or a path that leads nowhere gives false and changes nothing.

#include <optional>
#include <string>
#include <vector>

#include "pdf_document/outline/outline.h"
#include "pdf_editor/editing/editing_controller.h"

namespace chalkor {

using PdfOutlinePath = std::vector<int>;

// The outline of the current revision, read afresh.
PdfOutline pdfOutlineOf(const PdfEditingController& controller);
bool pdfAddBookmark(PdfEditingController& controller, const std::string& title, bool open,
                    int pageIndex, const std::optional<PdfOutlinePath>& parentPath = std::nullopt);
bool pdfEditBookmark(PdfEditingController& controller, const PdfOutlinePath& path,
                     const std::string& title, int pageIndex, bool open);
bool pdfDeleteBookmark(PdfEditingController& controller, const PdfOutlinePath& path);
// Moves the item to be child `index` of parentPath (the top level when empty).
bool pdfMoveBookmark(PdfEditingController& controller, const PdfOutlinePath& path,
                     const PdfOutlinePath& parentPath, int index);

}  // namespace chalkor
