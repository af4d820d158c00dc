// The bake's hardware occlusion passes on the graphics device (Mesa's
// llvmpipe under Xvfb) beside a CPU oracle in the same run: the same light
// directions cast as rays from every covered texel's sample point through
// our hierarchy on all threads. A 512² map (--quick: 256²), 101 directions,
// depth images of 512², a scan of about 100k triangles (glmark2-data's bunny
// refined once and decimated) and a low mesh of 20k faces (--quick: 5k) with
// a two-triangles-per-cell atlas. Prints the time per direction, directions
// per second, the share of the read-backs, and how far the two maps differ.
// Needs an X display with OpenGL; says "skipped" without one.
//
//   bake_hao_bench [--quick] [bunny.obj]

#include "app/LcConnection.h"
#include "framework/LcProgramFolders.h"
#include "objects/mesh/objectfeatures/LcBakeHao.h"
#include "objects/mesh/objectfeatures/LcBakeHaoGL.h"
#include "objects/mesh/objectfeatures/bake/LcBakeDirections.h"
#include "objects/mesh/objectfeatures/bake/LcBakeGeometry.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexels.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/BenchReferenceMesh.h"
#include "support/BakeBenchInputs.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>
#include <random>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

// Times the passes and the read-backs of the real device.
class TimedDevice : public LcBakeHaoDevice
{
public:
    explicit TimedDevice(LcBakeHaoDevice& real) : real(real) {}
    bool begin() override { return real.begin(); }
    bool createInputTextures(int w, int h, const float* p, const uint8_t* n, int s) override
    {
        return real.createInputTextures(w, h, p, n, s);
    }
    unsigned createAccumulationTargets(LcBakeHaoTarget f, const std::function<void(int)>& a, int& failed) override
    {
        return real.createAccumulationTargets(f, a, failed);
    }
    void deleteAccumulationTargets() override { real.deleteAccumulationTargets(); }
    unsigned accumulationStatus() override { return real.accumulationStatus(); }
    unsigned createDepthTarget(int s) override { return real.createDepthTarget(s); }
    void depthPass(const Point3& eye) override { passes += bench::secondsOf([&] { real.depthPass(eye); }); }
    void occlusionPass(const Point3& eye, bool c) override
    {
        passes += bench::secondsOf([&] { real.occlusionPass(eye, c); });
    }
    void accumulationPass(bool load, float weight) override
    {
        passes += bench::secondsOf([&] { real.accumulationPass(load, weight); });
    }
    void readBack(float* red) override { readBacks += bench::secondsOf([&] { real.readBack(red); }); }
    void end() override { real.end(); }
    void resume() override { real.resume(); }

