#pragma once

// Pairwise kernels of the orientation and position fields: two vertices'
// values compared up to the field's symmetry (coarsening, the level sweeps,
// the link codes and the singularity search). Pure functions of
// single-precision 3-vectors; the inputs are neither normalised nor projected
// here.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

using Vector3f = Eigen::Vector3f;

// The kernels run once per link in every sweep: always inlined, whatever
// the compiler's inlining budget for the large sweep bodies says (a call
// per kernel and helper doubled a sweep's time). Inlining leaves every
// result bit for bit the same.
#if defined(__GNUC__)
#define ZV_KERNEL inline __attribute__((always_inline))
#else
#define ZV_KERNEL inline
#endif

// The same for a whole loop body, Eigen's small-vector operations included:
// inside the large sweep bodies GCC otherwise leaves cross products and
// vector assignments as calls, which cost more than the arithmetic.
#if defined(__GNUC__) && !defined(__clang__)
#define ZV_FLATTEN __attribute__((flatten))
#else
#define ZV_FLATTEN
#endif

// q turned by +60 degrees about the unit axis n (Rodrigues with cos 60 = 0.5,
// sin 60 = 0.8660254); exact also for a component of q along n.
ZV_KERNEL Vector3f rotate60_step(const Vector3f& q, const Vector3f& n)
{
    return 0.5f * (q + n * n.dot(q)) + 0.8660254f * n.cross(q);
}

// Sign rule: +0 gives +1 and -0 gives -1.
ZV_KERNEL float sign_of(float d) { return std::copysign(1.0f, d); }

namespace remesh_detail
{
// Index of the first entry strictly below every earlier one (NaN never
// wins; `none` when nothing is below +inf), found by selects rather than
// branches: in the kernels the winner changes from link to link, and a
// mispredicted branch per candidate costs more than the comparisons.
template <int Count>
ZV_KERNEL int first_minimum(const float* d, int none)
{
    float best = std::numeric_limits<float>::infinity();
    int index = none;
    for (int k = 0; k < Count; ++k)
    {
        const bool better = d[k] < best;
        best = better ? d[k] : best;
        index = better ? k : index;
    }
    return index;
}

// The same for the largest entry; all NaN or -inf gives index 0.
template <int Count>
ZV_KERNEL int first_maximum(const float* d)
{
    float best = -std::numeric_limits<float>::infinity();
    int index = 0;
    for (int k = 0; k < Count; ++k)
    {
        const bool better = d[k] > best;
        best = better ? d[k] : best;
        index = better ? k : index;
    }
    return index;
}
} // namespace remesh_detail

ZV_KERNEL std::pair<Vector3f, Vector3f> align_orientation_extrinsic_2(const Vector3f& q0,
                                                                   const Vector3f& n0,
                                                                   const Vector3f& q1,
                                                                   const Vector3f& n1)
{
    return {q0, q1 * sign_of(q0.dot(q1))};
}

ZV_KERNEL std::pair<Vector3f, Vector3f> align_orientation_extrinsic_4(const Vector3f& q0,
                                                                   const Vector3f& n0,
                                                                   const Vector3f& q1,
                                                                   const Vector3f& n1)
{
    const Vector3f A[2] = {q0, n0.cross(q0)};
    const Vector3f B[2] = {q1, n1.cross(q1)};
    float score[4];
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            score[2 * x + y] = std::abs(A[x].dot(B[y]));
    const int k = remesh_detail::first_maximum<4>(score), bx = k / 2, by = k % 2;
    return {A[bx], B[by] * sign_of(A[bx].dot(B[by]))};
}

ZV_KERNEL std::pair<Vector3f, Vector3f> align_orientation_extrinsic_6(const Vector3f& q0,
                                                                   const Vector3f& n0,
                                                                   const Vector3f& q1,
                                                                   const Vector3f& n1)
{
    const Vector3f A[3] = {rotate60_step(q0, -n0), q0, rotate60_step(q0, n0)};
    const Vector3f B[3] = {rotate60_step(q1, -n1), q1, rotate60_step(q1, n1)};
    float score[9];
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            score[3 * x + y] = std::abs(A[x].dot(B[y]));
    const int k = remesh_detail::first_maximum<9>(score), bx = k / 3, by = k % 3;
    return {A[bx], B[by] * sign_of(A[bx].dot(B[by]))};
}

