/*
 * Checks that PdfStreamingCommandWriter, fed device calls one at a time, produces the same bytes
 * that serializeCommands writes for the recorded list in compact form. Most tests send each call
 * through TeeDevice into a RecordingPdfDevice and the writer together. They then compare
 * writer.snapshot() with compactBytes of the recorder's list, and also check commandCount, images
 * and takeTextCommands against the recorded list. The remaining tests drive the writer alone to
 * pin down its failure paths: a snapshot inside a mask, a mask callback that throws, masks nested
 * past kMaxRenderCommandNesting, and an encoding that throws part-way.
 */
#include "pdf_graphics/streaming_command_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "pdf_graphics/command_codec.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/recording_device.h"
#include "pdf_graphics/replay.h"
#include "pdf_graphics/tests/corpus_pages.h"
#include "pdf_graphics/tests/interpreter_test_support.h"
#include "pdf_graphics/tests/random_commands.h"

namespace chalkor {
namespace {

using test::dictOf;
using test::numbers;
using test::streamOf;
using test::TestPage;
using testing::RandomCommands;

// What serializeCommands writes for a recorded list the way the writer encodes.
std::vector<uint8_t> compactBytes(const PdfCommandList& commands, CosDocument* document,
                                  std::optional<size_t> limit = std::nullopt) {
    // These options are set to match the writer's output. compactStateScopes drops save/restore
    // pairs that protect nothing (the "q fill Q" case below decodes as a lone fillPath).
    // imagePlaceholders writes images as placeholders. commandLimit cuts the list so that a prefix
    // of the recording can be compared.
    auto bytes = serializeCommands(commands, {.commandLimit = limit,
                                              .compactStateScopes = true,
                                              .document = document,
                                              .imagePlaceholders = true});
    // A failed serialization becomes a test failure plus an empty vector, so the caller's byte
    // comparison also fails instead of dereferencing an empty optional.
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : std::vector<uint8_t>{};
}

PdfCommandList decode(const std::vector<uint8_t>& bytes) {
    return deserializeCommands(Bytes::copyOf(std::span<const uint8_t>(bytes)));
}

// Used only to make failure messages readable: the bytes are decoded and listed.
std::string describe(const std::vector<uint8_t>& bytes) {
    return pdfDescribeCommands(decode(bytes));
}

// Sends every call to both devices; a mask is drawn once, into both.
class TeeDevice final : public PdfDevice, public PdfTiledCellSink {
public:
    // Holds references only, so both devices must outlive the tee.
    TeeDevice(PdfDevice& a, PdfDevice& b) : a_(a), b_(b) {}

