/*
 * Reads OBJ, OFF, PLY and STL data into one polygon layout, where faceStarts gives each face's
 * range in the corner list and further lists run along with the vertices, corners or faces. Each
 * reader clears the mesh, parses mostly in parallel into places fixed beforehand, checks the
 * vertex indices and ends in finishLists, which drops vertices that are not finite. A failure sets
 * the error text and returns false, and the mesh may then be partly filled. The last functions
 * switch a thread to the "C" locale and close a written file with its errors reported.
 */
#include "common/LcMeshFiles.h"

#include "common/LcFileBytes.h"
#include "common/LcLargeBlocks.h"
#include "common/LcObjTokenizer.h"
#include "common/LcPlyParser.h"
#include "common/LcStlReader.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <locale.h>
#include <map>
#include <memory>

namespace
{
// Returns false so that a reader can set the message and leave in one statement.
bool fail(std::string& error, std::string text)
{
    error = std::move(text);
    return false;
}

std::string lineText(size_t line)
{
    return " on line " + std::to_string(line);
}
} // namespace

namespace
{
// An OBJ file is read in pieces of whole lines, in two passes over each
// piece in parallel: the first counts the piece's elements, which places
// every piece's elements in the joined lists; the second parses the piece
// straight into its place there. No piece holds lists of its own, so the
// only memory written is the lists' own.
struct ObjPieceCount
{
    // All are numbers of elements except colors, which counts bytes, three for every colour.
    size_t lines = 0, vertices = 0, texCoords = 0, normals = 0, faces = 0, corners = 0, colors = 0;
    bool slash = false;  // some face corner has a '/' (texture or normal indices may follow)
    // "g" lines: the number of faces of the piece before each, and its name.
    std::vector<std::pair<size_t, std::string>> groupStarts;
};

// A character that is no hex digit reads as 0 instead of failing, so a damaged colour never stops
// a file from loading.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// The first character is the high half: "7F" gives 7 * 16 + 15 = 127.
uint8_t hexPair(const char* p)
{
    return uint8_t(hexDigit(p[0]) * 16 + hexDigit(p[1]));
}

// The line's key and the rest after it; the same split in both passes.
std::string_view objKey(std::string_view& rest)
{
    return LcObjTokenizer::nextToken(rest);
}

// Lines are sorted by their key alone and nothing is validated here. The keys must be told apart
// exactly as in parseObjPiece, or the places reserved would not match what that pass writes.
void countObjPiece(const char* begin, const char* end, ObjPieceCount& count)
{
    LcObjTokenizer lines(begin, size_t(end - begin));
    std::string_view line;
    while (lines.nextLine(line))
    {
        // Blank lines and comments count too, because the error messages add these totals up to
        // find a line's number in the whole file.
        ++count.lines;
        std::string_view rest = line;
        const std::string_view key = objKey(rest);
        if (key.empty())
            continue;
        if (key[0] == '#')
        {
            if (key == "#MRGB")
            {
                LcObjTokenizer::skipBlanks(rest);
                // Eight characters make one colour of three bytes. With 20 characters left there
                // are two colours, 6 bytes, and the last four characters are ignored.
                count.colors += 3 * (rest.size() / 8);
            }
            continue;
        }
        if (key == "v")
            ++count.vertices;
        else if (key == "vt")
            ++count.texCoords;
        else if (key == "vn")
            ++count.normals;
        else if (key == "g")
        {
            // Blanks around the name are cut off, so the same name with trailing spaces or tabs
            // does not become a second group.
            LcObjTokenizer::skipBlanks(rest);
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
                rest.remove_suffix(1);
            count.groupStarts.emplace_back(count.faces, std::string(rest));
        }
        else if (key == "f")
        {
            for (std::string_view token = LcObjTokenizer::nextToken(rest); !token.empty();
                 token = LcObjTokenizer::nextToken(rest))
            {
                ++count.corners;
                // Corner tokens are short: a plain scan, once the file has
                // shown no slash yet.
                for (size_t k = 0; k < token.size() && !count.slash; ++k)
                    count.slash = token[k] == '/';
            }
            ++count.faces;
        }
    }
}

// Where a piece's elements go in the joined lists and what its parse found.
struct ObjPieceFill
{
    // The offsets position, texCoord, color and normalValue are in single values of their lists,
    // whereas face and corner count whole faces and corners.
    size_t face = 0, corner = 0, position = 0, texCoord = 0, color = 0, normalValue = 0;
    // The numbers of elements in all earlier pieces. They turn an index relative to this piece
    // into one for the whole file.
    int64_t vertexBase = 0, texBase = 0, normalBase = 0;
    uint32_t group = 0;  // the group of the faces before its first "g" line
    // One group number for each "g" line of the piece, in order. It is filled between the two
    // passes, as numbering the names needs the pieces in sequence.
    std::vector<uint32_t> groups;
    // Results of the second pass.
    size_t errorLine = 0;  // 1-based within the piece; 0: no error
    std::string error;
    // A vertex line with too few numbers: reported with the number of lines
    // before it, as the reference-mesh log has always given it.
    bool componentError = false;
    std::string fault;  // the first index out of range in the piece
    bool anyTex = false, anyNormalIndex = false;
};

// Plain pointers into the joined lists, shared by all threads. Each piece writes only its own
// range, and none of the lists may be resized while a piece is being parsed.
struct ObjLists
{
    float* positions;
    float* texCoords;
    uint8_t* colors;
    float* normals;  // the "vn" values, when kept
    uint32_t* faceStarts;
    int32_t* corners;
    int32_t* cornerTexCoords;  // null when no corner can have them
    int32_t* cornerNormals;    // null unless kept and some corner can have them
    uint32_t* faceGroups;      // null without groups
    // Totals over the whole file, so a face may refer to elements that come after it or in another
    // piece.
    size_t vertexTotal, texTotal, normalTotal;
};

// Parses one piece into the ranges given by fill. It stops at the piece's first error, while an
// index out of range is only noted and parsing goes on, since an error elsewhere takes precedence.
void parseObjPiece(const char* begin, const char* end, const ObjPieceCount& count, ObjPieceFill& fill,
                   const ObjLists& out, bool keepNormals)
{
    LcObjTokenizer lines(begin, size_t(end - begin));
    std::string_view line;
    size_t lineNumber = 0, vertices = 0, texCoords = 0, normals = 0, faces = 0, corners = 0, colors = 0;
    size_t nextGroup = 0;
    uint32_t currentGroup = fill.group;
    // Keeps the text with the current line of the piece. The callers return at once, so a later
    // line cannot replace the error.
    auto failAt = [&](std::string text) {
        fill.error = std::move(text);
        fill.errorLine = lineNumber;
    };
    // A piece that parses to more elements than it counted has changed
    // under the reader (a mapped file written meanwhile): nothing is
    // written past the piece's own places.
    const char* const changed = "the file changed while it was read";
    // The corners of a face are gathered here first, because its checks need all of them before
    // anything is written to the shared lists.
    struct FaceCorner
    {
        int64_t v, t;
        int32_t n;
        bool vRelative, tRelative, nRelative;
    };
    // Declared outside the loop so that its memory is reused from face to face.
    std::vector<FaceCorner> face;
    while (lines.nextLine(line))
    {
        ++lineNumber;
        std::string_view rest = line;
        const std::string_view key = objKey(rest);
        if (key.empty())
            continue;
        if (key[0] == '#')
        {
            // "#MRGB " then groups of eight hex digits MMRRGGBB (the first
            // pair, a mask, is not used).
            if (key == "#MRGB")
            {
                LcObjTokenizer::skipBlanks(rest);
                // The whole line is checked against the count before its first byte is written.
                if (colors + 3 * (rest.size() / 8) > count.colors)
                    return failAt(changed);
                for (; rest.size() >= 8; rest.remove_prefix(8), colors += 3)
                {
                    uint8_t* c = out.colors + fill.color + colors;
                    c[0] = hexPair(rest.data() + 2);
                    c[1] = hexPair(rest.data() + 4);
                    c[2] = hexPair(rest.data() + 6);
                }
            }
            continue;
        }
        if (key == "v")
        {
            // A missing z reads as 0; numbers after z (colours) are ignored.
            float x, y, z = 0.0f;
            if (!LcObjTokenizer::readFloat(rest, x) || !LcObjTokenizer::readFloat(rest, y))
            {
                fill.componentError = true;
                return failAt("Error reading component from line");
            }
            LcObjTokenizer::readFloat(rest, z);
            if (vertices == count.vertices)
                return failAt(changed);
            float* p = out.positions + fill.position + 3 * vertices++;
            p[0] = x;
            p[1] = y;
            p[2] = z;
        }
        else if (key == "vt")
        {
            float u, v = 0.0f;
            if (!LcObjTokenizer::readFloat(rest, u))
            {
                fill.componentError = true;
                return failAt("Error reading component from line");
            }
            LcObjTokenizer::readFloat(rest, v);
            if (texCoords == count.texCoords)
                return failAt(changed);
            float* p = out.texCoords + fill.texCoord + 2 * texCoords++;
            p[0] = u;
            p[1] = v;
        }
        else if (key == "vn")
        {
            if (normals == count.normals)
                return failAt(changed);
            // Without keepNormals the values are not even read, so a malformed normal is no error
            // then. The line is still counted for the comparison at the end.
            if (keepNormals)
            {
                float x, y, z;
                if (!LcObjTokenizer::readFloat(rest, x) || !LcObjTokenizer::readFloat(rest, y)
                    || !LcObjTokenizer::readFloat(rest, z))
                {
                    fill.componentError = true;
                    return failAt("Error reading component from line");
                }
                float* p = out.normals + fill.normalValue + 3 * normals;
                p[0] = x;
                p[1] = y;
                p[2] = z;
            }
            ++normals;
        }
        else if (key == "g")
        {
            // The "g" lines have a bound of their own, the numbers handed out from the first pass.
            if (nextGroup == fill.groups.size())
                return failAt(changed);
            currentGroup = fill.groups[nextGroup++];
        }
        else if (key == "f")
        {
            face.clear();
            for (std::string_view token = LcObjTokenizer::nextToken(rest); !token.empty();
                 token = LcObjTokenizer::nextToken(rest))
            {
                LcObjTokenizer::Corner corner;
                if (!LcObjTokenizer::parseCorner(token, corner))
                    return failAt("bad face corner '" + std::string(token) + "'");
                FaceCorner c{corner.v, corner.t, 0, false, false, false};
                // Relative (negative) indices count back from the elements
                // read so far.
                auto local = [](int64_t& raw, size_t localCount, bool& relative) {
                    if (raw < 0)
                    {
                        // With 5 vertices read in this piece, -1 becomes 5 + (-1) + 1 = 5, the
                        // latest one. The result may be zero or negative when the vertex belongs
                        // to an earlier piece: with 2 read, -4 gives -1, and a vertexBase of 100
                        // makes it 99.
                        raw = int64_t(localCount) + raw + 1;
                        relative = true;
                    }
                    // Values beyond 32 bits are refused here, before the base is added to them.
                    return raw <= INT32_MAX && raw >= INT32_MIN;
                };
                if (!local(c.v, vertices, c.vRelative) || !local(c.t, texCoords, c.tRelative))
                    return failAt("a face corner refers to a missing element");
                if (keepNormals)
                {
                    // A normal index out of range is not an error of the
                    // file's geometry: the corner is marked without one.
                    int64_t n = corner.n;
                    if (n < 0)
                    {
                        n = int64_t(normals) + n + 1;
                        c.nRelative = true;
                    }
                    c.n = n > INT32_MAX || n < INT32_MIN ? 0 : int32_t(n);
                }
                face.push_back(c);
            }
            if (face.empty())
                return failAt("a face without corners");
            // Texture indices on some corners only leave the face's mapping
            // undefined.
            size_t withTexCount = 0;
            for (const FaceCorner& c : face)
                withTexCount += c.t != 0;
            if (withTexCount != 0 && withTexCount != face.size())
                return failAt("a face gives texture indices for some corners only");
            const bool withTex = withTexCount != 0;
            // All the bounds are tested before the first write of the face, so a face is stored
            // whole or not at all.
            if (faces == count.faces || corners + face.size() > count.corners || (withTex && !out.cornerTexCoords))
                return failAt(changed);
            fill.anyTex = fill.anyTex || withTex;
            size_t at = fill.corner + corners;
            for (const FaceCorner& c : face)
            {
                const int64_t v = c.vRelative ? fill.vertexBase + c.v : c.v;
                const int64_t t = c.tRelative ? fill.texBase + c.t : c.t;
                // Only the first fault of the piece is described, which also spares building a
                // text for every bad corner of a broken file.
                if (fill.fault.empty())
                {
                    if (v < 1 || v > int64_t(out.vertexTotal))
                        fill.fault = "a face refers to vertex " + std::to_string(v) + " of " +
                                     std::to_string(out.vertexTotal);
                    else if (withTex && (t < 1 || t > int64_t(out.texTotal)))
                        fill.fault = "a face refers to texture coordinate " + std::to_string(t) + " of " +
                                     std::to_string(out.texTotal);
                }
                out.corners[at] = int32_t(v - 1);
                // Once the list exists it has an entry for every corner, so corners of faces
                // without texture indices get -1.
                if (out.cornerTexCoords)
                    out.cornerTexCoords[at] = withTex ? int32_t(t - 1) : -1;
                if (out.cornerNormals)
                {
                    fill.anyNormalIndex = fill.anyNormalIndex || c.n != 0;
                    const int64_t normal = c.nRelative ? fill.normalBase + c.n : int64_t(c.n);
                    // A corner whose normal lies outside the file's range gets -1, and the read
                    // does not fail for it.
                    out.cornerNormals[at] =
                        normal >= 1 && normal <= int64_t(out.normalTotal) ? int32_t(normal - 1) : -1;
                }
                ++at;
            }
            corners += face.size();
            // Entry f + 1 holds the end of face f, counted in corners of the whole file. If the
            // piece starts at face 10 and corner 40, its first triangle writes 43 into entry 11.
            // No piece writes entry 0, which has to be 0 already.
            out.faceStarts[fill.face + faces + 1] = uint32_t(fill.corner + corners);
            if (out.faceGroups)
                out.faceGroups[fill.face + faces] = currentGroup;
            ++faces;
        }
    }
    // Finding fewer elements than counted is an error as well, because the places left over would
    // hold no data from the file.
    if (vertices != count.vertices || texCoords != count.texCoords || normals != count.normals
        || faces != count.faces || corners != count.corners || colors != count.colors)
        failAt(changed);
}

// Faces of fewer than three corners and vertices that are not finite: the
// rules every reader shares (see the header).
void finishLists(LcPolygonLists& mesh)
{
    // Short faces are only counted for the warning. This function does not take them out of the
    // lists.
    size_t shortFaces = 0;
    for (size_t f = 0; f < mesh.faceCount(); ++f)
        shortFaces += mesh.faceSize(f) < 3;
    if (shortFaces > 0)
        mesh.warnings.push_back(std::to_string(shortFaces) + " faces with fewer than three corners are left out");

    const size_t vertexCount = mesh.vertexCount();
    size_t bad = 0;
    for (float value : mesh.positions)
        bad += !std::isfinite(value);
    // When every coordinate is finite the lists stay exactly as they were read, and the compaction
    // below costs nothing.
    if (bad == 0)
        return;
    // Maps old vertex numbers to new ones, with -1 for a vertex that is dropped.
    std::vector<int32_t> newIndex(vertexCount, -1);
    size_t kept = 0;
    for (size_t v = 0; v < vertexCount; ++v)
    {
        const float* p = &mesh.positions[3 * v];
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
        {
            newIndex[v] = int32_t(kept);
            // The write position never passes the read position, so the list can be packed in
            // place. Until the first vertex is dropped the two are equal and there is nothing to
            // move.
            if (kept != v)
                std::copy(p, p + 3, &mesh.positions[3 * kept]);
            // Colours follow the vertices only when there are exactly three bytes per vertex. A
            // list of another length cannot be matched to them and is left as it is.
            if (mesh.colors.size() == 3 * vertexCount && kept != v)
                std::copy(&mesh.colors[3 * v], &mesh.colors[3 * v + 3], &mesh.colors[3 * kept]);
            if (mesh.normals.size() == 3 * vertexCount && kept != v)
                std::copy(&mesh.normals[3 * v], &mesh.normals[3 * v + 3], &mesh.normals[3 * kept]);
            ++kept;
        }
    }
    mesh.positions.resize(3 * kept);
    // The comparison needs the vertex count from before the packing, which is why that was saved
    // ahead of resizing the positions.
    if (mesh.colors.size() == 3 * vertexCount)
        mesh.colors.resize(3 * kept);
    if (mesh.normals.size() == 3 * vertexCount)
        mesh.normals.resize(3 * kept);
    const bool withTex = !mesh.cornerTexCoords.empty();
    const bool withNormals = !mesh.cornerNormals.empty();
    const bool withGroups = !mesh.faceGroups.empty();
    size_t out = 0, outFace = 0, droppedFaces = 0;
    for (size_t f = 0; f < mesh.faceCount(); ++f)
    {
        const uint32_t begin = mesh.faceStarts[f], endCorner = mesh.faceStarts[f + 1];
        bool good = true;
        // The lookup has no range test of its own. Each reader must have checked its vertex
        // indices before it calls this function.
        for (uint32_t k = begin; k < endCorner; ++k)
            good = good && newIndex[size_t(mesh.corners[k])] >= 0;
        if (!good)
        {
            ++droppedFaces;
            continue;
        }
        // The corner, texture and normal lists are packed with the same position, so their entries
        // still belong together.
        for (uint32_t k = begin; k < endCorner; ++k, ++out)
        {
            mesh.corners[out] = newIndex[size_t(mesh.corners[k])];
            if (withTex)
                mesh.cornerTexCoords[out] = mesh.cornerTexCoords[k];
            if (withNormals)
                mesh.cornerNormals[out] = mesh.cornerNormals[k];
        }
        if (withGroups)
            mesh.faceGroups[outFace] = mesh.faceGroups[f];
        // This entry is at most f + 1. If it is f + 1, no face has been dropped and the value does
        // not change; otherwise it lies behind the reading position. Either way the start of the
        // next face is still intact.
        mesh.faceStarts[++outFace] = uint32_t(out);
    }
    // The texture coordinates themselves are not packed, as corners refer to them by their own
    // indices, which stay the same.
    mesh.corners.resize(out);
    if (withTex)
        mesh.cornerTexCoords.resize(out);
    if (withNormals)
        mesh.cornerNormals.resize(out);
    if (withGroups)
        mesh.faceGroups.resize(outFace);
    mesh.faceStarts.resize(outFace + 1);
    mesh.warnings.push_back(std::to_string(vertexCount - kept) + " vertices with coordinates that are not finite numbers are left out, with their "
                            + std::to_string(droppedFaces) + " faces");
}
} // namespace

