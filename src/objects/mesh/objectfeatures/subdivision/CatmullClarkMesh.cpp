/*
 * Refines a mesh of triangles and quads, with optional texture coordinates, by one Catmull-Clark
 * level at a time. Vertices and texture coordinates are added before the faces that use them;
 * edges and adjacency lists are derived later, when a level or an edge lookup first needs them. A
 * level computes face points, then edge points, then moved vertices, each step reading the results
 * of the one before. It replaces the vertex and texture coordinate arrays and writes quads to
 * newFaces, while the parent faces stay in faces. Long steps ask a pause hook between them, and a
 * stop sets a flag that callers must look at before using the result.
 */
#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"

#include "common/LcLargePages.h"
#include "common/LcParallel.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <stdexcept>

namespace
{

using lcparallel::forEach;

// Swapping with an empty temporary hands the block to that temporary, which frees it at the end of
// the statement. A plain clear() would keep the capacity, which matters here because a level's
// arrays are large.
template <typename T>
void release(std::vector<T>& v)
{
    std::vector<T>().swap(v);
}

// Grows v to n elements (v empty or holding fewer) in slices of a few MiB,
// asking stop() after each but the last: a level's largest arrays would
// otherwise be one long stretch of first touches. The block asks for 2 MiB
// pages where the system offers them: a small page touched for the first
// time costs more than writing it. False when stop() said so.
template <typename T, typename Stop>
bool growInSlices(std::vector<T>& v, size_t n, const Stop& stop)
{
    // Touched in parallel first (see reserveTouched), then constructed in
    // slices.
    catmullclark::reserveTouched(v, n);
    constexpr size_t kSliceBytes = size_t(8) << 20;
    // An element of 32 bytes gives 8388608 / 32 = 262144 elements a slice. The lower bound of 1
    // covers elements larger than a slice: with a slice of 0 the loop below would never advance.
    const size_t slice = std::max<size_t>(1, kSliceBytes / sizeof(T));
    while (v.size() < n)
    {
        v.resize(std::min(n, v.size() + slice));
        if (v.size() < n && stop())
            return false;
    }
    // A stop that arrives during the last slice is not reported here, so a caller that must react
    // at once asks again itself.
    return true;
}

} // namespace

void CatmullClarkMesh::clear()
{
    vertices.clear();
    uvs.clear();
    faces.clear();
    edges.clear();
    uvEdges.clear();
    newFaces.clear();
    faceEdges.clear();
    faceUVEdges.clear();
    previousVertices.clear();
    previousUVs.clear();
    facePoints.clear();
    edgePoints.clear();
    faceUVPoints.clear();
    uvEdgePoints.clear();
    for (IndexLists* family : {&vertexNeighbours, &vertexNeighbourEdges, &vertexIncidentEdges,
                               &vertexFaces, &uvNeighbours, &uvNeighbourEdges, &uvIncidentEdges,
                               &uvFaces})
        family->clear();
    edgeFaces.clear();
    uvEdgeFaces.clear();
    // Zero registered faces together with empty edge lists is what lets ensureGeometry and
    // ensureUVs take their bulk path again for the next mesh.
    registeredFaces = 0;
    registeredUVFaces = 0;
    neighboursPending = false;
    // stopHere only ever raises this flag. Left set, it would make the first check of the next
    // level give up at once.
    abandoned = false;
}

// ---------------------------------------------------------------------------
// Filling

void CatmullClarkMesh::addVertex(float x, float y, float z, int cageFlag)
{
    Vertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.sourceIndex = 0;
    // The flag is carried through the levels: a moved vertex copies it from its old record, and
    // computeEdgePoint sets it on a new point when both ends of the edge have it non-zero.
    v.cageFlag = cageFlag;
    v.generated = 0;
    v.mark = 1;
    v.referenceId = -1;
    vertices.push_back(v);
}

// sourceIndex and mark are left as the type initialises them. The passes that use them as working
// fields, appendCompatibleUVs and reindexWithUVs, set them before reading them.
void CatmullClarkMesh::addTexCoord(float u, float v)
{
    TexCoord t;
    t.u = u;
    t.v = v;
    uvs.push_back(t);
}

// Pending faces are registered first, so their edges get their numbers before a new one is made
// here. The order of a and b does not matter for finding an edge, but a new edge keeps the
// direction given. Both must be existing vertex numbers; they are not checked. An edge made before
// any face is registered also sends later faces down the one-by-one path, since the bulk path
// needs an empty edge list.
int32_t CatmullClarkMesh::findOrAddEdge(int32_t a, int32_t b)
{
    ensureGeometry();
    ensureNeighbours();
    return edgeOf(a, b);
}

// Needs no separate neighbour step, unlike findOrAddEdge: ensureUVs builds the neighbour lists
// together with the rest.
int32_t CatmullClarkMesh::findOrAddUVEdge(int32_t a, int32_t b)
{
    ensureUVs();
    return uvEdgeOf(a, b);
}

// Adds the edge to the vertex's list without touching the edge's own ends. Duplicates are refused
// because the length of this list is the edge count n in the vertex rule of runLevel, so an edge
// entered twice would shift the vertex.
void CatmullClarkMesh::addIncidentEdge(int32_t vertex, int32_t edge)
{
    ensureGeometry();
    IndexList<6>& list = vertexIncidentEdges[size_t(vertex)];
    if (std::find(list.begin(), list.end(), edge) == list.end())
        list.push_back(edge);
}

void CatmullClarkMesh::addIncidentUVEdge(int32_t texCoord, int32_t edge)
{
    ensureUVs();
    IndexList<6>& list = uvIncidentEdges[size_t(texCoord)];
    if (std::find(list.begin(), list.end(), edge) == list.end())
        list.push_back(edge);
}

// Texture indices are required even when no level with texture coordinates will follow; a null
// array or an index outside the current arrays rejects the whole face. The check uses the arrays
// as they are now, so vertices and texture coordinates must be added before the face. Nothing is
// linked here: the face waits in faces until ensureGeometry or ensureUVs registers it.
bool CatmullClarkMesh::addFace(int cornerCount, const int32_t* vertexIndices,
                               const int32_t* texIndices, int tag)
{
    bool valid = (cornerCount == 3 || cornerCount == 4) && vertexIndices && texIndices;
    for (int k = 0; valid && k < cornerCount; ++k)
        valid = vertexIndices[k] >= 0 && size_t(vertexIndices[k]) < vertices.size() &&
                texIndices[k] >= 0 && size_t(texIndices[k]) < uvs.size();
    // Face numbers are stored as int32_t in the adjacency lists, which sets the upper limit on the
    // count.
    if (!valid || faces.size() >= size_t(std::numeric_limits<int32_t>::max()))
    {
        ++rejectedFaces;
        return false;
    }

    Face face;
    face.cornerCount = cornerCount;
    for (int k = 0; k < cornerCount; ++k)
    {
        face.vertices[k] = vertexIndices[k];
        face.texCoords[k] = texIndices[k];
    }
    face.reserved = 0;
    face.tag = tag;
    faces.push_back(face);
    // A single triangle changes the whole mesh's output in Mode::Level: runLevel then writes its
    // quads corner first instead of in grid layout.
    if (cornerCount == 3)
        hasTriangles = 1;
    return true;
}

// The order matters: the bulk path of ensureGeometry leaves the neighbour lists pending, and
// ensureNeighbours then builds them from the finished edges.
void CatmullClarkMesh::buildTopology()
{
    ensureGeometry();
    ensureNeighbours();
    ensureUVs();
}

