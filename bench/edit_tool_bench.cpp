// Response of the Edit tool in the real window over the bunny refined to
// about 4.4M triangles, with a quad work mesh of about 100k faces on it:
//  - hover moves;
//  - a single-vertex drag whose soft selection reaches about 5k vertices;
//  - move and rotate drags of 10k selected vertices with soft selection
//    and symmetric transform on;
//  - a marquee release selecting about 100k vertices with back faces on,
//    symmetric selection off and on (the release whole: selection pass,
//    undo step and render data), and the counterpart trees the pass after
//    a change of the mesh makes, beside one tree each made on one core;
//  - a selection-brush stroke;
// each event timed from dispatch until the viewport has handled it. Beside
// them, in the same run: the soft-selection recompute against a nanoflann
// floor (a k-d tree over the selected vertices and a radius search from
// every other vertex), the symmetric vertex map against the scan it
// replaced (timed on a sample and scaled), and a bare loop projecting the
// vertices to the window.
// Goals: moves median <= 16 ms and p99 <= 50 ms; the marquee's selection
// pass <= 16 ms with symmetric selection off and <= 50 ms with it on; soft
// selection <= 2x the floor.
//
//   edit_tool_bench [--quick] [--rows hover,drag,soft,map,move,marquee,trees,brush,project]
//   (--quick: a tenth of the moves; --rows: only those rows)
//
// Needs an X display with OpenGL; says "skipped" without one.

#include "support/ToolBench.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "tools/simpleedit/LcEditMirrorLookup.h"
#include "tools/simpleedit/LcSimpleEdit.h"

#include <QAbstractButton>
#include <QSpinBox>
#include <QUndoStack>

#include <nanoflann.hpp>
#include <tbb/global_control.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using bench::EventTimes;
using bench::ToolBench;
using bench::msSince;
using bench::setOption;
using bench::setSpin;

// The k vertices whose window positions lie nearest the viewport's centre.
std::vector<int> nearestToCentre(ToolBench& b, LcMesh* mesh, size_t k)
{
    const QPoint c(b.viewport->width() / 2, b.viewport->height() / 2);
    std::vector<std::pair<int, int>> order;
    for (size_t v = 0; v < mesh->vertices.size(); ++v) {
        const QPoint p = b.pixelOf(mesh->vertices[v].position);
        order.push_back({(p - c).manhattanLength(), int(v)});
    }
    k = std::min(k, order.size());
    std::partial_sort(order.begin(), order.begin() + long(k), order.end());
    std::vector<int> out;
    for (size_t i = 0; i < k; ++i)
        out.push_back(order[i].second);
    return out;
}

void selectOnly(LcMesh* mesh, const std::vector<int>& list)
{
    for (LcMesh::Vertex& v : mesh->vertices)
        v.selected = 0;
    for (LcMesh::Edge& e : mesh->edges)
        e.selected = 0;
    for (LcMesh::Face& f : mesh->faces)
        f.selected = 0;
    for (int v : list)
        mesh->vertices[size_t(v)].selected = 1;
    mesh->generateRenderData();
}

int softCount(const LcSimpleEdit* tool)
{
    int n = 0;
    for (int s : tool->softSource)
        n += s != -1;
    return n;
}

// The first pixel on a circle around the centre whose hit test finds the handle.
bool findHandle(ToolBench& b, LcSimpleEdit* tool, int handle, QPoint& at)
{
    const int cx = tool->centreWindow[0], cy = b.viewport->height() - tool->centreWindow[1];
    for (int r = 0; r < 300; ++r)
        for (int k = 0; k < 16; ++k) {
            const double a = 2.0 * 3.14159265 * k / 16;
            const QPoint p(cx + int(std::lround(r * std::cos(a))), cy + int(std::lround(r * std::sin(a))));
            tool->hitTestManipulator(p.x(), p.y());
            if (tool->hoveredHandle == handle) {
                at = p;
                return true;
            }
        }
    return false;
}

// Drag from `from` along a path of `steps` moves; the moves' times are added.
void drag(ToolBench& b, QPoint from, QPoint delta, int steps, EventTimes& times, bool circle = false)
{
    b.move(from);
    b.press(from);
    for (int i = 1; i <= steps; ++i) {
        QPoint p;
        if (circle) {
            const double a = 2.0 * 3.14159265 * i / steps;
            p = from + QPoint(int(delta.x() * std::sin(a)), int(delta.x() * (1.0 - std::cos(a))));
        } else {
            p = from + delta * (double(i) / steps);
        }
        times.ms.push_back(b.move(p, Qt::LeftButton));
    }
    // The release is not timed: the whole frame its step draws is left out.
    const bench::FramesSkipped noFrame(b.viewport);
    b.release(from + (circle ? QPoint() : delta));
}

