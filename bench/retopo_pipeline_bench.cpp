// The retopology field preparation and direction-field deformation on the
// Stanford bunny refined to 1.1M and 4.5M triangles and on two small
// assimp-testmodels meshes, at 5k, 10k and 20k target faces (multiplier 3).
// Peers in the same run: OpenMesh's DecimaterT with ModQuadricT to the same
// work size, CGAL's Monge_via_jet_fitting (degree 2) on the same 2-ring
// neighbourhoods as our quadric fit, CHOLMOD's supernodal Cholesky against
// Eigen's simplicial LDLT on the deformation's system matrix, and the
// remesher's orientation field on the same work mesh (its singular count).
// Beside them: the work mesh's nearest-point tree, the mask rays into the
// owner, and the deformation and the field design at the sizes their
// targets name (60k work vertices, 60k work triangles).
//
//   retopo_pipeline_bench            the bunny at 1.1M, target 10k, and the
//                                    60k rows
//   retopo_pipeline_bench --full     every input and target
//   retopo_pipeline_bench --20k      the bunny at 1.1M, target 20k
//   retopo_pipeline_bench --4.5M     the bunny at 1.1M and 4.5M, target 10k,
//                                    and the ratio of their times
//   retopo_pipeline_bench --mask     the tree and mask-ray row alone, three times
//   retopo_pipeline_bench --singular the singular counts alone on the bunny at
//                                    1.1M, targets 5k, 10k and 20k
//   retopo_pipeline_bench --df       the deformation's rows alone: the bunny at
//                                    1.1M, target 10k (its time after decimation
//                                    and cancel, no peers), and the 60k rows

#include "objects/referencemesh/objectfeatures/retopologize/RetopoSteps.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/CrossFieldDesign.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/DirectionFieldSolver.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/SparseCholesky.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/TriangleTopology.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "objects/referencemesh/objectfeatures/remesh/DirectedEdges.h"
#include "objects/referencemesh/objectfeatures/remesh/DualAreas.h"
#include "objects/referencemesh/objectfeatures/remesh/Hierarchy.h"
#include "objects/referencemesh/objectfeatures/remesh/Normals.h"
#include "objects/referencemesh/objectfeatures/remesh/Optimizer.h"
#include "objects/referencemesh/objectfeatures/remesh/Singularities.h"
#include "common/LcMeshMatrixOps.h"
#include "common/LcPrincipalCurvature.h"
#include "spatial/MeshBVH.h"
#include "spatial/MeshStats.h"

#include "support/BenchAssimp.h"
#include "support/BenchMeshes.h"
#include "support/BenchRetopo.h"

#include <CGAL/Monge_via_jet_fitting.h>
#include <CGAL/Simple_cartesian.h>
#include <Eigen/CholmodSupport>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The settings every row runs with: the target, multiplier 3, two smoothing
// steps, adaptive sizing.
bench::RetopoTableSettings benchSettings(int target)
{
    bench::RetopoTableSettings settings;
    settings.values = {{"retopologize_numFaces", double(target)}, {"retopologize_numFacesMult", 3},
                       {"retopologize_smoothSteps", 2}, {"retopologize_adaptive", 1},
                       {"retopologize_adaptiveMultiplier", 1}, {"retopologize_adaptiveSmoothSteps", 2}};
    return settings;
}

template <typename F>
double timed(F&& f)
{
    const auto t = Clock::now();
    f();
    return seconds(t);
}

// Collects the step times and the counts the pipeline logs.
class TimingSink : public RetopoSink
{
public:
    std::vector<std::pair<std::string, double>> steps;
    std::string label;
    Clock::time_point start;
    std::vector<std::string> lines;
    void log(const std::string& line) override { lines.push_back(line); }
    void alert(const std::string&) override {}
    void startStepTimer(const std::string& l) override
    {
        if (!label.empty() && label == "Dirs...")
            steps.emplace_back(label, seconds(start));   // Dirs logs no end time: up to the next label
        label = l;
        start = Clock::now();
    }
    void logStepTime() override
    {
        steps.emplace_back(label, seconds(start));
        label.clear();
    }
};

