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

int PdfThumbnailCache::bucket(double devicePixels) {
    const double steps = std::ceil(std::max(devicePixels, 1.0) / 64);
    return int(std::clamp(steps * 64, 64.0, 1024.0));
}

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
    followedRevision_ = editing_.revision();
    followedGeneration_ = editing_.documentGeneration();
    poll_.setInterval(4);
    connect(&poll_, &QTimer::timeout, this, [this] { drain(); });
}

PdfThumbnailCache::~PdfThumbnailCache() {
    poll_.stop();
    worker_.reset();
}

void PdfThumbnailCache::startWorker() {
    worker_ = std::make_unique<PdfRenderWorkerThread>(kThumbnailWorkerId, editing_.bytes(),
                                                      revision_, inbox_, editing_.password());
}

std::string PdfThumbnailCache::keyOf(int page, int bucketWidth) const {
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
    if (auto image = images_.take(key)) return *image;
    if (!failed_.count(key)) {
        pending_[page] = width;
        pump();
    }
    return {};
}

void PdfThumbnailCache::want(const std::vector<int>& pages, int pixelWidth) {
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
    failed_.clear();
    // The page in flight belongs to the old revision: its answer is dropped.
    inFlight_.reset();
    pending_.clear();
    if (worker_) {
        PdfRenderJob update;
        update.kind = PdfRenderJobKind::update;
        update.id = nextJob_++;
        update.revision = revision_;
        update.bytes = editing_.bytes();
        const auto& delta = editing_.revisionDelta();
        update.baseLength =
            delta && delta->length == update.bytes.size() ? delta->baseLength : 0;
        worker_->submit(std::move(update));
    }
}

void PdfThumbnailCache::pump() {
    if (inFlight_ || pending_.empty()) return;
    // The pending page nearest to the focus page.
    auto best = pending_.begin();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (std::abs(it->first - focus_) < std::abs(best->first - focus_)) best = it;
    const int page = best->first, width = best->second;
    pending_.erase(best);
    auto& document = *editing_.document();
    Job job;
    try {
        job.frame = PdfPageFrame::of(*document.page(page));
    } catch (const std::out_of_range&) {
        return pump();
    } catch (const CosException&) {
        failed_[keyOf(page, width)] = true;
        return pump();
    }
    job.id = nextJob_++;
    job.page = page;
    job.width = width;
    job.key = keyOf(page, width);
    job.revision = revision_;
    job.ratio = job.frame.width() > 0 ? width / job.frame.width() : 1;
    if (!worker_) startWorker();
    PdfRenderJob record;
    record.kind = PdfRenderJobKind::record;
    record.id = job.id;
    record.revision = revision_;
    record.page = page;
    worker_->submit(std::move(record));
    inFlight_ = job;
    poll_.start();
}

void PdfThumbnailCache::drain() {
    for (PdfRenderReply& reply : inbox_->takeAll()) {
        if (reply.kind == PdfRenderReplyKind::updateFailed) {
            // Start over on the current bytes with a fresh thread.
            worker_.reset();
            inFlight_.reset();
            continue;
        }
        if (!inFlight_ || reply.id != inFlight_->id || reply.revision != inFlight_->revision)
            continue;
        Job job = *inFlight_;
        if (reply.kind == PdfRenderReplyKind::recorded) {
            PdfRenderJob raster;
            raster.kind = PdfRenderJobKind::raster;
            raster.id = job.id;
            raster.revision = job.revision;
            raster.page = job.page;
            raster.commands = std::move(reply.commands);
            raster.frame = job.frame;
            raster.ratio = job.ratio;
            worker_->submit(std::move(raster));
            continue;
        }
        inFlight_.reset();
        if (reply.kind == PdfRenderReplyKind::rastered && !reply.image.isNull()) {
            images_.put(job.key, std::move(reply.image));
            ++rendered_;
            emit ready(job.page);
        } else {
            failed_[job.key] = true;
        }
    }
    if (!inFlight_) {
        pump();
        if (!inFlight_) poll_.stop();
    }
}

}  // namespace chalkor
