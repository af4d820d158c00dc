#pragma once

#include "common/Point3.h"
#include "spatial/LcBVHNode.h"
#include "spatial/LcLaserLine.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class LcBVHSphereIndex;
struct LcRay;
struct LcReferenceMeshTriangle;
struct LcReferenceMeshGroup;

// Where a reference-mesh hierarchy sends its log lines and step times. Every
// member may be empty; the owner wires them to the application hub.
struct LcBVHLog
{
    std::function<void(const QString&)> line;
    std::function<void()> restartTaskTimer;
    std::function<void()> logTaskTime;
};

// The bounding volume hierarchy of one reference mesh. With triangles it is a
// triangle tree; a mesh with vertices only (a point cloud) gets a vertex tree
// whose primitives are disks around the vertices, so rays can pick it.
// The tree reads the mesh's arrays in place: they must not change while it
// exists. A triangle tree is kept as four-wide nodes and a copy of every
// triangle's corners in leaf order (about 60 bytes per triangle together),
// which every query walks; the ray queries walk eight-wide nodes instead
// once they are asked for (setEightWideRays; about 20 bytes per triangle
// more). Queries take no lock; getVerticesInSphere
// builds its vertex index on its first call and rewrites scratch flags under
// a group filter, so it must not run concurrently with itself.
class LcBVH
{
public:
    // Marker of "no index" in the unsigned results.
    static constexpr uint32_t noIndex = 0xFFFFFFFFu;

    // Group filter modes: every triangle, triangles of visible groups, or
    // triangles whose group index is in filterGroups. Group 0 always passes.
    enum FilterMode : uint32_t
    {
        FilterNone = 0,
        FilterVisible = 1,
        FilterGroupList = 2,
    };

    // bounds: the mesh's triangle bounding box (min x, y, z, max x, y, z),
    // the root's box for the build.
    LcBVH(const LcBVHLog& log, uint32_t triangleCount, uint32_t vertexCount,
          const LcReferenceMeshTriangle* triangles, const float* positions, const float* normals,
          const std::vector<LcReferenceMeshGroup*>& groups, const float* bounds);
    ~LcBVH();

    LcBVH(const LcBVH&) = delete;
    LcBVH& operator=(const LcBVH&) = delete;

    // Builds the tree on the task scheduler and blocks until it is done.
    // The progress callback is called from the scheduler's worker threads,
    // possibly several at once: a callback that keeps anything must lock.
    void build(const LcBVHProgress& progress = LcBVHProgress());
    // Recomputes the boxes of a node's subtree (disk squares for vertex trees).
    void refitNode(uint32_t node);

    // Nearest hit; lowers ray.tMax to the hit. Without bothDirections the hit
    // lies in [tMin, tMax] and beyond the origin (t > 0); with it, any hit at
    // |t| ≤ |tMax| counts, t keeps its sign and tMax becomes |t|. Among hits
    // at exactly the same distance the lowest primitive index wins, whatever
    // the tree's layout.
    bool intersectRay(LcRay& ray, uint32_t& primitive, float& t, float& u, float& v,
                      bool frontFacesOnly, bool bothDirections);
    // True when any filtered triangle (or disk) lies on the ray in
    // [tMin, tMax] beyond the origin (t > 0); the walk stops at the first
    // one found. For occlusion tests, where only hit or miss matters.
    bool anyHit(const LcRay& ray, bool frontFacesOnly) const;
    // anyHit for each of n rays: hits[i] is its answer for rays[i]. Over
    // eight-wide nodes several rays walk the tree together, which hides
    // much of the time a lone walk spends waiting for nodes from memory;
    // otherwise the rays go one by one.
    void anyHitMany(const LcRay* rays, size_t n, bool frontFacesOnly, bool* hits) const;
    // Every hit in [tMin, tMax] (beyond the origin unless bothDirections), in
    // traversal order, not sorted; the list is cleared first.
    bool intersectRayAll(const LcRay& ray, std::vector<LcBVHHit>& hits, bool frontFacesOnly,
                         bool bothDirections);
    // Closest point of the filtered triangles strictly within maxDistance
    // (negative: unlimited). A vertex tree has no surface: false.
    bool closestPoint(const Point3& point, Point3& closest, int32_t& triangle, float maxDistance);
    // Nearest triangle centroid or vertex within maxDistance (its absolute
    // value); noIndex when none. Without allowZero a primitive at distance 0
    // is passed over.
    uint32_t closestPrimitiveIndex(const Point3& point, float maxDistance, bool allowZero);
    // Nearest vertex (of the filtered triangles in a triangle tree).
    bool closestVertex(const Point3& point, uint32_t& vertex);
    // Appends every vertex strictly within radius (none for a radius of 0 or
    // less), each once per call, in no particular order.
    void getVerticesInSphere(const Point3& centre, float radius, std::vector<uint32_t>& vertices,
                             bool clearFirst);
    // Appends one record per filtered triangle that the plane cuts.
    bool intersectPlane(const Point3& planePoint, const Point3& planeNormal,
                        std::vector<LcLaserLine>& lines, int32_t meshIndex);

    // True when the current filter lets every triangle through (it then
    // answers as FilterNone does). Reads every triangle's record.
    bool everyTrianglePasses() const;

    bool isVertexTree() const { return triangleCount == 0; }
    float getDiskRadius() const { return tree.diskRadius; }
    // Primitives the last build left out for a non-finite coordinate.
    uint32_t skippedPrimitives() const { return tree.skippedPrimitives; }
    // The flattened binary nodes and the primitive order their leaves refer
    // to. A triangle tree walks four-wide nodes and makes these on the first
    // call after a build (for tests and benchmarks: they cost memory).
    const LcBVHNodeArray& getNodes() const;
    const LcBVHIndexArray& getPrimitiveIndices() const;
    // Where the last build's time went (for benchmarks).
    const LcBVHBuildPhases& buildPhases() const { return tree.phases; }
    // Depth of the deepest leaf (root = 1); 0 for an empty tree.
    uint32_t depth() const;
    // On a processor with eight-lane vector units a triangle tree can also
    // keep eight-wide nodes, which its ray queries then walk (the answers
    // are the same). Turning them on makes them if the tree has none: a
    // bake, which casts millions of rays, does before it starts, while a
    // load leaves them out (they cost build time and memory every scan
    // would pay). Not while queries run; a rebuild drops them, a refit
    // remakes them.
    void setEightWideRays(bool on);
    bool hasEightWideRays() const;

    // Set by the callers before each query.
    uint32_t filterMode = FilterNone;
    std::vector<uint8_t> filterGroups;

private:
    struct Access;
    Access access() const;
    void logLine(const QString& text) const;

    LcBVHLog log;
    LcBVHTreeData tree;
    uint32_t vertexCount = 0;
    uint32_t triangleCount = 0;
    const LcReferenceMeshTriangle* triangles = nullptr;
    std::vector<LcReferenceMeshGroup*> groups;
    const float* positions = nullptr;
    const float* normals = nullptr;
    std::unique_ptr<LcBVHSphereIndex> sphereIndex; // made by the first sphere query
};
