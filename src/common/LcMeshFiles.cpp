#include "common/LcMeshFiles.h"

#include "common/LcFileBytes.h"
#include "common/LcObjTokenizer.h"
#include "common/LcPlyParser.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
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

namespace
{
// One piece of an OBJ file (whole lines), parsed on its own. Relative
// (negative) indices are kept relative to the piece's start and resolved
// once the counts of the pieces before it are known.
struct ObjPiece
{
    struct Corner
    {
        int32_t v = 0, t = 0;   // 1-based; t 0: none
        uint8_t relative = 0;   // bit 0: v relative, bit 1: t relative
    };
    std::vector<float> positions, texCoords;
    std::vector<uint32_t> faceSizes;
    std::vector<Corner> corners;
    size_t normals = 0;
    size_t lines = 0;
    size_t errorLine = 0;  // 1-based within the piece; 0: no error
    std::string error;
};

void parseObjPiece(const char* begin, const char* end, ObjPiece& piece)
{
    LcObjTokenizer lines(begin, size_t(end - begin));
    std::string_view line;
    auto failAt = [&](std::string text) {
        piece.error = std::move(text);
        piece.errorLine = piece.lines;
    };
    while (lines.nextLine(line))
    {
        ++piece.lines;
        std::string_view rest = line;
        const std::string_view key = LcObjTokenizer::nextToken(rest);
        if (key.empty() || key[0] == '#')
            continue;
        if (key == "v")
        {
            float x, y, z;
            if (!LcObjTokenizer::readFloat(rest, x) || !LcObjTokenizer::readFloat(rest, y)
                || !LcObjTokenizer::readFloat(rest, z))
                return failAt("a vertex needs three coordinates");
            piece.positions.insert(piece.positions.end(), {x, y, z});
        }
        else if (key == "vt")
        {
            float u, v = 0.0f;
            if (!LcObjTokenizer::readFloat(rest, u))
                return failAt("a texture coordinate needs a value");
            LcObjTokenizer::readFloat(rest, v);
            piece.texCoords.insert(piece.texCoords.end(), {u, v});
        }
        else if (key == "vn")
            ++piece.normals;
        else if (key == "f")
        {
            uint32_t count = 0;
            for (std::string_view token = LcObjTokenizer::nextToken(rest); !token.empty();
                 token = LcObjTokenizer::nextToken(rest))
            {
                LcObjTokenizer::Corner corner;
                if (!LcObjTokenizer::parseCorner(token, corner))
                    return failAt("bad face corner '" + std::string(token) + "'");
                ObjPiece::Corner c;
                auto store = [&](int64_t raw, int64_t localCount, int32_t& out, uint8_t bit) {
                    if (raw < 0)
                    {
                        raw = localCount + raw + 1;  // relative to the piece's start
                        c.relative |= bit;
                    }
                    if (raw > INT32_MAX || raw < INT32_MIN)
                        return false;
                    out = int32_t(raw);
                    return true;
                };
                if (!store(corner.v, int64_t(piece.positions.size() / 3), c.v, 1)
                    || !store(corner.t, int64_t(piece.texCoords.size() / 2), c.t, 2))
                    return failAt("a face corner refers to a missing element");
                if (corner.n < 0 && -corner.n > int64_t(piece.normals) + int64_t(INT32_MAX))
                    return failAt("a face corner refers to a missing element");
                piece.corners.push_back(c);
                ++count;
            }
            if (count == 0)
                return failAt("a face without corners");
            piece.faceSizes.push_back(count);
        }
    }
}
} // namespace

