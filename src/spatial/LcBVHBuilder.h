#pragma once

// The build of both hierarchies: a top-down binned surface-area-heuristic
// build run as tasks on the task scheduler, with the exact sort-and-sweep
// split for small ranges, and the refit of a subtree's boxes.

#include "spatial/LcBVHGeometry.h"

#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace lcbvh
{

// The build's scratch arrays of trivial records, left uninitialised.
struct FreeBlock
{
    void operator()(void* block) const noexcept { lcBVHFree(block); }
};
template <class T>
using Array = std::unique_ptr<T[], FreeBlock>;
template <class T>
Array<T> allocateArray(size_t n)
{
    static_assert(std::is_trivially_copyable<T>::value, "records only");
    if (n > std::numeric_limits<size_t>::max() / sizeof(T))
        throw std::bad_array_new_length();
    return Array<T>(static_cast<T*>(lcBVHAllocate(n * sizeof(T))));
}

// Builds the tree of LcBVHTreeData over the primitives of M: node slots for
// 2N nodes, filled by the tasks at positions fixed by the split sizes, then
// flattened into depth-first order.
template <class M>
class Builder
{
    // A primitive during the build: a triangle's corners (a vertex: its
    // position in the first three) and its index, laid out as a leaf copy.
    // The records move with the partitions, so every pass reads them in
    // order, and the leaves are made from the records alone: the mesh is
    // read once, in its own order, instead of once more at every leaf in
    // tree order (a scattered load per triangle and corner, most of the
    // exact splits' time on a dense scan). The centroid and the box are
    // worked out where a pass needs them, with the same operations every
    // time, so they are the same numbers in every pass.
    struct Ref
    {
        float corners[9];
        uint32_t index;
    };

    float centroid(const Ref& r, int axis) const
    {
        if (!triangles)
            return r.corners[axis];
        return (r.corners[axis] + r.corners[3 + axis] + r.corners[6 + axis]) * kThird;
    }
    void refBox(const Ref& r, float* b) const
    {
        const float* p0 = r.corners;
        if (!triangles)
        {
            for (int k = 0; k < 3; ++k)
                b[k] = b[k + 3] = p0[k];
            return;
        }
        const float* p1 = r.corners + 3;
        const float* p2 = r.corners + 6;
        for (int k = 0; k < 3; ++k)
        {
            b[k] = std::min(p0[k], std::min(p1[k], p2[k]));
            b[k + 3] = std::max(p0[k], std::max(p1[k], p2[k]));
        }
    }
    // refBox in lanes (lane 3 unused), for the passes over every record:
    // minps and maxps keep their second operand unless the first wins, as
    // std::min and std::max do with theirs swapped, so the lanes hold
    // refBox's numbers bit for bit.
    // The centroid in lanes too: the lanes add and multiply as centroid()
    // does, in its order, so each lane is centroid()'s number.
    void refLanes(const Ref& r, __m128& lo, __m128& hi, __m128& centre) const
    {
        const __m128 p0 = _mm_loadu_ps(r.corners);
        if (!triangles)
        {
            lo = hi = centre = p0;
            return;
        }
        const __m128 p1 = _mm_loadu_ps(r.corners + 3);
        const __m128 p25 = _mm_loadu_ps(r.corners + 5); // the index stays out of the lanes
        const __m128 p2 = _mm_shuffle_ps(p25, p25, _MM_SHUFFLE(3, 3, 2, 1));
        lo = _mm_min_ps(_mm_min_ps(p2, p1), p0);
        hi = _mm_max_ps(_mm_max_ps(p2, p1), p0);
        centre = _mm_mul_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), _mm_set1_ps(kThird));
    }

