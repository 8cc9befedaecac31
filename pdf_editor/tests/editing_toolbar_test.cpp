// The tool bar and its commands: groups open and close as a second tap expects, the armed tool
// shows on the bar, colours, widths and opacity reach the next annotation; and the tool overlay
// turns drags and clicks into shapes where they were made, on upright and turned pages.
#include "pdf_editor/editing/editing_toolbar.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/editing/shortcut_editor.h"
#include "pdf_editor/editing/tool_icons.h"
#include "pdf_editor/editing/tool_overlay.h"

namespace chalkor {
namespace {

using test_documents::letterPagesWith;

// Letter pages; the second one turned a quarter clockwise.
Bytes pagesWithATurnedOne() {
    // Searches again from just past the first "/Type /Page", then inserts the rotation before the
    // second match so that it lands in that page's dictionary.
    std::string text(letterPagesWith(2, nullptr).view());
    const size_t second = text.find("/Type /Page", text.find("/Type /Page") + 10);
    text.insert(second, "/Rotate 90 ");
    return Bytes::copyOf(std::string_view(text));
}

class ToolbarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Icons are loaded from the build directory, and the icon test checks that each one
        // renders.
        pdfSetIconDirectory(QStringLiteral(CHALKOR_BINARY_DIR "/data/assets/icons"));
        // A memory store, so nothing is read from or written to disk. The wait makes the defaults
        // available before the controller reads them.
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(pagesWithATurnedOne(), *prefs);
        // Every tool except callout and note is offered to the commands.
        std::set<PdfEditTool> offered;
        for (PdfEditTool t : pdfAllEditTools())
            if (t != PdfEditTool::callout && t != PdfEditTool::note) offered.insert(t);
        commands = std::make_unique<PdfEditorCommands>(*controller, offered);
        host = std::make_unique<QWidget>();
        // The toolbar is a child of host, and Qt deletes it together with host. That is why it is
        // held as a raw pointer.
        toolbar = new PdfEditingToolbar(*commands, host.get());
        // 1200 px is wide enough for the bar to lay out its controls.
        host->resize(1200, 600);
        host->show();
    }

    // Looks a widget up by object name. A missing widget is recorded as a failure, but null is
    // still returned, so callers add an ASSERT when they must not go on.
    template <typename T = QWidget>
    T* named(const QString& name) {
        T* w = host->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }

    // Reads the page's annotations from the controller's current document, so the result reflects
    // every edit made so far.
    std::vector<PdfAnnotation> annotations(int page) {
        return pdfPageAnnotations(controller->document(), page);
    }

    // Members are destroyed in reverse order, so host, and the toolbar with it, goes before the
    // commands, controller and preferences that it refers to.
    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
    std::unique_ptr<PdfEditorCommands> commands;
    std::unique_ptr<QWidget> host;
    PdfEditingToolbar* toolbar = nullptr;
};

TEST_F(ToolbarTest, GroupChipsOpenCloseAndShowTheArmedTool) {
    struct Step {
        const char* tap;  // a chip or a tool button
        std::optional<PdfEditTool> armed;
        const char* group;
    };
    // Each step is a tap, followed by the tool that must be armed and the group that must be open.
    // Tapping an open group's chip again closes it, and tapping the armed tool returns to select.
    const std::vector<Step> steps = {
        {"pdf-toolbar-group-draw", PdfEditTool::ink, "draw"},
        {"pdf-tool-highlight", PdfEditTool::highlight, "draw"},
        {"pdf-toolbar-group-draw", PdfEditTool::select, "select"},  // a second tap closes it
        {"pdf-toolbar-select", std::nullopt, ""},                   // select again: nothing armed
        {"pdf-toolbar-group-shapes", PdfEditTool::rectangle, "shapes"},
        {"pdf-tool-arrow", PdfEditTool::arrow, "shapes"},
        {"pdf-tool-arrow", PdfEditTool::select, "select"},  // the armed tool tapped: back to select
        {"pdf-toolbar-hand", std::nullopt, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.tap);
        auto* button = named<QAbstractButton>(s.tap);
        ASSERT_NE(button, nullptr);
        // A tool's button lives in a group strip and is hidden unless its group is open. Opening
        // shapes makes it clickable.
        if (!button->isVisible()) commands->openGroup("shapes");  // the strip of the tool
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(controller->tool(), s.armed);
        EXPECT_EQ(commands->currentGroupId(), s.group);
        // The armed tool's button is marked, and only the open group's tools are in the strip.
        for (PdfEditTool t : pdfAllEditTools()) {
            // Buttons are named "pdf-tool-" plus the tool's name. Tools that have no button are
            // skipped.
            auto* b = host->findChild<QToolButton*>(QString("pdf-tool-") + pdfEditToolName(t));
            if (!b) continue;
            EXPECT_EQ(b->isChecked(), controller->tool() == t) << pdfEditToolName(t);
            const PdfToolGroup* g = pdfToolGroupOf(t);
            // Which tools are in the strip is checked only while the strip is shown.
            if (toolbar->strip()->isVisible()) {
                EXPECT_EQ(b->isVisible(), g && g->id == commands->currentGroupId())
                    << pdfEditToolName(t);
            }
        }
    }
    // After the last step, hand mode is on and its button is checked.
    EXPECT_TRUE(named<QAbstractButton>("pdf-toolbar-hand")->isChecked());
    EXPECT_TRUE(controller->handMode());
}

