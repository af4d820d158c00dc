// Finding the mirror images of vertices, edges and faces across the scene's
// active symmetry plane ("x" by default: the plane x = 0).
#include "app/LcConnection.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace
{
struct SymmetryScene
{
    SymmetryScene() : scene(hub.interface, nullptr), connection(&scene, hub.interface, nullptr) {}

    std::unique_ptr<LcMesh> build(const std::vector<Point3>& positions,
                                  const std::vector<std::pair<int, int>>& edgePairs,
                                  const std::vector<std::array<int, 5>>& faceList = {})
    {
        auto mesh = std::make_unique<LcMesh>("mesh", nullptr, 0, &connection);
        for (const Point3& p : positions)
            mesh->addVertex(p, Point3(0, 0, 1), false);
        for (const auto& e : edgePairs)
            mesh->addEdge(e.first, e.second, false, false);
        for (const auto& f : faceList)
            mesh->createFace(f[0], f[1], f[2], f[3], f[4], false);
        return mesh;
    }

    LcTestHub hub;
    LcScene scene;
    LcConnection connection;
};
}  // namespace

TEST(MeshSymmetryTest, Vertices)
{
    SymmetryScene s;
    // 1 and 3 coincide at the mirror image of 0; 2 lies on the plane.
    auto mesh = s.build({Point3(1, 0, 0), Point3(-1, 0, 0), Point3(0, 1, 0), Point3(-1, 0, 0),
                         Point3(2, 5, 0), Point3(-2.5f, 5, 0)},
                        {});
    struct
    {
        int vertex;
        float tolerance;
        int expected;
    } cases[] = {
        {0, 0.1f, 1},   // the lower of two coinciding vertices
        {3, 0.1f, 0},
        {2, 0.1f, 2},   // on the plane: its own mirror image
        {2, 0.0f, 2},   // an exact match needs no tolerance
        {4, 0.5f, 5},   // exactly at the tolerance: matches (at most)
        {4, 0.49f, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mesh->findSymmetricVertex(c.vertex, c.tolerance), c.expected) << c.vertex;
    EXPECT_EQ(mesh->findSymmetricVertexOfPoint(Point3(1.05f, 0, 0), 0.1f), 1);
    EXPECT_EQ(mesh->findSymmetricVertexOfPoint(Point3(3, 0, 0), 0.1f), -1);

    // A negative tolerance means the scene's: 100 thousandths of a unit.
    s.scene.symmetryTolerance = 100;
    EXPECT_EQ(mesh->findSymmetricVertexOfPoint(Point3(1.05f, 0, 0), -1), 1);
    EXPECT_EQ(mesh->findSymmetricVertexOfPoint(Point3(1.2f, 0, 0), -1), -1);

    // Without an active plane every vertex mirrors onto itself.
    s.scene.activeSymmetryPlane = nullptr;
    EXPECT_EQ(mesh->findSymmetricVertex(0, 0.1f), 0);
    EXPECT_EQ(mesh->findSymmetricVertex(3, 0.1f), 1);  // a lower vertex at the same place

    auto empty = s.build({}, {});
    EXPECT_EQ(empty->findSymmetricVertexOfPoint(Point3(), 1.0f), -1);
}

TEST(MeshSymmetryTest, Edges)
{
    SymmetryScene s;
    auto mesh = s.build({Point3(1, 0, 0), Point3(2, 1, 0),     // 0–1 on the right
                         Point3(-2, 1, 0), Point3(-1, 0, 0),   // its mirror, ends swapped
                         Point3(0, 3, 0), Point3(0, 4, 0),     // in the plane
                         Point3(-1, 6, 0), Point3(1, 6, 0),    // across the plane
                         Point3(2.5f, 1, 0)},
                        {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 8}});
    EXPECT_EQ(mesh->findSymmetricEdge(0, 0.1f, -1), 1);  // crossed pairing
    EXPECT_EQ(mesh->findSymmetricEdge(1, 0.1f, -1), 0);
    EXPECT_EQ(mesh->findSymmetricEdge(0, 0.1f, 2), -1);  // the match uses the excluded vertex
    // Edges that are their own mirror image never match themselves.
    EXPECT_EQ(mesh->findSymmetricEdge(2, 0.1f, -1), -1);
    EXPECT_EQ(mesh->findSymmetricEdge(3, 0.1f, -1), -1);
    // Edge 4's far end mirrors 0.5 away from edge 1's end.
    EXPECT_EQ(mesh->findSymmetricEdge(4, 0.5f, 0), -1);
    EXPECT_EQ(mesh->findSymmetricEdge(4, 0.51f, 0), 1);
}