public:
    Builder(LcBVHTreeData& tree, const M& mesh) : tree(tree), mesh(mesh) {}

    void run()
    {
        using Clock = std::chrono::steady_clock;
        auto since = [](Clock::time_point start) {
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        auto phase = Clock::now();
        triangles = mesh.triangleCount != 0;
        N = triangles ? mesh.triangleCount : mesh.vertexCount;
        refs = allocateArray<Ref>(N);

        // One pass makes the records and, as it goes, counts the primitives
        // with a non-finite coordinate, takes the box of the others and bins
        // them for the root's first split in the frame of the caller's
        // bounds: the records are 40 bytes each, and every extra pass over
        // millions of them costs as much as the work it does. The bins serve
        // only when those bounds turn out to be the root's box.
        const bool rootGuess = finiteBox(tree.rootBounds);
        const Frame guessFrame = rootGuess ? frameOf(tree.rootBounds) : Frame{0, 0.0f, 0.0f};
        struct First
        {
            uint32_t bad = 0;
            float tight[6];
            Bins bins;
            First() { setEmptyBox(tight); }
        };
        const First first = tbb::parallel_reduce(
            tbb::blocked_range<uint32_t>(0, N, kGrain), First(),
            [&](const tbb::blocked_range<uint32_t>& r, First acc) {
                BinLanes lanes;
                if (rootGuess)
                    lanes.reset();
                BoxAccumulator tight;
                for (uint32_t i = r.begin(); i != r.end(); ++i)
                {
                    Ref& ref = refs[i];
                    ref.index = i;
                    if (triangles)
                    {
                        uint32_t v[3];
                        mesh.corners(i, v);
                        for (int c = 0; c < 3; ++c)
                            std::memcpy(ref.corners + 3 * c, mesh.vertex(v[c]), 3 * sizeof(float));
                    }
                    else
                    {
                        std::memcpy(ref.corners, mesh.vertex(i), 3 * sizeof(float));
                        std::fill(ref.corners + 3, ref.corners + 9, 0.0f);
                    }
                    __m128 boxLo, boxHi, centre;
                    refLanes(ref, boxLo, boxHi, centre);
                    if (!finiteLanes(boxLo, boxHi, centre))
                    {
                        ++acc.bad;
                        continue;
                    }
                    tight.lo = _mm_min_ps(boxLo, tight.lo);
                    tight.hi = _mm_max_ps(boxHi, tight.hi);
                    if (rootGuess)
                        lanes.add(i & 1u, binIn(guessFrame, centre), boxLo, boxHi);
                }
                float box[6];
                tight.store(box);
                growBoxByBox(acc.tight, box);
                if (rootGuess)
                    lanes.addTo(0, acc.bins);
                return acc;
            },
            [](First a, const First& b) {
                a.bad += b.bad;
                growBoxByBox(a.tight, b.tight);
                a.bins.join(b.bins);
                return a;
            });

        // A primitive with a non-finite coordinate (an overflowing file value
        // reads as infinity) would stretch every box up to the root into
        // infinity and collapse the tree into one leaf: it stays out.
        tree.phases.records = since(phase);
        phase = Clock::now();
        dropNonFinite(first.bad);
        if (N == 0)
        {
            refs.reset();
            return;
        }
        if (!triangles)
            tree.primitives.resize(N);

        // Node slots are handed out in sibling pairs as the splits are made,
        // so only as many are touched as the tree has nodes (at most 2N − 1).
        slots = allocateArray<Slot>(size_t(2) * N);
        slotCount = 1;

        // The root starts from the box the caller gives (the mesh's bounds).
        // Bounds that do not hold every primitive (missing or stale
        // statistics) would bin everything into one bin and hide primitives
        // from the queries, so the primitives' own box replaces them.
        const float* tight = first.tight;
        Slot& root = slots[0];
        bool holds = rootGuess;
        for (int i = 0; i < 3; ++i)
            holds = holds && tree.rootBounds[i] <= tight[i] && tree.rootBounds[i + 3] >= tight[i + 3];
        std::memcpy(root.box, holds ? tree.rootBounds : tight, sizeof(root.box));

        // The binned splits of the large ranges, each small range built
        // by the exact split as soon as a partition leaves it, while its
        // records are still in the cache.
        misplacedOffsets = allocateArray<uint16_t>(N);
        {
            tbb::task_group group;
            // The bins of the first pass are the root's when its box is the
            // frame they were made in and no record has moved since.
            const bool binned = holds && first.bad == 0;
            group.run([&] { buildTask(group, 0, 0, N, binned ? &first.bins : nullptr); });
            group.wait();
        }
        misplacedOffsets.reset();
        tree.phases.splits = since(phase);
        phase = Clock::now();

        if (triangles)
        {
            // The fold builds the small ranges, whose leaves write their
            // triangles over their records: after it the record buffer is
            // the leaf copies.
            foldWide();
            static_assert(sizeof(Ref) == sizeof(LcBVHLeafTriangle), "records become leaf copies");
            tree.leafTriangles.adopt(reinterpret_cast<LcBVHLeafTriangle*>(refs.release()), N);
        }
        else
        {
            refs.reset();
            flatten();
        }
        tree.phases.fold = since(phase);
        slots.reset();
    }

private:
    // False when a coordinate is infinite or NaN. The box alone does not
    // tell (min and max may pass a NaN corner over); the centroid sums every
    // corner, so it is NaN or infinite whenever one of them is.
    bool finiteRef(const Ref& r) const
    {
        float box[6];
        refBox(r, box);
        for (int i = 0; i < 3; ++i)
            if (!(std::fabs(centroid(r, i)) <= std::numeric_limits<float>::max()))
                return false;
        for (int i = 0; i < 6; ++i)
            if (!(std::fabs(box[i]) <= std::numeric_limits<float>::max()))
                return false;
        return true;
    }

    // finiteRef on the lanes of refLanes (lane 3 aside).
    static bool finiteLanes(__m128 lo, __m128 hi, __m128 centre)
    {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
        auto finite = [&](__m128 v) { return _mm_cmple_ps(_mm_and_ps(v, magnitude), largest); };
        const __m128 all = _mm_and_ps(_mm_and_ps(finite(lo), finite(hi)), finite(centre));
        return (_mm_movemask_ps(all) & 7) == 7;
    }

    // Removes the records with a non-finite coordinate (`bad` of them,
    // counted in the tree's skippedPrimitives) and shortens N; the records
    // keep their order.
    void dropNonFinite(uint32_t bad)
    {
        tree.skippedPrimitives = bad;
        if (bad == 0)
            return;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < N; ++i)
            if (finiteRef(refs[i]))
                refs[kept++] = refs[i];
        N = kept;
        tree.primitives.resize(N);
    }

    static bool finiteBox(const float* box)
    {
        for (int i = 0; i < 6; ++i)
            if (!std::isfinite(box[i]))
                return false;
        return true;
    }

    // A build slot. A leaf has A = 2 × count + 1 and B = its first
    // primitive; an inner node has A = 2 × the primitives below it and its
    // children at B and B + 1. Left uninitialised, so that slots cost nothing
    // until a task writes them.
    struct Slot
    {
        uint32_t A;
        uint32_t B;
        float box[6];
    };

    struct Bins
    {
        // The boxes as BoxAccumulator lanes, kept in plain floats: the
        // scheduler copies the record and need not align it.
        uint32_t counts[kBinCount];
        float lo[kBinCount][4];
        float hi[kBinCount][4];
        Bins()
        {
            for (int i = 0; i < kBinCount; ++i)
            {
                counts[i] = 0;
                BoxAccumulator().save(lo[i], hi[i]);
            }
        }
        void join(const Bins& o)
        {
            for (int i = 0; i < kBinCount; ++i)
            {
                counts[i] += o.counts[i];
                BoxAccumulator a(lo[i], hi[i]);
                a.grow(BoxAccumulator(o.lo[i], o.hi[i]));
                a.save(lo[i], hi[i]);
            }
        }
    };

    // Scaled centroid coordinate on the split axis; bins are its integer
    // part, clamped to the bins (NaN to the first: maxss keeps its second
    // operand when the first is NaN). Without branches: neighbouring records
    // fall in bins no predictor guesses.
    static int binOf(float scaled)
    {
        const __m128 atLeastZero = _mm_max_ss(_mm_set_ss(scaled), _mm_setzero_ps());
        return _mm_cvttss_si32(_mm_min_ss(atLeastZero, _mm_set_ss(float(kBinCount - 1))));
    }

    void reportProgress(uint32_t first, uint32_t last, const char* text)
    {
        if (!tree.progress || first == 0)
            return;
        const uint32_t crossed = (last >> kProgressShift) - ((first - 1) >> kProgressShift);
        if (crossed == 0)
            return;
        const uint32_t blocks = std::max<uint32_t>(1, N >> kProgressShift);
        tree.progress(text, -float(crossed) / float(blocks));
    }

    // The frame a node's centroids are binned in: its longest axis, from
    // its box's lower side, in bins of an eighth of that extent.
    struct Frame
    {
        int axis;
        float lo;
        float scale;
    };
    static Frame frameOf(const float* box)
    {
        const float ext[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
        int axis = 0;
        if (ext[1] > ext[axis])
            axis = 1;
        if (ext[2] > ext[axis])
            axis = 2;
        return {axis, box[axis], ext[axis] > 0.0f ? float(kBinCount) / ext[axis] : 0.0f};
    }
    // Bins in registers' form for a loop over records, added to Bins when
    // the loop ends. Records of neighbouring positions fall in the same bin
    // most of the time, and growing one box after another waits for each
    // store to come back as the next load: the records of even and odd
    // positions grow boxes of their own, merged at the end. A box's minimum
    // and maximum do not depend on the order they are taken in, nor do the
    // counts, so the bins come out the same. A partition keeps both
    // children's bins in one such block, a pair of groups per child, so
    // that one index finds a record's bin.
    template <uint32_t Groups>
    struct alignas(16) BinGroups
    {
        __m128 lo[Groups][kBinCount];
        __m128 hi[Groups][kBinCount];
        uint32_t counts[Groups][kBinCount];
        void reset()
        {
            const BoxAccumulator empty;
            for (uint32_t g = 0; g < Groups; ++g)
                for (int i = 0; i < kBinCount; ++i)
                {
                    counts[g][i] = 0;
                    lo[g][i] = empty.lo;
                    hi[g][i] = empty.hi;
                }
        }
        void add(uint32_t group, int bin, __m128 boxLo, __m128 boxHi)
        {
            ++counts[group][bin];
            lo[group][bin] = _mm_min_ps(boxLo, lo[group][bin]);
            hi[group][bin] = _mm_max_ps(boxHi, hi[group][bin]);
        }
        // Groups [g0, g0 + 2) into bins.
        void addTo(uint32_t g0, Bins& bins) const
        {
            for (int i = 0; i < kBinCount; ++i)
            {
                BoxAccumulator a(bins.lo[i], bins.hi[i]);
                a.lo = _mm_min_ps(_mm_min_ps(lo[g0 + 1][i], lo[g0][i]), a.lo);
                a.hi = _mm_max_ps(_mm_max_ps(hi[g0 + 1][i], hi[g0][i]), a.hi);
                a.save(bins.lo[i], bins.hi[i]);
                bins.counts[i] += counts[g0][i] + counts[g0 + 1][i];
            }
        }
    };
    // The bins of one loop: group = the record's position & 1.
    using BinLanes = BinGroups<2>;
    static float lane(__m128 v, int i)
    {
        float f[4];
        _mm_storeu_ps(f, v);
        return f[i];
    }
    static int binIn(const Frame& f, __m128 centre) { return binOf((lane(centre, f.axis) - f.lo) * f.scale); }
    // Bins the record at position `at` of its loop.
    void binRef(const Ref& ref, const Frame& f, BinLanes& bins, uint32_t at) const
    {
        __m128 boxLo, boxHi, centre;
        refLanes(ref, boxLo, boxHi, centre);
        bins.add(at & 1u, binIn(f, centre), boxLo, boxHi);
    }

    // A range waiting for its split: its node, its records and, when the
    // pass that put the records there binned them too, its bins.
    struct Range
    {
        uint32_t k, first, last;
        bool binned;
        Bins bins;
    };

    // Builds node k over [first, last): splits by binning and goes on with
    // the left half; a large right half becomes a task of its own, a small one
    // waits on this task's own list (tasks for a few primitives cost more
    // than they save).
    void buildTask(tbb::task_group& group, uint32_t k0, uint32_t first0, uint32_t last0,
                   const Bins* bins0)
    {
        std::vector<Range> pending(1);
        pending[0].k = k0;
        pending[0].first = first0;
        pending[0].last = last0;
        pending[0].binned = bins0 != nullptr;
        if (bins0)
            pending[0].bins = *bins0;
        while (!pending.empty())
        {
            Range range = pending.back();
            pending.pop_back();
            buildRange(group, pending, range);
        }
    }

    // A partition bins the records it passes for the children's own splits
    // (their boxes, and so their frames, are known before it starts), so
    // that each level of the tree reads the records once instead of twice.
    void buildRange(tbb::task_group& group, std::vector<Range>& pending, Range range)
    {
        uint32_t k = range.k, first = range.first, last = range.last;
        Ref* const src = refs.get();
        bool binned = range.binned;
        Bins bins = range.bins;
        for (;;)
        {
            const uint32_t n = last - first;
            if (n < kParallelThreshold)
            {
                buildSmall(k, first, last);
                return;
            }
            Slot& node = slots[k];
            const Frame frame = frameOf(node.box);
            if (!binned)
            {
                auto binRange = [&](uint32_t b, uint32_t e, Bins& acc) {
                    BinLanes lanes;
                    lanes.reset();
                    for (uint32_t i = b; i != e; ++i)
                        binRef(src[i], frame, lanes, i);
                    lanes.addTo(0, acc);
                };
                if (n > kGrain)
                {
                    bins = tbb::parallel_reduce(
                        tbb::blocked_range<uint32_t>(first, last, kGrain), Bins(),
                        [&](const tbb::blocked_range<uint32_t>& r, Bins acc) {
                            binRange(r.begin(), r.end(), acc);
                            return acc;
                        },
                        [](Bins a, const Bins& b) {
                            a.join(b);
                            return a;
                        });
                }
                else
                {
                    bins = Bins();
                    binRange(first, last, bins);
                }
            }

            float binBoxes[kBinCount][6];
            for (int i = 0; i < kBinCount; ++i)
                BoxAccumulator(bins.lo[i], bins.hi[i]).store(binBoxes[i]);
            uint32_t leftCounts[kBinCount - 1];
            float leftBoxes[kBinCount - 1][6];
            float rightBoxes[kBinCount - 1][6];
            float acc[6];
            setEmptyBox(acc);
            uint32_t count = 0;
            for (int i = 0; i < kBinCount - 1; ++i)
            {
                count += bins.counts[i];
                growBoxByBox(acc, binBoxes[i]);
                leftCounts[i] = count;
                std::memcpy(leftBoxes[i], acc, sizeof(acc));
            }
            setEmptyBox(acc);
            for (int i = kBinCount - 2; i >= 0; --i)
            {
                growBoxByBox(acc, binBoxes[i + 1]);
                std::memcpy(rightBoxes[i], acc, sizeof(acc));
            }
            const float nodeArea = surfaceArea(node.box);
            float bestCost = float(n);
            int best = -1;
            for (int i = kBinCount - 2; i >= 0; --i)
            {
                // An empty side gives ∞ × 0 = NaN, which never compares smaller.
                const float cost = (surfaceArea(leftBoxes[i]) * float(leftCounts[i]) +
                                    surfaceArea(rightBoxes[i]) * float(n - leftCounts[i])) /
                                       nodeArea +
                                   kTraversalCost;
                if (cost < bestCost)
                {
                    bestCost = cost;
                    best = i;
                }
            }
            if (best < 0)
            {
                buildSmall(k, first, last);
                return;
            }
            const uint32_t L = leftCounts[best];
            const uint32_t left = slotCount.fetch_add(2, std::memory_order_relaxed);
            const uint32_t right = left + 1;
            std::memcpy(slots[left].box, leftBoxes[best], sizeof(node.box));
            std::memcpy(slots[right].box, rightBoxes[best], sizeof(node.box));
            node.A = 2 * n;
            node.B = left;

            // The children's frames, from the boxes just given to them.
            const bool binLeft = L >= kParallelThreshold;
            const bool binRight = n - L >= kParallelThreshold;
            const Frame leftFrame = frameOf(leftBoxes[best]);
            const Frame rightFrame = frameOf(rightBoxes[best]);

            // The partition is in place: the left part [first, mid) holds
            // as many records of the right child as the right part holds of
            // the left child, and the i-th of the one trades places with the
            // i-th of the other. A second buffer to partition into would be
            // as large as the records, and fresh memory costs more than the
            // partition itself.
            const float threshold = float(best + 1);
            const uint32_t mid = first + L;
            struct Halves
            {
                Bins left, right;
            };
            // The children's bins: group 2 × side + (position & 1), side 1
            // for the right child.
            using HalfLanes = BinGroups<4>;
            const Frame childFrames[2] = {leftFrame, rightFrame};
            // The records [b, e) of one part: bins each for its child (into
            // `lanes`, when Bin) and lists the ones on the wrong side as
            // offsets from b; returns how many it listed. No branch depends
            // on a record: which side it goes to and which bin it falls in
            // select data, not code, since neighbouring records fall on
            // either side unpredictably.
            auto scan = [&](auto bin, uint32_t b, uint32_t e, bool leftPart, uint16_t* out,
                            HalfLanes& lanes) {
                const uint32_t wrongSide = leftPart ? 1u : 0u;
                // In locals, so that the stores to the bins need not reload them.
                const Frame parent = frame;
                const float split = threshold;
                const Frame children[2] = {childFrames[0], childFrames[1]};
                uint32_t w = 0;
                for (uint32_t i = b; i != e; ++i)
                {
                    __m128 boxLo, boxHi, centre;
                    refLanes(src[i], boxLo, boxHi, centre);
                    const uint32_t side = (lane(centre, parent.axis) - parent.lo) * parent.scale >= split;
                    out[w] = uint16_t(i - b);
                    w += side == wrongSide;
                    if constexpr (decltype(bin)::value)
                        lanes.add(2 * side + (i & 1u), binIn(children[side], centre), boxLo, boxHi);
                }
                return w;
            };
            // A child too small for binning gets bins all the same (they
            // cost less than a test per record) and they are dropped.
            const bool binAny = binLeft || binRight;
            auto startLanes = [&](HalfLanes& lanes) {
                if (binAny)
                    lanes.reset();
            };
            auto endLanes = [&](const HalfLanes& lanes, Halves& halves) {
                if (binLeft)
                    lanes.addTo(0, halves.left);
                if (binRight)
                    lanes.addTo(2, halves.right);
            };
            auto scanPart = [&](uint32_t b, uint32_t e, bool leftPart, uint16_t* out, HalfLanes& lanes) {
                return binAny ? scan(std::true_type(), b, e, leftPart, out, lanes)
                              : scan(std::false_type(), b, e, leftPart, out, lanes);
            };
            uint16_t* const wrong = misplacedOffsets.get();
            Halves halves;
            if (n <= kGrain)
            {
                // Each part is one chunk. The k-th record of the left part
                // that goes right trades places with the k-th of the right
                // part that goes left.
                HalfLanes lanes;
                startLanes(lanes);
                const uint32_t wrongLeft = scanPart(first, mid, true, wrong + first, lanes);
                const uint32_t wrongRight = scanPart(mid, last, false, wrong + mid, lanes);
                endLanes(lanes, halves);
                const uint32_t pairs = std::min(wrongLeft, wrongRight);
                for (uint32_t p = 0; p != pairs; ++p)
                    std::swap(src[first + wrong[first + p]], src[mid + wrong[mid + p]]);
            }
            else
            {
                // Chunks of either part: the first pass bins every record
                // for its child and lists, per chunk, the ones on the wrong
                // side (as offsets in the chunk); the second pairs them by
                // rank and swaps them.
                constexpr uint32_t G = uint32_t(kGrain);
                static_assert(kGrain <= 65536, "offsets in a chunk fit 16 bits");
                const uint32_t leftChunks = (L + G - 1) / G;
                const uint32_t chunks = leftChunks + (last - mid + G - 1) / G;
                auto chunkBegin = [&](uint32_t c) {
                    return c < leftChunks ? first + c * G : mid + (c - leftChunks) * G;
                };
                std::unique_ptr<uint32_t[]> misplaced(new uint32_t[chunks]);
                std::unique_ptr<uint32_t[]> rank(new uint32_t[chunks]);
                // Chunk c's offsets from chunkBegin(c): the range's own
                // part of a build-wide list (ranges split at once are
                // disjoint), so that no partition asks for fresh pages.
                halves = tbb::parallel_reduce(
                    tbb::blocked_range<uint32_t>(0, chunks, 1), Halves(),
                    [&](const tbb::blocked_range<uint32_t>& r, Halves acc) {
                        HalfLanes lanes;
                        startLanes(lanes);
                        for (uint32_t c = r.begin(); c != r.end(); ++c)
                        {
                            const bool leftPart = c < leftChunks;
                            const uint32_t b = chunkBegin(c);
                            const uint32_t e = std::min(leftPart ? mid : last, b + G);
                            misplaced[c] = scanPart(b, e, leftPart, wrong + b, lanes);
                        }
                        endLanes(lanes, acc);
                        return acc;
                    },
                    [](Halves a, const Halves& b) {
                        a.left.join(b.left);
                        a.right.join(b.right);
                        return a;
                    });
                uint32_t misplacedLeft = 0, misplacedRight = 0;
                for (uint32_t c = 0; c < chunks; ++c)
                {
                    uint32_t& total = c < leftChunks ? misplacedLeft : misplacedRight;
                    rank[c] = total;
                    total += misplaced[c];
                }
                const uint32_t* ranks = rank.get();
                // The chunk of a part [c0, c1) that holds the record of rank
                // r among the part's misplaced ones (chunks without any have
                // the rank of the next, so they are never found).
                auto chunkOf = [&](uint32_t c0, uint32_t c1, uint32_t r) {
                    return uint32_t(std::upper_bound(ranks + c0, ranks + c1, r) - ranks) - 1;
                };
                const uint32_t pairs = std::min(misplacedLeft, misplacedRight);
                tbb::parallel_for(tbb::blocked_range<uint32_t>(0, pairs, G),
                                  [&](const tbb::blocked_range<uint32_t>& r) {
                                      uint32_t cl = chunkOf(0, leftChunks, r.begin());
                                      uint32_t cr = chunkOf(leftChunks, chunks, r.begin());
                                      uint32_t ol = r.begin() - ranks[cl];
                                      uint32_t orr = r.begin() - ranks[cr];
                                      for (uint32_t p = r.begin(); p != r.end(); ++p)
                                      {
                                          for (; ol == misplaced[cl]; ol = 0)
                                              ++cl;
                                          for (; orr == misplaced[cr]; orr = 0)
                                              ++cr;
                                          const uint32_t bl = chunkBegin(cl), br = chunkBegin(cr);
                                          std::swap(src[bl + wrong[bl + ol]], src[br + wrong[br + orr]]);
                                          ++ol;
                                          ++orr;
                                      }
                                  });
            }

            const uint32_t end = last;
            Range rightRange;
            rightRange.k = right;
            rightRange.first = mid;
            rightRange.last = end;
            rightRange.binned = binRight;
            rightRange.bins = halves.right;
            if (end - mid >= kSpawnThreshold)
                group.run([this, &group, rightRange] {
                    buildTask(group, rightRange.k, rightRange.first, rightRange.last,
                              rightRange.binned ? &rightRange.bins : nullptr);
                });
            else
                pending.push_back(rightRange);
            k = left;
            last = mid;
            binned = binLeft;
            bins = halves.left;
        }
    }

    // A triangle tree's small ranges are built when the fold reaches them
    // (see foldWide): their nodes then never go through the slot array.
    // A vertex tree builds them here.
    void buildSmall(uint32_t k, uint32_t first, uint32_t last)
    {
        if (triangles)
        {
            markDeferred(slots[k], first, last - first);
            return;
        }
        reportProgress(first, last, "Constructing Bounding Volume Hierarchy");
        thread_local std::vector<Slot> local;
        buildSerial(first, last, local);
        // The nodes below the range's own take consecutive slots: local
        // node i (i ≥ 1) goes to base + i − 1.
        const uint32_t base =
            slotCount.fetch_add(uint32_t(local.size() - 1), std::memory_order_relaxed);
        for (size_t i = 0; i < local.size(); ++i)
        {
            Slot s = local[i];
            if (!(s.A & 1u))
                s.B = base + s.B - 1;
            slots[i == 0 ? k : base + uint32_t(i) - 1] = s;
        }
        if (last - first > 4 * kGrain)
            std::vector<Slot>().swap(local);
    }

    // A slot whose range waits for its exact build: A = 0 (an inner node
    // has A ≥ 4, a leaf an odd A), B its first record and its record count
    // in place of the box, which the build works out anew.
    static void markDeferred(Slot& s, uint32_t first, uint32_t count)
    {
        s.A = 0;
        s.B = first;
        std::memcpy(s.box, &count, sizeof(count));
    }
    static bool deferred(const Slot& s) { return s.A == 0; }
    static uint32_t deferredCount(const Slot& s)
    {
        uint32_t count;
        std::memcpy(&count, s.box, sizeof(count));
        return count;
    }

    // An integer that orders finite floats as < does: equal floats (0 and
    // −0 too) get equal integers.
    static uint32_t orderedBits(float f)
    {
        const float g = f + 0.0f; // −0 becomes 0
        uint32_t u;
        std::memcpy(&u, &g, sizeof(u));
        return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
    }

    // Exact split search by sweeping each axis in sorted order; no depth
    // limit, so it runs on an explicit stack. Each axis is sorted once; a
    // split then divides the three sorted lists stably, which keeps them
    // sorted for the children. The nodes are made in `local` (cleared
    // first; the range's own node is local[0], and an inner node's
    // children are at B and B + 1 of the list); a triangle tree's leaves
    // write their triangles over the range's records, in leaf order.
    void buildSerial(uint32_t first0, uint32_t last0, std::vector<Slot>& local)
    {
        uint32_t* prims = tree.primitives.data();
        const uint32_t count = last0 - first0;
        const Ref* rs = refs.get() + first0;
        thread_local std::vector<uint32_t> orderStore;
        thread_local std::vector<uint32_t> temp;
        thread_local std::vector<uint8_t> side;
        thread_local std::vector<float> areas;
        thread_local std::vector<uint64_t> keys;
        thread_local std::vector<LcBVHLeafTriangle> leaves;
        // The range's centroids and boxes, worked out once for its sorts
        // and sweeps.
        thread_local std::vector<float> centres;
        thread_local std::vector<float> boxes;
        centres.resize(size_t(3) * count);
        boxes.resize(size_t(6) * count);
        for (uint32_t j = 0; j < count; ++j)
        {
            for (int axis = 0; axis < 3; ++axis)
                centres[size_t(3) * j + axis] = centroid(rs[j], axis);
            refBox(rs[j], boxes.data() + size_t(6) * j);
        }
        const float* cs = centres.data();
        const float* bs = boxes.data();
        orderStore.resize(size_t(3) * count);
        temp.resize(count);
        side.resize(count);
        areas.resize(count);
        if (triangles)
            leaves.resize(count);
        local.clear();
        local.emplace_back(); // its box: worked out by its first sweep
        uint32_t* order[3] = {orderStore.data(), orderStore.data() + count,
                              orderStore.data() + 2 * size_t(count)};
        // Each sort moves the centroid beside its position (an integer
        // with the order of the float) instead of looking it up at every
        // comparison; it compares the same pairs in the same order as a
        // sort of the positions by centroid, so the order is the same.
        keys.resize(count);
        for (int axis = 0; axis < 3; ++axis)
        {
            uint64_t* key = keys.data();
            for (uint32_t j = 0; j < count; ++j)
                key[j] = uint64_t(orderedBits(cs[size_t(3) * j + axis])) << 32 | j;
            std::sort(key, key + count, [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); });
            uint32_t* o = order[axis];
            for (uint32_t j = 0; j < count; ++j)
                o[j] = uint32_t(key[j]);
        }
        struct Job
        {
            uint32_t k, first, last; // k in the local list; first, last relative to first0
        };
        thread_local std::vector<Job> jobs;
        jobs.clear();
        jobs.push_back({0, 0, count});
        while (!jobs.empty())
        {
            const Job job = jobs.back();
            jobs.pop_back();
            const uint32_t k = job.k, f = job.first, n = job.last - job.first;
            float* sa = areas.data() + f;
            float bestCost = float(n);
            float bestWeighted = kInf;
            int bestAxis = -1;
            uint32_t bestU = 0;
            float nodeBox[6];
            float nodeArea = 0.0f;
            for (int axis = 0; axis < 3; ++axis)
            {
                const uint32_t* o = order[axis] + f;
                BoxAccumulator box;
                for (uint32_t j = 0; j < n; ++j)
                {
                    box.grow(bs + size_t(6) * o[j]);
                    sa[j] = box.area();
                }
                if (axis == 0)
                {
                    box.store(nodeBox);
                    nodeArea = n != 0 ? sa[n - 1] : surfaceArea(nodeBox);
                }
                BoxAccumulator right;
                for (uint32_t u = n - 1; u >= 1; --u)
                {
                    right.grow(bs + size_t(6) * o[u]);
                    // The cost rises with the weighted area: a split whose
                    // area is not below the best one's cannot cost less,
                    // so only the others pay for the division.
                    const float weighted = right.area() * float(n - u) + float(u) * sa[u - 1];
                    if (!(weighted < bestWeighted))
                        continue;
                    const float cost = weighted / nodeArea + kTraversalCost;
                    if (cost < bestCost)
                    {
                        bestCost = cost;
                        bestWeighted = weighted;
                        bestAxis = axis;
                        bestU = u;
                    }
                }
            }
            std::memcpy(local[k].box, nodeBox, sizeof(nodeBox));
            if (bestAxis < 0)
            {
                // The leaf keeps the order of the last axis swept.
                local[k].A = 2 * n + 1;
                local[k].B = first0 + f;
                for (uint32_t j = 0; j < n; ++j)
                {
                    const Ref& ref = rs[order[2][f + j]];
                    if (!triangles)
                    {
                        prims[first0 + f + j] = ref.index;
                        continue;
                    }
                    // The record is the leaf copy: the same corners the
                    // mesh holds, read once when the records were made.
                    std::memcpy(static_cast<void*>(&leaves[f + j]), &ref, sizeof(LcBVHLeafTriangle));
                }
                continue;
            }
            const uint32_t* split = order[bestAxis] + f;
            for (uint32_t j = 0; j < n; ++j)
                side[split[j]] = j < bestU ? 0 : 1;
            for (int axis = 0; axis < 3; ++axis)
            {
                if (axis == bestAxis)
                    continue;
                uint32_t* o = order[axis] + f;
                // Without a branch on the side: it changes from one
                // primitive to the next as often as not.
                uint32_t l = 0, r = bestU;
                for (uint32_t j = 0; j < n; ++j)
                {
                    const uint32_t right = side[o[j]];
                    temp[right ? r : l] = o[j];
                    r += right;
                    l += 1 - right;
                }
                std::copy_n(temp.data(), n, o);
            }
            const uint32_t left = uint32_t(local.size());
            local[k].A = 2 * n;
            local[k].B = left;
            local.resize(local.size() + 2);
            jobs.push_back({left + 1, f + bestU, job.last});
            jobs.push_back({left, f, f + bestU});
        }
        if (triangles)
            std::memcpy(static_cast<void*>(refs.get() + first0), leaves.data(),
                        size_t(count) * sizeof(LcBVHLeafTriangle));
        // A large range (binning found no split) leaves no big buffers behind.
        if (count > 4 * kGrain)
        {
            std::vector<uint32_t>().swap(orderStore);
            std::vector<uint32_t>().swap(temp);
            std::vector<uint8_t>().swap(side);
            std::vector<float>().swap(areas);
            std::vector<uint64_t>().swap(keys);
            std::vector<LcBVHLeafTriangle>().swap(leaves);
            std::vector<float>().swap(centres);
            std::vector<float>().swap(boxes);
        }
    }

    // Folds the tree into four-wide nodes: a wide node takes the two
    // children of a binary node and then keeps opening its inner child of
    // largest surface area until it holds four. Children stay in binary
    // order (left before right); the leaves are the binary leaves
    // unchanged. The small ranges are built here, as a wide node reaches
    // them, into a list of the fold's own: their nodes (most of the tree)
    // are folded while they are in the cache and never take a slot, which
    // would be a hundred megabytes of fresh memory at a few million
    // triangles. Big subtrees are folded by tasks of their own; the wide
    // nodes' order then depends on the scheduling, which the walks do not
    // see, but a child always comes after its parent.
    void foldWide()
    {
        LcBVHWideNodeArray& wide = tree.wideNodes;
        // Every wide node but a lone leaf's holder consumes at least one
        // binary inner node, and there are fewer of those than primitives.
        wide.resize(std::max<uint32_t>(N, 1));
        std::atomic<uint32_t> used{1};
        tbb::task_group group;
        // A node of the fold: a slot, or a node of the small ranges' list.
        struct NodeRef
        {
            uint32_t index;
            bool local;
        };
        struct Job
        {
            NodeRef binary; // the node whose children the wide node holds
            uint32_t wide;
        };
        constexpr uint32_t kTaskPrimitives = 1u << 14; // smaller subtrees stay in their parent's task
        std::function<void(Job)> fold = [&](Job first) {
            std::vector<Slot> localNodes; // the small ranges met by the current slot job
            std::vector<Slot> built;
            std::vector<Job> jobs{first};
            std::vector<Job> localJobs;
            auto node = [&](NodeRef r) -> const Slot& { return r.local ? localNodes[r.index] : slots[r.index]; };
            // A slot whose range waits is built now; the node is then the
            // root of its nodes in the list.
            auto resolve = [&](NodeRef r) -> NodeRef {
                if (r.local || !deferred(slots[r.index]))
                    return r;
                const uint32_t begin = slots[r.index].B;
                const uint32_t end = begin + deferredCount(slots[r.index]);
                reportProgress(begin, end, "Constructing Bounding Volume Hierarchy");
                buildSerial(begin, end, built);
                const uint32_t base = uint32_t(localNodes.size());
                for (Slot s : built)
                {
                    if (!(s.A & 1u))
                        s.B += base;
                    localNodes.push_back(s);
                }
                return NodeRef{base, true};
            };
            auto children = [&](NodeRef r, NodeRef* out) {
                const uint32_t b = node(r).B;
                out[0] = resolve(NodeRef{b, r.local});
                out[1] = resolve(NodeRef{b + 1, r.local});
            };
            auto makeNode = [&](const Job& job) {
                NodeRef kids[4];
                int n = 0;
                if (node(job.binary).A & 1u)
                {
                    kids[n++] = job.binary; // a tree of one leaf
                }
                else
                {
                    children(job.binary, kids);
                    n = 2;
                }
                while (n < 4)
                {
                    int open = -1;
                    float largest = 0.0f;
                    for (int i = 0; i < n; ++i)
                    {
                        const Slot& c = node(kids[i]);
                        if (c.A & 1u)
                            continue;
                        const float area = surfaceArea(c.box);
                        if (open < 0 || area > largest)
                        {
                            largest = area;
                            open = i;
                        }
                    }
                    if (open < 0)
                        break;
                    const NodeRef c = kids[open];
                    for (int i = n; i > open + 1; --i)
                        kids[i] = kids[i - 1];
                    children(c, kids + open);
                    ++n;
                }
                LcBVHWideNode& w = wide[job.wide];
                for (int i = 0; i < 4; ++i)
                {
                    if (i >= n)
                    {
                        for (int a = 0; a < 3; ++a)
                        {
                            w.box[a][i] = kInf;
                            w.box[a + 3][i] = -kInf;
                        }
                        w.ref[i] = LcBVHWideNode::noChild;
                        w.count[i] = 0;
                        continue;
                    }
                    const Slot& c = node(kids[i]);
                    for (int a = 0; a < 6; ++a)
                        w.box[a][i] = c.box[a];
                    if (c.A & 1u)
                    {
                        w.ref[i] = c.B;
                        w.count[i] = c.A >> 1;
                        continue;
                    }
                    const Job child{kids[i], used.fetch_add(1, std::memory_order_relaxed)};
                    w.ref[i] = child.wide;
                    w.count[i] = 0;
                    if (kids[i].local)
                        localJobs.push_back(child);
                    else if ((c.A >> 1) > kTaskPrimitives)
                        group.run([&fold, child] { fold(child); });
                    else
                        jobs.push_back(child);
                }
            };
            while (!jobs.empty())
            {
                Job job = jobs.back();
                jobs.pop_back();
                // The list holds only the small ranges below this job's
                // wide node, folded whole before the next job.
                localNodes.clear();
                job.binary = resolve(job.binary);
                makeNode(job);
                while (!localJobs.empty())
                {
                    const Job local = localJobs.back();
                    localJobs.pop_back();
                    makeNode(local);
                }
            }
        };
        group.run([&] { fold({{0, false}, 0}); });
        group.wait();
        wide.resize(used.load());
    }

    // Copies the slot tree of a vertex tree into the flattened depth-first
    // node array: the left child next, B the right child, A = 0 for an inner
    // node.
    void flatten()
    {
        LcBVHNodeArray& out = tree.nodes;
        out.resize(slotCount.load());
        struct Visit
        {
            uint32_t slot;
            uint32_t parent; // the node whose B is this one's index, or noParent
        };
        constexpr uint32_t noParent = 0xFFFFFFFFu;
        std::vector<Visit> stack{{0u, noParent}};
        uint32_t next = 0;
        while (!stack.empty())
        {
            const Visit v = stack.back();
            stack.pop_back();
            const uint32_t index = next++;
            if (v.parent != noParent)
                out[v.parent].B = index;
            const Slot& s = slots[v.slot];
            LcBVHNode& node = out[index];
            std::memcpy(node.box, s.box, sizeof(node.box));
            if (s.A & 1u)
            {
                node.A = s.A;
                node.B = s.B;
                continue;
            }
            node.A = 0;
            node.B = 0;
            stack.push_back({s.B + 1, index});
            stack.push_back({s.B, noParent});
        }
    }

    LcBVHTreeData& tree;
    const M& mesh;
    bool triangles = false;
    uint32_t N = 0;
    Array<Slot> slots;
    Array<Ref> refs; // in primitive-array order
    Array<uint16_t> misplacedOffsets; // the partitions' lists, by record position
    // Slots handed out. Every split adds to it, so it has a cache line of
    // its own: beside the fields above, each addition would take their line
    // from every other core, and every pass reads them.
    alignas(64) std::atomic<uint32_t> slotCount{0};
    char slotCountLine[64 - sizeof(std::atomic<uint32_t>)];
};

