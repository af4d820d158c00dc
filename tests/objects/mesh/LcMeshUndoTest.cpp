// Geometry undo steps and mesh snapshots.
#include "MeshRecordsEqual.h"
#include "MeshTestScene.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace {

// A mesh owned by the scene under a fixed id, on a 2 × 2 grid with one
// texture coordinate in use and some tool data set.
LcMesh* addGridMesh(MeshTestScene& env, uint32_t id)
{
    auto* mesh = new LcMesh(QStringLiteral("grid"), nullptr, 0, &env.connection);
    env.scene.addObject(mesh, id);
    buildQuadGrid(*mesh, 2, 2);
    mesh->addTexCoord(0.25f, 0.75f);
    mesh->setFaceTexCoord(0, 1, 0);
    // Scratch words on some records of every kind (kept sparsely by the step).
    mesh->vertices[4].toolData[7] = 42;
    mesh->edges[3].toolData[19] = -1;
    mesh->faces[2].toolData[0] = 5;
    mesh->texCoords[0].toolData[10] = 8;
    mesh->generateRenderData();
    return mesh;
}

}  // namespace

TEST(LcMeshUndo, UndoAndRedoRestoreEveryFieldAndLeaveTheBackup)
{
    MeshTestScene env;
    LcMesh* mesh = addGridMesh(env, 7);
    mesh->backupGeometry();
    const auto v0 = mesh->vertices;
    const auto e0 = mesh->edges;
    const auto f0 = mesh->faces;
    const auto t0 = mesh->texCoords;

    // An edit that changes topology, selection, positions and texture data.
    mesh->vertices[0].selected = 1;
    mesh->vertices[4].position = Point3(1.2f, 0.9f, 0.1f);
    mesh->addTexCoord(0.5f, 0.5f);
    mesh->deleteVertex(8, true);
    mesh->generateRenderData();
    ASSERT_TRUE(meshInvariantsHold(*mesh));
    const auto v1 = mesh->vertices;
    const auto e1 = mesh->edges;
    const auto f1 = mesh->faces;
    const auto t1 = mesh->texCoords;

    LcMeshUndoCommand command(QStringLiteral("Edit"), 7, &env.connection);
    command.redo();  // the push-time redo changes nothing
    EXPECT_EQ(meshArraysDiffer(*mesh, v1, e1, f1, t1), "");
    command.undo();
    EXPECT_EQ(meshArraysDiffer(*mesh, v0, e0, f0, t0), "");
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    EXPECT_EQ(mesh->faceCount, 4u);
    command.redo();
    EXPECT_EQ(meshArraysDiffer(*mesh, v1, e1, f1, t1), "");
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    // The backup still holds the state of the last backupGeometry.
    const LcMeshElements backup = backupElements(*mesh);
    EXPECT_EQ(firstDifference("vertex", backup.vertices, v0, sameVertex), "");
    EXPECT_EQ(firstDifference("face", backup.faces, f0, sameFace), "");
}

TEST(LcMeshUndo, StepOfAVanishedMeshChangesNothing)
{
    MeshTestScene env;
    LcMesh* mesh = addGridMesh(env, 3);
    mesh->backupGeometry();
    LcTestHub hub;
    LcConnection logged(&env.scene, hub.interface, nullptr);
    LcMeshUndoCommand command(QStringLiteral("Edit"), 3, &logged);
    env.scene.deleteObject(3);
    command.undo();
    command.redo();
    EXPECT_TRUE(hub.logText().contains("Failed update object pointer!"));
    // A command built for a missing id holds nothing.
    LcMeshUndoCommand orphan(QStringLiteral("Edit"), 99, &env.connection);
    EXPECT_TRUE(orphan.after->empty());
    EXPECT_TRUE(orphan.before->empty());
}

TEST(LcMeshUndo, SnapshotAppliesObjectFieldsAndArrays)
{
    MeshTestScene env;
    LcMesh* mesh = addGridMesh(env, 5);
    mesh->color = QColor(10, 20, 30);
    mesh->groupIndex = 2;
    mesh->filePath = QStringLiteral("/tmp/a.obj");
    mesh->properties->setBool("mesh_showNormals", true);
    LcMeshData snapshot(mesh);

    auto other = std::make_unique<LcMesh>(QStringLiteral("other"), nullptr, 0, &env.connection);
    snapshot.applyToMesh(other.get());
    EXPECT_EQ(other->name, QStringLiteral("grid"));
    EXPECT_EQ(other->color, QColor(10, 20, 30));
    EXPECT_EQ(other->groupIndex, 2);
    EXPECT_EQ(other->filePath, QStringLiteral("/tmp/a.obj"));
    EXPECT_TRUE(other->properties->getBool("mesh_showNormals"));
    EXPECT_EQ(other->objectId, 0u);  // the id is never written
    EXPECT_EQ(meshArraysDiffer(*other, mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords),
              "");
    EXPECT_TRUE(other->renderDataValid);
    EXPECT_TRUE(meshInvariantsHold(*other));
}

