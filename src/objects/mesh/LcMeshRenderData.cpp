// Drawing of the mesh: points and lines from index buckets prepared when the
// mesh changes (pass 5), faces one by one in the scene's transparent pass,
// normals in pass 1.
#include "objects/mesh/LcMesh.h"

#include "framework/LcObjectFeature.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"

#include <QOpenGLContext>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

void setColor(QOpenGLFunctions_2_0* gl, const QColor& color, float alphaScale)
{
    gl->glColor4f(float(color.redF()), float(color.greenF()), float(color.blueF()),
                  float(color.alphaF()) * alphaScale);
}

// The refresh works on chunks of this many records: small enough for every
// thread to get many of them at 100k elements, large enough that the
// per-chunk bookkeeping stays negligible.
constexpr size_t kChunk = 4096;

size_t chunksOf(size_t n)
{
    return (n + kChunk - 1) / kChunk;
}

// Sizes a render array for n values. Growing past the capacity keeps an
// eighth in reserve and does not copy the old values (they are all
// rewritten), so a run of edits that each add an element reallocates rarely.
template <class T>
void sizeFor(std::vector<T>& v, size_t n)
{
    if (n > v.capacity()) {
        v.clear();
        v.reserve(n + n / 8);
    }
    v.resize(n);
}

// A face's centre (the mean of its first count corners, as
// computeFaceCenter) and the mean of its corner normals, normalised (as
// updateFaceNormal without orienting): the same sums in the same order, so
// the results are identical to those functions'. The corners are read from
// the packed render arrays (3 floats per vertex, the same values as the
// records): 24 bytes per vertex instead of a cache line or two of each
// record.
inline Point3 packed(const float* values, int v)
{
    const float* p = values + 3 * size_t(v);
    return Point3(p[0], p[1], p[2]);
}

// Only the centre; Position(v) gives a vertex's position.
template <class Position>
inline void faceCenter(const LcMesh::Face& f, int vertexSize, Position position, Point3& c)
{
    const int corners = std::min(std::max(f.count, 0), 4);
    c = Point3();
    for (int k = 0; k < corners; ++k) {
        const int v = f.vertices[k];
        if (v >= 0 && v < vertexSize)
            c += position(v);
    }
    if (corners == 4)
        c *= 0.25f;
    else if (corners > 0)
        c /= float(corners);
}

inline void faceCenterAndNormal(const LcMesh::Face& f, const float* positions,
                                const float* normals, int vertexSize, Point3& c, Point3& m)
{
    faceCenter(f, vertexSize, [positions](int v) { return packed(positions, v); }, c);
    const int normalCorners = f.count == 4 ? 4 : 3;
    m = Point3();
    for (int k = 0; k < normalCorners; ++k) {
        const int v = f.vertices[k];
        if (v >= 0 && v < vertexSize)
            m += packed(normals, v);
    }
    m = normalCorners == 4 ? m * 0.25f : m / 3.0f;
    m.normalize();
}

// Most faces keep their centre and normal from one refresh to the next;
// leaving those bytes unwritten leaves their cache lines clean, which spares
// writing the face array back to memory. Compared bit for bit, so the
// stored value is always exactly the computed one.
inline void storeIfChanged(Point3& stored, const Point3& value)
{
    if (std::memcmp(&stored, &value, sizeof(Point3)) != 0)
        stored = value;
}

// A vertex's normal: the mean of its faces' normals (`normalOf(f)`),
// normalised; faces outside [0, faceSize) are left out, and a vertex with
// no face keeps the normal it has. The whole and the partial refresh both
// use it, so they give the same bits.
template <class Vertex, class NormalOf>
inline void storeVertexNormal(Vertex& v, int faceSize, NormalOf&& normalOf)
{
    Point3 sum;
    int n = 0;
    for (int32_t f : v.faces) {
        if (f < 0 || f >= faceSize)
            continue;
        sum += normalOf(f);
        ++n;
    }
    if (n == 0)
        return;
    sum /= float(n);
    sum.normalize();
    storeIfChanged(v.normal, sum);
}