// Recopies the corners of every leaf triangle from the mesh and recomputes
// the boxes of the wide nodes bottom-up (a child's index is always larger
// than its parent's).
template <class M>
void refitWide(LcBVHTreeData& tree, const M& mesh)
{
    LcBVHLeafTriangle* leaves = tree.leafTriangles.data();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, tree.leafTriangles.size(), kGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i)
                          {
                              uint32_t v[3];
                              mesh.corners(leaves[i].triangle, v);
                              for (int c = 0; c < 3; ++c)
                                  std::memcpy(leaves[i].corners + 3 * c, mesh.vertex(v[c]),
                                              3 * sizeof(float));
                          }
                      });
    LcBVHWideNode* wide = tree.wideNodes.data();
    for (size_t w = tree.wideNodes.size(); w-- > 0;)
    {
        LcBVHWideNode& node = wide[w];
        for (int i = 0; i < 4; ++i)
        {
            if (node.ref[i] == LcBVHWideNode::noChild)
                continue;
            float box[6];
            setEmptyBox(box);
            if (node.count[i] != 0)
            {
                for (uint32_t j = node.ref[i]; j != node.ref[i] + node.count[i]; ++j)
                    for (int c = 0; c < 3; ++c)
                        growBox(box, leaves[j].corners + 3 * c);
            }
            else
            {
                const LcBVHWideNode& child = wide[node.ref[i]];
                for (int l = 0; l < 4; ++l)
                {
                    if (child.ref[l] == LcBVHWideNode::noChild)
                        continue;
                    const float b[6] = {child.box[0][l], child.box[1][l], child.box[2][l],
                                        child.box[3][l], child.box[4][l], child.box[5][l]};
                    growBoxByBox(box, b);
                }
            }
            for (int a = 0; a < 6; ++a)
                node.box[a][i] = box[a];
        }
    }
    // A binary view made before now shows the old boxes.
    std::lock_guard<std::mutex> lock(tree.viewMutex);
    LcBVHNodeArray().swap(tree.nodes);
    LcBVHIndexArray().swap(tree.primitives);
}

