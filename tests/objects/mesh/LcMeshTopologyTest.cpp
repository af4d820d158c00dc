// Face detection from drawn edges and the derived topology.
#include "MeshTestScene.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

namespace {

// Vertex normal given to the flat or irregular meshes below. Faces found by the search are wound
// to agree with their corners' normals, so this choice decides which way those faces turn.
const Point3 kUp(0.0f, 0.0f, 1.0f);

// The corners run counter-clockwise seen from +z, so the index order 0, 1, 2, 3 has a geometric
// normal of +z. The expected windings in the ring test rest on this order.
std::vector<Point3> squarePositions()
{
    return {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)};
}

}  // namespace

TEST(LcMeshFaceSearch, RingOfFourBecomesOneQuadWoundByTheNormals)
{
    // The same ring is searched twice with opposite vertex normals, so the winding must come from
    // the normals and not from the order in which the edges were drawn.
    for (const float side : {1.0f, -1.0f}) {
        SCOPED_TRACE(side > 0 ? "normals +z" : "normals -z");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        addVertices(*mesh, squarePositions(), Point3(0, 0, side));
        addEdgesAndSearch(*mesh, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});

        ASSERT_EQ(mesh->faces.size(), 1u);
        const LcMesh::Face& quad = mesh->faces[0];
        EXPECT_EQ(quad.count, 4);
        // This holds for both windings because faceCorners gives the corners in ascending order.
        // The stored winding is checked separately through quad.vertices.
        EXPECT_EQ(faceCorners(*mesh, 0), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_GT(mesh->faceGeometricNormal(0).dot(Point3(0, 0, side)), 0.99f);
        // Found from vertex 0 along its lower edge (0-1); reversed when the
        // normals point down.
        const std::vector<int> expected = side > 0 ? std::vector<int>{0, 1, 2, 3}
                                                   : std::vector<int>{3, 2, 1, 0};
        EXPECT_EQ(std::vector<int>(quad.vertices, quad.vertices + 4), expected);
        EXPECT_FLOAT_EQ(quad.center.x, 0.5f);
        // A finished search leaves no vertex flagged. With a single face, each of the four sides
        // has a face on one side only, so all four corners lie on the border.
        for (const LcMesh::Vertex& v : mesh->vertices) {
            EXPECT_EQ(v.needsFaceSearch, 0);
            EXPECT_TRUE(v.border);
        }
        EXPECT_TRUE(meshInvariantsHold(*mesh));

        // A diagonal turns the quad into two triangles.
        mesh->addEdge(0, 2, true, true);
        ASSERT_EQ(mesh->faces.size(), 2u);
        EXPECT_EQ(faceCorners(*mesh, 0), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(faceCorners(*mesh, 1), (std::vector<int>{0, 2, 3}));
        for (int f = 0; f < 2; ++f)
            EXPECT_GT(mesh->faceGeometricNormal(f).dot(Point3(0, 0, side)), 0.99f);
        // Edge 4 is the diagonal, added after the four ring edges 0 to 3. Both triangles use it,
        // so it is not a border edge.
        EXPECT_FALSE(mesh->edges[4].border);
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}

// A closed pentagon without chords contains no cycle of three or four edges, so the search has
// nothing to turn into a face even though the ring is closed.
TEST(LcMeshFaceSearch, CyclesLongerThanFourEncloseNothing)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    const int n = 5;
    for (int i = 0; i < n; ++i) {
        const float a = float(i) * 2.0f * float(M_PI) / n;
        mesh->addVertex(Point3(std::cos(a), std::sin(a), 0), kUp, false);
    }
    addEdgesAndSearch(*mesh, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}});
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshFaceSearch, EachCycleIsAddedOnceFromAllFlaggedCorners)
{
    // A closed cube: every vertex is flagged and finds each of its three
    // quads from both directions; each quad must still appear once.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    for (int i = 0; i < 8; ++i) {
        // The three bits of the index are the coordinates: vertex 5, binary 101, sits at (1, 0,
        // 1). Two corners are neighbours exactly when their indices differ in one bit.
        Point3 p(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
        // Normals point away from the cube's centre, which is what lets the winding check further
        // down expect outward faces.
        Point3 n = p - Point3(0.5f, 0.5f, 0.5f);
        n.normalize();
        mesh->addVertex(p, n, false);
    }
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < 8; ++a) {
        // Each edge is listed once, from the end whose bit is clear: vertex 1 gives (1, 3) and (1,
        // 5). That makes 8 · 3 / 2 = 12 edges.
        for (int bit = 1; bit < 8; bit <<= 1) {
            if (!(a & bit))
                pairs.emplace_back(a, a | bit);
        }
    }
    addEdgesAndSearch(*mesh, pairs);
    ASSERT_EQ(mesh->faces.size(), 6u);
    for (int f = 0; f < 6; ++f) {
        const LcMesh::Face& face = mesh->faces[f];
        EXPECT_EQ(face.count, 4);
        Point3 outward = face.center - Point3(0.5f, 0.5f, 0.5f);
        EXPECT_GT(mesh->faceGeometricNormal(f).dot(outward), 0.0f) << "face " << f;
    }
    // On a closed surface each edge lies between exactly two quads. A quad added twice would show
    // up here as a third or fourth entry.
    for (const LcMesh::Edge& e : mesh->edges)
        EXPECT_EQ(e.faces.size(), 2u);
    for (const LcMesh::Vertex& v : mesh->vertices)
        EXPECT_FALSE(v.border);
    // V − E + F = 2 for the closed surface.
    EXPECT_EQ(int(mesh->vertices.size()) - int(mesh->edges.size()) + int(mesh->faces.size()), 2);
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    // Searching again finds nothing new.
    EXPECT_TRUE(mesh->rebuildFaces(false));
    // The true result above does not mean that the mesh grew: the count has to stay at six.
    EXPECT_EQ(mesh->faces.size(), 6u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshFaceSearch, GridFromEdgesIsAQuadGrid)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    // Four by three cells give 5 · 4 = 20 vertices and 4 · 4 + 5 · 3 = 31 edges, so the Euler sum
    // below is 20 − 31 + 12 = 1.
    buildQuadGrid(*mesh, 4, 3);
    EXPECT_EQ(mesh->faces.size(), 12u);
    for (const LcMesh::Face& f : mesh->faces) {
        EXPECT_EQ(f.count, 4);
        EXPECT_GT(f.normal.z, 0.99f);
    }
    // Disc: V − E + F = 1.
    EXPECT_EQ(int(mesh->vertices.size()) - int(mesh->edges.size()) + int(mesh->faces.size()), 1);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

