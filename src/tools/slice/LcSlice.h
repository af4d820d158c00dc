#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"

#include <memory>
#include <vector>

class LcLaser;
class LcLaserScene;
class LcSketch;

// The "Slice" tool; works on objects of class "LcMesh". A straight stroke
// and the eye define a plane; every mesh edge the plane crosses (by default
// only on the section nearest to the viewer and between the view rays
// through the stroke's ends) is split, the new vertices are joined face by
// face into a new edge line and placed on the plane's section of the
// reference meshes. With symmetry on the mirrored plane cuts too.
class LcSlice : public LcTool
{
    Q_OBJECT
public:
    LcSlice(const QString& id, const QString& displayName, LcConnection* connection,
            QObject* parent = nullptr);
    ~LcSlice() override;

    struct SlicePoint
    {
        bool valid = false;
        int32_t vertex = -1;
        Point3 position;
        Point3 normal;
        bool mirrored = false;
    };

    void onBoolChanged(const QString& name, bool value) override;
    void activated() override;
    void deactivated() override;
    void leftButtonPressed(int x, int y) override;
    void leftButtonReleased(int x, int y) override;
    void middleButtonPressed(int x, int y) override;
    void middleButtonReleased(int x, int y) override;
    void rightButtonPressed(int x, int y) override;
    void rightButtonReleased(int x, int y) override;
    void mouseMoved(int x, int y, bool left, bool right, bool middle) override;
    void draw(int pass) override;
    void reset() override;
    void deactivating() override;

    void castStrokeRays();
    void computeSlicePoints();
    bool laserSlice();
    bool buildSliceGeometry();
    bool isWithinMirroredStroke(const Point3& point);
    void clearWork();

    const std::vector<Point3>& getStrokePoints() const { return strokePoints; }

private:
    // The stroke test of one crossing: its projection onto the segment
    // between the stroke ends' view rays met on the crossing's view plane
    // lies within that segment.
    bool isWithinStroke(const Point3& point, bool mirrored);
    LcMesh* currentMesh() const;

    LcMesh* mesh = nullptr;
    int buttonState = 0;
    std::unique_ptr<LcLaserScene> laserScene;
    LcLaser* meshLaser = nullptr;
    LcSketch* sketch = nullptr;
    LcLaser* sceneLaser = nullptr;
    std::vector<SlicePoint> slicePoints;
    std::vector<Point3> strokePoints;
    int strokeStart[2] = {0, 0};  // window x, GL y
    int strokeEnd[2] = {0, 0};
    bool strokeActive = false;
    Point3 planePoint, planeNormal;
    Point3 mirrorPlanePoint, mirrorPlaneNormal;
    // The view's axis at the release, for the within-stroke test.
    Point3 sliceViewDirection{0.0f, 0.0f, -1.0f};
    bool extended = false;
    bool deep = false;
    bool forceFaces = false;
    // The faces and edges as they were before the cut, as far as the joins
    // read them: corners and sides, and the two ends (whole records would
    // copy every edge's face list on each slice of a large mesh).
    struct FaceSides
    {
        int32_t count = 0;
        int32_t vertices[4] = {-1, -1, -1, -1};
        int32_t edges[4] = {-1, -1, -1, -1};
    };
    struct EdgeEnds
    {
        int32_t vertex0 = -1;
        int32_t vertex1 = -1;
    };
    std::vector<FaceSides> faceCopy;
    std::vector<EdgeEnds> edgeCopy;
};