// A point near the midpoint of two vertices that lies close to both tangent
// planes; the 0.0001 keeps it finite for parallel normals.
ZV_KERNEL Vector3f middle_point(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1,
                             const Vector3f& n1)
{
    const float c = n0.dot(n1);
    const float e1 = n1.dot(p0 - p1), e0 = n0.dot(p1 - p0);
    const float h = 1.0f / (1.0f - c * c + 1e-4f);
    const float lambda_1 = 2.0f * h * (e1 - c * e0), lambda_0 = 2.0f * h * (e0 - c * e1);
    return 0.5f * (p0 + p1) - 0.25f * (lambda_1 * n1 + lambda_0 * n0);
}

// Lower corner of the square lattice cell (origin o, axes q and n x q,
// spacing s, inv = 1/s) that contains p.
ZV_KERNEL Vector3f position_floor_4(const Vector3f& o, const Vector3f& q, const Vector3f& n,
                                 const Vector3f& p, float scale, float inv_scale)
{
    const Vector3f t = n.cross(q);
    const Vector3f d = p - o;
    const float a = std::floor(q.dot(d) * inv_scale), b = std::floor(t.dot(d) * inv_scale);
    return o + scale * (a * q + b * t);
}

// Lower corner of the triangular lattice cell (axes q and q turned by +60
// degrees) that contains p.
ZV_KERNEL Vector3f position_floor_3(const Vector3f& o, const Vector3f& q, const Vector3f& n,
                                 const Vector3f& p, float scale, float inv_scale)
{
    const Vector3f r = rotate60_step(q, n);
    const Vector3f d = p - o;
    const float dq = q.dot(d), dr = r.dot(d);
    const float a = std::floor((4 * dq - 2 * dr) * 0.33333334f * inv_scale);
    const float b = std::floor((4 * dr - 2 * dq) * 0.33333334f * inv_scale);
    return o + scale * (a * q + b * r);
}

namespace remesh_detail
{
// The closest pair of corners of the two lattice cells around the middle
// point; ties keep the earlier pair. When every distance is NaN the far
// corners (offsets (1, 1)) stand on both sides.
template <int Lattice>
ZV_KERNEL std::pair<Vector3f, Vector3f> align_position_extrinsic(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale)
{
    const Vector3f middle = middle_point(p0, n0, p1, n1);
    const Vector3f f0 = Lattice == 3 ? position_floor_3(o0, q0, n0, middle, scale, inv_scale)
                                     : position_floor_4(o0, q0, n0, middle, scale, inv_scale);
    const Vector3f f1 = Lattice == 3 ? position_floor_3(o1, q1, n1, middle, scale, inv_scale)
                                     : position_floor_4(o1, q1, n1, middle, scale, inv_scale);
    const Vector3f e0 = Lattice == 3 ? rotate60_step(q0, n0) : Vector3f(n0.cross(q0));
    const Vector3f e1 = Lattice == 3 ? rotate60_step(q1, n1) : Vector3f(n1.cross(q1));
    // The four corners of each cell once (the hot loop of the position
    // sweeps), one coordinate of all four per 4-lane operation: corner k is
    // f + scale * ((k & 1) q + ((k >> 1) & 1) e), each lane computing the
    // same float operations in the same order as the 3-vector expression,
    // so the corners and distances are those of the one-corner-at-a-time
    // form bit for bit.
    using Lanes = Eigen::Array4f;
    const Lanes c0(0.0f, 1.0f, 0.0f, 1.0f), c1(0.0f, 0.0f, 1.0f, 1.0f);
    Lanes px[3], py[3];
    for (int c = 0; c < 3; ++c)
    {
        px[c] = f0[c] + scale * (c0 * q0[c] + c1 * e0[c]);
        py[c] = f1[c] + scale * (c0 * q1[c] + c1 * e1[c]);
    }
    // All sixteen squared distances first (summed as Vector3f::squaredNorm
    // sums: x^2 + (y^2 + z^2)), then the first strict minimum by selects:
    // which pair wins changes from link to link, and a branch per pair cost
    // more in mispredictions than the arithmetic.
    alignas(16) float d[16];
    for (int x = 0; x < 4; ++x)
    {
        const Lanes dx = px[0][x] - py[0], dy = px[1][x] - py[1], dz = px[2][x] - py[2];
        Eigen::Map<Lanes, Eigen::Aligned16>(d + 4 * x) = dx * dx + (dy * dy + dz * dz);
    }
    const int bk = remesh_detail::first_minimum<16>(d, 15);
    const int bx = bk >> 2, by = bk & 3;
    return {Vector3f(px[0][bx], px[1][bx], px[2][bx]), Vector3f(py[0][by], py[1][by], py[2][by])};
}
} // namespace remesh_detail

