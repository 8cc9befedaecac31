// The page view in motion, with the real render pipeline on the offscreen platform.
//
// fling: a 1,000-page document flung again and again by touch; every paint of the viewer reports
//   which visible pages showed nothing yet (no preview, no raster), and the longest time any
//   visible page stayed empty is printed, beside pdftoppm's time for one such page at the same
//   size (how long a viewer that draws pages only on demand would show it empty).
// plan: one A0 page at 800 % zoom, panned and stopped at several places; the time from stopping
//   until every tile in view has landed and the caches against their budgets are printed,
//   beside pdftoppm's time for the same region at the same resolution.
//
// usage: bench_ui_viewer_motion [fling|plan]...   (both by default)
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "pdf_document/document.h"
#include "pdf_editor/tests/drawn_pages.h"
#include "pdf_editor/viewer/render_pipeline.h"
#include "pdf_editor/viewer/viewer_widget.h"

using namespace chalkor;

namespace {

// Runs the event loop until `done` or `timeoutMs` passed.
template <class F>
bool waitFor(F done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

void wait(int ms) {
    waitFor([] { return false; }, ms);
}

// Milliseconds pdftoppm takes for `args` on `file` (best of three), -1 without pdftoppm.
double pdftoppmMs(const QString& file, QStringList args) {
    QTemporaryDir dir;
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start("pdftoppm", args << file << dir.filePath("out"));
        if (!p.waitForFinished(120000) || p.exitCode() != 0) return -1;
        const double ms = t.nsecsElapsed() / 1e6;
        best = best < 0 ? ms : std::min(best, ms);
        args = args.mid(0, args.size() - 2);
    }
    return best;
}

QString save(const Bytes& bytes, QTemporaryDir& dir, const char* name) {
    const QString path = dir.filePath(name);
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

struct View {
    explicit View(const Bytes& bytes, QSize size) : pipeline(bytes, framesOf(bytes)) {
        controller.setPages(PdfViewerPage::of(pipeline.frames()));
        window.resize(size);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        viewer = new PdfViewerWidget(controller, &pipeline, &window);
        layout->addWidget(viewer);
        QObject::connect(viewer, &PdfViewerWidget::pageFinal, [this](int p) { finals.insert(p); });
        window.show();
        wait(100);
    }
    ~View() { pipeline.dispose(); }
    static std::vector<PdfPageFrame> framesOf(const Bytes& bytes) {
        auto document = PdfDocument::open(bytes);
        return PdfRenderPipeline::framesOf(*document);
    }
    PdfRenderPipeline pipeline;
    PdfViewerController controller;
    QWidget window;
    PdfViewerWidget* viewer = nullptr;
    std::set<int> finals;
};

void fling() {
    constexpr int kPages = 1000;
    QTemporaryDir dir;
    const Bytes bytes = test_documents::drawnPages(kPages);
    const QString file = save(bytes, dir, "fling.pdf");
    View v(bytes, QSize(1000, 800));
    (void)waitFor([&] { return v.finals.count(0) > 0; }, 30000);

    QElapsedTimer clock;
    clock.start();
    std::map<int, qint64> emptySince;  // visible pages that showed nothing, since when
    qint64 longest = 0;
    int longestPage = -1;
    long paints = 0, emptyPaints = 0;
    v.viewer->onPagePainted = [&](int page, bool content) {
        const qint64 now = clock.elapsed();
        ++paints;
        if (!content) {
            ++emptyPaints;
            emptySince.emplace(page, now);
            return;
        }
        if (auto it = emptySince.find(page); it != emptySince.end()) {
            if (now - it->second > longest) longest = now - it->second, longestPage = page;
            emptySince.erase(it);
        }
    };
    // A flick every 300 ms at 8,000 px/s (the fastest fling), 150 times, down the document.
    auto& gestures = v.viewer->gestures();
    int flicks = 0;
    while (v.controller.verticalPosition() < v.controller.verticalMaximum() && flicks < 150) {
        const QPointF from(500, 700);
        gestures.touch({{1, PdfTouchPoint::State::pressed, from}});
        for (int i = 1; i <= 8; ++i) {
            wait(5);
            gestures.touch({{1, PdfTouchPoint::State::moved, from - QPointF(0, 40.0 * i)}});
        }
        gestures.touch({{1, PdfTouchPoint::State::released, from - QPointF(0, 320)}});
        ++flicks;
        wait(300);
    }
    // Pages still empty when the flinging ended count until now.
    for (const auto& [page, since] : emptySince)
        if (clock.elapsed() - since > longest)
            longest = clock.elapsed() - since, longestPage = page;
    const double scale = v.controller.displayScale();
    const double reference =
        pdftoppmMs(file, {"-r", QString::number(72 * scale), "-f", "500", "-l", "500", "-png"});
    std::printf(
        "fling: %d flicks into a document of %d pages (to page %d) in %.1f s, %ld page paints (%ld "
        "empty); longest a "
        "visible page showed nothing: %lld ms (page %d; goal under 100 ms)\n",
        flicks, kPages, v.controller.currentPage() + 1, clock.elapsed() / 1000.0, paints,
        emptyPaints, static_cast<long long>(longest), longestPage);
    if (reference > 0)
        std::printf("  pdftoppm draws one such page in %.0f ms: ratio %.2f\n", reference,
                    longest / reference);
    else
        std::printf("  pdftoppm not found: no reference\n");
}

void plan() {
    // A0 portrait in points.
    constexpr int kWidth = 2384, kHeight = 3370;
    QTemporaryDir dir;
    const Bytes bytes = test_documents::letterPagesWith(
        1,
        [](int) {
            std::string content = "0.2 w\n";
            // A dense plan: a grid of rooms with walls and labels' boxes.
            for (int y = 40; y < kHeight - 40; y += 24)
                for (int x = 40; x < kWidth - 40; x += 36) {
                    const int s = (x * 7 + y * 13) % 9;
                    content += std::to_string(s / 8.0) + " 0.3 0.6 RG " + std::to_string(x) + " " +
                               std::to_string(y) + " 30 18 re S\n";
                }
            return content;
        },
        false, kWidth, kHeight);
    const QString file = save(bytes, dir, "plan.pdf");
    View v(bytes, QSize(1200, 900));
    (void)waitFor([&] { return v.finals.count(0) > 0; }, 60000);
    v.controller.zoomAbout(8, QPointF(600, 450));
    const QPointF stops[] = {{0, 0}, {900, 1400}, {-2500, 600}, {3000, -2000}, {700, 5000}};
    qint64 worst = 0;
    for (const QPointF& move : stops) {
        // Panned by hand in 20 steps, then left alone.
        for (int i = 0; i < 20; ++i) {
            v.controller.scrollBy(move.x() / 20, move.y() / 20);
            wait(16);
        }
        // Stopped: the render threads owe the tiles in view; idle means they all landed (each
        // is painted on the frame after it lands).
        QElapsedTimer t;
        t.start();
        const bool done = waitFor([&] { return v.pipeline.idle(); }, 30000);
        v.viewer->viewport()->repaint();
        const qint64 ms = done ? t.elapsed() : -1;
        worst = std::max(worst, done ? ms : qint64(30000));
        std::printf("plan: stopped at %.0f,%.0f: tiles in view after %lld ms\n",
                    v.controller.horizontalPosition(), v.controller.verticalPosition(),
                    static_cast<long long>(ms));
    }
    std::printf(
        "plan: A0 at %.0f %% (%.2f px/pt): worst %lld ms from stopping to all tiles in view "
        "(goal under 200 ms)\n",
        v.controller.currentZoom() * 100, v.controller.displayScale(),
        static_cast<long long>(worst));
    for (const auto& line : v.pipeline.memoryReport())
        std::printf("  %-17s %8.1f MiB of %6.1f MiB budget%s\n", line.name.c_str(),
                    line.bytes / 1048576.0, line.budget / 1048576.0,
                    line.bytes <= line.budget ? "" : "  OVER BUDGET");
    const QRectF seen = *v.controller.visiblePageRegion(0);
    const double dpi = 72 * v.controller.displayScale();
    const double w = kWidth * dpi / 72, h = kHeight * dpi / 72;
    const double reference = pdftoppmMs(
        file, {"-r", QString::number(dpi), "-x", QString::number(int(seen.x() * w)), "-y",
               QString::number(int(seen.y() * h)), "-W", QString::number(int(seen.width() * w)),
               "-H", QString::number(int(seen.height() * h)), "-png"});
    if (reference > 0)
        std::printf("  pdftoppm draws the same region in %.0f ms: ratio %.2f\n", reference,
                    worst / reference);
    else
        std::printf("  pdftoppm not found: no reference\n");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::set<std::string> which;
    for (int i = 1; i < argc; ++i) which.insert(argv[i]);
    if (which.empty() || which.count("fling")) fling();
    if (which.empty() || which.count("plan")) plan();
    return 0;
}
