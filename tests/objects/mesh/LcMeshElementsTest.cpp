// Element records and creation: edges, faces, flipping, clearing.
#include "MeshTestScene.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

namespace {

const Point3 kUp(0.0f, 0.0f, 1.0f);

// Unit square 0..3 counter-clockwise seen from +z.
std::vector<Point3> squarePositions()
{
    return {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)};
}

}  // namespace

TEST(LcMeshElements, NewVertexIsProjectedAndFlaggedForSearch)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    // The three ways to make a vertex are used in turn: with a given position and normal, from the
    // staged pair, and from a position alone.
    mesh->addVertex(Point3(1, 2, 3), kUp, false);
    mesh->stagedPosition = Point3(-1, 0, 0);
    mesh->stagedNormal = kUp;
    mesh->addStagedVertex(false);
    mesh->addVertexAt(Point3(0, 0, 0), false);

    ASSERT_EQ(mesh->vertexCount, 3u);
    const LcMesh::Vertex& v = mesh->vertices[0];
    EXPECT_EQ(v.needsFaceSearch, 1);
    EXPECT_EQ(v.selected, 0);
    // A vertex from addVertex starts with border off, one from addStagedVertex with border on,
    // although neither has an edge yet.
    EXPECT_FALSE(v.border);
    // The window position is filled in while the vertex is created; no update or redraw comes in
    // between.
    EXPECT_FLOAT_EQ(v.windowPosition[0], 110.0f);
    EXPECT_FLOAT_EQ(v.windowPosition[1], 80.0f);
    EXPECT_FLOAT_EQ(v.windowPosition[2], 0.5f);
    EXPECT_TRUE(mesh->vertices[1].border);
    // addVertexAt is given no normal. The result is neither zero nor the normal staged for the
    // vertex before it.
    EXPECT_EQ(mesh->vertices[2].normal, Point3(1, 0, 0));
}

// A copy of one of the mesh's own vertices: the array grows under the
// argument (ASan reports the read of the moved one).
TEST(LcMeshElements, CopyOfAnOwnVertexIsProjectedFromItsPosition)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    mesh->addVertex(Point3(1, 2, 3), kUp, false);
    // With no spare capacity the next append has to reallocate while its arguments still refer to
    // the old storage. Without this call the array might have room left and the case would not
    // arise.
    mesh->vertices.shrink_to_fit();
    mesh->addVertex(mesh->vertices[0].position, mesh->vertices[0].normal, false);
    ASSERT_EQ(mesh->vertexCount, 2u);
    EXPECT_EQ(mesh->vertices[1].position, Point3(1, 2, 3));
    EXPECT_FLOAT_EQ(mesh->vertices[1].windowPosition[0], 110.0f);
    EXPECT_FLOAT_EQ(mesh->vertices[1].windowPosition[1], 80.0f);
}

TEST(LcMeshElements, AddEdgeRejectsInvalidPairs)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, squarePositions());
    LogCapture log;
    // Four vertices make 0 to 3 the valid range: the pairs are an edge from a vertex to itself, an
    // index one past the end and a negative one.
    EXPECT_EQ(mesh->addEdge(3, 3, false, false), -1);
    EXPECT_EQ(mesh->addEdge(0, 4, false, false), -1);
    EXPECT_EQ(mesh->addEdge(-1, 2, false, false), -1);
    EXPECT_TRUE(log.contains("Invalid edge, aborting..."));
    EXPECT_TRUE(mesh->edges.empty());
    // The counter is kept beside the array, so a rejected edge must leave both alone.
    EXPECT_EQ(mesh->edgeCount, 0u);
}

