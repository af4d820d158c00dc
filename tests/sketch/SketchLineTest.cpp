#include "sketch/LcSketchLine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// An open line along x with samples at 0, 1, ..., count - 1 and normals
// turning from +z towards +y.
void fillStraight(LcSketchLine& line, int count)
{
    for (int i = 0; i < count; ++i)
        line.addPoint(Point3(float(i), 0, 0), i % 2 ? Point3(0, 1, 0) : Point3(0, 0, 1), true);
}

// A closed square of 4 corners plus the closing copy of the first.
void fillClosedSquare(LcSketchLine& line)
{
    const Point3 corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    for (const Point3& p : corners)
        line.addPoint(p, Point3(0, 0, 1), true);
    line.closed = true;
}

} // namespace

TEST(SketchLine, SampleAtEndsClampsAndInterpolates)
{
    LcSketchLine line;
    fillStraight(line, 3);  // length 2
    const struct
    {
        float t;
        Point3 position;
    } cases[] = {{0.0f, {0, 0, 0}}, {1.0f, {2, 0, 0}}, {-3.0f, {0, 0, 0}}, {7.0f, {2, 0, 0}},
                 {0.25f, {0.5f, 0, 0}}, {0.5f, {1, 0, 0}}, {NAN, {0, 0, 0}}};
    for (const auto& c : cases)
    {
        const LcSketchSample s = line.sampleAt(c.t);
        EXPECT_NEAR(s.position.distanceTo(c.position), 0.0f, 1e-6f) << c.t;
        EXPECT_NEAR(s.normal.length(), 1.0f, 1e-5f) << c.t;
    }
    EXPECT_EQ(line.sampleAt(0).normal, Point3(0, 0, 1));
    EXPECT_EQ(line.sampleAt(1).normal, Point3(0, 0, 1));

    LcSketchLine single;
    single.addPoint(Point3(4, 5, 6), Point3(0, 0, 1), true);
    EXPECT_EQ(single.sampleAt(0.5f).position, Point3(4, 5, 6));
    EXPECT_EQ(single.sampleAt(0.5f).normal, Point3(1, 0, 0));
}

