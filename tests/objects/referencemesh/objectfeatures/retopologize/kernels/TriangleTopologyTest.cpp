/*
 * Builds triangle topologies of small analytic and hand-written meshes and checks them against the
 * raw index matrix. Each mesh goes through lcBuildTriangleTopology; brokenRelation then re-derives
 * the edge, neighbour and vertex relations from F, while the tests add expected counts such as the
 * Euler characteristic, border vertices, cut sides and components. Separate tests cover component
 * numbering, rejected input and the per-triangle frames of lcLocalBasis. The built topology is
 * read only after the build has returned true, except where a refused build must leave it
 * unchanged.
 */
#include "RetopoTestMeshes.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/TriangleTopology.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace
{
// Checks every relation of the topology against F; returns an empty text
// when they hold, else the first broken one.
std::string brokenRelation(const Eigen::MatrixXi& F, int n, const LcTriangleTopology& t)
{
    const int m = int(F.rows());
    for (int e = 0; e < t.edgeCount(); ++e)
    {
        if (t.edgeVertices(e, 0) > t.edgeVertices(e, 1))
            return "edge vertices not low, high";
        // Equal neighbours are allowed: a cut edge appears once per side, so the same vertex pair
        // can fill several consecutive rows.
        if (e > 0 && std::make_pair(t.edgeVertices(e - 1, 0), t.edgeVertices(e - 1, 1)) >
                         std::make_pair(t.edgeVertices(e, 0), t.edgeVertices(e, 1)))
            return "edges not sorted";
        // One empty slot means a border; both empty would be an edge that no triangle side refers
        // to.
        if (t.edgeFaces(e, 0) < 0 && t.edgeFaces(e, 1) < 0)
            return "edge without triangle";
    }
    int sidesSeen = 0;
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int e = t.faceEdges(f, k);
            const int a = F(f, k), b = F(f, (k + 1) % 3);
            if (std::min(a, b) != t.edgeVertices(e, 0) || std::max(a, b) != t.edgeVertices(e, 1))
                return "face edge does not join the side's vertices";
            // Slot 0 belongs to the triangle that runs the side from low to high vertex, slot 1 to
            // the one running high to low. For triangle (0, 1, 2), side 0 → 1 uses slot 0 and side
            // 2 → 0 uses slot 1. A side with equal ends, as in (0, 1, 1), falls to slot 1.
            const int slot = a < b ? 0 : 1;
            if (t.edgeFaces(e, slot) != f)
                return "edge face slot does not match the side's direction";
            // A negative neighbour is accepted only on a border edge. Otherwise the step across
            // must land on the same edge and lead back to f.
            const int g = t.faceAdjacency(f, k);
            if (g >= 0)
            {
                const int j = t.faceAdjacencySide(f, k);
                if (t.faceEdges(g, j) != e || t.faceAdjacency(g, j) != f)
                    return "adjacency not symmetric";
            }
            else if (!t.isBorderEdge(e))
                return "interior edge without neighbour";
            ++sidesSeen;
        }
    // The starts are running offsets with one extra entry at the end. Each triangle contributes
    // three corners, so the last offset is 3 * m.
    if (int(t.vertexTriangleStart.size()) != n + 1 || t.vertexTriangleStart[size_t(n)] != 3 * m)
        return "vertex triangle counts";
    for (int v = 0; v < n; ++v)
        for (int i = t.vertexTriangleStart[size_t(v)]; i < t.vertexTriangleStart[size_t(v) + 1]; ++i)
        {
            if (F(t.vertexTriangles[size_t(i)], t.vertexTriangleCorners[size_t(i)]) != v)
                return "vertex triangle corner";
            // Equal triangle numbers pass, because a triangle with a repeated corner is listed
            // once for each corner at that vertex.
            if (i > t.vertexTriangleStart[size_t(v)] && t.vertexTriangles[size_t(i) - 1] > t.vertexTriangles[size_t(i)])
                return "vertex triangles not increasing";
        }
    return sidesSeen == 3 * m ? "" : "sides";
}

// Vertices minus edges plus triangles. Only vertices named in F count, so unused ones do not shift
// the result.
int eulerCharacteristic(const Eigen::MatrixXi& F, const LcTriangleTopology& t)
{
    std::set<int> used(F.data(), F.data() + F.size());
    return int(used.size()) - t.edgeCount() + int(F.rows());
}
}  // namespace

