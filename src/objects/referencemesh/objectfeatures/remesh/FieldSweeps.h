#pragma once

// One Gauss-Seidel sweep of a hierarchy level for the orientation or the
// position field, ordered by the level's colouring phases: the phases run one
// after the other, the vertices of a phase in parallel (no two of them are
// linked, so each update reads only values no other task writes). Each vertex
// moves to the weighted average of its neighbours' values, every neighbour
// first brought into the symmetry class nearest to the vertex's running value
// by a kernel, then pulled towards the vertex's constraint.
//
// Also here: the integer codes of a level's links (the quarter turn and the
// lattice offsets between the two ends, fixed once at the end of a job) and
// the sweep rules that use them in place of the kernels.
//
// The results depend only on the phases, never on the thread count. Nothing
// is allocated per vertex.

#include "FieldKernels.h"
#include "FieldLanes.h"
#include "Hierarchy.h"

#include "common/LcParallel.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

// ---------------------------------------------------------------------------
// Link codes: bits 0-1 a quarter-turn count, bits 2-8 and 9-15 two 7-bit
// two's-complement lattice offsets. Word 0 of a link belongs to its owner,
// word 1 to the neighbour's side.

ZV_KERNEL int code_turns(uint16_t code) { return code & 3; }

ZV_KERNEL Vector2i code_offset(uint16_t code)
{
    int x = (code >> 2) & 0x7F;
    if (x & 0x40)
        x -= 0x80;
    const int y = int(int16_t(code)) >> 9;
    return Vector2i(x, y);
}

ZV_KERNEL uint16_t code_with_turns(uint16_t code, int turns)
{
    return uint16_t((code & ~3u) | (unsigned(turns) & 3u));
}

// Offsets outside -64..63 keep their low 7 bits.
ZV_KERNEL uint16_t code_with_offset(uint16_t code, const Vector2i& offset)
{
    return uint16_t((code & 3u) | ((unsigned(offset.x()) & 0x7Fu) << 2) |
                    ((unsigned(offset.y()) & 0x7Fu) << 9));
}

namespace remesh_detail
{

constexpr float kTinyLength = 2.9387359e-39f;  // 2^-128
// Shorter orientations are never divided (they have no direction).
constexpr float kShortestOrientation = 1e-20f;

ZV_KERNEL Vector3f column(const float* m, uint32_t i)
{
    return Vector3f(m[3 * size_t(i)], m[3 * size_t(i) + 1], m[3 * size_t(i) + 2]);
}

ZV_KERNEL void set_column(float* m, uint32_t i, const Vector3f& v)
{
    m[3 * size_t(i)] = v.x();
    m[3 * size_t(i) + 1] = v.y();
    m[3 * size_t(i) + 2] = v.z();
}

ZV_KERNEL void normalize_if_long(Vector3f& x)
{
    const float length = x.norm();
    if (length > kTinyLength)
        x /= length;
}

// q divided by its length; false when q is too short to have a direction.
ZV_KERNEL bool unit_orientation(const Vector3f& q, Vector3f& out)
{
    const float length = q.norm();
    if (!(length >= kShortestOrientation))
        return false;
    out = q / length;
    return true;
}

// The level's arrays that a sweep reads, checked once per sweep so that a
// half-built hierarchy fails with a message instead of reading out of range.
inline void check_level(const MultiResolutionHierarchy& h, int level, bool positions,
                        const char* who)
{
    const auto fail = [&]() {
        throw std::runtime_error(std::string(who) + ": level " + std::to_string(level) +
                                 " is not ready!");
    };
    if (level < 0 || uint32_t(level) >= h.levels() || size_t(level) >= h.adjacency.size() ||
        size_t(level) >= h.normals.size() || size_t(level) >= h.orientation_field.size() ||
        size_t(level) >= h.phases.size())
        fail();
    const Eigen::Index n = h.vertices[level].cols();
    if (!h.adjacency[level] || h.adjacency[level].vertex_count != uint32_t(n) ||
        h.normals[level].cols() != n || h.orientation_field[level].cols() != n ||
        h.vertices[level].rows() != 3 || h.normals[level].rows() != 3 ||
        h.orientation_field[level].rows() != 3)
        fail();
    const auto weightsFit = [&](const std::vector<Eigen::VectorXf>& w,
                                const std::vector<Eigen::MatrixXf>& c) {
        if (size_t(level) >= w.size() || w[level].size() == 0)
            return true;
        return w[level].size() == n && size_t(level) < c.size() && c[level].cols() == n &&
               c[level].rows() == 3;
    };
    if (!weightsFit(h.orientation_weights, h.orientation_constraints))
        fail();
    if (positions &&
        (size_t(level) >= h.position_field.size() || h.position_field[level].cols() != n ||
         h.position_field[level].rows() != 3 ||
         !weightsFit(h.position_weights, h.position_constraints)))
        fail();
}

// Asks the memory system early for the values of a vertex's neighbours.
// A phase's vertices are scattered over the level, so each update would
// otherwise wait for its row start, its links and its neighbours' columns
// one cache miss after another. The three are requested in stages a few
// vertices apart (row start furthest ahead), so the misses overlap the
// arithmetic. Only loads are issued: results are unchanged.
template <int Arrays>
struct NeighbourPrefetch
{
    const AdjacencyMatrix* adj;
    const float* arrays[Arrays];

