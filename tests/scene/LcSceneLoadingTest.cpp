// Opening files by suffix, loading, reloading and replacing reference meshes
// through the real load pipeline, loading meshes, and isolate / show all,
// on a main window whose undo stack and event delivery are real.

#include "framework/LcPreferences.h"
#include "framework/SceneObjectFixture.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshLoadUndoCommand.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcVisibilityUndoCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Two unit quads facing +z: group "left" over x in [-1, 0], group "right"
// over [0, 1]; they share the two vertices on x = 0.
const char* const kTwoGroups = "v -1 -1 0\nv 0 -1 0\nv 0 1 0\nv -1 1 0\nv 1 -1 0\nv 1 1 0\n"
                               "g left\nf 1 2 3 4\ng right\nf 2 5 6 3\n";
const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
// Two triangles far from the first file's, at z = 5.
const char* const kTwoTriangles = "v 0 0 5\nv 1 0 5\nv 0 1 5\nv 1 1 5\nf 1 2 3\nf 2 4 3\n";

class SceneLoadingTest : public SceneObjectFixture
{
protected:
    void SetUp() override
    {
        SceneObjectFixture::SetUp();
        LcReferenceMesh::dataRoot = QStringLiteral(ZV_DATA_DIR);
        // Files are read as Y-up: positions come back as written.
        window->globalPreferences->setBool("yUp", true);
        watcher = addObject("watcher");
    }
    void TearDown() override
    {
        stack->clear();
        scene->clearObjects();
        SceneObjectFixture::TearDown();
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = hub.path() + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    QList<LcReferenceMesh*> references() const
    {
        QList<LcReferenceMesh*> list;
        for (LcObject* o : scene->objects)
            if (auto* r = qobject_cast<LcReferenceMesh*>(o))
                list << r;
        return list;
    }

    bool logged(const QString& part) const
    {
        for (const QString& line : logLines())
            if (line.contains(part))
                return true;
        return false;
    }

    // The nearest surface point of the mesh's hierarchy.
    static Point3 closest(LcReferenceMesh* mesh, const Point3& p)
    {
        Point3 c;
        uint32_t triangle = 0;
        EXPECT_TRUE(mesh->closestPoint(p, -1.0f, c, triangle));
        return c;
    }

    // The application events since the last call, without 6 (an object's
    // visibility was set, which every new object's panel does).
    QList<int> takeEvents()
    {
        QList<int> events;
        // Selection events (5) come between the load events when the
        // selection is restored; only the load events' order is checked.
        for (int e : watcher->events)
            if (e != 6 && e != 5)
                events << e;
        watcher->events.clear();
        return events;
    }

    TestObject* watcher = nullptr;
};

}  // namespace

