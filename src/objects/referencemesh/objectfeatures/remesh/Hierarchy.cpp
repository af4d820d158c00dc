/*
 * Fills a stack of graph levels, finest at index 0, and moves data up it. The per-level lists run
 * in step, so index l means level l, while to_finer[l] and to_coarser[l] link levels l and l + 1.
 * set_areas supplies level 0 before build adds the rest. After build, clear_constraints makes
 * zeroed arrays, level 0 of which can be filled in before propagate_constraints carries them
 * upward. set_random_solution starts both fields on every level, and propagate_solution recomputes
 * the coarser directions. The random start and propagate_constraints read scale, so it must be set
 * by then.
 */
#include "Hierarchy.h"

#include "Downsample.h"
#include "FieldKernels.h"
#include "KernelLog.h"
#include "LargeArrays.h"
#include "Pcg32.h"
#include "Timing.h"

#include "common/LcParallel.h"

#include <tbb/blocked_range.h>

#include <cmath>
#include <stdexcept>

namespace
{

// Compared with a squared length, so it corresponds to a vector length of 2^-64.
constexpr float kTiny = 2.9387359e-39f;  // 2^-128

using OrientationKernel = std::pair<Vector3f, Vector3f> (*)(const Vector3f&, const Vector3f&,
                                                            const Vector3f&, const Vector3f&);
using PositionKernel = std::pair<Vector3f, Vector3f> (*)(
    const Vector3f&, const Vector3f&, const Vector3f&, const Vector3f&, const Vector3f&,
    const Vector3f&, const Vector3f&, const Vector3f&, float, float);

// Callers look the kernel up once, ahead of their loops, so a wrong symmetry throws before any
// column is written and the loops pay only for a call through a pointer.
OrientationKernel orientation_kernel(int symmetry)
{
    switch (symmetry)
    {
    case 2: return &align_orientation_extrinsic_2;
    case 4: return &align_orientation_extrinsic_4;
    case 6: return &align_orientation_extrinsic_6;
    default: throw std::runtime_error("Unsupported symmetry!");
    }
}

// The accepted values differ from those for orientation: 3 and 4 here, so a 6 that is valid there
// throws here.
PositionKernel position_kernel(int symmetry)
{
    switch (symmetry)
    {
    case 3: return &align_position_extrinsic_3;
    case 4: return &align_position_extrinsic_4;
    default: throw std::runtime_error("Unsupported symmetry!");
    }
}

// A vector at or below the threshold stays as it is instead of being divided by zero, so a zero
// vector remains zero. A NaN length also fails the comparison and leaves x unchanged.
void safe_normalize(Vector3f& x)
{
    const float length2 = x.squaredNorm();
    if (length2 > kTiny)
        x /= std::sqrt(length2);
}

// Unit vectors b and c perpendicular to the normal n = (x, y, z), in plain
// floats (Eigen's packet code on 3-vectors trips GCC 12 here).
struct Frame
{
    float b[3], c[3];
};

// Pairs z with the larger of |x| and |y|, so for a unit normal the sum under the root is at least
// 1/2 and the division stays well conditioned. For n = (0, 0, 1) the else branch gives c = (0, 1,
// 0) and b = (1, 0, 0). n must have unit length: c is normalised here, but b takes over the length
// of n.
Frame tangent_frame(float x, float y, float z)
{
    Frame f;
    if (std::abs(x) > std::abs(y))
    {
        const float inv = 1.0f / std::sqrt(x * x + z * z);
        f.c[0] = z * inv;
        f.c[1] = 0.0f;
        f.c[2] = -x * inv;
    }
    else
    {
        const float inv = 1.0f / std::sqrt(y * y + z * z);
        f.c[0] = 0.0f;
        f.c[1] = z * inv;
        f.c[2] = -y * inv;
    }
    // b = c x n
    f.b[0] = f.c[1] * z - f.c[2] * y;
    f.b[1] = f.c[2] * x - f.c[0] * z;
    f.b[2] = f.c[0] * y - f.c[1] * x;
    return f;
}

// Vertex i draws number i of the stream, whatever the chunk it falls in.
void random_orientations(const Eigen::MatrixXf& N, Eigen::MatrixXf& Q, uint32_t begin,
                         uint32_t end)
{
    Pcg32 rng;
    rng.advance(begin);
    for (uint32_t i = begin; i != end; ++i)
    {
        const float u = rng.next_float();
        // A full turn times u: u = 0.25 gives theta = pi / 2, which turns the direction from b
        // onto c.
        const float theta = float(double(2.0f * u) * M_PI);
        const Frame f = tangent_frame(N(0, i), N(1, i), N(2, i));
        const float cs = std::cos(theta), sn = std::sin(theta);
        for (int k = 0; k < 3; ++k)
            Q(k, i) = f.b[k] * cs + f.c[k] * sn;
    }
}

// Vertex i draws numbers 2i and 2i + 1.
void random_positions(const Eigen::MatrixXf& V, const Eigen::MatrixXf& N, float scale,
                      Eigen::MatrixXf& O, uint32_t begin, uint32_t end)
{
    Pcg32 rng;
    // Widened before doubling, because 2 * begin wraps in 32 bits once begin reaches 2^31.
    rng.advance(2 * uint64_t(begin));
    for (uint32_t i = begin; i != end; ++i)
    {
        // Maps a draw of 0.75 to 0.5, for instance. s and t are drawn in separate statements to
        // fix which one gets number 2i; within one expression the order of the two calls would be
        // unspecified. Together they place the point in a tangent square reaching scale to each
        // side of the vertex.
        const float s = 2.0f * rng.next_float() - 1.0f;
        const float t = 2.0f * rng.next_float() - 1.0f;
        const Frame f = tangent_frame(N(0, i), N(1, i), N(2, i));
        for (int k = 0; k < 3; ++k)
            O(k, i) = V(k, i) + scale * (s * f.b[k] + t * f.c[k]);
    }
}

// Column i of M = v, one coordinate at a time (GCC 12 misreads Eigen's packet
// store of a 3-vector into a dynamic column as an out-of-bounds access).
void store(Eigen::MatrixXf& M, uint32_t i, const Vector3f& v)
{
    M(0, i) = v.x();
    M(1, i) = v.y();
    M(2, i) = v.z();
}

// Adapts the begin/end chunks of forChunks to bodies written for a TBB range. Chunks may run at
// the same time, so a body may write only to the columns of its own range.
template <class Body>
void vertex_loop(uint32_t count, size_t grain, const Body& body)
{
    lcparallel::forChunks(
        count, [&](uint32_t begin, uint32_t end) { body(tbb::blocked_range<uint32_t>(begin, end)); }, grain);
}

} // namespace