// Positions and normals of the vertices [first, end) into the packed arrays
// (both sized for every vertex). Values that are already there (bit for
// bit) are not written again, as in storeIfChanged. visit(v) sees each
// record while it is at hand.
template <class Visit>
inline void copyVertices(const LcMesh::Vertex* vertices, size_t first, size_t end,
                         float* positions, float* normals, Visit visit)
{
    float* position = positions + 3 * first;
    float* normal = normals + 3 * first;
    for (size_t i = first; i < end; ++i, position += 3, normal += 3) {
        const LcMesh::Vertex& v = vertices[i];
        if (std::memcmp(position, &v.position, 3 * sizeof(float)) != 0)
            std::memcpy(position, &v.position, 3 * sizeof(float));
        if (std::memcmp(normal, &v.normal, 3 * sizeof(float)) != 0)
            std::memcpy(normal, &v.normal, 3 * sizeof(float));
        visit(v);
    }
}

// memcpy of n values, block by block, skipping the blocks that already hold
// the same values: after an edit most of a bucket is unchanged, or changed
// only above the edit's place.
inline void copyIfChanged(uint32_t* to, const uint32_t* from, size_t n)
{
    constexpr size_t kBlock = 256;
    for (size_t at = 0; at < n; at += kBlock) {
        const size_t bytes = std::min(kBlock, n - at) * sizeof(uint32_t);
        if (std::memcmp(to + at, from + at, bytes) != 0)
            std::memcpy(to + at, from + at, bytes);
    }
}

// Drawing bucket of a vertex or edge record (as LcMesh::vertexBucket and
// LcMesh::edgeBucket).
template <class Record>
inline uint32_t bucketOf(const Record& r, bool showBorders)
{
    return ((showBorders && r.border) ? 2u : 0u) + (r.selected ? 1u : 0u);
}

// A chunk's count per bucket and its runs of equal buckets, in index order:
// (length << 2) | bucket. A mesh's selection and borders come in long runs,
// so the fill replays a few runs per chunk instead of reading the records
// again.
class BucketRuns
{
public:
    BucketRuns(std::array<uint32_t, 4>& count, std::vector<uint32_t>& runs, uint32_t firstBucket)
        : count(count), runs(runs), current(firstBucket)
    {
        count = {0, 0, 0, 0};
        runs.clear();
    }
    void add(uint32_t bucket)
    {
        ++count[bucket];
        if (bucket != current) {
            runs.push_back((length << 2) | current);
            current = bucket;
            length = 0;
        }
        ++length;
    }
    void finish() { runs.push_back((length << 2) | current); }

private:
    std::array<uint32_t, 4>& count;
    std::vector<uint32_t>& runs;
    uint32_t current;
    uint32_t length = 0;
};

}  // namespace

// Bucket counts and runs per chunk, and the edges' end indices packed in
// edge order: written by the reading pass, consumed by the fill.
struct LcMesh::RenderScratch
{
    std::vector<std::array<uint32_t, 4>> vertexCounts, edgeCounts;
    // Each chunk's first slot in every bucket.
    std::vector<std::array<uint32_t, 4>> vertexOffsets, edgeOffsets;
    std::vector<std::vector<uint32_t>> vertexRuns, edgeRuns;
    std::vector<uint32_t> edgeEnds;
    // The faces' geometric normals while the vertex normals are summed.
    std::vector<Point3> faceNormals;
    // The mesh the buckets above were made for: its counts and border
    // setting (a partial refresh needs them unchanged).
    size_t drawnVertices = 0;
    size_t drawnEdges = 0;
    bool drawnBorders = false;
};

