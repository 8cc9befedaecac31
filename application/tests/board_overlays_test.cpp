// The board layer of a session editor: one ink overlay on each page in view, kept on its page as
// the view scrolls and zooms; the catalogue's tool shortcuts on the editor; mouse strokes on a
// page becoming one Ink annotation there.
#include "application/board_overlays.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QListWidget>
#include <QShortcut>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "application/editor_panels.h"
#include "application/session_editor.h"
#include "pdf_document/annotations/annotation.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/editing/shortcut_editor.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return Bytes::adopt(std::move(data));
}

class Board : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path file = fs::path(CHALKOR_CORPUS_DIR) / "sample-files" /
                              "004-pdflatex-4-pages__pdflatex-4-pages.pdf";
        if (!fs::exists(file)) GTEST_SKIP() << "corpus file missing: " << file;
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(readFile(file), *prefs);
        editor = std::make_unique<SessionEditor>(*controller);
        editor->resize(700, 500);
        editor->show();
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->viewer().hasView(); }, 2000));
    }

    void TearDown() override {
        editor.reset();
        controller.reset();
        prefs.reset();
    }

    // Every page in view has an overlay exactly over its box, and no other page has one.
    void expectOverlaysOnVisiblePages(const char* when) {
        SCOPED_TRACE(when);
        QCoreApplication::processEvents();
        auto& viewer = editor->viewer();
        const auto [first, last] = viewer.visibleRange();
        ASSERT_LE(first, last);
        for (int i = 0; i < viewer.pageCount(); ++i) {
            PdfInkOverlay* overlay = editor->overlays()->overlayFor(i);
            if (i < first || i > last) {
                EXPECT_EQ(overlay, nullptr) << "page " << i;
                continue;
            }
            ASSERT_NE(overlay, nullptr) << "page " << i;
            const QRectF rect = viewer.pageRectInView(i);
            EXPECT_TRUE(overlay->isVisible());
            EXPECT_EQ(overlay->parentWidget(), editor->view()->viewport());
            EXPECT_NEAR(overlay->x(), rect.left(), 0.5) << "page " << i;
            EXPECT_NEAR(overlay->y(), rect.top(), 0.5) << "page " << i;
            EXPECT_NEAR(overlay->width(), rect.width(), 1) << "page " << i;
            EXPECT_NEAR(overlay->height(), rect.height(), 1) << "page " << i;
            EXPECT_EQ(overlay->page(), i);
        }
    }

    size_t inkOn(int page) {
        size_t n = 0;
        for (const auto& a : pdfPageAnnotations(controller->document(), page))
            if (a.subtype() == "Ink") ++n;
        return n;
    }

    // A mouse stroke across the middle of `page`'s overlay.
    void stroke(PdfInkOverlay* overlay) {
        const int y = overlay->height() / 2;
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(overlay->width() / 4, y));
        for (int i = 1; i <= 10; ++i) {
            QMouseEvent move(QEvent::MouseMove,
                             QPointF(overlay->width() / 4 + i * overlay->width() / 20, y + i % 3),
                             overlay->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(overlay, &move);
        }
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(overlay->width() * 3 / 4, y + 1));
    }

    // Whether red ink shows within (rx, ry) pixels of the page point `at`, wherever the view
    // has the page now.
    bool redNear(const QImage& frame, PdfPoint at, int rx, int ry) {
        PdfInkOverlay* now = editor->overlays()->overlayFor(0);
        if (!now) return false;
        const PdfPoint v = now->pageGeometry().toViewOffset(at.x, at.y);
        const QPoint p = now->mapTo(editor.get(), QPoint(int(v.x), int(v.y)));
        for (int dy = -ry; dy <= ry; ++dy)
            for (int dx = -rx; dx <= rx; ++dx) {
                const QColor c = frame.pixelColor(p.x() + dx, p.y() + dy);
                if (c.red() > 150 && c.green() < 120 && c.blue() < 120) return true;
            }
        return false;
    }

    // Frame by frame from now until the afterimage is retired, and five frames more: every
    // frame shows red ink at `at`.
    void expectShownUntilRetired(PdfPoint at, int rx, int ry, const char* what) {
        int frames = 0, retiredFor = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000 && retiredFor < 5) {
            const QImage frame = editor->grab().toImage();
            ++frames;
            if (!redNear(frame, at, rx, ry)) {
                ADD_FAILURE() << what << " is missing in frame " << frames << " after "
                              << clock.elapsed() << " ms";
                return;
            }
            if (!controller->hasCommittedInk()) ++retiredFor;
            QTest::qWait(15);
        }
        EXPECT_FALSE(controller->hasCommittedInk()) << "the afterimage was never retired";
        EXPECT_GE(frames, 5);
    }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
    std::unique_ptr<SessionEditor> editor;
};

