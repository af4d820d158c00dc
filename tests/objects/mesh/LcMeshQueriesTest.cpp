// Mesh queries, nearest elements, window picking, ray casts and snapping,
// against an orthographic test view and known reference surfaces.
#include "app/LcConnection.h"
#include "common/LcGeometry.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "common/LcGeometry.h"
#include "support/LcTestSceneDoubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace
{
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct FaceCorners
{
    int count;
    int a, b, c, d;
};

// A view of 200 × 200 pixels, 10 pixels per unit: scene (x, y) lies at
// window (100 + 10x, 100 − 10y); z in [−10, 10] is visible.
struct QueryScene
{
    QueryScene() : scene(nullptr, nullptr), connection(&scene, nullptr, nullptr)
    {
        scene.view = &view;
    }
    ~QueryScene() { scene.referenceMeshes.clear(); }

    // Vertices (normal +z unless given), edges and faces exactly as listed
    // (faces keep their winding), with borders derived.
    std::unique_ptr<LcMesh> build(const std::vector<Point3>& positions,
                                  const std::vector<std::pair<int, int>>& edgePairs,
                                  const std::vector<FaceCorners>& faceList = {})
    {
        auto mesh = std::make_unique<LcMesh>("mesh", nullptr, 0, &connection);
        for (const Point3& p : positions)
            mesh->addVertex(p, Point3(0, 0, 1), false);
        for (const auto& e : edgePairs)
            mesh->addEdge(e.first, e.second, false, false);
        for (const FaceCorners& f : faceList)
            mesh->createFace(f.count, f.a, f.b, f.c, f.d, false);
        mesh->updateBorders(false);
        return mesh;
    }

    LcTestOrthoView view{200, 200, 10.0f};
    LcScene scene;
    LcConnection connection;
};

// Quad 0 1 2 3 (unit square, counter-clockwise from +z) and triangle 2 1 4
// beside it, plus a diagonal edge 0–2 that is no side and a lone vertex 5.
// Edges: 0 (0,1), 1 (1,2), 2 (2,3), 3 (3,0), 4 (1,4), 5 (4,2), 6 (0,2).
std::unique_ptr<LcMesh> quadAndTriangle(QueryScene& s)
{
    return s.build({Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0),
                    Point3(2, 0.5f, 0), Point3(5, 5, 0)},
                   {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {1, 4}, {4, 2}, {0, 2}},
                   {{4, 0, 1, 2, 3}, {3, 2, 1, 4, -1}});
}
}  // namespace

