#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"

#include <memory>
#include <vector>

class LcEditMirrorLookup;
class LcMesh;
class LcSketchOld;
class QCursor;

// The "Edit" tool ("SimpleEdit"; works on objects of class "LcMesh"): hover
// picking and click selection of vertices, edges and faces, edge rings and
// loops, rectangle, circle, lasso and brush marquees, the screen-space
// transform manipulator with soft selection and symmetry, single-vertex
// drags and snaps, collapsing, deleting and splitting selected edges.
//
// The tool keeps indices into the work mesh only. Every per-vertex or
// per-edge array it keeps (symmetric map, soft arrays, drag snapshot, split
// parameters) is sized for the mesh at the time it was built and is read
// through the bounds-checked accessors below, so an undo, a split or a snap
// that changed the counts never makes it read past an array: a missing
// entry counts as no counterpart and no weight.
class LcSimpleEdit : public LcTool
{
    Q_OBJECT
public:
    LcSimpleEdit(const QString& id, const QString& displayName, LcConnection* connection,
                 QObject* parent = nullptr);
    ~LcSimpleEdit() override;

    // --- LcTool hooks --------------------------------------------------------
    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onIntChanged(const QString& name, int value) override;
    void activated() override;
    void deactivated() override;
    void deletePressed() override;
    void mouseDoubleClicked(int x, int y) override;
    void leftButtonPressed(int x, int y) override;
    void leftButtonReleased(int x, int y) override;
    void middleButtonPressed(int x, int y) override;
    void middleButtonReleased(int x, int y) override;
    void rightButtonPressed(int x, int y) override;
    void rightButtonReleased(int x, int y) override;
    void mouseMoved(int x, int y, bool left, bool right, bool middle) override;
    void viewChanged() override;
    void draw(int pass) override;
    void reset() override;
    void undoStackChanged(bool undone) override;

    // --- Options ---------------------------------------------------------------
    bool softSelect = false;
    int softSize = 100;
    bool backFaces = false;
    bool selectVertices = true;
    bool selectEdges = true;
    bool selectFaces = true;
    bool showManipulator = true;
    bool negativeScale = false;
    bool symTransform = true;
    bool symSelect = true;
    bool excludeSym = false;
    int brushSize = 30;

    // --- Interaction state -------------------------------------------------------
    LcMesh* mesh = nullptr;
    int selectMode = 1;  // 1 rectangle, 2 circle, 3 lasso, 4 brush
    int manipulatorSize = 400;
    int hoverKind = 0;   // 0 none, 1 vertex, 2 edge, 3 face
    int hoverVertex = -1, hoverEdge = -1, hoverFace = -1;
    int symVertex = -1, symEdge = -1, symFace = -1;
    bool symEdgeFlipped = false;
    int edgeZone = 0;            // 1 ring zone, 2 loop zone
    int lastEdgeSelection = 0;   // 1 ring, 2 loop
    int buttonState = 0;         // 0 none, 1 left, 2 right, 3 middle
    int pointerWindow[2] = {0, 0};  // x, y from the bottom
    bool selectionChanged = false;
    std::vector<bool> pressSelection;  // vertices, edges, faces at the last left press
    bool pressSnapshotValid = false;   // from that press until its release
    std::vector<int> symmetricVertexMap;
    bool symmetricMapBuilt = false;

    // Marquee and brush
    bool marqueeActive = false;
    int marqueeStart[2] = {0, 0};
    int marqueeEnd[2] = {0, 0};
    bool brushTouched = false;
    LcSketchOld* lassoStroke = nullptr;

    // Selection centre and manipulator
    int selectionPointCount = 0;
    Point3 selectionCentre;
    int centreWindow[2] = {0, 0};  // y from the bottom
    int hoveredHandle = 0;  // 0 none, 1 move, 2 move h, 3 move v, 4 scale, 5 scale h,
                            // 6 scale v, 7 scale local, 8 rotate
    bool transforming = false;
    bool transformApplied = false;
    std::vector<Point3> snapshotPositions;  // the drag snapshot: positions and normals
    std::vector<Point3> snapshotNormals;
    int pressCentreWindow[2] = {0, 0};
    int pressOffset[2] = {0, 0};
    float scaleX = 1.0f, scaleY = 1.0f;
    float rotationAngle = 0.0f, pressAngle = 0.0f, previousAngle = 0.0f, angleUnwrap = 0.0f;

    // Soft selection
    float softRadius = 0.0f;
    int softVertexCount = 0;
    std::vector<float> softWeight;
    std::vector<float> softDistance;
    std::vector<int> softSource;
    std::vector<int> softKind;
    std::vector<Point3> softColour;

