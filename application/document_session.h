#pragma once
// One open document, one tab: the editing controller with the document and its revisions, the
// page viewer of the tab, and what the last save wrote. Observable on the user-interface thread.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pdf_cos/bytes.h"
#include "pdf_editor/editing/editing_controller.h"

namespace chalkor {

// Where a tab's view was: a page, the position inside it along and across the scroll direction
// as fractions of the page, and the zoom factor. The session only keeps it and hands it back.
struct DocumentViewport {
    int pageIndex = 0;
    double along = 0;
    double across = 0;
    double zoom = 1;
    bool operator==(const DocumentViewport&) const = default;
};

// The page viewer of one tab as the session sees it. The viewer controller is attached through
// this (directly or by a small adapter), so the session does not depend on how it is built.
class DocumentViewer {
public:
    virtual ~DocumentViewer() = default;
    // None while the view is not laid out.
    virtual std::optional<DocumentViewport> captureViewport() = 0;
    virtual void restoreViewport(const DocumentViewport& viewport) = 0;
    virtual void dispose() = 0;
};

// Makes the viewer of a new session around its editing controller.
using DocumentViewerFactory =
    std::function<std::unique_ptr<DocumentViewer>(PdfEditingController& editing)>;

class DocumentSession {
public:
    // Builds the editing controller from a copy of `bytes` (opened with `password`) and the
    // shared preferences, then the viewer (when a factory is given). Throws what opening the
    // document throws, and CosParseException for a file that has no catalog left to show;
    // whatever was built before the failure is disposed.
    static std::shared_ptr<DocumentSession> create(
        const Bytes& bytes, std::string name, std::string id,
        std::optional<std::filesystem::path> originalPath, PdfEditingPreferences& preferences,
        std::optional<std::filesystem::path> protectedPath = std::nullopt,
        const DocumentViewerFactory& viewerFactory = nullptr, const std::string& password = {});
    ~DocumentSession();
    DocumentSession(const DocumentSession&) = delete;
    DocumentSession& operator=(const DocumentSession&) = delete;

    const std::string& id() const { return id_; }
    // Shown on the tab and in the title bar; after each save the name of the file written.
    const std::string& name() const { return name_; }
    // The opened file; none for a board made from a template.
    const std::optional<std::filesystem::path>& originalPath() const { return originalPath_; }
    // A file that may never be written beside the original: a template's installed asset.
    const std::optional<std::filesystem::path>& protectedPath() const { return protectedPath_; }
    // The file the last save wrote; none until the first successful save.
    const std::optional<std::filesystem::path>& workingPath() const { return workingPath_; }
    const Bytes& lastSavedBytes() const { return lastSavedBytes_; }
    bool isSaving() const { return isSaving_; }
    bool isDisposed() const { return isDisposed_; }

    PdfEditingController& editing() { return *editing_; }
    const PdfEditingController& editing() const { return *editing_; }

    // The tab's viewer: built by the manager's factory, or attached later by the page that
    // shows the tab. Replacing it disposes the previous one.
    DocumentViewer* viewer() const { return viewer_.get(); }
    void setViewer(std::unique_ptr<DocumentViewer> viewer);

    bool matchesLastSaved(const Bytes& bytes) const { return bytes == lastSavedBytes_; }
    // Pending ink counts as a change even while the bytes still equal the saved ones.
    bool isDirty() const;
    void markSaved(const Bytes& bytes, std::string name, std::filesystem::path path);

    const std::optional<DocumentViewport>& savedViewport() const { return savedViewport_; }
    void captureViewport();
    void restoreViewport();

    int addListener(std::function<void()> listener);
    void removeListener(int id);
    // Once: stops following the controller, disposes the viewer and then the controller; after
    // this nothing is notified.
    void dispose();

private:
    friend class DocumentManager;
    DocumentSession(std::string name, std::string id,
                    std::optional<std::filesystem::path> originalPath,
                    std::optional<std::filesystem::path> protectedPath, const Bytes& bytes,
                    std::unique_ptr<PdfEditingController> editing,
                    std::unique_ptr<DocumentViewer> viewer);
    void setSaving(bool saving);
    void notify();

    bool isSaving_ = false;
    bool isDisposed_ = false;
    std::string id_;
    std::optional<std::filesystem::path> originalPath_;
    std::optional<std::filesystem::path> protectedPath_;
    std::string name_;
    std::unique_ptr<PdfEditingController> editing_;
    std::unique_ptr<DocumentViewer> viewer_;
    Bytes lastSavedBytes_;
    std::optional<std::filesystem::path> workingPath_;
    std::optional<DocumentViewport> savedViewport_;

    int editingListener_ = 0;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
};

}  // namespace chalkor