// The edge of the pair (a, b), made on first use; lists sized already.
int32_t CatmullClarkMesh::edgeOf(int32_t a, int32_t b)
{
    // Entry i of the neighbour list and entry i of the neighbour edge list belong together, so the
    // two must always be appended to in step. Both ends receive an entry, which is why looking
    // only at a finds the edge whichever way round it was made.
    const IndexList<6>& around = vertexNeighbours[size_t(a)];
    for (size_t i = 0; i < around.size(); ++i)
        if (around[i] == b)
            return vertexNeighbourEdges[size_t(a)][i];
    edges.push_back({a, b, 0});
    const int32_t e = int32_t(edges.size() - 1);
    vertexNeighbours[size_t(a)].push_back(b);
    vertexNeighbours[size_t(b)].push_back(a);
    vertexNeighbourEdges[size_t(a)].push_back(e);
    vertexNeighbourEdges[size_t(b)].push_back(e);
    // Keeps edgeFaces as long as edges; a face is appended to the new entry by its edge number
    // right after this call in ensureGeometry.
    edgeFaces.emplace_back();
    return e;
}

int32_t CatmullClarkMesh::uvEdgeOf(int32_t a, int32_t b)
{
    const IndexList<6>& around = uvNeighbours[size_t(a)];
    for (size_t i = 0; i < around.size(); ++i)
        if (around[i] == b)
            return uvNeighbourEdges[size_t(a)][i];
    uvEdges.push_back({a, b, 0});
    const int32_t e = int32_t(uvEdges.size() - 1);
    uvNeighbours[size_t(a)].push_back(b);
    uvNeighbours[size_t(b)].push_back(a);
    uvNeighbourEdges[size_t(a)].push_back(e);
    uvNeighbourEdges[size_t(b)].push_back(e);
    uvEdgeFaces.emplace_back();
    return e;
}