namespace {

// Each chunk's first slot in every bucket from the per-chunk counts; returns
// the bucket sizes.
std::array<uint32_t, 4> chunkOffsets(const std::vector<std::array<uint32_t, 4>>& counts,
                                     std::vector<std::array<uint32_t, 4>>& offsets)
{
    offsets.resize(counts.size());
    std::array<uint32_t, 4> run = {0, 0, 0, 0};
    for (size_t chunk = 0; chunk < counts.size(); ++chunk)
        for (size_t b = 0; b < 4; ++b) {
            offsets[chunk][b] = run[b];
            run[b] += counts[chunk][b];
        }
    return run;
}

// Writes a vertex chunk's indices into its slots of the buckets (from its
// first slot in each, `at`) by replaying its runs.
void fillVertexChunk(size_t chunk, const std::vector<uint32_t>& runs, std::array<uint32_t, 4> at,
                     std::vector<uint32_t> (&buckets)[4])
{
    uint32_t index = uint32_t(chunk * kChunk);
    for (uint32_t run : runs) {
        const uint32_t b = run & 3u;
        const uint32_t length = run >> 2;
        uint32_t* to = buckets[b].data() + at[b];
        for (uint32_t k = 0; k < length; ++k)
            if (to[k] != index + k)
                to[k] = index + k;
        at[b] += length;
        index += length;
    }
}

// The same for an edge chunk, copying the packed end pairs.
void fillEdgeChunk(size_t chunk, const std::vector<uint32_t>& runs, std::array<uint32_t, 4> at,
                   const uint32_t* ends, std::vector<uint32_t> (&buckets)[4])
{
    const uint32_t* from = ends + 2 * chunk * kChunk;
    for (uint32_t run : runs) {
        const uint32_t b = run & 3u;
        const uint32_t length = run >> 2;
        copyIfChanged(buckets[b].data() + 2 * size_t(at[b]), from, 2 * size_t(length));
        at[b] += length;
        from += 2 * length;
    }
}

// The sorted, distinct entries of `listed` below `before`, then every index
// from `before` to `now`.
std::vector<int32_t> listedAndAdded(const std::vector<int32_t>& listed, size_t before, size_t now)
{
    std::vector<int32_t> out;
    out.reserve(listed.size() + (now - before));
    for (int32_t i : listed)
        if (i >= 0 && size_t(i) < before)
            out.push_back(i);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    for (size_t i = before; i < now; ++i)
        out.push_back(int32_t(i));
    return out;
}

// The counts and runs of every chunk holding an element of `listed`
// (sorted, distinct, every element from `before` on among them), from the
// chunk's runs as they were for its first `before` elements and the listed
// elements' buckets now (bucket(i)). Returns the first chunk whose runs
// changed, or the chunk count when none did.
template <class Bucket>
size_t refreshRuns(std::vector<std::array<uint32_t, 4>>& counts, std::vector<std::vector<uint32_t>>& runs,
                   const std::vector<int32_t>& listed, size_t before, size_t now, Bucket bucket)
{
    const size_t oldChunks = chunksOf(before);
    const size_t chunks = chunksOf(now);
    counts.resize(chunks);
    runs.resize(chunks);
    std::vector<size_t> touched, starts;
    for (size_t k = 0; k < listed.size(); ++k) {
        const size_t chunk = size_t(listed[k]) / kChunk;
        if (touched.empty() || touched.back() != chunk) {
            touched.push_back(chunk);
            starts.push_back(k);
        }
    }
    starts.push_back(listed.size());
    std::vector<char> changed(touched.size(), 0);
    tbb::parallel_for(size_t(0), touched.size(), [&](size_t t) {
        const size_t chunk = touched[t];
        const size_t first = chunk * kChunk;
        const size_t size = std::min(now, first + kChunk) - first;
        std::array<uint8_t, kChunk> buckets{};
        size_t at = 0;
        if (chunk < oldChunks)
            for (uint32_t run : runs[chunk]) {
                const size_t length = std::min<size_t>(run >> 2, size - at);
                std::memset(buckets.data() + at, int(run & 3u), length);
                at += length;
            }
        for (size_t k = starts[t]; k < starts[t + 1]; ++k)
            buckets[size_t(listed[k]) - first] = uint8_t(bucket(size_t(listed[k])));
        std::vector<uint32_t> fresh;
        fresh.reserve(runs[chunk].size() + 8);
        std::array<uint32_t, 4> count;
        BucketRuns made(count, fresh, buckets[0]);
        for (size_t i = 0; i < size; ++i)
            made.add(buckets[i]);
        made.finish();
        counts[chunk] = count;
        if (fresh != runs[chunk]) {
            runs[chunk].swap(fresh);
            changed[t] = 1;
        }
    });
    for (size_t t = 0; t < touched.size(); ++t)
        if (changed[t])
            return touched[t];
    return chunks;
}

// Grows a render array to n values keeping the ones it holds (the partial
// refresh rewrites only what changed).
template <class T>
void growKeeping(std::vector<T>& v, size_t n)
{
    if (n > v.capacity())
        v.reserve(n + n / 8);
    v.resize(n);
}

}  // namespace

int LcMesh::vertexBucket(int vertex) const
{
    return int(bucketOf(vertices[vertex], showBorders));
}

int LcMesh::edgeBucket(int edge) const
{
    return int(bucketOf(edges[edge], showBorders));
}

