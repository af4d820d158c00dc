// The bulk edits of the Mesh Modify and Mesh Select panels on quad grids of
// about 10k, 100k and 1M faces, symmetric about x = 0, half selected. Each
// action is one click on the feature, timed with its undo step (the backup
// and the pushed command), on a fresh mesh; the time per face at each size
// shows whether it stays linear (goal: 1M within 1.5x of 10k per face; every
// action on 100k <= 300 ms). Welds run on a grid cut into strips of ten rows
// whose seam vertices are duplicated. Beside them, in the same run, the
// nanoflann floor: a tree over the same vertices plus the same radius
// queries (goal: weld and the batch counterpart queries <= 3x the floor).
//
//   modify_bench [--quick] [--only TEXT]... [--no-floor] [--reps N]
//     --quick: 10k and 100k only; --only: the actions whose label holds TEXT,
//     or any of several ("floor": only the comparisons with the nanoflann
//     floor); --no-floor:
//     the actions without the floor comparisons; --reps: timed clicks per
//     size
//
// Each action runs the same way at every size, so the times per face
// compare: one untimed click, then the median of 3 clicks (--reps), each on
// a fresh copy of the size's grid. The floor rows keep their own counts
// (5 at 10k, 3 at 100k, 1 at 1M; --reps for all), each click beside its
// floor. Beside each time, the undo step alone (backup and pushed command)
// on a fresh mesh of the same size, so the edit's own share can be read off.
//
// An action whose time per face at 100k is over three times that at 10k is
// not run at 1M (it would take minutes): it is printed as superlinear.

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcUndoCommand.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"
#include "objects/mesh/objectfeatures/LcMeshSelectFeature.h"
#include "objects/mesh/objectfeatures/LcMeshSymmetryBatch.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"
#include "scene/LcScene.h"
#include "scene/LcSymmetryPlane.h"

#include <QApplication>
#include <QtGlobal>

#include <nanoflann.hpp>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

class KeepingInterface : public LcInterface
{
public:
    KeepingInterface() : LcInterface(nullptr, nullptr, nullptr, nullptr) {}
    void pushUndoCommand(LcUndoCommand* command) override { steps.emplace_back(command); }
    std::vector<std::unique_ptr<LcUndoCommand>> steps;
};

// The scene with the plane x = 0 active, the mesh and its two features.
struct Rig
{
    Rig()
    {
        scene.addSymmetryPlane(QStringLiteral("X"), QStringLiteral("X"), Point3(0, 0, 0), Point3(1, 0, 0), 0);
        scene.selectSymmetryPlane(QStringLiteral("X"));
        scene.symmetry = true;
        scene.symmetryTolerance = 1.0f;
        connection = std::make_unique<LcConnection>(&scene, &recorder, nullptr);
        mesh = new LcMesh(QStringLiteral("work"), nullptr, 0, connection.get());
        scene.addObject(mesh, 5);
        modify = new LcMeshModify(QStringLiteral("modify"), connection.get(), mesh);
        select = new LcMeshSelect(QStringLiteral("select"), connection.get(), mesh);
    }
    ~Rig()
    {
        recorder.steps.clear();
        scene.clearObjects();
        scene.clearSymmetryPlanes();
        scene.activeSymmetryPlane = nullptr;
    }
    KeepingInterface recorder;
    LcScene scene{nullptr, nullptr};
    std::unique_ptr<LcConnection> connection;
    LcMesh* mesh = nullptr;
    LcMeshModify* modify = nullptr;
    LcMeshSelect* select = nullptr;
};

// n x n unit quads centred on x = 0 (n even), as an import leaves them;
// with strips > 0 the rows are cut every `strips` rows and each cut row of
// vertices is duplicated.
void fillGrid(LcMesh& m, int n, int strips = 0)
{
    const int w = n + 1;
    std::vector<int> rowStart;
    for (int j = 0; j <= n; ++j) {
        rowStart.push_back(int(m.vertices.size()));
        const int copies = strips > 0 && j % strips == 0 && j > 0 && j < n ? 2 : 1;
        for (int c = 0; c < copies; ++c)
            for (int i = 0; i <= n; ++i)
                m.addVertex(Point3(float(i) - 0.5f * float(n), float(j), 0.0f), Point3(0, 0, 1), false);
    }
    for (int j = 0; j < n; ++j) {
        // The row above a cut uses the cut row's second copy.
        const int below = rowStart[size_t(j)] + (strips > 0 && j % strips == 0 && j > 0 ? w : 0);
        const int above = rowStart[size_t(j + 1)];
        for (int i = 0; i < n; ++i)
            m.addFace(4, below + i, below + i + 1, above + i + 1, above + i);
    }
    m.buildEdgesFromFaces();
    for (LcMesh::Vertex& v : m.vertices)
        v.needsFaceSearch = 0;
    m.linkEdgesToVertices(true);
}

