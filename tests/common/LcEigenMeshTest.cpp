// The matrix mesh: fill protocol, normals, statistics, quadrangulation,
// triangulation and export (read back by our readers and by Assimp).

#include "common/LcEigenMesh.h"
#include "common/LcGeometry.h"
#include "common/LcMeshFiles.h"
#include "common/LcMeshRenderer.h"
#include "common/LcStlReader.h"

#include "support/TestText.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Catches what a mesh sends out through its hooks, so a test can look for a message or show that
// none came. The lambdas hold a pointer to this object, so it has to outlive the mesh and stay in
// place; the tests therefore declare the recorder before the mesh.
struct Recorder
{
    QStringList lines, asserts, alerts;
    bool yUp = true;
    LcMeshHooks hooks()
    {
        LcMeshHooks h;
        h.line = [this](const QString& text) { lines << text; };
        // Drops the source line number and keeps "expression @ file", so the expected texts don't
        // change when code moves within the file.
        h.assertFailed = [this](const char* expression, const char* file, int) {
            asserts << QString(expression) + " @ " + file;
        };
        h.alert = [this](const QString& text) { alerts << text; };
        // Reads the member at the time of the call, so yUp may still be changed after hooks() has
        // been taken.
        h.yUp = [this]() { return yUp; };
        return h;
    }
};

// Fills a mesh by the producers' protocol.
void fill(LcEigenMesh& mesh, const std::vector<std::array<double, 3>>& positions,
          const std::vector<std::vector<int>>& faces, uint32_t corners = 0, uint32_t texCoords = 0)
{
    // The order matters: vertices are sized before the corners are set, because setFaceVertex
    // ignores an index not below numVertices, and the normals come last because they need both
    // positions and faces.
    mesh.clear();
    mesh.enableTexCoords(texCoords > 0, texCoords);
    // The corners argument is only a lower bound for the matrix width. Faces of 4 and 3 corners
    // with corners = 5 give five columns, so every row then has unused entries behind its corner
    // count.
    for (const auto& f : faces)
        corners = std::max<uint32_t>(corners, uint32_t(f.size()));
    mesh.resizeVertices(uint32_t(positions.size()), false);
    mesh.resizeFaces(uint32_t(faces.size()), std::max<uint32_t>(corners, 3), false);
    for (size_t i = 0; i < positions.size(); ++i)
        mesh.setVertex(uint32_t(i), float(positions[i][0]), float(positions[i][1]), float(positions[i][2]));
    for (size_t i = 0; i < faces.size(); ++i)
    {
        mesh.setFaceCornerCount(uint32_t(i), uint32_t(faces[i].size()));
        for (size_t k = 0; k < faces[i].size(); ++k)
            mesh.setFaceVertex(uint32_t(i), uint32_t(k), faces[i][k]);
    }
    mesh.computeNormals();
    // Set by hand so that a test can see quadrangulate() and triangulate() switch it off again.
    mesh.visible = true;
}

// Returns just the corners within each face's corner count, so two meshes compare equal whatever
// stands in the unused columns.
std::vector<std::vector<int>> faceLists(const LcEigenMesh& mesh)
{
    std::vector<std::vector<int>> out;
    for (uint32_t i = 0; i < mesh.numFaces; ++i)
    {
        std::vector<int32_t> list;
        mesh.getFaceVertices(i, list);
        out.emplace_back(list.begin(), list.end());
    }
    return out;
}

// Convex, counter-clockwise seen from +z, in the plane z = 0.
const std::vector<std::array<double, 3>> pentagon = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}};
} // namespace

