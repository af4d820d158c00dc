// The extract, decimate and subdivision features in the real window on
// glmark2-data's bunny refined to 1.1M triangles (and 4.5M for the extract),
// each beside a bare peer measured in the same run:
//  - subdivision preview of a 7.5k-quad cage of the bunny (the bunny
//    decimated to 2,500 triangles, each split into three quads) to levels
//    1-3, projected onto the 1.1M bunny, beside OpenSubdiv's uniform
//    refinement plus the bare hierarchy's two-sided rays per vertex per
//    level; the split of our run (kernel, normals, rays, copy-out, wire,
//    render data), at levels 1 and 2 also the click's own share (log lines,
//    progress display); then the projection loop alone beside the bare rays
//    on the same rays (8 threads);
//  - extract of a half-masked bunny with border smoothing: time per
//    triangle at 4.5M beside 1.1M;
//  - decimate at 10 %: the whole run (fill, kernel, result) beside the
//    kernel alone on the same triangles, target and options, with the CPU
//    seconds and page faults of each.
//
//   feature_bench [--quick] [--only subdivision|decimate|extract] [--draw-at-once]
//                              quick: the bunny refined once (279k), levels
//                              1-2, extract at 1.1M beside 279k

#include "common/LcEigenMesh.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcLog.h"
#include "objects/mesh/objectfeatures/LcMeshSubdivisionFeature.h"
#include "objects/referencemesh/objectfeatures/LcDecimateFeature.h"
#include "objects/referencemesh/objectfeatures/LcExtractFeature.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "spatial/LcBVH.h"
#include "support/ToolBench.h"

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <sys/resource.h>

#include <cstring>
#include <functional>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace OpenSubdiv;

double seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename T>
T* featureOf(LcObject* object)
{
    for (LcObjectFeature* f : qAsConst(object->features))
        if (auto* typed = qobject_cast<T*>(f))
            return typed;
    return nullptr;
}

void click(LcObject* object, const char* name)
{
    if (auto* button = qobject_cast<QAbstractButton*>(object->findWidget(name)))
        button->click();
}

void setSpin(LcObject* object, const char* name, int value)
{
    if (auto* spin = qobject_cast<QSpinBox*>(object->findWidget(name)))
    {
        spin->setMaximum(std::max(spin->maximum(), value));
        spin->setMinimum(std::min(spin->minimum(), value));
        spin->setValue(value);
    }
}

void check(LcObject* object, const char* name, bool on)
{
    if (auto* box = qobject_cast<QAbstractButton*>(object->findWidget(name)))
        if (box->isChecked() != on)
            box->click();
}

// What a stretch of work costs besides its wall time: the process's minor
// page faults (first touches of fresh memory) and CPU seconds, and the CPU
// seconds of the calling thread alone (where the kernels' serial parts run).
struct Usage
{
    double faults = 0, user = 0, system = 0, caller = 0;
    static double secondsOf(const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); }
    static Usage now()
    {
        rusage process{}, thread{};
        getrusage(RUSAGE_SELF, &process);
        getrusage(RUSAGE_THREAD, &thread);
        return {double(process.ru_minflt), secondsOf(process.ru_utime), secondsOf(process.ru_stime),
                secondsOf(thread.ru_utime) + secondsOf(thread.ru_stime)};
    }
    Usage operator-(const Usage& o) const
    {
        return {faults - o.faults, user - o.user, system - o.system, caller - o.caller};
    }
};

// The nearest hit of the line through the point along the direction, either
// side: the bare hierarchy's two-sided ray.
bool bareRay(LcBVH& bvh, const Point3& origin, const Point3& direction, Point3& hit)
{
    LcRay ray(origin, direction);
    uint32_t primitive = 0;
    float t = 0, u = 0, v = 0;
    if (!bvh.intersectRay(ray, primitive, t, u, v, false, true))
        return false;
    hit = origin + direction * t;
    return true;
}

