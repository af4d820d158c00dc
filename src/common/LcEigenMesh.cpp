/*
 * Holds a polygon mesh in Eigen matrices, with up to maxCorners vertex indices per face row and
 * cornerCounts telling how many of them are in use. Callers size the matrices first, then fill
 * them through the setters; computeNormals derives face and vertex normals from the result, and
 * computeStats measures it. The quadrangulating and triangulating passes rewrite the faces in
 * place, append the pieces cut off and drop the renderer. Drawing is lazy: draw builds a renderer
 * from the matrices when renderDataValid is false, and that copy serves until releaseRenderer
 * discards it.
 */
#include "common/LcEigenMesh.h"
#include "common/LcCornerGroups.h"

#include "common/LcGeometry.h"
#include "common/LcLargePages.h"
#include "common/LcMeshRenderer.h"

#include <Eigen/Geometry>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <cstdlib>
#include <limits>

namespace
{
// Consistency checks of the normals report under this source name.
const char* const checkFile = "src\\common\\eigenmesh";

// Faces with more corners than this skip the polygon splitter and are cut as a plain fan in
// splitFace.
constexpr uint32_t maxSplitterCorners = 64;
} // namespace

LcEigenMesh::LcEigenMesh(const LcMeshHooks& hooks, QObject* parent) : QObject(parent), hooks(hooks) {}

LcEigenMesh::~LcEigenMesh()
{
    // The renderer is a raw pointer owned by this mesh, and clear deletes it.
    clear();
}

bool LcEigenMesh::yUp() const
{
    // Without a hook the mesh counts as y-up.
    return hooks.yUp ? hooks.yUp() : true;
}

// Empties the data but leaves hasColors and hasTexCoords as they are, so a later resizeVertices
// allocates colours again without a new call to enableVertexColors. F keeps its column count while
// losing its rows.
void LcEigenMesh::clear()
{
    V.resize(0, 3);
    N.resize(0, 3);
    FN.resize(0, 3);
    TC.resize(0, 2);
    F.resize(0, F.cols());
    C.resize(0, 3);
    numVertices = numFaces = 0;
    cornerCounts.clear();
    valences.clear();
    visible = false;
    releaseRenderer();
}

// Drops the drawing copy of the mesh. Clearing renderDataValid makes the next draw of a visible
// mesh build a new one, so call this after editing a mesh that has already been drawn.
void LcEigenMesh::releaseRenderer()
{
    delete renderer;
    renderer = nullptr;
    renderDataValid = false;
}

// Sizes positions, normals and, when enabled, colours together so that their row counts agree.
// With keep, the rows up to the smaller of the old and new counts survive. Added rows hold unset
// values until they are written, and without keep that goes for the whole matrix.
void LcEigenMesh::resizeVertices(uint32_t count, bool keep)
{
    if (count == 0)
    {
        V.resize(0, 3);
        N.resize(0, 3);
        C.resize(0, 3);
    }
    else if (keep)
    {
        V.conservativeResize(count, 3);
        N.conservativeResize(count, 3);
        if (hasColors)
            C.conservativeResize(count, 3);
    }
    else
    {
        V.resize(count, 3);
        N.resize(count, 3);
        lcAdviseLargePagesOf(V);
        lcAdviseLargePagesOf(N);
        if (hasColors)
            C.resize(count, 3);
    }
    // setFaceVertex tests indices against this count, so the vertices must be sized before faces
    // are filled.
    numVertices = count;
}

// Sizes the face matrices to `count` rows of `corners` columns. With keep, old indices stay in
// place, but narrowing cuts off the columns past the new width: going from 6 to 3 leaves each face
// its first three corners.
void LcEigenMesh::resizeFaces(uint32_t count, uint32_t corners, bool keep)
{
    if (keep)
    {
        F.conservativeResize(count, corners);
        FN.conservativeResize(count, 3);
    }
    else
    {
        F.resize(count, corners);
        FN.resize(count, 3);
        lcAdviseLargePagesOf(F);
        lcAdviseLargePagesOf(FN);
    }
    // The texture indices are reset to -1 even with keep, so a caller that needs the old ones must
    // save them first, as triangulate does.
    if (hasTexCoords)
        FTC = Eigen::MatrixXi::Constant(count, corners, -1);
    maxCorners = corners;
    numFaces = count;
    // New faces start with zero corners and take part in nothing until their count is set. Entries
    // that already existed hold their old count.
    cornerCounts.resize(count, 0);
}

// Turning colours on sizes C for the present vertices without giving them values; each one has to
// be set afterwards.
void LcEigenMesh::enableVertexColors(bool on)
{
    if (on)
        C.resize(numVertices, 3);
    else
        C.resize(0, 3);
    hasColors = on;
}

