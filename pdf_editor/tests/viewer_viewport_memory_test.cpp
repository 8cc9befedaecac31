// Viewports remembered per document in the editing preferences.
#include "pdf_editor/viewer/viewport_memory.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <limits>

#include "pdf_editor/editing/editing_preferences.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/viewer/viewer_controller.h"

namespace chalkor {
namespace {

// The raw key under which the stored viewports live, used below to plant a stored list directly in
// the store.
const std::string kViewportsKey =
    std::string(PdfEditingPreferences::kKeyPrefix) + "documentViewports";

// Preferences load asynchronously; this waits up to 2 s for ready() so later reads and writes see
// the loaded state. It uses EXPECT rather than ASSERT, since gtest's ASSERT only works in
// functions returning void.
std::unique_ptr<PdfEditingPreferences> loaded(std::shared_ptr<PdfPreferencesStore> store) {
    auto prefs = std::make_unique<PdfEditingPreferences>(std::move(store));
    EXPECT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
    return prefs;
}

// Twenty A4 pages of 595 by 842 points in a 1190 by 800 view, enough room to scroll and zoom.
struct Viewer {
    Viewer() {
        c.setPages(std::vector<PdfViewerPage>(20, PdfViewerPage{PdfRect(0, 0, 595, 842), 0}));
        c.setViewSize(1190, 800);
    }
    PdfViewerController c;
};

TEST(ViewerViewportMemory, WritesAfterTheDelayAndRestoresForTheSameDocument) {
    auto store = std::make_shared<PdfMemoryPreferencesStore>();
    auto prefs = loaded(store);
    PdfViewport where;
    {
        Viewer v;
        // The memory lives only for this block, so its destruction at the closing brace is the
        // disposal that writes the last move.
        PdfViewportMemory memory("doc-a", *prefs, v.c);
        v.c.zoomAbout(2, QPointF(300, 300));
        v.c.jumpToPage(3, 0);
        v.c.scrollBy(0, 421);
        where = *v.c.captureViewport();
        // Nothing is stored right after the moves; the write comes after kWriteDelayMs, and the
        // wait allows five times that.
        EXPECT_FALSE(prefs->viewportFor("doc-a"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->viewportFor("doc-a").has_value(); },
                                    PdfViewportMemory::kWriteDelayMs * 5));
        EXPECT_EQ(PdfViewport::fromStored(*prefs->viewportFor("doc-a")), where);
        // The last move before closing is written by the disposal.
        v.c.scrollBy(0, 100);
        where = *v.c.captureViewport();
    }
    EXPECT_EQ(PdfViewport::fromStored(*prefs->viewportFor("doc-a")), where);

    // Reopened (as after a tab switch or a restart) it comes back.
    auto again = loaded(store);
    Viewer v;
    PdfViewportMemory memory("doc-a", *again, v.c);
    // The viewport is read after a short turn of the event loop, so a restore that is queued
    // rather than immediate is also caught.
    QTest::qWait(10);
    EXPECT_EQ(v.c.captureViewport()->page, where.page);
    EXPECT_NEAR(v.c.captureViewport()->top, where.top, 1e-9);
    EXPECT_DOUBLE_EQ(v.c.currentZoom(), where.zoom);

    // Another key restores its own, or nothing.
    memory.rekey("doc-b");
    QTest::qWait(10);
    EXPECT_EQ(v.c.captureViewport()->page, where.page);
    EXPECT_FALSE(again->viewportFor("doc-b"));
}

TEST(ViewerViewportMemory, StoredViewportsThatAreNotFiniteAreIgnored) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // As another part of the program may have stored them in this run.
    const nlohmann::json stored[] = {
        {{"page", 2}, {"zoom", inf}}, {{"page", 2}, {"top", -inf}},
        {{"page", 2}, {"left", nan}}, {{"page", 2}, {"zoom", nan}, {"top", 0.5}},
        {{"page", "2"}, {"zoom", 1}}, {{"page", -2}, {"zoom", 1}},
    };
    // Each value has a field that is not finite, or a page that is a string or negative; the view
    // first jumps to page 5, so an ignored value shows as an unchanged viewport.
    for (const auto& viewport : stored) {
        SCOPED_TRACE(viewport.dump());
        auto prefs = loaded(std::make_shared<PdfMemoryPreferencesStore>());
        prefs->setViewport("doc", viewport);
        ASSERT_TRUE(prefs->viewportFor("doc"));
        Viewer v;
        v.c.jumpToPage(5, 0);
        const auto before = v.c.captureViewport();
        PdfViewportMemory memory("doc", *prefs, v.c);
        QTest::qWait(10);
        EXPECT_EQ(v.c.captureViewport(), before);
        EXPECT_TRUE(std::isfinite(v.c.verticalPosition()));
        EXPECT_TRUE(std::isfinite(v.c.zoom()));
    }
    // A file whose number overflows to infinity restores nothing either.
    auto store = std::make_shared<PdfMemoryPreferencesStore>();
    // Written straight to the store in the file's own list form, so the value goes through the
    // preferences' loading instead of setViewport().
    store->setString(kViewportsKey, R"([{"k":"doc","v":{"page":2,"zoom":1e999}}])");
    auto prefs = loaded(store);
    Viewer v;
    const auto before = v.c.captureViewport();
    PdfViewportMemory memory("doc", *prefs, v.c);
    QTest::qWait(10);
    EXPECT_EQ(v.c.captureViewport(), before);
}

TEST(ViewerViewportMemory, SixtyFifthDocumentEvictsTheOldest) {
    auto prefs = loaded(std::make_shared<PdfMemoryPreferencesStore>());
    Viewer v;
    PdfViewportMemory memory("doc-0", *prefs, v.c);
    // Sixty-five keys, doc-0 to doc-64, each flushed at once instead of after the delay;
    // afterwards doc-0 is gone while doc-1 and doc-64 remain.
    for (int i = 0; i <= 64; ++i) {
        memory.rekey("doc-" + std::to_string(i));
        v.c.jumpToPage(i % 20, 0);
        memory.flush();
    }
    EXPECT_FALSE(prefs->viewportFor("doc-0"));
    EXPECT_TRUE(prefs->viewportFor("doc-1"));
    EXPECT_TRUE(prefs->viewportFor("doc-64"));
}

}  // namespace
}  // namespace chalkor
