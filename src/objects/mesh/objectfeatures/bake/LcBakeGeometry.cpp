/*
 * Fills LcBakeState with the mesh the bake runs on, taken either from the owner mesh or from an
 * OBJ cage. bakeGenerateCage drives it: it drops the old geometry, takes one of the two routes and
 * then has the triangles built from the result. The owner route filters faces, subdivides them if
 * asked, maps texture coordinates to vertices and averages normals, in that order, because
 * subdivision replaces the lists the later steps index. The custom route reads bytes into polygon
 * lists and keeps the normals of the file. Faces hold indices into the state's lists, so lists and
 * faces are replaced or emptied together. A cancelled or refused step leaves an empty mesh, over
 * which the following steps loop zero times.
 */
#include "objects/mesh/objectfeatures/bake/LcBakeGeometry.h"

#include "objects/mesh/objectfeatures/bake/LcBakeTriangles.h"
#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"

#include "common/LcFileBytes.h"
#include "common/LcGeometry.h"
#include "common/LcLargeBlocks.h"
#include "common/LcParallel.h"
#include "common/LcMeshFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{
// Reads two consecutive floats, so p must point at the first value of a pair. NaN and infinity
// both fail.
bool finite2(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

bool finite3(const Point3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// texCoordVertex: the vertex of a corner that uses each texture coordinate
// (later faces win), 0 for one no face uses.
void buildTexCoordVertex(LcBakeState& state)
{
    state.report.line("Process...");
    // One entry per pair of floats. This has to run on the final lists, after any subdivision,
    // since the indices of the faces change with it.
    state.texCoordVertex.assign(state.texCoords.size() / 2, 0);
    state.report.line("Process...");
    const size_t count = state.texCoordVertex.size();
    for (const LcBakeFace& face : state.faces)
        for (int c = 0; c < face.cornerCount && c < 4; ++c)
        {
            const int t = face.texCoordIndex[c];
            // Faces made by the subdivision have not been through the index check of the gather,
            // so the range is tested again before the write.
            if (t >= 0 && size_t(t) < count)
                state.texCoordVertex[size_t(t)] = face.vertexIndex[c];
        }
}

void logGathered(LcBakeState& state)
{
    state.report.line("Gathered " + std::to_string(state.vertices.size()) + " vertices, "
                      + std::to_string(state.texCoords.size() / 2) + " texture coordinates and "
                      + std::to_string(state.faces.size()) + " faces");
    state.report.line("Done");
}

// Estimated peak bytes per result face of the subdivision kernel (faces,
// points, texture coordinates, edges and their adjacency lists).
constexpr size_t kSubdivisionBytesPerFace = 160;
// A cap that holds whatever the memory size: 50,000,000 faces at 160 bytes are 8 GB. With less
// than about 16 GB of physical memory the memory test in bakeSubdivideMesh is therefore the
// stricter of the two.
constexpr size_t kMaxSubdivisionFaces = 50000000;

size_t halfPhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it has no answer. The largest size_t then makes the memory test pass,
    // and the fixed face cap decides alone.
    if (pages <= 0 || pageSize <= 0)
        return std::numeric_limits<size_t>::max();
    // Halving before the multiplication keeps the product small. With 4,194,304 pages of 4096
    // bytes this gives 8 GiB of 16.
    return size_t(pages) / 2 * size_t(pageSize);
}

// out[i] = copy(i, out[i]) for i in [0, count): the array asks for 2 MiB
// pages before its first write (small pages touched for the first time cost
// more than the copy), and each slice is filled in parallel with a turn of
// the event loop after it. False on Escape (out is then incomplete).
template <typename T, typename Copy>
bool copyInSlices(std::vector<T>& out, size_t count, const LcBakeReport& report, const Copy& copy)
{
    constexpr size_t kSliceBytes = size_t(16) << 20;
    // Elements per slice, at least one even for a huge T. For float it is 16 MiB / 4 = 4,194,304
    // values.
    const size_t slice = std::max<size_t>(1, kSliceBytes / sizeof(T));
    // The whole capacity is taken up front, so the resize of each slice never moves the array and
    // the page advice stays with the block that is filled.
    out.reserve(count);
    lcAdviseLargePages(out.data(), count * sizeof(T));
    for (size_t begin = 0; begin < count; begin += slice)
    {
        const size_t end = std::min(count, begin + slice);
        // The new elements are value-initialised here, before the workers write to them. A copy
        // function may therefore set only some fields, as the face copy in bakeSubdivideMesh does,
        // and the rest keep their defaults.
        out.resize(end);
        T* data = out.data();
        // The chunk bounds count from the start of the slice, hence the added begin. Each index is
        // handed to one worker only, so copy needs no lock as long as it writes just its own
        // element.
        lcparallel::forChunks(end - begin, [&](size_t from, size_t to) {
            for (size_t i = begin + from; i != begin + to; ++i)
                copy(i, data[i]);
        });
        if (report.yieldCancelled())
            return false;
    }
    return true;
}

// Clears the faces along with the lists they index, so that no face is left pointing into an empty
// list. vertexNormals and texCoordVertex are not touched; a caller that has filled them must deal
// with them itself.
void emptyBakeMesh(LcBakeState& state)
{
    state.faces.clear();
    state.vertices.clear();
    state.texCoords.clear();
}

// Shrinks v in slices and frees it, with a turn of the event loop after
// each slice. False on Escape.
template <typename T>
bool freeInSlices(std::vector<T>& v, const LcBakeReport& report)
{
    constexpr size_t kSliceBytes = size_t(16) << 20;
    const size_t slice = std::max<size_t>(1, kSliceBytes / sizeof(T));
    // Shrinking destroys elements from the back but keeps the capacity; the block itself goes in
    // the swap below. A list of 40 MiB shrinks to 24 and then 8 MiB, and the swap frees the rest.
    while (v.size() > slice)
    {
        v.resize(v.size() - slice);
        if (report.yieldCancelled())
            return false;
    }
    std::vector<T>().swap(v);
    return !report.yieldCancelled();
}

// Frees a finished level's kernel a list at a time: its destructor would
// free millions of adjacency entries in one long stretch without a turn.
// False on Escape (the kernel's destructor frees the rest).
bool releaseWithTurns(CatmullClarkMesh& cc, const LcBakeReport& report)
{
    auto free = [&report](auto& v) { return freeInSlices(v, report); };
    // The chain stops at the first list interrupted by Escape. vertices, uvs and newFaces are
    // missing here because runSubdivision has already moved them into the request, so this must
    // run after those moves.
    return free(cc.vertexNeighbours) && free(cc.vertexNeighbourEdges) && free(cc.vertexIncidentEdges)
           && free(cc.vertexFaces) && free(cc.uvNeighbours) && free(cc.uvNeighbourEdges) && free(cc.uvIncidentEdges)
           && free(cc.uvFaces) && free(cc.edgeFaces) && free(cc.uvEdgeFaces) && free(cc.faceEdges)
           && free(cc.faceUVEdges) && free(cc.edges) && free(cc.uvEdges) && free(cc.faces) && free(cc.facePoints)
           && free(cc.edgePoints) && free(cc.faceUVPoints) && free(cc.uvEdgePoints) && free(cc.previousVertices)
           && free(cc.previousUVs);
}

// One level after another on fresh kernels; the request's lists hold the
// last level afterwards. False when the run was cancelled between two chunks of the copies or
// between two levels; the request then holds nothing to keep.
bool runSubdivision(SubdivisionRequest& request, const LcBakeState& state)
{
    const LcBakeReport& report = state.report;
    // The same lower bound as in bakePredictedFaces, so that the prediction speaks of the number
    // of levels really run.
    const int levels = std::max(1, request.levels);
    for (int level = 0; level < levels; ++level)
    {
        CatmullClarkMesh cc;
        if (level == 0)
        {
            // The first level reads the state and the later ones read the request. The state is
            // not changed here, and bakeSubdivideMesh replaces its lists only when everything has
            // succeeded.
            cc.vertices.reserve(state.vertices.size());
            for (size_t i = 0; i < state.vertices.size(); ++i)
            {
                if (report.turnCancelled(i))
                    return false;
                const Point3& p = state.vertices[i];
                cc.addVertex(p.x, p.y, p.z, 1);
            }
            for (size_t t = 0; t < state.texCoords.size() / 2; ++t)
            {
                if (report.turnCancelled(t))
                    return false;
                cc.addTexCoord(state.texCoords[2 * t], state.texCoords[2 * t + 1]);
            }
            for (size_t i = 0; i < state.faces.size(); ++i)
            {
                if (report.turnCancelled(i))
                    return false;
                const LcBakeFace& f = state.faces[i];
                // All four slots are copied even for a triangle; the corner count passed along
                // tells how many of them belong to the face.
                int32_t v[4], t[4];
                for (int c = 0; c < 4; ++c)
                {
                    v[c] = f.vertexIndex[c];
                    t[c] = f.texCoordIndex[c];
                }
                cc.addFace(f.cornerCount, v, t, 1);
            }
        }
        else
        {
            // The request still holds the previous level while the kernel is filled from it, so
            // both copies exist until the moves at the end of this pass.
            cc.vertices.reserve(request.vertices.size());
            for (size_t i = 0; i < request.vertices.size(); ++i)
            {
                if (report.turnCancelled(i))
                    return false;
                const CatmullClarkMesh::Vertex& p = request.vertices[i];
                cc.addVertex(p.x, p.y, p.z, 1);
            }
            for (size_t i = 0; i < request.uvs.size(); ++i)
            {
                if (report.turnCancelled(i))
                    return false;
                cc.addTexCoord(request.uvs[i].u, request.uvs[i].v);
            }
            for (size_t i = 0; i < request.faces.size(); ++i)
            {
                if (report.turnCancelled(i))
                    return false;
                const CatmullClarkMesh::Face& f = request.faces[i];
                cc.addFace(f.cornerCount, f.vertices, f.texCoords, 1);
            }
        }
        // The kernel gives the window its turns between its steps and
        // slices of its loops, and stops there on Escape.
        if (report.pause)
            cc.pause = [&report]() { return report.yieldCancelled(); };
        cc.subdivideWithUVs(request.smoothUV, request.keepMeshBorder, request.keepUVBorder);
        // Leaves before the moves below, so the lists of an interrupted kernel never reach the
        // request.
        if (cc.abandoned)
            return false;
        // The kernel ends with the level: its lists are taken, not copied.
        request.vertices = std::move(cc.vertices);
        request.uvs = std::move(cc.uvs);
        // The result faces are in newFaces; cc.faces is freed with the kernel's other lists in
        // releaseWithTurns.
        request.faces = std::move(cc.newFaces);
        if (!releaseWithTurns(cc, report))
            return false;
    }
    return true;
}
} // namespace

