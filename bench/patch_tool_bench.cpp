// The Patch tool in the real window over the bunny refined to about 4.4M
// triangles, with a quad work mesh of about 100k faces on it:
//  - the division step (the Up key, event to repaint request) on a line of
//    a network of 50 four-sided polygons (10 x 5 cells) at up to 10
//    divisions, and of 50 six-sided polygons at up to 30, beside the
//    sketch's bare createPolygon of the polygons that line bounds;
//  - 2,000 synthetic moves each of drawing and hovering among those 50
//    polygons; the frame with the tool beside the frame with none;
//  - quad balancing of grid networks of 20, 200 and 2,000 polygons with
//    the tool's solve (an exact matching where every line bounds at most
//    two polygons, Cbc elsewhere) beside the same program on the lp_solve
//    wrapper of the sketch (at 20 only with --quick: its rows are dense;
//    each run stopped at a 10 s limit, which the row reports) and beside
//    the whole program handed to Cbc unreduced;
//  - "Patch Create Geometry" of the 50 patches onto the 100k mesh and onto
//    a 10k mesh, the two interleaved run by run, with the medians of the
//    action's parts (backup, geometry, undo step as recorded and with the
//    whole comparison) at both sizes.
// Goals: division step median <= 16 ms (4 sides, <= 10) and <= 60 ms (6
// sides, 30), <= 1.5x bare createPolygon (the window's refresh per undo
// step, part of every step, is printed beside them); moves median <= 16
// ms, p99 <= 50 ms; overlay frame <= 1.2x; balancing <= 100 ms at 200
// polygons; create geometry <= 200 ms and <= 1.5x the 10k mesh.
//
//   patch_tool_bench [--quick] [--no-moves] [--balancing] [--create-only] [--no-create]
//     --quick: a tenth of the moves, fewer runs, rounds and frames; --balancing: the balancing
//     only; --no-moves: no move timings; --create-only: only the balancing
//     and create geometry; --no-create: every row but create geometry
//     (each move waits for a whole frame of the 4.4M reference under
//     software OpenGL, so the moves take most of the run)
//
// Needs an X display with OpenGL; says "skipped" without one.

#include "support/ToolBench.h"
#include "support/ToolRows.h"

#include "objects/mesh/LcMeshUndoCommand.h"
#include "sketch/LcIntegerProgram.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "tools/patch/LcPatch.h"
#include "tools/patch/LcPatchQuadProgram.h"
#include "tools/patch/LcPatchWeldIndex.h"

#include <QKeyEvent>
#include <QUndoStack>

#include <cstring>
#include <ctime>
#include <memory>
#include <random>

