#include "common/LcMeshFiles.h"

#include "common/LcFileBytes.h"
#include "common/LcObjTokenizer.h"
#include "common/LcPlyParser.h"

#include <algorithm>
#include <cmath>
#include <locale.h>

namespace
{
bool fail(std::string& error, std::string text)
{
    error = std::move(text);
    return false;
}

std::string lineText(size_t line)
{
    return " on line " + std::to_string(line);
}

void endFace(LcPolygonLists& mesh)
{
    mesh.faceStarts.push_back(uint32_t(mesh.corners.size()));
}
} // namespace

bool lcReadObj(const char* data, size_t size, LcPolygonLists& mesh, std::string& error)
{
    mesh.clear();
    LcObjTokenizer lines(data, size);
    std::string_view line;
    size_t lineNumber = 0;
    size_t normalCount = 0;
    bool anyTexCorners = false;
    std::vector<LcObjTokenizer::Corner> faceCorners;
    // Forward references are resolved at the end; negative ones now.
    while (lines.nextLine(line))
    {
        ++lineNumber;
        std::string_view rest = line;
        const std::string_view key = LcObjTokenizer::nextToken(rest);
        if (key.empty() || key[0] == '#')
            continue;
        if (key == "v")
        {
            float x, y, z;
            if (!LcObjTokenizer::readFloat(rest, x) || !LcObjTokenizer::readFloat(rest, y)
                || !LcObjTokenizer::readFloat(rest, z))
                return fail(error, "a vertex needs three coordinates" + lineText(lineNumber));
            mesh.positions.insert(mesh.positions.end(), {x, y, z});
        }
        else if (key == "vt")
        {
            float u, v = 0.0f;
            if (!LcObjTokenizer::readFloat(rest, u))
                return fail(error, "a texture coordinate needs a value" + lineText(lineNumber));
            LcObjTokenizer::readFloat(rest, v);
            mesh.texCoords.insert(mesh.texCoords.end(), {u, v});
        }
        else if (key == "vn")
            ++normalCount;
        else if (key == "f")
        {
            faceCorners.clear();
            bool withTex = true;
            for (std::string_view token = LcObjTokenizer::nextToken(rest); !token.empty();
                 token = LcObjTokenizer::nextToken(rest))
            {
                LcObjTokenizer::Corner corner;
                if (!LcObjTokenizer::parseCorner(token, corner))
                    return fail(error, "bad face corner '" + std::string(token) + "'" + lineText(lineNumber));
                // Relative indices count back from the elements read so far.
                if (corner.v < 0)
                    corner.v = int64_t(mesh.vertexCount()) + corner.v + 1;
                if (corner.t < 0)
                    corner.t = int64_t(mesh.texCoordCount()) + corner.t + 1;
                if (corner.n < 0)
                    corner.n = int64_t(normalCount) + corner.n + 1;
                if (corner.v <= 0 || corner.t < 0 || corner.n < 0 || corner.v > INT32_MAX || corner.t > INT32_MAX)
                    return fail(error, "a face corner refers to a missing element" + lineText(lineNumber));
                withTex = withTex && corner.t > 0;
                faceCorners.push_back(corner);
            }
            if (faceCorners.empty())
                return fail(error, "a face without corners" + lineText(lineNumber));
            if (withTex && !anyTexCorners)
            {
                mesh.cornerTexCoords.assign(mesh.corners.size(), -1);
                anyTexCorners = true;
            }
            for (const auto& corner : faceCorners)
            {
                mesh.corners.push_back(int32_t(corner.v - 1));
                if (anyTexCorners)
                    mesh.cornerTexCoords.push_back(withTex ? int32_t(corner.t - 1) : -1);
            }
            endFace(mesh);
        }
        // Other statements (o, g, s, usemtl, mtllib, l, p, ...) carry nothing
        // the mesh keeps.
    }
    const int32_t vertexCount = int32_t(std::min<size_t>(mesh.vertexCount(), INT32_MAX));
    const int32_t texCount = int32_t(std::min<size_t>(mesh.texCoordCount(), INT32_MAX));
    for (int32_t v : mesh.corners)
        if (v >= vertexCount)
            return fail(error, "a face refers to vertex " + std::to_string(v + 1) + " of "
                                   + std::to_string(vertexCount));
    for (int32_t t : mesh.cornerTexCoords)
        if (t >= texCount)
            return fail(error, "a face refers to texture coordinate " + std::to_string(t + 1) + " of "
                                   + std::to_string(texCount));
    return true;
}

