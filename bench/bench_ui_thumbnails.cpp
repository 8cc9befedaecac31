// Opens the thumbnails panel on a document and prints how long the first screenful of tiles took
// to show their pictures, then has every page's thumbnail made and prints the time, the pages per
// second and the thumbnail cache's largest resident bytes and entries against its budget.
// bench/thumbnails-vs-pdftoppm makes a 1,000-page file and prints the ratio to pdftoppm drawing
// the same thumbnails.
//
// usage: bench_ui_thumbnails FILE.pdf [PANEL_HEIGHT]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "application/page_thumbnails.h"
#include "pdf_editor/editing/editing_preferences.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/viewer/render_pipeline.h"

using namespace chalkor;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.pdf [PANEL_HEIGHT]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const QByteArray data = file.readAll();
    PdfEditingPreferences preferences(std::make_shared<PdfMemoryPreferencesStore>());
    PdfEditingController editing(
        Bytes::copyOf(std::string_view(data.constData(), size_t(data.size()))), preferences);
    PdfViewerController viewer;
    viewer.setPages(PdfViewerPage::of(PdfRenderPipeline::framesOf(*editing.document())));
    const int pages = viewer.pageCount();

    // The panel is made with the editor; the clock runs from when it shows.
    PdfThumbnailSidebar panel(editing, viewer, {});
    panel.resize(160, argc > 2 ? std::atoi(argv[2]) : 900);
    QElapsedTimer clock;
    clock.start();
    panel.show();
    PdfThumbnailList* list = panel.list();
    PdfThumbnailCache& cache = panel.cache();

    size_t maxBytes = 0, maxEntries = 0;
    double firstScreen = -1;
    bool warming = false;
    int screenful = 0;
    auto sample = [&] {
        maxBytes = std::max(maxBytes, cache.bytes());
        maxEntries = std::max(maxEntries, cache.entries());
    };
    // The tiles that show: every one of them has its picture.
    auto screenDone = [&] {
        const int width = int(list->tileWidth() * list->devicePixelRatioF());
        int shown = 0;
        for (int p = 0; p < list->count(); ++p) {
            const QRect r = list->visualItemRect(list->item(p));
            if (!r.intersects(list->viewport()->rect())) continue;
            ++shown;
            if (cache.thumbnail(p, width).isNull()) return 0;
        }
        return shown;
    };
    QObject::connect(&cache, &PdfThumbnailCache::ready, [&](int) {
        sample();
        if (firstScreen < 0) {
            if (const int shown = screenDone()) {
                firstScreen = clock.nsecsElapsed() / 1e6;
                screenful = shown;
                std::printf("first-screenful tiles %d ms %.1f\n", shown, firstScreen);
                std::fflush(stdout);
                // Then every page, nearest to the first one first.
                warming = true;
                clock.restart();
                std::vector<int> all(static_cast<size_t>(pages));
                for (int p = 0; p < pages; ++p) all[size_t(p)] = p;
                cache.setFocus(0);
                cache.want(all, int(list->tileWidth() * list->devicePixelRatioF()));
            }
        } else if (warming && cache.idle()) {
            const double ms = clock.nsecsElapsed() / 1e6;
            std::printf("all-thumbnails pages %d ms %.1f pages-per-second %.1f\n", pages, ms,
                        pages / (ms / 1000));
            std::printf("cache max-bytes %zu budget %zu max-entries %zu limit %zu %s\n", maxBytes,
                        PdfThumbnailCache::kMaxBytes, maxEntries, PdfThumbnailCache::kMaxImages,
                        maxBytes <= PdfThumbnailCache::kMaxBytes &&
                                maxEntries <= PdfThumbnailCache::kMaxImages
                            ? "within-budget"
                            : "OVER-BUDGET");
            std::printf("tile-width-px %d screenful %d rendered %llu\n",
                        int(list->tileWidth() * list->devicePixelRatioF()), screenful,
                        static_cast<unsigned long long>(cache.rendered()));
            std::fflush(stdout);
            QApplication::quit();
        }
    });
    QTimer::singleShot(600000, [] {
        std::fprintf(stderr, "timed out\n");
        QApplication::exit(1);
    });
    return QApplication::exec();
}
