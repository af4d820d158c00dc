#include "RetopoTestMeshes.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/Parametrization.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/QuadExtractor.h"
#include "common/LcClosestPoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace
{
// Per-corner coordinates of a mesh: one uv row per triangle corner.
struct CornerMap
{
    Eigen::MatrixXd uv;
    Eigen::MatrixXi uvFaces;
    explicit CornerMap(Eigen::Index triangles) : uv(3 * triangles, 2), uvFaces(triangles, 3)
    {
        for (Eigen::Index f = 0; f < triangles; ++f)
            for (int k = 0; k < 3; ++k)
                uvFaces(f, k) = int(3 * f + k);
    }
    void set(Eigen::Index f, int k, double u, double v) { uv.row(3 * f + k) << u, v; }
};

// The square mesh mapped by (x, y) ↦ scale·(x, y) + offset.
CornerMap planarMap(const RetopoTestMesh& mesh, double scale, double offset = 0.0)
{
    CornerMap map(mesh.F.rows());
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            map.set(f, k, scale * mesh.V(mesh.F(f, k), 0) + offset, scale * mesh.V(mesh.F(f, k), 1) + offset);
    return map;
}

// Each cube face gets its own chart [0, k]², oriented with the outward
// normal, so neighbouring faces meet across quarter-turn seams.
CornerMap cubeMap(const RetopoTestMesh& mesh, double k)
{
    CornerMap map(mesh.F.rows());
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
    {
        const Eigen::RowVector3d p0 = mesh.V.row(mesh.F(f, 0)), p1 = mesh.V.row(mesh.F(f, 1)),
                                 p2 = mesh.V.row(mesh.F(f, 2));
        const Eigen::RowVector3d n = (p1 - p0).cross(p2 - p0);
        int axis = 0;
        n.cwiseAbs().maxCoeff(&axis);
        int a = (axis + 1) % 3, b = (axis + 2) % 3;
        auto chart = [&](const Eigen::RowVector3d& p) {
            return std::make_pair(k * (p[a] + 1) / 2, k * (p[b] + 1) / 2);
        };
        const auto q0 = chart(p0), q1 = chart(p1), q2 = chart(p2);
        const double area =
            (q1.first - q0.first) * (q2.second - q0.second) - (q1.second - q0.second) * (q2.first - q0.first);
        if (area < 0)
            std::swap(a, b);
        for (int c = 0; c < 3; ++c)
        {
            const auto q = chart(mesh.V.row(mesh.F(f, c)));
            map.set(f, c, q.first, q.second);
        }
    }
    return map;
}

// The torus's ring and tube angles scaled to [0, k1] × [0, k2], cut along
// the two seams where the angles wrap.
CornerMap torusMap(int ring, int tube, double k1, double k2)
{
    CornerMap map(2 * ring * tube);
    for (int i = 0; i < ring; ++i)
        for (int j = 0; j < tube; ++j)
        {
            const Eigen::Index f = 2 * (i * tube + j);
            auto set = [&](Eigen::Index t, int corner, int ii, int jj) {
                map.set(t, corner, k1 * ii / ring, k2 * jj / tube);
            };
            set(f, 0, i, j);
            set(f, 1, i + 1, j);
            set(f, 2, i + 1, j + 1);
            set(f + 1, 0, i, j);
            set(f + 1, 1, i + 1, j + 1);
            set(f + 1, 2, i, j + 1);
        }
    return map;
}

struct QuadStats
{
    bool closed = true;          // every edge used once in each direction
    int borderEdges = 0;         // edges used once
    int edges = 0;
    std::map<int, int> valence;  // vertex count by number of edges
};

QuadStats quadStats(const LcQuadMeshResult& result)
{
    QuadStats stats;
    std::map<std::pair<int, int>, int> directed;
    for (Eigen::Index q = 0; q < result.quads.rows(); ++q)
        for (int k = 0; k < 4; ++k)
            ++directed[{result.quads(q, k), result.quads(q, (k + 1) % 4)}];
    std::vector<std::set<int>> neighbours(size_t(result.vertices.rows()));
    for (const auto& entry : directed)
    {
        const auto [a, b] = entry.first;
        neighbours[size_t(a)].insert(b);
        neighbours[size_t(b)].insert(a);
        if (entry.second != 1)
            stats.closed = false;
        const auto back = directed.find({b, a});
        if (back == directed.end())
        {
            stats.closed = false;
            ++stats.borderEdges;
            ++stats.edges;
        }
        else if (a < b)
            ++stats.edges;
    }
    for (const auto& n : neighbours)
        ++stats.valence[int(n.size())];
    return stats;
}

void expectValidQuads(const LcQuadMeshResult& result)
{
    for (Eigen::Index q = 0; q < result.quads.rows(); ++q)
        for (int k = 0; k < 4; ++k)
        {
            ASSERT_GE(result.quads(q, k), 0);
            ASSERT_LT(result.quads(q, k), result.vertices.rows());
            for (int l = 0; l < k; ++l)
                ASSERT_NE(result.quads(q, k), result.quads(q, l));
        }
}

Eigen::Vector3d quadNormal(const LcQuadMeshResult& result, Eigen::Index q)
{
    const Eigen::Vector3d a = result.vertices.row(result.quads(q, 0)), b = result.vertices.row(result.quads(q, 1)),
                          c = result.vertices.row(result.quads(q, 2)), d = result.vertices.row(result.quads(q, 3));
    return (c - a).cross(d - b);
}
}

