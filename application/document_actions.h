#pragma once
// The document commands as the window offers them: Save and Save As with their messages, the
// choice of a Save As path, and closing a tab that has unsaved changes. Every question goes
// through DocumentDialogs.

#include <filesystem>
#include <optional>
#include <string>

#include "application/document_dialogs.h"
#include "application/document_manager.h"

namespace chalkor {

class DocumentActions {
public:
    DocumentActions(DocumentManager& manager, DocumentDialogs& dialogs)
        : manager_(manager), dialogs_(dialogs) {}

    // Save (or Save As) with the messages "Saved: " + path and "Save failed: " + reason. A board
    // that has never been saved and has no file of its own takes the Save As route.
    bool saveSession(const std::string& id, bool saveAs);
    // The Save As dialog, then "Replace existing file?" when the file exists.
    std::optional<std::filesystem::path> chooseSaveAsPath(DocumentSession& session);
    // Closes a tab; a changed one asks "Save changes?" first: Cancel keeps everything, Don't
    // Save closes, Save (or Save As) closes only once the board is saved. True when closed.
    bool closeDocument(const std::string& id);

private:
    DocumentManager& manager_;
    DocumentDialogs& dialogs_;
};

}  // namespace chalkor
