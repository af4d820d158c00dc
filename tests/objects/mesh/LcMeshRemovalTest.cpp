// Removal, splitting and welding, with the invariants checked after each step.
#include "MeshTestScene.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

// Unit normal for meshes lying flat in the z = 0 plane. The test that splits a triangle edge
// expects the resulting quad to face this way as well.
const Point3 kUp(0.0f, 0.0f, 1.0f);

// Copies the ends of the edges in index order and keeps each pair as stored, so (0, 1) and (1, 0)
// compare as different. Comparing two such lists therefore checks numbering and direction
// together, and a list taken before an edit stays valid after it.
std::vector<std::pair<int, int>> edgeEnds(const LcMesh& mesh)
{
    std::vector<std::pair<int, int>> ends;
    for (const LcMesh::Edge& e : mesh.edges)
        ends.emplace_back(e.vertex0, e.vertex1);
    return ends;
}

// Links directly written edges to their ends, as a bulk loader would.
void linkEdges(LcMesh& mesh)
{
    // Old links are dropped first because the loop below appends an entry for every edge. Without
    // this, a vertex that already had links would list them twice.
    for (LcMesh::Vertex& v : mesh.vertices)
        v.edges.clear();
    for (int e = 0; e < int(mesh.edges.size()); ++e) {
        // These are references to the vertices' own lists, so the address comparison below tells
        // whether both ends are the same vertex. A self edge such as (1, 1) is then entered once,
        // not twice.
        auto& a = mesh.vertices[mesh.edges[e].vertex0].edges;
        auto& b = mesh.vertices[mesh.edges[e].vertex1].edges;
        a.push_back(e);
        if (&a != &b)
            b.push_back(e);
    }
    // The edge list was filled directly, so the separate counter has to be brought into step here.
    // Borders are refreshed last because the links they may depend on must be complete.
    mesh.edgeCount = uint32_t(mesh.edges.size());
    mesh.updateBorders(false);
}

// Appends an edge without looking for duplicates or self edges, which lets tests build such meshes
// on purpose. The vertices know nothing of the new edge until linkEdges runs, so call that once
// after the last push. The tag goes into toolData[0] and identifies the edge after indices have
// shifted.
void pushEdge(LcMesh& mesh, int a, int b, int tag = 0)
{
    LcMesh::Edge e;
    e.vertex0 = a;
    e.vertex1 = b;
    e.toolData[0] = tag;
    mesh.edges.push_back(e);
}

}  // namespace

// Deleting face 0 of three moves the old faces 1 and 2 down to 0 and 1. That shift must show in
// the face list, in faceCount and in the face indices stored on the edges.
TEST(LcMeshRemoval, DeleteFaceRenumbersEveryList)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 3, 1);  // faces 0, 1, 2 from left to right
    ASSERT_EQ(mesh->faces.size(), 3u);
    // The corners are saved before the deletion, since afterwards the same faces answer to other
    // indices.
    const std::vector<int> middle = faceCorners(*mesh, 1);
    const std::vector<int> right = faceCorners(*mesh, 2);

    mesh->deleteFace(0);
    ASSERT_EQ(mesh->faces.size(), 2u);
    EXPECT_EQ(mesh->faceCount, 2u);
    EXPECT_EQ(faceCorners(*mesh, 0), middle);
    EXPECT_EQ(faceCorners(*mesh, 1), right);
    // The edge that the first and second quads shared is now a border.
    const int shared = findEdgeByEnds(*mesh, 1, 5);
    // This edge belonged to faces 0 and 1. Entry 0 has to go and entry 1 has to be rewritten as 0,
    // which leaves a single face and so makes the edge a border.
    EXPECT_EQ(mesh->edges[shared].faces, (std::vector<int32_t>{0}));
    EXPECT_TRUE(mesh->edges[shared].border);
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    // Two faces remain, so 2 is the first index past the end and -1 lies just below the range.
    // Neither call may change the face count.
    LogCapture log;
    mesh->deleteFace(2);
    mesh->deleteFace(-1);
    EXPECT_TRUE(log.contains("Invalid face to delete, aborting..."));
    EXPECT_EQ(mesh->faces.size(), 2u);
}

