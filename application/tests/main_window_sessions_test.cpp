// The main page over the real document manager: boards from the installed templates, the page
// commands as edits of the document, the signed-PDF question, saving and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fstream>

#include "application/home_screen.h"
#include "application/main_page.h"
#include "application/session_documents.h"
#include "application/session_editor.h"
#include "application/template_catalog.h"
#include "application/tests/fake_documents.h"
#include "host/messaging/messenger.h"
#include "pdf_cos/document_builder.h"
#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_editor/editing/preferences_store.h"

namespace chalkor {
namespace {

// Assets as installed in the build tree under CHALKOR_BINARY_DIR, so these tests need the build to
// have copied the data there.
const QString kAssets = QStringLiteral(CHALKOR_BINARY_DIR "/data/assets");

// Answers for the document manager's own questions, set through the public fields. Open and
// save-as return whatever path is set. Replacing a file is always confirmed and a password is
// never given. Each save-changes question is counted and answered with closeChoice, which starts
// as cancel. Messages are collected so a failed save can print the last one.
class AnsweringDialogs : public DocumentDialogs {
public:
    std::optional<std::filesystem::path> openPath;
    std::optional<std::filesystem::path> saveAsPath;
    CloseDocumentChoice closeChoice = CloseDocumentChoice::cancel;
    std::vector<std::string> messages;
    int closeAsked = 0;

    std::optional<std::filesystem::path> chooseOpenPdf() override { return openPath; }
    std::optional<std::filesystem::path> chooseSaveAsPath(
        const std::string&, const std::optional<std::filesystem::path>&) override {
        return saveAsPath;
    }
    bool confirmReplace(const std::filesystem::path&) override { return true; }
    CloseDocumentChoice askSaveChanges(const std::string&, bool) override {
        ++closeAsked;
        return closeChoice;
    }
    std::optional<std::string> askPassword(const std::string&, bool) override {
        return std::nullopt;
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }
};

// Merges stderr into stdout and returns everything the command printed, read 512 bytes at a time.
// The result is an empty string when the pipe cannot be opened.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

// True only when the shell's command -v finds the named tool; all of its output is discarded.
bool hasTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A one-page PDF with the given form (none when null).
Bytes pdfWithForm(const CosDictPtr& form) {
    // Objects are added before they are filled in, because a reference only needs the added
    // object. The page and the pages node point at each other through Parent and Kids. The catalog
    // is added last and its reference is what build receives. The page box is 200 by 200.
    CosDocumentBuilder b;
    auto pageDict = CosDictionary::make();
    auto pages = CosDictionary::make();
    auto pageRef = b.add(pageDict);
    auto pagesRef = b.add(pages);
    pageDict->set("Type", cosName("Page"));
    pageDict->set("Parent", pagesRef);
    pageDict->set("MediaBox", CosArray::make({cosInt(0), cosInt(0), cosInt(200), cosInt(200)}));
    pages->set("Type", cosName("Pages"));
    pages->set("Kids", CosArray::make({pageRef}));
    pages->set("Count", cosInt(1));
    auto catalog = CosDictionary::make();
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", pagesRef);
    if (form) catalog->set("AcroForm", b.add(form));
    return b.build(b.add(catalog));
}

// Builds an AcroForm dictionary holding the given fields. SigFlags is written only when set; the
// cases below name its value 1 SignaturesExist, 2 AppendOnly and 3 both.
CosDictPtr form(std::optional<int> sigFlags, std::vector<CosPtr> fields = {}) {
    auto f = CosDictionary::make();
    f->set("Fields", CosArray::make(std::move(fields)));
    if (sigFlags) f->set("SigFlags", cosInt(*sigFlags));
    return f;
}

// Each field is named "f". With withValue it gets an empty dictionary as V, which the cases below
// show is enough for a signature field to count as signed.
CosPtr field(const char* type, bool withValue) {
    auto f = CosDictionary::make();
    f->set("FT", cosName(type));
    f->set("T", CosString::make("f"));
    if (withValue) f->set("V", CosDictionary::make());
    return f;
}

// SigFlags 3 includes the SignaturesExist value, so this document counts as signed with no field
// at all.
Bytes signedPdf() {
    return pdfWithForm(form(3));
}

// The table shows two ways to count as signed: the SignaturesExist flag (1 or 3), or a Sig field
// with a value. AppendOnly alone, an empty signature field and a text field with a value all count
// as unsigned.
TEST(DocumentSignatures, FormFlagsAndSignatureFieldsCount) {
    struct Case {
        const char* name;
        CosDictPtr form;
        bool expected;
    } cases[] = {
        {"no form", nullptr, false},
        {"empty form", form(std::nullopt), false},
        {"SignaturesExist", form(1), true},
        {"AppendOnly alone", form(2), false},
        {"both flags", form(3), true},
        {"signed field", form(std::nullopt, {field("Sig", true)}), true},
        {"empty signature field", form(std::nullopt, {field("Sig", false)}), false},
        {"text field with value", form(0, {field("Tx", true)}), false},
    };
    for (const auto& c : cases) {
        auto document = PdfDocument::open(pdfWithForm(c.form));
        EXPECT_EQ(documentHasSignatures(*document), c.expected) << c.name;
    }
}

class MainWindowSessions : public ::testing::Test {
protected:
    // Runs the page over real session documents. The page's own questions come from
    // ScriptedDialogs, while the document manager's questions come from AnsweringDialogs.
    void SetUp() override {
        MainPageOptions options;
        options.assetsDir = kAssets;
        options.dialogs = pageDialogs;
        // Copied into locals so the factory captures the shared pointers by value rather than the
        // fixture. Preferences are kept in memory, so nothing is written to the platform's
        // folders.
        auto answering = dialogs;
        auto store = std::make_shared<PdfMemoryPreferencesStore>();
        options.makeDocuments = [answering, store](MainPage&) {
            DocumentManager::Options o;
            o.preferencesStore = DocumentManager::storeOpener(store);
            return std::make_shared<SessionDocuments>(answering, o);
        };
        page = std::make_unique<MainPage>(messenger.appSide(), options);
        page->resize(1100, 800);
        page->show();
        // The cast holds only because makeDocuments above returns SessionDocuments. The pointer is
        // usable only while page exists.
        documents = static_cast<SessionDocuments*>(&page->documents());
    }

