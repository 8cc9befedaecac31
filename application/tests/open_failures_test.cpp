// Files that do not open: what the window says about them (in plain words, never a type name of
// the code), that no tab opens and that the window goes on working, from the home screen's Open
// PDF and from the command line. Protected files: the password question, its retry line, and a
// protected document that the render threads draw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <fstream>

#include "application/document_errors.h"
#include "application/home_screen.h"
#include "application/main_page.h"
#include "application/password_dialog.h"
#include "application/session_documents.h"
#include "application/tests/xvfb_support.h"
#include "host/messaging/messenger.h"
#include "pdf_cos/errors.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/viewer/render_pipeline.h"
#include "pdf_editor/viewer/viewer_controller.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Assets folder under the build directory; every MainPage built here is given it through
// MainPageOptions::assetsDir.
const QString kAssets = QStringLiteral(CHALKOR_BINARY_DIR "/data/assets");

// Runs during static initialisation, before any test, so Qt's standard locations point at its test
// folders rather than the user's own; the bool only exists to run the lambda.
const bool kTestPaths = [] {
    QStandardPaths::setTestModeEnabled(true);
    return true;
}();

// Binary mode keeps bytes such as "\r\n" and NUL unchanged; the temporary stream is flushed and
// closed at the end of the statement, and an empty string leaves an empty file.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Wraps `error` in an exception_ptr inside a DocumentOpenError named "Lesson.pdf", as an open
// failure carries its cause, and returns the text describeFailure makes of it.
template <typename E>
std::string described(E error) {
    return describeFailure(DocumentOpenError("Lesson.pdf", std::make_exception_ptr(error)));
}

// The expected texts use the name "Lesson.pdf" from the DocumentOpenError, not the path
// "/a/Lesson.pdf"; only the errno `code` varies between cases.
std::string describedFile(int code) {
    return described(
        DocumentFileError("The file could not be opened.", "/a/Lesson.pdf", OsError{"open", code}));
}

// Each case pairs the text produced from one kind of failure with the sentence the window must
// show; cases without a DocumentOpenError show that "The file" takes the place of a missing name.
TEST(FailureDescriptions, EngineAndSystemFailuresInPlainWords) {
    struct Case {
        std::string description;
        std::string expected;
    } cases[] = {
        {described(CosParseException("not a PDF: missing %PDF- header")),
         "Lesson.pdf is not a PDF file."},
        {described(CosParseException("document has no /Root catalog")),
         "Lesson.pdf is damaged beyond repair."},
        {described(CosParseException("cross-reference recovery found no objects in the file", 9)),
         "Lesson.pdf is damaged beyond repair."},
        {described(CosPasswordException()), "Lesson.pdf is protected by a password."},
        {described(UnsupportedEncryptionException("/V 3")),
         "Lesson.pdf is encrypted in a way Chalkor cannot read."},
        {described(UnsupportedFilterException("/Foo")),
         "Lesson.pdf is compressed in a way Chalkor cannot read."},
        {described(std::bad_alloc()), "There was not enough memory to open Lesson.pdf."},
        {describeFailure(DocumentOpenError::emptyFile("Lesson.pdf")), "Lesson.pdf is empty."},
        {describedFile(ENOENT),
         "Lesson.pdf was not found. It may have been moved, renamed or "
         "deleted."},
        {describedFile(ENOTDIR),
         "Lesson.pdf was not found. It may have been moved, renamed or "
         "deleted."},
        {describedFile(EACCES), "Chalkor is not allowed to read Lesson.pdf (permission denied)."},
        {describedFile(EISDIR), "Lesson.pdf is a folder, not a PDF file."},
        {describedFile(ENODEV), "Lesson.pdf is a device or a pipe, not a PDF file."},
        {describedFile(EFBIG), "Lesson.pdf is too large to open (more than 2 GiB)."},
        {describedFile(ELOOP), "Lesson.pdf could not be read (Too many levels of symbolic links)."},
        // Without a file name (a page inserted from bytes, a failed save).
        {describeFailure(CosParseException("not a PDF: missing %PDF- header")),
         "The file is not a PDF file."},
        {describeFailure(CosPasswordException()), "The file is protected by a password."},
        {describeFailure(DocumentFileError("The file could not be created.", "/a/Lesson_1.pdf",
                                           OsError{"open", EACCES})),
         "The file could not be created. (/a/Lesson_1.pdf: Permission denied)"},
        {describeFailure(DocumentStateError("A PDF is already being opened.")),
         "A PDF is already being opened."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.description, c.expected);
        // Beyond the exact text, no description may contain "Exception", so no class name of the
        // engine reaches the window.
        EXPECT_EQ(c.description.find("Exception"), std::string::npos) << c.description;
    }
    // The log keeps the engine's own words.
    const DocumentOpenError error("Lesson.pdf",
                                  std::make_exception_ptr(CosParseException("bad xref", 120)));
    // Unlike describeFailure, failureDetail keeps the engine's class name and the byte offset
    // given as the second constructor argument, 120 here.
    EXPECT_EQ(failureDetail(error), "Lesson.pdf: CosParseException at byte 120: bad xref");
}

