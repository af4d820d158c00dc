#pragma once

#include "common/Point3.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <vector>

struct LcSketchOldSample
{
    Point3 position;
    Point3 normal;
    Point3 color;  // red, green, blue in 0..1
    std::array<int32_t, 10> attributes{};
};

// One recorded stroke: samples a tool appends while the mouse moves, with
// the small queries the tools make on them.
class LcSketchOldStroke
{
public:
    LcSketchOldStroke(int primitive, const std::array<int32_t, 10>* attributes, float lineWidth);

    std::array<int32_t, 10> attributes{};
    int32_t primitive = 0;
    Point3 color = Point3(1, 1, 0);
    std::vector<LcSketchOldSample> samples;
    bool active = true;
    float lineWidth = 2.0f;

    void appendSample(const LcSketchOldSample& sample) { samples.push_back(sample); }
    bool getSample(int index, LcSketchOldSample& out) const;
    void setSample(int index, const LcSketchOldSample& sample);
    // Unit direction from sample index to the first sample at least 1e-2
    // away from index + step on; (1, 0, 0) when there is none or the index
    // is not a sample's.
    Point3 tangentAt(int index, int step) const;
    float closestEnd(const Point3& point, int& end) const;
    bool sampleAtLength(float t, LcSketchOldSample& out, int attributeSlot) const;
    bool collectIntersections(const LcSketchOldStroke& other, float distance, LcSketchOldStroke& target,
                              int attributeSlot, int32_t value) const;
    void reverse();
    void sortByAttribute(int slot);
    void setColor(float r, float g, float b) { color = Point3(r, g, b); }
    void interpolateColors(const Point3& endColor, const Point3& startColor);
    void draw() const;  // LcSketchOldDraw.cpp
    void clear();
};

// The stroke recorder: a list of strokes and the current one.
class LcSketchOld : public QObject
{
    Q_OBJECT
public:
    explicit LcSketchOld(QObject* parent = nullptr);
    ~LcSketchOld() override;

    std::vector<LcSketchOldStroke*> strokes;
    LcSketchOldStroke* currentStroke = nullptr;

    LcSketchOldStroke* beginStroke(float lineWidth, int primitive, const std::array<int32_t, 10>* attributes);
    // False without a current stroke.
    bool addPoint(const Point3& position, const Point3& normal, const Point3& color, bool withAttributes,
                  const std::array<int32_t, 10>& attributes);
    bool appendSample(const LcSketchOldSample& sample);
    void setActiveStroke(int index);
    bool isStrokeActive(int index) const;
    LcSketchOldStroke* getStroke(int index) const;
    int strokeCount() const { return int(strokes.size()); }
    bool getStrokeSample(int stroke, int sample, LcSketchOldSample& out) const;
    bool strokeSampleAtLength(int stroke, float t, LcSketchOldSample& out, int attributeSlot) const;
    int deleteAllStrokes();
    void clear() { deleteAllStrokes(); }
    void draw() const;
};
