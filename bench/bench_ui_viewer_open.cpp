// Opens a PDF as the application does at start-up (MainApp with the file as its argument) and
// prints, as wall-clock milliseconds since the epoch, when the first page showed its final
// pixels; then jumps to page 700 (or the last page) and prints how long that page took to show
// its final pixels. scripts/bench-viewer runs it and measures from process start.
//
// usage: bench_ui_viewer_open FILE.pdf [PAGE]
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "application/main_app.h"
#include "host/messaging/messenger.h"
#include "pdf_editor/viewer/render_pipeline.h"
#include "pdf_editor/viewer/viewer_widget.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.pdf [PAGE]\n", argv[0]);
        return 2;
    }
    // Phases of start-up, for the script's breakdown.
    auto mark = [](const char* what) {
        std::printf("mark-epoch-ms %s %lld\n", what,
                    static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    };
    mark("main-entered");
    QApplication application(argc, argv);
    mark("qapplication-ready");
    const int jumpTo = argc > 2 ? std::atoi(argv[2]) - 1 : 699;
    chalkor::Messenger messenger;
    chalkor::MainApp app(messenger.appSide(), {}, {QString::fromLocal8Bit(argv[1])});
    mark("file-opened");
    chalkor::MainPage* page = app.page();
    page->resize(1280, 720);
    page->show();
    chalkor::PdfViewerWidget* viewer = page->viewer();
    if (!viewer) {
        std::fprintf(stderr, "the file did not open\n");
        return 1;
    }
    // When the pipeline first has something new for page 1, and when the viewer first paints.
    chalkor::PdfRenderPipeline* pipeline = page->pipeline();
    auto forward = pipeline->onPageChanged;
    int changes = 0;
    pipeline->onPageChanged = [&, forward](int p) {
        if (p == 0 && changes < 3) {
            ++changes;
            mark(changes == 1   ? "page1-first-update"
                 : changes == 2 ? "page1-second-update"
                                : "page1-third-update");
        }
        if (forward) forward(p);
    };
    struct FirstPaint : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && seen) {
                seen();
                seen = nullptr;
            }
            return false;
        }
    } firstPaint;
    firstPaint.seen = [&] { mark("first-paint"); };
    viewer->viewport()->installEventFilter(&firstPaint);
    int target = std::min(jumpTo, page->viewerController()->pageCount() - 1);
    QElapsedTimer jump;
    bool jumped = false;
    QObject::connect(viewer, &chalkor::PdfViewerWidget::pageFinal, [&](int p) {
        if (!jumped && p == 0) {
            std::printf("first-page-final-epoch-ms %lld\n",
                        static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            std::fflush(stdout);
            jumped = true;
            // Let the first frame settle before the jump, as a user would.
            QTimer::singleShot(200, [&] {
                jump.start();
                page->viewerController()->jumpToPage(target);
            });
        } else if (jumped && jump.isValid() && p == target) {
            std::printf("jump-page %d final-ms %.1f\n", target + 1, jump.nsecsElapsed() / 1e6);
            std::fflush(stdout);
            QApplication::quit();
        }
    });
    QTimer::singleShot(120000, [] {
        std::fprintf(stderr, "timed out\n");
        QApplication::exit(1);
    });
    return QApplication::exec();
}
