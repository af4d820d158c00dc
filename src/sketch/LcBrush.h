#pragma once

#include "common/Point3.h"
#include "common/LcRay.h"

#include <QObject>
#include <QOpenGLFunctions_2_0>
#include <QString>

#include <cstdint>
#include <functional>

class LcInterfaceServices;
class LcScene;

// The circular screen-space brush shared by the sculpting and smoothing
// tools: the centre ray finds the surface, the pixel radius and falloff
// become world lengths there, and points get falloff weights.
class LcBrush : public QObject, protected QOpenGLFunctions_2_0
{
    Q_OBJECT
public:
    LcBrush(LcScene* scene, LcInterfaceServices* interface, QObject* parent = nullptr,
            std::function<void(const QString&)> logSink = {});
    ~LcBrush() override;

    void setPosition(int x, int y);
    bool hasMoved() const { return positionX != previousX || positionY != previousY; }
    void setRadius(int pixels, int falloffPixels);
    int getRadius() const { return radius; }
    int getFalloff() const { return falloff; }

    void update();
    bool hasHit() const { return hit; }
    Point3 getHitPosition() const { return hitPosition; }
    Point3 getPreviousHitPosition() const { return previousHitPosition; }
    float getWorldRadius() const { return worldRadius; }
    float getOuterWorldRadius() const { return outerWorldRadius; }
    const LcRayHit& getHitRecord() const { return hitRecord; }

    // Weight in [0, 1] of a point around the centre (the hit position when
    // none is given): 1 within the world radius, falling linearly in the
    // squared distance to 0 at the outer radius.
    float falloffAt(const Point3& point) const { return falloffAt(point, hitPosition); }
    float falloffAt(const Point3& point, const Point3& centre) const;

    void setActive(bool on) { active = on; }
    bool isActive() const { return active; }

    void setDragStart(int x, int y)
    {
        dragStartX = x;
        dragStartY = y;
    }
    int dragOffset(int x) const { return dragStartX == -1 ? 0 : x - dragStartX; }
    int storeSize()
    {
        storedRadius = radius;
        storedFalloff = falloff;
        return falloff;
    }
    int getStoredRadius() const { return storedRadius; }
    int getStoredFalloff() const { return storedFalloff; }
    int dragValue = 0;

    // Overlay drawing (window coordinates, y up), in LcBrushDraw.cpp.
    void draw();
    void drawCircle(float x, float y, float r);
    void drawArc(float x, float y, float r, float a, float b, float step);
    void drawValueArc(float value, bool inverted);

private:
    void initializeGl();

    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    std::function<void(const QString&)> logSink;
    int positionX = 0, positionY = 0;
    int previousX = 0, previousY = 0;
    int radius = 0;
    int falloff = 0;
    int dragStartX = -1, dragStartY = -1;
    int storedRadius = 0, storedFalloff = 0;
    LcRayHit hitRecord;
    Point3 hitPosition;
    Point3 previousHitPosition;
    float worldRadius = 0.0f;
    float outerWorldRadius = 0.0f;
    LcRay centreRay, radiusRay, outerRay;
    bool hit = false;
    bool active = false;
    bool glReady = false;
    unsigned circleList = 0;
};
