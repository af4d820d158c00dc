/*
 * Deforms a triangle mesh so that the two directions of a triangle are pulled toward perpendicular
 * unit vectors, and carries the directions along. solve() calls setup(), which renumbers the
 * vertices with the free ones first and ends in precondition() for the rest-shape data and
 * factors. The loop then alternates localStep(), which fits a transform per triangle to
 * currentPositions, and globalStep(), which solves for the free positions that suit those
 * transforms. updateDirections() follows once, after the loop. Positions and faces are held in row
 * numbering until solve() maps them back through `order`; new rest positions, faces or weight need
 * a new precondition().
 */
#include "DirectionFieldSolver.h"

#include "common/LcMeshCalculus.h"
#include "common/LcUnionFind.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
// An absolute limit, so it depends on the scale of the input: computeFaceStretch() compares it
// with the length of a cross product, updateDirections() with a determinant that grows with the
// fourth power of the edge length.
constexpr double kEpsilon = 1e-12;
// A fixed seed makes a newly constructed solver repeat the same noise; later calls on the same
// object continue the sequence.
constexpr unsigned kSeed = 12345u;

// The piece of each vertex: the lowest vertex of the set joined to it
// through triangles, any shared vertex joining two triangles (the Laplacian
// couples triangles that meet at a single vertex). Indices must be checked
// by the caller.
std::vector<int> vertexPieces(const Eigen::MatrixXi& F, int n)
{
    // Joining corner 0 to the other two corners is enough to unite a triangle. A vertex in no
    // triangle stays a piece of its own.
    LcUnionFind<int> pieces(static_cast<size_t>(n));
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 1; k < 3; ++k)
            pieces.join(F(f, 0), F(f, k));
    std::vector<int> piece(static_cast<size_t>(n));
    for (int v = 0; v < n; ++v)
        piece[size_t(v)] = pieces.find(v);
    return piece;
}
} // namespace

DirectionFieldSolver::DirectionFieldSolver()
    : random(kSeed)
{
}

void DirectionFieldSolver::setup(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& D1,
                                 const Eigen::MatrixXd& D2, double w, double noise, int /*pinned*/)
{
    const int n = int(V.rows()), m = int(F.rows());
    for (Eigen::Index k = 0; k < F.size(); ++k)
        if (F(k) < 0 || F(k) >= n)
        {
            // Triangles naming missing vertices: nothing to deform.
            setup(V, Eigen::MatrixXi(0, 3), Eigen::MatrixXd(0, 3), Eigen::MatrixXd(0, 3), w, noise, 0);
            return;
        }
    // One fixed vertex per piece: the highest-numbered vertex of each piece,
    // and every vertex no triangle uses. Pieces are joined through any shared
    // vertex, not only through shared edges: the Laplacian couples triangles
    // that meet at a single vertex, so such a piece is already held by its
    // neighbours, and a second fixed vertex would hold it at its rest place
    // while the rest of the mesh grows or shrinks around it, stretching it
    // between the two (a flap that touches the surface at single vertices,
    // triangles cut apart along a non-manifold or misoriented edge).
    const std::vector<int> piece = vertexPieces(F, n);
    // Indexed by the piece's representative vertex; entries of vertices that represent no piece
    // with triangles stay -1 and are passed over below.
    std::vector<int> pinnedOfPiece(size_t(n), -1);
    std::vector<char> used(size_t(n), 0), pinned(size_t(n), 0);
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int v = F(f, k);
            used[size_t(v)] = 1;
            int& p = pinnedOfPiece[size_t(piece[size_t(v)])];
            p = std::max(p, v);
        }
    for (int p : pinnedOfPiece)
        if (p >= 0)
            pinned[size_t(p)] = 1;
    // A vertex without triangles has no Laplacian entries; left free it would give P1 an empty row
    // and make the factorisation singular.
    for (int v = 0; v < n; ++v)
        if (!used[size_t(v)])
            pinned[size_t(v)] = 1;
    // Free vertices come first, so the free part of a matrix is its top-left block and `row <
    // freeCount` tests for a free vertex. With triangles (0,1,2) and (3,4,5), vertices 2 and 5 are
    // fixed, `order` is 0,1,3,4,2,5 and freeCount is 4; rowOf is the inverse, with rowOf[2] = 4
    // and rowOf[3] = 2.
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
    // Triangles that updateDirections() passes over as degenerate keep these values, so the output
    // must start as a copy of the input.
    outputDirections = inputDirections;
    bilaplacianWeight = w;
    noiseScale = noise;
    // Has to come before precondition(), which reads the fixed rows of currentPositions to build
    // fixedRhs.
    perturbPositions();
    precondition();
}