// A face is inner here when all three of its sides carry at least three faces. Both t1 and t2 meet
// this, while the triangle with apex 3 does not, since its sides 0-3 and 1-3 have one face each.
// Removing faces during the scan would make the result depend on face order.
TEST(LcMeshFaceSearch, RejectInnerMarksAllBeforeDeleting)
{
    // Triangles t1 (0,1,2) and t2 (0,1,9) share side 0-1 with a third
    // triangle (apex 3); each of their other sides carries two more
    // triangles. Both are inner; deleting t1 first would leave side 0-1 of
    // t2 with two faces only.
    const std::vector<std::pair<int, int>> pairs = {
        {0, 1}, {1, 2}, {2, 0}, {0, 9}, {1, 9}, {0, 3}, {1, 3},
        {1, 5}, {2, 5}, {1, 6}, {2, 6}, {2, 7}, {0, 7}, {2, 8}, {0, 8},
        {1, 10}, {9, 10}, {1, 11}, {9, 11}, {9, 12}, {0, 12}, {9, 13}, {0, 13}};
    for (const bool reject : {false, true}) {
        SCOPED_TRACE(reject ? "rejectInner on" : "rejectInner off");
        MeshTestScene env;
        auto mesh = env.makeMesh();
        // Set before the edges go in, because the search started by addEdgesAndSearch is what
        // applies it.
        mesh->rejectInner = reject;
        // Vertex 4 is named by no edge and stays isolated; the other thirteen carry the graph.
        for (int i = 0; i < 14; ++i)
            mesh->addVertex(Point3(float(i % 4), float(i / 4), float((i * 7) % 3)), kUp, false);
        addEdgesAndSearch(*mesh, pairs);

        // The eleven triangles are t1, t2, the one with apex 3, and two more on each of the four
        // outer sides. Rejection removes t1 and t2. A result of ten would mean that deleting one
        // had saved the other.
        EXPECT_EQ(mesh->faces.size(), reject ? 9u : 11u);
        bool hasT1 = false, hasT2 = false;
        for (int f = 0; f < int(mesh->faces.size()); ++f) {
            EXPECT_EQ(mesh->faces[f].count, 3);
            hasT1 = hasT1 || faceCorners(*mesh, f) == std::vector<int>{0, 1, 2};
            hasT2 = hasT2 || faceCorners(*mesh, f) == std::vector<int>{0, 1, 9};
        }
        EXPECT_EQ(hasT1, !reject);
        EXPECT_EQ(hasT2, !reject);
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}

TEST(LcMeshFaceSearch, InvalidatingAVertexDeletesAllItsFaces)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 1);  // quads 0 and 1 share vertices 1 and 4
    ASSERT_EQ(mesh->faces.size(), 2u);
    // Vertex 4 is a corner of both quads, so both go. The edges stay, which is why the later
    // updateGeometry can find the same two quads again from the flag left on this vertex.
    mesh->invalidateVertex(4);
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_EQ(mesh->vertices[4].needsFaceSearch, 1);
    // A vertex left without faces counts as a border vertex.
    EXPECT_TRUE(mesh->vertices[4].border);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    mesh->invalidateVertex(99);  // ignored
    mesh->updateGeometry(false);
    EXPECT_EQ(mesh->faces.size(), 2u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshFaceSearch, RebuildFacesAtAndSelected)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 3, 3);
    // A copy, not a reference: the rebuilds below change mesh->faces, and the count from before is
    // still needed.
    const std::vector<LcMesh::Face> before = mesh->faces;

    EXPECT_FALSE(mesh->rebuildFaces(true));  // nothing selected
    EXPECT_EQ(mesh->faces.size(), before.size());

    // Vertex 5 is the inner grid point (1, 1) in rows of four, so four of the nine quads meet
    // there. The total must come back to nine, with none lost or doubled.
    mesh->vertices[5].selected = 1;
    EXPECT_TRUE(mesh->rebuildFaces(true));
    EXPECT_EQ(mesh->faces.size(), 9u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    mesh->vertices[0].needsFaceSearch = 1;  // cleared: only listed vertices are searched
    // Vertices 5 and 10 touch seven of the nine quads between them, sharing the middle one, which
    // must not be added twice. The indices -3 and 400 are out of range and must be ignored.
    mesh->rebuildFacesAt({5, 10, -3, 400});
    EXPECT_EQ(mesh->faces.size(), 9u);
    EXPECT_EQ(mesh->vertices[0].needsFaceSearch, 0);
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    // With no vertices there is nothing to search, so the rebuild reports false even when it is
    // not limited to the selection.
    LcMesh empty(QStringLiteral("empty"), nullptr, 0, nullptr);
    EXPECT_FALSE(empty.rebuildFaces(false));
}

