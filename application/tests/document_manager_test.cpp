// The document manager and its sessions on a real file system: dated working copies, atomic
// replacement under injected failures, protection of every open tab's original, Save As, the
// close question, tabs, and the first-run tool styles. Saved files are read back by qpdf and
// pikepdf.
#include "application/document_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <deque>
#include <fstream>
#include <set>

#include "application/atomic_file.h"
#include "application/document_actions.h"
#include "application/tests/xvfb_support.h"
#include "application/working_copy.h"
#include "pdf_document/tests/letter_pages.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file yields an empty string because the stream fails
// and the iterator range is empty.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Truncates or creates the file and writes it in binary mode, so the bytes written are exactly
// those given.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives only the names directly in the folder, without recursion. A set lets tests compare folder
// contents without caring about order, and shows any leftover temporary file.
std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// std::system returns 0 only when the shell's command -v finds the program.
bool haveCommand(const char* command) {
    return std::system(("command -v " + std::string(command) + " >/dev/null 2>&1").c_str()) == 0;
}

// Tests that need pikepdf skip or fail on this answer instead of failing inside the Python script.
bool havePikepdf() {
    return std::system("/usr/bin/python3 -c 'import pikepdf' >/dev/null 2>&1") == 0;
}

// qpdf --check: 0 is clean, 3 warnings only.
bool qpdfAccepts(const fs::path& file) {
    // std::system returns a wait status, so the exit code is taken with WEXITSTATUS before
    // comparing it with 3.
    const int rc = std::system(("qpdf --check '" + file.string() + "' >/dev/null 2>&1").c_str());
    return rc == 0 || WEXITSTATUS(rc) == 3;
}

// The number of Ink annotations on each page, as pikepdf reads the file.
std::string inkPerPage(const fs::path& file) {
    // The script prints one count per page joined by commas; a two-page file with one Ink
    // annotation on its second page prints "0,1".
    const std::string script =
        "import pikepdf,sys\n"
        "p=pikepdf.open(sys.argv[1])\n"
        "print(','.join(str(sum(1 for a in pg.obj.get('/Annots',[]) "
        "if a.get('/Subtype')=='/Ink')) for pg in p.pages))\n";
    // The script is written beside the PDF so it lands in the test's own folder, and it is removed
    // again after the run.
    const fs::path scriptFile = file.parent_path() / "count_ink.py";
    writeText(scriptFile, script);
    const std::string command =
        "/usr/bin/python3 '" + scriptFile.string() + "' '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    fs::remove(scriptFile);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Answers every question from queues and keeps every message.
struct ScriptedDialogs : DocumentDialogs {
    // Each answering method pops the front of its queue, so a test must queue one answer for every
    // question it expects, in the order the manager asks them.
    std::deque<std::optional<fs::path>> openPaths;
    std::deque<std::optional<fs::path>> saveAsPaths;
    std::deque<bool> replaceAnswers;
    std::deque<CloseDocumentChoice> closeChoices;
    std::vector<std::string> messages;
    // Kept in call order, so a test can check the latest close question with back().
    std::vector<std::pair<std::string, bool>> closeQuestions;  // name, offered Save As
    std::vector<std::pair<std::string, std::optional<fs::path>>> saveAsSuggestions;
    // Run before the open answer is taken, so a test can call back into the manager while an open
    // is in progress.
    std::function<void()> duringOpen;
    // Passwords given in turn (none: cancel); each question is kept as (name, retry).
    std::deque<std::optional<std::string>> passwords;
    std::vector<std::pair<std::string, bool>> passwordQuestions;

    // The hook runs before the queue is popped, so a nested openPdf call made from it must fail
    // before it asks for a path, or it would take the outer call's answer.
    std::optional<fs::path> chooseOpenPdf() override {
        if (duringOpen) duringOpen();
        auto p = openPaths.front();
        openPaths.pop_front();
        return p;
    }
    // The suggested name and folder are recorded before the answer is popped, so even a cancelled
    // Save As leaves its suggestion for the test to check.
    std::optional<fs::path> chooseSaveAsPath(const std::string& name,
                                             const std::optional<fs::path>& folder) override {
        saveAsSuggestions.emplace_back(name, folder);
        auto p = saveAsPaths.front();
        saveAsPaths.pop_front();
        return p;
    }
    bool confirmReplace(const fs::path&) override {
        bool a = replaceAnswers.front();
        replaceAnswers.pop_front();
        return a;
    }
    CloseDocumentChoice askSaveChanges(const std::string& name, bool offerSaveAs) override {
        closeQuestions.emplace_back(name, offerSaveAs);
        auto c = closeChoices.front();
        closeChoices.pop_front();
        return c;
    }
    // An empty queue answers std::nullopt, which the manager treats as a cancelled password
    // question.
    std::optional<std::string> askPassword(const std::string& name, bool retry) override {
        passwordQuestions.emplace_back(name, retry);
        if (passwords.empty()) return std::nullopt;
        auto p = passwords.front();
        passwords.pop_front();
        return p;
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }
};

// The platform's file system with one step made to fail for temporary files: the write, the
// flush to disk, the close, or the final replacement.
enum class FailStep { none, create, write, sync, close, replace };

// Only files ending in ".tmp" are made to fail on create, write, sync or close, so the manager's
// other files are written normally. The replace step fails for any path when it is selected.
struct FaultyFileSystem : FileSystem {
    FailStep fail = FailStep::none;
    // Counts only the replacements that went through, so a save that wrote nothing leaves it
    // unchanged.
    int replacements = 0;

    // ".tmp" is the extension atomicTemporaryPath gives its files, and it is how the temporary
    // file is told apart from the target.
    static bool temporary(const fs::path& p) { return p.extension() == ".tmp"; }

    struct File : NewFile {
        std::unique_ptr<NewFile> inner;
        FailStep fail;
        fs::path path;
        // On a failing write, half the bytes land before the throw, so the failure leaves a
        // partial temporary file that the save must remove.
        void write(std::span<const uint8_t> bytes) override {
            if (fail == FailStep::write) {
                // Half the bytes reach the file before the disk fills up.
                inner->write(bytes.first(bytes.size() / 2));
                throw DocumentFileError("The PDF could not be written.", path,
                                        OsError{"write", ENOSPC});
            }
            inner->write(bytes);
        }
        void sync() override {
            if (fail == FailStep::sync)
                throw DocumentFileError("The PDF could not be written to the disk.", path,
                                        OsError{"fsync", EIO});
            inner->sync();
        }
        // The inner file is closed before the throw, so the failure is reported while the file
        // handle is already released.
        void close() override {
            inner->close();
            if (fail == FailStep::close)
                throw DocumentFileError("The PDF could not be written.", path,
                                        OsError{"close", EIO});
        }
    };

    Bytes readFile(const fs::path& p) override { return nativeFileSystem().readFile(p); }
    bool exists(const fs::path& p) override { return nativeFileSystem().exists(p); }
    std::optional<FileIdentity> identity(const fs::path& p) override {
        return nativeFileSystem().identity(p);
    }
    // The create failure throws before anything exists on disk; any other failure step is carried
    // by the returned wrapper.
    std::unique_ptr<NewFile> createNew(const fs::path& p) override {
        if (temporary(p) && fail == FailStep::create)
            throw DocumentFileError("The file could not be created.", p, OsError{"open", EACCES});
        auto file = std::make_unique<File>();
        file->inner = nativeFileSystem().createNew(p);
        // Non-temporary files get FailStep::none so their writes are never affected.
        file->fail = temporary(p) ? fail : FailStep::none;
        file->path = p;
        return file;
    }
    // Fails before the native rename runs, so the target keeps its old content and the temporary
    // file still has to be removed by the caller.
    void replace(const fs::path& from, const fs::path& to) override {
        if (fail == FailStep::replace)
            throw DocumentFileError("The saved PDF could not be safely installed.", to,
                                    OsError{"rename", EXDEV});
        nativeFileSystem().replace(from, to);
        ++replacements;
    }
    bool remove(const fs::path& p) noexcept override { return nativeFileSystem().remove(p); }
};

// captureViewport returns whatever the test put in current, and std::nullopt stands for a viewer
// that has not been laid out. restored and disposed point into the test's own storage, so calls
// stay visible after the manager has released the viewer.
struct FakeViewer : DocumentViewer {
    std::optional<DocumentViewport> current;
    std::vector<DocumentViewport>* restored;
    bool* disposed;
    std::optional<DocumentViewport> captureViewport() override { return current; }
    void restoreViewport(const DocumentViewport& v) override { restored->push_back(v); }
    void dispose() override { *disposed = true; }
};

class Documents : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name so runs cannot share files.
    // remove_all first clears what an earlier crashed run left behind.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() /
                 ("chalkor-documents-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        original = folder / "Lesson.pdf";
        // letterPages(2) gives a two-page PDF, which is why the ink counts of the original read
        // "0,0".
        originalBytes = test_documents::letterPages(2).toString();
        writeText(original, originalBytes);
        manager = makeManager();
    }
    // The manager is destroyed before the folder goes, so nothing it still holds refers to removed
    // files.
    void TearDown() override {
        manager.reset();
        fs::remove_all(folder);
    }

    std::unique_ptr<DocumentManager> makeManager() {
        DocumentManager::Options o;
        o.fileSystem = &files;
        o.dialogs = &dialogs;
        o.preferencesStore = DocumentManager::storeOpener(store);
        // A fixed date makes every working copy name predictable, such as Lesson_2025-03-05.pdf.
        o.today = [] { return QDate(2025, 3, 5); };
        return std::make_unique<DocumentManager>(std::move(o));
    }

    // Queues the path as the dialog's answer and opens it. The result is null when the dialog is
    // cancelled.
    std::shared_ptr<DocumentSession> open(const fs::path& path) {
        dialogs.openPaths.push_back(path);
        return manager->openPdf();
    }

    // The stroke is left pending, not finished, so saving and closing must commit ink that is
    // still being drawn.
    static void drawInk(DocumentSession& s, int page = 0) {
        s.editing().addInkStroke(page, {{100, 100}, {150, 140}, {200, 110}});
    }

    fs::path folder, original;
    std::string originalBytes;
    FaultyFileSystem files;
    ScriptedDialogs dialogs;
    std::shared_ptr<PdfMemoryPreferencesStore> store =
        std::make_shared<PdfMemoryPreferencesStore>();
    std::unique_ptr<DocumentManager> manager;
};

