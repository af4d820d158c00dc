#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"

#include <cstdint>
#include <vector>

class LcMesh;
class LcToolManipulator;

// The "Extrude" tool; works on objects of class "LcMesh". Border edges are
// selected by clicks (Shift and Control variants) or whole borders by a
// double click; a manipulator on one selected edge has an outward (green)
// and a normal (blue) handle. Dragging a handle copies the selected border,
// joins copies and sources by rails so that the face search closes one quad
// per edge, and moves the copies: projected onto the surface after every
// step (Crawl), once at the release (Project Back) or never (Free Move).
class LcExtrude : public LcTool
{
    Q_OBJECT
public:
    LcExtrude(const QString& id, const QString& displayName, LcConnection* connection,
              QObject* parent = nullptr);
    ~LcExtrude() override;

    struct EdgeFrame
    {
        int32_t edge = -1;
        int32_t face = -1;
        int32_t firstVertex = -1;
        int32_t secondVertex = -1;
        Point3 midpoint;
        Point3 xAxis;
        Point3 yAxis;
        Point3 normal;
    };

    struct VertexRecord
    {
        int32_t edge1 = -1;
        int32_t edge2 = -1;
        int32_t neighbour1 = -1;
        int32_t neighbour2 = -1;
        int32_t edge1IsFrameEdge = 0;
        int32_t edge2IsFrameEdge = 0;
        int32_t vertex = -1;
        int32_t newVertex = -1;
        Point3 position;
        Point3 xAxis;
        Point3 yAxis;
        Point3 normal;
    };

    // Fields of LcMesh::Vertex::toolData holding the extrusion's links.
    enum Link
    {
        LinkSource = 0,      // a copy's source vertex
        LinkNeighbour1 = 1,  // the source's first neighbour along the border
        LinkNeighbour2 = 2,
        LinkFlag1 = 3,       // the first border edge is the frame edge
        LinkFlag2 = 4,
        LinkCopy = 5         // a source's copy
    };

    void onBoolChanged(const QString& name, bool value) override;
    void activated() override;
    void deactivated() override;
    void deactivating() override;
    void mouseDoubleClicked(int x, int y) override;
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

    // Extrusion geometry (headless over the mesh and the scene's queries).
    bool makeEdgeFrame(int edge, EdgeFrame& frame) const;
    int findEdgeFrame(int edge) const;
    void findSelectedBorderEdges(int vertex, int& edge1, int& edge2) const;
    bool makeVertexRecord(int vertex, VertexRecord& record) const;
    void setupFrame(int edge);
    void buildExtrudeData();
    void extrudeSelection(float distance);
    void moveNewVertices(const Point3& direction, float distance);
    void projectNewVertices();
    void updateVertexFrames();
    void finishExtrusion();

    void pickHoverEdges(const Point3& hit);
    int pickBorderEdge(const Point3& windowPoint, float& squaredDistance);
    void selectBorderLoop(int edge);

    // State read by tests.
    LcToolManipulator* getManipulator() const { return manipulator; }
    bool isManipulatorShown() const { return manipulatorShown; }
    bool isExtruded() const { return extruded; }
    int getMode() const { return mode; }
    int getHoverEdge() const { return hoverEdge; }
    int getFrameEdge() const { return frameEdge; }
    const std::vector<EdgeFrame>& getEdgeFrames() const { return edgeFrames; }
    const std::vector<VertexRecord>& getVertexRecords() const { return vertexRecords; }

private:
    LcMesh* currentMesh() const;
    bool validEdge(int e) const;

    LcMesh* mesh = nullptr;
    int buttonState = 0;
    LcToolManipulator* manipulator = nullptr;
    Point3 grabPoint;
    Point3 dragPoint;
    bool selectionChanged = false;
    bool afterDoubleClick = false;
    int hoverEdge = -1;
    int mirrorHoverEdge = -1;
    int frameEdge = -1;
    int frameNewEdge = 0;
    bool manipulatorShown = false;
    bool extruded = false;
    std::vector<EdgeFrame> edgeFrames;
    std::vector<VertexRecord> vertexRecords;
    int mode = 0;
};
