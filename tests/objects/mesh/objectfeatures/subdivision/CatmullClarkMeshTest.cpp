#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"

#include "support/BenchMeshes.h"
#include "support/MatrixMeshChecks.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using CC = CatmullClarkMesh;

// A polygon mesh of triangles and quads with optional texture corners.
struct Poly
{
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::vector<int32_t>> faces;
    std::vector<std::vector<int32_t>> uvFaces;  // empty: texture index 0 everywhere
};

void fill(CC& cc, const Poly& p, int cage = 1)
{
    for (const auto& q : p.positions)
        cc.addVertex(q[0], q[1], q[2], cage);
    if (p.uvs.empty())
        cc.addTexCoord(0.0f, 0.0f);
    for (const auto& t : p.uvs)
        cc.addTexCoord(t[0], t[1]);
    for (size_t f = 0; f < p.faces.size(); ++f)
    {
        const std::vector<int32_t> zero(p.faces[f].size(), 0);
        const std::vector<int32_t>& t = p.uvFaces.empty() ? zero : p.uvFaces[f];
        ASSERT_TRUE(cc.addFace(int(p.faces[f].size()), p.faces[f].data(), t.data(), 7));
    }
    cc.buildTopology();
}

Poly unitQuad(bool withUVs)
{
    Poly p;
    p.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    p.faces = {{0, 1, 2, 3}};
    if (withUVs)
    {
        p.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        p.uvFaces = {{0, 1, 2, 3}};
    }
    return p;
}

Poly cube()
{
    Poly p;
    for (int i = 0; i < 8; ++i)
        p.positions.push_back({float(i & 1) * 2 - 1, float((i >> 1) & 1) * 2 - 1, float((i >> 2) & 1) * 2 - 1});
    p.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return p;
}

Poly grid(int n, float z = 0.0f)
{
    Poly p;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            p.positions.push_back({float(i), float(j), z});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const int a = j * (n + 1) + i;
            p.faces.push_back({a, a + 1, a + n + 2, a + n + 1});
        }
    return p;
}

// A closed mixed mesh: a cube with its top split into four triangles.
Poly mixed()
{
    Poly p = cube();
    p.positions.push_back({0, 0, 1.3f});  // apex over the top (z = 1) side
    const int apex = int(p.positions.size()) - 1;
    p.faces.erase(p.faces.begin() + 1);   // top side 4, 5, 7, 6
    p.faces.push_back({4, 5, apex});
    p.faces.push_back({5, 7, apex});
    p.faces.push_back({7, 6, apex});
    p.faces.push_back({6, 4, apex});
    return p;
}

std::vector<std::vector<long>> newFaceLists(const CC& cc)
{
    std::vector<std::vector<long>> out;
    for (const CC::Face& f : cc.newFaces)
        out.push_back({f.vertices[0], f.vertices[1], f.vertices[2], f.vertices[3]});
    return out;
}

std::vector<std::vector<long>> inputFaceLists(const Poly& p)
{
    std::vector<std::vector<long>> out;
    for (const auto& f : p.faces)
        out.emplace_back(f.begin(), f.end());
    return out;
}

using Quad = std::array<int32_t, 4>;

std::vector<Quad> vertexQuads(const CC& cc)
{
    std::vector<Quad> out;
    for (const CC::Face& f : cc.newFaces)
        out.push_back({f.vertices[0], f.vertices[1], f.vertices[2], f.vertices[3]});
    return out;
}

std::vector<Quad> uvQuads(const CC& cc)
{
    std::vector<Quad> out;
    for (const CC::Face& f : cc.newFaces)
        out.push_back({f.texCoords[0], f.texCoords[1], f.texCoords[2], f.texCoords[3]});
    return out;
}

} // namespace

