// Filling a mesh from another mesh.
#include "MeshRecordsEqual.h"
#include "common/LcEigenMesh.h"
#include "MeshTestScene.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

namespace {

// Two quads sharing the edge 1–4, with texture coordinates on the first.
void buildTwoQuads(LcMesh& mesh)
{
    addVertices(mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0), Point3(0, 1, 0),
                       Point3(1, 1, 0), Point3(2, 1, 0)});
    for (int t = 0; t < 4; ++t)
        mesh.addTexCoord(0.1f * float(t), 0.2f);
    // The first four numbers after the corner count are vertices, the last four their texture
    // indices.
    mesh.addTexturedFace(4, 0, 1, 4, 3, 0, 1, 2, 3);
    // Mixes -1 with real indices, so a copy has to preserve untextured corners one by one instead
    // of treating the face as a whole.
    mesh.addTexturedFace(4, 1, 2, 5, 4, -1, 2, -1, 0);
    // Edges are derived from the faces, so this must follow them: 8 sides with 1–4 shared give 7
    // edges.
    mesh.buildEdgesFromFaces();
}

}  // namespace

TEST(LcMeshFill, DuplicateKeepsFacesAndTextureIndices)
{
    MeshTestScene env;
    auto source = env.makeMesh();
    buildTwoQuads(*source);
    auto target = env.makeMesh();
    // The counts come first, then the sources of vertices, texture coordinates and faces, here all
    // the same mesh.
    ASSERT_TRUE(target->fillFromMesh(int(source->vertices.size()), int(source->texCoords.size()),
                                     int(source->faces.size()), source.get(), source.get(),
                                     source.get(), true));
    EXPECT_EQ(target->vertices.size(), 6u);
    EXPECT_EQ(target->edges.size(), 7u);
    EXPECT_EQ(target->faces.size(), 2u);
    const int shared = target->findEdge(1, 4);
    ASSERT_GE(shared, 0);
    EXPECT_FALSE(target->edges[shared].border);
    // All six vertices lie on the outline, so even 1 and 4 count as border although the edge
    // between them does not.
    for (const auto& v : target->vertices) {
        EXPECT_TRUE(v.border);
        EXPECT_EQ(v.needsFaceSearch, 0);
        // Squaring accepts a normal along either +z or -z; the mesh is flat, so only the axis is
        // checked.
        EXPECT_NEAR(v.normal.z * v.normal.z, 1.0f, 1e-5f);
    }
    const int expected[2][4] = {{0, 1, 2, 3}, {-1, 2, -1, 0}};
    for (int f = 0; f < 2; ++f) {
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(target->faces[f].texCoords[k], expected[f][k]);
    }
    EXPECT_TRUE(target->renderDataValid);
    EXPECT_TRUE(meshInvariantsHold(*target));

    // Filling a mesh from itself with clearing reads the old arrays first.
    ASSERT_TRUE(target->fillFromMesh(6, 4, 2, target.get(), target.get(), target.get(), true));
    // Still two faces: the sources were read before clearing emptied them, and nothing was
    // appended twice.
    EXPECT_EQ(target->faces.size(), 2u);
    EXPECT_TRUE(meshInvariantsHold(*target));
}

TEST(LcMeshFill, EmptySourcesLeaveTheTargetAlone)
{
    LcTestHub hub;
    MeshTestScene env;
    // Connects the target to the hub's interface, so that its warnings reach the log read below.
    LcConnection logged(&env.scene, hub.interface, nullptr);
    auto target = std::make_unique<LcMesh>(QStringLiteral("t"), nullptr, 0, &logged);
    buildQuadGrid(*target, 1, 1);
    // Copies of the arrays, taken before the refused fills, for comparison at the end.
    const auto v0 = target->vertices;
    const auto e0 = target->edges;
    const auto f0 = target->faces;
    const auto t0 = target->texCoords;

    auto pointsOnly = env.makeMesh();
    addVertices(*pointsOnly, {Point3(0, 0, 0), Point3(1, 0, 0)});
    EXPECT_FALSE(target->fillFromMesh(2, 0, 0, pointsOnly.get(), pointsOnly.get(),
                                      pointsOnly.get(), true));
    EXPECT_TRUE(hub.logText().contains("Warning: No faces to add!"));
    auto empty = env.makeMesh();
    EXPECT_FALSE(target->fillFromMesh(0, 0, 0, empty.get(), empty.get(), empty.get(), true));
    EXPECT_TRUE(hub.logText().contains("Warning: No vertices to add!"));
    // Both calls asked for clearing, so unchanged arrays show that a refusal comes before any
    // removal.
    EXPECT_EQ(meshArraysDiffer(*target, v0, e0, f0, t0), "");
}