ZV_KERNEL std::pair<Vector3f, Vector3f> align_position_extrinsic_3(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale)
{
    return remesh_detail::align_position_extrinsic<3>(p0, n0, q0, o0, p1, n1, q1, o1, scale,
                                                      inv_scale);
}

ZV_KERNEL std::pair<Vector3f, Vector3f> align_position_extrinsic_4(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale)
{
    return remesh_detail::align_position_extrinsic<4>(p0, n0, q0, o0, p1, n1, q1, o1, scale,
                                                      inv_scale);
}

// ---------------------------------------------------------------------------
// Orientation fields: rotations, intrinsic kernels and index functions.
// A kernel returns the pair (a, b) of symmetric copies of q0 and q1 that agree
// best; an index function returns how many steps of the matching rotation
// function turn q0 into a and q1 (or its transported copy) into b.

using Vector2i = Eigen::Vector2i;

// k odd: -q, else q (the normal plays no part in a 2-fold field).
ZV_KERNEL Vector3f rotate180(const Vector3f& q, const Vector3f& /*n*/, int k)
{
    return (k & 1) ? Vector3f(-q) : q;
}

// k quarter turns about n: q, n x q, -q, -(n x q) for k = 0..3.
ZV_KERNEL Vector3f rotate90(const Vector3f& q, const Vector3f& n, int k)
{
    const float f = k >= 2 ? -1.0f : 1.0f;
    return (k & 1) ? Vector3f(f * n.cross(q)) : Vector3f(f * q);
}

// k sixth turns about n, k from 0 to 5; anything else throws.
ZV_KERNEL Vector3f rotate60(const Vector3f& q, const Vector3f& n, int k)
{
    switch (k)
    {
    case 0: return q;
    case 1: return rotate60_step(q, n);
    case 2: return -rotate60_step(q, -n);
    case 3: return -q;
    case 4: return -rotate60_step(q, n);
    case 5: return rotate60_step(q, -n);
    default: throw std::runtime_error("rotate60: invalid argument");
    }
}

// Carries q from the tangent plane of n_from into that of n_to by the rotation
// about n_from x n_to. Nearly equal normals leave q as it is, and so do
// opposite normals, whose rotation axis is undefined.
ZV_KERNEL Vector3f transport_tangent(const Vector3f& q, const Vector3f& n_from, const Vector3f& n_to)
{
    const float c = n_from.dot(n_to);
    if (!(c < 0.9999f))
        return q;
    const Vector3f a = n_from.cross(n_to);
    const float a2 = a.squaredNorm();
    if (!(a2 >= 1e-12f))
        return q;
    return c * q + a.cross(q) + a * (a.dot(q) * ((1.0f - c) / a2));
}

ZV_KERNEL std::pair<Vector3f, Vector3f> align_orientation_intrinsic_2(const Vector3f& q0,
                                                                   const Vector3f& n0,
                                                                   const Vector3f& q1,
                                                                   const Vector3f& n1)
{
    const Vector3f q = transport_tangent(q1, n1, n0);
    return {q0, q * sign_of(q0.dot(q))};
}

ZV_KERNEL std::pair<Vector3f, Vector3f> align_orientation_intrinsic_4(const Vector3f& q0,
                                                                   const Vector3f& n0,
                                                                   const Vector3f& q1,
                                                                   const Vector3f& n1)
{
    const Vector3f q = transport_tangent(q1, n1, n0);
    const Vector3f t = n0.cross(q);
    const float d1 = q0.dot(q), d2 = q0.dot(t);
    if (std::abs(d1) > std::abs(d2))
        return {q0, q * sign_of(d1)};
    return {q0, t * sign_of(d2)};
}

