#include "Parametrization.h"

#include "ConeMetricScale.h"
#include "ConePairs.h"
#include "CrossFieldTools.h"
#include "TriangleTopology.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

std::string lcParametrizationSettingsLine(const LcParametrizationQuality& q)
{
    std::ostringstream line;
    line << q.maxLocalIterations << ' ' << q.maxCgIterations << ' ' << q.maxLocalError << ' ' << q.maxCgError << ' '
         << q.roundingThreshold << ' ' << q.level;
    return line.str();
}

double lcParametrizationEdgeLength(const float extents[3], double area, int faceCount, double storedLength)
{
    const float dx = extents[0], dy = extents[1], dz = extents[2];
    const float boxArea = 2.0f * (dx * dy + dz * dy + dx * dz);
    if (!(boxArea > 0) || !std::isfinite(boxArea) || !(area > 0) || !std::isfinite(area))
        return 0;
    const double start = faceCount >= 1 ? std::sqrt(double(boxArea) / faceCount) : storedLength;
    const float ratio = std::sqrt(boxArea) / std::sqrt(float(area));
    const double length = start / ratio;
    return std::isfinite(length) && length > 0 ? length : 0;
}

double lcSurfaceArea(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F)
{
    double area = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
    {
        const int a = F(f, 0), b = F(f, 1), c = F(f, 2);
        if (std::min({a, b, c}) < 0 || std::max({a, b, c}) >= V.rows())
            continue;
        const Eigen::Vector3d p = V.row(a).transpose(), q = V.row(b).transpose(), r = V.row(c).transpose();
        area += 0.5 * (q - p).cross(r - p).norm();
    }
    return area;
}

namespace
{
// Opposite cones nearer than this many grid units (along edges) are cancelled.
constexpr double kConePairUnits = 1.0;
}  // namespace