// Starts from the rest positions at each call, so offsets do not add up. They are never negative:
// with noiseScale 0.1 a coordinate moves by less than 0.0001. Random numbers are drawn even when
// the scale is 0, which advances the generator all the same.
void DirectionFieldSolver::perturbPositions()
{
    currentPositions = restPositions;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (Eigen::Index r = 0; r < currentPositions.rows(); ++r)
        for (int c = 0; c < 3; ++c)
            currentPositions(r, c) += unit(random) * 0.001 * noiseScale;
}

// Copies the block of S that starts at (firstRow, firstColumn) into `out`, with indices shifted to
// start at 0. A first pass counts the entries so that the second can append without reallocating.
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
        // insertBack() appends to the column opened by startVec(), so columns must be opened in
        // order and the rows within one must ascend, as they do when S is stored sorted.
        out.startVec(c);
        for (Eigen::SparseMatrix<double>::InnerIterator it(S, firstColumn + c); it; ++it)
            if (it.row() >= firstRow && it.row() < firstRow + rowCount)
                out.insertBack(it.row() - firstRow, c) = it.value();
    }
    out.finalize();
}

// Moves the fixed vertices' columns to the right-hand side: the free rows of A1·x split into
// A1ff·x_free + A1fc·x_fixed, and since x_fixed is known, its product goes into b1 with the sign
// reversed.
void DirectionFieldSolver::buildLaplacianTerm(Eigen::SparseMatrix<double>& A1ff, Eigen::MatrixXd& b1)
{
    const int n = int(restPositions.rows());
    const Eigen::SparseMatrix<double> A1 = -4.0 * cotLaplacian;
    Eigen::SparseMatrix<double> A1fc;
    extractBlock(A1, 0, 0, freeCount, freeCount, A1ff);
    extractBlock(A1, 0, freeCount, freeCount, n - freeCount, A1fc);
    b1 = -(A1fc * currentPositions.bottomRows(n - freeCount));
}

// The target is the bi-Laplacian of the rest shape rather than 0, so with the fixed vertices at
// rest this term alone is satisfied by the rest shape itself and resists only departures from it.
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

void DirectionFieldSolver::assembleSystemMatrix()
{
    Eigen::SparseMatrix<double> A1ff, A2ff;
    Eigen::MatrixXd b1, b2;
    buildLaplacianTerm(A1ff, b1);
    buildBilaplacianTerm(A2ff, b2);
    const double w = bilaplacianWeight;
    systemMatrix = (1.0 - w) * A1ff + w * A2ff;
}

bool DirectionFieldSolver::pollCancel()
{
    // Once a stop has been seen it stays set and the callback is not asked again, so solve() can
    // read m_stopped after setup() to tell cancellation from a failed factorisation.
    m_stopped = m_stopped || (m_cancelled && m_cancelled());
    return m_stopped;
}

