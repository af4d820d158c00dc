#pragma once

#include "common/Point3.h"
#include "sketch/LcPatchPattern.h"
#include "sketch/LcSketchLine.h"
#include "sketch/Patch.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class LcInterfaceServices;
class LcScene;

struct LcSketchVertex
{
    Point3 position;
    Point3 normal;
    uint32_t id = 0;
    std::vector<int32_t> lineIds;
};

// A list of indices for each patch vertex, held in one block: copying a
// polygon (each step's backup and undo state copy every polygon) takes two
// allocations for it, not two per vertex.
class LcIndexLists
{
public:
    class Range
    {
    public:
        Range(const int32_t* first, const int32_t* last) : first(first), last(last) {}
        const int32_t* begin() const { return first; }
        const int32_t* end() const { return last; }
        size_t size() const { return size_t(last - first); }
        bool empty() const { return first == last; }
        int32_t operator[](size_t i) const { return first[i]; }

    private:
        const int32_t* first;
        const int32_t* last;
    };

    size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    bool empty() const { return size() == 0; }
    Range operator[](size_t i) const
    {
        return Range(values.data() + offsets[i], values.data() + offsets[i + 1]);
    }
    void clear()
    {
        offsets.clear();
        values.clear();
    }
    void assign(const std::vector<std::vector<int32_t>>& lists)
    {
        offsets.assign(1, 0);
        values.clear();
        for (const std::vector<int32_t>& list : lists)
        {
            values.insert(values.end(), list.begin(), list.end());
            offsets.push_back(int32_t(values.size()));
        }
    }
    bool operator==(const LcIndexLists& other) const
    {
        return offsets == other.offsets && values == other.values;
    }

private:
    std::vector<int32_t> offsets;
    std::vector<int32_t> values;
};

// A closed cycle of two to six lines with its boundary, pattern and patch.
struct LcSketchPolygon
{
    uint32_t id = 0;
    std::vector<int32_t> vertexIds;
    std::vector<int32_t> lineIds;
    std::vector<int32_t> orientedVertexIds;
    std::vector<int32_t> orientedLineIds;
    Point3 center;
    Point3 normal;
    bool selected = false;
    std::vector<std::vector<Point3>> sidePoints;
    std::vector<std::vector<Point3>> sideNormals;
    std::vector<bool> sideIsGeometry;
    std::vector<LcPatchVertex> patchVertices;
    std::vector<LcPatchQuad> patchQuads;
    LcIndexLists vertexFaces;
    LcIndexLists vertexNeighbours;
    bool hasPatch = true;
    bool enabled = true;
    LcPatchPattern pattern;
    std::vector<LcPatchSide> generatorSides;
    // Generator side whose first point the odd-boundary fix doubled, -1 none:
    // its generator positions are one ahead of the polygon side's points.
    int32_t doubledSide = -1;

    void relaxPatch(float blend);
    void updatePatchNormals();
    void buildPatchAdjacency();
    void updateCenter();
    void turn();
    // Index into sidePoints[side] of a generator side position.
    int sidePointIndex(int side, int generatorPosition) const;
};

// Lines on the reference surface; in the patch tool also the network of
// their end vertices and the polygons they enclose.
class LcSketch : public QObject
{
    Q_OBJECT

private:
    // The network as the last search left it: each vertex's lines, each
    // line's end vertices and each polygon's vertices (as sets).
    struct NetworkRecord
    {
        bool valid = false;
        std::vector<std::pair<uint32_t, std::vector<int32_t>>> vertexLines;
        std::vector<std::array<uint32_t, 3>> lineEnds;
        std::vector<std::pair<uint32_t, std::vector<int32_t>>> polygonVertices;
    };

public:
    LcSketch(LcInterfaceServices* interface, QObject* parent);
    ~LcSketch() override;

