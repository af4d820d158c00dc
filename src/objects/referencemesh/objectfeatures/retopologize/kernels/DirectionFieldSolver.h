#pragma once

// Deforms a triangle mesh so that every triangle follows a target linear map
// built from two per-triangle directions: a direction of length 1/s is
// stretched by s. Local/global iteration: per triangle the best rotation R
// of the target stretch H (T = R·H), then one sparse solve for all positions
// with a bi-Laplacian regulariser of weight w. One vertex per connected
// piece is held fixed, pieces joined through any shared vertex (isolated
// vertices are fixed too).
//
// The global step's matrix A = (1 − w)·(−4L) + w·4L² over the free vertices
// is never factorised as such: with its two-ring stencil its Cholesky factor
// is six times fuller than the Laplacian's under the same fill-reducing
// ordering (7.5M against 1.3M non-zeros at 60k vertices; about 2 s against
// 0.1 s to factorise). Over all vertices A = 4·(−L)·((1 − w)I − wL),
// and restricted to the free ones the product differs from A only by the
// fixed vertices' columns of L: A_ff = 4·(P1·P2 + w·U·Uᵀ) with P1 = −L_ff,
// P2 = (1 − w)I − w·L_ff (they commute) and U = L_fc. So the solver factorises
// the two Laplacian-sized matrices once and solves A_ff·x = b as
// x = P2⁻¹·P1⁻¹·b/4 corrected for U·Uᵀ (Woodbury, one small dense system per
// connected component). The factorisation and every solve are serial per
// right-hand side, so the result does not depend on the thread count.
//
// Start positions are perturbed by noise of at most 1e-4 · noiseScale
// (noiseScale 0.1 with perturb), drawn from a fixed-seed generator so runs
// repeat exactly.

#include <Eigen/Core>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <functional>
#include <random>
#include <vector>

class DirectionFieldSolver
{
public:
    DirectionFieldSolver();

    // Returns true when the system was factorised and every iteration solved.
    // On a failed factorisation the console messages are written and the
    // outputs are the unperturbed inputs (positions V, directions D1, D2).
    // `cancelled`, when given, is polled once per iteration and twice in the
    // set-up (before the pre-conditioning and before the factorisation); a
    // solve cancelled in an iteration returns false with the positions
    // reached so far, one cancelled in the set-up false with its inputs and
    // no console message.
    bool solve(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& D1,
               const Eigen::MatrixXd& D2, Eigen::MatrixXd& outV, Eigen::MatrixXd& outD1, Eigen::MatrixXd& outD2,
               int iterations, double w, bool perturb, const std::function<bool()>& cancelled = {});

    void setup(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& D1,
               const Eigen::MatrixXd& D2, double w, double noise, int pinned);
    void precondition();
    // Fills `systemMatrix`, the global step's matrix as one sparse matrix;
    // the solve itself does not need it (see above).
    void assembleSystemMatrix();
    void buildLaplacianTerm(Eigen::SparseMatrix<double>& A1ff, Eigen::MatrixXd& b1);
    void buildBilaplacianTerm(Eigen::SparseMatrix<double>& A2ff, Eigen::MatrixXd& b2);
    static void extractBlock(const Eigen::SparseMatrix<double>& S, int firstRow, int firstColumn, int rowCount,
                             int columnCount, Eigen::SparseMatrix<double>& out);
    void computeFaceStretch();
    void perturbPositions();
    void localStep();
    bool globalStep();
    void updateDirections();

    // Working data. Rows of the matrices are in the solver's vertex order:
    // free vertices first (in input order), then the fixed ones; `order`
    // maps a solver row to the input vertex, `rowOf` back.
    Eigen::MatrixXd restPositions;
    Eigen::MatrixXi meshFaces;  // in solver rows
    std::vector<std::vector<int>> vertexTriangles, vertexTriangleCorners;
    Eigen::MatrixXd currentPositions;
    std::vector<Eigen::Matrix<double, 6, 1>> inputDirections;
    std::vector<Eigen::Matrix3d> faceStretch;
    std::vector<Eigen::Matrix<double, 6, 1>> outputDirections;
    int pinnedCount = 0;
    double noiseScale = 0.0;
    int freeCount = 0;
    Eigen::MatrixXd cotWeights;
    Eigen::SparseMatrix<double> cotLaplacian;
    Eigen::SparseMatrix<double> systemMatrix;  // filled by assembleSystemMatrix only
    Eigen::MatrixXd fixedRhs;
    std::vector<Eigen::Matrix3d> faceTransforms;
    // The factorisations of P1 and P2.
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> laplacianFactorisation, shiftedFactorisation;
    bool factorised = false;
    double bilaplacianWeight = 0.1;
    std::vector<int> order, rowOf;

    // x := A_ff⁻¹·b for one column, with the factors of the set-up; false on
    // a failed or non-finite solve.
    bool solveSystem(const Eigen::VectorXd& b, Eigen::VectorXd& x) const;

private:
    bool prepareFixedColumnCorrection();
    bool pollCancel();

    // The rest-shape vectors of the global step's right-hand side, per free
    // vertex and triangle: those of row j are [spokeStart[j], spokeStart[j + 1]).
    std::vector<int> spokeStart;
    std::vector<Eigen::Vector3d> spokes;
    // The local step's rest targets per triangle: column k is cₖ·H·eₖ.
    std::vector<Eigen::Matrix3d> faceRestTargets;

    std::function<bool()> m_cancelled;  // set by solve for its set-up
    bool m_stopped = false;

    // The fixed vertices' columns of L (U) and what the Woodbury correction
    // needs of them. Columns are grouped by the vertex-connected component
    // of their vertex: A_ff has no entry between components, so each group's
    // capacitance matrix is its own, and one solve per round serves the
    // k-th column of every group at once.
    struct FixedColumn
    {
        std::vector<int> rows;
        std::vector<double> values;
        int group = 0;
        int slot = 0;  // its place in its group, and the round whose solve serves it
    };
    std::vector<FixedColumn> fixedColumns;
    std::vector<int> freeGroup;                      // group of every free row
    std::vector<std::vector<int>> groupColumns;      // fixed columns per group, in slot order
    std::vector<Eigen::MatrixXd> groupCapacitance;   // inverse of I/w + Uᵀ·(P1·P2)⁻¹·U per group
    std::vector<Eigen::VectorXd> roundResponses;     // (P1·P2)⁻¹ · the round's columns summed

    std::mt19937 random;
};
