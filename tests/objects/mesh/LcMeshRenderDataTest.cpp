// Render buckets on the CPU, and one real draw read back under Xvfb.
#include "JitteredQuadGrid.h"
#include "MeshRecordsEqual.h"
#include "MeshTestScene.h"
#include "framework/LcPreferences.h"
#include "support/MeshInvariants.h"
#include "ui/LcBitmapFont.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

// Fills the buckets of one small grid with borders off, then on, and reads the rule from the
// results: the bucket number is 1 for a selected element plus 2 for one on the border, the 2 being
// added while showBorders is on.
TEST(LcMeshRenderData, BucketsFollowSelectionAndBorders)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 2);  // vertex 4 is the only interior one
    mesh->vertices[4].selected = 1;
    mesh->vertices[0].selected = 1;
    // Selecting an interior edge lets the later counts tell selection from border: this edge stays
    // in bucket 1 in both halves of the test.
    mesh->setEdgeSelected(mesh->findEdge(4, 5), 1);

    mesh->showBorders = false;
    mesh->generateRenderData();
    // With borders off, the 9 vertices split by selection alone: 7 plain, and vertices 0 and 4 in
    // bucket 1.
    EXPECT_EQ(mesh->vertexBucketSizes[0], 7u);
    EXPECT_EQ(mesh->vertexBucketSizes[1], 2u);
    EXPECT_EQ(mesh->vertexBucketSizes[2] + mesh->vertexBucketSizes[3], 0u);
    EXPECT_EQ(mesh->edgeBucketSizes[1], 1u);
    // An edge bucket holds the two vertex indices of an edge side by side, while its size counts
    // edges, so one edge gives size 1 and two entries.
    EXPECT_EQ(mesh->edgeBuckets[1], (std::vector<uint32_t>{4, 5}));

    mesh->showBorders = true;
    mesh->generateRenderData();
    // Eight of the nine vertices lie on the outline, so the plain interior bucket is empty. Vertex
    // 0, selected and on the border, moves from bucket 1 to 1 + 2 = 3.
    EXPECT_EQ(mesh->vertexBuckets[0], std::vector<uint32_t>{});
    EXPECT_EQ(mesh->vertexBuckets[1], std::vector<uint32_t>{4});
    EXPECT_EQ(mesh->vertexBuckets[2], (std::vector<uint32_t>{1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(mesh->vertexBuckets[3], std::vector<uint32_t>{0});
    // A 2 by 2 grid has 12 edges: 8 on the outline and 4 inside, of which edge 4-5 is selected,
    // leaving 3.
    EXPECT_EQ(mesh->edgeBucketSizes[0], 3u);  // the interior edges but the selected one
    EXPECT_EQ(mesh->edgeBucketSizes[2], 8u);  // the outline
    ASSERT_EQ(mesh->renderPositions.size(), 27u);
    // Positions are packed as x, y, z per vertex, so index 15 is the x of vertex 5, which sits in
    // column 2 of the middle row. The 27 floats are 9 vertices times 3.
    EXPECT_EQ(mesh->renderPositions[3 * 5], 2.0f);
    EXPECT_TRUE(mesh->renderDataValid);

    // Freeing must clear the flag, the sizes and the arrays together; a size left behind would
    // promise indices that are gone.
    mesh->freeRenderData();
    EXPECT_FALSE(mesh->renderDataValid);
    EXPECT_EQ(mesh->vertexBucketSizes[2], 0u);
    EXPECT_TRUE(mesh->renderPositions.empty());

    // Coincident points and a zero-area face put no NaN anywhere.
    auto flat = env.makeMesh();
    // Three equal points give a zero cross product, whose length cannot be divided by without
    // producing NaN.
    addVertices(*flat, {Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0)});
    flat->addFace(3, 0, 1, 2, -1);
    flat->buildEdgesFromFaces();
    flat->generateRenderData();
    for (float x : flat->renderPositions)
        EXPECT_FALSE(std::isnan(x));
    for (float x : flat->renderNormals)
        EXPECT_FALSE(std::isnan(x));
}

TEST(LcMeshRenderData, LargeMeshBucketsMatchOneSerialPassAndShrinkWithTheMesh)
{
    // Enough vertices and edges for the buckets to be filled in several
    // parallel chunks: each bucket must hold the indices in increasing order,
    // as one serial append would, and a second refresh after the mesh shrank
    // must not keep stale entries.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    // A grid of 240 by 240 quads has 241 * 241 = 58081 vertices and 2 * 240 * 241 = 115680 edges.
    buildQuadGrid(*mesh, 240, 240);
    // The strides 7 and 5 scatter selected elements over the whole index range, so a chunk
    // contributes to more than one bucket and a wrong write offset between chunks shows up.
    for (size_t i = 0; i < mesh->vertices.size(); i += 7)
        mesh->vertices[i].selected = 1;
    for (size_t i = 0; i < mesh->edges.size(); i += 5)
        mesh->edges[i].selected = 1;
    // Builds the expected buckets by one append loop over the current mesh. It asks the mesh's own
    // vertexBucket and edgeBucket for the bucket number, so it checks how indices are distributed
    // and ordered, not how an element is classified.
    auto check = [&]() {
        std::vector<uint32_t> vertexWant[4], edgeWant[4];
        for (size_t i = 0; i < mesh->vertices.size(); ++i)
            vertexWant[mesh->vertexBucket(int(i))].push_back(uint32_t(i));
        for (size_t i = 0; i < mesh->edges.size(); ++i) {
            auto& bucket = edgeWant[mesh->edgeBucket(int(i))];
            bucket.push_back(uint32_t(mesh->edges[i].vertex0));
            bucket.push_back(uint32_t(mesh->edges[i].vertex1));
        }
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(mesh->vertexBuckets[b], vertexWant[b]) << "vertex bucket " << b;
            EXPECT_EQ(mesh->vertexBucketSizes[b], vertexWant[b].size());
            EXPECT_EQ(mesh->edgeBuckets[b], edgeWant[b]) << "edge bucket " << b;
            // The size counts edges and the array holds two indices for each, hence the factor 2.
            EXPECT_EQ(size_t(mesh->edgeBucketSizes[b]) * 2, edgeWant[b].size());
        }
        ASSERT_EQ(mesh->renderPositions.size(), mesh->vertices.size() * 3);
        // The last vertex belongs to the final chunk, so its y shows that the position array was
        // filled to its end.
        const size_t last = mesh->vertices.size() - 1;
        EXPECT_EQ(mesh->renderPositions[3 * last + 1], mesh->vertices[last].position.y);
    };
    mesh->generateRenderData();
    check();
    // Removing a vertex from the middle shifts the indices behind it and shortens the arrays, so
    // the second check fails if the refresh keeps old lengths or old entries.
    mesh->deleteVertex(int(mesh->vertices.size() / 2), true);
    mesh->generateRenderData();
    check();
}

