#include "DirectionFieldSolver.h"

#include "TriangleTopology.h"

#include "common/LcMeshCalculus.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double kEpsilon = 1e-12;
constexpr unsigned kSeed = 12345u;
} // namespace

DirectionFieldSolver::DirectionFieldSolver()
    : random(kSeed)
{
}

void DirectionFieldSolver::setup(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& D1,
                                 const Eigen::MatrixXd& D2, double w, double noise, int /*pinned*/)
{
    const int n = int(V.rows()), m = int(F.rows());
    // One fixed vertex per component: the highest-numbered vertex of each
    // component, and every vertex no triangle uses.
    LcTriangleTopology topology;
    if (!lcBuildTriangleTopology(F, n, topology))
    {
        // Triangles naming missing vertices: nothing to deform.
        setup(V, Eigen::MatrixXi(0, 3), Eigen::MatrixXd(0, 3), Eigen::MatrixXd(0, 3), w, noise, 0);
        return;
    }
    std::vector<int> pinnedOfComponent(size_t(topology.componentCount), -1);
    std::vector<char> used(size_t(n), 0), pinned(size_t(n), 0);
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int v = F(f, k);
            used[size_t(v)] = 1;
            int& p = pinnedOfComponent[size_t(topology.faceComponent[size_t(f)])];
            p = std::max(p, v);
        }
    for (int p : pinnedOfComponent)
        if (p >= 0)
            pinned[size_t(p)] = 1;
    for (int v = 0; v < n; ++v)
        if (!used[size_t(v)])
            pinned[size_t(v)] = 1;
    order.clear();
    for (int v = 0; v < n; ++v)
        if (!pinned[size_t(v)])
            order.push_back(v);
    freeCount = int(order.size());
    for (int v = 0; v < n; ++v)
        if (pinned[size_t(v)])
            order.push_back(v);
    pinnedCount = n - freeCount;
    rowOf.assign(size_t(n), 0);
    for (int r = 0; r < n; ++r)
        rowOf[size_t(order[size_t(r)])] = r;

    restPositions.resize(n, 3);
    for (int r = 0; r < n; ++r)
        restPositions.row(r) = V.row(order[size_t(r)]);
    meshFaces.resize(m, 3);
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            meshFaces(f, k) = rowOf[size_t(F(f, k))];
    inputDirections.assign(size_t(m), Eigen::Matrix<double, 6, 1>::Zero());
    for (int f = 0; f < m; ++f)
        inputDirections[size_t(f)] << D1(f, 0), D1(f, 1), D1(f, 2), D2(f, 0), D2(f, 1), D2(f, 2);
    outputDirections = inputDirections;
    bilaplacianWeight = w;
    noiseScale = noise;
    perturbPositions();
    precondition();
}

void DirectionFieldSolver::perturbPositions()
{
    currentPositions = restPositions;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (Eigen::Index r = 0; r < currentPositions.rows(); ++r)
        for (int c = 0; c < 3; ++c)
            currentPositions(r, c) += unit(random) * 0.001 * noiseScale;
}

void DirectionFieldSolver::extractBlock(const Eigen::SparseMatrix<double>& S, int firstRow, int firstColumn,
                                        int rowCount, int columnCount, Eigen::SparseMatrix<double>& out)
{
    // Column by column: the entries are copied in the order they are stored,
    // so no triplet sort or sum is needed.
    out.resize(rowCount, columnCount);
    Eigen::Index count = 0;
    for (int c = 0; c < columnCount; ++c)
        for (Eigen::SparseMatrix<double>::InnerIterator it(S, firstColumn + c); it; ++it)
            count += it.row() >= firstRow && it.row() < firstRow + rowCount;
    out.reserve(count);
    for (int c = 0; c < columnCount; ++c)
    {
        out.startVec(c);
        for (Eigen::SparseMatrix<double>::InnerIterator it(S, firstColumn + c); it; ++it)
            if (it.row() >= firstRow && it.row() < firstRow + rowCount)
                out.insertBack(it.row() - firstRow, c) = it.value();
    }
    out.finalize();
}

void DirectionFieldSolver::buildLaplacianTerm(Eigen::SparseMatrix<double>& A1ff, Eigen::MatrixXd& b1)
{
    const int n = int(restPositions.rows());
    const Eigen::SparseMatrix<double> A1 = -4.0 * cotLaplacian;
    Eigen::SparseMatrix<double> A1fc;
    extractBlock(A1, 0, 0, freeCount, freeCount, A1ff);
    extractBlock(A1, 0, freeCount, freeCount, n - freeCount, A1fc);
    b1 = -(A1fc * currentPositions.bottomRows(n - freeCount));
}