// The square [0, k]² gives k² quads on (k + 1)² vertices, whether or not the
// integer lines run along the triangles' sides and through their corners.
TEST(QuadExtractor, SquareGivesTheUnitGrid)
{
    struct Case
    {
        int cells;
        int k;
    };
    for (const Case c : {Case{4, 4}, Case{6, 3}, Case{7, 5}, Case{3, 8}, Case{1, 2}})
    {
        SCOPED_TRACE(testing::Message() << c.cells << " cells, k " << c.k);
        const RetopoTestMesh mesh = flatGrid(c.cells);
        const CornerMap map = planarMap(mesh, c.k);
        LcQuadMeshResult result;
        LcQuadExtractionReport report;
        ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report),
                  LcQuadExtractionStatus::Done);
        EXPECT_EQ(result.quads.rows(), c.k * c.k);
        EXPECT_EQ(result.vertices.rows(), (c.k + 1) * (c.k + 1));
        EXPECT_EQ(report.nonQuadCells, 0);
        expectValidQuads(result);
        // Vertices on the triangles at their grid positions; quads facing
        // like the triangles (+z).
        for (Eigen::Index v = 0; v < result.vertices.rows(); ++v)
        {
            EXPECT_NEAR(result.vertices(v, 2), 0.0, 1e-12);
            for (int axis = 0; axis < 2; ++axis)
            {
                const double g = result.vertices(v, axis) * c.k;
                EXPECT_NEAR(g, std::round(g), 1e-6);
            }
        }
        for (Eigen::Index q = 0; q < result.quads.rows(); ++q)
            EXPECT_GT(quadNormal(result, q).z(), 0.0);
        const QuadStats stats = quadStats(result);
        EXPECT_EQ(stats.borderEdges, 4 * c.k);
    }
}

// A cube with a chart per face and quarter-turn seams: 6k² quads, closed,
// eight vertices of valence 3 at the corners and valence 4 elsewhere.
TEST(QuadExtractor, CubeWithQuarterTurnSeamsCloses)
{
    for (const auto& [cells, k] : {std::pair<int, int>{2, 2}, {3, 2}, {4, 3}, {3, 6}})
    {
        SCOPED_TRACE(testing::Message() << cells << " cells, k " << k);
        const RetopoTestMesh mesh = cubeMesh(cells);
        const CornerMap map = cubeMap(mesh, k);
        LcQuadMeshResult result;
        LcQuadExtractionReport report;
        ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report),
                  LcQuadExtractionStatus::Done);
        EXPECT_EQ(result.quads.rows(), 6 * k * k);
        EXPECT_EQ(report.cutSides, 0);
        expectValidQuads(result);
        const QuadStats stats = quadStats(result);
        EXPECT_TRUE(stats.closed);
        EXPECT_EQ(stats.valence.at(3), 8);
        EXPECT_EQ(stats.valence.at(4), int(result.vertices.rows()) - 8);
        EXPECT_EQ(result.vertices.rows() - stats.edges + result.quads.rows(), 2);
        for (Eigen::Index v = 0; v < result.vertices.rows(); ++v)
            EXPECT_NEAR(result.vertices.row(v).cwiseAbs().maxCoeff(), 1.0, 1e-9);
        for (Eigen::Index q = 0; q < result.quads.rows(); ++q)
        {
            const Eigen::Vector3d centre =
                (result.vertices.row(result.quads(q, 0)) + result.vertices.row(result.quads(q, 2))).transpose() / 2;
            EXPECT_GT(quadNormal(result, q).dot(centre), 0.0);
        }
    }
}

// A torus cut along its two wrap seams (translations only): valence 4
// everywhere, closed, genus 1.
TEST(QuadExtractor, TorusIsRegularEverywhere)
{
    struct Case
    {
        double k1, k2;
    };
    for (const Case c : {Case{10, 4}, Case{12, 6}, Case{24, 12}})
    {
        SCOPED_TRACE(testing::Message() << "k " << c.k1 << " × " << c.k2);
        const RetopoTestMesh mesh = torusMesh(24, 12);
        const CornerMap map = torusMap(24, 12, c.k1, c.k2);
        LcQuadMeshResult result;
        ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result), LcQuadExtractionStatus::Done);
        EXPECT_EQ(result.quads.rows(), Eigen::Index(c.k1 * c.k2));
        expectValidQuads(result);
        const QuadStats stats = quadStats(result);
        EXPECT_TRUE(stats.closed);
        EXPECT_EQ(stats.valence.size(), 1u);
        EXPECT_EQ(stats.valence.begin()->first, 4);
        EXPECT_EQ(result.vertices.rows() - stats.edges + result.quads.rows(), 0);
    }
}

