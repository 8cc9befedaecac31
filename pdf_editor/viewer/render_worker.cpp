/*
 * Runs each render worker: a thread that opens its own document over a byte snapshot, posts an
 * updated or updateFailed reply for that opening, then takes queued jobs one at a time until
 * stopped. process routes each job: an update moves WorkerState to a new revision by extending the
 * document in place or reopening it, a record job encodes a page's commands, a raster job decodes
 * those commands into a cached scene and paints it, and a trim drops caches without answering.
 * Every other job ends in one reply posted to the shared inbox, carrying the job's id, revision
 * and page plus the thread's cache bytes; exceptions become failed, updateFailed or cancelled
 * replies.
 */
#include "pdf_editor/viewer/render_worker.h"

#include <cstdio>
#include <list>

#include "pdf_cos/errors.h"
#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_editor/budgeted_cache.h"
#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_editor/canvas/page_recording.h"
#include "pdf_editor/viewer/raster_geometry.h"
#include "pdf_editor/viewer/render_limits.h"
#include "pdf_graphics/command_codec.h"

namespace chalkor {

// Appended under the lock, so any number of threads may post while the GUI side drains.
void PdfRenderInbox::post(PdfRenderReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

// Swaps the whole deque out under the lock: the caller gets every reply posted so far in posting
// order, and later posts land in the next batch.
std::deque<PdfRenderReply> PdfRenderInbox::takeAll() {
    std::lock_guard lock(mutex_);
    std::deque<PdfRenderReply> out;
    out.swap(replies_);
    return out;
}

namespace {

// Decoded commands and images of one recorded page at one image ratio, kept by the thread so
// that the tiles of a page do not decode the same list again.
struct WorkerScene {
    PdfCommandList commands;
    PdfCanvasImages images;
    size_t bytes = 0;
};

// What the thread owns: its document (over its own view of the bytes), the pipeline revision
// the document stands at, and its scenes.
class WorkerState {
public:
    // Scenes are weighed by the bytes sceneFor totals for them (decoded images plus encoded
    // commands) and capped by both the worker scene byte budget and an entry count.
    WorkerState()
        : scenes_([] {
              PdfBudgetedCache<std::string, std::shared_ptr<WorkerScene>>::Options o;
              o.weigher = [](const std::shared_ptr<WorkerScene>& s) { return s->bytes; };
              o.maxWeight = render_limits::kWorkerSceneBytes;
              o.maxEntries = render_limits::kWorkerSceneEntries;
              o.rejectOversize = true;
              return o;
          }()) {}

    std::shared_ptr<PdfDocument> document;
    std::string password;
    Bytes held;
    // -1 until the first open; after a failed first open, run sets it to the requested revision.
    int64_t revision = -1;
    // Set once an open or update failed: the thread then answers every job with a failure.
    std::string broken;

    // Drops the old document, the scenes and the canvas image cache before parsing, so two
    // documents are not held at once. held and revision change only when PdfDocument::open
    // returns; if it throws, document stays null.
    void open(const Bytes& bytes, int64_t toRevision) {
        document.reset();
        scenes_.clear();
        pdfClearCanvasImageCache();
        document = PdfDocument::open(bytes, password);
        held = bytes;
        revision = toRevision;
    }

    void update(const PdfRenderJob& job) {
        scenes_.clear();
        bool extended = false;
        // In-place extension needs a held document, new bytes longer than the held ones, and a
        // shared prefix equal to everything held. Example: held 10,000 bytes and a job of 10,400
        // bytes with baseLength 10,000 extends; a baseLength of 0 or 9,000 reopens from scratch.
        if (document && job.baseLength == held.size() && job.bytes.size() > held.size()) {
            try {
                document->applyIncrementalUpdate(job.bytes);
                held = job.bytes;
                revision = job.revision;
                extended = true;
            } catch (const CosException&) {
                // The in-place extension gave up; a fresh parse may still read the revision.
            }
        }
        // Also the path after a CosException from the extension; any other exception, or a failing
        // reopen, leaves update and becomes an updateFailed reply in run.
        if (!extended) open(job.bytes, job.revision);
    }

    PdfRenderReply record(const PdfRenderJob& job) {
        PdfRenderReply reply;
        // at() throws for a page past the document's count, which run turns into a failed reply.
        const PdfPage& page = *document->pages().at(size_t(job.page));
        PdfPageRecording recording =
            pdfRecordPage(*document, page, job.annotations, job.cancel.get());
        PdfCommandEncodeOptions options;
        options.compactStateScopes = true;
        options.document = document->cos().get();
        options.imagePlaceholders = true;
        options.commandLimit = job.commandLimit;
        auto encoded = serializeCommands(recording.commands, options);
        if (!encoded) throw std::runtime_error("page commands could not be encoded");
        reply.kind = PdfRenderReplyKind::recorded;
        // The size of the whole recording, even when commandLimit cuts what was encoded.
        reply.commandCount = recording.commands.size();
        reply.commands = Bytes::adopt(std::move(*encoded));
        return reply;
    }

    PdfRenderReply raster(const PdfRenderJob& job) {
        std::shared_ptr<WorkerScene> scene = sceneFor(job);
        // Checked after the scene is built, since decoding may take long.
        if (job.cancel) job.cancel->throwIfCancelled();
        PdfRenderReply reply;
        reply.kind = PdfRenderReplyKind::rastered;
        // An empty pixel rectangle paints the whole page; otherwise only that part of the page's
        // pixel grid is painted, with the token passed so a tile can stop midway.
        if (job.pixels.isEmpty())
            reply.image = pdfRenderPageImage(job.frame, scene->commands, scene->images, job.ratio);
        else
            reply.image = pdfRenderPageRegion(job.frame, scene->commands, scene->images, job.ratio,
                                              job.pixels, job.cancel.get());
        return reply;
    }

    size_t cacheBytes() const { return scenes_.totalWeight() + pdfCanvasImageCacheBytes(); }
    // Run after every job: once the canvas image cache passes the worker budget, it is emptied
    // entirely rather than trimmed.
    void boundImageCache() {
        if (pdfCanvasImageCacheBytes() > render_limits::kWorkerImageCacheBytes)
            pdfClearCanvasImageCache();
    }

    // Scenes, canvas images and the document's decoded stream cache go; the document itself stays
    // open.
    void trim() {
        scenes_.clear();
        pdfClearCanvasImageCache();
        if (document) document->cos()->trimDecodedStreamCache();
    }

private:
    std::shared_ptr<WorkerScene> sceneFor(const PdfRenderJob& job) {
        // Keyed by page, revision, the address and length of the encoded buffer, and the ratio in
        // 1/1024 steps, so the tiles of one record at one ratio share one decode. Example: ratio
        // 1.5 gives 1536, and 1.5004 gives the same key.
        std::string key = std::to_string(job.page) + ":" + std::to_string(job.revision) + ":" +
                          std::to_string(reinterpret_cast<uintptr_t>(job.commands.data())) + ":" +
                          std::to_string(job.commands.size()) + ":" +
                          std::to_string(std::llround(job.ratio * 1024));
        if (auto found = scenes_.take(key)) return *found;
        auto scene = std::make_shared<WorkerScene>();
        scene->commands = deserializeCommands(job.commands);
        std::vector<PdfImageRequestPtr> requests;
        collectImageRequests(scene->commands, requests, /*distinctCells=*/true);
        // The commands may come from another thread's document. Its revision counter can
        // differ from ours, but the job's revision equals ours (updates are barriers), so the
        // object numbers name the same objects here.
        int64_t own = document->cos()->revision();
        for (auto& request : requests) {
            if (request && request->reference && request->referenceRevision &&
                *request->referenceRevision != own) {
                // The copy is what changes, so the request held inside the decoded commands keeps
                // its own revision.
                auto copy = std::make_shared<PdfImageRequest>(*request);
                copy->referenceRevision = own;
                request = std::move(copy);
            }
        }
        PdfCanvasImageOptions imageOptions;
        imageOptions.maxImagePixelRatio = job.ratio;
        imageOptions.imageDecodeHeadroom = 1.0;
        scene->images = decodeCanvasImages(document->cos().get(), requests, imageOptions);
        // The scene's weight is every decoded image's bytes plus the encoded commands.
        for (const auto& [k, image] : scene->images) scene->bytes += size_t(image.sizeInBytes());
        scene->bytes += job.commands.size();
        scenes_.put(key, scene);
        return scene;
    }

    PdfBudgetedCache<std::string, std::shared_ptr<WorkerScene>> scenes_;
};

// A failed update must answer updateFailed so the host knows the worker did not reach the new
// revision; every other job answers failed.
PdfRenderReply failure(const PdfRenderJob& job, std::string reason) {
    PdfRenderReply reply;
    reply.kind = job.kind == PdfRenderJobKind::update ? PdfRenderReplyKind::updateFailed
                                                      : PdfRenderReplyKind::failed;
    reply.reason = std::move(reason);
    return reply;
}

PdfRenderReply process(WorkerState& state, const PdfRenderJob& job) {
    switch (job.kind) {
        case PdfRenderJobKind::update: {
            // Clearing first lets an update revive a broken worker; if the update throws, run
            // marks it broken again.
            state.broken.clear();
            state.update(job);
            PdfRenderReply reply;
            reply.kind = PdfRenderReplyKind::updated;
            return reply;
        }
        case PdfRenderJobKind::trim:
            // run never posts a reply for a trim, so this empty reply is discarded.
            if (state.broken.empty()) state.trim();
            return {};
        case PdfRenderJobKind::record:
        case PdfRenderJobKind::raster:
            break;
    }
    // Checked before the revision test, so a broken worker reports why it has no document.
    if (!state.broken.empty()) return failure(job, "worker has no document: " + state.broken);
    // Belt and braces behind the host's barrier: a job of another revision is never served
    // from this document.
    if (job.revision != state.revision)
        return failure(job, "job of revision " + std::to_string(job.revision) +
                                " reached a worker at revision " + std::to_string(state.revision));
    // A job cancelled while queued is answered without touching the document.
    if (job.cancel && job.cancel->isCancelled()) {
        PdfRenderReply reply;
        reply.kind = PdfRenderReplyKind::cancelled;
        return reply;
    }
    return job.kind == PdfRenderJobKind::record ? state.record(job) : state.raster(job);
}

}  // namespace

PdfRenderWorkerThread::PdfRenderWorkerThread(int id, Bytes bytes, int64_t revision,
                                             std::shared_ptr<PdfRenderInbox> inbox,
                                             std::string password)
    : id_(id), inbox_(std::move(inbox)) {
    // The thread starts at once; the lambda owns the bytes and password, and thread_ is assigned
    // in the constructor body after every other member exists.
    thread_ = std::thread(
        [this, bytes = std::move(bytes), revision, password = std::move(password)]() mutable {
            run(std::move(bytes), revision, std::move(password));
        });
}

// stop cancels the running and queued jobs, and the join then waits for the current job to return.
PdfRenderWorkerThread::~PdfRenderWorkerThread() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void PdfRenderWorkerThread::submit(PdfRenderJob job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    wake_.notify_one();
}

void PdfRenderWorkerThread::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Queued jobs are cancelled too, but the loop leaves on stopping_ before taking any of them.
    if (running_) running_->cancel();
    for (auto& job : queue_)
        if (job.cancel) job.cancel->cancel();
    wake_.notify_one();
}

void PdfRenderWorkerThread::run(Bytes bytes, int64_t revision, std::string password) {
    // Nothing may leave the thread's entry: every failure becomes a reply with its reason.
    try {
        WorkerState state;
        state.password = std::move(password);
        try {
            state.open(bytes, revision);
            PdfRenderReply reply;
            reply.kind = PdfRenderReplyKind::updated;
            reply.worker = id_;
            reply.revision = revision;
            inbox_->post(std::move(reply));
        } catch (const std::exception& e) {
            // broken makes every later record or raster job fail until an update succeeds.
            state.broken = e.what();
            state.revision = revision;
            PdfRenderReply reply;
            reply.kind = PdfRenderReplyKind::updateFailed;
            reply.worker = id_;
            reply.revision = revision;
            reply.reason = std::string("document could not be opened: ") + e.what();
            inbox_->post(std::move(reply));
        }
        // Empties the argument, which the loop no longer needs; state.held was assigned from it
        // when the open succeeded.
        bytes = Bytes();
        for (;;) {
            PdfRenderJob job;
            {
                std::unique_lock lock(mutex_);
                // stopping_ wins over a non-empty queue, so remaining jobs are left unprocessed.
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) break;
                job = std::move(queue_.front());
                queue_.pop_front();
                // Published under the lock so stop() can cancel the job while it runs.
                running_ = job.cancel;
            }
            PdfRenderReply reply;
            try {
                reply = process(state, job);
            } catch (const PdfCancelledException&) {
                // A cancellation thrown midway gets the same answer as one seen before starting.
                reply = PdfRenderReply{};
                reply.kind = PdfRenderReplyKind::cancelled;
            } catch (const std::bad_alloc&) {
                reply = failure(job, "out of memory");
            } catch (const std::exception& e) {
                reply = failure(job, e.what());
            }
            // Only a failed update marks the worker broken; a failed record or raster leaves it
            // usable.
            if (reply.kind == PdfRenderReplyKind::updateFailed) state.broken = reply.reason;
            state.boundImageCache();
            {
                std::lock_guard lock(mutex_);
                running_.reset();
            }
            if (job.kind == PdfRenderJobKind::trim) continue;
            // The identity fields come from the job, so the host can match the reply by id and
            // drop it by revision, whatever process left in them.
            reply.worker = id_;
            reply.id = job.id;
            reply.revision = job.revision;
            reply.page = job.page;
            reply.workerCacheBytes = state.cacheBytes();
            inbox_->post(std::move(reply));
        }
    } catch (const std::exception& e) {
        // Only the inbox itself can get here (out of memory while posting); the host sees the
        // thread finished without an answer and replaces it.
        std::fprintf(stderr, "pdf-render-worker %d stopped: %s\n", id_, e.what());
    }
    // Set on every way out of the loop, including after the outer catch; the release pairs with
    // the acquire in finished().
    finished_.store(true, std::memory_order_release);
}

}  // namespace chalkor
