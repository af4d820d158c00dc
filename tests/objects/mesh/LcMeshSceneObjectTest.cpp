// The mesh as a scene object: panels, visibility, statistics, commands,
// duplication, dropping and deletion.
#include "MeshTestScene.h"
#include "framework/LcProperties.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"
#include "ui/widgets/LcDropPanel.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class MeshSceneObjectTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        scene = std::make_unique<LcScene>(interface, nullptr);
        sceneConnection = std::make_unique<LcConnection>(scene.get(), interface, nullptr);
        reference = addReference("ref");
    }
    void TearDown() override
    {
        // Meshes and reference meshes go before the connection and the scene they were created
        // with. Tests therefore need not delete what they add.
        scene->clearObjects();
        sceneConnection.reset();
        scene.reset();
        HubFixture::TearDown();
    }
    LcReferenceMesh* addReference(const QString& name)
    {
        auto* r = new LcReferenceMesh(name, sceneConnection.get());
        // Three groups let the tests put meshes into groups 1 and 2 and switch them separately.
        while (r->groups.size() < 3)
            r->groups.push_back(new LcReferenceMeshGroup);
        // Unlike an id chosen by the test, the id here is not relied on as a number; tests read
        // objectId where they need it.
        scene->addObject(r, 0);
        return r;
    }
    LcMesh* addMesh(const QString& name, LcReferenceMesh* parent, int group = 0)
    {
        // The fourth argument is the group index, with 0 as the default for tests that do not care
        // about groups.
        return scene->createMesh(name, parent, 0, group, -1);
    }

    std::unique_ptr<LcScene> scene;
    std::unique_ptr<LcConnection> sceneConnection;
    LcReferenceMesh* reference = nullptr;
};

}  // namespace

TEST_F(MeshSceneObjectTest, PanelsComeFromTheForms)
{
    // The forms, laid out as in the data folder (the current folder).
    QDir().mkpath("ui/mesh");
    const QDir data(ZV_DATA_DIR);
    // The copies must be in place before the mesh is created, because its panels are built from
    // them. QFile::copy does not create folders, hence the mkpath first, and it does not overwrite
    // an existing file.
    QFile::copy(data.filePath("ui/common.ui"), "ui/common.ui");
    for (const QString& file : QDir(data.filePath("ui/mesh")).entryList({"*.ui"}, QDir::Files))
        QFile::copy(data.filePath("ui/mesh/" + file), "ui/mesh/" + file);
    LcMesh* mesh = addMesh("formed", reference);

    QStringList dropNames;
    for (const LcDropPanel* panel : mesh->dropPanels)
        dropNames << panel->objectName();
    EXPECT_EQ(mesh->panels.size(), 3);  // common, statistics, bake settings
    EXPECT_EQ(mesh->dropPanels.size(), 11);
    EXPECT_EQ(mesh->properties->getString("name"), "formed");
    EXPECT_TRUE(mesh->properties->getBool("visible"));
    EXPECT_FALSE(mesh->properties->getBool("mesh_showVertexIndices"));
    EXPECT_FALSE(mesh->showVertexIndices);
    EXPECT_EQ(mesh->properties->getInt("mesh_normalsSize"), 20);
    // The property holds 20 as a length in the view, while the mesh keeps the converted scene
    // length, so the two numbers are not expected to match.
    EXPECT_FLOAT_EQ(mesh->normalsSize, scene->viewToSceneLength(20.0f, true));
    ASSERT_EQ(mesh->actions.size(), 6);
    EXPECT_EQ(mesh->actions[0].id, "isolate");
    EXPECT_EQ(mesh->actions[5].id, "deleteObject");

    // A panel change reaches the mesh through its property.
    mesh->setButtonChecked("mesh_showVertexIndices", true);
    EXPECT_TRUE(mesh->showVertexIndices);
    mesh->setName("renamed", true);
    EXPECT_EQ(mesh->getName(), "renamed");
    // Reset goes back to the name the mesh was created with, not to an empty one.
    mesh->onButtonClicked("resetName");
    EXPECT_EQ(mesh->getName(), "formed");
}

