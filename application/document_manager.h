#pragma once
// The open documents of the window (its tabs): opening files and templates, the tab order and
// the active tab, and saving. The file the user opened is never written: the first save writes
// a dated working copy beside it, later saves replace that copy, and Save As may write anywhere
// except over a file that any open tab was opened from. Every write is an atomic replacement.
// Observable on the user-interface thread.

#include <QDate>
#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/document_dialogs.h"
#include "application/document_session.h"
#include "application/file_system.h"
#include "pdf_editor/editing/editing_preferences.h"

namespace chalkor {

class DocumentManager {
public:
    struct Options {
        FileSystem* fileSystem = nullptr;    // the platform's when null
        DocumentDialogs* dialogs = nullptr;  // needed by openPdf
        // The store of the shared editing preferences; the platform's JSON file when empty.
        PdfEditingPreferences::StoreOpener preferencesStore;
        std::function<void(QString)> preferencesNotice;
        DocumentViewerFactory viewerFactory;
        std::function<QDate()> today;  // the local date; replaceable for tests
    };

    // Set in the preferences store once the board's tool styles were written there, so that
    // later starts keep what the user chose since.
    static constexpr const char* kToolStylesInitializedKey = "chalkor.toolStylesInitialized";

    explicit DocumentManager(Options options);
    ~DocumentManager();
    DocumentManager(const DocumentManager&) = delete;
    DocumentManager& operator=(const DocumentManager&) = delete;

    // Hands `store` to the preferences on the next turn of the event loop.
    static PdfEditingPreferences::StoreOpener storeOpener(
        std::shared_ptr<PdfPreferencesStore> store);

    std::vector<std::shared_ptr<DocumentSession>> sessions() const { return sessions_; }
    std::shared_ptr<DocumentSession> activeSession() const { return findById(activeSessionId_); }
    const std::optional<std::string>& activeSessionId() const { return activeSessionId_; }
    std::shared_ptr<DocumentSession> findById(const std::optional<std::string>& id) const;
    bool isOpening() const { return isOpening_; }
    bool isDisposed() const { return isDisposed_; }
    PdfEditingPreferences& preferences() { return *preferences_; }
    // True once the preferences are loaded and the first-run tool styles are in place.
    bool preferencesPrepared() const { return preferencesPrepared_; }
    FileSystem& fileSystem() { return *fs_; }
    // Hands the preferences' key-value store to `done` once the preferences are prepared (null
    // when there is none); never after disposal.
    void withPreferencesStore(std::function<void(std::shared_ptr<PdfPreferencesStore>)> done);

    // Asks for a PDF and opens it as the new active tab; null when the picker or the password
    // question was cancelled. A file that needs a password is asked for it again until it opens.
    // Throws DocumentStateError "A PDF is already being opened." while another open runs, and
    // DocumentOpenError with the reason when the file cannot be read or parsed (then nothing
    // is added).
    std::shared_ptr<DocumentSession> openPdf();
    // The same without the picker (files named on the command line); null when the password
    // question was cancelled.
    std::shared_ptr<DocumentSession> openFile(const std::filesystem::path& path);
    // A new board from a template: `assetPath` is the installed template file, which is never
    // written.
    std::shared_ptr<DocumentSession> openTemplate(const Bytes& bytes, std::string name,
                                                  const std::filesystem::path& assetPath);
    // The same, reading the installed template file.
    std::shared_ptr<DocumentSession> openTemplateFile(std::string name,
                                                      const std::filesystem::path& assetPath);

    bool activate(const std::string& id);
    // Removes the tab (false for an unknown id) and disposes it on a later turn of the event
    // loop, once the page has let go of it. Never asks about unsaved changes. Throws
    // DocumentStateError while the session saves.
    bool close(const std::string& id);
    bool moveSession(const std::string& sourceId, const std::string& targetId, bool placeAfter);
    static std::vector<std::string> reorderSessionIds(const std::vector<std::string>& order,
                                                      const std::string& sourceId,
                                                      const std::string& targetId, bool placeAfter);

    // Commits pending ink and writes the current bytes: the first time into a new dated working
    // copy beside the opened file, later into the working path. True when saved (or nothing new
    // to write). Throws DocumentStateError or DocumentFileError; the session then stays as it was.
    bool save(const std::string& id);
    // Writes to the path the chooser gives (false, and nothing changes, when it gives none);
    // later saves go there. The chooser runs under the session's save lock.
    using PathChooser = std::function<std::optional<std::filesystem::path>(DocumentSession&)>;
    bool saveAs(const std::string& id, const PathChooser& chooser);

    // Idempotent. Writes nothing.
    void dispose();

    int addListener(std::function<void()> listener);
    void removeListener(int id);

    // Equal after making both absolute and normal (and, on Windows, ignoring letter case).
    static bool pathsEqual(const std::filesystem::path& a, const std::filesystem::path& b);
    // Text after the last separator.
    static std::string basename(const std::filesystem::path& path);

private:
    std::shared_ptr<DocumentSession> requireSession(const std::string& id) const;
    template <typename Action>
    auto withSaveLock(DocumentSession& session, Action action);
    Bytes currentBytes(DocumentSession& session);
    std::filesystem::path writeFirstWorkingCopy(const Bytes& bytes,
                                                const std::filesystem::path& sourcePath);
    void atomicWrite(const std::filesystem::path& path, const Bytes& bytes);
    void ensureNotOriginal(const std::filesystem::path& path);
    void ensurePreferencesReady();
    void preparePreferences();
    std::shared_ptr<DocumentSession> openBytes(const std::function<Bytes()>& read, std::string name,
                                               std::optional<std::filesystem::path> originalPath,
                                               std::optional<std::filesystem::path> protectedPath);
    std::shared_ptr<DocumentSession> addSession(std::shared_ptr<DocumentSession> session);
    void beginOpening();
    void endOpening();
    std::string newSessionId();
    void notify();

    Options options_;
    FileSystem* fs_;
    bool isOpening_ = false;
    bool isDisposed_ = false;
    uint64_t nextSerial_ = 0;
    std::vector<std::shared_ptr<DocumentSession>> sessions_;
    std::map<std::string, int> sessionListeners_;
    // Closed sessions wait here for their disposal on the next turn of the event loop.
    std::vector<std::shared_ptr<DocumentSession>> closing_;
    std::shared_ptr<PdfPreferencesStore> preferencesStore_;
    std::unique_ptr<PdfEditingPreferences> preferences_;
    std::optional<std::string> activeSessionId_;
    bool preferencesPrepared_ = false;
    std::vector<std::function<void()>> preparedCallbacks_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QObject context_;  // owns the queued disposals
};

}  // namespace chalkor