// One vertex of the map pushed across its neighbours' side folds a few
// triangles over; no integer point lies in the fold, and the integer line
// that crosses it is still traced, so the grid stays whole.
TEST(QuadExtractor, SmallFoldOverStillCloses)
{
    const RetopoTestMesh mesh = flatGrid(10);
    CornerMap map = planarMap(mesh, 5.0, 0.37);
    const int moved = 5 * 11 + 5;  // vertex (5, 5) at (2.87, 2.87)
    int movedCorners = 0;
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            if (mesh.F(f, k) == moved)
            {
                map.set(f, k, 3.47, 2.87);
                ++movedCorners;
            }
    ASSERT_GT(movedCorners, 0);
    LcQuadMeshResult result;
    LcQuadExtractionReport report;
    ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report), LcQuadExtractionStatus::Done);
    EXPECT_GT(report.foldedTriangles, 0);
    EXPECT_EQ(result.quads.rows(), 16);
    EXPECT_EQ(result.vertices.rows(), 25);
    EXPECT_EQ(report.openHalfEdges, 20);  // the outward traces of the border points
    expectValidQuads(result);
    EXPECT_EQ(quadStats(result).borderEdges, 16);
}

// Folds that do hold integer points: the map covers them two or three times
// (two forward sheets and the folded one between), so each point would be
// found once per sheet and the lines traced to it would disagree about which
// copy they reach. The folds are opened before the points are found: the
// grid comes back whole, oriented like the triangles, on the surface.
TEST(QuadExtractor, FoldOverHoldingIntegerPointsCloses)
{
    struct Case
    {
        const char* name;
        int vertex;      // flat grid: j·11 + i; cube: any vertex inside a face
        double du, dv;   // pushed by this in its chart
    };
    const Case flat[] = {{"past one neighbour", 5 * 11 + 5, 0.73, 0.53},
                         {"past a diagonal neighbour", 4 * 11 + 6, -0.8, 0.9},
                         {"far across", 5 * 11 + 5, 1.2, 0.05}};
    for (const Case& c : flat)
    {
        SCOPED_TRACE(c.name);
        const RetopoTestMesh mesh = flatGrid(10);
        CornerMap map = planarMap(mesh, 5.0, 0.37);
        for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
                if (mesh.F(f, k) == c.vertex)
                    map.set(f, k, map.uv(3 * f + k, 0) + c.du, map.uv(3 * f + k, 1) + c.dv);
        LcQuadMeshResult result;
        LcQuadExtractionReport report;
        ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report),
                  LcQuadExtractionStatus::Done);
        EXPECT_GT(report.foldedTriangles, 0);
        EXPECT_EQ(report.remainingFolds, 0);
        EXPECT_EQ(result.quads.rows(), 16);
        EXPECT_EQ(result.vertices.rows(), 25);
        expectValidQuads(result);
        EXPECT_EQ(quadStats(result).borderEdges, 16);
        for (Eigen::Index q = 0; q < result.quads.rows(); ++q)
            EXPECT_GT(quadNormal(result, q).z(), 0.0);
        for (Eigen::Index v = 0; v < result.vertices.rows(); ++v)
        {
            EXPECT_EQ(result.vertices(v, 2), 0.0);
            EXPECT_GE(result.vertices.row(v).head<2>().minCoeff(), 0.0);
            EXPECT_LE(result.vertices.row(v).head<2>().maxCoeff(), 1.0);
        }
    }

    // On the cube, beside a quarter-turn seam: still closed with its eight
    // valence-3 corners.
    const RetopoTestMesh mesh = cubeMesh(6);
    CornerMap map = cubeMap(mesh, 3);
    int pushed = -1;
    for (Eigen::Index v = 0; v < mesh.V.rows() && pushed < 0; ++v)
        if (std::abs(mesh.V(v, 2) - 1.0) < 1e-12 && std::abs(mesh.V(v, 0) - 2.0 / 3.0) < 1e-9 &&
            std::abs(mesh.V(v, 1)) < 1e-9)
            pushed = int(v);
    ASSERT_GE(pushed, 0);
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            if (mesh.F(f, k) == pushed)
                map.set(f, k, map.uv(3 * f + k, 0) + 0.45, map.uv(3 * f + k, 1) + 0.7);
    LcQuadMeshResult result;
    LcQuadExtractionReport report;
    ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report), LcQuadExtractionStatus::Done);
    EXPECT_GT(report.foldedTriangles, 0);
    EXPECT_EQ(report.remainingFolds, 0);
    EXPECT_EQ(result.quads.rows(), 54);
    expectValidQuads(result);
    const QuadStats stats = quadStats(result);
    EXPECT_TRUE(stats.closed);
    EXPECT_EQ(stats.valence.at(3), 8);
    EXPECT_EQ(result.vertices.rows() - stats.edges + result.quads.rows(), 2);
    for (Eigen::Index v = 0; v < result.vertices.rows(); ++v)
        EXPECT_NEAR(result.vertices.row(v).cwiseAbs().maxCoeff(), 1.0, 1e-9);
}

