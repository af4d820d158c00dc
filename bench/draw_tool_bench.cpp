// The Draw and Tubes tools in the real window over the bunny refined to
// about 4.4M triangles, with a quad work mesh of about 100k faces on it:
//  - 2,000 synthetic moves each of drawing, brushing (Shift) and hovering
//    among 50 drawn lines, timed from dispatch until the viewport has
//    handled the event; the frame with the tool beside the frame with none;
//  - Apply of 40 crossing lines of 300 samples (20 across 20) and a loft
//    line with 10 sections, onto the 100k mesh and onto a 10k mesh;
//  - the merge and stitch scans of such a build on a copy of the 100k mesh,
//    beside nanoflann building a k-d tree over the same positions and
//    answering the same nearest queries, and beside the plain scan that
//    restarts after every weld (on the 10k mesh; also 100k without --quick);
//  - two sweep lines (P = 20, S = 24): the build beside the same walk cast
//    through the reference's bare hierarchy (36 rays a step);
//  - Tubes: stroke release (laser over the reference, hull) and creating 10
//    rings of 64.
// Goals: moves median <= 16 ms, p99 <= 50 ms; overlay frame <= 1.2x; apply
// <= 300 ms and <= 1.5x the 10k mesh; merge and stitch <= 2x nanoflann;
// sweeps <= 1.5x the bare hierarchy; Tubes release median <= 100 ms, 10
// rings of 64 <= 50 ms.
//
//   draw_tool_bench [--quick] [--no-moves] [--apply-once]
//     --quick: a tenth of the moves, fewer runs and frames; --no-moves: no move timings;
//     --apply-once: one Apply on each mesh and one sweep build (the Apply of
//     the million crossing samples takes most of a short run)
//     (each move waits for a whole frame of the 4.4M reference under
//     software OpenGL, so the moves take most of the run)
//
// Needs an X display with OpenGL; says "skipped" without one.

#include "support/ToolBench.h"
#include "support/ToolRows.h"

#include "common/LcGeometry.h"
#include "common/LcRay.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "sketch/LcSketchOld.h"
#include "tools/draw/LcDraw.h"
#include "tools/draw/LcDrawKernels.h"
#include "tools/tubes/LcTubes.h"

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QUndoStack>

#include <nanoflann.hpp>

#include <cstring>
#include <random>

