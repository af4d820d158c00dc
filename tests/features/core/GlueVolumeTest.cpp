// The glue's volume step against OpenVDB's own round trip on the same
// triangles: meshToLevelSet with the standard half width, then volumeToMesh
// at adaptivity 0. The step must hand over exactly what the library makes.

#include "objects/referencemesh/objectfeatures/glue/GlueVolume.h"

#include <gtest/gtest.h>

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <cmath>

namespace
{

// An indexed triangle mesh in the two array types that glueVolumeConvert takes, so a test can hand
// the vectors over as they are. Corners are positions in points, and nothing here checks their
// range, which lets a test add stray ones.
struct Soup
{
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<uint32_t, 3>> triangles;
};

// A closed UV sphere, centre c, radius r, outward winding.
Soup sphere(float r, float cx, int rings = 12, int segments = 24)
{
    Soup s;
    s.points.push_back({cx, 0.0f, r});
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const double theta = M_PI * i / rings, phi = 2 * M_PI * j / segments;
            s.points.push_back({cx + float(r * std::sin(theta) * std::cos(phi)),
                                float(r * std::sin(theta) * std::sin(phi)), float(r * std::cos(theta))});
        }
    s.points.push_back({cx, 0.0f, -r});
    // The south pole is the last point, so its index has to be read after the push. With 12 rings
    // and 24 segments there are 1 + 11 * 24 + 1 = 266 points and south is 265.
    const uint32_t south = uint32_t(s.points.size() - 1);
    // Ring i runs from 1 to rings - 1, after the north pole at index 0. The modulo closes each
    // ring: with 24 segments, at(2, 24) is 1 + 24 + 0 = 25, the first point of ring 2.
    auto at = [&](int i, int j) { return uint32_t(1 + (i - 1) * segments + (j % segments)); };
    for (int j = 0; j < segments; ++j)
    {
        s.triangles.push_back({0, at(1, j), at(1, j + 1)});
        // The corners j + 1 and j are swapped against the north fan, because the south fan is seen
        // from below; without the swap its triangles would face inwards.
        s.triangles.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
    }
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            s.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            s.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return s;
}

// Flat copies of a result mesh, three numbers per point and triangle and four per quad, so two
// meshes can be compared with a plain vector equality, order included.
struct Surface
{
    std::vector<float> points;
    std::vector<uint32_t> triangles, quads;
};

Surface library(const Soup& soup, float voxel)
{
    openvdb::initialize();
    std::vector<openvdb::Vec3s> points;
    for (const auto& p : soup.points)
        points.emplace_back(p[0], p[1], p[2]);
    std::vector<openvdb::Vec3I> triangles;
    for (const auto& t : soup.triangles)
        triangles.emplace_back(t[0], t[1], t[2]);
    auto transform = openvdb::math::Transform::createLinearTransform(double(voxel));
    auto grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*transform, points, triangles,
                                                                   float(openvdb::LEVEL_SET_HALF_WIDTH));
    std::vector<openvdb::Vec3s> outPoints;
    std::vector<openvdb::Vec3I> outTriangles;
    std::vector<openvdb::Vec4I> outQuads;
    // Isovalue 0 is the surface itself, and adaptivity 0 merges no faces, so the grid's regular
    // quads come out.
    openvdb::tools::volumeToMesh(*grid, outPoints, outTriangles, outQuads, 0.0, 0.0);
    Surface s;
    for (const auto& p : outPoints)
        s.points.insert(s.points.end(), {p[0], p[1], p[2]});
    for (const auto& t : outTriangles)
        s.triangles.insert(s.triangles.end(), {t[0], t[1], t[2]});
    for (const auto& q : outQuads)
        s.quads.insert(s.quads.end(), {q[0], q[1], q[2], q[3]});
    return s;
}

// Takes the soup by value because the conversion empties its inputs; the caller's soup stays whole
// for the next voxel size.
Surface ours(Soup soup, float voxel)
{
    Surface s;
    int calls = 0;
    glueVolumeConvert(soup.points, soup.triangles, voxel, [&](const GlueVolumeSurface& out) {
        ++calls;
        // The arrays are copied inside the callback, so the returned Surface does not depend on
        // the pointers afterwards.
        s.points.assign(out.points, out.points + 3 * out.pointCount);
        s.triangles.assign(out.triangles, out.triangles + 3 * out.triangleCount);
        s.quads.assign(out.quads, out.quads + 4 * out.quadCount);
    });
    // One call is expected for empty input too, since the empty cases below also come through
    // here.
    EXPECT_EQ(calls, 1);
    // The inputs are used up.
    EXPECT_TRUE(soup.points.empty());
    EXPECT_TRUE(soup.triangles.empty());
    return s;
}

}  // namespace

TEST(GlueVolume, HandsOverExactlyTheLibrarysOwnRoundTrip)
{
    // One sphere, and two overlapping ones, at a coarse and a fine voxel.
    Soup two = sphere(1.0f, -0.5f);
    const Soup second = sphere(1.0f, 0.5f);
    // Taken before the second sphere's points are appended: it is the index its first point will
    // get, 266, and is added to each of its corners.
    const uint32_t offset = uint32_t(two.points.size());
    two.points.insert(two.points.end(), second.points.begin(), second.points.end());
    for (auto t : second.triangles)
        two.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    for (const Soup& soup : {sphere(1.0f, 0.0f), two})
        for (float voxel : {0.2f, 0.03f})
        {
            const Surface expected = library(soup, voxel);
            const Surface got = ours(soup, voxel);
            // Without this, two empty meshes would compare equal and the test would pass for
            // nothing.
            ASSERT_FALSE(expected.quads.empty());
            EXPECT_EQ(got.points, expected.points) << voxel;
            EXPECT_EQ(got.triangles, expected.triangles) << voxel;
            EXPECT_EQ(got.quads, expected.quads) << voxel;
        }
}

TEST(GlueVolume, CornersOutsideThePointsAreDroppedAndNothingGivesAnEmptySurface)
{
    const Soup clean = sphere(1.0f, 0.0f);
    Soup stray = clean;
    // The point count is the first index out of range; the next triangle uses the largest 32-bit
    // index. The reference is built without either, so dropping them must leave no trace in the
    // result.
    stray.triangles.push_back({0, 1, uint32_t(clean.points.size())});
    stray.triangles.push_back({0xFFFFFFFFu, 1, 2});
    const Surface expected = library(clean, 0.1f);
    const Surface got = ours(stray, 0.1f);
    EXPECT_EQ(got.points, expected.points);
    EXPECT_EQ(got.quads, expected.quads);

    // Two ways to have nothing: no points at all, and points that no triangle uses.
    for (Soup empty : {Soup{}, Soup{clean.points, {}}})
    {
        const Surface none = ours(empty, 0.1f);
        EXPECT_TRUE(none.points.empty());
        EXPECT_TRUE(none.quads.empty());
    }
    Soup soup = clean;
    EXPECT_THROW(glueVolumeConvert(soup.points, soup.triangles, 0.0f, nullptr), std::invalid_argument);
}
