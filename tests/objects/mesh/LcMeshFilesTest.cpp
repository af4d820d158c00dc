// Loading editable meshes from files and exporting them again.

#include "objects/mesh/LcMesh.h"

#include "app/LcConnection.h"
#include "common/LcFbxSession.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"
#include "support/ReaderCases.h"
#include "support/TestText.h"

#include <QDir>
#include <QDirIterator>

#include <iostream>
#include <QFile>
#include <QTimer>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// A quad and a triangle sharing an edge, with texture coordinates; the
// triangle's texture indices differ from its vertex indices.
const char* quadAndTriangleObj =
    "# test\r\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0.5 0.25\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\n"
    "f 1/1 2/2 3/3 4/4\n"
    "f 2/2 5/5 -3/3\n";

// Plain copies of the mesh's geometry, so a state can still be compared after the mesh was loaded
// anew. Equality is exact and depends on order: the same shape with renumbered vertices counts as
// different, which is why cornerGeometry exists.
struct MeshSnapshot
{
    std::vector<std::array<float, 3>> positions;
    std::vector<std::vector<int>> faces;
    std::vector<std::vector<std::array<float, 2>>> faceUVs;  // per corner, (-1, -1) for none
    bool operator==(const MeshSnapshot& o) const
    {
        return positions == o.positions && faces == o.faces && faceUVs == o.faceUVs;
    }
};

// Faces as corner positions and UVs in corner order, and the sorted
// positions: what must survive a format that renumbers vertices.
using CornerGeometry = std::vector<std::vector<std::array<float, 5>>>;
// One list per face and a last one with all positions, so a vertex that no face uses, or one
// stored twice, still shows. The quad and triangle file gives lists of 4, 3 and 5 entries. Vertex
// numbers drop out, but the order of the faces and the first corner of each still count.
CornerGeometry cornerGeometry(const MeshSnapshot& s)
{
    CornerGeometry g;
    for (size_t f = 0; f < s.faces.size(); ++f)
    {
        g.emplace_back();
        for (size_t k = 0; k < s.faces[f].size(); ++k)
        {
            const auto& p = s.positions[size_t(s.faces[f][k])];
            g.back().push_back({p[0], p[1], p[2], s.faceUVs[f][k][0], s.faceUVs[f][k][1]});
        }
    }
    auto sorted = s.positions;
    std::sort(sorted.begin(), sorted.end());
    // Positions have no texture coordinate, so two zeros fill them up to the five numbers of a
    // corner.
    g.emplace_back();
    for (const auto& p : sorted)
        g.back().push_back({p[0], p[1], p[2], 0, 0});
    return g;
}

MeshSnapshot snapshot(const LcMesh& mesh)
{
    MeshSnapshot s;
    for (const auto& v : mesh.vertices)
        s.positions.push_back({v.position.x, v.position.y, v.position.z});
    for (const auto& f : mesh.faces)
    {
        // Just count corners are copied, since the fourth slot of a triangle is not a corner.
        s.faces.emplace_back(f.vertices, f.vertices + f.count);
        std::vector<std::array<float, 2>> uvs;
        for (int k = 0; k < f.count; ++k)
        {
            // The index is replaced by the coordinate it names, so a file that stores the
            // coordinates in another order still compares equal.
            const int t = f.texCoords[k];
            uvs.push_back(t >= 0 ? std::array<float, 2>{mesh.texCoords[size_t(t)].u, mesh.texCoords[size_t(t)].v}
                                 : std::array<float, 2>{-1, -1});
        }
        s.faceUVs.push_back(uvs);
    }
    return s;
}

class LcMeshFiles : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        scene = new LcScene(interface, nullptr);
        // The connection gets its scene before the mesh is built on it.
        connection->scene = scene;
        mesh = new LcMesh("patch", nullptr, 0, connection);
    }
    void TearDown() override
    {
        // Taken down in reverse: the mesh first, as it was given the connection, then the pointer
        // to the scene, so that the connection does not hold a deleted one, then the scene. The
        // base class comes last because it provides the connection.
        delete mesh;
        connection->scene = nullptr;
        delete scene;
        HubFixture::TearDown();
    }
    // Writes into the hub's own folder and replaces a file of the same name, so loops can reuse a
    // name. The content is a byte array and may hold zero bytes.
    QString file(const QString& name, const QByteArray& content)
    {
        const QString path = QDir(hub->path()).filePath(name);
        writeFile(path, content);
        return path;
    }
    QString path(const QString& name) const { return QDir(hub->path()).filePath(name); }

    LcScene* scene = nullptr;
    LcMesh* mesh = nullptr;
};
} // namespace

