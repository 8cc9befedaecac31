// Text boxes typed on the page: styles applied to parts of the text come out as runs, Escape and
// a click elsewhere commit, a blank box adds nothing, an edited box keeps its runs; and the
// construction figures: labels, sweep, snapping of the angle tool to the corners of a figure.
#include "pdf_editor/editing/text_box_editor.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <numbers>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/editing/construction.h"
#include "pdf_editor/editing/ink_overlay.h"
#include "pdf_editor/editing/page_aids.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/editing/tool_overlay.h"

namespace chalkor {
namespace {

// Answers every text and link request with no value and drops notices, so no tool step waits on a
// dialog while the tests drive the overlay.
struct NoPrompts : PdfToolPrompts {
    std::optional<std::string> askText(QWidget*, const QString&, const QString&, const QString&,
                                       bool) override {
        return std::nullopt;
    }
    std::optional<std::string> askLink(QWidget*, int) override { return std::nullopt; }
    void notice(const QString&) override {}
};

// Fixture that builds one letter page with an overlay on page 0. Members are destroyed in reverse
// order, so the host, and with it the overlay it parents, go before the controller and preferences
// that the overlay refers to.
class TextBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        // The controller is built from the preferences, so they must report ready first; the wait
        // gives up after 2000 ms and fails the setup.
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(
            test_documents::letterPagesWith(1, nullptr), *prefs);
        host = std::make_unique<QWidget>();
        host->resize(700, 900);
        overlay = new PdfToolOverlay(*controller, 0, std::make_shared<NoPrompts>(), host.get());
        // Maps the 612 by 792 page into a view 612 wide, which is scale 1 with y flipped: view (x,
        // y) is page (x, 792 - y). The pixel positions in the tests below rely on this.
        overlay->setPageGeometry(PdfPageGeometry(PdfRect(0, 0, 612, 792), 0, 612));
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    // Processes pending events after the click so that a box opened, committed or ended by it is
    // in place before the next check.
    void click(QPointF at) {
        QTest::mouseClick(overlay, Qt::LeftButton, {}, at.toPoint());
        QCoreApplication::processEvents();
    }

    // Reads the page back from the document on each call, so the result reflects the latest commit
    // rather than a cached list.
    std::vector<PdfAnnotation> annotations() {
        return pdfPageAnnotations(controller->document(), 0);
    }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
    std::unique_ptr<QWidget> host;
    PdfToolOverlay* overlay = nullptr;
};

// "Bold red plain" splits at positions 0-4 ("Bold") and 5-8 ("red"); styling two parts differently
// leaves four runs, because the space between them and the unstyled tail become runs of their own.
TEST_F(TextBoxTest, StyledPartsBecomeRunsAndSurviveAnEdit) {
    controller->setTool(PdfEditTool::freeText);
    click({100, 100});
    PdfTextBoxEditor* editor = overlay->textBoxEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "Bold red plain");
    // "Bold" bold; "red" green, picked (from the tool bar) while the box is open.
    QTextCursor c = editor->textCursor();
    c.setPosition(0);
    c.setPosition(4, QTextCursor::KeepAnchor);
    editor->setTextCursor(c);
    QTest::keyClick(editor, Qt::Key_B, Qt::ControlModifier);
    c.setPosition(5);
    c.setPosition(8, QTextCursor::KeepAnchor);
    editor->setTextCursor(c);
    // The colour goes in with an alpha byte, 0xFF43A047, and the run keeps only 0x43A047; the call
    // succeeds only while a box is open with a selection.
    ASSERT_TRUE(controller->restyleEditingTextSelection(0xFF43A047));
    const auto runs = editor->runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].text, "Bold");
    EXPECT_EQ(runs[0].font, PdfStandardFont::helveticaBold);
    EXPECT_EQ(runs[1].text, " ");
    EXPECT_EQ(runs[2].text, "red");
    EXPECT_EQ(runs[2].color, 0x43A047);
    EXPECT_EQ(runs[2].font, PdfStandardFont::helvetica);
    EXPECT_EQ(runs[3].text, " plain");
    EXPECT_NE(runs[3].color, 0x43A047);
    // Escape commits a new box; after it, colour requests are refused.
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->textBoxEditor(), nullptr);
    // With no box open there is no editing selection, so the restyle is refused and returns false.
    EXPECT_FALSE(controller->restyleEditingTextSelection(0xFF000000));
    ASSERT_EQ(annotations().size(), 1u);
    EXPECT_EQ(annotations()[0].contents(), "Bold red plain");
    // Rich content is stored because the runs differ in font and colour.
    ASSERT_TRUE(annotations()[0].richContent());

    // A click on the box opens it with its runs; typing at the end continues the last style.
    click({130, 110});
    editor = overlay->textBoxEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), "Bold red plain");
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, "!");
    // Ctrl+Return commits; the count stays 1 because the edit replaces the annotation, and
    // revision 2 counts the creation and this edit.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCoreApplication::processEvents();
    ASSERT_EQ(annotations().size(), 1u) << "the edited box replaces the old one";
    const PdfAnnotation edited = annotations()[0];
    EXPECT_EQ(edited.contents(), "Bold red plain!");
    // Parsing the stored content back gives the same four runs, with the typed "!" merged into the
    // last run's style.
    const auto back =
        parseFreeTextRichContent(*edited.richContent(), PdfStandardFont::helvetica, 12, 0);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].font, PdfStandardFont::helveticaBold);
    EXPECT_EQ(back[2].color, 0x43A047);
    EXPECT_EQ(back[3].text, " plain!");
    EXPECT_EQ(controller->revision(), 2u);

    // Escape on an edited box goes back: nothing changes.
    click({130, 110});
    ASSERT_NE(overlay->textBoxEditor(), nullptr);
    QTest::keyClicks(overlay->textBoxEditor(), "zzz");
    QTest::keyClick(overlay->textBoxEditor(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->revision(), 2u);
}

