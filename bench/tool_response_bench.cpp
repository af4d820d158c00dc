// Response of the Guide Lines, Bridge and Slice tools in the real window over
// the bunny refined to about 4.4M triangles, with a quad work mesh of about
// 100k faces conformed to it (a band removed, so it has open borders):
//  - 2,000 synthetic moves each of guide-line strokes (among 50 lines drawn
//    first), bridge edge drags, bridge line drags and slice strokes, and of
//    plain hovering with each tool, timed from dispatch until the viewport
//    has handled the event (the repaint it asks for is deferred);
//  - the frame with each tool's overlay beside the same frame with no tool;
//  - Slice, release to pushed step, deep and shallow, on the 100k mesh and
//    on a 10k mesh made the same way (the first release of each kind also
//    to its return, the frame its step draws included).
// The frames the window would draw between events are left out (a frame
// of the refined scan takes seconds in software OpenGL): each frame figure
// draws its own.
// Goals: moves median <= 16 ms and p99 <= 50 ms; overlay frame <= 1.2x the
// frame with no tool; Slice release at 100k: deep <= 100 ms, shallow <= 250 ms.
//
//   tool_response_bench [--quick] [--moves N] [--pairs P] [--frames F] [--slice-only] [--tools LIST]
//
// --quick: a tenth of the moves, on the bunny as shipped (about 70k
// triangles) instead of the refined one; ZV_TOOL_BENCH_SUBDIVISIONS sets
// the refinement steps either way. --moves: the moves of each kind (2,000
// by default). --pairs: the alternated frame pairs of each overlay;
// --frames: the frames drawn for each side of a pair (3 by default).
// --slice-only: only the Slice releases (deep and shallow, 100k and 10k),
// no moves and no frames. --tools: the tools' rows to run, in that order
// (comma separated: guides, bridge, slice; all three by default), each
// optionally as name:N for N moves of each kind in its rows.
//
// Needs an X display with OpenGL; says "skipped" without one.

#include "support/ToolBench.h"

#include <QAbstractButton>
#include <QUndoStack>

#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <optional>

namespace {

using bench::EventTimes;
using bench::FramesSkipped;
using bench::ToolBench;
using bench::printLoad;
using bench::setOption;
using bench::Span;
using bench::spanAt;

// Press at the span's left end, `moves` moves along it, release at its
// right end; the moves' times (and the release's) are added.
// When `mesh` is given, each move's time also goes to `adding` or `plain`
// by whether the move added an edge to it.
void stroke(ToolBench& b, const Span& s, int moves, EventTimes* times, EventTimes* releases = nullptr,
            int dy = 0, const LcMesh* mesh = nullptr, EventTimes* adding = nullptr, EventTimes* plain = nullptr)
{
    const QPoint from(s.left + 4, s.y), to(s.right - 4, s.y + dy);
    b.move(from);
    b.press(from);
    for (int i = 1; i <= moves; ++i) {
        const QPointF p = QPointF(from) + (QPointF(to) - QPointF(from)) * (double(i) / moves);
        const size_t edges = mesh ? mesh->edges.size() : 0;
        const double ms = b.move(p.toPoint(), Qt::LeftButton);
        if (times)
            times->ms.push_back(ms);
        if (mesh && adding && plain)
            (mesh->edges.size() != edges ? adding : plain)->ms.push_back(ms);
    }
    double ms = 0.0;
    {
        const FramesSkipped noFrame(b.viewport);
        ms = b.release(to);
    }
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

// The frame with the tool beside the same frame with no tool, taken in
// alternation (tool, none, none, tool, ...) so that a load that changes
// during the run weighs on both alike: the medians of each side and their
// ratio. `restore` puts back what choosing the tool again resets (the
// candidates under the pointer).
struct FramePair
{
    double tool = 0.0, none = 0.0, toolCpu = 0.0, noneCpu = 0.0;
    double ratio() const { return none > 0.0 ? tool / none : 0.0; }
    double cpuRatio() const { return noneCpu > 0.0 ? toolCpu / noneCpu : 0.0; }
};

FramePair pairedFrames(ToolBench& b, const QString& id, LcTool* tool, LcObject* target,
                       const std::function<void()>& restore, int pairs, int perFrame)
{
    EventTimes withTool, without, withToolCpu, withoutCpu;
    double cpu = 0.0;
    auto choose = [&] {
        if (b.scene->selectedObject != target) {
            b.scene->selectObject(target);
            b.settle();
        }
        b.chooseTool(id);
        if (b.manager->activeTool != tool) {
            // The bench's "no tool" leaves the button down; choose it as
            // its button's signal does.
            b.manager->slotToolSelected(id);
            b.settle();
        }
    };
    auto toolFrame = [&] {
        if (b.manager->activeTool != tool) {
            choose();
            if (restore)
                restore();
        }
        if (b.manager->activeTool != tool)
            std::printf("  %s could not be chosen again: its frame is not measured\n", qPrintable(id));
        withTool.ms.push_back(b.frameMs(perFrame, &cpu));
        withToolCpu.ms.push_back(cpu);
    };
    auto noToolFrame = [&] {
        if (b.manager->activeTool)
            b.noTool();
        without.ms.push_back(b.frameMs(perFrame, &cpu));
        withoutCpu.ms.push_back(cpu);
    };
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            toolFrame();
            noToolFrame();
        } else {
            noToolFrame();
            toolFrame();
        }
    }
    if (b.manager->activeTool != tool) {
        choose();
        if (restore)
            restore();
    }
    FramePair result;
    result.tool = withTool.median();
    result.none = without.median();
    result.toolCpu = withToolCpu.median();
    result.noneCpu = withoutCpu.median();
    return result;
}

