#pragma once
// Printing a board: a snapshot of the document with its pending ink committed into a private
// copy (the live document, its undo history and its pending ink stay as they are), then every
// chosen page rendered as the screen shows it and laid onto the printer's pages on a thread of
// its own, with progress and cancellation.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_graphics/cancellation.h"

class QPrinter;

namespace chalkor {

class PdfEditingController;

// The document's current bytes with the pending ink of every page committed, made by a second
// editing controller over a copy, with the live ink style. Throws "This document has no pages
// to print." for an empty document.
Bytes pdfPrintSnapshot(const PdfEditingController& controller);

enum class PrintScaling { fitToPage, actualSize };

struct PrintJobSettings {
    Bytes snapshot;
    std::string password;
    // Pages by index from 0, in printing order; empty prints every page.
    std::vector<int> pages;
    int copies = 1;
    bool collate = true;
    PrintScaling scaling = PrintScaling::fitToPage;
    double dpi = 200;
};

// One print run on its own thread. The printer belongs to the job from start() on. progress
// and done are called on the thread of `context` (queued); done receives an empty string on
// success, "cancelled", or the failure. The destructor cancels and waits.
class PrintJob {
public:
    PrintJob() = default;
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    void start(std::unique_ptr<QPrinter> printer, PrintJobSettings settings, QObject* context,
               std::function<void(int done, int total)> progress,
               std::function<void(QString failure)> done);
    void cancel() { cancel_.cancel(); }
    bool running() const { return running_; }

private:
    void run(QObject* context, std::function<void(int, int)> progress,
             std::function<void(QString)> done);

    std::unique_ptr<QPrinter> printer_;
    PrintJobSettings settings_;
    PdfCancellationToken cancel_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace chalkor
