// Pathological content finishes within its budgets; the resumable walk ends its page exactly
// once; cancellation lands within 64 operations.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/null_device.h"
#include "pdf_graphics/recording_device.h"
#include "pdf_graphics/tests/interpreter_test_support.h"

namespace chalkor {
namespace {

using test::dictOf;
using test::numbers;
using test::streamOf;
using test::TestPage;

// Draws the page into a fresh null device and returns its counts; the stats are copied out only
// when a pointer is given, after drawPage has returned.
PdfNullDevice::Counts run(TestPage& page, PdfInterpreterOptions options = {},
                          PdfInterpreterStats* stats = nullptr) {
    PdfNullDevice device;
    PdfInterpreter interpreter(page.doc, device, options);
    interpreter.drawPage(page.page);
    if (stats) *stats = interpreter.stats();
    return device.counts();
}

// Matches by substring, so a short phrase such as "operation budget" finds the full problem
// message.
bool hasProblem(const CosDocument& doc, const std::string& text) {
    for (const auto& p : doc.stats().problems)
        if (p.message.find(text) != std::string::npos) return true;
    return false;
}

TEST(InterpreterBudget, FanOutFormsEndWithAReportedProblem) {
    TestPage page;
    // Object 1 draws itself four times: 4^16 runs without a budget.
    auto form = streamOf("0 0 1 1 re f /F Do /F Do /F Do /F Do",
                         {{"Subtype", cosName("Form")}, {"BBox", numbers({0, 0, 1, 1})}});
    // F names object 1, the form's own number once it is added, so every Do inside the form enters
    // the same form again.
    form->dictionary()->set("Resources", dictOf({{"XObject", dictOf({{"F", cosRef(1)}})}}));
    page.resource("XObject", "F", page.add(form));
    page.build("/F Do 0 0 1 1 re f");
    PdfInterpreterStats stats;
    auto counts = run(page, {}, &stats);
    EXPECT_TRUE(stats.budgetExhausted);
    EXPECT_LE(stats.operations, limits::kMaxPageOperations + limits::kNestedRunOperations);
    EXPECT_TRUE(hasProblem(*page.doc, "operation budget"));
    EXPECT_EQ(counts.depth, 0) << "every save has its restore";
}

TEST(InterpreterBudget, RecordedFanOutEndsAtTheDrawingBudget) {
    // Forms three deep, each drawing the next 100 times: a million tiny fills, within the
    // operation budget, whose recording alone would take over a gigabyte.
    TestPage page;
    CosPtr inner = page.add(streamOf(
        "0 0 1 rg 0 0 1 1 re f", {{"Subtype", cosName("Form")}, {"BBox", numbers({0, 0, 1, 1})}}));
    // Each level wraps the previous form, drawing it 100 times, each copy scaled by 0.1 into a 10
    // x 10 grid; for i = 37 the offset is (0.7, 0.3). Three levels over the one fill make 100^3
    // fills.
    for (int level = 0; level < 3; ++level) {
        std::string content;
        for (int i = 0; i < 100; ++i)
            content += "q 0.1 0 0 0.1 " + std::to_string((i % 10) * 0.1) + " " +
                       std::to_string((i / 10) * 0.1) + " cm /F Do Q\n";
        auto form =
            streamOf(content, {{"Subtype", cosName("Form")}, {"BBox", numbers({0, 0, 1, 1})}});
        form->dictionary()->set("Resources", dictOf({{"XObject", dictOf({{"F", inner}})}}));
        inner = page.add(form);
    }
    page.resource("XObject", "F", inner);
    page.build("q 500 0 0 500 50 150 cm /F Do Q");
    RecordingPdfDevice device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawPage(page.page);
    EXPECT_TRUE(interpreter.stats().budgetExhausted);
    EXPECT_TRUE(hasProblem(*page.doc, "drawing budget"));
    // Checked every few operations: the recording ends just past the budget.
    EXPECT_LE(device.retainedBytes(), limits::kMaxPageRetainedBytes + (size_t(1) << 20));
    // Over 100000 commands were recorded, so the budget stopped a run that did real work rather
    // than refusing the page up front.
    EXPECT_GT(device.commands().size(), size_t(100000));
}

TEST(InterpreterBudget, TenMillionSavesStayBounded) {
    TestPage page;
    std::string content;
    // About 20 million bytes of saves are reserved up front, so the string is not grown over and
    // over in the loop.
    content.reserve(20'000'010);
    for (int i = 0; i < 10'000'000; ++i) content += "q ";
    content += "0 0 1 1 re f";
    page.build(content);
    PdfInterpreterStats stats;
    auto counts = run(page, {}, &stats);
    EXPECT_FALSE(stats.budgetExhausted);
    EXPECT_EQ(counts.fills, 1);
    // Saves past the cap do not reach the device, so the depth peaks one above kMaxSaveDepth; ten
    // million operations also stay under the operation budget.
    EXPECT_EQ(counts.maxDepth, int64_t(limits::kMaxSaveDepth) + 1);
    EXPECT_EQ(counts.depth, 0);
}

TEST(InterpreterBudget, SavesBeyondTheCapPairWithTheirRestores) {
    TestPage page;
    std::string content;
    const size_t n = limits::kMaxSaveDepth + 10;
    for (size_t i = 0; i < n; ++i) content += "q ";
    // White is set inside every save; the n restores must undo it, including the 10 saves beyond
    // the cap.
    content += "1 g ";
    for (size_t i = 0; i < n; ++i) content += "Q ";
    content += "0 0 1 1 re f";
    page.build(content);
    PdfTraceDevice device(PdfTraceDevice::Options{false, false});
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawPage(page.page);
    // The fill after the last Q is black again: the uncounted saves did not shift the pairs.
    const std::string& text = device.text();
    EXPECT_NE(text.find("fill nonzero rgb(0 0 0)"), std::string::npos)
        << text.substr(text.size() - 200);
}

TEST(InterpreterBudget, SelfReferencingResourcesEndTheOverprintScan) {
    struct Case {
        const char* name;
        bool overprint;
    };
    // The same cyclic resources are built twice, differing only in the OP flag, so the scan must
    // both end on the cycle and find OP only when it is set.
    for (bool overprint : {false, true}) {
        TestPage page;
        // Object 1: resources holding a form (object 2), a pattern (object 3) and an ExtGState
        // with a soft mask whose group (object 4) uses the same resources again.
        auto resources = dictOf({});
        auto formObj = streamOf("", {{"Subtype", cosName("Form")},
                                     {"BBox", numbers({0, 0, 1, 1})},
                                     {"Resources", cosRef(1)}});
        auto pattern = streamOf("", {{"PatternType", cosInt(1)}, {"Resources", cosRef(1)}});
        auto group = streamOf("", {{"Subtype", cosName("Form")}, {"Resources", cosRef(1)}});
        resources->set("XObject", dictOf({{"F", cosRef(2)}}));
        resources->set("Pattern", dictOf({{"P", cosRef(3)}}));
        auto gs = dictOf({{"SMask", dictOf({{"G", cosRef(4)}, {"S", cosName("Alpha")}})}});
        if (overprint) gs->set("OP", cosBool(true));
        // The overprinting state sits at the end of the cycle, inside the group's resources.
        auto inner =
            dictOf({{"ExtGState", dictOf({{"G", gs}})}, {"XObject", dictOf({{"F", cosRef(2)}})}});
        group->dictionary()->set("Resources", inner);
        // The page-level ExtGState reaches group 4 without OP, so the only OP lies in the group's
        // own resources, at the end of the cycle.
        resources->set("ExtGState",
                       dictOf({{"G0", dictOf({{"SMask", dictOf({{"G", cosRef(4)}})}})}}));
        // Added in this order, the objects get the numbers 1 to 4 that the references above use.
        page.add(resources);
        page.add(formObj);
        page.add(pattern);
        page.add(group);
        page.resource("XObject", "F", cosRef(2));
        page.build("/F Do");
        // The static scan and a real drawing pass must report the same answer.
        EXPECT_EQ(PdfInterpreter::resourcesDeclareOverprint(*page.doc, page.page.resources),
                  overprint);
        PdfInterpreterStats stats;
        run(page, {}, &stats);
        EXPECT_EQ(stats.declaresOverprint, overprint);
    }
}

// A coloured tiling pattern with cells of step x step, painting a blue square of half the step in
// each cell's lower-left corner.
CosPtr tiling(TestPage& page, double step) {
    return page.add(streamOf(
        "0 0 1 rg 0 0 " + std::to_string(step / 2) + " " + std::to_string(step / 2) + " re f",
        {{"PatternType", cosInt(1)},
         {"PaintType", cosInt(1)},
         {"TilingType", cosInt(1)},
         {"BBox", numbers({0, 0, step, step})},
         {"XStep", cosReal(step)},
         {"YStep", cosReal(step)}}));
}

TEST(InterpreterBudget, TilingOverManyCellsStillDraws) {
    TestPage page;
    page.resource("Pattern", "T", tiling(page, 1));
    page.build("/Pattern cs /T scn 0 0 80 80 re f");
    auto counts = run(page);
    // Cells -1 ... 80 in both directions: every one drawn from the one recording.
    EXPECT_EQ(counts.fills, 82 * 82);
    EXPECT_EQ(counts.depth, 0);
}

TEST(InterpreterBudget, HatchesTooFineForCellsFillWithTheCellColour) {
    TestPage page;
    page.resource("Pattern", "T", tiling(page, 0.02));
    page.build("/Pattern cs /T scn 0 0 100 100 re f");
    PdfTraceDevice device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawPage(page.page);
    // 0.02-point cells over 100 points would be 5000 per side; the trace expects one fill of the
    // whole rectangle in the cell's blue at alpha 1 instead.
    EXPECT_NE(
        device.text().find("fill nonzero rgb(0 0 1) alpha=1 : M 0 0 L 100 0 L 100 100 L 0 100 Z"),
        std::string::npos)
        << device.text();
}

// Counts page ends and can throw on the n-th fill or cancel on the first fill.
class EventDevice : public PdfNullDevice {
public:
    // Fill number on which to throw; -1 matches no count.
    int throwAtFill = -1;
    PdfCancellationToken* cancelAtFirstFill = nullptr;
    void fillPath(const PdfPath& p, const PdfColor& c, PdfFillRule r, double a) override {
        PdfNullDevice::fillPath(p, c, r, a);
        // Checked after the base class has counted the fill, so a value of 300 throws on the 300th
        // fill.
        if (counts_.fills == throwAtFill) throw std::runtime_error("device failure");
        // Only sets the flag; the interpreter notices it at its next check.
        if (cancelAtFirstFill && counts_.fills == 1) cancelAtFirstFill->cancel();
    }
};

// The two saves are never closed in the content, so ending the page must restore them; n fills
// cost 2 + 2n operations.
std::string manyFills(int n) {
    std::string s = "q q ";
    for (int i = 0; i < n; ++i) s += "0 0 1 1 re f\n";
    return s;
}

TEST(InterpreterWalk, EndsThePageOnceWhenFinished) {
    TestPage page;
    page.build(manyFills(1000));
    EventDevice device;
    PdfInterpreter interpreter(page.doc, device);
    auto walk = interpreter.beginPageContent(page.page, page.page.content);
    // advance returns false while content remains and calls the callback every yield interval;
    // 2002 operations give 8 false returns, and the ninth call finishes with the last 2.
    int slices = 0, yields = 0;
    while (!walk->advance(100, 250, [&] { ++yields; })) ++slices;
    EXPECT_EQ(slices, 8);  // 2002 operations in slices of 250
    EXPECT_GT(yields, 0);
    EXPECT_TRUE(walk->advance(100, 250));  // a finished walk stays finished
    walk.reset();
    EXPECT_EQ(device.counts().fills, 1000);
    EXPECT_EQ(device.counts().depth, 0);
    EXPECT_EQ(device.counts().saves, device.counts().restores);
    // One save more than the content's two q, and all of them were restored when the page ended.
    EXPECT_EQ(device.counts().saves, 3);
}

TEST(InterpreterWalk, EndsThePageOnceWhenTheDeviceThrows) {
    TestPage page;
    page.build(manyFills(1000));
    EventDevice device;
    device.throwAtFill = 300;
    PdfInterpreter interpreter(page.doc, device);
    auto walk = interpreter.beginPageContent(page.page, page.page.content);
    // The device's exception passes out of advance unchanged, and the walk is still marked
    // finished with the page ended.
    EXPECT_THROW(
        {
            while (!walk->advance(64, 100)) {
            }
        },
        std::runtime_error);
    EXPECT_TRUE(walk->finished());
    walk.reset();
    EXPECT_EQ(device.counts().depth, 0);
    EXPECT_EQ(device.counts().restores, 3);
    // The interpreter can run the next page.
    interpreter.drawPage(page.page);
}

TEST(InterpreterWalk, AbandonedWalkEndsThePageOnce) {
    TestPage page;
    page.build(manyFills(1000));
    EventDevice device;
    {
        PdfInterpreter interpreter(page.doc, device);
        auto walk = interpreter.beginPageContent(page.page, page.page.content);
        // One slice of 40 operations does not finish 2002; destroying the unfinished walk and its
        // interpreter still ends the page and restores all 3 saves.
        EXPECT_FALSE(walk->advance(10, 40));
    }
    EXPECT_EQ(device.counts().depth, 0);
    EXPECT_EQ(device.counts().restores, 3);
}

TEST(InterpreterWalk, YieldIntervalMustBePositive) {
    TestPage page;
    page.build("0 0 1 1 re f");
    PdfNullDevice device;
    PdfInterpreter interpreter(page.doc, device);
    auto walk = interpreter.beginPageContent(page.page, page.page.content);
    EXPECT_THROW(walk->advance(0, 10), std::invalid_argument);
}

TEST(InterpreterWalk, OperationLimitEndsTheContentEarly) {
    TestPage page;
    page.build(manyFills(100));
    PdfNullDevice device;
    PdfInterpreter interpreter(page.doc, device);
    // The limit of 22 covers the two q plus ten fills of two operations each, so exactly 10 fills
    // run.
    auto walk = interpreter.beginPageContent(page.page, page.page.content, 2 + 2 * 10);
    // Slices of 5 operations, so the limit falls partway through a slice.
    while (!walk->advance(8, 5)) {
    }
    EXPECT_EQ(device.counts().fills, 10);
}

TEST(InterpreterCancellation, LandsWithin64Operations) {
    // Both the whole-page call and the sliced async path must stop; the token is cancelled from
    // inside the device at the first fill.
    for (bool sliced : {false, true}) {
        TestPage page;
        page.build(manyFills(2000));
        PdfCancellationToken token;
        EventDevice device;
        device.cancelAtFirstFill = &token;
        PdfInterpreterOptions options;
        options.cancellation = &token;
        PdfInterpreter interpreter(page.doc, device, options);
        // In both paths cancellation surfaces as PdfCancelledException, with the page's saves
        // still restored.
        if (sliced) {
            EXPECT_THROW(
                interpreter.drawPageContentAsync(page.page, page.page.content, std::nullopt, {}),
                PdfCancelledException);
        } else {
            EXPECT_THROW(interpreter.drawPage(page.page), PdfCancelledException);
        }
        // Two operations per fill: at most 64 more operations ran after the flag was set.
        EXPECT_LE(device.counts().fills, 1 + 32);
        EXPECT_EQ(device.counts().depth, 0);
    }
}

TEST(InterpreterCancellation, ReachesIntoForms) {
    TestPage page;
    std::string inner;
    for (int i = 0; i < 500; ++i) inner += "0 0 1 1 re f\n";
    page.resource(
        "XObject", "F",
        page.add(streamOf(inner, {{"Subtype", cosName("Form")}, {"BBox", numbers({0, 0, 1, 1})}})));
    page.build("/F Do /F Do");
    PdfCancellationToken token;
    EventDevice device;
    device.cancelAtFirstFill = &token;
    PdfInterpreterOptions options;
    options.cancellation = &token;
    PdfInterpreter interpreter(page.doc, device, options);
    EXPECT_THROW(interpreter.drawPage(page.page), PdfCancelledException);
    EXPECT_LE(device.counts().fills, 1 + 32);
    EXPECT_EQ(device.counts().depth, 0);
}

}  // namespace
}  // namespace chalkor
