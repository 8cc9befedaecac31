#pragma once
// A render worker: one std::thread with its own PdfDocument over an immutable snapshot of the
// document bytes. It takes jobs from a queue one at a time (record a page into encoded render
// commands; rasterize encoded commands into an image of a page or a region; follow a new
// revision) and answers into an inbox that the GUI thread drains. Nothing is shared with the
// GUI thread but the queue, the inbox and each job's cancellation token; byte buffers and images
// are moved through them.

#include <QImage>
#include <QRect>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "pdf_cos/bytes.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_graphics/cancellation.h"

namespace chalkor {

enum class PdfRenderJobKind { record, raster, update, trim };

struct PdfRenderJob {
    PdfRenderJobKind kind = PdfRenderJobKind::record;
    uint64_t id = 0;
    // The revision the job belongs to; an update moves the worker to this one.
    int64_t revision = 0;
    int page = 0;
    // record: draw annotations; commands past the limit are left out.
    bool annotations = true;
    std::optional<size_t> commandLimit;
    // raster: the encoded commands, the page's frame, the ratio of the page's pixel grid, the
    // part of that grid to draw (the whole page when empty), and the ratio images decode at.
    Bytes commands;
    PdfPageFrame frame;
    double ratio = 1;
    QRect pixels;
    // update: the new revision's bytes (an immutable snapshot) and the pages it changed (none:
    // every page). `baseLength` is the prefix the new bytes share with the held ones.
    Bytes bytes;
    size_t baseLength = 0;
    std::optional<std::set<int>> changedPages;
    std::shared_ptr<PdfCancellationToken> cancel;
};

enum class PdfRenderReplyKind { recorded, rastered, cancelled, failed, updated, updateFailed };

struct PdfRenderReply {
    PdfRenderReplyKind kind = PdfRenderReplyKind::failed;
    int worker = 0;
    uint64_t id = 0;
    int64_t revision = 0;
    int page = 0;
    Bytes commands;
    size_t commandCount = 0;
    QImage image;
    std::string reason;
    // Bytes the thread's scene and image caches hold after the job.
    size_t workerCacheBytes = 0;
};

// Where workers answer; the GUI side drains it on its own thread. Workers touch nothing but
// this lock and deque, so no Qt object is ever used from a worker thread.
class PdfRenderInbox {
public:
    void post(PdfRenderReply reply);
    std::deque<PdfRenderReply> takeAll();

private:
    std::mutex mutex_;
    std::deque<PdfRenderReply> replies_;
};

class PdfRenderWorkerThread {
public:
    // Starts the thread, which opens its own document over `bytes` and answers with an updated
    // reply of `revision` (or updateFailed with the reason, after which every job fails).
    // `password` opens a protected document.
    PdfRenderWorkerThread(int id, Bytes bytes, int64_t revision,
                          std::shared_ptr<PdfRenderInbox> inbox, std::string password = {});
    // Cancels what runs and joins.
    ~PdfRenderWorkerThread();
    PdfRenderWorkerThread(const PdfRenderWorkerThread&) = delete;
    PdfRenderWorkerThread& operator=(const PdfRenderWorkerThread&) = delete;

    int id() const { return id_; }
    void submit(PdfRenderJob job);
    // Asks the thread to stop after its current job and cancels that job; does not wait.
    void stop();
    // True once the thread has left its loop (then joining does not block).
    bool finished() const { return finished_.load(std::memory_order_acquire); }

private:
    void run(Bytes bytes, int64_t revision, std::string password);

    const int id_;
    std::shared_ptr<PdfRenderInbox> inbox_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PdfRenderJob> queue_;
    std::shared_ptr<PdfCancellationToken> running_;
    bool stopping_ = false;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace chalkor
