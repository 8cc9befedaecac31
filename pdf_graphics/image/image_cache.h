#pragma once
// Per-thread cache of decoded images under a byte budget.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "pdf_graphics/image/decoded_pixels.h"

namespace chalkor {

// Identifies an image stream without its address: (document id, object number, generation)
// for streams with a reference, plus a fingerprint of the dictionary and payload so that an
// edited revision of the same object is never mistaken for the old one; inline images (no
// reference) are identified by a digest of their content alone.
struct PdfImageStreamKey {
    uint64_t documentId = 0;
    int64_t objectNumber = -1;
    int64_t generation = -1;
    std::string fingerprint;
    friend bool operator==(const PdfImageStreamKey&, const PdfImageStreamKey&) = default;
};

struct PdfImageCacheKey {
    PdfImageStreamKey stream;
    std::optional<int> targetWidth;
    std::optional<int> targetHeight;
    bool luminosityMask = false;
    friend bool operator==(const PdfImageCacheKey&, const PdfImageCacheKey&) = default;
};

struct PdfImageCacheKeyHash {
    size_t operator()(const PdfImageCacheKey& key) const noexcept;
};

using PdfPixelsPtr = std::shared_ptr<const PdfDecodedPixels>;

class PdfImageDecodeCache {
public:
    // A full decode is kept beyond the budget up to this size, since it has no cheaper form.
    static constexpr size_t kFullDecodeKeepBytes = 67108864;

    explicit PdfImageDecodeCache(size_t maxBytes);

    // Returns the cached pixels or calls decode; a result that the cache refuses is still
    // returned. nullptr when decode gives none.
    PdfPixelsPtr decode(const PdfImageCacheKey& key,
                        const std::function<std::optional<PdfDecodedPixels>()>& decodeFunction,
                        bool fullDecode);
    void clear();
    // Drops every entry of one document (called when it closes).
    void dropDocument(uint64_t documentId);

    size_t maxBytes() const { return maxBytes_; }
    size_t maxItemBytes() const { return maxBytes_ / 2; }
    size_t usedBytes() const { return usedBytes_; }
    size_t entryCount() const { return lru_.size(); }
    uint64_t hits() const { return hits_; }
    uint64_t misses() const { return misses_; }
    bool contains(const PdfImageCacheKey& key) const { return index_.count(key) != 0; }

private:
    struct Entry {
        PdfImageCacheKey key;
        PdfPixelsPtr pixels;
        size_t bytes = 0;
        bool fullDecode = false;
    };
    bool admit(size_t size, bool fullDecode);
    void erase(std::list<Entry>::iterator it);

    size_t maxBytes_;
    size_t usedBytes_ = 0;
    uint64_t hits_ = 0;
    uint64_t misses_ = 0;
    std::list<Entry> lru_;  // least recently used first
    std::unordered_map<PdfImageCacheKey, std::list<Entry>::iterator, PdfImageCacheKeyHash> index_;
};

// The calling thread's cache (each render worker has its own).
inline constexpr size_t kPdfThreadImageCacheBytes = size_t(256) << 20;
PdfImageDecodeCache& pdfThreadImageCache();
// Drops one document's entries from this thread's cache; safe while the thread exits.
void pdfThreadImageCacheDropDocument(uint64_t documentId);

}  // namespace chalkor