// Reserving for the maximum depth means that appending levels does not move the entries already
// there. The two maps sit between levels, so 26 levels need only 25 of each.
MultiResolutionHierarchy::MultiResolutionHierarchy()
{
    for (auto* list : {&vertices, &normals, &position_field, &orientation_field,
                       &orientation_constraints, &position_constraints})
        list->reserve(kMaxLevels);
    adjacency.reserve(kMaxLevels);
    areas.reserve(kMaxLevels);
    orientation_weights.reserve(kMaxLevels);
    position_weights.reserve(kMaxLevels);
    to_coarser.reserve(kMaxLevels - 1);
    to_finer.reserve(kMaxLevels - 1);
}

// Drops the areas of coarser levels too but leaves the other lists alone. It belongs before build,
// which accepts exactly one entry here.
void MultiResolutionHierarchy::set_areas(const Eigen::VectorXf& level0)
{
    areas.clear();
    areas.push_back(level0);
}

// Repeatedly downsamples the newest level, colours the result and appends it, until a level has a
// single vertex or kMaxLevels is reached. The precondition checks run before anything is changed,
// so a throw from them leaves the object as it was.
void MultiResolutionHierarchy::build(bool deterministic, const ProgressCallback& progress)
{
    const bool oneLevel = adjacency.size() == 1 && vertices.size() == 1 && normals.size() == 1 &&
                          areas.size() == 1;
    // The code below only appends, so an entry left in one of these lists would shift its level
    // index against the others. This also makes a second build on the same object throw, since the
    // first one fills phases.
    const bool restEmpty = phases.empty() && to_coarser.empty() && to_finer.empty() &&
                           position_constraints.empty() && position_weights.empty() &&
                           orientation_constraints.empty() && orientation_weights.empty();
    if (!oneLevel || !restEmpty)
        throw std::runtime_error("MultiResolutionHierarchy::build: exactly one level expected!");
    const Eigen::Index n0 = vertices[0].cols();
    if (vertices[0].rows() != 3 || normals[0].rows() != 3 || normals[0].cols() != n0 ||
        areas[0].size() != n0 || !adjacency[0] || adjacency[0].vertex_count != uint32_t(n0))
        throw std::runtime_error("MultiResolutionHierarchy::build: level 0 is inconsistent!");

    auto colour = [&](const AdjacencyMatrix& adj, uint32_t size, Phases& out) {
        if (deterministic)
            generate_graph_coloring_deterministic(adj, size, out, progress);
        else
            generate_graph_coloring(adj, size, out, progress);
    };

    log_text(progress, "Processing level 0 ..\n");
    Phases phases0;
    colour(adjacency[0], uint32_t(n0), phases0);
    phases.push_back(phases0);
    total_size = uint32_t(n0);
    // Empty placeholders keep these lists as long as the level count. Their arrays get a size only
    // in clear_constraints.
    position_constraints.emplace_back();
    position_weights.emplace_back();
    orientation_constraints.emplace_back();
    orientation_weights.emplace_back();

    log_text(progress, "Building multiresolution hierarchy ..\n");
    const LapTimer timer;
    // Level 0 already exists, so at most 25 passes bring the total to 26 levels.
    for (uint32_t i = 0; i + 1 < kMaxLevels; ++i)
    {
        Eigen::MatrixXf V, N;
        Eigen::VectorXf A;
        MatrixXu toFiner;
        VectorXu toCoarser;
        // The results go into locals and are appended only after colouring, so level i is read
        // while the lists are unchanged.
        AdjacencyMatrix coarse = downsample_graph(adjacency[i], vertices[i], normals[i], areas[i],
                                                  V, N, A, toFiner, toCoarser, deterministic,
                                                  progress);
        const uint32_t m = uint32_t(V.cols());
        Phases coarsePhases;
        colour(coarse, m, coarsePhases);
        // Sums the vertices of all levels: sizes 100, 50 and 25 give 175.
        total_size += m;

        phases.push_back(std::move(coarsePhases));
        adjacency.push_back(std::move(coarse));
        vertices.push_back(std::move(V));
        normals.push_back(std::move(N));
        areas.push_back(std::move(A));
        to_finer.push_back(std::move(toFiner));
        to_coarser.push_back(std::move(toCoarser));
        position_constraints.emplace_back();
        position_weights.emplace_back();
        orientation_constraints.emplace_back();
        orientation_weights.emplace_back();
        // A single vertex has no partner left to merge with.
        if (m == 1)
            break;
    }
    // Back to the members' initial values, since no field has been computed for the new levels.
    orientation_iterations = position_iterations = -1;
    frozen_orientations = frozen_positions = false;
    log_text(progress, "Hierarchy construction took " + format_elapsed(timer) + ".\n");
}