// Sizes the coordinate table only. The per-corner indices in FTC get their size in resizeFaces, so
// enable coordinates before that call if setFaceTexCoord is going to be used.
void LcEigenMesh::enableTexCoords(bool on, uint32_t count)
{
    if (on)
        TC.conservativeResize(count, 2);
    else
        TC.resize(0, 2);
    hasTexCoords = on;
}

void LcEigenMesh::setVertex(uint32_t i, float x, float y, float z)
{
    V.row(i) << x, y, z;
}

void LcEigenMesh::setVertexFromPoint(uint32_t i, const Point3& p)
{
    V.row(i) << p.x, p.y, p.z;
}

// Needs enableVertexColors(true) beforehand, since C has no rows otherwise.
void LcEigenMesh::setVertexColor(uint32_t i, uint8_t r, uint8_t g, uint8_t b)
{
    C(i, 0) = r;
    C(i, 1) = g;
    C(i, 2) = b;
}

void LcEigenMesh::setTexCoord(uint32_t i, float u, float v)
{
    TC(i, 0) = u;
    TC(i, 1) = v;
}

void LcEigenMesh::setFaceCornerCount(uint32_t face, uint32_t count)
{
    cornerCounts[face] = count;
}

void LcEigenMesh::setFaceVertex(uint32_t face, uint32_t corner, int32_t vertex)
{
    // An index outside the present vertices is ignored and the entry stays as it was.
    if (vertex >= 0 && uint32_t(vertex) < numVertices)
        F(face, corner) = vertex;
}

void LcEigenMesh::setFaceTexCoord(uint32_t face, uint32_t corner, int32_t texCoord)
{
    FTC(face, corner) = texCoord;
}

Point3 LcEigenMesh::getVertex(uint32_t i) const
{
    return Point3(float(V(i, 0)), float(V(i, 1)), float(V(i, 2)));
}

void LcEigenMesh::copyVertexTo(uint32_t i, Point3& p) const
{
    p = getVertex(i);
}

int32_t LcEigenMesh::getFaceVertex(uint32_t face, uint32_t corner) const
{
    return F(face, corner);
}

void LcEigenMesh::getFaceVertices(uint32_t face, std::vector<int32_t>& list) const
{
    list.clear();
    for (uint32_t k = 0; k < cornerCounts[face]; ++k)
        list.push_back(F(face, k));
}

// The array comes from malloc and passes to the caller, who must release it with free, not delete.
// It holds x, y, z per vertex without gaps, so vertex 2 starts at element 6. The extra byte keeps
// the request above zero for a mesh without vertices.
float* LcEigenMesh::newFloatPositions() const
{
    float* out = static_cast<float*>(std::malloc(sizeof(float) * 3 * size_t(numVertices) + 1));
    for (uint32_t i = 0; i < numVertices; ++i)
        for (int c = 0; c < 3; ++c)
            out[3 * size_t(i) + size_t(c)] = float(V(i, c));
    return out;
}

// Same layout and ownership as newFloatPositions. N must have a row for each vertex.
float* LcEigenMesh::newFloatNormals() const
{
    float* out = static_cast<float*>(std::malloc(sizeof(float) * 3 * size_t(numVertices) + 1));
    for (uint32_t i = 0; i < numVertices; ++i)
        for (int c = 0; c < 3; ++c)
            out[3 * size_t(i) + size_t(c)] = float(N(i, c));
    return out;
}

// The valence here is the number of face corners that use a vertex, not its number of edges. In a
// regular quad grid an inner vertex gets 4, which is the value quadrangulate compares against.
void LcEigenMesh::computeVertexValences()
{
    valences.assign(numVertices, 0);
    for (uint32_t i = 0; i < numFaces; ++i)
        for (uint32_t k = 0; k < cornerCounts[i]; ++k)
        {
            const int v = F(i, k);
            if (v >= 0 && uint32_t(v) < numVertices)
                ++valences[size_t(v)];
        }
}

// Neighbours are all vertices sharing a face, not just those joined by an edge: in quad 0 1 2 3,
// vertex 0 gets 1, 2 and 3. Each list holds a vertex once, in the order the faces bring it up. The
// valences are recomputed as a side effect.
void LcEigenMesh::getVertexNeighbours(std::vector<std::vector<int32_t>>& neighbours)
{
    computeVertexValences();
    neighbours.assign(size_t(V.rows()), {});
    for (uint32_t i = 0; i < numFaces; ++i)
        for (uint32_t j = 0; j < cornerCounts[i]; ++j)
        {
            const int a = F(i, j);
            if (a < 0 || a >= V.rows())
                continue;
            auto& list = neighbours[size_t(a)];
            for (uint32_t k = 0; k < cornerCounts[i]; ++k)
            {
                const int b = F(i, k);
                if (k != j && std::find(list.begin(), list.end(), b) == list.end())
                    list.push_back(b);
            }
        }
}