TEST_F(ToolbarTest, EveryShownToolHasAnIconAndItsShortcutInTheTooltip) {
    for (const auto* b : host->findChildren<QToolButton*>()) {
        // Unnamed buttons are skipped. Every named button must have an icon that renders at 24 px
        // and a tooltip.
        if (b->objectName().isEmpty()) continue;
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_FALSE(b->icon().pixmap(QSize(24, 24)).isNull());
        EXPECT_FALSE(b->toolTip().isEmpty());
    }
    EXPECT_EQ(named<QToolButton>("pdf-tool-rectangle")->toolTip(), "Rectangle (R)");
    // A Shift shortcut is shown with the ⇧ sign before the letter.
    EXPECT_EQ(named<QToolButton>("pdf-tool-polyline")->toolTip(), "Polyline (\u21E7L)");
}

TEST_F(ToolbarTest, ColourWidthAndOpacityReachTheNextShape) {
    commands->openGroup("shapes");
    // Colour swatches are named by their hex value, and width presets by their width.
    QTest::mouseClick(named<QAbstractButton>("pdf-color-E53935"), Qt::LeftButton);
    QTest::mouseClick(named<QAbstractButton>("pdf-stroke-preset-5"), Qt::LeftButton);
    auto* opacity = named<QLineEdit>("pdf-toolbar-opacity-value");
    opacity->setFocus();
    opacity->selectAll();
    // The field takes text with a percent sign, and Return commits it.
    QTest::keyClicks(opacity, "60%");
    QTest::keyClick(opacity, Qt::Key_Return);
    EXPECT_TRUE(named<QAbstractButton>("pdf-color-E53935")->isChecked());
    EXPECT_FALSE(named<QAbstractButton>("pdf-color-1E88E5")->isChecked());
    EXPECT_TRUE(named<QAbstractButton>("pdf-stroke-preset-5")->isChecked());
    // The new rectangle takes the colour, width and opacity chosen above.
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 100, 200, 200)));
    const auto shapes = annotations(0);
    ASSERT_EQ(shapes.size(), 1u);
    const auto color = shapes[0].color();
    ASSERT_TRUE(color.has_value());
    // The annotation stores the colour without alpha.
    EXPECT_EQ(*color, 0xE53935);
    EXPECT_EQ(shapes[0].borderWidth(), std::optional<double>(5));
    EXPECT_NEAR(shapes[0].appearanceOpacity(), 0.6, 1e-9);
    // A colour from the picker too.
    toolbar->setColorChooser([](uint32_t) { return 0xFF123456u; });
    QTest::mouseClick(named<QAbstractButton>("pdf-toolbar-more-colors"), Qt::LeftButton);
    EXPECT_EQ(controller->color() & 0xFFFFFF, 0x123456u);
    // A preset is marked within 0.4 of the width.
    prefs->setStrokeWidth(3.3);
    EXPECT_TRUE(named<QAbstractButton>("pdf-stroke-preset-3")->isChecked());
    prefs->setStrokeWidth(3.41);
    EXPECT_FALSE(named<QAbstractButton>("pdf-stroke-preset-3")->isChecked());
}

TEST_F(ToolbarTest, TheHighlighterKeepsItsTranslucencyAfterAPartialStyle) {
    // As the board's first run writes it: colour and width, no opacity.
    prefs->writeScopedStyle("freehandHighlight", {"color", "strokeWidth", "opacity"},
                            {{"color", 0xFF1E88E5}, {"strokeWidth", 3.0}});
    // Arming the highlighter begins its style scope. The stored colour and width apply, and the
    // missing opacity falls back to 0.45.
    controller->setTool(PdfEditTool::highlight);
    EXPECT_NEAR(prefs->opacity(), 0.45, 1e-9);
    EXPECT_EQ(prefs->color(), 0xFF1E88E5u);
    EXPECT_DOUBLE_EQ(prefs->strokeWidth(), 3);
    // Ink's own scope restores full opacity.
    controller->setTool(PdfEditTool::ink);
    EXPECT_NEAR(prefs->opacity(), 1, 1e-9);
}