TEST(LcMeshEdgesFromFaces, TwoTrianglesGiveFiveEdgesInTableOrder)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(1, 1, 0)});
    mesh->addFace(3, 0, 1, 2, -1);
    mesh->addFace(3, 2, 1, 3, -1);
    mesh->buildEdgesFromFaces();

    // Edges come out by increasing end vertex, then by increasing start vertex, over the directed
    // sides of the faces. Side 1→2 of the first triangle and 2→1 of the second are one edge,
    // created as (2, 1) when row 1 is visited; row 2 then skips 1→2 and yields (3, 2).
    const std::vector<std::pair<int, int>> expected = {{2, 0}, {0, 1}, {2, 1}, {3, 2}, {1, 3}};
    ASSERT_EQ(mesh->edges.size(), expected.size());
    for (size_t e = 0; e < expected.size(); ++e) {
        EXPECT_EQ(mesh->edges[e].vertex0, expected[e].first) << "edge " << e;
        EXPECT_EQ(mesh->edges[e].vertex1, expected[e].second) << "edge " << e;
        // Edge 2 is the shared side 2-1; the other four have a single face.
        EXPECT_EQ(mesh->edges[e].border, e != 2) << "edge " << e;
    }
    EXPECT_EQ(mesh->edges[2].faces, (std::vector<int32_t>{0, 1}));
    for (const LcMesh::Vertex& v : mesh->vertices)
        EXPECT_TRUE(v.border);
    EXPECT_EQ(mesh->edgeCount, 5u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshEdgesFromFaces, ClosedQuadMeshRebuildsExactly)
{
    // Faces of a cube given directly (as an importer would), then edges.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    for (int i = 0; i < 8; ++i)
        mesh->addVertex(Point3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)), kUp,
                        false);
    // Each quad is wound to face outwards: 0, 2, 3, 1 on the z = 0 side has a normal of −z.
    // Neighbouring quads run along their common side in opposite directions, so the 24 directed
    // sides pair up into 12 edges.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads)
        mesh->addFace(4, q[0], q[1], q[2], q[3]);
    mesh->buildEdgesFromFaces();
    EXPECT_EQ(mesh->edges.size(), 12u);
    for (const LcMesh::Edge& e : mesh->edges) {
        EXPECT_EQ(e.faces.size(), 2u);
        EXPECT_FALSE(e.border);
    }
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    // Normals point outwards for the outward winding.
    mesh->computeNormals();
    for (const LcMesh::Vertex& v : mesh->vertices) {
        const Point3 out = v.position - Point3(0.5f, 0.5f, 0.5f);
        // The vertices were created with kUp, which points inwards at the four lower corners, so
        // this passes only if computeNormals really replaced the normals.
        EXPECT_GT(v.normal.dot(out), 0.0f);
        EXPECT_NEAR(v.normal.length(), 1.0f, 1e-5f);
    }
}

