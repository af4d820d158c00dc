#include "common/LcMeshCalculus.h"

#include <Eigen/Geometry>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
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
    // Assembled column by column, in parallel, straight into compressed
    // storage: a triplet list of 12 entries per triangle costs several times
    // the matrix in temporary memory (fresh pages each time at 100k
    // triangles). Each entry sums its terms in the order a triplet list in
    // triangle order would (triangle, then side k, then the four entries
    // (i, j), (j, i), (i, i), (j, j) of the side from i = F(f, k + 1) to
    // j = F(f, k + 2)), so the result is the same to the bit.
    Eigen::MatrixXd C;
    lcCotangentEntries(V, F, C);
    const int n = int(V.rows()), m = int(F.rows());
    // The triangles of every vertex in increasing order, each once.
    // Corner k stands for its vertex unless an earlier corner has it.
    auto firstOfItsVertex = [&](int f, int k) {
        return k == 0 || (F(f, k) != F(f, 0) && (k == 1 || F(f, 2) != F(f, 1)));
    };
    std::vector<int> start(size_t(n) + 1, 0), triangles(size_t(m) * 3);
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            if (firstOfItsVertex(f, k))
                ++start[size_t(F(f, k)) + 1];
    for (int v = 0; v < n; ++v)
        start[size_t(v) + 1] += start[size_t(v)];
    {
        std::vector<int> next(start.begin(), start.end() - 1);
        for (int f = 0; f < m; ++f)
            for (int k = 0; k < 3; ++k)
                if (firstOfItsVertex(f, k))
                    triangles[size_t(next[size_t(F(f, k))]++)] = f;
    }
    struct Term
    {
        int row;
        double value;
    };
    // The terms of column c in list order, then stably by row and summed.
    auto column = [&](int c, std::vector<Term>& terms) {
        terms.clear();
        for (int t = start[size_t(c)]; t < start[size_t(c) + 1]; ++t)
        {
            const int f = triangles[size_t(t)];
            for (int k = 0; k < 3; ++k)
            {
                const int i = F(f, (k + 1) % 3), j = F(f, (k + 2) % 3);
                const double w = C(f, k);
                if (j == c)
                    terms.push_back({i, w});
                if (i == c)
                    terms.push_back({j, w});
                if (i == c)
                    terms.push_back({i, -w});
                if (j == c)
                    terms.push_back({j, -w});
            }
        }
        std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.row < b.row; });
        size_t out = 0;
        for (size_t k = 0; k < terms.size(); ++k)
            if (out > 0 && terms[out - 1].row == terms[k].row)
                terms[out - 1].value += terms[k].value;
            else
                terms[out++] = terms[k];
        terms.resize(out);
    };
    std::vector<int> counts(size_t(n) + 1, 0);
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 1024), [&](const tbb::blocked_range<int>& range) {
        std::vector<Term> terms;
        for (int c = range.begin(); c < range.end(); ++c)
        {
            column(c, terms);
            counts[size_t(c) + 1] = int(terms.size());
        }
    });
    for (int c = 0; c < n; ++c)
        counts[size_t(c) + 1] += counts[size_t(c)];
    L.resize(n, n);
    L.makeCompressed();
    L.resizeNonZeros(counts[size_t(n)]);
    std::copy(counts.begin(), counts.end(), L.outerIndexPtr());
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 1024), [&](const tbb::blocked_range<int>& range) {
        std::vector<Term> terms;
        for (int c = range.begin(); c < range.end(); ++c)
        {
            column(c, terms);
            for (size_t k = 0; k < terms.size(); ++k)
            {
                L.innerIndexPtr()[counts[size_t(c)] + int(k)] = terms[k].row;
                L.valuePtr()[counts[size_t(c)] + int(k)] = terms[k].value;
            }
        }
    });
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
