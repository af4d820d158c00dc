#pragma once

#include <cstdint>
#include <vector>

// A 2D convex hull of indexed points (the tubes tool hulls projected laser
// points). Each hull vertex is listed once, sorted by index; points on a hull
// edge between two vertices are not vertices.
class LcQuickHull
{
public:
    struct Point
    {
        float x = 0.0f;
        float y = 0.0f;
        uint32_t index = 0;
    };

    std::vector<Point> points;  // filled by the caller, consumed by compute()
    std::vector<Point> hull;

    void compute();
};
