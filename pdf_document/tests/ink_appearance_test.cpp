// Ink appearances against their points: the saved annotation, alone on a blank page, rendered by
// pdftoppm and by mutool, must cover the polyline of its /InkList and paint nothing farther from
// it than the stroke's half width (plus the bend a smooth curve through the points may take).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_document/tests/oracle_tools.h"

namespace chalkor {
namespace {

using test_oracles::Raster;

constexpr int kDpi = 144;
constexpr double kPageHeight = 792;
constexpr double kPixel = 72.0 / kDpi;  // one pixel in points

struct InkCase {
    const char* name;
    std::vector<std::vector<PdfPoint>> strokes;
    std::optional<std::vector<std::vector<double>>> pressures;
    double width;
    double opacity;
    // How far a smooth curve through the points may leave the straight segments between them.
    double bend;
};

std::vector<PdfPoint> wave(double x0, double x1, double y, double amplitude, int n) {
    std::vector<PdfPoint> out;
    for (int i = 0; i < n; ++i) {
        const double x = x0 + (x1 - x0) * i / (n - 1);
        out.push_back({x, y + amplitude * std::sin(x / 30)});
    }
    return out;
}

std::vector<PdfPoint> circle(double cx, double cy, double r, int n) {
    std::vector<PdfPoint> out;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * M_PI * i / n;
        out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return out;
}

std::vector<double> ramp(size_t n, double from, double to) {
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) out.push_back(from + (to - from) * double(i) / double(n - 1));
    return out;
}

std::vector<InkCase> cases() {
    const auto dense = wave(100, 500, 400, 40, 60);
    const auto line = wave(100, 500, 250, 0, 30);
    return {
        {"four sparse points", {{{100, 600}, {160, 620}, {220, 610}, {280, 630}}}, {}, 6, 1, 2.5},
        {"dense wave", {dense}, {}, 2, 1, 0.5},
        {"closed circle", {circle(306, 600, 60, 40)}, {}, 5, 1, 0.5},
        {"two strokes in one annotation",
         {{{100, 150}, {130, 180}, {160, 150}, {190, 180}, {220, 150}},
          wave(300, 500, 160, 20, 25)},
         {},
         3,
         1,
         4},
        {"translucent wave", {dense}, {}, 4, 0.5, 0.5},
        {"pressure ramp",
         {line},
         std::vector<std::vector<double>>{ramp(line.size(), 0, 1)},
         6,
         1,
         0.5},
        {"pressure on a wave, two strokes",
         {dense, {{120, 700}, {200, 720}, {280, 700}, {360, 720}}},
         std::vector<std::vector<double>>{ramp(dense.size(), 1, 0.2), {0.5, 0.9, 0.3, 0.7}},
         3,
         1,
         3},
    };
}

double distanceToSegment(PdfPoint p, PdfPoint a, PdfPoint b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    const double t =
        len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(p.x - a.x - dx * t, p.y - a.y - dy * t);
}

double distanceToPolylines(PdfPoint p, const std::vector<std::vector<PdfPoint>>& strokes) {
    double best = INFINITY;
    for (const auto& s : strokes) {
        if (s.size() == 1) best = std::min(best, std::hypot(p.x - s[0].x, p.y - s[0].y));
        for (size_t i = 0; i + 1 < s.size(); ++i)
            best = std::min(best, distanceToSegment(p, s[i], s[i + 1]));
    }
    return best;
}

PdfPoint pagePoint(int x, int y) {
    return {(x + 0.5) * kPixel, kPageHeight - (y + 0.5) * kPixel};
}

// Coloured enough not to be paper: a pixel the stroke covers by about a quarter or more.
bool inked(const Raster& r, int x, int y) {
    const unsigned char* p = r.at(x, y);
    return std::min({p[0], p[1], p[2]}) < 200;
}

bool inkNear(const Raster& r, PdfPoint p, double radius) {
    const double cx = p.x / kPixel, cy = (kPageHeight - p.y) / kPixel;
    const int reach = int(std::ceil(radius / kPixel)) + 1;
    for (int y = int(cy) - reach; y <= int(cy) + reach; ++y)
        for (int x = int(cx) - reach; x <= int(cx) + reach; ++x) {
            if (x < 0 || y < 0 || x >= r.width || y >= r.height || !inked(r, x, y)) continue;
            const PdfPoint q = pagePoint(x, y);
            if (std::hypot(q.x - p.x, q.y - p.y) <= radius) return true;
        }
    return false;
}

// Inked pixels in the column through x, within `reach` points of height y.
int thicknessAt(const Raster& r, double x, double y, double reach) {
    const int col = int(x / kPixel);
    int n = 0;
    for (int row = int((kPageHeight - y - reach) / kPixel);
         row <= int((kPageHeight - y + reach) / kPixel); ++row)
        if (row >= 0 && row < r.height && inked(r, col, row)) ++n;
    return n;
}

std::string where(PdfPoint p) {
    return "(" + std::to_string(int(std::lround(p.x))) + ", " +
           std::to_string(int(std::lround(p.y))) + ")";
}

TEST(InkAppearance, RenderedByPopplerAndMupdfItFollowsItsPoints) {
    for (const char* tool : {"pdftoppm", "mutool"})
        if (!test_oracles::hasTool(tool)) GTEST_SKIP() << tool << " is not installed";
    test_oracles::ScratchDir dir("ink-appearance");
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        PdfEditor editor(PdfDocument::open(test_documents::letterPages(1)));
        PdfAnnotationStyleSpec style;
        style.color = 0xFF0000;
        style.width = c.width;
        style.opacity = c.opacity;
        PdfAnnotationEditing(editor).addInk(0, c.strokes, style, c.pressures);
        const std::string pdf = dir.write("ink.pdf", editor.save());
        // The points as the saved file holds them, not as this test passed them.
        auto saved = pdfPageAnnotations(PdfDocument::open(editor.save()), 0);
        ASSERT_EQ(saved.size(), 1u);
        const auto inkList = saved[0].inkList();
        ASSERT_TRUE(inkList);
        ASSERT_EQ(inkList->size(), c.strokes.size());
        // Pressure widens a stroke up to 1.6 times its width; without it the width is the
        // annotation's.
        const double half = c.width * (c.pressures ? 1.6 : 1.0) / 2;
        for (const auto& [oracle, raster] :
             {std::pair{"pdftoppm", test_oracles::pdftoppm(dir, pdf, 1, kDpi)},
              std::pair{"mutool", test_oracles::mutool(dir, pdf, 1, kDpi)}}) {
            SCOPED_TRACE(oracle);
            ASSERT_GT(raster.width, 0) << "the oracle failed to render the page";
            // Nothing painted away from the strokes.
            int stray = 0;
            PdfPoint firstStray{};
            double worst = 0;
            for (int y = 0; y < raster.height; ++y)
                for (int x = 0; x < raster.width; ++x) {
                    if (!inked(raster, x, y)) continue;
                    const PdfPoint p = pagePoint(x, y);
                    const double d = distanceToPolylines(p, *inkList);
                    if (d > half + c.bend + 1.5 * kPixel) {
                        if (stray++ == 0) firstStray = p;
                        worst = std::max(worst, d);
                    }
                }
            EXPECT_EQ(stray, 0) << "inked pixels farther than " << half + c.bend
                                << " pt from the points, first at " << where(firstStray)
                                << ", up to " << worst << " pt";
            // Every stretch between two points is drawn: samples every half point along each
            // segment find ink within the allowed bend.
            int missing = 0;
            PdfPoint firstMissing{};
            for (const auto& s : *inkList)
                for (size_t i = 0; i + 1 < s.size(); ++i) {
                    const double len = std::hypot(s[i + 1].x - s[i].x, s[i + 1].y - s[i].y);
                    const int n = std::max(1, int(len / 0.5));
                    for (int k = 0; k <= n; ++k) {
                        const PdfPoint p{s[i].x + (s[i + 1].x - s[i].x) * k / n,
                                         s[i].y + (s[i + 1].y - s[i].y) * k / n};
                        if (!inkNear(raster, p, c.bend + 1.5 * kPixel) && missing++ == 0)
                            firstMissing = p;
                    }
                }
            EXPECT_EQ(missing, 0) << "points of the polyline with no ink near them, first at "
                                  << where(firstMissing);
            // Opaque red reads as red on the stroke's first point; translucent as pink.
            const PdfPoint first = (*inkList)[0][0];
            const unsigned char* px =
                raster.at(int(first.x / kPixel), int((kPageHeight - first.y) / kPixel));
            EXPECT_GT(px[0], 200);
            if (c.opacity >= 1) {
                EXPECT_LT(px[1], 80);
            } else {
                EXPECT_TRUE(px[1] > 80 && px[1] < 200) << int(px[1]);
            }
        }
    }
}

