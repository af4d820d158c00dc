#include "RetopoFixtures.h"

#include "../kernels/RetopoTestMeshes.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/QuadExtractor.h"
#include "spatial/MeshBVH.h"
#include "support/AnalyticMeshes.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <cmath>
#include <thread>

namespace
{
// The flat square's map (x, y) ↦ k·(x, y), one uv row per corner.
void planarMap(RetopoState& s, double k)
{
    const Eigen::Index m = s.workFaces.rows();
    s.uv.resize(3 * m, 2);
    s.uvFaces.resize(m, 3);
    for (Eigen::Index f = 0; f < m; ++f)
        for (int c = 0; c < 3; ++c)
        {
            s.uvFaces(f, c) = int(3 * f + c);
            s.uv.row(3 * f + c) = k * s.restVertices.row(s.workFaces(f, c)).head<2>();
        }
}

// Smallest scaled Jacobian over the corners of every quad.
double minScaledJacobian(const LcEigenMesh& mesh)
{
    double lowest = 1.0;
    for (uint32_t q = 0; q < mesh.numFaces; ++q)
    {
        Eigen::Vector3d p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = mesh.V.row(mesh.F(q, k)).transpose();
        const Eigen::Vector3d n = (p[2] - p[0]).cross(p[3] - p[1]).normalized();
        for (int k = 0; k < 4; ++k)
        {
            const Eigen::Vector3d a = (p[(k + 1) % 4] - p[k]).normalized(), b = (p[(k + 3) % 4] - p[k]).normalized();
            lowest = std::min(lowest, a.cross(b).dot(n));
        }
    }
    return lowest;
}

// The cube's quads (k per side) centrally projected onto the unit sphere.
void cubeSphereQuads(LcEigenMesh& result, int k)
{
    const RetopoTestMesh cube = cubeMesh(k);
    LcQuadMeshResult quads;
    // The cube's own triangles pair up into its quads: take them from the
    // extractor on the per-face unit map.
    Eigen::MatrixXd uv(3 * cube.F.rows(), 2);
    Eigen::MatrixXi uvFaces(cube.F.rows(), 3);
    for (Eigen::Index f = 0; f < cube.F.rows(); ++f)
    {
        const Eigen::RowVector3d p0 = cube.V.row(cube.F(f, 0)), p1 = cube.V.row(cube.F(f, 1)),
                                 p2 = cube.V.row(cube.F(f, 2));
        int axis = 0;
        (p1 - p0).cross(p2 - p0).cwiseAbs().maxCoeff(&axis);
        int a = (axis + 1) % 3, b = (axis + 2) % 3;
        const double area = (p1[a] - p0[a]) * (p2[b] - p0[b]) - (p1[b] - p0[b]) * (p2[a] - p0[a]);
        if (area < 0)
            std::swap(a, b);
        for (int c = 0; c < 3; ++c)
        {
            uvFaces(f, c) = int(3 * f + c);
            uv.row(3 * f + c) << k * (cube.V(cube.F(f, c), a) + 1) / 2, k * (cube.V(cube.F(f, c), b) + 1) / 2;
        }
    }
    ASSERT_EQ(lcExtractQuadMesh(cube.V, cube.F, uv, uvFaces, quads), LcQuadExtractionStatus::Done);
    result.clear();
    result.resizeVertices(uint32_t(quads.vertices.rows()), false);
    for (Eigen::Index v = 0; v < quads.vertices.rows(); ++v)
    {
        const Eigen::Vector3d p = quads.vertices.row(v).normalized();
        result.setVertex(uint32_t(v), float(p.x()), float(p.y()), float(p.z()));
    }
    result.resizeFaces(uint32_t(quads.quads.rows()), 4, false);
    for (Eigen::Index q = 0; q < quads.quads.rows(); ++q)
    {
        result.setFaceCornerCount(uint32_t(q), 4);
        for (int c = 0; c < 4; ++c)
            result.setFaceVertex(uint32_t(q), uint32_t(c), quads.quads(q, c));
    }
    result.computeNormals();
}

// A copy of a quad mesh's vertices and quads (the mesh is not copyable).
void copyQuads(const LcEigenMesh& from, LcEigenMesh& to)
{
    to.resizeVertices(from.numVertices, false);
    for (uint32_t v = 0; v < from.numVertices; ++v)
        to.setVertex(v, float(from.V(v, 0)), float(from.V(v, 1)), float(from.V(v, 2)));
    to.resizeFaces(from.numFaces, 4, false);
    for (uint32_t q = 0; q < from.numFaces; ++q)
    {
        to.setFaceCornerCount(q, 4);
        for (uint32_t c = 0; c < 4; ++c)
            to.setFaceVertex(q, c, from.F(q, c));
    }
}

void useSurface(RetopoState& s, const AnalyticMesh& surface)
{
    s.workVertices = surface.V;
    s.workFaces = surface.F;
    s.workBVH.reset(new MeshBVH);
    buildMeshBVH(s.workBVH.get(), surface.V, surface.F);
}
}

TEST(RetopoQuads, MalformedQuadsAreDroppedInOrder)
{
    Eigen::MatrixXi quads(6, 4);
    quads << 0, 1, 2, 3,  //
        4, 5, 4, 6,       // repeated corner
        1, 2, 3, 4,       //
        0, 1, 2, 7,       // 7 equals the vertex count
        -1, 0, 1, 2,      //
        3, 2, 1, 0;
    EXPECT_EQ(keptQuads(quads, 7), (std::vector<int>{0, 2, 5}));
    EXPECT_TRUE(keptQuads(Eigen::MatrixXi(0, 4), 7).empty());
}

// With hard features the result is the extractor's quads as they are (in
// single precision), and the log tells the counts in their order.
TEST(RetopoQuads, ExtractionWithHardFeaturesKeepsExactPositionsAndLogsInOrder)
{
    RetopoFixture f;
    const RetopoTestMesh grid = flatGrid(6);
    f.state.workVertices = grid.V;
    f.state.restVertices = grid.V;
    f.state.workFaces = grid.F;
    f.state.useHardFeatures = true;
    planarMap(f.state, 4.0);
    LcEigenMesh result;
    ASSERT_EQ(extractQuads(f.state, result), RetopoStatus::Ok);

    LcQuadMeshResult direct;
    ASSERT_EQ(lcExtractQuadMesh(grid.V, grid.F, f.state.uv, f.state.uvFaces, direct), LcQuadExtractionStatus::Done);
    ASSERT_EQ(result.numVertices, uint32_t(direct.vertices.rows()));
    ASSERT_EQ(result.numFaces, 16u);
    for (Eigen::Index v = 0; v < direct.vertices.rows(); ++v)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(result.V(v, c), double(float(direct.vertices(v, c))));
    EXPECT_TRUE(result.visible);
    EXPECT_EQ(result.N.rows(), result.V.rows());

    const std::vector<std::string> order = {"EX...", "Tri mesh 49 72", "Quad mesh face count 16", "Transfer quads 16",
                                            "Final quad count 16", "EX... done"};
    int last = -1;
    for (const std::string& line : order)
    {
        const int at = f.sink.indexOf(line);
        EXPECT_GT(at, last) << line;
        last = at;
    }
    EXPECT_FALSE(f.sink.has("Smooth quad mesh..."));
}