TEST(LcMeshRenderData, CentresNormalsAndPositionsEqualTheSerialFunctionsBitForBit)
{
    // Jittered positions (some negative zeros), normals of any length (some
    // zero), quads, triangle pairs and a face with a repeated corner, over
    // several parallel chunks: the refresh must store exactly what
    // computeFaceCenter and updateFaceNormal compute, and
    // refreshRenderPositions exactly the centres and vertex arrays.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    // A row has w = 91 vertices, so the vertex at column i and row j has index j * w + i.
    const int n = 90, w = n + 1;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> jitter(-0.4f, 0.4f), unit(-1.0f, 1.0f);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            Point3 p(float(i) + jitter(rng), float(j) + jitter(rng), jitter(rng) * 7.0f);
            // Negative zero equals positive zero under ==, so it takes the bitwise comparison
            // below to notice a sum that loses the sign.
            if ((i + j) % 13 == 0)
                p.z = -0.0f;
            const Point3 normal = (i * j) % 17 == 0 ? Point3() : Point3(unit(rng), unit(rng), 2.0f);
            mesh->addVertex(p, normal, false);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int v = j * w + i;
            // In each row 30 of the 90 cells meet this condition and become two triangles. That
            // makes 8100 + 2700 = 10800 faces, plus the degenerate one below, which satisfies the
            // check for more than 10000. The -1 fills the unused fourth corner of a triangle.
            if ((i + 2 * j) % 3 == 0) {
                mesh->addFace(3, v, v + 1, v + w + 1, -1);
                mesh->addFace(3, v, v + w + 1, v + w, -1);
            } else {
                mesh->addFace(4, v, v + 1, v + w + 1, v + w);
            }
        }
    // Corner 1 appears twice, so one side of this face has zero length; it is appended last, after
    // the regular faces.
    mesh->addFace(4, 0, 1, 1, w);
    mesh->buildEdgesFromFaces();
    ASSERT_GT(mesh->faces.size(), 10000u);

    // Copies the three floats into integers, so that -0 differs from +0 and equal NaN patterns
    // compare equal, neither of which holds for float ==.
    auto bits = [](const Point3& p) {
        uint32_t u[3];
        std::memcpy(u, &p, sizeof u);
        return std::vector<uint32_t>(u, u + 3);
    };
    // Compares the stored centres, and on request the normals, with those of the serial functions.
    // An ASSERT here leaves just this lambda, and the test goes on with its next statement.
    auto expectFacesAsSerial = [&](bool normals) {
        for (size_t f = 0; f < mesh->faces.size(); ++f) {
            // Copies must be taken first, because the two calls below overwrite the centre and
            // normal in the face record. Afterwards the mesh holds the serial results, whether or
            // not the normals were compared.
            const Point3 center = mesh->faces[f].center, normal = mesh->faces[f].normal;
            mesh->computeFaceCenter(int(f));
            mesh->updateFaceNormal(int(f), false);
            ASSERT_EQ(bits(center), bits(mesh->faces[f].center)) << "centre of face " << f;
            if (normals) {
                ASSERT_EQ(bits(normal), bits(mesh->faces[f].normal)) << "normal of face " << f;
            }
        }
    };
    auto expectVertexArrays = [&]() {
        ASSERT_EQ(mesh->renderPositions.size(), mesh->vertices.size() * 3);
        for (size_t v = 0; v < mesh->vertices.size(); ++v) {
            const LcMesh::Vertex& record = mesh->vertices[v];
            // The 12 bytes are three floats; memcmp keeps the comparison bitwise, as the bits
            // lambda does for faces.
            ASSERT_EQ(std::memcmp(&mesh->renderPositions[3 * v], &record.position, 12), 0)
                << "position of vertex " << v;
            ASSERT_EQ(std::memcmp(&mesh->renderNormals[3 * v], &record.normal, 12), 0)
                << "normal of vertex " << v;
        }
    };
    mesh->generateRenderData();
    expectFacesAsSerial(true);
    expectVertexArrays();

    // Moving the vertices makes the stored centres and the position array stale together, so a
    // refresh that skipped either one fails below.
    for (LcMesh::Vertex& v : mesh->vertices)
        v.position += Point3(jitter(rng), jitter(rng), jitter(rng));
    mesh->refreshRenderPositions();
    // Normals are left out here: refreshRenderPositions is held to centres and vertex arrays, and
    // the face normals still date from before the move.
    expectFacesAsSerial(false);
    expectVertexArrays();

    // With render arrays left from fewer vertices, the centres still come
    // from the records and the arrays stay as they are.
    const size_t arraySize = mesh->renderPositions.size();
    mesh->addVertex(Point3(1, 2, 3), Point3(0, 0, 1), false);
    for (LcMesh::Vertex& v : mesh->vertices)
        v.position.z += 0.5f;
    mesh->refreshRenderPositions();
    expectFacesAsSerial(false);
    EXPECT_EQ(mesh->renderPositions.size(), arraySize);
}

