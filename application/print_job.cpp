/*
 * Prints a snapshot of the document on a worker thread. pdfPrintSnapshot makes the bytes to print,
 * folding any pending ink into a throwaway controller. start() stores the printer and settings and
 * launches run() on a thread. run() reopens the snapshot, renders each chosen page to an image and
 * places it on the printer's page. It posts progress and the outcome to the context object's
 * thread as queued calls. The destructor cancels and joins, so the thread never outlives printer_
 * and settings_.
 */
#include "application/print_job.h"

#include <QMetaObject>
#include <QPainter>
#include <QPrinter>
#include <exception>

#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_editor/canvas/canvas_fonts.h"
#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/editing_preferences.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/printing/print_raster.h"

namespace chalkor {

Bytes pdfPrintSnapshot(const PdfEditingController& controller) {
    Bytes bytes = controller.bytes();
    const int pages = int(controller.document()->pages().size());
    if (pages == 0) throw std::runtime_error("This document has no pages to print.");
    // Without pending ink the current bytes are the snapshot as they stand, and no copy is built.
    if (!controller.hasPendingInk()) return bytes;
    // The ink style of the live preferences, in a store nobody else sees.
    PdfEditingPreferences preferences(std::make_shared<PdfMemoryPreferencesStore>());
    const PdfEditingPreferences& live = controller.preferences();
    for (const char* name : {"color", "strokeWidth", "opacity", "author", "lineStyle", "lineScale"})
        preferences.set(name, live.value(name));
    PdfEditingController copy(bytes, controller.password(), preferences);
    for (int page = 0; page < pages; ++page) {
        const auto& strokes = controller.strokesOn(page);
        const auto& pressures = controller.strokePressuresOn(page);
        // A stroke that has no matching pressure entry is added without pressure.
        for (size_t i = 0; i < strokes.size(); ++i)
            copy.addInkStroke(page, strokes[i], i < pressures.size() ? pressures[i] : std::nullopt);
    }
    // This runs before the copy's bytes are read, so that result carries the strokes replayed
    // above.
    copy.finishInk();
    Bytes result = copy.bytes();
    preferences.dispose();
    return result;
}

PrintJob::~PrintJob() {
    cancel_.cancel();
    if (thread_.joinable()) thread_.join();
}

void PrintJob::start(std::unique_ptr<QPrinter> printer, PrintJobSettings settings, QObject* context,
                     std::function<void(int, int)> progress, std::function<void(QString)> done) {
    // Only one run is allowed at a time. The previous finished thread is joined first, because
    // assigning to a joinable std::thread terminates the program.
    if (running_) throw std::logic_error("a print job is already running");
    if (thread_.joinable()) thread_.join();
    printer_ = std::move(printer);
    settings_ = std::move(settings);
    running_ = true;
    // The thread captures this, so the job must outlive the run, and the destructor ensures that
    // by joining.
    thread_ = std::thread(
        [this, context, progress = std::move(progress), done = std::move(done)]() mutable {
            run(context, std::move(progress), std::move(done));
        });
}

namespace {

// Where a page image goes on the printer's page, in device pixels: fitted into the printable
// area keeping its proportions, or at its size in points; centred either way.
QRectF placement(const QPrinter& printer, const PdfPrintPage& page, PrintScaling scaling) {
    const QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
    QSizeF size;
    if (scaling == PrintScaling::actualSize) {
        // Actual size converts points to device pixels. At 600 dpi, a 595 × 842 pt page becomes
        // about 4958 × 7017 pixels.
        const double perPoint = printer.resolution() / 72.0;
        size = QSizeF(page.widthPoints * perPoint, page.heightPoints * perPoint);
    } else {
        size = QSizeF(page.widthPoints, page.heightPoints);
        // Fit to page keeps proportions. For example, an 842 × 595 page in a 4000 × 6000 area
        // becomes 4000 × about 2827, centred with about 1587 above and below.
        size.scale(area.size(), Qt::KeepAspectRatio);
    }
    // The painter's origin is the top-left corner of the printable area.
    return QRectF(QPointF((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
                  size);
}

}  // namespace

void PrintJob::run(QObject* context, std::function<void(int, int)> progress,
                   std::function<void(QString)> done) {
    QString failure;
    try {
        auto document = PdfDocument::open(settings_.snapshot, settings_.password);
        const int count = int(document->pages().size());
        std::vector<int> pages;
        for (int index : settings_.pages)
            if (index >= 0 && index < count) pages.push_back(index);
        // An empty request means every page. Indices outside the document are dropped, and the job
        // fails only when none is left.
        if (settings_.pages.empty())
            for (int index = 0; index < count; ++index) pages.push_back(index);
        if (pages.empty()) throw std::runtime_error("none of the chosen pages is in the document");
        const int copies = std::max(1, settings_.copies);
        // The printer makes the copies when it can; otherwise they are laid out here.
        const bool ownCopies = !printer_->supportsMultipleCopies() && copies > 1;
        // For example, take 2 pages and 3 copies on a printer without copy support. Collated gives
        // three document runs (1,2,1,2,1,2), while uncollated repeats each page (1,1,1,2,2,2). The
        // total is 6 either way.
        const int pageRuns = ownCopies && !settings_.collate ? copies : 1;
        const int documentRuns = ownCopies && settings_.collate ? copies : 1;
        // When the printer makes the copies itself, both loops run once and the count is handed to
        // it.
        if (!ownCopies) printer_->setCopyCount(copies);
        const int total = int(pages.size()) * pageRuns * documentRuns;
        int finished = 0;
        QPainter painter;
        if (!painter.begin(printer_.get())) throw std::runtime_error("the printer did not start");
        bool firstSheet = true;
        for (int run = 0; run < documentRuns; ++run) {
            for (int index : pages) {
                // Cancellation is checked before each page and each sheet, and the renderer also
                // gets the token.
                cancel_.throwIfCancelled();
                // The snapshot's page as the screen shows it, annotations and all.
                const PdfPage& page = *document->pages().at(size_t(index));
                QImage image = pdfRenderPageForPrint(*document, page, settings_.dpi, &cancel_);
                PdfPrintPage frame;
                PdfPageFrame geometry = PdfPageFrame::of(page);
                frame.widthPoints = geometry.width();
                frame.heightPoints = geometry.height();
                for (int copy = 0; copy < pageRuns; ++copy) {
                    cancel_.throwIfCancelled();
                    // The first sheet uses the page that begin() opened, and each later one asks
                    // for a new page.
                    if (!firstSheet && !printer_->newPage())
                        throw std::runtime_error("the printer refused a new page");
                    firstSheet = false;
                    painter.drawImage(placement(*printer_, frame, settings_.scaling), image);
                    ++finished;
                    // Progress is posted to the context's thread instead of being called on this
                    // worker thread, with the counts captured by value.
                    if (progress)
                        QMetaObject::invokeMethod(
                            context, [progress, finished, total] { progress(finished, total); },
                            Qt::QueuedConnection);
                }
            }
        }
        painter.end();
    } catch (const PdfCancelledException&) {
        // Aborting the print run drops the partial job before the failure is reported.
        printer_->abort();
        failure = "cancelled";
    } catch (const std::exception& e) {
        printer_->abort();
        failure = QString::fromStdString(e.what());
        if (failure.isEmpty()) failure = "failed";
    } catch (...) {
        failure = "failed";
    }
    // This thread's caches go with it.
    pdfReleaseCanvasFontCaches();
    pdfClearCanvasImageCache();
    // running_ is cleared before the done call is posted, so a start() made from that callback
    // does not throw. It then joins this finishing thread.
    running_ = false;
    // An empty failure means success, "cancelled" means a user cancel, and any other text is the
    // error.
    QMetaObject::invokeMethod(
        context,
        [done = std::move(done), failure] {
            if (done) done(failure);
        },
        Qt::QueuedConnection);
}

}  // namespace chalkor
