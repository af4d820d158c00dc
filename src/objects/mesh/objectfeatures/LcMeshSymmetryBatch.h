#pragma once

#include <cstdint>
#include <vector>

class LcMesh;
class LcMeshVertexTree;

// Counterparts across the scene's active symmetry plane for many elements
// at once, over one k-d tree of the mesh's vertices. Each entry equals what
// the mesh's single query gives for that element (findSymmetricVertex,
// findSymmetricEdge and findSymmetricFace with the scene's tolerance and
// nothing excluded), ties included: the first of equally near vertices, the
// first matching edge, the last matching face. Elements whose flag is not
// set get -1. The mesh must not change while a batch runs.
std::vector<int32_t> lcSymmetricVertices(const LcMesh& mesh, const std::vector<char>& wanted);
std::vector<int32_t> lcSymmetricEdges(const LcMesh& mesh, const std::vector<char>& wanted);
std::vector<int32_t> lcSymmetricFaces(const LcMesh& mesh, const std::vector<char>& wanted);

// The same over a tree the caller built over this mesh's vertices, so that
// one click can ask for several kinds over one tree. Deleting faces or edges
// between the calls keeps the tree valid (no vertex moves or goes); any edit
// that moves, adds or removes vertices needs a new tree.
std::vector<int32_t> lcSymmetricVertices(const LcMesh& mesh, const LcMeshVertexTree& tree,
                                         const std::vector<char>& wanted);
std::vector<int32_t> lcSymmetricEdges(const LcMesh& mesh, const LcMeshVertexTree& tree,
                                      const std::vector<char>& wanted);
std::vector<int32_t> lcSymmetricFaces(const LcMesh& mesh, const LcMeshVertexTree& tree,
                                      const std::vector<char>& wanted);