// Works in stages: find faces that cannot be read, compute one normal per face in parallel, report
// degenerate faces, then average the face normals at each vertex. Later stages rely on `skipped`
// to keep bad indices away from the matrices.
void LcEigenMesh::computeNormals()
{
    N.resize(numVertices, 3);
    FN.resize(numFaces, 3);
    lcAdviseLargePagesOf(N);
    lcAdviseLargePagesOf(FN);
    const Eigen::Index rows = F.rows();
    const Eigen::Index vRows = V.rows();
    std::vector<char> skipped(numFaces, 0);
    // Per face, the degeneracy checks that failed (bits: first side, second
    // side, their cross product).
    std::vector<char> degenerate(numFaces, 0);
    // The faces are checked in parallel first; only a mesh with a failing
    // face goes through the reporting pass below, which reports every
    // failure in face order. Either way a face with a corner out of range is
    // then left out, so nothing is read outside the vertex matrix.
    const int64_t inRange = std::min<int64_t>(int64_t(numVertices), int64_t(vRows));
    // Starts as failed when F has too few rows or fewer than three columns, because the parallel
    // check below would itself read outside the matrix then.
    std::atomic<bool> anyFailed(Eigen::Index(numFaces) > rows || (numFaces > 0 && F.cols() < 3));
    if (!anyFailed.load())
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, numFaces, 8192), [&](const tbb::blocked_range<uint32_t>& r) {
            bool failed = false;
            for (uint32_t i = r.begin(); i != r.end() && !failed; ++i)
            {
                // At least three corners are checked even if the face claims fewer, since the
                // normal below reads the first three regardless. A count of 2 checks 3 corners; a
                // count of 6 in a four-column matrix checks 4.
                const uint32_t corners = std::max<uint32_t>(3, std::min<uint32_t>(cornerCounts[i], uint32_t(F.cols())));
                for (uint32_t k = 0; k < corners; ++k)
                    failed = failed || F(i, k) < 0 || F(i, k) >= inRange;
            }
            // Tasks only ever raise the flag, so the order in which they finish does not matter.
            if (failed)
                anyFailed = true;
        });
    if (anyFailed.load())
        for (uint32_t i = 0; i < numFaces; ++i)
        {
            auto check = [&](bool ok, const char* expression, int line) {
                if (!ok)
                {
                    skipped[i] = 1;
                    if (hooks.assertFailed)
                        hooks.assertFailed(expression, checkFile, line);
                }
            };
            // Must come first: a face without a row in F has no corners to read, so the remaining
            // checks are passed over.
            check(Eigen::Index(i) < rows, "i < F.rows()", __LINE__);
            if (skipped[i])
                continue;
            if (F.cols() < 3)
            {
                check(false, "F(i,0) < numVertices", __LINE__);
                continue;
            }
            // Each condition is reported on its own, so one bad corner can give several reports:
            // index 12 in a mesh with 10 vertices and 10 rows fails both upper bounds.
            check(F(i, 0) >= 0, "F(i,0) >= 0", __LINE__);
            check(F(i, 0) < int64_t(numVertices), "F(i,0) < numVertices", __LINE__);
            check(F(i, 0) < vRows, "F(i,0) < V.rows()", __LINE__);
            check(F(i, 1) >= 0, "F(i,1) >= 0", __LINE__);
            check(F(i, 1) < int64_t(numVertices), "F(i,1) < numVertices", __LINE__);
            check(F(i, 1) < vRows, "F(i,1) < V.rows()", __LINE__);
            check(F(i, 2) >= 0, "F(i,2) >= 0", __LINE__);
            check(F(i, 2) < int64_t(numVertices), "F(i,2) < numVertices", __LINE__);
            check(F(i, 2) < vRows, "F(i,2) < V.rows()", __LINE__);
            // Corners past the third are tested without a report, but one out of range still
            // leaves the whole face out.
            for (uint32_t k = 3; k < std::min<uint32_t>(cornerCounts[i], uint32_t(F.cols())) && !skipped[i]; ++k)
                if (F(i, k) < 0 || F(i, k) >= std::min<int64_t>(numVertices, vRows))
                    skipped[i] = 1;
        }
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, numFaces, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t i = r.begin(); i != r.end(); ++i)
        {
            if (skipped[i])
            {
                // A face left out gets a zero normal, so its row does not hold unset memory.
                FN.row(i).setZero();
                continue;
            }
            // The first three corners decide the normal of the whole polygon, whatever its corner
            // count.
            const Point3 p0 = getVertex(uint32_t(F(i, 0))), p1 = getVertex(uint32_t(F(i, 1))),
                         p2 = getVertex(uint32_t(F(i, 2)));
            // With unit sides the length of the cross product depends on the angle at p0 and not
            // on the triangle's size, so the third check responds to collinear corners.
            const Point3 e1 = normalizedVector(p1 - p0), e2 = normalizedVector(p2 - p0);
            const Point3 cross = crossProduct(e1, e2);
            const Point3 n = normalizedVector(cross);
            FN.row(i) << n.x, n.y, n.z;
            // Tasks write entries of neighbouring faces at the same time. That works because each
            // char is its own memory location; a vector<bool> would pack them into shared words
            // and race.
            degenerate[i] = char((e1.length() == 0.0f ? 1 : 0) | (e2.length() == 0.0f ? 2 : 0) |
                                 (cross.length() == 0.0f ? 4 : 0));
        }
    });
    // Degenerate faces are reported once per failed check and once with
    // their number: previews rebuilt on every pointer move can hold
    // thousands of them, and a report per face would cost more than the
    // normals themselves.
    {
        size_t counts[3] = {0, 0, 0};
        size_t total = 0;
        for (uint32_t i = 0; i < numFaces; ++i)
        {
            if (degenerate[i] == 0)
                continue;
            ++total;
            // A face can count in several tallies but only once in the total. If its first side is
            // zero, so is the cross product: the value is 1 | 4 = 5, which adds to counts[0] and
            // counts[2].
            for (int k = 0; k < 3; ++k)
                counts[k] += (degenerate[i] >> k) & 1;
        }
        if (hooks.assertFailed)
        {
            if (counts[0] > 0)
                hooks.assertFailed("e1.norm() != 0.0", checkFile, __LINE__);
            if (counts[1] > 0)
                hooks.assertFailed("e2.norm() != 0.0", checkFile, __LINE__);
            if (counts[2] > 0)
                hooks.assertFailed("cross.norm() != 0.0", checkFile, __LINE__);
        }
        if (total > 0)
            hooks.log(QStringLiteral("Degenerate faces without a normal: %1").arg(total));
    }
    // Each vertex sums the normals of its faces in face order, the sums of
    // one pass over the faces, whatever the threads.
    const uint32_t columns = uint32_t(F.cols());
    // The blocks depend on the face count alone, not on the threads. 20000 faces give (20000 +
    // 8191) / 8192 = 3 blocks, the last one covering faces 16384 to 19999.
    constexpr size_t kBlock = 8192;
    const size_t vertexTotal = size_t(numVertices);
    const size_t blocks = (size_t(numFaces) + kBlock - 1) / kBlock;
    // Run twice per block, to count and to place, so it must visit the same corners both times;
    // nothing it reads may change in between. Leaving out skipped faces also keeps every vertex
    // below vertexTotal, which the grouping requires.
    auto forCorners = [&](size_t b, auto&& visit) {
        for (size_t i = b * kBlock, end = std::min(size_t(numFaces), (b + 1) * kBlock); i != end; ++i)
            if (!skipped[i])
                for (uint32_t k = 0; k < cornerCounts[i] && k < columns; ++k)
                    visit(uint32_t(i), uint32_t(F(Eigen::Index(i), k)));
    };
    const LcCornersByVertexGroup groups(vertexTotal, blocks, forCorners, true);
    std::vector<uint32_t> faceCounts(vertexTotal, 0);
    // A vertex belongs to exactly one group, so faceCounts and the rows of N are written without
    // locks.
    groups.forEachGroup([&](size_t g) {
        const size_t first = groups.firstVertex(g);
        const size_t last = groups.endVertex(g);
        std::vector<Eigen::RowVector3d> sums(last - first, Eigen::RowVector3d::Zero());
        for (const LcVertexCorner* corner = groups.begin(g); corner != groups.end(g); ++corner)
        {
            // Each face adds its normal with equal weight, regardless of its area or its angle at
            // the vertex.
            sums[corner->vertex - first] += FN.row(corner->face);
            ++faceCounts[corner->vertex];
        }
        for (size_t v = first; v != last; ++v)
        {
            const uint32_t count = faceCounts[v];
            if (count == 0)
            {
                // A vertex without faces still gets a unit vector, and the division by its zero
                // count is avoided.
                N.row(Eigen::Index(v)) << 1.0, 0.0, 0.0;
                continue;
            }
            const Eigen::RowVector3d& sum = sums[v - first];
            // Averaged, then brought back to unit length. At a cube corner with face normals along
            // x, y and z the sum is (1, 1, 1), the mean about 0.333 per axis and the result about
            // 0.577 per axis.
            const Point3 n = normalizedVector(
                Point3(float(sum(0) / count), float(sum(1) / count), float(sum(2) / count)));
            N.row(Eigen::Index(v)) << n.x, n.y, n.z;
        }
    });
    // Logged after the parallel part, from one thread, so the warnings appear in vertex order.
    for (uint32_t v = 0; v < numVertices; ++v)
        if (faceCounts[v] == 0)
            hooks.log(QStringLiteral("Warning: Unconnected vertex found! %1").arg(v));
}