TEST_F(Board, OverlaysFollowThePagesAsTheViewScrollsAndZooms) {
    expectOverlaysOnVisiblePages("opened");
    auto& viewer = editor->viewer();
    viewer.jumpToPage(2, 0);
    expectOverlaysOnVisiblePages("after a jump to page 3");
    EXPECT_NE(editor->overlays()->overlayFor(2), nullptr);
    viewer.scrollBy(0, -137);
    expectOverlaysOnVisiblePages("scrolled");
    viewer.setZoom(viewer.zoom() * 2);
    expectOverlaysOnVisiblePages("zoomed in");
    viewer.setHorizontalPosition(viewer.horizontalMaximum() / 2);
    expectOverlaysOnVisiblePages("scrolled sideways");
    viewer.resetZoom();
    editor->resize(900, 400);
    expectOverlaysOnVisiblePages("resized");
}

TEST_F(Board, ToolShortcutsToggleTheirToolWhileTheEditorIsShown) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::optional<PdfEditTool> armed;
    };
    const std::vector<Case> cases = {
        {Qt::Key_P, {}, PdfEditTool::ink},
        {Qt::Key_P, {}, PdfEditTool::select},  // the same key again returns to select
        {Qt::Key_H, Qt::ShiftModifier, PdfEditTool::highlight},
        {Qt::Key_E, {}, PdfEditTool::eraser},
        {Qt::Key_R, {}, PdfEditTool::rectangle},
        {Qt::Key_P, Qt::ShiftModifier, PdfEditTool::measurePerimeter},
        {Qt::Key_V, {}, PdfEditTool::select},
        // Left out on the board: callout (Q), note (N) and the signature box (Shift+B).
        {Qt::Key_Q, {}, PdfEditTool::select},
        {Qt::Key_N, {}, PdfEditTool::select},
        {Qt::Key_B, Qt::ShiftModifier, PdfEditTool::select},
    };
    for (const auto& c : cases) {
        QTest::keyClick(editor->view()->viewport(), c.key, c.modifiers);
        EXPECT_EQ(controller->tool(), c.armed)
            << "key " << QKeySequence(c.key | c.modifiers).toString().toStdString();
    }
    // A hidden editor (another tab) leaves the keys alone.
    controller->setTool(std::nullopt);
    editor->hide();
    QTest::keyClick(editor.get(), Qt::Key_P);
    EXPECT_EQ(controller->tool(), std::nullopt);
}

TEST_F(Board, ShortcutsGivenAnotherKeyArmTheirToolByIt) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    auto keys = editor->commands().shortcuts();
    pdfAssignToolShortcut(keys, PdfEditTool::ellipse, PdfToolShortcut{'R', false});
    editor->setShortcuts(keys);
    QTest::keyClick(editor->view()->viewport(), Qt::Key_R);
    EXPECT_EQ(controller->tool(), PdfEditTool::ellipse);
    QTest::keyClick(editor->view()->viewport(), Qt::Key_O);  // O is nobody's now
    EXPECT_EQ(controller->tool(), PdfEditTool::ellipse);
    auto* button = editor->findChild<QToolButton*>("pdf-tool-ellipse");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), "Ellipse (R)");
}

