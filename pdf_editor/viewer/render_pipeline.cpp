/*
 * Keeps the page render state on the GUI thread and hands record, preview, base and tile jobs to a
 * small pool of worker threads, whose replies come back through a shared inbox that a timer
 * drains. Callers change what is wanted through setViewport, updateRevision (or followController)
 * and setCommandLimit, and each of these ends in pump, which runs dispatchJobs: nextJob picks the
 * next job and dispatch files it in inFlight_ and inFlightTags_. drainInbox passes each reply to
 * apply, which stores the result in a cache and calls notify, and piecesFor then reads those
 * caches for drawing. Each page carries a stamp, the revision at which it last changed, and every
 * tag and cache key holds that stamp, so a result for an older drawing of a page is never shown.
 * The poll timer runs only while outstanding() reports work, and dispose stops every thread before
 * it clears the caches.
 */
#include "pdf_editor/viewer/render_pipeline.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_editor/editing/editing_controller.h"

namespace chalkor {

namespace {

// Counts 4 bytes per pixel whatever the image format; this is the weight of base rasters and the
// size of previous rasters in memoryReport.
size_t imageBytes(const QImage& image) {
    return size_t(image.width()) * size_t(image.height()) * 4;
}

// Relative tolerance of 1e-9: for example 2.0 and 2.000000001 match. When both values are 0 the
// tolerance is 0, so 0 matches only 0.
bool sameRatio(double a, double b) {
    return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// Rejects NaN and infinite coordinates, which would make the later floor, ceil and int casts
// meaningless.
bool finiteRect(const QRectF& r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) &&
           std::isfinite(r.height());
}

// The tiles of a page's pixel grid at ratio `r` that meet `region` (laid-out points).
struct TileRange {
    // Inclusive column and row bounds. The defaults, with c1 and r1 at -1, make an empty range:
    // loops from c0 to c1 run zero times, and the tile count (c1 - c0 + 1) * (r1 - r0 + 1) comes
    // out as 0.
    int64_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;
};

// Scales the region to pixels, rounds outward and clamps to the grid. Example: left 100 and right
// 300 at r = 4 give x0 = 400 and x1 = 1200, so the columns run from 400 / 512 = 0 to 1199 / 512 =
// 2.
TileRange tileRange(const PdfPagePixels& px, double r, const QRectF& region) {
    TileRange t;
    const int64_t size = render_limits::kTileSize;
    double x0 = std::clamp(std::floor(region.left() * r), 0.0, double(px.width));
    double x1 = std::clamp(std::ceil(region.right() * r), 0.0, double(px.width));
    double y0 = std::clamp(std::floor(region.top() * r), 0.0, double(px.height));
    double y1 = std::clamp(std::ceil(region.bottom() * r), 0.0, double(px.height));
    // The region lies wholly off the page or has no area: the empty default is returned.
    if (x1 <= x0 || y1 <= y0) return t;
    t.c0 = int64_t(x0) / size;
    // x1 is exclusive, hence the minus one: x1 = 1024 ends at column 1, not 2.
    t.c1 = (int64_t(x1) - 1) / size;
    t.r0 = int64_t(y0) / size;
    t.r1 = (int64_t(y1) - 1) / size;
    return t;
}

// Edge tiles are clipped to the grid. Example: a width of 1300 at column 2 gives x = 1024 and
// width min(512, 276) = 276. nextJob asks for tiles only when both grid sides are at most
// kMaxTileGridSide (2^30), so the int casts hold there.
QRect tilePixels(const PdfPagePixels& px, int64_t column, int64_t row) {
    const int64_t size = render_limits::kTileSize;
    int64_t x = column * size, y = row * size;
    return QRect(int(x), int(y), int(std::min(size, px.width - x)),
                 int(std::min(size, px.height - y)));
}

}  // namespace

PdfRenderPipeline::PdfRenderPipeline(Bytes bytes, std::vector<PdfPageFrame> frames,
                                     PdfRenderPipelineOptions options)
    : options_(std::move(options)),
      snapshot_(std::move(bytes)),
      frames_(std::move(frames)),
      stamps_(frames_.size(), 0),
      inbox_(std::make_shared<PdfRenderInbox>()),
      poll_(std::make_unique<QTimer>()),
      records_([this] {
          // Records are weighed by the size of their encoded commands and are bounded both by
          // bytes and by entry count.
          PdfBudgetedCache<RecordKey, Record, RecordKeyHash>::Options o;
          o.weigher = [](const Record& r) { return r.commands.size(); };
          o.maxWeight = options_.recordCacheBytes;
          o.maxEntries = options_.recordCacheEntries;
          o.rejectOversize = true;
          o.clearsUnderMemoryPressure = true;
          return o;
      }()),
      bases_([this] {
          // Base rasters are keyed by page index, weighed at 4 bytes per pixel and bounded by
          // bytes only.
          PdfBudgetedCache<int, BaseRaster>::Options o;
          o.weigher = [](const BaseRaster& b) { return imageBytes(b.image); };
          o.maxWeight = options_.baseRasterBytes;
          o.rejectOversize = true;
          o.clearsUnderMemoryPressure = true;
          return o;
      }()),
      tiles_(options_.tileCacheBytes),
      previews_(options_.previewEntries, options_.previewBytes) {
    // The timer drives drainInbox; updatePolling starts it only while jobs or updates are
    // outstanding.
    poll_->setInterval(kPollIntervalMs);
    QObject::connect(poll_.get(), &QTimer::timeout, [this] { drainInbox(); });
    // Fewer than kPoolMinPages pages get a single thread; otherwise the requested count is clamped
    // to 1..kMaxWorkers. Example: 8 requested on a 40-page document gives 4.
    int count = int(frames_.size()) < render_limits::kPoolMinPages
                    ? 1
                    : std::clamp(options_.workerCount, 1, render_limits::kMaxWorkers);
    // One more than the regular count leaves room for the urgent slot that dispatchJobs may
    // append.
    slots_.reserve(size_t(count) + 1);
    for (int i = 0; i < count; ++i) {
        slots_.emplace_back();
        spawn(slots_.back());
    }
    // spawn leaves each slot awaiting the current revision, so outstanding() is true and polling
    // starts until the workers report that they are ready.
    updatePolling();
}

// dispose returns at once when it has already run.
PdfRenderPipeline::~PdfRenderPipeline() {
    dispose();
}

std::vector<PdfPageFrame> PdfRenderPipeline::framesOf(PdfDocument& document) {
    std::vector<PdfPageFrame> frames;
    for (const auto& page : document.pages()) frames.push_back(PdfPageFrame::of(*page));
    return frames;
}

// A new slot takes no job until an `updated` reply for revision_ clears awaiting in apply. If the
// thread cannot start, the slot keeps no thread and failedAt records the revision; updateRevision
// then tries a fresh thread at the next revision.
void PdfRenderPipeline::spawn(Slot& slot) {
    slot.busy = false;
    slot.awaiting = revision_;  // until the thread has opened its document
    slot.failedAt = -1;
    try {
        slot.thread = std::make_unique<PdfRenderWorkerThread>(nextWorkerId_++, snapshot_, revision_,
                                                              inbox_, options_.password);
    } catch (const std::exception& e) {
        ++stats_.failures;
        stats_.lastFailure = std::string("render worker could not start: ") + e.what();
        slot.failedAt = revision_;
        slot.awaiting = -1;
    }
}

// The thread is told to stop and parked in retired_, so joining never blocks here. Its in-flight
// jobs are cancelled and forgotten, which frees their tags for nextJob and makes their late
// replies count as stale in apply.
void PdfRenderPipeline::retire(Slot& slot) {
    if (!slot.thread) return;
    int id = slot.thread->id();
    slot.thread->stop();
    workerBytes_.erase(id);
    retired_.push_back(std::move(slot.thread));
    for (auto it = inFlight_.begin(); it != inFlight_.end();) {
        if (it->second.worker == id) {
            it->second.cancel->cancel();
            inFlightTags_.erase(it->second.tag);
            it = inFlight_.erase(it);
        } else {
            ++it;
        }
    }
    slot.busy = false;
    slot.awaiting = -1;
}

// Only threads that have already finished are dropped, and joining those does not block.
void PdfRenderPipeline::reapRetired() {
    // Joining a finished thread does not block.
    std::erase_if(retired_, [](const auto& t) { return t->finished(); });
}

void PdfRenderPipeline::dispose() {
    if (disposed_) return;
    disposed_ = true;
    // With the timer gone, drainInbox can no longer be triggered by a timeout.
    poll_.reset();
    // Every slot is retired before retired_ is cleared, so each joined thread has already been
    // told to stop.
    for (auto& slot : slots_) retire(slot);
    retired_.clear();  // joins; every thread was told to stop and its job cancelled
    slots_.clear();
    inFlight_.clear();
    inFlightTags_.clear();
    // Replies that have not been applied are discarded.
    inbox_->takeAll();
    records_.clear();
    bases_.clear();
    tiles_.clear();
    previews_.clear();
    previous_.clear();
}

// Work counts as outstanding when a job is in flight or when a live slot is busy or still waiting
// for a revision update.
bool PdfRenderPipeline::outstanding() const {
    if (!inFlight_.empty()) return true;
    for (const auto& slot : slots_)
        if (slot.thread && (slot.busy || slot.awaiting >= 0)) return true;
    return false;
}

// After dispose poll_ is null, so this does nothing.
void PdfRenderPipeline::updatePolling() {
    if (!poll_) return;
    if (outstanding()) {
        if (!poll_->isActive()) poll_->start();
    } else {
        poll_->stop();
    }
}

// The key holds the page's stamp, the annotations flag and limitKey(), so a change of any of them
// misses the cache instead of reusing an old record.
PdfRenderPipeline::RecordKey PdfRenderPipeline::recordKey(int page) const {
    return RecordKey{page, stamps_[size_t(page)], options_.annotations, limitKey()};
}

// The base raster is held to kBaseRasterMaxPixels (4 megapixels) and kBaseRasterMaxSide (8192)
// whatever the zoom.
PdfRasterSize PdfRenderPipeline::baseTarget(int page, double pixelsPerPoint) const {
    return pdfClampedRasterSize(frames_.at(size_t(page)), pixelsPerPoint,
                                render_limits::kBaseRasterMaxPixels,
                                render_limits::kBaseRasterMaxSide);
}

// Maps each old index to its new index, but only when the new frames are a permutation of the old
// ones by identity with unchanged crop box, rotation and user unit. Example: old identities [7, 3,
// 9] and new [3, 9, 7] give [2, 0, 1]. A different count, a negative or repeated identity, an
// unknown identity or a changed geometry gives nullopt.
std::optional<std::vector<int>> PdfRenderPipeline::reorderOf(
    const std::vector<PdfPageFrame>& frames) const {
    if (frames.size() != frames_.size()) return std::nullopt;
    std::map<int64_t, int> oldIndex;
    for (size_t i = 0; i < frames_.size(); ++i) {
        const int64_t id = frames_[i].identity;
        // A negative identity counts as unknown, and a repeated identity makes the mapping
        // ambiguous; either one refuses the reorder.
        if (id < 0 || !oldIndex.emplace(id, int(i)).second) return std::nullopt;
    }
    std::vector<int> newIndexOf(frames_.size(), -1);
    for (size_t j = 0; j < frames.size(); ++j) {
        auto it = oldIndex.find(frames[j].identity);
        // A slot that is already filled means two new pages claim the same old page.
        if (it == oldIndex.end() || newIndexOf[size_t(it->second)] >= 0) return std::nullopt;
        const PdfPageFrame& old = frames_[size_t(it->second)];
        if (!(old.cropBox == frames[j].cropBox) || old.rotation != frames[j].rotation ||
            old.userUnit != frames[j].userUnit)
            return std::nullopt;
        newIndexOf[size_t(it->second)] = int(j);
    }
    return newIndexOf;
}

void PdfRenderPipeline::applyReorder(const std::vector<int>& newIndexOf,
                                     std::vector<PdfPageFrame> frames) {
    // Rasters, previews and records follow their pages; tiles start over (they are few and
    // named by index in flight).
    std::vector<std::pair<int, BaseRaster>> bases;
    // Everything is taken out under its old key before stamps_ is permuted, because recordKey(i)
    // reads stamps_[i] for the old index.
    std::vector<std::pair<RecordKey, Record>> records;
    for (size_t i = 0; i < newIndexOf.size(); ++i) {
        if (auto b = bases_.take(int(i))) bases.emplace_back(newIndexOf[i], std::move(*b));
        // Records for both annotation settings move; the key still carries the current limit, so
        // records of other limits are dropped by the clear below.
        for (bool annotations : {true, false}) {
            RecordKey key = recordKey(int(i));
            key.annotations = annotations;
            if (auto r = records_.take(key)) {
                key.page = newIndexOf[i];
                records.emplace_back(key, std::move(*r));
            }
        }
    }
    // Whatever was not taken above is discarded.
    records_.clear();
    bases_.clear();
    previews_.reorder(newIndexOf);
    std::vector<int64_t> stamps(stamps_.size());
    // Stamps follow their pages (stamps[new] = stamps[old]) and are not raised to revision_, so
    // the moved caches and tags stay current.
    for (size_t i = 0; i < newIndexOf.size(); ++i) stamps[size_t(newIndexOf[i])] = stamps_[i];
    stamps_ = std::move(stamps);
    frames_ = std::move(frames);
    // Entries are put back only after frames_ and stamps_ describe the new order.
    for (auto& [page, b] : bases) bases_.put(page, std::move(b));
    for (auto& [key, r] : records) records_.put(key, std::move(r));
    tiles_.clear();
    previous_.clear();
    ++stats_.keyedReorders;
}

// Takes a new document state. A missing changed set or a different page count means every page may
// have changed; when the caller says pages only moved, a reorder keeps the caches; otherwise
// either all pages or only the changed ones get the new revision as their stamp.
void PdfRenderPipeline::updateRevision(Bytes bytes, std::vector<PdfPageFrame> frames,
                                       size_t baseLength, std::optional<std::set<int>> changedPages,
                                       bool pagesOnlyMoved) {
    if (disposed_) return;
    ++revision_;
    snapshot_ = bytes;
    bool all = !changedPages || frames.size() != frames_.size();
    std::optional<std::vector<int>> reorder;
    if (all && pagesOnlyMoved) reorder = reorderOf(frames);
    if (reorder) {
        applyReorder(*reorder, std::move(frames));
    } else if (all) {
        previous_.clear();  // indexes may name other pages now
        frames_ = std::move(frames);
        stamps_.assign(frames_.size(), revision_);
        records_.clear();
        bases_.clear();
        tiles_.clear();
        previews_.clear();
    } else {
        // The visible pages are taken before any frame changes, to decide which pages keep their
        // previous raster.
        std::vector<int> visible;
        wantedPages(&visible);
        for (int p : *changedPages) {
            if (p < 0 || p >= int(frames_.size())) continue;
            bool shown = std::find(visible.begin(), visible.end(), p) != visible.end();
            // Only a shown page whose base raster matches its current stamp is kept, and at most
            // kPreviousRasterEntries (8) of them. piecesFor draws that raster until the new base
            // raster arrives.
            const BaseRaster* old = bases_.peek(p);
            if (shown && old && old->stamp == stamps_[size_t(p)] &&
                previous_.size() < render_limits::kPreviousRasterEntries)
                previous_[p] = *old;
            frames_[size_t(p)] = frames[size_t(p)];
            stamps_[size_t(p)] = revision_;
            // Every cached result for the page is dropped, so nextJob starts it again from the
            // record.
            records_.evictWhere([p](const RecordKey& k, const Record&) { return k.page == p; });
            bases_.remove(p);
            tiles_.dropPage(p);
            previews_.drop(p);
        }
    }
    // New stamps make old tags moot, and earlier failures may succeed on the new bytes, so both
    // sets are emptied.
    failedTags_.clear();
    doneTags_.clear();
    // Whatever runs belongs to the old revision: its result will be dropped, so stop it early.
    for (auto& [id, job] : inFlight_) job.cancel->cancel();
    // A healthy worker gets an update job carrying the new bytes and is held out of dispatch until
    // it replies `updated`. A slot whose thread failed, or whose start failed, gets a fresh
    // thread, which opens snapshot_ at the new revision. replacedThisRevision is reset so each
    // revision allows one replacement.
    for (auto& slot : slots_) {
        if (slot.thread && slot.failedAt < 0) {
            PdfRenderJob update;
            update.kind = PdfRenderJobKind::update;
            update.id = nextJob_++;
            update.revision = revision_;
            update.page = -1;
            update.bytes = bytes;
            update.baseLength = baseLength;
            update.changedPages = all ? std::nullopt : changedPages;
            slot.awaiting = revision_;
            slot.replacedThisRevision = false;
            slot.thread->submit(std::move(update));
        } else if (slot.thread || slot.failedAt >= 0) {
            retire(slot);
            slot.replacedThisRevision = false;
            spawn(slot);
        }
    }
    pump();
}

// Turns the controller's last revision into a changed-page set, new frames and a pages-only-moved
// flag for updateRevision.
void PdfRenderPipeline::followController(const PdfEditingController& controller) {
    if (disposed_) return;
    const auto& delta = controller.revisionDelta();
    PdfDocument& document = *controller.document();
    Bytes bytes = controller.bytes();
    // An undo or a failed read-back leaves no delta for these bytes: the workers start over.
    const bool extends = delta && delta->length == bytes.size();
    std::optional<std::set<int>> changed;
    // Pages added, removed or moved: any page may draw differently (a pure move is recognised
    // from the pages' identities in updateRevision).
    if (extends && !delta->impact.pageStructureChanged && delta->visualPages)
        changed = *delta->visualPages;
    // A structure change leaves no delta; its impact says whether pages only moved.
    auto none = [](const std::optional<std::set<int>>& pages) { return pages && pages->empty(); };
    const PdfEditImpact& impact = controller.lastRevisionImpact();
    // Pages count as only moved when there is no delta, the structure changed, only the order
    // changed, and all three impact page sets are present and empty; none() is false for a missing
    // set.
    const bool moved = !delta && impact.pageStructureChanged && impact.orderOnly &&
                       none(impact.visualPages) && none(impact.contentPages) &&
                       none(impact.annotationPages);
    std::vector<PdfPageFrame> frames;
    // Reusing frames_ works only when the page count is unchanged. Otherwise every box is read
    // again and the reset set makes updateRevision treat all pages as changed.
    if (changed && document.pageCount() == pageCount()) {
        // Reading the boxes of the changed pages only keeps a stroke on a long document cheap.
        frames = frames_;
        for (int p : *changed)
            if (p >= 0 && p < pageCount()) frames[size_t(p)] = PdfPageFrame::of(*document.page(p));
    } else {
        changed.reset();
        frames = framesOf(document);
    }
    // Without a delta that matches these bytes, 0 is passed as the base length.
    updateRevision(std::move(bytes), std::move(frames), extends ? delta->baseLength : 0,
                   std::move(changed), moved);
}

// Records are keyed by the limit and survive; cached rasters, tiles and previews are cleared, and
// clearing the tags lets new jobs be asked under the new limit.
void PdfRenderPipeline::setCommandLimit(std::optional<size_t> limit) {
    if (disposed_ || limit == options_.commandLimit) return;
    options_.commandLimit = limit;
    bases_.clear();
    tiles_.clear();
    previews_.clear();
    doneTags_.clear();
    failedTags_.clear();
    // Rasters in flight were drawn from records of the old limit: their tags no longer match.
    for (auto& [id, job] : inFlight_)
        if (job.tag.limit != limitKey()) job.cancel->cancel();
    pump();
}

// A non-finite or non-positive ratio refuses the whole request. Otherwise visible entries with a
// bad page or a non-finite region are dropped one by one, and the focus is clamped to the page
// range (0 on an empty document).
void PdfRenderPipeline::setViewport(const PdfViewportRequest& request) {
    if (disposed_) return;
    // A viewport with non-finite values is refused whole.
    if (!std::isfinite(request.pixelsPerPoint) || request.pixelsPerPoint <= 0) return;
    PdfViewportRequest clean;
    clean.pixelsPerPoint = request.pixelsPerPoint;
    clean.focusPage = std::clamp(request.focusPage, 0, std::max(pageCount() - 1, 0));
    for (const auto& v : request.visible) {
        if (v.page < 0 || v.page >= pageCount() || !finiteRect(v.region)) continue;
        clean.visible.push_back(v);
    }
    auto same = [](const PdfViewportRequest& a, const PdfViewportRequest& b) {
        // Ratios are compared exactly here, not with sameRatio.
        if (a.pixelsPerPoint != b.pixelsPerPoint || a.focusPage != b.focusPage ||
            a.visible.size() != b.visible.size())
            return false;
        for (size_t i = 0; i < a.visible.size(); ++i)
            if (a.visible[i].page != b.visible[i].page ||
                a.visible[i].region != b.visible[i].region)
                return false;
        return true;
    };
    // A changed viewport forgets which jobs were done, so their results can be asked for again.
    if (!same(clean, viewport_)) doneTags_.clear();
    viewport_ = std::move(clean);
    // A previous raster is kept only while its page is still visible.
    std::erase_if(previous_, [this](const auto& entry) {
        for (const auto& v : viewport_.visible)
            if (v.page == entry.first) return false;
        return true;
    });
    cancelUnwanted();
    pump();
}

// Visible pages come first, without repeats, nearest to the focus first (ties keep their order);
// prefetch pages follow, alternating above the highest and below the lowest visible page. Example:
// visible 5 and 6, focus 5, prefetch 2 gives [5, 6, 7, 4, 8, 3]. With nothing visible the focus
// page is the centre.
std::vector<int> PdfRenderPipeline::wantedPages(std::vector<int>* visibleOut) const {
    int n = pageCount();
    if (n == 0) return {};
    int focus = viewport_.focusPage;
    std::vector<int> visible;
    for (const auto& v : viewport_.visible)
        if (std::find(visible.begin(), visible.end(), v.page) == visible.end())
            visible.push_back(v.page);
    std::stable_sort(visible.begin(), visible.end(),
                     [focus](int a, int b) { return std::abs(a - focus) < std::abs(b - focus); });
    std::vector<int> wanted = visible;
    auto add = [&](int p) {
        if (p >= 0 && p < n && std::find(wanted.begin(), wanted.end(), p) == wanted.end())
            wanted.push_back(p);
    };
    int lo = visible.empty() ? focus : *std::min_element(visible.begin(), visible.end());
    int hi = visible.empty() ? focus : *std::max_element(visible.begin(), visible.end());
    if (visible.empty()) add(focus);
    for (int k = 1; k <= options_.prefetchPages; ++k) {
        add(hi + k);
        add(lo - k);
    }
    if (visibleOut) *visibleOut = std::move(visible);
    return wanted;
}

// Record and preview jobs stay alive for any wanted page. Tile jobs survive only on shown pages at
// the current rung, and base jobs only on shown pages at the current target ratio.
void PdfRenderPipeline::cancelUnwanted() {
    std::vector<int> visible;
    std::vector<int> wanted = wantedPages(&visible);
    double ppp = viewport_.pixelsPerPoint;
    int rung = pdfTileRung(ppp);
    for (auto& [id, job] : inFlight_) {
        const Tag& t = job.tag;
        bool keep = std::find(wanted.begin(), wanted.end(), t.page) != wanted.end();
        bool shown = std::find(visible.begin(), visible.end(), t.page) != visible.end();
        if (keep && t.stage == Stage::tile) keep = shown && t.rung == rung;
        if (keep && t.stage == Stage::base)
            keep = shown && sameRatio(t.ratio, baseTarget(t.page, ppp).ratio);
        if (!keep) job.cancel->cancel();
    }
}

// Returns the first job it finds, walking pages in wantedPages order, or only the focus page when
// urgentOnly, and fills `tag`. For each page the stages run record, preview, base, then tiles; a
// tag already in flight, failed or done is skipped.
std::optional<PdfRenderJob> PdfRenderPipeline::nextJob(bool urgentOnly, Tag& tag) const {
    std::vector<int> visible;
    std::vector<int> pages = wantedPages(&visible);
    if (urgentOnly) pages = {viewport_.focusPage};
    double ppp = viewport_.pixelsPerPoint;
    auto blocked = [this](const Tag& t) {
        return inFlightTags_.count(t) || failedTags_.count(t) || doneTags_.count(t);
    };
    const int64_t limit = limitKey();
    // Budgets of what the visible pages may ask for, nearest to the focus first.
    double baseBytesLeft = double(options_.baseRasterBytes);
    int64_t tilesLeft =
        int64_t(double(options_.tileCacheBytes) * render_limits::kTileForegroundShare /
                (double(render_limits::kTileSize) * render_limits::kTileSize * 4));
    for (int page : pages) {
        if (page < 0 || page >= pageCount()) continue;
        bool shown = std::find(visible.begin(), visible.end(), page) != visible.end();
        int64_t stamp = stamps_[size_t(page)];
        const PdfPageFrame& frame = frames_[size_t(page)];
        const Record* record = records_.peek(recordKey(page));
        // Any wanted page, prefetch pages included, first needs its command record.
        if (!record) {
            Tag t{Stage::record, page, stamp};
            t.limit = limit;
            if (blocked(t)) continue;
            PdfRenderJob job;
            job.kind = PdfRenderJobKind::record;
            job.page = page;
            job.annotations = options_.annotations;
            job.commandLimit = options_.commandLimit;
            tag = t;
            return job;
        }
        // The job carries a copy of the record's commands, so the worker does not depend on the
        // record cache.
        auto raster = [&](const Tag& t, double ratio, QRect pixels) {
            PdfRenderJob job;
            job.kind = PdfRenderJobKind::raster;
            job.page = page;
            job.commands = record->commands;
            job.frame = frame;
            job.ratio = ratio;
            job.pixels = pixels;
            tag = t;
            tag.ratio = ratio;
            tag.limit = limit;
            return job;
        };
        const BaseRaster* base = bases_.peek(page);
        bool hasBase = base && base->stamp == stamp;
        // An edited page on screen shows its previous raster meanwhile: no preview needed.
        bool showsPrevious = shown && previous_.count(page) > 0;
        // The preview ratio puts the longest side at kPreviewSide pixels and never enlarges: a 612
        // x 792 point page gives 200 / 792, about 0.25. When the preview is blocked, the code goes
        // on to the base raster.
        if (!hasBase && !showsPrevious && !previews_.has(page, stamp)) {
            auto [w, h] = pdfSafePageSize(frame);
            double want = std::min(render_limits::kPreviewSide / std::max(w, h), 1.0);
            PdfRasterSize size = pdfClampedRasterSize(
                frame, want, render_limits::kPreviewSide * double(render_limits::kPreviewSide),
                render_limits::kPreviewSide);
            Tag t{Stage::preview, page, stamp};
            t.limit = limit;
            if (!blocked(t)) return raster(t, size.ratio, QRect(0, 0, size.width, size.height));
        }
        // Prefetch pages stop at a record and a preview.
        if (!shown) continue;
        PdfRasterSize target = baseTarget(page, ppp);
        // Each shown page uses up its target size even when its base raster already exists, so
        // later pages see what earlier pages took; with 256 MiB and 4-megapixel bases that is 16
        // pages.
        baseBytesLeft -= 4.0 * target.width * target.height;
        if (baseBytesLeft < 0) continue;  // over the budget: this page keeps its preview
        // A base raster between 0.99 and 2 times the target ratio is accepted, so zooming out by
        // up to half keeps the sharper raster.
        bool baseOk =
            hasBase && base->ratio >= 0.99 * target.ratio && base->ratio <= 2.0 * target.ratio;
        if (!baseOk) {
            Tag t{Stage::base, page, stamp, 0, 0, 0};
            t.limit = limit;
            // The rung field holds the target ratio times 4096, rounded, so base tags for ratios
            // more than about 1/8192 apart differ.
            t.rung = int(std::llround(target.ratio * 4096));
            if (!blocked(t))
                return raster(t, target.ratio, QRect(0, 0, target.width, target.height));
            continue;  // the detail waits for the base raster
        }
        // Tiles are needed only when the wanted ratio is more than 1.05 times what the clamped
        // base raster offers.
        if (ppp <= render_limits::kDetailThreshold * target.ratio) continue;
        int rung = pdfTileRung(ppp);
        double r = pdfRungRatio(rung);
        PdfPagePixels px = pdfPagePixels(frame, r);
        // A grid too large for int coordinates gets no tiles, and the base raster serves instead.
        if (px.width > render_limits::kMaxTileGridSide ||
            px.height > render_limits::kMaxTileGridSide)
            continue;
        // At most kMaxTilesInFlight (8) tiles per page are in flight at once.
        int inFlightTiles = 0;
        for (const auto& t : inFlightTags_)
            if (t.stage == Stage::tile && t.page == page) ++inFlightTiles;
        if (inFlightTiles >= render_limits::kMaxTilesInFlight) continue;
        for (const auto& v : viewport_.visible) {
            if (v.page != page) continue;
            TileRange range = tileRange(px, r, v.region);
            int64_t needed = (range.c1 - range.c0 + 1) * (range.r1 - range.r0 + 1);
            // Visible tiles over the budget would evict each other: the base raster serves.
            if (needed > tilesLeft) continue;
            tilesLeft -= needed;
            // Tiles are ordered by squared distance from the centre of the range, so the middle of
            // the view fills in first.
            double cx = (range.c0 + range.c1) / 2.0, cy = (range.r0 + range.r1) / 2.0;
            std::vector<std::pair<int64_t, int64_t>> order;
            for (int64_t row = range.r0; row <= range.r1; ++row)
                for (int64_t c = range.c0; c <= range.c1; ++c) order.emplace_back(c, row);
            std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
                auto d = [&](const auto& p) {
                    return (p.first - cx) * (p.first - cx) + (p.second - cy) * (p.second - cy);
                };
                return d(a) < d(b);
            });
            for (const auto& [c, row] : order) {
                PdfTileKey key{page, stamp, rung, int(c), int(row)};
                // A tile that is already cached is not asked for again.
                if (tiles_.contains(key)) continue;
                Tag t{Stage::tile, page, stamp, rung, int(c), int(row)};
                t.limit = limit;
                if (blocked(t)) continue;
                return raster(t, r, tilePixels(px, c, row));
            }
        }
    }
    return std::nullopt;
}

