#pragma once

// The eight-wide copy of a triangle tree and its ray walk, for processors
// with eight-lane vector units (chosen at run time: the program is built for
// the baseline instruction set). The walk does what walkRayWide does, eight
// boxes at a time; the leaves and their tests are the same, so the answers
// are too.

#include "spatial/LcBVHGeometry.h"
#include "spatial/LcBVHNode.h"
#include "spatial/LcBVHTraversalStack.h"

#include <immintrin.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace lcbvh
{

// True where the processor runs the eight-wide walk.
inline bool eightWideSupported()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// Folds the four-wide nodes into eight-wide ones: a node takes the children
// of a four-wide node and then keeps opening its inner child of largest
// surface area while the children still fit. Children keep their order; the
// leaves are the four-wide tree's leaves. The top levels are folded by tasks
// of their own, so the nodes' order depends on the scheduling, which the
// walk does not see; a child always comes after its parent.
inline void foldEightWide(LcBVHTreeData& tree)
{
    LcBVHEightWideNodeArray& out = tree.eightWideNodes;
    LcBVHEightWideNodeArray().swap(out);
    const LcBVHWideNodeArray& four = tree.wideNodes;
    if (four.empty())
        return;
    struct Child
    {
        float box[6];
        uint32_t ref;
        uint32_t count;
    };
    auto lanesOf = [&](uint32_t w, Child* kids) {
        const LcBVHWideNode& node = four[w];
        int n = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (node.ref[i] == LcBVHWideNode::noChild)
                continue;
            for (int a = 0; a < 6; ++a)
                kids[n].box[a] = node.box[a][i];
            kids[n].ref = node.ref[i];
            kids[n].count = node.count[i];
            ++n;
        }
        return n;
    };
    // Each eight-wide node starts from a four-wide node of its own, so this
    // many always suffice; the pages of the slots left over are never
    // touched.
    out.resize(four.size());
    std::atomic<uint32_t> used{1};
    tbb::task_group group;
    struct Job
    {
        uint32_t four;  // the four-wide node it starts from
        uint32_t eight; // its slot
        uint32_t depth;
    };
    constexpr uint32_t kTaskDepth = 4; // nodes above this depth fold in tasks of their own
    std::function<void(Job)> fold = [&](Job first) {
        std::vector<Job> jobs{first};
        while (!jobs.empty())
        {
            const Job job = jobs.back();
            jobs.pop_back();
            Child kids[8];
            int n = lanesOf(job.four, kids);
            for (;;)
            {
                int open = -1;
                float largest = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    if (kids[i].count != 0)
                        continue;
                    const LcBVHWideNode& inner = four[kids[i].ref];
                    int lanes = 0;
                    for (int l = 0; l < 4; ++l)
                        lanes += inner.ref[l] != LcBVHWideNode::noChild;
                    if (n - 1 + lanes > 8)
                        continue;
                    const float area = surfaceArea(kids[i].box);
                    if (open < 0 || area > largest)
                    {
                        largest = area;
                        open = i;
                    }
                }
                if (open < 0)
                    break;
                Child opened[4];
                const int m = lanesOf(kids[open].ref, opened);
                for (int i = n - 1; i > open; --i)
                    kids[i + m - 1] = kids[i];
                for (int i = 0; i < m; ++i)
                    kids[open + i] = opened[i];
                n += m - 1;
            }
            LcBVHEightWideNode& node = out[job.eight];
            for (int i = 0; i < 8; ++i)
            {
                if (i >= n)
                {
                    for (int a = 0; a < 3; ++a)
                    {
                        node.box[a][i] = kInf;
                        node.box[a + 3][i] = -kInf;
                    }
                    node.ref[i] = LcBVHWideNode::noChild;
                    node.count[i] = 0;
                    continue;
                }
                for (int a = 0; a < 6; ++a)
                    node.box[a][i] = kids[i].box[a];
                node.count[i] = kids[i].count;
                if (kids[i].count != 0)
                {
                    node.ref[i] = kids[i].ref;
                    continue;
                }
                const Job child{kids[i].ref, used.fetch_add(1, std::memory_order_relaxed), job.depth + 1};
                node.ref[i] = child.eight;
                if (child.depth < kTaskDepth)
                    group.run([&fold, child] { fold(child); });
                else
                    jobs.push_back(child);
            }
        }
    };
    group.run([&] { fold({0, 0, 0}); });
    group.wait();
    out.resize(used.load());
}

// Asks for child i of an eight-wide node ahead of its visit: the four lines
// of an inner node, or the first triangles of a leaf. Always inlined, as
// every helper here that only prefetches: the compiler takes a function
// whose sole effect is a prefetch for one without effects and drops the
// calls to it before it would inline them, so the prefetches vanish.
__attribute__((always_inline)) inline void prefetchEightWideChild(const LcBVHEightWideNode* nodes,
                                                                  const LcBVHLeafTriangle* triangles,
                                                                  const LcBVHEightWideNode& node, int i)
{
    if (node.count[i] == 0)
    {
        const char* next = reinterpret_cast<const char*>(&nodes[node.ref[i]]);
        for (int line = 0; line < 4; ++line)
            _mm_prefetch(next + 64 * line, _MM_HINT_T0);
    }
    else
    {
        prefetchLeafTriangles(&triangles[node.ref[i]], node.count[i]);
    }
}