void DirectionFieldSolver::buildBilaplacianTerm(Eigen::SparseMatrix<double>& A2ff, Eigen::MatrixXd& b2)
{
    const int n = int(restPositions.rows());
    const Eigen::SparseMatrix<double> A2 = Eigen::SparseMatrix<double>(4.0 * cotLaplacian) * cotLaplacian;
    Eigen::SparseMatrix<double> A2fc;
    extractBlock(A2, 0, 0, freeCount, freeCount, A2ff);
    extractBlock(A2, 0, freeCount, freeCount, n - freeCount, A2fc);
    const Eigen::MatrixXd target = A2 * restPositions;
    b2 = target.topRows(freeCount) - A2fc * currentPositions.bottomRows(n - freeCount);
}

void DirectionFieldSolver::precondition()
{
    const int n = int(restPositions.rows()), m = int(meshFaces.rows());
    vertexTriangles.assign(size_t(n), {});
    vertexTriangleCorners.assign(size_t(n), {});
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            vertexTriangles[size_t(meshFaces(f, k))].push_back(f);
            vertexTriangleCorners[size_t(meshFaces(f, k))].push_back(k);
        }
    lcCotangentEntries(restPositions, meshFaces, cotWeights);
    lcCotangentLaplacian(restPositions, meshFaces, cotLaplacian);
    Eigen::SparseMatrix<double> A1ff, A2ff;
    Eigen::MatrixXd b1, b2;
    buildLaplacianTerm(A1ff, b1);
    buildBilaplacianTerm(A2ff, b2);
    computeFaceStretch();
    faceTransforms.assign(size_t(m), Eigen::Matrix3d::Identity());
    const double w = bilaplacianWeight;
    systemMatrix = (1.0 - w) * A1ff + w * A2ff;
    fixedRhs = (1.0 - w) * b1 + w * b2;
    factorised = false;
    if (freeCount == 0)
    {
        factorised = true;
        return;
    }
    systemFactorisation.compute(systemMatrix);
    factorised = systemFactorisation.info() == Eigen::Success;
    if (!factorised)
        std::cerr << "Decomposition failed in pre-conditioning!" << std::endl;
}

void DirectionFieldSolver::computeFaceStretch()
{
    const int m = int(meshFaces.rows());
    faceStretch.assign(size_t(m), Eigen::Matrix3d::Identity());
    tbb::parallel_for(0, m, [&](int f) {
        const Eigen::Vector3d d1 = inputDirections[size_t(f)].head<3>(), d2 = inputDirections[size_t(f)].tail<3>();
        const Eigen::Vector3d c = d1.cross(d2);
        const double length = c.norm();
        if (!(length > kEpsilon) || !std::isfinite(length))
            return;   // no frame: identity
        Eigen::Matrix3d M;
        M.col(0) = d1;
        M.col(1) = d2;
        M.col(2) = c / length;
        Eigen::JacobiSVD<Eigen::Matrix3d> conditioning(M);
        const Eigen::Vector3d sv = conditioning.singularValues();
        if (!(sv(2) > 1e-9 * sv(0)) || !sv.allFinite())
            return;   // ill-conditioned: identity
        Eigen::JacobiSVD<Eigen::Matrix3d> svd(M.inverse(), Eigen::ComputeFullU | Eigen::ComputeFullV);
        const Eigen::Matrix3d& Vm = svd.matrixV();
        faceStretch[size_t(f)] = Vm * svd.singularValues().asDiagonal() * Vm.transpose();
    });
}

void DirectionFieldSolver::localStep()
{
    // Every triangle's rotation is its own: the triangles run in parallel.
    const int m = int(meshFaces.rows());
    tbb::parallel_for(0, m, [&](int f) {
        const int i0 = meshFaces(f, 0), i1 = meshFaces(f, 1), i2 = meshFaces(f, 2);
        const Eigen::Vector3d e[3] = {(restPositions.row(i1) - restPositions.row(i0)).transpose(),
                                      (restPositions.row(i2) - restPositions.row(i1)).transpose(),
                                      (restPositions.row(i0) - restPositions.row(i2)).transpose()};
        const Eigen::Vector3d ec[3] = {(currentPositions.row(i1) - currentPositions.row(i0)).transpose(),
                                       (currentPositions.row(i2) - currentPositions.row(i1)).transpose(),
                                       (currentPositions.row(i0) - currentPositions.row(i2)).transpose()};
        const double c[3] = {cotWeights(f, 2), cotWeights(f, 0), cotWeights(f, 1)};
        const Eigen::Matrix3d& H = faceStretch[size_t(f)];
        Eigen::Matrix3d S = Eigen::Matrix3d::Zero();
        for (int k = 0; k < 3; ++k)
            S += c[k] * ec[k] * (H * e[k]).transpose();
        Eigen::JacobiSVD<Eigen::Matrix3d> svd(S, Eigen::ComputeFullU | Eigen::ComputeFullV);
        Eigen::Matrix3d U = svd.matrixU();
        Eigen::Matrix3d R = U * svd.matrixV().transpose();
        if (R.determinant() < 0.0)
        {
            U.col(2) = -U.col(2);
            R = U * svd.matrixV().transpose();
        }
        faceTransforms[size_t(f)] = R * H;
    });
}