    void save() override {
        both([](PdfDevice& d) { d.save(); });
    }
    void restore() override {
        both([](PdfDevice& d) { d.restore(); });
    }
    void fillPath(const PdfPath& p, const PdfColor& c, PdfFillRule r, double alpha) override {
        both([&](PdfDevice& d) { d.fillPath(p, c, r, alpha); });
    }
    void strokePath(const PdfPath& p, const PdfColor& c, const PdfStroke& s,
                    double alpha) override {
        both([&](PdfDevice& d) { d.strokePath(p, c, s, alpha); });
    }
    void clipPath(const PdfPath& p, PdfFillRule r) override {
        both([&](PdfDevice& d) { d.clipPath(p, r); });
    }
    void fillPathGradient(const PdfPath& p, PdfFillRule r, const PdfGradientPtr& g,
                          double alpha) override {
        both([&](PdfDevice& d) { d.fillPathGradient(p, r, g, alpha); });
    }
    void fillMesh(const PdfMeshPtr& m, double alpha) override {
        both([&](PdfDevice& d) { d.fillMesh(m, alpha); });
    }
    void drawImage(const PdfImageRequestPtr& r) override {
        both([&](PdfDevice& d) { d.drawImage(r); });
    }
    void drawText(const PdfTextRunPtr& r) override {
        both([&](PdfDevice& d) { d.drawText(r); });
    }
    void setBlendMode(PdfBlendMode m) override {
        both([&](PdfDevice& d) { d.setBlendMode(m); });
    }
    void setOverprint(bool f, int mode, bool s) override {
        both([&](PdfDevice& d) { d.setOverprint(f, mode, s); });
    }
    void beginGroup(bool knockout, double alpha) override {
        both([&](PdfDevice& d) { d.beginGroup(knockout, alpha); });
    }
    void beginTransparencyGroup(const std::optional<PdfColor>& backdrop,
                                const std::optional<PdfRect>& bounds, bool isolated, bool knockout,
                                double alpha) override {
        both([&](PdfDevice& d) {
            d.beginTransparencyGroup(backdrop, bounds, isolated, knockout, alpha);
        });
    }
    void endGroup() override {
        both([](PdfDevice& d) { d.endGroup(); });
    }
    void beginSoftMasked() override {
        both([](PdfDevice& d) { d.beginSoftMasked(); });
    }
    void endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask, bool luminosity,
                       double backdrop, double offset, double scale) override {
        // The mask is opened on a, and the callback a gets opens b's mask with the real drawMask.
        // drawMask therefore runs exactly once, inside both masks at once, and the content it
        // draws through the tee reaches each device inside its own mask. Calling drawMask for each
        // device separately would draw the content twice into both.
        a_.endSoftMasked(
            bounds,
            [&] { b_.endSoftMasked(bounds, drawMask, luminosity, backdrop, offset, scale); },
            luminosity, backdrop, offset, scale);
    }
    // Returning itself means cell draws sent to the tee's sink come back to drawTiledCell, which
    // hands the same shared command pointer to each device's own sink.
    PdfTiledCellSink* tiledCellSink() override { return this; }
    void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& c) override {
        a_.tiledCellSink()->drawTiledCell(c);
        b_.tiledCellSink()->drawTiledCell(c);
    }

private:
    // a always receives each call before b.
    template <class F>
    void both(F&& f) {
        f(a_);
        f(b_);
    }
    PdfDevice& a_;
    PdfDevice& b_;
};

// The top-level text and cell commands of a recorded list: what takeTextCommands returns.
PdfCommandList textAndCells(const PdfCommandList& commands) {
    // Only the top level is scanned. Text drawn inside a soft mask's list is not collected, which
    // matches the writer: TextCommandsAreTakenOnce shows mask text missing from takeTextCommands.
    PdfCommandList out;
    for (const auto& c : commands)
        if (c->kind() == PdfRenderCommandKind::drawText ||
            c->kind() == PdfRenderCommandKind::drawTiledCell)
            out.push_back(c);
    return out;
}

// Builds a 1×1 inline image with a single data byte. Callers vary isMask and the transform so that
// the writer sees requests that differ.
PdfImageRequestPtr imageRequest(bool isMask, const PdfMatrix& transform) {
    auto r = std::make_shared<PdfImageRequest>();
    auto d = CosDictionary::make();
    d->set("Width", CosInteger::make(1));
    d->set("Height", CosInteger::make(1));
    r->stream = CosStream::make(d, Bytes::copyOf(std::string_view("\x80", 1)));
    r->inlineImage = true;
    r->isMask = isMask;
    r->transform = transform;
    return r;
}

// Random lists with images among them (inline ones, and one whose data is still encrypted,
// which only a placeholder can carry).
PdfCommandList randomListWithImages(uint32_t seed) {
    RandomCommands random(seed);
    PdfCommandList list = random.list(0, 80);
    // Copies a plain request, then swaps in a stream flagged as encrypted and marks the request as
    // not inline. Per the comment above, only a placeholder can carry it.
    auto encrypted = std::make_shared<PdfImageRequest>(*imageRequest(false, PdfMatrix()));
    auto stream = CosStream::make(CosDictionary::make(), Bytes::copyOf(std::string_view("xyz")));
    stream->setPayloadEncrypted(true);
    encrypted->stream = stream;
    encrypted->inlineImage = false;
    // Six images are added; the sixth (i == 5) is the encrypted one. The other five get a random
    // isMask flag and a random horizontal scale.
    for (int i = 0; i < 6; ++i) {
        PdfImageRequestPtr image =
            i == 5 ? encrypted
                   : imageRequest(random.pick(2), PdfMatrix(random.coord(), 0, 0, 1, 0, 0));
        // Each image goes at a random index of the list as it stands, so images end up among the
        // random commands, not at the end.
        list.insert(list.begin() + random.pick(int(list.size())),
                    std::make_shared<PdfDrawImageCommand>(image));
    }
    return list;
}

