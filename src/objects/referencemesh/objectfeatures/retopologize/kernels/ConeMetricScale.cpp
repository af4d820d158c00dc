#include "ConeMetricScale.h"

#include "CrossFieldTools.h"
#include "SparseCholesky.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Cotangents of nearly flat corners are held to this size: the weight of a
// sliver would otherwise swamp its neighbours' in the system.
constexpr double kMostCotangent = 1e4;
// A scale beyond e^±kMostLog means the cones sit in a sliver or the
// geometry is broken; the map then gets a bounded, finite target.
constexpr double kMostLog = 8.0;
// The map follows the field on the surface flattened part of the way: each
// triangle's scale is the flattening's raised to this power. A ball with a
// few cones needs little short of the whole flattening to keep its map
// unfolded; on a scan, cones come in close pairs about ears, toes and
// creases, and the whole flattening swings the quad size there up to twice
// the target's, so the quads cut across the shape they should follow (and
// round more cones into folds). Three quarters keeps a ball's map unfolded
// and bounds those swings.
constexpr double kFlatteningPower = 0.75;
}  // namespace

bool lcConeMetricScale(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const LcTriangleTopology& t,
                       const std::vector<int>& quarterIndex, std::vector<double>& faceScale)
{
    const int n = int(V.rows()), m = int(F.rows());
    faceScale.assign(size_t(m), 1.0);
    if (m == 0 || int(quarterIndex.size()) != n || int(t.vertexTriangleStart.size()) != n + 1)
        return false;

    // Free vertices: inner, on one closed fan. Their right-hand side κ − K.
    std::vector<double> rhs(size_t(n), 0.0);
    std::vector<char> inner(size_t(n), 0);
    for (int v = 0; v < n; ++v)
    {
        double angleSum = 0, turn = 0;
        if (!lcClosedFanAngles(V, F, t, v, nullptr, angleSum, turn) || !std::isfinite(angleSum))
            continue;
        inner[size_t(v)] = 1;
        rhs[size_t(v)] = 0.5 * kPi * quarterIndex[size_t(v)] - (2 * kPi - angleSum);
    }
    std::vector<int> vertexComponent(size_t(n), -1);
    for (int v = 0; v < n; ++v)
    {
        const int begin = t.vertexTriangleStart[size_t(v)];
        if (begin < t.vertexTriangleStart[size_t(v) + 1])
            vertexComponent[size_t(v)] = t.faceComponent[size_t(t.vertexTriangles[size_t(begin)])];
    }
    // A component without a fixed (border) vertex is held at its lowest inner
    // vertex; its cone angles and defects must balance, which the field's
    // indices do up to rounding: the remainder is spread evenly.
    const int components = t.componentCount;
    std::vector<char> hasFixed(size_t(components), 0);
    std::vector<double> sum(size_t(components), 0.0);
    std::vector<int> count(size_t(components), 0), lowest(size_t(components), -1);
    for (int v = 0; v < n; ++v)
    {
        const int c = vertexComponent[size_t(v)];
        if (c < 0)
            continue;
        if (!inner[size_t(v)])
            hasFixed[size_t(c)] = 1;
        else
        {
            sum[size_t(c)] += rhs[size_t(v)];
            ++count[size_t(c)];
            if (lowest[size_t(c)] < 0)
                lowest[size_t(c)] = v;
        }
    }
    for (int v = 0; v < n; ++v)
    {
        const int c = vertexComponent[size_t(v)];
        if (c >= 0 && inner[size_t(v)] && !hasFixed[size_t(c)])
            rhs[size_t(v)] -= sum[size_t(c)] / count[size_t(c)];
    }
    for (int c = 0; c < components; ++c)
        if (!hasFixed[size_t(c)] && lowest[size_t(c)] >= 0)
            inner[size_t(lowest[size_t(c)])] = 0;

    std::vector<int> unknown(size_t(n), -1);
    int unknowns = 0;
    for (int v = 0; v < n; ++v)
        if (inner[size_t(v)])
            unknown[size_t(v)] = unknowns++;
    std::vector<double> phi(size_t(n), 0.0);
    if (unknowns > 0)
    {
        std::vector<Eigen::Triplet<double>> triplets;
        triplets.reserve(size_t(m) * 12);
        double diagonal = 0;
        for (int f = 0; f < m; ++f)
        {
            const Eigen::RowVector3d p[3] = {V.row(F(f, 0)), V.row(F(f, 1)), V.row(F(f, 2))};
            const double doubleArea = (p[1] - p[0]).cross(p[2] - p[0]).norm();
            if (!(doubleArea > 0) || !std::isfinite(doubleArea))
                continue;
            for (int k = 0; k < 3; ++k)
            {
                const Eigen::RowVector3d a = p[(k + 1) % 3] - p[k], b = p[(k + 2) % 3] - p[k];
                const double w = 0.5 * std::clamp(a.dot(b) / doubleArea, -kMostCotangent, kMostCotangent);
                const int i = unknown[size_t(F(f, (k + 1) % 3))], j = unknown[size_t(F(f, (k + 2) % 3))];
                if (i >= 0)
                    triplets.emplace_back(i, i, w);
                if (j >= 0)
                    triplets.emplace_back(j, j, w);
                if (i >= 0 && j >= 0)
                {
                    triplets.emplace_back(i, j, -w);
                    triplets.emplace_back(j, i, -w);
                }
                diagonal += std::abs(w);
            }
        }
        Eigen::SparseMatrix<double> L(unknowns, unknowns);
        L.setFromTriplets(triplets.begin(), triplets.end());
        // A vertex whose triangles all lack area has an empty row; a tiny
        // diagonal keeps the system definite without moving the others.
        const double epsilon = 1e-10 * (diagonal > 0 ? diagonal / unknowns : 1.0);
        for (int r = 0; r < unknowns; ++r)
            L.coeffRef(r, r) += epsilon;
        Eigen::VectorXd b(unknowns);
        for (int v = 0; v < n; ++v)
            if (unknown[size_t(v)] >= 0)
                b(unknown[size_t(v)]) = rhs[size_t(v)];
        LcSparseCholesky solver;
        Eigen::VectorXd x;
        if (!solver.compute(L) || !solver.solve(b, x))
            return false;
        for (int v = 0; v < n; ++v)
            if (unknown[size_t(v)] >= 0)
                phi[size_t(v)] = std::clamp(x(unknown[size_t(v)]), -kMostLog, kMostLog);
    }

    // e^φ at each triangle's centre, normalised per component by the area.
    std::vector<double> logScale(size_t(m), 0.0), area(size_t(m), 0.0);
    std::vector<double> plain(size_t(components), 0.0), scaled(size_t(components), 0.0);
    double lowestLog = INFINITY;
    for (int f = 0; f < m; ++f)
    {
        logScale[size_t(f)] =
            kFlatteningPower * (phi[size_t(F(f, 0))] + phi[size_t(F(f, 1))] + phi[size_t(F(f, 2))]) / 3.0;
        lowestLog = std::min(lowestLog, logScale[size_t(f)]);
    }
    for (int f = 0; f < m; ++f)
    {
        const Eigen::RowVector3d p0 = V.row(F(f, 0));
        const Eigen::RowVector3d e1 = V.row(F(f, 1)) - p0, e2 = V.row(F(f, 2)) - p0;
        const double a = 0.5 * e1.cross(e2).norm();
        if (!(a > 0) || !std::isfinite(a))
            continue;
        area[size_t(f)] = a;
        const int c = t.faceComponent[size_t(f)];
        plain[size_t(c)] += a;
        // Relative to the lowest log so the sums cannot overflow.
        scaled[size_t(c)] += a * std::exp(2.0 * (logScale[size_t(f)] - lowestLog));
    }
    for (int f = 0; f < m; ++f)
    {
        const int c = t.faceComponent[size_t(f)];
        if (!(area[size_t(f)] > 0) || !(scaled[size_t(c)] > 0))
            continue;
        const double shift = 0.5 * std::log(plain[size_t(c)] / scaled[size_t(c)]);
        const double s = std::exp(logScale[size_t(f)] - lowestLog + shift);
        faceScale[size_t(f)] = std::isfinite(s) && s > 0 ? s : 1.0;
    }
    return true;
}