namespace
{

using CC = CatmullClarkMesh;

// What one registration (geometry or texture coordinates) fills.
struct Families
{
    std::vector<CC::Edge>& edges;
    // These records reuse the Face type: vertices[k] holds the number of the edge from corner k to
    // the next corner, not a vertex. The compatible levels later store the index of that edge's
    // new point in texCoords[k].
    std::vector<CC::Face>& faceEdges;
    CC::EdgeFaceLists& edgeFaces;
    CC::IndexLists& neighbours;
    CC::IndexLists& neighbourEdges;
    CC::IndexLists& incident;
    CC::IndexLists& elementFaces;
};

// Scratch storage left uninitialised, so that the parallel loops that fill
// it are also the first to touch its pages. Those pages are large where the
// system offers them: the corner lists of a level of millions of faces
// otherwise cost one small-page fault per 4 KiB, and a fault costs far more
// than the writes it precedes.
template <typename T>
struct Scratch
{
    std::unique_ptr<T[]> values;
    void resize(size_t n)
    {
        // The old block is freed before the new one is requested, so the two never exist together;
        // the old contents are lost. The new values are indeterminate until a loop writes them.
        values.reset();
        values.reset(new T[n]);
        lcAdviseLargePages(values.get(), n * sizeof(T));
    }
    void release() { values.reset(); }
    T* data() { return values.get(); }
    T& operator[](size_t i) { return values[i]; }
    const T& operator[](size_t i) const { return values[i]; }
};

// Ranges above 32768 items are sorted in parallel, so that one element with very many items does
// not hold up a single thread. Neither sort is stable, which does not matter: equal items are
// identical integers.
void sortRange(uint64_t* begin, uint64_t* end)
{
    if (end - begin > (1 << 15))
        tbb::parallel_sort(begin, end);
    else
        std::sort(begin, end);
}

// Items grouped by a key in [0, keys): forItems(source, push) calls
// push(key, value) for the items of one source. Each group comes out sorted
// by value, so the result does not depend on the order of the threads.
// stop() is asked between the steps; false when it said to stop.
template <typename ForItems, typename Stop>
bool groupItems(size_t keys, size_t sources, const ForItems& forItems, Scratch<uint32_t>& start,
                Scratch<uint64_t>& items, const Stop& stop)
{
    // A counting sort in two passes over the same sources: the first counts the items of each key,
    // the second places them. forItems must therefore push exactly the same items both times, or
    // the second pass would run past a group's range.
    std::unique_ptr<std::atomic<uint32_t>[]> cursor(new std::atomic<uint32_t>[keys + 1]);
    forEach(keys + 1, [&](size_t k) { cursor[k].store(0, std::memory_order_relaxed); });
    forEach(sources, [&](size_t s) {
        forItems(s, [&](uint32_t key, uint64_t) { cursor[key].fetch_add(1, std::memory_order_relaxed); });
    });
    if (stop())
        return false;
    start.resize(keys + 1);
    start[0] = 0;
    // Turns counts into group starts: counts 2, 0, 3 give starts 0, 2, 2, 5, so group k occupies
    // start[k] up to but not including start[k + 1], and the last entry is the total. The totals
    // are 32-bit; the face limit on the bulk path keeps them in range, with at most four corners a
    // face and two items an edge.
    for (size_t k = 0; k < keys; ++k)
        start[k + 1] = start[k] + cursor[k].load(std::memory_order_relaxed);
    // The counters now become write positions. Each fetch_add in the second pass hands out one
    // slot, so no two threads write the same item.
    forEach(keys, [&](size_t k) { cursor[k].store(start[k], std::memory_order_relaxed); });
    items.resize(start[keys]);
    forEach(sources, [&](size_t s) {
        forItems(s, [&](uint32_t key, uint64_t value) {
            items[cursor[key].fetch_add(1, std::memory_order_relaxed)] = value;
        });
    });
    cursor.reset();
    if (stop())
        return false;
    forEach(
        keys, [&](size_t k) { sortRange(items.data() + start[k], items.data() + start[k + 1]); }, 256);
    return true;
}

// Neighbours and edges at every element in edge order, as the edges were
// made (an edge from an element to itself twice among the neighbours, once
// among the incident edges). Null families are left alone. stop() as in
// groupItems.
template <typename Stop>
bool listsFromEdges(const std::vector<CC::Edge>& edges, size_t elementCount, CC::IndexLists* neighbours,
                    CC::IndexLists* neighbourEdges, CC::IndexLists* incident, const Stop& stop)
{
    Scratch<uint32_t> start;
    Scratch<uint64_t> items;
    const bool grouped = groupItems(
        elementCount, edges.size(),
        [&](size_t e, const auto& push) {
            const CC::Edge& edge = edges[e];
            // The edge number sits in the high half, so sorting a group puts it in edge order, and
            // the low half carries the opposite end. Edge 5 from 2 to 7 gives element 2 the pair
            // (5, 7) and element 7 the pair (5, 2).
            push(uint32_t(edge.end0), (uint64_t(e) << 32) | uint32_t(edge.end1));
            push(uint32_t(edge.end1), (uint64_t(e) << 32) | uint32_t(edge.end0));
        },
        start, items, stop);
    if (!grouped || stop())
        return false;
    for (CC::IndexLists* family : {neighbours, neighbourEdges, incident})
        if (family)
        {
            // The loop below appends, so lists left from an earlier registration have to go first.
            family->clear();
            catmullclark::growTouched(*family, elementCount);
            if (stop())
                return false;
        }
    forEach(elementCount, [&](size_t v) {
        for (uint32_t i = start[v]; i != start[v + 1]; ++i)
        {
            const int32_t e = int32_t(items[i] >> 32);
            if (neighbours)
                (*neighbours)[v].push_back(int32_t(uint32_t(items[i])));
            if (neighbourEdges)
                (*neighbourEdges)[v].push_back(e);
            // An edge from an element to itself puts two items with the same edge number next to
            // each other after sorting; comparing with the previous item lets only the first
            // through.
            if (incident && (i == start[v] || (items[i - 1] >> 32) != uint64_t(e)))
                (*incident)[v].push_back(e);
        }
    });
    return true;
}

// The registration of all faces at once, with exactly the result of adding
// them one by one: an edge is numbered by its first corner (faces in order,
// corners in order), keeps that corner's direction, and every list holds
// what the face-by-face registration would have appended, in its order.
// Corner c of face f is numbered 4 f + c, which keeps that order.
// stop() is asked between the steps; false when it said to stop (the
// families are then half made).
template <typename Stop>
bool registerAll(const std::vector<CC::Face>& faces, bool textures, size_t elementCount, bool withNeighbours,
                 Families out, const Stop& stop)
{
    const size_t F = faces.size();
    auto corners = [&](size_t f) -> const int32_t* {
        return textures ? faces[f].texCoords : faces[f].vertices;
    };

    // 1. Corners by the lower end of their side, sorted by the higher end,
    // then by corner: the sides of one edge come together, first one first.
    Scratch<uint32_t> start;
    Scratch<uint64_t> items;
    bool grouped = groupItems(
        elementCount, F,
        [&](size_t f, const auto& push) {
            const int n = faces[f].cornerCount;
            const int32_t* c = corners(f);
            for (int k = 0; k < n; ++k)
            {
                const uint32_t a = uint32_t(c[k]), b = uint32_t(c[(k + 1) % n]);
                // Worked example with quads (0, 1, 2, 3) and (1, 4, 5, 2): their shared side is 1
                // to 2 at corner 1 and 2 to 1 at corner 7. Both are pushed under key 1 with 2 in
                // the high half, so they end up adjacent, corner 1 first. Taking the lower and
                // higher end makes the two directions meet.
                push(std::min(a, b), (uint64_t(std::max(a, b)) << 32) | uint64_t(4 * f + size_t(k)));
            }
        },
        start, items, stop);
    if (!grouped || stop())
        return false;

    // 2. The first corner of every edge, then the edges numbered in corner
    // order, block by block.
    Scratch<uint32_t> edgeOfCorner;
    edgeOfCorner.resize(4 * F);
    Scratch<uint8_t> first;
    first.resize(4 * F);
    // Scratch memory starts with indeterminate values, and a triangle never writes its fourth
    // slot. Without this pass the block counts below, which sum all four slots of a face, would
    // pick up garbage.
    forEach(4 * F, [&](size_t c) { first[c] = 0; }, 16384);
    forEach(elementCount, [&](size_t v) {
        uint32_t leader = 0;
        for (uint32_t i = start[v]; i != start[v + 1]; ++i)
        {
            const uint32_t c = uint32_t(items[i]);
            if (i == start[v] || (items[i] >> 32) != (items[i - 1] >> 32))
            {
                leader = c;
                first[c] = 1;
            }
            // For now this holds the first corner of the edge, not an edge number. In the example
            // above corners 1 and 7 both hold 1.
            edgeOfCorner[c] = leader;
        }
    });
    constexpr size_t kBlock = 4096;
    // Rounded up so that a partial block counts: 10000 faces give 3 blocks. With no faces there
    // are no blocks and the total stays 0.
    const size_t blocks = (F + kBlock - 1) / kBlock;
    std::vector<uint32_t> blockStart(blocks + 1, 0);
    forEach(blocks, [&](size_t b) {
        uint32_t count = 0;
        for (size_t c = 4 * b * kBlock, end = 4 * std::min(F, (b + 1) * kBlock); c != end; ++c)
            count += first[c];
        blockStart[b + 1] = count;
    }, 1);
    // After the sums, blockStart[b] is the number of edges first seen in earlier blocks, so each
    // block can number its own without waiting. Counts 3, 5, 2 give starts 0, 3, 8 and a total of
    // 10.
    for (size_t b = 0; b < blocks; ++b)
        blockStart[b + 1] += blockStart[b];
    catmullclark::growTouched(out.edges, blockStart[blocks]);
    forEach(blocks, [&](size_t b) {
        uint32_t e = blockStart[b];
        for (size_t f = b * kBlock, end = std::min(F, (b + 1) * kBlock); f != end; ++f)
        {
            const int n = faces[f].cornerCount;
            const int32_t* c = corners(f);
            for (int k = 0; k < n; ++k)
                if (first[4 * f + size_t(k)])
                {
                    out.edges[e] = {c[k], c[(k + 1) % n], 0};
                    // Only entries of first corners are overwritten with the edge number; the
                    // others keep pointing at their first corner. Step 1178 of the lookup depends
                    // on that difference, so first must stay intact until the face records are
                    // written.
                    edgeOfCorner[4 * f + size_t(k)] = e++;
                }
        }
    }, 1);
    if (stop())
        return false;
    catmullclark::growTouched(out.faceEdges, F);
    forEach(F, [&](size_t f) {
        CC::Face record;
        record.cornerCount = faces[f].cornerCount;
        for (int k = 0; k < record.cornerCount; ++k)
        {
            const size_t c = 4 * f + size_t(k);
            // A first corner holds its edge number directly, any other corner reaches it through
            // its first corner. In the two-quad example corner 7 holds 1, and entry 1 holds edge
            // 1, so the second quad's last side gets edge 1.
            record.vertices[k] = int32_t(first[c] ? edgeOfCorner[c] : edgeOfCorner[edgeOfCorner[c]]);
        }
        out.faceEdges[f] = record;
    });
    first.release();
    if (stop())
        return false;

    // 3. The faces of every edge, in corner order.
    catmullclark::growTouched(out.edgeFaces, out.edges.size());
    forEach(elementCount, [&](size_t v) {
        for (uint32_t i = start[v]; i != start[v + 1]; ++i)
        {
            // All sides of one edge share the same lower end, so they sit in one group and a
            // single thread appends to that edge's list. A face with two sides on the same edge is
            // entered twice, as in the face-by-face path.
            const uint32_t c = uint32_t(items[i]);
            const int32_t e = out.faceEdges[c / 4].vertices[c % 4];
            out.edgeFaces[size_t(e)].push_back(int32_t(c / 4));
        }
    });
    edgeOfCorner.release();
    if (stop())
        return false;

    // 4. The faces at every element, in corner order.
    grouped = groupItems(
        elementCount, F,
        [&](size_t f, const auto& push) {
            // The scratch arrays are reused here, so the sides sorted in step 1 are gone from this
            // point. A face that repeats an element is listed there once for each of its corners.
            const int32_t* c = corners(f);
            for (int k = 0; k < faces[f].cornerCount; ++k)
                push(uint32_t(c[k]), uint64_t(4 * f + size_t(k)));
        },
        start, items, stop);
    if (!grouped || stop())
        return false;
    catmullclark::growTouched(out.elementFaces, elementCount);
    forEach(elementCount, [&](size_t v) {
        for (uint32_t i = start[v]; i != start[v + 1]; ++i)
            out.elementFaces[v].push_back(int32_t(items[i] / 4));
    });

    if (stop())
        return false;
    return listsFromEdges(out.edges, elementCount, withNeighbours ? &out.neighbours : nullptr,
                          withNeighbours ? &out.neighbourEdges : nullptr, &out.incident, stop) &&
           !stop();
}

} // namespace

