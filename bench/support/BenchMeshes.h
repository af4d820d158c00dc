/*
 * Builds indexed triangle meshes in memory, from a file or from formulas, all in the one Mesh
 * layout. A mesh from readObj or uvSphere can be passed to subdivide, which leaves its input alone
 * and returns a new mesh with four times the triangles, so calls can be chained for larger sizes.
 * Vertices are shared through their indices, and both generators take care not to duplicate them,
 * so a closed surface stays closed.
 */
#pragma once

// Inputs shared by the benchmarks, made at bench time: the Stanford bunny of
// glmark2-data read from OBJ, midpoint refinement and a UV sphere. Plain
// triangle arrays; nothing here links the program libraries.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench
{

// Where glmark2-data puts the bunny (69,666 triangles, closed).
inline const char* defaultBunnyPath() { return "/usr/share/glmark2/models/bunny.obj"; }

struct Mesh
{
    // Three floats x, y, z per vertex, so vertex v starts at 3 * v.
    std::vector<float> positions;
    // Three zero-based vertex indices per triangle, in winding order.
    std::vector<uint32_t> faces;
    uint32_t vertexCount() const { return uint32_t(positions.size() / 3); }
    uint32_t triangleCount() const { return uint32_t(faces.size() / 3); }
};

// Expects an empty mesh, since positive indices count from its first vertex. On false the mesh
// keeps whatever was appended before the stop.
inline bool readObj(const char* path, Mesh& mesh)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "v")
        {
            float x, y, z;
            s >> x >> y >> z;
            mesh.positions.insert(mesh.positions.end(), {x, y, z});
        }
        else if (tag == "f")
        {
            std::vector<long> corners;
            std::string item;
            // Only the position index before the first slash is kept: "7/2/5" gives 7.
            while (s >> item)
                corners.push_back(std::stol(item.substr(0, item.find('/'))));
            // Polygons become a fan around their first corner: 1 2 3 4 gives 1 2 3 and 1 3 4.
            for (size_t k = 1; k + 1 < corners.size(); ++k)
                for (long c : {corners[0], corners[k], corners[k + 1]})
                {
                    const long n = long(mesh.vertexCount());
                    // Indices start at 1, and negative ones count back from the vertices read so
                    // far: with n = 8, 1 gives 0 and -1 gives 7. An index of 0 gives -1 and is
                    // rejected below.
                    const long index = c < 0 ? n + c : c - 1;
                    if (index < 0 || index >= n)
                        return false;
                    mesh.faces.push_back(uint32_t(index));
                }
        }
    }
    return !mesh.faces.empty();
}

// Splits every triangle into four at its edge midpoints; onSphere pushes the
// new points out to the unit sphere.
inline Mesh subdivide(const Mesh& in, bool onSphere)
{
    Mesh out;
    out.positions = in.positions;
    std::unordered_map<uint64_t, uint32_t> midpoints;
    midpoints.reserve(in.faces.size() * 2);
    auto midpoint = [&](uint32_t a, uint32_t b) {
        // The smaller index goes in the high half, so edge 5-2 and edge 2-5 share one key and
        // neighbouring triangles get the same midpoint.
        const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
        auto it = midpoints.find(key);
        if (it != midpoints.end())
            return it->second;
        float p[3];
        for (int i = 0; i < 3; ++i)
            p[i] = 0.5f * (out.positions[3 * size_t(a) + i] + out.positions[3 * size_t(b) + i]);
        if (onSphere)
        {
            const float l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            for (float& x : p)
                x /= l;
        }
        const uint32_t index = out.vertexCount();
        out.positions.insert(out.positions.end(), {p[0], p[1], p[2]});
        midpoints.emplace(key, index);
        return index;
    };
    for (size_t f = 0; f < in.faces.size(); f += 3)
    {
        const uint32_t a = in.faces[f], b = in.faces[f + 1], c = in.faces[f + 2];
        const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        // Three corner triangles, then the middle one, each wound like the original.
        out.faces.insert(out.faces.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    return out;
}

// A UV sphere of about 62,000 triangles, the base of the sphere inputs.
inline Mesh uvSphere(int rings, int segments)
{
    Mesh m;
    const float pi = 3.14159265f;
    m.positions.insert(m.positions.end(), {0, 0, 1});
    // The poles are single vertices, so the rings run from 1 to rings - 1 only.
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const float th = pi * i / rings, ph = 2 * pi * j / segments;
            m.positions.insert(m.positions.end(), {std::sin(th) * std::cos(ph),
                                                   std::sin(th) * std::sin(ph), std::cos(th)});
        }
    m.positions.insert(m.positions.end(), {0, 0, -1});
    const uint32_t south = m.vertexCount() - 1;
    // The modulo joins the last segment to the first: with 8 segments, ring(2, 8) and ring(2, 0)
    // are both 9.
    auto ring = [&](int i, int j) { return uint32_t(1 + (i - 1) * segments + (j % segments)); };
    for (int j = 0; j < segments; ++j)
    {
        m.faces.insert(m.faces.end(), {0, ring(1, j), ring(1, j + 1)});
        // The ring corners are swapped compared with the north cap so that both caps face outward.
        m.faces.insert(m.faces.end(), {south, ring(rings - 1, j + 1), ring(rings - 1, j)});
    }
    // Two triangles per quad between the caps; with them the total is 2 * segments * (rings - 1),
    // so 4 rings of 8 segments give 48.
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const uint32_t a = ring(i, j), b = ring(i, j + 1), c = ring(i + 1, j + 1),
                           d = ring(i + 1, j);
            m.faces.insert(m.faces.end(), {a, d, c, a, c, b});
        }
    return m;
}

} // namespace bench
