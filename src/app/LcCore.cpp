/*
 * Looks a command name up in a fixed table and runs the matching branch of one long chain, which
 * calls the scene, the interface or a dialog. Loading, creating, merging and deleting objects is
 * wrapped in undo commands and handed to the interface; reloading or replacing a reference mesh
 * acts on the scene directly. Commands that rebuild the scene are turned away first while a
 * feature runs. The interface and the scene may both be null, and a branch that lacks what it
 * needs does nothing or tells the user. Preference changes take a separate path, from the changed
 * name to the window it shows or hides.
 */
#include "app/LcCore.h"

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "app/LcMainWindowServices.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "framework/LcUndoCommand.h"
#include "objects/mesh/LcMesh.h"
#include "framework/LcExtensionManager.h"
#include "objects/mesh/LcMeshLoadUndoCommand.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/LcReferenceMeshUndo.h"
#include "scene/LcScene.h"
#include "scene/LcVisibilityUndoCommands.h"

#include <QDesktopServices>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

namespace {
// Used both to open the browser and in the message shown when that fails, so the two name the same
// address.
const char* const helpUrl = "https://zovidiz.org/docs";
// Qt's filter syntax: entries are separated by ";;". The first entry gathers the extensions of the
// later ones, so a new format has to be added in two places.
const char* const meshFilter =
    "3D Files (*.obj *.fbx *.ply *.off *.stl);;Obj Files (*.obj);;Fbx Files (*.fbx);;"
    "Ply Files (*.ply);;Off Files (*.off);;Stl Files (*.stl)";
// Shared by loading and replacing a reference mesh. It offers *.lcr on top of the formats in
// meshFilter.
const char* const referenceFilter =
    "3D Files (*.lcr *.obj *.fbx *.ply *.off *.stl);;Zovidiz Reference Mesh Files (*.lcr);;"
    "Obj Files (*.obj);;Fbx Files (*.fbx);;Ply Files (*.ply);;Off Files (*.off);;"
    "Stl Files (*.stl)";
}  // namespace

LcCore::LcCore(const QString& name, LcConnection* connection, QObject* parent)
    : LcModule(name, connection, parent)
{
    className = QStringLiteral("LcCore");
}

// A name missing from this table makes runCommand return false before its chain is reached, so a
// new branch needs its name here too. A name listed without a branch would return true and do
// nothing.
const QStringList& LcCore::commandNames()
{
    static const QStringList names = {
        "newScene",          "saveScene",         "saveSceneAs",      "loadScene",
        "loadMesh",          "loadReference",     "reloadReference",  "replaceReference",
        "exportAllMeshesBack", "exportReference", "quit",             "undo",
        "redo",              "clearHistory",      "saveLayout",       "resetLayout",
        "deleteSelectedObject", "createMesh",     "mergeVisible",     "isolateSelection",
        "showAll",           "showAllGroups",     "centerSelection",  "frameSelection",
        "frameAll",          "clearLog",          "turntable",        "selectParent",
        "preferences",       "hotkeys",           "showHelp",         "about"};
    return names;
}

namespace {
// A reference mesh is loaded: one is among the scene's objects (the surface
// list of the queries may lag behind while one is being read).
bool hasReferenceMesh(const LcScene* scene)
{
    if (!scene)
        return false;
    // The list answers at once when it has an entry; the scan of all objects below is for the time
    // when it is still empty.
    if (!scene->referenceMeshes.isEmpty())
        return true;
    for (const LcObject* o : scene->objects) {
        if (o->className == QLatin1String("LcReferenceMesh"))
            return true;
    }
    return false;
}
}  // namespace

// The two conditions are tested in the order the user has to meet them, so the alert names the
// first missing step: load, then select. Without an interface the refusal is silent, but the
// result is still false.
bool LcCore::checkMeshParent()
{
    if (!hasReferenceMesh(scene)) {
        if (interface)
            interface->alert("Load a reference mesh first!");
        return false;
    }
    if (!scene->activeReferenceMesh) {
        if (interface)
            interface->alert("Select a reference mesh first!");
        return false;
    }
    return true;
}

