#pragma once

// Small analytic and random meshes for the hierarchy and reference-mesh
// tests, held as plain arrays (positions: three floats per vertex, faces:
// three indices each).

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

struct TestMesh
{
    std::vector<float> positions;
    std::vector<float> normals;   // per vertex
    std::vector<uint32_t> faces;  // three per triangle

    uint32_t vertexCount() const { return uint32_t(positions.size() / 3); }
    uint32_t triangleCount() const { return uint32_t(faces.size() / 3); }
    const float* vertex(uint32_t v) const { return &positions[size_t(3) * v]; }

    void bounds(float* box) const
    {
        const float inf = INFINITY;
        box[0] = box[1] = box[2] = inf;
        box[3] = box[4] = box[5] = -inf;
        for (uint32_t v = 0; v < vertexCount(); ++v)
            for (int i = 0; i < 3; ++i)
            {
                box[i] = std::fmin(box[i], positions[3 * v + i]);
                box[i + 3] = std::fmax(box[i + 3], positions[3 * v + i]);
            }
    }
};

// UV sphere of radius r: closed, rings × segments quads split in two.
inline TestMesh makeSphere(int rings, int segments, float r = 1.0f)
{
    TestMesh m;
    const float pi = 3.14159265f;
    m.positions.insert(m.positions.end(), {0, 0, r});
    m.normals.insert(m.normals.end(), {0, 0, 1});
    for (int i = 1; i < rings; ++i)
    {
        const float th = pi * i / rings;
        for (int j = 0; j < segments; ++j)
        {
            const float ph = 2 * pi * j / segments;
            const float n[3] = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
            m.positions.insert(m.positions.end(), {r * n[0], r * n[1], r * n[2]});
            m.normals.insert(m.normals.end(), {n[0], n[1], n[2]});
        }
    }
    m.positions.insert(m.positions.end(), {0, 0, -r});
    m.normals.insert(m.normals.end(), {0, 0, -1});
    const uint32_t south = m.vertexCount() - 1;
    auto ring = [&](int i, int j) { return uint32_t(1 + (i - 1) * segments + (j % segments)); };
    for (int j = 0; j < segments; ++j)
    {
        m.faces.insert(m.faces.end(), {0, ring(1, j), ring(1, j + 1)});
        m.faces.insert(m.faces.end(), {south, ring(rings - 1, j + 1), ring(rings - 1, j)});
    }
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const uint32_t a = ring(i, j), b = ring(i, j + 1), c = ring(i + 1, j + 1), d = ring(i + 1, j);
            m.faces.insert(m.faces.end(), {a, d, c});
            m.faces.insert(m.faces.end(), {a, c, b});
        }
    return m;
}

// Random triangles of mixed sizes in the box [-1, 1]^3, with some shared vertices.
inline TestMesh makeTriangleSoup(uint32_t count, uint32_t seed)
{
    TestMesh m;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-1.0f, 1.0f);
    std::uniform_real_distribution<float> size(0.001f, 0.3f);
    for (uint32_t t = 0; t < count; ++t)
    {
        const float c[3] = {pos(rng), pos(rng), pos(rng)};
        const float s = size(rng);
        for (int k = 0; k < 3; ++k)
        {
            m.positions.insert(m.positions.end(),
                               {c[0] + s * pos(rng), c[1] + s * pos(rng), c[2] + s * pos(rng)});
            m.normals.insert(m.normals.end(), {0, 0, 1});
        }
        const uint32_t base = 3 * t;
        // Every fourth triangle reuses a corner of the previous one.
        const uint32_t first = (t % 4 == 3) ? base - 1 : base;
        m.faces.insert(m.faces.end(), {first, base + 1, base + 2});
    }
    return m;
}

// Points with random unit normals.
inline TestMesh makePointCloud(uint32_t count, uint32_t seed)
{
    TestMesh m;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-1.0f, 1.0f);
    std::normal_distribution<float> gauss;
    for (uint32_t v = 0; v < count; ++v)
    {
        m.positions.insert(m.positions.end(), {pos(rng), pos(rng), pos(rng)});
        float n[3] = {gauss(rng), gauss(rng), gauss(rng)};
        const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        m.normals.insert(m.normals.end(), {n[0] / l, n[1] / l, n[2] / l});
    }
    return m;
}

// Flat triangles of height 1 whose widths shrink by a constant factor
// towards x = 0, from 2^100 down to about 2^-125. Their boxes' areas shrink
// with the width alone, and each split of the surface-area heuristic peels
// off only the widest one or two, so the tree becomes far deeper than 64
// levels while every coordinate and area stays a normal float.
inline TestMesh makeShrinkingStrip(float factor = 0.24f)
{
    TestMesh m;
    for (float s = std::ldexp(1.0f, 100); s > std::ldexp(1.0f, -125); s *= factor)
    {
        const uint32_t base = m.vertexCount();
        m.positions.insert(m.positions.end(), {s, 0, 0, s * factor, 1, 0, s * factor, 0, 0});
        m.normals.insert(m.normals.end(), {0, 0, 1, 0, 0, 1, 0, 0, 1});
        m.faces.insert(m.faces.end(), {base, base + 1, base + 2});
    }
    return m;
}

// Points that the surface-area heuristic peels off one per level: each
// point sits at the far end of the current box's longest axis, and all later
// points lie within a tenth of that axis, so every split separates one point
// from the rest. The axes take turns, so the boxes shrink slowly enough to
// reach well over 64 levels within float range.
inline TestMesh makeDeepPointCloud()
{
    TestMesh m;
    float extent[3] = {std::ldexp(1.0f, 60), 0.9f * std::ldexp(1.0f, 60), 0.81f * std::ldexp(1.0f, 60)};
    while (std::fmin(extent[0], std::fmin(extent[1], extent[2])) > std::ldexp(1.0f, -50))
    {
        int axis = 0;
        if (extent[1] > extent[axis])
            axis = 1;
        if (extent[2] > extent[axis])
            axis = 2;
        float p[3] = {0, 0, 0};
        p[axis] = extent[axis];
        m.positions.insert(m.positions.end(), {p[0], p[1], p[2]});
        m.normals.insert(m.normals.end(), {0, 0, 1});
        extent[axis] *= 0.1f;
    }
    m.positions.insert(m.positions.end(), {0, 0, 0});
    m.normals.insert(m.normals.end(), {0, 0, 1});
    return m;
}

// Random rays through the box [-1.2, 1.2]^3: origin and a second point
// drawn in the box, direction between them (not normalised).
struct TestRay
{
    float o[3];
    float d[3];
};

inline std::vector<TestRay> makeRays(uint32_t count, uint32_t seed, float extent = 1.2f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-extent, extent);
    std::vector<TestRay> rays(count);
    for (TestRay& r : rays)
    {
        for (int i = 0; i < 3; ++i)
            r.o[i] = pos(rng);
        for (int i = 0; i < 3; ++i)
            r.d[i] = pos(rng) - r.o[i];
    }
    return rays;
}

inline std::vector<float> makePoints(uint32_t count, uint32_t seed, float extent = 1.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-extent, extent);
    std::vector<float> pts(size_t(3) * count);
    for (float& x : pts)
        x = pos(rng);
    return pts;
}