// The pieces are cut, counted in parallel, given their places one after another and then parsed in
// parallel. Every list must have its final size before the second pass, and errors are chosen only
// after all pieces have finished, so the message does not depend on thread timing.
bool lcReadObj(const char* data, size_t size, LcPolygonLists& mesh, std::string& error, bool keepNormals)
{
    mesh.clear();
    // A UTF-8 byte-order mark is not part of the first line.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
    {
        data += 3;
        size -= 3;
    }
    // Pieces of about 1 MB end at line ends.
    std::vector<std::pair<const char*, const char*>> bounds;
    const char* end = data + size;
    for (const char* p = data; p < end;)
    {
        // The cut is moved from the 1 MB mark to just after the next line end, so no line is
        // divided. Without a further line end the piece runs to the end of the data.
        const char* q = p + std::min<size_t>(size_t(end - p), size_t(1) << 20);
        if (q < end)
        {
            const char* lineEnd = static_cast<const char*>(std::memchr(q, '\n', size_t(end - q)));
            q = lineEnd ? lineEnd + 1 : end;
        }
        bounds.emplace_back(p, q);
        p = q;
    }
    std::vector<ObjPieceCount> counts(bounds.size());
    tbb::parallel_for(size_t(0), bounds.size(),
                      [&](size_t i) { countObjPiece(bounds[i].first, bounds[i].second, counts[i]); });

    // Where each piece's elements go in the joined lists, and the group of
    // each of its "g" lines (names numbered in file order).
    std::vector<ObjPieceFill> fills(counts.size());
    size_t vertexTotal = 0, texTotal = 0, faceTotal = 0, cornerTotal = 0, colorTotal = 0, normalTotal = 0;
    bool anyGroup = false, anySlash = false;
    for (size_t i = 0; i < counts.size(); ++i)
    {
        const ObjPieceCount& count = counts[i];
        ObjPieceFill& fill = fills[i];
        // Each place is the total of the pieces before it, so it must be taken before this piece's
        // own counts are added. After a first piece of 100 vertices, the second gets position 300
        // and vertexBase 100.
        fill.face = faceTotal;
        fill.corner = cornerTotal;
        fill.position = 3 * vertexTotal;
        fill.texCoord = 2 * texTotal;
        fill.color = colorTotal;
        fill.normalValue = 3 * normalTotal;
        fill.vertexBase = int64_t(vertexTotal);
        fill.texBase = int64_t(texTotal);
        fill.normalBase = int64_t(normalTotal);
        vertexTotal += count.vertices;
        texTotal += count.texCoords;
        faceTotal += count.faces;
        cornerTotal += count.corners;
        colorTotal += count.colors;
        normalTotal += count.normals;
        anyGroup = anyGroup || !count.groupStarts.empty();
        anySlash = anySlash || count.slash;
    }
    // Vertex and texture indices are stored in 32 signed bits and face starts in 32 unsigned bits.
    // The test comes before any of the large lists is allocated.
    if (vertexTotal > size_t(INT32_MAX) || texTotal > size_t(INT32_MAX) || cornerTotal > size_t(UINT32_MAX))
        return fail(error, "the file is too large");
    // Group names in order of first appearance; index 0 is "world".
    if (anyGroup)
    {
        std::map<std::string, uint32_t> groupIndex;
        uint32_t currentGroup = 0;
        mesh.groupNames.push_back("world");
        groupIndex.emplace("world", 0);
        for (size_t i = 0; i < counts.size(); ++i)
        {
            // The group in force carries over from piece to piece, so faces before a piece's first
            // "g" line belong to the group last named earlier in the file.
            fills[i].group = currentGroup;
            for (const auto& groupStart : counts[i].groupStarts)
            {
                // A name seen before keeps its first number, as emplace leaves the existing entry
                // alone. A group called "world" in the file therefore shares index 0.
                const auto found = groupIndex.emplace(groupStart.second, uint32_t(mesh.groupNames.size()));
                if (found.second)
                    mesh.groupNames.push_back(groupStart.second);
                currentGroup = found.first->second;
                fills[i].groups.push_back(currentGroup);
            }
        }
    }
    // The joined lists are sized here, their counts taken from the lines
    // really in the file; large pages spare a page fault per small page of
    // them, and all threads bring their pages in before the one that sizes
    // them zeroes them (a single thread's page faults took several times
    // the zeroing).
    auto sizeList = [](auto& list, size_t count) {
        // The reservation must come first: the advice and the page touching apply to the block in
        // place, and the resize below must not move to another one.
        list.reserve(count);
        lcAdviseLargePages(list.data(), count * sizeof(list[0]));
        // Only the part beyond the present elements is touched, because the front may already hold
        // values.
        if (count > list.size())
            lcTouchPages(list.data() + list.size(), (count - list.size()) * sizeof(list[0]));
        list.resize(count);
    };
    sizeList(mesh.positions, 3 * vertexTotal);
    sizeList(mesh.texCoords, 2 * texTotal);
    mesh.colors.resize(colorTotal);
    sizeList(mesh.faceStarts, faceTotal + 1);
    sizeList(mesh.corners, cornerTotal);
    // Without a single slash no corner can have texture or normal indices, so these lists need no
    // memory at all.
    if (anySlash)
        sizeList(mesh.cornerTexCoords, cornerTotal);
    if (anySlash && keepNormals)
        sizeList(mesh.cornerNormals, cornerTotal);
    if (keepNormals)
        mesh.objNormals.resize(3 * normalTotal);
    if (anyGroup)
        sizeList(mesh.faceGroups, faceTotal);
    mesh.normalCount = normalTotal;
    // The pointers are taken after the last resize and stay valid only while no list grows. The
    // values must follow the order of the members of ObjLists.
    const ObjLists out{mesh.positions.data(),
                       mesh.texCoords.data(),
                       mesh.colors.data(),
                       keepNormals ? mesh.objNormals.data() : nullptr,
                       mesh.faceStarts.data(),
                       mesh.corners.data(),
                       anySlash ? mesh.cornerTexCoords.data() : nullptr,
                       anySlash && keepNormals ? mesh.cornerNormals.data() : nullptr,
                       anyGroup ? mesh.faceGroups.data() : nullptr,
                       vertexTotal,
                       texTotal,
                       normalTotal};
    // The threads share only the joined lists. Each piece reports back through its own fill, so no
    // lock is needed.
    tbb::parallel_for(size_t(0), bounds.size(), [&](size_t i) {
        parseObjPiece(bounds[i].first, bounds[i].second, counts[i], fills[i], out, keepNormals);
    });
    // The first error in file order, then the first index out of range.
    size_t lineBase = 0;
    bool anyTex = false, anyNormalIndex = false;
    for (size_t i = 0; i < fills.size(); ++i)
    {
        const ObjPieceFill& fill = fills[i];
        if (fill.componentError)
            return fail(error, fill.error + " " + std::to_string(lineBase + fill.errorLine - 1));
        if (!fill.error.empty())
            return fail(error, fill.error + lineText(lineBase + fill.errorLine));
        // The line count comes from the first pass, and is added only for pieces parsed without an
        // error.
        lineBase += counts[i].lines;
        anyTex = anyTex || fill.anyTex;
        anyNormalIndex = anyNormalIndex || fill.anyNormalIndex;
    }
    // Examined after all the errors, so a malformed line anywhere in the file is reported ahead of
    // an index out of range, even one that comes earlier.
    for (const ObjPieceFill& fill : fills)
        if (!fill.fault.empty())
            return fail(error, fill.fault);
    // Index lists that turned out to hold nothing are left empty.
    if (!anyTex)
        std::vector<int32_t>().swap(mesh.cornerTexCoords);
    if (!anyNormalIndex)
        std::vector<int32_t>().swap(mesh.cornerNormals);
    finishLists(mesh);
    return true;
}

