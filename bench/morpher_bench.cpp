// The Morpher's store and apply in the real window: the bunny refined to
// about 1.1M triangles as the reference mesh, a quad work mesh of about 100k
// vertices on it, each vertex lifted off the surface by a small amount along
// its normal (as a retopology cage floats). Store (one closest-point query,
// a barycentric place and an offset per vertex) beside, in the same run:
//  - the bare closest-point queries for the same points through the
//    reference mesh's own hierarchy (LcBVH), one thread;
//  - Embree 3's rtcPointQuery for the same points (a triangle closest-point
//    callback), one thread, printed beside.
// Then apply after the reference was moved (every vertex of it shifted),
// with its undo step.
// Goals: store <= 1.5x the bare queries; apply <= 50 ms. The store runs its
// queries on every core: the same queries spread over every core are
// printed beside as well.
//
//   morpher_bench [--quick] [--points]
//     --quick: about 20k vertices; --points: one more store with the
//     point display on (redrawn a few times a second at most)
//
// Needs an X display with OpenGL; says "skipped" without one.

#include "support/ToolBench.h"

#include "framework/LcInterfaceServices.h"
#include "objects/mesh/objectfeatures/LcMeshMorpherFeature.h"

#include <embree3/rtcore.h>
#include <tbb/parallel_for.h>

#include <cstring>
#include <limits>

namespace {

using bench::EventTimes;
using bench::ToolBench;
using bench::msSince;
using Clock = std::chrono::steady_clock;

// Closest point of triangle abc to p (regions of the triangle's Voronoi
// diagram, as in Ericson's Real-Time Collision Detection).
Point3 closestOnTriangle(const Point3& p, const Point3& a, const Point3& b, const Point3& c)
{
    const Point3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
        return a;
    const Point3 bp = p - b;
    const float d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0.0f && d4 <= d3)
        return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
        return a + ab * (d1 / (d1 - d3));
    const Point3 cp = p - c;
    const float d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0.0f && d5 <= d6)
        return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
        return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// The reference mesh as an Embree scene with a closest-point callback.
struct EmbreePeer
{
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    const float* positions = nullptr;
    const uint32_t* corners = nullptr;
    std::vector<uint32_t> triangles;

    struct Result
    {
        const EmbreePeer* peer;
        Point3 closest;
        uint32_t triangle;
    };

    static bool query(RTCPointQueryFunctionArguments* args)
    {
        auto* result = static_cast<Result*>(args->userPtr);
        const EmbreePeer& peer = *result->peer;
        const uint32_t t = args->primID;
        auto at = [&](int k) {
            const float* v = peer.positions + 3 * size_t(peer.triangles[3 * size_t(t) + size_t(k)]);
            return Point3(v[0], v[1], v[2]);
        };
        const Point3 p(args->query->x, args->query->y, args->query->z);
        const Point3 q = closestOnTriangle(p, at(0), at(1), at(2));
        const float d = p.distanceTo(q);
        if (d < args->query->radius) {
            args->query->radius = d;
            result->closest = q;
            result->triangle = t;
            return true;  // the radius shrank
        }
        return false;
    }

    explicit EmbreePeer(const LcReferenceMesh& reference)
    {
        positions = reference.positions.get();
        triangles.resize(size_t(reference.triangleCount) * 3);
        for (uint32_t i = 0; i < reference.triangleCount; ++i)
            for (int c = 0; c < 3; ++c)
                triangles[3 * size_t(i) + size_t(c)] = reference.triangles[i].cornerVertices[c];
        device = rtcNewDevice(nullptr);
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, positions, 0,
                                   3 * sizeof(float), reference.vertexCount);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, triangles.data(), 0,
                                   3 * sizeof(uint32_t), reference.triangleCount);
        rtcSetGeometryPointQueryFunction(geometry, &EmbreePeer::query);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
    }
    ~EmbreePeer()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    bool closest(const Point3& p, Point3& out, uint32_t& triangle) const
    {
        RTCPointQuery q;
        q.x = p.x;
        q.y = p.y;
        q.z = p.z;
        q.radius = std::numeric_limits<float>::infinity();
        q.time = 0.0f;
        RTCPointQueryContext context;
        rtcInitPointQueryContext(&context);
        Result result{this, Point3(), RTC_INVALID_GEOMETRY_ID};
        rtcPointQuery(scene, &q, &context, nullptr, &result);
        out = result.closest;
        triangle = result.triangle;
        return result.triangle != RTC_INVALID_GEOMETRY_ID;
    }
};

