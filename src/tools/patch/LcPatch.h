#pragma once

#include "common/Point3.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"

#include <QColor>

#include <cstdint>
#include <memory>
#include <vector>

class LcBrush;
class LcPatchWeldIndex;
class LcSketch;
class LcSketchLine;
struct LcSketchPolygon;

// The "Patch" tool; works on objects of class "LcMesh". The user draws a
// network of patch lines on the reference surface; every closed cycle of 3
// to 6 lines becomes a polygon carrying a quad patch whose pattern and side
// divisions the user steps. Lines may follow the open border of the work
// mesh (geometry lines), be joined by loft lines, welded, intersected, cut,
// closed, smoothed and projected onto the symmetry plane; division counts can
// be balanced for all-quad patches. Return turns the patches of the enabled
// polygons into mesh vertices and faces, welded to the mesh and mirrored with
// symmetry, as one undo step. The network is a sketch owned by the tool;
// every edit of it is one undo step holding whole copies of it, but for a
// change of one line's division count, whose step holds what it changed.
struct LcPatchNetworkSlot;

class LcPatch : public LcTool
{
    Q_OBJECT
public:
    LcPatch(const QString& id, const QString& displayName, LcConnection* connection,
            QObject* parent = nullptr);
    ~LcPatch() override;

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onIntChanged(const QString& name, int value) override;
    void onFloatChanged(const QString& name, float value) override;
    void onPropertyChanged(const QString& name) override;
    void activated() override;
    void deactivated() override;
    void ctrlPressed() override;
    void ctrlReleased() override;
    void deletePressed() override;
    void escapePressed() override;
    void returnPressed() override;
    void leftButtonPressed(int x, int y) override;
    void leftButtonReleased(int x, int y) override;
    void middleButtonPressed(int x, int y) override;
    void middleButtonReleased(int x, int y) override;
    void rightButtonPressed(int x, int y) override;
    void mouseMoved(int x, int y, bool left, bool right, bool middle) override;
    void wheelMoved(int step, bool left, bool right, bool middle) override;
    void draw(int pass) override;
    void reset() override;

    void readColors();
    void updatePolygonWidgets();
    void updateDivisionWidgets();

    // Lines (LcPatchLines.cpp)
    void addLoftLine();
    void createLoft(uint32_t lineId);
    LcSketchLine* addNetLine(const Point3& a, const Point3& normalA, const Point3& b,
                             const Point3& normalB, int divisions);
    bool addStraightLine(bool fromSelection);
    bool addGeometryLine(LcSketchLine* line, int vertexA, int vertexB);
    bool addGeometryLinesFromSelection(LcSketchLine* line);
    bool checkSelection(LcSketchLine* line);
    bool snapToBorderVertex(float radius);
    bool findStrokeSnapPoint(const Point3& position, float radius, bool endsOnly, float endFactor,
                             float limitA, float limitB, int& outLine, int& outPoint);
    void projectLineOnReference(LcSketchLine* line);
    bool projectLineOnSymmetryPlane(LcSketchLine* line);
    bool projectLineEndsOnSymmetryPlane(LcSketchLine* line);
    bool projectSelectedEndOnSymmetryPlane(LcSketchLine* line);

    // Divisions and geometry (LcPatchGeometry.cpp)
    void decreaseDivisions(bool shift);
    void increaseDivisions(bool shift);
    void setLineDivisions(int count, bool hovered);
    void updateLineDivisions(LcSketchLine* line);
    // True with a work mesh (also when nothing was added); `added` tells
    // whether any vertex or face went into the mesh.
    bool createGeometry(bool* added = nullptr);
    // Boundary vertices weld to `welds` (mesh vertices, then new ones of
    // earlier copies) and to this call's own new vertices.
    static void createPatchVertices(std::vector<LcSketchPolygon>& polygons,
                                    std::vector<LcMesh::Vertex>& newVertices, int firstIndex,
                                    LcPatchWeldIndex& welds);
    void createPatchFaces(const std::vector<LcSketchPolygon>& polygons,
                          std::vector<LcMesh::Face>& newFaces);
    void addGeometryToMesh(const std::vector<LcMesh::Vertex>& newVertices,
                           const std::vector<LcMesh::Face>& newFaces,
                           std::vector<int32_t>& touched);
    void createGeometryAction();

    // Optimisation of divisions (LcPatchOptimize.cpp)
    void optimizeForQuads();

    // State for the tests and the draw pass.
    LcSketch* getSketch() const { return sketch; }
    float getSpacing() const { return spacing; }
    int getEditMode() const { return editMode; }
    int getDefaultNumDivisions() const { return defaultNumDivisions; }
    uint32_t getLoftLineId() const { return loftLineId; }
    int getHoverKind() const { return hoverKind; }
    int getHoverIndex() const { return hoverIndex; }
    bool isLeftHeld() const { return leftHeld; }
    bool isBorderVertexFound() const { return borderVertexFound; }
    int getBorderVertex() const { return borderVertex; }

private:
    friend class LcPatchToolUndoCommand;
    friend class LcPatchDivisionUndoCommand;