// GCC 12's loop vectoriser crashes (internal compiler error) on the generator
// loops of the random start.
#if defined(__GNUC__) && !defined(__clang__)
#define ZV_NO_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#else
#define ZV_NO_VECTORIZE
#endif

// Each chunk creates its own generator and skips ahead by its absolute start index, so the result
// does not depend on how the range is split among threads. Each level begins again at the start of
// the stream.
ZV_NO_VECTORIZE void MultiResolutionHierarchy::set_random_solution(const ProgressCallback& progress)
{
    log_text(progress, "Setting to random solution .. ");
    const uint32_t L = levels();
    if (orientation_field.size() != L)
    {
        orientation_field.resize(L);
        position_field.resize(L);
    }
    for (uint32_t l = 0; l < L; ++l)
    {
        const Eigen::MatrixXf& N = normals[l];
        const Eigen::MatrixXf& V = vertices[l];
        const uint32_t n = uint32_t(N.cols());
        Eigen::MatrixXf& Q = orientation_field[l];
        // No clearing is needed, because the loop writes all three coordinates of every column.
        resize_large(Q, N.rows(), N.cols());
        vertex_loop(n, 1, [&](const tbb::blocked_range<uint32_t>& r) {
            random_orientations(N, Q, r.begin(), r.end());
        });
        Eigen::MatrixXf& O = position_field[l];
        resize_large(O, N.rows(), N.cols());
        const float s = scale;
        vertex_loop(n, 1, [&](const tbb::blocked_range<uint32_t>& r) {
            random_positions(V, N, s, O, r.begin(), r.end());
        });
    }
    // Both fields have just been overwritten, so a freeze set for the earlier solution no longer
    // applies.
    frozen_orientations = frozen_positions = false;
}

