#pragma once
// PdfBudgetedCache: the least-recently-used cache with weight and entry limits used by the
// viewer's image and record caches; PdfCacheRegistry empties the registered ones under memory
// pressure. A cache belongs to one thread; the registry is locked because caches of several
// render threads register with it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace chalkor {

class PdfClearableCache {
public:
    virtual ~PdfClearableCache() = default;
    // Empties the cache; returns the weight it held.
    virtual size_t clearForMemoryPressure() = 0;
};

class PdfCacheRegistry {
public:
    static PdfCacheRegistry& instance();
    void add(PdfClearableCache* cache);
    void remove(PdfClearableCache* cache);
    // Clears every registered cache; returns the weight freed.
    size_t handleMemoryPressure();
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<PdfClearableCache*> caches_;
};

template <class K, class V, class Hash = std::hash<K>>
class PdfBudgetedCache final : public PdfClearableCache {
public:
    struct Options {
        std::function<size_t(const V&)> weigher;
        size_t maxWeight = 0;
        std::optional<size_t> maxEntries;
        std::function<void(V&)> disposer;
        std::function<V(const V&)> cloner;
        std::function<void(const K&, const V&)> onEvicted;
        bool rejectOversize = false;
        bool clearsUnderMemoryPressure = false;
    };

    explicit PdfBudgetedCache(Options options) : options_(std::move(options)) {
        if (options_.maxEntries && *options_.maxEntries < 1) options_.maxEntries = 1;
        if (options_.clearsUnderMemoryPressure) PdfCacheRegistry::instance().add(this);
    }
    ~PdfBudgetedCache() override { dispose(); }
    PdfBudgetedCache(const PdfBudgetedCache&) = delete;
    PdfBudgetedCache& operator=(const PdfBudgetedCache&) = delete;

    // Stores the value unless the cache is disposed or the value is over the whole budget with
    // rejectOversize; returns whether it was stored.
    bool put(const K& key, V value) {
        if (disposed_) return false;
        size_t weight = options_.weigher ? options_.weigher(value) : 0;
        if (options_.rejectOversize && options_.maxWeight > 0 && weight > options_.maxWeight)
            return false;
        removeKey(key);
        lru_.push_back(Entry{key, std::move(value), weight});
        map_[key] = std::prev(lru_.end());
        totalWeight_ += weight;
        trim();
        return true;
    }
    // Touches and returns the value (a clone when a cloner is set).
    std::optional<V> take(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end()) {
            ++misses_;
            return std::nullopt;
        }
        ++hits_;
        lru_.splice(lru_.end(), lru_, it->second);
        return options_.cloner ? options_.cloner(it->second->value) : it->second->value;
    }
    // Counts but does not touch.
    const V* lookup(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end()) {
            ++misses_;
            return nullptr;
        }
        ++hits_;
        return &it->second->value;
    }
    // Neither counts nor touches.
    const V* peek(const K& key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second->value;
    }
    bool remove(const K& key) { return removeKey(key); }
    // Evicts every entry the predicate holds for; returns how many.
    size_t evictWhere(const std::function<bool(const K&, const V&)>& predicate) {
        size_t count = 0;
        for (auto it = lru_.begin(); it != lru_.end();) {
            auto next = std::next(it);
            if (predicate(it->key, it->value)) {
                evict(it);
                ++count;
            }
            it = next;
        }
        return count;
    }
    void clear() {
        while (!lru_.empty()) removeIterator(lru_.begin());
    }
    void dispose() {
        if (disposed_) return;
        clear();
        disposed_ = true;
        if (options_.clearsUnderMemoryPressure) PdfCacheRegistry::instance().remove(this);
    }
    size_t clearForMemoryPressure() override {
        size_t weight = totalWeight_;
        clear();
        return weight;
    }

    size_t size() const { return map_.size(); }
    size_t totalWeight() const { return totalWeight_; }
    uint64_t hits() const { return hits_; }
    uint64_t misses() const { return misses_; }
    uint64_t evictions() const { return evictions_; }

private:
    struct Entry {
        K key;
        V value;
        size_t weight;
    };
    using Iterator = typename std::list<Entry>::iterator;

    bool removeKey(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return false;
        removeIterator(it->second);
        return true;
    }
    void removeIterator(Iterator it) {
        totalWeight_ -= it->weight;
        map_.erase(it->key);
        Entry entry = std::move(*it);
        lru_.erase(it);
        if (options_.disposer) options_.disposer(entry.value);
    }
    void evict(Iterator it) {
        ++evictions_;
        if (options_.onEvicted) options_.onEvicted(it->key, it->value);
        removeIterator(it);
    }
    void trim() {
        if (options_.maxWeight > 0) {
            // The oldest entry with weight, never the newest.
            auto it = lru_.begin();
            while (totalWeight_ > options_.maxWeight && it != lru_.end() &&
                   std::next(it) != lru_.end()) {
                if (it->weight == 0) {
                    ++it;
                    continue;
                }
                auto next = std::next(it);
                evict(it);
                it = next;
            }
        }
        if (options_.maxEntries)
            while (map_.size() > *options_.maxEntries) evict(lru_.begin());
    }

    Options options_;
    std::list<Entry> lru_;
    std::unordered_map<K, Iterator, Hash> map_;
    size_t totalWeight_ = 0;
    uint64_t hits_ = 0, misses_ = 0, evictions_ = 0;
    bool disposed_ = false;
};

}  // namespace chalkor