// Pass 1 moves only the eight valence-3 vertices, each kept on the sphere;
// passes 2 and 3 do not lower the quads' scaled Jacobian.
TEST(RetopoQuads, SmoothingOfACubeSphere)
{
    RetopoFixture f;
    useSurface(f.state, makeIcosphere(5));
    f.state.targetEdgeLength = 0.3;
    LcEigenMesh result;
    cubeSphereQuads(result, 5);
    const Eigen::MatrixXd before = result.V;
    const double jacobianBefore = minScaledJacobian(result);

    f.settings.values["retopologize_finalSmooth"] = 0;
    ASSERT_EQ(smoothQuadMesh(f.state, result), RetopoStatus::Ok);
    std::vector<std::vector<int32_t>> rings;
    result.getVertexNeighbours(rings);
    int moved = 0;
    for (Eigen::Index v = 0; v < result.V.rows(); ++v)
    {
        const bool changed = (result.V.row(v) - before.row(v)).norm() > 1e-6;
        EXPECT_EQ(changed, rings[size_t(v)].size() == 6) << v;
        moved += changed;
        EXPECT_NEAR(result.V.row(v).norm(), 1.0, 2e-3);
    }
    EXPECT_EQ(moved, 8);
    EXPECT_TRUE(f.sink.has("Pass 1"));
    EXPECT_FALSE(f.sink.has("Pass 2"));

    f.settings.values["retopologize_finalSmooth"] = 1;
    f.settings.values["retopologize_finalSmoothFactor"] = 1.0;
    f.sink.lines.clear();
    ASSERT_EQ(smoothQuadMesh(f.state, result), RetopoStatus::Ok);
    EXPECT_TRUE(f.sink.has("Pass 2") && f.sink.has("Pass 3"));
    // The repair of quads left folded or poor follows the passes, its own
    // line between them (the quality bench times the passes by it).
    EXPECT_GT(f.sink.indexOf("Open folded quads"), f.sink.indexOf("Pass 3"));
    EXPECT_GE(minScaledJacobian(result), jacobianBefore - 1e-3);
    for (Eigen::Index v = 0; v < result.V.rows(); ++v)
        EXPECT_NEAR(result.V.row(v).norm(), 1.0, 2e-3);
    EXPECT_FALSE(f.sink.hasPrefix("Warning: Couldn't project vertex"));
}

// A quad folded over its neighbour (a vertex pushed across the far side of
// its ring, as a folded map leaves it) opens again, with the final passes
// on or off; every vertex stays on the sphere.
TEST(RetopoQuads, FoldedQuadsOpenWhileSmoothing)
{
    for (int finalSmooth : {0, 1})
    {
        SCOPED_TRACE(finalSmooth);
        LcEigenMesh clean, folded;
        cubeSphereQuads(clean, 8);
        cubeSphereQuads(folded, 8);
        // A vertex of four quads, pushed past its neighbour along one side.
        std::vector<std::vector<int32_t>> rings;
        folded.getVertexNeighbours(rings);
        int pushed = -1;
        for (size_t v = 0; v < rings.size() && pushed < 0; ++v)
            if (rings[v].size() == 8 && folded.V(Eigen::Index(v), 2) > 0.9)
                pushed = int(v);
        ASSERT_GE(pushed, 0);
        int across = -1;
        for (uint32_t q = 0; q < folded.numFaces && across < 0; ++q)
            for (uint32_t k = 0; k < 4; ++k)
                if (folded.F(q, k) == pushed)
                    across = folded.F(q, (k + 1) % 4);
        const Eigen::RowVector3d target =
            (folded.V.row(pushed) + 1.6 * (folded.V.row(across) - folded.V.row(pushed))).normalized();
        folded.V.row(pushed) = target;
        ASSERT_LT(minScaledJacobian(folded), 0.0);

        LcEigenMesh* meshes[2] = {&clean, &folded};
        for (LcEigenMesh* mesh : meshes)
        {
            RetopoFixture f;
            useSurface(f.state, makeIcosphere(5));
            f.state.targetEdgeLength = 0.2;
            f.settings.values["retopologize_finalSmooth"] = finalSmooth;
            f.settings.values["retopologize_finalSmoothFactor"] = 1.0;
            ASSERT_EQ(smoothQuadMesh(f.state, *mesh), RetopoStatus::Ok);
        }
        EXPECT_GE(minScaledJacobian(folded), 0.2);
        int differing = 0;
        for (Eigen::Index v = 0; v < folded.V.rows(); ++v)
        {
            EXPECT_NEAR(folded.V.row(v).norm(), 1.0, 2e-3);
            differing += (folded.V.row(v) - clean.V.row(v)).norm() > 1e-6;
        }
        // Without the passes over every vertex, only the fold's
        // neighbourhood is relaxed further.
        if (!finalSmooth)
            EXPECT_LT(differing, 40);
    }
}

// With hard features nothing is smoothed, but a quad the map left folded
// opens: only the vertices of poor quads move, on the surface, and those on
// a hard edge (here the line y = 1/2 of a flat grid) keep their positions.
TEST(RetopoQuads, FoldedQuadsOpenWithHardFeaturesKeepingTheFeatureLine)
{
    RetopoFixture f;
    const int cells = 8;
    const RetopoTestMesh grid = flatGrid(cells);
    f.state.workVertices = grid.V;
    f.state.restVertices = grid.V;
    f.state.workFaces = grid.F;
    f.state.useHardFeatures = true;
    f.state.targetEdgeLength = 1.0 / cells;
    f.state.workBVH.reset(new MeshBVH);
    buildMeshBVH(f.state.workBVH.get(), grid.V, grid.F);
    // The hard edges: the grid's sides along y = 1/2.
    const int n = cells + 1, row = cells / 2;
    f.state.edgeVertices.resize(cells, 2);
    for (int i = 0; i < cells; ++i)
    {
        f.state.edgeVertices.row(i) << row * n + i, row * n + i + 1;
        f.state.hardEdges.push_back(i);
    }
    planarMap(f.state, cells);
    LcEigenMesh clean;
    ASSERT_EQ(extractQuads(f.state, clean), RetopoStatus::Ok);
    ASSERT_EQ(clean.numFaces, uint32_t(cells * cells));
    EXPECT_GE(minScaledJacobian(clean), 0.99);   // nothing to open: the extraction's own positions stay

    // A vertex just above the line pushed below it folds the quads between.
    auto vertexAt = [&clean](double x, double y) {
        for (Eigen::Index v = 0; v < clean.V.rows(); ++v)
            if (std::abs(clean.V(v, 0) - x) < 1e-6 && std::abs(clean.V(v, 1) - y) < 1e-6)
                return int(v);
        return -1;
    };
    const int pushed = vertexAt(0.5, 0.5 + 1.0 / cells);
    ASSERT_GE(pushed, 0);
    LcEigenMesh folded;
    copyQuads(clean, folded);
    folded.setVertex(uint32_t(pushed), 0.5f, 0.5f - 0.6f / cells, 0.0f);
    const Eigen::MatrixXd before = folded.V;
    ASSERT_LT(minScaledJacobian(folded), 0.0);

    ASSERT_EQ(openFoldedQuads(f.state, folded, true), RetopoStatus::Ok);
    EXPECT_GE(minScaledJacobian(folded), 0.2);
    int moved = 0;
    for (Eigen::Index v = 0; v < folded.V.rows(); ++v)
    {
        const bool onLine = std::abs(before(v, 1) - 0.5) < 1e-9;
        const bool changed = (folded.V.row(v) - before.row(v)).norm() > 0.0;
        if (onLine)
            EXPECT_FALSE(changed) << v;
        if ((before.row(v) - before.row(pushed)).norm() > 2.5 / cells)
            EXPECT_FALSE(changed) << v;   // far from the fold nothing moves
        EXPECT_NEAR(folded.V(v, 2), 0.0, 1e-6);
        moved += changed;
    }
    EXPECT_GT(moved, 0);

    // A point the extraction made to close a hole can land on a hard edge
    // without carrying it: here the vertex above the line, laid onto the
    // line beside its own corner, numbered last as made points are. Held
    // as a feature vertex its quads stay folded flat; as a made point it
    // moves and they open, while the traced points on the line stay.
    const int onTop = vertexAt(0.5, 0.5 + 1.0 / cells), last = int(clean.numVertices) - 1;
    ASSERT_GE(onTop, 0);
    auto renumber = [&](int v) { return v == onTop ? last : v == last ? onTop : v; };
    for (const bool made : {false, true})
    {
        SCOPED_TRACE(made ? "made by the extraction" : "traced");
        LcEigenMesh laid;
        laid.resizeVertices(clean.numVertices, false);
        for (uint32_t v = 0; v < clean.numVertices; ++v)
        {
            const int from = renumber(int(v));
            laid.setVertex(v, float(clean.V(from, 0)), float(clean.V(from, 1)), float(clean.V(from, 2)));
        }
        laid.setVertex(uint32_t(last), 0.5f + 0.3f / cells, 0.5f, 0.0f);
        laid.resizeFaces(clean.numFaces, 4, false);
        for (uint32_t q = 0; q < clean.numFaces; ++q)
        {
            laid.setFaceCornerCount(q, 4);
            for (uint32_t c = 0; c < 4; ++c)
                laid.setFaceVertex(q, c, uint32_t(renumber(clean.F(q, c))));
        }
        ASSERT_LT(minScaledJacobian(laid), 0.2);
        const Eigen::MatrixXd start = laid.V;
        ASSERT_EQ(openFoldedQuads(f.state, laid, true, made ? uint32_t(last) : UINT32_MAX), RetopoStatus::Ok);
        if (made)
            EXPECT_GE(minScaledJacobian(laid), 0.2);
        else
            EXPECT_LT(minScaledJacobian(laid), 0.2);
        for (Eigen::Index v = 0; v < laid.V.rows(); ++v)
            if (v != last && std::abs(start(v, 1) - 0.5) < 1e-9)
                EXPECT_EQ(laid.V.row(v), start.row(v)) << v;
    }
}

