/*
 * Loads an indexed polygon file in two stages. readOff opens the file, starts the cache files and
 * parses the bytes into lists; storeIndexedLists then turns the lists into the mesh's own arrays,
 * writing the triangle records to the cache and filling the triangle arrays in the same pass.
 * Memory is given back as soon as a stage is done with it, to keep the peak low. Once parsing has
 * begun, a failure goes through failLoad and a cancel through abortRead.
 */
#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "common/LcParallel.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"
#include "objects/referencemesh/LcReferenceMeshPolygons.h"

#include <cstring>

// Undoes a load that has started: closes the files, restores the cursor and progress display, and
// clears the mesh. Callers that hold no open FILE pass null, and must return false themselves.
void LcReferenceMeshData::abortRead(FILE* input)
{
    if (input)
        std::fclose(input);
    closeCacheFiles();
    restoreCursor();
    endProgress();
    clear();
}

// Consumes the lists: normals are freed midway and the rest is cleared once the triangles are
// written, so the caller can't use them afterwards.
bool LcReferenceMeshData::storeIndexedLists(LcPolygonLists& lists, const QString& readingLine)
{
    for (const std::string& warning : lists.warnings)
        logLine(lcLogText("Warning:", QString::fromStdString(warning)));
    const size_t count = lists.vertexCount();
    logLine(lcLogText("Alloc", qulonglong(count), "vertices..."));
    // Vertex numbers are 32-bit, so a larger count must be refused before the cast below would cut
    // it short.
    if (count == 0 || count > UINT32_MAX)
        return failLoad();
    vertexCount = uint32_t(count);
    positions = lcTryAllocate<float>(uint64_t(3) * vertexCount);
    // Normals are taken only when there is exactly one per vertex; otherwise they are left out and
    // the load goes on. Colours follow the same rule below.
    const bool withNormals = lists.normals.size() == 3 * count;
    if (withNormals)
        normals = lcTryAllocate<float>(uint64_t(3) * vertexCount);
    if (!positions || !allocateMask() || (withNormals && !normals))
    {
        alertOutOfMemory();
        logLine("FAILED");
        return failLoad();
    }
    logLine("Done");
    hasVertexColors = lists.colors.size() == 3 * count;
    colorCount = hasVertexColors ? vertexCount : 0;
    if (hasVertexColors)
    {
        logLine("Alloc colors...");
        colors = lcTryAllocate<uint8_t>(uint64_t(3) * vertexCount);
        if (!colors)
        {
            alertOutOfMemory();
            logLine("FAILED");
            return failLoad();
        }
        std::memcpy(colors.get(), lists.colors.data(), lists.colors.size());
        logLine("Done");
    }
    // Z-up files store (x, z, y).
    const int a = yUp ? 1 : 2, b = yUp ? 2 : 1;
    // Each step writes only its own vertex's three floats, so the steps can run in parallel. With
    // yUp false, (1, 2, 3) is stored as (1, 3, 2), and normals get the same swap to stay in line
    // with the positions.
    lcparallel::forEach(count, [&](size_t v) {
        const float* p = &lists.positions[3 * v];
        float* q = &positions[3 * v];
        q[0] = p[0];
        q[1] = p[a];
        q[2] = p[b];
        if (withNormals)
        {
            const float* n = &lists.normals[3 * v];
            float* m = &normals[3 * v];
            m[0] = n[0];
            m[1] = n[a];
            m[2] = n[b];
        }
    });
    if (withNormals)
        normalCount = vertexCount;
    // Swapping with an empty vector releases the memory at once, where clear() would keep the
    // capacity through the triangle stage.
    std::vector<float>().swap(lists.normals);
    // The triangles and the group's list are set from the records as they
    // are written, the very values the read-back would take from the file:
    // reading the whole triangles file back would cost a pass over records
    // four times the size of the file read, and their pages on top of the
    // arrays at the peak of the load.
    LcTriangleArraysFill fill;
    // Runs when the writer calls it, so triangleCount is read then and not here. A mesh without
    // triangles skips the triangle arrays and still succeeds.
    fill.allocate = [this] {
        if (!allocateGroupTriangles())
            return false;
        return triangleCount == 0 || allocateTriangleArrays();
    };
    bool tooMany = false;
    if (!lcWritePolygonTriangles(*this, lists, false, nullptr, tooMany, false, &fill))
    {
        // A failed allocation isn't logged as a cache write problem.
        if (!fill.allocationFailed)
            logLine(tooMany ? lcLogText("Warning:", "Too many triangles")
                            : QString("Warning: Couldn't write the cache files"));
        return failLoad();
    }
    lists.clear();
    if (!writeCacheTriangle(true) || !flushImportBuffers())
    {
        logLine("Warning: Couldn't write the cache files");
        return failLoad();
    }
    closeCacheFiles();
    // Checked after closing, so a write failure recorded at any point up to then still fails the
    // load.
    if (cacheWriteFailed)
    {
        logLine("Warning: Couldn't write the cache files");
        return failLoad();
    }
    // Reading back is the fallback for when the fill didn't complete, and comes after the cache
    // files are closed.
    if (!fill.done &&
        !readBackTriangles(readingLine.isEmpty() ? lcLogText("Read", triangleCount, "triangles...") : readingLine))
        return failLoad();
    logLine(logCounts());
    logTaskTime();
    restoreCursor();
    return true;
}

bool LcReferenceMeshData::readOff()
{
    LcFileBytes bytes;
    if (!bytes.open(filePath))
    {
        logLine(lcLogText("Couldn't read", filePath, QString::fromStdString(bytes.error())));
        noteReadProblem(QString::fromStdString(bytes.error()));
        alert("The file can't be opened.");
        return false;
    }
    logLine(lcLogText("Read", filePath, "(", cacheBaseName, ")"));
    progress("Reading reference mesh... (press ESC to abort)", 1);
    restartTaskTimer();
    setBusyCursor();
    if (!writeCacheFiles())
        return false;
    findOrAddGroup("world");
    LcPolygonLists lists;
    std::string error;
    if (!lcReadOff(bytes.data(), bytes.size(), lists, error))
    {
        logLine(lcLogText("Warning:", QString::fromStdString(error)));
        noteReadProblem(QString::fromStdString(error));
        return failLoad();
    }
    // The lists hold what is needed from here on, so the file's bytes are let go before the mesh
    // arrays are allocated.
    bytes.close();
    // A cancel is honoured between parsing and storing, while no mesh arrays have been allocated
    // here yet.
    if (takeCancelRequest())
    {
        abortRead(nullptr);
        return false;
    }
    return storeIndexedLists(lists, "Reading triangles...");
}
