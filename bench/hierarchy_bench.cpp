// Side-by-side figures of the reference-mesh hierarchy (LcBVH) and Intel's
// Embree 3 on the same triangles, rays and points, in the same run: build
// time, nearest ray hits per second (one thread and all threads) and
// closest-point queries per second. Inputs are made here: a sphere and the
// Stanford bunny of glmark2-data, refined by midpoint subdivision to about
// one and four million triangles.

#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "scene/LcRay.h"
#include "spatial/LcBVH.h"
#include "spatial/LcBVHCore.h"
#include "support/BenchMeshes.h"

#include <embree3/rtcore.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

using bench::Mesh;
using bench::readObj;
using bench::subdivide;
using bench::uvSphere;

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the calling thread: the one-thread figures use it, so
// that time spent waiting for a core on a shared machine does not count.
double threadSeconds(const std::function<void()>& work)
{
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec);
}

struct Query
{
    float o[3];
    float d[3];
};

struct EmbreeScene
{
    RTCScene scene = nullptr;
    const Mesh* mesh = nullptr;
};

struct NearestResult
{
    const Mesh* mesh;
    float point[3];
};

bool embreeClosest(RTCPointQueryFunctionArguments* args)
{
    NearestResult* result = static_cast<NearestResult*>(args->userPtr);
    const Mesh& m = *result->mesh;
    const uint32_t* f = &m.faces[3 * size_t(args->primID)];
    const float p[3] = {args->query->x, args->query->y, args->query->z};
    float q[3];
    lcbvh::closestPointOnTriangle(&m.positions[3 * size_t(f[0])], &m.positions[3 * size_t(f[1])],
                                  &m.positions[3 * size_t(f[2])], p, q);
    const float d = std::sqrt(lcbvh::squaredDistance3(p, q));
    if (d < args->query->radius)
    {
        args->query->radius = d;
        std::memcpy(result->point, q, sizeof(q));
        return true;
    }
    return false;
}

// Memory of the process: resident bytes now, and the peak since the last
// reset (Linux: VmHWM, reset by writing 5 to clear_refs).
size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

size_t peakBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
    return 0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Bytes per triangle that a build leaves resident and that it needs at its
// peak, measured on the process around build(); freed memory is returned
// to the system before each reading.
struct MemoryFigures
{
    double resident = 0.0;
    double peak = 0.0;
};

MemoryFigures measureBuild(uint32_t triangles, const std::function<void()>& build)
{
    malloc_trim(0);
    const size_t before = residentBytes();
    resetPeak();
    build();
    const size_t peak = peakBytes();
    malloc_trim(0);
    const size_t after = residentBytes();
    MemoryFigures m;
    m.resident = double(after > before ? after - before : 0) / triangles;
    m.peak = double(peak > before ? peak - before : 0) / triangles;
    return m;
}

// One figure of both, and ours divided by Embree's.
void printRow(const char* what, double ours, double embree)
{
    std::printf("  %-30s ours %12.0f   embree %12.0f   ratio %.2f\n", what, ours, embree,
                ours / embree);
}

const char* onlyMesh = nullptr; // run only the inputs whose name holds this text
bool buildOnly = false;         // our builds alone, no Embree, rays or points
constexpr int kRounds = 3;      // query rounds of each side; the best one counts

