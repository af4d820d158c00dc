// The remesher's preparation chain on small meshes made from the input bytes:
// bad indices, NaN and infinite coordinates, degenerate and non-manifold
// faces, isolated vertices. Every step must end in its own error or a clean
// result.
#include "objects/referencemesh/objectfeatures/remesh/DirectedEdges.h"
#include "objects/referencemesh/objectfeatures/remesh/DualAreas.h"
#include "objects/referencemesh/objectfeatures/remesh/Hierarchy.h"
#include "objects/referencemesh/objectfeatures/remesh/Normals.h"
#include "objects/referencemesh/objectfeatures/remesh/Reorder.h"
#include "objects/referencemesh/objectfeatures/remesh/Subdivide.h"
#include "spatial/MeshStats.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

namespace
{

struct Bytes
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    float coordinate()
    {
        const uint8_t kind = byte();
        switch (kind % 16)
        {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return 0.0f;
        case 3:
        {
            float f;
            uint32_t bits = uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 |
                            uint32_t(byte()) << 24;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        default: return float(int(byte()) - 128) / 16.0f;
        }
    }
};

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in{data, size};
    const uint32_t n = 1 + in.byte() % 32;
    const uint32_t faces = in.byte() % 64;
    const uint8_t flags = in.byte();
    Eigen::MatrixXf V(3, n);
    for (uint32_t v = 0; v < n; ++v)
        for (int k = 0; k < 3; ++k)
            V(k, v) = in.coordinate();
    MatrixXu F(3, faces);
    for (uint32_t f = 0; f < faces; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const uint8_t b = in.byte();
            // Mostly valid indices, now and then one past the end or far out.
            F(k, f) = b == 255 ? 0xFFFFFFFFu : b == 254 ? n : b % n;
        }

    VectorXu V2E, E2E;
    VectorXb boundary, nonmanifold;
    try
    {
        build_directed_edges(F, V, V2E, E2E, boundary, nonmanifold);
    }
    catch (const std::runtime_error&)
    {
        return 0;  // out-of-bounds reference: the chain stops here
    }
    // The statistics trust their indices: they run on checked faces only.
    const MeshStats stats = compute_mesh_stats(F, V, true);

    // Split to a fraction of the longest edge, so that the work stays bounded.
    const float limit = float(stats.maximum_edge_length) / float(1 + (flags & 7));
    subdivide(F, V, V2E, E2E, boundary, nonmanifold, limit, true);
    check(E2E.size() == 3 * F.cols() && V2E.size() == V.cols());
    build_directed_edges(F, V, V2E, E2E, boundary, nonmanifold);

    Eigen::MatrixXf N;
    if (flags & 8)
    {
        std::set<uint32_t> creases;
        generate_crease_normals(F, V, V2E, E2E, boundary, nonmanifold, float(flags % 90), N,
                                creases);
    }
    else
        generate_smooth_normals(F, V, V2E, E2E, nonmanifold, N);
    Eigen::VectorXf A;
    compute_dual_vertex_areas(F, V, V2E, E2E, nonmanifold, A);

    MultiResolutionHierarchy h;
    h.faces = F;
    h.E2E = E2E;
    h.adjacency.push_back(generate_adjacency_matrix(F, V2E, E2E, nonmanifold));
    h.vertices.push_back(V);
    h.normals.push_back(N);
    h.set_areas(A);
    h.scale = 1.0f;
    try
    {
        h.build((flags & 16) == 0);
    }
    catch (const std::runtime_error&)
    {
        return 0;  // the parallel colouring ran out of colours
    }
    check(h.levels() >= 2 && h.levels() <= 26);
    h.set_random_solution();
    h.clear_constraints();
    for (Eigen::Index e = 0; e < E2E.size(); ++e)
        if (E2E[e] == INVALID)
        {
            const uint32_t a = F(e % 3, e / 3), b = F((e + 1) % 3, e / 3);
            if (a == b)
                continue;
            for (uint32_t v : {a, b})
            {
                h.position_constraints[0].col(v) = V.col(v);
                h.orientation_constraints[0].col(v) = (V.col(b) - V.col(a)).normalized();
                h.position_weights[0][v] = h.orientation_weights[0][v] = 1.0f;
            }
        }
    const bool quads = flags & 32;
    h.propagate_constraints(quads ? 4 : 6, quads ? 4 : 3);
    h.propagate_solution(quads ? 4 : 6);

    std::vector<Eigen::MatrixXf> perVertex{V, N}, perFace{};
    reorder_mesh(F, perVertex, perFace);
    check(F.size() == 0 || F.maxCoeff() < perVertex[0].cols());
    return 0;
}
