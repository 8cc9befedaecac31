/*
 * Serves the main page's document interface from a DocumentManager. Tabs are listed from its
 * sessions; page queries and page commands look up a session by id and run as PdfEditor functions
 * through that session's editing controller. Editors created for a tab are remembered by id
 * through a QPointer, so the viewer-based queries answer from the live editor, or fall back when
 * it is gone. documentHasSignatures reads the catalogue's AcroForm directly.
 */
#include "application/session_documents.h"

#include "application/limits.h"
#include "application/session_editor.h"
#include "pdf_cos/document.h"
#include "pdf_document/document.h"
#include "pdf_document/pages/page_editing.h"

namespace chalkor {

// This returns false when there is no AcroForm dictionary or no Fields array. Otherwise it returns
// true on the SigFlags bit or on the first /Sig field whose /V is not null. Only the top-level
// Fields entries are checked, and no Kids are walked.
bool documentHasSignatures(PdfDocument& document) {
    auto& cos = *document.cos();
    auto form =
        std::dynamic_pointer_cast<CosDictionary>(cos.resolve(cos.catalog()->get("AcroForm")));
    if (!form) return false;
    // Only bit 1 is tested; any other flags are ignored.
    if (auto flags = cosIntegerValue(cos.resolve(form->get("SigFlags"))); flags && (*flags & 1))
        return true;
    auto fields = std::dynamic_pointer_cast<CosArray>(cos.resolve(form->get("Fields")));
    if (!fields) return false;
    // The scan is capped, so a huge Fields array cannot make this check long.
    size_t n = std::min(fields->size(), kMaxSignatureFieldsScanned);
    for (size_t i = 0; i < n; ++i) {
        auto field = std::dynamic_pointer_cast<CosDictionary>(cos.resolve(fields->at(i)));
        // Entries that do not resolve to a dictionary are skipped.
        if (!field) continue;
        if (cosNameValue(cos.resolve(field->get("FT"))) == "Sig" &&
            cos.resolve(field->get("V"))->kind() != CosKind::null)
            return true;
    }
    return false;
}

// dialogs_ is declared first, so it is already set when the lambda defaults options.dialogs to it.
// actions_ needs both manager_ and dialogs_ to exist, so member order matters here.
SessionDocuments::SessionDocuments(std::shared_ptr<DocumentDialogs> dialogs,
                                   DocumentManager::Options options)
    : dialogs_(std::move(dialogs)),
      manager_([&] {
          if (!options.dialogs) options.dialogs = dialogs_.get();
          return std::make_unique<DocumentManager>(std::move(options));
      }()),
      actions_(*manager_, *dialogs_) {
    // Every manager change is forwarded to onChanged, when one is set.
    listener_ = manager_->addListener([this] {
        if (onChanged) onChanged();
    });
}

SessionDocuments::~SessionDocuments() {
    // The listener is removed before dispose, so disposing cannot call back into this object.
    manager_->removeListener(listener_);
    manager_->dispose();
}

std::vector<DocumentTab> SessionDocuments::tabs() const {
    std::vector<DocumentTab> out;
    for (const auto& session : manager_->sessions()) {
        DocumentTab tab;
        tab.id = session->id();
        tab.name = session->name();
        // The working path wins over the original one; a session with neither leaves the tab's
        // path empty.
        if (const auto& file =
                session->workingPath() ? session->workingPath() : session->originalPath())
            tab.path = pathToUtf8(*file);
        tab.dirty = session->isDirty();
        tab.saving = session->isSaving();
        out.push_back(std::move(tab));
    }
    return out;
}

PdfEditingController& SessionDocuments::editing(const std::string& id) {
    auto session = manager_->findById(id);
    // Every page command below goes through here, so each one throws for an id that is closed or
    // unknown.
    if (!session) throw std::invalid_argument("the document is no longer open");
    return session->editing();
}

std::unique_ptr<QWidget> SessionDocuments::createEditor(const std::string& id) {
    auto editor = std::make_unique<SessionEditor>(editing(id));
    // Only a non-owning pointer is kept. The QPointer becomes null when the editor is destroyed,
    // while its map entry stays.
    editors_[id] = editor.get();
    // Reading places are remembered per opened file (templates have none).
    if (auto session = manager_->findById(id); session && session->originalPath())
        editor->rememberViewport(pathToUtf8(*session->originalPath()));
    // The page disables rotation while presenting.
    QObject::connect(editor->view(), &PdfViewerWidget::presentationChanged, editor.get(),
                     [this](bool) {
                         if (onChanged) onChanged();
                     });
    return editor;
}

SessionEditor* SessionDocuments::editorOf(const std::string& id) {
    auto found = editors_.find(id);
    // A destroyed editor yields nullptr through the null QPointer.
    return found == editors_.end() ? nullptr : found->second.data();
}

int SessionDocuments::pageCount(const std::string& id) {
    return int(editing(id).document()->pages().size());
}

int SessionDocuments::currentPage(const std::string& id) {
    SessionEditor* editor = editorOf(id);
    // Without a live editor, the answer is page 0.
    return editor ? editor->viewer().currentPage() : 0;
}

void SessionDocuments::jumpToPage(const std::string& id, int index) {
    if (SessionEditor* editor = editorOf(id)) editor->viewer().jumpToPage(index);
}

bool SessionDocuments::inPresentationMode(const std::string& id) {
    SessionEditor* editor = editorOf(id);
    return editor && editor->viewer().isPresenting();
}

bool SessionDocuments::hasSignatures(const std::string& id) {
    return documentHasSignatures(*editing(id).document());
}

void SessionDocuments::insertPagesFromBytes(const std::string& id, const Bytes& bytes, int index) {
    editing(id).apply(
        [&](PdfEditor& editor) { PdfPageOperations(editor).insertPagesFromBytes(bytes, index); });
}

bool SessionDocuments::duplicatePages(const std::string& id, const std::vector<int>& indexes,
                                      bool copyAnnotations) {
    int added = 0;
    editing(id).apply([&](PdfEditor& editor) {
        added = PdfPageOperations(editor).duplicatePages(indexes, copyAnnotations);
    });
    // Returns true only when every index produced a copy; the copies that were made stay either
    // way.
    return added == int(indexes.size());
}

void SessionDocuments::rotatePages(const std::string& id, const std::vector<int>& indexes,
                                   int degrees) {
    editing(id).apply(
        [&](PdfEditor& editor) { PdfPageOperations(editor).rotatePages(indexes, degrees); });
}

void SessionDocuments::deletePages(const std::string& id, const std::vector<int>& indexes) {
    editing(id).apply([&](PdfEditor& editor) { PdfPageOperations(editor).removePages(indexes); });
}

void SessionDocuments::movePages(const std::string& id, const std::vector<int>& indexes,
                                 int target) {
    // Any other count throws before the document is touched.
    if (indexes.size() != 1) throw std::invalid_argument("pages: one page moves at a time");
    editing(id).apply(
        [&](PdfEditor& editor) { PdfPageOperations(editor).movePage(indexes[0], target); });
}

}  // namespace chalkor