    LcInterfaceServices* interface = nullptr;
    LcScene* scene = nullptr;
    std::vector<LcSketchLine*> lines;
    LcSketchLine* activeLine = nullptr;
    int32_t pickedPointIndex = -1;
    std::vector<LcSketchLine*> backupLines;
    int32_t backupActiveLineIndex = -1;
    bool projectPatch = true;
    std::vector<LcSketchVertex> vertices;
    std::vector<LcSketchVertex> backupVertices;
    std::vector<LcSketchPolygon> polygons;
    std::vector<LcSketchPolygon> backupPolygons;
    float vertexMergeDistance = 0.0f;
    int32_t nextLineId = 1;
    int32_t backupNextLineId = 1;
    int32_t nextVertexId = 1;
    int32_t backupNextVertexId = 1;
    int32_t nextPolygonId = 1;
    int32_t backupNextPolygonId = 1;
    bool tracePolygons = false;
    bool quiet = true;
    bool allowTriangles = true;
    int32_t relaxIterations = 10;
    float borderBlend = 1.0f;
    // rebuildNetwork(line) searches only around the line's polygons when the
    // network is as the last search left it; off, it searches the whole
    // network (the same polygons, slower).
    bool localSearch = true;

    // Receives the trace and warning lines (the owner routes them to the
    // log); nothing is written without it.
    std::function<void(const QString&)> logSink;

    // Lines
    LcSketchLine* createLine(uint8_t type, bool makeActive, uint32_t id);
    LcSketchLine* findLineById(uint32_t id) const;
    void setActiveLine(int pointIndex, LcSketchLine* line);
    int activeLineIndex() const;
    LcSketchLine* findLineNear(const Point3& position, float radius);
    bool deleteLine(LcSketchLine* line);
    int deleteShortLines(int minSamples);
    int deleteLinesWithoutPolygons();
    LcSketchLine* splitLine(LcSketchLine* line, int index);
    bool splitLinesAtMarkedPoints();
    void orientLineToScreenPoint(const Point3& windowPoint, LcSketchLine* line);
    float minSegmentLength() const;
    void clear();

    // Nearest-point queries
    bool findClosestLinePoint(const Point3& position, int& outLineIndex, int& outPointIndex, float radius,
                              bool endsOnly, float endWeight);
    bool findClosestLinePointInList(const Point3& position, int& outLineIndex, int& outPointIndex, float radius,
                                    bool endsOnly, bool inList, const std::vector<LcSketchLine*>& list,
                                    float endWeight);
    bool findClosestPointOnLine(const Point3& position, int& outPointIndex, float radius, bool endsOnly,
                                const LcSketchLine* line, float endWeight);
    bool findClosestLinePointById(const Point3& position, int& outLineIndex, int& outPointIndex, float radius,
                                  bool endsOnly, bool onlyThatLine, uint32_t id, float endWeight);
    uint32_t findVertexIdAt(const Point3& position) const;

    // Network
    uint32_t addOrMergeVertex(const LcSketchSample& sample, const Point3& normal, int32_t lineId);
    void generateVertices();
    bool disconnectMovedLineEnds();
    // Vertices and polygons again after a change; `line`, when given, is the
    // one line that changed (its polygons are taken out first).
    void rebuildNetwork(LcSketchLine* line);
    // Creates a polygon for every cycle of three to six lines that matches
    // none yet, shortest cycles first, each vertex in list order.
    void detectPolygons();
    void addTwoSidedPolygons();
    uint32_t isDuplicatePolygon(const std::vector<int32_t>& vertexIds) const;
    void removeLinePolygons(LcSketchLine* line);
    const LcSketchVertex* findVertex(uint32_t id) const;
    // The threshold T: 0.0001 thousandths of the view unit in scene units.
    float threshold() const;

    // Backup and copies
    void backupState();
    void clearBackupLines();
    void copyTo(LcSketch* target) const;
    void copyBackupTo(LcSketch* target) const;
    // copyBackupTo without copying: the remembered state goes to the target
    // and the backup is left empty.
    void moveBackupTo(LcSketch* target);
    // What copying this sketch's own state back onto it from a copy leaves
    // behind, without the copy: no backup and no line flagged active (the
    // active line itself stays).
    void settleAsCopied();

