#pragma once

// Pairwise kernels of the orientation and position fields used when two finer
// vertices merge into one coarser vertex. Pure functions of single-precision
// 3-vectors; the inputs are neither normalised nor projected here.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <utility>

using Vector3f = Eigen::Vector3f;

// q turned by +60 degrees about the unit axis n (Rodrigues with cos 60 = 0.5,
// sin 60 = 0.8660254); exact also for a component of q along n.
inline Vector3f rotate60_step(const Vector3f& q, const Vector3f& n)
{
    return 0.5f * (q + n * n.dot(q)) + 0.8660254f * n.cross(q);
}

// Sign rule: +0 gives +1 and -0 gives -1.
inline float sign_of(float d) { return std::copysign(1.0f, d); }

inline std::pair<Vector3f, Vector3f> align_orientation_extrinsic_2(const Vector3f& q0,
                                                                   const Vector3f& n0,
                                                                   const Vector3f& q1,
                                                                   const Vector3f& n1)
{
    return {q0, q1 * sign_of(q0.dot(q1))};
}

inline std::pair<Vector3f, Vector3f> align_orientation_extrinsic_4(const Vector3f& q0,
                                                                   const Vector3f& n0,
                                                                   const Vector3f& q1,
                                                                   const Vector3f& n1)
{
    const Vector3f A[2] = {q0, n0.cross(q0)};
    const Vector3f B[2] = {q1, n1.cross(q1)};
    float best = -std::numeric_limits<float>::infinity();
    int bx = 0, by = 0;
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
        {
            const float score = std::abs(A[x].dot(B[y]));
            if (score > best)
            {
                best = score;
                bx = x;
                by = y;
            }
        }
    return {A[bx], B[by] * sign_of(A[bx].dot(B[by]))};
}

inline std::pair<Vector3f, Vector3f> align_orientation_extrinsic_6(const Vector3f& q0,
                                                                   const Vector3f& n0,
                                                                   const Vector3f& q1,
                                                                   const Vector3f& n1)
{
    const Vector3f A[3] = {rotate60_step(q0, -n0), q0, rotate60_step(q0, n0)};
    const Vector3f B[3] = {rotate60_step(q1, -n1), q1, rotate60_step(q1, n1)};
    float best = -std::numeric_limits<float>::infinity();
    int bx = 0, by = 0;
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
        {
            const float score = std::abs(A[x].dot(B[y]));
            if (score > best)
            {
                best = score;
                bx = x;
                by = y;
            }
        }
    return {A[bx], B[by] * sign_of(A[bx].dot(B[by]))};
}

// A point near the midpoint of two vertices that lies close to both tangent
// planes; the 0.0001 keeps it finite for parallel normals.
inline Vector3f middle_point(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1,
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
inline Vector3f position_floor_4(const Vector3f& o, const Vector3f& q, const Vector3f& n,
                                 const Vector3f& p, float scale, float inv_scale)
{
    const Vector3f t = n.cross(q);
    const Vector3f d = p - o;
    const float a = std::floor(q.dot(d) * inv_scale), b = std::floor(t.dot(d) * inv_scale);
    return o + scale * (a * q + b * t);
}

// Lower corner of the triangular lattice cell (axes q and q turned by +60
// degrees) that contains p.
inline Vector3f position_floor_3(const Vector3f& o, const Vector3f& q, const Vector3f& n,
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
inline std::pair<Vector3f, Vector3f> align_position_extrinsic(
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
    float best = std::numeric_limits<float>::infinity();
    int bx = 3, by = 3;
    for (int x = 0; x < 4; ++x)
    {
        const Vector3f px = f0 + scale * (float(x & 1) * q0 + float((x >> 1) & 1) * e0);
        for (int y = 0; y < 4; ++y)
        {
            const Vector3f py = f1 + scale * (float(y & 1) * q1 + float((y >> 1) & 1) * e1);
            const float d = (px - py).squaredNorm();
            if (d < best)
            {
                best = d;
                bx = x;
                by = y;
            }
        }
    }
    return {f0 + scale * (float(bx & 1) * q0 + float((bx >> 1) & 1) * e0),
            f1 + scale * (float(by & 1) * q1 + float((by >> 1) & 1) * e1)};
}
} // namespace remesh_detail

inline std::pair<Vector3f, Vector3f> align_position_extrinsic_3(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale)
{
    return remesh_detail::align_position_extrinsic<3>(p0, n0, q0, o0, p1, n1, q1, o1, scale,
                                                      inv_scale);
}

inline std::pair<Vector3f, Vector3f> align_position_extrinsic_4(
    const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale,
    float inv_scale)
{
    return remesh_detail::align_position_extrinsic<4>(p0, n0, q0, o0, p1, n1, q1, o1, scale,
                                                      inv_scale);
}