// Fills the statistics in a local copy and assigns it at the end. A mesh without vertices, or
// without faces of at least three columns, returns early and leaves the caller's `stats`
// untouched.
void LcEigenMesh::computeStats(LcMeshStatistics& stats)
{
    if (hooks.startStepTimer)
        hooks.startStepTimer(0, "Calc stats...");
    if (V.rows() == 0 || F.rows() == 0 || F.cols() < 3)
        return;
    const float inf = std::numeric_limits<float>::infinity();
    Point3 lo = getVertex(0), hi = lo;
    float sum[3] = {0, 0, 0};
    for (Eigen::Index i = 0; i < V.rows(); ++i)
    {
        const Point3 p = getVertex(uint32_t(i));
        for (int c = 0; c < 3; ++c)
        {
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
            sum[c] = float(double(sum[c]) + double(p[c]));
        }
    }
    LcMeshStatistics s;
    for (int c = 0; c < 3; ++c)
    {
        // The centroid is the mean of all vertices, including those no face uses. The box below is
        // gathered from face corners alone.
        s.centroid[c] = sum[c] / float(V.rows());
        s.size[c] = std::fabs(lo[c]) + std::fabs(hi[c]);
        // The box starts inverted, so the first corner measured sets both its minimum and its
        // maximum.
        s.boxMin[c] = inf;
        s.boxMax[c] = -inf;
    }
    const float sizeProduct = s.size[0] * s.size[1] * s.size[2];
    const float largestSize = std::max({s.size[0], s.size[1], s.size[2]});
    s.minArea = sizeProduct;
    s.minPerimeter = inf;
    s.minEdgeLength = largestSize;
    float perimeterSum = 0, edgeSum = 0;
    for (Eigen::Index i = 0; i < F.rows(); ++i)
    {
        // Measures the triangle of the first three corners. A unit square stored as one quad
        // therefore adds an area of 0.5, and 1 once it has been triangulated.
        const int a = F(i, 0), b = F(i, 1), c = F(i, 2);
        if (a < 0 || b < 0 || c < 0 || a >= V.rows() || b >= V.rows() || c >= V.rows())
            continue;
        const Point3 p[3] = {getVertex(uint32_t(a)), getVertex(uint32_t(b)), getVertex(uint32_t(c))};
        for (const Point3& q : p)
            for (int k = 0; k < 3; ++k)
            {
                s.boxMin[k] = std::min(s.boxMin[k], q[k]);
                s.boxMax[k] = std::max(s.boxMax[k], q[k]);
            }
        // Half the length of the cross product: sides 3 and 4 at a right angle give 12, so the
        // area is 6, with a perimeter of 3 + 4 + 5 = 12.
        const float area = 0.5f * crossProduct(p[1] - p[0], p[2] - p[0]).length();
        s.totalArea += area;
        s.minArea = std::min(s.minArea, area);
        s.maxArea = std::max(s.maxArea, area);
        const float lengths[3] = {(p[1] - p[0]).length(), (p[2] - p[1]).length(), (p[2] - p[0]).length()};
        float perimeter = 0;
        for (float l : lengths)
        {
            // Edges of zero length stay out of the minimum, so repeated corners do not pull it
            // down to 0. Written this way, the test turns away NaN as well.
            if (!(l > 0))
                continue;
            perimeter += l;
            edgeSum += l;
            s.minEdgeLength = std::min(s.minEdgeLength, l);
            s.maxEdgeLength = std::max(s.maxEdgeLength, l);
        }
        s.minPerimeter = std::min(s.minPerimeter, perimeter);
        s.maxPerimeter = std::max(s.maxPerimeter, perimeter);
        perimeterSum += perimeter;
    }
    // The averages divide by all face rows, including faces passed over above for a corner out of
    // range.
    const float faceRows = float(F.rows());
    s.averageArea = s.totalArea / faceRows;
    s.averagePerimeter = perimeterSum / faceRows;
    s.averageEdgeLength = float(double(edgeSum) / (3.0 * double(F.rows())));
    for (int k = 0; k < 3; ++k)
    {
        s.boxCenter[k] = (s.boxMin[k] + s.boxMax[k]) * 0.5f;
        s.boxExtent[k] = std::fabs(s.boxMax[k] - s.boxMin[k]);
    }
    stats = s;
    if (hooks.logStepTime)
        hooks.logStepTime(0);
}