// The work mesh's decimation: the mesh filled with the settings the
// pipeline uses, run to `target` triangles.
void decimate(QuadricDecimator& d, const bench::Mesh& in, int target)
{
    d.reserve(int(in.vertexCount()), int(in.triangleCount()));
    for (uint32_t v = 0; v < in.vertexCount(); ++v)
        d.addVertex(in.positions[3 * v], in.positions[3 * v + 1], in.positions[3 * v + 2], 0.0f);
    for (uint32_t t = 0; t < in.triangleCount(); ++t)
        d.addTriangle(int(in.faces[3 * t]), int(in.faces[3 * t + 1]), int(in.faces[3 * t + 2]));
    d.uniformMode = true;
    d.iterations = 200;
    d.updatePeriod = 5;
    d.decimate(target);
}

double ourDecimation(const bench::Mesh& in, int target)
{
    return timed([&] {
        QuadricDecimator d;
        decimate(d, in, target);
    });
}

double openMeshDecimation(const bench::Mesh& in, int target)
{
    using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;
    return timed([&] {
        OMesh m;
        std::vector<OMesh::VertexHandle> handles(in.vertexCount());
        for (uint32_t v = 0; v < in.vertexCount(); ++v)
            handles[v] = m.add_vertex(OMesh::Point(in.positions[3 * v], in.positions[3 * v + 1], in.positions[3 * v + 2]));
        for (uint32_t t = 0; t < in.triangleCount(); ++t)
            m.add_face(handles[in.faces[3 * t]], handles[in.faces[3 * t + 1]], handles[in.faces[3 * t + 2]]);
        OpenMesh::Decimater::DecimaterT<OMesh> decimater(m);
        OpenMesh::Decimater::ModQuadricT<OMesh>::Handle quadric;
        decimater.add(quadric);
        decimater.module(quadric).unset_max_err();
        decimater.initialize();
        decimater.decimate_to_faces(0, size_t(target));
        m.garbage_collection();
    });
}

// Vertices within two rings of every vertex.
std::vector<std::vector<int>> twoRings(const RetopoState& s)
{
    std::vector<std::vector<int>> rings(s.vertexNeighbours.size());
    for (size_t v = 0; v < rings.size(); ++v)
    {
        std::vector<int> r = s.vertexNeighbours[v];
        for (int u : s.vertexNeighbours[v])
            r.insert(r.end(), s.vertexNeighbours[size_t(u)].begin(), s.vertexNeighbours[size_t(u)].end());
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());
        r.erase(std::remove(r.begin(), r.end(), int(v)), r.end());
        rings[v] = r;
    }
    return rings;
}

// CGAL's jet fitting on the same neighbourhoods; returns its time and the
// share of the upper half of the keep score whose first direction lies
// within 10 degrees of ours (as lines).
void jetFittingPeer(const RetopoState& s, double& time, double& agreement)
{
    using Kernel = CGAL::Simple_cartesian<double>;
    using Monge = CGAL::Monge_via_jet_fitting<Kernel>;
    const auto rings = twoRings(s);
    const size_t n = rings.size();
    // Both fitted directions: the fit's normal has no fixed side, so its
    // maximal direction may be our minimal one; the principal frames are
    // compared as crosses.
    std::vector<Eigen::Vector3d> d1(n, Eigen::Vector3d::Zero()), d2(n, Eigen::Vector3d::Zero());
    std::vector<double> k1(n, 0.0);
    time = timed([&] {
        for (size_t v = 0; v < n; ++v)
        {
            if (rings[v].size() < 6)
                continue;
            std::vector<Kernel::Point_3> points;
            points.emplace_back(s.workVertices(Eigen::Index(v), 0), s.workVertices(Eigen::Index(v), 1), s.workVertices(Eigen::Index(v), 2));
            for (int u : rings[v])
                points.emplace_back(s.workVertices(u, 0), s.workVertices(u, 1), s.workVertices(u, 2));
            Monge monge;
            const Monge::Monge_form form = monge(points.begin(), points.end(), 2, 2);
            const auto dir = form.maximal_principal_direction(), other = form.minimal_principal_direction();
            d2[v] = Eigen::Vector3d(other.x(), other.y(), other.z());
            d1[v] = Eigen::Vector3d(dir.x(), dir.y(), dir.z());
            k1[v] = form.principal_curvatures(0);
        }
    });
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return s.curvatureScore[size_t(a)] > s.curvatureScore[size_t(b)]; });
    int within = 0, counted = 0;
    for (size_t j = 0; j < n / 2; ++j)
    {
        const int v = order[j];
        if (d1[size_t(v)].isZero())
            continue;
        ++counted;
        const Eigen::Vector3d ours = s.principalDir1.row(v).transpose();
        const double c = std::max(std::abs(d1[size_t(v)].normalized().dot(ours)), std::abs(d2[size_t(v)].normalized().dot(ours)));
        within += c >= std::cos(10.0 * M_PI / 180.0);
    }
    agreement = counted ? double(within) / counted : 0.0;
}

