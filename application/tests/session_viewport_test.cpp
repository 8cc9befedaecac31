// A board opened again shows the place where it was left, at its zoom; a board never read
// before starts with its first page fitted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "application/session_editor.h"
#include "pdf_editor/editing/preferences_store.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return Bytes::adopt(std::move(data));
}

TEST(SessionViewport, ABoardOpenedAgainShowsWhereItWasLeft) {
    const fs::path file = fs::path(CHALKOR_CORPUS_DIR) / "sample-files" /
                          "004-pdflatex-4-pages__pdflatex-4-pages.pdf";
    if (!fs::exists(file)) GTEST_SKIP() << "corpus file missing: " << file;
    // One store stands for the preferences file between the two runs.
    auto store = std::make_shared<PdfMemoryPreferencesStore>();
    auto open = [&](PdfEditingPreferences& prefs, const std::string& key) {
        auto controller = std::make_unique<PdfEditingController>(readFile(file), prefs);
        auto editor = std::make_unique<SessionEditor>(*controller);
        editor->rememberViewport(key);
        editor->resize(900, 700);
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->viewer().hasView(); }, 2000));
        QTest::qWait(50);  // the first fit runs after the layout settles
        return std::pair{std::move(controller), std::move(editor)};
    };
    PdfViewport left;
    {
        PdfEditingPreferences prefs(store);
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs.ready(); }, 2000));
        auto [controller, editor] = open(prefs, file.string());
        editor->viewer().zoomAbout(2.5, {100, 100});
        editor->viewer().jumpToPage(2, 0);
        editor->viewer().scrollBy(40, 130);
        left = *editor->viewer().captureViewport();
        ASSERT_EQ(left.page, 2);
        editor.reset();  // closing the tab writes the place at once
    }
    PdfEditingPreferences prefs(store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefs.ready(); }, 2000));
    {
        auto [controller, editor] = open(prefs, file.string());
        const auto again = *editor->viewer().captureViewport();
        EXPECT_EQ(again.page, left.page);
        EXPECT_NEAR(again.top, left.top, 1e-6);
        EXPECT_NEAR(again.left, left.left, 1e-6);
        EXPECT_NEAR(again.zoom, left.zoom, 1e-6);
    }
    {
        // Another file: nothing remembered, the first page fits the view.
        auto [controller, editor] = open(prefs, file.string() + ".other");
        const auto first = *editor->viewer().captureViewport();
        EXPECT_EQ(first.page, 0);
        EXPECT_LT(first.zoom, 1.01);
    }
}

}  // namespace
}  // namespace chalkor
