#pragma once

// The binary view of a triangle tree, for tests and benchmarks: a triangle tree keeps
// only its four-wide nodes and leaf copies, and this makes the flattened
// binary nodes (left child next, B the right child) and the primitive order
// from them on request. The leaves are the wide tree's leaves unchanged; the
// lanes of one wide node become a chain of binary nodes. The view stays
// until the tree is built or refitted again.

#include "spatial/LcBVHGeometry.h"

#include <mutex>
#include <vector>

namespace lcbvh
{

// Makes the view of a triangle tree unless it is there (the caller holds
// the view lock).
inline void makeBinaryView(const LcBVHTreeData& tree)
{
    if (!tree.triangleTree() || !tree.nodes.empty())
        return;
    const LcBVHWideNode* wide = tree.wideNodes.data();
    auto laneCount = [&](uint32_t w) {
        int n = 0;
        while (n < 4 && wide[w].ref[n] != LcBVHWideNode::noChild)
            ++n;
        return n;
    };
    // An item is the chain of lanes [0, lane] of wide node w (a left-leaning
    // chain: lane 0 deepest), or that lane alone; patch is the binary node
    // whose B becomes the index the item is given.
    struct Item
    {
        uint32_t w;
        int lane;
        bool alone;
        uint32_t patch;
    };
    constexpr uint32_t noPatch = 0xFFFFFFFFu;
    LcBVHNodeArray& nodes = tree.nodes;
    std::vector<Item> stack{{0u, laneCount(0) - 1, false, noPatch}};
    while (!stack.empty())
    {
        Item item = stack.back();
        stack.pop_back();
        const uint32_t index = uint32_t(nodes.size());
        if (item.patch != noPatch)
            nodes[item.patch].B = index;
        // An inner lane alone is the chain of its wide child's lanes.
        while ((item.alone || item.lane == 0) && wide[item.w].count[item.lane] == 0)
        {
            const uint32_t child = wide[item.w].ref[item.lane];
            item = {child, laneCount(child) - 1, false, noPatch};
        }
        const LcBVHWideNode& node = wide[item.w];
        LcBVHNode out;
        if (item.alone || item.lane == 0)
        {
            const int i = item.lane;
            out.A = 2 * node.count[i] + 1;
            out.B = node.ref[i];
            for (int a = 0; a < 6; ++a)
                out.box[a] = node.box[a][i];
            nodes.push_back(out);
            continue;
        }
        out.A = 0;
        out.B = 0; // set when the right side is reached
        setEmptyBox(out.box);
        for (int i = 0; i <= item.lane; ++i)
        {
            const float b[6] = {node.box[0][i], node.box[1][i], node.box[2][i],
                                node.box[3][i], node.box[4][i], node.box[5][i]};
            growBoxByBox(out.box, b);
        }
        nodes.push_back(out);
        stack.push_back({item.w, item.lane, true, index});
        stack.push_back({item.w, item.lane - 1, false, noPatch});
    }
    tree.primitives.resize(tree.leafTriangles.size());
    for (size_t i = 0; i < tree.leafTriangles.size(); ++i)
        tree.primitives[i] = tree.leafTriangles[i].triangle;
}

// The flattened binary nodes of a tree (a triangle tree's view).
inline const LcBVHNodeArray& binaryViewNodes(const LcBVHTreeData& tree)
{
    std::lock_guard<std::mutex> lock(tree.viewMutex);
    makeBinaryView(tree);
    return tree.nodes;
}

// The primitive order the leaves refer to (a triangle tree's view).
inline const LcBVHIndexArray& binaryViewPrimitives(const LcBVHTreeData& tree)
{
    std::lock_guard<std::mutex> lock(tree.viewMutex);
    makeBinaryView(tree);
    return tree.primitives;
}

} // namespace lcbvh