// Mean angle between neighbouring field crosses (radians, modulo a quarter).
double fieldSmoothness(const RetopoState& s)
{
    double sum = 0.0;
    int count = 0;
    for (Eigen::Index e = 0; e < s.edgeFaces.rows(); ++e)
    {
        const int a = s.edgeFaces(e, 0), b = s.edgeFaces(e, 1);
        if (a < 0 || b < 0)
            continue;
        const double c1 = std::abs(s.fieldDir1.row(a).dot(s.fieldDir1.row(b)));
        const double c2 = std::abs(s.fieldDir1.row(a).dot(s.fieldDir2.row(b)));
        sum += std::acos(std::min(1.0, std::max(c1, c2)));
        ++count;
    }
    return count ? sum / count : 0.0;
}


// Best of `rounds` timings.
template <typename F>
double fastest(int rounds, F&& f)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r)
        best = std::min(best, timed(f));
    return best;
}

// The live triangles of a QuadricDecimator run to `target` triangles and
// the vertices they use.
void decimated(const bench::Mesh& in, int target, Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    QuadricDecimator d;
    decimate(d, in, target);
    V.resize(d.vertexCount, 3);
    for (int v = 0; v < d.vertexCount; ++v)
        V.row(v) << double(float(d.vertices[size_t(v)].x)), double(float(d.vertices[size_t(v)].y)),
            double(float(d.vertices[size_t(v)].z));
    F.resize(d.triangleCount, 3);
    Eigen::Index live = 0;
    for (int t = 0; t < d.triangleCount; ++t)
        if (!d.triangles[size_t(t)].deleted)
            F.row(live++) << d.triangles[size_t(t)].v[0], d.triangles[size_t(t)].v[1], d.triangles[size_t(t)].v[2];
    F.conservativeResize(live, 3);
    lcRemoveUnreferenced(V, F);
}

// The preparation after initMesh on a finished triangle set (the work mesh
// as given, neither decimated nor subdivided), with the settings, logging
// into the sink.
void prepareOn(RetopoState& s, TimingSink& sink, const bench::RetopoTableSettings& settings,
               const Eigen::MatrixXd& V, const Eigen::MatrixXi& F)
{
    s.settings = &settings;
    s.sink = &sink;
    readRetopoSettings(s);
    clearResults(s);
    adoptWorkMesh(s, V, F);
    for (auto step : {computeEdgeAngles, computeCurvatureDirections, transferSketchDirections, computeFrameField,
                      collectFeatureEdges, computeCurvature, computeAnisotropyWeights})
        step(s);
}

