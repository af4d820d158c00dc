// Mesh files and matrix-mesh operations beside their peers, on the bunny of
// glmark2-data refined twice (1,114,656 triangles), in the same run:
//   readers (ours to lists or matrices)   vs Assimp ReadFile, no post-processing
//   LcMesh::loadFromFile (whole load)     vs Assimp with JoinIdenticalVertices
//   LcEigenMesh::computeNormals           vs OpenMesh update_normals()
//   LcEigenMesh::triangulate (hexagons)   vs OpenMesh PolyMesh::triangulate()
//   LcEigenMesh::quadrangulate (hexagons) vs a plain one-pass quad-fan split
// Each row prints our time, the peer's and the ratio (best of --repeat runs).
#include "support/BenchMeshes.h"

#include "common/LcEigenMesh.h"
#include "common/LcMeshFiles.h"
#include "common/LcStlReader.h"
#include "objects/mesh/LcMesh.h"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;
// Shared by bestSeconds and the hand-written loops in main. It must stay at least 1, or the best
// time would remain at its start value of 1e30.
int repeat = 3;

// Everything inside the callable is timed, including the destruction of its local objects. Work
// that must not count has to be done outside it.
double bestSeconds(const std::function<void()>& run)
{
    double best = 1e30;
    for (int r = 0; r < repeat; ++r)
    {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// A ratio below 1 means our code was faster. The target is only printed beside it: missing it
// changes neither the run nor the exit code.
void row(const char* name, double ours, double peer, double target)
{
    std::printf("%-34s ours %8.3f s  peer %8.3f s  ratio %5.2f  (target <= %.1f)\n", name, ours, peer, ours / peer,
                target);
    // Shows each row as soon as it is measured, even when the output goes to a pipe or file.
    std::fflush(stdout);
}

// Reads one value from the Linux process status, where a line looks like "VmRSS:   1234 kB". atol
// skips the blanks and stops at the unit. The result is 0 when the key or the file is absent.
long statusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::strlen(key), key) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// Peak resident bytes added by one call (the peak is reset first).
double peakBytes(const std::function<void()>& run)
{
    // On Linux, writing 5 here resets the peak (VmHWM) to the current resident size. The temporary
    // stream closes at the end of the statement, so the reset takes effect before the next line
    // reads the memory.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS:");
    run();
    // Growth from 100,000 to a peak of 150,000 KiB gives 51,200,000 bytes. Resident pages the
    // process already held and reuses do not add to it.
    return double(statusKiB("VmHWM:") - before) * 1024.0;
}

// Writes the same mesh in six encodings, so the readers can be compared on equal content. The file
// names must match those in the tables in main.
void writeFiles(const bench::Mesh& m, const QString& dir)
{
    const size_t nv = m.vertexCount(), nf = m.triangleCount();
    const float* p = m.positions.data();
    const uint32_t* f = m.faces.data();
    {
        std::FILE* out = std::fopen((dir + "/m.obj").toUtf8().constData(), "w");
        for (size_t i = 0; i < nv; ++i)
            std::fprintf(out, "v %.6f %.6f %.6f\n", p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        // OBJ counts vertices from 1, hence the + 1; the OFF and PLY faces below count from 0.
        for (size_t i = 0; i < nf; ++i)
            std::fprintf(out, "f %u %u %u\n", f[3 * i] + 1, f[3 * i + 1] + 1, f[3 * i + 2] + 1);
        std::fclose(out);
    }
    {
        std::FILE* out = std::fopen((dir + "/m.off").toUtf8().constData(), "w");
        // The third number of the OFF header is the edge count, written as 0.
        std::fprintf(out, "OFF\n%zu %zu 0\n", nv, nf);
        for (size_t i = 0; i < nv; ++i)
            std::fprintf(out, "%.6f %.6f %.6f\n", p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        for (size_t i = 0; i < nf; ++i)
            std::fprintf(out, "3 %u %u %u\n", f[3 * i], f[3 * i + 1], f[3 * i + 2]);
        std::fclose(out);
    }
    // Both PLY files share one header apart from the format word, so the loop body only switches
    // how the values are written.
    for (bool binary : {false, true})
    {
        std::FILE* out = std::fopen((dir + (binary ? "/b.ply" : "/a.ply")).toUtf8().constData(), "wb");
        std::fprintf(out, "ply\nformat %s 1.0\nelement vertex %zu\nproperty float x\nproperty float y\nproperty float z\n"
                          "element face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                     binary ? "binary_little_endian" : "ascii", nv, nf);
        // A binary vertex is 12 bytes, the three floats just as they lie in memory, matching the
        // three float properties in the header.
        for (size_t i = 0; i < nv; ++i)
            if (binary)
                std::fwrite(p + 3 * i, 4, 3, out);
            else
                std::fprintf(out, "%.6f %.6f %.6f\n", p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        for (size_t i = 0; i < nf; ++i)
            if (binary)
            {
                // The header declares the corner count as uchar and the indices as int, so a
                // binary face is 1 + 12 = 13 bytes. The count is written on its own to avoid
                // padding.
                const unsigned char three = 3;
                std::fwrite(&three, 1, 1, out);
                const int32_t c[3] = {int32_t(f[3 * i]), int32_t(f[3 * i + 1]), int32_t(f[3 * i + 2])};
                std::fwrite(c, 4, 3, out);
            }
            else
                std::fprintf(out, "3 %u %u %u\n", f[3 * i], f[3 * i + 1], f[3 * i + 2]);
        std::fclose(out);
    }
    {
        // Binary STL is an 80-byte header, a 4-byte count and 50 bytes per triangle: normal 12,
        // corners 36, attribute 2. The 1,114,656 triangles give 55,732,884 bytes. Corners are
        // repeated for each triangle, so shared vertices have to be found again by whoever loads
        // the file.
        std::FILE* out = std::fopen((dir + "/b.stl").toUtf8().constData(), "wb");
        // The rest of the array is filled with zeros. The text must not begin with "solid", the
        // word that opens an ASCII STL file.
        char header[80] = "binary bench";
        std::fwrite(header, 1, 80, out);
        const uint32_t count = uint32_t(nf);
        std::fwrite(&count, 4, 1, out);
        for (size_t i = 0; i < nf; ++i)
        {
            const float zero[3] = {0, 0, 0};
            std::fwrite(zero, 4, 3, out);
            for (int c = 0; c < 3; ++c)
                std::fwrite(p + 3 * f[3 * i + c], 4, 3, out);
            const uint16_t attribute = 0;
            std::fwrite(&attribute, 2, 1, out);
        }
        std::fclose(out);
    }
    {
        std::FILE* out = std::fopen((dir + "/a.stl").toUtf8().constData(), "w");
        std::fputs("solid bench\n", out);
        for (size_t i = 0; i < nf; ++i)
        {
            std::fputs("facet normal 0 0 0\nouter loop\n", out);
            for (int c = 0; c < 3; ++c)
            {
                const float* q = p + 3 * f[3 * i + c];
                // The exponent form keeps seven significant digits at any scale, while the %.6f
                // used for the other text files keeps six decimals.
                std::fprintf(out, "vertex %e %e %e\n", q[0], q[1], q[2]);
            }
            std::fputs("endloop\nendfacet\n", out);
        }
        std::fputs("endsolid bench\n", out);
        std::fclose(out);
    }
}

// Each run builds a new importer, so nothing is carried over, and freeing the scene is part of the
// time. A failed read prints a message but still yields a time, so a row following such a message
// is not a valid comparison.
double assimpSeconds(const QString& path, unsigned flags)
{
    return bestSeconds([&] {
        Assimp::Importer importer;
        if (!importer.ReadFile(path.toStdString(), flags))
            std::printf("Assimp failed on %s: %s\n", qPrintable(path), importer.GetErrorString());
    });
}

// Fills the mesh with the input's triangles, or with one hexagon for each four triangles. The
// hexagon form needs a mesh fresh from bench::subdivide, because it relies on the four children of
// a triangle being stored together.
void fillEigen(LcEigenMesh& mesh, const bench::Mesh& m, bool hexagons)
{
    mesh.clear();
    // 1,114,656 triangles become 278,664 hexagons.
    const uint32_t faces = hexagons ? m.triangleCount() / 4 : m.triangleCount();
    mesh.resizeVertices(m.vertexCount(), false);
    mesh.resizeFaces(faces, hexagons ? 6 : 3, false);
    for (uint32_t i = 0; i < m.vertexCount(); ++i)
        mesh.setVertex(i, m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]);
    for (uint32_t i = 0; i < faces; ++i)
    {
        if (hexagons)
        {
            // Groups of four: (a, ab, ca), (ab, b, bc), (ca, bc, c), (ab, bc, ca).
            const uint32_t* g = &m.faces[12 * size_t(i)];
            // Picks a, ab, b, bc, c, ca: the outline of the triangle before its split, with the
            // edge midpoints as extra corners. The middle triangle adds no new corner, so its
            // indices are not read.
            const uint32_t hex[6] = {g[0], g[1], g[4], g[5], g[8], g[2]};
            mesh.setFaceCornerCount(i, 6);
            for (uint32_t k = 0; k < 6; ++k)
                mesh.setFaceVertex(i, k, int32_t(hex[k]));
        }
        else
        {
            mesh.setFaceCornerCount(i, 3);
            for (uint32_t k = 0; k < 3; ++k)
                mesh.setFaceVertex(i, k, int32_t(m.faces[3 * size_t(i) + k]));
        }
    }
}

// Drops Qt's log messages so they do not break up the table. The results and the Assimp errors go
// through printf and still appear.
void silence(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silence);
    // The option needs a value after it. Zero, a negative number or text that is not a number is
    // raised to 1, so each loop runs at least once.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repeat") == 0)
            repeat = std::max(1, std::atoi(argv[i + 1]));
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("the bunny of glmark2-data is missing\n");
        return 1;
    }
    // Each pass makes four triangles of one, so 1,114,656 is 16 times the 69,666 of the input. The
    // second pass also leaves the groups of four that fillEigen and the OpenMesh hexagons rely on.
    const bench::Mesh mesh = bench::subdivide(bench::subdivide(bunny, false), false);
    std::printf("input: %u vertices, %u triangles\n", mesh.vertexCount(), mesh.triangleCount());
    // The directory and its files are removed when this object is destroyed at the end of main.
    QTemporaryDir dir;
    writeFiles(mesh, dir.path());

    std::printf("\n-- readers against Assimp (no post-processing)\n");
    // One row per encoding: label, file written by writeFiles, and the highest ratio aimed for.
    struct Reader
    {
        const char* name;
        const char* file;
        double target;
    } readers[] = {{"OBJ", "m.obj", 0.2},       {"OFF", "m.off", 0.5},         {"PLY ascii", "a.ply", 0.5},
                   {"PLY binary", "b.ply", 1.0}, {"STL ascii", "a.stl", 0.5}, {"STL binary", "b.stl", 1.0}};
    for (const Reader& r : readers)
    {
        const QString path = dir.filePath(r.file);
        const bool stl = QString(r.file).endsWith(".stl");
        // The containers are declared inside the callable, so each run starts empty and pays for
        // its own allocation and release, as the importer does on the other side.
        const double ours = bestSeconds([&] {
            if (stl)
            {
                Eigen::MatrixXf v, n;
                Eigen::MatrixXi f;
                loadStlMeshFromPath(path, v, f, n);
            }
            else
            {
                LcPolygonLists lists;
                std::string error;
                lcReadPolygonFile(path, lists, error);
            }
        });
        row(r.name, ours, assimpSeconds(path, 0), r.target);
    }

    std::printf("\n-- whole load (reader, fill, edges, borders, normals, render data) against Assimp "
                "with JoinIdenticalVertices\n");
    struct Load
    {
        const char* name;
        const char* file;
        double target;
    } loads[] = {{"load OBJ", "m.obj", 0.5}, {"load STL", "b.stl", 0.5}, {"load PLY", "b.ply", 1.5}, {"load OFF", "m.off", 1.5}};
    for (const Load& l : loads)
    {
        const QString path = dir.filePath(l.file);
        // Overwritten in each run, so the value printed is that of the last run, while the time is
        // the best of all runs.
        double peak = 0;
        const double ours = bestSeconds([&] {
            LcMesh target("bench", nullptr, 0, nullptr);
            // The memory measurement sits inside the timed call, so its few reads of /proc are
            // counted in our time.
            peak = peakBytes([&] { target.loadFromFile(path, true); });
        });
        row(l.name, ours, assimpSeconds(path, aiProcess_JoinIdenticalVertices), l.target);
        // The empty name pads the line so that it lines up under the row above.
        std::printf("%-34s peak %.0f bytes per triangle\n", "", peak / mesh.triangleCount());
    }

    std::printf("\n-- matrix-mesh operations against OpenMesh 9 and a plain split\n");
    {
        LcEigenMesh eigen;
        // Filled once outside the timing and used for all runs, unlike the splitting tests below,
        // which change the mesh and need a new fill each time.
        fillEigen(eigen, mesh, false);
        const double ours = bestSeconds([&] { eigen.computeNormals(); });
        using TriMesh = OpenMesh::TriMesh_ArrayKernelT<>;
        TriMesh om;
        // Maps our vertex index to OpenMesh's handle, since faces are added by handle.
        std::vector<TriMesh::VertexHandle> handles;
        for (uint32_t i = 0; i < mesh.vertexCount(); ++i)
            handles.push_back(om.add_vertex(TriMesh::Point(mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2])));
        for (uint32_t i = 0; i < mesh.triangleCount(); ++i)
            om.add_face(handles[mesh.faces[3 * i]], handles[mesh.faces[3 * i + 1]], handles[mesh.faces[3 * i + 2]]);
        // update_normals() computes only the normals that were requested, so both requests must
        // come first. They also allocate the storage, which keeps that cost out of the timing.
        om.request_face_normals();
        om.request_vertex_normals();
        const double peer = bestSeconds([&] { om.update_normals(); });
        row("computeNormals", ours, peer, 0.3);
    }
    {
        LcEigenMesh eigen;
        // bestSeconds cannot be used here: the refill before each run would be counted as part of
        // the split.
        double ours = 1e30;
        for (int r = 0; r < repeat; ++r)
        {
            fillEigen(eigen, mesh, true);
            const auto start = Clock::now();
            eigen.triangulate();
            ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
        }
        using PolyMesh = OpenMesh::PolyMesh_ArrayKernelT<>;
        double peer = 1e30;
        for (int r = 0; r < repeat; ++r)
        {
            // Built anew in each run, because triangulate() replaces the hexagons in place and a
            // second call would find only triangles.
            PolyMesh om;
            std::vector<PolyMesh::VertexHandle> handles;
            for (uint32_t i = 0; i < mesh.vertexCount(); ++i)
                handles.push_back(om.add_vertex(PolyMesh::Point(mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2])));
            for (uint32_t i = 0; i < mesh.triangleCount() / 4; ++i)
            {
                // Takes the same six corners in the same order as fillEigen, so both libraries
                // split identical hexagons.
                const uint32_t* g = &mesh.faces[12 * size_t(i)];
                om.add_face(std::vector<PolyMesh::VertexHandle>{handles[g[0]], handles[g[1]], handles[g[4]],
                                                                handles[g[5]], handles[g[8]], handles[g[2]]});
            }
            const auto start = Clock::now();
            om.triangulate();
            peer = std::min(peer, std::chrono::duration<double>(Clock::now() - start).count());
        }
        row("triangulate hexagons", ours, peer, 2.0);

        double quad = 1e30, fan = 1e30;
        for (int r = 0; r < repeat; ++r)
        {
            fillEigen(eigen, mesh, true);
            auto start = Clock::now();
            eigen.quadrangulate();
            quad = std::min(quad, std::chrono::duration<double>(Clock::now() - start).count());
            // quadrangulate() has just changed the faces, so the hexagons are restored before the
            // plain split reads them. The clock restarts after the fill.
            fillEigen(eigen, mesh, true);
            start = Clock::now();
            // The plain split: quads (0, 1, 2, 3) and (0, 3, 4, 5) in one pass.
            const uint32_t n = eigen.numFaces;
            // The allocation is inside the timed part. Two quads per hexagon give 557,328 rows for
            // 278,664 hexagons.
            Eigen::MatrixXi out(2 * n, 4);
            for (uint32_t i = 0; i < n; ++i)
            {
                // Hexagon i fills rows 2i and 2i + 1, cut along the diagonal from corner 0 to
                // corner 3, so no two hexagons write the same row.
                out.row(2 * i) << eigen.F(i, 0), eigen.F(i, 1), eigen.F(i, 2), eigen.F(i, 3);
                out.row(2 * i + 1) << eigen.F(i, 0), eigen.F(i, 3), eigen.F(i, 4), eigen.F(i, 5);
            }
            fan = std::min(fan, std::chrono::duration<double>(Clock::now() - start).count());
        }
        row("quadrangulate hexagons", quad, fan, 2.0);
    }
    return 0;
}
