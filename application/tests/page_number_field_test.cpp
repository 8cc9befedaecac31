// The page-number field: numbers clamp to the document, labels are looked up first, text that
// names no page leaves the view where it is; a document's labels show in the header.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "application/page_range_dialog.h"
#include "application/session_editor.h"
#include "pdf_document/outline/page_labels.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/editing/preferences_store.h"

namespace chalkor {
namespace {

TEST(PdfPageNumberField, NumbersClampAndLabelsComeFirst) {
    PdfViewerController viewer;
    viewer.setPages(std::vector<PdfViewerPage>(12));
    struct Case {
        const char* typed;
        std::optional<int> page;
    };
    for (const Case& c : std::vector<Case>{
             {"0", 0}, {"999", 11}, {" 7 ", 6}, {"", std::nullopt}, {"iv", std::nullopt}})
        EXPECT_EQ(pdfPageFromField(c.typed, viewer), c.page) << c.typed;
    // Front matter i-iv, then 1...: "iv" is page 4, "3" the label of page 7 (not page 3).
    std::vector<QString> labels = {"i", "ii", "iii", "iv"};
    for (int n = 1; n <= 8; ++n) labels.push_back(QString::number(n));
    viewer.setPageLabels(labels);
    for (const Case& c :
         std::vector<Case>{{"iv", 3}, {"3", 6}, {"12", 11}, {"A-3", std::nullopt}, {"999", 11}})
        EXPECT_EQ(pdfPageFromField(c.typed, viewer), c.page) << c.typed;
}

TEST(PdfPageNumberField, TheHeaderShowsTheLabelOfTheCurrentPage) {
    PdfEditingPreferences prefs(std::make_shared<PdfMemoryPreferencesStore>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefs.ready(); }, 2000));
    PdfEditingController controller(test_documents::letterPages(6), prefs);
    ASSERT_TRUE(controller.apply([](PdfEditor& e) {
        PdfPageLabelEditing(e).setPageLabels(
            {{0, PdfPageLabelStyle::romanLower, "", 1}, {2, PdfPageLabelStyle::decimal, "A-", 1}});
    }));
    SessionEditor editor(controller);
    editor.resize(900, 600);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto* field = editor.findChild<QLineEdit*>("pdf-page-number-field");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "i");
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.viewer().hasView(); }, 2000));
    EXPECT_FALSE(field->hasFocus()) << "the field keeps its text while it has the focus";
    editor.viewer().jumpToPage(3, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == "A-2"; }, 2000))
        << field->text().toStdString();
    // Undo takes the labels away: numbers again.
    controller.undo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == "4"; }, 2000))
        << field->text().toStdString();
    EXPECT_FALSE(editor.viewer().hasPageLabels());
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

TEST(PdfPageRangeDialog, ReadsRangesLabelsAndSaysWhatIsWrong) {
    PdfViewerController viewer;
    viewer.setPages(std::vector<PdfViewerPage>(10));
    struct Case {
        const char* typed;
        std::vector<int> pages;  // empty: an error
    };
    const std::vector<Case> cases = {
        {"1-3,7,last", {0, 1, 2, 6, 9}},
        {"3-3", {2}},
        {" 5 - 3 ", {4, 3, 2}},
        {"2,2,1-2", {1, 0}},
        {"0", {}},
        {"11", {}},
        {"1-x", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const PdfPageRangeResult r = pdfParsePageRange(c.typed, viewer);
        EXPECT_EQ(r.pages, c.pages) << c.typed;
        EXPECT_EQ(r.error.isEmpty(), !c.pages.empty()) << c.typed;
    }
    // With labels, a label names its page.
    std::vector<QString> labels = {"i", "ii"};
    for (int n = 1; n <= 8; ++n) labels.push_back(QString::number(n));
    viewer.setPageLabels(labels);
    EXPECT_EQ(pdfParsePageRange("ii,3-4", viewer).pages, (std::vector<int>{1, 2, 3}));

    // The dialog stays open with the error and closes with the pages.
    PdfPageRangeDialog dialog(viewer, "Select pages", "Select", "1-12");
    dialog.submit();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(dialog.error(), "Enter pages between 1 and 10, like 1-3,7,last.");
    dialog.field()->setText("9-last");
    dialog.submit();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(dialog.pages(), (std::vector<int>{8, 9}));
}

}  // namespace
}  // namespace chalkor