namespace {

using bench::EventTimes;
using bench::ToolBench;
using bench::msSince;
using bench::printLoad;
using bench::setSpin;
using bench::Span;
using bench::spanAt;
using Clock = ToolBench::Clock;

void stroke(ToolBench& b, const Span& s, int moves, EventTimes* times, int dy = 0,
            Qt::KeyboardModifiers modifiers = Qt::NoModifier, EventTimes* releases = nullptr)
{
    const QPoint from(s.left + 4, s.y), to(s.right - 4, s.y + dy);
    b.move(from, Qt::NoButton, modifiers);
    b.press(from, Qt::LeftButton, modifiers);
    for (int i = 1; i <= moves; ++i) {
        const QPointF p = QPointF(from) + (QPointF(to) - QPointF(from)) * (double(i) / moves);
        const double ms = b.move(p.toPoint(), Qt::LeftButton, modifiers);
        if (times)
            times->ms.push_back(ms);
    }
    const double ms = b.release(to, Qt::LeftButton, modifiers);
    if (releases)
        releases->ms.push_back(ms);
}

void hover(ToolBench& b, const std::vector<Span>& spans, int count, EventTimes& times)
{
    for (int i = 0; i < count; ++i) {
        const Span& s = spans[size_t(i) % spans.size()];
        const int x = s.left + (s.right - s.left) * ((i * 37) % 101) / 100;
        times.ms.push_back(b.move(QPoint(x, s.y)));
    }
}

struct Box
{
    Point3 low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
    Point3 at(float u, float v, float w) const
    {
        return Point3(low.x + (high.x - low.x) * u, low.y + (high.y - low.y) * v, low.z + (high.z - low.z) * w);
    }
};

Box boxOf(LcReferenceMesh* reference)
{
    Box b;
    for (uint32_t v = 0; v < reference->vertexCount; ++v) {
        const float* p = &reference->positions[3 * size_t(v)];
        b.low.set(std::min(b.low.x, p[0]), std::min(b.low.y, p[1]), std::min(b.low.z, p[2]));
        b.high.set(std::max(b.high.x, p[0]), std::max(b.high.y, p[1]), std::max(b.high.z, p[2]));
    }
    return b;
}

// A line of the tool's drawing through `count` points from a to b (box
// fractions, in front of the surface), each moved onto the reference.
void addSurfaceLine(LcSketch* sketch, LcReferenceMesh* reference, const Box& box, Point3 a, Point3 b, int count,
                    int type, std::vector<Point3>* points = nullptr)
{
    LcSketchLine* line = sketch->createLine(0, false, 0);
    LcDraw::setLineType(line, type);
    for (int k = 0; k < count; ++k) {
        const Point3 f = a + (b - a) * (float(k) / float(count - 1));
        const Point3 p = box.at(f.x, f.y, f.z);
        Point3 closest = p;
        int32_t triangle = -1;
        reference->bvh->closestPoint(p, closest, triangle, -1.0f);
        const Point3 normal = triangle >= 0 ? reference->getTriangleNormal(uint32_t(triangle)) : Point3(0, 0, 1);
        line->addPoint(closest, normal, true);
        if (points)
            points->push_back(closest);
    }
}

// 20 lines across 20 (300 samples each) and, apart from them, a loft line
// crossed by 10 section lines.
void drawApplyScene(LcSketch* sketch, LcReferenceMesh* reference, const Box& box)
{
    sketch->clear();
    for (int i = 0; i < 20; ++i) {
        const float t = 0.25f + 0.3f * float(i) / 19.0f;
        addSurfaceLine(sketch, reference, box, Point3(0.2f, t, 1.0f), Point3(0.6f, t, 1.0f), 300, LcDraw::PlainLine);
        addSurfaceLine(sketch, reference, box, Point3(0.22f + 0.36f * float(i) / 19.0f, 0.2f, 1.0f),
                       Point3(0.22f + 0.36f * float(i) / 19.0f, 0.6f, 1.0f), 300, LcDraw::PlainLine);
    }
    addSurfaceLine(sketch, reference, box, Point3(0.75f, 0.2f, 1.0f), Point3(0.75f, 0.6f, 1.0f), 300,
                   LcDraw::LoftLine);
    for (int i = 0; i < 10; ++i) {
        const float t = 0.23f + 0.34f * float(i) / 9.0f;
        addSurfaceLine(sketch, reference, box, Point3(0.68f, t, 1.0f), Point3(0.82f, t, 1.0f), 100,
                       LcDraw::PlainLine);
    }
}

// Apply, then undo, `runs` times; the apply times.
EventTimes applyRuns(ToolBench& b, LcTool* tool, int runs, long& verticesAdded)
{
    EventTimes times;
    QUndoStack* undo = b.window->undoStack;
    LcMesh* mesh = dynamic_cast<LcDraw*>(tool)->getWorkMesh();
    for (int r = 0; r < runs; ++r) {
        const size_t before = mesh ? mesh->vertices.size() : 0;
        const int index = undo->index();
        const auto t0 = Clock::now();
        tool->onButtonClicked(QStringLiteral("draw_apply"));
        times.ms.push_back(msSince(t0));
        // Stitching can take more mesh vertices away than the build adds.
        verticesAdded = mesh ? long(mesh->vertices.size()) - long(before) : 0;
        if (undo->index() == index + 1)
            b.undoWithoutFrame();
        else if (r == 0)
            std::printf("  apply pushed no step\n");
        b.processEventsWithoutFrame();
    }
    return times;
}

// --- Merge and stitch beside nanoflann -----------------------------------------------

struct PointCloud
{
    std::vector<Point3> points;
    size_t kdtree_get_point_count() const { return points.size(); }
    float kdtree_get_pt(size_t i, size_t d) const { return points[i][int(d)]; }
    template <class B>
    bool kdtree_get_bbox(B&) const
    {
        return false;
    }
};
using CloudTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, PointCloud>, PointCloud, 3>;

// A standalone copy of the mesh's vertices and edges, with the vertices of
// a build added after them: for each crossing point two vertices (one per
// line) joined to the previous crossing's along the line, as the crossing
// chains are.
std::unique_ptr<LcMesh> buildScene(const LcMesh& source, const std::vector<Point3>& crossings, int rowLength,
                                   int& before)
{
    auto mesh = std::make_unique<LcMesh>(QStringLiteral("copy"), nullptr, 0, nullptr);
    for (const LcMesh::Vertex& v : source.vertices)
        mesh->addVertex(v.position, v.normal, false);
    for (const LcMesh::Edge& e : source.edges)
        mesh->addEdge(e.vertex0, e.vertex1, false, false);
    before = int(mesh->vertices.size());
    for (int side = 0; side < 2; ++side)
        for (size_t k = 0; k < crossings.size(); ++k) {
            const int row = int(k) / rowLength, column = int(k) % rowLength;
            const size_t at = side == 0 ? k : size_t(column * rowLength + row);
            mesh->addVertex(crossings[at], Point3(0, 0, 1), false);
            if ((side == 0 ? column : row) > 0)
                mesh->addEdge(int(mesh->vertices.size()) - 1, int(mesh->vertices.size()) - 2, false, true);
        }
    mesh->updateGeometry();
    mesh->generateRenderData();
    return mesh;
}

void mark(LcMesh& mesh, int before)
{
    for (int v = 0; v < int(mesh.vertices.size()); ++v)
        mesh.vertices[size_t(v)].mark = v >= before ? 1 : 0;
}

int restartingScan(LcMesh& mesh, int partnerMark, double distance)
{
    int welds = 0;
    for (int j = 0; j < int(mesh.vertices.size()); ++j) {
        if (mesh.vertices[size_t(j)].mark == 0)
            continue;
        const int k = mesh.findClosestMarkedVertex(j, partnerMark);
        if (k < 0)
            continue;
        if (mesh.vertices[size_t(j)].position.distanceTo(mesh.vertices[size_t(k)].position) > distance)
            continue;
        mesh.weldVertex(k, j, true);
        ++welds;
        j = -1;
    }
    mesh.updateGeometry();
    mesh.generateRenderData();
    return welds;
}

void weldComparison(const LcMesh& source, const std::vector<Point3>& crossings, int rowLength, float distance,
                    const char* label, bool withPlainScan)
{
    int before = 0;
    auto mesh = buildScene(source, crossings, rowLength, before);
    const size_t n = mesh->vertices.size();
    mark(*mesh, before);
    auto t0 = Clock::now();
    // As the build runs them: the border flags and render data once, after
    // the stitch.
    const int merged = lcWeldMarkedVertices(*mesh, 1, distance, false);
    const int stitched = lcWeldMarkedVertices(*mesh, 0, distance, false);
    lcFinishWelds(*mesh, merged + stitched > 0);
    const double ours = msSince(t0);

    // The peer: a k-d tree over the same positions and, for every new
    // vertex, its nearest other vertex, once for each of the two scans.
    auto copy = buildScene(source, crossings, rowLength, before);
    PointCloud cloud;
    for (const LcMesh::Vertex& v : copy->vertices)
        cloud.points.push_back(v.position);
    t0 = Clock::now();
    double checksum = 0.0;
    for (int scan = 0; scan < 2; ++scan) {
        CloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        tree.buildIndex();
        uint32_t index[2];
        float squared[2];
        for (size_t v = size_t(before); v < cloud.points.size(); ++v) {
            const float q[3] = {cloud.points[v].x, cloud.points[v].y, cloud.points[v].z};
            tree.knnSearch(q, 2, index, squared);
            checksum += double(squared[1]);
        }
    }
    const double peer = msSince(t0);
    std::printf("  %-6s %zu vertices (%zu new): merge + stitch %8.2f ms (%d + %d welds); nanoflann %7.2f ms; "
                "ratio %.2f (goal <= 2)%s\n",
                label, n, n - size_t(before), ours, merged, stitched, peer, ours / peer,
                ours / peer <= 2.0 ? "" : "  MISSED");
    if (withPlainScan) {
        auto plain = buildScene(source, crossings, rowLength, before);
        mark(*plain, before);
        t0 = Clock::now();
        const int welds = restartingScan(*plain, 1, distance) + restartingScan(*plain, 0, distance);
        const double ms = msSince(t0);
        std::printf("  %-6s the scan restarted after every weld: %10.2f ms (%d welds), %.1fx the indexed scans\n",
                    label, ms, welds, ms / ours);
    }
    (void)checksum;
}

// --- Sweeps beside the bare hierarchy ------------------------------------------------

// The walk of one sweep line through the reference's own hierarchy: the
// start points and frames of the build, 36-ray circle casts a step, ending
// when back at the start, too long or off the surface. Returns the rays.
long bareSweepWalk(LcReferenceMesh* reference, const std::vector<Point3>& line, int P, float step)
{
    LcBVH* bvh = reference->bvh.get();
    long rays = 0;
    std::vector<Point3> starts;
    std::vector<float> lengths{0.0f};
    for (size_t k = 1; k < line.size(); ++k)
        lengths.push_back(lengths.back() + line[k].distanceTo(line[k - 1]));
    for (int j = 0; j < P; ++j) {
        const float target = lengths.back() * float(j) / float(P - 1);
        size_t k = 1;
        while (k + 1 < line.size() && lengths[k] < target)
            ++k;
        const float t = lengths[k] > lengths[k - 1] ? (target - lengths[k - 1]) / (lengths[k] - lengths[k - 1]) : 0;
        starts.push_back(line[k - 1] + (line[k] - line[k - 1]) * std::clamp(t, 0.0f, 1.0f));
    }
    for (int j = 0; j < P; ++j) {
        const Point3 tangent = normalizedVector(j == 0       ? starts[1] - starts[0]
                                                : j == P - 1 ? starts[size_t(j)] - starts[size_t(j) - 1]
                                                             : starts[size_t(j) + 1] - starts[size_t(j) - 1]);
        Point3 closest;
        int32_t triangle = -1;
        bvh->closestPoint(starts[size_t(j)], closest, triangle, -1.0f);
        const Point3 normal =
            triangle >= 0 ? reference->getTriangleNormal(uint32_t(triangle)) : Point3(0.0f, 0.0f, 1.0f);
        Point3 direction = normalizedVector(tangent.cross(normal));
        Point3 position = starts[size_t(j)];
        const Point3 start = position;
        for (int n = 0; n < 4096; ++n) {
            if (n >= 15 && position.squaredDistanceTo(start) < step * step)
                break;
            const Point3 side = normalizedVector(direction.cross(tangent));
            const Point3 aim = position + direction * step;
            float best = INFINITY;
            Point3 hitPoint, hitNormal;
            for (int angle = 0; angle < 360; angle += 10) {
                const Point3 s = normalizedVector(rotateAroundAxis(side, tangent, float(angle)));
                const Point3 d = normalizedVector(rotateAroundAxis(direction, tangent, float(angle)));
                LcRay ray(position + s * step, d);
                uint32_t primitive = 0;
                float t = 0, u = 0, v = 0;
                ++rays;
                if (!bvh->intersectRay(ray, primitive, t, u, v, true, false))
                    continue;
                const Point3 p = ray.origin + ray.direction * t;
                const float distance = p.squaredDistanceTo(aim);
                if (distance < best) {
                    best = distance;
                    hitPoint = p;
                    hitNormal = reference->getTriangleNormal(primitive);
                }
            }
            if (!std::isfinite(best))
                break;
            float unused = 0;
            position = projectPointOntoPlane(hitPoint, start, tangent, unused);
            direction = normalizedVector(perpendicularDirection(hitNormal, tangent).cross(tangent));
        }
    }
    return rays;
}

// The crossing tests of the build's plain lines: every pair through the
// all-pairs segment test, and through the segment boxes.
void crossingComparison(LcSketch* sketch, float tolerance)
{
    std::vector<LcSketchOldStroke> strokes;
    for (const LcSketchLine* line : sketch->lines) {
        LcSketchOldStroke s(0, nullptr, 1.0f);
        for (const LcSketchSample& sample : line->samples) {
            LcSketchOldSample o;
            o.position = sample.position;
            o.normal = sample.normal;
            s.samples.push_back(o);
        }
        strokes.push_back(s);
    }
    auto t0 = Clock::now();
    size_t plain = 0;
    for (size_t i = 0; i < strokes.size(); ++i)
        for (size_t j = 0; j < strokes.size(); ++j)
            if (i != j) {
                LcSketchOldStroke target(0, nullptr, 1.0f);
                strokes[i].collectIntersections(strokes[j], tolerance, target, 0, int32_t(j));
                plain += target.samples.size();
            }
    const double allPairs = msSince(t0);
    t0 = Clock::now();
    std::vector<LcStrokeSegmentBoxes> boxes;
    for (const LcSketchOldStroke& s : strokes)
        boxes.emplace_back(s);
    size_t pruned = 0;
    for (size_t i = 0; i < strokes.size(); ++i)
        for (size_t j = 0; j < strokes.size(); ++j)
            if (i != j) {
                LcSketchOldStroke target(0, nullptr, 1.0f);
                lcStrokeCrossings(strokes[i], boxes[i], strokes[j], boxes[j], tolerance, target, 0, int32_t(j));
                pruned += target.samples.size();
            }
    const double boxed = msSince(t0);
    std::printf("  crossing tests of %zu lines: all segment pairs %8.2f ms, segment boxes %7.2f ms (%.1fx); "
                "%zu and %zu crossing samples%s\n",
                strokes.size(), allPairs, boxed, allPairs / boxed, plain, pruned, plain == pruned ? "" : "  DIFFER");
}

}  // namespace

