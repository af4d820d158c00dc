// A whole bake through the bake driver, as the Generate button runs it,
// with the core stages timed inside: the cage, the texel loop, the
// hardware occlusion protocol and post-processing with the file writes. The
// driver's own work (options, checks, buffers, waits, the release) is the
// whole run minus those stages. The scan is glmark2-data's bunny refined to
// about 4.5M triangles (--quick: 1.1M), the low mesh the bunny decimated to
// 100k faces (--quick: 20k) with a two-triangles-per-cell atlas. Maps of
// 1024² and 2048² (--quick: 512² and 1024²) with normals, displacement,
// software occlusion (16 rays) and group colours, written as files.
//
// Also: the longest stretch without an event-loop turn on the calling
// thread during a run (progress reports and the wait loop's turns), how
// long Escape takes to end a run, and the driver's predicted peak memory
// beside the measured peak heap for a 4096² run (--quick: 1024²) with every
// kind on (the hardware occlusion through its protocol with a device that
// draws nothing, as there is no graphics device here).
//
// Then the longest stretch without a turn inside the cage's subdivision
// (1 to 3 levels) and inside the curvature work mesh made from the scan:
// the median of five runs each, with the lowest and highest.
//
//   bake_run_bench [--quick] [--only run|stretches] [--sizes 512,1024] [bunny.obj]
// --sizes replaces the map sizes of the whole runs.

#include "objects/mesh/objectfeatures/LcBakeDriver.h"
#include "objects/mesh/objectfeatures/LcBakeHao.h"
#include "objects/mesh/objectfeatures/bake/LcBakeCurvature.h"
#include "objects/mesh/objectfeatures/bake/LcBakeGeometry.h"
#include "support/BakeBenchInputs.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

// Peak heap of a stretch of work, counted at malloc itself: the bake's map
// buffers and the padding's masks are large blocks that never pass through
// operator new. glibc lets a program replace malloc and its kin; these
// count and hand the work to glibc's own allocator.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace heap
{

std::atomic<long long> current{0};
std::atomic<long long> peak{0};

void* counted(void* p)
{
    if (!p)
        return p;
    const long long now = current += (long long)malloc_usable_size(p);
    long long high = peak.load();
    while (now > high && !peak.compare_exchange_weak(high, now))
    {
    }
    return p;
}

void uncount(void* p)
{
    if (p)
        current -= (long long)malloc_usable_size(p);
}

// Peak bytes above the level at construction.
struct PeakScope
{
    long long base = current.load();
    PeakScope() { peak = base; }
    long long bytes() const { return peak.load() - base; }
};

}  // namespace heap

extern "C" {
void* malloc(size_t n)
{
    return heap::counted(__libc_malloc(n));
}
void* calloc(size_t n, size_t size)
{
    return heap::counted(__libc_calloc(n, size));
}
void* realloc(void* p, size_t n)
{
    heap::uncount(p);
    void* q = __libc_realloc(p, n);
    if (!q && p && n)
        return heap::counted(p);  // the old block stays
    return heap::counted(q);
}
void* reallocarray(void* p, size_t n, size_t size)
{
    if (size && n > size_t(-1) / size)
    {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, n * size);
}
void free(void* p)
{
    heap::uncount(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n)
{
    return heap::counted(__libc_memalign(alignment, n));
}
void* aligned_alloc(size_t alignment, size_t n)
{
    return memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    void* p = memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t n)
{
    return memalign(size_t(sysconf(_SC_PAGESIZE)), n);
}
void* pvalloc(size_t n)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return memalign(page, (n + page - 1) / page * page);
}
}

