#pragma once

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>

#include <cmath>
#include <memory>
#include <vector>

namespace patcher
{

// Reaches the owning mesh class from its solver base (no stored pointer, so
// a copied mesh never points at its original).
template <class Derived>
class DerivedPtrHolder
{
protected:
    Derived& derived() { return static_cast<Derived&>(*this); }
    const Derived& derived() const { return static_cast<const Derived&>(*this); }
};

// Direct solve of the discrete Laplace equation on a mesh whose vertices
// carry `fixedFlag`, `position` and `laplaceRhs`, and whose halfedges carry
// `halfedgeWeight`. Row i asks x_i - sum_h w(h)/S_i x_target(h) = rhs_i,
// with S_i the sum of the weights of the halfedges leaving i. Fixed vertices
// are moved to the right-hand side, and every free row is scaled by S_i:
// with symmetric weights that leaves the symmetric system D - W, factorised
// by LDLT; otherwise a general sparse LU is used. Fixed vertices are held
// exactly; a free vertex whose neighbours are all fixed lands on their
// weighted mean.
template <class Mesh, class Derived, int Dim>
class LaplaceDirect : public DerivedPtrHolder<Derived>
{
public:
    double fixedWeight = 1000.0;  // kept for callers that read it; fixed rows are eliminated

    // Assembles and factorises; false when the system is singular (a free
    // part of the mesh that touches no fixed vertex).
    bool factorize()
    {
        Derived& mesh = this->derived();
        const int count = int(mesh.n_vertices());
        unknownOf.assign(size_t(count), -1);
        int unknowns = 0;
        for (auto vh : mesh.vertices())
            if (!mesh.data(vh).fixedFlag)
                unknownOf[size_t(vh.idx())] = unknowns++;

        std::vector<Eigen::Triplet<double>> triplets;
        symmetric = true;
        for (auto vh : mesh.vertices())
        {
            const int row = unknownOf[size_t(vh.idx())];
            if (row < 0)
                continue;
            triplets.emplace_back(row, row, diagonal(mesh, vh));
            for (auto h : mesh.voh_range(vh))
            {
                const int col = unknownOf[size_t(mesh.to_vertex_handle(h).idx())];
                if (col < 0)
                    continue;
                triplets.emplace_back(row, col, -mesh.data(h).halfedgeWeight);
                if (mesh.data(h).halfedgeWeight != mesh.data(mesh.opposite_halfedge_handle(h)).halfedgeWeight)
                    symmetric = false;
            }
        }
        matrix.resize(unknowns, unknowns);
        matrix.setFromTriplets(triplets.begin(), triplets.end());
        matrix.makeCompressed();
        factorizedVertexCount = count;

        auto f = std::make_shared<Factorization>();
        bool ok;
        if (symmetric)
        {
            f->ldlt.compute(matrix);
            ok = f->ldlt.info() == Eigen::Success;
        }
        else
        {
            f->lu.analyzePattern(matrix);
            f->lu.factorize(matrix);
            ok = f->lu.info() == Eigen::Success;
        }
        factorization = ok ? f : nullptr;
        return ok;
    }

    // Solves for the free vertices and writes their positions; fixed ones
    // keep theirs. False (nothing written) when the system cannot be solved
    // or the result is not finite.
    bool solve()
    {
        Derived& mesh = this->derived();
        if (!factorization || factorizedVertexCount != int(mesh.n_vertices()))
            if (!factorize())
                return false;
        const Eigen::Index unknowns = matrix.rows();
        if (unknowns == 0)
            return true;
        Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(unknowns, Dim);
        for (auto vh : mesh.vertices())
        {
            const int row = unknownOf[size_t(vh.idx())];
            if (row < 0)
                continue;
            const double weight = diagonal(mesh, vh);
            const auto& own = mesh.data(vh).laplaceRhs;
            for (int d = 0; d < Dim; ++d)
                rhs(row, d) = weight * own[d];
            for (auto h : mesh.voh_range(vh))
            {
                const auto to = mesh.to_vertex_handle(h);
                if (unknownOf[size_t(to.idx())] >= 0)
                    continue;
                const auto& p = mesh.data(to).position;
                for (int d = 0; d < Dim; ++d)
                    rhs(row, d) += mesh.data(h).halfedgeWeight * p[d];
            }
        }
        Eigen::MatrixXd x;
        if (symmetric)
            x = factorization->ldlt.solve(rhs);
        else
            x = factorization->lu.solve(rhs);
        if (x.rows() != unknowns || !x.allFinite())
            return false;
        for (auto vh : mesh.vertices())
        {
            const int row = unknownOf[size_t(vh.idx())];
            if (row < 0)
                continue;
            for (int d = 0; d < Dim; ++d)
                mesh.data(vh).position[d] = x(row, d);
        }
        return true;
    }

private:
    // A row's diagonal: the sum of its outgoing weights, 1 where they vanish
    // (an isolated or zero-weight vertex keeps a solvable row).
    template <class AnyMesh, class VertexHandle>
    static double diagonal(AnyMesh& mesh, VertexHandle vh)
    {
        double sum = 0.0;
        for (auto h : mesh.voh_range(vh))
            sum += mesh.data(h).halfedgeWeight;
        return sum > 0.0 ? sum : 1.0;
    }

    struct Factorization
    {
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
        Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
    };

    Eigen::SparseMatrix<double> matrix;
    std::shared_ptr<Factorization> factorization;
    std::vector<int> unknownOf;
    int factorizedVertexCount = -1;
    bool symmetric = true;
};

} // namespace patcher
