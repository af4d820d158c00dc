/*
 * Builds a table of small mesh files as in-memory text, each row paired with the outcome a reader
 * must produce. The helper functions supply the OBJ vertices and the STL framing, and
 * readerCases() joins these with fragments of its own into complete files. Nothing here touches
 * the disk or runs a reader; a test takes the rows and does both.
 */
#pragma once

// Small files that every mesh reader must get right, shared by the tests of
// the reference-mesh and the editable-mesh import: each names what a load
// must give (vertices, triangles after splitting, total triangle area) or
// the text a refusal or warning logs.

#include <QByteArray>

#include <cstdint>
#include <vector>

// Rows are filled by position, so a field added or moved here shifts the values in every row of
// the table. A load can succeed and still name a log text, when bad parts are dropped and the rest
// is kept; rows that must be refused carry zeros for the counts and the area.
struct ReaderCase
{
    const char* name;
    const char* fileName;  // the suffix picks the reader
    QByteArray content;
    bool loads;
    // Counted after the load: corners at the same place in an STL are one vertex, and vertices
    // with non-finite coordinates are gone.
    uint32_t vertices;
    uint32_t triangles;  // faces of n corners count n - 2
    double area;
    const char* logged;  // a part of a log line, or null
};

// Has no face line, so a row adds its own, and the next vertex appended becomes number 4.
inline QByteArray readerCaseTriangle()
{
    return "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
}

// The facets must end with a newline, or the closing keyword would run into their last line.
inline QByteArray readerCaseAsciiStl(const QByteArray& facets)
{
    return "solid s\n" + facets + "endsolid s\n";
}

inline QByteArray readerCaseFacet(const char* a, const char* b, const char* c)
{
    QByteArray text = "facet normal 0 0 1\nouter loop\n";
    // A null corner writes no vertex line, which is how a facet with too few corners is made.
    for (const char* v : {a, b, c})
        if (v)
            text += QByteArray("vertex ") + v + "\n";
    return text + "endloop\nendfacet\n";
}

inline std::vector<ReaderCase> readerCases()
{
    const QByteArray tri = readerCaseTriangle();
    // A U-shaped octagon, 3 x 3 with a 1 x 2 notch: area 7. A fan from its
    // first corner covers 11 (triangles overlap and leave the outline).
    const QByteArray uShape = "v 0 0 0\nv 3 0 0\nv 3 3 0\nv 2 3 0\nv 2 1 0\nv 1 1 0\nv 1 3 0\nv 0 3 0\n";
    // The header is kept in pieces so that a row can declare the faces before the vertices; each
    // row adds end_header and then its data in the order declared.
    const QByteArray plyHead = "ply\nformat ascii 1.0\n";
    const QByteArray plyVertex = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    const QByteArray plyFace = "element face 1\nproperty list uchar int vertex_indices\n";
    // In the relative-index row the same face text means corners 1 2 3 after three vertices and 4
    // 5 6 after six, hence two triangles and area 1.0. In the byte-order mark row the extra vertex
    // at z = 2 exposes a lost first line: the face would then give 3 vertices and area 1.5 instead
    // of 4 and 0.5.
    return {
        {"concave polygon", "u.obj", uShape + "f 1 2 3 4 5 6 7 8\n", true, 8, 6, 7.0, nullptr},
        {"concave polygon, reversed", "ur.obj", uShape + "f 8 7 6 5 4 3 2 1\n", true, 8, 6, 7.0, nullptr},
        {"concave polygon off", "u.off",
         "OFF\n8 1 0\n0 0 0\n3 0 0\n3 3 0\n2 3 0\n2 1 0\n1 1 0\n1 3 0\n0 3 0\n8 0 1 2 3 4 5 6 7\n", true, 8, 6, 7.0,
         nullptr},
        {"convex pentagon", "p.obj", "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 1 2 0\nv -1 1 0\nf 1 2 3 4 5\n", true, 5, 3, 5.0,
         nullptr},
        {"off comments before the keyword", "c.off", "# made by hand\n\n# two lines\nOFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         true, 3, 1, 0.5, nullptr},
        {"off counts on the keyword line", "l.off", "OFF 3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", true, 3, 1, 0.5, nullptr},
        {"four-dimensional off", "f.off", "4OFF\n3 1 0\n0 0 0 1\n1 0 0 1\n0 1 0 1\n3 0 1 2\n", false, 0, 0, 0,
         "only three-dimensional"},
        {"obj relative indices", "r.obj", tri + "f -3 -2 -1\nv 5 5 0\nv 6 5 0\nv 5 6 0\nf -3 -2 -1\n", true, 6, 2, 1.0,
         nullptr},
        {"obj relative index before the first vertex", "rb.obj", tri + "f -4 -2 -1\n", false, 0, 0, 0,
         "refers to vertex"},
        {"obj leading blanks", "b.obj", "  v 0 0 0\n\tv 1 0 0\n v 0 1 0\n \t f 1 2 3\n", true, 3, 1, 0.5, nullptr},
        {"obj normal index out of range", "n.obj", tri + "vn 0 0 1\nf 1//7 2//7 3//7\n", true, 3, 1, 0.5, nullptr},
        {"obj byte-order mark", "bom.obj", "\xEF\xBB\xBF" + tri + "v 0 0 2\nf 1 2 3\n", true, 4, 1, 0.5, nullptr},
        {"obj point cloud", "pc.obj", tri, true, 3, 0, 0.0, nullptr},
        {"obj truncated last face", "t.obj", tri + "v 1 1 0\nf 1 2 3\nf 2 4", true, 4, 1, 0.5,
         "1 faces with fewer than three corners are left out"},
        {"obj not-a-number coordinate", "nan.obj", tri + "v nan 0 1\nv 1 1 0\nf 1 2 3\nf 2 5 4\nf 2 5 3\n", true, 4, 2,
         1.0, "1 vertices with coordinates that are not finite numbers are left out, with their 1 faces"},
        {"off not-a-number coordinate", "nan.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\nnan 0 1\n3 0 1 2\n3 1 3 2\n", true,
         3, 1, 0.5, "1 vertices with coordinates that are not finite numbers"},
        {"ply face element before the vertex element", "ff.ply",
         plyHead + plyFace + plyVertex + "end_header\n3 0 1 2\n0 0 0\n1 0 0\n0 1 0\n", true, 3, 1, 0.5, nullptr},
        {"ply not-a-number coordinate", "nan.ply",
         plyHead + "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n" + plyFace
             + "end_header\n0 0 0\n1 0 0\n0 1 0\nnan 0 1\n3 0 1 3\n",
         true, 3, 0, 0.0, "1 vertices with coordinates that are not finite numbers"},
        {"stl blank lines inside the solid", "bl.stl",
         "solid s\n\n" + readerCaseFacet("0 0 0", "1 0 0", "0 1 0") + "\n\n" + readerCaseFacet("1 0 0", "1 1 0", "0 1 0")
             + "endsolid s\n",
         true, 4, 2, 1.0, nullptr},
        {"stl facet with two corners", "two.stl", readerCaseAsciiStl(readerCaseFacet("1 0 0", "0 1 0", nullptr)), true, 3,
         1, 0.5, "1 facets with fewer than three corners"},
        {"stl not-a-number corner", "nan.stl",
         readerCaseAsciiStl(readerCaseFacet("0 0 0", "1 0 0", "0 1 0") + readerCaseFacet("nan 0 0", "1 0 0", "0 1 0")),
         true, 3, 1, 0.5, "1 vertices with coordinates that are not finite numbers are left out, with their 1 faces"},
    };
}