void DirectionFieldSolver::precondition()
{
    const int n = int(restPositions.rows()), m = int(meshFaces.rows());
    // Cleared first, so that an early return on cancellation leaves the solver marked as unusable
    // instead of keeping the result of an earlier setup.
    factorised = false;
    if (pollCancel())
        return;
    // For each row, the triangles around it and the corner it takes in them, as two parallel lists
    // in ascending triangle order. The spokes below are stored in that order too, and globalStep()
    // pairs them by position.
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
    // The rest-shape part of every free vertex's right-hand side terms,
    // the same in every iteration: per triangle t of vertex j (corner d),
    // cot(f, d + 2)·(v(P) − v(j)) + cot(f, d + 1)·(v(Q) − v(j)), which the
    // global step maps through the triangle's transform.
    spokeStart.assign(size_t(freeCount) + 1, 0);
    // Running totals give each free vertex its own slice of `spokes`: triangle counts 2 and 3 give
    // starts 0, 2, 5. The slices do not overlap, which lets the parallel loop write without locks.
    for (int j = 0; j < freeCount; ++j)
        spokeStart[size_t(j) + 1] = spokeStart[size_t(j)] + int(vertexTriangles[size_t(j)].size());
    spokes.resize(size_t(spokeStart[size_t(freeCount)]));
    tbb::parallel_for(tbb::blocked_range<int>(0, freeCount, 256), [&](const tbb::blocked_range<int>& range) {
        for (int j = range.begin(); j < range.end(); ++j)
        {
            const Eigen::Vector3d vj = restPositions.row(j).transpose();
            for (size_t t = 0; t < vertexTriangles[size_t(j)].size(); ++t)
            {
                const int f = vertexTriangles[size_t(j)][t], d = vertexTriangleCorners[size_t(j)][t];
                const int P = meshFaces(f, (d + 1) % 3), Q = meshFaces(f, (d + 2) % 3);
                // The side from j to P lies opposite corner d + 2 and the side from j to Q
                // opposite corner d + 1, hence the crossed weight indices.
                spokes[size_t(spokeStart[size_t(j)]) + t] =
                    cotWeights(f, (d + 2) % 3) * (restPositions.row(P).transpose() - vj) +
                    cotWeights(f, (d + 1) % 3) * (restPositions.row(Q).transpose() - vj);
            }
        }
    });
    // Must precede the rest targets, which multiply each rest edge by this stretch.
    computeFaceStretch();
    faceTransforms.assign(size_t(m), Eigen::Matrix3d::Identity());
    faceRestTargets.resize(size_t(m));
    tbb::parallel_for(0, m, [&](int f) {
        const int i0 = meshFaces(f, 0), i1 = meshFaces(f, 1), i2 = meshFaces(f, 2);
        const Eigen::Matrix3d& H = faceStretch[size_t(f)];
        Eigen::Matrix3d& G = faceRestTargets[size_t(f)];
        // Column k holds the side from corner k to corner k + 1, weighted by the corner opposite
        // to it. localStep() builds its current edges in the same column order, and the two have
        // to match.
        G.col(0) = cotWeights(f, 2) * (H * (restPositions.row(i1) - restPositions.row(i0)).transpose());
        G.col(1) = cotWeights(f, 0) * (H * (restPositions.row(i2) - restPositions.row(i1)).transpose());
        G.col(2) = cotWeights(f, 1) * (H * (restPositions.row(i0) - restPositions.row(i2)).transpose());
    });
    const double w = bilaplacianWeight;
    // The fixed vertices' part of both terms: with Z the positions of the
    // fixed vertices only (0 on the free rows), b1 = 4·(L·Z)_f and
    // b2 = 4·(L·L·(rest − Z))_f, the bi-Laplacian's target included.
    Eigen::MatrixXd fixedOnly = Eigen::MatrixXd::Zero(n, 3);
    fixedOnly.bottomRows(n - freeCount) = currentPositions.bottomRows(n - freeCount);
    const Eigen::MatrixXd laplacianOfFixed = cotLaplacian * fixedOnly;
    const Eigen::MatrixXd laplacianOfRest = cotLaplacian * (restPositions - fixedOnly);
    const Eigen::MatrixXd bilaplacianOfRest = cotLaplacian * laplacianOfRest;
    fixedRhs = 4.0 * ((1.0 - w) * laplacianOfFixed.topRows(freeCount) + w * bilaplacianOfRest.topRows(freeCount));
    if (freeCount == 0)
    {
        // With nothing to solve for, the empty system counts as factorised; globalStep() then
        // succeeds without moving a vertex.
        factorised = true;
        return;
    }
    if (pollCancel())
        return;
    // P1 = −L_ff and P2 = (1 − w)I − w·L_ff, straight from L's columns.
    Eigen::SparseMatrix<double> P1(freeCount, freeCount), P2(freeCount, freeCount);
    {
        std::vector<int> outer(size_t(freeCount) + 1, 0), inner;
        std::vector<double> values1, values2;
        inner.reserve(size_t(cotLaplacian.nonZeros()) + size_t(freeCount));
        values1.reserve(inner.capacity());
        values2.reserve(inner.capacity());
        for (int c = 0; c < freeCount; ++c)
        {
            // Both matrices share one sparsity pattern, and each column needs a diagonal entry
            // because P2 adds 1 − w there. If L has none, it is inserted just before the first row
            // below the diagonal, which keeps the rows ascending.
            bool diagonal = false;
            auto add = [&](int row, double value) {
                inner.push_back(row);
                values1.push_back(-value);
                // For a diagonal value of −3 and w = 0.25, P1 gets 3 and P2 gets 0.75 + 0.75 =
                // 1.5. Off the diagonal P2 is only −w times the value.
                values2.push_back(row == c ? (1.0 - w) - w * value : -(w * value));
            };
            // Stopping at the first fixed row relies on the rows of a column being sorted; the
            // fixed rows come after the free ones.
            for (Eigen::SparseMatrix<double>::InnerIterator it(cotLaplacian, c); it && it.row() < freeCount; ++it)
            {
                if (!diagonal && it.row() >= c)
                {
                    diagonal = true;
                    if (it.row() > c)
                        add(c, 0.0);   // no entry of its own (a vertex of only flat triangles)
                }
                add(int(it.row()), it.value());
            }
            if (!diagonal)
                add(c, 0.0);
            outer[size_t(c) + 1] = int(inner.size());
        }
        P1 = Eigen::Map<const Eigen::SparseMatrix<double>>(freeCount, freeCount, Eigen::Index(inner.size()), outer.data(),
                                                           inner.data(), values1.data());
        P2 = Eigen::Map<const Eigen::SparseMatrix<double>>(freeCount, freeCount, Eigen::Index(inner.size()), outer.data(),
                                                           inner.data(), values2.data());
    }
    // Two independent serial factorisations.
    tbb::parallel_invoke([&] { laplacianFactorisation.compute(P1); }, [&] { shiftedFactorisation.compute(P2); });
    // The correction solves with both factors, so the short-circuit must keep it behind the two
    // success checks.
    factorised = laplacianFactorisation.info() == Eigen::Success && shiftedFactorisation.info() == Eigen::Success &&
                 prepareFixedColumnCorrection();
    if (!factorised)
        std::cerr << "Decomposition failed in pre-conditioning!" << std::endl;
}