// The cage: the bunny decimated to 2,500 triangles, each split into three
// quads at its centre and edge midpoints.
std::string cageObj(const bench::Mesh& bunny, size_t& quads)
{
    QuadricDecimator d;
    d.reserve(int32_t(bunny.vertexCount()), int32_t(bunny.triangleCount()));
    for (uint32_t v = 0; v < bunny.vertexCount(); ++v)
        d.addVertex(bunny.positions[3 * v], bunny.positions[3 * v + 1], bunny.positions[3 * v + 2], 0.0f);
    for (uint32_t t = 0; t < bunny.triangleCount(); ++t)
        d.addTriangle(int32_t(bunny.faces[3 * t]), int32_t(bunny.faces[3 * t + 1]), int32_t(bunny.faces[3 * t + 2]));
    d.decimate(2500);
    std::vector<std::array<double, 3>> points;
    for (int32_t v = 0; v < d.vertexCount; ++v)
        points.push_back({d.vertices[size_t(v)].x, d.vertices[size_t(v)].y, d.vertices[size_t(v)].z});
    std::map<std::pair<int, int>, int> midpoints;
    auto midpoint = [&](int a, int b) {
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        const auto found = midpoints.find(key);
        if (found != midpoints.end())
            return found->second;
        points.push_back({(points[size_t(a)][0] + points[size_t(b)][0]) / 2,
                          (points[size_t(a)][1] + points[size_t(b)][1]) / 2,
                          (points[size_t(a)][2] + points[size_t(b)][2]) / 2});
        return midpoints[key] = int(points.size() - 1);
    };
    std::vector<std::array<int, 4>> faces;
    for (int32_t t = 0; t < d.triangleCount; ++t)
    {
        const QuadricDecimator::Triangle& tri = d.triangles[size_t(t)];
        if (tri.deleted)
            continue;
        const int a = tri.v[0], b = tri.v[1], c = tri.v[2];
        points.push_back({(points[size_t(a)][0] + points[size_t(b)][0] + points[size_t(c)][0]) / 3,
                          (points[size_t(a)][1] + points[size_t(b)][1] + points[size_t(c)][1]) / 3,
                          (points[size_t(a)][2] + points[size_t(b)][2] + points[size_t(c)][2]) / 3});
        const int centre = int(points.size() - 1);
        const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        faces.push_back({a, ab, centre, ca});
        faces.push_back({b, bc, centre, ab});
        faces.push_back({c, ca, centre, bc});
    }
    quads = faces.size();
    std::string text;
    char line[160];
    for (const auto& p : points)
    {
        std::snprintf(line, sizeof line, "v %.7g %.7g %.7g\n", p[0], p[1], p[2]);
        text += line;
    }
    for (const auto& f : faces)
    {
        std::snprintf(line, sizeof line, "f %d %d %d %d\n", f[0] + 1, f[1] + 1, f[2] + 1, f[3] + 1);
        text += line;
    }
    return text;
}

struct OsdPoint
{
    float p[3];
    void Clear(void* = nullptr) { p[0] = p[1] = p[2] = 0; }
    void AddWithWeight(const OsdPoint& s, float w)
    {
        p[0] += w * s.p[0];
        p[1] += w * s.p[1];
        p[2] += w * s.p[2];
    }
};