namespace remesh_detail
{
// 0, 1 or 2 for the candidate turned by -60, 0 or +60 degrees that best
// matches q0 (ties to the earlier one), with the three candidates and dots.
struct SixCandidates
{
    Vector3f c[3];
    float d[3];
    int best;
};

ZV_KERNEL SixCandidates intrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                 const Vector3f& n1)
{
    SixCandidates s;
    const Vector3f q = transport_tangent(q1, n1, n0);
    s.c[0] = rotate60_step(q, -n0);
    s.c[1] = q;
    s.c[2] = rotate60_step(q, n0);
    for (int k = 0; k < 3; ++k)
        s.d[k] = q0.dot(s.c[k]);
    const float a0 = std::abs(s.d[0]), a1 = std::abs(s.d[1]), a2 = std::abs(s.d[2]);
    if (a0 >= a1 && a0 >= a2)
        s.best = 0;
    else if (a1 >= a0 && a1 >= a2)
        s.best = 1;
    else
        s.best = 2;
    return s;
}

// The best pair (x, y) of `count` candidates on each side, by the largest
// absolute dot product; ties keep the earlier pair.
template <int count>
ZV_KERNEL void best_pair(const Vector3f* A, const Vector3f* B, int& bx, int& by, float& dot)
{
    float d[count * count], a[count * count];
    for (int x = 0; x < count; ++x)
        for (int y = 0; y < count; ++y)
        {
            d[count * x + y] = A[x].dot(B[y]);
            a[count * x + y] = std::abs(d[count * x + y]);
        }
    const int k = first_maximum<count * count>(a);
    bx = k / count;
    by = k % count;
    dot = d[k];
}
} // namespace remesh_detail

ZV_KERNEL std::pair<Vector3f, Vector3f> align_orientation_intrinsic_6(const Vector3f& q0,
                                                                   const Vector3f& n0,
                                                                   const Vector3f& q1,
                                                                   const Vector3f& n1)
{
    const remesh_detail::SixCandidates s = remesh_detail::intrinsic_6(q0, n0, q1, n1);
    return {q0, s.c[s.best] * sign_of(s.d[s.best])};
}

ZV_KERNEL std::pair<int, int> orientation_index_extrinsic_2(const Vector3f& q0, const Vector3f&,
                                                         const Vector3f& q1, const Vector3f&)
{
    return {0, q0.dot(q1) < 0 ? 1 : 0};
}

ZV_KERNEL std::pair<int, int> orientation_index_extrinsic_4(const Vector3f& q0, const Vector3f& n0,
                                                         const Vector3f& q1, const Vector3f& n1)
{
    const Vector3f A[2] = {q0, n0.cross(q0)};
    const Vector3f B[2] = {q1, n1.cross(q1)};
    int x, y;
    float dot;
    remesh_detail::best_pair<2>(A, B, x, y, dot);
    return {x, dot < 0 ? y + 2 : y};
}

// The two values number the candidates -60, 0, +60 degrees as 0, 1, 2 (plus 3
// on the negated side); only their difference modulo 6 is a turn count.
ZV_KERNEL std::pair<int, int> orientation_index_extrinsic_6(const Vector3f& q0, const Vector3f& n0,
                                                         const Vector3f& q1, const Vector3f& n1)
{
    const Vector3f A[3] = {rotate60_step(q0, -n0), q0, rotate60_step(q0, n0)};
    const Vector3f B[3] = {rotate60_step(q1, -n1), q1, rotate60_step(q1, n1)};
    int x, y;
    float dot;
    remesh_detail::best_pair<3>(A, B, x, y, dot);
    return {x, dot < 0 ? y + 3 : y};
}

ZV_KERNEL std::pair<int, int> orientation_index_intrinsic_2(const Vector3f& q0, const Vector3f& n0,
                                                         const Vector3f& q1, const Vector3f& n1)
{
    const float d = q0.dot(transport_tangent(q1, n1, n0));
    return {0, d > 0 ? 0 : 1};
}

ZV_KERNEL std::pair<int, int> orientation_index_intrinsic_4(const Vector3f& q0, const Vector3f& n0,
                                                         const Vector3f& q1, const Vector3f& n1)
{
    const Vector3f q = transport_tangent(q1, n1, n0);
    const Vector3f t = n0.cross(q);
    const float d1 = q0.dot(q), d2 = q0.dot(t);
    if (std::abs(d1) > std::abs(d2))
        return {0, d1 > 0 ? 0 : 2};
    return {0, d2 > 0 ? 1 : 3};
}

ZV_KERNEL std::pair<int, int> orientation_index_intrinsic_6(const Vector3f& q0, const Vector3f& n0,
                                                         const Vector3f& q1, const Vector3f& n1)
{
    const remesh_detail::SixCandidates s = remesh_detail::intrinsic_6(q0, n0, q1, n1);
    static const int positive[3] = {5, 0, 1}, negative[3] = {2, 3, 4};
    return {0, s.d[s.best] > 0 ? positive[s.best] : negative[s.best]};
}

