#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Polygon meshes read from OBJ, OFF and PLY files, as flat lists: positions,
// texture coordinates and one corner list per face (0-based indices, every
// index checked against the file's own element counts). Faces of any corner
// count are kept as the file gives them, faces of fewer than three corners
// included; turning them into the caller's mesh is the caller's step.
struct LcPolygonLists
{
    std::vector<float> positions;      // x, y, z per vertex
    std::vector<float> texCoords;      // u, v per texture coordinate (OBJ)
    std::vector<uint32_t> faceStarts{0};  // face i: corners [faceStarts[i], faceStarts[i + 1])
    std::vector<int32_t> corners;      // vertex index per corner
    // Parallel to `corners` when some face has texture indices; -1 for the
    // corners of faces without them. A face has them for all corners or none.
    std::vector<int32_t> cornerTexCoords;

    size_t vertexCount() const { return positions.size() / 3; }
    size_t texCoordCount() const { return texCoords.size() / 2; }
    size_t faceCount() const { return faceStarts.size() - 1; }
    uint32_t faceSize(size_t face) const { return faceStarts[face + 1] - faceStarts[face]; }
    bool faceHasTexCoords(size_t face) const
    {
        return !cornerTexCoords.empty() && faceSize(face) > 0 && cornerTexCoords[faceStarts[face]] >= 0;
    }
    void clear() { *this = LcPolygonLists(); }
};

// Each reader fills `mesh` (replacing it) and returns true, or returns false
// with a one-line reason in `error` and `mesh` in an unspecified state (read
// into a temporary when the old content matters).
bool lcReadObj(const char* data, size_t size, LcPolygonLists& mesh, std::string& error);
bool lcReadOff(const char* data, size_t size, LcPolygonLists& mesh, std::string& error);
bool lcReadPly(const char* data, size_t size, LcPolygonLists& mesh, std::string& error);
// By path (regular files only) and by the lower-case suffix "obj", "off" or "ply".
bool lcReadPolygonFile(const QString& path, LcPolygonLists& mesh, std::string& error);

// Runs a block of printf-style writing in the "C" locale, whatever the
// process locale is, so decimals keep their point.
class LcCLocaleScope
{
public:
    LcCLocaleScope();
    ~LcCLocaleScope();
    LcCLocaleScope(const LcCLocaleScope&) = delete;
    LcCLocaleScope& operator=(const LcCLocaleScope&) = delete;

private:
    void* previous = nullptr;
};

// Closes a C file opened for writing and reports whether everything reached
// it: false when an earlier write failed or the close fails.
bool lcFinishWrite(std::FILE* file);