// The strip has vertices 0 to 2 below and 3 to 5 above, with 1-4 between the quads. Removing it
// leaves 7 - 1 = 6 edges in a closed ring, and a six-sided ring is not filled with a face even
// though a rebuild was requested.
TEST(LcMeshRemoval, DeletingTheSharedEdgeOfAStripLeavesAnEmptyRing)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 1);
    const int shared = findEdgeByEnds(*mesh, 1, 4);
    mesh->deleteEdge(shared, true);
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_EQ(mesh->edges.size(), 6u);
    EXPECT_EQ(findEdgeByEnds(*mesh, 1, 4), -1);
    // In a closed ring each vertex touches exactly two edges, so a stale link to the deleted edge
    // would show up here as a third.
    for (const LcMesh::Vertex& v : mesh->vertices)
        EXPECT_EQ(v.edges.size(), 2u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

// Passing false postpones the face search, so the test can look at the state between the deletion
// and updateGeometry. Edges after the deleted one move down by one and keep their order and
// direction.
TEST(LcMeshRemoval, DeleteEdgeRenumbersLaterEdges)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 2);
    const auto before = edgeEnds(*mesh);
    // Vertex 1 is also a corner of the second lower quad, which is why two of the four quads
    // disappear and not just the one that used the edge.
    mesh->deleteEdge(0, false);  // (0, 1): the corner quad goes
    EXPECT_EQ(mesh->faces.size(), 2u);  // the quads around vertices 0 and 1 are invalidated
    auto expected = before;
    expected.erase(expected.begin());
    EXPECT_EQ(edgeEnds(*mesh), expected);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    // The second lower quad still has all four of its edges, so the search finds it again and the
    // count rises from 2 to 3. The corner quad has lost an edge and stays away.
    mesh->updateGeometry(false);
    EXPECT_EQ(mesh->faces.size(), 3u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

// A vertex with exactly two edges is dissolved: its neighbours end up joined by one edge. For (0,
// 1) and (1, 2), the first edge becomes (0, 2), and once vertex 1 is gone and 2 is renumbered it
// reads (0, 1). The second case runs the same steps with both edges reversed, giving (2, 0) and
// then (1, 0).
TEST(LcMeshRemoval, DeleteVertexDissolvesAChainVertex)
{
    struct Case
    {
        const char* name;
        std::pair<int, int> first, second;
        std::pair<int, int> result;
    };
    // Vertex 1 sits between 0 and 2; the lower edge survives with 1 replaced
    // by the far end of the other, at the same end position (2 becomes 1).
    const Case cases[] = {
        {"v second end", {0, 1}, {1, 2}, {0, 1}},
        {"v first end", {1, 0}, {2, 1}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshTestScene env;
        auto mesh = env.makeMesh();
        addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0)});
        addEdgesAndSearch(*mesh, {c.first, c.second});
        mesh->deleteVertex(1, true);
        EXPECT_EQ(mesh->vertices.size(), 2u);
        EXPECT_EQ(mesh->vertexCount, 2u);
        // Index 1 now holds the vertex that used to be 2, which shows that the middle vertex went
        // and not an end.
        EXPECT_EQ(mesh->vertices[1].position, Point3(2, 0, 0));
        EXPECT_EQ(edgeEnds(*mesh), (std::vector<std::pair<int, int>>{c.result}));
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}

