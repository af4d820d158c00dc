// The texel bake's rays beside Intel's Embree 3 on the same rays, in the
// same run. The scan is glmark2-data's bunny refined by midpoint
// subdivision (to about 4.5M triangles; --quick: about 1.1M), the cage the
// bunny decimated to 100k faces (--quick: 20k) with a two-triangles-per-cell
// atlas as its texture layout. A 2048² bake (--quick: 512²) of the normal
// and software occlusion maps (64 rays, sampling 0) is timed whole, then
// once more with every main and occlusion ray recorded; both hierarchies
// cast the recorded rays (ours through the bake's own queries, Embree with
// rtcIntersect1 both ways, nearest |t|, and rtcOccluded1) and the hits are
// compared. Also: one thread against all threads on a smaller map, and the
// heap allocations of the parallel loop.
//
// With --sphere the scan is instead a UV sphere displaced by a sum of sines
// (about 4M triangles; --quick: 1M), baked onto a plain UV sphere of about
// 100k faces (--quick: 20k).
//
// With --whole only the whole bake of the full-size run is timed, once: the
// 4.5M scan, the 100k cage (decimated from the bunny refined once, which
// takes seconds instead of the minute the 4.5M scan takes), 2048², 64 rays.
//
// With --scaling the same scan and cage are baked at 1024² (--quick: 256²)
// with 64 rays (16) on one thread and on 8, 4 and 2, each once (at full size
// long enough that starting the threads and the first touches of the maps'
// pages do not decide it).
//
// With --rays only the ray phase is measured: one bake records its rays
// (the scan and cage of --whole at full size), then the agreement and the
// timed rows beside Embree; the whole bakes, the loop's allocations, the
// small speed-up run and the curvature work mesh are left out.
//
//   bake_rays_bench [--quick] [--sphere] [--whole] [--scaling] [--rays] [bunny.obj]

#include "objects/mesh/objectfeatures/bake/LcBakeCurvature.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexelBake.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexels.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTreeRays.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTriangles.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "spatial/LcBVH.h"
#include "spatial/LcReferenceMeshTypes.h"
#include "support/BakeBenchInputs.h"
#include "support/BenchMeshes.h"

#include <algorithm>
#include <embree3/rtcore.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Counts every heap allocation made through operator new while armed.
static std::atomic<bool> gCounting{false};
static std::atomic<size_t> gAllocations{0};

