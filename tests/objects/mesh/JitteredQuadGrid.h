#pragma once

// n x n quads whose corners sit up to 0.1 off the unit lattice, drawn from
// the caller's random stream (so a seed gives one mesh, and the caller may
// go on drawing from the stream); edges built and linked, no face search
// pending, geometry and render data left to the caller.

#include "objects/mesh/LcMesh.h"

#include <QString>

#include <memory>
#include <random>

inline std::unique_ptr<LcMesh> jitteredQuadGrid(const QString& name, std::mt19937& random, int n)
{
    auto mesh = std::make_unique<LcMesh>(name, nullptr, 0, nullptr);
    std::uniform_real_distribution<float> jitter(-0.1f, 0.1f);
    const int w = n + 1;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->addVertex(Point3(float(i) + jitter(random), float(j) + jitter(random), jitter(random)),
                            Point3(0, 0, 1), false);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh->addFace(4, j * w + i, j * w + i + 1, (j + 1) * w + i + 1, (j + 1) * w + i);
    mesh->buildEdgesFromFaces();
    for (LcMesh::Vertex& v : mesh->vertices)
        v.needsFaceSearch = 0;
    mesh->linkEdgesToVertices(true);
    return mesh;
}
