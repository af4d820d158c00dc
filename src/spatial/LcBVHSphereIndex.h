#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct LcBVHTreeData;
struct LcReferenceMeshTriangle;

// The vertices a reference hierarchy holds, sorted along a Morton curve, with
// an implicit binary tree of boxes over runs of that order. A node's box that
// lies wholly inside a sphere hands over its run of vertices without testing
// any of them, which is what makes large brush dabs cheap: a dab over tens of
// thousands of vertices only tests the thin shell of leaves its border cuts.
//
// Built once from a built hierarchy; it reads the positions in place, so they
// must not change while it exists (as for the hierarchy itself).
class LcBVHSphereIndex
{
public:
    // Vertices of a triangle tree are the corners of its leaf triangles; of a
    // vertex tree, its primitives. Non-finite vertices are left out (no
    // distance to them is ever below a bound).
    LcBVHSphereIndex(const LcBVHTreeData& tree, const LcReferenceMeshTriangle* triangles,
                     const float* positions, uint32_t vertexCount);

    // Appends every held vertex whose squared distance to the centre is below
    // `bound`, each once.
    void collect(const float* centre, float bound, std::vector<uint32_t>& out) const;

    // Whether every group that the held triangles use passes the filter (a
    // vertex tree has no groups). When it does, every held vertex is a corner
    // of a passing triangle and collect() is the filtered answer.
    bool allGroupsPass(const std::function<bool(uint8_t)>& groupPasses) const;

    // Scratch flags for the walk that filters triangle by triangle.
    std::vector<uint8_t>& visitedScratch(uint32_t vertexCount) const;

    uint32_t size() const { return uint32_t(order.size()); }

private:
    static constexpr uint32_t kLeafSize = 16;
    const float* positions = nullptr;
    std::vector<uint32_t> order;             // held vertices, Morton order
    std::vector<std::vector<float>> levels;  // boxes (6 floats) per level, leaves first
    uint8_t usedGroups[256] = {};
    mutable std::vector<uint8_t> visited;
};
