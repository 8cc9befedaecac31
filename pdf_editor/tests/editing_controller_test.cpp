// The editing controller: revisions, undo and redo, pending ink, tool changes and the eraser,
// checked on real files, with qpdf reading every revision we make.
#include "pdf_editor/editing/editing_controller.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "pdf_cos/errors.h"
#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/annotation_editing.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes and moves the vector into Bytes; a path that cannot be opened
// yields an empty buffer rather than an error.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return Bytes::adopt(std::move(data));
}

// CHALKOR_CORPUS_DIR is a build-time macro, and every sample lives under its sample-files folder.
fs::path corpusFile(const char* name) {
    return fs::path(CHALKOR_CORPUS_DIR) / "sample-files" / name;
}

// Writes the bytes to a temporary file named after the process id, runs qpdf --check on it, then
// deletes the file, so tests in other processes do not share one path.
bool qpdfAccepts(const Bytes& bytes) {
    const fs::path file =
        fs::temp_directory_path() / ("chalkor-controller-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // std::system returns a wait status, not the exit code, which is why the code below needs
    // WEXITSTATUS to see exit code 3.
    const int rc = std::system(("qpdf --check '" + file.string() + "' >/dev/null 2>&1").c_str());
    fs::remove(file);
    // 0: fine; 3: warnings only (files of other producers may bring their own).
    return rc == 0 || WEXITSTATUS(rc) == 3;
}

// Each test gets a fresh controller on the four-page pdflatex sample, backed by an in-memory
// preferences store, and skips when the corpus is absent.
class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path file = corpusFile("004-pdflatex-4-pages__pdflatex-4-pages.pdf");
        if (!fs::exists(file)) GTEST_SKIP() << "corpus file missing: " << file;
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        // qWaitFor runs the Qt event loop until ready() holds or 2000 ms pass; the controller is
        // built only after preferences are ready.
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(readFile(file), *prefs);
        // Counts every change notification so tests can check that a no-op edit sends none.
        controller->addListener([&] { ++notifications; });
    }

    // Counts Ink annotations on a page of the controller's current document, so the count follows
    // undo and redo.
    size_t inkCount(int page) {
        size_t n = 0;
        for (const auto& a : pdfPageAnnotations(controller->document(), page))
            if (a.subtype() == "Ink") ++n;
        return n;
    }

    // Declared before controller, so C++ destroys it after the controller that was handed *prefs.
    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
    int notifications = 0;
};

