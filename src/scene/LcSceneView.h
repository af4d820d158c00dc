#pragma once

#include "common/Point3.h"

#include <cstddef>

class LcObject;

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
    // windows[i] = projectPoint(points[i], clampToWindow) for i < count. Tools
    // project the whole work mesh on pointer moves: a view that can set its
    // camera up once for all the points does so.
    virtual void projectPoints(const Point3* points, Point3* windows, size_t count, bool clampToWindow)
    {
        for (size_t i = 0; i < count; ++i)
            windows[i] = projectPoint(points[i], clampToWindow);
    }
    // The camera's ray through the pixel (x, y from the top) in scene
    // coordinates; the direction need not be normalised. False without a camera.
    virtual bool viewRay(int x, int y, Point3& origin, Point3& direction) = 0;

    // The camera's state read by the scene transform and the view plane.
    // A view without a camera answers false and the scene does nothing.
    virtual bool hasCamera() const { return false; }
    virtual bool isOrthographic() const { return false; }
    // The point the perspective camera turns about, in scene coordinates.
    virtual Point3 cameraPivot() const { return Point3(); }
    // Unit vector into the screen, and the camera's up axis.
    virtual Point3 cameraViewVector() const { return Point3(0.0f, 0.0f, -1.0f); }
    virtual Point3 cameraUpVector() const { return Point3(0.0f, 1.0f, 0.0f); }
    // Draws the object's named elements around the pixel (x, y from the
    // bottom) inside a square of `size` pixels and returns the name of the
    // nearest one, or -1.
    virtual int pickByGlSelection(LcObject* drawable, int x, int y, int size)
    {
        (void)drawable;
        (void)x;
        (void)y;
        (void)size;
        return -1;
    }
};
