// Geometry snapshots and the undo steps of a mesh.
#include "objects/mesh/LcMeshUndoCommand.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcProperties.h"
#include "framework/LcSelectionRecord.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

#include <QDebug>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace {

// Replaces the array by a copy of the source, releasing the old records'
// inner lists first so two full sets never coexist longer than needed.
template <typename T>
void replaceArray(std::vector<T>& target, const std::vector<T>& source)
{
    // Swapping with an empty temporary gives up the capacity as well, which clear() would keep.
    // The temporary dies at the end of this statement, so the old records are freed before the
    // copy below allocates.
    std::vector<T>().swap(target);
    target = source;
}

}  // namespace

// Call this before an edit: the snapshot kept here becomes the "before" state of the next
// LcMeshUndoCommand. With neither a recorded state nor an earlier backup, the reference is null
// and there is nothing to compare with.
void LcMesh::backupGeometry()
{
    // Compared with the last recorded state (or the previous backup), so
    // only the records an edit touched since then are copied.
    const LcMeshGeometrySnapshot* reference =
        lastRecordedGeometry ? lastRecordedGeometry.get() : geometryBackup.get();
    auto taken = std::make_shared<LcMeshGeometrySnapshot>();
    taken->capture(vertices, edges, faces, texCoords, reference);
    // Stored last, because the reference may point at the old geometryBackup, which has to live
    // until capture() has finished. If capture() throws, the old backup is still in place.
    geometryBackup = std::move(taken);
}

// Drops just the mesh's own references. Commands hold shared pointers to the same snapshots, so
// steps already recorded keep their states. The next backupGeometry() then has no reference to
// compare with.
void LcMesh::clearGeometryBackup()
{
    geometryBackup.reset();
    lastRecordedGeometry.reset();
}

void LcMesh::alertOutOfMemory()
{
    if (interface)
        interface->alert("Fatal memory allocation error");
    log() << "Fatal memory allocation error\n";
}

// Records the edit made since backupGeometry(). The command takes its "after" state while it is
// being constructed, so the edit must be complete before this call.
void LcMesh::pushUndoCommand(const QString& text)
{
    LcMeshUndoCommand* command = nullptr;
    try {
        // The constructor captures geometry and can run out of memory itself. In that case the new
        // expression releases the half-built command, and nothing has to be deleted in the
        // handler.
        command = new LcMeshUndoCommand(text, objectId, connection);
    } catch (const std::bad_alloc&) {
        // The edit stays; only the step is lost.
        alertOutOfMemory();
        return;
    }
    // Handing the command over passes on its ownership. Without an interface nobody takes it, so
    // it is deleted here.
    if (interface)
        interface->pushUndoCommand(command);
    else
        delete command;
}

// ---------------------------------------------------------------------------

namespace {

// One flag per run of `count` records: set for the runs holding a listed
// index or any index from `from` on.
std::vector<uint8_t> runFlags(size_t count, const std::vector<int32_t>& listed, size_t from)
{
    const size_t length = LcMeshGeometrySnapshot::kRunLength;
    // The division rounds up, so a last run that is only partly filled gets a flag too. With runs
    // of 4, for example, 10 records give (10 + 3) / 4 = 3 flags.
    std::vector<uint8_t> flags((count + length - 1) / length, 0);
    // Indices noted during an edit may lie past the end of an array that has shrunk since, so
    // those outside the present range are skipped.
    for (int32_t i : listed)
        if (i >= 0 && size_t(i) < count)
            flags[size_t(i) / length] = 1;
    // Clamping `from` to the count lets SIZE_MAX stand for "no such index". A partly filled last
    // run is flagged even then: with runs of 4 and 10 records, 10 / 4 = 2 marks run 2. With 8
    // records, 8 / 4 = 2 is already past the two flags and nothing is marked.
    for (size_t r = std::min(from, count) / length; r < flags.size(); ++r)
        flags[r] = 1;
    return flags;
}

}  // namespace

LcMeshUndoCommand::LcMeshUndoCommand(const QString& text, uint32_t objectId,
                                     LcConnection* connection)
    : LcObjectUndoCommand(text, objectId, connection)
{
    // With no written runs given, the changes are found by comparing the arrays with the backup.
    captureAfter(nullptr);
}

