#pragma once

// Small bake meshes shared by the bake tests: a working state filled the way
// the gathering fills it, with every log line kept.

#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

struct BakeLog
{
    std::vector<std::string> lines;
    std::vector<std::string> alerts;

    void attach(LcBakeState& state)
    {
        state.report.log = [this](const std::string& s) { lines.push_back(s); };
        state.report.alert = [this](const std::string& s) { alerts.push_back(s); };
    }
    size_t count(const std::string& line) const { return size_t(std::count(lines.begin(), lines.end(), line)); }
    bool has(const std::string& line) const { return count(line) > 0; }
};

// A bake mesh given by positions, texture coordinates and faces whose corners
// name (vertex, texture coordinate); vertex normals are given per vertex
// (normal index = vertex index), texCoordVertex as the gathering builds it.
struct BakeMesh
{
    std::vector<Point3> positions;
    std::vector<Point3> normals;  // per vertex
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::vector<std::array<int, 2>>> faces;

    void fill(LcBakeState& s) const
    {
        s.vertices = positions;
        s.vertexNormals = normals;
        s.texCoords.clear();
        for (const auto& t : uvs)
            s.texCoords.insert(s.texCoords.end(), {t[0], t[1]});
        s.faces.clear();
        s.texCoordVertex.assign(uvs.size(), 0);
        for (const auto& f : faces)
        {
            LcBakeFace face;
            face.cornerCount = int(f.size());
            for (size_t c = 0; c < f.size() && c < 4; ++c)
            {
                face.vertexIndex[c] = f[c][0];
                face.texCoordIndex[c] = f[c][1];
                face.normalIndex[c] = f[c][0];
                s.texCoordVertex[size_t(f[c][1])] = f[c][0];
            }
            s.faces.push_back(face);
        }
    }
};

// The unit quad in the xy-plane, normal +z, texture coordinates (x, y), or
// (-x, y) when mirrored.
inline BakeMesh planarQuad(bool mirrorU = false)
{
    BakeMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.normals.assign(4, Point3(0, 0, 1));
    for (const Point3& p : m.positions)
        m.uvs.push_back({mirrorU ? -p.x : p.x, p.y});
    m.faces = {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
    return m;
}