// The worked examples: orders of the new vertices and corner layouts of every
// level operation on one quad and one triangle.
TEST(CatmullClarkMesh, PinnedLayouts)
{
    struct Case
    {
        const char* name;
        bool triangle;
        bool withUVs;
        std::function<void(CC&)> run;
        std::vector<Quad> faces;
        std::vector<Quad> texCorners;  // empty: not checked
    };
    const std::vector<Case> cases = {
        {"subdivide", false, false, [](CC& c) { c.subdivide(false); },
         {{0, 5, 4, 8}, {1, 6, 4, 5}, {2, 7, 4, 6}, {3, 8, 4, 7}}, {}},
        {"subdivideLevel", false, false, [](CC& c) { c.subdivideLevel(false); },
         {{0, 5, 4, 8}, {5, 1, 6, 4}, {8, 4, 7, 3}, {4, 6, 2, 7}}, {}},
        {"subdivideLevelCompatible", false, false, [](CC& c) { c.subdivideLevelCompatible(false); },
         {{0, 4, 8, 7}, {4, 3, 5, 8}, {8, 5, 2, 6}, {7, 8, 6, 1}}, {}},
        {"subdivideLevelCompatible triangle", true, false,
         [](CC& c) { c.subdivideLevelCompatible(false); },
         {{5, 2, 4, 6}, {3, 6, 4, 1}, {0, 5, 6, 3}}, {}},
        {"subdivideWithUVs", false, true, [](CC& c) { c.subdivideWithUVs(true, false, false); },
         {{0, 5, 4, 8}, {1, 6, 4, 5}, {2, 7, 4, 6}, {3, 8, 4, 7}},
         {{0, 5, 4, 8}, {1, 6, 4, 5}, {2, 7, 4, 6}, {3, 8, 4, 7}}},
        {"subdivideLevelWithUVs", false, true, [](CC& c) { c.subdivideLevelWithUVs(true, false, false); },
         {{0, 5, 4, 8}, {5, 1, 6, 4}, {8, 4, 7, 3}, {4, 6, 2, 7}},
         // 0, 5, 4, 8, 1, 6, 7, 3, 2 renumbered in order of first use
         {{0, 1, 2, 3}, {1, 4, 5, 2}, {3, 2, 6, 7}, {2, 5, 8, 6}}},
        {"subdivideLevelCompatibleWithUVs", false, true,
         [](CC& c) { c.subdivideLevelCompatibleWithUVs(true, false, false); },
         {{0, 7, 8, 4}, {7, 1, 6, 8}, {8, 6, 2, 5}, {4, 8, 5, 3}},
         {{0, 1, 2, 3}, {1, 4, 5, 2}, {2, 5, 6, 7}, {3, 2, 7, 8}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CC cc;
        Poly p = unitQuad(c.withUVs);
        if (c.triangle)
        {
            p.positions.pop_back();
            p.faces = {{0, 1, 2}};
        }
        fill(cc, p);
        c.run(cc);
        EXPECT_EQ(vertexQuads(cc), c.faces);
        if (!c.texCorners.empty())
        {
            EXPECT_EQ(uvQuads(cc), c.texCorners);
        }
        for (const CC::Face& f : cc.newFaces)
            EXPECT_EQ(f.tag, 7);
    }
}

// Positions of the unit quad and texture values, with and without the
// border options.
TEST(CatmullClarkMesh, PinnedPositionsAndTextureValues)
{
    using P = std::array<float, 3>;
    const std::vector<P> moved = {{0.125f, 0.125f, 0}, {0.875f, 0.125f, 0}, {0.875f, 0.875f, 0}, {0.125f, 0.875f, 0}};
    const std::vector<P> kept = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<P> points = {{0.5f, 0.5f, 0}, {0.5f, 0, 0}, {1, 0.5f, 0}, {0.5f, 1, 0}, {0, 0.5f, 0}};
    for (bool keep : {false, true})
    {
        CC cc;
        fill(cc, unitQuad(false));
        cc.subdivide(keep);
        ASSERT_EQ(cc.vertices.size(), 9u);
        for (size_t i = 0; i < 9; ++i)
        {
            const P want = i < 4 ? (keep ? kept : moved)[i] : points[i - 4];
            EXPECT_EQ((P{cc.vertices[i].x, cc.vertices[i].y, cc.vertices[i].z}), want) << keep << " " << i;
        }
    }
    struct UVCase
    {
        bool smooth, keepUV;
        bool cornersMove;
    };
    for (const UVCase& u : {UVCase{true, false, true}, UVCase{true, true, false}, UVCase{false, false, false}})
    {
        CC cc;
        fill(cc, unitQuad(true));
        cc.subdivideWithUVs(u.smooth, false, u.keepUV);
        ASSERT_EQ(cc.uvs.size(), 9u);
        for (size_t i = 0; i < 9; ++i)
        {
            const P want = i < 4 ? (u.cornersMove ? moved : kept)[i] : points[i - 4];
            EXPECT_EQ(cc.uvs[i].u, want[0]) << i;
            EXPECT_EQ(cc.uvs[i].v, want[1]) << i;
        }
    }
    // keepMeshBorder and keepUVBorder are independent.
    {
        CC cc;
        fill(cc, unitQuad(true));
        cc.subdivideWithUVs(true, true, false);
        EXPECT_EQ(cc.vertices[0].x, 0.0f);
        EXPECT_EQ(cc.uvs[0].u, 0.125f);
    }
    // After the compatible level with texture coordinates the list reads:
    // corner 0, midpoint of edge 0, face point, midpoint of edge 3, corner 1, ...
    {
        CC cc;
        fill(cc, unitQuad(true));
        cc.subdivideLevelCompatibleWithUVs(false, false, false);
        const std::vector<std::array<float, 2>> want = {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}, {1, 0},
                                                        {1, 0.5f}, {1, 1}, {0.5f, 1}, {0, 1}};
        ASSERT_EQ(cc.uvs.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ((std::array<float, 2>{cc.uvs[i].u, cc.uvs[i].v}), want[i]) << i;
    }
}

// Registration: edges, texture edges, seams and the triangle flag.
TEST(CatmullClarkMesh, Registration)
{
    {
        CC cc;
        fill(cc, unitQuad(false));
        EXPECT_EQ(cc.edges.size(), 4u);
        for (const auto& list : cc.edgeFaces)
            EXPECT_EQ(list.size(), 1u);
        for (size_t v = 0; v < 4; ++v)
        {
            EXPECT_EQ(cc.vertexIncidentEdges[v].size(), 2u);
            EXPECT_EQ(cc.vertexFaces[v].size(), 1u);
        }
        EXPECT_EQ(cc.hasTriangles, 0);
    }
    {
        // Two triangles sharing a side given in opposite directions.
        CC cc;
        Poly p;
        p.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        p.faces = {{0, 1, 2}, {2, 3, 0}, };
        p.faces[1] = {0, 2, 3};
        fill(cc, p);
        EXPECT_EQ(cc.edges.size(), 5u);
        const int32_t shared = cc.faceEdges[0].vertices[2];  // 2 -> 0
        EXPECT_EQ(std::vector<int32_t>(cc.edgeFaces[size_t(shared)].begin(), cc.edgeFaces[size_t(shared)].end()),
                  (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(cc.edges[size_t(shared)].end0, 2);
        EXPECT_EQ(cc.edges[size_t(shared)].end1, 0);
        EXPECT_EQ(cc.hasTriangles, 1);
    }
    {
        // A seam: two quads share a geometric edge through different texture
        // coordinates.
        CC cc;
        Poly p;
        p.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
        p.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}};
        p.uvs.assign(8, {0, 0});
        p.uvFaces = {{0, 1, 2, 3}, {4, 5, 6, 7}};
        fill(cc, p);
        EXPECT_EQ(cc.edges.size(), 7u);
        EXPECT_EQ(cc.uvEdges.size(), 8u);
        EXPECT_EQ(cc.edgeFaces[size_t(cc.faceEdges[0].vertices[1])].size(), 2u);
        EXPECT_EQ(cc.uvEdgeFaces[size_t(cc.faceUVEdges[0].vertices[1])].size(), 1u);
    }
    {
        // Triangles mark the kernel for good.
        CC cc;
        Poly p = mixed();
        std::swap(p.faces.front(), p.faces.back());
        fill(cc, p);
        EXPECT_EQ(cc.hasTriangles, 1);
    }
    {
        SubdivisionRequest r;
        EXPECT_EQ(r.levels, 1);
        EXPECT_TRUE(r.smoothUV && r.keepMeshBorder && r.keepUVBorder && r.hasUVs);
    }
}

// Bad faces are refused and counted; isolated elements keep their value; a
// level too large for 32-bit indices throws before allocating.
TEST(CatmullClarkMesh, Guards)
{
    CC cc;
    for (int i = 0; i < 4; ++i)
        cc.addVertex(float(i), float(i * i), 0.0f, 1);
    cc.addVertex(5.0f, 6.0f, 7.0f, 1);  // used by no face
    cc.addTexCoord(0.0f, 0.0f);
    cc.addTexCoord(0.25f, 0.75f);       // used by no face
    const int32_t zeros[5] = {0, 0, 0, 0, 0};
    const int32_t five[5] = {0, 1, 2, 3, 4};
    const int32_t outOfRange[4] = {0, 1, 9, 3};
    const int32_t negative[4] = {0, -1, 2, 3};
    const int32_t badUV[4] = {0, 0, 2, 0};
    EXPECT_FALSE(cc.addFace(5, five, zeros, 0));
    EXPECT_FALSE(cc.addFace(2, five, zeros, 0));
    EXPECT_FALSE(cc.addFace(4, outOfRange, zeros, 0));
    EXPECT_FALSE(cc.addFace(4, negative, zeros, 0));
    EXPECT_FALSE(cc.addFace(4, five, badUV, 0));
    EXPECT_EQ(cc.rejectedFaces, 5);
    EXPECT_TRUE(cc.faces.empty());
    EXPECT_TRUE(cc.addFace(4, five, zeros, 0));
    cc.subdivideWithUVs(true, false, false);
    EXPECT_EQ(cc.vertices[4].x, 5.0f);
    EXPECT_EQ(cc.vertices[4].z, 7.0f);
    EXPECT_EQ(cc.uvs[1].u, 0.25f);
    EXPECT_EQ(cc.uvs[1].v, 0.75f);
    for (const CC::Vertex& v : cc.vertices)
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));

    // Counts are checked before any allocation: a face whose corner count
    // (written directly) would make more sub-faces than 32-bit indices can
    // number.
    CC big;
    fill(big, unitQuad(false));
    big.faces.push_back(big.faces[0]);
    big.faces[0].cornerCount = std::numeric_limits<int32_t>::max();
    EXPECT_THROW(big.subdivide(false), std::length_error);
    EXPECT_TRUE(big.newFaces.empty());
}

