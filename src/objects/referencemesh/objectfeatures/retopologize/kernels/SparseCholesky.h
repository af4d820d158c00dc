#pragma once

// Sparse Cholesky factorisation of the parametrisation's symmetric positive
// systems, through CHOLMOD: AMD-ordered, simplicial or supernodal as CHOLMOD
// judges by the factor's density (supernodal for all but small maps), with
// the supernodal factorisation's dense kernels (BLAS and OpenMP) held to the
// calling thread, so the result does not depend on the machine's load.

#include <Eigen/CholmodSupport>
#include <Eigen/SparseCore>

class LcSparseCholesky
{
public:
    // Factorises the lower triangle of `M`; false on failure (not positive
    // definite, out of memory in the library).
    bool compute(const Eigen::SparseMatrix<double>& M);
    // False on failure or a non-finite solution; x is then unspecified.
    bool solve(const Eigen::VectorXd& b, Eigen::VectorXd& x) const;

private:
    mutable Eigen::CholmodDecomposition<Eigen::SparseMatrix<double>, Eigen::Lower> m_factor;
};
