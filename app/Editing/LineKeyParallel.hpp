#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "Platform/Dispatch.hpp"

namespace quorvex::LineKeyParallel {

// Splits [0, count) into contiguous ranges of at least minimumPerRange items, at most one per
// processor, and runs body(rangeIndex, begin, end) for them in parallel. Returns the range count.
inline std::size_t forEachRange(std::size_t count, std::size_t minimumPerRange,
                                const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
    std::size_t ranges = std::clamp<std::size_t>(count / std::max<std::size_t>(minimumPerRange, 1), 1,
                                                 std::max<std::size_t>(Dispatch::activeProcessorCount(), 1));
    if (ranges == 1) {
        body(0, 0, count);
        return 1;
    }
    Dispatch::concurrentPerform(ranges, [&](std::size_t r) { body(r, count * r / ranges, count * (r + 1) / ranges); });
    return ranges;
}

// Sorts items by less, which must be a strict total order (no two distinct items equivalent), so
// that the result is the one order there is. Sorts ranges in parallel, then merges them pairwise,
// each merge cut into independent parts at split points found by binary search. check is asked on
// the calling thread between the phases; when it answers true the sort stops and answers false.
template <class Item, class Less>
bool sort(std::span<Item> items, Less less, const std::function<bool()>& check) {
    if (check()) return false;
    const std::size_t n = items.size();
    constexpr std::size_t minimumPerRange = 1 << 15;
    std::vector<std::size_t> bounds;
    std::size_t ranges = forEachRange(n, minimumPerRange, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(begin), items.begin() + static_cast<std::ptrdiff_t>(end), less);
    });
    if (check()) return false;
    for (std::size_t r = 0; r <= ranges; ++r) bounds.push_back(n * r / ranges);
    std::vector<Item> buffer(ranges > 1 ? n : 0);
    Item* source = items.data();
    Item* target = buffer.data();
    const std::size_t workers = std::max<std::size_t>(Dispatch::activeProcessorCount(), 1);
    for (std::size_t width = 1; width < ranges; width *= 2) {
        const std::size_t pairs = (ranges + 2 * width - 1) / (2 * width);
        const std::size_t parts = std::max<std::size_t>(1, workers / pairs);
        Dispatch::concurrentPerform(pairs * parts, [&](std::size_t task) {
            const std::size_t pair = task / parts, part = task % parts;
            const std::size_t lo = bounds[std::min(2 * pair * width, ranges)];
            const std::size_t mid = bounds[std::min((2 * pair + 1) * width, ranges)];
            const std::size_t hi = bounds[std::min((2 * pair + 2) * width, ranges)];
            const Item* a = source + lo;
            const Item* b = source + mid;
            const std::size_t m = mid - lo, k = hi - mid;
            // The split of the output position d between the two runs.
            auto split = [&](std::size_t d) {
                std::size_t low = d > k ? d - k : 0, high = std::min(d, m);
                while (true) {
                    std::size_t i = (low + high) / 2, j = d - i;
                    if (i > 0 && j < k && less(b[j], a[i - 1]))
                        high = i - 1;
                    else if (j > 0 && i < m && less(a[i], b[j - 1]))
                        low = i + 1;
                    else
                        return i;
                }
            };
            const std::size_t total = m + k;
            const std::size_t dBegin = total * part / parts, dEnd = total * (part + 1) / parts;
            const std::size_t iBegin = split(dBegin), iEnd = split(dEnd);
            std::merge(a + iBegin, a + iEnd, b + (dBegin - iBegin), b + (dEnd - iEnd), target + lo + dBegin, less);
        });
        std::swap(source, target);
        if (check()) return false;
    }
    if (source != items.data()) std::copy(source, source + n, items.data());
    return true;
}

} // namespace quorvex::LineKeyParallel
