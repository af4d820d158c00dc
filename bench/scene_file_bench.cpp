// The scene file on the GUI thread: one reference mesh stored by path plus
// an inline quad-grid mesh of about 10k, 100k and 1M faces. Save, backup and
// load times beside OpenMesh 9 write_mesh / read_mesh of the same quads as
// OBJ in the same run; the durable replace (temporary file, fsync, rename,
// folder sync) is timed apart from a plain write of the same bytes.
// Target: save / OpenMesh write and load / OpenMesh read at most 3.
#include "support/BenchLcMesh.h"
#include "app/LcConnection.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcAtomicFile.h"
#include "scene/LcScene.h"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using OmMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

// Returns the shortest of three wall-clock runs in seconds, since a disturbance from the system
// can only lengthen a run. The callable runs three times in a row on whatever state the previous
// run left, so it has to be repeatable. The 1e30 start is only a ceiling that the first run
// replaces.
double bestOf3(const std::function<void()>& run)
{
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Uses the same n and 0.01 spacing as omGrid, so change both together or the ratios to OpenMesh
// lose their meaning.
void fillGrid(LcMesh* mesh, int n)
{
    bench::fillImportedGrid(mesh, n, 0.01f);
}

OmMesh omGrid(int n)
{
    OmMesh mesh;
    const int w = n + 1;
    std::vector<OmMesh::VertexHandle> vh;
    vh.reserve(size_t(w) * size_t(w));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            vh.push_back(mesh.add_vertex(OmMesh::Point(float(i) * 0.01f, float(j) * 0.01f, 0.0f)));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Vertices lie row by row, w to a row. With n = 100, w is 101, and cell i = 2, j = 1
            // gives v = 103 and the corners 103, 104, 205, 204, counter-clockwise seen from +z.
            const int v = j * w + i;
            mesh.add_face({vh[size_t(v)], vh[size_t(v + 1)], vh[size_t(v + w + 1)], vh[size_t(v + w)]});
        }
    return mesh;
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to come before the QApplication, whose constructor picks the platform plugin; offscreen
    // lets the run work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Drops Qt's own messages so that they neither mix with the table nor add output time to the
    // measured spans.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir folder;
    const QString obj = folder.filePath("reference.obj");
    {
        // The inner scope destroys the QFile, which flushes and closes it before the loop loads
        // the mesh from this path.
        QFile file(obj);
        file.open(QIODevice::WriteOnly);
        file.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    }
    std::printf("%10s %9s %9s %9s %9s %9s %9s %9s %8s %8s\n", "faces", "save ms", "backup", "load ms",
                "durable", "plain", "OM write", "OM read", "save/OM", "load/OM");
    // Squared, these give 10,000, 99,856 and 1,000,000 faces.
    for (int n : {100, 316, 1000}) {
        LcScene scene(nullptr, nullptr);
        LcConnection connection(&scene, nullptr, nullptr);
        scene.connection = &connection;
        scene.createSceneReaders();
        scene.createCameras();
        LcReferenceMesh* reference = scene.loadReferenceMeshWithId("reference", obj, 0);
        if (!reference) {
            std::fprintf(stderr, "reference mesh did not load\n");
            return 1;
        }
        LcMesh* mesh = scene.createMesh("grid", reference, 0, 0, -1);
        fillGrid(mesh, n);
        const QString path = folder.filePath("scene.lcs");
        const double save = bestOf3([&] { scene.writeSceneFile(path, false); });
        scene.name = path;
        scene.untitled = false;
        const double backup = bestOf3([&] {
            // Reset before each call, so all three backups start from a scene marked as unsaved.
            scene.saved = false;
            scene.saveBackup();
        });
        QFile written(path);
        written.open(QIODevice::ReadOnly);
        const QByteArray bytes = written.readAll();
        const double durable = bestOf3([&] { lcWriteFileAtomically(folder.filePath("copy.lcs"), bytes); });
        const double plain = bestOf3([&] {
            // The file lives inside the lambda, so its flush and close in the destructor are part
            // of the plain time.
            QFile file(folder.filePath("plain.lcs"));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(bytes);
        });
        LcScene loaded(nullptr, nullptr);
        LcConnection loadedConnection(&loaded, nullptr, nullptr);
        loaded.connection = &loadedConnection;
        loaded.createSceneReaders();
        const double load = bestOf3([&] {
            // Runs before each load so that the three loads don't pile up in one scene; its cost
            // counts in the load time.
            loaded.newScene(true);
            loaded.loadSceneFile(path);
        });

        OmMesh om = omGrid(n);
        const std::string omPath = folder.filePath("grid.obj").toStdString();
        const double omWrite = bestOf3([&] { OpenMesh::IO::write_mesh(om, omPath); });
        const double omRead = bestOf3([&] {
            OmMesh in;
            OpenMesh::IO::read_mesh(in, omPath);
        });
        // Times are printed in milliseconds, while the ratios divide seconds by seconds; a ratio
        // below 1 means faster than OpenMesh.
        std::printf("%10d %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f\n", n * n, save * 1e3,
                    backup * 1e3, load * 1e3, durable * 1e3, plain * 1e3, omWrite * 1e3, omRead * 1e3,
                    save / omWrite, load / omRead);
        // Both scenes are cleared while their connections still exist, as locals are destroyed in
        // reverse order and each connection goes before its scene.
        loaded.clearScene();
        scene.clearScene();
    }

    // Many faces on three vertices: every face lands in the same three
    // vertex lists, so the load must stay linear in the face count (the
    // time per face of the two sizes should match).
    std::printf("\n%10s %9s %12s\n", "fan faces", "load ms", "us per face");
    for (int faces : {250000, 1000000}) {
        // The mesh's referencemeshid has to match the id of the reference mesh above it, here 2.
        QByteArray text = "<zovidizscene sceneversion=\"3\"><symmetryplanes/><sketch/><referencemeshes>"
                          "<referencemesh id=\"2\" name=\"reference\" filepath=\"" +
                          obj.toUtf8() +
                          "\"><groups><group name=\"world\"/></groups></referencemesh></referencemeshes>"
                          "<meshes><mesh id=\"3\" referencemeshid=\"2\" name=\"fan\"><vertices>"
                          "<v px=\"0\" py=\"0\" pz=\"0\"/><v px=\"1\" py=\"0\" pz=\"0\"/>"
                          "<v px=\"0\" py=\"1\" pz=\"0\"/></vertices><uvs/><edges/><faces>\n";
        text.reserve(text.size() + faces * 32);
        for (int f = 0; f < faces; ++f)
            text += "<f nv=\"3\" v1=\"0\" v2=\"1\" v3=\"2\"/>\n";
        text += "</faces></mesh></meshes></zovidizscene>\n";
        const QString path = folder.filePath("fan.lcs");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        // Closed by hand because the QFile outlives the load below, and bytes still buffered would
        // be absent from the file being read.
        file.close();
        LcScene loaded(nullptr, nullptr);
        LcConnection loadedConnection(&loaded, nullptr, nullptr);
        loaded.connection = &loadedConnection;
        loaded.createSceneReaders();
        loaded.createCameras();
        const auto t0 = Clock::now();
        const bool ok = loaded.loadSceneFile(path);
        const double load = std::chrono::duration<double>(Clock::now() - t0).count();
        // A load of 0.5 s for 250,000 faces prints as 500.0 ms and 2.000 us per face. A failed
        // load is only marked in its row, and the exit code stays 0.
        std::printf("%10d %9.1f %12.3f%s\n", faces, load * 1e3, load * 1e6 / faces, ok ? "" : "  (failed)");
        loaded.clearScene();
    }
    return 0;
}
