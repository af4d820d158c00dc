// The remesher's preparation chain and field optimiser on small meshes made
// from the input bytes: bad indices, NaN and infinite coordinates, degenerate
// and non-manifold faces, isolated vertices, random singularity moves. Every
// step must end in its own error or a clean result.
#include "objects/referencemesh/objectfeatures/remesh/DirectedEdges.h"
#include "objects/referencemesh/objectfeatures/remesh/DualAreas.h"
#include "objects/referencemesh/objectfeatures/remesh/FieldSweeps.h"
#include "objects/referencemesh/objectfeatures/remesh/Hierarchy.h"
#include "objects/referencemesh/objectfeatures/remesh/Normals.h"
#include "objects/referencemesh/objectfeatures/remesh/Optimizer.h"
#include "objects/referencemesh/objectfeatures/remesh/Reorder.h"
#include "objects/referencemesh/objectfeatures/remesh/Singularities.h"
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

// Reads the input front to back and never runs dry: past the end each byte is 0, so even an empty
// input describes a whole mesh. A coordinate whose kind byte lies past the end falls into case 0
// and becomes NaN.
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
            // Any bit pattern may come out, denormals included; copying the bits avoids reading an
            // integer through a float pointer.
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        // Twelve of the sixteen kinds end here, on a grid of 1/16 from -8 to 7.9375: byte 200
        // gives 4.5.
        default: return float(int(byte()) - 128) / 16.0f;
        }
    }
};