// The frame with the tool's overlay beside the same frame with the tool's
// drawing switched off (its `active` flag cleared for the frame), in
// alternation: for an overlay that exists only in the middle of a gesture.
FramePair toggledFrames(ToolBench& b, LcTool* tool, int pairs, int perFrame)
{
    EventTimes withTool, without, withToolCpu, withoutCpu;
    double cpu = 0.0;
    for (int i = 0; i < 2 * pairs; ++i) {
        const bool on = (i % 4 == 0 || i % 4 == 3);
        tool->active = on;
        (on ? withTool : without).ms.push_back(b.frameMs(perFrame, &cpu));
        (on ? withToolCpu : withoutCpu).ms.push_back(cpu);
    }
    tool->active = true;
    FramePair result;
    result.tool = withTool.median();
    result.none = without.median();
    result.toolCpu = withToolCpu.median();
    result.noneCpu = withoutCpu.median();
    return result;
}

void printFrames(const char* label, const FramePair& f, const EventTimes& moves)
{
    std::printf("  %s: frame with the tool %.2f ms, with no tool %.2f ms (alternated): %.2fx (goal <= 1.2)%s\n"
                "  %s:   processor time per frame %.2f / %.2f ms: %.2fx\n"
                "  %s: event to frame (median move + frame with the tool) %.2f ms\n",
                label, f.tool, f.none, f.ratio(), f.ratio() <= 1.2 ? "" : "  MISSED", label, f.toolCpu,
                f.noneCpu, f.cpuRatio(), label, moves.median() + f.tool);
    std::fflush(stdout);
}

