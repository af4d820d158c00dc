#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"
#include "objects/referencemesh/LcReferenceMeshPolygons.h"

#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"

#include <chrono>

bool LcReferenceMeshData::readObj()
{
    LcFileBytes bytes;
    if (!bytes.open(filePath))
    {
        logLine(lcLogText("Couldn't read ", filePath, QString::fromStdString(bytes.error())));
        noteReadProblem(QString::fromStdString(bytes.error()));
        alert("The file can't be opened.");
        return false;
    }
    logLine(lcLogText("Read ", filePath, "(", cacheBaseName, ")"));
    const QString text = "Reading reference mesh... (press ESC to abort)";
    progress(text, 1);
    logLine("Parsing file...");
    restartTaskTimer();
    setBusyCursor();
    if (!writeCacheFiles())
        return false;
    findOrAddGroup("world");
    auto abort = [&](const QString& message) {
        if (!message.isEmpty())
        {
            logLine(message);
            noteReadProblem(message);
        }
        abortRead(nullptr);
        return false;
    };

    // The shared parser reads the whole file (in parallel pieces); the
    // elements then go to the import cache.
    LcPolygonLists lists;
    std::string error;
    auto clock = std::chrono::steady_clock::now();
    if (!lcReadObj(bytes.data(), bytes.size(), lists, error))
        return abort(lcLogText("Warning:", QString::fromStdString(error)));
    bytes.close();
    const double parseSeconds = lcLapSeconds(clock);
    for (const std::string& warning : lists.warnings)
        logLine(lcLogText("Warning:", QString::fromStdString(warning)));
    if (takeCancelRequest())
        return abort(QString());
    progress(text, 30);
    if (lists.vertexCount() > UINT32_MAX || lists.texCoordCount() > UINT32_MAX)
        return abort(lcLogText("Warning:", "Too many vertices"));
    // The lists hold the cache files' records already (three floats per
    // position, two per texture coordinate, three bytes per colour): each
    // goes to its file in one write.
    writeCacheBlock(0, lists.positions.data(), lists.positions.size() * sizeof(float));
    vertexCount = uint32_t(lists.vertexCount());
    writeCacheBlock(1, lists.texCoords.data(), 2 * lists.texCoordCount() * sizeof(float));
    texCoordCount = uint32_t(lists.texCoordCount());
    colorCount = uint32_t(std::min<size_t>(lists.colors.size() / 3, UINT32_MAX));
    writeCacheBlock(2, lists.colors.data(), 3 * size_t(colorCount));
    normalCount = uint32_t(std::min<size_t>(lists.normalCount, UINT32_MAX));
    if (cacheWriteFailed)
        return abort("Warning: Couldn't write the cache files");
    const double vertexWriteSeconds = lcLapSeconds(clock);

    // Only a new tenth runs the progress display.
    int shownPercent = 30;
    bool cancelled = false;
    auto tick = [&](double share) {
        if (takeCancelRequest())
        {
            cancelled = true;
            return false;
        }
        const int percent = 30 + int(60.0 * share) / 10 * 10;
        if (percent != shownPercent && percent < 100)
        {
            shownPercent = percent;
            progress(text, percent);
        }
        return true;
    };
    bool tooMany = false;
    double triangleWriteSeconds = 0;
    if (!lcWritePolygonTriangles(*this, lists, true, tick, tooMany, false, nullptr, &triangleWriteSeconds))
    {
        if (cancelled)
            return abort(QString());
        return abort(tooMany ? lcLogText("Warning:", "Too many triangles")
                             : QString("Warning: Couldn't write the cache files"));
    }
    hasVertexColors = colorCount != 0;
    logLine(lcLogText("Has vertex colors", hasVertexColors));
    const bool flushed = flushImportBuffers();
    closeCacheFiles();
    const double triangleSeconds = lcLapSeconds(clock);
    // Where the read's time goes beyond the parse (the cache read-back
    // logs its own share).
    logLine(QStringLiteral("Read time split: parse %1, vertex cache writes %2, triangle records %3, "
                           "triangle cache writes %4 seconds")
                .arg(parseSeconds, 0, 'f', 3)
                .arg(vertexWriteSeconds, 0, 'f', 3)
                .arg(triangleSeconds - triangleWriteSeconds, 0, 'f', 3)
                .arg(triangleWriteSeconds, 0, 'f', 3));
    logLine(logCounts());
    restoreCursor();
    logTaskTime();
    if (!flushed)
        return abort("Warning: Couldn't write the cache files");
    if (vertexCount == 0)
    {
        const QString message = "The mesh has no vertices!";
        logLine(lcLogText("Warning:", message));
        alert(message);
        endProgress();
        clear();
        return false;
    }
    // Vertices without faces load as a point cloud, as from the other formats.
    return true;
}
