// The Edit tool's counterpart lookup against the scan it replaces: the
// nearest vertex (or face centre) to a mirrored point, lowest index on ties,
// accepted only within the tolerance.
#include "objects/mesh/LcMesh.h"
#include "tools/simpleedit/LcEditMirrorLookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{

int scanVertex(const LcMesh& mesh, const Point3& p, float tolerance)
{
    const int v = mesh.findClosestVertex(p);
    if (v < 0 || mesh.vertices[size_t(v)].position.distanceTo(p) > tolerance)
        return -1;
    return v;
}

int scanFace(const LcMesh& mesh, const Point3& p, float tolerance)
{
    const int f = mesh.findClosestFace(p);
    if (f >= 0 && mesh.faces[size_t(f)].center.distanceTo(p) <= tolerance)
        return f;
    return -1;
}

} // namespace

// Random clouds with a mirrored twin for most points, exact duplicates (ties)
// and points on the plane; queries at the mirror images of the points, with
// and without a small offset, over tolerances from 0 to none at all.
TEST(EditMirrorLookup, AgreesWithTheScanOnRandomMeshes)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int round = 0; round < 4; ++round)
    {
        LcMesh mesh(QStringLiteral("cloud"), nullptr, 0, nullptr);
        const int n = 400 + 300 * round;
        for (int i = 0; i < n; ++i)
        {
            LcMesh::Vertex v;
            v.position = Point3(unit(rng), unit(rng), unit(rng));
            if (i % 9 == 0)
                v.position.x = 0.0f; // on the plane
            mesh.vertices.push_back(v);
            if (i % 3 == 0)
            {
                v.position.x = -v.position.x + (i % 6 == 0 ? 0.0f : 1e-4f * unit(rng));
                mesh.vertices.push_back(v);
            }
            if (i % 17 == 0)
                mesh.vertices.push_back(mesh.vertices.back()); // a tie
            LcMesh::Face f;
            f.center = Point3(unit(rng), unit(rng), unit(rng));
            mesh.faces.push_back(f);
            if (i % 4 == 0)
            {
                f.center.x = -f.center.x;
                mesh.faces.push_back(f);
                if (i % 8 == 0)
                    mesh.faces.push_back(f); // a tie
            }
        }
        const LcEditMirrorLookup lookup(mesh);
        ASSERT_TRUE(lookup.fits(mesh));
        const float tolerances[] = {0.0f, 1e-5f, 1e-3f, 0.05f, 0.5f,
                                    std::numeric_limits<float>::infinity()};
        for (const float t : tolerances)
        {
            for (size_t i = 0; i < mesh.vertices.size(); ++i)
            {
                Point3 q = mesh.vertices[i].position;
                q.x = -q.x;
                if (i % 2)
                    q = q + Point3(1e-3f * unit(rng), 1e-3f * unit(rng), 0.0f);
                ASSERT_EQ(lookup.vertexAt(q, t), scanVertex(mesh, q, t))
                    << "round " << round << " tolerance " << t << " vertex " << i;
            }
            for (size_t i = 0; i < mesh.faces.size(); ++i)
            {
                Point3 q = mesh.faces[i].center;
                q.x = -q.x;
                ASSERT_EQ(lookup.faceAt(q, t), scanFace(mesh, q, t))
                    << "round " << round << " tolerance " << t << " face " << i;
            }
        }
        // Off the surface the point is at infinity or not a number.
        const float inf = std::numeric_limits<float>::infinity();
        for (const Point3& q : {Point3(inf, 0, 0), Point3(std::nanf(""), 0, 0)})
        {
            EXPECT_EQ(lookup.vertexAt(q, 0.1f), scanVertex(mesh, q, 0.1f));
            EXPECT_EQ(lookup.faceAt(q, 0.1f), scanFace(mesh, q, 0.1f));
        }
        // A lookup made for other counts no longer fits.
        mesh.vertices.pop_back();
        EXPECT_FALSE(lookup.fits(mesh));
    }
}

