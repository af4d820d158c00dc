#pragma once

// Array passes of the mesh's element operations: a parallel loop that stays
// serial for small counts, and the stable removal of a few records from a
// large array, which runs as one parallel pass. Internal to the mesh's .cpp
// files.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace lcmesh
{

constexpr size_t kParallelGrain = 8192;

// body(i) for every i in [0, n); in parallel for large n. body must touch
// only what belongs to i (or be otherwise free of races).
template <class Body>
void forEach(size_t n, Body&& body)
{
    if (n < 2 * kParallelGrain)
    {
        for (size_t i = 0; i < n; ++i)
            body(i);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kParallelGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i)
                              body(i);
                      });
}

// The number of entries of the sorted list below value.
inline int32_t countBelow(const std::vector<int32_t>& sorted, int32_t value)
{
    return int32_t(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

// The new index of i after removing the sorted, distinct indices; -1 for a
// removed one.
inline int32_t remapIndex(const std::vector<int32_t>& sorted, int32_t i)
{
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), i);
    if (it != sorted.end() && *it == i)
        return -1;
    return i - int32_t(it - sorted.begin());
}

// The new index of every i in [first, n) after removing the sorted,
// distinct indices (first is the lowest of them), -1 for a removed one: a
// table for passes that renumber many references.
inline std::vector<int32_t> remapTable(const std::vector<int32_t>& sorted, int32_t n)
{
    const int32_t first = sorted.front();
    std::vector<int32_t> table(size_t(n - first));
    size_t j = 0;
    for (int32_t i = first; i < n; ++i) {
        if (j < sorted.size() && sorted[j] == i) {
            table[size_t(i - first)] = -1;
            ++j;
        } else {
            table[size_t(i - first)] = i - int32_t(j);
        }
    }
    return table;
}

// The number of chunks eraseSortedByChunks splits the moving tail into (1
// when it runs serially): for callers that keep one accumulator per chunk.
inline size_t eraseChunkCount(size_t n, const std::vector<int32_t>& removed)
{
    if (removed.empty())
        return 1;
    const size_t first = size_t(removed.front());
    if (n - first < 4 * kParallelGrain)
        return 1;
    const size_t chunk = std::max(kParallelGrain, removed.size());
    return (n - first + chunk - 1) / chunk;
}

// Removes the records at the sorted, distinct indices (all in range) and
// moves the later ones down, keeping their order: the result of erasing them
// one by one. Large tails move in parallel chunks; a chunk's first few
// records may belong below the chunk, in the previous chunk's range, which
// is only free once that chunk is done, so they wait in a side list.
// fix(record, chunk) runs on every kept record from the first removed one
// on, before it moves; chunk is below eraseChunkCount.
template <class T, class Fix>
void eraseSortedByChunks(std::vector<T>& v, const std::vector<int32_t>& removed, Fix& fix)
{
    if (removed.empty())
        return;
    const size_t n = v.size();
    const size_t first = size_t(removed.front());
    const size_t m = removed.size();
    const size_t chunks = eraseChunkCount(n, removed);
    if (n - first < 4 * kParallelGrain)
    {
        size_t w = first, j = 0;
        for (size_t r = first; r < n; ++r)
        {
            if (j < m && size_t(removed[j]) == r)
            {
                ++j;
                continue;
            }
            fix(v[r], size_t(0));
            v[w++] = std::move(v[r]);
        }
        v.erase(v.begin() + ptrdiff_t(n - m), v.end());
        return;
    }
    const size_t chunk = std::max(kParallelGrain, m);
    // A chunk's kept records land at consecutive places from its start less
    // the records removed below it: the first of them, up to that start,
    // wait in the chunk's side list (sized beforehand: with many records
    // removed they are a large share) and move in a second parallel pass.
    std::vector<std::vector<T>> spill(chunks);
    tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
        const size_t lo = first + c * chunk;
        const size_t hi = std::min(n, lo + chunk);
        size_t j = size_t(countBelow(removed, int32_t(lo)));
        const size_t kept = hi - lo - (size_t(countBelow(removed, int32_t(hi))) - j);
        spill[c].reserve(std::min(j, kept));
        for (size_t r = lo; r < hi; ++r)
        {
            if (j < m && size_t(removed[j]) == r)
            {
                ++j;
                continue;
            }
            fix(v[r], c);
            const size_t dest = r - j;
            if (dest < lo)
                spill[c].push_back(std::move(v[r]));
            else if (dest != r)
                v[dest] = std::move(v[r]);
        }
    });
    tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
        const size_t lo = first + c * chunk;
        const size_t start = lo - size_t(countBelow(removed, int32_t(lo)));
        std::vector<T>& list = spill[c];
        for (size_t i = 0; i < list.size(); ++i)
            v[start + i] = std::move(list[i]);
        std::vector<T>().swap(list);
    });
    v.erase(v.begin() + ptrdiff_t(n - m), v.end());
}