void undoLast(ToolBench& b, int before)
{
    const bench::FramesSkipped noFrame(b.viewport);
    QUndoStack* undo = b.window->undoStack;
    while (undo->index() > before)
        undo->undo();
    b.settle();
}

struct Cloud
{
    std::vector<float> points;
    size_t kdtree_get_point_count() const { return points.size() / 3; }
    float kdtree_get_pt(uint32_t i, size_t d) const { return points[size_t(3) * i + d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3, uint32_t>;

}  // namespace

int main(int argc, char** argv)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    bool quick = false;
    // --rows takes a comma-separated list of the rows to run (hover, drag,
    // soft, map, move, marquee, trees, brush, project); all by default.
    std::string rows = "hover,drag,soft,map,move,marquee,trees,brush,project";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc)
            rows = argv[++i];
    }
    auto want = [&](const char* row) { return ("," + rows + ",").find("," + std::string(row) + ",") != std::string::npos; };
    int appArgc = 1;
    QApplication app(appArgc, argv);
    const int moves = quick ? 200 : 2000;

    ToolBench b;
    if (!b.open("edit_tool_bench"))
        return 0;
    LcReferenceMesh* reference = b.loadBunnyReference();
    if (!reference) {
        std::printf("edit_tool_bench: the bunny did not load; skipped\n");
        return 0;
    }
    LcMesh* mesh = b.importMesh("work100k", bench::quadMeshOnReference(reference, 129));
    if (!mesh) {
        std::printf("edit_tool_bench: the work mesh did not import\n");
        return 1;
    }
    std::printf("reference: %u triangles; work mesh: %zu faces, %zu vertices\n", reference->getTriangleCount(),
                mesh->faces.size(), mesh->vertices.size());
    b.resetView();
    // The frames the event loop would draw between events are left out of
    // the run (a frame of the refined scan takes seconds in software
    // OpenGL); the marquee rows that time the release and the step with the
    // window's frame let it through.
    std::optional<bench::FramesSkipped> framesSkipped;
    framesSkipped.emplace(b.viewport);
    b.window->globalPreferences->setBool("symmetry", true);
    b.scene->symmetry = true;
    b.scene->selectSymmetryPlane("x");
    auto* tool = dynamic_cast<LcSimpleEdit*>(b.chooseTool("SimpleEdit"));
    if (!tool) {
        std::printf("edit_tool_bench: no Edit tool\n");
        return 1;
    }
    const int w = b.viewport->width(), h = b.viewport->height();
    QUndoStack* undo = b.window->undoStack;
    std::printf("\nmoves (%d of each kind):\n", moves);

    // Hover over the middle half of the view.
    if (want("hover")) {
        EventTimes hover;
        for (int i = 0; i < moves; ++i)
            hover.ms.push_back(b.move(QPoint(w / 4 + (i * 37) % (w / 2), h / 4 + (i * 53) % (h / 2))));
        hover.print("hover");
    }

    // The selection-brush stroke and the marquees run before the drags, so
    // that a run cut short by a time limit still prints them.
    if (want("brush") && setOption(tool, "simpleEdit_selectModeBrush", true)) {
        EventTimes stroke;
        for (int k = 0; int(stroke.ms.size()) < moves; ++k) {
            const int before = undo->index();
            drag(b, QPoint(w / 3, h / 3 + (k * 13) % (h / 3)), QPoint(w / 3, 0), 100, stroke);
            undoLast(b, before);
        }
        stroke.print("selection-brush stroke");
        setOption(tool, "simpleEdit_selectModeRectangle", true);
    }

    // Marquee releases over the whole view (about every vertex), back faces on.
    setOption(tool, "simpleEdit_backFaces", true);
    for (bool sym : {false, true}) {
        if (!want("marquee"))
            break;
        setOption(tool, "simpleEdit_symSelect", sym);
        EventTimes releases, passes, freshPasses, steps, renders;
        size_t selected = 0;
        for (int r = 0; r < (quick ? 2 : 5); ++r) {
            selectOnly(mesh, {});
            const int before = undo->index();
            const QPoint from(2, 2), to(w - 3, h - 3);
            b.move(from);
            b.press(from);
            for (int i = 1; i <= 10; ++i)
                b.move(from + (to - from) * (i / 10.0), Qt::LeftButton);
            framesSkipped.reset();
            const double release = b.release(to);
            releases.ms.push_back(release);
            selected = size_t(std::count_if(mesh->vertices.begin(), mesh->vertices.end(),
                                            [](const LcMesh::Vertex& v) { return v.selected != 0; }));
            // The step the release pushed, again through the window on the
            // same mesh in the same state: the push, its capture and the
            // frame the window draws for a new undo index.
            auto t0 = ToolBench::Clock::now();
            mesh->pushUndoCommand(QStringLiteral("Marquee"));
            steps.ms.push_back(msSince(t0));
            framesSkipped.emplace(b.viewport);
            t0 = ToolBench::Clock::now();
            mesh->generateRenderData();
            renders.ms.push_back(msSince(t0));
            // The selection pass alone: the same marquee on the same mesh,
            // with the step and the frames held back (the render data it
            // rebuilds at its end is taken off).
            const int start[2] = {tool->marqueeStart[0], tool->marqueeStart[1]};
            const int end[2] = {tool->marqueeEnd[0], tool->marqueeEnd[1]};
            undoLast(b, before);
            {
                LcInterfaceBlocker held(b.window->interface, LcInterfaceBlocker::Undo | LcInterfaceBlocker::Repaint);
                std::copy(start, start + 2, tool->marqueeStart);
                std::copy(end, end + 2, tool->marqueeEnd);
                t0 = ToolBench::Clock::now();
                tool->marqueeSelectRectangle(false);
                const double pass = msSince(t0);
                // A held-back push still captures its step: timed again alone.
                t0 = ToolBench::Clock::now();
                { LcMeshUndoCommand capture(QStringLiteral("Marquee"), mesh->objectId, mesh->connection); }
                passes.ms.push_back(std::max(0.0, pass - msSince(t0) - renders.ms.back()));
            }
            undoLast(b, before);
            if (sym) {
                // The first marquee after the mesh changed: the counterpart
                // trees are made again inside the pass.
                LcInterfaceBlocker held(b.window->interface, LcInterfaceBlocker::Undo | LcInterfaceBlocker::Repaint);
                std::copy(start, start + 2, tool->marqueeStart);
                std::copy(end, end + 2, tool->marqueeEnd);
                tool->mirrorLookup.reset();
                t0 = ToolBench::Clock::now();
                tool->marqueeSelectRectangle(false);
                const double pass = msSince(t0);
                t0 = ToolBench::Clock::now();
                { LcMeshUndoCommand capture(QStringLiteral("Marquee"), mesh->objectId, mesh->connection); }
                freshPasses.ms.push_back(std::max(0.0, pass - msSince(t0) - renders.ms.back()));
            }
            undoLast(b, before);
        }
        char label[96];
        std::snprintf(label, sizeof label, "marquee release, symSelect %s", sym ? "on" : "off");
        releases.print(label, 1e9, 1e9);
        std::snprintf(label, sizeof label, "  selection pass, symSelect %s", sym ? "on" : "off");
        passes.print(label, sym ? 50.0 : 16.0, 1e9);
        if (sym)
            freshPasses.print("  pass after a mesh change (trees made)", 50.0, 1e9);
        steps.print("  undo step pushed, window's frame", 1e9, 1e9);
        renders.print("  render data", 1e9, 1e9);
        std::printf("    (%zu vertices selected; the pass is the same marquee again with the step and\n"
                    "     frames held back, less its step's capture and render data, timed apart)\n",
                    selected);
    }
    if (want("trees")) {
        // What the pass after a mesh change makes before its lookups: the
        // counterpart trees over the vertices and the face centres, beside
        // one tree over each made on one core (nanoflann, the same leaf
        // size), alternated in the same run.
        EventTimes ours, oursOneThread, single;
        for (int r = 0; r < 9; ++r) {
            auto t0 = ToolBench::Clock::now();
            {
                const LcEditMirrorLookup lookup(*mesh);
                lookup.prepareFaces();
                ours.ms.push_back(msSince(t0));
            }
            {
                // The same on one thread: the work, whatever the load.
                const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
                t0 = ToolBench::Clock::now();
                const LcEditMirrorLookup lookup(*mesh);
                lookup.prepareFaces();
                oursOneThread.ms.push_back(msSince(t0));
            }
            t0 = ToolBench::Clock::now();
            {
                Cloud vertices, centres;
                for (const LcMesh::Vertex& v : mesh->vertices)
                    vertices.points.insert(vertices.points.end(), {v.position.x, v.position.y, v.position.z});
                for (const LcMesh::Face& f : mesh->faces)
                    centres.points.insert(centres.points.end(), {f.center.x, f.center.y, f.center.z});
                Tree vertexTree(3, vertices, nanoflann::KDTreeSingleIndexAdaptorParams(10));
                vertexTree.buildIndex();
                Tree faceTree(3, centres, nanoflann::KDTreeSingleIndexAdaptorParams(10));
                faceTree.buildIndex();
                single.ms.push_back(msSince(t0));
            }
        }
        std::printf("  counterpart trees made after a change  ours %8.2f ms  one tree each, one core %8.2f ms"
                    "  ratio %5.2f\n    (ours on one thread %.2f ms, %.2fx the one tree each)\n",
                    ours.median(), single.median(), ours.median() / std::max(1e-9, single.median()),
                    oursOneThread.median(), oursOneThread.median() / std::max(1e-9, single.median()));
    }
    setOption(tool, "simpleEdit_backFaces", false);

    // Soft selection sized to reach about 5k vertices from one vertex.
    setOption(tool, "simpleEdit_softSelect", true);
    setOption(tool, "simpleEdit_symTransform", true);
    const std::vector<int> centre = nearestToCentre(b, mesh, 10000);
    int softSize = 100;
    selectOnly(mesh, {centre.front()});
    for (int i = 0; i < 12; ++i) {
        setSpin(tool, "simpleEdit_softSize", softSize);
        tool->computeSoftSelection();
        const int n = softCount(tool);
        if (n > 4500 && n < 5500)
            break;
        softSize = std::clamp(int(softSize * std::sqrt(5000.0 / std::max(1, n))), 1, 2000);
    }
    std::printf("  soft size %d reaches %d vertices from one vertex\n", softSize, softCount(tool));

    // A single-vertex drag: hover the vertex, press, drag, release, undo.
    if (want("drag")) {
        EventTimes dragMoves;
        for (int k = 0; int(dragMoves.ms.size()) < moves; ++k) {
            const int v = centre[size_t(k * 97) % centre.size()];
            selectOnly(mesh, {});
            const int before = undo->index();
            drag(b, b.pixelOf(mesh->vertices[size_t(v)].position), QPoint(15, 10), 50, dragMoves);
            undoLast(b, before);
        }
        dragMoves.print("single-vertex drag, soft");
    }

    // 10k selected: the soft recompute beside its floor, then move and rotate drags.
    selectOnly(mesh, centre);
    if (want("soft")) {
        EventTimes ours, floor;
        for (int r = 0; r < 7; ++r) {
            auto t0 = ToolBench::Clock::now();
            tool->computeSoftSelection();
            ours.ms.push_back(msSince(t0));
            t0 = ToolBench::Clock::now();
            Cloud cloud;
            for (int v : centre) {
                const Point3& p = mesh->vertices[size_t(v)].position;
                cloud.points.insert(cloud.points.end(), {p.x, p.y, p.z});
            }
            Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
            tree.buildIndex();
            std::vector<std::pair<uint32_t, float>> matches;
            const float r2 = tool->softRadius * tool->softRadius;
            size_t reached = 0;
            for (const LcMesh::Vertex& v : mesh->vertices) {
                if (v.selected)
                    continue;
                const float q[3] = {v.position.x, v.position.y, v.position.z};
                tree.radiusSearch(q, r2, matches, nanoflann::SearchParams(32, 0.0f, false));
                reached += !matches.empty();
            }
            floor.ms.push_back(msSince(t0));
            if (r == 0)
                std::printf("  soft selection of 10k: %d weighted (floor reaches %zu)\n", softCount(tool), reached);
        }
        std::printf("  soft recompute, 10k selected   ours %8.2f ms  nanoflann floor %8.2f ms  ratio %5.2f (goal <= 2)\n",
                    ours.median(), floor.median(), ours.median() / std::max(1e-9, floor.median()));
    }
    if (want("map")) {
        // The symmetric vertex map (every vertex's counterpart) through the
        // gesture's trees, on all cores (the marquee's and the brush's
        // lookups take the same path), beside its nanoflann floor (a tree
        // over the same vertices and one nearest-neighbour query per
        // mirrored vertex, on one core) and the scan per vertex it
        // replaced (timed on 200 vertices and scaled to the mesh).
        EventTimes ours, floor, serial;
        for (int r = 0; r < 5; ++r) {
            // The trees are made each time, as the floor makes its tree.
            tool->mirrorLookup.reset();
            auto t0 = ToolBench::Clock::now();
            tool->buildSymmetricVertexMap();
            ours.ms.push_back(msSince(t0));
            // The same lookups one by one on one core, through the same trees.
            t0 = ToolBench::Clock::now();
            size_t same = 0;
            for (int v = 0; v < int(mesh->vertices.size()); ++v)
                same += tool->findSymmetricElement(v, 1) == tool->symmetricVertexMap[size_t(v)];
            serial.ms.push_back(msSince(t0));
            if (same != mesh->vertices.size())
                std::printf("  symmetric vertex map: %zu of %zu lookups differ from one by one!\n",
                            mesh->vertices.size() - same, mesh->vertices.size());
            t0 = ToolBench::Clock::now();
            Cloud cloud;
            for (const LcMesh::Vertex& v : mesh->vertices)
                cloud.points.insert(cloud.points.end(), {v.position.x, v.position.y, v.position.z});
            Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
            tree.buildIndex();
            size_t near = 0;
            const float t = b.scene->getSymmetryTolerance();
            for (const LcMesh::Vertex& v : mesh->vertices) {
                Point3 p = v.position;
                const Point3 m = b.scene->mirrorPoint(p, false);
                const float q[3] = {m.x, m.y, m.z};
                uint32_t index = 0;
                float d2 = 0.0f;
                near += tree.knnSearch(q, 1, &index, &d2) == 1 && d2 <= t * t;
            }
            floor.ms.push_back(msSince(t0));
            if (r == 0)
                std::printf("  symmetric vertex map: %zu counterparts (floor finds %zu)\n",
                            size_t(std::count_if(tool->symmetricVertexMap.begin(), tool->symmetricVertexMap.end(),
                                                 [](int s) { return s >= 0; })),
                            near);
        }
        auto t0 = ToolBench::Clock::now();
        const float t = b.scene->getSymmetryTolerance();
        int found = 0;
        for (int i = 0; i < 200; ++i) {
            Point3 p = mesh->vertices[size_t(i * 499) % mesh->vertices.size()].position;
            const Point3 q = b.scene->mirrorPoint(p, false);
            const int v = mesh->findClosestVertex(q);
            found += v >= 0 && mesh->vertices[size_t(v)].position.distanceTo(q) <= t;
        }
        const double scan = msSince(t0) * double(mesh->vertices.size()) / 200.0;
        std::printf("  symmetric vertex map, %zu vertices  ours %8.2f ms  nanoflann floor %8.2f ms  ratio %5.2f\n"
                    "    (the same lookups one by one: %.2f ms, %.2fx ours; scan per vertex, scaled: %.1f ms)\n",
                    mesh->vertices.size(), ours.median(), floor.median(),
                    ours.median() / std::max(1e-9, floor.median()), serial.median(),
                    serial.median() / std::max(1e-9, ours.median()), scan);
        (void)found;
    }
    if (!want("soft"))
        tool->computeSoftSelection();
    tool->computeSelectionCentre(true);
    b.settle();
    for (const auto& kind : {std::make_pair(1, "move drag, 10k selected, soft, sym"),
                             std::make_pair(8, "rotate drag, 10k selected, soft, sym")}) {
        if (!want("move"))
            break;
        QPoint handle;
        if (!findHandle(b, tool, kind.first, handle)) {
            std::printf("  %s: no handle found\n", kind.second);
            continue;
        }
        EventTimes times;
        const int runs = std::max(1, moves / 100);
        for (int r = 0; r < runs; ++r) {
            const int before = undo->index();
            drag(b, handle, QPoint(30, 20), 100, times, kind.first == 8);
            undoLast(b, before);
            selectOnly(mesh, centre);
            tool->computeSoftSelection();
            tool->computeSelectionCentre(true);
        }
        times.print(kind.second);
    }
    setOption(tool, "simpleEdit_softSelect", false);

    // The bare floor of any pass over the vertices' window positions.
    if (want("project")) {
        EventTimes project;
        float m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = float(i % 5 == 0) + 0.001f * float(i);
        std::vector<float> out(mesh->vertices.size() * 3);
        for (int r = 0; r < 9; ++r) {
            const auto t0 = ToolBench::Clock::now();
            for (size_t v = 0; v < mesh->vertices.size(); ++v) {
                const Point3& p = mesh->vertices[v].position;
                const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
                const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
                const float ww = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
                out[3 * v] = x / ww;
                out[3 * v + 1] = y / ww;
                out[3 * v + 2] = ww;
            }
            project.ms.push_back(msSince(t0));
        }
        std::printf("  bare projection loop, %zu vertices: %.3f ms (checksum %g)\n", mesh->vertices.size(),
                    project.median(), double(out[out.size() / 2]));
    }
    return 0;
}