// Counts, Euler characteristic, quads only, planarity, affine invariance,
// the cube's corner rule and the cage flags.
TEST(CatmullClarkMesh, Properties)
{
    for (const Poly& p : {cube(), grid(4), mixed()})
    {
        CC cc;
        fill(cc, p);
        const size_t V = p.positions.size(), F = p.faces.size(), E = cc.edges.size();
        size_t corners = 0;
        for (const auto& f : p.faces)
            corners += f.size();
        cc.subdivideLevel(false);
        EXPECT_EQ(cc.vertices.size(), V + F + E);
        EXPECT_EQ(cc.newFaces.size(), corners);
        const auto before = meshcheck::analyse(inputFaceLists(p), long(V));
        const auto after = meshcheck::analyse(newFaceLists(cc), long(cc.vertices.size()));
        EXPECT_EQ(after.euler(), before.euler());
        EXPECT_EQ(after.boundaryLoops, before.boundaryLoops);
        EXPECT_TRUE(after.manifoldEdges());
        EXPECT_EQ(after.unusedVertices, 0);
        for (const CC::Face& f : cc.newFaces)
            EXPECT_EQ(f.cornerCount, 4);
    }
    // A flat grid stays flat and its inner valence-4 vertices stay in place.
    {
        const Poly g = grid(4, 2.5f);
        CC cc;
        fill(cc, g);
        cc.subdivide(false);
        for (const CC::Vertex& v : cc.vertices)
            EXPECT_EQ(v.z, 2.5f);
        EXPECT_EQ(cc.vertices[6].x, 1.0f);  // (1, 1) inner
        EXPECT_EQ(cc.vertices[6].y, 1.0f);
    }
    // The cube's corners follow (2R + Q) / 3.
    {
        CC cc;
        fill(cc, cube());
        cc.subdivide(false);
        // Corner (-1,-1,-1): R = mean of the three edge midpoints = -2/3 per
        // axis, Q = mean of the three face centres = -1/3: (2R + Q) / 3 = -5/9.
        EXPECT_NEAR(cc.vertices[0].x, -5.0f / 9.0f, 1e-6);
        EXPECT_NEAR(cc.vertices[0].y, -5.0f / 9.0f, 1e-6);
        EXPECT_NEAR(cc.vertices[0].z, -5.0f / 9.0f, 1e-6);
    }
    // Two quads sharing an edge: V + F + E = 15; the shared edge point is
    // (P(a) + P(b) + f1 + f2) / 4.
    {
        Poly p;
        p.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {0, 1, 0}, {1, 1, 0}, {2, 1, 1}};
        p.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}};
        CC cc;
        fill(cc, p);
        cc.subdivide(false);
        EXPECT_EQ(cc.vertices.size(), 15u);
        const int32_t shared = cc.faceEdges[0].vertices[1];
        const CC::Vertex& e = cc.vertices[size_t(6 + 2 + shared)];
        EXPECT_FLOAT_EQ(e.x, (1 + 1 + 0.5f + 1.5f) / 4);
        EXPECT_FLOAT_EQ(e.z, (0 + 0 + 0 + 0.5f) / 4);
    }
    // Affine invariance: subdividing a transformed cube equals transforming
    // the subdivided one.
    {
        auto map = [](std::array<float, 3> q) {
            return std::array<float, 3>{0.9f * q[0] + 0.3f * q[1] + 2, -0.2f * q[0] + 1.1f * q[2] - 1,
                                        0.4f * q[1] + 0.7f * q[2] + 0.5f};
        };
        Poly a = mixed(), b = mixed();
        for (auto& q : b.positions)
            q = map(q);
        CC ca, cb;
        fill(ca, a);
        fill(cb, b);
        ca.subdivideLevel(false);
        cb.subdivideLevel(false);
        for (size_t i = 0; i < ca.vertices.size(); ++i)
        {
            const auto m = map({ca.vertices[i].x, ca.vertices[i].y, ca.vertices[i].z});
            EXPECT_NEAR(cb.vertices[i].x, m[0], 1e-5);
            EXPECT_NEAR(cb.vertices[i].y, m[1], 1e-5);
            EXPECT_NEAR(cb.vertices[i].z, m[2], 1e-5);
        }
    }
    // Cage flags: edge points carry 1 only when both ends do.
    {
        CC cc;
        Poly p = grid(2);
        for (size_t i = 0; i < p.positions.size(); ++i)
            cc.addVertex(p.positions[i][0], p.positions[i][1], 0, i == 4 ? 0 : 1);
        cc.addTexCoord(0, 0);
        const int32_t z[4] = {0, 0, 0, 0};
        for (const auto& f : p.faces)
            cc.addFace(4, f.data(), z, 0);
        cc.subdivide(false);
        const size_t base = p.positions.size() + p.faces.size();
        for (size_t e = 0; e < cc.edges.size(); ++e)
        {
            const bool touches = cc.edges[e].end0 == 4 || cc.edges[e].end1 == 4;
            EXPECT_EQ(cc.vertices[base + e].cageFlag, touches ? 0 : 1);
            EXPECT_EQ(cc.vertices[base + e].generated, 1);
        }
        for (size_t f = 0; f < p.faces.size(); ++f)
            EXPECT_EQ(cc.vertices[p.positions.size() + f].cageFlag, 0);
    }
}

