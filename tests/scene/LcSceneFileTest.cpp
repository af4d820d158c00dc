// The scene file: round trip, layout, hostile files, failed saves, backup.
#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcAtomicFile.h"
#include "scene/LcSceneElementReader.h"
#include "scene/LcScene.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "framework/LcSelectionRecord.h"
#include "support/HubFixture.h"
#include "support/OffscreenGL.h"
#include "ui/LcCamera.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cmath>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Two unit quads facing +z in the groups "left" and "right".
const char* const kTwoGroups = "v -1 -1 0\nv 0 -1 0\nv 0 1 0\nv -1 1 0\nv 1 -1 0\nv 1 1 0\n"
                               "g left\nf 1 2 3 4\ng right\nf 2 5 6 3\n";

// A file that cannot be opened reads as a marker text, so it is not mistaken for an empty file
// when bytes are compared.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// ASSERT needs a function returning void and leaves just that function. If the file cannot be
// opened, the failure is recorded and the calling test runs on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A 2 x 2 uncompressed 24-bit TGA.
QByteArray tinyTga()
{
    // 18 header bytes, followed below by 2 x 2 pixels of 3 bytes each, 12 bytes in all.
    QByteArray tga(18, '\0');
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 24;
    tga.append(QByteArray(12, '\x7f'));
    return tga;
}

// Gives each test a scene with its connection, element readers and cameras, and a small OBJ file
// in the hub's folder. Dialogs and log lines go through the hub, so tests queue answers there and
// read back what was asked or reported.
class SceneFileTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        LcReferenceMesh::dataRoot = QStringLiteral(ZV_DATA_DIR);
        scene = std::make_unique<LcScene>(interface, nullptr);
        // Scene and connection refer to each other. The scene is made first, then the connection,
        // then the link back, and readers and cameras are created once both ends are set.
        sceneConnection = std::make_unique<LcConnection>(scene.get(), interface, nullptr);
        scene->connection = sceneConnection.get();
        scene->createSceneReaders();
        scene->createCameras();
        // The recovery record goes into the folder of this run, which keeps it apart from a real
        // one and lets the tests read it.
        scene->recoveryFilePath = hub->path() + "/recovery.dat";
        objPath = hub->path() + "/head.scan.obj";
        writeBytes(objPath, kTwoGroups);
    }
    void TearDown() override
    {
        // The scene's objects are released while the connection they were made with still exists.
        // The hub goes last, because scene and connection were built on its interface.
        scene->clearScene();
        sceneConnection.reset();
        scene.reset();
        HubFixture::TearDown();
    }

    // Texts of the message boxes since dialogs.calls was last cleared, oldest first. Tests that
    // expect an exact number clear the calls beforehand.
    QStringList alerts() const
    {
        QStringList list;
        for (const auto& call : hub->dialogs.callsOf("message"))
            list << call.text;
        return list;
    }
    LcReferenceMesh* loadReference(uint32_t id = 0)
    {
        return scene->loadReferenceMeshWithId("head.scan", objPath, id);
    }
    // Adds a mesh of one face under the given reference mesh. Together with loadReference() this
    // makes sceneObjectCount() 2.
    LcMesh* addQuadMesh(LcReferenceMesh* reference, int group)
    {
        LcMesh* mesh = scene->createMesh("quad", reference, 0, group, -1);
        mesh->addVertex(Point3(0, 0, 0.5f), Point3(0, 0, 1), false);
        mesh->addVertex(Point3(1, 0, 0.5f), Point3(0, 0, 1), false);
        // One third has no finite decimal form, so this vertex shows whether the digits in the
        // file bring back the same float.
        mesh->addVertex(Point3(1, 1.0f / 3.0f, 0.5f), Point3(0, 0, 1), false);
        mesh->addVertex(Point3(0, 1, 0.5f), Point3(0, 0, 1), false);
        mesh->createFace(4, 0, 1, 2, 3, false);
        return mesh;
    }
    // Ids of the objects that are not cameras.
    int sceneObjectCount() const
    {
        // Returns a count, with cameras left out, so a scene holding nothing but its camera
        // presets gives 0.
        int n = 0;
        for (const LcObject* o : scene->objects)
            n += qobject_cast<const LcCamera*>(o) ? 0 : 1;
        return n;
    }

    std::unique_ptr<LcScene> scene;
    std::unique_ptr<LcConnection> sceneConnection;
    QString objPath;
};

