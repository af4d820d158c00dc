// What reading FBX files in the import program (a child process) costs
// beside Assimp in this process, in the same run: the whole session import
// (import, mesh nodes, points and polygons) of a small file and of the
// glmark2 bunny refined to about 280k and 1.1M triangles, written as ASCII
// FBX. Best of three runs each; the ratio is child / in-process.

#include "common/LcFbxSession.h"
#include "support/BenchMeshes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Seconds for one whole import; negative when the import failed.
double importOnce(const QString& path, bool inProcess)
{
    LcFbxSession::setImportInProcess(inProcess);
    const auto start = std::chrono::steady_clock::now();
    LcFbxSession session(path);
    if (!session.importFile(path))
        return -1;
    std::vector<LcFbxSession::Node> nodes;
    session.collectMeshNodes(nodes);
    std::vector<std::array<float, 3>> points;
    std::vector<std::vector<int32_t>> polygons, uvIndices;
    for (const auto& node : nodes)
    {
        session.getVertices(node, points);
        session.getPolygons(node, polygons, uvIndices);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(const char* label, const QString& path)
{
    double best[2] = {1e30, 1e30};
    for (int round = 0; round < 3; ++round)
        for (int child = 0; child < 2; ++child)
        {
            const double t = importOnce(path, child == 0);
            if (t < 0)
            {
                std::printf("%-28s import failed\n", label);
                return;
            }
            best[child] = std::min(best[child], t);
        }
    std::printf("%-28s in-process %9.1f ms   child %9.1f ms   ratio %5.2f   cost %+8.1f ms\n", label,
                best[0] * 1e3, best[1] * 1e3, best[1] / best[0], (best[1] - best[0]) * 1e3);
}

QString writeFbx(const bench::Mesh& m, const QString& path)
{
    LcFbxSession writer("bench");
    LcFbxWriterMesh& mesh = writer.addMesh("bunny_node", "bunny");
    mesh.controlPoints.assign(m.positions.begin(), m.positions.end());
    mesh.polygonSizes.assign(m.triangleCount(), 3);
    mesh.polygonVertices.assign(m.faces.begin(), m.faces.end());
    return writer.exportFile(path) ? path : QString();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("import program: %s\n", LcFbxSession::importProgram().toUtf8().constData());
    const QString box = "/usr/share/assimp/models/FBX/box.fbx";
    if (QFileInfo::exists(box))
        run("box.fbx (assimp-testmodels)", box);
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("bunny not found (glmark2-data)\n");
        return 0;
    }
    QTemporaryDir dir;
    bench::Mesh m = bench::subdivide(bunny, false);
    for (int level = 0; level < 2; ++level)
    {
        const QString path = writeFbx(m, dir.filePath(QString("bunny%1.fbx").arg(level)));
        const std::string label = "bunny " + std::to_string(m.triangleCount()) + " tri";
        if (!path.isEmpty())
            run(label.c_str(), path);
        m = bench::subdivide(m, false);
    }
    return 0;
}
