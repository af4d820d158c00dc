// Geometry helpers: exact constants, region tables and brute-force checks.
#include "common/LcGeometry.h"
#include "scene/LcRay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// Compares each coordinate on its own. A failure is reported at these lines and not at the
// caller's, so table-driven tests add SCOPED_TRACE to name the case.
void expectNear(const Point3& actual, const Point3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Draws from a cube around the origin, not from a sphere. The generator is passed by reference and
// moves on with each call; a fixed seed in the test repeats the same sequence.
Point3 randomPoint(std::mt19937& rng, float range)
{
    std::uniform_real_distribution<float> u(-range, range);
    return Point3(u(rng), u(rng), u(rng));
}
}  // namespace

// A vector without length has no direction, and dividing by its length would give NaN. The helpers
// must hand back zero instead, including for a triangle whose corners lie on one line.
TEST(Point3Test, ZeroVectorsStayZero)
{
    EXPECT_EQ(normalizedVector(Point3()), Point3());
    Point3 zero;
    EXPECT_EQ(zero.normalize(), 0.0f);
    EXPECT_EQ(zero, Point3());
    Point3 v(3, 0, 4);
    // normalize returns the length from before the change: √(9 + 16) = 5, and the vector becomes
    // (3/5, 0, 4/5).
    EXPECT_EQ(v.normalize(), 5.0f);
    expectNear(v, Point3(0.6f, 0, 0.8f));
    EXPECT_EQ(triangleNormal(Point3(0, 0, 0), Point3(1, 1, 1), Point3(2, 2, 2)), Point3());
    float x = 0, y = 0, z = 0;
    normalizeInPlace(x, y, z);
    EXPECT_EQ(Point3(x, y, z), Point3());
}

TEST(Point3Test, LerpWeightsTheFirstPointByT)
{
    const Point3 a(1, 2, 3), b(5, 6, 7);
    EXPECT_EQ(lerpPoints(a, b, 1.0f), a);
    EXPECT_EQ(lerpPoints(a, b, 0.0f), b);
    expectNear(lerpPoints(a, b, 0.25f), Point3(4, 5, 6));
    EXPECT_FLOAT_EQ(lerpFloat(2.0f, 10.0f, 0.25f), 8.0f);
}

TEST(Point3Test, RotationTurnsByMinusTheAngle)
{
    // By the right-hand rule x turned 90° about +z would give +y; here it gives −y. The half turn
    // further down ends at the same place either way, so it checks only the radian variant, not
    // the sense.
    expectNear(rotateAroundAxis(Point3(1, 0, 0), Point3(0, 0, 1), 90.0f), Point3(0, -1, 0));
    expectNear(rotateAroundAxis(Point3(0, 1, 0), Point3(1, 0, 0), 90.0f), Point3(0, 0, -1));
    expectNear(rotateAroundAxisRadians(Point3(1, 0, 0), Point3(0, 0, 1), float(M_PI)),
               Point3(-1, 0, 0));
    // Any rotation keeps the length and the component along the axis.
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i)
    {
        const Point3 v = randomPoint(rng, 3.0f);
        // The axis is normalised first, since the check against v.dot(k) is meant for a unit axis.
        const Point3 k = normalizedVector(randomPoint(rng, 1.0f));
        const Point3 r = rotateAroundAxis(v, k, 37.0f);
        EXPECT_NEAR(r.length(), v.length(), 1e-4f);
        EXPECT_NEAR(r.dot(k), v.dot(k), 1e-4f);
    }
}

TEST(Point3Test, AnglesUseExactConstants)
{
    // Exact comparisons: a zero vector counts as perpendicular to the other one, and equal or
    // opposite directions give the float nearest to 0 or π with no rounding error. Length plays no
    // part, as (0, −2, 0) shows.
    EXPECT_EQ(Point3().angleTo(Point3(1, 0, 0)), 1.5707964f);
    EXPECT_EQ(Point3(0, 1, 0).angleTo(Point3(0, 1, 0)), 0.0f);
    EXPECT_EQ(Point3(0, 1, 0).angleTo(Point3(0, -2, 0)), 3.1415927f);
    EXPECT_NEAR(Point3(1, 0, 0).angleTo(Point3(1, 1, 0)), float(M_PI / 4), 1e-6f);

    // From x to y is +90° seen along an axis of +z, and −90° once the axis points the other way. A
    // zero axis gives no side to judge by, so the angle stays positive.
    struct Case
    {
        Point3 axis;
        float expected;
    } cases[] = {{Point3(0, 0, 1), float(M_PI / 2)},
                 {Point3(0, 0, -1), -float(M_PI / 2)},
                 {Point3(0, 0, -5), -float(M_PI / 2)},  // the axis is normalised
                 {Point3(), float(M_PI / 2)}};           // no axis: positive
    for (const Case& c : cases)
        EXPECT_NEAR(Point3(1, 0, 0).signedAngle(Point3(0, 1, 0), c.axis), c.expected, 1e-6f);
}

