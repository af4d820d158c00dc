#pragma once

// Small analytic triangle meshes for the decimator tests, as flat arrays.

#include "support/BenchMeshes.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace decimatetest
{

using Mesh = bench::Mesh;

// n x n cells of two triangles on the unit square (z = 0), open.
inline Mesh grid(int n)
{
    Mesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            m.positions.insert(m.positions.end(), {float(i) / n, float(j) / n, 0.0f});
    auto id = [&](int i, int j) { return uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            m.faces.insert(m.faces.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j),
                                           id(i + 1, j + 1), id(i, j + 1)});
    return m;
}

// One row of n cells: every vertex is on the border, every rung inside.
inline Mesh strip(int n)
{
    Mesh m;
    for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= n; ++i)
            m.positions.insert(m.positions.end(), {float(i), float(j), 0.0f});
    for (int i = 0; i < n; ++i)
    {
        const uint32_t a = uint32_t(i), b = uint32_t(i + 1), c = uint32_t(n + 2 + i), d = uint32_t(n + 1 + i);
        m.faces.insert(m.faces.end(), {a, b, c, a, c, d});
    }
    return m;
}

// The grid tilted out of every coordinate plane and scaled.
inline Mesh tiltedPlane(int n)
{
    Mesh m = grid(n);
    for (size_t v = 0; v < m.positions.size(); v += 3)
    {
        const float x = m.positions[v] * 3.0f, y = m.positions[v + 1] * 2.0f;
        m.positions[v] = 0.8f * x + 0.1f * y + 5.0f;
        m.positions[v + 1] = 0.3f * x + 0.7f * y - 2.0f;
        m.positions[v + 2] = 0.5f * x - 0.6f * y + 1.0f;
    }
    return m;
}

// Closed torus of rings x segments quads, split in two triangles each.
inline Mesh torus(int rings, int segments, float R = 1.0f, float r = 0.35f)
{
    Mesh m;
    const float pi = 3.14159265f;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const float u = 2 * pi * i / rings, v = 2 * pi * j / segments;
            m.positions.insert(m.positions.end(), {(R + r * std::cos(v)) * std::cos(u),
                                                   (R + r * std::cos(v)) * std::sin(u),
                                                   r * std::sin(v)});
        }
    auto id = [&](int i, int j) { return uint32_t((i % rings) * segments + (j % segments)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            m.faces.insert(m.faces.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j),
                                           id(i + 1, j + 1), id(i, j + 1)});
    return m;
}

// Closed axis-aligned cube [-1, 1]^3 with an n x n grid on every side.
inline Mesh cube(int n)
{
    Mesh m;
    std::vector<int> index;
    auto key = [&](int x, int y, int z) { return (x * (n + 1) + y) * (n + 1) + z; };
    index.assign(size_t((n + 1) * (n + 1) * (n + 1)), -1);
    auto vertex = [&](int x, int y, int z) {
        int& slot = index[size_t(key(x, y, z))];
        if (slot < 0)
        {
            slot = int(m.positions.size() / 3);
            m.positions.insert(m.positions.end(), {2.0f * x / n - 1, 2.0f * y / n - 1,
                                                   2.0f * z / n - 1});
        }
        return uint32_t(slot);
    };
    // For each side: a fixed axis and value, and the two running axes in an
    // order that makes the winding point outwards.
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b)
                {
                    auto at = [&](int s, int t) {
                        int c[3];
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = side ? s : t;
                        c[(axis + 2) % 3] = side ? t : s;
                        return vertex(c[0], c[1], c[2]);
                    };
                    const uint32_t p = at(a, b), q = at(a + 1, b), r = at(a + 1, b + 1),
                                   s = at(a, b + 1);
                    m.faces.insert(m.faces.end(), {p, r, s, p, q, r});  // outward
                }
    return m;
}

// UV sphere with every vertex pushed along its radius by up to amplitude.
inline Mesh noisySphere(int rings, int segments, float amplitude, unsigned seed)
{
    Mesh m = bench::uvSphere(rings, segments);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-amplitude, amplitude);
    for (size_t v = 0; v < m.positions.size(); v += 3)
    {
        const float s = 1.0f + noise(random);
        for (int k = 0; k < 3; ++k)
            m.positions[v + size_t(k)] *= s;
    }
    return m;
}

} // namespace decimatetest
