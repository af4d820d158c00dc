/*
 * Implements the longer Point3 queries: distances to segments and point lists, meetings of lines
 * with planes, and angles. The segment–plane test builds on the ray–plane test by giving it a unit
 * direction, so that the parameter is a length. Results come back through reference parameters,
 * some of which are written even when the return value is false.
 */
#include "common/Point3.h"

#include "common/LcGeometry.h"

#include <algorithm>
#include <limits>

bool Point3::distanceToSegment(const Point3& a, const Point3& b, float& distance,
                               Point3* closest) const
{
    const Point3 ab = b - a;
    const float lengthSquared = ab.squaredLength();
    bool inside = false;
    float t = 0.0f;
    if (lengthSquared > 0.0f)
    {
        // The fraction of the way from a to b at which the perpendicular lands. For the point (1,
        // 3, 0) and a segment from the origin to (4, 0, 0), it is 4 / 16 = 0.25, giving a distance
        // of 3. Exactly 0 or 1 still counts as inside.
        t = (*this - a).dot(ab) / lengthSquared;
        if (t < 0.0f)
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
        else
            inside = true;
    }
    // A zero-length segment has no foot: the distance is to its one point.
    const Point3 foot = a + ab * t;
    distance = distanceTo(foot);
    if (closest)
        *closest = foot;
    return inside;
}

bool Point3::segmentsCloserThan(const Point3& end, const Point3& otherStart,
                                const Point3& otherEnd, Point3& closest, float maxDistance,
                                float& squaredDistance) const
{
    squaredDistance = segmentSegmentSquaredDistance(*this, end, otherStart, otherEnd, closest);
    return squaredDistance < maxDistance * maxDistance;
}

int Point3::closestPointIndex(const std::vector<Point3>& points, float& distance) const
{
    // An empty list gives index -1 and an infinite distance.
    int best = -1;
    float bestSquared = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < points.size(); ++i)
    {
        const float d = squaredDistanceTo(points[i]);
        if (d < bestSquared)
        {
            bestSquared = d;
            best = static_cast<int>(i);
        }
    }
    distance = std::sqrt(bestSquared);
    return best;
}

float Point3::rayPlaneParameter(const Point3& direction, const Point3& planePoint,
                                const Point3& planeNormal) const
{
    // The parameter is in units of the direction's length, so it is a distance only for a unit
    // direction.
    const float nd = planeNormal.dot(direction);
    if (nd == 0.0f)
        return -1.0f;
    return -(planeNormal.dot(*this) - planeNormal.dot(planePoint)) / nd;
}

bool Point3::rayPlaneIntersection(const Point3& direction, const Point3& planePoint,
                                  const Point3& planeNormal, float& t, Point3& hit) const
{
    const float np = planeNormal.dot(planePoint);
    // On a false return t holds this value and hit is untouched, so neither is a meeting point.
    t = -np;
    const float nd = planeNormal.dot(direction);
    if (std::fabs(nd) <= 1e-10f)
        return false;
    t = -(planeNormal.dot(*this) - np) / nd;
    hit = *this + direction * t;
    return true;
}

bool Point3::segmentPlaneIntersection(const Point3& end, const Point3& planePoint,
                                      const Point3& planeNormal, float& t, Point3& hit) const
{
    // With a unit direction t is the distance from the start, which lets the last line compare its
    // square with the squared segment length. A meeting beyond the end returns false with t and
    // hit already set.
    const Point3 direction = normalizedVector(end - *this);
    if (!rayPlaneIntersection(direction, planePoint, planeNormal, t, hit))
        return false;
    return t >= 0.0f && t * t <= squaredDistanceTo(end);
}

bool Point3::isWithinSegmentSpan(const Point3& a, const Point3& b) const
{
    // Only one coordinate is tested, so the answer means "on the segment" only for a point already
    // known to lie on its line in the xy plane.
    if (a.x != b.x)
        return x >= std::min(a.x, b.x) && x <= std::max(a.x, b.x);
    return y >= std::min(a.y, b.y) && y <= std::max(a.y, b.y);
}

float Point3::angleTo(const Point3& v) const
{
    const float c = normalizedVector(*this).dot(normalizedVector(v));
    // Rounding can push the cosine of parallel vectors just past 1 or -1, where acos would give
    // NaN.
    if (c >= 1.0f)
        return 0.0f;
    if (c <= -1.0f)
        return 3.1415927f;
    if (c == 0.0f)
        return 1.5707964f;
    return std::acos(c);
}

float Point3::signedAngle(const Point3& v, const Point3& axis) const
{
    const Point3 a = normalizedVector(*this);
    const Point3 b = normalizedVector(v);
    const float c = std::max(-1.0f, std::min(1.0f, a.dot(b)));
    const float angle = std::acos(c);
    // From the x axis to the y axis about +z the angle is +π/2, and about -z it is -π/2. A zero
    // product keeps the angle positive.
    if (a.cross(b).dot(normalizedVector(axis)) < 0.0f)
        return -angle;
    return angle;
}