    // Vertex drag and snap
    Point3 draggedVertexPosition;
    int selectedVertexCount = 0;
    bool vertexDragged = false;
    int snapTarget = -1;
    int symSnapTarget = -1;

    // Edge split
    int splitEdge = -1;
    int symSplitEdge = -1;
    float splitParameter = 0.0f;
    std::vector<float> edgeSplitParameters;
    std::vector<int> edgeReached;
    LcSketchOld* splitMidpoints = nullptr;
    LcSketchOld* splitConnections = nullptr;

    // --- Operations ----------------------------------------------------------------
    void readOptions();
    void pickElementUnderCursor(const Point3& point, bool force);
    void findSymmetricHovered();
    int findSymmetricElement(int index, int kind) const;
    // findSymmetricElement of each listed element, on all cores (the scene
    // is only read); the scene's record of its latest mirroring ends as the
    // calls one by one would leave it.
    // vertexMatches, when given, keeps each vertex's match between the
    // calls of one pass (sized to the vertex count, -2 for not matched yet):
    // the edges' ends are then not matched again.
    std::vector<int> findSymmetricElements(const std::vector<int>& indices, int kind,
                                           std::vector<int>* vertexMatches = nullptr);
    // The counterpart lookup, kept while the mesh does not change: building
    // its trees costs more than a whole marquee's lookups. Made on first
    // use; on the first use after every press, release, undo or redo, and on
    // every hover, checked against the mesh (positions and face centres bit
    // for bit) and made again when anything moved.
    const LcEditMirrorLookup& mirrors() const;
    // Has the next mirrors() check the kept lookup against the mesh.
    void recheckMirrors() { mirrorLookupChecked = false; }
    mutable std::unique_ptr<LcEditMirrorLookup> mirrorLookup;
    mutable bool mirrorLookupChecked = false;
    void buildSymmetricVertexMap();
    void mirrorVertexToSymmetric(int vertex);
    // The symmetric vertex of v from the map; -1 when the map has no entry.
    int symmetricOf(int vertex) const;

    void marqueeSelectRectangle(bool shift);
    void marqueeSelectCircle(bool shift);
    void marqueeSelectLasso(bool shift);
    void brushSelect(bool shift);
    bool isInsideLasso(int x, int y) const;

    void sumSelectionPoints(int& count, Point3& sum) const;
    void computeSelectionCentre(bool makeCurrent);
    void hitTestManipulator(int x, int y);
    void computeSoftSelection();
    // Soft weight of v, 0 when v has no source or lies past the arrays.
    bool hasSoftWeight(int vertex) const;
    void transformSelection(int x, int y);
    void restoreVertexPositions();
    void conformVertices();

    void dragStep();
    bool vertexSnap(int vertex);
    float computeEdgeSplitParameter(int edge, const Point3& point);
    void prepareEdgeSplit(int startEdge);
    void propagateEdgeSplit();
    void placeEdgeSplitPoints();
    void splitSelectedEdges();

    void drawBrushCircle(float cx, float cy, float r);

private:
    // The work mesh while it is the tool's object and still in the scene.
    LcMesh* currentMesh() const;
    // Sets the cursor from a pointer event (the viewport's frame after the
    // event shows it).
    void showCursor(QCursor* shown);
    bool navigating() const;
    bool shiftHeld() const;
    bool controlHeld() const;
    bool altHeld() const;
    bool symmetryOn() const;
    int height() const;
    bool validVertex(int v) const;
    bool validEdge(int e) const;
    bool validFace(int f) const;
    // Copies every selected flag into the element's mark.
    void storeSelectionInMarks();
    bool selectionDiffersFromMarks() const;
    void applyHovered(bool shift, bool control);
    // Whether any selected flag differs from the selection at the last left
    // press (a changed element count counts as a difference).
    bool selectionDiffersFromPress() const;
    void startTransform(int x, int y);
    // The drag end of a single vertex: "Move Vertex" or "Vertex Snap";
    // true when it pushed a step.
    bool endVertexDrag();
    void startMarquee(int x, int y);
    void endMarquee();
    void marqueePass(int shape, bool shift);
    bool splitApplies() const;
    void runPropagation();
    void drawPass5();
    void drawPass6();
    void drawManipulator();

    QCursor* defaultCursor = nullptr;
    QCursor* loopCursor = nullptr;
    QCursor* ringCursor = nullptr;
    QCursor* brushCursor = nullptr;
};