// Real files of other producers (cross-reference streams, existing annotations, PDF/A): the
// working copy is the original's bytes plus one update that qpdf accepts and in which pikepdf
// finds exactly one more Ink annotation on the page drawn on.
class DocumentsCorpus : public Documents {};

TEST_F(DocumentsCorpus, SavedWorkingCopiesOfRealFiles) {
    const char* names[] = {
        "004-pdflatex-4-pages__pdflatex-4-pages.pdf",
        "009-pdflatex-geotopo__GeoTopo-komprimiert.pdf",
        "011-google-doc-document__google-doc-document.pdf",
        "021-pdfa__crazyones-pdfa.pdf",
        "024-annotations__annotated_pdf.pdf",
    };
    const fs::path corpus = fs::path(CHALKOR_CORPUS_DIR) / "sample-files";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus folder: " << corpus;
    if (!haveCommand("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    if (!havePikepdf()) GTEST_SKIP() << "pikepdf (python3-pikepdf) is not installed";
    int compared = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const fs::path source = corpus / name;
        // A missing sample is skipped here, but the count at the end requires all five, so any
        // missing sample still fails the test.
        if (!fs::exists(source)) continue;
        // Opened from a copy: the manager writes beside the file it opens.
        const fs::path file = folder / name;
        fs::copy_file(source, file);
        const std::string before = readText(file);
        auto session = open(file);
        ASSERT_TRUE(session);
        drawInk(*session, 0);
        // Even the first save goes to a new working copy beside the opened file, while the opened
        // file stays byte for byte as it was.
        ASSERT_TRUE(manager->save(session->id()));
        const fs::path copy = *session->workingPath();
        EXPECT_EQ(copy.parent_path(), folder);
        EXPECT_EQ(readText(file), before);
        const std::string saved = readText(copy);
        // compare returning 0 over the original's length means the working copy begins with the
        // original bytes, so the change was appended as an update.
        EXPECT_EQ(saved.compare(0, before.size(), before), 0);
        EXPECT_TRUE(qpdfAccepts(copy));
        // The expected counts come from the untouched file with the first page raised by one:
        // "2,0" becomes "3,0", and a one-page "0" becomes "1" because no comma is found.
        std::string expected = inkPerPage(file);
        const size_t comma = expected.find(',');
        const std::string first = expected.substr(0, comma);
        expected = std::to_string(std::stoi(first) + 1) +
                   (comma == std::string::npos ? "" : expected.substr(comma));
        EXPECT_EQ(inkPerPage(copy), expected);
        manager->close(session->id());
        ++compared;
    }
    // The least number of files this check must compare.
    std::printf("working copies compared: %d (floor 5)\n", compared);
    EXPECT_GE(compared, 5);
}

// ---- Names --------------------------------------------------------------------------------

TEST(WorkingFileName, Table) {
    // Each case passes a source path and a counter n. A valid date suffix on the source is kept,
    // and otherwise today's date is appended. A trailing _N counter is dropped and _n is added
    // only when n is at least 2. The extension is always written as lower-case .pdf, and it is
    // added when the source has none.
    const QDate today(2025, 3, 5);
    struct Case {
        const char* source;
        int n;
        const char* expected;
    } cases[] = {
        {"/a/Lesson.PDF", 1, "Lesson_2025-03-05.pdf"},
        {"/a/Lesson.PDF", 2, "Lesson_2025-03-05_2.pdf"},
        {"/a/Lesson.pdf", 3, "Lesson_2025-03-05_3.pdf"},
        {"/a/Lesson_2024-11-02_2.pdf", 1, "Lesson_2024-11-02.pdf"},
        {"/a/Lesson_2024-11-02_10.pdf", 1, "Lesson_2024-11-02.pdf"},
        {"/a/Lesson_2024-11-02.pdf", 2, "Lesson_2024-11-02_2.pdf"},
        // A leading zero is never written, so this is not one of our counters.
        {"/a/Lesson_2024-11-02_01.pdf", 1, "Lesson_2024-11-02_01_2025-03-05.pdf"},
        {"/a/Lesson_2024-11-02_1.pdf", 1, "Lesson_2024-11-02_1_2025-03-05.pdf"},
        // The 30th of February is no date.
        {"/a/Lesson_2025-02-30.pdf", 1, "Lesson_2025-02-30_2025-03-05.pdf"},
        {"/a/Lesson_2024-02-29.pdf", 1, "Lesson_2024-02-29.pdf"},
        {"/a/Report 2024.pdf", 1, "Report 2024_2025-03-05.pdf"},
        {"/a/notes", 1, "notes_2025-03-05.pdf"},
        {"/a/_2024-11-02.pdf", 1, "_2024-11-02.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workingFileName(c.source, today, c.n), c.expected) << c.source << " n=" << c.n;
    // The counter starts at 1, so 0 is rejected with std::invalid_argument.
    EXPECT_THROW(workingFileName("/a/Lesson.pdf", today, 0), std::invalid_argument);
}

TEST(AtomicFile, TemporaryNameBesideTheTarget) {
    // The temporary file sits in the target's own folder, named as the target plus a stamp and a
    // counter, and ends in ".tmp".
    EXPECT_EQ(atomicTemporaryPath("/a/b/Lesson.pdf", 1700000000123456, 7),
              fs::path("/a/b/Lesson.pdf.chalkor-1700000000123456-7.tmp"));
}

// ---- Saving -------------------------------------------------------------------------------

TEST_F(Documents, FirstSaveWritesADatedCopyBesideTheOriginalThenReplacesIt) {
    auto session = open(original);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->name(), "Lesson.pdf");
    EXPECT_FALSE(session->isDirty());

    // An unchanged file still gets its working copy on the first save.
    ASSERT_TRUE(manager->save(session->id()));
    const fs::path copy = folder / "Lesson_2025-03-05.pdf";
    ASSERT_TRUE(session->workingPath());
    // Joined with the platform's separator: the same path object as folder / name.
    EXPECT_EQ(session->workingPath()->native(), copy.native());
    EXPECT_EQ(session->name(), "Lesson_2025-03-05.pdf");
    EXPECT_EQ(readText(copy), originalBytes);

    // No change: nothing is written the second time.
    const int replacements = files.replacements;
    ASSERT_TRUE(manager->save(session->id()));
    EXPECT_EQ(files.replacements, replacements);

    // Ink drawn and not yet committed: the save commits it and replaces the working copy.
    drawInk(*session, 1);
    EXPECT_TRUE(session->isDirty());
    EXPECT_TRUE(session->editing().hasPendingInk());
    ASSERT_TRUE(manager->save(session->id()));
    EXPECT_FALSE(session->isDirty());
    EXPECT_EQ(*session->workingPath(), copy);
    EXPECT_EQ(readText(original), originalBytes) << "the opened file was written";
    const std::string saved = readText(copy);
    EXPECT_EQ(saved.compare(0, originalBytes.size(), originalBytes), 0)
        << "the working copy does not start with the original's bytes";
    EXPECT_GT(saved.size(), originalBytes.size());
    // Exactly two files remain, so no temporary file and no second working copy were left behind.
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"Lesson.pdf", "Lesson_2025-03-05.pdf"}));

    if (!haveCommand("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    EXPECT_TRUE(qpdfAccepts(copy));
    if (!havePikepdf()) GTEST_SKIP() << "pikepdf (python3-pikepdf) is not installed";
    // The stroke was drawn on page index 1, so only the second page gains an Ink annotation, and
    // the original is unchanged.
    EXPECT_EQ(inkPerPage(copy), "0,1");
    EXPECT_EQ(inkPerPage(original), "0,0");
}

TEST_F(Documents, FirstSavesOfOneSourceOnOneDayCountUp) {
    std::vector<std::string> names;
    // Each pass opens a new session on the same source, and the name already taken on disk pushes
    // each first save to the next counter.
    for (int i = 0; i < 3; ++i) {
        auto session = open(original);
        ASSERT_TRUE(manager->save(session->id()));
        names.push_back(session->workingPath()->filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Lesson_2025-03-05.pdf", "Lesson_2025-03-05_2.pdf",
                                               "Lesson_2025-03-05_3.pdf"}));
}