TEST(MeshQueriesTest, FaceSidesAndAdjacency)
{
    QueryScene s;
    auto mesh = quadAndTriangle(s);
    const int quad = 0, tri = 1;
    struct
    {
        int edge, face, side;
    } sides[] = {
        {0, quad, 1}, {3, quad, 4},  // edge (3,0): corners 3 and 0
        {6, quad, 0},                // the diagonal is no side
        {1, tri, 1},                 // stored (1,2), side (2,1): either direction
        {4, tri, 2},  {5, tri, 3},  {0, tri, 0},
    };
    for (const auto& c : sides)
        EXPECT_EQ(mesh->findEdgeInFace(c.edge, c.face), c.side) << c.edge << " in " << c.face;

    EXPECT_EQ(mesh->getFaceEdge(tri, 2), 5);  // corners 2 and 0: vertices 4 and 2
    EXPECT_EQ(mesh->getFaceEdge(tri, 3), -1);
    EXPECT_EQ(mesh->getFaceEdge(quad, 3), 3);
    EXPECT_EQ(mesh->getFaceEdge(quad, 4), -1);

    EXPECT_EQ(mesh->findFaceWithEdges(0, 1), quad);
    EXPECT_EQ(mesh->findFaceWithEdges(1, 4), tri);
    EXPECT_EQ(mesh->findFaceWithEdges(0, 4), -1);
    EXPECT_EQ(mesh->findFaceVertexOffEdges(0, 1, quad), 3);
    EXPECT_EQ(mesh->findFaceVertexOffEdges(1, 4, tri), -1);
    EXPECT_EQ(mesh->findOtherFaceWithVertices(quad, 1, 2), tri);
    EXPECT_EQ(mesh->findOtherFaceWithVertices(tri, 1, 2), quad);
    EXPECT_EQ(mesh->findOtherFaceWithVertices(tri, 1, 1), -1);
    EXPECT_EQ(mesh->findQuad(3, 1, 0, 2), quad);
    EXPECT_EQ(mesh->findQuad(1, 2, 4, 0), -1);
    EXPECT_EQ(mesh->countFacesWithVertex(1), 2);
    EXPECT_EQ(mesh->countFacesWithVertex(5), 0);
    EXPECT_EQ(mesh->otherEdgeVertex(1, 4), 4);
    EXPECT_EQ(mesh->otherEdgeVertex(0, 4), -1);
    EXPECT_TRUE(mesh->edgeHasVertex(4, 5));
    EXPECT_FALSE(mesh->edgeHasVertex(0, 5));

    EXPECT_FALSE(mesh->isBorderEdge(1));  // shared by quad and triangle
    EXPECT_TRUE(mesh->isBorderEdge(0));
    EXPECT_TRUE(mesh->isBorderEdge(6));   // no face at all
    EXPECT_TRUE(mesh->isBorderVertex(5)); // no edges
    EXPECT_TRUE(mesh->isBorderVertex(2));
    EXPECT_FALSE(mesh->isBorderVertex(6)); // beyond the vertex count
}

TEST(MeshQueriesTest, BorderChains)
{
    QueryScene s;
    // A closed cube of quads has no border.
    auto cube = s.build({Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0),
                         Point3(0, 0, 1), Point3(1, 0, 1), Point3(1, 1, 1), Point3(0, 1, 1)},
                        {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4},
                         {0, 4}, {1, 5}, {2, 6}, {3, 7}},
                        {{4, 0, 3, 2, 1}, {4, 4, 5, 6, 7}, {4, 0, 1, 5, 4}, {4, 1, 2, 6, 5},
                         {4, 2, 3, 7, 6}, {4, 3, 0, 4, 7}});
    std::vector<std::vector<int32_t>> loops(3);
    cube->collectBorderLoops(loops);
    EXPECT_TRUE(loops.empty());

    auto quad = s.build({Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)},
                        {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {{4, 0, 1, 2, 3}});
    quad->collectBorderLoops(loops);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0], (std::vector<int32_t>{0, 3, 2, 1}));

    // An open run of face-less edges started in its middle: the walk ends at
    // one end, the rest of the run becomes a later chain.
    auto run = s.build({Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0), Point3(3, 0, 0)},
                       {{1, 2}, {0, 1}, {2, 3}});
    run->collectBorderLoops(loops);
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops[0], (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(loops[1], (std::vector<int32_t>{2}));
}

