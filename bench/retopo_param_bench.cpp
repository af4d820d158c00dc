// The parametrisation kernels of automatic retopology: cross-field tools,
// relaxed solve and rounding per quality level on the cube-sphere (8
// singular vertices), a torus with its coordinate field and the bunny (its
// work mesh of 30k and 60k triangles, deformed, with the pipeline's field), with
// the quality figures of the map; beside one CHOLMOD supernodal factorisation
// and solve of the same relaxed system (the floor), Eigen's simplicial LDLᵀ
// of it, and CGAL's LSCM parameteriser on the same cut mesh when CGAL is
// there. Each case runs in a child process so its peak memory is its own.
// Figures: total time of the call, its cross-field tools, relaxed solve and
// rounding; rounding passes and integer variables; flipped triangles; the
// largest seam residual and fractional part at singular vertices; mean and
// relative spread of |∇u|·l and |∇v|·l; mean angle distortion (degrees);
// peak resident bytes per triangle.
//
//   retopo_param_bench           every input and level
//   retopo_param_bench --quick   small cube-sphere and torus
//   retopo_param_bench --goals   the rows of the targets: cube-sphere 60k
//                                ("Very High", "Medium" with the peers),
//                                120k and the torus at "Medium"
//   retopo_param_bench --bunny   the bunny's rows alone

#include "objects/referencemesh/objectfeatures/retopologize/kernels/CrossFieldTools.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/IntegerGridMap.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/Parametrization.h"
#include "objects/referencemesh/objectfeatures/retopologize/RetopoSteps.h"
#include "support/BenchRetopo.h"
#include "../tests/objects/referencemesh/objectfeatures/retopologize/kernels/RetopoTestMeshes.h"

#include <Eigen/CholmodSupport>
#include <Eigen/SparseCholesky>

#if __has_include(<CGAL/Surface_mesh_parameterization/parameterize.h>)
#define ZV_BENCH_HAS_CGAL 1
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_parameterization/LSCM_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#endif

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Quality
{
    const char* name;
    LcParametrizationQuality q;
};
const Quality kLevels[] = {
    {"Very High", {100000, 150, 0.01, 0.01, 0.5, 3}},
    {"High", {100000, 120, 0.01, 0.01, 1.0, 2}},
    {"Medium", {100000, 120, 0.01, 0.01, 2.0, 1}},
    {"Low", {100000, 120, 0.02, 0.015, 3.0, 1}},
};

double fractional(double x) { return std::abs(x - std::round(x)); }

#ifdef ZV_BENCH_HAS_CGAL
double cgalLscmSeconds(const Eigen::MatrixXd& V, const Eigen::MatrixXi& uvFaces, const std::vector<int>& rowVertex)
{
    using Kernel = CGAL::Simple_cartesian<double>;
    using SM = CGAL::Surface_mesh<Kernel::Point_3>;
    using VD = boost::graph_traits<SM>::vertex_descriptor;
    SM mesh;
    std::vector<VD> vs;
    for (int v : rowVertex)
        vs.push_back(mesh.add_vertex(Kernel::Point_3(V(v, 0), V(v, 1), V(v, 2))));
    for (Eigen::Index f = 0; f < uvFaces.rows(); ++f)
        mesh.add_face(vs[size_t(uvFaces(f, 0))], vs[size_t(uvFaces(f, 1))], vs[size_t(uvFaces(f, 2))]);
    const auto border = CGAL::Polygon_mesh_processing::longest_border(mesh).first;
    if (border == boost::graph_traits<SM>::null_halfedge())
        return -1;
    auto uvmap = mesh.add_property_map<VD, Kernel::Point_2>("v:uv").first;
    const Clock::time_point t = Clock::now();
    CGAL::Surface_mesh_parameterization::LSCM_parameterizer_3<SM> lscm;
    const auto status = CGAL::Surface_mesh_parameterization::parameterize(mesh, lscm, border, uvmap);
    const double s = since(t);
    return status == CGAL::Surface_mesh_parameterization::OK ? s : -1;
}
#endif

