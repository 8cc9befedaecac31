#pragma once
// PdfRenderPipeline: turns the pages the viewer shows into images without interpreting or
// rasterizing anything on the GUI thread. Render workers (one to four threads, plus an urgent
// one for the focus page when all are busy) record pages into encoded render commands and
// rasterize them with QPainter into previews, base rasters and 512-pixel detail tiles. The GUI
// side keeps the encoded records and the images in byte-budgeted caches, schedules work nearest
// to the focus page first, and implements PdfPageImageProvider for the viewer.
//
// Revisions: updateRevision hands the workers a new snapshot of the bytes. It is a barrier: a
// worker gets no further job until it has answered the update, every job carries the revision
// it was made for, and a result of any other revision is dropped. A worker whose update fails is
// reported and replaced by a fresh one opened on the new snapshot.

#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_editor/budgeted_cache.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_editor/viewer/page_image_provider.h"
#include "pdf_editor/viewer/preview_cache.h"
#include "pdf_editor/viewer/raster_geometry.h"
#include "pdf_editor/viewer/render_limits.h"
#include "pdf_editor/viewer/render_worker.h"
#include "pdf_editor/viewer/tile_store.h"

namespace chalkor {

class PdfDocument;
class PdfEditingController;

struct PdfRenderPipelineOptions {
    // Threads for documents of at least kPoolMinPages pages, 1 to kMaxWorkers.
    int workerCount = 3;
    // Start an extra thread for the focus page when every worker is busy.
    bool urgentWorker = true;
    bool annotations = true;
    // What the document opens with when it needs a password; each thread opens its own copy.
    std::string password;
    // Top-level commands kept of a page's record (none: all).
    std::optional<size_t> commandLimit;
    // Pages beyond the visible ones (each side) recorded and previewed ahead.
    int prefetchPages = 1;
    size_t recordCacheBytes = render_limits::kRecordCacheBytes;
    size_t recordCacheEntries = render_limits::kRecordCacheEntries;
    size_t baseRasterBytes = render_limits::kBaseRasterBytes;
    size_t tileCacheBytes = render_limits::kTileCacheBytes;
    size_t previewBytes = render_limits::kPreviewBytes;
    size_t previewEntries = render_limits::kPreviewEntries;
};

// Resident bytes of each cache against its budget.
struct PdfRenderMemoryLine {
    std::string name;
    size_t bytes = 0;
    size_t budget = 0;
    size_t entries = 0;
};

struct PdfRenderPipelineStats {
    uint64_t recordsDispatched = 0;
    uint64_t rastersDispatched = 0;
    uint64_t resultsApplied = 0;
    // Results that arrived for a revision or page drawing that is no longer current.
    uint64_t staleDropped = 0;
    uint64_t cancelled = 0;
    uint64_t failures = 0;
    uint64_t workerReplacements = 0;
    // Revisions that only moved pages: their rasters and previews moved with them.
    uint64_t keyedReorders = 0;
    std::string lastFailure;
};

class PdfRenderPipeline final : public PdfPageImageProvider {
public:
    // `bytes` is an immutable snapshot of the document; `frames` the boxes of its pages
    // (framesOf reads them from the GUI's document).
    PdfRenderPipeline(Bytes bytes, std::vector<PdfPageFrame> frames,
                      PdfRenderPipelineOptions options = {});
    ~PdfRenderPipeline() override;
    PdfRenderPipeline(const PdfRenderPipeline&) = delete;
    PdfRenderPipeline& operator=(const PdfRenderPipeline&) = delete;

    static std::vector<PdfPageFrame> framesOf(PdfDocument& document);

    // Follows a new revision. `baseLength`: bytes the new snapshot shares with the previous one
    // (a worker extends its document in place when that is all it holds); `changedPages`: the
    // pages whose drawing changed, none when every page may have (structure changes). Images of
    // changed pages are dropped (a visible page's base raster is still handed out, marked
    // stale, until its new drawing is ready); those of other pages stay.
    // `pagesOnlyMoved`: the revision only reordered pages; when their identities and boxes
    // show a pure permutation, rasters and previews move with their pages instead.
    void updateRevision(Bytes bytes, std::vector<PdfPageFrame> frames, size_t baseLength,
                        std::optional<std::set<int>> changedPages, bool pagesOnlyMoved = false);

    // Follows the controller's current revision: its bytes, its revision delta (the changed
    // pages; none after a structure change) and the boxes of the changed pages.
    void followController(const PdfEditingController& controller);

    // The provider the viewer holds (this object).
    PdfPageImageProvider& imageProvider() { return *this; }
    void setViewport(const PdfViewportRequest& request) override;
    std::vector<PdfPageImagePiece> piecesFor(int page, const QRectF& region,
                                             double pixelsPerPoint) override;

    // Records are cut at this many top-level commands (none: whole pages). Records are kept
    // per limit; images drawn under the old limit are dropped.
    void setCommandLimit(std::optional<size_t> limit);

    // Empties the GUI caches (through PdfCacheRegistry) and asks the workers to drop theirs.
    size_t handleMemoryPressure();
    // Stops the workers; afterwards no page changes are reported and nothing is scheduled.
    void dispose();

