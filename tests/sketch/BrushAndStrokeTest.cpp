/*
 * Checks the brush, which turns a window position and pixel radii into a surface hit, world radii
 * and a falloff weight, and the recorder that collects samples into strokes. The brush tests set
 * position and radius first and then call update(), which refreshes the hit and the world radii
 * that falloffAt() works with. The recorder tests begin a stroke, append points to the current one
 * and move the active mark between strokes. The remaining tests work on strokes directly: nearest
 * end, tangent, position by length, reversal, colours and crossings.
 */
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcSketchOld.h"
#include "support/LcTestSceneDoubles.h"

#include <gtest/gtest.h>

namespace
{

// A camera-facing plane z = 0 under a 200 x 200 orthographic view with 10
// pixels per unit, window centre at the origin.
struct BrushScene
{
    BrushScene() : scene(nullptr, nullptr)
    {
        scene.view = &view;
        scene.referenceMeshes.append(&plane);
    }
    // The list holds the address of a member, so it is emptied before the scene is destroyed.
    ~BrushScene() { scene.referenceMeshes.clear(); }

    // view and plane are declared before scene and therefore outlive it, as the scene keeps
    // pointers to both.
    LcTestOrthoView view{200, 200, 10.0f};
    LcTestTriangleSurface plane = LcTestTriangleSurface::plane(5.0f, 0.0f);
    LcScene scene;
};

} // namespace

TEST(Brush, WorldRadiiAndFalloffOnACameraFacingPlane)
{
    BrushScene s;
    LcBrush brush(&s.scene, nullptr);
    // Ten pixels right of the window centre, which is one unit: the hit is expected at (1, 0, 0).
    brush.setPosition(110, 100);
    brush.setRadius(20, 10);
    brush.update();
    ASSERT_TRUE(brush.hasHit());
    EXPECT_NEAR(brush.getHitPosition().distanceTo(Point3(1, 0, 0)), 0.0f, 1e-5f);
    // 20 and 30 pixels at 10 pixels per unit.
    EXPECT_NEAR(brush.getWorldRadius(), 2.0f, 1e-5f);
    EXPECT_NEAR(brush.getOuterWorldRadius(), 3.0f, 1e-5f);

    const Point3 c = brush.getHitPosition();
    // Between the inner radius r = 2 and the outer radius R = 3 the weight is (R² − d²) / (R² −
    // r²). At d = 2.5 this is 2.75 / 5 = 0.55; it reaches 1 at r and 0 at R.
    const struct
    {
        float distance;
        float weight;
    } cases[] = {{0.0f, 1.0f}, {2.0f, 1.0f}, {2.5f, (9.0f - 6.25f) / 5.0f}, {3.0f, 0.0f}, {4.0f, 0.0f}};
    for (const auto& k : cases)
        EXPECT_NEAR(brush.falloffAt(c + Point3(0, k.distance, 0)), k.weight, 1e-5f) << k.distance;
    EXPECT_FLOAT_EQ(brush.falloffAt(Point3(9, 9, 9), Point3(9, 9, 8)), 1.0f);  // an explicit centre

    // No falloff ring: 1 inside, 0 outside.
    brush.setRadius(20, 0);
    // The world radii follow a new pixel radius only after update().
    brush.update();
    EXPECT_FLOAT_EQ(brush.falloffAt(c + Point3(0, 1.99f, 0)), 1.0f);
    EXPECT_FLOAT_EQ(brush.falloffAt(c + Point3(0, 2.01f, 0)), 0.0f);

    // Radius and falloff 0: 1 exactly at the centre only.
    brush.setRadius(0, 0);
    brush.update();
    EXPECT_FLOAT_EQ(brush.getWorldRadius(), 0.0f);
    // With both radii 0 the ramp's divisor R² − r² is 0 too, so the centre needs an answer that
    // does not come from that division.
    EXPECT_FLOAT_EQ(brush.falloffAt(c), 1.0f);
    EXPECT_FLOAT_EQ(brush.falloffAt(c + Point3(0, 1e-3f, 0)), 0.0f);

    // Off the surface: no hit, the radii keep their values.
    brush.setPosition(0, 0);
    // The window corner lies 10 units from the centre on both axes, beyond the plane's edge.
    brush.update();
    EXPECT_FALSE(brush.hasHit());
}