// Prepares the part of the system that P1·P2 leaves out. The free block of L·L is L_ff·L_ff +
// U·Uᵀ, where U holds the fixed vertices' columns on the free rows. The first product is covered
// by P1·P2; the second has low rank and is handled by the Woodbury formula in solveSystem().
// Returns false if a response or an inverse is not finite.
bool DirectionFieldSolver::prepareFixedColumnCorrection()
{
    const int n = int(restPositions.rows());
    fixedColumns.clear();
    freeGroup.assign(size_t(freeCount), -1);
    groupColumns.clear();
    groupCapacitance.clear();
    roundResponses.clear();
    const double w = bilaplacianWeight;
    if (w == 0.0)
        return true;   // no bi-Laplacian term: A_ff = 4·P1 exactly
    // Vertex-connected components over all triangles.
    const std::vector<int> piece = vertexPieces(meshFaces, n);
    // The fixed vertices' columns with an entry on a free row, in row order.
    std::vector<int> groupOfRoot(size_t(n), -1);
    for (int c = freeCount; c < n; ++c)
    {
        FixedColumn column;
        for (Eigen::SparseMatrix<double>::InnerIterator it(cotLaplacian, c); it; ++it)
            if (it.row() < freeCount && it.value() != 0.0)
            {
                column.rows.push_back(int(it.row()));
                column.values.push_back(it.value());
            }
        if (column.rows.empty())
            continue;
        // Fixed columns in the same piece interact and share a group; `slot` is the column's place
        // within it. The reference stores a new group number back, so later columns of the piece
        // find it.
        int& group = groupOfRoot[size_t(piece[size_t(c)])];
        if (group < 0)
        {
            group = int(groupColumns.size());
            groupColumns.emplace_back();
        }
        column.group = group;
        column.slot = int(groupColumns[size_t(group)].size());
        groupColumns[size_t(group)].push_back(int(fixedColumns.size()));
        fixedColumns.push_back(std::move(column));
    }
    if (fixedColumns.empty())
        return true;
    for (int r = 0; r < freeCount; ++r)
        freeGroup[size_t(r)] = groupOfRoot[size_t(piece[size_t(r)])];
    // One solve per round: the k-th column of every group together.
    int rounds = 0;
    for (const auto& columns : groupColumns)
        rounds = std::max(rounds, int(columns.size()));
    // Pieces are not coupled in L, so one solve can serve one column from each group: on a group's
    // own rows the result is the response to its own column alone. The number of solves is the
    // size of the largest group, not the number of fixed columns.
    roundResponses.resize(size_t(rounds));
    for (int k = 0; k < rounds; ++k)
    {
        Eigen::VectorXd sum = Eigen::VectorXd::Zero(freeCount);
        for (const FixedColumn& column : fixedColumns)
            if (column.slot == k)
                for (size_t i = 0; i < column.rows.size(); ++i)
                    sum[column.rows[i]] += column.values[i];
        roundResponses[size_t(k)] = shiftedFactorisation.solve(laplacianFactorisation.solve(sum));
        if (!roundResponses[size_t(k)].allFinite())
            return false;
    }
    // Per group the capacitance I/w + Uᵀ·(P1·P2)⁻¹·U, inverted.
    groupCapacitance.resize(groupColumns.size());
    for (size_t g = 0; g < groupColumns.size(); ++g)
    {
        const std::vector<int>& columns = groupColumns[g];
        const Eigen::Index k = Eigen::Index(columns.size());
        // The division needs w ≠ 0, which the early return above guarantees. For w = 0.25 the
        // diagonal starts at 4.
        Eigen::MatrixXd C = Eigen::MatrixXd::Identity(k, k) / w;
        for (Eigen::Index a = 0; a < k; ++a)
        {
            const FixedColumn& u = fixedColumns[size_t(columns[size_t(a)])];
            for (Eigen::Index b = 0; b < k; ++b)
            {
                const Eigen::VectorXd& z = roundResponses[size_t(fixedColumns[size_t(columns[size_t(b)])].slot)];
                // The response holds other groups' values as well, but u.rows lie in this group's
                // piece, so only the matching part is read.
                for (size_t i = 0; i < u.rows.size(); ++i)
                    C(a, b) += u.values[i] * z[u.rows[i]];
            }
        }
        groupCapacitance[g] = C.fullPivLu().inverse();
        if (!groupCapacitance[g].allFinite())
            return false;
    }
    return true;
}