TEST(LcMeshUndo, DeleteAndUndoBringTheMeshBackUnderItsId)
{
    MeshTestScene env;
    auto* parent = new LcReferenceMesh(QStringLiteral("head"), &env.connection);
    env.scene.addObject(parent, 1);
    LcMesh* mesh = addGridMesh(env, 4);
    mesh->referenceMeshId = 1;
    mesh->color = QColor(1, 2, 3);
    const auto v0 = mesh->vertices;
    const auto e0 = mesh->edges;
    const auto f0 = mesh->faces;
    const auto t0 = mesh->texCoords;

    LcTestHub hub;
    LcConnection logged(&env.scene, hub.interface, nullptr);
    mesh->connection = &logged;
    mesh->interface = hub.interface;
    std::unique_ptr<LcUndoCommand> command(mesh->createDeleteUndoCommand());
    ASSERT_EQ(command->text, QStringLiteral("Delete Mesh (grid)"));
    command->redo();
    EXPECT_EQ(env.scene.findObject(4), nullptr);
    command->undo();
    auto* back = dynamic_cast<LcMesh*>(env.scene.findObject(4));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name, QStringLiteral("grid"));
    EXPECT_EQ(back->color, QColor(1, 2, 3));
    EXPECT_FALSE(back->selected);  // it was not selected when deleted
    EXPECT_EQ(meshArraysDiffer(*back, v0, e0, f0, t0), "");
    command->redo();
    EXPECT_EQ(env.scene.findObject(4), nullptr);

    // Without the parent, undo warns and creates nothing.
    env.scene.deleteObject(1);
    command->undo();
    EXPECT_TRUE(hub.logText().contains("Warning: Couldn't find parent reference mesh: 1"));
    EXPECT_EQ(env.scene.findObject(4), nullptr);
}

namespace {

// A scene with a hub and an active reference mesh "Head" (id 1) with the
// groups "world" and "Ear".
struct ParentScene
{
    ParentScene() : connection(&env.scene, hub.interface, nullptr)
    {
        head = new LcReferenceMesh(QStringLiteral("Head"), &connection);
        for (const char* group : {"world", "Ear"})
            head->findOrAddGroup(group).selected = false;
        env.scene.addObject(head, 1);
        env.scene.activeReferenceMesh = head;
    }
    ~ParentScene() { env.scene.activeReferenceMesh = nullptr; }
    LcMesh* mesh(uint32_t id) { return dynamic_cast<LcMesh*>(env.scene.findObject(id)); }

    LcTestHub hub;
    MeshTestScene env;
    LcConnection connection;
    LcReferenceMesh* head = nullptr;
};

}  // namespace

TEST(LcMeshUndo, CreateUndoRedoKeepsIdNameColourGroupAndPlace)
{
    ParentScene s;
    LcMeshCreateUndoCommand first(&s.connection);
    EXPECT_EQ(first.text, QStringLiteral("Create Mesh( Head_0)"));
    s.head->groups[1]->selected = true;
    LcMeshCreateUndoCommand second(QStringLiteral("Create"), &s.connection);
    ASSERT_NE(second.objectId, 0u);
    LcMesh* mesh = s.mesh(second.objectId);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->name, QStringLiteral("Head_Ear_1"));
    EXPECT_EQ(mesh->groupIndex, 1);
    EXPECT_EQ(mesh->referenceMeshId, 1);
    EXPECT_TRUE(mesh->selected);
    LcMeshCreateUndoCommand third(&s.connection);
    ASSERT_EQ(s.head->childMeshes.size(), 3);

    // Filled after construction, then snapshotted again.
    buildQuadGrid(*mesh, 2, 1);
    mesh->color = QColor(9, 8, 7);
    second.takeSnapshot();
    const auto v0 = mesh->vertices;
    const auto e0 = mesh->edges;
    const auto f0 = mesh->faces;
    const auto t0 = mesh->texCoords;
    const uint32_t id = second.objectId;

    second.redo();  // the push
    EXPECT_EQ(s.mesh(id), mesh);
    second.undo();
    EXPECT_EQ(s.mesh(id), nullptr);
    EXPECT_EQ(s.head->childMeshes.size(), 2);
    second.redo();
    LcMesh* back = s.mesh(id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name, QStringLiteral("Head_Ear_1"));
    EXPECT_EQ(back->color, QColor(9, 8, 7));
    EXPECT_EQ(back->groupIndex, 1);
    EXPECT_EQ(s.head->childMeshes.indexOf(back), 1);
    EXPECT_TRUE(back->selected);
    EXPECT_EQ(meshArraysDiffer(*back, v0, e0, f0, t0), "");
    EXPECT_TRUE(meshInvariantsHold(*back));

    // Without its parent a redo warns and creates nothing.
    second.undo();
    s.env.scene.activeReferenceMesh = nullptr;
    s.env.scene.deleteObject(1);
    second.redo();
    EXPECT_EQ(s.mesh(id), nullptr);
    EXPECT_TRUE(s.hub.logText().contains("Warning: Couldn't find parent reference mesh: 1"));

    // And without an active reference mesh nothing is created at all.
    LcMeshCreateUndoCommand none(&s.connection);
    EXPECT_EQ(none.objectId, 0u);
    EXPECT_EQ(none.snapshot, nullptr);
    const auto messages = s.hub.dialogs.callsOf(QStringLiteral("message"));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().text, QStringLiteral("No valid reference mesh to create a mesh under!"));
}

