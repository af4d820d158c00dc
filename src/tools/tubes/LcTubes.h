#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"

#include <QColor>

#include <cstdint>
#include <vector>

class LcLaser;
class LcMesh;
class LcSketch;

// The "Tubes" tool; works on objects of class "LcMesh". Each short stroke
// across a limb of the reference surface cuts the surface with the plane of
// the stroke's view rays and keeps one closed cross-section; on "create"
// every cross-section becomes a ring of vertices on the surface, consecutive
// rings are joined into quads and the first and last rings can be joined to
// border loops of the mesh chosen with Control and a click. With symmetry on
// the tube is also built mirrored, in the same undo step.
class LcTubes : public LcTool
{
    Q_OBJECT
public:
    LcTubes(const QString& id, const QString& displayName, LcConnection* connection,
            QObject* parent = nullptr);
    ~LcTubes() override;

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onIntChanged(const QString& name, int value) override;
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
    void wheelMoved(int step, bool left, bool right, bool middle) override;
    void preferenceChanged(const QString& name) override;
    void draw(int pass) override;
    void reset() override;
    void undoStackChanged(bool undone) override;

    void readOptions();
    // At most one cross-section from the laser's lines of one stroke.
    void processLaserLines(LcLaser& laser);
    bool createGeometry();
    bool buildTubeRings(LcSketch* lines, int d);
    bool connectLoops(bool bridgeOnly, int s, int e, int d);
    std::vector<int> collectLoopVertices(int loop) const;
    int nearestLoopVertex(const std::vector<int>& vertices, const Point3& point) const;
    void findMirrorLoops();
    int findMirrorBorderLoop(int loop, const std::vector<int>& vertices);

    LcSketch* getSketch() const { return sketch; }
    LcSketch* getMirrorSketch() const { return mirrorSketch; }
    const std::vector<std::vector<int32_t>>& getBorderLoops() const { return borderLoops; }
    int getHoverLoop() const { return hoverLoop; }
    int getStartLoop() const { return startLoop; }
    int getEndLoop() const { return endLoop; }
    int getMirrorStartLoop() const { return mirrorStartLoop; }
    int getMirrorEndLoop() const { return mirrorEndLoop; }
    int getNumDivisions() const { return numDivisions; }

private:
    // The mesh while it is still the tool's object and in the scene.
    LcMesh* liveMesh() const;
    void collectLoops();
    void drawBorderLoops();
    // Vertices per ring, held where a ring is a ring (3 or more) and at most 64.
    int ringSize() const;

    LcMesh* mesh = nullptr;
    LcSketch* sketch = nullptr;
    LcSketch* mirrorSketch = nullptr;
    QColor guideLinesColor, guidePointsColor;
    float guidesLineWidth = 2.0f, guidesPointSize = 4.0f;
    bool precise = false;
    bool xRay = false;
    int32_t numDivisions = 8;
    std::vector<std::vector<int32_t>> borderLoops;
    int32_t hoverLoop = -1;
    int32_t startLoop = -1, endLoop = -1;
    int32_t mirrorStartLoop = -1, mirrorEndLoop = -1;
    int32_t buttonState = 0;
    bool dragging = false;
    int32_t pressWindow[2] = {0, 0};
    int32_t currentWindow[2] = {0, 0};
};