TEST_F(Board, PanelsDockLeftOrRightAndMoveUnderThePagesInANarrowWindow) {
    editor->resize(1000, 600);
    QTest::qWait(50);
    PdfEditorPanels* panels = editor->panels();
    ASSERT_NE(panels, nullptr);
    auto frame = [&](const char* name) {
        return editor->findChild<QWidget*>(QString("pdf-shell-") + name + "-docked");
    };
    auto* pages = frame("thumbnails");
    ASSERT_NE(pages, nullptr);
    const auto viewerX = [&] { return editor->view()->mapTo(editor.get(), QPoint(0, 0)).x(); };
    // The pages list shows by default, at the left.
    EXPECT_TRUE(pages->isVisible());
    EXPECT_LT(pages->mapTo(editor.get(), QPoint(0, 0)).x(), viewerX());
    panels->dock("thumbnails", "right");
    QTest::qWait(20);
    EXPECT_GT(pages->mapTo(editor.get(), QPoint(0, 0)).x(), viewerX());
    EXPECT_EQ(prefs->textValue("thumbnailSidebarDock"), "right");
    // The annotation list follows the document.
    panels->setShown("annotations", true);
    auto* list = editor->findChild<QListWidget*>("pdf-shell-annotations-list");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    ASSERT_TRUE(controller->addRectangle(1, PdfRect(100, 100, 200, 200)));
    ASSERT_GE(list->count(), 1);
    EXPECT_TRUE(list->item(list->count() - 1)->text().startsWith("Page 2 \u00B7 Rectangle"))
        << list->item(list->count() - 1)->text().toStdString();
    // Its toggle in the header closes it.
    auto* toggle = editor->findChild<QToolButton*>("pdf-shell-annotations-toggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(prefs->boolValue("showAnnotationSidebar"));
    // Narrower than 700: the shown panels sit under the pages (the pages list only when the
    // user asked for it: a narrow window needs its room).
    panels->setShown("thumbnails", true);
    editor->resize(699, 600);
    QTest::qWait(50);
    EXPECT_TRUE(panels->narrow());
    EXPECT_GT(pages->mapTo(editor.get(), QPoint(0, 0)).y(),
              editor->view()->mapTo(editor.get(), QPoint(0, 0)).y());
}

TEST_F(Board, ACommittedStrokeShowsInEveryFrameUntilThePageRasterHoldsIt) {
    controller->setTool(PdfEditTool::ink);
    prefs->setColor(0xFFE53935);
    prefs->setStrokeWidth(6);
    QCoreApplication::processEvents();
    PdfInkOverlay* overlay = editor->overlays()->overlayFor(0);
    ASSERT_NE(overlay, nullptr);
    stroke(overlay);
    ASSERT_TRUE(controller->hasPendingInk());
    // The middle of the stroke in page space; where it shows is asked again in every frame, as
    // the view may move (the tool strip takes its room).
    ASSERT_FALSE(controller->strokesOn(0).empty());
    const auto& points = controller->strokesOn(0)[0];
    const PdfPoint middle = points[points.size() / 2];
    controller->finishInk();
    EXPECT_TRUE(controller->hasCommittedInk());
    expectShownUntilRetired(middle, 2, 4, "the stroke");
}

TEST_F(Board, ADraggedRectangleShowsInEveryFrameUntilThePageRasterHoldsIt) {
    controller->setTool(PdfEditTool::rectangle);
    prefs->setColor(0xFFE53935);
    prefs->setStrokeWidth(6);
    QTest::qWait(50);  // the tool strip takes its room; the view settles
    PdfToolOverlay* tools = editor->overlays()->toolOverlayFor(0);
    ASSERT_NE(tools, nullptr);
    const QPoint from(tools->width() / 4, tools->height() / 4);
    const QPoint to(tools->width() / 2, tools->height() / 2);
    const PdfPoint corner = tools->pageGeometry().toPagePoint(
        PdfPoint{double(from.x()), double((from.y() + to.y()) / 2)});
    QTest::mousePress(tools, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), tools->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tools, &move);
    QTest::mouseRelease(tools, Qt::LeftButton, {}, to);
    ASSERT_EQ(controller->revision(), 1u);
    EXPECT_TRUE(controller->hasCommittedInk());
    // The middle of the rectangle's left side.
    expectShownUntilRetired(corner, 4, 0, "the rectangle");
}

TEST_F(Board, UndoDropsTheAfterimageOfTheUndoneStroke) {
    controller->setTool(PdfEditTool::ink);
    QCoreApplication::processEvents();
    PdfInkOverlay* overlay = editor->overlays()->overlayFor(0);
    ASSERT_NE(overlay, nullptr);
    stroke(overlay);
    controller->finishInk();
    ASSERT_EQ(controller->committedInksOn(0).size(), 1u);
    controller->undo();
    EXPECT_TRUE(controller->committedInksOn(0).empty());
    EXPECT_FALSE(controller->hasCommittedInk());
}

TEST_F(Board, AMouseStrokeDrawsOnlyWithAPenArmed) {
    PdfInkOverlay* overlay = editor->overlays()->overlayFor(0);
    ASSERT_NE(overlay, nullptr);
    // No tool: the pointer belongs to the viewer.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    controller->setTool(PdfEditTool::ink);
    EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    stroke(overlay);
    EXPECT_TRUE(controller->hasPendingInk());
    // Committed after the quiet time, as one Ink annotation on the first page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->hasPendingInk(); },
                                PdfEditingController::kInkCommitDelayMs * 4));
    EXPECT_EQ(inkOn(0), 1u);
    EXPECT_EQ(inkOn(1), 0u);
    // Where it was drawn: from a quarter to three quarters across, at half height.
    const PdfRect box = editor->viewer().strip().pages()[0].box;
    for (const auto& a : pdfPageAnnotations(controller->document(), 0)) {
        if (a.subtype() != "Ink") continue;
        const PdfRect r = a.rect().normalized();
        EXPECT_NEAR((r.left() - box.left()) / box.width(), 0.25, 0.03);
        EXPECT_NEAR((r.right() - box.left()) / box.width(), 0.75, 0.03);
        EXPECT_NEAR((r.bottom() + r.top()) / 2 - box.bottom(), box.height() / 2,
                    0.03 * box.height());
    }
    // The view follows the new revision and the overlays stay on their pages.
    expectOverlaysOnVisiblePages("after the commit");
    controller->setTool(std::nullopt);
    EXPECT_TRUE(editor->overlays()->overlayFor(0)->testAttribute(Qt::WA_TransparentForMouseEvents));
}

}  // namespace
}  // namespace chalkor