// Two contracts are compared here. closestPointOnSegment and distanceToSegment clamp to the ends
// and give a result even when the foot falls outside; projectPointOnSegment writes nothing in that
// case. The returned flag tells whether the unclamped foot lies on the segment, ends included.
TEST(GeometryTest, SegmentFeetAndClamping)
{
    const Point3 a(0, 0, 0), b(2, 0, 0);
    struct Case
    {
        Point3 p;
        Point3 closest;
        bool inside;
        // Measured to the clamped point: from (−1, 1, 0) the foot would be at x = −1, so it moves
        // to (0, 0, 0) and the distance is √(1 + 1).
        float distance;
    } cases[] = {
        {Point3(1, 1, 0), Point3(1, 0, 0), true, 1.0f},
        {Point3(-1, 1, 0), Point3(0, 0, 0), false, std::sqrt(2.0f)},
        {Point3(3, 0, 0), Point3(2, 0, 0), false, 1.0f},
        {Point3(2, 0, 5), Point3(2, 0, 0), true, 5.0f},  // foot on the end counts
    };
    for (const Case& c : cases)
    {
        expectNear(closestPointOnSegment(a, b, c.p), c.closest);
        float distance = -1;
        Point3 closest;
        EXPECT_EQ(c.p.distanceToSegment(a, b, distance, &closest), c.inside);
        EXPECT_NEAR(distance, c.distance, 1e-6f);
        expectNear(closest, c.closest);

        // Values that no case would produce, so an unwanted write shows up below.
        float squared = -1;
        Point3 foot(9, 9, 9);
        EXPECT_EQ(projectPointOnSegment(c.p, a, b, squared, &foot), c.inside);
        if (c.inside)
        {
            EXPECT_NEAR(squared, c.distance * c.distance, 1e-5f);
            expectNear(foot, c.closest);
        }
        else
        {
            EXPECT_EQ(squared, -1);  // nothing written
            EXPECT_EQ(foot, Point3(9, 9, 9));
        }
    }
    // A zero-length segment is never a hit.
    float d = 0;
    EXPECT_FALSE(projectPointOnSegment(Point3(1, 0, 0), a, a, d));
    // False because there is no segment to project on, but the distance to the single point is
    // still written: 1 from (1, 0, 0) to the origin.
    EXPECT_FALSE(Point3(1, 0, 0).distanceToSegment(a, a, d));
    EXPECT_FLOAT_EQ(d, 1.0f);
    expectNear(closestPointOnSegment(a, a, Point3(1, 1, 1)), a);
}