TEST_F(SceneFileTest, ReadersAndCamerasNeedNoOpenGL)
{
    // Pins the order of the readers as well as their tags.
    ASSERT_EQ(scene->elementReaders.size(), 4);
    const char* tags[] = {"symmetryplane", "sketchline", "mesh", "referencemesh"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(scene->elementReaders[i]->elementTag, tags[i]);
    ASSERT_EQ(scene->cameras.size(), 7);
    EXPECT_EQ(scene->activeCamera, scene->cameras[0]);
    EXPECT_EQ(scene->activeCamera->getName(), "perspective");
    EXPECT_TRUE(scene->cameras[6]->isOrthographic());
    EXPECT_EQ(scene->cameras[6]->getName(), "bottom");
}

TEST_F(SceneFileTest, TheMainSketchWarnsInTheLog)
{
    // No polygon was made, so the id is unknown. The warning reaches the log only if the scene's
    // own sketch is connected to it.
    scene->mainSketch->updatePolygon(12345);
    EXPECT_TRUE(hub->logText().contains("Warning: Invalid polygon id")) << hub->logText().toStdString();
}

TEST_F(SceneFileTest, NewSceneAsksOnlyForUnsavedReferenceMeshesAndResetsEverything)
{
    // A symmetry plane and a sketch line are present but do not lead to a question; newScene()
    // drops them without asking. A loaded reference mesh changes that below.
    scene->addSymmetryPlane("p", "P", Point3(0, 0, 0), Point3(1, 1, 0), 0);
    scene->mainSketch->createLine(0, false, 0);
    EXPECT_TRUE(scene->newScene(false));  // no reference mesh: no question
    EXPECT_TRUE(hub->dialogs.callsOf("question").isEmpty());
    ASSERT_NE(loadReference(), nullptr);
    EXPECT_FALSE(scene->newScene(false));  // unanswered: No
    EXPECT_EQ(hub->dialogs.callsOf("question").size(), 1);
    // The refused call must leave the reference mesh in place.
    EXPECT_EQ(sceneObjectCount(), 1);
    hub->dialogs.answerQuestion(true);
    EXPECT_TRUE(scene->newScene(false));
    EXPECT_EQ(sceneObjectCount(), 0);
    EXPECT_TRUE(scene->referenceMeshes.isEmpty());
    EXPECT_EQ(scene->cameras.size(), 7);
    // Seven objects and seven cameras, so nothing but the cameras is left.
    EXPECT_EQ(scene->objects.size(), 7);
    // A new scene starts with three symmetry planes, of which "x" is active. Later tests count on
    // these three.
    EXPECT_EQ(scene->symmetryPlanes.size(), 3);
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    EXPECT_EQ(scene->activeSymmetryPlane->name, "x");
    EXPECT_TRUE(scene->mainSketch->lines.empty());
    EXPECT_EQ(scene->name, "untitled");
    // A fresh scene counts as unsaved, yet it can be replaced without a question because it holds
    // no reference mesh.
    EXPECT_FALSE(scene->saved);
    EXPECT_TRUE(scene->untitled);
}

TEST_F(SceneFileTest, SelectionChangesClearTheActiveMesh)
{
    LcReferenceMesh* reference = loadReference();
    ASSERT_NE(reference, nullptr);
    LcMesh* mesh = addQuadMesh(reference, 0);
    scene->selectObject(mesh);
    EXPECT_EQ(scene->activateSelectedMesh(), mesh);
    EXPECT_EQ(scene->activeMesh, mesh);
    // Selecting the mesh that is already selected still ends its active state.
    scene->selectObject(mesh);
    EXPECT_EQ(scene->activeMesh, nullptr);
    scene->selectObject(reference);
    // The selected object is a reference mesh and not an LcMesh, so there is nothing to activate
    // and the result is null.
    EXPECT_EQ(scene->activateSelectedMesh(), nullptr);
    EXPECT_EQ(scene->activeMesh, nullptr);
}

TEST_F(SceneFileTest, RestoringASelectionOfNoObjectKeepsTheCurrentOne)
{
    LcReferenceMesh* reference = loadReference();
    ASSERT_NE(reference, nullptr);
    scene->selectObject(reference);
    hub->clearLogFile();
    // Neither id belongs to an object: 0 is not handed out and 999999 is far above the ids in use.
    // Both must be reported and leave the selection alone.
    for (const uint32_t id : {0u, 999999u})
    {
        LcSelectionRecord record;
        record.objectId = id;
        scene->restoreSelection(&record);
        EXPECT_EQ(scene->selectedObject, reference) << id;
        EXPECT_TRUE(hub->logText().contains(QString("Can't find object with id %1").arg(id)))
            << hub->logText().toStdString();
    }
    // The record finds its object through the saved id, so it still works after the selection has
    // been cleared.
    const LcSelectionRecord back = LcSelectionRecord::fromObject(reference);
    scene->selectObject(nullptr);
    scene->restoreSelection(&back);
    EXPECT_EQ(scene->selectedObject, reference);
}

// Everything a scene file keeps survives a save and a load, and saving the
// loaded scene gives the same bytes again.
TEST_F(SceneFileTest, RoundTripKeepsTheSceneAndItsBytes)
{
    // Loading the texture below needs an OpenGL context. Without one the test is skipped, not
    // failed.
    OffscreenGL gl;
    if (!gl.ok())
        GTEST_SKIP() << gl.failure;
    const QString texturePath = hub->path() + "/skin.tga";
    writeBytes(texturePath, tinyTga());

    LcReferenceMesh* reference = loadReference();
    ASSERT_NE(reference, nullptr);
    // The OBJ names two groups and the mesh holds one more. Selecting the reference mesh as a
    // whole marks the group at index 0.
    ASSERT_EQ(reference->groups.size(), 3u);
    reference->groups[1]->name = "cheek";
    // Both colours are set to known values because the bytes are compared with a stored file at
    // the end, and they have to be the same on each run.
    reference->groups[1]->color = reference->groups[1]->defaultColor = QColor(7, 8, 9);  // not random
    reference->groups[2]->visible = false;
    reference->groups[2]->color = QColor(1, 2, 3);
    reference->groups[2]->defaultColor = QColor(4, 5, 6);
    reference->setColorValue("color", QColor(10, 20, 30));
    reference->color = QColor(10, 20, 30);
    reference->contour = true;
    reference->boundingBox = true;
    reference->yUp = false;
    ASSERT_TRUE(reference->loadTexture(texturePath));
    scene->setCentralObject(reference);
    scene->selectReferenceMesh(reference);
    // The group is selected after the mesh, since selecting the mesh marks group 0. Index 2 is
    // what the file has to remember.
    scene->selectReferenceMeshGroup(reference, 2);
    LcMesh* mesh = addQuadMesh(reference, 1);
    mesh->addTexCoord(0.25f, 0.75f);

    // The normal already has unit length, 0.36 + 0.64 = 1, and its 0.8 is compared exactly after
    // the load.
    scene->addSymmetryPlane("diag", "Diagonal", Point3(1, 2, 3), Point3(0, 0.6f, 0.8f), 0);
    // Makes a plane other than the default "x" active, so the check after loading cannot pass on
    // the default.
    scene->selectSymmetryPlane("diag");
    LcSketchLine* line = scene->mainSketch->createLine(3, false, 17);
    line->addPoint(Point3(0.1f, 0.2f, 0.3f), Point3(0, 0, 1), true);
    // With six fixed decimals 1e-7 would be written as zero, so this sample checks that small
    // values keep their digits.
    line->addPoint(Point3(0.4f, 0.5f, 1e-7f), Point3(0, 1, 0), true);
    scene->mainSketch->createLine(0, false, 0);  // a line without samples

    const QString first = hub->path() + "/first.lcs";
    ASSERT_TRUE(scene->writeSceneFile(first, false));
    // The load replaces the objects of the scene, so the ids are copied now. The pointers
    // reference, mesh and line must not be used after it.
    const uint32_t referenceId = reference->objectId, meshId = mesh->objectId;

    hub->dialogs.answerQuestion(true);  // the unsaved scene holds a reference mesh
    ASSERT_TRUE(scene->loadSceneFile(first)) << hub->logText().toStdString();
    // writeSceneFile() did not mark the scene as saved, so replacing it takes one question, which
    // was answered in advance.
    EXPECT_EQ(hub->dialogs.callsOf("question").size(), 1);
    EXPECT_TRUE(scene->saved);
    EXPECT_FALSE(scene->untitled);
    EXPECT_EQ(scene->name, first);
    ASSERT_EQ(scene->referenceMeshes.size(), 1);
    auto* back = dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes[0]);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->objectId, referenceId);
    // loadReference() passed "head.scan", but the name comes back as "head". The file path keeps
    // both dots.
    EXPECT_EQ(back->name, "head");
    EXPECT_EQ(back->filePath, objPath);
    EXPECT_EQ(back->groups[1]->name, "cheek");
    EXPECT_TRUE(back->groups[1]->visible);
    EXPECT_FALSE(back->groups[2]->visible);
    EXPECT_EQ(back->groups[2]->color, QColor(1, 2, 3));
    EXPECT_EQ(back->groups[2]->defaultColor, QColor(4, 5, 6));
    // This group's colour was not touched above, so it shows the default that groups[0] is given.
    EXPECT_EQ(back->groups[0]->defaultColor, QColor(210, 210, 210));
    EXPECT_EQ(back->color, QColor(10, 20, 30));
    EXPECT_TRUE(back->contour);
    EXPECT_TRUE(back->boundingBox);
    EXPECT_FALSE(back->yUp);
    EXPECT_TRUE(back->textureLoaded);
    EXPECT_EQ(back->textureFilePath, texturePath);
    EXPECT_EQ(scene->centralObject, back);
    EXPECT_EQ(scene->activeReferenceMesh, back);
    EXPECT_EQ(scene->selectedObject, back);
    EXPECT_EQ(back->getSelectedGroupIndex(), 2);
    ASSERT_EQ(back->childMeshes.size(), 1);
    LcMesh* meshBack = back->childMeshes[0];
    EXPECT_EQ(meshBack->objectId, meshId);
    EXPECT_EQ(meshBack->groupIndex, 1);
    EXPECT_EQ(meshBack->vertices.size(), 4u);
    EXPECT_EQ(meshBack->faces.size(), 1u);
    EXPECT_EQ(meshBack->vertices[2].position.y, 1.0f / 3.0f);  // exact at "%.8g"

    // The three default planes and "diag". The defaults must not appear a second time through the
    // load.
    ASSERT_EQ(scene->symmetryPlanes.size(), 4);
    LcSymmetryPlane* plane = scene->findSymmetryPlane("diag");
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->text, "Diagonal");
    EXPECT_EQ(scene->activeSymmetryPlane, plane);
    EXPECT_EQ(plane->normal.z, 0.8f);
    // The line without samples is kept as well.
    ASSERT_EQ(scene->mainSketch->lines.size(), 2u);
    const LcSketchLine* lineBack = scene->mainSketch->lines[0];
    // The line was created with type 3 and id 17 and comes back with 0 and 1.
    EXPECT_EQ(lineBack->type, 0);  // type and id are not kept
    EXPECT_EQ(lineBack->id, 1u);
    ASSERT_EQ(lineBack->samples.size(), 2u);
    EXPECT_EQ(lineBack->samples[1].position.z, 1e-7f);
    EXPECT_EQ(lineBack->samples[1].normal.y, 1.0f);

    const QString second = hub->path() + "/second.lcs";
    ASSERT_TRUE(scene->writeSceneFile(second, false));
    // Catches values that change a little on each pass through the file, which the single checks
    // above could miss.
    EXPECT_EQ(readAll(first), readAll(second));

    // The layout of the file, with the folder of this run taken out.
    QByteArray layout = readAll(first);
    // The paths of the OBJ and the texture contain the folder of this run. A placeholder makes the
    // text comparable with the stored layout.
    layout.replace(hub->path().toUtf8(), "@DIR@");
    const QString goldenPath = QStringLiteral(ZV_SOURCE_DIR) + "/tests/scene/data/scene_layout.lcs";
    // With this variable set the stored layout is replaced first, and the comparison below then
    // reads back what was just written. Set it only when the layout is meant to change, and look
    // at the difference.
    if (qEnvironmentVariableIsSet("ZV_WRITE_GOLDEN"))
        writeBytes(goldenPath, layout);
    EXPECT_EQ(layout.toStdString(), readAll(goldenPath).toStdString());
}

