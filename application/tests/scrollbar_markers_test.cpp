// Marks on the viewer's scroll bar: where a bookmark and an annotated page sit along the track,
// their labels, the chapters preference, and a click on a mark jumping to it.
#include "application/scrollbar_markers.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include "application/session_editor.h"
#include "pdf_document/outline/outline.h"
#include "pdf_document/outline/page_labels.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/viewer/render_pipeline.h"

namespace chalkor {
namespace {

class Marks : public ::testing::Test {
protected:
    void SetUp() override {
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(test_documents::letterPages(3), *prefs);
        // "Middle" points at the middle of page 3 (letter pages are 792 high); an untitled entry
        // at page 2, whose label is "iv"; a note on page 2.
        ASSERT_TRUE(controller->apply([](PdfEditor& e) {
            PdfOutlineEditing outline(e);
            auto middle = outline.addOutlineItem("Part", true, 2);
            outline.addOutlineItem("", true, 1);
            auto inner = outline.addOutlineItem("Middle", true, 2, middle);
            (void)inner;
            PdfPageLabelEditing(e).setPageLabels({{0, PdfPageLabelStyle::romanLower, "", 3}});
        }));
        ASSERT_EQ(PdfOutline::of(*controller->document()).items.size(), 2u) << "after the outline";
        ASSERT_TRUE(controller->addNote(1, 100, 600, "note"));
        ASSERT_EQ(PdfOutline::of(*controller->document()).items.size(), 2u) << "after the note";
    }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
};

TEST_F(Marks, BookmarksAndAnnotatedPagesSitWhereTheyPoint) {
    PdfViewerController viewer;
    viewer.setPages(PdfViewerPage::of(PdfRenderPipeline::framesOf(*controller->document())));
    std::vector<QString> labels = {"iii", "iv", "v"};
    viewer.setPageLabels(labels);
    // Without the preference only the annotated page is marked.
    auto marks = pdfScrollbarMarkers(*controller->document(), viewer, false);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].kind, PdfScrollbarMarker::Kind::annotation);
    EXPECT_EQ(marks[0].page, 1);
    EXPECT_GT(marks[0].position, 1.0 / 3);
    EXPECT_LT(marks[0].position, 0.5);

    marks = pdfScrollbarMarkers(*controller->document(), viewer, true);
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0].label, "Part");
    EXPECT_NEAR(marks[0].position, 2.0 / 3, 0.01);  // the top of page 3
    EXPECT_EQ(marks[1].label, "Part \u203A Middle");
    EXPECT_EQ(marks[2].label, "Page iv");
    EXPECT_NEAR(marks[2].position, 1.0 / 3, 0.01);
    // Move the inner entry's target to the middle of page 3: about 5/6 of the track.
    ASSERT_TRUE(controller->apply([&](PdfEditor& e) {
        auto id = *pdfOutlineItemAt(*e.document(), {0, 0});
        auto ref = std::make_shared<CosReference>(id);
        auto dict = cosCast<CosDictionary>(e.cos().resolve(ref));
        auto copy = CosDictionary::make();
        for (const auto& [k, v] : *dict) copy->set(k, v);
        auto page = e.cos().referenceTo(e.document()->page(2)->dictionary());
        copy->set("Dest", CosArray::make({std::make_shared<CosReference>(*page), cosName("XYZ"),
                                          cosInt(0), cosInt(396), cosInt(0)}));
        e.updater().replaceObject(id.number, copy);
        e.recordMetadataChange();
    }));
    marks = pdfScrollbarMarkers(*controller->document(), viewer, true);
    EXPECT_NEAR(marks[1].position, 5.0 / 6, 0.01);
}

TEST_F(Marks, AClickOnAMarkGoesThere) {
    prefs->set("showScrollbarChapters", true);
    SessionEditor editor(*controller);
    editor.resize(800, 500);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.viewer().hasView(); }, 2000));
    QScrollBar* bar = editor.view()->verticalScrollBar();
    auto* marks = bar->findChild<PdfScrollbarMarkers*>("pdf-scrollbar-markers");
    ASSERT_TRUE(marks);
    ASSERT_TRUE(QTest::qWaitFor([&] { return marks->markers().size() == 4; }, 2000));
    ASSERT_TRUE(bar->isVisible());
    const PdfScrollbarMarker part = marks->markers()[0];
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, marks->markerY(part) + 3));
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.viewer().currentPage() == 2; }, 2000));
}

}  // namespace
}  // namespace chalkor