void LcMesh::generateRenderData()
{
    vertexCount = uint32_t(vertices.size());
    edgeCount = uint32_t(edges.size());
    faceCount = uint32_t(faces.size());
    texCoordCount = uint32_t(texCoords.size());
    renderDataValid = false;
    if (!renderScratch)
        renderScratch = new RenderScratch;
    RenderScratch& scratch = *renderScratch;

    const size_t nv = vertices.size();
    const size_t ne = edges.size();
    const size_t nf = faces.size();
    const size_t vertexChunks = chunksOf(nv);
    const size_t edgeChunks = chunksOf(ne);
    const size_t faceChunks = chunksOf(nf);
    sizeFor(renderPositions, nv * 3);
    sizeFor(renderNormals, nv * 3);
    sizeFor(scratch.edgeEnds, ne * 2);
    scratch.vertexCounts.resize(vertexChunks);
    scratch.edgeCounts.resize(edgeChunks);
    scratch.vertexRuns.resize(vertexChunks);
    scratch.edgeRuns.resize(edgeChunks);

    // One parallel pass reads every vertex and edge record once: each vertex
    // chunk copies positions and normals and notes its bucket runs; each
    // edge chunk packs the end indices and notes its runs.
    const bool borders = showBorders;
    const Vertex* vertexData = vertices.data();
    tbb::parallel_for(size_t(0), vertexChunks + edgeChunks, [&](size_t task) {
        if (task < vertexChunks) {
            const size_t first = task * kChunk;
            const size_t end = std::min(nv, first + kChunk);
            BucketRuns runs(scratch.vertexCounts[task], scratch.vertexRuns[task],
                            bucketOf(vertexData[first], borders));
            copyVertices(vertexData, first, end, renderPositions.data(), renderNormals.data(),
                         [&](const Vertex& v) { runs.add(bucketOf(v, borders)); });
            runs.finish();
            return;
        }
        task -= vertexChunks;
        const size_t first = task * kChunk;
        const size_t end = std::min(ne, first + kChunk);
        const Edge* edgeData = edges.data();
        uint32_t* ends = scratch.edgeEnds.data() + 2 * first;
        BucketRuns runs(scratch.edgeCounts[task], scratch.edgeRuns[task],
                        bucketOf(edgeData[first], borders));
        for (size_t i = first; i < end; ++i, ends += 2) {
            const Edge& e = edgeData[i];
            if (ends[0] != uint32_t(e.vertex0) || ends[1] != uint32_t(e.vertex1)) {
                ends[0] = uint32_t(e.vertex0);
                ends[1] = uint32_t(e.vertex1);
            }
            runs.add(bucketOf(e, borders));
        }
        runs.finish();
    });

    const std::array<uint32_t, 4> vertexSizes = chunkOffsets(scratch.vertexCounts, scratch.vertexOffsets);
    const std::array<uint32_t, 4> edgeSizes = chunkOffsets(scratch.edgeCounts, scratch.edgeOffsets);
    for (size_t b = 0; b < 4; ++b) {
        vertexBucketSizes[b] = vertexSizes[b];
        edgeBucketSizes[b] = edgeSizes[b];
        sizeFor(vertexBuckets[b], vertexSizes[b]);
        sizeFor(edgeBuckets[b], size_t(edgeSizes[b]) * 2);
    }

    // Then the faces' centres and normals from the packed vertex arrays, and
    // the fill, which replays the runs: vertex indices are written without
    // reading a record, edge ends are copied from the packed array. Each
    // chunk writes its own ranges of the buckets, so every bucket is in
    // index order, as one serial append would leave it.
    const float* positions = renderPositions.data();
    const float* normals = renderNormals.data();
    const int vertexSize = int(nv);
    // Any face's centre or normal may be written.
    noteChangedFrom(SIZE_MAX, SIZE_MAX, 0);
    tbb::parallel_for(size_t(0), faceChunks + vertexChunks + edgeChunks, [&](size_t task) {
        if (task < faceChunks) {
            const size_t end = std::min(nf, (task + 1) * kChunk);
            for (size_t i = task * kChunk; i < end; ++i) {
                Face& f = faces[i];
                Point3 c, m;
                faceCenterAndNormal(f, positions, normals, vertexSize, c, m);
                storeIfChanged(f.center, c);
                storeIfChanged(f.normal, m);
            }
            return;
        }
        task -= faceChunks;
        if (task < vertexChunks)
            fillVertexChunk(task, scratch.vertexRuns[task], scratch.vertexOffsets[task], vertexBuckets);
        else
            fillEdgeChunk(task - vertexChunks, scratch.edgeRuns[task - vertexChunks],
                          scratch.edgeOffsets[task - vertexChunks], scratch.edgeEnds.data(), edgeBuckets);
    });
    scratch.drawnVertices = nv;
    scratch.drawnEdges = ne;
    scratch.drawnBorders = borders;
    renderDataValid = true;
}