TEST(LcEigenMesh, QuadrangulateStartsAtTheFirstCornerOfValenceOtherThanFour)
{
    LcEigenMesh mesh;
    fill(mesh, pentagon, {{0, 1, 2, 3, 4}});
    mesh.quadrangulate();
    // The quad takes the starting corner and the next three, here 0, 1, 2, 3. What remains runs
    // from the quad's last corner round to its first, 3, 4, 0, and replaces the face in place,
    // while the quad is appended.
    EXPECT_EQ(faceLists(mesh), (std::vector<std::vector<int>>{{3, 4, 0}, {0, 1, 2, 3}}));
    EXPECT_FALSE(mesh.visible);

    // Corners 0 and 1 of the pentagon have valence 4, corner 2 has 3: the cut starts at corner 2.
    std::vector<std::array<double, 3>> points = pentagon;
    for (int i = 0; i < 4; ++i)
        points.push_back({double(i), -3.0, 0.0});
    fill(mesh, points,
         {{0, 1, 2, 3, 4}, {0, 5, 6, 1}, {0, 6, 7, 1}, {0, 7, 8, 1}, {2, 5, 6}});
    mesh.quadrangulate();
    // Starting at corner 2 the quad wraps round to 2, 3, 4, 0 and leaves 0, 1, 2 in row 0. The
    // mesh had five faces, so the first appended one has index 5.
    EXPECT_EQ(faceLists(mesh)[0], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(faceLists(mesh)[5], (std::vector<int>{2, 3, 4, 0}));

    // A heptagon ends as two quads and a triangle after two steps.
    std::vector<std::array<double, 3>> ring;
    for (int i = 0; i < 7; ++i)
        ring.push_back({std::cos(i * 0.9), std::sin(i * 0.9), 0.0});
    fill(mesh, ring, {{0, 1, 2, 3, 4, 5, 6}});
    mesh.quadrangulate();
    EXPECT_EQ(mesh.numFaces, 3u);
    // Each step takes two corners off the face: 7, then 5, then 3. The shrinking face keeps row 0
    // and the two quads follow it.
    EXPECT_EQ(mesh.cornerCounts, (std::vector<uint32_t>{3, 4, 4}));
}

TEST(LcEigenMesh, TriangulateKeepsWindingAndTextureIndices)
{
    LcEigenMesh mesh;
    // Two quads of a strip and a triangle; texture index = vertex index + 10.
    const std::vector<std::array<double, 3>> grid = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}};
    // The 17 texture coordinates make room for the indices 10 to 16 that the seven vertices get
    // below.
    fill(mesh, grid, {{0, 1, 4, 3}, {1, 2, 5, 4}, {2, 6, 5}}, 0, 17);
    // The offset of 10 keeps the two kinds of index apart: a split that copied a vertex index into
    // FTC, or paired the wrong corners, would show.
    for (uint32_t i = 0; i < mesh.numFaces; ++i)
        for (uint32_t k = 0; k < mesh.cornerCounts[i]; ++k)
            mesh.setFaceTexCoord(i, k, mesh.F(i, k) + 10);
    mesh.triangulate();
    // Each quad gives two triangles and the triangle stays: 2 + 2 + 1.
    EXPECT_EQ(mesh.numFaces, 5u);
    EXPECT_EQ(mesh.maxCorners, 3u);
    EXPECT_EQ(mesh.F.cols(), 3);
    EXPECT_FALSE(mesh.visible);
    for (uint32_t i = 0; i < mesh.numFaces; ++i)
    {
        EXPECT_EQ(mesh.cornerCounts[i], 3u);
        const Point3 a = mesh.getVertex(uint32_t(mesh.F(i, 0))), b = mesh.getVertex(uint32_t(mesh.F(i, 1))),
                     c = mesh.getVertex(uint32_t(mesh.F(i, 2)));
        // All points lie in z = 0 and the input runs counter-clockwise, so a triangle with
        // reversed corners would give a negative z here.
        EXPECT_GT(crossProduct(b - a, c - a).z, 0.0f) << i;  // +z winding kept
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(mesh.FTC(i, k), mesh.F(i, k) + 10);
    }
    // Triangles only: the faces stay, the mesh becomes invisible.
    fill(mesh, grid, {{2, 6, 5}});
    mesh.triangulate();
    EXPECT_EQ(faceLists(mesh), (std::vector<std::vector<int>>{{2, 6, 5}}));
    EXPECT_FALSE(mesh.visible);
}