TEST(LcMeshRenderData, NormalsWithRenderDataLeaveWhatTheTwoPassesLeave)
{
    // Stale normals (random, some zero, one vertex without faces that keeps
    // its own), moved positions and a few triangles, over several parallel
    // chunks: the joined pass must leave every record and render array as
    // computeNormals then generateRenderData do, the first time and again
    // once the normals are current.
    auto build = [] {
        // The generator is seeded inside the lambda, so two calls draw the same numbers and give
        // two equal meshes.
        std::mt19937 rng(5);
        auto mesh = jitteredQuadGrid(QStringLiteral("normals"), rng, 100);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (size_t v = 0; v < mesh->vertices.size(); ++v) {
            LcMesh::Vertex& record = mesh->vertices[v];
            // Every eleventh normal is zero and the others have random lengths, so a pass that
            // kept an old normal on a vertex with faces would differ from the recomputed one.
            record.normal = v % 11 == 0 ? Point3() : Point3(unit(rng), unit(rng), unit(rng));
            record.position.z += unit(rng) * 0.3f;
        }
        // Lowering the count to 3 drops the fourth corner of faces 0, 37, 74, 111 and 148, which
        // mixes triangles into the quads without changing the number of faces.
        for (int f = 0; f < 5; ++f)
            mesh->faces[size_t(f * 37)].count = 3;
        // This vertex belongs to no face, so there is nothing to derive a normal from. Its length
        // of 2 would reveal a pass that normalised it anyway.
        mesh->addVertex(Point3(3, 4, 5), Point3(0.0f, -0.0f, 2.0f), false);
        return mesh;
    };
    auto twoPasses = build(), joined = build();
    ASSERT_GT(twoPasses->faces.size(), 9000u);
    // The first round starts from stale normals; the second repeats the work on the results of the
    // first, where a joined pass that skips unchanged normals must still leave the same data.
    for (int round = 0; round < 2; ++round) {
        twoPasses->computeNormals();
        twoPasses->generateRenderData();
        joined->computeNormalsAndRenderData();
        // An empty string from the comparison means no difference was found.
        EXPECT_EQ(meshArraysDiffer(*joined, twoPasses->vertices, twoPasses->edges, twoPasses->faces,
                                   twoPasses->texCoords),
                  "")
            << "round " << round;
        EXPECT_EQ(renderDataDiffers(*joined, *twoPasses), "") << "round " << round;
        EXPECT_EQ(joined->vertices.back().normal, Point3(0.0f, -0.0f, 2.0f));
    }
}

