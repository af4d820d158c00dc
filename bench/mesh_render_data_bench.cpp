// Times the render refresh of LcMesh on imported quad grids of about 100k
// and 1M faces: generateRenderData (the first call after the import, a
// repeated call with nothing changed, and the call that follows drawing one
// edge, which appends, or deleting one vertex, which renumbers everything
// above it), refreshRenderPositions after every vertex moved (untimed
// move) and updateFaceCenters, beside two
// peers in the same run:
// - "read records": one parallel pass that loads the record fields a
//   refresh must read (face corners, vertex position, normal and flags,
//   edge ends and flags) and nothing else: the memory floor of any refresh
//   that keeps the records as they are;
// - "copy output": a parallel copy of as many bytes as the refresh writes
//   (positions, normals, buckets, face centres and normals) from packed
//   arrays: the write bandwidth floor.
// Medians of several calls; ratios to the first peer.
//
//   mesh_render_data_bench [--max-faces N] [--runs K]
#include "objects/mesh/LcMesh.h"
#include "support/BenchLcMesh.h"

#include <QApplication>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double timeOnce(const std::function<void()>& f)
{
    const auto a = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

double medianOf(int runs, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i)
        t.push_back(timeOnce(f));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Loads the fields a refresh reads from every record, in parallel; the sum
// keeps the loads from being optimised away.
int64_t readRecords(const LcMesh& mesh)
{
    auto sumOver = [](size_t n, auto field) {
        return tbb::parallel_reduce(
            tbb::blocked_range<size_t>(0, n, 4096), int64_t(0),
            [&](const tbb::blocked_range<size_t>& r, int64_t s) {
                for (size_t i = r.begin(); i != r.end(); ++i)
                    s += field(i);
                return s;
            },
            std::plus<int64_t>());
    };
    const auto& f = mesh.faces;
    const auto& v = mesh.vertices;
    const auto& e = mesh.edges;
    return sumOver(f.size(), [&](size_t i) { return int64_t(f[i].vertices[0] + f[i].count); }) +
           sumOver(v.size(),
                   [&](size_t i) {
                       return int64_t(v[i].position.x + v[i].normal.z) + v[i].selected +
                              int64_t(v[i].border);
                   }) +
           sumOver(e.size(), [&](size_t i) {
               return int64_t(e[i].vertex0 + e[i].vertex1 + e[i].selected) + int64_t(e[i].border);
           });
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);  // the mesh object builds its option widgets
    size_t maxFaces = 1000000;
    int runs = 9;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--max-faces"))
            maxFaces = size_t(std::strtoull(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[++i]));
    }
    std::printf("%-26s %10s %10s %10s\n", "median ms", "100k", "1M", "");
    struct Row
    {
        const char* name;
        double ms[2] = {0, 0};
    };
    Row rows[] = {{"generateRenderData first"},  {"generateRenderData again"},
                  {"  after drawing an edge"},   {"  after deleting a vertex"},
                  {"refreshRenderPositions"},    {"updateFaceCenters"},
                  {"peer: read records"},        {"peer: copy output"}};
    const int peer = 6;
    int column = 0;
    int64_t sink = 0;
    for (int n : {316, 1000}) {
        if (size_t(n) * size_t(n) > maxFaces)
            break;
        auto mesh = bench::importedGrid(n);
        // A few selected and border elements, so every bucket has entries.
        for (size_t i = 0; i < mesh->vertices.size(); i += 97)
            mesh->vertices[i].selected = 1;
        for (size_t i = 0; i < mesh->edges.size(); i += 89)
            mesh->edges[i].selected = 1;
        mesh->showBorders = true;
        rows[0].ms[column] = timeOnce([&] { mesh->generateRenderData(); });
        rows[1].ms[column] = medianOf(runs, [&] { mesh->generateRenderData(); });
        // Edits at random interior places, untimed; only the refresh that
        // follows each is timed.
        const int w = n + 1;
        std::mt19937 rng{uint32_t(n)};
        std::uniform_int_distribution<int> coord(2, n - 3);
        std::vector<double> drawn, deleted;
        for (int k = 0; k < runs; ++k) {
            const int v = coord(rng) * w + coord(rng);
            mesh->addEdge(v, v + w + 1, false, true);
            mesh->updateGeometry(false);
            drawn.push_back(timeOnce([&] { mesh->generateRenderData(); }));
            mesh->deleteVertex(coord(rng) * w + coord(rng), true);
            deleted.push_back(timeOnce([&] { mesh->generateRenderData(); }));
        }
        std::sort(drawn.begin(), drawn.end());
        std::sort(deleted.begin(), deleted.end());
        rows[2].ms[column] = drawn[drawn.size() / 2];
        rows[3].ms[column] = deleted[deleted.size() / 2];
        std::vector<double> refreshed;
        for (int k = 0; k < runs; ++k) {
            for (LcMesh::Vertex& v : mesh->vertices)
                v.position.z += 0.01f;
            refreshed.push_back(timeOnce([&] { mesh->refreshRenderPositions(); }));
        }
        std::sort(refreshed.begin(), refreshed.end());
        rows[4].ms[column] = refreshed[refreshed.size() / 2];
        rows[5].ms[column] = medianOf(runs, [&] { mesh->updateFaceCenters(); });
        rows[peer].ms[column] = medianOf(runs, [&] { sink += readRecords(*mesh); });

        // As many bytes as a refresh writes, copied between packed arrays.
        const size_t bytes = mesh->vertices.size() * (24 + 4) + mesh->edges.size() * 8 +
                             mesh->faces.size() * 24;
        std::vector<char> from(bytes, 1), to(bytes, 0);
        rows[7].ms[column] = medianOf(runs, [&] {
            tbb::parallel_for(tbb::blocked_range<size_t>(0, bytes, size_t(1) << 18),
                              [&](const tbb::blocked_range<size_t>& r) {
                                  std::memcpy(to.data() + r.begin(), from.data() + r.begin(),
                                              r.size());
                              });
        });
        sink += to[bytes / 2];
        ++column;
    }
    for (const Row& row : rows) {
        std::printf("%-26s", row.name);
        for (int c = 0; c < column; ++c)
            std::printf(" %10.2f", row.ms[c]);
        std::printf("   ratio to read records:");
        for (int c = 0; c < column; ++c)
            std::printf(" %6.2f", rows[peer].ms[c] > 0 ? row.ms[c] / rows[peer].ms[c] : 0.0);
        std::printf("\n");
    }
    std::printf("(checksum %lld)\n", static_cast<long long>(sink & 1));
    return 0;
}
