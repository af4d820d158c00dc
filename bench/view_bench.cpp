// The 3D view as the user meets it, beside bare peers in the same run:
//  - frame rate of the real viewport orbiting the bunny refined to about 1M
//    triangles at 1280x1024 (factory display preferences, 360 frames, 1° per
//    frame, glFinish after each), beside a clear plus bare glDrawElements on
//    the same buffers with the same program, matrices and number of draws;
//  - click latency over the 4M bunny: 10,000 synthetic presses at random
//    pixels (one in ten off the mesh), timed from the event until the
//    scene's cursor pick is written and the move reaches the selected
//    object (the repaint request after it is not counted), beside the bare
//    hierarchy ray (LcBVH) and Embree's rtcIntersect1 on the same rays.
// Needs an X display with OpenGL; says "skipped" without one.

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcRay.h"
#include "scene/LcScene.h"
#include "spatial/LcBVH.h"
#include "support/BenchBareDraw.h"
#include "support/BenchMeshes.h"
#include "ui/LcCamera.h"
#include "ui/LcShader.h"
#include "ui/LcViewport.h"

#include <embree3/rtcore.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QOpenGLFunctions_2_0>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The viewport with its frame callable directly, so each frame is timed
// with glFinish and no compositing.
class BenchViewport : public LcViewport
{
public:
    using LcViewport::LcViewport;
    void frame() { paintGL(); }
};

// The first code that runs after the cursor pick is written: the selected
// object's move handler, reached through the real router. A click is timed
// up to there, so Qt's delivery, the navigation step and the routing count,
// and the repaint request that follows does not.
class PickProbe : public LcObject
{
public:
    using LcObject::LcObject;
    void mouseMove(int, int, bool, bool, bool) override { reached = Clock::now(); }
    Clock::time_point reached;
};

bool writeObj(const QString& path, const bench::Mesh& mesh)
{
    std::ofstream out(path.toStdString());
    if (!out)
        return false;
    char line[128];
    for (size_t i = 0; i < mesh.positions.size(); i += 3)
    {
        std::snprintf(line, sizeof line, "v %.7g %.7g %.7g\n", mesh.positions[i],
                      mesh.positions[i + 1], mesh.positions[i + 2]);
        out << line;
    }
    for (size_t i = 0; i < mesh.faces.size(); i += 3)
        out << "f " << mesh.faces[i] + 1 << ' ' << mesh.faces[i + 1] + 1 << ' '
            << mesh.faces[i + 2] + 1 << '\n';
    return bool(out);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[i];
}

}  // namespace