// A hole the extraction closed across a crease: a 10 × 10 grid of quads
// bent along x = 1/2 (a hard edge) so that its two halves face 135° or
// 145° apart, and the point one row up the far half made by the hole's
// closing (numbered last). Laid 1.4 edges from the crease on the near half
// instead, its quads straddle the crease and two of them face back into
// the bend; moves that must each make things better at once open those
// but leave a folded corner, as every place on the near half would. The
// fill ends sound and facing out of the surface, the crease's points stay
// and every vertex stays on the surface. Laid where it belongs, nothing
// moves.
TEST(RetopoQuads, ClosedHoleAcrossACreaseOpensWithHardFeatures)
{
    const int cells = 10, n = cells + 1, crease = cells / 2;
    const double h = 1.0 / cells;
    const RetopoTestMesh grid = flatGrid(cells);
    // The grid's quads, with the made point and the last one swapped.
    const int made = crease * n + crease + 1, last = n * n - 1;
    auto renumber = [&](int v) { return v == made ? last : v == last ? made : v; };
    for (const double degrees : {135.0, 145.0})
        for (const bool laidOnFarHalf : {false, true})
        {
            SCOPED_TRACE(degrees);
            SCOPED_TRACE(laidOnFarHalf ? "laid where it belongs" : "laid on the near half");
            const double angle = degrees * M_PI / 180.0;
            const Eigen::Vector3d farNormal(-std::sin(angle), 0.0, std::cos(angle));
            RetopoFixture f;
            f.state.workVertices.resize(grid.V.rows(), 3);
            for (Eigen::Index v = 0; v < grid.V.rows(); ++v)
            {
                const double u = grid.V(v, 0) - 0.5, y = grid.V(v, 1);
                f.state.workVertices.row(v) << (u <= 0.0 ? grid.V(v, 0) : 0.5 + u * std::cos(angle)), y,
                    (u <= 0.0 ? 0.0 : u * std::sin(angle));
            }
            f.state.restVertices = f.state.workVertices;
            f.state.workFaces = grid.F;
            f.state.useHardFeatures = true;
            f.state.targetEdgeLength = h;
            f.state.workBVH.reset(new MeshBVH);
            buildMeshBVH(f.state.workBVH.get(), f.state.workVertices, grid.F);
            f.state.edgeVertices.resize(cells, 2);
            for (int j = 0; j < cells; ++j)
            {
                f.state.edgeVertices.row(j) << j * n + crease, (j + 1) * n + crease;
                f.state.hardEdges.push_back(j);
            }
            // Facing back into the bend: against both halves' normals.
            auto facingIn = [&](const LcEigenMesh& mesh) {
                int against = 0;
                for (uint32_t q = 0; q < mesh.numFaces; ++q)
                {
                    Eigen::Vector3d p[4];
                    for (int k = 0; k < 4; ++k)
                        p[k] = mesh.V.row(mesh.F(q, k)).transpose();
                    against += (p[2] - p[0]).cross(p[3] - p[1]).dot(Eigen::Vector3d::UnitZ() + farNormal) <= 0.0;
                }
                return against;
            };
            LcEigenMesh quads;
            quads.resizeVertices(uint32_t(n * n), false);
            for (int v = 0; v < n * n; ++v)
            {
                const Eigen::Vector3d p = f.state.workVertices.row(renumber(v)).transpose();
                quads.setVertex(uint32_t(v), float(p.x()), float(p.y()), float(p.z()));
            }
            if (!laidOnFarHalf)
                quads.setVertex(uint32_t(last), float(0.5 - 1.4 * h), float(0.5 + 0.3 * h), 0.0f);
            quads.resizeFaces(uint32_t(cells * cells), 4, false);
            for (int j = 0; j < cells; ++j)
                for (int i = 0; i < cells; ++i)
                {
                    const uint32_t q = uint32_t(j * cells + i);
                    const int a = j * n + i, corners[4] = {a, a + 1, a + n + 1, a + n};
                    quads.setFaceCornerCount(q, 4);
                    for (uint32_t k = 0; k < 4; ++k)
                        quads.setFaceVertex(q, k, uint32_t(renumber(corners[k])));
                }
            const Eigen::MatrixXd start = quads.V;
            if (laidOnFarHalf)
            {
                ASSERT_GE(minScaledJacobian(quads), 0.99);
            }
            else
            {
                ASSERT_GT(facingIn(quads), 0);
            }
            ASSERT_EQ(openFoldedQuads(f.state, quads, true, uint32_t(last)), RetopoStatus::Ok);
            if (laidOnFarHalf)
            {
                EXPECT_EQ(quads.V, start);
                continue;
            }
            EXPECT_GE(minScaledJacobian(quads), 0.2);
            EXPECT_EQ(facingIn(quads), 0);
            for (int v = 0; v < n * n; ++v)
            {
                const Eigen::Vector3d p = quads.V.row(v).transpose();
                const double offNear = std::abs(p.z());
                const double offFar = std::abs((p - Eigen::Vector3d(0.5, 0, 0)).dot(farNormal));
                EXPECT_LT(std::min(offNear, offFar), 1e-5) << v;
                if (renumber(v) % n == crease)
                {
                    EXPECT_EQ(quads.V.row(v), start.row(v)) << v;
                }
            }
        }
}

// With hard features a fold on a part about as thin as a quad (the rim of
// an ellipsoid flattened to a tenth and to a thirtieth; quads of a fifth)
// opens without turning the quads around it: whichever vertex near the rim
// is pushed past its neighbour, every quad ends with its corners open and
// facing out of the surface, every vertex stays on the surface, and
// nothing far from the fold moves.
TEST(RetopoQuads, FoldOnAThinPartOpensWithHardFeatures)
{
    for (const double thin : {0.1, 0.03})
    {
        SCOPED_TRACE(thin);
        AnalyticMesh surface = makeIcosphere(5);
        surface.V.col(2) *= thin;
        LcEigenMesh clean;
        cubeSphereQuads(clean, 8);
        clean.V.col(2) *= thin;
        auto radial = [thin](const Eigen::Vector3d& p) {
            return std::sqrt(p.x() * p.x() + p.y() * p.y() + p.z() * p.z() / (thin * thin));
        };
        auto quadsFacingIn = [thin](const LcEigenMesh& mesh) {
            int against = 0;
            for (uint32_t q = 0; q < mesh.numFaces; ++q)
            {
                Eigen::Vector3d p[4];
                for (int k = 0; k < 4; ++k)
                    p[k] = mesh.V.row(mesh.F(q, k)).transpose();
                const Eigen::Vector3d c = (p[0] + p[1] + p[2] + p[3]) / 4;
                const Eigen::Vector3d outward(c.x(), c.y(), c.z() / (thin * thin));
                against += (p[2] - p[0]).cross(p[3] - p[1]).dot(outward) <= 0.0;
            }
            return against;
        };
        ASSERT_GE(minScaledJacobian(clean), 0.5);
        ASSERT_EQ(quadsFacingIn(clean), 0);
        std::vector<std::vector<int32_t>> rings;
        clean.getVertexNeighbours(rings);
        int folds = 0;
        for (int pushed = 0; pushed < int(clean.numVertices); ++pushed)
        {
            if (rings[size_t(pushed)].size() != 8 || !(std::abs(clean.V(pushed, 2)) < 0.5 * thin))
                continue;
            int across = -1;
            for (uint32_t q = 0; q < clean.numFaces && across < 0; ++q)
                for (uint32_t k = 0; k < 4; ++k)
                    if (clean.F(q, k) == pushed)
                        across = clean.F(q, (k + 1) % 4);
            LcEigenMesh folded;
            copyQuads(clean, folded);
            const Eigen::Vector3d from = clean.V.row(pushed).transpose();
            const Eigen::Vector3d to = from + 1.6 * (clean.V.row(across).transpose() - from);
            folded.V.row(pushed) = (to / radial(to)).transpose();
            if (minScaledJacobian(folded) >= 0.2 && quadsFacingIn(folded) == 0)
                continue;   // pushed along the rim without folding anything
            ++folds;
            const Eigen::MatrixXd before = folded.V;

            RetopoFixture f;
            useSurface(f.state, surface);
            f.state.restVertices = surface.V;
            f.state.useHardFeatures = true;
            f.state.targetEdgeLength = 0.2;
            ASSERT_EQ(openFoldedQuads(f.state, folded, true), RetopoStatus::Ok);
            EXPECT_GE(minScaledJacobian(folded), 0.2) << pushed;
            EXPECT_EQ(quadsFacingIn(folded), 0) << pushed;
            for (Eigen::Index v = 0; v < folded.V.rows(); ++v)
            {
                EXPECT_NEAR(radial(folded.V.row(v).transpose()), 1.0, 2e-3) << pushed << ' ' << v;
                if ((before.row(v).transpose() - from).norm() > 5 * f.state.targetEdgeLength)
                    EXPECT_EQ(folded.V.row(v), before.row(v)) << pushed << ' ' << v;
            }
        }
        EXPECT_GT(folds, 50);
    }
}

