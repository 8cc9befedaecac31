/*
 * Tests PdfRecordedText::capture, which records the text runs of a command list so that page text
 * can later be built without replaying the drawing. The tests check four things. Capture yields
 * the same text and run bounds as replaying into a PdfTextExtractionDevice. A run drawn twice is
 * stored once, with its color, font name and glyph outlines cleared. Tiled cells repeat their text
 * at each offset pair, and nested offsets add up. A cell that contains itself throws
 * std::invalid_argument. The helpers wrap runs and cells in shared const commands, and runsOf
 * gathers the captured runs in order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_graphics/render_command.h"
#include "pdf_graphics/replay.h"
#include "pdf_graphics/tests/text_test_support.h"
#include "pdf_graphics/text/recorded_text.h"
#include "pdf_graphics/text/text_extraction_device.h"

namespace chalkor {
namespace {

using testing::makeRun;

// The run goes in by shared pointer, so one run object can back several commands; the compaction
// test depends on this.
PdfRenderCommandPtr textCommand(PdfTextRunPtr run) {
    return std::make_shared<const PdfDrawTextCommand>(std::move(run));
}

// dx and dy are parallel lists, and each index gives one copy of the list shifted by (dx[i],
// dy[i]). Empty lists give no copies.
PdfRenderCommandPtr cellCommand(PdfCommandListPtr list, std::vector<double> dx,
                                std::vector<double> dy) {
    return std::make_shared<const PdfDrawTiledCellCommand>(std::move(list), std::move(dx),
                                                           std::move(dy));
}

std::vector<PdfTextRunPtr> runsOf(const PdfRecordedText& recorded) {
    std::vector<PdfTextRunPtr> out;
    // The callback returns true every time, and the run counts the tests check show that the walk
    // then visits every run.
    recorded.forEachRun([&](const PdfTextRunPtr& run) {
        out.push_back(run);
        return true;
    });
    return out;
}

TEST(TextRecorded, CaptureGivesTheSameTextAsReplayingIntoTheExtractor) {
    auto cellList = std::make_shared<const PdfCommandList>(PdfCommandList{
        textCommand(makeRun(u"cell", 0, 0)),
        std::make_shared<const PdfFillPathCommand>(PdfPath::fromRect(PdfRect(0, 0, 1, 1)),
                                                   PdfColor(), PdfFillRule::nonzero, 1.0)});
    // The cell is drawn at offsets (0,0), (30,0) and (0,-20), so "cell" appears twice on one line
    // and once below it. The fill path adds no text. The last run's characters appear in reverse
    // order in the expected text, so both paths must order that run the same way.
    PdfCommandList page = {
        textCommand(makeRun(u"head line", 72, 700)),
        PdfSaveCommand::instance(),
        cellCommand(cellList, {0, 30, 0}, {0, 0, -20}),
        PdfRestoreCommand::instance(),
        textCommand(makeRun(u"\u05DD\u05D5\u05DC\u05E9", 72, 600)),
    };
    PdfRecordedText recorded = PdfRecordedText::capture(page);
    PdfTextExtractionDevice device;
    replayCommands(page, device);
    // Both paths get page index 2, so any difference between them comes from the runs alone.
    PdfPageText fromDevice = PdfPageText::fromRuns(2, device.runs());
    PdfPageText fromCapture = recorded.pageText(2);
    EXPECT_EQ(fromCapture.text(), fromDevice.text());
    EXPECT_EQ(fromCapture.text(), u"head line\ncell cell\ncell\n\u05E9\u05DC\u05D5\u05DD");
    // The texts could match while the geometry differs, so the bounds are compared run by run.
    ASSERT_EQ(fromCapture.runs().size(), fromDevice.runs().size());
    for (size_t i = 0; i < fromCapture.runs().size(); ++i)
        EXPECT_EQ(fromCapture.runs()[i].bounds, fromDevice.runs()[i].bounds) << i;
}

TEST(TextRecorded, RunsAreCompactedOncePerSourceRun) {
    auto source = std::make_shared<PdfTextRun>(*makeRun(u"ab", 10, 20));
    source->color = PdfColor(1, 0, 0);
    source->fontName = "Helvetica";
    (*source->glyphs)[0].outline = PdfPath::fromRect(PdfRect(0, 0, 1, 1));
    // The same source pointer is drawn twice. Pointer equality of the two captured runs shows that
    // compaction happens once per source run, not once per draw.
    PdfCommandList page = {textCommand(source), textCommand(source)};
    PdfRecordedText recorded = PdfRecordedText::capture(page);
    auto runs = runsOf(recorded);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0]->text, u"ab");
    EXPECT_EQ(runs[0]->matrix, source->matrix);
    EXPECT_EQ(runs[0]->color, PdfColor());
    EXPECT_TRUE(runs[0]->fontName.empty());
    ASSERT_TRUE(runs[0]->glyphs.has_value());
    EXPECT_FALSE((*runs[0]->glyphs)[0].outline.has_value());
    // 32 + 2 run nodes (32 each) + one run (384 + 2*2, placements 32 + 2*(96 + 2), offsets
    // 32 + 8*3) + one sequence (48 + 8*2).
    EXPECT_EQ(recorded.sizeEstimate(), 32u + 64 + (388 + 32 + 196 + 56) + 64);
}

// With empty offset lists, the cell's own text run is never emitted.
TEST(TextRecorded, CellsWithoutOffsetsContributeNothing) {
    auto list =
        std::make_shared<const PdfCommandList>(PdfCommandList{textCommand(makeRun(u"x", 0, 0))});
    PdfCommandList page = {cellCommand(list, {}, {})};
    EXPECT_TRUE(runsOf(PdfRecordedText::capture(page)).empty());
}

TEST(TextRecorded, NestedCellOffsetsAdd) {
    auto inner =
        std::make_shared<const PdfCommandList>(PdfCommandList{textCommand(makeRun(u"x", 1, 2))});
    auto outer =
        std::make_shared<const PdfCommandList>(PdfCommandList{cellCommand(inner, {0, 10}, {0, 0})});
    // The inner run sits at (1,2). The outer cell adds (0,0) then (10,0), and the page cell adds
    // (0,0) then (100,5). Traced through, this gives (1,2), (11,2), (101,7), (111,7): the
    // outermost offset changes slowest.
    PdfCommandList page = {cellCommand(outer, {0, 100}, {0, 5})};
    auto runs = runsOf(PdfRecordedText::capture(page));
    ASSERT_EQ(runs.size(), 4u);
    const double expected[4][2] = {{1, 2}, {11, 2}, {101, 7}, {111, 7}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(runs[i]->matrix.e(), expected[i][0]);
        EXPECT_EQ(runs[i]->matrix.f(), expected[i][1]);
    }
}

TEST(TextRecorded, CyclicCellFails) {
    // The list is built as a non-const shared list so that a cell pointing back to it can be
    // appended after it exists.
    auto list = std::make_shared<PdfCommandList>();
    list->push_back(textCommand(makeRun(u"loop", 0, 0)));
    list->push_back(cellCommand(list, {0}, {0}));
    try {
        PdfRecordedText::capture(*list);
        FAIL() << "a cyclic cell was captured";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Recorded text contains a cyclic tiled cell");
    }
    list->clear();  // break the cycle so that the list is freed
}

}  // namespace
}  // namespace chalkor