TEST_F(LcMeshFiles, ObjLoadsQuadsTrianglesAndTextureCoordinates)
{
    ASSERT_TRUE(mesh->loadFromFile(file("a.obj", quadAndTriangleObj), true));
    EXPECT_EQ(mesh->vertexCount, 5u);
    EXPECT_EQ(mesh->faceCount, 2u);
    // The quad has four edges and the triangle three, and the one between vertices 1 and 2 is
    // shared: 4 + 3 - 1 = 6.
    EXPECT_EQ(mesh->edgeCount, 6u);
    EXPECT_EQ(mesh->texCoordCount, 5u);
    const MeshSnapshot s = snapshot(*mesh);
    // The file counts from 1, and a negative index counts back from the last vertex: with five
    // vertices -3 is the third, here index 2.
    EXPECT_EQ(s.faces, (std::vector<std::vector<int>>{{0, 1, 2, 3}, {1, 4, 2}}));
    EXPECT_EQ(s.faceUVs[1][1], (std::array<float, 2>{0.5f, 0.5f}));
    EXPECT_EQ(mesh->filePath, path("a.obj"));
}

TEST_F(LcMeshFiles, RoundTripsKeepPositionsFacesUVsAndCornerOrder)
{
    // OBJ -> mesh -> OBJ and OBJ -> mesh -> FBX -> mesh -> FBX, in both axis frames.
    for (bool yUp : {true, false})
        for (const char* format : {"obj", "fbx"})
        {
            SCOPED_TRACE(std::string(format) + (yUp ? " y-up" : " z-up"));
            // The scene's axis setting applies to loading and to exporting, so it is set before
            // either and stays the same for the whole round.
            scene->yUp = yUp;
            ASSERT_TRUE(mesh->loadFromFile(file("in.obj", quadAndTriangleObj), true));
            const MeshSnapshot loaded = snapshot(*mesh);
            if (!yUp)
            {
                // Z-up: (x, y, z) becomes (x, z, y) and corners are reversed.
                EXPECT_EQ(loaded.positions[4], (std::array<float, 3>{2, 0.25f, 0.5f}));
                // Exchanging two axes mirrors the mesh, so without the reversed corners each face
                // would look to the other side.
                EXPECT_EQ(loaded.faces[0], (std::vector<int>{3, 2, 1, 0}));
            }
            const QString first = path(QString("first.") + format), second = path(QString("second.") + format);
            ASSERT_TRUE(mesh->exportToFile(first));
            // A successful export makes the written file the mesh's file.
            EXPECT_EQ(mesh->filePath, first);
            LcMesh again("again", nullptr, 0, connection);
            ASSERT_TRUE(again.loadFromFile(first, true));
            // The coordinates are 0, 1, 2 and binary fractions such as 0.25, which a text format
            // can return without rounding, so exact comparison is enough.
            EXPECT_EQ(cornerGeometry(snapshot(again)), cornerGeometry(loaded));
            ASSERT_TRUE(again.exportToFile(second));
            LcMesh third("third", nullptr, 0, connection);
            ASSERT_TRUE(third.loadFromFile(second, true));
            // The second generation shows that what was written from a reloaded mesh still holds
            // the same geometry, so an axis or winding change applied on one side only would show.
            EXPECT_EQ(cornerGeometry(snapshot(third)), cornerGeometry(loaded));
            if (QByteArray(format) == "obj")
            {
                // OBJ keeps the vertex numbering, and the files are equal.
                EXPECT_EQ(snapshot(again), loaded);
                QFile a(first), b(second);
                ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
                EXPECT_EQ(a.readAll(), b.readAll());
            }
        }
}

TEST_F(LcMeshFiles, FbxExportIsReadByAssimp)
{
    ASSERT_TRUE(mesh->loadFromFile(file("in.obj", quadAndTriangleObj), true));
    mesh->faces[1].texCoords[0] = -1;  // a corner without texture coordinate
    // Cleared after loading, so the one warning counted below belongs to the export and stands for
    // the corner whose texture index was removed.
    hub->clearLogFile();
    ASSERT_TRUE(mesh->exportToFile(path("out.fbx")));
    EXPECT_EQ(hub->logText().count("Warning:"), 1) << hub->logText().toStdString();
    Assimp::Importer importer;
    // With no post-processing flags Assimp leaves the quad as it is, hence two faces and not
    // three. The scene belongs to the importer and lives as long as it does.
    const aiScene* read = importer.ReadFile(path("out.fbx").toStdString(), 0);
    ASSERT_NE(read, nullptr) << importer.GetErrorString();
    ASSERT_EQ(read->mNumMeshes, 1u);
    EXPECT_EQ(read->mMeshes[0]->mNumFaces, 2u);
    // One corner without a coordinate does not cost the mesh its whole texture channel.
    EXPECT_NE(read->mMeshes[0]->mTextureCoords[0], nullptr);
}

