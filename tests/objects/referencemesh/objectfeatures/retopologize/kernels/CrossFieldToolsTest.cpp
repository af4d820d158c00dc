#include "RetopoTestMeshes.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/CrossFieldTools.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
struct CutMeshFigures
{
    int components = 0;
    std::vector<int> euler;  // V - E + F of each component of the cut mesh
};

// Euler characteristic of every component of the mesh cut along `seams`.
CutMeshFigures cutMeshFigures(const RetopoTestMesh& mesh, const LcTriangleTopology& t, const Eigen::MatrixXi& seams)
{
    Eigen::MatrixXi rows;
    std::vector<int> rowVertex;
    lcCutMeshCorners(mesh.F, t, seams, rows, rowVertex);
    CutMeshFigures out;
    out.components = t.componentCount;
    out.euler.assign(size_t(t.componentCount), 0);
    std::vector<int> rowComponent(rowVertex.size(), -1);
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
    {
        const int c = t.faceComponent[size_t(f)];
        out.euler[size_t(c)] += 1;
        for (int k = 0; k < 3; ++k)
        {
            rowComponent[size_t(rows(f, k))] = c;
            // A shared uncut edge counts once (from its first triangle),
            // a seam or border side once per triangle.
            const int e = t.faceEdges(f, k);
            const bool shared = !t.isBorderEdge(e) && !seams(f, k);
            if (!shared || t.edgeFaces(e, 0) == f)
                out.euler[size_t(c)] -= 1;
        }
    }
    for (int c : rowComponent)
        out.euler[size_t(c)] += 1;
    return out;
}

// Sum of the mismatches met walking counter-clockwise round vertex v.
int fanMismatchSum(const RetopoTestMesh& mesh, const LcTriangleTopology& t, const Eigen::MatrixXi& mismatch, int v)
{
    int sum = 0;
    for (int i = t.vertexTriangleStart[size_t(v)]; i < t.vertexTriangleStart[size_t(v) + 1]; ++i)
        sum += mismatch(t.vertexTriangles[size_t(i)], (t.vertexTriangleCorners[size_t(i)] + 2) % 3);
    (void)mesh;
    return sum;
}

LcCrossFieldCut cutOf(const RetopoTestMesh& mesh, LcTriangleTopology& t)
{
    EXPECT_TRUE(lcBuildTriangleTopology(mesh.F, int(mesh.V.rows()), t));
    LcCrossFieldCut cut;
    lcCutCrossField(mesh.V, mesh.F, t, mesh.dir1, mesh.dir2, cut);
    return cut;
}
}  // namespace