// Catmull-Clark makes one quad per corner, so a quad gives four faces and a triangle three.
// Multiplying by four is exact for quads and an upper bound otherwise: 1000 faces at 3 levels
// predict 64,000. The test comes before each multiplication, so the product cannot wrap to a small
// number that would pass the memory check.
size_t bakePredictedFaces(size_t faceCount, int levels)
{
    size_t faces = faceCount;
    for (int l = 0; l < std::max(1, levels); ++l)
    {
        if (faces > std::numeric_limits<size_t>::max() / 4)
            return std::numeric_limits<size_t>::max();
        faces *= 4;
    }
    return faces;
}

// Subdivides into the request, copies that into local lists and swaps them into the state at the
// very end. On refusal, Escape or a failed allocation the state is emptied; the unsubdivided mesh
// is not kept as a substitute, and the caller is told only through the report and the empty lists.
void bakeSubdivideMesh(LcBakeState& state)
{
    const LcBakeOptions& o = state.options;
    if (!o.subdivide)
        return;
    const LcBakeReport& report = state.report;
    report.line("Subdivide mesh...");
    SubdivisionRequest request;
    request.levels = o.subdivideLevels;
    request.smoothUV = o.smoothUV;
    request.keepMeshBorder = o.keepBorder;
    request.keepUVBorder = o.keepUVBorder;
    request.hasUVs = true;

    // Refused before the kernel runs: a level count that cannot fit.
    const size_t predicted = bakePredictedFaces(state.faces.size(), o.subdivideLevels);
    // The budget is divided by the bytes per face rather than the prediction multiplied, so a
    // saturated prediction cannot overflow. 12,000 faces at 6 levels predict 49,152,000 and pass
    // the cap; at 7 levels they predict 196,608,000 and are refused.
    if (predicted > kMaxSubdivisionFaces || predicted > halfPhysicalMemory() / kSubdivisionBytesPerFace)
    {
        report.warning("Couldn't allocate enough memory!");
        emptyBakeMesh(state);
        return;
    }
    try
    {
        if (!runSubdivision(request, state))
        {
            // Cancelled: the run ends, so a half-made mesh is not kept.
            emptyBakeMesh(state);
            return;
        }
        // The copies of a subdivided cage are long too: parallel slices on
        // 2 MiB pages, a look at the event loop between slices, and Escape
        // drops the cage.
        std::vector<LcBakeFace> faces;
        // All three lists are built beside the state, because the new faces index the new vertices
        // and texture coordinates; a stop after the first copy must not leave a mixture.
        std::vector<Point3> vertices;
        std::vector<float> texCoords;
        const bool copied =
            copyInSlices(faces, request.faces.size(), report,
                         [&](size_t i, LcBakeFace& face) {
                             const CatmullClarkMesh::Face& f = request.faces[i];
                             face.cornerCount = f.cornerCount;
                             for (int c = 0; c < 4; ++c)
                             {
                                 face.vertexIndex[c] = f.vertices[c];
                                 face.texCoordIndex[c] = f.texCoords[c];
                             }
                         })
            && copyInSlices(vertices, request.vertices.size(), report,
                            [&](size_t i, Point3& p) {
                                const CatmullClarkMesh::Vertex& v = request.vertices[i];
                                p = Point3(v.x, v.y, v.z);
                            })
            && copyInSlices(texCoords, request.uvs.size() * 2, report, [&](size_t i, float& value) {
                   // The pairs are flattened into u, v, u, v: value 7 is the v of pair 3.
                   const CatmullClarkMesh::TexCoord& t = request.uvs[i / 2];
                   value = i % 2 == 0 ? t.u : t.v;
               });
        if (!copied)
        {
            emptyBakeMesh(state);
            return;
        }
        // Swapping does not allocate, so once the copies are done nothing can fail halfway. The
        // old lists end up in the locals and are freed at the end of the block.
        state.faces.swap(faces);
        state.vertices.swap(vertices);
        state.texCoords.swap(texCoords);
    }
    catch (const std::bad_alloc&)
    {
        report.warning("Couldn't allocate enough memory!");
        emptyBakeMesh(state);
        return;
    }
    catch (const std::length_error&)
    {
        // A vector throws length_error rather than bad_alloc when it is asked for more elements
        // than it can ever hold; to the user it is the same failure.
        report.warning("Couldn't allocate enough memory!");
        emptyBakeMesh(state);
        return;
    }
    report.line("Done");
}