TEST(LcMeshFill, MatrixMeshKeepsFirstFourCornersAndSkipsBadOnes)
{
    // A pentagon 0-4, a quad 1-5-6-2 beside it, a triangle below, a face with
    // a corner past the last vertex and an empty slot.
    LcEigenMesh source;
    const Point3 points[] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1.5f, 1, 0), Point3(0.5f, 1.8f, 0),
                             Point3(-0.5f, 1, 0), Point3(2, 0, 0), Point3(2.5f, 1, 0), Point3(0.5f, -1, 0)};
    source.resizeVertices(8, false);
    for (uint32_t i = 0; i < 8; ++i)
        source.setVertexFromPoint(i, points[i]);
    // Room for five faces of up to five corners, as the pentagon needs; the actual corner count is
    // set per face below.
    source.resizeFaces(5, 5, false);
    // With eight vertices the last valid index is 7, so the 8 in the fourth face is just out of
    // range.
    const std::vector<std::vector<int>> faces = {
        {0, 1, 2, 3, 4}, {1, 5, 6, 2}, {0, 7, 1}, {5, 6, 8}, {}};
    for (uint32_t f = 0; f < faces.size(); ++f) {
        source.setFaceCornerCount(f, uint32_t(faces[f].size()));
        for (uint32_t k = 0; k < faces[f].size(); ++k)
            source.F(f, k) = faces[f][k];  // bypasses the setter's range check on purpose
    }

    LcTestHub hub;
    MeshTestScene env;
    LcConnection logged(&env.scene, hub.interface, nullptr);
    auto target = std::make_unique<LcMesh>(QStringLiteral("t"), nullptr, 0, &logged);
    buildQuadGrid(*target, 1, 1);
    // Drops whatever building the grid logged, so the warning count below covers the fill alone.
    hub.clearLogFile();
    ASSERT_TRUE(target->fillFromEigenMesh(8, 0, 5, &source, &source, true));
    EXPECT_EQ(target->vertices.size(), 8u);
    // Pentagon → the quad of its first four corners, the quad, the triangle;
    // the bad face is skipped.
    ASSERT_EQ(target->faces.size(), 3u);
    // The pentagon loses its corner 4; the others keep their corners and order.
    const std::vector<std::vector<int>> kept = {{0, 1, 2, 3}, {1, 5, 6, 2}, {0, 7, 1}};
    for (size_t f = 0; f < kept.size(); ++f) {
        // A fatal check, since the loop below reads as many corners as expected.
        ASSERT_EQ(target->faces[f].count, int(kept[f].size())) << f;
        for (size_t k = 0; k < kept[f].size(); ++k)
            EXPECT_EQ(target->faces[f].vertices[k], kept[f][k]) << f;
    }
    // One warning for the shortened pentagon and one for the bad corner; the empty slot is passed
    // over without a warning of its own.
    EXPECT_EQ(hub.logText().count("Warning:"), 2);
    EXPECT_TRUE(hub.logText().contains("Warning: 1 faces with more than four corners kept their first four"));
    EXPECT_TRUE(hub.logText().contains("Warning: 1 faces with a corner out of range skipped"));
    // The kept faces keep their winding: every normal faces +z.
    for (const auto& face : target->faces)
        EXPECT_GT(face.normal.z, 0.9f);
    EXPECT_TRUE(target->renderDataValid);
    EXPECT_TRUE(meshInvariantsHold(*target));

    // Nothing to add leaves the mesh alone.
    LcEigenMesh empty;
    EXPECT_FALSE(target->fillFromEigenMesh(0, 0, 0, &empty, &empty, true));
    // Vertices without faces are refused too, so the three faces from the earlier fill must
    // survive.
    EXPECT_FALSE(target->fillFromEigenMesh(8, 0, 0, &source, &source, true));
    EXPECT_EQ(target->faces.size(), 3u);
}