// One input at one quality level; prints one table row.
void runCase(const char* input, const RetopoTestMesh& mesh, int faceCount, const Quality& level, bool peers)
{
    const long rssBefore = maxRssKb();
    LcParametrizationInput in;
    in.V = mesh.V;
    in.F = mesh.F;
    in.fieldDir1 = mesh.dir1;
    in.fieldDir2 = mesh.dir2;
    const Eigen::RowVector3d extent = mesh.V.colwise().maxCoeff() - mesh.V.colwise().minCoeff();
    for (int i = 0; i < 3; ++i)
        in.boxExtents[i] = float(extent(i));
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
    {
        const Eigen::RowVector3d e1 = mesh.V.row(mesh.F(f, 1)) - mesh.V.row(mesh.F(f, 0)),
                                 e2 = mesh.V.row(mesh.F(f, 2)) - mesh.V.row(mesh.F(f, 0));
        in.area += 0.5 * e1.cross(e2).norm();
    }
    in.targetFaceCount = faceCount;
    in.quality = level.q;
    const double l = lcParametrizationEdgeLength(in.boxExtents, in.area, faceCount, 0);

    // The call as the pipeline makes it, then the same steps again for the
    // per-step figures and the relaxed system.
    const Clock::time_point whole = Clock::now();
    LcParametrizationResult result;
    const LcSolveStatus status = lcParametrize(in, result);
    const double wholeSeconds = since(whole);
    if (status != LcSolveStatus::Done)
    {
        std::printf("%-12s %7lld %-9s failed: %s\n", input, (long long)mesh.F.rows(), level.name,
                    lcSolveStatusText(status));
        return;
    }
    const long rssAfter = maxRssKb();

    LcTriangleTopology topology;
    lcBuildTriangleTopology(mesh.F, int(mesh.V.rows()), topology);
    LcCrossFieldCut cut;
    lcCutCrossField(mesh.V, mesh.F, topology, mesh.dir1, mesh.dir2, cut);

    // Figures of the map.
    int flips = 0;
    double seam = 0, singularFrac = 0, area = 0, mean = 0, meanSq = 0, angle = 0;
    Eigen::Matrix2d R;
    R << 0, 1, -1, 0;
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
    {
        const Eigen::RowVector3d p0 = mesh.V.row(mesh.F(f, 0)), e1 = mesh.V.row(mesh.F(f, 1)) - p0,
                                 e2 = mesh.V.row(mesh.F(f, 2)) - p0;
        const Eigen::RowVector2d u0 = result.uv.row(result.uvFaces(f, 0)),
                                 d1 = result.uv.row(result.uvFaces(f, 1)) - u0,
                                 d2 = result.uv.row(result.uvFaces(f, 2)) - u0;
        if (d1.x() * d2.y() - d1.y() * d2.x() <= 0)
            ++flips;
        const Eigen::RowVector3d b1 = e1.normalized(), nrm = e1.cross(e2).normalized(), b2 = nrm.cross(b1);
        Eigen::Matrix2d E, U;
        E << e1.dot(b1), e1.dot(b2), e2.dot(b1), e2.dot(b2);
        U << d1.x(), d1.y(), d2.x(), d2.y();
        const Eigen::Matrix2d G = E.inverse() * U;
        const double a = 0.5 * e1.cross(e2).norm();
        for (int c = 0; c < 2; ++c)
        {
            const double g = G.col(c).norm() * result.targetEdgeLength;
            mean += a * g;
            meanSq += a * g * g;
        }
        const double cosine = G.col(0).normalized().dot(G.col(1).normalized());
        angle += a * std::abs(std::asin(std::max(-1.0, std::min(1.0, cosine)))) * 180 / 3.14159265358979;
        area += a;
        for (int k = 0; k < 3; ++k)
        {
            if (cut.singular[size_t(mesh.F(f, k))])
                singularFrac = std::max({singularFrac, fractional(result.uv(result.uvFaces(f, k), 0)),
                                         fractional(result.uv(result.uvFaces(f, k), 1))});
            const int g = topology.faceAdjacency(f, k);
            if (g < 0 || !result.seams(f, k))
                continue;
            const int j = topology.faceAdjacencySide(f, k);
            Eigen::Matrix2d M = Eigen::Matrix2d::Identity();
            for (int i = 0; i < cut.mismatch(f, k); ++i)
                M = R * M;
            const Eigen::Vector2d ta = result.uv.row(result.uvFaces(g, (j + 1) % 3)).transpose() -
                                       M * result.uv.row(result.uvFaces(f, k)).transpose();
            const Eigen::Vector2d tb = result.uv.row(result.uvFaces(g, j)).transpose() -
                                       M * result.uv.row(result.uvFaces(f, (k + 1) % 3)).transpose();
            seam = std::max({seam, (ta - tb).cwiseAbs().maxCoeff(), fractional(ta.x()), fractional(ta.y())});
        }
    }
    mean /= 2 * area;
    const double spread = std::sqrt(std::max(0.0, meanSq / (2 * area) - mean * mean)) / mean;
    angle /= area;

    std::string peerText;
    if (peers)
    {
        LcIntegerGridMapInput map;
        map.V = mesh.V;
        map.F = mesh.F;
        map.dir1 = cut.dir1;
        map.dir2 = cut.dir2;
        map.mismatch = cut.mismatch;
        map.singular = cut.singular;
        map.seams = cut.seams;
        map.validField = cut.validField;
        const float dx = in.boxExtents[0], dy = in.boxExtents[1], dz = in.boxExtents[2];
        map.gradientSize = std::sqrt(dx * dx + dy * dy + dz * dz) / l;
        Eigen::SparseMatrix<double> H;
        Eigen::VectorXd g;
        LcMixedIntegerSettings capture;
        capture.relaxedMatrix = &H;
        capture.relaxedRhs = &g;
        capture.roundingThreshold = 1e9;  // one pass: the capture is what matters here
        Eigen::MatrixXd uv;
        Eigen::MatrixXi uvFaces;
        lcIntegerGridMap(map, capture, uv, uvFaces);
        // The first supernodal run of a process also starts the BLAS: the
        // floor is the better of two.
        double floor = 1e300;
        Eigen::VectorXd y1;
        for (int run = 0; run < 2; ++run)
        {
            const Clock::time_point start = Clock::now();
            Eigen::CholmodSupernodalLLT<Eigen::SparseMatrix<double>, Eigen::Lower> cholmod(H);
            y1 = cholmod.solve(g);
            floor = std::min(floor, since(start));
        }
        Clock::time_point t = Clock::now();
        Eigen::CholmodSimplicialLLT<Eigen::SparseMatrix<double>, Eigen::Lower> simplicial(H);
        Eigen::VectorXd y3 = simplicial.solve(g);
        const double simplicialFloor = since(t);
        t = Clock::now();
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(H);
        Eigen::VectorXd y2 = ldlt.solve(g);
        const double eigenLdlt = since(t);
        char text[200];
        std::snprintf(text, sizeof text, " | CHOLMOD supernodal %.3fs (x%.1f) simplicial %.3fs (x%.1f) Eigen LDLT %.3fs",
                      floor, wholeSeconds / std::max(floor, 1e-9), simplicialFloor,
                      wholeSeconds / std::max(simplicialFloor, 1e-9), eigenLdlt);
        peerText = text;
#ifdef ZV_BENCH_HAS_CGAL
        std::vector<int> rowVertex;
        Eigen::MatrixXi rows;
        lcCutMeshCorners(mesh.F, topology, cut.seams, rows, rowVertex);
        const double lscm = cgalLscmSeconds(mesh.V, rows, rowVertex);
        std::snprintf(text, sizeof text, " LSCM %.3fs", lscm);
        peerText += text;
#else
        peerText += " LSCM n/a";
#endif
        (void)y1;
        (void)y3;
        (void)y2;
    }

    std::printf("%-12s %7lld %-9s %6.3f %6.3f %6.3f %6.3f %6d %5d %5d %8.1e %8.1e %6.3f %6.3f %6.2f %7.0f%s\n", input,
                (long long)mesh.F.rows(), level.name, wholeSeconds, result.crossFieldSeconds,
                result.map.solver.relaxedSeconds, result.map.solver.roundingSeconds, result.map.solver.roundingPasses,
                result.map.solver.integerVariables, flips, seam, singularFrac, mean, spread, angle,
                double(rssAfter - rssBefore) * 1024.0 / double(mesh.F.rows()), peerText.c_str());
    std::fflush(stdout);
}