// A fold that cannot be opened: every map vertex sits on an integer point
// (as singular points do), so none may move, and one of them is pushed onto
// another integer point. The cells around the fold cannot be traced; the
// hole they leave is closed with quads, so the grid keeps about its count,
// its border only outside and the surface's Euler characteristic.
TEST(QuadExtractor, HoleAroundAPinnedFoldIsClosed)
{
    struct Case
    {
        const char* name;
        int du, dv;
        // The cells traced round the fold leave doublets whose two quads
        // lie on one another (one facing back) or bend over the vertex:
        // they are joined.
        bool leavesDoublets;
    };
    for (const Case& c : {Case{"onto a neighbour", 1, 0, false}, Case{"onto a diagonal neighbour", 1, 1, true},
                          Case{"two steps along", 2, 0, false}, Case{"a knight's move away", 2, 1, true}})
    {
        SCOPED_TRACE(c.name);
        const RetopoTestMesh mesh = flatGrid(10);
        CornerMap map = planarMap(mesh, 10.0);
        for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
                if (mesh.F(f, k) == 5 * 11 + 5)
                    map.set(f, k, 5.0 + c.du, 5.0 + c.dv);
        LcQuadMeshResult result;
        LcQuadExtractionReport report;
        ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report),
                  LcQuadExtractionStatus::Done);
        EXPECT_GT(report.remainingFolds, 0);
        EXPECT_GT(report.closedHoles, 0);
        expectValidQuads(result);
        const QuadStats stats = quadStats(result);
        EXPECT_EQ(stats.borderEdges, 40);
        EXPECT_EQ(result.vertices.rows() - stats.edges + result.quads.rows(), 1);
        EXPECT_NEAR(double(result.quads.rows()), 100.0, 2.0);
        // Only the square's corners have two neighbours: no inner vertex of
        // two quads (a doublet) is left.
        EXPECT_EQ(stats.valence.at(2), 4);
        EXPECT_EQ(report.mergedDoublets > 0, c.leavesDoublets);
        for (Eigen::Index q = 0; q < result.quads.rows(); ++q)
            EXPECT_GT(quadNormal(result, q).z(), 0.0);
    }

    // The same on a closed surface beside its seams: closed, sphere-like.
    const RetopoTestMesh mesh = cubeMesh(3);
    CornerMap map = cubeMap(mesh, 3);
    int pushed = -1;
    for (Eigen::Index v = 0; v < mesh.V.rows() && pushed < 0; ++v)
        if (std::abs(mesh.V(v, 2) - 1.0) < 1e-12 && mesh.V.row(v).head<2>().cwiseAbs().maxCoeff() < 0.5)
            pushed = int(v);
    ASSERT_GE(pushed, 0);
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            if (mesh.F(f, k) == pushed)
                map.set(f, k, map.uv(3 * f + k, 0) + 1.0, map.uv(3 * f + k, 1));
    LcQuadMeshResult result;
    LcQuadExtractionReport report;
    ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report), LcQuadExtractionStatus::Done);
    EXPECT_GT(report.remainingFolds, 0);
    expectValidQuads(result);
    const QuadStats stats = quadStats(result);
    EXPECT_TRUE(stats.closed);
    EXPECT_EQ(result.vertices.rows() - stats.edges + result.quads.rows(), 2);
}

// A closed hole's centre point is laid on the surface: with hard features
// nothing moves the quads after the extraction, and the mean of a rim on a
// curved surface lies below it. The pinned folds of a grid bent onto a
// cylinder leave holes whose centres are checked against the triangles.
TEST(QuadExtractor, CentresOfClosedHolesLieOnTheTriangles)
{
    for (const std::pair<int, int>& pin : {std::make_pair(1, 1), std::make_pair(2, 0), std::make_pair(2, 1)})
    {
        SCOPED_TRACE(std::to_string(pin.first) + ", " + std::to_string(pin.second));
        RetopoTestMesh mesh = flatGrid(10);
        CornerMap map = planarMap(mesh, 10.0);
        for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
                if (mesh.F(f, k) == 5 * 11 + 5)
                    map.set(f, k, 5.0 + pin.first, 5.0 + pin.second);
        // Bent about the y axis onto a cylinder of radius 0.4, after the map was made.
        const double radius = 0.4;
        for (Eigen::Index v = 0; v < mesh.V.rows(); ++v)
        {
            const double a = mesh.V(v, 0) / radius;
            mesh.V(v, 0) = radius * std::sin(a);
            mesh.V(v, 2) = radius * (1.0 - std::cos(a));
        }
        LcQuadMeshResult result;
        LcQuadExtractionReport report;
        ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report),
                  LcQuadExtractionStatus::Done);
        EXPECT_GT(report.closedHoles, 0);
        expectValidQuads(result);
        double farthest = 0.0;
        for (Eigen::Index v = 0; v < result.vertices.rows(); ++v)
        {
            const float p[3] = {float(result.vertices(v, 0)), float(result.vertices(v, 1)),
                                float(result.vertices(v, 2))};
            double nearest = INFINITY;
            for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
            {
                float t[3][3], on[3];
                for (int k = 0; k < 3; ++k)
                    for (int c = 0; c < 3; ++c)
                        t[k][c] = float(mesh.V(mesh.F(f, k), c));
                lcgeom::closestPointOnTriangle(t[0], t[1], t[2], p, on);
                nearest = std::min(nearest, std::sqrt(double((on[0] - p[0]) * (on[0] - p[0]) +
                                                             (on[1] - p[1]) * (on[1] - p[1]) +
                                                             (on[2] - p[2]) * (on[2] - p[2]))));
            }
            farthest = std::max(farthest, nearest);
        }
        EXPECT_LT(farthest, 1e-5);
    }
}