namespace {

using bench::EventTimes;
using bench::ToolBench;
using bench::msSince;
using bench::printLoad;
using bench::Span;
using bench::spanAt;
using Clock = ToolBench::Clock;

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

// A network of 10 x 5 cells on the front of the bunny: line pieces between
// the grid nodes, then one network rebuild. Returns a middle vertical line
// (bounding two polygons). Six-sided cells are laid as bricks, every other
// row shifted by half a cell, each horizontal side in two pieces: then two
// cells share at most one line and its two vertices (neighbours sharing a
// split side, three vertices, would be taken for the same polygon).
LcSketchLine* buildNetwork(LcPatch* tool, LcReferenceMesh* reference, const Box& box, bool sixSided,
                           int divisions)
{
    LcSketch* sketch = tool->getSketch();
    sketch->clear();
    const int nx = 10, ny = 5;
    const float width = sixSided ? float(nx) + 0.5f : float(nx);
    auto node = [&](float i, float j, Point3& normal) {
        const Point3 p = box.at(0.2f + 0.6f * i / width, 0.25f + 0.4f * j / float(ny), 1.0f);
        Point3 closest = p;
        int32_t triangle = -1;
        reference->bvh->closestPoint(p, closest, triangle, -1.0f);
        normal = triangle >= 0 ? reference->getTriangleNormal(uint32_t(triangle)) : Point3(0, 0, 1);
        return closest;
    };
    auto piece = [&](float i0, float j0, float i1, float j1) {
        Point3 na, nb;
        const Point3 a = node(i0, j0, na), b = node(i1, j1, nb);
        return tool->addNetLine(a, na, b, nb, divisions);
    };
    // Row j's cells start at offset(j): 0, or 0.5 in every other row of bricks.
    auto offset = [&](int j) { return sixSided && j % 2 == 1 ? 0.5f : 0.0f; };
    LcSketchLine* middle = nullptr;
    for (int j = 0; j <= ny; ++j) {
        if (sixSided) {
            // The sides of the rows below and above, in half-cell pieces.
            const float from = std::min(offset(std::max(j - 1, 0)), offset(std::min(j, ny - 1)));
            const float to = float(nx) + std::max(offset(std::max(j - 1, 0)), offset(std::min(j, ny - 1)));
            for (float x = from; x + 0.25f < to; x += 0.5f)
                piece(x, float(j), x + 0.5f, float(j));
        } else {
            for (int i = 0; i < nx; ++i)
                piece(float(i), float(j), float(i + 1), float(j));
        }
    }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const float x = offset(j) + float(i);
            LcSketchLine* line = piece(x, float(j), x, float(j + 1));
            if (i == nx / 2 && j == ny / 2)
                middle = line;
        }
    for (LcSketchLine* line : sketch->lines)
        line->updateDivisions();
    sketch->rebuildNetwork(nullptr);
    return middle;
}

double keyStep(ToolBench& b, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    const double ms = b.timed(press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(b.viewport, &release);
    return ms;
}

// The step on the middle line between top - 1 and top, then the bare
// createPolygon of the polygons that use the line, same run.
void divisionSteps(ToolBench& b, LcPatch* tool, LcSketchLine* line, int top, int steps, const char* label,
                   double goal)
{
    LcSketch* sketch = tool->getSketch();
    // Every step's undo command copies the network back into the sketch,
    // lines included: the line is found again by its id after each.
    const uint32_t id = line->id;
    EventTimes stepTimes, bare;
    int changed = 0;
    for (int k = 0; k < steps; ++k) {
        line = sketch->findLineById(id);
        if (!line)
            break;
        sketch->setActiveLine(-1, line);
        const int before = line->getNumDivisions();
        stepTimes.ms.push_back(keyStep(b, line->getNumDivisions() >= top ? Qt::Key_Down : Qt::Key_Up));
        line = sketch->findLineById(id);
        if (!line)
            break;
        changed += line->getNumDivisions() != before;
        // The bare creation of the same polygons: their vertex and line ids,
        // created anew and taken out again (untimed).
        std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> cycles;
        for (const LcSketchPolygon& p : sketch->polygons)
            if (std::find(p.lineIds.begin(), p.lineIds.end(), int32_t(line->id)) != p.lineIds.end())
                cycles.emplace_back(p.vertexIds, p.lineIds);
        const auto t0 = Clock::now();
        std::vector<uint32_t> made;
        for (const auto& c : cycles)
            made.push_back(sketch->createPolygon(c.first, c.second));
        bare.ms.push_back(msSince(t0));
        for (uint32_t polygon : made)
            if (polygon)
                sketch->removePolygon(polygon);
    }
    // The undo stack grows by one step per change; take them back.
    const double ratio = stepTimes.median() / std::max(1e-6, bare.median());
    std::printf("  %-26s %4d steps (%d changed the line), %zu polygons: median %7.3f ms p99 %7.3f ms "
                "(goal <= %g)%s; bare createPolygon %7.3f ms, ratio %.2f (goal <= 1.5)%s\n",
                label, steps, changed, sketch->polygons.size(), stepTimes.median(), stepTimes.p99(), goal,
                stepTimes.median() <= goal ? "" : "  MISSED", bare.median(), ratio, ratio <= 1.5 ? "" : "  MISSED");
}

// The window's answer to every undo step of the division rows (each dock
// view refreshed, the history view updated), alone and repeated: its share
// of a step. The processor time of the thread goes beside the clock's.
void viewRefreshRow(ToolBench& b, int count)
{
    auto threadMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    };
    LcInterface* hub = b.window->interface;
    EventTimes wall, cpu;
    for (int k = 0; k < count; ++k) {
        const double c0 = threadMs();
        const auto t0 = Clock::now();
        hub->updateViews();
        wall.ms.push_back(msSince(t0));
        cpu.ms.push_back(threadMs() - c0);
        // The docks' repaint the refresh scheduled, untimed.
        b.processEventsWithoutFrame();
    }
    std::printf("  window refresh per undo step (every dock view): median %.3f ms, thread time %.3f ms\n",
                wall.median(), cpu.median());
}