// reindex keeps the results and drops the bookkeeping; the copies are whole.
TEST(CatmullClarkMesh, ReindexAndCopies)
{
    CC cc;
    fill(cc, mixed());
    cc.subdivideLevel(false);
    const auto vertices = cc.vertices;
    const auto faces = newFaceLists(cc);
    const size_t edges = cc.edges.size();
    cc.reindex();
    EXPECT_EQ(newFaceLists(cc), faces);
    EXPECT_EQ(cc.vertices.size(), vertices.size());
    EXPECT_EQ(cc.edges.size(), edges);
    EXPECT_TRUE(cc.vertexNeighbours.empty() && cc.vertexFaces.empty() && cc.edgeFaces.empty() &&
                cc.uvEdgeFaces.empty() && cc.uvFaces.empty() && cc.faceEdges.empty());
    tbb::concurrent_vector<CC::Vertex> v;
    tbb::concurrent_vector<CC::Face> f;
    v.push_back({});
    cc.copyVerticesTo(v);
    cc.copyNewFacesTo(f);
    ASSERT_EQ(v.size(), vertices.size());
    EXPECT_EQ(0, std::memcmp(&v[5], &vertices[5], sizeof(CC::Vertex)));
    EXPECT_EQ(f.size(), faces.size());
    CC empty;
    empty.copyVerticesTo(v);
    EXPECT_TRUE(v.empty());
}

