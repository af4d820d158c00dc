// The remesher's field optimiser on the hierarchy of the bunny refined to
// 1.1M triangles (and 4.5M with --large): nanoseconds per vertex update of
// one level-0 sweep for each kernel, whole hierarchical orientation and
// position jobs, the singularity search, on 1 and 8 threads, with a hash of
// the fields (equal for both thread counts). Beside each sweep, one Eigen
// row-major sparse x dense (n x 3) product over the same adjacency on one
// thread: the memory-traffic floor of a sweep; and the mallocs of one more
// warm sweep, which should be none. The cpu(1) column is the processor time
// of the one-thread run: on a shared machine the code's own cost, where the
// wall clock also counts the time other work held the core. --quick: the
// bunny refined once only.
#include "objects/referencemesh/objectfeatures/remesh/DirectedEdges.h"
#include "objects/referencemesh/objectfeatures/remesh/DualAreas.h"
#include "objects/referencemesh/objectfeatures/remesh/FieldSweeps.h"
#include "objects/referencemesh/objectfeatures/remesh/Hierarchy.h"
#include "objects/referencemesh/objectfeatures/remesh/Normals.h"
#include "objects/referencemesh/objectfeatures/remesh/Optimizer.h"
#include "objects/referencemesh/objectfeatures/remesh/Reorder.h"
#include "objects/referencemesh/objectfeatures/remesh/Singularities.h"
#include "spatial/MeshStats.h"
#include "support/BenchMeshes.h"

#include <Eigen/Sparse>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Every malloc of the process is counted (new, Eigen and TBB all end in
// it), so a sweep can show that it allocates nothing once warm.
static std::atomic<uint64_t> g_mallocs{0};
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t bytes)
{
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(bytes);
}

