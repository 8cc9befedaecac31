// Latency from a pointer sample to the live stroke painted: each mouse move is delivered to the
// ink overlay and the overlay repainted at once, over a stroke that grows to 2,000 samples with
// 40 strokes pending. Prints the median and the 99th percentile against one 60 Hz frame.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/editing/ink_overlay.h"

int main(int argc, char** argv) {
    using namespace chalkor;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Bytes file = test_documents::letterPages(1);

    PdfEditingPreferences prefs(std::make_shared<PdfMemoryPreferencesStore>());
    while (!prefs.ready()) app.processEvents();
    PdfEditingController controller(file, prefs);
    controller.setTool(PdfEditTool::ink);
    prefs.setOpacity(0.8);  // the translucent path: an offscreen layer per paint
    for (int s = 0; s < 40; ++s) {
        std::vector<PdfPoint> stroke;
        for (int k = 0; k < 50; ++k) stroke.push_back({50.0 + k * 10, 50.0 + s * 18 + (k % 3)});
        controller.addInkStroke(0, stroke);
    }
    PdfInkOverlay overlay(controller, prefs, 0);
    overlay.setPageGeometry(PdfPageGeometry(PdfRect(0, 0, 612, 792), 0, 1224));  // 2x zoom
    overlay.show();
    auto send = [&](QEvent::Type type, QPointF pos) {
        QMouseEvent e(type, pos, overlay.mapToGlobal(pos),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(&overlay, &e);
    };
    // The overlay paints into an image of the view's size, as the window's backing store would.
    QImage target(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    send(QEvent::MouseButtonPress, {100, 100});
    std::vector<double> ms;
    double area = 0;
    for (int i = 0; i < 2000; ++i) {
        const QPointF pos(100 + 500 * std::sin(i * 0.01), 100 + i * 0.7);
        const auto t0 = std::chrono::steady_clock::now();
        send(QEvent::MouseMove, pos);
        // Only what the sample changed is repainted, as in a real frame.
        const QRect dirty = overlay.liveDirtyRect();
        area += double(dirty.width()) * dirty.height();
        overlay.render(&target, dirty.topLeft(), QRegion(dirty));
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    send(QEvent::MouseButtonRelease, {100, 100});
    if (getenv("CHALKOR_BENCH_TRACE"))
        for (size_t i = 0; i < ms.size(); ++i)
            if (ms[i] > 10) std::printf("slow sample %zu: %.2f ms\n", i, ms[i]);
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2], p99 = ms[ms.size() * 99 / 100];
    std::printf(
        "ink latency, sample to painted stroke (1224 x 1584 view, 40 pending strokes): "
        "median %.2f ms, p99 %.2f ms, mean repainted area %.0f px; one 60 Hz frame is "
        "16.67 ms: %s\n",
        median, p99, area / double(ms.size()), p99 <= 16.67 ? "within" : "over");
    controller.discardInk();
    return 0;
}