// Cheaper variant for callers that noted which records they touched: the notes become run flags,
// so capture() is told where to look. The notes must cover every vertex, edge and face changed in
// place since the backup.
LcMeshUndoCommand::LcMeshUndoCommand(const QString& text, uint32_t objectId, LcConnection* connection,
                                     const LcMesh::ChangeRecord& sinceBackup)
    : LcObjectUndoCommand(text, objectId, connection)
{
    LcMesh* found = dynamic_cast<LcMesh*>(object);
    // The notes describe changes relative to one particular backup. If the mesh holds a different
    // one by now, they say nothing about the difference from it, so the full comparison is used
    // instead. Passing this test also means that captureAfter() will find a backup to dereference.
    if (!found || !sinceBackup.backup || found->geometryBackup.get() != sinceBackup.backup) {
        captureAfter(nullptr);
        return;
    }
    // Records appended, or moved by a shrinking array, count as written
    // from the first index that any of them may hold.
    LcMeshGeometrySnapshot::WrittenRuns written;
    // Takes the lowest index from which records may differ. With nothing noted, growing from 10 to
    // 14 records gives 10, and shrinking from 14 to 10 gives 10 as well.
    auto from = [](size_t noted, size_t countBefore, size_t countNow) {
        return std::min(noted, std::min(countBefore, countNow));
    };
    written.vertices = runFlags(found->vertices.size(), sinceBackup.vertices,
                                from(sinceBackup.vertexFrom, sinceBackup.vertexCount, found->vertices.size()));
    written.edges = runFlags(found->edges.size(), sinceBackup.edges,
                             from(sinceBackup.edgeFrom, sinceBackup.edgeCount, found->edges.size()));
    written.faces = runFlags(found->faces.size(), sinceBackup.faces,
                             from(sinceBackup.faceFrom, sinceBackup.faceCount, found->faces.size()));
    // The change record is not asked for touched texture coordinates, just for their earlier
    // count. What gets flagged therefore starts at the smaller of the two counts.
    written.texCoords = runFlags(found->texCoords.size(), {},
                                 from(SIZE_MAX, sinceBackup.texCoordCount, found->texCoords.size()));
    captureAfter(&written);
}

// Fills both states of the step. Sharing the backup as "before" works because backupGeometry()
// installs a new snapshot instead of changing the old one, so a later backup leaves this step's
// state alone.
void LcMeshUndoCommand::captureAfter(const LcMeshGeometrySnapshot::WrittenRuns* written)
{
    mesh = dynamic_cast<LcMesh*>(object);
    if (!mesh)
        return;
    // The "before" state is the backup itself, shared; the "after" state
    // copies only what differs from it.
    if (mesh->geometryBackup)
        before = mesh->geometryBackup;
    auto taken = std::make_shared<LcMeshGeometrySnapshot>();
    if (written)
        taken->capture(mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords, *before, *written);
    else
        taken->capture(mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords, before.get());
    after = std::move(taken);
    // The mesh is now in exactly this state, so the next backupGeometry() can compare with it and
    // copy little. A further edit thus starts from the snapshot that ended this one.
    mesh->lastRecordedGeometry = after;
}

LcMeshUndoCommand::~LcMeshUndoCommand() = default;

// Puts one of the two states into the mesh and brings the counts and render data into line with
// it. Both redo() and undo() end here.
void LcMeshUndoCommand::apply(bool isAfter)
{
    if (!updateObjectPointer())
        return;
    // The pointer is taken afresh on each call, since undoing a deletion creates a new mesh object
    // under the old id and a pointer from an earlier call could be stale.
    mesh = dynamic_cast<LcMesh*>(object);
    if (!mesh)
        return;
    // The push's redo finds the "after" state in place already.
    if (!(isAfter && firstRedo)) {
        const std::shared_ptr<const LcMeshGeometrySnapshot>& state = isAfter ? after : before;
        try {
            state->restore(mesh->vertices, mesh->edges, mesh->faces, mesh->texCoords);
            // The next backup compares with the state now in place.
            mesh->lastRecordedGeometry = state;
        } catch (const std::bad_alloc&) {
            lcLogStatement(interface) << "Fatal memory allocation error";
            if (interface)
                interface->alert("Fatal memory allocation error");
            return;
        }
    }
    // restore() is handed only the arrays, so the separate counts are set from them here, before
    // the render data is generated. This also runs on the push's redo, where restore() is skipped.
    mesh->vertexCount = uint32_t(mesh->vertices.size());
    mesh->edgeCount = uint32_t(mesh->edges.size());
    mesh->faceCount = uint32_t(mesh->faces.size());
    mesh->texCoordCount = uint32_t(mesh->texCoords.size());
    // A caller that built the render data of exactly this state just before
    // the push leaves the push's redo nothing to rebuild.
    if (isAfter && firstRedo && renderDataCurrent && mesh->renderDataValid)
        return;
    mesh->generateRenderData();
}

