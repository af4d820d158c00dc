#include "FieldLanes.h"

#include "Adjacency.h"

#include <atomic>

// Only this file's own functions are compiled for AVX2 (and without FMA, so
// that every product and sum is rounded on its own as in the 3-vector
// kernels); nothing from a shared header is instantiated inside the region,
// so no AVX2 copy of a common inline function can reach a processor
// without it.

#if defined(__x86_64__) && defined(__GNUC__)
#define ZV_HAVE_LANES 1
#include <immintrin.h>
#else
#define ZV_HAVE_LANES 0
#endif

namespace remesh_lanes
{

namespace
{

bool processor_has_lanes()
{
#if ZV_HAVE_LANES
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<bool>& lanes_on()
{
    static std::atomic<bool> on{processor_has_lanes()};
    return on;
}

} // namespace

bool enabled() { return lanes_on().load(std::memory_order_relaxed); }

bool set_enabled(bool on)
{
    return lanes_on().exchange(on && processor_has_lanes(), std::memory_order_relaxed);
}

#if ZV_HAVE_LANES

// Clang does not take GCC's target pragma: it marks the functions itself.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace
{

#define ZV_LANE static inline __attribute__((always_inline))
#define ZV_LANE_MEMBER inline __attribute__((always_inline))

struct F
{
    __m256 v;
};

ZV_LANE F operator+(F a, F b) { return {_mm256_add_ps(a.v, b.v)}; }
ZV_LANE F operator-(F a, F b) { return {_mm256_sub_ps(a.v, b.v)}; }
ZV_LANE F operator*(F a, F b) { return {_mm256_mul_ps(a.v, b.v)}; }
ZV_LANE F operator/(F a, F b) { return {_mm256_div_ps(a.v, b.v)}; }
ZV_LANE F splat(float x) { return {_mm256_set1_ps(x)}; }
ZV_LANE F lane_sqrt(F a) { return {_mm256_sqrt_ps(a.v)}; }
ZV_LANE F lane_floor(F a) { return {_mm256_round_ps(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)}; }
ZV_LANE F lane_abs(F a) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v)}; }
// +1 or -1 with the sign of a (of -0 too).
ZV_LANE F sign_of(F a)
{
    return {_mm256_or_ps(_mm256_and_ps(_mm256_set1_ps(-0.0f), a.v), _mm256_set1_ps(1.0f))};
}
// mask ? a : b, lane by lane.
ZV_LANE F pick(__m256 mask, F a, F b) { return {_mm256_blendv_ps(b.v, a.v, mask)}; }

struct V3
{
    F x, y, z;
};

