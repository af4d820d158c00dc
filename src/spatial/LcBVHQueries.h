#pragma once

// The queries of both hierarchies: walks of the flattened node array with an
// explicit stack, and the disk radius of a vertex tree, which is built on the
// nearest-primitive query.

#include "spatial/LcBVHEightWide.h"
#include "spatial/LcBVHGeometry.h"
#include "spatial/LcBVHTraversalStack.h"

#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <vector>

namespace lcbvh
{

struct NodeEntry
{
    uint32_t node;
    float key; // entry distance: ray tnear or squared box distance
};

// Nearest-first walk over the nodes whose box lies within the squared
// distance bound of p; leaf(first, count) handles a leaf and may lower the
// bound, which prunes the rest of the walk.
template <class Leaf>
void walkNearest(const LcBVHTreeData& tree, const float* p, const float& bound, Leaf&& leaf)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    if (nodes.empty() || bound < boxSquaredDistance(nodes[0].box, p))
        return;
    TraversalStack<NodeEntry> stack;
    uint32_t k = 0;
    for (;;)
    {
        const LcBVHNode& node = nodes[k];
        if (!node.isLeaf())
        {
            const uint32_t l = k + 1, r = node.B;
            const float dl = boxSquaredDistance(nodes[l].box, p);
            const float dr = boxSquaredDistance(nodes[r].box, p);
            const uint32_t nearChild = dl < dr ? l : r;
            const uint32_t farChild = dl < dr ? r : l;
            const float nearDist = dl < dr ? dl : dr;
            const float farDist = dl < dr ? dr : dl;
            if (bound > farDist)
                stack.push({farChild, farDist});
            if (!(bound < nearDist))
            {
                k = nearChild;
                continue;
            }
        }
        else
        {
            leaf(node.B, node.primitiveCount());
        }
        bool next = false;
        while (!stack.empty())
        {
            const NodeEntry e = stack.pop();
            if (!(bound < e.key))
            {
                k = e.node;
                next = true;
                break;
            }
        }
        if (!next)
            return;
    }
}

// Nearest primitive by candidate position (triangle centroid or vertex),
// nearer child first. bound is a squared distance and is lowered in place.
template <class M>
int64_t closestPrimitive(const LcBVHTreeData& tree, const M& mesh, const float* p, float& bound,
                         bool allowZero)
{
    const bool triangles = mesh.triangleCount != 0;
    int64_t result = -1;
    auto consider = [&](uint32_t prim, const float* c) {
        const float d2 = squaredDistance3(c, p);
        // The filter is asked only for a primitive that would be taken.
        if (d2 < bound && (allowZero || d2 != 0.0f) && (!triangles || mesh.passes(prim)))
        {
            bound = d2;
            result = prim;
        }
    };
    if (triangles)
    {
        walkNearestWide(tree, p, bound, [&](uint32_t first, uint32_t count) {
            const LcBVHLeafTriangle* tri = tree.leafTriangles.data() + first;
            for (uint32_t i = 0; i < count; ++i)
            {
                const float* a = tri[i].corners;
                float c[3];
                for (int x = 0; x < 3; ++x)
                    c[x] = (a[x] + a[x + 3] + a[x + 6]) * kThird;
                consider(tri[i].triangle, c);
            }
        });
        return result;
    }
    walkNearest(tree, p, bound, [&](uint32_t first, uint32_t count) {
        for (uint32_t i = first; i < first + count; ++i)
            consider(tree.primitives[i], mesh.vertex(tree.primitives[i]));
    });
    return result;
}

// Closest point on the triangles that pass the filter, nearer child first.
// bound is a squared distance, lowered in place.
template <class M>
bool closestPoint(const LcBVHTreeData& tree, const M& mesh, const float* p, float& bound,
                  float* outPoint, int64_t& outTriangle)
{
    outTriangle = -1;
    if (mesh.triangleCount == 0)
        return false;
    bool found = false;
    walkNearestWide(tree, p, bound, [&](uint32_t first, uint32_t count) {
        // The filter is asked only for a point that would be taken.
        const LcBVHLeafTriangle* tri = tree.leafTriangles.data() + first;
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* c = tri[i].corners;
            float q[3];
            closestPointOnTriangle(c, c + 3, c + 6, p, q);
            const float d2 = squaredDistance3(q, p);
            const uint32_t prim = tri[i].triangle;
            if (d2 < bound && mesh.passes(prim))
            {
                bound = d2;
                std::memcpy(outPoint, q, sizeof(q));
                outTriangle = prim;
                found = true;
            }
        }
    });
    return found;
}

