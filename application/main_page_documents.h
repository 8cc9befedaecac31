#pragma once
// What the main page asks of the open documents: the tabs, opening, closing, saving, the page
// commands on a document, and its editor view. The page shows and guards; this does the work.
// Everything runs on the user-interface thread. Failures are thrown (std::exception with a
// description the page shows after its own text).

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_editor/editing/preferences_store.h"

namespace chalkor {

struct DocumentTab {
    std::string id;
    std::string name;
    // The file the tab shows (the last one saved, else the one opened); empty for a new board.
    std::string path;
    bool dirty = false;
    bool saving = false;
};

class MainPageDocuments {
public:
    virtual ~MainPageDocuments() = default;

    virtual std::vector<DocumentTab> tabs() const = 0;
    virtual std::optional<std::string> activeId() const = 0;
    virtual bool isOpening() const = 0;

    // False when the user cancelled the file dialog or the password question.
    virtual bool openPdf() = 0;
    // False when the user cancelled the password question.
    virtual bool openFile(const std::filesystem::path& path) = 0;
    virtual void openTemplate(const Bytes& bytes, const std::string& name,
                              const std::filesystem::path& assetPath) = 0;
    virtual bool activate(const std::string& id) = 0;
    virtual bool moveSession(const std::string& sourceId, const std::string& targetId,
                             bool placeAfter) = 0;
    // The close flow: asks about unsaved changes (Cancel, Don't Save, Save or Save As) and
    // closes; true when the tab is gone.
    virtual bool closeDocument(const std::string& id) = 0;
    // The save flow with its own messages; true when saved.
    virtual bool save(const std::string& id, bool saveAs) = 0;

    // The editor view of a session; the page owns it and deletes it before the session goes.
    virtual std::unique_ptr<QWidget> createEditor(const std::string& id) = 0;

    virtual int pageCount(const std::string& id) = 0;
    virtual int currentPage(const std::string& id) = 0;
    virtual void jumpToPage(const std::string& id, int index) = 0;
    virtual bool inPresentationMode(const std::string& id) = 0;
    virtual bool hasSignatures(const std::string& id) = 0;
    virtual void insertPagesFromBytes(const std::string& id, const Bytes& bytes, int index) = 0;
    virtual bool duplicatePages(const std::string& id, const std::vector<int>& indexes,
                                bool copyAnnotations) = 0;
    virtual void rotatePages(const std::string& id, const std::vector<int>& indexes,
                             int degrees) = 0;
    virtual void deletePages(const std::string& id, const std::vector<int>& indexes) = 0;
    // Moves the pages so that the first of them lands at `target` (an index of the result).
    virtual void movePages(const std::string& id, const std::vector<int>& indexes, int target) = 0;
    // The editor's key-value preferences store, once loaded (the scratch pad keeps its pen width
    // there); by default there is none.
    virtual void withPreferencesStore(
        std::function<void(std::shared_ptr<PdfPreferencesStore>)> done) {
        done(nullptr);
    }

    // Called after every change of the tabs, the active tab or a session's state.
    std::function<void()> onChanged;
};

// The questions of the page commands, behind one interface so that tests answer them.
class PageCommandDialogs {
public:
    virtual ~PageCommandDialogs() = default;
    // A PDF whose pages to insert; none when cancelled.
    virtual std::optional<std::filesystem::path> chooseInsertPdf() = 0;
    // The template picker: an index into chalkorTemplates(), none when closed.
    virtual std::optional<int> chooseTemplate() = 0;
    // "Modify signed PDF?": true for Continue.
    virtual bool confirmModifySigned() = 0;
};

}  // namespace chalkor
