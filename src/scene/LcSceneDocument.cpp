// The scene's saved state, new scene, clearing and the active mesh.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcSceneView.h"
#include "sketch/LcSketch.h"
#include "ui/LcCamera.h"

void LcScene::setModified()
{
    saved = false;
    updateWindowTitle();
}

void LcScene::updateWindowTitle()
{
    // An untitled scene without reference meshes holds nothing worth
    // saving (closing it asks nothing), so it is not marked as unsaved.
    const bool unsaved = !saved && !(untitled && referenceMeshes.isEmpty());
    if (interface)
        interface->updateWindowTitle(unsaved ? name + QStringLiteral("*") : name);
}

LcMesh* LcScene::activateSelectedMesh()
{
    auto* mesh = qobject_cast<LcMesh*>(selectedObject);
    if (mesh)
        activeMesh = mesh;
    return mesh;
}

bool LcScene::newScene(bool force)
{
    if (!force && !saved && !referenceMeshes.isEmpty() && interface &&
        !interface->question(QStringLiteral("The scene is not saved, create a new scene anyway?")))
        return false;
    centerOnCentralObject = true;
    {
        // Restores the caller's own blocks, so a nested call never unblocks early.
        LcInterfaceBlocker blocker(interface, LcInterfaceBlocker::All);
        name = QStringLiteral("untitled");
        saved = false;
        untitled = true;
        selectObject(nullptr);
        centralObject = nullptr;
        activeReferenceMesh = nullptr;
        activeMesh = nullptr;
        activeCamera = nullptr;
        selectedObject = nullptr;
        activeSymmetryPlane = nullptr;
        mainSketch->clear();
        // The delete hooks run (meshes before their reference meshes), so
        // every list of the scene stays consistent while objects go.
        clearObjects();
        referenceMeshes.clear();
        cameras.clear();
        clearSymmetryPlanes();
        addDefaultSymmetryPlanes();
        // The cameras draw through the view's context: make it current
        // when the view has one (a menu command runs outside painting).
        if (view && glReady)
            view->makeContextCurrent();
        createCameras();
        if (interface)
            interface->clearHistory();
        // clearHistory marks the scene modified through the window; a new
        // scene is unsaved and untitled all the same.
        saved = false;
        untitled = true;
    }
    if (extensionManager)
        extensionManager->selectNoTool();
    if (interface) {
        interface->updateViews();
        interface->repaint();
    }
    updateWindowTitle();
    return true;
}

void LcScene::clearScene()
{
    if (mainSketch)
        mainSketch->clear();
    activeMesh = nullptr;
    activeCamera = nullptr;
    clearObjects();
    referenceMeshes.clear();
    cameras.clear();
    clearSymmetryPlanes();
    qDeleteAll(symmetryPlanesBackup);
    symmetryPlanesBackup.clear();
    activeSymmetryPlane = nullptr;
}

void LcScene::centerCamera()
{
    centerOnCentralObject = true;
    if (activeCamera)
        activeCamera->resetView(centralObject != nullptr);
    if (interface)
        interface->repaint();
}

void LcScene::centerOnActiveReferenceMesh()
{
    if (!activeReferenceMesh)
        return;
    setCentralObject(activeReferenceMesh);
    centerCamera();
}

void LcScene::frameSelection()
{
    auto* mesh = qobject_cast<LcMesh*>(selectedObject);
    if (mesh)
        activeMesh = mesh;
    centerOnCentralObject = false;
    Point3 focus;
    bool hasSelection = false;
    if (mesh) {
        for (const LcMesh::Vertex& v : mesh->vertices)
            hasSelection = hasSelection || v.selected;
        for (const LcMesh::Edge& e : mesh->edges)
            hasSelection = hasSelection || e.selected;
        for (const LcMesh::Face& f : mesh->faces)
            hasSelection = hasSelection || f.selected;
    } else {
        lcLog(interface, "Nothing selected");
    }
    if (mesh && hasSelection) {
        lcLog(interface, "Frame selection center");
        focus = mesh->selectionCenter();
    } else if (!overReferenceMesh) {
        lcLog(interface, "Frame all");
        centerCamera();
        return;
    } else {
        lcLog(interface, "Frame mouse position");
        focus = hoverPoint;
    }
    if (activeCamera)
        activeCamera->focusOn(focus);
    if (interface)
        interface->repaint();
}

void LcScene::selectHoveredReferenceMesh()
{
    if (!overReferenceMesh)
        return;
    const int index = hoverHit.meshIndex;
    if (index < 0 || index >= referenceMeshes.size())
        return;
    auto* mesh = dynamic_cast<LcReferenceMesh*>(referenceMeshes[index]);
    if (!mesh)
        return;
    selectReferenceMesh(mesh);
    const bool ctrl = interface && interface->isControlPressed();
    const int group = ctrl ? int(hoverHit.group) : 0;
    selectReferenceMeshGroup(mesh, group >= 0 && group < int(mesh->groups.size()) ? group : 0);
    if (interface)
        interface->updateViews();
}

void LcScene::restartCurrentTool()
{
    if (extensionManager)
        extensionManager->restartTool();
}
