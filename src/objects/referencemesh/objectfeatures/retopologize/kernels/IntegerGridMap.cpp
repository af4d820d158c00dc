#include "IntegerGridMap.h"

#include "CrossFieldTools.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <deque>

namespace
{
// R^r for the seam transitions: the quarter turn (u, v) → (v, −u).
Eigen::Matrix2d quarterTurns(int r)
{
    Eigen::Matrix2d R;
    R << 0, 1, -1, 0;
    Eigen::Matrix2d M = Eigen::Matrix2d::Identity();
    for (int i = 0; i < ((r % 4) + 4) % 4; ++i)
        M = R * M;
    return M;
}
}  // namespace

LcSolveStatus lcIntegerGridMap(const LcIntegerGridMapInput& in, const LcMixedIntegerSettings& settings,
                               Eigen::MatrixXd& uvOut, Eigen::MatrixXi& uvFacesOut, LcIntegerGridMapReport* reportOut)
{
    LcIntegerGridMapReport report;
    const Eigen::MatrixXd& V = in.V;
    const Eigen::MatrixXi& F = in.F;
    const int n = int(V.rows()), m = int(F.rows());
    if (m == 0 || n == 0 || V.cols() != 3 || F.cols() != 3)
        return LcSolveStatus::EmptyInput;
    if (in.dir1.rows() != m || in.dir2.rows() != m || in.dir1.cols() != 3 || in.dir2.cols() != 3 ||
        in.mismatch.rows() != m || in.seams.rows() != m || in.mismatch.cols() != 3 || in.seams.cols() != 3 ||
        int(in.singular.size()) != n || (!in.validField.empty() && int(in.validField.size()) != m) ||
        (!in.faceScale.empty() && int(in.faceScale.size()) != m))
        return LcSolveStatus::EmptyInput;
    LcTriangleTopology t;
    if (!lcBuildTriangleTopology(F, n, t))
        return LcSolveStatus::EmptyInput;
    // Positions of the vertices the triangles use must be finite.
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            if (!V.row(F(f, k)).allFinite())
                return LcSolveStatus::NonFiniteInput;
    if (!std::isfinite(in.gradientSize) || in.gradientSize <= 0)
        return LcSolveStatus::NonFiniteInput;
    report.cutEdgeSides = t.cutEdgeSides;
    report.components = t.componentCount;

    Eigen::RowVector3d lo = V.row(F(0, 0)), hi = lo;
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            lo = lo.cwiseMin(V.row(F(f, k)));
            hi = hi.cwiseMax(V.row(F(f, k)));
        }
    const double diagonal = (hi - lo).norm();
    if (!(diagonal > 0))
        return LcSolveStatus::EmptyInput;
    const double scale = in.gradientSize / diagonal;
    auto faceScale = [&in](int f) {
        const double s = in.faceScale.empty() ? 1.0 : in.faceScale[size_t(f)];
        return std::isfinite(s) && s > 0 ? s : 1.0;
    };
    double largestFaceScale = 1.0;
    for (int f = 0; f < m && !in.faceScale.empty(); ++f)
        largestFaceScale = std::max(largestFaceScale, faceScale(f));
    // The map spans about scale × diagonal units; integers beyond 2^31 are refused.
    if (!std::isfinite(scale) || !(scale * largestFaceScale * diagonal < 1073741824.0))
        return LcSolveStatus::OutOfRange;

    // Seams on both sides of their edges, never on a border.
    Eigen::MatrixXi seams = Eigen::MatrixXi::Zero(m, 3);
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int g = t.faceAdjacency(f, k);
            if (g >= 0 && (in.seams(f, k) || in.seams(g, t.faceAdjacencySide(f, k))))
                seams(f, k) = 1;
        }
    Eigen::MatrixXi cornerRow;
    std::vector<int> rowVertex;
    const int rows = lcCutMeshCorners(F, t, seams, cornerRow, rowVertex);
    report.cutMeshVertices = rows;

    // Variables: u, v per cut-mesh vertex, then a translation pair per seam edge.
    std::vector<int> seamEdges;
    for (int e = 0; e < t.edgeCount(); ++e)
        if (!t.isBorderEdge(e))
        {
            const int f = t.edgeFaces(e, 0);
            for (int k = 0; k < 3; ++k)
                if (t.faceEdges(f, k) == e && seams(f, k))
                    seamEdges.push_back(e);
        }
    report.seamEdges = int(seamEdges.size());
    const int variables = 2 * rows + 2 * int(seamEdges.size());
    std::vector<int> integers;
    std::vector<Eigen::Triplet<double>> ct;
    int constraintRows = 0;
    auto cornerOf = [&](int f, int vertex) {
        for (int k = 0; k < 3; ++k)
            if (F(f, k) == vertex)
                return k;
        return 0;
    };
    for (size_t s = 0; s < seamEdges.size(); ++s)
    {
        const int e = seamEdges[s];
        const int f = t.edgeFaces(e, 0), g = t.edgeFaces(e, 1);
        int k = 0;
        while (t.faceEdges(f, k) != e)
            ++k;
        const Eigen::Matrix2d M = quarterTurns(in.mismatch(f, k));
        const int tVar = 2 * rows + 2 * int(s);
        integers.push_back(tVar);
        integers.push_back(tVar + 1);
        for (int j = 0; j < 2; ++j)
        {
            const int vertex = t.edgeVertices(e, j);
            const int rf = cornerRow(f, cornerOf(f, vertex)), rg = cornerRow(g, cornerOf(g, vertex));
            // w_g − M·w_f − t = 0, one row per coordinate.
            for (int c = 0; c < 2; ++c)
            {
                ct.emplace_back(constraintRows, 2 * rg + c, 1.0);
                for (int c2 = 0; c2 < 2; ++c2)
                    if (M(c, c2) != 0)
                        ct.emplace_back(constraintRows, 2 * rf + c2, -M(c, c2));
                ct.emplace_back(constraintRows, tVar + c, -1.0);
                ++constraintRows;
            }
        }
    }
    // Singular vertices on integers (the other corners follow through the
    // integer transitions).
    {
        std::vector<char> done(size_t(n), 0);
        for (int r = 0; r < rows; ++r)
        {
            const int vertex = rowVertex[size_t(r)];
            if (in.singular[size_t(vertex)] && !done[size_t(vertex)])
            {
                done[size_t(vertex)] = 1;
                integers.push_back(2 * r);
                integers.push_back(2 * r + 1);
            }
        }
    }
    Eigen::MatrixXd B1, B2, B3;
    lcLocalBasis(V, F, B1, B2, B3);
    for (const std::array<int, 2>& feature : in.featureEdges)
    {
        const int f = feature[0], k = feature[1];
        if (f < 0 || f >= m || k < 0 || k > 2)
        {
            ++report.droppedFeatureSides;
            continue;
        }
        const Eigen::RowVector3d edge = V.row(F(f, (k + 1) % 3)) - V.row(F(f, k));
        // The coordinate whose wanted gradient is most nearly across the side
        // stays constant along it.
        const double along1 = std::abs(in.dir1.row(f).dot(edge)), along2 = std::abs(in.dir2.row(f).dot(edge));
        const int c = (along1 <= along2 || !std::isfinite(along2)) ? 0 : 1;
        const int ra = cornerRow(f, k), rb = cornerRow(f, (k + 1) % 3);
        ct.emplace_back(constraintRows, 2 * ra + c, 1.0);
        ct.emplace_back(constraintRows, 2 * rb + c, -1.0);
        ++constraintRows;
        integers.push_back(2 * ra + c);
    }
    // Seams may split a component into several pieces (hard edges, say): a
    // piece could then slide by any amount with the translations of its
    // seams. Each piece but the first of its component is held by the
    // translation of the seam through which a walk from the first piece
    // reaches it, set to 0 (one integer choice among equivalent ones).
    {
        std::vector<int> piece(size_t(m), -1);
        int pieces = 0;
        std::vector<int> stack;
        for (int f0 = 0; f0 < m; ++f0)
        {
            if (piece[size_t(f0)] >= 0)
                continue;
            piece[size_t(f0)] = pieces;
            stack.assign(1, f0);
            while (!stack.empty())
            {
                const int f = stack.back();
                stack.pop_back();
                for (int k = 0; k < 3; ++k)
                {
                    const int g = t.faceAdjacency(f, k);
                    if (g >= 0 && !seams(f, k) && piece[size_t(g)] < 0)
                    {
                        piece[size_t(g)] = pieces;
                        stack.push_back(g);
                    }
                }
            }
            ++pieces;
        }
        std::vector<std::vector<std::pair<int, int>>> across(static_cast<size_t>(pieces));  // (other piece, seam index)
        for (size_t s = 0; s < seamEdges.size(); ++s)
        {
            const int e = seamEdges[s];
            const int a = piece[size_t(t.edgeFaces(e, 0))], b = piece[size_t(t.edgeFaces(e, 1))];
            if (a != b)
            {
                across[size_t(a)].emplace_back(b, int(s));
                across[size_t(b)].emplace_back(a, int(s));
            }
        }
        std::vector<char> reached(size_t(pieces), 0);
        std::deque<int> queue;
        for (int f = 0; f < m; ++f)
        {
            // Pieces are numbered by their lowest triangle, so the first
            // piece met of a component is its root.
            const int p0 = piece[size_t(f)];
            if (reached[size_t(p0)])
                continue;
            reached[size_t(p0)] = 1;
            queue.push_back(p0);
            while (!queue.empty())
            {
                const int p = queue.front();
                queue.pop_front();
                for (const auto& link : across[size_t(p)])
                    if (!reached[size_t(link.first)])
                    {
                        reached[size_t(link.first)] = 1;
                        for (int c = 0; c < 2; ++c)
                            ct.emplace_back(constraintRows++, 2 * rows + 2 * link.second + c, 1.0);
                        queue.push_back(link.first);
                    }
            }
        }
    }
    // One fixed cut-mesh vertex per component. The map may move by whole
    // cells at no cost, and no further: its singular vertices are integers,
    // and the rotations across the seams turn about them. Pinning any other
    // vertex to the origin would pull the grid off the place the cones ask
    // for and fold the triangles around the pin once the cones are rounded;
    // so the component's lowest singular vertex is pinned (at an integer
    // point, as it would be rounded to one anyway), and only a component
    // without one is held at corner 0 of its lowest triangle.
    {
        std::vector<int> pinnedRow(size_t(t.componentCount), -1);
        for (int r = 0; r < rows; ++r)
        {
            const int vertex = rowVertex[size_t(r)];
            if (!in.singular[size_t(vertex)])
                continue;
            const int begin = t.vertexTriangleStart[size_t(vertex)];
            const int c = t.faceComponent[size_t(t.vertexTriangles[size_t(begin)])];
            if (pinnedRow[size_t(c)] < 0)
                pinnedRow[size_t(c)] = r;
        }
        for (int f = 0; f < m; ++f)
        {
            const int c = t.faceComponent[size_t(f)];
            if (pinnedRow[size_t(c)] < 0)
                pinnedRow[size_t(c)] = cornerRow(f, 0);
        }
        std::vector<char> pinned(size_t(variables), 0);
        for (int r : pinnedRow)
            if (r >= 0)
                for (int j = 0; j < 2; ++j)
                {
                    ct.emplace_back(constraintRows++, 2 * r + j, 1.0);
                    pinned[size_t(2 * r + j)] = 1;
                }
        // A pinned coordinate is 0 already: it is no longer rounded.
        integers.erase(std::remove_if(integers.begin(), integers.end(),
                                      [&pinned](int x) { return pinned[size_t(x)] != 0; }),
                       integers.end());
    }

    // The topology and the cut flags are not read past this point: their
    // memory goes back before the energy and the solve, the peak of the call.
    t = LcTriangleTopology();
    seams = Eigen::MatrixXi();
    std::vector<int>().swap(rowVertex);

    // Energy: per triangle, area × |∇u − scale·dir1|² + |∇v − scale·dir2|².
    // Four rows of three entries per triangle: sized once, not grown by doubling.
    std::vector<Eigen::Triplet<double>> at;
    std::vector<double> rhs;
    at.reserve(size_t(12) * size_t(m));
    rhs.reserve(size_t(4) * size_t(m));
    for (int f = 0; f < m; ++f)
    {
        if (!in.validField.empty() && !in.validField[size_t(f)])
            continue;
        if (!in.dir1.row(f).allFinite() || !in.dir2.row(f).allFinite())
            continue;
        const Eigen::RowVector3d p0 = V.row(F(f, 0));
        Eigen::Vector2d q[3];
        for (int k = 0; k < 3; ++k)
        {
            const Eigen::RowVector3d d = V.row(F(f, k)) - p0;
            q[k] = Eigen::Vector2d(d.dot(B1.row(f)), d.dot(B2.row(f)));
        }
        const double twiceArea = (q[1] - q[0]).x() * (q[2] - q[0]).y() - (q[1] - q[0]).y() * (q[2] - q[0]).x();
        if (!(twiceArea > 0) || !std::isfinite(twiceArea))
            continue;  // no area, no weight
        const double weight = std::sqrt(0.5 * twiceArea);
        Eigen::Vector2d grad[3];
        for (int k = 0; k < 3; ++k)
        {
            const Eigen::Vector2d opposite = q[(k + 2) % 3] - q[(k + 1) % 3];
            grad[k] = Eigen::Vector2d(-opposite.y(), opposite.x()) / twiceArea;
        }
        const double faceGradient = scale * faceScale(f);
        const Eigen::Vector2d target[2] = {
            faceGradient * Eigen::Vector2d(in.dir1.row(f).dot(B1.row(f)), in.dir1.row(f).dot(B2.row(f))),
            faceGradient * Eigen::Vector2d(in.dir2.row(f).dot(B1.row(f)), in.dir2.row(f).dot(B2.row(f)))};
        for (int c = 0; c < 2; ++c)
            for (int axis = 0; axis < 2; ++axis)
            {
                const int row = int(rhs.size());
                for (int k = 0; k < 3; ++k)
                    at.emplace_back(row, 2 * cornerRow(f, k) + c, weight * grad[k](axis));
                rhs.push_back(weight * target[c](axis));
            }
    }
    if (rhs.empty())
        return LcSolveStatus::EmptyInput;
    LcSparseMatrix A(Eigen::Index(rhs.size()), variables), C(constraintRows, variables);
    A.setFromTriplets(at.begin(), at.end());
    std::vector<Eigen::Triplet<double>>().swap(at);
    C.setFromTriplets(ct.begin(), ct.end());
    std::vector<Eigen::Triplet<double>>().swap(ct);
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(rhs.data(), Eigen::Index(rhs.size()));
    std::vector<double>().swap(rhs);
    B1 = B2 = B3 = Eigen::MatrixXd();

    Eigen::VectorXd x;
    const LcSolveStatus status =
        lcSolveMixedInteger(A, b, C, Eigen::VectorXd::Zero(constraintRows), integers, settings, x, &report.solver);
    if (status != LcSolveStatus::Done)
        return status;
    Eigen::MatrixXd uv(rows, 2);
    for (int r = 0; r < rows; ++r)
        uv.row(r) << x(2 * r), x(2 * r + 1);
    if (!uv.allFinite())
        return LcSolveStatus::SolveFailed;
    uvOut = uv;
    uvFacesOut = cornerRow;
    if (reportOut)
        *reportOut = report;
    return LcSolveStatus::Done;
}
