#pragma once

// The data-parallel loop of the mesh kernels: an index range cut into chunks
// of at least `grain` elements (1024 unless told) and spread over the task
// scheduler with automatic partitioning. The call returns when every chunk
// is done, so each loop is joined before the next step. A body writes only
// what belongs to its own indices unless it synchronises itself.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>

namespace lcparallel
{

constexpr size_t kGrain = 1024;

// chunk(begin, end) for every chunk of [0, count); nothing for count <= 0.
template <typename Index, typename Chunk>
void forChunks(Index count, const Chunk& chunk, size_t grain = kGrain)
{
    if (!(count > Index(0)))
        return;
    tbb::parallel_for(tbb::blocked_range<Index>(Index(0), count, grain),
                      [&](const tbb::blocked_range<Index>& r) { chunk(r.begin(), r.end()); });
}

// body(i) for every i in [0, count).
template <typename Index, typename Body>
void forEach(Index count, const Body& body, size_t grain = kGrain)
{
    forChunks(
        count,
        [&](Index begin, Index end) {
            for (Index i = begin; i != end; ++i)
                body(i);
        },
        grain);
}

// body(i) for every i in [0, count), a slice of `slice` indices at a time,
// stopped() asked after each slice: a long loop that gives its caller turns
// (a window's events, a cancel) between its parts. Returns false, the later
// slices left undone, when stopped() answers true.
template <typename Index, typename Body, typename Stopped>
bool forEachInSlices(Index count, Index slice, const Body& body, const Stopped& stopped)
{
    for (Index begin = Index(0); begin < count; begin += slice)
    {
        const Index size = count - begin < slice ? count - begin : slice;
        forEach(size, [&](Index i) { body(begin + i); });
        if (stopped())
            return false;
    }
    return true;
}

} // namespace lcparallel