    ZV_KERNEL void row(uint32_t i) const { __builtin_prefetch(&adj->rows[i]); }
    ZV_KERNEL void links(uint32_t i) const
    {
        const char* begin = reinterpret_cast<const char*>(adj->begin(i));
        const char* end = reinterpret_cast<const char*>(adj->end(i));
        for (const char* p = begin; p < end; p += 64)
            __builtin_prefetch(p);
    }
    ZV_KERNEL void targets(uint32_t i) const
    {
        for (const Link* l = adj->begin(i); l != adj->end(i); ++l)
            for (int a = 0; a < Arrays; ++a)
                __builtin_prefetch(arrays[a] + 3 * size_t(l->target));
    }
};

// Vertices between two prefetch stages.
constexpr uint32_t kPrefetchDistance = 4;

// The three prefetch stages run D, 2D and 3D vertices ahead of the one
// being updated (its targets, its links, its row). The warm-up issues what
// the loop would have issued before a chunk's first vertex.
template <class Prefetch>
ZV_KERNEL void prefetch_warm_up(const Prefetch& prefetch, const uint32_t* members,
                                uint32_t begin, uint32_t end, uint32_t D)
{
    for (uint32_t k = begin; k != end && k < begin + 3 * D; ++k)
        prefetch.row(members[k]);
    for (uint32_t k = begin; k != end && k < begin + 2 * D; ++k)
        prefetch.links(members[k]);
    for (uint32_t k = begin; k != end && k < begin + D; ++k)
        prefetch.targets(members[k]);
}

template <class Prefetch>
ZV_KERNEL void prefetch_ahead(const Prefetch& prefetch, const uint32_t* members, uint32_t k,
                              uint32_t end, uint32_t D)
{
    if (k + 3 * D < end)
        prefetch.row(members[k + 3 * D]);
    if (k + 2 * D < end)
        prefetch.links(members[k + 2 * D]);
    if (k + D < end)
        prefetch.targets(members[k + D]);
}

template <class Update, class Progress, class Prefetch>
void sweep_phases(const Phases& phases, const Update& update, const Progress& progress,
                  const Prefetch& prefetch)
{
    constexpr uint32_t D = kPrefetchDistance;
    for (const std::vector<uint32_t>& phase : phases)
    {
        const uint32_t size = uint32_t(phase.size());
        const uint32_t* members = phase.data();
        lcparallel::forChunks(size, [&](uint32_t begin, uint32_t end) ZV_FLATTEN {
            prefetch_warm_up(prefetch, members, begin, end, D);
            for (uint32_t k = begin; k != end; ++k)
            {
                prefetch_ahead(prefetch, members, k, end, D);
                update(members[k]);
            }
        });
        progress(size);
    }
}

// The same order of phases, but a task's vertices taken two at a time with
// their link loops run side by side. An orientation update is a short chain
// of dependent steps (each link's kernel reads the value the previous link
// left, then a square root and a division), so a core working on one vertex
// mostly waits for results; two independent chains fill those waits. (The
// position kernels are long enough to keep a core busy on their own, and
// pairing them measured slower.) The vertices of a phase are not linked,
// so pairing them changes no result. Update is a type with
//   bool start(uint32_t i, State&)  (false: the vertex keeps its value),
//   void step(State&, const Link&), void finish(State&).
template <class Update, class Progress, class Prefetch>
void sweep_phases_paired(const Phases& phases, const Update& update, const Progress& progress,
                         const Prefetch& prefetch)
{
    using State = typename Update::State;
    constexpr uint32_t D = 2 * kPrefetchDistance;
    for (const std::vector<uint32_t>& phase : phases)
    {
        const uint32_t size = uint32_t(phase.size());
        const uint32_t* members = phase.data();
        lcparallel::forChunks(size, [&](uint32_t begin, uint32_t end) ZV_FLATTEN {
            prefetch_warm_up(prefetch, members, begin, end, D);
            const AdjacencyMatrix& adj = update.adjacency();
            for (uint32_t k = begin; k < end; k += 2)
            {
                for (uint32_t a = k; a < k + 2 && a < end; ++a)
                    prefetch_ahead(prefetch, members, a, end, D);
                State s0, s1;
                const bool two = k + 1 < end;
                const bool run0 = update.start(members[k], s0);
                const bool run1 = two && update.start(members[k + 1], s1);
                const Link* l0 = run0 ? adj.begin(members[k]) : nullptr;
                const Link* e0 = run0 ? adj.end(members[k]) : nullptr;
                const Link* l1 = run1 ? adj.begin(members[k + 1]) : nullptr;
                const Link* e1 = run1 ? adj.end(members[k + 1]) : nullptr;
                for (; l0 != e0 && l1 != e1; ++l0, ++l1)
                {
                    update.step(s0, *l0);
                    update.step(s1, *l1);
                }
                for (; l0 != e0; ++l0)
                    update.step(s0, *l0);
                for (; l1 != e1; ++l1)
                    update.step(s1, *l1);
                if (run0)
                    update.finish(s0);
                if (run1)
                    update.finish(s1);
            }
        });
        progress(size);
    }
}

// The same order of phases, a task's vertices taken eight at a time by a
// lane loop (FieldLanes.h): lanes(members, count) updates members[0..count).
template <class Lanes, class Progress, class Prefetch>
void sweep_phases_lanes(const Phases& phases, const Lanes& lanes, const Progress& progress,
                        const Prefetch& prefetch)
{
    constexpr uint32_t L = uint32_t(remesh_lanes::kLanes), D = L;
    for (const std::vector<uint32_t>& phase : phases)
    {
        const uint32_t size = uint32_t(phase.size());
        const uint32_t* members = phase.data();
        lcparallel::forChunks(size, [&](uint32_t begin, uint32_t end) ZV_FLATTEN {
            prefetch_warm_up(prefetch, members, begin, end, D);
            for (uint32_t k = begin; k < end; k += L)
            {
                const uint32_t count = end - k < L ? end - k : L;
                for (uint32_t a = k; a < k + count; ++a)
                    prefetch_ahead(prefetch, members, a, end, D);
                lanes(members + k, int(count));
            }
        });
        progress(size);
    }
}

inline const float* weights_of(const std::vector<Eigen::VectorXf>& w, int level)
{
    return size_t(level) < w.size() && w[level].size() > 0 ? w[level].data() : nullptr;
}

inline const float* constraints_of(const std::vector<Eigen::MatrixXf>& c, int level)
{
    return size_t(level) < c.size() && c[level].size() > 0 ? c[level].data() : nullptr;
}

} // namespace remesh_detail