TEST_F(LcMeshFiles, LargePolygonsAreSplitWithOneWarning)
{
    const QByteArray pentagonAndHexagon = "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 1 2 0\nv -1 1 0\n"
                                          "v 0 0 1\nv 1 0 1\nv 2 1 1\nv 1 2 1\nv 0 2 1\nv -1 1 1\n"
                                          "f 1 2 3 4 5\nf 6 7 8 9 10 11\nf 1 2\n";
    // The same three faces in each format. OBJ counts its vertices from 1, OFF and PLY from 0, so
    // 1 2 3 4 5 there is 0 1 2 3 4 here.
    for (const char* suffix : {"obj", "off", "ply"})
    {
        SCOPED_TRACE(suffix);
        QByteArray content = pentagonAndHexagon;
        if (QByteArray(suffix) == "off")
            content = "OFF\n11 3 0\n0 0 0\n2 0 0\n3 1 0\n1 2 0\n-1 1 0\n0 0 1\n1 0 1\n2 1 1\n1 2 1\n0 2 1\n-1 1 1\n"
                      "5 0 1 2 3 4\n6 5 6 7 8 9 10\n2 0 1\n";
        else if (QByteArray(suffix) == "ply")
            content = "ply\nformat ascii 1.0\nelement vertex 11\nproperty float x\nproperty float y\nproperty float z\n"
                      "element face 3\nproperty list uchar int vertex_indices\nend_header\n"
                      "0 0 0\n2 0 0\n3 1 0\n1 2 0\n-1 1 0\n0 0 1\n1 0 1\n2 1 1\n1 2 1\n0 2 1\n-1 1 1\n"
                      "5 0 1 2 3 4\n6 5 6 7 8 9 10\n2 0 1\n";
        // The log is emptied for each format, as the warnings of the one before would be counted
        // again.
        hub->clearLogFile();
        ASSERT_TRUE(mesh->loadFromFile(file(QString("ngon.") + suffix, content), true));
        EXPECT_EQ(mesh->faceCount, 3u + 4u);  // 5 - 2 and 6 - 2 triangles; the two-corner face adds none
        // One line for the split, one for the face left out.
        EXPECT_EQ(hub->logText().count("Warning:"), 2);
        // Every triangle keeps the polygon's winding (+z).
        for (const auto& f : mesh->faces)
        {
            const Point3 a = mesh->vertices[size_t(f.vertices[0])].position;
            const Point3 b = mesh->vertices[size_t(f.vertices[1])].position;
            const Point3 c = mesh->vertices[size_t(f.vertices[2])].position;
            const Point3 u = b - a, v = c - a;
            // The z part of the cross product is twice the signed area seen from +z, so a triangle
            // without area fails along with a reversed one.
            EXPECT_GT(u.x * v.y - u.y * v.x, 0.0f);
        }
    }
}