TEST(TriangleTopology, ClosedAndOpenMeshesHaveConsistentRelations)
{
    struct Case
    {
        // Expected values follow from the grids: flatGrid(4) has 25 vertices, 56 edges and 32
        // triangles, so 25 - 56 + 32 = 1, with 16 vertices on its rim. The cube gives 56 - 162 +
        // 108 = 2 and the torus 40 - 120 + 80 = 0, both without a border.
        const char* name;
        RetopoTestMesh mesh;
        int euler;
        int borderVertices;
    } cases[] = {
        {"flat grid", flatGrid(4), 1, 16},
        {"cube", cubeMesh(3), 2, 0},
        {"torus", torusMesh(8, 5), 0, 0},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LcTriangleTopology t;
        const int n = int(c.mesh.V.rows());
        ASSERT_TRUE(lcBuildTriangleTopology(c.mesh.F, n, t));
        EXPECT_EQ(brokenRelation(c.mesh.F, n, t), "");
        EXPECT_EQ(eulerCharacteristic(c.mesh.F, t), c.euler);
        int border = 0;
        for (char b : t.borderVertices)
            border += b;
        EXPECT_EQ(border, c.borderVertices);
        EXPECT_EQ(t.componentCount, 1);
        EXPECT_EQ(t.cutEdgeSides, 0);
    }
}

