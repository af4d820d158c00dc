// Response of the Create and Extrude tools in the real window over the bunny
// refined to about 4.4M triangles, with a quad work mesh of about 100k faces
// on it (a band removed, so it has two open border loops):
//  - Create: hover moves with autoSelect, hover moves with Control held
//    (the connecting preview), and clicks that create a vertex and connect
//    it to the one before, each event timed from dispatch until the viewport
//    has handled it (the repaint it asks for is deferred);
//  - Extrude: both border loops selected (about 1,000 edges), a drag of the
//    green handle in Crawl mode: its first step (which builds the
//    extrusion), the later steps, and the release with its undo step.
// Peers in the same run: Embree 3's rtcIntersect1 on the rays the events
// cast (the viewport's pick ray per move; the Crawl projection of every new
// vertex along its normal, both ways) beside the scene's own ray query on
// the same rays.
// Goals: moves median <= 16 ms and p99 <= 50 ms; the first extrude step
// <= 50 ms; ray time <= 3x Embree.
//
//   create_extrude_bench [--quick] [--brush-mask] [--brush-modes LIST]
//                        [--no-mask] [--brush-mask-only]
//     --quick: a tenth of the moves;
//     --brush-mask: then the Brush and Mask rows of build_tools_bench on the
//       same load (the large reference takes long to load; one load serves
//       every row of the four tools);
//     --brush-modes LIST: only these Brush modes (comma separated, lower
//       case without spaces: move, pinch, inflate, standard, select, relax,
//       screenproject, conform; "none" for no Brush row), each sized by its
//       own bisection; implies --brush-mask;
//     --no-mask: no Mask rows; implies --brush-mask;
//     --brush-mask-only: leaves the Create and Extrude rows out; implies
//       --brush-mask.
//   ZV_BENCH_SKIP_CREATE=1 leaves the Create rows out (for profiling the
//   Extrude rows alone); ZV_TOOL_BENCH_SUBDIVISIONS=0 uses the bunny as shipped.
//
// Needs an X display with OpenGL; says "skipped" without one.

#include "support/BrushMaskRows.h"
#include "support/ToolBench.h"

#include "common/LcRay.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "tools/common/LcToolManipulator.h"
#include "tools/extrude/LcExtrude.h"

#include <QKeyEvent>
#include <QUndoStack>
#include <QtTest/qtestspontaneevent.h>

#include <embree3/rtcore.h>

#include <cstring>

namespace {

using bench::EventTimes;
using bench::ToolBench;
using bench::msSince;
using bench::printLoad;
using bench::setOption;
using bench::Span;
using bench::spanAt;

void ratio(const char* what, double ours, double peer, const char* peerName, double goal)
{
    std::printf("  %-44s ours %9.3f ms  %s %9.3f ms  ratio %6.2f (goal <= %g)\n", what, ours, peerName, peer,
                ours / std::max(1e-9, peer), goal);
}

// The modifier keys the application reports as held from now on (the hub
// reads them from the application, which follows spontaneous input only).
void holdModifiers(Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(QEvent::KeyRelease, Qt::Key_unknown, modifiers);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QWidget sink;
    qApp->notify(&sink, &event);
}

struct EmbreeScene
{
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::vector<uint32_t> faces;

    explicit EmbreeScene(LcReferenceMesh* reference)
    {
        faces.resize(size_t(reference->triangleCount) * 3);
        for (uint32_t t = 0; t < reference->triangleCount; ++t)
            for (int k = 0; k < 3; ++k)
                faces[3 * size_t(t) + k] = reference->triangles[t].cornerVertices[k];
        device = rtcNewDevice(nullptr);
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                   reference->positions.get(), 0, 3 * sizeof(float), reference->vertexCount);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, faces.data(), 0,
                                   3 * sizeof(uint32_t), reference->triangleCount);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
    }
    ~EmbreeScene()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    // The nearest hit along the ray (and, with bothWays, against it).
    float cast(const LcRay& ray, bool bothWays) const
    {
        float best = INFINITY;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (int way = 0; way < (bothWays ? 2 : 1); ++way) {
            const float s = way == 0 ? 1.0f : -1.0f;
            RTCRayHit rh;
            rh.ray.org_x = ray.origin.x;
            rh.ray.org_y = ray.origin.y;
            rh.ray.org_z = ray.origin.z;
            rh.ray.dir_x = s * ray.direction.x;
            rh.ray.dir_y = s * ray.direction.y;
            rh.ray.dir_z = s * ray.direction.z;
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = INFINITY;
            rh.ray.mask = 0xFFFFFFFF;
            rh.ray.time = 0.0f;
            rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID)
                best = std::min(best, rh.ray.tfar);
        }
        return best;
    }
};

