// The thumbnails panel offscreen: where a drag of one or several pages lands, each page command
// being one revision that undo takes back, refusals that leave the document alone, and the
// thumbnail cache keeping a moved page's picture instead of drawing it again.
#include "application/page_thumbnails.h"

#include <gtest/gtest.h>

#include <QTest>

#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/viewer/render_pipeline.h"

namespace chalkor {
namespace {

TEST(PdfPageSlotOrder, MovesPagesAndBlocksToTheirSlot) {
    struct Case {
        int count;
        std::vector<int> moving;
        int slot;
        std::optional<std::vector<int>> order;
    };
    using V = std::vector<int>;
    const std::vector<Case> cases = {
        // Page 5 before page 2.
        {6, {4}, 1, V{0, 4, 1, 2, 3, 5}},
        // Page 1 after the last page.
        {4, {0}, 4, V{1, 2, 3, 0}},
        // Pages 2-4 dragged to slot 7 of ten: the block starts at 7 - 3 = 4.
        {10, {1, 2, 3}, 7, V{0, 4, 5, 6, 1, 2, 3, 7, 8, 9}},
        // Scattered pages gather at the slot, in page order.
        {6, {5, 1}, 0, V{1, 5, 0, 2, 3, 4}},
        // A block dropped onto its own place, before or after itself: nothing moves.
        {10, {1, 2, 3}, 1, std::nullopt},
        {10, {1, 2, 3}, 4, std::nullopt},
        {5, {2}, 3, std::nullopt},
        {5, {}, 0, std::nullopt},
        {5, {5}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.moving) + " to " + std::to_string(c.slot));
        EXPECT_EQ(pdfPageSlotOrder(c.count, c.moving, c.slot), c.order);
    }
}

TEST(PdfThumbnailCache, BucketsTileWidths) {
    for (auto [pixels, bucket] : std::vector<std::pair<double, int>>{
             {1, 64}, {64, 64}, {65, 128}, {130, 192}, {2000, 1024}})
        EXPECT_EQ(PdfThumbnailCache::bucket(pixels), bucket) << pixels;
}

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        // Page i shows a bar whose width tells the pages apart; /Marker i names it.
        controller = std::make_unique<PdfEditingController>(
            test_documents::letterPagesWith(6,
                                            [](int i) {
                                                return "0 0 0 rg 50 50 " +
                                                       std::to_string(60 * (i + 1)) + " 200 re f";
                                            }),
            *prefs);
        viewer.setPages(PdfViewerPage::of(PdfRenderPipeline::framesOf(*controller->document())));
        panel = std::make_unique<PdfThumbnailSidebar>(
            *controller, viewer, [this](const QString& text) { notices << text; });
        panel->resize(180, 700);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    // Each page's object number, in order.
    std::vector<int64_t> order() const {
        std::vector<int64_t> ids;
        auto& doc = *controller->document();
        for (int i = 0; i < doc.pageCount(); ++i)
            ids.push_back(doc.cos()->referenceTo(doc.page(i)->dictionary())->number);
        return ids;
    }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
    PdfViewerController viewer;
    std::unique_ptr<PdfThumbnailSidebar> panel;
    QStringList notices;
};

TEST_F(Thumbnails, EachPageCommandIsOneRevisionThatUndoTakesBack) {
    const auto start = order();
    ASSERT_TRUE(panel->movePages({4}, 1));
    auto moved = start;
    std::rotate(moved.begin() + 1, moved.begin() + 4, moved.begin() + 5);
    EXPECT_EQ(order(), moved);
    EXPECT_EQ(controller->revision(), 1u);
    // The moved page stays selected at its new place; the list follows the document.
    EXPECT_EQ(panel->selectedPages(), std::vector<int>{1});
    EXPECT_EQ(panel->list()->count(), 6);

    ASSERT_TRUE(panel->rotatePages({0, 2}, 90));
    EXPECT_EQ(controller->document()->page(0)->rotation(), 90);
    EXPECT_EQ(controller->document()->page(2)->rotation(), 90);
    EXPECT_EQ(controller->document()->page(1)->rotation(), 0);
    ASSERT_TRUE(panel->duplicatePages({3}));
    ASSERT_TRUE(panel->insertBlankPage(0));
    EXPECT_EQ(panel->list()->count(), 8);
    ASSERT_TRUE(panel->deletePages({0, 1}));
    EXPECT_EQ(panel->list()->count(), 6);
    EXPECT_EQ(controller->revision(), 5u);
    for (int i = 0; i < 5; ++i) controller->undo();
    EXPECT_EQ(order(), start);
    EXPECT_EQ(panel->list()->count(), 6);
    EXPECT_EQ(controller->document()->page(0)->rotation(), 0);
}