TEST_F(MeshSceneObjectTest, VisibilityFollowsTheReferenceMeshWhenAsked)
{
    LcMesh* whole = addMesh("whole", reference, 0);
    LcMesh* inTwo = addMesh("two", reference, 2);
    LcMesh* inOne = addMesh("one", reference, 1);
    const struct
    {
        // Row by row: with the option off, a hidden reference mesh and group change nothing. With
        // it on, a hidden reference mesh hides all three meshes even though group 2 is visible,
        // and a hidden group 2 hides just the mesh in that group.
        bool hiddenByReference;
        bool referenceVisible;
        bool groupTwoVisible;
        bool whole, two, one;
    } table[] = {
        {false, false, false, true, true, true},
        {true, true, true, true, true, true},
        {true, false, true, false, false, false},
        {true, true, false, true, false, true},
    };
    for (const auto& row : table) {
        for (LcMesh* m : {whole, inTwo, inOne})
            m->meshesHiddenByReference = row.hiddenByReference;
        reference->visible = row.referenceVisible;
        reference->groups[2]->visible = row.groupTwoVisible;
        EXPECT_EQ(whole->isVisible(), row.whole);
        EXPECT_EQ(inTwo->isVisible(), row.two);
        EXPECT_EQ(inOne->isVisible(), row.one);
        EXPECT_TRUE(inTwo->visible);  // the flag itself stays
    }
    // The last row left the reference mesh visible and group 1 was never switched off, so the
    // mesh's own flag is the one thing that can hide it here.
    inOne->visible = false;
    EXPECT_FALSE(inOne->isVisible());
}

TEST_F(MeshSceneObjectTest, StatisticsText)
{
    LcMesh* mesh = addMesh("stats", reference);
    // 10 vertices (3 selected), 12 edges, 3 quads and 2 triangles (one selected).
    for (int i = 0; i < 10; ++i)
        mesh->addVertex(Point3(float(i), float(i * i % 7), 0), Point3(0, 0, 1), false);
    mesh->addFace(4, 0, 1, 2, 3);
    mesh->addFace(4, 2, 3, 4, 5);
    mesh->addFace(4, 4, 5, 6, 7);
    mesh->addFace(3, 6, 7, 8, -1);
    mesh->addFace(3, 7, 8, 9, -1);
    mesh->buildEdgesFromFaces();
    mesh->linkEdgesToVertices(true);
    while (mesh->edges.size() < 12)
        mesh->appendEdge(0, int(mesh->edges.size()) % 9 + 1);
    // The faces have 14 distinct sides (4 + 3 + 3 + 2 + 2, as neighbours share one), so this cuts
    // the array to the twelve that the text must report.
    mesh->edges.resize(12);
    for (int v : {1, 4, 9})
        mesh->vertices[size_t(v)].selected = 1;
    // Face 4 is a triangle, so selecting it counts in both the face line (1/5) and the triangle
    // line (1/2).
    mesh->faces[4].selected = 1;
    EXPECT_EQ(mesh->getInfoText(), "Vertices:\t3/10\nEdges:\t\t0/12\nFaces:\t\t1/5\nTriangles:\t1/2");
}

TEST_F(MeshSceneObjectTest, ClearMeshKeepsTheStateForItsUndo)
{
    LcMesh* mesh = addMesh("clear", reference);
    hub->clearLogFile();
    // On a mesh without geometry the button just logs. This id and "modify_clear" below lead to
    // the same command.
    mesh->onButtonClicked("clearMesh");
    EXPECT_TRUE(hub->logText().contains("No geometry to clear!"));

    buildQuadGrid(*mesh, 2, 2);
    // The grid brings no texture coordinate that the checks count on, so one is added to give the
    // fourth array something to lose and regain.
    mesh->addTexCoord(0.5f, 0.5f);
    mesh->generateRenderData();
    const auto vertices = mesh->vertices;
    const size_t faces = mesh->faces.size();
    mesh->onButtonClicked("modify_clear");
    EXPECT_TRUE(mesh->vertices.empty());
    EXPECT_TRUE(mesh->edges.empty());
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_TRUE(mesh->texCoords.empty());
    EXPECT_EQ(mesh->vertexCount + mesh->edgeCount + mesh->faceCount + mesh->texCoordCount, 0u);
    // The step the button pushed: its undo restores all four arrays.
    LcMeshUndoCommand step("Clear Mesh", mesh->objectId, sceneConnection.get());
    // The command is built after the mesh was emptied and receives just a label, an id and a
    // connection, so the geometry that undo puts back must have been kept when the button ran.
    step.undo();
    EXPECT_EQ(mesh->vertices.size(), vertices.size());
    EXPECT_EQ(mesh->faces.size(), faces);
    EXPECT_EQ(mesh->texCoords.size(), 1u);
    step.redo();
    EXPECT_TRUE(mesh->vertices.empty());
}

