// The registry of tools, features and modules, and its input routing.
#include "framework/LcExtensionManager.h"
#include "framework/LcModule.h"
#include "framework/LcObject.h"
#include "framework/LcObjectFeature.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/LcShortcut.h"
#include "ui/LcToolBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// An object no tool works on, recording the input it gets.
class RecordingObject : public LcObject
{
public:
    // The class name is what tools and features are matched against. No tool targets "LcCamera",
    // so selecting this object leaves no active tool and input can reach the object itself.
    RecordingObject(const QString& name, LcConnection* connection) : LcObject(name, connection)
    {
        className = QStringLiteral("LcCamera");
    }
    QStringList calls;
    void mouseWheel(int step, bool, bool, bool) override { calls << QString("wheel %1").arg(step); }
    void leftButtonPress(int, int) override { calls << "press"; }
};

// Builds a scene with its own connection, extension manager and tool bar for each test. Selecting
// an object in the scene makes the manager choose a tool and show the matching buttons, so most
// tests change the selection and then read the manager, the tool bar or the hub's log. Objects
// made by the helpers belong to the scene, and the fixture deletes the rest itself.
class ExtensionManagerTest : public HubFixture
{
protected:
    // The base runs first because the scene and connection are built on its interface. The tool
    // bar is set before initTools, since the tools are expected to come out with buttons on it,
    // and the scene knows its manager before any object is added.
    void SetUp() override
    {
        HubFixture::SetUp();
        scene = new LcScene(interface, nullptr);
        sceneConnection = new LcConnection(scene, interface, nullptr);
        manager = new LcExtensionManager(sceneConnection);
        toolBar = new LcToolBar();
        manager->setToolBar(toolBar);
        scene->extensionManager = manager;
        manager->initModules();
        manager->initTools();
    }
    // Objects are cleared while the manager and the connection they were created with still exist.
    // The base goes last, as it went first in SetUp.
    void TearDown() override
    {
        scene->clearObjects();
        delete manager;
        delete toolBar;
        delete sceneConnection;
        delete scene;
        HubFixture::TearDown();
    }

    // Pads the mesh to at least three groups, adding only those the constructor did not create,
    // then hands it to the scene.
    LcReferenceMesh* addReference(const QString& name)
    {
        auto* reference = new LcReferenceMesh(name, sceneConnection);
        while (reference->groups.size() < 3)
            reference->groups.push_back(new LcReferenceMeshGroup);
        scene->addObject(reference, 0);
        return reference;
    }
    LcMesh* addMesh(LcReferenceMesh* reference, const QString& name)
    {
        return scene->createMesh(name, reference, 0, 0, -1);
    }
    // Gives "none" when no tool is active, so tests can compare names without checking for null.
    QString activeId() const { return manager->activeTool ? manager->activeTool->name : "none"; }
    // The count grows over the whole test, so successive expectations are running totals, not the
    // alerts of the last press.
    int alerts() const { return hub->dialogs.callsOf("message").size(); }

    LcScene* scene = nullptr;
    LcConnection* sceneConnection = nullptr;
    LcExtensionManager* manager = nullptr;
    LcToolBar* toolBar = nullptr;
};

}  // namespace

