#pragma once

// The directions the occlusion and transmission maps integrate over: evenly
// spread points on the unit sphere, the light directions of the hardware
// occlusion, the cone sets of the software occlusion and the transmission,
// and the rotation that turns a set from +Y onto a surface normal.

#include "common/Point3.h"

#include <random>
#include <vector>

// Number of prepared cone sets per kind; a texel picks one of them.
constexpr int kBakeDirectionSets = 1000;

// `count` unit directions (x, y, z per sample) spread over the sphere by
// the base-2 radical inverse in z and even steps in angle. Sample 0 is
// always (0, 0, -1). A count below 1 gives none.
void bakeSphereSamples(std::vector<float>& samples, int count);

// The hardware occlusion's light directions: `count` sphere samples, with
// the sky on only those above the height 1 - coverage / 50, each scaled to
// `length`; then thinned at random positions (drawn from `random`) to
// 100 k + 1 entries.
void bakeAoDirections(std::vector<Point3>& directions, int count, float length, bool skylight,
                      int skylightCoverage, std::mt19937& random);

// One cone set: `count` sphere samples pulled toward +Y by the half spread
// (degrees; 0 collapses onto +Y, 180 keeps the sphere), normalised, each
// with the weight |y|, then turned about +Y by a whole number of degrees
// drawn from `random`. A count below 1 gives empty lists.
void bakeConeDirections(int count, float halfSpread, std::vector<Point3>& directions, std::vector<float>& weights,
                        std::mt19937& random);

// A rotation as the rows of a 3 × 3 matrix.
struct LcBakeRotation
{
    float m[3][3];
    Point3 apply(const Point3& d) const
    {
        return Point3(m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z, m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
                      m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z);
    }
};

// The rotation that takes the unit vector `from` onto the unit vector `to`,
// also for parallel and opposite vectors.
LcBakeRotation bakeFromToRotation(const Point3& from, const Point3& to);