TEST(MeshQueriesTest, ConnectedVerticesAndBulkLinking)
{
    QueryScene s;
    auto mesh = quadAndTriangle(s);
    std::vector<int32_t> list;
    mesh->collectConnectedVertices(3, list);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    mesh->collectConnectedVertices(5, list);
    EXPECT_EQ(list, (std::vector<int32_t>{5}));
    list = {5};
    EXPECT_FALSE(mesh->growConnectedVertices(list));

    // Arrays filled directly, as a file reader does, then linked.
    auto bulk = std::make_unique<LcMesh>("bulk", nullptr, 0, &s.connection);
    bulk->vertices = mesh->vertices;
    bulk->edges = mesh->edges;
    bulk->faces = mesh->faces;
    for (auto& v : bulk->vertices)
        v.edges.clear();
    for (auto& e : bulk->edges)
    {
        e.faces.clear();
        e.border = false;
    }
    bulk->linkEdgesToVertices(false);
    EXPECT_EQ(bulk->vertexCount, 6u);
    EXPECT_EQ(bulk->edgeCount, 7u);
    EXPECT_EQ(bulk->faceCount, 2u);
    for (size_t v = 0; v < bulk->vertices.size(); ++v)
        EXPECT_EQ(bulk->vertices[v].edges, mesh->vertices[v].edges) << v;
    for (size_t e = 0; e < bulk->edges.size(); ++e)
        EXPECT_EQ(bulk->isBorderEdge(int(e)), mesh->isBorderEdge(int(e))) << e;

    // Edges appended to a linked mesh (a merge): linking again lists every
    // edge once.
    bulk->edges.push_back(bulk->edges[4]);
    bulk->edges.back().vertex0 = 5;
    bulk->linkEdgesToVertices(false);
    EXPECT_EQ(bulk->vertices[1].edges, (std::vector<int32_t>{0, 1, 4}));
    EXPECT_EQ(bulk->vertices[4].edges, (std::vector<int32_t>{4, 5, 7}));
    EXPECT_EQ(bulk->vertices[5].edges, (std::vector<int32_t>{7}));
}

TEST(MeshQueriesTest, NearestElementsPreferTheLowestIndex)
{
    QueryScene s;
    auto empty = s.build({}, {});
    EXPECT_EQ(empty->findClosestVertex(Point3()), -1);
    EXPECT_EQ(empty->findClosestFace(Point3()), -1);

    // Vertices 0 and 2 are equally far from the origin.
    auto mesh = s.build({Point3(1, 0, 0), Point3(3, 0, 0), Point3(-1, 0, 0), Point3(0, 5, 0)},
                        {{0, 1}, {2, 3}});
    EXPECT_EQ(mesh->findClosestVertex(Point3()), 0);
    EXPECT_EQ(mesh->findClosestOtherVertex(0), 1);  // 1 and 2 both lie 2 away
    mesh->vertices[1].selected = 1;
    mesh->vertices[3].selected = 1;
    EXPECT_EQ(mesh->findClosestSelectedVertex(0), 1);
    EXPECT_EQ(mesh->findClosestSelectedVertex(1), 3);
    mesh->vertices[3].selected = 0;
    EXPECT_EQ(mesh->findClosestSelectedVertex(1), -1);  // the only selected one
    mesh->vertices[3].mark = 7;
    EXPECT_EQ(mesh->findClosestMarkedVertex(0, 7), 3);
    EXPECT_EQ(mesh->findClosestMarkedVertex(3, 7), -1);

    auto lone = s.build({Point3(1, 1, 1)}, {});
    EXPECT_EQ(lone->findClosestOtherVertex(0), -1);

    // Edges: the foot must fall inside, the distance be below the limit and
    // the edge not touch the excluded vertex.
    EXPECT_EQ(mesh->findClosestEdge(Point3(2, 0.5f, 0), 1.0f, -1), 0);
    EXPECT_EQ(mesh->findClosestEdge(Point3(2, 0.5f, 0), 0.5f, -1), -1);  // strictly below
    EXPECT_EQ(mesh->findClosestEdge(Point3(2, 0.5f, 0), 1.0f, 1), -1);
    EXPECT_EQ(mesh->findClosestEdge(Point3(3.2f, 0, 0), 1.0f, -1), -1);  // beyond the end
    EXPECT_EQ(mesh->findClosestEdge(Point3(-0.5f, 1, 0), 5.0f, -1), 1);
}