TEST_F(SceneFileTest, EmptySceneWritesEmptyListsAndNoObjectLists)
{
    const QString path = hub->path() + "/empty.lcs";
    ASSERT_TRUE(scene->writeSceneFile(path, false));
    const QByteArray text = readAll(path);
    // Pins the opening tag to the letter, including the order of the attributes. With nothing
    // selected, selectedobject is 0.
    EXPECT_TRUE(text.startsWith("<zovidizscene appversion=\"3\" appversionminor=\"00\" appversionsuffix=\"RC1\" "
                                "sceneversion=\"3\" yup=\"true\" selectedobject=\"0\">"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("<symmetryplanes/>"));
    EXPECT_TRUE(text.contains("<sketch/>"));
    // A list without objects is left out altogether, unlike the planes and the sketch, which are
    // written as empty elements. The scene has seven cameras at this point, and none of them is
    // written.
    EXPECT_FALSE(text.contains("referencemeshes"));
    EXPECT_FALSE(text.contains("camera"));
    hub->clearLogFile();
    EXPECT_TRUE(scene->loadSceneFile(path));
    // The scene's own output has to load without a single warning, even when there is nothing in
    // it.
    EXPECT_FALSE(hub->logText().contains("Warning:")) << hub->logText().toStdString();
}

// Saved ids that clash, are 0 or too large get fresh ids, and meshes still
// find the reference mesh they name.
TEST_F(SceneFileTest, ClashingSavedIdsAreRemappedForTheirMeshes)
{
    const QString scenePath = hub->path() + "/ids.lcs";
    // Id 1 is held by a camera, 4294967295 is the largest 32-bit value, and 0 stands for no id.
    // The meshes name the saved ids 1 and 4294967295 as their parents. One path serves all three
    // reference meshes, as arg() fills each %1.
    const QString text = QString(
        "<zovidizscene sceneversion=\"3\"><referencemeshes>"
        "<referencemesh id=\"1\" name=\"a\" filepath=\"%1\" visible=\"true\"><groups/></referencemesh>"
        "<referencemesh id=\"4294967295\" name=\"b\" filepath=\"%1\" visible=\"true\"><groups/></referencemesh>"
        "<referencemesh id=\"0\" name=\"c\" filepath=\"%1\" visible=\"true\"><groups/></referencemesh>"
        "</referencemeshes><meshes>"
        "<mesh id=\"1\" referencemeshid=\"1\" name=\"m1\"><vertices/></mesh>"
        "<mesh id=\"2147483647\" referencemeshid=\"4294967295\" name=\"m2\"><vertices/></mesh>"
        "</meshes></zovidizscene>").arg(objPath);
    writeBytes(scenePath, text.toUtf8());
    ASSERT_TRUE(scene->loadSceneFile(scenePath)) << hub->logText().toStdString();
    ASSERT_EQ(scene->referenceMeshes.size(), 3);
    QSet<uint32_t> ids;
    for (const LcObject* o : scene->objects)
        ids.insert(o->objectId);
    // A set drops duplicates, so equal sizes mean that no two objects share an id, cameras
    // included.
    EXPECT_EQ(ids.size(), scene->objects.size());  // all unique
    EXPECT_FALSE(ids.contains(0));
    auto* a = dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes[0]);
    auto* b = dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes[1]);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->objectId, 1u);  // a camera has 1
    EXPECT_LT(b->objectId, 0x80000000u);
    // The mesh asked for parent 1, which in the scene is a camera. It arrives here because saved
    // ids are matched with the reference meshes read from the file, and not with the ids now in
    // use.
    ASSERT_EQ(a->childMeshes.size(), 1);
    EXPECT_EQ(a->childMeshes[0]->name, "m1");
    ASSERT_EQ(b->childMeshes.size(), 1);
    EXPECT_EQ(b->childMeshes[0]->name, "m2");
    EXPECT_EQ(hub->logText().count("Warning: Saved object id"), 2);
    EXPECT_TRUE(hub->logText().contains("Warning: Object id 1 already in use"));
}