TEST(LcMeshUndo, DeleteUndoReselectsOnlyASelectedMeshInItsPlace)
{
    ParentScene s;
    LcMeshCreateUndoCommand a(&s.connection), b(&s.connection), c(&s.connection);
    LcMesh* middle = s.mesh(b.objectId);
    s.env.scene.selectObject(middle);
    std::unique_ptr<LcUndoCommand> del(middle->createDeleteUndoCommand());
    del->redo();
    EXPECT_EQ(s.head->childMeshes.size(), 2);
    s.env.scene.selectObject(nullptr);
    del->undo();
    LcMesh* back = s.mesh(b.objectId);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(s.head->childMeshes.indexOf(back), 1);
    EXPECT_TRUE(back->selected);
    EXPECT_EQ(s.env.scene.selectedObject, back);
}

TEST(LcMeshUndo, MergeKeepsFacesAndUvsAndUndoesToTheStart)
{
    ParentScene s;
    LcMeshCreateUndoCommand ca(&s.connection), cb(&s.connection), cc(&s.connection);
    LcMesh* a = s.mesh(ca.objectId);
    LcMesh* b = s.mesh(cb.objectId);
    LcMesh* hidden = s.mesh(cc.objectId);
    // a: one textured quad; b: a 3 × 3 grid with its middle face removed
    // (a hole the face search would fill); the third mesh is hidden.
    buildQuadGrid(*a, 1, 1);
    for (int t = 0; t < 4; ++t)
        a->addTexCoord(0.25f * float(t), 1.0f);
    for (int k = 0; k < 4; ++k)
        a->setFaceTexCoord(0, k, k);
    a->faces[0].texCoords[2] = -1;
    buildQuadGrid(*b, 3, 3);
    b->addTexCoord(0.5f, 0.5f);
    b->setFaceTexCoord(0, 0, 0);
    for (int f = 0; f < int(b->faces.size()); ++f) {
        if (faceCorners(*b, f) == std::vector<int>{5, 6, 9, 10})
            b->deleteFace(f);
    }
    b->updateBorders();
    b->generateRenderData();
    ASSERT_EQ(b->faces.size(), 8u);
    hidden->visible = false;
    hidden->addVertex(Point3(5, 5, 5), Point3(0, 0, 1), false);
    const int objectsBefore = s.env.scene.objects.size();

    LcMeshMergeUndoCommand merge(&s.connection);
    EXPECT_EQ(merge.sourceMeshIds, (std::vector<uint32_t>{ca.objectId, cb.objectId}));
    LcMesh* merged = s.mesh(merge.objectId);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->name, QStringLiteral("Head_3"));
    EXPECT_EQ(merged->vertices.size(), 4u + 16u);
    EXPECT_EQ(merged->faces.size(), 1u + 8u);  // the hole stays open
    EXPECT_EQ(merged->texCoords.size(), 5u);
    EXPECT_EQ(merged->faces[0].texCoords[1], 1);
    EXPECT_EQ(merged->faces[0].texCoords[2], -1);  // -1 stays -1
    EXPECT_EQ(merged->faces[1].texCoords[0], 4);   // offset past a's coordinates
    EXPECT_EQ(merged->faces[1].vertices[0], b->faces[0].vertices[0] + 4);
    EXPECT_TRUE(meshInvariantsHold(*merged));
    merged->updateGeometry(false);  // nothing is flagged for the face search
    EXPECT_EQ(merged->faces.size(), 9u);
    EXPECT_FALSE(a->visible);
    EXPECT_FALSE(b->visible);

    merge.redo();  // the push
    merge.undo();
    EXPECT_EQ(s.mesh(merge.objectId), nullptr);
    EXPECT_TRUE(a->visible);
    EXPECT_TRUE(b->visible);
    EXPECT_FALSE(hidden->visible);
    merge.redo();
    ASSERT_NE(s.mesh(merge.objectId), nullptr);
    EXPECT_EQ(s.mesh(merge.objectId)->faces.size(), 9u);
    EXPECT_FALSE(a->visible);  // the sources are hidden again
    EXPECT_FALSE(b->visible);
    merge.undo();
    EXPECT_EQ(s.env.scene.objects.size(), objectsBefore);
    EXPECT_TRUE(a->visible);
    EXPECT_TRUE(b->visible);
    EXPECT_EQ(b->faces.size(), 8u);
}

TEST(LcMeshUndo, MergeWithNothingVisibleMakesAnEmptyMesh)
{
    ParentScene s;
    LcMeshMergeUndoCommand merge(&s.connection);
    LcMesh* merged = s.mesh(merge.objectId);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->name, QStringLiteral("Head_0"));
    EXPECT_TRUE(merged->vertices.empty());
    EXPECT_EQ(merge.text, QStringLiteral("Merge Meshes( Head_0)"));
}

