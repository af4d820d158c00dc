#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"

#include <QColor>

#include <cstdint>
#include <utility>
#include <vector>

class LcMesh;

// The "Bridge" tool; works on objects of class "LcMesh". It closes gaps
// between open borders of the work mesh: edges between the two free border
// vertices nearest to the cursor (a drag lays a ladder), quads between the
// four nearest, and rows of new vertices beside a border, either following
// a drag along it or a straight screen line from one border vertex to
// another along the border path between them. With symmetry on every
// bridge is repeated on the mirrored border.
class LcBridge : public LcTool
{
    Q_OBJECT
public:
    LcBridge(const QString& id, const QString& displayName, LcConnection* connection,
             QObject* parent = nullptr);

    enum Kind
    {
        KindEdges = 0,
        KindFaces = 1,
        KindLine = 2,
        KindStraightLine = 3
    };

    // One point of a row: where the row vertex goes, the border vertex it
    // stands beside and the row vertex made for it.
    struct BridgePoint
    {
        Point3 position;
        Point3 normal;
        int32_t borderVertex = -1;
        int32_t createdVertex = -1;
        bool onVertex = false;
    };

    void onBoolChanged(const QString& name, bool value) override;
    void activated() override;
    void deactivated() override;
    void deactivating() override;
    void leftButtonPressed(int x, int y) override;
    void leftButtonReleased(int x, int y) override;
    void middleButtonPressed(int x, int y) override;
    void middleButtonReleased(int x, int y) override;
    void rightButtonPressed(int x, int y) override;
    void rightButtonReleased(int x, int y) override;
    void mouseMoved(int x, int y, bool left, bool right, bool middle) override;
    void draw(int pass) override;
    void reset() override;
    void undoStackChanged(bool undone) override;

    int findNearestFreeBorderVertex(const Point3& point) const;
    int findMirroredVertex(int vertex) const;
    void mirrorCandidates();
    bool isAlreadyBridged(int a, int b) const;
    bool bridgeEdges(const Point3& point, bool commit);
    bool bridgeFaces(int x, int y, const Point3& point, bool commit);
    void orderQuadCorners();
    bool isInsideQuad(int x, int y) const;

    // Rows (LcBridgeRows.cpp)
    void updateLineVertex(const Point3& point);
    void addStrokePoint(const Point3& position, const Point3& normal);
    void addLinePoint(bool final);
    void sampleStraightLine();
    // Builds the rows of the line points; true when it added a vertex or an edge.
    bool buildLineRow();

    int getKind() const { return kind; }
    const int* getCandidates() const { return candidates; }

private:
    LcMesh* currentMesh() const;
    void clearVertexMarks();
    void lineKindMove(int x, int y);
    void straightKindMove(int x, int y);
    bool buildRow(std::vector<BridgePoint>& points);
    void drawStroke();
    void drawLinePoints();
    void drawVertexPoint(int vertex, float size);
    // The mesh's border vertices in index order, found again only when the
    // mesh may have changed (another mesh, other element counts, a step
    // pushed, undone or redone, the tool chosen again): every pointer move
    // searches its nearest free border vertices among them, not among all
    // vertices.
    const std::vector<int32_t>& borderVertices() const;

    LcMesh* mesh = nullptr;
    int kind = KindEdges;
    int heldButton = 0;
    bool changed = false;
    // The left press of this gesture found a mesh and the reference surface
    // and took the mesh backup; without it the gesture edits nothing.
    bool gestureStarted = false;
    int candidates[4] = {-1, -1, -1, -1};
    int mirroredCandidates[4] = {-1, -1, -1, -1};
    std::vector<std::pair<int, int>> bridgedPairs;

    std::vector<BridgePoint> strokePoints, mirroredStrokePoints;
    std::vector<BridgePoint> linePoints, mirroredLinePoints;
    int currentVertex = -1, mirroredVertex = -1;
    int previousVertex = -1, previousMirroredVertex = -1;
    bool onVertex = false;

    bool straightUnderWay = false;
    float startWindow[2] = {0, 0}, endWindow[2] = {0, 0}, currentWindow[2] = {0, 0};  // GL y
    Point3 startPoint, startNormal, endPoint, endNormal;
    int startVertex = -1, mirroredStartVertex = -1, endVertex = -1, mirroredEndVertex = -1;
    bool startOnVertex = false, endOnVertex = false;
    std::vector<int32_t> startPredecessors, mirroredStartPredecessors;

    Point3 cursorHit, cursorNormal;
    QColor guideLinesColor;

    mutable std::vector<int32_t> borderList;
    mutable const LcMesh* borderListMesh = nullptr;
    mutable size_t borderListCounts[4] = {0, 0, 0, 0};
    mutable bool borderListValid = false;
};
