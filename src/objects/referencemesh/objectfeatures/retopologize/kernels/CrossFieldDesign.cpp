#include "CrossFieldDesign.h"

#include "TriangleTopology.h"

#include <Eigen/Geometry>
#include <Eigen/SparseCholesky>

#include <cmath>
#include <complex>

namespace
{
using Complex = std::complex<double>;

// Angle of a vector in the frame (B1, B2) of triangle f.
double angleIn(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, int f, const Eigen::RowVector3d& v)
{
    return std::atan2(v.dot(B2.row(f)), v.dot(B1.row(f)));
}
} // namespace

CrossFieldResult lcDesignCrossField(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                    const std::vector<int>& constrainedFaces,
                                    const Eigen::MatrixXd& constraintDirections)
{
    CrossFieldResult result;
    const int m = int(F.rows());
    result.directions.setZero(m, 3);
    if (m == 0)
    {
        result.solved = true;
        return result;
    }
    LcTriangleTopology topology;
    if (!lcBuildTriangleTopology(F, int(V.rows()), topology, LcNonManifoldEdges::PairFirstTwo))
        return result;
    Eigen::MatrixXd B1, B2, B3;
    lcLocalBasis(V, F, B1, B2, B3);

    // Fixed values of the constrained triangles.
    std::vector<char> fixed(size_t(m), 0);
    std::vector<Complex> value(size_t(m), Complex(0.0, 0.0));
    const int k = int(std::min<size_t>(constrainedFaces.size(), size_t(constraintDirections.rows())));
    for (int j = 0; j < k; ++j)
    {
        const int f = constrainedFaces[size_t(j)];
        if (f < 0 || f >= m || B3.row(f).isZero())
            continue;
        const Eigen::RowVector3d d = constraintDirections.row(j);
        const double x = d.dot(B1.row(f)), y = d.dot(B2.row(f));
        if (!(std::hypot(x, y) > 0.0) || !std::isfinite(x) || !std::isfinite(y))
            continue;
        fixed[size_t(f)] = 1;
        value[size_t(f)] = std::polar(1.0, 4.0 * std::atan2(y, x));
    }
    // A component without constraints: its lowest usable triangle along its first side.
    {
        std::vector<char> hasFixed(size_t(topology.componentCount), 0), hasCandidate(size_t(topology.componentCount), 0);
        for (int f = 0; f < m; ++f)
            if (fixed[size_t(f)])
                hasFixed[size_t(topology.faceComponent[size_t(f)])] = 1;
        for (int f = 0; f < m; ++f)
        {
            const int c = topology.faceComponent[size_t(f)];
            if (hasFixed[size_t(c)] || hasCandidate[size_t(c)] || B3.row(f).isZero())
                continue;
            hasCandidate[size_t(c)] = 1;
            fixed[size_t(f)] = 1;
            value[size_t(f)] = Complex(1.0, 0.0);
            ++result.unconstrainedComponents;
        }
    }

    // Free triangles get consecutive unknowns (real and imaginary parts).
    std::vector<int> unknown(size_t(m), -1);
    int freeCount = 0;
    for (int f = 0; f < m; ++f)
        if (!fixed[size_t(f)] && !B3.row(f).isZero())
            unknown[size_t(f)] = freeCount++;

    std::vector<Eigen::Triplet<double>> triplets;
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(2 * freeCount);
    // Adds the Hermitian entry h at (r, c) in real form [[Re, −Im], [Im, Re]].
    auto add = [&](int r, int c, Complex h) {
        triplets.emplace_back(2 * r, 2 * c, h.real());
        triplets.emplace_back(2 * r, 2 * c + 1, -h.imag());
        triplets.emplace_back(2 * r + 1, 2 * c, h.imag());
        triplets.emplace_back(2 * r + 1, 2 * c + 1, h.real());
    };
    auto addRhs = [&](int r, Complex h) {
        rhs(2 * r) += h.real();
        rhs(2 * r + 1) += h.imag();
    };
    for (int e = 0; e < topology.edgeCount(); ++e)
    {
        const int i = topology.edgeFaces(e, 0), j = topology.edgeFaces(e, 1);
        if (i < 0 || j < 0 || B3.row(i).isZero() || B3.row(j).isZero())
            continue;
        const Eigen::RowVector3d edge = V.row(topology.edgeVertices(e, 1)) - V.row(topology.edgeVertices(e, 0));
        // A direction at angle α in triangle i sits at α − θi + θj in triangle j.
        const Complex rho = std::polar(1.0, 4.0 * (angleIn(B1, B2, j, edge) - angleIn(B1, B2, i, edge)));
        // |u_j − ρ u_i|²: gradient rows u_j − ρ u_i (for j) and conj(ρ)·(ρ u_i − u_j) (for i).
        const int ui = unknown[size_t(i)], uj = unknown[size_t(j)];
        if (uj >= 0)
        {
            add(uj, uj, 1.0);
            if (ui >= 0)
                add(uj, ui, -rho);
            else
                addRhs(uj, rho * value[size_t(i)]);
        }
        if (ui >= 0)
        {
            add(ui, ui, 1.0);
            if (uj >= 0)
                add(ui, uj, -std::conj(rho));
            else
                addRhs(ui, std::conj(rho) * value[size_t(j)]);
        }
    }
    bool solved = true;
    if (freeCount > 0)
    {
        Eigen::SparseMatrix<double> A(2 * freeCount, 2 * freeCount);
        A.setFromTriplets(triplets.begin(), triplets.end());
        // A free triangle cut off from every fixed one (all its edges lost)
        // keeps a tiny diagonal so the system stays definite.
        for (int r = 0; r < 2 * freeCount; ++r)
            A.coeffRef(r, r) += 1e-12;
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
        if (solver.info() == Eigen::Success)
        {
            const Eigen::VectorXd x = solver.solve(rhs);
            if (solver.info() == Eigen::Success && x.allFinite())
            {
                for (int f = 0; f < m; ++f)
                    if (unknown[size_t(f)] >= 0)
                        value[size_t(f)] = Complex(x(2 * unknown[size_t(f)]), x(2 * unknown[size_t(f)] + 1));
            }
            else
                solved = false;
        }
        else
            solved = false;
    }
    for (int f = 0; f < m; ++f)
    {
        if (B3.row(f).isZero())
            continue;
        const Complex u = value[size_t(f)];
        const double alpha = std::abs(u) > 0.0 ? std::arg(u) / 4.0 : 0.0;
        Eigen::RowVector3d d = std::cos(alpha) * B1.row(f) + std::sin(alpha) * B2.row(f);
        const double length = d.norm();
        if (length > 0.0)
            d /= length;
        result.directions.row(f) = d;
    }
    result.solved = solved;
    return result;
}