// Turns the surface inside out: the stored normals are negated and each face's corners reversed,
// so winding and normals keep agreeing without recomputing anything.
void LcEigenMesh::flipFaces()
{
    N = -N;
    for (Eigen::Index i = 0; i < F.rows(); ++i)
    {
        if (i < FN.rows())
            FN.row(i) = -FN.row(i);
        const uint32_t count = std::min<uint32_t>(i < Eigen::Index(cornerCounts.size()) ? cornerCounts[size_t(i)] : 0,
                                                  uint32_t(F.cols()));
        // Swaps from both ends towards the middle: 0 1 2 3 becomes 3 2 1 0, and in a triangle the
        // middle corner stays put.
        for (uint32_t j = 0; j < count / 2; ++j)
            std::swap(F(i, j), F(i, count - 1 - j));
    }
}

// Cuts faces of more than four corners into quads, leaving one triangle where the count is odd.
// Triangles and quads already there are not touched. The mesh is hidden on return, and showing it
// again is up to the caller.
void LcEigenMesh::quadrangulate()
{
    hooks.log("Quadrangulate...");
    releaseRenderer();
    visible = false;
    std::vector<uint32_t> collected;
    // Each step takes one quad off every large face, which lowers its count by two, so the loop
    // must end. Nine corners go 9, 7, 5, 3 in three steps.
    for (int step = 0;; ++step)
    {
        // Recomputed in every step, because the previous cuts raised the valence of the corners
        // they ran through.
        computeVertexValences();
        collected.clear();
        for (uint32_t i = 0; i < numFaces; ++i)
        {
            if (cornerCounts[i] > 4)
                collected.push_back(i);
            else if (cornerCounts[i] == 0)
                hooks.log(QStringLiteral("Warning: Face %1 has 0 vertices!").arg(i));
        }
        hooks.log(QStringLiteral("Quadrangulate step %1 : found %2 faces to quadrangulate out of %3")
                      .arg(step).arg(collected.size()).arg(numFaces));
        if (collected.empty())
            break;
        // The cut starts at the first corner whose valence is not 4, or at corner 0 when there is
        // none. The choices are made for all collected faces before any is changed.
        std::vector<uint32_t> starts(collected.size(), 0);
        for (size_t m = 0; m < collected.size(); ++m)
        {
            const uint32_t idx = collected[m], n = cornerCounts[idx];
            for (uint32_t k = 0; k < n; ++k)
            {
                const int v = F(idx, k);
                if (v >= 0 && uint32_t(v) < numVertices && valences[size_t(v)] != 4)
                {
                    starts[m] = k;
                    break;
                }
            }
        }
        hooks.log(QStringLiteral("Process %1 faces...").arg(collected.size()));
        const uint32_t oldCount = numFaces;
        // Adds one row per collected face at the end, so the indices in `collected` stay valid.
        resizeFaces(numFaces + uint32_t(collected.size()), maxCorners, true);
        std::vector<int32_t> corners;
        for (size_t m = 0; m < collected.size(); ++m)
        {
            const uint32_t idx = collected[m], n = cornerCounts[idx], c = starts[m];
            corners.resize(n);
            // The face's row is overwritten below while its corners are still needed, hence the
            // copy.
            for (uint32_t k = 0; k < n; ++k)
                corners[k] = F(idx, k);
            const uint32_t quad = oldCount + uint32_t(m);
            cornerCounts[quad] = 4;
            for (uint32_t q = 0; q < 4; ++q)
            {
                const int v = corners[(c + q) % n];
                if (v >= 0 && uint32_t(v) < numVertices)
                    F(quad, q) = v;
            }
            // The rest of the polygon runs from the quad's last corner round to its first, so both
            // share that edge. A hexagon started at corner 0 gives the quad 0 1 2 3 and keeps 3 4
            // 5 0.
            for (uint32_t q = 0; q + 2 < n; ++q)
            {
                const int v = corners[(c + 3 + q) % n];
                if (v >= 0 && uint32_t(v) < numVertices)
                    F(idx, q) = v;
            }
            cornerCounts[idx] = n - 2;
        }
    }
    hooks.log("Done");
}