// Three shape edits make revisions 1 to 3, and prefixes[k] holds the bytes after k edits, with
// prefixes[0] being the opened file.
TEST_F(Controller, RevisionsUndoAndRedo) {
    const size_t opened = controller->bytes().size();
    std::vector<Bytes> prefixes = {controller->bytes()};
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(50, 50, 150, 120)));
    prefixes.push_back(controller->bytes());
    ASSERT_TRUE(controller->addEllipse(0, PdfRect(200, 200, 260, 240)));
    prefixes.push_back(controller->bytes());
    ASSERT_TRUE(controller->addLine(0, {10, 10}, {300, 400}, true));
    prefixes.push_back(controller->bytes());
    EXPECT_EQ(controller->revision(), 3u);
    EXPECT_TRUE(controller->isModified());
    // The last revision was appended to the file as it stood after two edits, so its base length
    // is prefixes[2].size().
    EXPECT_EQ(controller->revisionDelta()->baseLength, prefixes[2].size());
    // Only page 0 carried annotation changes in the last revision.
    EXPECT_EQ(controller->lastRevisionImpact().annotationPages, std::set<int>{0});

    // Each prefix is a whole file other readers accept, and the opened file stays a prefix.
    if (std::system("command -v qpdf >/dev/null 2>&1") == 0) {
        // Every intermediate file, not just the last, must pass qpdf.
        for (const auto& p : prefixes) EXPECT_TRUE(qpdfAccepts(p));
    } else {
        // Unlike the corpus test below, a missing qpdf fails this test instead of skipping it.
        ADD_FAILURE() << "qpdf is needed for this check";
    }
    // Edits only append: the first opened bytes of the final file are the opened file byte for
    // byte.
    EXPECT_EQ(std::memcmp(prefixes[3].data(), prefixes[0].data(), opened), 0);

    const auto annotsAfter = pdfPageAnnotations(controller->document(), 0).size();
    // The render stamp of page 0 is taken before undoing, so the change it shows can be compared
    // afterwards.
    const int64_t stamp = controller->pageRenderStamp(0);
    controller->undo();
    controller->undo();
    // Two undos from revision 3 leave revision 1 and two fewer annotations.
    EXPECT_EQ(controller->revision(), 1u);
    EXPECT_EQ(pdfPageAnnotations(controller->document(), 0).size(), annotsAfter - 2);
    EXPECT_GT(controller->pageRenderStamp(0), stamp);  // stamps only grow
    // Redo restores the second revision exactly, so the length matches prefixes[2] again.
    controller->redo();
    EXPECT_EQ(controller->bytes().size(), prefixes[2].size());
    EXPECT_EQ(pdfPageAnnotations(controller->document(), 0).size(), annotsAfter - 1);
    // From revision 2 the first two undos reach revision 0, and the third finds nothing to undo,
    // leaving the opened length.
    controller->undo();
    controller->undo();
    controller->undo();
    EXPECT_FALSE(controller->canUndo());
    EXPECT_EQ(controller->bytes().size(), opened);
    // Page 1 was never edited and must still match the opened file; page 0, edited and then
    // undone, is expected not to match.
    EXPECT_TRUE(controller->pageMatchesOpenedFile(1));
    EXPECT_FALSE(controller->pageMatchesOpenedFile(0));

    // A new edit after undo discards the redo revisions.
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(1, 1, 20, 20)));
    // Editing at revision 0 makes a new revision 1 and drops the two revisions that redo could
    // have brought back.
    EXPECT_FALSE(controller->canRedo());
    EXPECT_EQ(controller->revision(), 1u);
}

TEST_F(Controller, AnEditThatWritesNothingMakesNoRevision) {
    const int before = notifications;
    // apply reports false when the edit writes nothing, and then neither revision nor listeners
    // change.
    EXPECT_FALSE(controller->apply([](PdfEditor&) {}));
    EXPECT_EQ(controller->revision(), 0u);
    EXPECT_EQ(notifications, before);
    // A throwing edit leaves every revision as it was.
    EXPECT_THROW(controller->apply([](PdfEditor& e) { PdfAnnotationEditing(e).addInk(0, {}, {}); }),
                 std::invalid_argument);
    // addInk with empty lists throws invalid_argument out of apply, and the revision count stays
    // at 0.
    EXPECT_EQ(controller->revision(), 0u);
}

// Strokes drawn in quick succession stay pending and are then committed together as one
// annotation.
TEST_F(Controller, QuickStrokesBecomeOneInkAnnotation) {
    controller->setTool(PdfEditTool::ink);
    // Choosing the ink tool switches preferences to the ink scope, whose colour is ARGB
    // 0xFF1E88E5.
    EXPECT_EQ(prefs->color(), 0xFF1E88E5u);  // the ink scope's defaults
    const size_t before = inkCount(0);
    controller->addInkStroke(0, {{100, 100}, {120, 110}, {140, 100}});
    controller->addInkStroke(0, {{100, 200}, {150, 210}});
    // A one-point stroke that also passes a one-entry list of doubles.
    controller->addInkStroke(0, {{300, 300}}, std::vector<double>{0.9});
    // Pending strokes are not yet written, so no revision exists.
    EXPECT_EQ(controller->revision(), 0u);

    // Undo takes back the last pending stroke only, without a revision; redo restores it.
    controller->undo();
    // strokesOn lists the pending strokes of a page, here three minus the undone one.
    EXPECT_EQ(controller->strokesOn(0).size(), 2u);
    EXPECT_EQ(controller->revision(), 0u);
    controller->redo();
    EXPECT_EQ(controller->strokesOn(0).size(), 3u);

    // Waits up to 3 s for the pending ink to commit without any call, then expects exactly one
    // revision.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->hasPendingInk(); }, 3000));
    EXPECT_EQ(controller->revision(), 1u);
    ASSERT_EQ(inkCount(0), before + 1);
    auto annots = pdfPageAnnotations(controller->document(), 0);
    const auto& ink = annots.back();
    EXPECT_EQ(ink.inkList()->size(), 3u);
    // The annotation keeps only the RGB part: 0xFF1E88E5 is stored as 0x1E88E5.
    EXPECT_EQ(ink.color(), 0x1E88E5);
    EXPECT_EQ(ink.borderWidth(), 3);
}