// --- Quad balancing ------------------------------------------------------------------

struct Network
{
    std::vector<LcPatchQuadProgram::Line> lines;
    std::vector<LcPatchQuadProgram::Polygon> polygons;
};

// A k x m grid of four-sided polygons whose lines have seeded counts 1..29.
Network gridNetwork(int k, int m, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> count(1, 29);
    Network n;
    auto horizontal = [&](int i, int j) { return j * k + i; };                    // (k) x (m + 1)
    auto vertical = [&](int i, int j) { return k * (m + 1) + j * (k + 1) + i; };  // (k + 1) x m
    n.lines.resize(size_t(k * (m + 1) + (k + 1) * m));
    for (auto& l : n.lines)
        l.count = count(rng);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < k; ++i)
            n.polygons.push_back({{horizontal(i, j), vertical(i + 1, j), horizontal(i, j + 1), vertical(i, j)}});
    return n;
}

// lp_solve's time limit per run of the balancing rows. Its dense rows take
// it seconds at 20 polygons and minutes beyond; the limit bounds the rows at
// 200 and 2,000 polygons, and the row tells when it stopped there.
constexpr long kLpSolveLimitSeconds = 10;

struct LpSolveRun
{
    int status = LcIntegerProgram::NoModel;  // lp_solve's answer
    int total = -1;                          // divisions added by its (best) solution, -1 for none
    bool proven() const { return status == LcIntegerProgram::Optimal; }
    // Stopped by the time limit, with or without a solution by then.
    bool stopped() const { return status == LcIntegerProgram::SubOptimal || status == LcIntegerProgram::TimedOut; }
};

// The same program on the lp_solve wrapper: x (added divisions per line)
// then p (half of each polygon's total), bounds on x as rows, Σ x minimised.
LpSolveRun lpSolveBalance(const Network& n)
{
    LpSolveRun run;
    const int L = int(n.lines.size()), P = int(n.polygons.size());
    LcIntegerProgram program(L + P);
    if (!program.hasModel())
        return run;
    program.setTimeLimit(kLpSolveLimitSeconds);
    std::vector<double> row(size_t(L + P), 0.0);
    for (int l = 0; l < L; ++l) {
        std::fill(row.begin(), row.end(), 0.0);
        row[size_t(l)] = 1.0;
        program.addConstraint(row, LcIntegerProgram::LessEqual, double(30 - n.lines[size_t(l)].count));
    }
    for (int p = 0; p < P; ++p) {
        std::fill(row.begin(), row.end(), 0.0);
        double sum = 0.0;
        for (int32_t l : n.polygons[size_t(p)].lines) {
            row[size_t(l)] += 1.0;
            sum += n.lines[size_t(l)].count;
        }
        row[size_t(L + p)] = -2.0;
        program.addConstraint(row, LcIntegerProgram::Equal, -sum);
    }
    std::vector<double> objective(size_t(L + P), 0.0);
    for (int l = 0; l < L; ++l)
        objective[size_t(l)] = 1.0;
    program.setObjective(objective, false);
    run.status = program.solve();
    if (LcIntegerProgram::succeeded(run.status)) {
        const std::vector<int32_t> x = program.getSolution();
        run.total = 0;
        for (int l = 0; l < L; ++l)
            run.total += x[size_t(l)];
    }
    return run;
}