// The bunny's work mesh for `target` quads (multiplier 3: the decimator's
// 30k or 60k triangles, then subdivided to the edge length), as the
// parametrisation gets it in a run: deformed by the direction-field step,
// with the field recomputed on it. False when the pipeline fails.
bool bunnyWorkMesh(int target, RetopoTestMesh& mesh)
{
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
        return false;
    const RetopoInput input = bench::toRetopoInput(bunny);
    bench::RetopoTableSettings settings;
    settings.values = {{"retopologize_numFaces", double(target)}, {"retopologize_numFacesMult", 3},
                       {"retopologize_quality", 2},              {"retopologize_smoothSteps", 2},
                       {"retopologize_adaptive", 1},             {"retopologize_adaptiveMultiplier", 1},
                       {"retopologize_adaptiveSmoothSteps", 2},  {"retopologize_curvatureThresh", 50},
                       {"retopologize_sanityCheck", 1}};
    RetopoState s;
    s.settings = &settings;
    s.input = &input;
    s.qualityLevels = retopoQualityLevels();
    if (prepareFields(s) != RetopoStatus::Ok || computeDirectionField(s) != RetopoStatus::Ok)
        return false;
    mesh.V = s.workVertices;
    mesh.F = s.workFaces;
    mesh.dir1 = s.fieldDir1;
    mesh.dir2 = s.fieldDir2;
    return true;
}

