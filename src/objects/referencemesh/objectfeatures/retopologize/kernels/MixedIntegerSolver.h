#pragma once

// Mixed-integer least squares: minimise |A·x − b|² subject to linear
// equality constraints C·x = d, with some variables integer.
//
// The constraints are eliminated sparsely (each row, after the eliminations
// before it are put in, solves for one of its variables: a continuous one
// when it has one, else an integer one with a unit coefficient, so integer
// variables stay integer). The relaxed problem is solved by a sparse Cholesky
// factorisation; then greedy rounding fixes integer variables pass by pass:
// each pass rounds the free integer variable nearest to an integer (distance
// d) and every other whose distance is at most `roundingThreshold`·d, and the
// next pass decides on the exact optimum with the rounded variables held.
// That optimum is read at the integer variables only, from the integer rows
// and columns of the relaxed system's inverse (sparse forward solves with
// the relaxed factor), so no pass factorises anything; after the last pass
// one solve with the relaxed factor gives the rest. Maps with more integer
// variables than `mostExactIntegers` update the free variables after each
// pass by local Gauss–Seidel sweeps instead, and when those do not settle
// within their limits, by conjugate gradients; the continuous variables are
// then solved exactly after the last pass.

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <atomic>
#include <vector>

struct LcMixedIntegerSettings
{
    // The limits of the update after each pass on maps beyond mostExactIntegers:
    int maxLocalIterations = 100000;  // Gauss–Seidel updates after one rounding pass
    int maxCgIterations = 150;        // conjugate-gradient iterations of one fallback solve
    double maxLocalError = 0.01;      // a change larger than this spreads the update to the neighbours
    double maxCgError = 0.01;         // relative residual at which conjugate gradients stop
    double roundingThreshold = 0.5;   // see above
    // The exact update keeps two dense k×k matrices for k integer variables.
    int mostExactIntegers = 3000;
    const std::atomic<bool>* cancel = nullptr;  // polled between passes and inside the solves
    // When set, receive the relaxed system after elimination (H·y = g), as
    // factorised: for measuring it beside other solvers.
    Eigen::SparseMatrix<double>* relaxedMatrix = nullptr;
    Eigen::VectorXd* relaxedRhs = nullptr;
    // When false, x is the relaxed solution, no variable rounded: for
    // measuring what the rounding changes.
    bool roundIntegers = true;
};

enum class LcSolveStatus
{
    Done,
    EmptyInput,
    NonFiniteInput,
    SolveFailed,
    Cancelled,
    OutOfRange,  // an integer variable beyond ±2³¹
};

const char* lcSolveStatusText(LcSolveStatus status);

struct LcMixedIntegerReport
{
    int freeVariables = 0;        // after elimination
    int integerVariables = 0;     // free integer variables rounded by the passes
    int roundingPasses = 0;
    long long localUpdates = 0;   // Gauss–Seidel updates over all passes
    int largestLocalRun = 0;      // most updates of one pass
    int cgRuns = 0;
    int largestCgRun = 0;         // most iterations of one fallback solve
    int redundantConstraints = 0; // rows that reduced to 0 = 0
    int conflictingConstraints = 0;  // rows that reduced to 0 = c, c ≠ 0 (dropped)
    int integersLostByElimination = 0;  // integer variables solved for with a non-unit coefficient
    double relaxedSeconds = 0, roundingSeconds = 0;
};

using LcSparseMatrix = Eigen::SparseMatrix<double>;

// x gets one value per column of A. Integer variables are listed by index.
// On any status but Done, x is left as it was.
LcSolveStatus lcSolveMixedInteger(const LcSparseMatrix& A, const Eigen::VectorXd& b, const LcSparseMatrix& C,
                                  const Eigen::VectorXd& d, const std::vector<int>& integers,
                                  const LcMixedIntegerSettings& settings, Eigen::VectorXd& x,
                                  LcMixedIntegerReport* report = nullptr);
