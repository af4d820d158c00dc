#pragma once

#include "common/Point3.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcTool.h"

#include <QColor>

#include <array>
#include <cstdint>
#include <vector>

class LcBrush;
class LcSketch;
class LcSketchLine;

// The "ReferenceGuides" tool ("Guide Lines"); works on objects of class
// "LcReferenceMesh". It draws and edits the scene's guide lines (the lines of
// the scene's main sketch): strokes sampled on the reference surface that
// snap to other lines and to border vertices of visible meshes, continued,
// closed, welded, intersected, cut, smoothed, mirrored, projected onto the
// symmetry plane and deleted; a drag off the surface turns the closed
// sections of the view plane through it into lines. Every change is one undo
// step holding whole copies of the sketch.
class LcReferenceGuides : public LcTool
{
    Q_OBJECT
public:
    LcReferenceGuides(const QString& id, const QString& displayName, LcConnection* connection,
                      QObject* parent = nullptr);
    ~LcReferenceGuides() override;

    enum Mode
    {
        ModeNormal = 0,
        ModeWeld = 1,
        ModeIntersect = 2
    };

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onIntChanged(const QString& name, int value) override;
    void onFloatChanged(const QString& name, float value) override;
    void onPropertyChanged(const QString& name) override;
    void activated() override;
    void deactivating() override;
    void deactivated() override;
    void ctrlPressed() override;
    void ctrlReleased() override;
    void deletePressed() override;
    void escapePressed() override;
    void leftButtonPressed(int x, int y) override;
    void leftButtonReleased(int x, int y) override;
    void middleButtonPressed(int x, int y) override;
    void middleButtonReleased(int x, int y) override;
    void rightButtonPressed(int x, int y) override;
    void mouseMoved(int x, int y, bool left, bool right, bool middle) override;
    void preferenceChanged(const QString& name) override;
    void draw(int pass) override;
    void reset() override;

    // Colours, sizes, always-show and the smoothing and brush options; ends a
    // section stroke.
    void readColors();
    // The mirrored copy of the line (the active line when null) as a new
    // line; false without symmetry or without a line.
    bool addMirroredLine(LcSketchLine* line = nullptr);
    // Every sample to the nearest point of the visible reference meshes.
    void projectLineOnReference(LcSketchLine* line);
    // The stroke sampling distance in scene units.
    float getPointSpacing() const { return pointSpacing; }
    int getMode() const { return mode; }
    int getSectionState() const { return sectionState; }
    LcSketch* getSketch() const { return sketch; }
    const std::vector<LcSketchLine*>& getSelectedLines() const { return selectedLines; }
    // {sample on the other line, other line, sample on the drawn line, drawn line}
    const std::vector<std::array<int32_t, 4>>& getJoinRecords() const { return joinRecords; }

private:
    void updatePointSpacing();
    void pushStep(const char* text);
    void setMode(int newMode);
    void deselectActiveLine();
    void findVertexSnap();
    void smoothSelectedLines();
    // Drops selected lines the sketch no longer holds: lines also leave it
    // behind the tool's back (a new or opened scene, another tool's step).
    void forgetRemovedLines();
    void endStroke();
    int indexOfActiveLine() const;

    // Gestures (LcReferenceGuidesGestures.cpp)
    void hoverSnap();
    void strokeMove();
    void releaseSection();
    void releaseWeld();
    void releaseIntersect();

    // Drawing (LcReferenceGuidesDraw.cpp)
    void drawLines(bool active);
    void drawMarkers();
    void drawWindowOverlays();
    float lineWidthOf(const LcSketchLine* line, float width) const;

    LcSketch* sketch = nullptr;  // the scene's main sketch, not owned
    LcBrush* brush = nullptr;
    int mode = ModeNormal;
    float pointSpacing = 0.0f;
    float distanceFromLastPoint = 0.0f;
    bool drawing = false;
    bool shiftAtPress = false;
    bool middleButton = false;
    int deletedEndPoints = 0;
    // Whether this left gesture's press began a stroke or a section stroke;
    // a release whose press began neither edits nothing.
    bool pressStartedGesture = false;

    int sectionState = 0;  // 0 none, 1 under way, 2 finished
    float pressWindow[2] = {0, 0};    // x, GL y
    float currentWindow[2] = {0, 0};
    float releaseWindow[2] = {0, 0};

    Point3 cursorHit;
    Point3 cursorNormal;
    Point3 lastPoint;

    bool lineSnapFound = false;
    int snapLine = -1;
    int snapSample = -1;
    bool snapTaken = false;

    bool shiftFound = false;
    int shiftLine = -1;
    int shiftSample = -1;
    bool brushShown = false;

    bool vertexSnapFound = false;
    uint32_t vertexSnapObject = 0;
    int vertexSnapIndex = -1;
    Point3 vertexSnapPosition;

    int weldTarget = -1;

    bool crossingFound = false;
    int crossingA0 = -1, crossingA1 = -1, crossingB0 = -1, crossingB1 = -1;
    Point3 crossingNearA, crossingNearB, crossingPoint;

    std::vector<std::array<int32_t, 4>> joinRecords;
    std::vector<int> fixedSamples;
    std::vector<LcSketchLine*> selectedLines;

    int brushRadius = 30;
    float smoothing = 0.0f;
    float brushSmoothing = 0.0f;

    bool alwaysShow = false;
    QColor linesColor, linesColorNotActive, selectedLinesColor, pointsColor, selectedPointsColor,
        targetColor;
    float pointSize = 4, selectedPointSize = 6, selectedEndsPointSize = 10, lineWidth = 2,
          selectedLineWidth = 3, highlightPointSize = 10, highlightLineWidth = 3;

    QCursor* weldCursor = nullptr;
    QCursor* intersectCursor = nullptr;
};

// One sketch edit of the Guide Lines tool: whole copies of the sketch before
// (its backup state) and after (its current state).
class LcReferenceGuidesToolUndoCommand : public LcToolUndoCommand
{
public:
    LcReferenceGuidesToolUndoCommand(const QString& text, LcReferenceGuides* tool, LcSketch* sketch);
    ~LcReferenceGuidesToolUndoCommand() override;
    void redo() override;
    void undo() override;

private:
    void restore(const LcSketch* from);
    LcReferenceGuides* guides = nullptr;
    LcSketch* sketch = nullptr;
    LcSketch* before = nullptr;
    LcSketch* after = nullptr;
};