// Works in two passes: the first marks and counts the valid faces, so that nothing in the geometry
// lists is written when there are none, and the second copies the marked ones. Returns true even
// when the subdivision afterwards emptied the mesh, because the result speaks of the faces
// gathered before it.
bool bakeGatherGeometry(LcBakeState& state, const LcBakeSourceMesh& mesh, std::vector<uint8_t>* marks)
{
    const LcBakeReport& report = state.report;
    report.line("Gather geometry...");
    state.cageReady = false;
    const size_t vertexCount = mesh.positions.size();
    const size_t texCount = mesh.texCoords.size() / 2;
    std::vector<uint8_t> valid(mesh.faces.size(), 0);
    size_t count = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f)
    {
        const LcBakeSourceFace& face = mesh.faces[f];
        // Other corner counts are left out, not split as in the custom cage, and the loop below
        // does not run for them.
        bool ok = face.cornerCount == 3 || face.cornerCount == 4;
        for (int c = 0; ok && c < face.cornerCount; ++c)
        {
            const int v = face.vertexIndex[c], t = face.texCoordIndex[c];
            // The range tests stand before the reads they protect; the evaluation stops at the
            // first that fails, so no position or texture coordinate is read through a bad index.
            ok = v >= 0 && size_t(v) < vertexCount && t >= 0 && size_t(t) < texCount
                 && finite3(mesh.positions[size_t(v)]) && finite2(&mesh.texCoords[2 * size_t(t)]);
        }
        valid[f] = ok ? 1 : 0;
        count += ok;
    }
    // Handed out before the early return, so the caller gets its marks, all zero, also when no
    // face is valid.
    if (marks)
        *marks = valid;
    if (count == 0)
    {
        report.warning("The mesh has no valid texture coordinates!");
        return false;
    }
    if (count < mesh.faces.size())
        report.warning("The mesh has some invalid texture coordinates!");
    report.line("Found " + std::to_string(count) + " valid faces...");
    report.line("Gather " + std::to_string(vertexCount) + " vertices...");
    // Vertices no valid face uses are copied too, which lets the faces keep their indices without
    // remapping.
    state.vertices = mesh.positions;
    report.line("Gather " + std::to_string(texCount) + " texture coordinates...");
    // texCount is rounded down, so an odd float at the end of the source list is dropped.
    state.texCoords.assign(mesh.texCoords.begin(), mesh.texCoords.begin() + long(2 * texCount));
    report.line("Gather " + std::to_string(mesh.faces.size()) + " faces...");
    state.faces.clear();
    state.faces.reserve(count);
    for (size_t f = 0; f < mesh.faces.size(); ++f)
    {
        if (!valid[f])
            continue;
        const LcBakeSourceFace& src = mesh.faces[f];
        LcBakeFace face;
        face.cornerCount = src.cornerCount;
        for (int c = 0; c < src.cornerCount; ++c)
        {
            face.vertexIndex[c] = src.vertexIndex[c];
            face.texCoordIndex[c] = src.texCoordIndex[c];
        }
        state.faces.push_back(face);
    }
    // Must come before the map below, which would otherwise describe texture coordinates that no
    // longer exist.
    bakeSubdivideMesh(state);
    buildTexCoordVertex(state);
    logGathered(state);
    return true;
}