TEST(SketchLine, DivisionCounts)
{
    LcSketchLine line;
    fillStraight(line, 5);  // length 4
    const struct
    {
        int n;
        std::vector<float> xs;
    } cases[] = {{0, {}}, {-2, {}}, {1, {0, 4}}, {4, {0, 1, 2, 3, 4}}, {3, {0, 4.0f / 3, 8.0f / 3, 4}}};
    for (const auto& c : cases)
    {
        line.setNumDivisions(c.n);
        ASSERT_EQ(line.divisions.points.size(), c.xs.size()) << c.n;
        for (size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_NEAR(line.divisions.points[i].position.x, c.xs[i], 1e-5f) << c.n;
    }

    // A geometry line's divisions are its samples.
    LcSketchLine geometry;
    fillStraight(geometry, 6);
    geometry.divisions.isGeometry = true;
    geometry.updateDivisions();
    EXPECT_EQ(geometry.getNumDivisions(), 5);
    ASSERT_EQ(geometry.divisions.points.size(), 6u);
    EXPECT_EQ(geometry.divisions.points[3].position, geometry.samples[3].position);

    // A line of zero length still gets finite points, and resampling it
    // by count too.
    LcSketchLine zero;
    zero.addPoint(Point3(1, 1, 1), Point3(0, 0, 1), true);
    zero.addPoint(Point3(1, 1, 1), Point3(0, 0, 1), true);
    zero.setNumDivisions(4);
    ASSERT_EQ(zero.divisions.points.size(), 5u);
    zero.resampleToCount(6);
    ASSERT_EQ(zero.resampledSamples.size(), 6u);
    for (const auto& s : zero.resampledSamples)
        EXPECT_EQ(s.position, Point3(1, 1, 1));
}

TEST(SketchLine, ResamplingIsEvenAndBounded)
{
    LcSketchLine line;
    fillStraight(line, 11);  // length 10
    line.resampleToCount(5);
    ASSERT_EQ(line.resampledSamples.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(line.resampledSamples[size_t(i)].position.x, 2.5f * i, 1e-5f);

    line.resampleBySpacing(2.0f);
    // t = 0, 0.2, ..., 1 (six, or five when rounding leaves t just above 1)
    // and the old last sample.
    ASSERT_GE(line.samples.size(), 6u);
    ASSERT_LE(line.samples.size(), 7u);
    EXPECT_EQ(line.samples.back().position, Point3(10, 0, 0));

    // A step far too small to move t in single precision still ends.
    LcSketchLine tiny;
    fillStraight(tiny, 3);
    tiny.resampleBySpacing(2e-5f);
    EXPECT_LE(tiny.samples.size(), size_t(2.0 / 2e-5) + 3);
    EXPECT_GE(tiny.samples.size(), size_t(2.0 / 2e-5) - 2);

    // A closed line ends with the old first sample, then the old last one.
    LcSketchLine closed;
    fillClosedSquare(closed);
    closed.samples.back().position = Point3(0, 0.001f, 0);  // tell the two apart
    const LcSketchSample first = closed.samples.front();
    const LcSketchSample last = closed.samples.back();
    closed.resampleBySpacing(0.5f);
    ASSERT_GE(closed.samples.size(), 3u);
    EXPECT_EQ(closed.samples[closed.samples.size() - 2].position, first.position);
    EXPECT_EQ(closed.samples.back().position, last.position);

    // One sample and spacing 0: the sample twice, the first with (1, 0, 0).
    LcSketchLine single;
    single.addPoint(Point3(3, 2, 1), Point3(0, 0, 1), true);
    single.resampleBySpacing(0.0f);
    ASSERT_EQ(single.samples.size(), 2u);
    EXPECT_EQ(single.samples[0].position, Point3(3, 2, 1));
    EXPECT_EQ(single.samples[0].normal, Point3(1, 0, 0));
    EXPECT_EQ(single.samples[1].normal, Point3(0, 0, 1));

    // Geometry lines stay as they are.
    LcSketchLine geometry;
    fillStraight(geometry, 4);
    geometry.divisions.isGeometry = true;
    geometry.resampleBySpacing(0.1f);
    EXPECT_EQ(geometry.samples.size(), 4u);
}

TEST(SketchLine, EditingGuards)
{
    LcSketchLine line;
    fillStraight(line, 4);
    EXPECT_FALSE(line.insertPoint(3, Point3(9, 9, 9)));
    EXPECT_FALSE(line.insertPoint(-1, Point3(9, 9, 9)));
    EXPECT_EQ(line.samples.size(), 4u);
    line.activePointIndex = 2;
    ASSERT_TRUE(line.insertPoint(0, Point3(0.5f, 0, 0)));
    EXPECT_EQ(line.samples[1].position, Point3(0.5f, 0, 0));
    EXPECT_EQ(line.activePointIndex, -1);

    LcSketchLine empty;
    EXPECT_FALSE(empty.setPointMark(0, 1));
    empty.removeEndPoint(true);
    EXPECT_TRUE(empty.samples.empty());

    // rotateStart acts on closed lines and in-range indices only.
    EXPECT_FALSE(line.rotateStart(1));
    LcSketchLine closed;
    fillClosedSquare(closed);
    EXPECT_FALSE(closed.rotateStart(-1));
    EXPECT_FALSE(closed.rotateStart(5));
    ASSERT_TRUE(closed.rotateStart(2));
    ASSERT_EQ(closed.samples.size(), 6u);
    EXPECT_EQ(closed.samples.front().position, Point3(1, 1, 0));
    EXPECT_EQ(closed.samples.back().position, Point3(1, 1, 0));
    EXPECT_TRUE(closed.closed);

    // setPoints with lists of different lengths does nothing.
    line.setPoints({Point3(1, 2, 3)}, {});
    EXPECT_EQ(line.samples.size(), 5u);

    // brushSmooth needs one weight per sample.
    EXPECT_FALSE(line.brushSmooth({0.5f, 0.5f}));
    EXPECT_TRUE(line.brushSmooth(std::vector<float>(line.samples.size(), 0.5f)));
}

TEST(SketchLine, SmoothingKeepsFixedSamples)
{
    LcSketchLine line;
    for (int i = 0; i < 5; ++i)
        line.addPoint(Point3(float(i), i % 2 ? 1.0f : 0.0f, 0), Point3(0, 0, 1), i != 3);
    const auto before = line.samples;
    line.smooth(0.0f);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(line.samples[i].position, before[i].position);
    line.smooth(1.0f);
    EXPECT_EQ(line.samples[0].position, before[0].position);
    EXPECT_EQ(line.samples[4].position, before[4].position);
    EXPECT_EQ(line.samples[3].position, before[3].position);  // not movable
    EXPECT_EQ(line.samples[1].position, Point3(1, 0, 0));     // mean of old neighbours
    EXPECT_EQ(line.samples[2].position, Point3(2, 1, 0));

    LcSketchLine pinned;
    for (int i = 0; i < 5; ++i)
        pinned.addPoint(Point3(float(i), i % 2 ? 1.0f : 0.0f, 0), Point3(0, 0, 1), true);
    pinned.smoothPoints(1.0f, {1});
    EXPECT_EQ(pinned.samples[1].position, Point3(1, 1, 0));
    EXPECT_EQ(pinned.samples[2].position, Point3(2, 1, 0));
}

TEST(SketchLine, CopyFromAppendsSamples)
{
    LcSketchLine source;
    fillStraight(source, 3);
    source.type = 2;
    source.id = 7;
    source.setNumDivisions(2);
    source.setInt("centerIndex", 4);
    LcSketchLine target;
    target.addPoint(Point3(-1, 0, 0), Point3(0, 0, 1), true);
    target.copyFrom(source);
    EXPECT_EQ(target.samples.size(), 4u);
    EXPECT_EQ(target.type, 2);
    EXPECT_EQ(target.id, 0u);
    EXPECT_EQ(target.getNumDivisions(), 2);
    EXPECT_EQ(target.divisions.points.size(), 3u);
    EXPECT_EQ(target.divisions.line, &target);
    EXPECT_EQ(target.getInt("centerIndex"), 4);
}

// A crossing needs a segment near the point on both lines. The segment
// search also answers true when either line has none; crossingNear then
// answers false and leaves its outputs alone.
TEST(SketchLine, CrossingNearNeedsASegmentOnBothLines)
{
    LcSketchLine line;
    fillStraight(line, 5);  // along x at y = 0, unit segments: the reach is 1
    const struct
    {
        const char* name;
        Point3 start, step;  // the other line: count samples from start
        int count;
        Point3 point;
        bool search;
        bool crossing;
    } cases[] = {
        {"across", {1.5f, -2, 0}, {0, 1, 0}, 5, {1.5f, 0.2f, 0}, true, true},
        {"parallel out of reach", {0, 3, 0}, {1, 0, 0}, 5, {1.5f, 3, 0}, true, false},
        {"other line of one sample", {1.5f, 0, 0}, {0, 0, 0}, 1, {1.5f, 0, 0}, true, false},
        {"both in reach, apart", {0, 1.8f, 0}, {1, 0, 0}, 5, {1.5f, 0.9f, 0}, false, false},
    };
    for (const auto& c : cases)
    {
        LcSketchLine other;
        for (int i = 0; i < c.count; ++i)
            other.addPoint(c.start + c.step * float(i), Point3(0, 0, 1), true);
        int a0 = -7, a1 = -7, b0 = -7, b1 = -7;
        Point3 onThis(9, 9, 9), onOther(9, 9, 9), closest(9, 9, 9);
        EXPECT_EQ(line.closestSegmentPoint(other, c.point, a0, a1, onThis, b0, b1, onOther, closest), c.search)
            << c.name;
        a0 = a1 = b0 = b1 = -7;
        onThis = onOther = closest = Point3(9, 9, 9);
        EXPECT_EQ(line.crossingNear(other, c.point, a0, a1, onThis, b0, b1, onOther, closest), c.crossing)
            << c.name;
        if (c.crossing)
        {
            // This line's segment 1-2 and the other's 2-3, the feet of the
            // point on them and the point of this segment nearest the other.
            EXPECT_EQ(a0, 1);
            EXPECT_EQ(a1, 2);
            EXPECT_EQ(b0, 2);
            EXPECT_EQ(b1, 3);
            EXPECT_NEAR(onThis.distanceTo(Point3(1.5f, 0, 0)), 0.0f, 1e-6f);
            EXPECT_NEAR(onOther.distanceTo(Point3(1.5f, 0.2f, 0)), 0.0f, 1e-6f);
            EXPECT_NEAR(closest.distanceTo(Point3(1.5f, 0, 0)), 0.0f, 1e-6f);
        }
        else
        {
            EXPECT_TRUE(a0 == -7 && a1 == -7 && b0 == -7 && b1 == -7) << c.name;
            EXPECT_TRUE(onThis == Point3(9, 9, 9) && onOther == Point3(9, 9, 9) && closest == Point3(9, 9, 9))
                << c.name;
        }
    }
}
