// Response of the Cut, Slide, Circle and Shell tools in the real window over
// the bunny refined to about 4.4M triangles with a quad work mesh of about
// 100k faces laid on it along rays towards its middle (a band removed, so it
// has open borders; laid by closest points instead, rows of it collapse onto
// single points of the scan and no cut joins them):
//  - Cut, lines mode: presses whose multisplit crosses about 40 faces; free
//    hand: strokes of 2-pixel moves with the button held, each from a press
//    on an edge; applying an open path of at least 400 points (Return),
//    then its undo;
//  - Slide: drag moves on about 2,000 selected loop points, the release
//    that lays them onto the surface, and the undo with its chain rebuild;
//  - Circle: moves at 64 divisions x 32 steps (2,049 view rays a move);
//  - Shell: right-drag offset changes in surface-following mode on a part
//    of about 10k vertices (a second work mesh made the same way);
//  - the rays of Circle and Shell cast one by one through our hierarchy and
//    through Embree 3's rtcIntersect1 (Shell's rays go both ways: Embree
//    casts each twice), with the ratio; Shell's own data-parallel offset
//    pass beside them.
// Goals: moves and presses median <= 16 ms, p99 <= 50 ms; apply and rebuild
// <= 50 ms; ray time <= 3x Embree's.
//
//   cut_tools_bench [--quick] [--only circle|slide|cut|shell]
//     --quick: a fifth of the events (free hand: 4 strokes of 50 moves,
//     else of 250), one frame a frame row, and the bunny
//     refined twice (ZV_TOOL_BENCH_SUBDIVISIONS=3 keeps the 4.4M one);
//     --only: that tool alone
//
// Needs an X display with OpenGL; says "skipped" without one.

#include "support/ToolBench.h"

#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "tools/circle/LcCircle.h"
#include "tools/cut/LcCut.h"
#include "tools/shell/LcShell.h"
#include "tools/slide/LcSlide.h"

#include <QAbstractButton>
#include <QUndoStack>

#include <embree3/rtcore.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

using bench::EventTimes;
using bench::ToolBench;
using bench::msSince;
using bench::setOption;
using bench::Span;
using bench::spanAt;
using Clock = std::chrono::steady_clock;

// The reference mesh as an Embree scene (copied buffers).
struct EmbreePeer
{
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    explicit EmbreePeer(const LcReferenceMesh& reference)
    {
        device = rtcNewDevice(nullptr);
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                             3 * sizeof(float), reference.vertexCount));
        std::memcpy(v, reference.positions.get(), size_t(reference.vertexCount) * 3 * sizeof(float));
        auto* t = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                3 * sizeof(uint32_t), reference.triangleCount));
        for (uint32_t i = 0; i < reference.triangleCount; ++i)
            for (int c = 0; c < 3; ++c)
                t[3 * size_t(i) + size_t(c)] = reference.triangles[i].cornerVertices[c];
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
    // Nearest hit along the ray within [tMin, tMax]; its distance or -1.
    float cast(const Point3& origin, const Point3& direction, float tMin, float tMax) const
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh;
        rh.ray.org_x = origin.x;
        rh.ray.org_y = origin.y;
        rh.ray.org_z = origin.z;
        rh.ray.dir_x = direction.x;
        rh.ray.dir_y = direction.y;
        rh.ray.dir_z = direction.z;
        rh.ray.tnear = std::max(0.0f, tMin);
        rh.ray.tfar = tMax;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.ray.flags = 0;
        rh.ray.time = 0.0f;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
        return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1.0f : rh.ray.tfar;
    }
};

void printRatio(const char* label, double ours, double peer, double goal)
{
    std::printf("  %-34s ours %8.3f ms  Embree %8.3f ms  ratio %5.2f  (goal <= %g)%s\n", label, ours, peer,
                ours / peer, goal, ours / peer <= goal ? "" : "  MISSED");
    std::fflush(stdout);
}

void printOnce(const char* label, double ms, double goal)
{
    std::printf("  %-34s %8.3f ms  (goal <= %g)%s\n", label, ms, goal, ms <= goal ? "" : "  MISSED");
    std::fflush(stdout);
}