// One orientation sweep of `level`. kernel(q_i, n_i, q_j, n_j) -> (a, b);
// rotation(q, n, k) turns q by k symmetry steps about n (used with fixed
// codes); progress(count) after every phase, also an empty one.
// pair_vertices runs two vertices' updates side by side (same result; faster
// for the short kernels, slower for the extrinsic 6-fold one). A kernel with
// a lane loop (FieldLanes.h) names it in `lanes`; the lane loop runs where
// the processor has one, with the same result.
enum class LaneRule
{
    None,
    OrientationExtrinsic4,
    PositionExtrinsic3,
    PositionExtrinsic4
};

template <class Kernel, class Rotation, class Progress>
void optimize_orientations_level(MultiResolutionHierarchy& h, int level, const Kernel& kernel,
                                 const Rotation& rotation, const Progress& progress,
                                 bool pair_vertices = true, LaneRule lanes = LaneRule::None)
{
    using namespace remesh_detail;
    check_level(h, level, false, "optimize_orientations_level");
    const AdjacencyMatrix& adj = h.adjacency[level];
    const float* N = h.normals[level].data();
    float* Q = h.orientation_field[level].data();
    const float* CW = weights_of(h.orientation_weights, level);
    const float* CQ = constraints_of(h.orientation_constraints, level);
    const NeighbourPrefetch<2> prefetch{&adj, {Q, N}};

    if (h.frozen_orientations)
    {
        sweep_phases(h.phases[level], [&](uint32_t i) {
            const Vector3f ni = column(N, i);
            Vector3f sum = Vector3f::Zero();
            float wsum = 0.0f;
            for (const Link* l = adj.begin(i); l != adj.end(i); ++l)
            {
                if (l->weight == 0.0f)
                    continue;
                Vector3f u = rotation(column(Q, l->target), column(N, l->target),
                                      code_turns(l->frozen_vars[1]));
                u = rotation(u, Vector3f(-ni), code_turns(l->frozen_vars[0]));
                sum += l->weight * u;
                wsum += l->weight;
            }
            sum -= ni * ni.dot(sum);
            normalize_if_long(sum);
            if (wsum > 0.0f)
                set_column(Q, i, sum);
        }, progress, prefetch);
        return;
    }

    struct Update
    {
        struct State
        {
            Vector3f ni, q;
            float wsum;
            uint32_t i;
        };
        const AdjacencyMatrix& adj;
        const float *N, *CW, *CQ;
        float* Q;
        const Kernel& kernel;

        const AdjacencyMatrix& adjacency() const { return adj; }
        ZV_KERNEL bool start(uint32_t i, State& s) const
        {
            s.ni = column(N, i);
            s.q = column(Q, i);
            s.wsum = 0.0f;
            s.i = i;
            return true;
        }
        ZV_KERNEL void step(State& s, const Link& l) const
        {
            const float w = l.weight;
            if (w == 0.0f)
                return;
            const auto ab = kernel(s.q, s.ni, column(Q, l.target), column(N, l.target));
            s.q = s.wsum * ab.first + w * ab.second;
            s.wsum += w;
            s.q -= s.ni * s.ni.dot(s.q);
            normalize_if_long(s.q);
        }
        ZV_KERNEL void finish(State& s) const
        {
            const uint32_t i = s.i;
            Vector3f q = s.q;
            if (CW && CW[i] != 0.0f)
            {
                const float c = CW[i];
                const auto ab = kernel(q, s.ni, column(CQ, i), s.ni);
                q = (1.0f - c) * ab.first + c * ab.second;
                q -= s.ni * s.ni.dot(q);
                normalize_if_long(q);
            }
            if (s.wsum > 0.0f)
                set_column(Q, i, q);
        }
    };
    const Update update{adj, N, CW, CQ, Q, kernel};
    if (lanes == LaneRule::OrientationExtrinsic4 && remesh_lanes::enabled() &&
        adj.vertex_count <= remesh_lanes::kMaxVertices)
    {
        const remesh_lanes::LevelView view{adj.rows.get(), nullptr, N, Q, nullptr, Q, CW, CQ,
                                           nullptr, 0.0f, 0.0f};
        sweep_phases_lanes(h.phases[level], [&](const uint32_t* members, int count) {
            remesh_lanes::orientation_update_extrinsic_4(view, members, count);
        }, progress, prefetch);
        return;
    }
    if (pair_vertices)
    {
        sweep_phases_paired(h.phases[level], update, progress, prefetch);
        return;
    }
    sweep_phases(h.phases[level], [&](uint32_t i) {
        typename Update::State state;
        update.start(i, state);
        for (const Link* l = adj.begin(i); l != adj.end(i); ++l)
            update.step(state, *l);
        update.finish(state);
    }, progress, prefetch);
}