// ---------------------------------------------------------------------------
// Position fields: lattice offsets, rounding, intrinsic kernels and index
// functions. Offsets count steps along q and along the second axis (n x q for
// the square lattice, q turned by +60 degrees for the triangular one).

namespace remesh_detail
{
// A float offset as an integer: NaN gives 0 and values beyond the 32-bit
// range are clamped, so degenerate input never converts out of range.
ZV_KERNEL int to_offset(float x)
{
    if (!(x == x))
        return 0;
    if (x >= 2147483520.0f)
        return 2147483520;
    if (x <= -2147483648.0f)
        return -2147483647 - 1;
    return int(x);
}
} // namespace remesh_detail

ZV_KERNEL Vector2i position_floor_index_4(const Vector3f& o, const Vector3f& q, const Vector3f& n,
                                       const Vector3f& p, float /*scale*/, float inv_scale)
{
    const Vector3f t = n.cross(q);
    const Vector3f d = p - o;
    return Vector2i(remesh_detail::to_offset(std::floor(q.dot(d) * inv_scale)),
                    remesh_detail::to_offset(std::floor(t.dot(d) * inv_scale)));
}

ZV_KERNEL Vector2i position_floor_index_3(const Vector3f& o, const Vector3f& q, const Vector3f& n,
                                       const Vector3f& p, float /*scale*/, float inv_scale)
{
    const Vector3f r = rotate60_step(q, n);
    const Vector3f d = p - o;
    const float dq = q.dot(d), dr = r.dot(d);
    return Vector2i(
        remesh_detail::to_offset(std::floor((4 * dq - 2 * dr) * 0.33333334f * inv_scale)),
        remesh_detail::to_offset(std::floor((4 * dr - 2 * dq) * 0.33333334f * inv_scale)));
}

// Offsets of the square lattice point nearest to p (half away from zero).
ZV_KERNEL Vector2i position_round_index_4(const Vector3f& o, const Vector3f& q, const Vector3f& n,
                                       const Vector3f& p, float /*scale*/, float inv_scale)
{
    const Vector3f t = n.cross(q);
    const Vector3f d = p - o;
    return Vector2i(remesh_detail::to_offset(std::round(q.dot(d) * inv_scale)),
                    remesh_detail::to_offset(std::round(t.dot(d) * inv_scale)));
}

ZV_KERNEL Vector3f position_round_4(const Vector3f& o, const Vector3f& q, const Vector3f& n,
                                 const Vector3f& p, float scale, float inv_scale)
{
    const Vector3f t = n.cross(q);
    const Vector3f d = p - o;
    const float a = std::round(q.dot(d) * inv_scale), b = std::round(t.dot(d) * inv_scale);
    return o + scale * (a * q + b * t);
}

// The nearest of the four corners of the triangular cell that holds p; ties
// keep the earlier corner.
ZV_KERNEL Vector3f position_round_3(const Vector3f& o, const Vector3f& q, const Vector3f& n,
                                 const Vector3f& p, float scale, float inv_scale)
{
    const Vector3f r = rotate60_step(q, n);
    const Vector3f d = p - o;
    const float dq = q.dot(d), dr = r.dot(d);
    const float a = std::floor((4 * dq - 2 * dr) * 0.33333334f * inv_scale);
    const float b = std::floor((4 * dr - 2 * dq) * 0.33333334f * inv_scale);
    Vector3f corner[4];
    float dist[4];
    for (int k = 0; k < 4; ++k)
    {
        corner[k] = o + scale * ((a + float(k & 1)) * q + (b + float((k >> 1) & 1)) * r);
        dist[k] = (corner[k] - p).squaredNorm();
    }
    const int k = remesh_detail::first_minimum<4>(dist, -1);
    return k >= 0 ? corner[k] : Vector3f(o + scale * (a * q + b * r));
}