// eraseSortedByChunks with fix(record) alone.
template <class T, class Fix>
void eraseSortedFixingMoved(std::vector<T>& v, const std::vector<int32_t>& removed, Fix& fix)
{
    auto byChunk = [&fix](T& record, size_t) { fix(record); };
    eraseSortedByChunks(v, removed, byChunk);
}

template <class T>
void eraseSorted(std::vector<T>& v, const std::vector<int32_t>& removed)
{
    auto keep = [](T&) {};
    eraseSortedFixingMoved(v, removed, keep);
}

// eraseSorted with fix(record) run on every record that stays from `from`
// on, the moving ones in the same pass as the move: one sweep of the array
// instead of two when the kept records also need their stored indices
// renumbered (the caller knows that none below `from` holds an index that
// changes).
template <class T, class Fix>
void eraseSortedAndFixFrom(std::vector<T>& v, const std::vector<int32_t>& removed, size_t from,
                           Fix fix)
{
    const size_t below = removed.empty() ? v.size() : size_t(removed.front());
    if (from < below)
        forEach(below - from, [&](size_t i) { fix(v[from + i]); });
    eraseSortedFixingMoved(v, removed, fix);
}

// Room for growth after a bulk fill, so that the first edit does not move a
// freshly filled array that is exactly full.
template <class T>
void reserveHeadroom(std::vector<T>& v)
{
    const size_t want = v.size() + v.size() / 8 + 64;
    if (v.capacity() < want)
        v.reserve(want);
}

// The index i in [0, n) with the smallest distance(i) and that distance; the
// lowest such index on ties, as a serial scan with a strict comparison
// finds it, so the answer does not depend on how the range is split. -1
// (with infinity) when every distance is infinite or NaN. In parallel for
// large n.
template <class Distance>
std::pair<int, float> nearestIndex(size_t n, Distance&& distance)
{
    using Best = std::pair<int, float>;
    const Best none(-1, std::numeric_limits<float>::infinity());
    auto scan = [&](size_t begin, size_t end, Best best) {
        for (size_t i = begin; i != end; ++i)
        {
            const float d = distance(i);
            if (d < best.second)
                best = Best(int(i), d);
        }
        return best;
    };
    if (n < 2 * kParallelGrain)
        return scan(0, n, none);
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, n, kParallelGrain), none,
        [&](const tbb::blocked_range<size_t>& r, Best best) { return scan(r.begin(), r.end(), best); },
        [](const Best& a, const Best& b) {
            if (b.first < 0)
                return a;
            if (a.first < 0)
                return b;
            if (b.second < a.second || (b.second == a.second && b.first < a.first))
                return b;
            return a;
        });
}

// The indices i in [0, n) for which keep(i) holds, in increasing order;
// tested on all cores in chunks, the chunks' lists joined in order.
template <class Keep>
std::vector<int32_t> indicesWhere(size_t n, Keep&& keep)
{
    const size_t chunk = size_t(1) << 14;
    std::vector<std::vector<int32_t>> parts((n + chunk - 1) / chunk);
    tbb::parallel_for(size_t(0), parts.size(), [&](size_t c) {
        const size_t end = std::min(n, (c + 1) * chunk);
        for (size_t i = c * chunk; i < end; ++i)
            if (keep(i))
                parts[c].push_back(int32_t(i));
    });
    std::vector<int32_t> all;
    for (const std::vector<int32_t>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace lcmesh
