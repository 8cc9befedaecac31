// The plain viewer widget: what it composes from the provider, the ordinary inputs, and
// presentation full screen with its auto-hiding bar.
#include "pdf_editor/viewer/viewer_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "pdf_editor/tests/viewer_test_provider.h"

namespace chalkor {
namespace {

using viewer_test::FlatProvider;
using viewer_test::pageColor;

// Each test gets forty A4 pages in a 700 by 500 window that the viewer fills without margins,
// shown and focused so key clicks reach it; the provider answers at once until a test says
// otherwise.
class ViewerWidget : public ::testing::Test {
protected:
    void SetUp() override {
        controller.setPages(std::vector<PdfViewerPage>(40, {PdfRect(0, 0, 595, 842), 0}));
        window.resize(700, 500);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        viewer = new PdfViewerWidget(controller, &provider, &window);
        layout->addWidget(viewer);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        viewer->setFocus();
        // Lets the first layout and paint happen before a test reads geometry or pixels.
        QApplication::processEvents();
    }

    // Pending events are processed first so the grab shows the controller's latest state, not the
    // last painted one.
    QImage shot() {
        QApplication::processEvents();
        return viewer->viewport()->grab().toImage();
    }

    // The grab is in device pixels, so view coordinates are scaled: at a ratio of 2 the point
    // (150, 300) reads pixel (300, 600).
    QRgb pixelAt(QPointF p) {
        const QImage image = shot();
        const double dpr = image.devicePixelRatio();
        return image.pixel(static_cast<int>(p.x() * dpr), static_cast<int>(p.y() * dpr));
    }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(viewer, k, mods);
    }

    // Sent straight to the viewport with only a vertical angle delta; 120 is one notch, and a
    // negative angle scrolls down, as the wheel test shows.
    void wheel(QPointF at, int angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWheelEvent e(at, viewer->viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle),
                      Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer->viewport(), &e);
    }

    // A plain move with no buttons held, which is what reveals or hides the presentation bar
    // depending on where the pointer is.
    void moveMouse(QPointF at) {
        QMouseEvent e(QEvent::MouseMove, at, viewer->viewport()->mapToGlobal(at), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewer->viewport(), &e);
    }

    PdfViewerController controller;
    FlatProvider provider;
    QWidget window;
    PdfViewerWidget* viewer = nullptr;
};

TEST_F(ViewerWidget, ComposesPreviewsThenExactRastersAndReportsFinalPixels) {
    // Beside the page (fitted to the height) the background shows.
    EXPECT_EQ(pixelAt(QPointF(2, 2)), PdfViewerWidget::kBackground);
    // From here the provider gives only the darker preview until a page is released.
    provider.immediate = false;
    std::vector<int> finals;
    QObject::connect(viewer, &PdfViewerWidget::pageFinal, [&](int p) { finals.push_back(p); });
    // At a new scale nothing is final until the provider has exact rasters for it.
    controller.fitWidth();
    // Repaints now so the preview is on screen before its pixel is read.
    viewer->viewport()->repaint();
    const QPointF centre = controller.pageRectInView(0).center();
    EXPECT_EQ(pixelAt(centre), pageColor(0).darker(150).rgb());
    EXPECT_TRUE(finals.empty());

    // release() marks page 0 ready and calls onPageChanged, so the viewer asks for pieces again
    // and this time gets the exact raster.
    provider.release(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finals.empty(); }, 2000));
    EXPECT_EQ(finals.front(), 0);
    EXPECT_EQ(pixelAt(centre), pageColor(0).rgb());

    // After an edit the page's previous raster is shown until the new one lands; only then
    // is the page final again.
    finals.clear();
    // A stale raster is exact in size but marked as of the previous drawing; it is shown, yet must
    // not count as final.
    provider.stale = true;
    provider.release(0);
    viewer->viewport()->repaint();
    QApplication::processEvents();
    EXPECT_TRUE(finals.empty());
    provider.stale = false;
    provider.release(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finals.empty(); }, 2000));
    EXPECT_EQ(finals.front(), 0);

    // The provider hears what is on screen, at the display scale.
    ASSERT_FALSE(provider.requests.empty());
    const auto& request = provider.requests.back();
    ASSERT_FALSE(request.visible.empty());
    EXPECT_EQ(request.visible.front().page, 0);
    // The scale requested is the display scale times the device pixel ratio: a display scale of
    // 1.2 on a ratio-2 screen asks for 2.4 pixels per point.
    EXPECT_DOUBLE_EQ(request.pixelsPerPoint,
                     controller.displayScale() * viewer->devicePixelRatioF());
    // Fit to width shows the whole page across, so the visible region spans its full 595-point
    // width.
    EXPECT_NEAR(request.visible.front().region.width(), 595, 1e-6);
}