// A texture coordinate used by no face keeps the list's length and ends as
// a zero record after renumbering.
TEST(CatmullClarkMesh, UnusedTextureCoordinateDropsOutOfTheUsedPart)
{
    Poly p = unitQuad(true);
    p.uvs.push_back({0.3f, 0.3f});
    CC cc;
    fill(cc, p);
    const size_t U = cc.uvs.size(), F = cc.faces.size(), T = cc.uvEdges.size();
    cc.subdivideLevelWithUVs(true, false, false);
    ASSERT_EQ(cc.uvs.size(), U + F + T);
    EXPECT_EQ(cc.uvs.back().u, 0.0f);
    EXPECT_EQ(cc.uvs.back().v, 0.0f);
}

// The per-element rules run in parallel; 1 and 8 threads agree bit for bit.
TEST(CatmullClarkMesh, ThreadCountDoesNotChangeTheResult)
{
    bench::Mesh sphere = bench::uvSphere(40, 60);
    Poly p;
    for (size_t v = 0; v < sphere.positions.size(); v += 3)
        p.positions.push_back({sphere.positions[v], sphere.positions[v + 1], sphere.positions[v + 2]});
    for (size_t t = 0; t < sphere.faces.size(); t += 3)
        p.faces.push_back({int32_t(sphere.faces[t]), int32_t(sphere.faces[t + 1]), int32_t(sphere.faces[t + 2])});
    p.uvs = {{0, 0}, {1, 0}, {0, 1}};
    for (size_t f = 0; f < p.faces.size(); ++f)
        p.uvFaces.push_back({0, 1, 2});
    auto run = [&](int threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        auto cc = std::make_unique<CC>();
        fill(*cc, p);
        cc->subdivideLevelWithUVs(true, false, false);
        return cc;
    };
    const auto a = run(1), b = run(8);
    ASSERT_EQ(a->vertices.size(), b->vertices.size());
    EXPECT_EQ(0, std::memcmp(a->vertices.data(), b->vertices.data(), a->vertices.size() * sizeof(CC::Vertex)));
    EXPECT_EQ(0, std::memcmp(a->uvs.data(), b->uvs.data(), a->uvs.size() * sizeof(CC::TexCoord)));
    EXPECT_EQ(newFaceLists(*a), newFaceLists(*b));
}

// A pause hook is asked between the steps and slices of a level without
// changing a bit of it; true abandons the level there.
TEST(CatmullClarkMesh, PauseHookKeepsTheLevelOrAbandonsIt)
{
    bench::Mesh sphere = bench::uvSphere(100, 150);  // 30k triangles, 45k edges: several slices
    Poly p;
    for (size_t v = 0; v < sphere.positions.size(); v += 3)
        p.positions.push_back({sphere.positions[v], sphere.positions[v + 1], sphere.positions[v + 2]});
    for (size_t t = 0; t < sphere.faces.size(); t += 3)
    {
        p.faces.push_back({int32_t(sphere.faces[t]), int32_t(sphere.faces[t + 1]), int32_t(sphere.faces[t + 2])});
        p.uvFaces.push_back(p.faces.back());
    }
    for (const auto& q : p.positions)
        p.uvs.push_back({q[0], q[1]});
    auto run = [&](std::function<bool()> pause, bool grid = false) {
        auto cc = std::make_unique<CC>();
        fill(*cc, p);
        cc->pause = std::move(pause);
        if (grid)
            cc->subdivideLevelWithUVs(true, true, true);  // reindexes after the level
        else
            cc->subdivideWithUVs(true, true, true);
        return cc;
    };
    const auto plain = run(nullptr);
    int pauses = 0;
    const auto paused = run([&] { return ++pauses < 0; });
    EXPECT_FALSE(paused->abandoned);
    EXPECT_GT(pauses, 10);  // the steps and the slices of the rules
    ASSERT_EQ(plain->vertices.size(), paused->vertices.size());
    ASSERT_EQ(plain->uvs.size(), paused->uvs.size());
    EXPECT_EQ(0, std::memcmp(plain->vertices.data(), paused->vertices.data(),
                             plain->vertices.size() * sizeof(CC::Vertex)));
    EXPECT_EQ(0, std::memcmp(plain->uvs.data(), paused->uvs.data(), plain->uvs.size() * sizeof(CC::TexCoord)));
    EXPECT_EQ(newFaceLists(*plain), newFaceLists(*paused));
    for (bool grid : {false, true})
        for (int k : {1, pauses / 2, pauses})
        {
            SCOPED_TRACE(std::to_string(k) + (grid ? " grid" : ""));
            int asked = 0;
            const auto stopped = run([&] { return ++asked >= k; }, grid);
            EXPECT_TRUE(stopped->abandoned);
            EXPECT_EQ(asked, k);
        }
}

