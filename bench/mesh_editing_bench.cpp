// Times the mesh's selection walks, undo steps, subdivision and render data
// on quad grids of about 10k, 100k and 1M faces, and prints the time per
// element reached with the ratio of each size to the smallest one (the
// walks and steps should stay linear: ratio within 1.5). The undo lines also
// print the bytes one step holds beside the live mesh's bytes.
//
//   mesh_editing_bench [--max-faces N]
#include "app/LcConnection.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "scene/LcReferenceSurface.h"
#include "scene/LcScene.h"

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <chrono>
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

// Streams through a buffer several times the last-level cache, so that
// every timed call starts with the mesh in main memory whatever its size.
void evictCaches()
{
    // The buffer is static, so the 256 MiB are allocated and filled once, on the first call.
    // Filling with 1 writes every page, so real memory backs it before the first sweep.
    static std::vector<char> buffer(size_t(256) << 20, 1);
    // A stride of 64 bytes is the usual cache line size, so one write per line is enough to pull
    // the whole buffer through the caches.
    for (size_t i = 0; i < buffer.size(); i += 64)
        buffer[i] = char(buffer[i] + 1);
    // The volatile read gives the writes a visible use, so the compiler has a reason to keep the
    // loop.
    volatile char keep = buffer[buffer.size() / 2];
    (void)keep;
}