namespace
{

using Clock = std::chrono::steady_clock;

// The scan as the matrices the curvature work mesh starts from.
void toEigenMesh(const bench::Mesh& m, Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    V.resize(m.vertexCount(), 3);
    F.resize(m.triangleCount(), 3);
    for (uint32_t v = 0; v < m.vertexCount(); ++v)
        for (int k = 0; k < 3; ++k)
            V(v, k) = m.positions[size_t(v) * 3 + size_t(k)];
    for (uint32_t t = 0; t < m.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k)
            F(t, k) = int(m.faces[size_t(t) * 3 + size_t(k)]);
}

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A device with no graphics behind it: the protocol's own CPU work and
// buffers run, every pass draws nothing and every read-back is zero.
class NullDevice : public LcBakeHaoDevice
{
public:
    bool begin() override { return true; }
    bool createInputTextures(int w, int h, const float*, const uint8_t*, int) override
    {
        texels = size_t(w) * size_t(h);
        return true;
    }
    unsigned createAccumulationTargets(LcBakeHaoTarget, const std::function<void(int)>& onAttachment,
                                       int& failedAt) override
    {
        for (int i = 0; i < 3; ++i)
            onAttachment(i);
        failedAt = -1;
        return 0x8CD5;
    }
    void deleteAccumulationTargets() override {}
    unsigned accumulationStatus() override { return 0x8CD5; }
    unsigned createDepthTarget(int) override { return 0x8CD5; }
    void depthPass(const Point3&) override {}
    void occlusionPass(const Point3&, bool) override {}
    void accumulationPass(bool, float) override {}
    void readBack(float* red) override { std::fill(red, red + texels, 0.0f); }
    void end() override {}

private:
    size_t texels = 0;
};

class BenchDriver : public LcBakeDriver
{
public:
    BenchDriver(LcBakeState& s, const LcBakeSourceMesh& source, const LcBakeRays& rays, float unit)
        : LcBakeDriver(s), source(source), rays(rays), unit(unit)
    {
    }

    std::map<std::string, int> ints;
    std::map<std::string, std::string> strings;
    std::set<std::string> bools;
    const bench::Mesh* curvatureScan = nullptr;
    // Seconds into the texel loop at which Escape is pressed (< 0: never).
    double escapeAfter = -1.0;

    // Core stages.
    double cage = 0, curvature = 0, texels = 0, hao = 0, post = 0;
    // Of the driver's own work: getting the map buffers (allocated, touched
    // and filled with the empty value), and the wait from the texel loop's
    // end to its thread's join.
    double buffers = 0, joinWait = 0;
    // The longest stretch between two event-loop turns while progress is shown.
    double longestGapMs = 0;
    Clock::time_point escapePressed;
    bool escaped = false;
    std::vector<std::string> alerts;

    void reset()
    {
        cage = curvature = texels = hao = post = buffers = joinWait = 0;
        longestGapMs = 0;
        escaped = false;
        progressShown = false;
        loopStarted = false;
        alerts.clear();
    }

protected:
    void log(const std::string&) override {}
    void alert(const std::string& text) override { alerts.push_back(text); }
    // The program's progress report lets the event loop turn.
    void setProgress(const std::string&, int) override { turn(); }
    void endProgress() override
    {
        turn();
        progressShown = false;
    }
    void processEvents() override { turn(); }
    bool cancelRequested() override
    {
        if (escapeAfter < 0 || !loopStarted)
            return false;
        if (!escaped && std::chrono::duration<double>(Clock::now() - loopStart).count() >= escapeAfter)
        {
            escaped = true;
            escapePressed = Clock::now();
        }
        return escaped;
    }
    bool getBool(const char* key) override { return bools.count(key) != 0; }
    int getInt(const char* key) override { return ints.count(key) ? ints[key] : 0; }
    std::string getString(const char* key) override { return strings.count(key) ? strings[key] : ""; }
    float viewToScene(float thousandths) override { return thousandths / 1000.0f * unit; }
    bool allocate(LcBakeKind kind, LcBakeBuffer& buffer, size_t count, int channels, float fill) override
    {
        bool ok = false;
        buffers += bench::secondsOf([&] { ok = LcBakeDriver::allocate(kind, buffer, count, channels, fill); });
        return ok;
    }
    void generateCage() override { cage += bench::secondsOf([&] { bakeGenerateCage(state, source); }); }
    void gatherMeshLists() override {}
    int maxTextureSize() override { return 16384; }
    void initCurvatureMesh() override
    {
        if (!curvatureScan)
            return;
        curvature += bench::secondsOf([&] {
            Eigen::MatrixXd V;
            Eigen::MatrixXi F;
            toEigenMesh(*curvatureScan, V, F);
            bakeInitCurvatureMesh(state, V, F, 20, 2, 1, 0, LcBakeReport());
        });
    }
    bool traceTexels(LcBakeCancel& cancel) override
    {
        loopStart = Clock::now();
        loopStarted = true;
        bool ok = false;
        texels += bench::secondsOf([&] { ok = bakeTexels(state, rays, LcBakeReport(), cancel); });
        loopEnd = Clock::now();
        return ok;
    }
    void texelsJoined() override { joinWait += msBetween(loopEnd, Clock::now()) / 1000.0; }
    bool renderHardwareOcclusion(int shadowSize) override
    {
        bool ok = false;
        hao += bench::secondsOf([&] {
            NullDevice device;
            std::vector<Point3> directions(101, Point3(0.0f, 10.0f, 0.0f));
            ok = bakeHardwareOcclusion(device, state, directions, shadowSize, LcBakeHaoReport()).complete;
        });
        return ok;
    }
    void postProcessAndWrite() override { post += bench::secondsOf([&] { LcBakeDriver::postProcessAndWrite(); }); }

private:
    void turn()
    {
        const Clock::time_point now = Clock::now();
        if (progressShown)
            longestGapMs = std::max(longestGapMs, msBetween(lastTurn, now));
        progressShown = true;
        lastTurn = now;
    }

