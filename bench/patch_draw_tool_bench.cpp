// The Patch, Draw and Tubes rows of patch_tool_bench and draw_tool_bench in
// one program over one load of the refined bunny: Patch quad balancing,
// division steps, moves and frame, create geometry at 100k and 10k faces;
// Draw moves and frame, apply at 100k and 10k faces, merge and stitch beside
// nanoflann, sweeps beside the bare hierarchy; Tubes release and rings.
// The goals are printed beside each figure (see the two benches).
//
//   patch_draw_tool_bench [--quick] [--no-moves] [--apply-once]
//
// Needs an X display with OpenGL; says "skipped" without one.

#include "support/ToolRows.h"

#include <cstring>

int main(int argc, char** argv)
{
    const bench::ToolRowOptions options = bench::startToolRows(argc, argv);
    int appArgc = 1;
    QApplication app(appArgc, argv);
    bench::printLoad();
    bench::patchBalancingRows(options.quick);

    bench::ToolBench b;
    bench::ToolScene scene;
    if (!scene.open(b, "patch_draw_tool_bench", options.quick ? 3 : 15))
        return 0;
    const auto t0 = bench::ToolBench::Clock::now();
    int failed = bench::patchToolRows(b, scene, options);
    std::printf("(Patch rows: %.1f s)\n", bench::msSince(t0) / 1000.0);
    const auto t1 = bench::ToolBench::Clock::now();
    failed |= bench::drawToolRows(b, scene, options);
    std::printf("(Draw and Tubes rows: %.1f s)\n", bench::msSince(t1) / 1000.0);
    return failed;
}