bool DirectionFieldSolver::solveSystem(const Eigen::VectorXd& b, Eigen::VectorXd& x) const
{
    // A_ff = 4·(P1·P2 + w·U·Uᵀ); the scale by a quarter is exact.
    x = shiftedFactorisation.solve(laplacianFactorisation.solve(b)) * 0.25;
    if (laplacianFactorisation.info() != Eigen::Success || shiftedFactorisation.info() != Eigen::Success)
        return false;
    if (!fixedColumns.empty())
    {
        // Woodbury: x −= Z·C⁻¹·Uᵀ·x, Z = (P1·P2)⁻¹·U, group by group.
        std::vector<double> weight(fixedColumns.size(), 0.0);
        for (size_t g = 0; g < groupColumns.size(); ++g)
        {
            const std::vector<int>& columns = groupColumns[g];
            Eigen::VectorXd projection(Eigen::Index(columns.size()));
            for (size_t a = 0; a < columns.size(); ++a)
            {
                const FixedColumn& u = fixedColumns[size_t(columns[a])];
                double dot = 0.0;
                for (size_t i = 0; i < u.rows.size(); ++i)
                    dot += u.values[i] * x[u.rows[i]];
                projection[Eigen::Index(a)] = dot;
            }
            const Eigen::VectorXd t = groupCapacitance[g] * projection;
            for (size_t a = 0; a < columns.size(); ++a)
                weight[size_t(columns[a])] = t[Eigen::Index(a)];
        }
        for (int r = 0; r < freeCount; ++r)
        {
            const int g = freeGroup[size_t(r)];
            // No fixed column reaches this row's piece, so the factors alone already give its
            // solution.
            if (g < 0)
                continue;
            for (int c : groupColumns[size_t(g)])
                x[r] -= roundResponses[size_t(fixedColumns[size_t(c)].slot)][r] * weight[size_t(c)];
        }
    }
    return x.allFinite();
}

