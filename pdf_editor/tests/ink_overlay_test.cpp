// Ink from real input events on the offscreen platform: mouse, pen with pressure and finger
// strokes become one Ink annotation; the eraser cuts; undo and redo follow.
#include "pdf_editor/editing/ink_overlay.h"

#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/letter_pages.h"

namespace chalkor {
namespace {

using test_documents::letterPages;

class InkInput : public ::testing::Test {
protected:
    // Keeps the ink tool's own style from setTool. The view is at half scale, so one view pixel is
    // two page points.
    void SetUp() override {
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(letterPages(1), *prefs);
        controller->setTool(PdfEditTool::ink);
        overlay = std::make_unique<PdfInkOverlay>(*controller, *prefs, 0);
        // Half size: 306 x 396 view pixels for a Letter page.
        overlay->setPageGeometry(PdfPageGeometry(PdfRect(0, 0, 612, 792), 0, 306));
        overlay->show();
    }

    // Modifiers go only where a caller passes them; mouseStroke sends them with moves only, so its
    // press and release carry none.
    void mouse(QEvent::Type type, QPointF pos, Qt::KeyboardModifiers mods = {}) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, pos, overlay->mapToGlobal(pos), button, buttons, mods);
        QCoreApplication::sendEvent(overlay.get(), &e);
    }
    // Sends a press at the first point, a move for each later point and a release at the last. A
    // single point gives a press and a release with no move.
    void mouseStroke(const std::vector<QPointF>& points, Qt::KeyboardModifiers mods = {}) {
        mouse(QEvent::MouseButtonPress, points.front());
        for (size_t i = 1; i < points.size(); ++i) mouse(QEvent::MouseMove, points[i], mods);
        mouse(QEvent::MouseButtonRelease, points.back());
    }

    void pen(QEvent::Type type, QPointF pos, double pressure) {
        static QPointingDevice device(
            "test pen", 4242, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
        QTabletEvent e(type, &device, pos, overlay->mapToGlobal(pos), pressure, 0, 0, 0, 0, 0,
                       Qt::NoModifier, Qt::LeftButton,
                       type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton);
        QCoreApplication::sendEvent(overlay.get(), &e);
    }

    // Reads Ink annotations from the controller's document, so only committed ink shows up here.
    std::vector<PdfAnnotation> inks() {
        std::vector<PdfAnnotation> out;
        for (auto& a : pdfPageAnnotations(controller->document(), 0))
            if (a.subtype() == "Ink") out.push_back(a);
        return out;
    }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
    std::unique_ptr<PdfInkOverlay> overlay;
};

TEST_F(InkInput, MousePenAndFingerMakeOneAnnotation) {
    mouseStroke({{20, 20}, {40, 30}, {60, 20}, {80, 30}});
    pen(QEvent::TabletPress, {20, 100}, 0.2);
    pen(QEvent::TabletMove, {60, 110}, 0.6);
    pen(QEvent::TabletMove, {100, 100}, 1.0);
    pen(QEvent::TabletRelease, {100, 100}, 0);
    EXPECT_FALSE(prefs->fingerDrawsInk());  // the pen turned finger drawing off
    prefs->setFingerDrawsInk(true);
    // Static, so every run of this test sends touches from one device.
    static QPointingDevice* touchscreen = QTest::createTouchDevice();
    QTest::touchEvent(overlay.get(), touchscreen).press(0, {20, 200});
    QTest::touchEvent(overlay.get(), touchscreen).move(0, {70, 220});
    QTest::touchEvent(overlay.get(), touchscreen).move(0, {120, 200});
    QTest::touchEvent(overlay.get(), touchscreen).release(0, {120, 200});

    // The three strokes are pending at revision 0. The commit comes later on its own, and the wait
    // polls up to 3 seconds for it.
    EXPECT_EQ(controller->strokesOn(0).size(), 3u);
    EXPECT_EQ(controller->revision(), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->hasPendingInk(); }, 3000));
    EXPECT_EQ(controller->revision(), 1u);
    auto annots = inks();
    ASSERT_EQ(annots.size(), 1u);
    // All three strokes land in one annotation as three ink lists, in drawing order: mouse, pen,
    // finger.
    auto list = annots[0].inkList();
    ASSERT_EQ(list->size(), 3u);
    // View (20, 20) at half scale is page (40, 752).
    EXPECT_EQ((*list)[0].front(), (PdfPoint{40, 752}));
    // The pen's pressures live on in the appearance.
    auto pressures = PdfAnnotationEditing::readInkPressures(annots[0]);
    ASSERT_TRUE(pressures);
    // Only the second list, the pen stroke, keeps pressures; the mouse stroke has none.
    EXPECT_TRUE((*pressures)[1]);
    EXPECT_FALSE((*pressures)[0]);

    // Another reader sees one Ink annotation with three ink lists.
    if (std::system("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null") != 0) {
        // Without pikepdf the test fails instead of skipping.
        ADD_FAILURE() << "pikepdf is needed to check the saved file";
        return;
    }
    // The process id in the name keeps concurrent runs from writing the same file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("chalkor-ink-" + std::to_string(::getpid()) + ".pdf");
    Bytes bytes = controller->bytes();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Exits 0 only if page 1 has exactly one Ink annotation with three ink lists and a normal
    // appearance (/N).
    const std::string script =
        "import pikepdf,sys; p=pikepdf.open(sys.argv[1]); a=p.pages[0].Annots; "
        "ink=[x for x in a if x.Subtype=='/Ink']; "
        "sys.exit(0 if len(ink)==1 and len(ink[0].InkList)==3 and '/N' in ink[0].AP else 1)";
    EXPECT_EQ(
        std::system(("/usr/bin/python3 -c \"" + script + "\" '" + file.string() + "'").c_str()), 0);
    std::filesystem::remove(file);
}

