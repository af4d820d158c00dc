// The reference mesh on the GPU: render copy plus upload time per triangle
// at about 1M and 4M triangles (the glmark2 bunny refined), GPU bytes per
// triangle, and the frame time of draw(2) at 256×256 beside a plain
// fixed-pipeline loop over the same batch buffers. Needs an X display with
// OpenGL; says "skipped" without one.

#include "app/LcConnection.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/BenchReferenceMesh.h"
#include "support/BenchBareDraw.h"
#include "support/BenchMeshes.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Returns the mean seconds per frame. One untimed draw comes first, so that work done just once,
// on first use, stays out of the average.
double frameTime(QOpenGLFunctions_2_0& gl, const std::function<void()>& drawOnce, int frames = 50)
{
    drawOnce();
    gl.glFinish();
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i)
    {
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        drawOnce();
        // OpenGL may queue commands and return early, so waiting here makes each frame's time
        // include the finished drawing and not just the issuing of calls.
        gl.glFinish();
    }
    return seconds(start) / frames;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QSurfaceFormat format;
    format.setVersion(2, 0);
    format.setStencilBufferSize(8);
    format.setDepthBufferSize(24);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    // Without a context the program reports the skip and returns 0, so a script running it does
    // not see a failure.
    if (!context.create() || !context.makeCurrent(&surface))
    {
        std::printf("reference_draw_bench: no OpenGL context (run under an X display); skipped\n");
        return 0;
    }
    QOpenGLFunctions_2_0 gl;
    // The function table is resolved from the current context, so this has to follow
    // makeCurrent().
    gl.initializeOpenGLFunctions();
    QOpenGLFramebufferObjectFormat fboFormat;
    // A framebuffer object has no depth or stencil buffer by default, and the surface format set
    // above does not carry over to it. The depth test and the stencil clear in frameTime() need
    // this attachment.
    fboFormat.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    QOpenGLFramebufferObject fbo(256, 256, fboFormat);
    fbo.bind();
    LcReferenceMesh::dataRoot = QStringLiteral(ZV_SOURCE_DIR "/data");

    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("reference_draw_bench: no bunny at %s; skipped\n", bench::defaultBunnyPath());
        return 0;
    }
    LcScene scene(nullptr, nullptr);
    LcConnection connection(&scene, nullptr, nullptr);
    // Two refinements give the first level of about 1M triangles. The loop refines the same mesh
    // once more for the second level, about four times as many.
    bench::Mesh m = bench::subdivide(bench::subdivide(bunny, false), false);
    double perTriangle1M = 0.0;
    std::printf("%-10s %10s %10s %10s %12s %10s %7s %10s %11s %10s\n", "triangles",
                "upload s", "us/tri", "GPU B/tri", "draw(2) ms", "plain ms", "ratio",
                "wire ms*", "contour ms*", "one32 ms*");
    // Rows are printed cell by cell, and flushing after each part shows progress even when stdout
    // is buffered into a pipe or file.
    std::fflush(stdout);
    for (int level = 0; level < 2; ++level)
    {
        if (level == 1)
            m = bench::subdivide(m, false);
        LcReferenceMesh mesh("bunny", "bunny", &connection);
        bench::fillReferenceMesh(mesh, m);
        // Scaling and normals are prepared before the clock starts, so they do not count towards
        // the upload time.
        mesh.unitize();
        mesh.calculateTriangleNormals();
        mesh.calculateVertexNormals();
        const auto start = Clock::now();
        mesh.optimize();
        // Sized from the vertex count as it stands after optimize(), with one empty entry per
        // vertex.
        mesh.renderVertexRefs.assign(mesh.vertexCount, {});
        mesh.uploadToGpu();
        const double upload = seconds(start);
        // Microseconds per triangle: 0.5 s for 1,000,000 triangles gives 0.5.
        const double perTriangle = upload / mesh.triangleCount * 1e6;
        if (level == 0)
            perTriangle1M = perTriangle;

        gl.glViewport(0, 0, 256, 256);
        gl.glEnable(GL_DEPTH_TEST);
        gl.glMatrixMode(GL_PROJECTION);
        gl.glLoadIdentity();
        // Half the width of the view, taken from the longest side so that the mesh fits in every
        // direction. A longest side of 10 gives r = 6, a view 12 wide and a depth range from -60
        // to 60.
        const float r = 0.6f * std::max({mesh.size[0], mesh.size[1], mesh.size[2]});
        gl.glOrtho(-r, r, -r, r, -10 * r, 10 * r);
        gl.glMatrixMode(GL_MODELVIEW);
        gl.glLoadIdentity();
        // Moves the middle of the mesh to the origin, around which the projection is symmetric.
        gl.glTranslatef(-mesh.center[0], -mesh.center[1], -mesh.center[2]);
        gl.glEnable(GL_LIGHT0);

        // The main measurement draws without wireframe or contour. Those two are switched on one
        // at a time further down.
        mesh.visible = true;
        mesh.wireframe = false;
        mesh.contour = false;
        mesh.maskingShowInViewport = true;
        const double drawTime = frameTime(gl, [&] { mesh.draw(2); });
        std::printf("%-10u %10.3f %10.4f %10.1f %12.2f ", mesh.triangleCount, upload, perTriangle,
                    double(mesh.gpuBytes) / mesh.triangleCount, drawTime * 1e3);
        std::fflush(stdout);
        // The plain loop uses the same view and batch buffers. Program 0 selects the fixed
        // pipeline, and it is set in every frame so that no shader left bound by draw(2) takes
        // part.
        const double plain = frameTime(gl, [&] {
            gl.glUseProgram(0);
            gl.glEnable(GL_LIGHTING);
            bench::drawBatchesBare(gl, mesh);
        });
        std::printf("%10.2f %7.2f ", plain * 1e3, drawTime / plain);
        std::fflush(stdout);
        // For information only, over 5 frames (software line drawing is slow).
        mesh.wireframe = true;
        const double wire = frameTime(gl, [&] { mesh.draw(2); }, 5);
        std::printf("%10.2f ", wire * 1e3);
        std::fflush(stdout);
        // Wireframe goes off again before the contour run, so that the two costs are not mixed.
        mesh.wireframe = false;
        mesh.selected = true;
        mesh.contour = true;
        const double contour = frameTime(gl, [&] { mesh.draw(2); }, 5);
        std::printf("%11.2f ", contour * 1e3);
        std::fflush(stdout);
        mesh.selected = false;
        mesh.contour = false;

        // The whole render copy as one 32-bit index draw, for information.
        GLuint buffers[3];
        gl.glGenBuffers(3, buffers);
        // Three indices per triangle, with corner k of triangle t at 3 * t + k: corner 2 of
        // triangle 5 lands at 17.
        std::vector<uint32_t> indices(size_t(3) * mesh.triangleCount);
        for (uint32_t t = 0; t < mesh.triangleCount; ++t)
            for (int k = 0; k < 3; ++k)
                indices[3 * size_t(t) + k] = mesh.triangles[t].cornerVertices[k];
        gl.glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        // Twelve bytes per vertex are three packed 4-byte floats, which matches the stride of 0
        // given to the pointer calls below.
        gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(12) * mesh.vertexCount, mesh.positions.get(),
                        GL_STATIC_DRAW);
        gl.glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(12) * mesh.vertexCount, mesh.normals.get(),
                        GL_STATIC_DRAW);
        gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
        gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(4) * indices.size(), indices.data(),
                        GL_STATIC_DRAW);
        const double one32 = frameTime(gl, [&] {
            gl.glUseProgram(0);
            gl.glEnable(GL_LIGHTING);
            gl.glEnableClientState(GL_VERTEX_ARRAY);
            gl.glEnableClientState(GL_NORMAL_ARRAY);
            // glVertexPointer and glNormalPointer take whichever array buffer is bound at the
            // moment of the call, so each bind must directly precede its pointer call. The null
            // pointers then mean offset 0 in that buffer.
            gl.glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
            gl.glVertexPointer(3, GL_FLOAT, 0, nullptr);
            gl.glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
            gl.glNormalPointer(GL_FLOAT, 0, nullptr);
            gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
            gl.glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
            // Client state outlives the draw call, so the arrays are switched off to keep them
            // from affecting the next level's draws.
            gl.glDisableClientState(GL_VERTEX_ARRAY);
            gl.glDisableClientState(GL_NORMAL_ARRAY);
        }, 5);
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        gl.glDeleteBuffers(3, buffers);

        std::printf("%10.2f\n", one32 * 1e3);
        std::fflush(stdout);
        // The comparison needs both levels, so it is printed after the second: 0.6 us against 0.5
        // us per triangle gives 1.20.
        if (level == 1)
        {
            std::printf("upload time per triangle 4M / 1M: %.2f (target <= 1.5); draw(2) / "
                        "plain loop above (target <= 1.2)\n",
                        perTriangle / perTriangle1M);
            std::printf("* information only, 5 frames each\n");
        }
    }
    fbo.release();
    context.doneCurrent();
    return 0;
}