// Finds per triangle the symmetric stretch H that turns (d1, d2) into perpendicular unit vectors,
// up to a rotation. It is the symmetric polar factor of M⁻¹, where M has d1, d2 and the unit
// normal as columns. For d1 = (2,0,0) and d2 = (0,1,0), H is diag(0.5, 1, 1): the triangle is to
// shrink to half along x, and lengths along the normal are kept.
void DirectionFieldSolver::computeFaceStretch()
{
    const int m = int(meshFaces.rows());
    faceStretch.assign(size_t(m), Eigen::Matrix3d::Identity());
    tbb::parallel_for(0, m, [&](int f) {
        const Eigen::Vector3d d1 = inputDirections[size_t(f)].head<3>(), d2 = inputDirections[size_t(f)].tail<3>();
        const Eigen::Vector3d c = d1.cross(d2);
        const double length = c.norm();
        // Written as a negated comparison so that a NaN length is caught as well.
        if (!(length > kEpsilon) || !std::isfinite(length))
            return;   // no frame: identity
        Eigen::Matrix3d M;
        M.col(0) = d1;
        M.col(1) = d2;
        M.col(2) = c / length;
        Eigen::JacobiSVD<Eigen::Matrix3d> conditioning(M);
        const Eigen::Vector3d sv = conditioning.singularValues();
        // Singular values come sorted in descending order, so this compares the smallest with the
        // largest and rejects nearly parallel or very unequal directions before M is inverted.
        if (!(sv(2) > 1e-9 * sv(0)) || !sv.allFinite())
            return;   // ill-conditioned: identity
        Eigen::JacobiSVD<Eigen::Matrix3d> svd(M.inverse(), Eigen::ComputeFullU | Eigen::ComputeFullV);
        const Eigen::Matrix3d& Vm = svd.matrixV();
        faceStretch[size_t(f)] = Vm * svd.singularValues().asDiagonal() * Vm.transpose();
    });
}

// Fits to each triangle the rotation that best takes its stretched rest edges onto its current
// edges, in the weighted least-squares sense, and stores it combined with the stretch. It reads
// currentPositions and writes only faceTransforms.
void DirectionFieldSolver::localStep()
{
    // Every triangle's rotation is its own: the triangles run in parallel.
    // S = Σₖ cₖ·e′ₖ·(H·eₖ)ᵀ = E′·Gᵀ with the rest side k's target cₖ·H·eₖ
    // in column k of G (the same in every iteration).
    const int m = int(meshFaces.rows());
    tbb::parallel_for(0, m, [&](int f) {
        const int i0 = meshFaces(f, 0), i1 = meshFaces(f, 1), i2 = meshFaces(f, 2);
        Eigen::Matrix3d current;
        current.col(0) = (currentPositions.row(i1) - currentPositions.row(i0)).transpose();
        current.col(1) = (currentPositions.row(i2) - currentPositions.row(i1)).transpose();
        current.col(2) = (currentPositions.row(i0) - currentPositions.row(i2)).transpose();
        const Eigen::Matrix3d S = current * faceRestTargets[size_t(f)].transpose();
        const Eigen::Matrix3d& H = faceStretch[size_t(f)];
        Eigen::JacobiSVD<Eigen::Matrix3d> svd(S, Eigen::ComputeFullU | Eigen::ComputeFullV);
        Eigen::Matrix3d U = svd.matrixU();
        Eigen::Matrix3d R = U * svd.matrixV().transpose();
        // U·Vᵀ may be a reflection. Flipping the column of the smallest singular value gives the
        // best proper rotation; that value is 0 up to rounding, because the three edges of a
        // triangle lie in one plane.
        if (R.determinant() < 0.0)
        {
            U.col(2) = -U.col(2);
            R = U * svd.matrixV().transpose();
        }
        // The stretch acts first, on the rest edge, and the rotation after it; the reverse order
        // would stretch along the wrong axes.
        faceTransforms[size_t(f)] = R * H;
    });
}

