#include "support/MatrixMeshChecks.h"

#include <gtest/gtest.h>

// The checker itself, on meshes whose figures are known by hand.
TEST(MatrixMeshChecksTest, KnownMeshes)
{
    // Closed cube of quads: chi 2, no border.
    const std::vector<std::vector<long>> cube = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                 {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    const auto c = meshcheck::analyse(cube, 8);
    EXPECT_EQ(c.euler(), 2);
    EXPECT_EQ(c.edges, 12);
    EXPECT_EQ(c.borderEdges, 0);
    EXPECT_EQ(c.boundaryLoops, 0);
    EXPECT_TRUE(c.manifoldEdges());

    // Two triangles of a square: a disk with one boundary loop; one unused vertex.
    const auto d = meshcheck::analyseFlat(std::vector<int>{0, 1, 2, 0, 2, 3}, 3, 5);
    EXPECT_EQ(d.euler(), 1);
    EXPECT_EQ(d.boundaryLoops, 1);
    EXPECT_EQ(d.unusedVertices, 1);
    EXPECT_EQ(d.components, 1);

    // A flipped copy of a face repeats a directed edge; three faces on one edge.
    const auto r = meshcheck::analyse({{0, 1, 2}, {0, 1, 3}, {1, 0, 4}}, 5);
    EXPECT_EQ(r.repeatedDirectedEdges, 1);
    EXPECT_EQ(r.nonManifoldEdges, 1);
    EXPECT_FALSE(r.manifoldEdges());

    const auto bad = meshcheck::analyse({{0, 1, 7}, {0, 0, 1}}, 3);
    EXPECT_EQ(bad.badIndices, 1);
    EXPECT_EQ(bad.degenerateFaces, 1);
}
