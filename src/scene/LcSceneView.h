#pragma once

#include "common/Point3.h"

// The viewport's services that the scene's view geometry builds on: its GL
// context, the projection of a scene point with the camera's matrices and
// the scene transform, and the camera's view ray through a pixel.
class LcSceneView
{
public:
    virtual ~LcSceneView() = default;

    virtual void makeContextCurrent() = 0;
    // Window x, y (from the top edge) and depth in 0..1, or depth −1 when the
    // point falls outside the depth range; with clampToWindow x and y are
    // clamped into the widget.
    virtual Point3 projectPoint(const Point3& scenePoint, bool clampToWindow) = 0;
    // The camera's ray through the pixel (x, y from the top) in scene
    // coordinates; the direction need not be normalised. False without a camera.
    virtual bool viewRay(int x, int y, Point3& origin, Point3& direction) = 0;
};