// Singular faces of the remesher's orientation field (4-RoSy, extrinsic,
// without constraints on a closed mesh) on the given mesh: the field
// optimiser's hierarchy built on it, orientations optimised on all levels.
size_t remesherSingularities(const Eigen::MatrixXd& Vd, const Eigen::MatrixXi& Fd, bool extrinsic = true)
{
    MatrixXu F(3, Fd.rows());
    for (Eigen::Index f = 0; f < Fd.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            F(k, f) = uint32_t(Fd(f, k));
    Eigen::MatrixXf V = Vd.transpose().cast<float>();
    std::streambuf* saved = std::cout.rdbuf();
    std::ostringstream quiet;
    std::cout.rdbuf(quiet.rdbuf());
    VectorXu V2E, E2E;
    VectorXb boundary, nonmanifold;
    build_directed_edges(F, V, V2E, E2E, boundary, nonmanifold);
    Eigen::MatrixXf N;
    Eigen::VectorXf A;
    generate_smooth_normals(F, V, V2E, E2E, nonmanifold, N);
    compute_dual_vertex_areas(F, V, V2E, E2E, nonmanifold, A);
    const MeshStats stats = compute_mesh_stats(F, V, true);
    MultiResolutionHierarchy h;
    h.adjacency.push_back(generate_adjacency_matrix(F, V2E, E2E, nonmanifold));
    h.faces = std::move(F);
    h.E2E = std::move(E2E);
    h.vertices.push_back(std::move(V));
    h.normals.push_back(std::move(N));
    h.set_areas(A);
    h.scale = float(std::sqrt(stats.surface_area / (double(Fd.rows()) / 50.0)));
    h.build(true);
    h.set_random_solution();
    h.clear_constraints();
    h.propagate_constraints(4, 4);
    SingularityMap map;
    {
        Optimizer o(h, false, 0);
        o.orientation_symmetry = 4;
        o.position_symmetry = 4;
        o.extrinsic = extrinsic;
        o.optimize_orientations(-1);
        o.notify();
        o.wait();
        compute_orientation_singularities(h, map, extrinsic, 4);
        o.stop();
    }
    std::cout.rdbuf(saved);
    return map.size();
}

// The work mesh's nearest-point tree, and the mask rays into the owner: the
// rest of the preparation on the prepared work mesh with and without a
// mask (the difference is the rays and the mask smoothing).
void treeAndMaskRows(const bench::Mesh& mesh, const RetopoState& prepared, bench::RetopoTableSettings settings)
{
    const double tree = fastest(3, [&] {
        MeshBVH record;
        buildMeshBVH(&record, prepared.restVertices, prepared.workFaces);
        destroyMeshBVH(&record);
    });
    RetopoInput input = bench::toRetopoInput(mesh);
    auto owner = std::make_unique<MeshBVH>();
    buildMeshBVH(owner.get(), input.vertices, input.triangles);
    const double middle = 0.5 * (input.vertices.col(1).minCoeff() + input.vertices.col(1).maxCoeff());
    input.maskValues.resize(size_t(input.vertices.rows()));
    for (Eigen::Index v = 0; v < input.vertices.rows(); ++v)
        input.maskValues[size_t(v)] = input.vertices(v, 1) > middle ? 1.0 : 0.0;
    const BVH* ownerTree = owner->bvh.get();
    input.intersect = [ownerTree](const Eigen::Vector3d& o, const Eigen::Vector3d& d, int& triangle, double& u,
                                  double& v) {
        Ray ray(o.cast<float>(), d.cast<float>());
        uint32_t face = 0;
        float t = 0.0f, fu = 0.0f, fv = 0.0f;
        if (!ownerTree->ray_intersect(ray, face, t, fu, fv, false, true))
            return false;
        triangle = int(face);
        u = fu;
        v = fv;
        return true;
    };
    double with = 1e300, without = 1e300;
    for (int round = 0; round < 3; ++round)
        for (const bool mask : {false, true})
        {
            settings.values["retopologize_useMask"] = mask ? 1.0 : 0.0;
            RetopoState s;
            s.settings = &settings;
            s.input = &input;
            readRetopoSettings(s);
            const double t = timed([&] { adoptWorkMesh(s, prepared.restVertices, prepared.workFaces); });
            (mask ? with : without) = std::min(mask ? with : without, t);
        }
    std::printf("  work-mesh tree %.3f s; mask rays (%ld into the owner) and mask smoothing %.3f s "
                "(rest of the preparation with mask %.3f s, without %.3f s)\n",
                tree, long(prepared.restVertices.rows()), with - without, with, without);
}

// A sink that asks to stop from a given moment on.
class CancellingSink : public RetopoSink
{
public:
    Clock::time_point at = Clock::time_point::max();
    void log(const std::string&) override {}
    void alert(const std::string&) override {}
    void startStepTimer(const std::string&) override {}
    void logStepTime() override {}
    bool cancelRequested() override { return Clock::now() >= at; }
};

// Seconds from the cancel request to the step's return, the request made
// `delay` seconds into the step.
template <typename Step>
double cancelLatency(RetopoState& s, double delay, Step&& step)
{
    CancellingSink sink;
    RetopoSink* saved = s.sink;
    s.sink = &sink;
    sink.at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    const RetopoStatus status = step();
    const double latency = std::chrono::duration<double>(Clock::now() - sink.at).count();
    s.sink = saved;
    return status == RetopoStatus::Cancelled ? latency : -1.0;
}

// The deformation at 60k work vertices and the field design at 60k work
// triangles, on the bunny decimated to those sizes.
void sixtyThousandRows(const bench::Mesh& mesh, const bench::RetopoTableSettings& settings)
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    decimated(mesh, 120000, V, F);
    {
        TimingSink sink;
        RetopoState s;
        prepareOn(s, sink, settings, V, F);
        sink.steps.clear();
        const double whole = timed([&] { computeDirectionField(s); });
        double df = 0.0;
        for (const auto& step : sink.steps)
            if (step.first == "DF...")
                df = step.second;
        std::printf("\n  DF at %ld vertices (%ld triangles): %.3f s (target <= 1.5 s at 60k), with its FF %.3f s\n",
                    long(V.rows()), long(F.rows()), df, whole);
        // Where the solve's time goes: the set-up (with the factorisation)
        // and the 20 local/global iterations.
        restoreFieldAndVertices(s);
        Eigen::MatrixXd S1, S2;
        shortenFieldDirections(s, S1, S2);
        DirectionFieldSolver solver;
        const double setup = timed([&] { solver.setup(s.workVertices, s.workFaces, S1, S2, 0.2, 0.1, 1); });
        solver.perturbPositions();
        double local = 0.0, global = 0.0;
        for (int i = 0; i < 20; ++i)
        {
            local += timed([&] { solver.localStep(); });
            global += timed([&] { solver.globalStep(); });
        }
        const double update = timed([&] { solver.updateDirections(); });
        // The system as one matrix, factorised whole as before: what the
        // factorisation of the two Laplacian-sized matrices saves.
        solver.assembleSystemMatrix();
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> oneFactor;
        const double wholeTime = timed([&] { oneFactor.compute(solver.systemMatrix); });
        std::printf("    set-up %.3f s (%d unknowns; factors of -L and (1-w)I-wL: %ld + %ld non-zeros); "
                    "20 local steps %.3f s, 20 global steps %.3f s, direction update %.3f s\n",
                    setup, solver.freeCount, long(solver.laplacianFactorisation.matrixL().nestedExpression().nonZeros()),
                    long(solver.shiftedFactorisation.matrixL().nestedExpression().nonZeros()), local, global, update);
        std::printf("    the whole bi-Laplacian system (%ld non-zeros) factorised at once: %.3f s, factor %ld non-zeros\n",
                    long(solver.systemMatrix.nonZeros()), wholeTime,
                    long(oneFactor.matrixL().nestedExpression().nonZeros()));
        std::printf("    cancel latency 10 ms into DF: %.3f s (target <= 0.5 s)\n",
                    cancelLatency(s, 0.01, [&] { return computeDirectionField(s); }));
    }
    Eigen::MatrixXd V60;
    Eigen::MatrixXi F60;
    {
        bench::Mesh smaller;
        smaller.positions.resize(size_t(V.rows()) * 3);
        smaller.faces.resize(size_t(F.rows()) * 3);
        for (Eigen::Index v = 0; v < V.rows(); ++v)
            for (int k = 0; k < 3; ++k)
                smaller.positions[size_t(3 * v + k)] = float(V(v, k));
        for (Eigen::Index f = 0; f < F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
                smaller.faces[size_t(3 * f + k)] = uint32_t(F(f, k));
        decimated(smaller, 60000, V60, F60);
    }
    TimingSink sink;
    RetopoState s;
    prepareOn(s, sink, settings, V60, F60);
    CrossFieldResult field;
    const double design = fastest(3, [&] {
        field = lcDesignCrossField(s.workVertices, s.workFaces, s.constrainedFaces, s.constrainedDirections);
    });
    std::printf("  field design at %ld triangles (%zu constrained): %.3f s (target <= 0.5 s at 60k)\n",
                long(F60.rows()), s.constrainedFaces.size(), design);
}


// The smoothest field of the design's energy on the whole mesh, nothing
// fixed: the eigenvector of the smallest eigenvalue of the power-field
// energy Σ |u_j − ρ_ij u_i|² over the interior edges (real 2m × 2m form), by
// inverse iteration. Its singular count is the design's own, before any
// constraint or fixed triangle.
Eigen::MatrixXd smoothestPowerField(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int iterations)
{
    using Complex = std::complex<double>;
    const int m = int(F.rows());
    LcTriangleTopology topology;
    lcBuildTriangleTopology(F, int(V.rows()), topology, LcNonManifoldEdges::PairFirstTwo);
    Eigen::MatrixXd B1, B2, B3;
    lcLocalBasis(V, F, B1, B2, B3);
    auto angleIn = [&](int f, const Eigen::RowVector3d& v) { return std::atan2(v.dot(B2.row(f)), v.dot(B1.row(f))); };
    std::vector<Eigen::Triplet<double>> triplets;
    auto add = [&](int r, int c, Complex h) {
        triplets.emplace_back(2 * r, 2 * c, h.real());
        triplets.emplace_back(2 * r, 2 * c + 1, -h.imag());
        triplets.emplace_back(2 * r + 1, 2 * c, h.imag());
        triplets.emplace_back(2 * r + 1, 2 * c + 1, h.real());
    };
    for (int e = 0; e < topology.edgeCount(); ++e)
    {
        const int i = topology.edgeFaces(e, 0), j = topology.edgeFaces(e, 1);
        if (i < 0 || j < 0)
            continue;
        const Eigen::RowVector3d edge = V.row(topology.edgeVertices(e, 1)) - V.row(topology.edgeVertices(e, 0));
        const Complex rho = std::polar(1.0, 4.0 * (angleIn(j, edge) - angleIn(i, edge)));
        add(j, j, 1.0);
        add(j, i, -rho);
        add(i, i, 1.0);
        add(i, j, -std::conj(rho));
    }
    Eigen::SparseMatrix<double> A(2 * m, 2 * m);
    A.setFromTriplets(triplets.begin(), triplets.end());
    for (int r = 0; r < 2 * m; ++r)
        A.coeffRef(r, r) += 1e-8;  // the energy is only semi-definite on a flat part
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
    Eigen::VectorXd x = Eigen::VectorXd::Ones(2 * m);
    for (int k = 0; k < iterations; ++k)
        x = solver.solve(x).normalized();
    Eigen::MatrixXd out(m, 3);
    for (int f = 0; f < m; ++f)
    {
        const double a = std::atan2(x(2 * f + 1), x(2 * f)) / 4;
        out.row(f) = std::cos(a) * B1.row(f) + std::sin(a) * B2.row(f);
    }
    return out;
}

// The singular counts on one work mesh: ours after the first FF, and beside
// it what they are made of: the same step without the curvature constraints
// (one triangle fixed along its first side, as a part without constraints
// gets), the smoothest field of the design's energy with nothing fixed, and
// the remesher's orientation field, extrinsic (the goal's peer) and
// intrinsic (the smoothness our design measures, but of unit crosses).
void singularRows(const char* name, const bench::Mesh& mesh, int target)
{
    const RetopoInput input = bench::toRetopoInput(mesh);
    const bench::RetopoTableSettings settings = benchSettings(target);
    TimingSink sink;
    RetopoState s;
    s.settings = &settings;
    s.sink = &sink;
    s.input = &input;
    prepareFields(s);
    const size_t ours = s.singularVertices.size();
    int curvatureTags = 0;
    for (int tag : s.faceTags)
        curvatureTags += tag == 1;
    for (int& tag : s.faceTags)
        if (tag == 1)
            tag = 0;
    computeFrameField(s);
    const size_t withoutCurvature = s.singularVertices.size();
    s.fieldDir1 = smoothestPowerField(s.workVertices, s.workFaces, 20);
    computeFieldSingularities(s, true);
    const size_t smoothest = s.singularVertices.size();
    std::printf("%s, target %d (work mesh %ld triangles, %d curvature-constrained): singular vertices ours %zu "
                "(goal: <= the remesher's extrinsic); without curvature constraints %zu, smoothest power field %zu; "
                "the remesher's orientation field extrinsic %zu, intrinsic %zu\n",
                name, target, long(s.workFaces.rows()), curvatureTags, ours, withoutCurvature, smoothest,
                remesherSingularities(s.restVertices, s.workFaces, true),
                remesherSingularities(s.restVertices, s.workFaces, false));
}

// Cancel: asked 1 s into the preparation (within the decimation) and
// 10 ms into DF (within its set-up).
void cancelRows(RetopoState& state, const bench::RetopoTableSettings& settings, const RetopoInput& input)
{
    RetopoState again;
    again.settings = &settings;
    again.input = &input;
    const double inDecimation = cancelLatency(again, 1.0, [&] { return prepareFields(again); });
    const double inDF = cancelLatency(state, 0.01, [&] { return computeDirectionField(state); });
    std::printf("  cancel latency: 1 s into prepareFields %.3f s, 10 ms into DF %.3f s (target <= 0.5 s; -1: not "
                "cancelled)\n",
                inDecimation, inDF);
}

// Returns the seconds of prepareFields + DF. `peers`: every row; `deformation`
// (without peers): only the rows of the time after decimation and the cancel.
double run(const char* name, const bench::Mesh& mesh, int target, bool peers, bool deformation = false)
{
    const RetopoInput input = bench::toRetopoInput(mesh);
    const bench::RetopoTableSettings settings = benchSettings(target);
    TimingSink sink;
    RetopoState state;
    state.settings = &settings;
    state.sink = &sink;
    state.input = &input;
    const double prepare = timed([&] { prepareFields(state); });
    const auto prepareSteps = sink.steps;
    const double df = timed([&] { computeDirectionField(state); });
    std::printf("\n%s (%u triangles), target %d: work mesh %ld vertices, %ld triangles\n", name, mesh.triangleCount(),
                target, long(state.workVertices.rows()), long(state.workFaces.rows()));
    std::printf("  prepareFields %.3f s + DF %.3f s = %.3f s\n", prepare, df, prepare + df);
    for (const auto& step : sink.steps)
        std::printf("    %-12s %.3f s\n", step.first.c_str(), step.second);
    for (const auto& line : sink.lines)
        if (line.rfind("S ", 0) == 0)
            std::printf("    after FF: %s\n", line.c_str());
    std::printf("  field smoothness (mean neighbour angle) %.4f rad\n", fieldSmoothness(state));
    if (!peers && !deformation)
        return prepare + df;

    const int work = workFaceCount(target, 3);
    const double ours = ourDecimation(mesh, work);
    if (peers)
    {
        const double theirs = openMeshDecimation(mesh, work);
        std::printf("  decimation to %d: ours %.3f s, OpenMesh DecimaterT %.3f s (ratio %.2f)\n", work, ours, theirs,
                    ours / theirs);
    }
    std::printf("  prepareFields + DF after decimation (less our decimation measured alone): %.3f s\n",
                prepare + df - ours);
    if (!peers)
    {
        cancelRows(state, settings, input);
        return prepare + df;
    }

    restoreFieldAndVertices(state);
    Eigen::MatrixXd pd1, pd2;
    Eigen::VectorXd pv1, pv2;
    const double curvature = timed([&] { lcPrincipalCurvature(state.workVertices, state.workFaces, 2, pd1, pd2, pv1, pv2); });
    double jetTime = 0.0, agreement = 0.0;
    jetFittingPeer(state, jetTime, agreement);
    std::printf("  curvature: quadric fit %.3f s, CGAL jet fitting %.3f s (ratio %.2f); "
                "%.1f%% of the upper half within 10 degrees\n",
                curvature, jetTime, curvature / jetTime, 100.0 * agreement);

    DirectionFieldSolver solver;
    Eigen::MatrixXd S1 = state.fieldDir1, S2 = state.fieldDir2;
    const double setup = timed([&] { solver.setup(state.workVertices, state.workFaces, S1, S2, 0.2, 0.1, 1); });
    solver.assembleSystemMatrix();
    const double ldlt = timed([&] {
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> f(solver.systemMatrix);
    });
    // Through our CHOLMOD wrapper, which holds the supernodal factorisation's
    // BLAS and OpenMP to the calling thread: with their own pools beside the
    // bench's TBB threads the figure measures their contention, not CHOLMOD.
    const double cholmod = timed([&] {
        LcSparseCholesky f;
        f.compute(solver.systemMatrix);
    });
    const double simplicial = timed([&] {
        Eigen::CholmodSimplicialLLT<Eigen::SparseMatrix<double>> f(solver.systemMatrix);
    });
    std::printf("  DF system %ld unknowns: set-up %.3f s; factorisation Eigen LDLT %.3f s, CHOLMOD supernodal %.3f s "
                "(ratio %.2f), CHOLMOD simplicial %.3f s\n",
                long(solver.systemMatrix.rows()), setup, ldlt, cholmod, ldlt / cholmod, simplicial);

    std::string firstS = "?";
    for (const auto& line : sink.lines)
        if (line.rfind("S ", 0) == 0)
        {
            firstS = line.substr(2);
            break;
        }
    std::printf("  singular count on the prepared work mesh: ours %s (first FF), the remesher's orientation field %zu\n",
                firstS.c_str(), remesherSingularities(state.restVertices, state.workFaces));
    treeAndMaskRows(mesh, state, settings);

    cancelRows(state, settings, input);
    return prepare + df;
}

} // namespace