TEST_F(Controller, ToolChangesCommitInk) {
    controller->setTool(PdfEditTool::ink);
    controller->addInkStroke(0, {{10, 10}, {50, 50}});
    // Switching to a shape tool commits pending ink synchronously, as the checks right after show.
    controller->setTool(PdfEditTool::rectangle);  // at once
    EXPECT_FALSE(controller->hasPendingInk());
    EXPECT_EQ(controller->revision(), 1u);

    controller->setTool(PdfEditTool::ink);
    controller->addInkStroke(0, {{10, 100}, {200, 100}});
    // Switching to the eraser commits on the next event-loop turn instead, so ink is still pending
    // right after.
    controller->setTool(PdfEditTool::eraser);  // on the next turn of the event loop
    EXPECT_TRUE(controller->hasPendingInk());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->hasPendingInk(); }, 1000));
    EXPECT_EQ(controller->revision(), 2u);

    // The eraser cuts the stroke in two; undo restores it; redo cuts it again.
    prefs->setEraserRadius(5);
    // Strokes in the newest annotation on page 0, which is the ink just committed.
    auto strokesOfLastInk = [&] {
        auto annots = pdfPageAnnotations(controller->document(), 0);
        return annots.back().inkList()->size();
    };
    EXPECT_EQ(strokesOfLastInk(), 1u);
    // The vertical segment x=100, y 90 to 110, crosses the stroke at y=100 (x 10 to 200),
    // splitting it into two strokes.
    ASSERT_TRUE(controller->sliceErase(0, {{100, 90}, {100, 110}}));
    EXPECT_EQ(strokesOfLastInk(), 2u);
    controller->undo();
    EXPECT_EQ(strokesOfLastInk(), 1u);
    controller->redo();
    EXPECT_EQ(strokesOfLastInk(), 2u);
    // The same annotation erased again, after the document absorbed the earlier cut in place.
    ASSERT_TRUE(controller->sliceErase(0, {{150, 90}, {150, 110}}));
    // A cut at x=150 splits the right-hand piece again: three strokes.
    EXPECT_EQ(strokesOfLastInk(), 3u);
}

