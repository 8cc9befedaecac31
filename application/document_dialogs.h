#pragma once
// The questions the document commands ask the user, behind one interface so that tests answer
// them without opening a window: the file pickers, "Replace existing file?", "Save changes?" and
// the transient message at the bottom of the window.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace chalkor {

enum class CloseDocumentChoice { save, discard, cancel };

class DocumentDialogs {
public:
    virtual ~DocumentDialogs() = default;
    // One existing PDF to open; none when cancelled.
    virtual std::optional<std::filesystem::path> chooseOpenPdf() = 0;
    // Where to save: the dialog starts at `suggestedName` in `folder` (if any). The result ends
    // in ".pdf"; none when cancelled. The dialog itself does not ask about replacing.
    virtual std::optional<std::filesystem::path> chooseSaveAsPath(
        const std::string& suggestedName, const std::optional<std::filesystem::path>& folder) = 0;
    // "Replace existing file?": true for "Replace".
    virtual bool confirmReplace(const std::filesystem::path& path) = 0;
    // "Save changes?" before closing a changed document; `offerSaveAs` names the saving button
    // "Save As" for a board that has no file yet.
    virtual CloseDocumentChoice askSaveChanges(const std::string& name, bool offerSaveAs) = 0;
    // The password of the file called `name`, which needs one; none when the user cancels.
    // `retry`: the last password given was not correct. The caller uses the answer to open the
    // file and neither shows nor logs it.
    virtual std::optional<std::string> askPassword(const std::string& name, bool retry) = 0;
    // One transient message, replacing the previous one.
    virtual void showMessage(const std::string& text) = 0;
};

// The dialogs of the platform, modal over `parent`. Messages go to `message`.
class QtDocumentDialogs : public DocumentDialogs {
public:
    QtDocumentDialogs(QWidget* parent, std::function<void(const QString&)> message);

    std::optional<std::filesystem::path> chooseOpenPdf() override;
    std::optional<std::filesystem::path> chooseSaveAsPath(
        const std::string& suggestedName,
        const std::optional<std::filesystem::path>& folder) override;
    bool confirmReplace(const std::filesystem::path& path) override;
    CloseDocumentChoice askSaveChanges(const std::string& name, bool offerSaveAs) override;
    std::optional<std::string> askPassword(const std::string& name, bool retry) override;
    void showMessage(const std::string& text) override;

private:
    QWidget* parent_;
    std::function<void(const QString&)> message_;
};

}  // namespace chalkor
