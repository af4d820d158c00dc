// The quadric decimator beside meshoptimizer's simplifier and OpenMesh's
// quadric DecimaterT on the Stanford bunny refined to 1.1M and 4.5M
// triangles: input triangles per second, output count, sampled symmetric
// Hausdorff distance over the bounding-box diagonal and peak heap bytes per
// input triangle. Every contestant starts from plain arrays (fill included);
// ours runs with the decimate panel's initial options.

#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "spatial/BVH.h"
#include "support/BenchMemory.h"
#include "support/BenchMeshes.h"

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#include <meshoptimizer.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using bench::Mesh;

struct Result
{
    Mesh mesh;
    double seconds = 0.0;
    long long peak = 0;
};

Result measure(const std::function<Mesh()>& work)
{
    Result r;
    bench::PeakScope scope;
    const auto start = std::chrono::steady_clock::now();
    r.mesh = work();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak = scope.peak();
    return r;
}

// Where our run spends its time, read from its progress and log callbacks:
// the caller's fill (reserve and records), the set-up up to the error range
// ("Max error"), the collapse loop up to its last progress call, and the
// rest (last iteration, compaction). Printed after the row of the run.
struct Split
{
    double fill = 0.0, setup = 0.0, loop = 0.0, rest = 0.0;
    // Processor time of the calling thread in the loop: the loop runs on it
    // alone, so this is its time less the waits of a loaded machine.
    double loopProcessor = 0.0;
    // The decimator's own steps (its stepEnded names), in the order met.
    std::vector<std::pair<std::string, double>> steps;
    // The time of each collapse pass (a pass split by a squeeze counted once).
    std::vector<double> passes;
};

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
Split g_split;
// Our runs use the decimate panel's initial values (what a user's first
// run gets): ten times its "Iterations (x10)" and its cleanup interval, read
// from the form. --iterations N and --period N run with others instead;
// --passes: each of our runs prints its passes (threshold, collapses,
// triangles left), which show how the threshold climbs.
int g_iterations = 0;
int g_period = 0;
bool g_passes = false;

// The initial value of a spin box of the decimate form, or 0 when the form
// or the widget is not found.
int panelInitial(const char* widget)
{
    std::ifstream file(ZV_SOURCE_DIR "/data/ui/referencemesh/decimate.ui");
    const std::string form((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = form.find("name=\"" + std::string(widget) + "\"");
    if (at == std::string::npos)
        return 0;
    const std::string value = "<property name=\"value\"><number>";
    const size_t found = form.find(value, at);
    if (found == std::string::npos || found > form.find("</widget>", at))
        return 0;
    return std::atoi(form.c_str() + found + value.size());
}

Mesh ours(const Mesh& in, uint32_t target, bool uniform)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point setupEnd = start, lastProgress = start;
    double setupProcessor = 0.0, lastProcessor = 0.0;
    QuadricDecimator d;
    d.reserve(int32_t(in.vertexCount()), int32_t(in.triangleCount()));
    // The records written in parallel, as the decimate feature fills them
    // (the result of addVertex and addTriangle in index order).
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, in.vertexCount(), 4096), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t v = r.begin(); v != r.end(); ++v)
        {
            QuadricDecimator::Vertex& x = d.vertices[v];
            x.x = in.positions[3 * v];
            x.y = in.positions[3 * v + 1];
            x.z = in.positions[3 * v + 2];
        }
    });
    d.verticesFilled = int32_t(in.vertexCount());
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, in.triangleCount(), 4096), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t t = r.begin(); t != r.end(); ++t)
            for (int k = 0; k < 3; ++k)
                d.triangles[t].v[k] = int32_t(in.faces[3 * t + k]);
    });
    d.trianglesFilled = int32_t(in.triangleCount());
    d.uniformMode = uniform;
    d.iterations = g_iterations;
    d.updatePeriod = g_period;
    DecimationReporter reporter;
    std::string passLines;
    if (g_passes)
        reporter.passEnded = [&](int64_t pass, double threshold, int64_t collapses, int32_t left) {
            char line[160];
            std::snprintf(line, sizeof line, "    pass %3lld  threshold %.4g  collapses %7lld  triangles left %8d\n",
                          (long long)pass, threshold, (long long)collapses, left);
            passLines += line;
        };
    reporter.log = [&](const std::string& line) {
        if (line.rfind("Max error", 0) == 0)
        {
            setupEnd = lastProgress = Clock::now();
            setupProcessor = lastProcessor = threadSeconds();
        }
    };
    reporter.progress = [&](const std::string&, int value) {
        if (value > 1 && value < 100)
        {
            lastProgress = Clock::now();
            lastProcessor = threadSeconds();
        }
    };
    std::vector<std::pair<std::string, double>> steps;
    std::vector<double> passes;
    std::string lastStep;
    Clock::time_point stepStart;
    reporter.stepEnded = [&](const char* step) {
        const Clock::time_point now = Clock::now();
        const double s = std::chrono::duration<double>(now - stepStart).count();
        stepStart = now;
        if (std::strcmp(step, "passes") == 0)
        {
            if (lastStep == "squeezes" && !passes.empty())
                passes.back() += s;
            else
                passes.push_back(s);
        }
        lastStep = step;
        auto it = std::find_if(steps.begin(), steps.end(), [&](const auto& e) { return e.first == step; });
        if (it == steps.end())
            steps.emplace_back(step, s);
        else
            it->second += s;
    };
    d.reporter = &reporter;
    const Clock::time_point filled = Clock::now();
    stepStart = filled;
    d.decimate(int32_t(target));
    const Clock::time_point done = Clock::now();
    auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    g_split = {seconds(start, filled), seconds(filled, setupEnd), seconds(setupEnd, lastProgress),
               seconds(lastProgress, done), lastProcessor - setupProcessor, std::move(steps), std::move(passes)};
    std::fputs(passLines.c_str(), stdout);
    Mesh out;
    out.positions.reserve(size_t(d.vertexCount) * 3);
    for (int32_t v = 0; v < d.vertexCount; ++v)
        out.positions.insert(out.positions.end(), {float(d.vertices[size_t(v)].x),
                                                   float(d.vertices[size_t(v)].y),
                                                   float(d.vertices[size_t(v)].z)});
    for (int32_t t = 0; t < d.triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            out.faces.push_back(uint32_t(d.triangles[size_t(t)].v[k]));
    return out;
}