// Hostile or broken files are refused with their reason and leave the open
// scene as it was.
TEST_F(SceneFileTest, HostileFilesAreRefused)
{
    QString deep;
    for (int i = 0; i < 2000; ++i)
        deep += "<a>";
    // If expanded, lol2 would be 30 characters and lol3 300, so size is not what stops this
    // sample. It is refused for having a DOCTYPE.
    const QString laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
        "<zovidizscene sceneversion=\"3\"><sketch><sketchline>&lol3;</sketchline></sketch></zovidizscene>";
    // The keyword is in lower case here and must still be refused with the DOCTYPE reason.
    const QString external = "<!doctype zovidizscene [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                             "<zovidizscene sceneversion=\"3\">&x;</zovidizscene>";
    // The path climbs out of the folder and uses backslashes. The end of the test looks at how it
    // is shown to the user.
    const QString rel = "<zovidizscene sceneversion=\"3\"><referencemeshes><referencemesh id=\"9\" "
                        "filepath=\"..\\..\\head.obj\"><groups/></referencemesh></referencemeshes></zovidizscene>";
    // The source file exists and can be read, so the absent groups element is what this one is
    // refused for.
    const QString noGroups = QString("<zovidizscene sceneversion=\"3\"><referencemeshes><referencemesh id=\"9\" "
                                     "filepath=\"%1\"/></referencemeshes></zovidizscene>").arg(objPath);
    // An open scene that every failed load must leave as it was.
    const struct
    {
        const char* label;
        QString content;  // "@dir", "@fifo", "@device": not a file
        // Looked up as a part of the alert text, so it need not be the whole message.
        const char* reason;
    } table[] = {
        {"not XML", "this is not a scene", "not well-formed XML"},
        {"truncated", "<zovidizscene sceneversion=\"3\"><symmetryplanes>", "not well-formed XML"},
        {"empty", "", "not well-formed XML"},
        {"folder", "@dir", "could not be opened for reading"},
        {"fifo", "@fifo", "Not a regular file"},
        {"device", "@device", "Not a regular file"},
        {"too deep", deep, "not well-formed XML"},
        {"billion laughs", laughs, "DOCTYPE"},
        {"external entity", external, "DOCTYPE"},
        {"other root", "<scene/>", "not a scene file"},
        {"version 2", "<zovidizscene sceneversion=\"2\"/>", "Incompatible scene version 2"},
        {"unknown element", "<zovidizscene sceneversion=\"3\"><cameras><camera/></cameras></zovidizscene>",
         "Unknown scene element \"camera\""},
        {"mesh without parent",
         "<zovidizscene sceneversion=\"3\"><meshes><mesh id=\"20\" referencemeshid=\"99\"/></meshes></zovidizscene>",
         "names no reference mesh of the file"},
        {"mesh under a camera",
         "<zovidizscene sceneversion=\"3\"><meshes><mesh id=\"20\" referencemeshid=\"1\"/></meshes></zovidizscene>",
         "names no reference mesh of the file"},
        {"relative source path", rel, "The scene element \"referencemesh\" could not be read."},
        {"reference without groups", noGroups, "has no groups"},
    };
    // The open scene gets a reference mesh, a mesh and a plane of its own. The two objects and the
    // plane are looked for after each refused load.
    LcReferenceMesh* reference = loadReference();
    ASSERT_NE(reference, nullptr);
    addQuadMesh(reference, 0);
    scene->addSymmetryPlane("mine", "Mine", Point3(0, 0, 0), Point3(1, 1, 0), 0);
    const QString openScene = hub->path() + "/open.lcs";
    hub->dialogs.answerFile(openScene);
    // Saving gives the scene a name and a saved state for the loop to check, and a file whose
    // bytes can be compared later.
    ASSERT_TRUE(scene->saveScene(true));
    const QByteArray openBytes = readAll(openScene);
    const QString path = hub->path() + "/hostile.lcs";
    for (const auto& row : table) {
        // The previous row may have left a file, a fifo or a folder under this name. remove()
        // takes the first two and rmdir() the last; the call that does not apply just fails.
        // Without this, mkdir and mkfifo would stop at the existing entry.
        QFile::remove(path);
        QDir(hub->path()).rmdir("hostile.lcs");
        QString target = path;
        // Opening a fifo for reading waits for a writer, and /dev/zero has no end. Both have to be
        // turned away before the loader tries to read them, or the test would hang.
        if (row.content == "@dir")
            ASSERT_TRUE(QDir(hub->path()).mkdir("hostile.lcs"));
        else if (row.content == "@fifo")
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (row.content == "@device")
            target = "/dev/zero";
        else
            writeBytes(path, row.content.toUtf8());
        // Calls and log are emptied so that the checks below see this row alone.
        hub->dialogs.calls.clear();
        hub->clearLogFile();
        EXPECT_FALSE(scene->loadSceneFile(target)) << row.label;
        // One alert, with the file and the reason, on every road into this call.
        const QStringList said = alerts();
        ASSERT_EQ(said.size(), 1) << row.label << said.join('|').toStdString();
        // The alert names the path that was asked for, which for the device row is not the file in
        // the hub's folder.
        EXPECT_TRUE(said[0].startsWith("Couldn't load scene file!\n" + target + "\n")) << row.label;
        EXPECT_TRUE(said[0].contains(row.reason)) << row.label << said[0].toStdString();
        EXPECT_TRUE(hub->logText().contains("Error: Couldn't load scene file")) << row.label;
        // The open scene is still there, named and saved as before.
        EXPECT_EQ(sceneObjectCount(), 2) << row.label;
        EXPECT_NE(scene->findSymmetryPlane("mine"), nullptr) << row.label;
        EXPECT_EQ(scene->name, openScene) << row.label;
        EXPECT_TRUE(scene->saved) << row.label;
        hub->dialogs.answerFile(openScene);
        ASSERT_TRUE(scene->saveScene(false));
        // Equal bytes show that the contents of the scene are unchanged, which the counts and
        // flags above cannot prove.
        EXPECT_EQ(readAll(openScene), openBytes) << row.label;
    }
    // The relative path was offered for locating (answered No).
    QFile::remove(path);
    writeBytes(path, rel.toUtf8());
    hub->dialogs.calls.clear();
    EXPECT_FALSE(scene->loadSceneFile(path));
    ASSERT_EQ(hub->dialogs.callsOf("question").size(), 1);
    // The file has backslashes; the question shows the path with forward slashes. No answer was
    // queued, so it counts as No.
    EXPECT_EQ(hub->dialogs.callsOf("question")[0].text,
              "Could not open reference mesh ../../head.obj.\nDo you want to locate it?");
}

