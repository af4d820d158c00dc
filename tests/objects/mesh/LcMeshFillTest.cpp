// Filling a mesh from another mesh.
#include "MeshRecordsEqual.h"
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
    mesh.addTexturedFace(4, 0, 1, 4, 3, 0, 1, 2, 3);
    mesh.addTexturedFace(4, 1, 2, 5, 4, -1, 2, -1, 0);
    mesh.buildEdgesFromFaces();
}

}  // namespace

TEST(LcMeshFill, DuplicateKeepsFacesAndTextureIndices)
{
    MeshTestScene env;
    auto source = env.makeMesh();
    buildTwoQuads(*source);
    auto target = env.makeMesh();
    ASSERT_TRUE(target->fillFromMesh(int(source->vertices.size()), int(source->texCoords.size()),
                                     int(source->faces.size()), source.get(), source.get(),
                                     source.get(), true));
    EXPECT_EQ(target->vertices.size(), 6u);
    EXPECT_EQ(target->edges.size(), 7u);
    EXPECT_EQ(target->faces.size(), 2u);
    const int shared = target->findEdge(1, 4);
    ASSERT_GE(shared, 0);
    EXPECT_FALSE(target->edges[shared].border);
    for (const auto& v : target->vertices) {
        EXPECT_TRUE(v.border);
        EXPECT_EQ(v.needsFaceSearch, 0);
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
    EXPECT_EQ(target->faces.size(), 2u);
    EXPECT_TRUE(meshInvariantsHold(*target));
}

TEST(LcMeshFill, EmptySourcesLeaveTheTargetAlone)
{
    LcTestHub hub;
    MeshTestScene env;
    LcConnection logged(&env.scene, hub.interface, nullptr);
    auto target = std::make_unique<LcMesh>(QStringLiteral("t"), nullptr, 0, &logged);
    buildQuadGrid(*target, 1, 1);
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
    EXPECT_EQ(meshArraysDiffer(*target, v0, e0, f0, t0), "");
}
