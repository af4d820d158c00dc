// Cost of recording one geometry step of the editable mesh, on imported quad
// grids of about 10k, 100k and 1M faces: the backup taken before an edit,
// the undo step built at the push (its "before" and "after" states), the
// push's own redo (render data), then undo and redo of the step. The edit
// between backup and push moves one vertex and selects one face, the
// smallest step a tool records.
//
// Peer, measured in the same run: one memcpy of the bytes of the four
// element arrays' records (inner lists not counted), the floor of any whole
// copy of the mesh; and the render-data rebuild every push already pays.
//
//   mesh_undo_bench [--max-faces N] [--reps K]
//
// Goal: backup plus push proportional to the step or at most a few
// memcpy floors at 100k faces.
#include "framework/LcConnection.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "scene/LcScene.h"
#include "support/BenchLcMesh.h"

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

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void printLoad()
{
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f))
            std::printf("load average: %s", line);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);  // the mesh object builds its option widgets
    size_t maxFaces = 1000000;
    int reps = 7;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--max-faces"))
            maxFaces = size_t(std::strtoull(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--reps"))
            reps = std::max(1, std::atoi(argv[++i]));
    }
    printLoad();
    std::printf("%-9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "faces", "backup", "step",
                "push-redo", "undo", "redo", "backup+", "memcpy", "render", "ratio");
    for (int side : {100, 316, 1000}) {
        if (size_t(side) * size_t(side) > maxFaces)
            break;
        LcScene scene(nullptr, nullptr);
        LcConnection connection(&scene, nullptr, nullptr);
        auto* mesh = new LcMesh(QStringLiteral("bench"), nullptr, 0, &connection);
        scene.addObject(mesh, 7);
        bench::fillImportedGrid(mesh, side);
        mesh->generateRenderData();

        const size_t recordBytes = mesh->vertices.size() * sizeof(LcMesh::Vertex)
                                   + mesh->edges.size() * sizeof(LcMesh::Edge)
                                   + mesh->faces.size() * sizeof(LcMesh::Face)
                                   + mesh->texCoords.size() * sizeof(LcMesh::TexCoord);
        std::vector<char> from(recordBytes, 1), to(recordBytes, 0);

        std::vector<double> backup, step, pushRedo, undo, redo, floor, render;
        std::vector<std::unique_ptr<LcMeshUndoCommand>> kept;
        for (int r = 0; r < reps; ++r) {
            auto t0 = Clock::now();
            mesh->backupGeometry();
            backup.push_back(msSince(t0));

            const size_t v = size_t(r * 7919) % mesh->vertices.size();
            mesh->vertices[v].position.z += 0.25f;
            mesh->faces[size_t(r * 104729) % mesh->faces.size()].selected ^= 1;
            mesh->generateRenderData();

            t0 = Clock::now();
            auto command = std::make_unique<LcMeshUndoCommand>(QStringLiteral("Edit"), 7, &connection);
            step.push_back(msSince(t0));
            t0 = Clock::now();
            command->redo();
            pushRedo.push_back(msSince(t0));
            t0 = Clock::now();
            command->undo();
            undo.push_back(msSince(t0));
            t0 = Clock::now();
            command->redo();
            redo.push_back(msSince(t0));
            kept.push_back(std::move(command));  // a stack keeps its steps

            t0 = Clock::now();
            std::memcpy(to.data(), from.data(), recordBytes);
            floor.push_back(msSince(t0));
            from[size_t(r)] = to[recordBytes - 1 - size_t(r)];  // keep the copy observable
            t0 = Clock::now();
            mesh->generateRenderData();
            render.push_back(msSince(t0));
        }
        const double recorded = median(backup) + median(step);
        std::printf("%-9zu %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %8.1fx\n",
                    mesh->faces.size(), median(backup), median(step), median(pushRedo),
                    median(undo), median(redo), recorded, median(floor), median(render),
                    median(floor) > 0.0 ? recorded / median(floor) : 0.0);
        size_t held = 0;
        for (const auto& c : kept)
            held += c->bytes();
        std::printf("          %d steps hold %.1f MB (records %.1f MB per copy)\n", reps,
                    double(held) / 1e6, double(recordBytes) / 1e6);
        kept.clear();
        scene.deleteObject(7, false);
    }
    std::printf("(ms, medians; backup+ = backup + step, the cost a tool adds per push beside "
                "its render data; ratio = backup+ / memcpy floor)\n");
    return 0;
}