// Hand-made cases fix the answer where several points tie or an end is nearest, and random
// segments are then compared with sampling. The function returns a squared distance and writes the
// nearest point of the first segment.
TEST(GeometryTest, SegmentSegmentDistanceCases)
{
    struct Case
    {
        const char* name;
        Point3 p0, p1, q0, q1;
        // For "parallel apart" the nearest ends are (1, 0, 0) and (3, 2, 0): 2² + 2² = 8. In
        // "parallel overlapping" all points with x from 1 to 2 are equally near, and the one
        // opposite q0 is expected.
        float squared;
        Point3 closest;  // on p0–p1
    } cases[] = {
        {"skew crossing", Point3(-1, 0, 0), Point3(1, 0, 0), Point3(0, -1, 1), Point3(0, 1, 1),
         1.0f, Point3(0, 0, 0)},
        {"parallel overlapping", Point3(0, 0, 0), Point3(2, 0, 0), Point3(1, 1, 0),
         Point3(3, 1, 0), 1.0f, Point3(1, 0, 0)},  // nearest to q0
        {"parallel apart", Point3(0, 0, 0), Point3(1, 0, 0), Point3(3, 2, 0), Point3(4, 2, 0),
         8.0f, Point3(1, 0, 0)},
        {"touching at an end", Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 0, 0),
         Point3(1, 5, 0), 0.0f, Point3(1, 0, 0)},
        {"crossing", Point3(-1, -1, 0), Point3(1, 1, 0), Point3(-1, 1, 0), Point3(1, -1, 0), 0.0f,
         Point3(0, 0, 0)},
        {"end to interior", Point3(0, 0, 0), Point3(0, 0, 1), Point3(-1, 2, 3), Point3(1, 2, 3),
         8.0f, Point3(0, 0, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Point3 closest;
        EXPECT_NEAR(segmentSegmentSquaredDistance(c.p0, c.p1, c.q0, c.q1, closest), c.squared,
                    1e-5f);
        expectNear(closest, c.closest);
    }

    // Against dense sampling of both segments.
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i)
    {
        const Point3 p0 = randomPoint(rng, 2), p1 = randomPoint(rng, 2);
        const Point3 q0 = randomPoint(rng, 2), q1 = randomPoint(rng, 2);
        Point3 closest;
        const float d = segmentSegmentSquaredDistance(p0, p1, q0, q1, closest);
        float sampled = 1e30f;
        for (int s = 0; s <= 200; ++s)
        {
            // Only the first segment is sampled, from p0 at s = 0 to p1 at s = 200; the nearest
            // point on the second is computed for each sample.
            const Point3 p = lerpPoints(p1, p0, s / 200.0f);
            const Point3 q = closestPointOnSegment(q0, q1, p);
            sampled = std::min(sampled, p.squaredDistanceTo(q));
        }
        // No sample can beat the true minimum, so d may exceed it only by rounding. The lower
        // bound is looser because the best point may lie between two samples.
        EXPECT_LE(d, sampled + 1e-4f);
        EXPECT_GE(d, sampled - 0.05f);
        float onP = 0;
        // The distance alone would not notice a point taken from the wrong segment, so closest
        // must also lie on p0–p1.
        closest.distanceToSegment(p0, p1, onP);
        EXPECT_NEAR(onP, 0.0f, 1e-4f);
    }

    float squared = 0;
    Point3 closest;
    // The segments run parallel one unit apart. The limit is strict: 1.01 accepts them, while a
    // limit equal to the gap does not.
    EXPECT_TRUE(Point3(0, 0, 0).segmentsCloserThan(Point3(1, 0, 0), Point3(0, 1, 0),
                                                   Point3(1, 1, 0), closest, 1.01f, squared));
    EXPECT_FALSE(Point3(0, 0, 0).segmentsCloserThan(Point3(1, 0, 0), Point3(0, 1, 0),
                                                    Point3(1, 1, 0), closest, 1.0f, squared));
    EXPECT_FLOAT_EQ(squared, 1.0f);
}

// One point for each region around a right triangle in the plane z = 0, then random points around
// a skewed one. The regions matter because projecting onto the plane is right only above the
// inside; elsewhere the result must move to an edge or a corner.
TEST(GeometryTest, ClosestPointOnTriangleRegions)
{
    const Point3 t0(0, 0, 0), t1(1, 0, 0), t2(0, 1, 0);
    struct Case
    {
        const char* region;
        // For (−0.5, −0.1, 2) the foot on edge t0–t2 would be at y = −0.1, before its start, so
        // the corner t0 is the answer. For (1, 1, 0) the foot on t1–t2 is halfway, at (0.5, 0.5,
        // 0).
        Point3 p;
        Point3 expected;
    } cases[] = {
        {"inside", Point3(0.25f, 0.25f, 1), Point3(0.25f, 0.25f, 0)},
        {"beyond t0", Point3(-1, -1, 0), t0},
        {"beyond t0, nearer edge t0-t2", Point3(-0.5f, -0.1f, 2), t0},
        {"edge t0-t2", Point3(-1, 0.5f, 0), Point3(0, 0.5f, 0)},
        {"edge t0-t1", Point3(0.5f, -1, 0), Point3(0.5f, 0, 0)},
        {"edge t1-t2", Point3(1, 1, 0), Point3(0.5f, 0.5f, 0)},
        {"beyond t2", Point3(-0.5f, 2, 0), t2},
        {"beyond t1", Point3(2, -0.5f, 0), t1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.region);
        expectNear(closestPointOnTriangle(t0, t1, t2, c.p), c.expected);
    }

    // A skewed triangle against dense barycentric sampling.
    const Point3 a(0.3f, -0.2f, 0.1f), b(2.0f, 0.4f, -0.5f), c(0.9f, 1.7f, 0.6f);
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i)
    {
        const Point3 p = randomPoint(rng, 3);
        const Point3 q = closestPointOnTriangle(a, b, c, p);
        float sampled = 1e30f;
        const int n = 80;
        // s/n and t/n weight the two edges from a; keeping s + t ≤ n stays inside the triangle,
        // borders included.
        for (int s = 0; s <= n; ++s)
            for (int t = 0; s + t <= n; ++t)
            {
                const Point3 x = a + (b - a) * (s / float(n)) + (c - a) * (t / float(n));
                sampled = std::min(sampled, p.distanceTo(x));
            }
        // One-sided: a sample may be farther than the result but not nearer. Since a point off the
        // triangle could also pass this, the next check ties the result to the plane.
        EXPECT_LE(p.distanceTo(q), sampled + 1e-4f);
        // The result lies on the triangle's plane.
        EXPECT_NEAR((q - a).dot(triangleNormal(a, b, c)), 0.0f, 1e-4f);
    }
}