Mesh meshopt(const Mesh& in, uint32_t target)
{
    std::vector<uint32_t> indices(in.faces.size());
    const size_t count = meshopt_simplify(indices.data(), in.faces.data(), in.faces.size(),
                                          in.positions.data(), in.vertexCount(), 12,
                                          size_t(target) * 3, 1.0f, 0, nullptr);
    indices.resize(count);
    // Drop unused vertices so that the output is comparable.
    std::vector<uint32_t> remap(in.vertexCount(), ~0u);
    Mesh out;
    for (uint32_t& i : indices)
    {
        if (remap[i] == ~0u)
        {
            remap[i] = out.vertexCount();
            out.positions.insert(out.positions.end(), in.positions.begin() + 3 * long(i),
                                 in.positions.begin() + 3 * long(i) + 3);
        }
        i = remap[i];
    }
    out.faces = std::move(indices);
    return out;
}

Mesh openmesh(const Mesh& in, uint32_t target)
{
    using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;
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
    decimater.decimate_to_faces(0, target);
    m.garbage_collection();
    Mesh out;
    for (const auto& v : m.vertices())
    {
        const auto p = m.point(v);
        out.positions.insert(out.positions.end(), {p[0], p[1], p[2]});
    }
    for (const auto& f : m.faces())
        for (const auto& v : m.fv_range(f))
            out.faces.push_back(uint32_t(v.idx()));
    return out;
}

// The largest distance from up to `samples` vertices and centroids of one
// mesh to the surface of the other, both ways.
struct Surface
{
    MatrixXu F;
    Eigen::MatrixXf V, N;
    MeshStats stats;
    std::unique_ptr<BVH> bvh;
    explicit Surface(const Mesh& m) : F(3, long(m.triangleCount())), V(3, long(m.vertexCount()))
    {
        for (long i = 0; i < F.size(); ++i)
            F.data()[i] = m.faces[size_t(i)];
        for (long i = 0; i < V.size(); ++i)
            V.data()[i] = m.positions[size_t(i)];
        N = Eigen::MatrixXf::Zero(3, V.cols());
        stats = compute_mesh_stats(F, V, true);
        bvh = std::make_unique<BVH>(F, V, N, stats);
        bvh->build();
    }
    float oneSided(const Mesh& other, size_t samples) const
    {
        const size_t total = other.vertexCount() + other.triangleCount();
        const size_t stride = std::max<size_t>(1, total / samples);
        return tbb::parallel_reduce(
            tbb::blocked_range<size_t>(0, total / stride), 0.0f,
            [&](const tbb::blocked_range<size_t>& r, float worst) {
                for (size_t s = r.begin(); s != r.end(); ++s)
                {
                    const size_t i = s * stride;
                    Eigen::Vector3f p;
                    if (i < other.vertexCount())
                        p = Eigen::Vector3f(&other.positions[3 * i]);
                    else
                    {
                        const size_t t = i - other.vertexCount();
                        p = (Eigen::Vector3f(&other.positions[3 * other.faces[3 * t]]) +
                             Eigen::Vector3f(&other.positions[3 * other.faces[3 * t + 1]]) +
                             Eigen::Vector3f(&other.positions[3 * other.faces[3 * t + 2]])) / 3.0f;
                    }
                    Eigen::Vector3f closest;
                    uint32_t face = 0;
                    if (bvh->find_nearest(p, closest, face))
                        worst = std::max(worst, (closest - p).norm());
                }
                return worst;
            },
            [](float a, float b) { return std::max(a, b); });
    }
};