// Fills `grid` with a 6 × 6 grid of quads on the unit square, over a work
// surface that is the same square finely triangulated (with `twoSheets`,
// twice: once facing each way), held in `f`'s state. With `push`, the inner
// vertex 3 * 7 + 3 is pushed along the diagonal of its cell until that
// cell's corner there, (1 - 2t) / (1 - 2t + 2t²), is 0.25.
constexpr int kPushedGridCells = 6;
static void pushedGridOnAFlatSquare(RetopoFixture& f, LcEigenMesh& grid, bool twoSheets, bool push)
{
    const int cells = kPushedGridCells, n = cells + 1, pushed = 3 * n + 3;
    const double t = (std::sqrt(15.0) - 3.0) / 2.0, h = 1.0 / cells;
    RetopoTestMesh plane = flatGrid(12);
    if (twoSheets)
    {
        const Eigen::Index m = plane.F.rows();
        plane.F.conservativeResize(2 * m, 3);
        for (Eigen::Index k = 0; k < m; ++k)
            plane.F.row(m + k) << plane.F(k, 0), plane.F(k, 2), plane.F(k, 1);
    }
    grid.resizeVertices(uint32_t(n * n), false);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            grid.setVertex(uint32_t(j * n + i), float(h * i), float(h * j), 0.0f);
    if (push)
        grid.setVertex(uint32_t(pushed), float(h * (3 + t)), float(h * (3 + t)), 0.0f);
    grid.resizeFaces(uint32_t(cells * cells), 4, false);
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
        {
            const uint32_t q = uint32_t(j * cells + i), a = uint32_t(j * n + i);
            grid.setFaceCornerCount(q, 4);
            const uint32_t corners[4] = {a, a + 1, a + uint32_t(n) + 1, a + uint32_t(n)};
            for (uint32_t c = 0; c < 4; ++c)
                grid.setFaceVertex(q, c, corners[c]);
        }
    f.state.workVertices = plane.V;
    f.state.restVertices = plane.V;
    f.state.workFaces = plane.F;
    f.state.workBVH.reset(new MeshBVH);
    buildMeshBVH(f.state.workBVH.get(), plane.V, plane.F);
    f.state.targetEdgeLength = h;
}

// The smoothing's relaxation stops once no corner is below 0.2; the
// untangling after it takes every quad below 0.3 on, so none is left just
// above that floor. A 6 × 6 grid of quads on a flat square, one inner
// vertex pushed along the diagonal of a cell until that cell's corner there
// is 0.25: with the final passes off nothing else moves a vertex (no ring
// of 6), the corner opens past 0.3, only that cell's corners move, in the
// plane; the same grid unpushed comes back exactly. On a square of two
// sheets on one another, facing both ways (the surface under a quad faces
// whichever way was found first), no move may lower the worst corner
// around a vertex, so no sound quad is folded over to face a sheet.
TEST(RetopoQuads, CornerJustAboveTheFloorOpensWhileSmoothing)
{
    const int n = kPushedGridCells + 1, pushed = 3 * n + 3;
    for (const bool twoSheets : {false, true})
        for (const bool push : {false, true})
        {
            SCOPED_TRACE(std::to_string(twoSheets) + " " + std::to_string(push));
            RetopoFixture f;
            LcEigenMesh grid;
            pushedGridOnAFlatSquare(f, grid, twoSheets, push);
            EXPECT_NEAR(minScaledJacobian(grid), push ? 0.25 : 1.0, 1e-3);
            const Eigen::MatrixXd before = grid.V;
            f.settings.values["retopologize_finalSmooth"] = 0;
            ASSERT_EQ(smoothQuadMesh(f.state, grid), RetopoStatus::Ok);
            for (int v = 0; v < n * n; ++v)
                EXPECT_NEAR(grid.V(v, 2), 0.0, 1e-6) << v;
            if (twoSheets)
            {
                EXPECT_GE(minScaledJacobian(grid), push ? 0.25 : 1.0 - 1e-6);
                continue;
            }
            if (!push)
            {
                EXPECT_EQ(grid.V, before);
                continue;
            }
            EXPECT_GE(minScaledJacobian(grid), 0.3);
            const std::vector<int> cell = {pushed, pushed + 1, pushed + n + 1, pushed + n};
            for (int v = 0; v < n * n; ++v)
                if (std::find(cell.begin(), cell.end(), v) == cell.end())
                    EXPECT_EQ(grid.V.row(v), before.row(v)) << v;
            EXPECT_NE(grid.V.row(pushed), before.row(pushed));
        }
}

// With hard features the opening judges a quad against the surface under
// its centre, which on a part thinner than the quads, or on two sheets on
// one another, can face either way. On a flat square of two sheets facing
// both ways, a 6 × 6 grid of quads with one vertex pushed along a cell's
// diagonal (that corner 0.25, every other quad sound): whatever way the
// surface seems to face, the opening must not fold a sound quad or bring a
// corner onto another to better the poor one. The worst corner does not
// drop, no side shrinks below 3 % of a quad, and vertices stay in the plane.
TEST(RetopoQuads, OpeningWithHardFeaturesKeepsSoundQuadsOnTwoSheets)
{
    const int n = kPushedGridCells + 1;
    const double h = 1.0 / kPushedGridCells;
    RetopoFixture f;
    LcEigenMesh grid;
    pushedGridOnAFlatSquare(f, grid, true, true);
    ASSERT_NEAR(minScaledJacobian(grid), 0.25, 1e-3);
    f.state.useHardFeatures = true;
    ASSERT_EQ(openFoldedQuads(f.state, grid, true), RetopoStatus::Ok);
    EXPECT_GE(minScaledJacobian(grid), 0.25 - 1e-3);
    for (uint32_t q = 0; q < grid.numFaces; ++q)
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_GE((grid.V.row(grid.F(q, k)) - grid.V.row(grid.F(q, (k + 1) % 4))).norm(), 0.03 * h) << q;
    for (int v = 0; v < n * n; ++v)
        EXPECT_NEAR(grid.V(v, 2), 0.0, 1e-6) << v;
}

