// Framing commands and the Alt-click selection of the hovered reference mesh.
#include "scene/LcScene.h"

#include "app/LcInterface.h"
#include "app/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "ui/LcCamera.h"

#include <algorithm>

namespace
{
// True as soon as one vertex, edge or face has a nonzero selected value; an empty mesh gives
// false. It decides whether frameSelection may take its focus from selectionCenter.
bool meshHasSelection(const LcMesh& mesh)
{
    const auto selected = [](const auto& element) { return element.selected != 0; };
    return std::any_of(mesh.vertices.begin(), mesh.vertices.end(), selected) ||
           std::any_of(mesh.edges.begin(), mesh.edges.end(), selected) ||
           std::any_of(mesh.faces.begin(), mesh.faces.end(), selected);
}
}  // namespace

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
    // Set first, because centerCamera tells the camera whether there is a central object.
    setCentralObject(activeReferenceMesh);
    centerCamera();
}

void LcScene::frameSelection()
{
    LcMesh* mesh = nullptr;
    if (selectedObject && selectedObject->className == QLatin1String("LcMesh"))
    {
        mesh = static_cast<LcMesh*>(selectedObject);
        // The mesh becomes the active one even if nothing on it turns out to be selected.
        activeMesh = mesh;
    }
    // Cleared for the two cases that focus on a point; the frame-all case turns it on again
    // through centerCamera.
    centerOnCentralObject = false;
    Point3 focus;
    if (mesh && meshHasSelection(*mesh))
    {
        lcLog(interface, "Frame selection center");
        focus = mesh->selectionCenter();
    }
    else
    {
        if (!mesh)
            lcLog(interface, "Nothing selected");
        // A mesh without selected elements also gets here, so the hovered point is the second
        // choice and the whole view the last.
        if (!overReferenceMesh)
        {
            lcLog(interface, "Frame all");
            centerCamera();
            return;
        }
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
    // Surfaces of another kind give null here and are not selected.
    auto* referenceMesh = dynamic_cast<LcReferenceMesh*>(referenceMeshes[index]);
    if (!referenceMesh)
        return;
    selectReferenceMesh(referenceMesh);
    const bool ctrl = interface && interface->isControlPressed();
    // Without Ctrl group 0 is selected, which the geometry gathering reads as no single group,
    // taking every visible one.
    selectReferenceMeshGroup(referenceMesh, ctrl ? hoverHit.group : 0);
    if (interface)
        interface->updateViews();
}