bool CatmullClarkMesh::stopHere()
{
    // Once set, the flag answers by itself and the hook is not called again, so later steps unwind
    // without asking the user interface. With no hook the result is whatever the flag already
    // says.
    if (!abandoned && pause && pause())
        abandoned = true;
    return abandoned;
}

template <typename Body>
bool CatmullClarkMesh::forSlices(size_t count, const Body& body)
{
    // Without a hook there is nobody to give a turn to, so the pass runs in one go. The flag still
    // decides the result, because the run may have been abandoned earlier.
    if (!pause)
    {
        forEach(count, body);
        return !abandoned;
    }
    // A slice is well under a millisecond of any rule on eight threads,
    // and its join costs microseconds.
    constexpr size_t kSlice = size_t(1) << 14;
    // A count of 40000 runs as slices of 16384, 16384 and 7232, with a look at the hook after
    // each. Body receives the index in the whole range, not the one in the slice. On a false
    // return a leading part of the items has been processed and the rest has not.
    for (size_t begin = 0; begin < count; begin += kSlice)
    {
        const size_t end = std::min(count, begin + kSlice);
        forEach(end - begin, [&](size_t i) { body(begin + i); });
        if (stopHere())
            return false;
    }
    return !abandoned;
}

// Faces are registered when their topology is first needed: all at once and
// in parallel when nothing is registered yet, else one by one.
void CatmullClarkMesh::ensureGeometry()
{
    // The second condition catches vertices added after the last registration: they belong to no
    // face yet, but the rules index the lists by vertex and need an entry for them.
    if (registeredFaces == faces.size() && vertexIncidentEdges.size() >= vertices.size())
        return;
    // Bulk registration numbers edges from 0 and so needs empty edge arrays. Corners are numbered
    // 4 f + c in 32 bits, hence the limit of 2^29 faces.
    const bool bulk = registeredFaces == 0 && edges.empty() && edgeFaces.empty() &&
                      faces.size() < (size_t(1) << 29) && vertices.size() < (size_t(1) << 31);
    if (bulk)
    {
        for (IndexLists* family : {&vertexNeighbours, &vertexNeighbourEdges, &vertexIncidentEdges, &vertexFaces})
            family->clear();
        // On a stop the lists are half made and registeredFaces stays 0. The method returns
        // nothing, so runLevel finds out by calling stopHere afterwards.
        if (!registerAll(faces, false, vertices.size(), false,
                         Families{edges, faceEdges, edgeFaces, vertexNeighbours, vertexNeighbourEdges,
                                  vertexIncidentEdges, vertexFaces},
                         [this]() { return stopHere(); }))
            return;
        registeredFaces = faces.size();
        neighboursPending = true;
        return;
    }
    // edgeOf finds existing edges by searching the neighbour lists. If those were still pending
    // from a bulk registration, the search would come up empty and shared edges would be made a
    // second time.
    ensureNeighbours();
    for (IndexLists* family : {&vertexNeighbours, &vertexNeighbourEdges, &vertexIncidentEdges, &vertexFaces})
        if (family->size() < vertices.size())
            family->resize(vertices.size());
    // Continues after the last registered face, so faces added between two calls cost only their
    // own work and existing edge numbers stay as they are.
    for (; registeredFaces < faces.size(); ++registeredFaces)
    {
        const Face& face = faces[registeredFaces];
        const int32_t f = int32_t(registeredFaces);
        const int n = face.cornerCount;
        Face record;
        record.cornerCount = n;
        for (int k = 0; k < n; ++k)
        {
            const int32_t a = face.vertices[k], b = face.vertices[(k + 1) % n];
            const int32_t e = edgeOf(a, b);
            edgeFaces[size_t(e)].push_back(f);
            for (int32_t end : {a, b})
            {
                IndexList<6>& list = vertexIncidentEdges[size_t(end)];
                if (std::find(list.begin(), list.end(), e) == list.end())
                    list.push_back(e);
            }
            record.vertices[k] = e;
        }
        for (int k = 0; k < n; ++k)
            vertexFaces[size_t(face.vertices[k])].push_back(f);
        faceEdges.push_back(record);
    }
}

// A level reads no neighbour lists; they are made when an edge is looked up.
void CatmullClarkMesh::ensureNeighbours()
{
    if (!neighboursPending)
        return;
    // The stop function always says no: edgeOf searches these lists directly afterwards, and a
    // half-built list would hide existing edges.
    neighboursPending = false;
    listsFromEdges(edges, vertexIncidentEdges.size(), &vertexNeighbours, &vertexNeighbourEdges, nullptr,
                   []() { return false; });
}

void CatmullClarkMesh::ensureUVs()
{
    // Tests the neighbour lists, where ensureGeometry tests the incident ones: for texture
    // coordinates the neighbours are built at once and never left pending.
    if (registeredUVFaces == faces.size() && uvNeighbours.size() >= uvs.size())
        return;
    const bool bulk = registeredUVFaces == 0 && uvEdges.empty() && uvEdgeFaces.empty() &&
                      faces.size() < (size_t(1) << 29) && uvs.size() < (size_t(1) << 31);
    if (bulk)
    {
        for (IndexLists* family : {&uvNeighbours, &uvNeighbourEdges, &uvIncidentEdges, &uvFaces})
            family->clear();
        if (!registerAll(faces, true, uvs.size(), true,
                         Families{uvEdges, faceUVEdges, uvEdgeFaces, uvNeighbours, uvNeighbourEdges,
                                  uvIncidentEdges, uvFaces},
                         [this]() { return stopHere(); }))
            return;
        registeredUVFaces = faces.size();
        return;
    }
    for (IndexLists* family : {&uvNeighbours, &uvNeighbourEdges, &uvIncidentEdges, &uvFaces})
        if (family->size() < uvs.size())
            family->resize(uvs.size());
    for (; registeredUVFaces < faces.size(); ++registeredUVFaces)
    {
        const Face& face = faces[registeredUVFaces];
        const int32_t f = int32_t(registeredUVFaces);
        const int n = face.cornerCount;
        Face record;
        record.cornerCount = n;
        for (int k = 0; k < n; ++k)
        {
            const int32_t a = face.texCoords[k], b = face.texCoords[(k + 1) % n];
            const int32_t e = uvEdgeOf(a, b);
            uvEdgeFaces[size_t(e)].push_back(f);
            for (int32_t end : {a, b})
            {
                IndexList<6>& list = uvIncidentEdges[size_t(end)];
                if (std::find(list.begin(), list.end(), e) == list.end())
                    list.push_back(e);
            }
            // The edge number goes into vertices even though it is a texture edge; texCoords stays
            // free for the index of the edge's new point, which appendCompatibleUVs writes.
            record.vertices[k] = e;
        }
        for (int k = 0; k < n; ++k)
            uvFaces[size_t(face.texCoords[k])].push_back(f);
        faceUVEdges.push_back(record);
    }
}

// ---------------------------------------------------------------------------
// Point rules

CatmullClarkMesh::Vertex CatmullClarkMesh::computeFacePoint(int32_t f) const
{
    const Face& face = faces[size_t(f)];
    const Vertex* from = oldPositions();
    float x = 0.0f, y = 0.0f, z = 0.0f;
    for (int k = 0; k < face.cornerCount; ++k)
    {
        const Vertex& v = from[size_t(face.vertices[k])];
        x += v.x;
        y += v.y;
        z += v.z;
    }
    // The face point is the mean of the corners: (0, 0, 0), (2, 0, 0), (2, 2, 0), (0, 2, 0) give
    // (1, 1, 0). addFace admits only three or four corners, so the divisor is not zero.
    const float n = float(face.cornerCount);
    Vertex p;
    p.x = x / n;
    p.y = y / n;
    p.z = z / n;
    p.sourceIndex = f;
    p.cageFlag = 0;
    p.generated = 1;
    p.mark = 1;
    p.referenceId = -1;
    return p;
}

