#pragma once

// The build of both hierarchies: a top-down binned surface-area-heuristic
// build run as tasks on the task scheduler, with the exact sort-and-sweep
// split for small ranges, and the refit of a subtree's boxes.

#include "spatial/LcBVHGeometry.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace lcbvh
{

// Folds the flattened binary tree into four-wide nodes for the ray walk: a
// node takes its two children and then keeps opening its inner child of
// largest surface area until it holds four. Children stay in the binary
// depth-first order; the leaves are the binary leaves unchanged, and
// leaf(first, count) is called once for each. Big subtrees are folded by
// tasks of their own; the wide nodes' order then depends on the scheduling,
// which the walk does not see.
template <class Leaf>
void buildWideNodes(LcBVHTreeData& tree, Leaf&& leaf)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    LcBVHWideNodeArray& wide = tree.wideNodes;
    wide.clear();
    if (nodes.empty())
        return;
    // Every wide node but a lone leaf's holder consumes at least one binary
    // inner node, so this many always suffice.
    wide.resize(nodes.size() / 2 + 1);
    std::atomic<uint32_t> used{1};
    tbb::task_group group;
    // A binary subtree [node, end) of the depth-first array: the left child
    // of k spans [k + 1, B), the right one [B, end).
    struct Job
    {
        uint32_t binary; // binary node whose children the wide node holds
        uint32_t end;
        uint32_t wide;
    };
    constexpr uint32_t kTaskNodes = 1u << 14; // smaller subtrees stay in their parent's task
    std::function<void(Job)> fold = [&](Job first) {
        std::vector<Job> jobs{first};
        while (!jobs.empty())
        {
            const Job job = jobs.back();
            jobs.pop_back();
            uint32_t kids[4], ends[4];
            int n = 0;
            if (nodes[job.binary].isLeaf())
            {
                kids[n] = job.binary; // a tree of one leaf
                ends[n++] = job.end;
            }
            else
            {
                kids[n] = job.binary + 1;
                ends[n++] = nodes[job.binary].B;
                kids[n] = nodes[job.binary].B;
                ends[n++] = job.end;
            }
            while (n < 4)
            {
                int open = -1;
                float largest = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    const LcBVHNode& c = nodes[kids[i]];
                    if (c.isLeaf())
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
                const uint32_t c = kids[open], cEnd = ends[open];
                for (int i = n; i > open + 1; --i)
                {
                    kids[i] = kids[i - 1];
                    ends[i] = ends[i - 1];
                }
                kids[open] = c + 1;
                ends[open] = nodes[c].B;
                kids[open + 1] = nodes[c].B;
                ends[open + 1] = cEnd;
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
                const LcBVHNode& c = nodes[kids[i]];
                for (int a = 0; a < 6; ++a)
                    w.box[a][i] = c.box[a];
                if (c.isLeaf())
                {
                    w.ref[i] = c.B;
                    w.count[i] = c.primitiveCount();
                    leaf(c.B, c.primitiveCount());
                    continue;
                }
                const Job child{kids[i], ends[i], used.fetch_add(1, std::memory_order_relaxed)};
                w.ref[i] = child.wide;
                w.count[i] = 0;
                if (child.end - child.binary > kTaskNodes)
                    group.run([&fold, child] { fold(child); });
                else
                    jobs.push_back(child);
            }
        }
    };
    group.run([&] { fold({0, uint32_t(nodes.size()), 0}); });
    group.wait();
    wide.resize(used.load());
}