TEST(LcMeshUndo, LargeSnapshotsRoundTripExactly)
{
    // Large enough for the parallel copy, with scattered selection, marks
    // and scratch words.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    const int n = 80;
    const int w = n + 1;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->addVertex(Point3(float(i), float(j), 0.0f), Point3(0, 0, 1), false);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh->addFace(4, j * w + i, j * w + i + 1, (j + 1) * w + i + 1, (j + 1) * w + i);
    mesh->buildEdgesFromFaces();
    for (int t = 0; t < 5000; ++t)
        mesh->addTexCoord(float(t), 0.5f);
    for (size_t k = 0; k < mesh->vertices.size(); k += 97) {
        mesh->vertices[k].toolData[k % 20] = int32_t(k);
        mesh->vertices[k].selected = 1;
    }
    for (size_t k = 0; k < mesh->edges.size(); k += 89) {
        mesh->edges[k].toolData[3] = 7;
        mesh->edges[k].mark = 2;
    }
    for (size_t k = 0; k < mesh->faces.size(); k += 83) {
        mesh->faces[k].toolData[19] = -3;
        mesh->faces[k].texCoords[1] = int32_t(k % 5000);
    }
    mesh->texCoords[4999].toolData[0] = 1;
    ASSERT_GT(mesh->edges.size(), 8192u);

    LcMeshGeometrySnapshot snapshot;
    snapshot.capture(mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords);
    std::vector<LcMesh::Vertex> v;
    std::vector<LcMesh::Edge> e;
    std::vector<LcMesh::Face> f;
    std::vector<LcMesh::TexCoord> t;
    snapshot.restore(v, e, f, t);
    EXPECT_EQ(meshArraysDiffer(*mesh, v, e, f, t), "");
    EXPECT_LT(snapshot.bytes(), mesh->vertices.size() * sizeof(LcMesh::Vertex)
                                    + mesh->edges.size() * sizeof(LcMesh::Edge));
}