TEST_F(SceneLoadingTest, LoadFileAndDropFileDispatchBySuffix)
{
    const QString obj = write("a/head.scan.obj", kTriangle);
    // The other formats from the same triangle.
    const QString ply = write("b/m.PLY", "ply\nformat ascii 1.0\nelement vertex 3\n"
                                         "property float x\nproperty float y\nproperty float z\n"
                                         "element face 1\nproperty list uchar int vertex_indices\n"
                                         "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    const QString off = write("b/m.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    const QString stl = write("b/m.Stl", "solid t\nfacet normal 0 0 1\nouter loop\n"
                                         "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                         "endloop\nendfacet\nendsolid t\n");
    {
        LcReferenceMesh* source = scene->loadReferenceMesh(obj);
        ASSERT_TRUE(source);
        ASSERT_TRUE(source->save(hub.path() + "/b/m.LCR"));
        scene->clearObjects();
    }
    const QString lcr = hub.path() + "/b/m.LCR";
    const QString fbx = write("b/m.FBX", "not read");
    const QString scn = write("b/s.lcs", "<zovidiz/>");
    const QString txt = write("b/m.txt", "v 0 0 0");

    const struct
    {
        QString path;
        int loadFileAdds;  // reference meshes added by loadFile
        int dropFileAdds;  // ... and by dropFile
    } table[] = {
        {obj, 1, 1}, {ply, 1, 0}, {off, 1, 0}, {stl, 1, 0}, {lcr, 1, 1},
        {fbx, 0, 0}, {scn, 0, 0}, {txt, 0, 0},
    };
    for (const auto& row : table) {
        const std::string label = row.path.toStdString();
        scene->clearObjects();
        stack->clear();
        clearLog();
        scene->loadFile(row.path);
        EXPECT_TRUE(logged("Load file")) << label;
        ASSERT_EQ(references().size(), row.loadFileAdds) << label;
        if (row.loadFileAdds) {
            LcReferenceMesh* mesh = references()[0];
            EXPECT_EQ(mesh->triangleCount, 1u) << label;
            // Selected, active and central; not undoable.
            EXPECT_EQ(scene->selectedObject, mesh) << label;
            EXPECT_EQ(scene->activeReferenceMesh, mesh) << label;
            EXPECT_EQ(scene->centralObject, mesh) << label;
            EXPECT_EQ(stack->count(), 0) << label;
        }

        scene->clearObjects();
        stack->clear();
        clearLog();
        scene->dropFile(row.path);
        EXPECT_TRUE(logged("File dropped on scene")) << label;
        ASSERT_EQ(references().size(), row.dropFileAdds) << label;
        // A dropped reference mesh is one undo step: undo takes it away,
        // redo loads it again under the same id.
        EXPECT_EQ(stack->count(), row.dropFileAdds) << label;
        if (row.dropFileAdds) {
            const uint32_t id = references()[0]->objectId;
            stack->undo();
            EXPECT_TRUE(references().isEmpty()) << label;
            stack->redo();
            ASSERT_EQ(references().size(), 1) << label;
            EXPECT_EQ(references()[0]->objectId, id) << label;
        }
    }
}

TEST_F(SceneLoadingTest, ReferenceMeshIsNamedAfterTheFileAndStoresAnAbsolutePath)
{
    write("a/head.scan.obj", kTriangle);
    QDir::setCurrent(hub.path() + "/a");
    LcReferenceMesh* mesh = scene->loadReferenceMesh("./../a/head.scan.obj");
    QDir::setCurrent(hub.path());
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->name, "head");
    EXPECT_EQ(mesh->filePath, QDir::cleanPath(hub.path() + "/a/head.scan.obj"));
    EXPECT_EQ(scene->referenceMeshes.size(), 1);
}

TEST_F(SceneLoadingTest, LoadsSendTheirEventsEvenWhenTheyFail)
{
    const QString good = write("one.obj", kTriangle);
    watcher->events.clear();
    LcReferenceMesh* mesh = scene->loadReferenceMeshWithId("one.obj", good, 42);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->objectId, 42u);
    // Adding the object sends 1; the load itself ends with 2 and 1.
    EXPECT_EQ(takeEvents(), QList<int>({1, 2, 1}));
    // The selection stays where it was.
    EXPECT_EQ(scene->selectedObject, nullptr);

    watcher->events.clear();
    clearLog();
    EXPECT_EQ(scene->loadReferenceMeshWithId("none.obj", hub.path() + "/none.obj", 0), nullptr);
    EXPECT_EQ(takeEvents(), QList<int>({2, 1}));
    EXPECT_TRUE(logged("Didn't read reference mesh ("));
    EXPECT_EQ(references().size(), 1);
    EXPECT_EQ(scene->referenceMeshes.size(), 1);
}

TEST_F(SceneLoadingTest, ReloadAndReplaceSwapInOnlyWhatLoaded)
{
    const QString path = write("a/head.obj", kTriangle);
    LcReferenceMesh* mesh = scene->loadReferenceMesh(path);
    ASSERT_TRUE(mesh);
    const uint32_t id = mesh->objectId;
    LcMesh* child = scene->createMesh("child", mesh, 0, 0, -1);
    ASSERT_TRUE(child);
    const int row = scene->objects.indexOf(mesh);

    // The file changed on disk: reload reads the new geometry, and the
    // hierarchy answers on it.
    write("a/head.obj", kTwoTriangles);
    watcher->events.clear();
    EXPECT_TRUE(scene->reloadReferenceMesh(mesh));
    EXPECT_EQ(mesh->triangleCount, 2u);
    EXPECT_EQ(mesh->vertexCount, 4u);
    EXPECT_FLOAT_EQ(closest(mesh, Point3(0.2f, 0.2f, 0.0f)).z, 5.0f);
    EXPECT_EQ(takeEvents(), QList<int>({3, 1}));
    EXPECT_EQ(mesh->objectId, id);
    EXPECT_EQ(scene->objects.indexOf(mesh), row);
    EXPECT_EQ(mesh->childMeshes, QList<LcMesh*>({child}));
    EXPECT_EQ(scene->selectedObject, mesh);

    // The file is gone: reload fails and the geometry and path stay.
    QFile::remove(path);
    watcher->events.clear();
    clearLog();
    EXPECT_FALSE(scene->reloadReferenceMesh(mesh));
    EXPECT_TRUE(logged("Didn't read reference mesh ("));
    EXPECT_EQ(mesh->triangleCount, 2u);
    EXPECT_EQ(mesh->filePath, path);
    EXPECT_FLOAT_EQ(closest(mesh, Point3(0.2f, 0.2f, 0.0f)).z, 5.0f);
    EXPECT_EQ(takeEvents(), QList<int>({3, 1}));

    // A replace that fails keeps name, path and geometry too.
    watcher->events.clear();
    EXPECT_FALSE(scene->replaceReferenceMesh(mesh, hub.path() + "/b/missing.obj"));
    EXPECT_EQ(mesh->name, "head");
    EXPECT_EQ(mesh->filePath, path);
    EXPECT_EQ(mesh->triangleCount, 2u);
    EXPECT_EQ(takeEvents(), QList<int>({4, 1}));

    // A replace that loads renames the mesh after the new file and moves
    // its folder; id, row and children stay.
    const QString other = write("b/skull.final.obj", kTwoGroups);
    watcher->events.clear();
    EXPECT_TRUE(scene->replaceReferenceMesh(mesh, other));
    EXPECT_EQ(mesh->name, "skull");
    EXPECT_EQ(mesh->initialName, "skull");
    EXPECT_EQ(mesh->filePath, other);
    EXPECT_EQ(mesh->fileFolder, hub.path() + "/b/");
    EXPECT_EQ(mesh->triangleCount, 4u);
    EXPECT_EQ(mesh->groups.size(), 3u);
    EXPECT_FLOAT_EQ(closest(mesh, Point3(0.5f, 0.5f, 2.0f)).z, 0.0f);
    EXPECT_EQ(takeEvents(), QList<int>({4, 1}));
    EXPECT_EQ(mesh->objectId, id);
    EXPECT_EQ(mesh->childMeshes, QList<LcMesh*>({child}));
    EXPECT_EQ(scene->objects.indexOf(mesh), row);
}