TEST(MeshQueriesTest, ElementGeometryAndSelection)
{
    QueryScene s;
    auto mesh = quadAndTriangle(s);
    EXPECT_EQ(mesh->selectionCenter(), Point3());
    mesh->edges[4].selected = 1;  // (1,0,0)–(2,0.5,0)
    EXPECT_EQ(mesh->selectionCenter(), Point3(1.5f, 0.25f, 0));
    EXPECT_EQ(mesh->edgeMidpoint(4), Point3(1.5f, 0.25f, 0));
    mesh->vertices[5].selected = 1;
    mesh->faces[0].selected = 1;  // centre (0.5, 0.5, 0)
    const Point3 c = mesh->selectionCenter();
    EXPECT_NEAR(c.x, (1 + 2 + 5 + 0.5f) / 4, 1e-6f);
    EXPECT_NEAR(c.y, (0 + 0.5f + 5 + 0.5f) / 4, 1e-6f);

    mesh->vertices[0].normal = Point3(0, 0, 1);
    mesh->vertices[1].normal = Point3(0, 0, -1);
    EXPECT_EQ(mesh->edgeNormal(0), Point3());  // a zero sum stays zero
    float distance = 0;
    Point3 closest;
    EXPECT_FALSE(mesh->closestPointOnEdge(0, Point3(2, 1, 0), distance, closest));
    EXPECT_EQ(closest, Point3(1, 0, 0));
    EXPECT_FLOAT_EQ(distance, std::sqrt(2.0f));

    EXPECT_EQ(mesh->selectedVertexCount(), 1);
    EXPECT_EQ(mesh->selectedEdgeCount(), 1);
    mesh->faces[1].selected = 1;
    EXPECT_EQ(mesh->selectedFaceCount(), 2);
    EXPECT_EQ(mesh->selectedFaceCount(true), 1);
    std::vector<int32_t> selected = {9, 9};
    EXPECT_TRUE(mesh->getSelectedVertices(selected));
    EXPECT_EQ(selected, (std::vector<int32_t>{5}));
    mesh->vertices[5].selected = 0;
    EXPECT_FALSE(mesh->getSelectedVertices(selected));
    EXPECT_TRUE(selected.empty());

    EXPECT_EQ(mesh->firstMarkedEdge(), -1);
    mesh->edges[3].mark = 2;
    mesh->edges[5].mark = 1;
    EXPECT_EQ(mesh->firstMarkedEdge(), 3);
    mesh->clearEdgeMarks();
    EXPECT_EQ(mesh->firstMarkedEdge(), -1);

    mesh->addTexCoord(0, 0);
    mesh->addTexCoord(1, 0);
    struct
    {
        int face, corner, texCoord;
        bool applied;
    } texCases[] = {{0, 3, 1, true}, {1, 3, 1, false} /* a triangle has 3 corners */,
                    {0, 0, 2, false}, {2, 0, 0, false}, {-1, 0, 0, false}, {1, 2, 0, true}};
    for (const auto& c : texCases)
    {
        const int before = c.face >= 0 && c.face < 2 ? mesh->faces[c.face].texCoords[c.corner] : 0;
        mesh->setFaceTexCoord(c.face, c.corner, c.texCoord);
        if (c.face >= 0 && c.face < 2)
        {
            EXPECT_EQ(mesh->faces[c.face].texCoords[c.corner], c.applied ? c.texCoord : before);
        }
    }
}

TEST(MeshQueriesTest, ProjectionMarksPointsOutsideTheDepthRange)
{
    QueryScene s;
    auto mesh = s.build({Point3(1, 2, 0), Point3(0, 0, 20)}, {});
    const Point3 w = mesh->worldToScreen(Point3(1, 2, 0), false, false);
    EXPECT_EQ(w, Point3(110, 80, 0.5f));
    EXPECT_EQ(mesh->worldToScreen(Point3(0, 0, 20), false, false).z, -1.0f);
    EXPECT_EQ(mesh->worldToScreen(Point3(50, 0, 0), false, true).x, 200.0f);  // clamped

    mesh->vertices[0].windowPosition[0] = -7;
    const int callsBefore = s.view.makeCurrentCalls;
    mesh->projectVerticesToScreen(true, false);
    EXPECT_EQ(s.view.makeCurrentCalls, callsBefore + 1);  // once, not per vertex
    EXPECT_EQ(mesh->vertices[0].windowPosition[0], 110.0f);
    EXPECT_EQ(mesh->vertices[1].windowPosition[2], -1.0f);
}