TEST_F(MeshSceneObjectTest, DuplicateFillsANamedCopyUnderTheActiveReferenceMesh)
{
    LcMesh* mesh = addMesh("source", reference);
    buildQuadGrid(*mesh, 3, 2);
    // The copy goes under the active reference mesh, so one has to be active before the button is
    // pressed.
    scene->setActiveReferenceMesh(reference, true);
    // A cancelled name dialog must create nothing: the source stays the single child.
    hub->dialogs.answerText(false);
    mesh->onButtonClicked("duplicateMesh");
    EXPECT_EQ(reference->childMeshes.size(), 1);

    hub->dialogs.answerText(true, "copy");
    mesh->onButtonClicked("mesh_duplicate");
    ASSERT_EQ(reference->childMeshes.size(), 2);
    // The new mesh is appended to the child list, so it follows the source at index 1.
    LcMesh* copy = reference->childMeshes[1];
    EXPECT_EQ(copy->getName(), "copy");
    EXPECT_EQ(copy->vertices.size(), mesh->vertices.size());
    EXPECT_EQ(copy->faces.size(), mesh->faces.size());
    EXPECT_EQ(scene->selectedObject, copy);
}

TEST_F(MeshSceneObjectTest, DropOntoAnotherReferenceMeshMovesTheMesh)
{
    LcReferenceMesh* other = addReference("other");
    LcMesh* mesh = addMesh("moving", reference, 1);
    LcMesh* target = addMesh("target", other, 0);
    LcSceneViewTreeWidget tree;
    auto* row = new LcObjectTreeWidgetItem(&tree, target, false, true, false);
    // The target mesh itself is in group 0 and the moved mesh comes from group 1, so an index of 2
    // after the drop can come from nowhere but the row.
    row->properties->setInt("groupIndex", 2);
    mesh->dropOnTreeItem(row);
    EXPECT_EQ(mesh->referenceMesh, other);
    EXPECT_EQ(mesh->referenceMeshId, int32_t(other->objectId));
    EXPECT_EQ(mesh->groupIndex, 2);
    // The move has to update both child lists, or the mesh would be listed under two reference
    // meshes or under none.
    EXPECT_FALSE(reference->childMeshes.contains(mesh));
    EXPECT_TRUE(other->childMeshes.contains(mesh));
    EXPECT_EQ(scene->selectedObject, mesh);
    EXPECT_TRUE(other->groups[2]->selected);
    // The row is destroyed with the local tree while the target still belongs to the scene, so the
    // link between them is cut first.
    row->object = nullptr;
}

TEST_F(MeshSceneObjectTest, DeletingTheSelectedMeshSelectsItsReferenceMesh)
{
    LcReferenceMesh* other = addReference("other");
    LcMesh* mesh = addMesh("doomed", reference);
    // Making the other reference mesh active first shows that selecting the mesh switches to its
    // own parent; otherwise the check after it could pass without any switch.
    scene->setActiveReferenceMesh(other, true);
    mesh->select(QVariant());
    EXPECT_EQ(scene->activeReferenceMesh, reference);
    scene->deleteObject(mesh->objectId);
    EXPECT_EQ(scene->selectedObject, reference);
    EXPECT_EQ(scene->activeReferenceMesh, reference);
    EXPECT_TRUE(reference->childMeshes.isEmpty());
    // Both reference meshes remain; deleting a mesh does not take its parent along.
    EXPECT_EQ(scene->objects.size(), 2);
}