// Replacing an end while dissolving can produce an edge that already exists or one that starts and
// ends at the same vertex. Each block sets up one such case and expects the surplus edge to be
// gone.
TEST(LcMeshRemoval, DissolvingNeverMakesDuplicateOrSelfEdges)
{
    {
        SCOPED_TRACE("far ends already joined");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)});
        addEdgesAndSearch(*mesh, {{0, 1}, {1, 2}, {2, 0}});
        ASSERT_EQ(mesh->faces.size(), 1u);
        // Joining the far ends 0 and 2 would repeat the existing edge (2, 0). Only that one may
        // survive, and it reads (1, 0) after vertex 2 moves down.
        mesh->deleteVertex(1, true);
        EXPECT_EQ(mesh->vertices.size(), 2u);
        EXPECT_EQ(edgeEnds(*mesh), (std::vector<std::pair<int, int>>{{1, 0}}));
        EXPECT_TRUE(mesh->faces.empty());
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
    {
        SCOPED_TRACE("both edges to the same vertex");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0)});
        // Two edges between the same pair are written directly. Dissolving vertex 1 would turn
        // them into the self edge (0, 0), so no edge may remain.
        pushEdge(*mesh, 0, 1);
        pushEdge(*mesh, 1, 0);
        linkEdges(*mesh);
        mesh->deleteVertex(1, true);
        EXPECT_EQ(mesh->vertices.size(), 1u);
        EXPECT_TRUE(mesh->edges.empty());
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
    {
        SCOPED_TRACE("one of the two edges a self edge");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0)});
        pushEdge(*mesh, 2, 1);
        // linkEdges enters the self edge once, so vertex 1 has exactly two links and looks like a
        // chain vertex. The far end of (1, 1) is vertex 1 itself, so joining the far ends would
        // leave an edge to the vertex being deleted.
        pushEdge(*mesh, 1, 1);
        linkEdges(*mesh);
        mesh->deleteVertex(1, true);
        EXPECT_EQ(mesh->vertices.size(), 2u);
        EXPECT_TRUE(mesh->edges.empty());
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}

// With four edges there is no single pair of neighbours to join, so deleteVertex and removeVertex
// must give the same result here. The grid goes from 9 vertices and 12 edges to 8 and 8.
TEST(LcMeshRemoval, DeleteAndRemoveVertexWithManyEdges)
{
    for (const bool dissolving : {true, false}) {
        SCOPED_TRACE(dissolving ? "deleteVertex" : "removeVertex");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        buildQuadGrid(*mesh, 2, 2);  // centre vertex 4 has four edges and four quads
        if (dissolving)
            mesh->deleteVertex(4, true);
        else
            mesh->removeVertex(4, true);
        EXPECT_EQ(mesh->vertices.size(), 8u);
        EXPECT_EQ(mesh->edges.size(), 8u);
        EXPECT_TRUE(mesh->faces.empty());  // an eight-edge ring
        // The centre sat at (1, 1), so no remaining vertex may have that position. Checking by
        // position works whatever the new indices are.
        for (const LcMesh::Vertex& v : mesh->vertices)
            EXPECT_EQ(v.position.x == 1.0f && v.position.y == 1.0f, false);
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
    {
        SCOPED_TRACE("removeVertex on a two-edge vertex");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0)});
        addEdgesAndSearch(*mesh, {{0, 1}, {1, 2}});
        // Unlike deleteVertex, removeVertex does not join the neighbours of a two-edge vertex.
        // Both edges go and vertices 0 and 2 stay unconnected.
        mesh->removeVertex(1, true);
        EXPECT_TRUE(mesh->edges.empty());
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
    {
        // These faces have no edges behind them, so the deletion has to find the affected face
        // without relying on edge links. No rebuild is requested, because a search over edges
        // would have nothing to build faces from.
        SCOPED_TRACE("a vertex of faces added without edges");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(1, 1, 0)});
        // The count comes first and -1 fills the unused fourth corner of a triangle.
        mesh->addFace(3, 0, 1, 2, -1);
        mesh->addFace(3, 2, 1, 3, -1);
        mesh->deleteVertex(0, false);
        ASSERT_EQ(mesh->faces.size(), 1u);
        // The survivor was added as 2, 1, 3 and becomes 1, 0, 2 once vertex 0 is gone. The
        // expected list is in ascending order, so this compares which corners are used and not the
        // winding.
        EXPECT_EQ(faceCorners(*mesh, 0), (std::vector<int>{0, 1, 2}));
        // Old vertex 1 was in both faces and is now vertex 0. Its list must lose the deleted face
        // and have the other renumbered from 1 to 0.
        EXPECT_EQ(mesh->vertices[0].faces, (std::vector<int32_t>{0}));
    }
}