// The content lines are collected one after another, which gives every vertex and face a fixed
// position in the list. The numbers in them can then be parsed in parallel.
bool lcReadOff(const char* data, size_t size, LcPolygonLists& mesh, std::string& error)
{
    mesh.clear();
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
    {
        data += 3;
        size -= 3;
    }
    LcObjTokenizer lines(data, size);
    std::string_view line;
    // The next line holding something other than a comment.
    auto nextContent = [&](std::string_view& text) {
        // Leading blanks are removed before the test, so an indented comment and a line of blanks
        // are skipped too. The text handed back starts at its first real character.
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
    // The first character outside the prefix letters should be the O of OFF. In "COFF" that is
    // position 1, equal to size - 3, and the file is accepted; in "XOFF" it is position 0 and the
    // file is refused.
    if (header.size() > 3 && header.find_first_not_of("STCNn4") < header.size() - 3)
        return fail(error, "unknown OFF variant");
    if (header.find('4') != std::string_view::npos || header.find('n') != std::string_view::npos)
        return fail(error, "only three-dimensional OFF files are read");
    // "N": a normal follows the coordinates on every vertex line.
    const bool lineNormals = header.find('N') != std::string_view::npos;
    // The counts may follow the keyword on its own line.
    LcObjTokenizer::skipBlanks(line);
    if (line.empty() && !nextContent(line))
        return fail(error, "the counts are missing");
    int64_t vertexCount = 0, faceCount = 0;
    // Only two counts are read. A number of edges after them is neither needed nor checked.
    if (!LcObjTokenizer::readInt(line, vertexCount) || !LcObjTokenizer::readInt(line, faceCount)
        || vertexCount < 0 || faceCount < 0)
        return fail(error, "bad counts");
    // Never reserve more than the bytes left can hold ("0 0 0" per vertex,
    // "3 0 0 0" per face, each with its line end).
    const uint64_t left = lines.bytesLeft();
    // A damaged header cannot cause a huge allocation: with 600 bytes left, at most 100 vertices
    // are believed. A face is allowed two bytes, as "0" with its line end is a line the parser
    // below accepts.
    if (uint64_t(vertexCount) > left / 6 || uint64_t(faceCount) > left / 2 || vertexCount > INT32_MAX)
        return fail(error, "the counts exceed what the file holds");
    // The content lines of the vertices and faces are found first (comments
    // and blank lines skipped), then parsed in parallel pieces.
    const size_t needed = size_t(vertexCount) + size_t(faceCount);
    // The views point into the caller's data and copy nothing, so that data must stay in place
    // until the faces are parsed.
    std::vector<std::string_view> content;
    content.reserve(needed);
    while (content.size() < needed && nextContent(line))
        content.push_back(line);
    // The lines ran out among the vertices, and the number of lines found is also the index of the
    // first vertex missing.
    if (content.size() < size_t(vertexCount))
        return fail(error, "vertex " + std::to_string(content.size()) + " cannot be read");
    if (content.size() < needed)
        return fail(error, "face " + std::to_string(content.size() - size_t(vertexCount)) + " cannot be read");
    mesh.positions.resize(size_t(vertexCount) * 3);
    if (lineNormals)
        mesh.normals.resize(size_t(vertexCount) * 3);
    std::atomic<bool> missingNormal{false};
    std::atomic<int64_t> badVertex{-1};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(vertexCount), 16384), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
        {
            // A copy of the view, because reading a number moves its start forward. The stored
            // line stays as it was.
            std::string_view text = content[i];
            float* p = &mesh.positions[3 * i];
            if (!LcObjTokenizer::readFloat(text, p[0]) || !LcObjTokenizer::readFloat(text, p[1])
                || !LcObjTokenizer::readFloat(text, p[2]))
            {
                int64_t expected = -1;
                // Only the first thread to get here replaces the -1. With several bad vertices,
                // the one named need not be the lowest.
                badVertex.compare_exchange_strong(expected, int64_t(i));
            }
            else if (lineNormals)
            {
                float* n = &mesh.normals[3 * i];
                if (!LcObjTokenizer::readFloat(text, n[0]) || !LcObjTokenizer::readFloat(text, n[1])
                    || !LcObjTokenizer::readFloat(text, n[2]))
                    missingNormal = true;
            }
        }
    });
    if (badVertex >= 0)
        return fail(error, "vertex " + std::to_string(badVertex.load()) + " cannot be read");
    // One vertex line without a complete normal discards the normals of all vertices, since the
    // list must cover every vertex or none.
    if (missingNormal)
        mesh.normals.clear();

    // Faces in pieces of their own, joined in order.
    const size_t pieceFaces = 65536;
    // Rounded up, so 65537 faces make two pieces and no faces make none.
    const size_t pieces = (size_t(faceCount) + pieceFaces - 1) / pieceFaces;
    std::vector<std::vector<int32_t>> pieceCorners(pieces), pieceSizes(pieces);
    std::vector<std::string> pieceErrors(pieces);
    tbb::parallel_for(size_t(0), pieces, [&](size_t piece) {
        const size_t first = piece * pieceFaces, last = std::min(size_t(faceCount), first + pieceFaces);
        for (size_t i = first; i < last; ++i)
        {
            std::string_view text = content[size_t(vertexCount) + i];
            int64_t n = 0;
            // Every index needs at least one character, so a count larger than the text left on
            // the line cannot be true. This refuses it before the loop starts.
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
                // OFF numbers its vertices from 0, so the value is stored as it stands once it is
                // in range.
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
    // Each piece stops at its own first bad face and the pieces are looked through in order, so
    // the lowest bad face is reported.
    for (const auto& message : pieceErrors)
        if (!message.empty())
            return fail(error, message);
    // The line list is no longer needed, and its memory is given back before the joined lists are
    // reserved.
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
        // Each size is added to the last start, so the list must already hold a first entry of 0
        // here.
        for (int32_t n : pieceSizes[piece])
            mesh.faceStarts.push_back(mesh.faceStarts.back() + uint32_t(n));
        // Each piece is released as soon as it is copied, which keeps the corners from being held
        // twice in full.
        std::vector<int32_t>().swap(pieceCorners[piece]);
    }
    finishLists(mesh);
    return true;
}

namespace
{
// A colour channel as a byte; float channels run from 0 to 1.
uint8_t colorChannel(double value, bool floating)
{
    if (floating)
        value *= 255.0;
    // Written as a negated test so that a value that is not a number also gives 0. A float channel
    // of 0.5 becomes 127.5 above and is cut to 127 below.
    if (!(value > 0))
        return 0;
    return value >= 255 ? 255 : uint8_t(value);
}
} // namespace

// The header decides which properties exist, then the vertex and face elements are read in file
// order. Each has a fast route for suitable layouts and a general one, and vertex indices are
// checked only after both elements are in.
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
    const int xyz[3] = {vertexDesc.findProperty("x"), vertexDesc.findProperty("y"), vertexDesc.findProperty("z")};
    // All three coordinates are required and must be single values, since a list property has no
    // fixed meaning as a coordinate.
    for (int p : xyz)
        if (p < 0 || vertexDesc.properties[size_t(p)].isList)
            return fail(error, "the vertices have no x, y and z");
    const int nxyz[3] = {vertexDesc.findProperty("nx"), vertexDesc.findProperty("ny"), vertexDesc.findProperty("nz")};
    bool withNormals = true;
    // Normals are used only when all three components are present as single values.
    for (int p : nxyz)
        withNormals = withNormals && p >= 0 && !vertexDesc.properties[size_t(p)].isList;
    const int rgb[3] = {vertexDesc.findProperty("red"), vertexDesc.findProperty("green"), vertexDesc.findProperty("blue")};
    bool withColors = false, floatColor[3] = {false, false, false};
    // One channel is enough to give the mesh colours. A channel the file lacks stays 0.
    for (int k = 0; k < 3; ++k)
        if (rgb[k] >= 0 && !vertexDesc.properties[size_t(rgb[k])].isList)
        {
            withColors = true;
            const LcPly::Scalar type = vertexDesc.properties[size_t(rgb[k])].type;
            floatColor[k] = type == LcPly::Scalar::Float32 || type == LcPly::Scalar::Float64;
        }
    if (vertexDesc.count > uint64_t(INT32_MAX))
        return fail(error, "too many vertices");
    LcPly::Record record;
    // Elements are read in file order, so the faces may come first; their
    // indices are checked once the vertex count is known to be really there.
    const int firstElement = faceElement >= 0 ? std::min(vertexElement, faceElement) : vertexElement;
    std::vector<uint32_t> faceSizes;
    std::vector<int64_t> faceItems;
    bool directFaces = false; // the faces went straight into the lists
    for (int pass = 0; pass < 2; ++pass)
    {
        // The first pass takes whichever element comes earlier and the second the other one.
        // Without a face element the second pass gets -1 and is skipped, so a file of points alone
        // is read without faces.
        const int element = pass == 0 ? firstElement : (firstElement == vertexElement ? faceElement : vertexElement);
        if (element < 0)
            continue;
        if (!parser.beginElement(element))
            return fail(error, parser.error());
        if (element == vertexElement)
        {
            const size_t count = size_t(vertexDesc.count);
            const char* records = nullptr;
            uint64_t fixedCount = 0;
            size_t recordBytes = 0;
            if (parser.takeFixedRecords(records, fixedCount, recordBytes))
            {
                // Binary records of scalars: converted in bulk, in parallel.
                mesh.positions.resize(3 * count);
                // Filled with zeros, as the loop below writes only the channels the file has.
                if (withColors)
                    mesh.colors.assign(3 * count, 0);
                if (withNormals)
                    mesh.normals.resize(3 * count);
                // Slots 0 to 2 are for the position, 3 to 5 for colour and 6 to 8 for the normal.
                // Slots of absent properties are never set, so the conversion loop must repeat the
                // same conditions.
                size_t offsets[9];
                LcPly::Scalar types[9];
                for (int k = 0; k < 3; ++k)
                {
                    offsets[k] = LcPlyParser::propertyOffset(vertexDesc, xyz[k]);
                    types[k] = vertexDesc.properties[size_t(xyz[k])].type;
                    if (rgb[k] >= 0)
                    {
                        offsets[3 + k] = LcPlyParser::propertyOffset(vertexDesc, rgb[k]);
                        types[3 + k] = vertexDesc.properties[size_t(rgb[k])].type;
                    }
                    if (withNormals)
                    {
                        offsets[6 + k] = LcPlyParser::propertyOffset(vertexDesc, nxyz[k]);
                        types[6 + k] = vertexDesc.properties[size_t(nxyz[k])].type;
                    }
                }
                // With every record the same size, record i starts at i * recordBytes, and the
                // blocks can be converted independently of one another.
                tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 16384), [&](const tbb::blocked_range<size_t>& r) {
                    for (size_t i = r.begin(); i != r.end(); ++i)
                    {
                        const char* at = records + i * recordBytes;
                        for (int k = 0; k < 3; ++k)
                            mesh.positions[3 * i + size_t(k)] = float(parser.decodeScalar(at + offsets[k], types[k]));
                        if (withColors)
                            for (int k = 0; k < 3; ++k)
                                if (rgb[k] >= 0)
                                    mesh.colors[3 * i + size_t(k)] =
                                        colorChannel(parser.decodeScalar(at + offsets[3 + k], types[3 + k]), floatColor[k]);
                        if (withNormals)
                            for (int k = 0; k < 3; ++k)
                                mesh.normals[3 * i + size_t(k)] = float(parser.decodeScalar(at + offsets[6 + k], types[6 + k]));
                    }
                });
                continue;
            }
            // The fast route can be refused for two reasons. A message means the data is bad; no
            // message means the layout does not suit it, and the records are read one at a time.
            if (!parser.error().empty())
                return fail(error, parser.error());
            mesh.positions.reserve(size_t(parser.countHint(element)) * 3);
            if (withColors)
                mesh.colors.reserve(size_t(parser.countHint(element)) * 3);
            for (size_t i = 0; i < count; ++i)
            {
                // The loop trusts the count in the header and relies on this call to report data
                // that ends early.
                if (!parser.readRecord(record))
                    return fail(error, parser.error());
                for (int k = 0; k < 3; ++k)
                    mesh.positions.push_back(float(record.scalar(xyz[k])));
                if (withColors)
                    for (int k = 0; k < 3; ++k)
                        mesh.colors.push_back(rgb[k] < 0 ? 0 : colorChannel(record.scalar(rgb[k]), floatColor[k]));
                if (withNormals)
                    for (int k = 0; k < 3; ++k)
                        mesh.normals.push_back(float(record.scalar(nxyz[k])));
            }
            continue;
        }
        const auto& faceDesc = parser.elements()[size_t(element)];
        // The list goes by either of two names, and the plural form is preferred when both are
        // there.
        int list = faceDesc.findProperty("vertex_indices");
        if (list < 0)
            list = faceDesc.findProperty("vertex_index");
        // Tested before the list property is demanded, so an empty face element without one is no
        // error.
        if (faceDesc.count == 0)
            continue;
        if (list < 0 || !faceDesc.properties[size_t(list)].isList)
            return fail(error, "the faces have no vertex_indices list");
        // On success both lists are filled directly and the slower route with its intermediate
        // 64-bit indices is not needed. As with the vertices, a refusal without a message only
        // means another route must be taken.
        if (parser.takeIndexLists(mesh.faceStarts, mesh.corners))
        {
            directFaces = true;
            continue;
        }
        if (!parser.error().empty())
            return fail(error, parser.error());
        faceSizes.reserve(size_t(parser.countHint(element)));
        faceItems.reserve(3 * size_t(parser.countHint(element)));
        if (!parser.readListColumn(list, faceSizes, faceItems))
            return fail(error, parser.error());
    }
    // By now the vertex element has been read in full, or the function would have returned with an
    // error.
    const int64_t vertexCount = int64_t(vertexDesc.count);
    if (directFaces)
    {
        // The indices are checked now that the vertex count is known.
        std::atomic<size_t> badCorner{SIZE_MAX};
        tbb::parallel_for(tbb::blocked_range<size_t>(0, mesh.corners.size(), 65536),
                          [&](const tbb::blocked_range<size_t>& r) {
                              for (size_t i = r.begin(); i != r.end(); ++i)
                                  if (mesh.corners[i] < 0 || mesh.corners[i] >= vertexCount)
                                  {
                                      // Lowers the shared value to the smallest bad corner. A
                                      // failed exchange loads the current value into expected, and
                                      // the loop ends as soon as another thread has stored a lower
                                      // one.
                                      size_t expected = badCorner.load();
                                      while (i < expected && !badCorner.compare_exchange_weak(expected, i))
                                      {
                                      }
                                      // The rest of the block has higher corner numbers and could
                                      // not lower the result. Other blocks still run, so the
                                      // lowest bad corner is found whatever the timing.
                                      return;
                                  }
                          });
        if (badCorner.load() != SIZE_MAX)
        {
            // Finds the first face that starts after the corner and steps back one. With starts 0,
            // 3, 7, 10 and corner 3, the search stops at the 7 in position 2, so the corner
            // belongs to face 1.
            const size_t face = size_t(std::upper_bound(mesh.faceStarts.begin(), mesh.faceStarts.end(),
                                                        uint32_t(badCorner.load()))
                                       - mesh.faceStarts.begin()) - 1;
            return fail(error, "face " + std::to_string(face) + " refers to a missing vertex");
        }
        finishLists(mesh);
        return true;
    }
    // Face starts have 32 bits, so the running sum below would wrap with more corners than this.
    if (faceItems.size() > size_t(UINT32_MAX))
        return fail(error, "the file is too large");
    mesh.faceStarts.resize(faceSizes.size() + 1);
    // A running sum of the sizes: 3, 4 and 3 give the starts 0, 3, 7 and 10.
    for (size_t f = 0; f < faceSizes.size(); ++f)
        mesh.faceStarts[f + 1] = mesh.faceStarts[f] + faceSizes[f];
    std::vector<uint32_t>().swap(faceSizes);
    mesh.corners.resize(faceItems.size());
    std::atomic<size_t> badCorner{SIZE_MAX};
    // The range check and the narrowing to 32 bits share one pass. An index is stored only after
    // it has passed, so the conversion cannot change its value.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, faceItems.size(), 65536), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
        {
            const int64_t v = faceItems[i];
            if (v < 0 || v >= vertexCount)
            {
                size_t expected = badCorner.load();
                while (i < expected && !badCorner.compare_exchange_weak(expected, i))
                {
                }
            }
            else
                mesh.corners[i] = int32_t(v);
        }
    });
    if (badCorner.load() != SIZE_MAX)
    {
        const size_t face = size_t(std::upper_bound(mesh.faceStarts.begin(), mesh.faceStarts.end(), uint32_t(badCorner.load()))
                                   - mesh.faceStarts.begin()) - 1;
        return fail(error, "face " + std::to_string(face) + " refers to a missing vertex");
    }
    finishLists(mesh);
    return true;
}