TEST(LcMeshElements, AddEdgeReusesOppositeEdgeAndInvalidatesAround)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, squarePositions());
    // Edges are numbered in the order given, 0-1 as 0 and 1-2 as 1; the calls below expect these
    // numbers back for the reversed pairs.
    addEdgesAndSearch(*mesh, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
    ASSERT_EQ(mesh->faces.size(), 1u);

    // Without invalidation the face stays and nothing is added.
    EXPECT_EQ(mesh->addEdge(1, 0, false, false), 0);
    EXPECT_EQ(mesh->faces.size(), 1u);
    EXPECT_EQ(mesh->edges.size(), 4u);

    // With it, the faces around both ends go and both are flagged.
    EXPECT_EQ(mesh->addEdge(2, 1, false, true), 1);
    EXPECT_EQ(mesh->edges.size(), 4u);
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_EQ(mesh->vertices[1].needsFaceSearch, 1);
    EXPECT_EQ(mesh->vertices[2].needsFaceSearch, 1);
    // An edge without a face is a border edge, and the only face on it has just been removed.
    EXPECT_TRUE(mesh->edges[1].border);
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    // Both ends are flagged and the four edges are still there, so the search closes the same quad
    // again. Invalidating therefore costs a rebuild but loses no face here.
    mesh->updateGeometry(false);
    EXPECT_EQ(mesh->faces.size(), 1u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshElements, TriangleLayoutAndFlip)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)});
    const int ab = mesh->addEdge(0, 1, false, false);
    const int bc = mesh->addEdge(1, 2, false, false);
    const int ca = mesh->addEdge(2, 0, false, false);
    const int f = mesh->createFace(3, 0, 1, 2, -1, false);
    ASSERT_EQ(f, 0);
    // The reference points into the face array and is used to the end of the test, so no face may
    // be added after it is taken.
    const LcMesh::Face& face = mesh->faces[0];
    // A triangle fills its fourth slot with the third corner again.
    EXPECT_EQ(std::vector<int>(face.vertices, face.vertices + 4), (std::vector<int>{0, 1, 2, 2}));
    // Edge slot k holds the edge from corner k to the next: ab for 0-1, bc for 1-2, ca for 2-0.
    EXPECT_EQ(std::vector<int>(face.edges, face.edges + 3), (std::vector<int>{ab, bc, ca}));
    EXPECT_EQ(face.normal, kUp);
    EXPECT_FLOAT_EQ(face.center.x, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(face.windowCenter[2], 0.5f);
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    mesh->flipFace(0);
    // Only the three real corners are reversed. The fourth slot keeps 2 and no longer equals the
    // third corner, so count, not a repeated index, tells a triangle from a quad.
    EXPECT_EQ(std::vector<int>(face.vertices, face.vertices + 4), (std::vector<int>{2, 1, 0, 2}));
    // The edge slots are simply reversed too and for now break the slot rule: slot 0 holds ca,
    // while corners 2 and 1 are joined by bc.
    EXPECT_EQ(std::vector<int>(face.edges, face.edges + 3), (std::vector<int>{ca, bc, ab}));
    EXPECT_EQ(face.normal, Point3(0, 0, -1));

    // The slot rule comes back with the next border update.
    mesh->updateBorders(false);
    // For the corners 2, 1, 0 the rule gives 2-1 = bc, 1-0 = ab and 0-2 = ca.
    EXPECT_EQ(std::vector<int>(face.edges, face.edges + 3), (std::vector<int>{bc, ab, ca}));
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshElements, OrientFollowsCornerNormals)
{
    struct Case
    {
        const char* name;
        Point3 normal;
        bool flipped;
    };
    // The square winds counter-clockwise, so its own normal is +z. Corner normals along -z reverse
    // it to 3, 2, 1, 0; zero normals name no side, and the given order stays.
    const Case cases[] = {
        {"normals agree", kUp, false},
        {"normals against", Point3(0, 0, -1), true},
        {"zero normals", Point3(0, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshTestScene env;
        auto mesh = env.makeMesh();
        addVertices(*mesh, squarePositions(), c.normal);
        const int f = mesh->createFace(4, 0, 1, 2, 3, true);
        ASSERT_EQ(f, 0);
        const LcMesh::Face& face = mesh->faces[0];
        EXPECT_EQ(face.vertices[0], c.flipped ? 3 : 0);
        EXPECT_EQ(face.normal, c.flipped ? Point3(0, 0, -1) : kUp);
    }
}

TEST(LcMeshElements, FaceBuildersRejectBadInput)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, squarePositions());
    // Texture index 0 becomes valid, so a rejection below can come from the corners or the count
    // alone.
    mesh->addTexCoord(0.0f, 0.0f);

    struct Case
    {
        const char* name;
        int count, a, b, c, d;
        const char* line;
    };
    // The first three corners are numbered in the log line, while a bad fourth corner and a bad
    // count share one without a number. A corner is bad below zero and from 4 on.
    const Case cases[] = {
        {"first corner", 3, 7, 1, 2, 0, "Invalid face to add, aborting 1..."},
        {"second corner", 3, 0, 4, 2, 0, "Invalid face to add, aborting 2..."},
        {"third corner", 4, 0, 1, -1, 3, "Invalid face to add, aborting 3..."},
        {"fourth corner of a quad", 4, 0, 1, 2, 9, "Invalid face to add, aborting"},
        {"five corners", 5, 0, 1, 2, 3, "Invalid face to add, aborting"},
        {"two corners", 2, 0, 1, 2, 3, "Invalid face to add, aborting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each builder gets its own capture; in a shared one the line logged by the first
            // would also satisfy the check for the second.
            LogCapture log;
            EXPECT_EQ(mesh->addFace(c.count, c.a, c.b, c.c, c.d), -1);
            EXPECT_TRUE(log.contains(c.line));
        }
        {
            LogCapture log;
            EXPECT_EQ(mesh->addTexturedFace(c.count, c.a, c.b, c.c, c.d, 0, 0, 0, 0), -1);
            EXPECT_TRUE(log.contains(c.line));
        }
        {
            LogCapture log;
            // createFace and addFaceWithTexCoords do not say which corner failed; they share one
            // line for all these cases.
            EXPECT_EQ(mesh->createFace(c.count, c.a, c.b, c.c, c.d, true), -1);
            EXPECT_EQ(mesh->addFaceWithTexCoords(c.count, c.a, c.b, c.c, c.d, 0, 0, 0, 0, true),
                      -1);
            EXPECT_TRUE(log.contains("Invalid face to add, aborting..."));
        }
        EXPECT_EQ(mesh->faceCount, 0u);
        EXPECT_TRUE(mesh->faces.empty());
    }
    // A triangle ignores its fourth index.
    EXPECT_EQ(mesh->addFace(3, 0, 1, 2, 99), 0);
}