// Edges that cannot carry a field across are cut into border sides of their
// own, each counted; the rest of the mesh keeps its neighbours. With pairing,
// an edge of three or more triangles keeps its first two as neighbours.
TEST(TriangleTopology, EdgesThatCannotBeCrossedAreCut)
{
    const LcNonManifoldEdges cutAll = LcNonManifoldEdges::CutAll, pair = LcNonManifoldEdges::PairFirstTwo;
    struct Case
    {
        const char* name;
        Eigen::MatrixXi F;
        int n;
        LcNonManifoldEdges rule;
        // Counts triangle sides, not vertex pairs: one edge with three cut triangles adds 3 here
        // but 1 to nonManifold.
        int cutSides;
        int edges;
        int components;
        int nonManifold;
        int misoriented;
    };
    Eigen::MatrixXi fin(3, 3), finLowSame(3, 3), flipped(2, 3), loop(2, 3), clean(2, 3);
    fin << 0, 1, 2, 1, 0, 3, 0, 1, 4;         // three triangles on edge 0-1
    finLowSame << 0, 1, 2, 0, 1, 3, 1, 0, 4;  // the first two both run 0 → 1
    flipped << 0, 1, 2, 0, 1, 3;              // both run 0 → 1
    loop << 0, 1, 1, 0, 2, 1;                 // a repeated corner
    clean << 0, 1, 2, 1, 0, 3;
    // The three fin triangles have nine sides. Cutting all of them leaves nine edges and three
    // components; pairing joins two sides on edge 0-1, giving eight edges, two components and one
    // cut side. In finLowSame the first two sides run the same way, so they cannot pair, and the
    // third is not tried in their place: all three are cut.
    Case cases[] = {
        {"three triangles on one edge", fin, 5, cutAll, 3, 9, 3, 1, 0},
        {"three triangles on one edge, paired", fin, 5, pair, 1, 8, 2, 1, 0},
        {"three triangles, the first two alike, paired", finLowSame, 5, pair, 3, 9, 3, 1, 1},
        {"opposite orientations", flipped, 4, cutAll, 2, 6, 2, 0, 1},
        {"opposite orientations, paired", flipped, 4, pair, 2, 6, 2, 0, 1},
        {"repeated corner", loop, 3, cutAll, 3, 6, 2, 1, 0},  // edge 0-1: two sides of 0, one of 1
        {"repeated corner, paired", loop, 3, pair, 3, 6, 2, 1, 0},  // one triangle's two sides never pair
        {"two triangles", clean, 4, cutAll, 0, 5, 1, 0, 0},
        {"two triangles, paired", clean, 4, pair, 0, 5, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LcTriangleTopology t;
        ASSERT_TRUE(lcBuildTriangleTopology(c.F, c.n, t, c.rule));
        // The relations must hold for cut edges too, since each cut side becomes a border edge
        // with one filled slot.
        EXPECT_EQ(brokenRelation(c.F, c.n, t), "");
        EXPECT_EQ(t.cutEdgeSides, c.cutSides);
        EXPECT_EQ(t.edgeCount(), c.edges);
        EXPECT_EQ(t.componentCount, c.components);
        EXPECT_EQ(t.nonManifoldEdges, c.nonManifold);
        EXPECT_EQ(t.misorientedEdges, c.misoriented);
        // Built twice, the same answer.
        LcTriangleTopology again;
        ASSERT_TRUE(lcBuildTriangleTopology(c.F, c.n, again, c.rule));
        EXPECT_EQ(again.edgeFaces, t.edgeFaces);
        EXPECT_EQ(again.faceEdges, t.faceEdges);
    }
    // The paired fin: triangles 0 and 1 (the lowest) are neighbours across
    // edge 0-1, triangle 2 has a border there.
    LcTriangleTopology t;
    // Edge 0-1 is side 0 in all three triangles, hence the column 0 in the checks below.
    ASSERT_TRUE(lcBuildTriangleTopology(fin, 5, t, pair));
    EXPECT_EQ(t.faceAdjacency(0, 0), 1);
    EXPECT_EQ(t.faceAdjacency(1, 0), 0);
    EXPECT_EQ(t.faceAdjacency(2, 0), -1);
    EXPECT_TRUE(t.isBorderEdge(t.faceEdges(2, 0)));
    EXPECT_FALSE(t.isBorderEdge(t.faceEdges(0, 0)));
}

TEST(TriangleTopology, ComponentsAreNumberedByTheirLowestTriangle)
{
    Eigen::MatrixXi F(4, 3);
    // Triangles 0 and 2 share edge 5-6, triangles 1 and 3 share edge 1-2. The component with the
    // higher vertex numbers comes first, so numbering by lowest vertex would give a different
    // answer.
    F << 4, 5, 6, 0, 1, 2, 6, 5, 7, 2, 1, 3;
    LcTriangleTopology t;
    ASSERT_TRUE(lcBuildTriangleTopology(F, 9, t));  // vertex 8 unused
    EXPECT_EQ(t.componentCount, 2);
    EXPECT_EQ(t.faceComponent, (std::vector<int>{0, 1, 0, 1}));
    // An unused vertex still has an entry, with an empty range.
    EXPECT_EQ(t.vertexTriangleStart[8], t.vertexTriangleStart[9]);
    EXPECT_FALSE(t.borderVertices[8]);
}

TEST(TriangleTopology, RefusesCornersOutsideTheVertices)
{
    Eigen::MatrixXi F(1, 3);
    LcTriangleTopology t;
    // A marker value that a successful build would overwrite.
    t.componentCount = 7;
    // With three vertices the valid corners are 0 to 2, so one row breaks the upper bound and the
    // other the lower.
    for (const Eigen::RowVector3i& row : {Eigen::RowVector3i(0, 1, 3), Eigen::RowVector3i(0, -1, 2)})
    {
        F.row(0) = row;
        EXPECT_FALSE(lcBuildTriangleTopology(F, 3, t));
        EXPECT_EQ(t.componentCount, 7);  // nothing filled
    }
    // An empty mesh is valid input, and building it replaces the marker with 0.
    EXPECT_TRUE(lcBuildTriangleTopology(Eigen::MatrixXi(0, 3), 0, t));
    EXPECT_EQ(t.edgeCount(), 0);
    EXPECT_EQ(t.componentCount, 0);
}

TEST(TriangleTopology, LocalBasisIsARightHandedFrameOnTheTriangle)
{
    RetopoTestMesh mesh = cubeSphere(3);
    // Append a degenerate triangle (all corners on one line).
    mesh.V.conservativeResize(mesh.V.rows() + 3, 3);
    // Taken after the resize, so it is the first of the three new rows, whose values are unset
    // until assigned.
    const Eigen::Index base = mesh.V.rows() - 3;
    mesh.V.row(base) << 0, 0, 0;
    mesh.V.row(base + 1) << 1, 0, 0;
    mesh.V.row(base + 2) << 2, 0, 0;
    mesh.F.conservativeResize(mesh.F.rows() + 1, 3);
    mesh.F.row(mesh.F.rows() - 1) << int(base), int(base + 1), int(base + 2);

    Eigen::MatrixXd B1, B2, B3;
    lcLocalBasis(mesh.V, mesh.F, B1, B2, B3);
    // Stops before the appended triangle, which has no normal to compare with.
    for (Eigen::Index f = 0; f + 1 < mesh.F.rows(); ++f)
    {
        const Eigen::RowVector3d side = mesh.V.row(mesh.F(f, 1)) - mesh.V.row(mesh.F(f, 0));
        const Eigen::RowVector3d other = mesh.V.row(mesh.F(f, 2)) - mesh.V.row(mesh.F(f, 0));
        EXPECT_NEAR(B1.row(f).dot(side.normalized()), 1.0, 1e-12);
        EXPECT_NEAR(B3.row(f).dot(side.cross(other).normalized()), 1.0, 1e-12);
        EXPECT_NEAR(B2.row(f).dot(B1.row(f)), 0.0, 1e-12);
        // Copied into fixed-size vectors because Eigen's cross needs the size at compile time.
        const Eigen::RowVector3d b1 = B1.row(f), b2 = B2.row(f);
        EXPECT_NEAR(b1.cross(b2).dot(B3.row(f)), 1.0, 1e-12);
        EXPECT_GT(B2.row(f).dot(other), 0.0);  // the third corner lies on the B2 side
    }
    const Eigen::Index d = mesh.F.rows() - 1;
    // Exact zeros are expected, which also rules out NaN from normalising a zero-length normal.
    EXPECT_EQ(B3.row(d).norm(), 0.0);
    EXPECT_EQ(B2.row(d).norm(), 0.0);
}