TEST(ShortcutEditor, AKeyMovesToItsNewToolAndDeleteUnbinds) {
    using T = PdfEditTool;
    // Default keys for the three tools. Assigning a key that is already in use takes it from the
    // tool that held it.
    PdfToolShortcuts keys = pdfDefaultToolShortcuts({T::rectangle, T::ellipse, T::ink});
    pdfAssignToolShortcut(keys, T::ellipse, PdfToolShortcut{'R', false});
    EXPECT_EQ(keys.count(T::rectangle), 0u) << "the rectangle lost R";
    EXPECT_EQ(keys.at(T::ellipse), (PdfToolShortcut{'R', false}));
    pdfAssignToolShortcut(keys, T::ink, PdfToolShortcut{'R', true});  // Shift+R is another key
    EXPECT_EQ(keys.at(T::ellipse), (PdfToolShortcut{'R', false}));
    // nullopt unbinds the tool, so it has no entry at all.
    pdfAssignToolShortcut(keys, T::ink, std::nullopt);
    EXPECT_EQ(keys.count(T::ink), 0u);

    struct Match {
        T tool;
        std::optional<PdfToolShortcut> key;
        const char* query;
        bool matches;
    };
    // The cases fix what counts as a match. An empty query matches. "e dis" and "m" match the
    // distance tool bound to M. The ⇧l form matches a Shift+L key but not an unbound tool. "Ink"
    // does not match the ink tool bound to P.
    for (const Match& m : {Match{T::measureDistance, PdfToolShortcut{'M', false}, "", true},
                           Match{T::measureDistance, PdfToolShortcut{'M', false}, "e dis", true},
                           Match{T::measureDistance, PdfToolShortcut{'M', false}, "m", true},
                           Match{T::polyline, PdfToolShortcut{'L', true}, "\u21e7l", true},
                           Match{T::polyline, std::nullopt, "\u21e7l", false},
                           Match{T::ink, PdfToolShortcut{'P', false}, "Ink", false}})
        EXPECT_EQ(pdfShortcutMatches(m.tool, m.key, QString::fromUtf8(m.query)), m.matches)
            << pdfEditToolName(m.tool) << " / " << m.query;
}

TEST(ShortcutEditor, TheKeyQuestionTakesLettersShiftAndDeleteAndIgnoresTheRest) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool answered;
        std::optional<PdfToolShortcut> shortcut;
    };
    for (const Case& c :
         {Case{Qt::Key_G, {}, true, PdfToolShortcut{'G', false}},
          Case{Qt::Key_G, Qt::ShiftModifier, true, PdfToolShortcut{'G', true}},
          Case{Qt::Key_Delete, {}, true, std::nullopt},
          Case{Qt::Key_Backspace, {}, true, std::nullopt},
          Case{Qt::Key_Left, {}, false, std::nullopt}, Case{Qt::Key_F5, {}, false, std::nullopt},
          Case{Qt::Key_Escape, {}, false, std::nullopt}}) {
        // A new dialog for each case, so a case that leaves the question open cannot affect the
        // next one.
        PdfKeyCaptureDialog dialog;
        dialog.show();
        QTest::keyClick(&dialog, c.key, c.modifiers);
        // Letters, with or without Shift, give a shortcut. Delete and Backspace give an answer of
        // "no key".
        ASSERT_EQ(dialog.result().has_value(), c.answered) << c.key;
        if (c.answered) {
            EXPECT_EQ(*dialog.result(), c.shortcut) << c.key;
        }
        // Arrows and function keys leave the question open; Escape closes it unanswered.
        EXPECT_EQ(dialog.isVisible(), !c.answered && c.key != Qt::Key_Escape) << c.key;
    }
}

class ToolOverlayTest : public ToolbarTest {
protected:
    // Scripted answers for the overlay's questions. askText and askLink return whatever the test
    // has set, and notices are collected so the test can check them.
    struct Answers : PdfToolPrompts {
        std::optional<std::string> text;
        std::optional<std::string> link;
        QStringList notices;
        std::optional<std::string> askText(QWidget*, const QString&, const QString&, const QString&,
                                           bool) override {
            return text;
        }
        std::optional<std::string> askLink(QWidget*, int) override { return link; }
        void notice(const QString& t) override { notices << t; }
    };

