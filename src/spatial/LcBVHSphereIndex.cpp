/*
 * Builds a pyramid of bounding boxes over the finite vertices a tree holds and uses it to gather
 * those inside a sphere. The constructor does all the building: it marks the held vertices, sorts
 * them along a Morton curve into order, cuts that into runs of kLeafSize and boxes the runs, then
 * pairs of boxes up to a single root. collect descends from the root, dropping boxes outside the
 * sphere, copying whole runs that lie inside and testing single vertices only in leaves cut by the
 * surface. The positions are referenced, not copied, so they must outlive the index unchanged.
 */
#include "spatial/LcBVHSphereIndex.h"

#include "spatial/LcBVHGeometry.h"
#include "spatial/LcBVHNode.h"
#include "spatial/LcReferenceMeshTypes.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>

namespace
{

// Spreads the low 10 bits of v to every third bit.
uint32_t spread10(uint32_t v)
{
    // Each step halves the groups of bits and moves them apart, masking off the copies. For
    // example 5 (bits 0 and 2) becomes 65 (bits 0 and 6).
    v &= 0x3FFu;
    v = (v | (v << 16)) & 0x030000FFu;
    v = (v | (v << 8)) & 0x0300F00Fu;
    v = (v | (v << 4)) & 0x030C30C3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

bool finite3(const float* p)
{
    // Written as "at most the largest float" so that a NaN, which fails every comparison, is
    // rejected along with the infinities.
    return std::fabs(p[0]) <= lcbvh::kFloatMax && std::fabs(p[1]) <= lcbvh::kFloatMax &&
           std::fabs(p[2]) <= lcbvh::kFloatMax;
}

void emptyBox(float* box)
{
    // Inverted infinite bounds are neutral for min and max: the first point grown in becomes the
    // box, and merging an empty box changes nothing.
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

// triangles is read only here, and only for a triangle tree, while positions is read again by each
// collect.
LcBVHSphereIndex::LcBVHSphereIndex(const LcBVHTreeData& tree,
                                   const LcReferenceMeshTriangle* triangles,
                                   const float* positions, uint32_t vertexCount)
    : positions(positions)
{
    // Leaves order empty, which collect takes as nothing to find.
    if (!positions || vertexCount == 0)
        return;
    // Which vertices the tree holds, marked from every leaf triangle in
    // parallel (a flag is only ever set to 1, so the stores may race
    // harmlessly as relaxed atomics).
    std::unique_ptr<std::atomic<uint8_t>[]> held(new std::atomic<uint8_t>[vertexCount]);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, vertexCount, kGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t v = r.begin(); v != r.end(); ++v)
                              held[v].store(0, std::memory_order_relaxed);
                      });
    auto mark = [&](uint32_t v) {
        // An index outside the vertex array is ignored instead of being written past the flags.
        if (v < vertexCount)
            held[v].store(1, std::memory_order_relaxed);
    };
    if (tree.triangleTree())
    {
        // Gathered in atomics because many tasks may set the same group, then copied to the plain
        // usedGroups once the loop has joined.
        std::atomic<uint8_t> groups[256];
        for (auto& g : groups)
            g.store(0, std::memory_order_relaxed);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, tree.leafTriangles.size(), kGrain),
                          [&](const tbb::blocked_range<size_t>& r) {
                              for (size_t i = r.begin(); i != r.end(); ++i)
                              {
                                  const LcReferenceMeshTriangle& t =
                                      triangles[tree.leafTriangles[i].triangle];
                                  groups[t.group].store(1, std::memory_order_relaxed);
                                  for (int k = 0; k < 3; ++k)
                                      mark(t.cornerVertices[k]);
                              }
                          });
        for (int g = 0; g < 256; ++g)
            usedGroups[g] = groups[g].load(std::memory_order_relaxed);
    }
    else
    {
        // In a vertex tree the primitives are themselves vertex indices.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, tree.primitives.size(), kGrain),
                          [&](const tbb::blocked_range<size_t>& r) {
                              for (size_t i = r.begin(); i != r.end(); ++i)
                                  mark(tree.primitives[i]);
                          });
    }

    // The held finite vertices in index order, block by block: each block
    // counts its own and grows its own box, then writes from its offset.
    const size_t blockSize = 1 << 16;
    // Rounded up, so 70000 vertices make two blocks, the second one partly filled.
    const size_t blocks = (size_t(vertexCount) + blockSize - 1) / blockSize;
    std::vector<size_t> offsets(blocks + 1, 0);
    std::vector<float> blockBoxes(6 * blocks);
    // Used by both the counting and the writing pass. The two must agree on every vertex, or a
    // block would write outside the range its count reserved.
    auto keep = [&](uint32_t v) {
        return held[v].load(std::memory_order_relaxed) && finite3(positions + size_t(3) * v);
    };
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        float* box = blockBoxes.data() + 6 * b;
        emptyBox(box);
        size_t n = 0;
        const uint32_t end = uint32_t(std::min(size_t(vertexCount), (b + 1) * blockSize));
        for (uint32_t v = uint32_t(b * blockSize); v < end; ++v)
            if (keep(v))
            {
                growBox(box, positions + size_t(3) * v);
                ++n;
            }
        // Stored one place ahead, so that the running sum below turns offsets[b] into the block's
        // start: counts 3, 0, 5 give offsets 0, 3, 3, 8, the last being the total.
        offsets[b + 1] = n;
    });
    float bounds[6];
    emptyBox(bounds);
    for (size_t b = 0; b < blocks; ++b)
    {
        offsets[b + 1] += offsets[b];
        mergeBox(bounds, blockBoxes.data() + 6 * b);
    }
    if (offsets[blocks] == 0)
        return;
    std::vector<uint64_t> keys(offsets[blocks]);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        size_t at = offsets[b];
        const uint32_t end = uint32_t(std::min(size_t(vertexCount), (b + 1) * blockSize));
        for (uint32_t v = uint32_t(b * blockSize); v < end; ++v)
            if (keep(v))
                keys[at++] = v;
    });
    held.reset();

    // 10 bits a side is fine enough: vertices sharing a cell only share a
    // leaf's neighbourhood, and the key keeps the vertex index in its low half.
    float scale[3];
    for (int a = 0; a < 3; ++a)
    {
        const float extent = bounds[a + 3] - bounds[a];
        // A flat axis, or one so thin that the division overflows, gets scale 0 and puts all
        // vertices in cell 0 of that axis.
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
                                  // The clamp stops rounding from reaching cell 1024, which
                                  // spread10 would wrap to 0.
                                  cell[a] = uint32_t(std::clamp(q, 0.0f, 1023.0f));
                              }
                              const uint32_t code = spread10(cell[0]) | (spread10(cell[1]) << 1) |
                                                    (spread10(cell[2]) << 2);
                              // The index in the low half makes every key distinct, so the sorted
                              // order is the same whatever the thread scheduling.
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
    // Swapping with an empty vector releases the memory, which clear would keep.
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
    // Six floats are one box, the root. Counts halve rounding up, so 5 leaves give levels of 5, 3,
    // 2 and 1 boxes.
    while (levels.back().size() > 6)
    {
        // This reference dies when push_back reallocates levels, so the new level is built
        // separately and added last.
        const std::vector<float>& below = levels.back();
        const size_t count = below.size() / 6;
        std::vector<float> above(6 * ((count + 1) / 2));
        for (size_t i = 0; i < count; i += 2)
        {
            float* box = above.data() + 6 * (i / 2);
            std::copy(below.begin() + 6 * i, below.begin() + 6 * i + 6, box);
            // With an odd count the last box has no partner and moves up unchanged.
            if (i + 1 < count)
                mergeBox(box, below.data() + 6 * (i + 1));
        }
        levels.push_back(std::move(above));
    }
}

