/*
 * Cuts one 3D polygon outline into triangles and appends them as triples of corner positions 0 to
 * n - 1, not as vertex numbers. Both entry points only differ in how they find a corner's
 * coordinates, then share one template that projects the outline onto its best-fit plane. Convex
 * outlines, those with no usable plane and those too costly to clip become a fan from corner 0;
 * the others are ear clipped. Every path yields n - 2 triangles for n of at least 3, and none for
 * fewer.
 */
#include "common/LcPolygonSplit.h"

#include <cmath>

namespace
{
struct Point2
{
    double x, y;
};

double cross(const Point2& a, const Point2& b, const Point2& c)
{
    // Twice the signed area of abc: positive when it turns counter-clockwise, 0 when the points
    // are collinear. (0,0), (1,0), (0,1) gives 1.
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

void appendFan(uint32_t n, std::vector<uint32_t>& triangles)
{
    // Written as k + 1 < n because n - 1 would wrap round for an unsigned n of 0. Five corners
    // give (0,1,2), (0,2,3), (0,3,4).
    for (uint32_t k = 1; k + 1 < n; ++k)
        triangles.insert(triangles.end(), {0, k, k + 1});
}

// Ear clipping needs a test against every reflex corner per candidate ear;
// past this many tests a polygon is left as a fan rather than stall a load.
constexpr double maxClippingWork = 2e8;

template <typename Position>
void split(Position position, uint32_t n, std::vector<uint32_t>& triangles)
{
    if (n < 3)
        return;
    if (n == 3)
    {
        triangles.insert(triangles.end(), {0, 1, 2});
        return;
    }
    // Best-fit plane normal (Newell), taken around the centroid for accuracy.
    double centre[3] = {0, 0, 0};
    for (uint32_t k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c)
            centre[c] += double(position(k)[c]);
    for (double& c : centre)
        c /= double(n);
    double normal[3] = {0, 0, 0};
    for (uint32_t k = 0; k < n; ++k)
    {
        const float* p = position(k);
        const float* q = position(k + 1 == n ? 0 : k + 1);
        const double a[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        const double b[3] = {q[0] - centre[0], q[1] - centre[1], q[2] - centre[2]};
        normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
        normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
        normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // The negated test also catches NaN. A zero length means the outline encloses no net area, so
    // there is no plane to project onto.
    if (!(length > 0) || !std::isfinite(length))
        return appendFan(n, triangles);
    for (double& c : normal)
        c /= length;
    // Two axes of the plane, so that (u, v, normal) is right-handed and the
    // outline runs counter-clockwise in (u, v).
    const int smallest = std::fabs(normal[0]) <= std::fabs(normal[1])
                             ? (std::fabs(normal[0]) <= std::fabs(normal[2]) ? 0 : 2)
                             : (std::fabs(normal[1]) <= std::fabs(normal[2]) ? 1 : 2);
    double helper[3] = {0, 0, 0};
    // The axis least aligned with the normal keeps the cross product below well away from zero, so
    // dividing by uLength is sound.
    helper[smallest] = 1;
    double u[3] = {helper[1] * normal[2] - helper[2] * normal[1], helper[2] * normal[0] - helper[0] * normal[2],
                   helper[0] * normal[1] - helper[1] * normal[0]};
    const double uLength = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& c : u)
        c /= uLength;
    const double v[3] = {normal[1] * u[2] - normal[2] * u[1], normal[2] * u[0] - normal[0] * u[2],
                         normal[0] * u[1] - normal[1] * u[0]};
    std::vector<Point2> points(n);
    for (uint32_t k = 0; k < n; ++k)
    {
        const float* p = position(k);
        const double d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        points[k] = {d[0] * u[0] + d[1] * u[1] + d[2] * u[2], d[0] * v[0] + d[1] * v[1] + d[2] * v[2]};
    }
    // Convex (no corner turns clockwise): the fan.
    std::vector<uint32_t> reflex;
    for (uint32_t k = 0; k < n; ++k)
        if (cross(points[k == 0 ? n - 1 : k - 1], points[k], points[k + 1 == n ? 0 : k + 1]) < 0)
            reflex.push_back(k);
    // The product is taken in double so it cannot overflow. With 1000 corners, 200 reflex ones
    // give exactly 2e8 and are still clipped; 201 give a fan.
    if (reflex.empty() || double(n) * double(reflex.size()) * double(n) > maxClippingWork)
        return appendFan(n, triangles);

    // Ear clipping over a ring of the corners left.
    std::vector<uint32_t> previous(n), next(n);
    std::vector<char> isReflex(n, 0), removed(n, 0);
    for (uint32_t k = 0; k < n; ++k)
    {
        previous[k] = k == 0 ? n - 1 : k - 1;
        next[k] = k + 1 == n ? 0 : k + 1;
    }
    for (uint32_t k : reflex)
        isReflex[k] = 1;
    auto turn = [&](uint32_t k) { return cross(points[previous[k]], points[k], points[next[k]]); };
    auto isEar = [&](uint32_t k) {
        // A flat corner is refused too, as cutting it would give a triangle without area.
        if (turn(k) <= 0)
            return false;
        const Point2& a = points[previous[k]];
        const Point2& b = points[k];
        const Point2& c = points[next[k]];
        for (uint32_t r : reflex)
        {
            // The candidate's own corners lie on its border and would always block it.
            if (removed[r] || !isReflex[r] || r == previous[k] || r == k || r == next[k])
                continue;
            const Point2& p = points[r];
            // Inside or on the border of the candidate triangle.
            if (cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0)
                return false;
        }
        return true;
    };
    uint32_t left = n, k = 0, sinceEar = 0;
    while (left > 3)
    {
        if (isEar(k))
        {
            const uint32_t a = previous[k], c = next[k];
            triangles.insert(triangles.end(), {a, k, c});
            removed[k] = 1;
            // Unlinking k changes the turn at a and c only, so just these two need their reflex
            // flag looked at again.
            next[a] = c;
            previous[c] = a;
            --left;
            for (uint32_t m : {a, c})
                if (isReflex[m] && turn(m) > 0)
                    isReflex[m] = 0;
            // Stepping back lets a, whose turn has just changed, be tried next.
            k = a;
            sinceEar = 0;
            continue;
        }
        k = next[k];
        // Only reached after a whole round of the remaining ring without an ear.
        if (++sinceEar > left)
        {
            // No ear left (a self-intersecting or degenerate outline): the
            // rest becomes a fan from the current corner.
            for (uint32_t m = next[k]; next[m] != k; m = next[m])
                triangles.insert(triangles.end(), {k, m, next[m]});
            return;
        }
    }
    triangles.insert(triangles.end(), {previous[k], k, next[k]});
}
} // namespace

void lcSplitPolygon(const float* xyz, uint32_t n, std::vector<uint32_t>& triangles)
{
    split([xyz](uint32_t k) { return xyz + 3 * size_t(k); }, n, triangles);
}

void lcSplitPolygon(const float* positions, const int32_t* vertices, uint32_t n, std::vector<uint32_t>& triangles)
{
    // The triangles still refer to places in `vertices`: for {7, 4, 9} the result is 0, 1, 2,
    // which the caller maps back. Entries must be valid, non-negative indices, as none is checked
    // here.
    split([positions, vertices](uint32_t k) { return positions + 3 * size_t(vertices[k]); }, n, triangles);
}
