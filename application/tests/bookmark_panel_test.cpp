// The bookmarks panel offscreen: the tree follows the outline of every revision, each command
// (add, add inside, edit, move, indent, outdent, delete) is one revision, refusals change
// nothing, and a click shows the bookmark's page.
#include "application/bookmark_panel.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>

#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/viewer/render_pipeline.h"

namespace chalkor {
namespace {

// Eight letter pages in a 600 by 800 view; notices collects every message the panel reports, and
// the panel's dialog is replaced by setAsk below.
class Bookmarks : public ::testing::Test {
protected:
    void SetUp() override {
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(test_documents::letterPages(8), *prefs);
        viewer.setPages(PdfViewerPage::of(PdfRenderPipeline::framesOf(*controller->document())));
        viewer.setViewSize(600, 800);
        panel = std::make_unique<PdfBookmarkSidebar>(
            *controller, viewer, [this](const QString& text) { notices << text; });
        panel->setAsk([this](const QString&, const PdfBookmarkChoice& initial, int) {
            asked = initial;
            return answer;
        });
        panel->resize(260, 500);
        panel->show();
    }

    // Every row as "depth:title:page label".
    QStringList rows() const {
        QStringList out;
        // Held in a std::function so the lambda can call itself; it lists a parent before its
        // children, with depth 0 at the top level.
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            out << QString("%1:%2:%3").arg(depth).arg(item->text(0), item->text(1));
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < panel->tree()->topLevelItemCount(); ++i)
            walk(panel->tree()->topLevelItem(i), 0);
        return out;
    }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
    PdfViewerController viewer;
    std::unique_ptr<PdfBookmarkSidebar> panel;
    QStringList notices;
    std::optional<PdfBookmarkChoice> answer;
    PdfBookmarkChoice asked;
};

TEST_F(Bookmarks, CommandsAreRevisionsAndTheTreeFollows) {
    EXPECT_TRUE(rows().isEmpty());
    // The dialog starts at the current page.
    viewer.jumpToPage(2, 0);
    // The padded title comes back as "Intro", and page index 0 shows as label 1.
    answer = PdfBookmarkChoice{"  Intro ", 0, true};
    panel->addBookmark(std::nullopt);
    // The dialog opens with the current page, index 2, titled by its one-based number.
    EXPECT_EQ(asked.title, "Page 3");
    EXPECT_EQ(asked.pageIndex, 2);
    answer = PdfBookmarkChoice{"Chapter", 3, true};
    panel->addBookmark(std::nullopt);
    answer = PdfBookmarkChoice{"Section", 5, true};
    // Path {1} is Chapter, so Section goes in as its child at depth 1.
    panel->addBookmark(PdfOutlinePath{1});
    answer = PdfBookmarkChoice{"Appendix", 7, false};
    panel->addBookmark(std::nullopt);
    EXPECT_EQ(rows(), (QStringList{"0:Intro:1", "0:Chapter:4", "1:Section:6", "0:Appendix:8"}));
    // One revision per added bookmark.
    EXPECT_EQ(controller->revision(), 4u);

    panel->moveBookmark({2}, -1);    // Appendix above Chapter
    panel->indentBookmark({1});      // Appendix into Intro
    panel->outdentBookmark({1, 0});  // Section out of Chapter
    answer = PdfBookmarkChoice{"Preface", 1, true};
    panel->editBookmark({0});
    // Editing opens the dialog with the entry's current title.
    EXPECT_EQ(asked.title, "Intro");
    EXPECT_EQ(rows(), (QStringList{"0:Preface:2", "1:Appendix:8", "0:Chapter:4", "0:Section:6"}));
    // Four adds, then the move, indent, outdent and edit make eight.
    EXPECT_EQ(controller->revision(), 8u);

    // A click shows the page.
    panel->showDestination({2});
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.currentPage() == 3; }, 2000));

    // Preface goes with its child Appendix.
    panel->deleteBookmark({0});
    EXPECT_EQ(rows(), (QStringList{"0:Chapter:4", "0:Section:6"}));
    // Nine undos walk back every revision made above.
    for (int i = 0; i < 9; ++i) controller->undo();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
}

// A blank title, page index 8 on an eight-page document, a parent path in an empty outline, a
// cancelled dialog and a delete with nothing to delete.
TEST_F(Bookmarks, RefusalsChangeNothing) {
    answer = PdfBookmarkChoice{"   ", 0, true};
    panel->addBookmark(std::nullopt);
    answer = PdfBookmarkChoice{"Far", 8, true};
    panel->addBookmark(std::nullopt);
    answer = PdfBookmarkChoice{"Orphan", 0, true};
    panel->addBookmark(PdfOutlinePath{3});
    answer = std::nullopt;  // cancelled
    panel->addBookmark(std::nullopt);
    panel->deleteBookmark({0});
    EXPECT_EQ(controller->revision(), 0u);
    EXPECT_EQ(notices.size(), 4);
    // An entry cannot move into itself.
    answer = PdfBookmarkChoice{"A", 0, true};
    panel->addBookmark(std::nullopt);
    // Called on the controller directly, with the entry as its own target.
    EXPECT_FALSE(pdfMoveBookmark(*controller, {0}, {0}, 0));
    EXPECT_EQ(controller->revision(), 1u);
}

}  // namespace
}  // namespace chalkor
