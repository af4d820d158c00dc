#pragma once

// The queries of both hierarchies: walks of the flattened node array with an
// explicit stack, and the disk radius of a vertex tree, which is built on the
// nearest-primitive query.

#include "spatial/LcBVHGeometry.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <vector>

namespace lcbvh
{

// The traversal stack: 64 entries inline, more on the heap, so trees deeper
// than 64 levels (long strips, clustered points) stay safe.
template <class T>
class TraversalStack
{
public:
    bool empty() const { return count == 0; }
    void push(const T& value)
    {
        if (count < kInline)
            entries[count] = value;
        else
            overflow.push_back(value);
        ++count;
    }
    T pop()
    {
        --count;
        if (count < kInline)
            return entries[count];
        T value = overflow.back();
        overflow.pop_back();
        return value;
    }

private:
    static constexpr size_t kInline = 64;
    T entries[kInline];
    size_t count = 0;
    std::vector<T> overflow;
};

struct NodeEntry
{
    uint32_t node;
    float key; // entry distance: ray tnear or squared box distance
};

// Nearest primitive by candidate position (triangle centroid or vertex),
// nearer child first. bound is a squared distance and is lowered in place.
template <class M>
int64_t closestPrimitive(const LcBVHTreeData& tree, const M& mesh, const float* p, float& bound,
                         bool allowZero)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    int64_t result = -1;
    if (nodes.empty())
        return result;
    const bool triangles = mesh.triangleCount != 0;
    TraversalStack<NodeEntry> stack;
    uint32_t k = 0;
    float dist = boxSquaredDistance(nodes[0].box, p);
    if (bound < dist)
        return result;
    for (;;)
    {
        const LcBVHNode& node = nodes[k];
        if (!node.isLeaf())
        {
            const uint32_t l = k + 1, r = node.B;
            const float dl = boxSquaredDistance(nodes[l].box, p);
            const float dr = boxSquaredDistance(nodes[r].box, p);
            if (dl < dr)
            {
                if (bound > dr)
                    stack.push({r, dr});
                if (!(bound < dl))
                {
                    k = l;
                    continue;
                }
            }
            else
            {
                if (bound > dl)
                    stack.push({l, dl});
                if (!(bound < dr))
                {
                    k = r;
                    continue;
                }
            }
        }
        else
        {
            const uint32_t end = node.B + node.primitiveCount();
            for (uint32_t i = node.B; i < end; ++i)
            {
                const uint32_t prim = tree.primitives[i];
                float c[3];
                if (triangles)
                {
                    if (!mesh.passes(prim))
                        continue;
                    uint32_t v[3];
                    mesh.corners(prim, v);
                    const float* a = mesh.vertex(v[0]);
                    const float* b = mesh.vertex(v[1]);
                    const float* cc = mesh.vertex(v[2]);
                    for (int x = 0; x < 3; ++x)
                        c[x] = (a[x] + b[x] + cc[x]) * kThird;
                }
                else
                {
                    std::memcpy(c, mesh.vertex(prim), sizeof(c));
                }
                const float d2 = squaredDistance3(c, p);
                if (d2 < bound && (allowZero || d2 != 0.0f))
                {
                    bound = d2;
                    result = prim;
                }
            }
        }
        bool found = false;
        while (!stack.empty())
        {
            const NodeEntry e = stack.pop();
            if (!(bound < e.key))
            {
                k = e.node;
                found = true;
                break;
            }
        }
        if (!found)
            return result;
    }
}