bool DirectionFieldSolver::globalStep()
{
    // Each row of the right-hand side sums over its own vertex's triangles
    // in a fixed order: the rows run in parallel.
    Eigen::MatrixXd b = Eigen::MatrixXd::Zero(freeCount, 3);
    tbb::parallel_for(0, freeCount, [&](int j) {
        for (size_t t = 0; t < vertexTriangles[size_t(j)].size(); ++t)
        {
            const int f = vertexTriangles[size_t(j)][t], d = vertexTriangleCorners[size_t(j)][t];
            const int P = meshFaces(f, (d + 1) % 3), Q = meshFaces(f, (d + 2) % 3);
            const Eigen::Matrix3d& T = faceTransforms[size_t(f)];
            const Eigen::Vector3d vj = restPositions.row(j).transpose();
            b.row(j) += (cotWeights(f, (d + 2) % 3) * T * (restPositions.row(P).transpose() - vj) +
                         cotWeights(f, (d + 1) % 3) * T * (restPositions.row(Q).transpose() - vj))
                            .transpose();
        }
    });
    const double w = bilaplacianWeight;
    b /= 2.0;
    b *= -4.0;
    b *= (1.0 - w);
    b += fixedRhs;
    if (!factorised)
    {
        std::cout << "Solving linear system failed!" << std::endl;
        return false;
    }
    if (freeCount == 0)
        return true;
    // The three coordinates are independent triangular solves with the one
    // factorisation (a many-column solve takes them one after another).
    Eigen::MatrixXd x(freeCount, 3);
    tbb::parallel_for(0, 3, [&](int c) { x.col(c) = systemFactorisation.solve(b.col(c)); });
    if (systemFactorisation.info() != Eigen::Success || !x.allFinite())
    {
        std::cout << "Solving linear system failed!" << std::endl;
        return false;
    }
    currentPositions.topRows(freeCount) = x;
    return true;
}

void DirectionFieldSolver::updateDirections()
{
    const int m = int(meshFaces.rows());
    tbb::parallel_for(0, m, [&](int f) {
        const int i0 = meshFaces(f, 0), i1 = meshFaces(f, 1), i2 = meshFaces(f, 2);
        auto frame = [&](const Eigen::MatrixXd& P) {
            const Eigen::Vector3d e1 = (P.row(i1) - P.row(i0)).transpose(), e2 = (P.row(i2) - P.row(i0)).transpose();
            Eigen::Matrix3d E;
            E.col(0) = e1;
            E.col(1) = e2;
            E.col(2) = e1.cross(e2);
            return E;
        };
        const Eigen::Matrix3d E = frame(restPositions);
        const double det = E.determinant();
        if (!(std::abs(det) > kEpsilon) || !std::isfinite(det))
            return;   // keeps the directions it had
        const Eigen::Matrix3d J = frame(currentPositions) * E.inverse();
        const auto& d = inputDirections[size_t(f)];
        outputDirections[size_t(f)].head<3>() = J * d.head<3>();
        outputDirections[size_t(f)].tail<3>() = J * d.tail<3>();
    });
}

bool DirectionFieldSolver::solve(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& D1,
                                 const Eigen::MatrixXd& D2, Eigen::MatrixXd& outV, Eigen::MatrixXd& outD1,
                                 Eigen::MatrixXd& outD2, int iterations, double w, bool perturb,
                                 const std::function<bool()>& cancelled)
{
    setup(V, F, D1, D2, w, perturb ? 0.1 : 0.0, 1);
    if (!factorised)
    {
        // Nothing can be solved: report once per step as the console
        // expects, and hand back the unperturbed input.
        for (int i = 0; i < iterations; ++i)
            std::cout << "Solving linear system failed!" << std::endl;
        outV = V;
        outD1 = D1;
        outD2 = D2;
        return false;
    }
    perturbPositions();
    bool ok = true;
    int done = 0;
    for (int i = 0; i < iterations; ++i)
    {
        if (cancelled && cancelled())
        {
            ok = false;
            break;
        }
        localStep();
        ok = globalStep() && ok;
        ++done;
    }
    // The directions depend only on the last positions reached.
    if (done > 0)
        updateDirections();
    const int n = int(V.rows()), m = int(F.rows());
    outV.resize(n, 3);
    for (int r = 0; r < n; ++r)
        outV.row(order[size_t(r)]) = currentPositions.row(r);
    outD1.resize(m, 3);
    outD2.resize(m, 3);
    for (int f = 0; f < m; ++f)
    {
        outD1.row(f) = outputDirections[size_t(f)].head<3>().transpose();
        outD2.row(f) = outputDirections[size_t(f)].tail<3>().transpose();
    }
    return ok;
}