// A vertex of the mesh that faces the camera, nearest the viewport's middle.
int frontVertexNearMiddle(ToolBench& b, LcMesh* mesh, const std::vector<int32_t>& among = {})
{
    const QPoint middle(b.viewport->width() / 2, b.viewport->height() / 2);
    Point3 eye, direction;
    int best = -1;
    long bestDistance = std::numeric_limits<long>::max();
    auto consider = [&](int v) {
        const LcMesh::Vertex& vertex = mesh->vertices[size_t(v)];
        const QPoint p = b.pixelOf(vertex.position);
        if (!b.onScreen(p))
            return;
        b.scene->unprojectScreenPoint(p.x(), p.y(), eye, direction);
        if (vertex.normal.dot(direction) > -0.3f)
            return;
        const long d = long(p.x() - middle.x()) * (p.x() - middle.x()) + long(p.y() - middle.y()) * (p.y() - middle.y());
        if (d < bestDistance) {
            bestDistance = d;
            best = v;
        }
    };
    if (among.empty()) {
        for (int v = 0; v < int(mesh->vertices.size()); v += 7)
            consider(v);
    } else {
        for (int v : among)
            consider(v);
    }
    return best;
}

// The floor of a lines-mode press: one bare pass over the mesh's edges
// meeting the cutting plane (a press visits every edge once), in ms.
double edgePlaneFloor(const LcMesh* mesh, const Point3& planePoint, const Point3& planeNormal)
{
    const auto t0 = Clock::now();
    size_t crossed = 0;
    for (const LcMesh::Edge& e : mesh->edges) {
        const float da = (mesh->vertices[size_t(e.vertex0)].position - planePoint).dot(planeNormal);
        const float db = (mesh->vertices[size_t(e.vertex1)].position - planePoint).dot(planeNormal);
        crossed += (da <= 0.0f) != (db <= 0.0f);
    }
    const double ms = msSince(t0);
    static volatile size_t sink = 0;
    sink = sink + crossed;
    return ms;
}