// Gives the job a fresh id, the current revision and a new cancel token. It is filed under the
// worker's id so that retire can cancel it, and the slot stays busy until the reply for this id
// arrives.
void PdfRenderPipeline::dispatch(Slot& slot, PdfRenderJob job, const Tag& tag) {
    job.id = nextJob_++;
    job.revision = revision_;
    job.cancel = std::make_shared<PdfCancellationToken>();
    inFlight_[job.id] = InFlight{tag, slot.thread->id(), revision_, job.cancel};
    inFlightTags_.insert(tag);
    slot.busy = true;
    slot.job = job.id;
    if (job.kind == PdfRenderJobKind::record)
        ++stats_.recordsDispatched;
    else
        ++stats_.rastersDispatched;
    slot.thread->submit(std::move(job));
}

void PdfRenderPipeline::pump() {
    if (disposed_) return;
    dispatchJobs();
    updatePolling();
}

// Fills each ready regular slot; returning when nextJob finds nothing also skips the urgent
// worker.
void PdfRenderPipeline::dispatchJobs() {
    reapRetired();
    auto ready = [](const Slot& s) {
        return s.thread && !s.busy && s.awaiting < 0 && s.failedAt < 0;
    };
    bool regularIdle = false;
    for (auto& slot : slots_) {
        if (slot.urgent || !ready(slot)) continue;
        Tag tag;
        auto job = nextJob(false, tag);
        if (!job) return;  // nothing wanted remains
        dispatch(slot, std::move(*job), tag);
    }
    // The urgent thread helps only when every regular worker is healthy and busy; while they
    // wait for an update or were lost it would only repeat their fate.
    for (const auto& slot : slots_)
        if (!slot.urgent &&
            (!slot.thread || slot.failedAt >= 0 || slot.awaiting >= 0 || !slot.busy))
            regularIdle = true;
    if (!options_.urgentWorker || regularIdle) return;
    // Every regular worker is busy: the focus page gets the urgent thread.
    Tag tag;
    auto job = nextJob(true, tag);
    if (!job) return;
    auto urgent =
        std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.urgent; });
    // The urgent slot is created at the first need. A freshly spawned slot is still awaiting its
    // update, so the job found here waits for a later pump.
    if (urgent == slots_.end()) {
        slots_.emplace_back();
        slots_.back().urgent = true;
        spawn(slots_.back());
        urgent = std::prev(slots_.end());
    } else if (!urgent->thread && urgent->failedAt < 0) {
        spawn(*urgent);
    }
    if (ready(*urgent)) dispatch(*urgent, std::move(*job), tag);
}