    // What rebuilding the network after a change to one line's division
    // count changed, held as two states: the line's division points, every
    // line's polygons and end vertices, the vertex list, the polygons only
    // that state has (with their places in the list) and the counters.
    // Polygons the rebuild left alone are in neither: a division step's
    // undo puts one state back without copying the network.
    struct LineRebuild
    {
        struct LineLinks
        {
            std::vector<int32_t> polygonIds;
            uint32_t startVertexId = 0;
            uint32_t endVertexId = 0;
        };
        struct State
        {
            int32_t numDivisions = 0;
            std::vector<LcSketchDivisionPoint> points;
            std::vector<LineLinks> lines;
            std::vector<LcSketchVertex> vertices;
            std::vector<uint32_t> polygonIds;
            std::vector<std::pair<size_t, LcSketchPolygon>> polygons;
            int32_t nextLineId = 1;
            int32_t nextVertexId = 1;
            int32_t nextPolygonId = 1;
            float vertexMergeDistance = 0.0f;
            uint32_t activeLineId = 0;
            NetworkRecord settled;
        };
        uint32_t lineId = 0;
        // The ids of the lines in list order, the same in both states.
        std::vector<uint32_t> lineIds;
        State before, after;
    };
    // The state before, taken just ahead of the change to `line`, and the
    // state after, taken once rebuildNetwork(line) has run.
    void recordLineRebuildBefore(LineRebuild& record, const LcSketchLine* line) const;
    void recordLineRebuildAfter(LineRebuild& record) const;
    // Puts the state before or after back, as a copy of the network in that
    // state would leave it (no backup, no line flagged active). False, with
    // nothing changed, when the network is not in the record's other state
    // (other lines, or other polygons).
    bool restoreLineRebuild(const LineRebuild& record, bool after);

    // Polygons and patches
    uint32_t createPolygon(const std::vector<int32_t>& vertexIds, const std::vector<int32_t>& lineIds);
    void updatePolygon(uint32_t id);
    void updateAllPolygons();
    bool isPolygonValid(uint32_t id) const;
    void removeInvalidPolygons();
    bool removePolygon(uint32_t id);
    LcSketchPolygon* findPolygon(uint32_t id);
    int polygonIndex(uint32_t id) const;
    bool hasPolygon(uint32_t id) const { return polygonIndex(id) >= 0; }
    uint32_t selectedPolygonId() const;
    void initPolygonPattern(uint32_t id);
    void buildPolygonPatch(uint32_t id);
    bool changePolygonPattern(uint32_t id, bool forward);
    void projectPolygonPatch(LcSketchPolygon& polygon);
    static bool hasEvenSegmentCount(const std::vector<LcPatchSide>& sides);
    static bool hasEvenSegmentCount(const std::vector<std::vector<Point3>>& sides);
    static int sideWithLongestSegment(const std::vector<LcPatchSide>& sides);

    // Drawing (LcSketchDraw.cpp). which: 0 every line, 1 the active line,
    // other values every line but the active one.
    void drawLines(bool asStrip, int which) const;
    void drawLinesGradient(bool asStrip, const Point3& startColor, const Point3& endColor, const LcSketchLine* line,
                           bool onlyThatLine) const;
    // The polygon as a fan from its centre, its outline (front faces as
    // lines) or, filled, both sides filled; the caller's polygon mode comes
    // back afterwards.
    void drawPolygonFan(const LcSketchPolygon& polygon, bool filled = false) const;
    void drawPolygonPatch(const LcSketchPolygon& polygon) const;

private:
    NetworkRecord settledNetwork;
    NetworkRecord recordNetwork() const;
    bool sameNetwork(const NetworkRecord& record, bool withPolygons) const;
    // The cycle search over the whole network, or over the vertices within
    // three lines of the touched ones.
    void searchNetwork(const std::vector<int32_t>* touchedVertexIds);

    void trace(const QString& text) const;
    void buildPolygonSides(LcSketchPolygon& polygon);
    void applyOddBoundaryFix(LcSketchPolygon& polygon);
    void generatePolygonPatch(LcSketchPolygon& polygon, bool solvePattern);
    void copyStateTo(LcSketch* target, const std::vector<LcSketchLine*>& sourceLines, int activeIndex,
                     const std::vector<LcSketchVertex>& sourceVertices,
                     const std::vector<LcSketchPolygon>& sourcePolygons, int32_t lineId, int32_t vertexId,
                     int32_t polygonId) const;
    bool closestAmong(const Point3& position, int& outLineIndex, int& outPointIndex, float radius, bool endsOnly,
                      float endWeight, const std::function<bool(const LcSketchLine*)>& takesPart);
};

int indexOfLine(const LcSketchLine* line, const std::vector<LcSketchLine*>& list);
void vectorRemoveValue(int32_t value, std::vector<int32_t>& list);
