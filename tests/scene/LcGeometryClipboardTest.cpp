// Copy, cut and paste of mesh geometry through the scene's clipboard.
#include "objects/mesh/LcMeshElements.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/mesh/MeshRecordsEqual.h"
#include "objects/mesh/MeshTestScene.h"
#include "scene/LcGeometryClipboard.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

namespace {

// A mesh owned by the scene on an nx × ny grid of unit quads, every face
// corner with a texture coordinate of its own (u = vertex x / 10 + face,
// v = vertex y / 10), after `extra` unused texture coordinates.
LcMesh* addTexturedGrid(MeshTestScene& env, uint32_t id, int nx, int ny, int extra = 0)
{
    auto* mesh = new LcMesh(QStringLiteral("grid"), nullptr, 0, &env.connection);
    env.scene.addObject(mesh, id);
    buildQuadGrid(*mesh, nx, ny);
    for (int t = 0; t < extra; ++t)
        mesh->addTexCoord(-1.0f, -1.0f);
    for (int f = 0; f < int(mesh->faces.size()); ++f) {
        for (int k = 0; k < mesh->faces[f].count; ++k) {
            const Point3& p = mesh->vertices[mesh->faces[f].vertices[k]].position;
            mesh->addTexCoord(p.x / 10.0f + float(f), p.y / 10.0f);
            mesh->setFaceTexCoord(f, k, int(mesh->texCoords.size()) - 1);
        }
    }
    mesh->generateRenderData();
    return mesh;
}

int findFace(const LcMesh& mesh, std::vector<int> corners)
{
    std::sort(corners.begin(), corners.end());
    for (int f = 0; f < int(mesh.faces.size()); ++f) {
        if (faceCorners(mesh, f) == corners)
            return f;
    }
    return -1;
}

template <class Records>
int countSelected(const Records& records)
{
    int n = 0;
    for (const auto& r : records)
        n += r.selected ? 1 : 0;
    return n;
}

// Every index in the buffer lies inside the buffer.
void expectSelfContained(const LcMeshElements& b)
{
    const int nv = int(b.vertices.size()), ne = int(b.edges.size()), nt = int(b.texCoords.size());
    for (const LcMesh::Edge& e : b.edges) {
        EXPECT_TRUE(e.vertex0 >= 0 && e.vertex0 < nv && e.vertex1 >= 0 && e.vertex1 < nv);
    }
    for (const LcMesh::Face& f : b.faces) {
        for (int k = 0; k < f.count; ++k) {
            EXPECT_TRUE(f.vertices[k] >= 0 && f.vertices[k] < nv);
            EXPECT_TRUE(f.edges[k] >= -1 && f.edges[k] < ne);
            EXPECT_TRUE(f.texCoords[k] >= -1 && f.texCoords[k] < nt);
        }
    }
    for (const LcMesh::Vertex& v : b.vertices) {
        for (int32_t e : v.edges)
            EXPECT_TRUE(e >= 0 && e < ne);
        for (int32_t f : v.faces)
            EXPECT_TRUE(f >= 0 && f < int(b.faces.size()));
    }
}

}  // namespace