TEST_F(Documents, ACopyOfACopyKeepsItsDate) {
    const fs::path copy = folder / "Lesson_2024-11-02.pdf";
    writeText(copy, originalBytes);
    auto session = open(copy);
    ASSERT_TRUE(manager->save(session->id()));
    // The opened file holds the first candidate's name, so the copy takes the next one.
    EXPECT_EQ(*session->workingPath(), folder / "Lesson_2024-11-02_2.pdf");
    // The opened copy keeps its bytes although a new file was written next to it.
    EXPECT_EQ(readText(copy), originalBytes);
}

TEST_F(Documents, SaveWithoutAnyPathIsAStateError) {
    // The board is created from bytes with a protected path but no original path, so Save has
    // nowhere to write and throws instead of asking.
    auto board =
        manager->openTemplate(Bytes::copyOf(originalBytes), "Blank Page.pdf", folder / "Blank.pdf");
    try {
        manager->save(board->id());
        FAIL() << "saved a board without a path";
    } catch (const DocumentStateError& e) {
        EXPECT_STREQ(e.what(), "This document has no local original path.");
    }
    // An unknown session id is also a state error and not a file error.
    EXPECT_THROW(manager->save("document-unknown"), DocumentStateError);
}

// A failed write, flush, close or replacement leaves the target as it was, no temporary file,
// the session dirty and unchanged, and says what happened.
TEST_F(Documents, FailedStepsLeaveTheTargetAndTheSessionAsTheyWere) {
    struct Case {
        FailStep step;
        const char* message;
    } cases[] = {
        {FailStep::create, "Save failed: The file could not be created."},
        {FailStep::write, "Save failed: The PDF could not be written."},
        {FailStep::sync, "Save failed: The PDF could not be written to the disk."},
        {FailStep::close, "Save failed: The PDF could not be written."},
        {FailStep::replace, "Save failed: The saved PDF could not be safely installed."},
    };
    // DocumentActions catches save failures and shows them as "Save failed: " messages, so
    // saveSession returns false instead of throwing.
    DocumentActions actions(*manager, dialogs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Three targets: a first working copy, an existing working copy, a Save As file.
        auto session = open(original);
        drawInk(*session);
        const auto before = filesIn(folder);

        files.fail = c.step;
        // false means a normal Save; the same step is tried again below as Save As.
        EXPECT_FALSE(actions.saveSession(session->id(), false));
        ASSERT_FALSE(dialogs.messages.empty());
        // rfind with position 0 checks that the message starts with the expected text.
        EXPECT_EQ(dialogs.messages.back().rfind(c.message, 0), 0u) << dialogs.messages.back();
        EXPECT_NE(dialogs.messages.back().find((folder / "Lesson_2025-03-05.pdf").string()),
                  std::string::npos)
            << "the message names the target: " << dialogs.messages.back();
        // A failed first save leaves the session without a working path and with its old name, so
        // a later save will again choose a first working copy name.
        EXPECT_FALSE(session->workingPath());
        EXPECT_TRUE(session->isDirty());
        EXPECT_EQ(session->name(), "Lesson.pdf");
        EXPECT_FALSE(session->isSaving());
        // Neither the reserved name nor a temporary file is left.
        EXPECT_EQ(filesIn(folder), before);

        files.fail = FailStep::none;
        // A save with no failure gives the session a working copy, so the next failure is tried
        // against an existing target.
        ASSERT_TRUE(manager->save(session->id()));
        const fs::path copy = *session->workingPath();
        const std::string firstCopy = readText(copy);
        drawInk(*session);
        const auto withCopy = filesIn(folder);
        files.fail = c.step;
        EXPECT_FALSE(actions.saveSession(session->id(), false));
        EXPECT_EQ(readText(copy), firstCopy) << "the working copy changed";
        EXPECT_EQ(filesIn(folder), withCopy);
        EXPECT_TRUE(session->isDirty());
        EXPECT_EQ(*session->workingPath(), copy);

        const fs::path other = folder / "Other.pdf";
        writeText(other, "old content");
        const auto withOther = filesIn(folder);
        dialogs.saveAsPaths.push_back(other);
        // The replace question is answered yes, so the failure happens while the file is being
        // written and not at the question.
        dialogs.replaceAnswers.push_back(true);
        EXPECT_FALSE(actions.saveSession(session->id(), true));
        EXPECT_EQ(readText(other), "old content");
        EXPECT_EQ(filesIn(folder), withOther);
        EXPECT_EQ(*session->workingPath(), copy);
        EXPECT_TRUE(session->isDirty());
        EXPECT_EQ(readText(original), originalBytes);

        files.fail = FailStep::none;
        manager->close(session->id());
        // Removing everything except the original before the next case lets its first working copy
        // take Lesson_2025-03-05.pdf again, which the message check depends on.
        for (const auto& name : filesIn(folder))
            if (name != "Lesson.pdf") fs::remove(folder / name);
    }
}

