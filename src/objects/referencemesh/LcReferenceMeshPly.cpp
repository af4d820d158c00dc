#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"

bool LcReferenceMeshData::readPly()
{
    logLine(lcLogText("Read ", filePath, "(", cacheBaseName, ")"));
    progress("Reading reference mesh...", 1);
    restartTaskTimer();
    setBusyCursor();
    if (!writeCacheFiles())
        return false;
    findOrAddGroup("world");
    LcFileBytes bytes;
    if (!bytes.open(filePath))
    {
        logLine(lcLogText("Warning:", "Couldn't open", filePath, QString::fromStdString(bytes.error())));
        noteReadProblem(QString::fromStdString(bytes.error()));
        return failLoad();
    }
    LcPolygonLists lists;
    std::string error;
    if (!lcReadPly(bytes.data(), bytes.size(), lists, error))
    {
        logLine(lcLogText("Warning:", "Couldn't read", filePath, QString::fromStdString(error)));
        noteReadProblem(lcLogText("Not a readable PLY file:", QString::fromStdString(error)));
        return failLoad();
    }
    bytes.close();
    logLine("Done");
    return storeIndexedLists(lists, QString());
}