TEST(LcMeshRenderData, RefreshAroundARecordedEditLeavesWhatTheWholePassLeaves)
{
    // Edits of the kind a patch makes, one after the other on a grid large
    // enough for several chunks of vertices and edges, with selected
    // vertices and edges in every chunk: each refreshed only around what it
    // recorded on one mesh, and by the whole pass on the other. Every
    // record and render array must agree bit for bit after each.
    std::mt19937 rngA(9), rngB(9);
    // Each grid consumes its own generator; with equal seeds the two come out alike apart from the
    // name. A shared generator would give the second grid other positions.
    auto partial = jitteredQuadGrid(QStringLiteral("partial"), rngA, 100);
    auto whole = jitteredQuadGrid(QStringLiteral("whole"), rngB, 100);
    const int w = 101;
    for (LcMesh* mesh : {partial.get(), whole.get()}) {
        // Needed for the pyramid step below, where the covered quad has to go.
        mesh->rejectInner = true;
        for (size_t i = 0; i < mesh->vertices.size(); i += 7)
            mesh->vertices[i].selected = 1;
        for (size_t i = 0; i < mesh->edges.size(); i += 5)
            mesh->edges[i].selected = 1;
        // Both meshes begin with complete render data, which the partial refresh needs as its
        // starting point.
        mesh->computeNormalsAndRenderData();
    }
    // A 100 by 100 grid has 2 * 100 * 101 = 20200 edges, above the 16384 asked for.
    ASSERT_GT(partial->edges.size(), 4 * 4096u);

    // New vertices joined by new edges (to each other and to old ones),
    // then the face search around every vertex touched, as a patch's step.
    auto join = [](LcMesh& mesh, const std::vector<Point3>& added,
                   const std::vector<std::pair<int32_t, int32_t>>& sides) {
        // Must be read before the append: it becomes the index of the first new vertex, and the
        // others follow it in the order of the list.
        const int32_t first = int32_t(mesh.vertices.size());
        std::vector<std::pair<Point3, Point3>> records;
        for (const Point3& p : added)
            records.emplace_back(p, Point3(0, 0, 1));
        mesh.appendVertices(records);
        std::vector<std::pair<int32_t, int32_t>> edges;
        std::vector<int32_t> touched;
        // The pair is copied, so rewriting a and b leaves the caller's list alone. With first =
        // 10201, -1 becomes 10201 and -3 becomes 10203.
        for (auto [a, b] : sides) {
            // Negative: the new vertex -1 - a.
            a = a < 0 ? first - 1 - a : a;
            b = b < 0 ? first - 1 - b : b;
            edges.emplace_back(a, b);
            touched.push_back(a);
            touched.push_back(b);
        }
        // Edges go in before the search, which has to find the loops they close. The touched list
        // may name a vertex several times.
        mesh.appendEdges(edges);
        mesh.searchFacesAt(touched);
    };
    struct Step
    {
        const char* name;
        // Run once on each of the two meshes, so an edit must depend on nothing but the mesh it is
        // given.
        std::function<void(LcMesh&)> edit;
        // Net change in the number of faces, counting both those found and those removed.
        int faceChange;
    };
    // The steps build on one another: each starts from the mesh the previous one left, and so does
    // its partial refresh.
    const std::vector<Step> steps = {
        {"a row of quads welded onto part of the border (y = 0)",
         [&](LcMesh& m) {
             std::vector<Point3> row;
             std::vector<std::pair<int32_t, int32_t>> sides;
             for (int i = 20; i <= 60; ++i) {
                 row.emplace_back(float(i), -1.0f, 0.2f);
                 // Number of the new vertex below border vertex i: -1 for i = 20, -2 for i = 21,
                 // down to -41 for i = 60. The neighbour to the right is therefore n - 1.
                 const int32_t n = -1 - (i - 20);
                 sides.emplace_back(n, i);
                 if (i < 60)
                     sides.emplace_back(n, n - 1);
             }
             // The 41 new vertices get 41 edges up to the border and 40 between themselves, which
             // together with the old border edges close 40 quads.
             join(m, row, sides);
         },
         40},
        {"a diagonal across a quad in the middle",
         [&](LcMesh& m) { join(m, {}, {{50 * w + 50, 51 * w + 51}}); }, 1},
        {"a free edge from a new vertex to an interior vertex",
         [&](LcMesh& m) { join(m, {Point3(30.5f, 70.5f, 1.0f)}, {{-1, 70 * w + 30}}); }, 0},
        {"a pyramid over a quad, which becomes inner and goes",
         [&](LcMesh& m) {
             // Lower left corner of the quad, 80 * 101 + 10 = 8090. Four edges to the apex close
             // four triangles, and the quad under them is removed, so the net change is 4 - 1 = 3.
             const int32_t a = 80 * w + 10;
             join(m, {Point3(10.5f, 80.5f, 2.0f)}, {{-1, a}, {-1, a + 1}, {-1, a + w + 1}, {-1, a + w}});
         },
         3},
    };
    for (const Step& step : steps) {
        // Taken from the mesh that is edited later in the loop, before its edit.
        const size_t faces = whole->faces.size();
        LcMesh::ChangeRecord record;
        {
            // Recording lasts as long as this object, so the inner braces end it right after the
            // edit and before the refresh that consumes the record.
            const LcMesh::ChangeRecording recording(*partial, record);
            step.edit(*partial);
        }
        partial->computeNormalsAndRenderData(record);
        step.edit(*whole);
        whole->computeNormalsAndRenderData();
        // Converting to int before subtracting keeps a loss of faces negative instead of wrapping
        // around.
        EXPECT_EQ(int(whole->faces.size()) - int(faces), step.faceChange) << step.name;
        EXPECT_EQ(meshArraysDiffer(*partial, whole->vertices, whole->edges, whole->faces, whole->texCoords), "")
            << step.name;
        EXPECT_EQ(renderDataDiffers(*partial, *whole), "") << step.name;
    }

    // Render data made for another mesh than the one the record starts
    // from: the whole pass, with the same results.
    for (LcMesh* mesh : {partial.get(), whole.get()})
        mesh->addVertex(Point3(-3, -3, 0), Point3(0, 0, 1), false);
    LcMesh::ChangeRecord record;
    {
        const LcMesh::ChangeRecording recording(*partial, record);
        // The size is read while the arguments are built, before join appends, so size - 1 names
        // the vertex added just above and the edge links it to the new one.
        join(*partial, {Point3(-4, -3, 0)}, {{-1, int32_t(partial->vertices.size()) - 1}});
    }
    partial->computeNormalsAndRenderData(record);
    join(*whole, {Point3(-4, -3, 0)}, {{-1, int32_t(whole->vertices.size()) - 1}});
    whole->computeNormalsAndRenderData();
    EXPECT_EQ(renderDataDiffers(*partial, *whole), "");
    EXPECT_EQ(meshArraysDiffer(*partial, whole->vertices, whole->edges, whole->faces, whole->texCoords), "");
}

