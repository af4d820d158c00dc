// Quality and speed of whole retopology runs (work mesh, field,
// parametrisation, extraction, smoothing) on real scans and analytic shapes,
// measured on the result: share of quads, face count against the target,
// valence histogram, Euler characteristic and manifoldness, scaled Jacobian,
// corner-angle deviation, flipped quads and the symmetric sampled Hausdorff
// distance to the scan, checked by CGAL's self-intersection test and its
// approximate Hausdorff distance; the time of every step; an output hash on
// one and on all threads. Peers in the same run, same input: our quadric
// decimator and OpenMesh's DecimaterT at twice the face count (triangles)
// and the remesher's pure-quad mode at the same target, their Hausdorff
// distance measured the same way, and the bare hierarchy's closest-point
// queries beside the quad smoothing's passes.
//
//   retopo_quality_bench --quick   the shipped bunny at 5k, "Medium", where its
//                                  distance comes from stage by stage, hash
//   retopo_quality_bench           + 10k, "Very High", the 1.1M bunny,
//                                  Wuson, spider, sphereWithHole, torus,
//                                  cube-sphere
//   retopo_quality_bench --full    + 20k, hard features at 90°, 4.5M bunny
//   retopo_quality_bench --10k     the shipped bunny at 10k, "Medium", with
//                                  peers and the distance stage by stage
//                                  (and whether the quads bridge a crease at
//                                  the scan point farthest from them; the
//                                  quad side asked, deformed and mapped there)
//   retopo_quality_bench --20k     the shipped bunny at 20k, "Medium"
//   retopo_quality_bench --hard    the shipped bunny at 10k, "Medium", hard
//                                  features at 90° (with --stages: where its
//                                  irregular vertices sit: cones, folds of
//                                  the map, feature-line ends; the field's
//                                  cones before and after the deformation,
//                                  also by rings from the constrained
//                                  triangles, with the field's turn there;
//                                  the quads with a poor corner, whether
//                                  another quad has their four corners and
//                                  how far the map turns around a corner on
//                                  a work vertex; the distance
//                                  after each part of the extraction step and
//                                  where its far points sit; the pieces of the
//                                  work mesh the quads miss most, with their
//                                  map there; whether every hard side lies
//                                  on a grid line, where the map turns round
//                                  a hard-edge vertex other than the surface
//                                  does, and the same for the map solved
//                                  again with nothing rounded)
//   retopo_quality_bench --hard Wuson   the named models (Wuson, spider,
//                                  sphereWithHole) in place of the bunny
//   retopo_quality_bench --10k Wuson    the same without hard features (with
//                                  --stages: stage by stage and the worst
//                                  quads; with --hash: the output hash)
//   --at=N                         the target of --10k and --hard instead of 10k
//   --hash                         with --10k and --hard: the output hash on one and
//                                  on all threads
//   retopo_quality_bench --1.1M    the bunny refined to 1.1M, 10k, "Medium"
//                                  and "Very High"
//   retopo_quality_bench --4.5M    the bunny refined to 4.5M, 10k, "Medium"
//   retopo_quality_bench --spread  the shipped bunny at five targets about 5k
//                                  and about 10k: the rows and their medians
//   retopo_quality_bench --spread-hard   the same about 10k, hard features
//   ... [name ...]                 only the inputs whose name holds one of these
//   ... --stages                   the other inputs stage by stage too

#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "objects/referencemesh/objectfeatures/remesh/RemeshEngine.h"
#include "objects/referencemesh/objectfeatures/retopologize/RetopoSteps.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/ConeMetricScale.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/CrossFieldTools.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/FieldSingularities.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/Parametrization.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/QuadExtractor.h"
#include "common/LcEigenMesh.h"
#include "spatial/MeshBVH.h"

#include "support/BenchAssimp.h"
#include "support/BenchMeshes.h"
#include "support/BenchRetopo.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Step times and the counts the pipeline logs.
class TimingSink : public RetopoSink
{
public:
    std::vector<std::pair<std::string, double>> steps;
    std::vector<std::string> lines;
    std::vector<Clock::time_point> lineTimes;   // when each line came
    std::string label;
    Clock::time_point start;
    void log(const std::string& line) override
    {
        lines.push_back(line);
        lineTimes.push_back(Clock::now());
    }
    // Seconds from the last line `from` to the first line `to` after it, or -1.
    double between(const std::string& from, const std::string& to) const
    {
        for (size_t i = lines.size(); i-- > 0;)
            if (lines[i] == from)
                for (size_t j = i + 1; j < lines.size(); ++j)
                    if (lines[j] == to)
                        return std::chrono::duration<double>(lineTimes[j] - lineTimes[i]).count();
        return -1.0;
    }
    void alert(const std::string& line) override { log("alert: " + line); }
    void startStepTimer(const std::string& l) override
    {
        if (!label.empty())
            steps.emplace_back(label, seconds(start));   // a step without an end line: up to the next label
        label = l;
        start = Clock::now();
    }
    void logStepTime() override
    {
        steps.emplace_back(label, seconds(start));
        label.clear();
    }
    // The number of the last line "<prefix> <number>", or -1.
    long lastCount(const std::string& prefix) const
    {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind(prefix + " ", 0) == 0)
                return std::atol(it->c_str() + prefix.size() + 1);
        return -1;
    }
};

// A torus of radii 1 and 0.35, closed (χ = 0).
bench::Mesh torus(int around, int tube)
{
    bench::Mesh m;
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j)
        {
            const double a = 2 * M_PI * i / around, b = 2 * M_PI * j / tube;
            const double r = 1.0 + 0.35 * std::cos(b);
            m.positions.insert(m.positions.end(),
                               {float(r * std::cos(a)), float(r * std::sin(a)), float(0.35 * std::sin(b))});
        }
    auto at = [&](int i, int j) { return uint32_t((i % around) * tube + (j % tube)); };
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j)
            m.faces.insert(m.faces.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1),
                                           at(i, j + 1)});
    return m;
}

// The cube's faces, k × k each, projected onto the unit sphere (χ = 2).
bench::Mesh cubeSphere(int k)
{
    bench::Mesh m;
    std::map<std::array<int, 3>, uint32_t> index;
    auto vertex = [&](int x, int y, int z) {
        const std::array<int, 3> key{x, y, z};
        const auto it = index.find(key);
        if (it != index.end())
            return it->second;
        const double p[3] = {2.0 * x / k - 1, 2.0 * y / k - 1, 2.0 * z / k - 1};
        const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const uint32_t id = m.vertexCount();
        m.positions.insert(m.positions.end(), {float(p[0] / l), float(p[1] / l), float(p[2] / l)});
        index[key] = id;
        return id;
    };
    // Each face: a fixed axis at 0 or k, two running axes oriented outwards.
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < k; ++j)
                {
                    auto corner = [&](int a, int b) {
                        int c[3];
                        c[axis] = side * k;
                        c[(axis + 1) % 3] = side ? a : b;
                        c[(axis + 2) % 3] = side ? b : a;
                        return vertex(c[0], c[1], c[2]);
                    };
                    const uint32_t p0 = corner(i, j), p1 = corner(i + 1, j), p2 = corner(i + 1, j + 1),
                                   p3 = corner(i, j + 1);
                    m.faces.insert(m.faces.end(), {p0, p1, p2, p0, p2, p3});
                }
    return m;
}

// CGAL's triangle meshes for its checks of a result (below).
using CgalMesh = CGAL::Surface_mesh<CGAL::Exact_predicates_inexact_constructions_kernel::Point_3>;

// A soup: a scan may be non-manifold; the soup's pieces keep its geometry,
// which is all the checks need.
CgalMesh cgalMeshOf(const Eigen::MatrixXd& V, const std::vector<std::vector<std::size_t>>& triangles)
{
    std::vector<CgalMesh::Point> points;
    for (Eigen::Index v = 0; v < V.rows(); ++v)
        points.emplace_back(V(v, 0), V(v, 1), V(v, 2));
    CgalMesh mesh;
    CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, triangles, mesh);
    return mesh;
}

size_t cgalSelfIntersections(const CgalMesh& mesh)
{
    std::vector<std::pair<CgalMesh::Face_index, CgalMesh::Face_index>> pairs;
    CGAL::Polygon_mesh_processing::self_intersections(mesh, std::back_inserter(pairs));
    return pairs.size();
}

// A scan as CGAL's mesh, with its own crossing pairs (-1 for scans too large
// to count).
struct CgalScan
{
    CgalMesh mesh;
    long pairs = -1;
};

// Distances from points to a triangle mesh through the program's hierarchy.
struct Surface
{
    MeshBVH bvh;
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    double diagonal = 0.0;
    Surface(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces) : V(vertices), F(faces)
    {
        buildMeshBVH(&bvh, V, F);
        diagonal = (V.colwise().maxCoeff() - V.colwise().minCoeff()).norm();
    }
    ~Surface() { destroyMeshBVH(&bvh); }
    // Built at the first check of a result on this scan and kept: the scan
    // is measured beside several results.
    const CgalScan& cgal() const
    {
        if (!cgalScan)
        {
            std::vector<std::vector<std::size_t>> triangles;
            for (Eigen::Index f = 0; f < F.rows(); ++f)
                triangles.push_back({std::size_t(F(f, 0)), std::size_t(F(f, 1)), std::size_t(F(f, 2))});
            cgalScan = std::make_unique<CgalScan>();
            cgalScan->mesh = cgalMeshOf(V, triangles);
            if (F.rows() <= 200000 && !cgalScan->mesh.is_empty())
                cgalScan->pairs = long(cgalSelfIntersections(cgalScan->mesh));
        }
        return *cgalScan;
    }
    mutable std::unique_ptr<CgalScan> cgalScan;
    double distance(const Eigen::Vector3d& p, uint32_t* face = nullptr) const
    {
        Eigen::Vector3f closest;
        uint32_t f = 0;
        if (!bvh.bvh->find_nearest(p.cast<float>(), closest, f))
            return INFINITY;
        if (face)
            *face = f;
        return (closest.cast<double>() - p).norm();
    }
    Eigen::Vector3d normal(uint32_t f) const
    {
        const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
        return (b - a).cross(c - a).normalized();
    }
    // Whether a triangle facing along `n` lies within `reach` of p (every
    // triangle tried: for the few quads that face against the scan).
    bool facesWithin(const Eigen::Vector3d& p, const Eigen::Vector3d& n, double reach) const
    {
        for (Eigen::Index f = 0; f < F.rows(); ++f)
        {
            const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
            const Eigen::Vector3d m = (b - a).cross(c - a);
            if (!(m.dot(n) > 0.0) || !(pointTriangle(p, a, b, c) <= reach))
                continue;
            return true;
        }
        return false;
    }
    // The distance from p to the nearest triangle facing along `n`.
    double nearestFacing(const Eigen::Vector3d& p, const Eigen::Vector3d& n) const
    {
        double best = INFINITY;
        for (Eigen::Index f = 0; f < F.rows(); ++f)
        {
            const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
            if ((b - a).cross(c - a).dot(n) > 0.0)
                best = std::min(best, pointTriangle(p, a, b, c));
        }
        return best;
    }
    // Distance from p to the triangle abc.
    static double pointTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                const Eigen::Vector3d& c)
    {
        const Eigen::Vector3d m = (b - a).cross(c - a);
        if (m.squaredNorm() > 0.0)
        {
            // Inside the prism over the triangle: the distance to its plane.
            const Eigen::Vector3d u = m.normalized();
            const Eigen::Vector3d q = p - u * u.dot(p - a);
            if ((b - a).cross(q - a).dot(m) >= 0.0 && (c - b).cross(q - b).dot(m) >= 0.0 &&
                (a - c).cross(q - c).dot(m) >= 0.0)
                return std::abs(u.dot(p - a));
        }
        auto segment = [&p](const Eigen::Vector3d& x, const Eigen::Vector3d& y) {
            const Eigen::Vector3d d = y - x;
            const double t = d.squaredNorm() > 0.0 ? std::clamp((p - x).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
            return (x + t * d - p).norm();
        };
        return std::min({segment(a, b), segment(b, c), segment(c, a)});
    }
};

// Symmetric sampled distance between a polygon mesh (given as its triangles
// and sample points) and the scan: max and mean over both directions.
struct Hausdorff
{
    double max = 0.0, mean = 0.0;
    // The two one-sided maxima: from the result's samples to the scan, and
    // from the scan's vertices to the result.
    double resultToScan = 0.0, scanToResult = 0.0;
    // Where the scan is farthest from the result, and the share of the scan's
    // sampled vertices beyond 0.5 % and 1 % of the diagonal.
    Eigen::Vector3d worstScanPoint = Eigen::Vector3d::Zero();
    // The result's sample farthest from the scan.
    Eigen::Vector3d worstResultPoint = Eigen::Vector3d::Zero();
    double scanBeyondHalf = 0.0, scanBeyondOne = 0.0;
};

Hausdorff hausdorff(const Surface& scan, const Surface& result, const std::vector<Eigen::Vector3d>& resultSamples)
{
    std::vector<double> toScan(resultSamples.size());
    tbb::parallel_for(size_t(0), resultSamples.size(), [&](size_t i) { toScan[i] = scan.distance(resultSamples[i]); });
    // Scan vertices, at most 300k of them, evenly strided.
    const size_t n = size_t(scan.V.rows()), stride = std::max<size_t>(1, n / 300000);
    std::vector<double> toResult((n + stride - 1) / stride);
    tbb::parallel_for(size_t(0), toResult.size(), [&](size_t i) {
        toResult[i] = result.distance(scan.V.row(Eigen::Index(i * stride)).transpose());
    });
    Hausdorff h;
    double sum = 0.0;
    for (size_t i = 0; i < toScan.size(); ++i)
    {
        if (toScan[i] > h.resultToScan)
            h.resultToScan = toScan[i], h.worstResultPoint = resultSamples[i];
        sum += toScan[i];
    }
    size_t worst = 0, beyondHalf = 0, beyondOne = 0;
    for (size_t i = 0; i < toResult.size(); ++i)
    {
        const double d = toResult[i];
        if (d > h.scanToResult)
            h.scanToResult = d, worst = i;
        beyondHalf += d > 0.005 * scan.diagonal;
        beyondOne += d > 0.01 * scan.diagonal;
        sum += d;
    }
    h.worstScanPoint = scan.V.row(Eigen::Index(worst * stride)).transpose();
    h.scanBeyondHalf = toResult.empty() ? 0.0 : double(beyondHalf) / double(toResult.size());
    h.scanBeyondOne = toResult.empty() ? 0.0 : double(beyondOne) / double(toResult.size());
    h.mean = sum / double(toScan.size() + toResult.size());
    h.max = std::max(h.resultToScan, h.scanToResult) / scan.diagonal;
    h.resultToScan /= scan.diagonal;
    h.scanToResult /= scan.diagonal;
    h.mean /= scan.diagonal;
    return h;
}

// Corners, face centres and edge midpoints of a polygon mesh.
std::vector<Eigen::Vector3d> samplesOf(const Eigen::MatrixXd& V, const std::vector<std::vector<int>>& faces)
{
    std::vector<Eigen::Vector3d> s;
    for (Eigen::Index v = 0; v < V.rows(); ++v)
        s.push_back(V.row(v).transpose());
    for (const auto& f : faces)
    {
        Eigen::Vector3d c = Eigen::Vector3d::Zero();
        for (size_t k = 0; k < f.size(); ++k)
        {
            c += V.row(f[k]).transpose();
            s.push_back(0.5 * (V.row(f[k]) + V.row(f[(k + 1) % f.size()])).transpose());
        }
        s.push_back(c / double(f.size()));
    }
    return s;
}

struct Quality
{
    size_t faces = 0, quads = 0;
    long euler = 0;
    size_t borderEdges = 0, nonManifoldEdges = 0, duplicateVertices = 0, unusedVertices = 0;
    // Border vertices with another border vertex within 1e-4 of the
    // bounding-box diagonal: cracks that a weld would close.
    size_t crackVertices = 0;
    std::map<int, size_t> valence;   // interior vertices; 7 stands for 7 and more
    size_t interior = 0;
    double minJacobian = 1.0, meanJacobian = 0.0, angleDeviation = 0.0;
    // Quads whose scaled Jacobian is below 0.2, and of them below 0.
    size_t poor = 0, inverted = 0;
    size_t flipped = 0, degenerate = 0;
    // Quads facing against most of their neighbours: folds of the result
    // itself, whatever way the scan's triangles face.
    size_t againstNeighbours = 0;
    // Of the flipped quads: those whose own scaled Jacobian is negative
    // (folded in themselves).
    size_t flippedFolded = 0;
    // ... and those that face with the scan at the points nearest at least
    // three of their corners: the centre of a quad across a part thinner
    // than the quad lies nearer the far side of the part.
    size_t flippedCentreOnly = 0;
    // ... and those with a scan triangle facing with them no farther from
    // their centre than the nearest one plus 0.1 % of the diagonal: the
    // scan faces both ways there (a part of about no thickness, two sheets
    // on one another), and which way it "faces" is only which was nearest.
    size_t flippedBothWays = 0;
    Hausdorff distance;
};