// Plain depth-first walk (right child pushed, left child first) over the
// nodes that pass enter(box); leaf(first, count) handles a leaf.
template <class Enter, class Leaf>
void walk(const LcBVHTreeData& tree, Enter&& enter, Leaf&& leaf)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    if (nodes.empty())
        return;
    TraversalStack<uint32_t> stack;
    uint32_t k = 0;
    for (;;)
    {
        const LcBVHNode& node = nodes[k];
        if (enter(node.box))
        {
            if (!node.isLeaf())
            {
                stack.push(node.B);
                k = k + 1;
                continue;
            }
            leaf(node.B, node.primitiveCount());
        }
        if (stack.empty())
            return;
        k = stack.pop();
    }
}

// Squared distances from p to the four boxes of a wide node (0 inside), in
// the order and rounding of boxSquaredDistance.
inline void laneSquaredDistances(const LcBVHWideNode& node, const float* p, float* out)
{
    __m128 d = _mm_setzero_ps();
    for (int a = 0; a < 3; ++a)
    {
        const __m128 q = _mm_set1_ps(p[a]);
        const __m128 below = _mm_sub_ps(_mm_load_ps(node.box[a]), q);
        const __m128 above = _mm_sub_ps(q, _mm_load_ps(node.box[a + 3]));
        // At most one of the two is positive; a NaN gives 0, as the
        // comparisons of boxSquaredDistance do.
        const __m128 gap = _mm_max_ps(_mm_max_ps(below, above), _mm_setzero_ps());
        d = _mm_add_ps(d, _mm_mul_ps(gap, gap));
    }
    _mm_store_ps(out, d);
}

// The nearest-first walk over the four-wide nodes of a triangle tree: lanes
// within the squared distance bound of p are taken nearest first (ties in
// lane order), the others pushed with their distance and dropped once the
// bound has shrunk below it. leaf(first, count) may lower the bound.
template <class Leaf>
void walkNearestWide(const LcBVHTreeData& tree, const float* p, const float& bound, Leaf&& leaf)
{
    if (tree.wideNodes.empty())
        return;
    const LcBVHWideNode* nodes = tree.wideNodes.data();
    struct Entry
    {
        uint32_t ref;
        uint32_t count; // 0: a wide node
        float key;
    };
    TraversalStack<Entry> stack;
    uint32_t ref = 0, count = 0;
    for (;;)
    {
        if (count != 0)
        {
            leaf(ref, count);
        }
        else
        {
            const LcBVHWideNode& node = nodes[ref];
            alignas(16) float d[4];
            laneSquaredDistances(node, p, d);
            uint32_t lanes[4];
            int n = 0;
            for (uint32_t i = 0; i < 4; ++i)
            {
                if (node.ref[i] == LcBVHWideNode::noChild || bound < d[i])
                    continue;
                int j = n++;
                while (j > 0 && d[i] < d[lanes[j - 1]])
                {
                    lanes[j] = lanes[j - 1];
                    --j;
                }
                lanes[j] = i;
            }
            if (n > 0)
            {
                for (int j = n - 1; j > 0; --j)
                    stack.push({node.ref[lanes[j]], node.count[lanes[j]], d[lanes[j]]});
                ref = node.ref[lanes[0]];
                count = node.count[lanes[0]];
                continue;
            }
        }
        bool next = false;
        while (!stack.empty())
        {
            const Entry e = stack.pop();
            if (!(bound < e.key))
            {
                ref = e.ref;
                count = e.count;
                next = true;
                break;
            }
        }
        if (!next)
            return;
    }
}