TEST(LcGeometryClipboard, CopyTakesTheSelectionWithItsOwnNumbering)
{
    MeshTestScene env;
    // 3 × 1 grid: vertices 0-3 along y = 0, 4-7 along y = 1; 5 unused
    // texture coordinates first, so the faces' own ones start at 5.
    LcMesh* mesh = addTexturedGrid(env, 1, 3, 1, 5);
    const int right = findFace(*mesh, {2, 3, 6, 7});
    ASSERT_GE(right, 0);
    const auto before = mesh->vertices.size();

    struct Case
    {
        const char* name;
        std::function<void(LcMesh&)> select;
        bool result;
        size_t vertices, edges, faces, texCoords;
    };
    const std::vector<Case> cases = {
        {"nothing", [](LcMesh&) {}, false, 0, 0, 0, 0},
        {"one edge",
         [](LcMesh& m) { m.edges[size_t(findEdgeByEnds(m, 2, 6))].selected = 1; }, true, 2, 1, 0,
         0},
        {"one vertex", [](LcMesh& m) { m.vertices[5].selected = 1; }, true, 1, 0, 0, 0},
        {"one quad", [right](LcMesh& m) { m.faces[size_t(right)].selected = 1; }, true, 4, 4, 1,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& v : mesh->vertices)
            v.selected = 0;
        for (auto& e : mesh->edges)
            e.selected = 0;
        for (auto& f : mesh->faces)
            f.selected = 0;
        c.select(*mesh);
        EXPECT_EQ(env.scene.copyGeometry(mesh), c.result);
        const LcMeshElements& clip = env.scene.clipboard;
        EXPECT_EQ(clip.vertices.size(), c.vertices);
        EXPECT_EQ(clip.edges.size(), c.edges);
        EXPECT_EQ(clip.faces.size(), c.faces);
        EXPECT_EQ(clip.texCoords.size(), c.texCoords);
        expectSelfContained(clip);
        EXPECT_EQ(mesh->vertices.size(), before);  // copy leaves the mesh
    }

    // The edge case: vertex indices 0 and 1 in array order.
    cases[1].select(*mesh);
    for (auto& f : mesh->faces)
        f.selected = 0;
    mesh->vertices[5].selected = 0;
    env.scene.copyGeometry(mesh);
    // (the quad case left the face selected; the loop above cleared it)
    const LcMeshElements& clip = env.scene.clipboard;
    ASSERT_EQ(clip.edges.size(), 1u);
    EXPECT_EQ(std::set<int>({clip.edges[0].vertex0, clip.edges[0].vertex1}), std::set<int>({0, 1}));
    EXPECT_EQ(clip.vertices[0].position, mesh->vertices[2].position);
    EXPECT_EQ(clip.vertices[1].position, mesh->vertices[6].position);

    // The quad: the UVs travel, renumbered 0-3 and in corner order.
    for (auto& e : mesh->edges)
        e.selected = 0;
    mesh->faces[size_t(right)].selected = 1;
    ASSERT_TRUE(env.scene.copyGeometry(mesh));
    const LcMesh::Face& face = clip.faces.at(0);
    std::set<int> texCoords;
    for (int k = 0; k < 4; ++k) {
        EXPECT_GE(face.vertices[k], 0);
        EXPECT_LE(face.vertices[k], 3);
        EXPECT_GE(face.edges[k], 0);
        EXPECT_LE(face.edges[k], 3);
        texCoords.insert(face.texCoords[k]);
        const LcMesh::TexCoord& source =
            mesh->texCoords[size_t(mesh->faces[size_t(right)].texCoords[k])];
        EXPECT_EQ(clip.texCoords[size_t(face.texCoords[k])].u, source.u);
        EXPECT_EQ(clip.texCoords[size_t(face.texCoords[k])].v, source.v);
        EXPECT_EQ(clip.vertices[size_t(face.vertices[k])].position,
                  mesh->vertices[size_t(mesh->faces[size_t(right)].vertices[k])].position);
    }
    EXPECT_EQ(texCoords, std::set<int>({0, 1, 2, 3}));

    // A copy of nothing empties the clipboard; without a mesh nothing changes.
    for (auto& f : mesh->faces)
        f.selected = 0;
    EXPECT_FALSE(env.scene.copyGeometry(mesh));
    EXPECT_TRUE(meshElementsEmpty(env.scene.clipboard));
    mesh->faces[size_t(right)].selected = 1;
    ASSERT_TRUE(env.scene.copyGeometry(mesh));
    EXPECT_FALSE(env.scene.copyGeometry(nullptr));
    EXPECT_FALSE(env.scene.cutGeometry(nullptr));
    EXPECT_FALSE(env.scene.pasteGeometry(nullptr));
    EXPECT_EQ(env.scene.clipboard.faces.size(), 1u);
}