// Vertices of a mesh that lie on the same spot as another vertex, and its
// edges of zero length: what a closest-point projection leaves where many
// grid points share one nearest point of the scan (a convex corner).
void printCollapse(const char* label, const LcMesh* mesh)
{
    size_t zeroEdges = 0;
    for (const LcMesh::Edge& e : mesh->edges)
        zeroEdges += mesh->vertices[size_t(e.vertex0)].position == mesh->vertices[size_t(e.vertex1)].position;
    std::printf("%s: %zu faces, %zu vertices, %zu edges of zero length\n", label, mesh->faces.size(),
                mesh->vertices.size(), zeroEdges);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bool quick = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
    }
    auto runs = [&only](const char* tool) { return only.empty() || only == tool; };
    const int events = quick ? 40 : 200;
    // A frame of the 4.4M-triangle scan takes seconds under software
    // OpenGL: the quick run draws one a row.
    const int frames = quick ? 1 : 3;
    ToolBench b;
    if (!b.open("cut_tools_bench"))
        return 0;
    std::printf("Cut, Slide, Circle and Shell tools\n");
    std::FILE* up = popen("uptime", "r");
    if (up) {
        char line[256];
        if (std::fgets(line, sizeof line, up))
            std::printf("load: %s", line);
        pclose(up);
    }
    // --quick: the bunny refined twice (about 1.1M triangles), so the load
    // fits a short run; the full run takes the 4.4M refinement.
    LcReferenceMesh* reference = b.loadBunnyReference(quick ? 2 : 3);
    if (!reference)
        return 0;
    std::printf("reference: %u triangles\n", reference->triangleCount);
    const EmbreePeer embree(*reference);
    LcMesh* work = b.importMesh(QStringLiteral("work"),
                                 bench::quadMeshOnReference(reference, 129, 0.04f, bench::Landing::TowardsCentre));
    if (!work) {
        std::printf("no work mesh; skipped\n");
        return 0;
    }
    printCollapse("work mesh", work);
    b.resetView();
    const int h = b.viewport->height();

    // --- Circle --------------------------------------------------------------
    if (runs("circle")) {
        auto* circle = dynamic_cast<LcCircle*>(b.chooseTool(QStringLiteral("Circle")));
        const Span s = spanAt(b, h / 2);
        if (circle && s.ok()) {
            circle->setIntValue(QStringLiteral("circle_numDivisions"), 64);
            circle->setIntValue(QStringLiteral("circle_geoSteps"), 32);
            setOption(circle, "circle_enableGeo", true);
            const QPoint centre((s.left + s.right) / 2, s.y);
            b.move(centre);
            b.press(centre);
            EventTimes moves;
            for (int i = 0; i < events; ++i) {
                const int r = 30 + (i * 7) % 50;
                moves.ms.push_back(b.move(centre + QPoint(r, i % 5), Qt::LeftButton));
            }
            b.release(centre + QPoint(60, 0));
            size_t rays = 1;
            for (const auto& ring : circle->rings)
                rays += ring.size();
            std::printf("Circle, %zu rings, %zu rays a move\n", circle->rings.size(), rays);
            moves.print("circle moves (64 x 32)");
            // The same view rays, through our hierarchy and through Embree.
            std::vector<LcRay> list;
            for (const auto& ring : circle->rings)
                for (const LcCircle::RingPoint& p : ring) {
                    LcRay ray;
                    b.scene->fillScreenRay(int(p.window[0]), b.scene->flipY(int(p.window[1])), ray);
                    list.push_back(ray);
                }
            EventTimes ours, peer;
            int hitsOurs = 0, hitsPeer = 0;
            for (int k = 0; k < 15; ++k) {
                hitsOurs = hitsPeer = 0;
                auto t0 = Clock::now();
                for (const LcRay& ray : list) {
                    LcRayHit hit;
                    hitsOurs += b.scene->intersectReferenceMeshes(ray, hit, false, false, true);
                }
                ours.ms.push_back(msSince(t0));
                t0 = Clock::now();
                for (const LcRay& ray : list)
                    hitsPeer += embree.cast(ray.origin, ray.direction, ray.tMin, ray.tMax) >= 0.0f;
                peer.ms.push_back(msSince(t0));
            }
            std::printf("  %zu rays, hits: ours %d, Embree %d\n", list.size(), hitsOurs, hitsPeer);
            printRatio("circle rays", ours.median(), peer.median(), 3.0);
            circle->onButtonClicked(QStringLiteral("circle_reset"));
        } else {
            std::printf("Circle: no tool or no reference under the middle row; skipped\n");
        }
        b.noTool();
    }

    // --- Slide ---------------------------------------------------------------
    if (runs("slide")) {
        for (auto& e : work->edges)
            e.selected = 0;
        // Loops from seeds spread over the mesh until about 2,000 points.
        const size_t stride = std::max<size_t>(1, work->edges.size() / 97);
        for (size_t seed = 0; seed < work->edges.size(); seed += stride) {
            size_t count = 0;
            std::vector<char> on(work->vertices.size(), 0);
            for (const auto& e : work->edges)
                if (e.selected)
                    on[size_t(e.vertex0)] = on[size_t(e.vertex1)] = 1;
            for (char c : on)
                count += c != 0;
            if (count >= 2000)
                break;
            work->edges[seed].selected = 1;
            work->selectEdgeLoops(false);
        }
        auto* slide = dynamic_cast<LcSlide*>(b.chooseTool(QStringLiteral("Slide")));
        if (slide && !slide->points.empty()) {
            std::printf("Slide, %zu points in %zu chains\n", slide->points.size(), slide->chains.size());
            std::vector<int32_t> pointVertices;
            for (const auto& p : slide->points)
                pointVertices.push_back(p.vertex);
            const int v = frontVertexNearMiddle(b, work, pointVertices);
            if (v >= 0) {
                const QPoint at = b.pixelOf(work->vertices[size_t(v)].position);
                const QPoint end = at + QPoint(5, 3);
                // Whole gestures in a row: press on a chain point, drag,
                // release (the loop laid onto the surface, one step), undo.
                EventTimes moves, releases, undos;
                size_t dragged = 0, laid = 0, restored = 0;
                const int gestures = quick ? 3 : 7;
                for (int g = 0; g < gestures; ++g) {
                    b.move(at + QPoint(1, 0));
                    b.move(at);
                    const int hoveredVertex = slide->hoverVertex, hoveredEdge = slide->hoverEdge;
                    b.press(at);
                    // A press that picks no chain point (an edge, or nothing,
                    // under the pointer) slides nothing: its release and the
                    // undo after it would time frames and an older step.
                    if (slide->activePoint < 0) {
                        std::printf("  the press picked no chain point (hover vertex %d, edge %d): release and "
                                    "undo not measured\n",
                                    hoveredVertex, hoveredEdge);
                        b.release(at);
                        break;
                    }
                    for (int i = 0; i < events; ++i)
                        moves.ms.push_back(b.move(at + QPoint((i % 20) - 10, (i % 14) - 7), Qt::LeftButton));
                    // The drag ends away from the press, so the release lays
                    // the loop somewhere new.
                    b.move(end, Qt::LeftButton);
                    dragged = 0;
                    for (const auto& p : slide->points)
                        dragged += !(p.slidPosition == p.position);
                    std::vector<Point3> positionsBefore;
                    for (int32_t pv : pointVertices)
                        positionsBefore.push_back(work->vertices[size_t(pv)].position);
                    const int stepsBefore = b.window->undoStack->index();
                    // The push inside the release and the undo each have the
                    // window draw one whole frame at once: the tool's share
                    // is timed without it, and the frame apart below. The
                    // viewport takes no pointer events while frames are
                    // held, so the tool hears the release straight; the
                    // window's release follows untimed.
                    {
                        LcInterfaceBlocker noFrame(b.window->interface, LcInterfaceBlocker::Repaint);
                        const auto t0 = Clock::now();
                        slide->leftButtonReleased(end.x(), end.y());
                        releases.ms.push_back(msSince(t0));
                    }
                    b.release(end);
                    laid = 0;
                    for (size_t k = 0; k < pointVertices.size(); ++k)
                        laid += !(work->vertices[size_t(pointVertices[k])].position == positionsBefore[k]);
                    const QUndoStack* stack = b.window->undoStack;
                    if (stack->index() != stepsBefore + 1 || stack->text(stepsBefore) != QLatin1String("Slide Edges")) {
                        std::printf("  the release pushed no \"Slide Edges\": undo not measured\n");
                        break;
                    }
                    {
                        LcInterfaceBlocker noFrame(b.window->interface, LcInterfaceBlocker::Repaint);
                        const auto t0 = Clock::now();
                        b.window->undoStack->undo();
                        undos.ms.push_back(msSince(t0));
                    }
                    restored = 0;
                    for (size_t k = 0; k < pointVertices.size(); ++k)
                        restored += work->vertices[size_t(pointVertices[k])].position == positionsBefore[k];
                }
                moves.print("slide drag moves");
                if (!releases.ms.empty()) {
                    std::printf("  %d gestures; the last: %zu of %zu points dragged off their place, %zu vertices "
                                "laid elsewhere\n",
                                int(releases.ms.size()), dragged, pointVertices.size(), laid);
                    printOnce("slide release (lay onto surface)", releases.median(), 50.0);
                }
                if (!undos.ms.empty()) {
                    std::printf("  undo: %zu of %zu vertices back, %zu slide points again\n", restored,
                                pointVertices.size(), slide->points.size());
                    printOnce("slide undo with chain rebuild", undos.median(), 50.0);
                }
                std::printf("  %-34s %8.3f ms  (the window's own, after the release and after the undo)\n",
                            "one viewport frame", b.frameMs(frames));
                EventTimes rebuild;
                for (int k = 0; k < 9; ++k) {
                    const auto t0 = Clock::now();
                    slide->rebuildChains();
                    rebuild.ms.push_back(msSince(t0));
                }
                printOnce("slide chain rebuild alone", rebuild.median(), 50.0);
            } else {
                std::printf("  no chain point faces the camera; skipped\n");
            }
        } else {
            std::printf("Slide: no points; skipped\n");
        }
        for (auto& e : work->edges)
            e.selected = 0;
        b.noTool();
    }

    // --- Cut -----------------------------------------------------------------
    if (runs("cut")) {
        auto* cut = dynamic_cast<LcCut*>(b.chooseTool(QStringLiteral("Cut")));
        if (cut) {
            setOption(cut, "cut_lines", true);
            // Presses about 40 faces apart along rows of the view.
            EventTimes presses, floor;
            int idlePicked = 0, idleUnpicked = 0;
            size_t crossed = 0;
            int counted = 0;
            for (int row = 0; row < 8 && int(presses.ms.size()) < events / 4; ++row) {
                const Span s = spanAt(b, h / 3 + row * h / 24);
                if (!s.ok())
                    continue;
                cut->onButtonClicked(QStringLiteral("cut_reset"));
                // Inside the outline: at the outline the work mesh's faces
                // are seen edge-on.
                const int step = std::max(8, (s.right - s.left) / 6);
                for (int x = s.left + step / 2; x < s.right - step / 2; x += step) {
                    const QPoint at(x, s.y);
                    b.move(at);
                    const size_t before = cut->path.size();
                    const bool picked = cut->hoverVertex >= 0 || cut->hoverEdge >= 0;
                    presses.ms.push_back(b.press(at));
                    b.release(at);
                    if (before > 0)
                        floor.ms.push_back(edgePlaneFloor(work, cut->planePoint, cut->planeNormal));
                    // A press that adds nothing: with nothing under the
                    // pointer it is the bench's aim; with a vertex or edge
                    // picked it is the tool's path building.
                    if (before > 0 && cut->path.size() == before)
                        ++(picked ? idlePicked : idleUnpicked);
                    if (before > 0) {
                        crossed += cut->path.size() - before;
                        ++counted;
                    }
                }
            }
            cut->onButtonClicked(QStringLiteral("cut_reset"));
            std::printf("Cut, lines: %zu presses, %.1f path points added a press\n", presses.ms.size(),
                        counted ? double(crossed) / counted : 0.0);
            std::printf("  presses after the first that added no point: %d with a vertex or edge picked, "
                        "%d with none\n",
                        idlePicked, idleUnpicked);
            presses.print("cut presses (multisplit)");
            std::printf("  %-34s ours %8.3f ms  one pass over the edges %8.3f ms  ratio %5.2f\n",
                        "cut press beside its floor", presses.median(), floor.median(),
                        floor.median() > 0.0 ? presses.median() / floor.median() : 0.0);
            std::printf("  %-34s %8.3f ms  (drawn after the event, not inside it)\n", "one viewport frame",
                        b.frameMs(frames));
            std::fflush(stdout);

            // A path of at least 400 points: presses along rows of the view,
            // back and forth, inside the outline.
            for (int row = 0; row < 24 && cut->path.size() < 400; ++row) {
                const Span s = spanAt(b, h / 3 + row * h / 48);
                if (!s.ok())
                    continue;
                const int step = std::max(8, (s.right - s.left) / 8);
                for (int k = 1; k < 8; ++k) {
                    const int x = row % 2 ? s.right - k * step : s.left + k * step;
                    const QPoint at(x, s.y);
                    b.move(at);
                    b.press(at);
                    b.release(at);
                }
            }
            const size_t pathSize = cut->path.size();
            const size_t facesBefore = work->faces.size();
            const int stepsBefore = b.window->undoStack->index();
            double apply = 0.0;
            {
                // The window repaints the viewport at once when the undo
                // index changes: that frame is printed apart above.
                LcInterfaceBlocker noFrame(b.window->interface, LcInterfaceBlocker::Repaint);
                const auto t0 = Clock::now();
                cut->returnPressed();
                apply = msSince(t0);
            }
            std::printf("Cut apply: %zu path points, faces %zu -> %zu\n", pathSize, facesBefore,
                        work->faces.size());
            if (b.window->undoStack->index() != stepsBefore + 1) {
                std::printf("  cut apply pushed no step: apply and undo not measured\n");
            } else {
                printOnce("cut apply", apply, 50.0);
                LcInterfaceBlocker noFrame(b.window->interface, LcInterfaceBlocker::Repaint);
                const auto t0 = Clock::now();
                b.window->undoStack->undo();
                printOnce("cut undo", msSince(t0), 50.0);
            }

            // Free hand: strokes with the button held, two pixels a move as a
            // steady hand draws them (the work mesh's faces are a few pixels
            // wide in this view), each from a press on an edge (a press off
            // every edge starts no stroke). The path is dropped before the
            // release, which so applies nothing; only a step the release did
            // push is undone (an older one would take the work mesh away).
            setOption(cut, "cut_freeHand", true);
            EventTimes moves;
            const int strokeMoves = quick ? 50 : 250;
            const int pixelsAMove = 2;
            size_t added = 0;
            int strokes = 0;
            double slowest = 0.0;
            int slowestRow = -1, slowestMove = -1;
            for (int row = 0; row < 4; ++row) {
                const Span s = spanAt(b, h / 2 + row * h / 30);
                if (!s.ok())
                    continue;
                QPoint from(s.left + 6, s.y);
                for (int x = s.left + 6; x < (s.left + s.right) / 2; ++x) {
                    from = QPoint(x, s.y);
                    b.move(from);
                    if (cut->hoverEdge >= 0)
                        break;
                }
                if (cut->hoverEdge < 0)
                    continue;
                b.press(from);
                const size_t pathBefore = cut->path.size();
                for (int i = 1; i <= strokeMoves; ++i) {
                    const QPoint at(std::min(from.x() + pixelsAMove * i, s.right - 6), s.y + (i / 7) % 3 - 1);
                    moves.ms.push_back(b.move(at, Qt::LeftButton));
                    if (moves.ms.back() > slowest) {
                        slowest = moves.ms.back();
                        slowestRow = row;
                        slowestMove = i;
                    }
                }
                added += cut->path.size() - pathBefore;
                ++strokes;
                cut->onButtonClicked(QStringLiteral("cut_reset"));
                const int stepsBefore = b.window->undoStack->index();
                b.release(QPoint(s.right - 6, s.y));
                if (b.window->undoStack->index() > stepsBefore)
                    b.window->undoStack->undo();
            }
            std::printf("Cut, free hand: %d strokes of %d moves, %d pixels a move, %.1f path points a stroke\n",
                        strokes, strokeMoves, pixelsAMove, strokes ? double(added) / strokes : 0.0);
            std::printf("  slowest move: %.3f ms (stroke on row %d, move %d)\n", slowest, slowestRow, slowestMove);
            moves.print("cut free-hand moves");
        }
        b.noTool();
    }

    // --- Shell ---------------------------------------------------------------
    if (runs("shell")) {
        LcMesh* part = b.importMesh(QStringLiteral("part"),
                                     bench::quadMeshOnReference(reference, 58, 0.04f, bench::Landing::TowardsCentre));
        if (part)
            printCollapse("shell part", part);
        auto* shell = part ? dynamic_cast<LcShell*>(b.chooseTool(QStringLiteral("Shell"))) : nullptr;
        const int v = part ? frontVertexNearMiddle(b, part) : -1;
        if (shell && v >= 0) {
            setOption(shell, "shell_uniform", false);
            const QPoint at = b.pixelOf(part->vertices[size_t(v)].position);
            b.move(at + QPoint(1, 0));
            b.move(at);
            b.press(at);
            b.release(at);
            std::printf("Shell, part of %zu vertices (mesh %zu)\n", shell->shellCopy.vertices.size(),
                        part->vertices.size());
            shell->setFloatValue(QStringLiteral("shell_increment"), 0.01f);
            b.press(at, Qt::RightButton);
            EventTimes moves;
            for (int i = 1; i <= events; ++i)
                moves.ms.push_back(b.move(at + QPoint(i % 40, 0), Qt::RightButton));
            b.release(at, Qt::RightButton);
            moves.print("shell right-drag offsets");

            const size_t n = shell->shellCopy.vertices.size();
            EventTimes ours, peer, pass;
            for (int k = 0; k < 9; ++k) {
                auto t0 = Clock::now();
                for (size_t i = 0; i < n; ++i) {
                    const LcMesh::Vertex& vertex = shell->shellCopy.vertices[i];
                    LcRay ray(vertex.position - vertex.normal * shell->offset, shell->shellDirections[i]);
                    LcRayHit hit;
                    b.scene->intersectReferenceMeshes(ray, hit, true, false, true);
                }
                ours.ms.push_back(msSince(t0));
                t0 = Clock::now();
                for (size_t i = 0; i < n; ++i) {
                    const LcMesh::Vertex& vertex = shell->shellCopy.vertices[i];
                    const Point3 o = vertex.position - vertex.normal * shell->offset;
                    embree.cast(o, shell->shellDirections[i], 0.0f, std::numeric_limits<float>::infinity());
                    embree.cast(o, shell->shellDirections[i] * -1.0f, 0.0f, std::numeric_limits<float>::infinity());
                }
                peer.ms.push_back(msSince(t0));
                t0 = Clock::now();
                shell->computeOffset();
                pass.ms.push_back(msSince(t0));
            }
            printRatio("shell rays, one by one", ours.median(), peer.median(), 3.0);
            printRatio("shell offset pass (data-parallel)", pass.median(), peer.median(), 3.0);
        } else {
            std::printf("Shell: no part facing the camera; skipped\n");
        }
        b.noTool();
    }
    std::FILE* upEnd = popen("uptime", "r");
    if (upEnd) {
        char line[256];
        if (std::fgets(line, sizeof line, upEnd))
            std::printf("load at the end: %s", line);
        pclose(upEnd);
    }
    // Taking down the window with the 4.4M-triangle scan and its hierarchy
    // takes longer than some rows: the figures are out, so the process ends
    // here.
    std::fflush(stdout);
    std::_Exit(0);
}