void balancing(bool quick)
{
    std::printf("\nPatch, quad balancing (the tool's solve beside the lp_solve wrapper and the whole program in Cbc):\n");
    for (const auto& [k, m] : {std::pair<int, int>{5, 4}, {20, 10}, {50, 40}}) {
        const Network n = gridNetwork(k, m, unsigned(k * 100 + m));
        const int runs = quick ? 1 : 3;
        EventTimes cbc, lp;
        int cbcTotal = -1, wholeTotal = -1;
        LpSolveRun lpRun;
        double wholeMs = 0.0;
        // lp_solve at every size, but only at 20 polygons with --quick; no
        // further run once one stopped at the time limit.
        const bool withLpSolve = n.polygons.size() <= (quick ? 20u : 2000u);
        for (int r = 0; r < runs; ++r) {
            auto t0 = Clock::now();
            const LcPatchQuadProgram::Result result = LcPatchQuadProgram::solve(n.lines, n.polygons);
            cbc.ms.push_back(msSince(t0));
            if (result.status == LcPatchQuadProgram::Status::Optimal) {
                cbcTotal = 0;
                for (int32_t a : result.added)
                    cbcTotal += a;
            }
            if (r == 0) {
                t0 = Clock::now();
                const LcPatchQuadProgram::Result whole = LcPatchQuadProgram::solveWholeProgram(n.lines, n.polygons);
                wholeMs = msSince(t0);
                if (whole.status == LcPatchQuadProgram::Status::Optimal) {
                    wholeTotal = 0;
                    for (int32_t a : whole.added)
                        wholeTotal += a;
                }
            }
            if (withLpSolve && !lpRun.stopped()) {
                t0 = Clock::now();
                lpRun = lpSolveBalance(n);
                lp.ms.push_back(msSince(t0));
            }
        }
        std::printf("  %5zu polygons, %5zu lines: tool %9.2f ms (total added %d)", n.polygons.size(), n.lines.size(),
                    cbc.median(), cbcTotal);
        if (lp.ms.empty()) {
            std::printf("; lp_solve not run (--quick: its dense rows take minutes from 200 polygons)");
        } else if (lpRun.stopped()) {
            // The last run is the one that stopped: lp_solve would have
            // needed more than its time, which bounds the ratio.
            const double stoppedMs = lp.ms.back();
            std::printf("; lp_solve stopped at its %ld s limit (after %.0f ms), ", kLpSolveLimitSeconds, stoppedMs);
            if (lpRun.total < 0)
                std::printf("no solution found by then");
            else
                std::printf("its best by then total added %d, %s %d", lpRun.total,
                            lpRun.total == cbcTotal ? "the optimum (not proven by then):"
                            : lpRun.total > cbcTotal ? "above the optimum" : "BELOW THE TOOL'S OPTIMUM",
                            cbcTotal);
            std::printf(": tool / lp_solve < %.3g (lp_solve / tool > %.3g)", cbc.median() / stoppedMs,
                        stoppedMs / std::max(1e-6, cbc.median()));
        } else {
            std::printf("; lp_solve %9.2f ms (total added %d%s), tool / lp_solve %.3g%s", lp.median(), lpRun.total,
                        lpRun.proven() ? "" : ", NOT PROVEN OPTIMAL", cbc.median() / lp.median(),
                        cbcTotal == lpRun.total ? ", equal optimum" : ", OPTIMA DIFFER");
        }
        if (n.polygons.size() == 200)
            std::printf(" (goal <= 100 ms)%s", cbc.median() <= 100.0 ? "" : "  MISSED");
        std::printf("\n        the whole program in one Cbc model (5 s limit): %9.2f ms (total added %d%s)%s\n", wholeMs,
                    wholeTotal, wholeTotal < 0 ? ", not proven optimal" : "",
                    wholeTotal < 0 ? "" : cbcTotal == wholeTotal ? ", equal optimum" : ", OPTIMA DIFFER");
        std::fflush(stdout);
    }
}