// Our ray query and Embree's on the same rays, 9 rounds, medians.
void rayPeers(LcScene* scene, const EmbreeScene& embree, const std::vector<LcRay>& rays, bool bothWays,
              const char* what)
{
    EventTimes ours, theirs;
    size_t hits = 0, embreeHits = 0;
    for (int round = 0; round < 9; ++round) {
        hits = embreeHits = 0;
        auto t0 = ToolBench::Clock::now();
        for (const LcRay& ray : rays) {
            LcRayHit hit;
            hits += scene->intersectReferenceMeshes(ray, hit, bothWays, false, true);
        }
        ours.ms.push_back(msSince(t0));
        t0 = ToolBench::Clock::now();
        for (const LcRay& ray : rays)
            embreeHits += std::isfinite(embree.cast(ray, bothWays));
        theirs.ms.push_back(msSince(t0));
    }
    char label[96];
    std::snprintf(label, sizeof label, "%s (%zu rays, %zu/%zu hits)", what, rays.size(), hits, embreeHits);
    ratio(label, ours.median(), theirs.median(), "rtcIntersect1", 3.0);
}

}  // namespace

int main(int argc, char** argv)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    bool quick = false, brushMask = false, brushMaskOnly = false;
    bench::BrushMaskChoice choice;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        brushMask = brushMask || std::strcmp(argv[i], "--brush-mask") == 0;
        if (std::strcmp(argv[i], "--brush-modes") == 0 && i + 1 < argc) {
            choice.modes = argv[++i];
            brushMask = true;
        } else if (std::strcmp(argv[i], "--no-mask") == 0) {
            choice.mask = false;
            brushMask = true;
        } else if (std::strcmp(argv[i], "--brush-mask-only") == 0) {
            brushMaskOnly = brushMask = true;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int appArgc = 1;
    QApplication app(appArgc, argv);
    const int moves = quick ? 200 : 2000;

    ToolBench b;
    if (!b.open("create_extrude_bench"))
        return 0;
    LcReferenceMesh* reference = b.loadBunnyReference();
    if (!reference || !reference->bvh) {
        std::printf("create_extrude_bench: the bunny did not load; skipped\n");
        return 0;
    }
    LcMesh* mesh = b.importMesh("work100k", bench::quadMeshOnReference(reference, 129));
    if (!mesh) {
        std::printf("create_extrude_bench: the work mesh did not import\n");
        return 1;
    }
    std::printf("reference: %u triangles; work mesh: %zu faces, %zu vertices\n", reference->triangleCount,
                mesh->faces.size(), mesh->vertices.size());
    b.resetView();
    const EmbreeScene embree(reference);
    QUndoStack* undo = b.window->undoStack;
    std::vector<Span> spans;
    const int h = b.viewport->height();
    for (int k = 0; k < 40; ++k) {
        const Span s = spanAt(b, h / 4 + (h / 2) * k / 40);
        if (s.ok())
            spans.push_back(s);
    }
    if (spans.size() < 10) {
        std::printf("create_extrude_bench: the bunny covers too few rows of the view (%zu)\n", spans.size());
        return 1;
    }
    printLoad("at the start");

    // --- Create ------------------------------------------------------------------------
    LcTool* create = std::getenv("ZV_BENCH_SKIP_CREATE") || brushMaskOnly ? nullptr : b.chooseTool("SimpleCreate");
    if (create) {
        std::printf("\ncreate (%d moves of each kind):\n", moves);
        setOption(create, "simpleCreate_autoSelect", true);
        std::vector<LcRay> pickRays;
        auto hover = [&](EventTimes& times, Qt::KeyboardModifiers modifiers) {
            holdModifiers(modifiers);
            for (int i = 0; int(times.ms.size()) < moves; ++i) {
                const Span& s = spans[size_t(i) % spans.size()];
                const int x = s.left + (s.right - s.left) * ((i * 37) % 101) / 100;
                times.ms.push_back(b.move(QPoint(x, s.y), Qt::NoButton, modifiers));
                if (pickRays.size() < 2000) {
                    LcRay ray;
                    b.scene->fillScreenRay(x, s.y, ray);
                    pickRays.push_back(ray);
                }
            }
            holdModifiers(Qt::NoModifier);
        };
        EventTimes plain, control;
        hover(plain, Qt::NoModifier);
        plain.print("create hover, autoSelect");
        // The first click sets the current vertex: Control then previews the
        // edge from it to the hovered vertex on every move.
        const Span& middle = spans[spans.size() / 2];
        const QPoint first((middle.left + middle.right) / 2, middle.y);
        const int base = undo->index();
        b.move(first);
        b.press(first);
        b.release(first);
        hover(control, Qt::ControlModifier);
        control.print("create hover, Control held");
        while (undo->index() > base)
            undo->undo();

        // Clicks that create a vertex and connect it to the one before: a
        // chain along the rows, a few pixels apart.
        EventTimes presses, releases;
        const int clicks = quick ? 40 : 200;
        for (int i = 0; i < clicks; ++i) {
            const Span& s = spans[size_t(i / 20) % spans.size()];
            const QPoint p(s.left + (s.right - s.left) * (10 + (i % 20) * 4) / 100, s.y);
            b.move(p);
            presses.ms.push_back(b.press(p));
            releases.ms.push_back(b.release(p));
        }
        const int made = undo->index() - base;
        presses.print("create click: press");
        releases.print("create click: release (its step)");
        std::printf("    %d steps (\"%s\" last)\n", made,
                    made > 0 ? undo->text(undo->index() - 1).toUtf8().constData() : "none");
        while (undo->index() > base)
            undo->undo();
        std::printf("  peers on the pick rays of the hover moves:\n");
        rayPeers(b.scene, embree, pickRays, false, "pick rays");
        b.noTool();
    } else if (!brushMaskOnly) {
        std::printf("  no Create tool\n");
    }

    // --- Extrude -----------------------------------------------------------------------
    // Both border loops selected before the tool starts: its frame sits on
    // the last selected border edge.
    size_t borderEdges = 0;
    for (int e = 0; e < int(mesh->edges.size()); ++e) {
        const bool border = mesh->isBorderEdge(e);
        mesh->edges[size_t(e)].selected = border ? 1 : 0;
        borderEdges += border;
    }
    mesh->generateRenderData();
    auto* extrude = brushMaskOnly ? nullptr : dynamic_cast<LcExtrude*>(b.chooseTool("Extrude"));
    if (extrude && extrude->isManipulatorShown()) {
        setOption(extrude, "extrude_crawl", true);
        std::printf("\nextrude (%zu border edges selected, Crawl):\n", borderEdges);
        const float* m = extrude->getManipulator()->matrix;
        const Point3 origin(m[12], m[13], m[14]);
        const Point3 axis(m[4], m[5], m[6]);
        const float length = extrude->getManipulator()->handleScale;
        const QPoint grab = b.pixelOf(origin + axis * (length * 0.6f));
        const QPoint far = b.pixelOf(origin + axis * (length * 1.6f));
        EventTimes first, later, releases, full;
        std::vector<LcRay> crawlRays;
        const int runs = quick ? 3 : 10;
        for (int r = 0; r < runs; ++r) {
            const int before = undo->index();
            const auto t0 = ToolBench::Clock::now();
            b.move(grab);
            b.press(grab);
            // The first step is the one that builds the extrusion (a step
            // that stays on the grab pixel moves nothing).
            for (int i = 1; i <= 40; ++i) {
                const QPoint p = grab + (far - grab) * (i / 40.0);
                const bool building = !extrude->isExtruded();
                const double ms = b.move(p, Qt::LeftButton);
                (building && extrude->isExtruded() ? first : later).ms.push_back(ms);
            }
            if (r == 0) {
                // The rays Crawl casts: every new vertex along its normal.
                for (const LcExtrude::VertexRecord& record : extrude->getVertexRecords()) {
                    if (record.newVertex < 0 || record.newVertex >= int(mesh->vertices.size()))
                        continue;
                    Point3 d = record.normal;
                    d.normalize();
                    crawlRays.emplace_back(mesh->vertices[size_t(record.newVertex)].position, d);
                }
            }
            releases.ms.push_back(b.release(far));
            full.ms.push_back(msSince(t0));
            if (r == 0)
                std::printf("    %d step(s) pushed (\"%s\"), %zu new vertices\n", undo->index() - before,
                            undo->index() > before ? undo->text(undo->index() - 1).toUtf8().constData() : "none",
                            extrude->getVertexRecords().size());
            while (undo->index() > before)
                undo->undo();
            // The undo leaves the old loops selected: the frame comes back.
            b.chooseTool("Extrude");
        }
        first.print("extrude first drag step", 50.0, 50.0);
        later.print("extrude later drag steps (Crawl)");
        releases.print("extrude release (its step)", 1e9, 1e9);
        full.print("  (whole drag, 40 steps)", 1e9, 1e9);
        std::printf("  peers on the Crawl projection rays of one step:\n");
        rayPeers(b.scene, embree, crawlRays, true, "Crawl rays (both ways)");
        b.noTool();
    } else if (!brushMaskOnly) {
        std::printf("  extrude: %s\n", extrude ? "no manipulator on the selected borders" : "no Extrude tool");
    }
    if (brushMask) {
        for (LcMesh::Edge& edge : mesh->edges)
            edge.selected = 0;
        mesh->generateRenderData();
        b.resetView();
        bench::brushMaskRows(b, reference, mesh, moves, choice);
    }
    printLoad("at the end");
    return 0;
}
