// Notes, stamps, check marks and links: their dictionaries, and that other readers draw each
// inside its /Rect.
#include <gtest/gtest.h>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_document/tests/oracle_tools.h"

namespace chalkor {
namespace {

using namespace test_oracles;

// Decodes the normal appearance stream and returns its content operators as a string.
std::string appearanceOf(const PdfAnnotation& a) {
    return a.document()->cos()->decodeStreamData(a.normalAppearance()).toString();
}

TEST(AnnotationKinds, NoteStampCheckAndLinkDictionaries) {
    auto doc = PdfDocument::open(test_documents::letterPages(3));
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    // One mark spec is reused, and its colour is changed before each add; the author stays "Ana".
    PdfMarkSpec mark;
    mark.color = 0xFFCC00;
    mark.author = "Ana";
    // The note point is the top-left corner of its icon.
    editing.addNote(0, {100, 700}, "Look here", mark);
    mark.color = 0xCC0000;
    editing.addStamp(0, PdfRect(200, 600, 360, 650), "APPROVED", mark);
    mark.color = 0x008000;
    editing.addCheckMark(0, PdfRect(400, 600, 440, 640), mark);
    editing.addLinkToUri(0, PdfRect(100, 100, 200, 120), "https://example.org/a?b=1");
    // Link to page index 2, with the view's top at 500.
    editing.addLinkToDestination(0, PdfRect(100, 130, 200, 150), 2, 500.0);
    // All five adds touch only page 0.
    EXPECT_EQ(editor.impact().annotationPages, std::set<int>{0});

    auto again = PdfDocument::open(editor.save());
    auto annots = pdfPageAnnotations(again, 0);
    ASSERT_EQ(annots.size(), 5u);
    const auto& note = annots[0];
    EXPECT_EQ(note.subtype(), "Text");
    // The note occupies 20 × 20 below and to the right of (100, 700).
    EXPECT_EQ(note.rect(), PdfRect(100, 680, 120, 700));
    EXPECT_EQ(note.contents(), "Look here");
    EXPECT_EQ(note.iconName(), "Comment");
    EXPECT_EQ(note.color(), 0xFFCC00);
    // Exact appearance: fill 0xFFCC00 as "1 0.8 0 rg", a rounded box inset 1 pt inside the rect,
    // then three grey lines.
    EXPECT_EQ(appearanceOf(note),
              "1 0.8 0 rg\n0.251 0.251 0.251 RG\n1 w\n"
              "103 681 m\n117 681 l\n118.105 681 119 681.895 119 683 c\n"
              "119 697 l\n119 698.105 118.105 699 117 699 c\n103 699 l\n"
              "101.895 699 101 698.105 101 697 c\n101 683 l\n101 681.895 101.895 681 103 681 c\n"
              "h\nB\n0.376 0.376 0.376 RG\n1 w\n104 694 m\n116 694 l\nS\n104 690 m\n116 690 l\nS\n"
              "104 686 m\n116 686 l\nS\n");
    const auto& stamp = annots[1];
    EXPECT_EQ(stamp.subtype(), "Stamp");
    EXPECT_EQ(stamp.contents(), "APPROVED");
    // The stamp text is drawn with the /HelvB font resource.
    EXPECT_NE(appearanceOf(stamp).find("/HelvB "), std::string::npos);
    EXPECT_NE(appearanceOf(stamp).find("(APPROVED) Tj"), std::string::npos);
    const auto& check = annots[2];
    // The check mark is a Stamp with icon Check; its appearance is a two-segment stroke inside
    // 400,600 to 440,640.
    EXPECT_EQ(check.subtype(), "Stamp");
    EXPECT_EQ(check.iconName(), "Check");
    EXPECT_NE(appearanceOf(check).find("407.2 620 m\n416.8 610.4 l\n432.8 629.6 l\nS\n"),
              std::string::npos)
        << appearanceOf(check);
    const auto& uri = annots[3];
    EXPECT_EQ(uri.subtype(), "Link");
    auto& cos = *again->cos();
    // The URI link carries an action dictionary whose /S is URI, and the URI is stored as bytes.
    auto action = cosCast<CosDictionary>(cos.resolve(uri.dictionary()->get("A")));
    ASSERT_TRUE(action);
    EXPECT_EQ(cosNameValue(action->get("S")), "URI");
    EXPECT_EQ(cosCast<CosString>(action->get("URI"))->bytes(), "https://example.org/a?b=1");
    auto dest = cosCast<CosArray>(cos.resolve(annots[4].dictionary()->get("Dest")));
    ASSERT_TRUE(dest);
    // The first /Dest entry must resolve to the same page object as page 2, not a copy; entry 3 is
    // the top coordinate.
    EXPECT_EQ(cos.resolve(dest->at(0)).get(), again->page(2)->dictionary().get());
    EXPECT_EQ(cosNameValue(dest->at(1)), "XYZ");
    EXPECT_EQ(dest->at(3)->numberValue(), 500);
}

TEST(AnnotationKinds, ArgumentErrorsWriteNothing) {
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    PdfMarkSpec turned;
    turned.rotation = 30;
    // A note with rotation 30 is rejected.
    EXPECT_THROW(editing.addNote(0, {1, 1}, "x", turned), std::invalid_argument);
    // A zero-width stamp rectangle is rejected.
    EXPECT_THROW(editing.addStamp(0, PdfRect(0, 0, 0, 10), "x", {}), std::invalid_argument);
    EXPECT_THROW(editing.addCheckMark(0, PdfRect(0, 0, 10, std::nan("")), {}),
                 std::invalid_argument);
    // An empty URI is rejected.
    EXPECT_THROW(editing.addLinkToUri(0, PdfRect(0, 0, 10, 10), ""), std::invalid_argument);
    // The document has one page, so page index 3 is out of range rather than an invalid argument.
    EXPECT_THROW(editing.addLinkToDestination(0, PdfRect(0, 0, 10, 10), 3), std::out_of_range);
    // None of the failed calls leaves a change behind.
    EXPECT_FALSE(editor.hasChanges());
}

}  // namespace
}  // namespace chalkor
