/*
 * Builds a reduced mesh with one curvature value per vertex and stores it in the bake state for
 * later ray lookups. The reference triangles go through the decimator, its result is copied into
 * Eigen matrices, and principal curvatures are computed on those. The chosen value per vertex is
 * then smoothed over the faces and stretched to the unit range, in that order. The hierarchy is
 * stored last, so each early exit leaves the state without one. The smoothing and normalising
 * helpers work in place on plain arrays and keep no state between calls.
 */
#include "objects/mesh/objectfeatures/bake/LcBakeCurvature.h"

#include "common/LcPrincipalCurvature.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "spatial/MeshBVH.h"

#include <algorithm>
#include <cmath>
#include <string>

// Sums go into separate arrays and are written back only after all faces are read, so a pass
// doesn't depend on face order. A vertex's own value takes no part: one triangle with values 0, 3,
// 6 becomes 4.5, 3, 1.5. A neighbour across an edge shared by two triangles is counted twice, so
// it weighs more than one across a border edge.
void bakeSmoothVertexValues(std::vector<double>& values, const std::vector<int>& faces)
{
    std::vector<double> sum(values.size(), 0.0);
    std::vector<int> count(values.size(), 0);
    const size_t n = values.size();
    for (size_t f = 0; f + 2 < faces.size(); f += 3)
    {
        const int c[3] = {faces[f], faces[f + 1], faces[f + 2]};
        // A face with a corner outside the value array is skipped whole, so it adds nothing to its
        // valid corners either.
        if (c[0] < 0 || c[1] < 0 || c[2] < 0 || size_t(c[0]) >= n || size_t(c[1]) >= n || size_t(c[2]) >= n)
            continue;
        for (int k = 0; k < 3; ++k)
        {
            const size_t self = size_t(c[k]);
            sum[self] += values[size_t(c[(k + 1) % 3])] + values[size_t(c[(k + 2) % 3])];
            count[self] += 2;
        }
    }
    for (size_t v = 0; v < n; ++v)
        if (count[v] > 0)
            values[v] = sum[v] / double(count[v]);
}

// The quadric fit on an evenly tessellated sphere spreads by well under
// 1% of the curvature; a spread that small is the estimator's noise.
constexpr double kConstantSpread = 0.01;

