/*
 * Keeps the scene's object list with the selection and central object that refer to it, and passes
 * changes on to panels, tools and the interface. Objects enter through addObject, which settles
 * their id, and leave through deleteObject, which first drops the references held by the panels,
 * the selection and the central object. Walks that call into objects run on a copy of the list,
 * because those calls may change it. The extension manager, both panels and the interface may be
 * null and are tested before use.
 */
#include "scene/LcScene.h"
#include "scene/LcKernelLogs.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "framework/LcSelectionRecord.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcObjectInspector.h"

#include "sketch/LcSketch.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"

#include <QDebug>
#include <QDir>
#include <QPointer>
#include <QButtonGroup>
#include <QRadioButton>

#include <algorithm>

LcScene::LcScene(LcInterfaceServices* interface, LcPreferences* preferences, QObject* parent)
    : QObject(parent), interface(interface), preferences(preferences)
{
    lcRegisterSceneServices(this, this);
    if (preferences) {
        symmetry = preferences->getBool("symmetry");
        symmetryTolerance = static_cast<float>(preferences->getInt("symmetryTolerance"));
        symmetryZeroSnap = static_cast<float>(preferences->getInt("symmetryZeroSnap"));
        yUp = preferences->getBool("yUp");
        connect(preferences, &LcProperties::signalChanged, this, &LcScene::slotOnPreferenceChanged);
    }
    addDefaultSymmetryPlanes();
    // A QObject child of the scene, so it is deleted by the base destructor, after the body of
    // ~LcScene has run.
    mainSketch = new LcSketch(interface, this);
    mainSketch->scene = this;
    lcConnectSketchLog(mainSketch, interface);
}

LcScene::~LcScene()
{
    qDeleteAll(symmetryPlanes);
    qDeleteAll(symmetryPlanesBackup);
    releaseRenderResources();
    // Comes last, so the scene services stay registered while the planes and render resources are
    // released.
    lcUnregisterSceneServices(this);
}

void LcScene::addObject(LcObject* object, uint32_t id)
{
    if (!object)
        return;
    // With ids 3 and 7 in use the maximum is 7 and the object gets 8; an empty list leaves 0,
    // which becomes 1. A non-zero id is not compared with those in use: the caller must pass a
    // free one, or findObject keeps returning the earlier object.
    if (id == 0) {
        for (const LcObject* o : objects)
            id = std::max(id, o->objectId);
        ++id;
    }
    object->objectId = id;
    // Listed before its features are created, so code run from there can already find the object
    // by id.
    objects.append(object);
    if (extensionManager)
        extensionManager->createObjectFeatures(object);
    if (interface) {
        interface->processEvent(1, nullptr);
        QDebug(interface->logDevice) << "Object" << object->name << "(" << object->className << ":"
                                     << id << ")" << "was added to the scene";
    }
}

LcObject* LcScene::findObject(uint32_t id)
{
    // A copy: hooks run during a walk may change the list.
    const QList<LcObject*> current = objects;
    for (LcObject* o : current) {
        if (o->objectId == id)
            return o;
    }
    if (interface)
        QDebug(interface->logDevice) << "Warning:" << "Can't find object with id" << id;
    return nullptr;
}

void LcScene::deleteObject(uint32_t id, bool keepViewsBlocked)
{
    if (interface)
        QDebug(interface->logDevice) << "Delete object id" << id;
    LcObject* object = nullptr;
    for (LcObject* o : qAsConst(objects)) {
        if (o->objectId == id) {
            object = o;
            break;
        }
    }
    // Returns before a switch or the tool is touched, so an unknown id leaves the scene as it was.
    if (!object) {
        if (interface)
            QDebug(interface->logDevice) << "Warning:" << "Couldn't find object!";
        return;
    }
    // The tool is dropped while the object still exists.
    if (extensionManager)
        extensionManager->selectNoTool();
    if (interface)
        QDebug(interface->logDevice) << "Object found:" << object->name << "(" << object->className << ")";

    // A caller's own blocks stay in place: only the switches this call set
    // are released again.
    const bool viewsWereBlocked = interface && interface->isUpdateViewsBlocked();
    const bool repaintWasBlocked = interface && interface->isRepaintBlocked();
    const bool eventsWereBlocked = interface && interface->isProcessEventsBlocked();
    if (interface) {
        interface->setUpdateViewsBlocked(true);
        interface->setRepaintBlocked(true);
        interface->setProcessEventsBlocked(true);
    }
    if (inspectorView && inspectorView->shownObject() == object)
        inspectorView->clearObject();
    if (bakeView)
    {
        // A reference mesh takes its meshes with it, the shown one too.
        LcObject* shown = bakeView->shownObject();
        auto* shownMesh = qobject_cast<LcMesh*>(shown);
        if (shown == object || (shownMesh && shownMesh->referenceMesh == object))
            bakeView->clearObject();
    }
    // Cleared directly instead of through selectObject, so no selection calls run on an object
    // about to be destroyed.
    if (object == selectedObject)
        selectedObject = nullptr;
    // The scene must not keep a pointer to a destroyed object.
    if (object == centralObject)
        centralObject = nullptr;
    // Cuts the object's outgoing signals first, so nothing its delete hook emits reaches a slot.
    // The object is still listed while the hook runs and leaves the list before it is freed.
    object->disconnect();
    object->onDelete();
    objects.removeAll(object);
    delete object;

    // With keepViewsBlocked the three switches stay set, so a caller can delete several objects
    // and refresh once; releasing them is then up to that caller.
    if (keepViewsBlocked || !interface)
        return;
    // Put back before the refresh calls below, so this call's own blocks do not hold them up.
    // Views the caller had blocked beforehand stay blocked.
    interface->setUpdateViewsBlocked(viewsWereBlocked);
    interface->setRepaintBlocked(repaintWasBlocked);
    interface->setProcessEventsBlocked(eventsWereBlocked);
    interface->updateViews();
    interface->repaint();
    interface->processEvent(1, nullptr);
}

