// Times single interactive edits of LcMesh on imported quad grids of about
// 10k, 100k and 1M faces: drawing one edge (a quad's diagonal, then the
// face search), deleting one vertex, splitting one edge and welding two
// neighbouring vertices, each with the rebuilds the operation runs itself,
// and the render-data refresh that follows an edit. Each edit is done at
// several random places of the same mesh and the median is printed, with
// the first edit after the import on its own line.
//
// Peer, measured in the same run: the index rules alone. For each edit the
// records it takes away (the vertex, its edges and the faces it invalidates;
// the faces around the corners a split or a drawn edge invalidates; the
// welded vertex, the edge between the pair and the faces of both) are
// erased at the same positions from arrays of the mesh's own record types
// and sizes, once with std::vector::erase (one stable pass per array, as
// erase(remove_if) does) and once with the mesh's own parallel stable erase
// (the floor). No index is renumbered there, so an edit can never reach its
// peer: the ratio says how much the renumbering and the search add.
//
//   mesh_edit_bench [--max-faces N] [--edits K] [--only delete|split|weld]
//                   [--reject-inner]
//
// --reject-inner turns on the inner-face check after each face search, as
// the factory preferences do in the application.
//
// Targets: every edit at most 2 ms at 100k faces and 30 ms at 1M.
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshParallel.h"
#include "support/BenchLcMesh.h"

#include <QApplication>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Row
{
    explicit Row(const char* name) : name(name) {}
    std::string name;
    std::vector<double> perSize;
    std::vector<double> peer;   // std::vector::erase of the same records
    std::vector<double> floor;  // the parallel stable erase of the same records
};

// What one edit takes away, by index before the edit.
struct Removal
{
    std::vector<int32_t> vertices, edges, faces;
};

