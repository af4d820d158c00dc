#include "sketch/LcLaserScene.h"

#include "scene/LcScene.h"

bool LcLaserSceneView::screenRay(int x, int glY, LcRay& ray)
{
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
    return scene ? scene->viewToSceneLength(length, fromThousandths) : length / (fromThousandths ? 1000.0f : 1.0f);
}
