#pragma once

// Sparse Cholesky factorisation of the parametrisation's symmetric positive
// systems, through CHOLMOD: AMD-ordered, simplicial or supernodal as CHOLMOD
// judges by the factor's density (supernodal for all but small maps), with
// the supernodal factorisation's dense kernels (BLAS and OpenMP) held to the
// calling thread, so the result does not depend on the machine's load.

#include <Eigen/CholmodSupport>
#include <Eigen/SparseCore>

#include <atomic>
#include <vector>

class LcSparseCholesky
{
public:
    // Factorises the lower triangle of `M`; false on failure (not positive
    // definite, out of memory in the library).
    bool compute(const Eigen::SparseMatrix<double>& M);
    // False on failure or a non-finite solution; x is then unspecified.
    bool solve(const Eigen::VectorXd& b, Eigen::VectorXd& x) const;
    // With the factor L·Lᵀ = P·M·Pᵀ, w = L⁻¹·P·e_j for every j of `unknowns`:
    // w is nonzero only on the path from j's row of L up the factor's
    // elimination tree, so each is a short list of rows of L (rising) and
    // values, found without touching the rest of L. The unknowns are taken
    // on TBB's threads, each by one thread. False on failure or when
    // `cancel` was seen.
    bool unitForwardSolves(const std::vector<int>& unknowns, std::vector<std::vector<int>>& rows,
                           std::vector<std::vector<double>>& values, const std::atomic<bool>* cancel) const;

private:
    // Opens the library's factor to the forward solves above.
    class Decomposition : public Eigen::CholmodDecomposition<Eigen::SparseMatrix<double>, Eigen::Lower>
    {
    public:
        cholmod_factor* factor() const { return m_cholmodFactor; }
    };
    mutable Decomposition m_factor;
};