// The create geometry rows of one mesh: the action as the button runs it,
// and its parts one by one (the backup, the geometry, the undo step as the
// action records it and, for comparison, with the whole comparison).
struct CreateTimes
{
    EventTimes action, backup, geometry, step, wholeStep;
    size_t added = 0;
    bool pushed = true;
};

// One run of each on the mesh the tool works on, each undone untimed.
void createOnce(ToolBench& b, LcPatch* tool, LcMesh* mesh, CreateTimes& t, bool keep)
{
    QUndoStack* undo = b.window->undoStack;
    const size_t before = mesh->vertices.size();
    const int index = undo->index();
    auto t0 = Clock::now();
    tool->onButtonClicked(QStringLiteral("patch_createGeometry"));
    const double action = msSince(t0);
    t.added = mesh->vertices.size() - before;
    if (undo->index() == index + 1)
        b.undoWithoutFrame();
    else
        t.pushed = false;
    b.processEventsWithoutFrame();

    // The parts: the network stays in the sketch, which only the action
    // clears.
    LcMesh::ChangeRecord record;
    double backup = 0.0, geometry = 0.0, step = 0.0, wholeStep = 0.0;
    std::unique_ptr<LcMeshUndoCommand> recorded, whole;
    {
        t0 = Clock::now();
        const LcMesh::ChangeRecording recording(*mesh, record, true);
        backup = msSince(t0);
        bool added = false;
        t0 = Clock::now();
        tool->createGeometry(&added);
        geometry = msSince(t0);
        t0 = Clock::now();
        recorded = std::make_unique<LcMeshUndoCommand>(QStringLiteral("Recorded"), mesh->objectId,
                                                       mesh->connection, record);
        step = msSince(t0);
    }
    t0 = Clock::now();
    whole = std::make_unique<LcMeshUndoCommand>(QStringLiteral("Whole"), mesh->objectId, mesh->connection);
    wholeStep = msSince(t0);
    recorded->undo();
    b.processEventsWithoutFrame();
    if (keep) {
        t.action.ms.push_back(action);
        t.backup.ms.push_back(backup);
        t.geometry.ms.push_back(geometry);
        t.step.ms.push_back(step);
        t.wholeStep.ms.push_back(wholeStep);
    }
}

// Where the patches' border vertices weld: the scan of every mesh vertex
// and then of the new ones per border vertex, beside the weld lookup.
void weldComparison(LcPatch* tool, LcMesh* mesh, float tolerance, const char* label)
{
    std::vector<Point3> border;
    for (const LcSketchPolygon& p : tool->getSketch()->polygons)
        for (const LcPatchVertex& v : p.patchVertices)
            if (v.boundaryFlag)
                border.push_back(v.position);
    const float squared = tolerance * tolerance;
    auto t0 = Clock::now();
    std::vector<Point3> added;
    int scanWelds = 0;
    for (const Point3& p : border) {
        int found = -1;
        for (size_t v = 0; v < mesh->vertices.size() && found < 0; ++v)
            if (mesh->vertices[v].position.squaredDistanceTo(p) <= squared)
                found = int(v);
        for (size_t j = 0; j < added.size() && found < 0; ++j)
            if (added[j].squaredDistanceTo(p) <= squared)
                found = int(mesh->vertices.size() + j);
        if (found < 0)
            added.push_back(p);
        else
            ++scanWelds;
    }
    const double scan = msSince(t0);
    t0 = Clock::now();
    LcPatchWeldIndex index(mesh, tolerance, border);
    int indexWelds = 0, next = int(mesh->vertices.size());
    for (const Point3& p : border) {
        if (index.find(p) >= 0)
            ++indexWelds;
        else
            index.add(next++, p);
    }
    const double lookup = msSince(t0);
    std::printf("  %-5s weld of %zu border vertices: scan %8.2f ms, lookup %7.2f ms (%.1fx); %d and %d welds%s\n",
                label, border.size(), scan, lookup, scan / lookup, scanWelds, indexWelds,
                scanWelds == indexWelds ? "" : "  DIFFER");
}

}  // namespace