// A tube whose wall (two sheets: the outside facing out, the inside facing
// in) is thinner than the quads laid on its outside, ten around and five
// along, one inner vertex pushed 1.6 quads round so that its quads fold.
// The ring's mean of a vertex there lies inside the wall's inner sheet, and
// its nearest point would pull the vertex onto the inside, where the
// surface faces against its quads. The smoothing opens the fold and every
// vertex stays on the outside, with the final passes on or off.
TEST(RetopoQuads, SmoothingKeepsToTheSideOfAThinWall)
{
    const double radius = 0.3;
    const int around = 10, along = 5;
    for (const double wall : {0.01, 0.04})
        for (const int finalSmooth : {0, 1})
        {
            SCOPED_TRACE(std::to_string(wall) + " " + std::to_string(finalSmooth));
            const double outside = radius + wall / 2;
            const AnalyticMesh out = makeCylinder(96, 48, outside, 1.0), in = makeCylinder(96, 48, radius - wall / 2, 1.0);
            AnalyticMesh surface;
            surface.V.resize(out.V.rows() + in.V.rows(), 3);
            surface.V << out.V, in.V;
            surface.F.resize(out.F.rows() + in.F.rows(), 3);
            surface.F.topRows(out.F.rows()) = out.F;
            const int offset = int(out.V.rows());
            for (Eigen::Index f = 0; f < in.F.rows(); ++f)
                surface.F.row(out.F.rows() + f) << in.F(f, 0) + offset, in.F(f, 2) + offset, in.F(f, 1) + offset;

            LcEigenMesh tube;
            tube.resizeVertices(uint32_t(around * (along + 1)), false);
            for (int j = 0; j <= along; ++j)
                for (int i = 0; i < around; ++i)
                {
                    const double a = 2 * M_PI * (i + (j == 2 && i == 0 ? 1.6 : 0.0)) / around;
                    tube.setVertex(uint32_t(j * around + i), float(outside * std::cos(a)), float(outside * std::sin(a)),
                                   float(double(j) / along));
                }
            tube.resizeFaces(uint32_t(around * along), 4, false);
            for (int j = 0; j < along; ++j)
                for (int i = 0; i < around; ++i)
                {
                    const uint32_t q = uint32_t(j * around + i), a = uint32_t(j * around + i),
                                   b = uint32_t(j * around + (i + 1) % around);
                    const uint32_t corners[4] = {a, b, b + uint32_t(around), a + uint32_t(around)};
                    tube.setFaceCornerCount(q, 4);
                    for (uint32_t c = 0; c < 4; ++c)
                        tube.setFaceVertex(q, c, corners[c]);
                }
            ASSERT_LT(minScaledJacobian(tube), 0.0);

            RetopoFixture f;
            useSurface(f.state, surface);
            f.state.restVertices = surface.V;
            f.state.targetEdgeLength = 0.2;
            f.settings.values["retopologize_finalSmooth"] = finalSmooth;
            f.settings.values["retopologize_finalSmoothFactor"] = 1.0;
            ASSERT_EQ(smoothQuadMesh(f.state, tube), RetopoStatus::Ok);
            EXPECT_GE(minScaledJacobian(tube), 0.2);
            for (Eigen::Index v = 0; v < tube.V.rows(); ++v)
                EXPECT_NEAR(tube.V.row(v).head<2>().norm(), outside, 1e-3) << v;
        }
}

// A 4 × 4 grid whose middle vertex (2, 2) is split in two, a (its left
// quads) and c (its right ones), with a quad (a, b, c, d) put in between
// its upper and lower neighbours b and d: a and c are then inner corners
// of three quads, b and d of five. With c at (1.9, 2), left of a's own
// side of the line b-d, the quad is an inverted dart; joining a and c
// removes it and leaves the grid regular. Where a lies on a hard edge the
// joined vertex stays there; where both do, nothing is joined; a quad
// that is only thin is kept.
TEST(RetopoQuads, InvertedQuadBetweenCornersOfThreeIsJoinedAway)
{
    struct Case
    {
        const char* name;
        double cx;                  // where c is put
        std::vector<double> lines;  // hard edges: the vertical lines x = ...
        int joined;
        Eigen::Vector2d at;         // where the joined vertex ends
    };
    const std::vector<Case> cases = {
        {"inverted", 1.9, {}, 1, {1.85, 2.0}},
        {"a on a hard edge", 1.9, {1.8}, 1, {1.8, 2.0}},
        {"both on hard edges", 1.9, {1.8, 1.9}, 0, {}},
        {"thin, not inverted", 2.2, {}, 0, {}},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        std::vector<Eigen::Vector2d> points;
        for (int y = 0; y <= 4; ++y)
            for (int x = 0; x <= 4; ++x)
                points.emplace_back(x, y);
        const int middle = 2 * 5 + 2, a = middle, c = int(points.size()), b = 3 * 5 + 2, d = 1 * 5 + 2;
        points[size_t(a)] = {1.8, 2.0};
        points.emplace_back(t.cx, 2.0);
        std::vector<std::array<int, 4>> quads;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                std::array<int, 4> q = {y * 5 + x, y * 5 + x + 1, (y + 1) * 5 + x + 1, (y + 1) * 5 + x};
                for (int& v : q)
                    if (v == middle && x >= 2)
                        v = c;
                quads.push_back(q);
            }
        quads.push_back({a, d, c, b});   // counter-clockwise like the grid's
        Eigen::MatrixXd V(Eigen::Index(points.size()), 3);
        for (size_t i = 0; i < points.size(); ++i)
            V.row(Eigen::Index(i)) << points[i].x(), points[i].y(), 0.0;
        Eigen::MatrixXi F(Eigen::Index(quads.size()), 4);
        for (size_t q = 0; q < quads.size(); ++q)
            F.row(Eigen::Index(q)) << quads[q][0], quads[q][1], quads[q][2], quads[q][3];

        RetopoFixture f;
        f.state.targetEdgeLength = 1.0;
        f.state.workVertices.resize(Eigen::Index(2 * t.lines.size()), 3);
        f.state.edgeVertices.resize(Eigen::Index(t.lines.size()), 2);
        for (size_t i = 0; i < t.lines.size(); ++i)
        {
            f.state.workVertices.row(Eigen::Index(2 * i)) << t.lines[i], 0.0, 0.0;
            f.state.workVertices.row(Eigen::Index(2 * i + 1)) << t.lines[i], 4.0, 0.0;
            f.state.edgeVertices.row(Eigen::Index(i)) << int(2 * i), int(2 * i + 1);
            f.state.hardEdges.push_back(int(i));
        }
        f.state.restVertices = f.state.workVertices;
        // None made by the extraction: the first made one is the count,
        // which falls with a joined vertex.
        uint32_t firstMade = uint32_t(points.size());
        const Eigen::MatrixXd before = V;
        EXPECT_EQ(collapseInvertedQuads(f.state, V, F, firstMade), t.joined);
        if (t.joined == 0)
        {
            EXPECT_EQ(V, before);
            EXPECT_EQ(F.rows(), 17);
            EXPECT_EQ(firstMade, uint32_t(points.size()));
            continue;
        }
        ASSERT_EQ(F.rows(), 16);
        ASSERT_EQ(V.rows(), Eigen::Index(points.size() - 1));
        EXPECT_EQ(firstMade, uint32_t(points.size() - 1));
        // Every vertex used, every inner one by four quads, each inner side
        // by two; the quads open and counter-clockwise.
        std::vector<int> uses(size_t(V.rows()), 0);
        std::map<std::pair<int, int>, int> sides;
        for (Eigen::Index q = 0; q < F.rows(); ++q)
        {
            Eigen::Vector3d p[4];
            for (int k = 0; k < 4; ++k)
            {
                ++uses[size_t(F(q, k))];
                ++sides[{F(q, k), F(q, (k + 1) % 4)}];
                p[k] = V.row(F(q, k)).transpose();
            }
            EXPECT_GT((p[2] - p[0]).cross(p[3] - p[1]).z(), 0.0) << q;
        }
        for (const auto& side : sides)
            EXPECT_EQ(side.second, 1);   // no side twice the same way
        int joinedAt = -1;
        for (Eigen::Index v = 0; v < V.rows(); ++v)
        {
            EXPECT_GT(uses[size_t(v)], 0) << v;
            if ((V.row(v).head<2>().transpose() - t.at).norm() < 1e-12)
                joinedAt = int(v);
        }
        ASSERT_GE(joinedAt, 0);
        EXPECT_EQ(uses[size_t(joinedAt)], 4);
        EXPECT_EQ(uses[size_t(b)], 4);
        EXPECT_EQ(uses[size_t(d)], 4);
    }
}