TEST(LcEigenMesh, StatisticsOfTheUnitRightTriangle)
{
    LcEigenMesh mesh;
    fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    LcMeshStatistics s;
    mesh.computeStats(s);
    const float r2 = std::sqrt(2.0f);
    EXPECT_FLOAT_EQ(s.totalArea, 0.5f);
    EXPECT_FLOAT_EQ(s.averageArea, 0.5f);
    EXPECT_FLOAT_EQ(s.maxArea, 0.5f);
    // The bounding box is 1 by 1 by 0, so the product is 0, which is below the real smallest area
    // of 0.5.
    EXPECT_FLOAT_EQ(s.minArea, 0.0f);  // the size product of a flat mesh
    EXPECT_FLOAT_EQ(s.minPerimeter, 2 + r2);
    EXPECT_FLOAT_EQ(s.maxPerimeter, 2 + r2);
    EXPECT_FLOAT_EQ(s.minEdgeLength, 1.0f);
    EXPECT_FLOAT_EQ(s.maxEdgeLength, r2);
    // The edges are 1, 1 and the square root of 2, about 3.414 together, so the average is about
    // 1.138.
    EXPECT_FLOAT_EQ(s.averageEdgeLength, (2 + r2) / 3);
    EXPECT_FLOAT_EQ(s.centroid[0], 1.0f / 3);
    EXPECT_FLOAT_EQ(s.boxExtent[1], 1.0f);

    // A mesh without faces leaves the record alone.
    LcMeshStatistics untouched;
    untouched.totalArea = 7;
    LcEigenMesh empty;
    empty.computeStats(untouched);
    EXPECT_EQ(untouched.totalArea, 7);
}

TEST(LcEigenMesh, FlipNormalsAndNeighbours)
{
    Recorder recorder;
    LcEigenMesh mesh(recorder.hooks());
    // Vertex 4 belongs to no face, and the width of 5 leaves unused columns: from column 4 on in
    // the quad's row, from column 3 on in the triangle's.
    fill(mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2, 3}, {0, 1, 2}}, 5);
    mesh.F(1, 3) = 4;  // beyond the face's corner count
    // The warning comes from the computeNormals() inside fill, before the line above wrote a 4
    // into the unused column.
    EXPECT_TRUE(recorder.lines.contains("Warning: Unconnected vertex found! 4"));
    // A vertex without faces has no sum to normalise and gets the fixed unit normal (1, 0, 0).
    EXPECT_EQ(mesh.N.row(4), Eigen::RowVector3d(1, 0, 0));
    EXPECT_NEAR(mesh.N(0, 2), 1.0, 1e-6);
    // Reverses each row only up to its corner count, so the 4 in the unused column stays put, and
    // brings face and vertex normals up to date without a further call.
    mesh.flipFaces();
    EXPECT_EQ(faceLists(mesh), (std::vector<std::vector<int>>{{3, 2, 1, 0}, {2, 1, 0}}));
    EXPECT_EQ(mesh.F(1, 3), 4);
    EXPECT_NEAR(mesh.N(0, 2), -1.0, 1e-6);
    EXPECT_NEAR(mesh.FN(0, 2), -1.0, 1e-6);

    std::vector<std::vector<int32_t>> neighbours;
    mesh.getVertexNeighbours(neighbours);
    // Neighbours are all the other corners of the faces a vertex is in, not just those joined to
    // it by an edge: vertex 1 lies diagonally opposite vertex 3 in the quad. They come in the
    // flipped face's order.
    EXPECT_EQ(neighbours[3], (std::vector<int32_t>{2, 1, 0}));
    // Vertex 4 stands only in an unused column, which doesn't count as use.
    EXPECT_TRUE(neighbours[4].empty());

    // An index equal to numVertices is ignored by setFaceVertex.
    mesh.setFaceVertex(0, 0, 5);
    EXPECT_EQ(mesh.F(0, 0), 3);
}

