#include "common/LcStlReader.h"

#include "common/LcFileBytes.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace
{
struct Lines
{
    const char* cursor;
    const char* end;

    // Splits the next line into at most 5 words; false at the end of input.
    bool next(std::string_view* words, int& count)
    {
        if (cursor >= end)
            return false;
        const char* lineEnd = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
        const char* stop = lineEnd ? lineEnd : end;
        count = 0;
        const char* p = cursor;
        while (p < stop && count < 5)
        {
            while (p < stop && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f'))
                ++p;
            const char* start = p;
            while (p < stop && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f'))
                ++p;
            if (p > start)
                words[count++] = std::string_view(start, size_t(p - start));
        }
        cursor = lineEnd ? lineEnd + 1 : end;
        return true;
    }
};

float wordValue(const std::string_view* words, int count, int index)
{
    if (index >= count)
        return 0.0f;
    const char* first = words[index].data();
    const char* last = first + words[index].size();
    if (first < last && *first == '+')
        ++first;
    float value = 0.0f;
    if (std::from_chars(first, last, value).ec != std::errc())
        return 0.0f;
    return value;
}

void report(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The lines after a "facet" line, up to and including "endfacet".
bool readAsciiStlFacet(Lines& lines, LcStlFacet& facet)
{
    std::string_view w[5];
    int n = 0;
    if (!lines.next(w, n) || n < 2 || w[0] != "outer" || w[1] != "loop")
        return false;
    int cornerLines = 0;
    for (;;)
    {
        if (!lines.next(w, n))
            return false;  // the input ends inside the facet
        if (n == 0)
            continue;
        if (w[0] == "endloop")
            break;
        if (w[0] == "vertex")
        {
            if (cornerLines < 3)
                for (int c = 0; c < 3; ++c)
                    facet.corners[cornerLines][c] = wordValue(w, n, 1 + c);
            ++cornerLines;
        }
    }
    if (cornerLines > 3)
        return false;
    return lines.next(w, n) && n > 0 && w[0] == "endfacet";
}

// The lines of one solid; `ended` is set when the input ended inside it.
bool readAsciiStlSolid(Lines& lines, std::vector<LcStlFacet>& facets, bool& ended)
{
    std::string_view w[5];
    int n = 0;
    for (;;)
    {
        if (!lines.next(w, n))
        {
            ended = true;
            return true;
        }
        if (n > 0 && w[0] == "endsolid")
            return true;
        if (n > 0 && w[0] == "facet")
        {
            if (n < 2 || w[1] != "normal")
                return false;
            LcStlFacet facet;
            for (int c = 0; c < 3; ++c)
                facet.normal[c] = wordValue(w, n, 2 + c);
            if (!readAsciiStlFacet(lines, facet))
                return false;
            facets.push_back(facet);
            continue;
        }
        report("Parse ascii solid throw");
        return false;
    }
}

bool readAsciiStl(const char* data, size_t size, std::vector<LcStlFacet>& facets)
{
    Lines lines{data, data + size};
    std::string_view w[5];
    int n = 0;
    while (lines.next(w, n))
    {
        if (n > 0 && w[0] != "solid")
        {
            report("Parse ascii stream throw");
            return false;
        }
        bool ended = false;
        if (!readAsciiStlSolid(lines, facets, ended))
            return false;
        if (ended)
            break;
    }
    return true;
}

float littleEndianFloat(const unsigned char* p)
{
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

bool readBinaryStl(const char* data, size_t size, std::vector<LcStlFacet>& facets)
{
    if (size < 84)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const uint32_t count =
        uint32_t(bytes[80]) | uint32_t(bytes[81]) << 8 | uint32_t(bytes[82]) << 16 | uint32_t(bytes[83]) << 24;
    // Storage only for facets that are really in the file; a short file fails.
    if (uint64_t(count) > (size - 84) / 50)
        return false;
    facets.reserve(facets.size() + count);
    const unsigned char* p = bytes + 84;
    for (uint32_t k = 0; k < count; ++k, p += 50)
    {
        LcStlFacet facet;
        for (int c = 0; c < 3; ++c)
            facet.normal[c] = littleEndianFloat(p + 4 * c);
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c)
                facet.corners[v][c] = littleEndianFloat(p + 12 + 12 * v + 4 * c);
        facets.push_back(facet);
    }
    return true;
}

bool isAsciiStl(const char* data, size_t size)
{
    if (size < 5 || std::memcmp(data, "solid", 5) != 0)
        return false;
    return !(size > 84 && (size - 84) % 50 == 0);
}

void toMatrices(const std::vector<LcStlFacet>& facets, LcStlVertices& vertices, LcStlFaces& faces,
                LcStlVertices& normals, bool normalPerCorner)
{
    const Eigen::Index t = Eigen::Index(facets.size());
    vertices.resize(3 * t, 3);
    faces.resize(t, 3);
    normals.resize(normalPerCorner ? 3 * t : t, 3);
    for (Eigen::Index k = 0; k < t; ++k)
    {
        const LcStlFacet& facet = facets[size_t(k)];
        for (int v = 0; v < 3; ++v)
        {
            const Eigen::Index row = 3 * k + v;
            vertices.row(row) << facet.corners[v][0], facet.corners[v][1], facet.corners[v][2];
            faces(k, v) = int(row);
            if (normalPerCorner)
                normals.row(row) << facet.normal[0], facet.normal[1], facet.normal[2];
        }
        if (!normalPerCorner)
            normals.row(k) << facet.normal[0], facet.normal[1], facet.normal[2];
    }
}
} // namespace

bool readStlStream(const char* data, size_t size, std::vector<LcStlFacet>& facets)
{
    std::vector<LcStlFacet> read;
    const bool ok = isAsciiStl(data, size) ? readAsciiStl(data, size, read) : readBinaryStl(data, size, read);
    if (!ok)
        return false;
    if (facets.empty())
        facets.swap(read);
    else
        facets.insert(facets.end(), read.begin(), read.end());
    return true;
}

bool loadStlMeshFromPath(const QString& path, LcStlVertices& vertices, LcStlFaces& faces, LcStlVertices& normals)
{
    std::vector<LcStlFacet> facets;
    {
        LcFileBytes file;
        if (!file.open(path) || !readStlStream(file.data(), file.size(), facets))
            return false;
    }
    toMatrices(facets, vertices, faces, normals, true);
    return true;
}

int loadStlMesh(std::FILE* file, LcStlVertices& vertices, LcStlFaces& faces, LcStlVertices& normals)
{
    if (!file)
        return 1;
    std::vector<LcStlFacet> facets;
    bool ok;
    {
        LcFileBytes bytes;
        ok = bytes.readAll(file) && readStlStream(bytes.data(), bytes.size(), facets);
    }
    std::fclose(file);
    if (!ok)
        return 1;
    toMatrices(facets, vertices, faces, normals, false);
    return 0;
}