TEST_F(SceneLoadingTest, MeshFilesLoadUnderTheActiveReferenceMesh)
{
    const QString quad = write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    // No active reference mesh: nothing, silently.
    EXPECT_EQ(scene->loadMesh(quad), nullptr);

    LcReferenceMesh* reference = scene->loadReferenceMesh(write("ref.obj", kTwoGroups));
    ASSERT_TRUE(reference);
    scene->selectReferenceMeshGroup(reference, 2);
    LcMesh* mesh = scene->loadMesh(quad);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->name, "quad");
    EXPECT_EQ(mesh->groupIndex, 2);
    EXPECT_EQ(mesh->vertexCount, 4);
    EXPECT_EQ(mesh->faceCount, 1);
    EXPECT_EQ(scene->selectedObject, mesh);
    EXPECT_EQ(reference->childMeshes, QList<LcMesh*>({mesh}));

    // A file that can't be read leaves no mesh behind.
    clearLog();
    const int objects = scene->objects.size();
    EXPECT_EQ(scene->loadMesh(hub.path() + "/missing.obj"), nullptr);
    EXPECT_TRUE(logged("Couldn't load mesh!"));
    EXPECT_EQ(scene->objects.size(), objects);
    EXPECT_EQ(reference->childMeshes.size(), 1);

    // The undoable load: undo deletes the mesh, redo brings it back under
    // its id with its geometry.
    interface->pushUndoCommand(new LcMeshLoadUndoCommand(quad, connection));
    ASSERT_EQ(reference->childMeshes.size(), 2);
    const uint32_t id = reference->childMeshes[1]->objectId;
    EXPECT_EQ(stack->text(stack->index() - 1), "Load Mesh( quad)");
    stack->undo();
    EXPECT_EQ(reference->childMeshes.size(), 1);
    stack->redo();
    ASSERT_EQ(reference->childMeshes.size(), 2);
    EXPECT_EQ(reference->childMeshes[1]->objectId, id);
    EXPECT_EQ(reference->childMeshes[1]->faceCount, 1);
}

namespace {

// Every visibility flag of the scene, reference mesh by reference mesh:
// "R" or "r" for the mesh, then its groups, then "|" and its meshes.
QString flags(LcScene* scene)
{
    QString text;
    for (LcObject* o : scene->objects) {
        auto* r = qobject_cast<LcReferenceMesh*>(o);
        if (!r)
            continue;
        text += r->visible ? "R" : "r";
        for (const LcReferenceMeshGroup* g : r->groups)
            text += g->visible ? "1" : "0";
        text += "|";
        for (const LcMesh* m : r->childMeshes)
            text += m->visible ? "1" : "0";
        text += " ";
    }
    return text.trimmed();
}

}  // namespace

