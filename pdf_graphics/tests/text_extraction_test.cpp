/*
 * Tests how PdfPageText::fromRuns turns drawn text runs into page text and geometry. The cases
 * cover separators chosen from spacing, drawing order kept, right-to-left reordering, lone
 * surrogates, quads for a character range, nearest positions and text inside a rectangle. Further
 * cases cover isolating bidi text for copying and how PdfTextExtractionDevice handles tiled cells
 * and images. The expected numbers follow from the runs makeRun builds: as the assertions show,
 * each character is 5 units wide on a 10-unit em, with an ascent of 7.5 and a descent of 2.5
 * around the baseline.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdf_graphics/limits.h"
#include "pdf_graphics/render_command.h"
#include "pdf_graphics/tests/text_test_support.h"
#include "pdf_graphics/text/page_text.h"
#include "pdf_graphics/text/text_extraction_device.h"

namespace chalkor {
namespace {

using testing::endOf;
using testing::makeRun;
using testing::RunSpec;

PdfPageText pageOf(const std::vector<PdfTextRunPtr>& runs) {
    return PdfPageText::fromRuns(0, runs);
}

// dx and dy are in em and are multiplied by 10 units per em when the second run is placed.
struct SeparatorCase {
    const char* name;
    double dx;  // em after the first run's end
    double dy;  // em below the first run's baseline
    std::u16string expected;
};

TEST(TextAssembly, SeparatorsFollowGeometry) {
    // A space appears between a tenth and a fifth of an em of gap, overlaps back to 0.4 em join
    // the runs, and two em backwards gives a space. A drop of 0.6 em starts a new line, while 0.4
    // em is treated as a subscript on the same line.
    const SeparatorCase cases[] = {
        {"touching", 0, 0, u"abcdef"},
        {"a tenth of an em apart", 0.1, 0, u"abcdef"},
        {"a fifth of an em apart", 0.2, 0, u"abc def"},
        {"overlapping a little", -0.1, 0, u"abcdef"},
        {"kerned back 0.4 em", -0.4, 0, u"abcdef"},
        {"backwards by two em", -2, 0, u"abc def"},
        {"0.6 em lower", 0, 0.6, u"abc\ndef"},
        {"0.4 em lower (a subscript)", 0, 0.4, u"abcdef"},
        {"next line at the left margin", -1.5, 1.2, u"abc\ndef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = makeRun(u"abc", 100, 500);
        // For dx 0.2, "def" starts 2 units past the end of "abc"; for dy 0.6, its baseline is 6
        // units lower.
        auto second = makeRun(u"def", endOf(u"abc", 100) + c.dx * 10, 500 - c.dy * 10);
        EXPECT_EQ(pageOf({first, second}).text(), c.expected);
    }
}

TEST(TextAssembly, SingularMatrixGivesSpace) {
    auto first = std::make_shared<PdfTextRun>(*makeRun(u"abc", 100, 500));
    // The matrix is all zeros except a translation to 100,500, so the run has no usable size. The
    // separator falls back to a space even though the second run starts at the same point.
    first->matrix = PdfMatrix(0, 0, 0, 0, 100, 500);
    auto second = makeRun(u"def", 100, 500);
    EXPECT_EQ(pageOf({first, second}).text(), u"abc def");
}

TEST(TextAssembly, RunsKeepDrawingOrderAndGeometry) {
    // Drawn bottom line first: the text keeps that order, it is never sorted by position.
    auto low = makeRun(u"second", 72, 600);
    auto high = makeRun(u"first", 72, 700);
    PdfPageText page = pageOf({low, high});
    EXPECT_EQ(page.text(), u"second\nfirst");
    ASSERT_EQ(page.runs().size(), 2u);
    const auto& r = page.runs()[1];
    EXPECT_EQ(r.start, 7u);
    EXPECT_EQ(r.width, 2.5);
    EXPECT_EQ(r.bounds, PdfRect(72, 700 - 2.5, 72 + 25, 700 + 7.5));
    ASSERT_TRUE(r.charOffsets.has_value());
    EXPECT_EQ(r.charOffsets->size(), 6u);
    EXPECT_FALSE(r.rightToLeft);
}

TEST(TextAssembly, CjkLineHasFullAscent) {
    // "ab" shares the line with the CJK run and takes its full ascent of 1.0; "cd", 30 units
    // below, keeps the usual 0.75.
    PdfPageText page =
        pageOf({makeRun(u"漢字", 0, 0), makeRun(u"ab", 10, 0), makeRun(u"cd", 0, -30)});
    ASSERT_EQ(page.runs().size(), 3u);
    EXPECT_EQ(page.runs()[0].ascent, 1.0);
    EXPECT_EQ(page.runs()[1].ascent, 1.0);
    EXPECT_EQ(page.runs()[2].ascent, 0.75);
}

// A right-to-left run is reversed into logical order and loses its character offsets. Its width is
// still 4 × 0.5 = 2.0 em.
TEST(TextAssembly, HebrewRunInVisualOrderBecomesLogical) {
    // "שלום" drawn glyph by glyph from left to right: ם ו ל ש.
    PdfPageText page = pageOf({makeRun(u"\u05DD\u05D5\u05DC\u05E9", 100, 500)});
    EXPECT_EQ(page.text(), u"\u05E9\u05DC\u05D5\u05DD");
    ASSERT_EQ(page.runs().size(), 1u);
    EXPECT_TRUE(page.runs()[0].rightToLeft);
    EXPECT_FALSE(page.runs()[0].charOffsets.has_value());
    EXPECT_DOUBLE_EQ(page.runs()[0].width, 2.0);
}

TEST(TextAssembly, HebrewDrawnGlyphByGlyphFromTheRight) {
    // One run per letter in logical order, each placed left of the one before, then a number
    // to their left: the line reads in logical order whatever order the runs were drawn in.
    const char16_t* letters[] = {u"\u05E9", u"\u05DC", u"\u05D5", u"\u05DD"};
    std::vector<PdfTextRunPtr> runs;
    // The letters land at x 200, 194, 188 and 182, and "42" at 150 lies left of them all.
    // Logically the number follows the word after a space.
    for (int i = 0; i < 4; ++i) runs.push_back(makeRun(letters[i], 200 - 6.0 * i, 500));
    runs.push_back(makeRun(u"42", 150, 500));
    PdfPageText page = pageOf(runs);
    EXPECT_EQ(page.text(), u"\u05E9\u05DC\u05D5\u05DD 42");
    // Character 0, the first logical letter, is the rightmost glyph, so its box starts at 200.
    auto quads = page.quadsFor(0, 1);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_DOUBLE_EQ(quads[0].bounds().left(), 200);
}

TEST(TextAssembly, LatinLineIsUntouchedByBidi) {
    PdfPageText page = pageOf({makeRun(u"plain text", 0, 0), makeRun(u"more", 60, 0)});
    EXPECT_EQ(page.text(), u"plain text more");
    for (const auto& r : page.runs()) {
        EXPECT_FALSE(r.rightToLeft);
        EXPECT_TRUE(r.charOffsets.has_value());
    }
}

TEST(TextAssembly, RtlWithoutPositionsFallsBackToDrawingOrder) {
    RunSpec spec{u"\u05DD\u05D5\u05DC\u05E9", 100, 500};
    // With neither glyph placements nor character offsets, nothing shows where each letter sits,
    // so the run keeps its drawing order and is not marked right-to-left.
    spec.glyphs = false;
    spec.offsets = false;
    PdfPageText page = pageOf({makeRun(spec)});
    EXPECT_EQ(page.text(), u"\u05DD\u05D5\u05DC\u05E9");
    EXPECT_FALSE(page.runs()[0].rightToLeft);
}

TEST(TextAssembly, RtlPlacedByCharacterOffsetsIsReordered) {
    // A font without an embedded program gives runs with character offsets and no glyph
    // placements: they place the letters as well, in one string and letter by letter.
    RunSpec whole{u"\u05DD\u05D5\u05DC\u05E9", 100, 500};
    whole.glyphs = false;
    // Character offsets alone are enough to reverse the run.
    PdfPageText page = pageOf({makeRun(whole)});
    EXPECT_EQ(page.text(), u"\u05E9\u05DC\u05D5\u05DD");
    EXPECT_TRUE(page.runs()[0].rightToLeft);
    // Drawn right to left, one letter per run: one word, no spaces inside.
    std::vector<PdfTextRunPtr> letters;
    const std::u16string word = u"\u05D0\u05DE\u05D9\u05EA\u05D9";
    for (size_t i = 0; i < word.size(); ++i) {
        // Letter i is placed at 200 - 5(i + 1), so 195, 190 and so on: each sits left of the one
        // before, 5 units apart with no gap, and the result is one word without spaces.
        RunSpec letter{word.substr(i, 1), 200 - 5.0 * double(i + 1), 500};
        letter.glyphs = false;
        letters.push_back(makeRun(letter));
    }
    EXPECT_EQ(pageOf(letters).text(), word);
}

TEST(TextAssembly, LatinPartOfMixedLineKeepsOffsets) {
    // Mostly Latin, so a left-to-right line: the Latin keeps its place and its offsets.
    PdfPageText page = pageOf({makeRun(u"abc words here \u05DD\u05D5\u05DC\u05E9", 0, 0)});
    EXPECT_EQ(page.text(), u"abc words here \u05E9\u05DC\u05D5\u05DD");
    ASSERT_GE(page.runs().size(), 2u);
    EXPECT_EQ(page.runs().front().text.substr(0, 3), u"abc");
    EXPECT_TRUE(page.runs().front().charOffsets.has_value());
    EXPECT_TRUE(page.runs().back().rightToLeft);
}

TEST(TextAssembly, LoneSurrogatesBecomeReplacementCharacters) {
    // A high surrogate followed by 'b', and a trailing low surrogate, each become U+FFFD. The
    // offsets still number text size + 1, one per boundary of the repaired text.
    std::u16string broken = u"a";
    broken += char16_t(0xD800);
    broken += u"b";
    broken += char16_t(0xDC00);
    PdfPageText page = pageOf({makeRun(broken, 0, 0)});
    EXPECT_EQ(page.text(), u"a\uFFFDb\uFFFD");
    ASSERT_EQ(page.runs().size(), 1u);
    ASSERT_TRUE(page.runs()[0].charOffsets.has_value());
    EXPECT_EQ(page.runs()[0].charOffsets->size(), page.runs()[0].text.size() + 1);
    // A proper pair is left alone.
    PdfPageText pair = pageOf({makeRun(u"x\U0001F600y", 0, 0)});
    EXPECT_EQ(pair.text(), u"x\U0001F600y");
}

TEST(TextQuads, HalfOfRightToLeftRunIsItsRightHalf) {
    // The run spans x 100 to 120, so the first two logical letters are its right half, from 110 to
    // 120.
    PdfPageText page = pageOf({makeRun(u"\u05DD\u05D5\u05DC\u05E9", 100, 500)});
    auto quads = page.quadsFor(0, 2);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_TRUE(quads[0].rightToLeft);
    PdfRect b = quads[0].bounds();
    EXPECT_DOUBLE_EQ(b.left(), 110);
    EXPECT_DOUBLE_EQ(b.right(), 120);
}

TEST(TextQuads, RangeAcrossRunsGivesOneQuadPerRun) {
    PdfPageText page = pageOf({makeRun(u"abcd", 0, 0), makeRun(u"efgh", 0, -20)});
    // In "abcd\nefgh", the range 2 to 7 covers c and d (x 10 to 20) and e and f on the lower line
    // (x 0 to 10). Index 4 is the line break, which has no box, and an empty range gives no quads.
    auto quads = page.quadsFor(2, 7);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].bounds(), PdfRect(10, -2.5, 20, 7.5));
    EXPECT_EQ(quads[1].bounds(), PdfRect(0, -22.5, 10, -12.5));
    EXPECT_TRUE(page.quadsFor(4, 5).empty());  // the line break has no box
    EXPECT_TRUE(page.quadsFor(3, 3).empty());
}

struct NearCase {
    const char* name;
    double x, y;
    int64_t expected;
};

TEST(TextPosition, NearestOffset) {
    // "abcd" from x 0 to 20 at y 0, "efgh" on the line below.
    PdfPageText page = pageOf({makeRun(u"abcd", 0, 0), makeRun(u"efgh", 0, -20)});
    // Boundaries in "abcd" fall every 5 units. x 6 is nearest 5 (offset 1) and x 9 nearest 10
    // (offset 2). On the second line, x 11 is nearest 10, giving 5 + 2 = 7. Far below, x 2.4 snaps
    // to the start of the last line, offset 5.
    const NearCase cases[] = {
        {"left of the first run", -50, 0, 0},
        {"inside, nearer the left of b", 6, 0, 1},
        {"inside, nearer the right of b", 9, 0, 2},
        {"beyond the end of the run", 300, 0, 4},
        {"just past the last offset", 21, 0, 4},
        {"second line", 11, -20, 7},
        {"far below", 2.4, -500, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page.positionNear(c.x, c.y), c.expected);
    }
    // A page with no text gives -1.
    EXPECT_EQ(PdfPageText().positionNear(0, 0), -1);
}

TEST(TextPosition, RightToLeftRunCountsFromTheRight) {
    PdfPageText page = pageOf({makeRun(u"\u05DD\u05D5\u05DC\u05E9", 100, 500)});
    // Offsets count from the right edge at 120: x 119 is offset 0 and x 101 is offset 4.
    EXPECT_EQ(page.positionNear(119, 500), 0);
    EXPECT_EQ(page.positionNear(101, 500), 4);
}

TEST(TextInRect, RunsInsideWithTheirSeparators) {
    PdfPageText page =
        pageOf({makeRun(u"one", 0, 100), makeRun(u"two", 20, 100), makeRun(u"three", 0, 80),
                makeRun(u"four", 200, 80), makeRun(u"five", 0, 60)});
    EXPECT_EQ(page.text(), u"one two\nthree four\nfive");
    // "four" lies outside: the gap from "three" to "five" holds it, so one space stands for it.
    EXPECT_EQ(page.textIn(PdfRect(-1, 50, 100, 110)), u"one two\nthree five");
    EXPECT_EQ(page.textIn(PdfRect(-1, 90, 100, 110)), u"one two");
    // Rectangles that take part of the lines keep only the runs inside them, joined by the same
    // separators as in text().
    EXPECT_EQ(page.textIn(PdfRect(-1, 50, 100, 90)), u"three five");
    EXPECT_EQ(page.textIn(PdfRect(-1, 70, 300, 90)), u"three four");
    EXPECT_EQ(page.textIn(PdfRect(500, 500, 600, 600)), u"");
}

struct IsolateCase {
    const char* name;
    std::u16string in;
    std::u16string out;
};

TEST(TextCopy, BidiIsolation) {
    // U+2067 and U+2069 are the Unicode right-to-left isolate and pop-directional-isolate marks,
    // and U+2066 is the left-to-right isolate. Each line containing right-to-left text is wrapped
    // on its own, taking the direction of its first strong character. Purely Latin lines and lines
    // already isolated are left as they are, and the "\r\n" break is kept.
    const IsolateCase cases[] = {
        {"empty", u"", u""},
        {"latin", u"plain words", u"plain words"},
        {"hebrew", u"\u05E9\u05DC\u05D5\u05DD", u"\u2067\u05E9\u05DC\u05D5\u05DD\u2069"},
        {"mixed starting latin", u"abc \u05D0", u"\u2066abc \u05D0\u2069"},
        {"lines", u"\u05D0\r\nabc\n\u05D1", u"\u2067\u05D0\u2069\r\nabc\n\u2067\u05D1\u2069"},
        {"already isolated", u"\u2067\u05D0\u2069", u"\u2067\u05D0\u2069"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pdfBidiIsolateForCopy(c.in), c.out);
    }
}

PdfCommandListPtr listOf(std::vector<PdfRenderCommandPtr> commands) {
    return std::make_shared<const PdfCommandList>(std::move(commands));
}

// dx runs 0, 1, 2 and so on, and every dy is 0, so each copy of the cell is shifted one unit
// right.
std::shared_ptr<const PdfDrawTiledCellCommand> cellOf(PdfCommandListPtr list, size_t offsets) {
    std::vector<double> dx(offsets), dy(offsets);
    for (size_t i = 0; i < offsets; ++i) dx[i] = double(i);
    return std::make_shared<const PdfDrawTiledCellCommand>(std::move(list), std::move(dx),
                                                           std::move(dy));
}

TEST(TextExtractionDevice, NestedCellsStopAtTheRunCap) {
    // 1,000 offsets of a cell that draws its inner cell at 1,000 offsets: 10^6 runs.
    auto text = std::make_shared<const PdfDrawTextCommand>(makeRun(u"x", 0, 0));
    auto inner = cellOf(listOf({text}), 1000);
    auto outer = cellOf(listOf({inner}), 1000);
    PdfTextExtractionDevice device;
    device.drawTiledCell(outer);
    EXPECT_EQ(device.runs().size(), limits::kMaxTextRunsPerPage);
    ASSERT_EQ(device.problems().size(), 1u);
    PdfPageText page = PdfPageText::fromRuns(0, device.runs(), device.problems());
    EXPECT_EQ(page.problems().size(), 1u);
}

TEST(TextExtractionDevice, CellsReplayOnlyWhenTheyHoldText) {
    auto shape = std::make_shared<const PdfFillPathCommand>(PdfPath::fromRect(PdfRect(0, 0, 1, 1)),
                                                            PdfColor(), PdfFillRule::nonzero, 1.0);
    auto text = std::make_shared<const PdfDrawTextCommand>(makeRun(u"t", 5, 5));
    PdfTextExtractionDevice device;
    // A cell holding only a shape, and a text cell with zero offsets, add no runs.
    device.drawTiledCell(cellOf(listOf({shape}), 3));
    device.drawTiledCell(cellOf(listOf({text}), 0));
    EXPECT_TRUE(device.runs().empty());
    // Three offsets give three copies of the text run, shifted to x 5, 6 and 7.
    device.drawTiledCell(cellOf(listOf({shape, text}), 3));
    ASSERT_EQ(device.runs().size(), 3u);
    EXPECT_EQ(device.runs()[0]->matrix.e(), 5);
    EXPECT_EQ(device.runs()[2]->matrix.e(), 7);
}

TEST(TextExtractionDevice, ImagesOnlyWhenCollecting) {
    auto request = std::make_shared<PdfImageRequest>();
    // Images are kept only when the device is constructed with true.
    PdfTextExtractionDevice plain, collecting(true);
    plain.drawImage(request);
    collecting.drawImage(request);
    EXPECT_TRUE(plain.images().empty());
    EXPECT_EQ(collecting.images().size(), 1u);
}

}  // namespace
}  // namespace chalkor