TEST(CrossFieldTools, ConstantFieldOnAFlatSquareHasNoMismatchNoSingularityNoCut)
{
    RetopoTestMesh mesh = flatGrid(6);
    // Turn the field off the grid's axes so no side is parallel to it.
    const double a = 0.3;
    mesh.dir1 = Eigen::RowVector3d(std::cos(a), std::sin(a), 0).replicate(mesh.F.rows(), 1);
    mesh.dir2 = Eigen::RowVector3d(-std::sin(a), std::cos(a), 0).replicate(mesh.F.rows(), 1);
    LcTriangleTopology t;
    const LcCrossFieldCut cut = cutOf(mesh, t);
    EXPECT_EQ(cut.mismatch.cwiseAbs().sum(), 0);
    EXPECT_EQ(std::accumulate(cut.singular.begin(), cut.singular.end(), 0), 0);
    EXPECT_EQ(cut.seams.sum(), 0);
    EXPECT_EQ(cutMeshFigures(mesh, t, cut.seams).euler, std::vector<int>{1});
    // The combed frame is the input frame up to a common quarter turn.
    for (Eigen::Index f = 1; f < mesh.F.rows(); ++f)
        EXPECT_NEAR(cut.dir1.row(f).dot(cut.dir1.row(0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(cut.dir1.row(0).dot(mesh.dir1.row(0))) + std::abs(cut.dir1.row(0).dot(mesh.dir2.row(0))), 1.0,
                1e-12);
}

// Closed meshes: the indices sum to the Euler characteristic, the cut opens
// every component into a disk through every singular vertex, and the combed
// field has no mismatch off the seams.
TEST(CrossFieldTools, SingularitiesSumToEulerCharacteristicAndTheCutMakesDisks)
{
    struct Case
    {
        const char* name;
        RetopoTestMesh mesh;
        int euler;
        int singularCount;
    } cases[] = {
        {"cube", cubeMesh(4), 2, 8},
        {"cube-sphere", cubeSphere(6), 2, 8},
        {"torus", torusMesh(16, 8), 0, 0},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LcTriangleTopology t;
        const LcCrossFieldCut cut = cutOf(c.mesh, t);
        EXPECT_EQ(std::accumulate(cut.quarterIndex.begin(), cut.quarterIndex.end(), 0), 4 * c.euler);
        EXPECT_EQ(std::accumulate(cut.singular.begin(), cut.singular.end(), 0), c.singularCount);
        EXPECT_EQ(cutMeshFigures(c.mesh, t, cut.seams).euler, std::vector<int>{1});
        std::vector<int> seamDegree(size_t(c.mesh.V.rows()), 0);
        for (Eigen::Index f = 0; f < c.mesh.F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
            {
                if (!cut.seams(f, k))
                {
                    EXPECT_EQ(cut.mismatch(f, k), 0) << "triangle " << f << " side " << k;
                }
                else
                {
                    ++seamDegree[size_t(c.mesh.F(f, k))];
                }
                // Both sides of an edge agree.
                const int g = t.faceAdjacency(f, k);
                if (g >= 0)
                {
                    EXPECT_EQ(cut.seams(f, k), cut.seams(g, t.faceAdjacencySide(f, k)));
                    EXPECT_EQ((cut.mismatch(f, k) + cut.mismatch(g, t.faceAdjacencySide(f, k))) % 4, 0);
                }
            }
        for (Eigen::Index v = 0; v < c.mesh.V.rows(); ++v)
            if (cut.singular[size_t(v)])
            {
                EXPECT_GT(seamDegree[size_t(v)], 0) << "singular vertex " << v << " off the cut";
                // A quarter-turn singularity: the mismatches round it do not
                // add up to whole turns.
                EXPECT_EQ(((fanMismatchSum(c.mesh, t, cut.mismatch, int(v)) % 4) + 4) % 4, 3);
            }
    }
}

TEST(CrossFieldTools, CubeCornersAreTheSingularVertices)
{
    RetopoTestMesh mesh = cubeMesh(3);
    LcTriangleTopology t;
    const LcCrossFieldCut cut = cutOf(mesh, t);
    for (Eigen::Index v = 0; v < mesh.V.rows(); ++v)
    {
        const bool corner = (mesh.V.row(v).cwiseAbs().array() > 0.999).all();
        EXPECT_EQ(bool(cut.singular[size_t(v)]), corner) << v;
        EXPECT_EQ(cut.quarterIndex[size_t(v)], corner ? 1 : 0) << v;
    }
}

// Border vertices are never singular, whatever the field does there; several
// components are each cut on their own.
TEST(CrossFieldTools, BordersAndComponents)
{
    RetopoTestMesh a = flatGrid(5), b = cubeMesh(2);
    // A field that turns round the square's corner vertex 0: were that
    // vertex interior it would be singular.
    for (Eigen::Index f = 0; f < a.F.rows(); ++f)
    {
        const Eigen::RowVector3d centre = (a.V.row(a.F(f, 0)) + a.V.row(a.F(f, 1)) + a.V.row(a.F(f, 2))) / 3;
        const double ang = 0.7 * std::atan2(centre.y(), centre.x()) * 3;
        a.dir1.row(f) << std::cos(ang), std::sin(ang), 0;
        a.dir2.row(f) << -std::sin(ang), std::cos(ang), 0;
    }
    RetopoTestMesh both = a;
    const int offset = int(a.V.rows());
    both.V.conservativeResize(a.V.rows() + b.V.rows(), 3);
    both.V.bottomRows(b.V.rows()) = b.V;
    both.F.conservativeResize(a.F.rows() + b.F.rows(), 3);
    both.F.bottomRows(b.F.rows()) = b.F.array() + offset;
    both.dir1.conservativeResize(both.F.rows(), 3);
    both.dir1.bottomRows(b.F.rows()) = b.dir1;
    both.dir2.conservativeResize(both.F.rows(), 3);
    both.dir2.bottomRows(b.F.rows()) = b.dir2;
    LcTriangleTopology t;
    const LcCrossFieldCut cut = cutOf(both, t);
    for (Eigen::Index v = 0; v < both.V.rows(); ++v)
    {
        if (t.borderVertices[size_t(v)])
        {
            EXPECT_FALSE(cut.singular[size_t(v)]);
        }
    }
    EXPECT_EQ(std::accumulate(cut.singular.begin() + offset, cut.singular.end(), 0), 8);
    const CutMeshFigures figures = cutMeshFigures(both, t, cut.seams);
    EXPECT_EQ(figures.euler, (std::vector<int>{1, 1}));
}