// Only reads the mesh, which lets triangulate call it for many faces at once. The list comes back
// empty for fewer than three usable corners, otherwise as three vertex indices per triangle.
void LcEigenMesh::splitFace(uint32_t face, std::vector<int32_t>& triangles) const
{
    triangles.clear();
    const uint32_t n = std::min<uint32_t>(cornerCounts[face], uint32_t(F.cols()));
    if (n < 3)
        return;
    std::vector<Point3> points;
    std::vector<uint32_t> labels, split;
    bool inRange = true;
    for (uint32_t k = 0; k < n; ++k)
    {
        const int v = F(face, k);
        inRange = inRange && v >= 0 && v < V.rows();
        // Once one corner is out of range inRange stays false, so the remaining points are
        // placeholders and V is not read for them.
        points.push_back(inRange ? getVertex(uint32_t(v)) : Point3());
        labels.push_back(uint32_t(v));
    }
    // The splitter gives triangles against the polygon's winding.
    if (n > 3 && n <= maxSplitterCorners && inRange && triangulatePolygon(points, labels, split)
        && split.size() == 3 * size_t(n - 2))
    {
        // Taking each triple backwards restores the winding of the polygon.
        for (size_t t = 0; t < split.size(); t += 3)
            triangles.insert(triangles.end(), {int32_t(split[t + 2]), int32_t(split[t + 1]), int32_t(split[t])});
        return;
    }
    // Fan from the first corner, used for triangles, long polygons and whatever the splitter did
    // not fully resolve. Five corners give (0, 1, 2), (0, 2, 3) and (0, 3, 4).
    for (uint32_t k = 1; k + 1 < n; ++k)
        triangles.insert(triangles.end(), {F(face, 0), F(face, k), F(face, k + 1)});
}