CatmullClarkMesh::Vertex CatmullClarkMesh::computeEdgePoint(int32_t e) const
{
    const Edge& edge = edges[size_t(e)];
    const Vertex* from = oldPositions();
    const Vertex& a = from[size_t(edge.end0)];
    const Vertex& b = from[size_t(edge.end1)];
    Vertex p;
    p.x = (a.x + b.x) * 0.5f;
    p.y = (a.y + b.y) * 0.5f;
    p.z = (a.z + b.z) * 0.5f;
    const IndexList<2>& around = edgeFaces[size_t(e)];
    const size_t k = around.size();
    // An edge with at most one face keeps its plain midpoint, so a border is not pulled inward.
    // Otherwise the result is halfway between the midpoint and the mean of the adjacent face
    // points: midpoint x 1 with face points at 0 and 4 gives (2 + 1) / 2 = 1.5. More than two
    // faces simply enter the mean. The face points must be complete before this runs.
    if (k > 1)
    {
        float sx = 0.0f, sy = 0.0f, sz = 0.0f;
        for (int32_t f : around)
        {
            const Vertex& fp = facePointAt(f);
            sx += fp.x;
            sy += fp.y;
            sz += fp.z;
        }
        const float kf = float(k);
        p.x = (sx / kf + p.x) * 0.5f;
        p.y = (sy / kf + p.y) * 0.5f;
        p.z = (sz / kf + p.z) * 0.5f;
    }
    p.sourceIndex = e;
    p.cageFlag = (a.cageFlag != 0 && b.cageFlag != 0) ? 1 : 0;
    p.generated = 1;
    p.mark = 1;
    p.referenceId = -1;
    return p;
}

CatmullClarkMesh::Position CatmullClarkMesh::averageBorderEdgeMidpoints(int32_t vertex) const
{
    const Vertex* from = oldPositions();
    Position sum;
    int count = 0;
    for (int32_t e : vertexIncidentEdges[size_t(vertex)])
    {
        if (!isBorderEdge(e))
            continue;
        const Vertex& a = from[size_t(edges[size_t(e)].end0)];
        const Vertex& b = from[size_t(edges[size_t(e)].end1)];
        sum.x += (a.x + b.x) * 0.5f;
        sum.y += (a.y + b.y) * 0.5f;
        sum.z += (a.z + b.z) * 0.5f;
        ++count;
    }
    // Without a border edge the sum is returned undivided. The vertex rule calls this only for a
    // vertex where it has found one, so there the count is at least 1.
    if (count)
    {
        sum.x /= float(count);
        sum.y /= float(count);
        sum.z /= float(count);
    }
    return sum;
}

CatmullClarkMesh::Position CatmullClarkMesh::averageFacePoints(int32_t vertex) const
{
    const Vertex* from = oldPositions();
    const IndexList<6>& around = vertexFaces[size_t(vertex)];
    // With no more than one face around it the vertex's own old position is returned instead of a
    // face point.
    if (around.size() <= 1)
    {
        const Vertex& v = from[size_t(vertex)];
        return {v.x, v.y, v.z};
    }
    Position sum;
    for (int32_t f : around)
    {
        const Vertex& fp = facePointAt(f);
        sum.x += fp.x;
        sum.y += fp.y;
        sum.z += fp.z;
    }
    const float n = float(around.size());
    return {sum.x / n, sum.y / n, sum.z / n};
}

CatmullClarkMesh::Position CatmullClarkMesh::averageEdgeMidpoints(int32_t vertex) const
{
    const Vertex* from = oldPositions();
    const IndexList<6>& around = vertexIncidentEdges[size_t(vertex)];
    Position sum;
    for (int32_t e : around)
    {
        const Vertex& a = from[size_t(edges[size_t(e)].end0)];
        const Vertex& b = from[size_t(edges[size_t(e)].end1)];
        sum.x += (a.x + b.x) * 0.5f;
        sum.y += (a.y + b.y) * 0.5f;
        sum.z += (a.z + b.z) * 0.5f;
    }
    // Guards the division for a vertex that no edge touches; runLevel returns before calling this
    // for such a vertex.
    if (!around.empty())
    {
        const float n = float(around.size());
        sum.x /= n;
        sum.y /= n;
        sum.z /= n;
    }
    return sum;
}

CatmullClarkMesh::TexCoord CatmullClarkMesh::computeUVEdgePoint(int32_t t) const
{
    const Edge& edge = uvEdges[size_t(t)];
    // During a level the uv vertex rule overwrites uvs, so the old values come from the copy in
    // previousUVs. Outside a level that copy is empty and uvs itself is the source.
    const std::vector<TexCoord>& from = previousUVs.empty() ? uvs : previousUVs;
    const TexCoord& a = from[size_t(edge.end0)];
    const TexCoord& b = from[size_t(edge.end1)];
    TexCoord p;
    p.u = (a.u + b.u) * 0.5f;
    p.v = (a.v + b.v) * 0.5f;
    const IndexList<2>& around = uvEdgeFaces[size_t(t)];
    const size_t k = around.size();
    // Same rule as computeEdgePoint, but decided by the faces that share the texture edge. Two
    // faces that meet on a mesh edge without sharing texture coordinates have separate texture
    // edges, each of which takes its plain midpoint.
    if (k > 1)
    {
        float su = 0.0f, sv = 0.0f;
        for (int32_t f : around)
        {
            su += faceUVPoints[size_t(f)].u;
            sv += faceUVPoints[size_t(f)].v;
        }
        const float kf = float(k);
        p.u = (su / kf + p.u) * 0.5f;
        p.v = (sv / kf + p.v) * 0.5f;
    }
    p.sourceIndex = t;
    p.mark = 0;
    return p;
}

std::pair<float, float> CatmullClarkMesh::averageBorderUVEdgeMidpoints(int32_t texCoord) const
{
    const std::vector<TexCoord>& from = previousUVs.empty() ? uvs : previousUVs;
    float su = 0.0f, sv = 0.0f;
    int count = 0;
    for (int32_t e : uvIncidentEdges[size_t(texCoord)])
    {
        if (!isBorderUVEdge(e))
            continue;
        const TexCoord& a = from[size_t(uvEdges[size_t(e)].end0)];
        const TexCoord& b = from[size_t(uvEdges[size_t(e)].end1)];
        su += (a.u + b.u) * 0.5f;
        sv += (a.v + b.v) * 0.5f;
        ++count;
    }
    if (count)
    {
        su /= float(count);
        sv /= float(count);
    }
    return {su, sv};
}

// ---------------------------------------------------------------------------
// Levels

void CatmullClarkMesh::subdivide(bool keepMeshBorder)
{
    // Without texture coordinates the new faces still carry texCoords, all set to 0.
    runLevel(Mode::CornerFirst, false, false, keepMeshBorder, false);
}

void CatmullClarkMesh::subdivideLevel(bool keepMeshBorder)
{
    runLevel(Mode::Level, false, false, keepMeshBorder, false);
}

void CatmullClarkMesh::subdivideLevelCompatible(bool keepMeshBorder)
{
    runLevel(Mode::Compatible, false, false, keepMeshBorder, false);
}

void CatmullClarkMesh::subdivideWithUVs(bool smoothUV, bool keepMeshBorder, bool keepUVBorder)
{
    runLevel(Mode::CornerFirst, true, smoothUV, keepMeshBorder, keepUVBorder);
}

