#include "spatial/LcBVHSphereIndex.h"

#include "spatial/LcBVHGeometry.h"
#include "spatial/LcBVHNode.h"
#include "spatial/LcReferenceMeshTypes.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>

namespace
{

// Spreads the low 10 bits of v to every third bit.
uint32_t spread10(uint32_t v)
{
    v &= 0x3FFu;
    v = (v | (v << 16)) & 0x030000FFu;
    v = (v | (v << 8)) & 0x0300F00Fu;
    v = (v | (v << 4)) & 0x030C30C3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

bool finite3(const float* p)
{
    return std::fabs(p[0]) <= lcbvh::kFloatMax && std::fabs(p[1]) <= lcbvh::kFloatMax &&
           std::fabs(p[2]) <= lcbvh::kFloatMax;
}

void emptyBox(float* box)
{
    box[0] = box[1] = box[2] = lcbvh::kInf;
    box[3] = box[4] = box[5] = -lcbvh::kInf;
}

void growBox(float* box, const float* p)
{
    for (int a = 0; a < 3; ++a)
    {
        box[a] = std::min(box[a], p[a]);
        box[a + 3] = std::max(box[a + 3], p[a]);
    }
}

void mergeBox(float* box, const float* other)
{
    for (int a = 0; a < 3; ++a)
    {
        box[a] = std::min(box[a], other[a]);
        box[a + 3] = std::max(box[a + 3], other[a + 3]);
    }
}

constexpr size_t kGrain = 4096;

} // namespace

LcBVHSphereIndex::LcBVHSphereIndex(const LcBVHTreeData& tree,
                                   const LcReferenceMeshTriangle* triangles,
                                   const float* positions, uint32_t vertexCount)
    : positions(positions)
{
    if (!positions || vertexCount == 0)
        return;
    std::vector<uint8_t> held(vertexCount, 0);
    if (tree.triangleTree())
    {
        for (size_t i = 0; i < tree.leafTriangles.size(); ++i)
        {
            const LcReferenceMeshTriangle& t = triangles[tree.leafTriangles[i].triangle];
            usedGroups[t.group] = 1;
            for (int k = 0; k < 3; ++k)
                if (t.cornerVertices[k] < vertexCount)
                    held[t.cornerVertices[k]] = 1;
        }
    }
    else
    {
        for (size_t i = 0; i < tree.primitives.size(); ++i)
            if (tree.primitives[i] < vertexCount)
                held[tree.primitives[i]] = 1;
    }

    float bounds[6];
    emptyBox(bounds);
    std::vector<uint64_t> keys;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        const float* p = positions + size_t(3) * v;
        if (!held[v] || !finite3(p))
            continue;
        growBox(bounds, p);
        keys.push_back(v);
    }
    if (keys.empty())
        return;
    {
        std::vector<uint8_t>().swap(held);
    }

    // 10 bits a side is fine enough: vertices sharing a cell only share a
    // leaf's neighbourhood, and the key keeps the vertex index in its low half.
    float scale[3];
    for (int a = 0; a < 3; ++a)
    {
        const float extent = bounds[a + 3] - bounds[a];
        scale[a] = extent > 0.0f && std::isfinite(1023.0f / extent) ? 1023.0f / extent : 0.0f;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, keys.size(), kGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i)
                          {
                              const uint32_t v = uint32_t(keys[i]);
                              const float* p = positions + size_t(3) * v;
                              uint32_t cell[3];
                              for (int a = 0; a < 3; ++a)
                              {
                                  const float q = (p[a] - bounds[a]) * scale[a];
                                  cell[a] = uint32_t(std::clamp(q, 0.0f, 1023.0f));
                              }
                              const uint32_t code = spread10(cell[0]) | (spread10(cell[1]) << 1) |
                                                    (spread10(cell[2]) << 2);
                              keys[i] = (uint64_t(code) << 32) | v;
                          }
                      });
    tbb::parallel_sort(keys.begin(), keys.end());
    order.resize(keys.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, keys.size(), kGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i)
                              order[i] = uint32_t(keys[i]);
                      });
    std::vector<uint64_t>().swap(keys);

    // Leaf boxes, then each level's boxes from pairs of the level below.
    const size_t leaves = (order.size() + kLeafSize - 1) / kLeafSize;
    levels.emplace_back(6 * leaves);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, leaves, 256),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t l = r.begin(); l != r.end(); ++l)
                          {
                              float* box = levels[0].data() + 6 * l;
                              emptyBox(box);
                              const size_t end = std::min(order.size(), (l + 1) * kLeafSize);
                              for (size_t i = l * kLeafSize; i < end; ++i)
                                  growBox(box, positions + size_t(3) * order[i]);
                          }
                      });
    while (levels.back().size() > 6)
    {
        const std::vector<float>& below = levels.back();
        const size_t count = below.size() / 6;
        std::vector<float> above(6 * ((count + 1) / 2));
        for (size_t i = 0; i < count; i += 2)
        {
            float* box = above.data() + 6 * (i / 2);
            std::copy(below.begin() + 6 * i, below.begin() + 6 * i + 6, box);
            if (i + 1 < count)
                mergeBox(box, below.data() + 6 * (i + 1));
        }
        levels.push_back(std::move(above));
    }
}

void LcBVHSphereIndex::collect(const float* centre, float bound, std::vector<uint32_t>& out) const
{
    if (order.empty() || !(bound > 0.0f))
        return;
    struct Entry
    {
        uint32_t level;
        size_t index;
    };
    Entry stack[64];
    int top = 0;
    stack[top++] = {uint32_t(levels.size() - 1), 0};
    while (top > 0)
    {
        const Entry e = stack[--top];
        const float* box = levels[e.level].data() + 6 * e.index;
        // No held vertex is nearer than the box.
        if (!(lcbvh::boxSquaredDistance(box, centre) < bound))
            continue;
        const size_t span = size_t(kLeafSize) << e.level;
        const size_t first = e.index * span;
        const size_t end = std::min(order.size(), first + span);
        // The box corner farthest from the centre: each vertex's rounded
        // offsets along every axis are at most that corner's, so when the
        // corner is inside, every vertex of the run is, as the per-vertex
        // test below would find.
        float far[3];
        for (int a = 0; a < 3; ++a)
            far[a] = std::fabs(box[a] - centre[a]) > std::fabs(box[a + 3] - centre[a]) ? box[a]
                                                                                       : box[a + 3];
        if (lcbvh::squaredDistance3(far, centre) < bound)
        {
            out.insert(out.end(), order.begin() + first, order.begin() + end);
            continue;
        }
        if (e.level == 0)
        {
            for (size_t i = first; i < end; ++i)
                if (lcbvh::squaredDistance3(positions + size_t(3) * order[i], centre) < bound)
                    out.push_back(order[i]);
            continue;
        }
        const size_t below = levels[e.level - 1].size() / 6;
        const size_t right = 2 * e.index + 1;
        if (right < below)
            stack[top++] = {e.level - 1, right};
        stack[top++] = {e.level - 1, 2 * e.index};
    }
}

bool LcBVHSphereIndex::allGroupsPass(const std::function<bool(uint8_t)>& groupPasses) const
{
    for (int g = 1; g < 256; ++g)
        if (usedGroups[g] && !groupPasses(uint8_t(g)))
            return false;
    return true;
}

std::vector<uint8_t>& LcBVHSphereIndex::visitedScratch(uint32_t vertexCount) const
{
    visited.resize(vertexCount);
    return visited;
}
