#pragma once

// Deforms a triangle mesh so that every triangle follows a target linear map
// built from two per-triangle directions: a direction of length 1/s is
// stretched by s. Local/global iteration: per triangle the best rotation R
// of the target stretch H (T = R·H), then one sparse solve for all positions
// with a bi-Laplacian regulariser of weight w. The system is assembled and
// factorised once per solve. One vertex per connected component is held
// fixed (isolated vertices are fixed too).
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
    // `cancelled`, when given, is polled once per iteration; a cancelled
    // solve returns false with the positions reached so far.
    bool solve(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& D1,
               const Eigen::MatrixXd& D2, Eigen::MatrixXd& outV, Eigen::MatrixXd& outD1, Eigen::MatrixXd& outD2,
               int iterations, double w, bool perturb, const std::function<bool()>& cancelled = {});

    void setup(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& D1,
               const Eigen::MatrixXd& D2, double w, double noise, int pinned);
    void precondition();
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
    Eigen::SparseMatrix<double> systemMatrix;
    Eigen::MatrixXd fixedRhs;
    std::vector<Eigen::Matrix3d> faceTransforms;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> systemFactorisation;
    bool factorised = false;
    double bilaplacianWeight = 0.1;
    std::vector<int> order, rowOf;

private:
    std::mt19937 random;
};