namespace {

// The edge build written the plain way: half-edges in face order, one ordered
// map per `to` vertex (a later half-edge over the same ends replaces the
// earlier), rows and keys visited in increasing order. Returns the edges as
// (vertex0, vertex1) in creation order.
std::vector<std::pair<int, int>> plainEdgesFromFaces(const LcMesh& mesh)
{
    struct HalfEdge
    {
        // The direction matters: a side is filed under its `to` vertex, so the two directions of
        // one side land in different rows.
        int from, to;
        bool processed;
    };
    std::vector<HalfEdge> halfEdges;
    std::vector<std::map<int, int>> table(mesh.vertices.size());
    for (const LcMesh::Face& f : mesh.faces) {
        for (int c = 0; c < f.count; ++c) {
            const int from = f.vertices[c], to = f.vertices[(c + 1) % f.count];
            halfEdges.push_back({from, to, false});
            // The stored value is the half-edge's index plus one, since it is read after the push;
            // the lookups below subtract one. A later face with the same directed side overwrites
            // the entry, so a repeated side still gives one edge.
            table[size_t(to)][from] = int(halfEdges.size());
        }
    }
    std::vector<std::pair<int, int>> result;
    for (int r = 0; r < int(table.size()); ++r) {
        for (const auto& entry : table[size_t(r)]) {
            HalfEdge& h = halfEdges[size_t(entry.second - 1)];
            // Already covered by an edge made from the opposite direction in an earlier row.
            if (h.processed)
                continue;
            result.emplace_back(entry.first, r);
            h.processed = true;
            // The reverse of from→r is filed in row `from` under key r. Marking it here stops a
            // second edge when that row is reached: after (2, 1) is made from row 1, the entry 1→2
            // in row 2 is skipped.
            const auto opposite = table[size_t(entry.first)].find(r);
            if (opposite != table[size_t(entry.first)].end())
                halfEdges[size_t(opposite->second - 1)].processed = true;
        }
    }
    return result;
}

}  // namespace

