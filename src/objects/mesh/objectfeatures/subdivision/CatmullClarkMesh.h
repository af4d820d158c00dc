#pragma once

// One level of Catmull-Clark subdivision of a mesh of triangles and quads
// whose texture coordinates have a topology of their own (a corner names a
// vertex and, separately, a texture coordinate, so seams are possible).
//
// Calling contract: a fresh kernel per level.
//   CatmullClarkMesh cc;
//   cc.addVertex(...) for every vertex, cc.addTexCoord(...) for every texture
//   coordinate (a single (0, 0) when there are none), cc.addFace(...) for
//   every face (all texture indices 0 when there are none);
//   one level operation; optionally reindex(); read vertices, uvs, newFaces.
// New vertex indices address the extended vertex list (old vertices, then the
// new points); new texture indices likewise, with no renumbering except by
// reindexWithUVs (which the Level...WithUVs operations run themselves).
//
// Guards: addFace refuses (and counts in rejectedFaces) faces of other than 3
// or 4 corners and indices not added yet; an element without edges keeps its
// value; a level whose counts would pass 2^31 - 1 throws std::length_error
// before allocating. The per-element rules run in parallel; their results are
// the same as a serial run's, bit for bit.

#include "common/LcLargePages.h"
#include "common/LcParallel.h"

#include <tbb/concurrent_vector.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

// A growable list of indices that keeps its first N entries inline, so that
// the millions of short adjacency lists of a level cost no allocation each.
template <int N>
class IndexList
{
public:
    IndexList() = default;
    IndexList(const IndexList& other) { assign(other); }
    IndexList(IndexList&& other) noexcept { take(other); }
    IndexList& operator=(const IndexList& other)
    {
        if (this != &other)
        {
            clear();
            assign(other);
        }
        return *this;
    }
    IndexList& operator=(IndexList&& other) noexcept
    {
        if (this != &other)
        {
            release();
            take(other);
        }
        return *this;
    }
    ~IndexList() { release(); }

    size_t size() const { return size_t(count); }
    bool empty() const { return count == 0; }
    const int32_t* data() const { return heap ? heap : local; }
    int32_t* data() { return heap ? heap : local; }
    const int32_t* begin() const { return data(); }
    const int32_t* end() const { return data() + count; }
    int32_t operator[](size_t i) const { return data()[i]; }
    int32_t& operator[](size_t i) { return data()[i]; }
    void push_back(int32_t value)
    {
        if (count == capacity)
            grow();
        data()[count++] = value;
    }
    void clear() { count = 0; }

private:
    void grow()
    {
        const int32_t bigger = capacity * 2;
        int32_t* fresh = new int32_t[size_t(bigger)];
        std::copy(data(), data() + count, fresh);
        delete[] heap;
        heap = fresh;
        capacity = bigger;
    }
    void release()
    {
        delete[] heap;
        heap = nullptr;
        capacity = N;
        count = 0;
    }
    void assign(const IndexList& other)
    {
        for (int32_t v : other)
            push_back(v);
    }
    void take(IndexList& other)
    {
        count = other.count;
        capacity = other.capacity;
        heap = other.heap;
        if (!heap)
            std::copy(other.local, other.local + other.count, local);
        other.heap = nullptr;
        other.count = 0;
        other.capacity = N;
    }

    int32_t count = 0;
    int32_t capacity = N;
    int32_t* heap = nullptr;
    int32_t local[N] = {};
};

