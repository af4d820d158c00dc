// Times the topology upkeep of LcMesh on quad grids of growing size and
// prints the time per face, so that any step that is not linear in the face
// count shows as a growing per-face figure.
//
//   mesh_topology_bench [--max-faces N] [--repeat R]
//
// For each grid of about 10k, 100k and 1M quads it times:
//   updateGeometry        face search over a grid drawn as vertices and edges
//   updateBorders         edge-face links and border flags of the found grid
//   buildEdgesFromFaces   all edges rebuilt from the faces of an imported grid
// Each call starts with the caches evicted and the best of R runs is kept.
// The last column is the per-face time relative to the smallest grid; it
// should stay within 1.5 (the last line says whether it does).
#include "objects/mesh/LcMesh.h"

#include <QApplication>

#include <malloc.h>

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

std::unique_ptr<LcMesh> newMesh()
{
    return std::make_unique<LcMesh>(QStringLiteral("bench"), nullptr, 0, nullptr);
}

void addGridVertices(LcMesh& mesh, int n)
{
    mesh.vertices.reserve(size_t(n + 1) * size_t(n + 1));
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i)
            mesh.addVertex(Point3(float(i), float(j), 0.0f), Point3(0.0f, 0.0f, 1.0f), false);
    }
}

// n × n quads drawn as edges; faces not searched yet.
void drawGridEdges(LcMesh& mesh, int n)
{
    addGridVertices(mesh, n);
    const int w = n + 1;
    mesh.edges.reserve(size_t(2) * size_t(n) * size_t(w));
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const int v = j * w + i;
            if (i < n)
                mesh.addEdge(v, v + 1, false, false);
            if (j < n)
                mesh.addEdge(v, v + w, false, false);
        }
    }
}

// n × n quads given as faces only, as an importer leaves them.
void addGridFaces(LcMesh& mesh, int n)
{
    addGridVertices(mesh, n);
    const int w = n + 1;
    mesh.faces.reserve(size_t(n) * size_t(n));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int v = j * w + i;
            mesh.addFace(4, v, v + 1, v + w + 1, v + w);
        }
    }
}

// Streams through a buffer several times the last-level cache, so that
// every timed call starts with the mesh in main memory whatever its size.
void evictCaches()
{
    static std::vector<char> buffer(size_t(256) << 20, 1);
    for (size_t i = 0; i < buffer.size(); i += 64)
        buffer[i] = char(buffer[i] + 1);
    // Keep the writes: the buffer is read once more through a volatile.
    volatile char keep = buffer[buffer.size() / 2];
    (void)keep;
}

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

struct Result
{
    size_t faces = 0;
    double updateGeometry = 1e30;
    double updateBorders = 1e30;
    double buildEdges = 1e30;
};

Result run(int n, int repeat)
{
    Result r;
    for (int k = 0; k < repeat; ++k) {
        {
            auto mesh = newMesh();
            drawGridEdges(*mesh, n);
            evictCaches();
            const auto t0 = Clock::now();
            mesh->updateGeometry(false);
            const auto t1 = Clock::now();
            r.faces = mesh->faces.size();
            r.updateGeometry = std::min(r.updateGeometry, seconds(t0, t1));

            evictCaches();
            const auto t2 = Clock::now();
            mesh->updateBorders(false);
            const auto t3 = Clock::now();
            r.updateBorders = std::min(r.updateBorders, seconds(t2, t3));
            if (r.faces != size_t(n) * size_t(n)) {
                std::fprintf(stderr, "face search found %zu faces, expected %zu\n", r.faces,
                             size_t(n) * size_t(n));
                std::exit(1);
            }
        }
        {
            auto mesh = newMesh();
            addGridFaces(*mesh, n);
            evictCaches();
            const auto t0 = Clock::now();
            mesh->buildEdgesFromFaces();
            const auto t1 = Clock::now();
            r.buildEdges = std::min(r.buildEdges, seconds(t0, t1));
            const size_t expectedEdges = size_t(2) * size_t(n) * size_t(n + 1);
            if (mesh->edges.size() != expectedEdges) {
                std::fprintf(stderr, "edge build made %zu edges, expected %zu\n",
                             mesh->edges.size(), expectedEdges);
                std::exit(1);
            }
        }
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    // A mesh is a scene object with panels: it needs a widget application,
    // which runs off screen when there is no display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Keep freed memory in the process: every size is then timed on memory
    // that an earlier run already faulted in, as the small sizes always are,
    // and the figures compare the algorithms rather than the kernel's
    // first-touch cost.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
    size_t maxFaces = 1000000;
    int repeat = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--max-faces"))
            maxFaces = size_t(std::strtoull(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[++i]));
    }

    std::vector<int> sides;
    for (int n : {100, 316, 1000}) {
        if (size_t(n) * size_t(n) <= maxFaces)
            sides.push_back(n);
    }

    std::printf("%-22s %10s %12s %14s %8s\n", "operation", "faces", "total ms", "ns per face",
                "ratio");
    std::map<std::string, double> base;
    bool withinBound = true;
    for (int n : sides) {
        const Result r = run(n, repeat);
        const std::pair<const char*, double> rows[] = {{"updateGeometry", r.updateGeometry},
                                                       {"updateBorders", r.updateBorders},
                                                       {"buildEdgesFromFaces", r.buildEdges}};
        for (const auto& row : rows) {
            const double perFace = row.second * 1e9 / double(r.faces);
            if (!base.count(row.first))
                base[row.first] = perFace;
            const double ratio = perFace / base[row.first];
            if (ratio > 1.5)
                withinBound = false;
            std::printf("%-22s %10zu %12.2f %14.1f %8.2f\n", row.first, r.faces,
                        row.second * 1e3, perFace, ratio);
        }
    }
    std::printf("per-face time at the largest size %s 1.5 times that at the smallest\n",
                withinBound ? "stays within" : "EXCEEDS");
    return 0;
}