int main(int argc, char** argv)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    // "--quick": a tenth of the frames and clicks, for a first look.
    const bool quick = QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    if (!std::getenv("DISPLAY"))
    {
        std::printf("view_bench: no X display; skipped\n");
        return 0;
    }
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("view_bench: no bunny at %s; skipped\n", bench::defaultBunnyPath());
        return 0;
    }
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    lcDataFolder = QStringLiteral(ZV_SOURCE_DIR "/data");
    LcReferenceMesh::dataRoot = lcDataFolder;

    LcInterface interface(nullptr, nullptr, nullptr, nullptr);
    LcPreferences preferences;
    for (const QString& file : QDir(lcDataFolder + "/preferences").entryList({"*.xml"}))
        preferences.load(lcDataFolder + "/preferences/" + file);
    LcScene scene(&interface, &preferences);
    LcConnection connection(&scene, &interface, &preferences);
    scene.connection = &connection;
    BenchViewport viewport(&connection);
    scene.view = &viewport;
    viewport.resize(1280, 1024);
    viewport.show();
    viewport.grabFramebuffer();  // the first GL initialisation
    viewport.makeCurrent();
    QOpenGLFunctions_2_0 gl;
    gl.initializeOpenGLFunctions();
    std::printf("GL_RENDERER: %s\n", reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER)));
    std::fflush(stdout);

    auto stage = Clock::now();
    bench::Mesh m1 = bench::subdivide(bench::subdivide(bunny, false), false);
    const QString path1 = folder.path() + "/bunny1m.obj";
    writeObj(path1, m1);
    LcReferenceMesh* mesh = LcReferenceMesh::loadIntoScene(&connection, "bunny1m", path1, 0);
    if (!mesh)
    {
        std::printf("view_bench: the 1M bunny did not load; skipped\n");
        return 1;
    }
    std::printf("  1M bunny written and loaded in %.1f s\n", seconds(stage));
    std::fflush(stdout);
    scene.setCentralObject(mesh);
    scene.selectObject(nullptr);
    LcCamera* camera = scene.activeCamera;
    camera->resetView(true);
    viewport.makeCurrent();

    // With the factory state the mesh also draws its own wireframe overlay
    // (software lines on llvmpipe): a few frames, for information only.
    auto start = Clock::now();
    const int overlayFrames = 3;
    for (int i = 0; i < overlayFrames; ++i)
    {
        camera->rotateY(1.0f);
        viewport.frame();
        gl.glFinish();
    }
    const double overlayFps = overlayFrames / seconds(start);
    std::printf("  with the mesh's wireframe overlay (factory, %d frames): %.2f fps\n",
                overlayFrames, overlayFps);
    std::fflush(stdout);

    // Frame rate of the viewport, the mesh's faces only like the bare peer.
    mesh->wireframe = false;
    const int frames = quick ? 36 : 360;
    viewport.frame();
    gl.glFinish();
    start = Clock::now();
    for (int i = 0; i < frames; ++i)
    {
        camera->rotateY(1.0f);
        viewport.frame();
        gl.glFinish();
    }
    const double viewFps = frames / seconds(start);

    // The bare peer: same context, program, matrices and draws.
    // The program the mesh draws with (the same files, built by the scene).
    LcShader* program = scene.shader("referencemesh");
    int draws = 0;
    auto bareFrame = [&] {
        gl.glViewport(0, 0, viewport.pixelWidth(), viewport.pixelHeight());
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glEnable(GL_DEPTH_TEST);
        viewport.setupCamera();
        scene.applySceneTransform();
        if (program)
            program->bind();
        draws = bench::drawBatchesBare(gl, *mesh);
        LcShader::release();
    };
    bareFrame();
    gl.glFinish();
    start = Clock::now();
    for (int i = 0; i < frames; ++i)
    {
        camera->rotateY(1.0f);
        bareFrame();
        gl.glFinish();
    }
    const double bareFps = frames / seconds(start);
    std::printf("frame rate, %u triangles at %dx%d, %d batch draws:\n", mesh->getTriangleCount(),
                viewport.pixelWidth(), viewport.pixelHeight(), draws);
    std::printf("  viewport %.2f fps, bare glDrawElements %.2f fps, ratio %.2f (target >= 0.8)\n",
                viewFps, bareFps, viewFps / bareFps);
    std::fflush(stdout);
    scene.deleteObject(mesh->objectId);
    m1 = bench::Mesh();

    // Click latency over the 4M mesh.
    bench::Mesh m4 = bench::subdivide(bench::subdivide(bench::subdivide(bunny, false), false), false);
    const QString path4 = folder.path() + "/bunny4m.obj";
    writeObj(path4, m4);
    viewport.makeCurrent();
    mesh = LcReferenceMesh::loadIntoScene(&connection, "bunny4m", path4, 0);
    if (!mesh)
    {
        std::printf("view_bench: the 4M bunny did not load; skipped\n");
        return 1;
    }
    scene.setCentralObject(mesh);
    scene.centerOnCentralObject = true;
    camera->resetView(true);
    camera->setRotationX(15.0f);
    camera->setRotationY(30.0f);
    viewport.setMouseTracking(true);

    // Pixels: on the mesh where a first pick hits, one in ten off it.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> px(0, viewport.width() - 1), py(0, viewport.height() - 1);
    struct Click
    {
        int x, y;
    };
    std::vector<Click> clicks;
    int onMesh = 0, offMesh = 0;
    const int total = quick ? 1000 : 10000;
    while (int(clicks.size()) < total)
    {
        const Click c{px(random), py(random)};
        viewport.pickReferenceAt(c.x, c.y);
        const bool hit = scene.overReferenceMesh;
        const bool wantOff = int(clicks.size()) % 10 == 9;
        if (hit == wantOff)
            continue;
        (hit ? onMesh : offMesh)++;
        clicks.push_back(c);
    }
    LcExtensionManager router(&connection);
    PickProbe probe(QStringLiteral("probe"), &connection);
    scene.extensionManager = &router;
    scene.selectedObject = &probe;
    std::vector<double> clickUs, handlerUs, bvhUs, embreeUs;
    std::vector<LcRay> rays;
    clickUs.reserve(total);
    for (const Click& c : clicks)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(c.x, c.y), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        probe.reached = Clock::time_point();
        const auto t0 = Clock::now();
        QApplication::sendEvent(&viewport, &move);
        const auto t1 = Clock::now();
        if (probe.reached == Clock::time_point())
        {
            std::printf("view_bench: a move did not reach the selected object\n");
            return 1;
        }
        clickUs.push_back(std::chrono::duration<double, std::micro>(probe.reached - t0).count());
        handlerUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        rays.emplace_back(scene.hoverRayOrigin, scene.hoverRayDirection);
    }
    scene.selectedObject = nullptr;
    scene.extensionManager = nullptr;
    // The pick step by step: the view ray, then the cast through
    // the scene (ray colour, candidate list, hit completion).
    std::vector<double> viewRayUs, castUs;
    for (const Click& c : clicks)
    {
        Point3 o, d;
        auto t0 = Clock::now();
        scene.unprojectScreenPoint(c.x, c.y, o, d);
        viewRayUs.push_back(seconds(t0) * 1e6);
        LcRay ray(o, d);
        LcRayHit hit;
        hit.groupFilter = 1;
        t0 = Clock::now();
        LcScene::randomizeRayColor(ray);
        scene.intersectReferenceMeshes(ray, hit, false, false, true);
        castUs.push_back(seconds(t0) * 1e6);
    }
    // The pick alone, without the event and its routing.
    std::vector<double> pickUs;
    for (const Click& c : clicks)
    {
        const auto t0 = Clock::now();
        viewport.pickReferenceAt(c.x, c.y);
        pickUs.push_back(seconds(t0) * 1e6);
    }
    // Qt's own delivery of the same events to an empty widget: the floor of
    // any click handled by a widget.
    std::vector<double> dispatchUs;
    {
        QWidget plain;
        plain.resize(viewport.size());
        plain.setMouseTracking(true);
        for (const Click& c : clicks)
        {
            QMouseEvent move(QEvent::MouseMove, QPointF(c.x, c.y), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            const auto t0 = Clock::now();
            QApplication::sendEvent(&plain, &move);
            dispatchUs.push_back(seconds(t0) * 1e6);
        }
    }
    // The same rays in the mesh's own frame, straight into the hierarchy.
    LcBVH* tree = mesh->bvh.get();
    for (const LcRay& r : rays)
    {
        LcRay ray = r;
        uint32_t primitive;
        float t, u, v;
        const auto t0 = Clock::now();
        tree->intersectRay(ray, primitive, t, u, v, false, false);
        bvhUs.push_back(seconds(t0) * 1e6);
    }
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene rtc = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    std::vector<uint32_t> indices(size_t(3) * mesh->triangleCount);
    for (uint32_t t = 0; t < mesh->triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            indices[3 * size_t(t) + k] = mesh->triangles[t].cornerVertices[k];
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               mesh->positions.get(), 0, 3 * sizeof(float), mesh->vertexCount);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                               indices.data(), 0, 3 * sizeof(uint32_t), mesh->triangleCount);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(rtc, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(rtc);
    int agree = 0;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        const LcRay& r = rays[i];
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh;
        rh.ray.org_x = r.origin.x;
        rh.ray.org_y = r.origin.y;
        rh.ray.org_z = r.origin.z;
        rh.ray.dir_x = r.direction.x;
        rh.ray.dir_y = r.direction.y;
        rh.ray.dir_z = r.direction.z;
        rh.ray.tnear = 0.0f;
        rh.ray.tfar = INFINITY;
        rh.ray.mask = 0xFFFFFFFF;
        rh.ray.time = 0.0f;
        rh.ray.flags = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        const auto t0 = Clock::now();
        rtcIntersect1(rtc, &context, &rh);
        embreeUs.push_back(seconds(t0) * 1e6);
        agree += (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) == (i % 10 != 9);
    }
    rtcReleaseScene(rtc);
    rtcReleaseDevice(device);

    const double clickMedian = percentile(clickUs, 0.5), click99 = percentile(clickUs, 0.99);
    const double bvhMedian = percentile(bvhUs, 0.5), embreeMedian = percentile(embreeUs, 0.5);
    std::printf("click latency, %u triangles, %d clicks (%d on, %d off the mesh; Embree agrees "
                "on %d):\n",
                mesh->getTriangleCount(), total, onMesh, offMesh, agree);
    std::printf("  click median %.2f us, p99 %.2f us (targets <= 50 us, <= 1000 us)\n",
                clickMedian, click99);
    std::printf("  bare LcBVH ray median %.2f us, p99 %.2f us; Embree rtcIntersect1 median %.2f "
                "us, p99 %.2f us\n",
                bvhMedian, percentile(bvhUs, 0.99), embreeMedian, percentile(embreeUs, 0.99));
    std::printf("  of which the cursor pick alone (ray, cast, mirror) median %.2f us (view ray "
                "%.2f, scene cast %.2f); Qt's delivery of a move to an empty widget median %.2f "
                "us\n",
                percentile(pickUs, 0.5), percentile(viewRayUs, 0.5), percentile(castUs, 0.5),
                percentile(dispatchUs, 0.5));
    std::printf("  whole move handler with the repaint request, for information: median %.2f "
                "us, p99 %.2f us\n",
                percentile(handlerUs, 0.5), percentile(handlerUs, 0.99));
    std::printf("  click / LcBVH ray %.2f (target <= 3), click / Embree %.2f\n",
                clickMedian / bvhMedian, clickMedian / embreeMedian);
    std::fflush(stdout);
    scene.clearObjects();
    return 0;
}
