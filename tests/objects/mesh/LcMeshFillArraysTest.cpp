// Filling a mesh from subdivision records.
#include "MeshTestScene.h"
#include "app/LcInterface.h"
#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"
#include "support/BenchMeshes.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"

#include <QProgressBar>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using CC = CatmullClarkMesh;

CC::Vertex vertex(float x, float y, float z)
{
    CC::Vertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// The corner count takes the full list length, while at most four corners are stored. A list of
// two therefore gives a record that claims two corners, which the refusal test relies on. Corners
// without a texture index get -1.
CC::Face face(std::vector<int32_t> corners, std::vector<int32_t> uvs = {})
{
    CC::Face f;
    f.cornerCount = int32_t(corners.size());
    for (size_t k = 0; k < corners.size() && k < 4; ++k) {
        f.vertices[k] = corners[k];
        f.texCoords[k] = k < uvs.size() ? uvs[k] : -1;
    }
    return f;
}

// A square of two quads and one triangle hanging off it, with texture
// coordinates per corner.
struct Records
{
    // Vertices 0 to 2 form the row y = 0, 3 to 5 the row y = 1, and 6 sits above 4 as the tip of
    // the triangle.
    std::vector<CC::Vertex> vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(2, 0, 0),
                                        vertex(0, 1, 0), vertex(1, 1, 0), vertex(2, 1, 0),
                                        vertex(1, 2, 0)};
    // One coordinate per vertex, so a corner's texture index equals its vertex index; the
    // constructor fills in the values.
    std::vector<CC::TexCoord> uvs = std::vector<CC::TexCoord>(7);
    std::vector<CC::Face> faces = {face({0, 1, 4, 3}, {0, 1, 4, 3}), face({1, 2, 5, 4}, {1, 2, 5, 4}),
                                   face({3, 4, 6}, {3, 4, 6})};
    Records()
    {
        for (size_t i = 0; i < uvs.size(); ++i) {
            // x and y run from 0 to 2, so halving maps them to 0 to 1: vertex 5 at (2, 1) gets (1,
            // 0.5).
            uvs[i].u = vertices[i].x / 2;
            uvs[i].v = vertices[i].y / 2;
        }
    }
};

// A hub whose interface has a progress bar, recording every value shown.
struct ProgressHub
{
    ProgressHub() : interface(nullptr, nullptr, &bar, nullptr)
    {
        // Every value on the bar: the window paces it to a few a second.
        interface.progressBarRedrawMs = 0;
        // Qt emits valueChanged only when the value differs from the current one, so setting the
        // same value twice is recorded once.
        QObject::connect(&bar, &QProgressBar::valueChanged, [this](int v) { values.push_back(v); });
    }
    LcTestHub hub;  // temporary current folder for the log file
    // Declared before the interface, which receives its address: members are built in declaration
    // order and destroyed in reverse, so the bar outlives its user.
    QProgressBar bar;
    LcInterface interface;
    std::vector<int> values;
};

}  // namespace

TEST(LcMeshFillArrays, FillsTrianglesQuadsAndTextureCornersWithProgress)
{
    MeshTestScene env;
    ProgressHub progress;
    auto mesh = env.makeMesh();
    mesh->interface = &progress.interface;
    mesh->addVertexAt(Point3(9, 9, 9), false);  // gone after clearing
    // Leaves a backup in place, so that the check after the fill can show it was dropped along
    // with the old geometry.
    mesh->backupGeometry();
    Records r;
    ASSERT_TRUE(mesh->fillFromArrays(int32_t(r.vertices.size()), int32_t(r.uvs.size()),
                                     int32_t(r.faces.size()), r.vertices.data(), r.uvs.data(),
                                     r.faces.data(), true));
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    // Seven, not eight: the vertex added beforehand was cleared rather than kept in front of the
    // new ones.
    ASSERT_EQ(mesh->vertexCount, 7u);
    EXPECT_FALSE(mesh->geometryBackup);
    EXPECT_EQ(mesh->vertices[0].position, Point3(0, 0, 0));
    EXPECT_EQ(mesh->vertices[6].needsFaceSearch, 0);
    ASSERT_EQ(mesh->faceCount, 3u);
    EXPECT_EQ(mesh->faces[0].count, 4);
    EXPECT_EQ(mesh->faces[2].count, 3);
    // The faces have 4 + 4 + 3 = 11 sides; 1–4 and 3–4 are each shared by two faces, leaving 9
    // edges.
    EXPECT_EQ(mesh->edgeCount, 9u);
    ASSERT_EQ(mesh->texCoordCount, 7u);
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < mesh->faces[f].count; ++k)
            EXPECT_EQ(mesh->faces[f].texCoords[k], r.faces[f].texCoords[k]);
    // Vertex 5 has x = 2, which the records halve to 1.
    EXPECT_EQ(mesh->texCoords[5].u, 1.0f);
    // The whole sequence is compared, so a skipped, repeated or reordered stage fails. The 15
    // belongs to the texture stage: it is absent when no coordinates are passed.
    EXPECT_EQ(progress.values, (std::vector<int>{1, 15, 35, 50, 70, 80}));
    EXPECT_EQ(progress.interface.getLastProgressValue(), -1);  // ended
    const QString log = progress.hub.logText();
    for (const char* text : {"Fill mesh...", "Clear mesh...", "Add 7 vertices...",
                             "Add 7 texture coordinates...", "Add 3 faces...", "Create normals...",
                             "Generate render data..."})
        EXPECT_TRUE(log.contains(text)) << text;
}

