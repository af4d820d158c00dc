/*
 * Checks compute_mesh_stats on meshes small enough to work out by hand, then on a large random
 * one. Vertices and triangles are matrix columns, while Eigen's comma initialiser fills row by
 * row, so each literal lists all x values, then all y, then all z. The tests share no state and
 * can run in any order.
 */
#include "support/HierarchyTestMeshes.h"

#include "spatial/MeshStats.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstring>

TEST(MeshStats, SingleTriangle)
{
    MatrixXu F(3, 1);
    F << 0, 1, 2;
    Eigen::MatrixXf V(3, 3);
    V << 0, 1, 0, 0, 0, 1, 0, 0, 0;
    const MeshStats s = compute_mesh_stats(F, V, true);
    EXPECT_FLOAT_EQ(float(s.surface_area), 0.5f);
    EXPECT_FLOAT_EQ(float(s.maximum_edge_length), std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(float(s.average_edge_length), (2.0f + std::sqrt(2.0f)) / 3.0f);
    EXPECT_TRUE(s.weighted_center.isApprox(Eigen::Vector3f(1.0f / 3, 1.0f / 3, 0)));
    EXPECT_EQ(s.bounding_box.min(), Eigen::Vector3f(0, 0, 0));
    EXPECT_EQ(s.bounding_box.max(), Eigen::Vector3f(1, 1, 0));
}

TEST(MeshStats, SharedEdgesCountOncePerFace)
{
    // The unit square as two triangles: four sides of 1 and the diagonal twice.
    MatrixXu F(3, 2);
    // Read down the columns, the faces are (0, 1, 2) and (0, 2, 3), sharing edge 0-2.
    F << 0, 0, 1, 2, 2, 3;
    Eigen::MatrixXf V(3, 4);
    V << 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0;
    const MeshStats s = compute_mesh_stats(F, V, true);
    EXPECT_FLOAT_EQ(float(s.average_edge_length), (4.0f + 2.0f * std::sqrt(2.0f)) / 6.0f);
    EXPECT_FLOAT_EQ(float(s.surface_area), 1.0f);
}

TEST(MeshStats, PointCloudAndEmptyInput)
{
    MatrixXu F(3, 0);
    Eigen::MatrixXf V(3, 2);
    // Points (0, 0, 1) and (2, 4, 1). With no faces the centre is their mean, (1, 2, 1).
    V << 0, 2, 0, 4, 1, 1;
    const MeshStats s = compute_mesh_stats(F, V, true);
    EXPECT_EQ(s.surface_area, 0.0);
    EXPECT_EQ(s.average_edge_length, 0.0);
    EXPECT_EQ(s.maximum_edge_length, 0.0);
    EXPECT_TRUE(s.weighted_center.isApprox(Eigen::Vector3f(1, 2, 1)));
    const MeshStats none = compute_mesh_stats(MatrixXu(3, 0), Eigen::MatrixXf(3, 0), true);
    // An empty box is inverted, so the first point added would set both corners.
    EXPECT_EQ(none.bounding_box.min().x(), INFINITY);
    EXPECT_EQ(none.bounding_box.max().x(), -INFINITY);
}

TEST(MeshStats, DeterministicWhateverTheThreadCount)
{
    const TestMesh m = makeTriangleSoup(200000, 5);
    const Eigen::MatrixXf V = Eigen::Map<const Eigen::MatrixXf>(m.positions.data(), 3, m.vertexCount());
    const MatrixXu F = Eigen::Map<const MatrixXu>(m.faces.data(), 3, m.triangleCount());
    MeshStats runs[3];
    for (int i = 0; i < 3; ++i)
    {
        // The limit lasts only as long as this object, so each pass sets its own: one thread
        // first, then up to eight.
        tbb::global_control threads(tbb::global_control::max_allowed_parallelism, i == 0 ? 1 : 8);
        runs[i] = compute_mesh_stats(F, V, true);
    }
    for (int i = 1; i < 3; ++i)
    {
        // Compared exactly, since floating-point sums change with the order of addition and a
        // tolerance would hide that.
        EXPECT_EQ(runs[i].surface_area, runs[0].surface_area);
        EXPECT_EQ(runs[i].average_edge_length, runs[0].average_edge_length);
        EXPECT_EQ(runs[i].weighted_center, runs[0].weighted_center);
        EXPECT_EQ(runs[i].bounding_box.min(), runs[0].bounding_box.min());
    }
}

TEST(MeshStats, WithoutAreaTheCentreIsTheVertexMean)
{
    // Two collinear triangles: no area to weigh the face centres by.
    MatrixXu F(3, 2);
    F << 0, 1, 1, 2, 2, 3;
    Eigen::MatrixXf V(3, 4);
    V << 0, 1, 2, 5, 0, 0, 0, 0, 1, 1, 1, 1;
    const MeshStats s = compute_mesh_stats(F, V, true);
    // Dividing by this zero area would make the centre NaN.
    EXPECT_EQ(s.surface_area, 0.0);
    EXPECT_TRUE(s.weighted_center.allFinite());
    // Mean x is (0 + 1 + 2 + 5) / 4 = 2; averaging the face centres 1 and 8/3 would give about
    // 1.83.
    EXPECT_TRUE(s.weighted_center.isApprox(Eigen::Vector3f(2, 0, 1)));
}
