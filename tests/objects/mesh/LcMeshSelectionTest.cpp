// Selection conversions, grow and shrink, loops, rings and paths.
#include "MeshTestScene.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

#include <set>

namespace {

int gridVertex(int nx, int i, int j) { return j * (nx + 1) + i; }

std::set<int> selectedEdges(const LcMesh& mesh)
{
    std::set<int> out;
    for (int e = 0; e < int(mesh.edges.size()); ++e) {
        if (mesh.edges[e].selected)
            out.insert(e);
    }
    return out;
}

int countSelectedFaces(const LcMesh& mesh) { return mesh.selectedFaceCount(); }

// A closed quad torus of n × m quads (both at least 5, so no ring of four
// edges other than the quads closes), found by the face search.
void buildTorus(LcMesh& mesh, int n, int m)
{
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            const double u = 2.0 * M_PI * i / n, v = 2.0 * M_PI * j / m;
            const float r = float(3.0 + std::cos(v));
            mesh.addVertex(Point3(r * float(std::cos(u)), r * float(std::sin(u)), float(std::sin(v))),
                           Point3(0.0f, 0.0f, 1.0f), false);
        }
    }
    auto at = [&](int i, int j) { return ((i + n) % n) * m + (j + m) % m; };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            mesh.addEdge(at(i, j), at(i + 1, j), false, false);
            mesh.addEdge(at(i, j), at(i, j + 1), false, false);
        }
    }
    mesh.updateGeometry(false);
}

// A strip of `count` unit quads along x (rungs are the edges x = k), built
// from faces with derived edges.
void buildStrip(LcMesh& mesh, int count)
{
    for (int k = 0; k <= count; ++k) {
        mesh.addVertex(Point3(float(k), 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), false);
        mesh.addVertex(Point3(float(k), 1.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), false);
    }
    for (int k = 0; k < count; ++k)
        mesh.addFace(4, 2 * k, 2 * k + 2, 2 * k + 3, 2 * k + 1);
    mesh.buildEdgesFromFaces();
}

}  // namespace

TEST(LcMeshSelection, StoredSelectionNoticesEveryKind)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 1, 1);
    mesh->addTexCoord(0.0f, 0.0f);
    mesh->storeSelection();
    EXPECT_FALSE(mesh->selectionChanged());
    mesh->texCoords[0].selected = 1;
    EXPECT_TRUE(mesh->selectionChanged());
    mesh->storeSelection();
    mesh->faces[0].selected = 1;
    EXPECT_TRUE(mesh->selectionChanged());
}

