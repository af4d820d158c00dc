#pragma once

// Per-triangle guide directions from sketch lines, for the field-aligned
// remesher. Headless: the nearest-triangle search is passed in.

#include "common/Point3.h"

#include <cstdint>
#include <functional>
#include <vector>

// One guided triangle: the direction of the sketch lines that fall on it and
// the last sample and line type that contributed.
struct LcGuideDirection
{
    uint8_t lineType = 0;
    Point3 point;
    Point3 direction;
    uint32_t triangle = 0;
};

// The samples of one sketch line, in order along it.
struct LcGuideLine
{
    uint8_t type = 0;
    std::vector<Point3> samples;
};

// For every sample but the last of each line with two or more samples: the
// unit direction to the next sample (the last contributing sample of a line
// of three or more points back to the one before it), given to the triangle
// the search names. With orient, a direction opposing the triangle's
// accumulated one is flipped before it is added and the sum is averaged;
// without, the last contribution wins. The search answers a triangle index
// or anything ≥ triangleCount for none (such samples are skipped). One
// record per guided triangle, in triangle order.
std::vector<LcGuideDirection> lcComputeGuideDirections(
    const std::vector<LcGuideLine>& lines, uint32_t triangleCount,
    const std::function<uint32_t(const Point3&)>& nearestTriangle, bool orient);