namespace
{
// Welds corners given by their coordinates' bits (x, y, z; the caller has
// made negative zero plain zero): writes each corner's vertex number to
// `vertexOf` and the vertices, in ascending x, y, z order (floats ordered
// as numbers, bits that are not numbers by their bit patterns), to
// `positions`.
// The corners are spread over buckets by a hash of their bits; each bucket
// merges its equal corners through a small table of its own, and only the
// distinct vertices are then sorted, a fraction of the corners on a closed
// surface (about one in six).
template <typename Bits>
void weldStlCorners(size_t cornerCount, const Bits& cornerBits, std::vector<float>& positions, int32_t* vertexOf)
{
    // Cleared before the early return, so that no corners give no vertices, whatever the list
    // held.
    positions.clear();
    if (cornerCount == 0)
        return;
    // The hash only spreads the corners. Equality is decided on the bits themselves and the
    // vertices are sorted at the end, so another hash would change the speed but not the result.
    auto hashOf = [](const uint32_t b[3]) {
        uint64_t h = uint64_t(b[0]) * 0x9E3779B97F4A7C15ull;
        h ^= uint64_t(b[1]) * 0xC2B2AE3D27D4EB4Full + (h >> 31);
        h ^= uint64_t(b[2]) * 0x165667B19E3779F9ull + (h >> 29);
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 32);
    };
    // At most 1024 buckets: scattering the corners to more places at once
    // misses the caches on nearly every store (a bucket of a dense scan
    // still fits its table in a core's cache).
    int bucketBits = 0;
    // Doubles the buckets until they average at most 2048 corners or the limit is reached. For
    // 10000 corners it stops at 3 bits, as 4 * 2048 is too few and 8 * 2048 is enough.
    while (bucketBits < 10 && (size_t(1) << bucketBits) * 2048 < cornerCount)
        ++bucketBits;
    const size_t bucketCount = size_t(1) << bucketBits;
    // The bucket comes from the top bits of the hash and the table slot from the low ones, so
    // corners of one bucket still spread over its table. Without bucket bits the shift would be by
    // 64, which is undefined.
    auto bucketOf = [&](uint64_t h) { return bucketBits == 0 ? size_t(0) : size_t(h >> (64 - bucketBits)); };
    // A chunk has at least 65536 corners, and there are never more than 128 chunks, which bounds
    // the table of places. A million corners make 16 chunks.
    const size_t chunkCorners = std::max<size_t>(size_t(1) << 16, (cornerCount + 127) / 128);
    const size_t chunkCount = (cornerCount + chunkCorners - 1) / chunkCorners;
    // Per chunk and bucket: the count, then where the chunk's corners of the
    // bucket go.
    std::vector<uint32_t> places(chunkCount * bucketCount, 0);
    tbb::parallel_for(size_t(0), chunkCount, [&](size_t chunk) {
        // Every chunk counts in a row of its own, so the threads never write to the same counter.
        uint32_t* row = &places[chunk * bucketCount];
        uint32_t bits[3];
        for (size_t i = chunk * chunkCorners, end = std::min(cornerCount, i + chunkCorners); i < end; ++i)
        {
            cornerBits(i, bits);
            ++row[bucketOf(hashOf(bits))];
        }
    });
    std::vector<size_t> bucketStart(bucketCount + 1, 0);
    {
        // Turns the counts into start places, going through all chunks of a bucket before the next
        // bucket. If chunk 0 counts 2 and 1 and chunk 1 counts 3 and 4, chunk 0 starts at 0 and 5,
        // chunk 1 at 2 and 6, and the buckets at 0 and 5.
        size_t at = 0;
        for (size_t b = 0; b < bucketCount; ++b)
        {
            bucketStart[b] = at;
            for (size_t chunk = 0; chunk < chunkCount; ++chunk)
            {
                const uint32_t count = places[chunk * bucketCount + b];
                places[chunk * bucketCount + b] = uint32_t(at);
                at += count;
            }
        }
        bucketStart[bucketCount] = at;
    }
    struct Entry
    {
        uint32_t bits[3];
        uint32_t corner;  // later: the vertex number of a distinct entry
    };
    // Every entry is written below: a plain block, not a zeroed vector.
    std::unique_ptr<Entry[]> entries(new Entry[cornerCount]);
    lcAdviseLargePages(entries.get(), cornerCount * sizeof(Entry));
    // The chunk limits and the hash must be the same as in the counting pass. Then each chunk
    // fills exactly the places counted for it, and every entry is written once without a lock.
    tbb::parallel_for(size_t(0), chunkCount, [&](size_t chunk) {
        uint32_t* row = &places[chunk * bucketCount];
        for (size_t i = chunk * chunkCorners, end = std::min(cornerCount, i + chunkCorners); i < end; ++i)
        {
            Entry e;
            cornerBits(i, e.bits);
            e.corner = uint32_t(i);
            entries[row[bucketOf(hashOf(e.bits))]++] = e;
        }
    });
    std::vector<uint32_t>().swap(places);
    // Each bucket moves its distinct entries to its front and points every
    // corner at the distinct entry of its bits (as an entry number).
    std::vector<uint32_t> distinct(bucketCount);
    // Each thread keeps one table and reuses its memory for all the buckets it handles.
    tbb::enumerable_thread_specific<std::vector<uint32_t>> tables;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, bucketCount, 4), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<uint32_t>& table = tables.local();
        for (size_t b = r.begin(); b != r.end(); ++b)
        {
            const size_t first = bucketStart[b], count = bucketStart[b + 1] - first;
            // A power of two lets the mask replace a division, and at least twice the count leaves
            // half the slots free, so the search below always ends. 100 corners get 256 slots.
            size_t tableSize = 16;
            while (tableSize < 2 * count)
                tableSize *= 2;
            // Also wipes what the previous bucket left behind in the thread's table.
            table.assign(tableSize, 0);  // entry number + 1; 0: free
            const size_t mask = tableSize - 1;
            size_t kept = 0;
            for (size_t i = first; i < first + count; ++i)
            {
                const Entry e = entries[i];
                size_t slot = size_t(hashOf(e.bits)) & mask;
                for (;; slot = (slot + 1) & mask)
                {
                    const uint32_t held = table[slot];
                    if (held == 0)
                    {
                        // The front position never passes i, so no entry is overwritten before it
                        // has been read.
                        const size_t at = first + kept++;
                        table[slot] = uint32_t(at + 1);
                        std::memcpy(entries[at].bits, e.bits, sizeof e.bits);
                        // For now this is an entry number and not yet the vertex number. Each
                        // corner occurs in one entry only, so two threads never write the same
                        // place.
                        vertexOf[e.corner] = int32_t(at);
                        break;
                    }
                    if (std::memcmp(entries[held - 1].bits, e.bits, sizeof e.bits) == 0)
                    {
                        vertexOf[e.corner] = int32_t(held - 1);
                        break;
                    }
                }
            }
            distinct[b] = uint32_t(kept);
        }
    });
    // The distinct entries in coordinate order: their ranks are the vertex
    // numbers.
    struct Ordered
    {
        // With x in the upper half and y in the lower, one comparison settles the order of both.
        uint64_t xy;
        uint32_t z;
        uint32_t entry;
    };
    // Maps float bits to unsigned numbers in the same order. 1.0 (3F800000) becomes BF800000, -1.0
    // (BF800000) becomes 407FFFFF and -2.0 (C0000000) becomes 3FFFFFFF, so larger negatives come
    // first.
    auto ordered = [](uint32_t bits) { return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u); };
    std::vector<size_t> distinctStart(bucketCount + 1, 0);
    // The distinct entries sit at the front of each bucket with gaps behind them. These sums give
    // their places in a list without gaps.
    for (size_t b = 0; b < bucketCount; ++b)
        distinctStart[b + 1] = distinctStart[b] + distinct[b];
    const size_t vertexCount = distinctStart[bucketCount];
    std::unique_ptr<Ordered[]> order(new Ordered[vertexCount]);
    lcAdviseLargePages(order.get(), vertexCount * sizeof(Ordered));
    tbb::parallel_for(tbb::blocked_range<size_t>(0, bucketCount, 16), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t b = r.begin(); b != r.end(); ++b)
            for (size_t j = 0; j < distinct[b]; ++j)
            {
                const size_t at = bucketStart[b] + j;
                const uint32_t* bits = entries[at].bits;
                order[distinctStart[b] + j] = {uint64_t(ordered(bits[0])) << 32 | ordered(bits[1]), ordered(bits[2]),
                                               uint32_t(at)};
            }
    });
    // Different bits always give different keys, so there are no ties and the parallel sort has
    // only one possible outcome.
    tbb::parallel_sort(order.get(), order.get() + vertexCount, [](const Ordered& a, const Ordered& b) {
        return a.xy != b.xy ? a.xy < b.xy : a.z < b.z;
    });
    positions.reserve(3 * vertexCount);
    lcAdviseLargePages(positions.data(), 3 * vertexCount * sizeof(float));
    positions.resize(3 * vertexCount);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, vertexCount, 16384), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t v = r.begin(); v != r.end(); ++v)
        {
            // Reuses the corner field of each distinct entry for its final vertex number. The
            // original corner is no longer needed, as vertexOf already points to the entry.
            Entry& e = entries[order[v].entry];
            std::memcpy(&positions[3 * v], e.bits, sizeof e.bits);
            e.corner = uint32_t(v);
        }
    });
    order.reset();
    // Replaces each entry number by the vertex number stored there. This must wait until the loop
    // above has numbered every entry.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cornerCount, 65536), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c != r.end(); ++c)
            vertexOf[c] = int32_t(entries[size_t(vertexOf[c])].corner);
    });
}
} // namespace

