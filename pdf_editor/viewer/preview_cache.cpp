/*
 * Wraps a PdfBudgetedCache keyed by page index, each entry holding a stamp for the drawing its
 * image shows; a lookup with another stamp misses. Weight is four bytes per pixel, oversize images
 * are refused and the cache empties under memory pressure.
 */
#include "pdf_editor/viewer/preview_cache.h"

namespace chalkor {

PdfBudgetedCache<int, PdfPagePreviewCache::Entry>::Options PdfPagePreviewCache::options(
    size_t maxEntries, size_t maxBytes) {
    PdfBudgetedCache<int, Entry>::Options o;
    o.weigher = [](const Entry& e) {
        return size_t(e.image.width()) * size_t(e.image.height()) * 4;
    };
    o.maxWeight = maxBytes;
    o.maxEntries = maxEntries;
    o.rejectOversize = true;
    o.clearsUnderMemoryPressure = true;
    return o;
}

PdfPagePreviewCache::PdfPagePreviewCache(size_t maxEntries, size_t maxBytes)
    : maxEntries_(maxEntries), maxBytes_(maxBytes), cache_(options(maxEntries, maxBytes)) {}

bool PdfPagePreviewCache::put(int page, int64_t stamp, QImage image) {
    return cache_.put(page, Entry{stamp, std::move(image)});
}

void PdfPagePreviewCache::reorder(const std::vector<int>& newIndexOf) {
    std::vector<std::pair<int, Entry>> moved;
    for (size_t i = 0; i < newIndexOf.size(); ++i)
        if (auto e = cache_.take(int(i))) moved.emplace_back(newIndexOf[i], std::move(*e));
    for (auto& [page, e] : moved) cache_.put(page, std::move(e));
}

QImage PdfPagePreviewCache::previewFor(int page, int64_t stamp) {
    const Entry* e = cache_.peek(page);
    // A stamp mismatch is a miss that leaves the entry in place.
    if (!e || e->stamp != stamp) return QImage();
    auto touched = cache_.take(page);
    return touched ? touched->image : QImage();
}

bool PdfPagePreviewCache::has(int page, int64_t stamp) const {
    const Entry* e = cache_.peek(page);
    return e && e->stamp == stamp;
}

}  // namespace chalkor