TEST(LcEigenMesh, FacesOutOfRangeAreReportedAndSkipped)
{
    Recorder recorder;
    LcEigenMesh mesh(recorder.hooks());
    fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}});
    // setFaceVertex would refuse the 7, so the test writes to the matrix directly. Each of the two
    // faces gets one bad index, one too large and one negative.
    mesh.F(1, 2) = 7;  // written past the check, as a faulty producer might
    mesh.F(0, 0) = -1;
    // The pass inside fill saw valid indices, so the normals must be computed again for the checks
    // to meet the bad ones.
    mesh.computeNormals();
    EXPECT_TRUE(recorder.asserts.contains("F(i,2) < numVertices @ src\\common\\eigenmesh")) << recorder.asserts.join("\n").toStdString();
    EXPECT_TRUE(recorder.asserts.contains("F(i,0) >= 0 @ src\\common\\eigenmesh"));
    // fill had given this face a +z normal; a skipped face has its row reset to zero and keeps no
    // stale value.
    EXPECT_EQ(mesh.FN.row(1), Eigen::RowVector3d::Zero());
    mesh.buildRenderData();  // faces out of range are not handed to the renderer
    // Both faces are bad, so nothing at all is left to draw.
    EXPECT_TRUE(mesh.renderer->polygonLists.empty());
}

TEST(LcEigenMesh, VertexNormalsEqualOneSerialPassOverTheFaces)
{
    // A bumpy 160 x 160 grid of quads, every third one split into two
    // triangles, one vertex used by no face and one face repeating a
    // corner: large enough for the parallel counting and placing to run on
    // many threads. The normals must be those of the plain serial sum of
    // the face normals in face order, bit for bit.
    Recorder recorder;
    LcEigenMesh mesh(recorder.hooks());
    const int n = 160;
    std::vector<std::array<double, 3>> positions;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            positions.push_back({x * 0.1, y * 0.1, 0.05 * std::sin(x * 0.7) * std::cos(y * 0.3)});
    positions.push_back({-5, -5, -5});  // used by no face
    std::vector<std::vector<int>> faces;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // A row holds n + 1 = 161 vertices. For a = 0 the corners are b = 1, c = 162 and d =
            // 161, counter-clockwise round the cell.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            if ((x + y) % 3 == 0)
            {
                faces.push_back({a, b, c});
                faces.push_back({a, c, d});
            }
            else
                faces.push_back({a, b, c, d});
        }
    // Vertex 1 appears twice, so this face's normal counts twice in its sum and in its divisor.
    // The reference loop below does the same because it goes by corners, not by distinct vertices.
    faces.push_back({0, 1, n + 2, 1});  // a corner twice
    fill(mesh, positions, faces);

    std::vector<Eigen::RowVector3d> sums(positions.size(), Eigen::RowVector3d::Zero());
    std::vector<uint32_t> counts(positions.size(), 0);
    // Floating-point sums depend on the order of the additions, so the reference has to walk the
    // faces in ascending order for an exact comparison.
    for (uint32_t i = 0; i < mesh.numFaces; ++i)
        for (uint32_t k = 0; k < mesh.cornerCounts[i]; ++k)
        {
            sums[size_t(mesh.F(i, k))] += mesh.FN.row(i);
            ++counts[size_t(mesh.F(i, k))];
        }
    size_t differing = 0;
    for (size_t v = 0; v < positions.size(); ++v)
    {
        Eigen::RowVector3d expected(1.0, 0.0, 0.0);
        if (counts[v] > 0)
        {
            // The division is done in double and narrowed to float before normalising. Rounding at
            // another point could change the last bits and fail the comparison below.
            const Point3 p = normalizedVector(Point3(float(sums[v](0) / counts[v]), float(sums[v](1) / counts[v]),
                                                     float(sums[v](2) / counts[v])));
            expected << p.x, p.y, p.z;
        }
        // Compared exactly, without a tolerance, and counted, so a failure shows how many vertices
        // differ instead of printing thousands of lines.
        differing += mesh.N.row(Eigen::Index(v)) != expected;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_TRUE(recorder.asserts.isEmpty());
    // The grid has 161 * 161 = 25921 vertices, so the extra one has index 25921, the last.
    EXPECT_TRUE(recorder.lines.contains(QString("Warning: Unconnected vertex found! %1").arg(positions.size() - 1)));
}

