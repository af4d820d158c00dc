#pragma once

#include "common/Point3.h"

#include <cstdint>
#include <vector>

struct LcRay;

// What the scene asks of each reference mesh when it casts rays or looks for
// the nearest surface point: the queries of the mesh's hierarchy and the
// triangle data that completes a hit. Every reference mesh of the scene
// answers through this interface.
class LcReferenceSurface
{
public:
    struct TriangleHit
    {
        uint32_t triangle = 0;
        float t = 0.0f;
        float u = 0.0f;
        float v = 0.0f;
    };

    virtual ~LcReferenceSurface() = default;

    virtual bool isVisible() const = 0;
    // False while the mesh has no hierarchy yet: such a mesh is skipped.
    virtual bool hasTree() const = 0;
    // Group filter mode of the hierarchy for the following queries
    // (0 all, 1 group 0 or visible groups, 2 the tree's group list).
    virtual void setGroupFilter(int mode) = 0;

    // Nearest hit of the ray within its t range.
    virtual bool intersectRay(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                              TriangleHit& hit) = 0;
    // Every hit of the ray, appended in the tree's order.
    virtual void intersectRayAll(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                                 std::vector<TriangleHit>& hits) = 0;
    // Nearest surface point within maxDistance (negative: no limit).
    virtual bool closestPoint(const Point3& point, float maxDistance, Point3& closest,
                              uint32_t& triangle) = 0;

    virtual uint32_t getTriangleCount() const = 0;
    virtual Point3 getTriangleNormal(uint32_t triangle) const = 0;
    virtual int32_t getTriangleGroup(uint32_t triangle) const = 0;
};