// Recomputes the boxes of the subtree of node k from its primitives; a vertex
// tree's leaves enclose the squares around their disks. A triangle tree
// keeps only its wide nodes, whose subtrees do not follow the binary
// numbering: it is refitted whole, which gives the same boxes wherever the
// mesh did not change.
template <class M>
void refit(LcBVHTreeData& tree, const M& mesh, uint32_t k)
{
    if (tree.triangleTree())
    {
        refitWide(tree, mesh);
        return;
    }
    LcBVHNodeArray& nodes = tree.nodes;
    if (k >= nodes.size())
        return;
    // The subtree occupies [k, end): end follows the last node of the
    // right-most path.
    uint32_t last = k;
    while (!nodes[last].isLeaf())
        last = nodes[last].B;
    const bool triangles = mesh.triangleCount != 0;
    const float r = tree.diskRadius;
    // Children have larger indices than their parent: refit backwards.
    for (uint32_t i = last + 1; i-- > k;)
    {
        LcBVHNode& node = nodes[i];
        if (!node.isLeaf())
        {
            mergeBoundingBoxes(nodes[i + 1].box, nodes[node.B].box, node.box);
            continue;
        }
        float box[6];
        setEmptyBox(box);
        const uint32_t count = node.primitiveCount();
        for (uint32_t j = 0; j < count; ++j)
        {
            const uint32_t p = tree.primitives[node.B + j];
            if (triangles)
            {
                uint32_t c[3];
                mesh.corners(p, c);
                for (uint32_t v : c)
                    growBox(box, mesh.vertex(v));
                continue;
            }
            const float* pos = mesh.vertex(p);
            const float* n = mesh.normal(p);
            float t1[3];
            float len;
            if (std::fabs(n[0]) > std::fabs(n[1]))
            {
                len = std::sqrt(n[0] * n[0] + n[2] * n[2]);
                t1[0] = n[2] / len;
                t1[1] = 0.0f;
                t1[2] = -n[0] / len;
            }
            else
            {
                len = std::sqrt(n[1] * n[1] + n[2] * n[2]);
                t1[0] = 0.0f;
                t1[1] = n[2] / len;
                t1[2] = -n[1] / len;
            }
            growBox(box, pos);
            if (len == 0.0f || !(len == len))
                continue; // no usable normal: the disk degenerates to its point
            float t2[3];
            cross3(t1, n, t2);
            for (int a = -1; a <= 1; a += 2)
                for (int b = -1; b <= 1; b += 2)
                {
                    float q[3];
                    for (int x = 0; x < 3; ++x)
                        q[x] = pos[x] + r * (a * t1[x] + b * t2[x]);
                    growBox(box, q);
                }
        }
        std::memcpy(node.box, box, sizeof(box));
    }
}

} // namespace lcbvh
