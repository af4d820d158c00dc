// Drawing a matrix mesh of the bunny refined twice (1,114,656 triangles) with
// LcMeshRenderer against one plain glDrawElements of the same arrays, in an
// offscreen OpenGL 2.0 context (run under Xvfb: xvfb-run -a mesh_draw_bench).
// Rows: the triangle mesh, and the quad mesh made by joining each group of
// four triangles into a hexagon and quadrangulating it.
#include "support/BenchMeshes.h"

#include "common/LcEigenMesh.h"
#include "common/LcMeshRenderer.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>

#include <chrono>
#include <cstdio>

namespace
{
using Clock = std::chrono::steady_clock;

// Returns the mean seconds per call of draw. The glFinish before the clock starts keeps the
// untimed call's work out of the measurement, and the one after the loop waits for everything the
// timed calls queued. The total is divided by draws, so that must be above zero.
double timeDraws(QOpenGLFunctions_2_0& gl, int draws, const std::function<void()>& draw)
{
    draw();  // warm up
    gl.glFinish();
    const auto start = Clock::now();
    for (int i = 0; i < draws; ++i)
        draw();
    gl.glFinish();
    return std::chrono::duration<double>(Clock::now() - start).count() / draws;
}
} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QOpenGLContext context;
    QOffscreenSurface surface;
    if (!context.create())
    {
        std::printf("no OpenGL context (run under xvfb-run): skipped\n");
        return 0;
    }
    // The context is created first so that the surface can take the format the context really got;
    // makeCurrent then needs a surface that already exists.
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
    {
        std::printf("cannot make the OpenGL context current: skipped\n");
        return 0;
    }
    QOpenGLFunctions_2_0 gl;
    gl.initializeOpenGLFunctions();
    // Can only be made while a context is current. Its depth attachment gives the depth test
    // enabled below a buffer to work on, and as a later local than the context it is destroyed
    // first.
    QOpenGLFramebufferObject fbo(512, 512, QOpenGLFramebufferObject::Depth);
    fbo.bind();
    gl.glViewport(0, 0, 512, 512);
    gl.glEnable(GL_DEPTH_TEST);

    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("the bunny of glmark2-data is missing\n");
        return 1;
    }
    const bench::Mesh mesh = bench::subdivide(bench::subdivide(bunny, false), false);
    for (bool quads : {false, true})
    {
        LcEigenMesh eigen;
        eigen.resizeVertices(mesh.vertexCount(), false);
        // Four consecutive triangles make one hexagon, so 1,114,656 triangles give 278,664
        // six-cornered faces.
        const uint32_t faces = quads ? mesh.triangleCount() / 4 : mesh.triangleCount();
        eigen.resizeFaces(faces, quads ? 6 : 3, false);
        for (uint32_t i = 0; i < mesh.vertexCount(); ++i)
            eigen.setVertex(i, mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]);
        for (uint32_t i = 0; i < faces; ++i)
        {
            // Faces start 3 indices apart in the triangle row and 12 apart (four triangles of
            // three corners) in the hexagon row, so hexagon 2 starts at index 24.
            const uint32_t* g = &mesh.faces[(quads ? 12 : 3) * size_t(i)];
            const uint32_t hex[6] = {g[0], g[1], quads ? g[4] : g[2], g[5], g[8], g[2]};
            eigen.setFaceCornerCount(i, quads ? 6 : 3);
            for (uint32_t k = 0; k < (quads ? 6u : 3u); ++k)
                eigen.setFaceVertex(i, k, int32_t(hex[k]));
        }
        if (quads)
            eigen.quadrangulate();
        eigen.computeNormals();
        eigen.visible = true;
        eigen.buildRenderData();
        // Fetched after buildRenderData, because the peer draws straight from this renderer's
        // arrays and polygon lists.
        LcMeshRenderer* r = eigen.renderer;
        const double ours = timeDraws(gl, 20, [&] { eigen.draw(1, false); });
        // The peer: the same client arrays, one glDrawElements per primitive type.
        const double peer = timeDraws(gl, 20, [&] {
            gl.glEnableClientState(GL_VERTEX_ARRAY);
            gl.glVertexPointer(3, GL_FLOAT, 0, r->positions);
            gl.glEnableClientState(GL_NORMAL_ARRAY);
            gl.glNormalPointer(GL_FLOAT, 0, r->normals);
            // A list's corner count picks the primitive and scales the index count: 1,000 quads
            // give 4,000 indices.
            for (const auto& list : r->polygonLists)
                gl.glDrawElements(list.cornerCount == 3 ? GL_TRIANGLES : GL_QUADS,
                                  GLsizei(list.polygonCount * list.cornerCount), GL_UNSIGNED_INT, list.indices);
            gl.glDisableClientState(GL_NORMAL_ARRAY);
        });
        std::printf("%-24s ours %8.2f ms  peer %8.2f ms  ratio %5.2f  (target <= 1.2)\n",
                    quads ? "draw quads" : "draw triangles", ours * 1e3, peer * 1e3, ours / peer);
    }
    fbo.release();
    return 0;
}