// Where other subdividers sharpen, this kernel averages: an edge of three
// faces, a vertex with four border edges; inner texture edge points are
// pulled even without texture smoothing.
TEST(CatmullClarkMesh, NonManifoldEdgesAndBorderFansAreAveraged)
{
    {
        // Three quads hinged on the edge 0-1.
        Poly p;
        p.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {0, 0, 1}, {1, -1, 0}, {0, -1, 0}};
        p.faces = {{0, 1, 2, 3}, {1, 0, 5, 4}, {0, 1, 6, 7}};
        CC cc;
        fill(cc, p);
        const int32_t hinge = cc.faceEdges[0].vertices[0];
        ASSERT_EQ(cc.edgeFaces[size_t(hinge)].size(), 3u);
        cc.subdivide(false);
        // Face points (0.5, 0.5, 0), (0.5, 0, 0.5), (0.5, -0.5, 0); midpoint (0.5, 0, 0).
        const CC::Vertex& e = cc.vertices[8 + 3 + size_t(hinge)];
        EXPECT_FLOAT_EQ(e.x, 0.5f);
        EXPECT_NEAR(e.y, 0.0f, 1e-7);
        EXPECT_FLOAT_EQ(e.z, (0.5f / 3.0f) * 0.5f);
    }
    {
        // Two triangles meeting only at vertex 0: four border edges there.
        Poly p;
        p.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
        p.faces = {{0, 1, 2}, {0, 3, 4}};
        CC cc;
        fill(cc, p);
        cc.subdivide(false);
        // B = mean of the midpoints (0.5, 0), (0.5, 0.5), (-0.5, 0), (-0.5, -0.5) = (0, 0).
        EXPECT_FLOAT_EQ(cc.vertices[0].x, 0.0f);
        EXPECT_FLOAT_EQ(cc.vertices[0].y, 0.0f);
    }
    {
        // Two quads sharing a texture edge, smoothUV off.
        Poly p;
        p.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
        p.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}};
        p.uvs = {{0, 0}, {0.5f, 0}, {1, 0}, {0, 1}, {0.5f, 1}, {1, 1}};
        p.uvFaces = p.faces;
        CC cc;
        fill(cc, p);
        const int32_t shared = cc.faceUVEdges[0].vertices[1];  // 1 -> 4
        cc.subdivideWithUVs(false, false, false);
        const CC::TexCoord& t = cc.uvs[6 + 2 + size_t(shared)];
        // (mean of the face points (0.25, 0.5) and (0.75, 0.5) + midpoint (0.5, 0.5)) / 2
        EXPECT_FLOAT_EQ(t.u, 0.5f);
        EXPECT_FLOAT_EQ(t.v, 0.5f);
        EXPECT_EQ(cc.uvs[0].u, 0.0f);  // not smoothed
        // A bent version shows the pull: move the face point off the midpoint.
        Poly q = p;
        q.uvs[2] = {1.5f, 0};
        CC cq;
        fill(cq, q);
        cq.subdivideWithUVs(false, false, false);
        const CC::TexCoord& s = cq.uvs[6 + 2 + size_t(shared)];
        // face points (0.25, 0.5) and (0.875, 0.5): mean 0.5625; midpoint 0.5 -> 0.53125
        EXPECT_FLOAT_EQ(s.u, 0.53125f);
    }
}

