#pragma once

#include "common/MatrixTypes.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <limits>

// Statistics of a triangle mesh or, without faces, of a point cloud.
struct MeshStats
{
    // Starts empty: +∞ minimum, −∞ maximum.
    Eigen::AlignedBox3f bounding_box{
        Eigen::Vector3f::Constant(std::numeric_limits<float>::infinity()),
        Eigen::Vector3f::Constant(-std::numeric_limits<float>::infinity())};
    Eigen::Vector3f weighted_center = Eigen::Vector3f::Zero();
    double average_edge_length = 0.0;
    double maximum_edge_length = 0.0;
    double surface_area = 0.0;
};

// F: 3 × face count vertex indices; V: 3 × vertex count positions.
// Mesh mode (F not empty): box of the face corners, area-weighted centre of
// the faces, mean and longest face side, total area. Point-cloud mode: box and
// mean of the vertices, the lengths and area 0. When every face has zero area
// the centre is the middle of the box. With deterministic set the
// sums repeat bit for bit whatever the number of threads.
MeshStats compute_mesh_stats(const MatrixXu& F, const Eigen::MatrixXf& V, bool deterministic,
                             const ProgressCallback& progress = ProgressCallback());