// One position sweep of `level`. kernel(v_i, n_i, q_i, o_i, v_j, n_j, q_j,
// o_j, scale, 1/scale) -> (a, b); round(o, q, n, p, scale, 1/scale) -> the
// lattice point through o nearest to p. A vertex whose orientation has no
// length keeps its origin, and a link to such a vertex is skipped.
template <class Kernel, class Rounding, class Progress>
void optimize_positions_level(MultiResolutionHierarchy& h, int level, const Kernel& kernel,
                              const Rounding& round, const Progress& progress,
                              LaneRule lanes = LaneRule::None)
{
    using namespace remesh_detail;
    check_level(h, level, true, "optimize_positions_level");
    const AdjacencyMatrix& adj = h.adjacency[level];
    const float* N = h.normals[level].data();
    const float* V = h.vertices[level].data();
    const float* Q = h.orientation_field[level].data();
    float* O = h.position_field[level].data();
    const float* CW = weights_of(h.position_weights, level);
    const float* CO = constraints_of(h.position_constraints, level);
    const float* CQ = CW ? constraints_of(h.orientation_constraints, level) : nullptr;
    const float scale = h.scale, inv_scale = 1.0f / h.scale;
    const NeighbourPrefetch<4> prefetch{&adj, {V, N, Q, O}};

    if (h.frozen_positions)
    {
        sweep_phases(h.phases[level], [&](uint32_t i) {
            const Vector3f ni = column(N, i), vi = column(V, i);
            Vector3f qi;
            if (!unit_orientation(column(Q, i), qi))
                return;
            const Vector3f ti = ni.cross(qi);
            Vector3f sum = Vector3f::Zero();
            float wsum = 0.0f;
            for (const Link* l = adj.begin(i); l != adj.end(i); ++l)
            {
                const float w = l->weight;
                if (w == 0.0f)
                    continue;
                const uint32_t j = l->target;
                Vector3f qj;
                if (!unit_orientation(column(Q, j), qj))
                    continue;
                const Vector3f tj = column(N, j).cross(qj);
                const Vector2i k0 = code_offset(l->frozen_vars[0]);
                const Vector2i k1 = code_offset(l->frozen_vars[1]);
                const Vector3f p =
                    column(O, j) + scale * (float(k1.x()) * qj + float(k1.y()) * tj -
                                            float(k0.x()) * qi - float(k0.y()) * ti);
                sum += w * p;
                wsum += w;
            }
            if (!(wsum > 0.0f))
                return;
            Vector3f o = sum / wsum;
            o -= ni * ni.dot(o - vi);
            set_column(O, i, o);
        }, progress, prefetch);
        return;
    }

    // The constraint's pull and the rounding, after the vertex's links left
    // o with weight sum wsum.
    const auto finish = [&](uint32_t i, const Vector3f& ni, const Vector3f& vi,
                            const Vector3f& qi, Vector3f o, float wsum) ZV_FLATTEN {
        if (CW && CW[i] != 0.0f)
        {
            const float c = CW[i];
            Vector3f d = column(CO, i) - o;
            if (CQ)
            {
                const Vector3f e = column(CQ, i);
                d -= e * e.dot(d);
            }
            o += c * d;
            o -= ni * ni.dot(o - vi);
        }
        if (wsum > 0.0f)
            set_column(O, i, round(o, qi, ni, vi, scale, inv_scale));
    };

    if ((lanes == LaneRule::PositionExtrinsic3 || lanes == LaneRule::PositionExtrinsic4) &&
        remesh_lanes::enabled() && adj.vertex_count <= remesh_lanes::kMaxVertices)
    {
        const int lattice = lanes == LaneRule::PositionExtrinsic3 ? 3 : 4;
        const remesh_lanes::LevelView view{adj.rows.get(), V, N, Q, O, O, CW, CO, CQ,
                                           scale, inv_scale};
        sweep_phases_lanes(h.phases[level], [&](const uint32_t* members, int count) {
            remesh_lanes::position_update_extrinsic(lattice, view, members, count);
        }, progress, prefetch);
        return;
    }

    sweep_phases(h.phases[level], [&](uint32_t i) {
        const Vector3f ni = column(N, i), vi = column(V, i);
        Vector3f qi;
        if (!unit_orientation(column(Q, i), qi))
            return;
        Vector3f o = column(O, i);
        float wsum = 0.0f;
        for (const Link* l = adj.begin(i); l != adj.end(i); ++l)
        {
            const float w = l->weight;
            if (w == 0.0f)
                continue;
            const uint32_t j = l->target;
            Vector3f qj;
            if (!unit_orientation(column(Q, j), qj))
                continue;
            const auto ab = kernel(vi, ni, qi, o, column(V, j), column(N, j), qj, column(O, j),
                                   scale, inv_scale);
            o = wsum * ab.first + w * ab.second;
            wsum += w;
            if (wsum > kTinyLength)
                o /= wsum;
            o -= ni * ni.dot(o - vi);
        }
        finish(i, ni, vi, qi, o, wsum);
    }, progress, prefetch);
}

