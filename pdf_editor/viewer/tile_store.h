#pragma once
// PdfTileStore: the detail tiles of a document's pages, 512 pixels square, cut from a page's
// pixel grid at one rung of the half-octave ladder, held within a byte budget.

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "pdf_editor/budgeted_cache.h"

namespace chalkor {

struct PdfTileKey {
    int page = 0;
    // The page's render stamp: tiles of an older drawing of the page never match.
    int64_t stamp = 0;
    int rung = 0;
    int column = 0;
    int row = 0;
    friend bool operator==(const PdfTileKey&, const PdfTileKey&) = default;
};

struct PdfTileKeyHash {
    size_t operator()(const PdfTileKey& k) const {
        uint64_t h = 1469598103934665603ull;
        for (int64_t v :
             {int64_t(k.page), k.stamp, int64_t(k.rung), int64_t(k.column), int64_t(k.row)})
            h = (h ^ uint64_t(v)) * 1099511628211ull;
        return size_t(h);
    }
};

class PdfTileStore {
public:
    explicit PdfTileStore(size_t maxBytes);

    void put(const PdfTileKey& key, QImage image);
    // Touches the tile; a null image when it is not held.
    QImage take(const PdfTileKey& key);
    bool contains(const PdfTileKey& key) const { return cache_.peek(key) != nullptr; }
    void dropPage(int page);
    void clear() { cache_.clear(); }

    size_t bytes() const { return cache_.totalWeight(); }
    size_t maxBytes() const { return maxBytes_; }
    size_t size() const { return cache_.size(); }

private:
    size_t maxBytes_;
    PdfBudgetedCache<PdfTileKey, QImage, PdfTileKeyHash> cache_;
};

}  // namespace chalkor