void LcMeshUndoCommand::redo()
{
    LcObjectUndoCommand::redo();
    apply(true);
}

void LcMeshUndoCommand::undo()
{
    LcObjectUndoCommand::undo();
    apply(false);
}

// ---------------------------------------------------------------------------

LcMeshData::LcMeshData(LcMesh* mesh)
{
    // Created ahead of the null check, so data built without a mesh still has a property set for
    // applyToMesh() to copy from.
    properties = new LcProperties(this);
    if (!mesh)
        return;
    name = mesh->name;
    copyProperties(properties, mesh->properties);
    objectId = mesh->objectId;
    commandTarget = mesh->commandTarget;
    selected = mesh->selected;
    visible = mesh->visible;
    initialName = mesh->initialName;
    panelScroll[0] = mesh->panelScroll[0];
    panelScroll[1] = mesh->panelScroll[1];
    toolTip = mesh->toolTip;
    for (int i = 0; i < 3; ++i) {
        boxCenter[i] = mesh->boxCenter[i];
        boxSize[i] = mesh->boxSize[i];
    }
    unitScale = mesh->unitScale;
    central = mesh->central;
    color = mesh->color;
    referenceMeshId = mesh->referenceMeshId;
    vertices = mesh->vertices;
    edges = mesh->edges;
    faces = mesh->faces;
    texCoords = mesh->texCoords;
    filePath = mesh->filePath;
    groupIndex = mesh->groupIndex;
    // Stays -1 when no parent is found, and indexOf() gives -1 as well if the parent does not list
    // the mesh. Otherwise it is the place among the siblings at which lcResurrectMesh() asks for
    // the mesh to be re-created.
    indexInReferenceMesh = -1;
    LcScene* scene = mesh->scene;
    if (scene && referenceMeshId != 0) {
        for (LcObject* o : qAsConst(scene->objects)) {
            auto* parent = dynamic_cast<LcReferenceMesh*>(o);
            if (parent && parent->objectId == uint32_t(referenceMeshId)) {
                indexInReferenceMesh = int32_t(parent->childMeshes.indexOf(mesh));
                break;
            }
        }
    }
}

LcMeshData::~LcMeshData() = default;

// Writes the stored values into an existing mesh. The object id and the position under the parent
// are not written here: lcResurrectMesh() passes those to createMesh(), so a caller with another
// mesh keeps that mesh's identity.
void LcMeshData::applyToMesh(LcMesh* mesh) const
{
    if (!mesh)
        return;
    mesh->name = name;
    copyProperties(mesh->properties, properties);
    mesh->commandTarget = commandTarget;
    mesh->selected = selected;
    mesh->visible = visible;
    mesh->initialName = initialName;
    mesh->panelScroll[0] = panelScroll[0];
    mesh->panelScroll[1] = panelScroll[1];
    mesh->toolTip = toolTip;
    for (int i = 0; i < 3; ++i) {
        mesh->boxCenter[i] = boxCenter[i];
        mesh->boxSize[i] = boxSize[i];
    }
    mesh->unitScale = unitScale;
    mesh->central = central;
    mesh->color = color;
    mesh->referenceMeshId = referenceMeshId;
    replaceArray(mesh->vertices, vertices);
    replaceArray(mesh->edges, edges);
    replaceArray(mesh->faces, faces);
    replaceArray(mesh->texCoords, texCoords);
    mesh->filePath = filePath;
    mesh->groupIndex = groupIndex;
    // The old render data was built from the arrays just replaced, so it is freed and generated
    // again once all values are in.
    mesh->freeRenderData();
    mesh->generateRenderData();
}