void PdfRenderPipeline::drainInbox() {
    if (disposed_) return;
    // A Qt handler: nothing may leave it.
    try {
        auto replies = inbox_->takeAll();
        for (auto& reply : replies) {
            // Applying a reply can run onPageChanged, which may dispose the pipeline.
            if (disposed_) return;
            apply(reply);
        }
        pump();
    } catch (const std::exception& e) {
        ++stats_.failures;
        stats_.lastFailure = std::string("render pipeline: ") + e.what();
    }
}

// Replies are matched to a live slot by worker id. Replies from retired threads still go through
// the bookkeeping below but never touch a slot.
void PdfRenderPipeline::apply(PdfRenderReply& reply) {
    auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
        return s.thread && s.thread->id() == reply.worker;
    });
    bool fromLive = slot != slots_.end();
    if (fromLive) workerBytes_[reply.worker] = reply.workerCacheBytes;
    switch (reply.kind) {
        case PdfRenderReplyKind::updated:
            // Only the reply for the revision the slot waits for frees it; replies for older
            // updates are ignored.
            if (fromLive && reply.revision == slot->awaiting) slot->awaiting = -1;
            return;
        case PdfRenderReplyKind::updateFailed:
            ++stats_.failures;
            stats_.lastFailure = "render worker failed to follow revision " +
                                 std::to_string(reply.revision) + ": " + reply.reason;
            if (!fromLive) return;
            // retire also cancels and forgets the jobs of this thread.
            retire(*slot);
            // One fresh thread per revision; when that one fails too, the slot waits for the
            // next revision instead of spinning.
            if (!slot->replacedThisRevision) {
                slot->replacedThisRevision = true;
                ++stats_.workerReplacements;
                spawn(*slot);
            } else {
                slot->failedAt = revision_;
            }
            return;
        default:
            break;
    }
    // The slot is freed only by the reply for the job it is running.
    if (fromLive && slot->busy && slot->job == reply.id) slot->busy = false;
    auto it = inFlight_.find(reply.id);
    // Jobs dropped by retire or dispose have no entry and count as stale.
    if (it == inFlight_.end()) {
        ++stats_.staleDropped;
        return;
    }
    Tag tag = it->second.tag;
    inFlightTags_.erase(tag);
    inFlight_.erase(it);
    // A result is current when the revision is the same, the page still exists and keeps its
    // stamp, and, for anything but a record, the command limit is unchanged; a record carries its
    // limit in its cache key.
    bool current = reply.revision == revision_ && tag.page < pageCount() &&
                   stamps_[size_t(tag.page)] == tag.stamp &&
                   (tag.stage == Stage::record || tag.limit == limitKey());
    // A cancelled job is marked neither failed nor done, so it can be asked for again.
    if (reply.kind == PdfRenderReplyKind::cancelled) {
        ++stats_.cancelled;
        return;
    }
    if (!current) {
        ++stats_.staleDropped;
        return;
    }
    // A failure blocks the same tag until a new revision, a new limit or, here, the clearing of
    // failedTags_ lets it be tried again.
    if (reply.kind == PdfRenderReplyKind::failed ||
        (reply.kind == PdfRenderReplyKind::rastered && reply.image.isNull())) {
        ++stats_.failures;
        stats_.lastFailure = "page " + std::to_string(tag.page + 1) + ": " + reply.reason;
        failedTags_.insert(tag);
        return;
    }
    ++stats_.resultsApplied;
    // A done tag keeps nextJob from asking for the same result again until doneTags_ is cleared.
    doneTags_.insert(tag);
    switch (tag.stage) {
        case Stage::record:
            records_.put(RecordKey{tag.page, tag.stamp, options_.annotations, tag.limit},
                         Record{std::move(reply.commands), reply.commandCount});
            // A record gives nothing to draw, so there is no notify; the pump after draining asks
            // for the next stage.
            return;
        case Stage::preview:
            previews_.put(tag.page, tag.stamp, std::move(reply.image));
            break;
        case Stage::base:
            bases_.put(tag.page, BaseRaster{tag.stamp, tag.ratio, std::move(reply.image)});
            // The new base raster supersedes the raster kept from before the edit.
            previous_.erase(tag.page);
            break;
        case Stage::tile:
            tiles_.put(PdfTileKey{tag.page, tag.stamp, tag.rung, tag.column, tag.row},
                       std::move(reply.image));
            break;
    }
    notify(tag.page);
}

