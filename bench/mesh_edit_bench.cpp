// Times single interactive edits of LcMesh on imported quad grids of about
// 10k, 100k and 1M faces: drawing one edge (a quad's diagonal, then the
// face search), deleting one vertex, splitting one edge and welding two
// neighbouring vertices, each with the rebuilds the operation runs itself,
// and the render-data refresh that follows an edit. Each edit is done at
// several random places of the same mesh and the median is printed, with
// the first edit after the import on its own line.
//
//   mesh_edit_bench [--max-faces N] [--edits K]
//
// Targets: every edit at most 2 ms at 100k faces and 30 ms at 1M.
#include "objects/mesh/LcMesh.h"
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
    std::string name;
    std::vector<double> perSize;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);  // the mesh object builds its option widgets
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
    size_t maxFaces = 1000000;
    int edits = 7;
    const char* only = nullptr;  // profiling: time only the edit named so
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

    std::vector<Row> rows = {{"first edit after import", {}}, {"draw one edge", {}},
                             {"delete one vertex", {}},       {"split one edge", {}},
                             {"weld two vertices", {}},       {"generateRenderData", {}}};
    for (int n : sides) {
        auto mesh = bench::importedGrid(n);
        const int w = n + 1;
        std::mt19937 rng{uint32_t(n)};
        // Interior vertices well away from the border and from each other's
        // edits; indices shift with deletions, so each pick is fresh.
        auto interior = [&]() {
            std::uniform_int_distribution<int> coord(2, n - 3);
            return coord(rng) * w + coord(rng);
        };
        std::vector<double> first, draw, del, split, weld, render;
        for (int k = 0; k < edits; ++k) {
            int v = interior();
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
                t0 = Clock::now();
                mesh->deleteVertex(v, true);
                t1 = Clock::now();
                del.push_back(ms(t0, t1));
            }

            v = interior();
            const int e = wanted("split") ? mesh->findEdge(v, v + 1) : -1;
            if (e >= 0) {
                const Point3 mid = mesh->edgeMidpoint(e);
                t0 = Clock::now();
                mesh->splitEdge(e, mid, Point3(0.0f, 0.0f, 1.0f));
                t1 = Clock::now();
                split.push_back(ms(t0, t1));
            }

            v = interior();
            if (wanted("weld") && mesh->findEdge(v, v + 1) >= 0) {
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
    return 0;
}