// Four quads around an inner vertex o = (1, 1); the bottom one runs
// a = (0, 0), t, b = (2, 0), o, with t near (1, 0) on the border and in no
// other quad. Where t makes the border straight or nearly (a corner above
// 168 degrees), the quad is a three-sided cell and goes with t; a proper
// corner of the border stays, and so does the cell when o is on the
// border too (the top quad gone), as the border would then pass o twice.
TEST(RetopoQuads, BorderCellsWithAStraightCornerAreLeftOut)
{
    struct Case
    {
        const char* name;
        double ty;   // t = (1, ty)
        bool top;    // the quad above o
        int dropped;
    };
    const std::vector<Case> cases = {{"straight", 0.0, true, 1},
                                     {"nearly straight", -0.1, true, 1},
                                     {"a corner of 127 degrees", -0.5, true, 0},
                                     {"o on the border", 0.0, false, 0}};
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        //            a       t        b       o       lo      la       rb      ro      top
        Eigen::MatrixXd V(9, 3);
        V << 0, 0, 0, 1, t.ty, 0, 2, 0, 0, 1, 1, 0, 0, 2, 0, -1, 1, 0, 3, 1, 0, 2, 2, 0, 1, 3, 0;
        Eigen::MatrixXi F(t.top ? 4 : 3, 4);
        F.row(0) << 0, 1, 2, 3;
        F.row(1) << 0, 3, 4, 5;
        F.row(2) << 3, 2, 6, 7;
        if (t.top)
            F.row(3) << 4, 3, 7, 8;
        uint32_t firstMade = 9;
        const Eigen::MatrixXd before = V;
        const Eigen::MatrixXi quadsBefore = F;
        EXPECT_EQ(dropStraightBorderCorners(V, F, firstMade), t.dropped);
        if (t.dropped == 0)
        {
            EXPECT_EQ(V, before);
            EXPECT_EQ(F, quadsBefore);
            EXPECT_EQ(firstMade, 9u);
            continue;
        }
        // t leaves; the other vertices and quads keep their order.
        ASSERT_EQ(V.rows(), 8);
        EXPECT_EQ(V.row(0), before.row(0));
        EXPECT_EQ(V.bottomRows(7), before.bottomRows(7));
        EXPECT_EQ(firstMade, 8u);
        Eigen::MatrixXi expected(3, 4);
        expected << 0, 2, 3, 4, 2, 1, 5, 6, 3, 2, 6, 7;
        EXPECT_EQ(F, expected);
    }
}

namespace
{
// How many quads use each side, by its two corners.
std::map<std::pair<int, int>, int> sideUses(const Eigen::MatrixXi& F)
{
    std::map<std::pair<int, int>, int> uses;
    for (Eigen::Index q = 0; q < F.rows(); ++q)
        for (int k = 0; k < 4; ++k)
        {
            const int a = F(q, k), b = F(q, (k + 1) % 4);
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    return uses;
}
}

// A closed cube of six quads (corners 0-7) with two more quads on the
// corners 0, 1 (a cube side), 8 and 9. Facing apart, the pair is a pillow
// hung on that side (used four times): both go with 8 and 9, and the cube
// is closed and manifold again (10 and 11, used by no quad, stay). The
// same pair on its own, away from the cube, goes as a whole. Quads on those corners in the same order, or in
// another cycle, are not a pillow and stay.
TEST(RetopoQuads, PillowsOfTwoQuadsAreLeftOut)
{
    struct Case
    {
        const char* name;
        std::array<int, 4> first, second;
        int dropped;
        Eigen::Index verticesLeft;
    };
    const std::vector<Case> cases = {{"hung on a side", {0, 1, 9, 8}, {0, 8, 9, 1}, 2, 10},
                                     {"on its own", {10, 11, 9, 8}, {8, 9, 11, 10}, 2, 8},
                                     {"facing the same way", {0, 1, 9, 8}, {1, 9, 8, 0}, 0, 12},
                                     {"another cycle", {0, 1, 9, 8}, {0, 9, 1, 8}, 0, 12}};
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        Eigen::MatrixXd V(12, 3);
        V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, -1, 0, 1, -1, 0, 5, 0, 0, 6, 0,
            0;
        Eigen::MatrixXi F(8, 4);
        F << 0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7, //
            t.first[0], t.first[1], t.first[2], t.first[3], t.second[0], t.second[1], t.second[2], t.second[3];
        uint32_t firstMade = 9;   // 9 and up made by closing holes
        const Eigen::MatrixXd before = V;
        const Eigen::MatrixXi quadsBefore = F;
        EXPECT_EQ(dropClosedPillows(V, F, firstMade), t.dropped);
        if (t.dropped == 0)
        {
            EXPECT_EQ(V, before);
            EXPECT_EQ(F, quadsBefore);
            EXPECT_EQ(firstMade, 9u);
            continue;
        }
        // The cube as it was: its eight corners and six quads in order, every
        // side used twice (closed, manifold; chi 8 - 12 + 6 = 2).
        ASSERT_EQ(V.rows(), t.verticesLeft);
        EXPECT_EQ(V.topRows(8), before.topRows(8));
        EXPECT_EQ(F, quadsBefore.topRows(6));
        EXPECT_EQ(firstMade, 8u);
        const auto uses = sideUses(F);
        EXPECT_EQ(uses.size(), 12u);
        for (const auto& side : uses)
            EXPECT_EQ(side.second, 2);
    }
}

// A strip of two unit squares (corners 0-5) and a quad hung on its top
// side 3-4, reaching up to a = (ax, 2) and b = (1, 2), which no other quad
// uses. Where a's place folds the quad (a dart, a corner below 0), the quad
// goes with a and b and 3-4 becomes border; a convex quad stays, and so does
// a dart with more than one side on the rest (b shared with a quad beside).
TEST(RetopoQuads, FoldedFlapsHungByOneSideAreLeftOut)
{
    struct Case
    {
        const char* name;
        double ax;
        bool beside;   // a quad 4, 6, 7, 5 right of b
        int dropped;
    };
    const std::vector<Case> cases = {{"folded", 1.8, false, 1},
                                     {"convex", 0.0, false, 0},
                                     {"folded, held on two sides", 1.8, true, 0}};
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        //            0       1       2       3       4       a           b       6       7
        Eigen::MatrixXd V(9, 3);
        V << 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, t.ax, 2, 0, 1, 2, 0, 2, 1, 0, 2, 2, 0;
        Eigen::MatrixXi F(t.beside ? 4 : 3, 4);
        F.row(0) << 0, 1, 4, 3;
        F.row(1) << 1, 2, 7, 4;
        F.row(2) << 3, 4, 6, 5;
        if (t.beside)
            F.row(3) << 4, 7, 8, 6;
        uint32_t firstMade = 9;
        const Eigen::MatrixXd before = V;
        const Eigen::MatrixXi quadsBefore = F;
        EXPECT_EQ(dropFoldedFlaps(V, F, firstMade), t.dropped);
        if (t.dropped == 0)
        {
            EXPECT_EQ(V, before);
            EXPECT_EQ(F, quadsBefore);
            continue;
        }
        // a and b leave (7 and 8 move down two places); the strip stays
        // as it was, with 3-4 on its border.
        ASSERT_EQ(V.rows(), 7);
        EXPECT_EQ(V.topRows(5), before.topRows(5));
        EXPECT_EQ(V.bottomRows(2), before.bottomRows(2));
        EXPECT_EQ(firstMade, 7u);
        Eigen::MatrixXi expected(2, 4);
        expected << 0, 1, 4, 3, 1, 2, 5, 4;
        EXPECT_EQ(F, expected);
        EXPECT_EQ(sideUses(F).at({3, 4}), 1);
    }
}