TEST_F(InkInput, TapsBreaksAndStraightLines) {
    mouseStroke({{50, 50}});  // a tap leaves a dot
    ASSERT_EQ(controller->strokesOn(0).size(), 1u);
    // A tap with no movement is stored as two identical points.
    EXPECT_EQ(controller->strokesOn(0)[0].size(), 2u);
    EXPECT_EQ(controller->strokesOn(0)[0][0], controller->strokesOn(0)[0][1]);

    // Leaving the page view and coming back gives two strokes.
    mouseStroke({{100, 100}, {150, 100}, {400, 100}, {500, 120}, {200, 150}, {220, 160}});
    // x = 400 and x = 500 lie outside the 306-pixel-wide view, so the stroke breaks there and
    // resumes on return, adding strokes two and three.
    EXPECT_EQ(controller->strokesOn(0).size(), 3u);

    // Shift turns the rest of the stroke into a straight segment at a multiple of 45 degrees.
    mouse(QEvent::MouseButtonPress, {10, 300});
    mouse(QEvent::MouseMove, {20, 305});
    mouse(QEvent::MouseMove, {60, 290}, Qt::ShiftModifier);
    mouse(QEvent::MouseMove, {90, 262}, Qt::ShiftModifier);
    mouse(QEvent::MouseButtonRelease, {90, 262});
    const auto& strokes = controller->strokesOn(0);
    // The freehand part before Shift and the straight part are separate strokes, bringing the
    // total to five.
    ASSERT_EQ(strokes.size(), 5u);  // freehand part and straight part
    const auto& straight = strokes.back();
    ASSERT_EQ(straight.size(), 2u);
    const double dx = straight[1].x - straight[0].x, dy = straight[1].y - straight[0].y;
    // Equal |dx| and |dy| within 1e-9 shows the segment was snapped to a diagonal, even though the
    // last mouse position was not exactly diagonal.
    EXPECT_NEAR(std::fabs(dx), std::fabs(dy), 1e-9);  // 45 degrees
}

TEST_F(InkInput, EraserCutsAndUndoRestores) {
    mouseStroke({{20, 100}, {100, 100}, {180, 100}});
    controller->finishInk();
    ASSERT_EQ(inks().size(), 1u);
    controller->setTool(PdfEditTool::eraser);
    // The vertical eraser drag crosses the horizontal stroke at x = 100, its middle. It cuts the
    // stroke into two ink lists in the same annotation.
    prefs->setEraserRadius(6);
    mouseStroke({{100, 90}, {100, 110}});
    ASSERT_EQ(inks().size(), 1u);
    EXPECT_EQ(inks()[0].inkList()->size(), 2u);
    // The cut commits at once, unlike drawn ink, so undo below reverts it.
    EXPECT_EQ(overlay->session().effect, PdfEditingInteractionSession::Effect::committed);
    controller->undo();
    EXPECT_EQ(inks()[0].inkList()->size(), 1u);
    controller->redo();
    EXPECT_EQ(inks()[0].inkList()->size(), 2u);
}

TEST_F(InkInput, TwoFingersCancelAFingerStroke) {
    prefs->setFingerDrawsInk(true);
    static QPointingDevice* touchscreen = QTest::createTouchDevice();
    QTest::touchEvent(overlay.get(), touchscreen).press(0, {20, 20});
    QTest::touchEvent(overlay.get(), touchscreen).move(0, {60, 40});
    // A second finger during a finger stroke ends drawing at once. After both fingers lift, no
    // stroke is left and the session reads canceled.
    QTest::touchEvent(overlay.get(), touchscreen).move(0, {60, 40}).press(1, {200, 200});
    EXPECT_FALSE(overlay->isDrawing());
    QTest::touchEvent(overlay.get(), touchscreen).release(0, {60, 40}).release(1, {200, 200});
    EXPECT_TRUE(controller->strokesOn(0).empty());
    EXPECT_EQ(overlay->session().effect, PdfEditingInteractionSession::Effect::canceled);
}

TEST(StrokePrediction, LeadsSlightlyAhead) {
    EXPECT_FALSE(pdfPredictStrokeLead({{0, 0}}));
    // A step of 0.5 is too slow for a prediction.
    EXPECT_FALSE(pdfPredictStrokeLead({{0, 0}, {0.5, 0}}));  // too slow
    auto lead = pdfPredictStrokeLead({{0, 0}, {10, 0}, {20, 0}});
    ASSERT_TRUE(lead);
    // Steps of 10 along x lead to 29, 9 past the last point at 20 rather than a full step.
    EXPECT_NEAR(lead->x, 29, 1e-9);
    // A last point that doubles back against the motion gives no prediction.
    EXPECT_FALSE(pdfPredictStrokeLead({{0, 0}, {10, 0}, {0, 0.1}}));  // turning back
}

}  // namespace
}  // namespace chalkor