TEST(LcMeshRenderData, DepthElementsOnePerFace)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    buildQuadGrid(*mesh, 2, 1);
    QVector<LcXRayElement> elements(5);
    // Starting at 1 shows that elements are written from the counter onward: the two faces take
    // slots 1 and 2, and the counter ends at 3.
    int counter = 1;
    ASSERT_EQ(mesh->getDepthElementCount(), 2);
    mesh->collectDepthElements(elements, 3, counter);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(elements[1].elementIndex, 0);
    EXPECT_EQ(elements[2].elementIndex, 1);
    // The second argument of the call, 3, comes back as the object index, which lets a list shared
    // by several objects tell whose face an element is.
    EXPECT_EQ(elements[2].objectIndex, 3);
    EXPECT_FLOAT_EQ(elements[2].depth, 0.5f);
    // Hiding the mesh makes it report no elements, although its two faces are still there.
    mesh->visible = false;
    EXPECT_EQ(mesh->getDepthElementCount(), 0);
}

TEST(LcMeshRenderData, PointsDrawnInTheirColoursAtTheirPixels)
{
    // Surface, context, function table and framebuffer have to be set up in this order: resolving
    // the functions and creating the framebuffer both need a current context.
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    ASSERT_TRUE(context.create());
    ASSERT_TRUE(context.makeCurrent(&surface));
    QOpenGLFunctions_2_0 gl;
    ASSERT_TRUE(gl.initializeOpenGLFunctions());
    QOpenGLFramebufferObject fbo(200, 200);
    ASSERT_TRUE(fbo.bind());

    MeshTestScene env;
    auto mesh = env.makeMesh();
    // The projection below maps -1..1 onto 200 pixels and image rows count from the top, so (x, y)
    // lands at (100 + 100x, 100 - 100y): pixels (50, 100), (150, 100) and (100, 50).
    addVertices(*mesh, {Point3(-0.5f, 0, 0), Point3(0.5f, 0, 0), Point3(0, 0.5f, 0)});
    mesh->vertices[1].selected = 1;
    // Smoothed point edges would blend with the background; without them, and with alpha 1, a
    // pixel can be compared with the plain colour.
    mesh->antialiasing = false;
    mesh->showBorders = false;
    mesh->vertexColor = QColor(0, 0, 255);
    mesh->selectedVertexColor = QColor(255, 0, 0);
    mesh->inactiveVertexColor = QColor(0, 255, 0);
    mesh->vertexAlpha = 1.0f;
    mesh->generateRenderData();

    // Resets viewport, background and matrices for each image, so that mesh coordinates equal clip
    // coordinates and nothing carries over from the previous picture.
    auto render = [&]() {
        gl.glViewport(0, 0, 200, 200);
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        gl.glMatrixMode(GL_PROJECTION);
        gl.glLoadIdentity();
        gl.glOrtho(-1, 1, -1, 1, -1, 1);
        gl.glMatrixMode(GL_MODELVIEW);
        gl.glLoadIdentity();
        mesh->draw(5);
        gl.glFinish();
        return fbo.toImage();
    };
    // Allows a difference of up to 2 in each channel for rounding in the framebuffer.
    auto near = [](QRgb pixel, const QColor& c) {
        return std::abs(qRed(pixel) - c.red()) < 3 && std::abs(qGreen(pixel) - c.green()) < 3
               && std::abs(qBlue(pixel) - c.blue()) < 3;
    };

    mesh->selected = true;
    QImage image = render();
    EXPECT_TRUE(near(image.pixel(50, 100), QColor(0, 0, 255)));   // unselected
    EXPECT_TRUE(near(image.pixel(150, 100), QColor(255, 0, 0)));  // selected
    EXPECT_TRUE(near(image.pixel(100, 50), QColor(0, 0, 255)));
    // No vertex lies at the origin, so the background must show there.
    EXPECT_TRUE(near(image.pixel(100, 100), QColor(0, 0, 0)));

    mesh->selected = false;  // an inactive mesh draws every point alike
    // The render data was not regenerated, so the choice between the inactive colour and the
    // selection colours is made while drawing.
    image = render();
    EXPECT_TRUE(near(image.pixel(50, 100), QColor(0, 255, 0)));
    EXPECT_TRUE(near(image.pixel(150, 100), QColor(0, 255, 0)));

    // Drawing does not rebuild freed data: the points simply disappear.
    mesh->freeRenderData();
    image = render();
    EXPECT_TRUE(near(image.pixel(50, 100), QColor(0, 0, 0)));
    EXPECT_TRUE(near(image.pixel(150, 100), QColor(0, 0, 0)));
    fbo.release();
    context.doneCurrent();
}

