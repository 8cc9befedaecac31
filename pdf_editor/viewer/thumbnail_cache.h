#pragma once
// Page thumbnails of one document: rendered at thumbnail size on a render worker thread of their
// own (record, then raster with images decoded at that size), one page at a time, nearest to the
// focus page first, and kept in a budgeted cache keyed by the page object and its render stamp,
// so that a reorder keeps every picture and an edit redraws only the pages it touched.

#include <QImage>
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pdf_editor/budgeted_cache.h"
#include "pdf_editor/viewer/render_worker.h"

namespace chalkor {

class PdfEditingController;

class PdfThumbnailCache : public QObject {
    Q_OBJECT

public:
    // Pictures kept, and their bytes: a screenful of the largest tiles many times over.
    static constexpr size_t kMaxImages = 256;
    static constexpr size_t kMaxBytes = size_t(48) << 20;
    // Threads, and pages queued on each, so that no thread waits for the GUI between pages.
    static constexpr int kWorkers = 2;
    static constexpr int kJobsPerWorker = 2;
    // Pages waiting before the other threads start.
    static constexpr size_t kLongQueue = 16;

    // Widths are rounded up to 64-pixel steps (64 ... 1024), so nearby tile sizes share images.
    static int bucket(double devicePixels);

    explicit PdfThumbnailCache(PdfEditingController& editing, QObject* parent = nullptr);
    ~PdfThumbnailCache() override;

    // The picture of the page at that width, if made; otherwise it is scheduled (or stays
    // scheduled) and a null image is returned.
    QImage thumbnail(int page, int pixelWidth);
    // The pages wanted now, in order of preference; requests for other pages are dropped.
    void want(const std::vector<int>& pages, int pixelWidth);
    void setFocus(int page) { focus_ = page; }
    // Reads the controller's current revision (call when it notifies).
    void followRevision();

    bool idle() const { return inFlight_.empty() && pending_.empty(); }
    size_t bytes() const { return images_.totalWeight(); }
    size_t entries() const { return images_.size(); }
    uint64_t rendered() const { return rendered_; }

signals:
    // A picture of the page arrived.
    void ready(int page);

private:
    std::string keyOf(int page, int bucketWidth) const;
    void pump();
    void drain();
    void startWorker(size_t index);

    PdfEditingController& editing_;
    PdfBudgetedCache<std::string, QImage> images_;
    std::shared_ptr<PdfRenderInbox> inbox_ = std::make_shared<PdfRenderInbox>();
    std::vector<std::unique_ptr<PdfRenderWorkerThread>> workers_;
    int64_t revision_ = 0;
    size_t followedRevision_ = 0;
    int followedGeneration_ = 0;
    // Page -> width wanted.
    std::map<int, int> pending_;
    struct Job {
        uint64_t id = 0;
        int page = 0;
        int width = 0;
        std::string key;
        int64_t revision = 0;
        double ratio = 1;
        PdfPageFrame frame;
        size_t worker = 0;
    };
    std::map<uint64_t, Job> inFlight_;
    uint64_t nextJob_ = 1;
    int focus_ = 0;
    uint64_t rendered_ = 0;
    // Keys that failed to render: not tried again in this revision.
    std::map<std::string, bool> failed_;
    QTimer poll_;
};

}  // namespace chalkor
