#pragma once

#include "common/Point3.h"

#include <cstdint>
#include <limits>

// A picking ray in scene coordinates. Screen rays cover the whole line
// (tMin −∞, tMax +∞); the queries read origin, direction and the t range.
struct LcRay
{
    Point3 origin;
    Point3 direction;
    float tMin = -std::numeric_limits<float>::infinity();
    float tMax = std::numeric_limits<float>::infinity();
    bool hit = false;  // free for the caller
    Point3 start;      // copy of origin when the ray is made
    float color[3] = {1.0f, 1.0f, 1.0f};

    LcRay() = default;
    LcRay(const Point3& rayOrigin, const Point3& rayDirection)
        : origin(rayOrigin), direction(rayDirection), start(rayOrigin)
    {
    }
};

// One ray hit on a reference mesh. The caller sets the query option
// (groupFilter) and passes the record in; a query replaces the result fields.
struct LcRayHit
{
    // 0 every triangle; 1 triangles of group 0 or of a visible group;
    // 2 triangles whose group is in the tree's group list.
    int32_t groupFilter = 1;
    bool hit = false;
    Point3 point;
    Point3 normal;
    float t = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    uint32_t triangle = 0;
    int32_t group = 0;
    int32_t meshIndex = -1;
};
