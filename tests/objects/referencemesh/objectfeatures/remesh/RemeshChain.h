/*
 * Turns an input mesh into a multi-resolution hierarchy that is ready for optimisation and checks
 * the structure of such a hierarchy. chain() measures the mesh, splits long edges on request,
 * derives edges, normals and areas, and stores them as level 0. It then builds the coarser levels,
 * fills in a random solution and constraints, and propagates both. The expect functions take the
 * finished hierarchy by const reference and report through GoogleTest, walking phases, links,
 * fields and the maps between neighbouring levels.
 */
#pragma once

// The preparation chain of a remeshing run, called as the remesh driver
// calls it, and the invariants its hierarchy must satisfy.

#include "RemeshFixtures.h"

#include "objects/referencemesh/objectfeatures/remesh/DualAreas.h"
#include "objects/referencemesh/objectfeatures/remesh/Hierarchy.h"
#include "objects/referencemesh/objectfeatures/remesh/Normals.h"
#include "objects/referencemesh/objectfeatures/remesh/Subdivide.h"
#include "spatial/MeshStats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace remeshtest
{

struct ChainOptions
{
    bool deterministic = true;
    bool subdivideLongEdges = false;  // split edges above twice the mean first
    bool boundaryConstraints = false; // constrain border edges as the driver does
    int everyNthConstrained = 100;    // plus every n-th vertex (0: none)
    int rotationSymmetry = 4, positionSymmetry = 4;
};

// The mesh, edges, normals and areas here describe the same vertices as level 0 of the hierarchy,
// which this struct owns. The stats are taken before any subdivision and are not recomputed.
struct ChainResult
{
    MatrixMesh mesh;  // after subdivision
    MeshStats stats;
    Edges edges;
    Eigen::MatrixXf N;
    Eigen::VectorXf A;
    std::unique_ptr<MultiResolutionHierarchy> h;
};

inline ChainResult chain(const MatrixMesh& input, const ChainOptions& o = ChainOptions())
{
    ChainResult r;
    r.mesh = input;
    MatrixMesh& m = r.mesh;
    r.stats = compute_mesh_stats(m.F, m.V, true);
    if (o.subdivideLongEdges && r.stats.maximum_edge_length > 2 * r.stats.average_edge_length)
    {
        // These edges serve the subdivision only. They are built again below because splitting
        // changes the faces and vertices they index.
        Edges e = edgesOf(m);
        subdivide(m.F, m.V, e.V2E, e.E2E, e.boundary, e.nonmanifold,
                  float(2 * r.stats.average_edge_length), true);
    }
    r.edges = edgesOf(m);
    generate_smooth_normals(m.F, m.V, r.edges.V2E, r.edges.E2E, r.edges.nonmanifold, r.N);
    compute_dual_vertex_areas(m.F, m.V, r.edges.V2E, r.edges.E2E, r.edges.nonmanifold, r.A);
    r.h = std::make_unique<MultiResolutionHierarchy>();
    MultiResolutionHierarchy& h = *r.h;
    h.faces = m.F;
    h.E2E = r.edges.E2E;
    // Level 0 must be complete before build(), which derives the coarser levels from it.
    h.adjacency.push_back(
        generate_adjacency_matrix(m.F, r.edges.V2E, r.edges.E2E, r.edges.nonmanifold));
    h.vertices.push_back(m.V);
    h.normals.push_back(r.N);
    h.set_areas(r.A);
    // The side of a square holding 1/2000 of the surface: an area of 8000 gives sqrt(4) = 2. A
    // mesh without area falls back to 1, so the scale is never zero.
    h.scale = r.stats.surface_area > 0 ? float(std::sqrt(r.stats.surface_area / 2000.0)) : 1.0f;
    h.build(o.deterministic);
    // The random solution has to exist before the constraints are set, since the loop below copies
    // its orientations.
    h.set_random_solution();
    h.clear_constraints();
    if (o.everyNthConstrained > 0)
        for (Eigen::Index v = 0; v < m.V.cols(); v += o.everyNthConstrained)
        {
            // The position target is moved a tenth of the scale within the tangent plane, so it
            // differs from the vertex itself. With 250 vertices and a step of 100, vertices 0, 100
            // and 200 are constrained.
            const Eigen::Vector3f n = r.N.col(v);
            h.orientation_constraints[0].col(v) = h.orientation_field[0].col(v);
            h.position_constraints[0].col(v) = m.V.col(v) + 0.1f * h.scale * n.unitOrthogonal();
            h.orientation_weights[0][v] = h.position_weights[0][v] = 1.0f;
        }
    if (o.boundaryConstraints)
        for (Eigen::Index e = 0; e < r.edges.E2E.size(); ++e)
        {
            // Only edges without an opposite are border edges. Edge e belongs to face e / 3 and
            // starts at corner e % 3: e = 8 is face 2, running from corner 2 back to corner 0.
            if (r.edges.E2E[e] != INVALID)
                continue;
            const uint32_t a = m.F(e % 3, e / 3), b = m.F((e + 1) % 3, e / 3);
            // An edge from a vertex to itself has no direction to normalise.
            if (a == b)
                continue;
            const Eigen::Vector3f direction = (m.V.col(b) - m.V.col(a)).normalized();
            // A vertex shared by two border edges is written twice and keeps the direction of the
            // later one. Border values also replace those set by the every-n-th loop.
            for (uint32_t v : {a, b})
            {
                h.position_constraints[0].col(v) = m.V.col(v);
                h.orientation_constraints[0].col(v) = direction;
                h.position_weights[0][v] = h.orientation_weights[0][v] = 1.0f;
            }
        }
    h.propagate_constraints(o.rotationSymmetry, o.positionSymmetry);
    h.propagate_solution(o.rotationSymmetry);
    return r;
}

inline bool hasLink(const AdjacencyMatrix& adj, uint32_t from, uint32_t to)
{
    // Links compare by target alone, so the weight of the probe does not matter. The search is
    // linear and needs no sorted list.
    return std::find(adj.begin(from), adj.end(from), Link(to)) != adj.end(from);
}

// Every vertex in exactly one phase, no link inside a phase, not even one
// without its reverse (towards a non-manifold vertex, whose list is empty):
// a sweep reads along it while the far end may be written.
inline void expectValidPhases(const AdjacencyMatrix& adj, uint32_t n, const Phases& phases)
{
    // -1 marks a vertex not yet seen, which exposes both duplicates and gaps.
    std::vector<int> phaseOf(n, -1);
    for (size_t p = 0; p < phases.size(); ++p)
        for (uint32_t v : phases[p])
        {
            ASSERT_LT(v, n);
            ASSERT_EQ(phaseOf[v], -1) << "vertex " << v << " in two phases";
            phaseOf[v] = int(p);
        }
    for (uint32_t v = 0; v < n; ++v)
    {
        ASSERT_NE(phaseOf[v], -1) << "vertex " << v << " in no phase";
        // A self link is exempt here, as a vertex cannot differ in phase from itself.
        for (const Link* l = adj.begin(v); l != adj.end(v); ++l)
            ASSERT_TRUE(l->target == v || phaseOf[l->target] != phaseOf[v])
                << v << " shares its phase with " << l->target;
    }
}

// Levels, maps, lists, phases and fields of a built and initialised
// hierarchy; `area` is the level-0 area total (or negative to skip).
inline void expectHierarchyInvariants(const MultiResolutionHierarchy& h, double area)
{
    ASSERT_GE(h.levels(), 2u);
    ASSERT_LE(h.levels(), 26u);
    // Coarsening must end at a single vertex unless it reaches the cap of 26 levels.
    ASSERT_TRUE(h.vertices.back().cols() == 1 || h.levels() == 26u);
    uint64_t total = 0;
    // One link without its reverse on level 0 clears this flag and lifts the symmetry check on the
    // coarse levels.
    bool symmetric = true;
    for (uint32_t v = 0; v < h.size(0); ++v)
        for (const Link* k = h.adjacency[0].begin(v); k != h.adjacency[0].end(v); ++k)
            symmetric = symmetric && hasLink(h.adjacency[0], k->target, v);
    for (uint32_t l = 0; l < h.levels(); ++l)
    {
        const uint32_t n = h.size(l);
        total += n;
        expectValidPhases(h.adjacency[l], n, h.phases[l]);
        // Lists: sorted on coarse levels, no self links, symmetric when
        // level 0 is.
        for (uint32_t v = 0; v < n; ++v)
            for (const Link* k = h.adjacency[l].begin(v); k != h.adjacency[l].end(v); ++k)
            {
                ASSERT_LT(k->target, n);
                if (l == 0)
                    continue;
                ASSERT_NE(k->target, v);
                // Strict ascent also rules out duplicate targets.
                if (k + 1 != h.adjacency[l].end(v))
                    ASSERT_LT(k->target, (k + 1)->target);
                ASSERT_TRUE(!symmetric || hasLink(h.adjacency[l], k->target, v)) << l << " " << v;
            }
        for (uint32_t v = 0; v < n; ++v)
        {
            const Eigen::Vector3f q = h.orientation_field[l].col(v), nv = h.normals[l].col(v);
            ASSERT_NEAR(nv.norm(), 1.0f, 1e-4f) << l << " " << v;
            ASSERT_NEAR(q.norm(), 1.0f, 1e-4f) << l << " " << v;
            ASSERT_NEAR(q.dot(nv), 0.0f, 1e-4f) << l << " " << v;
            ASSERT_TRUE(h.position_field[l].col(v).allFinite()) << l << " " << v;
            ASSERT_TRUE(std::isfinite(h.areas[l][v])) << l << " " << v;
        }
        // The coarsest level has no maps; entry l of either map connects levels l and l + 1.
        if (l + 1 == h.levels())
            continue;
        // Maps consistent both ways; row 0 valid; areas summed per level.
        const MatrixXu& up = h.to_finer[l];
        const VectorXu& down = h.to_coarser[l];
        for (uint32_t v = 0; v < n; ++v)
        {
            // A coarse vertex stands for one or two finer ones: if column c of the finer map holds
            // 4 and 9, both must map down to c.
            const uint32_t c = down[v];
            ASSERT_LT(c, h.size(l + 1));
            ASSERT_TRUE(up(0, c) == v || up(1, c) == v);
        }
        double sum = 0;
        for (uint32_t c = 0; c < h.size(l + 1); ++c)
        {
            ASSERT_NE(up(0, c), INVALID);
            float expected = h.areas[l][up(0, c)];
            if (up(1, c) != INVALID)
                expected += h.areas[l][up(1, c)];
            // Exact equality is intended: the expected value is one float addition of the same two
            // areas, or a plain copy when row 1 is INVALID.
            ASSERT_EQ(h.areas[l + 1][c], expected);
            sum += h.areas[l + 1][c];
        }
        // Rounding builds up over the levels, so the total gets a relative tolerance: an area of
        // 20 allows about 0.002. The small constant leaves some slack when the area is zero.
        if (area >= 0)
            EXPECT_NEAR(sum, area, 1e-4 * area + 1e-12);
    }
    EXPECT_EQ(h.total_size, total);
}

} // namespace remeshtest
