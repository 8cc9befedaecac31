/*
 * Checks the bounded cache built from PdfBudgetedCache through weighted, which makes each int
 * weigh its own value and, when given a vector, records every disposed value in it. The tests
 * trace eviction from the least recently used end, the entry limit, refusal of oversize values,
 * replacement and miss counting. They also check the memory-pressure registry, which a cache joins
 * when it is constructed and leaves when it is disposed.
 */
#include "pdf_editor/budgeted_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace chalkor {
namespace {

using Cache = PdfBudgetedCache<std::string, int>;

// The disposer is installed only when a vector is passed, so tests that pass none say nothing
// about disposal.
Cache::Options weighted(size_t maxWeight, std::vector<int>* disposed = nullptr) {
    Cache::Options o;
    o.weigher = [](const int& v) { return size_t(v); };
    o.maxWeight = maxWeight;
    if (disposed) o.disposer = [disposed](int& v) { disposed->push_back(v); };
    return o;
}

TEST(BudgetedCacheTest, EvictsOldestByWeightButNeverTheNewest) {
    std::vector<int> disposed;
    Cache cache(weighted(10, &disposed));
    cache.put("a", 4);
    cache.put("b", 4);
    ASSERT_TRUE(cache.take("a"));  // a is now more recent than b
    cache.put("c", 4);             // 12 > 10: b, the oldest, goes
    EXPECT_FALSE(cache.peek("b"));
    EXPECT_TRUE(cache.peek("a"));
    EXPECT_EQ(disposed, std::vector<int>{4});
    // A value over the whole budget stays while it is the newest (no rejectOversize).
    cache.put("huge", 50);
    EXPECT_TRUE(cache.peek("huge"));
    // Adding 50 to the 8 held by a and c makes 58, so both of them are evicted and only huge
    // stays.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.totalWeight(), 50u);
}

TEST(BudgetedCacheTest, EntryLimitOversizeAndReplacement) {
    std::vector<int> disposed;
    auto options = weighted(100, &disposed);
    options.maxEntries = 2;
    options.rejectOversize = true;
    Cache cache(options);
    // With rejectOversize set, a weight of 101 against a budget of 100 is refused outright and
    // nothing is stored.
    EXPECT_FALSE(cache.put("big", 101));
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("c", 3);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_FALSE(cache.peek("a"));
    cache.put("b", 5);  // replacing disposes the old value
    EXPECT_EQ(*cache.peek("b"), 5);
    // This is c's 3 plus the new b's 5; the old 2 left when b was replaced.
    EXPECT_EQ(cache.totalWeight(), 8u);
    EXPECT_EQ(disposed, (std::vector<int>{1, 2}));
    cache.lookup("zz");
    // The earlier failed peek did not count as a miss; this lookup is the first to count.
    EXPECT_EQ(cache.misses(), 1u);
}

TEST(BudgetedCacheTest, RegistryClearsCachesThatAskForIt) {
    auto options = weighted(100);
    options.clearsUnderMemoryPressure = true;
    size_t before = PdfCacheRegistry::instance().size();
    {
        Cache cache(options);
        EXPECT_EQ(PdfCacheRegistry::instance().size(), before + 1);
        cache.put("a", 7);
        cache.put("b", 3);
        // This cache frees 7 + 3 = 10, and other registered caches may free more, so the check is
        // at least 10.
        EXPECT_GE(PdfCacheRegistry::instance().handleMemoryPressure(), 10u);
        EXPECT_EQ(cache.size(), 0u);
        cache.dispose();
        EXPECT_FALSE(cache.put("c", 1));
        // dispose unregisters at once, and leaving the scope afterwards must not change the count
        // again.
        EXPECT_EQ(PdfCacheRegistry::instance().size(), before);
    }
    EXPECT_EQ(PdfCacheRegistry::instance().size(), before);
}

}  // namespace
}  // namespace chalkor
