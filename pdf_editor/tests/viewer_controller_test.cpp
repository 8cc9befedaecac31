// The viewer controller's layout, zoom, viewports and presentation mode, without a widget.
#include "pdf_editor/viewer/viewer_controller.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <limits>

namespace chalkor {
namespace {

// Non-finite inputs for the viewport tests: NaN and both infinities must each be refused, in
// stored form and when restored.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Makes n identical unrotated pages of 595 by 842 points. At the default 1190-pixel view width
// this gives a fit scale of exactly 2.
std::vector<PdfViewerPage> a4Pages(int n) {
    return std::vector<PdfViewerPage>(n, PdfViewerPage{PdfRect(0, 0, 595, 842), 0});
}

// A controller that already has pages and a view size, so it has a layout. Tests that need a
// controller before either is set build PdfViewerController directly instead.
struct Viewer {
    explicit Viewer(std::vector<PdfViewerPage> pages, double w = 1190, double h = 800) {
        c.setPages(std::move(pages));
        c.setViewSize(w, h);
    }
    PdfViewerController c;
};

// Page must match exactly, and top and zoom must agree within a few ULPs. Left gets an absolute
// 1e-12 tolerance instead, because a ULP comparison rejects tiny rounding residue around zero,
// where left often sits.
void expectSameViewport(const PdfViewport& a, const PdfViewport& b) {
    EXPECT_EQ(a.page, b.page);
    EXPECT_DOUBLE_EQ(a.top, b.top);
    EXPECT_NEAR(a.left, b.left, 1e-12);
    EXPECT_DOUBLE_EQ(a.zoom, b.zoom);
}

// Worked numbers: 1190 / 595 gives fit scale 2. At currentZoom 1 the overall zoom() is 2 × 1, so a
// page is 1190 by 842 × 2 = 1684 pixels. The 12-pixel gap is measured in view pixels at that zoom.
TEST(ViewerLayout, WidestPageFillsTheViewAtZoomOneWithTwelvePixelGaps) {
    Viewer v(a4Pages(3));
    v.c.fitWidth();
    EXPECT_DOUBLE_EQ(v.c.strip().fitScale(), 2);
    EXPECT_DOUBLE_EQ(v.c.currentZoom(), 1);
    EXPECT_DOUBLE_EQ(v.c.zoom(), 2);
    const QRectF first = v.c.pageRectInView(0), second = v.c.pageRectInView(1);
    EXPECT_DOUBLE_EQ(first.width(), 1190);
    EXPECT_DOUBLE_EQ(first.height(), 1684);
    EXPECT_DOUBLE_EQ(second.top() - first.bottom(), 12);
}

// The fit scale comes from the widest page, 1684 / 842 = 2. The first layout then shrinks so that
// page 0, 842 × 2 = 1684 tall, fits the 800-pixel height: layoutZoom is 800 / 1684. The portrait
// pages end up narrower than the view, with equal margins left and right.
TEST(ViewerLayout, FirstLayoutFitsTheFirstPageToTheHeightAndCentresNarrowPages) {
    std::vector<PdfViewerPage> pages = a4Pages(2);
    pages.push_back({PdfRect(0, 0, 842, 595), 0});  // the widest page sets the fit scale
    Viewer v(pages, 1684, 800);
    EXPECT_DOUBLE_EQ(v.c.strip().fitScale(), 2);
    EXPECT_DOUBLE_EQ(v.c.strip().layoutZoom(), 800.0 / 1684);
    EXPECT_NEAR(v.c.pageRectInView(0).height(), 800, 1e-9);
    const QRectF r = v.c.pageRectInView(0);
    EXPECT_NEAR(r.left(), 1684 - r.right(), 1e-9);
    // A rotated page lays out by its rotated size.
    Viewer rotated({PdfViewerPage{PdfRect(0, 0, 595, 842), 90}}, 842, 2000);
    // Turned by 90 degrees, the page is 842 wide and 595 tall, so an 842-pixel view gives fit
    // scale 1. The 595-pixel page already fits the 2000-pixel height and is expected at its full
    // 595.
    EXPECT_DOUBLE_EQ(rotated.c.strip().fitScale(), 1);
    EXPECT_DOUBLE_EQ(rotated.c.pageRectInView(0).height(), 595);
}

// Reads 40% into page 5, then narrows the view from 1190 to 800. The part of page 5 above the
// view's top must stay 0.4 of the page within 1%, and page 5 must stay current.
TEST(ViewerLayout, WidthChangeKeepsReadingTheSamePlace) {
    Viewer v(a4Pages(20));
    v.c.fitWidth();
    v.c.jumpToPage(5, 0);
    v.c.scrollBy(0, v.c.pageRectInView(5).height() * 0.4);
    v.c.setViewSize(800, 800);
    const QRectF r = v.c.pageRectInView(5);
    EXPECT_NEAR(-r.top() / r.height(), 0.4, 0.01);
    EXPECT_EQ(v.c.currentPage(), 5);
}

// --- Viewports ----------------------------------------------------------------------------

TEST(ViewerViewport, CaptureRestoreRoundTrips) {
    // Each case sets zoom, then page, then scroll, so captures come from zoomed, panned and
    // clamped positions alike. The "very end" case scrolls 1e9 pixels, which the controller clamps
    // to its maximum.
    struct Case {
        const char* name;
        double zoom;    // applied about the view's centre, as currentZoom
        int page;       // jumped to
        double down;    // then scrolled by view pixels
        double across;  // and across
    };
    const Case cases[] = {
        {"zoom one, half-way down page 3", 1, 2, 842, 0},
        {"zoomed out", 0.3, 10, 100, 0},
        {"zoomed in and panned", 3.5, 7, 333, 250},
        {"far zoom near the end", 20, 49, 5000, 9000},
        {"the very end", 1, 49, 1e9, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Viewer v(a4Pages(50));
        // (595, 400) is the centre of the default 1190 by 800 view.
        v.c.zoomAbout(k.zoom, QPointF(595, 400));
        v.c.jumpToPage(k.page, 0);
        v.c.scrollBy(k.across, k.down);
        // The capture and the page rectangle together are the reference. Restoring must reproduce
        // the rectangle to 1e-6 pixels, not just the stored numbers.
        const auto captured = v.c.captureViewport();
        ASSERT_TRUE(captured);
        const QRectF before = v.c.pageRectInView(captured->page);
        // Elsewhere, as after a tab switch.
        v.c.fitWidth();
        v.c.jumpToPage(0, 0);
        ASSERT_TRUE(v.c.restoreViewport(*captured));
        expectSameViewport(*v.c.captureViewport(), *captured);
        const QRectF after = v.c.pageRectInView(captured->page);
        EXPECT_NEAR(after.top(), before.top(), 1e-6);
        EXPECT_NEAR(after.left(), before.left(), 1e-6);
        EXPECT_NEAR(after.width(), before.width(), 1e-6);
        // And through the stored form.
        auto stored = PdfViewport::fromStored(captured->toStored());
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, *captured);
    }
}

// The cases pin down the reading rules. Page is required and must be a non-negative integer that
// fits in int. Top and left default to 0 and zoom to 1, and an integral zoom is accepted as a
// number. Any value given as text, NaN or ±infinity, or a stored value that is not an object,
// makes the whole read fail rather than falling back to a default.
TEST(ViewerViewport, StoredFormIsReadStrictly) {
    using nlohmann::json;
    struct Case {
        const char* name;
        json stored;
        std::optional<PdfViewport> expected;
    };
    const Case cases[] = {
        {"all keys", json{{"page", 2}, {"top", 0.5}, {"left", 0.25}, {"zoom", 2}},
         PdfViewport{2, 0.5, 0.25, 2}},
        {"top and left missing", json{{"page", 4}, {"zoom", 0.5}}, PdfViewport{4, 0, 0, 0.5}},
        {"zoom missing", json{{"page", 0}, {"top", 0.1}}, PdfViewport{0, 0.1, 0, 1}},
        {"integral zoom", json{{"page", 1}, {"zoom", 3}}, PdfViewport{1, 0, 0, 3}},
        {"page missing", json{{"top", 0.5}, {"zoom", 1}}, std::nullopt},
        {"negative page", json{{"page", -1}, {"zoom", 1}}, std::nullopt},
        {"fractional page", json{{"page", 1.5}, {"zoom", 1}}, std::nullopt},
        {"page as text", json{{"page", "2"}, {"zoom", 1}}, std::nullopt},
        {"page beyond int", json{{"page", int64_t(1) << 40}}, std::nullopt},
        {"top as text", json{{"page", 1}, {"top", "0.5"}}, std::nullopt},
        {"NaN top", json{{"page", 1}, {"top", kNaN}}, std::nullopt},
        {"infinite zoom", json{{"page", 1}, {"zoom", kInf}}, std::nullopt},
        {"minus infinite left", json{{"page", 1}, {"left", -kInf}}, std::nullopt},
        {"not a map", json::array({1, 2}), std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(PdfViewport::fromStored(k.stored), k.expected);
    }
    // Zero top and left are left out of the stored form.
    EXPECT_EQ(PdfViewport({3, 0, 0, 1}).toStored(), (json{{"page", 3}, {"zoom", 1.0}}));
}

// Each bad viewport has one non-finite field or a negative page. Restoring it must return false
// and leave the captured viewport and the scroll position as they were.
TEST(ViewerViewport, NonFiniteViewportsAreRefusedAndNothingMoves) {
    const PdfViewport bad[] = {
        {1, kNaN, 0, 1}, {1, 0, kInf, 1}, {1, 0, 0, kNaN}, {1, 0, 0, -kInf}, {-1, 0, 0, 1}};
    for (const auto& viewport : bad) {
        Viewer v(a4Pages(5));
        v.c.jumpToPage(2, 0);
        const auto before = v.c.captureViewport();
        EXPECT_FALSE(v.c.restoreViewport(viewport));
        EXPECT_EQ(v.c.captureViewport(), before);
        EXPECT_TRUE(std::isfinite(v.c.verticalPosition()));
        // Nor is one held for later.
        PdfViewerController later;
        EXPECT_FALSE(later.restoreViewport(viewport));
        later.setPages(a4Pages(5));
        later.setViewSize(1190, 800);
        EXPECT_EQ(later.captureViewport()->page, 0);
    }
}

// Without pages or a size, restore still returns true but nothing can be captured; the viewport is
// held and applied at the first layout. Its zoom of 0.1 is below the minimum and comes back as
// layoutZoom 0.25, the same floor that setZoom hits.
TEST(ViewerViewport, RestoreClampsZoomAndPageAndWaitsForTheLayout) {
    PdfViewerController c;
    ASSERT_TRUE(c.restoreViewport({3, 0.5, 0, 0.1}));
    EXPECT_FALSE(c.captureViewport());
    c.setPages(a4Pages(10));
    c.setViewSize(1190, 800);
    EXPECT_DOUBLE_EQ(c.strip().layoutZoom(), 0.25);
    EXPECT_EQ(c.captureViewport()->page, 3);
    EXPECT_NEAR(c.captureViewport()->top, 0.5, 1e-12);

    // Top-left of its page when "top" and "left" are missing; a page past the end is the last.
    auto stored = PdfViewport::fromStored({{"page", 40}, {"zoom", 2}});
    ASSERT_TRUE(stored);
    ASSERT_TRUE(c.restoreViewport(*stored));
    // Page 40 of a 10-page document lands on page 9 at its left edge, and the restored zoom of 2
    // shows as transformScale 2.
    const QRectF r = c.pageRectInView(9);
    EXPECT_EQ(c.captureViewport()->page, 9);
    EXPECT_NEAR(r.left(), 0, 1e-9);
    EXPECT_DOUBLE_EQ(c.transformScale(), 2);
    // A zoom past the maximum is held at the maximum.
    ASSERT_TRUE(c.restoreViewport({0, 0, 0, 1e9}));
    EXPECT_DOUBLE_EQ(c.currentZoom(), c.maximumZoom());
}

// --- Jumps and zoom -----------------------------------------------------------------------

TEST(ViewerNavigation, FarJumpsAreImmediateNearOnesAnimate) {
    // From page 0, page 399 is a far jump: it lands at once, with its top at the view's top. Page
    // 400 from 399 is a near jump: it animates and must finish within three seconds of real time.
    Viewer v(a4Pages(500));
    v.c.jumpToPage(399);
    EXPECT_FALSE(v.c.isAnimating());
    EXPECT_EQ(v.c.currentPage(), 399);
    EXPECT_NEAR(v.c.pageRectInView(399).top(), 0, 1e-6);

    v.c.jumpToPage(400);
    EXPECT_TRUE(v.c.isAnimating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !v.c.isAnimating(); }, 3000));
    EXPECT_EQ(v.c.currentPage(), 400);
    EXPECT_NEAR(v.c.pageRectInView(400).top(), 0, 1e-6);