// OpenSubdiv's uniform refinement of the cage to the level, each level's
// vertices laid onto the surface along their normals by the bare
// hierarchy's two-sided rays before the next level is computed from them.
size_t osdProjected(const LcMesh& cage, LcBVH& bvh, int levels)
{
    std::vector<int> counts, corners;
    for (const LcMesh::Face& f : cage.faces)
    {
        counts.push_back(f.count);
        for (int k = 0; k < f.count; ++k)
            corners.push_back(f.vertices[k]);
    }
    Far::TopologyDescriptor desc;
    desc.numVertices = int(cage.vertices.size());
    desc.numFaces = int(cage.faces.size());
    desc.numVertsPerFace = counts.data();
    desc.vertIndicesPerFace = corners.data();
    Sdc::Options options;
    options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    std::unique_ptr<Far::TopologyRefiner> refiner(Factory::Create(desc, Factory::Options(Sdc::SCHEME_CATMARK, options)));
    refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(levels));
    std::vector<OsdPoint> buffer(size_t(refiner->GetNumVerticesTotal()));
    for (size_t v = 0; v < cage.vertices.size(); ++v)
        buffer[v] = {{cage.vertices[v].position.x, cage.vertices[v].position.y, cage.vertices[v].position.z}};
    Far::PrimvarRefiner primvar(*refiner);
    OsdPoint* source = buffer.data();
    for (int l = 1; l <= levels; ++l)
    {
        OsdPoint* destination = source + refiner->GetLevel(l - 1).GetNumVertices();
        primvar.Interpolate(l, source, destination);
        source = destination;
        const Far::TopologyLevel& level = refiner->GetLevel(l);
        const int n = level.GetNumVertices();
        std::vector<Point3> normals(static_cast<size_t>(n));
        for (int f = 0; f < level.GetNumFaces(); ++f)
        {
            const Far::ConstIndexArray v = level.GetFaceVertices(f);
            const OsdPoint& a = source[v[0]];
            const OsdPoint& b = source[v[1]];
            const OsdPoint& c = source[v[2]];
            const OsdPoint& d = source[v[v.size() - 1]];
            const Point3 e1(c.p[0] - a.p[0], c.p[1] - a.p[1], c.p[2] - a.p[2]);
            const Point3 e2(d.p[0] - b.p[0], d.p[1] - b.p[1], d.p[2] - b.p[2]);
            const Point3 normal = e1.cross(e2);
            for (int k = 0; k < v.size(); ++k)
                normals[size_t(v[k])] += normal;
        }
        tbb::parallel_for(tbb::blocked_range<int>(0, n, 1024), [&](const tbb::blocked_range<int>& r) {
            for (int i = r.begin(); i != r.end(); ++i)
            {
                Point3 direction = normals[size_t(i)];
                const float length = direction.length();
                if (!(length > 0))
                    continue;
                direction = direction * (1.0f / length);
                Point3 hit;
                if (bareRay(bvh, Point3(source[i].p[0], source[i].p[1], source[i].p[2]), direction, hit))
                    source[i] = {{hit.x, hit.y, hit.z}};
            }
        });
    }
    return size_t(refiner->GetLevel(levels).GetNumFaces());
}

// Our run's split, from the subdivision core's log lines and their times.
struct Split
{
    double kernel = 0, projection = 0, normals = 0, copyOut = 0, wire = 0, other = 0;
};

Split splitOf(const std::vector<std::pair<double, QString>>& lines, double end)
{
    Split s;
    bool inWire = false;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const double span = (i + 1 < lines.size() ? lines[i + 1].first : end) - lines[i].first;
        const QString& text = lines[i].second;
        if (text.startsWith("Create wire"))
            inWire = true;
        if (text.startsWith("Find used reference"))
            inWire = false;
        if (inWire)
            s.wire += span;
        else if (text.startsWith("Create face normals") || text.startsWith("Create vertex normals"))
            s.normals += span;
        else if (text.startsWith("Project") || text.startsWith("Verts") || text.startsWith("Grabbed") ||
                 text.startsWith("Conform"))
            s.projection += span;
        else if (text.startsWith("Transfer data"))
            s.copyOut += span;
        else if (text.startsWith("Add") || text.startsWith("Subdivide") || text.startsWith("Reindex") ||
                 text.startsWith("Prepare") || text.startsWith("Init"))
            s.kernel += span;
        else
            s.other += span;
    }
    return s;
}

// Frames the viewport draws while a run lasts: each is a whole synchronous
// frame of the window with the bunny in it.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Paints of the window's widgets other than the viewport (panels, status
// bar, progress bar): each pass that has any puts the whole window on screen
// again, the viewport's image composed into it.
struct WidgetPaintCounter : QObject
{
    QWidget* viewport = nullptr;
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched != viewport && watched->isWidgetType())
            ++paints;
        return false;
    }
};

// The work alone: the same click with the window's synchronous repaints
// and its painting held back (each frame of the window with the bunny is a
// whole scene drawn by Mesa's software renderer). The frame that shows the
// result is drawn afterwards, outside the timing.
double withoutFrames(bench::ToolBench& b, const std::function<void()>& work)
{
    b.window->interface->setRepaintBlocked(true);
    b.viewport->setUpdatesEnabled(false);
    const double s = seconds(work);
    b.viewport->setUpdatesEnabled(true);
    b.window->interface->setRepaintBlocked(false);
    b.viewport->repaint();
    return s;
}

