#pragma once

#include "common/Point3.h"
#include "common/LcRay.h"
#include "spatial/LcLaserLine.h"

#include <cstdint>
#include <vector>

class LcReferenceSurface;
class LcScene;

// What the laser needs of the scene: the view plane of a stroke, the plane
// cut of the reference meshes with their triangle normals and the triangles
// around each vertex, view rays, the view direction, projection and length
// units. Window y values are from the top unless named GL.
class LcLaserScene
{
public:
    virtual ~LcLaserScene() = default;

    // The plane through the view rays of two window points.
    virtual bool getViewPlane(const Point3& windowStart, const Point3& windowEnd, Point3& planePoint,
                              Point3& planeNormal) = 0;
    // One record per cut triangle of the (visible) reference meshes.
    virtual bool intersectReferenceMeshesWithPlane(const Point3& planePoint, const Point3& planeNormal,
                                                   std::vector<LcLaserLine>& lines, bool visibleOnly) = 0;
    virtual uint32_t triangleCount(int mesh) const = 0;
    virtual Point3 triangleNormal(int mesh, uint32_t triangle) const = 0;
    // Triangles that use the vertex, without repeats.
    virtual void trianglesAroundVertex(int mesh, int32_t vertex, std::vector<uint32_t>& triangles) const = 0;

    // The view ray through a window point given with GL y (from the bottom).
    virtual bool screenRay(int x, int glY, LcRay& ray) = 0;
    virtual int flipY(int y) const = 0;
    virtual Point3 viewDirection() const = 0;
    // Nearest hit on the visible reference meshes.
    virtual bool intersectReferenceMeshes(const LcRay& ray, LcRayHit& hit) = 0;
    // Window x, y (from the top) and depth.
    virtual Point3 projectToScreen(const Point3& point) = 0;
    virtual float viewToSceneLength(float length, bool fromThousandths) const = 0;
};

// The view side of the laser on the scene's own members; the plane cut, the
// view plane and the mesh tables stay for the scene's reference meshes to
// provide.
class LcLaserSceneView : public LcLaserScene
{
public:
    explicit LcLaserSceneView(LcScene* scene) : scene(scene) {}

    bool screenRay(int x, int glY, LcRay& ray) override;
    int flipY(int y) const override;
    Point3 viewDirection() const override;
    bool intersectReferenceMeshes(const LcRay& ray, LcRayHit& hit) override;
    Point3 projectToScreen(const Point3& point) override;
    float viewToSceneLength(float length, bool fromThousandths) const override;

protected:
    LcScene* scene = nullptr;
};

// The laser on the live scene: the view plane from the scene's camera and
// the plane cut and triangle tables of its reference meshes.
class LcSceneLaserScene : public LcLaserSceneView
{
public:
    using LcLaserSceneView::LcLaserSceneView;

    // False without a camera; window points with y from the top.
    bool getViewPlane(const Point3& windowStart, const Point3& windowEnd, Point3& planePoint,
                      Point3& planeNormal) override;
    bool intersectReferenceMeshesWithPlane(const Point3& planePoint, const Point3& planeNormal,
                                           std::vector<LcLaserLine>& lines, bool visibleOnly) override;
    // Mesh numbers are those of the cut records; one out of range has no triangles.
    uint32_t triangleCount(int mesh) const override;
    Point3 triangleNormal(int mesh, uint32_t triangle) const override;
    void trianglesAroundVertex(int mesh, int32_t vertex, std::vector<uint32_t>& triangles) const override;

private:
    LcReferenceSurface* surface(int mesh) const;
};
