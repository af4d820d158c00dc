// Geometry undo steps and mesh snapshots.
#include "MeshRecordsEqual.h"
#include "MeshTestScene.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

#include <memory>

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
    mesh->vertices[4].toolData[7] = 42;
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
    EXPECT_EQ(firstDifference("vertex", mesh->backupVertices, v0, sameVertex), "");
    EXPECT_EQ(firstDifference("face", mesh->backupFaces, f0, sameFace), "");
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
    EXPECT_TRUE(orphan.afterVertices.empty());
    EXPECT_TRUE(orphan.beforeVertices.empty());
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
    auto* parent = new LcObject(QStringLiteral("head"), &env.connection);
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
