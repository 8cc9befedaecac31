/*
 * Bookmark commands check every input against the current revision before passing one change to
 * controller.apply, which drives PdfOutlineEditing on the editor. Titles are trimmed of spaces,
 * tabs and line breaks, pages must lie within the page count, and paths are resolved to object ids
 * with pdfOutlineItemAt. Any failure returns false before apply is called, so a refused command
 * writes nothing.
 */
#include "pdf_editor/editing/bookmark_commands.h"

#include "pdf_cos/errors.h"

namespace chalkor {

namespace {

// Keeps the text between the first and last character that is not a space, tab, CR or LF; an empty
// or all-blank title gives an empty string, which callers refuse. Example: two spaces, "Intro", a
// space and a newline give first 2 and last 6, so substr(2, 5) is "Intro".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool validPage(const PdfEditingController& controller, int pageIndex) {
    return pageIndex >= 0 && pageIndex < controller.document()->pageCount();
}

}  // namespace

PdfOutline pdfOutlineOf(const PdfEditingController& controller) {
    return PdfOutline::of(*controller.document());
}

bool pdfAddBookmark(PdfEditingController& controller, const std::string& title, bool open,
                    int pageIndex, const std::optional<PdfOutlinePath>& parentPath) {
    const std::string text = trimmed(title);
    if (text.empty() || !validPage(controller, pageIndex)) return false;
    std::optional<CosObjectId> parent;
    // An absent or empty parent path adds at the top level; a non-empty one must resolve, or
    // nothing is added.
    if (parentPath && !parentPath->empty()) {
        parent = pdfOutlineItemAt(*controller.document(), *parentPath);
        if (!parent) return false;
    }
    return controller.apply([&](PdfEditor& editor) {
        PdfOutlineEditing(editor).addOutlineItem(text, open, pageIndex, parent);
    });
}

bool pdfEditBookmark(PdfEditingController& controller, const PdfOutlinePath& path,
                     const std::string& title, int pageIndex, bool open) {
    const std::string text = trimmed(title);
    if (text.empty() || !validPage(controller, pageIndex)) return false;
    const auto item = pdfOutlineItemAt(*controller.document(), path);
    if (!item) return false;
    // Title, destination and open state are all set inside one apply, so they form one revision.
    return controller.apply([&](PdfEditor& editor) {
        PdfOutlineEditing edit(editor);
        edit.setOutlineTitle(*item, text);
        edit.setOutlineDestination(*item, pageIndex);
        edit.setOutlineStyle(*item, open);
    });
}

bool pdfDeleteBookmark(PdfEditingController& controller, const PdfOutlinePath& path) {
    const auto item = pdfOutlineItemAt(*controller.document(), path);
    if (!item) return false;
    return controller.apply(
        [&](PdfEditor& editor) { PdfOutlineEditing(editor).removeOutlineItem(*item); });
}

bool pdfMoveBookmark(PdfEditingController& controller, const PdfOutlinePath& path,
                     const PdfOutlinePath& parentPath, int index) {
    const auto item = pdfOutlineItemAt(*controller.document(), path);
    if (!item) return false;
    // An empty parentPath leaves parent unset, meaning the top level. Example for the check below:
    // moving [1] under [1, 0] or under [1] itself is refused because [1] is a prefix of the parent
    // path, while moving it under [2] passes.
    std::optional<CosObjectId> parent;
    if (!parentPath.empty()) {
        parent = pdfOutlineItemAt(*controller.document(), parentPath);
        if (!parent) return false;
    }
    // Into its own subtree: refused before anything is written.
    if (parentPath.size() >= path.size() &&
        std::equal(path.begin(), path.end(), parentPath.begin()))
        return false;
    return controller.apply([&](PdfEditor& editor) {
        PdfOutlineEditing(editor).moveOutlineItem(*item, parent, index);
    });
}

}  // namespace chalkor
