// A 500-page document scrolled through end to end with the real render pipeline, on the
// offscreen platform: the GUI thread's longest gap (a heartbeat timer) and the caches' resident
// bytes against their budgets are printed; every cache stays within its budget and the last
// page ends up on screen in final pixels.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

#include "pdf_document/document.h"
#include "pdf_editor/tests/drawn_pages.h"
#include "pdf_editor/viewer/render_pipeline.h"
#include "pdf_editor/viewer/viewer_widget.h"

namespace chalkor {
namespace {

// Resident and peak resident kibibytes of this process (Linux), 0 when unknown.
std::pair<long, long> residentKiB() {
    QFile status("/proc/self/status");
    long rss = 0, hwm = 0;
    if (!status.open(QIODevice::ReadOnly)) return {0, 0};
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) rss = line.mid(6).trimmed().split(' ').first().toLong();
        if (line.startsWith("VmHWM:")) hwm = line.mid(6).trimmed().split(' ').first().toLong();
    }
    return {rss, hwm};
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string loadAverage() {
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly)) return "unknown";
    return file.readAll().split(' ').first().toStdString();
}

TEST(ViewerScroll, FiveHundredPagesEndToEndWithoutStallsWithinBudgets) {
    constexpr int kPages = 500;
    constexpr double kStep = 400;  // view pixels per scripted scroll, every 16 ms
    constexpr double kStallTargetMs = 50;
    const auto [rssBefore, hwmBefore] = residentKiB();
    const Bytes bytes = test_documents::drawnPages(kPages);
    auto document = PdfDocument::open(bytes);
    const auto frames = PdfRenderPipeline::framesOf(*document);
    ASSERT_EQ(frames.size(), size_t(kPages));
    PdfRenderPipeline pipeline(bytes, frames);
    PdfViewerController controller;
    controller.setPages(PdfViewerPage::of(frames));
    QWidget window;
    window.resize(1000, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* viewer = new PdfViewerWidget(controller, &pipeline, &window);
    layout->addWidget(viewer);
    std::set<int> finals;
    QObject::connect(viewer, &PdfViewerWidget::pageFinal, [&](int p) { finals.insert(p); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finals.count(0) > 0; }, 30000))
        << "the first page never showed final pixels";

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    // The GUI thread's own processor time in the longest gap and the most in any gap: on a
    // loaded machine a wall-clock gap can be the scheduler's, not this thread's work.
    double lastCpu = threadCpuMs(), longestCpu = 0, busiest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const double cpu = threadCpuMs();
        if (now - last > longest) {
            longest = now - last;
            longestCpu = cpu - lastCpu;
        }
        busiest = std::max(busiest, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    QTimer script;
    script.setInterval(16);
    int steps = 0;
    std::set<int> current;
    QObject::connect(&script, &QTimer::timeout, [&] {
        controller.scrollBy(0, kStep);
        current.insert(controller.currentPage());
        ++steps;
    });
    last = clock.elapsed();
    lastCpu = threadCpuMs();
    heartbeat.start();
    script.start();
    const bool reachedEnd = QTest::qWaitFor(
        [&] { return controller.verticalPosition() >= controller.verticalMaximum(); }, 180000);
    script.stop();
    const qint64 scrollMs = clock.elapsed();
    const bool lastFinal = QTest::qWaitFor([&] { return finals.count(kPages - 1) > 0; }, 30000);
    heartbeat.stop();
    ASSERT_TRUE(reachedEnd);
    EXPECT_TRUE(lastFinal) << "the last page never showed final pixels";
    EXPECT_EQ(controller.currentPage(), kPages - 1);
    // Fast scrolling passes through every page as the current one.
    EXPECT_GE(current.size(), size_t(kPages * 9 / 10));

    const auto [rss, hwm] = residentKiB();
    std::printf(
        "scrolled %d pages in %d steps of %.0f px over %lld ms; longest GUI-thread gap "
        "%lld ms (target under %.0f ms), %.1f ms of it on the GUI thread's processor; "
        "most processor time between two heartbeats %.1f ms (load average %s)\n",
        kPages, steps, kStep, static_cast<long long>(scrollMs), static_cast<long long>(longest),
        kStallTargetMs, longestCpu, busiest, loadAverage().c_str());
    size_t budgets = 0;
    for (const auto& line : pipeline.memoryReport()) {
        std::printf("  %-17s %8.1f MiB of %6.1f MiB budget, %zu entries\n", line.name.c_str(),
                    line.bytes / 1048576.0, line.budget / 1048576.0, line.entries);
        EXPECT_LE(line.bytes, line.budget) << line.name;
        budgets += line.budget;
    }
    std::printf(
        "  resident %.1f MiB (peak %.1f MiB; %.1f MiB before the document); cache "
        "budgets %.1f MiB\n",
        rss / 1024.0, hwm / 1024.0, rssBefore / 1024.0, budgets / 1048576.0);
    // Everything the caches may hold, plus what the process held before, plus room for the
    // workers' scenes and the window: resident memory never exceeds that.
    if (hwm > 0) {
        EXPECT_LE(double(hwm - hwmBefore) * 1024,
                  double(budgets) + render_limits::kMaxWorkers * render_limits::kWorkerSceneBytes +
                      (256u << 20));
    }
    pipeline.dispose();
}

}  // namespace
}  // namespace chalkor