// ---------------------------------------------------------------------------

LcUndoCommand* LcMesh::createDeleteUndoCommand()
{
    const QString text = QStringLiteral("Delete Mesh (") + name + QStringLiteral(")");
    // The mesh must still be in the scene at this point, because the constructor looks it up by id
    // and copies it. The deletion itself waits for redo().
    return new LcMeshDeleteUndoCommand(text, objectId, connection);
}

LcMeshDeleteUndoCommand::LcMeshDeleteUndoCommand(const QString& text, uint32_t objectId,
                                                 LcConnection* connection)
    : LcObjectDeleteUndoCommand(text, objectId, connection)
{
    lcLogStatement(interface) << "Create mesh delete undo command" << text << objectId;
    LcMesh* mesh = scene ? dynamic_cast<LcMesh*>(scene->findObject(objectId)) : nullptr;
    // Deleting destroys the whole object, so a full copy is needed here, with name, properties and
    // parent, and not just the geometry.
    if (mesh)
        snapshot = new LcMeshData(mesh);
    else
        lcLogStatement(interface) << "Warning:" << "Couldn't find mesh to store as undo!";
}

LcMeshDeleteUndoCommand::~LcMeshDeleteUndoCommand()
{
    delete snapshot;
}

void LcMeshDeleteUndoCommand::redo()
{
    LcObjectDeleteUndoCommand::redo();
    // There is no test for the first redo, so pushing the command is what deletes the mesh. It is
    // addressed by id because undo() brings it back as a different object.
    if (scene)
        scene->deleteObject(objectId, false);
    lcLogStatement(interface) << "Done";
}

void LcMeshDeleteUndoCommand::undo()
{
    LcObjectDeleteUndoCommand::undo();
    // Passing false selects the mesh again only if it was selected when the copy was taken.
    if (snapshot)
        lcResurrectMesh(*snapshot, connection, false);
}

// ---------------------------------------------------------------------------
// Re-creating meshes

LcMesh* lcResurrectMesh(const LcMeshData& snapshot, LcConnection* connection, bool selectAlways)
{
    // Re-creates a mesh under its old id, so that other steps on the undo stack, which look meshes
    // up by id, find it again. Returns null if the scene, the parent reference mesh or the new
    // mesh cannot be had.
    LcScene* scene = connection ? connection->scene : nullptr;
    LcInterfaceServices* interface = connection ? connection->interface : nullptr;
    lcLogStatement(interface) << "Resurrect mesh" << snapshot.name << snapshot.objectId
                              << snapshot.indexInReferenceMesh;
    if (!scene)
        return nullptr;
    LcReferenceMesh* parent = nullptr;
    for (LcObject* o : qAsConst(scene->objects)) {
        if (o->objectId == uint32_t(snapshot.referenceMeshId)) {
            parent = dynamic_cast<LcReferenceMesh*>(o);
            break;
        }
    }
    if (!parent) {
        lcLogStatement(interface) << "Warning:" << "Couldn't find parent reference mesh:"
                                  << snapshot.referenceMeshId;
        return nullptr;
    }
    // Event processing stays blocked while the mesh exists but is not yet filled. It is released
    // before the null check below, so a failed creation does not leave it blocked.
    if (interface)
        interface->setProcessEventsBlocked(true);
    LcMesh* mesh = scene->createMesh(snapshot.name, parent, snapshot.objectId,
                                     snapshot.groupIndex, snapshot.indexInReferenceMesh);
    if (mesh)
        snapshot.applyToMesh(mesh);
    if (interface)
        interface->setProcessEventsBlocked(false);
    if (!mesh)
        return nullptr;
    if (selectAlways || snapshot.selected)
        scene->selectObject(mesh);
    // The panels show the restored values; widget writes record no undo.
    mesh->writePropertiesToWidgets(mesh->properties);
    if (interface)
        interface->processEvent(5, nullptr);
    return mesh;
}