TEST_F(MeshSceneObjectTest, ReloadReadsTheFileAgainAndAFailureKeepsTheMesh)
{
    QTemporaryDir dir;
    LcMesh* mesh = addMesh("reload", reference);
    buildQuadGrid(*mesh, 2, 2);
    // The mesh has no file path yet, so there is nothing to reload from and the user gets a
    // message.
    mesh->onButtonClicked("mesh_reload");
    ASSERT_EQ(hub->dialogs.callsOf("message").size(), 1);
    EXPECT_EQ(hub->dialogs.callsOf("message")[0].text,
              "This mesh was not loaded from disk! Please export it first.");

    const QString path = dir.filePath("grid.obj");
    hub->dialogs.answerFile(path);
    // Exporting also stores the chosen path in the mesh, which is what makes the reload below
    // possible.
    mesh->onButtonClicked("exportMesh");
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(mesh->filePath, path);

    // Emptying the mesh first proves that the geometry was read from the file: a 2 × 2 grid has 3
    // × 3 = 9 vertices and 4 quads.
    mesh->onButtonClicked("modify_clear");
    ASSERT_TRUE(mesh->faces.empty());
    mesh->onButtonClicked("mesh_reload");
    EXPECT_EQ(mesh->vertices.size(), 9u);
    EXPECT_EQ(mesh->faces.size(), 4u);
    // Checked after the successful reload and again after the failed one, because neither way out
    // may leave recording switched off.
    EXPECT_TRUE(mesh->undoRecording);

    // A file that is gone leaves the mesh as it was.
    ASSERT_TRUE(QFile::remove(path));
    const auto vertices = mesh->vertices;
    const auto faces = mesh->faces;
    mesh->onButtonClicked("mesh_reload");
    EXPECT_EQ(mesh->vertices.size(), vertices.size());
    ASSERT_EQ(mesh->faces.size(), faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
        EXPECT_TRUE(std::equal(faces[f].vertices, faces[f].vertices + 4, mesh->faces[f].vertices));
    // The path survives the failure, so the reload can be tried again once the file is back.
    EXPECT_EQ(mesh->filePath, path);
    EXPECT_TRUE(mesh->undoRecording);
}

TEST_F(MeshSceneObjectTest, ExportBackAsksWhereTheFormatOrThePathsOriginCallsForIt)
{
    QTemporaryDir dir;
    LcMesh* mesh = addMesh("back", reference);
    buildQuadGrid(*mesh, 1, 1);

    // Loaded from a format the mesh does not write: the save dialog asks.
    mesh->filePath = dir.filePath("scan.ply");
    // No answer is prepared for this dialog, which counts as a cancel: it is asked once and
    // nothing is written.
    mesh->onButtonClicked("exportMeshBack");
    EXPECT_EQ(hub->dialogs.callsOf("save").size(), 1);
    EXPECT_FALSE(QFile::exists(mesh->filePath));
    const QString chosen = dir.filePath("chosen.obj");
    hub->dialogs.answerFile(chosen);
    mesh->onButtonClicked("mesh_export_back");
    EXPECT_TRUE(QFile::exists(chosen));
    // The chosen path replaces the .ply one, so later exports go to a format the mesh can write.
    EXPECT_EQ(mesh->filePath, chosen);

    // A path read from a scene file is confirmed once before it is written.
    const QString stored = dir.filePath("stored.obj");
    mesh->filePath = stored;
    mesh->filePathFromScene = true;
    // Without a prepared answer the question counts as a no, and the file must not appear.
    mesh->onButtonClicked("exportMeshBack");
    EXPECT_EQ(hub->dialogs.callsOf("question").size(), 1);
    EXPECT_FALSE(QFile::exists(stored));
    hub->dialogs.answerQuestion(true);
    mesh->onButtonClicked("exportMeshBack");
    EXPECT_TRUE(QFile::exists(stored));
    // With the file removed, its return proves that the last export really wrote it. That export
    // asks nothing, as the path was confirmed by the one before.
    QFile::remove(stored);
    mesh->onButtonClicked("exportMeshBack");
    EXPECT_TRUE(QFile::exists(stored));
    // One question was refused and one accepted. Both save dialogs came from the .ply part, so the
    // .obj exports opened none.
    EXPECT_EQ(hub->dialogs.callsOf("question").size(), 2);
    EXPECT_EQ(hub->dialogs.callsOf("save").size(), 2);
}

TEST_F(MeshSceneObjectTest, GeometryClipboardButtonsCopyCutAndPaste)
{
    LcMesh* source = addMesh("source", reference);
    buildQuadGrid(*source, 2, 1);
    // One of the grid's two quads is selected, so four of its six vertices go to the clipboard.
    // The clipboard belongs to the scene, which is why another mesh can paste from it.
    source->faces[0].selected = 1;
    LcMesh* target = addMesh("target", reference);
    source->onButtonClicked("modify_copyGeometry");
    EXPECT_EQ(scene->clipboard.vertices.size(), 4u);
    target->onButtonClicked("pasteGeometry");
    EXPECT_EQ(target->faces.size(), 1u);
    // Copy and paste left the selection in the source alone, so cut removes the same quad without
    // selecting it again and one face remains.
    source->onButtonClicked("cutGeometry");
    EXPECT_EQ(source->faces.size(), 1u);
    EXPECT_TRUE(meshInvariantsHold(*source));
    EXPECT_TRUE(meshInvariantsHold(*target));
}