namespace bench {

int drawToolRows(ToolBench& b, ToolScene& s, const ToolRowOptions& o)
{
    const bool quick = o.quick, withMoves = o.withMoves, applyOnce = o.applyOnce;
    const int moves = quick ? 200 : 2000;
    const int runs = applyOnce ? 1 : quick ? 3 : 7;
    LcReferenceMesh* reference = s.reference;
    LcMesh* mesh = s.mesh;
    const Box box = boxOf(reference);
    std::vector<Span> spans;
    const int h = b.viewport->height();
    for (int k = 0; k < 50; ++k) {
        const Span row = spanAt(b, h / 4 + (h / 2) * k / 50);
        if (row.ok())
            spans.push_back(row);
    }
    if (spans.size() < 10) {
        std::printf("draw_tool_bench: the bunny covers too few rows of the view (%zu)\n", spans.size());
        return 1;
    }
    const double frameNoTool = s.frameNoTool;
    std::printf("\nDraw, moves (%d of each kind):\n", moves);

    b.scene->selectObject(mesh);
    auto* draw = dynamic_cast<LcDraw*>(b.chooseTool("Draw"));
    if (!draw) {
        std::printf("  no Draw tool\n");
        return 1;
    }
    if (withMoves) {
        EventTimes drawing, brushing, hovering;
        for (int k = 0; k < 50; ++k)
            stroke(b, spans[size_t(k) % spans.size()], 20, nullptr, 3);
        const size_t lines = draw->getSketch()->lines.size();
        for (int k = 0; int(drawing.ms.size()) < moves; ++k) {
            stroke(b, spans[size_t(k * 7) % spans.size()], 40, &drawing, -2);
            // Each new line is taken back, so the drawing stays at 50.
            if (b.window->undoStack->canUndo())
                b.undoWithoutFrame();
        }
        for (int k = 0; int(brushing.ms.size()) < moves; ++k) {
            stroke(b, spans[size_t(k * 11) % spans.size()], 40, &brushing, 1, Qt::ShiftModifier);
            if (b.window->undoStack->canUndo())
                b.undoWithoutFrame();
        }
        hover(b, spans, moves, hovering);
        drawing.print("draw stroke");
        brushing.print("draw brush (Shift)");
        hovering.print("draw hover");
        const double frame = b.frameMs(quick ? 3 : 15);
        std::printf("  %zu lines drawn; frame with the tool %.2f ms, %.2fx no tool (goal <= 1.2)%s\n", lines, frame,
                    frame / frameNoTool, frame <= 1.2 * frameNoTool ? "" : "  MISSED");
    }

    // Apply onto the 100k mesh and onto a 10k mesh made the same way.
    std::printf("\nDraw, apply of 40 crossing lines of 300 samples and a loft of 10 sections:\n");
    setSpin(draw, "draw_points", 10);
    drawApplyScene(draw->getSketch(), reference, box);
    long added = 0;
    crossingComparison(draw->getSketch(),
                       b.scene->viewToSceneLength(
                           float(draw->optionsWidget->findChild<QDoubleSpinBox*>("draw_intersectThresh")
                                     ? draw->optionsWidget->findChild<QDoubleSpinBox*>("draw_intersectThresh")->value()
                                     : 10.0),
                           true));
    const EventTimes big = applyRuns(b, draw, runs, added);
    std::printf("  100k: median %8.2f ms over %d runs, %+ld vertices after the welds (goal <= 300)%s\n",
                big.median(), runs, added, big.median() <= 300.0 ? "" : "  MISSED");
    LcMesh* small = s.showSmall(b);
    double smallMs = 0.0;
    if (small) {
        draw = dynamic_cast<LcDraw*>(b.chooseTool("Draw"));
        drawApplyScene(draw->getSketch(), reference, box);
        const EventTimes ten = applyRuns(b, draw, runs, added);
        smallMs = ten.median();
        std::printf("  10k:  median %8.2f ms, %+ld vertices; 100k / 10k = %.2f (goal <= 1.5)%s\n", smallMs,
                    added, big.median() / smallMs, big.median() / smallMs <= 1.5 ? "" : "  MISSED");
    }

    // Merge and stitch on copies, beside nanoflann and the restarting scan.
    std::printf("\nDraw, merge and stitch of the 20 x 20 crossings (two vertices each):\n");
    {
        std::vector<Point3> crossings;
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j) {
                Point3 p = box.at(0.22f + 0.36f * float(j) / 19.0f, 0.25f + 0.3f * float(i) / 19.0f, 1.0f);
                Point3 closest = p;
                int32_t triangle = -1;
                reference->bvh->closestPoint(p, closest, triangle, -1.0f);
                crossings.push_back(closest);
            }
        const float distance = b.scene->viewToSceneLength(20.0f, true);  // the form's merge distance
        printLoad();
        weldComparison(*mesh, crossings, 20, distance, "100k", !quick);
        if (small)
            weldComparison(*small, crossings, 20, distance, "10k", true);
    }