// The real file system: a temporary file that cannot take the target's place (the target is a
// folder) is removed again and the folder is untouched.
TEST_F(Documents, NativeReplacementFailureRemovesTheTemporaryFile) {
    // The target is a folder that is not empty, so renaming the temporary file onto it fails on
    // the real file system.
    const fs::path target = folder / "Taken";
    fs::create_directories(target / "inside");
    const auto before = filesIn(folder);
    const Bytes bytes = Bytes::copyOf(originalBytes);
    try {
        atomicReplaceFile(nativeFileSystem(), target, bytes.span(), 1);
        FAIL() << "replaced a folder";
    } catch (const DocumentFileError& e) {
        EXPECT_STREQ(e.what(), "The saved PDF could not be safely installed.");
        ASSERT_TRUE(e.osError());
        // The error names the failing system call, which tells a failed rename apart from a failed
        // write.
        EXPECT_EQ(e.osError()->call, "rename");
    }
    EXPECT_EQ(filesIn(folder), before);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

// ---- Protection of originals ----------------------------------------------------------------

TEST_F(Documents, SaveAsNeverWritesAnOpenedFileOrATemplate) {
    const fs::path second = folder / "sub" / "Second.pdf";
    fs::create_directories(second.parent_path());
    writeText(second, originalBytes);
    const fs::path asset = folder / "assets" / "templates" / "Blank.pdf";
    fs::create_directories(asset.parent_path());
    writeText(asset, originalBytes);
    // The hard link, the file symlink and the folder symlink, together with a ".." path below,
    // name the same files under other spellings. All of them must still be refused, so the check
    // cannot compare path text alone.
    fs::create_hard_link(original, folder / "hardlink.pdf");
    fs::create_symlink(original, folder / "symlink.pdf");
    fs::create_directory_symlink(folder / "sub", folder / "alias");

    auto session = open(original);
    open(second);
    // The template is opened through a relative path: its installed file is what counts.
    const fs::path cwd = fs::current_path();
    fs::current_path(folder);
    auto board = manager->openTemplate(Bytes::copyOf(originalBytes), "Blank Page.pdf",
                                       "assets/templates/Blank.pdf");
    fs::current_path(cwd);
    // The relative path is stored as the absolute installed file.
    EXPECT_EQ(*board->protectedPath(), asset);
    manager->activate(session->id());
    drawInk(*session);

    struct Case {
        fs::path target;
        bool refused;
    } cases[] = {
        {original, true},
        {folder / "sub" / ".." / "Lesson.pdf", true},
        {folder / "hardlink.pdf", true},
        {folder / "symlink.pdf", true},
        {second, true},  // another tab's original
        {folder / "alias" / "Second.pdf", true},
        {asset, true},
        {folder / "Fresh.pdf", false},
    };
    DocumentActions actions(*manager, dialogs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        dialogs.saveAsPaths.push_back(c.target);
        // confirmReplace is asked only for an existing target, so an answer is queued only then,
        // keeping the queue aligned with the questions asked.
        if (fs::exists(c.target)) dialogs.replaceAnswers.push_back(true);
        dialogs.messages.clear();
        // saveSession with true is Save As; it should succeed only for the unprotected Fresh.pdf.
        EXPECT_EQ(actions.saveSession(session->id(), true), !c.refused);
        if (c.refused) {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].rfind("Save failed: The original file is protected. "
                                                "Choose a different file name.",
                                                0),
                      0u)
                << dialogs.messages[0];
        }
    }
    EXPECT_EQ(readText(original), originalBytes);
    EXPECT_EQ(readText(second), originalBytes);
    EXPECT_EQ(readText(asset), originalBytes);
    // The one Save As that went through makes Fresh.pdf the session's working copy.
    EXPECT_EQ(*session->workingPath(), folder / "Fresh.pdf");

    // Save As onto its own working copy is fine; so is a later Save there.
    drawInk(*session);
    dialogs.saveAsPaths.push_back(folder / "Fresh.pdf");
    dialogs.replaceAnswers.push_back(true);
    // Fresh.pdf is this session's own working copy and not another tab's original, so writing it
    // again is allowed.
    EXPECT_TRUE(actions.saveSession(session->id(), true));
    drawInk(*session);
    EXPECT_TRUE(actions.saveSession(session->id(), false));
    EXPECT_EQ(dialogs.messages.back(), "Saved: " + (folder / "Fresh.pdf").string());
}