ZV_LANE V3 operator+(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
ZV_LANE V3 operator-(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
ZV_LANE V3 operator*(F s, const V3& a) { return {s * a.x, s * a.y, s * a.z}; }
ZV_LANE V3 operator*(const V3& a, F s) { return {a.x * s, a.y * s, a.z * s}; }
ZV_LANE V3 operator/(const V3& a, F s) { return {a.x / s, a.y / s, a.z / s}; }
// Summed as the 3-vector dot product sums: x + (y + z).
ZV_LANE F dot(const V3& a, const V3& b) { return a.x * b.x + (a.y * b.y + a.z * b.z); }
ZV_LANE V3 cross(const V3& a, const V3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
ZV_LANE V3 pick(__m256 mask, const V3& a, const V3& b)
{
    return {pick(mask, a.x, b.x), pick(mask, a.y, b.y), pick(mask, a.z, b.z)};
}

// Column `index / 3` of a 3 x n float matrix for every lane; `index` holds
// 3 * column.
ZV_LANE V3 gather(const float* m, __m256i index)
{
    return {{_mm256_i32gather_ps(m, index, 4)}, {_mm256_i32gather_ps(m + 1, index, 4)},
            {_mm256_i32gather_ps(m + 2, index, 4)}};
}

// One float per vertex; `index` holds the vertices.
ZV_LANE F gather1(const float* a, __m256i index) { return {_mm256_i32gather_ps(a, index, 4)}; }

// Writes the lanes of `mask` among the first `count` into the columns of m
// named by the members.
ZV_LANE void store(float* m, const uint32_t* members, int count, __m256 mask, const V3& a)
{
    alignas(32) float x[kLanes], y[kLanes], z[kLanes];
    _mm256_store_ps(x, a.x.v);
    _mm256_store_ps(y, a.y.v);
    _mm256_store_ps(z, a.z.v);
    const int bits = _mm256_movemask_ps(mask);
    for (int k = 0; k < count; ++k)
        if (bits & (1 << k))
        {
            float* column = m + 3 * size_t(members[k]);
            column[0] = x[k];
            column[1] = y[k];
            column[2] = z[k];
        }
}

// Nearest integer, halves away from zero (as std::round): x - trunc(x) is
// exact, and a lane that needs no step keeps trunc(x) itself (its -0 too).
ZV_LANE F lane_round(F x)
{
    const F t = {_mm256_round_ps(x.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)};
    const __m256 step =
        _mm256_cmp_ps(lane_abs(x - t).v, _mm256_set1_ps(0.5f), _CMP_GE_OQ);
    return pick(step, t + sign_of(x), t);
}

constexpr float kTinyLength = 2.9387359e-39f;  // as the one-vertex sweeps
constexpr float kShortestOrientation = 1e-20f;

// The lanes' link cursors: each lane walks its own vertex's list; a lane
// whose list has ended reads vertex 0 with weight 0 (no effect).
struct Cursors
{
    const Link* at[kLanes];
    const Link* end[kLanes];
    int steps = 0;

    ZV_LANE_MEMBER void start(Link* const* rows, const uint32_t* members, int count)
    {
        for (int k = 0; k < kLanes; ++k)
        {
            at[k] = k < count ? rows[members[k]] : nullptr;
            end[k] = k < count ? rows[members[k] + 1] : nullptr;
            const int n = int(end[k] - at[k]);
            steps = n > steps ? n : steps;
        }
    }

    // The next link of every lane: 3 * target and weight.
    ZV_LANE_MEMBER void next(__m256i& index, F& weight)
    {
        alignas(32) int32_t t[kLanes];
        alignas(32) float w[kLanes];
        for (int k = 0; k < kLanes; ++k)
        {
            const bool has = at[k] != end[k];
            t[k] = has ? int32_t(3 * at[k]->target) : 0;
            w[k] = has ? at[k]->weight : 0.0f;
            at[k] += has;
        }
        index = _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
        weight = {_mm256_load_ps(w)};
    }
};

// The members (lanes past `count` repeat member 0; nothing is written for
// them).
ZV_LANE __m256i member_index(const uint32_t* members, int count)
{
    alignas(32) int32_t t[kLanes];
    for (int k = 0; k < kLanes; ++k)
        t[k] = int32_t(members[k < count ? k : 0]);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}

ZV_LANE __m256i times3(__m256i index) { return _mm256_mullo_epi32(index, _mm256_set1_epi32(3)); }

ZV_LANE __m256 first_lanes(int count)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane));
}

// A link takes part unless its weight is exactly zero (a NaN weight takes
// part, as in the one-vertex loop).
ZV_LANE __m256 takes_part(F weight)
{
    return _mm256_cmp_ps(weight.v, _mm256_setzero_ps(), _CMP_NEQ_UQ);
}

ZV_LANE bool any(__m256 mask) { return _mm256_movemask_ps(mask) != 0; }

ZV_LANE V3 rotate60_step(const V3& q, const V3& n)
{
    const F d = dot(n, q);
    const V3 c = cross(n, q);
    return {splat(0.5f) * (q.x + n.x * d) + splat(0.8660254f) * c.x,
            splat(0.5f) * (q.y + n.y * d) + splat(0.8660254f) * c.y,
            splat(0.5f) * (q.z + n.z * d) + splat(0.8660254f) * c.z};
}