// Broken input ends in a status or in fewer quads, never in a bad index.
TEST(QuadExtractor, BadInputGivesAStatusOrValidQuads)
{
    const RetopoTestMesh mesh = flatGrid(4);
    const CornerMap good = planarMap(mesh, 4.0);
    LcQuadMeshResult result;

    EXPECT_EQ(lcExtractQuadMesh(mesh.V, Eigen::MatrixXi(0, 3), good.uv, Eigen::MatrixXi(0, 3), result),
              LcQuadExtractionStatus::EmptyInput);

    Eigen::MatrixXi badFaces = mesh.F;
    badFaces(3, 1) = int(mesh.V.rows());
    EXPECT_EQ(lcExtractQuadMesh(mesh.V, badFaces, good.uv, good.uvFaces, result),
              LcQuadExtractionStatus::InvalidInput);
    Eigen::MatrixXi badRows = good.uvFaces;
    badRows(2, 0) = -1;
    ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, good.uv, badRows, result), LcQuadExtractionStatus::Done);
    EXPECT_LT(result.quads.rows(), 16);
    expectValidQuads(result);

    CornerMap nan = good;
    nan.uv(5, 0) = std::numeric_limits<double>::quiet_NaN();
    LcQuadExtractionReport report;
    ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, nan.uv, nan.uvFaces, result, &report), LcQuadExtractionStatus::Done);
    EXPECT_EQ(report.invalidTriangles, 1);
    expectValidQuads(result);

    // A seam whose sides do not match is cut, not glued.
    CornerMap torn = good;
    for (Eigen::Index f = 0; f < mesh.F.rows(); f += 2)
        for (int k = 0; k < 3; ++k)
            torn.uv(3 * f + k, 0) += 0.3;
    ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, torn.uv, torn.uvFaces, result, &report), LcQuadExtractionStatus::Done);
    EXPECT_GT(report.cutSides, 0);
    expectValidQuads(result);

    // A map far finer than the work bound.
    const CornerMap fine = planarMap(mesh, 1e4);
    EXPECT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, fine.uv, fine.uvFaces, result, nullptr, nullptr, 1000),
              LcQuadExtractionStatus::TooLarge);
    EXPECT_EQ(result.quads.rows(), 0);

    std::atomic<bool> cancel(true);
    EXPECT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, good.uv, good.uvFaces, result, nullptr, &cancel),
              LcQuadExtractionStatus::Cancelled);
}

// The map the parametrisation solves on the cube's sphere (8 singular
// vertices, seams where the cut runs) gives a closed pure-quad mesh of about
// the wanted size with 8 valence-3 vertices.
TEST(QuadExtractor, SolvedMapOfTheCubeSphereCloses)
{
    const RetopoTestMesh mesh = cubeSphere(12);
    const LcParametrizationInput in = parametrizationInput(mesh, 600);
    LcParametrizationResult map;
    ASSERT_EQ(lcParametrize(in, map), LcSolveStatus::Done);
    LcQuadMeshResult result;
    LcQuadExtractionReport report;
    ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report), LcQuadExtractionStatus::Done);
    EXPECT_NEAR(double(result.quads.rows()), 600.0, 150.0);
    EXPECT_EQ(report.nonQuadCells, 0);
    expectValidQuads(result);
    const QuadStats stats = quadStats(result);
    EXPECT_TRUE(stats.closed);
    EXPECT_EQ(stats.valence.at(3), 8);
    EXPECT_EQ(result.vertices.rows() - stats.edges + result.quads.rows(), 2);
    for (Eigen::Index v = 0; v < result.vertices.rows(); ++v)
        EXPECT_NEAR(result.vertices.row(v).norm(), 1.0, 0.01);
}

// Holes whose rim passes a point twice (cells lost on both sides of it): the
// rim is split there into simple rings and each is closed. A flat grid of
// k × k quads loses square blocks of cells that touch at one corner point.
TEST(QuadExtractor, HolesTouchingAtAPointAreClosedOneByOne)
{
    struct Case
    {
        const char* name;
        int cells;
        std::vector<std::array<int, 2>> lost;  // (column, row) of each lost cell
        int closed;
        int added;  // centre points
    };
    const std::vector<Case> cases = {
        {"two cells", 4, {{1, 1}, {2, 2}}, 2, 0},
        {"two blocks of four", 6, {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 3}, {3, 4}, {4, 4}}, 2, 2},
        {"a cell and a block", 6, {{1, 1}, {2, 2}, {3, 2}, {2, 3}, {3, 3}}, 2, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int k = c.cells, side = k + 1;
        std::vector<Eigen::Vector3d> positions;
        std::vector<char> border;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i)
            {
                positions.emplace_back(i, j, 0.0);
                border.push_back(i == 0 || j == 0 || i == k || j == k);
            }
        std::vector<std::array<int, 4>> quads;
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i)
                if (std::find(c.lost.begin(), c.lost.end(), std::array<int, 2>{i, j}) == c.lost.end())
                    quads.push_back({j * side + i, j * side + i + 1, (j + 1) * side + i + 1, (j + 1) * side + i});
        const size_t before = positions.size();
        EXPECT_EQ(lcCloseQuadHoles(quads, positions, border), c.closed);
        EXPECT_EQ(int(positions.size() - before), c.added);
        // Every inner side is shared by two quads running it both ways, and
        // every quad faces up like the grid.
        std::map<std::pair<int, int>, int> sides;
        for (const auto& q : quads)
        {
            for (int s = 0; s < 4; ++s)
                ++sides[{q[size_t(s)], q[size_t((s + 1) % 4)]}];
            const Eigen::Vector3d normal =
                (positions[size_t(q[2])] - positions[size_t(q[0])]).cross(positions[size_t(q[3])] - positions[size_t(q[1])]);
            EXPECT_GT(normal.z(), 0.0);
        }
        int open = 0;
        for (const auto& s : sides)
        {
            EXPECT_EQ(s.second, 1);
            open += !sides.count({s.first.second, s.first.first});
        }
        EXPECT_EQ(open, 4 * k);
    }

    // Quads naming a point that does not exist close nothing.
    std::vector<Eigen::Vector3d> positions(5, Eigen::Vector3d::Zero());
    const std::vector<char> border(5, 0);
    std::vector<std::array<int, 4>> bad = {{0, 1, 2, 99}};
    EXPECT_EQ(lcCloseQuadHoles(bad, positions, border), 0);
}