// Stores index(q_i, n_i, q_j, n_j) of every link of `level` in the turn bits
// of its codes (offsets kept) and marks the orientation codes fixed. A link
// with an end whose orientation has no length keeps its codes.
template <class Index>
void fix_orientation_codes(MultiResolutionHierarchy& h, int level, const Index& index)
{
    using namespace remesh_detail;
    check_level(h, level, false, "fix_orientation_codes");
    const AdjacencyMatrix& adj = h.adjacency[level];
    const float* N = h.normals[level].data();
    const float* Q = h.orientation_field[level].data();
    lcparallel::forChunks(h.size(uint32_t(level)), [&](uint32_t begin, uint32_t end) ZV_FLATTEN {
        for (uint32_t i = begin; i != end; ++i)
        {
            Vector3f qi, qj;
            if (!unit_orientation(column(Q, i), qi))
                continue;
            const Vector3f ni = column(N, i);
            for (Link* l = adj.begin(i); l != adj.end(i); ++l)
            {
                if (!unit_orientation(column(Q, l->target), qj))
                    continue;
                const std::pair<int, int> k = index(qi, ni, qj, column(N, l->target));
                l->frozen_vars[0] = code_with_turns(l->frozen_vars[0], k.first);
                l->frozen_vars[1] = code_with_turns(l->frozen_vars[1], k.second);
            }
        }
    });
    h.frozen_orientations = true;
}