// The first triangle of a split face replaces the face in its own row and the others go to the
// end, so existing face numbers stay valid. A mesh of 100 faces with one quad and one hexagon
// gains 1 + 3 triangles and ends with 104 faces.
void LcEigenMesh::triangulate()
{
    hooks.log("Triangulate...");
    const uint32_t a = numFaces;
    releaseRenderer();
    valences.clear();
    visible = false;
    uint32_t count = 0;
    std::vector<int32_t> kept;
    // Texture indices are carried along only if they match F in shape, since both are read with
    // the same face and corner.
    const bool withTex = hasTexCoords && FTC.rows() == F.rows() && FTC.cols() == F.cols();
    std::vector<int32_t> keptTex;
    // Finds the texture index through the vertex, as the split yields vertex indices and not
    // corner positions. If a vertex occurs twice in a face, its first corner decides.
    auto texOf = [&](uint32_t face, int32_t vertex) {
        for (uint32_t k = 0; k < cornerCounts[face]; ++k)
            if (F(face, k) == vertex)
                return FTC(face, k);
        return -1;
    };
    std::vector<std::array<int32_t, 3>> firstTex(withTex ? a : 0, std::array<int32_t, 3>{-1, -1, -1});
    std::vector<char> wasSplit(a, 0);
    // The faces are split in parallel (each split only reads the matrices),
    // then stored in face order, so the result does not depend on threads.
    std::vector<std::vector<int32_t>> splits(a), splitTex(withTex ? a : 0);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, a, 256), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t i = r.begin(); i != r.end(); ++i)
        {
            if (cornerCounts[i] <= 3)
                continue;
            splitFace(i, splits[i]);
            if (withTex)
                for (int32_t v : splits[i])
                    splitTex[i].push_back(texOf(i, v));
        }
    });
    for (uint32_t i = 0; i < a; ++i)
    {
        if (cornerCounts[i] <= 3)
            continue;
        ++count;
        const std::vector<int32_t>& split = splits[i];
        if (split.empty())
            continue;
        wasSplit[i] = 1;
        if (withTex)
        {
            for (int c = 0; c < 3; ++c)
                firstTex[i][size_t(c)] = splitTex[i][size_t(c)];
            // Kept in step with `kept`, so the same position in both lists means the same corner.
            keptTex.insert(keptTex.end(), splitTex[i].begin() + 3, splitTex[i].end());
        }
        // Safe to overwrite now, because all splits and their texture indices were taken from the
        // old rows beforehand.
        for (int c = 0; c < 3; ++c)
            F(i, c) = split[size_t(c)];
        cornerCounts[i] = 3;
        kept.insert(kept.end(), split.begin() + 3, split.end());
    }
    splits.clear();
    splitTex.clear();
    const uint32_t extra = uint32_t(kept.size() / 3);
    hooks.log(QStringLiteral("Found %1 out of %2 faces to triangulate, leading to %3 new triangles.")
                  .arg(count).arg(a).arg(extra));
    // The resize resets the texture indices; they are put back after it.
    Eigen::MatrixXi oldTex;
    if (withTex)
        oldTex = FTC;
    // Narrows F to three columns, so every split face must have its first triangle in those
    // columns by now.
    resizeFaces(a + extra, 3, true);
    if (withTex)
        for (uint32_t i = 0; i < a; ++i)
            for (int c = 0; c < 3; ++c)
                FTC(i, c) = wasSplit[i] ? firstTex[i][size_t(c)] : oldTex(i, c);
    for (uint32_t t = 0; t < extra; ++t)
    {
        const uint32_t face = a + t;
        cornerCounts[face] = 3;
        for (int c = 0; c < 3; ++c)
        {
            const int v = kept[3 * size_t(t) + size_t(c)];
            if (v >= 0 && uint32_t(v) < numVertices)
                F(face, c) = v;
            if (withTex)
                FTC(face, c) = keptTex[3 * size_t(t) + size_t(c)];
        }
    }
    hooks.log("Done");
}