TEST(LcMeshFillArrays, WithoutTextureCoordinatesNoneAreAdded)
{
    MeshTestScene env;
    ProgressHub progress;
    auto mesh = env.makeMesh();
    mesh->interface = &progress.interface;
    Records r;
    // The coordinate count is 0 although the array is passed and the records carry texture
    // indices, so the count alone must decide. The face count of 2 takes just the two quads.
    ASSERT_TRUE(mesh->fillFromArrays(int32_t(r.vertices.size()), 0, 2, r.vertices.data(),
                                     r.uvs.data(), r.faces.data(), true));
    EXPECT_EQ(mesh->texCoordCount, 0u);
    for (const LcMesh::Face& f : mesh->faces) {
        EXPECT_EQ(f.count, 4);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(f.texCoords[k], -1);
    }
    EXPECT_EQ(progress.values, (std::vector<int>{1, 35, 50, 70, 80}));
}

// A refused face gets no texture corners, and in particular does not pass
// them on to the face added before it.
TEST(LcMeshFillArrays, RefusedFacesKeepTheirTextureCornersToThemselves)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    Records r;
    // Three records must be refused: corner 99 lies past the seven vertices, -1 is negative, and
    // two corners make no face. Their texture index 6 is valid but unused by the accepted faces,
    // so a leak would show up as a 6.
    r.faces = {face({0, 1, 4, 3}, {0, 1, 4, 3}), face({1, 2, 99, 4}, {6, 6, 6, 6}),
               face({1, 2, -1}, {6, 6, 6}), face({1, 2}, {6, 6}), face({1, 2, 5, 4}, {1, 2, 5, 4})};
    ASSERT_TRUE(mesh->fillFromArrays(7, 7, int32_t(r.faces.size()), r.vertices.data(), r.uvs.data(),
                                     r.faces.data(), true));
    ASSERT_EQ(mesh->faceCount, 2u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(mesh->faces[0].texCoords[k], r.faces[0].texCoords[k]);
        // Records 1 to 3 are dropped, so record 4 becomes face 1 and the indices of mesh and
        // records no longer match.
        EXPECT_EQ(mesh->faces[1].texCoords[k], r.faces[4].texCoords[k]);
    }
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshFillArrays, EmptyArraysLeaveTheMeshUntouched)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    mesh->addVertexAt(Point3(1, 2, 3), false);
    Records r;
    LogCapture capture;
    EXPECT_FALSE(mesh->fillFromArrays(0, 7, 3, r.vertices.data(), r.uvs.data(), r.faces.data(), true));
    EXPECT_TRUE(capture.contains("No vertices to add!"));
    EXPECT_FALSE(mesh->fillFromArrays(7, 7, 0, r.vertices.data(), r.uvs.data(), r.faces.data(), true));
    EXPECT_TRUE(capture.contains("No faces to add!"));
    // Clearing was requested in both calls, yet the earlier vertex remains: the counts have to be
    // checked before anything is removed.
    EXPECT_EQ(mesh->vertexCount, 1u);
}

// One subdivision level of the bunny becomes a valid closed quad mesh.
TEST(LcMeshFillArrays, SubdividedBunnyIsAValidQuadMesh)
{
    bench::Mesh bunny;
    ASSERT_TRUE(bench::readObj(bench::defaultBunnyPath(), bunny));
    CC cc;
    for (size_t v = 0; v < bunny.positions.size(); v += 3)
        cc.addVertex(bunny.positions[v], bunny.positions[v + 1], bunny.positions[v + 2], 1);
    // A single dummy coordinate that every corner refers to through the zeros below; it is not
    // passed on to the mesh.
    cc.addTexCoord(0, 0);
    const int32_t zeros[3] = {0, 0, 0};
    for (size_t t = 0; t < bunny.faces.size(); t += 3) {
        const int32_t c[3] = {int32_t(bunny.faces[t]), int32_t(bunny.faces[t + 1]),
                              int32_t(bunny.faces[t + 2])};
        cc.addFace(3, c, zeros, 1);
    }
    cc.subdivideLevel(false);
    MeshTestScene env;
    auto mesh = env.makeMesh();
    // The coordinate pointer may be null here because its count is 0. The faces come from
    // newFaces, where the subdivision leaves its result.
    ASSERT_TRUE(mesh->fillFromArrays(int32_t(cc.vertices.size()), 0, int32_t(cc.newFaces.size()),
                                     cc.vertices.data(), nullptr, cc.newFaces.data(), true));
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    // Catmull-Clark splits a triangle into one quad per corner, hence three per triangle.
    EXPECT_EQ(mesh->faceCount, 3 * bunny.triangleCount());
    for (const LcMesh::Face& f : mesh->faces)
        ASSERT_EQ(f.count, 4);
    // On a closed surface each edge is shared by two faces, so F quads with 4F sides have 2F
    // edges.
    EXPECT_EQ(mesh->edgeCount, 2 * mesh->faceCount);
    // Euler's formula for a closed surface without handles. The signed casts matter because
    // vertices minus edges is negative here and would wrap around in unsigned arithmetic.
    EXPECT_EQ(long(mesh->vertexCount) - long(mesh->edgeCount) + long(mesh->faceCount), 2);
}