class CatmullClarkMesh
{
public:
    struct Vertex
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        // 0 for an added vertex; the face of a face point, the edge of an
        // edge point (-1 on edge points of the compatible levels).
        int32_t sourceIndex = 0;
        // Edge points carry 1 when both ends do; face points 0.
        int32_t cageFlag = 0;
        int32_t generated = 0;   // 1 for face and edge points
        int32_t mark = 1;        // scratch of the compatible levels
        int32_t referenceId = -1;  // never read by the kernel
    };

    struct TexCoord
    {
        float u = 0.0f, v = 0.0f;
        int32_t sourceIndex = 0;  // scratch
        int32_t mark = 0;         // scratch
    };

    struct Face
    {
        int32_t cornerCount = 0;  // 3 or 4
        int32_t vertices[4] = {-1, -1, -1, -1};
        int32_t texCoords[4] = {-1, -1, -1, -1};
        int32_t reserved = 0;
        int32_t tag = 0;          // carried unchanged to every sub-face
    };

    struct Edge
    {
        int32_t end0 = -1, end1 = -1;  // in the order of the first face using it
        int32_t reserved = 0;
    };

    struct Position
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
    };

    // One list per element; vertices and texture coordinates keep up to six
    // entries inline, edges two.
    using IndexLists = std::vector<IndexList<6>>;
    using EdgeFaceLists = std::vector<IndexList<2>>;

    CatmullClarkMesh() { clear(); }
    ~CatmullClarkMesh() { clear(); }
    CatmullClarkMesh(const CatmullClarkMesh&) = delete;
    CatmullClarkMesh& operator=(const CatmullClarkMesh&) = delete;

    // Filling (elements before the faces that use them)
    void addVertex(float x, float y, float z, int cageFlag);
    void addTexCoord(float u, float v);
    // Registers a triangle or quad; false (counted in rejectedFaces, nothing
    // changed) for another corner count or an index not added yet. The edges
    // and adjacency lists of the faces are built when first needed (by a
    // level, buildTopology or the edge functions below), all faces at once
    // and in parallel, with the same numbering and list order as building
    // them face by face.
    bool addFace(int cornerCount, const int32_t* vertexIndices, const int32_t* texIndices, int tag);
    // Bulk forms of the three above, for a whole level at once: the records
    // they append are those of the calls one by one in index order, written
    // in parallel. at(i, Vertex&) sets x, y, z and cageFlag of vertex i;
    // at(i, TexCoord&) sets u and v; at(i, Face&) sets the corner count,
    // the vertex and texture indices and the tag of face i. A face addFace
    // would refuse is refused and counted the same way.
    template <typename At>
    void addVertices(size_t count, const At& at);
    template <typename At>
    void addTexCoords(size_t count, const At& at);
    template <typename At>
    void addFaces(size_t count, const At& at);
    // Builds the edge and texture-edge topology of the faces added so far.
    void buildTopology();
    int32_t findOrAddEdge(int32_t a, int32_t b);
    int32_t findOrAddUVEdge(int32_t a, int32_t b);
    void addIncidentEdge(int32_t vertex, int32_t edge);
    void addIncidentUVEdge(int32_t texCoord, int32_t edge);

    // Level operations: exactly one per kernel. keepMeshBorder: border
    // vertices keep their position; keepUVBorder: texture border coordinates
    // keep their value; smoothUV: move the existing texture coordinates.
    void subdivide(bool keepMeshBorder);                 // corner-first layout
    void subdivideLevel(bool keepMeshBorder);            // grid layout for all-quad meshes
    void subdivideLevelCompatible(bool keepMeshBorder);  // compatible order, mirrored layout
    void subdivideWithUVs(bool smoothUV, bool keepMeshBorder, bool keepUVBorder);
    void subdivideLevelWithUVs(bool smoothUV, bool keepMeshBorder, bool keepUVBorder);
    void subdivideLevelCompatibleWithUVs(bool smoothUV, bool keepMeshBorder, bool keepUVBorder);

    // Point rules (read the level's state)
    Vertex computeFacePoint(int32_t face) const;
    Vertex computeEdgePoint(int32_t edge) const;
    Position averageBorderEdgeMidpoints(int32_t vertex) const;
    Position averageFacePoints(int32_t vertex) const;
    Position averageEdgeMidpoints(int32_t vertex) const;
    TexCoord computeUVEdgePoint(int32_t uvEdge) const;
    std::pair<float, float> averageBorderUVEdgeMidpoints(int32_t texCoord) const;

    // After the level
    void reindex();         // releases the level's bookkeeping
    void reindexWithUVs();  // reindex, then texture coordinates in order of first use
    void copyVerticesTo(tbb::concurrent_vector<Vertex>& destination) const;
    void copyUVsTo(tbb::concurrent_vector<TexCoord>& destination) const;
    void copyNewFacesTo(tbb::concurrent_vector<Face>& destination) const;

    // Elements
    std::vector<Vertex> vertices;
    std::vector<TexCoord> uvs;
    std::vector<Face> faces;
    std::vector<Edge> edges;
    std::vector<Edge> uvEdges;
    std::vector<Face> newFaces;
    // Per face: edge indices in the vertex slots (slot i: corner i to i + 1),
    // new edge-point indices of the compatible levels in the texture slots.
    std::vector<Face> faceEdges;
    std::vector<Face> faceUVEdges;

    // Per-level work arrays
    std::vector<Vertex> previousVertices;
    std::vector<TexCoord> previousUVs;
    std::vector<Vertex> facePoints;
    std::vector<Vertex> edgePoints;
    std::vector<TexCoord> faceUVPoints;
    std::vector<TexCoord> uvEdgePoints;

    // A caller on an event-loop thread sets this: a level asks it between
    // its steps and between slices of its long loops (results unchanged).
    // True abandons the level; `abandoned` then says that the kernel holds
    // no usable result.
    std::function<bool()> pause;
    bool abandoned = false;

    int32_t hasTriangles = 0;
    int32_t rejectedFaces = 0;
    // Faces whose edges and texture edges are registered so far.
    size_t registeredFaces = 0;
    size_t registeredUVFaces = 0;
    bool neighboursPending = false;

    // Adjacency
    IndexLists vertexNeighbours;
    IndexLists vertexNeighbourEdges;
    IndexLists vertexIncidentEdges;
    IndexLists vertexFaces;
    IndexLists uvNeighbours;
    IndexLists uvNeighbourEdges;
    IndexLists uvIncidentEdges;
    IndexLists uvFaces;
    EdgeFaceLists edgeFaces;
    EdgeFaceLists uvEdgeFaces;

