/*
 * Carries out Save, Save As and Close for a session found by id. Questions and messages go through
 * the dialogs object, and the file work goes to the manager. closeDocument may call saveSession,
 * which hands chooseSaveAsPath to the manager as the callback that picks a path. Exceptions from
 * the manager become a message and a false result instead of escaping.
 */
#include "application/document_actions.h"
#include "pdf_editor/l10n/catalogue.h"

#include "application/document_errors.h"

namespace chalkor {

bool DocumentActions::saveSession(const std::string& id, bool saveAs) {
    auto session = manager_.findById(id);
    // An unknown id returns false without any message.
    if (!session) return false;
    // Without any file to save to, Save has nowhere to go but the Save As dialog.
    if (!saveAs && !session->workingPath() && !session->originalPath()) saveAs = true;
    try {
        const bool saved =
            saveAs ? manager_.saveAs(id, [this](DocumentSession& s) { return chooseSaveAsPath(s); })
                   : manager_.save(id);
        // The message needs a working path, so a save that leaves none shows nothing but still
        // returns its result.
        if (saved && session->workingPath())
            dialogs_.showMessage(
                chalkorText("Saved: %1")
                    .arg(QString::fromStdString(pathToUtf8(*session->workingPath())))
                    .toStdString());
        return saved;
    } catch (const std::exception& e) {
        dialogs_.showMessage(chalkorText("Save failed: %1")
                                 .arg(QString::fromStdString(describeFailure(e)))
                                 .toStdString());
        return false;
    }
}

std::optional<std::filesystem::path> DocumentActions::chooseSaveAsPath(DocumentSession& session) {
    // The working path wins over the original for both the suggested name and the folder. A board
    // with neither suggests its session name and passes no folder.
    const std::optional<std::filesystem::path>& known =
        session.workingPath() ? session.workingPath() : session.originalPath();
    const std::string suggested = known ? DocumentManager::basename(*known) : session.name();
    std::optional<std::filesystem::path> folder;
    if (known) folder = known->parent_path();
    auto path = dialogs_.chooseSaveAsPath(suggested, folder);
    if (!path) return std::nullopt;
    // Declining the replace question abandons the whole Save As, not just this pick.
    if (manager_.fileSystem().exists(*path) && !dialogs_.confirmReplace(*path)) return std::nullopt;
    return path;
}

bool DocumentActions::closeDocument(const std::string& id) {
    auto session = manager_.findById(id);
    // A session that is still saving cannot be closed. The name is copied now so the close error
    // message below can use it.
    if (!session || session->isSaving()) return false;
    const std::string name = session->name();
    if (session->isDirty()) {
        const bool offerSaveAs = !session->workingPath() && !session->originalPath();
        switch (dialogs_.askSaveChanges(name, offerSaveAs)) {
            case CloseDocumentChoice::cancel:
                return false;
            case CloseDocumentChoice::save:
                // A save that reports success but leaves the session dirty still keeps the tab
                // open.
                if (!saveSession(id, offerSaveAs) || session->isDirty()) return false;
                break;
            case CloseDocumentChoice::discard:
                break;
        }
    }
    try {
        return manager_.close(id);
    } catch (const std::exception& e) {
        dialogs_.showMessage(
            chalkorText("Could not close %1: %2")
                .arg(QString::fromStdString(name), QString::fromStdString(describeFailure(e)))
                .toStdString());
        return false;
    }
}

}  // namespace chalkor