TEST(GeometryTest, PlaneIntersections)
{
    const Point3 q(0, 0, 2), n(0, 0, 1);
    float t = 0;
    // A marker value that shows whether the parallel case leaves hit alone.
    Point3 hit(7, 7, 7);
    // Parallel: false, hit untouched, t = −(n·planePoint).
    EXPECT_FALSE(Point3(0, 0, 0).rayPlaneIntersection(Point3(1, 0, 0), q, n, t, hit));
    EXPECT_EQ(t, -2.0f);
    EXPECT_EQ(hit, Point3(7, 7, 7));
    // The line, not the half-ray: t may be negative.
    EXPECT_TRUE(Point3(1, 1, 5).rayPlaneIntersection(Point3(0, 0, 1), q, n, t, hit));
    // The plane is at z = 2 and the start at z = 5, so t = (2 − 5) / 1 = −3.
    EXPECT_FLOAT_EQ(t, -3.0f);
    expectNear(hit, Point3(1, 1, 2));
    // For a parallel line this function gives −1, so the value alone cannot be told from a real
    // crossing one step behind the start. t counts in lengths of the direction: with (0, 0, 2) the
    // plane two units away is at t = 1.
    EXPECT_EQ(Point3(0, 0, 0).rayPlaneParameter(Point3(1, 0, 0), q, n), -1.0f);
    EXPECT_FLOAT_EQ(Point3(0, 0, 0).rayPlaneParameter(Point3(0, 0, 2), q, n), 1.0f);

    // A crossing needs t from 0 to 1 along end − start. Going from z = 0 to 1.9 would need t = 2 /
    // 1.9, just over 1; from z = 3 to 4 it would need −1.
    struct Case
    {
        Point3 start, end;
        bool crosses;
    } segments[] = {
        {Point3(0, 0, 0), Point3(0, 0, 2), true},    // ends exactly on the plane
        {Point3(0, 0, 0), Point3(0, 0, 1.9f), false}, // stops short
        {Point3(0, 0, 3), Point3(0, 0, 0), true},
        {Point3(0, 0, 3), Point3(0, 0, 4), false},   // plane behind the start
    };
    for (const Case& c : segments)
        EXPECT_EQ(c.start.segmentPlaneIntersection(c.end, q, n, t, hit), c.crosses);

    float distance = 0;
    expectNear(projectPointOntoPlane(Point3(1, 2, 5), q, n, distance), Point3(1, 2, 2));
    // The distance is signed by the normal: z = 5 is 3 above the plane, z = −1 is 3 below it.
    EXPECT_FLOAT_EQ(distance, 3.0f);
    projectPointOntoPlane(Point3(1, 2, -1), q, n, distance);
    EXPECT_FLOAT_EQ(distance, -3.0f);

    // Needs corners on both sides: z = 0 is below the plane and z = 3 above. With z = 3, 3 and 4
    // the triangle stays on one side.
    EXPECT_TRUE(triangleCrossesPlane(Point3(0, 0, 0), Point3(1, 0, 3), Point3(0, 1, 3), q, n));
    EXPECT_FALSE(triangleCrossesPlane(Point3(0, 0, 3), Point3(1, 0, 3), Point3(0, 1, 4), q, n));
    // Lying in the plane counts as parallel.
    EXPECT_FALSE(triangleCrossesPlane(Point3(0, 0, 2), Point3(1, 0, 2), Point3(0, 1, 2), q, n));
}