namespace bench {

void patchBalancingRows(bool quick)
{
    balancing(quick);
}

int patchToolRows(ToolBench& b, ToolScene& s, const ToolRowOptions& o)
{
    const bool quick = o.quick, withMoves = o.withMoves, onlyCreate = o.onlyCreate;
    const int moves = quick ? 200 : 2000;
    LcReferenceMesh* reference = s.reference;
    LcMesh* mesh = s.mesh;
    const double frameNoTool = s.frameNoTool;
    const Box box = boxOf(reference);
    b.scene->selectObject(mesh);
    auto* patch = dynamic_cast<LcPatch*>(b.chooseTool("Patch"));
    if (!patch) {
        std::printf("  no Patch tool\n");
        return 1;
    }
    QUndoStack* undo = b.window->undoStack;

    if (!onlyCreate) {
        std::printf("\nPatch, division steps in a network of 50 polygons:\n");
        printLoad();
        LcSketchLine* line = buildNetwork(patch, reference, box, true, 29);
        if (line)
            divisionSteps(b, patch, line, 30, quick ? 20 : 100, "six-sided, 29 <-> 30", 60.0);
        line = buildNetwork(patch, reference, box, false, 9);
        if (line)
            divisionSteps(b, patch, line, 10, quick ? 20 : 100, "four-sided, 9 <-> 10", 16.0);
        viewRefreshRow(b, quick ? 200 : 1000);
        undo->clear();
    }

    // Strokes and hovering among the 50 four-sided polygons.
    if (withMoves && !onlyCreate) {
        std::printf("\nPatch, moves (%d of each kind) among %zu polygons:\n", moves,
                    patch->getSketch()->polygons.size());
        std::vector<Span> spans;
        const int h = b.viewport->height();
        for (int k = 0; k < 50; ++k) {
            const Span sp = spanAt(b, h / 4 + (h / 2) * k / 50);
            if (sp.ok())
                spans.push_back(sp);
        }
        EventTimes drawing, hovering;
        for (int k = 0; int(drawing.ms.size()) < moves && !spans.empty(); ++k) {
            const Span& sp = spans[size_t(k * 7) % spans.size()];
            const QPoint from(sp.left + 4, sp.y), to(sp.right - 4, sp.y - 2);
            b.move(from);
            b.press(from);
            for (int i = 1; i <= 40; ++i)
                drawing.ms.push_back(
                    b.move((QPointF(from) + (QPointF(to) - QPointF(from)) * (i / 40.0)).toPoint(), Qt::LeftButton));
            b.release(to);
            const int index = undo->index();
            if (index > 0 && undo->text(index - 1).contains("Patch"))
                b.undoWithoutFrame();
        }
        for (int i = 0; i < moves && !spans.empty(); ++i) {
            const Span& sp = spans[size_t(i) % spans.size()];
            hovering.ms.push_back(b.move(QPoint(sp.left + (sp.right - sp.left) * ((i * 37) % 101) / 100, sp.y)));
        }
        drawing.print("patch stroke");
        hovering.print("patch hover");
        const double frame = b.frameMs(quick ? 3 : 15);
        std::printf("  frame with the tool %.2f ms, %.2fx no tool (%.2f ms) (goal <= 1.2)%s\n", frame,
                    frame / frameNoTool, frameNoTool, frame <= 1.2 * frameNoTool ? "" : "  MISSED");
    }

    if (o.noCreate) {
        s.restore(b);
        printLoad();
        return 0;
    }
    std::printf("\nPatch, create geometry of the 50 patches:\n");
    printLoad();
    buildNetwork(patch, reference, box, false, 6);
    weldComparison(patch, mesh, b.scene->viewToSceneLength(0.0001f, true), "100k");
    // The two sizes interleaved in short blocks (100k, 10k, 10k, 100k, ...),
    // so that both see the same load; in each block one untimed run warms
    // the caches (the switch evicts them) before the timed ones. Medians
    // over every block; the switch draws no frame.
    CreateTimes big, ten;
    std::vector<double> ratios;
    const int rounds = quick ? 4 : 12, perBlock = 3;
    LcMesh* small = s.showSmall(b);
    LcInterface* hub = b.window->interface;
    auto show = [&](LcMesh* shown) {
        const bool held = hub->isRepaintBlocked();
        hub->setRepaintBlocked(true);
        if (small)
            small->visible = shown == small;
        mesh->visible = shown == mesh;
        b.scene->selectObject(shown);
        patch = dynamic_cast<LcPatch*>(b.chooseTool("Patch"));
        buildNetwork(patch, reference, box, false, 6);
        hub->setRepaintBlocked(held);
    };
    for (int round = 0; round < rounds; ++round) {
        const bool bigFirst = round % 2 == 0;
        double sum[2] = {0.0, 0.0};
        for (int k = 0; k < 2; ++k) {
            LcMesh* target = (k == 0) == bigFirst ? mesh : small;
            if (!target)
                continue;
            show(target);
            CreateTimes& times = target == mesh ? big : ten;
            for (int run = 0; run < perBlock; ++run) {
                createOnce(b, patch, target, times, run > 0);
                if (run > 0)
                    sum[target == mesh ? 0 : 1] += times.action.ms.back();
            }
        }
        if (small)
            ratios.push_back(sum[0] / std::max(1e-9, sum[1]));
    }
    patch->getSketch()->clear();
    if (!big.pushed || !ten.pushed)
        std::printf("  create geometry pushed no step\n");
    std::printf("  100k: median %8.2f ms over %zu runs, %zu vertices added (goal <= 200)%s\n", big.action.median(),
                big.action.ms.size(), big.added, big.action.median() <= 200.0 ? "" : "  MISSED");
    if (!ten.action.ms.empty()) {
        const double ratio = big.action.median() / ten.action.median();
        EventTimes paired;
        paired.ms = ratios;
        std::printf("  10k:  median %8.2f ms over %zu runs, %zu vertices added\n", ten.action.median(),
                    ten.action.ms.size(), ten.added);
        std::printf("  100k / 10k = %.2f (goal <= 1.5)%s; median of the blocks' ratios %.2f\n", ratio,
                    ratio <= 1.5 ? "" : "  MISSED", paired.median());
    }
    // Where the difference goes: each part's median at both sizes.
    auto part = [&](const char* label, const EventTimes& a, const EventTimes& c) {
        std::printf("    %-36s 100k %7.3f ms  10k %7.3f ms  difference %7.3f ms\n", label, a.median(), c.median(),
                    a.median() - c.median());
    };
    std::printf("  the action's parts, called one by one:\n");
    part("backup", big.backup, ten.backup);
    part("geometry (createGeometry)", big.geometry, ten.geometry);
    part("undo step from the recorded change", big.step, ten.step);
    part("undo step, whole comparison", big.wholeStep, ten.wholeStep);
    s.restore(b);
    printLoad();
    return 0;
}

}  // namespace bench

#ifndef ZV_TOOL_ROWS_COMBINED
int main(int argc, char** argv)
{
    const bench::ToolRowOptions options = bench::startToolRows(argc, argv);
    bool onlyBalancing = false;
    for (int i = 1; i < argc; ++i)
        onlyBalancing = onlyBalancing || std::strcmp(argv[i], "--balancing") == 0;
    int appArgc = 1;
    QApplication app(appArgc, argv);

    printLoad();
    balancing(options.quick);
    if (onlyBalancing)
        return 0;

    ToolBench b;
    bench::ToolScene scene;
    if (!scene.open(b, "patch_tool_bench", options.quick ? 3 : 15))
        return 0;
    return bench::patchToolRows(b, scene, options);
}
#endif