TEST_F(ExtensionManagerTest, ToolsInOrderWithTheirNamesTargetsAndButtons)
{
    // Rows stand in the order the manager must list its tools, since row i is compared with
    // tools[i]. A new tool needs a row at its own position, and the size check and loop bound must
    // grow with it.
    struct Row
    {
        const char* id;
        const char* display;
        const char* target;
    };
    const Row table[] = {
        {"ReferenceMask", "Mask", "LcReferenceMesh"}, {"ReferenceGuides", "Guide Lines", "LcReferenceMesh"},
        {"SimpleEdit", "Edit", "LcMesh"},   {"SimpleCreate", "Create", "LcMesh"},
        {"Draw", "Draw", "LcMesh"},         {"Bridge", "Bridge", "LcMesh"},
        {"Slide", "Slide", "LcMesh"},       {"Tubes", "Tubes", "LcMesh"},
        {"BrushEdit", "Brush", "LcMesh"},   {"Extrude", "Extrude", "LcMesh"},
        {"Slice", "Slice", "LcMesh"},       {"Cut", "Cut", "LcMesh"},
        {"Circle", "Circle", "LcMesh"},     {"Shell", "Shell", "LcMesh"},
        {"Patch", "Patch", "LcMesh"}};
    // Stops the test on a mismatch, so the loop cannot index past the end of the list.
    ASSERT_EQ(manager->tools.size(), 15);
    for (int i = 0; i < 15; ++i) {
        LcTool* tool = manager->tools[i];
        EXPECT_EQ(tool->name, table[i].id);
        EXPECT_EQ(tool->displayName, table[i].display);
        EXPECT_EQ(tool->targetClassName, table[i].target);
        EXPECT_EQ(tool->lowerId, QString(table[i].id).toLower());
        ASSERT_TRUE(tool->toolButton);
        EXPECT_EQ(tool->toolButton->objectName(), table[i].id);
        EXPECT_EQ(tool->toolButton->toolTip(), table[i].display);
    }
    // Index 5 is the sixth row, counted from ReferenceMask at 0.
    EXPECT_EQ(manager->findTool("Bridge"), manager->tools[5]);
    EXPECT_EQ(manager->findTool("bridge"), nullptr);  // ids are exact
    EXPECT_TRUE(toolBar->isHidden());  // until the selection first changes
    ASSERT_EQ(manager->modules.size(), 1);
    EXPECT_EQ(manager->modules[0]->name, "Core");
}

TEST_F(ExtensionManagerTest, FeaturesByClassInAttachmentOrder)
{
    QList<uint32_t> added;
    // Connected before anything is added, so that the ids of all three objects are caught in
    // order.
    QObject::connect(manager, &LcExtensionManager::signalObjectAdded,
                     [&added](uint32_t id) { added.append(id); });
    LcReferenceMesh* reference = addReference("ref");
    LcMesh* mesh = addMesh(reference, "mesh");
    auto* camera = new RecordingObject("camera", sceneConnection);
    scene->addObject(camera, 0);

    auto names = [](const LcObject* o) {
        QStringList list;
        for (const LcObjectFeature* f : o->features)
            list << f->name;
        return list;
    };
    // The order counts as well as the content: another test reaches "subdivision" as features[3].
    EXPECT_EQ(names(mesh), QStringList({"modify", "select", "morpher", "subdivision", "bake"}));
    EXPECT_EQ(names(reference),
              QStringList({"retopologize", "decimate", "remesh", "glue", "extract"}));
    EXPECT_TRUE(camera->features.isEmpty());
    for (const LcObjectFeature* f : mesh->features)
        EXPECT_EQ(f->object, mesh);
    // The mesh is announced too, although createMesh, not a direct addObject call, put it in the
    // scene.
    EXPECT_EQ(added, QList<uint32_t>({reference->objectId, mesh->objectId, camera->objectId}));
}

