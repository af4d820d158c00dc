#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"

#include <cstdint>
#include <vector>

class LcMesh;

// The "Circle" tool; works on objects of class "LcMesh". A circle dragged
// in the view is projected onto the reference surface by view rays; Create
// turns its ring points (and, on request, inner rings, a centre vertex and
// spokes) into vertices and edges of the mesh in one undo step. Middle and
// right drags turn and resize the circle; Control or Shift with the wheel
// change the divisions or the inner rings.
class LcCircle : public LcTool
{
    Q_OBJECT
public:
    LcCircle(const QString& id, const QString& displayName, LcConnection* connection,
             QObject* parent = nullptr);
    ~LcCircle() override;

    struct RingPoint
    {
        float window[2] = {0.0f, 0.0f};  // GL convention for y
        Point3 position, normal;
        Point3 mirrorPosition, mirrorNormal;
        bool hit = false;
        int32_t vertex = -1;
        int32_t mirrorVertex = -1;
    };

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

    void updateRadius();
    void clearRings();
    void rotateToPoint(float x, float y);
    void resizeToPoint(float x, float y);
    void computeRingPoints(std::vector<RingPoint>& ring, float ringRadius);
    void updateRing();
    bool createGeometry();

    // --- State (read by the tests) ------------------------------------------------
    LcMesh* mesh = nullptr;
    int buttonState = 0;
    float pointA[2] = {0.0f, 0.0f};
    float pointB[2] = {0.0f, 0.0f};
    int placing = 0;
    bool centreHit = false;
    Point3 centrePosition, centreNormal;
    Point3 mirrorCentrePosition, mirrorCentreNormal;
    int centreVertex = -1;
    int mirrorCentreVertex = -1;
    bool invert = false;
    bool placed = false;
    int numDivisions = 8;
    int geoSteps = 1;
    bool enableGeo = false;
    float radius = 0.0f;
    std::vector<std::vector<RingPoint>> rings;

    static constexpr int kMinDivisions = 3, kMaxDivisions = 64;
    static constexpr int kMinSteps = 1, kMaxSteps = 32;

private:
    LcMesh* currentMesh() const;
    float* centre() { return invert ? pointB : pointA; }
    float* edgePoint() { return invert ? pointA : pointB; }
    bool castWindowRay(float x, float y, Point3& position, Point3& normal);
    // Whether every hit of the circle lies on one side of the symmetry
    // plane, farther from it than the symmetry tolerance.
    bool mirrorAllowed();
};