    // Two sweep lines along the body.
    std::printf("\nDraw, two sweeps (P = 20, S = 24) beside the same walks through the bare hierarchy:\n");
    {
        LcSketch* sketch = draw->getSketch();
        sketch->clear();
        std::vector<Point3> first, second;
        addSurfaceLine(sketch, reference, box, Point3(0.3f, 0.35f, 0.5f), Point3(0.7f, 0.35f, 0.5f), 60,
                       LcDraw::SweepLine, &first);
        addSurfaceLine(sketch, reference, box, Point3(0.3f, 0.25f, 0.5f), Point3(0.7f, 0.25f, 0.5f), 60,
                       LcDraw::SweepLine, &second);
        // The sweep lines run inside the body: their points are the centres
        // of the cross-sections (the walkers start on the surface below).
        setSpin(draw, "draw_points", 20);
        setSpin(draw, "draw_sweepSteps", 24);
        const EventTimes sweeps = applyRuns(b, draw, quick || applyOnce ? 1 : 3, added);
        const float step = b.scene->viewToSceneLength(
            float(draw->optionsWidget->findChild<QDoubleSpinBox*>("draw_intersectThresh")
                      ? draw->optionsWidget->findChild<QDoubleSpinBox*>("draw_intersectThresh")->value()
                      : 10.0),
            true);
        auto t0 = Clock::now();
        const long rays = bareSweepWalk(reference, first, 20, step) + bareSweepWalk(reference, second, 20, step);
        const double bare = msSince(t0);
        std::printf("  build %8.2f ms (%+ld vertices); bare hierarchy walk %8.2f ms (%ld rays); ratio %.2f "
                    "(goal <= 1.5)%s\n",
                    sweeps.median(), added, bare, rays, sweeps.median() / bare,
                    sweeps.median() / bare <= 1.5 ? "" : "  MISSED");
    }
    b.noTool();