TEST(LcMeshEdgesFromFaces, LinearBuildMatchesThePlainDerivation)
{
    // Random face soups: shared sides in both directions, sides shared by
    // three or more faces, repeated faces. The last rounds are large enough
    // for the parallel loops.
    std::mt19937 random(5);
    // Rounds 0 to 199 use 4 to 15 vertices and 1 to 15 faces, so sides collide often; rounds 200
    // to 202 are the large ones. The fixed seed makes a failing round repeatable.
    for (int round = 0; round < 203; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool large = round >= 200;
        MeshTestScene env;
        auto mesh = env.makeMesh();
        const int vertexTotal = large ? 3000 : 4 + int(random() % 12);
        for (int v = 0; v < vertexTotal; ++v)
            mesh->addVertex(Point3(float(random() % 7), float(random() % 7), 0), kUp, false);
        const int faceTotal = large ? 9000 : 1 + int(random() % 15);
        for (int f = 0; f < faceTotal; ++f) {
            const int count = 3 + int(random() % 2);
            std::vector<int> c;
            while (int(c.size()) < count) {
                // Large soups draw from a sliding window so that sides repeat.
                const int v = large ? f % (vertexTotal - 20) + int(random() % 20)
                                    : int(random() % uint32_t(vertexTotal));
                // Corners of one face must differ. At least four vertices exist in every round, so
                // this drawing loop can always fill a quad.
                if (std::find(c.begin(), c.end(), v) == c.end())
                    c.push_back(v);
            }
            mesh->addFace(count, c[0], c[1], c[2], count == 4 ? c[3] : -1);
        }
        const auto expected = plainEdgesFromFaces(*mesh);
        mesh->buildEdgesFromFaces();

        ASSERT_EQ(mesh->edges.size(), expected.size());
        // Position by position, so the order of creation and the direction of each edge are
        // checked as well as the set of edges.
        for (size_t e = 0; e < expected.size(); ++e) {
            ASSERT_EQ(mesh->edges[e].vertex0, expected[e].first) << "edge " << e;
            ASSERT_EQ(mesh->edges[e].vertex1, expected[e].second) << "edge " << e;
        }
        ASSERT_TRUE(meshInvariantsHold(*mesh));
        // The check below tries every edge against every face, which is too much work for 9000
        // faces.
        if (large)
            continue;
        // Each edge lists its faces in increasing index, as a scan of every
        // edge against every face gives them.
        for (int e = 0; e < int(mesh->edges.size()); ++e) {
            std::vector<int32_t> faces;
            for (int f = 0; f < int(mesh->faces.size()); ++f) {
                // Only a positive result counts as the edge being a side of the face.
                if (mesh->findEdgeInFace(e, f) > 0)
                    faces.push_back(f);
            }
            ASSERT_EQ(mesh->edges[e].faces, faces) << "edge " << e;
        }
    }
}

TEST(LcMeshBorders, UpdateBordersLinksEveryFaceToDuplicateSidesToo)
{
    // A duplicate edge written directly: the face is linked to both and its
    // slot names the later one, as an edge-order scan would.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)});
    mesh->addFace(3, 0, 1, 2, -1);
    mesh->buildEdgesFromFaces();
    // The same two ends as the existing side 0-1 but reversed, so the link must not depend on the
    // direction in which an edge is stored.
    LcMesh::Edge dup;
    dup.vertex0 = 1;
    dup.vertex1 = 0;
    mesh->edges.push_back(dup);
    // The count is kept beside the array, so writing straight into edges means updating it by
    // hand: three built edges and this one.
    mesh->edgeCount = 4;
    mesh->updateBorders(true);
    const int first = findEdgeByEnds(*mesh, 0, 1);
    EXPECT_EQ(mesh->edges[first].faces, (std::vector<int32_t>{0}));
    EXPECT_EQ(mesh->edges[3].faces, (std::vector<int32_t>{0}));
    // Slot 0 is the side from corner 0 to corner 1. A face has one slot per side, so of the two
    // edges that list the face only index 3 can be named.
    EXPECT_EQ(mesh->faces[0].edges[0], 3);
}

