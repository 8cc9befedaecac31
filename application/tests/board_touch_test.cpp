// Fingers on a board: with finger drawing off they move the view even over a page with the pen
// armed; with it on one finger draws and a second finger cancels the stroke and moves the view;
// a palm that rests while the pen draws moves nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabletEvent>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "application/board_overlays.h"
#include "application/session_editor.h"
#include "pdf_editor/editing/preferences_store.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary; SetUp skips the test before this is called when the corpus file
// is absent.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return Bytes::adopt(std::move(data));
}

// A function-local static, so the touch device is created on the first call and every touch
// sequence in every test comes from that same device.
QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

class BoardTouch : public ::testing::Test {
protected:
    // The preferences must report ready before the controller is built on them, and the viewer
    // must have a view before the zoom and scroll below are applied.
    void SetUp() override {
        const fs::path file = fs::path(CHALKOR_CORPUS_DIR) / "sample-files" /
                              "004-pdflatex-4-pages__pdflatex-4-pages.pdf";
        if (!fs::exists(file)) GTEST_SKIP() << "corpus file missing: " << file;
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(readFile(file), *prefs);
        editor = std::make_unique<SessionEditor>(*controller);
        editor->resize(900, 700);
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->viewer().hasView(); }, 2000));
        // Zoomed in, so that the page under the fingers covers the whole view.
        editor->viewer().zoomAbout(2, {0, 0});
        // Moves away from the top of the document before any finger goes down.
        editor->viewer().setVerticalPosition(400);
        // Runs the queued work from the zoom and scroll, so the overlays sit on their pages before
        // a test reads positions.
        QApplication::processEvents();
    }

    void TearDown() override {
        // Dropped before the editor, because the sequence targets the editor's viewport.
        seq.reset();
        editor.reset();
        controller.reset();
        prefs.reset();
    }

    // Every touch point in these tests is given in this viewport's coordinates.
    QWidget* view() { return editor->view()->viewport(); }
    QPointF centre() { return QPointF(view()->width() / 2.0, view()->height() / 2.0); }
    // Created on first use with automatic commit off, so points pile up until commit() sends them
    // as one event; the sequence lives on between calls so a finger pressed in one step is still
    // known in the next.
    QTest::QTouchEventWidgetSequence& touches() {
        if (!seq) seq.emplace(QTest::touchEvent(view(), touchScreen(), false));
        return *seq;
    }
    // With `last` the sequence is dropped after the final release, so the next gesture starts a
    // fresh one; processEvents lets the viewer and overlays handle each event before the next step
    // or check.
    void commit(bool last = false) {
        seq->commit();
        if (last) seq.reset();
        QApplication::processEvents();
    }
    // One finger drawn upwards by `distance` in ten steps from `at` (the centre by default).
    void fingerUp(double distance, std::optional<QPoint> at = std::nullopt) {
        const QPoint from = at.value_or(centre().toPoint());
        touches().press(0, from, view());
        commit();
        // Each step is measured from `from`, not from the previous step: a distance of 120 gives
        // offsets of 12, 24, ... 120 pixels.
        for (int i = 1; i <= 10; ++i) {
            touches().move(0, from - QPoint(0, int(distance * i / 10)), view());
            commit();
        }
        QTest::qWait(150);  // rests before lifting: no fling
        // Lifted at the last moved point, so the release adds no movement of its own.
        touches().release(0, from - QPoint(0, int(distance)), view());
        commit(true);
    }
    double position() { return editor->viewer().verticalPosition(); }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
    std::unique_ptr<SessionEditor> editor;
    // Optional so that it can be reset between gestures and rebuilt by touches().
    std::optional<QTest::QTouchEventWidgetSequence> seq;
};

