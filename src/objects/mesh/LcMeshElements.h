#pragma once

#include "objects/mesh/LcMesh.h"

#include <vector>

// A buffer of mesh element records outside any mesh, in the four arrays of
// LcMesh. The scene's geometry clipboard is one: there the indices inside
// the records refer only to the buffer's own arrays.
struct LcMeshElements
{
    std::vector<LcMesh::Vertex> vertices;
    std::vector<LcMesh::Edge> edges;
    std::vector<LcMesh::Face> faces;
    std::vector<LcMesh::TexCoord> texCoords;
};

// Empties the four arrays and releases their storage.
inline void clearMeshElements(LcMeshElements& elements)
{
    std::vector<LcMesh::Vertex>().swap(elements.vertices);
    std::vector<LcMesh::Edge>().swap(elements.edges);
    std::vector<LcMesh::Face>().swap(elements.faces);
    std::vector<LcMesh::TexCoord>().swap(elements.texCoords);
}

inline bool meshElementsEmpty(const LcMeshElements& elements)
{
    return elements.vertices.empty() && elements.edges.empty() && elements.faces.empty()
           && elements.texCoords.empty();
}