TEST(MeshQueriesTest, PickVertexSkipsHiddenAndBackFacing)
{
    QueryScene s;
    // Vertex 0 at the cursor but beyond the depth range, 1 and 2 equally
    // near, 3 farther.
    auto mesh = s.build({Point3(0, 0, 15), Point3(1, 0, 0), Point3(-1, 0, 0), Point3(0, 3, 0)},
                        {});
    mesh->projectVerticesToScreen(false, false);
    float d = 0;
    EXPECT_EQ(mesh->pickVertex(100, 100, d, false, false), 1);
    EXPECT_FLOAT_EQ(d, 100.0f);

    // Facing away from the viewer (the view looks down −z).
    for (auto& v : mesh->vertices)
        v.normal = Point3(0, 0, -1);
    d = 0;
    EXPECT_EQ(mesh->pickVertex(100, 100, d, false, false), -1);
    EXPECT_EQ(d, kInfinity);
    EXPECT_EQ(mesh->pickVertex(100, 100, d, true, false), 1);

    // Reprojecting first follows moved vertices.
    mesh->vertices[3].position = Point3(0, 0, 0);
    EXPECT_EQ(mesh->pickVertex(100, 100, d, true, false), 1);
    EXPECT_EQ(mesh->pickVertex(100, 100, d, true, true), 3);
    EXPECT_EQ(d, 0.0f);

    auto empty = s.build({}, {});
    d = 42;
    EXPECT_EQ(empty->pickVertex(100, 100, d, true, true), -1);
    EXPECT_EQ(d, 42.0f);
}

TEST(MeshQueriesTest, PickEdgeNeedsTheFootOnTheEdge)
{
    QueryScene s;
    // Edge 0 from window (100,100) to (110,100); edge 1 farther away.
    auto mesh = s.build({Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, -3, 0), Point3(1, -3, 0)},
                        {{0, 1}, {2, 3}});
    mesh->projectVerticesToScreen(false, false);
    float d = 0;
    EXPECT_EQ(mesh->pickEdge(105, 97, d, false, false), 0);
    EXPECT_FLOAT_EQ(d, 9.0f);
    // Just past the end: close to vertex 1, but the foot falls beyond.
    EXPECT_EQ(mesh->pickEdge(111, 100, d, false, false), -1);
    EXPECT_EQ(d, kInfinity);

    // Window positions are truncated to whole pixels before the test.
    mesh->vertices[0].windowPosition[1] = 100.9f;
    mesh->vertices[1].windowPosition[1] = 100.9f;
    EXPECT_EQ(mesh->pickEdge(105, 97, d, false, false), 0);
    EXPECT_FLOAT_EQ(d, 9.0f);

    mesh->vertices[1].windowPosition[2] = -1.0f;  // one end cannot be seen
    EXPECT_EQ(mesh->pickEdge(105, 97, d, false, false), 1);
    mesh->vertices[2].normal = Point3(0, 0, -1);
    EXPECT_EQ(mesh->pickEdge(105, 97, d, false, false), -1);
    EXPECT_EQ(mesh->pickEdge(105, 97, d, true, false), 1);

    auto empty = s.build({Point3()}, {});
    d = 0;
    EXPECT_EQ(empty->pickEdge(1, 1, d, true, true), -1);
    EXPECT_EQ(d, kInfinity);
}