TEST(Brush, PositionAndDragState)
{
    // Without a scene the brush still tracks position, drag and size; update() must cope with the
    // null pointer and report no hit.
    LcBrush brush(nullptr, nullptr);
    brush.setPosition(5, 6);
    EXPECT_TRUE(brush.hasMoved());
    brush.setPosition(5, 6);
    EXPECT_FALSE(brush.hasMoved());
    // Before a drag start is set the offset is 0; afterwards it is the distance in x, 40 − 10 =
    // 30.
    EXPECT_EQ(brush.dragOffset(40), 0);
    brush.setDragStart(10, 0);
    EXPECT_EQ(brush.dragOffset(40), 30);
    brush.setRadius(12, 7);
    // Returns the falloff, 7, and stores the radius, which the next line reads back as 12.
    EXPECT_EQ(brush.storeSize(), 7);
    EXPECT_EQ(brush.getStoredRadius(), 12);
    brush.update();
    EXPECT_FALSE(brush.hasHit());
}

TEST(StrokeRecorder, StrokesAndGuards)
{
    LcSketchOld recorder;
    const std::array<int32_t, 10> none{};
    // No stroke has been begun, so there is nothing to append to and the point is refused.
    EXPECT_FALSE(recorder.addPoint(Point3(), Point3(), Point3(), false, none));
    EXPECT_EQ(recorder.getStroke(0), nullptr);
    EXPECT_EQ(recorder.getStroke(-1), nullptr);
    LcSketchOldSample out;
    EXPECT_FALSE(recorder.getStrokeSample(3, 0, out));

    LcSketchOldStroke* a = recorder.beginStroke(3.0f, 3, nullptr);
    EXPECT_EQ(a->color, Point3(1, 1, 0));
    EXPECT_TRUE(a->active);
    EXPECT_EQ(a->lineWidth, 3.0f);
    for (int i = 0; i < 4; ++i)
        recorder.addPoint(Point3(float(i), 0, 0), Point3(0, 0, 1), Point3(0, 1, 0), false, none);
    // Beginning a stroke makes it the current one and takes the active mark from the stroke before
    // it.
    LcSketchOldStroke* b = recorder.beginStroke(1.0f, 3, nullptr);
    EXPECT_FALSE(a->active);
    EXPECT_EQ(recorder.currentStroke, b);

    recorder.setActiveStroke(0);
    EXPECT_TRUE(recorder.isStrokeActive(0));
    EXPECT_EQ(recorder.currentStroke, a);
    // −1 clears the active mark on every stroke but leaves currentStroke where it was.
    recorder.setActiveStroke(-1);
    EXPECT_FALSE(recorder.isStrokeActive(0));
    EXPECT_FALSE(recorder.isStrokeActive(1));
    EXPECT_EQ(recorder.currentStroke, a);
    EXPECT_FALSE(recorder.isStrokeActive(7));

    // Returns the number of strokes removed. a and b must not be used after this.
    EXPECT_EQ(recorder.deleteAllStrokes(), 2);
    EXPECT_EQ(recorder.currentStroke, nullptr);
    EXPECT_FALSE(recorder.appendSample(out));
}