TEST(LcMeshElements, TextureIndicesOutOfRangeBecomeMinusOne)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, squarePositions());
    mesh->addTexCoord(0.0f, 0.0f);
    mesh->addTexCoord(1.0f, 0.0f);

    // With two coordinates stored, 2 is one past the end and -5 is below zero. Both become -1 and
    // the face is still added: a bad corner rejects a face, a bad texture index does not.
    const int a = mesh->addTexturedFace(4, 0, 1, 2, 3, 1, 2, -5, 0);
    ASSERT_EQ(a, 0);
    EXPECT_EQ(std::vector<int>(mesh->faces[a].texCoords, mesh->faces[a].texCoords + 4),
              (std::vector<int>{1, -1, -1, 0}));
    EXPECT_EQ(mesh->faces[a].edges[0], -1);  // edges come from a later edge build
    // The corner already lists the face although the face has no edges yet.
    EXPECT_EQ(mesh->vertices[2].faces, (std::vector<int32_t>{0}));

    // Index 2 is out of range as before. The 0 passed for the fourth slot is valid but unused by a
    // triangle, and that slot ends up as -1.
    const int b = mesh->addFaceWithTexCoords(3, 0, 1, 2, -1, 0, 1, 2, 0, false);
    ASSERT_EQ(b, 1);
    EXPECT_EQ(std::vector<int>(mesh->faces[b].texCoords, mesh->faces[b].texCoords + 4),
              (std::vector<int>{0, 1, -1, -1}));

    // A face that orient reverses keeps each coordinate on its own corner.
    addVertices(*mesh, {Point3(0, 0, 1), Point3(1, 0, 1), Point3(0, 1, 1)}, Point3(0, 0, -1));
    // The corners wind towards +z and their normals point to -z, so the order turns to 6, 5, 4 and
    // the texture indices have to turn with it, to -1, 1, 0.
    const int c = mesh->addFaceWithTexCoords(3, 4, 5, 6, -1, 0, 1, -1, 0, true);
    ASSERT_EQ(c, 2);
    const LcMesh::Face& flipped = mesh->faces[c];
    ASSERT_EQ(flipped.vertices[0], 6);
    for (int k = 0; k < 3; ++k) {
        const int corner = flipped.vertices[k];
        EXPECT_EQ(flipped.texCoords[k], corner == 4 ? 0 : corner == 5 ? 1 : -1);
    }
}