TEST(LcMeshUndo, RandomEditsUndoAndRedoThroughEveryStateExactly)
{
    // Steps that change a few records, append, delete (shifting every later
    // record) and only select, on a mesh spanning many record runs; undos in
    // the middle of the history are followed by new steps, as a user does.
    MeshTestScene env;
    auto* mesh = new LcMesh(QStringLiteral("grid"), nullptr, 0, &env.connection);
    env.scene.addObject(mesh, 9);
    buildQuadGrid(*mesh, 56, 56);
    mesh->generateRenderData();
    ASSERT_GT(mesh->vertices.size(), 3 * LcMeshGeometrySnapshot::kRunLength);

    struct State
    {
        std::vector<LcMesh::Vertex> v;
        std::vector<LcMesh::Edge> e;
        std::vector<LcMesh::Face> f;
        std::vector<LcMesh::TexCoord> t;
    };
    auto now = [&] { return State{mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords}; };
    std::vector<State> states{now()};  // states[i]: after i steps
    std::vector<std::unique_ptr<LcMeshUndoCommand>> steps;
    size_t at = 0;  // steps done

    std::mt19937 random(20261215u);
    auto pick = [&](size_t n) { return int(std::uniform_int_distribution<size_t>(0, n - 1)(random)); };
    auto edit = [&] {
        mesh->backupGeometry();
        switch (pick(6)) {
        case 0:
            mesh->vertices[size_t(pick(mesh->vertices.size()))].position.z += 0.5f;
            break;
        case 1:
            mesh->faces[size_t(pick(mesh->faces.size()))].selected ^= 1;
            mesh->edges[size_t(pick(mesh->edges.size()))].toolData[pick(20)] = pick(1000) + 1;
            break;
        case 2:
            mesh->deleteVertex(pick(mesh->vertices.size()), true);
            break;
        case 3: {
            const int e = pick(mesh->edges.size());
            const LcMesh::Edge& edge = mesh->edges[size_t(e)];
            const Point3 mid = (mesh->vertices[size_t(edge.vertex0)].position
                                + mesh->vertices[size_t(edge.vertex1)].position) * 0.5f;
            mesh->splitEdge(e, mid, Point3(0, 0, 1));
            break;
        }
        case 4:
            mesh->addTexCoord(float(pick(100)), 0.25f);
            mesh->vertices.back().mark = 3;
            break;
        default:
            mesh->deleteFace(pick(mesh->faces.size()));
            break;
        }
        mesh->generateRenderData();
        steps.resize(at);  // a new step drops the undone ones
        states.resize(at + 1);
        steps.push_back(std::make_unique<LcMeshUndoCommand>(QStringLiteral("Edit"), 9, &env.connection));
        steps.back()->redo();
        ++at;
        states.push_back(now());
    };
    auto expectState = [&](size_t i) {
        const State& s = states[i];
        EXPECT_EQ(meshArraysDiffer(*mesh, s.v, s.e, s.f, s.t), "") << "state " << i;
    };

    for (int round = 0; round < 40; ++round) {
        const int action = pick(4);
        if (action == 0 && at > 0) {
            steps[--at]->undo();
            expectState(at);
        } else if (action == 1 && at < steps.size()) {
            steps[at++]->redo();
            expectState(at);
        } else {
            edit();
        }
    }
    ASSERT_GT(steps.size(), 5u);
    // Undo all, then redo all: every state on the way exactly.
    while (at > 0) {
        steps[--at]->undo();
        expectState(at);
    }
    while (at < steps.size()) {
        steps[at++]->redo();
        expectState(at);
    }
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshUndo, AChangeOfAnyOneFieldIsRecordedAndUndone)
{
    // A step shares every record run it finds unchanged, and undo writes
    // only the runs it finds changed: a field the comparison missed would be
    // shared stale or left unrestored. Each edit changes one field of one
    // record in a later run, down to the sign of a zero.
    MeshTestScene env;
    auto* mesh = new LcMesh(QStringLiteral("grid"), nullptr, 0, &env.connection);
    env.scene.addObject(mesh, 6);
    buildQuadGrid(*mesh, 40, 40);
    for (int t = 0; t < 1100; ++t)
        mesh->addTexCoord(float(t), 0.0f);
    mesh->generateRenderData();
    const size_t v = 1500, e = 1400, f = 1300, t = 1050;
    ASSERT_GT(mesh->vertices.size(), v);
    ASSERT_GT(mesh->faces.size(), f);
    mesh->vertices[v].windowPosition[2] = 0.0f;
    mesh->faces[f].windowCenter[1] = 0.0f;

    struct Edit
    {
        const char* name;
        std::function<void(LcMesh&)> apply;
    };
    const std::vector<Edit> edits = {
        {"vertex position", [&](LcMesh& m) { m.vertices[v].position.y += 0.5f; }},
        {"vertex normal", [&](LcMesh& m) { m.vertices[v].normal.x += 0.5f; }},
        {"vertex window depth sign", [&](LcMesh& m) { m.vertices[v].windowPosition[2] = -0.0f; }},
        {"vertex selected", [&](LcMesh& m) { m.vertices[v].selected ^= 1; }},
        {"vertex search flag", [&](LcMesh& m) { m.vertices[v].needsFaceSearch ^= 1; }},
        {"vertex mark", [&](LcMesh& m) { m.vertices[v].mark += 3; }},
        {"vertex stored selection", [&](LcMesh& m) { m.vertices[v].storedSelection ^= 1; }},
        {"vertex border", [&](LcMesh& m) { m.vertices[v].border = !m.vertices[v].border; }},
        {"vertex face list", [&](LcMesh& m) { std::swap(m.vertices[v].faces.front(), m.vertices[v].faces.back()); }},
        {"vertex edge list", [&](LcMesh& m) { m.vertices[v].edges.push_back(0); }},
        {"vertex tool word", [&](LcMesh& m) { m.vertices[v].toolData[19] = 4; }},
        {"edge end", [&](LcMesh& m) { std::swap(m.edges[e].vertex0, m.edges[e].vertex1); }},
        {"edge selected", [&](LcMesh& m) { m.edges[e].selected ^= 1; }},
        {"edge mark", [&](LcMesh& m) { m.edges[e].mark -= 2; }},
        {"edge stored selection", [&](LcMesh& m) { m.edges[e].storedSelection ^= 1; }},
        {"edge border", [&](LcMesh& m) { m.edges[e].border = !m.edges[e].border; }},
        {"edge face list", [&](LcMesh& m) { m.edges[e].faces.clear(); }},
        {"edge tool word", [&](LcMesh& m) { m.edges[e].toolData[0] = -1; }},
        {"face count", [&](LcMesh& m) { m.faces[f].count = 3; }},
        {"face mark", [&](LcMesh& m) { m.faces[f].mark = 9; }},
        {"face corner", [&](LcMesh& m) { m.faces[f].vertices[3] = 0; }},
        {"face texture coordinate", [&](LcMesh& m) { m.faces[f].texCoords[2] = 7; }},
        {"face side", [&](LcMesh& m) { m.faces[f].edges[1] = -1; }},
        {"face normal", [&](LcMesh& m) { m.faces[f].normal.z = -m.faces[f].normal.z; }},
        {"face centre", [&](LcMesh& m) { m.faces[f].center.x += 1.0f; }},
        {"face selected", [&](LcMesh& m) { m.faces[f].selected ^= 1; }},
        {"face window centre sign", [&](LcMesh& m) { m.faces[f].windowCenter[1] = -0.0f; }},
        {"face stored selection", [&](LcMesh& m) { m.faces[f].storedSelection = 2; }},
        {"face tool word", [&](LcMesh& m) { m.faces[f].toolData[10] = 1; }},
        {"texture coordinate u", [&](LcMesh& m) { m.texCoords[t].u += 0.5f; }},
        {"texture coordinate v", [&](LcMesh& m) { m.texCoords[t].v += 0.25f; }},
        {"texture coordinate selected", [&](LcMesh& m) { m.texCoords[t].selected ^= 1; }},
        {"texture coordinate mark", [&](LcMesh& m) { m.texCoords[t].mark = 5; }},
        {"texture coordinate stored selection", [&](LcMesh& m) { m.texCoords[t].storedSelection = 1; }},
        {"texture coordinate tool word", [&](LcMesh& m) { m.texCoords[t].toolData[5] = 6; }},
    };
    // The snapshots themselves: an undo command's redo and undo would also
    // rebuild the render data, which rewrites face normals and centres.
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        const auto v0 = mesh->vertices;
        const auto e0 = mesh->edges;
        const auto f0 = mesh->faces;
        const auto t0 = mesh->texCoords;
        LcMeshGeometrySnapshot before, after;
        before.capture(mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords);
        edit.apply(*mesh);
        const auto v1 = mesh->vertices;
        const auto e1 = mesh->edges;
        const auto f1 = mesh->faces;
        const auto t1 = mesh->texCoords;
        ASSERT_NE(meshArraysDiffer(*mesh, v0, e0, f0, t0), "");
        // Shares the runs it finds equal to the state before.
        after.capture(mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords, &before);
        // Writes only the runs it finds different from the arrays.
        before.restore(mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords);
        EXPECT_EQ(meshArraysDiffer(*mesh, v0, e0, f0, t0), "");
        after.restore(mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords);
        EXPECT_EQ(meshArraysDiffer(*mesh, v1, e1, f1, t1), "");
        before.restore(mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords);
    }
}

