#pragma once

// Header only: the support library is built without the program's include
// paths, the test programs that include this have them.
//
// Stand-ins for the viewport and the reference meshes, so that scene and
// mesh queries can be tested against a known view and a known surface
// without a window or a hierarchy.

#include "common/Point3.h"
#include "scene/LcReferenceSurface.h"
#include "scene/LcSceneView.h"

#include "common/LcGeometry.h"
#include "scene/LcRay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

// An orthographic camera above the x–y plane looking down −z: scene (0, 0)
// lies at the window centre, `pixelsPerUnit` pixels per scene unit, y up on
// screen. The visible depth range is z in [−10, 10] (depth 0 at z = 10).
class LcTestOrthoView : public LcSceneView
{
public:
    LcTestOrthoView(int width, int height, float pixelsPerUnit)
        : width(width), height(height), pixelsPerUnit(pixelsPerUnit)
    {
    }

    void makeContextCurrent() override { ++makeCurrentCalls; }
    Point3 projectPoint(const Point3& p, bool clampToWindow) override;
    bool viewRay(int x, int y, Point3& origin, Point3& direction) override;

    int width;
    int height;
    float pixelsPerUnit;
    int makeCurrentCalls = 0;
};

// A reference surface given as a triangle soup, queried by brute force.
class LcTestTriangleSurface : public LcReferenceSurface
{
public:
    // Two triangles covering the square [−half, half]² at height z, facing +z.
    static LcTestTriangleSurface plane(float half, float z);
    // A UV sphere (outward-facing triangles).
    static LcTestTriangleSurface sphere(const Point3& center, float radius, int rings,
                                        int segments);

    bool isVisible() const override { return visible; }
    bool hasTree() const override { return !triangles.empty(); }
    // As the program's surfaces: only a change is written, so queries side
    // by side with the same filter share nothing they write.
    void setGroupFilter(int mode) override
    {
        if (groupFilter != mode)
            groupFilter = mode;
    }
    bool intersectRay(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                      TriangleHit& hit) override;
    void intersectRayAll(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                         std::vector<TriangleHit>& hits) override;
    bool closestPoint(const Point3& point, float maxDistance, Point3& closest,
                      uint32_t& triangle) override;
    uint32_t getTriangleCount() const override { return uint32_t(triangles.size()); }
    Point3 getTriangleNormal(uint32_t triangle) const override;
    int32_t getTriangleGroup(uint32_t) const override { return 0; }

    std::vector<std::array<Point3, 3>> triangles;
    bool visible = true;
    int groupFilter = -1;
    int rayQueries = 0;  // nearest-hit queries answered
};

inline Point3 LcTestOrthoView::projectPoint(const Point3& p, bool clampToWindow)
{
    Point3 w(width * 0.5f + p.x * pixelsPerUnit, height * 0.5f - p.y * pixelsPerUnit,
             (10.0f - p.z) / 20.0f);
    if (w.z < 0.0f || w.z > 1.0f)
        w.z = -1.0f;
    if (clampToWindow)
    {
        w.x = std::min(std::max(w.x, 0.0f), float(width));
        w.y = std::min(std::max(w.y, 0.0f), float(height));
    }
    return w;
}

inline bool LcTestOrthoView::viewRay(int x, int y, Point3& origin, Point3& direction)
{
    origin = Point3((x - width * 0.5f) / pixelsPerUnit, (height * 0.5f - y) / pixelsPerUnit,
                    10.0f);
    direction = Point3(0.0f, 0.0f, -3.0f);  // deliberately not unit length
    return true;
}

inline LcTestTriangleSurface LcTestTriangleSurface::plane(float half, float z)
{
    LcTestTriangleSurface s;
    const Point3 a(-half, -half, z), b(half, -half, z), c(half, half, z), d(-half, half, z);
    s.triangles.push_back({a, b, c});
    s.triangles.push_back({c, d, a});
    return s;
}

inline LcTestTriangleSurface LcTestTriangleSurface::sphere(const Point3& center, float radius, int rings,
                                                    int segments)
{
    LcTestTriangleSurface s;
    auto at = [&](int ring, int segment) {
        const double theta = M_PI * ring / rings;
        const double phi = 2.0 * M_PI * segment / segments;
        return center + Point3(float(std::sin(theta) * std::cos(phi)),
                               float(std::sin(theta) * std::sin(phi)),
                               float(std::cos(theta))) *
                            radius;
    };
    for (int r = 0; r < rings; ++r)
    {
        for (int k = 0; k < segments; ++k)
        {
            const Point3 a = at(r, k), b = at(r + 1, k), c = at(r + 1, k + 1), d = at(r, k + 1);
            if (r > 0)
                s.triangles.push_back({a, b, d});
            if (r < rings - 1)
                s.triangles.push_back({b, c, d});
        }
    }
    return s;
}

inline void LcTestTriangleSurface::intersectRayAll(const LcRay& ray, bool bothDirections,
                                           bool frontFacesOnly, std::vector<TriangleHit>& hits)
{
    for (uint32_t i = 0; i < triangles.size(); ++i)
    {
        const auto& tri = triangles[i];
        TriangleHit h;
        h.triangle = i;
        const bool hit =
            frontFacesOnly ? intersectRayTriangleCulled(ray, tri[0], tri[1], tri[2], h.t, h.u, h.v)
                           : intersectRayTriangle(ray, tri[0], tri[1], tri[2], h.t, h.u, h.v);
        if (hit && (bothDirections || h.t > 0.0f))
            hits.push_back(h);
    }
}

inline bool LcTestTriangleSurface::intersectRay(const LcRay& ray, bool bothDirections,
                                         bool frontFacesOnly, TriangleHit& hit)
{
    ++rayQueries;
    std::vector<TriangleHit> all;
    intersectRayAll(ray, bothDirections, frontFacesOnly, all);
    float best = std::numeric_limits<float>::infinity();
    for (const TriangleHit& h : all)
    {
        if (std::fabs(h.t) < best)
        {
            best = std::fabs(h.t);
            hit = h;
        }
    }
    return !all.empty();
}

inline bool LcTestTriangleSurface::closestPoint(const Point3& point, float maxDistance, Point3& closest,
                                         uint32_t& triangle)
{
    float best = std::numeric_limits<float>::infinity();
    for (uint32_t i = 0; i < triangles.size(); ++i)
    {
        const auto& tri = triangles[i];
        const Point3 c = closestPointOnTriangle(tri[0], tri[1], tri[2], point);
        const float d = point.squaredDistanceTo(c);
        if (d < best && (maxDistance < 0.0f || d <= maxDistance * maxDistance))
        {
            best = d;
            closest = c;
            triangle = i;
        }
    }
    return best < std::numeric_limits<float>::infinity();
}

inline Point3 LcTestTriangleSurface::getTriangleNormal(uint32_t triangle) const
{
    const auto& tri = triangles[triangle];
    return triangleNormal(tri[0], tri[1], tri[2]);
}