TEST(StrokeRecorder, StrokeQueries)
{
    LcSketchOldStroke stroke(3, nullptr, 2.0f);
    int end = 7;
    // An empty stroke gives the limit 1000 as distance and overwrites end with −1.
    EXPECT_EQ(stroke.closestEnd(Point3(), end), 1000.0f);
    EXPECT_EQ(end, -1);
    LcSketchOldSample s;
    s.normal = Point3(0, 0, 1);
    // The second sample lies only 0.001 from the first, so the tangent at the start has to look
    // past it.
    for (float x : {0.0f, 0.001f, 1.0f, 2.0f, 4.0f})
    {
        s.position = Point3(x, 0, 0);
        stroke.appendSample(s);
    }
    // Ends: nearest within squared distance 1000, the first end on ties.
    EXPECT_FLOAT_EQ(stroke.closestEnd(Point3(3.5f, 0, 0), end), 0.25f);
    EXPECT_EQ(end, 4);
    // The nearest end is 96 units away; 96² = 9216 exceeds the limit, so the result is the same as
    // for an empty stroke.
    EXPECT_EQ(stroke.closestEnd(Point3(100, 0, 0), end), 1000.0f);
    EXPECT_EQ(end, -1);
    LcSketchOldStroke single(3, nullptr, 2.0f);
    // s still holds the last position, (4, 0, 0). With one sample both ends coincide and index 0
    // is reported.
    single.appendSample(s);
    EXPECT_FLOAT_EQ(single.closestEnd(Point3(4, 1, 0), end), 1.0f);
    EXPECT_EQ(end, 0);

    // Tangents skip samples closer than 1e-2; past the end they fall back.
    EXPECT_EQ(stroke.tangentAt(0, 1), Point3(1, 0, 0));
    EXPECT_EQ(stroke.tangentAt(4, 2), Point3(1, 0, 0));
    EXPECT_EQ(stroke.tangentAt(9, 1), Point3(1, 0, 0));
    EXPECT_EQ(stroke.tangentAt(0, 9), Point3(1, 0, 0));

    // Length fractions: ends copy position and normal and leave the slot.
    LcSketchOldSample out;
    // A marker value that shows whether the call wrote to the slot.
    out.attributes[2] = 77;
    ASSERT_TRUE(stroke.sampleAtLength(1.0f, out, 2));
    EXPECT_EQ(out.position, Point3(4, 0, 0));
    EXPECT_EQ(out.attributes[2], 77);
    ASSERT_TRUE(stroke.sampleAtLength(0.75f, out, 2));
    EXPECT_NEAR(out.position.x, 3.0f, 1e-5f);
    // The stroke is 4 long, so 0.75 means x = 3, between samples 3 and 4; the slot receives the
    // index of the segment's first sample.
    EXPECT_EQ(out.attributes[2], 3);
    EXPECT_FALSE(stroke.sampleAtLength(1.5f, out, 2));
    EXPECT_FALSE(stroke.sampleAtLength(-0.1f, out, 2));

    // Reversal twice restores; one sample stays.
    const auto before = stroke.samples;
    stroke.reverse();
    EXPECT_EQ(stroke.samples.front().position, Point3(4, 0, 0));
    stroke.reverse();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(stroke.samples[i].position, before[i].position);

    // Colour gradient reaches (n - 1) / n of the way.
    stroke.interpolateColors(Point3(1, 0, 0), Point3(0, 0, 0));
    // The second argument is the starting colour and the first the target: sample 4 of 5 is 4/5 of
    // the way, 0.8.
    EXPECT_EQ(stroke.samples[0].color, Point3(0, 0, 0));
    EXPECT_NEAR(stroke.samples[4].color.x, 0.8f, 1e-6f);
}

TEST(StrokeRecorder, IntersectionsMarkTheCrossing)
{
    LcSketchOldStroke horizontal(3, nullptr, 2.0f), vertical(3, nullptr, 2.0f), markers(3, nullptr, 2.0f);
    LcSketchOldSample s;
    // The crossing at x = 1 falls between the second and third sample, which makes it segment 1.
    for (float x : {-2.0f, 0.5f, 2.0f})
    {
        s.position = Point3(x, 0, 0);
        horizontal.appendSample(s);
    }
    for (float y : {-1.0f, 1.0f})
    {
        s.position = Point3(1, y, 0);
        vertical.appendSample(s);
    }
    // The last two arguments name an attribute slot and the value written there, so slot 3 of the
    // marker holds 42.
    ASSERT_TRUE(horizontal.collectIntersections(vertical, 0.01f, markers, 3, 42));
    ASSERT_EQ(markers.samples.size(), 1u);
    const LcSketchOldSample& m = markers.samples[0];
    EXPECT_NEAR(m.position.distanceTo(Point3(1, 0, 0)), 0.0f, 1e-5f);
    EXPECT_EQ(m.color, Point3(1, 0, 0));
    EXPECT_EQ(m.attributes[3], 42);
    EXPECT_EQ(m.attributes[0], -1);
    EXPECT_EQ(m.attributes[8], 1);  // segment of this stroke
    EXPECT_EQ(m.attributes[9], 0);  // segment of the other

    LcSketchOldStroke lonely(3, nullptr, 2.0f);
    // A stroke without samples has no segments to cross, and the marker left from the earlier call
    // must not turn the result to true.
    EXPECT_FALSE(lonely.collectIntersections(vertical, 0.01f, markers, 3, 42));

    markers.sortByAttribute(8);
    markers.clear();
    EXPECT_TRUE(markers.samples.empty());
    EXPECT_FALSE(markers.active);
}
