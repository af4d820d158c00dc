#pragma once

#include "common/Point3.h"
#include "framework/LcProperties.h"

#include <QColor>

#include <cstdint>
#include <vector>

class LcInterfaceServices;
class LcSketch;
class LcSketchLine;

struct LcSketchSample
{
    Point3 position;
    Point3 normal;
    QColor color;
    int32_t segmentIndex = 0;
    float aux[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t splitMark = 0;
    uint8_t movable = 1;
};

struct LcSketchDivisionPoint
{
    Point3 position;
    Point3 normal;
};

// The points where the patch generator cuts a line into quad edges.
struct LcSketchLineDivisions
{
    LcInterfaceServices* interface = nullptr;
    LcSketchLine* line = nullptr;
    std::vector<LcSketchDivisionPoint> points;
    bool isGeometry = false;  // made from mesh geometry: samples are the divisions
    int32_t numDivisions = 4;

    void computeDivisionPoints();
};

// One polyline on the reference surface, with its samples, an evenly spaced
// copy made on demand and its division points.
class LcSketchLine : public LcProperties
{
    Q_OBJECT
public:
    LcSketchLine(LcInterfaceServices* interface, QObject* parent);
    LcSketchLine();
    ~LcSketchLine() override;

    LcInterfaceServices* interface = nullptr;
    std::vector<LcSketchSample> samples;
    std::vector<LcSketchSample> resampledSamples;
    LcSketch* sketch = nullptr;
    uint8_t type = 0;
    bool active = false;
    bool closed = false;
    int32_t activePointIndex = -1;
    uint32_t startVertexId = 0;
    uint32_t endVertexId = 0;
    uint32_t id = 0;
    std::vector<int32_t> polygonIds;
    LcSketchLineDivisions divisions;

    // Copies everything but id, owner and active flag; appends the source's
    // samples to this line's.
    void copyFrom(const LcSketchLine& source);
    // Copies every field a backup keeps (id included), replacing samples.
    void copyAllFrom(const LcSketchLine& source);
    // copyFrom without the point lists (samples, resampled samples and
    // division points), which are left as they are.
    void copyFieldsFrom(const LcSketchLine& source);

    void appendSample(const LcSketchSample& sample);
    void addPoint(const Point3& position, const Point3& normal, bool movable);
    void setPoints(const std::vector<Point3>& positions, const std::vector<Point3>& normals);
    void appendLine(const LcSketchLine& other);
    // False for a negative index or one at or past the last sample.
    bool insertPoint(int index, const Point3& position);
    void removeEndPoint(bool fromEnd);
    void reverse();
    // Closed lines only; false (nothing changed) otherwise or out of range.
    bool rotateStart(int index);
    bool setPointMark(int index, uint8_t mark);

    float length() const;
    float minSegmentLength(bool ignoreEnds) const;
    LcSketchSample sampleAt(float t) const;
    Point3 getMiddlePoint() const;
    // Nearest segments of this line and other to point and whether they come
    // close to each other; see the outputs. Also true when either line has
    // no segment near point, and then that line's outputs are not written:
    // crossingNear is the question "is there a crossing here".
    bool closestSegmentPoint(const LcSketchLine& other, const Point3& point, int& thisA, int& thisB,
                             Point3& thisPoint, int& otherA, int& otherB, Point3& otherPoint,
                             Point3& closest) const;
    // A crossing of this line and other near point: both lines have a
    // segment near point and the two come close. The outputs, those of
    // closestSegmentPoint, are written only when the answer is true.
    bool crossingNear(const LcSketchLine& other, const Point3& point, int& thisA, int& thisB,
                      Point3& thisPoint, int& otherA, int& otherB, Point3& otherPoint,
                      Point3& closest) const;

    void resampleToCount(int count);
    void resampleBySpacing(float spacing);
    void computeDivisionPoints() { divisions.computeDivisionPoints(); }
    void updateDivisions() { divisions.computeDivisionPoints(); }
    void setNumDivisions(int n);
    int getNumDivisions() const { return divisions.numDivisions; }

    void smooth(float factor);
    void smoothPoints(float factor, const std::vector<int>& pinnedIndices);
    // One weight per sample; false (nothing changed) when there are fewer.
    bool brushSmooth(const std::vector<float>& weights);

    // Immediate-mode drawing (LcSketchLineDraw.cpp); the caller sets colour,
    // sizes and depth test. Colours are red, green, blue fractions.
    void draw(bool asStrip) const;
    void drawGradient(const Point3& startColor, const Point3& endColor, bool asStrip) const;
    void drawResampledPoints() const;

private:
    void smoothWith(const std::vector<float>& weights, const std::vector<int>* pinned);
};