bool LcCore::runCommand(const QString& command)
{
    const int index = commandNames().indexOf(command);
    if (index < 0)
        return false;

    // A local copy, so that the lambdas below can capture the pointer by value. Those that use it
    // check it for null, which lets the branches call alert, repaint and push without a test of
    // their own.
    LcInterfaceServices* hub = interface;
    auto alert = [hub](const char* text) {
        if (hub)
            hub->alert(text);
    };
    auto repaint = [hub]() {
        if (hub)
            hub->repaint();
    };
    // After a reload or replace the active tool starts again on the new
    // geometry.
    auto restartTool = [this]() {
        if (scene && scene->extensionManager)
            scene->extensionManager->restartTool();
    };
    // The caller gives the command away and must not touch it afterwards. Without an interface
    // there is nobody to take it, so it is deleted without having been run.
    auto push = [hub](LcUndoCommand* undoCommand) {
        if (hub)
            hub->pushUndoCommand(undoCommand);
        else
            delete undoCommand;
    };
    // Read once, before any branch changes the selection. A null scene makes both pointers null
    // and referenceLoaded false, so a branch that has tested one of the three can use scene
    // without checking it again.
    LcReferenceMesh* active = scene ? scene->activeReferenceMesh : nullptr;
    LcObject* selected = scene ? scene->selectedObject : nullptr;
    const bool referenceLoaded = hasReferenceMesh(scene);

    // A running feature reads the objects of the scene until it returns (its
    // progress lets these commands arrive meanwhile): the commands that add,
    // delete or rebuild objects wait for it, as a delete does (a new
    // object's features could not be set up while another feature runs).
    static const QStringList rebuildingCommands = {"newScene",        "loadScene",        "loadMesh",
                                                   "loadReference",   "reloadReference",  "replaceReference",
                                                   "createMesh",      "mergeVisible"};
    // The result is true although nothing ran, because it only says that the name is a known
    // command. The list is tested first, so refuseSceneEdit isn't asked for commands such as undo
    // or frameAll.
    if (rebuildingCommands.contains(command) && LcFeatureRun::refuseSceneEdit(hub))
        return true;

    if (command == QLatin1String("loadMesh")) {
        QString file;
        // The order of the tests matters: the parent is checked before the file dialog opens, so
        // the user isn't asked for a file that could not be placed. A cancelled dialog or an empty
        // name pushes nothing, and the undo history stays as it was.
        if (checkMeshParent() && hub &&
            hub->getOpenFileName(file, QStringLiteral("Load Mesh"), QString(),
                                 QString::fromLatin1(meshFilter)) &&
            !file.isEmpty())
            push(new LcMeshLoadUndoCommand(file, connection));
    } else if (command == QLatin1String("loadReference")) {
        // There is no checkMeshParent here, since a reference mesh is what the other meshes are
        // put under and needs no parent itself.
        QString file;
        if (hub &&
            hub->getOpenFileName(file, QStringLiteral("Load Reference Mesh"), QString(),
                                 QString::fromLatin1(referenceFilter)) &&
            !file.isEmpty())
            push(new LcReferenceMeshLoadUndoCommand(file, connection));
        repaint();
    } else if (command == QLatin1String("reloadReference") ||
               command == QLatin1String("replaceReference") ||
               command == QLatin1String("exportReference")) {
        // The three commands share this branch because they need the same thing, an active
        // reference mesh. It also implies a scene, which is why scene is used below without a
        // check.
        if (active) {
            if (command == QLatin1String("exportReference")) {
                active->onButtonClicked(QStringLiteral("exportReference"));
            } else if (command == QLatin1String("reloadReference")) {
                // No undo command is pushed for a reload or a replace. The tool is restarted only
                // after the scene has finished its call, so that it starts on the new geometry.
                scene->reloadReferenceMesh(active);
                restartTool();
                lcLog(hub, "Done");
            } else {
                QString file;
                if (hub &&
                    hub->getOpenFileName(file, QStringLiteral("Replace Reference Mesh"),
                                         QString(), QString::fromLatin1(referenceFilter)) &&
                    !file.isEmpty()) {
                    // A failed read has told the user which file and why;
                    // the mesh keeps its geometry and file.
                    scene->replaceReferenceMesh(active, file);
                    restartTool();
                }
            }
        } else {
            lcLog(hub, "Warning:", "No active reference mesh!");
            if (command == QLatin1String("reloadReference"))
                alert("No active reference mesh to reload!");
            else if (command == QLatin1String("replaceReference"))
                alert("No active reference mesh to replace!");
            else
                alert("No active reference mesh to export!");
        }
        repaint();
    } else if (command == QLatin1String("exportAllMeshesBack")) {
        if (scene) {
            // Both loops walk copies of the lists. QList shares its data until one side changes,
            // so the copy is cheap, and an export that altered the original list would not disturb
            // the iteration.
            const QList<LcObject*> objects = scene->objects;
            for (LcObject* object : objects) {
                // The cast gives null for objects that aren't reference meshes. Meshes are reached
                // through their parent's childMeshes, not straight from the scene's list.
                auto* reference = qobject_cast<LcReferenceMesh*>(object);
                if (!reference)
                    continue;
                const QList<LcMesh*> meshes = reference->childMeshes;
                for (LcMesh* mesh : meshes) {
                    lcLog(hub, "Export mesh back", mesh->getName(), mesh->filePath);
                    mesh->onButtonClicked(QStringLiteral("exportMeshBack"));
                }
            }
        }
    } else if (command == QLatin1String("quit")) {
        if (hub)
            hub->quit(true);
    } else if (command == QLatin1String("undo")) {
        if (hub)
            hub->undo();
    } else if (command == QLatin1String("redo")) {
        if (hub)
            hub->redo();
    } else if (command == QLatin1String("clearHistory")) {
        if (hub)
            hub->clearHistory();
    } else if (command == QLatin1String("saveLayout")) {
        if (hub)
            hub->saveLayout();
    } else if (command == QLatin1String("resetLayout")) {
        if (hub)
            hub->restoreDefaultLayout();
    } else if (command == QLatin1String("deleteSelectedObject")) {
        // Deleting isn't among rebuildingCommands: it is refused here with a message of its own,
        // and only when something is selected. With no selection the user gets the last alert
        // below, whether or not a feature runs.
        if (selected && LcFeatureRun::anyRunning()) {
            // A running feature reads the objects of the scene until it returns.
            alert("Can't delete an object while a feature is running!");
        } else if (selected) {
            lcLog(hub, "\nDelete object", selected->getName());
            // An object may return null instead of a delete command; then nothing is pushed and
            // the object stays.
            if (LcUndoCommand* deleteCommand = selected->createDeleteUndoCommand())
                push(deleteCommand);
        } else {
            alert("No selected object to delete!");
        }
    } else if (command == QLatin1String("createMesh")) {
        if (checkMeshParent())
            push(new LcMeshCreateUndoCommand(connection));
    } else if (command == QLatin1String("mergeVisible")) {
        // The checks go from the widest to the narrowest: a loaded reference mesh, at least one
        // mesh, then an active reference mesh. The first one also proves that scene isn't null,
        // which the loop over its objects relies on.
        if (!referenceLoaded) {
            alert("Load a reference mesh first!");
        } else {
            bool anyMesh = false;
            for (const LcObject* object : qAsConst(scene->objects))
                anyMesh = anyMesh || object->elementTag == QLatin1String("mesh");
            if (!anyMesh)
                alert("No meshes to merge!");
            else if (!active)
                alert("Select a reference mesh first!");
            else
                push(new LcMeshMergeUndoCommand(connection));
        }
    } else if (command == QLatin1String("isolateSelection")) {
        // The selected object carries out the isolation itself, as if its own button had been
        // pressed, so what is isolated depends on the object's type.
        if (selected)
            selected->onButtonClicked(QStringLiteral("isolate"));
        else
            alert("Select a mesh, a reference mesh or a reference group first!");
    } else if (command == QLatin1String("showAll")) {
        // Showing all objects is an undo command, unlike showAllGroups further down, which writes
        // the flags directly.
        if (referenceLoaded)
            push(new LcShowAllUndoCommand(QStringLiteral("Show All"), connection));
        else
            alert("No object to show!");
    } else if (command == QLatin1String("centerSelection")) {
        if (scene)
            scene->centerOnActiveReferenceMesh();
    } else if (command == QLatin1String("frameSelection")) {
        if (scene)
            scene->frameSelection();
    } else if (command == QLatin1String("frameAll")) {
        if (scene)
            scene->centerCamera();
    } else if (command == QLatin1String("showAllGroups")) {
        // Only the groups of the active reference mesh are made visible, with no undo command. The
        // views are updated in any case, even when there was no active mesh.
        if (active) {
            for (LcReferenceMeshGroup* group : active->groups)
                group->visible = true;
        }
        if (hub)
            hub->updateViews();
    } else if (command == QLatin1String("clearLog")) {
        if (hub)
            hub->clearLog();
    } else if (command == QLatin1String("turntable")) {
        showTurntableDialog();
    } else if (command == QLatin1String("selectParent")) {
        // With a mesh selected, its reference mesh is selected first and then the group the mesh
        // belongs to: a mesh with groupIndex 2 leads to group 2. qobject_cast accepts null, so an
        // empty selection takes the other path, like any other object, and gets group 0 of the
        // active reference mesh.
        if (active && scene) {
            auto* mesh = qobject_cast<LcMesh*>(selected);
            if (mesh) {
                scene->selectObjectById(uint32_t(mesh->referenceMeshId));
                scene->selectReferenceMeshGroup(mesh->referenceMesh, mesh->groupIndex);
            } else {
                scene->selectReferenceMeshGroup(active, 0);
            }
        }
        if (hub)
            hub->updateViews();
    } else if (command == QLatin1String("preferences")) {
        showPreferencesDialog();
    } else if (command == QLatin1String("hotkeys")) {
        // The dialog edits the window's shortcuts, so the window runs it.
        auto* concreteHub = dynamic_cast<LcInterface*>(interface);
        // The cast gives null when interface is null or is another implementation of the services;
        // the command then does nothing.
        if (concreteHub && concreteHub->getMainWindow())
            concreteHub->getMainWindow()->showShortcutsDialog();
    } else if (command == QLatin1String("showHelp")) {
        // Never waits for the browser. Without one the user still gets the
        // address, instead of a line on a standard error nobody reads.
        if (!QDesktopServices::openUrl(QUrl(QString::fromLatin1(helpUrl)))) {
            lcLog(interface, "Couldn't start a web browser for", helpUrl);
            if (interface)
                interface->alertText(
                    QStringLiteral("Couldn't start a web browser to show the help.\n\n"
                                   "The help is at %1")
                        .arg(QString::fromLatin1(helpUrl)));
        }
    } else if (command == QLatin1String("about")) {
        showAboutDialog();
    } else if (command == QLatin1String("newScene")) {
        if (scene)
            scene->newScene(false);
    } else if (command == QLatin1String("saveScene") || command == QLatin1String("saveSceneAs")) {
        // One branch serves both commands; the argument is true only for saveSceneAs.
        if (scene)
            scene->saveScene(command == QLatin1String("saveSceneAs"));
    } else if (command == QLatin1String("loadScene")) {
        if (scene)
            scene->loadSceneFromDialog();
    }
    return true;
}

// The names in the list serve twice, as preference keys and as the window names passed to
// setWindowVisible, so the two have to stay equal. A name matched by none of the tests changes no
// visibility.
void LcCore::onPreferenceChanged(const QString& name)
{
    static const QStringList views = {"logView",         "historyView",  "sceneView",
                                      "inspectorView",   "bakeView",     "toolOptionsView",
                                      "symmetryOptionsView"};
    if (interface && preferences) {
        if (views.contains(name))
            interface->setWindowVisible(name, preferences->getBoolByQString(name));
        else if (name == QLatin1String("showToolbar"))
            interface->setToolbarDocksVisible(preferences->getBoolByQString(name));
        else if (name == QLatin1String("showKeys"))
            interface->setHelperEnabled(preferences->getBoolByQString(name));
    }
    // Runs after every preference change, whatever its name, and doesn't depend on preferences
    // being set.
    if (interface)
        interface->applyUndoAndHelperPreferences();
}