// A fold at a line of the map can leave one lost grid point as two copies
// a hair apart on the rim of one hole. On a flat 4 × 4 grid the point
// (2, 2) is split: the cell up-left of it keeps the point, the cell
// down-right uses a copy, and the cells down-left and up-right are lost.
// The rim passes the two four sides apart. Near each other they are joined
// into the lower-numbered and the two rings close with a quad each, the
// lost cells, instead of a centre laid over the copies; as far apart as
// most of a side they are two points and the ring gets its centre.
TEST(QuadExtractor, TwoCopiesOfALostPointOnAHoleAreJoined)
{
    struct Case
    {
        double apart;
        int closed, added, quads;
    };
    for (const Case& c : {Case{1e-3, 2, 0, 16}, Case{0.6, 1, 1, 18}})
    {
        SCOPED_TRACE(c.apart);
        std::vector<Eigen::Vector3d> positions;
        std::vector<char> border;
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
            {
                positions.emplace_back(i, j, 0.0);
                border.push_back(i == 0 || j == 0 || i == 4 || j == 4);
            }
        auto at = [](int i, int j) { return j * 5 + i; };
        const int kept = at(2, 2), copy = int(positions.size());
        positions[size_t(kept)] = Eigen::Vector3d(2 - c.apart / 2, 2 + c.apart / 2, 0);
        positions.emplace_back(2 + c.apart / 2, 2 - c.apart / 2, 0);
        border.push_back(0);
        std::vector<std::array<int, 4>> quads;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
            {
                if ((i == 1 && j == 1) || (i == 2 && j == 2))
                    continue;
                quads.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
                if (i == 2 && j == 1)
                    quads.back()[3] = copy;
            }
        const size_t before = positions.size();
        EXPECT_EQ(lcCloseQuadHoles(quads, positions, border), c.closed);
        EXPECT_EQ(int(positions.size() - before), c.added);
        EXPECT_EQ(int(quads.size()), c.quads);
        std::map<std::pair<int, int>, int> sides;
        bool copyUsed = false;
        for (const auto& q : quads)
        {
            for (int s = 0; s < 4; ++s)
            {
                copyUsed = copyUsed || q[size_t(s)] == copy;
                ++sides[{q[size_t(s)], q[size_t((s + 1) % 4)]}];
            }
            const Eigen::Vector3d normal =
                (positions[size_t(q[2])] - positions[size_t(q[0])]).cross(positions[size_t(q[3])] - positions[size_t(q[1])]);
            EXPECT_GT(normal.z(), 0.0);
        }
        EXPECT_EQ(copyUsed, c.added > 0);
        // Closed but for the grid's border.
        int open = 0;
        for (const auto& side : sides)
        {
            EXPECT_EQ(side.second, 1);
            open += !sides.count({side.first.second, side.first.first});
        }
        EXPECT_EQ(open, 16);
    }
}

