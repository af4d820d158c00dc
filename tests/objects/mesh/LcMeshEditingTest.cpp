// Subdivision, relaxing, collapsing, deleting and conforming.
#include "MeshRecordsEqual.h"
#include "MeshTestScene.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "support/LcTestSceneDoubles.h"
#include "support/MatrixMeshChecks.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <functional>

namespace {

int quadCount(const LcMesh& mesh)
{
    int n = 0;
    for (const auto& f : mesh.faces)
        n += f.count == 4 ? 1 : 0;
    return n;
}

// The sizes are unsigned, so each is converted to int before subtracting; a mesh with more edges
// than vertices would otherwise wrap around. A 3 by 3 grid gives 16 - 24 + 9 = 1, and after one
// subdivision 49 - 84 + 36 = 1 again.
int eulerCharacteristic(const LcMesh& mesh)
{
    return int(mesh.vertices.size()) - int(mesh.edges.size()) + int(mesh.faces.size());
}

// A scene whose only reference surface is the plane z = 0.
struct PlaneScene : MeshTestScene
{
    // The body runs after all members are built, so the address handed to the scene is that of a
    // finished plane although it is declared last.
    PlaneScene() { scene.referenceMeshes.append(&plane); }
    // Subdividing needs the referenceMeshId set here: the orphan in the sphere test has none and
    // stays as it is.
    std::unique_ptr<LcMesh> makeChild()
    {
        auto mesh = makeMesh();
        mesh->referenceMeshId = 1;
        return mesh;
    }
    LcTestTriangleSurface plane = LcTestTriangleSurface::plane(10.0f, 0.0f);
};

}  // namespace

TEST(LcMeshEditing, SubdivideQuadAndTriangleOnAPlane)
{
    struct Case
    {
        std::vector<Point3> corners;
        size_t vertices, edges, quads;
    };
    // A quad gains four edge midpoints and a centre, 4 + 4 + 1 = 9 vertices; its edges are halved
    // and four spokes added, 8 + 4 = 12. The triangle follows the same rule with 3 + 3 + 1 = 7 and
    // 6 + 3 = 9, one quad per corner.
    const Case cases[] = {
        {{Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)}, 9, 12, 4},
        {{Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)}, 7, 9, 3},
    };
    for (const Case& c : cases) {
        PlaneScene env;
        auto mesh = env.makeChild();
        // Lift the corners so the new points visibly land on the plane.
        addVertices(*mesh, c.corners);
        // The modulo closes the outline, for the triangle 0-1, 1-2, 2-0. Only edges are made here;
        // the face comes from the search in updateGeometry.
        for (size_t i = 0; i < c.corners.size(); ++i)
            mesh->addEdge(int(i), int((i + 1) % c.corners.size()), false, false);
        mesh->updateGeometry(false);
        ASSERT_EQ(mesh->faces.size(), 1u);
        for (auto& v : mesh->vertices)
            v.position.z = 0.5f;
        mesh->subdivide();
        EXPECT_EQ(mesh->vertices.size(), c.vertices);
        EXPECT_EQ(mesh->edges.size(), c.edges);
        EXPECT_EQ(mesh->faces.size(), c.quads);
        EXPECT_EQ(size_t(quadCount(*mesh)), c.quads);
        // New vertices are appended behind the old ones, so the corners keep their indices. A
        // plain average of the lifted corners would lie at z = 0.5, so 0 shows that the points
        // were moved to the plane.
        for (size_t v = c.corners.size(); v < mesh->vertices.size(); ++v)
            EXPECT_FLOAT_EQ(mesh->vertices[v].position.z, 0.0f) << v;
        for (size_t v = 0; v < c.corners.size(); ++v)
            EXPECT_FLOAT_EQ(mesh->vertices[v].position.z, 0.5f);  // old corners stay
        EXPECT_EQ(mesh->selectedVertexCount(), 0);
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}

