#pragma once

// The harness every tool benchmark shares: the real main window at a fixed
// size over a copy of the factory data folder, the glmark2 bunny
// midpoint-subdivided three times (about 4.4M triangles) loaded as the
// reference mesh with the load command, a quad work mesh of about 100k faces
// on it with open borders, imported with the import command, the tool chosen
// on the tool bar, and synthetic pointer events sent to the real viewport,
// each timed from dispatch until the viewport has handled it (the repaint it
// asks for is deferred; frames are timed apart).
//
// Needs an X display with OpenGL; open() says why when it cannot run.

#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "common/LcRay.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcProgramFolders.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "spatial/LcBVH.h"
#include "support/BenchMeshes.h"
#include "support/LcScriptedDialogs.h"
#include "ui/LcCamera.h"
#include "ui/LcToolBar.h"
#include "ui/LcViewport.h"
#include "ui/Zovidiz.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

namespace bench {

// While it lives, the viewport's paint events are dropped: the whole frame
// a pushed step or an undo draws at once (seconds over the refined scan in
// software OpenGL) is the window's, timed apart by the frame rows. The
// untimed clean-up between timed events (a gesture's release, the undo
// after it) goes without it, so every row fits in a short run; unlike held
// repaints, the viewport still hears the pointer.
class FramesSkipped : public QObject
{
public:
    explicit FramesSkipped(QWidget* viewport) : viewport(viewport) { viewport->installEventFilter(this); }
    ~FramesSkipped() override { viewport->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        return event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest;
    }

private:
    QWidget* viewport;
};

// Times of one kind of event, in milliseconds.
struct EventTimes
{
    std::vector<double> ms;

    double at(double fraction) const
    {
        if (ms.empty())
            return 0.0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const size_t i = std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())));
        return sorted[i];
    }
    double median() const { return at(0.5); }
    double p99() const { return at(0.99); }
    // "label  n events  median  p99" against the response goals.
    void print(const char* label, double medianGoal = 16.0, double p99Goal = 50.0) const
    {
        std::printf("  %-34s %6zu events  median %8.3f ms  p99 %8.3f ms  (goals <= %g, <= %g)%s\n",
                    label, ms.size(), median(), p99(), medianGoal, p99Goal,
                    median() <= medianGoal && p99() <= p99Goal ? "" : "  MISSED");
        std::fflush(stdout);
    }
};

// How the cube sphere's vertices reach the reference mesh.
enum class Landing {
    // The closest point: where many grid points share one nearest point (a
    // convex corner of the scan, a thin ear) whole rows collapse onto it and
    // their edges have no length.
    Closest,
    // The first hit of the ray from the vertex towards the box's centre:
    // neighbours stay apart wherever the scan is seen from the centre, so
    // edges keep their length (those across a fold of the scan span it).
    // A ray that misses falls back to the closest point.
    TowardsCentre,
};

