#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"

#include <cstdint>
#include <vector>

class LcMesh;

// The "Slide" tool; works on objects of class "LcMesh". The vertices of the
// selected edge chains slide sideways along the two edges that cross their
// chain (their rails): the dragged vertex follows the pointer along its
// rail, every other vertex of its chain moves by the same fraction of its
// own rail, and the release lays the vertices onto the reference surface in
// one undo step.
class LcSlide : public LcTool
{
    Q_OBJECT
public:
    LcSlide(const QString& id, const QString& displayName, LcConnection* connection,
            QObject* parent = nullptr);
    ~LcSlide() override;

    struct SlidePoint
    {
        Point3 position;
        Point3 normal;
        Point3 slidPosition;
        Point3 railEnd1;
        Point3 railEnd2;
        int32_t vertex = -1;
        int32_t mirrorVertex = -1;
        int32_t chain = -1;
    };

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void activated() override;
    void deactivated() override;
    void deletePressed() override;
    void escapePressed() override;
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

    void readOptions();
    void rebuildChains();
    void collectChainPoints();
    // Whether a vertex of the selection can slide. A pure query: the
    // selection is left as it is.
    bool isSlideVertex(int vertex) const;
    void buildChains();
    void walkEdgeChain(int point, int edge, std::vector<int32_t>& chain, bool atBack,
                       std::vector<uint8_t>& visited, std::vector<uint8_t>& walked);
    void orientChainRails();
    void pickUnderCursor();
    int pickChainVertex(int x, int y, bool xRay, float& squaredDistance);
    void blend(const Point3& surfacePoint);
    void selectEdgeLoop();

    // --- State (read by the tests) ------------------------------------------------
    LcMesh* mesh = nullptr;
    int buttonState = 0;
    int hoverVertex = -1;
    int hoverEdge = -1;
    int activePoint = -1;
    bool xRay = false;
    std::vector<SlidePoint> points;
    std::vector<std::vector<int32_t>> chains;

private:
    LcMesh* currentMesh() const;
    // The slide point of each mesh vertex, -1 for none (sized to the
    // vertex count while points are held).
    std::vector<int32_t> pointOfVertex;
    // Set when a change of the undo index collected the chains again.
    bool chainsCollected = false;
    int pointOf(int vertex) const;
    std::vector<int32_t> rememberSelection() const;
    bool selectionDiffers(const std::vector<int32_t>& before) const;
    void drawChains();
};