TEST(LcGeometryClipboard, CutKeepsWhatUnselectedGeometryUses)
{
    MeshTestScene env;
    // 2 × 1 grid: the left quad (0, 1, 4, 3) shares edge 1-4 with the right.
    LcMesh* mesh = addTexturedGrid(env, 1, 2, 1);
    const int left = findFace(*mesh, {0, 1, 3, 4});
    ASSERT_GE(left, 0);
    mesh->faces[size_t(left)].selected = 1;
    const Point3 kept[] = {mesh->vertices[1].position, mesh->vertices[2].position,
                           mesh->vertices[4].position, mesh->vertices[5].position};

    ASSERT_TRUE(env.scene.cutGeometry(mesh));
    const LcMeshElements& clip = env.scene.clipboard;
    EXPECT_EQ(clip.vertices.size(), 4u);
    EXPECT_EQ(clip.edges.size(), 4u);
    EXPECT_EQ(clip.faces.size(), 1u);
    EXPECT_EQ(clip.texCoords.size(), 4u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    ASSERT_EQ(mesh->vertices.size(), 4u);
    EXPECT_EQ(mesh->edges.size(), 4u);
    EXPECT_EQ(mesh->faces.size(), 1u);
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(mesh->vertices[size_t(v)].position, kept[v]);

    // The first two vertices selected: both go, with what uses them.
    MeshTestScene env2;
    LcMesh* grid = addTexturedGrid(env2, 1, 2, 2);
    const Point3 third = grid->vertices[2].position;
    grid->vertices[0].selected = 1;
    grid->vertices[1].selected = 1;
    ASSERT_TRUE(env2.scene.cutGeometry(grid));
    EXPECT_TRUE(meshInvariantsHold(*grid));
    EXPECT_EQ(grid->vertices.size(), 7u);
    EXPECT_EQ(grid->vertices[0].position, third);
    EXPECT_EQ(env2.scene.clipboard.vertices.size(), 2u);
    // Selected vertices come alone: an edge between them is not selected.
    EXPECT_EQ(env2.scene.clipboard.edges.size(), 0u);
    EXPECT_EQ(grid->faces.size(), 2u);                 // the top row remains
}

TEST(LcGeometryClipboard, PasteAppendsSelectsAndOffsetsIntoAnotherMesh)
{
    MeshTestScene env;
    LcMesh* source = addTexturedGrid(env, 1, 2, 2);
    for (auto& f : source->faces)
        f.selected = 1;
    ASSERT_TRUE(env.scene.copyGeometry(source));

    // A target of 10 vertices (a 4 × 1 grid) with 16 texture coordinates.
    LcMesh* target = addTexturedGrid(env, 2, 4, 1);
    ASSERT_EQ(target->vertices.size(), 10u);
    const int targetTexCoords = int(target->texCoords.size());
    const int targetFaces = int(target->faces.size());
    target->vertices[3].selected = 1;
    target->faces[0].selected = 1;
    target->backupGeometry();
    const auto v0 = target->vertices;
    const auto e0 = target->edges;
    const auto f0 = target->faces;
    const auto t0 = target->texCoords;

    env.scene.activeMesh = target;
    ASSERT_TRUE(env.scene.pasteGeometry());  // the active mesh
    EXPECT_TRUE(meshInvariantsHold(*target));
    const LcMeshElements& clip = env.scene.clipboard;
    EXPECT_EQ(target->vertices.size(), 10 + clip.vertices.size());
    EXPECT_EQ(target->faces.size(), targetFaces + clip.faces.size());
    EXPECT_EQ(target->texCoords.size(), targetTexCoords + clip.texCoords.size());
    EXPECT_EQ(countSelected(target->vertices), int(clip.vertices.size()));
    EXPECT_EQ(countSelected(target->edges), int(clip.edges.size()));
    EXPECT_EQ(countSelected(target->faces), int(clip.faces.size()));
    for (size_t v = 0; v < target->vertices.size(); ++v)
        EXPECT_EQ(target->vertices[v].selected != 0, v >= 10);
    for (const LcMesh::Face& f : target->faces) {
        if (!f.selected)
            continue;
        for (int k = 0; k < f.count; ++k) {
            EXPECT_GE(f.vertices[k], 10);
            // The UV is the source corner's: same position, same u and v.
            ASSERT_GE(f.texCoords[k], targetTexCoords);
            const LcMesh::TexCoord& t = target->texCoords[size_t(f.texCoords[k])];
            const Point3& p = target->vertices[size_t(f.vertices[k])].position;
            EXPECT_NEAR(t.v, p.y / 10.0f, 1e-5f);
            EXPECT_NEAR(t.u - std::floor(t.u + 1e-4f), p.x / 10.0f, 1e-5f);
        }
    }
    // The clipboard stays: a second paste adds the same again.
    ASSERT_TRUE(env.scene.pasteGeometry(target));
    EXPECT_EQ(target->vertices.size(), 10 + 2 * clip.vertices.size());
    EXPECT_TRUE(meshInvariantsHold(*target));

    // Undo of the step returns the target exactly; redo the pasted state.
    const auto v1 = target->vertices;
    const auto e1 = target->edges;
    const auto f1 = target->faces;
    const auto t1 = target->texCoords;
    LcMeshUndoCommand command(QStringLiteral("Paste Geometry"), 2, &env.connection);
    command.redo();
    command.undo();
    EXPECT_EQ(meshArraysDiffer(*target, v0, e0, f0, t0), "");
    command.redo();
    EXPECT_EQ(meshArraysDiffer(*target, v1, e1, f1, t1), "");

    // An empty clipboard pastes nothing.
    clearMeshElements(env.scene.clipboard);
    EXPECT_FALSE(env.scene.pasteGeometry(target));
    EXPECT_EQ(meshArraysDiffer(*target, v1, e1, f1, t1), "");
}

TEST(LcGeometryClipboard, CutUndoRedoAndTheActiveMesh)
{
    MeshTestScene env;
    LcMesh* mesh = addTexturedGrid(env, 3, 3, 3);
    for (int f = 0; f < 9; f += 2)
        mesh->faces[size_t(f)].selected = 1;
    mesh->vertices[15].selected = 1;
    mesh->backupGeometry();
    const auto v0 = mesh->vertices;
    const auto e0 = mesh->edges;
    const auto f0 = mesh->faces;
    const auto t0 = mesh->texCoords;

    env.scene.activeMesh = mesh;
    ASSERT_TRUE(env.scene.cutGeometry());
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    EXPECT_LT(mesh->vertices.size(), v0.size());
    const auto v1 = mesh->vertices;
    const auto e1 = mesh->edges;
    const auto f1 = mesh->faces;
    const auto t1 = mesh->texCoords;
    LcMeshUndoCommand command(QStringLiteral("Cut Geometry"), 3, &env.connection);
    command.redo();
    command.undo();
    EXPECT_EQ(meshArraysDiffer(*mesh, v0, e0, f0, t0), "");
    command.redo();
    EXPECT_EQ(meshArraysDiffer(*mesh, v1, e1, f1, t1), "");

    // Pasted back into the cut mesh: the cut parts touch only at corners, so
    // exactly the copied faces come in.
    const size_t cutFaces = mesh->faces.size();
    ASSERT_TRUE(env.scene.pasteGeometry());
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    EXPECT_EQ(mesh->faces.size(), cutFaces + env.scene.clipboard.faces.size());

    // A destroyed mesh is no longer the active one.
    env.scene.deleteObject(3);
    EXPECT_TRUE(env.scene.activeMesh.isNull());
    EXPECT_FALSE(env.scene.cutGeometry());
    EXPECT_FALSE(meshElementsEmpty(env.scene.clipboard));
}

namespace {

// The cut's deletion as single-element operations, each scan starting again
// from the first element after every deletion: the reference the bulk
// deletion must match record for record.
void deleteSelectionOneByOne(LcMesh& m)
{
    auto firstSelected = [](const auto& records) {
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].selected)
                return int(i);
        return -1;
    };
    for (int v; (v = firstSelected(m.vertices)) >= 0;)
        m.removeVertex(v, false);
    m.clearVertexMarks();
    for (const auto& e : m.edges)
        if (e.selected)
            m.vertices[size_t(e.vertex0)].mark = m.vertices[size_t(e.vertex1)].mark = 1;
    for (const auto& e : m.edges)
        if (!e.selected)
            m.vertices[size_t(e.vertex0)].mark = m.vertices[size_t(e.vertex1)].mark = 0;
    for (int e; (e = firstSelected(m.edges)) >= 0;)
        m.deleteEdge(e, false);
    for (const auto& f : m.faces)
        if (f.selected)
            for (int k = 0; k < f.count; ++k)
                m.vertices[size_t(f.vertices[k])].mark = 1;
    for (const auto& f : m.faces)
        if (!f.selected)
            for (int k = 0; k < f.count; ++k)
                m.vertices[size_t(f.vertices[k])].mark = 0;
    for (int f; (f = firstSelected(m.faces)) >= 0;)
        m.deleteFace(f);
    for (bool again = true; again;) {
        again = false;
        for (size_t v = 0; v < m.vertices.size(); ++v) {
            if (m.vertices[v].mark) {
                m.removeVertex(int(v), false);
                again = true;
                break;
            }
        }
    }
}

}  // namespace