TEST_F(BoardTouch, OneFingerDrawsOrScrollsAsTheFingerSwitchSays) {
    struct Row {
        const char* name;
        std::optional<PdfEditTool> tool;
        bool fingerDraws;
        bool scrolls;
        bool inks;
    };
    const Row rows[] = {
        {"no tool", std::nullopt, false, true, false},
        {"pen armed, finger drawing off", PdfEditTool::ink, false, true, false},
        {"eraser armed, finger drawing off", PdfEditTool::eraser, false, true, false},
        {"pen armed, finger drawing on", PdfEditTool::ink, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears ink left by the previous row, so hasPendingInk reflects this row alone.
        controller->discardInk();
        controller->setTool(row.tool);
        prefs->setFingerDrawsInk(row.fingerDraws);
        QApplication::processEvents();
        const double before = position();
        fingerUp(120);
        // A scrolling finger moves the view by its own 120 pixels, within 1.5 for rounding; a
        // drawing finger leaves it still.
        EXPECT_NEAR(position() - before, row.scrolls ? 120 : 0, 1.5);
        EXPECT_EQ(controller->hasPendingInk(), row.inks);
    }
}

TEST_F(BoardTouch, ASecondFingerCancelsTheFingerStrokeAndBothMoveTheView) {
    controller->setTool(PdfEditTool::ink);
    prefs->setFingerDrawsInk(true);
    QApplication::processEvents();
    // Two fingers 120 pixels apart across the centre line of the view.
    const QPoint a = centre().toPoint() - QPoint(60, 0), b = centre().toPoint() + QPoint(60, 0);
    touches().press(0, a, view());
    commit();
    // The first finger moves 20 pixels first, so a stroke is under way before the second finger
    // lands.
    touches().move(0, a - QPoint(0, 20), view());
    commit();
    PdfInkOverlay* overlay = editor->overlays()->overlayFor(editor->viewer().currentPage());
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isDrawing());
    // Taken after the first finger's drawing move, so only the two-finger part of the gesture
    // counts.
    const double before = position();
    // stationary(0) keeps the held first finger in the event, so it carries two points.
    touches().stationary(0).press(1, b, view());
    commit();
    EXPECT_FALSE(overlay->isDrawing()) << "the second finger cancels the stroke";
    // Each step moves both fingers up 10 pixels; over ten steps each travels 100 pixels after the
    // second press.
    for (int i = 1; i <= 10; ++i) {
        touches()
            .move(0, a - QPoint(0, 20 + 10 * i), view())
            .move(1, b - QPoint(0, 10 * i), view());
        commit();
    }
    touches().release(0, a - QPoint(0, 120), view()).release(1, b - QPoint(0, 100), view());
    commit(true);
    // 100 is the distance both fingers travel together; the first finger's earlier 20 pixels drew
    // and did not scroll.
    EXPECT_NEAR(position() - before, 100, 1.5);
    EXPECT_FALSE(controller->hasPendingInk());
}

TEST_F(BoardTouch, APalmWhileThePenDrawsMovesNothing) {
    controller->setTool(PdfEditTool::ink);
    prefs->setFingerDrawsInk(false);
    // Half the width: the palm rests on the grey beside the page, where no layer takes it.
    editor->viewer().zoomAbout(0.5, centre());
    QApplication::processEvents();
    // Ten pixels from the left edge of the viewport, at the height of its centre.
    const QPoint palm(10, int(centre().y()));
    ASSERT_LT(palm.x(), editor->viewer().pageRectInView(editor->viewer().currentPage()).left());
    PdfInkOverlay* overlay = editor->overlays()->overlayFor(editor->viewer().currentPage());
    ASSERT_NE(overlay, nullptr);
    // 150 pixels left of the centre, converted from viewport coordinates into the overlay's, where
    // the pen event is delivered.
    const QPointF pen = overlay->mapFromParent(centre() - QPointF(150, 0));
    // A pen press at half pressure with the left button held, sent straight to the overlay so the
    // pen is down while the palm moves.
    QTabletEvent down(QEvent::TabletPress, QPointingDevice::primaryPointingDevice(), pen,
                      overlay->mapToGlobal(pen), 0.5, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::LeftButton,
                      Qt::LeftButton);
    QApplication::sendEvent(overlay, &down);
    const double before = position();
    fingerUp(150, palm);  // the palm slides
    // Exact equality: a resting palm may not move the view even by a fraction.
    EXPECT_DOUBLE_EQ(position(), before);
    // Pressure 0 and no buttons held: the pen is lifted.
    QTabletEvent up(QEvent::TabletRelease, QPointingDevice::primaryPointingDevice(), pen,
                    overlay->mapToGlobal(pen), 0, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::LeftButton,
                    Qt::NoButton);
    QApplication::sendEvent(overlay, &up);
    // With the pen up, the same finger scrolls again.
    fingerUp(150, palm);
    // Measured from the same `before`, which holds only because the first palm slide moved
    // nothing.
    EXPECT_NEAR(position() - before, 150, 1.5);
}

}  // namespace
}  // namespace chalkor
