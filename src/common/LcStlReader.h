#pragma once

#include <Eigen/Core>
#include <QString>

#include <cstddef>
#include <cstdio>
#include <vector>

// STL reading, binary and ASCII. Both entry points deliver unshared corners:
// every facet contributes three vertex rows of its own (row 3k + c is corner
// c of facet k, face row k is 3k, 3k + 1, 3k + 2); merging equal corners is
// the caller's step. Values the file does not give stay 0.
//
// A file starting with the five bytes "solid" is ASCII unless its size is 84
// plus a positive multiple of 50; every other file is binary (little-endian,
// 80-byte header, facet count, 50 bytes per facet). A binary file shorter
// than its count declares, ASCII text breaking the grammar and ASCII text
// ending inside a facet fail, leaving the output matrices as they were.
// Only the two grammar errors of the solid structure print a line on
// standard output ("Parse ascii stream throw", "Parse ascii solid throw").

using LcStlVertices = Eigen::MatrixXf;
using LcStlFaces = Eigen::MatrixXi;

struct LcStlFacet
{
    float normal[3] = {0, 0, 0};
    float corners[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

// What a read accepted but the caller should hear about.
struct LcStlReadNotes
{
    // ASCII facets with fewer than three "vertex" lines (the missing corners
    // stay at the origin).
    size_t shortFacets = 0;
};

// Detects the kind and appends the file's facets to `facets`; on failure
// `facets` is left as it was. Blank lines inside a solid are passed over.
// A binary STL file's facets lie at data + 84, 50 bytes each (a normal,
// three corners, an attribute word): their count, or false when the bytes
// are an ASCII file or too short for the count they give.
bool lcBinaryStlFacetCount(const char* data, size_t size, uint32_t& count);
// One little-endian float of a binary STL file.
float lcStlFloat(const char* bytes);

bool readStlStream(const char* data, size_t size, std::vector<LcStlFacet>& facets,
                   LcStlReadNotes* notes = nullptr);

// Reads a regular file by path. On success the matrices are replaced; the
// normal matrix has one row per corner (three equal rows per facet).
bool loadStlMeshFromPath(const QString& path, LcStlVertices& vertices, LcStlFaces& faces,
                         LcStlVertices& normals);

// Reads an open C file from its start and closes it in every case. Returns
// 0 on success (normals: one row per facet), 1 when the file cannot be read.
int loadStlMesh(std::FILE* file, LcStlVertices& vertices, LcStlFaces& faces, LcStlVertices& normals);
