#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"

#include <cstdint>
#include <limits>
#include <vector>

class LcMesh;
class LcScene;

// The "Cut" tool; works on objects of class "LcMesh". Cut points lie on
// existing vertices and edges; consecutive points become new edges, points
// on edges split them, and the new vertices are laid onto the reference
// surface. In lines mode each click adds a point and the edges the straight
// screen line from the previous point crosses are cut too; in free-hand mode
// a stroke adds a point on each edge it passes close to, and the release
// applies the cut. With symmetry on a mirrored path is cut in the same step.
class LcCut : public LcTool
{
    Q_OBJECT
public:
    LcCut(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);
    ~LcCut() override;

    struct CutPoint
    {
        int32_t index = -1;          // the vertex (onVertex) or the edge the point lies on
        int32_t resultVertex = -1;   // filled while the path is applied
        bool onVertex = false;
        int32_t cornerVertex = -1;   // filled while the path is applied
        Point3 position;
        Point3 normal;
        bool closing = false;        // repeats the first point
        int32_t mirrorEdge = -1;     // free hand: the mirror hover edge at the time
    };

    struct Crossing
    {
        bool crossed = false;
        Point3 position;
        Point3 normal;
    };

    struct StrokeSample
    {
        Point3 position;
        Point3 normal;
        int32_t edge = -1;
        float distance = std::numeric_limits<float>::infinity();
    };

    // --- Tool hooks -------------------------------------------------------------
    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void activated() override;
    void deactivated() override;
    void deletePressed() override;
    void escapePressed() override;
    void returnPressed() override;
    void leftButtonPressed(int x, int y) override;
    void leftButtonReleased(int x, int y) override;
    void middleButtonPressed(int x, int y) override;
    void middleButtonReleased(int x, int y) override;
    void rightButtonPressed(int x, int y) override;
    void rightButtonReleased(int x, int y) override;
    void mouseMoved(int x, int y, bool left, bool right, bool middle) override;
    void preferenceChanged(const QString& name) override;
    void draw(int pass) override;
    void reset() override;
    // An undo or redo renumbers the mesh under a pending path: drop it.
    void undoStackChanged(bool undone) override;

    // --- Path building and applying -------------------------------------------
    void readOptions();
    void computeCrossings();
    bool isMirrorCrossingWithinSegment(const Point3& crossing);
    bool addCutPoint(const Point3& position, const Point3& normal, int vertex, int edge,
                     std::vector<CutPoint>& target, bool allowMultisplit, bool exact);
    bool vertexSharesFaceWithLastPoint(int vertex, const std::vector<CutPoint>& target) const;
    bool edgeSharesFaceWithLastPoint(int edge, const std::vector<CutPoint>& target) const;
    int findTargetCrossedEdge(int vertex, int edge) const;
    bool findMultisplitPath(int candidateEdge, int startEdge, int targetEdge,
                            std::vector<int32_t>& chain, const std::vector<CutPoint>& target);
    float findShortestEdgePath(int startEdge, int targetEdge, int edgeCount, int faceCount,
                               const std::vector<CutPoint>& target, std::vector<int32_t>& chain);
    void addMultisplitCut(std::vector<int32_t>& chain, std::vector<CutPoint>& target);
    void sampleFreeHand(const Point3& hit, const Point3& normal);
    bool edgeSharesFaceWithLastEdge(int edge) const;
    void updateLastPoint(const Point3& hit, std::vector<CutPoint>& target);
    // Fills the points' corner and result vertices for the mesh as it is
    // now; false (nothing filled) when an index does not fit it.
    bool planCut(std::vector<CutPoint>& target) const;
    // Lays the vertices from `first` on onto the reference surface.
    static void layOntoSurface(LcMesh& mesh, int first);
    // Applies the path to the mesh; the caller rebuilds the render data.
    bool applyCut(std::vector<CutPoint>& target);
    // Applies the path and its mirror in one undo step; clears the path.
    void cut();

