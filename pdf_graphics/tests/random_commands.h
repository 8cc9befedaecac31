/*
 * Builds random values and command lists for codec round-trip tests from one seeded mt19937, so a
 * seed always reproduces the same list. Scalar helpers feed the path, stroke, gradient and text
 * builders, which list() combines into commands. list() recurses for soft-mask contents and tiled
 * cells. Calls share the generator, three fixed glyph outlines and the last tiled cell. The order
 * of calls therefore fixes the output: changing the order of draws changes every later value.
 */
#pragma once
// Random command lists for codec tests: every kind of command, nested mask lists, tiled cells
// shared between commands, glyph outlines shared between placements and few colours, so that
// the paint memo and the outline and cell tables are exercised.

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "pdf_graphics/render_command.h"

namespace chalkor::testing {

// Values that survive the trip exactly: path coordinates travel as 32-bit floats.
class RandomCommands {
public:
    // The seed alone fixes every value drawn from this object.
    explicit RandomCommands(uint32_t seed) : rng_(seed) {}

    // Integers from -4000 to 4000 divided by 4 give quarter steps between -1000 and 1000; for
    // example, 3 becomes 0.75.
    double coord() { return std::uniform_int_distribution<int>(-4000, 4000)(rng_) / 4.0; }
    // 256 levels from 0 to 1 in steps of 1/255.
    double unit() { return std::uniform_int_distribution<int>(0, 255)(rng_) / 255.0; }
    // n must be at least 1; pick(1) always returns 0.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    PdfColor color() {
        // Few colours, so that the paint memo is exercised.
        static const PdfColor palette[] = {{0, 0, 0}, {1, 0, 0}, {0.25, 0.5, 0.75}, {1, 1, 1}};
        // One draw in five makes a fresh colour; otherwise one of the four palette entries is
        // used.
        return pick(5) == 0 ? PdfColor(unit(), unit(), unit()) : palette[pick(4)];
    }
    // One draw in three gives a random alpha; otherwise the value is fully opaque.
    double alpha() { return pick(3) == 0 ? unit() : 1.0; }

    PdfPath path() {
        std::vector<PdfPathSegment> s;
        // Paths have 0 to 11 segments, so empty paths occur, and the first segment is always a
        // move.
        int n = pick(12);
        for (int i = 0; i < n; ++i) {
            switch (i == 0 ? 0 : pick(4)) {
                case 0:
                    s.push_back(PdfMoveTo{coord(), coord()});
                    break;
                case 1:
                    s.push_back(PdfLineTo{coord(), coord()});
                    break;
                case 2:
                    s.push_back(PdfCubicTo{coord(), coord(), coord(), coord(), coord(), coord()});
                    break;
                default:
                    s.push_back(PdfClosePath{});
            }
        }
        return PdfPath::fromSegments(std::move(s));
    }
    PdfStroke stroke() {
        PdfStroke s;
        // Half of the strokes have width 1; the rest take any coord() value.
        s.width = pick(2) ? 1.0 : coord();
        s.cap = pick(3);
        s.join = pick(3);
        // One stroke in three has a two-entry dash array, and one in four has a nonzero phase.
        if (pick(3) == 0) s.dashArray = {coord(), coord()};
        s.dashPhase = pick(4) == 0 ? coord() : 0;
        return s;
    }
    PdfGradientPtr gradient() {
        auto g = std::make_shared<PdfGradient>();
        g->radial = pick(2);
        // Radial gradients take six coordinates and axial ones four.
        for (int i = 0; i < (g->radial ? 6 : 4); ++i) g->coords.push_back(coord());
        // Two to four stops are spread evenly from 0 to 1; for example, n = 3 gives 0, 0.5 and 1.
        int n = 2 + pick(3);
        for (int i = 0; i < n; ++i) {
            g->colors.push_back(color());
            g->stops.push_back(i / double(n - 1));
        }
        g->matrix = PdfMatrix(coord(), 0, 0, coord(), coord(), coord());
        g->extendStart = pick(2);
        g->extendEnd = pick(2);
        return g;
    }
    PdfTextRunPtr text() {
        auto r = std::make_shared<PdfTextRun>();
        // One of two fixed strings. Per-character loops below index UTF-16 code units.
        r->text = pick(2) ? u"Hi\u00e9\u4e2d" : u"x";
        r->matrix = PdfMatrix(12, 0, 0, 12, coord(), coord());
        r->color = color();
        r->advance = coord();
        r->fontName = pick(2) ? "Helvetica" : "";
        r->serif = pick(2);
        r->fontSize = 12;
        // Half of the runs carry one glyph placement per code unit; the rest carry character
        // offsets.
        if (pick(2)) {
            std::vector<PdfGlyphPlacement> glyphs;
            for (size_t i = 0; i < r->text.size(); ++i) {
                PdfGlyphPlacement g;
                g.x = coord();
                g.y = 0;
                // Three glyphs in four reuse one of the three shared outlines, so the same outline
                // recurs across placements.
                if (pick(4)) g.outline = outlines_[static_cast<size_t>(pick(3))];
                g.text = r->text.substr(i, 1);
                glyphs.push_back(std::move(g));
            }
            r->glyphs = std::move(glyphs);
        } else {
            std::vector<double> offsets;
            // Offsets hold one entry more than there are code units: "x" gets 0 and 0.5.
            for (size_t i = 0; i <= r->text.size(); ++i) offsets.push_back(i * 0.5);
            r->charOffsets = std::move(offsets);
        }
        if (pick(3) == 0) r->strokeColor = color();
        r->strokeWidth = unit();
        r->alpha = alpha();
        r->leadingBlank = pick(2) ? 0 : 0.25;
        if (pick(2)) r->trimmedAdvance = 3.5;
        return r;
    }