TEST(MeshQueriesTest, PickFaceSkipsFacesWithAHiddenCorner)
{
    QueryScene s;
    auto mesh = quadAndTriangle(s);
    mesh->projectVerticesToScreen(false, false);
    mesh->projectFaceCentersToScreen(false);
    float d = 0;
    // The quad centre lies at window (105, 95).
    EXPECT_EQ(mesh->pickFace(105, 95, d, false, false), 0);
    EXPECT_FLOAT_EQ(d, 0.0f);
    mesh->vertices[3].windowPosition[2] = -1.0f;  // the quad's fourth corner
    EXPECT_EQ(mesh->pickFace(105, 95, d, false, false), 1);
    mesh->faces[1].normal = Point3(0, 0, -1);
    EXPECT_EQ(mesh->pickFace(105, 95, d, false, false), -1);
    EXPECT_EQ(d, kInfinity);
    EXPECT_EQ(mesh->pickFace(105, 95, d, true, false), 1);

    // Reprojection refreshes the centres.
    mesh->faces[1].windowCenter[0] = 0;
    mesh->faces[1].windowCenter[1] = 0;
    EXPECT_EQ(mesh->pickFace(1, 1, d, true, false), 1);
    EXPECT_EQ(mesh->pickFace(1, 1, d, true, true), 1);
    EXPECT_GT(d, 100.0f);
}

TEST(MeshQueriesTest, RaycastFacesTakesTheNearestByAbsoluteParameter)
{
    QueryScene s;
    // Quad 0 at z = −1 (one unit behind the origin), quad 1 at z = 3; both
    // face +z.
    auto mesh = s.build({Point3(-1, -1, 3), Point3(1, -1, 3), Point3(1, 1, 3), Point3(-1, 1, 3),
                         Point3(-1, -1, -1), Point3(1, -1, -1), Point3(1, 1, -1),
                         Point3(-1, 1, -1)},
                        {}, {{4, 4, 5, 6, 7}, {4, 0, 1, 2, 3}});
    Point3 hit;
    float distance = 0;
    int face = 7;
    EXPECT_TRUE(mesh->raycastFaces(Point3(0.5f, 0.5f, 0), Point3(0, 0, 1), hit, distance, face,
                                   false));
    EXPECT_EQ(face, 0);
    EXPECT_FLOAT_EQ(distance, 1.0f);
    EXPECT_EQ(hit, Point3(0.5f, 0.5f, -1));

    // Through the second triangle of a quad (corners 2, 3, 0).
    EXPECT_TRUE(mesh->raycastFaces(Point3(-0.5f, 0.5f, 5), Point3(0, 0, -1), hit, distance, face,
                                   true));
    EXPECT_EQ(face, 1);
    EXPECT_FLOAT_EQ(distance, 2.0f);

    // Culling: seen from below, both quads show their backs.
    EXPECT_FALSE(mesh->raycastFaces(Point3(0, 0, -5), Point3(0, 0, 1), hit, distance, face,
                                    true));
    EXPECT_EQ(face, -1);
    EXPECT_EQ(distance, kInfinity);
    EXPECT_TRUE(mesh->raycastFaces(Point3(0, 0, -5), Point3(0, 0, 1), hit, distance, face,
                                   false));
    EXPECT_EQ(face, 0);
    EXPECT_FALSE(mesh->raycastFaces(Point3(5, 5, 0), Point3(0, 0, 1), hit, distance, face, false));
}

TEST(MeshQueriesTest, SnapVertexDropsAlongTheViewRay)
{
    QueryScene s;
    LcTestTriangleSurface plane = LcTestTriangleSurface::plane(5, 0);
    s.scene.referenceMeshes.append(&plane);
    // x = 1.05 lies at window x 110.5, truncated to pixel 110 (scene x 1).
    auto mesh = s.build({Point3(1.05f, 2, 4)}, {});
    EXPECT_TRUE(mesh->snapVertexToReference(0, true, true));
    EXPECT_EQ(mesh->vertices[0].position, Point3(1, 2, 0));
    EXPECT_EQ(mesh->vertices[0].normal, Point3(0, 0, 1));

    Point3 closest, normal;
    EXPECT_TRUE(mesh->closestPointOnReference(Point3(1, 1, 3), closest, normal));
    EXPECT_EQ(closest, Point3(1, 1, 0));
    EXPECT_EQ(normal, Point3(0, 0, 1));

    // A miss leaves the vertex as it was.
    plane.visible = false;
    mesh->vertices[0].position = Point3(1, 2, 4);
    EXPECT_FALSE(mesh->snapVertexToReference(0, true, true));
    EXPECT_FALSE(mesh->snapVertexToReference(0, true, false));
    EXPECT_EQ(mesh->vertices[0].position, Point3(1, 2, 4));
    EXPECT_FALSE(mesh->closestPointOnReference(Point3(1, 1, 3), closest, normal));
    EXPECT_TRUE(mesh->snapVertexToReference(0, false, true));  // hidden meshes allowed
}

