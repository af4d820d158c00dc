// Response of the Brush and Mask tools in the real window over the bunny
// refined to about 4.4M triangles, with a quad work mesh of about 100k faces
// on it:
//  - Brush strokes in each mode with about 2,000 work vertices under the
//    brush, symmetry on, each move timed from dispatch until the viewport
//    has handled it;
//  - Mask dabs reaching about 50k reference vertices.
// Peers in the same run: Embree 3's rtcPointQuery on the points the surface
// steps project back (the brush's vertices) beside the scene's closest-point
// query, and rtcIntersect1 on the rays Screen Project casts (camera to
// vertex) beside the scene's ray query; nanoflann's radius search on the
// reference vertices beside the hierarchy's sphere query a dab makes.
// Goals: moves median <= 16 ms and p99 <= 50 ms; dab collection <= 1.5x
// nanoflann; projection and rays <= 3x Embree.
//
//   build_tools_bench [--quick]     (--quick: a tenth of the moves)
//
// Needs an X display with OpenGL; says "skipped" without one.

#include "support/BrushMaskRows.h"

int main(int argc, char** argv)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    int appArgc = 1;
    QApplication app(appArgc, argv);
    const int moves = quick ? 200 : 2000;

    bench::ToolBench b;
    if (!b.open("build_tools_bench"))
        return 0;
    LcReferenceMesh* reference = b.loadBunnyReference();
    if (!reference || !reference->bvh) {
        std::printf("build_tools_bench: the bunny did not load; skipped\n");
        return 0;
    }
    LcMesh* mesh = b.importMesh("work100k", bench::quadMeshOnReference(reference, 129));
    if (!mesh) {
        std::printf("build_tools_bench: the work mesh did not import\n");
        return 1;
    }
    std::printf("reference: %u triangles, %u vertices; work mesh: %zu faces, %zu vertices\n",
                reference->triangleCount, reference->vertexCount, mesh->faces.size(), mesh->vertices.size());
    b.resetView();
    bench::brushMaskRows(b, reference, mesh, moves);
    return 0;
}