// Takes the array sizes from vertices, so all levels must exist first. A zero weight is what marks
// a vertex as unconstrained in propagate_constraints. Calling it again wipes the constraints
// already set, on level 0 as well.
void MultiResolutionHierarchy::clear_constraints(const ProgressCallback& progress)
{
    const uint32_t L = levels();
    if (L == 0)
        return;
    if (orientation_constraints.size() < L)
    {
        orientation_constraints.resize(L);
        position_constraints.resize(L);
        orientation_weights.resize(L);
        position_weights.resize(L);
    }
    if (orientation_constraints[0].size() == 0)
        log_text(progress, "Allocating memory for constraints ..\n");
    for (uint32_t l = 0; l < L; ++l)
    {
        const Eigen::Index n = vertices[l].cols();
        // Zero, not just sized: an unconstrained entry is still read and
        // scaled by its zero weight, and 0 times a stale NaN is NaN. Zeroed
        // in parallel: on a first call the arrays are new memory, and one
        // thread taking every page's first-touch fault took longer than
        // the writes.
        resize_large(orientation_constraints[l], 3, n);
        resize_large(position_constraints[l], 3, n);
        resize_large(orientation_weights[l], n);
        resize_large(position_weights[l], n);
        vertex_loop(uint32_t(n), 1u << 14, [&](const tbb::blocked_range<uint32_t>& r) {
            const Eigen::Index b = r.begin(), count = Eigen::Index(r.end() - r.begin());
            orientation_constraints[l].middleCols(b, count).setZero();
            position_constraints[l].middleCols(b, count).setZero();
            orientation_weights[l].segment(b, count).setZero();
            position_weights[l].segment(b, count).setZero();
        });
    }
}

// Merges the constraints of the one or two finer vertices behind each coarse vertex. If both are
// constrained, they are aligned and averaged by weight; if one is, its value is taken over; if
// neither is, value and weight stay zero. The result is then projected onto the coarse vertex's
// tangent plane.
void MultiResolutionHierarchy::propagate_constraints(int rotation_symmetry, int position_symmetry,
                                                     const ProgressCallback& progress)
{
    if (levels() == 0)
        return;
    log_text(progress, "Propagating constraints .. ");
    const OrientationKernel alignQ = orientation_kernel(rotation_symmetry);
    const PositionKernel alignO = position_kernel(position_symmetry);
    // scale is 0 by default, which would make inv infinite, so it must have been set.
    const float s = scale, inv = 1.0f / scale;
    const uint32_t L = levels();
    // The list lengths are checked first, and the loop stops at the first mismatch, so no level is
    // indexed that a list lacks. l == 0 is tested before to_finer[l - 1] because level 0 has no
    // finer level.
    bool allocated = orientation_weights.size() == L && position_weights.size() == L &&
                     orientation_constraints.size() == L && position_constraints.size() == L &&
                     normals.size() == L && to_finer.size() + 1 == L;
    for (uint32_t l = 0; allocated && l < L; ++l)
    {
        const Eigen::Index n = vertices[l].cols();
        allocated = orientation_weights[l].size() == n && position_weights[l].size() == n &&
                    orientation_constraints[l].cols() == n && position_constraints[l].cols() == n &&
                    normals[l].cols() == n && (l == 0 || to_finer[l - 1].cols() == n);
    }
    if (!allocated)
        throw std::runtime_error("propagate_constraints: constraints are not allocated!");

    // The order from fine to coarse matters: each pass reads the constraints that the pass before
    // it wrote.
    for (uint32_t l = 0; l + 1 < levels(); ++l)
    {
        const Eigen::MatrixXf &N = normals[l], &V = vertices[l];
        const Eigen::MatrixXf &CQ = orientation_constraints[l], &CO = position_constraints[l];
        const Eigen::VectorXf &WQ = orientation_weights[l], &WO = position_weights[l];
        const MatrixXu& up = to_finer[l];
        const Eigen::MatrixXf &Nc = normals[l + 1], &Vc = vertices[l + 1];
        Eigen::MatrixXf &CQc = orientation_constraints[l + 1], &COc = position_constraints[l + 1];
        Eigen::VectorXf &WQc = orientation_weights[l + 1], &WOc = position_weights[l + 1];

        vertex_loop(uint32_t(Vc.cols()), 1024, [&](const tbb::blocked_range<uint32_t>& r) {
            for (uint32_t i = r.begin(); i != r.end(); ++i)
            {
                const uint32_t a = up(0, i), b = up(1, i);
                // b is INVALID when the coarse vertex stands for one finer vertex only. That test
                // comes first so that the weight arrays are never indexed with it.
                const bool qa = WQ[a] != 0, qb = b != INVALID && WQ[b] != 0;
                const bool oa = WO[a] != 0, ob = b != INVALID && WO[b] != 0;

                Vector3f cq = Vector3f::Zero();
                float wq = 0.0f;
                if (qa && qb)
                {
                    const float wa = WQ[a], wb = WQ[b];
                    const auto pair = alignQ(CQ.col(a), N.col(a), CQ.col(b), N.col(b));
                    // Not divided by wa + wb, since only the direction matters and the vector is
                    // normalised below.
                    cq = pair.first * wa + pair.second * wb;
                    wq = wa + wb;
                }
                else if (qa)
                {
                    cq = CQ.col(a);
                    wq = WQ[a];
                }
                else if (qb)
                {
                    cq = CQ.col(b);
                    wq = WQ[b];
                }
                if (cq != Vector3f::Zero())
                {
                    const Vector3f n = Nc.col(i);
                    // Removes the part along the unit normal: with n = (0, 0, 1), cq = (0.6, 0,
                    // 0.8) becomes (0.6, 0, 0) and then (1, 0, 0).
                    cq -= n.dot(cq) * n;
                    safe_normalize(cq);
                }

                Vector3f co = Vector3f::Zero();
                float wo = 0.0f;
                if (oa && ob)
                {
                    const float wa = WO[a], wb = WO[b];
                    const auto pair = alignO(V.col(a), N.col(a), CQ.col(a), CO.col(a), V.col(b),
                                             N.col(b), CQ.col(b), CO.col(b), s, inv);
                    wo = wa + wb;
                    // Unlike a direction, a point is not normalised later, so the weighted sum
                    // must be divided: weights 1 and 3 give (p + 3q) / 4. wo is not zero for
                    // positive weights.
                    co = (pair.first * wa + pair.second * wb) / wo;
                }
                else if (oa)
                {
                    co = CO.col(a);
                    wo = WO[a];
                }
                else if (ob)
                {
                    co = CO.col(b);
                    wo = WO[b];
                }
                if (co != Vector3f::Zero())
                {
                    const Vector3f n = Nc.col(i), v = Vc.col(i);
                    // Moves the point along n onto the plane through v: with v = (0, 0, 2) and n =
                    // (0, 0, 1), the point (1, 0, 5) becomes (1, 0, 2).
                    co -= n * n.dot(co - v);
                }

                // Positive weights are flattened to 1, so they do not grow from level to level.
                // Weights 1 and 1 sum to 2 but are stored as 1, and on the next level this vertex
                // counts as much as one with a single constrained source.
                WQc[i] = wq > 0 ? 1.0f : wq;
                WOc[i] = wo > 0 ? 1.0f : wo;
                store(CQc, i, cq);
                store(COc, i, co);
            }
        });
    }
}