    // The edge whose window segment is nearest to the pixel (window y from
    // the top), its squared pixel distance in `squaredDistance`; -1 when
    // none counts. Reprojects the mesh's vertices. Also used by Slide.
    // With maxDepth, an edge whose picked spot lies farther along the view
    // ray than that (behind the surface under the pointer) does not count.
    static int pickNearestEdge(LcMesh& mesh, LcScene& scene, int x, int y, bool xRay,
                               float& squaredDistance,
                               float maxDepth = std::numeric_limits<float>::infinity());
    // How far along the view ray through the pixel an element may lie and
    // still be seen at the surface point under the pointer.
    float visibleDepthLimit(const Point3& hit, int x, int y);
    void pickUnderCursor(const Point3& hit);
    void pickMirrorUnderCursor(const Point3& mirroredHit);
    void pickFreeHandEdge(const Point3& hit);

    // --- State (read by the tests) ------------------------------------------------
    LcMesh* mesh = nullptr;
    int buttonState = 0;
    int mode = 1;  // 1 lines, 0 free hand
    std::vector<CutPoint> path;
    std::vector<CutPoint> mirrorPath;
    bool closed = false;
    std::vector<Crossing> crossings;
    std::vector<StrokeSample> stroke;
    std::vector<StrokeSample> mirrorStroke;
    int hoverVertex = -1;
    int hoverEdge = -1;
    int mirrorHoverVertex = -1;
    int mirrorHoverEdge = -1;
    float hoverEdgeDistance = std::numeric_limits<float>::infinity();
    Point3 planePoint, planeNormal;
    Point3 mirrorPlanePoint, mirrorPlaneNormal;
    int lastPointWindow[2] = {0, 0};
    int pointerWindow[2] = {0, 0};
    bool quads = true;
    bool relax = true;
    bool xRay = false;

private:
    // The cutting plane of a press that picked a vertex or an edge runs
    // through the exact positions of the last cut point and of the picked
    // point, not through their whole pixels: on a dense mesh a face is a
    // pixel or two across, and a plane a pixel off misses the faces of
    // both ends. The view rays through the two ends, for the between test.
    bool exactSegment = false;
    Point3 segmentOrigin[2];
    Point3 segmentDirection[2];
    // The candidate a press would add: the picked vertex, or the point of
    // the picked edge nearest the hit. False when nothing is picked.
    bool candidatePosition(const Point3& hit, int vertex, int edge, Point3& position) const;
    // The cutting plane and the crossings from the last point of the path
    // to the press (lines mode).
    // exact: through the picked point when there is one; otherwise, or
    // when a multisplit over that plane finds no chain (it runs exactly
    // through a vertex between the two ends, where no chain of faces
    // continues), through the whole pixels of the two ends.
    void buildCuttingPlane(int x, int y, const Point3& hit, const Point3& last, bool exact);
    // The elements of the last points of the path and of its mirror when
    // the plane was built, -1 none: the plane runs through them.
    int planeLastIndex[2] = {-1, -1};
    bool planeLastOnVertex[2] = {false, false};

    // A panel action without the repaint (the pointer handlers' frame comes
    // from the viewport after the event).
    void runAction(const QString& name);
    LcMesh* currentMesh() const;
    bool symmetryOn() const;
    // The between test of a crossing: its projection onto the segment
    // between where the two view rays meet the crossing's view plane.
    bool isCrossingWithinSegment(const Point3& crossing, bool mirrored);
    // The mirror hover edge for a main edge at a mirrored point, or -1.
    int mirrorEdgeFor(int edge, const Point3& mirroredHit) const;
    void faceListOfLastPoint(const std::vector<CutPoint>& target,
                             std::vector<int32_t>& faceList) const;
    void drawPath(const std::vector<CutPoint>& target);
    void drawStrokeTail(const std::vector<StrokeSample>& samples);
};
