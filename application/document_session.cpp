/*
 * Holds one tab: the editing controller that owns the document, an optional viewer built from it,
 * the tab's paths and name, and the bytes last written, against which dirtiness is measured.
 * create builds the controller and viewer and only then the session, which relays the controller's
 * changes to its own listeners until dispose detaches it and disposes viewer and controller once.
 */
#include "application/document_session.h"

#include "pdf_cos/document.h"
#include "pdf_document/document.h"

namespace chalkor {

std::shared_ptr<DocumentSession> DocumentSession::create(
    const Bytes& bytes, std::string name, std::string id,
    std::optional<std::filesystem::path> originalPath, PdfEditingPreferences& preferences,
    std::optional<std::filesystem::path> protectedPath, const DocumentViewerFactory& viewerFactory,
    const std::string& password) {
    // A private copy: the caller's buffer may be a view of storage it goes on changing.
    const Bytes own = Bytes::copyOf(bytes.span());
    auto editing = std::make_unique<PdfEditingController>(own, password, preferences);
    std::unique_ptr<DocumentViewer> viewer;
    try {
        // Recovery keeps whatever objects it finds; without a catalog there is no document to
        // show or edit, only an empty tab.
        editing->document()->cos()->catalog();
        if (viewerFactory) viewer = viewerFactory(*editing);
    } catch (...) {
        // A failure after the controller exists disposes it before rethrowing, so no half-built
        // tab remains.
        editing->dispose();
        throw;
    }
    return std::shared_ptr<DocumentSession>(
        new DocumentSession(std::move(name), std::move(id), std::move(originalPath),
                            std::move(protectedPath), own, std::move(editing), std::move(viewer)));
}

DocumentSession::DocumentSession(std::string name, std::string id,
                                 std::optional<std::filesystem::path> originalPath,
                                 std::optional<std::filesystem::path> protectedPath,
                                 const Bytes& bytes, std::unique_ptr<PdfEditingController> editing,
                                 std::unique_ptr<DocumentViewer> viewer)
    : id_(std::move(id)),
      originalPath_(std::move(originalPath)),
      protectedPath_(std::move(protectedPath)),
      name_(std::move(name)),
      editing_(std::move(editing)),
      viewer_(std::move(viewer)),
      lastSavedBytes_(bytes) {
    editingListener_ = editing_->addListener([this] {
        if (!isDisposed_) notify();
    });
}

DocumentSession::~DocumentSession() {
    dispose();
}

void DocumentSession::setViewer(std::unique_ptr<DocumentViewer> viewer) {
    if (viewer_) viewer_->dispose();
    viewer_ = std::move(viewer);
}

bool DocumentSession::isDirty() const {
    // Uncommitted ink makes the tab dirty even while the bytes still match.
    if (editing_->hasPendingInk()) return true;
    return !matchesLastSaved(editing_->bytes());
}

void DocumentSession::markSaved(const Bytes& bytes, std::string name, std::filesystem::path path) {
    lastSavedBytes_ = bytes;
    workingPath_ = std::move(path);
    name_ = std::move(name);
    notify();
}

void DocumentSession::captureViewport() {
    if (!viewer_) return;
    // A viewer that reports no viewport leaves the earlier one in place.
    if (auto v = viewer_->captureViewport()) savedViewport_ = *v;
}

void DocumentSession::restoreViewport() {
    if (viewer_ && savedViewport_) viewer_->restoreViewport(*savedViewport_);
}

void DocumentSession::setSaving(bool saving) {
    isSaving_ = saving;
    notify();
}

int DocumentSession::addListener(std::function<void()> listener) {
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void DocumentSession::removeListener(int id) {
    listeners_.erase(id);
}

void DocumentSession::notify() {
    if (isDisposed_) return;
    // A listener may remove itself or others while being told.
    auto listeners = listeners_;
    for (auto& [id, listener] : listeners)
        if (listeners_.count(id)) listener();
}

void DocumentSession::dispose() {
    if (isDisposed_) return;
    isDisposed_ = true;
    // The controller listener is removed first so disposing the controller cannot call back; the
    // viewer, made from the controller, is disposed before it.
    editing_->removeListener(editingListener_);
    if (viewer_) viewer_->dispose();
    editing_->dispose();
    listeners_.clear();
}

}  // namespace chalkor
