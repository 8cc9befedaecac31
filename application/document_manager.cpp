/*
 * Keeps the window's tabs as a list of DocumentSession objects with an active id, and opens,
 * reorders, closes and saves them. Each open calls beginOpening, then openBytes, which reads the
 * bytes, waits for the preferences, creates the session (asking for passwords) and hands it to
 * addSession; a failed or cancelled open clears isOpening_ again. Saves run under the session's
 * saving flag and write through atomicReplaceFile, never over a file any tab was opened from. The
 * preferences arrive asynchronously: preparedCallbacks_ holds work until preparePreferences has
 * run, and alive_ lets code resumed from a nested event loop notice disposal. Listeners hear every
 * change through notify.
 */
#include "application/document_manager.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cwctype>

#include "application/atomic_file.h"
#include "application/chalkor_tool_styles.h"
#include "application/document_errors.h"
#include "application/limits.h"
#include "application/working_copy.h"
#include "pdf_cos/errors.h"

namespace chalkor {

namespace {

// Wall-clock microseconds since the epoch, used only in session ids, where the serial counter
// keeps two ids made in the same microsecond apart.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Absolute against the current directory, then "." and ".." removed as text; links are not
// resolved, which is why ensureNotOriginal also compares file identities.
std::filesystem::path normalAbsolute(const std::filesystem::path& path) {
    return std::filesystem::absolute(path).lexically_normal();
}

}  // namespace

// fs_ falls back to the native file system when the options name none; every read and write below
// goes through fs_.
DocumentManager::DocumentManager(Options options)
    : options_(std::move(options)),
      fs_(options_.fileSystem ? options_.fileSystem : &nativeFileSystem()) {
    if (!options_.today) options_.today = [] { return QDate::currentDate(); };
    // Without a store opener in the options, the shared preferences file at its default path is
    // opened, and its notice, when non-empty, goes to preferencesNotice if one is set.
    PdfEditingPreferences::StoreOpener opener = options_.preferencesStore;
    if (!opener) {
        auto notice = options_.preferencesNotice;
        opener = [notice](std::function<void(std::shared_ptr<PdfPreferencesStore>)> done) {
            PdfSharedPreferencesStore::open(
                PdfSharedPreferencesStore::defaultPath(),
                [notice, done](PdfSharedPreferencesStore::OpenResult result) {
                    if (!result.notice.isEmpty() && notice) notice(result.notice);
                    done(result.store);
                });
        };
    }
    // The manager keeps the store too: it remembers there whether this is the first run.
    std::weak_ptr<bool> alive = alive_;
    // The opener handed to the preferences wraps the chosen one so that the manager records the
    // store in preferencesStore_ before the preferences receive it; the weak pointer drops a
    // result that arrives after the manager is disposed or destroyed, without touching this.
    preferences_ = std::make_unique<PdfEditingPreferences>(
        [this, alive, opener](std::function<void(std::shared_ptr<PdfPreferencesStore>)> done) {
            opener([this, alive, done](std::shared_ptr<PdfPreferencesStore> store) {
                auto flag = alive.lock();
                if (!flag || !*flag) return;
                preferencesStore_ = store;
                done(std::move(store));
            });
        });
    // Until this runs, opens wait in ensurePreferencesReady and withPreferencesStore callers are
    // queued.
    preferences_->whenReady([this] { preparePreferences(); });
}

DocumentManager::~DocumentManager() {
    dispose();
}

PdfEditingPreferences::StoreOpener DocumentManager::storeOpener(
    std::shared_ptr<PdfPreferencesStore> store) {
    // done is called from a zero-delay timer, never inside the opener call itself, so the store
    // arrives after the constructor has returned.
    return [store](std::function<void(std::shared_ptr<PdfPreferencesStore>)> done) {
        QTimer::singleShot(0, [store, done] { done(store); });
    };
}

// ---- Preferences --------------------------------------------------------------------------

void DocumentManager::preparePreferences() {
    // After disposal nothing is prepared; dispose itself empties and runs the queued callbacks.
    if (isDisposed_) return;
    // The board's styles are a starting point: written on the first run, and from then on
    // what the user changes is kept across starts. Without a store every run is a first one.
    const bool firstRun = !preferencesStore_ ||
                          !preferencesStore_->getBool(kToolStylesInitializedKey).value_or(false);
    if (firstRun) {
        initializeChalkorToolStyles(*preferences_);
        // The flag is written only after the styles are in place, so a start that throws while
        // writing them writes them again next time.
        if (preferencesStore_) preferencesStore_->setBool(kToolStylesInitializedKey, true);
    }
    preferencesPrepared_ = true;
    // The list is moved out before it runs, and preferencesPrepared_ is already true, so a
    // callback that calls withPreferencesStore is served at once instead of being queued.
    auto callbacks = std::move(preparedCallbacks_);
    for (auto& c : callbacks) c();
}

void DocumentManager::withPreferencesStore(
    std::function<void(std::shared_ptr<PdfPreferencesStore>)> done) {
    if (isDisposed_) return;
    // Once prepared, done runs at once, with a null store when there is none; before that it is
    // queued and checks disposal again when it finally runs.
    if (preferencesPrepared_) {
        done(preferencesStore_);
        return;
    }
    preparedCallbacks_.push_back([this, done = std::move(done)] {
        if (!isDisposed_) done(preferencesStore_);
    });
}

void DocumentManager::ensurePreferencesReady() {
    if (preferencesPrepared_) return;
    // The preferences load on a later turn of the event loop; wait for it here, so that the
    // first document opens with the board's styles in place.
    auto alive = alive_;
    // A nested event loop, not a blocking wait: the preferences' timer or file callback runs
    // inside it, and the queued quit is run either by preparePreferences or by dispose.
    QEventLoop loop;
    preparedCallbacks_.push_back([&loop] { loop.quit(); });
    loop.exec();
    // The local copy of alive_ outlives the manager, so this check holds even if the manager was
    // destroyed inside the loop; a false flag ends the open as a state error.
    if (!*alive) throw DocumentStateError("The document manager was closed.");
}

// ---- Sessions -----------------------------------------------------------------------------

std::shared_ptr<DocumentSession> DocumentManager::findById(
    const std::optional<std::string>& id) const {
    // An empty id matches nothing; otherwise a linear search in tab order.
    if (!id) return nullptr;
    for (const auto& s : sessions_)
        if (s->id() == *id) return s;
    return nullptr;
}

std::shared_ptr<DocumentSession> DocumentManager::requireSession(const std::string& id) const {
    auto session = findById(id);
    if (!session) throw DocumentStateError("Document session not found: " + id);
    return session;
}

std::string DocumentManager::newSessionId() {
    // nextSerial_ also feeds atomicWrite, so the serials seen in ids need not be consecutive.
    return "document-" + std::to_string(nowMicros()) + "-" + std::to_string(nextSerial_++);
}

void DocumentManager::beginOpening() {
    if (isDisposed_) throw DocumentStateError("The document manager was closed.");
    // Only one open may run at a time; the flag is cleared by endOpening on failure or cancel and
    // by addSession on success, and notify lets the window show it.
    if (isOpening_) throw DocumentStateError("A PDF is already being opened.");
    isOpening_ = true;
    notify();
}

void DocumentManager::endOpening() {
    isOpening_ = false;
    notify();
}

std::shared_ptr<DocumentSession> DocumentManager::openBytes(
    const std::function<Bytes()>& read, std::string name,
    std::optional<std::filesystem::path> originalPath,
    std::optional<std::filesystem::path> protectedPath) {
    // Copied rather than referenced: dialogs and the preference wait run event loops in which the
    // manager can be disposed or destroyed, and this copy still tells which.
    auto alive = alive_;
    std::shared_ptr<DocumentSession> session;
    try {
        const Bytes bytes = read();
        // A zero-length read becomes DocumentOpenError::emptyFile, which carries no cause.
        if (bytes.size() == 0) throw DocumentOpenError::emptyFile(name);
        // The read comes first, so an unreadable file fails without waiting for the preferences.
        ensurePreferencesReady();
        // A protected file: ask until the password opens it or the user gives up.
        std::string password;
        // The first attempt uses an empty password; retry is false for the first question and true
        // for each later one.
        for (bool retry = false;; retry = true) {
            try {
                session = DocumentSession::create(bytes, name, newSessionId(), originalPath,
                                                  *preferences_, protectedPath,
                                                  options_.viewerFactory, password);
                break;
            } catch (const CosPasswordException&) {
                // Without dialogs there is nobody to ask, so the password error goes on to the
                // outer handlers below.
                if (!options_.dialogs) throw;
            }
            std::optional<std::string> answer = options_.dialogs->askPassword(name, retry);
            // Disposed during the dialog: return without touching any member, not even endOpening.
            if (!*alive) return nullptr;
            // A cancelled question is not an error: the opening flag clears and the caller gets
            // null.
            if (!answer) {
                endOpening();
                return nullptr;
            }
            password = std::move(*answer);
        }
    } catch (const DocumentOpenError&) {
        if (*alive) endOpening();
        throw;
    } catch (const std::exception&) {
        if (*alive) endOpening();
        throw DocumentOpenError(name, std::current_exception());
    } catch (...) {
        if (*alive) endOpening();
        throw;
    }
    // Reached only with a session, since the break is the only way out of the loop that neither
    // returns nor throws.
    return addSession(std::move(session));
}

std::shared_ptr<DocumentSession> DocumentManager::addSession(
    std::shared_ptr<DocumentSession> session) {
    // The new tab goes last and becomes active; isOpening_ is cleared here directly so one notify
    // reports both changes.
    sessions_.push_back(session);
    const std::string id = session->id();
    // The listener id is kept per session id so close and dispose can detach it; each session
    // change is relayed as a manager change.
    sessionListeners_[id] = session->addListener([this] {
        if (!isDisposed_) notify();
    });
    activeSessionId_ = id;
    isOpening_ = false;
    notify();
    return session;
}

std::shared_ptr<DocumentSession> DocumentManager::openPdf() {
    beginOpening();
    std::optional<std::filesystem::path> path;
    auto alive = alive_;
    try {
        // Inside the try so that even this failure clears the opening flag.
        if (!options_.dialogs) throw DocumentStateError("No file picker is available.");
        path = options_.dialogs->chooseOpenPdf();
    } catch (...) {
        if (*alive) endOpening();
        throw;
    }
    // The picker can run an event loop; if the manager was disposed meanwhile, nothing more is
    // touched.
    if (!*alive) return nullptr;
    if (!path) {
        endOpening();
        return nullptr;
    }
    std::filesystem::path absolute;
    try {
        // Normalized after beginOpening, so a failure here must clear the flag itself; openFile
        // and the template openers normalize before beginOpening instead.
        absolute = normalAbsolute(*path);
    } catch (...) {
        endOpening();
        throw;
    }
    // The reader captures absolute by reference, which holds because openBytes calls it before
    // returning.
    return openBytes([&] { return fs_->readFile(absolute); }, basename(absolute), absolute,
                     std::nullopt);
}

std::shared_ptr<DocumentSession> DocumentManager::openFile(const std::filesystem::path& path) {
    const std::filesystem::path absolute = normalAbsolute(path);
    beginOpening();
    return openBytes([&] { return fs_->readFile(absolute); }, basename(absolute), absolute,
                     std::nullopt);
}

std::shared_ptr<DocumentSession> DocumentManager::openTemplate(
    const Bytes& bytes, std::string name, const std::filesystem::path& assetPath) {
    // The installed file itself is protected, wherever the program was started from.
    const std::filesystem::path asset = normalAbsolute(assetPath);
    beginOpening();
    // Each open reads a fresh copy of the caller's bytes. With no original path, save() on such a
    // tab throws, so a template board is first written with saveAs, and ensureNotOriginal keeps
    // the asset from being overwritten.
    return openBytes([&] { return Bytes::copyOf(bytes.span()); }, std::move(name), std::nullopt,
                     asset);
}

std::shared_ptr<DocumentSession> DocumentManager::openTemplateFile(
    std::string name, const std::filesystem::path& assetPath) {
    const std::filesystem::path asset = normalAbsolute(assetPath);
    beginOpening();
    return openBytes([&] { return fs_->readFile(asset); }, std::move(name), std::nullopt, asset);
}

bool DocumentManager::activate(const std::string& id) {
    auto session = findById(id);
    if (!session) return false;
    if (activeSessionId_ == id) return true;
    // The leaving tab's viewport is stored so that activating it again restores it.
    if (auto previous = activeSession()) previous->captureViewport();
    activeSessionId_ = id;
    session->restoreViewport();
    notify();
    return true;
}

bool DocumentManager::close(const std::string& id) {
    auto session = findById(id);
    if (!session) return false;
    // This includes the time a Save As chooser is open, since withSaveLock sets the flag before
    // the chooser runs.
    if (session->isSaving())
        throw DocumentStateError("A document cannot close while it is being saved.");
    session->captureViewport();
    session->removeListener(sessionListeners_[id]);
    sessionListeners_.erase(id);
    auto it = std::find(sessions_.begin(), sessions_.end(), session);
    // The removed tab's position picks the next active one: closing B (index 1) of A, B, C
    // activates sessions_[min(1, 1)], which is C; closing C (index 2) activates sessions_[min(2,
    // 1)], which is B.
    const size_t index = size_t(it - sessions_.begin());
    sessions_.erase(it);
    if (activeSessionId_ == id) {
        if (sessions_.empty()) {
            activeSessionId_.reset();
        } else {
            const auto& next = sessions_[std::min(index, sessions_.size() - 1)];
            activeSessionId_ = next->id();
            next->restoreViewport();
        }
    }
    notify();
    // The page drops the tab's widgets when told; the session goes once that has happened.
    closing_.push_back(session);
    QTimer::singleShot(0, &context_, [this, session] {
        auto it = std::find(closing_.begin(), closing_.end(), session);
        if (it != closing_.end()) closing_.erase(it);
        session->dispose();
    });
    return true;
}

std::vector<std::string> DocumentManager::reorderSessionIds(const std::vector<std::string>& order,
                                                            const std::string& sourceId,
                                                            const std::string& targetId,
                                                            bool placeAfter) {
    // An unknown source or target, or a source equal to its target, leaves the order as given.
    auto source = std::find(order.begin(), order.end(), sourceId);
    if (source == order.end() || sourceId == targetId ||
        std::find(order.begin(), order.end(), targetId) == order.end())
        return order;
    const size_t a = size_t(source - order.begin());
    std::vector<std::string> shortened = order;
    shortened.erase(shortened.begin() + std::ptrdiff_t(a));
    // b is found in the list without the source, so it is the insertion index directly: moving A
    // after C in A, B, C, D gives a = 0, shortened B, C, D, b = 1 + 1 = 2, and B, C, A, D.
    size_t b = size_t(std::find(shortened.begin(), shortened.end(), targetId) - shortened.begin());
    if (placeAfter) ++b;
    // Equal indices mean the source already sits there: B before C in A, B, C, D gives a = 1 and b
    // = 1, and the input is returned unchanged.
    if (a == b) return order;
    shortened.insert(shortened.begin() + std::ptrdiff_t(b), sourceId);
    return shortened;
}

bool DocumentManager::moveSession(const std::string& sourceId, const std::string& targetId,
                                  bool placeAfter) {
    std::vector<std::string> ids;
    for (const auto& s : sessions_) ids.push_back(s->id());
    const auto reordered = reorderSessionIds(ids, sourceId, targetId, placeAfter);
    // An unchanged order means nothing moved: no notify, and false.
    if (reordered == ids) return false;
    std::vector<std::shared_ptr<DocumentSession>> sessions;
    // Every id came from sessions_, so findById finds each one.
    for (const auto& id : reordered) sessions.push_back(findById(id));
    sessions_ = std::move(sessions);
    notify();
    return true;
}

// ---- Saving -------------------------------------------------------------------------------

template <typename Action>
auto DocumentManager::withSaveLock(DocumentSession& session, Action action) {
    // A second save or Save As on the same session while one runs is refused, not queued.
    if (session.isSaving())
        throw DocumentStateError("A save operation is already running for this document.");
    session.setSaving(true);
    // The guard clears the flag however the action ends, by returning or throwing; setSaving
    // notifies both times.
    struct Unlock {
        DocumentSession& session;
        ~Unlock() { session.setSaving(false); }
    } unlock{session};
    return action();
}

Bytes DocumentManager::currentBytes(DocumentSession& session) {
    PdfEditingController& editing = session.editing();
    // A stroke still being drawn is committed first, so it is part of the bytes written.
    editing.finishInk();
    // Ink that could not be committed would be missing from the file: not a successful save.
    if (editing.hasPendingInk()) {
        const std::string reason = editing.lastFailure();
        throw DocumentStateError(reason.empty() ? "The ink could not be added to the document."
                                                : reason);
    }
    return editing.bytes();
}

bool DocumentManager::save(const std::string& id) {
    auto session = requireSession(id);
    return withSaveLock(*session, [&] {
        const Bytes bytes = currentBytes(*session);
        // Skipped only when a working copy exists and already holds these bytes; the first save
        // always writes, because lastSavedBytes_ starts as the opened bytes.
        if (session->workingPath() && session->matchesLastSaved(bytes)) return true;
        std::filesystem::path path;
        if (!session->workingPath()) {
            if (!session->originalPath())
                throw DocumentStateError("This document has no local original path.");
            path = writeFirstWorkingCopy(bytes, *session->originalPath());
        } else {
            path = *session->workingPath();
            // The working path is checked again, since a tab opened later may have it as its
            // original.
            ensureNotOriginal(path);
            atomicWrite(path, bytes);
        }
        // Reached only after a successful write, so on any throw the session keeps its old path,
        // name and saved bytes.
        session->markSaved(bytes, basename(path), path);
        return true;
    });
}

bool DocumentManager::saveAs(const std::string& id, const PathChooser& chooser) {
    auto session = requireSession(id);
    return withSaveLock(*session, [&] {
        // The chooser runs with the saving flag set, so closing this tab throws meanwhile.
        const std::optional<std::filesystem::path> chosen = chooser(*session);
        // The window may have gone while the dialog was open; nothing is written then.
        if (!chosen || isDisposed_ || session->isDisposed()) return false;
        const std::filesystem::path path = normalAbsolute(*chosen);
        // The check comes before currentBytes, so a forbidden path fails before any ink is
        // committed.
        ensureNotOriginal(path);
        const Bytes bytes = currentBytes(*session);
        atomicWrite(path, bytes);
        session->markSaved(bytes, basename(path), path);
        return true;
    });
}

std::filesystem::path DocumentManager::writeFirstWorkingCopy(
    const Bytes& bytes, const std::filesystem::path& sourcePath) {
    const std::filesystem::path folder = normalAbsolute(sourcePath).parent_path();
    const QDate today = options_.today();
    // Candidates n = 1, 2, … up to kMaxWorkingCopyCandidates, each named by workingFileName from
    // the source name, today's date and n.
    for (int n = 1; n <= kMaxWorkingCopyCandidates; ++n) {
        // The platform's own separator joins folder and name.
        const std::filesystem::path candidate =
            folder / pathFromUtf8(workingFileName(sourcePath, today, n));
        // An empty file reserves the name against a second writer until the copy replaces it.
        std::unique_ptr<NewFile> reserved;
        try {
            reserved = fs_->createNew(candidate);
        } catch (const DocumentFileError&) {
            if (fs_->exists(candidate)) continue;
            throw;
        }
        try {
            // The reservation is closed before atomicWrite replaces it.
            reserved->close();
            reserved.reset();
            atomicWrite(candidate, bytes);
        } catch (...) {
            // On a failed write the reserved name is removed, so no empty file is left behind.
            reserved.reset();
            fs_->remove(candidate);
            throw;
        }
        return candidate;
    }
    // No OsError is attached, as no single call failed.
    throw DocumentFileError("No free name for a working copy was found.", folder);
}

void DocumentManager::atomicWrite(const std::filesystem::path& path, const Bytes& bytes) {
    // The counter shared with session ids gives each call a distinct number within this manager.
    atomicReplaceFile(*fs_, path, bytes.span(), nextSerial_++);
}

void DocumentManager::ensureNotOriginal(const std::filesystem::path& path) {
    // Every open tab's original counts, and a file is the same file under any name that
    // reaches it (links, letter case, ".."), so identities are compared as well as paths.
    const std::optional<FileIdentity> target = fs_->identity(path);
    auto isProtected = [&](const std::filesystem::path& original) {
        if (pathsEqual(original, path)) return true;
        if (!target) return false;
        const auto identity = fs_->identity(original);
        return identity && *identity == *target;
    };
    for (const auto& session : sessions_) {
        // protectedPath holds template assets, originalPath files opened from disk; both are
        // checked for every tab, including the one being saved.
        for (const auto* p : {&session->protectedPath(), &session->originalPath()}) {
            if (*p && isProtected(**p))
                throw DocumentFileError(
                    "The original file is protected. Choose a different file name.", path);
        }
    }
}

bool DocumentManager::pathsEqual(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
    auto key = [](const std::filesystem::path& p) {
        // generic_wstring uses forward slashes, so backslash and slash spellings give the same
        // key; each character is lowered on its own with towlower.
        std::wstring text = normalAbsolute(p).generic_wstring();
        for (wchar_t& c : text) c = wchar_t(std::towlower(c));
        return text;
    };
    return key(a) == key(b);
#else
    // Elsewhere letter case counts, and paths compare element by element after normalization.
    return normalAbsolute(a) == normalAbsolute(b);
#endif
}

std::string DocumentManager::basename(const std::filesystem::path& path) {
    return pathToUtf8(path.filename());
}

// ---- Lifecycle ----------------------------------------------------------------------------

int DocumentManager::addListener(std::function<void()> listener) {
    // Ids start at 1 and are never reused.
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void DocumentManager::removeListener(int id) {
    listeners_.erase(id);
}

void DocumentManager::notify() {
    if (isDisposed_) return;
    // A copy is walked so a listener may add or remove listeners; one removed during the walk is
    // skipped by the count check.
    auto listeners = listeners_;
    for (auto& [id, listener] : listeners)
        if (listeners_.count(id)) listener();
}

void DocumentManager::dispose() {
    if (isDisposed_) return;
    // Both flags fall before the quits below, so code resumed from a nested loop already sees the
    // manager as closed: ensurePreferencesReady throws and queued withPreferencesStore calls do
    // nothing.
    isDisposed_ = true;
    *alive_ = false;
    // An open that waits for the preferences gives up.
    auto waiting = std::move(preparedCallbacks_);
    for (auto& quit : waiting) quit();
    for (const auto& session : sessions_) {
        auto it = sessionListeners_.find(session->id());
        if (it != sessionListeners_.end()) session->removeListener(it->second);
        session->dispose();
    }
    // Sessions still waiting for their timer are disposed here too; if the manager lives on, the
    // timer finds them disposed and DocumentSession::dispose returns at once.
    for (const auto& session : closing_) session->dispose();
    sessions_.clear();
    closing_.clear();
    sessionListeners_.clear();
    activeSessionId_.reset();
    // The preferences go after the sessions, whose controllers were built with them.
    preferences_->dispose();
    listeners_.clear();
}

}  // namespace chalkor
