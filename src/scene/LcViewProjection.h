#pragma once

#include "common/Point3.h"

#include <cstddef>

// A view that projects many scene points at once, with the same numbers as
// LcSceneView::projectPoint gives one by one: the camera is set up once for
// all of them. Tools project the whole work mesh on pointer moves; a view
// without it is asked point by point.
class LcViewProjection
{
public:
    virtual ~LcViewProjection() = default;
    // windows[i] = projectPoint(points[i], clampToWindow) for i < count.
    virtual void projectPoints(const Point3* points, Point3* windows, size_t count,
                               bool clampToWindow) = 0;
};