    // Clamped into the document.
    v.c.jumpToPage(100000, 0);
    // Jumps past either end clamp to the last or the first page index.
    EXPECT_EQ(v.c.currentPage(), 499);
    // The end leaves the bottom inset below the last page.
    v.c.setVerticalPosition(v.c.verticalMaximum());
    // At the maximum vertical position, the last page's bottom sits kBottomInset pixels above the
    // bottom of the 800-pixel view.
    EXPECT_NEAR(v.c.pageRectInView(499).bottom(), 800 - PdfPageStrip::kBottomInset, 1e-6);
    v.c.jumpToPage(-5, 0);
    EXPECT_EQ(v.c.currentPage(), 0);
}

// For each case: zoom to `from`, go to page 12 and scroll, find the page under the focal point and
// the fractions of it there, then zoom to `to` about the focal point. The same fractions must land
// back under the focal point.
TEST(ViewerNavigation, ZoomKeepsThePointUnderThePointer) {
    struct Case {
        double from, to;
        QPointF focal;
    };
    const Case cases[] = {{1, 3, {200, 300}},
                          {3, 8, {1000, 700}},
                          {1, 0.4, {600, 100}},
                          {0.5, 2, {100, 790}},
                          {6, 0.5, {900, 400}}};
    for (const Case& k : cases) {
        Viewer v(a4Pages(30));
        v.c.zoomAbout(k.from, QPointF(595, 400));
        v.c.jumpToPage(12, 0);
        // Scrolls 700 pixels across only when zoomed past 1, where there is horizontal room; at
        // zoom 1 or below the horizontal scroll stays at 0.
        v.c.scrollBy(k.from > 1 ? 700 : 0, 300);
        // verticalPosition and the focal y are in view pixels; dividing by transformScale turns
        // them into the units that pageAt takes.
        const int page = v.c.strip().pageAt(v.c.verticalPosition() / v.c.transformScale() +
                                            k.focal.y() / v.c.transformScale());
        const QRectF before = v.c.pageRectInView(page);
        const QPointF fraction((k.focal.x() - before.left()) / before.width(),
                               (k.focal.y() - before.top()) / before.height());
        v.c.zoomAbout(k.to, k.focal);
        EXPECT_DOUBLE_EQ(v.c.currentZoom(), k.to);
        const QRectF after = v.c.pageRectInView(page);
        // Across, pages are centred below zoom 1 and the transform stays inside the strip.
        if (k.from >= 1 && k.to > 1) {
            EXPECT_NEAR(after.left() + fraction.x() * after.width(), k.focal.x(), 1e-6);
        }
        EXPECT_NEAR(after.top() + fraction.y() * after.height(), k.focal.y(), 1e-6);
    }
}

// A 300-pixel-wide view makes the fit scale 300 / 595, about 0.504. setZoom clamps the overall
// zoom() at 100 and the relative currentZoom at 0.25. resetZoom returns zoom() to 1, which is a
// currentZoom of about 1.98. A NaN zoom is ignored.
TEST(ViewerNavigation, ZoomIsClampedAndDisplayScaleHundredIsReachable) {
    Viewer v(a4Pages(3), 300, 400);
    v.c.setZoom(1e6);
    EXPECT_NEAR(v.c.zoom(), 100, 1e-9);
    v.c.setZoom(1e-6);
    EXPECT_DOUBLE_EQ(v.c.currentZoom(), 0.25);
    v.c.resetZoom();
    EXPECT_NEAR(v.c.zoom(), 1, 1e-12);
    v.c.setZoom(kNaN);
    EXPECT_NEAR(v.c.zoom(), 1, 1e-12);
}

// PdfRect(100, 10, 200, 40) lies 10 to 40 points above the bottom edge of the 842-point page 6.
// The region is checked as fractions of the page from the top, so the rectangle's upper edge is at
// 1 − 40/842, and the visible region must reach past it.
TEST(ViewerNavigation, ShowRectAndVisibleRegion) {
    Viewer v(a4Pages(10));
    v.c.fitWidth();
    // The bottom strip of page 6, in page space.
    v.c.showRect(6, PdfRect(100, 10, 200, 40));
    const auto region = v.c.visiblePageRegion(6);
    ASSERT_TRUE(region);
    EXPECT_GE(region->bottom(), 1 - 40.0 / 842 - 1e-9);
    EXPECT_FALSE(v.c.visiblePageRegion(0));
    // Labels are 1-based, and pageForLabel trims spaces. A label past the 10 pages gives nothing.
    EXPECT_EQ(v.c.pageLabel(6), "7");
    EXPECT_EQ(v.c.pageForLabel(" 7 "), 6);
    EXPECT_FALSE(v.c.pageForLabel("11"));
}

// --- Presentation -------------------------------------------------------------------------

TEST(ViewerPresentation, EnteringAnEmptyDocumentOrTwiceChangesNothing) {
    // A document with no pages cannot present.
    Viewer empty({});
    empty.c.enterPresentationMode();
    EXPECT_FALSE(empty.c.isPresenting());

    Viewer v(a4Pages(4));
    v.c.enterPresentationMode();
    ASSERT_TRUE(v.c.isPresenting());
    const QRectF fitted = v.c.pageRectInView(0);
    // Entering again while already presenting must not refit or move the page.
    v.c.enterPresentationMode();
    EXPECT_EQ(v.c.pageRectInView(0), fitted);
}

// Pages that move, come or go take the view with the page it shows, by identity: reading
// and presenting stay on the same page, not on the same index.
TEST(ViewerPresentation, TheViewFollowsItsPageWhenPagesMove) {
    // Pages carry an identity in their fourth field. Page 4 before the change has identity 104 in
    // every row.
    auto pagesWithIds = [](std::vector<int64_t> ids) {
        std::vector<PdfViewerPage> pages;
        for (int64_t id : ids) pages.push_back({PdfRect(0, 0, 595, 842), 0, 1, id});
        return pages;
    };
    struct Row {
        const char* name;
        std::vector<int64_t> after;
        int expected;  // index of the page with identity 104 (shown at index 4 before)
    };
    const Row rows[] = {
        {"moved to the front", {104, 100, 101, 102, 103, 105, 106, 107}, 0},
        {"a page inserted before it", {100, 200, 101, 102, 103, 104, 105, 106, 107}, 5},
        {"a page removed before it", {100, 102, 103, 104, 105, 106, 107}, 3},
        {"unchanged order", {100, 101, 102, 103, 104, 105, 106, 107}, 4},
    };
    const std::vector<int64_t> before = {100, 101, 102, 103, 104, 105, 106, 107};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reading view must keep the page with identity 104 and its top fraction across
        // setPages. The presenting view must keep presenting that page.
        Viewer reading(pagesWithIds(before));
        reading.c.jumpToPage(4, 0);
        reading.c.scrollBy(0, 100);
        const auto was = *reading.c.captureViewport();
        reading.c.setPages(pagesWithIds(row.after));
        const auto now = *reading.c.captureViewport();
        EXPECT_EQ(now.page, row.expected);
        EXPECT_NEAR(now.top, was.top, 1e-9);
        EXPECT_EQ(reading.c.currentPage(), row.expected);

        Viewer presenting(pagesWithIds(before));
        presenting.c.jumpToPage(4, 0);
        presenting.c.enterPresentationMode();
        ASSERT_EQ(presenting.c.presentationPage(), 4);
        presenting.c.setPages(pagesWithIds(row.after));
        EXPECT_EQ(presenting.c.presentationPage(), row.expected);
        EXPECT_EQ(presenting.c.currentPage(), row.expected);
    }
}