// The eraser leaves ink the user cannot see or has protected, and with a colour filter only
// ink of that colour goes.
TEST_F(Controller, TheEraserCutsOnlyInkItMay) {
    // One case: annotation flags set on the stroke, the eraser colour filter at erase time, and
    // whether a cut is expected.
    struct Row {
        const char* name;
        int64_t flags;
        int64_t colorFilter;  // -1: every colour
        bool cut;
    };
    // Flag values 2, 4, 64 and 128 are the PDF annotation bits the row names give.
    const Row rows[] = {
        {"plain ink", 0, -1, true},
        {"hidden", 2, -1, false},
        {"read-only", 64, -1, false},
        {"locked", 128, -1, false},
        {"printable only", 4, -1, true},
        {"filter of its colour", 0, 0x1060C0, true},
        {"filter of another colour", 0, 0xC01010, false},
    };
    prefs->setEraserRadius(5);
    // Each row draws at its own height, 140 to 380 in steps of 40, so an erase at that height
    // touches only its own stroke.
    int y = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        y += 40;
        // The filter is reset to every colour before each row draws, so the previous row's filter
        // does not carry over.
        prefs->set("eraserColorFilter", int64_t(-1));
        // With alpha dropped this colour is 0x1060C0, which the matching filter row uses.
        controller->setColor(0xFF1060C0);
        controller->setTool(PdfEditTool::ink);
        controller->addInkStroke(0, {{50, double(y)}, {250, double(y)}});
        // Commits now, so back() below is this row's stroke and not pending ink.
        controller->finishInk();
        const auto ink = pdfPageAnnotations(controller->document(), 0).back();
        ASSERT_EQ(ink.subtype(), "Ink");
        if (row.flags) {
            // Flags are set in their own revision before the erase is tried.
            ASSERT_TRUE(controller->apply([&](PdfEditor& e) {
                PdfAnnotationEditing(e).setAnnotationFlags(0, ink.dictionary(), row.flags);
            }));
        }
        prefs->set("eraserColorFilter", row.colorFilter);
        const size_t revision = controller->revision();
        // A 20-unit vertical cut through the middle of the stroke at x=150.
        controller->sliceErase(0, {{150, double(y - 10)}, {150, double(y + 10)}});
        const auto after = pdfPageAnnotations(controller->document(), 0).back();
        // A cut leaves two strokes and adds one revision; a skipped stroke keeps one stroke and
        // the same revision.
        EXPECT_EQ(after.inkList()->size(), row.cut ? 2u : 1u);
        EXPECT_EQ(controller->revision(), row.cut ? revision + 1 : revision);
    }
}

// The injected reader throws for any snapshot longer than the opened file, so every new revision
// fails to read back.
TEST_F(Controller, ARevisionThatCannotBeReadBackIsUndoneAndReported) {
    const Bytes opened = controller->bytes();
    PdfEditingController failing(
        opened, *prefs, [&](const std::shared_ptr<PdfDocument>& current, const Bytes& snapshot) {
            if (snapshot.size() > opened.size()) throw CosParseException("unreadable revision");
            return PdfEditingController::readRevision(current, snapshot);
        });
    const size_t before = pdfPageAnnotations(failing.document(), 0).size();
    // The failed edit is rolled back: addRectangle reports false, no revision or redo remains, and
    // the bytes are back to the opened length.
    EXPECT_FALSE(failing.addRectangle(0, PdfRect(10, 10, 50, 50)));
    EXPECT_EQ(failing.revision(), 0u);
    EXPECT_EQ(failing.bytes().size(), opened.size());
    EXPECT_FALSE(failing.canRedo());
    // lastFailure wraps the exception text in a fixed sentence.
    EXPECT_EQ(failing.lastFailure(),
              "The change could not be read back and was undone: unreadable revision");
    EXPECT_EQ(pdfPageAnnotations(failing.document(), 0).size(), before);
}

