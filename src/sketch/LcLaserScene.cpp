/*
 * Answers the laser's questions about view rays, projection, plane cuts and triangles by
 * forwarding them to a scene that it holds but does not own. The scene may be null, so a
 * forwarding method tests it first and otherwise returns false or a neutral fallback. The triangle
 * queries reach their mesh through one range-checked lookup, so a bad mesh number gives an empty
 * answer.
 */
#include "sketch/LcLaserScene.h"

#include "scene/LcReferenceSurface.h"
#include "scene/LcScene.h"
#include "scene/LcSceneView.h"

bool LcLaserSceneView::screenRay(int x, int glY, LcRay& ray)
{
    // Without a scene the ray is left as the caller passed it, so it must not be used after false.
    if (!scene)
        return false;
    scene->fillScreenRay(x, glY, ray);
    return true;
}

int LcLaserSceneView::flipY(int y) const
{
    return scene ? scene->flipY(y) : y;
}

Point3 LcLaserSceneView::viewDirection() const
{
    // The fallback looks down the negative z axis.
    return scene ? scene->getViewDirection() : Point3(0, 0, -1);
}

bool LcLaserSceneView::intersectReferenceMeshes(const LcRay& ray, LcRayHit& hit)
{
    return scene && scene->intersectReferenceMeshes(ray, hit, false, false, true);
}

Point3 LcLaserSceneView::projectToScreen(const Point3& point)
{
    Point3 window;
    if (scene)
        scene->projectToScreen(window, point, true, false);
    return window;
}

float LcLaserSceneView::viewToSceneLength(float length, bool fromThousandths) const
{
    // The fallback only undoes the thousandths: 1500 becomes 1.5 with the flag set and stays 1500
    // without it.
    return scene ? scene->viewToSceneLength(length, fromThousandths) : length / (fromThousandths ? 1000.0f : 1.0f);
}

// The pointer still belongs to the scene, and callers must test it for null before use.
LcReferenceSurface* LcSceneLaserScene::surface(int mesh) const
{
    if (!scene || mesh < 0 || mesh >= scene->referenceMeshes.size())
        return nullptr;
    return scene->referenceMeshes[mesh];
}

bool LcSceneLaserScene::getViewPlane(const Point3& windowStart, const Point3& windowEnd,
                                     Point3& planePoint, Point3& planeNormal)
{
    if (!scene || !scene->view || !scene->view->hasCamera())
        return false;
    // The casts drop the fraction, so 10.9 becomes 10 and ends less than a pixel apart can become
    // the same point.
    scene->getViewPlane(int(windowStart.x), int(windowStart.y), int(windowEnd.x), int(windowEnd.y),
                        planePoint, planeNormal);
    // A zero normal defines no plane and is reported as failure.
    return planeNormal.squaredLength() > 0.0f;
}

bool LcSceneLaserScene::intersectReferenceMeshesWithPlane(const Point3& planePoint,
                                                          const Point3& planeNormal,
                                                          std::vector<LcLaserLine>& lines,
                                                          bool visibleOnly)
{
    if (!scene) {
        // Emptied so that records of an earlier cut are not taken for this one's.
        lines.clear();
        return false;
    }
    return scene->intersectReferenceMeshesWithPlane(planePoint, planeNormal, lines, visibleOnly);
}

uint32_t LcSceneLaserScene::triangleCount(int mesh) const
{
    const LcReferenceSurface* s = surface(mesh);
    return s ? s->getTriangleCount() : 0;
}

Point3 LcSceneLaserScene::triangleNormal(int mesh, uint32_t triangle) const
{
    const LcReferenceSurface* s = surface(mesh);
    if (!s || triangle >= s->getTriangleCount())
        return Point3();
    return s->getTriangleNormal(triangle);
}

void LcSceneLaserScene::trianglesAroundVertex(int mesh, int32_t vertex,
                                              std::vector<uint32_t>& triangles) const
{
    // Cleared before the checks, so a reused buffer comes back empty for a bad mesh or vertex. The
    // sign test must precede the cast, which would turn -1 into a huge index.
    triangles.clear();
    const LcReferenceSurface* s = surface(mesh);
    if (s && vertex >= 0)
        s->getTrianglesAroundVertex(uint32_t(vertex), triangles);
}