Quality measure(const LcEigenMesh& result, const Surface& scan)
{
    Quality q;
    const Eigen::Index n = Eigen::Index(result.numVertices);
    std::vector<std::vector<int>> faces;
    for (uint32_t f = 0; f < result.numFaces; ++f)
    {
        std::vector<int> corners(result.cornerCounts[f]);
        for (size_t k = 0; k < corners.size(); ++k)
            corners[k] = result.F(f, Eigen::Index(k));
        q.quads += corners.size() == 4;
        faces.push_back(corners);
    }
    q.faces = faces.size();
    const Eigen::MatrixXd V = result.V.topRows(n);
    std::map<std::pair<int, int>, int> edges;
    std::vector<char> used(size_t(n), 0);
    for (const auto& f : faces)
        for (size_t k = 0; k < f.size(); ++k)
        {
            const int a = f[k], b = f[(k + 1) % f.size()];
            ++edges[{std::min(a, b), std::max(a, b)}];
            used[size_t(a)] = 1;
        }
    std::vector<char> border(size_t(n), 0);
    std::vector<int> degree(size_t(n), 0);
    for (const auto& e : edges)
    {
        q.borderEdges += e.second == 1;
        q.nonManifoldEdges += e.second > 2;
        if (e.second == 1)
            border[size_t(e.first.first)] = border[size_t(e.first.second)] = 1;
        ++degree[size_t(e.first.first)];
        ++degree[size_t(e.first.second)];
    }
    long usedCount = 0;
    for (Eigen::Index v = 0; v < n; ++v)
    {
        usedCount += used[size_t(v)];
        q.unusedVertices += !used[size_t(v)];
        if (!used[size_t(v)] || border[size_t(v)])
            continue;
        ++q.interior;
        ++q.valence[std::min(degree[size_t(v)], 7)];
    }
    q.euler = usedCount - long(edges.size()) + long(faces.size());
    {
        std::vector<Eigen::Index> rim;
        for (Eigen::Index v = 0; v < n; ++v)
            if (border[size_t(v)])
                rim.push_back(v);
        const double reach = 1e-4 * scan.diagonal;
        for (Eigen::Index a : rim)
            for (Eigen::Index b : rim)
                if (a != b && (V.row(a) - V.row(b)).norm() <= reach)
                {
                    ++q.crackVertices;
                    break;
                }
    }
    {
        std::vector<std::array<double, 3>> sorted;
        for (Eigen::Index v = 0; v < n; ++v)
            sorted.push_back({V(v, 0), V(v, 1), V(v, 2)});
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i)
            q.duplicateVertices += sorted[i] == sorted[i - 1];
    }

    // Per quad: scaled Jacobian (least over its corners), corner angles, and
    // its normal against the scan's at the point nearest its centre.
    double jacobianSum = 0.0, angleSum = 0.0;
    size_t corners = 0, counted = 0;
    for (const auto& f : faces)
    {
        if (f.size() != 4)
            continue;
        Eigen::Vector3d p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = V.row(f[size_t(k)]).transpose();
        const Eigen::Vector3d normalSum = (p[2] - p[0]).cross(p[3] - p[1]);
        if (!(normalSum.norm() > 0.0))
        {
            ++q.degenerate;
            continue;
        }
        const Eigen::Vector3d normal = normalSum.normalized();
        double least = 1.0;
        for (int k = 0; k < 4; ++k)
        {
            const Eigen::Vector3d e1 = p[(k + 1) % 4] - p[k], e2 = p[(k + 3) % 4] - p[k];
            const double l = e1.norm() * e2.norm();
            if (!(l > 0.0))
            {
                least = -1.0;
                continue;
            }
            least = std::min(least, e1.cross(e2).dot(normal) / l);
            angleSum += std::abs(std::acos(std::clamp(e1.dot(e2) / l, -1.0, 1.0)) * 180.0 / M_PI - 90.0);
            ++corners;
        }
        q.minJacobian = std::min(q.minJacobian, least);
        q.poor += least < 0.2;
        q.inverted += least < 0.0;
        jacobianSum += least;
        ++counted;
        uint32_t nearest = 0;
        const Eigen::Vector3d centre = 0.25 * (p[0] + p[1] + p[2] + p[3]);
        const double centreDistance = scan.distance(centre, &nearest);
        if (std::isfinite(centreDistance) && normal.dot(scan.normal(nearest)) < 0.0)
        {
            ++q.flipped;
            q.flippedBothWays += scan.facesWithin(centre, normal, centreDistance + 1e-3 * scan.diagonal);
            q.flippedFolded += least < 0.0;
            int agreeing = 0;
            for (int k = 0; k < 4; ++k)
            {
                uint32_t at = 0;
                agreeing += std::isfinite(scan.distance(p[k], &at)) && normal.dot(scan.normal(at)) > 0.0;
            }
            q.flippedCentreOnly += agreeing >= 3;
        }
    }
    {
        std::vector<Eigen::Vector3d> normals(faces.size(), Eigen::Vector3d::Zero());
        std::map<std::pair<int, int>, std::vector<size_t>> sideFaces;
        for (size_t f = 0; f < faces.size(); ++f)
        {
            if (faces[f].size() != 4)
                continue;
            const auto& c = faces[f];
            const Eigen::Vector3d d0 = (V.row(c[2]) - V.row(c[0])).transpose(), d1 = (V.row(c[3]) - V.row(c[1])).transpose();
            normals[f] = d0.cross(d1);
            for (size_t k = 0; k < 4; ++k)
                sideFaces[{std::min(c[k], c[(k + 1) % 4]), std::max(c[k], c[(k + 1) % 4])}].push_back(f);
        }
        std::vector<int> against(faces.size(), 0), beside(faces.size(), 0);
        for (const auto& side : sideFaces)
            if (side.second.size() == 2)
            {
                const size_t a = side.second[0], b = side.second[1];
                const bool opposite = normals[a].dot(normals[b]) < 0.0;
                against[a] += opposite, against[b] += opposite;
                ++beside[a], ++beside[b];
            }
        for (size_t f = 0; f < faces.size(); ++f)
            q.againstNeighbours += beside[f] > 0 && 2 * against[f] > beside[f];
    }
    q.meanJacobian = counted ? jacobianSum / double(counted) : 0.0;
    q.angleDeviation = corners ? angleSum / double(corners) : 0.0;

    Eigen::MatrixXi triangles(0, 3);
    std::vector<Eigen::RowVector3i> rows;
    for (const auto& f : faces)
        for (size_t k = 1; k + 1 < f.size(); ++k)
            rows.emplace_back(f[0], f[k], f[k + 1]);
    triangles.resize(Eigen::Index(rows.size()), 3);
    for (size_t i = 0; i < rows.size(); ++i)
        triangles.row(Eigen::Index(i)) = rows[i];
    if (triangles.rows() > 0)
    {
        const Surface resultSurface(V, triangles);
        q.distance = hausdorff(scan, resultSurface, samplesOf(V, faces));
    }
    return q;
}

// A peer's triangles, measured the same way as the result.
Hausdorff triangleDistance(const Surface& scan, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F)
{
    std::vector<std::vector<int>> faces;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        faces.push_back({F(f, 0), F(f, 1), F(f, 2)});
    const Surface s(V, F);
    return hausdorff(scan, s, samplesOf(V, faces));
}

Hausdorff ourDecimator(const bench::Mesh& in, const Surface& scan, int target, double& time)
{
    const auto t = Clock::now();
    QuadricDecimator d;
    d.reserve(int(in.vertexCount()), int(in.triangleCount()));
    for (uint32_t v = 0; v < in.vertexCount(); ++v)
        d.addVertex(in.positions[3 * v], in.positions[3 * v + 1], in.positions[3 * v + 2], 0.0f);
    for (uint32_t f = 0; f < in.triangleCount(); ++f)
        d.addTriangle(int(in.faces[3 * f]), int(in.faces[3 * f + 1]), int(in.faces[3 * f + 2]));
    d.iterations = 200;
    d.updatePeriod = 5;
    d.decimate(target);
    time = seconds(t);
    Eigen::MatrixXd V(d.vertexCount, 3);
    for (int v = 0; v < d.vertexCount; ++v)
        V.row(v) << d.vertices[size_t(v)].x, d.vertices[size_t(v)].y, d.vertices[size_t(v)].z;
    std::vector<Eigen::RowVector3i> rows;
    for (int f = 0; f < d.triangleCount; ++f)
        if (!d.triangles[size_t(f)].deleted)
            rows.emplace_back(d.triangles[size_t(f)].v[0], d.triangles[size_t(f)].v[1], d.triangles[size_t(f)].v[2]);
    Eigen::MatrixXi F(Eigen::Index(rows.size()), 3);
    for (size_t i = 0; i < rows.size(); ++i)
        F.row(Eigen::Index(i)) = rows[i];
    return triangleDistance(scan, V, F);
}

Hausdorff openMeshDecimater(const bench::Mesh& in, const Surface& scan, int target, double& time)
{
    using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;
    const auto t = Clock::now();
    OMesh m;
    std::vector<OMesh::VertexHandle> handles(in.vertexCount());
    for (uint32_t v = 0; v < in.vertexCount(); ++v)
        handles[v] = m.add_vertex(OMesh::Point(in.positions[3 * v], in.positions[3 * v + 1], in.positions[3 * v + 2]));
    for (uint32_t f = 0; f < in.triangleCount(); ++f)
        m.add_face(handles[in.faces[3 * f]], handles[in.faces[3 * f + 1]], handles[in.faces[3 * f + 2]]);
    OpenMesh::Decimater::DecimaterT<OMesh> decimater(m);
    OpenMesh::Decimater::ModQuadricT<OMesh>::Handle quadric;
    decimater.add(quadric);
    decimater.module(quadric).unset_max_err();
    decimater.initialize();
    decimater.decimate_to_faces(0, size_t(target));
    m.garbage_collection();
    time = seconds(t);
    Eigen::MatrixXd V(Eigen::Index(m.n_vertices()), 3);
    for (const auto& v : m.vertices())
    {
        const auto p = m.point(v);
        V.row(v.idx()) << p[0], p[1], p[2];
    }
    Eigen::MatrixXi F(Eigen::Index(m.n_faces()), 3);
    for (const auto& f : m.faces())
    {
        int k = 0;
        for (const auto& v : m.fv_range(f))
            F(f.idx(), k++) = v.idx();
    }
    return triangleDistance(scan, V, F);
}

// The remesher's pure-quad mode at the same target (hard features: its
// creases at the same 90 degrees), its output measured as ours.
struct RemeshPeer
{
    bool ran = false;
    size_t faces = 0, irregular = 0;
    double time = 0.0;
    Hausdorff distance;
};

RemeshPeer remesherPeer(const bench::Mesh& in, const Surface& scan, int target, bool hardFeatures)
{
    RemeshPeer peer;
    MatrixXu F(3, in.triangleCount());
    Eigen::MatrixXf V(3, in.vertexCount());
    for (uint32_t f = 0; f < in.triangleCount(); ++f)
        for (int k = 0; k < 3; ++k)
            F(k, f) = in.faces[3 * size_t(f) + size_t(k)];
    for (uint32_t v = 0; v < in.vertexCount(); ++v)
        for (int k = 0; k < 3; ++k)
            V(k, v) = in.positions[3 * size_t(v) + size_t(k)];
    RemeshOptions o;
    o.target_faces = target;
    o.quads = true;
    o.allow_triangles = false;
    o.crease_angle = hardFeatures ? 90.0f : 0.0f;
    const auto t = Clock::now();
    RemeshResult r;
    try
    {
        r = remesh_mesh(F, V, o);
    }
    catch (const std::exception& e)
    {
        std::printf("  remesher peer failed: %s\n", e.what());
        return peer;
    }
    peer.time = seconds(t);
    Eigen::MatrixXi quads(Eigen::Index(r.polygons.size()), 4);
    for (size_t f = 0; f < r.polygons.size(); ++f)
    {
        if (r.polygons[f].size() != 4)
        {
            std::printf("  remesher peer: a face of %zu corners in pure-quad mode\n", r.polygons[f].size());
            return peer;
        }
        for (int k = 0; k < 4; ++k)
            quads(Eigen::Index(f), k) = int(r.polygons[f][size_t(k)]);
    }
    LcEigenMesh mesh;
    fillQuadMesh(r.positions.transpose().cast<double>(), quads, mesh);
    const Quality q = measure(mesh, scan);
    peer.ran = true;
    peer.faces = q.faces;
    for (const auto& v : q.valence)
        peer.irregular += v.first != 4 ? v.second : 0;
    peer.distance = q.distance;
    return peer;
}

// CGAL's own answers on the same result, as a check of ours: the pairs of
// the quads' triangles (each quad split along one diagonal) that intersect
// other than at a shared corner or side, and its approximate symmetric
// Hausdorff distance to the scan (200k points sampled on each side).
struct CgalCheck
{
    size_t intersectingPairs = 0;
    // The scan's own pairs (a result that follows a scan whose pieces pass
    // through one another does too); -1 for scans too large to count.
    long scanPairs = -1;
    double hausdorff = 0.0;   // over the scan's diagonal
};

CgalCheck cgalCheck(const LcEigenMesh& result, const Surface& scan)
{
    std::vector<std::vector<std::size_t>> triangles;
    for (uint32_t f = 0; f < result.numFaces; ++f)
    {
        const std::size_t a = std::size_t(result.F(f, 0)), b = std::size_t(result.F(f, 1)),
                          c = std::size_t(result.F(f, 2));
        triangles.push_back({a, b, c});
        if (result.cornerCounts[f] == 4)
            triangles.push_back({a, c, std::size_t(result.F(f, 3))});
    }
    CgalCheck check;
    const CgalMesh quads = cgalMeshOf(result.V.leftCols(3), triangles);
    const CgalScan& scanSide = scan.cgal();
    if (quads.is_empty() || scanSide.mesh.is_empty())
        return check;
    check.intersectingPairs = cgalSelfIntersections(quads);
    check.scanPairs = scanSide.pairs;
    check.hausdorff = CGAL::Polygon_mesh_processing::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(
                          quads, scanSide.mesh, CGAL::parameters::number_of_points_on_faces(200000),
                          CGAL::parameters::number_of_points_on_faces(200000)) /
                      scan.diagonal;
    return check;
}

// The input's own shape, to read the result's rows against: pieces, Euler
// characteristic, border edges, border vertices with another within 1e-4 of
// the diagonal (cracks between pieces the scan already has), and triangle
// sides run twice the same way (pieces whose triangles face both ways, where
// a quad can only face one).
void printInputFacts(const bench::Mesh& mesh, const Surface& scan)
{
    const uint32_t n = mesh.vertexCount(), m = mesh.triangleCount();
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    std::vector<uint32_t> parent(n);
    for (uint32_t v = 0; v < n; ++v)
        parent[v] = v;
    auto find = [&parent](uint32_t v) {
        while (parent[v] != v)
            v = parent[v] = parent[parent[v]];
        return v;
    };
    std::vector<char> used(n, 0);
    for (uint32_t f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t a = mesh.faces[3 * f + k], b = mesh.faces[3 * f + (k + 1) % 3];
            ++directed[{a, b}];
            used[a] = 1;
            parent[find(a)] = find(b);
        }
    std::map<std::pair<uint32_t, uint32_t>, int> sides;
    size_t sameWay = 0;
    for (const auto& d : directed)
    {
        sides[{std::min(d.first.first, d.first.second), std::max(d.first.first, d.first.second)}] += d.second;
        sameWay += size_t(d.second - 1);
    }
    size_t borderEdges = 0;
    std::vector<uint32_t> rim;
    std::vector<char> onRim(n, 0);
    for (const auto& e : sides)
        if (e.second == 1)
        {
            ++borderEdges;
            for (uint32_t v : {e.first.first, e.first.second})
                if (!onRim[v])
                    onRim[v] = 1, rim.push_back(v);
        }
    size_t twins = 0;
    const float reach = float(1e-4 * scan.diagonal);
    for (uint32_t a : rim)
        for (uint32_t b : rim)
        {
            const float dx = mesh.positions[3 * a] - mesh.positions[3 * b],
                        dy = mesh.positions[3 * a + 1] - mesh.positions[3 * b + 1],
                        dz = mesh.positions[3 * a + 2] - mesh.positions[3 * b + 2];
            if (a != b && std::sqrt(dx * dx + dy * dy + dz * dz) <= reach)
            {
                ++twins;
                break;
            }
        }
    long usedCount = 0;
    std::map<uint32_t, int> pieces;
    for (uint32_t v = 0; v < n; ++v)
        if (used[v])
            ++usedCount, pieces[find(v)] = 1;
    std::printf("  | input: pieces %zu | chi %ld | border edges %zu | border vertices with a twin within 1e-4 diagonal %zu "
                "| triangle sides run twice the same way %zu |\n",
                pieces.size(), usedCount - long(sides.size()) + long(m), borderEdges, twins, sameWay);
}

uint64_t hashOf(const LcEigenMesh& mesh)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    };
    for (uint32_t v = 0; v < mesh.numVertices; ++v)
        for (int c = 0; c < 3; ++c)
        {
            const double x = mesh.V(v, c);
            mix(&x, sizeof x);
        }
    for (uint32_t f = 0; f < mesh.numFaces; ++f)
        for (uint32_t k = 0; k < mesh.cornerCounts[f]; ++k)
        {
            const int i = mesh.F(f, k);
            mix(&i, sizeof i);
        }
    return h;
}

struct Run
{
    RetopoRun status;
    LcEigenMesh result;
    TimingSink sink;
    double time = 0.0;
    Eigen::MatrixXd workVertices;
    Eigen::MatrixXi workFaces;
    // The work surface before its smoothing, which the quad smoothing
    // projects onto, and the field's cones (work vertices).
    Eigen::MatrixXd projectedVertices;
    std::vector<int> cones;
    double targetEdgeLength = 0.0;
};