// Both kinds of file are reduced to one function that gives the bits of a numbered corner, and the
// weld needs nothing else. Every facet stays a face of three corners in file order.
bool lcReadStl(const char* data, size_t size, LcPolygonLists& mesh, std::string& error)
{
    mesh.clear();
    // A binary file's corners are taken straight from its bytes; an ASCII
    // file is read into facets first.
    std::vector<LcStlFacet> facets;
    uint32_t binaryFacets = 0;
    const bool binary = lcBinaryStlFacetCount(data, size, binaryFacets);
    LcStlReadNotes notes;
    if (!binary && !readStlStream(data, size, facets, &notes))
        return fail(error, "not a readable STL file");
    const size_t facetCount = binary ? size_t(binaryFacets) : facets.size();
    // Corner and vertex numbers are kept in 32 signed bits, and there are three corners to a
    // facet.
    if (facetCount > size_t(INT32_MAX) / 3)
        return fail(error, "the file is too large");
    if (notes.shortFacets > 0)
        mesh.warnings.push_back(std::to_string(notes.shortFacets)
                                + " facets with fewer than three corners, their missing corners at the origin");
    // Exact weld: equal corners merged, the merged vertices numbered in
    // ascending x, y, z order. Zero and negative zero are equal and weld; a
    // coordinate that is not a number is compared by its bits (such corners
    // are left out afterwards).
    const size_t cornerCount = 3 * facetCount;
    auto cornerBits = [&](size_t corner, uint32_t bits[3]) {
        const size_t f = corner / 3, c = corner % 3;
        for (int k = 0; k < 3; ++k)
        {
            uint32_t value;
            if (binary)
            {
                // Skips the 84 bytes before the facets, 50 for each earlier facet and the 12 of
                // its normal. For facet 1, corner 2 and k = 1 the offset is 84 + 50 + 12 + 24 + 4
                // = 174. Joining single bytes works at any alignment and on any byte order.
                const auto* p = reinterpret_cast<const unsigned char*>(data + 84 + 50 * f + 12 + 12 * c + 4 * size_t(k));
                value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            }
            else
                std::memcpy(&value, &facets[f].corners[c][k], 4);
            bits[k] = value == 0x80000000u ? 0u : value;
        }
    };
    mesh.corners.reserve(cornerCount);
    lcAdviseLargePages(mesh.corners.data(), cornerCount * sizeof(int32_t));
    mesh.corners.resize(cornerCount);
    // Reads the corners through cornerBits, so the facets of an ASCII file may be released only
    // after this call.
    weldStlCorners(cornerCount, cornerBits, mesh.positions, mesh.corners.data());
    std::vector<LcStlFacet>().swap(facets);
    mesh.faceStarts.resize(cornerCount / 3 + 1);
    // Entries run 0, 3, 6 and so on, one more than there are facets, so a file without facets
    // still gets the single entry 0.
    for (size_t f = 0; f < mesh.faceStarts.size(); ++f)
        mesh.faceStarts[f] = uint32_t(3 * f);
    finishLists(mesh);
    return true;
}