void CatmullClarkMesh::subdivideLevelWithUVs(bool smoothUV, bool keepMeshBorder, bool keepUVBorder)
{
    runLevel(Mode::Level, true, smoothUV, keepMeshBorder, keepUVBorder);
    // An abandoned level can leave newFaces empty or partly written, so there is no complete use
    // order to renumber the texture coordinates by.
    if (!abandoned)
        reindexWithUVs();
}

void CatmullClarkMesh::subdivideLevelCompatibleWithUVs(bool smoothUV, bool keepMeshBorder,
                                                       bool keepUVBorder)
{
    runLevel(Mode::CompatibleWithUVs, true, smoothUV, keepMeshBorder, keepUVBorder);
    if (!abandoned)
        reindexWithUVs();
}

void CatmullClarkMesh::checkLevelSize(bool withUVs) const
{
    // Sums are made in 64 bits, since the point is to notice totals that no longer fit the 32-bit
    // indices. A cube passes with 8 + 6 + 12 = 26 vertices and 24 sub-faces.
    const int64_t limit = std::numeric_limits<int32_t>::max();
    int64_t subFaces = 0;
    for (const Face& f : faces)
        subFaces += f.cornerCount;
    const int64_t newVertices =
        int64_t(vertices.size()) + int64_t(faces.size()) + int64_t(edges.size());
    const int64_t newUVs = int64_t(uvs.size()) + int64_t(faces.size()) + int64_t(uvEdges.size());
    if (subFaces > limit || newVertices > limit || (withUVs && newUVs > limit))
        throw std::length_error("Catmull-Clark level: element count above 2^31 - 1");
}

int32_t CatmullClarkMesh::writeSubFaces(Layout layout, int n, const int32_t* C, const int32_t* E,
                                        int32_t X, int32_t* out)
{
    // E[k] must be the point on the side from corner k to the next corner and X the face point.
    // Output is four indices a sub-face, so out needs room for 16 with a quad and 12 with a
    // triangle.
    auto put = [&](int face, int32_t a, int32_t b, int32_t c, int32_t d) {
        out[4 * face] = a;
        out[4 * face + 1] = b;
        out[4 * face + 2] = c;
        out[4 * face + 3] = d;
    };
    if (n == 4)
    {
        switch (layout)
        {
        case Layout::CornerFirst:
            // Sub-face k starts at parent corner k and goes to the point on the side leaving it,
            // the face point, and the point on the side arriving. This keeps the parent's winding.
            put(0, C[0], E[0], X, E[3]);
            put(1, C[1], E[1], X, E[0]);
            put(2, C[2], E[2], X, E[1]);
            put(3, C[3], E[3], X, E[2]);
            break;
        case Layout::Grid:
            // Same winding, but each sub-face is rotated so that its corner k lies where corner k
            // lies in the parent, and the four come in rows: the last two belong to corners 3 and
            // 2 in that order. Layout::Compatible differs from this only in the order of those
            // two.
            put(0, C[0], E[0], X, E[3]);
            put(1, E[0], C[1], E[1], X);
            put(2, E[3], X, E[2], C[3]);
            put(3, X, E[1], C[2], E[2]);
            break;
        case Layout::Compatible:
            put(0, C[0], E[0], X, E[3]);
            put(1, E[0], C[1], E[1], X);
            put(2, X, E[1], C[2], E[2]);
            put(3, E[3], X, E[2], C[3]);
            break;
        case Layout::Mirrored:
            // The winding is reversed here: from C[0] the path goes to E[3], the side arriving at
            // the corner, instead of E[0]. The triangle case below reverses it as well.
            put(0, C[0], E[3], X, E[0]);
            put(1, E[3], C[3], E[2], X);
            put(2, X, E[2], C[2], E[1]);
            put(3, E[0], X, E[1], C[1]);
            break;
        }
        return 4;
    }
    switch (layout)
    {
    case Layout::CornerFirst:
    case Layout::Grid:
        put(0, C[0], E[0], X, E[2]);
        put(1, C[1], E[1], X, E[0]);
        put(2, C[2], E[2], X, E[1]);
        break;
    case Layout::Compatible:
        put(0, C[0], E[0], X, E[2]);
        put(1, E[0], C[1], E[1], X);
        put(2, E[2], X, E[1], C[2]);
        break;
    case Layout::Mirrored:
        put(0, E[2], C[2], E[1], X);
        put(1, E[0], X, E[1], C[1]);
        put(2, C[0], E[2], X, E[0]);
        break;
    }
    return 3;
}

void CatmullClarkMesh::appendCompatibleVertices(bool trianglesDescending)
{
    // From here sourceIndex means the face that first placed the point, with -1 for not yet
    // placed, and mark means the slot in that face. The edge numbers computeEdgePoint stored there
    // are overwritten.
    for (Vertex& p : edgePoints)
        p.sourceIndex = -1;
    for (size_t f = 0; f < faces.size(); ++f)
    {
        Face& record = faceEdges[f];
        const int n = record.cornerCount;
        for (int step = 0; step < n; ++step)
        {
            // The walk direction decides the numbering. A single quad with four vertices puts the
            // points of slots 3, 2, 1, 0 at 4, 5, 6, 7 and its face point at 8; a triangle walks
            // upwards unless asked otherwise.
            const int slot = (n == 4 || trianglesDescending) ? n - 1 - step : step;
            Vertex& p = edgePoints[size_t(record.vertices[slot])];
            if (p.sourceIndex == -1)
            {
                // The copy is taken before the fields are reused, so the stored vertex does not
                // carry the slot or the face number.
                vertices.push_back(p);
                p.sourceIndex = int32_t(f);
                p.mark = slot;
                record.texCoords[slot] = int32_t(vertices.size() - 1);
            }
            else
                record.texCoords[slot] = faceEdges[size_t(p.sourceIndex)].texCoords[p.mark];
        }
        vertices.push_back(facePoints[f]);
        // runLevel reads the face point's vertex index back from mark when it writes the
        // sub-faces.
        facePoints[f].mark = int32_t(vertices.size() - 1);
    }
}

void CatmullClarkMesh::appendCompatibleUVs()
{
    for (TexCoord& p : uvEdgePoints)
        p.sourceIndex = -1;
    for (size_t f = 0; f < faces.size(); ++f)
    {
        Face& record = faceUVEdges[f];
        const int n = record.cornerCount;
        // Downwards for triangles too, matching the vertex pass, which is asked for descending
        // triangles in the one mode that also runs this.
        for (int slot = n - 1; slot >= 0; --slot)
        {
            TexCoord& p = uvEdgePoints[size_t(record.vertices[slot])];
            if (p.sourceIndex == -1)
            {
                uvs.push_back(p);
                p.sourceIndex = int32_t(f);
                p.mark = slot;
                record.texCoords[slot] = int32_t(uvs.size() - 1);
            }
            else
                record.texCoords[slot] = faceUVEdges[size_t(p.sourceIndex)].texCoords[p.mark];
        }
        uvs.push_back(faceUVPoints[f]);
        faceUVPoints[f].mark = int32_t(uvs.size() - 1);
    }
}