TEST(MeshSymmetryTest, EdgeToleranceIsStrict)
{
    SymmetryScene s;
    auto mesh = s.build({Point3(1, 0, 0), Point3(1, 1, 0), Point3(-1.5f, 0, 0),
                         Point3(-1.5f, 1, 0), Point3(-1, 0, 0), Point3(-1, 1, 0)},
                        {{0, 1}, {2, 3}, {4, 5}});
    EXPECT_EQ(mesh->findSymmetricEdge(0, 0.5f, 4), -1);  // 0.5 away: not below 0.5
    EXPECT_EQ(mesh->findSymmetricEdge(0, 0.51f, 4), 1);
    EXPECT_EQ(mesh->findSymmetricEdge(0, 0.0f, -1), -1); // a zero tolerance never matches
    EXPECT_EQ(mesh->findSymmetricEdge(0, 0.01f, -1), 2);
}

TEST(MeshSymmetryTest, FacesReturnTheLastMatchAndLogIt)
{
    SymmetryScene s;
    // Quad 0 on the right; quads 1 and 2 both sit at its mirror image;
    // triangle 3 on the right, triangle 4 its mirror.
    auto mesh = s.build({Point3(1, 0, 0), Point3(2, 0, 0), Point3(2, 1, 0), Point3(1, 1, 0),
                         Point3(-1, 0, 0), Point3(-2, 0, 0), Point3(-2, 1, 0), Point3(-1, 1, 0),
                         Point3(-1, 0, 0.25f), Point3(-2, 0, 0.25f), Point3(-2, 1, 0.25f),
                         Point3(-1, 1, 0.25f), Point3(1, 3, 0), Point3(2, 3, 0),
                         Point3(1, 4, 0), Point3(-1, 3, 0), Point3(-2, 3, 0), Point3(-1, 4, 0)},
                        {}, {{4, 0, 1, 2, 3}, {4, 4, 7, 6, 5}, {4, 8, 11, 10, 9},
                             {3, 12, 13, 14, 0}, {3, 15, 17, 16, 0}});
    s.hub.clearLogFile();
    EXPECT_EQ(mesh->findSymmetricFace(0, 0.3f, -2), 2);  // the higher of two matches
    EXPECT_TRUE(s.hub.logText().contains("Returning 2")) << s.hub.logText().toStdString();
    EXPECT_EQ(mesh->findSymmetricFace(0, 0.1f, -2), 1);
    EXPECT_EQ(mesh->findSymmetricFace(0, 0.3f, 10), 1);  // quad 2 uses the excluded vertex
    EXPECT_EQ(mesh->findSymmetricFace(3, 0.1f, -2), 4);
    EXPECT_EQ(mesh->findSymmetricFace(4, 0.1f, -2), 3);
    // A corner exactly at the tolerance does not match; zero never matches.
    EXPECT_EQ(mesh->findSymmetricFace(0, 0.25f, 4), -1);
    EXPECT_EQ(mesh->findSymmetricFace(0, 0.0f, -2), -1);
    s.hub.clearLogFile();
    EXPECT_EQ(mesh->findSymmetricFace(0, 0.0f, -2), -1);
    EXPECT_TRUE(s.hub.logText().contains("Returning -1"));
}