// Picks the reader by the file's suffix in any letter case. The opened bytes are held until the
// reader returns, as it parses straight from them.
bool lcReadPolygonFile(const QString& path, LcPolygonLists& mesh, std::string& error)
{
    LcFileBytes bytes;
    if (!bytes.open(path))
        return fail(error, "cannot open the file: " + bytes.error());
    // The last dot of the whole path counts. Without one the suffix is empty and the format
    // unknown.
    const int dot = path.lastIndexOf('.');
    const QString suffix = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    // The call leaves out keepNormals, so the default of its declaration applies.
    if (suffix == QLatin1String("obj"))
        return lcReadObj(bytes.data(), bytes.size(), mesh, error);
    if (suffix == QLatin1String("off"))
        return lcReadOff(bytes.data(), bytes.size(), mesh, error);
    if (suffix == QLatin1String("ply"))
        return lcReadPly(bytes.data(), bytes.size(), mesh, error);
    if (suffix == QLatin1String("stl"))
        return lcReadStl(bytes.data(), bytes.size(), mesh, error);
    return fail(error, "unknown file format");
}

// Puts the calling thread into the "C" locale, where the decimal separator is a point, and
// remembers the locale it had. Other threads are not affected.
LcCLocaleScope::LcCLocaleScope()
{
    // Created once on first use, shared by every scope and never released, so no scope can end
    // while another still needs it.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // If the locale could not be created, the thread keeps the one it has.
    if (cLocale)
        previous = uselocale(cLocale);
}

// Restores the locale of the thread it runs on, so a scope must end on the thread where it began.
// Nested scopes have to end in reverse order.
LcCLocaleScope::~LcCLocaleScope()
{
    if (previous)
        uselocale(static_cast<locale_t>(previous));
}

// Closes the file in every case, so the caller must not use or close it again. Without a file the
// result is false.
bool lcFinishWrite(std::FILE* file)
{
    if (!file)
        return false;
    // Buffered data may reach the disk only now, so a full disk can show up as late as this. The
    // error flag also catches a write that failed earlier without being noticed.
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    // Kept as a statement of its own so that the file is closed even when the flush has failed.
    // Closing can fail too, and that also makes the result false.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
