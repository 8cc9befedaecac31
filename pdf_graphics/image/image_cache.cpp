/*
 * Keeps decoded pixels in least-recently-used order under a byte budget, with index_ pointing into
 * lru_. decode runs the caller's decoder on a miss, asks admit whether the result may stay, and
 * then trims from the oldest end. Each thread gets its own cache through a thread_local.
 */
#include "pdf_graphics/image/image_cache.h"

#include <vector>

namespace chalkor {

size_t PdfImageCacheKeyHash::operator()(const PdfImageCacheKey& key) const noexcept {
    size_t h = std::hash<uint64_t>()(key.stream.documentId);
    // Folds each field into h in turn; absent targets hash as -1 and the mask flag as 0 or 1.
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<int64_t>()(key.stream.objectNumber));
    mix(std::hash<int64_t>()(key.stream.generation));
    mix(std::hash<std::string>()(key.stream.fingerprint));
    mix(std::hash<int>()(key.targetWidth.value_or(-1)));
    mix(std::hash<int>()(key.targetHeight.value_or(-1)));
    mix(key.luminosityMask ? 1 : 0);
    return h;
}

PdfImageDecodeCache::PdfImageDecodeCache(size_t maxBytes) : maxBytes_(maxBytes) {}

void PdfImageDecodeCache::erase(std::list<Entry>::iterator it) {
    usedBytes_ -= it->bytes;
    index_.erase(it->key);
    lru_.erase(it);
}

bool PdfImageDecodeCache::admit(size_t size, bool fullDecode) {
    // A full decode is refused only when it exceeds both the budget and kFullDecodeKeepBytes; no
    // room is made here, since decode trims older entries after inserting it.
    if (fullDecode) return !(size > maxBytes_ && size > kFullDecodeKeepBytes);
    if (size > maxItemBytes() || size > maxBytes_) return false;
    if (usedBytes_ + size <= maxBytes_) return true;
    // Make room only from entries that can be decoded again at reduced cost.
    std::vector<std::list<Entry>::iterator> victims;
    size_t freed = 0;
    // Collects entries that are not full decodes, oldest first, until enough is freed (budget 100,
    // used 90, size 30 stops once 20 bytes are collected); nothing is erased unless the total
    // suffices.
    for (auto it = lru_.begin(); it != lru_.end() && usedBytes_ - freed + size > maxBytes_; ++it) {
        if (it->fullDecode) continue;
        victims.push_back(it);
        freed += it->bytes;
    }
    if (usedBytes_ - freed + size > maxBytes_) return false;
    for (auto it : victims) erase(it);
    return true;
}

PdfPixelsPtr PdfImageDecodeCache::decode(
    const PdfImageCacheKey& key,
    const std::function<std::optional<PdfDecodedPixels>()>& decodeFunction, bool fullDecode) {
    if (auto found = index_.find(key); found != index_.end()) {
        // A hit moves the entry to the newest end.
        lru_.splice(lru_.end(), lru_, found->second);
        ++hits_;
        return found->second->pixels;
    }
    ++misses_;
    auto decoded = decodeFunction();
    if (!decoded) return nullptr;
    auto pixels = std::make_shared<const PdfDecodedPixels>(std::move(*decoded));
    const size_t size = pixels->bytes.size();
    // A refused result is returned uncached, so the next call for the key decodes again.
    if (!admit(size, fullDecode)) return pixels;
    lru_.push_back(Entry{key, pixels, size, fullDecode});
    auto newest = std::prev(lru_.end());
    index_.emplace(key, newest);
    usedBytes_ += size;
    while (usedBytes_ > maxBytes_ && lru_.begin() != newest) erase(lru_.begin());
    return pixels;
}

void PdfImageDecodeCache::clear() {
    lru_.clear();
    index_.clear();
    usedBytes_ = 0;
}

void PdfImageDecodeCache::dropDocument(uint64_t documentId) {
    for (auto it = lru_.begin(); it != lru_.end();) {
        // Taken before erase, which invalidates it.
        auto next = std::next(it);
        if (it->key.stream.documentId == documentId) erase(it);
        it = next;
    }
}

namespace {
// cacheGone outlives the cache: a document destroyed at thread exit finds it gone.
thread_local bool cacheGone = false;
// Its destructor sets cacheGone, so a later drop during thread exit skips the destroyed cache.
struct ThreadCache {
    PdfImageDecodeCache cache{kPdfThreadImageCacheBytes};
    ~ThreadCache() { cacheGone = true; }
};
thread_local ThreadCache threadCache;
}  // namespace

PdfImageDecodeCache& pdfThreadImageCache() {
    return threadCache.cache;
}

void pdfThreadImageCacheDropDocument(uint64_t documentId) {
    if (!cacheGone) threadCache.cache.dropDocument(documentId);
}

}  // namespace chalkor
