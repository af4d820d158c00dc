#pragma once

// The closest point of a triangle to a point, shared by the geometry helpers
// and the hierarchies' nearest-point queries so both give one answer.
//
// Works in double: the edge vectors of float corners are exact there, so the
// inside test and the plane projection stay right on thin slivers, where the
// single-precision region method loses the sign of its sub-determinants and
// returns points off the triangle or far from the nearest one. A point whose
// projection falls outside gets the nearest of the three edge points; a
// triangle without area (collinear or repeated corners) is just its edges.

namespace lcgeom
{

namespace detail
{

inline double dot(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Closest point of segment a + s·e (s in [0, 1]) to p, all relative to a
// common origin; returns the squared distance and writes the point.
inline double segmentPoint(const double* a, const double* e, const double* p, double* out)
{
    const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double ee = dot(e, e);
    double s = 0.0;
    if (ee > 0.0)
    {
        s = dot(ap, e) / ee;
        s = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
    }
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        out[i] = a[i] + s * e[i];
        const double r = p[i] - out[i];
        d2 += r * r;
    }
    return d2;
}

} // namespace detail

// Writes the point of triangle t0 t1 t2 nearest to p into out (which may be
// one of the inputs).
inline void closestPointOnTriangle(const float* t0, const float* t1, const float* t2,
                                   const float* p, float* out)
{
    // Everything relative to t0: smaller magnitudes, exact differences.
    const double b[3] = {double(t1[0]) - t0[0], double(t1[1]) - t0[1], double(t1[2]) - t0[2]};
    const double c[3] = {double(t2[0]) - t0[0], double(t2[1]) - t0[1], double(t2[2]) - t0[2]};
    const double q[3] = {double(p[0]) - t0[0], double(p[1]) - t0[1], double(p[2]) - t0[2]};
    const double n[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2],
                         b[0] * c[1] - b[1] * c[0]};
    const double nn = detail::dot(n, n);
    double result[3];
    bool done = false;
    if (nn > 0.0)
    {
        // Signs of the three sub-areas of the projection (edge functions).
        const double cb[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        const double qb[3] = {q[0] - b[0], q[1] - b[1], q[2] - b[2]};
        auto side = [&](const double* e, const double* r) {
            const double x[3] = {e[1] * r[2] - e[2] * r[1], e[2] * r[0] - e[0] * r[2],
                                 e[0] * r[1] - e[1] * r[0]};
            return detail::dot(x, n);
        };
        const double minusC[3] = {-c[0], -c[1], -c[2]};
        const double qc[3] = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
        if (side(b, q) >= 0.0 && side(cb, qb) >= 0.0 && side(minusC, qc) >= 0.0)
        {
            const double h = detail::dot(n, q) / nn;
            for (int i = 0; i < 3; ++i)
                result[i] = q[i] - h * n[i];
            done = true;
        }
    }
    if (!done)
    {
        const double zero[3] = {0.0, 0.0, 0.0};
        const double cb[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        double candidate[3];
        double best = detail::segmentPoint(zero, b, q, result);
        double d2 = detail::segmentPoint(zero, c, q, candidate);
        if (d2 < best)
        {
            best = d2;
            for (int i = 0; i < 3; ++i)
                result[i] = candidate[i];
        }
        d2 = detail::segmentPoint(b, cb, q, candidate);
        if (d2 < best)
        {
            for (int i = 0; i < 3; ++i)
                result[i] = candidate[i];
        }
    }
    out[0] = float(result[0] + t0[0]);
    out[1] = float(result[1] + t0[1]);
    out[2] = float(result[2] + t0[2]);
}

} // namespace lcgeom