// A box holding only spaces counts as blank and commits nothing. Trailing spaces are trimmed from
// the text, and unstyled text is stored with no rich content.
TEST_F(TextBoxTest, PlainTextIsPlainAndABlankBoxAddsNothing) {
    controller->setTool(PdfEditTool::freeText);
    click({100, 300});
    ASSERT_NE(overlay->textBoxEditor(), nullptr);
    QTest::keyClicks(overlay->textBoxEditor(), "   ");
    click({400, 600});  // the click ends the box and opens no other
    EXPECT_EQ(overlay->textBoxEditor(), nullptr);
    EXPECT_EQ(annotations().size(), 0u);
    EXPECT_EQ(controller->revision(), 0u);
    click({100, 300});
    QTest::keyClicks(overlay->textBoxEditor(), "two");
    QTest::keyClick(overlay->textBoxEditor(), Qt::Key_Return);
    QTest::keyClicks(overlay->textBoxEditor(), "lines  ");
    click({400, 600});
    ASSERT_EQ(annotations().size(), 1u);
    EXPECT_EQ(annotations()[0].contents(), "two\nlines");
    EXPECT_FALSE(annotations()[0].richContent()) << "nothing styled: plain free text";
}

// Labels give centimetres to one decimal. From (10, 10) to (226, 298) is 216 by 288 pt, a 360 pt
// length: 5 inches, so "12.7 cm".
TEST(Construction, LabelsSweepsAndLabelPlaces) {
    // 72 points are 2.54 cm.
    EXPECT_EQ(pdfConstructionLengthLabel({0, 0}, {72, 0}), "2.5 cm");
    EXPECT_EQ(pdfConstructionLengthLabel({10, 10}, {10 + 72 * 3, 10 + 72 * 4}), "12.7 cm");
    struct Case {
        PdfPoint armA, armB;
        double degrees;  // signed, counter-clockwise from A to B
    };
    // The sweep is signed. B at (-10, 0.0001) lies just above the axis, so it gives +180 rather
    // than -180, and (10, 10) lies 45 degrees from (10, 0).
    for (const Case& c : {Case{{10, 0}, {0, 10}, 90}, Case{{0, 10}, {10, 0}, -90},
                          Case{{10, 0}, {-10, 0.0001}, 180}, Case{{10, 0}, {10, 10}, 45}}) {
        const double sweep = pdfConstructionSweep({0, 0}, c.armA, c.armB);
        EXPECT_NEAR(sweep * 180 / std::numbers::pi, c.degrees, 1e-3);
    }
    // The label shows the size of the angle without its sign, so -pi/2 reads "90.0°".
    EXPECT_EQ(pdfConstructionAngleLabel(std::numbers::pi / 3), "60.0\u00B0");
    EXPECT_EQ(pdfConstructionAngleLabel(-0.5 * std::numbers::pi), "90.0\u00B0");
    // The arc starts on arm A and ends on arm B, 20 pt out.
    const auto arc = pdfConstructionAngleArcPoints({100, 100}, {200, 100}, std::numbers::pi / 2);
    ASSERT_EQ(arc.size(), 25u);
    EXPECT_NEAR(arc.front().x, 120, 1e-9);
    EXPECT_NEAR(arc.back().y, 120, 1e-9);
    // The angle's label sits on its bisector, 32 pt out.
    const auto label = pdfConstructionAngleLabelRect({100, 100}, {200, 100}, "90.0\u00B0",
                                                     std::numbers::pi / 2, 10);
    ASSERT_TRUE(label);
    EXPECT_NEAR((label->left() + label->right()) / 2, 100 + 32 / std::sqrt(2), 1e-9);
    EXPECT_NEAR((label->bottom() + label->top()) / 2, 100 + 32 / std::sqrt(2), 1e-9);
    // A horizontal segment's label lies below it (its normal points down), clear of the stroke.
    const auto beside = pdfConstructionLabelRect({100, 100}, {300, 100}, "7.1 cm", 10, 2);
    ASSERT_TRUE(beside);
    EXPECT_LT(beside->top(), 100 - 1);
    // A zero-length segment has no direction to place a label beside, so no rectangle is returned.
    EXPECT_FALSE(pdfConstructionLabelRect({5, 5}, {5, 5}, "0.0 cm", 10, 2));
    // Ticks cross the ends.
    const auto ticks = pdfConstructionEndTicks({0, 0}, {100, 0});
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_NEAR(ticks[0].first.y, -4, 1e-9);
    EXPECT_NEAR(ticks[1].second.y, 4, 1e-9);
}