QString lcNewMeshName(LcScene* scene)
{
    LcReferenceMesh* active = scene ? scene->activeReferenceMesh : nullptr;
    if (!active)
        return QString();
    // The name is built from the reference mesh, the selected group unless it is group 0, and the
    // present number of children. "Body" with group "Door" and 3 children gives "Body_Door_3", and
    // with group 0 it gives "Body_3".
    QString name = active->name;
    const int group = active->getSelectedGroupIndex();
    if (group != 0 && group < int(active->groups.size()))
        name += QStringLiteral("_") + active->groups[size_t(group)]->name;
    return name + QStringLiteral("_") + QString::number(active->childMeshes.size());
}

// ---------------------------------------------------------------------------
// Create

LcMeshCreateUndoCommand::LcMeshCreateUndoCommand(const QString& text, LcConnection* connection)
    : LcObjectCreateUndoCommand(connection)
{
    create(text, QString());
}

LcMeshCreateUndoCommand::LcMeshCreateUndoCommand(LcConnection* connection)
    : LcObjectCreateUndoCommand(connection)
{
    create(QString(), QStringLiteral("Create Mesh( "));
}

// The unnamed bool merely selects this overload, which creates nothing. A derived command can then
// do work of its own before it calls create().
LcMeshCreateUndoCommand::LcMeshCreateUndoCommand(LcConnection* connection, bool)
    : LcObjectCreateUndoCommand(connection)
{
}

LcMeshCreateUndoCommand::~LcMeshCreateUndoCommand()
{
    delete snapshot;
}

// Creates the mesh right away, during construction, so the push's redo has nothing left to do. An
// empty prefix uses the given text unchanged, while "Create Mesh( " and the name "Body_3" give
// "Create Mesh( Body_3)".
void LcMeshCreateUndoCommand::create(const QString& givenText, const QString& prefix)
{
    LcReferenceMesh* active = scene ? scene->activeReferenceMesh : nullptr;
    const int group = active ? active->getSelectedGroupIndex() : 0;
    // Worked out before createMesh(), so the new mesh is not yet counted among the children.
    meshName = lcNewMeshName(scene);
    if (interface)
        interface->setProcessEventsBlocked(true);
    LcMesh* mesh = scene ? scene->createMesh(meshName, nullptr, 0, group, -1) : nullptr;
    if (!mesh && interface)
        interface->alert("No valid reference mesh to create a mesh under!");
    if (interface) {
        interface->setProcessEventsBlocked(false);
        interface->processEvent(5, nullptr);
        interface->updateViews();
    }
    lcLogStatement(interface) << "Created mesh" << meshName;
    if (mesh)
        scene->selectObject(mesh);
    text = prefix.isEmpty() ? givenText : prefix + meshName + QStringLiteral(")");
    setText(text);
    if (mesh) {
        snapshot = new LcMeshData(mesh);
        objectId = mesh->objectId;
    }
}

// Replaces the copy made by create() with the mesh's present state, for commands that go on
// filling the mesh afterwards. The pointer is cleared first, so a failed lookup or allocation
// leaves nothing for the destructor to delete twice.
void LcMeshCreateUndoCommand::takeSnapshot()
{
    delete snapshot;
    snapshot = nullptr;
    LcMesh* mesh = scene ? dynamic_cast<LcMesh*>(scene->findObject(objectId)) : nullptr;
    if (mesh)
        snapshot = new LcMeshData(mesh);
}

void LcMeshCreateUndoCommand::redo()
{
    LcObjectCreateUndoCommand::redo();
    // Until the first undo the mesh made by create() is still in the scene, and resurrecting it
    // would add a second one under the same id.
    if (firstRedo || !snapshot)
        return;
    lcResurrectMesh(*snapshot, connection, true);
}

void LcMeshCreateUndoCommand::undo()
{
    LcObjectCreateUndoCommand::undo();
    firstRedo = false;
    if (!scene)
        return;
    if (objectId != 0)
        scene->deleteObject(objectId, false);
    // Creating or redoing selects the new mesh, so undo has to put the earlier selection back,
    // after the mesh is gone.
    scene->restoreSelection(selectionBefore);
}

// ---------------------------------------------------------------------------
// Merge

