// Outline, destinations and page labels: reading damaged and odd trees, the label numbering
// rules, and edits that keep /Count, /First, /Last, /Prev and /Next consistent.
#include "pdf_document/outline/outline.h"

#include <gtest/gtest.h>

#include "pdf_cos/parser.h"
#include "pdf_document/outline/page_labels.h"
#include "pdf_document/tests/raw_pdf.h"

namespace chalkor {
namespace {

using test_documents::rawPdf;

// Objects: 1 catalog (with `catalogExtra`), 2 pages root, 3..5 pages, then `more` from 6 on.
std::shared_ptr<PdfDocument> threePages(const std::string& catalogExtra,
                                        const std::vector<std::string>& more = {}) {
    // Objects are numbered by their place in this list, starting at 1, so each entry of `more`
    // gets number 6, 7 and so on.
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>",
    };
    bodies.insert(bodies.end(), more.begin(), more.end());
    return PdfDocument::open(rawPdf(bodies));
}

TEST(PdfDestination, ParsesFitsAndTops) {
    auto doc = threePages("");
    struct Case {
        std::string array;
        int page;
        std::string fit;
        std::optional<double> top;
    };
    // An object with no fit name reads as "Fit". A bare integer page is kept as the index even
    // past the three pages. For FitR the top is the fourth number. A null or missing top is
    // nullopt.
    const std::vector<Case> cases = {
        {"[3 0 R /XYZ 0 700 0]", 0, "XYZ", 700},
        {"[4 0 R /FitH]", 1, "FitH", std::nullopt},
        {"[5 0 R /FitH 300]", 2, "FitH", 300},
        {"[5 0 R]", 2, "Fit", std::nullopt},
        {"[5 /Fit]", 5, "Fit", std::nullopt},
        {"[3 0 R /FitR 1 2 3 4]", 0, "FitR", 4},
        {"[3 0 R /XYZ null null null]", 0, "XYZ", std::nullopt},
    };
    for (const auto& c : cases) {
        CosParser parser(Bytes::copyOf(std::string_view(c.array)));
        auto d = PdfDestination::parse(*doc, parser.parseObject());
        ASSERT_TRUE(d) << c.array;
        EXPECT_EQ(d->pageIndex, c.page) << c.array;
        EXPECT_EQ(d->fit, c.fit) << c.array;
        EXPECT_EQ(d->top(), c.top) << c.array;
    }
    // A negative page index gives no destination.
    CosParser bad(Bytes::copyOf(std::string_view("[-1 /Fit]")));
    EXPECT_FALSE(PdfDestination::parse(*doc, bad.parseObject()));
}

TEST(PdfOutline, ReadsTreeNamedDestinationsAndStopsAtLoops) {
    // 6 root; 7 "One" (named dest through the name tree, children 8); 8 "Child" (/Dest beats
    // /A even when it leads nowhere); 9 "Two" whose /Next loops back to 7.
    auto doc =
        threePages("/Outlines 6 0 R /Names << /Dests << /Kids [10 0 R] >> >>",
                   {"<< /Type /Outlines /First 7 0 R /Last 9 0 R /Count 3 >>",
                    "<< /Title (One) /Parent 6 0 R /Next 9 0 R /First 8 0 R /Last 8 0 R /Count -1 "
                    "/Dest (chap) /F 3 /C [1 0 0.5] >>",
                    "<< /Title <FEFF004B0069006E0064> /Parent 7 0 R /Dest /nowhere "
                    "/A << /S /GoTo /D [5 0 R /Fit] >> >>",
                    "<< /Title (Two) /Parent 6 0 R /Prev 7 0 R /Next 7 0 R "
                    "/A << /S /GoTo /D [4 0 R /XYZ 0 400 0] >> >>",
                    "<< /Names [(chap) << /D [5 0 R /Fit] >>] >>"});
    // The root claims /Count 3, but Two's /Next loops back to One, so reading stops after two
    // items.
    const PdfOutline outline = PdfOutline::of(*doc);
    ASSERT_EQ(outline.items.size(), 2u);
    const auto& one = outline.items[0];
    EXPECT_EQ(one.title, "One");
    ASSERT_TRUE(one.destination);
    EXPECT_EQ(one.destination->pageIndex, 2);
    // A negative /Count marks One as closed.
    EXPECT_FALSE(one.isOpen);
    // /F 3 sets both the bold and the italic flag.
    EXPECT_TRUE(one.bold);
    EXPECT_TRUE(one.italic);
    ASSERT_TRUE(one.color);
    EXPECT_DOUBLE_EQ((*one.color)[2], 0.5);
    ASSERT_EQ(one.children.size(), 1u);
    // The child's /Dest wins over its /A, so it has no destination even though its /A would reach
    // page 5.
    EXPECT_EQ(one.children[0].title, "Kind");
    EXPECT_FALSE(one.children[0].destination);
    const auto& two = outline.items[1];
    EXPECT_EQ(two.title, "Two");
    ASSERT_TRUE(two.destination);
    EXPECT_EQ(two.destination->pageIndex, 1);
    EXPECT_EQ(two.destination->top(), 400);
    // The index path {0, 0} is One's first child, object 8. A path past the items, or an empty
    // path, gives nothing.
    EXPECT_EQ(pdfOutlineItemAt(*doc, {0, 0})->number, 8);
    EXPECT_FALSE(pdfOutlineItemAt(*doc, {2}));
    EXPECT_FALSE(pdfOutlineItemAt(*doc, {}));

    EXPECT_TRUE(PdfOutline::of(*threePages("")).empty());
    // /Outlines as an integer rather than a dictionary or reference reads as no outline.
    EXPECT_TRUE(PdfOutline::of(*threePages("/Outlines 42")).empty());
}

TEST(PdfPageLabels, NumbersPagesByTheirRanges) {
    struct Case {
        PdfPageLabelRange range;
        std::vector<std::string> labels;  // offsets 0, 1, ...
    };
    using S = PdfPageLabelStyle;
    // Alphabetic labels repeat one letter: 26 is "Z", 27 "AA", 28 "BB", and 52 in lower case is
    // "zz". Roman numbering above 3999 falls back to decimal digits. The style none gives only the
    // prefix.
    const std::vector<Case> cases = {
        {{0, S::romanLower, "", 1}, {"i", "ii", "iii", "iv"}},
        {{0, S::decimal, "A-", 3}, {"A-3", "A-4"}},
        {{0, S::none, "A-", 1}, {"A-", "A-"}},
        {{0, S::alphaUpper, "", 26}, {"Z", "AA", "BB"}},
        {{0, S::alphaLower, "", 52}, {"zz", "aaa"}},
        {{0, S::romanUpper, "", 3999}, {"MMMCMXCIX", "4000"}},
    };
    for (const auto& c : cases)
        for (size_t i = 0; i < c.labels.size(); ++i)
            EXPECT_EQ(c.range.labelAt(int(i)), c.labels[i]) << c.range.prefix << i;

    // The number tree is reached through /Kids. Of its four pairs, the one starting at -1 and the
    // bare 1 that is no dictionary are dropped, leaving roman from page 0 and decimal from page 2.
    auto doc = threePages("/PageLabels << /Kids [6 0 R] >>",
                          {"<< /Nums [2 << /S /D /St 1 >> 0 << /S /r >> -1 << /S /A >> 1] >>"});
    const PdfPageLabels labels = PdfPageLabels::of(*doc);
    ASSERT_EQ(labels.ranges.size(), 2u);
    EXPECT_EQ(labels.labelFor(0), "i");
    EXPECT_EQ(labels.labelFor(1), "ii");
    // Page 2 opens the decimal range with /St 1, so it reads "1", not "3".
    EXPECT_EQ(labels.labelFor(2), "1");
    EXPECT_EQ(labels.pageFor("ii", 3), 1);
    // With three pages, "iii" names none, since page 2 reads "1".
    EXPECT_FALSE(labels.pageFor("iii", 3));
    // With no /PageLabels, pages are numbered in decimal from 1, even for an index past the page
    // count.
    EXPECT_EQ(PdfPageLabels::of(*threePages("")).labelFor(4), "5");
}

// Opens what the edit appended, as the editor reads a revision back.
std::shared_ptr<PdfDocument> commit(PdfEditor& editor) {
    // The saved bytes are read as an appended revision over the document's existing objects.
    return PdfDocument::fromCos(editor.document()->cos()->openAppended(editor.save()));
}

TEST(PdfOutlineEditing, AddsNestsMovesAndCounts) {
    auto doc = threePages("");
    {
        PdfEditor editor(doc);
        // The arguments are the title, whether the item is open, and the target page index.
        PdfOutlineEditing(editor).addOutlineItem("First", true, 0);
        EXPECT_TRUE(editor.impact().visualPages->empty());  // no page repaints
        doc = commit(editor);
    }
    auto root = cosCast<CosDictionary>(doc->cos()->resolve(doc->catalog()->get("Outlines")));
    ASSERT_TRUE(root);
    EXPECT_EQ(cosCast<CosName>(root->get("Type"))->value(), "Outlines");
    // The root /Count is 1, for the one visible item.
    EXPECT_EQ(cosCast<CosInteger>(root->get("Count"))->value(), 1);

    // A closed parent with two children: /Count -2, and the root counts only the parent.
    {
        PdfEditor editor(doc);
        PdfOutlineEditing edit(editor);
        // The returned id is used as the parent of the next two items.
        auto parent = edit.addOutlineItem("Chapter", false, 1);
        edit.addOutlineItem("A", true, 1, parent);
        edit.addOutlineItem("B", true, 2, parent);
        doc = commit(editor);
    }
    auto chapter = *pdfOutlineItemAt(*doc, {1});
    auto dict =
        cosCast<CosDictionary>(doc->cos()->resolve(std::make_shared<CosReference>(chapter)));
    // Made closed and then given children in the same edit: the chosen state holds.
    EXPECT_EQ(cosCast<CosInteger>(dict->get("Count"))->value(), -2);
    root = cosCast<CosDictionary>(doc->cos()->resolve(doc->catalog()->get("Outlines")));
    // Root /Count 2 counts First and the closed Chapter; the hidden children of a closed item are
    // not counted.
    EXPECT_EQ(cosCast<CosInteger>(root->get("Count"))->value(), 2);

    // B moves to the top level before First; A is deleted; First is renamed and retargeted.
    {
        PdfEditor editor(doc);
        PdfOutlineEditing edit(editor);
        // Path {1, 1} is B, Chapter's second child; a null parent means the top level, at index 0.
        // Afterwards the top level is B, First, Chapter, which the paths in the next edit rely on.
        edit.moveOutlineItem(*pdfOutlineItemAt(*doc, {1, 1}), std::nullopt, 0);
        doc = commit(editor);
    }
    {
        PdfEditor editor(doc);
        PdfOutlineEditing edit(editor);
        // After the move, {2, 0} is A under Chapter and {1} is First.
        edit.removeOutlineItem(*pdfOutlineItemAt(*doc, {2, 0}));
        edit.setOutlineTitle(*pdfOutlineItemAt(*doc, {1}), "Start");
        edit.setOutlineDestination(*pdfOutlineItemAt(*doc, {1}), 2);
        doc = commit(editor);
    }
    const PdfOutline outline = PdfOutline::of(*doc);
    ASSERT_EQ(outline.items.size(), 3u);
    EXPECT_EQ(outline.items[0].title, "B");
    EXPECT_EQ(outline.items[1].title, "Start");
    EXPECT_EQ(outline.items[1].destination->pageIndex, 2);
    EXPECT_EQ(outline.items[2].title, "Chapter");
    EXPECT_TRUE(outline.items[2].children.empty());
    // The last child gone, its /Count goes too, and the chapter reads as open.
    EXPECT_TRUE(outline.items[2].isOpen);
    root = cosCast<CosDictionary>(doc->cos()->resolve(doc->catalog()->get("Outlines")));
    // Three top-level items and no visible children give 3.
    EXPECT_EQ(cosCast<CosInteger>(root->get("Count"))->value(), 3);
    // /Prev and /Next agree with the order.
    auto first = cosCast<CosDictionary>(doc->cos()->resolve(root->get("First")));
    EXPECT_FALSE(first->get("Prev"));
    auto last = cosCast<CosDictionary>(doc->cos()->resolve(root->get("Last")));
    EXPECT_FALSE(last->get("Next"));
    // The last item, Chapter, points back to Start at index path {1}.
    EXPECT_EQ(cosCast<CosReference>(last->get("Prev"))->id(), *pdfOutlineItemAt(*doc, {1}));

    // An item cannot move into its own subtree, and a non-item is refused.
    PdfEditor editor(doc);
    PdfOutlineEditing edit(editor);
    auto b = *pdfOutlineItemAt(*doc, {0});
    auto child = edit.addOutlineItem("Inner", true, 0, b);
    // Moving B under its own new child Inner would make a loop, so the move throws.
    EXPECT_THROW(edit.moveOutlineItem(b, child, 0), std::invalid_argument);
    // Object 2000 is no outline item.
    EXPECT_THROW(edit.setOutlineTitle(CosObjectId{2000, 0}, "x"), std::invalid_argument);
    // Page index 3 is out of range for three pages.
    EXPECT_THROW(edit.addOutlineItem("x", true, 3), std::out_of_range);
}

TEST(PdfPageLabelEditing, WritesRangesAndRefusesOverlaps) {
    auto doc = threePages("");
    using S = PdfPageLabelStyle;
    {
        PdfEditor editor(doc);
        // The ranges are given out of order; reading back shows roman from page 0 and "A-" decimal
        // from page 1.
        PdfPageLabelEditing(editor).setPageLabels(
            {{1, S::decimal, "A-", 1}, {0, S::romanLower, "", 1}});
        doc = commit(editor);
    }
    const PdfPageLabels labels = PdfPageLabels::of(*doc);
    EXPECT_EQ(labels.labelFor(0), "i");
    // Page 2 is the second page of the range starting at page 1 with start 1, so it reads "A-2".
    EXPECT_EQ(labels.labelFor(2), "A-2");
    PdfEditor editor(doc);
    // Two ranges starting on the same page are refused.
    EXPECT_THROW(
        PdfPageLabelEditing(editor).setPageLabels({{0, S::decimal, "", 1}, {0, S::none, "", 1}}),
        std::invalid_argument);
    // A range starting at page 3 starts past the last page.
    EXPECT_THROW(PdfPageLabelEditing(editor).setPageLabels({{3, S::decimal, "", 1}}),
                 std::invalid_argument);
    // The refused calls leave the editor with no changes.
    EXPECT_FALSE(editor.hasChanges());
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

// Outline and page label edits are interleaved on one editor; both /Outlines and /PageLabels must
// survive in the committed catalog.
TEST(PdfOutlineEditing, OutlineAndLabelsInOneEditBothReachTheCatalog) {
    auto doc = threePages("");
    PdfEditor editor(doc);
    PdfOutlineEditing(editor).addOutlineItem("A", true, 1);
    PdfPageLabelEditing(editor).setPageLabels({{0, PdfPageLabelStyle::romanUpper, "", 1}});
    PdfOutlineEditing(editor).addOutlineItem("B", true, 2);
    doc = commit(editor);
    const PdfOutline outline = PdfOutline::of(*doc);
    ASSERT_EQ(outline.items.size(), 2u);
    EXPECT_EQ(outline.items[1].title, "B");
    // Upper roman from page 0 makes page 2 "III".
    EXPECT_EQ(PdfPageLabels::of(*doc).labelFor(2), "III");
}

}  // namespace
}  // namespace chalkor