TEST(LcMeshSelection, GrowAndShrinkOnAGrid)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 4, 4);
    const int nx = 4;

    // One interior edge grows into the seven edges at its two ends.
    const int middle = mesh->findEdge(gridVertex(nx, 2, 2), gridVertex(nx, 3, 2));
    mesh->setEdgeSelected(middle, 1);
    mesh->growEdgeSelection();
    EXPECT_EQ(mesh->selectedEdgeCount(), 7);
    mesh->shrinkEdgeSelection();
    EXPECT_EQ(selectedEdges(*mesh), std::set<int>{middle});

    // One interior quad grows into its 3 × 3 block and shrinks back.
    int centre = -1;
    for (int f = 0; f < int(mesh->faces.size()); ++f) {
        if (faceCorners(*mesh, f)
            == std::vector<int>{gridVertex(nx, 1, 1), gridVertex(nx, 2, 1), gridVertex(nx, 1, 2),
                                gridVertex(nx, 2, 2)})
            centre = f;
    }
    ASSERT_GE(centre, 0);
    mesh->faces[centre].selected = 1;
    mesh->growFaceSelection();
    EXPECT_EQ(countSelectedFaces(*mesh), 9);
    mesh->shrinkFaceSelection();
    EXPECT_EQ(countSelectedFaces(*mesh), 1);
    EXPECT_EQ(mesh->faces[centre].selected, 1);

    // Vertices: a border vertex goes even when its neighbours are all selected.
    for (auto& v : mesh->vertices)
        v.selected = 0;
    mesh->vertices[gridVertex(nx, 0, 2)].selected = 1;
    mesh->growVertexSelection();
    EXPECT_EQ(mesh->selectedVertexCount(), 4);
    for (auto& v : mesh->vertices)
        v.selected = 1;
    mesh->shrinkVertexSelection();
    EXPECT_EQ(mesh->selectedVertexCount(), 9);  // the 3 × 3 interior
    EXPECT_EQ(mesh->vertices[gridVertex(nx, 0, 2)].selected, 0);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshSelection, Conversions)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 2);
    const int a = gridVertex(2, 1, 1), b = gridVertex(2, 2, 1);

    mesh->vertices[a].selected = mesh->vertices[b].selected = 1;
    EXPECT_TRUE(mesh->selectToEdges(true));
    EXPECT_EQ(selectedEdges(*mesh), std::set<int>{mesh->findEdge(a, b)});
    EXPECT_EQ(mesh->selectedVertexCount(), 0);

    mesh->setEdgeSelected(mesh->findEdge(a, b), 0);
    mesh->vertices[a].selected = mesh->vertices[b].selected = 1;
    EXPECT_TRUE(mesh->selectToEdges(false));
    EXPECT_EQ(mesh->selectedEdgeCount(), 6);  // 4 at the centre, 2 more at the side vertex

    // Edges to faces: the side 1,1–2,1 touches two quads; contained needs all corners.
    for (auto& e : mesh->edges)
        e.selected = 0;
    mesh->setEdgeSelected(mesh->findEdge(a, b), 1);
    EXPECT_TRUE(mesh->selectToFaces(false));
    EXPECT_EQ(countSelectedFaces(*mesh), 2);
    EXPECT_EQ(mesh->selectedEdgeCount(), 0);
    for (auto& f : mesh->faces)
        f.selected = 0;
    mesh->setEdgeSelected(mesh->findEdge(a, b), 1);
    EXPECT_FALSE(mesh->selectToFaces(true));

    // Vertices alone become nothing.
    mesh->vertices[a].selected = 1;
    EXPECT_FALSE(mesh->selectToVertices());
    EXPECT_EQ(mesh->selectedVertexCount(), 0);
    mesh->faces[0].selected = 1;
    EXPECT_TRUE(mesh->selectToVertices());
    EXPECT_EQ(mesh->selectedVertexCount(), 4);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshSelection, EdgeLoops)
{
    MeshTestScene env;
    {
        // A torus: the loop closes on itself.
        auto mesh = env.makeMesh();
        buildTorus(*mesh, 6, 5);
        ASSERT_EQ(mesh->faces.size(), 30u);
        mesh->setEdgeSelected(0, 1);
        mesh->selectEdgeLoop();
        EXPECT_EQ(mesh->selectedEdgeCount(), 6);
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
    {
        // A grid row runs from border to border, and stops at a vertex of
        // five faces (a quad cut into two triangles next to it).
        auto mesh = env.makeMesh();
        buildQuadGrid(*mesh, 4, 4);
        const int start = mesh->findEdge(gridVertex(4, 0, 2), gridVertex(4, 1, 2));
        mesh->setEdgeSelected(start, 1);
        mesh->selectEdgeLoop();
        EXPECT_EQ(mesh->selectedEdgeCount(), 4);

        for (auto& e : mesh->edges)
            e.selected = 0;
        mesh->addEdge(gridVertex(4, 2, 2), gridVertex(4, 3, 3), true, true);
        ASSERT_EQ(mesh->vertices[gridVertex(4, 2, 2)].faces.size(), 5u);
        const int again = mesh->findEdge(gridVertex(4, 0, 2), gridVertex(4, 1, 2));
        mesh->setEdgeSelected(again, 1);
        mesh->selectEdgeLoop();
        EXPECT_EQ(selectedEdges(*mesh),
                  (std::set<int>{again, mesh->findEdge(gridVertex(4, 1, 2), gridVertex(4, 2, 2))}));

        // A border edge selects the whole open boundary.
        for (auto& e : mesh->edges)
            e.selected = 0;
        mesh->setEdgeSelected(mesh->findEdge(gridVertex(4, 0, 0), gridVertex(4, 1, 0)), 1);
        mesh->selectEdgeLoop();
        EXPECT_EQ(mesh->selectedEdgeCount(), 16);
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}

TEST(LcMeshSelection, EdgeRingsStopAtTrianglesAndStripEnds)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildStrip(*mesh, 3);
    // A triangle closing the strip's right end.
    mesh->addVertex(Point3(4.0f, 0.5f, 0.0f), Point3(0.0f, 0.0f, 1.0f), false);
    mesh->addFace(3, 6, 8, 7, -1);
    mesh->buildEdgesFromFaces();
    ASSERT_TRUE(meshInvariantsHold(*mesh));
    const int rung0 = mesh->findEdge(0, 1);
    mesh->setEdgeSelected(rung0, 1);
    mesh->selectEdgeRing();
    EXPECT_EQ(selectedEdges(*mesh), (std::set<int>{rung0, mesh->findEdge(2, 3), mesh->findEdge(4, 5),
                                                   mesh->findEdge(6, 7)}));

    // The torus ring runs all the way round the tube (5 rungs).
    auto torus = env.makeMesh();
    buildTorus(*torus, 6, 5);
    torus->setEdgeSelected(0, 1);
    torus->selectEdgeRing();
    EXPECT_EQ(torus->selectedEdgeCount(), 5);
}

TEST(LcMeshSelection, LongRingNeedsNoDeepStack)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildStrip(*mesh, 200000);
    mesh->setEdgeSelected(mesh->findEdge(0, 1), 1);
    mesh->selectEdgeRing();
    EXPECT_EQ(mesh->selectedEdgeCount(), 200001);
    for (auto& e : mesh->edges)
        e.selected = 0;
    mesh->setEdgeSelected(mesh->findEdge(0, 2), 1);
    mesh->selectEdgeLoop();
    EXPECT_EQ(mesh->selectedEdgeCount(), 2 * 200000 + 2);  // the whole open boundary
}