// Broken values that can be repaired are, with a warning each.
TEST_F(SceneFileTest, RepairableValuesAreRepairedWithWarnings)
{
    // Far more group elements than the mesh has groups: 3 are used and 2997 are left over. Their
    // red and green values lie outside the colour range.
    QString groups;
    for (int i = 0; i < 3000; ++i)
        groups += QString("<group name=\"g%1\" visible=\"true\" red=\"300\" green=\"-5\" blue=\"7\"/>").arg(i);
    // The first three planes are unusable for different reasons: a normal that is not a number, an
    // infinite point and a normal of length zero. Two of the three sketch points fail likewise,
    // one in its position and one in its normal.
    const QString text = QString(
        "<zovidizscene sceneversion=\"3\" yup=\"true\">"
        "<symmetryplanes>"
        "<symmetryplane name=\"nan\" px=\"0\" py=\"0\" pz=\"0\" nx=\"nan\" ny=\"0\" nz=\"1\"/>"
        "<symmetryplane name=\"inf\" px=\"inf\" py=\"0\" pz=\"0\" nx=\"0\" ny=\"0\" nz=\"1\"/>"
        "<symmetryplane name=\"zero\" px=\"0\" py=\"0\" pz=\"0\" nx=\"0\" ny=\"0\" nz=\"0\"/>"
        "<symmetryplane name=\"a/../b&#x41;&amp;\" text=\"ok\" px=\"0\" py=\"0\" pz=\"0\" nx=\"0\" ny=\"1\" nz=\"0\"/>"
        "</symmetryplanes>"
        "<sketch><sketchline>"
        "<spoint px=\"1\" py=\"2\" pz=\"3\" nx=\"0\" ny=\"0\" nz=\"1\"/>"
        "<spoint px=\"nan\" py=\"2\" pz=\"3\" nx=\"0\" ny=\"0\" nz=\"1\"/>"
        "<spoint px=\"1\" py=\"2\" pz=\"3\" nx=\"0\" ny=\"0\" nz=\"0\"/>"
        "</sketchline></sketch>"
        "<referencemeshes><referencemesh id=\"30\" name=\"../x/y\" filepath=\"%1\" visible=\"true\" "
        "selected=\"true\" selectedgroup=\"4294967295\"><groups>%2</groups></referencemesh></referencemeshes>"
        "</zovidizscene>").arg(objPath, groups);
    const QString path = hub->path() + "/repair.lcs";
    writeBytes(path, text.toUtf8());
    ASSERT_TRUE(scene->loadSceneFile(path)) << hub->logText().toStdString();
    const QString log = hub->logText();
    // The three default planes and the one usable plane from the file.
    EXPECT_EQ(scene->symmetryPlanes.size(), 4);
    // The parser turns &#x41; into A and &amp; into &. The dots and slashes have no meaning in a
    // plane name.
    EXPECT_NE(scene->findSymmetryPlane("a/../bA&"), nullptr);  // kept as text
    EXPECT_EQ(log.count("has no usable point or normal, skipped"), 3);
    ASSERT_EQ(scene->mainSketch->lines.size(), 1u);
    // The point with nan and the one with a zero normal are dropped, and the line keeps the
    // remaining one.
    EXPECT_EQ(scene->mainSketch->lines[0]->samples.size(), 1u);
    EXPECT_TRUE(log.contains("Warning: Skipped 2 sketch samples"));
    ASSERT_EQ(scene->referenceMeshes.size(), 1);
    auto* reference = dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes[0]);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->objectId, 30u);
    EXPECT_EQ(reference->groups.size(), 3u);
    // Red 300 becomes 255, green -5 becomes 0, and blue 7 is in range and stays.
    EXPECT_EQ(reference->groups[2]->color, QColor(255, 0, 7));
    EXPECT_TRUE(log.contains("Warning: Group colours outside 0..255 were clamped"));
    EXPECT_TRUE(log.contains("Warning: Ignored 2997 group elements"));
    EXPECT_EQ(scene->selectedObject, reference);
    // The saved group index is far beyond the three groups, so the selection falls back to group 0
    // while the mesh itself stays selected.
    EXPECT_EQ(reference->getSelectedGroupIndex(), 0);
    // Nothing but the scene file itself was written.
    EXPECT_FALSE(QFileInfo::exists(hub->path() + "/x"));
}

