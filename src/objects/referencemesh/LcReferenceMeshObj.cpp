#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include "common/LcFileBytes.h"
#include "common/LcObjTokenizer.h"

#include <algorithm>
#include <cmath>

namespace
{

// The value of the decimal digits at the start of the text; false when
// there are none, the value is 0 (OBJ counts from 1; a sign is not a digit,
// so "-1" lands here too) or it does not fit 32 bits.
bool parseIndex(std::string_view text, uint32_t& zeroBased)
{
    uint64_t value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    {
        value = value * 10 + uint64_t(text[i] - '0');
        if (value > UINT32_MAX)
            return false;
        ++i;
    }
    if (i == 0 || value == 0)
        return false;
    zeroBased = uint32_t(value - 1);
    return true;
}

// A number token; anything that is not a finite number reads as 0, as the
// C library's conversion does for text (NaN and infinities would break the
// box, normals and hierarchy of the mesh).
float tokenValue(std::string_view token)
{
    float value = 0;
    if (!LcObjTokenizer::readFloat(token, value) || !std::isfinite(value))
        return 0.0f;
    return value;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint8_t hexPair(const char* p)
{
    const int hi = hexDigit(p[0]), lo = hexDigit(p[1]);
    return hi < 0 || lo < 0 ? 0 : uint8_t(hi * 16 + lo);
}

enum class CornerResult
{
    Added,
    Dropped,
    Invalid,
};

} // namespace

bool LcReferenceMeshData::readObj()
{
    LcFileBytes bytes;
    if (!bytes.open(filePath))
    {
        logLine(lcLogText("Couldn't read ", filePath));
        return false;
    }
    logLine(lcLogText("Read ", filePath, "(", cacheBaseName, ")"));
    const QString text = "Reading reference mesh... (press ESC to abort)";
    progress(text, 1);
    const uint64_t fileSize = bytes.size();
    logLine("Parsing file...");
    restartTaskTimer();
    setBusyCursor();
    if (!writeCacheFiles())
        return false;

    LcReferenceMeshGroup* group = &findOrAddGroup("world");
    uint64_t lineNumber = 0;
    int shownPercent = 1;
    auto abort = [&](const QString& message) {
        if (!message.isEmpty())
        {
            logLine(message);
            noteReadProblem(message);
        }
        abortRead(nullptr);
        return false;
    };

    // Parses one corner token into objFaceIndices (vertex, texture, normal).
    auto addCorner = [&](std::string_view token) {
        uint32_t v = 0, t = 0, n = 0;
        const size_t slashes = size_t(std::count(token.begin(), token.end(), '/'));
        const size_t doubleSlash = token.find("//");
        if (doubleSlash != std::string_view::npos)
        {
            // v//n
            const std::string_view first = token.substr(0, doubleSlash);
            const std::string_view second = token.substr(doubleSlash + 2);
            if (first.empty() || second.empty())
                return CornerResult::Dropped;
            if (!parseIndex(first, v) || !parseIndex(second, n))
                return CornerResult::Invalid;
            objFaceIndices[0].push_back(v);
            objFaceIndices[2].push_back(n);
            return CornerResult::Added;
        }
        if (slashes == 2 || slashes == 1)
        {
            std::string_view parts[3];
            std::string_view rest = token;
            for (size_t k = 0; k <= slashes; ++k)
            {
                const size_t at = rest.find('/');
                parts[k] = rest.substr(0, at);
                rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
                if (parts[k].empty())
                    return CornerResult::Dropped; // as in "1/2/"
            }
            if (!parseIndex(parts[0], v) || !parseIndex(parts[1], t) ||
                (slashes == 2 && !parseIndex(parts[2], n)))
                return CornerResult::Invalid;
            objFaceIndices[0].push_back(v);
            objFaceIndices[1].push_back(t);
            if (slashes == 2)
                objFaceIndices[2].push_back(n);
            return CornerResult::Added;
        }
        if (!parseIndex(token, v))
            return CornerResult::Invalid;
        objFaceIndices[0].push_back(v);
        return CornerResult::Added;
    };

    LcObjTokenizer lines(bytes.data(), bytes.size());
    std::string_view line;
    while (lines.nextLine(line))
    {
        ++lineNumber;
        if (takeCancelRequest())
            return abort(QString());
        if (fileSize)
        {
            const int percent = int(100.0 * double(fileSize - lines.bytesLeft()) / double(fileSize));
            // Only a new tenth runs the progress display; 0 would hide the
            // bar and with it the Escape key, so the bar stays at 1 until 10.
            if (percent > 0 && percent % 10 == 0 && percent < 100 && percent != shownPercent)
            {
                shownPercent = percent;
                progress(text, percent);
            }
        }
        // A line of one character (or none) holds nothing.
        if (line.size() <= 1)
            continue;
        const char first = line[0];
        if (first == '#')
        {
            // "#MRGB " then groups of eight hex digits MMRRGGBB.
            if (line.size() >= 12 && line.substr(1, 4) == "MRGB")
            {
                const size_t groups8 = (line.size() - 6) / 8;
                for (size_t k = 0; k < groups8; ++k)
                {
                    const char* p = line.data() + 6 + 8 * k;
                    appendColor(hexPair(p + 2), hexPair(p + 4), hexPair(p + 6));
                    ++colorCount;
                }
            }
            continue;
        }
        if (first == 'g')
        {
            std::string_view rest = line.substr(1);
            LcObjTokenizer::skipBlanks(rest);
            group = &findOrAddGroup(QString::fromUtf8(rest.data(), int(rest.size())));
            continue;
        }
        if (first == 'v')
        {
            const char second = line[1];
            // Only "v", "vt" and "vn" lines; a parameter-space "vp" line (or
            // any other) taken as a position would shift every later index.
            if (second != ' ' && second != '\t' && second != 'n' && second != 't')
                continue;
            std::string_view rest = line.substr(second == 'n' || second == 't' ? 2 : 1);
            float values[3] = {0, 0, 0};
            const int most = second == 't' ? 2 : 3;
            const int least = second == 't' ? 1 : 2;
            int count = 0;
            for (std::string_view token; count < most;)
            {
                token = LcObjTokenizer::nextToken(rest);
                if (token.empty())
                    break;
                values[count++] = tokenValue(token);
            }
            if (count < least)
                return abort(lcLogText("Warning:", "Error reading component from line",
                                       lineNumber - 1));
            if (second == 'n')
                ++normalCount;
            else if (second == 't')
            {
                appendTexCoord(values[0], values[1]);
                ++texCoordCount;
            }
            else
            {
                appendPosition(values[0], values[1], values[2]);
                ++vertexCount;
            }
            continue;
        }
        if (first == 'f')
        {
            for (auto& list : objFaceIndices)
                list.clear();
            std::string_view rest = line.substr(1);
            for (std::string_view token = LcObjTokenizer::nextToken(rest); !token.empty();
                 token = LcObjTokenizer::nextToken(rest))
                if (addCorner(token) == CornerResult::Invalid)
                    return abort(lcLogText("Warning:", "Invalid face index in line", lineNumber));
            const size_t n = objFaceIndices[0].size();
            if (n == 0 || (!objFaceIndices[1].empty() && objFaceIndices[1].size() != n) ||
                (!objFaceIndices[2].empty() && objFaceIndices[2].size() != n))
                return abort(lcLogText("Warning:", "Invalid face in line", lineNumber));
            triangulatePolygon(objFaceIndices[0], objFaceIndices[2], objFaceIndices[1],
                               group->index, group->triangleCount, triangleCount);
            if (cacheWriteFailed)
                return abort("Warning: Couldn't write the cache files");
            continue;
        }
    }
    hasVertexColors = colorCount != 0;
    logLine(lcLogText("Has vertex colors", hasVertexColors));
    const bool flushed = flushImportBuffers();
    closeCacheFiles();
    bytes.close();
    logLine(logCounts());
    restoreCursor();
    logTaskTime();
    if (!flushed)
        return abort("Warning: Couldn't write the cache files");
    if (vertexCount == 0 || triangleCount == 0)
    {
        const QString message = vertexCount == 0 ? "The mesh has no vertices!" : "The mesh has no faces!";
        logLine(lcLogText("Warning:", message));
        alert(message);
        endProgress();
        clear();
        return false;
    }
    return true;
}