void LcScene::processEvent(const LcEvent& event)
{
    // Hooks may add or delete objects during the walk.
    QList<QPointer<LcObject>> current;
    for (LcObject* o : qAsConst(objects))
        current.append(o);
    // A QPointer turns null when its object is destroyed, so one deleted by an earlier hook is
    // skipped. An object added during the walk is not in the copy and misses this event.
    for (const QPointer<LcObject>& o : qAsConst(current)) {
        if (o)
            o->processEvent(event);
    }
}

void LcScene::selectObject(LcObject* object)
{
    // Any selection change, even of the same object, ends the active mesh.
    activeMesh = nullptr;
    const QList<LcObject*> current = objects;
    for (LcObject* o : current)
        o->setSelected(false);
    // Set after the old selection is cleared and before the calls below, so code they run already
    // sees the new object here.
    selectedObject = object;
    // A selected reference mesh is the one new meshes go under.
    if (auto* reference = qobject_cast<LcReferenceMesh*>(object))
        setActiveReferenceMesh(reference, true);
    if (object)
        object->setSelected(true);
    if (inspectorView)
        inspectorView->setObject(object);
    if (bakeView)
        bakeView->setObject(object);
    if (!object && extensionManager)
        extensionManager->selectNoTool();
    if (extensionManager)
        extensionManager->onObjectSelected(object);
    if (interface)
        interface->setContext(object ? object->commandTarget : QStringLiteral("none"));
}

// An unknown id drops the tool but keeps the current selection, unlike selectObject with null,
// which clears both.
void LcScene::selectObjectById(uint32_t id)
{
    if (LcObject* object = findObject(id))
        selectObject(object);
    else if (extensionManager)
        extensionManager->selectNoTool();
}

LcSelectionRecord* LcScene::backupSelection()
{
    return new LcSelectionRecord(LcSelectionRecord::fromObject(selectedObject));
}

void LcScene::restoreSelection(const LcSelectionRecord* record)
{
    if (!record)
        return;
    // A record of no object (id 0) finds nothing either: the selection stays.
    if (LcObject* object = findObject(record->objectId))
        object->select(record->selectionData);
    else if (extensionManager)
        extensionManager->selectNoTool();
}

void LcScene::setCentralObject(LcObject* object)
{
    centralObject = object;
    const QList<LcObject*> current = objects;
    for (LcObject* o : current)
        o->setCentralFlag(false);
    if (object)
        object->setCentralFlag(true);
    // The rows' radio buttons follow the scene. Their exclusive group never
    // unchecks its last checked button, so it is lifted while one is cleared.
    for (LcObject* o : current) {
        QRadioButton* button = o->treeItem ? o->treeItem->radioButtonCenter : nullptr;
        // Skips objects without a row and buttons already in the wanted state, so the group is
        // touched just for the buttons that change.
        if (!button || button->isChecked() == (o == object))
            continue;
        // The change comes from the scene, so slots listening to this button must not answer it;
        // its earlier block state is restored afterwards.
        const bool wasBlocked = button->blockSignals(true);
        QButtonGroup* group = button->group();
        const bool exclusive = group && group->exclusive();
        if (exclusive && o != object)
            group->setExclusive(false);
        button->setChecked(o == object);
        if (exclusive && o != object)
            group->setExclusive(true);
        button->blockSignals(wasBlocked);
    }
    if (interface)
        interface->repaint();
}
