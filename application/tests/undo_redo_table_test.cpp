// Undo and redo of every kind of edit the board makes, with saves in between: after each step,
// after Ctrl+Z and after Ctrl+Y the board is saved and the working copy is read back by qpdf and
// pikepdf, which must see exactly the document the step, its undo or its redo should leave.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "application/main_page.h"
#include "application/session_documents.h"
#include "application/session_editor.h"
#include "application/template_catalog.h"
#include "application/tests/fake_documents.h"
#include "application/tests/xvfb_support.h"
#include "host/messaging/messenger.h"
#include "pdf_document/document.h"
#include "pdf_editor/editing/preferences_store.h"

namespace chalkor {
namespace {

// Assets directory under the build tree. SetUp finds the Blank Page template in it, and MainPage
// gets it as its assets directory.
const QString kAssets = QStringLiteral(CHALKOR_BINARY_DIR "/data/assets");

// Dialogs for the session's documents that never wait on a person. The file choosers return
// nothing, a replace is always confirmed, no password is given and messages are dropped, so no
// step can hang on a dialog.
class NoDialogs : public DocumentDialogs {
public:
    std::optional<std::filesystem::path> chooseOpenPdf() override { return std::nullopt; }
    std::optional<std::filesystem::path> chooseSaveAsPath(
        const std::string&, const std::optional<std::filesystem::path>&) override {
        return std::nullopt;
    }
    bool confirmReplace(const std::filesystem::path&) override { return true; }
    // Cancel keeps the document open if anything asks to close it while it has changes.
    CloseDocumentChoice askSaveChanges(const std::string&, bool) override {
        return CloseDocumentChoice::cancel;
    }
    std::optional<std::string> askPassword(const std::string&, bool) override {
        return std::nullopt;
    }
    void showMessage(const std::string&) override {}
};

// Runs a shell command with stderr folded into stdout and returns all of its text. `status`, when
// given, gets pclose's raw wait status, so only a clean exit 0 reads as 0. If popen fails, the
// result is empty and `status` is left untouched.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

// The shell's `command -v` succeeds when the name resolves to something runnable; its output is
// discarded and only the exit status counts.
bool hasProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What pikepdf sees: the page count, each page's rotation and its annotations, an Ink with the
// number of its strokes ("Ink2"), a Line with its end ("Line>ClosedArrow"), a cloudy Polygon as
// "Cloud".
std::string readBack(const std::string& pdf) {
    // Each page prints as "rotation:names", with pages joined by " | ". A page without annotations
    // prints "0:". The rotation is taken modulo 360 in Python, so a /Rotate of -90 prints 270 and
    // 450 prints 90.
    static const char* script = R"(import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
out = []
for p in pdf.pages:
    names = []
    for a in p.obj.get('/Annots', []):
        s = str(a.get('/Subtype'))[1:]
        if s == 'Ink':
            s += str(len(a.get('/InkList')))
        if s == 'Line' and '/LE' in a and str(a.LE[1]) != '/None':
            s += '>' + str(a.LE[1])[1:]
        if s == 'Polygon' and '/BE' in a:
            s = 'Cloud'
        names.append(s)
    out.append('%d:%s' % (int(p.obj.get('/Rotate', 0)) % 360, ','.join(names)))
print(' | '.join(out))
)";
    // A file of this process's own: tests of this suite run side by side.
    static const std::string path = [] {
        // The name carries the process id, so two test processes never share the script file.
        const std::string p =
            QDir::temp()
                .filePath(QString("chalkor-readback-%1.py").arg(QCoreApplication::applicationPid()))
                .toStdString();
        // The temporary stream is flushed and closed at the end of this statement, so the script
        // is complete before the first run.
        std::ofstream(p) << script;
        return p;
    }();
    int status = 0;
    // Both paths go in single quotes so that spaces in the temporary directory stay inside one
    // argument.
    std::string out = run("/usr/bin/python3 '" + path + "' '" + pdf + "'", &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Trailing newlines are trimmed so the result compares directly with the table's strings. A
    // failure returns Python's error text under a prefix, so the comparison fails and shows the
    // reason.
    return status == 0 ? out : "pikepdf failed: " + out;
}

class UndoRedoTable : public ::testing::Test {
protected:
    // Missing oracles are checked first, before any file or window is made, so a skip leaves
    // nothing behind.
    void SetUp() override {
        if (!hasProgram("qpdf")) SKIP_OR_FAIL("qpdf is missing (scripts/deps.sh installs it)");
        if (std::system("/usr/bin/python3 -c 'import pikepdf' >/dev/null 2>&1") != 0)
            SKIP_OR_FAIL("pikepdf is missing (scripts/deps.sh installs python3-pikepdf)");
        ASSERT_TRUE(dir.isValid());
        // A board of its own: the Blank Page template copied beside its working copies.
        const ChalkorTemplate& blank = chalkorTemplates().at(0);
        const QString asset = installedAssetPath(kAssets, blank.pdfAsset());
        // The copy gets owner read and write explicitly, because QFile::copy carries over the
        // installed asset's mode, which may not allow writing.
        original = dir.filePath("board.pdf").toStdString();
        ASSERT_TRUE(QFile::copy(asset, QString::fromStdString(original))) << asset.toStdString();
        QFile::setPermissions(QString::fromStdString(original),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        MainPageOptions options;
        options.assetsDir = kAssets;
        options.dialogs = pageDialogs;
        auto store = std::make_shared<PdfMemoryPreferencesStore>();
        auto answering = std::make_shared<NoDialogs>();
        // The lambda holds both shared pointers by value, so the dialogs and the in-memory
        // preferences outlive SetUp.
        options.makeDocuments = [answering, store](MainPage&) {
            DocumentManager::Options o;
            o.preferencesStore = DocumentManager::storeOpener(store);
            return std::make_shared<SessionDocuments>(answering, o);
        };
        page = std::make_unique<MainPage>(messenger.appSide(), options);
        page->resize(1100, 800);
        page->show();
        // Key clicks later go to this window, so it must be active before the file is opened.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        ASSERT_TRUE(page->openFile(QString::fromStdString(original)));
        // The static_cast holds because makeDocuments above always builds a SessionDocuments.
        documents = static_cast<SessionDocuments*>(&page->documents());
        QTest::qWait(50);
    }

    // There is one open document, so the active session is always the board opened in SetUp.
    PdfEditingController& editing() { return documents->manager().activeSession()->editing(); }

    // Saves and reads the working copy back; qpdf must find nothing wrong with it.
    std::string saved() {
        // When no working copy exists or qpdf rejects it, the string returned cannot match any
        // table entry, so the step fails with the reason in its message.
        page->save(false);
        auto session = documents->manager().activeSession();
        if (!session->workingPath()) return "not saved";
        const std::string path = session->workingPath()->string();
        int status = 0;
        // `status` is the raw wait status, so even qpdf's warnings exit of 3 arrives as 768, which
        // is nonzero and fails here.
        const std::string check = run("qpdf --check '" + path + "'", &status);
        if (status != 0) return "qpdf --check failed: " + check;
        return readBack(path);
    }

    // The page commands act on the page in view.
    void show(int index) {
        QTest::qWait(20);
        // Zoomed in, so that one page fills the view and is the current one.
        page->viewerController()->setZoom(3);
        page->viewerController()->jumpToPage(index, 0);
        QTest::qWait(20);
        // A failed ASSERT here returns only from show; the enclosing lambda and test carry on, and
        // the next save records the mismatch.
        ASSERT_EQ(page->viewerController()->currentPage(), index);
    }

    void key(Qt::Key k, Qt::KeyboardModifiers m) {
        // The wait lets the shortcut be handled before the following save.
        QTest::keyClick(page.get(), k, m);
        QTest::qWait(20);
    }

    Messenger messenger;
    std::shared_ptr<testing::ScriptedDialogs> pageDialogs =
        std::make_shared<testing::ScriptedDialogs>();
    std::unique_ptr<MainPage> page;
    SessionDocuments* documents = nullptr;
    QTemporaryDir dir;
    std::string original;
};

TEST_F(UndoRedoTable, EveryEditUndoesAndRedoesAcrossSaves) {
    // The ellipse uses this box moved 150 to the right, and the cloud uses it moved 100 down, so
    // the shapes do not overlap.
    const PdfRect box(100, 500, 200, 560);
    struct Step {
        const char* name;
        std::function<void()> edit;
        const char* after;  // what the saved file holds after the step
    };
    // Every lambda captures this one controller, so all steps edit the same session.
    auto& c = editing();
    const std::vector<Step> steps = {
        {"ink",
         [&] {
             c.addInkStroke(0, {{100, 700}, {200, 700}, {300, 700}});
             c.finishInk();
         },
         "0:Ink1"},
        {"erase across the stroke",
         [&] {
             // The vertical cut at x 200 crosses the stroke drawn at y 700 and splits it in two,
             // so the Ink annotation then lists two strokes.
             ASSERT_TRUE(c.sliceErase(0, {{200, 720}, {200, 680}}));
         },
         "0:Ink2"},
        {"rectangle", [&] { ASSERT_TRUE(c.addRectangle(0, box)); }, "0:Ink2,Square"},
        {"ellipse", [&] { ASSERT_TRUE(c.addEllipse(0, box.translated(150, 0))); },
         "0:Ink2,Square,Circle"},
        {"cloud", [&] { ASSERT_TRUE(c.addCloudPolygon(0, box.translated(0, -100))); },
         "0:Ink2,Square,Circle,Cloud"},
        {"line",
         [&] {
             ASSERT_TRUE(c.addLine(0, {100, 300}, {200, 350}, false));
         },
         "0:Ink2,Square,Circle,Cloud,Line"},
        {"arrow",
         [&] {
             ASSERT_TRUE(c.addLine(0, {100, 250}, {200, 250}, true));
         },
         "0:Ink2,Square,Circle,Cloud,Line,Line>ClosedArrow"},
        {"polyline",
         [&] {
             c.setTool(PdfEditTool::polyline);
             c.addDraftPoint(0, {300, 300});
             c.addDraftPoint(0, {350, 330});
             c.addDraftPoint(0, {400, 300});
             ASSERT_TRUE(c.finishDraft());
         },
         "0:Ink2,Square,Circle,Cloud,Line,Line>ClosedArrow,PolyLine"},
        {"polygon",
         [&] {
             c.setTool(PdfEditTool::polygon);
             c.addDraftPoint(0, {300, 200});
             c.addDraftPoint(0, {350, 230});
             c.addDraftPoint(0, {400, 200});
             ASSERT_TRUE(c.finishDraft());
             // The tool is cleared once the last draft is finished, so the steps that follow start
             // with no tool.
             c.setTool(std::nullopt);
         },
         "0:Ink2,Square,Circle,Cloud,Line,Line>ClosedArrow,PolyLine,Polygon"},
        {"text box", [&] { ASSERT_TRUE(c.placeFreeText(0, "Hello", 60, 150)); },
         "0:Ink2,Square,Circle,Cloud,Line,Line>ClosedArrow,PolyLine,Polygon,FreeText"},
        {"note", [&] { ASSERT_TRUE(c.addNote(0, 500, 800, "Remember")); },
         "0:Ink2,Square,Circle,Cloud,Line,Line>ClosedArrow,PolyLine,Polygon,FreeText,Text"},
        {"stamp", [&] { ASSERT_TRUE(c.placeStamp(0, "APPROVED", 300, 100)); },
         "0:Ink2,Square,Circle,Cloud,Line,Line>ClosedArrow,PolyLine,Polygon,FreeText,Text,"
         "Stamp"},
        {"duplicate last page", [&] { page->duplicateLastPage(); },
         "0:Ink2,Square,Circle,Cloud,Line,Line>ClosedArrow,PolyLine,Polygon,FreeText,Text,"
         "Stamp | 0:"},
        {"rotate",
         [&] {
             // After the page is duplicated, the view may be on the new page, so page 0 is brought
             // into view before rotating.
             show(0);
             page->rotateCurrentPage(90);
         },
         "90:Ink2,Square,Circle,Cloud,Line,Line>ClosedArrow,PolyLine,Polygon,FreeText,Text,"
         "Stamp | 0:"},
        {"move page down",
         [&] {
             show(0);
             // Moving page 0 down by one swaps the two pages, so the annotated page, rotated by
             // 90, becomes the second.
             page->moveCurrentPage(1);
         },
         "0: | 90:Ink2,Square,Circle,Cloud,Line,Line>ClosedArrow,PolyLine,Polygon,FreeText,"
         "Text,Stamp"},
        {"delete page",
         [&] {
             show(1);
             // Page 1 is now the annotated page; deleting it leaves only the blank duplicate,
             // which reads as "0:".
             page->deleteCurrentPage();
         },
         "0:"},
    };
    // This is the baseline before any edit. Each step's undo must bring the file back to the
    // previous step's result.
    std::string before = saved();
    ASSERT_EQ(before, "0:");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        QTest::qWait(20);
        const std::string after = saved();
        EXPECT_EQ(after, step.after);
        // Each step goes through undo, redo, undo again, then the Ctrl+Shift+Z redo, with a save
        // after every move, so each state is checked on disk.
        key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(saved(), before) << "after Ctrl+Z";
        key(Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(saved(), after) << "after Ctrl+Y";
        key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(saved(), before) << "after the second Ctrl+Z";
        key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(saved(), after) << "after Ctrl+Shift+Z";
        // Chaining the steps means each undo only has to take back the last step, not the whole
        // table.
        before = after;
    }
    // Past every save, all the way back to the opened file.
    while (editing().canUndo()) key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(saved(), "0:");
}

TEST_F(UndoRedoTable, TheButtonsFollowWhatCanBeUndone) {
    auto* undo = page->findChild<QWidget*>("pdf-toolbar-undo");
    auto* redo = page->findChild<QWidget*>("pdf-toolbar-redo");
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    // A freshly opened board has nothing to undo or redo.
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    ASSERT_TRUE(editing().addRectangle(0, PdfRect(100, 100, 200, 200)));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    QTest::mouseClick(undo, Qt::LeftButton);
    // Revision 0 is the file as it was opened; the redo below brings it back to 1.
    EXPECT_EQ(editing().revision(), 0u);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(redo->isEnabled());
    QTest::mouseClick(redo, Qt::LeftButton);
    EXPECT_EQ(editing().revision(), 1u);
    // The save shows that the redo restored the rectangle in the file itself, not only in the
    // buttons' state.
    EXPECT_EQ(saved(), "0:Square");
}

}  // namespace
}  // namespace chalkor
