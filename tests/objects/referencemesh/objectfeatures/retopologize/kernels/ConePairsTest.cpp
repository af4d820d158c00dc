#include "RetopoTestMeshes.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/ConePairs.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/Parametrization.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A flat unit square whose field turns a quarter about point a (index
// signA / 4) and about point b (signB / 4), with no turn far from both.
RetopoTestMesh sheetWithCones(Eigen::Vector2d a, int signA, Eigen::Vector2d b, int signB)
{
    RetopoTestMesh mesh = flatGrid(24);
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
    {
        const Eigen::Vector2d c =
            (mesh.V.row(mesh.F(f, 0)) + mesh.V.row(mesh.F(f, 1)) + mesh.V.row(mesh.F(f, 2))).head<2>().transpose() / 3;
        const double angle = 0.25 * (signA * std::atan2(c.y() - a.y(), c.x() - a.x()) +
                                     signB * std::atan2(c.y() - b.y(), c.x() - b.x()));
        mesh.dir1.row(f) << std::cos(angle), std::sin(angle), 0;
        mesh.dir2.row(f) << -std::sin(angle), std::cos(angle), 0;
    }
    return mesh;
}
}  // namespace

// With hard features, opposite cones less than a grid unit apart are
// cancelled, and the map over them is seamless without them: no triangle
// turned over (kept, the pair folds it). Cones farther apart, cones of one
// sign, cones where feature lines meet and every cone of a run without hard
// features stay.
TEST(ConePairs, CloseOppositeConesAreCancelled)
{
    const Eigen::Vector2d a(0.51, 0.517);
    struct Case
    {
        const char* name;
        double gap;       // from a to b along x
        int signB;
        bool featureAtA;  // feature lines meeting at a's vertex
        bool hard;
        int cancelled;
    };
    // 64 cells: a grid unit is 1/8.
    const Case cases[] = {
        {"opposite, half a unit", 0.0625, -1, false, true, 1},
        {"opposite, three units", 0.375, -1, false, true, 0},
        {"same sign, half a unit", 0.0625, 1, false, true, 0},
        {"opposite, half a unit, lines meet at a", 0.0625, -1, true, true, 0},
        {"opposite, half a unit, no hard features", 0.0625, -1, false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RetopoTestMesh mesh = sheetWithCones(a, 1, a + Eigen::Vector2d(c.gap, 0), c.signB);
        LcParametrizationInput in = parametrizationInput(mesh, 64);
        in.quality.roundingThreshold = 2.0;
        in.useHardFeatures = c.hard;
        LcTriangleTopology t;
        ASSERT_TRUE(lcBuildTriangleTopology(mesh.F, int(mesh.V.rows()), t));
        LcCrossFieldCut cut;
        lcCutCrossField(mesh.V, mesh.F, t, mesh.dir1, mesh.dir2, cut);
        int cones = 0, coneA = -1;
        for (int v = 0; v < int(mesh.V.rows()); ++v)
            if (cut.singular[size_t(v)])
            {
                ++cones;
                if (coneA < 0 || (mesh.V.row(v).head<2>().transpose() - a).norm() <
                                     (mesh.V.row(coneA).head<2>().transpose() - a).norm())
                    coneA = v;
            }
        ASSERT_EQ(cones, 2);
        if (c.featureAtA)
            for (int i = t.vertexTriangleStart[size_t(coneA)]; i < t.vertexTriangleStart[size_t(coneA) + 1]; ++i)
                in.featureEdges.push_back({t.vertexTriangles[size_t(i)], t.vertexTriangleCorners[size_t(i)]});

        LcParametrizationResult r;
        ASSERT_EQ(lcParametrize(in, r), LcSolveStatus::Done);
        EXPECT_EQ(r.cancelledConePairs, c.cancelled);
        EXPECT_EQ(r.singularVertices, 2 - 2 * c.cancelled);
        if (c.featureAtA)
            continue;
        int flips = 0;
        for (Eigen::Index f = 0; f < r.uvFaces.rows(); ++f)
        {
            const Eigen::RowVector2d p = r.uv.row(r.uvFaces(f, 0)), q = r.uv.row(r.uvFaces(f, 1)),
                                     s = r.uv.row(r.uvFaces(f, 2));
            flips += (q - p).x() * (s - p).y() - (q - p).y() * (s - p).x() <= 0;
        }
        // Kept, the close pair folds the map between its grid points.
        if (c.gap < 0.125 && c.signB == -1 && c.cancelled == 0)
            EXPECT_GT(flips, 0);
        else
            EXPECT_EQ(flips, 0);
    }
}
