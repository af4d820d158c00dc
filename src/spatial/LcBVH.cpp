/*
 * Holds the mesh's arrays and group filter, and answers ray, nearest-point, sphere and plane
 * queries by handing a fresh Access and the shared tree to the lcbvh walks. The any-hit ray tests
 * are the exception: their leaf test is written here and takes four triangles at a time. build
 * fills the tree that the queries read, and refitNode must follow when positions move. Both also
 * drop the vertex index, which the next sphere query makes again.
 */
#include "spatial/LcBVH.h"

#include "spatial/LcReferenceMeshTypes.h"
#include "common/LcRay.h"
#include "spatial/LcBVHCore.h"
#include "spatial/LcBVHSphereIndex.h"

#include <algorithm>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <xmmintrin.h>
#include <cstring>
#include <limits>

// The view of the mesh that the lcbvh templates work through. It only borrows pointers, so it must
// not outlive the LcBVH that made it. Each call makes its own, which is how a filter mode changed
// between two queries takes effect.
struct LcBVH::Access
{
    uint32_t triangleCount;
    uint32_t vertexCount;
    const LcReferenceMeshTriangle* triangles;
    const float* positions;
    const float* normals;
    const LcReferenceMeshGroup* const* groups;
    size_t groupCount;
    uint32_t mode;
    const std::vector<uint8_t>* filterGroups;

    // The index is widened before multiplying because three times a large vertex number does not
    // fit 32 bits: vertex 1,500,000,000 starts at float 4,500,000,000, above the limit of
    // 4,294,967,295.
    const float* vertex(uint32_t v) const { return positions + size_t(3) * v; }
    const float* normal(uint32_t v) const { return normals + size_t(3) * v; }
    void corners(uint32_t t, uint32_t c[3]) const
    {
        const uint32_t* src = triangles[t].cornerVertices;
        c[0] = src[0];
        c[1] = src[1];
        c[2] = src[2];
    }
    // Group 0 passes before its entry is looked at. In visible mode a group number beyond the
    // table or with a null entry fails: with three groups, number 5 is rejected. An empty filter
    // list lets only group 0 through, and an unknown mode lets everything through.
    bool passes(uint32_t t) const
    {
        if (mode == FilterNone)
            return true;
        const uint8_t g = triangles[t].group;
        if (g == 0)
            return true;
        if (mode == FilterVisible)
            return g < groupCount && groups[g] && groups[g]->visible;
        if (mode == FilterGroupList)
            return std::find(filterGroups->begin(), filterGroups->end(), g) != filterGroups->end();
        return true;
    }
};

LcBVH::Access LcBVH::access() const
{
    // The values are matched to the fields of Access by position, so a field added or moved there
    // must be added or moved here too.
    return Access{triangleCount, vertexCount, triangles, positions,
                  normals,       groups.data(), groups.size(), filterMode,
                  &filterGroups};
}

// The group table is copied but the groups are not: a later change of a group's visibility is seen
// through the pointers, while a group added to the caller's vector is not. The other arrays are
// borrowed.
LcBVH::LcBVH(const LcBVHLog& log, uint32_t triangleCount, uint32_t vertexCount,
             const LcReferenceMeshTriangle* triangles, const float* positions, const float* normals,
             const std::vector<LcReferenceMeshGroup*>& groups, const float* bounds)
    : log(log), vertexCount(vertexCount), triangleCount(triangleCount), triangles(triangles),
      groups(groups), positions(positions), normals(normals)
{
    // A null pointer leaves the tree's initial root bounds; otherwise the array must hold as many
    // bytes as tree.rootBounds.
    if (bounds)
        std::memcpy(tree.rootBounds, bounds, sizeof(tree.rootBounds));
}

LcBVH::~LcBVH() = default;

void LcBVH::logLine(const QString& text) const
{
    // Calling an empty std::function throws, so each hook is tested before use.
    if (log.line)
        log.line(text);
}

