/*
 * Tests PdfTextReflower::reflow, which turns a page's text runs and image requests into an ordered
 * list of items, each either a text block or an image. Cases cover columns read one after another,
 * lines that open with a list marker becoming their own blocks, images placed between paragraphs
 * by their height, repeated and narrow images being dropped, paragraph breaks at vertical gaps and
 * indents, and the fallback to one block per drawn line beyond limits::kMaxReflowPieces. Each Line
 * becomes one run through pageOf, and itemsOf flattens the result into strings so that a whole
 * page compares in one expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/tests/text_test_support.h"
#include "pdf_graphics/text/reflow.h"
#include "pdf_graphics/text/unicode_text.h"

namespace chalkor {
namespace {

using testing::makeRun;

// Baseline origin and font size of one drawn line. With the support helper's 0.5 em advance, a
// line of n code units is n * 0.5 * size wide.
struct Line {
    std::u16string text;
    double x, y, size;
};

PdfPageText pageOf(const std::vector<Line>& lines) {
    std::vector<PdfTextRunPtr> runs;
    for (const auto& l : lines) runs.push_back(makeRun(l.text, l.x, l.y, l.size));
    return PdfPageText::fromRuns(0, runs);
}

// Blocks as text, images as "[image WxH]".
std::vector<std::string> itemsOf(const PdfReflowPage& page) {
    std::vector<std::string> out;
    for (const auto& item : page.items) {
        // Whatever is not a block is read as an image through std::get, which throws
        // std::bad_variant_access if the item holds neither.
        if (const auto* block = std::get_if<PdfReflowBlock>(&item)) {
            out.push_back((block->isListItem ? "list: " : "") + text::toUtf8(block->text));
        } else {
            const auto& image = std::get<PdfReflowImage>(item);
            // Width and height are truncated to int, so "[image 200x80]" stands for bounds of
            // exactly that size in these tests.
            out.push_back("[image " + std::to_string(int(image.bounds.width())) + "x" +
                          std::to_string(int(image.bounds.height())) + "]");
        }
    }
    return out;
}

PdfImageRequestPtr imageAt(const CosStreamPtr& stream, double x, double y, double w, double h) {
    auto r = std::make_shared<PdfImageRequest>();
    r->stream = stream;
    // The matrix maps the unit square to a w by h box with its corner at (x, y). The test
    // expecting "[image 200x80]" shows that the bounds come out that size.
    r->transform = PdfMatrix(w, 0, 0, h, x, y);
    return r;
}

CosStreamPtr someStream() {
    // Each call makes a new stream. Images from separate calls therefore never share a stream,
    // while reusing one result lets two requests share it.
    return CosStream::make(CosDictionary::make(), Bytes::copyOf(std::string_view("pixels")));
}

// The title is 18 units tall, and the column lines are 10. The left and right lines alternate in
// drawing order, yet the expected blocks give the whole left column first. "hyphen-" and "ated"
// are joined into "hyphenated".
TEST(TextReflow, TwoColumnsUnderASpanningTitle) {
    // Drawn row by row across both columns, as some producers do.
    std::vector<Line> lines = {{u"A Title That Spans Both Columns Of It", 72, 740, 18}};
    const char16_t* left[] = {u"the left column starts", u"here and its words",
                              u"run on to a hyphen-", u"ated word at the end"};
    const char16_t* right[] = {u"the right column is", u"read only after the",
                               u"left one has ended", u"in its own paragraph"};
    for (int i = 0; i < 4; ++i) {
        // Baselines are 700, 688, 676 and 664. The longest left line is 22 code units, or 110
        // units wide, so it ends at 182, far short of the right column at 300.
        lines.push_back({left[i], 72, 700.0 - 12 * i, 10});
        lines.push_back({right[i], 300, 700.0 - 12 * i, 10});
    }
    PdfReflowPage page = PdfTextReflower::reflow(pageOf(lines), {});
    EXPECT_EQ(
        itemsOf(page),
        (std::vector<std::string>{
            "A Title That Spans Both Columns Of It",
            "the left column starts here and its words run on to a hyphenated word at the end",
            "the right column is read only after the left one has ended in its own paragraph"}));
    const auto& title = std::get<PdfReflowBlock>(page.items[0]);
    EXPECT_EQ(title.fontSize, 18);
    EXPECT_EQ(std::get<PdfReflowBlock>(page.items[1]).fontSize, 10);
}

TEST(TextReflow, NarrowColumnGapDrawnColumnByColumn) {
    // Typeset columns 12 units apart with aligned baselines, each column drawn in turn: the
    // drawing's line breaks keep the columns apart although the gap is small.
    std::vector<Line> lines;
    const char16_t* left[] = {u"left words in one", u"column of text set", u"tight to the next",
                              u"one on its right"};
    const char16_t* right[] = {u"right words in the", u"other column which", u"follows the first",
                               u"after it has ended"};
    for (int i = 0; i < 4; ++i) lines.push_back({left[i], 72, 700.0 - 12 * i, 10});
    // The right column starts at 72 + 90 + 12 = 174. The widest left line, "column of text set",
    // is 18 code units, or 90 units wide, and ends at 162, leaving the 12-unit gap.
    for (int i = 0; i < 4; ++i) lines.push_back({right[i], 72 + 18 * 5 + 12, 700.0 - 12 * i, 10});
    PdfReflowPage page = PdfTextReflower::reflow(pageOf(lines), {});
    EXPECT_EQ(itemsOf(page),
              (std::vector<std::string>{
                  "left words in one column of text set tight to the next one on its right",
                  "right words in the other column which follows the first after it has ended"}));
}

// Lines are 12 apart with no extra gap. Only the markers "1)", "2)" and the bullet start new
// blocks, and "second line" has no marker, so it joins the bullet item.
TEST(TextReflow, ListItemsAreBlocksOfTheirOwn) {
    std::vector<Line> lines = {
        {u"Things to bring along:", 72, 700, 10},
        {u"1) a pen that works", 72, 688, 10},
        {u"2) paper", 72, 676, 10},
        {u"\u2022 a ruler and a long", 72, 664, 10},
        {u"second line", 72, 652, 10},
    };
    PdfReflowPage page = PdfTextReflower::reflow(pageOf(lines), {});
    EXPECT_EQ(itemsOf(page), (std::vector<std::string>{
                                 "Things to bring along:", "list: 1) a pen that works",
                                 "list: 2) paper", "list: \u2022 a ruler and a long second line"}));
}

// The kept image spans y 600 to 680, between the text baselines at 700 and 560. That is where the
// expected item list places it.
TEST(TextReflow, ImagesStandBetweenTheParagraphsAroundThem) {
    auto stream = someStream();
    std::vector<Line> lines = {{u"Above the picture.", 72, 700, 10},
                               {u"Below the picture.", 72, 560, 10}};
    std::vector<PdfImageRequestPtr> images = {
        imageAt(stream, 72, 600, 200, 80),
        imageAt(stream, 73, 601, 200, 80),         // the same image again: kept once
        imageAt(someStream(), 300, 600, 20, 100),  // too narrow: dropped
    };
    PdfReflowPage page = PdfTextReflower::reflow(pageOf(lines), images);
    EXPECT_EQ(itemsOf(page), (std::vector<std::string>{"Above the picture.", "[image 200x80]",
                                                       "Below the picture."}));
}

TEST(TextReflow, PageWithoutTextListsItsImagesTopDown) {
    auto stream = someStream();
    // The image at y 300 is listed before the one at y 0 although it is given second. The order
    // follows height on the page, not the order of the requests.
    PdfReflowPage page = PdfTextReflower::reflow(
        PdfPageText(), {imageAt(stream, 0, 0, 100, 50), imageAt(someStream(), 0, 300, 40, 40)});
    EXPECT_EQ(itemsOf(page), (std::vector<std::string>{"[image 40x40]", "[image 100x50]"}));
}

// 700 to 688 is a 12-unit step and stays in one paragraph. 688 to 660 is 28 and breaks. 660 to 648
// is 12 again, but x jumps from 72 to 200, which also breaks.
TEST(TextReflow, ParagraphBreaksAtGapsAndIndents) {
    std::vector<Line> lines = {
        {u"first paragraph line", 72, 700, 10},
        {u"still the first", 72, 688, 10},
        {u"after a blank line", 72, 660, 10},
        {u"moved far to the right", 200, 648, 10},
    };
    PdfReflowPage page = PdfTextReflower::reflow(pageOf(lines), {});
    EXPECT_EQ(itemsOf(page),
              (std::vector<std::string>{"first paragraph line still the first",
                                        "after a blank line", "moved far to the right"}));
}

TEST(TextReflow, HugePageFallsBackToDrawnLines) {
    // More pieces than the analysis takes: every line is a block, in drawing order.
    std::vector<PdfTextRunPtr> runs;
    // The count is ten over the limit. At 20 units per line, later baselines fall far below zero,
    // and the fallback still keeps drawing order.
    const size_t count = limits::kMaxReflowPieces + 10;
    for (size_t i = 0; i < count; ++i)
        runs.push_back(
            makeRun(u"w" + text::fromUtf8(std::to_string(i)), 72, 700.0 - 20.0 * double(i)));
    PdfReflowPage page = PdfTextReflower::reflow(PdfPageText::fromRuns(0, runs), {});
    ASSERT_EQ(page.items.size(), count);
    EXPECT_EQ(std::get<PdfReflowBlock>(page.items[0]).text, u"w0");
    EXPECT_EQ(std::get<PdfReflowBlock>(page.items.back()).text,
              u"w" + text::fromUtf8(std::to_string(count - 1)));
}

struct MarkerCase {
    std::u16string line;
    bool list;
};

// A marker needs a space after it and text after that: "1)item" and "1) " are rejected. Two digits
// pass but "1234." does not. Roman numerals such as "iv)" and "xiv." pass while "word." and "Dr."
// do not. Leading spaces are allowed, and the empty line is false.
TEST(TextReflow, ListMarkers) {
    const MarkerCase cases[] = {
        {u"1) item", true},     {u"12. item", true},    {u"(a) item", true},
        {u"iv) item", true},    {u"\u2022 item", true}, {u"- item", true},
        {u"  * item", true},    {u"1234. item", false}, {u"1)item", false},
        {u"1) ", false},        {u"word. item", false}, {u"Dr. Smith", false},
        {u"\u2013 dash", true}, {u"xiv. roman", true},  {u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.line));
        EXPECT_EQ(PdfTextReflower::isListMarker(c.line), c.list);
    }
}

}  // namespace
}  // namespace chalkor