// A working copy that another tab opened is that tab's original now: Save does not write it.
TEST_F(Documents, SaveDoesNotWriteAWorkingCopyAnotherTabOpened) {
    auto first = open(original);
    ASSERT_TRUE(manager->save(first->id()));
    const fs::path copy = *first->workingPath();
    const std::string saved = readText(copy);
    // The second tab opens the first tab's working copy, which makes that file the second tab's
    // original.
    auto second = open(copy);
    drawInk(*first);
    try {
        manager->save(first->id());
        FAIL() << "wrote the file another tab opened";
    } catch (const DocumentFileError& e) {
        EXPECT_STREQ(e.what(), "The original file is protected. Choose a different file name.");
        // The error carries the refused path, which is the working copy itself.
        EXPECT_EQ(e.path(), copy);
    }
    EXPECT_EQ(readText(copy), saved);
    EXPECT_TRUE(first->isDirty());
    // Once that tab is closed the working copy is the first tab's again.
    manager->close(second->id());
    EXPECT_TRUE(manager->save(first->id()));
    // The file now differs from the earlier bytes, so it was written this time.
    EXPECT_NE(readText(copy), saved);
}

TEST_F(Documents, ATemplateBoardsSaveFallsBackToSaveAs) {
    const fs::path asset = folder / "templates" / "Graph.pdf";
    fs::create_directories(asset.parent_path());
    writeText(asset, originalBytes);
    // A board opened from a template file has a protected path but no original path, so Save has
    // to ask for a new file.
    auto board = manager->openTemplateFile("Graph Paper.pdf", asset);
    EXPECT_EQ(board->name(), "Graph Paper.pdf");
    EXPECT_EQ(board->protectedPath(), asset);
    EXPECT_FALSE(board->originalPath());
    drawInk(*board);
    DocumentActions actions(*manager, dialogs);
    dialogs.saveAsPaths.push_back(folder / "Board.pdf");
    ASSERT_TRUE(actions.saveSession(board->id(), false));
    ASSERT_EQ(dialogs.saveAsSuggestions.size(), 1u);
    EXPECT_EQ(dialogs.saveAsSuggestions[0].first, "Graph Paper.pdf");
    // No folder is suggested because the board has no original folder.
    EXPECT_FALSE(dialogs.saveAsSuggestions[0].second);
    EXPECT_EQ(dialogs.messages.back(), "Saved: " + (folder / "Board.pdf").string());
    EXPECT_EQ(board->name(), "Board.pdf");
    EXPECT_FALSE(board->isDirty());
    EXPECT_EQ(readText(asset), originalBytes);
}

TEST_F(Documents, CancelledSaveAsChangesNothing) {
    auto session = open(original);
    drawInk(*session);
    const fs::path existing = folder / "Existing.pdf";
    writeText(existing, "keep");
    DocumentActions actions(*manager, dialogs);
    // A cancelled path choice is std::nullopt; then a refused replace question cancels as well.
    // Neither shows a message.
    dialogs.saveAsPaths.push_back(std::nullopt);
    EXPECT_FALSE(actions.saveSession(session->id(), true));
    dialogs.saveAsPaths.push_back(existing);
    dialogs.replaceAnswers.push_back(false);
    EXPECT_FALSE(actions.saveSession(session->id(), true));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(readText(existing), "keep");
    EXPECT_FALSE(session->workingPath());
    EXPECT_TRUE(session->isDirty());
    // Save As suggests the session's name and the folder of its original.
    EXPECT_EQ(dialogs.saveAsSuggestions[0],
              std::make_pair(std::string("Lesson.pdf"), std::optional<fs::path>(folder)));
}

// ---- Guards ---------------------------------------------------------------------------------