// Meshes large enough that the points are split into blocks, each with its
// own tree: points on a coarse lattice (exact duplicates of one point fall
// into different blocks, so the lowest index on ties is decided across
// them), a few with a NaN or infinite coordinate, and queries near the
// blocks' shared sides.
TEST(EditMirrorLookup, AgreesWithTheScanAcrossBlocks)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> cell(-20, 20);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    LcMesh mesh(QStringLiteral("lattice"), nullptr, 0, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 70000; ++i)
    {
        LcMesh::Vertex v;
        v.position = Point3(0.05f * float(cell(rng)), 0.05f * float(cell(rng)), 0.05f * float(cell(rng)));
        if (i % 7 == 0)
            v.position = v.position + Point3(0.01f * unit(rng), 0.01f * unit(rng), 0.0f);
        if (i == 31000)
            v.position.y = std::nanf("");
        if (i == 52000)
            v.position.z = inf;
        mesh.vertices.push_back(v);
        if (i % 3 == 0)
        {
            LcMesh::Face f;
            f.center = v.position + Point3(0.0f, 0.0f, i % 2 ? 0.0f : 0.003f);
            mesh.faces.push_back(f);
        }
    }
    const LcEditMirrorLookup lookup(mesh);
    for (const float t : {0.0f, 0.004f, 0.03f})
    {
        for (int k = 0; k < 1500; ++k)
        {
            const size_t i = size_t(k) * 46 % mesh.vertices.size();
            Point3 q = mesh.vertices[i].position;
            q.x = -q.x;
            if (k % 2)
                q = q + Point3(0.002f * unit(rng), 0.002f * unit(rng), 0.002f * unit(rng));
            ASSERT_EQ(lookup.vertexAt(q, t), scanVertex(mesh, q, t)) << "tolerance " << t << " vertex " << i;
            const size_t f = size_t(k) * 15 % mesh.faces.size();
            Point3 c = mesh.faces[f].center;
            c.x = -c.x;
            ASSERT_EQ(lookup.faceAt(c, t), scanFace(mesh, c, t)) << "tolerance " << t << " face " << f;
        }
    }
    for (const Point3& q : {Point3(inf, 0, 0), Point3(0, 0, inf), Point3(std::nanf(""), 0, 0)})
    {
        EXPECT_EQ(lookup.vertexAt(q, 0.1f), scanVertex(mesh, q, 0.1f));
        EXPECT_EQ(lookup.faceAt(q, 0.1f), scanFace(mesh, q, 0.1f));
    }
    EXPECT_TRUE(lookup.unchanged(mesh));
}

// A kept lookup brought to moved positions (a drag: some points nudged, a
// few carried across the whole cloud into other blocks' space, one made
// NaN) answers as the scan over the new positions; a changed count is
// refused and leaves it as it was.
TEST(EditMirrorLookup, UpdatedLookupAgreesWithTheScan)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    LcMesh mesh(QStringLiteral("cloud"), nullptr, 0, nullptr);
    for (int i = 0; i < 40000; ++i)
    {
        LcMesh::Vertex v;
        v.position = Point3(unit(rng), unit(rng), unit(rng));
        mesh.vertices.push_back(v);
        if (i % 2 == 0)
        {
            LcMesh::Face f;
            f.center = v.position * 0.5f;
            mesh.faces.push_back(f);
        }
    }
    LcEditMirrorLookup lookup(mesh);
    lookup.prepareFaces();
    for (int i = 0; i < 3000; ++i)
    {
        LcMesh::Vertex& v = mesh.vertices[size_t(i) * 13 % mesh.vertices.size()];
        if (i % 10 == 0)
            v.position = Point3(-v.position.x, -v.position.y, -v.position.z); // far away
        else
            v.position = v.position + Point3(0.01f * unit(rng), 0.01f * unit(rng), 0.0f);
        if (i % 4 == 0)
            mesh.faces[size_t(i) * 5 % mesh.faces.size()].center = v.position; // a tie with a vertex's twin
    }
    mesh.vertices[77].position.z = std::nanf("");
    ASSERT_FALSE(lookup.unchanged(mesh));
    ASSERT_TRUE(lookup.update(mesh));
    EXPECT_TRUE(lookup.unchanged(mesh));
    for (const float t : {0.0f, 0.01f, 0.05f})
        for (int k = 0; k < 1500; ++k)
        {
            Point3 q = mesh.vertices[size_t(k) * 13 % mesh.vertices.size()].position;
            q.x = -q.x;
            ASSERT_EQ(lookup.vertexAt(q, t), scanVertex(mesh, q, t)) << "tolerance " << t << " query " << k;
            Point3 c = mesh.faces[size_t(k) * 5 % mesh.faces.size()].center;
            if (k % 3 == 0)
                c.x = -c.x;
            ASSERT_EQ(lookup.faceAt(c, t), scanFace(mesh, c, t)) << "tolerance " << t << " query " << k;
        }
    mesh.vertices.pop_back();
    EXPECT_FALSE(lookup.update(mesh));
}