// The segment runs from page (100, 100) to (300, 100): 200 pt is 200/72 × 2.54, about 7.06, shown
// as "7.1 cm". The second press at page (101, 101) snaps onto the first segment's start at (100,
// 100).
TEST_F(TextBoxTest, TheAngleToolSnapsToCornersAndLabelsTheAngle) {
    controller->setTool(PdfEditTool::constructionSegment);
    // View = page at scale 1, y flipped: (100, 692) is page (100, 100).
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(100, 692));
    QTest::mouseMove(overlay, QPoint(200, 692));
    QTest::mouseMove(overlay, QPoint(300, 692));
    overlay->repaint();
    EXPECT_TRUE(overlay->readout().startsWith("7.1 cm")) << overlay->readout().toStdString();
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(300, 692));
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(101, 691));  // snaps to (100, 692)
    QTest::mouseMove(overlay, QPoint(100, 592));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(100, 592));
    // Segments: line, two ticks and the label each.
    auto all = annotations();
    // Two segments of four annotations each give 8, so all[4] is the second segment's line, and
    // its exact start shows the snap.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[4].line()->at(0).x, 100);
    EXPECT_EQ(all[4].line()->at(0).y, 100);
    controller->setTool(PdfEditTool::constructionAngle);
    // The clicks land at page (303, 98), (98, 102) and (102, 202); each snaps to a corner, so the
    // line has exact ends at x 100 and 300. The angle adds four annotations, with the arc as a
    // polyline and the label as free text, and one revision, for 3 in all.
    for (QPoint p : {QPoint(303, 694), QPoint(98, 690), QPoint(102, 590)}) click(p);
    all = annotations();
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[8].subtype(), "Line");
    EXPECT_EQ(all[8].line()->at(0).x, 100) << "the vertex snapped onto the corner";
    EXPECT_EQ(all[8].line()->at(1).x, 300);
    EXPECT_EQ(all[10].subtype(), "PolyLine");
    EXPECT_EQ(all[11].subtype(), "FreeText");
    EXPECT_EQ(all[11].contents(), "90.0\u00B0");
    EXPECT_EQ(controller->revision(), 3u);
}

TEST(PageAids, GridStrideRulerStepAndSnapping) {
    struct Stride {
        double spacing, viewScale, s;
        int stride;
    };
    for (const Stride& c : {Stride{10, 1, 1, 1}, Stride{10, 0.25, 4, 7}, Stride{1, 1, 1, 4}})
        EXPECT_EQ(pdfGridLineStride(c.spacing, c.viewScale, c.s), c.stride) << c.viewScale;
    EXPECT_EQ(pdfRulerMajorStep(1, 1), 100);
    EXPECT_EQ(pdfRulerMajorStep(4, 0.25), 5);
    EXPECT_EQ(pdfRulerMajorStep(0.5, 1), 200);
    // A scale of 0 falls back to a step of 100 instead of failing.
    EXPECT_EQ(pdfRulerMajorStep(0, 1), 100) << "no scale: the default step";
    // A page box that does not start at 0: the grid counts from its lower-left corner.
    const PdfPageGeometry g(PdfRect(5, 5, 605, 805), 0, 600);
    const QPointF snapped = pdfSnapPointToGrid(g, {23, 800 - 38}, 10, true);
    const PdfPoint p = g.toPagePoint(PdfPoint{snapped.x(), snapped.y()});
    EXPECT_NEAR(p.x, 25, 1e-9);
    EXPECT_NEAR(p.y, 45, 1e-9);
    // Snapping is skipped when the spacing is 0 or snapping is off, and the view point comes back
    // unchanged.
    EXPECT_EQ(pdfSnapPointToGrid(g, {23, 40}, 0, true), QPointF(23, 40)) << "spacing 0: no snap";
    EXPECT_EQ(pdfSnapPointToGrid(g, {23, 40}, 10, false), QPointF(23, 40));
}