// Vertices with x < 0, and the edges and faces all of whose corners are.
void selectHalf(LcMesh& m)
{
    for (LcMesh::Vertex& v : m.vertices)
        v.selected = v.position.x < 0.0f;
    for (LcMesh::Edge& e : m.edges)
        e.selected = m.vertices[size_t(e.vertex0)].selected && m.vertices[size_t(e.vertex1)].selected;
    for (LcMesh::Face& f : m.faces) {
        bool all = true;
        for (int c = 0; c < f.count; ++c)
            all = all && m.vertices[size_t(f.vertices[c])].selected;
        f.selected = all;
    }
}

void clearSelection(LcMesh& m)
{
    for (LcMesh::Vertex& v : m.vertices)
        v.selected = 0;
    for (LcMesh::Edge& e : m.edges)
        e.selected = 0;
    for (LcMesh::Face& f : m.faces)
        f.selected = 0;
}

struct Action
{
    const char* label;
    const char* button;
    int strips;                                 // seam grid when > 0
    std::function<void(Rig&, int n)> prepare;   // selection and options
};

// The nanoflann floor: a tree over the vertex positions and one radius
// query per point.
struct Cloud
{
    std::vector<float> xyz;
    size_t kdtree_get_point_count() const { return xyz.size() / 3; }
    float kdtree_get_pt(size_t i, size_t d) const { return xyz[3 * i + d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};
using CloudTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3>;

double floorMs(const LcMesh& m, const std::vector<Point3>& queries, float radius, size_t& found)
{
    const auto start = Clock::now();
    Cloud cloud;
    cloud.xyz.reserve(m.vertices.size() * 3);
    for (const LcMesh::Vertex& v : m.vertices) {
        cloud.xyz.push_back(v.position.x);
        cloud.xyz.push_back(v.position.y);
        cloud.xyz.push_back(v.position.z);
    }
    CloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    std::vector<std::pair<uint32_t, float>> result;
    found = 0;
    for (const Point3& q : queries) {
        const float p[3] = {q.x, q.y, q.z};
        tree.radiusSearch(p, radius, result, nanoflann::SearchParams(32, 0.0f, true));
        found += result.size();
    }
    return msSince(start);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    bool quick = false;
    bool noFloor = false;
    int reps = 0;
    std::vector<std::string> only;
    auto wanted = [&only](const std::string& label) {
        if (only.empty())
            return true;
        for (const std::string& text : only)
            if (label.find(text) != std::string::npos)
                return true;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--no-floor") == 0)
            noFloor = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only.emplace_back(argv[++i]);
        else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
    }
    std::vector<int> sizes = {100, 316};
    if (!quick)
        sizes.push_back(1000);

    const std::vector<Action> actions = {
        {"select symmetry vertices", "select_symmetryVertices", 0, [](Rig& r, int) { selectHalf(*r.mesh); }},
        {"select symmetry edges", "select_symmetryEdges", 0, [](Rig& r, int) { selectHalf(*r.mesh); }},
        {"select symmetry faces", "select_symmetryFaces", 0, [](Rig& r, int) { selectHalf(*r.mesh); }},
        {"symmetry adjust", "modify_symmetryAdjust", 0, [](Rig& r, int) { selectHalf(*r.mesh); }},
        {"symmetry delete (half)", "modify_symmetryDelete", 0, [](Rig& r, int) { selectHalf(*r.mesh); }},
        {"delete edges (10%)", "modify_deleteEdges", 0,
         [](Rig& r, int) {
             clearSelection(*r.mesh);
             for (size_t e = 0; e < r.mesh->edges.size(); e += 10)
                 r.mesh->edges[e].selected = 1;
         }},
        {"weld seams", "modify_weldVertices", 10,
         [](Rig& r, int) {
             for (LcMesh::Vertex& v : r.mesh->vertices)
                 v.selected = 1;
             r.mesh->setFloatValue(QStringLiteral("modify_weldTolerance"), 0.01f);
         }},
        {"grab vertices (seams)", "modify_grabVertices", 10,
         [](Rig& r, int n) {
             // The second copy of each cut row grabs the first.
             clearSelection(*r.mesh);
             const int w = n + 1;
             int v = 0;
             for (int j = 0; j <= n; ++j) {
                 const bool cut = j % 10 == 0 && j > 0 && j < n;
                 v += w;
                 if (cut) {
                     for (int i = 0; i < w; ++i)
                         r.mesh->vertices[size_t(v + i)].selected = 1;
                     v += w;
                 }
             }
             r.mesh->setFloatValue(QStringLiteral("modify_weldTolerance"), 0.01f);
         }},
        {"merge (1% patch)", "modify_mergeVertices", 0,
         [](Rig& r, int n) {
             clearSelection(*r.mesh);
             const int side = std::max(2, n / 10);
             const int w = n + 1;
             for (int j = 0; j < side; ++j)
                 for (int i = 0; i < side; ++i)
                     r.mesh->vertices[size_t(j * w + i)].selected = 1;
         }},
        {"connect ring", "modify_connectRing", 0,
         [](Rig& r, int n) {
             clearSelection(*r.mesh);
             const int w = n + 1;
             const int a = (n / 2) * w + n / 2;
             const int e = r.mesh->findEdge(a, a + 1);
             if (e >= 0)
                 r.mesh->edges[size_t(e)].selected = 1;
         }},
        {"unify UVs (per corner)", "modify_unify", 0,
         [](Rig& r, int n) {
             // Every face corner with a coordinate of its own, as a file with
             // per-face UVs gives them: unify merges the four (or fewer)
             // copies at each grid point.
             LcMesh& m = *r.mesh;
             m.texCoords.clear();
             m.texCoords.reserve(m.faces.size() * 4);
             for (LcMesh::Face& f : m.faces)
                 for (int c = 0; c < f.count && c < 4; ++c) {
                     const Point3& p = m.vertices[size_t(f.vertices[c])].position;
                     LcMesh::TexCoord t;
                     t.u = (p.x + 0.5f * float(n)) / float(n);
                     t.v = p.y / float(n);
                     f.texCoords[c] = int32_t(m.texCoords.size());
                     m.texCoords.push_back(t);
                 }
             m.texCoordCount = uint32_t(m.texCoords.size());
         }},
        {"relax (half)", "modify_relax", 0,
         [](Rig& r, int) {
             selectHalf(*r.mesh);
             r.mesh->setIntValue(QStringLiteral("modify_relaxIntensity"), 50);
         }},
    };

    std::printf("Mesh Modify and Select bulk edits, time per face (one click with its undo step)\n");
    std::FILE* up = popen("uptime", "r");
    if (up) {
        char line[256];
        if (std::fgets(line, sizeof line, up))
            std::printf("load: %s", line);
        pclose(up);
    }
    // Every click runs on a fresh copy of one grid per size (and seam cut),
    // built once: building a 1M grid face by face takes seconds, a copy of
    // its arrays a fraction of one. The copy holds the same records, as a
    // loaded mesh does (no face search pending).
    struct Grids
    {
        int n = 0;
        std::map<int, std::unique_ptr<Rig>> byStrips;
        const LcMesh& get(int size, int strips)
        {
            if (size != n) {
                byStrips.clear();
                n = size;
            }
            std::unique_ptr<Rig>& rig = byStrips[strips];
            if (!rig) {
                rig = std::make_unique<Rig>();
                fillGrid(*rig->mesh, size, strips);
            }
            return *rig->mesh;
        }
    } grids;
    auto freshGrid = [&grids](Rig& rig, int n, int strips) {
        const LcMesh& from = grids.get(n, strips);
        LcMesh& to = *rig.mesh;
        auto take = [](auto& target, const auto& source) {
            // The room an import leaves for the first edit; the records
            // (each with its own lists) copied on all cores.
            target.reserve(source.size() + source.size() / 8 + 64);
            target.resize(source.size());
            tbb::parallel_for(tbb::blocked_range<size_t>(0, source.size(), 4096),
                              [&](const tbb::blocked_range<size_t>& r) {
                                  for (size_t i = r.begin(); i != r.end(); ++i)
                                      target[i] = source[i];
                              });
        };
        take(to.vertices, from.vertices);
        take(to.edges, from.edges);
        take(to.faces, from.faces);
        take(to.texCoords, from.texCoords);
        to.vertexCount = uint32_t(to.vertices.size());
        to.edgeCount = uint32_t(to.edges.size());
        to.faceCount = uint32_t(to.faces.size());
        to.texCoordCount = uint32_t(to.texCoords.size());
    };
    // The undo step alone (the backup before the edit and the pushed command
    // that captures the result) on a fresh mesh of the same size: what every
    // click pays besides its edit.
    std::map<std::pair<int, int>, double> undoStepMs;
    auto undoStep = [&](int n, int strips) {
        const auto key = std::make_pair(n, strips);
        auto found = undoStepMs.find(key);
        if (found != undoStepMs.end())
            return found->second;
        std::vector<double> ms;
        for (int c = 0; c < 3; ++c) {
            Rig rig;
            freshGrid(rig, n, strips);
            const auto start = Clock::now();
            rig.mesh->backupGeometry();
            rig.mesh->pushUndoCommand(QStringLiteral("Undo Step"));
            ms.push_back(msSince(start));
        }
        std::sort(ms.begin(), ms.end());
        undoStepMs[key] = ms[1];
        return ms[1];
    };
    // The same protocol at every size, so that the times per face compare:
    // the median of `reps` clicks (3 unless given), each on a fresh mesh.
    const int clicks = reps > 0 ? reps : 3;
    std::map<std::string, std::vector<double>> perFace;
    std::vector<const Action*> chosen;
    for (const Action& action : actions)
        if (wanted(action.label))
            chosen.push_back(&action);
    if (!chosen.empty())
        std::printf("(each row: the median of %d clicks, each on a fresh mesh)\n", clicks);
    for (const Action* action : chosen) {
        // One untimed click on a small grid first: the first click of the
        // process starts the worker threads and fills the caches, which
        // would otherwise land on the 10k row only.
        Rig warm;
        fillGrid(*warm.mesh, 20, action->strips);
        action->prepare(warm, 20);
        warm.modify->onButtonClicked(QString::fromLatin1(action->button));
        warm.select->onButtonClicked(QString::fromLatin1(action->button));
    }
    for (size_t s = 0; s < sizes.size() && !chosen.empty(); ++s) {
        const int n = sizes[s];
        for (const Action* action : chosen) {
            std::vector<double>& times = perFace[action->label];
            if (s == 2 && times.size() == 2 && times[1] > 3.0 * times[0]) {
                std::printf("%-26s  1M: superlinear, not run\n", action->label);
                continue;
            }
            std::vector<double> clickMs;
            size_t faces = 0;
            for (int c = 0; c < clicks; ++c) {
                Rig rig;
                freshGrid(rig, n, action->strips);
                action->prepare(rig, n);
                faces = rig.mesh->faces.size();
                const auto start = Clock::now();
                rig.modify->onButtonClicked(QString::fromLatin1(action->button));
                rig.select->onButtonClicked(QString::fromLatin1(action->button));
                clickMs.push_back(msSince(start));
            }
            std::sort(clickMs.begin(), clickMs.end());
            const double ms = clickMs[clickMs.size() / 2];
            times.push_back(ms * 1e6 / double(faces));
            std::printf("%-26s %8zu faces %9.1f ms %7.1f ns/face (undo step %.1f ms)%s\n", action->label, faces,
                        ms, times.back(), undoStep(n, action->strips), n == 316 && ms > 300.0 ? " (>300 ms)" : "");
            std::fflush(stdout);
        }
    }
    grids.byStrips.clear();
    if (sizes.size() == 3 && !chosen.empty()) {
        std::printf("\nTime per face, 1M / 10k (goal <= 1.5):\n");
        for (const Action* action : chosen) {
            const std::vector<double>& times = perFace[action->label];
            if (times.size() == 3)
                std::printf("%-26s %5.2f%s\n", action->label, times[2] / times[0],
                            times[2] / times[0] > 1.5 ? " MISSED" : "");
            else
                std::printf("%-26s superlinear at 100k, 1M not run\n", action->label);
        }
    }

    // The floor comparisons run with the actions or with --only floor.
    const bool floors = !noFloor && wanted("floor");
    if (floors) {
        std::printf("\nAgainst the nanoflann floor (tree build + the same radius queries)\n");
        // The first weld of the process starts the worker threads and the
        // allocator's arenas, which the serial floor never needs: one
        // untimed weld on the smallest seam grid first, as for the actions.
        Rig warm;
        fillGrid(*warm.mesh, 100, 10);
        for (LcMesh::Vertex& v : warm.mesh->vertices)
            v.selected = 1;
        warm.mesh->setFloatValue(QStringLiteral("modify_weldTolerance"), 0.01f);
        warm.modify->onButtonClicked(QStringLiteral("modify_weldVertices"));
    }
    // The vertex tree every weld and batch query starts from, built side by
    // side, against nanoflann's own serial build of the same tree over the
    // same packed points (the medians of 3, on the seam grid).
    std::vector<std::string> treeRows;
    auto treeRow = [&treeRows](const LcMesh& mesh) {
        std::vector<double> ours, serial;
        for (int c = 0; c < 3; ++c) {
            auto start = Clock::now();
            const LcMeshVertexTree tree(mesh);
            ours.push_back(msSince(start));
            start = Clock::now();
            const auto plain = tree.serialTree();
            serial.push_back(msSince(start));
        }
        std::sort(ours.begin(), ours.end());
        std::sort(serial.begin(), serial.end());
        char line[200];
        std::snprintf(line, sizeof line, "vertex tree build        %7zu vertices: %9.2f ms; nanoflann's serial build %.2f ms",
                      mesh.vertices.size(), ours[1], serial[1]);
        treeRows.emplace_back(line);
    };
    for (int n : floors ? sizes : std::vector<int>{}) {
        // Twice: on a mesh no undo step has recorded yet (the first edit
        // after a load, whose backup copies the whole mesh), and on one an
        // earlier step has recorded (any later click of a session, whose
        // backup shares the recorded state).
        for (const bool recorded : {false, true}) {
            // The median of several clicks (each on a fresh mesh, the floor
            // beside it) where a click takes milliseconds.
            const int clicks = reps > 0 ? reps : (n == sizes[0] ? 5 : (n == sizes[1] ? 3 : 1));
            std::vector<double> clickMs, floorMsList;
            size_t before = 0, welded = 0;
            for (int c = 0; c < clicks; ++c) {
                Rig rig;
                fillGrid(*rig.mesh, n, 10);
                for (LcMesh::Vertex& v : rig.mesh->vertices)
                    v.selected = 1;
                rig.mesh->setFloatValue(QStringLiteral("modify_weldTolerance"), 0.01f);
                if (recorded) {
                    rig.mesh->backupGeometry();
                    rig.mesh->pushUndoCommand(QStringLiteral("Earlier Step"));
                }
                const float radius = rig.scene.viewToSceneLength(0.01f * 1000.0f, true);
                std::vector<Point3> queries;
                for (const LcMesh::Vertex& v : rig.mesh->vertices)
                    queries.push_back(v.position);
                size_t found = 0;
                floorMsList.push_back(floorMs(*rig.mesh, queries, radius, found));
                if (!recorded && c == 0)
                    treeRow(*rig.mesh);
                before = rig.mesh->vertices.size();
                const auto start = Clock::now();
                rig.modify->onButtonClicked(QStringLiteral("modify_weldVertices"));
                clickMs.push_back(msSince(start));
                welded = before - rig.mesh->vertices.size();
            }
            std::sort(clickMs.begin(), clickMs.end());
            std::sort(floorMsList.begin(), floorMsList.end());
            const double ms = clickMs[clickMs.size() / 2];
            const double floor = floorMsList[floorMsList.size() / 2];
            std::printf("weld seams%s %7zu vertices: %9.1f ms, %zu welded; floor %7.1f ms; ratio %.1f%s"
                        " (median of %d)\n",
                        recorded ? ", later click" : ", first click", before, ms, welded, floor, ms / floor,
                        ms / floor > 3.0 ? " MISSED" : "", clicks);
        }
        if (!treeRows.empty())
            std::printf("%s\n", treeRows.back().c_str());
        {
            Rig rig;
            fillGrid(*rig.mesh, n);
            selectHalf(*rig.mesh);
            std::vector<char> wanted(rig.mesh->vertices.size(), 0);
            std::vector<Point3> queries;
            for (size_t v = 0; v < rig.mesh->vertices.size(); ++v)
                if (rig.mesh->vertices[v].selected) {
                    wanted[v] = 1;
                    Point3 p = rig.mesh->vertices[v].position;
                    queries.push_back(rig.scene.mirrorPoint(p, false));
                }
            const float tol = rig.scene.getSymmetryTolerance();
            size_t found = 0;
            const double floor = floorMs(*rig.mesh, queries, tol * tol, found);
            const auto start = Clock::now();
            const std::vector<int32_t> mirrors = lcSymmetricVertices(*rig.mesh, wanted);
            const double ms = msSince(start);
            size_t matched = 0;
            for (int32_t m : mirrors)
                matched += m >= 0;
            std::printf("batch mirrors             %7zu queries:  %9.1f ms, %zu found; floor %7.1f ms; ratio %.1f%s\n",
                        queries.size(), ms, matched, floor, ms / floor, ms / floor > 3.0 ? " MISSED" : "");
        }
    }
    return 0;
}
