#pragma once

// Sampled symmetric Hausdorff distance between two triangle meshes held as
// flat arrays, through the matrix-mesh hierarchy (BVH of src/spatial): the
// largest distance from the vertices and face centroids of each mesh to the
// surface of the other. Test programs using it link zv_spatial.

#include "spatial/BVH.h"
#include "spatial/MeshStats.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace meshcheck
{

class SurfaceDistance
{
public:
    SurfaceDistance(const std::vector<float>& positions, const std::vector<uint32_t>& triangles)
        : F(3, long(triangles.size() / 3)), V(3, long(positions.size() / 3)),
          N(Eigen::MatrixXf::Zero(3, long(positions.size() / 3)))
    {
        for (long i = 0; i < F.size(); ++i)
            F.data()[i] = triangles[size_t(i)];
        for (long i = 0; i < V.size(); ++i)
            V.data()[i] = positions[size_t(i)];
        stats = compute_mesh_stats(F, V, true);
        bvh = std::make_unique<BVH>(F, V, N, stats);
        bvh->build();
    }

    float diagonal() const { return stats.bounding_box.diagonal().norm(); }

    // Distance from p to the surface, and the face that holds the nearest point.
    float distance(const Eigen::Vector3f& p, uint32_t* face = nullptr) const
    {
        Eigen::Vector3f closest;
        uint32_t f = BVH::noIndex;
        if (!bvh->find_nearest(p, closest, f))
            return std::numeric_limits<float>::infinity();
        if (face)
            *face = f;
        return (closest - p).norm();
    }

    Eigen::Vector3f faceNormal(uint32_t f) const
    {
        const Eigen::Vector3f a = V.col(F(0, f)), b = V.col(F(1, f)), c = V.col(F(2, f));
        return (b - a).cross(c - a).normalized();
    }

    // Largest distance from the samples (vertices and centroids) of the
    // other mesh to this surface.
    float oneSided(const std::vector<float>& positions, const std::vector<uint32_t>& triangles) const
    {
        float worst = 0.0f;
        auto at = [&](uint32_t v) {
            return Eigen::Vector3f(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
        };
        for (size_t v = 0; v < positions.size() / 3; ++v)
            worst = std::max(worst, distance(at(uint32_t(v))));
        for (size_t t = 0; t + 2 < triangles.size(); t += 3)
            worst = std::max(worst, distance((at(triangles[t]) + at(triangles[t + 1]) +
                                              at(triangles[t + 2])) / 3.0f));
        return worst;
    }

    MatrixXu F;
    Eigen::MatrixXf V, N;
    MeshStats stats;
    std::unique_ptr<BVH> bvh;
};

// Symmetric sampled Hausdorff distance between meshes a and b.
inline float sampledHausdorff(const std::vector<float>& pa, const std::vector<uint32_t>& ta,
                              const std::vector<float>& pb, const std::vector<uint32_t>& tb)
{
    const SurfaceDistance da(pa, ta), db(pb, tb);
    return std::max(da.oneSided(pb, tb), db.oneSided(pa, ta));
}

} // namespace meshcheck