TEST(LcMeshRenderData, FacesTakeTheColourOfTheirStateAndSettingsSilenceDrawing)
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    ASSERT_TRUE(context.create());
    ASSERT_TRUE(context.makeCurrent(&surface));
    QOpenGLFunctions_2_0 gl;
    ASSERT_TRUE(gl.initializeOpenGLFunctions());
    QOpenGLFramebufferObject fbo(200, 200);
    ASSERT_TRUE(fbo.bind());

    MeshTestScene env;
    auto mesh = env.makeMesh();
    // Two quads: left (x −0.9..−0.1) and right (x 0.1..0.9); the right one selected.
    addVertices(*mesh, {Point3(-0.9f, -0.4f, 0), Point3(-0.1f, -0.4f, 0), Point3(-0.1f, 0.4f, 0),
                        Point3(-0.9f, 0.4f, 0), Point3(0.1f, -0.4f, 0), Point3(0.9f, -0.4f, 0),
                        Point3(0.9f, 0.4f, 0), Point3(0.1f, 0.4f, 0)});
    mesh->addFace(4, 0, 1, 2, 3);
    mesh->addFace(4, 4, 5, 6, 7);
    mesh->buildEdgesFromFaces();
    mesh->faces[1].selected = 1;
    mesh->meshColor = QColor(0, 0, 255);
    mesh->selectedMeshColor = QColor(255, 0, 0);
    mesh->inactiveMeshColor = QColor(0, 255, 0);
    mesh->vertexColor = QColor(255, 255, 255);
    mesh->vertexAlpha = 1.0f;
    mesh->showBorders = false;
    mesh->antialiasing = false;
    mesh->generateRenderData();
    LcPreferences preferences;
    // Starts with points enabled, faces enabled and no transparency; the later checks flip
    // "wireframe" and "wireframeMesh" one at a time.
    preferences.setBool("wireframeMesh", true);
    preferences.setBool("wireframe", false);
    preferences.setBool("alphaRender", false);
    preferences.setBool("smoothShade", true);
    // The mesh keeps a pointer to this local object, so it has to be cleared before the
    // preferences go out of scope.
    mesh->preferences = &preferences;

    // Takes the drawing as a callable, so that single faces and whole passes go through the same
    // preparation. Lighting and blending are switched off beforehand because either could alter
    // the plain colours compared below.
    auto render = [&](const std::function<void()>& draw) {
        gl.glViewport(0, 0, 200, 200);
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        gl.glMatrixMode(GL_PROJECTION);
        gl.glLoadIdentity();
        gl.glOrtho(-1, 1, -1, 1, -1, 1);
        gl.glMatrixMode(GL_MODELVIEW);
        gl.glLoadIdentity();
        gl.glDisable(GL_LIGHTING);
        gl.glDisable(GL_BLEND);
        draw();
        gl.glFinish();
        return fbo.toImage();
    };
    // Draws the two faces directly by index, left one first, without collecting or sorting depth
    // elements.
    auto faces = [&]() {
        mesh->drawDepthElement(0);
        mesh->drawDepthElement(1);
    };
    auto near = [](QRgb pixel, const QColor& c) {
        return std::abs(qRed(pixel) - c.red()) < 3 && std::abs(qGreen(pixel) - c.green()) < 3
               && std::abs(qBlue(pixel) - c.blue()) < 3;
    };

    mesh->selected = true;
    QImage image = render(faces);
    // Pixel (50, 100) is x = -0.5 in the left quad and pixel (150, 100) is x = 0.5 in the right,
    // selected one.
    EXPECT_TRUE(near(image.pixel(50, 100), QColor(0, 0, 255)));
    EXPECT_TRUE(near(image.pixel(150, 100), QColor(255, 0, 0)));
    mesh->selected = false;
    image = render(faces);
    EXPECT_TRUE(near(image.pixel(50, 100), QColor(0, 255, 0)));
    EXPECT_TRUE(near(image.pixel(150, 100), QColor(0, 255, 0)));

    preferences.setBool("wireframe", true);  // faces off
    image = render(faces);
    EXPECT_TRUE(near(image.pixel(50, 100), QColor(0, 0, 0)));

    // Points show in pass 5 only, and only while "wireframeMesh" is on.
    mesh->selected = true;
    image = render([&] { mesh->draw(5); });
    // The vertex maps to pixel (10, 140). Sampling two pixels further left and down stays clear of
    // the quad but still inside the drawn point.
    EXPECT_TRUE(near(image.pixel(8, 142), QColor(255, 255, 255)));  // vertex 0 at (−0.9, −0.4)
    image = render([&] { mesh->draw(1); });
    EXPECT_TRUE(near(image.pixel(8, 142), QColor(0, 0, 0)));
    preferences.setBool("wireframeMesh", false);
    image = render([&] { mesh->draw(5); });
    EXPECT_TRUE(near(image.pixel(8, 142), QColor(0, 0, 0)));
    // The preferences were declared after the mesh and are destroyed first, which would leave the
    // mesh with a dangling pointer.
    mesh->preferences = nullptr;
    fbo.release();
    context.doneCurrent();
}