// Fed the same calls, the writer's buffer after every top-level call is the recorded list up to
// that call written compact, byte for byte: scopes still pending are absent, and everything
// else (paint memo, outline and cell tables, mask lists with their own compaction) coincides.
TEST(StreamingCommandWriterTest, RandomCallsEncodeAsTheRecordedListAfterEveryCall) {
    // Sixty fixed seeds, so a failing seed can be reproduced from the SCOPED_TRACE output.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        PdfCommandList list = randomListWithImages(seed);
        RecordingPdfDevice recorder;
        PdfStreamingCommandWriter writer(nullptr);
        TeeDevice tee(recorder, writer);
        for (size_t i = 0; i < list.size(); ++i) {
            // One recorded command is replayed into the tee, so the recorder and the writer get
            // identical calls.
            replayCommand(list[i], tee);
            auto snapshot = writer.snapshot();
            // After call i, i + 1 commands have been replayed. The limit cuts the recorded
            // encoding to that prefix, while scopes still open in the writer stay out of both.
            auto expected = compactBytes(recorder.commands(), nullptr, i + 1);
            ASSERT_EQ(snapshot, expected) << "after call " << i << "\nwriter:\n"
                                          << describe(snapshot) << "recorded:\n"
                                          << describe(expected);
            // The count read from the bytes themselves must equal the writer's own running
            // counter.
            EXPECT_EQ(serializedCommandCount(Bytes::copyOf(std::span<const uint8_t>(snapshot))),
                      writer.commandCount());
        }
        // The writer collects images in the same order and with the same pointers as the recorder.
        ASSERT_EQ(writer.images().size(), recorder.images().size());
        for (size_t i = 0; i < recorder.images().size(); ++i)
            EXPECT_EQ(writer.images()[i], recorder.images()[i]) << "image " << i;
        // Taking text commands comes last because, as TextCommandsAreTakenOnce shows, later text
        // is no longer collected after a take.
        PdfCommandList text = writer.takeTextCommands();
        PdfCommandList expectedText = textAndCells(recorder.commands());
        ASSERT_EQ(text.size(), expectedText.size());
        EXPECT_TRUE(pdfSameCommands(text, expectedText));
    }
}

