#include "common/LcMeshCalculus.h"

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

void lcCotangentEntries(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& C)
{
    C.setZero(F.rows(), 3);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
    {
        const Eigen::RowVector3d p[3] = {V.row(F(f, 0)), V.row(F(f, 1)), V.row(F(f, 2))};
        const double doubleArea = (p[1] - p[0]).cross(p[2] - p[0]).norm();
        if (!(doubleArea > 0.0) || !std::isfinite(doubleArea))
            continue;
        for (int k = 0; k < 3; ++k)
        {
            const Eigen::RowVector3d a = p[(k + 1) % 3] - p[k], b = p[(k + 2) % 3] - p[k];
            // cot = cos / sin = (a·b) / |a × b|, and |a × b| is twice the area.
            C(f, k) = 0.5 * a.dot(b) / doubleArea;
        }
    }
}

void lcCotangentLaplacian(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::SparseMatrix<double>& L)
{
    Eigen::MatrixXd C;
    lcCotangentEntries(V, F, C);
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(size_t(F.rows()) * 12);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int i = F(f, (k + 1) % 3), j = F(f, (k + 2) % 3);
            const double w = C(f, k);
            triplets.emplace_back(i, j, w);
            triplets.emplace_back(j, i, w);
            triplets.emplace_back(i, i, -w);
            triplets.emplace_back(j, j, -w);
        }
    L.resize(V.rows(), V.rows());
    L.setFromTriplets(triplets.begin(), triplets.end());
}

void lcBarycentres(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& centres)
{
    centres.setZero(F.rows(), 3);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        centres.row(f) = (V.row(F(f, 0)) + V.row(F(f, 1)) + V.row(F(f, 2))) / 3.0;
}

void lcRotateInBasis(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, const Eigen::MatrixXd& vectors,
                     double angle, Eigen::MatrixXd& rotated)
{
    rotated.setZero(vectors.rows(), 3);
    const double c = std::cos(angle), s = std::sin(angle);
    for (Eigen::Index i = 0; i < vectors.rows(); ++i)
    {
        const double x = vectors.row(i).dot(B1.row(i)), y = vectors.row(i).dot(B2.row(i));
        rotated.row(i) = (c * x - s * y) * B1.row(i) + (s * x + c * y) * B2.row(i);
    }
}