// Runs in three stages: a normal per face in parallel, their sums per vertex on one thread, then
// the means in parallel. Needs indices in range, since they are used unchecked. An empty mesh
// passes through and ends with no normals.
void bakeBuildNormals(LcBakeState& state)
{
    const LcBakeReport& report = state.report;
    report.line("Build normals...");
    const size_t vertexCount = state.vertices.size();
    // Escape between two chunks drops the cage: the run ends.
    auto dropped = [&state]() {
        emptyBakeMesh(state);
        state.vertexNormals.clear();
    };
    // Each face its own normal, in parallel slices.
    const bool faceNormals = report.forEachWithTurns(state.faces.size(), [&](size_t f) {
        LcBakeFace& face = state.faces[f];
        Point3 n;
        if (face.cornerCount == 3)
            n = triangleNormal(state.vertices[size_t(face.vertexIndex[0])], state.vertices[size_t(face.vertexIndex[1])],
                               state.vertices[size_t(face.vertexIndex[2])]);
        else
        {
            // Each worker keeps its own buffer, so there is no allocation for every face. It still
            // holds the corners of the previous face and has to be cleared first.
            thread_local std::vector<Point3> corners;
            corners.clear();
            for (int c = 0; c < face.cornerCount; ++c)
                corners.push_back(state.vertices[size_t(face.vertexIndex[c])]);
            n = polygonNormalFromPoints(corners);
        }
        face.faceNormal[0] = n.x;
        face.faceNormal[1] = n.y;
        face.faceNormal[2] = n.z;
    });
    if (!faceNormals)
        return dropped();
    // The sums stay in face order (one thread), so that every vertex adds
    // its faces as it always did.
    LcBakeFilledArray<Point3> sums(vertexCount, Point3());
    if (report.yieldCancelled())
        return dropped();
    LcBakeFilledArray<uint32_t> counts(vertexCount, 0);
    for (size_t f = 0; f < state.faces.size(); ++f)
    {
        if (report.turnCancelled(f))
            return dropped();
        const LcBakeFace& face = state.faces[f];
        for (int c = 0; c < face.cornerCount; ++c)
        {
            const size_t v = size_t(face.vertexIndex[c]);
            // A face adds its normal once for each corner, without a weight for its area or angle
            // beyond what the length of the normal carries.
            sums[v] += Point3(face.faceNormal[0], face.faceNormal[1], face.faceNormal[2]);
            ++counts[v];
        }
    }
    if (report.yieldCancelled())
        return dropped();
    state.vertexNormals.reserve(vertexCount);
    // The advice has to stand between reserve, which provides the block, and resize, which writes
    // to it for the first time.
    lcAdviseLargePages(state.vertexNormals.data(), vertexCount * sizeof(Point3));
    state.vertexNormals.resize(vertexCount);
    const bool averaged =
        report.forEachWithTurns(vertexCount, [&](size_t v) {
            // The mean is not brought back to unit length: (0, 0, 1) and (1, 0, 0) give (0.5, 0,
            // 0.5). The test on the count avoids a division by zero for unused vertices.
            state.vertexNormals[v] = counts[v] > 0 ? sums[v] / float(counts[v]) : Point3(1.0f, 0.0f, 0.0f);
        })
        && report.forEachWithTurns(state.faces.size(), [&](size_t f) {
               // There is one normal per vertex here, so both share an index. Custom cages have
               // separate normal indices, which is why faces store them at all.
               LcBakeFace& face = state.faces[f];
               for (int c = 0; c < face.cornerCount; ++c)
                   face.normalIndex[c] = face.vertexIndex[c];
           });
    if (!averaged)
        return dropped();
    report.line("Done");
}

