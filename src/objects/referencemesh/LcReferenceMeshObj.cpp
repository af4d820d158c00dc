#include "objects/referencemesh/LcFileIO.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"
#include "objects/referencemesh/LcReferenceMeshPolygons.h"

#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"

#include <chrono>
#include <memory>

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

    // The shared parser reads the whole file (in parallel pieces). Its
    // lists hold the cache files' records already (three floats per
    // position, two per texture coordinate, three bytes per colour), and
    // the triangles are numbered once from them: the read-back sets the
    // arrays from the lists in memory, while a thread of its own writes the
    // same values to the cache files beside the rest of the load.
    auto lists = std::make_shared<LcPolygonLists>();
    std::string error;
    auto clock = std::chrono::steady_clock::now();
    if (!lcReadObj(bytes.data(), bytes.size(), *lists, error))
        return abort(lcLogText("Warning:", QString::fromStdString(error)));
    bytes.close();
    const double parseSeconds = lcLapSeconds(clock);
    for (const std::string& warning : lists->warnings)
        logLine(lcLogText("Warning:", QString::fromStdString(warning)));
    if (takeCancelRequest())
        return abort(QString());
    progress(text, 30);
    if (lists->vertexCount() > UINT32_MAX || lists->texCoordCount() > UINT32_MAX)
        return abort(lcLogText("Warning:", "Too many vertices"));
    vertexCount = uint32_t(lists->vertexCount());
    texCoordCount = uint32_t(lists->texCoordCount());
    colorCount = uint32_t(std::min<size_t>(lists->colors.size() / 3, UINT32_MAX));
    normalCount = uint32_t(std::min<size_t>(lists->normalCount, UINT32_MAX));
    auto plan = std::make_shared<LcPolygonTrianglePlan>();
    bool tooMany = false;
    if (!lcPlanPolygonTriangles(*this, *lists, true, *plan, tooMany))
        return abort(tooMany ? lcLogText("Warning:", "Too many triangles")
                             : QString("Warning: Couldn't write the cache files"));
    const double planSeconds = lcLapSeconds(clock);
    hasVertexColors = colorCount != 0;
    logLine(lcLogText("Has vertex colors", hasVertexColors));
    if (!flushImportBuffers())
        return abort("Warning: Couldn't write the cache files");
    std::shared_ptr<const LcPolygonLists> parsed = lists;
    std::shared_ptr<const LcPolygonTrianglePlan> numbered = plan;
    const size_t colorBytes = 3 * size_t(colorCount);
    writeCacheInBackground([parsed, numbered, colorBytes](FILE* const* files) {
        auto block = [](FILE* file, const void* data, size_t size) {
            if (size == 0)
                return true;
            LcUncachedAppender out(file);
            return file && out.append(data, size) && out.finish();
        };
        return block(files[0], parsed->positions.data(), parsed->positions.size() * sizeof(float)) &&
               block(files[1], parsed->texCoords.data(), parsed->texCoords.size() * sizeof(float)) &&
               block(files[2], parsed->colors.data(), colorBytes) &&
               lcWritePlannedTriangleRecords(*parsed, *numbered, files[3]);
    });
    parsedLists = std::move(parsed);
    parsedPlan = std::move(numbered);
    // Where the read's time goes beyond the parse (the read-back logs its
    // own share; the cache files are written beside the load).
    logLine(QStringLiteral("Read time split: parse %1, triangles numbered %2 seconds")
                .arg(parseSeconds, 0, 'f', 3)
                .arg(planSeconds, 0, 'f', 3));
    logLine(logCounts());
    restoreCursor();
    logTaskTime();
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