// The window's log file, emptied; and the number of its lines.
void clearLog(const bench::ToolBench& b)
{
    QFile file(b.folder.path() + "/zovidiz_log.txt");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}

int logLineCount(const bench::ToolBench& b)
{
    QFile file(b.folder.path() + "/zovidiz_log.txt");
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts).size();
}

void setVisibleOnly(LcScene* scene, LcReferenceMesh* shown)
{
    for (LcReferenceSurface* surface : QList<LcReferenceSurface*>(scene->referenceMeshes))
        if (auto* reference = dynamic_cast<LcReferenceMesh*>(surface))
            reference->setButtonChecked("visible", reference == shown);
}

double extractSeconds(LcReferenceMesh* reference)
{
    if (!reference->allocateMask())
        return -1;
    float lo = 1e30f, hi = -1e30f;
    for (uint32_t v = 0; v < reference->vertexCount; ++v)
    {
        lo = std::min(lo, reference->getVertexPosition(v).x);
        hi = std::max(hi, reference->getVertexPosition(v).x);
    }
    for (uint32_t v = 0; v < reference->vertexCount; ++v)
        reference->mask[v] = reference->getVertexPosition(v).x <= (lo + hi) / 2 ? 255 : 0;
    reference->hasMask = true;
    check(reference, "extract_smoothBorder", true);
    check(reference, "extract_keepVertexColors", false);
    LcExtract* extract = featureOf<LcExtract>(reference);
    double best = 1e30;
    for (int round = 0; round < 2; ++round)
    {
        best = std::min(best, seconds([&] { click(reference, "extract_process"); }));
        if (!extract->hasResult())
            return -1;
        click(reference, "extract_reset");
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bool quick = false;
    // --only <subdivision|decimate|extract> runs one part (for profiling).
    const char* only = nullptr;
    // --draw-at-once: a run's progress bar and disabled panel drawn at its
    // first value, without the quiet start (what that start saves a click).
    bool drawAtOnce = false;
    for (int i = 1; i < argc; ++i)
    {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[i + 1];
        drawAtOnce = drawAtOnce || std::strcmp(argv[i], "--draw-at-once") == 0;
    }
    auto part = [&](const char* name) { return !only || std::strcmp(only, name) == 0; };
    bench::ToolBench b;
    if (!b.open("feature_bench"))
        return 0;
    if (drawAtOnce)
    {
        b.window->interface->progressBarFirstDrawMs = 0;
        LcFeatureRun::panelFirstDrawMs = 0;
    }
    bench::Mesh shipped;
    if (!bench::readObj(bench::defaultBunnyPath(), shipped))
    {
        std::printf("feature_bench: no bunny at %s; skipped\n", bench::defaultBunnyPath());
        return 0;
    }
    bench::Mesh bunny = bench::subdivide(shipped, false);
    if (!quick)
        bunny = bench::subdivide(bunny, false);
    const QString path = b.folder.path() + "/bunny.obj";
    bench::writeTriangleObj(path, bunny);
    LcReferenceMesh* reference = b.loadReference(path);
    if (!reference || !reference->bvh)
    {
        std::printf("feature_bench: the bunny did not load; skipped\n");
        return 0;
    }
    std::printf("feature_bench: bunny %u triangles%s; one frame of the window %.0f ms\n", reference->triangleCount,
                quick ? " (quick)" : "", b.frameMs(5));
    PaintCounter frames;
    b.viewport->installEventFilter(&frames);
    bench::printLoad("at start");

    // --- Subdivision preview
    if (part("subdivision"))
    {
    size_t cageQuads = 0;
    const std::string cageText = cageObj(shipped, cageQuads);
    LcMesh* cage = b.importMesh("cage", cageText);
    LcMeshSubdivision* subdivision = cage ? featureOf<LcMeshSubdivision>(cage) : nullptr;
    if (!subdivision)
    {
        std::printf("feature_bench: the cage did not import; skipped\n");
        return 0;
    }
    check(cage, "subdivision_project", true);
    check(cage, "subdivision_hideReferences", false);
    check(cage, "subdivision_keepVertexColors", false);
    check(cage, "subdivision_conformOnRayMiss", false);
    check(cage, "subdivision_useSelection", false);
    check(cage, "subdivision_useMaxDistance", false);
    std::printf("\n  subdivision preview of a %zu-quad cage projected onto the bunny, vs OpenSubdiv uniform "
                "refinement + bare two-sided rays per level\n",
                cageQuads);
    std::printf("  (no frame: the same click with the window's repaints held back, so the run without the frame "
                "that shows its result)\n");
    std::printf("  %5s %10s | %9s %9s %6s | %8s %8s %8s %8s %8s %8s | %6s | %9s %6s\n", "level", "faces", "ours s",
                "peer s", "ratio", "kernel", "normals", "rays", "copy", "wire", "render", "frames", "no frame",
                "ratio");
    struct ClickSplit
    {
        int levels;
        double click, core, render;
    };
    std::vector<ClickSplit> clickSplits;
    for (int levels = 1; levels <= (quick ? 2 : 3); ++levels)
    {
        setSpin(cage, "subdivision_levels", levels);
        double ours = 1e30, peer = 1e30, bare = 1e30;
        size_t faces = 0, peerFaces = 0;
        for (int round = 0; round < 2; ++round)
        {
            frames.paints = 0;
            ours = std::min(ours, seconds([&] { click(cage, "subdivision_generate"); }));
            faces = subdivision->previewMesh->numFaces;
            const int paints = frames.paints;
            peer = std::min(peer, seconds([&] { peerFaces = osdProjected(*cage, *reference->bvh, levels); }));
            bare = std::min(bare, withoutFrames(b, [&] { click(cage, "subdivision_generate"); }));
            frames.paints = paints;
        }
        // The split: the core's run again with a log that notes the time of
        // every line (the fastest of three), then the render data on its own.
        subdivision->readSettings();
        LcSubdivisionCage input;
        for (const LcMesh::Vertex& v : cage->vertices)
            input.positions.push_back(v.position);
        for (const LcMesh::Face& f : cage->faces)
        {
            LcSubdivisionCage::Face face;
            face.count = f.count;
            for (int k = 0; k < 4; ++k)
                face.vertices[k] = f.vertices[k];
            input.faces.push_back(face);
        }
        Split split;
        double coreSeconds = 1e30;
        for (int round = 0; round < 3; ++round)
        {
            LcSubdivisionCore core;
            core.settings = subdivision->core.settings;
            core.surfaces = subdivision->core.surfaces;
            std::vector<std::pair<double, QString>> lines;
            const auto start = Clock::now();
            core.host.log = [&](const QString& line) {
                lines.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), line);
            };
            core.run(input, true);
            const double total = std::chrono::duration<double>(Clock::now() - start).count();
            if (total < coreSeconds)
            {
                coreSeconds = total;
                split = splitOf(lines, total);
            }
        }
        double render = 1e30;
        for (int round = 0; round < 3; ++round)
            render = std::min(render, seconds([&] { subdivision->createRenderData(); }));
        std::printf("  %5d %10zu | %9.3f %9.3f %6.2f | %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f | %6d | %9.3f %6.2f%s\n",
                    levels, faces, ours, peer, ours / peer, split.kernel, split.normals, split.projection, split.copyOut,
                    split.wire, render,
                    frames.paints, bare, bare / peer, faces == peerFaces ? "" : "  (face counts differ)");
        std::fflush(stdout);
        if (levels <= 2)
            clickSplits.push_back({levels, bare, coreSeconds, render});
    }
    // Where a click's time goes besides the core and the render data: the
    // lines it logs (each appended to the log file and to the log view) and
    // the progress display's steps, each timed on its own in this window.
    for (const ClickSplit& c : clickSplits)
    {
        setSpin(cage, "subdivision_levels", c.levels);
        clearLog(b);
        WidgetPaintCounter widgetPaints;
        widgetPaints.viewport = b.viewport;
        app.installEventFilter(&widgetPaints);
        Usage clickUsage;
        withoutFrames(b, [&] {
            const Usage before = Usage::now();
            click(cage, "subdivision_generate");
            clickUsage = Usage::now() - before;
            app.removeEventFilter(&widgetPaints);
        });
        const int lines = logLineCount(b);
        LcInterface* hub = b.window->interface;
        const int probes = 100;
        const double perLine = withoutFrames(b, [&] {
                                   for (int i = 0; i < probes; ++i)
                                       lcLog(hub, "Create face normals...");
                               }) / probes;
        // The values a run shows: its start, one per further level, the
        // wire, the render data and its end.
        std::vector<int> values{10};
        for (int q = 1; q < c.levels; ++q)
            values.push_back(int(double(q) / double(c.levels) * 80.0));
        values.insert(values.end(), {90, 95, 100});
        // From a settled window: what a pass of earlier work left to draw
        // is not the display's.
        double progress = 1e30;
        for (int round = 0; round < 3; ++round)
        {
            for (int pass = 0; pass < 10; ++pass)
                QCoreApplication::processEvents();
            progress = std::min(progress, seconds([&] {
                                    for (int v : values)
                                        hub->setProgress(QStringLiteral("Subdividing..."), v);
                                }));
        }
        const double logs = lines * perLine;
        std::printf("  per click at level %d (no frame): %.1f ms = core %.1f + render data %.1f + %d log lines %.1f "
                    "(%.3f ms each) + progress display %.1f + the rest %.1f; %d widget paints besides the viewport, "
                    "%.0f page faults\n",
                    c.levels, 1e3 * c.click, 1e3 * c.core, 1e3 * c.render, lines, 1e3 * logs, 1e3 * perLine,
                    1e3 * progress, 1e3 * (c.click - c.core - c.render - logs - progress), widgetPaints.paints,
                    clickUsage.faults);
    }
    clearLog(b);

    // The projection loop alone on 8 threads: the last level unprojected,
    // its normals, then our loop beside the bare rays on the same rays.
    {
        tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
        check(cage, "subdivision_project", false);
        click(cage, "subdivision_generate");
        LcSubdivisionCore& core = subdivision->core;
        core.settings.project = true;
        core.createFaceNormals();
        core.createVertexNormals();
        const size_t n = core.resultVertices.size();
        // The loop moves the vertices: every round starts from these.
        const std::vector<CatmullClarkMesh::Vertex> unprojected(core.resultVertices.begin(),
                                                                core.resultVertices.end());
        const std::vector<Point3> normals(core.vertexNormals.begin(), core.vertexNormals.end());
        std::vector<Point3> origins(n), directions(n), hits(n);
        for (size_t i = 0; i < n; ++i)
        {
            origins[i] = Point3(core.resultVertices[i].x, core.resultVertices[i].y, core.resultVertices[i].z);
            directions[i] = core.vertexNormals[i];
        }
        // Each keeps its best of three rounds, taken in turn: the machine
        // is shared.
        double bare = 1e30, ours = 1e30;
        for (int round = 0; round < 3; ++round)
        {
            bare = std::min(bare, seconds([&] {
                tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
                    for (size_t i = r.begin(); i != r.end(); ++i)
                        bareRay(*reference->bvh, origins[i], directions[i], hits[i]);
                });
            }));
            std::copy(unprojected.begin(), unprojected.end(), core.resultVertices.begin());
            std::copy(normals.begin(), normals.end(), core.vertexNormals.begin());
            ours = std::min(ours, seconds([&] { core.projectVertices(true); }));
        }
        std::printf("\n  projection loop, %zu vertices, 8 threads: ours %.0f rays/s, bare two-sided %.0f rays/s, "
                    "ratio %.2f\n",
                    n, n / ours, n / bare, ours / bare);
        click(cage, "subdivision_clear");
        cage->setButtonChecked("visible", false);
    }
    bench::printLoad("after the subdivision");
    }

    // --- Decimate at 10 %: the whole run beside the kernel alone.
    if (part("decimate"))
    {
        setVisibleOnly(b.scene, reference);
        setSpin(reference, "decimate_percent", 10);
        // The panel's values reach the properties when the feature stores
        // them at its run: read here before that, the target was still the
        // panel's starting 20 %, and the bare kernel did half the feature's
        // collapses at 10 %.
        reference->readWidgetsIntoProperties();
        const int target = reference->getIntProperty("decimate_targetTriangles");
        int bareTriangles = -1;
        auto bareKernel = [&](double& fill, Usage& usage) {
            QuadricDecimator d;
            fill = seconds([&] {
                d.reserve(int32_t(reference->vertexCount), int32_t(reference->triangleCount));
                for (uint32_t v = 0; v < reference->vertexCount; ++v)
                {
                    const Point3 p = reference->getVertexPosition(v);
                    d.addVertex(p.x, p.y, p.z, reference->getMaskValue(v));
                }
                for (uint32_t t = 0; t < reference->triangleCount; ++t)
                {
                    const LcReferenceMeshTriangle& tri = reference->triangles[t];
                    d.addTriangle(int32_t(tri.cornerVertices[0]), int32_t(tri.cornerVertices[1]),
                                  int32_t(tri.cornerVertices[2]));
                }
            });
            d.edgeLengthLimitOn = reference->getBoolProperty("decimate_useEdgeLength");
            const double limit = double(
                b.scene->viewToSceneLength(float(reference->getIntProperty("decimate_edgeLength")), true));
            d.maxSquaredEdgeLength = limit * limit;
            d.uniformMode = reference->getBoolProperty("decimate_makeIso");
            d.iterations = 10 * std::max(2, reference->getIntProperty("decimate_iterations"));
            d.updatePeriod = std::max(1, reference->getIntProperty("decimate_cleanup"));
            d.edgeFactorOn = reference->getBoolProperty("decimate_useEdgeFactor");
            d.edgeFactor = double(reference->getFloatProperty("decimate_edgeFactor"));
            d.maskWeightingOn = reference->getBoolProperty("decimate_useMask");
            d.maskMultiplier = double(reference->getFloatProperty("decimate_maskMultiplier"));
            const Usage before = Usage::now();
            const double s = seconds([&] { d.decimate(target); });
            usage = Usage::now() - before;
            bareTriangles = d.triangleCount;
            return s;
        };
        // The feature's own fill and kernel times, from its log.
        struct Logged
        {
            double fill = 0, kernel = 0;
        };
        auto logged = [&]() {
            Logged l;
            QFile file(b.folder.path() + "/zovidiz_log.txt");
            if (!file.open(QIODevice::ReadOnly))
                return l;
            const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
            double* next = nullptr;
            for (const QString& line : lines)
            {
                if (line.contains("Init decimator"))
                    next = &l.fill;
                else if (line.contains("Decimate mesh to"))
                    next = &l.kernel;
                else if (next && line.contains("Done in"))
                {
                    *next = line.mid(line.indexOf("Done in") + 8).section(' ', 0, 0).toDouble();
                    next = nullptr;
                }
            }
            return l;
        };
        // Three rounds, the bare kernel first in every other one, so that
        // neither side always runs on memory the other has just given back
        // (first writes to fresh memory are slow on this machine); each
        // keeps its best.
        double whole = 1e30, kernel = 1e30, fill = 1e30, noFrame = 1e30;
        Logged inFeature{1e30, 1e30};
        double silentKernel = 1e30;
        int wholeFrames = 0;
        // The process's page faults and CPU seconds of the fastest bare
        // kernel and of the fastest feature run without frames.
        Usage bareUsage, featureUsage;
        int featureTriangles = -1;
        for (int round = 0; round < 3; ++round)
        {
            auto bare = [&] {
                double f = 0;
                Usage u;
                const double k = bareKernel(f, u);
                if (k < kernel)
                {
                    kernel = k;
                    bareUsage = u;
                }
                fill = std::min(fill, f);
            };
            if (round % 2 == 1)
                bare();
            frames.paints = 0;
            whole = std::min(whole, seconds([&] { click(reference, "decimate_process"); }));
            wholeFrames = frames.paints;
            click(reference, "decimate_reset");
            clearLog(b);
            const Usage before = Usage::now();
            const double run = withoutFrames(b, [&] { click(reference, "decimate_process"); });
            if (const LcDecimate* feature = featureOf<LcDecimate>(reference))
                featureTriangles = feature->hasResult() ? int(feature->result->numFaces) : -1;
            if (run < noFrame)
            {
                noFrame = run;
                featureUsage = Usage::now() - before;
            }
            const Logged l = logged();
            inFeature.fill = std::min(inFeature.fill, l.fill);
            inFeature.kernel = std::min(inFeature.kernel, l.kernel);
            click(reference, "decimate_reset");
            // The same run without the progress display (no event passes).
            clearLog(b);
            b.window->interface->progressSuppressed = true;
            withoutFrames(b, [&] { click(reference, "decimate_process"); });
            b.window->interface->progressSuppressed = false;
            b.window->interface->endProgress();
            silentKernel = std::min(silentKernel, logged().kernel);
            click(reference, "decimate_reset");
            if (round % 2 == 0)
                bare();
        }
        std::printf("\n  decimate to %d of %u triangles: whole run %.3f s, kernel %.3f s (its fill %.3f s); "
                    "fill + result add %.1f %% to the kernel; %d frames drawn during the run\n",
                    target, reference->triangleCount, whole, kernel, fill, 100.0 * (whole - kernel) / kernel,
                    wholeFrames);
        std::printf("  without the frames (repaints held back): whole run %.3f s, fill + result add %.1f %% to the "
                    "kernel\n",
                    noFrame, 100.0 * (noFrame - kernel) / kernel);
        std::printf("    split of the run without the frames (best of each): fill %.3f s, kernel with its progress "
                    "display %.3f s (%+.1f %% on the bare kernel), result, normals and the rest %.3f s\n",
                    inFeature.fill, inFeature.kernel, 100.0 * (inFeature.kernel - kernel) / kernel,
                    noFrame - inFeature.fill - inFeature.kernel);
        std::printf("    the feature's kernel with the progress display off (no event passes): %.3f s (%+.1f %% on the "
                    "bare kernel)\n",
                    silentKernel, 100.0 * (silentKernel - kernel) / kernel);
        if (featureTriangles != bareTriangles)
            std::printf("    (the results differ: the feature kept %d triangles, the bare kernel %d)\n", featureTriangles,
                        bareTriangles);
        std::printf("    page faults, process user and system CPU s, main thread CPU s: bare kernel %.0f, %.2f, %.2f, "
                    "%.2f; feature run without the frames %.0f, %.2f, %.2f, %.2f\n",
                    bareUsage.faults, bareUsage.user, bareUsage.system, bareUsage.caller, featureUsage.faults,
                    featureUsage.user, featureUsage.system, featureUsage.caller);
        std::fflush(stdout);
    }

    // --- Extract: time per triangle at two sizes.
    if (part("extract"))
    {
        setVisibleOnly(b.scene, reference);
        const double small = extractSeconds(reference);
        const uint32_t smallTriangles = reference->triangleCount;
        bench::Mesh larger = bench::subdivide(bunny, false);
        const QString largePath = b.folder.path() + "/bunny_large.obj";
        bench::writeTriangleObj(largePath, larger);
        larger = bench::Mesh();
        LcReferenceMesh* large = b.loadReference(largePath);
        if (!large)
        {
            std::printf("  the larger bunny did not load\n");
            return 0;
        }
        setVisibleOnly(b.scene, large);
        const double big = extractSeconds(large);
        const double perSmall = small / smallTriangles * 1e9, perBig = big / large->triangleCount * 1e9;
        std::printf("\n  extract (half mask, smoothed borders): %u triangles %.3f s (%.1f ns/triangle), %u "
                    "triangles %.3f s (%.1f ns/triangle); ratio per triangle %.2f\n",
                    smallTriangles, small, perSmall, large->triangleCount, big, perBig, perBig / perSmall);
    }
    bench::printLoad("at the end");
    return 0;
}
