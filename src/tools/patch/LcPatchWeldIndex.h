#pragma once

#include "common/Point3.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class LcMesh;

// Where a patch border vertex welds: the lowest index, among the work
// mesh's vertices and then the vertices the geometry step has already made,
// whose squared distance is at most the squared tolerance. That is what a
// scan of the mesh vertices and then of the new-vertex list, in index
// order, finds first. Both live in one grid of cells a tolerance wide; of
// the mesh only the vertices in cells next to a border vertex's are put in
// it (one pass over the positions, no structure over the whole mesh), so
// the lookup costs what the patches cost, not what the mesh does. Lookups
// are answered only at the points given to the constructor.
class LcPatchWeldIndex
{
public:
    // `queries`: every point find() will be asked about (the border
    // vertices of the patches, mirrored ones included).
    LcPatchWeldIndex(const LcMesh* mesh, float tolerance, const std::vector<Point3>& queries);
    ~LcPatchWeldIndex();

    // A new vertex of the step: its index is past every mesh vertex.
    void add(int32_t index, const Point3& p);
    // The lowest index within the tolerance, or -1.
    int32_t find(const Point3& p) const;

    // How many mesh vertices the grid holds (those near a query).
    size_t meshVerticesIndexed() const { return meshIndexed; }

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

    float tolerance = 0.0f;
    float squaredTolerance = 0.0f;
    size_t meshIndexed = 0;
    std::unordered_map<Cell, std::vector<int32_t>, CellHash> cells;
    std::unordered_map<int32_t, Point3> points;  // every indexed vertex by index
};