TEST(LcMeshEditing, SubdivideGridOnASphereStaysOnTheSurface)
{
    MeshTestScene env(true);  // sphere of radius 2 at the origin
    auto mesh = env.makeMesh();
    mesh->referenceMeshId = 1;
    buildQuadGrid(*mesh, 3, 3);
    for (auto& v : mesh->vertices) {
        // The grid runs from 0 to 3, so subtracting 1.5 centres it below the pole. Corner (0, 0)
        // becomes (-1.5, -1.5, 2) with length 2.915 and lands near (-1.03, -1.03, 1.37). With z
        // fixed at 2 no vector has length zero, so normalize has a direction to work with.
        Point3 p(v.position.x - 1.5f, v.position.y - 1.5f, 2.0f);
        p.normalize();
        v.position = p * 2.0f;
    }
    const int chiBefore = eulerCharacteristic(*mesh);
    mesh->subdivide();
    EXPECT_EQ(mesh->faces.size(), 36u);
    EXPECT_EQ(quadCount(*mesh), 36);
    // Neighbouring faces must share the midpoint of their common edge. A second copy of it would
    // add one vertex and two edges and so change the sum.
    EXPECT_EQ(eulerCharacteristic(*mesh), chiBefore);
    for (const auto& v : mesh->vertices) {
        EXPECT_NEAR(v.position.length(), 2.0f, 1e-4f);
        EXPECT_FALSE(std::isnan(v.normal.x));
    }
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    // Without a parent nothing happens.
    auto orphan = env.makeMesh();
    buildQuadGrid(*orphan, 1, 1);
    // The scene still holds the sphere, so a surface in the scene is not enough; the mesh itself
    // has to name one.
    orphan->subdivide();
    EXPECT_EQ(orphan->faces.size(), 1u);
}

TEST(LcMeshEditing, SubdivideSelectionWithAndWithoutConnection)
{
    for (bool connect : {false, true}) {
        PlaneScene env;
        auto mesh = env.makeChild();
        buildQuadGrid(*mesh, 2, 1);
        ASSERT_EQ(mesh->faces.size(), 2u);
        // Select the left quad (corners 0, 1, 3, 4).
        for (int f = 0; f < 2; ++f)
            mesh->faces[f].selected = faceCorners(*mesh, f) == std::vector<int>{0, 1, 3, 4};
        mesh->subdivideSelection(connect);
        int triangles = 0;
        for (const auto& f : mesh->faces)
            triangles += f.count == 3 ? 1 : 0;
        // Four quads are the pieces of the left face alone, so the right quad is gone in both
        // runs: the midpoint on the shared edge makes its outline five-cornered. With connect that
        // outline is filled by 5 - 2 = 3 triangles, without it the place stays open.
        EXPECT_EQ(quadCount(*mesh), 4) << connect;
        EXPECT_EQ(triangles, connect ? 3 : 0);
        EXPECT_EQ(mesh->vertices.size(), 6u + 1u + 4u);
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}

TEST(LcMeshEditing, RelaxMovesTowardsTheNeighbours)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, {Point3(0, 0, 0), Point3(2, 0, 0), Point3(0, 2, 0)});
    mesh->addEdge(0, 1, false, false);
    mesh->addEdge(0, 2, false, false);
    // The last argument limits the neighbours to selected ones. None is selected, so there is no
    // average to move to and the position must stay exactly equal.
    mesh->relaxVertices(0.5f, {0}, true);  // no selected neighbour: stays
    EXPECT_EQ(mesh->vertices[0].position, Point3(0, 0, 0));
    // The neighbours average to (1, 1, 0), and a strength of 0.5 goes half the way there from the
    // origin.
    mesh->relaxVertices(0.5f, {0}, false);
    EXPECT_NEAR(mesh->vertices[0].position.x, 0.5f, 1e-6f);
    EXPECT_NEAR(mesh->vertices[0].position.y, 0.5f, 1e-6f);
    // Targets are taken before anything moves.
    mesh->relaxAllVertices(1.0f, false);
    EXPECT_NEAR(mesh->vertices[0].position.x, 1.0f, 1e-6f);
    // Vertex 1 has vertex 0 as its only neighbour and takes its old x of 0.5. Had vertex 0 been
    // moved first, the result here would be 1.
    EXPECT_NEAR(mesh->vertices[1].position.x, 0.5f, 1e-6f);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshEditing, CollapseEdgesToMidpoints)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 2);
    // Edge 4–5 (centre to its right): 5 survives at index 4.
    const int e = mesh->findEdge(4, 5);
    mesh->setEdgeSelected(e, 1);
    mesh->collapseSelectedEdges();
    EXPECT_EQ(mesh->vertices.size(), 8u);
    // Halfway between (1, 1, 0) and (2, 1, 0). The vertices behind the removed one move down by an
    // index, so indices taken before a collapse no longer hold after it.
    EXPECT_EQ(mesh->vertices[4].position, Point3(1.5f, 1.0f, 0.0f));
    EXPECT_EQ(mesh->vertices[4].edges.size(), 5u);  // 3 from the centre, 2 of its own left
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    // A chain collapses step by step into one vertex.
    auto chain = env.makeMesh();
    addVertices(*chain, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0), Point3(3, 0, 0)});
    for (int i = 0; i < 3; ++i)
        chain->setEdgeSelected(chain->addEdge(i, i + 1, false, false), 1);
    // Each collapse removes a vertex and an edge, 4, 3, 2, 1, while the other selected edges wait
    // their turn; their ends have to be renumbered along the way. The last vertex stays although
    // it has no edge left.
    chain->collapseSelectedEdges();
    EXPECT_EQ(chain->vertices.size(), 1u);
    EXPECT_TRUE(chain->edges.empty());
    EXPECT_TRUE(meshInvariantsHold(*chain));
}