void PdfRenderPipeline::notify(int page) {
    if (onPageChanged && !disposed_) onPageChanged(page);
}

// Returns the layers to draw, in order: one whole-page layer (the base raster of the current
// stamp, else the previous raster flagged as old, else the preview), then the cached tiles over
// the region. The third field is true only when the piece's ratio matches pixelsPerPoint.
std::vector<PdfPageImagePiece> PdfRenderPipeline::piecesFor(int page, const QRectF& region,
                                                            double pixelsPerPoint) {
    std::vector<PdfPageImagePiece> pieces;
    if (disposed_ || page < 0 || page >= pageCount()) return pieces;
    int64_t stamp = stamps_[size_t(page)];
    const PdfPageFrame& frame = frames_[size_t(page)];
    auto [w, h] = pdfSafePageSize(frame);
    QRectF whole(0, 0, w, h);
    bool ratioKnown = std::isfinite(pixelsPerPoint) && pixelsPerPoint > 0;
    auto base = bases_.take(page);
    if (base && base->stamp == stamp) {
        pieces.push_back(
            {base->image, whole, ratioKnown && sameRatio(base->ratio, pixelsPerPoint)});
    } else if (auto old = previous_.find(page); old != previous_.end()) {
        pieces.push_back({old->second.image, whole, false, true});
    } else {
        QImage preview = previews_.previewFor(page, stamp);
        if (!preview.isNull()) pieces.push_back({preview, whole, false});
    }
    // Without a usable ratio or region, only the whole-page layer is returned.
    if (!ratioKnown || !finiteRect(region)) return pieces;
    PdfRasterSize target = baseTarget(page, pixelsPerPoint);
    // This uses the same threshold as nextJob, so tiles are looked up only where they would have
    // been asked for.
    if (pixelsPerPoint <= render_limits::kDetailThreshold * target.ratio) return pieces;
    int rung = pdfTileRung(pixelsPerPoint);
    double r = pdfRungRatio(rung);
    PdfPagePixels px = pdfPagePixels(frame, r);
    TileRange range = tileRange(px, r, region);
    for (int64_t row = range.r0; row <= range.r1; ++row)
        for (int64_t c = range.c0; c <= range.c1; ++c) {
            QImage tile = tiles_.take(PdfTileKey{page, stamp, rung, int(c), int(row)});
            if (tile.isNull()) continue;
            QRect p = tilePixels(px, c, row);
            // Pixel rectangles are turned back into points: at r = 2, tile column 1 covers pixels
            // 512 to 1024, which is 256 to 512 points.
            pieces.push_back({tile, QRectF(p.x() / r, p.y() / r, p.width() / r, p.height() / r),
                              sameRatio(r, pixelsPerPoint)});
        }
    return pieces;
}