TEST(GeometryTest, RayTriangleFrontAndBack)
{
    // With this winding the front faces +z, so the culled variant accepts rays coming down and
    // drops those coming up; the plain one takes both.
    const Point3 A(0, 0, 0), B(1, 0, 0), C(0, 1, 0);  // counter-clockwise seen from +z
    float t = 0, u = 0, v = 0;
    const LcRay fromFront(Point3(0.2f, 0.3f, 5), Point3(0, 0, -1));
    EXPECT_TRUE(intersectRayTriangle(fromFront, A, B, C, t, u, v));
    EXPECT_FLOAT_EQ(t, 5.0f);
    // u weights B and v weights C: the hit is A + u (B − A) + v (C − A), here (0.2, 0.3, 0).
    EXPECT_FLOAT_EQ(u, 0.2f);
    EXPECT_FLOAT_EQ(v, 0.3f);
    EXPECT_TRUE(intersectRayTriangleCulled(fromFront, A, B, C, t, u, v));
    EXPECT_FLOAT_EQ(t, 5.0f);
    EXPECT_FLOAT_EQ(u, 0.2f);
    EXPECT_FLOAT_EQ(v, 0.3f);

    const LcRay fromBack(Point3(0.2f, 0.3f, -4), Point3(0, 0, 1));
    EXPECT_FALSE(intersectRayTriangleCulled(fromBack, A, B, C, t, u, v));
    EXPECT_TRUE(intersectRayTriangle(fromBack, A, B, C, t, u, v));
    EXPECT_FLOAT_EQ(t, 4.0f);

    LcRay limited = fromFront;
    // The hit is at t = 5, so a range that ends at 4 must reject it in both variants.
    limited.tMax = 4.0f;
    EXPECT_FALSE(intersectRayTriangle(limited, A, B, C, t, u, v));
    EXPECT_FALSE(intersectRayTriangleCulled(limited, A, B, C, t, u, v));
    // A hit behind the origin counts while the range allows it.
    const LcRay behind(Point3(0.2f, 0.3f, 5), Point3(0, 0, 1));
    EXPECT_TRUE(intersectRayTriangle(behind, A, B, C, t, u, v));
    EXPECT_FLOAT_EQ(t, -5.0f);
    // Here u + v = 0.8 + 0.8 = 1.6, more than 1, so the hit on the plane lies past the edge B–C.
    const LcRay outside(Point3(0.8f, 0.8f, 5), Point3(0, 0, -1));
    EXPECT_FALSE(intersectRayTriangle(outside, A, B, C, t, u, v));
}

TEST(GeometryTest, Segments2D)
{
    struct Case
    {
        const char* name;
        Point3 a0, a1, b0, b1;
        // 0 is no contact, 1 a single common point and 2 a shared stretch. For 2 the point is
        // where the stretch begins when walking along b: a covers x from 0 to 3 and b runs from 5
        // to 1, so it is entered at x = 3.
        int result;
        // Compared only when something was hit; for a result of 0 the tests do not fix what the
        // point holds.
        Point3 point;
    } cases[] = {
        {"crossing", Point3(0, 0, 0), Point3(2, 2, 0), Point3(0, 2, 0), Point3(2, 0, 0), 1,
         Point3(1, 1, 0)},
        {"apart", Point3(0, 0, 0), Point3(1, 1, 0), Point3(3, 0, 0), Point3(2, 1, 0), 0,
         Point3()},
        {"collinear overlap starts along b", Point3(0, 0, 0), Point3(3, 0, 0), Point3(5, 0, 0),
         Point3(1, 0, 0), 2, Point3(3, 0, 0)},
        {"collinear sharing one end", Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 0, 0),
         Point3(2, 0, 0), 1, Point3(1, 0, 0)},
        {"collinear disjoint", Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0),
         Point3(3, 0, 0), 0, Point3()},
        {"vertical overlap", Point3(0, 0, 0), Point3(0, 2, 0), Point3(0, 1, 0), Point3(0, 3, 0),
         2, Point3(0, 1, 0)},
        {"parallel apart", Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(1, 1, 0), 0,
         Point3()},
        {"two equal points", Point3(1, 1, 0), Point3(1, 1, 0), Point3(1, 1, 0), Point3(1, 1, 0),
         1, Point3(1, 1, 0)},
        {"point on b", Point3(1, 0, 0), Point3(1, 0, 0), Point3(0, 0, 0), Point3(2, 0, 0), 1,
         Point3(1, 0, 0)},
        {"b point on a", Point3(0, 0, 0), Point3(2, 0, 0), Point3(1.5f, 0, 0),
         Point3(1.5f, 0, 0), 1, Point3(1.5f, 0, 0)},
        {"point beyond b", Point3(3, 0, 0), Point3(3, 0, 0), Point3(0, 0, 0), Point3(2, 0, 0), 0,
         Point3()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Point3 point;
        EXPECT_EQ(intersectSegments2D(c.a0, c.a1, c.b0, c.b1, point), c.result);
        if (c.result != 0)
            expectNear(point, c.point);
    }
}

