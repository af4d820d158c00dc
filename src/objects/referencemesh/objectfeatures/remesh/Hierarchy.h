#pragma once

// The remesher's stack of graph levels: level 0 is the preprocessed input
// mesh as a graph, each further level a coarser copy made by merging pairs of
// neighbouring vertices, with the colouring phases, the maps between levels,
// the two fields and their constraints.

#include "Adjacency.h"
#include "GraphColoring.h"
#include "TicketLock.h"
#include "common/MatrixTypes.h"

#include <Eigen/Core>

#include <vector>

class MultiResolutionHierarchy
{
public:
    MultiResolutionHierarchy();

    // Builds levels 1 onward from level 0 (one element each in adjacency,
    // vertices, normals and areas; nothing else per level). Throws
    // std::runtime_error when level 0 breaks that precondition.
    void build(bool deterministic = true, const ProgressCallback& progress = ProgressCallback());

    // Level 0's dual areas: empties `areas` and appends these.
    void set_areas(const Eigen::VectorXf& level0);

    // A random tangent direction and a random point near each vertex of each
    // level, the same on every run.
    void set_random_solution(const ProgressCallback& progress = ProgressCallback());
    // Sizes the constraint arrays of every level; all weights 0.
    void clear_constraints(const ProgressCallback& progress = ProgressCallback());
    // Carries level-0 constraints to every coarser level. rotation_symmetry
    // 2, 4 or 6 and position_symmetry 3 or 4, else "Unsupported symmetry!".
    void propagate_constraints(int rotation_symmetry, int position_symmetry,
                               const ProgressCallback& progress = ProgressCallback());
    // Recomputes each coarser level's orientation field from the finer one.
    void propagate_solution(int rotation_symmetry, const ProgressCallback& progress = ProgressCallback());

    uint32_t levels() const { return uint32_t(vertices.size()); }
    uint32_t size(uint32_t level = 0) const { return uint32_t(vertices[level].cols()); }

    MatrixXu faces;
    VectorXu E2E;
    std::vector<Phases> phases;
    std::vector<AdjacencyMatrix> adjacency;
    std::vector<Eigen::MatrixXf> vertices;
    std::vector<Eigen::MatrixXf> normals;
    std::vector<Eigen::VectorXf> areas;
    std::vector<VectorXu> to_coarser;
    std::vector<MatrixXu> to_finer;
    std::vector<Eigen::MatrixXf> position_field;
    std::vector<Eigen::MatrixXf> orientation_field;
    std::vector<Eigen::MatrixXf> orientation_constraints;
    std::vector<Eigen::MatrixXf> position_constraints;
    std::vector<Eigen::VectorXf> orientation_weights;
    std::vector<Eigen::VectorXf> position_weights;
    bool frozen_orientations = false;
    bool frozen_positions = false;
    TicketLock lock;
    float scale = 0.0f;
    int32_t orientation_iterations = -1;
    int32_t position_iterations = -1;
    uint32_t total_size = 0;

    static constexpr uint32_t kMaxLevels = 26;
};