void CatmullClarkMesh::runLevel(Mode mode, bool withUVs, bool smoothUV, bool keepMeshBorder,
                                bool keepUVBorder)
{
    // This first check may still see no edges. It is repeated after registration, when the edge
    // counts are known and before any array of the new level is made.
    checkLevelSize(withUVs);
    ensureGeometry();
    if (stopHere())
        return;
    if (withUVs)
        ensureUVs();
    if (stopHere())
        return;
    checkLevelSize(withUVs);
    const bool compatible = mode == Mode::Compatible || mode == Mode::CompatibleWithUVs;

    // 1-2
    facePoints.clear();
    edgePoints.clear();
    faceUVPoints.clear();
    uvEdgePoints.clear();
    newFaces.clear();
    const size_t V = vertices.size(), F = faces.size(), E = edges.size();
    // The next level's vertices in one array: moved vertices, face points,
    // edge points. The rules read the old positions from `vertices`.
    std::vector<Vertex> next;
    if (!growInSlices(next, V + F + E, [this]() { return stopHere(); }))
        return;
    // These pointers refer to the storage of vertices and next, so neither array may be resized,
    // swapped or freed until step 6 has cleared them.
    levelOld = vertices.data();
    levelFacePoints = next.data() + V;
    size_t U = 0;
    if (withUVs)
    {
        // Unlike the vertices, the texture coordinates are moved in place, and each one reads its
        // neighbours; without this copy some would read values that had already moved.
        previousUVs = uvs;
        U = uvs.size();
    }

    // A level abandoned between its steps leaves the rules' pointers unset.
    auto abandon = [this]() {
        levelOld = nullptr;
        levelFacePoints = nullptr;
    };

    // 3: face points
    if (!forSlices(size_t(F), [&](size_t f) { next[V + f] = computeFacePoint(int32_t(f)); }))
        return abandon();
    if (withUVs)
    {
        faceUVPoints.resize(F);
        const bool going = forSlices(size_t(F), [&](size_t f) {
            const Face& face = faces[f];
            float su = 0.0f, sv = 0.0f;
            for (int k = 0; k < face.cornerCount; ++k)
            {
                su += previousUVs[size_t(face.texCoords[k])].u;
                sv += previousUVs[size_t(face.texCoords[k])].v;
            }
            TexCoord t;
            t.u = su / float(face.cornerCount);
            t.v = sv / float(face.cornerCount);
            t.sourceIndex = int32_t(f);
            t.mark = 0;
            faceUVPoints[f] = t;
        });
        if (!going)
            return abandon();
    }

    // 4: edge points
    if (!forSlices(size_t(E), [&](size_t e) { next[V + F + e] = computeEdgePoint(int32_t(e)); }))
        return abandon();
    if (withUVs)
    {
        uvEdgePoints.resize(uvEdges.size());
        if (!forSlices(uvEdges.size(), [&](size_t t) { uvEdgePoints[t] = computeUVEdgePoint(int32_t(t)); }))
            return abandon();
    }

    // 5: vertex rule (reads only the previous positions and the new points)
    const bool movedVertices = forSlices(size_t(V), [&](size_t i) {
        const Vertex& old = vertices[i];
        Vertex& out = next[i];
        // Copies the whole record first, so that flags and ids survive and each early return below
        // leaves the vertex where it was.
        out = old;
        const IndexList<6>& incident = vertexIncidentEdges[i];
        bool border = false;
        for (int32_t e : incident)
            border = border || isBorderEdge(e);
        if (border)
        {
            if (keepMeshBorder)
                return;
            // The result lies halfway between the old position and the mean of the border
            // midpoints. At x = 0 with border neighbours at 2 and 4, the midpoints are 1 and 2,
            // their mean 1.5 and the new x 0.75.
            const Position b = averageBorderEdgeMidpoints(int32_t(i));
            out.x = (old.x + b.x) * 0.5f;
            out.y = (old.y + b.y) * 0.5f;
            out.z = (old.z + b.z) * 0.5f;
            return;
        }
        // A vertex without edges (used by no face) keeps its position.
        const size_t n = incident.size();
        if (n == 0)
            return;
        const Position q = averageFacePoints(int32_t(i));
        const Position r = averageEdgeMidpoints(int32_t(i));
        // The interior rule is (2 r + q + (n - 3) p) / n, with the edge midpoint mean r, the face
        // point mean q and the old position p. For n = 4, r = 1, q = 2, p = 4 this gives (2 + 2 +
        // 4) / 4 = 2. The conversion to int comes first because n is unsigned and n - 3 would wrap
        // round for two edges.
        const float w = float(int(n) - 3);
        const float px = w * old.x, py = w * old.y, pz = w * old.z;
        out.x = float((2.0 * double(r.x) + double(q.x) + double(px)) / double(n));
        out.y = float((2.0 * double(r.y) + double(q.y) + double(py)) / double(n));
        out.z = float((2.0 * double(r.z) + double(q.z) + double(pz)) / double(n));
    });
    if (!movedVertices)
        return abandon();
    if (withUVs && smoothUV)
    {
        // Skipped without smoothUV: existing coordinates then stay put, while the face and edge
        // points from steps 3 and 4 are still added. The border is judged by texture edges, so a
        // vertex inside the mesh can have texture coordinates on a border.
        const bool going = forSlices(size_t(U), [&](size_t j) {
            const TexCoord& old = previousUVs[j];
            TexCoord& out = uvs[j];
            const IndexList<6>& incident = uvIncidentEdges[j];
            bool border = false;
            for (int32_t e : incident)
                border = border || isBorderUVEdge(e);
            if (border)
            {
                if (keepUVBorder)
                    return;
                const std::pair<float, float> b = averageBorderUVEdgeMidpoints(int32_t(j));
                out.u = (old.u + b.first) * 0.5f;
                out.v = (old.v + b.second) * 0.5f;
                return;
            }
            const size_t n = incident.size();
            const IndexList<6>& around = uvFaces[j];
            if (n == 0 || around.empty())
                return;
            float qu = 0.0f, qv = 0.0f;
            for (int32_t f : around)
            {
                qu += faceUVPoints[size_t(f)].u;
                qv += faceUVPoints[size_t(f)].v;
            }
            qu /= float(around.size());
            qv /= float(around.size());
            float ru = 0.0f, rv = 0.0f;
            for (int32_t e : incident)
            {
                const TexCoord& a = previousUVs[size_t(uvEdges[size_t(e)].end0)];
                const TexCoord& b = previousUVs[size_t(uvEdges[size_t(e)].end1)];
                ru += (a.u + b.u) * 0.5f;
                rv += (a.v + b.v) * 0.5f;
            }
            ru /= float(n);
            rv /= float(n);
            const float nf = float(n);
            out.u = (2.0f * ru + qu + (nf - 3.0f) * old.u) / nf;
            out.v = (2.0f * rv + qv + (nf - 3.0f) * old.v) / nf;
        });
        if (!going)
            return abandon();
    }

    // 6
    levelOld = nullptr;
    // All rules have run, so a stop from here on can return without abandon().
    levelFacePoints = nullptr;
    if (withUVs)
        release(previousUVs);
    if (stopHere())
        return;

    // 7: new vertices and texture coordinates
    if (compatible)
    {
        facePoints.assign(next.begin() + ptrdiff_t(V), next.begin() + ptrdiff_t(V + F));
        edgePoints.assign(next.begin() + ptrdiff_t(V + F), next.end());
        // Cuts off the face and edge points just saved, leaving the moved vertices alone; the
        // append pass puts the points back in face order.
        next.resize(V);
        vertices.swap(next);
        release(next);
        vertices.reserve(V + F + E);
        appendCompatibleVertices(mode == Mode::CompatibleWithUVs);
        if (withUVs)
        {
            uvs.reserve(U + F + uvEdges.size());
            appendCompatibleUVs();
        }
    }
    else
    {
        // next already has its final order: moved vertices, face points from V, edge points from V
        // + F. After this swap a stop leaves the new vertices in place without a full set of
        // faces, so abandoned has to be checked before the mesh is used.
        vertices.swap(next);
        release(next);
        if (withUVs)
        {
            if (stopHere())
                return;
            // The level's array is made in fresh memory touched in parallel
            // (see reserveTouched), then filled by three copies, each in a
            // stretch of its own: grown by the appends themselves, the
            // array took two serial rounds of first touches and copies in
            // one stretch.
            std::vector<TexCoord> grown;
            catmullclark::reserveTouched(grown, uvs.size() + faceUVPoints.size() + uvEdgePoints.size());
            if (stopHere())
                return;
            grown.insert(grown.end(), uvs.begin(), uvs.end());
            // uvs now owns the larger block, so the two inserts below do not reallocate. Their
            // order, face points and then edge points, is what the indices U + f and U + F + e in
            // step 8 assume.
            uvs.swap(grown);
            release(grown);
            if (stopHere())
                return;
            uvs.insert(uvs.end(), faceUVPoints.begin(), faceUVPoints.end());
            if (stopHere())
                return;
            uvs.insert(uvs.end(), uvEdgePoints.begin(), uvEdgePoints.end());
        }
    }

    if (stopHere())
        return;

    // 8: new faces, each parent writing its own block
    // Blocks of parents: each block's first sub-face from the counts before it.
    constexpr size_t kBlock = 4096;
    const size_t blocks = (F + kBlock - 1) / kBlock;
    std::vector<size_t> blockStart(blocks + 1, 0);
    forEach(blocks, [&](size_t b) {
        size_t count = 0;
        for (size_t f = b * kBlock, end = std::min(F, (b + 1) * kBlock); f != end; ++f)
            count += size_t(faces[f].cornerCount);
        blockStart[b + 1] = count;
    }, 1);
    for (size_t b = 0; b < blocks; ++b)
        blockStart[b + 1] += blockStart[b];
    // Each parent yields as many quads as it has corners, so the total is the sum of corner
    // counts: a quad and a triangle give 7.
    if (!growInSlices(newFaces, blockStart[blocks], [this]() { return stopHere(); }) || stopHere())
        return;
    forEach(blocks, [&](size_t b) {
        size_t first = blockStart[b];
        for (size_t f = b * kBlock, end = std::min(F, (b + 1) * kBlock); f != end; ++f)
        {
            const Face& face = faces[f];
            const Face& edgeSlots = faceEdges[f];
            const int n = face.cornerCount;
            Layout layout = Layout::CornerFirst;
            // The grid layout is used only when the whole mesh consists of quads; quads in a mixed
            // mesh stay corner first, as the triangles are.
            if (mode == Mode::Level && n == 4 && hasTriangles == 0)
                layout = Layout::Grid;
            else if (mode == Mode::Compatible)
                layout = Layout::Mirrored;
            else if (mode == Mode::CompatibleWithUVs)
                layout = Layout::Compatible;
            int32_t Ev[4] = {0, 0, 0, 0}, Xv = 0;
            // In the plain modes the index follows from the array order: with V = 8 and F = 6,
            // face 2 has its point at 10 and edge 5 at 19. In the compatible modes the points were
            // placed in order of first use, so the indices recorded by the append passes are read
            // instead.
            for (int k = 0; k < n; ++k)
                Ev[k] = compatible ? edgeSlots.texCoords[k] : int32_t(V + F) + edgeSlots.vertices[k];
            Xv = compatible ? facePoints[f].mark : int32_t(V + f);
            int32_t vertexCorners[16];
            writeSubFaces(layout, n, face.vertices, Ev, Xv, vertexCorners);
            int32_t uvCorners[16] = {};
            if (withUVs)
            {
                const Face& uvSlots = faceUVEdges[f];
                int32_t Et[4] = {0, 0, 0, 0};
                for (int k = 0; k < n; ++k)
                    Et[k] = compatible ? uvSlots.texCoords[k] : int32_t(U + F) + uvSlots.vertices[k];
                const int32_t Xt = compatible ? faceUVPoints[f].mark : int32_t(U + f);
                writeSubFaces(layout, n, face.texCoords, Et, Xt, uvCorners);
            }
            for (int s = 0; s < n; ++s)
            {
                Face& out = newFaces[first + size_t(s)];
                out.cornerCount = 4;
                out.reserved = 0;
                out.tag = face.tag;
                for (int k = 0; k < 4; ++k)
                {
                    out.vertices[k] = vertexCorners[4 * s + k];
                    out.texCoords[k] = uvCorners[4 * s + k];
                }
            }
            first += size_t(n);
        }
    }, 1);
}