// Sequences of edits, pending ink, undo and redo on real files: every revision the controller
// makes is a file that qpdf checks and pdftoppm renders.
TEST(ControllerCorpus, EveryRevisionIsAFileOthersRead) {
    // A nonzero status means either tool is missing; here that skips the test.
    if (std::system("command -v qpdf >/dev/null 2>&1 && command -v pdftoppm >/dev/null 2>&1"))
        GTEST_SKIP() << "qpdf and pdftoppm are needed";
    const char* files[] = {"002-trivial-libre-office-writer__002-trivial-libre-office-writer.pdf",
                           "004-pdflatex-4-pages__pdflatex-4-pages.pdf",
                           "011-google-doc-document__google-doc-document.pdf",
                           "024-annotations__annotated_pdf.pdf", "022-pdfkit__pdfkit.pdf"};
    // One preferences object serves every file's controller, so the eraser radius set below
    // carries over.
    PdfEditingPreferences prefs(std::make_shared<PdfMemoryPreferencesStore>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefs.ready(); }, 2000));
    int checked = 0;
    for (const char* name : files) {
        const fs::path path = corpusFile(name);
        if (!fs::exists(path)) {
            ADD_FAILURE() << "corpus file missing: " << path;
            continue;
        }
        PdfEditingController c(readFile(path), prefs);
        // Distinct file lengths after each step; a std::set drops repeats.
        std::set<size_t> lengths = {c.bytes().size()};
        auto note = [&] { lengths.insert(c.bytes().size()); };
        c.setTool(PdfEditTool::ink);
        c.addInkStroke(0, {{100, 100}, {200, 150}, {300, 100}});
        c.addInkStroke(0, {{100, 300}, {300, 300}});
        c.finishInk();
        note();
        ASSERT_TRUE(c.addRectangle(0, PdfRect(50, 50, 120, 90)));
        note();
        c.undo();
        c.addInkStroke(0, {{100, 400}});
        // Only the pending one-point stroke goes, and redo brings it back; the rectangle is
        // already undone.
        c.undo();  // the pending stroke only
        c.redo();
        c.finishInk();
        note();
        c.setTool(PdfEditTool::eraser);
        prefs.setEraserRadius(4);
        EXPECT_TRUE(c.sliceErase(0, {{200, 290}, {200, 310}})) << name;
        note();
        c.undo();
        c.redo();
        // Ink (1), new ink replacing the rectangle (2), erase (3); the last undo and redo leave 3.
        EXPECT_EQ(c.revision(), 3u) << name;
        // Every prefix we made, including the undone rectangle's, is a file on its own.
        const Bytes all = c.bytes();
        for (size_t length : lengths) {
            // Lengths past the final file are not prefixes of it and are skipped.
            if (length > all.size()) continue;
            const Bytes prefix = all.slice(0, length);
            EXPECT_TRUE(qpdfAccepts(prefix)) << name << " at " << length;
            const fs::path dir =
                fs::temp_directory_path() / ("chalkor-render-" + std::to_string(::getpid()));
            fs::create_directories(dir);
            const fs::path file = dir / "revision.pdf";
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(prefix.data()),
                       std::streamsize(prefix.size()));
            // Renders only page 1 at 20 dpi, using the file path as the output prefix; a nonzero
            // exit fails.
            EXPECT_EQ(std::system(("pdftoppm -r 20 -f 1 -l 1 -png '" + file.string() + "' '" +
                                   file.string() + "' >/dev/null 2>&1")
                                      .c_str()),
                      0)
                << name;
            // Removes the PDF and any images pdftoppm wrote.
            fs::remove_all(dir);
            ++checked;
        }
    }
    // Five files give up to five lengths each; at least 15 checked prefixes are required.
    EXPECT_GE(checked, 15);
}

TEST(ToolCatalog, ShortcutsArmOneToolEach) {
    // A key and shift pair may belong to at most one tool.
    std::set<std::pair<char, bool>> seen;
    for (PdfEditTool tool : pdfAllEditTools()) {
        auto s = pdfToolShortcut(tool);
        if (!s) continue;
        EXPECT_TRUE(seen.insert({s->key, s->shift}).second) << pdfEditToolName(tool);
        // Looking a tool's shortcut back up must return that same tool.
        EXPECT_EQ(pdfToolForShortcut(s->key, s->shift), tool);
    }
    // Fixed key bindings, with the shift flag exactly as listed for each key.
    const std::vector<std::tuple<char, bool, PdfEditTool>> table = {
        {'p', false, PdfEditTool::ink},      {'E', false, PdfEditTool::eraser},
        {'V', false, PdfEditTool::select},   {'W', true, PdfEditTool::constructionAngle},
        {'H', true, PdfEditTool::highlight}, {'L', true, PdfEditTool::polyline},
    };
    for (const auto& [key, shift, tool] : table) EXPECT_EQ(pdfToolForShortcut(key, shift), tool);
    // Expected patterns: dashed with 1, 1 gives {6, 4}; dashDot with 3, 0.1 gives {3, 3, 3, 3};
    // solid gives none.
    EXPECT_EQ(pdfDashPattern("dashed", 1, 1), (std::vector<double>{6, 4}));
    EXPECT_EQ(pdfDashPattern("dashDot", 3, 0.1), (std::vector<double>{3, 3, 3, 3}));
    EXPECT_TRUE(pdfDashPattern("solid", 3, 1).empty());
}

}  // namespace
}  // namespace chalkor
