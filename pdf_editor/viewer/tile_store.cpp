/*
 * Keeps detail tiles in a byte-budgeted cache set to reject oversize images and to clear under
 * memory pressure. dropPage evicts every tile of one page, whatever its stamp, rung or position.
 */
#include "pdf_editor/viewer/tile_store.h"

namespace chalkor {

namespace {
size_t imageBytes(const QImage& image) {
    // Weighs four bytes per pixel whatever the image's format: a 512 x 512 tile weighs 1 MiB.
    return size_t(image.width()) * size_t(image.height()) * 4;
}
}  // namespace

PdfTileStore::PdfTileStore(size_t maxBytes)
    : maxBytes_(maxBytes), cache_([maxBytes] {
          PdfBudgetedCache<PdfTileKey, QImage, PdfTileKeyHash>::Options o;
          o.weigher = imageBytes;
          o.maxWeight = maxBytes;
          o.rejectOversize = true;
          o.clearsUnderMemoryPressure = true;
          return o;
      }()) {}

void PdfTileStore::put(const PdfTileKey& key, QImage image) {
    cache_.put(key, std::move(image));
}

QImage PdfTileStore::take(const PdfTileKey& key) {
    auto found = cache_.take(key);
    return found ? *found : QImage();
}

void PdfTileStore::dropPage(int page) {
    cache_.evictWhere([page](const PdfTileKey& key, const QImage&) { return key.page == page; });
}

}  // namespace chalkor