void LcMesh::computeNormalsAndRenderData()
{
    if (!renderScratch)
        renderScratch = new RenderScratch;
    std::vector<Point3>& geometric = renderScratch->faceNormals;
    const size_t nf = faces.size();
    sizeFor(geometric, nf);
    // The two passes of computeNormals, the face normals going to the
    // scratch array instead of the records: the sums read the same values
    // in the same order.
    tbb::parallel_for(size_t(0), chunksOf(nf), [&](size_t task) {
        const size_t end = std::min(nf, (task + 1) * kChunk);
        for (size_t f = task * kChunk; f < end; ++f)
            geometric[f] = faceGeometricNormal(int(f));
    });
    const int faceSize = int(nf);
    const size_t nv = vertices.size();
    // Any vertex's normal may be written (the faces' in generateRenderData).
    noteChangedFrom(0, SIZE_MAX, SIZE_MAX);
    tbb::parallel_for(size_t(0), chunksOf(nv), [&](size_t task) {
        const size_t end = std::min(nv, (task + 1) * kChunk);
        for (size_t i = task * kChunk; i < end; ++i) {
            storeVertexNormal(vertices[i], faceSize, [&](int32_t f) { return geometric[size_t(f)]; });
        }
    });
    generateRenderData();
}

LcMesh::ChangeRecording::ChangeRecording(LcMesh& mesh, ChangeRecord& record, bool takeBackup) : mesh(mesh)
{
    if (takeBackup)
        mesh.backupGeometry();
    record = ChangeRecord();
    record.vertexCount = mesh.vertices.size();
    record.edgeCount = mesh.edges.size();
    record.faceCount = mesh.faces.size();
    record.texCoordCount = mesh.texCoords.size();
    record.backup = takeBackup ? mesh.geometryBackup.get() : nullptr;
    mesh.changeRecords.push_back(&record);
}

LcMesh::ChangeRecording::~ChangeRecording()
{
    mesh.changeRecords.pop_back();
}

