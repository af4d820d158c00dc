// The field-aligned remesher's output quality and speed: the bunny as
// shipped and refined to 1.1M triangles (4.5M with --large), and Assimp's
// test models (Wuson, the spider in several pieces, an open sphere), at 1k,
// 10k and 50k faces in quad-dominant, pure-quad and triangle mode with two
// smoothing steps, each result taken as the feature delivers it (polygons
// it cannot hold skipped, fan centres dropped, fivers repaired). Per run:
// face count against the target, share of quads, regular valences,
// irregular vertices, field singularities, manifoldness, isolated vertices,
// Euler characteristic, unfilled holes, the symmetric sampled Hausdorff
// distance to the input over the box diagonal (maximum, each side's
// maximum, mean) and the engine's time. Beside the 1.1M bunny, the
// program's decimator and OpenMesh's quadric decimater at 20k triangles
// (or at chosen counts); the engine call's steps on 1, 2, 4 and 8 threads
// with a scaling table and an output hash for every run.
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "objects/referencemesh/objectfeatures/remesh/FieldLanes.h"
#include "objects/referencemesh/objectfeatures/remesh/KernelLog.h"
#include "objects/referencemesh/objectfeatures/remesh/RemeshEngine.h"
#include "spatial/BVH.h"
#include "spatial/MeshStats.h"
#include "support/BenchAssimp.h"
#include "support/BenchMeshes.h"

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct Input
{
    std::string name;
    MatrixXu F;
    Eigen::MatrixXf V;
};

// The engine's console texts of one call, joined. Its parallel steps report
// progress through the same callback from several worker threads at once:
// the sink keeps only the log texts and appends under a lock, since two
// appends to one string at the same time corrupt the heap.
struct ConsoleText
{
    std::mutex mutex;
    std::string text;

    ProgressCallback sink()
    {
        return [this](const std::string& t, float value) {
            if (!is_log_text(value))
                return;
            std::lock_guard<std::mutex> guard(mutex);
            text += t;
        };
    }
};

Input fromBench(const std::string& name, const bench::Mesh& b)
{
    Input in;
    in.name = name;
    in.V = Eigen::Map<const Eigen::MatrixXf>(b.positions.data(), 3, b.vertexCount());
    in.F = Eigen::Map<const MatrixXu>(b.faces.data(), 3, b.triangleCount());
    return in;
}

// A triangle tree over a mesh for closest-point queries.
struct Surface
{
    MatrixXu F;
    Eigen::MatrixXf V, N;
    MeshStats stats;
    std::unique_ptr<BVH> bvh;

    Surface(const MatrixXu& F_, const Eigen::MatrixXf& V_) : F(F_), V(V_), N(Eigen::MatrixXf::Zero(3, V_.cols()))
    {
        stats = compute_mesh_stats(F, V, true);
        bvh = std::make_unique<BVH>(F, V, N, stats);
        bvh->build();
    }
};

MatrixXu fanTriangles(const std::vector<Polygon>& polygons)
{
    std::vector<uint32_t> f;
    for (const Polygon& p : polygons)
        for (size_t k = 1; k + 1 < p.size(); ++k)
            f.insert(f.end(), {p[0], p[k], p[k + 1]});
    return Eigen::Map<const MatrixXu>(f.data(), 3, Eigen::Index(f.size() / 3));
}

// Distances from vertices and triangle centroids of `from` to `to`:
// (maximum, mean).
// The probe point of the last call's maximum.
Eigen::Vector3f g_farthest = Eigen::Vector3f::Zero();

std::pair<double, double> oneSided(const Surface& from, const Surface& to)
{
    double maximum = 0.0, sum = 0.0;
    size_t count = 0;
    auto probe = [&](const Eigen::Vector3f& p) {
        Eigen::Vector3f closest;
        uint32_t face;
        if (!to.bvh->find_nearest(p, closest, face))
            return;
        const double d = double((closest - p).norm());
        if (d > maximum)
            g_farthest = p;
        maximum = std::max(maximum, d);
        sum += d;
        ++count;
    };
    for (Eigen::Index v = 0; v < from.V.cols(); ++v)
        probe(from.V.col(v));
    for (Eigen::Index f = 0; f < from.F.cols(); ++f)
        probe((from.V.col(from.F(0, f)) + from.V.col(from.F(1, f)) + from.V.col(from.F(2, f))) / 3.0f);
    return {maximum, count ? sum / double(count) : 0.0};
}

// The largest one-sided distances, input to output and output to input,
// over the input's box diagonal: which side holds the maximum tells a
// feature the output leaves out (an ear tip, a thin fin) from an output
// that bulges off the input.
std::pair<double, double> g_lastSides;
// Where the larger side's maximum lies: "input" or "output" (whose point is
// far from the other surface) and its place in the input's box, 0 to 1 per
// axis (the bunny's ear tips are near the top of y).
std::string g_lastWhere;