ZV_LANE V3 middle_point(const V3& p0, const V3& n0, const V3& p1, const V3& n1)
{
    const F c = dot(n0, n1);
    const F e1 = dot(n1, p0 - p1), e0 = dot(n0, p1 - p0);
    const F h = splat(1.0f) / (splat(1.0f) - c * c + splat(1e-4f));
    const F lambda_1 = splat(2.0f) * h * (e1 - c * e0), lambda_0 = splat(2.0f) * h * (e0 - c * e1);
    return splat(0.5f) * (p0 + p1) - splat(0.25f) * (lambda_1 * n1 + lambda_0 * n0);
}

// Lower corner of the lattice cell holding p; e is the second axis (n x q
// for the square lattice, q turned by +60 degrees for the triangular one).
template <int Lattice>
ZV_LANE V3 position_floor(const V3& o, const V3& q, const V3& e, const V3& p, F scale, F inv)
{
    const V3 d = p - o;
    F a, b;
    if (Lattice == 3)
    {
        const F dq = dot(q, d), dr = dot(e, d);
        a = lane_floor((splat(4.0f) * dq - splat(2.0f) * dr) * splat(0.33333334f) * inv);
        b = lane_floor((splat(4.0f) * dr - splat(2.0f) * dq) * splat(0.33333334f) * inv);
    }
    else
    {
        a = lane_floor(dot(q, d) * inv);
        b = lane_floor(dot(e, d) * inv);
    }
    return o + scale * (a * q + b * e);
}

template <int Lattice>
ZV_LANE V3 second_axis(const V3& q, const V3& n)
{
    return Lattice == 3 ? rotate60_step(q, n) : cross(n, q);
}

// The extrinsic position kernel: the closest pair of corners of the two
// cells around the middle point, the first strict minimum of the sixteen
// squared distances (x^2 + (y^2 + z^2)), pair 15 when all are NaN.
template <int Lattice>
ZV_LANE void align_position(const V3& p0, const V3& n0, const V3& q0, const V3& e0,
                            const V3& o0, const V3& p1, const V3& n1, const V3& q1,
                            const V3& o1, F scale, F inv, V3& a, V3& b)
{
    const V3 middle = middle_point(p0, n0, p1, n1);
    const V3 e1 = second_axis<Lattice>(q1, n1);
    const V3 f0 = position_floor<Lattice>(o0, q0, e0, middle, scale, inv);
    const V3 f1 = position_floor<Lattice>(o1, q1, e1, middle, scale, inv);
    V3 px[4], py[4];
    for (int k = 0; k < 4; ++k)
    {
        const F c0 = splat(float(k & 1)), c1 = splat(float((k >> 1) & 1));
        px[k] = {f0.x + scale * (c0 * q0.x + c1 * e0.x), f0.y + scale * (c0 * q0.y + c1 * e0.y),
                 f0.z + scale * (c0 * q0.z + c1 * e0.z)};
        py[k] = {f1.x + scale * (c0 * q1.x + c1 * e1.x), f1.y + scale * (c0 * q1.y + c1 * e1.y),
                 f1.z + scale * (c0 * q1.z + c1 * e1.z)};
    }
    F best = splat(__builtin_inff());
    F bx = splat(3.0f), by = splat(3.0f);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
        {
            const V3 d = px[x] - py[y];
            const F dd = d.x * d.x + (d.y * d.y + d.z * d.z);
            const __m256 better = _mm256_cmp_ps(dd.v, best.v, _CMP_LT_OQ);
            best = pick(better, dd, best);
            bx = pick(better, splat(float(x)), bx);
            by = pick(better, splat(float(y)), by);
        }
    a = px[3];
    b = py[3];
    for (int k = 0; k < 3; ++k)
    {
        a = pick(_mm256_cmp_ps(bx.v, _mm256_set1_ps(float(k)), _CMP_EQ_OQ), px[k], a);
        b = pick(_mm256_cmp_ps(by.v, _mm256_set1_ps(float(k)), _CMP_EQ_OQ), py[k], b);
    }
}

