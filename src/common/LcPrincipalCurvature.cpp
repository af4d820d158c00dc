/*
 * Estimates curvature at each vertex by fitting a quadric height field to its neighbourhood in a
 * local tangent frame. A serial pass sums the face normals and builds a compressed neighbour
 * table. The parallel loop then only reads these, and writes nothing but row v of the four
 * outputs. Because the outputs start at zero and the tangent pair is written before the fit, each
 * early `continue` leaves a defined result for its vertex.
 */
#include "common/LcPrincipalCurvature.h"

#include "common/LcParallel.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// Distinct edge neighbours of every vertex in compressed rows.
void buildVertexAdjacency(int n, const Eigen::MatrixXi& F, std::vector<int>& start, std::vector<int>& list)
{
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(size_t(F.rows()) * 6);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            // Indices are checked per edge, so a face with one bad corner still links its two good
            // ones.
            const int a = F(f, k), b = F(f, (k + 1) % 3);
            if (a < 0 || b < 0 || a >= n || b >= n || a == b)
                continue;
            pairs.emplace_back(a, b);
            pairs.emplace_back(b, a);
        }
    // Sorting by first, then second vertex brings duplicates together for `unique` and leaves the
    // pairs in row order, so `list` can be filled straight from them.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    // Counts go one slot to the right, and the running sum turns them into offsets: pairs (0,1),
    // (0,2), (1,0) with n = 3 give counts 0, 2, 1, 0 and then start = 0, 2, 3, 3. The neighbours
    // of v are list[start[v]] up to, but excluding, list[start[v + 1]].
    start.assign(size_t(n) + 1, 0);
    for (const auto& p : pairs)
        ++start[size_t(p.first) + 1];
    for (int i = 0; i < n; ++i)
        start[size_t(i) + 1] += start[size_t(i)];
    list.resize(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i)
        list[i] = pairs[i].second;
}

} // namespace