// The best of three timed runs, each after `setup` and with cold caches.
double secondsOf(const std::function<void()>& work,
                 const std::function<void()>& setup = std::function<void()>())
{
    // A start value above any real run time lets the first run replace it. The minimum is kept
    // because other load on the machine can only add time.
    double best = 1e30;
    for (int k = 0; k < 3; ++k) {
        // An empty std::function tests false, and calling it would throw. Setup runs before the
        // clock starts, so its cost is not counted.
        if (setup)
            setup();
        // This has to follow setup, which touches the mesh and would leave it warm in the caches.
        evictCaches();
        const auto t0 = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // The mesh stays as the third run left it. Callers rely on that when they read the selected
    // edge count right after the timing.
    return best;
}

// The plane z = 0, answered exactly.
class PlaneSurface : public LcReferenceSurface
{
public:
    bool isVisible() const override { return true; }
    bool hasTree() const override { return true; }
    void setGroupFilter(int) override {}
    bool intersectRay(const LcRay&, bool, bool, TriangleHit&) override { return false; }
    void intersectRayAll(const LcRay&, bool, bool, std::vector<TriangleHit>&) override {}
    // Drops the point straight down and ignores the float argument, so it succeeds at any
    // distance: (2, 3, 5) gives (2, 3, 0) on triangle 0.
    bool closestPoint(const Point3& p, float, Point3& closest, uint32_t& triangle) override
    {
        closest = Point3(p.x, p.y, 0.0f);
        triangle = 0;
        return true;
    }
    uint32_t getTriangleCount() const override { return 1; }
    Point3 getTriangleNormal(uint32_t) const override { return Point3(0.0f, 0.0f, 1.0f); }
    int32_t getTriangleGroup(uint32_t) const override { return 0; }
};

// Holds what a mesh needs to live outside the application: a scene, a connection to it and one
// reference surface. The builders put each mesh into the scene under a fixed id, and the undo
// command later names the grid by that id.
struct Env
{
    Env() : scene(nullptr, nullptr), connection(&scene, nullptr, nullptr)
    {
        // The list receives the address of a member, so the plane must outlive its entry.
        scene.referenceMeshes.append(&plane);
    }
    // Empties the list before the scene is destroyed, so the scene's destructor never meets the
    // address of an object it does not own.
    ~Env() { scene.referenceMeshes.clear(); }
    // A grid of n × n unit quads owned by the scene (id 1), built from faces.
    LcMesh* grid(int n)
    {
        // Removes the grid of the previous size first, because the id is reused. A pointer from an
        // earlier call must not be used after this.
        if (LcObject* old = scene.findObject(1))
            scene.deleteObject(old->objectId);
        auto* mesh = new LcMesh(QStringLiteral("bench"), nullptr, 0, &connection);
        scene.addObject(mesh, 1);
        mesh->referenceMeshId = 1;
        // There is one more vertex than quads per row, and vertex (i, j) has index j * w + i. For
        // n = 100 a row has 101 vertices and the grid 10,201.
        const int w = n + 1;
        mesh->vertices.reserve(size_t(w) * size_t(w));
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                mesh->addVertex(Point3(float(i), float(j), 0.0f), Point3(0, 0, 1), false);
        mesh->faces.reserve(size_t(n) * size_t(n));
        // Corners run counter-clockwise seen from +z, which agrees with the vertex normals given
        // above. For n = 100 the first face is 0, 1, 102, 101. The third corner is the one with
        // the highest row and column, which selectBlock in main depends on.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                mesh->addFace(4, j * w + i, j * w + i + 1, (j + 1) * w + i + 1, (j + 1) * w + i);
        // Edges are derived from the faces, so all faces must be in place before this call.
        mesh->buildEdgesFromFaces();
        for (auto& v : mesh->vertices)
            v.needsFaceSearch = 0;
        mesh->generateRenderData();
        return mesh;
    }
    // A closed torus of n × n quads (every vertex regular), id 2.
    LcMesh* torus(int n)
    {
        if (LcObject* old = scene.findObject(2))
            scene.deleteObject(old->objectId);
        auto* mesh = new LcMesh(QStringLiteral("torus"), nullptr, 0, &connection);
        scene.addObject(mesh, 2);
        // There are n * n vertices rather than (n + 1) squared, because the last row and column
        // join the first instead of repeating it.
        mesh->vertices.reserve(size_t(n) * size_t(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // The factor is 2π: u runs round the big circle and v round the tube. The tube has
                // radius 1 about a circle of radius 3, so r lies between 2 and 4.
                const float u = 6.2831853f * float(i) / float(n);
                const float v = 6.2831853f * float(j) / float(n);
                const float r = 3.0f + std::cos(v);
                mesh->addVertex(Point3(r * std::cos(u), r * std::sin(u), std::sin(v)),
                                Point3(0, 0, 1), false);
            }
        // Wraps both indices, which closes the surface without a seam. For n = 100, at(100, 5) is
        // at(0, 5) = 5. Adding n first would also keep an index of -1 in range.
        auto at = [n](int i, int j) { return ((i + n) % n) * n + (j + n) % n; };
        mesh->faces.reserve(size_t(n) * size_t(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                mesh->addFace(4, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
        mesh->buildEdgesFromFaces();
        for (auto& v : mesh->vertices)
            v.needsFaceSearch = 0;
        mesh->generateRenderData();
        return mesh;
    }
    // Members are built in this order and destroyed in reverse. The plane therefore outlives the
    // scene, and the scene exists before the connection takes its address.
    PlaneSurface plane;
    LcScene scene;
    LcConnection connection;
};

// Vertices, edges and faces carry separate flags, so all three are reset. Setups call this first
// because the previous run left its result selected.
void clearSelection(LcMesh& m)
{
    for (auto& v : m.vertices) v.selected = 0;
    for (auto& e : m.edges) e.selected = 0;
    for (auto& f : m.faces) f.selected = 0;
}

// Counts reserved capacity rather than used size, plus the index lists that each vertex and edge
// holds. Render data and allocator overhead are left out.
size_t liveBytes(const LcMesh& m)
{
    size_t b = m.vertices.capacity() * sizeof(LcMesh::Vertex)
               + m.edges.capacity() * sizeof(LcMesh::Edge)
               + m.faces.capacity() * sizeof(LcMesh::Face)
               + m.texCoords.capacity() * sizeof(LcMesh::TexCoord);
    for (const auto& v : m.vertices)
        b += (v.faces.capacity() + v.edges.capacity()) * sizeof(int32_t);
    for (const auto& e : m.edges)
        b += e.faces.capacity() * sizeof(int32_t);
    return b;
}

// name -> size -> ns per element
std::map<std::string, std::map<int, double>> table;
// Keeps the names in the order they were first recorded, since the map would print them
// alphabetically.
std::vector<std::string> order;

// Stores nanoseconds per element: 0.005 s over 10,000 elements gives 500. The lower bound of 1
// avoids a division by zero when nothing was selected. Recording the same name and size again
// overwrites the value.
void record(const std::string& name, int faces, double seconds, double elements)
{
    // The test must come before table[name] below, which creates the entry.
    if (!table.count(name))
        order.push_back(name);
    table[name][faces] = seconds * 1e9 / std::max(elements, 1.0);
}

}  // namespace

// For each size the torus walks run first, then the grid's selection tools, the undo steps and the
// render data. Subdivision comes last because it changes the mesh the other timings share.
int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is built, so the variable has to be
    // set before that.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The mesh's log lines (no hub here) would drown the table.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    long maxFaces = 1000000;
    // The bound i + 1 < argc means the option counts only when a value follows it. Text that is
    // not a number becomes 0, which leaves no sizes and prints only the headings.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--max-faces") == 0)
            maxFaces = std::atol(argv[i + 1]);

    Env env;
    std::vector<int> sides;
    // The squares are 10,000, 99,856 and 1,000,000 faces, so a limit of 100000 keeps the first
    // two.
    for (int n : {100, 316, 1000})
        if (long(n) * n <= maxFaces)
            sides.push_back(n);
    std::map<int, std::pair<size_t, size_t>> undoBytes;

    for (int n : sides) {
        const int faces = n * n;
        const int w = n + 1;
        {
            // Closed loops and rings of a torus, one start edge per loop.
            LcMesh* t = env.torus(n);
            // Vertices j and n + j are neighbours along the big circle, so the start edges differ
            // only in their place round the tube.
            double s = secondsOf([&] { t->selectEdgeLoop(); }, [&] {
                clearSelection(*t);
                for (int j = 0; j < n; ++j)
                    t->setEdgeSelected(t->findEdge(j, n + j), 1);
            });
            record("torus selectEdgeLoop", faces, s, t->selectedEdgeCount());
            s = secondsOf([&] { t->selectEdgeRing(); }, [&] {
                clearSelection(*t);
                // One rung of every ring: the rings run round the big circle.
                for (int j = 0; j + 1 < n; ++j)
                    t->setEdgeSelected(t->findEdge(j, j + 1), 1);
            });
            record("torus selectEdgeRing", faces, s, t->selectedEdgeCount());
            // Drops the torus before the grid is built, so the two large meshes are not held
            // together.
            env.scene.deleteObject(2);
        }
        LcMesh* m = env.grid(n);

        // Loops: one edge of every row; rings: one edge of every column.
        double t = secondsOf([&] { m->selectEdgeLoop(); }, [&] {
            clearSelection(*m);
            // Vertices j * w and j * w + 1 span the first edge of row j; for n = 100, row 2 starts
            // with edge 202-203. There are n + 1 rows of vertices, hence j <= n.
            for (int j = 0; j <= n; ++j)
                m->setEdgeSelected(m->findEdge(j * w, j * w + 1), 1);
        });
        record("selectEdgeLoop", faces, t, m->selectedEdgeCount());
        t = secondsOf([&] { m->selectEdgeRing(); }, [&] {
            clearSelection(*m);
            for (int i = 0; i < n; ++i)
                m->setEdgeSelected(m->findEdge(i, i + 1), 1);
        });
        record("selectEdgeRing", faces, t, m->selectedEdgeCount());

        // The ends are opposite corners of the grid. The time is divided by all vertices, not by
        // the length of the path found.
        for (bool byDistance : {false, true}) {
            t = secondsOf([&] { m->selectPath(byDistance); }, [&] {
                clearSelection(*m);
                m->vertices[0].selected = 1;
                m->vertices[size_t(w) * size_t(w) - 1].selected = 1;
            });
            record(byDistance ? "selectPath by distance" : "selectPath by edges", faces, t,
                   double(m->vertices.size()));
        }

        // Grow and shrink from a block of the lower half.
        auto selectBlock = [&]() {
            clearSelection(*m);
            for (int j = 0; j < n / 2; ++j)
                for (int i = 0; i <= n; ++i)
                    m->vertices[size_t(j * w + i)].selected = 1;
            // An edge counts as selected only when both its ends are, which keeps the edge flags
            // consistent with the vertex block.
            for (size_t e = 0; e < m->edges.size(); ++e)
                m->edges[e].selected = m->vertices[size_t(m->edges[e].vertex0)].selected
                                       && m->vertices[size_t(m->edges[e].vertex1)].selected;
            // One corner decides for the whole face because complete rows are selected and corner
            // 2 lies in the upper row. For n = 100, rows 0 to 49 are selected, so face row 48 is
            // in and face row 49, reaching row 50, is out.
            for (size_t f = 0; f < m->faces.size(); ++f)
                m->faces[f].selected = m->vertices[size_t(m->faces[f].vertices[2])].selected;
        };
        // Taken once here, since the selection tools work on this same mesh and subdivision comes
        // only at the end.
        const double nv = double(m->vertices.size()), ne = double(m->edges.size()),
                     nf = double(m->faces.size());
        record("grow vertices", faces, secondsOf([&] { m->growVertexSelection(); }, selectBlock), nv);
        record("grow edges", faces, secondsOf([&] { m->growEdgeSelection(); }, selectBlock), ne);
        record("grow faces", faces, secondsOf([&] { m->growFaceSelection(); }, selectBlock), nf);
        record("shrink vertices", faces, secondsOf([&] { m->shrinkVertexSelection(); }, selectBlock), nv);
        record("shrink edges", faces, secondsOf([&] { m->shrinkEdgeSelection(); }, selectBlock), ne);
        record("shrink faces", faces, secondsOf([&] { m->shrinkFaceSelection(); }, selectBlock), nf);
        record("selectToEdges", faces, secondsOf([&] { m->selectToEdges(false); }, selectBlock), ne);
        record("selectToFaces", faces, secondsOf([&] { m->selectToFaces(false); }, selectBlock), nf);
        record("selectToVertices", faces, secondsOf([&] { m->selectToVertices(); }, selectBlock), nv);

        // Undo: a selection edit as the step.
        clearSelection(*m);
        record("backupGeometry", faces, secondsOf([&] { m->backupGeometry(); }), nf);
        m->vertices[0].selected = 1;
        std::unique_ptr<LcMeshUndoCommand> step;
        t = secondsOf(
            [&] {
                // Id 1 is the one grid() registers, so the command refers to the mesh by id and
                // not by pointer.
                step = std::make_unique<LcMeshUndoCommand>(QStringLiteral("Edit"), 1,
                                                           &env.connection);
                // QUndoStack::push() calls redo() at once. No stack is used here, so the call is
                // made by hand to time the same work.
                step->redo();
            },
            [&] { step.reset(); });
        record("push (with first redo)", faces, t, nf);
        record("undo", faces, secondsOf([&] { step->undo(); }), nf);
        record("redo", faces, secondsOf([&] { step->redo(); }), nf);
        // Must be read while the step is alive. The sum covers the stored state before the edit
        // and the command's own bytes.
        undoBytes[faces] = {step->before->bytes() + step->bytes(), liveBytes(*m)};
        step.reset();
        m->clearGeometryBackup();

        record("generateRenderData", faces, secondsOf([&] { m->generateRenderData(); }), nf);
        // The 1M grid is skipped, so its column shows a dash and the ratio for this row compares
        // the two smaller sizes.
        if (faces <= 200000) {
            // One run: subdividing changes the mesh.
            evictCaches();
            const auto t0 = Clock::now();
            m->subdivide();
            t = std::chrono::duration<double>(Clock::now() - t0).count();
            // Each quad should become four, so 10,000 faces give 40,000. A mismatch goes to
            // stderr, apart from the table, and the run continues.
            if (m->faces.size() != size_t(faces) * 4)
                std::fprintf(stderr, "subdivide made %zu faces\n", m->faces.size());
            record("subdivide", faces, t, nf);
        }
    }

    std::printf("%-26s", "ns per element");
    for (int n : sides)
        std::printf(" %12d", n * n);
    std::printf("   ratio (largest / smallest)\n");
    for (const std::string& name : order) {
        std::printf("%-26s", name.c_str());
        const auto& row = table[name];
        for (int n : sides) {
            // A lookup with find() leaves the row unchanged, so a size that was not measured stays
            // absent and prints as a dash.
            auto it = row.find(n * n);
            if (it == row.end())
                std::printf(" %12s", "-");
            else
                std::printf(" %12.1f", it->second);
        }
        // The inner map is sorted by face count, so its ends are the smallest and largest sizes
        // measured for this row. A name enters the order only together with a value, so the row is
        // not empty; with a single size the ratio is 1.00.
        const double first = row.begin()->second, last = row.rbegin()->second;
        std::printf("   %.2f\n", last / first);
    }
    std::printf("\nundo step bytes per face (before + after) beside the live mesh\n");
    for (const auto& [faces, bytes] : undoBytes)
        std::printf("%10d faces: step %.0f B/face, live %.0f B/face, step/live %.2f\n", faces,
                    double(bytes.first) / faces, double(bytes.second) / faces,
                    double(bytes.first) / double(bytes.second));
    return 0;
}