// Builds the right-hand side from the transforms of the preceding localStep() and solves for the
// free vertices. On failure it returns false and leaves currentPositions as they were.
bool DirectionFieldSolver::globalStep()
{
    // Each row of the right-hand side sums over its own vertex's triangles
    // in a fixed order: the rows run in parallel.
    Eigen::MatrixXd b(freeCount, 3);
    tbb::parallel_for(tbb::blocked_range<int>(0, freeCount, 256), [&](const tbb::blocked_range<int>& range) {
        for (int j = range.begin(); j < range.end(); ++j)
        {
            const std::vector<int>& triangles = vertexTriangles[size_t(j)];
            const Eigen::Vector3d* spoke = spokes.data() + spokeStart[size_t(j)];
            Eigen::Vector3d sum = Eigen::Vector3d::Zero();
            for (size_t t = 0; t < triangles.size(); ++t)
                sum += faceTransforms[size_t(triangles[t])] * spoke[t];
            b.row(j) = sum.transpose();
        }
    });
    const double w = bilaplacianWeight;
    b /= 2.0;
    b *= -4.0;
    // Together the three scalings multiply by −2·(1 − w), for example −1.5 at w = 0.25. They must
    // come before fixedRhs is added, since that already carries its own weights.
    b *= (1.0 - w);
    b += fixedRhs;
    if (!factorised)
    {
        std::cout << "Solving linear system failed!" << std::endl;
        return false;
    }
    if (freeCount == 0)
        return true;
    // The three coordinates are independent solves with the same factors.
    Eigen::MatrixXd x(freeCount, 3);
    // Each of the three tasks writes its own flag and its own column of x, so they need no lock.
    bool solved[3] = {false, false, false};
    tbb::parallel_for(0, 3, [&](int c) {
        Eigen::VectorXd column;
        solved[c] = solveSystem(b.col(c), column);
        x.col(c) = column;
    });
    if (!solved[0] || !solved[1] || !solved[2])
    {
        std::cout << "Solving linear system failed!" << std::endl;
        return false;
    }
    // Only the free rows are replaced; the fixed vertices keep their positions through the
    // iterations.
    currentPositions.topRows(freeCount) = x;
    return true;
}

// Maps the input directions by the linear map that takes a triangle's rest frame to its current
// one. It starts from inputDirections, not from the previous output, so calling it again does not
// compound the deformation.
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
        // With the cross product as third column, the determinant is its squared length, 4·area².
        // The limit of 1e-12 therefore skips rest triangles with an area up to 5e-7.
        const double det = E.determinant();
        if (!(std::abs(det) > kEpsilon) || !std::isfinite(det))
            return;   // keeps the directions it had
        const Eigen::Matrix3d J = frame(currentPositions) * E.inverse();
        const auto& d = inputDirections[size_t(f)];
        outputDirections[size_t(f)].head<3>() = J * d.head<3>();
        outputDirections[size_t(f)].tail<3>() = J * d.tail<3>();
    });
}

// Returns true only if the requested steps all ran and succeeded. Cancellation during setup or a
// failed factorisation hands back the input; cancellation inside the loop returns false too, but
// with the positions reached so far and directions to match.
bool DirectionFieldSolver::solve(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& D1,
                                 const Eigen::MatrixXd& D2, Eigen::MatrixXd& outV, Eigen::MatrixXd& outD1,
                                 Eigen::MatrixXd& outD2, int iterations, double w, bool perturb,
                                 const std::function<bool()>& cancelled)
{
    m_cancelled = cancelled;
    m_stopped = false;
    setup(V, F, D1, D2, w, perturb ? 0.1 : 0.0, 1);
    // The stored callback serves only the polls inside setup(); the loop below asks the parameter
    // directly.
    m_cancelled = nullptr;
    if (m_stopped)
    {
        outV = V;
        outD1 = D1;
        outD2 = D2;
        return false;
    }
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
        // globalStep() stands on the left so that it still runs after an earlier step has failed;
        // with the operands swapped, the short-circuit would skip it.
        ok = globalStep() && ok;
        ++done;
    }
    // The directions depend only on the last positions reached.
    if (done > 0)
        updateDirections();
    const int n = int(V.rows()), m = int(F.rows());
    outV.resize(n, 3);
    // Row r belongs to input vertex order[r], so this undoes the renumbering. Faces were never
    // reordered, and the directions below are copied straight across.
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
