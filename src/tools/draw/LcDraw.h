#pragma once

#include "common/Point3.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcTool.h"

#include <QColor>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class LcBrush;
class LcMesh;
class LcSketch;
class LcSketchLine;
class LcSketchOld;
class QObject;

// The "Draw" tool; works on objects of class "LcMesh". The user sketches
// free-hand lines on the reference surface in the tool's own sketch (plain,
// loft and sweep lines) and turns the whole drawing into vertices and edges
// of the mesh in one step: plain lines become edge chains split at their
// crossings, plain lines crossing a loft line become rings joined into a
// grid, sweep lines grow closed rings around the surface. Every change of
// the drawing is one undo step holding whole copies of the sketch.
class LcDraw : public LcTool
{
    Q_OBJECT
public:
    LcDraw(const QString& id, const QString& displayName, LcConnection* connection,
           QObject* parent = nullptr);
    ~LcDraw() override;

    enum Mode
    {
        ModeDraw = 0,
        ModeWeld = 1,
        ModeIntersect = 2
    };
    enum LineType
    {
        PlainLine = 0,
        LoftLine = 1,
        SweepLine = 2
    };
    // The ten scratch recorders of the build.
    enum Recorder
    {
        Strokes = 0,
        LoftCrossings = 1,
        PlainCrossings = 2,
        SweepStartPoints = 3,
        SweepFrames = 4,
        Rings = 5,
        ResampledRings = 6,
        RecorderCount = 10
    };
    // Stroke data words of the build.
    enum StrokeWord
    {
        WordType = 0,
        WordSection = 1,
        WordCrossings = 4,
        WordSource = 5
    };

    struct SweepWalker
    {
        Point3 position;
        Point3 normal;
        Point3 direction;
        Point3 axis;
        bool done = false;
        int sampleIndex = 0;
        int group = 0;
        Point3 startPoint;
        Point3 planeNormal;
        std::vector<Point3> positions;
        std::vector<Point3> normals;
        bool valid = true;
    };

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
    void draw(int pass) override;
    void reset() override;

    // The line's "type" (0 plain, 1 loft, 2 sweep); a line without one gets 0.
    static int getLineType(LcSketchLine* line);
    static void setLineType(LcSketchLine* line, int type);
    void readColors();
    // Every line's display points resampled to the point count.
    void resampleLines();
    // The mirrored copy of the line (the active line when null) as a new
    // line; false without symmetry or without a line.
    bool addMirroredLine(LcSketchLine* line = nullptr);
    // Builds the drawing into the work mesh (build on) or only computes the
    // preview (build off). True when geometry was added.
    bool buildGeometry(bool build);

    LcSketch* getSketch() const { return sketch; }
    LcSketchOld* recorder(int index) const { return recorders[size_t(index)]; }
    int getMode() const { return mode; }
    int getNewLineType() const { return newLineType; }
    float getPointSpacing() const { return pointSpacing; }
    bool isBuilding() const { return building; }
    // The work mesh while it is still the tool's object and in the scene.
    LcMesh* getWorkMesh() const;
    // Called once per progress update of a build (tests reach into a build
    // running the event loop through it).
    std::function<void()> progressHook;

    // Build stages (LcDrawBuild.cpp, LcDrawSweeps.cpp)
    void transferSketch();
    void detectLofts(bool build);
    void addLoftRing(int previous, int line);
    void findCrossings(bool build);
    void intersectLines();
    void sampleUncrossedLines(bool build);
    void createSweeps(bool build);
    void buildSweepFrames();
    void stepWalkers();
    int activeWalkerCount() const;
    bool walkEnds(SweepWalker& walker);
    void mergeResults();
    void stitchResults();

private:
    void updatePointSpacing();
    void pushStep(const char* text);
    void setMode(int newMode);
    void setModeButtons(bool weld, bool intersect);
    void deselectActiveLine();
    void refreshNormals(LcSketchLine* line);
    void apply();
    void progress(const QString& text, int value);
    void endProgress();
    int indexOfActiveLine() const;
    LcSketchLine* lineAt(int index) const;