// quality: 0 "Very High" .. 3 "Low".
void retopologize(const bench::Mesh& mesh, int target, int quality, bool hardFeatures, Run& run)
{
    const RetopoInput input = bench::toRetopoInput(mesh);
    bench::RetopoTableSettings settings;
    settings.values = {{"retopologize_numFaces", double(target)},
                       {"retopologize_numFacesMult", 3},
                       {"retopologize_quality", double(quality)},
                       {"retopologize_smoothSteps", 2},
                       {"retopologize_adaptive", 1},
                       {"retopologize_adaptiveMultiplier", 1},
                       {"retopologize_adaptiveSmoothSteps", 2},
                       {"retopologize_curvatureThresh", 50},
                       {"retopologize_sanityCheck", 1},
                       {"retopologize_finalSmooth", 1},
                       {"retopologize_finalSmoothFactor", 1},
                       {"retopologize_useHardFeatures", hardFeatures ? 1.0 : 0.0},
                       {"retopologize_useHardFeaturesAngle", 90}};
    RetopoState state;
    state.settings = &settings;
    state.sink = &run.sink;
    state.input = &input;
    state.qualityLevels = retopoQualityLevels();
    const auto t = Clock::now();
    run.status = runRetopology(state, run.result, [](int) {});
    run.time = seconds(t);
    run.sink.startStepTimer("");   // closes a step without an end line
    run.workVertices = state.workVertices;
    run.workFaces = state.workFaces;
    if (state.workBVH)
        run.projectedVertices = state.workBVH->vertices.transpose().cast<double>();
    run.cones = state.singularVertices;
    run.targetEdgeLength = state.targetEdgeLength;
}

const char* qualityName(int quality)
{
    static const char* const names[] = {"Very High", "High", "Medium", "Low"};
    return quality >= 0 && quality < 4 ? names[quality] : "?";
}

void report(const char* name, const bench::Mesh& mesh, const Surface& scan, int target, int quality, bool hardFeatures,
            bool peers)
{
    Run run;
    retopologize(mesh, target, quality, hardFeatures, run);
    std::printf("\n%s (%u triangles), target %d, \"%s\", hard features %s: %.2f s\n", name, mesh.triangleCount(),
                target, qualityName(quality), hardFeatures ? "90" : "off", run.time);
    if (run.status.status != RetopoStatus::Ok)
    {
        std::printf("  FAILED: %s\n", run.status.failure.c_str());
        return;
    }
    for (const auto& step : run.sink.steps)
        if (!step.first.empty())
            std::printf("    %-22s %.3f s\n", step.first.c_str(), step.second);
    printInputFacts(mesh, scan);
    const Quality q = measure(run.result, scan);
    const long singular = run.sink.lastCount("S");
    size_t irregular = 0;
    for (const auto& v : q.valence)
        irregular += v.first != 4 ? v.second : 0;
    std::printf("  | faces %zu (%.1f%% of target) | quads %.2f%% | non-quad cells %d |\n", q.faces,
                100.0 * double(q.faces) / target, q.faces ? 100.0 * double(q.quads) / double(q.faces) : 0.0,
                run.status.nonQuadCells);
    std::printf("  | valence (interior %zu):", q.interior);
    for (const auto& v : q.valence)
        std::printf(" %s%d: %.2f%%", v.first == 7 ? ">=" : "", v.first, 100.0 * double(v.second) / double(q.interior));
    std::printf(" | irregular %zu vs field S %ld (ratio %.2f) |\n", irregular, singular,
                singular > 0 ? double(irregular) / double(singular) : 0.0);
    std::printf("  | chi %ld | border edges %zu | non-manifold edges %zu | duplicate vertices %zu | unused vertices "
                "%zu | border vertices with a twin within 1e-4 diagonal %zu |\n",
                q.euler, q.borderEdges, q.nonManifoldEdges, q.duplicateVertices, q.unusedVertices, q.crackVertices);
    std::printf("  | scaled Jacobian min %.3f mean %.3f (below 0.2: %zu, below 0: %zu) | angle deviation %.2f deg | flipped "
                "%zu (facing against most neighbours %zu; folded in themselves %zu; facing with the scan at 3 or 4 corners "
                "%zu; the scan facing both ways within 0.1%% of the diagonal %zu) | degenerate %zu |\n",
                q.minJacobian, q.meanJacobian, q.poor, q.inverted, q.angleDeviation, q.flipped, q.againstNeighbours,
                q.flippedFolded, q.flippedCentreOnly, q.flippedBothWays, q.degenerate);
    std::printf("  | Hausdorff / diagonal: max %.4f%% mean %.4f%% (quads to the scan max %.4f%%, scan to the quads max "
                "%.4f%%) |\n",
                100.0 * q.distance.max, 100.0 * q.distance.mean, 100.0 * q.distance.resultToScan,
                100.0 * q.distance.scanToResult);
    std::printf("  | scan farthest from the quads at (%.4f, %.4f, %.4f) | scan vertices beyond 0.5%%: %.3f%%, beyond 1%%: "
                "%.3f%% |\n",
                q.distance.worstScanPoint.x(), q.distance.worstScanPoint.y(), q.distance.worstScanPoint.z(),
                100.0 * q.distance.scanBeyondHalf, 100.0 * q.distance.scanBeyondOne);
    {
        const CgalCheck cgal = cgalCheck(run.result, scan);
        std::printf("  | CGAL: self-intersecting triangle pairs of the split quads %zu (goal 0; the scan's own %ld) | "
                    "approximate symmetric Hausdorff / diagonal %.4f%% (ours %.4f%%) |\n",
                    cgal.intersectingPairs, cgal.scanPairs, 100.0 * cgal.hausdorff, 100.0 * q.distance.max);
    }
    // Where the distance comes from: the work mesh the quads are laid on and
    // smoothed onto, and the quad corners alone (on that surface) against
    // the whole quads (their centres and edge midpoints span the curvature
    // between corners).
    {
        std::vector<Eigen::Vector3d> corners;
        for (uint32_t v = 0; v < run.result.numVertices; ++v)
            corners.push_back(run.result.V.row(v).transpose());
        double cornerMax = 0.0;
        for (const Eigen::Vector3d& c : corners)
            cornerMax = std::max(cornerMax, scan.distance(c));
        const Hausdorff workToScan = triangleDistance(scan, run.workVertices, run.workFaces);
        // Work triangles lying on the scan (centre within 1e-4 of the
        // diagonal) but facing against it: the quads laid on them face
        // against the scan however well the map does.
        size_t workAgainst = 0;
        for (Eigen::Index f = 0; f < run.workFaces.rows(); ++f)
        {
            const Eigen::Vector3d a = run.workVertices.row(run.workFaces(f, 0)),
                                  b = run.workVertices.row(run.workFaces(f, 1)),
                                  c = run.workVertices.row(run.workFaces(f, 2));
            const Eigen::Vector3d normal = (b - a).cross(c - a);
            uint32_t at = 0;
            if (scan.distance((a + b + c) / 3.0, &at) <= 1e-4 * scan.diagonal && normal.dot(scan.normal(at)) < 0.0)
                ++workAgainst;
        }
        std::printf("  | distance sources / diagonal: work mesh max %.4f%%, scan farthest from it at (%.4f, %.4f, %.4f) | quad "
                    "corners to the scan max %.4f%% | work triangles on the scan facing against it %zu of %ld |\n",
                    100.0 * workToScan.max, workToScan.worstScanPoint.x(), workToScan.worstScanPoint.y(),
                    workToScan.worstScanPoint.z(), 100.0 * cornerMax / scan.diagonal, workAgainst,
                    long(run.workFaces.rows()));
    }

    // Where the largest distance comes from, layer by layer: the work
    // surface the smoothing projects the quads onto (the scan decimated and
    // subdivided), the quads' corners on it, and their faces against it
    // (the chord a quad lays across a bend of the surface); then what lies
    // at the scan point farthest from the quads: how far the scan's normal
    // turns within one target edge of it (a crease where that is large)
    // and how far the field's nearest cone is.
    if (run.projectedVertices.rows() == run.workVertices.rows() && run.workFaces.rows() > 0 &&
        run.result.numVertices > 0 && run.targetEdgeLength > 0.0)
    {
        const Hausdorff surfaceToScan = triangleDistance(scan, run.projectedVertices, run.workFaces);
        const Surface work(run.projectedVertices, run.workFaces);
        const Eigen::MatrixXd V = run.result.V.topRows(Eigen::Index(run.result.numVertices));
        std::vector<std::vector<int>> faces;
        for (uint32_t f = 0; f < run.result.numFaces; ++f)
        {
            std::vector<int> corners;
            for (Eigen::Index k = 0; k < run.result.F.cols(); ++k)
                if (run.result.F(f, k) >= 0)
                    corners.push_back(run.result.F(f, k));
            faces.push_back(corners);
        }
        const std::vector<Eigen::Vector3d> samples = samplesOf(V, faces);
        std::vector<double> toWork(samples.size());
        tbb::parallel_for(size_t(0), samples.size(), [&](size_t i) { toWork[i] = work.distance(samples[i]); });
        const size_t cornerCount = size_t(V.rows());   // samplesOf lists the corners first
        double cornerMax = 0.0, faceMax = 0.0;
        for (size_t i = 0; i < toWork.size(); ++i)
        {
            faceMax = std::max(faceMax, toWork[i]);
            if (i < cornerCount)
                cornerMax = std::max(cornerMax, toWork[i]);
        }
        const Eigen::Vector3d far = q.distance.worstScanPoint;
        uint32_t farFace = 0;
        scan.distance(far, &farFace);
        const Eigen::Vector3d farNormal = scan.normal(farFace);
        double turn = 0.0;
        for (Eigen::Index f = 0; f < scan.F.rows(); ++f)
        {
            const Eigen::Vector3d c =
                (scan.V.row(scan.F(f, 0)) + scan.V.row(scan.F(f, 1)) + scan.V.row(scan.F(f, 2))).transpose() / 3.0;
            if ((c - far).norm() < run.targetEdgeLength)
                turn = std::max(turn, std::acos(std::clamp(farNormal.dot(scan.normal(uint32_t(f))), -1.0, 1.0)));
        }
        double cone = INFINITY;
        for (int v : run.cones)
            if (v >= 0 && v < run.workVertices.rows())
                cone = std::min(cone, (run.workVertices.row(v).transpose() - far).norm() / run.targetEdgeLength);
        std::printf("  | layers / diagonal: work surface projected onto max %.4f%% | quad corners to it max %.4f%% | quad "
                    "faces to it (chord) max %.4f%% | at the scan point farthest from the quads the scan turns %.0f deg "
                    "within one edge, the nearest field cone %.2f edges away |\n",
                    100.0 * surfaceToScan.max, 100.0 * cornerMax / scan.diagonal, 100.0 * faceMax / scan.diagonal,
                    turn * 180.0 / M_PI, cone);
    }

    // The smoothing's closest-point work beside the bare hierarchy: the same
    // queries the three passes make (20 sweeps over the vertices of ring 6,
    // then over those of ring other than 8, then over those of ring 8, each
    // within 10 edge lengths), in parallel, on the result's positions.
    {
        MeshBVH work;
        buildMeshBVH(&work, run.workVertices, run.workFaces);
        std::vector<std::vector<int32_t>> rings;
        run.result.getVertexNeighbours(rings);
        std::vector<int> passes[3];
        for (size_t v = 0; v < rings.size(); ++v)
        {
            if (rings[v].empty())
                continue;
            if (rings[v].size() == 6)
                passes[0].push_back(int(v));
            (rings[v].size() == 8 ? passes[2] : passes[1]).push_back(int(v));
        }
        const float reach = float(10.0 * run.targetEdgeLength);
        const auto t = Clock::now();
        std::atomic<size_t> hits{0};
        size_t queries = 0;
        for (const std::vector<int>& members : passes)
            for (int sweep = 0; sweep < 20; ++sweep)
            {
                queries += members.size();
                tbb::parallel_for(size_t(0), members.size(), [&](size_t k) {
                    Eigen::Vector3f closest;
                    uint32_t face = 0;
                    if (work.bvh->find_nearest(run.result.V.row(members[k]).transpose().cast<float>(), closest, face,
                                               reach))
                        ++hits;
                });
            }
        const double bare = seconds(t);
        destroyMeshBVH(&work);
        double smoothing = 0.0;
        for (const auto& step : run.sink.steps)
            if (step.first == "Smooth quad mesh...")
                smoothing = step.second;
        // The three passes alone, from the first pass to the repair of the
        // quads they left folded or poor, which follows in the same step.
        const double passesTime = run.sink.between("Pass 1", "Open folded quads");
        std::printf("  smoothing %.3f s, its three passes %.3f s, bare closest points (the same %zu queries) %.3f s: "
                    "ratio %.2f (passes %.2f, goal <= 1.5)\n",
                    smoothing, passesTime, queries, bare, bare > 0 ? smoothing / bare : 0.0,
                    bare > 0 ? passesTime / bare : 0.0);
    }

    if (!peers)
        return;
    double oursTime = 0.0, theirsTime = 0.0;
    const Hausdorff ours = ourDecimator(mesh, scan, 2 * target, oursTime);
    const Hausdorff theirs = openMeshDecimater(mesh, scan, 2 * target, theirsTime);
    std::printf("  peers at %d triangles: quadric decimator %.3f s, max %.4f%% mean %.4f%%; OpenMesh DecimaterT %.3f s, "
                "max %.4f%% mean %.4f%%\n",
                2 * target, oursTime, 100.0 * ours.max, 100.0 * ours.mean, theirsTime, 100.0 * theirs.max,
                100.0 * theirs.mean);
    std::printf("  retopology error / DecimaterT error: max %.2f, mean %.2f\n",
                theirs.max > 0 ? q.distance.max / theirs.max : 0.0, theirs.mean > 0 ? q.distance.mean / theirs.mean : 0.0);
    const RemeshPeer remesher = remesherPeer(mesh, scan, target, hardFeatures);
    if (remesher.ran)
        std::printf("  remesher, pure quads, same target: %.3f s, faces %zu, irregular %zu, max %.4f%% mean %.4f%% | "
                    "ours / its: irregular %.2f (goal <= 0.5), max %.2f (goal <= 1.25)\n",
                    remesher.time, remesher.faces, remesher.irregular, 100.0 * remesher.distance.max,
                    100.0 * remesher.distance.mean,
                    remesher.irregular ? double(irregular) / double(remesher.irregular) : 0.0,
                    remesher.distance.max > 0 ? q.distance.max / remesher.distance.max : 0.0);
}

// A copy of a result (the mesh record itself is not copyable).
void copyMesh(const LcEigenMesh& from, LcEigenMesh& to)
{
    to.clear();
    to.resizeVertices(from.numVertices, false);
    for (uint32_t v = 0; v < from.numVertices; ++v)
        to.setVertex(v, float(from.V(v, 0)), float(from.V(v, 1)), float(from.V(v, 2)));
    to.resizeFaces(from.numFaces, 4, false);
    for (uint32_t f = 0; f < from.numFaces; ++f)
    {
        to.setFaceCornerCount(f, from.cornerCounts[f]);
        for (uint32_t k = 0; k < from.cornerCounts[f]; ++k)
            to.setFaceVertex(f, k, from.F(f, k));
    }
}

