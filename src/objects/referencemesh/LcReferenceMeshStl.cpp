#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include "common/LcStlReader.h"

#include <tbb/parallel_sort.h>

#include <cmath>
#include <numeric>

bool LcReferenceMeshData::readStl()
{
    restartTaskTimer();
    setBusyCursor();
    logLine(lcLogText("Read ", filePath, "(", cacheBaseName, ")"));
    const QString text = "Reading reference mesh...";
    progress(text, 1);
    LcStlVertices corners, facetNormals;
    LcStlFaces faces;
    bool read = false;
    try
    {
        read = loadStlMeshFromPath(filePath, corners, faces, facetNormals);
    }
    catch (const std::bad_alloc&)
    {
        alertOutOfMemory();
    }
    facetNormals.resize(0, 0);
    progress(text, 50);
    if (!read)
    {
        logLine(lcLogText("Couldn't load", filePath));
        alert("The file is not a readable STL file.");
        endProgress();
        restoreCursor();
        return false;
    }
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

    // Exact weld: corners sorted in lexicographic (x, y, z) order, equal
    // rows merged; merged vertices keep that order.
    logLine("Remove duplicate vertices...");
    const int64_t rows = corners.rows();
    if (rows > int64_t(UINT32_MAX) || faces.rows() > int64_t(UINT32_MAX))
        return fail(lcLogText("Warning:", "Too many triangles"));
    std::vector<uint32_t> order, mergedOf;
    try
    {
        order.resize(size_t(rows));
        mergedOf.resize(size_t(rows));
    }
    catch (const std::bad_alloc&)
    {
        alertOutOfMemory();
        return fail("FAILED");
    }
    // Non-finite coordinates would break the ordering (and every later step).
    for (int64_t r = 0; r < rows; ++r)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(corners(r, k)))
                corners(r, k) = 0.0f;
    std::iota(order.begin(), order.end(), 0u);
    tbb::parallel_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        for (int k = 0; k < 3; ++k)
        {
            const float x = corners(a, k), y = corners(b, k);
            if (x != y)
                return x < y;
        }
        return a < b;
    });
    uint32_t merged = 0;
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (i > 0)
        {
            const uint32_t a = order[i - 1], b = order[i];
            if (corners(a, 0) != corners(b, 0) || corners(a, 1) != corners(b, 1) ||
                corners(a, 2) != corners(b, 2))
                ++merged;
        }
        mergedOf[order[i]] = merged;
    }
    const uint32_t mergedCount = order.empty() ? 0 : merged + 1;
    progress(text, 90);

    findOrAddGroup("world");
    hasVertexColors = false;
    useVertexColors = false;
    normalCount = 0;
    logLine("Alloc vertices...");
    vertexCount = mergedCount;
    if (vertexCount == 0)
    {
        logLine("The file has no vertices!");
        return fail("FAILED");
    }
    positions = lcTryAllocate<float>(uint64_t(3) * vertexCount);
    if (!positions || !allocateMask())
    {
        alertOutOfMemory();
        return fail("FAILED");
    }
    logLine("Done");
    logLine("Transfer vertices...");
    for (size_t i = 0; i < order.size(); ++i)
    {
        const uint32_t row = order[i];
        float* p = &positions[size_t(3) * mergedOf[row]];
        p[0] = corners(row, 0);
        p[1] = yUp ? corners(row, 1) : corners(row, 2);
        p[2] = yUp ? corners(row, 2) : corners(row, 1);
    }
    logLine("Done");
    std::vector<uint32_t>().swap(order);
    corners.resize(0, 0);

    triangleCount = uint32_t(faces.rows());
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
    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        LcReferenceMeshTriangle& tri = triangles[t];
        tri = LcReferenceMeshTriangle();
        for (int k = 0; k < 3; ++k)
        {
            const int32_t row = faces(t, yUp ? k : 2 - k);
            if (row < 0 || row >= rows)
                return fail(lcLogText("Warning:", "Invalid vertex index in facet", t));
            tri.cornerVertices[k] = mergedOf[size_t(row)];
        }
        world.triangles[t] = t;
    }
    logLine("Done");
    logLine(logCounts());
    logTaskTime();
    restoreCursor();
    endProgress();
    return true;
}
