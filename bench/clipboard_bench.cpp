// Cutting half of a quad grid through the scene clipboard beside OpenMesh 9
// deleting the same faces (delete_face, isolated vertices too, then
// garbage_collection). Grids of about 100k and 1M faces; the left half of
// the columns is selected. Printed: the deletion alone, the whole cut (copy,
// deletion, face search, render data), their ratios to OpenMesh, and the
// paste of the cut half into an empty mesh.
//
//   clipboard_bench [--max-faces N] [--runs K]
//
// Target: deletion / OpenMesh at most 3.
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshElements.h"
#include "scene/LcGeometryClipboard.h"
#include "scene/LcScene.h"
#include "support/BenchLcMesh.h"

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using OmMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// n × n quads as an importer leaves them, the left half of the columns
// selected.
std::unique_ptr<LcMesh> selectedGrid(int n)
{
    auto mesh = bench::importedGrid(n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n / 2; ++i)
            mesh->faces[size_t(j * n + i)].selected = 1;
    return mesh;
}

double openMeshDelete(int n)
{
    OmMesh mesh;
    const int w = n + 1;
    std::vector<OmMesh::VertexHandle> v;
    v.reserve(size_t(w) * size_t(w));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            v.push_back(mesh.add_vertex(OmMesh::Point(float(i), float(j), 0.0f)));
    std::vector<OmMesh::FaceHandle> doomed;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * w + i;
            const OmMesh::FaceHandle f = mesh.add_face(v[size_t(a)], v[size_t(a + 1)],
                                                       v[size_t(a + w + 1)], v[size_t(a + w)]);
            if (i < n / 2)
                doomed.push_back(f);
        }
    mesh.request_face_status();
    mesh.request_edge_status();
    mesh.request_vertex_status();
    const auto t0 = Clock::now();
    for (const OmMesh::FaceHandle& f : doomed)
        mesh.delete_face(f, true);
    mesh.garbage_collection();
    const auto t1 = Clock::now();
    if (mesh.n_faces() != size_t(n) * size_t(n - n / 2))
        std::fprintf(stderr, "OpenMesh left %zu faces\n", mesh.n_faces());
    return ms(t0, t1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // The scene is a widget-side object; no window is shown.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    long maxFaces = 1100000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--max-faces") == 0)
            maxFaces = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    LcScene scene(nullptr, nullptr);
    std::printf("%10s %12s %12s %12s %10s %10s %12s\n", "faces", "delete ms", "cut ms",
                "OpenMesh ms", "delete/OM", "cut/OM", "paste ms");
    for (int n : {316, 1000}) {
        if (long(n) * n > maxFaces)
            continue;
        std::vector<double> deletion, cut, paste, om;
        for (int r = 0; r < runs; ++r) {
            {
                auto mesh = selectedGrid(n);
                LcMeshElements buffer;
                copyMeshSelection(*mesh, buffer);
                const auto t0 = Clock::now();
                deleteMeshSelection(*mesh);
                deletion.push_back(ms(t0, Clock::now()));
            }
            {
                auto mesh = selectedGrid(n);
                const auto t0 = Clock::now();
                scene.cutGeometry(mesh.get());
                cut.push_back(ms(t0, Clock::now()));
                if (mesh->faces.size() != size_t(n) * size_t(n - n / 2))
                    std::fprintf(stderr, "the cut left %zu faces\n", mesh->faces.size());
                // The cut half pasted into an empty mesh.
                LcMesh target(QStringLiteral("target"), nullptr, 0, nullptr);
                const auto t1 = Clock::now();
                scene.pasteGeometry(&target);
                paste.push_back(ms(t1, Clock::now()));
            }
            om.push_back(openMeshDelete(n));
        }
        const double d = median(deletion), c = median(cut), o = median(om);
        std::printf("%10d %12.2f %12.2f %12.2f %10.2f %10.2f %12.2f\n", n * n, d, c, o, d / o,
                    c / o, median(paste));
    }
    return 0;
}
