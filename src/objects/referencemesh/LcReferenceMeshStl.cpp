/*
 * Fills a reference mesh from an STL file in two stages. The shared reader first turns the file's
 * bytes into welded polygon lists. These are then copied into the mesh's own position and triangle
 * arrays, with y and z exchanged unless yUp is set. All triangles go into the single group
 * "world". A failure in the second stage clears the partly built mesh, and both outcomes restore
 * the cursor and end the progress display.
 */
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"
#include "common/LcParallel.h"

#include <tbb/parallel_for.h>

bool LcReferenceMeshData::readStl()
{
    restartTaskTimer();
    setBusyCursor();
    logLine(lcLogText("Read ", filePath, "(", cacheBaseName, ")"));
    const QString text = "Reading reference mesh...";
    progress(text, 1);
    // The shared reader welds exactly equal corners into shared vertices
    // (the "Remove duplicate vertices..." step).
    LcPolygonLists lists;
    std::string error;
    bool read = false;
    {
        LcFileBytes bytes;
        if (!bytes.open(filePath))
            error = bytes.error();
        else
        {
            logLine("Remove duplicate vertices...");
            try
            {
                read = lcReadStl(bytes.data(), bytes.size(), lists, error);
            }
            catch (const std::bad_alloc&)
            {
                // read stays false here, so running out of memory ends in the same failure branch
                // as a malformed file.
                alertOutOfMemory();
            }
        }
    }
    progress(text, 90);
    if (!read)
    {
        logLine(lcLogText("Couldn't load", filePath, QString::fromStdString(error)));
        noteReadProblem(QString::fromStdString(error));
        alert("The file is not a readable STL file.");
        endProgress();
        restoreCursor();
        return false;
    }
    for (const std::string& warning : lists.warnings)
        logLine(lcLogText("Warning:", QString::fromStdString(warning)));
    // Shared exit once mesh data has begun to change: it undoes the partial fill, and returning
    // false lets callers write "return fail(...)". An empty message skips the log line.
    auto fail = [&](const QString& message) {
        if (!message.isEmpty())
            logLine(message);
        noteReadProblem(message);
        clear();
        restoreCursor();
        endProgress();
        logTaskTime();
        return false;
    };

    findOrAddGroup("world");
    hasVertexColors = false;
    useVertexColors = false;
    normalCount = 0;
    logLine("Alloc vertices...");
    if (lists.vertexCount() == 0)
    {
        logLine("The file has no vertices!");
        return fail("FAILED");
    }
    // Checked before the casts below, which would otherwise silently drop the high bits of a
    // larger count.
    if (lists.vertexCount() > UINT32_MAX || lists.faceCount() > UINT32_MAX)
        return fail(lcLogText("Warning:", "Too many triangles"));
    vertexCount = uint32_t(lists.vertexCount());
    positions = lcTryAllocate<float>(uint64_t(3) * vertexCount);
    if (!positions || !allocateMask())
    {
        alertOutOfMemory();
        return fail("FAILED");
    }
    logLine("Done");
    logLine("Transfer vertices...");
    // Source axes for the mesh's y and z. Without yUp, the point (1, 2, 3) is stored as (1, 3, 2).
    const int a = yUp ? 1 : 2, b = yUp ? 2 : 1;
    lcparallel::forEach(vertexCount, [&](uint32_t v) {
        const float* p = &lists.positions[size_t(3) * v];
        float* q = &positions[size_t(3) * v];
        q[0] = p[0];
        q[1] = p[a];
        q[2] = p[b];
    });
    logLine("Done");
    // Swapping with an empty vector really releases the memory, which clear() would not, before
    // the triangle arrays are allocated.
    std::vector<float>().swap(lists.positions);

    triangleCount = uint32_t(lists.faceCount());
    if (triangleCount == 0)
    {
        logLine("Alloc triangles...");
        logLine("The file has no triangles!");
        return fail("FAILED");
    }
    if (!allocateTriangleArrays())
        return fail(QString());
    LcReferenceMeshGroup& world = *groups[0];
    world.triangleCount = triangleCount;
    logLine(lcLogText("Alloc group", world.name, triangleCount));
    try
    {
        world.triangles.resize(triangleCount);
    }
    catch (const std::bad_alloc&)
    {
        alertOutOfMemory();
        return fail("FAILED");
    }
    logLine("Done");
    logLine("Transfer triangles...");
    // Every face of the list is a triangle (three corners from faceStarts).
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, triangleCount, 16384), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t t = r.begin(); t != r.end(); ++t)
        {
            LcReferenceMeshTriangle& tri = triangles[t];
            tri = LcReferenceMeshTriangle();
            const int32_t* c = &lists.corners[lists.faceStarts[t]];
            // Exchanging two axes mirrors the mesh, so the corner order is reversed to keep faces
            // pointing outward: corners 7, 8, 9 become 9, 8, 7. With yUp nothing is mirrored and
            // the order stays.
            for (int k = 0; k < 3; ++k)
                tri.cornerVertices[k] = uint32_t(c[yUp ? k : 2 - k]);
            world.triangles[t] = t;
        }
    });
    logLine("Done");
    logLine(logCounts());
    logTaskTime();
    restoreCursor();
    endProgress();
    return true;
}
