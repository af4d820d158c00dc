/*
 * Turns double-precision mesh arrays with one row per element into the transposed float copies
 * that a BVH reads, and ties the life of both to one record.
 */
#include "spatial/MeshBVH.h"

#include "common/LcMeshMatrixOps.h"

MeshBVH* buildMeshBVH(MeshBVH* record, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F)
{
    destroyMeshBVH(record);
    Eigen::MatrixXd faceNormals, vertexNormals;
    lcPerFaceNormals(V, F, faceNormals);
    lcPerVertexNormals(V, F, faceNormals, vertexNormals);
    record->vertices = V.transpose().cast<float>();
    record->normals = vertexNormals.transpose().cast<float>();
    record->faces = F.transpose().cast<uint32_t>();
    const MeshStats stats = compute_mesh_stats(record->faces, record->vertices, true);
    record->bvh = std::make_unique<BVH>(record->faces, record->vertices, record->normals, stats);
    record->bvh->build();
    return record;
}

void destroyMeshBVH(MeshBVH* record)
{
    if (!record)
        return;
    // The hierarchy refers to the three matrices, so it has to go before they are emptied.
    record->bvh.reset();
    record->faces.resize(3, 0);
    record->normals.resize(3, 0);
    record->vertices.resize(3, 0);
}