    // Gestures (LcDrawInput.cpp)
    void hoverMove();
    void strokeMove();
    void releaseSection(int x, int y);
    void releaseStroke();
    void releaseWeld();
    void releaseIntersect();

    // Display (LcDrawDisplay.cpp)
    void drawLines();
    void drawWindowPass();
    void drawScenePass();
    void setColor(const QColor& color, float alpha = 1.0f);

    LcMesh* workMesh = nullptr;
    LcSketch* sketch = nullptr;
    LcBrush* brush = nullptr;
    std::array<LcSketchOld*, RecorderCount> recorders{};
    std::vector<SweepWalker> walkers;

    int mode = ModeDraw;
    int newLineType = PlainLine;
    Point3 cursorPoint, cursorNormal, lastPoint;
    float distanceSinceLast = 0.0f;
    float pointSpacing = 0.1f;
    bool drawing = false;
    bool brushStroke = false;
    bool middleHeld = false;
    int deletedPoints = 0;
    int sectionState = 0;
    float sectionStart[2] = {0, 0};
    float sectionEnd[2] = {0, 0};
    float cursorWindow[2] = {0, 0};
    // Whether this left gesture's press began a stroke or a section drag; a
    // release whose press began neither edits nothing.
    bool pressStartedGesture = false;

    bool nearFound = false;
    int nearLine = -1, nearPoint = -1;
    bool joined = false;
    bool hoveredFound = false;
    int hoveredLine = -1, hoveredPoint = -1;
    bool vertexSnap = false;
    uint32_t snapMesh = 0;
    int snapVertex = -1;
    Point3 snapPosition;
    bool brushFound = false;
    int brushLine = -1, brushPoint = -1;
    bool brushShown = false;
    int targetLine = -1;
    bool crossing = false;
    Point3 crossingPoint;
    int crossingA0 = 0, crossingA1 = 0, crossingB0 = 0, crossingB1 = 0;
    Point3 crossingNearA, crossingNearB;
    bool weldLock = false;
    std::vector<LcSketchLine*> selectedLines;
    std::vector<int> frozenPoints;
    std::vector<std::array<int32_t, 4>> joinedPairs;

    // Options
    float smoothing = 0.0f;
    float brushSmoothing = 0.0f;
    int pointCount = 10;
    int sweepSteps = 8;
    bool autoInvert = true;
    bool forceStartEnd = false;
    int brushRadius = 40;
    float crossingTolerance = 0.0f;
    float mergeDistance = 0.0f;

    // The build
    bool building = false;
    bool geometryAdded = false;
    int vertexCountBefore = 0;
    int vertexCountAfter = 0;
    int mergedWelds = 0;  // the merge's welds, until the stitch finishes both
    QObject* inputGuard = nullptr;

    QColor selectedLinesColor, gradientColor1, gradientColor2, loftColor, sweepColor, pointsColor,
        selectedPointsColor, targetColor;
    float pointSize = 4, selectedPointSize = 6, selectedEndsPointSize = 10, lineWidth = 2,
          selectedLineWidth = 3, highlightPointSize = 10, highlightLineWidth = 3;

    QCursor* drawCursor = nullptr;
    QCursor* weldCursor = nullptr;
    QCursor* intersectCursor = nullptr;
};

// One edit of the Draw tool's lines: whole copies of its sketch before (its
// backup state) and after (its current state).
class LcDrawToolUndoCommand : public LcToolUndoCommand
{
public:
    LcDrawToolUndoCommand(const QString& text, LcDraw* tool, LcSketch* sketch);
    ~LcDrawToolUndoCommand() override;
    void redo() override;
    void undo() override;

private:
    void restore(const LcSketch* from);
    LcDraw* draw = nullptr;
    LcSketch* sketch = nullptr;
    LcSketch* before = nullptr;
    LcSketch* after = nullptr;
};