TEST(GeometryTest, Lines2D)
{
    Point3 point(9, 9, 9);
    // The segments do not touch, the lines do.
    EXPECT_TRUE(intersectLines2D(Point3(0, 0, 0), Point3(1, 0, 0), Point3(5, 1, 0),
                                 Point3(5, 2, 0), point, false));
    expectNear(point, Point3(5, 0, 9));  // z untouched
    point = Point3(9, 9, 9);
    // The last argument matters only for parallel lines. With true, segments on one line that
    // overlap count as a hit, as the next call shows; with false they do not. Lines apart, or
    // segments on one line that do not meet, fail even with true.
    EXPECT_FALSE(intersectLines2D(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0),
                                  Point3(1, 1, 0), point, true));
    EXPECT_TRUE(intersectLines2D(Point3(0, 0, 0), Point3(2, 0, 0), Point3(1, 0, 0),
                                 Point3(3, 0, 0), point, true));
    EXPECT_FALSE(intersectLines2D(Point3(0, 0, 0), Point3(2, 0, 0), Point3(1, 0, 0),
                                  Point3(3, 0, 0), point, false));
    EXPECT_FALSE(intersectLines2D(Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0),
                                  Point3(3, 0, 0), point, true));
    EXPECT_EQ(point, Point3(9, 9, 9));  // parallel: nothing written

    // On a vertical segment y decides, 1.5 being between 2 and 1. On the others x alone decides,
    // with the ends included, which is why y = 100 passes next. It is a span test and does not
    // show that the point is on the segment.
    EXPECT_TRUE(Point3(0, 1.5f, 7).isWithinSegmentSpan(Point3(0, 2, 0), Point3(0, 1, 0)));
    EXPECT_TRUE(Point3(2, 100, 0).isWithinSegmentSpan(Point3(3, 0, 0), Point3(2, 0, 0)));
    EXPECT_FALSE(Point3(3.5f, 0, 0).isWithinSegmentSpan(Point3(3, 0, 0), Point3(2, 0, 0)));
}

namespace
{
// Corners on a circle of radius 1, counter-clockwise seen from +z and starting at offset + (1, 0,
// z). Later tests rely on this winding for the expected signs.
std::vector<Point3> regularPolygon(int n, float z, const Point3& offset = Point3())
{
    std::vector<Point3> points;
    for (int k = 0; k < n; ++k)
    {
        const double a = 2.0 * M_PI * k / n;
        points.push_back(offset + Point3(float(std::cos(a)), float(std::sin(a)), z));
    }
    return points;
}

// Labels differ from the corner positions, so a splitter that wrote positions instead of labels
// would be noticed.
std::vector<uint32_t> labelsFrom(uint32_t first, size_t n)
{
    std::vector<uint32_t> labels;
    for (size_t k = 0; k < n; ++k)
        labels.push_back(first + uint32_t(k));
    return labels;
}
}  // namespace

