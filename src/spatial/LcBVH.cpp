#include "spatial/LcBVH.h"

#include "spatial/LcReferenceMeshTypes.h"
#include "common/LcRay.h"
#include "spatial/LcBVHCore.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

    const float* vertex(uint32_t v) const { return positions + size_t(3) * v; }
    const float* normal(uint32_t v) const { return normals + size_t(3) * v; }
    void corners(uint32_t t, uint32_t c[3]) const
    {
        const uint32_t* src = triangles[t].cornerVertices;
        c[0] = src[0];
        c[1] = src[1];
        c[2] = src[2];
    }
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
    return Access{triangleCount, vertexCount, triangles, positions,
                  normals,       groups.data(), groups.size(), filterMode,
                  &filterGroups};
}

LcBVH::LcBVH(const LcBVHLog& log, uint32_t triangleCount, uint32_t vertexCount,
             const LcReferenceMeshTriangle* triangles, const float* positions, const float* normals,
             const std::vector<LcReferenceMeshGroup*>& groups, const float* bounds)
    : log(log), vertexCount(vertexCount), triangleCount(triangleCount), triangles(triangles),
      groups(groups), positions(positions), normals(normals)
{
    if (bounds)
        std::memcpy(tree.rootBounds, bounds, sizeof(tree.rootBounds));
    if (vertexCount)
        visited.reset(new uint8_t[vertexCount]());
}

LcBVH::~LcBVH() = default;

void LcBVH::logLine(const QString& text) const
{
    if (log.line)
        log.line(text);
}

void LcBVH::build(const LcBVHProgress& progress)
{
    tree.clear();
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
    tree.progress = nullptr;
}

void LcBVH::refitNode(uint32_t node)
{
    if (triangleCount == 0 && !normals)
        return;
    lcbvh::refit(tree, access(), node);
}

bool LcBVH::intersectRay(LcRay& ray, uint32_t& primitive, float& t, float& u, float& v,
                         bool frontFacesOnly, bool bothDirections)
{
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
    return lcbvh::intersectRay(tree, access(), o, d, ray.tMin, ray.tMax, primitive, t, u, v,
                               frontFacesOnly, bothDirections, true);
}

bool LcBVH::anyHit(const LcRay& ray, bool frontFacesOnly) const
{
    if (!tree.built() || (triangleCount == 0 && !normals))
        return false;
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const Access mesh = access();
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
    lcbvh::walkRayWide(tree, prepared, [&](uint32_t first, uint32_t count, lcbvh::PreparedRay& r) {
        if (found)
            return;
        const LcBVHLeafTriangle* tri = triangles + first;
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* c = tri[i].corners;
            float t, u, v;
            if (!lcbvh::rayTriangle(r.o, r.d, c, c + 3, c + 6, frontFacesOnly, t, u, v))
                continue;
            if (!(r.tMin <= t && t <= r.tMax && t > 0.0f) || !mesh.passes(tri[i].triangle))
                continue;
            found = true;
            r.tMax = std::numeric_limits<float>::quiet_NaN();
            return;
        }
    });
    return found;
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
    float bound = maxDistance < 0.0f ? lcbvh::kInf : maxDistance * maxDistance;
    const float p[3] = {point.x, point.y, point.z};
    float q[3];
    int64_t found = -1;
    if (!lcbvh::closestPoint(tree, access(), p, bound, q, found))
        return false;
    closest.set(q[0], q[1], q[2]);
    triangle = int32_t(found);
    return true;
}

uint32_t LcBVH::closestPrimitiveIndex(const Point3& point, float maxDistance, bool allowZero)
{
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
    const float c[3] = {centre.x, centre.y, centre.z};
    lcbvh::verticesInSphere(tree, access(), visited.get(), c, radius, vertices);
}

bool LcBVH::intersectPlane(const Point3& planePoint, const Point3& planeNormal,
                           std::vector<LcLaserLine>& lines, int32_t meshIndex)
{
    if (!tree.built())
    {
        logLine("No nodes!");
        return false;
    }
    if (triangleCount == 0)
        return false;
    const float p[3] = {planePoint.x, planePoint.y, planePoint.z};
    const float n[3] = {planeNormal.x, planeNormal.y, planeNormal.z};
    return lcbvh::intersectPlane(tree, access(), p, n, meshIndex, lines);
}

const LcBVHNodeArray& LcBVH::getNodes() const
{
    return lcbvh::binaryViewNodes(tree);
}

const LcBVHIndexArray& LcBVH::getPrimitiveIndices() const
{
    return lcbvh::binaryViewPrimitives(tree);
}

uint32_t LcBVH::depth() const
{
    return treeDepth(getNodes());
}
