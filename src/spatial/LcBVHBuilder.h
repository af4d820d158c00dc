#pragma once

// The build of both hierarchies: a top-down binned surface-area-heuristic
// build run as tasks on the task scheduler, with the exact sort-and-sweep
// split for small ranges, and the refit of a subtree's boxes.

#include "spatial/LcBVHGeometry.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_group.h>

#include <atomic>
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
    void refBoxLanes(const Ref& r, __m128& lo, __m128& hi) const
    {
        const __m128 p0 = _mm_loadu_ps(r.corners);
        if (!triangles)
        {
            lo = hi = p0;
            return;
        }
        const __m128 p1 = _mm_loadu_ps(r.corners + 3);
        const __m128 p25 = _mm_loadu_ps(r.corners + 5); // the index stays out of the lanes
        const __m128 p2 = _mm_shuffle_ps(p25, p25, _MM_SHUFFLE(3, 3, 2, 1));
        lo = _mm_min_ps(_mm_min_ps(p2, p1), p0);
        hi = _mm_max_ps(_mm_max_ps(p2, p1), p0);
    }

public:
    Builder(LcBVHTreeData& tree, const M& mesh) : tree(tree), mesh(mesh) {}

    void run()
    {
        triangles = mesh.triangleCount != 0;
        N = triangles ? mesh.triangleCount : mesh.vertexCount;
        refs = allocateArray<Ref>(N);
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, N, kGrain),
                          [&](const tbb::blocked_range<uint32_t>& r) {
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
                              }
                          });

        // A primitive with a non-finite coordinate (an overflowing file value
        // reads as infinity) would stretch every box up to the root into
        // infinity and collapse the tree into one leaf: it stays out.
        dropNonFinite();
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
        float tight[6];
        setEmptyBox(tight);
        tightBox(tight);
        Slot& root = slots[0];
        bool holds = true;
        for (int i = 0; i < 3; ++i)
            holds = holds && tree.rootBounds[i] <= tight[i] && tree.rootBounds[i + 3] >= tight[i + 3] &&
                    std::isfinite(tree.rootBounds[i]) && std::isfinite(tree.rootBounds[i + 3]);
        std::memcpy(root.box, holds ? tree.rootBounds : tight, sizeof(root.box));

        // First the binned splits of the large ranges, which need a second
        // record buffer to partition into; they leave a list of small ranges.
        spare = allocateArray<Ref>(N);
        {
            tbb::task_group group;
            group.run([&] { buildTask(group, 0, 0, N, refs.get()); });
            group.wait();
        }
        std::vector<SerialRange> ranges;
        for (std::vector<SerialRange>& local : serialRanges)
        {
            ranges.insert(ranges.end(), local.begin(), local.end());
            std::vector<SerialRange>().swap(local);
        }
        // The small ranges whose records the partitions left in the second
        // buffer move back to the first, and the second goes before the
        // small ranges fill the node slots.
        tbb::parallel_for(size_t(0), ranges.size(), [&](size_t i) {
            SerialRange& r = ranges[i];
            if (r.inSpare)
                std::memcpy(&refs[r.first], &spare[r.first], size_t(r.last - r.first) * sizeof(Ref));
        });
        spare.reset();
        tbb::parallel_for(size_t(0), ranges.size(), [&](size_t i) {
            const SerialRange& r = ranges[i];
            reportProgress(r.first, r.last, "Constructing Bounding Volume Hierarchy");
            buildSerial(r.k, r.first, r.last);
        });
        std::vector<SerialRange>().swap(ranges);

        if (triangles)
        {
            // The serial splits wrote every leaf's triangles over their
            // records: the record buffer is now the leaf copies.
            static_assert(sizeof(Ref) == sizeof(LcBVHLeafTriangle), "records become leaf copies");
            tree.leafTriangles.adopt(reinterpret_cast<LcBVHLeafTriangle*>(refs.release()), N);
            foldWide();
        }
        else
        {
            refs.reset();
            flatten();
        }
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

    // Removes the records with a non-finite coordinate (counted in the tree's
    // skippedPrimitives) and shortens N; the records keep their order.
    void dropNonFinite()
    {
        const uint32_t bad = tbb::parallel_reduce(
            tbb::blocked_range<uint32_t>(0, N, kGrain), 0u,
            [&](const tbb::blocked_range<uint32_t>& r, uint32_t acc) {
                for (uint32_t i = r.begin(); i != r.end(); ++i)
                    acc += finiteRef(refs[i]) ? 0u : 1u;
                return acc;
            },
            [](uint32_t a, uint32_t b) { return a + b; });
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

    void tightBox(float* out) const
    {
        struct Box
        {
            float b[6];
        };
        Box init;
        setEmptyBox(init.b);
        const Box result = tbb::parallel_reduce(
            tbb::blocked_range<uint32_t>(0, N, kGrain), init,
            [&](const tbb::blocked_range<uint32_t>& r, Box acc) {
                for (uint32_t i = r.begin(); i != r.end(); ++i)
                {
                    float box[6];
                    refBox(refs[i], box);
                    growBoxByBox(acc.b, box);
                }
                return acc;
            },
            [](Box a, const Box& b) {
                growBoxByBox(a.b, b.b);
                return a;
            });
        std::memcpy(out, result.b, sizeof(result.b));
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

    // A range left to the exact serial split: its node slot and records.
    struct SerialRange
    {
        uint32_t k, first, last;
        bool inSpare; // the records lie in the second buffer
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
        void grow(int bin, __m128 boxLo, __m128 boxHi)
        {
            BoxAccumulator a(lo[bin], hi[bin]);
            a.lo = _mm_min_ps(boxLo, a.lo);
            a.hi = _mm_max_ps(boxHi, a.hi);
            a.save(lo[bin], hi[bin]);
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

    // Scaled centroid coordinate on the split axis; bins are its integer part.
    static int binOf(float scaled)
    {
        if (!(scaled >= 1.0f))
            return 0; // also NaN
        if (scaled >= float(kBinCount - 1))
            return kBinCount - 1;
        return int(scaled);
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

    // Builds node k over [first, last): splits by binning and goes on with
    // the left half; a large right half becomes a task of its own, a small one
    // waits on this task's own list (tasks for a few primitives cost more
    // than they save).
    void buildTask(tbb::task_group& group, uint32_t k0, uint32_t first0, uint32_t last0,
                   Ref* buffer0)
    {
        struct Range
        {
            uint32_t k, first, last;
            Ref* buffer; // refs or spare: the one that holds the range
        };
        std::vector<Range> pending{{k0, first0, last0, buffer0}};
        while (!pending.empty())
        {
            const Range range = pending.back();
            pending.pop_back();
            buildRange(group, pending, range.k, range.first, range.last, range.buffer);
        }
    }

    template <class Pending>
    // The partitions alternate between the two record buffers, so a range's
    // records lie in either; `src` is the one that holds them.
    void buildRange(tbb::task_group& group, Pending& pending, uint32_t k, uint32_t first,
                    uint32_t last, Ref* src)
    {
        for (;;)
        {
            const uint32_t n = last - first;
            if (n < kParallelThreshold)
            {
                deferSerial(k, first, last, src);
                return;
            }
            Slot& node = slots[k];
            const float ext[3] = {node.box[3] - node.box[0], node.box[4] - node.box[1],
                                  node.box[5] - node.box[2]};
            int axis = 0;
            if (ext[1] > ext[axis])
                axis = 1;
            if (ext[2] > ext[axis])
                axis = 2;
            const float lo = node.box[axis];
            const float scale = ext[axis] > 0.0f ? float(kBinCount) / ext[axis] : 0.0f;

            auto binRange = [&](uint32_t b, uint32_t e, Bins& bins) {
                for (uint32_t i = b; i != e; ++i)
                {
                    const Ref& ref = src[i];
                    const int bin = binOf((centroid(ref, axis) - lo) * scale);
                    __m128 boxLo, boxHi;
                    refBoxLanes(ref, boxLo, boxHi);
                    ++bins.counts[bin];
                    bins.grow(bin, boxLo, boxHi);
                }
            };
            Bins bins;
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
                binRange(first, last, bins);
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
                deferSerial(k, first, last, src);
                return;
            }
            const uint32_t L = leftCounts[best];
            const uint32_t left = slotCount.fetch_add(2, std::memory_order_relaxed);
            const uint32_t right = left + 1;
            std::memcpy(slots[left].box, leftBoxes[best], sizeof(node.box));
            std::memcpy(slots[right].box, rightBoxes[best], sizeof(node.box));
            node.A = 2 * n;
            node.B = left;

            const float threshold = float(best + 1);
            Ref* dst = src == refs.get() ? spare.get() : refs.get();
            std::atomic<uint32_t> leftSlot{first};
            std::atomic<uint32_t> rightSlot{first + L};
            auto partition = [&](uint32_t b, uint32_t e) {
                uint32_t nl = 0;
                for (uint32_t i = b; i != e; ++i)
                    nl += ((centroid(src[i], axis) - lo) * scale >= threshold) ? 0 : 1;
                uint32_t l = leftSlot.fetch_add(nl);
                uint32_t r = rightSlot.fetch_add((e - b) - nl);
                for (uint32_t i = b; i != e; ++i)
                {
                    if ((centroid(src[i], axis) - lo) * scale >= threshold)
                        dst[r++] = src[i];
                    else
                        dst[l++] = src[i];
                }
            };
            if (n > kGrain)
            {
                tbb::parallel_for(tbb::blocked_range<uint32_t>(first, last, kGrain),
                                  [&](const tbb::blocked_range<uint32_t>& r) {
                                      partition(r.begin(), r.end());
                                  });
            }
            else
            {
                partition(first, last);
            }

            const uint32_t mid = first + L;
            const uint32_t end = last;
            if (end - mid >= kSpawnThreshold)
                group.run([this, &group, right, mid, end, dst] {
                    buildTask(group, right, mid, end, dst);
                });
            else
                pending.push_back({right, mid, end, dst});
            k = left;
            last = mid;
            src = dst;
        }
    }

    void deferSerial(uint32_t k, uint32_t first, uint32_t last, const Ref* src)
    {
        serialRanges.local().push_back({k, first, last, src != refs.get()});
    }

    // Exact split search by sweeping each axis in sorted order; no depth
    // limit, so it runs on an explicit stack. Each axis is sorted once; a
    // split then divides the three sorted lists stably, which keeps them
    // sorted for the children. The records lie in the first buffer. The
    // nodes are made in a list of this call's own and take their slots in
    // one step at the end; a triangle tree's leaves then write their
    // triangles over the range's records, in leaf order.
    void buildSerial(uint32_t k0, uint32_t first0, uint32_t last0)
    {
        uint32_t* prims = tree.primitives.data();
        const uint32_t count = last0 - first0;
        const Ref* rs = refs.get() + first0;
        thread_local std::vector<uint32_t> orderStore;
        thread_local std::vector<uint32_t> temp;
        thread_local std::vector<uint8_t> side;
        thread_local std::vector<float> areas;
        thread_local std::vector<Slot> local;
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
        local.push_back(slots[k0]); // its box: from the parent's split
        uint32_t* order[3] = {orderStore.data(), orderStore.data() + count,
                              orderStore.data() + 2 * size_t(count)};
        for (int axis = 0; axis < 3; ++axis)
        {
            uint32_t* o = order[axis];
            for (uint32_t j = 0; j < count; ++j)
                o[j] = j;
            std::sort(o, o + count, [cs, axis](uint32_t a, uint32_t b) {
                return cs[size_t(3) * a + axis] < cs[size_t(3) * b + axis];
            });
        }
        struct Job
        {
            uint32_t k, first, last; // k in the local list; first, last relative to first0
        };
        std::vector<Job> jobs;
        jobs.push_back({0, 0, count});
        while (!jobs.empty())
        {
            const Job job = jobs.back();
            jobs.pop_back();
            const uint32_t k = job.k, f = job.first, n = job.last - job.first;
            float* sa = areas.data() + f;
            float bestCost = float(n);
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
                    const float cost =
                        (right.area() * float(n - u) + float(u) * sa[u - 1]) / nodeArea +
                        kTraversalCost;
                    if (cost < bestCost)
                    {
                        bestCost = cost;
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
                uint32_t l = 0, r = bestU;
                for (uint32_t j = 0; j < n; ++j)
                    temp[side[o[j]] ? r++ : l++] = o[j];
                std::copy_n(temp.data(), n, o);
            }
            const uint32_t left = uint32_t(local.size());
            local[k].A = 2 * n;
            local[k].B = left;
            local.resize(local.size() + 2);
            jobs.push_back({left + 1, f + bestU, job.last});
            jobs.push_back({left, f, f + bestU});
        }
        // The nodes below the range's own take consecutive slots: local
        // node i (i ≥ 1) goes to base + i − 1.
        const uint32_t base =
            slotCount.fetch_add(uint32_t(local.size() - 1), std::memory_order_relaxed);
        for (size_t i = 0; i < local.size(); ++i)
        {
            Slot s = local[i];
            if (!(s.A & 1u))
                s.B = base + s.B - 1;
            slots[i == 0 ? k0 : base + uint32_t(i) - 1] = s;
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
            std::vector<Slot>().swap(local);
            std::vector<LcBVHLeafTriangle>().swap(leaves);
            std::vector<float>().swap(centres);
            std::vector<float>().swap(boxes);
        }
    }

    // Folds the slot tree into four-wide nodes: a wide node takes the two
    // children of a binary node and then keeps opening its inner child of
    // largest surface area until it holds four. Children stay in binary
    // order (left before right); the leaves are the binary leaves
    // unchanged. Big subtrees are folded by tasks of their own; the wide
    // nodes' order then depends on the scheduling, which the walks do not
    // see, but a child always comes after its parent.
    void foldWide()
    {
        LcBVHWideNodeArray& wide = tree.wideNodes;
        // Every wide node but a lone leaf's holder consumes at least one
        // binary inner node, so this many always suffice.
        const uint32_t nodeCount = slotCount.load();
        wide.resize(nodeCount / 2 + 1);
        std::atomic<uint32_t> used{1};
        tbb::task_group group;
        struct Job
        {
            uint32_t binary; // slot whose children the wide node holds
            uint32_t wide;
        };
        constexpr uint32_t kTaskPrimitives = 1u << 14; // smaller subtrees stay in their parent's task
        std::function<void(Job)> fold = [&](Job first) {
            std::vector<Job> jobs{first};
            while (!jobs.empty())
            {
                const Job job = jobs.back();
                jobs.pop_back();
                uint32_t kids[4];
                int n = 0;
                const Slot& top = slots[job.binary];
                if (top.A & 1u)
                {
                    kids[n++] = job.binary; // a tree of one leaf
                }
                else
                {
                    kids[n++] = top.B;
                    kids[n++] = top.B + 1;
                }
                while (n < 4)
                {
                    int open = -1;
                    float largest = 0.0f;
                    for (int i = 0; i < n; ++i)
                    {
                        const Slot& c = slots[kids[i]];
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
                    const uint32_t c = kids[open];
                    for (int i = n; i > open + 1; --i)
                        kids[i] = kids[i - 1];
                    kids[open] = slots[c].B;
                    kids[open + 1] = slots[c].B + 1;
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
                    const Slot& c = slots[kids[i]];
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
                    if ((c.A >> 1) > kTaskPrimitives)
                        group.run([&fold, child] { fold(child); });
                    else
                        jobs.push_back(child);
                }
            }
        };
        group.run([&] { fold({0, 0}); });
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
    std::atomic<uint32_t> slotCount{0}; // slots handed out
    Array<Ref> refs;  // in primitive-array order
    Array<Ref> spare; // target of the partitions
    tbb::enumerable_thread_specific<std::vector<SerialRange>> serialRanges;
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