// The platform's files, except that one name is refused as the system refuses an unreadable
// file (tests run as root, for whom a mode of 000 reads fine).
struct LockedFileSystem : FileSystem {
    // Every call that is not refused is passed to the platform's file system.
    FileSystem& native = nativeFileSystem();
    Bytes readFile(const fs::path& path) override {
        // Only the file name is compared, so a "locked.pdf" in any folder is refused; the EACCES
        // it carries gives "Chalkor is not allowed to read ... (permission denied)".
        if (path.filename() == "locked.pdf")
            throw DocumentFileError("The file could not be opened.", path, OsError{"open", EACCES});
        return native.readFile(path);
    }
    bool exists(const fs::path& p) override { return native.exists(p); }
    std::optional<FileIdentity> identity(const fs::path& p) override { return native.identity(p); }
    std::unique_ptr<NewFile> createNew(const fs::path& p) override { return native.createNew(p); }
    void replace(const fs::path& a, const fs::path& b) override { native.replace(a, b); }
    bool remove(const fs::path& p) noexcept override { return native.remove(p); }
};

// Answers the file picker with a path and the password question from a list.
struct PickingDialogs : DocumentDialogs {
    // Returned as is each time the picker is asked; tests set it before clicking Open PDF.
    std::optional<fs::path> openPath;
    // Answers are taken from the front, one per question; once the list is empty every question
    // gets nullopt.
    std::vector<std::optional<std::string>> passwords;
    std::vector<std::string> messages;
    std::optional<fs::path> chooseOpenPdf() override { return openPath; }
    // Save-as picks nothing, replacing is refused and unsaved changes are discarded, so no other
    // question can block a test.
    std::optional<fs::path> chooseSaveAsPath(const std::string&,
                                             const std::optional<fs::path>&) override {
        return std::nullopt;
    }
    bool confirmReplace(const fs::path&) override { return false; }
    CloseDocumentChoice askSaveChanges(const std::string&, bool) override {
        return CloseDocumentChoice::discard;
    }
    // With {"a", nullopt}, the first question gets "a" and every later one nullopt.
    std::optional<std::string> askPassword(const std::string&, bool) override {
        if (passwords.empty()) return std::nullopt;
        auto p = passwords.front();
        passwords.erase(passwords.begin());
        return p;
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }
};

class OpenFailures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        MainPageOptions options;
        options.assetsDir = kAssets;
        // Copying the shared_ptr lets the session share the fixture's dialogs, so setting
        // dialogs->openPath in a test reaches the session built here.
        auto picking = dialogs;
        auto store = std::make_shared<PdfMemoryPreferencesStore>();
        LockedFileSystem* files = &lockedFiles;
        // Factory the page calls to build its document session; each session gets a fresh
        // in-memory preferences store and the locked file system.
        options.makeDocuments = [picking, store, files](MainPage&) {
            DocumentManager::Options o;
            o.preferencesStore = DocumentManager::storeOpener(store);
            o.fileSystem = files;
            return std::make_shared<SessionDocuments>(picking, o);
        };
        page = std::make_unique<MainPage>(messenger.appSide(), options);
        page->resize(1100, 760);
        page->show();
    }
    fs::path path(const std::string& name) { return fs::path(dir.path().toStdString()) / name; }

    // Members are destroyed in reverse order, so `page`, declared last, goes before the file
    // system and dialogs its documents point to.
    Messenger messenger;
    QTemporaryDir dir;
    LockedFileSystem lockedFiles;
    std::shared_ptr<PickingDialogs> dialogs = std::make_shared<PickingDialogs>();
    std::unique_ptr<MainPage> page;
};

// Letter pages cut just before their catalog: the objects are there, the document is not.
std::string withoutCatalog() {
    // The sound three-page document as text; the cut below keeps every object before the catalog.
    const std::string whole = test_documents::letterPages(3).toString();
    const size_t catalog = whole.find("/Catalog");
    // Finds the last " obj" at or before "/Catalog", the header of the catalog object; "endobj"
    // does not match since it has no space before "obj".
    const size_t start = whole.rfind(" obj", catalog);
    // Cuts after the newline that ends the line before that header: from "...endobj\n5 0 obj\n<<
    // /Type /Catalog" it keeps "...endobj\n".
    return whole.substr(0, whole.rfind('\n', start) + 1);
}