void check(bool condition)
{
    // A trap also fires in builds with NDEBUG, where an assert would vanish.
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in{data, size};
    // At least one vertex, because face indices are taken modulo n below: byte 0 gives 1, byte 31
    // gives 32.
    const uint32_t n = 1 + in.byte() % 32;
    const uint32_t faces = in.byte() % 64;
    // One byte steers the whole run: the low three bits set the split length, 8 the normals, 16
    // the hierarchy build, 32 the symmetries, 64 the extrinsic mode and 128 an optimiser argument.
    // The crease angle and the singularity symmetry are computed from the same byte, so they are
    // tied to those bits.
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
    // The divisor runs from 1 to 8: a longest edge of 8 with low bits 3 gives a limit of 2.
    // Afterwards the links must fit the split mesh, with three E2E entries per face and one V2E
    // entry per vertex.
    subdivide(F, V, V2E, E2E, boundary, nonmanifold, limit, true);
    check(E2E.size() == 3 * F.cols() && V2E.size() == V.cols());
    // This second build stands outside any try: a throw here ends the run as a crash, because the
    // split must not bring in a bad index.
    build_directed_edges(F, V, V2E, E2E, boundary, nonmanifold);

    Eigen::MatrixXf N;
    if (flags & 8)
    {
        std::set<uint32_t> creases;
        // The angle is 0 to 89 and comes from the flag byte itself: 200 has bit 8 set and gives
        // 20, 90 gives 0.
        generate_crease_normals(F, V, V2E, E2E, boundary, nonmanifold, float(flags % 90), N,
                                creases);
    }
    else
        generate_smooth_normals(F, V, V2E, E2E, nonmanifold, N);
    Eigen::VectorXf A;
    compute_dual_vertex_areas(F, V, V2E, E2E, nonmanifold, A);

    // Level 0 is filled completely, with links, positions, normals and areas, before build adds
    // the other levels.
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
    // Two levels are demanded even of a single vertex without faces.
    check(h.levels() >= 2 && h.levels() <= 26);
    h.set_random_solution();
    h.clear_constraints();
    for (Eigen::Index e = 0; e < E2E.size(); ++e)
        if (E2E[e] == INVALID)
        {
            // Entry e is the edge from corner e % 3 of face e / 3 to the next corner: e = 7 runs
            // from corner 1 to corner 2 of face 2, and e = 8 wraps from corner 2 to corner 0.
            const uint32_t a = F(e % 3, e / 3), b = F((e + 1) % 3, e / 3);
            // A repeated index gives an edge of no length, which has no direction to constrain.
            if (a == b)
                continue;
            // A vertex on several boundary edges keeps the direction of the last one visited.
            for (uint32_t v : {a, b})
            {
                h.position_constraints[0].col(v) = V.col(v);
                h.orientation_constraints[0].col(v) = (V.col(b) - V.col(a)).normalized();
                h.position_weights[0][v] = h.orientation_weights[0][v] = 1.0f;
            }
        }
    const bool quads = flags & 32;
    // Orientation and position symmetry go in pairs, 4 with 4 or 6 with 3; the optimiser below
    // gets the same pair.
    h.propagate_constraints(quads ? 4 : 6, quads ? 4 : 3);
    h.propagate_solution(quads ? 4 : 6);

    // The fields: sweeps of every level, code fixing, the singularity search
    // and random moves, then whole optimiser jobs with random move requests
    // and a stop at a random moment. Only the moves' own errors may leave.
    const bool extrinsic = flags & 64;
    const auto ignore = [](uint32_t) {};
    // The test decrements before the body runs, so an unsigned counter can reach level 0: three
    // levels are visited as 2, 1, 0.
    for (uint32_t l = h.levels(); l-- > 0;)
    {
        optimize_orientations_level(h, int(l), [](auto&&... a) { return align_orientation_intrinsic_4(a...); },
                                    [](const Vector3f& q, const Vector3f& n, int k) { return rotate90(q, n, k); },
                                    ignore);
        optimize_positions_level(h, int(l), [](auto&&... a) { return align_position_extrinsic_3(a...); },
                                 [](auto&&... a) { return position_round_3(a...); }, ignore);
    }
    // These direct calls use fixed kernels whatever the quads and extrinsic flags say. Level 0
    // gets the code fixing and a second round of sweeps with other kernels than the loop used.
    fix_orientation_codes(h, 0, [](auto&&... a) { return orientation_index_extrinsic_4(a...); });
    fix_position_codes(h, 0, [](auto&&... a) { return position_index_intrinsic_4(a...); });
    optimize_orientations_level(h, 0, [](auto&&... a) { return align_orientation_extrinsic_4(a...); },
                                [](const Vector3f& q, const Vector3f& n, int k) { return rotate90(q, n, k); },
                                ignore);
    optimize_positions_level(h, 0, [](auto&&... a) { return align_position_extrinsic_4(a...); },
                             [](auto&&... a) { return position_round_4(a...); }, ignore);
    SingularityMap singularities;
    // The symmetry is 2, 4 or 6 and does not follow quads: flags 7 gives 7 % 3 = 1, hence 4.
    compute_orientation_singularities(h, singularities, extrinsic, 2 + 2 * (flags % 3));
    const uint32_t faceCount = uint32_t(h.faces.cols());
    for (int k = 0; k < 4 && faceCount > 0; ++k)
    {
        // The loop condition keeps the modulo from dividing by zero on a mesh without faces. The
        // two faces may be equal or far apart; a refused move is swallowed and the next one works
        // on the same fields.
        const uint32_t a = in.byte() % faceCount, b = in.byte() % faceCount;
        try
        {
            if (in.byte() & 1)
                move_orientation_singularity(h, a, b);
            else
                move_position_singularity(h, a, b);
        }
        catch (const std::runtime_error&)
        {
        }
    }
    {
        // The inner scope destroys the optimiser before the mesh is reordered.
        Optimizer o(h, flags & 128, 2);
        o.orientation_symmetry = quads ? 4 : 6;
        o.position_symmetry = quads ? 4 : 3;
        o.extrinsic = extrinsic;
        for (int k = 0; k < 2 && faceCount > 0; ++k)
        {
            SingularityMoveRequest request;
            request.is_orientation = in.byte() & 1;
            // Zero to three faces, possibly repeated, so empty requests occur too.
            for (int f = in.byte() % 4; f > 0; --f)
                request.faces.push_back(in.byte() % faceCount);
            o.move_requests.push_back(request);
        }
        o.optimize_orientations(-1);
        o.notify();
        // Only wait is guarded: a runtime_error from setting up or notifying would still end the
        // run as a crash.
        try
        {
            o.wait();
        }
        catch (const std::runtime_error&)
        {
        }
        const uint8_t job = in.byte();
        if (job & 1)
            o.optimize_positions(-1);
        else
        {
            // A level-0 job ends six sweeps after its last move request.
            o.move_requests.push_back(SingularityMoveRequest{true, {0}});
            o.optimize_orientations(0);
        }
        o.notify();
        // The stop comes straight after notify, so it may meet the job at any stage. The wait
        // still follows, so that the optimiser is not destroyed before it.
        if (job & 2)
            o.stop();
        try
        {
            o.wait();
        }
        catch (const std::runtime_error&)
        {
        }
    }

    std::vector<Eigen::MatrixXf> perVertex{V, N}, perFace{};
    reorder_mesh(F, perVertex, perFace);
    // The empty case is tested first because Eigen's maxCoeff needs at least one coefficient.
    check(F.size() == 0 || F.maxCoeff() < perVertex[0].cols());
    return 0;
}
