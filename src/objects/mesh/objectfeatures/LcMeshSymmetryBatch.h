#pragma once

#include <cstdint>
#include <vector>

class LcMesh;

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