void lcPrincipalCurvature(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int rings, Eigen::MatrixXd& PD1,
                          Eigen::MatrixXd& PD2, Eigen::VectorXd& PV1, Eigen::VectorXd& PV2)
{
    const int n = int(V.rows());
    PD1.setZero(n, 3);
    PD2.setZero(n, 3);
    PV1.setZero(n);
    PV2.setZero(n);
    if (n == 0)
        return;
    rings = std::max(rings, 1);

    // Area-weighted vertex normals.
    Eigen::MatrixXd normals = Eigen::MatrixXd::Zero(n, 3);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
    {
        const int a = F(f, 0), b = F(f, 1), c = F(f, 2);
        if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n)
            continue;
        const Eigen::RowVector3d e1 = V.row(b) - V.row(a), e2 = V.row(c) - V.row(a);
        // The cross product is left unnormalised: its length is twice the triangle's area, which
        // supplies the area weighting.
        const Eigen::RowVector3d w = e1.cross(e2);
        if (!w.allFinite())
            continue;
        normals.row(a) += w;
        normals.row(b) += w;
        normals.row(c) += w;
    }

    std::vector<int> start, list;
    buildVertexAdjacency(n, F, start, list);

    lcparallel::forChunks(n, [&](int begin, int end) {
        std::vector<int> ring, front, next;
        for (int v = begin; v < end; ++v)
        {
            Eigen::Vector3d normal = normals.row(v).transpose();
            // The negated comparison also rejects NaN, which `length <= 0.0` would let through.
            const double length = normal.norm();
            if (!(length > 0.0) || !std::isfinite(length))
                continue;
            normal /= length;
            // Tangent frame (u, w, normal).
            Eigen::Vector3d helper = std::abs(normal.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
            // The helper axis is at least about 25 degrees away from the normal, so the cross
            // product cannot vanish.
            const Eigen::Vector3d u = normal.cross(helper).normalized();
            const Eigen::Vector3d w = normal.cross(u);
            PD1.row(v) = u.transpose();
            PD2.row(v) = w.transpose();

            // Vertices within the rings.
            ring.clear();
            front.assign(1, v);
            for (int r = 0; r < rings && !front.empty(); ++r)
            {
                // Breadth-first step: `front` holds the vertices found in the previous round,
                // `next` those first reached in this one.
                next.clear();
                for (int x : front)
                    for (int k = start[size_t(x)]; k < start[size_t(x) + 1]; ++k)
                    {
                        const int y = list[size_t(k)];
                        // Rings hold a few dozen vertices: a linear search is cheapest.
                        if (y == v || std::find(ring.begin(), ring.end(), y) != ring.end())
                            continue;
                        ring.push_back(y);
                        next.push_back(y);
                    }
                front.swap(next);
            }
            // The fit has five unknowns, so fewer than five samples cannot determine it.
            if (ring.size() < 5)
                continue;

            // Least squares z = a x² + b xy + c y² + d x + e y.
            const Eigen::Vector3d p = V.row(v).transpose();
            Eigen::Matrix<double, 5, 5> ata = Eigen::Matrix<double, 5, 5>::Zero();
            Eigen::Matrix<double, 5, 1> atb = Eigen::Matrix<double, 5, 1>::Zero();
            double scale = 0.0;
            for (int y : ring)
                scale = std::max(scale, (V.row(y).transpose() - p).norm());
            if (!(scale > 0.0) || !std::isfinite(scale))
                continue;
            // Fit in units of the ring size, so the normal equations stay balanced.
            for (int y : ring)
            {
                const Eigen::Vector3d q = (V.row(y).transpose() - p) / scale;
                const double x = q.dot(u), yy = q.dot(w), z = q.dot(normal);
                Eigen::Matrix<double, 5, 1> row;
                row << x * x, x * yy, yy * yy, x, yy;
                ata += row * row.transpose();
                atb += row * z;
            }
            const Eigen::Matrix<double, 5, 1> coef = ata.ldlt().solve(atb);
            if (!coef.allFinite())
                continue;
            // Undoes the scaling: z/s = a'(x/s)² means a = a'/s, while the slopes d and e are
            // ratios and stay as they are.
            const double a = coef(0) / scale, b = coef(1) / scale, c = coef(2) / scale;
            const double d = coef(3), e = coef(4);

            // Fundamental forms of the graph (x, y, z(x, y)) at the origin. The
            // second form is taken against the inward side so that a convex
            // surface with outward normals has positive curvature.
            const double g = std::sqrt(1.0 + d * d + e * e);
            Eigen::Matrix2d first, second;
            first << 1.0 + d * d, d * e, d * e, 1.0 + e * e;
            // Check with a sphere of radius r: z ≈ -(x² + y²)/(2r), so a = c = -1/(2r), b = d = e
            // = 0, g = 1, and the matrix becomes diag(1/r, 1/r).
            second << -2.0 * a / g, -b / g, -b / g, -2.0 * c / g;
            // Solves second·x = k·first·x, whose eigenvalues k are the principal curvatures even
            // when the fitted surface is tilted against the frame.
            Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::Matrix2d> solver(second, first);
            if (solver.info() != Eigen::Success)
                continue;
            // Eigenvalues come in increasing order.
            const Eigen::Vector2d values = solver.eigenvalues();
            const Eigen::Matrix2d vectors = solver.eigenvectors();
            // Eigenvectors are coordinates in the surface's own tangent basis (xu, xv), so they
            // are mapped back to space with it. Column 1 belongs to the larger value.
            const Eigen::Vector3d xu = u + d * normal, xv = w + e * normal;
            Eigen::Vector3d t1 = vectors(0, 1) * xu + vectors(1, 1) * xv;
            // Project onto the tangent plane of the vertex normal.
            t1 -= t1.dot(normal) * normal;
            if (!(t1.norm() > 0.0))
                continue;
            t1.normalize();
            PV1(v) = values(1);
            PV2(v) = values(0);
            PD1.row(v) = t1.transpose();
            // Built from t1 rather than from the other eigenvector, so the pair stays exactly
            // perpendicular after the projection.
            PD2.row(v) = normal.cross(t1).transpose();
        }
    }, 256);
}