TEST(LcMeshNormals, VertexAndFaceNormals)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    // A bent quad: corner 3 lifted; its normal leans 3:1 to triangle 0-1-2.
    addVertices(*mesh, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 1),
                        Point3(5, 5, 5)},
                Point3(0, 1, 0));
    mesh->addFace(4, 0, 1, 2, 3);
    const Point3 n = mesh->faceGeometricNormal(0);
    // nA = +z; triangle (0, 2, 3) has normal (1, -1, 1)/√3; n ∝ 1.5·nA + 0.5·that.
    Point3 t(1, -1, 1);
    t.normalize();
    Point3 expected = Point3(0, 0, 1) * 1.5f + t * 0.5f;
    expected.normalize();
    EXPECT_NEAR(n.x, expected.x, 1e-5f);
    EXPECT_NEAR(n.y, expected.y, 1e-5f);
    EXPECT_NEAR(n.z, expected.z, 1e-5f);

    // Vertex 4 has no face.
    mesh->computeVertexNormal(4);
    // The two entry points differ for a vertex without faces: computeVertexNormal writes the
    // fallback (1, 0, 0), while computeNormals, checked next, leaves the normal it finds.
    EXPECT_EQ(mesh->vertices[4].normal, Point3(1, 0, 0));
    mesh->vertices[4].normal = Point3(0, 0, -1);
    mesh->computeNormals();
    EXPECT_EQ(mesh->vertices[4].normal, Point3(0, 0, -1));
    // Vertex 0 belongs to this one face, so its normal is the face's own.
    EXPECT_NEAR(mesh->vertices[0].normal.dot(n), 1.0f, 1e-5f);

    // updateFaceNormal stores the mean corner normal and can repair winding.
    for (int v = 0; v < 4; ++v)
        mesh->vertices[v].normal = Point3(0, 0, -1);
    // The corner normals now oppose the winding. With false, the stored normal follows the corners
    // and the vertex order is left alone.
    mesh->updateFaceNormal(0, false);
    EXPECT_EQ(mesh->faces[0].vertices[0], 0);
    EXPECT_EQ(mesh->faces[0].normal, Point3(0, 0, -1));
    mesh->updateFaceNormals(true);
    // With true the disagreement reverses the corners from 0, 1, 2, 3 to 3, 2, 1, 0, so the
    // geometric normal points down like the stored one.
    EXPECT_EQ(mesh->faces[0].vertices[0], 3);
    EXPECT_LT(mesh->faceGeometricNormal(0).z, 0.0f);
    EXPECT_EQ(mesh->faces[0].normal, Point3(0, 0, -1));
}

namespace {

// The face search written the plain way, over the whole edge array at every
// step; the mesh's own walks the vertices' edge lists and must find the same
// faces in the same order.
struct PlainFaceSearch
{
    // Held by reference, so the edge list must outlive the search, and its order decides the order
    // in which faces are found.
    const std::vector<std::pair<int, int>>& edges;
    std::vector<std::vector<int>> found;  // sorted corners, in creation order
    std::vector<int> counts;