TEST_F(OpenFailures, BadInputsOpenNoTabAndSaySoInPlainWords) {
    writeBytes(path("notes.txt"), "Bring the compasses on Monday.\n");
    // The length 16 is given so the embedded NUL bytes are written rather than ending the string.
    writeBytes(path("photo.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    writeBytes(path("empty.pdf"), "");
    writeBytes(path("truncated.pdf"), withoutCatalog());
    // Only the header and a comment line, no objects, which counts as damaged rather than not a
    // PDF.
    writeBytes(path("header only.pdf"), "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    // A sound document; only LockedFileSystem makes it unreadable.
    writeBytes(path("locked.pdf"), test_documents::letterPages(1).toString());
    // A folder given as the file to open.
    fs::create_directory(path("lectures"));
    // The folder is made, filled and removed, so "gone/lesson.pdf" names a path whose folder no
    // longer exists.
    fs::create_directory(path("gone"));
    writeBytes(path("gone/lesson.pdf"), test_documents::letterPages(1).toString());
    fs::remove_all(path("gone"));
    // A link that points at itself, so opening it fails with too many levels of symbolic links.
    fs::create_symlink(path("loop.pdf"), path("loop.pdf"));
    // A named pipe; mkfifo returns 0 on success.
    ASSERT_EQ(::mkfifo(path("pipe.pdf").c_str(), 0600), 0);

    struct Case {
        std::string file;
        std::string description;
    } cases[] = {
        {"notes.txt", "notes.txt is not a PDF file."},
        {"photo.png", "photo.png is not a PDF file."},
        {"empty.pdf", "empty.pdf is empty."},
        {"truncated.pdf", "truncated.pdf is damaged beyond repair."},
        {"header only.pdf", "header only.pdf is damaged beyond repair."},
        {"locked.pdf", "Chalkor is not allowed to read locked.pdf (permission denied)."},
        {"lectures", "lectures is a folder, not a PDF file."},
        {"gone/lesson.pdf",
         "lesson.pdf was not found. It may have been moved, renamed or deleted."},
        {"loop.pdf", "loop.pdf could not be read (Too many levels of symbolic links)."},
        {"pipe.pdf", "pipe.pdf is a device or a pipe, not a PDF file."},
    };
    auto* open = page->homeScreen()->findChild<QPushButton*>("chalkor-home-open-pdf");
    ASSERT_TRUE(open);
    const QString shots = QStringLiteral(CHALKOR_BINARY_DIR "/screenshots/open-failures");
    QDir().mkpath(shots);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Both the home screen and the command line put this prefix before the description.
        const std::string expected = "Could not open PDF: " + c.description;
        // From the home screen's Open PDF.
        dialogs->openPath = path(c.file);
        // The checks just after the click expect the open flow to have finished and reported by
        // the time click returns.
        open->click();
        EXPECT_EQ(page->message().toStdString(), expected);
        EXPECT_TRUE(page->documents().tabs().empty());
        EXPECT_TRUE(page->showHome());
        // An enabled button shows the failed open left no flow pending.
        EXPECT_TRUE(open->isEnabled()) << "the open flow stayed busy";
        // '/' is replaced so "gone/lesson.pdf" is saved as the single file "gone_lesson.pdf".
        page->grab().save(shots + "/" + QString::fromStdString(c.file).replace('/', '_') + ".png");
        // From the command line.
        QString error;
        // openFile returns false and writes into `error` the same text the window shows.
        EXPECT_FALSE(page->openFile(QString::fromStdString(path(c.file).string()), &error));
        EXPECT_EQ(error.toStdString(), expected);
        EXPECT_EQ(page->message().toStdString(), expected);
        EXPECT_TRUE(page->documents().tabs().empty());
    }

    // The window goes on working: a sound file opens as a tab after all that.
    writeBytes(path("sound.pdf"), test_documents::letterPages(2).toString());
    dialogs->openPath = path("sound.pdf");
    open->click();
    // One tab after ten failures in a row shows none of them left state behind.
    ASSERT_EQ(page->documents().tabs().size(), 1u) << page->message().toStdString();
    EXPECT_FALSE(page->showHome());
    ASSERT_NE(page->viewerController(), nullptr);
    EXPECT_EQ(page->viewerController()->pageCount(), 2);
}

bool haveQpdf() {
    // `command -v` exits with 0 only when qpdf is found on the PATH.
    return std::system("command -v qpdf >/dev/null 2>&1") == 0;
}

// A copy of `plain` protected by the user password `password` (AES-256).
bool encrypt(const fs::path& plain, const fs::path& out, const std::string& password) {
    // Paths and password sit inside single quotes, so none of them may contain a single quote;
    // "256" selects AES-256 and the owner password is fixed.
    const std::string command = "qpdf --encrypt '" + password + "' owner-pw 256 -- '" +
                                plain.string() + "' '" + out.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(PasswordDialog, MasksTheEntryAndSaysWhenToRetry) {
    for (bool retry : {false, true}) {
        PasswordDialog dialog("Lesson.pdf", retry);
        dialog.show();
        auto* field = dialog.findChild<QLineEdit*>("chalkor-password-field");
        auto* error = dialog.findChild<QLabel*>("chalkor-password-error");
        ASSERT_TRUE(field && error);
        EXPECT_EQ(dialog.windowTitle(), "Password required");
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(dialog.findChild<QLabel*>("chalkor-password-prompt")
                        ->text()
                        .startsWith("Lesson.pdf is protected by a password."));
        // The retry line is visible only when `retry` is true, but its text is set either way.
        EXPECT_EQ(error->isVisible(), retry);
        EXPECT_EQ(error->text(), "The password is not correct. Try again.");
    }
    // Enter gives the typed text; Cancel gives nothing.
    for (bool cancel : {false, true}) {
        // ask runs its own modal loop and blocks, so the typing is queued to run once that loop
        // starts.
        QTimer::singleShot(0, [cancel] {
            auto* dialog = dynamic_cast<PasswordDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            auto* field = dialog->findChild<QLineEdit*>("chalkor-password-field");
            QTest::keyClicks(field, "s3cret pw");
            if (cancel)
                dialog->findChild<QPushButton*>("chalkor-password-cancel")->click();
            else
                QTest::keyClick(field, Qt::Key_Return);
        });
        // Gives the typed text on Return and nullopt on Cancel.
        const auto answer = PasswordDialog::ask(nullptr, "Lesson.pdf", false);
        if (cancel)
            EXPECT_FALSE(answer);
        else
            EXPECT_EQ(answer, std::optional<std::string>("s3cret pw"));
    }
}

// The window's own dialogs: a wrong password, the retry line, the right one; the document shows
// its page, drawn by the render threads with the password.
TEST(ProtectedFileWindow, WrongThenRightPasswordOpensAndDraws) {
    if (!haveQpdf()) SKIP_OR_FAIL("qpdf is not installed");
    QTemporaryDir dir;
    const fs::path plain = fs::path(dir.path().toStdString()) / "plain.pdf";
    const fs::path locked = fs::path(dir.path().toStdString()) / "Lesson.pdf";
    // Each page fills a blue rectangle, giving the render threads something to draw.
    writeBytes(plain, test_documents::letterPagesWith(2, [](int) {
                          return std::string("0 0 1 rg 100 100 400 500 re f");
                      }).toString());
    ASSERT_TRUE(encrypt(plain, locked, "Tafel 2025"));

    Messenger messenger;
    MainPageOptions options;
    options.assetsDir = kAssets;
    MainPage page(messenger.appSide(), options);
    page.resize(900, 700);
    page.show();

    std::vector<bool> retryShown;
    QTimer driver;
    driver.setInterval(20);
    // openFile blocks while each password dialog is modal, so this timer fires inside the dialogs'
    // loops every 20 ms; the "answered" property makes each dialog get exactly one answer despite
    // repeated ticks.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<PasswordDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("answered").toBool()) return;
        dialog->setProperty("answered", true);
        retryShown.push_back(dialog->findChild<QLabel*>("chalkor-password-error")->isVisible());
        auto* field = dialog->findChild<QLineEdit*>("chalkor-password-field");
        // The first answer differs only in case, "tafel" against "Tafel", so it is refused and the
        // second dialog shows the retry line.
        QTest::keyClicks(field, retryShown.size() == 1 ? "tafel 2025" : "Tafel 2025");
        QTest::keyClick(field, Qt::Key_Return);
    });
    driver.start();
    QString error;
    ASSERT_TRUE(page.openFile(QString::fromStdString(locked.string()), &error))
        << error.toStdString();
    driver.stop();
    // Two dialogs: the first without the retry line, the second with it.
    EXPECT_EQ(retryShown, (std::vector<bool>{false, true}));
    EXPECT_EQ(page.message(), QString());
    ASSERT_NE(page.viewerController(), nullptr);
    EXPECT_EQ(page.viewerController()->pageCount(), 2);
    PdfRenderPipeline* pipeline = page.pipeline();
    ASSERT_NE(pipeline, nullptr);
    // At least one drawn page applied within 10 s shows the render threads opened the protected
    // file with the password.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pipeline->stats().resultsApplied > 0; }, 10000))
        << pipeline->stats().lastFailure;
    EXPECT_EQ(pipeline->stats().failures, 0u) << pipeline->stats().lastFailure;
}

}  // namespace
}  // namespace chalkor