TEST_F(Thumbnails, RefusalsChangeNothingAndSaySo) {
    EXPECT_FALSE(panel->deletePages({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(notices.size(), 1);
    EXPECT_FALSE(panel->movePages({2, 3}, 2));  // onto itself
    EXPECT_FALSE(panel->movePages({9}, 0));
    EXPECT_FALSE(panel->importPdf("/nonexistent/file.pdf", 0));
    EXPECT_EQ(notices.size(), 2);
    EXPECT_EQ(controller->revision(), 0u);
}

TEST_F(Thumbnails, AMovedPageKeepsItsPictureAndAnEditedOneIsDrawnAgain) {
    auto& cache = panel->cache();
    // The panel's own tiles share these pictures.
    const int width = int(panel->list()->tileWidth() * panel->list()->devicePixelRatioF());
    QTest::qWait(20);
    cache.want({0, 1, 2, 3, 4, 5}, width);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.idle(); }, 20000));
    const uint64_t drawn = cache.rendered();
    EXPECT_GE(drawn, 6u);
    const QImage third = cache.thumbnail(2, width);
    ASSERT_FALSE(third.isNull());
    // Wider bars for later pages: the picture tells page 3 from page 1.
    EXPECT_NE(third, cache.thumbnail(0, width));

    ASSERT_TRUE(panel->movePages({2}, 0));
    EXPECT_EQ(cache.thumbnail(0, width), third);
    cache.want({0, 1, 2, 3, 4, 5}, width);
    QTest::qWait(50);
    EXPECT_EQ(cache.rendered(), drawn) << "a move drew pages again";

    // Rotating page 1 makes a new picture of it, landscape now.
    ASSERT_TRUE(panel->rotatePages({0}, 90));
    EXPECT_TRUE(cache.thumbnail(0, width).isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cache.thumbnail(0, width).isNull(); }, 20000));
    const QImage turned = cache.thumbnail(0, width);
    EXPECT_GT(turned.width(), turned.height());
    EXPECT_LE(cache.bytes(), PdfThumbnailCache::kMaxBytes);
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

TEST(ThumbnailWarming, PagesAroundTheCurrentOneAreDrawnAheadOnlyWhenQuiet) {
    PdfEditingPreferences prefs(std::make_shared<PdfMemoryPreferencesStore>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefs.ready(); }, 2000));
    PdfEditingController controller(test_documents::letterPages(80), prefs);
    PdfViewerController viewer;
    viewer.setPages(PdfViewerPage::of(PdfRenderPipeline::framesOf(*controller.document())));
    PdfThumbnailSidebar panel(controller, viewer, {});
    bool busy = true;
    panel.setViewerBusy([&] { return busy; });
    panel.resize(180, 400);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto& cache = panel.cache();
    const int width = int(panel.list()->tileWidth() * panel.list()->devicePixelRatioF());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.idle() && cache.rendered() > 0; }, 20000));
    // While the viewer draws, nothing beyond the tiles in view.
    QTest::qWait(PdfThumbnailSidebar::kWarmDelayMs + 300);
    const uint64_t inView = cache.rendered();
    EXPECT_LT(inView, 10u);
    busy = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.rendered() >= 20; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.idle(); }, 20000));
    EXPECT_FALSE(cache.thumbnail(20, width).isNull());
    EXPECT_TRUE(cache.thumbnail(60, width).isNull()) << "warmed beyond the pages around page 1";
}

}  // namespace
}  // namespace chalkor