TEST(LcMeshUndo, StepKeepsOnlyTheRecordRunsItChanged)
{
    // A one-vertex step on a mesh of sixteen record runs holds the one run
    // it changed beside its "before" state, not another copy of the mesh.
    MeshTestScene env;
    auto* mesh = new LcMesh(QStringLiteral("grid"), nullptr, 0, &env.connection);
    env.scene.addObject(mesh, 4);
    buildQuadGrid(*mesh, 60, 60);
    mesh->backupGeometry();
    mesh->vertices[1800].position.x += 0.1f;
    LcMeshUndoCommand step(QStringLiteral("Edit"), 4, &env.connection);
    EXPECT_EQ(step.before, mesh->geometryBackup);
    EXPECT_GT(step.before->bytes(), 5 * step.bytes());
    // The next backup shares everything with the recorded state.
    mesh->backupGeometry();
    EXPECT_EQ(mesh->geometryBackup->bytesBeside(*step.after),
              mesh->geometryBackup->bytesBeside(*mesh->geometryBackup));
}

TEST(LcMeshUndo, UndoKeepsTheArraysRoomSoTheNextEditAppendsInPlace)
{
    // Arrays restored to their exact size would move every record to a
    // larger array at the next edit's first addition.
    MeshTestScene env;
    auto* mesh = new LcMesh(QStringLiteral("grid"), nullptr, 0, &env.connection);
    env.scene.addObject(mesh, 5);
    buildQuadGrid(*mesh, 30, 30);
    mesh->backupGeometry();
    const auto v0 = mesh->vertices;
    const auto e0 = mesh->edges;
    const auto f0 = mesh->faces;
    const auto t0 = mesh->texCoords;
    const Point3 middle = (mesh->vertices[size_t(mesh->edges[40].vertex0)].position +
                           mesh->vertices[size_t(mesh->edges[40].vertex1)].position) * 0.5f;
    mesh->splitEdge(40, middle, Point3(0.0f, 0.0f, 1.0f));
    LcMeshUndoCommand step(QStringLiteral("Split Edge"), 5, &env.connection);
    step.redo();
    const size_t vertexRoom = mesh->vertices.capacity();
    const size_t edgeRoom = mesh->edges.capacity();
    const size_t faceRoom = mesh->faces.capacity();

    step.undo();
    EXPECT_EQ(meshArraysDiffer(*mesh, v0, e0, f0, t0), "");
    EXPECT_GE(mesh->vertices.capacity(), vertexRoom);
    EXPECT_GE(mesh->edges.capacity(), edgeRoom);
    EXPECT_GE(mesh->faces.capacity(), faceRoom);
    const LcMesh::Vertex* vertexData = mesh->vertices.data();
    const LcMesh::Edge* edgeData = mesh->edges.data();
    mesh->splitEdge(40, middle, Point3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(mesh->vertices.data(), vertexData);
    EXPECT_EQ(mesh->edges.data(), edgeData);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

namespace {

// Splits the edges from (column, row) to (column, row + 1) for column in
// [from, to] (or, across, (row, column) to (row + 1, column)) at their
// middles and joins the new vertices in order; the face search then splits
// the crossed faces.
void cutAcross(LcMesh& mesh, int width, int row, int from, int to, bool vertical)
{
    std::vector<int> made;
    for (int c = from; c <= to; ++c) {
        const int a = vertical ? c * width + row : row * width + c;
        const int b = vertical ? a + 1 : a + width;
        int edge = -1;
        for (int32_t e : mesh.vertices[size_t(a)].edges) {
            const LcMesh::Edge& candidate = mesh.edges[size_t(e)];
            if (candidate.vertex0 == b || candidate.vertex1 == b)
                edge = e;
        }
        ASSERT_GE(edge, 0);
        const Point3 middle = (mesh.vertices[size_t(a)].position + mesh.vertices[size_t(b)].position) * 0.5f;
        mesh.splitEdge(edge, middle, Point3(0.0f, 0.0f, 1.0f), false);
        made.push_back(int(mesh.vertices.size()) - 1);
    }
    for (size_t k = 0; k + 1 < made.size(); ++k)
        mesh.addEdge(made[k], made[k + 1], false, true);
    mesh.updateGeometry();
}

struct RenderData
{
    std::vector<float> positions, normals;
    std::vector<uint32_t> buckets[8];
    explicit RenderData(const LcMesh& m) : positions(m.renderPositions), normals(m.renderNormals)
    {
        for (int k = 0; k < 4; ++k) {
            buckets[k].assign(m.vertexBuckets[k].begin(), m.vertexBuckets[k].begin() + m.vertexBucketSizes[k]);
            buckets[4 + k].assign(m.edgeBuckets[k].begin(), m.edgeBuckets[k].begin() + 2 * m.edgeBucketSizes[k]);
        }
    }
    bool operator==(const RenderData& o) const
    {
        for (int k = 0; k < 8; ++k)
            if (buckets[k] != o.buckets[k])
                return false;
        return positions == o.positions && normals == o.normals;
    }
};

}  // namespace

TEST(LcMeshUndo, UndoAndRedoOfCutsWriteWhatAWholeRestoreWrites)
{
    // A restore writes only the record runs that differ from the arrays in
    // place. Beside it, a second mesh takes each state restored whole into
    // empty arrays: after every undo and redo of a table of cuts (with
    // unrecorded scratch, selection and an extra vertex left on the mesh
    // first) both have the same records and render data, and the same next
    // cut, face search included, leaves the same mesh.
    MeshTestScene env;
    auto* mesh = new LcMesh(QStringLiteral("grid"), nullptr, 0, &env.connection);
    env.scene.addObject(mesh, 11);
    auto* whole = new LcMesh(QStringLiteral("whole"), nullptr, 0, &env.connection);
    env.scene.addObject(whole, 12);
    const int n = 70, width = n + 1;
    buildQuadGrid(*mesh, n, n);
    mesh->generateRenderData();
    ASSERT_GT(mesh->vertices.size(), 4 * LcMeshGeometrySnapshot::kRunLength);

    auto restoreWhole = [&](const LcMeshGeometrySnapshot& state) {
        std::vector<LcMesh::Vertex> v;
        std::vector<LcMesh::Edge> e;
        std::vector<LcMesh::Face> f;
        std::vector<LcMesh::TexCoord> t;
        state.restore(v, e, f, t);
        whole->vertices.swap(v);
        whole->edges.swap(e);
        whole->faces.swap(f);
        whole->texCoords.swap(t);
        whole->vertexCount = uint32_t(whole->vertices.size());
        whole->edgeCount = uint32_t(whole->edges.size());
        whole->faceCount = uint32_t(whole->faces.size());
        whole->texCoordCount = uint32_t(whole->texCoords.size());
        whole->generateRenderData();
    };
    auto scribble = [&](int seed) {
        for (size_t k = size_t(seed); k < mesh->vertices.size(); k += 611) {
            mesh->vertices[k].toolData[seed % 20] = seed + 1;
            mesh->vertices[k].mark = 9;
        }
        for (size_t k = size_t(seed); k < mesh->edges.size(); k += 977)
            mesh->edges[k].selected ^= 1;
        mesh->faces[size_t(seed) % mesh->faces.size()].selected = 1;
        mesh->addVertex(Point3(-1.0f, -1.0f, float(seed)), Point3(0.0f, 0.0f, 1.0f), false);
    };
    auto expectSame = [&](const char* when) {
        EXPECT_EQ(meshArraysDiffer(*mesh, whole->vertices, whole->edges, whole->faces, whole->texCoords), "")
            << when;
        EXPECT_TRUE(RenderData(*mesh) == RenderData(*whole)) << when;
    };

    struct Cut
    {
        const char* name;
        int row, from, to;
        bool vertical;
    };
    const std::vector<Cut> cuts = {
        {"border to border", 10, 0, n, false},
        {"short, in the middle", 35, 30, 40, false},
        {"across the first cut", 20, 0, n, true},
        {"one face", 60, 5, 6, false},
        {"near the end of the arrays", n - 1, 3, n - 3, true},
    };
    std::vector<std::unique_ptr<LcMeshUndoCommand>> steps;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        mesh->backupGeometry();
        cutAcross(*mesh, width, cut.row, cut.from, cut.to, cut.vertical);
        mesh->generateRenderData();
        steps.push_back(std::make_unique<LcMeshUndoCommand>(QStringLiteral("Cut"), 11, &env.connection));
        steps.back()->redo();
        LcMeshUndoCommand& step = *steps.back();

        scribble(int(steps.size()));
        step.undo();
        restoreWhole(*step.before);
        expectSame("after the undo");
        scribble(int(steps.size()) + 7);
        step.redo();
        restoreWhole(*step.after);
        expectSame("after the redo");
    }
    // Back through every step, then the same next cut on both meshes.
    for (size_t k = steps.size(); k-- > 0;) {
        steps[k]->undo();
        restoreWhole(*steps[k]->before);
        expectSame("undoing the table");
    }
    for (LcMesh* m : {mesh, whole}) {
        cutAcross(*m, width, 44, 2, 50, false);
        m->generateRenderData();
    }
    expectSame("the next cut");
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshUndo, AStepFromARecordedEditRecordsEveryChangeAndUndoesExactly)
{
    // An edit through the operations that note what they write, as the
    // Patch tool's geometry step makes it, on a mesh of many record runs:
    // quads hung on the top border (the faces there are the last ones: the
    // deletion renumbers a few faces above) and on the left border halfway
    // up (it renumbers every face above and the lists naming them), then
    // the normals and render data. Before the backup, records in the first
    // and last runs were written straight into the arrays and one vertex
    // was flagged for a face search that the edit's search clears: undo
    // brings all of them back.
    MeshTestScene env;
    auto* mesh = new LcMesh(QStringLiteral("grid"), nullptr, 0, &env.connection);
    env.scene.addObject(mesh, 8);
    const int n = 60, width = n + 1;
    buildQuadGrid(*mesh, n, n);
    mesh->computeNormalsAndRenderData();
    ASSERT_GT(mesh->vertices.size(), 3 * LcMeshGeometrySnapshot::kRunLength);

    mesh->vertices[3].selected = 1;
    mesh->vertices.back().position.z += 0.25f;
    mesh->vertices[100].needsFaceSearch = 1;
    mesh->edges[5].toolData[2] = 9;
    mesh->edges.back().selected = 1;
    mesh->faces[10].mark = 4;
    mesh->generateRenderData();
    const auto v0 = mesh->vertices;
    const auto e0 = mesh->edges;
    const auto f0 = mesh->faces;
    const auto t0 = mesh->texCoords;

    LcMesh::ChangeRecord record;
    {
        // The backup first, then the recording: the record is the whole
        // change since the backup.
        const LcMesh::ChangeRecording recording(*mesh, record, true);
        const int first = int(mesh->vertices.size());
        const int top = n * width + 10, left = (n / 2) * width;
        mesh->appendVertices({{Point3(10.0f, float(n + 1), 0.0f), Point3(0, 0, 1)},
                              {Point3(11.0f, float(n + 1), 0.0f), Point3(0, 0, 1)},
                              {Point3(-1.0f, float(n / 2), 0.0f), Point3(0, 0, 1)},
                              {Point3(-1.0f, float(n / 2 + 1), 0.0f), Point3(0, 0, 1)}});
        mesh->appendEdges({{top, first}, {first, first + 1}, {first + 1, top + 1},
                           {left, first + 2}, {first + 2, first + 3}, {first + 3, left + width}});
        mesh->searchFacesAt({top, top + 1, left, left + width, first, first + 1, first + 2, first + 3});
        mesh->computeNormalsAndRenderData(record);
    }
    ASSERT_EQ(mesh->faces.size(), f0.size() + 2);
    EXPECT_EQ(mesh->vertices[100].needsFaceSearch, 0);
    ASSERT_TRUE(meshInvariantsHold(*mesh));

    LcMeshUndoCommand step(QStringLiteral("Patch"), 8, &env.connection, record);
    EXPECT_EQ(step.before, mesh->geometryBackup);
    // The state after holds every record as it is now.
    std::vector<LcMesh::Vertex> v;
    std::vector<LcMesh::Edge> e;
    std::vector<LcMesh::Face> f;
    std::vector<LcMesh::TexCoord> t;
    step.after->restore(v, e, f, t);
    EXPECT_EQ(meshArraysDiffer(*mesh, v, e, f, t), "");
    step.redo();
    const auto v1 = mesh->vertices;
    const auto e1 = mesh->edges;
    const auto f1 = mesh->faces;
    const auto t1 = mesh->texCoords;
    for (int round = 0; round < 2; ++round) {
        step.undo();
        EXPECT_EQ(meshArraysDiffer(*mesh, v0, e0, f0, t0), "") << round;
        step.redo();
        EXPECT_EQ(meshArraysDiffer(*mesh, v1, e1, f1, t1), "") << round;
    }

    // A recording that did not take the backup says nothing of what changed
    // between the backup and its start: the step compares the whole mesh,
    // and finds a record written straight into the arrays there.
    mesh->backupGeometry();
    mesh->vertices[7].toolData[4] = 5;
    {
        const LcMesh::ChangeRecording recording(*mesh, record);
        LcMeshUndoCommand plain(QStringLiteral("Edit"), 8, &env.connection, record);
        plain.after->restore(v, e, f, t);
        EXPECT_EQ(meshArraysDiffer(*mesh, v, e, f, t), "");
    }
}