// After the selected edges are gone, an end left with two edges is dissolved, while an end with
// three or more stays. The two blocks cover one side of that rule each.
TEST(LcMeshRemoval, DeleteSelectedEdges)
{
    {
        SCOPED_TRACE("middle edge of a strip");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        buildQuadGrid(*mesh, 2, 1);
        // Vertices 1 and 4 have three edges each and drop to two. Dissolving both takes 6 vertices
        // to 4 and 7 edges to 7 - 1 - 2 = 4. The ring 0, 2, 5, 3 is then renumbered to use 0 to 3.
        mesh->edges[findEdgeByEnds(*mesh, 1, 4)].selected = 1;
        mesh->deleteSelectedEdges();
        // Both ends are dissolved; the outer ring is one quad.
        EXPECT_EQ(mesh->vertices.size(), 4u);
        EXPECT_EQ(mesh->edges.size(), 4u);
        ASSERT_EQ(mesh->faces.size(), 1u);
        EXPECT_EQ(faceCorners(*mesh, 0), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
    {
        SCOPED_TRACE("interior edge of a grid");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        buildQuadGrid(*mesh, 3, 3);
        // Vertices 5 and 6 are inside the grid with four edges each. They keep three, so neither
        // is dissolved and only one of the 24 edges goes. The two quads beside it merge into a
        // six-sided hole that stays open, leaving 9 - 2 = 7 faces.
        mesh->edges[findEdgeByEnds(*mesh, 5, 6)].selected = 1;
        mesh->deleteSelectedEdges();
        EXPECT_EQ(mesh->vertices.size(), 16u);
        EXPECT_EQ(mesh->edges.size(), 23u);
        EXPECT_EQ(mesh->faces.size(), 7u);
        EXPECT_EQ(mesh->vertices[5].edges.size(), 3u);
        // An annulus: V − E + F = 0.
        EXPECT_EQ(int(mesh->vertices.size()) - int(mesh->edges.size()) + int(mesh->faces.size()),
                  0);
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}

// Direction does not matter when edges are matched: (2, 1) counts as a repeat of (1, 2). Self
// edges are removed in the same pass.
TEST(LcMeshRemoval, RemoveDuplicateEdgesKeepsTheLastOfEachPair)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0), Point3(3, 0, 0),
                        Point3(4, 0, 0)});
    // The tags tell the three parallel edges apart, as the ends alone could not show which of them
    // was kept. Of 10, 11 and 12 the last survives, and 14 follows it because the order of the
    // kept edges is preserved.
    pushEdge(*mesh, 1, 2, 10);
    pushEdge(*mesh, 2, 1, 11);
    pushEdge(*mesh, 1, 2, 12);
    pushEdge(*mesh, 4, 4, 13);
    pushEdge(*mesh, 0, 3, 14);
    linkEdges(*mesh);
    mesh->removeDuplicateEdges(true);
    ASSERT_EQ(mesh->edges.size(), 2u);
    EXPECT_EQ(mesh->edges[0].toolData[0], 12);
    EXPECT_EQ(edgeEnds(*mesh), (std::vector<std::pair<int, int>>{{1, 2}, {0, 3}}));
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