// A prism over a rhombus with a corner of 30 degrees, k × k quads on each
// of its six faces, every fold of 90 degrees or less a hard edge. The
// surface under a quad's corner on a sharp fold may be the face across it,
// turned 150 degrees from the quad's own: a quad in the angle of two folds
// then seems turned over by its corners. The quads are all sound, and with
// hard features nothing moves.
TEST(RetopoQuads, SoundQuadsBetweenSharpFoldsStay)
{
    const int k = 4;
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    const Eigen::Vector3d r[4] = {{0, 0, 0}, {1, 0, 0}, {1 + c30, s30, 0}, {c30, s30, 0}};
    const Eigen::Vector3d up(0, 0, 1), centre = (r[0] + r[2]) / 2 + up / 2;
    std::vector<std::array<Eigen::Vector3d, 4>> sides;
    for (int i = 0; i < 4; ++i)
        sides.push_back({r[i], r[(i + 1) % 4], r[(i + 1) % 4] + up, r[i] + up});
    sides.push_back({r[0], r[1], r[2], r[3]});
    sides.push_back({r[0] + up, r[1] + up, r[2] + up, r[3] + up});
    std::vector<Eigen::Vector3d> points;
    auto index = [&points](const Eigen::Vector3d& p) {
        for (size_t i = 0; i < points.size(); ++i)
            if ((points[i] - p).norm() < 1e-9)
                return int(i);
        points.push_back(p);
        return int(points.size() - 1);
    };
    std::vector<std::array<int, 4>> quads;
    for (const auto& side : sides)
    {
        auto at = [&side](int i, int j) {
            const double u = double(i) / k, v = double(j) / k;
            return Eigen::Vector3d((1 - v) * ((1 - u) * side[0] + u * side[1]) + v * ((1 - u) * side[3] + u * side[2]));
        };
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j)
            {
                std::array<int, 4> q = {index(at(i, j)), index(at(i + 1, j)), index(at(i + 1, j + 1)),
                                        index(at(i, j + 1))};
                const Eigen::Vector3d a = points[size_t(q[0])], b = points[size_t(q[1])], c = points[size_t(q[2])];
                if ((b - a).cross(c - a).dot(a - centre) < 0)
                    std::swap(q[1], q[3]);
                quads.push_back(q);
            }
    }
    // The work surface is the prism itself; the quads' corners on its folds
    // lie a hair off them (well within the hard edges' tolerance) on one
    // face: on a sharp fold on the face across it for the quads of the
    // other, on a fold around a cap on the cap.
    LcEigenMesh mesh;
    mesh.resizeVertices(uint32_t(points.size()), false);
    Eigen::MatrixXd V(Eigen::Index(points.size()), 3);
    const double hair = 1e-6;
    const Eigen::Vector3d middle = (r[0] + r[2]) / 2;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const Eigen::Vector3d p = points[i];
        V.row(Eigen::Index(i)) = p.transpose();
        const bool cap = p.z() < 1e-9 || p.z() > 1 - 1e-9;
        Eigen::Vector3d off = Eigen::Vector3d::Zero();
        for (int sharp : {0, 2})
            if ((p - r[sharp]).head<2>().norm() < 1e-9)
                off = (r[sharp + 1] - r[sharp]).normalized() + (cap ? (p.z() < 0.5 ? up : -up) : Eigen::Vector3d::Zero());
        if (off.isZero() && cap)
            off = Eigen::Vector3d(middle.x() - p.x(), middle.y() - p.y(), 0).normalized();
        const Eigen::Vector3d q = p + hair * off;
        mesh.setVertex(uint32_t(i), float(q.x()), float(q.y()), float(q.z()));
    }
    mesh.resizeFaces(uint32_t(quads.size()), 4, false);
    Eigen::MatrixXi F(Eigen::Index(2 * quads.size()), 3);
    for (size_t q = 0; q < quads.size(); ++q)
    {
        mesh.setFaceCornerCount(uint32_t(q), 4);
        for (uint32_t c = 0; c < 4; ++c)
            mesh.setFaceVertex(uint32_t(q), c, uint32_t(quads[q][c]));
        F.row(Eigen::Index(2 * q)) << quads[q][0], quads[q][1], quads[q][2];
        F.row(Eigen::Index(2 * q + 1)) << quads[q][0], quads[q][2], quads[q][3];
    }
    RetopoFixture f;
    f.state.workVertices = V;
    f.state.restVertices = V;
    f.state.workFaces = F;
    f.state.useHardFeatures = true;
    f.state.targetEdgeLength = 1.0 / k;
    f.state.workBVH.reset(new MeshBVH);
    buildMeshBVH(f.state.workBVH.get(), V, F);
    // The hard edges: the quad sides on the prism's folds (their two quads
    // lie on different faces).
    std::map<std::pair<int, int>, std::vector<Eigen::Vector3d>> normals;
    for (const auto& q : quads)
    {
        const Eigen::Vector3d n = (points[size_t(q[2])] - points[size_t(q[0])])
                                      .cross(points[size_t(q[3])] - points[size_t(q[1])])
                                      .normalized();
        for (int c = 0; c < 4; ++c)
            normals[{std::min(q[c], q[(c + 1) % 4]), std::max(q[c], q[(c + 1) % 4])}].push_back(n);
    }
    std::vector<std::pair<int, int>> folds;
    for (const auto& e : normals)
        if (e.second.size() == 2 && e.second[0].dot(e.second[1]) < 0.5)
            folds.push_back(e.first);
    ASSERT_EQ(folds.size(), size_t(10 * k));   // the 150-degree folds are not sharp
    f.state.edgeVertices.resize(Eigen::Index(folds.size()), 2);
    for (size_t e = 0; e < folds.size(); ++e)
    {
        f.state.edgeVertices.row(Eigen::Index(e)) << folds[e].first, folds[e].second;
        f.state.hardEdges.push_back(int(e));
    }
    ASSERT_GE(minScaledJacobian(mesh), 0.45);
    const Eigen::MatrixXd before = mesh.V;
    ASSERT_EQ(openFoldedQuads(f.state, mesh, true), RetopoStatus::Ok);
    for (Eigen::Index v = 0; v < mesh.V.rows(); ++v)
        EXPECT_EQ(mesh.V.row(v), before.row(v)) << v;
    EXPECT_GE(minScaledJacobian(mesh), 0.45);
}

// The sweeps run their vertices in parallel: one thread and all of them
// give the same positions to the bit, and the same warnings in the same
// order.
TEST(RetopoQuads, SmoothingIsTheSameOnOneAndOnAllThreads)
{
    LcEigenMesh results[2];
    std::vector<std::string> logs[2];
    for (int run = 0; run < 2; ++run)
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  run == 0 ? 1 : std::max(4u, std::thread::hardware_concurrency()));
        RetopoFixture f;
        // A surface smaller than the quads' sphere: part of the vertices are
        // out of reach and warned about.
        useSurface(f.state, makeIcosphere(5, 0.98));
        f.state.targetEdgeLength = 0.002;
        f.settings.values["retopologize_finalSmooth"] = 1;
        f.settings.values["retopologize_finalSmoothFactor"] = 1.0;
        cubeSphereQuads(results[run], 12);
        ASSERT_EQ(smoothQuadMesh(f.state, results[run]), RetopoStatus::Ok);
        logs[run] = f.sink.lines;
    }
    ASSERT_EQ(results[0].V.rows(), results[1].V.rows());
    EXPECT_TRUE((results[0].V.array() == results[1].V.array()).all());
    EXPECT_EQ(logs[0], logs[1]);
}

// A work surface farther than 10 · the edge length: every relaxation of
// every sweep is reported and keeps the relaxed position.
TEST(RetopoQuads, VerticesBeyondTheReachAreReported)
{
    RetopoFixture f;
    AnalyticMesh far = makeIcosphere(2, 0.1);
    far.V.rowwise() += Eigen::RowVector3d(50, 0, 0);
    useSurface(f.state, far);
    f.state.targetEdgeLength = 0.3;
    LcEigenMesh result;
    cubeSphereQuads(result, 3);
    ASSERT_EQ(smoothQuadMesh(f.state, result), RetopoStatus::Ok);
    const long warnings = std::count_if(f.sink.lines.begin(), f.sink.lines.end(), [](const std::string& l) {
        return l.rfind("Warning: Couldn't project vertex", 0) == 0;
    });
    EXPECT_EQ(warnings, 8 * 20);
    for (Eigen::Index v = 0; v < result.V.rows(); ++v)
        EXPECT_TRUE(result.V.row(v).allFinite());
}