    PdfCommandList list(int depth, int length) {
        PdfCommandList out;
        for (int i = 0; i < length; ++i) {
            // Below depth 3 the range includes 14 (soft mask) and 15 (tiled cell), which both
            // recurse. From depth 3 on, pick(14) stays within 0 to 13, so recursion stops.
            switch (pick(depth < 3 ? 16 : 14)) {
                case 0:
                    // Commands without data come from instance() rather than a fresh allocation.
                    out.push_back(PdfSaveCommand::instance());
                    break;
                case 1:
                    out.push_back(PdfRestoreCommand::instance());
                    break;
                case 2:
                    out.push_back(std::make_shared<PdfFillPathCommand>(
                        path(), color(), pick(2) ? PdfFillRule::nonzero : PdfFillRule::evenOdd,
                        alpha()));
                    break;
                case 3:
                    out.push_back(
                        std::make_shared<PdfStrokePathCommand>(path(), color(), stroke(), alpha()));
                    break;
                case 4:
                    out.push_back(
                        std::make_shared<PdfClipPathCommand>(path(), PdfFillRule::evenOdd));
                    break;
                case 5:
                    out.push_back(std::make_shared<PdfFillPathGradientCommand>(
                        path(), PdfFillRule::nonzero, gradient(), alpha()));
                    break;
                case 6: {
                    auto m = std::make_shared<PdfMesh>();
                    for (int v = 0; v < 4; ++v) m->vertices.push_back({coord(), coord(), color()});
                    // Two triangles over four vertices share the edge between vertices 1 and 2.
                    m->triangles = {0, 1, 2, 1, 2, 3};
                    out.push_back(std::make_shared<PdfFillMeshCommand>(m, alpha()));
                    break;
                }
                case 7:
                case 8:
                    out.push_back(std::make_shared<PdfDrawTextCommand>(text()));
                    break;
                case 9:
                    out.push_back(std::make_shared<PdfSetBlendModeCommand>(
                        static_cast<PdfBlendMode>(pick(kPdfBlendModeCount))));
                    break;
                case 10:
                    out.push_back(
                        std::make_shared<PdfSetOverprintCommand>(pick(2), pick(2), pick(2)));
                    break;
                case 11: {
                    std::optional<PdfRect> bounds;
                    if (pick(2)) bounds = PdfRect(coord(), coord(), coord(), coord());
                    std::optional<PdfColor> backdrop;
                    if (pick(2)) backdrop = color();
                    out.push_back(std::make_shared<PdfBeginGroupCommand>(alpha(), pick(2), pick(2),
                                                                         bounds, backdrop));
                    break;
                }
                case 12:
                    out.push_back(PdfEndGroupCommand::instance());
                    break;
                case 13:
                    out.push_back(PdfBeginSoftMaskedCommand::instance());
                    break;
                case 14:
                    // The mask's contents are a list one level deeper with up to five commands.
                    out.push_back(std::make_shared<PdfEndSoftMaskedCommand>(
                        pick(2), PdfRect(0, 0, coord(), coord()),
                        std::make_shared<const PdfCommandList>(list(depth + 1, pick(6))), unit(),
                        1.0, 0.0));
                    break;
                default: {
                    // A new cell is made when none exists or on a coin flip. Otherwise the
                    // previous cell is reused, so several commands point at the same list.
                    if (!cell_ || pick(2))
                        cell_ = std::make_shared<const PdfCommandList>(list(depth + 1, pick(5)));
                    out.push_back(std::make_shared<PdfDrawTiledCellCommand>(
                        cell_, std::vector<double>{0, coord()}, std::vector<double>{coord(), 0}));
                }
            }
        }
        return out;
    }

private:
    std::mt19937 rng_;
    // Three fixed glyph outlines: a rectangle, a curve and a triangle.
    std::vector<PdfPath> outlines_ = {
        PdfPath::fromRect(PdfRect(0, 0, 0.5, 0.75)),
        PdfPath::fromSegments({PdfMoveTo{0, 0}, PdfCubicTo{0.25, 1, 0.5, 1, 0.75, 0}}),
        PdfPath::fromSegments({PdfMoveTo{0.125, 0}, PdfLineTo{0.5, 0.5}, PdfClosePath{}}),
    };
    // The last tiled cell; it is null until the first tiled command is made.
    PdfCommandListPtr cell_;
};

}  // namespace chalkor::testing
