// Geometry snapshots and the undo steps of a mesh.
#include "objects/mesh/LcMeshUndoCommand.h"

#include "app/LcInterface.h"
#include "framework/LcProperties.h"
#include "scene/LcScene.h"

#include <QDebug>

#include <new>

namespace {

// Replaces the array by a copy of the source, releasing the old records'
// inner lists first so two full sets never coexist longer than needed.
template <typename T>
void replaceArray(std::vector<T>& target, const std::vector<T>& source)
{
    std::vector<T>().swap(target);
    target = source;
}

}  // namespace

void LcMesh::backupGeometry()
{
    backupVertices = vertices;
    backupEdges = edges;
    backupFaces = faces;
    backupTexCoords = texCoords;
}

void LcMesh::alertOutOfMemory()
{
    if (interface)
        interface->alert("Fatal memory allocation error");
    log() << "Fatal memory allocation error\n";
}

void LcMesh::pushUndoCommand(const QString& text)
{
    LcMeshUndoCommand* command = nullptr;
    try {
        command = new LcMeshUndoCommand(text, objectId, connection);
    } catch (const std::bad_alloc&) {
        // The edit stays; only the step is lost.
        alertOutOfMemory();
        return;
    }
    if (interface)
        interface->pushUndoCommand(command);
    else
        delete command;
}

// ---------------------------------------------------------------------------

LcMeshUndoCommand::LcMeshUndoCommand(const QString& text, uint32_t objectId,
                                     LcConnection* connection)
    : LcObjectUndoCommand(text, objectId, connection)
{
    mesh = dynamic_cast<LcMesh*>(object);
    if (!mesh)
        return;
    afterVertices = mesh->vertices;
    afterEdges = mesh->edges;
    afterFaces = mesh->faces;
    afterTexCoords = mesh->texCoords;
    beforeVertices = mesh->backupVertices;
    beforeEdges = mesh->backupEdges;
    beforeFaces = mesh->backupFaces;
    beforeTexCoords = mesh->backupTexCoords;
}

LcMeshUndoCommand::~LcMeshUndoCommand() = default;

void LcMeshUndoCommand::apply(bool after)
{
    if (!updateObjectPointer())
        return;
    mesh = dynamic_cast<LcMesh*>(object);
    if (!mesh)
        return;
    replaceArray(mesh->vertices, after ? afterVertices : beforeVertices);
    replaceArray(mesh->edges, after ? afterEdges : beforeEdges);
    replaceArray(mesh->faces, after ? afterFaces : beforeFaces);
    replaceArray(mesh->texCoords, after ? afterTexCoords : beforeTexCoords);
    mesh->vertexCount = uint32_t(mesh->vertices.size());
    mesh->edgeCount = uint32_t(mesh->edges.size());
    mesh->faceCount = uint32_t(mesh->faces.size());
    mesh->texCoordCount = uint32_t(mesh->texCoords.size());
    mesh->generateRenderData();
    if (after && interface)
        interface->writeBackup();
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
    // The parent's mesh list belongs to the reference-mesh object; until it
    // exists the position is unknown.
    indexInReferenceMesh = -1;
}

LcMeshData::~LcMeshData() = default;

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
    mesh->freeRenderData();
    mesh->generateRenderData();
}

// ---------------------------------------------------------------------------

LcUndoCommand* LcMesh::createDeleteUndoCommand()
{
    const QString text = QStringLiteral("Delete Mesh (") + name + QStringLiteral(")");
    return new LcMeshDeleteUndoCommand(text, objectId, connection);
}

LcMeshDeleteUndoCommand::LcMeshDeleteUndoCommand(const QString& text, uint32_t objectId,
                                                 LcConnection* connection)
    : LcObjectDeleteUndoCommand(text, objectId, connection)
{
    lcLogStatement(interface) << "Create mesh delete undo command" << text << objectId;
    LcMesh* mesh = scene ? dynamic_cast<LcMesh*>(scene->findObject(objectId)) : nullptr;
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
    if (scene)
        scene->deleteObject(objectId, false);
    lcLogStatement(interface) << "Done";
}

void LcMeshDeleteUndoCommand::undo()
{
    LcObjectDeleteUndoCommand::undo();
    if (!snapshot || !scene)
        return;
    lcLogStatement(interface) << "Resurrect mesh" << snapshot->name << snapshot->objectId
                              << snapshot->indexInReferenceMesh;
    LcObject* parent = scene->findObject(uint32_t(snapshot->referenceMeshId));
    if (!parent) {
        lcLogStatement(interface) << "Warning:" << "Couldn't find parent reference mesh:"
                                  << snapshot->referenceMeshId;
        return;
    }
    if (interface)
        interface->setProcessEventsBlocked(true);
    // The mesh comes back under its old id; its place in the parent's list
    // is the reference-mesh object's to restore.
    auto* mesh = new LcMesh(snapshot->name, nullptr, snapshot->groupIndex, connection);
    scene->addObject(mesh, snapshot->objectId);
    snapshot->applyToMesh(mesh);
    if (interface)
        interface->setProcessEventsBlocked(false);
    if (snapshot->selected)
        scene->selectObject(mesh);
    mesh->writePropertiesToWidgets(mesh->properties);
    if (interface)
        interface->processEvent(5, nullptr);
}
