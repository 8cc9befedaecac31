#pragma once
// PdfPagePreviewCache: one low-resolution image per page (longest side kPreviewSide), shown
// at once while the page's sharp raster is made. Bounded by count and by bytes: a count alone
// lets a few very long or wide pages hold unbounded memory.

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf_editor/budgeted_cache.h"

namespace chalkor {

class PdfPagePreviewCache {
public:
    PdfPagePreviewCache(size_t maxEntries, size_t maxBytes);

    // Refused (false) when the image alone is over the byte budget.
    bool put(int page, int64_t stamp, QImage image);
    // The preview of that drawing of the page (same stamp), else a null image.
    QImage previewFor(int page, int64_t stamp);
    bool has(int page, int64_t stamp) const;
    void drop(int page) { cache_.remove(page); }
    // The pages moved: page i's preview becomes page newIndexOf[i]'s.
    void reorder(const std::vector<int>& newIndexOf);
    void clear() { cache_.clear(); }

    size_t bytes() const { return cache_.totalWeight(); }
    size_t size() const { return cache_.size(); }
    size_t maxBytes() const { return maxBytes_; }
    size_t maxEntries() const { return maxEntries_; }

private:
    struct Entry {
        int64_t stamp = 0;
        QImage image;
    };
    static PdfBudgetedCache<int, Entry>::Options options(size_t maxEntries, size_t maxBytes);

    size_t maxEntries_, maxBytes_;
    PdfBudgetedCache<int, Entry> cache_;
};

}  // namespace chalkor