TEST_F(ViewerWidget, KeysScrollAndZoom) {
    controller.fitWidth();
    // A page move is the view height less the overlap, so a strip of the last screen stays visible
    // after Page Down.
    const double page = controller.viewHeight() - PdfViewerWidget::kPageOverlap;
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        double expectedMove;  // along, in view pixels
    };
    const Case moves[] = {
        {"down arrow", Qt::Key_Down, Qt::NoModifier, PdfViewerWidget::kArrowStep},
        {"up arrow", Qt::Key_Up, Qt::NoModifier, -PdfViewerWidget::kArrowStep},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, page},
        {"page up", Qt::Key_PageUp, Qt::NoModifier, -page},
        {"space", Qt::Key_Space, Qt::NoModifier, page},
        {"shift space", Qt::Key_Space, Qt::ShiftModifier, -page},
    };
    for (const Case& k : moves) {
        SCOPED_TRACE(k.name);
        // Each case starts from 5000 so moves do not add up and every expected position is 5000
        // plus one step.
        controller.setVerticalPosition(5000);
        key(k.key, k.mods);
        EXPECT_NEAR(controller.verticalPosition(), 5000 + k.expectedMove, 1e-6);
    }
    key(Qt::Key_End);
    EXPECT_DOUBLE_EQ(controller.verticalPosition(), controller.verticalMaximum());
    EXPECT_EQ(controller.currentPage(), 39);
    key(Qt::Key_Home);
    EXPECT_EQ(controller.verticalPosition(), 0);

    key(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(controller.currentZoom(), PdfViewerWidget::kKeyZoomStep);
    // A second step leaves the page wider than the view, which gives the Right arrow room to move
    // across.
    key(Qt::Key_Plus, Qt::ControlModifier);
    const double across = controller.horizontalPosition();
    key(Qt::Key_Right);
    EXPECT_NEAR(controller.horizontalPosition(), across + PdfViewerWidget::kArrowStep, 1e-9);
    key(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(controller.currentZoom(), PdfViewerWidget::kKeyZoomStep);
    key(Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(controller.currentZoom(), 1);
    EXPECT_EQ(controller.horizontalPosition(), 0);
}

TEST_F(ViewerWidget, WheelScrollsAndCtrlWheelZoomsAboutThePointer) {
    controller.fitWidth();
    const double start = controller.verticalPosition();
    // -240 is two notches down, so the view moves two wheel notches.
    wheel(QPointF(100, 100), -240);
    EXPECT_NEAR(controller.verticalPosition(), start + 2 * PdfViewerWidget::kWheelNotch, 1e-9);

    const QPointF pointer(150, 300);
    const QRectF before = controller.pageRectInView(0);
    // This is the pointer's place as a fraction of page 0, and zooming about the pointer must keep
    // the same fraction under it. If the page is 600 wide at left 50, pointer x 150 is 1/6 across,
    // and at width 900 the left edge must move to 0.
    const QPointF fraction((pointer.x() - before.left()) / before.width(),
                           (pointer.y() - before.top()) / before.height());
    // Three notches with Ctrl compound, giving kWheelZoomStep cubed.
    wheel(pointer, 3 * 120, Qt::ControlModifier);
    EXPECT_NEAR(controller.currentZoom(), std::pow(PdfViewerWidget::kWheelZoomStep, 3), 1e-12);
    const QRectF after = controller.pageRectInView(0);
    EXPECT_NEAR(after.left() + fraction.x() * after.width(), pointer.x(), 1e-6);
    EXPECT_NEAR(after.top() + fraction.y() * after.height(), pointer.y(), 1e-6);
}

TEST_F(ViewerWidget, ScrollBarsFollowAndDrive) {
    controller.fitWidth();
    QScrollBar* bar = viewer->verticalScrollBar();
    // The bar works in whole pixels, so its maximum is the fractional scroll maximum rounded up.
    EXPECT_EQ(bar->maximum(), static_cast<int>(std::ceil(controller.verticalMaximum())));
    bar->setValue(12345);
    EXPECT_DOUBLE_EQ(controller.verticalPosition(), 12345);
    controller.jumpToPage(20, 0);
    // Driven the other way, the bar follows the controller, rounded to the nearest pixel.
    EXPECT_EQ(bar->value(), std::lround(controller.verticalPosition()));
    // goToPage() animates, so the position is checked only once the animation has finished.
    viewer->goToPage(30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isAnimating(); }, 2000));
    EXPECT_NEAR(controller.pageRectInView(30).top(), 0, 1e-6);
}

