#include "RetopoSteps.h"

#include "common/LcMeshMatrixOps.h"
#include "common/LcPrincipalCurvature.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{

// Signed angle from a to b about the axis, in single precision.
float signedAngle(const Eigen::RowVector3d& a, const Eigen::RowVector3d& b, const Eigen::RowVector3d& axis)
{
    const Eigen::Vector3f af = a.transpose().cast<float>(), bf = b.transpose().cast<float>(),
                          nf = axis.transpose().cast<float>();
    return std::atan2(af.cross(bf).dot(nf), af.dot(bf));
}

} // namespace

bool hasPrincipalDirection(double k1, double k2)
{
    // Where the two principal curvatures are (nearly) equal the surface bends
    // alike in every direction and the first principal direction is whatever
    // the estimator's noise makes it: on a sphere such directions, kept as
    // constraints, scatter singularities over the whole field. A direction
    // only guides where one curvature is at least twice the other; the
    // estimator's spread on a sphere's work mesh stays well below that.
    constexpr double kLeastAnisotropy = 0.5;
    const double largest = std::max(std::abs(k1), std::abs(k2));
    return largest > 0.0 && std::isfinite(largest) && std::abs(k1 - k2) >= kLeastAnisotropy * largest;
}

RetopoStatus computeCurvatureDirections(RetopoState& s)
{
    if (s.sink)
        s.sink->startStepTimer("Dirs...");
    const bool ridges = s.settings && s.settings->flag("retopologize_keepRidges");
    const bool valleys = s.settings && s.settings->flag("retopologize_keepValleys");
    Eigen::MatrixXd pd2;
    Eigen::VectorXd pv1, pv2;
    lcPrincipalCurvature(s.workVertices, s.workFaces, s.curvatureRadius, s.principalDir1, pd2, pv1, pv2);
    const Eigen::Index n = s.workVertices.rows();
    s.principalCurv1.assign(pv1.data(), pv1.data() + n);
    s.principalCurv2.assign(pv2.data(), pv2.data() + n);
    s.curvatureScore.assign(size_t(n), 0.0);
    for (Eigen::Index i = 0; i < n; ++i)
    {
        const double k1 = pv1(i), k2 = pv2(i);
        s.curvatureScore[size_t(i)] = ridges ? std::abs(k2) : valleys ? std::abs(k1) : std::abs(k1 - k2);
    }
    const int keep = std::min<int>(int(n), std::max(0, int(float(n) * s.curvatureFraction)));
    // Highest score first; ties by index, NaN scores last.
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const double x = s.curvatureScore[size_t(a)], y = s.curvatureScore[size_t(b)];
        if (std::isnan(x) || std::isnan(y))
            return !std::isnan(x) && std::isnan(y);
        return x > y;
    });
    s.curvatureKeep.assign(size_t(n), 0);
    // The share is taken among the vertices whose direction means something,
    // in score order.
    int kept = 0;
    for (size_t j = 0; j < order.size() && kept < keep; ++j)
    {
        const int v = order[j];
        if (hasPrincipalDirection(pv1(v), pv2(v)))
        {
            s.curvatureKeep[size_t(v)] = 1;
            ++kept;
        }
    }
    return RetopoStatus::Ok;
}

RetopoStatus computeCurvature(RetopoState& s)
{
    if (s.sink)
        s.sink->startStepTimer("CV...");
    const Eigen::Index m = s.workFaces.rows();
    s.fieldCurv1.assign(size_t(m), 0.0);
    s.fieldCurv2.assign(size_t(m), 0.0);
    s.densityField.assign(size_t(m), 1.0);
    Eigen::VectorXd raw = Eigen::VectorXd::Zero(m);
    // Every per-triangle input must be there; a step run out of order finds
    // zero curvature rather than reading past its inputs.
    const bool ready = s.faceNormals.rows() == m && s.faceCrossDirections.rows() == m && s.fieldDir1.rows() == m &&
                       s.fieldDir2.rows() == m && s.faceCurv1.size() == size_t(m) && s.faceCurv2.size() == size_t(m) &&
                       s.faceTags.size() == size_t(m);
    for (Eigen::Index t = 0; t < m && ready; ++t)
    {
        const Eigen::RowVector3d N = s.faceNormals.row(t), b = s.faceCrossDirections.row(t);
        const double th1 = signedAngle(s.fieldDir1.row(t), b, N), th2 = signedAngle(s.fieldDir2.row(t), b, N);
        const double k1 = s.faceCurv1[size_t(t)], k2 = s.faceCurv2[size_t(t)];
        const double c1 = std::cos(th1), s1 = std::sin(th1), c2 = std::cos(th2), s2 = std::sin(th2);
        s.fieldCurv1[size_t(t)] = c1 * c1 * k1 + s1 * s1 * k2;
        s.fieldCurv2[size_t(t)] = c2 * c2 * k1 + s2 * s2 * k2;
        if (s.useHardFeatures)
            raw(t) = s.faceTags[size_t(t)] == 5 ? 1.0 : 0.0;
        else
            raw(t) = std::max(std::abs(s.fieldCurv1[size_t(t)]), std::abs(s.fieldCurv2[size_t(t)]));
    }
    if (s.adaptiveDensity && s.faceAdjacency.rows() == m && s.faceCentres.rows() == m)
    {
        const double h = double(float(std::sqrt(3.0) / 3.0 * double(s.averageEdgeLength)));
        for (int step = 0; step < s.densitySmoothSteps; ++step)
        {
            Eigen::VectorXd next = raw;
            for (Eigen::Index t = 0; t < m; ++t)
            {
                double sum = 0.0, weights = 0.0;
                for (int i = 0; i < 3; ++i)
                {
                    const int u = s.faceAdjacency(t, i);
                    if (u < 0)
                        continue;
                    const double d = (s.faceCentres.row(t) - s.faceCentres.row(u)).norm();
                    const double w = d > 0.0 ? h / d : 1.0;
                    sum += w * raw(u);
                    weights += w;
                }
                if (weights > 0.0)
                    next(t) = sum / weights;
            }
            raw = next;
        }
        const bool constant = m == 0 || (raw.maxCoeff() == raw.minCoeff());
        if (constant || !raw.allFinite())
            raw.setOnes(m);   // one finite value for a field without range
        else
            normalizeToUnitRange(raw);
        s.densityField.assign(raw.data(), raw.data() + m);
    }
    if (s.sink)
        s.sink->logStepTime();
    return RetopoStatus::Ok;
}

RetopoStatus computeAnisotropyWeights(RetopoState& s)
{
    if (s.sink)
        s.sink->startStepTimer("ANS...");
    const size_t m = size_t(s.workFaces.rows());
    s.anisotropyWeights.assign(m, 0.5);
    const double e = 1.0 / (s.anisotropyRatio + 1.0);
    for (size_t t = 0; t < m && t < s.fieldCurv1.size(); ++t)
    {
        const double a = std::abs(s.fieldCurv1[t]), b = std::abs(s.fieldCurv2[t]);
        double w = a + b > 0.0 ? a / (a + b) : 0.5;
        if (s.useAnisotropyRatio && std::isfinite(e))
        {
            if (w == 0.0 || w == 1.0)
                w = 0.5;
            else if (w < e)
                w = e;
            else if (w > 1.0 - e)
                w = 1.0 - e;
        }
        s.anisotropyWeights[t] = w;
    }
    if (s.sink)
        s.sink->logStepTime();
    return RetopoStatus::Ok;
}