void printLoad(const char* label)
{
    std::FILE* up = popen("uptime", "r");
    if (!up)
        return;
    char line[256];
    if (std::fgets(line, sizeof line, up))
        std::printf("%s%s", label, line);
    pclose(up);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bool quick = false, withPoints = false;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        withPoints = withPoints || std::strcmp(argv[i], "--points") == 0;
    }
    ToolBench b;
    if (!b.open("morpher_bench"))
        return 0;
    std::printf("Morpher store and apply\n");
    printLoad("load: ");
    LcReferenceMesh* reference = b.loadBunnyReference(2);
    if (!reference || !reference->bvh)
        return 0;
    std::printf("reference: %u triangles\n", reference->triangleCount);
    LcMesh* work = b.importMesh(QStringLiteral("work"), bench::quadMeshOnReference(reference, quick ? 58 : 129));
    LcMeshMorpher* morpher = nullptr;
    if (work)
        for (LcObjectFeature* f : work->features)
            if (auto* m = dynamic_cast<LcMeshMorpher*>(f))
                morpher = m;
    if (!work || !morpher) {
        std::printf("no work mesh or no Morpher on it; skipped\n");
        return 0;
    }
    // Off the surface by a thousandth of the mesh's size, along the normal.
    {
        Point3 low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
        for (const LcMesh::Vertex& v : work->vertices) {
            low.set(std::min(low.x, v.position.x), std::min(low.y, v.position.y), std::min(low.z, v.position.z));
            high.set(std::max(high.x, v.position.x), std::max(high.y, v.position.y), std::max(high.z, v.position.z));
        }
        const float lift = 1e-3f * (high - low).length();
        for (LcMesh::Vertex& v : work->vertices)
            v.position = v.position + v.normal * lift;
        work->generateRenderData();
    }
    const size_t n = work->vertices.size();
    std::printf("work mesh: %zu vertices\n", n);
    std::vector<Point3> points;
    points.reserve(n);
    for (const LcMesh::Vertex& v : work->vertices)
        points.push_back(v.position);

    const EmbreePeer embree(*reference);
    EventTimes store, bare, bareParallel, peer;
    size_t agree = 0, valid = 0;
    // The ratio goal is taken with the point display off; with it on the
    // store redraws the window each time its percentage grows (measured
    // once below).
    morpher->showPoints = false;
    for (int k = 0; k < (quick ? 3 : 5); ++k) {
        auto t0 = Clock::now();
        morpher->store();
        store.ms.push_back(msSince(t0));

        reference->setGroupFilter(1);
        std::vector<uint32_t> ours(n, LcBVH::noIndex);
        t0 = Clock::now();
        for (size_t i = 0; i < n; ++i) {
            Point3 closest;
            int32_t triangle = -1;
            if (reference->bvh->closestPoint(points[i], closest, triangle, -1.0f))
                ours[i] = uint32_t(triangle);
        }
        bare.ms.push_back(msSince(t0));

        // The same queries spread over every core, as the store runs them.
        std::vector<uint32_t> parallelOurs(n, LcBVH::noIndex);
        t0 = Clock::now();
        tbb::parallel_for(size_t(0), n, [&](size_t i) {
            Point3 closest;
            int32_t triangle = -1;
            if (reference->bvh->closestPoint(points[i], closest, triangle, -1.0f))
                parallelOurs[i] = uint32_t(triangle);
        });
        bareParallel.ms.push_back(msSince(t0));

        t0 = Clock::now();
        agree = 0;
        for (size_t i = 0; i < n; ++i) {
            Point3 closest;
            uint32_t triangle = 0;
            if (embree.closest(points[i], closest, triangle) && triangle == ours[i])
                ++agree;
        }
        peer.ms.push_back(msSince(t0));
    }
    valid = 0;
    for (const LcMeshMorpher::Record& r : morpher->records)
        valid += r.valid != 0;
    std::printf("  %zu records, %zu valid; Embree's triangle equals the hierarchy's for %zu\n",
                morpher->records.size(), valid, agree);
    const double ratio = store.median() / bare.median();
    std::printf("  %-34s ours %8.1f ms  bare LcBVH %8.1f ms  ratio %5.2f  (goal <= 1.5)%s\n", "store",
                store.median(), bare.median(), ratio, ratio <= 1.5 ? "" : "  MISSED");
    std::printf("  %-34s %8.1f ms  (the store runs its queries in parallel: ratio to this %5.2f)\n",
                "bare LcBVH, every core", bareParallel.median(), store.median() / bareParallel.median());
    std::printf("  %-34s %8.1f ms  (LcBVH / Embree %5.2f)\n", "Embree rtcPointQuery, same points",
                peer.median(), bare.median() / peer.median());
    std::fflush(stdout);
    if (withPoints) {
        morpher->showPoints = true;
        const auto t0 = Clock::now();
        morpher->store();
        const double on = msSince(t0);
        morpher->showPoints = false;
        std::printf("  %-34s %8.1f ms  (%.1fx the store with the display off)\n",
                    "store, point display on", on, on / store.median());
    }

    // The reference moves (every vertex shifted), then apply.
    {
        float* p = reference->positions.get();
        for (uint32_t v = 0; v < reference->vertexCount; ++v)
            p[3 * size_t(v) + 1] += 0.01f;
    }
    EventTimes apply;
    for (int k = 0; k < 5; ++k) {
        // The window repaints the viewport at once when the undo index
        // changes; that frame is printed on its own below, not timed here.
        LcInterfaceBlocker noFrame(b.window->interface, LcInterfaceBlocker::Repaint);
        const auto t0 = Clock::now();
        morpher->apply();
        apply.ms.push_back(msSince(t0));
    }
    std::printf("  %-34s %8.1f ms  (goal <= 50)%s\n", "apply with its undo step", apply.median(),
                apply.median() <= 50.0 ? "" : "  MISSED");
    // Store and apply report progress, which runs the event loop and so
    // draws the window; under a software renderer those frames of the
    // reference can outweigh the work itself. One frame, measured alone:
    std::printf("  %-34s %8.1f ms  (drawn after apply's undo step, not timed above)\n",
                "one viewport frame", b.frameMs(3));
    std::fflush(stdout);
    printLoad("load at the end: ");
    return 0;
}
