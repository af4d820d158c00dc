#pragma once

// The bake's rays over reference meshes given as plain hierarchies and
// arrays: what the feature builds from the scene's reference meshes, and
// what the tests and benchmarks build from their own meshes.

#include "objects/mesh/objectfeatures/bake/LcBakeTexels.h"

#include <cstdint>
#include <vector>

class LcBVH;
struct LcReferenceMeshTriangle;
struct LcReferenceMeshGroup;

// One reference mesh as the bake reads it. The arrays belong to the mesh
// and must stay unchanged while a bake runs. A mesh without triangles is a
// point cloud: its tree hits disks around the vertices, and a hit takes
// the vertex's normal (normal index = vertex index), colour and mask.
struct LcBakeRayMesh
{
    LcBVH* tree = nullptr;  // built over the same triangles and positions
    bool visible = true;    // hidden meshes are never hit
    bool source = true;     // false: the mesh only occludes
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;
    const LcReferenceMeshTriangle* triangles = nullptr;
    const float* positions = nullptr;  // 3 per vertex
    const float* normals = nullptr;    // 3 per normal index
    uint32_t normalCount = 0;
    const uint8_t* colors = nullptr;   // 3 per vertex, or none
    const float* mask = nullptr;       // 1 per vertex (0..1), or none
    const float* texCoords = nullptr;  // 2 per texture coordinate, or none
    uint32_t texCoordCount = 0;
    const std::vector<LcReferenceMeshGroup*>* groups = nullptr;
};

// Casts into the visible meshes of the list, triangles of visible groups
// only (the trees' filter is set to that when the object is made, and the
// trees must not be queried with another filter while it is used). The
// sources are the visible meshes with `source` set, in list order; the
// occluders are every visible mesh.
class LcBakeTreeRays : public LcBakeRays
{
public:
    explicit LcBakeTreeRays(const std::vector<LcBakeRayMesh>& meshes);

    int sourceCount() const override { return int(sources.size()); }
    bool nearestHit(const Point3& origin, const Point3& direction, float maxDistance, bool bothWays,
                    LcBakeRayHit& hit) const override;
    bool anyHit(LcBakeRayTarget target, const Point3& origin, const Point3& direction, float tMin, float tMax,
                bool frontFacesOnly) const override;
    void anyHitBundle(LcBakeRayTarget target, const Point3& origin, const Point3* directions, size_t n, float tMin,
                      float tMax, bool frontFacesOnly, bool* hits) const override;
    LcBakeSourceInfo sourceInfo(int source) const override;
    void fetchTriangle(int source, uint32_t triangle, LcBakeTriangle& out) const override;
    void groupColor(int source, uint32_t triangle, float rgb[3]) const override;

    // The position in the constructor's list of source `source`.
    int meshOfSource(int source) const { return sources[size_t(source)]; }

private:
    std::vector<LcBakeRayMesh> meshes;
    std::vector<int> sources;    // indices into meshes
    std::vector<int> occluders;  // indices into meshes
};