void* operator new(size_t size)
{
    if (gCounting.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    if (gCounting.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace
{

using bench::Mesh;

using bench::atlasCorners;
using bench::decimateForBake;
using Scan = bench::BakeScan;

double seconds(const std::function<void()>& work) { return bench::secondsOf(work); }
void printLoad() { bench::printLoadAverage(); }

// The cage: the scan decimated, each triangle in its own half of a grid
// cell of the atlas (a small gutter around every triangle).
void cageFromLow(LcBakeState& s, const Mesh& low)
{
    s.vertices.clear();
    for (uint32_t v = 0; v < low.vertexCount(); ++v)
        s.vertices.push_back(Point3(low.positions[size_t(v) * 3], low.positions[size_t(v) * 3 + 1],
                                    low.positions[size_t(v) * 3 + 2]));
    s.vertexNormals.assign(s.vertices.size(), Point3(0, 0, 0));
    const int T = int(low.triangleCount());
    const int cells = int(std::ceil(std::sqrt(double(T) / 2.0)));
    s.faces.clear();
    s.texCoords.clear();
    s.texCoordVertex.clear();
    for (int t = 0; t < T; ++t)
    {
        const uint32_t* v = &low.faces[size_t(t) * 3];
        const Point3 a = s.vertices[v[0]], b = s.vertices[v[1]], c = s.vertices[v[2]];
        const Point3 n = (b - a).cross(c - a);
        for (int k = 0; k < 3; ++k)
            s.vertexNormals[v[k]] += n;
        float uv[3][2];
        atlasCorners(t, cells, uv);
        LcBakeFace f;
        f.cornerCount = 3;
        for (int c3 = 0; c3 < 3; ++c3)
        {
            f.vertexIndex[c3] = int(v[c3]);
            f.normalIndex[c3] = int(v[c3]);
            f.texCoordIndex[c3] = int(s.texCoords.size() / 2);
            s.texCoords.push_back(uv[c3][0]);
            s.texCoords.push_back(uv[c3][1]);
            s.texCoordVertex.push_back(int(v[c3]));
        }
        s.faces.push_back(f);
    }
    for (Point3& n : s.vertexNormals)
        if (n.normalize() == 0.0f)
            n = Point3(1, 0, 0);
    bakeGenerateTriangles(s);
}

void buildCage(LcBakeState& s, const Mesh& scan, int targetFaces)
{
    cageFromLow(s, decimateForBake(scan, targetFaces));
}

void allocate(LcBakeState& s)
{
    const size_t n = s.texelCount();
    s.coverageMask.allocate(n);
    s.normalMap.allocate(n, 3, kBakeEmpty);
    s.saoMap.allocate(n, 1, kBakeEmpty);
}

struct Recorded
{
    Point3 o, d;
    float tMin, tMax;
    bool both;
    bool hit;
    float t;
};

// The bake's rays, recorded per worker as they are cast, up to a bound per
// worker (a whole 2048² bake casts some 270M rays).
constexpr size_t kMainCap = size_t(1) << 19;
constexpr size_t kOcclusionCap = size_t(1) << 20;
class RecordingRays : public LcBakeRays
{
public:
    explicit RecordingRays(const LcBakeRays& inner) : inner(inner) {}
    int sourceCount() const override { return inner.sourceCount(); }
    bool nearestHit(const Point3& o, const Point3& d, float m, bool b, LcBakeRayHit& h) const override
    {
        const bool hit = inner.nearestHit(o, d, m, b, h);
        std::vector<Recorded>& list = main.local();
        if (list.size() < kMainCap)
            list.push_back({o, d, 0.0f, m, b, hit, hit ? h.t : 0.0f});
        return hit;
    }
    bool anyHit(LcBakeRayTarget t, const Point3& o, const Point3& d, float a, float b, bool f) const override
    {
        const bool hit = inner.anyHit(t, o, d, a, b, f);
        std::vector<Recorded>& list = occlusion.local();
        if (list.size() < kOcclusionCap)
            list.push_back({o, d, a, b, false, hit, 0.0f});
        return hit;
    }
    void anyHitBundle(LcBakeRayTarget t, const Point3& o, const Point3* d, size_t n, float a, float b, bool f,
                      bool* hits) const override
    {
        inner.anyHitBundle(t, o, d, n, a, b, f, hits);
        std::vector<Recorded>& list = occlusion.local();
        for (size_t i = 0; i < n && list.size() < kOcclusionCap; ++i)
            list.push_back({o, d[i], a, b, false, hits[i], 0.0f});
    }
    LcBakeSourceInfo sourceInfo(int s) const override { return inner.sourceInfo(s); }
    void fetchTriangle(int s, uint32_t t, LcBakeTriangle& out) const override { inner.fetchTriangle(s, t, out); }
    void groupColor(int s, uint32_t t, float rgb[3]) const override { inner.groupColor(s, t, rgb); }

    const LcBakeRays& inner;
    mutable tbb::enumerable_thread_specific<std::vector<Recorded>> main, occlusion;
};

std::vector<Recorded> gather(tbb::enumerable_thread_specific<std::vector<Recorded>>& lists)
{
    std::vector<Recorded> all;
    for (auto& l : lists)
        all.insert(all.end(), l.begin(), l.end());
    return all;
}

// Keeps the casts' answers alive.
std::atomic<size_t> gSink{0};
void sink(size_t hits)
{
    gSink.fetch_add(hits, std::memory_order_relaxed);
}

void row(const char* what, double ours, double peer)
{
    std::printf("  %-40s %14.3g %14.3g %8.2f\n", what, ours, peer, peer > 0 ? ours / peer : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false, sphere = false, wholeOnly = false, scaling = false, raysOnly = false;
    const char* path = bench::defaultBunnyPath();
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--sphere") == 0)
            sphere = true;
        else if (std::strcmp(argv[i], "--whole") == 0)
            wholeOnly = true;
        else if (std::strcmp(argv[i], "--scaling") == 0)
            scaling = true;
        else if (std::strcmp(argv[i], "--rays") == 0)
            raysOnly = true;
        else
            path = argv[i];
    }
    const int mapSize = scaling ? (quick ? 256 : 1024) : quick ? 512 : 2048;
    const int aoRays = quick ? 16 : 64;
    const int cageFaces = quick ? 20000 : 100000;
    const int threads = 8;

    Scan scan;
    Mesh base;
    if (sphere)
    {
        scan.mesh = bench::displacedSphere(quick ? 1000000 : 4000000);
        base = bench::plainSphere(size_t(cageFaces));
    }
    else
    {
        if (!bench::readObj(path, scan.mesh))
        {
            std::printf("bake_rays_bench: no bunny at %s\n", path);
            return 0;
        }
        base = scan.mesh;
        for (int r = 0; r < (quick ? 2 : 3); ++r)
            scan.mesh = bench::subdivide(scan.mesh, false);
    }
    std::printf("bake_rays_bench%s%s: scan %u triangles, cage %d faces, map %d², %d occlusion rays, %d threads\n",
                quick ? " (quick)" : "", sphere ? " (displaced sphere)" : "", scan.mesh.triangleCount(), cageFaces,
                mapSize, aoRays, threads);
    printLoad();
    const double treeTime = seconds([&] { scan.build(); });
    std::printf("  scan hierarchy built in %.2f s\n", treeTime);
    std::vector<LcBakeRayMesh> meshes = {scan.rayMesh()};
    const LcBakeTreeRays rays(meshes);

    LcBakeState s;
    const double cageTime = seconds([&] {
        if (sphere)
            cageFromLow(s, base);
        else if (base.triangleCount() >= uint32_t(cageFaces))
            buildCage(s, base, cageFaces);
        else if (wholeOnly || scaling || raysOnly)
            buildCage(s, bench::subdivide(base, false), cageFaces);
        else
            buildCage(s, scan.mesh, cageFaces);
    });
    std::printf("  cage: %zu bake triangles in %.2f s\n", s.triangles.size(), cageTime);
    LcBakeOptions& o = s.options;
    o.mapWidth = o.mapHeight = mapSize;
    o.bakeNormal = o.bakeSao = true;
    o.saoSamples = aoRays;
    o.saoSpread = 180;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i < scan.mesh.positions.size(); ++i)
        lo[i % 3] = std::min(lo[i % 3], scan.mesh.positions[i]), hi[i % 3] = std::max(hi[i % 3], scan.mesh.positions[i]);
    const float diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
    o.searchDistance = diagonal * 0.05f;
    o.occlusionOffset = diagonal * 2e-5f;

    if (scaling)
    {
        // Speed-up over one thread: each thread count once, one thread first
        // (its run is the long one), then the others from the most threads
        // down; the rows print as they finish. Beside the wall time: the
        // stretch before the parallel loop (from the bake's "Trace..." log
        // line), the process's processor time (the same as one thread's when
        // the work itself scales: more means the threads slow each other,
        // through memory or shared counters) and its page faults.
        struct Run
        {
            double wall, before, processor;
            long faults;
        };
        auto processor = [] {
            rusage u;
            getrusage(RUSAGE_SELF, &u);
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
        };
        auto faults = [] {
            rusage u;
            getrusage(RUSAGE_SELF, &u);
            return long(u.ru_minflt + u.ru_majflt);
        };
        auto bakeOn = [&](int count) {
            tbb::task_arena on(count);
            s.freeBuffers();
            allocate(s);
            LcBakeCancel cancel;
            LcBakeReport report;
            const auto start = std::chrono::steady_clock::now();
            double before = 0.0;
            report.log = [&](const std::string& line) {
                if (line == "Trace...")
                    before = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            };
            const double p0 = processor();
            const long f0 = faults();
            Run run;
            run.wall = seconds([&] { on.execute([&] { bakeTexels(s, rays, report, cancel); }); });
            run.processor = processor() - p0;
            run.faults = faults() - f0;
            run.before = before;
            return run;
        };
        auto print = [&](int count, const Run& r, const Run& one) {
            std::printf("  %d² bake, %d thread%s: %.2f s (%.2f s before the loop), speed-up %.2f×; processor time %.2f s "
                        "(%.2f× one thread's), %ld page faults\n",
                        o.mapWidth, count, count == 1 ? "" : "s", r.wall, r.before, one.wall / r.wall, r.processor,
                        r.processor / one.processor, r.faults);
            std::fflush(stdout);
        };
        std::printf("  %d² bake, normal + occlusion (%d rays), %zu cage triangles\n", o.mapWidth, aoRays,
                    s.triangles.size());
        const Run one = bakeOn(1);
        print(1, one, one);
        for (int count : {threads, 4, 2})
            print(count, bakeOn(count), one);
        printLoad();
        return 0;
    }

    tbb::task_arena arena(threads);
    // Whole bake, best of two (once with --whole).
    double whole = 1e30;
    for (int round = 0; round < (raysOnly ? 0 : wholeOnly ? 1 : 2); ++round)
    {
        s.freeBuffers();
        allocate(s);
        LcBakeCancel cancel;
        whole = std::min(whole, seconds([&] { arena.execute([&] { bakeTexels(s, rays, LcBakeReport(), cancel); }); }));
    }
    auto coveredTexels = [&] {
        size_t n = 0;
        for (size_t i = 0; i < s.texelCount(); ++i)
            n += s.coverageMask.covered(i) ? 1 : 0;
        return n;
    };
    if (wholeOnly)
    {
        std::printf("  whole bakeTexels (normal + occlusion, %d rays, %d², %d threads): %.2f s, %zu covered texels\n",
                    aoRays, mapSize, threads, whole, coveredTexels());
        printLoad();
        return 0;
    }

    // The loop's heap allocations: the per-triangle work over all triangles.
    if (!raysOnly)
    {
        s.freeBuffers();
        allocate(s);
        LcBakeCancel cancel;
        std::unique_ptr<std::atomic<uint8_t>[]> claims(new std::atomic<uint8_t>[s.texelCount()]);
        for (size_t i = 0; i < s.texelCount(); ++i)
            claims[i].store(0);
        bakeSampleOffsets(s, 0);
        LcBakeTexelJob job;
        bakePrepareJob(s, rays, cancel, claims.get(), job);
        gAllocations = 0;
        gCounting = true;
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<size_t>(0, s.triangles.size(), 16),
                              [&](const tbb::blocked_range<size_t>& r) {
                                  for (size_t i = r.begin(); i != r.end(); ++i)
                                      bakeTriangle(job, i);
                              });
        });
        gCounting = false;
        std::printf("  heap allocations inside the loop: %zu\n", gAllocations.load());
    }

    // Record the rays of one bake.
    RecordingRays recording(rays);
    s.freeBuffers();
    allocate(s);
    {
        LcBakeCancel cancel;
        arena.execute([&] { bakeTexels(s, recording, LcBakeReport(), cancel); });
    }
    const std::vector<Recorded> mainRays = gather(recording.main), aoList = gather(recording.occlusion);
    std::printf("  covered texels %zu, main rays %zu, occlusion rays %zu\n", coveredTexels(), mainRays.size(),
                aoList.size());

    // Embree over the same triangles.
    auto embreeScene = [&](RTCDevice on) {
        RTCScene made = rtcNewScene(on);
        RTCGeometry geometry = rtcNewGeometry(on, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, scan.mesh.positions.data(),
                                   0, 3 * sizeof(float), scan.mesh.vertexCount());
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, scan.mesh.faces.data(), 0,
                                   3 * sizeof(uint32_t), scan.mesh.triangleCount());
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(made, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(made);
        return made;
    };
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = embreeScene(device);

    auto embreeNearest = [&](const Recorded& r, float& t) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        bool found = false;
        t = 0.0f;
        for (int side = 0; side < (r.both ? 2 : 1); ++side)
        {
            const float sign = side == 0 ? 1.0f : -1.0f;
            RTCRayHit rh;
            rh.ray.org_x = r.o.x, rh.ray.org_y = r.o.y, rh.ray.org_z = r.o.z;
            rh.ray.dir_x = r.d.x * sign, rh.ray.dir_y = r.d.y * sign, rh.ray.dir_z = r.d.z * sign;
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = found ? std::fabs(t) : r.tMax;
            rh.ray.mask = 0xFFFFFFFF;
            rh.ray.time = 0.0f;
            rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID)
            {
                found = true;
                t = rh.ray.tfar * sign;
            }
        }
        return found;
    };
    auto embreeOccluded = [&](const Recorded& r) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRay ray;
        ray.org_x = r.o.x, ray.org_y = r.o.y, ray.org_z = r.o.z;
        ray.dir_x = r.d.x, ray.dir_y = r.d.y, ray.dir_z = r.d.z;
        ray.tnear = r.tMin;
        ray.tfar = r.tMax;
        ray.mask = 0xFFFFFFFF;
        ray.time = 0.0f;
        ray.flags = 0;
        rtcOccluded1(scene, &context, &ray);
        return ray.tfar < 0.0f;
    };

    // Agreement.
    std::atomic<size_t> mainAgree{0}, tAgree{0}, mainHits{0}, aoAgree{0};
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, mainRays.size()), [&](const tbb::blocked_range<size_t>& rg) {
            size_t a = 0, b = 0, h = 0;
            for (size_t i = rg.begin(); i != rg.end(); ++i)
            {
                float t;
                const bool hit = embreeNearest(mainRays[i], t);
                if (hit == mainRays[i].hit)
                {
                    ++a;
                    if (hit)
                    {
                        ++h;
                        if (std::fabs(t - mainRays[i].t) <= 1e-4f * std::max(std::fabs(t), diagonal * 1e-3f))
                            ++b;
                    }
                }
            }
            mainAgree += a, tAgree += b, mainHits += h;
        });
        tbb::parallel_for(tbb::blocked_range<size_t>(0, aoList.size()), [&](const tbb::blocked_range<size_t>& rg) {
            size_t a = 0;
            for (size_t i = rg.begin(); i != rg.end(); ++i)
                a += embreeOccluded(aoList[i]) == aoList[i].hit ? 1 : 0;
            aoAgree += a;
        });
    });
    std::printf("  main rays: hit or miss agree on %.4f %%, t within 1e-4 relative on %.4f %% of the hits\n",
                100.0 * double(mainAgree) / double(std::max<size_t>(1, mainRays.size())),
                100.0 * double(tAgree) / double(std::max<size_t>(1, mainHits)));
    std::printf("  occlusion rays: hit or miss agree on %.4f %%\n",
                100.0 * double(aoAgree) / double(std::max<size_t>(1, aoList.size())));

    // Timing on the recorded rays: one round casts each list once through
    // ours and once through Embree, in turn, so that a change in the
    // machine's load falls on both sides; the rows take each side's median
    // over the rounds.
    // A cast takes a run of recorded rays (ours casts the occlusion rays
    // the way the bake does: the rays of one texel as one bundle).
    using Cast = std::function<void(const Recorded*, size_t)>;
    auto timeRays = [&](const std::vector<Recorded>& list, const Cast& cast) {
        return seconds([&] {
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<size_t>(0, list.size(), 256),
                                  [&](const tbb::blocked_range<size_t>& rg) { cast(&list[rg.begin()], rg.size()); });
            });
        });
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) * 0.5;
    };

    auto eachRay = [](std::function<bool(const Recorded&)> one) {
        return [one](const Recorded* r, size_t n) {
            size_t hits = 0;
            for (size_t i = 0; i < n; ++i)
                hits += one(r[i]) ? 1 : 0;
            sink(hits);
        };
    };
    const Cast oursNearest = eachRay([&](const Recorded& r) {
        LcBakeRayHit h;
        return rays.nearestHit(r.o, r.d, r.tMax, r.both, h);
    });
    const Cast theirsNearest = eachRay([&](const Recorded& r) {
        float t;
        return embreeNearest(r, t);
    });
    // Runs of up to 16 rays from one origin with one range, as the bake's
    // texels cast them.
    const Cast oursOccluded = [&](const Recorded* r, size_t n) {
        constexpr size_t kBundle = 16;
        Point3 directions[kBundle];
        bool hits[kBundle];
        size_t found = 0;
        for (size_t i = 0; i < n;)
        {
            size_t m = 0;
            for (; i + m < n && m < kBundle; ++m)
            {
                const Recorded& x = r[i + m];
                if (m > 0 && !(x.o.x == r[i].o.x && x.o.y == r[i].o.y && x.o.z == r[i].o.z &&
                               x.tMin == r[i].tMin && x.tMax == r[i].tMax))
                    break;
                directions[m] = x.d;
            }
            rays.anyHitBundle(LcBakeRayTarget::Occluders, r[i].o, directions, m, r[i].tMin, r[i].tMax, false, hits);
            for (size_t k = 0; k < m; ++k)
                found += hits[k] ? 1 : 0;
            i += m;
        }
        sink(found);
    };
    const Cast theirsOccluded = eachRay([&](const Recorded& r) { return embreeOccluded(r); });
    const int rounds = 7;
    std::vector<double> oursMainRuns, embreeMainRuns, oursAoRuns, embreeAoRuns, phaseRatios;
    for (int round = 0; round < rounds; ++round)
    {
        oursMainRuns.push_back(timeRays(mainRays, oursNearest));
        embreeMainRuns.push_back(timeRays(mainRays, theirsNearest));
        oursAoRuns.push_back(timeRays(aoList, oursOccluded));
        embreeAoRuns.push_back(timeRays(aoList, theirsOccluded));
        phaseRatios.push_back((oursMainRuns.back() + oursAoRuns.back()) /
                              (embreeMainRuns.back() + embreeAoRuns.back()));
    }
    const double oursMain = median(oursMainRuns), embreeMain = median(embreeMainRuns);
    const double oursAo = median(oursAoRuns), embreeAo = median(embreeAoRuns);
    printLoad();
    std::printf("  %-40s %14s %14s %8s   (medians of %d rounds, ours and Embree in turn)\n", "", "ours", "Embree 3",
                "ratio", rounds);
    row("main rays/s (8 threads)", double(mainRays.size()) / oursMain, double(mainRays.size()) / embreeMain);
    row("occlusion rays/s (8 threads)", double(aoList.size()) / oursAo, double(aoList.size()) / embreeAo);
    row("ray phase time (s)", oursMain + oursAo, embreeMain + embreeAo);
    const auto spread = std::minmax_element(phaseRatios.begin(), phaseRatios.end());
    std::printf("  ray phase ratio per round: median %.2f, lowest %.2f, highest %.2f\n", median(phaseRatios),
                *spread.first, *spread.second);
    if (!raysOnly)
        std::printf("  whole bakeTexels %.2f s; bare rays %.2f s: the loop adds %.1f %%\n", whole, oursMain + oursAo,
                    100.0 * (whole / (oursMain + oursAo) - 1.0));

    // The same rays on one thread, timed by the thread's processor time: a
    // figure that a loaded machine disturbs far less than the wall time of
    // eight threads (best of three, at most 2^18 rays of each kind).
    {
        auto cpuTime = [&](const std::vector<Recorded>& list, const Cast& cast) {
            const size_t n = std::min(list.size(), size_t(1) << 18);
            double best = 1e30;
            for (int round = 0; round < 3; ++round)
            {
                timespec a, b;
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
                cast(list.data(), n);
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
                best = std::min(best, double(b.tv_sec - a.tv_sec) + 1e-9 * double(b.tv_nsec - a.tv_nsec));
            }
            return best;
        };
        const double m0 = cpuTime(mainRays, oursNearest);
        const double m1 = cpuTime(mainRays, theirsNearest);
        const double a0 = cpuTime(aoList, oursOccluded);
        const double a1 = cpuTime(aoList, theirsOccluded);
        std::printf("  one thread, processor time: main rays %.3f s vs %.3f s (%.2f), occlusion rays %.3f s vs %.3f s (%.2f)\n",
                    m0, m1, m0 / m1, a0, a1, a0 / a1);
        // Processors without eight-lane vector units walk the four-wide
        // nodes: the same rays that way, beside the walk the rows above took.
        if (scan.tree->hasEightWideRays())
        {
            scan.tree->setEightWideRays(false);
            const double m4 = cpuTime(mainRays, oursNearest);
            const double a4 = cpuTime(aoList, oursOccluded);
            scan.tree->setEightWideRays(true);
            const double m8 = cpuTime(mainRays, oursNearest);
            const double a8 = cpuTime(aoList, oursOccluded);
            std::printf("  one thread, processor time, ours eight-wide / four-wide nodes: main rays %.3f / %.3f s (%.2f), "
                        "occlusion rays %.3f / %.3f s (%.2f)\n",
                        m8, m4, m8 / m4, a8, a4, a8 / a4);
        }
        // Embree picks its widest kernels at run time (eight-wide nodes with
        // AVX2 or AVX-512 where the processor has them); ours are built for
        // the baseline's four SSE lanes. The same rays through Embree kept to
        // SSE4.2 show how much of the ratio is that width.
        RTCDevice narrowDevice = rtcNewDevice("max_isa=sse4.2");
        RTCScene narrow = embreeScene(narrowDevice);
        std::swap(scene, narrow); // the Embree casts above read `scene`
        const double m2 = cpuTime(mainRays, theirsNearest);
        const double a2 = cpuTime(aoList, theirsOccluded);
        std::swap(scene, narrow);
        rtcReleaseScene(narrow);
        rtcReleaseDevice(narrowDevice);
        std::printf("  one thread, processor time, Embree kept to SSE4.2: main rays %.3f s (%.2f), occlusion rays %.3f s (%.2f)\n",
                    m2, m0 / m2, a2, a0 / a2);
    }

    if (raysOnly)
    {
        printLoad();
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
        return gSink.load() == size_t(-1) ? 1 : 0;
    }
    // One thread against all threads on a smaller map. The run is short:
    // the best of three of each, taken in turn, so that one slow start
    // (threads waking, pages faulting in) does not decide the row.
    {
        LcBakeState small;
        buildCage(small, base, quick ? 5000 : 20000);
        small.options = o;
        small.options.mapWidth = small.options.mapHeight = quick ? 256 : 512;
        double t1 = 1e30, tn = 1e30;
        tbb::task_arena one(1), all(threads);
        for (int r = 0; r < 3; ++r)
            for (tbb::task_arena* a : {&one, &all})
            {
                small.freeBuffers();
                allocate(small);
                LcBakeCancel cancel;
                const double t = seconds([&] { a->execute([&] { bakeTexels(small, rays, LcBakeReport(), cancel); }); });
                double& best = a == &one ? t1 : tn;
                best = std::min(best, t);
            }
        std::printf("  %d² bake: one thread %.2f s, %d threads %.2f s, speed-up %.2f×\n", small.options.mapWidth, t1,
                    threads, tn, t1 / tn);
    }
    // The curvature work mesh from the scan, its stages timed by the time
    // between its log lines.
    {
        Eigen::MatrixXd V(scan.mesh.vertexCount(), 3);
        Eigen::MatrixXi F(scan.mesh.triangleCount(), 3);
        for (uint32_t v = 0; v < scan.mesh.vertexCount(); ++v)
            for (int k = 0; k < 3; ++k)
                V(v, k) = scan.mesh.positions[size_t(v) * 3 + size_t(k)];
        for (uint32_t t = 0; t < scan.mesh.triangleCount(); ++t)
            for (int k = 0; k < 3; ++k)
                F(t, k) = int(scan.mesh.faces[size_t(t) * 3 + size_t(k)]);
        LcBakeState c;
        LcBakeReport report;
        auto last = std::chrono::steady_clock::now();
        std::string stage = "start";
        report.log = [&](const std::string& line) {
            const auto now = std::chrono::steady_clock::now();
            if (line.rfind("Scene num", 0) == 0 || line.rfind("Work mesh num", 0) == 0)
                return;
            std::printf("  curvature stage %-24s %8.2f s\n", stage.c_str(),
                        std::chrono::duration<double>(now - last).count());
            stage = line;
            last = now;
        };
        const double total = seconds([&] { bakeInitCurvatureMesh(c, V, F, quick ? 20 : 100, 2, 1, 0, report); });
        std::printf("  curvature stage %-24s %8.2f s\n", (stage + " (+ smoothing, tree)").c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count());
        std::printf("  curvature work mesh: %zu triangles from %u in %.2f s\n", c.curvatureFaces.size() / 3,
                    scan.mesh.triangleCount(), total);
    }
    printLoad();
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return gSink.load() == size_t(-1) ? 1 : 0;
}