// Idle means nothing is in flight, no slot waits for an update, and either no healthy worker
// exists (nothing could progress) or nextJob finds no job.
bool PdfRenderPipeline::idle() const {
    if (disposed_) return true;
    if (!inFlight_.empty()) return false;
    for (const auto& slot : slots_)
        if (slot.thread && slot.awaiting >= 0) return false;
    bool anyReady = false;
    for (const auto& slot : slots_)
        if (slot.thread && slot.failedAt < 0) anyReady = true;
    if (!anyReady) return true;
    Tag tag;
    return !nextJob(false, tag);
}

// Counts every slot that has a thread, the urgent slot included.
int PdfRenderPipeline::liveWorkers() const {
    int n = 0;
    for (const auto& slot : slots_)
        if (slot.thread) ++n;
    return n;
}

// The returned count covers the registry's freed bytes and the previous rasters, but not what the
// workers free. Clearing doneTags_ lets evicted results be asked for again; the trim jobs carry no
// id and are not tracked in inFlight_.
size_t PdfRenderPipeline::handleMemoryPressure() {
    size_t freed = PdfCacheRegistry::instance().handleMemoryPressure();
    for (const auto& [page, raster] : previous_) freed += imageBytes(raster.image);
    previous_.clear();
    doneTags_.clear();
    for (auto& slot : slots_) {
        if (!slot.thread) continue;
        PdfRenderJob trim;
        trim.kind = PdfRenderJobKind::trim;
        slot.thread->submit(std::move(trim));
    }
    return freed;
}

