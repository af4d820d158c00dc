#pragma once

#include "spatial/BVH.h"

#include <Eigen/Core>

#include <memory>

// A hierarchy over a triangle mesh together with the copies of the mesh it
// reads (one column per element). The hierarchy refers to the copies of the
// same record, so a record is neither copied nor moved: allocate it, build
// it, query it, destroy it.
struct MeshBVH
{
    MeshBVH() = default;
    MeshBVH(const MeshBVH&) = delete;
    MeshBVH& operator=(const MeshBVH&) = delete;
    MeshBVH(MeshBVH&&) = delete;
    MeshBVH& operator=(MeshBVH&&) = delete;

    std::unique_ptr<BVH> bvh;
    Eigen::MatrixXf vertices;  // 3 × vertex count
    Eigen::MatrixXf normals;   // 3 × vertex count, area-weighted unit vertex normals
    MatrixXu faces;            // 3 × triangle count
};

// Fills the record from n × 3 positions and f × 3 triangles and builds its
// hierarchy; returns the record.
MeshBVH* buildMeshBVH(MeshBVH* record, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);
// Releases what buildMeshBVH put into the record.
void destroyMeshBVH(MeshBVH* record);