// The split reuses the slot of the old edge for the half at its first end and appends the other
// half. Edge 0 changes from (0, 1) to (0, 3), and (3, 1) lands at the end, so no other edge index
// moves.
TEST(LcMeshRemoval, SplitEdgeWithExistingVertex)
{
    // Triangle 0-1-2 and a vertex 3 on edge 0-1, joined to 2.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, {Point3(0, 0, 0), Point3(2, 0, 0), Point3(1, 2, 0), Point3(1, 0, 0)});
    addEdgesAndSearch(*mesh, {{0, 1}, {1, 2}, {2, 0}, {2, 3}});
    ASSERT_EQ(mesh->faces.size(), 1u);

    // Vertex 3 had been joined only to 2, so the one face was the whole triangle. With both halves
    // in place, 2-3 divides it into two triangles.
    mesh->splitEdgeWithVertex(0, 3);
    EXPECT_EQ(edgeEnds(*mesh),
              (std::vector<std::pair<int, int>>{{0, 3}, {1, 2}, {2, 0}, {2, 3}, {3, 1}}));
    ASSERT_EQ(mesh->faces.size(), 2u);
    std::vector<std::vector<int>> corners = {faceCorners(*mesh, 0), faceCorners(*mesh, 1)};
    // The order in which the face search finds the two triangles is not part of the expectation,
    // so the lists are sorted before comparing.
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(corners, (std::vector<std::vector<int>>{{0, 2, 3}, {1, 2, 3}}));
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshRemoval, SplitEdgeWithNewVertexMakesATriangleAQuad)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, {Point3(0, 0, 0), Point3(2, 0, 0), Point3(1, 2, 0)});
    addEdgesAndSearch(*mesh, {{0, 1}, {1, 2}, {2, 0}});
    // The new point lies slightly below the edge, at y = -0.5, so the four corners form a convex
    // quad with no three of them in a line.
    mesh->splitEdge(0, Point3(1, -0.5f, 0), kUp);
    EXPECT_EQ(mesh->vertices.size(), 4u);
    EXPECT_EQ(edgeEnds(*mesh)[0], std::make_pair(0, 3));
    EXPECT_EQ(edgeEnds(*mesh).back(), std::make_pair(3, 1));
    ASSERT_EQ(mesh->faces.size(), 1u);
    EXPECT_EQ(mesh->faces[0].count, 4);
    // The corner order of the rebuilt quad must make it face +z; a reversed winding would give a
    // normal near -1.
    EXPECT_GT(mesh->faceGeometricNormal(0).z, 0.99f);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

// Splitting (0, 1) at vertex 2 calls for the halves (0, 2) and (2, 1), but 0-2 exists already. The
// total therefore stays at two edges instead of growing to three.
TEST(LcMeshRemoval, SplitOntoAnAlreadyJoinedVertexAddsNoDuplicate)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, {Point3(0, 0, 0), Point3(2, 0, 0), Point3(1, 1, 0)});
    addEdgesAndSearch(*mesh, {{0, 1}, {0, 2}});
    mesh->splitEdgeWithVertex(0, 2);
    EXPECT_EQ(mesh->edges.size(), 2u);
    EXPECT_NE(findEdgeByEnds(*mesh, 0, 2), -1);
    EXPECT_NE(findEdgeByEnds(*mesh, 2, 1), -1);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshRemoval, WeldJoinsNeighboursWithoutDuplicates)
{
    // Strip of two quads; weld corner 0 into 1 across their edge: the left
    // quad becomes the triangle 1-4-3 (renumbered) and no edge repeats.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 1);
    // Edge 0-1 collapses and 0-3 is moved to run from 1 to 3, so 7 edges become 6. The right quad
    // keeps its four corners.
    mesh->weldVertex(0, 1, true);
    EXPECT_EQ(mesh->vertices.size(), 5u);
    EXPECT_EQ(mesh->vertices[0].position, Point3(1, 0, 0));  // b moved down one index
    EXPECT_EQ(mesh->edges.size(), 6u);
    ASSERT_EQ(mesh->faces.size(), 2u);
    int triangles = 0;
    // The comparison adds 1 for a triangle and 0 otherwise, so the test does not depend on which
    // face index the triangle gets.
    for (const LcMesh::Face& f : mesh->faces)
        triangles += f.count == 3;
    EXPECT_EQ(triangles, 1);
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    // Weld two vertices that share a neighbour: the two edges to it collapse.
    MeshTestScene env2;
    auto fan = env2.makeMesh();
    addVertices(*fan, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0.5f, 1, 0)});
    addEdgesAndSearch(*fan, {{0, 2}, {1, 2}});
    // The kept vertex takes the position and normal passed in, not those of either input. It is
    // found at index 0 because the lower of the two vertices is the one that disappears.
    fan->weldVertexAtPosition(0, 1, Point3(0.5f, 0, 0), Point3(0, 1, 0), true);
    EXPECT_EQ(fan->vertices.size(), 2u);
    EXPECT_EQ(fan->edges.size(), 1u);
    EXPECT_EQ(fan->vertices[0].position, Point3(0.5f, 0, 0));
    EXPECT_EQ(fan->vertices[0].normal, Point3(0, 1, 0));
    EXPECT_TRUE(meshInvariantsHold(*fan));
}