void LcBVH::build(const LcBVHProgress& progress)
{
    // The old tree and the index derived from it go first, so a mesh without triangles and
    // vertices ends with an empty tree rather than the previous one.
    tree.clear();
    sphereIndex.reset();
    if (triangleCount == 0 && vertexCount == 0)
    {
        logLine("No triangles or vertices to build from!");
        return;
    }
    tree.progress = progress;
    if (log.restartTaskTimer)
        log.restartTaskTimer();
    const Access mesh = access();
    lcbvh::Builder<Access>(tree, mesh).run();
    if (log.logTaskTime)
        log.logTaskTime();
    if (tree.skippedPrimitives)
        logLine(QString("Warning: %1 %2 with non-finite coordinates left out of the hierarchy")
                    .arg(tree.skippedPrimitives)
                    .arg(triangleCount ? "triangles" : "vertices"));
    // A vertex tree needs a second pass. The disk radius is worked out from the finished tree, and
    // only then can the refit from the root enlarge the boxes from points to disks.
    if (triangleCount == 0)
    {
        logLine("Assigning disk radius... ");
        if (log.restartTaskTimer)
            log.restartTaskTimer();
        tree.diskRadius = lcbvh::diskRadius(tree, mesh);
        // Without normals the disks have no orientation: the vertices stay points.
        if (normals)
            refitNode(0);
        if (log.logTaskTime)
            log.logTaskTime();
    }
    // The callback is released here so that the tree does not hold on to whatever it captured
    // after the build.
    tree.progress = nullptr;
}

void LcBVH::refitNode(uint32_t node)
{
    // The vertex index's boxes were made from the old positions.
    sphereIndex.reset();
    // Vertices without normals stay points, so their boxes are left as the build made them.
    if (triangleCount == 0 && !normals)
        return;
    // The eight-wide nodes hold boxes of their own, so they are folded again after the refit. This
    // takes in the whole tree even when only a small subtree was refitted.
    lcbvh::refit(tree, access(), node);
    if (!tree.eightWideNodes.empty())
        lcbvh::foldEightWide(tree);
}

bool LcBVH::everyTrianglePasses() const
{
    const Access mesh = access();
    if (mesh.mode == FilterNone || triangleCount == 0)
        return true;
    // The ranges are joined with a logical and, whose neutral start value is true. A range is
    // split only while it holds more than 65,536 triangles, which keeps tasks from becoming too
    // small.
    return tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(0, triangleCount, 1u << 16), true,
        [&](const tbb::blocked_range<uint32_t>& r, bool all) {
            // The incoming value may already be false from a range this task did before; the loop
            // then reads nothing. Other ranges do not learn of the failure and run on.
            for (uint32_t t = r.begin(); all && t != r.end(); ++t)
                all = mesh.passes(t);
            return all;
        },
        [](bool a, bool b) { return a && b; });
}

void LcBVH::setEightWideRays(bool on)
{
    // The wish is stored even when no nodes can be made, as before a build or on a processor
    // without support; hasEightWideRays then still answers false. Switching off keeps the nodes,
    // so switching on again need not fold them anew.
    tree.eightWideRays = on;
    if (on && tree.eightWideNodes.empty() && triangleCount != 0 && !tree.wideNodes.empty() &&
        lcbvh::eightWideSupported())
        lcbvh::foldEightWide(tree);
}

bool LcBVH::hasEightWideRays() const
{
    return tree.eightWideRays && !tree.eightWideNodes.empty();
}

bool LcBVH::intersectRay(LcRay& ray, uint32_t& primitive, float& t, float& u, float& v,
                         bool frontFacesOnly, bool bothDirections)
{
    // Set before the early returns, so a call that finds no tree leaves an infinite distance and
    // not the caller's old value.
    t = lcbvh::kInf;
    if (!tree.built())
    {
        logLine("No nodes!");
        return false;
    }
    if (triangleCount == 0 && !normals)
        return false;
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    // ray.tMax goes in directly, so the walk can shorten the caller's ray. A second query with the
    // same ray therefore searches only up to the first hit.
    return lcbvh::intersectRay(tree, access(), o, d, ray.tMin, ray.tMax, primitive, t, u, v,
                               frontFacesOnly, bothDirections, true);
}