std::pair<double, double> hausdorff(const Surface& a, const Surface& b)
{
    const auto ab = oneSided(a, b);
    const Eigen::Vector3f farInput = g_farthest;
    const auto ba = oneSided(b, a);
    const Eigen::Vector3f farOutput = g_farthest;
    const double diagonal = double(a.stats.bounding_box.diagonal().norm());
    g_lastSides = {ab.first / diagonal, ba.first / diagonal};
    const bool inputSide = ab.first >= ba.first;
    const Eigen::Vector3f at = ((inputSide ? farInput : farOutput) - a.stats.bounding_box.min())
                                   .cwiseQuotient(a.stats.bounding_box.diagonal());
    char text[128];
    std::snprintf(text, sizeof text, "%s point at (%.2f, %.2f, %.2f) of the box", inputSide ? "input" : "output",
                  at.x(), at.y(), at.z());
    g_lastWhere = text;
    return {std::max(ab.first, ba.first) / diagonal, 0.5 * (ab.second + ba.second) / diagonal};
}

uint64_t hashOf(const RemeshResult& r)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t bytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < bytes; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(r.positions.data(), size_t(r.positions.size()) * sizeof(float));
    for (const Polygon& p : r.polygons)
        mix(p.data(), p.size() * sizeof(uint32_t));
    return h;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Processor seconds of the whole process: beside wall time on a shared
// machine, where other work holds cores and stretches the wall clock.
double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

long peakKilobytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); -1 when
// missing.
long statusKilobytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = -1;
    while (in >> key)
    {
        if (key == std::string(field) + ":")
        {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

// The memory one call adds at its peak, in kilobytes: the process's peak is
// reset before the call (Linux's clear_refs), so an earlier, larger peak (the
// input's refinement, an earlier table row) does not hide it. Falls back to
// the rise of the lifetime peak where the reset is refused.
struct PeakMeter
{
    bool reset = false;
    long start = 0;

    PeakMeter()
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5" << std::flush;
        reset = bool(clear) && statusKilobytes("VmHWM") >= 0;
        start = reset ? statusKilobytes("VmRSS") : peakKilobytes();
    }
    long added() const { return (reset ? statusKilobytes("VmHWM") : peakKilobytes()) - start; }
};

struct Quality
{
    double faces = 0, quads = 0, regular = 0;
    long irregular = 0, euler = 0, isolated = 0, nonManifoldEdges = 0, holes = 0;
    long borderEdges = 0, pinchedVertices = 0, pieces = 0;
};

// Union-find root with path halving.
uint32_t rootOf(std::vector<uint32_t>& parent, uint32_t v)
{
    while (parent[v] != v)
        v = parent[v] = parent[parent[v]];
    return v;
}

Quality measure(const RemeshResult& r, bool quads, long unfilled)
{
    Quality q;
    q.faces = double(r.polygons.size());
    const uint32_t n = uint32_t(r.positions.cols());
    std::vector<int> valence(n, 0);
    std::vector<bool> border(n, false);
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (const Polygon& p : r.polygons)
    {
        q.quads += p.size() == 4;
        for (size_t k = 0; k < p.size(); ++k)
        {
            const uint32_t a = p[k], b = p[(k + 1) % p.size()];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    }
    std::vector<bool> used(n, false);
    for (const Polygon& p : r.polygons)
        for (uint32_t v : p)
            used[v] = true;
    for (const auto& e : edges)
    {
        ++valence[e.first.first];
        ++valence[e.first.second];
        if (e.second == 1)
            border[e.first.first] = border[e.first.second] = true;
        if (e.second > 2)
            ++q.nonManifoldEdges;
    }
    long interior = 0, regular = 0, vertices = 0;
    const int want = quads ? 4 : 6;
    for (uint32_t v = 0; v < n; ++v)
    {
        if (!used[v])
        {
            ++q.isolated;
            continue;
        }
        ++vertices;
        if (border[v])
            continue;
        ++interior;
        if (valence[v] == want)
            ++regular;
        else
            ++q.irregular;
    }
    // Border edges, pieces, and vertices whose faces form more than one fan
    // (a pinch: the mesh is not a surface there even with manifold edges).
    std::vector<uint32_t> piece(n), corner(n);
    for (uint32_t v = 0; v < n; ++v)
        piece[v] = v;
    std::vector<std::vector<uint32_t>> facesOf(n);
    for (uint32_t f = 0; f < uint32_t(r.polygons.size()); ++f)
        for (uint32_t v : r.polygons[f])
        {
            facesOf[v].push_back(f);
            piece[rootOf(piece, v)] = rootOf(piece, r.polygons[f][0]);
        }
    for (const auto& e : edges)
        q.borderEdges += e.second == 1;
    for (uint32_t v = 0; v < n; ++v)
    {
        if (!used[v])
            continue;
        q.pieces += rootOf(piece, v) == v;
        // Faces around v joined through the edges at v.
        std::map<uint32_t, uint32_t> fanOf;
        std::vector<uint32_t> local(facesOf[v].size());
        for (size_t k = 0; k < local.size(); ++k)
            local[k] = uint32_t(k);
        std::map<uint32_t, std::vector<uint32_t>> byNeighbour;
        for (size_t k = 0; k < facesOf[v].size(); ++k)
        {
            const Polygon& p = r.polygons[facesOf[v][k]];
            for (size_t c = 0; c < p.size(); ++c)
                if (p[c] == v)
                {
                    byNeighbour[p[(c + 1) % p.size()]].push_back(uint32_t(k));
                    byNeighbour[p[(c + p.size() - 1) % p.size()]].push_back(uint32_t(k));
                }
        }
        for (const auto& entry : byNeighbour)
            for (size_t k = 1; k < entry.second.size(); ++k)
                local[rootOf(local, entry.second[k])] = rootOf(local, entry.second[0]);
        long fans = 0;
        for (size_t k = 0; k < local.size(); ++k)
            fans += rootOf(local, uint32_t(k)) == k;
        q.pinchedVertices += fans > 1;
    }
    q.quads = q.faces > 0 ? q.quads / q.faces : 0;
    q.regular = interior ? double(regular) / double(interior) : 0;
    q.euler = vertices - long(edges.size()) + long(r.polygons.size());
    q.holes = unfilled;
    return q;
}

long countOf(const std::string& text, const std::string& what)
{
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Mode
{
    const char* name;
    bool quads, allowTriangles;
};

// The quality goals a row misses, as "name figure>goal" items (empty when
// every goal is met). The Hausdorff goals hold at the 1k, 10k and 50k
// targets; the singularity share is judged at 10k.
std::string missedGoals(const Quality& q, const Quality& input, const Mode& m, int target,
                        double hausdorff, double mean, double singularShare)
{
    std::string out;
    auto miss = [&](bool met, const char* what, double figure, const char* goal) {
        if (met)
            return;
        char text[96];
        std::snprintf(text, sizeof text, "%s%s %.3g%s", out.empty() ? "" : ", ", what, figure, goal);
        out += text;
    };
    const double deviation = q.faces / target - 1.0;
    miss(std::abs(deviation) <= 0.15, "faces", 100.0 * deviation, "% (goal +-15%)");
    if (m.quads)
        miss(m.allowTriangles ? q.quads >= 0.98 : q.quads >= 1.0, "quads", 100.0 * q.quads,
             m.allowTriangles ? "% (goal >= 98%)" : "% (goal 100%)");
    miss(q.regular >= (m.quads ? 0.90 : 0.85), "regular", 100.0 * q.regular,
         m.quads ? "% (goal >= 90%)" : "% (goal >= 85%)");
    if (target == 10000)
        miss(singularShare <= 0.02, "singularities", 100.0 * singularShare, "% (goal <= 2%)");
    miss(q.nonManifoldEdges == 0 && q.pinchedVertices == 0, "non-manifold",
         double(q.nonManifoldEdges + q.pinchedVertices), " (goal 0)");
    miss(q.isolated == 0, "isolated", double(q.isolated), " (goal 0)");
    // A closed input keeps no hole and its Euler characteristic.
    if (input.borderEdges == 0)
    {
        miss(q.borderEdges == 0 && q.holes == 0, "border edges", double(q.borderEdges),
             " on a closed input (goal 0)");
        miss(q.euler == input.euler, "chi", double(q.euler), " (goal: the input's)");
    }
    const double bound = target <= 1000 ? 1.5 : 0.5;
    miss(100.0 * hausdorff <= bound, "hausdorff", 100.0 * hausdorff,
         target <= 1000 ? "% (goal <= 1.5%)" : "% (goal <= 0.5%)");
    if (100.0 * hausdorff > bound)
        out += " [farthest: " + g_lastWhere + "]";
    if (target == 10000)
        miss(100.0 * mean <= 0.1, "mean", 100.0 * mean, "% (goal <= 0.1%)");
    return out;
}

// Engine console lines worth seeing beside a row: faces dropped, holes left
// open or closed again, the cycle statistics.
void printNotableLines(const std::string& console)
{
    size_t begin = 0;
    while (begin < console.size())
    {
        size_t end = console.find('\n', begin);
        if (end == std::string::npos)
            end = console.size();
        const std::string line = console.substr(begin, end - begin);
        for (const char* key : {"Non-manifold", "Faces reduced", "Not trying", "Intermediate mesh",
                                "Closed", "Warning", "Internal error"})
        {
            const size_t at = line.find(key);
            if (at != std::string::npos)
            {
                std::printf("    %s\n", line.substr(at).c_str());
                break;
            }
        }
        begin = end + 1;
    }
}

// The quad-dominant result's faces other than quads by kind, as delivered:
// triangles, pentagons and larger; how many of them are fans the engine
// closed around a new centre (3- and 5-cycles of the graph, and holes), and
// how many holes it filled.
// The vertices on an edge that only one polygon (or triangle) uses.
std::vector<Eigen::Vector3f> borderPoints(const std::vector<Polygon>& polygons, const Eigen::MatrixXf& V)
{
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (const Polygon& p : polygons)
        for (size_t k = 0; k < p.size(); ++k)
        {
            const uint32_t a = p[k], b = p[(k + 1) % p.size()];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<Eigen::Vector3f> points;
    for (const auto& e : uses)
        if (e.second == 1)
        {
            points.push_back(V.col(e.first.first));
            points.push_back(V.col(e.first.second));
        }
    return points;
}

double nearestOf(const std::vector<Eigen::Vector3f>& points, const Eigen::Vector3f& p)
{
    double best = std::numeric_limits<double>::infinity();
    for (const Eigen::Vector3f& q : points)
        best = std::min(best, double((q - p).norm()));
    return best;
}

// Where the input lies far from the output: the three farthest input
// points (vertices and triangle centroids) at least three edge lengths
// apart, each with its distance in % of the diagonal and in edge lengths of
// the run's field, its place in the box, and how far the nearest border of
// the output and of the input are. A far point beside an output border on a
// closed stretch of input is a hole the output leaves; one far from any
// border is a part the output does not reach (a tip thinner than an edge).
void printFarRegions(const Surface& input, const Input& in, const Surface& output, const RemeshResult& r)
{
    std::vector<Polygon> triangles;
    for (Eigen::Index f = 0; f < in.F.cols(); ++f)
        triangles.push_back({in.F(0, f), in.F(1, f), in.F(2, f)});
    const std::vector<Eigen::Vector3f> inputBorder = borderPoints(triangles, in.V);
    const std::vector<Eigen::Vector3f> outputBorder = borderPoints(r.polygons, r.positions);
    std::vector<std::pair<double, Eigen::Vector3f>> far;
    auto probe = [&](const Eigen::Vector3f& p) {
        Eigen::Vector3f closest;
        uint32_t face;
        if (output.bvh->find_nearest(p, closest, face))
            far.push_back({double((closest - p).norm()), p});
    };
    for (Eigen::Index v = 0; v < in.V.cols(); ++v)
        probe(in.V.col(v));
    for (Eigen::Index f = 0; f < in.F.cols(); ++f)
        probe((in.V.col(in.F(0, f)) + in.V.col(in.F(1, f)) + in.V.col(in.F(2, f))) / 3.0f);
    std::sort(far.begin(), far.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const double diagonal = double(input.stats.bounding_box.diagonal().norm());
    const double edge = double(r.scale);
    std::vector<Eigen::Vector3f> taken;
    for (const auto& [distance, p] : far)
    {
        if (taken.size() == 3 || distance <= 0.0)
            break;
        if (nearestOf(taken, p) < 3.0 * edge)
            continue;
        taken.push_back(p);
        const Eigen::Vector3f at = (p - input.stats.bounding_box.min()).cwiseQuotient(input.stats.bounding_box.diagonal());
        std::printf("    far input point %zu: %.3f%% (%.2f edges) at (%.2f, %.2f, %.2f) of the box; "
                    "output border %.2f edges, input border %.2f edges away\n",
                    taken.size(), 100.0 * distance / diagonal, distance / edge, at.x(), at.y(), at.z(),
                    nearestOf(outputBorder, p) / edge, nearestOf(inputBorder, p) / edge);
    }
}

void printFacesOtherThanQuads(const RemeshResult& r, const std::string& console)
{
    long triangles = 0, pentagons = 0, larger = 0;
    for (const Polygon& p : r.polygons)
    {
        triangles += p.size() == 3;
        pentagons += p.size() == 5;
        larger += p.size() > 5;
    }
    long holes = 0;
    const std::string key = "Filling holes .. done. (";
    const size_t at = console.find(key);
    if (at != std::string::npos)
        holes = std::atol(console.c_str() + at + key.size());
    std::printf("    faces other than quads: %ld triangles, %ld pentagons, %ld larger; %u of them fans around a "
                "new centre; %ld holes filled\n",
                triangles, pentagons, larger, r.fans, holes);
}

bool g_printLog = false;
bool g_printRegions = false;

// The table's Hausdorff distance of the 1.1M bunny at 10k quads, set by its
// row (negative when the table has none): the figure put beside the two
// decimators.
double g_refinedTenKQuads = -1.0;

void runTable(const std::vector<Input>& inputs, const std::vector<int>& targets, int smoothing,
              const std::vector<std::string>& onlyModes)
{
    std::vector<std::string> misses;
    std::vector<Mode> modes;
    for (const Mode& m : {Mode{"quad", true, true}, Mode{"pure", true, false}, Mode{"tri", false, true}})
        if (onlyModes.empty() || std::find(onlyModes.begin(), onlyModes.end(), m.name) != onlyModes.end())
            modes.push_back(m);
    std::printf("| input | mode | target | faces | quad%% | regular%% | irregular | sing | chi | "
                "isolated | nm edges | pinched | border | pieces | unfilled | skipped | hausdorff%% | in>out / out>in %% | "
                "mean%% | engine s |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Input& in : inputs)
    {
        const Surface input(in.F, in.V);
        Quality given;
        {
            RemeshResult asGiven;
            asGiven.positions = in.V;
            for (Eigen::Index f = 0; f < in.F.cols(); ++f)
                asGiven.polygons.push_back({in.F(0, f), in.F(1, f), in.F(2, f)});
            const Quality q = measure(asGiven, false, 0);
            given = q;
            std::printf("| %s | input | | %.0f triangles | | | | | %ld | %ld | %ld | %ld | %ld | %ld | | | | | | |\n",
                        in.name.c_str(), q.faces, q.euler, q.isolated, q.nonManifoldEdges, q.pinchedVertices,
                        q.borderEdges, q.pieces);
        }
        for (int target : targets)
            for (const Mode& m : modes)
            {
                RemeshOptions o;
                o.target_faces = target;
                o.quads = m.quads;
                o.allow_triangles = m.allowTriangles;
                o.smoothing = smoothing;
                ConsoleText console;
                RemeshLog log;
                log.console = console.sink();
                RemeshResult r;
                const auto t0 = Clock::now();
                try
                {
                    r = remesh_mesh(in.F, in.V, o, log);
                }
                catch (const std::exception& e)
                {
                    std::printf("| %s | %s | %d | failed: %s |\n", in.name.c_str(), m.name, target, e.what());
                    continue;
                }
                const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
                // Measured as the feature delivers it: polygons the result
                // cannot hold skipped, fan centres dropped, fivers repaired.
                const uint32_t skipped = keep_valid_polygons(r.polygons, m.quads);
                drop_unused_vertices(r.positions, r.polygons);
                fix_fivers(r.positions, r.polygons);
                const Quality q = measure(r, m.quads, countOf(console.text, "Not trying to fill"));
                const Surface output(fanTriangles(r.polygons), r.positions);
                const auto h = hausdorff(input, output);
                std::printf("| %s | %s | %d | %.0f (%+.1f%%) | %.1f | %.1f | %ld | %u (%.2f%%) | %ld | %ld | %ld | %ld | %ld | %ld | %ld | %u | "
                            "%.3f | %.3f / %.3f | %.4f | %.2f |\n",
                            in.name.c_str(), m.name, target, q.faces, 100.0 * (q.faces / target - 1.0),
                            100.0 * q.quads, 100.0 * q.regular, q.irregular, r.singularities,
                            100.0 * r.singularities / std::max<double>(1.0, double(r.positions.cols())), q.euler,
                            q.isolated, q.nonManifoldEdges, q.pinchedVertices, q.borderEdges, q.pieces, q.holes, skipped, 100.0 * h.first, 100.0 * g_lastSides.first, 100.0 * g_lastSides.second,
                            100.0 * h.second, seconds);
                if (in.name == "bunny 1.1M" && target == 10000 && m.quads && m.allowTriangles)
                    g_refinedTenKQuads = h.first;
                const std::string missed =
                    missedGoals(q, given, m, target, h.first, h.second,
                                r.singularities / std::max<double>(1.0, double(r.positions.cols())));
                if (!missed.empty())
                    misses.push_back(in.name + " " + m.name + " " + std::to_string(target) + ": " + missed);
                if (g_printRegions)
                    printFarRegions(input, in, output, r);
                if (g_printLog)
                {
                    printNotableLines(console.text);
                    if (m.quads && m.allowTriangles)
                        printFacesOtherThanQuads(r, console.text);
                }
                std::fflush(stdout);
            }
    }
    std::printf("\nQuality goals missed%s\n", misses.empty() ? ": none" : " (figure, goal):");
    for (const std::string& line : misses)
        std::printf("  %s\n", line.c_str());
}

// The two decimators' Hausdorff distances (ours, OpenMesh's).
std::pair<double, double> decimatorPeers(const Input& in, int triangles)
{
    std::pair<double, double> peers;
    const Surface input(in.F, in.V);
    std::printf("\nPeers at %d triangles on %s:\n", triangles, in.name.c_str());
    {
        QuadricDecimator d;
        d.reserve(int32_t(in.V.cols()), int32_t(in.F.cols()));
        for (Eigen::Index v = 0; v < in.V.cols(); ++v)
            d.addVertex(in.V(0, v), in.V(1, v), in.V(2, v), 0.0f);
        for (Eigen::Index f = 0; f < in.F.cols(); ++f)
            d.addTriangle(int32_t(in.F(0, f)), int32_t(in.F(1, f)), int32_t(in.F(2, f)));
        d.iterations = 100;
        d.updatePeriod = 5;
        const auto t0 = Clock::now();
        d.decimate(triangles);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        Eigen::MatrixXf V(3, d.vertexCount);
        for (int32_t v = 0; v < d.vertexCount; ++v)
            V.col(v) << float(d.vertices[size_t(v)].x), float(d.vertices[size_t(v)].y), float(d.vertices[size_t(v)].z);
        std::vector<uint32_t> f;
        for (int32_t t = 0; t < d.triangleCount; ++t)
            if (!d.triangles[size_t(t)].deleted)
                for (int k = 0; k < 3; ++k)
                    f.push_back(uint32_t(d.triangles[size_t(t)].v[k]));
        const Surface out(Eigen::Map<const MatrixXu>(f.data(), 3, Eigen::Index(f.size() / 3)), V);
        const auto h = hausdorff(input, out);
        std::printf("  QuadricDecimator: hausdorff %.3f%% (in>out %.3f%%, out>in %.3f%%) mean %.4f%% in %.2f s\n",
                    100 * h.first, 100 * g_lastSides.first, 100 * g_lastSides.second, 100 * h.second, seconds);
        peers.first = h.first;
    }
    {
        using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;
        OMesh mesh;
        std::vector<OMesh::VertexHandle> handles;
        for (Eigen::Index v = 0; v < in.V.cols(); ++v)
            handles.push_back(mesh.add_vertex(OMesh::Point(in.V(0, v), in.V(1, v), in.V(2, v))));
        for (Eigen::Index f = 0; f < in.F.cols(); ++f)
            mesh.add_face(handles[in.F(0, f)], handles[in.F(1, f)], handles[in.F(2, f)]);
        const auto t0 = Clock::now();
        OpenMesh::Decimater::DecimaterT<OMesh> decimater(mesh);
        OpenMesh::Decimater::ModQuadricT<OMesh>::Handle quadric;
        decimater.add(quadric);
        decimater.initialize();
        decimater.decimate_to_faces(0, size_t(triangles));
        mesh.garbage_collection();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        Eigen::MatrixXf V(3, Eigen::Index(mesh.n_vertices()));
        for (const auto& v : mesh.vertices())
        {
            const OMesh::Point p = mesh.point(v);
            V.col(v.idx()) << p[0], p[1], p[2];
        }
        std::vector<uint32_t> f;
        for (const auto& face : mesh.faces())
            for (const auto& v : mesh.fv_range(face))
                f.push_back(uint32_t(v.idx()));
        const Surface out(Eigen::Map<const MatrixXu>(f.data(), 3, Eigen::Index(f.size() / 3)), V);
        const auto h = hausdorff(input, out);
        std::printf("  OpenMesh DecimaterT+ModQuadricT: hausdorff %.3f%% (in>out %.3f%%, out>in %.3f%%) mean %.4f%% "
                    "in %.2f s\n",
                    100 * h.first, 100 * g_lastSides.first, 100 * g_lastSides.second, 100 * h.second, seconds);
        peers.second = h.first;
    }
    return peers;
}

// One timed engine call: wall and processor seconds, and each step's wall
// time by its log line.
struct SpeedRun
{
    int threads = 0;
    double wall = 0, cpu = 0;
    double bytesPerTriangle = 0;
    uint64_t hash = 0;
    std::vector<std::pair<std::string, double>> steps;
};

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// The engine call's goals, from the best run of each thread count: under
// `secondsGoal` on 8 threads (when above 0), 8 threads at least 3x one
// thread, at most 500 bytes per input triangle at the peak, one hash for
// every run.
void printSpeedGoals(const std::vector<SpeedRun>& runs, const std::string& name, double secondsGoal)
{
    double one = 1e300, eight = 1e300, bytes = 0;
    bool sameHash = true;
    for (const SpeedRun& r : runs)
    {
        if (r.threads == 1)
            one = std::min(one, r.wall);
        if (r.threads == 8)
            eight = std::min(eight, r.wall);
        bytes = std::max(bytes, r.bytesPerTriangle);
        sameHash = sameHash && r.hash == runs.front().hash;
    }
    std::printf("\n  Goals on %s (load average %s):\n", name.c_str(), loadAverage().c_str());
    if (eight < 1e300)
    {
        std::printf("    engine call on 8 threads: %.2f s", eight);
        if (secondsGoal > 0.0)
            std::printf(" (goal < %.0f s): %s", secondsGoal, verdict(eight < secondsGoal));
        std::printf("\n");
    }
    if (eight < 1e300 && one < 1e300)
        std::printf("    8 threads over 1 thread: %.2fx (goal >= 3x): %s\n", one / eight, verdict(one / eight >= 3.0));
    std::printf("    peak memory: %.0f bytes per input triangle (goal <= 500): %s\n", bytes, verdict(bytes <= 500.0));
    std::printf("    output hash %016llx on every run (%zu runs): %s\n",
                static_cast<unsigned long long>(runs.front().hash), runs.size(), verdict(sameHash));
}

// The steps worth a row in the scaling table (the rest take milliseconds).
const char* const kScalingSteps[] = {"Preprocess..",
                                     "Generate adjacency matrix",
                                     "Build mRes",
                                     "Build bvh",
                                     "Optimizing orientation field .. ",
                                     "Optimizing position field .. ",
                                     "Extract graph",
                                     "Extract faces"};

void printScaling(const std::vector<SpeedRun>& runs)
{
    // The first run of each thread count; the 1-thread run is the peer.
    std::vector<const SpeedRun*> columns;
    for (const SpeedRun& r : runs)
        if (std::none_of(columns.begin(), columns.end(), [&](const SpeedRun* c) { return c->threads == r.threads; }))
            columns.push_back(&r);
    std::sort(columns.begin(), columns.end(), [](const SpeedRun* a, const SpeedRun* b) { return a->threads < b->threads; });
    const SpeedRun* one = columns.empty() || columns.front()->threads != 1 ? nullptr : columns.front();
    std::printf("\n  Thread scaling (wall s; x = the 1-thread time over this one; load average %s):\n  | step |",
                loadAverage().c_str());
    for (const SpeedRun* c : columns)
        std::printf(" %d thr |", c->threads);
    std::printf("\n  |---|");
    for (size_t k = 0; k < columns.size(); ++k)
        std::printf("---|");
    std::printf("\n");
    auto stepOf = [](const SpeedRun& r, const std::string& name) {
        double t = 0;
        for (const auto& s : r.steps)
            if (s.first == name)
                t += s.second;
        return t;
    };
    auto row = [&](const std::string& name, const std::function<double(const SpeedRun&)>& value) {
        std::printf("  | %s |", name.c_str());
        for (const SpeedRun* c : columns)
        {
            const double v = value(*c);
            if (one && c != one && v > 0)
                std::printf(" %.3f (%.1fx) |", v, value(*one) / v);
            else
                std::printf(" %.3f |", v);
        }
        std::printf("\n");
    };
    for (const char* name : kScalingSteps)
        row(name, [&](const SpeedRun& r) { return stepOf(r, name); });
    row("whole call", [](const SpeedRun& r) { return r.wall; });
    row("whole call, processor s", [](const SpeedRun& r) { return r.cpu; });
}

std::vector<SpeedRun> speedAndHashes(const Input& in, const std::vector<int>& threadCounts,
                                     double secondsGoal = 0.0)
{
    std::printf("\nEngine call on %s to 10k quads:\n", in.name.c_str());
    uint64_t first = 0;
    std::vector<SpeedRun> runs;
    for (int threads : threadCounts)
    {
        RemeshOptions o;
        o.target_faces = 10000;
        o.threads = threads;
        // Every log line opens a step: the time between two lines is the
        // step's time.
        std::vector<std::pair<std::string, double>> steps;
        std::vector<double> stepCpu;
        RemeshLog log;
        log.line = [&steps, &stepCpu](const std::string& text) {
            steps.emplace_back(text, std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
            stepCpu.push_back(processSeconds());
        };
        ConsoleText console;
        log.console = console.sink();
        // The feature hands its own matrices over to the engine: the copies
        // are made, and their pages touched, before the clock starts.
        MatrixXu F = in.F;
        Eigen::MatrixXf V = in.V;
        const PeakMeter peak;
        const double cpu0 = processSeconds();
        const auto t0 = Clock::now();
        const RemeshResult r = remesh_mesh(std::move(F), std::move(V), o, log);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double end = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        const double cpuEnd = processSeconds();
        const uint64_t hash = hashOf(r);
        if (!first)
            first = hash;
        const double bytesPerTriangle = 1024.0 * double(peak.added()) / double(in.F.cols());
        std::printf("  %d threads: %.2f s (processor %.2f s, %.1f cores busy; load average %s), hash %016llx%s, "
                    "peak RSS %ld MB (%.0f bytes per input triangle above the call's start%s)\n",
                    threads, seconds, cpuEnd - cpu0, (cpuEnd - cpu0) / std::max(seconds, 1e-9),
                    loadAverage().c_str(), static_cast<unsigned long long>(hash), hash == first ? "" : " DIFFERS",
                    peakKilobytes() / 1024, bytesPerTriangle, peak.reset ? "" : ", above the earlier peak");
        std::string line;
        for (size_t k = 0; k < steps.size(); ++k)
        {
            const double next = k + 1 < steps.size() ? steps[k + 1].second : end;
            char part[160];
            std::snprintf(part, sizeof part, "%s%s %.3f", k ? " | " : "    steps (s): ", steps[k].first.c_str(),
                          next - steps[k].second);
            line += part;
        }
        std::printf("%s\n", line.c_str());
        SpeedRun run;
        run.threads = threads;
        run.wall = seconds;
        run.cpu = cpuEnd - cpu0;
        run.bytesPerTriangle = bytesPerTriangle;
        run.hash = hash;
        for (size_t k = 0; k < steps.size(); ++k)
            run.steps.emplace_back(steps[k].first, (k + 1 < steps.size() ? steps[k + 1].second : end) - steps[k].second);
        runs.push_back(std::move(run));
        line.clear();
        for (size_t k = 0; k < steps.size(); ++k)
        {
            const double next = k + 1 < steps.size() ? stepCpu[k + 1] : cpuEnd;
            if (next - stepCpu[k] < 0.05)
                continue;
            char part[160];
            std::snprintf(part, sizeof part, "%s%s %.2f", line.empty() ? "    processor (s): " : " | ",
                          steps[k].first.c_str(), next - stepCpu[k]);
            line += part;
        }
        std::printf("%s\n", line.c_str());
        // The extraction's own timed sub-steps.
        for (size_t at = 0, next; at < console.text.size(); at = next + 1)
        {
            next = console.text.find('\n', at);
            if (next == std::string::npos)
                next = console.text.size();
            const std::string text = console.text.substr(at, next - at);
            if (text.find("took") != std::string::npos)
                std::printf("    %s\n", text.c_str());
        }
        std::fflush(stdout);
    }
    printScaling(runs);
    if (!runs.empty())
        printSpeedGoals(runs, in.name, secondsGoal);
    std::fflush(stdout);
    return runs;
}

// The larger input's time over the smaller one's, best run of each at the
// largest thread count both have.
void printSizeRatio(const std::vector<SpeedRun>& small, const std::vector<SpeedRun>& large, double sizeRatio)
{
    int threads = 0;
    for (const SpeedRun& r : small)
        for (const SpeedRun& q : large)
            if (r.threads == q.threads)
                threads = std::max(threads, r.threads);
    auto best = [threads](const std::vector<SpeedRun>& runs, bool cpu) {
        double t = 1e300;
        for (const SpeedRun& r : runs)
            if (r.threads == threads)
                t = std::min(t, cpu ? r.cpu : r.wall);
        return t;
    };
    if (!threads)
        return;
    const double ratio = best(large, false) / best(small, false);
    std::printf("\n  %.1fx the triangles on %d threads: %.2fx the wall time (goal <= 4.5x: %s), %.2fx the "
                "processor time (load average %s)\n",
                sizeRatio, threads, ratio, verdict(ratio <= 4.5), best(large, true) / best(small, true),
                loadAverage().c_str());
}

std::vector<int> parseThreads(const char* text)
{
    std::vector<int> counts;
    for (const char* p = text; *p;)
    {
        const int n = std::atoi(p);
        if (n > 0)
            counts.push_back(n);
        const char* comma = std::strchr(p, ',');
        if (!comma)
            break;
        p = comma + 1;
    }
    return counts;
}

} // namespace

int main(int argc, char** argv)
{
    // --large adds the 4.5M bunny; --speed runs only the timed engine calls
    // (with --large on both bunnies); --threads 1,2,4,8 sets their thread
    // counts; --peers only the two decimators beside the 1.1M bunny, at 20k
    // triangles or, per --target N, at 2N (beside N quads) and N triangles
    // (beside N triangles); --quick leaves out the 1.1M bunny's table rows
    // and the 50k target; --input NAME keeps one input of the table;
    // --target N (repeatable) sets the table's face targets; --smoothing N
    // the table's smoothing steps (2 by default); --speed --input NAME times
    // and hashes one of the Assimp test models instead of the bunny; --log
    // prints the engine's lines on dropped faces, open holes and cycles
    // under each row, and a quad-dominant row's faces other than quads by
    // kind; --no-lanes runs the field sweeps one vertex at a time;
    // --mode quad|pure|tri (repeatable) keeps those modes of the table;
    // --regions prints under each row where the input lies farthest from
    // the output and how near the borders are.
    bool large = false, speedOnly = false, quick = false, peersOnly = false;
    std::string only;
    std::vector<int> targets, threadCounts{1, 2, 4, 8, 8};
    std::vector<std::string> onlyModes;
    int smoothing = 2;
    for (int i = 1; i < argc; ++i)
    {
        large = large || std::strcmp(argv[i], "--large") == 0;
        speedOnly = speedOnly || std::strcmp(argv[i], "--speed") == 0;
        peersOnly = peersOnly || std::strcmp(argv[i], "--peers") == 0;
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        g_printLog = g_printLog || std::strcmp(argv[i], "--log") == 0;
        g_printRegions = g_printRegions || std::strcmp(argv[i], "--regions") == 0;
        if (std::strcmp(argv[i], "--input") == 0 && i + 1 < argc)
            only = argv[++i];
        if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc)
            targets.push_back(std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc)
            onlyModes.push_back(argv[++i]);
        if (std::strcmp(argv[i], "--smoothing") == 0 && i + 1 < argc)
            smoothing = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threadCounts = parseThreads(argv[++i]);
        // The field sweeps one vertex at a time (the peer of the lane
        // updates; same output hash).
        if (std::strcmp(argv[i], "--no-lanes") == 0)
            remesh_lanes::set_enabled(false);
    }
    bench::Mesh b;
    if (!bench::readObj(bench::defaultBunnyPath(), b))
    {
        std::printf("skipped: %s is missing\n", bench::defaultBunnyPath());
        return 0;
    }
    const std::vector<std::pair<const char*, const char*>> models{
        {"Wuson", "/usr/share/assimp/models/PLY/Wuson.ply"},
        {"spider", "/usr/share/assimp/models/OBJ/spider.obj"},
        {"sphereWithHole", "/usr/share/assimp/models/STL/sphereWithHole.stl"}};
    if (speedOnly)
    {
        // --speed --input NAME: the timed calls and hashes on one of the test
        // models instead of the refined bunny.
        for (const auto& model : models)
        {
            if (only != model.first)
                continue;
            bench::Mesh mesh;
            if (!bench::readAssimpByPosition(model.second, mesh))
            {
                std::printf("missing: %s\n", model.second);
                return 0;
            }
            speedAndHashes(fromBench(model.first, mesh), threadCounts);
            return 0;
        }
    }
    std::vector<Input> inputs{fromBench("bunny", b)};
    const bench::Mesh b1 = bench::subdivide(bench::subdivide(b, false), false);
    const Input refined = fromBench("bunny 1.1M", b1);
    if (speedOnly)
    {
        const std::vector<SpeedRun> runs = speedAndHashes(refined, threadCounts, 2.0);
        if (large)
        {
            const Input largest = fromBench("bunny 4.5M", bench::subdivide(b1, false));
            printSizeRatio(runs, speedAndHashes(largest, threadCounts),
                           double(largest.F.cols()) / double(refined.F.cols()));
        }
        return 0;
    }
    if (peersOnly)
    {
        if (targets.empty())
            decimatorPeers(refined, 20000);
        for (int target : targets)
        {
            decimatorPeers(refined, 2 * target);
            decimatorPeers(refined, target);
        }
        return 0;
    }
    inputs.push_back(refined);
    for (const auto& model : models)
    {
        bench::Mesh mesh;
        if (bench::readAssimpByPosition(model.second, mesh))
            inputs.push_back(fromBench(model.first, mesh));
        else
            std::printf("missing: %s\n", model.second);
    }
    std::vector<Input> table;
    for (const Input& in : inputs)
        if ((only.empty() || in.name == only) && !(quick && in.name == refined.name))
            table.push_back(in);
    if (targets.empty())
        targets = quick ? std::vector<int>{1000, 10000} : std::vector<int>{1000, 10000, 50000};
    runTable(table, targets, smoothing, onlyModes);
    if (quick || !only.empty())
        return 0;
    const std::pair<double, double> peers = decimatorPeers(refined, 20000);
    if (g_refinedTenKQuads >= 0.0 && peers.first > 0.0 && peers.second > 0.0)
        std::printf("  the remesher at 10k quads: hausdorff %.3f%%, %.2fx QuadricDecimator's and %.2fx OpenMesh's "
                    "(goal <= 3x): %s\n",
                    100 * g_refinedTenKQuads, g_refinedTenKQuads / peers.first, g_refinedTenKQuads / peers.second,
                    verdict(g_refinedTenKQuads <= 3.0 * std::min(peers.first, peers.second)));
    const std::vector<SpeedRun> runs = speedAndHashes(refined, threadCounts, 2.0);
    if (large)
    {
        const Input largest = fromBench("bunny 4.5M", bench::subdivide(b1, false));
        printSizeRatio(runs, speedAndHashes(largest, threadCounts),
                       double(largest.F.cols()) / double(refined.F.cols()));
    }
    return 0;
}