TEST_F(ExtensionManagerTest, DefaultToolsAndPerObjectMemory)
{
    LcReferenceMesh* reference = addReference("ref");
    LcMesh* a = addMesh(reference, "a");
    LcMesh* b = addMesh(reference, "b");
    auto* camera = new RecordingObject("camera", sceneConnection);
    scene->addObject(camera, 0);

    // The first selection shows the tool bar and, as this mesh has no remembered tool, activates
    // the default for its class, SimpleEdit.
    scene->selectObject(a);
    EXPECT_FALSE(toolBar->isHidden());
    EXPECT_EQ(activeId(), "SimpleEdit");
    EXPECT_TRUE(manager->activeTool->active);
    EXPECT_EQ(manager->activeTool->object, a);
    // Buttons follow the target class: those for reference meshes hide while a mesh is selected,
    // and the mesh tools' buttons show.
    EXPECT_TRUE(manager->findTool("ReferenceMask")->toolButton->isHidden());
    EXPECT_FALSE(manager->findTool("Patch")->toolButton->isHidden());

    ASSERT_TRUE(manager->selectTool("Bridge"));
    EXPECT_EQ(activeId(), "Bridge");
    EXPECT_TRUE(toolBar->findButton("Bridge")->isChecked());
    EXPECT_FALSE(toolBar->findButton("SimpleEdit")->isChecked());
    EXPECT_FALSE(manager->findTool("SimpleEdit")->active);

    // Both objects are meshes, yet b starts with SimpleEdit while a gets Bridge back, so the
    // choice is remembered per object and not per class.
    scene->selectObject(b);
    EXPECT_EQ(activeId(), "SimpleEdit");
    scene->selectObject(a);
    EXPECT_EQ(activeId(), "Bridge");

    scene->selectObject(reference);
    EXPECT_EQ(activeId(), "ReferenceMask");
    EXPECT_EQ(scene->activeReferenceMesh, reference);
    EXPECT_FALSE(manager->findTool("ReferenceMask")->toolButton->isHidden());
    EXPECT_TRUE(manager->findTool("SimpleEdit")->toolButton->isHidden());

    // Cleared so that the message found below comes from selecting the camera.
    hub->clearLogFile();
    scene->selectObject(camera);
    EXPECT_EQ(activeId(), "none");
    EXPECT_TRUE(hub->logText().contains("Select no tool"));
    for (const LcTool* tool : manager->tools)
        EXPECT_TRUE(tool->toolButton->isHidden());

    // Refusals change nothing.
    scene->selectObject(a);
    EXPECT_FALSE(manager->selectTool("ReferenceMask"));  // cannot work on a mesh
    EXPECT_FALSE(manager->selectTool("NoSuchTool"));
    EXPECT_TRUE(hub->logText().contains("Tool not found: \"NoSuchTool\""));
    // Bridge is still active, so a refused selection neither deactivates the current tool nor
    // falls back to the default. It also shows that a's memory outlived the selections in between.
    EXPECT_EQ(activeId(), "Bridge");
}

TEST_F(ExtensionManagerTest, HiddenOrBusyObjectRefusesToolPresses)
{
    LcReferenceMesh* reference = addReference("ref");
    LcMesh* mesh = addMesh(reference, "mesh");
    scene->selectObject(mesh);
    ASSERT_EQ(activeId(), "SimpleEdit");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);

    // The baseline: a visible, idle mesh takes the press without an alert, so the later ones come
    // from the state changed before each press.
    manager->mousePress(&press);
    EXPECT_EQ(alerts(), 0);

    mesh->visible = false;
    manager->mousePress(&press);
    // Must stop here on failure, because the next line reads the first recorded message.
    ASSERT_EQ(alerts(), 1);
    EXPECT_EQ(hub->dialogs.callsOf("message")[0].text, "You can't use this tool on a hidden object!");

    mesh->visible = true;
    // One busy feature, here "subdivision", is enough to block the tool. The mesh is visible
    // again, so the second alert cannot be the one for hidden objects.
    mesh->features[3]->busy = true;
    manager->mousePress(&press);
    EXPECT_EQ(alerts(), 2);
    mesh->features[3]->busy = false;

    // A press during camera navigation reaches nobody and shows nothing.
    mesh->visible = false;
    // The mesh is hidden again, so this press would raise a third alert if navigation were not
    // checked first.
    interface->cameraNavigating = true;
    manager->mousePress(&press);
    EXPECT_EQ(alerts(), 2);
    interface->cameraNavigating = false;
}