TEST_F(ViewerWidget, PresentationCoversTheScreenAndEscapeLeavesIt) {
    controller.zoomAbout(2.5, QPointF(300, 200));
    controller.jumpToPage(7, 0);
    controller.scrollBy(123, 77);
    // Let the scroll bars that the zoom brought settle in.
    QApplication::processEvents();
    // The viewport and its page's rectangle before presenting, to be matched exactly after
    // leaving.
    const auto before = controller.captureViewport();
    const QRectF rectBefore = controller.pageRectInView(before->page);
    const QRect windowBefore = window.geometry();

    controller.enterPresentationMode();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, 2000));
    const QRect screen = window.screen()->geometry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry() == screen; }, 2000));
    // The viewer itself, not just the window, covers the screen in global coordinates.
    EXPECT_EQ(QRect(viewer->mapToGlobal(QPoint(0, 0)), viewer->size()), screen);
    EXPECT_FALSE(viewer->verticalScrollBar()->isVisible());
    // The presented page is fitted into the whole screen; nothing else of the strip shows.
    const int page = *controller.presentationPage();
    const QRectF fitted = controller.pageRectInView(page);
    EXPECT_NEAR(fitted.height(), screen.height(), 1e-6);
    EXPECT_EQ(pixelAt(fitted.center()), pageColor(page).rgb());
    // Three pixels left of the fitted page is background, so no neighbouring page of the strip is
    // drawn there.
    EXPECT_EQ(pixelAt(QPointF(fitted.left() - 3, fitted.center().y())),
              PdfViewerWidget::kBackground);

    // The bar hides until the pointer comes near the top edge.
    EXPECT_FALSE(viewer->isChromeShown());
    moveMouse(QPointF(screen.width() / 2.0, screen.height() / 2.0));
    EXPECT_FALSE(viewer->isChromeShown());
    moveMouse(QPointF(screen.width() / 2.0, 10));
    EXPECT_TRUE(viewer->isChromeShown());
    // The next button is found by its object name, so renaming it breaks this lookup.
    auto* next = viewer->findChild<QToolButton*>("pdf-shell-presentation-next");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->toolTip(), "Next page");
    next->click();
    EXPECT_EQ(controller.presentationPage(), page + 1);
    // Near the bottom the bar hides again, not necessarily at once, hence the wait of up to 3 s.
    moveMouse(QPointF(screen.width() / 2.0, screen.height() - 10.0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !viewer->isChromeShown(); }, 3000));

    // Page Up/Down step once per press; repeats and Ctrl do nothing; the wheel does not scroll.
    key(Qt::Key_PageDown);
    EXPECT_EQ(controller.presentationPage(), page + 2);
    // The last argument marks this press as an auto-repeat, which must not step.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(viewer, &repeat);
    key(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(controller.presentationPage(), page + 2);
    key(Qt::Key_PageUp);
    EXPECT_EQ(controller.presentationPage(), page + 1);
    const QRectF presented = controller.pageRectInView(page + 1);
    wheel(QPointF(100, 100), -360);
    EXPECT_EQ(controller.pageRectInView(page + 1), presented);

    key(Qt::Key_Escape);
    EXPECT_FALSE(controller.isPresenting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen(); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry() == windowBefore; }, 2000));
    QApplication::processEvents();
    // Leaving restores the zoom, page and scroll offsets captured before presenting, and the same
    // on-screen rectangle.
    EXPECT_EQ(controller.captureViewport(), before);
    EXPECT_EQ(controller.pageRectInView(before->page), rectBefore);
    EXPECT_TRUE(viewer->verticalScrollBar()->isVisible());
    EXPECT_FALSE(viewer->isChromeShown());
}