// Fixes the order of the output, not only its shape: triangles come out with reversed winding, so
// corners 7, 8, 9 are stored as 9, 8, 7.
TEST(GeometryTest, PolygonSplitterOutputOrder)
{
    std::vector<uint32_t> triangles;
    EXPECT_TRUE(triangulatePolygon(regularPolygon(3, 0), {7, 8, 9}, triangles));
    EXPECT_EQ(triangles, (std::vector<uint32_t>{9, 8, 7}));

    // Both diagonals of a symmetric quad score alike: the first, (0, 2),
    // wins; the first part (corners 0..2) comes out before the second.
    const std::vector<Point3> square = {Point3(1, 1, 1), Point3(-1, 1, 1), Point3(-1, -1, 1),
                                        Point3(1, -1, 1)};
    EXPECT_NEAR(diagonalScore(0, 2, square), diagonalScore(1, 3, square), 1e-6f);
    triangles.clear();
    EXPECT_TRUE(triangulatePolygon(square, {10, 11, 12, 13}, triangles));
    // Corners 0, 1, 2 reversed give 12, 11, 10; the rest, corners 2, 3, 0, reversed gives 10, 13,
    // 12.
    EXPECT_EQ(triangles, (std::vector<uint32_t>{12, 11, 10, 10, 13, 12}));

    // Centred in the x–y plane both diagonals score exactly −1; the quad is
    // still split along the first one instead of being dropped.
    const std::vector<Point3> flat = {Point3(1, 1, 0), Point3(-1, 1, 0), Point3(-1, -1, 0),
                                      Point3(1, -1, 0)};
    EXPECT_EQ(diagonalScore(0, 2, flat), -1.0f);
    EXPECT_EQ(diagonalScore(1, 3, flat), -1.0f);
    triangles.clear();
    EXPECT_TRUE(triangulatePolygon(flat, {0, 1, 2, 3}, triangles));
    EXPECT_EQ(triangles, (std::vector<uint32_t>{2, 1, 0, 0, 3, 2}));

    // Fewer than three corners: nothing, still true.
    triangles.clear();
    EXPECT_TRUE(triangulatePolygon(regularPolygon(2, 0), {1, 2}, triangles));
    EXPECT_TRUE(triangles.empty());
}

TEST(GeometryTest, PolygonSplitterCoversConvexPolygons)
{
    // Centred in the x–y plane every diagonal scores −1; off the origin and
    // lifted the scores differ. Either way the polygon is covered by n − 2
    // triangles in reverse winding whose areas add up to the polygon's.
    for (const Point3 offset : {Point3(), Point3(3, -2, 4)})
    {
        for (int n = 4; n <= 8; ++n)
        {
            SCOPED_TRACE(n);
            const std::vector<Point3> points = regularPolygon(n, 0, offset);
            std::vector<uint32_t> triangles;
            ASSERT_TRUE(triangulatePolygon(points, labelsFrom(100, n), triangles));
            // Three labels for each triangle: a polygon of 8 corners gives 6 triangles and 18
            // labels.
            ASSERT_EQ(triangles.size(), size_t(3 * (n - 2)));
            float area = 0;
            for (size_t k = 0; k < triangles.size(); k += 3)
            {
                // Labels start at 100, so subtracting it leads back to the corner.
                const Point3& a = points[triangles[k] - 100];
                const Point3& b = points[triangles[k + 1] - 100];
                const Point3& c = points[triangles[k + 2] - 100];
                const Point3 cross = (b - a).cross(c - a);
                EXPECT_LT(cross.z, 0.0f);  // stored reversed: clockwise seen from +z
                area += 0.5f * cross.length();
            }
            // The polygon consists of n triangles from its centre, each of area sin(2π/n) / 2; for
            // n = 4 that makes 2. As each piece has the same winding, an overlap or a gap would
            // show in the sum.
            EXPECT_NEAR(area, 0.5f * n * float(std::sin(2 * M_PI / n)), 1e-4f);
        }
    }
}