// A whole run: progress in its order and a closed result; targets that no
// quad mesh can meet end in the failure the user is shown.
TEST(RetopoQuads, WholeRunAndItsFailures)
{
    const AnalyticMesh ball = makeIcosphere(4);
    struct Case
    {
        int target;
        RetopoStatus status;
        std::string failure;
    };
    for (const Case c : {Case{400, RetopoStatus::Ok, ""},
                         Case{1000000000, RetopoStatus::Failed, "Retopology failed: the work mesh could not be prepared."},
                         Case{0, RetopoStatus::Empty, "Retopology produced no quads."}})
    {
        SCOPED_TRACE(c.target);
        RetopoFixture f;
        f.setMesh(ball.V, ball.F);
        f.settings.values["retopologize_numFaces"] = c.target;
        f.settings.values["retopologize_finalSmooth"] = 1;
        f.settings.values["retopologize_finalSmoothFactor"] = 1;
        std::vector<int> progress;
        LcEigenMesh result;
        const RetopoRun run = runRetopology(f.state, result, [&](int v) { progress.push_back(v); });
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.failure, c.failure);
        if (c.status != RetopoStatus::Ok)
            continue;
        EXPECT_EQ(progress, (std::vector<int>{20, 35, 75, 90}));
        EXPECT_NEAR(double(result.numFaces), 400.0, 100.0);
        EXPECT_TRUE(result.visible);
        EXPECT_EQ(run.nonQuadCells, 0);
    }
}

// A flap folded back onto itself, hard features off: quads laid across
// the fold are folded in half, half on each sheet, and no smoothing opens
// them (their worst corner was -0.71 here). With the fold as a feature
// line of the map the quads keep to one sheet each and stay sound.
TEST(RetopoQuads, QuadsKeepOffAFoldBackWithoutHardFeatures)
{
    const AnalyticMesh flap = makeFoldedFlap(8);
    RetopoFixture f;
    f.setMesh(flap.V, flap.F);
    f.settings.values = {{"retopologize_numFaces", 400}, {"retopologize_numFacesMult", 3},
                         {"retopologize_quality", 2}, {"retopologize_smoothSteps", 2},
                         {"retopologize_curvatureThresh", 50}, {"retopologize_adaptive", 1},
                         {"retopologize_adaptiveMultiplier", 1}, {"retopologize_adaptiveSmoothSteps", 2},
                         {"retopologize_sanityCheck", 1}, {"retopologize_finalSmooth", 1},
                         {"retopologize_finalSmoothFactor", 1}};
    LcEigenMesh result;
    const RetopoRun run = runRetopology(f.state, result, {});
    ASSERT_EQ(run.status, RetopoStatus::Ok) << run.failure;
    EXPECT_TRUE(f.sink.hasPrefix("Fold constraints "));
    EXPECT_NEAR(double(result.numFaces), 400.0, 100.0);
    EXPECT_GE(minScaledJacobian(result), 0.2);
}

// A UV sphere of radius 1 as the window tests write it to a file: poles of
// `segments` triangles, quads split into two triangles between the rings,
// coordinates to six significant digits.
RetopoTestMesh uvSphere(int rings, int segments)
{
    RetopoTestMesh m;
    m.V.resize(2 + (rings - 1) * segments, 3);
    m.V.row(0) << 0, 0, 1;
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const double theta = M_PI * i / rings, phi = 2 * M_PI * j / segments;
            const double p[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            for (int c = 0; c < 3; ++c)
            {
                char text[32];
                std::snprintf(text, sizeof text, "%g", p[c]);
                m.V(1 + (i - 1) * segments + j, c) = std::atof(text);
            }
        }
    const int south = 1 + (rings - 1) * segments;
    m.V.row(south) << 0, 0, -1;
    auto ring = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
    std::vector<Eigen::Vector3i> faces;
    for (int j = 0; j < segments; ++j)
        faces.emplace_back(0, ring(1, j), ring(1, j + 1));
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segments; ++j)
        {
            faces.emplace_back(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
            faces.emplace_back(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
        }
    for (int j = 0; j < segments; ++j)
        faces.emplace_back(ring(rings - 1, j), south, ring(rings - 1, j + 1));
    m.F.resize(Eigen::Index(faces.size()), 3);
    for (size_t f = 0; f < faces.size(); ++f)
        m.F.row(Eigen::Index(f)) = faces[f].transpose();
    return m;
}

// A sphere bends alike in every direction: its field needs no more than the
// eight quarter-turn singularities of a cube's layout. With so few cones the
// map must still follow the field: no parameter triangle turns over, and the
// quads come back closed, about as many as asked, with only the cones'
// irregular vertices and none badly sheared. The UV sphere, with its poles
// of many thin triangles, is the window's ball under the panel's defaults.
TEST(RetopoQuads, SphereComesBackWithFewSingularities)
{
    struct Case
    {
        const char* name;
        RetopoTestMesh mesh;
        std::map<std::string, double> settings;
    };
    const Case cases[] = {
        {"cube-sphere",
         cubeSphere(32),
         {{"retopologize_numFaces", 600}, {"retopologize_numFacesMult", 3}, {"retopologize_quality", 2},
          {"retopologize_smoothSteps", 2}, {"retopologize_curvatureThresh", 50}, {"retopologize_adaptive", 1},
          {"retopologize_adaptiveMultiplier", 1}, {"retopologize_finalSmooth", 1},
          {"retopologize_finalSmoothFactor", 1}}},
        {"UV sphere",
         uvSphere(32, 64),
         {{"retopologize_numFaces", 600}, {"retopologize_numFacesMult", 10}, {"retopologize_quality", 2},
          {"retopologize_smoothSteps", 5}, {"retopologize_curvatureThresh", 25},
          {"retopologize_adaptiveSmoothSteps", 5}, {"retopologize_maskMultiplier", 5},
          {"retopologize_anisotropyFactor", 50}, {"retopologize_anisotropyRatio", 4},
          {"retopologize_sanityCheck", 1}, {"retopologize_keepBoth", 1}, {"retopologize_useHardFeaturesAngle", 90},
          {"retopologize_adaptiveMultiplier", 1}, {"retopologize_finalSmooth", 1},
          {"retopologize_finalSmoothFactor", 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RetopoFixture f;
        f.setMesh(c.mesh.V, c.mesh.F);
        f.settings.values = c.settings;
        LcEigenMesh result;
        const RetopoRun run = runRetopology(f.state, result, {});
        ASSERT_EQ(run.status, RetopoStatus::Ok) << run.failure;
        long singular = -1;
        for (const std::string& line : f.sink.lines)
            if (line.rfind("S ", 0) == 0)
                singular = std::atol(line.c_str() + 2);
        EXPECT_GE(singular, 8);
        EXPECT_LE(singular, 16);

        // The map on the work mesh it was solved for keeps the triangles'
        // orientation.
        int flips = 0;
        for (Eigen::Index t = 0; t < f.state.uvFaces.rows(); ++t)
        {
            const Eigen::RowVector2d a = f.state.uv.row(f.state.uvFaces(t, 0)),
                                     b = f.state.uv.row(f.state.uvFaces(t, 1)),
                                     d = f.state.uv.row(f.state.uvFaces(t, 2));
            flips += (b - a).x() * (d - a).y() - (b - a).y() * (d - a).x() < 0;
        }
        // Rounding the cones and seams to integers leaves a few slivers
        // turned (a pole's fan, a cone's first ring); without the scale the
        // least-squares map turns one triangle in six.
        EXPECT_LE(flips, 0.005 * double(f.state.uvFaces.rows()));

        // Closed, about the face count asked, and the irregular vertices are
        // about the field's.
        EXPECT_NEAR(double(result.numFaces), 600.0, 150.0);
        std::map<std::pair<int, int>, int> edges;
        std::vector<int> degree(result.numVertices, 0);
        for (uint32_t q = 0; q < result.numFaces; ++q)
            for (int k = 0; k < 4; ++k)
            {
                const int a = result.F(q, k), b = result.F(q, (k + 1) % 4);
                if (++edges[{std::min(a, b), std::max(a, b)}] == 1)
                    ++degree[size_t(a)], ++degree[size_t(b)];
            }
        for (const auto& e : edges)
            EXPECT_EQ(e.second, 2);
        int irregular = 0;
        for (int d : degree)
            irregular += d != 4 && d != 0;
        EXPECT_LE(irregular, 24);
        EXPECT_GE(minScaledJacobian(result), 0.2);
    }
}