// Stores the lattice offsets index(...) of every link of `level` in the
// offset bits of its codes (turns kept) and marks the position codes fixed.
template <class Index>
void fix_position_codes(MultiResolutionHierarchy& h, int level, const Index& index)
{
    using namespace remesh_detail;
    check_level(h, level, true, "fix_position_codes");
    const AdjacencyMatrix& adj = h.adjacency[level];
    const float* N = h.normals[level].data();
    const float* V = h.vertices[level].data();
    const float* Q = h.orientation_field[level].data();
    const float* O = h.position_field[level].data();
    const float scale = h.scale, inv_scale = 1.0f / h.scale;
    lcparallel::forChunks(h.size(uint32_t(level)), [&](uint32_t begin, uint32_t end) ZV_FLATTEN {
        for (uint32_t i = begin; i != end; ++i)
        {
            Vector3f qi, qj;
            if (!unit_orientation(column(Q, i), qi))
                continue;
            const Vector3f ni = column(N, i), vi = column(V, i), oi = column(O, i);
            for (Link* l = adj.begin(i); l != adj.end(i); ++l)
            {
                const uint32_t j = l->target;
                if (!unit_orientation(column(Q, j), qj))
                    continue;
                const std::pair<Vector2i, Vector2i> k =
                    index(vi, ni, qi, oi, column(V, j), column(N, j), qj, column(O, j), scale,
                          inv_scale, nullptr);
                l->frozen_vars[0] = code_with_offset(l->frozen_vars[0], k.first);
                l->frozen_vars[1] = code_with_offset(l->frozen_vars[1], k.second);
            }
        }
    });
    h.frozen_positions = true;
}