namespace {

// Cuts a copy of the mesh both ways and compares every record, before and
// after the face search; then pastes the cut part back into the mesh.
void expectBulkCutEqualsOneByOne(MeshTestScene& env, LcMesh* a)
{
    auto* b = new LcMesh(QStringLiteral("copy"), nullptr, 0, &env.connection);
    env.scene.addObject(b, 0);
    b->vertices = a->vertices;
    b->edges = a->edges;
    b->faces = a->faces;
    b->texCoords = a->texCoords;
    b->vertexCount = a->vertexCount;
    b->edgeCount = a->edgeCount;
    b->faceCount = a->faceCount;
    b->texCoordCount = a->texCoordCount;

    LcMeshElements clipA, clipB;
    copyMeshSelection(*a, clipA);
    copyMeshSelection(*b, clipB);
    deleteMeshSelection(*a);
    deleteSelectionOneByOne(*b);
    ASSERT_EQ(meshArraysDiffer(*a, b->vertices, b->edges, b->faces, b->texCoords), "");
    a->updateGeometry(false);
    b->updateGeometry(false);
    a->generateRenderData();
    b->generateRenderData();
    EXPECT_EQ(meshArraysDiffer(*a, b->vertices, b->edges, b->faces, b->texCoords), "");
    EXPECT_TRUE(meshInvariantsHold(*a));
    expectSelfContained(clipA);

    // The cut part pasted back: what was cut returns, all valid.
    const size_t faces = a->faces.size();
    ASSERT_EQ(pasteMeshElements(clipA, *a), !meshElementsEmpty(clipA));
    EXPECT_TRUE(meshInvariantsHold(*a));
    EXPECT_GE(a->faces.size(), faces + clipA.faces.size());
}

}  // namespace