TEST_F(Documents, OneSaveAtATimeAndNoCloseWhileSaving) {
    auto session = open(original);
    std::string nested, closing;
    // saveAs takes a function as the path chooser, which runs while the session is marked as
    // saving. Returning std::nullopt cancels, and the marking must still be cleared afterwards.
    manager->saveAs(session->id(), [&](DocumentSession& s) -> std::optional<fs::path> {
        EXPECT_TRUE(s.isSaving());
        try {
            manager->save(s.id());
        } catch (const DocumentStateError& e) {
            nested = e.what();
        }
        try {
            manager->close(s.id());
        } catch (const DocumentStateError& e) {
            closing = e.what();
        }
        return std::nullopt;
    });
    EXPECT_EQ(nested, "A save operation is already running for this document.");
    EXPECT_EQ(closing, "A document cannot close while it is being saved.");
    EXPECT_FALSE(session->isSaving());
    // The refused close left the session open.
    EXPECT_EQ(manager->sessions().size(), 1u);
}

TEST_F(Documents, OpeningIsGuardedAndCancellable) {
    std::string second;
    // The hook clears itself first so that the nested openPdf cannot run it again.
    dialogs.duringOpen = [&] {
        dialogs.duringOpen = nullptr;
        EXPECT_TRUE(manager->isOpening());
        try {
            manager->openPdf();
        } catch (const DocumentStateError& e) {
            second = e.what();
        }
    };
    dialogs.openPaths.push_back(std::nullopt);
    // Only the outer call takes the queued std::nullopt, so it returns nullptr as a cancel while
    // the nested call was refused.
    EXPECT_EQ(manager->openPdf(), nullptr);
    EXPECT_EQ(second, "A PDF is already being opened.");
    EXPECT_FALSE(manager->isOpening());

    // A file that cannot be read or parsed adds nothing.
    writeText(folder / "broken.pdf", "not a pdf at all");
    for (const fs::path& p : {folder / "missing.pdf", folder / "broken.pdf"}) {
        dialogs.openPaths.push_back(p);
        // Both a missing file and bytes that are not a PDF throw, and the opening flag is cleared
        // each time.
        EXPECT_ANY_THROW(manager->openPdf()) << p;
        EXPECT_FALSE(manager->isOpening());
    }
    EXPECT_TRUE(manager->sessions().empty());
    EXPECT_FALSE(manager->activeSessionId());
}

// ---- Protected files --------------------------------------------------------------------------

std::string commandOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    // stderr is merged into the result. A status of -1 means the command did not exit normally.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    const int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The first Ink annotation on page 1 as pikepdf reads it with the password: its count on each
// page, then whether its appearance stream decrypts to path painting.
std::string inkWithPassword(const fs::path& file, const std::string& password) {
    // The script prints the Ink count per page and then a Python bool that is true when the first
    // Ink annotation's appearance stream contains a move (m), a line (l) or curve (c), and a
    // stroke (S).
    const fs::path script = file.parent_path() / "ink_with_password.py";
    writeText(script,
              "import pikepdf,sys\n"
              "p=pikepdf.open(sys.argv[1],password=sys.argv[2])\n"
              "inks=[[a for a in pg.obj.get('/Annots',[]) if a.get('/Subtype')=='/Ink']"
              " for pg in p.pages]\n"
              "ap=inks[0][0].AP.N.read_bytes() if inks[0] else b''\n"
              "print(','.join(str(len(i)) for i in inks),"
              " b' m' in ap and (b' l' in ap or b' c' in ap) and b'S' in ap)\n");
    const std::string out = commandOutput("/usr/bin/python3 '" + script.string() + "' '" +
                                          file.string() + "' '" + password + "'");
    fs::remove(script);
    // Trailing newlines are cut so the result compares directly with "1,0 True".
    return out.substr(0, out.find_last_not_of('\n') + 1);
}