TEST(QuadExtractor, HolesOfOddSidesAreMadeEvenAndClosed)
{
    // A grid whose cells in `split` are cut in two by a line through their
    // middle: a lost cell at one end of that line is rimmed by five sides.
    // The first hole's chain reaches the border; in the second case the two
    // holes are paired by the short chain between them; in the third the
    // chain has to turn. Every hole closes, the border stays the only
    // opening and the patch keeps its Euler characteristic of a disc.
    struct Case
    {
        const char* name;
        int cells;
        std::vector<std::array<int, 2>> lost, split;  // (column, row)
        int closed;
    };
    const std::vector<Case> cases = {
        {"a hole below a split column that meets the border", 6, {{2, 2}}, {{2, 3}, {2, 4}, {2, 5}}, 1},
        {"two holes at either end of a split column", 10, {{4, 3}, {4, 6}}, {{4, 4}, {4, 5}}, 2},
        // Every straight way out of the hole at (5, 4) ends in an even hole
        // (the one above has a split column on either side): the chain turns.
        {"a hole whose straight ways end in even holes", 10, {{5, 4}, {5, 7}, {5, 2}, {3, 4}, {7, 4}},
         {{5, 5}, {5, 6}, {5, 8}, {5, 9}}, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int k = c.cells;
        std::vector<Eigen::Vector3d> positions;
        std::vector<char> border;
        std::map<std::pair<int, int>, int> index;  // doubled coordinates
        auto point = [&](int x2, int y2) {
            const auto it = index.find({x2, y2});
            if (it != index.end())
                return it->second;
            positions.emplace_back(0.5 * x2, 0.5 * y2, 0.0);
            border.push_back(x2 == 0 || y2 == 0 || x2 == 2 * k || y2 == 2 * k);
            return index[{x2, y2}] = int(positions.size()) - 1;
        };
        auto has = [](const std::vector<std::array<int, 2>>& cells, int i, int j) {
            return std::find(cells.begin(), cells.end(), std::array<int, 2>{i, j}) != cells.end();
        };
        std::vector<std::array<int, 4>> quads;
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i)
            {
                if (has(c.lost, i, j))
                    continue;
                if (has(c.split, i, j))
                {
                    quads.push_back({point(2 * i, 2 * j), point(2 * i + 1, 2 * j), point(2 * i + 1, 2 * j + 2),
                                     point(2 * i, 2 * j + 2)});
                    quads.push_back({point(2 * i + 1, 2 * j), point(2 * i + 2, 2 * j), point(2 * i + 2, 2 * j + 2),
                                     point(2 * i + 1, 2 * j + 2)});
                    continue;
                }
                quads.push_back({point(2 * i, 2 * j), point(2 * i + 2, 2 * j), point(2 * i + 2, 2 * j + 2),
                                 point(2 * i, 2 * j + 2)});
            }
        EXPECT_EQ(lcCloseQuadHoles(quads, positions, border), c.closed);
        std::map<std::pair<int, int>, int> sides;
        std::set<int> used;
        for (const auto& q : quads)
        {
            for (int s = 0; s < 4; ++s)
            {
                ++sides[{q[size_t(s)], q[size_t((s + 1) % 4)]}];
                used.insert(q[size_t(s)]);
            }
            const Eigen::Vector3d normal =
                (positions[size_t(q[2])] - positions[size_t(q[0])]).cross(positions[size_t(q[3])] - positions[size_t(q[1])]);
            EXPECT_GT(normal.z(), 0.0);
        }
        int edges = 0;
        for (const auto& s : sides)
        {
            EXPECT_EQ(s.second, 1);
            const bool open = !sides.count({s.first.second, s.first.first});
            edges += open || s.first.first < s.first.second;
            if (open)
            {
                const Eigen::Vector3d &a = positions[size_t(s.first.first)], &b = positions[size_t(s.first.second)];
                EXPECT_TRUE((a.x() == 0 && b.x() == 0) || (a.y() == 0 && b.y() == 0) || (a.x() == k && b.x() == k) ||
                            (a.y() == k && b.y() == k))
                    << a.transpose() << " - " << b.transpose();
            }
        }
        EXPECT_EQ(int(used.size()) - edges + int(quads.size()), 1);
    }
}

// Cells lost across a line where the surface turns: a 5 × 6 grid bent about
// its middle row by `turn` degrees, the two cells on either side of that
// row in column 2 missing. Bent to a crease of 90° the six-sided hole is
// closed like any other, and so it is round the rim of a hairpin whose two
// halves face apart with room between them (`gap`, in sides: the fan there
// is left to the smoothing, which has room to open it). Bent back onto
// itself (a flap of no thickness, its two halves lying on one another, or
// a hair apart), a fan of quads across the hole would lie half on one sheet
// and half on the other, folded flat: the hole is left open. Without a gap
// no quad lies flat or folded: each faces about the way one of the halves
// does (a quad across the crease, between the two).
TEST(QuadExtractor, HoleAcrossASheetFoldedOntoItselfStaysOpen)
{
    struct Case
    {
        double turn, gap;
        int closed;
    };
    for (const Case& c : {Case{90.0, 0.0, 1}, Case{180.0, 0.8, 1}, Case{175.0, 0.0, 0}, Case{179.9, 0.0, 0}})
    {
        SCOPED_TRACE(c.turn);
        SCOPED_TRACE(c.gap);
        constexpr int columns = 5, rows = 6, foldRow = 3, side = columns + 1;
        const double phi = c.turn * M_PI / 180.0;
        std::vector<Eigen::Vector3d> positions;
        std::vector<char> border;
        for (int j = 0; j <= rows; ++j)
            for (int i = 0; i <= columns; ++i)
            {
                // The second half starts `gap` above the fold row, the fold
                // row itself halfway (a rounded rim).
                const double past = std::max(0, j - foldRow);
                const double lift = j < foldRow ? 0.0 : (j == foldRow ? 0.5 : 1.0) * c.gap;
                const double rim = j == foldRow ? 0.5 * c.gap : 0.0;
                positions.emplace_back(i, std::min(j, foldRow) + past * std::cos(phi) + rim, past * std::sin(phi) + lift);
                border.push_back(i == 0 || j == 0 || i == columns || j == rows);
            }
        std::vector<std::array<int, 4>> quads;
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i)
                if (!(i == 2 && (j == foldRow - 1 || j == foldRow)))
                    quads.push_back({j * side + i, j * side + i + 1, (j + 1) * side + i + 1, (j + 1) * side + i});
        const size_t before = quads.size();
        EXPECT_EQ(lcCloseQuadHoles(quads, positions, border), c.closed);
        EXPECT_EQ(quads.size() > before, c.closed > 0);
        if (c.gap > 0.0)
            continue;
        // The normal each quad's sheet has: the first half's, or the first
        // half's turned by `turn` about the fold line (the x axis).
        const Eigen::Vector3d down(0, 0, 1), up(0, -std::sin(phi), std::cos(phi));
        for (size_t q = 0; q < quads.size(); ++q)
        {
            SCOPED_TRACE(q);
            const auto& x = quads[q];
            const Eigen::Vector3d normal =
                (positions[size_t(x[2])] - positions[size_t(x[0])]).cross(positions[size_t(x[3])] - positions[size_t(x[1])]);
            double best = -1.0;
            for (const Eigen::Vector3d& sheet : {down, up})
                best = std::max(best, normal.normalized().dot(sheet));
            EXPECT_GT(best, 0.3);
        }
    }
}

