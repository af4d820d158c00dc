// Times pass 5 of the editable mesh (points and lines from the render
// buckets) on a 1M-face grid against plain glDrawElements calls of the same
// buckets in the same GL state, same run, and prints the ratio (target: at
// most 1.2). Also times generateRenderData at 10k and 1M faces. Needs an X
// display with OpenGL (for example under xvfb-run); without one it says so.
//
//   mesh_draw_bench [--max-faces N] [--frames F]
#include "objects/mesh/LcMesh.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Builds a flat square of n by n quads with n + 1 vertices a side, spanning -0.9 to 0.9. For n =
// 100 the row width w is 101, there are 10,201 vertices, and the first face is 0, 1, 102, 101:
// counterclockwise seen from +z, in agreement with the vertex normals.
std::unique_ptr<LcMesh> gridMesh(int n)
{
    auto mesh = std::make_unique<LcMesh>(QStringLiteral("bench"), nullptr, 0, nullptr);
    const int w = n + 1;
    const float step = 1.8f / float(n);
    mesh->vertices.reserve(size_t(w) * size_t(w));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->addVertex(Point3(-0.9f + step * float(i), -0.9f + step * float(j), 0.0f),
                            Point3(0, 0, 1), false);
    mesh->faces.reserve(size_t(n) * size_t(n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh->addFace(4, j * w + i, j * w + i + 1, (j + 1) * w + i + 1, (j + 1) * w + i);
    // Has to run before the selection below, which walks the edge array.
    mesh->buildEdgesFromFaces();
    // Every tenth element selected, so all four buckets are in use.
    for (size_t v = 0; v < mesh->vertices.size(); v += 10)
        mesh->vertices[v].selected = 1;
    for (size_t e = 0; e < mesh->edges.size(); e += 10)
        mesh->edges[e].selected = 1;
    return mesh;
}

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the fallback must be in
    // the environment before that. A platform the user has set is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int n = 1000;
    int frames = 20;
    // Stopping one short of argc guarantees that a matched option has a value after it.
    for (int i = 1; i + 1 < argc; ++i) {
        // The face count becomes a grid side, rounded down and at least 10: 1,000,000 gives 1000,
        // while 50 gives 7 and is raised to 10.
        if (std::strcmp(argv[i], "--max-faces") == 0)
            n = std::max(10, int(std::sqrt(double(std::atol(argv[i + 1])))));
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(1, std::atoi(argv[i + 1]));
    }

    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::printf("mesh_draw_bench: no OpenGL context (run under an X display); skipped\n");
        return 0;
    }
    QOpenGLFunctions_2_0 gl;
    // Resolves the entry points from the current context, so it comes after makeCurrent; it fails
    // if that context cannot offer the 2.0 functions.
    if (!gl.initializeOpenGLFunctions()) {
        std::printf("mesh_draw_bench: no OpenGL 2.0 functions; skipped\n");
        return 0;
    }
    QOpenGLFramebufferObject fbo(1024, 1024);
    fbo.bind();
    gl.glViewport(0, 0, 1024, 1024);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    // Two units map to 1024 pixels, so the 1.8-wide grid covers about 922 of them; at n = 1000
    // neighbouring vertices lie less than a pixel apart.
    gl.glOrtho(-1, 1, -1, 1, -1, 1);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();

    // Render data at two sizes.
    double perFace[2] = {0, 0};
    const int sizes[2] = {100, n};
    for (int k = 0; k < 2; ++k) {
        auto m = gridMesh(sizes[k]);
        double best = 1e30;
        // The best of three runs is kept, which drops runs slowed by other load.
        for (int r = 0; r < 3; ++r) {
            const auto t0 = Clock::now();
            m->generateRenderData();
            best = std::min(best, seconds(t0, Clock::now()));
        }
        // Seconds to nanoseconds per face: 10 ms over 10,000 faces is 1000 ns. A printed ratio
        // near 1 means the cost grows in proportion to the faces.
        perFace[k] = best * 1e9 / double(m->faces.size());
    }
    std::printf("generateRenderData ns/face: %d faces %.1f, %d faces %.1f, ratio %.2f\n",
                sizes[0] * sizes[0], perFace[0], n * n, perFace[1], perFace[1] / perFace[0]);

    auto mesh = gridMesh(n);
    // These flags are set before the render data is built and hold for both contestants. The plain
    // path below turns on neither smoothing nor blending, hence no antialiasing here.
    mesh->selected = true;
    mesh->antialiasing = false;
    mesh->generateRenderData();

    // Draws from the arrays and buckets that generateRenderData filled, so it must run after that
    // call.
    auto plain = [&]() {
        gl.glEnableClientState(GL_VERTEX_ARRAY);
        gl.glEnableClientState(GL_NORMAL_ARRAY);
        gl.glVertexPointer(3, GL_FLOAT, 0, mesh->renderPositions.data());
        gl.glNormalPointer(GL_FLOAT, 0, mesh->renderNormals.data());
        for (int b = 0; b < 4; ++b) {
            gl.glColor4f(0.2f, 0.4f, 1.0f, 1.0f);
            // Buckets 0 and 1 take the ordinary size, 2 and 3 the border size; the line loop below
            // splits its widths the same way.
            gl.glPointSize(b < 2 ? mesh->vertexSize : mesh->borderVertexSize);
            if (!mesh->vertexBuckets[b].empty())
                gl.glDrawElements(GL_POINTS, GLsizei(mesh->vertexBuckets[b].size()),
                                  GL_UNSIGNED_INT, mesh->vertexBuckets[b].data());
        }
        for (int b = 0; b < 4; ++b) {
            gl.glColor4f(0.2f, 0.4f, 1.0f, 1.0f);
            gl.glLineWidth(b < 2 ? mesh->edgeWidth : mesh->borderEdgeWidth);
            // The bucket size is an index count, two per line: 2,000 entries draw 1,000 lines.
            if (!mesh->edgeBuckets[b].empty())
                gl.glDrawElements(GL_LINES, GLsizei(mesh->edgeBuckets[b].size()),
                                  GL_UNSIGNED_INT, mesh->edgeBuckets[b].data());
        }
        gl.glDisableClientState(GL_VERTEX_ARRAY);
        gl.glDisableClientState(GL_NORMAL_ARRAY);
    };
    // Returns the fastest frame in seconds. The clear is finished before the clock starts, so only
    // draw is timed, and the second glFinish makes the time include the rendering itself. With
    // frames at least 1, the starting 1e30 is always replaced.
    auto timeFrames = [&](const std::function<void()>& draw) {
        double best = 1e30;
        for (int f = 0; f < frames; ++f) {
            gl.glClear(GL_COLOR_BUFFER_BIT);
            gl.glFinish();
            const auto t0 = Clock::now();
            draw();
            gl.glFinish();
            best = std::min(best, seconds(t0, Clock::now()));
        }
        return best;
    };
    // Alternate the two so that both see the same machine load.
    double ours = 1e30, peer = 1e30;
    // With the default 20 frames, each side gets 60 timed frames in three turns, and its single
    // fastest one enters the ratio.
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, timeFrames([&] { mesh->drawMesh(); }));
        peer = std::min(peer, timeFrames(plain));
    }
    std::printf("pass 5, %d faces: drawMesh %.1f ms, plain glDrawElements %.1f ms, ratio %.2f\n",
                n * n, ours * 1e3, peer * 1e3, ours / peer);
    fbo.release();
    context.doneCurrent();
    return 0;
}