// The open-border edges of a mesh (used by one triangle only), as segments.
std::vector<std::pair<Eigen::Vector3f, Eigen::Vector3f>> borderSegments(const Mesh& m)
{
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (uint32_t t = 0; t < m.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t a = m.faces[3 * t + k], b = m.faces[3 * t + (k + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<std::pair<Eigen::Vector3f, Eigen::Vector3f>> out;
    for (const auto& [edge, count] : uses)
        if (count == 1)
            out.emplace_back(Eigen::Vector3f(&m.positions[3 * edge.first]),
                             Eigen::Vector3f(&m.positions[3 * edge.second]));
    return out;
}

// The largest distance from the ends of one border to the other border, both
// ways (0 for closed meshes).
float borderDrift(const Mesh& a, const Mesh& b)
{
    const auto sa = borderSegments(a), sb = borderSegments(b);
    auto oneSided = [](const auto& from, const auto& to) {
        float worst = 0.0f;
        for (const auto& s : from)
            for (const Eigen::Vector3f& p : {s.first, s.second})
            {
                float best = std::numeric_limits<float>::infinity();
                for (const auto& t : to)
                {
                    const Eigen::Vector3f d = t.second - t.first;
                    const float l2 = d.squaredNorm();
                    const float u = l2 > 0.0f ? std::clamp((p - t.first).dot(d) / l2, 0.0f, 1.0f) : 0.0f;
                    best = std::min(best, (t.first + u * d - p).norm());
                }
                if (std::isfinite(best))
                    worst = std::max(worst, best);
            }
        return worst;
    };
    return std::max(oneSided(sa, sb), oneSided(sb, sa));
}

// The triangles whose centre lies on the lower side of the middle of the
// box in x, without the vertices left unused.
Mesh halfOf(const Mesh& m)
{
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (size_t v = 0; v < m.positions.size(); v += 3)
    {
        lo = std::min(lo, m.positions[v]);
        hi = std::max(hi, m.positions[v]);
    }
    const float cut = 0.5f * (lo + hi);
    std::vector<uint32_t> remap(m.vertexCount(), ~0u);
    Mesh out;
    for (uint32_t t = 0; t < m.triangleCount(); ++t)
    {
        const uint32_t* f = &m.faces[3 * t];
        if (m.positions[3 * f[0]] + m.positions[3 * f[1]] + m.positions[3 * f[2]] > 3.0f * cut)
            continue;
        for (int k = 0; k < 3; ++k)
        {
            if (remap[f[k]] == ~0u)
            {
                remap[f[k]] = out.vertexCount();
                out.positions.insert(out.positions.end(), m.positions.begin() + 3 * long(f[k]),
                                     m.positions.begin() + 3 * long(f[k]) + 3);
            }
            out.faces.push_back(remap[f[k]]);
        }
    }
    return out;
}

// A hash of the result's positions and corners: speed changes must leave
// it as it was.
unsigned long long resultHash(const Mesh& m)
{
    uint64_t hash = 1469598103934665603ULL;
    const auto mix = [&](const void* data, size_t bytes) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i)
            hash = (hash ^ p[i]) * 1099511628211ULL;
    };
    mix(m.positions.data(), m.positions.size() * sizeof(m.positions[0]));
    mix(m.faces.data(), m.faces.size() * sizeof(m.faces[0]));
    return (unsigned long long)hash;
}

void printSplit()
{
    std::printf("    split (s): fill %.3f | set-up %.3f | collapse loop %.3f (thread time %.3f) | last iteration and "
                "compaction %.3f",
                g_split.fill, g_split.setup, g_split.loop, g_split.loopProcessor, g_split.rest);
    std::printf("\n    steps (s):");
    for (const auto& [name, s] : g_split.steps)
        std::printf(" %s %.3f", name.c_str(), s);
    std::printf("\n    pass steps (ms), %zu passes:", g_split.passes.size());
    for (const double s : g_split.passes)
        std::printf(" %.1f", 1e3 * s);
}

void report(const char* name, const Mesh& in, const Surface& input, const Result& r, bool border = false)
{
    const Surface output(r.mesh);
    const float h = std::max(input.oneSided(r.mesh, 400000), output.oneSided(in, 400000));
    const float diagonal = input.stats.bounding_box.diagonal().norm();
    std::printf("  %-22s %9.2f M tri/s  %9u tris  Hausdorff/diag %.5f  peak %6.1f B/tri  (%.2f s)", name,
                in.triangleCount() / r.seconds / 1e6, r.mesh.triangleCount(), h / diagonal,
                double(r.peak) / in.triangleCount(), r.seconds);
    if (border)
        std::printf("  border drift/diag %.4f", borderDrift(in, r.mesh) / diagonal);
    std::printf("\n");
    if (std::strncmp(name, "ours", 4) == 0)
    {
        printSplit();
        std::printf("  (output hash %016llx)\n", resultHash(r.mesh));
    }
}

} // namespace