// Works like the orientation half of propagate_constraints but without weights: both finer
// vertices count equally. position_field is not touched. The kernel is looked up first, so an
// unsupported symmetry throws even when there is just one level.
void MultiResolutionHierarchy::propagate_solution(int rotation_symmetry,
                                                  const ProgressCallback& progress)
{
    const OrientationKernel alignQ = orientation_kernel(rotation_symmetry);
    log_text(progress, "Propagating updated solution.. ");
    const uint32_t L = levels();
    // With fewer than two levels there is nothing to carry over, so the field need not be set. The
    // L > 1 test in the loop then also keeps orientation_field from being indexed.
    bool ready = L < 2 || (orientation_field.size() == L && normals.size() == L &&
                           to_finer.size() + 1 == L);
    for (uint32_t l = 0; ready && L > 1 && l < L; ++l)
    {
        const Eigen::Index n = vertices[l].cols();
        ready = orientation_field[l].cols() == n && normals[l].cols() == n &&
                (l == 0 || to_finer[l - 1].cols() == n);
    }
    if (!ready)
        throw std::runtime_error("propagate_solution: orientation field is not set!");
    for (uint32_t l = 0; l + 1 < levels(); ++l)
    {
        const Eigen::MatrixXf &N = normals[l], &Q = orientation_field[l];
        const MatrixXu& up = to_finer[l];
        const Eigen::MatrixXf& Nc = normals[l + 1];
        Eigen::MatrixXf& Qc = orientation_field[l + 1];
        vertex_loop(uint32_t(Nc.cols()), 1024, [&](const tbb::blocked_range<uint32_t>& r) {
            for (uint32_t i = r.begin(); i != r.end(); ++i)
            {
                const uint32_t a = up(0, i), b = up(1, i);
                Vector3f q = Q.col(a);
                if (b != INVALID)
                {
                    const auto pair = alignQ(Q.col(a), N.col(a), Q.col(b), N.col(b));
                    // The sum serves as well as the mean, because the length is dropped by the
                    // normalisation below.
                    q = pair.first + pair.second;
                }
                const Vector3f n = Nc.col(i);
                // The coarse normal generally differs from the finer ones, so even a direction
                // taken from a single vertex must be projected again to be tangent here.
                q -= n.dot(q) * n;
                safe_normalize(q);
                store(Qc, i, q);
            }
        });
    }
}