// A cube sphere of 6 n² quads around the mesh's box, each vertex moved onto
// the mesh through the mesh's own hierarchy (see Landing), with the faces
// whose centre lies in a band across the middle of the box removed, so the
// mesh has two open borders. Quads as OBJ text, 1-based.
inline std::string quadMeshOnReference(LcReferenceMesh* reference, int n, float bandFraction = 0.04f,
                                       Landing landing = Landing::Closest)
{
    Point3 low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    for (uint32_t v = 0; v < reference->vertexCount; ++v) {
        const float* p = &reference->positions[3 * size_t(v)];
        low.set(std::min(low.x, p[0]), std::min(low.y, p[1]), std::min(low.z, p[2]));
        high.set(std::max(high.x, p[0]), std::max(high.y, p[1]), std::max(high.z, p[2]));
    }
    const Point3 centre = (low + high) * 0.5f;
    const float radius = (high - low).length();
    std::vector<Point3> points;
    std::vector<std::array<uint32_t, 4>> quads;
    // Each cube face as an (n+1)² grid; shared edges are welded by position
    // on the cube before the projection.
    std::map<std::array<int, 3>, uint32_t> index;
    auto vertex = [&](int x, int y, int z) {
        const std::array<int, 3> key{x, y, z};
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
        Point3 p(2.0f * float(x) / float(n) - 1.0f, 2.0f * float(y) / float(n) - 1.0f,
                 2.0f * float(z) / float(n) - 1.0f);
        p.normalize();
        const uint32_t i = uint32_t(points.size());
        points.push_back(centre + p * radius);
        index.emplace(key, i);
        return i;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side <= 1; ++side)
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    auto at = [&](int u, int v) {
                        int c[3];
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = u;
                        c[(axis + 2) % 3] = v;
                        return vertex(c[0], c[1], c[2]);
                    };
                    std::array<uint32_t, 4> q{at(a, b), at(a + 1, b), at(a + 1, b + 1), at(a, b + 1)};
                    if (side == 0)
                        std::swap(q[1], q[3]);
                    quads.push_back(q);
                }
    for (Point3& p : points) {
        if (landing == Landing::TowardsCentre && reference->bvh) {
            Point3 direction = centre - p;
            direction.normalize();
            LcRay ray(p, direction);
            ray.tMin = 0.0f;
            uint32_t primitive = 0;
            float t = 0.0f, u = 0.0f, v = 0.0f;
            if (reference->bvh->intersectRay(ray, primitive, t, u, v, false, false)) {
                p = p + direction * t;
                continue;
            }
        }
        Point3 closest;
        int32_t triangle = -1;
        if (reference->bvh && reference->bvh->closestPoint(p, closest, triangle, 1e30f))
            p = closest;
    }
    const float bandLow = centre.y - bandFraction * (high.y - low.y);
    const float bandHigh = centre.y + bandFraction * (high.y - low.y);
    std::string text;
    text.reserve(points.size() * 40 + quads.size() * 32);
    char line[160];
    for (const Point3& p : points) {
        std::snprintf(line, sizeof line, "v %.7g %.7g %.7g\n", p.x, p.y, p.z);
        text += line;
    }
    for (const auto& q : quads) {
        float y = 0.0f;
        for (uint32_t v : q)
            y += points[v].y * 0.25f;
        if (y > bandLow && y < bandHigh)
            continue;
        std::snprintf(line, sizeof line, "f %u %u %u %u\n", q[0] + 1, q[1] + 1, q[2] + 1, q[3] + 1);
        text += line;
    }
    return text;
}

inline bool writeObjText(const QString& path, const std::string& text)
{
    std::ofstream out(path.toStdString());
    out << text;
    return bool(out);
}

inline bool writeTriangleObj(const QString& path, const Mesh& mesh)
{
    std::ofstream out(path.toStdString());
    if (!out)
        return false;
    char line[128];
    for (size_t i = 0; i < mesh.positions.size(); i += 3) {
        std::snprintf(line, sizeof line, "v %.7g %.7g %.7g\n", mesh.positions[i], mesh.positions[i + 1],
                      mesh.positions[i + 2]);
        out << line;
    }
    for (size_t i = 0; i < mesh.faces.size(); i += 3)
        out << "f " << mesh.faces[i] + 1 << ' ' << mesh.faces[i + 1] + 1 << ' ' << mesh.faces[i + 2] + 1
            << '\n';
    return bool(out);
}

class ToolBench
{
public:
    using Clock = std::chrono::steady_clock;