TEST(MeshQueriesTest, SnapVertexToAllHitsTakesTheNearestToTheVertex)
{
    QueryScene s;
    LcTestTriangleSurface sphere = LcTestTriangleSurface::sphere(Point3(), 3, 24, 48);
    s.scene.referenceMeshes.append(&sphere);
    auto mesh = s.build({Point3(0.5f, 0.5f, -2.5f)}, {});
    // Nearest hit along the ray from the viewer: the top of the sphere.
    auto copy = s.build({Point3(0.5f, 0.5f, -2.5f)}, {});
    EXPECT_TRUE(copy->snapVertexToReference(0, true, true));
    EXPECT_GT(copy->vertices[0].position.z, 2.5f);
    // All hits: the one nearest the vertex, on the bottom.
    EXPECT_TRUE(mesh->snapVertexToReference(0, true, false));
    const Point3 p = mesh->vertices[0].position;
    EXPECT_LT(p.z, -2.5f);
    EXPECT_NEAR(p.length(), 3.0f, 0.05f);
    EXPECT_LT(mesh->vertices[0].normal.z, -0.9f);
}

TEST(MeshQueriesTest, SnapVertexPrefersSurfacesInFrontOfTheViewer)
{
    // The view ray starts at z = 10 looking down −z. A surface just behind
    // the camera (z = 11) is nearer along the line than the one in front
    // (z = −5), but only the one in front can be seen.
    QueryScene s;
    LcTestTriangleSurface behind = LcTestTriangleSurface::plane(5, 11);
    LcTestTriangleSurface front = LcTestTriangleSurface::plane(5, -5);
    s.scene.referenceMeshes.append(&behind);
    s.scene.referenceMeshes.append(&front);
    for (const bool nearestOnly : {true, false})
    {
        SCOPED_TRACE(nearestOnly);
        // All hits: the vertex sits nearer the surface behind the camera.
        auto mesh = s.build({Point3(1, 2, 9.9f)}, {});
        ASSERT_TRUE(mesh->snapVertexToReference(0, true, nearestOnly));
        EXPECT_EQ(mesh->vertices[0].position, Point3(1, 2, -5));
    }
    // With nothing in front, the surface behind is still found.
    front.visible = false;
    auto mesh = s.build({Point3(1, 2, 4)}, {});
    EXPECT_TRUE(mesh->snapVertexToReference(0, true, true));
    EXPECT_EQ(mesh->vertices[0].position, Point3(1, 2, 11));
}

