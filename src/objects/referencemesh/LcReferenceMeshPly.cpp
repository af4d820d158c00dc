#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include "common/LcFileBytes.h"
#include "common/LcPlyParser.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace
{

bool isFloat(LcPly::Scalar type)
{
    return type == LcPly::Scalar::Float32 || type == LcPly::Scalar::Float64;
}

// A colour channel; float channels run from 0 to 1.
uint8_t colorChannel(double value, bool floating)
{
    if (floating)
        value *= 255.0;
    if (!(value > 0))
        return 0;
    return value >= 255 ? 255 : uint8_t(value);
}

float finiteOrZero(double value)
{
    const float f = float(value);
    return std::isfinite(f) ? f : 0.0f;
}

} // namespace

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
        logLine(lcLogText("Warning:", "Couldn't open", filePath));
        closeCacheFiles();
        restoreCursor();
        endProgress();
        clear();
        return false;
    }
    auto fail = [&](const QString& message) {
        if (!message.isEmpty())
            logLine(message);
        noteReadProblem(message);
        return failLoad();
    };
    LcPlyParser ply;
    if (!ply.parseHeader(bytes.data(), bytes.size()))
    {
        logLine(lcLogText("Warning:", "Couldn't read", filePath, QString::fromStdString(ply.error())));
        return fail(QString::fromStdString(ply.error()).isEmpty()
                        ? QString()
                        : lcLogText("Not a readable PLY file:", QString::fromStdString(ply.error())));
    }
    hasVertexColors = false;
    const int vertexElement = ply.findElement("vertex");
    const int faceElement = ply.findElement("face");
    LcPly::Record record;
    if (vertexElement < 0)
        return fail(lcLogText("Warning:", "The file has no vertex element"));
    {
        const LcPly::Element& element = ply.elements()[size_t(vertexElement)];
        const int xyz[3] = {element.findProperty("x"), element.findProperty("y"),
                            element.findProperty("z")};
        if (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0)
            return fail(lcLogText("Warning:", "The vertex element has no x, y or z"));
        const int nxyz[3] = {element.findProperty("nx"), element.findProperty("ny"),
                             element.findProperty("nz")};
        const int rgb[3] = {element.findProperty("red"), element.findProperty("green"),
                            element.findProperty("blue")};
        const bool withNormals = nxyz[0] >= 0 && nxyz[1] >= 0 && nxyz[2] >= 0;
        hasVertexColors = rgb[0] >= 0 || rgb[1] >= 0 || rgb[2] >= 0;
        // The count must fit into the bytes after the header.
        if (element.count > ply.countHint(vertexElement) || element.count > UINT32_MAX)
            return fail(lcLogText("Warning:", "The vertex count is larger than the file"));
        vertexCount = uint32_t(element.count);
        colorCount = hasVertexColors ? vertexCount : 0;
        logLine(lcLogText("Alloc", vertexCount, "vertices..."));
        if (vertexCount == 0)
            return fail(QString());
        positions = lcTryAllocate<float>(uint64_t(3) * vertexCount);
        if (withNormals)
            normals = lcTryAllocate<float>(uint64_t(3) * vertexCount);
        if (!positions || !allocateMask() || (withNormals && !normals))
        {
            alertOutOfMemory();
            return fail("FAILED");
        }
        logLine("Done");
        if (hasVertexColors)
        {
            logLine("Alloc colors...");
            colors = lcTryAllocate<uint8_t>(uint64_t(3) * vertexCount);
            if (!colors)
            {
                alertOutOfMemory();
                return fail("FAILED");
            }
            logLine("Done");
        }
        bool floatColor[3];
        for (int k = 0; k < 3; ++k)
            floatColor[k] = rgb[k] >= 0 && isFloat(element.properties[size_t(rgb[k])].type);
        logLine(lcLogText("Read", vertexCount, "vertices..."));
        if (!ply.beginElement(vertexElement))
            return fail(lcLogText("Warning:", QString::fromStdString(ply.error())));
        const int a = yUp ? 1 : 2, b = yUp ? 2 : 1;
        for (uint32_t i = 0; i < vertexCount; ++i)
        {
            if (!ply.readRecord(record))
                return fail(lcLogText("Warning:", QString::fromStdString(ply.error())));
            float* p = &positions[size_t(3) * i];
            p[0] = finiteOrZero(record.scalar(xyz[0]));
            p[1] = finiteOrZero(record.scalar(xyz[a]));
            p[2] = finiteOrZero(record.scalar(xyz[b]));
            if (withNormals)
            {
                float* n = &normals[size_t(3) * i];
                n[0] = finiteOrZero(record.scalar(nxyz[0]));
                n[1] = finiteOrZero(record.scalar(nxyz[a]));
                n[2] = finiteOrZero(record.scalar(nxyz[b]));
            }
            if (hasVertexColors)
                for (int k = 0; k < 3; ++k)
                    colors[size_t(3) * i + k] =
                        rgb[k] < 0 ? 0 : colorChannel(record.scalar(rgb[k]), floatColor[k]);
        }
        if (withNormals)
            normalCount = vertexCount;
        logLine("Done");
    }
    if (faceElement >= 0)
    {
        const LcPly::Element& element = ply.elements()[size_t(faceElement)];
        logLine(lcLogText("Read", element.count, "faces..."));
        int list = element.findProperty("vertex_indices");
        if (list < 0)
            list = element.findProperty("vertex_index");
        if (element.count > 0 && (list < 0 || !element.properties[size_t(list)].isList))
            return fail(lcLogText("Warning:", "The face element has no vertex_indices list"));
        if (element.count > ply.countHint(faceElement))
            return fail(lcLogText("Warning:", "The face count is larger than the file"));
        if (element.count > 0 && !ply.beginElement(faceElement))
            return fail(lcLogText("Warning:", QString::fromStdString(ply.error())));
        for (uint64_t f = 0; f < element.count; ++f)
        {
            if (!ply.readRecord(record))
                return fail(lcLogText("Warning:", QString::fromStdString(ply.error())));
            uint32_t n = 0;
            const double* c = record.list(list, n);
            for (uint32_t k = 0; k < n; ++k)
                if (!(c[k] >= 0 && c[k] < double(vertexCount)) || c[k] != std::floor(c[k]))
                    return fail(lcLogText("Warning:", "Invalid vertex index in face", f));
            if (triangleCount + uint64_t(n > 2 ? n - 2 : 0) > UINT32_MAX)
                return fail(lcLogText("Warning:", "Too many triangles"));
            for (uint32_t k = 1; k + 1 < n; ++k)
                addCacheTriangle(uint32_t(c[0]), uint32_t(c[k]), uint32_t(c[k + 1]));
            if (cacheWriteFailed)
                return fail("Warning: Couldn't write the cache files");
        }
        logLine("Done");
    }
    bytes.close();
    logLine("Done");
    if (!writeCacheTriangle(true) || !flushImportBuffers())
        return fail("Warning: Couldn't write the cache files");
    closeCacheFiles();
    if (!readBackTriangles(lcLogText("Read", triangleCount, "triangles...")))
        return failLoad();
    logLine(logCounts());
    logTaskTime();
    restoreCursor();
    return true;
}
