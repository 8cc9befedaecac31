#pragma once
// Stable sorting by an index permutation and std::sort, ties broken by position. Used instead
// of std::stable_sort, whose temporary buffer (GCC 12's libstdc++) is allocated and released
// through mismatched operators that AddressSanitizer reports, hiding real findings after it.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace chalkor::text {

template <class T, class Less>
void stableSortBy(std::vector<T>& items, Less less) {
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (less(items[a], items[b])) return true;
        if (less(items[b], items[a])) return false;
        return a < b;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

}  // namespace chalkor::text