bool lcReadOff(const char* data, size_t size, LcPolygonLists& mesh, std::string& error)
{
    mesh.clear();
    LcObjTokenizer lines(data, size);
    std::string_view line;
    // The next line holding something other than a comment.
    auto nextContent = [&](std::string_view& text) {
        while (lines.nextLine(text))
        {
            LcObjTokenizer::skipBlanks(text);
            if (!text.empty() && text[0] != '#')
                return true;
        }
        return false;
    };
    if (!nextContent(line))
        return fail(error, "the file is empty");
    std::string_view header = LcObjTokenizer::nextToken(line);
    if (header.size() < 3 || header.substr(header.size() - 3) != "OFF")
        return fail(error, "the file does not start with OFF");
    if (header.size() > 3 && header.find_first_not_of("STCNn4") < header.size() - 3)
        return fail(error, "unknown OFF variant");
    if (header.find('4') != std::string_view::npos || header.find('n') != std::string_view::npos)
        return fail(error, "only three-dimensional OFF files are read");
    // The counts may follow the keyword on its own line.
    LcObjTokenizer::skipBlanks(line);
    if (line.empty() && !nextContent(line))
        return fail(error, "the counts are missing");
    int64_t vertexCount = 0, faceCount = 0;
    if (!LcObjTokenizer::readInt(line, vertexCount) || !LcObjTokenizer::readInt(line, faceCount)
        || vertexCount < 0 || faceCount < 0)
        return fail(error, "bad counts");
    // Never reserve more than the bytes left can hold ("0 0 0" per vertex,
    // "3 0 0 0" per face, each with its line end).
    const uint64_t left = lines.bytesLeft();
    if (uint64_t(vertexCount) > left / 6 || uint64_t(faceCount) > left / 2 || vertexCount > INT32_MAX)
        return fail(error, "the counts exceed what the file holds");
    mesh.positions.reserve(size_t(vertexCount) * 3);
    for (int64_t i = 0; i < vertexCount; ++i)
    {
        float x, y, z;
        if (!nextContent(line) || !LcObjTokenizer::readFloat(line, x) || !LcObjTokenizer::readFloat(line, y)
            || !LcObjTokenizer::readFloat(line, z))
            return fail(error, "vertex " + std::to_string(i) + " cannot be read");
        mesh.positions.insert(mesh.positions.end(), {x, y, z});
    }
    mesh.faceStarts.reserve(size_t(faceCount) + 1);
    mesh.corners.reserve(size_t(std::min<uint64_t>(uint64_t(faceCount) * 3, left / 2)));
    for (int64_t i = 0; i < faceCount; ++i)
    {
        int64_t n = 0;
        if (!nextContent(line) || !LcObjTokenizer::readInt(line, n) || n < 0 || uint64_t(n) > line.size())
            return fail(error, "face " + std::to_string(i) + " cannot be read");
        for (int64_t k = 0; k < n; ++k)
        {
            int64_t v = 0;
            if (!LcObjTokenizer::readInt(line, v))
                return fail(error, "face " + std::to_string(i) + " cannot be read");
            if (v < 0 || v >= vertexCount)
                return fail(error, "face " + std::to_string(i) + " refers to a missing vertex");
            mesh.corners.push_back(int32_t(v));
        }
        endFace(mesh);
    }
    return true;
}

