#pragma once

#include <cstdint>
#include <limits>

// One node of a flattened bounding volume hierarchy (32 bytes).
// A leaf has bit 0 of A set: A = 2 × primitive count + 1 and B is the
// position of its first primitive in the tree's primitive index array.
// An inner node has A = 0 and B = index of its right child; the left child
// is always the next node, so the array is in depth-first order.
struct alignas(32) LcBVHNode
{
    // No initialisers: the build writes every node it keeps, and big node
    // arrays are not cleared first. LcBVHNode{} is all zero.
    uint32_t A;
    uint32_t B;
    float box[6]; // min x, y, z, max x, y, z

    bool isLeaf() const { return (A & 1u) != 0; }
    uint32_t primitiveCount() const { return A >> 1; }
};

// The matrix-mesh hierarchy uses the same layout.
using BVHNode = LcBVHNode;

// One hit of LcBVH::intersectRayAll. The hit point of a triangle hit is
// (1 − u − v)·C0 + u·C1 + v·C2; a disk hit has u = v = 0.
struct LcBVHHit
{
    uint32_t primitive = 0;
    float t = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

// Union of two boxes given as min x, y, z, max x, y, z.
inline void mergeBoundingBoxes(const float* a, const float* b, float* out)
{
    for (int i = 0; i < 3; ++i)
    {
        out[i] = a[i] < b[i] ? a[i] : b[i];
        out[i + 3] = a[i + 3] > b[i + 3] ? a[i + 3] : b[i + 3];
    }
}

// Sets a box to the empty box (+∞ minimum, −∞ maximum).
inline void setEmptyBox(float* box)
{
    const float inf = std::numeric_limits<float>::infinity();
    box[0] = box[1] = box[2] = inf;
    box[3] = box[4] = box[5] = -inf;
}

#include <cstddef>
#include <functional>
#include <new>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Progress of a hierarchy build: a text and a negative increment.
using LcBVHProgress = std::function<void(const std::string&, float)>;

// Memory of the hierarchies' big arrays. Blocks of several megabytes are
// asked for in large pages where the system offers them: a build fills
// hundreds of megabytes of fresh memory, and taking it one small page at a
// time costs about as much as the build itself.
void* lcBVHAllocate(size_t bytes);
void lcBVHFree(void* block) noexcept;

// Allocator that leaves new elements of trivial types uninitialised, so
// that resizing a big array costs nothing until its elements are written
// (by parallel loops, which then also share the page faults).
template <class T>
struct LcBVHUninitialisedAllocator : std::allocator<T>
{
    template <class U>
    struct rebind
    {
        using other = LcBVHUninitialisedAllocator<U>;
    };
    LcBVHUninitialisedAllocator() = default;
    template <class U>
    LcBVHUninitialisedAllocator(const LcBVHUninitialisedAllocator<U>&)
    {
    }
    T* allocate(size_t n)
    {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(lcBVHAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { lcBVHFree(p); }
    template <class U>
    void construct(U* p)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using LcBVHNodeArray = std::vector<LcBVHNode, LcBVHUninitialisedAllocator<LcBVHNode>>;
using LcBVHIndexArray = std::vector<uint32_t, LcBVHUninitialisedAllocator<uint32_t>>;

// A triangle as the leaves of a triangle tree see it: its three corner
// positions, copied from the mesh, and its index. The copies are in leaf
// order (a leaf refers to a contiguous run), so the triangles of a leaf lie
// in one block instead of four scattered loads each (record, then three
// positions).
struct LcBVHLeafTriangle
{
    float corners[9]; // C0, C1, C2
    uint32_t triangle;
};

// An array of trivial records in one block of the hierarchies' memory. It
// can take over a block filled elsewhere: the build turns its own record
// buffer into the leaf copies instead of holding both at once.
template <class T>
class LcBVHBlockArray
{
public:
    LcBVHBlockArray() = default;
    ~LcBVHBlockArray() { lcBVHFree(block); }
    LcBVHBlockArray(const LcBVHBlockArray&) = delete;
    LcBVHBlockArray& operator=(const LcBVHBlockArray&) = delete;

    // Takes over a block of lcBVHAllocate holding n records.
    void adopt(T* records, size_t n)
    {
        lcBVHFree(block);
        block = records;
        count = n;
    }
    void clear() { adopt(nullptr, 0); }

    T* data() { return block; }
    const T* data() const { return block; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T& operator[](size_t i) { return block[i]; }
    const T& operator[](size_t i) const { return block[i]; }
    const T* begin() const { return block; }
    const T* end() const { return block + count; }

private:
    T* block = nullptr;
    size_t count = 0;
};

using LcBVHLeafTriangleArray = LcBVHBlockArray<LcBVHLeafTriangle>;

// Four children of the ray walk's own copy of a triangle tree: the binary
// tree with every other level folded away, so that one visit tests four
// boxes at once and the walk takes about half as many steps. Boxes are stored
// per coordinate, one lane per child.
struct alignas(64) LcBVHWideNode
{
    float box[6][4];   // min x, y, z, max x, y, z of children 0..3
    uint32_t ref[4];   // inner child: its wide node; leaf child: its first primitive slot;
                       // unused lane: noChild
    uint32_t count[4]; // leaf child: its primitive count; inner or unused lane: 0

    static constexpr uint32_t noChild = 0xFFFFFFFFu;
};

using LcBVHWideNodeArray = std::vector<LcBVHWideNode, LcBVHUninitialisedAllocator<LcBVHWideNode>>;

// Eight children, the same way: the four-wide nodes folded once more, for
// processors with eight-lane vector units. The ray walks spend their time
// waiting for nodes to arrive from memory, and this tree is about a third
// less deep.
struct alignas(64) LcBVHEightWideNode
{
    float box[6][8];
    uint32_t ref[8];
    uint32_t count[8];
};

using LcBVHEightWideNodeArray =
    std::vector<LcBVHEightWideNode, LcBVHUninitialisedAllocator<LcBVHEightWideNode>>;

// Wall times of a build's phases, in seconds, for the benchmarks: the
// records (one pass over the mesh), the splits (a triangle tree's binned
// ones; a vertex tree's exact ones of the small ranges too), and the rest
// (a triangle tree's exact splits of the small ranges and its four-wide
// nodes; a vertex tree's flattened nodes).
struct LcBVHBuildPhases
{
    double records = 0.0;
    double splits = 0.0;
    double fold = 0.0;
};

// The state both hierarchies share. A vertex tree walks the flattened binary
// nodes and the primitive index array. A triangle tree keeps only what its
// walks read: the leaf copies of its triangles and the four-wide nodes; its
// binary nodes and primitive order are made again on request (for
// tests and benchmarks) from the wide nodes.
struct LcBVHTreeData
{
    // Vertex trees: the tree. Triangle trees: empty after a build, or the
    // binary view once asked for (see lcbvh::binaryViewNodes).
    mutable LcBVHNodeArray nodes;
    mutable LcBVHIndexArray primitives; // leaves refer to contiguous runs
    // Triangle trees: the corners and index of every triangle, in leaf
    // order; empty otherwise.
    LcBVHLeafTriangleArray leafTriangles;
    // Triangle trees: the four-wide nodes every walk uses (an unused lane
    // has an empty box); empty otherwise.
    LcBVHWideNodeArray wideNodes;
    // Triangle trees on processors with eight-lane vector units: the
    // eight-wide copy the ray walks take; empty otherwise. Only the ray
    // walks read it, so a refit makes it again from the four-wide nodes.
    LcBVHEightWideNodeArray eightWideNodes;
    // Tests and benchmarks set it false to send the rays through the
    // four-wide nodes where there are eight-wide ones.
    bool eightWideRays = true;
    float rootBounds[6] = {0, 0, 0, 0, 0, 0};
    float diskRadius = 0.0f;
    // Primitives the last build left out for a non-finite coordinate.
    uint32_t skippedPrimitives = 0;
    LcBVHProgress progress;               // set only during a build
    LcBVHBuildPhases phases;              // of the last build
    mutable std::mutex viewMutex;         // guards the making of the binary view

    bool triangleTree() const { return !wideNodes.empty(); }
    bool built() const { return !wideNodes.empty() || !nodes.empty(); }
    void clear()
    {
        LcBVHNodeArray().swap(nodes);
        LcBVHIndexArray().swap(primitives);
        leafTriangles.clear();
        LcBVHWideNodeArray().swap(wideNodes);
        LcBVHEightWideNodeArray().swap(eightWideNodes);
    }
};

// Depth of the deepest leaf of a flattened tree (root = 1); 0 when empty.
template <class Nodes>
inline uint32_t treeDepth(const Nodes& nodes)
{
    if (nodes.empty())
        return 0;
    uint32_t deepest = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{0u, 1u}};
    while (!stack.empty())
    {
        const auto [k, d] = stack.back();
        stack.pop_back();
        if (nodes[k].isLeaf())
        {
            deepest = d > deepest ? d : deepest;
            continue;
        }
        stack.push_back({nodes[k].B, d + 1});
        stack.push_back({k + 1, d + 1});
    }
    return deepest;
}