// Hand-made call sequences: the decoded top level of the writer's buffer (mask lists shown
// nested by pdfDescribeCommands), and the same bytes as the recorded calls written compact.
TEST(StreamingCommandWriterTest, CallSequencesTable) {
    const PdfPath square = PdfPath::fromRect({0, 0, 1, 1});
    const PdfColor red(1, 0, 0);
    // Shared drawing steps: a unit square filled red nonzero, or clipped even-odd.
    auto fill = [&](PdfDevice& d) { d.fillPath(square, red, PdfFillRule::nonzero, 1.0); };
    auto clip = [&](PdfDevice& d) { d.clipPath(square, PdfFillRule::evenOdd); };
    // The result is an endSoftMasked call on bounds 0..10 with luminosity on, backdrop 0.5, offset
    // 0 and scale 1. Its drawMask draws content into the same device d, so the content lands
    // inside the mask's own list.
    auto mask = [&](std::function<void(PdfDevice&)> content) {
        return [content](PdfDevice& d) {
            d.endSoftMasked(
                {0, 0, 10, 10}, [&d, content] { content(d); }, true, 0.5, 0, 1);
        };
    };
    // A cell whose list is save, fill, restore, tiled at two offsets (dx 0 and 10, dy 0 for both).
    auto cell = std::make_shared<const PdfDrawTiledCellCommand>(
        std::make_shared<const PdfCommandList>(PdfCommandList{
            PdfSaveCommand::instance(),
            std::make_shared<PdfFillPathCommand>(square, red, PdfFillRule::nonzero, 1.0),
            PdfRestoreCommand::instance()}),
        std::vector<double>{0, 10}, std::vector<double>{0, 0});
    using K = PdfRenderCommandKind;
    // top holds the expected kinds of the decoded top level only; the contents of mask lists are
    // checked through maskList.
    struct Case {
        const char* name;
        std::function<void(PdfDevice&)> calls;
        std::vector<K> top;
        // Kinds of the first mask list, when there is one.
        std::vector<K> maskList;
    };
    const Case cases[] = {
        {"q fill Q", [&](PdfDevice& d) { d.save(), fill(d), d.restore(); }, {K::fillPath}, {}},
        {"q clip fill Q",
         [&](PdfDevice& d) { d.save(), clip(d), fill(d), d.restore(); },
         {K::save, K::clipPath, K::fillPath, K::restore},
         {}},
        {"q q clip Q Q",
         [&](PdfDevice& d) { d.save(), d.save(), clip(d), d.restore(), d.restore(); },
         {K::save, K::save, K::clipPath, K::restore, K::restore},
         {}},
        {"q fill q pending at the end",
         [&](PdfDevice& d) { d.save(), fill(d), d.save(); },
         {K::fillPath},
         {}},
        {"unbalanced Q is kept",
         [&](PdfDevice& d) { d.restore(), fill(d); },
         {K::restore, K::fillPath},
         {}},
        {"group and soft mask protect their scopes",
         [&](PdfDevice& d) {
             // The group and the soft mask sit inside the scopes, so both save/restore pairs are
             // kept. The mask's own q fill Q protects nothing and is compacted to a lone fillPath
             // in its list.
             d.save(), d.beginGroup(true, 0.5), d.save(), d.beginSoftMasked(), fill(d);
             mask([&](PdfDevice& m) { m.save(), fill(m), m.restore(); })(d);
             d.restore(), d.endGroup(), d.restore();
         },
         {K::save, K::beginGroup, K::save, K::beginSoftMasked, K::fillPath, K::endSoftMasked,
          K::restore, K::endGroup, K::restore},
         {K::fillPath}},
        {"a clip inside a mask leaves the parent's scope pending",
         [&](PdfDevice& d) {
             // The clip stays inside the mask's list with its save/restore. The outer q…Q around
             // the mask call is still dropped, because top is just endSoftMasked.
             d.save();
             mask([&](PdfDevice& m) { m.save(), clip(m), fill(m), m.restore(); })(d);
             d.restore();
         },
         {K::endSoftMasked},
         {K::save, K::clipPath, K::fillPath, K::restore}},
        {"a cell protects its scope and travels once",
         [&](PdfDevice& d) {
             // The save/restore around the first cell is kept. Both draws of the same shared cell
             // decode as drawTiledCell at the top level.
             d.save(), d.tiledCellSink()->drawTiledCell(cell), d.restore();
             d.tiledCellSink()->drawTiledCell(cell);
         },
         {K::save, K::drawTiledCell, K::restore, K::drawTiledCell},
         {}},
        {"masks nest with text, images and cells inside",
         [&](PdfDevice& d) {
             // The outer mask list holds the text, the image and the inner endSoftMasked. The
             // inner mask's cell and fill live in the inner list, which maskList does not inspect.
             mask([&](PdfDevice& m) {
                 m.drawText(std::make_shared<PdfTextRun>());
                 m.drawImage(imageRequest(true, PdfMatrix(5, 0, 0, 5, 0, 0)));
                 mask([&](PdfDevice& inner) {
                     inner.tiledCellSink()->drawTiledCell(cell);
                     fill(inner);
                 })(m);
             })(d);
             // State setters drawn after a mask appear at the top level in call order.
             d.setBlendMode(PdfBlendMode::multiply);
             d.setOverprint(true, 1, false);
             fill(d);
         },
         {K::endSoftMasked, K::setBlendMode, K::setOverprint, K::fillPath},
         {K::drawText, K::drawImage, K::endSoftMasked}},
    };
    // Each case gets a fresh recorder and writer, so no case inherits scopes or tables from
    // another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPdfDevice recorder;
        PdfStreamingCommandWriter writer(nullptr);
        TeeDevice tee(recorder, writer);
        c.calls(tee);
        auto bytes = writer.snapshot();
        EXPECT_EQ(bytes, compactBytes(recorder.commands(), nullptr));
        PdfCommandList decoded = decode(bytes);
        std::vector<K> kinds, maskKinds;
        for (const auto& d : decoded) kinds.push_back(d->kind());
        EXPECT_EQ(kinds, c.top) << pdfDescribeCommands(decoded);
        // Only the first top-level endSoftMasked is inspected; the break stops at it.
        for (const auto& d : decoded)
            if (auto m = d->as<PdfEndSoftMaskedCommand>()) {
                for (const auto& x : *m->maskCommands) maskKinds.push_back(x->kind());
                break;
            }
        EXPECT_EQ(maskKinds, c.maskList);
        // commandCount counts top-level commands only; what a mask list holds is not added to it.
        EXPECT_EQ(writer.commandCount(), c.top.size());
    }
}