TEST(LcMeshElements, AppendEdgeRejectsSelfAndOutOfRange)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, squarePositions());
    LogCapture log;
    mesh->appendEdge(0, 4);
    mesh->appendEdge(2, 2);
    mesh->appendEdge(-1, 1);
    EXPECT_TRUE(mesh->edges.empty());
    EXPECT_TRUE(log.contains("Invalid edge, aborting..."));
    mesh->appendEdge(0, 1);
    mesh->appendEdge(1, 0);  // no duplicate check: bulk loading links afterwards
    EXPECT_EQ(mesh->edgeCount, 2u);
    // The vertices know nothing of the two edges yet, so code that walks from a vertex to its
    // edges finds neither before the linking has run.
    EXPECT_TRUE(mesh->vertices[0].edges.empty());
}

TEST(LcMeshElements, ClearMeshEmptiesEverything)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 2);
    mesh->addTexCoord(0.5f, 0.5f);
    // The backup is made so that clearing has one to drop; kept, it would describe geometry that
    // is gone.
    mesh->backupGeometry();
    mesh->clearMesh();
    EXPECT_EQ(mesh->vertexCount + mesh->edgeCount + mesh->faceCount + mesh->texCoordCount, 0u);
    EXPECT_TRUE(mesh->vertices.empty() && mesh->edges.empty() && mesh->faces.empty()
                && mesh->texCoords.empty() && !mesh->geometryBackup);
    // The old indices 0 and 1 are out of range once the vertices are gone.
    EXPECT_EQ(mesh->addEdge(0, 1, false, false), -1);
}

TEST(LcMeshElements, FindEdgeUsesBothDirections)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, squarePositions());
    mesh->addEdge(0, 1, false, false);
    mesh->addEdge(2, 1, false, false);
    EXPECT_EQ(mesh->findEdge(1, 0), 0);
    // The edge is stored as 2 to 1 and asked for as 1 to 2. A pair without an edge, a vertex with
    // itself and an index past the end all give -1, with no need to check before asking.
    EXPECT_EQ(mesh->findEdge(1, 2), 1);
    EXPECT_EQ(mesh->findEdge(0, 2), -1);
    EXPECT_EQ(mesh->findEdge(1, 1), -1);
    EXPECT_EQ(mesh->findEdge(0, 17), -1);
}

TEST(LcMeshElements, RejectionsAreLoggedThroughTheHub)
{
    LcTestHub hub;
    // Declared after the hub, the mesh is destroyed before the connection it was given.
    LcMesh mesh(QStringLiteral("mesh"), nullptr, 0, hub.connection);
    addVertices(mesh, squarePositions());
    EXPECT_EQ(mesh.addEdge(1, 1, false, false), -1);
    EXPECT_EQ(mesh.addFace(3, 0, 9, 2, -1), -1);
    const QString log = hub.logText();
    // The line carries the two rejected ends and then 4 twice, in agreement with the four vertices
    // of the mesh.
    EXPECT_TRUE(log.contains("Invalid edge, aborting... 1 1 4 4")) << log.toStdString();
    // After the corner number come 4 for the vertices, 3 for the corner count and the four indices
    // as passed, including the unused -1.
    EXPECT_TRUE(log.contains("Invalid face to add, aborting 2... 4 3 0 9 2 -1"))
        << log.toStdString();
}