namespace
{
// rayTriangle and the any-hit range test on up to four leaf triangles at
// once: bit k is set when triangle k is hit in [tMin, tMax] beyond the
// origin. Occlusion rays mostly miss and pass through several leaves, so
// the leaf test is most of their time. Every lane does rayTriangle's own
// operations in its order and keeps its NaN rules (a comparison with NaN
// rejects nothing that the scalar test would keep), so the answers are the
// scalar test's, bit for bit.
__attribute__((always_inline)) inline int anyHitLanes(const lcbvh::PreparedRay& r, const LcBVHLeafTriangle* tri,
                                                      uint32_t lanes, bool frontOnly)
{
    // Corner coordinates in lanes; a missing lane repeats the first triangle
    // and is masked off at the end.
    __m128 c[9];
    for (int k = 0; k < 9; ++k)
    {
        // The later triangles are read only when the lane count covers them, so a short run at the
        // end of the array is not read past. With two lanes, coordinate k is loaded as tri[0],
        // tri[1], tri[0], tri[0].
        const float a = tri[0].corners[k];
        c[k] = _mm_setr_ps(a, lanes > 1 ? tri[1].corners[k] : a, lanes > 2 ? tri[2].corners[k] : a,
                           lanes > 3 ? tri[3].corners[k] : a);
    }
    const __m128 d[3] = {_mm_set1_ps(r.d[0]), _mm_set1_ps(r.d[1]), _mm_set1_ps(r.d[2])};
    const __m128 o[3] = {_mm_set1_ps(r.o[0]), _mm_set1_ps(r.o[1]), _mm_set1_ps(r.o[2])};
    // The order of the additions matters: floating-point sums round differently when regrouped,
    // and the lanes must agree with the scalar test. Fused multiply-adds would change the results
    // too.
    auto dot = [](const __m128* a, const __m128* b) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])), _mm_mul_ps(a[2], b[2]));
    };
    // out must not be the same array as a or b, since its first elements are written while theirs
    // are still to be read.
    auto cross = [](const __m128* a, const __m128* b, __m128* out) {
        out[0] = _mm_sub_ps(_mm_mul_ps(a[1], b[2]), _mm_mul_ps(a[2], b[1]));
        out[1] = _mm_sub_ps(_mm_mul_ps(a[2], b[0]), _mm_mul_ps(a[0], b[2]));
        out[2] = _mm_sub_ps(_mm_mul_ps(a[0], b[1]), _mm_mul_ps(a[1], b[0]));
    };
    __m128 e1[3], e2[3], pvec[3], tvec[3], qvec[3];
    for (int k = 0; k < 3; ++k)
    {
        e1[k] = _mm_sub_ps(c[3 + k], c[k]);
        e2[k] = _mm_sub_ps(c[6 + k], c[k]);
        tvec[k] = _mm_sub_ps(o[k], c[k]);
    }
    cross(d, e2, pvec);
    const __m128 det = dot(e1, pvec);
    cross(tvec, e1, qvec);
    const __m128 zero = _mm_setzero_ps();
    __m128 reject, t;
    if (frontOnly)
    {
        // Here det must be positive, so u and v can be compared before the division by scaling the
        // limits instead. With det 2, uu 0.5 and vv 1.8, the sum 2.3 exceeds 2 and the lane is
        // rejected, just as 0.25 + 0.9 exceeds 1.
        const __m128 uu = dot(tvec, pvec);
        const __m128 vv = dot(d, qvec);
        // Rejected: det ≤ 0, uu < 0, uu > det, vv < 0, uu + vv > det.
        reject = _mm_or_ps(_mm_cmple_ps(det, zero), _mm_or_ps(_mm_cmplt_ps(uu, zero), _mm_cmpgt_ps(uu, det)));
        reject = _mm_or_ps(reject, _mm_or_ps(_mm_cmplt_ps(vv, zero), _mm_cmpgt_ps(_mm_add_ps(uu, vv), det)));
        const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
        t = _mm_mul_ps(dot(e2, qvec), inv);
    }
    else
    {
        // A lane with det 0 yields infinities or NaN here. That does no harm, because the det
        // comparison below rejects the lane whatever u and v became.
        const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
        const __m128 u = _mm_mul_ps(dot(tvec, pvec), inv);
        const __m128 v = _mm_mul_ps(dot(d, qvec), inv);
        const __m128 one = _mm_set1_ps(1.0f);
        // Rejected: det = 0, u < 0, u > 1, v < 0, u + v > 1.
        reject = _mm_or_ps(_mm_cmpeq_ps(det, zero), _mm_or_ps(_mm_cmplt_ps(u, zero), _mm_cmpgt_ps(u, one)));
        reject = _mm_or_ps(reject, _mm_or_ps(_mm_cmplt_ps(v, zero), _mm_cmpgt_ps(_mm_add_ps(u, v), one)));
        t = _mm_mul_ps(dot(e2, qvec), inv);
    }
    // In range: tMin ≤ t ≤ tMax and t > 0 (false for a NaN t).
    const __m128 inRange = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(_mm_set1_ps(r.tMin), t), _mm_cmple_ps(t, _mm_set1_ps(r.tMax))),
                                      _mm_cmpgt_ps(t, zero));
    const int hit = _mm_movemask_ps(_mm_andnot_ps(reject, inRange));
    // Drops the padding lanes, which repeat triangle 0 and would report its hit again. With three
    // lanes the mask is 7, so bits 1001 become 0001.
    return hit & int((1u << lanes) - 1u);
}