TEST(StreamingCommandWriterTest, SnapshotInsideASoftMaskIsRefused) {
    PdfStreamingCommandWriter writer(nullptr);
    writer.fillPath(PdfPath::fromRect({0, 0, 1, 1}), PdfColor(), PdfFillRule::nonzero, 1);
    std::string message;
    uint32_t countInside = 0;
    // Inside the callback the writer is called directly, so its fill goes into the open mask list.
    writer.endSoftMasked(
        {0, 0, 1, 1},
        [&] {
            writer.fillPath(PdfPath::fromRect({0, 0, 2, 2}), PdfColor(), PdfFillRule::nonzero, 1);
            // This is 1 because only the outer fill has been counted at this point; the mask
            // command is counted when its list closes.
            countInside = writer.commandCount();
            try {
                // Asking for a snapshot while a mask list is open throws std::logic_error; the
                // message is captured for the check below.
                writer.snapshot();
            } catch (const std::logic_error& e) {
                message = e.what();
            }
        },
        false, 0, 0, 1);
    EXPECT_EQ(message, "snapshot inside a soft mask");
    // The count is the top level's, where the mask command counts once its list is closed.
    EXPECT_EQ(countInside, 1u);
    // The 2 are the first fill and the closed endSoftMasked. The final decode agrees with that
    // count.
    EXPECT_EQ(writer.commandCount(), 2u);
    EXPECT_EQ(decode(writer.snapshot()).size(), 2u);
}

TEST(StreamingCommandWriterTest, TextCommandsAreTakenOnce) {
    PdfStreamingCommandWriter writer(nullptr);
    auto run = std::make_shared<PdfTextRun>();
    run->text = u"top";
    // A cell with an empty list and one offset.
    auto cell = std::make_shared<const PdfDrawTiledCellCommand>(
        std::make_shared<const PdfCommandList>(), std::vector<double>{0}, std::vector<double>{0});
    writer.drawText(run);
    // Text drawn inside the mask is left out of takeTextCommands.
    writer.endSoftMasked(
        {0, 0, 1, 1}, [&] { writer.drawText(std::make_shared<PdfTextRun>()); }, true, 0, 0, 1);
    writer.drawTiledCell(cell);
    // first holds the top-level text and the cell in drawing order; the cell is the same pointer
    // that was drawn.
    PdfCommandList first = writer.takeTextCommands();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->as<PdfDrawTextCommand>()->run, run);
    EXPECT_EQ(first[1], cell);
    // After a take, later text is not collected, yet it is still drawn and counted.
    writer.drawText(run);
    EXPECT_TRUE(writer.takeTextCommands().empty());
    // Drawing goes on as before.
    EXPECT_EQ(writer.commandCount(), 4u);
}