TEST_F(SceneFileTest, SaveCommandsAskForANameOnlyWhenUntitled)
{
    // No file name was queued, which the dialogs treat as a cancel. The scene must stay untitled
    // and unsaved.
    EXPECT_FALSE(scene->saveScene(false));  // dialog cancelled
    ASSERT_EQ(hub->dialogs.callsOf("save").size(), 1);
    EXPECT_EQ(hub->dialogs.callsOf("save")[0].text, "Save Scene As");
    EXPECT_TRUE(scene->untitled);
    EXPECT_FALSE(scene->saved);

    const QString path = hub->path() + "/head.lcs";
    hub->dialogs.answerFile(path);
    ASSERT_TRUE(scene->saveScene(false));
    EXPECT_EQ(scene->name, path);
    EXPECT_TRUE(scene->saved);
    EXPECT_FALSE(scene->untitled);
    scene->setModified();
    EXPECT_FALSE(scene->saved);
    ASSERT_TRUE(scene->saveScene(false));  // titled: no dialog
    // The cancelled dialog and the one that was given a name. The save after setModified() adds
    // none, because the scene has a name by then.
    EXPECT_EQ(hub->dialogs.callsOf("save").size(), 2);
    EXPECT_TRUE(scene->saved);

    // Loading through the dialog: a failure keeps the open scene and says why.
    writeBytes(hub->path() + "/bad.lcs", "<nope");
    hub->dialogs.answerFile(hub->path() + "/bad.lcs");
    EXPECT_FALSE(scene->loadSceneFromDialog());
    ASSERT_EQ(alerts().size(), 1);
    EXPECT_TRUE(alerts()[0].startsWith("Couldn't load scene file!\n" + hub->path() + "/bad.lcs\n"));
    // The refused file must not give the open scene its name or take away its saved state.
    EXPECT_EQ(scene->name, path);
    EXPECT_TRUE(scene->saved);
    hub->dialogs.answerFile(path);
    // The same command now succeeds with the file saved earlier, so the refused load has not
    // blocked later ones.
    EXPECT_TRUE(scene->loadSceneFromDialog());
    EXPECT_EQ(scene->name, path);
}

// A file-size limit makes every write fail: save and backup report it, and
// the old scene file, backup and recovery record stay byte for byte.
TEST_F(SceneFileTest, FailedSavesLeaveTheOldFilesIntact)
{
    LcReferenceMesh* reference = loadReference();
    ASSERT_NE(reference, nullptr);
    // Gives the scene contents to save, so the files kept below are those of a real scene.
    addQuadMesh(reference, 0);
    const QString path = hub->path() + "/head.a.lcs";
    hub->dialogs.answerFile(path);
    ASSERT_TRUE(scene->saveScene(false));
    // saveBackup() does nothing for a saved scene, so the scene is marked as changed first.
    scene->setModified();
    scene->saveBackup();
    const QString backup = path + ".bak";
    ASSERT_TRUE(QFile::exists(backup));
    const QByteArray oldScene = readAll(path), oldBackup = readAll(backup),
                     oldRecord = readAll(scene->recoveryFilePath);
    // The recovery record is two lines, the path of the backup and then the path of the scene it
    // belongs to.
    EXPECT_EQ(oldRecord, (backup + "\n" + path + "\n").toUtf8());

    // 200 more vertices make the scene text longer than the 1024 bytes allowed below, so neither
    // the save nor the backup can be written in full.
    LcMesh* big = addQuadMesh(reference, 0);
    for (int i = 0; i < 200; ++i)
        big->addVertex(Point3(float(i), 0, 0), Point3(0, 0, 1), false);
    hub->dialogs.calls.clear();

    struct rlimit previous;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Going over the file-size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write returns an error, and that is the path under test.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Copied from the current limits so that the hard limit stays as it is. Just the soft one is
    // lowered, and that can be raised again without privileges.
    struct rlimit limit = previous;
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept and checked later. A fatal assertion here would leave the test with the
    // limit still in force and disturb the tests that follow.
    const bool savedOk = scene->saveScene(false);
    scene->setModified();
    scene->saveBackup();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(savedOk);
    // One alert from the save and one from the backup.
    EXPECT_EQ(alerts().join('|'), "Couldn't write scene file!|Couldn't write scene file!");
    EXPECT_EQ(scene->name, path);
    // The old bytes can survive only if the new text does not go straight into the existing file.
    EXPECT_EQ(readAll(path), oldScene);
    EXPECT_EQ(readAll(backup), oldBackup);
    EXPECT_EQ(readAll(scene->recoveryFilePath), oldRecord);
    // No temporary file is left beside them.
    EXPECT_EQ(QDir(hub->path()).entryList({"head*"}, QDir::Files).join(' '), "head.a.lcs head.a.lcs.bak head.scan.obj");
}

TEST_F(SceneFileTest, BackupIsWrittenOnlyForATitledUnsavedSceneAndLoadsUntitled)
{
    LcReferenceMesh* reference = loadReference();
    ASSERT_NE(reference, nullptr);
    addQuadMesh(reference, 0);
    scene->setModified();
    scene->saveBackup();  // untitled: nothing
    EXPECT_FALSE(QFile::exists(scene->recoveryFilePath));
    // Named after the whole file name: head.a.lcs and head.b.lcs never share one.
    EXPECT_EQ(scene->backupPath("/data/scenes/head.final.lcs"), "/data/scenes/head.final.lcs.bak");

    // A symlinked scene file is written through; the link stays.
    const QString real = hub->path() + "/real.lcs", link = hub->path() + "/link.lcs";
    // The old contents make it visible below whether the target of the link was really rewritten.
    writeBytes(real, "old");
    ASSERT_TRUE(QFile::link(real, link));
    hub->dialogs.answerFile(link);
    ASSERT_TRUE(scene->saveScene(true));
    // Replacing the link itself by a new file would lose the link and leave the real file with its
    // old text.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(readAll(real).startsWith("<zovidizscene"));

    scene->saveBackup();  // saved: nothing
    // The scene has a name now but no changes, so there is still nothing to back up.
    EXPECT_FALSE(QFile::exists(scene->recoveryFilePath));
    scene->setModified();
    scene->saveBackup();
    // The backup is named after the link the user opened, not after the file behind it.
    const QString backup = hub->path() + "/link.lcs.bak";
    ASSERT_TRUE(QFile::exists(backup));

    hub->dialogs.calls.clear();
    ASSERT_TRUE(scene->loadBackup(backup));
    // A scene from a backup has no name of its own, so a plain save asks for one and does not
    // write over the original file.
    EXPECT_TRUE(scene->untitled);
    EXPECT_FALSE(scene->saved);
    EXPECT_EQ(scene->name, "untitled");
    EXPECT_EQ(sceneObjectCount(), 2);

    EXPECT_FALSE(scene->loadBackup(hub->path() + "/missing.bak"));
    EXPECT_EQ(alerts().join('|'), "Couldn't open file for reading!|Couldn't load scene backup file!");
    // Unlike a failed loadSceneFile(), a failed loadBackup() does not keep the scene: the two
    // objects from the first backup are gone.
    EXPECT_EQ(sceneObjectCount(), 0);
}

