#pragma once

// What the renumbering sweeps of the mesh's deletions share: the lowest
// vertex and edge the moving records name, and the renumbering of one index
// list. Internal to the mesh's .cpp files.

#include "objects/mesh/LcMesh.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace lcmesh
{

// The lowest vertex and edge that the corners and sides of some faces (or
// the ends of some edges) name, and whether every one of them was in range
// (otherwise every list counts).
struct alignas(64) LowestNamed  // one cache line each: chunks fill their own in parallel
{
    int32_t vertex = INT32_MAX;
    int32_t edge = INT32_MAX;
    bool valid = true;

    void add(const LcMesh::Face& face, int vertexSize, int edgeSize)
    {
        if (face.count != 3 && face.count != 4) {
            valid = false;
            return;
        }
        for (int k = 0; k < face.count; ++k) {
            const int v = face.vertices[k], e = face.edges[k];
            if (v < 0 || v >= vertexSize || e >= edgeSize)
                valid = false;
            vertex = std::min(vertex, v);
            if (e >= 0)
                edge = std::min(edge, e);
        }
    }
    void addVertex(int32_t v, int vertexSize)
    {
        if (v < 0 || v >= vertexSize)
            valid = false;
        vertex = std::min(vertex, v);
    }
    void join(const LowestNamed& other)
    {
        vertex = std::min(vertex, other.vertex);
        edge = std::min(edge, other.edge);
        valid = valid && other.valid;
    }
};

// Renumbers an index list through the table of the indices from `first` on
// (-1 for a removed one, which leaves the list); indices outside [first, n)
// stay. Returns whether the list lost an entry.
inline bool renumberIndexList(std::vector<int32_t>& list, const std::vector<int32_t>& table,
                              int32_t first, int32_t n)
{
    size_t w = 0;
    for (int32_t i : list) {
        if (i < first || i >= n) {
            list[w++] = i;
            continue;
        }
        const int32_t to = table[size_t(i - first)];
        if (to >= 0)
            list[w++] = to;
    }
    const bool shrank = w != list.size();
    list.resize(w);
    return shrank;
}

} // namespace lcmesh