TEST(LcEigenMesh, DegenerateFacesAreReportedOnceWithTheirNumber)
{
    // A strip of 2,000 triangles, every other one collapsed to a point or a
    // segment: the report stays a few lines however many faces fail.
    Recorder recorder;
    LcEigenMesh mesh(recorder.hooks());
    std::vector<std::array<double, 3>> positions;
    std::vector<std::vector<int>> faces;
    for (int i = 0; i < 1000; ++i)
    {
        const int base = int(positions.size());
        positions.push_back({double(i), 0, 0});
        positions.push_back({double(i) + 1, 0, 0});
        positions.push_back({double(i), 1, 0});
        faces.push_back({base, base + 1, base + 2});
        // Odd i repeats the first corner, so the first side has length zero; even i repeats the
        // second, so both sides are nonzero but parallel. That makes 500 faces of each kind, each
        // sharing its vertices with a sound triangle, so no vertex is unconnected.
        faces.push_back(i % 2 ? std::vector<int>{base, base, base + 1}    // a zero first side
                              : std::vector<int>{base, base + 1, base + 1});  // collinear sides
    }
    fill(mesh, positions, faces);
    // The limit leaves room for one report per kind of failure, not one per face; the number of
    // faces goes into the single line checked below.
    EXPECT_LE(recorder.asserts.size(), 3) << recorder.asserts.join("\n").toStdString();
    EXPECT_TRUE(recorder.asserts.contains("e1.norm() != 0.0 @ src\\common\\eigenmesh"));
    EXPECT_TRUE(recorder.asserts.contains("cross.norm() != 0.0 @ src\\common\\eigenmesh"));
    EXPECT_TRUE(recorder.lines.contains("Degenerate faces without a normal: 1000")) << recorder.lines.join("\n").toStdString();
    // The sound faces keep their normals; the degenerate ones get none.
    EXPECT_NEAR(mesh.FN(0, 2), 1.0, 1e-9);
    EXPECT_EQ(mesh.FN.row(1), Eigen::RowVector3d::Zero());
    // A clean mesh reports nothing.
    recorder.asserts.clear();
    recorder.lines.clear();
    // Refills the same mesh, so a count of degenerate faces carried over from the earlier pass
    // would show up as a line here.
    fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    EXPECT_TRUE(recorder.asserts.isEmpty());
    EXPECT_TRUE(recorder.lines.isEmpty());
}

TEST(LcEigenMesh, ResizeResetsTextureIndicesAndNewFacesAreEmpty)
{
    LcEigenMesh mesh;
    fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 0, 3);
    mesh.setFaceTexCoord(0, 0, 2);
    // With true as last argument the corners and counts of existing faces survive, but their
    // texture indices don't: they go back to -1 and must be set again after a resize. The added
    // face has a corner count of 0.
    mesh.resizeFaces(2, 3, true);
    EXPECT_EQ(mesh.FTC(0, 0), -1);
    EXPECT_EQ(mesh.cornerCounts, (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(mesh.F(0, 2), 2);
}

TEST(LcMeshRenderer, TexCoordsFollowTheVertexCount)
{
    LcMeshRenderer renderer;
    renderer.allocateVertices(2, true, false);
    renderer.enableTexCoords(true);
    // Texture coordinates were enabled for two vertices; this call has to enlarge their array
    // along with the vertices.
    renderer.allocateVertices(1000, true, true);
    ASSERT_NE(renderer.texCoords, nullptr);
    renderer.setVertexTexCoord(999, 0.5f, 0.25f);  // within the reallocated array (ASan checks)
    // Two floats per vertex: vertex 999 uses the elements 1998 and 1999, the last of the array.
    EXPECT_EQ(renderer.texCoords[1999], 0.25f);
    renderer.freeBuffers();
    EXPECT_EQ(renderer.texCoords, nullptr);
    EXPECT_FALSE(renderer.ready);
}

namespace
{
// A quad, a triangle and a hexagon, with texture coordinates and colours.
void exportMesh(LcEigenMesh& mesh)
{
    // Vertex 4 has a z of 0.125, exact in binary, so the exported text can be compared literally.
    // The hexagon's z of 1e-7 checks that tiny values aren't rounded to zero.
    std::vector<std::array<double, 3>> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5, 0.125}};
    for (int i = 0; i < 6; ++i)
        points.push_back({3 + std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 1e-7});
    fill(mesh, points, {{0, 1, 2, 3}, {1, 4, 2}, {5, 6, 7, 8, 9, 10}}, 0, 11);
    mesh.enableVertexColors(true);
    for (uint32_t i = 0; i < mesh.numVertices; ++i)
    {
        mesh.setTexCoord(i, float(i) / 16, 0.5f);
        // Blue starts at 16 and differs per vertex, so the hex text shows the order: vertex 0 ends
        // in 10, vertex 1 in 11.
        mesh.setVertexColor(i, 255, 0, uint8_t(16 + i));
    }
    for (uint32_t i = 0; i < mesh.numFaces; ++i)
        for (uint32_t k = 0; k < mesh.cornerCounts[i]; ++k)
            mesh.setFaceTexCoord(i, k, mesh.F(i, k));
}
} // namespace