void run(const char* name, const Mesh& mesh, RTCDevice device)
{
    if (onlyMesh && !std::strstr(name, onlyMesh))
        return;
    const uint32_t T = mesh.triangleCount(), V = mesh.vertexCount();
    std::printf("%s: %u triangles, %u vertices\n", name, T, V);

    // Our hierarchy over reference-mesh triangle records.
    std::vector<LcReferenceMeshTriangle> tris(T);
    for (uint32_t t = 0; t < T; ++t)
        for (int k = 0; k < 3; ++k)
            tris[t].cornerVertices[k] = mesh.faces[3 * size_t(t) + k];
    float bounds[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (uint32_t v = 0; v < V; ++v)
        lcbvh::growBox(bounds, &mesh.positions[3 * size_t(v)]);
    std::unique_ptr<LcBVH> ours;
    std::vector<LcReferenceMeshGroup*> groups;
    double oursBuild = 1e30, embreeBuild = 1e30;
    // Processor time of the whole process over a build (every thread):
    // on a loaded machine it moves less than the wall time.
    double oursCpu = 1e30;
    LcBVHBuildPhases phases;
    for (int rep = 0; rep < 5; ++rep)
    {
        ours.reset();
        rusage r0{}, r1{};
        getrusage(RUSAGE_SELF, &r0);
        const double wall = seconds([&] {
            ours = std::make_unique<LcBVH>(LcBVHLog(), T, V, tris.data(), mesh.positions.data(),
                                           nullptr, groups, bounds);
            ours->build();
        });
        getrusage(RUSAGE_SELF, &r1);
        auto span = [](const timeval& a, const timeval& b) {
            return double(b.tv_sec - a.tv_sec) + 1e-6 * double(b.tv_usec - a.tv_usec);
        };
        oursCpu = std::min(oursCpu, span(r0.ru_utime, r1.ru_utime) + span(r0.ru_stime, r1.ru_stime));
        if (wall < oursBuild)
        {
            oursBuild = wall;
            phases = ours->buildPhases();
        }
    }
    std::printf("  ours, fastest build: records %.1f ms, binned splits %.1f ms, small ranges and "
                "wide nodes %.1f ms; least processor time %.0f ms\n",
                phases.records * 1e3, phases.splits * 1e3, phases.fold * 1e3, oursCpu * 1e3);

    if (buildOnly)
    {
        // The tree's shape in its binary view (made in tree order, so it
        // does not depend on the scheduling): equal sums, equal trees.
        std::printf("  build time (ms) ours %.0f\n", oursBuild * 1e3);
        uint64_t h = 1469598103934665603ull;
        auto mix = [&](const void* p, size_t n) {
            const unsigned char* c = static_cast<const unsigned char*>(p);
            for (size_t i = 0; i < n; ++i)
                h = (h ^ c[i]) * 1099511628211ull;
        };
        mix(ours->getNodes().data(), ours->getNodes().size() * sizeof(LcBVHNode));
        mix(ours->getPrimitiveIndices().data(), ours->getPrimitiveIndices().size() * 4);
        std::printf("  tree checksum %016llx nodes %zu\n", (unsigned long long)h, ours->getNodes().size());
        // The build on one thread, in the processor time of that thread:
        // the steadiest figure of the work on a shared machine.
        double one = 1e30;
        {
            tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
            for (int rep = 0; rep < 3; ++rep)
            {
                ours.reset();
                const double t = threadSeconds([&] {
                    ours = std::make_unique<LcBVH>(LcBVHLog(), T, V, tris.data(), mesh.positions.data(),
                                                   nullptr, groups, bounds);
                    ours->build();
                });
                if (t < one)
                {
                    one = t;
                    phases = ours->buildPhases();
                }
            }
        }
        std::printf("  build on one thread, processor time (ms) ours %.0f (records %.0f, binned "
                    "splits %.0f, small ranges and wide nodes %.0f wall)\n",
                    one * 1e3, phases.records * 1e3, phases.splits * 1e3, phases.fold * 1e3);
        return;
    }
    RTCScene scene = nullptr;
    // Embree's scene over the same shared arrays, as the timings build it.
    auto buildEmbree = [&] {
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                   mesh.positions.data(), 0, 3 * sizeof(float), V);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                   mesh.faces.data(), 0, 3 * sizeof(uint32_t), T);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
    };
    for (int rep = 0; rep < 5; ++rep)
    {
        if (scene)
            rtcReleaseScene(scene);
        embreeBuild = std::min(embreeBuild, seconds(buildEmbree));
    }
    std::printf("  tree: %zu nodes, depth %u\n", ours->getNodes().size(), ours->depth());
    printRow("build time (ms)", oursBuild * 1e3, embreeBuild * 1e3);

    // Memory per triangle, each hierarchy built once more on its own.
    rtcReleaseScene(scene);
    scene = nullptr;
    ours.reset();
    const MemoryFigures oursMemory = measureBuild(T, [&] {
        ours = std::make_unique<LcBVH>(LcBVHLog(), T, V, tris.data(), mesh.positions.data(),
                                       nullptr, groups, bounds);
        ours->build();
    });
    const MemoryFigures embreeMemory = measureBuild(T, buildEmbree);
    std::printf("  %-30s ours %12.1f   embree %12.1f   ratio %.2f\n",
                "bytes per triangle, resident", oursMemory.resident, embreeMemory.resident,
                oursMemory.resident / embreeMemory.resident);
    std::printf("  %-30s ours %12.1f   embree %12.1f   ratio %.2f\n",
                "bytes per triangle, build peak", oursMemory.peak, embreeMemory.peak,
                oursMemory.peak / embreeMemory.peak);

    // Random rays: origins in the bounding box, uniform directions.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> gauss;
    const size_t rayCount = 1 << 20;
    std::vector<Query> rays(rayCount);
    for (Query& q : rays)
    {
        for (int i = 0; i < 3; ++i)
            q.o[i] = bounds[i] + unit(rng) * (bounds[i + 3] - bounds[i]);
        float d[3] = {gauss(rng), gauss(rng), gauss(rng)};
        const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int i = 0; i < 3; ++i)
            q.d[i] = d[i] / l;
    }
    std::vector<float> oursT(rayCount), embreeT(rayCount);
    auto oursRays = [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
        {
            LcRay ray(Point3(rays[i].o[0], rays[i].o[1], rays[i].o[2]),
                      Point3(rays[i].d[0], rays[i].d[1], rays[i].d[2]));
            ray.tMin = 0.0f;
            uint32_t prim;
            float t, u, v;
            ours->intersectRay(ray, prim, t, u, v, false, false);
            oursT[i] = t;
        }
    };
    auto embreeRays = [&](size_t b, size_t e) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (size_t i = b; i < e; ++i)
        {
            RTCRayHit rh;
            rh.ray.org_x = rays[i].o[0];
            rh.ray.org_y = rays[i].o[1];
            rh.ray.org_z = rays[i].o[2];
            rh.ray.dir_x = rays[i].d[0];
            rh.ray.dir_y = rays[i].d[1];
            rh.ray.dir_z = rays[i].d[2];
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = INFINITY;
            rh.ray.mask = 0xFFFFFFFF;
            rh.ray.time = 0.0f;
            rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            embreeT[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? INFINITY : rh.ray.tfar;
        }
    };
    // The machine may be shared: both run in turn, several rounds, and each
    // keeps its best round, so that a burst of other work does not decide
    // the ratio.
    const size_t single = rayCount / 4;
    auto parallel = [&](auto&& body) {
        return rayCount / seconds([&] {
                   tbb::parallel_for(tbb::blocked_range<size_t>(0, rayCount, 256),
                                     [&](const tbb::blocked_range<size_t>& r) {
                                         body(r.begin(), r.end());
                                     });
               });
    };
    double oursRay1 = 0, embreeRay1 = 0, oursRayN = 0, embreeRayN = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        oursRay1 = std::max(oursRay1, single / threadSeconds([&] { oursRays(0, single); }));
        embreeRay1 = std::max(embreeRay1, single / threadSeconds([&] { embreeRays(0, single); }));
        oursRayN = std::max(oursRayN, parallel(oursRays));
        embreeRayN = std::max(embreeRayN, parallel(embreeRays));
    }
    size_t disagree = 0;
    for (size_t i = 0; i < rayCount; ++i)
        if (!(std::fabs(oursT[i] - embreeT[i]) <= 1e-4f * std::max(1.0f, std::fabs(embreeT[i]))) &&
            !(std::isinf(oursT[i]) && std::isinf(embreeT[i])))
            ++disagree;
    printRow("rays/s, one thread", oursRay1, embreeRay1);
    printRow("rays/s, all threads", oursRayN, embreeRayN);


    // Closest points of random points in the box enlarged by a quarter.
    const size_t pointCount = 1 << 16;
    std::vector<Query> points(pointCount);
    for (Query& q : points)
        for (int i = 0; i < 3; ++i)
        {
            const float ext = bounds[i + 3] - bounds[i];
            q.o[i] = bounds[i] - 0.25f * ext + unit(rng) * 1.5f * ext;
        }
    std::vector<float> oursD(pointCount), embreeD(pointCount);
    auto oursNearest = [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
        {
            const Point3 p(points[i].o[0], points[i].o[1], points[i].o[2]);
            Point3 q;
            int32_t tri;
            ours->closestPoint(p, q, tri, -1.0f);
            oursD[i] = q.distanceTo(p);
        }
    };
    auto embreeNearest = [&](size_t b, size_t e) {
        RTCPointQueryContext context;
        rtcInitPointQueryContext(&context);
        for (size_t i = b; i < e; ++i)
        {
            RTCPointQuery query;
            query.x = points[i].o[0];
            query.y = points[i].o[1];
            query.z = points[i].o[2];
            query.time = 0.0f;
            query.radius = INFINITY;
            NearestResult result{&mesh, {0, 0, 0}};
            rtcPointQuery(scene, &query, &context, embreeClosest, &result);
            embreeD[i] = query.radius;
        }
    };
    const size_t singlePoints = pointCount / 4;
    auto parallelPoints = [&](auto&& body) {
        return pointCount / seconds([&] {
                   tbb::parallel_for(tbb::blocked_range<size_t>(0, pointCount, 64),
                                     [&](const tbb::blocked_range<size_t>& r) {
                                         body(r.begin(), r.end());
                                     });
               });
    };
    double oursNear1 = 0, embreeNear1 = 0, oursNearN = 0, embreeNearN = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        oursNear1 =
            std::max(oursNear1, singlePoints / threadSeconds([&] { oursNearest(0, singlePoints); }));
        embreeNear1 = std::max(embreeNear1,
                               singlePoints / threadSeconds([&] { embreeNearest(0, singlePoints); }));
        oursNearN = std::max(oursNearN, parallelPoints(oursNearest));
        embreeNearN = std::max(embreeNearN, parallelPoints(embreeNearest));
    }
    size_t nearDisagree = 0;
    for (size_t i = 0; i < pointCount; ++i)
        if (!(std::fabs(oursD[i] - embreeD[i]) <= 1e-4f * std::max(1.0f, embreeD[i])))
            ++nearDisagree;
    printRow("nearest points/s, one thread", oursNear1, embreeNear1);
    printRow("nearest points/s, all threads", oursNearN, embreeNearN);
    std::printf("  disagreements: %zu of %zu rays, %zu of %zu points\n", disagree, rayCount,
                nearDisagree, pointCount);
    rtcReleaseScene(scene);
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments: [--build] [bunny.obj path] [text that selects the inputs to run]
    // --build: our build figures alone, with a sum of the tree's shape.
    if (argc > 1 && std::string(argv[1]) == "--build")
    {
        buildOnly = true;
        --argc;
        ++argv;
    }
    const char* bunnyPath = argc > 1 ? argv[1] : "/usr/share/glmark2/models/bunny.obj";
    if (argc > 2)
        onlyMesh = argv[2];
    std::printf("threads: %d\n", tbb::info::default_concurrency());
    RTCDevice device = rtcNewDevice(nullptr);

    Mesh sphere = subdivide(uvSphere(177, 177), true);
    sphere = subdivide(sphere, true);
    run("sphere 1M", sphere, device);
    run("sphere 4M", subdivide(sphere, true), device);

    Mesh bunny;
    if (!readObj(bunnyPath, bunny))
    {
        std::printf("Cannot read %s (install glmark2-data)\n", bunnyPath);
        rtcReleaseDevice(device);
        return 1;
    }
    bunny = subdivide(subdivide(bunny, false), false);
    run("bunny 1M", bunny, device);
    run("bunny 4M", subdivide(bunny, false), device);
    rtcReleaseDevice(device);
    return 0;
}
