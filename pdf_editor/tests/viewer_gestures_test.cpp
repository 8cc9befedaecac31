// Touch and trackpad gestures on the real viewer widget: finger sequences go through the
// platform's touch path (QTest touch events on the window) and the view must land where the
// fingers put it. Time is the test's own clock, so velocities and taps do not depend on load.
#include "pdf_editor/viewer/viewer_gestures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QNativeGestureEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "pdf_editor/tests/viewer_test_provider.h"
#include "pdf_editor/viewer/viewer_widget.h"

namespace chalkor {
namespace {

using viewer_test::FlatProvider;

QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

class ViewerGestures : public ::testing::Test {
public:
    void SetUp() override {
        controller.setPages(std::vector<PdfViewerPage>(60, {PdfRect(0, 0, 600, 800), 0}));
        window.resize(800, 600);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        viewer = new PdfViewerWidget(controller, &provider, &window);
        layout->addWidget(viewer);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        viewer->gestures().setClock([this] { return now; });
        // Every row starts here: the pages fill the width, the view 1000 pixels down.
        controller.fitWidth();
        controller.setVerticalPosition(1000);
        ASSERT_DOUBLE_EQ(controller.currentZoom(), 1);
        ASSERT_DOUBLE_EQ(controller.verticalPosition(), 1000);
    }

    QWidget* view() { return viewer->viewport(); }

    // One touch event, `ms` after the previous one, on one sequence so that a finger that
    // does not move is reported as still down.
    QTest::QTouchEventWidgetSequence& seq() {
        if (!seq_) seq_.emplace(QTest::touchEvent(view(), touchScreen(), false));
        return *seq_;
    }
    void commit(double ms, bool last = false) {
        now += ms / 1000;
        seq_->commit();
        if (last) seq_.reset();
    }
    void press(int id, QPointF at, double ms = 10) {
        seq().press(id, at.toPoint(), view());
        commit(ms);
    }
    void press2(QPointF b, double ms = 10) {
        seq().stationary(0).press(1, b.toPoint(), view());
        commit(ms);
    }
    void move(int id, QPointF at, double ms = 10) {
        seq().move(id, at.toPoint(), view());
        commit(ms);
    }
    void move2(QPointF a, QPointF b, double ms = 10) {
        seq().move(0, a.toPoint(), view()).move(1, b.toPoint(), view());
        commit(ms);
    }
    void release(int id, QPointF at, double ms = 10) {
        seq().release(id, at.toPoint(), view());
        commit(ms, true);
    }
    void release2(QPointF a, QPointF b, double ms = 10) {
        seq().release(0, a.toPoint(), view()).release(1, b.toPoint(), view());
        commit(ms, true);
    }
    // A finger drawn from `from` to `to` in `steps` moves `ms` apart, released where it stops.
    // Released `releaseMs` after the last move: after a rest the finger leaves no speed.
    void drag(QPointF from, QPointF to, int steps, double ms, double releaseMs) {
        press(0, from);
        for (int i = 1; i <= steps; ++i) move(0, from + (to - from) * i / steps, ms);
        release(0, to, releaseMs);
    }
    void tap(QPointF at, double msBefore) {
        press(0, at, msBefore);
        release(0, at, 40);
    }
    // Runs a fling to its end on the test's clock.
    void glide() {
        for (int i = 0; i < 2000 && viewer->gestures().isFlinging(); ++i) {
            now += 0.016;
            viewer->gestures().tick();
        }
        ASSERT_FALSE(viewer->gestures().isFlinging());
    }
    void waitForZoom() {
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !viewer->gestures().isAnimatingZoom(); }, 3000));
    }

    // The page and the fractions of it under a view point.
    struct Spot {
        int page;
        double x, y;
    };
    Spot spotAt(QPointF at) {
        for (int i = 0; i < controller.pageCount(); ++i) {
            const QRectF r = controller.pageRectInView(i);
            if (at.y() >= r.top() && at.y() < r.bottom() + PdfPageStrip::kPageGap)
                return {i, (at.x() - r.left()) / r.width(), (at.y() - r.top()) / r.height()};
        }
        return {-1, 0, 0};
    }
    QPointF viewPointOf(const Spot& s) {
        const QRectF r = controller.pageRectInView(s.page);
        return {r.left() + s.x * r.width(), r.top() + s.y * r.height()};
    }

    double now = 100;
    PdfViewerController controller;
    FlatProvider provider;
    QWidget window;
    std::optional<QTest::QTouchEventWidgetSequence> seq_;
    PdfViewerWidget* viewer = nullptr;
};

