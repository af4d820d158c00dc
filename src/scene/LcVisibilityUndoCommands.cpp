/*
 * Records and writes back the visible flags of reference meshes, their groups and their child
 * meshes, and builds two undoable commands on that. Each command takes its records in the
 * constructor, before redo changes a flag, and undo puts them back. A record finds its reference
 * mesh by object id but the groups and meshes under it by position, so those lists must keep their
 * order between recording and undo.
 */
#include "scene/LcVisibilityUndoCommands.h"

#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

namespace {

// Keeps the scene's order and drops surfaces that are not an LcReferenceMesh. A null scene gives
// an empty list, so callers can loop over the result without a check of their own.
QList<LcReferenceMesh*> sceneReferenceMeshes(LcScene* scene)
{
    QList<LcReferenceMesh*> list;
    if (!scene)
        return list;
    for (LcReferenceSurface* surface : qAsConst(scene->referenceMeshes))
        if (auto* mesh = dynamic_cast<LcReferenceMesh*>(surface))
            list.append(mesh);
    return list;
}

// The reference mesh, every group and every mesh under it.
void setAllVisible(LcReferenceMesh* reference, bool visible)
{
    reference->visible = visible;
    for (LcReferenceMeshGroup* group : reference->groups)
        group->visible = visible;
    for (LcMesh* mesh : qAsConst(reference->childMeshes))
        mesh->visible = visible;
}

}  // namespace

std::vector<LcVisibilityRecord> lcRecordVisibility(LcScene* scene)
{
    std::vector<LcVisibilityRecord> records;
    for (LcReferenceMesh* reference : sceneReferenceMeshes(scene)) {
        LcVisibilityRecord record;
        record.referenceMeshId = reference->objectId;
        record.visible = reference->visible;
        for (const LcReferenceMeshGroup* group : reference->groups)
            record.groupBits.push_back(group->visible);
        for (const LcMesh* mesh : qAsConst(reference->childMeshes))
            record.meshBits.push_back(mesh->visible);
        records.push_back(std::move(record));
    }
    return records;
}

void lcRestoreVisibility(LcScene* scene, const std::vector<LcVisibilityRecord>& records)
{
    const QList<LcReferenceMesh*> meshes = sceneReferenceMeshes(scene);
    for (const LcVisibilityRecord& record : records) {
        LcReferenceMesh* reference = nullptr;
        // Matching by id rather than by a stored pointer means that a reference mesh deleted in
        // the meantime is simply not found.
        for (LcReferenceMesh* candidate : meshes)
            if (candidate->objectId == record.referenceMeshId) {
                reference = candidate;
                break;
            }
        if (!reference)
            continue;
        reference->visible = record.visible;
        // Stops at the shorter of the two lists: with 3 recorded bits and 2 groups now, groups 0
        // and 1 are written; with 2 bits and 3 groups, group 2 keeps its present flag.
        for (size_t g = 0; g < record.groupBits.size() && g < reference->groups.size(); ++g)
            reference->groups[g]->visible = record.groupBits[g];
        for (size_t m = 0; m < record.meshBits.size() && int(m) < reference->childMeshes.size();
             ++m)
            reference->childMeshes[int(m)]->visible = record.meshBits[m];
    }
}

// A group index outside 1..255 becomes 0, which redo takes as the whole reference mesh. Without
// the range test, 300 would wrap to 44 in the uint8_t and isolate another group.
LcIsolateUndoCommand::LcIsolateUndoCommand(const QString& text, uint32_t id, int group,
                                           LcConnection* connection)
    : LcObjectUndoCommand(text, id, connection),
      groupIndex(uint8_t(group > 0 && group < 256 ? group : 0))
{
    isReferenceMesh = object && object->className == QLatin1String("LcReferenceMesh");
    if (scene) {
        previousCentralId = scene->centralObject ? scene->centralObject->objectId : 0;
        // Must be taken here, before the first redo hides anything, or undo would bring back the
        // isolated state.
        records = lcRecordVisibility(scene);
    }
}

void LcIsolateUndoCommand::redo()
{
    LcObjectUndoCommand::redo();
    if (!scene || !updateObjectPointer())
        return;
    const QList<LcReferenceMesh*> meshes = sceneReferenceMeshes(scene);
    if (isReferenceMesh) {
        auto* target = dynamic_cast<LcReferenceMesh*>(object);
        if (!target)
            return;
        scene->setCentralObject(target);
        for (LcReferenceMesh* other : meshes)
            if (other != target)
                setAllVisible(other, false);
        target->visible = true;
        // Index 0 means no particular group, so group 0 cannot be isolated by itself through this
        // command.
        if (groupIndex != 0) {
            for (LcReferenceMeshGroup* group : target->groups)
                group->visible = false;
            // An index past the group list leaves all the groups hidden, while child meshes that
            // carry that index are still made visible.
            if (groupIndex < target->groups.size())
                target->groups[groupIndex]->visible = true;
            for (LcMesh* mesh : qAsConst(target->childMeshes))
                mesh->visible = mesh->groupIndex == groupIndex;
        } else {
            setAllVisible(target, true);
        }
        return;
    }
    auto* mesh = dynamic_cast<LcMesh*>(object);
    if (!mesh)
        return;
    // Everything is hidden first, the mesh's own parent included. Then the parent, the mesh's
    // group and the mesh are turned back on, so siblings and other groups stay hidden. A mesh
    // without a reference mesh gets only its own flag.
    for (LcReferenceMesh* reference : meshes)
        setAllVisible(reference, false);
    if (LcReferenceMesh* parent = mesh->referenceMesh) {
        if (mesh->groupIndex >= 0 && size_t(mesh->groupIndex) < parent->groups.size())
            parent->groups[size_t(mesh->groupIndex)]->visible = true;
        parent->visible = true;
    }
    mesh->visible = true;
}

void LcIsolateUndoCommand::undo()
{
    LcObjectUndoCommand::undo();
    if (!scene || !updateObjectPointer())
        return;
    // findObject logs the warning for a central object that is gone (or
    // none, id 0) and the central object stays.
    if (LcObject* previous = scene->findObject(previousCentralId))
        scene->setCentralObject(previous);
    lcRestoreVisibility(scene, records);
}

LcShowAllUndoCommand::LcShowAllUndoCommand(const QString& text, LcConnection* connection)
    : LcUndoCommand(text, connection)
{
    if (scene)
        records = lcRecordVisibility(scene);
}

void LcShowAllUndoCommand::redo()
{
    LcUndoCommand::redo();
    // The central object is left alone, which is why undo needs nothing but the recorded flags.
    for (LcReferenceMesh* reference : sceneReferenceMeshes(scene))
        setAllVisible(reference, true);
}

void LcShowAllUndoCommand::undo()
{
    // Undo of Show All writes no log line.
    firstRedo = false;
    lcRestoreVisibility(scene, records);
}