LcMeshMergeUndoCommand::LcMeshMergeUndoCommand(LcConnection* connection)
    : LcMeshCreateUndoCommand(connection, true)
{
    // The sources are collected before create() adds the target, which would otherwise be listed
    // as a source of its own. Ids are kept instead of pointers, since other undo steps may
    // re-create these meshes as new objects.
    if (scene) {
        for (LcObject* o : qAsConst(scene->objects)) {
            if (o->elementTag == QStringLiteral("mesh") && o->isVisible())
                sourceMeshIds.push_back(o->objectId);
        }
    }
    create(QString(), QStringLiteral("Merge Meshes( "));
    LcMesh* mesh = scene && objectId ? dynamic_cast<LcMesh*>(scene->findObject(objectId)) : nullptr;
    if (!mesh)
        return;
    mergeMeshes(mesh);
    // create() copied the target while it was still empty. Without this second copy, a redo would
    // bring back a mesh with no geometry.
    takeSnapshot();
}

LcMeshMergeUndoCommand::~LcMeshMergeUndoCommand() = default;

// Appends the geometry of each source to the target, which must start out empty because the
// offsets start at 0. If the first source has 4 vertices, a face 0, 1, 2 of the second becomes 4,
// 5, 6.
void LcMeshMergeUndoCommand::mergeMeshes(LcMesh* target)
{
    int vertexOffset = 0;
    int texCoordOffset = 0;
    for (uint32_t id : sourceMeshIds) {
        auto* source = dynamic_cast<LcMesh*>(scene->findObject(id));
        if (!source || source == target)
            continue;
        lcLogStatement(interface) << "Merge mesh" << source->name << vertexOffset << texCoordOffset;
        lcLogStatement(interface) << "Add vertices" << int(source->vertices.size());
        for (const LcMesh::Vertex& v : source->vertices) {
            target->addVertex(v.position, v.normal, false);
            // The faces come with the sources: no face search may fill the
            // holes the user left open.
            target->vertices.back().needsFaceSearch = 0;
        }
        lcLogStatement(interface) << "Add uvs" << int(source->texCoords.size());
        for (const LcMesh::TexCoord& t : source->texCoords)
            target->addTexCoord(t.u, t.v);
        lcLogStatement(interface) << "Add edges" << int(source->edges.size());
        for (const LcMesh::Edge& e : source->edges)
            target->appendEdge(e.vertex0 + vertexOffset, e.vertex1 + vertexOffset);
        lcLogStatement(interface) << "Add faces" << int(source->faces.size());
        for (const LcMesh::Face& f : source->faces) {
            int t[4];
            // A negative index means that the corner has no texture coordinate and must stay
            // negative. With an offset of 10, a shifted -1 would become 9 and point at a
            // coordinate of an earlier source.
            for (int k = 0; k < 4; ++k)
                t[k] = f.texCoords[k] < 0 ? -1 : f.texCoords[k] + texCoordOffset;
            target->addTexturedFace(f.count, f.vertices[0] + vertexOffset,
                                    f.vertices[1] + vertexOffset, f.vertices[2] + vertexOffset,
                                    f.vertices[3] + vertexOffset, t[0], t[1], t[2], t[3]);
        }
        source->setVisibleFlag(false);
        // The offsets advance only after the source's edges and faces are in, since those refer to
        // records that start at the old offsets.
        texCoordOffset += int(source->texCoords.size());
        vertexOffset += int(source->vertices.size());
    }
    // Link edges, face sides, borders and normals as the scene reader does.
    target->linkEdgesToVertices(true);
    target->freeRenderData();
    target->generateRenderData();
}

// Showing all the listed sources restores the earlier view, because only visible meshes were
// listed. An id no longer in the scene is passed over.
void LcMeshMergeUndoCommand::setSourcesVisible(bool value)
{
    if (!scene)
        return;
    for (uint32_t id : sourceMeshIds) {
        for (LcObject* o : qAsConst(scene->objects)) {
            if (o->objectId == id) {
                o->setVisibleFlag(value);
                break;
            }
        }
    }
}

void LcMeshMergeUndoCommand::redo()
{
    // Read before the base call, so the answer does not depend on what that call does to the flag.
    // On the push, mergeMeshes() has already hidden the sources. A later redo restores the merged
    // mesh from its snapshot without merging again, so they must be hidden here.
    const bool pushed = firstRedo;
    LcMeshCreateUndoCommand::redo();
    if (!pushed)
        setSourcesVisible(false);
}

void LcMeshMergeUndoCommand::undo()
{
    LcMeshCreateUndoCommand::undo();
    setSourcesVisible(true);
}