// Light pressure draws thin, firm pressure thick: along a straight line whose pressure rises
// from 0 to 1 the stroke is several times thicker at the end than at the start.
TEST(InkAppearance, PressureWidensTheStrokeInOtherReaders) {
    for (const char* tool : {"pdftoppm", "mutool"})
        if (!test_oracles::hasTool(tool)) GTEST_SKIP() << tool << " is not installed";
    test_oracles::ScratchDir dir("ink-pressure");
    std::vector<PdfPoint> line;
    for (int i = 0; i < 30; ++i) line.push_back({100.0 + i * 400.0 / 29, 300});
    PdfEditor editor(PdfDocument::open(test_documents::letterPages(1)));
    PdfAnnotationStyleSpec style;
    style.color = 0x0000FF;
    style.width = 8;
    PdfAnnotationEditing(editor).addInk(0, {line}, style,
                                        std::vector<std::vector<double>>{ramp(line.size(), 0, 1)});
    const std::string pdf = dir.write("pressure.pdf", editor.save());
    for (const auto& [oracle, raster] :
         {std::pair{"pdftoppm", test_oracles::pdftoppm(dir, pdf, 1, kDpi)},
          std::pair{"mutool", test_oracles::mutool(dir, pdf, 1, kDpi)}}) {
        SCOPED_TRACE(oracle);
        ASSERT_GT(raster.width, 0);
        const int thin = thicknessAt(raster, 120, 300, 20);
        const int thick = thicknessAt(raster, 480, 300, 20);
        EXPECT_GT(thin, 0);
        EXPECT_GT(thick, 2.5 * thin) << "thin " << thin << " px, thick " << thick << " px";
        // Never thinner than 0.4 nor thicker than 1.6 times the width (plus a pixel of edge).
        EXPECT_LE(thick * kPixel, 1.6 * style.width + 2 * kPixel);
        EXPECT_GE(thin * kPixel, 0.4 * style.width - 2 * kPixel);
    }
}

}  // namespace
}  // namespace chalkor
