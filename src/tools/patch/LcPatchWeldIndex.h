#pragma once

#include "common/Point3.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class LcMesh;
class LcMeshVertexTree;

// Where a patch border vertex welds: the lowest index, among the work
// mesh's vertices and then the vertices the geometry step has already made,
// whose squared distance is at most the squared tolerance. That is what a
// scan of the mesh vertices and then of the new-vertex list, in index
// order, finds first; the mesh vertices are found through a k-d tree and the
// new ones (indices from `firstNew` on, added as they are made) through a
// grid of cells one tolerance wide.
class LcPatchWeldIndex
{
public:
    LcPatchWeldIndex(const LcMesh* mesh, float tolerance);
    ~LcPatchWeldIndex();

    // A new vertex of the step: its index is past every mesh vertex.
    void add(int32_t index, const Point3& p);
    // The lowest index within the tolerance, or -1.
    int32_t find(const Point3& p) const;

private:
    struct Cell
    {
        int64_t x, y, z;
        bool operator==(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct CellHash
    {
        size_t operator()(const Cell& c) const
        {
            uint64_t h = uint64_t(c.x) * 0x9E3779B97F4A7C15ull;
            h ^= uint64_t(c.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
            h ^= uint64_t(c.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
            return size_t(h);
        }
    };
    Cell cellOf(const Point3& p) const;
    bool usable(const Point3& p) const;

    const LcMesh* mesh = nullptr;
    std::unique_ptr<LcMeshVertexTree> tree;
    float tolerance = 0.0f;
    float squaredTolerance = 0.0f;
    std::unordered_map<Cell, std::vector<int32_t>, CellHash> cells;
    std::unordered_map<int32_t, Point3> points;  // the new vertices by index
};