// A mask whose drawing fails (cancellation, say) is closed with what it drew; the failure
// reaches the caller and the writer goes on at the top level with a decodable buffer.
TEST(StreamingCommandWriterTest, FailingMaskClosesItsListAndRethrows) {
    PdfStreamingCommandWriter writer(nullptr);
    const PdfPath square = PdfPath::fromRect({0, 0, 1, 1});
    // An outer save and clip, so the outer scope protects something and is kept.
    writer.save();
    writer.clipPath(square, PdfFillRule::nonzero);
    // The callback draws three commands and throws. The writer must close the mask list with those
    // three and rethrow the same exception type.
    EXPECT_THROW(writer.endSoftMasked(
                     {0, 0, 1, 1},
                     [&] {
                         writer.save();
                         writer.clipPath(square, PdfFillRule::nonzero);
                         writer.fillPath(square, PdfColor(1, 0, 0), PdfFillRule::nonzero, 1);
                         throw std::runtime_error("cancelled");
                     },
                     true, 0, 0, 1),
                 std::runtime_error);
    // Drawing goes on at the top level after the failure.
    writer.fillPath(square, PdfColor(0, 0, 1), PdfFillRule::nonzero, 1);
    writer.restore();
    PdfCommandList decoded = decode(writer.snapshot());
    // The five commands are save, clip, endSoftMasked, fill and restore; the mask sits at index 2.
    ASSERT_EQ(decoded.size(), 5u) << pdfDescribeCommands(decoded);
    auto mask = decoded[2]->as<PdfEndSoftMaskedCommand>();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->maskCommands->size(), 3u);
    EXPECT_EQ(decoded[3]->kind(), PdfRenderCommandKind::fillPath);
    EXPECT_EQ(decoded[4]->kind(), PdfRenderCommandKind::restore);
}

// Masks nested past the codec's nesting bound are refused before anything is written, as
// serializeCommands refuses the recorded list.
TEST(StreamingCommandWriterTest, MasksNestedTooDeeplyAreRefused) {
    RecordingPdfDevice recorder;
    PdfStreamingCommandWriter writer(nullptr);
    // At depth 0 this fills; otherwise it opens a mask whose content is nest at depth - 1. So
    // depth n gives n nested masks around one fill.
    std::function<void(PdfDevice&, int)> nest = [&](PdfDevice& d, int depth) {
        if (depth == 0)
            return d.fillPath(PdfPath::fromRect({0, 0, 1, 1}), PdfColor(), PdfFillRule::nonzero, 1);
        d.endSoftMasked(
            {0, 0, 1, 1}, [&d, &nest, depth] { nest(d, depth - 1); }, false, 0, 0, 1);
    };
    // One mask more than the codec allows.
    const int deep = limits::kMaxRenderCommandNesting + 1;
    // The writer throws std::length_error, the same type serializeCommands throws below for the
    // recorded list.
    EXPECT_THROW(nest(writer, deep), std::length_error);
    nest(recorder, deep);
    EXPECT_THROW(serializeCommands(recorder.commands()), std::length_error);
    // What the writer had closed stays decodable.
    EXPECT_NO_THROW(decode(writer.snapshot()));

    PdfStreamingCommandWriter shallow(nullptr);
    // Nesting exactly at the bound is accepted and gives a single top-level endSoftMasked.
    nest(shallow, limits::kMaxRenderCommandNesting);
    EXPECT_EQ(decode(shallow.snapshot()).size(), 1u);
}

// A cell nested too deeply fails half-way through its encoding (as serializeCommands fails
// for it); the half-written buffer is never handed out as a page.
TEST(StreamingCommandWriterTest, AnEncodingThatFailsHalfWayLeavesNoSnapshot) {
    auto cell = std::make_shared<const PdfCommandList>();
    // The loop runs kMaxRenderCommandNesting + 1 times, each time wrapping the previous list in
    // another cell. With the outer command added, the nesting goes past the bound.
    for (int i = 0; i <= limits::kMaxRenderCommandNesting; ++i)
        cell = std::make_shared<const PdfCommandList>(
            PdfCommandList{std::make_shared<PdfDrawTiledCellCommand>(cell, std::vector<double>{0},
                                                                     std::vector<double>{0})});
    auto command = std::make_shared<const PdfDrawTiledCellCommand>(cell, std::vector<double>{0},
                                                                   std::vector<double>{0});
    EXPECT_THROW(serializeCommands({command}), std::length_error);
    PdfStreamingCommandWriter writer(nullptr);
    writer.fillPath(PdfPath::fromRect({0, 0, 1, 1}), PdfColor(), PdfFillRule::nonzero, 1);
    // The writer throws part-way through encoding this cell.
    EXPECT_THROW(writer.drawTiledCell(command), std::length_error);
    // Drawing after the failure does not throw; only the snapshot below refuses.
    writer.fillPath(PdfPath::fromRect({0, 0, 2, 2}), PdfColor(), PdfFillRule::nonzero, 1);
    // The snapshot must throw std::logic_error with this message and never return the half-written
    // buffer.
    try {
        writer.snapshot();
        ADD_FAILURE() << "a snapshot after a failed encoding";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "the command writer failed while encoding");
    }
}