TEST(EditMirrorLookup, EmptyMeshHasNoCounterparts)
{
    LcMesh mesh(QStringLiteral("empty"), nullptr, 0, nullptr);
    const LcEditMirrorLookup lookup(mesh);
    EXPECT_EQ(lookup.vertexAt(Point3(0, 0, 0), 1.0f), -1);
    EXPECT_EQ(lookup.faceAt(Point3(0, 0, 0), 1.0f), -1);
}

// A lookup kept across events is used only while every position and face
// centre it was built over is bit for bit the same: any moved coordinate,
// a sign of zero, or a changed count sends the caller to build it again.
TEST(EditMirrorLookup, KnowsWhenTheMeshChangedUnderIt)
{
    LcMesh mesh(QStringLiteral("grid"), nullptr, 0, nullptr);
    for (int i = 0; i < 5000; ++i)
    {
        LcMesh::Vertex v;
        v.position = Point3(float(i % 71) * 0.01f, float(i / 71) * 0.01f, 0.0f);
        mesh.vertices.push_back(v);
        if (i % 2 == 0)
        {
            LcMesh::Face f;
            f.center = v.position + Point3(0.005f, 0.005f, 0.0f);
            mesh.faces.push_back(f);
        }
    }
    const LcEditMirrorLookup lookup(mesh);
    EXPECT_TRUE(lookup.unchanged(mesh));

    // The face tree is made by the first face lookup: before it, face
    // centres are not held by the lookup; after it, they are checked too.
    mesh.faces[7].center.y += 1.0f;
    EXPECT_TRUE(lookup.unchanged(mesh));
    mesh.faces[7].center.y -= 1.0f;
    lookup.prepareFaces();
    EXPECT_TRUE(lookup.unchanged(mesh));

    struct Change
    {
        const char* what;
        std::function<void(LcMesh&)> apply;
    };
    const std::vector<Change> changes = {
        {"first vertex x", [](LcMesh& m) { m.vertices.front().position.x = std::nextafter(m.vertices.front().position.x, 1.0f); }},
        {"last vertex z", [](LcMesh& m) { m.vertices.back().position.z = 1e-30f; }},
        {"zero's sign", [](LcMesh& m) { m.vertices[2500].position.z = -0.0f; }},
        {"a middle face centre", [](LcMesh& m) { m.faces[1234].center.x += 0.5f; }},
        {"last face centre", [](LcMesh& m) { m.faces.back().center.z = std::nanf(""); }},
        {"one vertex fewer", [](LcMesh& m) { m.vertices.pop_back(); }},
        {"one face more", [](LcMesh& m) { m.faces.push_back(m.faces.back()); }},
    };
    // Another mesh with the same points is not the one built for.
    LcMesh copy(QStringLiteral("grid"), nullptr, 0, nullptr);
    copy.vertices = mesh.vertices;
    copy.faces = mesh.faces;
    EXPECT_FALSE(lookup.unchanged(copy));
    for (const Change& change : changes)
    {
        const std::vector<LcMesh::Vertex> vertices = mesh.vertices;
        const std::vector<LcMesh::Face> faces = mesh.faces;
        change.apply(mesh);
        EXPECT_FALSE(lookup.unchanged(mesh)) << change.what;
        mesh.vertices = vertices;
        mesh.faces = faces;
        EXPECT_TRUE(lookup.unchanged(mesh)) << change.what;
    }
}
