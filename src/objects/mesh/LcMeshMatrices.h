#pragma once

// LcMesh::toTriangleMatrices, kept out of LcMesh.h so that only its users
// compile the matrix types.

#include "objects/mesh/LcMesh.h"

#include <Eigen/Core>

template <typename VertexMatrix, typename TriangleMatrix>
void LcMesh::toTriangleMatrices(VertexMatrix& vertexMatrix, TriangleMatrix& triangleMatrix) const
{
    vertexMatrix.resize(Eigen::Index(vertices.size()), 3);
    for (size_t v = 0; v < vertices.size(); ++v) {
        vertexMatrix(Eigen::Index(v), 0) = vertices[v].position.x;
        vertexMatrix(Eigen::Index(v), 1) = vertices[v].position.y;
        vertexMatrix(Eigen::Index(v), 2) = vertices[v].position.z;
    }
    size_t rows = 0;
    for (const Face& f : faces)
        rows += f.count == 4 ? 2 : f.count == 3 ? 1 : 0;
    triangleMatrix.resize(Eigen::Index(rows), 3);
    Eigen::Index row = 0;
    auto put = [&](int a, int b, int c) {
        triangleMatrix(row, 0) = a;
        triangleMatrix(row, 1) = b;
        triangleMatrix(row, 2) = c;
        ++row;
    };
    for (const Face& f : faces) {
        if (f.count == 3) {
            put(f.vertices[0], f.vertices[1], f.vertices[2]);
        } else if (f.count == 4) {
            put(f.vertices[0], f.vertices[1], f.vertices[2]);
            put(f.vertices[2], f.vertices[3], f.vertices[0]);
        }
    }
}