// Plain depth-first walk over the four-wide nodes of a triangle tree (lanes
// in order) through the lanes whose box passes enter(box); leaf(first,
// count) handles a leaf. A lane's box is tested when the walk reaches it, so
// a bound that shrank meanwhile prunes it.
template <class Enter, class Leaf>
void walkWide(const LcBVHTreeData& tree, Enter&& enter, Leaf&& leaf)
{
    if (tree.wideNodes.empty())
        return;
    const LcBVHWideNode* nodes = tree.wideNodes.data();
    struct Entry
    {
        uint32_t ref;
        uint32_t count; // 0: a wide node
        float box[6];
    };
    TraversalStack<Entry> stack;
    auto pushLanes = [&](uint32_t w) {
        const LcBVHWideNode& node = nodes[w];
        for (int i = 3; i >= 0; --i)
        {
            if (node.ref[i] == LcBVHWideNode::noChild)
                continue;
            Entry e;
            e.ref = node.ref[i];
            e.count = node.count[i];
            for (int a = 0; a < 6; ++a)
                e.box[a] = node.box[a][i];
            stack.push(e);
        }
    };
    pushLanes(0);
    while (!stack.empty())
    {
        const Entry e = stack.pop();
        if (!enter(static_cast<const float*>(e.box)))
            continue;
        if (e.count != 0)
            leaf(e.ref, e.count);
        else
            pushLanes(e.ref);
    }
}

// The plain walk of either kind of tree: four-wide for triangle trees,
// binary for vertex trees.
template <class Enter, class Leaf>
void walkAny(const LcBVHTreeData& tree, Enter&& enter, Leaf&& leaf)
{
    if (tree.triangleTree())
        walkWide(tree, enter, leaf);
    else
        walk(tree, enter, leaf);
}

// Asks for the nodes below a binary node (or a leaf's primitive indices).
// Always inlined: otherwise the compiler drops the calls (see
// prefetchEightWideChild).
__attribute__((always_inline)) inline void prefetchChildren(const LcBVHTreeData& tree, const LcBVHNode& node,
                                                            uint32_t k)
{
    if (node.isLeaf())
    {
        _mm_prefetch(reinterpret_cast<const char*>(&tree.primitives[node.B]), _MM_HINT_T0);
        return;
    }
    _mm_prefetch(reinterpret_cast<const char*>(&tree.nodes[k + 1]), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(&tree.nodes[node.B]), _MM_HINT_T0);
}

// Nearest-hit ray walk: children in the order the ray enters them; popped
// nodes are dropped once the shrinking maximum t has passed them.
// leaf(first, count, ray) tests primitives and may lower ray.tMax.
template <class Leaf>
void walkRayOrdered(const LcBVHTreeData& tree, PreparedRay& ray, Leaf&& leaf)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    if (nodes.empty())
        return;
    float tnear;
    if (!ray.hitsBox(nodes[0].box, tnear))
        return;
    TraversalStack<NodeEntry> stack;
    uint32_t k = 0;
    for (;;)
    {
        const LcBVHNode& node = nodes[k];
        if (!node.isLeaf())
        {
            const uint32_t l = k + 1, r = node.B;
            float tl, tr;
            const bool hl = ray.hitsBox(nodes[l].box, tl);
            const bool hr = ray.hitsBox(nodes[r].box, tr);
            // Random rays wait on memory for most nodes: ask for the next
            // level while this one is decided.
            if (hl)
                prefetchChildren(tree, nodes[l], l);
            if (hr)
                prefetchChildren(tree, nodes[r], r);
            if (hl && hr)
            {
                if (tr < tl)
                {
                    stack.push({l, tl});
                    k = r;
                }
                else
                {
                    stack.push({r, tr});
                    k = l;
                }
                continue;
            }
            if (hl || hr)
            {
                k = hl ? l : r;
                continue;
            }
        }
        else
        {
            leaf(node.B, node.primitiveCount(), ray);
        }
        bool next = false;
        while (!stack.empty())
        {
            const NodeEntry e = stack.pop();
            if (e.key <= ray.tMax)
            {
                k = e.node;
                next = true;
                break;
            }
        }
        if (!next)
            return;
    }
}