    // Each call replaces the previous overlay, which the unique_ptr destroys. The page is 612 ×
    // 792 points, shown at half size.
    PdfToolOverlay* overlayFor(int page, int rotation) {
        overlay = std::make_unique<PdfToolOverlay>(*controller, page, answers);
        // Half size: a Letter page is 306 x 396 view pixels upright, 396 x 306 turned.
        overlay->setPageGeometry(
            PdfPageGeometry(PdfRect(0, 0, 612, 792), rotation, rotation ? 396 : 306));
        overlay->show();
        return overlay.get();
    }

    // A move carries no button of its own but holds the left one. A release names the left button
    // with none still held. sendEvent delivers the event synchronously.
    void mouse(QEvent::Type type, QPointF pos, Qt::KeyboardModifiers mods = {}) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, pos, overlay->mapToGlobal(pos), button, buttons, mods);
        QCoreApplication::sendEvent(overlay.get(), &e);
    }
    // Press, a move halfway, a move to the end, then release, so the overlay sees a real drag.
    void dragOn(QPointF a, QPointF b, Qt::KeyboardModifiers mods = {}) {
        mouse(QEvent::MouseButtonPress, a, mods);
        mouse(QEvent::MouseMove, (a + b) / 2, mods);
        mouse(QEvent::MouseMove, b, mods);
        mouse(QEvent::MouseButtonRelease, b, mods);
    }

    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    std::unique_ptr<PdfToolOverlay> overlay;
};

TEST_F(ToolOverlayTest, DragsMakeShapesWhereTheyWereDrawnOnUprightAndTurnedPages) {
    struct Case {
        PdfEditTool tool;
        int page;
        const char* subtype;
        QPointF from, to;  // view pixels at half size
        PdfRect expected;  // the dragged extent in page space
    };
    // Upright at half size, view (50,100) becomes page x 100 and y 792−200 = 592, and (150,150)
    // becomes x 300 and y 492, which gives 100,492–300,592. Turned, view x 50 and 150 become page
    // y 100 and 300, and view y 100 and 150 become page x 200 and 300. The ellipse is drawn
    // backwards yet must give the same rectangle.
    const std::vector<Case> cases = {
        {PdfEditTool::rectangle, 0, "Square", {50, 100}, {150, 150}, {100, 492, 300, 592}},
        {PdfEditTool::ellipse, 0, "Circle", {150, 150}, {50, 100}, {100, 492, 300, 592}},
        {PdfEditTool::cloudPolygon, 0, "Polygon", {50, 100}, {150, 150}, {100, 492, 300, 592}},
        {PdfEditTool::line, 0, "Line", {50, 100}, {150, 150}, {100, 492, 300, 592}},
        // Turned a quarter clockwise: view x runs down the page's y, view y along its x.
        {PdfEditTool::rectangle, 1, "Square", {50, 100}, {150, 150}, {200, 100, 300, 300}},
        {PdfEditTool::arrow, 1, "Line", {50, 100}, {150, 150}, {200, 100, 300, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(pdfEditToolName(c.tool)) + " on page " + std::to_string(c.page));
        controller->setTool(c.tool);
        overlayFor(c.page, c.page == 1 ? 90 : 0);
        const size_t before = annotations(c.page).size();
        dragOn(c.from, c.to);
        const auto after = annotations(c.page);
        ASSERT_EQ(after.size(), before + 1);
        const PdfAnnotation& a = after.back();
        EXPECT_EQ(a.subtype(), c.subtype);
        const PdfRect r = a.rect();
        // The rectangle must cover the dragged extent to within 0.5 and may reach past it by at
        // most 4 points. Cloud polygons and arrows are allowed 24.
        const double grow =
            c.tool == PdfEditTool::cloudPolygon || c.tool == PdfEditTool::arrow ? 24 : 4;
        EXPECT_LE(r.left(), c.expected.left() + 0.5);
        EXPECT_LE(r.bottom(), c.expected.bottom() + 0.5);
        EXPECT_GE(r.right(), c.expected.right() - 0.5);
        EXPECT_GE(r.top(), c.expected.top() - 0.5);
        EXPECT_GE(r.left(), c.expected.left() - grow);
        EXPECT_GE(r.bottom(), c.expected.bottom() - grow);
        EXPECT_LE(r.right(), c.expected.right() + grow);
        EXPECT_LE(r.top(), c.expected.top() + grow);
    }
}

TEST_F(ToolOverlayTest, AFingerDragDrawsAShapeAndAFingerTapsTheToolBar) {
    // Static, so the touch device is created only once even if the test runs again.
    static QPointingDevice* finger = QTest::createTouchDevice();
    controller->setTool(PdfEditTool::ellipse);
    PdfToolOverlay* o = overlayFor(0, 0);
    // 100 view pixels across at half size is 200 page points, checked to within 6.
    QTest::touchEvent(o, finger).press(0, QPoint(40, 40));
    QTest::touchEvent(o, finger).move(0, QPoint(90, 70));
    QTest::touchEvent(o, finger).move(0, QPoint(140, 100));
    QTest::touchEvent(o, finger).release(0, QPoint(140, 100));
    QCoreApplication::processEvents();
    const auto shapes = annotations(0);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].subtype(), "Circle");
    EXPECT_NEAR(shapes[0].rect().width(), 200, 6);
    // The tool bar answers a finger as a click.
    auto* chip = named<QToolButton>("pdf-toolbar-group-draw");
    const QPoint centre = chip->rect().center();
    // Touch events are sent to the window at the chip's centre, in window coordinates. The tap
    // must work as a click and arm ink, the draw group's first tool.
    QTest::touchEvent(chip->window(), finger).press(0, chip->mapTo(chip->window(), centre));
    QTest::touchEvent(chip->window(), finger).release(0, chip->mapTo(chip->window(), centre));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->tool(), PdfEditTool::ink);
}