// WCAG relative luminance and contrast ratio of two opaque colours.
double luminance(QColor c) {
    auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // Weights of the linear channels; they sum to 1, so white gives 1 and black 0.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    // Lighter over darker, each plus 0.05, so the order of arguments does not matter; white on
    // black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of `image` makes with its most common colour (the face the
// label is drawn on): the core of the label's strokes.
double labelContrast(const QImage& image) {
    std::map<QRgb, int> counts;
    // Alpha is forced opaque so pixels differing only in alpha count as one colour.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb face = 0;
    int most = 0;
    // Strict > keeps the first of equally common colours, which in map order is the lowest QRgb.
    for (auto [colour, n] : counts)
        if (n > most) most = n, face = colour;
    // Starts at 1, a colour against itself, so an image of one colour scores 1.
    double best = 1;
    for (auto [colour, n] : counts) best = std::max(best, contrast(QColor(colour), QColor(face)));
    return best;
}

// The presentation bar's labels against their buttons, in the palette the bar resolves and in
// the pixels it draws, under a light and a dark theme of the window around it.
TEST_F(ViewerWidget, PresentationBarIsLegibleInLightAndDarkThemes) {
    // Only four roles are set; the rest keep QPalette's defaults.
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xF7, 0xF9, 0xFC));
    light.setColor(QPalette::WindowText, QColor(0x1A, 0x1C, 0x20));
    light.setColor(QPalette::Button, QColor(0xE8, 0xEE, 0xF7));
    light.setColor(QPalette::ButtonText, QColor(0x1A, 0x1C, 0x20));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x21, 0x24));
    dark.setColor(QPalette::WindowText, QColor(0xE8, 0xEA, 0xED));
    dark.setColor(QPalette::Button, QColor(0x3C, 0x40, 0x43));
    dark.setColor(QPalette::ButtonText, QColor(0xE8, 0xEA, 0xED));
    controller.jumpToPage(3, 0);
    controller.enterPresentationMode();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, 2000));
    moveMouse(QPointF(viewer->width() / 2.0, 10));
    ASSERT_TRUE(viewer->isChromeShown());
    QWidget* bar = viewer->presentationChrome();
    // Each theme is set on the window; the bar's own palette and buttons are then checked as the
    // bar resolves them.
    for (const auto& [name, theme] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
        SCOPED_TRACE(name);
        window.setPalette(theme);
        QApplication::processEvents();
        // Grabs are saved under the build directory for a person to look at; CHALKOR_BINARY_DIR is
        // pasted in as a string literal.
        QDir().mkpath(CHALKOR_BINARY_DIR "/screenshots");
        bar->grab().save(
            QString(CHALKOR_BINARY_DIR "/screenshots/presentation_bar_%1.png").arg(name));
        const QPalette own = bar->palette();
        // 4.5 to 1 is the WCAG minimum for normal text.
        EXPECT_GE(contrast(own.color(QPalette::WindowText), own.color(QPalette::Window)), 4.5);
        const auto buttons = bar->findChildren<QToolButton*>();
        ASSERT_EQ(buttons.size(), 3);
        for (QToolButton* button : buttons) {
            SCOPED_TRACE(button->objectName().toStdString());
            ASSERT_TRUE(button->isEnabled());
            const QPalette p = button->palette();
            EXPECT_GE(contrast(p.color(QPalette::Active, QPalette::ButtonText),
                               p.color(QPalette::Active, QPalette::Button)),
                      4.5);
            // Inside the frame: the face and the label only.
            const QImage face = button->grab().toImage();
            // Four logical pixels, scaled to device pixels, are cut from each side to drop the
            // button's frame.
            const int inset = int(4 * face.devicePixelRatio());
            EXPECT_GE(labelContrast(face.copy(face.rect().adjusted(inset, inset, -inset, -inset))),
                      4.5);
        }
    }
    // Leaves presentation before the fixture is torn down.
    key(Qt::Key_Escape);
}

}  // namespace
}  // namespace chalkor