TEST(GeometryTest, PolygonNormals)
{
    for (int n : {3, 4, 5, 7})
    {
        SCOPED_TRACE(n);
        expectNear(polygonNormalFromPoints(regularPolygon(n, 0)), Point3(0, 0, 1));
        expectNear(polygonNormalFromPoints(regularPolygon(n, 2, Point3(5, 5, 0))),
                   Point3(0, 0, 1));
    }
    // Fewer than three corners span no plane; the answer is then the fixed direction (1, 0, 0),
    // not zero. An empty ring around a centre and a corner list of two points give the same.
    EXPECT_EQ(polygonNormalFromPoints({Point3(), Point3(1, 0, 0)}), Point3(1, 0, 0));
    expectNear(quadNormal(Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)),
               Point3(0, 0, 1));

    expectNear(polygonNormalAroundCenter(Point3(0, 0, 0), regularPolygon(6, 0)),
               Point3(0, 0, 1));
    EXPECT_EQ(polygonNormalAroundCenter(Point3(), {}), Point3(1, 0, 0));

    // Starts with the wrong size and wrong values, so the call must both shrink the list to four
    // and overwrite what was in it.
    std::vector<Point3> normals(5, Point3(4, 4, 4));
    polygonCornerNormals(regularPolygon(4, 0), normals);
    ASSERT_EQ(normals.size(), 4u);
    // At corner (1, 0, 0) the neighbours give (−1, −1, 0) × (−1, 1, 0) = (0, 0, −2), so these
    // normals point opposite to the polygon normal tested above.
    for (const Point3& n : normals)
        expectNear(n, Point3(0, 0, -1));  // (previous − p) × (next − p)
    polygonCornerNormals({Point3(), Point3(1, 0, 0)}, normals);
    EXPECT_EQ(normals, (std::vector<Point3>{Point3(1, 0, 0), Point3(1, 0, 0)}));
    polygonCornerNormals({}, normals);
    EXPECT_TRUE(normals.empty());

    // Taking the part along x away from (1, 1, 0) leaves (0, 1, 0).
    expectNear(perpendicularDirection(Point3(1, 1, 0), Point3(1, 0, 0)), Point3(0, 1, 0));
    // Each result coordinate is the point's component along one of the axes in the order given: y,
    // z, x of (1, 2, 3) is (2, 3, 1).
    expectNear(projectOntoAxes(Point3(0, 1, 0), Point3(0, 0, 1), Point3(1, 0, 0),
                               Point3(1, 2, 3)),
               Point3(2, 3, 1));
    EXPECT_FLOAT_EQ(distance2D(Point3(0, 0, 5), Point3(3, 4, -5)), 5.0f);
}

TEST(GeometryTest, ClosestPointIndexKeepsTheFirstOfEqualDistances)
{
    float distance = 0;
    const std::vector<Point3> points = {Point3(5, 0, 0), Point3(1, 0, 0), Point3(-1, 0, 0)};
    // Points 1 and 2 are both at distance 1, so the lower index must win.
    EXPECT_EQ(Point3().closestPointIndex(points, distance), 1);
    EXPECT_FLOAT_EQ(distance, 1.0f);
    EXPECT_TRUE(Point3(1, 0, 0).hasPositiveDot(Point3(1, 5, 0)));
    // Perpendicular vectors have a dot product of 0, which does not count as positive.
    EXPECT_FALSE(Point3(1, 0, 0).hasPositiveDot(Point3(0, 5, 0)));
}

TEST(GeometryTest, ClosestPointOnTrianglesWithoutArea)
{
    // A triangle without area is its edges: the nearest of them wins.
    struct Case
    {
        const char* name;
        Point3 t0, t1, t2, p, expected;
    } cases[] = {
        {"collinear, t2 between", Point3(0, 0, 0), Point3(4, 0, 0), Point3(1, 0, 0),
         Point3(3, 1, 0), Point3(3, 0, 0)},
        {"collinear, t1 between", Point3(0, 0, 0), Point3(1, 0, 0), Point3(4, 0, 0),
         Point3(3, 1, 0), Point3(3, 0, 0)},
        {"collinear, t0 between", Point3(2, 0, 0), Point3(0, 0, 0), Point3(4, 0, 0),
         Point3(3.5f, 0, 2), Point3(3.5f, 0, 0)},
        {"two corners equal", Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 4, 0),
         Point3(1, 3, 0), Point3(0, 3, 0)},
        {"beyond the end", Point3(0, 0, 0), Point3(4, 0, 0), Point3(1, 0, 0), Point3(6, 0, 0),
         Point3(4, 0, 0)},
        {"one point", Point3(1, 1, 1), Point3(1, 1, 1), Point3(1, 1, 1), Point3(0, 0, 0),
         Point3(1, 1, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An exact comparison, which also rejects NaN, the likely outcome of dividing by an area
        // of zero. In the collinear cases the longest edge contains the other two, so (3, 1, 0)
        // must land on (3, 0, 0) whichever corner lies between.
        EXPECT_EQ(closestPointOnTriangle(c.t0, c.t1, c.t2, c.p), c.expected);
    }
}
