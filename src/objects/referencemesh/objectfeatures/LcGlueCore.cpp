/*
 * Closes the open borders of a mesh with cap triangles and estimates the memory a volume made from
 * it would take. Neither step changes its input: the caps come back as separate lists, and the
 * caller has to append the added centres directly behind the rows of V for the cap indices to fit.
 */
#include "objects/referencemesh/objectfeatures/LcGlueCore.h"

#include "common/LcGeometry.h"

#include <Eigen/Geometry>

#include <cmath>
#include <limits>

LcGlueCaps lcGlueCapLoops(const LcVertexMatrix& V, const std::vector<std::vector<int32_t>>& loops)
{
    LcGlueCaps caps;
    for (const std::vector<int32_t>& raw : loops)
    {
        std::vector<uint32_t> loop;
        loop.reserve(raw.size());
        for (int32_t v : raw)
            if (v >= 0 && v < V.rows())
                loop.push_back(uint32_t(v));
        if (loop.size() < 3)
            continue;
        if (loop.size() > lcGlueFanLoopSize)
        {
            std::array<double, 3> centre = {0.0, 0.0, 0.0};
            for (uint32_t v : loop)
                for (int c = 0; c < 3; ++c)
                    centre[size_t(c)] += V(v, c);
            for (double& c : centre)
                c /= double(loop.size());
            // The index is taken before the centre is stored: with 500 rows in V, the first centre
            // becomes 500 and the second 501.
            const uint32_t index = uint32_t(V.rows()) + uint32_t(caps.centres.size());
            caps.centres.push_back(centre);
            // Each fan triangle runs its border edge backwards: for a loop 7, 8, 9 the first one
            // is 8, 7, centre. A loop of n vertices gives n triangles.
            for (size_t j = 0; j < loop.size(); ++j)
                caps.triangles.push_back({loop[(j + 1) % loop.size()], loop[j], index});
            caps.fans.push_back(loop.size());
            continue;
        }
        std::vector<Point3> points;
        points.reserve(loop.size());
        for (uint32_t v : loop)
            points.emplace_back(float(V(v, 0)), float(V(v, 1)), float(V(v, 2)));
        std::vector<uint32_t> triangles;
        if (!triangulatePolygon(points, loop, triangles))
        {
            caps.failed.push_back(loop.size());
            continue;
        }
        // Testing k + 2 keeps an empty list from underflowing and ignores an incomplete last
        // triple.
        for (size_t k = 0; k + 2 < triangles.size(); k += 3)
            caps.triangles.push_back({triangles[k], triangles[k + 1], triangles[k + 2]});
    }
    return caps;
}

double lcGlueSurfaceArea(const LcVertexMatrix& V, const LcFaceMatrix& F)
{
    double area = 0.0;
    for (Eigen::Index t = 0; t < F.rows(); ++t)
    {
        bool inside = F.cols() >= 3;
        for (int c = 0; c < 3 && inside; ++c)
            inside = F(t, c) >= 0 && F(t, c) < V.rows();
        if (!inside)
            continue;
        const Eigen::Vector3d a = V.row(F(t, 0)).transpose();
        const Eigen::Vector3d b = V.row(F(t, 1)).transpose();
        const Eigen::Vector3d c = V.row(F(t, 2)).transpose();
        // The cross product's length is twice the triangle's area. A non-finite one is left out,
        // as it would spoil the whole sum.
        const double twice = (b - a).cross(c - a).norm();
        if (std::isfinite(twice))
            area += 0.5 * twice;
    }
    return area;
}

double lcGlueEstimateBytes(double area, double voxelSize, int halfWidth)
{
    if (!(voxelSize > 0.0))
        return std::numeric_limits<double>::infinity();
    // An area of 100 at voxel size 0.1 and half width 3 gives 2 * 3 * 100 / 0.01 = 60000 voxels,
    // about 1.4 MB. Halving the voxel size quadruples it.
    const double voxels = 2.0 * double(halfWidth) * area / (voxelSize * voxelSize);
    // A float value, the closest-triangle index and the leaf masks of the
    // conversion, and the extraction's own data: about 24 bytes per voxel.
    return voxels * 24.0;
}