// Where the map folds and where the quads gain irregular vertices, against
// the cones of the field it follows (rest positions, in target edge
// lengths): an irregular vertex within 0.75 of a cone stands for it; the
// others are extra. Folded map triangles and extra irregular vertices are
// also placed against each other and the seams; the extractor tells what
// it closed and joined.
// The field's cones before the deformation (the first field, on the rest
// mesh) and after it (the field the map follows, on the deformed mesh),
// with the cones that have a cone of the other sign within one target edge
// (pairs the rounding puts on one grid point or on two next to each other,
// where the map folds), and the mean angle defect per inner vertex of both
// meshes (scale-free: the deformation's own relief). Call between the
// parametrisation and the restore, while the state holds both.
void fieldCones(const RetopoState& s)
{
    if (s.restVertices.rows() != s.workVertices.rows() || s.frameDir1.rows() != s.workFaces.rows())
        return;
    const double l = s.targetEdgeLength > 0 ? s.targetEdgeLength : 1.0;
    struct Cones
    {
        size_t count = 0, paired = 0;
        double meanDefect = 0.0;
    };
    auto cones = [&](const Eigen::MatrixXd& V, const Eigen::MatrixXd& field) {
        FieldSingularities f;
        f.meshVertices = V;
        f.meshFaces = s.workFaces;
        f.fieldDirections = field;
        f.run();
        Cones c;
        c.count = f.singularList.size();
        for (int v : f.singularList)
            for (int w : f.singularList)
                if (f.vertexIndex[v] * f.vertexIndex[w] < 0.0 &&
                    (s.restVertices.row(v) - s.restVertices.row(w)).norm() < l)
                {
                    ++c.paired;
                    break;
                }
        std::vector<double> angle(size_t(V.rows()), 0.0);
        for (Eigen::Index t = 0; t < s.workFaces.rows(); ++t)
            for (int k = 0; k < 3; ++k)
            {
                const Eigen::RowVector3d p = V.row(s.workFaces(t, k));
                const Eigen::RowVector3d a = (V.row(s.workFaces(t, (k + 1) % 3)) - p).normalized(),
                                         b = (V.row(s.workFaces(t, (k + 2) % 3)) - p).normalized();
                angle[size_t(s.workFaces(t, k))] += std::acos(std::clamp(a.dot(b), -1.0, 1.0));
            }
        size_t inner = 0;
        for (size_t v = 0; v < angle.size(); ++v)
            if (v < s.borderVertices.size() && !s.borderVertices[v] && angle[v] > 0.0)
            {
                c.meanDefect += std::abs(2.0 * M_PI - angle[v]);
                ++inner;
            }
        c.meanDefect = inner ? c.meanDefect / double(inner) * 180.0 / M_PI : 0.0;
        return c;
    };
    const Cones before = cones(s.restVertices, s.frameDir1), after = cones(s.workVertices, s.fieldDir1);
    std::printf("  field cones before the deformation %zu (with a cone of the other sign within 1 edge: %zu), after it "
                "%zu (%zu); mean |angle defect| per inner vertex: rest %.2f deg, deformed %.2f deg\n",
                before.count, before.paired, after.count, after.paired, before.meanDefect, after.meanDefect);
    // Both fields against the constrained triangles, by rings of triangles
    // from the nearest one (0: a corner of a constrained triangle): where
    // the cones sit, the cones on a hard-edge vertex or one edge from it,
    // the field's turn across an edge, and the cones by |index|.
    if (s.faceTags.size() == size_t(s.workFaces.rows()) && s.faceAdjacency.rows() == s.workFaces.rows())
    {
        std::vector<int> ring(s.faceTags.size(), -1), queue;
        for (size_t t = 0; t < s.faceTags.size(); ++t)
            if (s.faceTags[t] != 0)
                ring[t] = 0, queue.push_back(int(t));
        for (size_t q = 0; q < queue.size(); ++q)
            for (int k = 0; k < 3; ++k)
            {
                const int n = s.faceAdjacency(queue[q], k);
                if (n >= 0 && ring[size_t(n)] < 0)
                    ring[size_t(n)] = ring[size_t(queue[q])] + 1, queue.push_back(n);
            }
        std::vector<int> vertexRing(size_t(s.workVertices.rows()), 1 << 20);
        for (Eigen::Index t = 0; t < s.workFaces.rows(); ++t)
            for (int k = 0; k < 3; ++k)
                if (ring[size_t(t)] >= 0)
                    vertexRing[size_t(s.workFaces(t, k))] = std::min(vertexRing[size_t(s.workFaces(t, k))], ring[size_t(t)]);
        auto histogram = [&](const Eigen::MatrixXd& V, const Eigen::MatrixXd& field, const char* label) {
            FieldSingularities f;
            f.meshVertices = V;
            f.meshFaces = s.workFaces;
            f.fieldDirections = field;
            f.run();
            int h[7] = {0, 0, 0, 0, 0, 0, 0};
            for (int v : f.singularList)
                ++h[std::min(vertexRing[size_t(v)], 6)];
            {
                // Mean and largest turn of the field across an edge (degrees, after
                // transport, less whole quarter turns) by the ring of the edge's
                // nearer triangle.
                double sum[7] = {0, 0, 0, 0, 0, 0, 0}, most[7] = {0, 0, 0, 0, 0, 0, 0};
                int count[7] = {0, 0, 0, 0, 0, 0, 0};
                for (Eigen::Index e = 0; e < f.edgeFaces.rows(); ++e)
                {
                    const int f0 = f.edgeFaces(e, 0), f1 = f.edgeFaces(e, 1);
                    if (f0 < 0 || f1 < 0 || ring[size_t(f0)] < 0 || ring[size_t(f1)] < 0)
                        continue;
                    const double t0 = f.angleInFaceFrame(f0, field.row(f0)), t1 = f.angleInFaceFrame(f1, field.row(f1));
                    const double turn = std::abs(t1 - t0 - f.transportAngles[e] - f.edgeMismatch[e] * M_PI / 2.0);
                    const double deg = std::min(turn, std::abs(turn - 2.0 * M_PI)) * 180.0 / M_PI;
                    const int r = std::min(6, std::min(ring[size_t(f0)], ring[size_t(f1)]));
                    sum[r] += deg, most[r] = std::max(most[r], deg), ++count[r];
                }
                std::printf("  field turn per edge %s by ring (mean/max deg):", label);
                for (int r = 0; r < 7; ++r)
                    std::printf(" %d: %.1f/%.0f", r, count[r] ? sum[r] / count[r] : 0.0, most[r]);
                std::printf("\n");
            }
            {
                std::vector<char> onHard(size_t(V.rows()), 0), nearHard(size_t(V.rows()), 0);
                for (int e : s.hardEdges)
                    if (e >= 0 && e < s.edgeVertices.rows())
                        onHard[size_t(s.edgeVertices(e, 0))] = onHard[size_t(s.edgeVertices(e, 1))] = 1;
                for (Eigen::Index t = 0; t < s.workFaces.rows(); ++t)
                    if (onHard[size_t(s.workFaces(t, 0))] || onHard[size_t(s.workFaces(t, 1))] || onHard[size_t(s.workFaces(t, 2))])
                        for (int k = 0; k < 3; ++k)
                            nearHard[size_t(s.workFaces(t, k))] = 1;
                int on = 0, beside = 0;
                for (int v : f.singularList)
                    on += onHard[size_t(v)], beside += !onHard[size_t(v)] && nearHard[size_t(v)];
                std::printf("  cones %s on a hard-edge vertex %d, one edge from it %d\n", label, on, beside);
            }
            int byIndex[4] = {0, 0, 0, 0};
            for (int v : f.singularList)
                ++byIndex[std::clamp(int(std::lround(std::abs(f.vertexIndex[v]) * 4.0)) - 1, 0, 3)];
            std::printf("  cones %s by rings from a constrained triangle: 0: %d 1: %d 2: %d 3: %d 4: %d 5: %d >=6: %d; "
                        "|index| 1/4: %d 1/2: %d 3/4: %d more: %d\n", label,
                        h[0], h[1], h[2], h[3], h[4], h[5], h[6], byIndex[0], byIndex[1], byIndex[2], byIndex[3]);
        };
        histogram(s.restVertices, s.frameDir1, "before the deformation");
        histogram(s.workVertices, s.fieldDir1, "after it");
    }

    // Where the map's rounding put such pairs (of the field the map
    // follows), read in a triangle holding both: on one grid point (the pair
    // cancels), on two next to each other, or farther apart (the map is
    // stretched across less than an edge of the surface, and folds beside).
    if (s.uvFaces.rows() != s.workFaces.rows())
        return;
    FieldSingularities f;
    f.meshVertices = s.workVertices;
    f.meshFaces = s.workFaces;
    f.fieldDirections = s.fieldDir1;
    f.run();
    std::vector<std::vector<int>> trianglesOf(size_t(s.workVertices.rows()));
    for (Eigen::Index t = 0; t < s.workFaces.rows(); ++t)
        for (int k = 0; k < 3; ++k)
            trianglesOf[size_t(s.workFaces(t, k))].push_back(int(t));
    size_t samePoint = 0, nextPoints = 0, farther = 0, apart = 0;
    for (int v : f.singularList)
        for (int w : f.singularList)
        {
            if (!(v < w) || !(f.vertexIndex[v] * f.vertexIndex[w] < 0.0) ||
                !((s.restVertices.row(v) - s.restVertices.row(w)).norm() < l))
                continue;
            double d = -1.0;
            for (int t : trianglesOf[size_t(v)])
                for (int kv = 0; kv < 3 && d < 0.0; ++kv)
                    for (int kw = 0; kw < 3 && d < 0.0; ++kw)
                        if (s.workFaces(t, kv) == v && s.workFaces(t, kw) == w)
                            d = (s.uv.row(s.uvFaces(t, kv)) - s.uv.row(s.uvFaces(t, kw))).norm();
            if (d < 0.0)
                ++apart;
            else
                ++(d < 1e-6 ? samePoint : d < 1.0 + 1e-6 ? nextPoints : farther);
        }
    std::printf("  their pairs in the map (in a triangle holding both): on one grid point %zu, on neighbouring points %zu, "
                "farther apart %zu; in no common triangle %zu\n",
                samePoint, nextPoints, farther, apart);
}

// A quad's smallest scaled Jacobian against the normal of its diagonals
// (-1 for a quad without area).
double jacobian(const Eigen::Vector3d (&p)[4])
{
    const Eigen::Vector3d n = (p[2] - p[0]).cross(p[3] - p[1]);
    double quality = n.norm() > 0.0 ? 1.0 : -1.0;
    for (int k = 0; k < 4 && n.norm() > 0.0; ++k)
    {
        const Eigen::Vector3d a = p[(k + 1) % 4] - p[k], b = p[(k + 3) % 4] - p[k];
        const double length = a.norm() * b.norm() * n.norm();
        quality = std::min(quality, length > 0.0 ? a.cross(b).dot(n) / length : -1.0);
    }
    return quality;
}