// The ray walk's copies of a triangle tree: the corners of the triangles in
// primitive-array order, written leaf by leaf while the wide nodes are folded.
template <class M>
void buildRayCopies(LcBVHTreeData& tree, const M& mesh)
{
    tree.leafTriangles.resize(tree.primitives.size());
    LcBVHLeafTriangle* out = tree.leafTriangles.data();
    const uint32_t* prims = tree.primitives.data();
    buildWideNodes(tree, [&](uint32_t first, uint32_t count) {
        for (uint32_t i = first; i != first + count; ++i)
        {
            const uint32_t t = prims[i];
            uint32_t v[3];
            mesh.corners(t, v);
            LcBVHLeafTriangle& leaf = out[i];
            for (int c = 0; c < 3; ++c)
                std::memcpy(leaf.corners + 3 * c, mesh.vertex(v[c]), 3 * sizeof(float));
            leaf.triangle = t;
        }
    });
}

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
public:
    Builder(LcBVHTreeData& tree, const M& mesh) : tree(tree), mesh(mesh) {}

    void run()
    {
        const bool triangles = mesh.triangleCount != 0;
        N = triangles ? mesh.triangleCount : mesh.vertexCount;
        tree.primitives.resize(N);
        slots = allocateArray<Slot>(size_t(2) * N);
        refs = allocateArray<Ref>(N);
        spare = allocateArray<Ref>(N);
        used = allocateArray<uint8_t>(size_t(2) * N);

        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, N, kGrain),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              std::memset(&used[size_t(2) * r.begin()], 0,
                                          size_t(2) * (r.end() - r.begin()));
                              for (uint32_t i = r.begin(); i != r.end(); ++i)
                              {
                                  refs[i].index = i;
                                  float* c = refs[i].c;
                                  float* b = refs[i].box;
                                  if (triangles)
                                  {
                                      uint32_t v[3];
                                      mesh.corners(i, v);
                                      const float* p0 = mesh.vertex(v[0]);
                                      const float* p1 = mesh.vertex(v[1]);
                                      const float* p2 = mesh.vertex(v[2]);
                                      for (int k = 0; k < 3; ++k)
                                      {
                                          c[k] = (p0[k] + p1[k] + p2[k]) * kThird;
                                          b[k] = std::min(p0[k], std::min(p1[k], p2[k]));
                                          b[k + 3] = std::max(p0[k], std::max(p1[k], p2[k]));
                                      }
                                  }
                                  else
                                  {
                                      const float* p = mesh.vertex(i);
                                      for (int k = 0; k < 3; ++k)
                                      {
                                          c[k] = p[k];
                                          b[k] = b[k + 3] = p[k];
                                      }
                                  }
                              }
                          });

        // A primitive with a non-finite coordinate (an overflowing file value
        // reads as infinity) would stretch every box up to the root into
        // infinity and collapse the tree into one leaf: it stays out.
        dropNonFinite();
        if (N == 0)
        {
            tree.primitives.clear();
            refs.reset();
            spare.reset();
            used.reset();
            slots.reset();
            return;
        }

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
        tbb::task_group group;
        group.run([&] { buildTask(group, 0, 0, N, refs.get()); });
        group.wait();

        refs.reset();
        spare.reset();
        flatten();
        used.reset();
        slots.reset();
        if (triangles)
        {
            buildRayCopies(tree, mesh);
            // Every walk of a triangle tree runs on the wide nodes and the
            // leaf copies: the binary nodes and the primitive order would
            // only hold a second copy of what those say.
            LcBVHNodeArray().swap(tree.nodes);
            LcBVHIndexArray().swap(tree.primitives);
        }
    }

