/*
 * Produces page thumbnails on dedicated render worker threads. thumbnail and want put pages into a
 * pending map at a width rounded by bucket. pump sends the page nearest the focus page to the
 * least loaded thread as a record job; drain turns the recorded reply into a raster job on the
 * same thread, and the rastered image into a cache entry plus a ready signal. A 2 ms timer drives
 * drain only while jobs are in flight. followRevision bumps a local revision, forgets pending and
 * in-flight pages, and sends each started thread an update, so older answers are dropped.
 */
#include "pdf_editor/viewer/thumbnail_cache.h"

#include <algorithm>
#include <cmath>

#include "pdf_cos/errors.h"
#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_editor/editing/editing_controller.h"

namespace chalkor {

namespace {
// The thumbnail worker's id among the render threads (the pipeline numbers its own from 0).
constexpr int kThumbnailWorkerId = 1000;
}  // namespace

// Rounds up to a multiple of 64 between 64 and 1024, so nearby widths share one image. Example:
// 150 gives ceil(2.34) = 3, so 192; 0 gives 64; 2000 gives 1024.
int PdfThumbnailCache::bucket(double devicePixels) {
    const double steps = std::ceil(std::max(devicePixels, 1.0) / 64);
    return int(std::clamp(steps * 64, 64.0, 1024.0));
}

// Images are weighed by their QImage bytes, capped by kMaxBytes and kMaxImages, and emptied under
// memory pressure.
PdfThumbnailCache::PdfThumbnailCache(PdfEditingController& editing, QObject* parent)
    : QObject(parent), editing_(editing), images_([] {
          PdfBudgetedCache<std::string, QImage>::Options o;
          o.weigher = [](const QImage& i) { return size_t(i.sizeInBytes()); };
          o.maxWeight = kMaxBytes;
          o.maxEntries = kMaxImages;
          o.rejectOversize = true;
          o.clearsUnderMemoryPressure = true;
          return o;
      }()) {
    // Stored so followRevision acts only when the revision or the document generation moves.
    followedRevision_ = editing_.revision();
    followedGeneration_ = editing_.documentGeneration();
    poll_.setInterval(2);
    // Slots start empty; a thread is created only when a job needs it.
    workers_.resize(kWorkers);
    // The first thread opens its copy of the document now, in the background, so that the
    // first tiles do not wait for it when the panel shows.
    startWorker(0);
    connect(&poll_, &QTimer::timeout, this, [this] { drain(); });
}

PdfThumbnailCache::~PdfThumbnailCache() {
    // Each thread's destructor cancels its jobs and joins, so clearing waits for every thread to
    // return.
    poll_.stop();
    workers_.clear();
}

void PdfThumbnailCache::startWorker(size_t index) {
    // Opened on the controller's current bytes at revision_, the local counter that jobs and
    // replies carry.
    workers_[index] = std::make_unique<PdfRenderWorkerThread>(
        kThumbnailWorkerId + int(index), editing_.bytes(), revision_, inbox_, editing_.password());
}

std::string PdfThumbnailCache::keyOf(int page, int bucketWidth) const {
    // The identity is the page dictionary's object number and generation, so a page keeps its key
    // when it moves; without a reference, or when the lookup throws, the slot index is used.
    // Example: object 12, generation 0, stamp 5, width 192 gives 12.0|5|192.
    auto& document = *editing_.document();
    std::string identity = "slot" + std::to_string(page);
    try {
        if (auto id = document.cos()->referenceTo(document.page(page)->dictionary()))
            identity = std::to_string(id->number) + "." + std::to_string(id->generation);
    } catch (const std::out_of_range&) {
    } catch (const CosException&) {
    }
    return identity + "|" + std::to_string(editing_.pageRenderStamp(page)) + "|" +
           std::to_string(bucketWidth);
}

QImage PdfThumbnailCache::thumbnail(int page, int pixelWidth) {
    if (page < 0 || page >= editing_.document()->pageCount()) return {};
    const int width = bucket(pixelWidth);
    const std::string key = keyOf(page, width);
    // A miss queues the page unless its key already failed; the image arrives later through ready.
    if (auto image = images_.take(key)) return *image;
    if (!failed_.count(key)) {
        // pending_ holds one width per page, so the latest request wins.
        pending_[page] = width;
        pump();
    }
    return {};
}

void PdfThumbnailCache::want(const std::vector<int>& pages, int pixelWidth) {
    // Replaces the whole pending set: pages no longer wanted are not scheduled, though jobs
    // already in flight continue.
    pending_.clear();
    const int width = bucket(pixelWidth);
    const int count = editing_.document()->pageCount();
    for (int page : pages) {
        if (page < 0 || page >= count) continue;
        const std::string key = keyOf(page, width);
        if (!images_.peek(key) && !failed_.count(key)) pending_[page] = width;
    }
    pump();
}

void PdfThumbnailCache::followRevision() {
    if (editing_.revision() == followedRevision_ &&
        editing_.documentGeneration() == followedGeneration_)
        return;
    followedRevision_ = editing_.revision();
    followedGeneration_ = editing_.documentGeneration();
    ++revision_;
    // Failures are forgotten so every page gets another try on the new bytes.
    failed_.clear();
    // Pages in flight belong to the old revision: their answers are dropped.
    inFlight_.clear();
    pending_.clear();
    const Bytes bytes = editing_.bytes();
    const auto& delta = editing_.revisionDelta();
    for (auto& worker : workers_) {
        if (!worker) continue;
        PdfRenderJob update;
        update.kind = PdfRenderJobKind::update;
        update.id = nextJob_++;
        update.revision = revision_;
        update.bytes = bytes;
        // The prefix length is passed only when the delta describes exactly these bytes; 0 makes
        // the thread reopen the document.
        update.baseLength = delta && delta->length == bytes.size() ? delta->baseLength : 0;
        worker->submit(std::move(update));
    }
}

void PdfThumbnailCache::pump() {
    // At most kWorkers times kJobsPerWorker pages are in flight, and a page holds its place
    // through both its record and raster jobs.
    while (!pending_.empty() && inFlight_.size() < size_t(kWorkers * kJobsPerWorker)) {
        // The pending page nearest to the focus page, on the least loaded thread.
        auto best = pending_.begin();
        // With the strict comparison, the first page found keeps the pick on a tie.
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (std::abs(it->first - focus_) < std::abs(best->first - focus_)) best = it;
        const int page = best->first, width = best->second;
        pending_.erase(best);
        // A second thread opens its own copy of the document: worth it for a long queue (the
        // whole document warming), not for a screenful, whose first tile it would delay.
        bool started = false;
        for (size_t i = 1; i < workers_.size(); ++i) started = started || workers_[i];
        // All threads are used once any thread beyond the first exists or the queue reaches
        // kLongQueue; otherwise only thread 0 is used.
        const size_t threads =
            started || pending_.size() + 1 >= kLongQueue ? workers_.size() : size_t(1);
        std::vector<int> load(workers_.size(), 0);
        for (const auto& [id, job] : inFlight_) ++load[job.worker];
        const size_t worker =
            size_t(std::min_element(load.begin(), load.begin() + long(threads)) - load.begin());
        // Even the least loaded thread is full, so the page goes back and the loop stops until
        // drain frees a place.
        if (load[worker] >= kJobsPerWorker) {
            pending_[page] = width;
            break;
        }
        Job job;
        try {
            job.frame = PdfPageFrame::of(*editing_.document()->page(page));
        } catch (const std::out_of_range&) {
            // A page that no longer exists is dropped without being marked failed; a page whose
            // box cannot be read is marked failed.
            continue;
        } catch (const CosException&) {
            failed_[keyOf(page, width)] = true;
            continue;
        }
        job.id = nextJob_++;
        job.page = page;
        job.width = width;
        job.key = keyOf(page, width);
        job.revision = revision_;
        // Pixels per point for the bucket width. Example: 192 on a 612-point-wide page gives about
        // 0.314; a zero-width frame uses 1.
        job.ratio = job.frame.width() > 0 ? width / job.frame.width() : 1;
        job.worker = worker;
        if (!workers_[worker]) startWorker(worker);
        PdfRenderJob record;
        record.kind = PdfRenderJobKind::record;
        record.id = job.id;
        record.revision = revision_;
        record.page = page;
        // Only the record job is sent here; drain sends the raster job once the commands come
        // back.
        workers_[worker]->submit(std::move(record));
        inFlight_[job.id] = job;
    }
    if (!inFlight_.empty()) poll_.start();
}

void PdfThumbnailCache::drain() {
    for (PdfRenderReply& reply : inbox_->takeAll()) {
        if (reply.kind == PdfRenderReplyKind::updateFailed) {
            // That thread starts over on the current bytes; its pages are asked for again.
            for (size_t i = 0; i < workers_.size(); ++i)
                if (workers_[i] && workers_[i]->id() == reply.worker) workers_[i].reset();
            // Jobs on the dropped thread are forgotten; pump starts a fresh thread on the current
            // bytes when that slot is next picked.
            std::erase_if(inFlight_, [&](const auto& entry) {
                return entry.second.worker < workers_.size() && !workers_[entry.second.worker];
            });
            continue;
        }
        auto it = inFlight_.find(reply.id);
        // Replies of forgotten jobs or of an older revision are ignored.
        if (it == inFlight_.end() || reply.revision != it->second.revision) continue;
        Job& job = it->second;
        // The page stays in flight on the same thread, which rasterizes the commands it just
        // recorded.
        if (reply.kind == PdfRenderReplyKind::recorded && workers_[job.worker]) {
            PdfRenderJob raster;
            raster.kind = PdfRenderJobKind::raster;
            raster.id = job.id;
            raster.revision = job.revision;
            raster.page = job.page;
            raster.commands = std::move(reply.commands);
            raster.frame = job.frame;
            raster.ratio = job.ratio;
            workers_[job.worker]->submit(std::move(raster));
            continue;
        }
        // Copied before erasing, since the erase invalidates the reference.
        const Job done = job;
        inFlight_.erase(it);
        if (reply.kind == PdfRenderReplyKind::rastered && !reply.image.isNull()) {
            images_.put(done.key, std::move(reply.image));
            ++rendered_;
            emit ready(done.page);
        } else {
            // Cancellations, failures and null images all mark the key failed; a new revision
            // clears failures, and a new render stamp gives a new key.
            failed_[done.key] = true;
        }
    }
    // Refills the freed places; the timer stops once nothing is in flight.
    pump();
    if (inFlight_.empty()) poll_.stop();
}

}  // namespace chalkor