// Quads with a corner below a scaled Jacobian of 0.2 after the extraction
// (with hard features nothing smooths them but the opening of folds): how
// many hold a corner on a hard edge (which stays), lie within 0.75 edge of
// a cone, or of a cone that has another within one edge.
void poorQuads(const RetopoState& s, const LcEigenMesh& quads)
{
    const double l = s.targetEdgeLength > 0 ? s.targetEdgeLength : 1.0;
    std::vector<Eigen::Vector3d> cones, paired;
    {
        for (int v : s.singularVertices)
            if (v >= 0 && v < s.restVertices.rows())
                cones.push_back(s.restVertices.row(v).transpose());
        for (size_t i = 0; i < cones.size(); ++i)
            for (size_t j = 0; j < cones.size(); ++j)
                if (i != j && (cones[i] - cones[j]).norm() < l)
                {
                    paired.push_back(cones[i]);
                    break;
                }
    }
    auto near = [l](const std::vector<Eigen::Vector3d>& points, const Eigen::Vector3d& p) {
        for (const Eigen::Vector3d& c : points)
            if ((c - p).norm() < 0.75 * l)
                return true;
        return false;
    };
    auto onHardEdge = [&s, l](const Eigen::Vector3d& p) {
        for (int e : s.hardEdges)
        {
            const Eigen::Vector3d a = s.restVertices.row(s.edgeVertices(e, 0)).transpose(),
                                  b = s.restVertices.row(s.edgeVertices(e, 1)).transpose();
            const Eigen::Vector3d d = b - a;
            const double t = d.squaredNorm() > 0.0 ? std::clamp((p - a).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
            if ((a + t * d - p).norm() <= 1e-4 * l)
                return true;
        }
        return false;
    };
    size_t poor = 0, hard = 0, nearCone = 0, nearPair = 0;
    double least = 1.0;
    for (uint32_t q = 0; q < quads.numFaces && quads.F.cols() == 4; ++q)
    {
        Eigen::Vector3d p[4];
        for (uint32_t k = 0; k < 4; ++k)
            p[k] = quads.V.row(quads.F(q, k)).transpose();
        const double quality = jacobian(p);
        if (quality >= 0.2)
            continue;
        ++poor;
        least = std::min(least, quality);
        bool h = false, c = false, pc = false;
        for (const Eigen::Vector3d& corner : p)
        {
            h = h || onHardEdge(corner);
            c = c || near(cones, corner);
            pc = pc || near(paired, corner);
        }
        hard += h, nearCone += c, nearPair += pc;
    }
    std::printf("  quads with a corner below 0.2: %zu (least %.3f); with a corner on a hard edge %zu, within 0.75 edge "
                "of a cone %zu, of a cone with another within 1 edge %zu\n",
                poor, least, hard, nearCone, nearPair);
}

// The few worst quads of a run, corner by corner: as extracted (with hard
// features after the clean-ups) and as kept, whether the corner lies on
// the result's border or on a hard edge, how far the work mesh's own
// border is, and whether the map folds on the work triangles nearest the
// corner.
void worstQuads(const RetopoState& s, const LcEigenMesh& quads, bool hard = true)
{
    const double l = s.targetEdgeLength > 0 ? s.targetEdgeLength : 1.0;
    const Eigen::MatrixXd& rest = s.restVertices.rows() == s.workVertices.rows() ? s.restVertices : s.workVertices;
    // As extracted and cleaned up the way the run does, before the folds
    // are opened: the vertices are then numbered as in the result.
    LcQuadMeshResult extracted;
    LcQuadExtractionReport report;
    lcExtractQuadMesh(rest, s.workFaces, s.uv, s.uvFaces, extracted, &report);
    // From here on the vertices the extraction made to close holes.
    uint32_t firstMade = uint32_t(extracted.vertices.rows() - report.madeVertices);
    {
        const std::vector<int> kept = keptQuads(extracted.quads, int(extracted.vertices.rows()));
        Eigen::MatrixXi faces(Eigen::Index(kept.size()), 4);
        for (size_t k = 0; k < kept.size(); ++k)
            faces.row(Eigen::Index(k)) = extracted.quads.row(kept[k]);
        if (hard)
        {
            dropClosedPillows(extracted.vertices, faces, firstMade);
            dropStraightBorderCorners(extracted.vertices, faces, firstMade);
            dropFoldedFlaps(extracted.vertices, faces, firstMade);
            collapseInvertedQuads(s, extracted.vertices, faces, firstMade);
        }
        extracted.quads = faces;
    }
    std::map<std::pair<int, int>, int> sides;
    for (uint32_t q = 0; q < quads.numFaces; ++q)
        for (uint32_t k = 0; k < 4; ++k)
        {
            const int a = quads.F(q, k), b = quads.F(q, (k + 1) % 4);
            ++sides[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<char> border(quads.numVertices, 0);
    for (const auto& side : sides)
        if (side.second == 1)
            border[size_t(side.first.first)] = border[size_t(side.first.second)] = 1;
    // The work mesh's border edges.
    std::map<std::pair<int, int>, int> workSides;
    for (Eigen::Index f = 0; f < s.workFaces.rows(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int a = s.workFaces(f, k), b = s.workFaces(f, (k + 1) % 3);
            ++workSides[{std::min(a, b), std::max(a, b)}];
        }
    auto segment = [](const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
        const Eigen::Vector3d d = b - a;
        const double t = d.squaredNorm() > 0.0 ? std::clamp((p - a).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
        return (a + t * d - p).norm();
    };
    auto toBorder = [&](const Eigen::Vector3d& p) {
        double best = INFINITY;
        for (const auto& side : workSides)
            if (side.second == 1)
                best = std::min(best, segment(p, rest.row(side.first.first).transpose(),
                                                 rest.row(side.first.second).transpose()));
        return best / l;
    };
    auto onHard = [&](const Eigen::Vector3d& p) {
        for (int e : s.hardEdges)
            if (segment(p, rest.row(s.edgeVertices(e, 0)).transpose(), rest.row(s.edgeVertices(e, 1)).transpose()) <=
                1e-4 * l)
                return true;
        return false;
    };
    // Folded map triangles within half an edge of p.
    auto foldsNear = [&](const Eigen::Vector3d& p) {
        int folded = 0;
        for (Eigen::Index f = 0; f < s.uvFaces.rows(); ++f)
        {
            Eigen::Vector3d c = Eigen::Vector3d::Zero();
            for (int k = 0; k < 3; ++k)
                c += rest.row(s.workFaces(f, k)).transpose() / 3.0;
            if ((c - p).norm() > 0.5 * l)
                continue;
            const Eigen::RowVector2d a = s.uv.row(s.uvFaces(f, 0)), b = s.uv.row(s.uvFaces(f, 1)),
                                     cc = s.uv.row(s.uvFaces(f, 2));
            folded += (b - a).x() * (cc - a).y() - (b - a).y() * (cc - a).x() <= 0.0;
        }
        return folded;
    };
    // A corner on a work vertex: how far the map turns around it (the signed
    // corner angles of its triangles in the map, 360 on a sound regular
    // vertex, 270 at a cone of three quads, negative where the map is turned
    // over around it) and how many of its triangles face against the rest.
    std::map<std::array<double, 3>, int> workVertexAt;
    for (Eigen::Index v = 0; v < rest.rows(); ++v)
        workVertexAt.emplace(std::array<double, 3>{rest(v, 0), rest(v, 1), rest(v, 2)}, int(v));
    std::vector<std::vector<std::pair<int, int>>> cornersOf(size_t(rest.rows()));
    for (Eigen::Index f = 0; f < s.workFaces.rows() && s.uvFaces.rows() == s.workFaces.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            cornersOf[size_t(s.workFaces(f, k))].emplace_back(int(f), k);
    auto mapTurn = [&](const Eigen::Vector3d& p, int& against, int& triangles, double& surface) {
        against = triangles = 0;
        surface = 0.0;
        const auto at = workVertexAt.find({p.x(), p.y(), p.z()});
        if (at == workVertexAt.end())
            return std::nan("");
        double turn = 0.0;
        for (const auto& corner : cornersOf[size_t(at->second)])
        {
            const Eigen::RowVector2d a = s.uv.row(s.uvFaces(corner.first, corner.second)),
                                     b = s.uv.row(s.uvFaces(corner.first, (corner.second + 1) % 3)),
                                     c = s.uv.row(s.uvFaces(corner.first, (corner.second + 2) % 3));
            const Eigen::RowVector2d x = b - a, y = c - a;
            const double cross = x.x() * y.y() - x.y() * y.x();
            turn += std::atan2(cross, x.dot(y)) * 180.0 / M_PI;
            against += cross <= 0.0;
            ++triangles;
            const int f = corner.first, k = corner.second;
            const Eigen::Vector3d o = rest.row(s.workFaces(f, k)).transpose(),
                                  u = rest.row(s.workFaces(f, (k + 1) % 3)).transpose() - o,
                                  w = rest.row(s.workFaces(f, (k + 2) % 3)).transpose() - o;
            surface += std::atan2(u.cross(w).norm(), u.dot(w)) * 180.0 / M_PI;
        }
        return turn;
    };
    std::vector<std::pair<double, uint32_t>> order;
    std::map<std::array<int, 4>, std::vector<uint32_t>> byCorners;  // quads by their sorted corners
    for (uint32_t q = 0; q < quads.numFaces && quads.F.cols() == 4; ++q)
    {
        Eigen::Vector3d p[4];
        std::array<int, 4> key;
        for (uint32_t k = 0; k < 4; ++k)
        {
            p[k] = quads.V.row(quads.F(q, k)).transpose();
            key[k] = quads.F(q, k);
        }
        std::sort(key.begin(), key.end());
        byCorners[key].push_back(q);
        order.emplace_back(jacobian(p), q);
    }
    std::sort(order.begin(), order.end());
    size_t pairs = 0;
    for (const auto& entry : byCorners)
        pairs += entry.second.size() > 1;
    std::printf("  quads on the same four corners as another: %zu sets\n", pairs);
    std::printf("  work border edges %zu, target edge %.5f\n",
                size_t(std::count_if(workSides.begin(), workSides.end(), [](const auto& e) { return e.second == 1; })),
                l);
    // The poor quads that fill a hole the extraction closed (a corner it
    // made): their trouble is the map's fold that lost the cells there.
    const bool numbered = extracted.vertices.rows() == Eigen::Index(quads.numVertices);
    size_t poor = 0, onHole = 0;
    for (const auto& o : order)
    {
        if (!(o.first < 0.2))
            break;
        ++poor;
        bool made = false;
        for (uint32_t k = 0; k < 4 && numbered; ++k)
            made = made || uint32_t(quads.F(o.second, k)) >= firstMade;
        onHole += made;
    }
    if (numbered)
        std::printf("  quads below 0.2: %zu, of them filling a hole the extraction closed: %zu\n", poor, onHole);
    for (size_t i = 0; i < std::min<size_t>(6, order.size()) && order[i].first < 0.3; ++i)
    {
        const uint32_t q = order[i].second;
        Eigen::Vector3d p[4], e[4];
        bool same = extracted.vertices.rows() >= Eigen::Index(quads.numVertices);
        for (uint32_t k = 0; k < 4; ++k)
        {
            p[k] = quads.V.row(quads.F(q, k)).transpose();
            e[k] = same ? Eigen::Vector3d(extracted.vertices.row(quads.F(q, k)).transpose()) : p[k];
        }
        std::printf("  worst quad %u: %.3f (as extracted %.3f), sides", q, order[i].first, jacobian(e));
        for (int k = 0; k < 4; ++k)
            std::printf(" %.2f", (p[(k + 1) % 4] - p[k]).norm() / l);
        std::printf(", corners as extracted");
        const Eigen::Vector3d n = (e[2] - e[0]).cross(e[3] - e[1]).normalized();
        for (int k = 0; k < 4; ++k)
        {
            const Eigen::Vector3d a = (e[(k + 1) % 4] - e[k]).normalized(), b = (e[(k + 3) % 4] - e[k]).normalized();
            std::printf(" %.3f", a.cross(b).dot(n));
        }
        std::array<int, 4> key = {quads.F(q, 0), quads.F(q, 1), quads.F(q, 2), quads.F(q, 3)};
        std::sort(key.begin(), key.end());
        for (uint32_t other : byCorners[key])
            if (other != q)
                std::printf(", the same four corners as quad %u", other);
        std::printf("\n");
        for (uint32_t k = 0; k < 4; ++k)
        {
            const int v = quads.F(q, k);
            int against = 0, triangles = 0;
            double surface = 0.0;
            const double turn = mapTurn(e[k], against, triangles, surface);
            if (std::isfinite(turn))
                std::printf("    corner %d on a work vertex: the map turns %.0f deg around it, the surface %.0f; %d of "
                            "its %d triangles against the rest\n",
                            v, turn, surface, against, triangles);
            int around = 0;
            for (uint32_t r = 0; r < quads.numFaces; ++r)
                for (uint32_t c = 0; c < 4; ++c)
                    around += quads.F(r, c) == v;
            std::printf("    corner %d (%.4f %.4f %.4f): quads %d%s%s%s, moved %.3f, work border %.2f away, folded map "
                        "triangles within 0.5 edge %d\n",
                        v, p[k].x(), p[k].y(), p[k].z(), around, border[size_t(v)] ? ", border" : "",
                        onHard(p[k]) ? ", hard edge" : "", numbered && uint32_t(v) >= firstMade ? ", hole centre" : "",
                        (p[k] - e[k]).norm() / l, toBorder(p[k]), foldsNear(p[k]));
        }
    }
}

// The quads facing against the scan at the point nearest their centre (the
// "flipped" of the table), corner by corner: the quad's scaled Jacobian, how
// its normal meets the scan's at the points nearest the centre and each
// corner, how far those points are (target edges), and the angle between
// the quad's two halves across each diagonal (a quad bent back across a
// crease has one near 180 degrees).
void flippedQuads(const RetopoState& s, const LcEigenMesh& quads, const Surface& scan)
{
    const double l = s.targetEdgeLength > 0 ? s.targetEdgeLength : 1.0;
    for (uint32_t q = 0; q < quads.numFaces && quads.F.cols() == 4; ++q)
    {
        Eigen::Vector3d p[4];
        for (uint32_t k = 0; k < 4; ++k)
            p[k] = quads.V.row(quads.F(q, k)).transpose();
        const Eigen::Vector3d n = (p[2] - p[0]).cross(p[3] - p[1]).normalized();
        const Eigen::Vector3d c = 0.25 * (p[0] + p[1] + p[2] + p[3]);
        uint32_t at = 0;
        const double d = scan.distance(c, &at);
        if (!std::isfinite(d) || !(n.dot(scan.normal(at)) < 0.0))
            continue;
        auto bend = [&](int a) {
            // The halves (a, a+1, a+2) and (a+2, a+3, a): the angle between their normals.
            const Eigen::Vector3d n0 = (p[(a + 1) % 4] - p[a]).cross(p[(a + 2) % 4] - p[a]).normalized(),
                                  n1 = (p[(a + 3) % 4] - p[(a + 2) % 4]).cross(p[a] - p[(a + 2) % 4]).normalized();
            return std::acos(std::clamp(n0.dot(n1), -1.0, 1.0)) * 180.0 / M_PI;
        };
        std::printf("  flipped quad %u: SJ %.3f, centre (%.4f %.4f %.4f) %.3f from the scan, the scan facing with it %.3f; "
                    "normal against it %.2f; bent %.0f / %.0f deg across the diagonals; corners:",
                    q, jacobian(p), c.x(), c.y(), c.z(), d / l, scan.nearestFacing(c, n) / l, n.dot(scan.normal(at)),
                    bend(0), bend(1));
        for (int k = 0; k < 4; ++k)
        {
            uint32_t f = 0;
            const double dk = scan.distance(p[k], &f);
            std::printf(" [%.2f, %.2f]", n.dot(scan.normal(f)), dk / l);
        }
        std::printf("\n");
    }
}

void coneDistances(const RetopoState& s, const LcEigenMesh& quads, const Eigen::Vector3d& farthest)
{
    const double l = s.targetEdgeLength > 0 ? s.targetEdgeLength : 1.0;
    std::vector<Eigen::Vector3d> cones;
    for (int v : s.singularVertices)
        if (v >= 0 && v < s.restVertices.rows())
            cones.push_back(s.restVertices.row(v).transpose());
    auto nearest = [&](const std::vector<Eigen::Vector3d>& points, const Eigen::Vector3d& p) {
        double best = INFINITY;
        for (const Eigen::Vector3d& c : points)
            best = std::min(best, (c - p).norm());
        return best / l;
    };
    auto bucket = [](double d) { return d < 0.75 ? 0 : d < 2.0 ? 1 : d < 5.0 ? 2 : 3; };
    // Folded map triangles (against the majority's turn).
    std::vector<Eigen::Vector3d> folds;
    std::array<size_t, 4> foldNear{0, 0, 0, 0};
    size_t foldOnSeam = 0;
    {
        std::vector<double> areas(size_t(s.uvFaces.rows()));
        size_t positive = 0;
        for (Eigen::Index f = 0; f < s.uvFaces.rows(); ++f)
        {
            const Eigen::RowVector2d a = s.uv.row(s.uvFaces(f, 0)), b = s.uv.row(s.uvFaces(f, 1)),
                                     c = s.uv.row(s.uvFaces(f, 2));
            areas[size_t(f)] = (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
            positive += areas[size_t(f)] > 0;
        }
        const bool majorityPositive = 2 * positive >= areas.size();
        for (Eigen::Index f = 0; f < s.uvFaces.rows(); ++f)
        {
            const double a = areas[size_t(f)];
            if (!(majorityPositive ? a < 0 : a > 0))
                continue;
            Eigen::Vector3d c = Eigen::Vector3d::Zero();
            for (int k = 0; k < 3; ++k)
                c += s.restVertices.row(s.workFaces(f, k)).transpose() / 3.0;
            folds.push_back(c);
            ++foldNear[size_t(bucket(nearest(cones, c)))];
            bool seam = false;
            for (int k = 0; k < 3 && s.seams.rows() == s.uvFaces.rows(); ++k)
                seam = seam || s.seams(f, k) != 0;
            foldOnSeam += seam;
        }
    }
    // The map's own cones: work vertices whose (u, v) corner angles do not
    // add up to a full turn (signed, so a fold counts against its turn).
    std::vector<Eigen::Vector3d> mapCones;
    {
        const double sign = folds.size() * 2 <= size_t(s.uvFaces.rows()) ? 1.0 : -1.0;
        std::vector<double> turn(size_t(s.restVertices.rows()), 0.0);
        for (Eigen::Index f = 0; f < s.uvFaces.rows(); ++f)
            for (int k = 0; k < 3; ++k)
            {
                const Eigen::RowVector2d a = s.uv.row(s.uvFaces(f, k)), b = s.uv.row(s.uvFaces(f, (k + 1) % 3)),
                                         c = s.uv.row(s.uvFaces(f, (k + 2) % 3));
                const Eigen::RowVector2d x = b - a, y = c - a;
                turn[size_t(s.workFaces(f, k))] += sign * std::atan2(x.x() * y.y() - x.y() * y.x(), x.dot(y));
            }
        for (size_t v = 0; v < turn.size(); ++v)
            if (!s.borderVertices.empty() && !s.borderVertices[v] &&
                std::abs(turn[v] - 2.0 * M_PI) > 0.25 * M_PI)
                mapCones.push_back(s.restVertices.row(Eigen::Index(v)).transpose());
    }
    {
        LcQuadMeshResult raw;
        LcQuadExtractionReport r;
        lcExtractQuadMesh(s.restVertices, s.workFaces, s.uv, s.uvFaces, raw, &r);
        std::printf("  extraction: integer points %d, quads %d, non-quad cells %d, open half-edges %d, holes closed %d, "
                    "doublets joined %d, folded triangles %d (still folded after opening %d), cut sides %d\n",
                    r.gridVertices, r.quads, r.nonQuadCells, r.openHalfEdges, r.closedHoles, r.mergedDoublets,
                    r.foldedTriangles, r.remainingFolds, r.cutSides);
    }
    // Irregular quad vertices.
    std::vector<int> degree(quads.numVertices, 0);
    std::map<std::pair<int, int>, int> sides;
    for (uint32_t q = 0; q < quads.numFaces; ++q)
        for (uint32_t k = 0; k < 4; ++k)
        {
            const int a = quads.F(q, k), b = quads.F(q, (k + 1) % 4);
            ++degree[size_t(a)];
            ++sides[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<char> border(quads.numVertices, 0);
    for (const auto& side : sides)
        if (side.second == 1)
            border[size_t(side.first.first)] = border[size_t(side.first.second)] = 1;
    // Hard-edge vertices: line ends and junctions (one, or three and more,
    // hard sides) apart from the inner points of the lines.
    std::vector<Eigen::Vector3d> lineEnds, linePoints;
    {
        std::set<std::pair<int, int>> sidesHard;
        for (const auto& e : s.hardEdgeCorners)
            if (e.size() == 2 && e[0] >= 0 && e[0] < s.workFaces.rows() && e[1] >= 0 && e[1] < 3)
            {
                const int a = s.workFaces(e[0], e[1]), b = s.workFaces(e[0], (e[1] + 1) % 3);
                sidesHard.insert({std::min(a, b), std::max(a, b)});
            }
        std::map<int, int> hardSides;
        for (const auto& e : sidesHard)
            ++hardSides[e.first], ++hardSides[e.second];
        for (const auto& v : hardSides)
            (v.second == 2 ? linePoints : lineEnds).push_back(s.restVertices.row(v.first).transpose());
    }
    std::array<size_t, 4> irregularNear{0, 0, 0, 0};
    size_t extraNearFold = 0, extra = 0, extraAtMapCone = 0, extraAtLineEnd = 0, extraOnLine = 0;
    std::vector<char> coneMet(cones.size(), 0);
    for (uint32_t v = 0; v < quads.numVertices; ++v)
    {
        if (border[v] || degree[v] == 4 || degree[v] == 0)
            continue;
        const Eigen::Vector3d p = quads.V.row(v).transpose();
        const double d = nearest(cones, p);
        ++irregularNear[size_t(bucket(d))];
        for (size_t c = 0; c < cones.size(); ++c)
            if ((cones[c] - p).norm() < 0.75 * l)
                coneMet[c] = 1;
        if (d >= 0.75)
        {
            ++extra;
            extraNearFold += nearest(folds, p) < 2.0;
            extraAtMapCone += nearest(mapCones, p) < 0.75;
            const bool atEnd = nearest(lineEnds, p) < 0.75;
            extraAtLineEnd += atEnd;
            extraOnLine += !atEnd && nearest(linePoints, p) < 0.75;
        }
    }
    size_t met = 0;
    for (char c : coneMet)
        met += c;
    // Cones with another cone close by: the map rounds both to integer points.
    std::vector<char> paired(cones.size(), 0);
    for (size_t a = 0; a < cones.size(); ++a)
        for (size_t b = a + 1; b < cones.size(); ++b)
            if ((cones[a] - cones[b]).norm() < 2.0 * l)
                paired[a] = paired[b] = 1;
    size_t pairedCount = 0, foldsAtPaired = 0;
    for (char p : paired)
        pairedCount += p;
    for (const Eigen::Vector3d& fold : folds)
    {
        size_t best = cones.size();
        double bestDistance = INFINITY;
        for (size_t c = 0; c < cones.size(); ++c)
            if ((cones[c] - fold).norm() < bestDistance)
                bestDistance = (cones[c] - fold).norm(), best = c;
        foldsAtPaired += best < cones.size() && paired[best];
    }
    std::printf("  cones %zu, of them with an irregular quad vertex within 0.75 edge: %zu; with another cone within 2 "
                "edges: %zu (the folds whose nearest cone is one of them: %zu of %zu)\n",
                cones.size(), met, pairedCount, foldsAtPaired, folds.size());
    std::printf("  irregular quad vertices by distance to the nearest cone (edges): <0.75 %zu, 0.75-2 %zu, 2-5 %zu, "
                ">=5 %zu; of the %zu beyond 0.75, within 2 edges of a map fold: %zu\n",
                irregularNear[0], irregularNear[1], irregularNear[2], irregularNear[3], extra, extraNearFold);
    std::printf("  the map's own cones (corner angles not a full turn) %zu; extra irregular vertices within 0.75 edge "
                "of one: %zu\n",
                mapCones.size(), extraAtMapCone);
    if (!s.hardEdgeCorners.empty())
        std::printf("  hard-edge vertices: %zu line ends or junctions, %zu on lines; extra irregular vertices within 0.75 "
                    "edge of an end or junction %zu, of a line %zu\n",
                    lineEnds.size(), linePoints.size(), extraAtLineEnd, extraOnLine);
    std::printf("  the scan point farthest from the quads: %.2f edges from a map fold, %.2f from a cone\n",
                nearest(folds, farthest), nearest(cones, farthest));
    std::printf("  folded map triangles %zu by distance to the nearest cone (edges): <0.75 %zu, 0.75-2 %zu, 2-5 %zu, "
                ">=5 %zu; with a seam side %zu\n",
                folds.size(), foldNear[0], foldNear[1], foldNear[2], foldNear[3], foldOnSeam);
}

// The area of work triangle f at the positions V.
double workTriangleArea(const RetopoState& s, const Eigen::MatrixXd& V, Eigen::Index f)
{
    const Eigen::Vector3d a = V.row(s.workFaces(f, 0)).transpose(), b = V.row(s.workFaces(f, 1)).transpose(),
                          c = V.row(s.workFaces(f, 2)).transpose();
    return 0.5 * (b - a).cross(c - a).norm();
}

// The area of work triangle f in the map's (u, v).
double mapTriangleArea(const RetopoState& s, Eigen::Index f)
{
    const Eigen::RowVector2d a = s.uv.row(s.uvFaces(f, 0)), b = s.uv.row(s.uvFaces(f, 1)), c = s.uv.row(s.uvFaces(f, 2));
    return 0.5 * std::abs((b - a).x() * (c - a).y() - (b - a).y() * (c - a).x());
}

// Is the farthest scan point a place the quads bridge? How sharply the scan
// turns within a target edge of it, how far the nearest quad corner is, the
// quad size the map gives there against the mean and against what the
// deformation asked, and what an ideal quad mesh with its corners on the
// scan would miss there: sides of length h crossing a crease whose faces
// turn by t, half a side from it on both faces, stay (h / 2)·sin(t / 2)
// off the crease; corners a from it on both faces, a·sin(t / 2).
void bridging(const RetopoState& s, const Eigen::MatrixXd& deformed, const LcEigenMesh& quads, const Surface& scan,
              const Eigen::Vector3d& point)
{
    const double edge = s.targetEdgeLength;
    if (!(edge > 0.0) || s.uvFaces.rows() != s.workFaces.rows() || deformed.rows() != s.restVertices.rows())
        return;
    uint32_t face = 0;
    if (!std::isfinite(scan.distance(point, &face)))
        return;
    const Eigen::Vector3d normal = scan.normal(face);
    double turn = 0.0;
    for (Eigen::Index f = 0; f < scan.F.rows(); ++f)
    {
        const Eigen::Vector3d c =
            (scan.V.row(scan.F(f, 0)) + scan.V.row(scan.F(f, 1)) + scan.V.row(scan.F(f, 2))).transpose() / 3.0;
        if ((c - point).norm() < edge)
            turn = std::max(turn, std::acos(std::clamp(normal.dot(scan.normal(uint32_t(f))), -1.0, 1.0)));
    }
    double corner = INFINITY;
    for (uint32_t v = 0; v < quads.numVertices; ++v)
        corner = std::min(corner, (quads.V.row(v).transpose() - point).norm());
    // Areas of the rest, deformed and (u, v) triangles, over the whole work
    // mesh and within 1.5 edges of the point.
    auto area = [&s](const Eigen::MatrixXd& V, Eigen::Index f) { return workTriangleArea(s, V, f); };
    auto mapArea = [&s](Eigen::Index f) { return mapTriangleArea(s, f); };
    double rest = 0.0, bent = 0.0, map = 0.0, restHere = 0.0, bentHere = 0.0, mapHere = 0.0;
    for (Eigen::Index f = 0; f < s.workFaces.rows(); ++f)
    {
        const double r = area(s.restVertices, f), d = area(deformed, f), u = mapArea(f);
        rest += r, bent += d, map += u;
        const Eigen::Vector3d c = (s.restVertices.row(s.workFaces(f, 0)) + s.restVertices.row(s.workFaces(f, 1)) +
                                   s.restVertices.row(s.workFaces(f, 2))).transpose() / 3.0;
        if ((c - point).norm() < 1.5 * edge)
            restHere += r, bentHere += d, mapHere += u;
    }
    if (!(restHere > 0.0) || !(mapHere > 0.0) || !(bentHere > 0.0) || !(map > 0.0) || !(bent > 0.0))
        return;
    // A quad's side is the square root of the rest area per unit of map area.
    const double sideHere = std::sqrt((restHere / mapHere) / (rest / map));
    const double asked = std::sqrt((restHere / bentHere) / (rest / bent));
    const double meanSide = std::sqrt(rest / map);
    auto missed = [&](double side) { return 100.0 * 0.5 * side * std::sin(0.5 * turn) / scan.diagonal; };
    std::printf("  bridging at the farthest scan point: the scan turns %.0f deg within one edge, the nearest quad "
                "corner is %.2f edges away; the map's quads there are %.2fx the mean side (the deformation asked "
                "%.2fx); an ideal quad mesh crossing that crease misses %.4f%% at that size, %.4f%% at the mean side, "
                "%.4f%% with corners as far from it as the nearest is now\n",
                turn * 180.0 / M_PI, corner / edge, sideHere, asked, missed(sideHere * meanSide), missed(meanSide),
                missed(2.0 * corner));
}


Surface surfaceOfQuads(const LcEigenMesh& quads);

// The scan's vertices beyond 0.5 % of the diagonal from the quads (a
// sample of about 300k of them).
std::vector<Eigen::Vector3d> farScanPoints(const LcEigenMesh& quads, const Surface& scan)
{
    std::vector<Eigen::Vector3d> far;
    const Surface quadsSurface = surfaceOfQuads(quads);
    for (Eigen::Index v = 0; v < scan.V.rows(); v += std::max<Eigen::Index>(1, scan.V.rows() / 300000))
        if (quadsSurface.distance(scan.V.row(v).transpose()) > 0.005 * scan.diagonal)
            far.push_back(scan.V.row(v).transpose());
    return far;
}

// The chain that sets the quad size, per region of the work mesh: the side
// the deformation asks (from its shortened directions), the side the
// deformed mesh gives (rest over deformed area), the side the map's cone
// scale asks on the deformed mesh, the side the map has on the deformed
// mesh, and the side it has on the rest surface. Each is relative to its
// area-weighted mean over the whole mesh: the deformed side times the
// map's side on the deformed mesh is the side on the rest surface, and a
// step departs from what it was asked where its side differs from the
// asked one before it. (With hard features the map first cancels close
// pairs of opposite cones; the cone scale here is the one of the field's
// own cones.)
void sizeChain(RetopoState& s, const Eigen::MatrixXd& deformed, const LcParametrizationInput& mapInput,
               const std::vector<Eigen::Vector3d>& far, const Eigen::Vector3d& worst)
{
    const Eigen::Index m = s.workFaces.rows();
    if (deformed.rows() != s.restVertices.rows() || s.uvFaces.rows() != m || mapInput.F.rows() != m)
        return;
    const double edge = s.targetEdgeLength;
    Eigen::MatrixXd S1, S2;
    shortenFieldDirections(s, S1, S2);
    LcTriangleTopology topology;
    std::vector<double> faceScale(size_t(m), 1.0);
    if (lcBuildTriangleTopology(mapInput.F, int(mapInput.V.rows()), topology))
    {
        LcCrossFieldCut cut;
        lcCutCrossField(mapInput.V, mapInput.F, topology, mapInput.fieldDir1, mapInput.fieldDir2, cut);
        lcConeMetricScale(mapInput.V, mapInput.F, topology, cut.quarterIndex, faceScale);
        // The curvature the map's scale must take up about the farthest
        // point: the deformed mesh's angle defect and the cones' quarter
        // turns over the vertices within a few edges of it.
        std::vector<double> angleSum(size_t(mapInput.V.rows()), 0.0);
        for (Eigen::Index f = 0; f < m; ++f)
            for (int k = 0; k < 3; ++k)
            {
                const Eigen::RowVector3d p = mapInput.V.row(mapInput.F(f, k));
                const Eigen::RowVector3d a = (mapInput.V.row(mapInput.F(f, (k + 1) % 3)) - p).normalized(),
                                         b = (mapInput.V.row(mapInput.F(f, (k + 2) % 3)) - p).normalized();
                angleSum[size_t(mapInput.F(f, k))] += std::acos(std::clamp(a.dot(b), -1.0, 1.0));
            }
        for (double radius : {1.0, 2.0, 4.0, 8.0})
        {
            double defect = 0.0;
            int positive = 0, negative = 0;
            for (Eigen::Index v = 0; v < s.restVertices.rows(); ++v)
                if ((s.restVertices.row(v).transpose() - worst).norm() < radius * edge)
                {
                    defect += 2.0 * M_PI - angleSum[size_t(v)];
                    const int q = size_t(v) < cut.quarterIndex.size() ? cut.quarterIndex[size_t(v)] : 0;
                    positive += q > 0 ? q : 0;
                    negative += q < 0 ? -q : 0;
                }
            std::printf("  size chain: within %.0f edges of the farthest point the deformed mesh's angle defect is %.1f "
                        "quarter turns, its cones +%d and -%d quarter turns\n",
                        radius, defect / (0.5 * M_PI), positive, negative);
        }
    }
    auto area = [&s](const Eigen::MatrixXd& V, Eigen::Index f) { return workTriangleArea(s, V, f); };
    auto mapArea = [&s](Eigen::Index f) { return mapTriangleArea(s, f); };
    // Sums per region: rest area, rest area / asked areal stretch, deformed
    // area, deformed area × scale², map area.
    struct Sums
    {
        double rest = 0, asked = 0, bent = 0, scaled = 0, map = 0, density = 0;
        size_t count = 0;
    };
    Sums all, nearWorst, nearFar, dense;
    for (Eigen::Index f = 0; f < m; ++f)
    {
        const double r = area(s.restVertices, f), d = area(deformed, f), u = mapArea(f);
        // The areal stretch the deformation asks: 1 / |S1 × S2| for the unit
        // field directions shortened per face.
        const double shrunk = Eigen::Vector3d(S1.row(f).transpose()).cross(Eigen::Vector3d(S2.row(f).transpose())).norm();
        const double stretch = shrunk > 0 ? 1.0 / shrunk : 1.0;
        const double k = faceScale[size_t(f)];
        const Eigen::Vector3d c = (s.restVertices.row(s.workFaces(f, 0)) + s.restVertices.row(s.workFaces(f, 1)) +
                                   s.restVertices.row(s.workFaces(f, 2))).transpose() / 3.0;
        auto add = [&](Sums& x) {
            x.rest += r, x.asked += r * stretch, x.bent += d, x.scaled += d * k * k, x.map += u;
            x.density += r * (size_t(f) < s.densityField.size() ? s.densityField[size_t(f)] : 1.0);
            ++x.count;
        };
        add(all);
        if ((c - worst).norm() < 1.5 * edge)
            add(nearWorst);
        bool isNear = false;
        for (size_t i = 0; i < far.size() && !isNear; ++i)
            isNear = (far[i] - c).norm() < 1.5 * edge;
        if (isNear)
            add(nearFar);
        if (size_t(f) < s.densityField.size() && s.densityField[size_t(f)] > 0.5)
            add(dense);
    }
    auto print = [&](const char* name, const Sums& x) {
        if (!(x.rest > 0) || !(x.map > 0) || !(x.bent > 0))
            return;
        // Sides relative to the whole mesh's: asked on the rest surface,
        // given by the deformation, asked by the cone scale on the deformed
        // mesh, given by the map on the deformed mesh, and on the rest.
        const double asked = std::sqrt((x.rest / x.asked) / (all.rest / all.asked));
        const double bent = std::sqrt((x.rest / x.bent) / (all.rest / all.bent));
        const double cone = std::sqrt((x.bent / x.scaled) / (all.bent / all.scaled));
        const double mapped = std::sqrt((x.bent / x.map) / (all.bent / all.map));
        const double result = std::sqrt((x.rest / x.map) / (all.rest / all.map));
        std::printf("  size chain %-22s %6zu triangles, density %.2f | side asked %.2f, deformed %.2f | cone scale %.2f,"
                    " map on deformed %.2f | map on rest %.2f\n",
                    name, x.count, x.density / x.rest, asked, bent, cone, mapped, result);
    };
    print("whole mesh", all);
    print("density > 0.5", dense);
    print("near far scan points", nearFar);
    print("near the farthest", nearWorst);
}

// A quad mesh's surface: each quad split along its first diagonal.
Surface surfaceOfQuads(const LcEigenMesh& quads)
{
    Eigen::MatrixXi triangles(Eigen::Index(quads.numFaces) * 2, 3);
    for (uint32_t f = 0; f < quads.numFaces; ++f)
    {
        triangles.row(2 * f) << quads.F(f, 0), quads.F(f, 1), quads.F(f, 2);
        triangles.row(2 * f + 1) << quads.F(f, 0), quads.F(f, 2), quads.F(f, 3);
    }
    return Surface(quads.V.topRows(Eigen::Index(quads.numVertices)), triangles);
}

// With hard features, where the two far points of a stage sit: the share
// of quad sides over the target edge, then for the result's sample farthest
// from the scan and the scan vertex farthest from the result, the distance
// to the work mesh's nearest hard edge and the quad nearest the point: its
// sides, the largest turn of the scan's normal under its corners, and its
// corners' distances to the scan and to a hard edge (* for a vertex made
// by closing a hole). Lengths in target edges.
void describeFarPoints(const RetopoState& s, const LcEigenMesh& quads, const Surface& scan, const Hausdorff& h,
                       uint32_t firstMade)
{
    const double l = s.targetEdgeLength > 0 ? s.targetEdgeLength : 1.0;
    const Eigen::MatrixXd& rest = s.restVertices.rows() == s.workVertices.rows() ? s.restVertices : s.workVertices;
    if (quads.numFaces == 0 || quads.F.cols() != 4)
        return;
    auto toHard = [&](const Eigen::Vector3d& p) {
        double best = INFINITY;
        for (int e : s.hardEdges)
        {
            const Eigen::Vector3d a = rest.row(s.edgeVertices(e, 0)).transpose(),
                                  b = rest.row(s.edgeVertices(e, 1)).transpose(), d = b - a;
            const double t = d.squaredNorm() > 0.0 ? std::clamp((p - a).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
            best = std::min(best, (a + t * d - p).norm());
        }
        return best / l;
    };
    const Eigen::MatrixXd V = quads.V.topRows(Eigen::Index(quads.numVertices));
    const Surface surface = surfaceOfQuads(quads);
    std::vector<double> sides;
    for (uint32_t f = 0; f < quads.numFaces; ++f)
        for (uint32_t k = 0; k < 4; ++k)
            sides.push_back((V.row(quads.F(f, k)) - V.row(quads.F(f, (k + 1) % 4))).norm() / l);
    std::sort(sides.begin(), sides.end());
    std::printf("    quad sides: median %.2f, 95%% %.2f, 99%% %.2f\n", sides[sides.size() / 2],
                sides[sides.size() * 95 / 100], sides[sides.size() * 99 / 100]);
    auto describe = [&](const char* what, const Eigen::Vector3d& p, bool onScan) {
        uint32_t t = 0;
        const double toQuads = surface.distance(p, &t);
        const uint32_t q = t / 2;
        std::printf("    %s (%.4f, %.4f, %.4f), %.4f%% from the %s, %.2f from a hard edge; quad %u sides", what, p.x(),
                    p.y(), p.z(), 100.0 * (onScan ? toQuads : scan.distance(p)) / scan.diagonal,
                    onScan ? "quads" : "scan", toHard(p), q);
        Eigen::Vector3d c[4], n[4];
        for (int k = 0; k < 4; ++k)
        {
            c[k] = V.row(quads.F(q, k)).transpose();
            uint32_t f = 0;
            scan.distance(c[k], &f);
            n[k] = scan.normal(f);
        }
        double turn = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            std::printf(" %.2f", (c[(i + 1) % 4] - c[i]).norm() / l);
            for (int j = i + 1; j < 4; ++j)
                turn = std::max(turn, std::acos(std::clamp(n[i].dot(n[j]), -1.0, 1.0)));
        }
        std::printf(", the scan turns %.0f deg under its corners; corners (to the scan %%, from a hard edge):",
                    turn * 180.0 / M_PI);
        for (int k = 0; k < 4; ++k)
            std::printf(" (%.3f, %.2f%s)", 100.0 * scan.distance(c[k]) / scan.diagonal, toHard(c[k]),
                        uint32_t(quads.F(q, k)) >= firstMade ? "*" : "");
        std::printf("\n");
    };
    describe("quads' farthest sample", h.worstResultPoint, false);
    describe("scan's farthest vertex", h.worstScanPoint, true);
}

// Where the quads miss the scan, piece by piece of the work mesh (pieces
// joined by triangle sides), the pieces that lose most first: each piece's
// share of the area and its size in target cells, its map (area in cells,
// span, triangles turned against the rest or without area), the quads
// nearest to it, and the part of it beyond 1 % of the diagonal from the
// quads: its size in cells, its map's area, and how much the deformation
// the map was solved on shrank it (against the whole piece).
void regions(const RetopoState& s, const Eigen::MatrixXd& deformed, const LcEigenMesh& quads, const Surface& scan)
{
    const Eigen::MatrixXd& V = s.restVertices.rows() == s.workVertices.rows() ? s.restVertices : s.workVertices;
    const Eigen::MatrixXi& F = s.workFaces;
    const int m = int(F.rows());
    if (m == 0 || quads.numFaces == 0 || s.uvFaces.rows() != m)
        return;
    std::vector<int> piece(size_t(m), -1);
    {
        std::map<std::pair<int, int>, std::vector<int>> sides;
        for (int f = 0; f < m; ++f)
            for (int k = 0; k < 3; ++k)
            {
                const int a = F(f, k), b = F(f, (k + 1) % 3);
                sides[{std::min(a, b), std::max(a, b)}].push_back(f);
            }
        std::vector<std::vector<int>> next{size_t(m)};
        for (const auto& e : sides)
            for (size_t i = 0; i < e.second.size(); ++i)
                for (size_t j = 0; j < e.second.size(); ++j)
                    if (i != j)
                        next[size_t(e.second[i])].push_back(e.second[j]);
        int pieces = 0;
        for (int f0 = 0; f0 < m; ++f0)
        {
            if (piece[size_t(f0)] >= 0)
                continue;
            std::vector<int> stack{f0};
            piece[size_t(f0)] = pieces;
            while (!stack.empty())
            {
                const int f = stack.back();
                stack.pop_back();
                for (int g : next[size_t(f)])
                    if (piece[size_t(g)] < 0)
                        piece[size_t(g)] = pieces, stack.push_back(g);
            }
            ++pieces;
        }
    }
    const int pieces = 1 + *std::max_element(piece.begin(), piece.end());
    struct Row
    {
        int triangles = 0, folded = 0, flat = 0;
        double area = 0, farArea = 0, uvArea = 0, farUvArea = 0, farDeformed = 0, deformedArea = 0;
        int farFolded = 0;
        Eigen::Vector2d lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
        Eigen::Vector3d centre = Eigen::Vector3d::Zero();
        int quads = 0;
    };
    std::vector<Row> rows{size_t(pieces)};
    const Surface quadSurface = surfaceOfQuads(quads);
    double total = 0;
    for (int f = 0; f < m; ++f)
    {
        Row& r = rows[size_t(piece[size_t(f)])];
        const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
        const double area = 0.5 * (b - a).cross(c - a).norm();
        total += area;
        r.triangles++;
        r.area += area;
        r.centre += area * (a + b + c) / 3.0;
        const Eigen::Vector2d p = s.uv.row(s.uvFaces(f, 0)), q = s.uv.row(s.uvFaces(f, 1)), t = s.uv.row(s.uvFaces(f, 2));
        const double uvArea = 0.5 * ((q - p).x() * (t - p).y() - (q - p).y() * (t - p).x());
        double deformedArea = 0;
        if (deformed.rows() == V.rows())
        {
            const Eigen::Vector3d da = deformed.row(F(f, 0)), db = deformed.row(F(f, 1)), dc = deformed.row(F(f, 2));
            deformedArea = 0.5 * (db - da).cross(dc - da).norm();
        }
        r.deformedArea += deformedArea;
        if (quadSurface.distance((a + b + c) / 3.0) > 0.01 * scan.diagonal)
        {
            r.farArea += area;
            r.farUvArea += uvArea;
            r.farFolded += uvArea <= 0;
            r.farDeformed += deformedArea;
        }
        r.uvArea += uvArea;
        r.folded += uvArea < 0;
        r.flat += uvArea == 0;
        r.lo = r.lo.cwiseMin(p).cwiseMin(q).cwiseMin(t);
        r.hi = r.hi.cwiseMax(p).cwiseMax(q).cwiseMax(t);
    }
    for (uint32_t f = 0; f < quads.numFaces; ++f)
    {
        Eigen::Vector3d c = Eigen::Vector3d::Zero();
        for (uint32_t k = 0; k < 4; ++k)
            c += quads.V.row(quads.F(f, k)).transpose().cast<double>() / 4.0;
        Eigen::Vector3f closest;
        uint32_t t = 0;
        if (s.workBVH && s.workBVH->bvh->find_nearest(c.cast<float>(), closest, t) && int(t) < m)
            rows[size_t(piece[t])].quads++;
    }
    std::vector<int> order{std::vector<int>(size_t(pieces))};
    for (int i = 0; i < pieces; ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&rows](int a, int b) { return rows[size_t(a)].farArea > rows[size_t(b)].farArea; });
    const double l = s.targetEdgeLength > 0 ? s.targetEdgeLength : 1.0;
    std::printf("  pieces of the work mesh %d; area beyond 1%% from the quads by piece (share of the whole):\n", pieces);
    for (int i : order)
    {
        const Row& r = rows[size_t(i)];
        if (r.farArea <= 0 && r.area < 0.02 * total)
            continue;
        const Eigen::Vector3d c = r.centre / std::max(r.area, 1e-300);
        std::printf("   piece %2d: %5d triangles, area %.2f%% (%.1f cells), far %.2f%%, centre (%.1f %.1f %.1f); map area "
                    "%.1f cells, span %.1f x %.1f, folded %d, flat %d; quads %d; far part: %.1f cells, map %.1f "
                    "cells, folded or flat %d; deformed / rest: piece %.2f, far part %.2f\n",
                    i, r.triangles, 100.0 * r.area / total, r.area / (l * l), 100.0 * r.farArea / total, c.x(), c.y(),
                    c.z(), r.uvArea, r.hi.x() - r.lo.x(), r.hi.y() - r.lo.y(), r.folded, r.flat, r.quads, r.farArea / (l * l),
                    r.farUvArea, r.farFolded, r.deformedArea / r.area, r.farDeformed / std::max(r.farArea, 1e-300));
    }
}

// With hard features, the distance after each part of the extraction step:
// the quads as extracted, after the border-corner drop, after the joins of
// inverted quads, and after the opening of folds (the result); then the
// vertices the opening moved within four target edges of the result's
// farthest scan vertex: how far, whether towards it or away, and the
// largest turn of the scan's normal on the way (over 90 deg: across a rim
// or a crease).
void hardStages(RetopoState& s, const Surface& scan)
{
    const Eigen::MatrixXd& rest = s.restVertices.rows() == s.workVertices.rows() ? s.restVertices : s.workVertices;
    LcQuadMeshResult extracted;
    LcQuadExtractionReport report;
    if (lcExtractQuadMesh(rest, s.workFaces, s.uv, s.uvFaces, extracted, &report) != LcQuadExtractionStatus::Done)
        return;
    const std::vector<int> kept = keptQuads(extracted.quads, int(extracted.vertices.rows()));
    Eigen::MatrixXi faces(Eigen::Index(kept.size()), 4);
    for (size_t k = 0; k < kept.size(); ++k)
        faces.row(Eigen::Index(k)) = extracted.quads.row(kept[k]);
    uint32_t firstMade = uint32_t(extracted.vertices.rows() - report.madeVertices);
    Hausdorff last;
    auto show = [&](const char* stage, const LcEigenMesh& mesh) {
        const Quality q = measure(mesh, scan);
        std::printf("  stage %-26s max %.4f%% (to the scan %.4f%%, scan to it %.4f%%) mean %.4f%%, SJ min %.3f\n", stage,
                    100.0 * q.distance.max, 100.0 * q.distance.resultToScan, 100.0 * q.distance.scanToResult,
                    100.0 * q.distance.mean, q.minJacobian);
        describeFarPoints(s, mesh, scan, q.distance, firstMade);
        last = q.distance;
    };
    LcEigenMesh mesh;
    fillQuadMesh(extracted.vertices, faces, mesh);
    show("hard: as extracted", mesh);
    std::printf("  pillow quads dropped %d\n", dropClosedPillows(extracted.vertices, faces, firstMade));
    std::printf("  border corners dropped %d\n", dropStraightBorderCorners(extracted.vertices, faces, firstMade));
    std::printf("  folded flaps dropped %d\n", dropFoldedFlaps(extracted.vertices, faces, firstMade));
    fillQuadMesh(extracted.vertices, faces, mesh);
    show("hard: border corners out", mesh);
    std::printf("  inverted quads joined %d\n", collapseInvertedQuads(s, extracted.vertices, faces, firstMade));
    fillQuadMesh(extracted.vertices, faces, mesh);
    show("hard: inverted joined", mesh);
    LcEigenMesh before;
    copyMesh(mesh, before);
    openFoldedQuads(s, mesh, true, firstMade);
    show("hard: folds opened", mesh);
    const double l = s.targetEdgeLength > 0 ? s.targetEdgeLength : 1.0;
    const Eigen::Vector3d far = last.worstScanPoint;
    for (uint32_t v = 0; v < mesh.numVertices && v < before.numVertices; ++v)
    {
        const Eigen::Vector3d a = before.V.row(v).transpose(), b = mesh.V.row(v).transpose();
        if (a == b || (a - far).norm() > 4.0 * l)
            continue;
        uint32_t start = 0;
        scan.distance(a, &start);
        double turn = 0.0;
        for (int k = 1; k <= 10; ++k)
        {
            uint32_t f = 0;
            scan.distance(a + (b - a) * (k / 10.0), &f);
            turn = std::max(turn, std::acos(std::clamp(scan.normal(start).dot(scan.normal(f)), -1.0, 1.0)));
        }
        std::printf("    opening moved vertex %u by %.2f, from %.2f to %.2f from the far scan vertex, the normal turning "
                    "up to %.0f deg\n",
                    v, (a - b).norm() / l, (a - far).norm() / l, (b - far).norm() / l, turn * 180.0 / M_PI);
    }
}

// Whether the map meets its hard-edge constraints. Every hard side should
// keep u or v constant and integer along it. Round every vertex of a hard
// edge, on each side of the cut, the map should turn by as many quarter
// turns as the surface does: where a straight hard edge turns a quarter in
// the map (its coordinate changing from u to v), a quad gets three corners
// on it; where the map turns less, by a half or a whole turn, it folds over
// the edge. The same for the map solved again with nothing rounded, which
// tells the field and the constraints apart from the rounding; and what the
// solver made of the constraints.
struct HardJoints
{
    size_t joints = 0, differ = 0, straight = 0;  // joints where the map and the surface turn apart
    size_t turned = 0, turnedAtHard = 0;          // map triangles turned over; touching a hard-edge vertex
};

HardJoints hardJoints(const RetopoState& s, const Eigen::MatrixXd& uv, const Eigen::MatrixXi& uvFaces,
                      const std::vector<char>& hard, std::vector<std::string>* listed)
{
    const Eigen::MatrixXi& F = s.workFaces;
    const Eigen::MatrixXd& V = s.workVertices;  // the rest surface the quads land on
    const int m = int(F.rows());
    auto uvAt = [&](int f, int k) { return Eigen::Vector2d(uv.row(uvFaces(f, k)).transpose()); };
    std::vector<int> hardAt(size_t(V.rows()), 0);
    for (int e : s.hardEdges)
        if (e >= 0 && e < s.edgeVertices.rows())
            ++hardAt[size_t(s.edgeVertices(e, 0))], ++hardAt[size_t(s.edgeVertices(e, 1))];
    HardJoints out;
    for (int f = 0; f < m; ++f)
    {
        const Eigen::Vector2d a = uvAt(f, 0), b = uvAt(f, 1), c = uvAt(f, 2);
        if ((b - a).x() * (c - a).y() - (b - a).y() * (c - a).x() < 0.0)
        {
            ++out.turned;
            out.turnedAtHard += hardAt[size_t(F(f, 0))] || hardAt[size_t(F(f, 1))] || hardAt[size_t(F(f, 2))];
        }
    }
    // Each joint is met once per side of the cut: from the hard side that
    // leaves the vertex, walking round it across ordinary sides to the next
    // hard side (a border ends the walk without a joint).
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            if (!hard[size_t(3 * f + k)])
                continue;
            const int v = F(f, k);
            double surface = 0.0, map = 0.0;
            int g = f, leave = (k + 2) % 3, steps = 0;
            bool closed = false;
            while (steps++ < 64)
            {
                int kv = 0;
                while (F(g, kv) != v)
                    ++kv;
                const Eigen::RowVector3d p = V.row(v), p1 = V.row(F(g, (kv + 1) % 3)), p2 = V.row(F(g, (kv + 2) % 3));
                surface += std::acos(std::clamp((p1 - p).normalized().dot((p2 - p).normalized()), -1.0, 1.0));
                const Eigen::Vector2d q = uvAt(g, kv), q1 = uvAt(g, (kv + 1) % 3) - q, q2 = uvAt(g, (kv + 2) % 3) - q;
                map += std::atan2(q1.x() * q2.y() - q1.y() * q2.x(), q1.dot(q2));
                if (hard[size_t(3 * g + leave)])
                {
                    closed = true;
                    break;
                }
                const int next = s.faceAdjacency(g, leave);
                if (next < 0)
                    break;
                const int a0 = F(g, leave), a1 = F(g, (leave + 1) % 3);
                int entered = 0;
                while (entered < 3 && !(F(next, entered) == a1 && F(next, (entered + 1) % 3) == a0))
                    ++entered;
                if (entered == 3)
                    break;
                leave = F(next, entered) == v ? (entered + 2) % 3 : (entered + 1) % 3;
                g = next;
            }
            if (!closed)
                continue;
            ++out.joints;
            const double qs = surface / (M_PI / 2.0), qm = map / (M_PI / 2.0);
            if (std::lround(qs) == std::lround(qm) || std::abs(qs - qm) <= 1.0 / 3.0)
                continue;
            ++out.differ;
            const bool straight = std::abs(surface - M_PI) < M_PI / 6.0;
            out.straight += straight;
            if (listed && listed->size() < 12)
            {
                char text[256];
                const Eigen::Vector2d w = uvAt(f, k);
                std::snprintf(text, sizeof text,
                              "    vertex %d (%.4f, %.4f, %.4f), on %d hard edges: surface %.0f deg, map %.0f deg over "
                              "%d triangles, at (%.3f, %.3f)%s\n",
                              v, V(v, 0), V(v, 1), V(v, 2), hardAt[size_t(v)], surface * 180.0 / M_PI,
                              map * 180.0 / M_PI, steps, w.x(), w.y(),
                              std::count(s.singularVertices.begin(), s.singularVertices.end(), v) ? ", a cone" : "");
                listed->push_back(text);
            }
        }
    return out;
}

void hardSideCheck(const RetopoState& s, const LcParametrizationInput& again)
{
    if (s.uvFaces.rows() != s.workFaces.rows() || s.hardEdgeCorners.empty())
        return;
    const int m = int(s.workFaces.rows());
    std::vector<char> hard(size_t(3 * m), 0);
    for (const auto& e : s.hardEdgeCorners)
        if (e.size() == 2 && e[0] >= 0 && e[0] < m && e[1] >= 0 && e[1] < 3)
            hard[size_t(3 * e[0] + e[1])] = 1;
    constexpr double kGrid = 1e-6;
    size_t sides = 0, onU = 0, onV = 0, both = 0, notConstant = 0, offGrid = 0;
    std::vector<std::string> points;  // sides with no length in the map, the first few
    double worst = 0.0;
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            if (!hard[size_t(3 * f + k)])
                continue;
            ++sides;
            const Eigen::RowVector2d a = s.uv.row(s.uvFaces(f, k)), b = s.uv.row(s.uvFaces(f, (k + 1) % 3));
            bool on[2], constant = false;
            double least = 1.0;
            for (int c = 0; c < 2; ++c)
            {
                const double along = std::abs(a(c) - b(c)),
                             off = std::max(std::abs(a(c) - std::round(a(c))), std::abs(b(c) - std::round(b(c))));
                on[c] = along < kGrid && off < kGrid;
                constant = constant || along < kGrid;
                least = std::min(least, std::max(along, off));
            }
            if (on[0] && on[1] && points.size() < 4)
            {
                char text[160];
                const int v0 = s.workFaces(f, k), v1 = s.workFaces(f, (k + 1) % 3);
                std::snprintf(text, sizeof text, "    hard side %d-%d on one grid point (%.0f, %.0f), %.2f edges long\n",
                              v0, v1, a.x(), a.y(),
                              (s.workVertices.row(v0) - s.workVertices.row(v1)).norm() /
                                  std::max(s.targetEdgeLength, 1e-12));
                points.push_back(text);
            }
            if (on[0] || on[1])
                ++(on[0] && on[1] ? both : on[0] ? onU : onV);
            else
            {
                ++(constant ? offGrid : notConstant);
                worst = std::max(worst, least);
            }
        }
    std::printf("  hard sides %zu: on a line of u %zu, of v %zu, on a grid point (no length in the map) %zu; missing "
                "the grid: no coordinate constant %zu, constant but off the grid %zu (worst %.2e)\n",
                sides, onU, onV, both, notConstant, offGrid, worst);
    for (const std::string& line : points)
        std::printf("%s", line.c_str());
    std::vector<std::string> listed;
    const HardJoints stored = hardJoints(s, s.uv, s.uvFaces, hard, &listed);
    std::printf("  hard-edge joints %zu: the map turns by other quarter turns than the surface at %zu (%zu on a straight "
                "hard edge, within 30 deg of 180); map triangles turned over %zu (%zu at a hard-edge vertex)\n",
                stored.joints, stored.differ, stored.straight, stored.turned, stored.turnedAtHard);
    for (const std::string& line : listed)
        std::printf("%s", line.c_str());
    LcParametrizationResult r;
    if (lcParametrize(again, r) == LcSolveStatus::Done)
        std::printf("  map solve: constraints conflicting (dropped) %d, redundant %d, integers lost by elimination %d, "
                    "feature sides dropped %d, integer variables %d, rounding passes %d, local updates %lld (largest "
                    "run %d), conjugate-gradient runs %d (largest %d iterations)\n",
                    r.map.solver.conflictingConstraints, r.map.solver.redundantConstraints,
                    r.map.solver.integersLostByElimination, r.map.droppedFeatureSides, r.map.solver.integerVariables,
                    r.map.solver.roundingPasses, r.map.solver.localUpdates, r.map.solver.largestLocalRun,
                    r.map.solver.cgRuns, r.map.solver.largestCgRun);
    LcParametrizationInput relaxedInput = again;
    relaxedInput.roundIntegers = false;
    LcParametrizationResult relaxed;
    if (lcParametrize(relaxedInput, relaxed) == LcSolveStatus::Done && relaxed.uvFaces.rows() == m)
    {
        std::vector<std::string> relaxedListed;
        const HardJoints j = hardJoints(s, relaxed.uv, relaxed.uvFaces, hard, &relaxedListed);
        std::printf("  the same map with nothing rounded: joints turning apart %zu (%zu on a straight hard edge); map "
                    "triangles turned over %zu (%zu at a hard-edge vertex)\n",
                    j.differ, j.straight, j.turned, j.turnedAtHard);
        for (const std::string& line : relaxedListed)
            std::printf("%s", line.c_str());
    }
}

// Where the distance to the scan comes from, stage by stage, on one run of
// the steps: the work mesh before and after its smoothing (the quads are
// laid on the latter and projected onto the former), the extracted quads
// before any smoothing, after pass 1 alone, and after the whole smoothing.
// Each row gives the symmetric maximum, its two sides, and the scan vertex
// farthest from that stage's surface.
void stages(const bench::Mesh& mesh, const Surface& scan, int target, bool hard = false)
{
    const RetopoInput input = bench::toRetopoInput(mesh);
    bench::RetopoTableSettings settings;
    settings.values = {{"retopologize_numFaces", double(target)}, {"retopologize_numFacesMult", 3},
                       {"retopologize_quality", 2},              {"retopologize_smoothSteps", 2},
                       {"retopologize_adaptive", 1},             {"retopologize_adaptiveMultiplier", 1},
                       {"retopologize_adaptiveSmoothSteps", 2},  {"retopologize_curvatureThresh", 50},
                       {"retopologize_sanityCheck", 1},          {"retopologize_finalSmooth", 1},
                       {"retopologize_finalSmoothFactor", 1}};
    if (hard)
    {
        settings.values["retopologize_useHardFeatures"] = 1;
        settings.values["retopologize_useHardFeaturesAngle"] = 90;
    }
    TimingSink sink;
    RetopoState s;
    s.settings = &settings;
    s.sink = &sink;
    s.input = &input;
    s.qualityLevels = retopoQualityLevels();
    if (prepareFields(s) != RetopoStatus::Ok || computeDirectionField(s) != RetopoStatus::Ok)
    {
        std::printf("  stages: the run failed\n");
        return;
    }
    // The map's input as the step builds it, for a second solve that reports
    // what the solver made of the constraints.
    const LcParametrizationInput again = parametrizationInput(s);
    if (parametrize(s) != RetopoStatus::Ok)
    {
        std::printf("  stages: the run failed\n");
        return;
    }
    fieldCones(s);
    // The mesh the map was solved on, for the quad size the deformation asks.
    const Eigen::MatrixXd deformed = s.workVertices;
    if (restoreFieldAndVertices(s) != RetopoStatus::Ok)
    {
        std::printf("  stages: the run failed\n");
        return;
    }
    if (hard)
        hardSideCheck(s, again);
    // The map itself: triangles whose (u, v) turn against the majority
    // (fold-overs the extraction has to live with) and those without area.
    {
        size_t positive = 0, negative = 0, flat = 0;
        for (Eigen::Index f = 0; f < s.uvFaces.rows(); ++f)
        {
            const Eigen::RowVector2d a = s.uv.row(s.uvFaces(f, 0)), b = s.uv.row(s.uvFaces(f, 1)),
                                     c = s.uv.row(s.uvFaces(f, 2));
            const double area = (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
            (area > 0 ? positive : area < 0 ? negative : flat) += 1;
        }
        std::printf("  map: %zu triangles, %zu turned against the others (%.3f%%), %zu without area\n",
                    size_t(s.uvFaces.rows()), std::min(positive, negative),
                    100.0 * double(std::min(positive, negative)) / double(std::max<Eigen::Index>(1, s.uvFaces.rows())),
                    flat);
    }
    auto row = [&scan](const char* stage, const Hausdorff& h) {
        std::printf("  stage %-26s max %.4f%% (to the scan %.4f%%, scan to it %.4f%%) mean %.4f%%, scan farthest at "
                    "(%.4f, %.4f, %.4f)\n",
                    stage, 100.0 * h.max, 100.0 * h.resultToScan, 100.0 * h.scanToResult, 100.0 * h.mean,
                    h.worstScanPoint.x(), h.worstScanPoint.y(), h.worstScanPoint.z());
    };
    auto flips = [](const char* stage, const Quality& q) {
        std::printf("  stage %-26s flipped %zu (facing against most neighbours %zu; folded in themselves %zu), scaled "
                    "Jacobian min %.3f\n",
                    stage, q.flipped, q.againstNeighbours, q.flippedFolded, q.minJacobian);
    };
    row("work mesh, smoothed", triangleDistance(scan, s.restVertices, s.workFaces));
    if (s.workBVH)
    {
        const Eigen::MatrixXd V = s.workBVH->vertices.transpose().cast<double>();
        row("work mesh, projected onto", triangleDistance(scan, V, s.workFaces));
    }
    // The extraction alone: with hard features the step leaves the quads as
    // extracted (cleaned up and opened); without, the extractor's quads as
    // the step keeps them, before any smoothing.
    LcEigenMesh quads;
    if (hard)
    {
        if (extractQuads(s, quads) != RetopoStatus::Ok)
            return;
    }
    else
    {
        const Eigen::MatrixXd& rest = s.restVertices.rows() == s.workVertices.rows() ? s.restVertices : s.workVertices;
        LcQuadMeshResult extracted;
        if (lcExtractQuadMesh(rest, s.workFaces, s.uv, s.uvFaces, extracted) != LcQuadExtractionStatus::Done)
            return;
        const std::vector<int> kept = keptQuads(extracted.quads, int(extracted.vertices.rows()));
        Eigen::MatrixXi faces(Eigen::Index(kept.size()), 4);
        for (size_t k = 0; k < kept.size(); ++k)
            faces.row(Eigen::Index(k)) = extracted.quads.row(kept[k]);
        fillQuadMesh(extracted.vertices, faces, quads);
    }
    if (hard)
    {
        hardStages(s, scan);
        regions(s, deformed, quads, scan);
        const Quality q = measure(quads, scan);
        row("quads (hard features)", q.distance);
        poorQuads(s, quads);
        flippedQuads(s, quads, scan);
        worstQuads(s, quads);
        coneDistances(s, quads, q.distance.worstScanPoint);
        bridging(s, deformed, quads, scan, q.distance.worstScanPoint);
        sizeChain(s, deformed, again, farScanPoints(quads, scan), q.distance.worstScanPoint);
        return;
    }
    {
        const Quality q = measure(quads, scan);
        row("quads as extracted", q.distance);
        flips("quads as extracted", q);
    }
    LcEigenMesh pass1;
    copyMesh(quads, pass1);
    settings.values["retopologize_finalSmooth"] = 0;
    smoothQuadMesh(s, pass1);
    {
        const Quality q = measure(pass1, scan);
        row("quads, pass 1 only", q.distance);
        flips("quads, pass 1 only", q);
    }
    settings.values["retopologize_finalSmooth"] = 1;
    LcEigenMesh all;
    copyMesh(quads, all);
    smoothQuadMesh(s, all);
    const Quality lastQuality = measure(all, scan);
    const Hausdorff last = lastQuality.distance;
    row("quads, smoothed", last);
    flips("quads, smoothed", lastQuality);
    worstQuads(s, all, false);
    flippedQuads(s, all, scan);
    coneDistances(s, all, last.worstScanPoint);
    // Quad size against the target: over the whole result, and over the
    // quads near the scan vertices that lie beyond 0.5 % of the diagonal
    // from it (are the far places where the quads are large?).
    {
        std::vector<double> sides;
        std::vector<Eigen::Vector3d> centres;
        std::vector<double> quadSide;
        for (uint32_t f = 0; f < all.numFaces; ++f)
        {
            Eigen::Vector3d c = Eigen::Vector3d::Zero();
            double mean = 0.0;
            for (uint32_t k = 0; k < 4; ++k)
            {
                c += all.V.row(all.F(f, k)).transpose() / 4.0;
                const double side = (all.V.row(all.F(f, k)) - all.V.row(all.F(f, (k + 1) % 4))).norm();
                sides.push_back(side / s.targetEdgeLength);
                mean += side / 4.0;
            }
            centres.push_back(c);
            quadSide.push_back(mean / s.targetEdgeLength);
        }
        std::sort(sides.begin(), sides.end());
        auto at = [&sides](double share) { return sides.empty() ? 0.0 : sides[size_t(share * double(sides.size() - 1))]; };
        // The scan's far vertices: those beyond 0.5 % of the diagonal from the quads.
        std::vector<Eigen::Vector3d> far;
        {
            const Surface quadsSurface = surfaceOfQuads(all);
            for (Eigen::Index v = 0; v < scan.V.rows(); v += std::max<Eigen::Index>(1, scan.V.rows() / 300000))
                if (quadsSurface.distance(scan.V.row(v).transpose()) > 0.005 * scan.diagonal)
                    far.push_back(scan.V.row(v).transpose());
        }
        double farSide = 0.0;
        size_t farQuads = 0;
        for (size_t f = 0; f < centres.size(); ++f)
        {
            bool near = false;
            for (size_t i = 0; i < far.size() && !near; ++i)
                near = (far[i] - centres[f]).norm() < 1.5 * s.targetEdgeLength;
            if (near)
                farSide += quadSide[f], ++farQuads;
        }
        std::printf("  quad sides / target edge: 5%% %.2f, median %.2f, 95%% %.2f, max %.2f; quads within 1.5 edges of "
                    "the %zu scan vertices beyond 0.5%%: %zu, mean side %.2f\n",
                    at(0.05), at(0.5), at(0.95), at(1.0), far.size(), farQuads, farQuads ? farSide / double(farQuads) : 0.0);
    }
    // The quads around the farthest scan point: their sides against the
    // target edge length.
    {
        std::vector<std::pair<double, uint32_t>> near;
        for (uint32_t f = 0; f < all.numFaces; ++f)
        {
            Eigen::Vector3d c = Eigen::Vector3d::Zero();
            for (uint32_t k = 0; k < 4; ++k)
                c += all.V.row(all.F(f, k)).transpose() / 4.0;
            near.emplace_back((c - last.worstScanPoint).norm(), f);
        }
        std::sort(near.begin(), near.end());
        std::printf("  target edge length %.4f; quads nearest the farthest scan point:\n", s.targetEdgeLength);
        for (size_t i = 0; i < std::min<size_t>(4, near.size()); ++i)
        {
            const uint32_t f = near[i].second;
            std::printf("   near: centre %.4f away, sides", near[i].first);
            for (uint32_t k = 0; k < 4; ++k)
                std::printf(" %.4f", (all.V.row(all.F(f, k)) - all.V.row(all.F(f, (k + 1) % 4))).norm());
            std::printf("\n");
        }
    }
    bridging(s, deformed, all, scan, last.worstScanPoint);
    sizeChain(s, deformed, again, farScanPoints(all, scan), last.worstScanPoint);
}

Surface surfaceOf(const bench::Mesh& m)
{
    const RetopoInput in = bench::toRetopoInput(m);
    return Surface(in.vertices, in.triangles);
}

void hashCheck(const bench::Mesh& mesh, int target, bool hardFeatures = false)
{
    uint64_t hashes[2] = {0, 0};
    const size_t threads[2] = {1, std::max<size_t>(8, std::thread::hardware_concurrency())};
    for (int i = 0; i < 2; ++i)
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads[i]);
        Run run;
        retopologize(mesh, target, 2, hardFeatures, run);
        hashes[i] = hashOf(run.result);
        std::printf("  %zu thread(s): %.2f s, hash %016llx\n", threads[i], run.time,
                    static_cast<unsigned long long>(hashes[i]));
    }
    std::printf("  output hash on 1 and %zu threads: %s\n", threads[1], hashes[0] == hashes[1] ? "equal" : "DIFFERENT");
}

// The quality rows of runs at targets around the given ones: the rounding
// of the map makes single runs swing (a cone rounded one way or the other
// folds the map or not), so a change is judged by the medians.
void spread(const bench::Mesh& mesh, const Surface& scan, bool hardFeatures)
{
    for (int centre : {5000, 10000})
    {
        if (hardFeatures && centre != 10000)
            continue;
        std::vector<double> hausdorffs, ratios, jacobians;
        for (int step = -2; step <= 2; ++step)
        {
            const int target = centre + step * centre / 20;
            Run run;
            retopologize(mesh, target, 2, hardFeatures, run);
            if (run.status.status != RetopoStatus::Ok)
            {
                std::printf("  target %d: FAILED %s\n", target, run.status.failure.c_str());
                continue;
            }
            const Quality q = measure(run.result, scan);
            size_t irregular = 0;
            for (const auto& v : q.valence)
                irregular += v.first != 4 ? v.second : 0;
            const long singular = run.sink.lastCount("S");
            const double ratio = singular > 0 ? double(irregular) / double(singular) : 0.0;
            std::printf("  target %5d: faces %5zu | Hausdorff max %.4f%% mean %.4f%% | irregular %zu vs S %ld (%.2f) | "
                        "SJ min %.3f | flipped %zu\n",
                        target, q.faces, 100.0 * q.distance.max, 100.0 * q.distance.mean, irregular, singular, ratio,
                        q.minJacobian, q.flipped);
            hausdorffs.push_back(100.0 * q.distance.max);
            ratios.push_back(ratio);
            jacobians.push_back(q.minJacobian);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        std::printf("  around %d%s: median Hausdorff max %.4f%% (goal <= %s), irregular ratio %.2f (goal <= 1.25), SJ "
                    "min %.3f (goal >= 0.2)\n",
                    centre, hardFeatures ? " with hard features" : "", median(hausdorffs), centre == 5000 ? "1%" : "0.5%",
                    median(ratios), median(jacobians));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    const char* single = argc > 1 && (std::strcmp(argv[1], "--10k") == 0 || std::strcmp(argv[1], "--20k") == 0 ||
                                      std::strcmp(argv[1], "--hard") == 0 || std::strcmp(argv[1], "--4.5M") == 0 ||
                                      std::strcmp(argv[1], "--1.1M") == 0)
                             ? argv[1]
                             : nullptr;
    // Further arguments pick inputs by a part of their name ("cube", "Wuson").
    std::vector<std::string> only;
    bool byStage = false;
    bool hashes = false;        // of --10k and --hard: the output hash on one and on all threads
    int singleTarget = 10000;   // of --10k and --hard, by --at=N
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-')
            only.emplace_back(argv[i]);
        else if (std::strcmp(argv[i], "--stages") == 0)
            byStage = true;
        else if (std::strcmp(argv[i], "--hash") == 0)
            hashes = true;
        else if (std::strncmp(argv[i], "--at=", 5) == 0)
            singleTarget = std::max(1, std::atoi(argv[i] + 5));
    auto wanted = [&only](const std::string& name) {
        if (only.empty())
            return true;
        for (const std::string& o : only)
            if (name.find(o) != std::string::npos)
                return true;
        return false;
    };
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("skipped: no bunny at %s\n", bench::defaultBunnyPath());
        return 0;
    }
    if (single)
    {
        if (std::strcmp(single, "--4.5M") == 0)
        {
            const bench::Mesh m4 = bench::subdivide(bench::subdivide(bench::subdivide(bunny, false), false), false);
            const Surface scan = surfaceOf(m4);
            report("bunny 4.5M", m4, scan, 10000, 2, false, false);
            return 0;
        }
        if (std::strcmp(single, "--1.1M") == 0)
        {
            const bench::Mesh m1 = bench::subdivide(bench::subdivide(bunny, false), false);
            const Surface scan = surfaceOf(m1);
            report("bunny 1.1M", m1, scan, 10000, 2, false, false);
            report("bunny 1.1M", m1, scan, 10000, 0, false, false);
            return 0;
        }
        const Surface scan = surfaceOf(bunny);
        // --10k Wuson, --hard Wuson: the named test models in place of the
        // bunny, plain or with hard features.
        auto namedModels = [&](bool hard) {
            for (const char* path : {"/usr/share/assimp/models/PLY/Wuson.ply", "/usr/share/assimp/models/OBJ/spider.obj",
                                     "/usr/share/assimp/models/STL/sphereWithHole.stl"})
            {
                bench::Mesh mesh;
                if (!wanted(path))
                    continue;
                if (!bench::readAssimpByPosition(path, mesh))
                {
                    std::printf("skipped: %s\n", path);
                    continue;
                }
                const Surface meshScan = surfaceOf(mesh);
                report(path, mesh, meshScan, singleTarget, 2, hard, false);
                if (byStage)
                    stages(mesh, meshScan, singleTarget, hard);
                else if (hashes)
                    hashCheck(mesh, singleTarget, hard);
            }
        };
        if (std::strcmp(single, "--10k") == 0 && !only.empty())
            namedModels(false);
        else if (std::strcmp(single, "--10k") == 0)
        {
            report("bunny", bunny, scan, singleTarget, 2, false, true);
            stages(bunny, scan, singleTarget);
            if (hashes)
                hashCheck(bunny, singleTarget);
        }
        else if (std::strcmp(single, "--20k") == 0)
            report("bunny", bunny, scan, 20000, 2, false, true);
        else if (!only.empty())
            namedModels(true);
        else
        {
            report("bunny", bunny, scan, singleTarget, 2, true, false);
            if (byStage)
                stages(bunny, scan, singleTarget, true);
            else if (hashes)
                hashCheck(bunny, singleTarget, true);
        }
        return 0;
    }
    if (argc > 1 && (std::strcmp(argv[1], "--spread") == 0 || std::strcmp(argv[1], "--spread-hard") == 0))
    {
        const Surface scan = surfaceOf(bunny);
        const bool hard = std::strcmp(argv[1], "--spread-hard") == 0;
        std::printf("\nbunny, \"Medium\", hard features %s, targets 5%% and 10%% either side:\n", hard ? "90" : "off");
        spread(bunny, scan, hard);
        return 0;
    }
    if (wanted("bunny"))
    {
        const Surface scan = surfaceOf(bunny);
        report("bunny", bunny, scan, 5000, 2, false, true);
        stages(bunny, scan, 5000);
        std::printf("\nbunny, target 5000, \"Medium\":\n");
        hashCheck(bunny, 5000);
        if (quick)
            return 0;
        report("bunny", bunny, scan, 10000, 2, false, true);
        report("bunny", bunny, scan, 10000, 0, false, false);
        if (full)
        {
            report("bunny", bunny, scan, 20000, 2, false, false);
            report("bunny", bunny, scan, 10000, 2, true, false);
        }
    }
    if (!quick && wanted("bunny 1.1M"))
    {
        const bench::Mesh m1 = bench::subdivide(bench::subdivide(bunny, false), false);
        const Surface scan = surfaceOf(m1);
        report("bunny 1.1M", m1, scan, 10000, 2, false, true);
        report("bunny 1.1M", m1, scan, 10000, 0, false, false);
        if (full)
        {
            const bench::Mesh m4 = bench::subdivide(m1, false);
            const Surface scan4 = surfaceOf(m4);
            report("bunny 4.5M", m4, scan4, 10000, 2, false, false);
        }
    }
    struct Named
    {
        const char* name;
        bench::Mesh mesh;
    };
    std::vector<Named> others;
    if (quick)
        return 0;
    for (const char* path : {"/usr/share/assimp/models/PLY/Wuson.ply", "/usr/share/assimp/models/OBJ/spider.obj",
                             "/usr/share/assimp/models/STL/sphereWithHole.stl"})
    {
        bench::Mesh mesh;
        if (!wanted(path))
            continue;
        if (bench::readAssimpByPosition(path, mesh))
            others.push_back({path, mesh});
        else
            std::printf("skipped: %s\n", path);
    }
    if (wanted("torus"))
        others.push_back({"torus", torus(192, 96)});
    if (wanted("cube-sphere"))
        others.push_back({"cube-sphere", cubeSphere(64)});
    for (const Named& n : others)
    {
        const Surface scan = surfaceOf(n.mesh);
        report(n.name, n.mesh, scan, 10000, 2, false, false);
        if (byStage)
            stages(n.mesh, scan, 10000);
        if (full)
        {
            report(n.name, n.mesh, scan, 5000, 0, false, false);
            report(n.name, n.mesh, scan, 10000, 2, true, false);
        }
    }
    return 0;
}
