#pragma once

#include "framework/LcObject.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "scene/LcGuideDirections.h"
#include "scene/LcReferenceSurface.h"

#include <QList>
#include <QString>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class LcMesh;
class LcShader;
class LcTexture;
class LcUndoCommand;

// The reference mesh as a scene object: its geometry (LcReferenceMeshData)
// on the GPU in 16-bit batches per group, its masks and groups with undo,
// and the surface the scene casts rays into. The parent of the meshes
// built on it.
class LcReferenceMesh : public LcObject, public LcReferenceMeshData, public LcReferenceSurface
{
    Q_OBJECT
public:
    LcReferenceMesh(const QString& name, const QString& filePath, LcConnection* connection);
    LcReferenceMesh(const QString& name, LcConnection* connection);
    ~LcReferenceMesh() override;

    // Both bases name these; the scene object's are the ones shown.
    using LcObject::initialName;
    using LcObject::name;
    using LcObject::unitScale;

    // The meshes under this reference mesh, in their list order (not owned:
    // the scene owns them).
    QList<LcMesh*> childMeshes;

    // Colours from the preferences.
    QColor selectedGroupColor = QColor(255, 190, 60);
    QColor specularColor = QColor(40, 40, 40);
    QColor outlineColor = QColor(255, 160, 0);
    QColor wireframeColor = QColor(0, 0, 0, 60);
    QColor vertexColorDiffuse = QColor(255, 255, 255);
    QIcon groupIcon;

    // The data folder (forms, icons, shaders/<name>/main.vert); the
    // current folder, which is the program's data folder, when empty.
    static QString dataRoot;
    static QString dataFolder();

    // Index of the first selected group, 0 when none.
    int getSelectedGroupIndex() const;
    void getSelectionData(QVariant& data) override;
    void setActive(bool value) { active = value; }
    // A new mesh under this reference mesh in the group, appended to the
    // child list (position -1 or beyond the end) or inserted before the
    // position. The caller adds it to the scene.
    LcMesh* createChildMesh(const QString& name, int groupIndex, int position);
    QString getInfoText() override;
    void onButtonClicked(const QString& name) override;
    void onPropertyChanged(const QString& name) override;
    void initActions() override;
    void resetColor();
    void setName(const QString& name, bool noUndo) override;
    // The mesh's row in the scene view and one child row per group from
    // index 1 on, each with check box and colour button carrying "groupIndex".
    LcObjectTreeWidgetItem* createTreeItem() override;
    // Selects the mesh and the group of the index (0: no group) and makes
    // the mesh the scene's active reference mesh.
    void select(const QVariant& selectionData) override;
    void selectWithUndo(LcObjectTreeWidgetItem* row) override;
    // Renames the mesh, or the row's group, from the row's edited text.
    void renameFromTreeItem(LcObjectTreeWidgetItem* row) override;
    // The row of the selected group, or the mesh's own row.
    LcObjectTreeWidgetItem* getTreeItem() override;
    // Child meshes' features learn that the reference changed (reload, replace).
    void refreshChildMeshes();
    // Replaces the texture with the TGA file; a file that cannot be used
    // leaves the texture as it was, with a message. True when loaded.
    bool loadTexture(const QString& path);
    std::unique_ptr<LcTexture> texture;

    // The mask edit of the whole mesh since backupMask as one undo step;
    // nothing without a backup.
    void createMaskUndoCommand(const QString& text);
    // A group edit as an undo step (group 0: nothing).
    void pushGroupChange(const QString& text, int groupIndex, const QString& newName,
                         bool newVisible, const QColor& newColor);

    // Builds a mesh, runs its load pipeline and only then adds it to the
    // scene under the id (0: a new one) and to its reference meshes. Null
    // (nothing added) when the load failed.
    static LcReferenceMesh* loadIntoScene(LcConnection* connection, const QString& name,
                                          const QString& path, uint32_t id);
    // Deletes the child meshes and leaves the scene's reference-mesh list.
    void onDelete() override;
    LcUndoCommand* createDeleteUndoCommand() override;
    // The scene file's "referencemesh" element with its groups.
    void writeSceneElement(tinyxml2::XMLElement* parent, tinyxml2::XMLDocument* document) override;