// Window picks over meshes large enough to be scanned in chunks on all
// cores answer as one scan in index order: the nearest element, the lowest
// index among equally near ones, hidden, back-facing and off-segment
// elements skipped. Window positions on a coarse lattice make many ties.
TEST(MeshQueriesTest, PicksOfLargeMeshesEqualTheScanInIndexOrder)
{
    QueryScene s;
    auto mesh = s.build({}, {});
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> cell(0, 40);
    const int n = 60000;
    for (int i = 0; i < n; ++i)
    {
        LcMesh::Vertex v;
        v.windowPosition[0] = float(5 * cell(rng));
        v.windowPosition[1] = float(5 * cell(rng));
        v.windowPosition[2] = i % 13 == 0 ? -1.0f : 0.5f;
        v.normal = Point3(0, 0, i % 7 == 0 ? -1.0f : 1.0f);
        mesh->vertices.push_back(v);
        LcMesh::Edge e;
        e.vertex0 = i;
        e.vertex1 = int(rng() % uint32_t(i + 1));
        mesh->edges.push_back(e);
        LcMesh::Face f;
        f.count = 4;
        for (int k = 0; k < 4; ++k)
            f.vertices[k] = int(rng() % uint32_t(i + 1));
        f.windowCenter[0] = float(5 * cell(rng));
        f.windowCenter[1] = float(5 * cell(rng));
        f.normal = Point3(0, 0, i % 5 == 0 ? -1.0f : 1.0f);
        mesh->faces.push_back(f);
    }
    mesh->edgeCount = uint32_t(n);
    mesh->faceCount = uint32_t(n);
    const Point3 toward(0, 0, -1);  // the test view looks down −z
    auto scan = [](int count, auto distanceOf, float& best) {
        int found = -1;
        best = kInfinity;
        for (int i = 0; i < count; ++i)
        {
            const float d = distanceOf(i);
            if (d < best)
            {
                best = d;
                found = i;
            }
        }
        return found;
    };
    const int points[][2] = {{0, 0}, {101, 99}, {200, 200}, {37, 163}, {-50, 400}};
    for (const auto& p : points)
        for (const bool backs : {false, true})
        {
            const int x = p[0], y = p[1];
            auto facing = [&](const Point3& normal) { return backs || toward.dot(normal) <= 0.0f; };
            float want = 0, got = 0;
            const int vertex = scan(n, [&](int i) {
                const LcMesh::Vertex& v = mesh->vertices[size_t(i)];
                if (v.windowPosition[2] < 0.0f || !facing(v.normal))
                    return kInfinity;
                const float dx = v.windowPosition[0] - float(x), dy = v.windowPosition[1] - float(y);
                return dx * dx + dy * dy;
            }, want);
            EXPECT_EQ(mesh->pickVertex(x, y, got, backs, false), vertex) << x << "," << y << backs;
            EXPECT_EQ(got, want);
            const int edge = scan(n, [&](int i) {
                const LcMesh::Vertex& a = mesh->vertices[size_t(mesh->edges[size_t(i)].vertex0)];
                const LcMesh::Vertex& b = mesh->vertices[size_t(mesh->edges[size_t(i)].vertex1)];
                if (a.windowPosition[2] < 0.0f || b.windowPosition[2] < 0.0f || !facing(a.normal) ||
                    !facing(b.normal))
                    return kInfinity;
                float d = 0;
                if (!projectPointOnSegment(Point3(float(x), float(y), 0),
                                           Point3(a.windowPosition[0], a.windowPosition[1], 0),
                                           Point3(b.windowPosition[0], b.windowPosition[1], 0), d))
                    return kInfinity;
                return d;
            }, want);
            EXPECT_EQ(mesh->pickEdge(x, y, got, backs, false), edge) << x << "," << y << backs;
            EXPECT_EQ(got, want);
            const int face = scan(n, [&](int i) {
                const LcMesh::Face& f = mesh->faces[size_t(i)];
                for (int k = 0; k < 4; ++k)
                    if (mesh->vertices[size_t(f.vertices[k])].windowPosition[2] < 0.0f)
                        return kInfinity;
                if (!facing(f.normal))
                    return kInfinity;
                const float dx = f.windowCenter[0] - float(x), dy = f.windowCenter[1] - float(y);
                return dx * dx + dy * dy;
            }, want);
            EXPECT_EQ(mesh->pickFace(x, y, got, backs, false), face) << x << "," << y << backs;
            EXPECT_EQ(got, want);
            EXPECT_GE(vertex, 0);
            EXPECT_GE(face, 0);
        }
}