void sortUnique(std::vector<int32_t>& list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The faces around the listed vertices: what invalidating them deletes.
void addFacesAround(const LcMesh& mesh, const std::vector<int32_t>& around, Removal& r)
{
    for (int32_t v : around)
        r.faces.insert(r.faces.end(), mesh.vertices[size_t(v)].faces.begin(),
                       mesh.vertices[size_t(v)].faces.end());
    sortUnique(r.faces);
}

// Arrays of the mesh's record types, as large as the mesh's own arrays, that
// the peer erases from; topped up again after each timing.
struct PeerArrays
{
    std::vector<LcMesh::Vertex> vertices;
    std::vector<LcMesh::Edge> edges;
    std::vector<LcMesh::Face> faces;

    void fit(const LcMesh& mesh)
    {
        vertices.resize(mesh.vertices.size());
        edges.resize(mesh.edges.size());
        faces.resize(mesh.faces.size());
    }

    template <class T>
    static void stdErase(std::vector<T>& v, const std::vector<int32_t>& removed)
    {
        if (removed.empty())
            return;
        // One stable pass from the first removed record, as erase(remove_if).
        size_t j = 0;
        size_t i = size_t(removed.front());
        auto gone = [&](const T&) {
            const bool hit = j < removed.size() && size_t(removed[j]) == i;
            if (hit)
                ++j;
            ++i;
            return hit;
        };
        v.erase(std::remove_if(v.begin() + removed.front(), v.end(), gone), v.end());
    }

    // Milliseconds for erasing the records, serially with std::vector or in
    // parallel with the mesh's own erase.
    double time(const Removal& r, bool parallel)
    {
        const auto t0 = Clock::now();
        if (parallel) {
            lcmesh::eraseSorted(faces, r.faces);
            lcmesh::eraseSorted(edges, r.edges);
            lcmesh::eraseSorted(vertices, r.vertices);
        } else {
            stdErase(faces, r.faces);
            stdErase(edges, r.edges);
            stdErase(vertices, r.vertices);
        }
        const auto t1 = Clock::now();
        faces.resize(faces.size() + r.faces.size());
        edges.resize(edges.size() + r.edges.size());
        vertices.resize(vertices.size() + r.vertices.size());
        return ms(t0, t1);
    }
};

int otherEndOf(const LcMesh& mesh, int32_t e, int32_t v)
{
    const LcMesh::Edge& edge = mesh.edges[size_t(e)];
    return edge.vertex0 == v ? edge.vertex1 : edge.vertex0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);  // the mesh object builds its option widgets
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
    size_t maxFaces = 1000000;
    int edits = 7;
    const char* only = nullptr;  // profiling: time only the edit named so
    bool rejectInner = false;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--reject-inner"))
            rejectInner = true;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--only"))
            only = argv[++i];
        if (!std::strcmp(argv[i], "--max-faces"))
            maxFaces = size_t(std::strtoull(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--edits"))
            edits = std::max(1, std::atoi(argv[++i]));
    }
    std::vector<int> sides;
    for (int n : {100, 316, 1000})
        if (size_t(n) * size_t(n) <= maxFaces)
            sides.push_back(n);

    std::vector<Row> rows;
    for (const char* name : {"first edit after import", "draw one edge", "delete one vertex",
                             "split one edge", "weld two vertices", "generateRenderData"})
        rows.emplace_back(name);
    for (int n : sides) {
        auto mesh = bench::importedGrid(n);
        mesh->rejectInner = rejectInner;
        const int w = n + 1;
        std::mt19937 rng{uint32_t(n)};
        // Interior vertices well away from the border and from each other's
        // edits; indices shift with deletions, so each pick is fresh.
        auto interior = [&]() {
            std::uniform_int_distribution<int> coord(2, n - 3);
            return coord(rng) * w + coord(rng);
        };
        std::vector<double> first, draw, del, split, weld, render;
        // Peer timings per edit row (index as in rows), serial and parallel.
        std::vector<std::vector<double>> peer(rows.size()), floor(rows.size());
        PeerArrays arrays;
        auto measurePeer = [&](size_t row, const Removal& r) {
            arrays.fit(*mesh);
            peer[row].push_back(arrays.time(r, false));
            floor[row].push_back(arrays.time(r, true));
        };
        for (int k = 0; k < edits; ++k) {
            int v = interior();
            {
                Removal r;
                addFacesAround(*mesh, {v, v + w + 1}, r);
                measurePeer(k == 0 ? 0 : 1, r);
            }
            auto t0 = Clock::now();
            mesh->addEdge(v, v + w + 1, false, true);
            mesh->updateGeometry(false);
            auto t1 = Clock::now();
            (k == 0 ? first : draw).push_back(ms(t0, t1));

            t0 = Clock::now();
            mesh->generateRenderData();
            t1 = Clock::now();
            render.push_back(ms(t0, t1));
            auto wanted = [only](const char* name) { return !only || !std::strcmp(only, name); };

            v = interior();
            if (wanted("delete")) {
                Removal r;
                r.vertices = {v};
                r.edges = mesh->vertices[size_t(v)].edges;
                sortUnique(r.edges);
                std::vector<int32_t> ends = {v};
                for (int32_t e : r.edges)
                    ends.push_back(otherEndOf(*mesh, e, v));
                addFacesAround(*mesh, ends, r);
                measurePeer(2, r);
                t0 = Clock::now();
                mesh->deleteVertex(v, true);
                t1 = Clock::now();
                del.push_back(ms(t0, t1));
            }

            v = interior();
            const int e = wanted("split") ? mesh->findEdge(v, v + 1) : -1;
            if (e >= 0) {
                const Point3 mid = mesh->edgeMidpoint(e);
                Removal r;
                std::vector<int32_t> corners = {v, v + 1};
                for (int32_t f : mesh->edges[size_t(e)].faces)
                    for (int c = 0; c < mesh->faces[size_t(f)].count; ++c)
                        corners.push_back(mesh->faces[size_t(f)].vertices[c]);
                addFacesAround(*mesh, corners, r);
                measurePeer(3, r);
                t0 = Clock::now();
                mesh->splitEdge(e, mid, Point3(0.0f, 0.0f, 1.0f));
                t1 = Clock::now();
                split.push_back(ms(t0, t1));
            }

            v = interior();
            if (wanted("weld") && mesh->findEdge(v, v + 1) >= 0) {
                Removal r;
                r.vertices = {v};
                r.edges = {mesh->findEdge(v, v + 1)};
                addFacesAround(*mesh, {v, v + 1}, r);
                measurePeer(4, r);
                t0 = Clock::now();
                mesh->weldVertex(v, v + 1, true);
                t1 = Clock::now();
                weld.push_back(ms(t0, t1));
            }
        }
        rows[0].perSize.push_back(first.empty() ? 0.0 : first[0]);
        rows[1].perSize.push_back(median(draw));
        rows[2].perSize.push_back(median(del));
        rows[3].perSize.push_back(median(split));
        rows[4].perSize.push_back(median(weld));
        rows[5].perSize.push_back(median(render));
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            rows[i].peer.push_back(i == 0 ? (peer[0].empty() ? 0.0 : peer[0][0]) : median(peer[i]));
            rows[i].floor.push_back(i == 0 ? (floor[0].empty() ? 0.0 : floor[0][0])
                                           : median(floor[i]));
        }
        std::fprintf(stderr, "grid %d x %d done (%zu faces left)\n", n, n, mesh->faces.size());
    }

    std::printf("%-26s", "edit (median ms)");
    for (int n : sides)
        std::printf(" %12s", (std::to_string(n * n / 1000) + "k faces").c_str());
    std::printf("\n");
    bool within = true;
    for (const Row& r : rows) {
        std::printf("%-26s", r.name.c_str());
        for (size_t i = 0; i < r.perSize.size(); ++i) {
            std::printf(" %12.3f", r.perSize[i]);
            const double target = sides[i] == 316 ? 2.0 : (sides[i] == 1000 ? 30.0 : 1e9);
            if (r.perSize[i] > target)
                within = false;
        }
        std::printf("\n");
    }
    std::printf("targets (2 ms at 100k faces, 30 ms at 1M): %s\n", within ? "met" : "NOT met");

    // Beside the peer: the same records erased without any renumbering.
    std::printf("\n%-26s", "peer (median ms)");
    for (int n : sides)
        std::printf(" %26s", (std::to_string(n * n / 1000) + "k: erase / par / ratio").c_str());
    std::printf("\n");
    for (const Row& r : rows) {
        if (r.peer.empty())
            continue;
        std::printf("%-26s", r.name.c_str());
        for (size_t i = 0; i < r.peer.size(); ++i) {
            const double edit = r.perSize[i];
            std::printf("   %6.3f / %6.3f / %5.1fx", r.peer[i], r.floor[i],
                        r.floor[i] > 0.0 ? edit / r.floor[i] : 0.0);
        }
        std::printf("\n");
    }
    std::printf("(ratio: edit time over the parallel floor; the edit over std::vector::erase is "
                "edit / erase)\n");
    for (const Row& r : rows) {
        if (r.peer.empty())
            continue;
        std::printf("%-26s", (r.name + " / erase").c_str());
        for (size_t i = 0; i < r.peer.size(); ++i)
            std::printf(" %11.1fx", r.peer[i] > 0.0 ? r.perSize[i] / r.peer[i] : 0.0);
        std::printf("\n");
    }
    return 0;
}
