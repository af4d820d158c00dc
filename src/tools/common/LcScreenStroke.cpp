/*
 * Tests whether a point falls between the two ends of a stroke on screen. The constructor turns
 * the ends into view rays and settles the view direction; contains then cuts both rays with a
 * plane through the point and checks where the point projects between the cuts. The free functions
 * build such a test for a single point.
 */
#include "tools/common/LcScreenStroke.h"

#include "common/LcRay.h"
#include "scene/LcScene.h"

#include <cmath>

namespace {

// A ray nearly parallel to the plane gives no point. The factor may be negative, so a plane behind
// the origin still counts.
bool rayPlane(const Point3& origin, const Point3& direction, const Point3& planePoint,
              const Point3& planeNormal, Point3& point)
{
    const float dn = direction.dot(planeNormal);
    if (std::fabs(dn) <= 1e-10f)
        return false;
    point = origin + direction * ((planePoint - origin).dot(planeNormal) / dn);
    return true;
}

}  // namespace

LcScreenStrokeTest::LcScreenStrokeTest(LcScene* scene, const int from[2], const int to[2], bool mirrored,
                                       const Point3* viewDirection)
{
    if (!scene)
        return;
    LcRay a, b;
    scene->fillScreenRay(from[0], scene->flipY(from[1]), a);
    scene->fillScreenRay(to[0], scene->flipY(to[1]), b);
    Point3 direction = viewDirection ? *viewDirection : a.direction + b.direction;
    direction.normalize();
    // Mirroring the rays and the view direction together lets contains take points as they are.
    if (mirrored) {
        Point3 oa = a.origin, ob = b.origin;
        a.origin = scene->mirrorPoint(oa, false);
        b.origin = scene->mirrorPoint(ob, false);
        a.direction = scene->mirrorVector(a.direction);
        b.direction = scene->mirrorVector(b.direction);
        direction = scene->mirrorVector(direction);
    }
    originA = a.origin;
    directionA = a.direction;
    originB = b.origin;
    directionB = b.direction;
    view = direction;
    ready = true;
}

bool LcScreenStrokeTest::contains(const Point3& point) const
{
    if (!ready)
        return false;
    Point3 r1, r2;
    if (!rayPlane(originA, directionA, point, view, r1) || !rayPlane(originB, directionB, point, view, r2))
        return false;
    const Point3 span = r2 - r1;
    const float length2 = span.squaredLength();
    // Both rays met the plane in one place, so there is no span to divide by.
    if (!(length2 > 0.0f))
        return false;
    // Only the position along the stroke counts: for a span from (0, 0, 0) to (10, 0, 0), the
    // point (4, 7, 0) gives 0.4 and is inside, while (12, 0, 0) gives 1.2 and is not.
    const float t = (point - r1).dot(span) / length2;
    return t >= 0.0f && t <= 1.0f;
}

namespace {

bool withinStroke(LcScene* scene, const int from[2], const int to[2], const Point3& point, bool mirrored,
                  const Point3* viewDirection)
{
    return LcScreenStrokeTest(scene, from, to, mirrored, viewDirection).contains(point);
}

}  // namespace

bool lcIsWithinScreenStroke(LcScene* scene, const int from[2], const int to[2], const Point3& point,
                            bool mirrored)
{
    return withinStroke(scene, from, to, point, mirrored, nullptr);
}

bool lcIsWithinScreenStroke(LcScene* scene, const int from[2], const int to[2], const Point3& point,
                            bool mirrored, const Point3& viewDirection)
{
    return withinStroke(scene, from, to, point, mirrored, &viewDirection);
}
