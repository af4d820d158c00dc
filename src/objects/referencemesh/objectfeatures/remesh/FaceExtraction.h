#pragma once

// Faces of the remesher's output: cycles traced in the extracted graph,
// holes filled, an optional pure-quad subdivision, smoothing back onto the
// input, face normals, removal of non-manifold faces and a reordering for
// locality. Quad mode stores a triangle as (a, b, c, c); the triangles of a
// fan around a new centre vertex are kept together in a fan list.

#include "GraphExtraction.h"
#include "common/MatrixTypes.h"

#include <Eigen/Core>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

class BVH;

// The growing output shared by tracing, hole filling and the geometric
// stages. Capacities double when a new index reaches them.
struct FaceBuilder
{
    int position_symmetry = 4;  // 3 or 4 corners per face column
    MatrixXu F;
    Eigen::MatrixXf positions, normals;
    uint32_t nF = 0, nV = 0;

    uint32_t add_face();
    uint32_t add_vertex(const Eigen::Vector3f& position, const Eigen::Vector3f& normal);
    void trim();
};

// (vertex, link position) pairs in walk order; only the vertex is used here.
using Cycle = std::vector<std::pair<uint32_t, uint32_t>>;

// Turns one closed cycle into faces of the builder's mode, consuming the
// cycle: a cycle of the face size is one face, in quad mode one of 3 or 5
// vertices a fan of triangles around a new centre, a longer one is cut a
// face at a time where the corner angles are closest to a regular face's.
// Returns the fan's face indices (empty without a centre). Throws
// std::runtime_error "Internal error in fill_hole" for a mode other than 3
// or 4 with a cycle of at most mode + 1 vertices.
std::vector<uint32_t>& fill_hole(FaceBuilder& builder, std::vector<uint32_t>& fan, Cycle& cycle);

// The normal of a closed polygon by Newell's formula, normalised; (0, 0, 1)
// when it has no area.
Eigen::Vector3f newell_normal(const std::vector<Eigen::Vector3f>& polygon);

// Quad mode: every quad into four quads, every fan into a ring of quads
// around its centre; edge midpoints shared between the faces of an edge.
void subdivide_to_pure_quads(FaceBuilder& builder, std::set<uint32_t>& creases,
                             const std::vector<std::vector<uint32_t>>& fans,
                             const ProgressCallback& log = ProgressCallback());

// Moves every free vertex to the mean of its neighbours and projects it back
// onto the surface of `bvh` (when given and not empty) along a fitted normal,
// no farther than scale / 2. Crease vertices and vertices without
// neighbours stay. Throws std::runtime_error "Internal error in extraction"
// for a fan triangle when pure_quad is set.
void smooth_and_reproject(FaceBuilder& builder, const std::set<uint32_t>& creases,
                          bool pure_quad, const BVH* bvh, float scale, int iterations,
                          const ProgressCallback& log = ProgressCallback());

// Per face a plane normal fitted to its corners; in quad mode without pure
// quads each fan gets one common normal.
void compute_face_normals(const FaceBuilder& builder, const std::vector<std::vector<uint32_t>>& fans,
                          bool pure_quad, Eigen::MatrixXf& face_normals);

// Drops faces at non-manifold edges and vertices (fans of (a, b, c, c)
// triangles count as one face) and compacts F and Nf alike. When
// `removed_at_vertices` is given, it receives the columns of the faces
// dropped around vertices whose faces fall apart into several fans.
void remove_nonmanifold(MatrixXu& F, const Eigen::MatrixXf& V, Eigen::MatrixXf& Nf,
                        const ProgressCallback& log = ProgressCallback(),
                        MatrixXu* removed_at_vertices = nullptr);

// Closes the holes that dropping `removed` (faces around pinched vertices,
// from remove_nonmanifold) opened in the builder's faces, and only those: a
// border loop all of whose edges were edges of removed faces, passing no
// vertex twice and touching no other border. A loop is filled like a traced
// hole (fill_hole); where that would repeat an existing edge, by a ring of
// faces around a new centre vertex. The two loops of a pinched vertex that
// lie on different pieces of the remaining faces are joined by a tube of
// faces instead, so that the pinch that held the pieces together does not
// split the surface in two. With pure_quad an odd loop that is not joined
// stays open, as it cannot be closed by quads alone. Face normals are
// fitted for the new faces. Returns the number of holes closed.
uint32_t close_pinch_holes(FaceBuilder& builder, const MatrixXu& removed, bool pure_quad,
                           Eigen::MatrixXf& face_normals,
                           const ProgressCallback& log = ProgressCallback());

// The whole stage over the graph of extract_graph. positions and normals
// are grown, smoothed and renumbered with the faces.
void extract_faces(GraphAdjacency& adjacency, Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
                   Eigen::MatrixXf& face_normals, MatrixXu& F, int position_symmetry, float scale,
                   std::set<uint32_t>& creases, bool fill_holes, bool pure_quad, const BVH* bvh,
                   int smoothing_iterations, const ProgressCallback& log = ProgressCallback());