// One-finger sequences: where the view ends, as the scroll bars count it (view pixels).
TEST_F(ViewerGestures, OneFingerSequencesLandTheViewWhereTheFingerPutsIt) {
    const double glide3000 = (3000 - PdfViewerGestures::kFlingTolerance) /
                             -std::log(PdfViewerGestures::kFlingDrag);  // about 1496 px
    struct Row {
        const char* name;
        double zoom;  // about the view's centre before the gesture
        std::function<void(ViewerGestures&)> gesture;
        double dVertical, dHorizontal;
        bool flings;
    };
    const Row rows[] = {
        {"slow pan up, held before release", 1,
         [](ViewerGestures& t) {
             t.drag({300, 400}, {300, 200}, 10, 30, 150);
         },
         200, 0, false},
        {"pan down scrolls back", 1,
         [](ViewerGestures& t) {
             t.drag({300, 200}, {300, 450}, 10, 30, 150);
         },
         -250, 0, false},
        {"sideways at fit width has no room", 1,
         [](ViewerGestures& t) {
             t.drag({500, 300}, {200, 300}, 10, 30, 150);
         },
         0, 0, false},
        {"sideways when zoomed", 2,
         [](ViewerGestures& t) {
             t.drag({500, 300}, {400, 300}, 10, 30, 150);
         },
         0, 100, false},
        {"fling at 3000 px/s glides with friction", 1,
         [](ViewerGestures& t) {
             t.press(0, {300, 500});
             for (int i = 1; i <= 10; ++i) t.move(0, {300, 500 - 30.0 * i}, 10);
             t.release(0, {300, 200}, 0.001);
         },
         300 + glide3000, 0, true},
        {"release at 44 px/s does not fling", 1,
         [](ViewerGestures& t) {
             t.drag({300, 400}, {300, 380}, 5, 90, 0.001);
         },
         20, 0, false},
        {"release at 67 px/s flings", 1,
         [](ViewerGestures& t) {
             t.drag({300, 400}, {300, 370}, 5, 90, 0.001);
         },
         30 + (6 / 0.09 - PdfViewerGestures::kFlingTolerance) /
                  -std::log(PdfViewerGestures::kFlingDrag),
         0, true},
        {"a tap does not move", 1,
         [](ViewerGestures& t) {
             t.tap({300, 300}, 10);
         },
         0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controller.fitWidth();
        if (row.zoom != 1)
            controller.zoomAbout(row.zoom,
                                 {controller.viewWidth() / 2, controller.viewHeight() / 2});
        controller.setVerticalPosition(1000 * row.zoom);
        now += 5;  // no double tap across rows
        const double v0 = controller.verticalPosition(), h0 = controller.horizontalPosition();
        row.gesture(*this);
        EXPECT_EQ(viewer->gestures().isFlinging(), row.flings);
        glide();
        EXPECT_NEAR(controller.verticalPosition() - v0, row.dVertical, 0.5);
        EXPECT_NEAR(controller.horizontalPosition() - h0, row.dHorizontal, 0.5);
        EXPECT_NEAR(controller.currentZoom(), row.zoom, 1e-9);
    }
}

TEST_F(ViewerGestures, AFlingStopsAtTheEndOfTheDocument) {
    controller.setVerticalPosition(controller.verticalMaximum() - 500);
    press(0, {300, 500});
    for (int i = 1; i <= 10; ++i) move(0, {300, 500 - 30.0 * i}, 10);
    release(0, {300, 200}, 0.001);
    ASSERT_TRUE(viewer->gestures().isFlinging());
    for (int i = 0; i < 40 && viewer->gestures().isFlinging(); ++i) {
        now += 0.016;
        viewer->gestures().tick();
    }
    // Stopped long before the glide's 0.9 s were up: there was nothing left to move.
    EXPECT_FALSE(viewer->gestures().isFlinging());
    EXPECT_DOUBLE_EQ(controller.verticalPosition(), controller.verticalMaximum());
}

TEST_F(ViewerGestures, AnyNewTouchStopsAFling) {
    press(0, {300, 500});
    for (int i = 1; i <= 10; ++i) move(0, {300, 500 - 30.0 * i}, 10);
    release(0, {300, 200}, 0.001);
    ASSERT_TRUE(viewer->gestures().isFlinging());
    now += 0.1;
    viewer->gestures().tick();
    const double at = controller.verticalPosition();
    press(0, {300, 300}, 5);
    now += 0.5;
    viewer->gestures().tick();
    EXPECT_FALSE(viewer->gestures().isFlinging());
    EXPECT_DOUBLE_EQ(controller.verticalPosition(), at);
    release(0, {300, 300}, 400);
}

// Two-finger sequences: the zoom that results and where the content that was under the first
// centre of the fingers ends up.
TEST_F(ViewerGestures, PinchesZoomAboutTheFingersAndCarryTheContentWithThem) {
    struct Row {
        const char* name;
        QPointF a0, b0, a1, b1;
        double zoom;     // after the pinch, starting from 1
        QPointF anchor;  // where the content under the first centre ends up
    };
    const Row rows[] = {
        {"spread about a fixed point",
         {200, 300},
         {400, 300},
         {100, 300},
         {500, 300},
         2,
         {300, 300}},
        {"spread while the fingers move up",
         {200, 300},
         {400, 300},
         {100, 250},
         {500, 250},
         2,
         {300, 250}},
        {"pinch in below fit width",
         {100, 300},
         {500, 300},
         {250, 300},
         {350, 300},
         0.25,
         {-1, 300}},
        {"vertical spread", {300, 200}, {300, 300}, {300, 150}, {300, 350}, 2, {300, 250}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controller.fitWidth();
        controller.setVerticalPosition(1000);
        now += 5;
        const Spot spot = spotAt((row.a0 + row.b0) / 2);
        press(0, row.a0);
        press2(row.b0);
        for (int i = 1; i <= 8; ++i)
            move2(row.a0 + (row.a1 - row.a0) * i / 8, row.b0 + (row.b1 - row.b0) * i / 8);
        release2(row.a1, row.b1);
        EXPECT_FALSE(viewer->gestures().isFlinging()) << "a pinch does not fling";
        EXPECT_NEAR(controller.currentZoom(), row.zoom, 1e-6);
        const QPointF landed = viewPointOf(spot);
        // Touch points travel as whole pixels; a pixel of the fingers is at most a pixel here.
        // Below fit width the pages centre across, so only the position along counts.
        if (row.anchor.x() >= 0) {
            EXPECT_NEAR(landed.x(), row.anchor.x(), 1.0);
        }
        EXPECT_NEAR(landed.y(), row.anchor.y(), 1.0);
    }
}

TEST_F(ViewerGestures, DoubleTapZoomsInAroundTheTapAndBackOut) {
    struct Row {
        const char* name;
        QPointF first, second;
        double gapMs;
        double zoom;
    };
    const Row rows[] = {
        {"double tap at zoom 1", {300, 200}, {302, 203}, 150, 2.5},
        {"double tap when zoomed goes back to 1", {300, 200}, {300, 200}, 150, 1},
        {"taps too far apart in time", {300, 200}, {300, 200}, 450, 1},
        {"taps too far apart in place", {300, 200}, {400, 300}, 150, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        now += 5;
        // The zoom centres on the second tap.
        const Spot spot = spotAt(row.second);
        tap(row.first, 10);
        tap(row.second, row.gapMs - 40);
        waitForZoom();
        EXPECT_NEAR(controller.currentZoom(), row.zoom, 1e-9);
        const QPointF landed = viewPointOf(spot);
        // At zoom 1 the pages span the width and cannot stay under the tap across.
        if (row.zoom > 1) {
            EXPECT_NEAR(landed.x(), row.second.x(), 0.5);
        }
        EXPECT_NEAR(landed.y(), row.second.y(), 0.5);
    }
}

// A finger has no hover: while presenting, a tap shows the bar and the next one hides it; a
// double tap does not zoom.
TEST_F(ViewerGestures, TapsShowAndHideThePresentationBar) {
    controller.enterPresentationMode();
    QApplication::processEvents();
    ASSERT_FALSE(viewer->isChromeShown());
    const double zoom = controller.currentZoom();
    tap({300, 400}, 10);
    EXPECT_TRUE(viewer->isChromeShown());
    tap({300, 400}, 1000);
    EXPECT_FALSE(viewer->isChromeShown());
    tap({300, 400}, 1000);
    tap({300, 400}, 100);  // a double tap: the second tap is taken by it
    EXPECT_TRUE(viewer->isChromeShown());
    EXPECT_DOUBLE_EQ(controller.currentZoom(), zoom);
    controller.leavePresentationMode();
    QApplication::processEvents();
    EXPECT_FALSE(viewer->isChromeShown());
}

// A trackpad's first movements decide: 5 pixels of pan then a pinch zooms; 9 pixels first
// scroll and the pinch that follows is ignored.
TEST_F(ViewerGestures, TrackpadDecidesBetweenScrollingAndZooming) {
    auto wheel = [this](Qt::ScrollPhase phase, QPoint pixels) {
        const QPointF at(300, 300);
        QWheelEvent e(at, view()->mapToGlobal(at), pixels, pixels * 2, Qt::NoButton, Qt::NoModifier,
                      phase, false);
        QApplication::sendEvent(view(), &e);
    };
    auto pinch = [this](double delta) {
        const QPointF at(300, 300);
        QNativeGestureEvent e(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              at, at, view()->mapToGlobal(at), delta, QPointF(), 0);
        QApplication::sendEvent(view(), &e);
    };
    struct Row {
        const char* name;
        int panned;
        double zoom;
        double dVertical;
    };
    const Row rows[] = {{"5 px then a pinch", 5, 1.5, 0}, {"9 px then a pinch", 9, 1, -9}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controller.fitWidth();
        controller.setVerticalPosition(1000);
        const double v0 = controller.verticalPosition();
        wheel(Qt::ScrollBegin, {});
        for (int i = 0; i < row.panned; ++i) wheel(Qt::ScrollUpdate, {0, 1});
        pinch(0.5);
        now += 1;  // the fingers rested: no fling
        wheel(Qt::ScrollEnd, {});
        EXPECT_NEAR(controller.currentZoom(), row.zoom, 1e-9);
        if (row.zoom == 1) {
            EXPECT_NEAR(controller.verticalPosition() - v0, row.dVertical, 1e-9);
        }
    }
}

TEST_F(ViewerGestures, FrictionGlideMatchesItsClosedForm) {
    const PdfFrictionGlide g{3000, 0.135, 5};
    // Speed v * drag^t reaches the tolerance at t = ln(5/3000) / ln(0.135), about 3.2 s.
    const double tEnd = std::log(5.0 / 3000) / std::log(0.135);
    EXPECT_FALSE(g.doneAt(tEnd - 0.01));
    EXPECT_TRUE(g.doneAt(tEnd + 0.01));
    EXPECT_NEAR(g.offsetAt(tEnd), g.finalOffset(), 1e-6);
    EXPECT_NEAR(g.offsetAt(1), 3000 * (0.135 - 1) / std::log(0.135), 1e-9);
    EXPECT_DOUBLE_EQ((PdfFrictionGlide{-3000, 0.135, 5}.finalOffset()), -g.finalOffset());
}

}  // namespace
}  // namespace chalkor