// The lattice point through o nearest to p (position_round_4 and
// position_round_3 of the kernels).
template <int Lattice>
ZV_LANE V3 round_position(const V3& o, const V3& q, const V3& e, const V3& p, F scale, F inv)
{
    const V3 d = p - o;
    if (Lattice == 4)
    {
        const F a = lane_round(dot(q, d) * inv), b = lane_round(dot(e, d) * inv);
        return o + scale * (a * q + b * e);
    }
    const F dq = dot(q, d), dr = dot(e, d);
    const F a = lane_floor((splat(4.0f) * dq - splat(2.0f) * dr) * splat(0.33333334f) * inv);
    const F b = lane_floor((splat(4.0f) * dr - splat(2.0f) * dq) * splat(0.33333334f) * inv);
    // The first strict minimum of the four corners; none (all NaN) keeps
    // the lower corner.
    V3 result = o + scale * (a * q + b * e);
    F best = splat(__builtin_inff());
    for (int k = 0; k < 4; ++k)
    {
        const F ak = a + splat(float(k & 1)), bk = b + splat(float((k >> 1) & 1));
        const V3 corner = o + scale * (ak * q + bk * e);
        const V3 c = corner - p;
        const F dist = c.x * c.x + (c.y * c.y + c.z * c.z);
        const __m256 better = _mm256_cmp_ps(dist.v, best.v, _CMP_LT_OQ);
        best = pick(better, dist, best);
        result = pick(better, corner, result);
    }
    return result;
}

template <int Lattice>
void position_update(const LevelView& level, const uint32_t* members, int count)
{
    const __m256i self = member_index(members, count), self3 = times3(self);
    const V3 vi = gather(level.V, self3), ni = gather(level.N, self3);
    const V3 qraw = gather(level.Q, self3);
    const F length_i = lane_sqrt(dot(qraw, qraw));
    // Members without a direction keep their value.
    const __m256 usable = _mm256_and_ps(
        first_lanes(count),
        _mm256_cmp_ps(length_i.v, _mm256_set1_ps(kShortestOrientation), _CMP_GE_OQ));
    if (!any(usable))
        return;
    const V3 qi = qraw / length_i;
    const V3 ei = second_axis<Lattice>(qi, ni);
    const F scale = splat(level.scale), inv = splat(level.inv_scale);
    V3 o = gather(level.O, self3);
    F wsum = splat(0.0f);

    Cursors cursors;
    cursors.start(level.rows, members, count);
    for (int step = 0; step < cursors.steps; ++step)
    {
        __m256i index;
        F w;
        cursors.next(index, w);
        __m256 active = _mm256_and_ps(takes_part(w), usable);
        if (!any(active))
            continue;
        const V3 qj_raw = gather(level.Q, index);
        const F length = lane_sqrt(dot(qj_raw, qj_raw));
        active = _mm256_and_ps(
            active, _mm256_cmp_ps(length.v, _mm256_set1_ps(kShortestOrientation), _CMP_GE_OQ));
        if (!any(active))
            continue;
        const V3 qj = qj_raw / length;
        const V3 vj = gather(level.V, index), nj = gather(level.N, index);
        const V3 oj = gather(level.O, index);
        V3 a, b;
        align_position<Lattice>(vi, ni, qi, ei, o, vj, nj, qj, oj, scale, inv, a, b);
        V3 next = wsum * a + w * b;
        const F next_wsum = wsum + w;
        const __m256 divide =
            _mm256_cmp_ps(next_wsum.v, _mm256_set1_ps(kTinyLength), _CMP_GT_OQ);
        next = pick(divide, next / next_wsum, next);
        next = next - ni * dot(ni, next - vi);
        o = pick(active, next, o);
        wsum = pick(active, next_wsum, wsum);
    }
    // The constraint's pull (its orientation constraint, when given, taken
    // out of the difference), back into the tangent plane.
    if (level.CW)
    {
        const F c = gather1(level.CW, self);
        const __m256 pulled = takes_part(c);
        if (any(pulled))
        {
            V3 d = gather(level.CC, self3) - o;
            if (level.CQ)
            {
                const V3 e = gather(level.CQ, self3);
                d = d - e * dot(e, d);
            }
            V3 next = o + c * d;
            next = next - ni * dot(ni, next - vi);
            o = pick(pulled, next, o);
        }
    }
    const __m256 moved =
        _mm256_and_ps(usable, _mm256_cmp_ps(wsum.v, _mm256_setzero_ps(), _CMP_GT_OQ));
    if (any(moved))
        store(level.out, members, count, moved,
              round_position<Lattice>(o, qi, ei, vi, scale, inv));
}