void LcMesh::computeNormalsAndRenderData(const ChangeRecord& record)
{
    const size_t nv = vertices.size();
    const size_t ne = edges.size();
    const size_t nf = faces.size();
    const size_t v0 = record.vertexCount;
    const size_t e0 = record.edgeCount;
    RenderScratch* made = renderScratch;
    const bool current = renderDataValid && made && made->drawnVertices == v0 && made->drawnEdges == e0 &&
                         made->drawnBorders == showBorders && v0 <= nv && e0 <= ne &&
                         renderPositions.size() == 3 * v0 && renderNormals.size() == 3 * v0 &&
                         made->edgeEnds.size() == 2 * e0 && made->vertexRuns.size() == chunksOf(v0) &&
                         made->edgeRuns.size() == chunksOf(e0) && made->vertexCounts.size() == chunksOf(v0) &&
                         made->edgeCounts.size() == chunksOf(e0);
    if (!current) {
        computeNormalsAndRenderData();
        return;
    }
    RenderScratch& scratch = *made;
    vertexCount = uint32_t(nv);
    edgeCount = uint32_t(ne);
    faceCount = uint32_t(nf);
    texCoordCount = uint32_t(texCoords.size());
    renderDataValid = false;

    // The vertex normals the whole pass would change: those of the vertices
    // whose face lists changed (the rest sum the same normals of the same
    // faces in the same order, renumbering aside) and of the new ones.
    const std::vector<int32_t> changed = listedAndAdded(record.vertices, v0, nv);
    for (int32_t v : changed)
        noteChangedVertex(v);
    const int faceSize = int(nf);
    tbb::parallel_for(size_t(0), changed.size(), [&](size_t k) {
        storeVertexNormal(vertices[size_t(changed[k])], faceSize, [&](int32_t f) { return faceGeometricNormal(f); });
    });
    growKeeping(renderPositions, 3 * nv);
    growKeeping(renderNormals, 3 * nv);
    const Vertex* vertexData = vertices.data();
    for (int32_t v : changed)
        copyVertices(vertexData, size_t(v), size_t(v) + 1, renderPositions.data(), renderNormals.data(),
                     [](const Vertex&) {});

    // Centres and normals of the faces around them: no other face has a
    // corner whose position or normal changed.
    std::vector<int32_t> around;
    for (int32_t v : changed)
        for (int32_t f : vertices[size_t(v)].faces)
            if (f >= 0 && f < faceSize)
                around.push_back(f);
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    for (int32_t f : around)
        noteChangedFace(f);
    const float* positions = renderPositions.data();
    const float* normals = renderNormals.data();
    const int vertexSize = int(nv);
    tbb::parallel_for(size_t(0), around.size(), [&](size_t k) {
        Face& f = faces[size_t(around[k])];
        Point3 c, m;
        faceCenterAndNormal(f, positions, normals, vertexSize, c, m);
        storeIfChanged(f.center, c);
        storeIfChanged(f.normal, m);
    });

    // The buckets: the runs of the chunks holding a changed or new element
    // again, the slots from the first chunk whose runs or edge ends changed
    // on written again (those below keep theirs).
    const bool borders = showBorders;
    const size_t firstVertexChunk =
        refreshRuns(scratch.vertexCounts, scratch.vertexRuns, changed, v0, nv,
                    [&](size_t v) { return bucketOf(vertices[v], borders); });
    const std::vector<int32_t> changedEdges = listedAndAdded(record.edges, e0, ne);
    growKeeping(scratch.edgeEnds, 2 * ne);
    size_t firstEdgeChunk = chunksOf(ne);
    for (int32_t e : changedEdges) {
        uint32_t* ends = scratch.edgeEnds.data() + 2 * size_t(e);
        const Edge& edge = edges[size_t(e)];
        if (size_t(e) >= e0 || ends[0] != uint32_t(edge.vertex0) || ends[1] != uint32_t(edge.vertex1)) {
            ends[0] = uint32_t(edge.vertex0);
            ends[1] = uint32_t(edge.vertex1);
            firstEdgeChunk = std::min(firstEdgeChunk, size_t(e) / kChunk);
        }
    }
    firstEdgeChunk = std::min(firstEdgeChunk, refreshRuns(scratch.edgeCounts, scratch.edgeRuns, changedEdges, e0, ne,
                                                          [&](size_t e) { return bucketOf(edges[e], borders); }));
    const std::array<uint32_t, 4> vertexSizes = chunkOffsets(scratch.vertexCounts, scratch.vertexOffsets);
    const std::array<uint32_t, 4> edgeSizes = chunkOffsets(scratch.edgeCounts, scratch.edgeOffsets);
    for (size_t b = 0; b < 4; ++b) {
        vertexBucketSizes[b] = vertexSizes[b];
        edgeBucketSizes[b] = edgeSizes[b];
        growKeeping(vertexBuckets[b], vertexSizes[b]);
        growKeeping(edgeBuckets[b], size_t(edgeSizes[b]) * 2);
    }
    const size_t vertexChunks = chunksOf(nv);
    const size_t edgeChunks = chunksOf(ne);
    const size_t vertexTasks = vertexChunks - std::min(firstVertexChunk, vertexChunks);
    const size_t edgeTasks = edgeChunks - std::min(firstEdgeChunk, edgeChunks);
    tbb::parallel_for(size_t(0), vertexTasks + edgeTasks, [&](size_t task) {
        if (task < vertexTasks) {
            const size_t chunk = firstVertexChunk + task;
            fillVertexChunk(chunk, scratch.vertexRuns[chunk], scratch.vertexOffsets[chunk], vertexBuckets);
            return;
        }
        const size_t chunk = firstEdgeChunk + (task - vertexTasks);
        fillEdgeChunk(chunk, scratch.edgeRuns[chunk], scratch.edgeOffsets[chunk], scratch.edgeEnds.data(),
                      edgeBuckets);
    });
    scratch.drawnVertices = nv;
    scratch.drawnEdges = ne;
    renderDataValid = true;
}

void LcMesh::freeRenderData()
{
    renderDataValid = false;
    std::vector<float>().swap(renderPositions);
    std::vector<float>().swap(renderNormals);
    for (int b = 0; b < 4; ++b) {
        std::vector<uint32_t>().swap(vertexBuckets[b]);
        std::vector<uint32_t>().swap(edgeBuckets[b]);
        vertexBucketSizes[b] = 0;
        edgeBucketSizes[b] = 0;
    }
    delete renderScratch;
    renderScratch = nullptr;
}