    bool hasEdge(int a, int b) const
    {
        for (const auto& e : edges) {
            if ((e.first == a && e.second == b) || (e.first == b && e.second == a))
                return true;
        }
        return false;
    }
    // Takes the corners by value because it sorts them; the caller's path order is still needed
    // for the diagonal test. Comparing sorted corners makes the same cycle equal from any start
    // and in either direction.
    bool hasFace(int count, std::vector<int> corners) const
    {
        std::sort(corners.begin(), corners.end());
        for (size_t f = 0; f < found.size(); ++f) {
            if (counts[f] == count && found[f] == corners)
                return true;
        }
        return false;
    }
    // Depth-first walk from `start`: path[0..depth-1] holds the vertices already passed and
    // `current` is the next one. A cycle closes when an edge leads back to `start`, at depth 2 for
    // a triangle and depth 3 for a quad.
    void walk(int previous, int current, int start, int depth, int* path)
    {
        for (const auto& e : edges) {
            int other;
            if (e.first == current)
                other = e.second;
            else if (e.second == current)
                other = e.first;
            else
                continue;
            // Never steps straight back along the edge it came by, and stops after four vertices:
            // a call at depth 4 does nothing, which keeps longer cycles out.
            if (other == previous || depth >= 4)
                continue;
            if (other != start) {
                path[depth] = current;
                walk(current, other, start, depth + 1, path);
                continue;
            }
            if (depth == 3) {
                path[3] = current;
                std::vector<int> quad(path, path + 4);
                // A four-cycle with a chord is covered by triangles, so it gives no quad. path[0],
                // path[2] and path[1], path[3] are its two diagonals.
                if (!hasEdge(path[0], path[2]) && !hasEdge(path[1], path[3]) && !hasFace(4, quad)) {
                    std::sort(quad.begin(), quad.end());
                    found.push_back(quad);
                    counts.push_back(4);
                }
                return;
            }
            if (depth == 2) {
                path[2] = current;
                std::vector<int> triangle(path, path + 3);
                if (!hasFace(3, triangle)) {
                    std::sort(triangle.begin(), triangle.end());
                    found.push_back(triangle);
                    counts.push_back(3);
                }
                // Leaving the remaining edges of `current` unvisited loses no face: a quad
                // continued from here would have the edge from path[0] to path[2] as a diagonal
                // and be refused anyway.
                return;
            }
        }
    }
};

}  // namespace

TEST(LcMeshFaceSearch, ListWalkFindsWhatAFullEdgeScanFinds)
{
    std::mt19937 random(777);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A jittered 5 × 5 grid with its grid edges (some dropped) and random
        // diagonals, edges added in shuffled order.
        std::vector<std::pair<int, int>> pairs;
        const int w = 5;
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int j = 0; j < w; ++j) {
            for (int i = 0; i < w; ++i) {
                const int v = j * w + i;
                if (i + 1 < w && unit(random) < 0.9f)
                    pairs.emplace_back(v, v + 1);
                // Stored with the higher vertex first, unlike the horizontal edges, so both
                // searches have to follow edges from either end.
                if (j + 1 < w && unit(random) < 0.9f)
                    pairs.emplace_back(v + w, v);
                if (i + 1 < w && j + 1 < w && unit(random) < 0.25f)
                    pairs.emplace_back(v, v + w + 1);
                if (i > 0 && j + 1 < w && unit(random) < 0.15f)
                    pairs.emplace_back(v + w - 1, v);
            }
        }
        // Shuffled once, before either search runs. Both get the same order, which is needed
        // because the faces are compared in order of creation.
        std::shuffle(pairs.begin(), pairs.end(), random);

        MeshTestScene env;
        auto mesh = env.makeMesh();
        for (int v = 0; v < w * w; ++v)
            mesh->addVertex(Point3(float(v % w) + 0.2f * unit(random),
                                   float(v / w) + 0.2f * unit(random), 0.0f),
                            kUp, false);
        addEdgesAndSearch(*mesh, pairs);

        PlainFaceSearch plain{pairs, {}, {}};
        int path[4] = {-1, -1, -1, -1};
        // Starts go by increasing vertex index and share one `found` list, so a cycle is recorded
        // at the first start that reaches it. The mesh's search has to match that order.
        for (int v = 0; v < w * w; ++v)
            plain.walk(-1, v, v, 0, path);

        // Stops on a mismatch, because the loop below indexes mesh->faces with positions from the
        // plain result.
        ASSERT_EQ(mesh->faces.size(), plain.found.size());
        for (size_t f = 0; f < plain.found.size(); ++f) {
            EXPECT_EQ(mesh->faces[f].count, plain.counts[f]) << "face " << f;
            EXPECT_EQ(faceCorners(*mesh, int(f)), plain.found[f]) << "face " << f;
        }
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}
