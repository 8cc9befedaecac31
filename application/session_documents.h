#pragma once
// The main page's documents as the document manager keeps them: tabs are sessions, the page
// commands are edits on the session's editing controller, and the editor of a tab is a page
// viewer over the session's current revision.

#include <QPointer>
#include <map>
#include <memory>

#include "application/document_actions.h"
#include "application/document_dialogs.h"
#include "application/document_manager.h"
#include "application/main_page_documents.h"

namespace chalkor {

class SessionEditor;

class SessionDocuments : public MainPageDocuments {
public:
    // `dialogs` answers the manager's questions and carries its messages.
    SessionDocuments(std::shared_ptr<DocumentDialogs> dialogs,
                     DocumentManager::Options options = {});
    ~SessionDocuments() override;

    DocumentManager& manager() { return *manager_; }

    std::vector<DocumentTab> tabs() const override;
    std::optional<std::string> activeId() const override { return manager_->activeSessionId(); }
    bool isOpening() const override { return manager_->isOpening(); }
    void withPreferencesStore(
        std::function<void(std::shared_ptr<PdfPreferencesStore>)> done) override {
        manager_->withPreferencesStore(std::move(done));
    }
    bool openPdf() override { return manager_->openPdf() != nullptr; }
    bool openFile(const std::filesystem::path& path) override {
        return manager_->openFile(path) != nullptr;
    }
    void openTemplate(const Bytes& bytes, const std::string& name,
                      const std::filesystem::path& assetPath) override {
        manager_->openTemplate(bytes, name, assetPath);
    }
    bool activate(const std::string& id) override { return manager_->activate(id); }
    bool moveSession(const std::string& sourceId, const std::string& targetId,
                     bool placeAfter) override {
        return manager_->moveSession(sourceId, targetId, placeAfter);
    }
    bool closeDocument(const std::string& id) override { return actions_.closeDocument(id); }
    bool save(const std::string& id, bool saveAs) override {
        return actions_.saveSession(id, saveAs);
    }
    std::unique_ptr<QWidget> createEditor(const std::string& id) override;

    int pageCount(const std::string& id) override;
    int currentPage(const std::string& id) override;
    void jumpToPage(const std::string& id, int index) override;
    bool inPresentationMode(const std::string& id) override;
    bool hasSignatures(const std::string& id) override;
    void insertPagesFromBytes(const std::string& id, const Bytes& bytes, int index) override;
    bool duplicatePages(const std::string& id, const std::vector<int>& indexes,
                        bool copyAnnotations) override;
    void rotatePages(const std::string& id, const std::vector<int>& indexes, int degrees) override;
    void deletePages(const std::string& id, const std::vector<int>& indexes) override;
    void movePages(const std::string& id, const std::vector<int>& indexes, int target) override;

private:
    PdfEditingController& editing(const std::string& id);
    SessionEditor* editorOf(const std::string& id);

    std::shared_ptr<DocumentDialogs> dialogs_;
    std::unique_ptr<DocumentManager> manager_;
    DocumentActions actions_;
    int listener_ = 0;
    std::map<std::string, QPointer<SessionEditor>> editors_;
};

// True when the document says it carries signatures: /AcroForm /SigFlags with SignaturesExist,
// or a top-level field of type /Sig with a value.
bool documentHasSignatures(PdfDocument& document);

}  // namespace chalkor