    // Tubes on the 100k mesh's reference: strokes down across the body.
    std::printf("\nTubes:\n");
    if (small)
        small->visible = false;
    mesh->visible = true;
    b.scene->selectObject(mesh);
    auto* tubes = dynamic_cast<LcTubes*>(b.chooseTool("Tubes"));
    if (!tubes) {
        std::printf("  no Tubes tool\n");
        s.restore(b);
        return 0;
    }
    setSpin(tubes, "tubes_numDivisions", 64);
    EventTimes releases, creates;
    QUndoStack* undo = b.window->undoStack;
    const int tubeRuns = quick ? 2 : 5;
    for (int r = 0; r < tubeRuns; ++r) {
        const Span& middle = spans[spans.size() / 2];
        for (int k = 0; k < 10; ++k) {
            const int x = middle.left + (middle.right - middle.left) * (3 + k) / 16;
            // A vertical stroke: from above the body to below it.
            const QPoint from(x, h / 5), to(x + 2, 4 * h / 5);
            b.move(from);
            b.press(from);
            for (int i = 1; i <= 10; ++i)
                b.move(QPoint(x + i / 5, h / 5 + (3 * h / 5) * i / 10), Qt::LeftButton);
            releases.ms.push_back(b.release(to));
        }
        const int index = undo->index();
        const auto t0 = Clock::now();
        tubes->onButtonClicked(QStringLiteral("tubes_create"));
        creates.ms.push_back(msSince(t0));
        if (undo->index() > index)
            b.undoWithoutFrame();
        tubes->onButtonClicked(QStringLiteral("tubes_reset"));
    }
    releases.print("tubes stroke release", 100.0, 1e9);
    std::printf("  create 10 rings of 64: median %.2f ms (goal <= 50)%s\n", creates.median(),
                creates.median() <= 50.0 ? "" : "  MISSED");
        s.restore(b);
    printLoad();
    return 0;
}

}  // namespace bench

#ifndef ZV_TOOL_ROWS_COMBINED
int main(int argc, char** argv)
{
    const bench::ToolRowOptions options = bench::startToolRows(argc, argv);
    int appArgc = 1;
    QApplication app(appArgc, argv);
    printLoad();
    ToolBench b;
    bench::ToolScene scene;
    if (!scene.open(b, "draw_tool_bench", options.quick ? 3 : 15))
        return 0;
    return bench::drawToolRows(b, scene, options);
}
#endif