// The ray walk over the four-wide copy of a triangle tree: the same slab
// test as PreparedRay::hitsBox on four boxes at once, hit children taken
// nearest entry first (ties in child order), the others pushed with their
// entry distance and dropped once the shrinking maximum t has passed them.
template <class Leaf>
void walkRayWide(const LcBVHTreeData& tree, PreparedRay& ray, Leaf&& leaf)
{
    if (tree.wideNodes.empty())
        return;
    const LcBVHWideNode* nodes = tree.wideNodes.data();
    const LcBVHLeafTriangle* triangles = tree.leafTriangles.data();
    // Rows of the near and far planes per axis (max rows when the direction
    // is negative, as in PreparedRay::hitsBox).
    int nearRow[3], farRow[3];
    __m128 origin[3], inv[3];
    for (int a = 0; a < 3; ++a)
    {
        const bool negative = std::signbit(ray.d[a]);
        nearRow[a] = negative ? a + 3 : a;
        farRow[a] = negative ? a : a + 3;
        origin[a] = _mm_set1_ps(ray.o[a]);
        inv[a] = _mm_set1_ps(ray.inv[a]);
    }
    const __m128 minusInf = _mm_set1_ps(-kInf);
    const __m128 plusInf = _mm_set1_ps(kInf);
    const __m128 widen = _mm_set1_ps(PreparedRay::kWiden);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 tMin = _mm_set1_ps(ray.tMin);

    TraversalStack<RayWalkEntry> stack;
    uint32_t ref = 0, count = 0;
    for (;;)
    {
        if (count != 0)
        {
            leaf(ref, count, ray);
        }
        else
        {
            const LcBVHWideNode& node = nodes[ref];
            __m128 tn = minusInf, tf = plusInf;
            for (int a = 0; a < 3; ++a)
            {
                const __m128 t1 =
                    _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[nearRow[a]]), origin[a]), inv[a]);
                const __m128 t2 =
                    _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[farRow[a]]), origin[a]), inv[a]);
                // A NaN (zero direction exactly on a boundary) keeps the
                // running value, so the boundary counts as inside.
                tn = _mm_max_ps(t1, tn);
                tf = _mm_min_ps(t2, tf);
            }
            tn = _mm_sub_ps(tn, _mm_mul_ps(_mm_and_ps(tn, absMask), widen));
            tf = _mm_add_ps(tf, _mm_mul_ps(_mm_and_ps(tf, absMask), widen));
            const __m128 lower = ray.bothDirections ? _mm_set1_ps(-ray.tMax) : tMin;
            const __m128 hit =
                _mm_and_ps(_mm_and_ps(_mm_cmple_ps(tn, tf), _mm_cmpge_ps(tf, lower)),
                           _mm_cmple_ps(tn, _mm_set1_ps(ray.tMax)));
            int bits = _mm_movemask_ps(hit);
            if (bits != 0)
            {
                alignas(16) float keys[4];
                // Both directions: the key is the interval's distance from
                // t = 0, so the pruning against |t| of the best hit holds.
                _mm_store_ps(keys, ray.bothDirections
                                       ? _mm_max_ps(tn, _mm_sub_ps(_mm_setzero_ps(), tf))
                                       : tn);
                uint32_t lanes[4];
                int hits = 0;
                while (bits)
                {
                    const int i = __builtin_ctz(unsigned(bits));
                    bits &= bits - 1;
                    // An unused lane's empty box is never entered by a
                    // sound ray; this keeps rays with infinite origins out.
                    if (node.ref[i] == LcBVHWideNode::noChild)
                        continue;
                    // Random rays wait on memory for most nodes: ask for
                    // what the hit children need while this one is decided.
                    if (node.count[i] == 0)
                    {
                        const char* next = reinterpret_cast<const char*>(&nodes[node.ref[i]]);
                        _mm_prefetch(next, _MM_HINT_T0);
                        _mm_prefetch(next + 64, _MM_HINT_T0);
                    }
                    else
                    {
                        prefetchLeafTriangles(&triangles[node.ref[i]], node.count[i]);
                    }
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

// The ray walk a triangle tree's queries take: eight-wide where those nodes
// were made and are wanted, four-wide otherwise.
template <class Leaf>
void walkRayTriangles(const LcBVHTreeData& tree, PreparedRay& ray, Leaf&& leaf)
{
    if (tree.eightWideRays && !tree.eightWideNodes.empty())
        walkRayEightWide(tree, ray, leaf);
    else
        walkRayWide(tree, ray, leaf);
}

// The nearest hit of a ray. bothDirections accepts hits at |t| ≤ |tMax| and
// keeps the sign of t in outT (the ray's maximum becomes |t|); otherwise hits
// must lie in [tMin, tMax] and, with positiveOnly, beyond the origin. Among
// hits at exactly the same distance the lowest primitive index wins, so the
// answer does not depend on the tree's layout or the order of its walk.
// Vertex trees hit disks.
template <class M>
bool intersectRay(const LcBVHTreeData& tree, const M& mesh, const float* origin,
                  const float* direction, float tMin, float& tMax, uint32_t& outPrimitive,
                  float& outT, float& outU, float& outV, bool frontOnly, bool bothDirections,
                  bool positiveOnly)
{
    outT = kInf;
    PreparedRay ray(origin, direction, tMin, bothDirections ? std::fabs(tMax) : tMax);
    // The boxes must follow the same rule as the triangle test below; disks
    // always take the in-range test.
    ray.bothDirections = bothDirections && mesh.triangleCount != 0;
    bool found = false;
    if (mesh.triangleCount == 0)
    {
        outU = outV = 0.0f;
        const float radius = tree.diskRadius;
        walkRayOrdered(tree, ray, [&](uint32_t first, uint32_t count, PreparedRay& r) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t p = tree.primitives[i];
                float t;
                if (rayDisk(r.o, r.d, mesh.vertex(p), mesh.normal(p), radius, t) && r.tMin <= t &&
                    t <= r.tMax && !(found && t == r.tMax && p > outPrimitive))
                {
                    outPrimitive = p;
                    r.tMax = t;
                    outT = t;
                    found = true;
                }
            }
        });
        tMax = ray.tMax;
        return found;
    }
    // The filter reads the mesh's triangle record: it is asked only for hits
    // that would be taken, which leaves the result unchanged (a triangle
    // that fails it changes nothing either way).
    const LcBVHLeafTriangle* triangles = tree.leafTriangles.data();
    walkRayTriangles(tree, ray, [&](uint32_t first, uint32_t count, PreparedRay& r) {
        const LcBVHLeafTriangle* tri = triangles + first;
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* c = tri[i].corners;
            float t, u, v;
            if (!rayTriangle(r.o, r.d, c, c + 3, c + 6, frontOnly, t, u, v))
                continue;
            if (bothDirections)
            {
                if (!(std::fabs(t) <= std::fabs(r.tMax)))
                    continue;
            }
            else if (!(r.tMin <= t && t <= r.tMax) || (positiveOnly && !(t > 0.0f)))
            {
                continue;
            }
            const uint32_t p = tri[i].triangle;
            const float key = bothDirections ? std::fabs(t) : t;
            // A tie with the best hit so far goes to the lower index.
            if (found && key == r.tMax && p > outPrimitive)
                continue;
            if (!mesh.passes(p))
                continue;
            r.tMax = key;
            outPrimitive = p;
            outT = t;
            outU = u;
            outV = v;
            found = true;
        }
    });
    if (found)
        tMax = ray.tMax;
    return found;
}