bool bakeGatherCustomCageLists(LcBakeState& state, const LcPolygonLists& lists)
{
    const LcBakeReport& report = state.report;
    for (const std::string& w : lists.warnings)
        report.line("Warning: " + w);
    // The length is compared as well as the count, because the loops below read three floats for
    // each normal up to normalCount.
    if (lists.normalCount == 0 || lists.objNormals.size() != 3 * lists.normalCount)
    {
        if (report.endProgress)
            report.endProgress();
        report.warning("The custom cage mesh has no normals!");
        return false;
    }
    const size_t vertexCount = lists.vertexCount(), texCount = lists.texCoordCount();
    const size_t normalCount = lists.normalCount;
    const bool withTex = !lists.cornerTexCoords.empty(), withNormals = !lists.cornerNormals.empty();
    std::vector<uint8_t> valid(lists.faceCount(), 0);
    size_t count = 0;
    for (size_t f = 0; f < lists.faceCount(); ++f)
    {
        const uint32_t begin = lists.faceStarts[f], end = lists.faceStarts[f + 1];
        // Every index is checked and every value must be a number: a face
        // without texture or normal indices has nothing to bake.
        bool ok = end - begin >= 3 && withTex && withNormals;
        for (uint32_t k = begin; ok && k < end; ++k)
        {
            // The three lists run in parallel by corner. Reading the last two is allowed only
            // because ok already requires them not to be empty.
            const int32_t v = lists.corners[k], t = lists.cornerTexCoords[k], n = lists.cornerNormals[k];
            ok = v >= 0 && size_t(v) < vertexCount && t >= 0 && size_t(t) < texCount && n >= 0
                 && size_t(n) < normalCount && std::isfinite(lists.positions[3 * size_t(v)])
                 && std::isfinite(lists.positions[3 * size_t(v) + 1]) && std::isfinite(lists.positions[3 * size_t(v) + 2])
                 && finite2(&lists.texCoords[2 * size_t(t)]) && std::isfinite(lists.objNormals[3 * size_t(n)])
                 && std::isfinite(lists.objNormals[3 * size_t(n) + 1])
                 && std::isfinite(lists.objNormals[3 * size_t(n) + 2]);
        }
        valid[f] = ok ? 1 : 0;
        count += ok;
    }
    if (count == 0)
    {
        report.warning("The mesh has no valid texture coordinates!");
        return false;
    }
    if (count < lists.faceCount())
        report.warning("The mesh has some invalid texture coordinates!");
    report.line("Found " + std::to_string(count) + " valid faces...");

    report.line("Gather " + std::to_string(vertexCount) + " vertices...");
    state.vertices.resize(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
        state.vertices[v] = Point3(lists.positions[3 * v], lists.positions[3 * v + 1], lists.positions[3 * v + 2]);
    report.line("Gather " + std::to_string(normalCount) + " normals...");
    // The normals stay a list of their own, whose length may differ from that of the vertices.
    state.vertexNormals.resize(normalCount);
    for (size_t n = 0; n < normalCount; ++n)
        state.vertexNormals[n] = Point3(lists.objNormals[3 * n], lists.objNormals[3 * n + 1], lists.objNormals[3 * n + 2]);
    report.line("Gather " + std::to_string(texCount) + " texture coordinates...");
    state.texCoords.assign(lists.texCoords.begin(), lists.texCoords.begin() + long(2 * texCount));

    report.line("Gather " + std::to_string(lists.faceCount()) + " faces...");
    state.faces.clear();
    size_t fanned = 0;
    for (size_t f = 0; f < lists.faceCount(); ++f)
    {
        if (!valid[f])
            continue;
        const uint32_t begin = lists.faceStarts[f], size = lists.faceStarts[f + 1] - begin;
        auto append = [&](const uint32_t* corners, int cornerCount) {
            LcBakeFace face;
            face.cornerCount = cornerCount;
            for (int c = 0; c < cornerCount; ++c)
            {
                face.vertexIndex[c] = lists.corners[corners[c]];
                face.texCoordIndex[c] = lists.cornerTexCoords[corners[c]];
                face.normalIndex[c] = lists.cornerNormals[corners[c]];
            }
            // The face normal is not computed from the positions but taken from the normal of the
            // last corner. Triangles of one fan end on different corners and so can get different
            // face normals.
            const Point3& n = state.vertexNormals[size_t(face.normalIndex[cornerCount - 1])];
            face.faceNormal[0] = n.x;
            face.faceNormal[1] = n.y;
            face.faceNormal[2] = n.z;
            state.faces.push_back(face);
        };
        if (size <= 4)
        {
            // For a triangle the fourth entry lies past the face, but append reads only as many
            // entries as the corner count it is given.
            const uint32_t corners[4] = {begin, begin + 1, begin + 2, begin + 3};
            append(corners, int(size));
            continue;
        }
        // A face of more than four corners becomes a fan of triangles.
        ++fanned;
        // Six corners give k = 1 to 4 and the triangles (0, 1, 2), (0, 2, 3), (0, 3, 4) and (0, 4,
        // 5), so state.faces can end up longer than the count of valid faces.
        for (uint32_t k = 1; k + 1 < size; ++k)
        {
            const uint32_t corners[3] = {begin, begin + k, begin + k + 1};
            append(corners, 3);
        }
    }
    if (fanned > 0)
        report.line("Split " + std::to_string(fanned) + " faces of more than four corners into triangles");
    buildTexCoordVertex(state);
    logGathered(state);
    return true;
}

bool bakeGatherCustomCageBytes(LcBakeState& state, const char* data, size_t size)
{
    LcPolygonLists lists;
    std::string error;
    if (!lcReadObj(data, size, lists, error, true))
    {
        // The reader's own message goes to the log as a line, while the warning keeps the general
        // wording also used when the file cannot be opened.
        state.report.line("Warning: " + error);
        if (state.report.endProgress)
            state.report.endProgress();
        state.report.warning("Couldn't load custom cage file!");
        return false;
    }
    return bakeGatherCustomCageLists(state, lists);
}

bool bakeGatherCustomCage(LcBakeState& state)
{
    const LcBakeReport& report = state.report;
    report.line("Gather custom geometry...");
    state.cageReady = false;
    report.line("Read custom cage " + state.options.cageFile);
    LcFileBytes bytes;
    if (!bytes.open(state.options.cageFile))
    {
        if (report.endProgress)
            report.endProgress();
        report.warning("Couldn't load custom cage file!");
        return false;
    }
    // bytes has to stay alive until this call returns, as the pointer passed down comes from it.
    return bakeGatherCustomCageBytes(state, bytes.data(), bytes.size());
}

// marks is written only on the owner route; with a custom cage the caller's vector keeps its
// former content. A failed custom gather clears the lists, while a failed owner gather returns
// before it has filled them. The triangles are built in either case and cageReady is set, so the
// flag says that the rebuild has ended, not that there are faces to bake.
void bakeGenerateCage(LcBakeState& state, const LcBakeSourceMesh& mesh, std::vector<uint8_t>* marks)
{
    state.report.line("Generate cage...");
    state.releaseGeometry();
    if (state.options.useCustomCage)
    {
        if (!bakeGatherCustomCage(state))
        {
            state.faces.clear();
            state.vertices.clear();
            state.vertexNormals.clear();
            state.texCoords.clear();
            state.texCoordVertex.clear();
        }
    }
    else if (bakeGatherGeometry(state, mesh, marks))
        bakeBuildNormals(state);
    bakeGenerateTriangles(state);
    state.cageReady = true;
}
