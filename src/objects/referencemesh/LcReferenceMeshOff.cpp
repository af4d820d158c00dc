#include "common/LcFileBytes.h"
#include "common/LcObjTokenizer.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include <QFile>

#include <charconv>
#include <cmath>

namespace
{

bool parseFloat(std::string_view token, float& value)
{
    const char* first = token.data();
    if (!token.empty() && *first == '+')
        ++first;
    const auto result = std::from_chars(first, token.data() + token.size(), value);
    return result.ec == std::errc() && std::isfinite(value);
}

bool parseInt(std::string_view token, int64_t& value)
{
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

// The integers of a face block, which may run over several lines; comment
// lines are skipped between entries.
class OffIntegers
{
public:
    explicit OffIntegers(LcObjTokenizer& lines) : reader(lines) {}

    // Next integer; false at the end of the file or on something else.
    bool next(int64_t& value, bool allowComment)
    {
        std::string_view token = LcObjTokenizer::nextToken(rest);
        while (token.empty())
        {
            if (!reader.nextLine(rest))
                return false;
            LcObjTokenizer::skipBlanks(rest);
            if (allowComment && !rest.empty() && rest[0] == '#')
                rest = {};
            token = LcObjTokenizer::nextToken(rest);
        }
        return parseInt(token, value);
    }
    // The rest of the current line is ignored (colours after the indices).
    void skipLine() { rest = {}; }

private:
    LcObjTokenizer& reader;
    std::string_view rest;
};

} // namespace

void LcReferenceMeshData::abortRead(FILE* input)
{
    if (input)
        std::fclose(input);
    closeCacheFiles();
    restoreCursor();
    endProgress();
    clear();
}

bool LcReferenceMeshData::readOff()
{
    LcFileBytes bytes;
    FILE* input = nullptr;
    if (!bytes.open(filePath))
    {
        logLine(lcLogText("Couldn't read", filePath));
        return false;
    }
    logLine(lcLogText("Read", filePath, "(", cacheBaseName, ")"));
    const QString text = "Reading reference mesh... (press ESC to abort)";
    progress(text, 1);
    restartTaskTimer();
    setBusyCursor();
    if (!writeCacheFiles())
        return false;
    const uint64_t fileSize = bytes.size();
    LcReferenceMeshGroup& group = findOrAddGroup("world");
    auto abort = [&](const QString& message, bool timed) {
        if (!message.isEmpty())
            logLine(message);
        if (timed)
            logTaskTime();
        noteReadProblem(message);
        alert("The file is damaged or not an OFF file.");
        abortRead(input);
        return false;
    };
    // Only a new tenth runs the progress display; 0 would hide the bar and
    // with it the Escape key, so the bar stays at 1 until 10.
    int shownPercent = 1;
    auto showTenth = [&](int percent) {
        if (percent > 0 && percent % 10 == 0 && percent < 100 && percent != shownPercent)
        {
            shownPercent = percent;
            progress(text, percent);
        }
    };
    auto cancel = [&]() {
        abortRead(input);
        return false;
    };

    LcObjTokenizer lines(bytes.data(), bytes.size());
    std::string_view line;
    if (!lines.nextLine(line))
        return abort("Warning: Invalid file header! (couldn't read it)", false);
    const std::string header(line);
    logLine(QString::fromLatin1(header.data(), int(header.size())));
    const size_t offAt = header.find("OFF");
    if (offAt == std::string::npos)
        return abort("Warning: Invalid file header! (no OFF)", false);
    // The letters before "OFF" say what each vertex line holds beyond x y z.
    const std::string prefix = header.substr(0, offAt);
    const bool lineNormals = prefix.find('N') != std::string::npos;
    if (header.find('N') != std::string::npos)
        logLine("File has normals");
    if (header.find('C') != std::string::npos)
        logLine("File has vertex colors");

    // Counts: the first line that is not a comment.
    int64_t counts[3] = {0, 0, 0};
    int countsRead = 0;
    while (lines.nextLine(line))
    {
        LcObjTokenizer::skipBlanks(line);
        if (line.empty() || line[0] == '#')
            continue;
        for (std::string_view token = LcObjTokenizer::nextToken(line);
             countsRead < 3 && !token.empty() && parseInt(token, counts[countsRead]);
             token = LcObjTokenizer::nextToken(line))
            ++countsRead;
        break;
    }
    // The edge count is not used and often missing.
    if (countsRead < 2 || counts[0] < 0 || counts[1] < 0 || counts[0] > UINT32_MAX ||
        counts[1] > UINT32_MAX)
        return abort("Warning: Invalid vertex or face count", false);
    // A vertex line needs at least six bytes ("0 0 0\n"), a face two per
    // number: counts beyond what the file can hold are refused before
    // anything is allocated.
    const uint64_t left = lines.bytesLeft();
    if (uint64_t(counts[0]) * 6 > left || uint64_t(counts[1]) * 2 > left)
        return abort("Warning: The counts are larger than the file", false);
    vertexCount = uint32_t(counts[0]);
    const uint32_t faceCount = uint32_t(counts[1]);

    logLine("Alloc vertices...");
    if (vertexCount == 0)
        return abort(QString(), false);
    positions = lcTryAllocate<float>(uint64_t(3) * vertexCount);
    if (!positions || !allocateMask())
    {
        alertOutOfMemory();
        return abort("FAILED", true);
    }
    std::unique_ptr<float[]> fileNormals;
    if (lineNormals)
    {
        fileNormals = lcTryAllocate<float>(uint64_t(3) * vertexCount);
        if (!fileNormals)
        {
            alertOutOfMemory();
            return abort("FAILED", true);
        }
    }
    logLine("Done");
    hasVertexColors = false;

    logLine("Reading vertices...");
    bool allNormals = lineNormals;
    for (uint32_t j = 0; j < vertexCount;)
    {
        if (takeCancelRequest())
            return cancel();
        if (!lines.nextLine(line))
            return abort("FAILED", true);
        if (j % 100 != 0)
        {
            const int percent = int(50.0 * j / vertexCount);
            showTenth(percent);
        }
        LcObjTokenizer::skipBlanks(line);
        std::string_view rest = line;
        float xyz[3];
        int n = 0;
        for (std::string_view token = LcObjTokenizer::nextToken(rest);
             n < 3 && !token.empty() && parseFloat(token, xyz[n]);)
            if (++n < 3)
                token = LcObjTokenizer::nextToken(rest);
        if (n == 3)
        {
            float* p = &positions[size_t(3) * j];
            p[0] = xyz[0];
            p[1] = yUp ? xyz[1] : xyz[2];
            p[2] = yUp ? xyz[2] : xyz[1];
            if (fileNormals)
            {
                float nxyz[3];
                int m = 0;
                for (std::string_view token = LcObjTokenizer::nextToken(rest);
                     m < 3 && !token.empty() && parseFloat(token, nxyz[m]);)
                    if (++m < 3)
                        token = LcObjTokenizer::nextToken(rest);
                if (m < 3)
                    allNormals = false;
                else
                {
                    float* q = &fileNormals[size_t(3) * j];
                    q[0] = nxyz[0];
                    q[1] = yUp ? nxyz[1] : nxyz[2];
                    q[2] = yUp ? nxyz[2] : nxyz[1];
                }
            }
            ++j;
        }
        else if ((!line.empty() && line[0] == '#') || line.empty())
            continue;
        else
            return abort("FAILED", true);
    }
    logLine("Done");
    if (fileNormals && allNormals)
    {
        normals = std::move(fileNormals);
        normalCount = vertexCount;
    }
    fileNormals.reset();

    OffIntegers numbers(lines);
    for (uint32_t i = 0; i < faceCount; ++i)
    {
        if (takeCancelRequest())
            return cancel();
        if (i % 100 != 0)
        {
            const int percent = 50 + int(50.0 * i / faceCount);
            showTenth(percent);
        }
        int64_t n = 0;
        if (!numbers.next(n, true) || n < 0 || uint64_t(n) > fileSize)
            return abort("FAILED", true);
        objFaceIndices[0].clear();
        for (int64_t k = 0; k < n; ++k)
        {
            int64_t index = 0;
            if (!numbers.next(index, false))
                return abort("FAILED", true);
            if (index < 0 || index >= int64_t(vertexCount))
                return abort(lcLogText("Warning:", "Invalid vertex index in face", i), true);
            objFaceIndices[0].push_back(uint32_t(index));
        }
        numbers.skipLine();
        objFaceIndices[1].clear();
        objFaceIndices[2].clear();
        triangulatePolygon(objFaceIndices[0], objFaceIndices[2], objFaceIndices[1], group.index,
                           group.triangleCount, triangleCount);
    }
    if (!writeCacheTriangle(true) || !flushImportBuffers())
        return abort("Warning: Couldn't write the cache files", true);
    bytes.close();
    closeCacheFiles();

    if (!readBackTriangles("Reading triangles..."))
        return failLoad();
    logLine(logCounts());
    logTaskTime();
    restoreCursor();
    return true;
}
