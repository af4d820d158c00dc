#pragma once

// A reference mesh filled straight from a bench mesh's triangle arrays, every
// triangle in one "world" group, without the readers or the import cache.

#include "objects/referencemesh/LcReferenceMesh.h"
#include "support/BenchMeshes.h"

#include <algorithm>

namespace bench
{

inline void fillReferenceMesh(LcReferenceMesh& mesh, const Mesh& m)
{
    mesh.vertexCount = m.vertexCount();
    mesh.positions.reset(new float[m.positions.size()]);
    std::copy(m.positions.begin(), m.positions.end(), mesh.positions.get());
    mesh.triangleCount = m.triangleCount();
    mesh.triangles.reset(new LcReferenceMeshTriangle[mesh.triangleCount]);
    mesh.triangleNormals.reset(new float[size_t(3) * mesh.triangleCount]);
    LcReferenceMeshGroup& world = mesh.findOrAddGroup("world");
    world.triangles.resize(mesh.triangleCount);
    world.triangleCount = mesh.triangleCount;
    for (uint32_t t = 0; t < mesh.triangleCount; ++t)
    {
        for (int k = 0; k < 3; ++k)
            mesh.triangles[t].cornerVertices[k] = m.faces[3 * size_t(t) + k];
        world.triangles[t] = t;
    }
    mesh.allocateMask();
}

}  // namespace bench