// Each call welds one more selected vertex into the highest selected one. That vertex keeps its
// position and its selection, while its index falls by one per weld: 9, then 8, then 7.
TEST(LcMeshRemoval, WeldSelectedPairWeldsIntoTheHighestSelected)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    for (int i = 0; i < 10; ++i)
        mesh->addVertex(Point3(float(i), 0, 0), kUp, false);
    // The vertices form an open chain. The selected ones are at least three steps apart, so a weld
    // only bends the chain into loops.
    for (int i = 0; i < 9; ++i)
        mesh->addEdge(i, i + 1, false, false);
    for (int i : {2, 5, 9})
        mesh->vertices[i].selected = 1;

    EXPECT_EQ(mesh->weldSelectedPair(), 6);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    EXPECT_EQ(mesh->weldSelectedPair(), 9);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    // A single selected vertex is left, so there is no pair to weld. The call returns 0 and the
    // vertex count stays at 10 - 2 = 8.
    EXPECT_EQ(mesh->weldSelectedPair(), 0);
    EXPECT_EQ(mesh->vertices.size(), 8u);
    EXPECT_EQ(mesh->vertices[7].selected, 1);
    EXPECT_EQ(mesh->vertices[7].position, Point3(9, 0, 0));
    // Welding moves edges without deleting any: no two of them joined the
    // welded vertices directly or shared a far end.
    EXPECT_EQ(mesh->edges.size(), 9u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

// The mode decides where the merged vertex ends up: on a, on b, or halfway between them. With the
// sphere visible, the midpoint (1, 1, 0) is pushed out to radius 2, which gives h = 2 / sqrt(2),
// about 1.414, on both axes. With it hidden, the plain midpoint is kept along with the normal of
// b.
TEST(LcMeshRemoval, MergeVerticesPlacesTheKeptVertex)
{
    const float r = 2.0f;
    const Point3 a(r, 0, 0);
    const Point3 b(0, r, 0);
    const float h = r / std::sqrt(2.0f);
    struct Case
    {
        const char* name;
        int mode;
        bool sphereVisible;
        Point3 position, normal;
    };
    const Case cases[] = {
        {"mode 1 takes a", 1, true, a, Point3(1, 0, 0)},
        {"mode 2 takes b", 2, true, b, Point3(0, 1, 0)},
        {"mode 3 projects the midpoint", 3, true, Point3(h, h, 0),
         Point3(1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f), 0)},
        {"mode 3 without a visible reference", 3, false, Point3(r / 2, r / 2, 0),
         Point3(0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshTestScene env(true);
        env.sphere.visible = c.sphereVisible;
        auto mesh = env.makeMesh();
        mesh->addVertex(Point3(0, 0, r), Point3(0, 0, 1), false);
        mesh->addVertex(a, Point3(1, 0, 0), false);
        mesh->addVertex(b, Point3(0, 1, 0), false);
        // The three edges form a triangle. Merging 1 and 2 collapses the edge between them and
        // makes the two edges to vertex 0 coincide, so one edge and no face are left.
        addEdgesAndSearch(*mesh, {{0, 1}, {0, 2}, {1, 2}});
        mesh->mergeVertices(1, 2, c.mode, true);
        ASSERT_EQ(mesh->vertices.size(), 2u);
        // Vertex 0 takes no part in the merge and keeps its index, so the merged vertex is the
        // other one of the two that remain.
        const LcMesh::Vertex& kept = mesh->vertices[1];
        // The projected position and normal come from square roots in float, so they are compared
        // by distance with a small tolerance.
        EXPECT_NEAR(kept.position.distanceTo(c.position), 0.0f, 1e-5f);
        EXPECT_NEAR(kept.normal.distanceTo(c.normal), 0.0f, 1e-5f);
        EXPECT_EQ(mesh->edges.size(), 1u);
        EXPECT_TRUE(mesh->faces.empty());
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}

// The strip has 6 vertices and 7 edges, so vertex 6 and edge 7 are the first indices past the end.
// All cases share one mesh, which works because each call must leave it as it was.
TEST(LcMeshRemoval, InvalidIndicesAreLoggedAndChangeNothing)
{
    MeshTestScene env(true);
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 1);
    const auto ends = edgeEnds(*mesh);
    const size_t vertexTotal = mesh->vertices.size();
    const size_t faceTotal = mesh->faces.size();

    struct Case
    {
        const char* name;
        std::function<void(LcMesh&)> call;
        const char* line;
    };
    // Besides bad indices, the table holds calls whose indices are valid but make no sense
    // together: welding or merging a vertex with itself, and splitting edge 0 at one of its own
    // ends. A merge mode outside 1 to 3 is reported with the vertex message too.
    const Case cases[] = {
        {"deleteEdge", [](LcMesh& m) { m.deleteEdge(7, true); }, "Invalid edge, aborting..."},
        {"deleteVertex", [](LcMesh& m) { m.deleteVertex(6, true); }, "Invalid vertex, aborting..."},
        {"removeVertex", [](LcMesh& m) { m.removeVertex(-1, true); },
         "Invalid vertex, aborting..."},
        {"weld into itself", [](LcMesh& m) { m.weldVertex(2, 2, true); },
         "Invalid vertex, aborting..."},
        {"weld out of range", [](LcMesh& m) { m.weldVertex(0, 6, true); },
         "Invalid vertex, aborting..."},
        {"weld at position", [](LcMesh& m) { m.weldVertexAtPosition(-3, 1, Point3(), kUp, true); },
         "Invalid vertex, aborting..."},
        {"merge into itself", [](LcMesh& m) { m.mergeVertices(1, 1, 3, true); },
         "Invalid vertex, aborting..."},
        {"merge mode", [](LcMesh& m) { m.mergeVertices(0, 1, 4, true); },
         "Invalid vertex, aborting..."},
        {"split edge out of range", [](LcMesh& m) { m.splitEdgeWithVertex(7, 0); },
         "Invalid edge, aborting..."},
        {"split with an end", [](LcMesh& m) { m.splitEdgeWithVertex(0, 1); },
         "Invalid vertex, aborting..."},
        {"split with vertex out of range", [](LcMesh& m) { m.splitEdgeWithVertex(0, 9); },
         "Invalid vertex, aborting..."},
        {"split new vertex", [](LcMesh& m) { m.splitEdge(-1, Point3(), kUp); },
         "Invalid edge, aborting..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps a message logged by an earlier case from satisfying
        // this one.
        LogCapture log;
        c.call(*mesh);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(edgeEnds(*mesh), ends);
        EXPECT_EQ(mesh->vertices.size(), vertexTotal);
        EXPECT_EQ(mesh->faces.size(), faceTotal);
    }
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshRemoval, RandomEditsKeepEveryInvariant)
{
    // Mixed edits on a grid with a fixed seed; the invariants must hold after
    // every single step, whatever indices the earlier deletions shifted.
    MeshTestScene env(true);
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 6, 6);
    std::mt19937 random(12345);
    // Returns an index from 0 to n - 1. The argument must not be zero, since n - 1 would wrap
    // around to the largest size_t; callers check edge and face counts first. The generator's
    // sequence is fixed by the standard but the distribution's is not, so another standard library
    // may produce different edits from the same seed.
    auto pick = [&random](size_t n) { return int(std::uniform_int_distribution<size_t>(0, n - 1)(random)); };

    int stepsWithFaces = 0;
    for (int step = 0; step < 400; ++step) {
        // Many of the edits shrink the mesh, so it is refilled before it runs out. This also keeps
        // nv at 6 or more, so picking a vertex needs no check.
        if (mesh->vertices.size() < 6) {
            mesh->clearMesh();
            buildQuadGrid(*mesh, 4, 4);
        }
        const int op = pick(11);
        // The counts are read anew in each step, after a possible refill, because the previous
        // edit may have changed them all.
        const int nv = int(mesh->vertices.size());
        const int ne = int(mesh->edges.size());
        const int nf = int(mesh->faces.size());
        // Only some of the edits take this flag. When it is false, the faces are brought up to
        // date by updateGeometry after the switch, so both the immediate and the postponed path
        // are exercised.
        const bool rebuild = pick(2) == 0;
        std::string what;
        switch (op) {
        case 0:
            if (nf) {
                mesh->deleteFace(pick(nf));
                what = "deleteFace";
            }
            break;
        case 1:
            if (ne) {
                mesh->deleteEdge(pick(ne), rebuild);
                what = "deleteEdge";
            }
            break;
        case 2:
            mesh->deleteVertex(pick(nv), rebuild);
            what = "deleteVertex";
            break;
        case 3:
            mesh->removeVertex(pick(nv), rebuild);
            what = "removeVertex";
            break;
        case 4: {
            const int a = pick(nv), b = pick(nv);
            if (a != b)
                mesh->addEdge(a, b, rebuild, true);
            what = "addEdge";
            break;
        }
        case 5:
            if (ne) {
                const int e = pick(ne);
                const LcMesh::Edge& edge = mesh->edges[e];
                // The midpoint is computed into its own variable before the call. The split adds
                // an edge and a vertex, which may reallocate the lists and leave the reference
                // above dangling.
                const Point3 mid = (mesh->vertices[edge.vertex0].position
                                    + mesh->vertices[edge.vertex1].position)
                                   * 0.5f;
                mesh->splitEdge(e, mid, kUp);
                what = "splitEdge";
            }
            break;
        case 6:
            if (ne) {
                const int e = pick(ne);
                const int m = pick(nv);
                // An end of the edge is not a valid split point and would only be logged, so such
                // picks are skipped. The step still runs the checks below.
                if (m != mesh->edges[e].vertex0 && m != mesh->edges[e].vertex1)
                    mesh->splitEdgeWithVertex(e, m);
                what = "splitEdgeWithVertex";
            }
            break;
        case 7: {
            const int a = pick(nv), b = pick(nv);
            if (a != b)
                mesh->weldVertex(a, b, true);
            what = "weldVertex";
            break;
        }
        case 8: {
            const int a = pick(nv), b = pick(nv);
            // Adding 1 to a pick of 0 to 2 gives the merge modes 1 to 3.
            if (a != b)
                mesh->mergeVertices(a, b, 1 + pick(3), true);
            what = "mergeVertices";
            break;
        }
        case 9:
            // The picks may repeat, so between one and three edges are selected. With no edges the
            // loop is skipped, which keeps pick from being called with zero.
            for (int k = 0; k < 3 && ne; ++k)
                mesh->edges[pick(ne)].selected = 1;
            mesh->deleteSelectedEdges();
            what = "deleteSelectedEdges";
            break;
        default:
            mesh->rebuildFaces(false);
            what = "rebuildFaces";
            break;
        }
        // Edits made without a rebuild may leave faces missing that the edges still allow. They
        // are searched for here, before the check, so that the next step starts from a complete
        // mesh.
        if (!rebuild)
            mesh->updateGeometry(false);
        // A fatal assertion is used because later steps would only build on the broken mesh. The
        // step number and edit name identify the failing operation.
        ASSERT_TRUE(meshInvariantsHold(*mesh)) << "after step " << step << " (" << what << ")";
        for (const LcMesh::Face& f : mesh->faces)
            ASSERT_TRUE(f.count == 3 || f.count == 4);
        // Adds 1 for a step that ends with at least one face. The total guards against a run in
        // which the checks pass merely because the mesh had no faces to check.
        stepsWithFaces += !mesh->faces.empty();
    }
    // The edits ran on meshes that had faces most of the time.
    EXPECT_GT(stepsWithFaces, 200);
}
