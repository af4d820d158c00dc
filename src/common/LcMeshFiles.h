#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Polygon meshes read from OBJ, OFF, PLY and STL files, as flat lists:
// positions, texture coordinates and one corner list per face (0-based
// indices, every index checked against the file's own element counts). These
// are the only parsers of the four formats; reference and editable meshes
// both read through them. Faces of any corner count are kept as the file
// gives them, faces of fewer than three corners included; turning them into
// the caller's mesh is the caller's step.
//
// Rules every reader applies the same way: a vertex with a coordinate that
// is not a finite number is left out together with every face that uses it,
// and faces of fewer than three corners are counted; both end up as lines in
// `warnings` for the caller's log.
struct LcPolygonLists
{
    std::vector<float> positions;      // x, y, z per vertex
    std::vector<float> texCoords;      // u, v per texture coordinate (OBJ)
    std::vector<uint32_t> faceStarts{0};  // face i: corners [faceStarts[i], faceStarts[i + 1])
    std::vector<int32_t> corners;      // vertex index per corner
    // Parallel to `corners` when some face has texture indices; -1 for the
    // corners of faces without them. A face has them for all corners or none.
    std::vector<int32_t> cornerTexCoords;
    // Vertex colours, red, green and blue per entry: one per vertex from a
    // PLY file with colour properties; from an OBJ file the "#MRGB" colours
    // in file order (the caller decides whether their count fits).
    std::vector<uint8_t> colors;
    // Vertex normals, x, y, z per vertex, from a PLY file with "nx", "ny"
    // and "nz"; empty otherwise.
    std::vector<float> normals;
    // OBJ groups: when the file has "g" lines, the group of every face as an
    // index into groupNames, whose first entry is "world" (the faces before
    // the first "g" line). Both empty otherwise.
    std::vector<uint32_t> faceGroups;
    std::vector<std::string> groupNames;
    // Vertex normals the file lists (OBJ "vn" lines); counted always, kept
    // only when the reader is asked for them (a custom bake cage):
    // objNormals holds x, y, z per "vn" line as written (not normalised),
    // cornerNormals, parallel to `corners` when some face gives normal
    // indices, the 0-based normal of each corner, -1 where a corner has none
    // or names a normal the file does not have.
    size_t normalCount = 0;
    std::vector<float> objNormals;
    std::vector<int32_t> cornerNormals;
    // What was read but left out or doubtful, one line each.
    std::vector<std::string> warnings;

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
// keepNormals: fill objNormals and cornerNormals (see above).
bool lcReadObj(const char* data, size_t size, LcPolygonLists& mesh, std::string& error, bool keepNormals = false);
bool lcReadOff(const char* data, size_t size, LcPolygonLists& mesh, std::string& error);
bool lcReadPly(const char* data, size_t size, LcPolygonLists& mesh, std::string& error);
// STL facets become triangles over shared vertices: exactly equal corners
// are merged (vertices in ascending x, y, z order).
bool lcReadStl(const char* data, size_t size, LcPolygonLists& mesh, std::string& error);
// By path (regular files only) and by the lower-case suffix "obj", "off",
// "ply" or "stl".
bool lcReadPolygonFile(const QString& path, LcPolygonLists& mesh, std::string& error);

// Faces that name one vertex more than once (an OBJ "f 1 2 2 3", a pinched
// outline) break the editable mesh's rule that a face's corners are
// distinct. Each such face is cut at its repeated vertices into the loops it
// walks: a repeat next to itself just drops out ("1 2 2 3" becomes the
// triangle 1 2 3), a pinched outline becomes its separate loops, and loops of
// fewer than three corners (zero area) are left out. Texture, normal and
// group entries follow their corners. Faces without repeats are untouched.
struct LcRepeatedCornerCounts
{
    size_t mended = 0;   // faces that had a repeated vertex
    size_t skipped = 0;  // of those, faces that left no loop of three corners
};
LcRepeatedCornerCounts lcSplitRepeatedCorners(LcPolygonLists& mesh);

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