// Runs one case in a child process (its own peak memory).
void runIsolated(const char* input, const RetopoTestMesh& mesh, int faceCount, const Quality& level, bool peers)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        runCase(input, mesh, faceCount, level, peers);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}
}  // namespace

int main(int argc, char** argv)
{
    // The supernodal floor runs on OpenBLAS and CHOLMOD's OpenMP loops: one
    // thread each, or their spinning pools fight the other processes of a
    // loaded machine. CHOLMOD asks for its OpenMP threads by an explicit
    // count (4) that OMP_NUM_THREADS does not lower; only the thread limit
    // does, without which the floor took 12 to 50 s in place of under 1 s
    // at 60k triangles on a loaded machine. All are read at load time, so
    // the program starts itself again with them set.
    if (!std::getenv("OPENBLAS_NUM_THREADS") || !std::getenv("OMP_NUM_THREADS") || !std::getenv("OMP_THREAD_LIMIT"))
    {
        setenv("OPENBLAS_NUM_THREADS", "1", 0);
        setenv("OMP_NUM_THREADS", "1", 0);
        setenv("OMP_THREAD_LIMIT", "1", 0);
        execv("/proc/self/exe", argv);
    }
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    // The rows that decide the targets only: 60k at "Very High" and "Medium"
    // (with the peers), 120k and the torus at "Medium".
    const bool goals = argc > 1 && std::string(argv[1]) == "--goals";
    // The bunny's rows alone.
    const bool bunnyOnly = argc > 1 && std::string(argv[1]) == "--bunny";
    std::printf("threads: %u (TBB default)\n", std::thread::hardware_concurrency());
    std::printf("%-12s %7s %-9s %6s %6s %6s %6s %6s %5s %5s %8s %8s %6s %6s %6s %7s\n", "input", "tris", "level",
                "total", "cross", "relax", "round", "passes", "ints", "flips", "seam", "singfrac", "|du|l", "spread",
                "angle", "B/tri");
    struct Input
    {
        const char* name;
        RetopoTestMesh mesh;
        int faceCount;
    };
    std::vector<Input> inputs;
    for (int cells : bunnyOnly ? std::vector<int>{}
                     : quick   ? std::vector<int>{20}
                     : goals   ? std::vector<int>{71, 100}
                               : std::vector<int>{41, 71, 100})
        inputs.push_back({"cube-sphere", cubeSphere(cells), 12 * cells * cells / 8});
    if (!bunnyOnly)
        inputs.push_back({"torus", quick ? torusMesh(60, 20) : torusMesh(300, 100), quick ? 300 : 7500});
    for (const Input& input : inputs)
        for (const Quality& level : kLevels)
        {
            const bool mainLevel = std::string(level.name) == "Medium" || std::string(level.name) == "Very High";
            const bool medium = std::string(level.name) == "Medium";
            if (!mainLevel && input.mesh.F.rows() != 60492)
                continue;
            if (goals && !medium && input.mesh.F.rows() != 60492)
                continue;
            if (goals && !mainLevel)
                continue;
            runIsolated(input.name, input.mesh, input.faceCount, level, medium && (!goals || input.mesh.F.rows() == 60492));
        }
    // The bunny at the two work sizes, "Medium" and "Very High". The map is
    // sized by the deformed mesh's own box and area here (the pipeline takes
    // the rest mesh's), which changes its scale a little, not its folds.
    if (!quick && !goals)
        for (int target : {10000, 20000})
        {
            RetopoTestMesh mesh;
            if (!bunnyWorkMesh(target, mesh))
            {
                std::printf("%-12s %7s %-9s n/a (no bunny at %s, or its pipeline failed)\n", "bunny",
                            target == 10000 ? "30k" : "60k", "-", bench::defaultBunnyPath());
                continue;
            }
            const std::string name = target == 10000 ? "bunny 30k" : "bunny 60k";
            for (const Quality& level : kLevels)
                if (std::string(level.name) == "Medium" || std::string(level.name) == "Very High")
                    runIsolated(name.c_str(), mesh, target, level, false);
        }
    return 0;
}
