// The Mask tool's dab collection: every reference vertex strictly within the
// brush's outer radius, by the reference hierarchy's vertex query
// (LcBVH::getVerticesInSphere, what a dab calls), beside nanoflann's radius
// search over the same vertices and the same centres, in the same run. The
// input is the glmark2 bunny refined to about 4M triangles; the radius is
// chosen so that a dab reaches about 50k vertices.
#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "spatial/LcBVH.h"
#include "spatial/LcBVHCore.h"
#include "support/BenchMeshes.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Cloud
{
    const std::vector<float>* positions = nullptr;
    size_t kdtree_get_point_count() const { return positions->size() / 3; }
    float kdtree_get_pt(size_t i, size_t d) const { return (*positions)[3 * i + d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3,
                                                 uint32_t>;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

template <class F>
double milliseconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    bench::Mesh mesh;
    const char* path = argc > 1 ? argv[1] : bench::defaultBunnyPath();
    if (!bench::readObj(path, mesh)) {
        std::printf("skipped: no bunny at %s\n", path);
        return 0;
    }
    while (mesh.triangleCount() < 3000000)
        mesh = bench::subdivide(mesh, false);
    const uint32_t T = mesh.triangleCount(), V = mesh.vertexCount();
    std::printf("bunny: %u triangles, %u vertices\n", T, V);

    std::vector<LcReferenceMeshTriangle> triangles(T);
    for (uint32_t t = 0; t < T; ++t)
        for (int k = 0; k < 3; ++k)
            triangles[t].cornerVertices[k] = mesh.faces[3 * size_t(t) + k];
    float bounds[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (uint32_t v = 0; v < V; ++v)
        lcbvh::growBox(bounds, &mesh.positions[3 * size_t(v)]);
    std::vector<LcReferenceMeshGroup*> groups;
    LcBVH ours(LcBVHLog(), T, V, triangles.data(), mesh.positions.data(), nullptr, groups, bounds);
    ours.build();

    Cloud cloud{&mesh.positions};
    Tree theirs(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    theirs.buildIndex();

    // A radius that reaches about 50k vertices around a typical centre.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> pick(0, V - 1);
    const float extent = std::max({bounds[3] - bounds[0], bounds[4] - bounds[1], bounds[5] - bounds[2]});
    float radius = extent * 0.05f;
    std::vector<uint32_t> found;
    // The first dab of a hierarchy also sorts its vertices into the index
    // the later dabs walk: a one-time cost, printed apart.
    const double firstMs = milliseconds([&] {
        ours.getVerticesInSphere(Point3(mesh.positions[0], mesh.positions[1], mesh.positions[2]),
                                 radius, found, true);
    });
    std::printf("first dab (makes the vertex index)   %8.1f ms, once per hierarchy\n", firstMs);
    for (int i = 0; i < 20; ++i) {
        const uint32_t c = pick(random);
        const Point3 centre(mesh.positions[3 * c], mesh.positions[3 * c + 1], mesh.positions[3 * c + 2]);
        ours.getVerticesInSphere(centre, radius, found, true);
        if (found.empty())
            continue;
        radius *= std::sqrt(50000.0f / float(found.size()));
    }

    std::vector<double> oursMs, theirsMs;
    size_t reached = 0, mismatches = 0;
    std::vector<std::pair<uint32_t, float>> matches;
    for (int i = 0; i < 200; ++i) {
        const uint32_t c = pick(random);
        const float query[3] = {mesh.positions[3 * c], mesh.positions[3 * c + 1], mesh.positions[3 * c + 2]};
        const Point3 centre(query[0], query[1], query[2]);
        oursMs.push_back(milliseconds([&] { ours.getVerticesInSphere(centre, radius, found, true); }));
        theirsMs.push_back(milliseconds([&] {
            theirs.radiusSearch(query, radius * radius, matches, nanoflann::SearchParams(32, 0.0f, false));
        }));
        reached += found.size();
        // Strictly inside against nanoflann's "not beyond": equal only up to
        // points exactly on the sphere.
        if (std::llabs(long(found.size()) - long(matches.size())) > 2)
            ++mismatches;
    }
    const double a = median(oursMs), b = median(theirsMs);
    std::printf("dab collection, %zu vertices a dab on average (radius %.4g)\n", reached / 200, radius);
    std::printf("  ours (LcBVH::getVerticesInSphere)  %8.3f ms median\n", a);
    std::printf("  nanoflann radiusSearch             %8.3f ms median\n", b);
    std::printf("  ratio ours / nanoflann             %8.2f   (target <= 1.5)\n", b > 0 ? a / b : 0.0);
    std::printf("  dabs whose vertex counts differ    %zu of 200\n", mismatches);
    return 0;
}