// Numbers stay C-locale text under a locale with a decimal comma.
TEST_F(SceneFileTest, NumbersIgnoreTheUsersLocale)
{
    // The names of installed locales differ between systems, down to the spelling of UTF-8, so
    // several are tried.
    const char* commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8", "de_DE.utf8"};
    // Copied into a string, because a later setlocale() call may overwrite the text behind the
    // returned pointer.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* chosen = nullptr;
    for (const char* name : commaLocales) {
        // setlocale() returns null for a locale that is not installed and leaves the current one
        // in place, so the loop can simply go on.
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    scene->addSymmetryPlane("half", "Half", Point3(0.5f, 0, 0), Point3(1, 0, 0), 0);
    const QString path = hub->path() + "/comma.lcs";
    // Both results are stored and the old locale is set again before anything is asserted. Leaving
    // the test early would carry the comma over to later tests.
    const bool written = scene->writeSceneFile(path, false);
    const bool read = written && scene->loadSceneFile(path);
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(read) << chosen;
    EXPECT_TRUE(readAll(path).contains("px=\"0.5\""));
    ASSERT_NE(scene->findSymmetryPlane("half"), nullptr);
    // A reader that expects a comma would stop at the point in "0.5" and deliver 0.
    EXPECT_EQ(scene->findSymmetryPlane("half")->position.x, 0.5f);
}

TEST_F(SceneFileTest, IdsAreLargestPlusOneAndGivenIdsAreKept)
{
    // The seven camera presets hold 1..7.
    auto* a = new LcObject("a", sceneConnection.get());
    // Passing 0 asks the scene for an id: the largest in use is 7, so this object gets 8.
    scene->addObject(a, 0);
    EXPECT_EQ(a->objectId, 8u);
    auto* b = new LcObject("b", sceneConnection.get());
    auto* c = new LcObject("c", sceneConnection.get());
    scene->addObject(b, 42);
    // The id is kept although b already has it; addObject() does not look for a free one when an
    // id is given.
    scene->addObject(c, 42);
    // With two objects under one id, the one added first is found.
    EXPECT_EQ(scene->findObject(42), b);
    // The first call removes b and the second removes c, which is the one found once b is gone.
    // Then 8 is freed as well, and 7 is the largest id again.
    scene->deleteObject(42);
    scene->deleteObject(42);
    scene->deleteObject(8);
    auto* d = new LcObject("d", sceneConnection.get());
    scene->addObject(d, 0);
    // The id 8 is given out a second time, so an id kept from a deleted object may later lead to a
    // different one.
    EXPECT_EQ(d->objectId, 8u);
    hub->clearLogFile();
    // An unknown id gives null and a warning, so callers have to check the result.
    EXPECT_EQ(scene->findObject(99), nullptr);
    EXPECT_TRUE(hub->logText().contains("Warning: Can't find object with id 99"));
}

TEST_F(SceneFileTest, ReferenceSelectionAndFraming)
{
    LcReferenceMesh* reference = loadReference();
    ASSERT_NE(reference, nullptr);
    scene->selectReferenceMesh(reference);
    // Selecting the whole reference mesh marks group 0 and leaves the group colours off; picking a
    // single group turns them on.
    EXPECT_TRUE(reference->groups[0]->selected);
    EXPECT_FALSE(reference->showGroupColors);
    EXPECT_EQ(scene->activeReferenceMesh, reference);
    scene->selectReferenceMeshGroup(reference, 2);
    EXPECT_TRUE(reference->showGroupColors);
    EXPECT_FALSE(reference->groups[0]->selected);
    // Choosing group 0 by its index takes the marks off the other groups and sets none on group 0
    // itself.
    scene->selectReferenceMeshGroup(reference, 0);
    for (const LcReferenceMeshGroup* g : reference->groups)
        EXPECT_FALSE(g->selected);
    // Null is allowed and clears both the active reference mesh and the selected object.
    scene->selectReferenceMesh(nullptr);
    EXPECT_EQ(scene->activeReferenceMesh, nullptr);
    EXPECT_EQ(scene->selectedObject, nullptr);

    // Only selected edges: the pivot goes to their centre.
    LcMesh* mesh = addQuadMesh(reference, 0);
    scene->selectObject(mesh);
    // Vertices 1 and 3 are opposite corners, so this is a diagonal and not one of the four sides
    // made with the face.
    const int edge = mesh->addEdge(1, 3, false, false);
    ASSERT_GE(edge, 0);
    // The marks are cleared first, because another selected edge would shift the centre.
    for (LcMesh::Edge& e : mesh->edges)
        e.selected = 0;
    mesh->edges[size_t(edge)].selected = 1;
    const Point3 a = mesh->vertices[1].position;
    const Point3 b = mesh->vertices[3].position;
    scene->frameSelection();
    // The mesh was selected but not active; frameSelection() activates it.
    EXPECT_EQ(scene->activeMesh, mesh);
    EXPECT_FALSE(scene->centerOnCentralObject);
    // The corners are (1, 0) and (0, 1), so the pivot is expected at (0.5, 0.5).
    EXPECT_NEAR(scene->activeCamera->getPivot().x, (a.x + b.x) / 2, 1e-6);
    EXPECT_NEAR(scene->activeCamera->getPivot().y, (a.y + b.y) / 2, 1e-6);
    // Nothing selected and the cursor off the reference meshes: frame all.
    mesh->edges[size_t(edge)].selected = 0;
    // With the cursor marked as off the reference meshes and no edge selected, frameSelection() is
    // left with the whole scene.
    scene->overReferenceMesh = false;
    scene->frameSelection();
    EXPECT_TRUE(scene->centerOnCentralObject);
}

}  // namespace

// A curved mesh saved, loaded and saved again gives the same bytes: nothing
// derived on load (normals) is written back with other last digits.
TEST_F(SceneFileTest, SaveLoadSaveIsByteIdenticalOnACurvedMesh)
{
    LcReferenceMesh* reference = loadReference();
    ASSERT_NE(reference, nullptr);
    LcMesh* mesh = scene->createMesh("dome", reference, 0, 0, -1);
    // 25 x 25 vertices, 625 in all, joined by 576 quads.
    const int n = 24;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            // A patch of a sphere of radius 1.7, at positions no short
            // decimal holds exactly.
            const double theta = 0.3 + 1.1 * j / n, phi = 0.2 + 1.3 * i / n;
            mesh->addVertex(Point3(float(1.7 * std::sin(theta) * std::cos(phi)),
                                   float(1.7 * std::sin(theta) * std::sin(phi)), float(1.7 * std::cos(theta))),
                            Point3(0, 0, 1), false);
        }
    }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Lower left corner of the quad; a row has n + 1 = 25 vertices. For j = 1 and i = 2 it
            // is 27, and the corners in order are 27, 28, 53 and 52.
            const int v = j * (n + 1) + i;
            mesh->createFace(4, v, v + 1, v + n + 2, v + n + 1, false);
        }
    // Called after the last face, when the edges of the whole grid exist.
    mesh->linkEdgesToVertices(true);
    const QString first = hub->path() + "/first.lcs", second = hub->path() + "/second.lcs";
    ASSERT_TRUE(scene->writeSceneFile(first, false));
    hub->dialogs.answerQuestion(true);  // the open scene is not saved
    ASSERT_TRUE(scene->loadSceneFile(first)) << hub->logText().toStdString();
    ASSERT_TRUE(scene->writeSceneFile(second, false));
    const QByteArray a = readAll(first), b = readAll(second);
    // readAll() gives the same marker for two files that cannot be read, and the comparison would
    // then pass. The size check rules that out.
    ASSERT_GT(a.size(), 10000);
    // The files are compared as a bool so that a failure prints the offset of the first difference
    // and not both files.
    EXPECT_TRUE(a == b) << "first difference at byte "
                        << std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
}