TEST(LcMeshEditing, DeleteSelectionMirrorsWithinTheTolerance)
{
    struct Case
    {
        float mirrorX;  // the vertex opposite the selected one at x = -1
        size_t remaining;
    };
    // The mirror image of the selected vertex is (1, 0, 0). At 1.0005 the opposite vertex is
    // 0.0005 away, within 0.01, and goes too, leaving 4 - 2 = 2; at 1.1 it is 0.1 away and stays,
    // leaving 3.
    for (const Case& c : {Case{1.0005f, 2u}, Case{1.1f, 3u}}) {
        MeshTestScene env;
        env.scene.addDefaultSymmetryPlanes();  // x = 0 active
        env.scene.symmetry = true;
        env.scene.symmetryTolerance = 10.0f;   // thousandths: 0.01
        auto mesh = env.makeMesh();
        addVertices(*mesh, {Point3(-1, 0, 0), Point3(0, 3, 0), Point3(c.mirrorX, 0, 0),
                            Point3(0, -3, 0)});
        mesh->vertices[0].selected = 1;
        mesh->deleteSelectedGeometry();
        EXPECT_EQ(mesh->vertices.size(), c.remaining) << c.mirrorX;
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }

    // Nothing selected: nothing changes and no step.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 1, 1);
    mesh->deleteSelectedGeometry();
    EXPECT_EQ(mesh->faces.size(), 1u);

    // A face alone goes without its edges, and the search does not bring it back.
    mesh->faces[0].selected = 1;
    mesh->deleteSelectedGeometry();
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_EQ(mesh->edges.size(), 4u);
    // The four edges still form a closed quad, which the search would turn into a face if the
    // deletion had left the corners flagged for it.
    mesh->updateGeometry(false);
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshEditing, ConformMovesSelectedVerticesOntoTheSurface)
{
    // The mesh gets no referenceMeshId, yet conforming finds the sphere, unlike subdivide.
    MeshTestScene env(true);
    auto mesh = env.makeMesh();
    addVertices(*mesh, {Point3(0, 0, 5), Point3(3, 0, 0)});
    // An index of -1 means the selected vertices; with none selected the call returns false and
    // moves nothing.
    EXPECT_FALSE(mesh->conformToReference(-1));
    EXPECT_EQ(mesh->vertices[0].position, Point3(0, 0, 5));
    mesh->vertices[0].selected = 1;
    EXPECT_TRUE(mesh->conformToReference(-1));
    EXPECT_EQ(mesh->vertices[0].position, Point3(0, 0, 2));
    EXPECT_EQ(mesh->vertices[0].normal, Point3(0, 0, 1));
    // A vertex named by its index is conformed whether selected or not: vertex 1 is unselected and
    // goes from x = 3 to x = 2.
    EXPECT_TRUE(mesh->conformToReference(1));
    EXPECT_EQ(mesh->vertices[1].position, Point3(2, 0, 0));
}

