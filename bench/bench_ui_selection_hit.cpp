// Hit testing under the pointer with the select tool, on a page holding 10,000 annotations
// (half ink strokes of 24 points, half rectangles). Prints the time of reading the page's hit
// index once per revision, and per pointer move the mean, 99th percentile and worst time of
// finding the annotation under the pointer, with the ratio to the 1 ms budget of a move. As a
// yardstick in the same run: a plain scan of the page's /Rect boxes without stroke distances.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/editing/annotation_selection.h"
#include "pdf_editor/editing/editing_controller.h"

using namespace chalkor;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kAnnotations = 10000, kMoves = 20000;
    std::mt19937 random(29);
    std::uniform_real_distribution<double> x(20, 590), y(20, 770);
    Bytes file;
    {
        auto document = PdfDocument::open(test_documents::letterPages(1));
        PdfEditor editor(document);
        PdfAnnotationEditing editing(editor);
        PdfAnnotationStyleSpec style;
        style.width = 2;
        for (int i = 0; i < kAnnotations; ++i) {
            const double x0 = x(random), y0 = y(random);
            if (i % 2 == 0) {
                std::vector<PdfPoint> stroke;
                for (int k = 0; k < 24; ++k)
                    stroke.push_back({std::min(600.0, x0 + k * 1.5), y0 + 6 * std::sin(k * 0.5)});
                editing.addInk(0, {stroke}, style);
            } else {
                editing.addSquare(0, PdfRect(x0, y0, std::min(600.0, x0 + 12), y0 + 9), style);
            }
        }
        file = editor.save();
    }
    PdfEditingPreferences preferences(std::make_shared<PdfMemoryPreferencesStore>());
    PdfEditingController controller(file, preferences);
    controller.setTool(PdfEditTool::select);
    auto& selection = controller.selection();

    auto t0 = std::chrono::steady_clock::now();
    const auto& index = selection.hitIndex(0);
    const double buildMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (int(index.entries().size()) != kAnnotations) {
        std::printf("expected %d annotations, read %zu\n", kAnnotations, index.entries().size());
        return 1;
    }
    std::vector<PdfPoint> moves;
    for (int i = 0; i < kMoves; ++i) moves.push_back({x(random), y(random)});
    std::vector<double> times;
    times.reserve(moves.size());
    int hits = 0;
    for (const auto& p : moves) {
        const auto a = std::chrono::steady_clock::now();
        hits += selection.selectableAnnotationAt(0, p.x, p.y, 2).has_value();
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a)
                .count());
    }
    // The yardstick: boxes only, topmost first.
    const auto b0 = std::chrono::steady_clock::now();
    int boxHits = 0;
    for (const auto& p : moves)
        for (auto it = index.entries().rbegin(); it != index.entries().rend(); ++it)
            if (it->rect.contains(p.x, p.y)) {
                ++boxHits;
                break;
            }
    const double boxMean =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - b0).count() /
        kMoves;
    double mean = 0;
    for (double t : times) mean += t;
    mean /= double(times.size());
    std::sort(times.begin(), times.end());
    const double p99 = times[times.size() * 99 / 100], worst = times.back();
    std::printf("annotations on the page: %d\n", kAnnotations);
    std::printf("hit index read once per revision: %.1f ms\n", buildMs);
    std::printf("per pointer move: mean %.1f us, p99 %.1f us, worst %.1f us (%d hits of %d)\n",
                mean, p99, worst, hits, kMoves);
    std::printf("box-only scan (yardstick): mean %.1f us per move (%d hits); ours / box %.2f\n",
                boxMean, boxHits, mean / std::max(boxMean, 1e-9));
    std::printf("ratio to the 1 ms budget: mean %.3f, p99 %.3f  -> %s\n", mean / 1000, p99 / 1000,
                p99 < 1000 ? "within budget" : "OVER BUDGET");
    return p99 < 1000 ? 0 : 1;
}
