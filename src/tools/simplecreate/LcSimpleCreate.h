#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"

#include <cstdint>
#include <vector>

class LcMesh;

// The "SimpleCreate" tool ("Create"); works on objects of class "LcMesh".
// Each left click places a vertex on the reference surface, picks an
// existing vertex or splits an edge, and joins it to the running chain's
// current vertex; closed rings of three or four edges become faces through
// the mesh's face search. With symmetry on every step is repeated at the
// mirror image, and a point on the plane becomes one vertex there. The
// middle button drags the current vertex; the right button ends the chain
// and hands over to the Edit tool. Every gesture that changes the mesh is
// one undo step.
class LcSimpleCreate : public LcTool
{
    Q_OBJECT
public:
    LcSimpleCreate(const QString& id, const QString& displayName, LcConnection* connection,
                   QObject* parent = nullptr);

    void onBoolChanged(const QString& name, bool value) override;
    void activated() override;
    void deactivated() override;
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
    void viewChanged() override;
    void undoStackChanged(bool undone) override;
    void undoCommandPushed(LcUndoCommand* command) override;

    // Nearest vertex to the point other than the excluded one (first of
    // equal distances); -1 and +infinity when there is none.
    int findNearestVertex(const Point3& point, int excludedVertex, float& squaredDistance) const;
    void findClosingVertices();
    void findMirrorHoverElements(const Point3& mirroredHit, int excludedVertex);
    void computeSplitPoints();

    // State read by tests and the drawing.
    int getCurrentVertex() const { return currentVertex; }
    int getMirrorCurrentVertex() const { return mirrorCurrentVertex; }
    int getHoverVertex() const { return hoverVertex; }
    int getHoverEdge() const { return hoverEdge; }
    int getMirrorHoverVertex() const { return mirrorHoverVertex; }
    int getMirrorHoverEdge() const { return mirrorHoverEdge; }
    int getClosingVertex() const { return closingVertex; }
    Point3 getSplitPoint() const { return splitPoint; }

private:
    LcMesh* currentMesh() const;
    bool validVertex(int v) const;
    bool validEdge(int e) const;
    bool symmetryOn() const;
    // Whether the cursor's hit lies within the zero-snap distance of its
    // mirror image (the scene's zero-snap rule, evaluated afresh).
    bool hitZeroSnapped() const;
    // The surviving vertex of a zero-snap merge of the twin into the current
    // vertex; true when the twin was welded.
    bool mergeZeroSnappedTwin();
    // Edge a–b with invalidation of both ends and a geometry rebuild.
    void joinVertices(int a, int b);

    LcMesh* mesh = nullptr;
    int buttonState = 0;
    int lastX = 0, lastY = 0;
    int pendingAction = 0;
    bool makeFaces = false;
    bool autoSelect = true;
    bool intersectedSplitEdge = false;
    int currentVertex = -1;
    int mirrorCurrentVertex = -1;
    int hoverVertex = -1;
    int hoverEdge = -1;
    int mirrorHoverVertex = -1;
    int mirrorHoverEdge = -1;
    int closingVertex = -1;
    int mirrorClosingVertex = -1;
    bool vertexMoved = false;
    // The left drag moved the current vertex (also after a press that
    // created nothing): the gesture must still be recorded.
    bool vertexDragged = false;
    bool edgeSplit = false;
    bool mirrorEdgeSplit = false;
    // The press took a backup of the geometry for this gesture.
    bool backedUp = false;
    Point3 splitPoint;
    Point3 mirrorSplitPoint;
    // The automatic pick reads the vertices' window positions. They are
    // projected again only when the view, the mesh or its size may have
    // changed since (hub notices, the tool's own gestures, a projection
    // probe), not on every hover move.
    void projectForPicking(LcMesh* m);
    LcMesh* projectedMesh = nullptr;
    size_t projectedVertexCount = 0;
    Point3 projectionProbes[6];
};