namespace remesh_detail
{
// The extrinsic choice as offsets from each origin; `error` (optional)
// receives the squared distance of the chosen pair. When every distance is
// NaN the offsets (1, 1) stand on both sides, as in the kernels.
template <int Lattice>
ZV_KERNEL std::pair<Vector2i, Vector2i> position_index_extrinsic(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale, float* error)
{
    const Vector3f middle = middle_point(p0, n0, p1, n1);
    const Vector2i K = Lattice == 3 ? position_floor_index_3(o0, q0, n0, middle, scale, inv_scale)
                                    : position_floor_index_4(o0, q0, n0, middle, scale, inv_scale);
    const Vector2i L = Lattice == 3 ? position_floor_index_3(o1, q1, n1, middle, scale, inv_scale)
                                    : position_floor_index_4(o1, q1, n1, middle, scale, inv_scale);
    const Vector3f e0 = Lattice == 3 ? rotate60_step(q0, n0) : Vector3f(n0.cross(q0));
    const Vector3f e1 = Lattice == 3 ? rotate60_step(q1, n1) : Vector3f(n1.cross(q1));
    Vector3f px[4], py[4];
    for (int k = 0; k < 4; ++k)
    {
        px[k] = o0 + scale * (float(K.x() + (k & 1)) * q0 + float(K.y() + ((k >> 1) & 1)) * e0);
        py[k] = o1 + scale * (float(L.x() + (k & 1)) * q1 + float(L.y() + ((k >> 1) & 1)) * e1);
    }
    float d[16];
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            d[4 * x + y] = (px[x] - py[y]).squaredNorm();
    const int k = first_minimum<16>(d, -1);
    const int bx = k < 0 ? 3 : k >> 2, by = k < 0 ? 3 : k & 3;
    if (error)
        *error = k < 0 ? std::numeric_limits<float>::infinity() : d[k];
    return {Vector2i(K.x() + (bx & 1), K.y() + ((bx >> 1) & 1)),
            Vector2i(L.x() + (by & 1), L.y() + ((by >> 1) & 1))};
}

// j's origin and orientation carried into i's tangent plane by the rotation
// about n_j x n_i, pivoting at the middle point.
ZV_KERNEL void carry_lattice(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1,
                          const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                          Vector3f& q_out, Vector3f& o_out)
{
    q_out = q1;
    o_out = o1;
    const float c = n0.dot(n1);
    if (!(c < 0.9999f))
        return;
    const Vector3f a = n1.cross(n0);
    const float a2 = a.squaredNorm();
    if (!(a2 >= 1e-12f))
        return;
    const float f = (1.0f - c) / a2;
    const Vector3f m = middle_point(p0, n0, p1, n1);
    const Vector3f d = o1 - m;
    q_out = c * q1 + a.cross(q1) + a * (a.dot(q1) * f);
    o_out = m + (c * d + a.cross(d) + a * (a.dot(d) * f));
}
} // namespace remesh_detail

ZV_KERNEL std::pair<Vector2i, Vector2i> position_index_extrinsic_3(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale, float* error = nullptr)
{
    return remesh_detail::position_index_extrinsic<3>(p0, n0, q0, o0, p1, n1, q1, o1, scale,
                                                      inv_scale, error);
}

ZV_KERNEL std::pair<Vector2i, Vector2i> position_index_extrinsic_4(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale, float* error = nullptr)
{
    return remesh_detail::position_index_extrinsic<4>(p0, n0, q0, o0, p1, n1, q1, o1, scale,
                                                      inv_scale, error);
}

ZV_KERNEL std::pair<Vector3f, Vector3f> align_position_intrinsic_3(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale)
{
    (void)q0;
    Vector3f q, o;
    remesh_detail::carry_lattice(p0, n0, p1, n1, q1, o1, q, o);
    return {o0, position_round_3(o, q, n0, o0, scale, inv_scale)};
}

ZV_KERNEL std::pair<Vector3f, Vector3f> align_position_intrinsic_4(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale)
{
    (void)q0;
    Vector3f q, o;
    remesh_detail::carry_lattice(p0, n0, p1, n1, q1, o1, q, o);
    return {o0, position_round_4(o, q, n0, o0, scale, inv_scale)};
}

// ((0, 0), offsets of j's carried lattice point nearest to o_i); `error`
// (optional) receives the squared distance from o_i to that point.
ZV_KERNEL std::pair<Vector2i, Vector2i> position_index_intrinsic_4(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale, float* error = nullptr)
{
    (void)q0;
    Vector3f q, o;
    remesh_detail::carry_lattice(p0, n0, p1, n1, q1, o1, q, o);
    if (error)
        *error = (o0 - position_round_4(o, q, n0, o0, scale, inv_scale)).squaredNorm();
    return {Vector2i(0, 0), position_round_index_4(o, q, n0, o0, scale, inv_scale)};
}