int main(int argc, char** rawArgv)
{
    // The options that apply to every mode are taken out first, so that a
    // mode's own arguments (a percentage, a repeat count) never see them.
    std::vector<char*> args;
    for (int a = 0; a < argc; ++a)
    {
        if (a > 0 && std::string(rawArgv[a]) == "--iterations" && a + 1 < argc)
            g_iterations = std::max(0, std::atoi(rawArgv[++a]));
        else if (a > 0 && std::string(rawArgv[a]) == "--period" && a + 1 < argc)
            g_period = std::max(0, std::atoi(rawArgv[++a]));
        else if (a > 0 && std::string(rawArgv[a]) == "--passes")
            g_passes = true;
        else
            args.push_back(rawArgv[a]);
    }
    argc = int(args.size());
    char** argv = args.data();
    // --quick: the 1.1M input at 2% and 0.5%, ours beside meshoptimizer
    // (and OpenMesh at 2%).
    // --quality: ours and the peers on the 1.1M input at 2%, 1% and 0.5%,
    // with the drift of the open borders.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const bool quality = argc > 1 && std::string(argv[1]) == "--quality";
    // --ours [N]: only our run on the 1.1M input at 10%, 2% and 0.5%, N
    // times each (3 unless told): rate, peak, split and hash, no distances.
    const bool oursOnly = argc > 1 && std::string(argv[1]) == "--ours";
    Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::fprintf(stderr, "cannot read the bunny\n");
        return 1;
    }
    const Mesh m1 = bench::subdivide(bench::subdivide(bunny, false), false);
    const int hardware = tbb::info::default_concurrency();
    // The application's task pool runs long before a decimation (the load
    // of the mesh uses it): started here, so that the first timed run does
    // not count the start of the pool's threads.
    tbb::parallel_for(0, 4 * hardware, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    std::printf("Decimation (%d threads available); our record size: vertex %zu B, triangle %zu B\n",
                hardware, sizeof(QuadricDecimator::Vertex), sizeof(QuadricDecimator::Triangle));
    if (g_iterations == 0)
        g_iterations = 10 * panelInitial("decimate_iterations");
    if (g_period == 0)
        g_period = panelInitial("decimate_cleanup");
    if (g_iterations == 0 || g_period == 0)
    {
        std::fprintf(stderr, "cannot read the decimate panel's initial values\n");
        return 1;
    }
    std::printf("our runs: %d iterations, update period %d\n", g_iterations, g_period);
    if (oursOnly)
    {
        const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
        for (double fraction : {0.10, 0.02, 0.005})
        {
            const uint32_t target = uint32_t(m1.triangleCount() * fraction);
            std::printf("%u triangles to %.1f%% (%u)\n", m1.triangleCount(), fraction * 100, target);
            for (int i = 0; i < repeats; ++i)
            {
                const Result r = measure([&] { return ours(m1, target, false); });
                std::printf("  ours, all threads %6.2f M tri/s  %u tris  peak %6.1f B/tri  (%.3f s)\n",
                            m1.triangleCount() / r.seconds / 1e6, r.mesh.triangleCount(),
                            double(r.peak) / m1.triangleCount(), r.seconds);
                printSplit();
                std::printf("  (output hash %016llx)\n", resultHash(r.mesh));
                std::fflush(stdout);
            }
        }
        return 0;
    }
    if (quick)
    {
        const Surface input(m1);
        for (double fraction : {0.02, 0.005})
        {
            const uint32_t target = uint32_t(m1.triangleCount() * fraction);
            std::printf("%u triangles to %.1f%% (%u)\n", m1.triangleCount(), fraction * 100, target);
            const Result a = measure([&] { return ours(m1, target, false); });
            report("ours, all threads", m1, input, a);
            const Result b = measure([&] { return meshopt(m1, target); });
            report("meshopt_simplify", m1, input, b);
            std::printf("  ours / meshopt_simplify: time %.2fx, peak memory %.2fx\n", a.seconds / b.seconds,
                        double(a.peak) / double(b.peak));
            std::fflush(stdout);
        }
        // OpenMesh last: it takes the longest.
        const uint32_t target = uint32_t(m1.triangleCount() * 0.02);
        std::printf("%u triangles to 2.0%% (%u), beside OpenMesh\n", m1.triangleCount(), target);
        const Result a = measure([&] { return ours(m1, target, false); });
        report("ours, all threads", m1, input, a);
        const Result c = measure([&] { return openmesh(m1, target); });
        report("OpenMesh DecimaterT", m1, input, c);
        std::printf("  ours / OpenMesh DecimaterT: time %.2fx, peak memory %.2fx\n", a.seconds / c.seconds,
                    double(a.peak) / double(c.peak));
        return 0;
    }
    if (quality)
    {
        // --quality [ours] [half] [noisy] [percent]: only ours; the bunny cut
        // in half (a scan with a long open border) in place of the closed
        // one; every vertex moved by up to 1/8000 of the box's side (a scan's
        // noise: no flat facets of the refinement left, and a narrower range
        // of edge errors); only that one reduction (2, 1 or 0.5) in place of
        // all three.
        bool onlyOurs = false, half = false, noisy = false;
        double only = 0.0;
        for (int a = 2; a < argc; ++a)
        {
            onlyOurs |= std::string(argv[a]) == "ours";
            half |= std::string(argv[a]) == "half";
            noisy |= std::string(argv[a]) == "noisy";
            if (std::atof(argv[a]) > 0.0)
                only = std::atof(argv[a]) / 100.0;
        }
        Mesh in = half ? halfOf(m1) : m1;
        if (noisy)
        {
            // A fixed sequence, so that every run decimates the same input.
            uint32_t seed = 12345;
            for (float& x : in.positions)
            {
                seed = seed * 1664525u + 1013904223u;
                x += 0.0005f * (float(seed >> 8) / float(1 << 24) - 0.5f);
            }
        }
        const Surface input(in);
        for (double fraction : {0.02, 0.01, 0.005})
        {
            if (only > 0.0 && std::fabs(fraction - only) > 1e-9)
                continue;
            const uint32_t target = uint32_t(in.triangleCount() * fraction);
            std::printf("%u triangles to %.1f%% (%u)\n", in.triangleCount(), fraction * 100, target);
            report("ours, all threads", in, input, measure([&] { return ours(in, target, false); }), true);
            if (onlyOurs)
                continue;
            report("meshopt_simplify", in, input, measure([&] { return meshopt(in, target); }), true);
            report("OpenMesh DecimaterT", in, input, measure([&] { return openmesh(in, target); }), true);
        }
        return 0;
    }
    const Mesh m4 = bench::subdivide(m1, false);
    for (const Mesh* in : {&m1, &m4})
    {
        const Surface input(*in);
        for (double fraction : {0.10, 0.02, 0.005})
        {
            const uint32_t target = uint32_t(in->triangleCount() * fraction);
            std::printf("%u triangles to %.1f%% (%u)\n", in->triangleCount(), fraction * 100, target);
            {
                tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
                report("ours, 1 thread", *in, input, measure([&] { return ours(*in, target, false); }));
            }
            report("ours, all threads", *in, input, measure([&] { return ours(*in, target, false); }));
            report("meshopt_simplify", *in, input, measure([&] { return meshopt(*in, target); }));
            if (in == &m1)
                report("OpenMesh DecimaterT", *in, input, measure([&] { return openmesh(*in, target); }));
        }
        for (uint32_t target : {20000u, 60000u})
        {
            std::printf("%u triangles to %u, uniform mode\n", in->triangleCount(), target);
            report("ours uniform, all", *in, input, measure([&] { return ours(*in, target, true); }));
        }
    }
    return 0;
}