// The projected middle of the gap between the work mesh's two borders: the
// median window row of its border vertices, and their horizontal extent.
Span gapSpan(ToolBench& b, LcMesh* mesh)
{
    std::vector<int> counts(mesh->vertices.size(), 0);
    for (const LcMesh::Edge& e : mesh->edges) {
        if (e.faces.size() == 1) {
            counts[size_t(e.vertex0)]++;
            counts[size_t(e.vertex1)]++;
        }
    }
    std::vector<int> ys;
    int left = 1 << 30, right = -1;
    for (size_t v = 0; v < counts.size(); ++v) {
        if (!counts[v])
            continue;
        const QPoint p = b.pixelOf(mesh->vertices[v].position);
        if (!b.onScreen(p))
            continue;
        ys.push_back(p.y());
        left = std::min(left, p.x());
        right = std::max(right, p.x());
    }
    Span s;
    if (ys.empty())
        return s;
    std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
    s.y = ys[ys.size() / 2];
    s.left = left + (right - left) / 5;
    s.right = right - (right - left) / 5;
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    bool quick = false, sliceOnly = false;
    std::string tools = "guides,bridge,slice";
    int moves = 2000, pairs = 6, perFrame = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) {
            quick = true;
            moves = 200;
            pairs = 4;
        } else if (!std::strcmp(argv[i], "--moves") && i + 1 < argc) {
            moves = std::max(10, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--pairs") && i + 1 < argc) {
            pairs = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            perFrame = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--slice-only")) {
            sliceOnly = true;
        } else if (!std::strcmp(argv[i], "--tools") && i + 1 < argc) {
            tools = argv[++i];
        }
    }
    // Each line as it comes, also into a file: a run can be followed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The window reads the command line as files to open: it gets none.
    int appArgc = 1;
    QApplication app(appArgc, argv);

    ToolBench b;
    if (!b.open("tool_response_bench"))
        return 0;
    auto stage = ToolBench::Clock::now();
    LcReferenceMesh* reference = b.loadBunnyReference(quick ? 0 : 3);
    if (!reference) {
        std::printf("tool_response_bench: the bunny did not load; skipped\n");
        return 0;
    }
    std::printf("reference: %u triangles, written and loaded in %.1f s\n", reference->getTriangleCount(),
                std::chrono::duration<double>(ToolBench::Clock::now() - stage).count());
    LcMesh* mesh = b.importMesh("work100k", bench::quadMeshOnReference(reference, 129));
    if (!mesh) {
        std::printf("tool_response_bench: the work mesh did not import\n");
        return 1;
    }
    std::printf("work mesh: %zu faces, %zu vertices\n", mesh->faces.size(), mesh->vertices.size());
    b.resetView();

    std::vector<Span> spans;
    const int h = b.viewport->height();
    for (int k = 0; k < 50; ++k) {
        const Span s = spanAt(b, h / 4 + (h / 2) * k / 50);
        if (s.ok())
            spans.push_back(s);
    }
    if (spans.size() < 10) {
        std::printf("tool_response_bench: the bunny covers too few rows of the view (%zu)\n", spans.size());
        return 1;
    }
    printLoad("at the start");
    // The frames the event loop would draw between events (after a tool is
    // chosen, after a move's update) are left out of the whole run: every
    // frame figure below draws its frames itself, and the Slice release
    // rows that time a release with its frame let it through.
    std::optional<FramesSkipped> framesSkipped;
    framesSkipped.emplace(b.viewport);
    // Guide lines are drawn with the reference mesh selected, and a selected
    // reference draws its contour: its frames are compared with the same
    // selection and no tool (fewer frames each: the contour of a large
    // reference is slow in software GL).
    const int referenceFrames = perFrame;
    std::printf("\nmoves (%d of each kind):\n", moves);

    // Guide lines: 50 strokes first, then strokes and hovering among them.
    auto runGuides = [&] {
    b.scene->selectObject(reference);
    b.settle();
    LcTool* guides = sliceOnly ? nullptr : b.chooseTool("ReferenceGuides");
    EventTimes guideStroke, guideHover;
    if (guides) {
        size_t lines = 0, samples = 0;
        {
            for (int k = 0; k < 50; ++k)
                stroke(b, spans[size_t(k) % spans.size()], 20, nullptr, nullptr, 3);
            for (int k = 0; int(guideStroke.ms.size()) < moves; ++k)
                stroke(b, spans[size_t(k * 7) % spans.size()], 40, &guideStroke, nullptr, -2);
            hover(b, spans, moves, guideHover);
            if (LcSketch* sketch = b.scene->mainSketch) {
                lines = sketch->lines.size();
                for (const LcSketchLine* line : sketch->lines)
                    samples += line->samples.size();
            }
        }
        guideStroke.print("guide-line stroke");
        guideHover.print("guide-line hover");
        std::printf("  guide lines: %zu lines of %zu samples in all\n", lines, samples);
        printFrames("guide lines", pairedFrames(b, "ReferenceGuides", guides, reference, nullptr, pairs, referenceFrames),
                    guideStroke);
    } else if (!sliceOnly) {
        std::printf("  no Guide Lines tool\n");
    }
    b.noTool();
    };

    // Bridge: edge drags and line drags along the gap between the borders.
    auto runBridge = [&] {
    b.scene->selectObject(mesh);
    LcTool* bridge = sliceOnly ? nullptr : b.chooseTool("Bridge");
    const Span gap = gapSpan(b, mesh);
    if (bridge && gap.ok()) {
        EventTimes edgeDrag, lineDrag, bridgeHover, edgeAdding, edgePlain;
        setOption(bridge, "bridge_edges", true);
        bool lineOption = false;
        {
            for (int k = 0; int(edgeDrag.ms.size()) < moves; ++k)
                stroke(b, gap, 100, &edgeDrag, nullptr, 0, mesh, &edgeAdding, &edgePlain);
            lineOption = setOption(bridge, "bridge_line", true);
            for (int k = 0; lineOption && int(lineDrag.ms.size()) < moves; ++k) {
                Span s = gap;
                s.y += 3 + (k % 3);
                stroke(b, s, 100, &lineDrag, nullptr, 0);
            }
            hover(b, spans, moves, bridgeHover);
        }
        edgeDrag.print("bridge edge drag");
        edgeAdding.print("  of which moves adding an edge");
        edgePlain.print("  of which moves adding none");
        if (!lineDrag.ms.empty())
            lineDrag.print("bridge line drag");
        else
            std::printf("  no \"bridge_line\" option\n");
        bridgeHover.print("bridge hover");
        // The candidates' markers and their edge, as while hovering.
        setOption(bridge, "bridge_edges", true);
        const QPoint middle((gap.left + gap.right) / 2, gap.y);
        printFrames("bridge", pairedFrames(b, "Bridge", bridge, mesh, [&] { b.move(middle); }, pairs, perFrame), edgeDrag);
    } else if (!sliceOnly) {
        std::printf("  bridge: %s\n", bridge ? "no border on screen" : "no Bridge tool");
    }
    b.noTool();
    };

    // Slice: strokes, then release to pushed step, deep and shallow.
    auto sliceRun = [&](LcMesh* work, const char* label, bool timeMoves) {
        LcTool* slice = b.chooseTool("Slice");
        if (!slice) {
            std::printf("  no Slice tool\n");
            return;
        }
        QUndoStack* undo = b.window->undoStack;
        // The release is timed to the pushed step, and apart to its return
        // (the frame the push draws included). The window's own handler of
        // the index change draws a whole frame at once, so the time is taken
        // by a handler placed ahead of it: the window's is connected again
        // after this one, and handlers run in the order they were connected.
        ToolBench::Clock::time_point pushedAt{};
        QObject::disconnect(undo, &QUndoStack::indexChanged, b.window.get(), &Zovidiz::undoStackIndexChanged);
        const QMetaObject::Connection pushed = QObject::connect(
            undo, &QUndoStack::indexChanged, [&pushedAt](int) { pushedAt = ToolBench::Clock::now(); });
        QObject::connect(undo, &QUndoStack::indexChanged, b.window.get(), &Zovidiz::undoStackIndexChanged);
        EventTimes strokeMoves, sliceHover;
        for (bool deep : {true, false}) {
            setOption(slice, "slice_deep", deep);
            EventTimes releases, releaseReturns;
            const int runs = quick ? 3 : 7;
            for (int r = 0; r < runs; ++r) {
                const int before = undo->index();
                // Vertical strokes across the middle of the bunny.
                const Span& s = spans[spans.size() / 2];
                const int x = s.left + (s.right - s.left) * (3 + r) / 12;
                b.move(QPoint(x, h / 4));
                b.press(QPoint(x, h / 4));
                for (int i = 1; i <= 40; ++i) {
                    const double ms = b.move(QPoint(x + i / 8, h / 4 + (h / 2) * i / 40), Qt::LeftButton);
                    if (timeMoves)
                        strokeMoves.ms.push_back(ms);
                }
                pushedAt = ToolBench::Clock::time_point{};
                // The first release of each kind draws the frame its step
                // asks for, timed to its return; the step is reached before
                // the frame either way.
                if (r == 0)
                    framesSkipped.reset();
                const auto t0 = ToolBench::Clock::now();
                const double returned = b.release(QPoint(x + 5, 3 * h / 4));
                if (r == 0) {
                    releaseReturns.ms.push_back(returned);
                    framesSkipped.emplace(b.viewport);
                }
                if (undo->index() == before + 1 && undo->text(before) == "Slice Geometry") {
                    releases.ms.push_back(std::chrono::duration<double, std::milli>(pushedAt - t0).count());
                    undo->undo();
                } else if (r == 0) {
                    std::printf("  %s: a stroke pushed no \"Slice Geometry\"\n", label);
                }
            }
            char text[96];
            std::snprintf(text, sizeof text, "slice release to step, %s, %s", label, deep ? "deep" : "shallow");
            releases.print(text, deep ? 100.0 : 250.0, 1e9);
            std::snprintf(text, sizeof text, "  (to return, frame included: the first)");
            releaseReturns.print(text, 1e9, 1e9);
        }
        QObject::disconnect(pushed);
        if (timeMoves) {
            {
                    while (int(strokeMoves.ms.size()) < moves) {
                    stroke(b, spans[strokeMoves.ms.size() % spans.size()], 40, &strokeMoves, nullptr, 0);
                    const FramesSkipped noFrame(b.viewport);
                    if (undo->index() > 0 && undo->text(undo->index() - 1) == "Slice Geometry")
                        undo->undo();
                }
                hover(b, spans, moves, sliceHover);
            }
            strokeMoves.print("slice stroke");
            sliceHover.print("slice hover");
            printFrames("slice", pairedFrames(b, "Slice", slice, work, nullptr, pairs, perFrame), strokeMoves);
            // In the middle of a stroke: the stroke and its continuations
            // across the whole view.
            if (b.manager->activeTool != slice) {
                std::printf("  slice: the tool could not be chosen again\n");
                return;
            }
            const Span& s = spans[spans.size() / 2];
            const int x = (s.left + s.right) / 2;
            b.move(QPoint(x, h / 4));
            b.press(QPoint(x, h / 4));
            b.move(QPoint(x + 10, h / 2), Qt::LeftButton);
            printFrames("slice mid-stroke", toggledFrames(b, slice, pairs, perFrame), strokeMoves);
            b.release(QPoint(x + 10, h / 2));
            if (undo->index() > 0 && undo->text(undo->index() - 1) == "Slice Geometry")
                undo->undo();
        }
        b.noTool();
    };
    auto runSlice = [&] {
        b.scene->selectObject(mesh);
        std::printf("\nslice (%zu faces):\n", mesh->faces.size());
        sliceRun(mesh, "100k", !sliceOnly);

        LcMesh* small = b.importMesh("work10k", bench::quadMeshOnReference(reference, 41));
        if (small) {
            mesh->visible = false;
            b.settle();
            std::printf("\nslice (%zu faces):\n", small->faces.size());
            sliceRun(small, "10k", false);
            small->visible = false;
            mesh->visible = true;
            b.settle();
        }
    };

    // The tools in the order listed (the Slice last by default: it imports
    // a second work mesh).
    if (sliceOnly)
        tools = "slice";
    std::string rest = tools + ",";
    for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1)) {
        std::string tool = rest.substr(0, comma);
        // "name:N" runs that tool's rows with N moves of each kind.
        const size_t colon = tool.find(':');
        if (colon != std::string::npos) {
            moves = std::max(10, std::atoi(tool.c_str() + colon + 1));
            tool.erase(colon);
            std::printf("\n(%s: %d moves of each kind)\n", tool.c_str(), moves);
        }
        if (tool == "guides")
            runGuides();
        else if (tool == "bridge")
            runBridge();
        else if (tool == "slice")
            runSlice();
        else if (!tool.empty())
            std::printf("tool_response_bench: no rows for \"%s\"\n", tool.c_str());
    }
    printLoad("at the end");
    return 0;
}