TEST(LcEigenMeshExport, EveryFormatIsReadBackByOurReadersAndAssimp)
{
    QTemporaryDir dir;
    Recorder recorder;
    LcEigenMesh mesh(recorder.hooks());
    exportMesh(mesh);
    // One mesh goes through all the formats in turn, so an export that changed it would spoil the
    // ones after it.
    const auto before = faceLists(mesh);
    for (const char* suffix : {"obj", "ply", "off", "stl", "fbx"})
    {
        SCOPED_TRACE(suffix);
        const QString path = dir.filePath(QString("mesh.") + suffix);
        ASSERT_TRUE(mesh.exportToFile(path, true)) << recorder.lines.join("\n").toStdString();
        EXPECT_EQ(faceLists(mesh), before);  // STL splits a copy, not the mesh
        EXPECT_TRUE(mesh.visible);
        const bool triangles = QByteArray(suffix) == "stl";
        // STL holds triangles only: the quad gives 2, the triangle 1 and the hexagon 4, seven in
        // all. The other formats keep the three polygons.
        const size_t expectedFaces = triangles ? 2 + 1 + 4 : 3;
        if (QByteArray(suffix) != "stl" && QByteArray(suffix) != "fbx")
        {
            LcPolygonLists lists;
            std::string error;
            ASSERT_TRUE(lcReadPolygonFile(path, lists, error)) << error;
            EXPECT_EQ(lists.vertexCount(), 11u);
            ASSERT_EQ(lists.faceCount(), 3u);
            EXPECT_EQ(lists.faceSize(2), 6u);
            // Positions lie flat, three per vertex: element 14 = 4 * 3 + 2 is the z of vertex 4.
            EXPECT_NEAR(lists.positions[14], 0.125, 1e-6);
        }
        else if (triangles)
        {
            Eigen::MatrixXf v, n;
            Eigen::MatrixXi f;
            ASSERT_TRUE(loadStlMeshFromPath(path, v, f, n));
            EXPECT_EQ(size_t(f.rows()), expectedFaces);
        }
        Assimp::Importer importer;
        // Flags of 0 ask for no post-processing, so the importer doesn't triangulate and the
        // polygons can be counted as written.
        const aiScene* read = importer.ReadFile(path.toStdString(), 0);
        ASSERT_NE(read, nullptr) << importer.GetErrorString();
        size_t faces = 0;
        // An importer may spread the faces over several meshes, so they are added up.
        for (unsigned m = 0; m < read->mNumMeshes; ++m)
            faces += read->mMeshes[m]->mNumFaces;
        EXPECT_EQ(faces, expectedFaces);
    }
    // The texts the formats fix.
    QFile obj(dir.filePath("mesh.obj")), stl(dir.filePath("mesh.stl"));
    ASSERT_TRUE(obj.open(QIODevice::ReadOnly) && stl.open(QIODevice::ReadOnly));
    const QString objText = obj.readAll(), stlText = stl.readAll();
    // OBJ counts from 1, so corner 0 with texture index 0 becomes 1/1.
    EXPECT_TRUE(objText.contains("\nf 1/1 2/2 3/3 4/4\n"));
    EXPECT_TRUE(objText.contains("#MRGB ffff0010ffff0011"));
    EXPECT_TRUE(stlText.contains("vertex 2.000000e+00 5.000000e-01 1.250000e-01\n")) << stlText.toStdString();
    EXPECT_TRUE(stlText.contains("e-07"));
}