    // Temporary copy of a deleted mesh: "<folder>/<id>_<name>.lcr" with the
    // name reduced to letters, digits, '_' and '-'; empty when the result
    // would not lie inside the folder.
    static QString deleteBackupPath(const QString& folder, uint32_t id, const QString& name);

    // Reload and replace (LcReferenceMeshSwap.cpp): exchanges the geometry
    // (arrays, groups with their GPU batches, hierarchy, box and scale) with
    // another mesh of the same scene, so a freshly loaded mesh hands over its
    // geometry and frees the old one when it is destroyed. Identity, id,
    // children, flags, texture and settings stay with each object.
    void swapGeometry(LcReferenceMesh& other);
    // Per-triangle guide directions from the scene's sketch, for the remesher.
    std::vector<LcGuideDirection> guideDirections;

    // GPU upload of the batches (the render copy must be in place).
    bool uploadToGpu();
    void draw(int pass) override;
    // Also true while a feature holds the mesh (the object's busy flag).
    bool hasBusyFeature() override;
    // Visible groups' batches with positions and normals only.
    void drawPlain();
    // The wireframe overlay.
    void drawBatches();
    void setShaderUniforms(bool& textureBound);
    // Bytes held by the GPU buffers.
    uint64_t gpuBytes = 0;

    // LcReferenceSurface
    bool isVisible() const override { return visible; }
    bool hasTree() const override { return bvh != nullptr; }
    void setGroupFilter(int mode) override;
    bool intersectRay(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                      TriangleHit& hit) override;
    void intersectRayAll(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                         std::vector<TriangleHit>& hits) override;
    bool closestPoint(const Point3& point, float maxDistance, Point3& closest,
                      uint32_t& triangle) override;
    uint32_t getTriangleCount() const override { return triangleCount; }
    // On a vertex tree (a point cloud) the primitive is a vertex: its normal.
    Point3 getTriangleNormal(uint32_t triangle) const override;
    // Group 0 on a vertex tree.
    int32_t getTriangleGroup(uint32_t triangle) const override;
    bool closestVertex(const Point3& point, uint32_t& vertex) override;
    Point3 getVertexPosition(uint32_t vertex) const override;
    Point3 getVertexNormal(uint32_t vertex) const override;
    void getTrianglesAroundVertex(uint32_t vertex, std::vector<uint32_t>& triangles) const override;
    bool intersectPlane(const Point3& planePoint, const Point3& planeNormal,
                        std::vector<LcLaserLine>& lines, int32_t meshIndex) override;

public Q_SLOTS:
    // Sender: a row's check box or colour button carrying "groupIndex".
    void slotCheckBoxVisibleClicked(bool checked) override;
    void slotButtonColorClicked() override;

protected:
    bool prepareRendering() override;
    void buildRefs() override { collectVertexRefs(); }
    void clearRenderData() override;
    void writeMaskByte(const LcReferenceMeshVertexRef& place, uint8_t value) override;
    void stageMaskByte(const LcReferenceMeshVertexRef& place, uint8_t value) override;
    void flushMaskBytes() override;
    // The group rows go before their groups do.
    void forgetChildTreeItems() override;
    void setVertexColorsWidget(bool checkedAndEnabled) override;
    QColor referenceColor() const override { return color; }
    void setReferenceColor(const QColor& value) override { color = value; }

private:
    // Makes the viewport's context current for GPU writes (when there is one).
    void makeCurrentForGpu();
    LcShader* shader(const char* name);
    void drawGroupBatches(bool withMask, bool withColors, int maskLocation);
    bool gpuReady() const;
    std::vector<std::pair<QString, std::unique_ptr<LcShader>>> shaders;
    // A copy of every mask buffer, so that the bytes staged between two
    // slots of a batch are known and the batch's changed span goes up as
    // one write instead of a call per byte.
    struct MaskCopy
    {
        std::vector<uint8_t> bytes;
        uint32_t dirtyFirst = 0;
        uint32_t dirtyEnd = 0; // empty span when equal to dirtyFirst
    };
    std::unordered_map<const LcReferenceMeshGroup*, std::vector<MaskCopy>> maskCopies;
    const LcReferenceMeshGroup* lastStagedGroup = nullptr;
    std::vector<MaskCopy>* lastStagedCopies = nullptr;
};