// Whether a leaf's run of triangles holds a hit for anyHit that passes the
// filter. Inlined into the walks: a call there makes the eight-wide walks
// clear their upper register halves and reload the ray at every node.
template <class M>
__attribute__((always_inline)) inline bool anyHitInLeaf(const M& mesh, const lcbvh::PreparedRay& r,
                                                        const LcBVHLeafTriangle* tri, uint32_t count, bool frontOnly)
{
    // A leaf of six triangles is tested as four and then two.
    for (uint32_t i = 0; i < count; i += 4)
    {
        int bits = anyHitLanes(r, tri + i, std::min<uint32_t>(4, count - i), frontOnly);
        while (bits)
        {
            // Takes the hits from the lowest bit up: for bits 1010, k is 1, clearing the lowest
            // bit leaves 1000, and k is then 3.
            const int k = __builtin_ctz(unsigned(bits));
            bits &= bits - 1;
            // The filter is asked only about triangles that were hit, which saves fetching the
            // mesh's triangle record for all the misses.
            if (mesh.passes(tri[i + uint32_t(k)].triangle))
                return true;
        }
    }
    return false;
}
} // namespace

bool LcBVH::anyHit(const LcRay& ray, bool frontFacesOnly) const
{
    if (!tree.built() || (triangleCount == 0 && !normals))
        return false;
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const Access mesh = access();
    // The walk works on this private copy, so ending it with a NaN maximum does not touch the
    // caller's ray.
    lcbvh::PreparedRay prepared(o, d, ray.tMin, ray.tMax);
    bool found = false;
    // A found hit makes the ray's maximum NaN: every pending node then
    // fails the walk's range test and the walk ends at once.
    if (triangleCount == 0)
    {
        const float radius = tree.diskRadius;
        lcbvh::walkRayOrdered(tree, prepared, [&](uint32_t first, uint32_t count, lcbvh::PreparedRay& r) {
            for (uint32_t i = first; i < first + count && !found; ++i)
            {
                // A vertex tree's leaves number positions in the primitive order, which must be
                // translated to a vertex. A triangle tree's leaves index the corner copies
                // directly.
                const uint32_t p = tree.primitives[i];
                float t;
                if (lcbvh::rayDisk(r.o, r.d, mesh.vertex(p), mesh.normal(p), radius, t) && r.tMin <= t &&
                    t <= r.tMax && t > 0.0f)
                    found = true;
            }
            if (found)
                r.tMax = std::numeric_limits<float>::quiet_NaN();
        });
        return found;
    }
    const LcBVHLeafTriangle* triangles = tree.leafTriangles.data();
    lcbvh::walkRayTriangles(tree, prepared, [&](uint32_t first, uint32_t count, lcbvh::PreparedRay& r) {
        if (found)
            return;
        const LcBVHLeafTriangle* tri = triangles + first;
        for (uint32_t i = 0; i < count; i += 4)
        {
            const uint32_t lanes = std::min<uint32_t>(4, count - i);
            int bits = anyHitLanes(r, tri + i, lanes, frontFacesOnly);
            while (bits)
            {
                const int k = __builtin_ctz(unsigned(bits));
                bits &= bits - 1;
                // A hit on a filtered-out triangle must not end the walk, since a triangle that
                // passes may lie elsewhere on the ray.
                if (!mesh.passes(tri[i + uint32_t(k)].triangle))
                    continue;
                found = true;
                r.tMax = std::numeric_limits<float>::quiet_NaN();
                return;
            }
        }
    });
    return found;
}

