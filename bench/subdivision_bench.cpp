// The Catmull-Clark kernel (a fresh kernel per level, fill included) beside
// OpenSubdiv: RefineUniform + PrimvarRefiner on one thread, and the OpenMP
// stencil evaluator over a Far::StencilTable on all threads (stencil build
// counted). Inputs: the bunny to levels 1-3 and the bunny refined to 1.1M
// triangles to level 1. Printed: output faces per second (the median of
// several runs after an untimed one) and peak heap bytes per output face; then the time per face of LcMesh::fillFromArrays at level
// 1 and level 3. With --kernel only our rows and the refiner's, no fill;
// with ZV_OURS_ONLY set in the environment only our rows (for profiling);
// with ZV_ONE_BY_ONE set our levels are filled one call per element
// instead of through the bulk forms (the fill's share, same output).

#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"
#include "support/BenchMemory.h"
#include "support/BenchMeshes.h"

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/stencilTableFactory.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/osd/bufferDescriptor.h>
#include <opensubdiv/osd/ompEvaluator.h>

#include <QApplication>

#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using namespace OpenSubdiv;
using CC = CatmullClarkMesh;

double timed(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A row's time: one untimed run first, then the median of `runs` timed
// ones (the peak from the first of those), for ours and the peer alike. The first run of a kernel in a
// process pays for fresh heap pages and the start of the task pool, which
// the rows measured later in the same process did not: on the small inputs,
// whose runs last a tenth of a second, that alone halved the first row's
// rate against its peer's.
struct Timing
{
    double seconds = 0.0;
    long long peak = 0;
};

Timing measured(const std::function<void()>& work, int runs)
{
    work();
    std::vector<double> times;
    Timing t;
    for (int i = 0; i < runs; ++i)
    {
        bench::PeakScope scope;
        times.push_back(timed(work));
        if (i == 0)
            t.peak = scope.peak();
    }
    std::sort(times.begin(), times.end());
    t.seconds = times[times.size() / 2];
    return t;
}

struct Level
{
    std::vector<CC::Vertex> vertices;
    std::vector<CC::Face> faces;
};

Level fromMesh(const bench::Mesh& m)
{
    Level l;
    for (uint32_t v = 0; v < m.vertexCount(); ++v)
    {
        CC::Vertex x;
        x.x = m.positions[3 * v];
        x.y = m.positions[3 * v + 1];
        x.z = m.positions[3 * v + 2];
        l.vertices.push_back(x);
    }
    for (uint32_t t = 0; t < m.triangleCount(); ++t)
    {
        CC::Face f;
        f.cornerCount = 3;
        for (int k = 0; k < 3; ++k)
        {
            f.vertices[k] = int32_t(m.faces[3 * t + k]);
            f.texCoords[k] = 0;
        }
        l.faces.push_back(f);
    }
    return l;
}

// The first level reads the input in place: a copy of it is no work of the
// kernel's, and on a large input its fresh pages are a serial step that
// both of our rows would count.
Level ours(const Level& in, int levels)
{
    Level current;
    const Level* source = &in;
    for (int l = 0; l < levels; ++l)
    {
        const Level& from = *source;
        CC cc;
        if (getenv("ZV_ONE_BY_ONE"))
        {
            for (const CC::Vertex& v : from.vertices)
                cc.addVertex(v.x, v.y, v.z, 1);
            cc.addTexCoord(0, 0);
            for (const CC::Face& f : from.faces)
                cc.addFace(f.cornerCount, f.vertices, f.texCoords, f.tag);
        }
        else
        {
            cc.addVertices(from.vertices.size(), [&](size_t i, CC::Vertex& v) {
                v = from.vertices[i];
                v.cageFlag = 1;
            });
            cc.addTexCoord(0, 0);
            cc.addFaces(from.faces.size(), [&](size_t i, CC::Face& f) { f = from.faces[i]; });
        }
        cc.subdivideLevel(false);
        cc.reindex();
        current.vertices = std::move(cc.vertices);
        current.faces = std::move(cc.newFaces);
        source = &current;
    }
    return current;
}

struct Point
{
    float p[3];
    void Clear(void* = nullptr) { p[0] = p[1] = p[2] = 0; }
    void AddWithWeight(const Point& s, float w)
    {
        p[0] += w * s.p[0];
        p[1] += w * s.p[1];
        p[2] += w * s.p[2];
    }
};

std::unique_ptr<Far::TopologyRefiner> refine(const bench::Mesh& m, int levels)
{
    std::vector<int> counts(m.triangleCount(), 3);
    std::vector<int> corners(m.faces.begin(), m.faces.end());
    Far::TopologyDescriptor desc;
    desc.numVertices = int(m.vertexCount());
    desc.numFaces = int(m.triangleCount());
    desc.numVertsPerFace = counts.data();
    desc.vertIndicesPerFace = corners.data();
    Sdc::Options options;
    options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    options.SetTriangleSubdivision(Sdc::Options::TRI_SUB_CATMARK);
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    std::unique_ptr<Far::TopologyRefiner> refiner(
        Factory::Create(desc, Factory::Options(Sdc::SCHEME_CATMARK, options)));
    refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(levels));
    return refiner;
}