int main(int argc, char** argv)
{
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    const bool large = argc > 1 && std::strcmp(argv[1], "--4.5M") == 0;
    const bool twenty = argc > 1 && std::strcmp(argv[1], "--20k") == 0;
    const bool maskOnly = argc > 1 && std::strcmp(argv[1], "--mask") == 0;
    const bool deformationOnly = argc > 1 && std::strcmp(argv[1], "--df") == 0;
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("skipped: no bunny at %s\n", bench::defaultBunnyPath());
        return 0;
    }
    const bench::Mesh m1 = bench::subdivide(bench::subdivide(bunny, false), false);
    if (argc > 1 && std::strcmp(argv[1], "--singular") == 0)
    {
        for (int target : {5000, 10000, 20000})
            singularRows("bunny 1.1M", m1, target);
        return 0;
    }
    if (maskOnly)
    {
        const bench::RetopoTableSettings settings = benchSettings(10000);
        const RetopoInput input = bench::toRetopoInput(m1);
        RetopoState state;
        state.settings = &settings;
        state.input = &input;
        prepareFields(state);
        for (int round = 0; round < 3; ++round)
            treeAndMaskRows(m1, state, settings);
        return 0;
    }
    if (large)
    {
        const double t1 = run("bunny 1.1M", m1, 10000, false);
        const bench::Mesh m4 = bench::subdivide(m1, false);
        const double t4 = run("bunny 4.5M", m4, 10000, false);
        std::printf("\n  prepareFields + DF, 4.5M against 1.1M: %.3f s / %.3f s = %.2f\n", t4, t1, t4 / t1);
        return 0;
    }
    if (deformationOnly)
    {
        run("bunny 1.1M", m1, 10000, false, true);
        const bench::RetopoTableSettings settings = benchSettings(10000);
        sixtyThousandRows(m1, settings);
        return 0;
    }
    std::vector<int> targets = full    ? std::vector<int>{5000, 10000, 20000}
                               : twenty ? std::vector<int>{20000}
                                        : std::vector<int>{10000};
    for (int target : targets)
        run("bunny 1.1M", m1, target, true);
    if (!twenty)
    {
        const bench::RetopoTableSettings settings = benchSettings(10000);
        sixtyThousandRows(m1, settings);
    }
    if (!full)
        return 0;
    const bench::Mesh m4 = bench::subdivide(m1, false);
    for (int target : targets)
        run("bunny 4.5M", m4, target, false);
    for (const char* path : {"/usr/share/assimp/models/OBJ/spider.obj", "/usr/share/assimp/models/STL/sphereWithHole.stl"})
    {
        bench::Mesh mesh;
        if (!bench::readAssimpByPosition(path, mesh))
        {
            std::printf("skipped: %s\n", path);
            continue;
        }
        for (int target : targets)
            run(path, mesh, target, false);
    }
    return 0;
}
