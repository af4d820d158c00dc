#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A small ASCII FBX 7.4 writer: one model node per mesh under the scene
// root, each with its control points, its polygons and optionally one UV set
// mapped by polygon vertex and indexed to a direct array. Files it writes
// are read by Assimp's FBX importer. Numbers are written in their shortest
// exact form in the C locale.

struct LcFbxWriterMesh
{
    std::string nodeName;
    std::string meshName;
    std::vector<double> controlPoints;      // x, y, z per control point
    std::vector<int32_t> polygonSizes;      // corners per polygon (3 or more)
    std::vector<int32_t> polygonVertices;   // control-point index per corner
    std::string uvSetName = "UVSet1";
    std::vector<double> uvs;                // u, v per entry; empty: no UV set
    std::vector<int32_t> uvIndices;         // one per corner, into uvs
    double translation[3] = {0, 0, 0};
    double rotation[3] = {0, 0, 0};
    double scaling[3] = {1, 1, 1};
};

struct LcFbxWriterScene
{
    std::vector<LcFbxWriterMesh> meshes;
    // Axis metadata written into the global settings (Y up, Z front,
    // right-handed by default; axis 0 = X, 1 = Y, 2 = Z).
    int upAxis = 1;
    int upAxisSign = 1;
    int frontAxis = 2;
    int frontAxisSign = 1;
    int coordAxis = 0;
    int coordAxisSign = 1;
};

// Writes the scene; false with `error` set when the file cannot be opened
// (only regular files are written), a mesh is inconsistent or a write or
// the close fails.
bool lcWriteFbxAscii(const std::string& utf8Path, const LcFbxWriterScene& scene, std::string* error);
