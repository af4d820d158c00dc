#pragma once

// The corners of a face list dealt into groups of consecutive vertices on
// all cores, each group holding its corners in face order. A sum over a
// vertex's faces taken group by group then adds in the order one pass over
// the faces would, so it comes out the same bit for bit whatever the
// threads, and no two threads share a vertex or an atomic counter.

#include "common/LcLargePages.h"
#include "common/LcParallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct LcVertexCorner
{
    uint32_t vertex, face;
};

class LcCornersByVertexGroup
{
public:
    static constexpr size_t kGroups = 64;

    // forCorners(block, visit) calls visit(face, vertex) for every corner of
    // the faces of `block` in face order, the same corners each time (it is
    // called twice per block: to count, then to place). Vertices must be
    // below vertexCount. largePages: the dealt corners are written once and
    // may be large, so ask for large pages for them.
    template <typename ForCorners>
    LcCornersByVertexGroup(size_t vertexCount, size_t blocks, const ForCorners& forCorners,
                           bool largePages = false)
        : vertexCount(vertexCount), groupSize(std::max<size_t>(1, (vertexCount + kGroups - 1) / kGroups)),
          groupStart(kGroups + 1, 0)
    {
        // Each block's count per group, then where it writes into each group
        // (groups one after the other, each in block order).
        std::vector<size_t> writeAt(blocks * kGroups, 0);
        lcparallel::forEach(
            blocks,
            [&](size_t b) {
                size_t* counts = writeAt.data() + b * kGroups;
                forCorners(b, [&](uint32_t, uint32_t v) { ++counts[v / groupSize]; });
            },
            1);
        size_t at = 0;
        for (size_t g = 0; g < kGroups; ++g)
        {
            groupStart[g] = at;
            for (size_t b = 0; b < blocks; ++b)
            {
                const size_t count = writeAt[b * kGroups + g];
                writeAt[b * kGroups + g] = at;
                at += count;
            }
        }
        groupStart[kGroups] = at;
        corners.reset(new LcVertexCorner[std::max<size_t>(at, 1)]);
        if (largePages)
            lcAdviseLargePages(corners.get(), at * sizeof(LcVertexCorner));
        lcparallel::forEach(
            blocks,
            [&](size_t b) {
                size_t* place = writeAt.data() + b * kGroups;
                forCorners(b, [&](uint32_t f, uint32_t v) { corners[place[v / groupSize]++] = LcVertexCorner{v, f}; });
            },
            1);
    }

    // The vertices [firstVertex(g), endVertex(g)) of group g.
    size_t firstVertex(size_t g) const { return std::min(vertexCount, g * groupSize); }
    size_t endVertex(size_t g) const { return std::min(vertexCount, (g + 1) * groupSize); }
    // Group g's corners, in face order.
    const LcVertexCorner* begin(size_t g) const { return corners.get() + groupStart[g]; }
    const LcVertexCorner* end(size_t g) const { return corners.get() + groupStart[g + 1]; }

    // body(g) for every group, on all cores.
    template <typename Body>
    void forEachGroup(const Body& body) const
    {
        lcparallel::forEach(kGroups, body, 1);
    }

private:
    size_t vertexCount;
    size_t groupSize;
    std::vector<size_t> groupStart;
    std::unique_ptr<LcVertexCorner[]> corners;
};