    // Makes the window; false (with the reason printed) when it cannot run.
    bool open(const char* program, int width = 1280, int height = 1024)
    {
        if (!std::getenv("DISPLAY")) {
            std::printf("%s: no X display; skipped\n", program);
            return false;
        }
        QDir::setCurrent(folder.path());
        // The whole factory data folder, copied: the window may write its
        // preferences back, and the tools read their folders from here.
        QDirIterator files(QStringLiteral(ZV_SOURCE_DIR "/data"), QDir::Files, QDirIterator::Subdirectories);
        const QDir source(QStringLiteral(ZV_SOURCE_DIR "/data"));
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = source.relativeFilePath(path);
            QDir().mkpath(QFileInfo(relative).path());
            QFile::copy(path, relative);
        }
        lcDataFolder = folder.path();
        LcReferenceMesh::dataRoot = folder.path();
        // The program's heap policy, as its start-up sets it.
        lcTuneAllocator();
        window = std::make_unique<Zovidiz>(folder.path(), folder.path(), true);
        window->resize(width, height);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()) || !window->viewport) {
            std::printf("%s: the window did not show; skipped\n", program);
            return false;
        }
        for (int i = 0; i < 500 && !window->scene->glReady; ++i)
            QTest::qWait(10);
        if (!window->scene->glReady) {
            std::printf("%s: no OpenGL; skipped\n", program);
            return false;
        }
        scene = window->scene;
        viewport = window->viewport;
        manager = window->extensionManager;
        settle();
        return true;
    }

    // The bunny refined to about 4.4M triangles, written and opened as the
    // reference mesh; null (with the reason printed) when there is no bunny.
    // ZV_TOOL_BENCH_SUBDIVISIONS overrides the three steps (0 for a quick
    // look on the bunny as shipped).
    LcReferenceMesh* loadBunnyReference(int subdivisions = 3)
    {
        if (const char* steps = std::getenv("ZV_TOOL_BENCH_SUBDIVISIONS"))
            subdivisions = std::atoi(steps);
        Mesh bunny;
        if (!readObj(defaultBunnyPath(), bunny)) {
            std::printf("  no bunny at %s\n", defaultBunnyPath());
            return nullptr;
        }
        for (int i = 0; i < subdivisions; ++i)
            bunny = subdivide(bunny, false);
        const QString path = folder.path() + "/bunny.obj";
        writeTriangleObj(path, bunny);
        return loadReference(path);
    }

    LcReferenceMesh* loadReference(const QString& path)
    {
        dialogs.answerFile(path);
        window->interface->exec("loadReference");
        settle();
        return scene->activeReferenceMesh;
    }

    // Imports the OBJ text under the active reference mesh and selects it.
    LcMesh* importMesh(const QString& name, const std::string& objText)
    {
        const QString path = folder.path() + "/" + name + ".obj";
        writeObjText(path, objText);
        dialogs.answerFile(path);
        window->interface->exec("loadMesh");
        settle();
        return dynamic_cast<LcMesh*>(scene->selectedObject);
    }

    // The perspective camera reset on the central object.
    void resetView()
    {
        scene->selectCamera("perspective");
        if (scene->activeCamera)
            scene->activeCamera->resetView(true);
        settle();
    }

    LcTool* chooseTool(const QString& id)
    {
        LcToolButton* button = window->toolBar ? window->toolBar->findButton(id) : nullptr;
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
        settle();
        return manager->activeTool;
    }
    void noTool()
    {
        manager->selectNoTool();
        settle();
    }

    void settle()
    {
        QSize last = viewport->size();
        for (int stable = 0, i = 0; stable < 3 && i < 100; ++i) {
            QTest::qWait(20);
            stable = viewport->size() == last ? stable + 1 : 0;
            last = viewport->size();
        }
        viewport->repaint();
        QApplication::processEvents();
    }

    QPoint pixelOf(const Point3& point)
    {
        Point3 at;
        scene->projectToScreen(at, point, true, false);
        return QPoint(int(std::lround(at.x)), int(std::lround(at.y)));
    }
    bool onScreen(QPoint p) const
    {
        return p.x() >= 0 && p.y() >= 0 && p.x() < viewport->width() && p.y() < viewport->height();
    }

    // Sends the event and returns the milliseconds to its return.
    double timed(QEvent& event)
    {
        const auto t0 = Clock::now();
        QApplication::sendEvent(viewport, &event);
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    double move(QPoint at, Qt::MouseButtons held = Qt::NoButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (!viewport->hasMouseTracking()) {
            const QPointF local(at);
            QEnterEvent enter(local, local, QPointF(viewport->mapToGlobal(at)));
            QApplication::sendEvent(viewport, &enter);
        }
        QMouseEvent event(QEvent::MouseMove, QPointF(at), viewport->mapToGlobal(at), Qt::NoButton, held,
                          modifiers);
        return timed(event);
    }
    double press(QPoint at, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), viewport->mapToGlobal(at), button, button,
                          modifiers);
        return timed(event);
    }
    double release(QPoint at, Qt::MouseButton button = Qt::LeftButton,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), viewport->mapToGlobal(at), button,
                          Qt::NoButton, modifiers);
        return timed(event);
    }

    // The untimed clean-up between runs, without drawing the scene (a frame
    // of the refined bunny takes seconds under software OpenGL): the last
    // step undone, then the pending events (the frame a step asked for is
    // dropped while repaints are held).
    void undoWithoutFrame()
    {
        LcInterface* hub = window->interface;
        const bool held = hub->isRepaintBlocked();
        hub->setRepaintBlocked(true);
        window->undoStack->undo();
        QApplication::processEvents();
        hub->setRepaintBlocked(held);
    }
    void processEventsWithoutFrame()
    {
        LcInterface* hub = window->interface;
        const bool held = hub->isRepaintBlocked();
        hub->setRepaintBlocked(true);
        QApplication::processEvents();
        hub->setRepaintBlocked(held);
    }

    // One frame of the viewport, drawn and finished, in milliseconds (the
    // median of `count`). cpuMs, when given, receives the median processor
    // time of the whole process per frame (every rendering thread counted):
    // steadier than the clock on a loaded machine.
    double frameMs(int count = 15, double* cpuMs = nullptr)
    {
        // The viewport's own frame, called straight (no compositing, no
        // event loop), as the window draws it.
        struct Frame : LcViewport
        {
            static void draw(LcViewport* viewport) { (viewport->*(&Frame::paintGL))(); }
        };
        EventTimes times, cpu;
        auto processMs = [] {
            timespec t{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
        };
        viewport->makeCurrent();
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        for (int i = 0; i < count; ++i) {
            viewport->makeCurrent();
            const double c0 = processMs();
            const auto t0 = Clock::now();
            Frame::draw(viewport);
            gl->glFinish();
            times.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            cpu.ms.push_back(processMs() - c0);
        }
        if (cpuMs)
            *cpuMs = cpu.median();
        return times.median();
    }

    QTemporaryDir folder;
    LcScriptedDialogs dialogs;
    std::unique_ptr<Zovidiz> window;
    LcScene* scene = nullptr;
    LcViewport* viewport = nullptr;
    LcExtensionManager* manager = nullptr;
};

