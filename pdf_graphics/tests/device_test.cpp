/*
 * Tests the recording, replaying and translating devices, plus the gradient, mesh and blend-mode
 * helpers. drawEverything calls every device method, with soft masks nested two deep and a tiled
 * cell, so one pass covers all command kinds. A RecordingPdfDevice stores calls as command lists,
 * and each mask or cell holds its own inner list. replayCommands feeds such a list back into any
 * device, and TranslatingPdfDevice shifts every position it forwards. Each mask follows one
 * protocol: beginSoftMasked, then the masked drawing, then endSoftMasked, whose callback draws the
 * mask itself.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_graphics/limits.h"
#include "pdf_graphics/recording_device.h"
#include "pdf_graphics/replay.h"
#include "pdf_graphics/translating_device.h"

namespace chalkor {
namespace {

// Takes an origin and a size rather than two corners; rect(0, 0, 1, 1) prints as "M 0 0 L 1 0 L 1
// 1 L 0 1 Z" in the log tests below.
PdfPath rect(double x, double y, double w, double h) {
    return PdfPath::fromRect(PdfRect(x, y, x + w, y + h));
}

// Closed outline mixing straight segments with a cubic, so path comparison and translation must
// handle both segment kinds.
PdfPath packedTriangle() {
    PdfPathBuilder b;
    b.moveTo(0, 0);
    b.lineTo(10, 0);
    b.cubicTo(10, 5, 5, 10, 0, 10);
    b.close();
    return b.takePath();
}

// The matrix is not the identity (scale 2, offset 5, 6), so the translation test can tell a
// shifted gradient matrix from an unshifted one.
PdfGradientPtr gradient() {
    auto g = std::make_shared<PdfGradient>();
    g->coords = {0, 0, 100, 0};
    g->colors = {PdfColor(1, 0, 0), PdfColor(0, 0, 1)};
    g->stops = {0, 1};
    g->matrix = PdfMatrix(2, 0, 0, 2, 5, 6);
    g->extendEnd = true;
    return g;
}

// One triangle over three vertices; the third vertex's default colour adds nothing to the average,
// which is why the mesh averages to (1/3, 1/3, 0) below.
PdfMeshPtr mesh() {
    auto m = std::make_shared<PdfMesh>();
    m->vertices = {{0, 0, PdfColor(1, 0, 0)}, {10, 0, PdfColor(0, 1, 0)}, {0, 10, PdfColor()}};
    m->triangles = {0, 1, 2};
    return m;
}

// The argument becomes the transform's e component and works as a tag: the test reads e back to
// check image order (1, 2, 3, 4).
PdfImageRequestPtr image(double e) {
    // Streams compare by identity, so every drawing shares this one.
    static const CosStreamPtr stream =
        CosStream::make(CosDictionary::make(), Bytes::copyOf(std::string_view("xyz")));
    auto r = std::make_shared<PdfImageRequest>();
    r->stream = stream;
    r->reference = CosObjectId{12, 0};
    r->transform = PdfMatrix(50, 0, 0, 40, e, 7);
    r->alpha = 0.5;
    return r;
}

// Fills every optional field (gradient, glyphs with and without an outline, char offsets, mcid),
// so comparison and translation must carry each one.
PdfTextRunPtr textRun() {
    auto t = std::make_shared<PdfTextRun>();
    t->text = u"Hi";
    t->matrix = PdfMatrix(12, 0, 0, 12, 72, 700);
    t->color = PdfColor(0, 0.5, 0);
    t->gradient = gradient();
    t->advance = 1.1;
    t->fontName = "Helvetica";
    t->fontSize = 12;
    t->glyphs = std::vector<PdfGlyphPlacement>{{0, 0, packedTriangle(), u"H"},
                                               {0.6, 0, std::nullopt, u"i"}};
    t->charOffsets = std::vector<double>{0, 0.6, 1.1};
    t->mcid = 3;
    return t;
}

// Draws one of everything, including a mask inside a mask and a cell holding a mask and an
// image, into any device.
void drawEverything(PdfDevice& d) {
    // The opening save and closing restore frame the drawing; the first test checks that the first
    // recorded command is the shared save instance.
    d.save();
    d.clipPath(rect(0, 0, 100, 100), PdfFillRule::evenOdd);
    d.fillPath(packedTriangle(), PdfColor(1, 0, 0), PdfFillRule::nonzero, 0.75);
    PdfStroke stroke;
    d.strokePath(rect(1, 1, 2, 2), PdfColor(0, 0, 1),
                 stroke.copyWith({.width = 3, .dashArray = std::vector<double>{2, 1}}), 1);
    d.fillPathGradient(rect(5, 5, 10, 10), PdfFillRule::nonzero, gradient(), 0.9);
    d.fillMesh(mesh(), 0.8);
    d.drawImage(image(1));
    d.drawText(textRun());
    d.setBlendMode(PdfBlendMode::multiply);
    d.setOverprint(true, 1, false);
    d.beginGroup(true, 0.4);
    d.endGroup();
    // Opens a group closed by the endGroup at the end of the mask section; a device with no
    // transparency-group override still logs it as beginGroup.
    d.beginTransparencyGroup(PdfColor(1, 1, 1), PdfRect(0, 0, 20, 30), true, false, 0.6);
    // Everything up to endSoftMasked is the masked content; the callback passed to endSoftMasked
    // draws the mask.
    d.beginSoftMasked();
    d.fillPath(rect(0, 0, 50, 50), PdfColor(0, 1, 0), PdfFillRule::nonzero, 1);
    d.endSoftMasked(
        PdfRect(0, 0, 40, 40),
        [&d] {
            // The outer mask draws four commands: this fill, beginSoftMasked, the image and the
            // inner endSoftMasked, which is the count the first test expects.
            d.fillPath(rect(2, 2, 4, 4), PdfColor(1, 1, 1), PdfFillRule::nonzero, 1);
            d.beginSoftMasked();
            d.drawImage(image(2));
            d.endSoftMasked(
                PdfRect(1, 1, 3, 3),
                [&d] { d.fillPath(rect(9, 9, 1, 1), PdfColor(), PdfFillRule::evenOdd, 1); }, false,
                0.25, 0.1, 0.9);
        },
        true, 0.5, 0.2, 0.8);
    d.endGroup();
    // Only devices that accept tiled cells return a sink here; LogDevice has none, so it never
    // sees this cell.
    if (PdfTiledCellSink* sink = d.tiledCellSink()) {
        // The cell is recorded separately in cell space: a fill, an image and an empty-bodied
        // mask, four commands in all.
        RecordingPdfDevice cell;
        cell.fillPath(rect(0, 0, 5, 5), PdfColor(0.2, 0.3, 0.4), PdfFillRule::nonzero, 1);
        cell.drawImage(image(3));
        cell.beginSoftMasked();
        cell.endSoftMasked(
            PdfRect(0, 0, 5, 5), [&cell] { cell.drawImage(image(4)); }, true, 0, 0, 1);
        auto list = std::make_shared<const PdfCommandList>(cell.takeCommands());
        // Three placements, at offsets (0, 0), (5, 0) and (10, 5); the dx and dy vectors must have
        // equal length.
        sink->drawTiledCell(std::make_shared<const PdfDrawTiledCellCommand>(
            list, std::vector<double>{0, 5, 10}, std::vector<double>{0, 0, 5}));
    }
    d.restore();
}

TEST(RecordingPdfDevice, ReplayIntoASecondRecorderGivesTheSameLists) {
    RecordingPdfDevice first;
    drawEverything(first);
    RecordingPdfDevice second;
    // Replay must rebuild nested mask and cell lists, not flatten them, for both the structural
    // and the textual comparison to pass.
    replayCommands(first.commands(), second);
    EXPECT_TRUE(pdfSameCommands(first.commands(), second.commands()))
        << pdfDescribeCommands(first.commands()) << "---\n"
        << pdfDescribeCommands(second.commands());
    EXPECT_EQ(pdfDescribeCommands(first.commands()), pdfDescribeCommands(second.commands()));

    // The nested structure really is there.
    const auto& cmds = first.commands();
    const PdfEndSoftMaskedCommand* outer = nullptr;
    const PdfDrawTiledCellCommand* cell = nullptr;
    for (const auto& c : cmds) {
        if (auto m = c->as<PdfEndSoftMaskedCommand>()) outer = m;
        if (auto t = c->as<PdfDrawTiledCellCommand>()) cell = t;
    }
    ASSERT_TRUE(outer && cell);
    // Four mask commands come from the outer callback, and the last of them must be the inner
    // mask.
    ASSERT_EQ(outer->maskCommands->size(), 4u);
    auto inner = outer->maskCommands->back()->as<PdfEndSoftMaskedCommand>();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->maskCommands->size(), 1u);
    EXPECT_EQ(inner->transferScale, 0.9);
    EXPECT_EQ(inner->transferOffset, 0.1);
    EXPECT_EQ(cell->commands->size(), 4u);
    EXPECT_EQ(cmds.front(), PdfSaveCommand::instance());

    // Images in drawing order, including those inside masks and the cell.
    auto transforms = [](const RecordingPdfDevice& r) {
        std::vector<double> out;
        for (const auto& i : r.images()) out.push_back(i->transform.e());
        return out;
    };
    // images() collects requests from every nesting level in drawing order: 1 from the top level,
    // 2 from the outer mask, 3 and 4 from the cell.
    EXPECT_EQ(transforms(first), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(transforms(second), transforms(first));

    // A difference anywhere in a nested list is seen.
    RecordingPdfDevice other;
    drawEverything(other);
    EXPECT_TRUE(pdfSameCommands(first.commands(), other.commands()));
    PdfCommandList changed = other.commands();
    // One extra restore near the front is enough to make otherwise identical recordings differ.
    changed.insert(changed.begin() + 1, PdfRestoreCommand::instance());
    EXPECT_FALSE(pdfSameCommands(first.commands(), changed));
}

// The save made inside the throwing callback is dropped with the unfinished mask, and recording
// returns to the top-level list.
TEST(RecordingPdfDevice, MaskRecordingRestoresTheTargetWhenDrawingThrows) {
    RecordingPdfDevice r;
    r.beginSoftMasked();
    EXPECT_THROW(r.endSoftMasked(
                     PdfRect(0, 0, 1, 1),
                     [&r] {
                         r.save();
                         throw PdfCancelledException();
                     },
                     true, 0, 0, 1),
                 PdfCancelledException);
    r.restore();
    // Only beginSoftMasked and the later restore remain: no endSoftMasked and no save were
    // recorded.
    ASSERT_EQ(r.commands().size(), 2u);
    EXPECT_EQ(r.commands()[1], PdfRestoreCommand::instance());
}

// Logs calls by name; takes no transparency-group details and has no cell capability.
class LogDevice : public PdfDevice {
public:
    // One entry per call; paths are logged in their text form so the tests can check coordinates.
    std::vector<std::string> log;
    void save() override { log.push_back("save"); }
    void restore() override { log.push_back("restore"); }
    void fillPath(const PdfPath& p, const PdfColor&, PdfFillRule, double) override {
        log.push_back("fill " + p.toString());
    }
    void strokePath(const PdfPath& p, const PdfColor&, const PdfStroke&, double) override {
        log.push_back("stroke " + p.toString());
    }
    void clipPath(const PdfPath& p, PdfFillRule) override { log.push_back("clip " + p.toString()); }
    void fillPathGradient(const PdfPath&, PdfFillRule, const PdfGradientPtr&, double) override {
        log.push_back("gradient");
    }
    void fillMesh(const PdfMeshPtr&, double) override { log.push_back("mesh"); }
    void drawImage(const PdfImageRequestPtr&) override { log.push_back("image"); }
    void drawText(const PdfTextRunPtr&) override { log.push_back("text"); }
    void setBlendMode(PdfBlendMode) override { log.push_back("blend"); }
    void setOverprint(bool, int, bool) override { log.push_back("overprint"); }
    // std::to_string on a bool gives "1" or "0", so a knockout group with alpha 0.5 logs as
    // "beginGroup 1 0.5".
    void beginGroup(bool knockout, double alpha) override {
        log.push_back("beginGroup " + std::to_string(knockout) + " " + pdfFormatDouble(alpha));
    }
    void endGroup() override { log.push_back("endGroup"); }
    void beginSoftMasked() override { log.push_back("beginSoftMasked"); }
    void endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask, bool, double, double,
                       double) override {
        log.push_back("mask " + bounds.toString() + " {");
        // The mask is drawn between the braces, so nested mask content appears nested in the log.
        drawMask();
        log.push_back("}");
    }
};

// LogDevice has no cell sink, so replay itself draws the cell once per offset, shifting the second
// copy to (5, 0).
TEST(ReplayCommands, CellsOnAPlainDeviceGoThroughTranslatingDevices) {
    auto cell = std::make_shared<const PdfCommandList>(
        PdfCommandList{std::make_shared<const PdfFillPathCommand>(rect(0, 0, 1, 1), PdfColor(),
                                                                  PdfFillRule::nonzero, 1)});
    PdfCommandList list = {std::make_shared<const PdfDrawTiledCellCommand>(
        cell, std::vector<double>{0, 5}, std::vector<double>{0, 0})};
    LogDevice log;
    replayCommands(list, log);
    EXPECT_EQ(log.log, (std::vector<std::string>{"fill M 0 0 L 1 0 L 1 1 L 0 1 Z",
                                                 "fill M 5 0 L 6 0 L 6 1 L 5 1 Z"}));
    // The first (0, 0) offset is drawn directly: the very same path object reaches the device.
    struct Identity : LogDevice {
        std::vector<PdfPath> paths;
        void fillPath(const PdfPath& p, const PdfColor& c, PdfFillRule r, double a) override {
            paths.push_back(p);
            LogDevice::fillPath(p, c, r, a);
        }
    } identity;
    replayCommands(list, identity);
    ASSERT_EQ(identity.paths.size(), 2u);
    auto original = cell->front()->as<PdfFillPathCommand>()->path;
    EXPECT_TRUE(identity.paths[0].isSameObject(original));
    EXPECT_FALSE(identity.paths[1].isSameObject(original));
}

// The recorded list is beginGroup, beginSoftMasked, endSoftMasked, endGroup, at indices 0 to 3.
TEST(ReplayCommands, GroupsMasksRangesAndCancellation) {
    RecordingPdfDevice r;
    r.beginTransparencyGroup(std::nullopt, PdfRect(0, 0, 9, 9), true, true, 0.5);
    r.beginSoftMasked();
    r.endSoftMasked(
        PdfRect(1, 2, 3, 4),
        [&r] { r.fillPath(rect(0, 0, 2, 2), PdfColor(), PdfFillRule::nonzero, 1); }, true, 0, 0, 1);
    r.endGroup();
    LogDevice log;
    replayCommands(r.commands(), log);
    EXPECT_EQ(log.log, (std::vector<std::string>{
                           "beginGroup 1 0.5", "beginSoftMasked", "mask PdfRect(1, 2, 3, 4) {",
                           "fill M 0 0 L 2 0 L 2 2 L 0 2 Z", "}", "endGroup"}));
    LogDevice part;
    // The range [1, 2) replays only index 1.
    replayCommands(r.commands(), part, 1, 2);
    EXPECT_EQ(part.log, std::vector<std::string>{"beginSoftMasked"});
    LogDevice none;
    // An end past the list's size is clamped, so only the command at index 3 is replayed.
    replayCommands(r.commands(), none, 3, 1000);
    EXPECT_EQ(none.log, std::vector<std::string>{"endGroup"});

    // 2500 copies of one shared save command make replay cross several slice boundaries, with the
    // yield callback running three times.
    PdfCommandList many(2500, PdfSaveCommand::instance());
    PdfCancellationToken token;
    LogDevice counted;
    int yields = 0;
    replayCommandsCancellable(many, counted, token, [&] { ++yields; });
    EXPECT_EQ(yields, 3);
    EXPECT_EQ(counted.log.size(), 2500u);
    LogDevice stopped;
    yields = 0;
    EXPECT_THROW(replayCommandsCancellable(many, stopped, token,
                                           [&] {
                                               // Cancelling during the second yield throws before
                                               // the next slice starts, so exactly one slice
                                               // reaches the device.
                                               if (++yields == 2) token.cancel();
                                           }),
                 PdfCancelledException);
    EXPECT_EQ(stopped.log.size(), kPdfReplaySliceSize);
}

TEST(TranslatingPdfDevice, ShiftsEveryGeometricArgumentAndNothingElse) {
    const double dx = 7, dy = -3;
    RecordingPdfDevice plain;
    drawEverything(plain);
    RecordingPdfDevice shifted;
    {
        // The translating device targets a recorder, which has a cell sink, so the translating
        // device offers itself as the sink.
        TranslatingPdfDevice t(shifted, dx, dy);
        ASSERT_EQ(t.tiledCellSink(), &t);
        drawEverything(t);
    }
    const auto& a = plain.commands();
    const auto& b = shifted.commands();
    ASSERT_EQ(a.size(), b.size());
    auto shiftedPath = [&](const PdfPath& p) { return p.translated(dx, dy); };
    // Generic recursive lambda: self is passed explicitly so mask lists can be compared at any
    // depth.
    auto checkList = [&](const PdfCommandList& x, const PdfCommandList& y, auto& self) -> void {
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            SCOPED_TRACE(pdfDescribeCommands({x[i]}));
            ASSERT_EQ(x[i]->kind(), y[i]->kind());
            switch (x[i]->kind()) {
                case PdfRenderCommandKind::fillPath: {
                    auto p = x[i]->as<PdfFillPathCommand>(), q = y[i]->as<PdfFillPathCommand>();
                    EXPECT_TRUE(shiftedPath(p->path).sameSegments(q->path));
                    EXPECT_EQ(p->color, q->color);
                    EXPECT_EQ(p->rule, q->rule);
                    EXPECT_EQ(p->alpha, q->alpha);
                    break;
                }
                case PdfRenderCommandKind::strokePath: {
                    auto p = x[i]->as<PdfStrokePathCommand>(), q = y[i]->as<PdfStrokePathCommand>();
                    EXPECT_TRUE(shiftedPath(p->path).sameSegments(q->path));
                    EXPECT_EQ(p->stroke, q->stroke);  // widths and dashes are not positions
                    EXPECT_EQ(p->color, q->color);
                    break;
                }
                case PdfRenderCommandKind::clipPath: {
                    auto p = x[i]->as<PdfClipPathCommand>(), q = y[i]->as<PdfClipPathCommand>();
                    EXPECT_TRUE(shiftedPath(p->path).sameSegments(q->path));
                    EXPECT_EQ(p->rule, q->rule);
                    break;
                }
                case PdfRenderCommandKind::fillPathGradient: {
                    auto p = x[i]->as<PdfFillPathGradientCommand>();
                    auto q = y[i]->as<PdfFillPathGradientCommand>();
                    EXPECT_TRUE(shiftedPath(p->path).sameSegments(q->path));
                    // Only the gradient's matrix moves; its coords are in gradient space and stay
                    // equal.
                    EXPECT_EQ(q->gradient->matrix, p->gradient->matrix.translated(dx, dy));
                    EXPECT_EQ(q->gradient->coords, p->gradient->coords);
                    EXPECT_EQ(q->gradient->colors, p->gradient->colors);
                    EXPECT_EQ(p->alpha, q->alpha);
                    break;
                }
                case PdfRenderCommandKind::fillMesh: {
                    auto p = x[i]->as<PdfFillMeshCommand>(), q = y[i]->as<PdfFillMeshCommand>();
                    ASSERT_EQ(p->mesh->vertices.size(), q->mesh->vertices.size());
                    for (size_t v = 0; v < p->mesh->vertices.size(); ++v) {
                        EXPECT_EQ(q->mesh->vertices[v].x, p->mesh->vertices[v].x + dx);
                        EXPECT_EQ(q->mesh->vertices[v].y, p->mesh->vertices[v].y + dy);
                        EXPECT_EQ(q->mesh->vertices[v].color, p->mesh->vertices[v].color);
                    }
                    EXPECT_EQ(q->mesh->triangles, p->mesh->triangles);
                    break;
                }
                case PdfRenderCommandKind::drawImage: {
                    auto p = x[i]->as<PdfDrawImageCommand>()->request;
                    auto q = y[i]->as<PdfDrawImageCommand>()->request;
                    EXPECT_EQ(q->transform, p->transform.translated(dx, dy));
                    // The device's own static translateImage is used as the reference for every
                    // other image field.
                    EXPECT_TRUE(pdfSameImageRequest(
                        q.get(), TranslatingPdfDevice::translateImage(p, dx, dy).get()));
                    EXPECT_EQ(q->stream, p->stream);
                    EXPECT_EQ(q->alpha, p->alpha);
                    break;
                }
                case PdfRenderCommandKind::drawText: {
                    auto p = x[i]->as<PdfDrawTextCommand>()->run;
                    auto q = y[i]->as<PdfDrawTextCommand>()->run;
                    EXPECT_EQ(q->matrix, p->matrix.translated(dx, dy));
                    EXPECT_EQ(q->gradient->matrix, p->gradient->matrix.translated(dx, dy));
                    // Glyph outlines are in em units and stay where they are.
                    PdfTextRun expected = *p;
                    expected.matrix = q->matrix;
                    expected.gradient = q->gradient;
                    EXPECT_TRUE(pdfSameTextRun(&expected, q.get()));
                    break;
                }
                case PdfRenderCommandKind::beginGroup: {
                    auto p = x[i]->as<PdfBeginGroupCommand>(), q = y[i]->as<PdfBeginGroupCommand>();
                    // Group bounds are optional: present bounds must be shifted, and absent bounds
                    // must stay absent.
                    if (p->bounds) {
                        ASSERT_TRUE(q->bounds);
                        EXPECT_EQ(*q->bounds, p->bounds->translated(dx, dy));
                    } else {
                        EXPECT_FALSE(q->bounds);
                    }
                    EXPECT_EQ(p->backdrop, q->backdrop);
                    EXPECT_EQ(p->isolated, q->isolated);
                    EXPECT_EQ(p->knockout, q->knockout);
                    EXPECT_EQ(p->alpha, q->alpha);
                    break;
                }
                case PdfRenderCommandKind::endSoftMasked: {
                    auto p = x[i]->as<PdfEndSoftMaskedCommand>();
                    auto q = y[i]->as<PdfEndSoftMaskedCommand>();
                    EXPECT_EQ(q->bounds, p->bounds.translated(dx, dy));
                    EXPECT_EQ(p->luminosity, q->luminosity);
                    EXPECT_EQ(p->backdrop, q->backdrop);
                    EXPECT_EQ(p->transferScale, q->transferScale);
                    EXPECT_EQ(p->transferOffset, q->transferOffset);
                    // Mask commands are drawn in page space, so their contents are checked as
                    // shifted too, unlike cell contents.
                    self(*p->maskCommands, *q->maskCommands, self);
                    break;
                }
                case PdfRenderCommandKind::drawTiledCell: {
                    auto p = x[i]->as<PdfDrawTiledCellCommand>();
                    auto q = y[i]->as<PdfDrawTiledCellCommand>();
                    // The cell content is recorded in cell space; only its offsets move.
                    EXPECT_TRUE(pdfSameCommands(*p->commands, *q->commands));
                    for (size_t k = 0; k < p->dx.size(); ++k) {
                        EXPECT_EQ(q->dx[k], p->dx[k] + dx);
                        EXPECT_EQ(q->dy[k], p->dy[k] + dy);
                    }
                    break;
                }
                default:
                    // save, restore, blend mode, overprint, endGroup, beginSoftMasked.
                    EXPECT_TRUE(pdfSameCommand(*x[i], *y[i]));
            }
        }
    };
    checkList(a, b, checkList);
}

TEST(ReplayCommands, NestingBeyondTheCapIsNotEntered) {
    // 200 soft masks inside each other: replay stops descending at the cap instead of
    // recursing without bound.
    PdfCommandListPtr inner =
        std::make_shared<const PdfCommandList>(PdfCommandList{PdfSaveCommand::instance()});
    for (int i = 0; i < 200; ++i) {
        // Each level wraps the previous list in a beginSoftMasked/endSoftMasked pair, so every
        // level has exactly two commands.
        inner = std::make_shared<const PdfCommandList>(PdfCommandList{
            PdfBeginSoftMaskedCommand::instance(), std::make_shared<const PdfEndSoftMaskedCommand>(
                                                       true, PdfRect(0, 0, 1, 1), inner, 0, 1, 0)});
    }
    RecordingPdfDevice r;
    replayCommands(*inner, r);
    int depth = 0;
    const PdfCommandList* list = &r.commands();
    // Counts the levels that kept their two-command shape; the list below the last one is empty
    // because replay did not descend further.
    while (list->size() == 2) {
        ++depth;
        list = list->back()->as<PdfEndSoftMaskedCommand>()->maskCommands.get();
    }
    EXPECT_EQ(depth, limits::kMaxRenderCommandNesting);
    EXPECT_TRUE(list->empty());
    // Describing and comparing the full 200-level list must still finish.
    EXPECT_FALSE(pdfDescribeCommands(*inner).empty());
    EXPECT_TRUE(pdfSameCommands(*inner, *inner));
}

TEST(TranslatingPdfDevice, CellsOnAPlainTargetAreReplayedNotSunk) {
    LogDevice log;
    TranslatingPdfDevice t(log, 100, 0);
    // A plain target offers no sink, so the translating device must not claim one either.
    EXPECT_EQ(t.tiledCellSink(), nullptr);
    auto cell = std::make_shared<const PdfCommandList>(PdfCommandList{
        std::make_shared<const PdfClipPathCommand>(rect(0, 0, 1, 1), PdfFillRule::nonzero)});
    replayCommands({std::make_shared<const PdfDrawTiledCellCommand>(cell, std::vector<double>{0, 1},
                                                                    std::vector<double>{0, 2})},
                   t);
    // Each cell copy gets its own offset plus the device's shift: (0, 0) becomes (100, 0) and (1,
    // 2) becomes (101, 2).
    EXPECT_EQ(log.log, (std::vector<std::string>{"clip M 100 0 L 101 0 L 101 1 L 100 1 Z",
                                                 "clip M 101 2 L 102 2 L 102 3 L 101 3 Z"}));
    // One dx with two dy values is rejected when the command is built.
    EXPECT_THROW(PdfDrawTiledCellCommand(cell, {1, 2}, {1}), std::invalid_argument);
}

TEST(PdfGradient, ColorAtClampsAndInterpolates) {
    PdfGradient g;
    // With no colours, colorAt gives black.
    EXPECT_EQ(g.colorAt(0.5), PdfColor::black());
    g.colors = {PdfColor(1, 0, 0), PdfColor(0, 0, 1), PdfColor(0, 1, 0)};
    g.stops = {0, 0.5, 1};
    // Positions beyond either end clamp to the first or last colour.
    EXPECT_EQ(g.colorAt(2.0), PdfColor(0, 1, 0));
    EXPECT_EQ(g.colorAt(-1), PdfColor(1, 0, 0));
    // 0.25 lies midway between stops 0 and 0.5, so red and blue mix evenly to (0.5, 0, 0.5).
    EXPECT_EQ(g.colorAt(0.25), PdfColor(0.5, 0, 0.5));
    EXPECT_EQ(g.colorAt(0.75), PdfColor(0, 0.5, 0.5));
    g.stops = {0, 0.5, 0.5};
    // With a repeated stop, 0.5 picks the later colour (blue).
    EXPECT_EQ(g.colorAt(0.5), PdfColor(0, 0, 1));
    g.stops = {0.5};
    // A single stop gives the first colour for a position past it.
    EXPECT_EQ(g.colorAt(0.9), PdfColor(1, 0, 0));
    // The average is taken over the three colours without regard to stops: each channel is 1/3.
    EXPECT_EQ(g.averageColor(), PdfColor(1.0 / 3, 1.0 / 3, 1.0 / 3));
    EXPECT_EQ(PdfMesh().averageColor(), PdfColor::black());
    EXPECT_EQ(mesh()->averageColor(), PdfColor(1.0 / 3, 1.0 / 3, 0));
}

TEST(PdfBlendMode, NamesRoundTripInSerialisedOrder) {
    // Every mode from 0 to the count minus one must map to a name and back to itself.
    for (int i = 0; i < kPdfBlendModeCount; ++i) {
        auto mode = static_cast<PdfBlendMode>(i);
        EXPECT_EQ(pdfBlendModeFromName(pdfBlendModeName(mode)), mode);
    }
    EXPECT_EQ(static_cast<int>(PdfBlendMode::luminosity), 15);
    // "Compatible" is accepted as another name for normal, and an unknown name gives an empty
    // result.
    EXPECT_EQ(pdfBlendModeFromName("Compatible"), PdfBlendMode::normal);
    EXPECT_FALSE(pdfBlendModeFromName("Bogus"));
}

}  // namespace
}  // namespace chalkor