size_t osdPrimvar(const bench::Mesh& m, int levels)
{
    auto refiner = refine(m, levels);
    std::vector<Point> buffer(size_t(refiner->GetNumVerticesTotal()));
    for (uint32_t v = 0; v < m.vertexCount(); ++v)
        buffer[v] = {{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]}};
    Far::PrimvarRefiner primvar(*refiner);
    Point* source = buffer.data();
    for (int l = 1; l <= levels; ++l)
    {
        Point* destination = source + refiner->GetLevel(l - 1).GetNumVertices();
        primvar.Interpolate(l, source, destination);
        source = destination;
    }
    return size_t(refiner->GetLevel(levels).GetNumFaces());
}

size_t osdStencils(const bench::Mesh& m, int levels)
{
    auto refiner = refine(m, levels);
    Far::StencilTableFactory::Options options;
    options.generateIntermediateLevels = false;
    options.generateOffsets = true;
    std::unique_ptr<const Far::StencilTable> table(Far::StencilTableFactory::Create(*refiner, options));
    const int out = table->GetNumStencils();
    std::vector<float> destination(size_t(out) * 3);
    Osd::BufferDescriptor descriptor(0, 3, 3);
    Osd::OmpEvaluator::EvalStencils(m.positions.data(), descriptor, destination.data(), descriptor,
                                    &table->GetSizes()[0], &table->GetOffsets()[0],
                                    &table->GetControlIndices()[0], &table->GetWeights()[0], 0, out);
    return size_t(refiner->GetLevel(levels).GetNumFaces());
}

void row(const char* name, size_t faces, double seconds, long long peak)
{
    std::printf("  %-34s %8.2f M faces/s  %9zu faces  peak %6.1f B/face  (%.2f s)\n", name,
                faces / seconds / 1e6, faces, double(peak) / faces, seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);  // the editable mesh makes widgets
    // --kernel: the kernel beside OpenSubdiv's refiner only (no stencil
    // rows, no fill of the editable mesh), for a short run.
    const bool kernelOnly = argc > 1 && std::strcmp(argv[1], "--kernel") == 0;
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
        return 1;
    const bench::Mesh big = bench::subdivide(bench::subdivide(bunny, false), false);
    std::printf("Catmull-Clark (our records: vertex %zu B, face %zu B)\n", sizeof(CC::Vertex), sizeof(CC::Face));
    struct Input
    {
        const char* name;
        const bench::Mesh* mesh;
        int levels;
    };
    for (const Input& in : {Input{"bunny", &bunny, 1}, Input{"bunny", &bunny, 2}, Input{"bunny", &bunny, 3},
                            Input{"bunny 1.1M", &big, 1}})
    {
        std::printf("%s (%u triangles) to level %d\n", in.name, in.mesh->triangleCount(), in.levels);
        const Level start = fromMesh(*in.mesh);
        // Runs of about a second or more are timed once (after the untimed
        // one), shorter ones three times.
        const int runs = in.mesh->triangleCount() * (1 << (2 * in.levels)) > 3000000 ? 1 : 3;
        size_t faces = 0;
        Timing t;
        {
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            t = measured([&] { faces = ours(start, in.levels).faces.size(); }, runs);
        }
        row("ours, 1 thread", faces, t.seconds, t.peak);
        t = measured([&] { faces = ours(start, in.levels).faces.size(); }, runs);
        row("ours, all threads", faces, t.seconds, t.peak);
        if (getenv("ZV_OURS_ONLY"))
            continue;
        t = measured([&] { faces = osdPrimvar(*in.mesh, in.levels); }, runs);
        row("OpenSubdiv PrimvarRefiner, 1 thread", faces, t.seconds, t.peak);
        if (kernelOnly)
            continue;
        t = measured([&] { faces = osdStencils(*in.mesh, in.levels); }, runs);
        row("OpenSubdiv stencils + OmpEvaluator", faces, t.seconds, t.peak);
    }

    if (kernelOnly)
        return 0;
    // Fill of the editable mesh: time per face at 209k and at 3.3M faces.
    std::printf("LcMesh::fillFromArrays\n");
    const Level start = fromMesh(bunny);
    for (int levels : {1, 3})
    {
        const Level l = ours(start, levels);
        LcMesh mesh("bench", nullptr, 0, nullptr);
        const double s = timed([&] {
            mesh.fillFromArrays(int32_t(l.vertices.size()), 0, int32_t(l.faces.size()), l.vertices.data(),
                                nullptr, l.faces.data(), true);
        });
        std::printf("  level %d: %9zu faces  %.3f us/face\n", levels, l.faces.size(), s / l.faces.size() * 1e6);
    }
    return 0;
}