// Copies the mesh into a new renderer, replacing any earlier one. Later changes to the matrices do
// not reach that copy.
void LcEigenMesh::buildRenderData()
{
    hooks.log("Build render data...");
    delete renderer;
    renderer = new LcMeshRenderer(hooks, this);
    renderer->allocateVertices(numVertices, true, hasColors);
    // Per-vertex texture coordinates only when TC has one row per vertex.
    const bool perVertexTex = hasTexCoords && TC.rows() == Eigen::Index(numVertices);
    renderer->enableTexCoords(perVertexTex);
    hooks.log("Vertices...");
    for (uint32_t i = 0; i < numVertices; ++i)
    {
        renderer->setVertexPosition(i, float(V(i, 0)), float(V(i, 1)), float(V(i, 2)));
        // Without a matching set of normals each vertex gets the same fixed one, so N is not read
        // past its rows.
        if (N.rows() == V.rows())
            renderer->setVertexNormal(i, float(N(i, 0)), float(N(i, 1)), float(N(i, 2)));
        else
            renderer->setVertexNormal(i, 1.0f, 0.0f, 0.0f);
        if (hasColors)
            renderer->setVertexColor(i, C(i, 0), C(i, 1), C(i, 2), 255);
        if (perVertexTex)
            renderer->setVertexTexCoord(i, float(TC(i, 0)), float(TC(i, 1)));
    }
    hooks.log(QStringLiteral("Faces... ( %1 )").arg(maxCorners));
    std::vector<uint32_t> faces;
    // One polygon list per corner count, as a list holds faces of a single size: with maxCorners
    // 4, triangles come first and quads second. Faces with fewer than three corners are in no list
    // and are not drawn.
    for (uint32_t k = 3; k <= maxCorners; ++k)
    {
        hooks.log(QStringLiteral("%1 / %2").arg(k).arg(maxCorners));
        faces.clear();
        for (uint32_t i = 0; i < numFaces; ++i)
        {
            if (cornerCounts[i] != k)
                continue;
            bool ok = true;
            for (uint32_t l = 0; l < k && ok; ++l)
                ok = F(i, l) >= 0 && uint32_t(F(i, l)) < numVertices;
            if (ok)  // a corner out of range would make the draw read past the arrays
                faces.push_back(i);
        }
        hooks.log(QStringLiteral("Count: %1").arg(faces.size()));
        if (faces.empty())
            continue;
        renderer->addPolygonList(uint32_t(faces.size()), k);
        const uint32_t list = uint32_t(renderer->polygonLists.size() - 1);
        // j is the place within the list, while faces[j] is the face's number in the mesh.
        for (uint32_t j = 0; j < faces.size(); ++j)
            for (uint32_t l = 0; l < k; ++l)
                renderer->setPolygonVertex(list, j, l, uint32_t(F(faces[j], l)));
        hooks.log(QStringLiteral("Added %1 polygons with %2 vertices per polygon").arg(faces.size()).arg(k));
    }
    // Set last, after all lists are filled, because draw tests this flag before using the
    // renderer.
    renderer->ready = true;
    renderDataValid = true;
}

// A hidden mesh returns before anything is built, so the cost of the render data falls on the
// first draw after it becomes visible.
void LcEigenMesh::draw(int, bool useColors)
{
    if (!visible)
        return;
    if (!renderDataValid)
        buildRenderData();
    if (renderer && renderer->ready)
        renderer->drawFaces(true, useColors);
}