// A file protected by a user password: a wrong password is asked again (with the retry flag),
// the right one opens it, and the saved working copy is encrypted as the file was (qpdf shows
// the same handler and refuses it without the password), with the ink readable through it.
TEST_F(Documents, ProtectedFilesAskForThePasswordAndSaveEncrypted) {
    if (!haveCommand("qpdf")) SKIP_OR_FAIL("qpdf is not installed");
    if (!havePikepdf()) SKIP_OR_FAIL("pikepdf (python3-pikepdf) is not installed");
    struct Case {
        const char* name;
        const char* encrypt;
    } cases[] = {
        {"AES-256", "256 --"},
        {"AES-128", "128 --use-aes=y --"},
        {"RC4-128", "128 --use-aes=n --"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (std::string("Protected ") + c.name + ".pdf");
        const std::string name = file.filename().string();
        int status = 0;
        const std::string made =
            commandOutput(std::string("qpdf --allow-weak-crypto --encrypt 'Tafel 2025' owner-pw ") +
                              c.encrypt + " '" + original.string() + "' '" + file.string() + "'",
                          &status);
        ASSERT_EQ(status, 0) << made;

        dialogs.passwordQuestions.clear();
        // The first password differs only in case, so it must be refused and the question asked
        // again with the retry flag set.
        dialogs.passwords = {std::string("tafel 2025"), std::string("Tafel 2025")};
        auto session = open(file);
        ASSERT_TRUE(session);
        EXPECT_EQ(dialogs.passwordQuestions,
                  (std::vector<std::pair<std::string, bool>>{{name, false}, {name, true}}));
        EXPECT_TRUE(dialogs.messages.empty());
        drawInk(*session, 0);
        ASSERT_TRUE(manager->save(session->id()));
        const fs::path copy = *session->workingPath();
        // Even encrypted, the working copy begins with the protected file's bytes, so the update
        // is appended rather than written as a new file.
        EXPECT_EQ(readText(copy).compare(0, readText(file).size(), readText(file)), 0);

        const std::string handler = "qpdf --show-encryption --password='Tafel 2025' ";
        const std::string before = commandOutput(handler + "'" + file.string() + "'");
        EXPECT_NE(before.find("R = "), std::string::npos) << before;
        // The same qpdf encryption report for both files shows that the copy kept the original's
        // handler and revision.
        EXPECT_EQ(commandOutput(handler + "'" + copy.string() + "'"), before);
        commandOutput("qpdf --check '" + copy.string() + "'", &status);
        // qpdf exits with status 2 on errors, so it failing without the password shows that the
        // copy stays encrypted.
        EXPECT_EQ(status, 2) << "the working copy opens without the password";
        const std::string checked =
            commandOutput("qpdf --check --password='Tafel 2025' '" + copy.string() + "'", &status);
        EXPECT_TRUE(status == 0 || status == 3) << checked;
        EXPECT_EQ(inkWithPassword(copy, "Tafel 2025"), "1,0 True");
        manager->close(session->id());
    }

    // The owner password opens the file too; cancelling the question opens nothing and says
    // nothing.
    const fs::path file = folder / "Protected AES-256.pdf";
    dialogs.passwordQuestions.clear();
    // One owner password answer that opens the file shows the owner password is accepted on the
    // first question.
    dialogs.passwords = {std::string("owner-pw")};
    auto owner = open(file);
    ASSERT_TRUE(owner);
    EXPECT_EQ(dialogs.passwordQuestions.size(), 1u);
    manager->close(owner->id());
    // Answering std::nullopt cancels the open, which returns null and shows no message.
    dialogs.passwords = {std::nullopt};
    EXPECT_EQ(open(file), nullptr);
    EXPECT_FALSE(manager->isOpening());
    EXPECT_TRUE(dialogs.messages.empty());
}

// ---- Closing ----------------------------------------------------------------------------------

TEST_F(Documents, ClosingAChangedDocumentAsks) {
    DocumentActions actions(*manager, dialogs);
    auto session = open(original);
    drawInk(*session);

    // Cancel must leave the tab open with its ink still pending, because nothing was committed or
    // saved.
    dialogs.closeChoices.push_back(CloseDocumentChoice::cancel);
    EXPECT_FALSE(actions.closeDocument(session->id()));
    EXPECT_EQ(manager->sessions().size(), 1u);
    EXPECT_TRUE(session->isDirty());
    EXPECT_TRUE(session->editing().hasPendingInk()) << "Cancel lost the drawn ink";
    // The false flag means a document with an original is not offered Save As on close.
    EXPECT_EQ(dialogs.closeQuestions.back(), std::make_pair(std::string("Lesson.pdf"), false));

    dialogs.closeChoices.push_back(CloseDocumentChoice::save);
    EXPECT_TRUE(actions.closeDocument(session->id()));
    EXPECT_TRUE(manager->sessions().empty());
    // Choosing Save writes the first working copy, named by the fixed date.
    const fs::path copy = folder / "Lesson_2025-03-05.pdf";
    EXPECT_EQ(dialogs.messages.back(), "Saved: " + copy.string());
    EXPECT_EQ(readText(original), originalBytes);
    // The session is disposed some time after the close, so the test waits up to 2000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->isDisposed(); }, 2000));
    if (havePikepdf()) {
        EXPECT_EQ(inkPerPage(copy), "1,0");
    } else {
        ADD_FAILURE() << "pikepdf (python3-pikepdf) is needed to read the saved file";
    }

    auto again = open(original);
    drawInk(*again);
    // Don't Save closes the tab without writing any file in the folder.
    dialogs.closeChoices.push_back(CloseDocumentChoice::discard);
    const auto files = filesIn(folder);
    EXPECT_TRUE(actions.closeDocument(again->id()));
    EXPECT_TRUE(manager->sessions().empty());
    EXPECT_EQ(filesIn(folder), files) << "Don't Save wrote a file";

    // A clean document closes without a question.
    auto clean = open(original);
    // A session with no changes closes without asking, so the count of questions stays the same.
    const size_t asked = dialogs.closeQuestions.size();
    EXPECT_TRUE(actions.closeDocument(clean->id()));
    EXPECT_EQ(dialogs.closeQuestions.size(), asked);
}

TEST_F(Documents, ClosingAChangedBoardOffersSaveAsAndStaysWhenItIsCancelled) {
    DocumentActions actions(*manager, dialogs);
    auto board = manager->openTemplate(Bytes::copyOf(originalBytes), "Lined Paper.pdf",
                                       folder / "Lined.pdf");
    drawInk(*board);
    dialogs.closeChoices.push_back(CloseDocumentChoice::save);
    // The board has no original, so Save on close becomes Save As. Cancelling that keeps the board
    // open and closeDocument returns false.
    dialogs.saveAsPaths.push_back(std::nullopt);
    EXPECT_FALSE(actions.closeDocument(board->id()));
    EXPECT_EQ(dialogs.closeQuestions.back(), std::make_pair(std::string("Lined Paper.pdf"), true));
    EXPECT_EQ(manager->sessions().size(), 1u);

    dialogs.closeChoices.push_back(CloseDocumentChoice::save);
    dialogs.saveAsPaths.push_back(folder / "Lines.pdf");
    EXPECT_TRUE(actions.closeDocument(board->id()));
    EXPECT_TRUE(fs::exists(folder / "Lines.pdf"));
}

// ---- Tabs -------------------------------------------------------------------------------------

TEST(ReorderSessionIds, Table) {
    const std::vector<std::string> order = {"a", "b", "c", "d"};
    struct Case {
        const char* source;
        const char* target;
        bool after;
        std::vector<std::string> expected;
    } cases[] = {
        {"a", "c", false, {"b", "a", "c", "d"}}, {"a", "c", true, {"b", "c", "a", "d"}},
        {"d", "a", false, {"d", "a", "b", "c"}}, {"b", "a", true, {"a", "b", "c", "d"}},
        {"b", "c", false, {"a", "b", "c", "d"}}, {"b", "b", true, {"a", "b", "c", "d"}},
        {"x", "a", false, {"a", "b", "c", "d"}}, {"a", "x", false, {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentManager::reorderSessionIds(order, c.source, c.target, c.after),
                  c.expected)
            << c.source << " " << c.target << " " << c.after;
}

TEST_F(Documents, TabsActivateCloseAndRememberWhereTheyWere) {
    std::vector<DocumentViewport> restored;
    bool disposedFlags[3] = {false, false, false};
    std::vector<FakeViewer*> viewers;
    manager.reset();
    DocumentManager::Options o;
    o.fileSystem = &files;
    o.dialogs = &dialogs;
    o.preferencesStore = DocumentManager::storeOpener(store);
    // Viewers are made in open order, so the n-th viewer writes to disposedFlags[n] and viewers[n]
    // belongs to tabs[n].
    o.viewerFactory = [&](PdfEditingController&) {
        auto v = std::make_unique<FakeViewer>();
        v->restored = &restored;
        v->disposed = &disposedFlags[viewers.size()];
        viewers.push_back(v.get());
        return v;
    };
    manager = std::make_unique<DocumentManager>(std::move(o));
    std::vector<std::shared_ptr<DocumentSession>> tabs;
    for (int i = 0; i < 3; ++i) tabs.push_back(open(original));
    int notifications = 0;
    manager->addListener([&] { ++notifications; });
    // Opening a document activates it, so the last one opened is active.
    EXPECT_EQ(manager->activeSessionId(), tabs[2]->id());
    EXPECT_NE(tabs[0]->id(), tabs[1]->id());

    viewers[2]->current = DocumentViewport{4, 0.25, 0.5, 2.0};
    // Because nothing is captured for tab 0, activating it later must not restore anything.
    viewers[0]->current = std::nullopt;  // not laid out: nothing is captured
    // Switching away from tab 2 stores its viewer's viewport in the session.
    EXPECT_TRUE(manager->activate(tabs[0]->id()));
    EXPECT_EQ(tabs[2]->savedViewport(), (DocumentViewport{4, 0.25, 0.5, 2.0}));
    EXPECT_TRUE(restored.empty()) << "restored a viewport that was never captured";
    // Coming back to tab 2 restores its stored viewport once; tab 0 has none to store or restore.
    EXPECT_TRUE(manager->activate(tabs[2]->id()));
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0], (DocumentViewport{4, 0.25, 0.5, 2.0}));
    EXPECT_FALSE(tabs[0]->savedViewport());
    EXPECT_FALSE(manager->activate("document-unknown"));
    EXPECT_GT(notifications, 0);

    EXPECT_TRUE(manager->moveSession(tabs[2]->id(), tabs[0]->id(), false));
    // After the first move tab 2 already sits before tab 0, so the same move changes nothing and
    // returns false.
    EXPECT_FALSE(manager->moveSession(tabs[2]->id(), tabs[0]->id(), false));
    // Order now 2, 0, 1; closing the active first tab activates its right-hand neighbour.
    EXPECT_TRUE(manager->close(tabs[2]->id()));
    EXPECT_EQ(manager->activeSessionId(), tabs[0]->id());
    // Disposal waits until the event loop lets go of the session, so the flag is still false right
    // after close.
    EXPECT_FALSE(disposedFlags[2]) << "disposed before the page let go of it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tabs[2]->isDisposed(); }, 2000));
    EXPECT_TRUE(disposedFlags[2]);
    // Closing the last tab of the strip activates the new last one.
    manager->activate(tabs[1]->id());
    EXPECT_TRUE(manager->close(tabs[1]->id()));
    EXPECT_EQ(manager->activeSessionId(), tabs[0]->id());
    EXPECT_TRUE(manager->close(tabs[0]->id()));
    EXPECT_FALSE(manager->activeSessionId());
    // A second close of the same id returns false.
    EXPECT_FALSE(manager->close(tabs[0]->id()));

    // Disposal disposes what is still open, and the manager says nothing afterwards.
    viewers.clear();
    bool lastDisposed = false;
    auto last = open(original);
    viewers.back()->disposed = &lastDisposed;
    const int before = notifications;
    manager->dispose();
    EXPECT_TRUE(last->isDisposed());
    EXPECT_TRUE(lastDisposed);
    EXPECT_TRUE(manager->sessions().empty());
    // Ink drawn on a disposed session must not reach the manager's listeners.
    drawInk(*last);
    EXPECT_EQ(notifications, before);
}

TEST_F(Documents, DirtyFollowsPendingInkAndUndo) {
    auto session = open(original);
    int notified = 0;
    session->addListener([&] { ++notified; });
    drawInk(*session);
    EXPECT_TRUE(session->isDirty()) << "pending ink is a change";
    // Finishing the stroke commits it, which keeps the session dirty.
    session->editing().finishInk();
    EXPECT_TRUE(session->isDirty());
    EXPECT_GT(notified, 0);
    session->editing().undo();
    // Dirty compares against the saved revision, so undoing the only change makes the session
    // clean again.
    EXPECT_FALSE(session->isDirty()) << "undo back to the saved revision";
}

// ---- Preferences -------------------------------------------------------------------------------

TEST_F(Documents, BoardToolStylesAreWrittenOnTheFirstRunOnly) {
    // Preferences are prepared asynchronously, so the test waits up to 2000 ms before reading
    // them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->preferencesPrepared(); }, 2000));
    PdfEditingPreferences& prefs = manager->preferences();
    EXPECT_EQ(prefs.color(), 0xFF1E88E5u);
    EXPECT_EQ(prefs.strokeWidth(), 3.0);
    EXPECT_EQ(prefs.textValue("toolbarDock"), "left");
    auto ink = prefs.storedScope("ink");
    ASSERT_TRUE(ink);
    EXPECT_EQ((*ink)["strokeWidth"], 3.0);
    auto rectangle = prefs.storedScope("rectangle");
    ASSERT_TRUE(rectangle);
    // The rectangle scope stores a null fill colour.
    EXPECT_TRUE((*rectangle)["shapeFillColor"].is_null());
    // This flag in the store marks the first run as done, so the next manager leaves the user's
    // values alone.
    EXPECT_EQ(store->getBool(DocumentManager::kToolStylesInitializedKey), true);

    // The user's own choices since then survive the next start.
    prefs.setStrokeWidth(7);
    prefs.setColor(0xFF43A047);
    prefs.set("toolbarDock", std::string("right"));
    prefs.writeScopedStyle("ink", {"strokeWidth"}, {{"strokeWidth", 9.0}});
    // The new manager uses the same store, so it sees the flag and the changed values.
    manager.reset();
    manager = makeManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->preferencesPrepared(); }, 2000));
    PdfEditingPreferences& again = manager->preferences();
    EXPECT_EQ(again.strokeWidth(), 7.0);
    EXPECT_EQ(again.color(), 0xFF43A047u);
    EXPECT_EQ(again.textValue("toolbarDock"), "right");
    EXPECT_EQ((*again.storedScope("ink"))["strokeWidth"], 9.0);
}

TEST_F(Documents, SessionsShareOnePreferencesObject) {
    auto a = open(original);
    auto b = open(original);
    // Opening documents must wait until preferences are ready, so the flag is already true here.
    ASSERT_TRUE(manager->preferencesPrepared()) << "a document opened before the styles were set";
    // One stroke width set on the manager reaches both sessions because they share a single
    // preferences object.
    manager->preferences().setStrokeWidth(5);
    a->editing().setTool(PdfEditTool::rectangle);
    ASSERT_TRUE(a->editing().addRectangle(0, PdfRect(50, 50, 150, 150)));
    ASSERT_TRUE(b->editing().addRectangle(0, PdfRect(50, 50, 150, 150)));
    EXPECT_TRUE(a->isDirty());
    EXPECT_TRUE(b->isDirty());
}

}  // namespace
}  // namespace chalkor