// Every hit along a ray, in traversal order; the ray is not changed.
template <class M>
void intersectRayAll(const LcBVHTreeData& tree, const M& mesh, const float* origin,
                     const float* direction, float tMin, float tMax, bool frontOnly,
                     bool bothDirections, std::vector<LcBVHHit>& hits)
{
    const bool triangles = mesh.triangleCount != 0;
    walkAny(
        tree,
        [&](const float* box) { return intersectRayBox(box, origin, direction, tMin, tMax); },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                uint32_t p;
                float t, u = 0.0f, v = 0.0f;
                if (triangles)
                {
                    const LcBVHLeafTriangle& tri = tree.leafTriangles[i];
                    const float* c = tri.corners;
                    p = tri.triangle;
                    if (!rayTriangle(origin, direction, c, c + 3, c + 6, frontOnly, t, u, v))
                        continue;
                    if (!(tMin <= t && t <= tMax) || (!bothDirections && !(t > 0.0f)))
                        continue;
                    if (!mesh.passes(p))
                        continue;
                }
                else
                {
                    p = tree.primitives[i];
                    if (!rayDisk(origin, direction, mesh.vertex(p), mesh.normal(p),
                                 tree.diskRadius, t) ||
                        !(tMin <= t && t <= tMax))
                        continue;
                }
                hits.push_back({p, t, u, v});
            }
        });
}

// Hands consider(v) every candidate vertex in the leaves whose box lies
// within the squared distance bound of p (vertex trees: the vertices;
// triangle trees: the corners of the triangles that pass the filter).
// consider may lower the bound, which prunes the rest of the walk.
template <class M, class Consider>
void forEachVertexNear(const LcBVHTreeData& tree, const M& mesh, const float* p,
                       const float& bound, Consider&& consider)
{
    const bool triangles = mesh.triangleCount != 0;
    walkAny(
        tree, [&](const float* box) { return !(bound < boxSquaredDistance(box, p)); },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                if (!triangles)
                {
                    consider(tree.primitives[i]);
                    continue;
                }
                const uint32_t prim = tree.leafTriangles[i].triangle;
                if (!mesh.passes(prim))
                    continue;
                uint32_t c[3];
                mesh.corners(prim, c);
                consider(c[0]);
                consider(c[1]);
                consider(c[2]);
            }
        });
}