// ---------------------------------------------------------------------------
// After the level

void CatmullClarkMesh::reindex()
{
    // The lists from which ensureNeighbours would take its element count are released just below,
    // so a pending build must not be left behind.
    neighboursPending = false;
    for (IndexLists* family : {&vertexNeighbours, &vertexNeighbourEdges, &vertexIncidentEdges,
                               &vertexFaces, &uvNeighbours, &uvNeighbourEdges, &uvIncidentEdges,
                               &uvFaces})
        release(*family);
    release(edgeFaces);
    release(uvEdgeFaces);
    release(faceEdges);
    release(faceUVEdges);
    release(uvEdges);
    release(facePoints);
    release(faceUVPoints);
    release(edgePoints);
    release(uvEdgePoints);
}

void CatmullClarkMesh::reindexWithUVs()
{
    reindex();
    for (TexCoord& t : uvs)
    {
        // The two fields are reused as a seen flag and the new number, so leftovers from the level
        // have to be cleared first.
        t.sourceIndex = 0;
        t.mark = 0;
    }
    // Coordinates are numbered by first use in newFaces: slots 7, 3, 7 become 0, 1, 0. The array
    // keeps its length, so coordinates that no face uses drop out and leave default entries at the
    // end.
    std::vector<TexCoord> renumbered(uvs.size());
    int32_t next = 0;
    for (Face& face : newFaces)
        for (int k = 0; k < face.cornerCount; ++k)
        {
            int32_t& slot = face.texCoords[k];
            if (slot < 0 || size_t(slot) >= uvs.size())
                continue;
            TexCoord& t = uvs[size_t(slot)];
            if (t.sourceIndex == 0)
            {
                // Copied before the flag and the number are written, so the entry in the new array
                // has both fields at 0.
                renumbered[size_t(next)] = t;
                t.sourceIndex = 1;
                t.mark = next;
                slot = next++;
            }
            else
                slot = t.mark;
        }
    uvs.swap(renumbered);
}

void CatmullClarkMesh::copyVerticesTo(tbb::concurrent_vector<Vertex>& destination) const
{
    // One bulk growth: element-wise appends to a concurrent vector pay an
    // atomic step each.
    destination.clear();
    destination.grow_by(vertices.begin(), vertices.end());
}

void CatmullClarkMesh::copyUVsTo(tbb::concurrent_vector<TexCoord>& destination) const
{
    // One bulk growth: element-wise appends to a concurrent vector pay an
    // atomic step each.
    destination.clear();
    destination.grow_by(uvs.begin(), uvs.end());
}

// Hands over the quads of the last level, not the parent faces. Their indices refer to the arrays
// that copyVerticesTo and copyUVsTo copy, so the three copies belong to the same state of the
// mesh.
void CatmullClarkMesh::copyNewFacesTo(tbb::concurrent_vector<Face>& destination) const
{
    // One bulk growth: element-wise appends to a concurrent vector pay an
    // atomic step each.
    destination.clear();
    destination.grow_by(newFaces.begin(), newFaces.end());
}