private:
    // False when a coordinate is infinite or NaN. The box alone does not
    // tell (min and max may pass a NaN corner over); the centroid sums every
    // corner, so it is NaN or infinite whenever one of them is.
    template <class R>
    static bool finiteRef(const R& r)
    {
        for (int i = 0; i < 3; ++i)
            if (!(std::fabs(r.c[i]) <= std::numeric_limits<float>::max()))
                return false;
        for (int i = 0; i < 6; ++i)
            if (!(std::fabs(r.box[i]) <= std::numeric_limits<float>::max()))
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
                    growBoxByBox(acc.b, refs[i].box);
                return acc;
            },
            [](Box a, const Box& b) {
                growBoxByBox(a.b, b.b);
                return a;
            });
        std::memcpy(out, result.b, sizeof(result.b));
    }

    // A primitive during the build: its centroid, its box and its index. The
    // records move with the partitions, so every pass reads them in order.
    struct Ref
    {
        float c[3];
        float box[6];
        uint32_t index;
    };

    // A build slot: the node layout without initialisation, so that the 2N
    // slots cost nothing until a task writes them.
    struct Slot
    {
        uint32_t A;
        uint32_t B;
        float box[6];
    };

    struct Bins
    {
        uint32_t counts[kBinCount];
        float boxes[kBinCount][6];
        Bins()
        {
            for (int i = 0; i < kBinCount; ++i)
            {
                counts[i] = 0;
                setEmptyBox(boxes[i]);
            }
        }
        void join(const Bins& o)
        {
            for (int i = 0; i < kBinCount; ++i)
            {
                counts[i] += o.counts[i];
                growBoxByBox(boxes[i], o.boxes[i]);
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
                reportProgress(first, last, "Constructing Bounding Volume Hierarchy");
                buildSerial(k, first, last, src);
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
                    const int bin = binOf((ref.c[axis] - lo) * scale);
                    ++bins.counts[bin];
                    growBoxByBox(bins.boxes[bin], ref.box);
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

            uint32_t leftCounts[kBinCount - 1];
            float leftBoxes[kBinCount - 1][6];
            float rightBoxes[kBinCount - 1][6];
            float acc[6];
            setEmptyBox(acc);
            uint32_t count = 0;
            for (int i = 0; i < kBinCount - 1; ++i)
            {
                count += bins.counts[i];
                growBoxByBox(acc, bins.boxes[i]);
                leftCounts[i] = count;
                std::memcpy(leftBoxes[i], acc, sizeof(acc));
            }
            setEmptyBox(acc);
            for (int i = kBinCount - 2; i >= 0; --i)
            {
                growBoxByBox(acc, bins.boxes[i + 1]);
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
                buildSerial(k, first, last, src);
                return;
            }
            const uint32_t L = leftCounts[best];
            const uint32_t right = k + 2 * L;
            std::memcpy(slots[k + 1].box, leftBoxes[best], sizeof(node.box));
            std::memcpy(slots[right].box, rightBoxes[best], sizeof(node.box));
            node.A = 0;
            node.B = right;

            const float threshold = float(best + 1);
            Ref* dst = src == refs.get() ? spare.get() : refs.get();
            std::atomic<uint32_t> leftSlot{first};
            std::atomic<uint32_t> rightSlot{first + L};
            auto partition = [&](uint32_t b, uint32_t e) {
                uint32_t nl = 0;
                for (uint32_t i = b; i != e; ++i)
                    nl += ((src[i].c[axis] - lo) * scale >= threshold) ? 0 : 1;
                uint32_t l = leftSlot.fetch_add(nl);
                uint32_t r = rightSlot.fetch_add((e - b) - nl);
                for (uint32_t i = b; i != e; ++i)
                {
                    if ((src[i].c[axis] - lo) * scale >= threshold)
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
            mark(k);
            k = k + 1;
            last = mid;
            src = dst;
        }
    }

    // Exact split search by sweeping each axis in sorted order; no depth
    // limit, so it runs on an explicit stack. Each axis is sorted once; a
    // split then divides the three sorted lists stably, which keeps them
    // sorted for the children.
    void buildSerial(uint32_t k0, uint32_t first0, uint32_t last0, const Ref* buffer)
    {
        uint32_t* prims = tree.primitives.data();
        const uint32_t count = last0 - first0;
        const Ref* rs = buffer + first0;
        thread_local std::vector<uint32_t> orderStore;
        thread_local std::vector<uint32_t> temp;
        thread_local std::vector<uint8_t> side;
        thread_local std::vector<float> areas;
        orderStore.resize(size_t(3) * count);
        temp.resize(count);
        side.resize(count);
        areas.resize(count);
        uint32_t* order[3] = {orderStore.data(), orderStore.data() + count,
                              orderStore.data() + 2 * size_t(count)};
        for (int axis = 0; axis < 3; ++axis)
        {
            uint32_t* o = order[axis];
            for (uint32_t j = 0; j < count; ++j)
                o[j] = j;
            std::sort(o, o + count,
                      [rs, axis](uint32_t a, uint32_t b) { return rs[a].c[axis] < rs[b].c[axis]; });
        }
        struct Job
        {
            uint32_t k, first, last; // first, last relative to first0
        };
        std::vector<Job> jobs;
        jobs.push_back({k0, 0, count});
        while (!jobs.empty())
        {
            const Job job = jobs.back();
            jobs.pop_back();
            const uint32_t k = job.k, f = job.first, n = job.last - job.first;
            float* sa = areas.data() + f;
            Slot& node = slots[k];
            mark(k);
            float bestCost = float(n);
            int bestAxis = -1;
            uint32_t bestU = 0;
            for (int axis = 0; axis < 3; ++axis)
            {
                const uint32_t* o = order[axis] + f;
                float box[6];
                setEmptyBox(box);
                for (uint32_t j = 0; j < n; ++j)
                {
                    growBoxByBox(box, rs[o[j]].box);
                    sa[j] = surfaceArea(box);
                }
                if (axis == 0)
                    std::memcpy(node.box, box, sizeof(box));
                const float nodeArea = surfaceArea(node.box);
                setEmptyBox(box);
                for (uint32_t u = n - 1; u >= 1; --u)
                {
                    growBoxByBox(box, rs[o[u]].box);
                    const float cost =
                        (surfaceArea(box) * float(n - u) + float(u) * sa[u - 1]) / nodeArea +
                        kTraversalCost;
                    if (cost < bestCost)
                    {
                        bestCost = cost;
                        bestAxis = axis;
                        bestU = u;
                    }
                }
            }
            if (bestAxis < 0)
            {
                // The leaf keeps the order of the last axis swept.
                node.A = 2 * n + 1;
                node.B = first0 + f;
                for (uint32_t j = 0; j < n; ++j)
                    prims[first0 + f + j] = rs[order[2][f + j]].index;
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
            node.A = 0;
            node.B = k + 2 * bestU;
            jobs.push_back({k + 2 * bestU, f + bestU, job.last});
            jobs.push_back({k + 1, f, f + bestU});
        }
        // A large range (binning found no split) leaves no big buffers behind.
        if (count > 4 * kGrain)
        {
            std::vector<uint32_t>().swap(orderStore);
            std::vector<uint32_t>().swap(temp);
            std::vector<uint8_t>().swap(side);
            std::vector<float>().swap(areas);
        }
    }

    void mark(uint32_t slot) { used[slot] = 1; }

    // Copies the used slots, keeping their order, into the final node array
    // and renumbers the right-child indices: the new index of a slot is the
    // number of used slots before it. Three parallel passes: count per block,
    // number the slots, copy.
    void flatten()
    {
        const size_t slotCount = size_t(2) * N;
        const size_t blockSize = size_t(1) << 16;
        const size_t blocks = (slotCount + blockSize - 1) / blockSize;
        std::vector<uint32_t> blockStart(blocks + 1, 0);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            const size_t end = std::min(slotCount, (b + 1) * blockSize);
            uint32_t count = 0;
            for (size_t i = b * blockSize; i < end; ++i)
                count += used[i];
            blockStart[b + 1] = count;
        });
        for (size_t b = 0; b < blocks; ++b)
            blockStart[b + 1] += blockStart[b];
        // Every used slot's new index, so that the copy can renumber B.
        const Array<uint32_t> newIndex = allocateArray<uint32_t>(slotCount);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            const size_t end = std::min(slotCount, (b + 1) * blockSize);
            uint32_t next = blockStart[b];
            for (size_t i = b * blockSize; i < end; ++i)
                if (used[i])
                    newIndex[i] = next++;
        });
        LcBVHNodeArray& out = tree.nodes;
        out.resize(blockStart[blocks]);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            const size_t end = std::min(slotCount, (b + 1) * blockSize);
            for (size_t i = b * blockSize; i < end; ++i)
            {
                if (!used[i])
                    continue;
                const Slot& s = slots[i];
                LcBVHNode& node = out[newIndex[i]];
                node.A = s.A;
                node.B = (s.A & 1u) ? s.B : newIndex[s.B];
                std::memcpy(node.box, s.box, sizeof(node.box));
            }
        });
    }

    LcBVHTreeData& tree;
    const M& mesh;
    uint32_t N = 0;
    Array<Slot> slots;
    Array<Ref> refs;  // in primitive-array order
    Array<Ref> spare; // target of the partitions
    Array<uint8_t> used; // one flag per slot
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
    // An inspection view made before now shows the old boxes.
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