// Works on the whole array at once: a single NaN or infinity turns every value into 0.5, not just
// the bad one. For values from 2 to 6 the range is 4 and the limit 0.06, so they are stretched and
// 3 becomes 0.25.
void bakeNormalizeToUnitRange(std::vector<double>& values)
{
    if (values.empty())
        return;
    double lo = values[0], hi = values[0];
    bool finite = true;
    for (double v : values)
    {
        finite = finite && std::isfinite(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double range = std::fabs(hi - lo);
    const double scale = std::max(std::fabs(hi), std::fabs(lo));
    // The spread is measured against the largest magnitude: 1.000 to 1.005 is a spread of 0.005,
    // under the limit of 0.01005, and goes flat. For all zeros the test is 0 > 0, which fails, so
    // the division by range below is not reached.
    if (!finite || !(range > scale * kConstantSpread) || range == 0.0)
    {
        std::fill(values.begin(), values.end(), 0.5);
        return;
    }
    for (double& v : values)
        v = (v - lo) / range;
}

void bakeInitCurvatureMesh(LcBakeState& state, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int detail,
                           int rings, int smooth, int type, const LcBakeReport& report)
{
    report.line("Init Curvature Mesh...");
    state.curvatureRadius = float(rings);
    state.curvatureSmooth = float(smooth);
    state.curvatureType = (type == 1 || type == 2) ? type : 0;
    // Old results go before any check that can return, so a failed or cancelled call can't leave
    // the previous mesh beside the new settings.
    state.curvatureBvh.reset();
    state.curvatureVertices.clear();
    state.curvatureFaces.clear();
    state.curvature.clear();
    state.curvatureDir1.clear();
    state.curvatureDir2.clear();
    state.curvatureMax.clear();
    state.curvatureMin.clear();
    if (V.rows() == 0 || F.rows() == 0 || V.cols() != 3 || F.cols() != 3)
    {
        report.line("No reference geometry for the curvature map");
        return;
    }

    // A dense scan takes seconds here on the GUI thread: the fills look at
    // the event loop every chunk, the decimator between the slices of its
    // reserve and set-up and every few thousand triangles of its passes, so
    // the window keeps its turns and Escape ends the work mesh early (the run
    // is over then, so no half-made mesh is kept).
    constexpr Eigen::Index kTurnChunk = 16384;
    QuadricDecimator decimator;
    DecimationReporter turns;
    bool cancelled = false;
    if (report.pause)
    {
        // The lambda also records the answer in cancelled, because decimate returns false both for
        // a cancel and for a failure, and only a failure gets a log line. It holds references to
        // locals, so the reporter must not outlive this call.
        turns.takeCancel = [&report, &cancelled]() { return cancelled = report.yieldCancelled(); };
        turns.turn = turns.takeCancel;
        decimator.reporter = &turns;
    }
    decimator.reserve(int32_t(V.rows()), int32_t(F.rows()));
    for (Eigen::Index i = 0; i < V.rows(); ++i)
    {
        if (i % kTurnChunk == 0 && report.yieldCancelled())
            return;
        decimator.addVertex(V(i, 0), V(i, 1), V(i, 2), 1.0f);
    }
    for (Eigen::Index f = 0; f < F.rows(); ++f)
    {
        if (f % kTurnChunk == 0 && report.yieldCancelled())
            return;
        decimator.addTriangle(F(f, 0), F(f, 1), F(f, 2));
    }
    decimator.uniformMode = true;
    decimator.iterations = 200;
    decimator.updatePeriod = 5;
    decimator.edgeLengthLimitOn = false;
    decimator.maskWeightingOn = false;
    decimator.edgeFactorOn = false;
    report.line("Create work mesh...");
    // Computed in 64 bits, as detail * 1000 overflows an int above about 2.1 million. The target
    // is capped at the input's size: detail 5 asks for 5000 triangles, but a mesh of 1200 is asked
    // for 1200.
    const int64_t target = int64_t(std::max(detail, 1)) * 1000;
    if (!decimator.decimate(int32_t(std::min<int64_t>(target, F.rows()))))
    {
        if (!cancelled)
            report.line("The curvature work mesh could not be made");
        return;
    }
    decimator.reporter = nullptr;
    report.line("Scene num vertices " + std::to_string(V.rows()));
    report.line("Scene num triangles " + std::to_string(F.rows()));
    report.line("Work mesh num vertices " + std::to_string(decimator.vertexCount));
    report.line("Work mesh num triangles " + std::to_string(decimator.triangleCount));

    // The copies below read the first n vertices and m triangles, so they rely on the decimator
    // leaving the survivors packed at the front with corner indices below n.
    const int32_t n = decimator.vertexCount, m = decimator.triangleCount;
    Eigen::MatrixXd WV(n, 3);
    Eigen::MatrixXi WF(m, 3);
    for (int32_t i = 0; i < n; ++i)
        WV.row(i) << decimator.vertices[size_t(i)].x, decimator.vertices[size_t(i)].y, decimator.vertices[size_t(i)].z;
    for (int32_t f = 0; f < m; ++f)
        WF.row(f) << decimator.triangles[size_t(f)].v[0], decimator.triangles[size_t(f)].v[1],
            decimator.triangles[size_t(f)].v[2];
    if (n == 0 || m == 0)
        return;

    // This is the last cancel poll; from here on the state is filled completely.
    if (report.yieldCancelled())
        return;
    report.line("Calc curvature...");
    Eigen::MatrixXd PD1, PD2;
    Eigen::VectorXd PV1, PV2;
    lcPrincipalCurvature(WV, WF, std::max(rings, 1), PD1, PD2, PV1, PV2);

    state.curvatureVertices.resize(size_t(n) * 3);
    state.curvatureDir1.resize(size_t(n) * 3);
    state.curvatureDir2.resize(size_t(n) * 3);
    state.curvatureMax.resize(size_t(n));
    state.curvatureMin.resize(size_t(n));
    state.curvature.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            state.curvatureVertices[size_t(i) * 3 + size_t(k)] = WV(i, k);
            state.curvatureDir1[size_t(i) * 3 + size_t(k)] = PD1(i, k);
            state.curvatureDir2[size_t(i) * 3 + size_t(k)] = PD2(i, k);
        }
        state.curvatureMax[size_t(i)] = PV1(i);
        state.curvatureMin[size_t(i)] = PV2(i);
        // PV1 is the larger and PV2 the smaller principal curvature. With 4 and -2, type 1 stores
        // -2, type 2 stores 4 and the mean is 1.
        state.curvature[size_t(i)] = state.curvatureType == 1   ? PV2(i)
                                     : state.curvatureType == 2 ? PV1(i)
                                                                : (PV1(i) + PV2(i)) * 0.5;
    }
    state.curvatureFaces.resize(size_t(m) * 3);
    for (int32_t f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            state.curvatureFaces[size_t(f) * 3 + size_t(k)] = WF(f, k);
    // Smoothing comes before normalising because averaging narrows the spread; the other way round
    // the values would no longer fill [0, 1]. The maximum, minimum and direction arrays stay
    // unsmoothed. A smooth of 0 or less runs no pass.
    for (int pass = 0; pass < smooth; ++pass)
        bakeSmoothVertexValues(state.curvature, state.curvatureFaces);
    bakeNormalizeToUnitRange(state.curvature);

    // Built from the same matrices as the flat arrays, so both describe the same triangles, and
    // handed to the state only once complete.
    auto record = std::make_shared<MeshBVH>();
    buildMeshBVH(record.get(), WV, WF);
    state.curvatureBvh = record;
}
