// The scratch pad: its model's rules (widths, the store, undo and redo around a stroke), what it
// paints (a dot for a tap, erasers that keep the grid), its input (mouse and pen draw, fingers
// do not), its place in the editor area, and its drawing laid on a page as ink (read back by
// pikepdf).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "application/scratch_pad.h"
#include "application/scratch_pad_panel.h"
#include "application/tests/xvfb_support.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/editing_preferences.h"

namespace chalkor {
namespace {

// A store handed over only when the test says so, as the real one arrives late.
struct LateStore {
    std::function<void(std::shared_ptr<PdfPreferencesStore>)> deliver;
    std::shared_ptr<PdfMemoryPreferencesStore> store =
        std::make_shared<PdfMemoryPreferencesStore>();
    ScratchPadController::StoreOpener opener() {
        return [this](auto done) { deliver = std::move(done); };
    }
    void arrive() { deliver(store); }
};

TEST(ScratchPadController, StoredWidthIsAdoptedOnlyWhenItIsOneOfTheChoices) {
    struct Case {
        double stored;
        double expected;
    };
    for (const Case& c :
         {Case{5, 3}, Case{6, 6}, Case{2, 2}, Case{8, 8}, Case{-1, 3}, Case{80, 3}}) {
        LateStore late;
        late.store->setDouble(ScratchPadController::kPenWidthKey, c.stored);
        ScratchPadController pad(late.opener());
        int notified = 0;
        pad.addListener([&] { ++notified; });
        late.arrive();
        EXPECT_EQ(pad.penWidth(), c.expected) << "stored " << c.stored;
        EXPECT_EQ(notified, c.expected != 3 ? 1 : 0) << "stored " << c.stored;
    }
}

TEST(ScratchPadController, AWidthChosenBeforeTheStoreArrivesIsKeptAndWritten) {
    LateStore late;
    late.store->setDouble(ScratchPadController::kPenWidthKey, 2);
    ScratchPadController pad(late.opener());
    pad.setPenWidth(8);
    late.arrive();
    EXPECT_EQ(pad.penWidth(), 8);
    EXPECT_EQ(late.store->getDouble(ScratchPadController::kPenWidthKey), 8);
    pad.setPenWidth(5);  // not a choice
    EXPECT_EQ(pad.penWidth(), 8);
    pad.setPenWidth(4);
    EXPECT_EQ(late.store->getDouble(ScratchPadController::kPenWidthKey), 4);
    // After disposal a late store changes nothing.
    LateStore later;
    later.store->setDouble(ScratchPadController::kPenWidthKey, 6);
    auto gone = std::make_unique<ScratchPadController>(later.opener());
    gone->dispose();
    later.arrive();
    EXPECT_EQ(gone->penWidth(), 3);
}

TEST(ScratchPadController, UndoRedoAroundStrokes) {
    ScratchPadController pad;
    pad.beginStroke({10, 10}, false, 1);
    pad.appendPoint({10.3, 10.3}, 1);  // closer than 0.6: dropped
    EXPECT_EQ(pad.activePoints().size(), 1u);
    pad.appendPoint({20, 20}, 2);  // another pointer: ignored
    EXPECT_EQ(pad.activePoints().size(), 1u);
    pad.appendPoint({20, 20}, 1);
    pad.endStroke(1);
    ASSERT_EQ(pad.strokes().size(), 1u);
    EXPECT_EQ(pad.strokes()[0].color, ScratchPadController::kDefaultColor);
    EXPECT_EQ(pad.strokes()[0].width, 3);

    // Undo during a stroke only drops the stroke; the next undo restores the snapshot.
    pad.beginStroke({30, 30}, false, 1);
    EXPECT_TRUE(pad.canUndo());
    pad.undo();
    EXPECT_FALSE(pad.drawing());
    EXPECT_EQ(pad.strokes().size(), 1u);
    pad.undo();
    EXPECT_TRUE(pad.strokes().empty());
    EXPECT_TRUE(pad.canRedo());
    pad.redo();
    EXPECT_EQ(pad.strokes().size(), 1u);
    pad.undo();
    // A new stroke after an undo empties the redo history.
    pad.beginStroke({5, 5}, true, 1);
    pad.endStroke(1);
    EXPECT_FALSE(pad.canRedo());
    ASSERT_EQ(pad.strokes().size(), 1u);
    EXPECT_TRUE(pad.strokes()[0].erases);
    EXPECT_EQ(pad.strokes()[0].width, ScratchPadController::kEraserWidth);

    // The eraser tool erases; clear is one undo step; a stroke in progress blocks redo.
    pad.selectTool(ScratchPadTool::eraser);
    pad.beginStroke({1, 1}, false, 1);
    EXPECT_TRUE(pad.activeErases());
    EXPECT_EQ(pad.activeStrokeWidth(), 18);
    pad.endStroke(1);
    pad.clear();
    EXPECT_TRUE(pad.strokes().empty());
    EXPECT_FALSE(pad.canClear());
    pad.undo();
    EXPECT_EQ(pad.strokes().size(), 2u);
}

TEST(ScratchPadGeometry, ClampedToTheEditorAreaAtItsTopRightCorner) {
    struct Case {
        QSize area, stored;
        QRect expected;
    };
    const Case cases[] = {
        {{300, 600}, {360, 260}, {8, 16, 276, 260}},     // narrow: A = 276 whatever is stored
        {{300, 600}, {100, 100}, {8, 16, 276, 160}},     // at least min(424, A) x min(160, B)
        {{1200, 800}, {360, 260}, {760, 16, 424, 260}},  // at least 424 wide
        {{1200, 800}, {2000, 2000}, {8, 16, 1176, 776}},
        {{10, 10}, {360, 260}, {10 - 16, 16, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scratchPadGeometry(c.area, c.stored), c.expected)
            << c.area.width() << "x" << c.area.height();
}

class ScratchPadScreen : public ::testing::Test {
protected:
    void SetUp() override {
        area.resize(900, 700);
        panel = new ScratchPadPanel(pad, &area);
        area.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    }
    QColor at(QPointF p) { return panel->canvas()->render().pixelColor(p.toPoint()); }

    ScratchPadController pad;
    QWidget area;
    ScratchPadPanel* panel = nullptr;
};

TEST_F(ScratchPadScreen, ATapDrawsADotAndAnEraserKeepsTheGrid) {
    ScratchPadCanvas* canvas = panel->canvas();
    EXPECT_EQ(panel->geometry(), scratchPadGeometry(area.size(), ScratchPadPanel::kInitialSize));
    pad.setPenWidth(8);
    pad.setColor(0xFF000000);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_EQ(pad.strokes().size(), 1u);
    EXPECT_EQ(pad.strokes()[0].points.size(), 1u);
    EXPECT_LT(at({100, 100}).lightness(), 40);
    EXPECT_LT(at({103, 100}).lightness(), 128);  // inside the 8-pixel dot
    EXPECT_EQ(at({106, 100}), Qt::white);        // outside it
    // A line across a grid line (x = 64), then erased there: white paper, the grid still there.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(40, 80));
    QTest::mouseMove(canvas, QPoint(90, 80));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(90, 80));
    EXPECT_LT(at({70, 80}).lightness(), 40);
    pad.selectTool(ScratchPadTool::eraser);
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(64, 60));
    QTest::mouseMove(canvas, QPoint(64, 100));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(64, 100));
    const QColor grid = at({64, 80});
    EXPECT_GT(grid.lightness(), 200) << "ink left under the eraser";
    EXPECT_NE(grid, Qt::white) << "the eraser took the grid";
    EXPECT_EQ(at({70, 80}), Qt::white);
    EXPECT_LT(at({85, 80}).lightness(), 40) << "ink beyond the eraser is gone";
    // The right mouse button draws nothing.
    const size_t before = pad.strokes().size();
    QTest::mouseClick(canvas, Qt::RightButton, {}, QPoint(200, 150));
    EXPECT_EQ(pad.strokes().size(), before);
}

TEST_F(ScratchPadScreen, AFingerDrawsNothing) {
    auto* screen = QTest::createTouchDevice();
    ScratchPadCanvas* canvas = panel->canvas();
    QTest::touchEvent(canvas, screen).press(0, QPoint(50, 50));
    QTest::touchEvent(canvas, screen).move(0, QPoint(120, 90));
    QTest::touchEvent(canvas, screen).release(0, QPoint(120, 90));
    QCoreApplication::processEvents();
    EXPECT_TRUE(pad.strokes().empty());
    EXPECT_FALSE(pad.drawing());
}

TEST_F(ScratchPadScreen, ClosingKeepsTheStrokesButNotTheStrokeInProgress) {
    pad.beginStroke({10, 10}, false, 1);
    pad.appendPoint({40, 40}, 1);
    pad.endStroke(1);
    pad.beginStroke({50, 50}, false, 1);
    panel->hide();
    EXPECT_FALSE(pad.drawing());
    EXPECT_EQ(pad.strokes().size(), 1u);
    panel->show();
    EXPECT_EQ(pad.strokes().size(), 1u);
    EXPECT_TRUE(pad.canUndo());
}

TEST(ScratchPadPlacement, TheVisibleInkBecomesInkAnnotationsOnThePage) {
    if (test::runProgram("/usr/bin/python3", {"-c", "import pikepdf"}).exitCode != 0)
        SKIP_OR_FAIL("pikepdf is missing (scripts/deps.sh installs python3-pikepdf)");
    const QString blank =
        QString(CHALKOR_BINARY_DIR) + "/data/assets/templates/Leeres Papier (A4).pdf";
    QFile file(blank);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << blank.toStdString();
    const QByteArray data = file.readAll();
    PdfEditingPreferences prefs(std::make_shared<PdfMemoryPreferencesStore>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefs.ready(); }, 2000));
    PdfEditingController editing(
        Bytes::copyOf(std::string_view(data.constData(), size_t(data.size()))), prefs);

    ScratchPadController pad;
    // A red line cut in two by an eraser, and a blue dot.
    pad.setColor(0xFFE53935);
    pad.beginStroke({0, 100}, false, 1);
    pad.appendPoint({200, 100}, 1);
    pad.endStroke(1);
    pad.beginStroke({100, 50}, true, 1);
    pad.appendPoint({100, 150}, 1);
    pad.endStroke(1);
    pad.setColor(0xFF1E88E5);
    pad.setPenWidth(6);
    pad.beginStroke({100, 200}, false, 1);
    pad.endStroke(1);
    const size_t revision = editing.revision();
    ASSERT_TRUE(placeScratchPadOnPage(pad.strokes(), editing, 0));
    EXPECT_EQ(editing.revision(), revision + 1);  // one undo step

    QTemporaryDir dir;
    const QString out = dir.filePath("placed.pdf");
    {
        const Bytes bytes = editing.bytes();
        std::ofstream f(out.toStdString(), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const char* script = R"(
import pikepdf, sys
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
box = [float(v) for v in page.MediaBox]
for a in page.get("/Annots", []):
    if a.Subtype != "/Ink": continue
    strokes = [[float(v) for v in s] for s in a.InkList]
    inside = all(box[0] <= s[i] <= box[2] and box[1] <= s[i + 1] <= box[3]
                 for s in strokes for i in range(0, len(s), 2))
    print("ink", " ".join("%.3f" % float(c) for c in a.C), len(strokes), inside, "/AP" in a)
)";
    const auto r = test::runProgram("/usr/bin/python3", {"-c", script, out});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("ink 0.898 0.224 0.208 2 True True")) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("ink 0.118 0.533 0.898 1 True True")) << r.output.toStdString();
    EXPECT_EQ(r.output.count("ink "), 2) << r.output.toStdString();
}

}  // namespace
}  // namespace chalkor