    const LcBakeSourceMesh& source;
    const LcBakeRays& rays;
    float unit;
    bool progressShown = false;
    Clock::time_point lastTurn;
    bool loopStarted = false;
    Clock::time_point loopStart;
    Clock::time_point loopEnd;
};

int sizeIndex(int size)
{
    int index = 0;
    while ((32 << index) < size)
        ++index;
    return index;
}

void setUp(BenchDriver& d, const std::string& folder, int size, const std::vector<std::string>& kinds, int rays)
{
    d.bools.clear();
    d.strings.clear();
    d.ints["bake_sizeX"] = d.ints["bake_sizeY"] = sizeIndex(size);
    d.ints["bake_searchDist"] = 50;  // 5 % of the scan's diagonal
    d.ints["bake_sao_samples"] = rays;
    d.ints["bake_sao_spread"] = 180;
    d.ints["bake_transmission_samples"] = rays;
    d.ints["bake_transmission_spread"] = 180;
    d.ints["bake_transmission_searchDistance"] = 20;
    d.ints["bake_color_type"] = 2;  // group colours
    d.ints["bake_edgeExtent"] = 4;
    d.bools.insert("bake_normal_tangentSpace");
    for (const std::string& kind : kinds)
    {
        d.bools.insert("bake_" + kind + "_generate");
        const bool tiff = kind == "displacement" || kind == "sao" || kind == "transmission";
        d.strings["bake_" + kind + "_file"] = folder + "/" + kind + (tiff ? ".tiff" : ".tga");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    std::string only;
    std::vector<int> runSizes;
    const char* path = bench::defaultBunnyPath();
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
        {
            for (const char* at = argv[++i]; *at;)
            {
                char* end = nullptr;
                const long size = std::strtol(at, &end, 10);
                if (end == at)
                    break;
                if (size >= 32 && size <= 16384)
                    runSizes.push_back(int(size));
                at = *end == ',' ? end + 1 : end;
            }
        }
        else
            path = argv[i];
    }
    auto wanted = [&](const char* part) { return only.empty() || only == part; };
    bench::BakeScan scan;
    if (!bench::readObj(path, scan.mesh))
    {
        std::printf("bake_run_bench: no bunny at %s; skipped\n", path);
        return 0;
    }
    const bench::Mesh base = scan.mesh;
    for (int r = 0; r < (quick ? 2 : 3); ++r)
        scan.mesh = bench::subdivide(scan.mesh, false);
    scan.build();
    const int lowFaces = quick ? 20000 : 100000;
    // The shipped bunny has fewer faces than the full low mesh: it is
    // refined once before it is decimated.
    const LcBakeSourceMesh low = bench::atlasSource(bench::decimateForBake(
        base.triangleCount() >= uint32_t(lowFaces) ? base : bench::subdivide(base, false), lowFaces));
    std::vector<LcBakeRayMesh> meshes = {scan.rayMesh()};
    const LcBakeTreeRays rays(meshes);

    char folderTemplate[] = "/tmp/zv_bake_run_XXXXXX";
    const char* folder = mkdtemp(folderTemplate);  // mode 0700
    if (!folder)
    {
        std::printf("bake_run_bench: no private temporary folder; skipped\n");
        return 0;
    }
    std::printf("bake_run_bench%s: scan %u triangles, low mesh %zu faces, %u hardware threads\n",
                quick ? " (quick)" : "", scan.mesh.triangleCount(), low.faces.size(),
                std::max(1u, std::thread::hardware_concurrency()));
    bench::printLoadAverage();

    LcBakeState state;
    BenchDriver driver(state, low, rays, scan.diagonal());
    const std::vector<std::string> everyDay = {"normal", "displacement", "sao", "color"};

    std::printf("  %-44s %12s %12s %8s\n", "", "ours", "peer", "ratio");
    const std::vector<int> sizes = !wanted("run")     ? std::vector<int>{}
                                   : !runSizes.empty() ? runSizes
                                   : quick             ? std::vector<int>{512, 1024}
                                                       : std::vector<int>{1024, 2048};
    for (int size : sizes)
    {
        setUp(driver, folder, size, everyDay, 16);
        driver.reset();
        const double whole = bench::secondsOf([&] { driver.generateMaps(); });
        const double core = driver.cage + driver.texels + driver.post;
        if (!driver.alerts.empty())
            std::printf("  alert: %s\n", driver.alerts.front().c_str());
        std::printf("  %d²: cage %.3f s, texel loop %.2f s, post-processing and files %.2f s\n", size, driver.cage,
                    driver.texels, driver.post);
        char label[96];
        std::snprintf(label, sizeof label, "%d² whole run / core stages (s)", size);
        std::printf("  %-44s %12.3f %12.3f %8.3f  (driver adds %.1f %%, goal <= 5 %%)\n", label, whole, core,
                    whole / core, 100.0 * (whole - core) / core);
        std::printf("  %-44s %12.1f %12.1f %8.3f  (the driver's own work)\n", "  driver's own work / whole run (ms)",
                    1000.0 * (whole - core), 1000.0 * whole, (whole - core) / whole);
        std::printf("    of it: map buffers (allocated and filled) %.1f ms, texel loop's end to its join %.1f ms, "
                    "the rest (options, checks, mask, threads, waits, turns, release) %.1f ms\n",
                    1000.0 * driver.buffers, 1000.0 * driver.joinWait,
                    1000.0 * (whole - core - driver.buffers - driver.joinWait));
        std::snprintf(label, sizeof label, "%d² longest gap between turns (ms)", size);
        std::printf("  %-44s %12.1f %12.1f %8.2f  (peer: the 100 ms goal)\n", label, driver.longestGapMs, 100.0,
                    driver.longestGapMs / 100.0);
    }

    // Escape half a second into the texel loop of the larger map.
    if (wanted("run"))
    {
        const int size = quick ? 1024 : 2048;
        setUp(driver, folder, size, everyDay, 16);
        driver.reset();
        driver.escapeAfter = 0.5;
        driver.generateMaps();
        const double latency = driver.escaped ? msBetween(driver.escapePressed, Clock::now()) : -1.0;
        driver.escapeAfter = -1.0;
        std::printf("  %-44s %12.1f %12.1f %8.2f  (run %s; peer: the 200 ms goal)\n", "Escape to the run's end (ms)",
                    latency, 200.0, latency / 200.0, driver.cancelled ? "cancelled" : "not cancelled");
    }

    // Every kind on: the driver's prediction beside the measured peak heap.
    if (wanted("run"))
    {
        const int size = quick ? 1024 : 4096;
        const std::vector<std::string> every = {"normal", "displacement", "hao", "sao", "color",
                                                "cavity", "curvature", "transmission"};
        setUp(driver, folder, size, every, 1);
        driver.reset();
        driver.curvatureScan = &base;
        heap::PeakScope peak;
        const double whole = bench::secondsOf([&] { driver.generateMaps(); });
        const long long measured = peak.bytes();
        driver.curvatureScan = nullptr;
        const double predicted = bakePeakBytes(
            size_t(size) * size_t(size),
            {LcBakeKind::Curvature, LcBakeKind::Normal, LcBakeKind::Cavity, LcBakeKind::Displacement,
             LcBakeKind::Hao, LcBakeKind::Sao, LcBakeKind::Transmission, LcBakeKind::Color});
        if (!driver.alerts.empty())
            std::printf("  alert: %s\n", driver.alerts.front().c_str());
        std::printf("  %d² every kind: %.1f s (curvature work mesh %.2f s, occlusion protocol %.2f s)\n", size, whole,
                    driver.curvature, driver.hao);
        std::printf("  %-44s %12.0f %12.0f %8.3f  (goal: within 10 %%)\n", "predicted / measured peak (MB)",
                    predicted / 1048576.0, double(measured) / 1048576.0, predicted / double(measured));
    }
    // The long single steps on the calling thread: one level of the cage's
    // subdivision and the decimator's passes for the curvature work mesh
    // give the window no turn inside them. The longest stretch between two
    // turns, measured at the turn hook itself.
    if (wanted("stretches"))
    {
        auto longestStretch = [](LcBakeState& s, const std::function<void()>& work) {
            Clock::time_point last = Clock::now();
            double longest = 0.0;
            s.report.pause = [&]() {
                const Clock::time_point now = Clock::now();
                longest = std::max(longest, msBetween(last, now));
                last = now;
                return false;
            };
            work();
            longest = std::max(longest, msBetween(last, Clock::now()));
            s.report.pause = nullptr;
            return longest;
        };
        // A single run's longest stretch is one sample of the machine's
        // noise too: the row is the median of five, with their range.
        constexpr int kRounds = 5;
        struct Rounds
        {
            std::vector<double> longest, whole;
            double median(std::vector<double> v) const
            {
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            }
        };
        for (int levels : {1, 2, 3})
        {
            Rounds r;
            size_t triangles = 0;
            for (int round = 0; round < kRounds; ++round)
            {
                LcBakeState s;
                s.options.subdivide = true;
                s.options.subdivideLevels = levels;
                double whole = 0.0;
                r.longest.push_back(
                    longestStretch(s, [&] { whole = bench::secondsOf([&] { bakeGenerateCage(s, low); }); }));
                r.whole.push_back(whole);
                triangles = s.triangles.size();
            }
            const double longest = r.median(r.longest);
            char label[96];
            std::snprintf(label, sizeof label, "cage %zu faces, %d level(s): longest stretch (ms)", low.faces.size(),
                          levels);
            std::printf("  %-44s %12.1f %12.1f %8.2f  (median of %d, %.1f-%.1f; whole %.2f s, %zu triangles; "
                        "peer: the 100 ms goal)\n",
                        label, longest, 100.0, longest / 100.0, kRounds,
                        *std::min_element(r.longest.begin(), r.longest.end()),
                        *std::max_element(r.longest.begin(), r.longest.end()), r.median(r.whole), triangles);
        }
        {
            Eigen::MatrixXd V;
            Eigen::MatrixXi F;
            toEigenMesh(scan.mesh, V, F);
            Rounds r;
            for (int round = 0; round < kRounds; ++round)
            {
                LcBakeState s;
                double whole = 0.0;
                r.longest.push_back(longestStretch(s, [&] {
                    whole = bench::secondsOf([&] { bakeInitCurvatureMesh(s, V, F, 20, 2, 1, 0, s.report); });
                }));
                r.whole.push_back(whole);
            }
            const double longest = r.median(r.longest);
            std::printf("  %-44s %12.1f %12.1f %8.2f  (median of %d, %.1f-%.1f; whole %.2f s, scan %u triangles; "
                        "peer: the 100 ms goal)\n",
                        "curvature work mesh: longest stretch (ms)", longest, 100.0, longest / 100.0, kRounds,
                        *std::min_element(r.longest.begin(), r.longest.end()),
                        *std::max_element(r.longest.begin(), r.longest.end()), r.median(r.whole),
                        scan.mesh.triangleCount());
        }
    }
    bench::printLoadAverage();
    for (const char* name : {"normal.tga", "displacement.tiff", "hao.tga", "sao.tiff", "color.tga", "cavity.tga",
                             "curvature.tga", "transmission.tiff"})
        unlink((std::string(folder) + "/" + name).c_str());
    rmdir(folder);
    return 0;
}