LcSolveStatus lcParametrize(const LcParametrizationInput& in, LcParametrizationResult& out)
{
    const auto start = std::chrono::steady_clock::now();
    const int n = int(in.V.rows()), m = int(in.F.rows());
    if (m == 0 || n == 0)
        return LcSolveStatus::EmptyInput;
    if (in.fieldDir1.rows() != m || in.fieldDir2.rows() != m || in.fieldDir1.cols() != 3 || in.fieldDir2.cols() != 3)
        return LcSolveStatus::EmptyInput;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(in.boxExtents[i]))
            return LcSolveStatus::NonFiniteInput;
    if (!std::isfinite(in.area) || !std::isfinite(in.targetEdgeLength))
        return LcSolveStatus::NonFiniteInput;
    const double l = lcParametrizationEdgeLength(in.boxExtents, in.area, in.targetFaceCount, in.targetEdgeLength);
    if (!(l > 0))
        return LcSolveStatus::EmptyInput;
    // The map is solved on the deformed mesh, whose overall size the
    // deformation does not keep: thin parts and loose pieces shrink or turn
    // while the bounding box hardly changes. Sizing the map by the box would
    // then miss the face count by the shrinkage of the area (a third of the
    // quads on a scan of many pieces); sizing it by the area gives the
    // deformed surface as many cells of side l as the rest surface has,
    // and leaves an undeformed mesh at exactly 1 / l.
    const double deformedArea = lcSurfaceArea(in.V, in.F);
    if (!std::isfinite(deformedArea))
        return LcSolveStatus::NonFiniteInput;
    if (!(deformedArea > 0))
        return LcSolveStatus::EmptyInput;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int v = in.F(f, k);
            if (v < 0 || v >= n)
                return LcSolveStatus::EmptyInput;
            for (int c = 0; c < 3; ++c)
                lo[c] = std::min(lo[c], in.V(v, c)), hi[c] = std::max(hi[c], in.V(v, c));
        }
    const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                      (hi[2] - lo[2]) * (hi[2] - lo[2]));
    // The map divides the gradient size by the diagonal of the vertices it is given.
    const double gradientSize = diagonal * std::sqrt(in.area / deformedArea) / l;

    LcTriangleTopology topology;
    if (!lcBuildTriangleTopology(in.F, n, topology))
        return LcSolveStatus::EmptyInput;
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            if (!in.V.row(in.F(f, k)).allFinite())
                return LcSolveStatus::NonFiniteInput;

    LcCrossFieldCut cut;
    lcCutCrossField(in.V, in.F, topology, in.fieldDir1, in.fieldDir2, cut);
    if (in.cancel && in.cancel->load())
        return LcSolveStatus::Cancelled;

    // With hard features the work mesh is not smoothed and its field holds
    // many opposite cones closer than a grid unit, which cannot both be grid
    // points without folding the map between them, and nothing smooths the
    // quads afterwards: such pairs are cancelled before the seams of the
    // hard edges are added. (A smoothed work mesh has few such pairs, and
    // the quad smoothing does better with their cones kept.)
    int cancelledPairs = 0;
    if (in.useHardFeatures)
    {
        std::vector<std::array<int, 2>> keepSides = in.featureEdges;
        keepSides.insert(keepSides.end(), in.hardEdgeCorners.begin(), in.hardEdgeCorners.end());
        cancelledPairs =
            lcCancelConePairs(in.V, topology, std::sqrt(in.area / deformedArea) / l, kConePairUnits, keepSides, cut);
    }

    Eigen::MatrixXi seams = cut.seams;
    if (in.useHardFeatures)
        for (const std::array<int, 2>& side : in.hardEdgeCorners)
        {
            if (side[0] < 0 || side[0] >= m || side[1] < 0 || side[1] > 2)
                continue;
            seams(side[0], side[1]) = 1;
            // The cut is an edge: the triangle across gets it too.
            const int g = topology.faceAdjacency(side[0], side[1]);
            if (g >= 0)
                seams(g, topology.faceAdjacencySide(side[0], side[1])) = 1;
        }
    const double crossFieldSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int singularVertices = 0;
    for (char s : cut.singular)
        singularVertices += s;
    LcIntegerGridMapInput map;
    // A field with few cones is followable only on the surface flattened
    // towards them; without the scale its map folds near the cones.
    lcConeMetricScale(in.V, in.F, topology, cut.quarterIndex, map.faceScale);
    // The map's factorisation is the peak of the call: what the cut and the
    // topology hold moves into its input or goes back first.
    topology = LcTriangleTopology();
    map.V = in.V;
    map.F = in.F;
    map.dir1 = std::move(cut.dir1);
    map.dir2 = std::move(cut.dir2);
    map.mismatch = std::move(cut.mismatch);
    map.singular = std::move(cut.singular);
    map.seams = std::move(seams);
    map.featureEdges = in.featureEdges;
    map.validField = std::move(cut.validField);
    cut = LcCrossFieldCut();
    map.gradientSize = gradientSize;
    LcMixedIntegerSettings settings;
    settings.maxLocalIterations = in.quality.maxLocalIterations;
    settings.maxCgIterations = in.quality.maxCgIterations;
    settings.maxLocalError = in.quality.maxLocalError;
    settings.maxCgError = in.quality.maxCgError;
    settings.roundingThreshold = in.quality.roundingThreshold;
    settings.cancel = in.cancel;
    settings.roundIntegers = in.roundIntegers;
    Eigen::MatrixXd uv;
    Eigen::MatrixXi uvFaces;
    LcIntegerGridMapReport report;
    const LcSolveStatus status = lcIntegerGridMap(map, settings, uv, uvFaces, &report);
    if (status != LcSolveStatus::Done)
        return status;

    out.uv = std::move(uv);
    out.uvFaces = std::move(uvFaces);
    out.seams = std::move(map.seams);
    out.fieldDir1 = std::move(map.dir1);
    out.fieldDir2 = std::move(map.dir2);
    out.targetEdgeLength = l;
    out.settingsLine = lcParametrizationSettingsLine(in.quality);
    out.singularVertices = singularVertices;
    out.map = report;
    out.cancelledConePairs = cancelledPairs;
    out.crossFieldSeconds = crossFieldSeconds;
    return LcSolveStatus::Done;
}