namespace
{

using Clock = std::chrono::steady_clock;

// Cores the process kept busy during the last timed run (processor time over
// wall time): on a shared machine it tells a missing speed-up of the code
// from cores that other work held.
double g_coresUsed = 0;
// Processor seconds of the fastest run of the last timing: on one thread the
// code's own cost, less inflated than wall time when other work holds cores.
double g_cpuSeconds = 0;

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double seconds(const std::function<void()>& body, int repeats)
{
    double best = 1e300;
    for (int r = 0; r < repeats; ++r)
    {
        const double c0 = processSeconds();
        const auto t0 = Clock::now();
        body();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (wall < best)
        {
            best = wall;
            g_cpuSeconds = processSeconds() - c0;
            g_coresUsed = g_cpuSeconds / std::max(wall, 1e-9);
        }
    }
    return best;
}

uint64_t hashBytes(const void* data, size_t bytes, uint64_t h = 1469598103934665603ULL)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

uint64_t fieldHash(const MultiResolutionHierarchy& h)
{
    uint64_t x = 1469598103934665603ULL;
    for (uint32_t l = 0; l < h.levels(); ++l)
    {
        x = hashBytes(h.orientation_field[l].data(), sizeof(float) * h.orientation_field[l].size(), x);
        x = hashBytes(h.position_field[l].data(), sizeof(float) * h.position_field[l].size(), x);
    }
    return x;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The preparation chain up to a built hierarchy with a random start
// (output of its steps silenced).
std::unique_ptr<MultiResolutionHierarchy> prepare(const bench::Mesh& mesh)
{
    MatrixXu F = Eigen::Map<const MatrixXu>(mesh.faces.data(), 3, mesh.triangleCount());
    std::vector<Eigen::MatrixXf> vertexData{
        Eigen::Map<const Eigen::MatrixXf>(mesh.positions.data(), 3, mesh.vertexCount())};
    std::vector<Eigen::MatrixXf> faceData;
    std::streambuf* saved = std::cout.rdbuf();
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    // Renumbered for locality first, as the remesh driver does.
    reorder_mesh(F, vertexData, faceData);
    Eigen::MatrixXf V = std::move(vertexData[0]);
    VectorXu V2E, E2E;
    VectorXb boundary, nonmanifold;
    build_directed_edges(F, V, V2E, E2E, boundary, nonmanifold);
    Eigen::MatrixXf N;
    Eigen::VectorXf A;
    generate_smooth_normals(F, V, V2E, E2E, nonmanifold, N);
    compute_dual_vertex_areas(F, V, V2E, E2E, nonmanifold, A);
    const MeshStats stats = compute_mesh_stats(F, V, true);
    auto h = std::make_unique<MultiResolutionHierarchy>();
    h->adjacency.push_back(generate_adjacency_matrix(F, V2E, E2E, nonmanifold));
    h->faces = std::move(F);
    h->E2E = std::move(E2E);
    h->vertices.push_back(std::move(V));
    h->normals.push_back(std::move(N));
    h->set_areas(A);
    // About one lattice cell per 50 triangles.
    h->scale = float(std::sqrt(stats.surface_area / (mesh.triangleCount() / 50.0)));
    h->build(true);
    h->set_random_solution();
    h->clear_constraints();
    h->propagate_constraints(4, 4);
    std::cout.rdbuf(saved);
    return h;
}

// One Eigen row-major sparse (the level-0 adjacency with its weights) times
// a dense n x 3 matrix, on one thread.
double spmvSeconds(const MultiResolutionHierarchy& h)
{
    const uint32_t n = h.size(0);
    const AdjacencyMatrix& adj = h.adjacency[0];
    Eigen::SparseMatrix<float, Eigen::RowMajor> S(n, n);
    std::vector<Eigen::Triplet<float>> entries;
    entries.reserve(size_t(adj.link_count()));
    for (uint32_t i = 0; i < n; ++i)
        for (const Link* l = adj.begin(i); l != adj.end(i); ++l)
            entries.emplace_back(int(i), int(l->target), l->weight);
    S.setFromTriplets(entries.begin(), entries.end());
    const Eigen::MatrixXf X = h.orientation_field[0].transpose();
    Eigen::MatrixXf Y(n, 3);
    Eigen::setNbThreads(1);
    return seconds([&] { Y.noalias() = S * X; }, 3);
}

// Best of how many runs each sweep row takes (--repeats N; more of them
// see through a loaded machine), and whether the jobs are left out
// (--sweeps).
int g_sweepRepeats = 3;
bool g_sweepsOnly = false;

struct SweepKind
{
    const char* name;
    std::function<void(MultiResolutionHierarchy&)> run;
};

#define BENCH_CALLABLE(f) [](auto&&... a) { return f(a...); }
const auto kIgnore = [](uint32_t) {};

std::vector<SweepKind> sweeps()
{
    return {
        {"orientation 4 extrinsic",
         [](MultiResolutionHierarchy& h) {
             optimize_orientations_level(h, 0, BENCH_CALLABLE(align_orientation_extrinsic_4),
                                         BENCH_CALLABLE(rotate90), kIgnore, true,
                                         LaneRule::OrientationExtrinsic4);
         }},
        {"  one vertex at a time",
         [](MultiResolutionHierarchy& h) {
             optimize_orientations_level(h, 0, BENCH_CALLABLE(align_orientation_extrinsic_4),
                                         BENCH_CALLABLE(rotate90), kIgnore);
         }},
        {"orientation 4 intrinsic",
         [](MultiResolutionHierarchy& h) {
             optimize_orientations_level(h, 0, BENCH_CALLABLE(align_orientation_intrinsic_4),
                                         BENCH_CALLABLE(rotate90), kIgnore);
         }},
        {"orientation 6 extrinsic",
         [](MultiResolutionHierarchy& h) {
             // Unpaired, as the optimiser runs this kernel.
             optimize_orientations_level(h, 0, BENCH_CALLABLE(align_orientation_extrinsic_6),
                                         BENCH_CALLABLE(rotate60), kIgnore, false);
         }},
        {"orientation 6 intrinsic",
         [](MultiResolutionHierarchy& h) {
             optimize_orientations_level(h, 0, BENCH_CALLABLE(align_orientation_intrinsic_6),
                                         BENCH_CALLABLE(rotate60), kIgnore);
         }},
        {"position 4 extrinsic",
         [](MultiResolutionHierarchy& h) {
             optimize_positions_level(h, 0, BENCH_CALLABLE(align_position_extrinsic_4),
                                      BENCH_CALLABLE(position_round_4), kIgnore,
                                      LaneRule::PositionExtrinsic4);
         }},
        {"  one vertex at a time",
         [](MultiResolutionHierarchy& h) {
             optimize_positions_level(h, 0, BENCH_CALLABLE(align_position_extrinsic_4),
                                      BENCH_CALLABLE(position_round_4), kIgnore);
         }},
        {"position 3 extrinsic",
         [](MultiResolutionHierarchy& h) {
             optimize_positions_level(h, 0, BENCH_CALLABLE(align_position_extrinsic_3),
                                      BENCH_CALLABLE(position_round_3), kIgnore,
                                      LaneRule::PositionExtrinsic3);
         }},
        {"  one vertex at a time",
         [](MultiResolutionHierarchy& h) {
             optimize_positions_level(h, 0, BENCH_CALLABLE(align_position_extrinsic_3),
                                      BENCH_CALLABLE(position_round_3), kIgnore);
         }},
    };
}

struct JobResult
{
    double orientations = 0, positions = 0, singularities = 0;
    size_t singular = 0;
    uint64_t hash = 0;
    double orientationCores = 0, positionCores = 0;
};

JobResult jobs(MultiResolutionHierarchy& h, int threads)
{
    std::streambuf* saved = std::cout.rdbuf();
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    h.set_random_solution();
    JobResult r;
    Optimizer o(h, false, threads);
    o.orientation_symmetry = 4;
    o.position_symmetry = 4;
    o.extrinsic = true;
    uint64_t updates = 0, sweepCount = 0;
    o.sweep_observer = [&](bool, int level) {
        updates += h.size(uint32_t(level));
        ++sweepCount;
    };
    r.orientations = seconds([&] {
        o.optimize_orientations(-1);
        o.notify();
        o.wait();
    }, 1);
    r.orientationCores = g_coresUsed;
    SingularityMap map;
    tbb::task_arena arena(threads);
    r.singularities =
        seconds([&] { arena.execute([&] { compute_orientation_singularities(h, map, true, 4); }); }, 1);
    r.singular = map.size();
    r.positions = seconds([&] {
        o.optimize_positions(-1);
        o.notify();
        o.wait();
    }, 1);
    r.positionCores = g_coresUsed;
    o.stop();
    std::fprintf(stderr, "  %d threads: %llu sweeps, %llu vertex updates in both jobs\n", threads,
                 (unsigned long long)sweepCount, (unsigned long long)updates);
    r.hash = fieldHash(h);
    std::cout.rdbuf(saved);
    return r;
}

void measure(const char* label, const bench::Mesh& mesh)
{
    auto h = prepare(mesh);
    const uint32_t n = h->size(0);
    std::printf("\n%s: %u triangles, %u vertices, %u levels (load average %s)\n", label,
                mesh.triangleCount(), n, h->levels(), loadAverage().c_str());
    {
        uint64_t links = 0, vertices = 0;
        for (uint32_t l = 0; l < h->levels(); ++l)
        {
            links += h->adjacency[l].link_count();
            vertices += h->size(l);
        }
        std::printf("  all levels: %llu vertices, %llu links (level 0: %llu links)\n",
                    (unsigned long long)vertices, (unsigned long long)links,
                    (unsigned long long)h->adjacency[0].link_count());
    }
    const double spmv = spmvSeconds(*h);
    std::printf("  sparse x dense (n x 3), 1 thread: %.2f ns/vertex\n", 1e9 * spmv / n);
    std::printf("  %-26s %12s %12s %12s %8s %12s %10s %8s\n", "level-0 sweep", "1 thread", "cpu(1)",
                "8 threads", "ratio", "vs spmv(1)", "cores(8)", "mallocs");
    for (const SweepKind& k : sweeps())
    {
        double t[2], cpu = 0;
        const int threads[2] = {1, 8};
        for (int c = 0; c < 2; ++c)
        {
            tbb::task_arena arena(threads[c]);
            t[c] = seconds([&] { arena.execute([&] { k.run(*h); }); }, g_sweepRepeats);
            if (c == 0)
                cpu = g_cpuSeconds;
        }
        const double cores = g_coresUsed;
        // One more warm sweep on 8 threads, its allocations counted.
        tbb::task_arena arena(8);
        const uint64_t before = g_mallocs.load();
        arena.execute([&] { k.run(*h); });
        const uint64_t allocations = g_mallocs.load() - before;
        std::printf("  %-26s %9.2f ns %9.2f ns %9.2f ns %7.2fx %11.1fx %10.1f %8llu\n", k.name, 1e9 * t[0] / n,
                    1e9 * cpu / n, 1e9 * t[1] / n, t[0] / t[1], t[0] / spmv, cores,
                    (unsigned long long)allocations);
    }
    if (g_sweepsOnly)
        return;
    const JobResult one = jobs(*h, 1), eight = jobs(*h, 8);
    std::printf("  %-26s %10.3f s %10.3f s %10.3f s %7.2fx %23.1f\n", "orientation job", one.orientations,
                one.orientations * one.orientationCores, eight.orientations,
                one.orientations / eight.orientations, eight.orientationCores);
    std::printf("  %-26s %10.3f s %10.3f s %10.3f s %7.2fx %23.1f\n", "position job", one.positions,
                one.positions * one.positionCores, eight.positions, one.positions / eight.positions,
                eight.positionCores);
    std::printf("  %-26s %10.3f s %10.3f s %10.3f s %7.2fx\n", "both jobs",
                one.orientations + one.positions,
                one.orientations * one.orientationCores + one.positions * one.positionCores,
                eight.orientations + eight.positions,
                (one.orientations + one.positions) / (eight.orientations + eight.positions));
    std::printf("  %-26s %10.3f s %12s %10.3f s %7.2fx  (%zu singular faces)\n", "singularity search",
                one.singularities, "", eight.singularities, one.singularities / eight.singularities,
                one.singular);
    std::printf("  field hash: %016llx (1 thread) %016llx (8 threads) %s\n",
                (unsigned long long)one.hash, (unsigned long long)eight.hash,
                one.hash == eight.hash ? "equal" : "DIFFERENT");
    if (!remesh_lanes::enabled())
        return;
    // The peer: both jobs again on 8 threads with every vertex updated on
    // its own (no lane loops); same fields expected.
    remesh_lanes::set_enabled(false);
    const JobResult single = jobs(*h, 8);
    remesh_lanes::set_enabled(true);
    std::printf("  %-26s %10.3f s (orientation %.3f s, position %.3f s) on 8 threads; lanes %.2fx faster\n",
                "one vertex at a time", single.orientations + single.positions, single.orientations,
                single.positions,
                (single.orientations + single.positions) / (eight.orientations + eight.positions));
    std::printf("  field hash one vertex at a time: %016llx %s\n", (unsigned long long)single.hash,
                single.hash == eight.hash ? "equal" : "DIFFERENT");
}

} // namespace

int main(int argc, char** argv)
{
    bool large = false, quick = false;
    for (int i = 1; i < argc; ++i)
    {
        large = large || std::strcmp(argv[i], "--large") == 0;
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        g_sweepsOnly = g_sweepsOnly || std::strcmp(argv[i], "--sweeps") == 0;
        if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc)
            g_sweepRepeats = std::max(1, std::atoi(argv[++i]));
    }
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("field_optimizer_bench: skipped (%s is missing)\n", bench::defaultBunnyPath());
        return 0;
    }
    if (quick)
    {
        measure("bunny refined once", bench::subdivide(bunny, false));
        return 0;
    }
    const bench::Mesh refined = bench::subdivide(bench::subdivide(bunny, false), false);
    measure("bunny refined twice", refined);
    if (large)
        measure("bunny refined three times", bench::subdivide(refined, false));
    return 0;
}