void LcMesh::refreshRenderPositions()
{
    // The face centres: the values updateFaceCenters computes. When the
    // render arrays are sized for the vertices, the positions and normals
    // are rewritten first and the centres read from the packed positions.
    const size_t nv = vertices.size();
    if (renderPositions.size() != nv * 3 || renderNormals.size() != nv * 3) {
        updateFaceCenters();
        return;
    }
    const Vertex* vertexData = vertices.data();
    tbb::parallel_for(size_t(0), chunksOf(nv), [&](size_t task) {
        copyVertices(vertexData, task * kChunk, std::min(nv, (task + 1) * kChunk),
                     renderPositions.data(), renderNormals.data(), [](const Vertex&) {});
    });
    const size_t nf = faces.size();
    const int vertexSize = int(nv);
    const float* positions = renderPositions.data();
    auto fromPacked = [positions](int v) { return packed(positions, v); };
    tbb::parallel_for(size_t(0), chunksOf(nf), [&](size_t task) {
        const size_t end = std::min(nf, (task + 1) * kChunk);
        for (size_t i = task * kChunk; i < end; ++i) {
            Point3 c;
            faceCenter(faces[i], vertexSize, fromPacked, c);
            storeIfChanged(faces[i].center, c);
        }
    });
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// The GL function table of the object for the current context; false (and
// nothing drawn) without a context.
bool readyGl(QOpenGLFunctions_2_0* gl, bool& ready, QOpenGLContext*& context)
{
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        return false;
    if (!ready || context != current) {
        ready = gl->initializeOpenGLFunctions();
        context = current;
    }
    return ready;
}

}  // namespace

// The labels sit at the window positions last stored (vertices: the last
// projection, e.g. on a pointer move; faces: the previous frame's
// transparent pass), 10 pixels right of and above each element.
void LcMesh::drawIndexLabels()
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glColor3f(1.0f, 1.0f, 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(0);
    auto label = [this](int index, float x, float y) {
        scene->drawScreenText(QString::number(index), int(x + 10.0f), int(y + 10.0f));
    };
    glColor3f(1.0f, 0.0f, 0.0f);
    for (int v = 0; v < int(vertices.size()); ++v)
        label(v, vertices[v].windowPosition[0], vertices[v].windowPosition[1]);
    glColor3f(0.0f, 1.0f, 0.0f);
    const int vertexTotal = int(vertices.size());
    for (int e = 0; e < int(edges.size()); ++e) {
        const Edge& edge = edges[e];
        if (edge.vertex0 < 0 || edge.vertex1 < 0 || edge.vertex0 >= vertexTotal ||
            edge.vertex1 >= vertexTotal)
            continue;
        const float* a = vertices[edge.vertex0].windowPosition;
        const float* b = vertices[edge.vertex1].windowPosition;
        label(e, 0.5f * (a[0] + b[0]), 0.5f * (a[1] + b[1]));
    }
    glColor3f(0.0f, 0.0f, 1.0f);
    for (int f = 0; f < int(faces.size()); ++f)
        label(f, faces[f].windowCenter[0], faces[f].windowCenter[1]);
    glPopAttrib();
}

void LcMesh::draw(int pass)
{
    if (hasBusyFeature()) {
        for (LcObjectFeature* feature : qAsConst(features))
            feature->draw(pass);
        return;
    }
    const bool wireframeMesh = preferences ? preferences->getBool("wireframeMesh") : true;
    if (!wireframeMesh)
        return;
    if (pass == 5)
        drawMesh();
    if (pass == 6 && showVertexIndices && scene && readyGl(this, glReady, glContext))
        drawIndexLabels();
    if (pass == 1 && showNormals && readyGl(this, glReady, glContext)) {
        glLineWidth(1.0f);
        glUseProgram(0);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
        glDisable(GL_LIGHTING);
        glBegin(GL_LINES);
        glColor3f(0.0f, 1.0f, 0.0f);
        for (const Vertex& v : vertices) {
            const Point3 tip = v.position + v.normal * normalsSize;
            glVertex3f(v.position.x, v.position.y, v.position.z);
            glVertex3f(tip.x, tip.y, tip.z);
        }
        glColor3f(0.0f, 0.0f, 1.0f);
        for (const Face& f : faces) {
            const Point3 tip = f.center + f.normal * normalsSize;
            glVertex3f(f.center.x, f.center.y, f.center.z);
            glVertex3f(tip.x, tip.y, tip.z);
        }
        glEnd();
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_LINE_SMOOTH);
    }
    for (LcObjectFeature* feature : qAsConst(features))
        feature->draw(pass);
}