private:
    enum class Mode
    {
        CornerFirst,        // subdivide, subdivideWithUVs
        Level,              // subdivideLevel, subdivideLevelWithUVs
        Compatible,         // subdivideLevelCompatible
        CompatibleWithUVs,  // subdivideLevelCompatibleWithUVs
    };
    enum class Layout
    {
        CornerFirst,
        Grid,
        Compatible,
        Mirrored,
    };

    void clear();
    // Asks the pause hook; true once the level is abandoned.
    bool stopHere();
    // body(i) for every i in [0, count) in parallel, in slices with a
    // pause between them when a hook is set; false once abandoned.
    template <typename Body>
    bool forSlices(size_t count, const Body& body);
    void ensureGeometry();
    void ensureUVs();
    void ensureNeighbours();
    int32_t edgeOf(int32_t a, int32_t b);
    int32_t uvEdgeOf(int32_t a, int32_t b);
    void runLevel(Mode mode, bool withUVs, bool smoothUV, bool keepMeshBorder, bool keepUVBorder);
    void checkLevelSize(bool withUVs) const;
    void appendCompatibleVertices(bool trianglesDescending);
    void appendCompatibleUVs();
    static int32_t writeSubFaces(Layout layout, int cornerCount, const int32_t* c, const int32_t* e,
                                 int32_t x, int32_t* out);
    // Where the rules read the old positions and the face points: the level
    // in progress points them into its arrays.
    const Vertex* levelOld = nullptr;
    const Vertex* levelFacePoints = nullptr;
    const Vertex* oldPositions() const
    {
        return levelOld ? levelOld : (previousVertices.empty() ? vertices.data() : previousVertices.data());
    }
    const Vertex& facePointAt(int32_t f) const
    {
        return levelFacePoints ? levelFacePoints[f] : facePoints[size_t(f)];
    }
    bool isBorderEdge(int32_t edge) const { return edgeFaces[size_t(edge)].size() < 2; }
    bool isBorderUVEdge(int32_t edge) const { return uvEdgeFaces[size_t(edge)].size() < 2; }
};