bool lcReadPly(const char* data, size_t size, LcPolygonLists& mesh, std::string& error)
{
    mesh.clear();
    LcPlyParser parser;
    if (!parser.parseHeader(data, size))
        return fail(error, parser.error());
    const int vertexElement = parser.findElement("vertex");
    const int faceElement = parser.findElement("face");
    if (vertexElement < 0)
        return fail(error, "the file has no vertex element");
    const auto& vertexDesc = parser.elements()[size_t(vertexElement)];
    const int px = vertexDesc.findProperty("x"), py = vertexDesc.findProperty("y"), pz = vertexDesc.findProperty("z");
    if (px < 0 || py < 0 || pz < 0 || vertexDesc.properties[size_t(px)].isList
        || vertexDesc.properties[size_t(py)].isList || vertexDesc.properties[size_t(pz)].isList)
        return fail(error, "the vertices have no x, y and z");
    if (vertexDesc.count > uint64_t(INT32_MAX))
        return fail(error, "too many vertices");
    LcPly::Record record;
    // Elements are read in file order, so the faces may come first.
    const int firstElement = faceElement >= 0 ? std::min(vertexElement, faceElement) : vertexElement;
    for (int pass = 0; pass < 2; ++pass)
    {
        const int element = pass == 0 ? firstElement : (firstElement == vertexElement ? faceElement : vertexElement);
        if (element < 0)
            continue;
        if (!parser.beginElement(element))
            return fail(error, parser.error());
        const uint64_t count = parser.elements()[size_t(element)].count;
        if (element == vertexElement)
        {
            mesh.positions.reserve(size_t(parser.countHint(element)) * 3);
            for (uint64_t i = 0; i < count; ++i)
            {
                if (!parser.readRecord(record))
                    return fail(error, parser.error());
                mesh.positions.insert(mesh.positions.end(), {float(record.scalar(px)), float(record.scalar(py)),
                                                             float(record.scalar(pz))});
            }
            continue;
        }
        const auto& faceDesc = parser.elements()[size_t(element)];
        int list = faceDesc.findProperty("vertex_indices");
        if (list < 0)
            list = faceDesc.findProperty("vertex_index");
        if (list < 0 || !faceDesc.properties[size_t(list)].isList)
            return fail(error, "the faces have no vertex_indices list");
        mesh.faceStarts.reserve(size_t(parser.countHint(element)) + 1);
        for (uint64_t i = 0; i < count; ++i)
        {
            if (!parser.readRecord(record))
                return fail(error, parser.error());
            uint32_t n = 0;
            const double* values = record.list(list, n);
            for (uint32_t k = 0; k < n; ++k)
            {
                const double v = values[k];
                if (!(v >= 0) || v >= double(vertexDesc.count) || v != std::floor(v))
                    return fail(error, "face " + std::to_string(i) + " refers to a missing vertex");
                mesh.corners.push_back(int32_t(v));
            }
            endFace(mesh);
        }
    }
    return true;
}

bool lcReadPolygonFile(const QString& path, LcPolygonLists& mesh, std::string& error)
{
    LcFileBytes bytes;
    if (!bytes.open(path))
        return fail(error, "cannot open the file: " + bytes.error());
    const int dot = path.lastIndexOf('.');
    const QString suffix = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    if (suffix == QLatin1String("obj"))
        return lcReadObj(bytes.data(), bytes.size(), mesh, error);
    if (suffix == QLatin1String("off"))
        return lcReadOff(bytes.data(), bytes.size(), mesh, error);
    if (suffix == QLatin1String("ply"))
        return lcReadPly(bytes.data(), bytes.size(), mesh, error);
    return fail(error, "unknown file format");
}

LcCLocaleScope::LcCLocaleScope()
{
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (cLocale)
        previous = uselocale(cLocale);
}

LcCLocaleScope::~LcCLocaleScope()
{
    if (previous)
        uselocale(static_cast<locale_t>(previous));
}

bool lcFinishWrite(std::FILE* file)
{
    if (!file)
        return false;
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
