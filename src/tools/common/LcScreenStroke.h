#pragma once

#include "common/Point3.h"

class LcScene;

// Whether a point lies within a straight stroke drawn on screen, from
// window position `from` to `to` (x, and y from the bottom as GL counts it):
// the view rays through both ends meet the plane through the point facing
// the view, and the point's projection onto the line between those two
// places must fall between them. Measured in the plane of the cut, so the
// test holds whichever way the view and the stroke run (a comparison of one
// world axis fails in a side view, where that axis is the depth). The view
// direction comes from the two rays themselves, not from the GL matrix of
// whatever context happens to be current. `mirrored` tests the stroke's
// mirror image across the active symmetry plane.
bool lcIsWithinScreenStroke(LcScene* scene, const int from[2], const int to[2], const Point3& point,
                            bool mirrored);
// The same test with the view direction given (unit, into the screen; the
// mirrored test mirrors it too), for a caller that takes it from the view's
// camera.
bool lcIsWithinScreenStroke(LcScene* scene, const int from[2], const int to[2], const Point3& point,
                            bool mirrored, const Point3& viewDirection);

// The same test prepared once for many points: the two view rays (mirrored
// when asked) and the view direction are found at construction, so testing
// a point is arithmetic only, the same as the functions above, and safe to
// run on several threads at once (the scene is not touched).
class LcScreenStrokeTest
{
public:
    LcScreenStrokeTest(LcScene* scene, const int from[2], const int to[2], bool mirrored,
                       const Point3* viewDirection);
    bool contains(const Point3& point) const;

private:
    bool ready = false;
    Point3 originA, directionA, originB, directionB, view;
};