// walkRayWide over the eight-wide nodes: the same slab test with the same
// operations in eight lanes, hit children nearest entry first (ties in child
// order), the others pushed with their entry distance and dropped once the
// shrinking maximum t has passed them. leaf(first, count, ray) may lower
// ray.tMax.
template <class Leaf>
__attribute__((target("avx2"))) void walkRayEightWide(const LcBVHTreeData& tree, PreparedRay& ray, Leaf&& leaf)
{
    if (tree.eightWideNodes.empty())
        return;
    const LcBVHEightWideNode* nodes = tree.eightWideNodes.data();
    const LcBVHLeafTriangle* triangles = tree.leafTriangles.data();
    int nearRow[3], farRow[3];
    __m256 origin[3], inv[3];
    for (int a = 0; a < 3; ++a)
    {
        const bool negative = std::signbit(ray.d[a]);
        nearRow[a] = negative ? a + 3 : a;
        farRow[a] = negative ? a : a + 3;
        origin[a] = _mm256_set1_ps(ray.o[a]);
        inv[a] = _mm256_set1_ps(ray.inv[a]);
    }
    const __m256 minusInf = _mm256_set1_ps(-kInf);
    const __m256 plusInf = _mm256_set1_ps(kInf);
    const __m256 widen = _mm256_set1_ps(PreparedRay::kWiden);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 tMin = _mm256_set1_ps(ray.tMin);

    // Up to seven entries per level.
    TraversalStack<RayWalkEntry, 192> stack;
    uint32_t ref = 0, count = 0;
    for (;;)
    {
        if (count != 0)
        {
            leaf(ref, count, ray);
        }
        else
        {
            const LcBVHEightWideNode& node = nodes[ref];
            __m256 tn = minusInf, tf = plusInf;
            for (int a = 0; a < 3; ++a)
            {
                const __m256 t1 =
                    _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(node.box[nearRow[a]]), origin[a]), inv[a]);
                const __m256 t2 =
                    _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(node.box[farRow[a]]), origin[a]), inv[a]);
                // A NaN keeps the running value (the second operand), as
                // in the four-wide walk.
                tn = _mm256_max_ps(t1, tn);
                tf = _mm256_min_ps(t2, tf);
            }
            tn = _mm256_sub_ps(tn, _mm256_mul_ps(_mm256_and_ps(tn, absMask), widen));
            tf = _mm256_add_ps(tf, _mm256_mul_ps(_mm256_and_ps(tf, absMask), widen));
            const __m256 lower = ray.bothDirections ? _mm256_set1_ps(-ray.tMax) : tMin;
            const __m256 hit = _mm256_and_ps(
                _mm256_and_ps(_mm256_cmp_ps(tn, tf, _CMP_LE_OQ), _mm256_cmp_ps(tf, lower, _CMP_GE_OQ)),
                _mm256_cmp_ps(tn, _mm256_set1_ps(ray.tMax), _CMP_LE_OQ));
            int bits = _mm256_movemask_ps(hit);
            if (bits != 0)
            {
                alignas(32) float keys[8];
                _mm256_store_ps(keys, ray.bothDirections
                                          ? _mm256_max_ps(tn, _mm256_sub_ps(_mm256_setzero_ps(), tf))
                                          : tn);
                uint32_t lanes[8];
                int hits = 0;
                while (bits)
                {
                    const int i = __builtin_ctz(unsigned(bits));
                    bits &= bits - 1;
                    if (node.ref[i] == LcBVHWideNode::noChild)
                        continue;
                    prefetchEightWideChild(nodes, triangles, node, i);
                    insertLaneByKey(lanes, hits, keys, uint32_t(i));
                }
                if (hits > 0)
                {
                    pushFartherLanes(node, lanes, hits, keys, stack, ref, count);
                    continue;
                }
            }
        }
        if (!popReachable(stack, ray.tMax, ref, count))
            return;
    }
}