namespace
{

// A mesh with everything the registration has to get right: a bordered
// quad grid, a closed triangle sphere whose poles have more edges than the
// lists keep inline, three faces on one edge, a face with a repeated corner,
// and texture corners that wrap around (seams and shared texture edges).
Poly awkward()
{
    Poly p = grid(5);
    const int32_t base = int32_t(p.positions.size());
    const bench::Mesh sphere = bench::uvSphere(9, 23);
    for (size_t v = 0; v < sphere.positions.size(); v += 3)
        p.positions.push_back({sphere.positions[v] + 9, sphere.positions[v + 1], sphere.positions[v + 2]});
    for (size_t t = 0; t < sphere.faces.size(); t += 3)
        p.faces.push_back({base + int32_t(sphere.faces[t]), base + int32_t(sphere.faces[t + 1]),
                           base + int32_t(sphere.faces[t + 2])});
    p.positions.push_back({0.5f, -1, 0.5f});
    p.faces.push_back({1, 0, int32_t(p.positions.size()) - 1});  // third face on the edge 0-1
    p.faces.push_back({2, 3, 3});                                // repeated corner
    for (int u = 0; u < 29; ++u)
        p.uvs.push_back({float(u % 7) / 7, float(u / 7) / 5});
    for (const auto& f : p.faces)
    {
        std::vector<int32_t> t;
        for (int32_t v : f)
            t.push_back(v % 29);
        p.uvFaces.push_back(t);
    }
    return p;
}

uint64_t fnv(uint64_t h, const void* data, size_t bytes)
{
    const unsigned char* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

uint64_t levelHash(const CC& cc)
{
    uint64_t h = 14695981039346656037ull;
    h = fnv(h, cc.vertices.data(), cc.vertices.size() * sizeof(CC::Vertex));
    h = fnv(h, cc.uvs.data(), cc.uvs.size() * sizeof(CC::TexCoord));
    h = fnv(h, cc.newFaces.data(), cc.newFaces.size() * sizeof(CC::Face));
    h = fnv(h, cc.edges.data(), cc.edges.size() * sizeof(CC::Edge));
    return h;
}

} // namespace

// Every level operation on an awkward mesh, and a second level on its
// output, give exactly the records of the face-by-face registration this
// kernel started with (hashes of the vertex, texture, face and edge arrays).
TEST(CatmullClarkMesh, OutputPinnedBitForBit)
{
    struct Case
    {
        const char* name;
        std::function<void(CC&)> run;
        uint64_t hash;
    };
    const std::vector<Case> cases = {
        {"subdivide", [](CC& c) { c.subdivide(false); }, 333190163326611263ull},
        {"subdivideLevel", [](CC& c) { c.subdivideLevel(true); }, 13847885435922071020ull},
        {"subdivideLevelCompatible", [](CC& c) { c.subdivideLevelCompatible(false); }, 665765849112252263ull},
        {"subdivideWithUVs", [](CC& c) { c.subdivideWithUVs(true, false, false); }, 12742269030197825790ull},
        {"subdivideLevelWithUVs", [](CC& c) { c.subdivideLevelWithUVs(true, true, false); }, 4104727643451672043ull},
        {"subdivideLevelCompatibleWithUVs", [](CC& c) { c.subdivideLevelCompatibleWithUVs(false, false, true); }, 14052646005048438546ull},
    };
    const Poly p = awkward();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CC cc;
        fill(cc, p);
        c.run(cc);
        EXPECT_EQ(levelHash(cc), c.hash) << std::hex << levelHash(cc);
    }
    // A second level of the all-quad output, texture coordinates included.
    CC first;
    fill(first, p);
    first.subdivideLevelWithUVs(true, false, false);
    CC second;
    for (const CC::Vertex& v : first.vertices)
        second.addVertex(v.x, v.y, v.z, v.cageFlag);
    for (const CC::TexCoord& t : first.uvs)
        second.addTexCoord(t.u, t.v);
    for (const CC::Face& f : first.newFaces)
        ASSERT_TRUE(second.addFace(f.cornerCount, f.vertices, f.texCoords, f.tag));
    second.subdivideLevelWithUVs(true, false, false);
    EXPECT_EQ(levelHash(second), 13842584919261169903ull) << std::hex << levelHash(second);
    // The same level filled through the bulk forms.
    CC bulk;
    bulk.addVertices(first.vertices.size(), [&](size_t i, CC::Vertex& v) { v = first.vertices[i]; });
    bulk.addTexCoords(first.uvs.size(), [&](size_t i, CC::TexCoord& t) { t = first.uvs[i]; });
    bulk.addFaces(first.newFaces.size(), [&](size_t i, CC::Face& f) { f = first.newFaces[i]; });
    EXPECT_EQ(bulk.rejectedFaces, 0);
    bulk.subdivideLevelWithUVs(true, false, false);
    EXPECT_EQ(levelHash(bulk), 13842584919261169903ull) << std::hex << levelHash(bulk);
}

