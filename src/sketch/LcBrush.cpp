/*
 * Turns a pixel position and pixel sizes into a surface hit with world-space radii, and weights
 * points by their distance from a centre. Position and radius must be set before update(), since
 * the world lengths that falloffAt reads are computed only there.
 */
#include "sketch/LcBrush.h"

#include "scene/LcScene.h"

#include <memory>

LcBrush::LcBrush(LcScene* scene, LcInterfaceServices* interface, QObject* parent,
                 std::function<void(const QString&)> logSink)
    : QObject(parent), scene(scene), interface(interface), logSink(std::move(logSink))
{
    if (scene)
    {
        for (LcRay* ray : {&centreRay, &radiusRay, &outerRay})
            LcScene::randomizeRayColor(*ray);
    }
    initializeGl();
}

// Setting the same pixel twice makes hasMoved() false, because it compares the last two calls.
void LcBrush::setPosition(int x, int y)
{
    previousX = positionX;
    previousY = positionY;
    positionX = x;
    positionY = y;
}

void LcBrush::setRadius(int pixels, int falloffPixels)
{
    radius = pixels;
    falloff = falloffPixels;
}

void LcBrush::update()
{
    if (!scene)
    {
        hit = false;
        return;
    }
    scene->fillScreenRay(positionX, positionY, centreRay);
    // Saved before the intersection test, so after a miss the previous and current hit positions
    // are equal.
    previousHitPosition = hitPosition;
    hit = true;
    if (!scene->intersectReferenceMeshes(centreRay, hitRecord, false, false, true))
    {
        hit = false;
        return;
    }
    hitPosition = hitRecord.point;
    // The side rays pass left of the centre and meet a plane through the hit, facing the centre
    // ray. At x 100 with radius 20 and falloff 10 they go through x 80 and 70.
    scene->fillScreenRay(positionX - radius, positionY, radiusRay);
    scene->fillScreenRay(positionX - radius - falloff, positionY, outerRay);
    const Point3 planeNormal = -centreRay.direction;
    float t = 0.0f;
    Point3 radiusHit, outerHit;
    if (!radiusRay.origin.rayPlaneIntersection(radiusRay.direction, hitPosition, planeNormal, t, radiusHit) ||
        !outerRay.origin.rayPlaneIntersection(outerRay.direction, hitPosition, planeNormal, t, outerHit))
    {
        hit = false;
        return;
    }
    worldRadius = hitPosition.distanceTo(radiusHit);
    outerWorldRadius = hitPosition.distanceTo(outerHit);
}

float LcBrush::falloffAt(const Point3& point, const Point3& centre) const
{
    const float d2 = point.squaredDistanceTo(centre);
    const float r1 = worldRadius * worldRadius;
    const float r2 = outerWorldRadius * outerWorldRadius;
    if (d2 <= r1)
        return 1.0f;
    // The second test prevents a division by zero when the radii are equal. With radii 1 and 2, a
    // squared distance of 2.5 gives (4 - 2.5) / (4 - 1) = 0.5.
    if (d2 <= r2 && r2 - r1 > 0.0f)
        return (r2 - d2) / (r2 - r1);
    return 0.0f;
}
