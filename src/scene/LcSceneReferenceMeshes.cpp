// Active reference mesh, group selection, moving meshes and clearing.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcExtensionManager.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"

#include <QPointer>

namespace {
// Keeps three things in step: the active reference mesh, the selected flags on reference meshes
// and their groups, and the scene's selected object. Each change first resets the flags on all
// reference meshes and then sets them on the chosen one, so no stale highlight stays behind.
// Moving a mesh updates both parents' child lists and then goes through the same group selection,
// and clearing drops the scene's pointers before it deletes objects.
QList<LcReferenceMesh*> referenceMeshObjects(const QList<LcObject*>& objects)
{
    QList<LcReferenceMesh*> list;
    for (LcObject* o : objects) {
        if (auto* r = qobject_cast<LcReferenceMesh*>(o))
            list.append(r);
    }
    return list;
}
}  // namespace

void LcScene::setActiveReferenceMesh(LcReferenceMesh* referenceMesh, bool active)
{
    for (LcReferenceMesh* r : referenceMeshObjects(objects))
        r->setActive(false);
    if (referenceMesh)
        referenceMesh->setActive(active);
    // Passing active as false leaves no active reference mesh at all, whichever mesh was given.
    activeReferenceMesh = (referenceMesh && active) ? referenceMesh : nullptr;
}

void LcScene::selectReferenceMesh(LcReferenceMesh* referenceMesh)
{
    setActiveReferenceMesh(nullptr, false);
    selectObject(nullptr);
    for (LcReferenceMesh* r : referenceMeshObjects(objects)) {
        r->setSelected(false);
        r->showGroupColors = false;
        for (LcReferenceMeshGroup* g : r->groups)
            g->selected = false;
    }
    if (referenceMesh) {
        // Group 0 stands for the whole mesh.
        if (!referenceMesh->groups.empty())
            referenceMesh->groups[0]->selected = true;
        setActiveReferenceMesh(referenceMesh, true);
        selectObject(referenceMesh);
        referenceMesh->setSelected(true);
        lcLog(interface, "Select reference mesh", referenceMesh->getName());
    }
    if (interface) {
        interface->processEvent(5, nullptr);
        interface->repaint();
    }
}

void LcScene::selectReferenceMeshGroup(LcReferenceMesh* referenceMesh, int groupIndex)
{
    for (LcReferenceMesh* r : referenceMeshObjects(objects)) {
        r->showGroupColors = false;
        for (LcReferenceMeshGroup* g : r->groups)
            g->selected = false;
    }
    // Index 0 and indexes out of range only clear the highlight. With four groups, 1 to 3 are
    // accepted.
    if (referenceMesh && groupIndex > 0 && groupIndex < int(referenceMesh->groups.size())) {
        referenceMesh->showGroupColors = true;
        referenceMesh->groups[size_t(groupIndex)]->selected = true;
    }
    if (interface) {
        interface->processEvent(5, nullptr);
        interface->repaint();
        interface->updateViews();
    }
}

void LcScene::moveMeshToReferenceMesh(uint32_t meshId, uint32_t referenceMeshId, int groupIndex)
{
    auto* mesh = qobject_cast<LcMesh*>(findObject(meshId));
    auto* target = qobject_cast<LcReferenceMesh*>(findObject(referenceMeshId));
    if (!mesh || !target)
        return;
    // Leaving the old parent first keeps the mesh in one child list; moving it to the parent it
    // already has puts it at the end instead of listing it twice.
    if (mesh->referenceMesh)
        mesh->referenceMesh->childMeshes.removeAll(mesh);
    mesh->referenceMesh = target;
    mesh->referenceMeshId = int32_t(target->objectId);
    mesh->groupIndex = groupIndex;
    target->childMeshes.append(mesh);
    selectReferenceMeshGroup(target, groupIndex);
    selectObject(mesh);
    if (interface) {
        interface->processEvent(5, nullptr);
        interface->updateViews();
    }
}

void LcScene::clearObjects()
{
    if (extensionManager)
        extensionManager->clearActiveTool();
    // These point at objects about to be deleted, so they are reset before any onDelete runs.
    selectedObject = nullptr;
    centralObject = nullptr;
    activeReferenceMesh = nullptr;
    // Meshes first: deleting one looks up its reference mesh.
    QList<QPointer<LcObject>> order;
    for (LcObject* o : qAsConst(objects)) {
        if (o->saveOrder > 0)
            order.append(o);
    }
    for (LcObject* o : qAsConst(objects)) {
        if (o->saveOrder <= 0)
            order.append(o);
    }
    for (const QPointer<LcObject>& o : qAsConst(order)) {
        // Deleting an earlier object may have destroyed this one too; the QPointer is then null
        // and the entry is skipped.
        if (!o)
            continue;
        o->disconnect();
        o->onDelete();
        objects.removeAll(o.data());
        delete o.data();
    }
    objects.clear();
}
