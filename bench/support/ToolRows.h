#pragma once

// The scene the Patch, Draw and Tubes rows share, so that one program can
// measure them all over one load of the refined bunny (the load is most of
// a short run): the reference, the 100k-face work mesh, a 10k-face one made
// the same way (on first use) and the frame with no tool. Each group of
// rows leaves the 100k mesh shown and selected, the 10k one hidden, no tool
// chosen and an empty undo stack.

#include "support/ToolBench.h"

#include <QSurfaceFormat>
#include <QUndoStack>

#include <cstdio>
#include <cstring>

namespace bench {

struct ToolScene
{
    LcReferenceMesh* reference = nullptr;
    LcMesh* mesh = nullptr;   // about 100k faces
    LcMesh* small = nullptr;  // about 10k faces, once asked for
    double frameNoTool = 0.0;
    double loadSeconds = 0.0;

    // Loads the reference, imports the 100k mesh and times the frame with
    // no tool; false (with the reason printed) when the rows cannot run.
    bool open(ToolBench& b, const char* program, int frames)
    {
        if (!b.open(program))
            return false;
        const auto t0 = ToolBench::Clock::now();
        reference = b.loadBunnyReference();
        if (!reference || !reference->bvh) {
            std::printf("%s: the bunny did not load; skipped\n", program);
            return false;
        }
        loadSeconds = std::chrono::duration<double>(ToolBench::Clock::now() - t0).count();
        std::printf("\nreference: %u triangles, written and loaded in %.1f s\n", reference->getTriangleCount(),
                    loadSeconds);
        mesh = b.importMesh("work100k", quadMeshOnReference(reference, 129));
        if (!mesh) {
            std::printf("%s: the work mesh did not import\n", program);
            return false;
        }
        std::printf("work mesh: %zu faces, %zu vertices\n", mesh->faces.size(), mesh->vertices.size());
        b.resetView();
        frameNoTool = b.frameMs(frames);
        std::printf("frame with no tool: %.2f ms\n", frameNoTool);
        return true;
    }

    // The 10k mesh shown and selected, the 100k one hidden.
    LcMesh* showSmall(ToolBench& b)
    {
        if (!small)
            small = b.importMesh("work10k", quadMeshOnReference(reference, 41));
        if (!small)
            return nullptr;
        mesh->visible = false;
        small->visible = true;
        b.scene->selectObject(small);
        return small;
    }

    // Back to the state every group of rows starts from.
    void restore(ToolBench& b)
    {
        b.noTool();
        if (small)
            small->visible = false;
        mesh->visible = true;
        b.scene->selectObject(mesh);
        b.window->undoStack->clear();
        b.settle();
    }
};

struct ToolRowOptions
{
    bool quick = false;
    bool withMoves = true;
    bool onlyCreate = false;  // Patch: balancing and create geometry only
    bool noCreate = false;    // Patch: every row but create geometry
    bool applyOnce = false;   // Draw: one Apply on each mesh, one sweep build
};

// Output line by line (also into a file), frames without waiting for the
// display, and the options the rows share: --quick, --no-moves,
// --apply-once, --create-only, --no-create. Other arguments are left to the caller.
inline ToolRowOptions startToolRows(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    ToolRowOptions options;
    for (int i = 1; i < argc; ++i) {
        options.quick = options.quick || std::strcmp(argv[i], "--quick") == 0;
        options.withMoves = options.withMoves && std::strcmp(argv[i], "--no-moves") != 0;
        options.applyOnce = options.applyOnce || std::strcmp(argv[i], "--apply-once") == 0;
        options.onlyCreate = options.onlyCreate || std::strcmp(argv[i], "--create-only") == 0;
        options.noCreate = options.noCreate || std::strcmp(argv[i], "--no-create") == 0;
    }
    return options;
}

// The groups of rows, each in its bench's source.
void patchBalancingRows(bool quick);
int patchToolRows(ToolBench& b, ToolScene& s, const ToolRowOptions& options);
int drawToolRows(ToolBench& b, ToolScene& s, const ToolRowOptions& options);

}  // namespace bench