// bound is a squared distance and the test is strict. Vertices are appended to out without
// clearing it, each at most once because the runs visited do not overlap.
void LcBVHSphereIndex::collect(const float* centre, float bound, std::vector<uint32_t>& out) const
{
    // The negated comparison also turns away a NaN bound.
    if (order.empty() || !(bound > 0.0f))
        return;
    struct Entry
    {
        uint32_t level;
        size_t index;
    };
    // Each step down leaves at most one waiting sibling, so the stack needs no more entries than
    // there are levels; 32-bit vertex counts keep that to 33 at most.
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
        // A box at level n covers kLeafSize times 2^n consecutive entries of order; the last box
        // of a level may cover fewer, hence the min below.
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
        // The right child is absent under the last parent of an odd level: with 3 boxes below,
        // parent 1 has only child 2. Pushing it first makes the left child come off first, so
        // results follow order.
        if (right < below)
            stack[top++] = {e.level - 1, right};
        stack[top++] = {e.level - 1, 2 * e.index};
    }
}

bool LcBVHSphereIndex::allGroupsPass(const std::function<bool(uint8_t)>& groupPasses) const
{
    // Starts at 1, so groupPasses is not asked about group 0. With no other group in use the
    // answer is true.
    for (int g = 1; g < 256; ++g)
        if (usedGroups[g] && !groupPasses(uint8_t(g)))
            return false;
    return true;
}

std::vector<uint8_t>& LcBVHSphereIndex::visitedScratch(uint32_t vertexCount) const
{
    // resize zeroes only added elements and keeps old flags, so the caller must clear them, as
    // verticesInSphere does. The one buffer is shared by all callers of this index, so two queries
    // must not use it at once.
    visited.resize(vertexCount);
    return visited;
}