// Eight significant digits bring back most floats but not all (about one
// in seventy moves by an ulp); vertices, normals, texture coordinates and
// sketch samples must come back bit for bit.
TEST_F(SceneFileTest, EveryFloatComesBackExactly)
{
    LcReferenceMesh* reference = loadReference();
    ASSERT_NE(reference, nullptr);
    LcMesh* mesh = scene->createMesh("exact", reference, 0, 0, -1);
    LcSketchLine* line = scene->mainSketch->createLine(3, false, 17);
    // The seed is constant, so the same values are tried on each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-1000.0f, 1000.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Point3> positions;
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        // Spread over many binades, where "%.8g" falls short most often.
        const float scale = std::ldexp(1.0f, int(random() % 40) - 20);
        // scale is a power of two from 2^-20 to 2^19. One coordinate is multiplied by it and
        // another divided, so most points mix very small and very large numbers.
        const Point3 p(coordinate(random) * scale, coordinate(random), coordinate(random) / scale);
        const Point3 n(unit(random), unit(random), unit(random));
        positions.push_back(p);
        mesh->addVertex(p, n, false);
        mesh->addTexCoord(unit(random), unit(random));
        line->addPoint(p, n, true);
    }
    // Consecutive vertices form 1000 separate triangles; the fourth index is -1 because a triangle
    // has no fourth corner.
    for (int i = 0; i + 2 < count; i += 3)
        mesh->createFace(3, i, i + 1, i + 2, -1, false);
    mesh->linkEdgesToVertices(true);
    // Copies, because the load destroys the mesh and the line. They are taken from what the scene
    // holds after building, so a change made while adding a value is not counted as a loss in the
    // file.
    std::vector<LcMesh::Vertex> vertices(mesh->vertices.begin(), mesh->vertices.end());
    std::vector<LcMesh::TexCoord> texCoords(mesh->texCoords.begin(), mesh->texCoords.end());
    const std::vector<LcSketchSample> samples = line->samples;

    const QString path = hub->path() + "/exact.lcs";
    ASSERT_TRUE(scene->writeSceneFile(path, false));
    hub->dialogs.answerQuestion(true);
    ASSERT_TRUE(scene->loadSceneFile(path)) << hub->logText().toStdString();
    ASSERT_EQ(scene->referenceMeshes.size(), 1);
    auto* back = dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes[0]);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->childMeshes.size(), 1);
    const LcMesh* meshBack = back->childMeshes[0];
    // The sizes are asserted before the loop, which indexes both sides with the same i.
    ASSERT_EQ(meshBack->vertices.size(), vertices.size());
    ASSERT_EQ(meshBack->texCoords.size(), texCoords.size());
    int moved = 0;
    // Differences are counted and checked once, so a failure gives one number and not thousands of
    // messages.
    for (size_t i = 0; i < vertices.size(); ++i) {
        moved += !(meshBack->vertices[i].position == vertices[i].position);
        moved += !(meshBack->vertices[i].normal == vertices[i].normal);
        moved += meshBack->texCoords[i].u != texCoords[i].u || meshBack->texCoords[i].v != texCoords[i].v;
    }
    EXPECT_EQ(moved, 0);
    ASSERT_EQ(scene->mainSketch->lines.size(), 1u);
    const std::vector<LcSketchSample>& samplesBack = scene->mainSketch->lines[0]->samples;
    ASSERT_EQ(samplesBack.size(), samples.size());
    int movedSamples = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        movedSamples += !(samplesBack[i].position == samples[i].position) ||
                        !(samplesBack[i].normal == samples[i].normal);
    EXPECT_EQ(movedSamples, 0);
}

// Names far beyond any a user types are cut with a warning, not carried
// through panels and logs whole.
TEST_F(SceneFileTest, OverlongNamesAreCut)
{
    // 200000 characters, 400000 bytes in the file. The two byte counts make it visible whether the
    // cut counts characters or bytes.
    const QString longName(200000, QChar(0x00e9));  // two bytes each in UTF-8
    const QString text = QString("<zovidizscene sceneversion=\"3\"><referencemeshes>"
                                 "<referencemesh id=\"50\" name=\"%1\" filepath=\"%2\"><groups/></referencemesh>"
                                 "</referencemeshes><meshes><mesh id=\"60\" referencemeshid=\"50\" name=\"%1\"/>"
                                 "</meshes></zovidizscene>")
                             .arg(longName, objPath);
    const QString path = hub->path() + "/long.lcs";
    writeBytes(path, text.toUtf8());
    // Only the end of the log is printed on failure, in case an uncut name has found its way into
    // it.
    ASSERT_TRUE(scene->loadSceneFile(path)) << hub->logText().right(3000).toStdString();
    ASSERT_EQ(scene->referenceMeshes.size(), 1);
    // The mesh is looked up by its saved id, which was free and is therefore kept.
    auto* mesh = qobject_cast<LcMesh*>(scene->findObject(60));
    ASSERT_NE(mesh, nullptr);
    // left() counts characters, so the expected name has maxNameLength characters and twice as
    // many bytes in UTF-8.
    EXPECT_EQ(mesh->getName(), longName.left(LcSceneElementReader::maxNameLength));
    auto* reference = dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes[0]);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->getName(), longName.left(LcSceneElementReader::maxNameLength));
    // One warning for the reference mesh and one for the mesh.
    EXPECT_EQ(hub->logText().count("Warning: Name longer than 1024 characters cut to"), 2);
    // A single uncut name would bring the log to 200000 characters, so this limit shows that the
    // warnings do not quote the full name either.
    EXPECT_LT(hub->logText().size(), 20000);
}