    LcMesh* workMesh() const;
    void backup();
    // A copy of the network as it is now.
    std::shared_ptr<const LcSketch> networkCopy() const;
    void pushStep(const QString& text);
    void clearHover();
    void deselect();
    void setEditMode(int mode);
    void dbg(const QString& text) const;
    void stepDivisions(int delta);
    void stepPolygonPattern(uint32_t id, bool forward);
    bool stepLineDivisions(LcSketchLine* line, int delta, bool hovered);
    // Sets the line's count and patterns its polygons again as one step
    // (logged with `message`, undone as `text`).
    void changeLineDivisions(LcSketchLine* line, int count, const char* message, const QString& text);
    void setDefaultDivisionsWidget(int value);
    void finishNewLine(LcSketchLine* line);
    void smoothSelected();
    void clearLinesState();
    void resampleLine(LcSketchLine* line, float distance);
    int findBorderVertexNear(const Point3& point, float radius) const;
    bool placeOnSymmetryPlane(LcSketchLine* line, const std::vector<int>& indices);
    LcSketchLine* lineAt(int index) const;
    // selectedLine while it is still one of the sketch's lines, else null.
    LcSketchLine* liveSelectedLine() const;
    int lineIndex(const LcSketchLine* line) const;
    void releaseFreeHand(bool overReference);
    void releaseStraight(int x, int y);
    void releaseWeld();
    void releaseIntersect();
    void moveHover(int x, int y);
    void moveStroke();

    // Drawing (LcPatchDraw.cpp)
    void applyLineStyle(const LcSketchLine* line);
    void drawActive();
    void drawInactive();
    void drawOverlay();
    // Logs a GL error or an attribute stack not back at its depth.
    void checkGl(const char* where, int startDepth);

    LcMesh* mesh = nullptr;
    LcSketch* sketch = nullptr;
    LcBrush* brush = nullptr;
    int editMode = 0;
    bool quiet = true;

    Point3 cursorPoint, cursorNormal;
    Point3 lastAddedPoint;
    float strokeGap = 0.0f;
    bool leftHeld = false;
    // This tool's own left press began the gesture a release may end.
    bool leftPressSeen = false;
    bool middleHeld = false;
    bool shiftAtPress = false;
    int erasedPoints = 0;
    int lineMode = 0;
    int straightState = 0;
    float straightStartWindow[2] = {0, 0};
    float straightCurrentWindow[2] = {0, 0};
    Point3 straightStart, straightStartNormal, straightEnd, straightEndNormal;
    int straightStartLine = -1, straightStartPoint = -1;
    int startVertex = -1, endVertex = -1;
    bool borderVertexFound = false;
    int borderVertex = -1;
    Point3 borderVertexPosition, borderVertexNormal;
    bool highlightFound = false;
    int highlightLine = -1, highlightPoint = -1;
    bool highlightAdded = false;
    int strokeStartLine = -1, strokeStartPoint = -1;
    int hoverKind = 0, hoverIndex = -1, hoverPoint = -1;
    bool shiftTargetFound = false;
    int shiftTargetLine = -1, shiftTargetPoint = -1;
    int targetLine = -1;
    bool crossingFound = false;
    Point3 crossingPoint, crossingOnActive, crossingOnTarget;
    int activeSegment[2] = {0, 0};
    int targetSegment[2] = {0, 0};
    std::vector<int> smoothIndices;
    LcSketchLine* selectedLine = nullptr;
    float spacing = 0.01f;
    int defaultNumDivisions = 4;
    float smoothing = 0.0f, brushSmoothing = 0.0f;
    int brushRadius = 30;
    bool brushShown = false;
    bool alwaysShow = false, allowGeometryLines = true, projectLines = false, screenProject = false;
    bool loft = false, loftAuto = false, loftAutoFromFirst = false, loftConstrain = false,
         loftAllowGeometryLines = false;
    int loftNumDivisions = 4;
    uint32_t loftLineId = 0;
    uint32_t savedLoftLineId = 0;
    // The network as the last backup took it: the state before of the next
    // recorded edit.
    std::shared_ptr<const LcSketch> backupNetwork;
    // The last recorded edit's state after while the live network still is
    // that state (every change to the network starts with a backup, so the
    // next backup's copy is it): filled by that copy or by an undo.
    std::weak_ptr<LcPatchNetworkSlot> liveAfter;
    float loftFirstDivLen = -1.0f;
    bool weldToggle = false, intersectToggle = false;
    QColor workMeshColor, guideLinesColor, selectedGuideLinesColor, loftGuideLinesColor,
        guidePointsColor, selectedGuidePointsColor, guideSelectedPointsColor;
    float guidesPointSize = 4, guidesSelectedPointSize = 6, guidesSelectedEndsPointSize = 10,
          guidesLineWidth = 2, guidesSelectedLineWidth = 3, highlightPointSize = 10,
          highlightLineWidth = 3;
    QCursor* weldCursor = nullptr;
    QCursor* intersectCursor = nullptr;

    // Window positions (x, y from the bottom) written by the draw pass; a
    // polygon's slot is valid only once a pass has projected its centre.
    struct WindowSlot
    {
        uint32_t id = 0;
        Point3 window;
        bool valid = false;
    };
    std::vector<WindowSlot> lineWindows, vertexWindows, polygonWindows;
};

// A recorded state of the patch network, shared by the step it ends and the
// step it starts; empty while it is still the tool's live network.
struct LcPatchNetworkSlot
{
    std::shared_ptr<const LcSketch> network;
};

// One edit of the patch network: whole copies of the sketch before (its
// backup state) and after, and the loft line id before and after. A step's
// state after is the next step's state before: the two share one copy, made
// when the next edit backs the network up (or when the step is undone
// first), so an edit copies the network once.
class LcPatchToolUndoCommand : public LcToolUndoCommand
{
public:
    LcPatchToolUndoCommand(const QString& text, LcPatch* tool, LcSketch* sketch);
    ~LcPatchToolUndoCommand() override;
    void undo() override;
    void redo() override;

private:
    void restore(const LcSketch* from, uint32_t loftId);
    LcPatch* patch = nullptr;
    LcSketch* sketch = nullptr;
    std::shared_ptr<const LcSketch> before;
    std::shared_ptr<LcPatchNetworkSlot> after;
    uint32_t loftBefore = 0;
    uint32_t loftAfter = 0;
};