// Page 3 is the case's page, set among A4 pages and a wide 2000 by 400 page, so the fit must use
// page 3's own size rather than the widest. Worked: 842 by 595 in 600 by 1000 scales by 600/842 to
// 600 by about 424, so width is the limit. The 10 by 20 page scales up by 36 to 360 by 720.
TEST(ViewerPresentation, PagesAreFittedWholeAndCentred) {
    struct Case {
        const char* name;
        PdfRect box;
        double w, h;
        bool byWidth;
    };
    const Case cases[] = {
        {"landscape page, portrait window", PdfRect(0, 0, 842, 595), 600, 1000, true},
        {"portrait page, landscape window", PdfRect(0, 0, 595, 842), 1600, 900, false},
        {"huge page", PdfRect(0, 0, 14400, 14400), 1280, 720, false},
        {"tiny page", PdfRect(0, 0, 10, 20), 1280, 720, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<PdfViewerPage> pages = a4Pages(3);
        pages.push_back({k.box, 0});
        pages.push_back({PdfRect(0, 0, 2000, 400), 0});
        Viewer v(pages, k.w, k.h);
        v.c.enterPresentationMode();
        // A jump made while presenting changes the presented page.
        v.c.jumpToPage(3, 0);
        ASSERT_EQ(v.c.presentationPage(), 3);
        const QRectF r = v.c.pageRectInView(3);
        if (k.byWidth)
            EXPECT_NEAR(r.width(), k.w, 1e-6);
        else
            EXPECT_NEAR(r.height(), k.h, 1e-6);
        EXPECT_LE(r.width(), k.w + 1e-6);
        EXPECT_LE(r.height(), k.h + 1e-6);
        EXPECT_NEAR(r.center().x(), k.w / 2, 1e-6);
        EXPECT_NEAR(r.center().y(), k.h / 2, 1e-6);
        // Only the presented page counts as visible.
        EXPECT_EQ(v.c.visibleRange(), std::make_pair(3, 3));
        // Resizing refits.
        v.c.setViewSize(k.h, k.w);
        const QRectF refit = v.c.pageRectInView(3);
        EXPECT_NEAR(refit.center().x(), k.h / 2, 1e-6);
        EXPECT_NEAR(refit.center().y(), k.w / 2, 1e-6);
        EXPECT_TRUE(std::abs(refit.width() - k.h) < 1e-6 || std::abs(refit.height() - k.w) < 1e-6);
    }
}

// Previous at page 0 and next at page 2 leave the page where it is. The presented page is centred
// at half the 800-pixel height, and zoom, scroll and showRect leave it unchanged.
TEST(ViewerPresentation, SteppingStopsAtTheEndsAndZoomAndScrollAreIgnored) {
    Viewer v(a4Pages(3));
    v.c.enterPresentationMode();
    v.c.presentationPreviousPage();
    EXPECT_EQ(v.c.presentationPage(), 0);
    v.c.presentationNextPage();
    v.c.presentationNextPage();
    EXPECT_EQ(v.c.presentationPage(), 2);
    EXPECT_EQ(v.c.currentPage(), 2);
    v.c.presentationNextPage();
    EXPECT_EQ(v.c.presentationPage(), 2);
    const QRectF fitted = v.c.pageRectInView(2);
    EXPECT_NEAR(fitted.center().y(), 400, 1e-6);
    v.c.setZoom(5);
    v.c.scrollBy(0, 300);
    v.c.showRect(0, PdfRect(0, 0, 10, 10));
    EXPECT_EQ(v.c.pageRectInView(2), fitted);
}

// Zoom 0 leaves the first layout's fit-height zoom untouched. Leaving presentation must give back
// the same viewport, page rectangle and scroll position exactly, checked with EXPECT_EQ rather
// than a tolerance, even after a presentation step.
TEST(ViewerPresentation, LeavingRestoresTheViewportExactly) {
    struct Case {
        const char* name;
        double zoom;
        int page;
        double down, across;
    };
    const Case cases[] = {{"fit height", 0, 0, 0, 0},
                          {"zoom one mid page", 1, 17, 421.5, 0},
                          {"zoomed in and panned", 4.25, 33, 1234.5, 777},
                          {"zoomed out", 0.3, 60, 55, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Viewer v(a4Pages(80), 1280, 720);
        if (k.zoom > 0) v.c.zoomAbout(k.zoom, QPointF(640, 360));
        v.c.jumpToPage(k.page, 0);
        v.c.scrollBy(k.across, k.down);
        const auto before = v.c.captureViewport();
        const QRectF rect = v.c.pageRectInView(before->page);
        const double position = v.c.verticalPosition();

        v.c.enterPresentationMode();
        v.c.presentationNextPage();
        v.c.leavePresentationMode();
        EXPECT_FALSE(v.c.isPresenting());
        EXPECT_EQ(v.c.captureViewport(), before);
        EXPECT_EQ(v.c.pageRectInView(before->page), rect);
        EXPECT_EQ(v.c.verticalPosition(), position);

        // Through full screen: a bigger view while presenting, the old size after leaving.
        v.c.enterPresentationMode();
        // Presenting at 1920 by 1080, and returning to 1280 by 720 only after leaving, must still
        // restore the viewport exactly.
        v.c.setViewSize(1920, 1080);
        v.c.presentationNextPage();
        v.c.leavePresentationMode();
        v.c.setViewSize(1280, 720);
        EXPECT_EQ(v.c.captureViewport(), before);
        EXPECT_EQ(v.c.pageRectInView(before->page), rect);
    }
}

// After dispose, neither viewportChanged nor changed may fire, whatever is asked of the
// controller.
TEST(ViewerPresentation, DisposedControllerIsSilent) {
    Viewer v(a4Pages(3));
    int notified = 0;
    QObject::connect(&v.c, &PdfViewerController::viewportChanged, [&] { ++notified; });
    QObject::connect(&v.c, &PdfViewerController::changed, [&] { ++notified; });
    v.c.dispose();
    v.c.jumpToPage(2, 0);
    v.c.enterPresentationMode();
    v.c.setViewSize(500, 500);
    EXPECT_EQ(notified, 0);
}

}  // namespace
}  // namespace chalkor