namespace catmullclark
{

// Room for n records whose fresh storage a parallel pass touches first: on a
// level of millions of records the system's zeroing of each fresh page,
// done by whichever thread touches it, cost more than the serial
// construction that follows, which then writes to mapped memory. One byte
// per small page is enough to map it (the system zeroes the whole page), so
// the pass does not write the block a second time; the bytes lie past the
// vector's end, where no record lives yet.
template <typename T>
void reserveTouched(std::vector<T>& v, size_t n)
{
    if (n > v.capacity())
    {
        v.reserve(n);
        lcAdviseLargePages(v.data(), n * sizeof(T));
    }
    if (n <= v.size())
        return;
    volatile char* begin = reinterpret_cast<char*>(v.data() + v.size());
    const size_t bytes = (n - v.size()) * sizeof(T);
    constexpr size_t kChunk = size_t(1) << 21;
    constexpr size_t kPage = size_t(1) << 12;
    if (bytes >= 2 * kChunk)
        lcparallel::forEach(
            (bytes + kChunk - 1) / kChunk,
            [&](size_t c) {
                const size_t end = std::min(bytes, (c + 1) * kChunk);
                for (size_t at = c * kChunk; at < end; at += kPage)
                    begin[at] = 0;
            },
            1);
}

template <typename T>
void growTouched(std::vector<T>& v, size_t n)
{
    reserveTouched(v, n);
    v.resize(n);
}

} // namespace catmullclark

template <typename At>
void CatmullClarkMesh::addVertices(size_t count, const At& at)
{
    const size_t base = vertices.size();
    catmullclark::growTouched(vertices, base + count);
    lcparallel::forEach(count, [&](size_t i) {
        Vertex v;
        at(i, v);
        Vertex& out = vertices[base + i];
        out = Vertex();
        out.x = v.x;
        out.y = v.y;
        out.z = v.z;
        out.cageFlag = v.cageFlag;
    });
}

template <typename At>
void CatmullClarkMesh::addTexCoords(size_t count, const At& at)
{
    const size_t base = uvs.size();
    catmullclark::growTouched(uvs, base + count);
    lcparallel::forEach(count, [&](size_t i) {
        TexCoord t;
        at(i, t);
        TexCoord& out = uvs[base + i];
        out = TexCoord();
        out.u = t.u;
        out.v = t.v;
    });
}

template <typename At>
void CatmullClarkMesh::addFaces(size_t count, const At& at)
{
    // Every face is checked by itself, so the parallel pass decides for all
    // of them unless one is refused or the count nears the index limit; the
    // face-by-face path then keeps the order and the counting of addFace.
    const size_t base = faces.size();
    const size_t V = vertices.size(), U = uvs.size();
    bool fits = base + count < size_t(0x7fffffff);
    if (fits)
    {
        catmullclark::growTouched(faces, base + count);
        std::atomic<bool> refused{false};
        std::atomic<bool> triangles{false};
        lcparallel::forEach(count, [&](size_t i) {
            Face f;
            at(i, f);
            const int n = f.cornerCount;
            bool valid = n == 3 || n == 4;
            for (int k = 0; valid && k < n; ++k)
                valid = f.vertices[k] >= 0 && size_t(f.vertices[k]) < V && f.texCoords[k] >= 0 &&
                        size_t(f.texCoords[k]) < U;
            if (!valid)
            {
                refused.store(true, std::memory_order_relaxed);
                return;
            }
            Face& out = faces[base + i];
            out = Face();
            out.cornerCount = n;
            for (int k = 0; k < n; ++k)
            {
                out.vertices[k] = f.vertices[k];
                out.texCoords[k] = f.texCoords[k];
            }
            out.tag = f.tag;
            if (n == 3 && !triangles.load(std::memory_order_relaxed))
                triangles.store(true, std::memory_order_relaxed);
        });
        if (!refused.load())
        {
            if (triangles.load())
                hasTriangles = 1;
            return;
        }
        faces.resize(base);
    }
    for (size_t i = 0; i < count; ++i)
    {
        Face f;
        at(i, f);
        addFace(f.cornerCount, f.vertices, f.texCoords, f.tag);
    }
}

// A multi-level subdivision for map baking, run level by level on fresh
// kernels by its caller; holds the final level afterwards.
struct SubdivisionRequest
{
    int32_t levels = 1;
    bool smoothUV = true;
    bool keepMeshBorder = true;
    bool keepUVBorder = true;
    bool hasUVs = true;
    std::vector<CatmullClarkMesh::Face> faces;
    std::vector<CatmullClarkMesh::Vertex> vertices;
    std::vector<CatmullClarkMesh::TexCoord> uvs;
};