// Nearest vertex (vertex trees: the vertices; triangle trees: the corners
// of the triangles that pass the filter). The first of equal distances wins.
template <class M>
bool closestVertex(const LcBVHTreeData& tree, const M& mesh, const float* p, uint32_t& outVertex)
{
    float bound = kInf;
    bool found = false;
    auto consider = [&](uint32_t v) {
        const float d2 = squaredDistance3(mesh.vertex(v), p);
        if (d2 < bound)
        {
            bound = d2;
            outVertex = v;
            found = true;
        }
    };
    forEachVertexNear(tree, mesh, p, bound, consider);
    return found;
}

// Appends every vertex strictly within the radius, each once per call.
template <class M>
void verticesInSphere(const LcBVHTreeData& tree, const M& mesh, uint8_t* visited,
                      const float* centre, float radius, std::vector<uint32_t>& out)
{
    if (visited)
        std::memset(visited, 0, mesh.vertexCount);
    const float bound = radius * radius;
    auto consider = [&](uint32_t v) {
        if (squaredDistance3(mesh.vertex(v), centre) < bound && !visited[v])
        {
            visited[v] = 1;
            out.push_back(v);
        }
    };
    forEachVertexNear(tree, mesh, centre, bound, consider);
}

// Appends one record per triangle (passing the filter) that the plane cuts.
template <class M>
bool intersectPlane(const LcBVHTreeData& tree, const M& mesh, const float* planePoint,
                    const float* planeNormal, int32_t meshIndex, std::vector<LcLaserLine>& out)
{
    if (mesh.triangleCount == 0)
        return false;
    const float offset = dot3(planeNormal, planePoint);
    bool any = false;
    walkWide(
        tree,
        [&](const float* box) {
            const float m[3] = {(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f,
                                (box[2] + box[5]) * 0.5f};
            const float d[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
            // The box's bounding sphere against the plane; the normal's
            // length scales the offset, so it scales the radius too.
            const float s = dot3(planeNormal, m) - offset;
            return !(s * s > 0.5f * dot3(d, d) * dot3(planeNormal, planeNormal));
        },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t prim = tree.leafTriangles[i].triangle;
                if (!mesh.passes(prim))
                    continue;
                any |= cutTriangle(mesh, prim, planePoint, planeNormal, meshIndex, out);
            }
        });
    return any;
}

// Mean distance of every vertex to its nearest other vertex, times three:
// the radius of the disks of a vertex tree. Chunks and joins follow the
// range halving, so the sum does not depend on the number of threads.
template <class M>
float diskRadius(LcBVHTreeData& tree, const M& mesh)
{
    const uint32_t count = mesh.vertexCount;
    if (count == 0)
        return 0.0f;
    const uint32_t blocks = std::max<uint32_t>(1, count >> kProgressShift);
    const double sum = tbb::parallel_deterministic_reduce(
        tbb::blocked_range<uint32_t>(0, count, kGrain), 0.0,
        [&](const tbb::blocked_range<uint32_t>& r, double acc) {
            double chunk = 0.0;
            for (uint32_t v = r.begin(); v != r.end(); ++v)
            {
                float bound = kInf;
                const float* p = mesh.vertex(v);
                // Vertices left out of the tree for a non-finite coordinate
                // take no part in the mean.
                if (!(std::fabs(p[0]) <= kFloatMax && std::fabs(p[1]) <= kFloatMax &&
                      std::fabs(p[2]) <= kFloatMax))
                    continue;
                const int64_t other = closestPrimitive(tree, mesh, p, bound, false);
                if (other >= 0)
                    chunk += std::sqrt(double(squaredDistance3(p, mesh.vertex(uint32_t(other)))));
            }
            if (tree.progress && r.begin() != 0)
            {
                const uint32_t crossed =
                    (r.end() >> kProgressShift) - ((r.begin() - 1) >> kProgressShift);
                if (crossed)
                    tree.progress("Assigning disk radius", -float(crossed) / float(blocks));
            }
            return acc + chunk;
        },
        [](double a, double b) { return a + b; }, tbb::simple_partitioner());
    const uint32_t finite = count - std::min(count, tree.skippedPrimitives);
    if (finite == 0)
        return 0.0f;
    return float(sum / double(finite)) * 3.0f;
}

} // namespace lcbvh