TEST(LcEigenMeshExport, ObjAxesColoursAndMissingTextureIndices)
{
    QTemporaryDir dir;
    Recorder recorder;
    recorder.yUp = false;
    LcEigenMesh mesh(recorder.hooks());
    std::vector<std::array<double, 3>> points;
    // One vertex more than the 64 colours that fit on an #MRGB line, so that a second line with a
    // single colour must follow.
    for (int i = 0; i < 65; ++i)
        points.push_back({double(i), 2, 3});
    fill(mesh, points, {{0, 1, 2, 3}, {0, 2, 3}}, 0, 4);
    mesh.enableVertexColors(true);
    for (uint32_t i = 0; i < 65; ++i)
        mesh.setVertexColor(i, 255, 0, 16);
    for (uint32_t k = 0; k < 4; ++k)
        mesh.setFaceTexCoord(0, k, int32_t(k));
    mesh.setFaceTexCoord(1, 0, 0);  // the others stay -1
    ASSERT_TRUE(mesh.exportToFile(dir.filePath("z.OBJ"), true));
    QFile file(dir.filePath("z.OBJ"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString(file.readAll()).split('\n');
    // With yUp false, y and z change places: (0, 2, 3) is written as 0, 3, 2.
    EXPECT_TRUE(lines.contains("v 0.000000 3.000000 2.000000"));
    // Swapping two axes mirrors the mesh, so the corners are written in reverse to keep the faces'
    // orientation.
    EXPECT_TRUE(lines.contains("f 4/4 3/3 2/2 1/1"));
    // One corner without a texture index is enough for the whole face to be written with vertex
    // numbers only, even though its first corner has index 0.
    EXPECT_TRUE(lines.contains("f 4 3 1"));  // never a texture index 0
    EXPECT_EQ(lines.filter("#MRGB ").size(), 2);
    EXPECT_EQ(lines.filter("#MRGB ")[1], "#MRGB ffff0010");
}

TEST(LcEigenMeshExport, FailuresAreReported)
{
    QTemporaryDir dir;
    Recorder recorder;
    LcEigenMesh mesh(recorder.hooks());
    exportMesh(mesh);
    struct Case
    {
        QString path;
        QString alert;
    } cases[] = {
        {dir.filePath("mesh.3ds"), "Invalid mesh file format: 3ds"},
        {dir.filePath("missing/mesh.obj"), "Cannot open file for writing!"},
        {dir.filePath("missing/mesh.ply"), "Cannot open file for writing!"},
        {dir.filePath("missing/mesh.off"), "Cannot open file for writing!"},
        {dir.filePath("missing/mesh.stl"), "Cannot open file for writing!"},
        {dir.filePath("missing/mesh.fbx"), "There was an error exporting the fbx scene!"},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so the comparison also shows that a failure raises exactly one
        // alert.
        recorder.alerts.clear();
        EXPECT_FALSE(mesh.exportToFile(c.path, false)) << c.path.toStdString();
        EXPECT_EQ(recorder.alerts, QStringList{c.alert});
    }
    EXPECT_FALSE(recorder.lines.filter("Error:").isEmpty());
    // A failed write (a full device) is not reported as success.
    if (QFile::exists("/dev/full"))
    {
        LcEigenMesh big(recorder.hooks());
        // At about 29 bytes a vertex line this makes some 580 kB, so the output can't just sit in
        // a small buffer unnoticed.
        std::vector<std::array<double, 3>> points(20000, {1, 2, 3});
        fill(big, points, {{0, 1, 2}});
        // Called directly because exportToFile picks the format by the suffix, and this path has
        // none.
        EXPECT_FALSE(big.writeObj("/dev/full", false));
    }
}