// Faces that name a vertex twice are cut into the loops they walk, so the
// loaded mesh keeps distinct corners in every face; texture indices stay
// with their corners.
TEST_F(LcMeshFiles, FacesWithRepeatedCornersKeepTheMeshValid)
{
    // Six vertices: a unit square 1-2-3-4 and two more beyond its corner 3.
    const QByteArray head = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 1 0\nv 2 2 0\n"
                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\nvt 0.7 0.7\n";
    struct Case
    {
        const char* name;
        const char* faces;
        std::vector<std::vector<int>> expected;  // 0-based corners of the loaded faces
        int warnings;
    };
    // A loop is cut off as soon as the walk returns to a vertex. In the pinched outline 1 2 3 5 6
    // 3 the second 3 closes 3 5 6, which comes out first as {2, 4, 5}, and 1 2 3 remains as {0, 1,
    // 2}. In 1 2 1 3 both loops have just two corners, so no face is left.
    const Case cases[] = {
        {"repeat beside itself", "f 1/1 2/2 2/2 3/3\n", {{0, 1, 2}}, 1},
        {"last corner repeats the first", "f 1/1 2/2 3/3 1/1\n", {{0, 1, 2}}, 1},
        {"quad with a doubled corner", "f 1/1 2/2 3/3 3/3 4/4\n", {{0, 1, 2, 3}}, 1},
        {"pinched outline", "f 1/1 2/2 3/3 5/5 6/6 3/3\n", {{2, 4, 5}, {0, 1, 2}}, 1},
        {"nothing left", "f 1/1 2/2 1/1 3/3\nf 4/4 4/4 4/4\n", {}, 2},
        {"clean faces untouched", "f 1/1 2/2 3/3 4/4\n", {{0, 1, 2, 3}}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        hub->clearLogFile();
        ASSERT_TRUE(mesh->loadFromFile(file("repeats.obj", head + c.faces), true));
        EXPECT_TRUE(meshInvariantsHold(*mesh));
        std::vector<std::vector<int>> faces;
        for (const auto& f : mesh->faces)
        {
            faces.emplace_back(f.vertices, f.vertices + f.count);
            for (int k = 0; k < f.count; ++k)
                EXPECT_EQ(f.texCoords[k], f.vertices[k]);  // vt n belongs to v n in this file
        }
        // The order of the faces is compared too, so a loop that was cut off has to stay before
        // the rest of its outline.
        EXPECT_EQ(faces, c.expected);
        EXPECT_EQ(hub->logText().count("Warning:"), c.warnings) << hub->logText().toStdString();
    }
    // The same rule holds for the other readers' faces.
    ASSERT_TRUE(mesh->loadFromFile(file("repeats.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n5 0 1 1 2 3\n"), true));
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    ASSERT_EQ(mesh->faces.size(), 1u);
    // Five corners with one repeated leave a quad. The repeat must go before large polygons are
    // split, since a split of all five would give three triangles.
    EXPECT_EQ(mesh->faces[0].count, 4);
    // Faces with no corners at all, one at the end of the corner list and
    // one where that list is empty, pass the cut untouched and are left out
    // with the other short faces.
    const struct
    {
        const char* name;
        const char* content;
        size_t faces;
    } emptyFaces[] = {
        {"after a triangle", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n0\n", 1},
        {"no corners in the file", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n0\n", 0},
    };
    // A face that begins at the very end of the corner list has no first corner to read, so its
    // count has to be looked at first.
    for (const auto& c : emptyFaces)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mesh->loadFromFile(file("empty.off", c.content), true)) << hub->logText().toStdString();
        EXPECT_TRUE(meshInvariantsHold(*mesh));
        EXPECT_EQ(mesh->faces.size(), c.faces);
    }
}

TEST_F(LcMeshFiles, SmallFilesOfEveryReader)
{
    for (const ReaderCase& c : readerCases())
    {
        SCOPED_TRACE(c.name);
        hub->clearLogFile();
        hub->dialogs.calls.clear();
        const bool loaded = mesh->loadFromFile(file(c.fileName, c.content), true);
        const QString log = hub->logText();
        ASSERT_EQ(loaded, c.loads) << log.toStdString();
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        // A failed load shows exactly one message, and the counts in the table apply only to files
        // that load.
        if (!c.loads)
        {
            EXPECT_EQ(hub->dialogs.callsOf("message").size(), 1);
            continue;
        }
        EXPECT_EQ(mesh->vertexCount, c.vertices);
        uint32_t triangles = 0;
        double area = 0;
        for (const auto& f : mesh->faces)
        {
            // A quad counts as two triangles, so the expected number holds whether a reader keeps
            // quads or splits them.
            triangles += uint32_t(f.count - 2);
            // The face is fanned out from corner 0, a quad as 0 1 2 and 0 2 3, and each piece adds
            // half the length of its cross product. A unit square gives 0.5 + 0.5 = 1.
            for (int k = 1; k + 1 < f.count; ++k)
            {
                const Point3 a = mesh->vertices[size_t(f.vertices[0])].position;
                const Point3 u = mesh->vertices[size_t(f.vertices[k])].position - a;
                const Point3 v = mesh->vertices[size_t(f.vertices[k + 1])].position - a;
                area += 0.5 * double(u.cross(v).length());
            }
        }
        EXPECT_EQ(triangles, c.triangles);
        EXPECT_NEAR(area, c.area, 1e-5);
    }
}

TEST_F(LcMeshFiles, StlCornersAreMerged)
{
    const QByteArray stl = "solid s\n"
                           "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
                           "facet normal 0 0 1\nouter loop\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
                           "endsolid s\n";
    // The suffix is in capitals here and still has to select the STL reader.
    ASSERT_TRUE(mesh->loadFromFile(file("two.STL", stl), true));
    // STL repeats the corners for each facet. Of the six listed, (1, 0, 0) and (0, 1, 0) occur
    // twice, which leaves 4 vertices and 3 + 3 - 1 = 5 edges; unmerged, the facets would share
    // nothing.
    EXPECT_EQ(mesh->vertexCount, 4u);
    EXPECT_EQ(mesh->faceCount, 2u);
    EXPECT_EQ(mesh->edgeCount, 5u);
}

TEST_F(LcMeshFiles, FailedLoadsLeaveTheMeshAsItWas)
{
    ASSERT_TRUE(mesh->loadFromFile(file("good.obj", quadAndTriangleObj), true));
    const MeshSnapshot before = snapshot(*mesh);
    const QString fifo = path("pipe.obj");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
    // loader has to turn it away beforehand or the test would hang.
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    // The bad indices lie one past the end: 4 of three vertices in OBJ, which counts from 1, and 3
    // of three in OFF, which counts from 0. The OFF header promises 4000000000 vertices, more than
    // a signed 32-bit number holds, and supplies one, so the count cannot be taken at its word. A
    // null alert stands for the message about the format.
    struct Case
    {
        const char* name;
        QString path;
        const char* alert;
    } cases[] = {
        {"missing", path("missing.obj"), "Failed to load the file!"},
        {"fifo", fifo, "Failed to load the file!"},
        {"bad index", file("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n"), "Failed to load the file!"},
        {"bad uv index", file("baduv.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/2\n"), "Failed to load the file!"},
        {"short vertex", file("short.obj", "v 0\n"), "Failed to load the file!"},
        {"off counts", file("huge.off", "OFF\n4000000000 1 0\n0 0 0\n"), "Failed to load the file!"},
        {"off index", file("idx.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n"), "Failed to load the file!"},
        {"ply no x", file("nox.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float y\nend_header\n1\n"), "Failed to load the file!"},
        {"empty stl", file("short.stl", QByteArray(84, 0) + "x"), "Failed to load the file!"},  // 0 facets
        {"empty obj", file("empty.obj", ""), "Failed to load the file!"},
        {"cornerless face", file("f.obj", "v 0 0 0\nf\n"), "Failed to load the file!"},
        {"old fbx", file("old.fbx", "; FBX 6.1.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 6100\n}\n"), "Failed to load the file!"},
        {"3ds", file("x.3ds", "junk"), nullptr},
        // Crashes Assimp's FBX reader (in its own process).
        {"crashing fbx", QStringLiteral(ZV_SOURCE_DIR "/tests/common/data/damaged-ascii-7500.fbx"), "Failed to load the file!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        hub->dialogs.calls.clear();
        EXPECT_FALSE(mesh->loadFromFile(c.path, true));
        // Each case is compared with the state from before the first one, so a load must not touch
        // the mesh until the whole file has been read and checked.
        EXPECT_EQ(snapshot(*mesh), before);
        EXPECT_EQ(mesh->filePath, path("good.obj"));
        ASSERT_EQ(hub->dialogs.callsOf("message").size(), 1);
        EXPECT_EQ(hub->dialogs.callsOf("message")[0].text,
                  c.alert ? QString(c.alert) : QString("Invalid mesh file format: 3ds"));
    }
}

// Escape while the FBX import program still reads: the mesh stays as it was
// and no alert is shown.
TEST_F(LcMeshFiles, EscapeCancelsAnFbxImport)
{
    ASSERT_TRUE(mesh->loadFromFile(file("good.obj", quadAndTriangleObj), true));
    const MeshSnapshot before = snapshot(*mesh);
    // Stands in for the program that reads FBX files and keeps the load waiting. With exec the
    // shell becomes the sleep itself, so ending the started process leaves no child running.
    const QString slow = file("slow-import", "#!/bin/sh\nexec sleep 60\n");
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    LcFbxSession::setImportProgram(slow);
    {
        // The block ends the writer's session before the file is loaded. Writing works although
        // the import program has been replaced, so the setting concerns reading alone.
        LcFbxSession writer("w");
        LcFbxWriterMesh& tri = writer.addMesh("tri_node", "tri");
        // Nine numbers are three points of x, y and z; the sizes say how many entries of
        // polygonVertices each polygon takes.
        tri.controlPoints = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        tri.polygonSizes = {3};
        tri.polygonVertices = {0, 1, 2};
        ASSERT_TRUE(writer.exportFile(path("tri.fbx")));
    }
    hub->dialogs.calls.clear();
    // Escape pressed again and again: it counts only once the progress runs.
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [this]() { interface->requestCancel(); });
    // A timer fires only while events are processed, so the load has to keep doing that while it
    // waits for the program; otherwise no press would arrive.
    escape.start(20);
    const bool loaded = mesh->loadFromFile(path("tri.fbx"), true);
    // Stopped before the second load below, which a further press would cancel as well.
    escape.stop();
    // The setting is static and outlasts the session objects, so it is put back before the last
    // load, which needs the real program.
    LcFbxSession::setImportProgram(QString());
    EXPECT_FALSE(loaded);
    EXPECT_EQ(snapshot(*mesh), before);
    EXPECT_EQ(mesh->filePath, path("good.obj"));
    EXPECT_TRUE(hub->dialogs.callsOf("message").isEmpty());
    // A cancelled load must also take its progress display back to zero.
    EXPECT_EQ(interface->getProgressPercent(), 0);
    // Without Escape the same file loads.
    ASSERT_TRUE(mesh->loadFromFile(path("tri.fbx"), true));
    // The cancel request must not outlive the load it ended, or this one would stop too.
    EXPECT_EQ(mesh->faceCount, 1u);
}

TEST_F(LcMeshFiles, ExportFailuresAreReported)
{
    ASSERT_TRUE(mesh->loadFromFile(file("good.obj", quadAndTriangleObj), true));
    // A null alert leaves the text open; for the path without a suffix it is enough that the
    // export fails with one message.
    struct Case
    {
        QString path;
        const char* alert;
    } cases[] = {
        {path("mesh.3ds"), "Invalid mesh file format: 3ds"},
        {path("no/such/folder/mesh.obj"), "Cannot open file for writing!"},
        {path("no/such/folder/mesh.fbx"), "There was an error exporting the fbx scene!"},
        {"/dev/full", nullptr},  // no suffix
    };
    for (const Case& c : cases)
    {
        hub->dialogs.calls.clear();
        EXPECT_FALSE(mesh->exportToFile(c.path)) << c.path.toStdString();
        ASSERT_EQ(hub->dialogs.callsOf("message").size(), 1);
        if (c.alert)
        {
            EXPECT_EQ(hub->dialogs.callsOf("message")[0].text, QString(c.alert));
        }
        // The path changes only on success, so after a failed export the mesh still belongs to the
        // file it was loaded from.
        EXPECT_EQ(mesh->filePath, path("good.obj"));
    }
    EXPECT_TRUE(hub->logText().contains("Error:"));
}

TEST_F(LcMeshFiles, AssimpTestModelsLoadOrFailCleanly)
{
    const QString root = "/usr/share/assimp/models";
    if (!QDir(root).exists())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    int loaded = 0, failed = 0;
    QDirIterator it(root, {"*.obj", "*.off", "*.ply", "*.stl", "*.fbx", "*.OBJ", "*.PLY", "*.STL", "*.FBX"},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString model = it.next();
        hub->dialogs.calls.clear();
        // Both outcomes are accepted, but each has a rule: a loaded mesh has corner indices below
        // its vertex count, and a failed load shows a single message with the general text.
        if (mesh->loadFromFile(model, true))
        {
            ++loaded;
            for (const auto& f : mesh->faces)
                for (int k = 0; k < f.count; ++k)
                    ASSERT_LT(f.vertices[k], int(mesh->vertexCount)) << model.toStdString();
        }
        else
        {
            ++failed;
            ASSERT_EQ(hub->dialogs.callsOf("message").size(), 1) << model.toStdString();
            EXPECT_EQ(hub->dialogs.callsOf("message")[0].text, "Failed to load the file!") << model.toStdString();
        }
        // Models in a folder named invalid have to be refused, so here a successful load without a
        // message is an error.
        if (model.contains("/invalid/"))
        {
            EXPECT_FALSE(hub->dialogs.callsOf("message").isEmpty()) << model.toStdString();
        }
    }
    // Without a lower bound the test would also pass if every model failed or the folder held
    // none.
    EXPECT_GT(loaded, 40);
    std::cout << loaded << " loaded, " << failed << " failed\n";
}