void LcBVH::anyHitMany(const LcRay* rays, size_t n, bool frontFacesOnly, bool* hits) const
{
    // The joint walk exists only for eight-wide triangle nodes. Vertex trees, unbuilt trees and
    // trees without those nodes get their answers from anyHit, so every entry of hits is written
    // either way.
    if (!tree.built() || triangleCount == 0 || !tree.eightWideRays || tree.eightWideNodes.empty())
    {
        for (size_t i = 0; i < n; ++i)
            hits[i] = anyHit(rays[i], frontFacesOnly);
        return;
    }
    const Access mesh = access();
    const LcBVHLeafTriangle* triangles = tree.leafTriangles.data();
    auto leaf = [&](const lcbvh::PreparedRay& r, uint32_t first, uint32_t count) __attribute__((always_inline)) {
        return anyHitInLeaf(mesh, r, triangles + first, count, frontFacesOnly);
    };
    // The prepared rays in blocks on the stack: no allocation per call.
    constexpr size_t kBlock = 16;
    for (size_t begin = 0; begin < n; begin += kBlock)
    {
        const size_t m = std::min(kBlock, n - begin);
        // Raw aligned storage, because each ray is constructed in place from its own values. No
        // destructors are run, so PreparedRay must not come to own anything. For 40 rays the
        // blocks hold 16, 16 and 8.
        alignas(lcbvh::PreparedRay) unsigned char store[kBlock * sizeof(lcbvh::PreparedRay)];
        lcbvh::PreparedRay* prepared = reinterpret_cast<lcbvh::PreparedRay*>(store);
        for (size_t i = 0; i < m; ++i)
        {
            const LcRay& ray = rays[begin + i];
            const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
            const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
            new (prepared + i) lcbvh::PreparedRay(o, d, ray.tMin, ray.tMax);
        }
        // The offset keeps the answers aligned with the rays: ray 3 of the second block writes
        // hits[19].
        lcbvh::walkAnyHitEightWideMany(tree, prepared, m, hits + begin, leaf);
    }
}

bool LcBVH::intersectRayAll(const LcRay& ray, std::vector<LcBVHHit>& hits, bool frontFacesOnly,
                            bool bothDirections)
{
    hits.clear();
    if (!tree.built())
    {
        logLine("No nodes!");
        return false;
    }
    if (triangleCount == 0 && !normals)
        return false;
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    lcbvh::intersectRayAll(tree, access(), o, d, ray.tMin, ray.tMax, frontFacesOnly,
                           bothDirections, hits);
    return !hits.empty();
}

bool LcBVH::closestPoint(const Point3& point, Point3& closest, int32_t& triangle,
                         float maxDistance)
{
    triangle = -1;
    // The walk compares squared distances: a limit of 3 becomes 9, and a negative one becomes
    // infinity. It must be tested for its sign first, since squaring would turn -1 into a limit of
    // 1.
    float bound = maxDistance < 0.0f ? lcbvh::kInf : maxDistance * maxDistance;
    const float p[3] = {point.x, point.y, point.z};
    float q[3];
    // Sixty-four bits hold any unsigned 32-bit index as well as -1 for nothing found.
    int64_t found = -1;
    if (!lcbvh::closestPoint(tree, access(), p, bound, q, found))
        return false;
    closest.set(q[0], q[1], q[2]);
    triangle = int32_t(found);
    return true;
}