// The bulk fill refuses what addFace refuses, counts it, and keeps the
// other faces in their order, as the calls one by one do.
TEST(CatmullClarkMesh, BulkFillEqualsOneByOne)
{
    Poly p = awkward();
    p.faces.insert(p.faces.begin() + 3, {0, 1, 99999});      // vertex out of range
    p.uvFaces.insert(p.uvFaces.begin() + 3, {0, 1, 2});
    p.faces.insert(p.faces.begin() + 7, {0, 1, 2, 3, 4});    // five corners
    p.uvFaces.insert(p.uvFaces.begin() + 7, {0, 1, 2, 3, 4});
    p.faces.push_back({0, 1, 2});                             // texture index out of range
    p.uvFaces.push_back({0, -1, 2});
    auto faceAt = [&](size_t i, CC::Face& f) {
        f.cornerCount = int32_t(p.faces[i].size());
        for (int k = 0; k < 4; ++k)
        {
            f.vertices[k] = k < f.cornerCount ? p.faces[i][size_t(k)] : -1;
            f.texCoords[k] = k < f.cornerCount ? p.uvFaces[i][size_t(k)] : -1;
        }
        f.tag = int32_t(i % 5);
    };
    CC single;
    for (const auto& q : p.positions)
        single.addVertex(q[0], q[1], q[2], 0);
    for (const auto& t : p.uvs)
        single.addTexCoord(t[0], t[1]);
    for (size_t i = 0; i < p.faces.size(); ++i)
    {
        CC::Face f;
        faceAt(i, f);
        single.addFace(f.cornerCount, f.vertices, f.texCoords, f.tag);
    }
    CC bulk;
    bulk.addVertices(p.positions.size(), [&](size_t i, CC::Vertex& v) {
        v.x = p.positions[i][0];
        v.y = p.positions[i][1];
        v.z = p.positions[i][2];
        v.cageFlag = 0;
    });
    bulk.addTexCoords(p.uvs.size(), [&](size_t i, CC::TexCoord& t) {
        t.u = p.uvs[i][0];
        t.v = p.uvs[i][1];
    });
    bulk.addFaces(p.faces.size(), faceAt);
    EXPECT_EQ(single.rejectedFaces, 3);
    EXPECT_EQ(bulk.rejectedFaces, single.rejectedFaces);
    EXPECT_EQ(bulk.hasTriangles, single.hasTriangles);
    ASSERT_EQ(bulk.faces.size(), single.faces.size());
    EXPECT_EQ(0, std::memcmp(bulk.faces.data(), single.faces.data(), single.faces.size() * sizeof(CC::Face)));
    ASSERT_EQ(bulk.vertices.size(), single.vertices.size());
    EXPECT_EQ(0, std::memcmp(bulk.vertices.data(), single.vertices.data(),
                             single.vertices.size() * sizeof(CC::Vertex)));
    bulk.subdivideWithUVs(true, false, false);
    single.subdivideWithUVs(true, false, false);
    EXPECT_EQ(levelHash(bulk), levelHash(single));
}

// Registering all faces at once (the parallel path) and one by one (faces
// added after the topology was built) give the same edges, edge slots and
// adjacency lists, entry for entry, for geometry and texture coordinates.
TEST(CatmullClarkMesh, BulkRegistrationEqualsFaceByFace)
{
    const Poly p = awkward();
    CC bulk;
    fill(bulk, p);
    CC single;
    for (const auto& q : p.positions)
        single.addVertex(q[0], q[1], q[2], 1);
    for (const auto& t : p.uvs)
        single.addTexCoord(t[0], t[1]);
    for (size_t f = 0; f < p.faces.size(); ++f)
    {
        ASSERT_TRUE(single.addFace(int(p.faces[f].size()), p.faces[f].data(), p.uvFaces[f].data(), 7));
        single.buildTopology();
    }
    auto edgeList = [](const std::vector<CC::Edge>& edges) {
        std::vector<std::array<int32_t, 3>> out;
        for (const CC::Edge& e : edges)
            out.push_back({e.end0, e.end1, e.reserved});
        return out;
    };
    auto slots = [](const std::vector<CC::Face>& records) {
        std::vector<std::vector<int32_t>> out;
        for (const CC::Face& r : records)
            out.push_back({r.cornerCount, r.vertices[0], r.vertices[1], r.vertices[2], r.vertices[3],
                           r.texCoords[0], r.texCoords[1], r.texCoords[2], r.texCoords[3]});
        return out;
    };
    auto lists = [](const auto& family) {
        std::vector<std::vector<int32_t>> out;
        for (const auto& list : family)
            out.emplace_back(list.begin(), list.end());
        return out;
    };
    EXPECT_EQ(edgeList(bulk.edges), edgeList(single.edges));
    EXPECT_EQ(edgeList(bulk.uvEdges), edgeList(single.uvEdges));
    EXPECT_EQ(slots(bulk.faceEdges), slots(single.faceEdges));
    EXPECT_EQ(slots(bulk.faceUVEdges), slots(single.faceUVEdges));
    EXPECT_EQ(lists(bulk.edgeFaces), lists(single.edgeFaces));
    EXPECT_EQ(lists(bulk.uvEdgeFaces), lists(single.uvEdgeFaces));
    EXPECT_EQ(lists(bulk.vertexNeighbours), lists(single.vertexNeighbours));
    EXPECT_EQ(lists(bulk.vertexNeighbourEdges), lists(single.vertexNeighbourEdges));
    EXPECT_EQ(lists(bulk.vertexIncidentEdges), lists(single.vertexIncidentEdges));
    EXPECT_EQ(lists(bulk.vertexFaces), lists(single.vertexFaces));
    EXPECT_EQ(lists(bulk.uvNeighbours), lists(single.uvNeighbours));
    EXPECT_EQ(lists(bulk.uvNeighbourEdges), lists(single.uvNeighbourEdges));
    EXPECT_EQ(lists(bulk.uvIncidentEdges), lists(single.uvIncidentEdges));
    EXPECT_EQ(lists(bulk.uvFaces), lists(single.uvFaces));
    bulk.subdivideLevelCompatibleWithUVs(true, false, false);
    single.subdivideLevelCompatibleWithUVs(true, false, false);
    EXPECT_EQ(levelHash(bulk), levelHash(single));
}
