// The tools' unit-cost path search on a quad mesh of about 10k and 100k
// faces with open borders, beside Boost Graph's breadth_first_search on the
// same graph in the same run.
//
//   tool_path_search_bench [--repeat R]
//
// Cases, each the median of R runs:
//   border   the border vertex path between two far vertices of the outer
//            border of a grid with a square hole (the Bridge and Patch tools'
//            search); Boost: BFS over the border edges' graph
//   cut      the edge path across faces from the left side to the right side
//            with every edge crossed (the Cut tool's search); Boost: BFS over
//            the graph of the neighbours the search uses
// Goals (100k faces): at most 2 × Boost and at most 20 ms.
#include "objects/mesh/LcMesh.h"
#include "tools/common/LcVertexPathSearch.h"

#include <QApplication>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;

double medianMs(int repeat, const std::function<void()>& run)
{
    std::vector<double> times;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// An n × n quad grid with a square hole of a quarter of its width.
std::unique_ptr<LcMesh> gridWithHole(int n)
{
    auto mesh = std::make_unique<LcMesh>(QStringLiteral("bench"), nullptr, 0, nullptr);
    const int w = n + 1;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->addVertex(Point3(float(i), float(j), 0.0f), Point3(0, 0, 1), false);
    const int h0 = n * 3 / 8, h1 = n * 5 / 8;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (i >= h0 && i < h1 && j >= h0 && j < h1)
                continue;
            const int v = j * w + i;
            mesh->addFace(4, v, v + 1, v + w + 1, v + w);
        }
    mesh->buildEdgesFromFaces();
    mesh->linkEdgesToVertices(true);
    return mesh;
}

template <typename Neighbours>
Graph graphOf(int nodes, Neighbours neighbours)
{
    Graph g(static_cast<size_t>(nodes));
    for (int u = 0; u < nodes; ++u)
        neighbours(u, [&](int m) { boost::add_edge(size_t(u), size_t(m), g); });
    return g;
}

void boostBfs(const Graph& g, int start, std::vector<size_t>& predecessors)
{
    predecessors.assign(boost::num_vertices(g), size_t(-1));
    predecessors[size_t(start)] = size_t(start);
    boost::breadth_first_search(
        g, boost::vertex(size_t(start), g),
        boost::visitor(boost::make_bfs_visitor(
            boost::record_predecessors(predecessors.data(), boost::on_tree_edge()))));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int repeat = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));

    std::printf("%-8s %8s %10s %10s %7s %s\n", "case", "faces", "ours ms", "boost ms", "ratio",
                "goal (100k: <= 2x and <= 20 ms)");
    for (int n : {100, 320}) {
        auto mesh = gridWithHole(n);
        const int nv = int(mesh->vertices.size()), ne = int(mesh->edges.size()),
                  nf = int(mesh->faces.size());
        const int w = n + 1;

        // Border: from the outer border's corner (0, 0) to the opposite corner.
        const int start = 0, target = n * w + n;
        std::vector<int32_t> path;
        float result = 0.0f;
        const double ours = medianMs(repeat, [&] {
            path.assign(1, target);
            result = LcVertexPathSearch::shortestBorderVertexPath(*mesh, start, target, nv, ne, path);
        });
        const Graph border = graphOf(nv, [&](int u, auto&& add) {
            for (int32_t e : mesh->vertices[size_t(u)].edges) {
                const LcMesh::Edge& edge = mesh->edges[size_t(e)];
                if (edge.border)
                    add(edge.vertex0 == u ? edge.vertex1 : edge.vertex0);
            }
        });
        std::vector<size_t> predecessors;
        const double peer = medianMs(repeat, [&] { boostBfs(border, start, predecessors); });
        std::printf("%-8s %8d %10.3f %10.3f %7.2f %s\n", "border", nf, ours, peer, ours / peer,
                    result > 0 && path.size() == size_t(2 * n + 1) ? "path ok" : "PATH WRONG");

        // Cut: every edge crossed, from a left-side edge to a right-side edge.
        std::vector<uint8_t> crossed(size_t(ne), 1);
        const int left = mesh->findEdge((n / 2) * w, (n / 2 + 1) * w);
        const int right = mesh->findEdge((n / 2) * w + n, (n / 2 + 1) * w + n);
        std::vector<int32_t> edgePath;
        float edgeResult = 0.0f;
        const double oursCut = medianMs(repeat, [&] {
            edgePath.assign(1, right);
            edgeResult = LcVertexPathSearch::shortestEdgePath(*mesh, left, right, ne, nf, crossed, {},
                                                              edgePath);
        });
        const Graph acrossFaces = graphOf(ne, [&](int u, auto&& add) {
            for (int32_t f : mesh->edges[size_t(u)].faces) {
                const LcMesh::Face& face = mesh->faces[size_t(f)];
                for (int s = 0; s < face.count; ++s)
                    if (face.edges[s] >= 0 && face.edges[s] != u) {
                        add(face.edges[s]);
                        break;
                    }
            }
        });
        const double peerCut = medianMs(repeat, [&] { boostBfs(acrossFaces, left, predecessors); });
        std::printf("%-8s %8d %10.3f %10.3f %7.2f %s\n", "cut", nf, oursCut, peerCut, oursCut / peerCut,
                    edgeResult != 0.0f ? "searched" : "no path");
    }
    return 0;
}