// Closest point on the triangles that pass the filter, nearer child first.
// bound is a squared distance, lowered in place.
template <class M>
bool closestPoint(const LcBVHTreeData& tree, const M& mesh, const float* p, float& bound,
                  float* outPoint, int64_t& outTriangle)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    outTriangle = -1;
    if (nodes.empty() || mesh.triangleCount == 0)
        return false;
    bool found = false;
    TraversalStack<NodeEntry> stack;
    uint32_t k = 0;
    if (bound < boxSquaredDistance(nodes[0].box, p))
        return false;
    for (;;)
    {
        const LcBVHNode& node = nodes[k];
        if (!node.isLeaf())
        {
            const uint32_t l = k + 1, r = node.B;
            const float dl = boxSquaredDistance(nodes[l].box, p);
            const float dr = boxSquaredDistance(nodes[r].box, p);
            if (dl < dr)
            {
                if (bound > dr)
                    stack.push({r, dr});
                if (!(bound < dl))
                {
                    k = l;
                    continue;
                }
            }
            else
            {
                if (bound > dl)
                    stack.push({l, dl});
                if (!(bound < dr))
                {
                    k = r;
                    continue;
                }
            }
        }
        else
        {
            const uint32_t end = node.B + node.primitiveCount();
            for (uint32_t i = node.B; i < end; ++i)
            {
                const uint32_t prim = tree.primitives[i];
                if (!mesh.passes(prim))
                    continue;
                uint32_t v[3];
                mesh.corners(prim, v);
                float q[3];
                closestPointOnTriangle(mesh.vertex(v[0]), mesh.vertex(v[1]), mesh.vertex(v[2]), p,
                                       q);
                const float d2 = squaredDistance3(q, p);
                if (d2 < bound)
                {
                    bound = d2;
                    std::memcpy(outPoint, q, sizeof(q));
                    outTriangle = prim;
                    found = true;
                }
            }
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
            return found;
    }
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

inline void prefetchChildren(const LcBVHTreeData& tree, const LcBVHNode& node, uint32_t k)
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

// The nearest hit of a ray. bothDirections accepts hits at |t| ≤ |tMax| and
// keeps the sign of t in outT (the ray's maximum becomes |t|); otherwise hits
// must lie in [tMin, tMax] and, with positiveOnly, beyond the origin. Among
// equal distances the hit met last wins. Vertex trees hit disks.
template <class M>
bool intersectRay(const LcBVHTreeData& tree, const M& mesh, const float* origin,
                  const float* direction, float tMin, float& tMax, uint32_t& outPrimitive,
                  float& outT, float& outU, float& outV, bool frontOnly, bool bothDirections,
                  bool positiveOnly)
{
    outT = kInf;
    PreparedRay ray(origin, direction, tMin, tMax);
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
                    t <= r.tMax)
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
    walkRayOrdered(tree, ray, [&](uint32_t first, uint32_t count, PreparedRay& r) {
        // The corners of a leaf's triangles lie anywhere in the position
        // array: ask for all of them before testing the first.
        if (count > 1)
            for (uint32_t i = first; i < first + count; ++i)
            {
                uint32_t c[3];
                mesh.corners(tree.primitives[i], c);
                for (uint32_t v : c)
                    _mm_prefetch(reinterpret_cast<const char*>(mesh.vertex(v)), _MM_HINT_T0);
            }
        for (uint32_t i = first; i < first + count; ++i)
        {
            const uint32_t p = tree.primitives[i];
            if (!mesh.passes(p))
                continue;
            uint32_t c[3];
            mesh.corners(p, c);
            float t, u, v;
            if (!rayTriangle(r.o, r.d, mesh.vertex(c[0]), mesh.vertex(c[1]), mesh.vertex(c[2]),
                             frontOnly, t, u, v))
                continue;
            if (bothDirections)
            {
                if (!(std::fabs(t) <= std::fabs(r.tMax)))
                    continue;
                r.tMax = std::fabs(t);
            }
            else
            {
                if (!(r.tMin <= t && t <= r.tMax) || (positiveOnly && !(t > 0.0f)))
                    continue;
                r.tMax = t;
            }
            outPrimitive = p;
            outT = t;
            outU = u;
            outV = v;
            found = true;
        }
    });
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
    walk(
        tree,
        [&](const float* box) { return intersectRayBox(box, origin, direction, tMin, tMax); },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t p = tree.primitives[i];
                float t, u = 0.0f, v = 0.0f;
                if (triangles)
                {
                    if (!mesh.passes(p))
                        continue;
                    uint32_t c[3];
                    mesh.corners(p, c);
                    if (!rayTriangle(origin, direction, mesh.vertex(c[0]), mesh.vertex(c[1]),
                                     mesh.vertex(c[2]), frontOnly, t, u, v))
                        continue;
                    if (!(tMin <= t && t <= tMax) || (!bothDirections && !(t > 0.0f)))
                        continue;
                }
                else
                {
                    if (!rayDisk(origin, direction, mesh.vertex(p), mesh.normal(p),
                                 tree.diskRadius, t) ||
                        !(tMin <= t && t <= tMax))
                        continue;
                }
                hits.push_back({p, t, u, v});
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
    const bool triangles = mesh.triangleCount != 0;
    auto consider = [&](uint32_t v) {
        const float d2 = squaredDistance3(mesh.vertex(v), p);
        if (d2 < bound)
        {
            bound = d2;
            outVertex = v;
            found = true;
        }
    };
    walk(
        tree, [&](const float* box) { return !(bound < boxSquaredDistance(box, p)); },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t prim = tree.primitives[i];
                if (!triangles)
                {
                    consider(prim);
                    continue;
                }
                if (!mesh.passes(prim))
                    continue;
                uint32_t c[3];
                mesh.corners(prim, c);
                consider(c[0]);
                consider(c[1]);
                consider(c[2]);
            }
        });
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
    const bool triangles = mesh.triangleCount != 0;
    auto consider = [&](uint32_t v) {
        if (squaredDistance3(mesh.vertex(v), centre) < bound && !visited[v])
        {
            visited[v] = 1;
            out.push_back(v);
        }
    };
    walk(
        tree, [&](const float* box) { return !(bound < boxSquaredDistance(box, centre)); },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t prim = tree.primitives[i];
                if (!triangles)
                {
                    consider(prim);
                    continue;
                }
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

// Appends one record per triangle (passing the filter) that the plane cuts.
template <class M>
bool intersectPlane(const LcBVHTreeData& tree, const M& mesh, const float* planePoint,
                    const float* planeNormal, int32_t meshIndex, std::vector<LcLaserLine>& out)
{
    if (mesh.triangleCount == 0)
        return false;
    const float offset = dot3(planeNormal, planePoint);
    bool any = false;
    walk(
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
                const uint32_t prim = tree.primitives[i];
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
    return float(sum / double(count)) * 3.0f;
}

} // namespace lcbvh
