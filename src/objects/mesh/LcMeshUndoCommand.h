#pragma once

#include "framework/LcObjectUndoCommand.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshGeometrySnapshot.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class LcProperties;

// One geometry step of a mesh: the whole state of the four element arrays
// before (the mesh's backup) and after (its current arrays), held as
// snapshots that share every unchanged run of records with the mesh's other
// states, so a step costs what it changed. Undo and redo find the mesh again by id and restore one
// state; every redo asks the hub to write the scene backup, undo never does.
// The redo of the push finds the mesh already in the "after" state and only
// rebuilds the render data (not even that when the caller says it is
// current).
class LcMeshUndoCommand : public LcObjectUndoCommand
{
public:
    LcMeshUndoCommand(const QString& text, uint32_t objectId, LcConnection* connection);
    // The same step for an edit recorded in `sinceBackup` by a
    // ChangeRecording that took the mesh's backup as it began and is alive
    // up to here, every change since made by the mesh's element operations
    // that note what they write (appending vertices and edges, the face
    // search, face deletion, normals and render data; not writes straight
    // into the arrays). Only the record runs it names are compared with the
    // backup; the rest are the backup's, shared without reading them, so
    // the step costs what the edit touched. For a record without a backup,
    // or when the mesh's backup is no longer that one, the whole comparison
    // runs.
    LcMeshUndoCommand(const QString& text, uint32_t objectId, LcConnection* connection,
                      const LcMesh::ChangeRecord& sinceBackup);
    ~LcMeshUndoCommand() override;

    void undo() override;
    void redo() override;

    // Heap bytes the step adds beside its "before" state (shared with the
    // mesh's backup and the step before it).
    size_t bytes() const { return after->bytesBeside(*before); }

    // Set by a caller that ran generateRenderData on the mesh as it is at
    // the command's creation and changes nothing before pushing it: the
    // push's redo then skips the rebuild, which would give the same data.
    bool renderDataCurrent = false;

    // The mesh as last found; not owned.
    LcMesh* mesh = nullptr;
    // Never null; both empty when the mesh was not found. Immutable states
    // that share their unchanged records with the mesh's other states.
    std::shared_ptr<const LcMeshGeometrySnapshot> before =
        std::make_shared<const LcMeshGeometrySnapshot>();
    std::shared_ptr<const LcMeshGeometrySnapshot> after =
        std::make_shared<const LcMeshGeometrySnapshot>();

private:
    void apply(bool isAfter);
    // The "after" state, compared with the backup where `written` (when
    // given) says an edit may have changed records.
    void captureAfter(const LcMeshGeometrySnapshot::WrittenRuns* written);
};

// The state of one mesh at one moment, enough to re-create it under the same
// id: object fields, a copy of its property store and its four arrays.
class LcMeshData : public QObject
{
    Q_OBJECT
public:
    explicit LcMeshData(LcMesh* mesh);
    ~LcMeshData() override;

    // Writes the snapshot into the mesh (not its id, class name or icon),
    // then rebuilds the render data.
    void applyToMesh(LcMesh* mesh) const;

    QString name;
    LcProperties* properties = nullptr;  // a child of the snapshot
    uint32_t objectId = 0;
    QString commandTarget;
    bool selected = false;
    bool visible = true;
    QString initialName;
    int32_t panelScroll[2] = {0, 0};
    QString toolTip;
    float boxCenter[3] = {0.0f, 0.0f, 0.0f};
    float boxSize[3] = {0.0f, 0.0f, 0.0f};
    float unitScale = 1.0f;
    bool central = false;
    QColor color;
    int32_t referenceMeshId = 0;
    std::vector<LcMesh::Vertex> vertices;
    std::vector<LcMesh::Edge> edges;
    std::vector<LcMesh::Face> faces;
    std::vector<LcMesh::TexCoord> texCoords;
    QString filePath;
    int32_t groupIndex = 0;
    // Position in the parent's mesh list when taken; -1 when not found.
    int32_t indexInReferenceMesh = -1;
};

// Creates an empty mesh under the active reference mesh at once (named after
// it, its selected group and its mesh count) and selects it. Undo deletes
// the mesh; a later redo re-creates it from the snapshot under the same id.
class LcMeshCreateUndoCommand : public LcObjectCreateUndoCommand
{
public:
    LcMeshCreateUndoCommand(const QString& text, LcConnection* connection);
    explicit LcMeshCreateUndoCommand(LcConnection* connection);
    ~LcMeshCreateUndoCommand() override;

    // Re-takes the snapshot after the caller filled the new mesh.
    void takeSnapshot();

    void undo() override;
    void redo() override;

    LcMeshData* snapshot = nullptr;  // owned, null when nothing was created

protected:
    // Without a text the command is named after the new mesh.
    LcMeshCreateUndoCommand(LcConnection* connection, bool);
    void create(const QString& givenText, const QString& prefix);
    QString meshName;
};

// Creates a mesh under the active reference mesh and copies every visible
// mesh into it (vertices, texture coordinates, edges and the face records
// themselves, so UVs survive and open holes stay open), hiding the sources.
// Undo deletes the merged mesh and shows the sources; redo re-creates it and
// hides the sources again.
class LcMeshMergeUndoCommand : public LcMeshCreateUndoCommand
{
public:
    explicit LcMeshMergeUndoCommand(LcConnection* connection);
    ~LcMeshMergeUndoCommand() override;

    void undo() override;
    void redo() override;

    // The merged meshes' ids, in scene order.
    std::vector<uint32_t> sourceMeshIds;

private:
    void mergeMeshes(LcMesh* target);
    void setSourcesVisible(bool value);
};

// Deletes the mesh on every redo (the push included); undo re-creates it
// from the snapshot under its id, in its group and list position.
class LcMeshDeleteUndoCommand : public LcObjectDeleteUndoCommand
{
public:
    LcMeshDeleteUndoCommand(const QString& text, uint32_t objectId, LcConnection* connection);
    ~LcMeshDeleteUndoCommand() override;

    void undo() override;
    void redo() override;

    // Null when the mesh was not found.
    LcMeshData* snapshot = nullptr;
};

// The new mesh's name: the active reference mesh's name, "_" and its
// selected group's name when one is selected, "_" and its mesh count.
QString lcNewMeshName(LcScene* scene);
// Re-creates the snapshot's mesh under its parent; selects it always or only
// when the snapshot was selected. Null (logged) when the parent is gone.
LcMesh* lcResurrectMesh(const LcMeshData& snapshot, LcConnection* connection,
                        bool selectAlways);