TEST(LcMeshSelection, Paths)
{
    LcTestHub hub;
    MeshTestScene env;
    LcConnection logged(&env.scene, hub.interface, nullptr);
    auto mesh = std::make_unique<LcMesh>(QStringLiteral("m"), nullptr, 0, &logged);
    buildQuadGrid(*mesh, 3, 3);

    mesh->vertices[0].selected = 1;
    EXPECT_FALSE(mesh->selectPath(false));
    mesh->vertices[1].selected = mesh->vertices[2].selected = 1;
    EXPECT_FALSE(mesh->selectPath(false));

    // Corner to corner along the border: 6 edges, the start and 5 more listed.
    for (auto& v : mesh->vertices)
        v.selected = 0;
    mesh->vertices[0].selected = mesh->vertices[15].selected = 1;
    EXPECT_TRUE(mesh->selectPath(false));
    EXPECT_EQ(mesh->selectedVertexCount(), 7);
    EXPECT_TRUE(hub.logText().contains("Selecting path between 15 0"));
    EXPECT_TRUE(hub.logText().contains("Shortest path cost 6"));

    // Neighbours: the list holds the start only.
    for (auto& v : mesh->vertices)
        v.selected = 0;
    mesh->vertices[5].selected = mesh->vertices[6].selected = 1;
    EXPECT_TRUE(mesh->selectPath(true));
    EXPECT_EQ(mesh->selectedVertexCount(), 2);

    // A second piece cannot be reached.
    mesh->addVertex(Point3(10, 10, 0), Point3(0, 0, 1), false);
    mesh->addVertex(Point3(11, 10, 0), Point3(0, 0, 1), false);
    mesh->addEdge(16, 17, false, false);
    for (auto& v : mesh->vertices)
        v.selected = 0;
    mesh->vertices[0].selected = mesh->vertices[17].selected = 1;
    EXPECT_FALSE(mesh->selectPath(false));
    EXPECT_EQ(mesh->selectedVertexCount(), 2);
    EXPECT_TRUE(hub.logText().contains("Warning: Couldn't select path!"));
}

TEST(LcMeshSelection, PathByDistanceSumsLengths)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    // 0 –1.5– 1 directly, or 0 –1– 2 –1– 1 around.
    addVertices(*mesh, {Point3(0, 0, 0), Point3(1.5f, 0, 0), Point3(0.75f, 0.6614378f, 0)});
    mesh->addEdge(0, 1, false, false);
    mesh->addEdge(0, 2, false, false);
    mesh->addEdge(2, 1, false, false);
    std::vector<int32_t> path;
    EXPECT_NEAR(shortestPathByDistance(1, 0, 3, 3, *mesh, path), 1.5f, 1e-5f);
    EXPECT_EQ(path, std::vector<int32_t>{1});
    EXPECT_FLOAT_EQ(shortestPathByEdges(1, 0, 3, 3, *mesh, path), 1.0f);
    EXPECT_FLOAT_EQ(shortestPathByEdges(2, 2, 3, 3, *mesh, path), 0.0f);
    EXPECT_TRUE(path.empty());
}
