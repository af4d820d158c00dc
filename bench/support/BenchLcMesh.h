#pragma once

// Editable meshes for the benchmarks that time edits of LcMesh.

#include "objects/mesh/LcMesh.h"

#include <QString>

#include <memory>

namespace bench {

// n × n quads as an importer leaves them: faces, edges built from them and
// linked to their vertices, no face search pending.
// Fills the mesh with an n x n quad grid of the given spacing, as an import
// leaves it: faces found, edges built and linked.
inline void fillImportedGrid(LcMesh* mesh, int n, float spacing = 1.0f)
{
    const int w = n + 1;
    mesh->vertices.reserve(size_t(w) * size_t(w));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->addVertex(Point3(float(i) * spacing, float(j) * spacing, 0.0f),
                            Point3(0.0f, 0.0f, 1.0f), false);
    mesh->faces.reserve(size_t(n) * size_t(n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int v = j * w + i;
            mesh->addFace(4, v, v + 1, v + w + 1, v + w);
        }
    mesh->buildEdgesFromFaces();
    for (LcMesh::Vertex& v : mesh->vertices)
        v.needsFaceSearch = 0;
    mesh->linkEdgesToVertices(true);
}

inline std::unique_ptr<LcMesh> importedGrid(int n)
{
    auto mesh = std::make_unique<LcMesh>(QStringLiteral("bench"), nullptr, 0, nullptr);
    fillImportedGrid(mesh.get(), n);
    return mesh;
}

} // namespace bench