// Milliseconds since a time point of the harness's clock.
inline double msSince(ToolBench::Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(ToolBench::Clock::now() - t0).count();
}

// The machine may be shared: the load average goes beside the figures.
inline void printLoad(const char* when = nullptr)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average%s%s: %.2f %.2f %.2f\n", when ? " " : "", when ? when : "", load[0], load[1],
                    load[2]);
    std::fflush(stdout);
}

// A button, check box or radio button of the active tool's panel, set on or
// off; false when the panel has no such button.
inline bool setOption(LcTool* tool, const char* name, bool on)
{
    auto* button = tool && tool->optionsWidget ? tool->optionsWidget->findChild<QAbstractButton*>(name) : nullptr;
    if (!button)
        return false;
    if (button->isChecked() != on)
        button->click();
    QApplication::processEvents();
    return true;
}

// A spin box of the active tool's panel set to a value.
inline bool setSpin(LcTool* tool, const char* name, int value)
{
    auto* box = tool && tool->optionsWidget ? tool->optionsWidget->findChild<QSpinBox*>(name) : nullptr;
    if (!box)
        return false;
    box->setValue(value);
    QApplication::processEvents();
    return true;
}

// One row of the view over the reference mesh: the leftmost and rightmost
// pixel a pick finds on the reference.
struct Span
{
    int y = 0, left = -1, right = -1;
    bool ok() const { return right - left > 40; }
};

inline Span spanAt(ToolBench& b, int y)
{
    Span s;
    s.y = y;
    for (int x = 0; x < b.viewport->width(); x += 4) {
        b.viewport->pickReferenceAt(x, y);
        if (b.scene->overReferenceMesh) {
            if (s.left < 0)
                s.left = x;
            s.right = x;
        }
    }
    return s;
}

}  // namespace bench