// The walk of the any-hit queries of several rays over the eight-wide
// nodes: up to four walks advance in turn, one node or leaf each, so that
// while one waits for its node to arrive from memory the processor works on
// the others (a lone walk spends most of its time waiting). Each walk does
// walkRayEightWide's slab test; as the maximum t of an any-hit query never
// shrinks, no child can be passed over for lying beyond a hit, so the hit
// children are taken in lane order without entry distances and their sort,
// and a walk ends at its first leaf for which leaf(ray, first, count)
// answers true. The answers are those of the one-ray query. hits[i] is set
// to the answer for rays[i]. leaf is inlined here: a call in the loop would
// make the compiler clear the upper register halves at every step.
template <class Leaf>
__attribute__((target("avx2"))) void walkAnyHitEightWideMany(const LcBVHTreeData& tree, const PreparedRay* rays,
                                                              size_t n, bool* hits, const Leaf& leaf)
{
    if (tree.eightWideNodes.empty())
    {
        for (size_t i = 0; i < n; ++i)
            hits[i] = false;
        return;
    }
    const LcBVHEightWideNode* nodes = tree.eightWideNodes.data();
    const LcBVHLeafTriangle* triangles = tree.leafTriangles.data();
    const __m256 widen = _mm256_set1_ps(PreparedRay::kWiden);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i noChild = _mm256_set1_epi32(int(LcBVHWideNode::noChild));
    struct Entry
    {
        uint32_t ref;
        uint32_t count;
    };
    struct Walk
    {
        __m256 origin[3], inv[3], tMin, tMax;
        size_t nearRow[3], farRow[3];
        TraversalStack<Entry, 192> stack;
        size_t ray;
        uint32_t ref, count;
    };
    constexpr int kWalks = 4;
    Walk walks[kWalks];
    size_t nextRay = 0;
    auto start = [&](Walk& w) __attribute__((always_inline, target("avx2"))) {
        if (nextRay >= n)
            return false;
        const PreparedRay& ray = rays[nextRay];
        w.ray = nextRay++;
        for (int a = 0; a < 3; ++a)
        {
            const bool negative = std::signbit(ray.d[a]);
            w.nearRow[a] = size_t(negative ? a + 3 : a) * 8;
            w.farRow[a] = size_t(negative ? a : a + 3) * 8;
            w.origin[a] = _mm256_set1_ps(ray.o[a]);
            w.inv[a] = _mm256_set1_ps(ray.inv[a]);
        }
        w.tMin = _mm256_set1_ps(ray.tMin);
        w.tMax = _mm256_set1_ps(ray.tMax);
        w.stack.clear();
        w.ref = 0;
        w.count = 0;
        return true;
    };
    int active = 0;
    bool running[kWalks];
    for (int k = 0; k < kWalks; ++k)
    {
        running[k] = start(walks[k]);
        active += running[k] ? 1 : 0;
    }
    while (active > 0)
    {
        for (int k = 0; k < kWalks; ++k)
        {
            if (!running[k])
                continue;
            Walk& w = walks[k];
            bool answered = false, hit = false;
            if (w.count != 0)
            {
                if (leaf(rays[w.ray], w.ref, w.count))
                    answered = hit = true;
            }
            else
            {
                const LcBVHEightWideNode& node = nodes[w.ref];
                const float* box = node.box[0];
                __m256 tn = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(box + w.nearRow[0]), w.origin[0]), w.inv[0]);
                __m256 tf = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(box + w.farRow[0]), w.origin[0]), w.inv[0]);
                tn = _mm256_max_ps(tn, _mm256_set1_ps(-kInf));
                tf = _mm256_min_ps(tf, _mm256_set1_ps(kInf));
                for (int a = 1; a < 3; ++a)
                {
                    const __m256 t1 =
                        _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(box + w.nearRow[a]), w.origin[a]), w.inv[a]);
                    const __m256 t2 =
                        _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(box + w.farRow[a]), w.origin[a]), w.inv[a]);
                    tn = _mm256_max_ps(t1, tn);
                    tf = _mm256_min_ps(t2, tf);
                }
                tn = _mm256_sub_ps(tn, _mm256_mul_ps(_mm256_and_ps(tn, absMask), widen));
                tf = _mm256_add_ps(tf, _mm256_mul_ps(_mm256_and_ps(tf, absMask), widen));
                const __m256 inside = _mm256_and_ps(
                    _mm256_and_ps(_mm256_cmp_ps(tn, tf, _CMP_LE_OQ), _mm256_cmp_ps(tf, w.tMin, _CMP_GE_OQ)),
                    _mm256_cmp_ps(tn, w.tMax, _CMP_LE_OQ));
                const __m256i unused =
                    _mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(node.ref)), noChild);
                unsigned bits = unsigned(_mm256_movemask_ps(_mm256_andnot_ps(_mm256_castsi256_ps(unused), inside)));
                if (bits != 0)
                {
                    const int first = __builtin_ctz(bits);
                    for (;;)
                    {
                        const int i = __builtin_ctz(bits);
                        bits &= bits - 1;
                        prefetchEightWideChild(nodes, triangles, node, i);
                        if (i != first)
                            w.stack.push({node.ref[i], node.count[i]});
                        if (bits == 0)
                            break;
                    }
                    w.ref = node.ref[first];
                    w.count = node.count[first];
                    continue;
                }
            }
            if (!answered)
            {
                if (!w.stack.empty())
                {
                    const Entry e = w.stack.pop();
                    w.ref = e.ref;
                    w.count = e.count;
                    continue;
                }
                answered = true;
            }
            hits[w.ray] = hit;
            if (!start(w))
            {
                running[k] = false;
                --active;
            }
        }
    }
}

} // namespace lcbvh
