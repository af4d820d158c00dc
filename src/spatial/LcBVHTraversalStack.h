#pragma once

#include "spatial/LcBVHNode.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lcbvh
{

// The traversal stack: kInline entries inline, more on the heap, so trees
// deeper than that (long strips, clustered points) stay safe.
template <class T, size_t kInline = 64>
class TraversalStack
{
public:
    bool empty() const { return count == 0; }
    void clear()
    {
        count = 0;
        overflow.clear();
    }
    void push(const T& value)
    {
        if (count < kInline)
            entries[count] = value;
        else
            overflow.push_back(value);
        ++count;
    }
    T pop()
    {
        --count;
        if (count < kInline)
            return entries[count];
        T value = overflow.back();
        overflow.pop_back();
        return value;
    }

private:
    T entries[kInline];
    size_t count = 0;
    std::vector<T> overflow;
};

// What the ray walks of either node width keep on their stack: a node
// (count 0) or a leaf's run of triangles, with the distance at which the
// ray enters its box.
struct RayWalkEntry
{
    uint32_t ref;
    uint32_t count;
    float key;
};

// Asks for a leaf's first triangles while the node naming it is decided.
// Always inlined: otherwise the compiler drops the calls (see
// prefetchEightWideChild).
__attribute__((always_inline)) inline void prefetchLeafTriangles(const LcBVHLeafTriangle* first, uint32_t count)
{
    const char* begin = reinterpret_cast<const char*>(first);
    const char* end = begin + std::min<uint32_t>(count, 6) * sizeof(LcBVHLeafTriangle);
    for (const char* line = begin; line < end; line += 64)
        _mm_prefetch(line, _MM_HINT_T0);
    _mm_prefetch(end - 1, _MM_HINT_T0);
}

// Puts lane i among the hit lanes in order of entry distance, stable for
// equal keys.
inline void insertLaneByKey(uint32_t* lanes, int& hits, const float* keys, uint32_t i)
{
    int j = hits++;
    while (j > 0 && keys[i] < keys[lanes[j - 1]])
    {
        lanes[j] = lanes[j - 1];
        --j;
    }
    lanes[j] = i;
}

// Pushes every hit lane of a node but the nearest, farthest first, and
// makes the nearest the next to visit.
template <class Node, class Stack>
inline void pushFartherLanes(const Node& node, const uint32_t* lanes, int hits, const float* keys, Stack& stack,
                             uint32_t& ref, uint32_t& count)
{
    for (int j = hits - 1; j > 0; --j)
    {
        const uint32_t i = lanes[j];
        stack.push({node.ref[i], node.count[i], keys[i]});
    }
    ref = node.ref[lanes[0]];
    count = node.count[lanes[0]];
}

// The next stacked entry the ray can still reach; false when none is left.
template <class Stack>
inline bool popReachable(Stack& stack, float tMax, uint32_t& ref, uint32_t& count)
{
    while (!stack.empty())
    {
        const RayWalkEntry e = stack.pop();
        if (e.key <= tMax)
        {
            ref = e.ref;
            count = e.count;
            return true;
        }
    }
    return false;
}

} // namespace lcbvh