void LcMesh::drawMesh()
{
    if (!readyGl(this, glReady, glContext))
        return;
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (antialiasing) {
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
    }
    glEnable(GL_POLYGON_OFFSET_POINT);
    glPolygonOffset(-1.0f, -1.0f);
    glUseProgram(0);
    if (!renderDataValid || vertices.empty()) {
        glDisable(GL_POLYGON_OFFSET_POINT);
        return;
    }

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, renderPositions.data());
    glNormalPointer(GL_FLOAT, 0, renderNormals.data());

    auto drawBucket = [this](GLenum mode, const std::vector<uint32_t>& bucket,
                             const QColor& color, float alpha) {
        if (bucket.empty())
            return;
        setColor(this, color, alpha);
        glDrawElements(mode, GLsizei(bucket.size()), GL_UNSIGNED_INT, bucket.data());
    };

    // Plain and selected elements, then the border ones at their own size;
    // an unselected mesh draws them all in its inactive colour.
    auto drawKind = [&](GLenum mode, const std::vector<uint32_t>(&buckets)[4], auto setSize,
                        float size, float borderSize, const QColor& plain, const QColor& border,
                        const QColor& chosen, const QColor& inactive, float alpha) {
        setSize(size);
        drawBucket(mode, buckets[0], selected ? plain : inactive, alpha);
        drawBucket(mode, buckets[1], selected ? chosen : inactive, alpha);
        if (showBorders) {
            setSize(borderSize);
            drawBucket(mode, buckets[2], selected ? border : inactive, alpha);
            drawBucket(mode, buckets[3], selected ? chosen : inactive, alpha);
        }
    };
    drawKind(GL_POINTS, vertexBuckets, [this](float s) { glPointSize(s); }, vertexSize,
             borderVertexSize, vertexColor, borderVertexColor, selectedVertexColor,
             inactiveVertexColor, vertexAlpha);
    glDisable(GL_POLYGON_OFFSET_POINT);
    drawKind(GL_LINES, edgeBuckets, [this](float w) { glLineWidth(w); }, edgeWidth,
             borderEdgeWidth, edgeColor, borderEdgeColor, selectedEdgeColor, inactiveEdgeColor,
             edgeAlpha);

    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    if (antialiasing) {
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_LINE_SMOOTH);
    }
    glUseProgram(0);
}

int LcMesh::getDepthElementCount()
{
    return isVisible() ? int(faces.size()) : 0;
}

void LcMesh::collectDepthElements(QVector<LcXRayElement>& elements, int objectIndex,
                                  int& counter)
{
    projectFaceCentersToScreen(true);
    const int count = int(faces.size());
    for (int i = 0; i < count && counter + i < elements.size(); ++i) {
        LcXRayElement& element = elements[counter + i];
        element.elementIndex = i;
        element.objectIndex = objectIndex;
        element.depth = faces[i].windowCenter[2];
    }
    counter += count;
}

void LcMesh::drawDepthElement(int face)
{
    if (face < 0 || face >= int(faces.size()) || hasBusyFeature())
        return;
    if (preferences && preferences->getBool("wireframe"))
        return;
    if (!readyGl(this, glReady, glContext))
        return;
    const Face& f = faces[face];
    if (f.count != 3 && f.count != 4)
        return;
    const bool alphaRender = preferences && preferences->getBool("alphaRender");
    const bool smoothShade = preferences ? preferences->getBool("smoothShade") : true;
    const QColor* color = nullptr;
    if (!selected)
        color = alphaRender ? &inactiveAlphaMeshColor : &inactiveMeshColor;
    else if (f.selected)
        color = alphaRender ? &selectedAlphaMeshColor : &selectedMeshColor;
    else
        color = alphaRender ? &alphaMeshColor : &meshColor;
    setColor(this, *color, 1.0f);
    glBegin(f.count == 3 ? GL_TRIANGLES : GL_QUADS);
    if (!smoothShade)
        glNormal3f(f.normal.x, f.normal.y, f.normal.z);
    for (int k = 0; k < f.count; ++k) {
        const Vertex& v = vertices[f.vertices[k]];
        if (smoothShade)
            glNormal3f(v.normal.x, v.normal.y, v.normal.z);
        glVertex3f(v.position.x, v.position.y, v.position.z);
    }
    glEnd();
}