bool lcReadObj(const char* data, size_t size, LcPolygonLists& mesh, std::string& error)
{
    mesh.clear();
    // Pieces of about 1 MB end at line ends and are parsed in parallel.
    std::vector<std::pair<const char*, const char*>> bounds;
    const char* end = data + size;
    for (const char* p = data; p < end;)
    {
        const char* q = p + std::min<size_t>(size_t(end - p), size_t(1) << 20);
        if (q < end)
        {
            const char* lineEnd = static_cast<const char*>(std::memchr(q, '\n', size_t(end - q)));
            q = lineEnd ? lineEnd + 1 : end;
        }
        bounds.emplace_back(p, q);
        p = q;
    }
    std::vector<ObjPiece> pieces(bounds.size());
    tbb::parallel_for(size_t(0), bounds.size(), [&](size_t i) { parseObjPiece(bounds[i].first, bounds[i].second, pieces[i]); });

    size_t lineBase = 0, vertexTotal = 0, texTotal = 0, faceTotal = 0, cornerTotal = 0;
    bool anyTex = false;
    for (const ObjPiece& piece : pieces)
    {
        if (!piece.error.empty())
            return fail(error, piece.error + lineText(lineBase + piece.errorLine));
        lineBase += piece.lines;
        vertexTotal += piece.positions.size() / 3;
        texTotal += piece.texCoords.size() / 2;
        faceTotal += piece.faceSizes.size();
        cornerTotal += piece.corners.size();
        for (const auto& c : piece.corners)
            anyTex = anyTex || c.t != 0;
    }
    if (vertexTotal > size_t(INT32_MAX) || texTotal > size_t(INT32_MAX) || cornerTotal > size_t(UINT32_MAX))
        return fail(error, "the file is too large");
    mesh.positions.reserve(vertexTotal * 3);
    mesh.texCoords.reserve(texTotal * 2);
    mesh.faceStarts.reserve(faceTotal + 1);
    mesh.corners.reserve(cornerTotal);
    if (anyTex)
        mesh.cornerTexCoords.reserve(cornerTotal);
    int64_t vertexBase = 0, texBase = 0;
    for (ObjPiece& piece : pieces)
    {
        size_t at = 0;
        for (uint32_t n : piece.faceSizes)
        {
            bool withTex = true;
            for (uint32_t k = 0; k < n; ++k)
                withTex = withTex && piece.corners[at + k].t != 0;
            for (uint32_t k = 0; k < n; ++k, ++at)
            {
                const ObjPiece::Corner& c = piece.corners[at];
                const int64_t v = (c.relative & 1) ? vertexBase + c.v : c.v;
                const int64_t t = (c.relative & 2) ? texBase + c.t : c.t;
                if (v < 1 || v > int64_t(vertexTotal))
                    return fail(error, "a face refers to vertex " + std::to_string(v) + " of " + std::to_string(vertexTotal));
                if (withTex && (t < 1 || t > int64_t(texTotal)))
                    return fail(error, "a face refers to texture coordinate " + std::to_string(t) + " of "
                                           + std::to_string(texTotal));
                mesh.corners.push_back(int32_t(v - 1));
                if (anyTex)
                    mesh.cornerTexCoords.push_back(withTex ? int32_t(t - 1) : -1);
            }
            mesh.faceStarts.push_back(uint32_t(mesh.corners.size()));
        }
        vertexBase += int64_t(piece.positions.size() / 3);
        texBase += int64_t(piece.texCoords.size() / 2);
        mesh.positions.insert(mesh.positions.end(), piece.positions.begin(), piece.positions.end());
        mesh.texCoords.insert(mesh.texCoords.end(), piece.texCoords.begin(), piece.texCoords.end());
        piece = ObjPiece();
    }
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
    // The content lines of the vertices and faces are found first (comments
    // and blank lines skipped), then parsed in parallel pieces.
    const size_t needed = size_t(vertexCount) + size_t(faceCount);
    std::vector<std::string_view> content;
    content.reserve(needed);
    while (content.size() < needed && nextContent(line))
        content.push_back(line);
    if (content.size() < size_t(vertexCount))
        return fail(error, "vertex " + std::to_string(content.size()) + " cannot be read");
    if (content.size() < needed)
        return fail(error, "face " + std::to_string(content.size() - size_t(vertexCount)) + " cannot be read");
    mesh.positions.resize(size_t(vertexCount) * 3);
    std::atomic<int64_t> badVertex{-1};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(vertexCount), 16384), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
        {
            std::string_view text = content[i];
            float* p = &mesh.positions[3 * i];
            if (!LcObjTokenizer::readFloat(text, p[0]) || !LcObjTokenizer::readFloat(text, p[1])
                || !LcObjTokenizer::readFloat(text, p[2]))
            {
                int64_t expected = -1;
                badVertex.compare_exchange_strong(expected, int64_t(i));
            }
        }
    });
    if (badVertex >= 0)
        return fail(error, "vertex " + std::to_string(badVertex.load()) + " cannot be read");

    // Faces in pieces of their own, joined in order.
    const size_t pieceFaces = 65536;
    const size_t pieces = (size_t(faceCount) + pieceFaces - 1) / pieceFaces;
    std::vector<std::vector<int32_t>> pieceCorners(pieces), pieceSizes(pieces);
    std::vector<std::string> pieceErrors(pieces);
    tbb::parallel_for(size_t(0), pieces, [&](size_t piece) {
        const size_t first = piece * pieceFaces, last = std::min(size_t(faceCount), first + pieceFaces);
        for (size_t i = first; i < last; ++i)
        {
            std::string_view text = content[size_t(vertexCount) + i];
            int64_t n = 0;
            if (!LcObjTokenizer::readInt(text, n) || n < 0 || uint64_t(n) > text.size())
            {
                pieceErrors[piece] = "face " + std::to_string(i) + " cannot be read";
                return;
            }
            for (int64_t k = 0; k < n; ++k)
            {
                int64_t v = 0;
                if (!LcObjTokenizer::readInt(text, v))
                {
                    pieceErrors[piece] = "face " + std::to_string(i) + " cannot be read";
                    return;
                }
                if (v < 0 || v >= vertexCount)
                {
                    pieceErrors[piece] = "face " + std::to_string(i) + " refers to a missing vertex";
                    return;
                }
                pieceCorners[piece].push_back(int32_t(v));
            }
            pieceSizes[piece].push_back(int32_t(n));
        }
    });
    for (const auto& message : pieceErrors)
        if (!message.empty())
            return fail(error, message);
    content.clear();
    content.shrink_to_fit();
    size_t cornerTotal = 0;
    for (const auto& corners : pieceCorners)
        cornerTotal += corners.size();
    mesh.corners.reserve(cornerTotal);
    mesh.faceStarts.reserve(size_t(faceCount) + 1);
    for (size_t piece = 0; piece < pieces; ++piece)
    {
        mesh.corners.insert(mesh.corners.end(), pieceCorners[piece].begin(), pieceCorners[piece].end());
        for (int32_t n : pieceSizes[piece])
            mesh.faceStarts.push_back(mesh.faceStarts.back() + uint32_t(n));
        std::vector<int32_t>().swap(pieceCorners[piece]);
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