TEST_F(ExtensionManagerTest, WheelAndArrowStepsReachTheObject)
{
    auto* object = new RecordingObject("camera", sceneConnection);
    scene->addObject(object, 0);
    scene->selectObject(object);
    // Sends a vertical turn with Control held. Qt reports 120 for one notch of a common wheel,
    // which must arrive as step 1, and -120 as step -1.
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        manager->mouseWheel(&event);
    };
    wheel(120);
    wheel(-120);
    wheel(0);  // no turn, no step
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    manager->keyPress(&up);
    // The third entry comes from the Up key, which reaches the object as a wheel step of 1. The
    // zero turn left no entry; had it counted as a step, there would be four.
    EXPECT_EQ(object->calls, QStringList({"wheel 1", "wheel -1", "wheel 1"}));

    // While hidden, the object gets neither the key nor the wheel, so the count stays at three.
    object->visible = false;
    manager->keyPress(&up);
    wheel(120);
    EXPECT_EQ(object->calls.size(), 3);
}

TEST_F(ExtensionManagerTest, KeysWithoutToolAndUnknownCommands)
{
    // Dropping the tool may write to the log itself, so the log is cleared afterwards.
    manager->selectNoTool();
    hub->clearLogFile();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    manager->keyPress(&escape);
    manager->keyPress(&enter);
    // Two keys are sent but one message is expected, so one of them must pass silently when there
    // is no tool.
    EXPECT_EQ(hub->logText().count("No active tool!"), 1);

    for (const char* name : {"noSuchCommand", "NewScene", "ABOUT"}) {
        hub->clearLogFile();
        // A failed lookup returns false and logs the name exactly as given, upper and lower case
        // included.
        EXPECT_FALSE(manager->runCommand(name)) << name;
        EXPECT_TRUE(hub->logText().contains(QString("Error: command \"%1\" not found!").arg(name)))
            << hub->logText().toStdString();
    }
}

TEST_F(ExtensionManagerTest, DeletingOrClearingLeavesNoToolOnAGoneObject)
{
    LcReferenceMesh* reference = addReference("ref");
    LcMesh* mesh = addMesh(reference, "mesh");
    scene->selectObject(mesh);
    // Kept aside because deleting the mesh changes activeTool, while the checks below concern the
    // tool that was working on it.
    LcTool* tool = manager->activeTool;
    ASSERT_TRUE(tool);
    scene->deleteObject(mesh->objectId);
    EXPECT_FALSE(tool->active);
    EXPECT_EQ(tool->object, nullptr);
    // The reference mesh took over the selection and its own tool.
    EXPECT_EQ(scene->selectedObject, reference);
    EXPECT_EQ(activeId(), "ReferenceMask");

    // With no object left to take over the selection, the active tool becomes null instead of
    // passing to another one.
    scene->clearObjects();
    EXPECT_EQ(manager->activeTool, nullptr);
    EXPECT_TRUE(scene->objects.isEmpty());
}

TEST_F(ExtensionManagerTest, ToolSurvivesItsShortcutsBeingRebuilt)
{
    LcReferenceMesh* reference = addReference("ref");
    LcMesh* mesh = addMesh(reference, "mesh");
    LcTool* tool = manager->findTool("SimpleEdit");
    QWidget window;
    auto* shortcut = new LcShortcut("Edit", "SimpleEdit", "Weld", "weld", interface, &window);
    shortcut->keySequence = QKeySequence("X");
    // Added before the mesh is selected, because activating the tool is what enables its
    // shortcuts.
    tool->shortcuts.append(shortcut);
    scene->selectObject(mesh);
    EXPECT_TRUE(shortcut->isEnabled());
    // A rebuild of the shortcut manager deletes the shortcuts the tool holds.
    delete shortcut;
    // The test leaves the tool's shortcut list as it is after the delete. Reactivating,
    // deactivating and activating again each have to cope with the entry whose shortcut is gone,
    // and the tool must still end up active.
    manager->reactivateTool();
    scene->selectObject(reference);  // deactivates the tool
    scene->selectObject(mesh);
    EXPECT_EQ(activeId(), "SimpleEdit");
}