// A tube whose map wraps round it with a step of (n, n) (the field crossing
// it at 45°), rounded in towards its open top like the tip of a leg: the
// grid lines stop short of the top, and the ring of quads they leave there
// is closed by a hole's quad. With n = 2 the tube is about three cells
// around: each corner of that ring then has only the cap and one quad
// round it, bent round the tube, not folded. Joining those two (and each
// doublet the join leaves, ring by ring down the tube) would fold the whole
// tube into one quad; they stay, and the quads still reach the top.
TEST(QuadExtractor, ThinTubeKeepsItsQuadsUpToItsClosedEnd)
{
    for (const int step : {2, 3})
    {
        SCOPED_TRACE(step);
        const int around = 24, along = 40;
        const double length = 10.0, radius = std::sqrt(2.0) * step / M_PI;  // a cell's side is 1
        RetopoTestMesh mesh;
        mesh.V.resize(around * (along + 1), 3);
        for (int j = 0; j <= along; ++j)
            for (int i = 0; i < around; ++i)
            {
                const double a = 2 * M_PI * i / around, z = length * j / along;
                const double over = std::max(0.0, z - (length - radius)) / radius;
                const double r = radius * std::sqrt(1.0 - 0.8 * over * over);
                mesh.V.row(j * around + i) << r * std::cos(a), r * std::sin(a), z;
            }
        mesh.F.resize(2 * around * along, 3);
        CornerMap map(mesh.F.rows());
        auto id = [&](int i, int j) { return j * around + i % around; };
        auto set = [&](Eigen::Index f, int corner, int i, int j) {
            const double s = double(step) * i / around, t = length * j / along / std::sqrt(2.0);
            map.set(f, corner, s - t + 0.13, s + t + 0.29);
        };
        for (int j = 0; j < along; ++j)
            for (int i = 0; i < around; ++i)
            {
                const Eigen::Index f = 2 * (j * around + i);
                mesh.F.row(f) << id(i, j), id(i + 1, j), id(i + 1, j + 1);
                mesh.F.row(f + 1) << id(i, j), id(i + 1, j + 1), id(i, j + 1);
                set(f, 0, i, j), set(f, 1, i + 1, j), set(f, 2, i + 1, j + 1);
                set(f + 1, 0, i, j), set(f + 1, 1, i + 1, j + 1), set(f + 1, 2, i, j + 1);
            }
        LcQuadMeshResult result;
        LcQuadExtractionReport report;
        ASSERT_EQ(lcExtractQuadMesh(mesh.V, mesh.F, map.uv, map.uvFaces, result, &report),
                  LcQuadExtractionStatus::Done);
        EXPECT_EQ(report.closedHoles, 1);
        EXPECT_EQ(report.mergedDoublets, 0);
        expectValidQuads(result);
        // The tube's area in cells, and a disk: open only at the bottom.
        EXPECT_NEAR(double(result.quads.rows()), 2.0 * step * length / std::sqrt(2.0), 2.0 * step);
        const QuadStats stats = quadStats(result);
        EXPECT_EQ(stats.borderEdges, 2 * step);
        EXPECT_EQ(result.vertices.rows() - stats.edges + result.quads.rows(), 1);
        EXPECT_GT(result.vertices.col(2).maxCoeff(), length - 1.0);
        EXPECT_LT(result.vertices.col(2).minCoeff(), 1.0);
        // Every quad faces out of the tube (the cap up).
        for (Eigen::Index q = 0; q < result.quads.rows(); ++q)
        {
            Eigen::Vector3d centre = Eigen::Vector3d::Zero();
            for (int k = 0; k < 4; ++k)
                centre += result.vertices.row(result.quads(q, k)).transpose() / 4.0;
            const Eigen::Vector3d out(centre.x(), centre.y(), std::max(0.0, centre.z() - (length - radius)));
            EXPECT_GT(quadNormal(result, q).dot(out), 0.0);
        }
    }
}
