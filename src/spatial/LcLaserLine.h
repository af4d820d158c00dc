#pragma once

#include "common/Point3.h"

#include <cstdint>
#include <utility>
#include <vector>

// One triangle cut by a plane, as the hierarchies' plane queries produce it
// and the plane-section lines chain together. Edge k runs from corner k to
// corner (k + 1) mod 3; the lists hold one entry per cut edge, in edge order.
struct LcLaserLine
{
    uint32_t triangleIndex = 0;
    int32_t meshIndex = 0;
    std::vector<uint32_t> edgeNumbers;
    std::vector<std::pair<int32_t, int32_t>> edges; // (first corner, second corner) vertex indices
    std::vector<Point3> points;
    std::vector<bool> visited;
};