    int64_t revision() const { return revision_; }
    int pageCount() const { return int(frames_.size()); }
    const PdfPageFrame& frame(int page) const { return frames_.at(size_t(page)); }
    const std::vector<PdfPageFrame>& frames() const { return frames_; }
    // True when nothing is in flight and nothing that is wanted remains to be scheduled.
    bool idle() const;
    int liveWorkers() const;
    const PdfRenderPipelineStats& stats() const { return stats_; }
    std::vector<PdfRenderMemoryLine> memoryReport() const;

    // The base raster ratio for a page shown at `pixelsPerPoint` (capped by area and side).
    PdfRasterSize baseTarget(int page, double pixelsPerPoint) const;

private:
    enum class Stage { record, preview, base, tile };
    struct Tag {
        Stage stage = Stage::record;
        int page = 0;
        int64_t stamp = 0;
        int rung = 0, column = 0, row = 0;
        // The command limit of the record the result is made from.
        int64_t limit = -1;
        double ratio = 1;
        friend bool operator<(const Tag& a, const Tag& b) {
            return std::tie(a.stage, a.page, a.stamp, a.rung, a.column, a.row, a.limit) <
                   std::tie(b.stage, b.page, b.stamp, b.rung, b.column, b.row, b.limit);
        }
    };
    struct InFlight {
        Tag tag;
        int worker = 0;
        int64_t revision = 0;
        std::shared_ptr<PdfCancellationToken> cancel;
    };
    struct Slot {
        std::unique_ptr<PdfRenderWorkerThread> thread;
        bool urgent = false;
        bool busy = false;
        uint64_t job = 0;
        // The newest revision sent (or opened) and not yet answered (-1: none). No job is
        // dispatched to the slot meanwhile.
        int64_t awaiting = -1;
        // Revision at which the slot's thread failed to open or update (-1: healthy).
        int64_t failedAt = -1;
        bool replacedThisRevision = false;
    };
    struct RecordKey {
        int page = 0;
        int64_t stamp = 0;
        bool annotations = true;
        // Part of the key: a record cut at one limit must never serve a request for another.
        int64_t commandLimit = -1;
        friend bool operator==(const RecordKey&, const RecordKey&) = default;
    };
    struct RecordKeyHash {
        size_t operator()(const RecordKey& k) const {
            return std::hash<int64_t>()(k.page * 1000003ll ^ k.stamp * 7919ll ^
                                        (k.annotations ? 1 : 0) ^ (k.commandLimit << 20));
        }
    };
    struct Record {
        Bytes commands;
        size_t commandCount = 0;
    };
    struct BaseRaster {
        int64_t stamp = 0;
        double ratio = 1;
        QImage image;
    };

    int64_t limitKey() const {
        return options_.commandLimit ? int64_t(*options_.commandLimit) : -1;
    }
    RecordKey recordKey(int page) const;
    // When `frames` are the current pages in another order (same identities, same boxes), the
    // new index of each current page.
    std::optional<std::vector<int>> reorderOf(const std::vector<PdfPageFrame>& frames) const;
    void applyReorder(const std::vector<int>& newIndexOf, std::vector<PdfPageFrame> frames);
    void spawn(Slot& slot);
    void retire(Slot& slot);
    void drainInbox();
    void apply(PdfRenderReply& reply);
    void pump();
    void dispatchJobs();
    std::optional<PdfRenderJob> nextJob(bool urgentOnly, Tag& tag) const;
    void dispatch(Slot& slot, PdfRenderJob job, const Tag& tag);
    std::vector<int> wantedPages(std::vector<int>* visible) const;
    void cancelUnwanted();
    void notify(int page);
    void reapRetired();
    bool outstanding() const;
    void updatePolling();

    PdfRenderPipelineOptions options_;
    Bytes snapshot_;
    std::vector<PdfPageFrame> frames_;
    std::vector<int64_t> stamps_;
    int64_t revision_ = 0;
    bool disposed_ = false;

    std::shared_ptr<PdfRenderInbox> inbox_;
    // Drains the inbox while anything is outstanding. Polling keeps workers away from Qt: a
    // reply is picked up within one interval.
    std::unique_ptr<QTimer> poll_;
    static constexpr int kPollIntervalMs = 2;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<PdfRenderWorkerThread>> retired_;
    int nextWorkerId_ = 0;
    uint64_t nextJob_ = 1;
    std::map<uint64_t, InFlight> inFlight_;
    std::set<Tag> inFlightTags_;
    // Jobs that failed for the current drawing of their page: not tried again until it changes.
    std::set<Tag> failedTags_;
    // Results landed for the current viewport: not made again when a budget dropped them, so
    // a viewport larger than a budget costs one pass instead of an endless churn.
    std::set<Tag> doneTags_;

    PdfBudgetedCache<RecordKey, Record, RecordKeyHash> records_;
    PdfBudgetedCache<int, BaseRaster> bases_;
    PdfTileStore tiles_;
    PdfPagePreviewCache previews_;

    // The last base raster of each visible page an edit changed, until its new drawing lands.
    std::map<int, BaseRaster> previous_;
    // What each live worker last said its caches hold.
    std::map<int, size_t> workerBytes_;
    PdfViewportRequest viewport_;
    PdfRenderPipelineStats stats_;
};

}  // namespace chalkor
