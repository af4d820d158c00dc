#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"

#include <QColor>

#include <vector>

class LcEigenMesh;

// The "Shell" tool; works on objects of class "LcMesh". A click on a vertex
// selects the connected part that holds it; the selection is copied behind
// the part (against the vertex normals by the offset, or onto the reference
// surface) and shown as a shaded preview; Create adds the copy to the mesh
// with bridge faces between the part's border and the copy's, in one undo
// step.
class LcShell : public LcTool
{
    Q_OBJECT
public:
    LcShell(const QString& id, const QString& displayName, LcConnection* connection,
            QObject* parent = nullptr);
    ~LcShell() override;

    // The copied part, indices renumbered inside the copy; each vertex keeps
    // its source vertex in toolData[0].
    struct ElementBuffer
    {
        std::vector<LcMesh::Vertex> vertices;
        std::vector<LcMesh::Edge> edges;
        std::vector<LcMesh::Face> faces;
        std::vector<LcMesh::TexCoord> texCoords;
        void clear()
        {
            vertices.clear();
            edges.clear();
            faces.clear();
            texCoords.clear();
        }
    };

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onFloatChanged(const QString& name, float value) override;
    void activated() override;
    void deactivated() override;
    void ctrlPressed() override;
    void escapePressed() override;
    void returnPressed() override;
    void leftButtonPressed(int x, int y) override;
    void leftButtonReleased(int x, int y) override;
    void middleButtonPressed(int x, int y) override;
    void middleButtonReleased(int x, int y) override;
    void rightButtonPressed(int x, int y) override;
    void rightButtonReleased(int x, int y) override;
    void mouseMoved(int x, int y, bool left, bool right, bool middle) override;
    void draw(int pass) override;
    void reset() override;
    // An undo or redo renumbers the mesh under a pending copy: drop it.
    void undoStackChanged(bool undone) override;

    bool buildShell();
    void computeOffset();
    void initWorkMesh();
    void addShellToMesh();
    bool hasBorderEdges(const std::vector<int32_t>& vertexList) const;
    void findNormalLineHits();

    // --- State (read by the tests) ------------------------------------------------
    LcMesh* mesh = nullptr;
    int buttonState = 0;
    bool shellAuto = false;
    bool uniform = true;
    int hoveredVertex = -1;
    int hoveredMirrorVertex = -1;
    int pickedVertex = -1;
    float offset = 0.0f;
    float increment = 0.0f;
    int dragStartX = 0;
    float dragStartOffset = 0.0f;
    // Set while the pointer writes the offset into the form: the form's
    // change handler leaves the preview to the pointer's caller, which
    // builds it once from the exact offset.
    bool offsetFromPointer = false;
    QColor workMeshColor, workMeshSpecular, workMeshWireColor;
    LcEigenMesh* preview = nullptr;
    bool xRay = false;
    std::vector<int32_t> connectedVertices;
    ElementBuffer shellCopy;
    std::vector<Point3> shellPositions;
    std::vector<Point3> shellDirections;
    std::vector<Point3> normalLineHits;

private:
    LcMesh* currentMesh() const;
    void readOptions();
    void updatePreview();
    bool isBridgeFace(int face) const;
    void deselectFaces();
    void setOffsetWidget(float sceneOffset);
    bool controlHeld() const;
};