TEST(LcMeshEditing, ConformingARangeSideBySideEqualsOneVertexAtATime)
{
    // Scattered points (one at the centre, one NaN) landed on a triangulated
    // sphere as a range and one by one: the same positions and normals bit
    // for bit; ranges reaching past either end conform what they cover.
    MeshTestScene env;
    LcTestTriangleSurface sphere = LcTestTriangleSurface::sphere(Point3(0, 0, 0), 2.0f, 12, 24);
    env.scene.referenceMeshes.append(&sphere);
    std::vector<Point3> points;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-6.0f, 6.0f);
    for (int i = 0; i < 2000; ++i)
        points.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    points[10] = Point3(0, 0, 0);
    points[20] = Point3(std::nanf(""), 0, 0);
    struct Range
    {
        int first, count;
    };
    // The third range covers vertices 0 to 149, the fourth 1900 to 1999 and the last none at all.
    for (const Range r : {Range{0, 2000}, Range{100, 900}, Range{-50, 200}, Range{1900, 500}, Range{5, 0}}) {
        auto bulk = env.makeMesh();
        auto single = env.makeMesh();
        addVertices(*bulk, points);
        addVertices(*single, points);
        bulk->conformVerticesToReference(r.first, r.count);
        for (int v = std::max(r.first, 0); v < std::min(r.first + r.count, 2000); ++v)
            single->conformToReference(v);
        // All vertices are compared, not just the range, so a bulk run that touches a neighbour
        // outside it fails as well.
        for (size_t v = 0; v < points.size(); ++v) {
            const LcMesh::Vertex& a = bulk->vertices[v];
            const LcMesh::Vertex& b = single->vertices[v];
            // Bytes are compared because NaN is unequal to itself under == and because == takes 0
            // and -0 for the same.
            ASSERT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << r.first << " " << v;
            ASSERT_EQ(std::memcmp(&a.normal, &b.normal, sizeof a.normal), 0) << r.first << " " << v;
        }
    }
}

TEST(LcMeshEditing, SubdivideCollapseAndRelaxUndoExactly)
{
    PlaneScene env;
    auto* mesh = new LcMesh(QStringLiteral("m"), nullptr, 0, &env.connection);
    // The undo command below names its mesh by this id, not by a pointer.
    env.scene.addObject(mesh, 2);
    mesh->referenceMeshId = 1;
    buildQuadGrid(*mesh, 2, 2);
    mesh->generateRenderData();
    // The edits build on each other, since each round ends in the redone state. The collapse thus
    // works on the subdivided grid of 25 vertices, 40 edges and 16 faces, and edge 3 is an edge of
    // that grid.
    const std::vector<std::function<void()>> edits = {
        [&] { mesh->subdivide(); },
        [&] {
            mesh->setEdgeSelected(3, 1);
            mesh->collapseSelectedEdges();
        },
        [&] { mesh->relaxAllVertices(0.5f, false); },
    };
    for (const auto& edit : edits) {
        // The command is given no geometry, just a name, the id and the connection, so the state
        // to return to has to be stored in the mesh before the edit.
        mesh->backupGeometry();
        const auto v0 = mesh->vertices;
        const auto e0 = mesh->edges;
        const auto f0 = mesh->faces;
        const auto t0 = mesh->texCoords;
        edit();
        mesh->generateRenderData();
        ASSERT_TRUE(meshInvariantsHold(*mesh));
        const auto v1 = mesh->vertices;
        const auto e1 = mesh->edges;
        const auto f1 = mesh->faces;
        const auto t1 = mesh->texCoords;
        LcMeshUndoCommand step(QStringLiteral("Edit"), 2, &env.connection);
        // The mesh is already edited when redo runs for the first time, so this call must not
        // apply the change twice.
        step.redo();
        step.undo();
        EXPECT_EQ(meshArraysDiffer(*mesh, v0, e0, f0, t0), "");
        EXPECT_TRUE(meshInvariantsHold(*mesh));
        step.redo();
        EXPECT_EQ(meshArraysDiffer(*mesh, v1, e1, f1, t1), "");
    }
}