// The extrinsic orientation kernel (symmetry 4): the pair of {q, n x q} on
// each side with the largest absolute dot product, ties to the earlier pair
// (pair 0 when all are NaN); b signed to agree with a.
ZV_LANE void align_orientation_4(const V3& q0, const V3& n0, const V3& q1, const V3& n1, V3& a,
                                 V3& b)
{
    const V3 A[2] = {q0, cross(n0, q0)};
    const V3 B[2] = {q1, cross(n1, q1)};
    F best = splat(-__builtin_inff()), chosen_dot = splat(0.0f);
    F bx = splat(0.0f), by = splat(0.0f);
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
        {
            const F d = dot(A[x], B[y]);
            const __m256 better = _mm256_cmp_ps(lane_abs(d).v, best.v, _CMP_GT_OQ);
            best = pick(better, lane_abs(d), best);
            bx = pick(better, splat(float(x)), bx);
            by = pick(better, splat(float(y)), by);
            chosen_dot = x == 0 && y == 0 ? d : pick(better, d, chosen_dot);
        }
    a = pick(_mm256_cmp_ps(bx.v, _mm256_set1_ps(1.0f), _CMP_EQ_OQ), A[1], A[0]);
    b = pick(_mm256_cmp_ps(by.v, _mm256_set1_ps(1.0f), _CMP_EQ_OQ), B[1], B[0]) *
        sign_of(chosen_dot);
}

// q projected into the tangent plane of n and normalised unless too short.
ZV_LANE V3 tangent_unit(const V3& q, const V3& n)
{
    const V3 t = q - n * dot(n, q);
    const F length = lane_sqrt(dot(t, t));
    return pick(_mm256_cmp_ps(length.v, _mm256_set1_ps(kTinyLength), _CMP_GT_OQ), t / length, t);
}

} // namespace

void orientation_update_extrinsic_4(const LevelView& level, const uint32_t* members, int count)
{
    const __m256i self = member_index(members, count), self3 = times3(self);
    const V3 ni = gather(level.N, self3);
    V3 q = gather(level.Q, self3);
    F wsum = splat(0.0f);

    Cursors cursors;
    cursors.start(level.rows, members, count);
    for (int step = 0; step < cursors.steps; ++step)
    {
        __m256i index;
        F w;
        cursors.next(index, w);
        const __m256 active = takes_part(w);
        if (!any(active))
            continue;
        V3 a, b;
        align_orientation_4(q, ni, gather(level.Q, index), gather(level.N, index), a, b);
        const V3 next = tangent_unit(wsum * a + w * b, ni);
        q = pick(active, next, q);
        wsum = pick(active, wsum + w, wsum);
    }
    if (level.CW)
    {
        const F c = gather1(level.CW, self);
        const __m256 pulled = takes_part(c);
        if (any(pulled))
        {
            V3 a, b;
            align_orientation_4(q, ni, gather(level.CC, self3), ni, a, b);
            q = pick(pulled, tangent_unit((splat(1.0f) - c) * a + c * b, ni), q);
        }
    }
    const __m256 moved = _mm256_and_ps(first_lanes(count),
                                       _mm256_cmp_ps(wsum.v, _mm256_setzero_ps(), _CMP_GT_OQ));
    if (any(moved))
        store(level.out, members, count, moved, q);
}

void position_update_extrinsic(int lattice, const LevelView& level, const uint32_t* members,
                               int count)
{
    if (lattice == 3)
        position_update<3>(level, members, count);
    else
        position_update<4>(level, members, count);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

void orientation_update_extrinsic_4(const LevelView&, const uint32_t*, int) {}

void position_update_extrinsic(int, const LevelView&, const uint32_t*, int) {}

#endif

} // namespace remesh_lanes