    // Returns null when no session is open. document() and the helpers that use it dereference
    // without a check, so call them only after a board is active.
    std::shared_ptr<DocumentSession> active() { return documents->manager().activeSession(); }
    PdfDocument& document() { return *active()->editing().document(); }
    int pages() { return int(document().pages().size()); }
    std::vector<int> rotations() {
        std::vector<int> out;
        for (const auto& p : document().pages()) out.push_back(p->rotation());
        return out;
    }
    std::string path(const std::string& name) { return dir.path().toStdString() + "/" + name; }

    Messenger messenger;
    std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
    std::shared_ptr<testing::ScriptedDialogs> pageDialogs =
        std::make_shared<testing::ScriptedDialogs>();
    std::unique_ptr<MainPage> page;
    SessionDocuments* documents = nullptr;
    QTemporaryDir dir;
};

TEST_F(MainWindowSessions, ABoardFromATemplateTakesPageCommandsAndSavesAs) {
    // Card 1 is the catalogue's second entry, Graph Paper; the session takes its name from the
    // template plus ".pdf".
    page->homeScreen()->cards()[1]->click();
    ASSERT_TRUE(active()) << page->message().toStdString();
    EXPECT_EQ(active()->name(), "Graph Paper.pdf");
    EXPECT_FALSE(page->showHome());
    // The installed asset is the protected file of the board.
    ASSERT_TRUE(active()->protectedPath());
    // The board's protected path is the installed template file itself. This is why the plain save
    // below has to ask for a new location.
    EXPECT_EQ(*active()->protectedPath(),
              std::filesystem::path(
                  installedAssetPath(kAssets, chalkorTemplates()[1].pdfAsset()).toStdString()));
    auto* editor = page->findChild<QStackedWidget*>("chalkor-editors")->currentWidget();
    ASSERT_TRUE(dynamic_cast<SessionEditor*>(editor));
    EXPECT_EQ(pages(), 1);

    // The picker is scripted to choose catalogue index 5.
    pageDialogs->pickTemplate = [] { return 5; };
    page->addPageFromTemplate();
    EXPECT_EQ(pages(), 2) << page->message().toStdString();
    page->duplicateLastPage();
    EXPECT_EQ(pages(), 3) << page->message().toStdString();
    // Lets the jumps queued by the earlier commands land before the current page is read. The
    // rotation then applies to whichever page that is.
    QTest::qWait(20);
    int current = documents->currentPage(active()->id());
    page->rotateCurrentPage(90);
    std::vector<int> expected{0, 0, 0};
    // For example, if the viewer is on index 2, the expected rotations are {0, 0, 90}.
    expected[size_t(current)] = 90;
    EXPECT_EQ(rotations(), expected) << page->message().toStdString();
    // Insert a PDF (the lined template, one page) after the current page.
    std::string lined = installedAssetPath(kAssets, chalkorTemplates()[2].pdfAsset()).toStdString();
    pageDialogs->insertPdf = [&] { return std::optional(std::filesystem::path(lined)); };
    page->insertPdfAfterCurrentPage();
    EXPECT_EQ(pages(), 4) << page->message().toStdString();
    EXPECT_TRUE(active()->isDirty());

    // Deleting down to one page; the last one is refused.
    for (int i = 0; i < 5; ++i) {
        // Four pages and five attempts: three deletions leave one page, and the last two are
        // refused with the message checked below.
        page->deleteCurrentPage();
        QTest::qWait(10);
    }
    EXPECT_EQ(pages(), 1);
    EXPECT_EQ(page->message(), "The only page of a document cannot be deleted.");

    // Save on a board that has no file yet asks where to save it.
    dialogs->saveAsPath = path("board.pdf");
    // With saveAsPath set, saving the fileless board writes there. Afterwards the session is clean
    // and named after the new file.
    page->save(false);
    ASSERT_TRUE(std::filesystem::exists(path("board.pdf")))
        << (dialogs->messages.empty() ? "" : dialogs->messages.back());
    EXPECT_FALSE(active()->isDirty());
    EXPECT_EQ(active()->name(), "board.pdf");
    // Only the qpdf checks are skipped without the tool; everything above has already run.
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed (scripts/deps.sh)";
    // qpdf must report a file without syntax or stream errors and exactly one page.
    EXPECT_NE(run("qpdf --check '" + path("board.pdf") + "'").find("No syntax or stream"),
              std::string::npos);
    EXPECT_EQ(run("qpdf --show-npages '" + path("board.pdf") + "'"), "1\n");
}

// The editor of a board drawn by the render workers, saved as a screenshot beside the home
// screen's.
TEST_F(MainWindowSessions, EditorScreenshot) {
    // Opens the same Graph Paper board as the card click, without going through the home screen.
    page->openTemplate(1);
    ASSERT_TRUE(active()) << page->message().toStdString();
    auto* editor = dynamic_cast<SessionEditor*>(
        page->findChild<QStackedWidget*>("chalkor-editors")->currentWidget());
    ASSERT_TRUE(editor);
    bool final = false;
    // Any page reaching its final drawing ends the wait; up to ten seconds are allowed for the
    // render workers.
    QObject::connect(editor->view(), &PdfViewerWidget::pageFinal, [&](int) { final = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return final; }, 10000)) << "no page was drawn";
    QImage shot = page->grab().toImage();
    QString dirPath = QStringLiteral(CHALKOR_BINARY_DIR "/screenshots");
    QDir().mkpath(dirPath);
    ASSERT_TRUE(shot.save(dirPath + "/editor_graph_paper.png"));
    std::printf("screenshot: %s/editor_graph_paper.png\n", dirPath.toStdString().c_str());
    // The page is white on the viewer's dark background, with the grid's blue on it.
    QImage view = editor->view()->viewport()->grab().toImage();
    QPoint centre(view.width() / 2, view.height() / 2);
    // Samples every second pixel in each direction. A pixel counts when its blue is above 150 and
    // exceeds its red by more than 20.
    int blueish = 0;
    for (int y = 0; y < view.height(); y += 2)
        for (int x = 0; x < view.width(); x += 2) {
            QColor c = view.pixelColor(x, y);
            if (c.blue() > c.red() + 20 && c.blue() > 150) ++blueish;
        }
    EXPECT_GT(blueish, 100) << "no grid lines on the page";
    // The centre must differ from the viewer's background colour, so the page has to cover it.
    EXPECT_NE(view.pixel(centre), PdfViewerWidget::kBackground);
}

TEST_F(MainWindowSessions, RotatingASignedPdfAsksFirst) {
    Bytes bytes = signedPdf();
    // The raw bytes are written to disk and opened through the manager directly, without the
    // page's open command.
    std::ofstream(path("signed.pdf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    documents->manager().openFile(path("signed.pdf"));
    ASSERT_TRUE(active());
    EXPECT_TRUE(documents->hasSignatures(active()->id()));
    // Declining the question must leave the rotation at 0 and the session clean.
    pageDialogs->signedAnswer = [] { return false; };
    page->rotateCurrentPage(90);
    EXPECT_EQ(pageDialogs->signedAsked, 1);
    EXPECT_EQ(rotations(), std::vector<int>{0});
    EXPECT_FALSE(active()->isDirty());
    pageDialogs->signedAnswer = [] { return true; };
    // Turning -90 from 0 is stored as 270.
    page->rotateCurrentPage(-90);
    EXPECT_EQ(rotations(), std::vector<int>{270});
}

TEST_F(MainWindowSessions, ClosingAChangedBoardAsks) {
    page->openTemplate(0);
    ASSERT_TRUE(active());
    page->duplicateLastPage();
    ASSERT_TRUE(active()->isDirty());
    std::string id = active()->id();
    // Cancel answers the save-changes question but keeps the session and its tab.
    dialogs->closeChoice = CloseDocumentChoice::cancel;
    page->closeDocument(id);
    EXPECT_EQ(dialogs->closeAsked, 1);
    EXPECT_TRUE(documents->manager().findById(id));
    EXPECT_TRUE(page->hasOpenDocuments());
    // Discard closes the session without saving, and with no board left the page returns to the
    // home screen.
    dialogs->closeChoice = CloseDocumentChoice::discard;
    page->closeDocument(id);
    EXPECT_FALSE(documents->manager().findById(id));
    EXPECT_TRUE(page->showHome());
    EXPECT_FALSE(page->hasOpenDocuments());
    QTest::qWait(20);  // the session is disposed on a later turn
}

// After switching tabs by key, the keys reach the document now shown: focus left in the hidden
// editor (or in one of its fields) would keep the tool letters from the board.
TEST_F(MainWindowSessions, TabSwitchHandsTheKeysToTheShownBoard) {
    // Activates the window so keyboard focus and key clicks reach its widgets.
    page->activateWindow();
    page->openTemplate(1);
    page->openTemplate(2);
    ASSERT_EQ(documents->manager().sessions().size(), 2u) << page->message().toStdString();
    auto* editors = page->findChild<QStackedWidget*>("chalkor-editors");
    for (int step = 0; step < 2; ++step) {
        // Ctrl+Tab goes to the focused widget, or to the page itself when nothing has focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page.get(),
                        Qt::Key_Tab, Qt::ControlModifier);
        QTest::qWait(20);
        auto* editor = dynamic_cast<SessionEditor*>(editors->currentWidget());
        ASSERT_TRUE(editor);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && editor->isAncestorOf(focus)) << "step " << step;
        // R must switch the shown board's editor to the rectangle tool, which proves the key
        // reached that editor.
        QTest::keyClick(focus, Qt::Key_R);
        QTest::qWait(10);
        EXPECT_EQ(editor->commands().activeTool(), PdfEditTool::rectangle) << "step " << step;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_P);
    }
}

}  // namespace
}  // namespace chalkor
