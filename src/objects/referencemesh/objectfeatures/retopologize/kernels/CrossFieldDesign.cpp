#include "CrossFieldDesign.h"

#include "TriangleTopology.h"

#include <Eigen/Geometry>
#include <Eigen/SparseCholesky>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <complex>

namespace
{
using Complex = std::complex<double>;
using ComplexSparse = Eigen::SparseMatrix<Complex>;
using ComplexSolver = Eigen::SimplicialLDLT<ComplexSparse>;

// Angle of a vector in the frame (B1, B2) of triangle f.
double angleIn(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, int f, const Eigen::RowVector3d& v)
{
    return std::atan2(v.dot(B2.row(f)), v.dot(B1.row(f)));
}

// The relaxation towards unit crosses, as (step length, steps): implicit
// steps of the energy's gradient flow from the power field, each followed by
// scaling every free value back to length 1. The steps are long (in squared
// triangle hops, as the energy weighs every edge alike): they let singular
// pairs a few triangles apart meet and cancel. Shorter steps would cancel a
// few more but pull the remaining cores onto the rims of the constrained
// triangles, where the maps of feature lines and borders tear or fold.
struct RelaxStage
{
    double step;
    int rounds;
};
constexpr RelaxStage kRelaxStages[] = {{100.0, 5}, {30.0, 10}};

// Every free value scaled to length 1; a value without length keeps the
// unit value it had (its triangle has no say this round), and so does every
// value flagged in `held` (may be null).
void normaliseInto(const Eigen::VectorXcd& x, Eigen::VectorXcd& unit, const std::vector<char>* held = nullptr)
{
    using Range = tbb::blocked_range<Eigen::Index>;
    tbb::parallel_for(Range(0, x.size(), 1024), [&](const Range& range) {
        for (Eigen::Index r = range.begin(); r < range.end(); ++r)
        {
            const double length = std::abs(x(r));
            if (length > 0.0 && std::isfinite(length) && !(held && (*held)[size_t(r)]))
                unit(r) = x(r) / length;
        }
    });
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

    // Free triangles get consecutive unknowns.
    std::vector<int> unknown(size_t(m), -1);
    int freeCount = 0;
    for (int f = 0; f < m; ++f)
        if (!fixed[size_t(f)] && !B3.row(f).isZero())
            unknown[size_t(f)] = freeCount++;

    // Hermitian system of Σ |u_j − ρ u_i|² over the free values: row r holds
    // the gradient with respect to conj(u_r); fixed neighbours go to the
    // right-hand side.
    std::vector<Eigen::Triplet<Complex>> triplets;
    Eigen::VectorXcd rhs = Eigen::VectorXcd::Zero(freeCount);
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
            triplets.emplace_back(uj, uj, 1.0);
            if (ui >= 0)
                triplets.emplace_back(uj, ui, -rho);
            else
                rhs(uj) += rho * value[size_t(i)];
        }
        if (ui >= 0)
        {
            triplets.emplace_back(ui, ui, 1.0);
            if (uj >= 0)
                triplets.emplace_back(ui, uj, -std::conj(rho));
            else
                rhs(ui) += std::conj(rho) * value[size_t(j)];
        }
    }
    bool solved = true;
    if (freeCount > 0)
    {
        // Every row gets its diagonal entry, so that the systems below differ
        // from this one only in diagonal values: one symbolic analysis serves
        // them all.
        for (int r = 0; r < freeCount; ++r)
            triplets.emplace_back(r, r, 0.0);
        ComplexSparse A(freeCount, freeCount);
        A.setFromTriplets(triplets.begin(), triplets.end());
        A.makeCompressed();
        std::vector<Eigen::Index> diagonal(size_t(freeCount), 0);
        for (int c = 0; c < freeCount; ++c)
            for (Eigen::Index k = A.outerIndexPtr()[c]; k < A.outerIndexPtr()[c + 1]; ++k)
                if (A.innerIndexPtr()[k] == c)
                    diagonal[size_t(c)] = k;
        auto shiftedBy = [&](double shift) {
            ComplexSparse M = A;
            for (int r = 0; r < freeCount; ++r)
                M.valuePtr()[diagonal[size_t(r)]] += shift;
            return M;
        };
        ComplexSolver solver;
        solver.analyzePattern(A);
        // The smoothest power field: the global minimum of the energy over
        // values of any length. A free triangle cut off from every fixed one
        // (all its edges lost) keeps a tiny diagonal so the system stays
        // definite.
        solver.factorize(shiftedBy(1e-12));
        Eigen::VectorXcd x;
        if (solver.info() == Eigen::Success)
            x = solver.solve(rhs);
        if (solver.info() == Eigen::Success && x.allFinite())
        {
            // Where the constraints disagree the power field lets its values
            // shrink towards zero, and a singular vertex in such a region
            // costs next to nothing; crosses of one length pay for every
            // singular vertex. Relaxing the power field towards unit length
            // lets nearby opposite singular pairs meet and cancel.
            Eigen::VectorXcd unit = Eigen::VectorXcd::Ones(freeCount);
            normaliseInto(x, unit);
            // The free triangles beside a constrained one keep the power
            // field's direction: unit crosses draw singular cores towards
            // the constrained triangles where their directions turn, and a
            // core on a border or feature line spoils the quads there.
            std::vector<char> held(size_t(freeCount), 0);
            for (int e = 0; e < topology.edgeCount(); ++e)
            {
                const int i = topology.edgeFaces(e, 0), j = topology.edgeFaces(e, 1);
                if (i < 0 || j < 0)
                    continue;
                if (fixed[size_t(i)] && unknown[size_t(j)] >= 0)
                    held[size_t(unknown[size_t(j)])] = 1;
                if (fixed[size_t(j)] && unknown[size_t(i)] >= 0)
                    held[size_t(unknown[size_t(i)])] = 1;
            }
            for (const RelaxStage& stage : kRelaxStages)
            {
                solver.factorize(shiftedBy(1.0 / stage.step));
                if (solver.info() != Eigen::Success)
                    break;
                for (int round = 0; round < stage.rounds; ++round)
                {
                    const Eigen::VectorXcd b = unit / stage.step + rhs;
                    x = solver.solve(b);
                    if (solver.info() != Eigen::Success || !x.allFinite())
                        break;
                    normaliseInto(x, unit, &held);
                }
            }
            for (int f = 0; f < m; ++f)
                if (unknown[size_t(f)] >= 0)
                    value[size_t(f)] = unit(unknown[size_t(f)]);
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