TEST_F(SceneLoadingTest, IsolateAndShowAllRestoreEveryFlagOnUndo)
{
    LcReferenceMesh* a = scene->loadReferenceMesh(write("a.obj", kTwoGroups));
    LcReferenceMesh* b = scene->loadReferenceMesh(write("b.obj", kTwoGroups));
    ASSERT_TRUE(a && b);
    LcMesh* a1 = scene->createMesh("a1", a, 0, 1, -1);
    LcMesh* a2 = scene->createMesh("a2", a, 0, 2, -1);
    LcMesh* a2b = scene->createMesh("a2b", a, 0, 2, -1);
    scene->createMesh("b1", b, 0, 1, -1);
    // A mixed start: b's "left" group and a's first mesh hidden.
    b->groups[1]->visible = false;
    a1->visible = false;
    scene->setCentralObject(b);
    const QString start = flags(scene);
    ASSERT_EQ(start, "R111|011 R101|1");

    // Isolating a with group 2 selected: only that group and its meshes.
    scene->selectReferenceMeshGroup(a, 2);
    a->onButtonClicked("isolate");
    EXPECT_EQ(stack->text(stack->index() - 1), "Isolate Reference");
    EXPECT_EQ(flags(scene), "R001|011 r000|0");
    EXPECT_EQ(scene->centralObject, a);
    stack->undo();
    EXPECT_EQ(flags(scene), start);
    EXPECT_EQ(scene->centralObject, b);
    stack->redo();
    EXPECT_EQ(flags(scene), "R001|011 r000|0");
    stack->undo();

    // Without a selected group the whole reference mesh shows.
    scene->selectReferenceMeshGroup(a, 0);
    a->onButtonClicked("isolate");
    EXPECT_EQ(flags(scene), "R111|111 r000|0");
    stack->undo();
    EXPECT_EQ(flags(scene), start);

    // Isolating a mesh hides its siblings and its parent's other groups;
    // the central object stays.
    a2->onButtonClicked("isolate");
    EXPECT_EQ(stack->text(stack->index() - 1), "Isolate Mesh");
    EXPECT_EQ(flags(scene), "R001|010 r000|0");
    EXPECT_EQ(scene->centralObject, b);
    stack->undo();
    EXPECT_EQ(flags(scene), start);

    // Show All, then undo group by group.
    interface->pushUndoCommand(new LcShowAllUndoCommand("Show All", connection));
    EXPECT_EQ(flags(scene), "R111|111 R111|1");
    stack->undo();
    EXPECT_EQ(flags(scene), start);
    EXPECT_TRUE(a2b->visible);

    // Undoing an isolate made while nothing was central: the warning for id
    // 0, and the central object stays what it is.
    scene->setCentralObject(nullptr);
    a2->onButtonClicked("isolate");
    scene->setCentralObject(b);
    clearLog();
    stack->undo();
    EXPECT_TRUE(logged("Can't find object with id 0"));
    EXPECT_EQ(scene->centralObject, b);
    EXPECT_EQ(flags(scene), start);

    // A record past the current groups is skipped, not applied.
    LcShowAllUndoCommand command("Show All", connection);
    command.records[0].groupBits.push_back(false);
    command.records[0].meshBits.push_back(false);
    command.undo();
    EXPECT_EQ(flags(scene), start);
}

TEST_F(SceneLoadingTest, MeshesAreCreatedInPlaceAndMoveBetweenReferenceMeshes)
{
    LcReferenceMesh* a = scene->loadReferenceMesh(write("a.obj", kTwoGroups));
    LcReferenceMesh* b = scene->loadReferenceMesh(write("b.obj", kTwoGroups));
    ASSERT_TRUE(a && b);
    LcMesh* first = scene->createMesh("first", a, 0, 1, -1);
    takeEvents();
    LcMesh* front = scene->createMesh("front", a, 77, 2, 0);
    ASSERT_TRUE(first && front);
    EXPECT_EQ(a->childMeshes, QList<LcMesh*>({front, first}));
    EXPECT_EQ(front->objectId, 77u);
    EXPECT_EQ(front->initialName, "front");
    EXPECT_EQ(takeEvents(), QList<int>({1, 1}));
    // Without a reference mesh the active one is used (b was loaded last).
    LcMesh* onActive = scene->createMesh("onActive", nullptr, 0, 0, -1);
    ASSERT_TRUE(onActive);
    EXPECT_EQ(onActive->referenceMesh, b);

    // An unknown id on either side changes nothing.
    scene->moveMeshToReferenceMesh(front->objectId, 9999, 1);
    scene->moveMeshToReferenceMesh(9999, b->objectId, 1);
    EXPECT_EQ(a->childMeshes.size(), 2);
    EXPECT_EQ(front->referenceMesh, a);

    scene->moveMeshToReferenceMesh(front->objectId, b->objectId, 1);
    EXPECT_EQ(a->childMeshes, QList<LcMesh*>({first}));
    EXPECT_EQ(b->childMeshes, QList<LcMesh*>({onActive, front}));
    EXPECT_EQ(front->referenceMesh, b);
    EXPECT_EQ(front->referenceMeshId, int32_t(b->objectId));
    EXPECT_EQ(front->groupIndex, 1);
    EXPECT_EQ(b->getSelectedGroupIndex(), 1);
    EXPECT_EQ(scene->selectedObject, front);
}