    double passes = 0, readBacks = 0;

private:
    LcBakeHaoDevice& real;
};

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    const char* path = bench::defaultBunnyPath();
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            path = argv[i];
    }
    QApplication app(argc, argv);
    QSurfaceFormat format;
    format.setVersion(2, 0);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface))
    {
        std::printf("bake_hao_bench: no OpenGL context (run under an X display); skipped\n");
        return 0;
    }
    lcDataFolder = QStringLiteral(ZV_SOURCE_DIR "/data");
    LcReferenceMesh::dataRoot = lcDataFolder;

    bench::Mesh bunny;
    if (!bench::readObj(path, bunny))
    {
        std::printf("bake_hao_bench: no bunny at %s; skipped\n", path);
        return 0;
    }
    const int mapSize = quick ? 256 : 512;
    const int shadowSize = 512;
    bench::BakeScan scan;
    scan.mesh = bench::decimateForBake(bench::subdivide(bunny, false), 100000);
    scan.build();
    std::vector<LcBakeRayMesh> meshes = {scan.rayMesh()};
    const LcBakeTreeRays rays(meshes);

    LcScene scene(nullptr, nullptr);
    LcConnection connection(&scene, nullptr, nullptr);
    LcReferenceMesh occluder("scan", "scan", &connection);
    bench::fillReferenceMesh(occluder, scan.mesh);
    occluder.unitize();
    occluder.calculateTriangleNormals();
    occluder.calculateVertexNormals();
    occluder.optimize();
    occluder.renderVertexRefs.assign(occluder.vertexCount, {});
    if (!occluder.uploadToGpu())
    {
        std::printf("bake_hao_bench: the scan did not reach the graphics device; skipped\n");
        return 0;
    }

    // The sample points and normals of the covered texels, from a bake of
    // the low mesh into the scan.
    LcBakeState s;
    bakeGenerateCage(s, bench::atlasSource(bench::decimateForBake(bunny, quick ? 5000 : 20000)));
    LcBakeOptions& o = s.options;
    o.mapWidth = o.mapHeight = mapSize;
    o.bakeHao = true;
    o.searchDistance = scan.diagonal() * 0.05f;
    const size_t texels = s.texelCount();
    s.coverageMask.allocate(texels);
    s.haoPositions.allocate(texels, 4, 0.0f);
    s.haoNormals.allocate(texels, 4, 0.0f);
    LcBakeCancel cancel;
    bakeTexels(s, rays, LcBakeReport(), cancel);
    std::vector<Point3> points, normals;
    std::vector<size_t> covered;
    for (size_t p = 0; p < texels; ++p)
        if (s.coverageMask.covered(p))
        {
            const float* x = s.haoPositions.texel(p);
            const float* n = s.haoNormals.texel(p);
            covered.push_back(p);
            points.emplace_back(x[0], x[1], x[2]);
            normals.emplace_back(n[0], n[1], n[2]);
        }
    std::mt19937 random;
    bakeAoDirections(s.aoDirections, 101, 10.0f, false, 100, random);
    const size_t n = s.aoDirections.size();
    std::printf("bake_hao_bench%s: scan %u triangles, map %d², %zu covered texels, %zu directions, depth %d²\n",
                quick ? " (quick)" : "", scan.mesh.triangleCount(), mapSize, covered.size(), n, shadowSize);
    bench::printLoadAverage();

    // The passes, best of two (the first also builds the scene's programs).
    LcBakeHaoGL::Setup setup;
    setup.scene = &scene;
    setup.occluders = {&occluder};
    setup.unitScale = occluder.unitScale;
    setup.centre = Point3(occluder.center[0], occluder.center[1], occluder.center[2]);
    setup.depthOffset = 0.2f / occluder.unitScale;
    double hao = 1e30, readBacks = 0, passes = 0;
    std::vector<float> gpu(texels);
    const std::vector<float> positions(s.haoPositions.data.get(), s.haoPositions.data.get() + s.haoPositions.size());
    const std::vector<float> savedNormals(s.haoNormals.data.get(), s.haoNormals.data.get() + s.haoNormals.size());
    int readBackCount = 0;
    for (int round = 0; round < 2; ++round)
    {
        std::copy(positions.begin(), positions.end(), s.haoPositions.data.get());
        std::copy(savedNormals.begin(), savedNormals.end(), s.haoNormals.data.get());
        LcBakeHaoGL real(setup);
        TimedDevice device(real);
        LcBakeHaoResult result;
        const double t = bench::secondsOf(
            [&] { result = bakeHardwareOcclusion(device, s, s.aoDirections, shadowSize, LcBakeHaoReport()); });
        if (!result.complete)
        {
            std::printf("bake_hao_bench: the passes did not complete; skipped\n");
            return 0;
        }
        if (t < hao)
        {
            hao = t;
            readBacks = device.readBacks;
            passes = device.passes;
            readBackCount = result.readBacks;
        }
        std::copy(s.haoNormals.data.get(), s.haoNormals.data.get() + texels, gpu.begin());
    }

    // The oracle: every direction from every covered sample point. The light
    // camera is orthographic, looking from each direction point at (0,
    // -0.5, 0) of the unit space, so a point sees the light along that
    // axis; the lift off the surface is the shader's depth bias.
    std::vector<Point3> toLight;
    for (const Point3& e : s.aoDirections)
    {
        Point3 d(e.x, e.y + 0.5f, e.z);
        d.normalize();
        toLight.push_back(d);
    }
    const float lift = (0.02f + 4.0f / float(shadowSize)) / occluder.unitScale;
    std::vector<float> oracle(covered.size());
    double cpu = 1e30;
    for (int round = 0; round < 2; ++round)
        cpu = std::min(cpu, bench::secondsOf([&] {
                           tbb::parallel_for(tbb::blocked_range<size_t>(0, covered.size(), 64),
                                             [&](const tbb::blocked_range<size_t>& r) {
                                                 for (size_t i = r.begin(); i != r.end(); ++i)
                                                 {
                                                     int open = 0;
                                                     for (const Point3& d : toLight)
                                                         open += rays.anyHit(LcBakeRayTarget::Occluders, points[i], d,
                                                                             lift, 1e30f, false)
                                                                     ? 0
                                                                     : 1;
                                                     oracle[i] = float(open) / float(toLight.size());
                                                 }
                                             });
                       }));
    double sumDiff = 0;
    size_t within = 0;
    for (size_t i = 0; i < covered.size(); ++i)
    {
        const double d = std::fabs(double(gpu[covered[i]]) - double(oracle[i]));
        sumDiff += d;
        within += d <= 0.05 ? 1 : 0;
    }
    std::printf("  %-44s %12s %12s %8s\n", "", "ours", "peer", "ratio");
    std::printf("  %-44s %12.3f %12.3f %8.2f  (peer: CPU oracle, %u threads; goal <= 2)\n",
                "occlusion map (s)", hao, cpu, hao / cpu, std::max(1u, std::thread::hardware_concurrency()));
    std::printf("  %-44s %12.2f %12.2f %8.4f  (goal <= 0.05)\n", "read-backs / whole passes (ms)", 1e3 * readBacks,
                1e3 * hao, readBacks / hao);
    std::printf("  time per direction %.2f ms (passes %.2f ms), %.0f directions/s, %d read-backs\n",
                1e3 * hao / double(n), 1e3 * passes / double(n), double(n) / hao, readBackCount);
    std::printf("  maps differ by %.4f on average; %.2f %% of the texels within 0.05\n",
                sumDiff / double(std::max<size_t>(1, covered.size())),
                100.0 * double(within) / double(std::max<size_t>(1, covered.size())));
    bench::printLoadAverage();
    return 0;
}
