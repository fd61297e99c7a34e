// Merges two sorted arrays as std::merge does (the same order, ties taken from
// the first array first), cut into pieces that threads of a pool merge side by
// side: each piece's bounds are found by binary search along the merge path.
#pragma once
#include "platform/Worker.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace parallelmerge {
// How many elements of `a` the first `p` elements of std::merge(a, b) hold.
template <typename T, typename Less>
size_t Cut(const std::vector<T>& a, const std::vector<T>& b, size_t p, const Less& less)
{
    size_t lo = p > b.size() ? p - b.size() : 0;
    size_t hi = std::min(p, a.size());
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        // std::merge takes b's element first only when it is less than a's.
        if (!less(b[p - mid - 1], a[mid]))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}
} // namespace parallelmerge

// Merges `a` and `b` into `out` (sized a.size() + b.size()) in `parts` pieces,
// on the calling thread and parts - 1 helpers of `pool`; fewer than `fewest`
// elements in all are merged at once on the calling thread.
template <typename T, typename Less>
void ParallelMerge(const std::vector<T>& a, const std::vector<T>& b, std::vector<T>& out, const Less& less,
    size_t parts, size_t fewest = 64 * 1024, WorkerPool& pool = WorkerPool::Shared())
{
    const size_t total = a.size() + b.size();
    if (parts <= 1 || total < fewest || total < parts) {
        std::merge(a.begin(), a.end(), b.begin(), b.end(), out.begin(), less);
        return;
    }
    ForEachChunk(
        parts, 1, parts - 1,
        [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) {
                const size_t from = total * k / parts, to = total * (k + 1) / parts;
                const size_t ai = parallelmerge::Cut(a, b, from, less), aj = parallelmerge::Cut(a, b, to, less);
                std::merge(a.begin() + ptrdiff_t(ai), a.begin() + ptrdiff_t(aj), b.begin() + ptrdiff_t(from - ai),
                    b.begin() + ptrdiff_t(to - aj), out.begin() + ptrdiff_t(from), less);
            }
        },
        pool);
}