TEST(LcGeometryClipboard, BulkDeletionEqualsOneByOneOnRandomSelections)
{
    std::mt19937 random(12);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        MeshTestScene env;
        LcMesh* a = addTexturedGrid(env, 1, 6, 5);
        // Some cells split by a diagonal into two triangles.
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 6; ++i)
                if (random() % 4 == 0)
                    a->addEdge(j * 7 + i, (j + 1) * 7 + i + 1, false, true);
        a->updateGeometry(false);
        a->generateRenderData();
        ASSERT_TRUE(meshInvariantsHold(*a));

        const unsigned density[3] = {unsigned(random() % 4), unsigned(random() % 4),
                                     unsigned(random() % 3)};
        for (auto& v : a->vertices)
            v.selected = random() % 12 < density[0];
        for (auto& e : a->edges)
            e.selected = random() % 12 < density[1];
        for (auto& f : a->faces)
            f.selected = random() % 4 < density[2] + 1;
        expectBulkCutEqualsOneByOne(env, a);
    }
}

TEST(LcGeometryClipboard, BulkDeletionEqualsOneByOneOnALargeMesh)
{
    // Arrays long enough for the parallel compaction and renumbering passes;
    // a sparse selection keeps the one-by-one form quick.
    std::mt19937 random(7);
    MeshTestScene env;
    LcMesh* a = addTexturedGrid(env, 1, 200, 200);
    for (int k = 0; k < 8; ++k) {
        a->vertices[random() % a->vertices.size()].selected = 1;
        a->edges[random() % a->edges.size()].selected = 1;
        a->faces[random() % a->faces.size()].selected = 1;
        a->faces[random() % 400].selected = 1;  // near the front: long tails move
    }
    expectBulkCutEqualsOneByOne(env, a);
}

TEST(LcGeometryClipboard, MeshCommandsSnapshotBeforeCutAndPaste)
{
    MeshTestScene env;
    LcMesh* mesh = addTexturedGrid(env, 1, 2, 2);
    mesh->faces[0].selected = 1;
    const auto v0 = mesh->vertices;
    const auto e0 = mesh->edges;
    const auto f0 = mesh->faces;
    const auto t0 = mesh->texCoords;

    EXPECT_FALSE(runGeometryClipboardCommand(*mesh, QStringLiteral("frameSelection")));
    ASSERT_TRUE(runGeometryClipboardCommand(*mesh, QStringLiteral("modify_cutGeometry")));
    EXPECT_LT(mesh->faces.size(), f0.size());
    // The undo step's "before" state is the mesh as it was before the cut.
    const LcMeshElements backup = backupElements(*mesh);
    EXPECT_EQ(firstDifference("vertex", backup.vertices, v0, sameVertex), "");
    EXPECT_EQ(firstDifference("face", backup.faces, f0, sameFace), "");
    EXPECT_EQ(firstDifference("edge", backup.edges, e0, sameEdge), "");
    EXPECT_EQ(firstDifference("uv", backup.texCoords, t0, sameTexCoord), "");

    const size_t cut = mesh->vertices.size();
    ASSERT_TRUE(runGeometryClipboardCommand(*mesh, QStringLiteral("pasteGeometry")));
    EXPECT_EQ(mesh->geometryBackup->vertexCount(), cut);
    EXPECT_EQ(mesh->vertices.size(), cut + env.scene.clipboard.vertices.size());
    ASSERT_TRUE(runGeometryClipboardCommand(*mesh, QStringLiteral("copyGeometry")));
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}
