#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

// Matrices of the matrix-mesh code: one column per element.
using MatrixXu = Eigen::Matrix<uint32_t, Eigen::Dynamic, Eigen::Dynamic>;
// Optional progress of a long step: a text and a negative increment.
using ProgressCallback = std::function<void(const std::string&, float)>;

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
// mean of the vertices, the lengths and area 0. With deterministic set the
// sums repeat bit for bit whatever the number of threads.
MeshStats compute_mesh_stats(const MatrixXu& F, const Eigen::MatrixXf& V, bool deterministic,
                             const ProgressCallback& progress = ProgressCallback());