TEST(LcMeshRenderData, IndexLabelsFollowTheSwitchInTheirColours)
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    ASSERT_TRUE(context.create());
    ASSERT_TRUE(context.makeCurrent(&surface));
    QOpenGLFunctions_2_0 gl;
    ASSERT_TRUE(gl.initializeOpenGLFunctions());
    QOpenGLFramebufferObject fbo(200, 200);
    ASSERT_TRUE(fbo.bind());
    // The font is built while the context is current, and deleted at the end before the context is
    // released.
    buildBitmapFont();

    MeshTestScene env;
    // Matches the framebuffer height, so the projected window positions and the image rows share
    // one scale.
    env.scene.viewportHeight = 200;
    auto mesh = env.makeMesh();
    // Window positions (x, y from the top): (50, 100), (150, 100), (100, 50).
    addVertices(*mesh, {Point3(-5, 0, 0), Point3(5, 0, 0), Point3(0, 5, 0)});
    mesh->addFace(3, 0, 1, 2, -1);
    mesh->buildEdgesFromFaces();
    // Labels are placed from stored window coordinates, so vertices and face centres must be
    // projected before the first draw.
    mesh->projectVerticesToScreen(false, false);
    mesh->projectFaceCentersToScreen(false);

    auto render = [&]() {
        gl.glViewport(0, 0, 200, 200);
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        gl.glMatrixMode(GL_PROJECTION);
        gl.glLoadIdentity();
        // One unit per pixel, unlike the -1..1 range of the earlier tests, because labels are
        // positioned in window pixels. Pass 6 draws them.
        gl.glOrtho(0, 200, 0, 200, -1, 1);
        gl.glMatrixMode(GL_MODELVIEW);
        gl.glLoadIdentity();
        mesh->draw(6);
        gl.glFinish();
        return fbo.toImage();
    };
    // Pixels of the colour in the label cell of an element at window (x, y):
    // the text starts 10 pixels right of and 10 above the element.
    auto lit = [](const QImage& image, float x, float y, QRgb colour) {
        int count = 0;
        for (int py = int(y) - 4; py <= int(y) + 11; ++py)
            for (int px = int(x) + 9; px <= int(x) + 19; ++px)
                count += (image.pixel(px, py) & 0xffffff) == (colour & 0xffffff);
        return count;
    };
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
    ASSERT_EQ(mesh->edges.size(), 3u);

    mesh->showVertexIndices = true;
    QImage image = render();
    // Vertices are labelled in red at their own position, edges in green at their midpoint and
    // faces in blue at their centre. More than 3 matching pixels is enough to prove a digit
    // without fixing its shape.
    for (const auto& v : mesh->vertices)
        EXPECT_GT(lit(image, v.windowPosition[0], v.windowPosition[1], red), 3);
    for (const auto& e : mesh->edges)
    {
        // Averaging the two ends gives the midpoint: edge 0-1 runs from (50, 100) to (150, 100),
        // so its label belongs to (100, 100).
        const float* a = mesh->vertices[e.vertex0].windowPosition;
        const float* b = mesh->vertices[e.vertex1].windowPosition;
        EXPECT_GT(lit(image, (a[0] + b[0]) / 2, (a[1] + b[1]) / 2, green), 3);
    }
    const float* centre = mesh->faces[0].windowCenter;
    EXPECT_GT(lit(image, centre[0], centre[1], blue), 3);
    // Nothing right of the vertex at the top but its own label.
    EXPECT_EQ(lit(image, 100, 50, green) + lit(image, 100, 50, blue), 0);

    // Off (the form's default): no label at all.
    mesh->showVertexIndices = false;
    image = render();
    // Scans the whole image instead of the label cells, so a label drawn in the wrong place would
    // be caught as well.
    int coloured = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            coloured += (image.pixel(x, y) & 0xffffff) != 0;
    EXPECT_EQ(coloured, 0);

    deleteBitmapFont();
    fbo.release();
    context.doneCurrent();
}
