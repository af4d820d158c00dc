/*
 * Picks the faces of a mesh that a vertex mask keeps and relaxes the border loops of the piece
 * made from them, on matrices alone. The filter leaves its inputs untouched and returns a new face
 * matrix. The smoothing overwrites its vertex matrix in place, so the loops handed to it must
 * index that same matrix.
 */
#include "objects/referencemesh/objectfeatures/LcExtractCore.h"

#include "common/LcGeometry.h"

// The copied faces keep their old vertex numbers, so the caller still has to compact the vertices.
// At a threshold of 0.5, corners of 0.5, 0.7 and 0.9 pass, while a single 0.49 drops the face.
LcFaceMatrix lcFilterMaskedFaces(const LcFaceMatrix& F, const Eigen::VectorXd& M, double threshold)
{
    std::vector<Eigen::Index> kept;
    kept.reserve(size_t(F.rows()));
    for (Eigen::Index t = 0; t < F.rows(); ++t)
    {
        bool keep = F.cols() >= 3;
        for (Eigen::Index c = 0; c < F.cols() && keep; ++c)
        {
            const int32_t v = F(t, c);
            // A corner fails when the threshold lies above its mask value.
            keep = v >= 0 && v < M.size() && !(threshold > M[v]);
        }
        if (keep)
            kept.push_back(t);
    }
    LcFaceMatrix result(Eigen::Index(kept.size()), F.cols());
    for (size_t k = 0; k < kept.size(); ++k)
        result.row(Eigen::Index(k)) = F.row(kept[k]);
    return result;
}

void lcSmoothBorderLoops(LcVertexMatrix& NV, const std::vector<std::vector<int32_t>>& loops, float t,
                         const std::function<bool(const Point3& point, Point3& closest)>& closest)
{
    auto inside = [&](int32_t v) { return v >= 0 && v < NV.rows(); };
    auto point = [&](int32_t v) { return Point3(float(NV(v, 0)), float(NV(v, 1)), float(NV(v, 2))); };
    std::vector<std::vector<Point3>> smoothed(loops.size());
    for (size_t l = 0; l < loops.size(); ++l)
    {
        const std::vector<int32_t>& loop = loops[l];
        const size_t n = loop.size();
        smoothed[l].resize(n);
        for (size_t j = 0; j < n; ++j)
        {
            if (!inside(loop[j]))
                continue;
            // The added n keeps the unsigned index from wrapping below zero: j = 0 in a loop of 4
            // gives 3.
            const int32_t prev = loop[(j + n - 1) % n];
            const int32_t next = loop[(j + 1) % n];
            Point3 p = point(loop[j]);
            if (inside(prev) && inside(next))
            {
                const Point3 mid = (point(prev) + point(next)) * 0.5f;
                p = lerpPoints(mid, p, t);
            }
            smoothed[l][j] = p;
        }
    }
    for (size_t l = 0; l < loops.size(); ++l)
        for (size_t j = 0; j < loops[l].size(); ++j)
        {
            const int32_t v = loops[l][j];
            if (!inside(v))
                continue;
            Point3 p = smoothed[l][j];
            Point3 found;
            if (closest && closest(p, found))
                p = found;
            NV(v, 0) = p.x;
            NV(v, 1) = p.y;
            NV(v, 2) = p.z;
        }
}