// With a 20-unit grid, press at page (103, 97) snaps to (100, 100) and release at (218, 181) snaps
// to (220, 180).
TEST_F(TextBoxTest, ShapesSnapToTheGridUnlessAltIsHeld) {
    prefs->set("snapToGrid", true);
    prefs->set("gridSpacing", 20.0);
    controller->setTool(PdfEditTool::rectangle);
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(103, 792 - 97));
    QTest::mouseMove(overlay, QPoint(150, 792 - 150));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(218, 792 - 181));
    ASSERT_EQ(annotations().size(), 1u);
    const PdfRect r = annotations()[0].rect();
    EXPECT_NEAR(r.left(), 100, 1e-6);
    EXPECT_NEAR(r.bottom(), 100, 1e-6);
    EXPECT_NEAR(r.right(), 220, 1e-6);
    EXPECT_NEAR(r.top(), 180, 1e-6);
    // With Alt held no point snaps, so the left edge stays at 303.
    QTest::mousePress(overlay, Qt::LeftButton, Qt::AltModifier, QPoint(303, 792 - 297));
    QTest::mouseMove(overlay, QPoint(350, 792 - 350), 0);
    QTest::mouseRelease(overlay, Qt::LeftButton, Qt::AltModifier, QPoint(418, 792 - 381));
    ASSERT_EQ(annotations().size(), 2u);
    EXPECT_NEAR(annotations()[1].rect().left(), 303, 1e-6);
}

TEST_F(TextBoxTest, HoverShowsThePenDotAndACursorForTheToolAndWhatIsUnderIt) {
    controller->setTool(PdfEditTool::ink);
    controller->setColor(0xFF43A047);
    prefs->setStrokeWidth(12);
    auto* ink = new PdfInkOverlay(*controller, *prefs, 0, host.get());
    ink->setPageGeometry(PdfPageGeometry(PdfRect(0, 0, 612, 792), 0, 612));
    ink->show();
    // The ink tool hides the system cursor, and the overlay draws its own pen dot instead.
    EXPECT_EQ(ink->cursor().shape(), Qt::BlankCursor);
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 200), ink->mapToGlobal(QPointF(200, 200)),
                     Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(ink, &move);
    const QImage shot = ink->grab().toImage();
    const QColor centre = shot.pixelColor(200, 200);
    // 0x43A047 has green 160 against red 67, so the dot's pixels show green well above red.
    EXPECT_GT(centre.green(), centre.red() + 40) << "the dot in the pen's colour";
    // Radius 6 (12 pt at scale 1): green inside, nothing of it 10 pixels out.
    EXPECT_GT(shot.pixelColor(204, 200).green(), shot.pixelColor(204, 200).red() + 40);
    // At 11 pixels from the centre, beyond the radius of 6, the pixel is almost fully transparent.
    EXPECT_LT(shot.pixelColor(211, 200).alpha(), 10);
    delete ink;

    auto hover = [&](QPointF at) {
        QMouseEvent e(QEvent::MouseMove, at, overlay->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      {});
        QCoreApplication::sendEvent(overlay, &e);
    };
    controller->setTool(PdfEditTool::note);
    hover({300, 300});
    EXPECT_EQ(overlay->cursor().shape(), Qt::PointingHandCursor);
    controller->setTool(PdfEditTool::freeText);
    ASSERT_TRUE(controller->addFreeText(0, PdfRect(50, 600, 250, 650), "here"));
    // The box spans page y 600 to 650; view y 170 is page 622, inside it, so the cursor is an
    // I-beam. Away from it the free-text tool shows a cross.
    hover({100, 170});  // page (100, 622): inside the box
    EXPECT_EQ(overlay->cursor().shape(), Qt::IBeamCursor);
    hover({400, 500});
    EXPECT_EQ(overlay->cursor().shape(), Qt::CrossCursor);
}

}  // namespace
}  // namespace chalkor