uint32_t LcBVH::closestPrimitiveIndex(const Point3& point, float maxDistance, bool allowZero)
{
    // Squaring discards the sign, so -2 searches as far as 2. Unlike in closestPoint, a negative
    // value does not mean unlimited.
    float bound = maxDistance * maxDistance;
    const float p[3] = {point.x, point.y, point.z};
    const int64_t found = lcbvh::closestPrimitive(tree, access(), p, bound, allowZero);
    return found < 0 ? noIndex : uint32_t(found);
}

bool LcBVH::closestVertex(const Point3& point, uint32_t& vertex)
{
    const float p[3] = {point.x, point.y, point.z};
    return lcbvh::closestVertex(tree, access(), p, vertex);
}

void LcBVH::getVerticesInSphere(const Point3& centre, float radius,
                                std::vector<uint32_t>& vertices, bool clearFirst)
{
    if (clearFirst)
        vertices.clear();
    // Written as a negation so that a NaN radius is turned away as well.
    if (!(radius > 0.0f) || !tree.built())
        return;
    // Made on first need, and again after a build or refit has reset it. This hidden write is why
    // two sphere queries must not overlap.
    if (!sphereIndex)
        sphereIndex = std::make_unique<LcBVHSphereIndex>(tree, triangles, positions, vertexCount);
    const float c[3] = {centre.x, centre.y, centre.z};
    const Access mesh = access();
    // The index holds every vertex of the tree; under a filter that some of
    // its groups fail, the triangles are walked one by one instead.
    if (sphereIndex->allGroupsPass([&](uint8_t g) {
            // Repeats the mode rules of Access::passes for a bare group number. A new filter mode
            // has to be added in both places, or the two paths below would disagree.
            if (mesh.mode == FilterNone)
                return true;
            if (mesh.mode == FilterVisible)
                return g < mesh.groupCount && mesh.groups[g] && mesh.groups[g]->visible;
            if (mesh.mode == FilterGroupList)
                return std::find(filterGroups.begin(), filterGroups.end(), g) != filterGroups.end();
            return true;
        }))
    {
        sphereIndex->collect(c, radius * radius, vertices);
        return;
    }
    // A vertex is shared by several triangles, so the walk needs a flag per vertex to append it
    // once. The flags live in the index to spare an allocation per query.
    lcbvh::verticesInSphere(tree, mesh, sphereIndex->visitedScratch(vertexCount).data(), c, radius,
                            vertices);
}

bool LcBVH::intersectPlane(const Point3& planePoint, const Point3& planeNormal,
                           std::vector<LcLaserLine>& lines, int32_t meshIndex)
{
    if (!tree.built())
    {
        logLine("No nodes!");
        return false;
    }
    // A vertex tree has no triangles for a plane to cut, so this is a plain miss and is not
    // logged.
    if (triangleCount == 0)
        return false;
    const float p[3] = {planePoint.x, planePoint.y, planePoint.z};
    const float n[3] = {planeNormal.x, planeNormal.y, planeNormal.z};
    return lcbvh::intersectPlane(tree, access(), p, n, meshIndex, lines);
}

const LcBVHNodeArray& LcBVH::getNodes() const
{
    // The reference is to the tree's own array, which the next build replaces, so callers should
    // not keep it across one.
    return lcbvh::binaryViewNodes(tree);
}

const LcBVHIndexArray& LcBVH::getPrimitiveIndices() const
{
    return lcbvh::binaryViewPrimitives(tree);
}

uint32_t LcBVH::depth() const
{
    // Goes through getNodes, so asking a triangle tree for its depth also creates the binary view
    // and its memory cost.
    return treeDepth(getNodes());
}
