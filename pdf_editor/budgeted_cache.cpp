#include "pdf_editor/budgeted_cache.h"

#include <algorithm>

namespace chalkor {

PdfCacheRegistry& PdfCacheRegistry::instance() {
    // Never destroyed: per-thread caches of threads that end after the static destructors (a
    // thread pool's idle threads) still unregister from it.
    static PdfCacheRegistry* registry = new PdfCacheRegistry;
    return *registry;
}

void PdfCacheRegistry::add(PdfClearableCache* cache) {
    std::lock_guard lock(mutex_);
    caches_.push_back(cache);
}

void PdfCacheRegistry::remove(PdfClearableCache* cache) {
    std::lock_guard lock(mutex_);
    caches_.erase(std::remove(caches_.begin(), caches_.end(), cache), caches_.end());
}

size_t PdfCacheRegistry::handleMemoryPressure() {
    std::lock_guard lock(mutex_);
    size_t freed = 0;
    for (auto* cache : caches_) freed += cache->clearForMemoryPressure();
    return freed;
}

size_t PdfCacheRegistry::size() const {
    std::lock_guard lock(mutex_);
    return caches_.size();
}

}  // namespace chalkor