// A page interpreted into the writer and into the recorder at once: images of the document by
// reference, an inline image, a tiling pattern recorded as one cell, a luminosity soft mask,
// text and clips.
TEST(StreamingCommandWriterTest, InterpretedPageEncodesAsRecorded) {
    TestPage p;
    // A 2×2 gray image held in the document, used directly on the page as /I and again inside the
    // soft mask's group.
    auto image = p.add(streamOf("\x01\x02\x03\x04", {{"Subtype", cosName("Image")},
                                                     {"Width", cosInt(2)},
                                                     {"Height", cosInt(2)},
                                                     {"BitsPerComponent", cosInt(8)},
                                                     {"ColorSpace", cosName("DeviceGray")}}));
    p.resource("XObject", "I", image);
    // A tiling pattern whose cell fills a blue square; filling with it should be recorded as one
    // drawTiledCell.
    p.resource("Pattern", "T",
               p.add(streamOf("0 0 1 rg 0 0 0.5 0.5 re f", {{"PatternType", cosInt(1)},
                                                            {"PaintType", cosInt(1)},
                                                            {"TilingType", cosInt(1)},
                                                            {"BBox", numbers({0, 0, 1, 1})},
                                                            {"XStep", cosInt(1)},
                                                            {"YStep", cosInt(1)}})));
    auto group = p.add(streamOf("1 g 0 0 5 5 re f 5 0 0 5 0 0 cm /I Do",
                                {{"Subtype", cosName("Form")},
                                 {"BBox", numbers({0, 0, 10, 10})},
                                 {"Resources", dictOf({{"XObject", dictOf({{"I", image}})}})},
                                 {"Group", dictOf({{"S", cosName("Transparency")}})}}));
    p.resource("ExtGState", "M",
               dictOf({{"SMask", dictOf({{"S", cosName("Luminosity")}, {"G", group}})}}));
    p.resource("Font", "F",
               dictOf({{"Type", cosName("Font")},
                       {"Subtype", cosName("Type1")},
                       {"BaseFont", cosName("Helvetica")}}));
    p.build(
        "q 50 0 0 50 0 0 cm /I Do Q "
        "q 1 0 0 1 0 60 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q "
        "q /Pattern cs /T scn 0 0 8 8 re f Q "
        "q /M gs 0 0 1 1 re f Q "
        "q 10 10 20 20 re W n BT /F 12 Tf 20 20 Td (Hello) Tj ET Q "
        "0 0 1 1 re f");
    RecordingPdfDevice recorder;
    // The writer gets the document so that the document's images can be written by reference.
    PdfStreamingCommandWriter writer(p.doc);
    TeeDevice tee(recorder, writer);
    PdfInterpreter interpreter(p.doc, tee);
    interpreter.drawPage(p.page);

    auto bytes = writer.snapshot();
    // The page is a seed of the decoder's fuzzer (images by reference and inline, a cell, a
    // mask list, text with glyph outlines); CHALKOR_WRITE_CODEC_SEEDS=1 writes it afresh.
    if (std::getenv("CHALKOR_WRITE_CODEC_SEEDS")) {
        // Written only when the environment variable is set; otherwise the test never touches the
        // source tree.
        std::ofstream(std::filesystem::path(CHALKOR_SOURCE_DIR) /
                          "fuzz/seeds/fuzz_command_decoder/streaming_writer_page.bin",
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(bytes, compactBytes(recorder.commands(), p.doc.get())) << "writer:\n"
                                                                     << describe(bytes);
    PdfCommandList decoded = decode(bytes);
    std::string listing = pdfDescribeCommands(decoded);
    EXPECT_NE(listing.find("drawTiledCell"), std::string::npos);
    EXPECT_NE(listing.find("endSoftMasked luminosity 1"), std::string::npos);
    // The document's images travel by reference, the inline one as its stream.
    int referenced = 0, inlined = 0;
    for (const auto& image : writer.images()) (image->inlineImage ? inlined : referenced)++;
    EXPECT_EQ(referenced, 2);
    EXPECT_EQ(inlined, 1);
    int decodedReferences = 0;
    // Recurses into mask lists so that the reference inside the soft mask's group is counted too.
    std::function<void(const PdfCommandList&)> count = [&](const PdfCommandList& list) {
        for (const auto& c : list) {
            if (auto i = c->as<PdfDrawImageCommand>(); i && i->request->reference)
                ++decodedReferences;
            if (auto m = c->as<PdfEndSoftMaskedCommand>()) count(*m->maskCommands);
        }
    };
    count(decoded);
    EXPECT_EQ(decodedReferences, 2);
    EXPECT_TRUE(pdfSameCommands(writer.takeTextCommands(), textAndCells(recorder.commands())));
}

// The first pages of the corpus files, interpreted into the writer and the recorder at once:
// the writer's buffer is the compact encoding of the recorded page, byte for byte.
TEST(StreamingCommandWriterCorpus, PagesEncodeAsRecorded) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(CHALKOR_CORPUS_DIR) / "sample-files";
    // Without the corpus directory the test is skipped rather than failed.
    if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pdf") files.push_back(e.path());
    // Files are sorted so that the order of pages and any failure trace are the same on every run.
    std::sort(files.begin(), files.end());
    int pages = 0, commands = 0;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file into memory for CosDocument::open.
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        std::shared_ptr<CosDocument> doc;
        std::vector<std::pair<CosDictPtr, CosDictPtr>> leaves;
        // Any exception while opening the file or listing its pages skips that whole file.
        try {
            doc = CosDocument::open(Bytes::adopt(std::move(data)));
            leaves = testing::corpusPages(*doc);
        } catch (const std::exception&) {
            continue;  // needs a password
        }
        // At most the first three pages of each file are checked.
        for (size_t i = 0; i < leaves.size() && i < 3; ++i) {
            SCOPED_TRACE(path.filename().string() + " page " + std::to_string(i + 1));
            PdfPageSource source;
            source.dictionary = leaves[i].first;
            // A page without resources gets an empty dictionary.
            source.resources = leaves[i].second ? leaves[i].second : CosDictionary::make();
            source.content =
                Bytes::copyOf(std::string_view(testing::corpusPageContent(*doc, leaves[i].first)));
            RecordingPdfDevice recorder;
            PdfStreamingCommandWriter writer(doc);
            TeeDevice tee(recorder, writer);
            PdfInterpreter interpreter(doc, tee);
            interpreter.drawPage(source);
            // Annotations are drawn into the same devices after the page, so the comparison covers
            // them too.
            interpreter.drawAnnotations(source);
            auto bytes = writer.snapshot();
            ASSERT_EQ(bytes, compactBytes(recorder.commands(), doc.get()));
            // Decoding the bytes must give as many top-level commands as the writer counted.
            EXPECT_EQ(decode(bytes).size(), writer.commandCount());
            EXPECT_EQ(writer.images().size(), recorder.images().size());
            EXPECT_TRUE(
                pdfSameCommands(writer.takeTextCommands(), textAndCells(recorder.commands())));
            ++pages;
            commands += int(recorder.commands().size());
        }
    }
    std::printf("[ streaming writer corpus ] %d pages, %d recorded commands\n", pages, commands);
    // Fewer than 40 pages checked across the corpus counts as a failure, so skipped files cannot
    // make the test pass vacuously.
    EXPECT_GE(pages, 40);
}

}  // namespace
}  // namespace chalkor