TEST_F(ToolOverlayTest, ShiftMakesSquaresAndTapsAskOrExplain) {
    controller->setTool(PdfEditTool::rectangle);
    overlayFor(0, 0);
    // A 100 × 40 drag with Shift held still gives equal sides.
    dragOn({50, 50}, {150, 90}, Qt::ShiftModifier);
    ASSERT_EQ(annotations(0).size(), 1u);
    const PdfRect square = annotations(0).back().rect();
    EXPECT_NEAR(square.width(), square.height(), 0.5);
    // A tap with a drag tool draws nothing and says how.
    dragOn({60, 60}, {61, 61});
    EXPECT_EQ(annotations(0).size(), 1u);
    ASSERT_EQ(answers->notices.size(), 1);
    EXPECT_EQ(answers->notices[0], "Rectangle: drag on the page to draw it.");
    // A stamp from a tap, with the text given; a cancelled question adds nothing.
    controller->setTool(PdfEditTool::stamp);
    answers->text = "APPROVED";
    // A tap with the stamp tool asks for text, and the given text produces a Stamp.
    dragOn({100, 200}, {100, 200});
    ASSERT_EQ(annotations(0).size(), 2u);
    EXPECT_EQ(annotations(0).back().subtype(), "Stamp");
    // No answer stands for a cancelled question.
    answers->text.reset();
    dragOn({100, 300}, {100, 300});
    EXPECT_EQ(annotations(0).size(), 2u);
    // A tool the board cannot use yet explains itself instead of doing nothing.
    controller->setTool(PdfEditTool::redact);
    dragOn({100, 300}, {100, 300});
    EXPECT_EQ(answers->notices.back(), "Redact is not available on the board yet.");
}

TEST_F(ToolOverlayTest, PointToolsCollectClicksUndoTheLastAndFinishOnADoubleClick) {
    controller->setTool(PdfEditTool::polygon);
    overlayFor(0, 0);
    // Each press and release adds one point to the draft instead of finishing the shape.
    for (QPointF p : {QPointF(50, 50), QPointF(150, 50), QPointF(100, 120), QPointF(60, 130)})
        mouse(QEvent::MouseButtonPress, p), mouse(QEvent::MouseButtonRelease, p);
    ASSERT_TRUE(controller->pointDraft());
    EXPECT_EQ(controller->pointDraft()->points.size(), 4u);
    // Undo removes only the last point and keeps the draft.
    EXPECT_TRUE(controller->canUndo());
    controller->undo();  // the last point only
    EXPECT_EQ(controller->pointDraft()->points.size(), 3u);
    // A double click finishes the three-point draft as a Polygon, and the revision counts one
    // committed edit.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(100, 120),
                    overlay->mapToGlobal(QPointF(100, 120)), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(overlay.get(), &dbl);
    EXPECT_FALSE(controller->pointDraft());
    const auto shapes = annotations(0);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].subtype(), "Polygon");
    EXPECT_EQ(controller->revision(), 1u);
    // Escape drops a draft.
    controller->setTool(PdfEditTool::polyline);
    mouse(QEvent::MouseButtonPress, {10, 10});
    QTest::keyClick(overlay.get(), Qt::Key_Escape);
    EXPECT_FALSE(controller->pointDraft());
    EXPECT_EQ(controller->revision(), 1u);
}

}  // namespace
}  // namespace chalkor