// Each line gives the bytes used, the budget and the entry count. Example: the previous-raster
// budget is 8 x (4 x 4194304) = 128 MiB, and each live worker adds 64 + 128 MiB to the worker
// budget.
std::vector<PdfRenderMemoryLine> PdfRenderPipeline::memoryReport() const {
    size_t workerBytes = 0, previousBytes = 0;
    for (const auto& [id, bytes] : workerBytes_) workerBytes += bytes;
    for (const auto& [page, raster] : previous_) previousBytes += imageBytes(raster.image);
    size_t workerBudget = size_t(liveWorkers()) * (render_limits::kWorkerSceneBytes +
                                                   render_limits::kWorkerImageCacheBytes);
    return {
        {"worker caches", workerBytes, workerBudget, workerBytes_.size()},
        {"records", records_.totalWeight(), options_.recordCacheBytes, records_.size()},
        {"base rasters", bases_.totalWeight(), options_.baseRasterBytes, bases_.size()},
        {"previous rasters", previousBytes,
         render_limits::kPreviousRasterEntries * size_t(4 * render_limits::kBaseRasterMaxPixels),
         previous_.size()},
        {"tiles", tiles_.bytes(), tiles_.maxBytes(), tiles_.size()},
        {"previews", previews_.bytes(), previews_.maxBytes(), previews_.size()},
    };
}

}  // namespace chalkor
