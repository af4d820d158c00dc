#include "ExactPredicates.h"

#include <cmath>

namespace
{
// Error-free transformations: x + y equals the exact result, x the rounded one.
inline void twoSum(double a, double b, double& x, double& y)
{
    x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    y = (a - av) + (b - bv);
}

inline void twoDiff(double a, double b, double& x, double& y)
{
    x = a - b;
    const double bv = a - x;
    const double av = x + bv;
    y = (a - av) + (bv - b);
}

inline void twoProduct(double a, double b, double& x, double& y)
{
    x = a * b;
    y = std::fma(a, b, -x);
}

// Adds b to the expansion e[0..n) (non-overlapping components of increasing
// magnitude), in place, dropping zero components; returns the new length.
// The sum is exact and the result keeps the ordering, so its sign is the sign
// of its last component.
inline int growExpansion(double* e, int n, double b)
{
    double q = b;
    int k = 0;
    for (int i = 0; i < n; ++i)
    {
        double h;
        twoSum(q, e[i], q, h);
        if (h != 0.0)
            e[k++] = h;
    }
    if (q != 0.0 || k == 0)
        e[k++] = q;
    return k;
}

inline int signOf(double x)
{
    return (x > 0.0) - (x < 0.0);
}
}

int lcOrient2dExact(double ax, double ay, double bx, double by, double cx, double cy)
{
    // Each difference is exactly a two-component expansion, each product of
    // components exactly two doubles: 16 terms in all.
    double acx[2], acy[2], bcx[2], bcy[2];
    twoDiff(ax, cx, acx[1], acx[0]);
    twoDiff(ay, cy, acy[1], acy[0]);
    twoDiff(bx, cx, bcx[1], bcx[0]);
    twoDiff(by, cy, bcy[1], bcy[0]);
    double e[33];
    int n = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
        {
            double x, y;
            twoProduct(acx[i], bcy[j], x, y);
            n = growExpansion(e, n, y);
            n = growExpansion(e, n, x);
            twoProduct(acy[i], bcx[j], x, y);
            n = growExpansion(e, n, -y);
            n = growExpansion(e, n, -x);
        }
    return signOf(e[n - 1]);
}

int lcOrient2d(double ax, double ay, double bx, double by, double cx, double cy)
{
    const double left = (ax - cx) * (by - cy);
    const double right = (ay - cy) * (bx - cx);
    const double det = left - right;
    double sum;
    // Products of opposite signs (or a zero) cannot cancel: the rounded
    // difference has the exact sign.
    if (left > 0.0)
    {
        if (right <= 0.0)
            return signOf(det);
        sum = left + right;
    }
    else if (left < 0.0)
    {
        if (right >= 0.0)
            return signOf(det);
        sum = -left - right;
    }
    else
        return signOf(det);
    // Bound on the rounding error of det relative to |left| + |right|.
    constexpr double epsilon = 1.1102230246251565e-16;  // 2^-53
    constexpr double bound = (3.0 + 16.0 * epsilon) * epsilon;
    const double error = bound * sum;
    if (det >= error || -det >= error)
        return signOf(det);
    return lcOrient2dExact(ax, ay, bx, by, cx, cy);
}
