/*
 * Bakes small scenes whose answer is known in closed form and compares each map with it. A typical
 * test builds reference meshes, binds them to rays, fills a state with options and a low mesh,
 * calls runBake and reads the maps texel by texel. planeState and occlusionState supply the usual
 * settings, and tests that need another mesh fill it in again before baking. Colour sampling,
 * rotations and direction sets are also tested on their own, since the maps are built from them.
 * The reference meshes must stay alive while the bound rays are in use.
 */
#include "BakeRayFixtures.h"

#include "objects/mesh/objectfeatures/bake/LcBakePostProcess.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexelBake.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <random>
#include <set>

namespace
{

// Turns on the normal, displacement and cavity maps over a flat unit quad at z = 0. Tests adjust
// the returned options before they bake.
LcBakeState planeState(int size, float searchDistance)
{
    LcBakeState s;
    s.options.mapWidth = s.options.mapHeight = size;
    s.options.searchDistance = searchDistance;
    s.options.bakeNormal = s.options.bakeDisplacement = s.options.bakeCavity = true;
    fillBakeMesh(s, planarQuad());
    return s;
}

TEST(BakeTexels, PlaneAtAnOffsetGivesItsDistanceAFlatNormalAndTheFlatCavity)
{
    RefMesh plane;
    addPlane(plane, 0.25f);
    const LcBakeTreeRays rays = bindRays({&plane});
    LcBakeState s = planeState(32, 1.0f);
    ASSERT_TRUE(runBake(s, rays));
    // For a flat surface the expected angle is acos(0.5 / 1.2247) = 65.9 degrees, and divided by
    // 90 it becomes 0.732.
    const float flatCavity = float(std::acos(0.5 / std::sqrt(1.5)) * 180.0 / M_PI / 90.0);
    for (size_t i = 0; i < s.texelCount(); ++i)
    {
        ASSERT_TRUE(s.coverageMask.covered(i)) << i;
        // 0.25 has an exact binary form and the rays run straight along z, so the distance is
        // compared without a tolerance.
        EXPECT_EQ(s.displacementMap.texel(i)[0], 0.25f) << i;
        const float* n = s.normalMap.texel(i);
        EXPECT_NEAR(n[0], 0.0f, 1e-6f);
        EXPECT_NEAR(n[1], 0.0f, 1e-6f);
        EXPECT_NEAR(n[2], 1.0f, 1e-6f);
        // A zero component becomes 0.5 and then 127.5, which must be cut to 127 and not rounded to
        // 128. A component of 1 reaches 255.
        EXPECT_EQ(bakeScaledByte((n[0] + 1.0f) * 0.5f), 127);
        EXPECT_EQ(bakeScaledByte((n[2] + 1.0f) * 0.5f), 255);
        EXPECT_NEAR(s.cavityBuffer.texel(i)[0], flatCavity, 1e-5f);
    }
    EXPECT_NEAR(flatCavity, 0.732f, 0.001f);
}

// The texel points (sampling 0) where the bake must have written: a point
// inside a bake triangle's footprint whose ray meets the sphere of radius R.
struct ExpectedSample
{
    Point3 cage, normal;
};

// Returns the start point and direction of the ray for a texel, worked out apart from the bake.
// The first triangle that contains the point wins; false means that none does.
bool expectedSample(const LcBakeState& s, int x, int y, ExpectedSample& out)
{
    const int W = s.options.mapWidth, H = s.options.mapHeight;
    for (const LcBakeTriangle& t : s.triangles)
    {
        double X[3], Y[3];
        for (int c = 0; c < 3; ++c)
            X[c] = double(float(double(t.texCoord[c][0]) * (W - 1))), Y[c] = double(float(double(t.texCoord[c][1]) * (H - 1)));
        const double A = (Y[2] - Y[0]) * (X[1] - X[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
        if (std::fabs(A) < 1e-10)
            continue;
        const double l0 = ((X[1] - x) * (Y[2] - y) - (Y[1] - y) * (X[2] - x)) / A;
        const double l1 = ((Y[0] - y) * (X[2] - x) - (X[0] - x) * (Y[2] - y)) / A;
        // Taking the third weight as the rest makes the three add up to one, so the interpolated
        // point stays in the triangle's plane.
        const double l2 = 1.0 - l0 - l1;
        // The small tolerance lets a point on a shared edge belong to a triangle even when
        // rounding puts it a hair outside both.
        if (l0 < -1e-9 || l1 < -1e-9 || l2 < -1e-9)
            continue;
        const double l[3] = {l0, l1, l2};
        Point3 c(0, 0, 0), n(0, 0, 0);
        for (int k = 0; k < 3; ++k)
        {
            const Point3 nk(t.normal[k][0], t.normal[k][1], t.normal[k][2]);
            // Each corner is lifted along its own normal before blending, so the cage follows the
            // smooth normals and not the flat face.
            c += (Point3(t.position[k][0], t.position[k][1], t.position[k][2]) + nk * s.options.cageDistance) * float(l[k]);
            n += nk * float(l[k]);
        }
        // Blended unit normals come out shorter than one. Without this step the solved t would not
        // be a distance.
        n.normalize();
        out = {c, n};
        return true;
    }
    return false;
}

TEST(BakeTexels, SphereOntoACoarserSphereGivesTheSphereNormalAndTheRadiusDifference)
{
    const double R = 1.0;
    RefMesh sphere;
    // Seven subdivisions give 20 * 4^7 = 327680 triangles, so the facets differ from the true
    // sphere by less than the tolerances below.
    addAnalytic(sphere, makeIcosphere(7, R), true);
    const LcBakeTreeRays rays = bindRays({&sphere});
    LcBakeState s;
    s.options.mapWidth = s.options.mapHeight = 64;
    s.options.searchDistance = 0.5f;
    s.options.bakeNormal = s.options.bakeDisplacement = true;
    // Object space normals can be compared directly with the direction from the sphere's centre.
    s.options.normalTangentSpace = false;
    fillBakeMesh(s, uvSphere(12, 24, 0.9f));
    ASSERT_TRUE(runBake(s, rays));
    int checked = 0;
    // The first and last row are left out, which leaves 62 * 64 = 3968 candidates.
    for (int y = 1; y < 63; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const size_t i = size_t(x + y * 64);
            ExpectedSample e;
            if (!s.coverageMask.covered(i) || !expectedSample(s, x, y, e))
                continue;
            // |C + tN| = R, the root nearest to C.
            const double b = double(e.cage.dot(e.normal)), c = double(e.cage.dot(e.cage)) - R * R;
            // The direction has unit length, so this solves t * t + 2bt + c = 0. Inside the sphere
            // c is negative and the plus sign gives the hit ahead. A radial ray from radius 0.9
            // has b = 0.9 and c = -0.19, so the root is 1 and t = 0.1; the other solution, -1.9,
            // lies on the far side.
            const double t = -b + std::sqrt(b * b - c);
            const Point3 hit = e.cage + e.normal * float(t);
            const Point3 expected = hit / hit.length();
            const float* n = s.normalMap.texel(i);
            EXPECT_NEAR(n[0], expected.x, 2.0f / 255.0f) << x << "," << y;
            EXPECT_NEAR(n[1], expected.y, 2.0f / 255.0f) << x << "," << y;
            EXPECT_NEAR(n[2], expected.z, 2.0f / 255.0f) << x << "," << y;
            EXPECT_NEAR(s.displacementMap.texel(i)[0], t, 1e-4 * R) << x << "," << y;
            ++checked;
        }
    // More than 3200 of the 3968 candidates must really be compared, otherwise a mostly empty map
    // would pass.
    EXPECT_GT(checked, 64 * 50);
}

TEST(BakeTexels, SearchMethodsFindTheSurfacesTheirDirectionAccepts)
{
    // The reference lies at height `at` over the low mesh at z = 0; the cage
    // is lifted by `cage`.
    struct Case
    {
        // The expected t is measured from the cage. Method 0 reports it with a sign, method 1
        // looks inward and counts the distance as positive, and method 2 looks outward. With the
        // cage at 0.25 and the surface at 0, method 1 therefore gives 0.25.
        int method;
        float cage, at;
        bool hit;
        float t;
    } cases[] = {
        {0, 0.0f, 0.0f, true, 0.0f},     // a surface at the cage: only method 0 finds t = 0
        {1, 0.0f, 0.0f, false, 0.0f},
        {2, 0.0f, 0.0f, false, 0.0f},
        {1, 0.25f, 0.0f, true, 0.25f},   // inward from the cage: t is the cage distance
        {0, 0.0f, -0.125f, true, -0.125f},  // behind the cage: negative with method 0
        {2, 0.0f, -0.125f, false, 0.0f},
        {2, 0.0f, 0.125f, true, 0.125f},
        {0, 0.0f, 0.75f, false, 0.0f},   // beyond the search distance
    };
    for (const Case& c : cases)
    {
        RefMesh plane;
        addPlane(plane, c.at);
        const LcBakeTreeRays rays = bindRays({&plane});
        LcBakeState s = planeState(8, 0.5f);
        s.options.searchMethod = c.method;
        s.options.cageDistance = c.cage;
        fillBakeMesh(s, planarQuad());
        ASSERT_TRUE(runBake(s, rays));
        // Texel (3, 3) is far from the border of the 8 by 8 map, so edge rules play no part in the
        // result.
        const size_t centre = 3 + 3 * 8;
        EXPECT_EQ(s.coverageMask.covered(centre), c.hit) << "method " << c.method << " at " << c.at;
        if (c.hit)
            EXPECT_NEAR(s.displacementMap.texel(centre)[0], c.t, 1e-6f) << "method " << c.method;
    }
}

TEST(BakeTexels, HiddenMeshesAndGroupsAreNeverHitAndDummiesOnlyOcclude)
{
    // Nearest a hidden plane, then a plane in a hidden group, then a dummy
    // (occluder only); the visible source lies farthest.
    RefMesh hidden, grouped, dummy, far;
    addPlane(hidden, 0.1f);
    hidden.visible = false;
    addPlane(grouped, 0.2f);
    // Both triangles move to group 1, which is then hidden, while the mesh itself and its group 0
    // stay visible. The plane can only be skipped by looking at the group of each triangle.
    grouped.triangles[0].group = grouped.triangles[1].group = 1;
    grouped.setGroups({QColor(0, 0, 0), QColor(0, 0, 0)});
    grouped.groups[1]->visible = false;
    addPlane(dummy, 0.3f);
    dummy.source = false;
    addPlane(far, 0.4f);
    const LcBakeTreeRays rays = bindRays({&hidden, &grouped, &dummy, &far});
    EXPECT_EQ(rays.sourceCount(), 2);
    LcBakeState s = planeState(8, 1.0f);
    ASSERT_TRUE(runBake(s, rays));
    // A hit on one of the nearer planes would show up as 0.1, 0.2 or 0.3 here.
    for (size_t i = 0; i < s.texelCount(); ++i)
        EXPECT_FLOAT_EQ(s.displacementMap.texel(i)[0], 0.4f) << i;
    // The dummy still shades: an occlusion ray straight up meets it.
    EXPECT_TRUE(rays.anyHit(LcBakeRayTarget::Occluders, Point3(0, 0, 0.25f), Point3(0, 0, 1), 0.0f, 1.0f, false));
    // The ray points straight up, 0.1 * 10 = 1 long, and reaches from 0.25 to 0.35. It crosses the
    // dummy at 0.3 but stops short of the visible source at 0.4, so a hit could only come from a
    // mesh that is no source.
    EXPECT_FALSE(rays.anyHit(LcBakeRayTarget::Sources, Point3(0, 0, 0.25f), Point3(0, 0, 0.1f).operator*(10.0f), 0.0f,
                             0.1f, false));
}

TEST(BakeTexels, PointCloudReferenceGivesItsPointsNormalsAndDistance)
{
    // A dense grid of points at z = 0.2 with normals tilted toward +x.
    RefMesh cloud;
    // 0.36 + 0.64 = 1, so the normal already has unit length and can be compared with the map as
    // it stands.
    Point3 n(0.6f, 0.0f, 0.8f);
    // The 61 by 61 points lie 1/30 apart and reach 0.5 beyond the baked quad on each side, so
    // border texels have neighbours all around.
    for (int j = 0; j <= 60; ++j)
        for (int i = 0; i <= 60; ++i)
            cloud.addVertex(Point3(-0.5f + 2.0f * float(i) / 60.0f, -0.5f + 2.0f * float(j) / 60.0f, 0.2f), n);
    cloud.setGroups({QColor(1, 2, 3)});
    float box[6] = {-0.5f, -0.5f, 0.2f, 1.5f, 1.5f, 0.2f};
    // The tree takes raw pointers to the vertex arrays and reads the groups, so both must be
    // complete before this line. Points added afterwards could move the arrays.
    cloud.tree = std::make_unique<LcBVH>(LcBVHLog(), 0, cloud.vertexCount(), nullptr, cloud.positions.data(),
                                         cloud.normals.data(), cloud.groups, box);
    cloud.tree->build();
    const LcBakeTreeRays rays = bindRays({&cloud});
    LcBakeState s = planeState(16, 1.0f);
    s.options.normalTangentSpace = false;
    ASSERT_TRUE(runBake(s, rays));
    size_t covered = 0;
    for (size_t i = 0; i < s.texelCount(); ++i)
    {
        if (!s.coverageMask.covered(i))
            continue;
        // The 0.75 in the height tolerance is the slope of the tilted disks, 0.6 / 0.8: at one
        // radius from its centre a disk has risen by that share of the radius.
        ++covered;
        // The disks tilt with the normals: a ray meets one within the
        // disk's slope of the point's height.
        EXPECT_NEAR(s.displacementMap.texel(i)[0], 0.2f, cloud.tree->getDiskRadius() * 0.75f + 1e-5f);
        EXPECT_NEAR(s.normalMap.texel(i)[0], 0.6f, 1e-5f);
        EXPECT_NEAR(s.normalMap.texel(i)[2], 0.8f, 1e-5f);
    }
    EXPECT_GT(covered, s.texelCount() / 2);
}

// ---------------------------------------------------------------- colour

TEST(BakeTexels, ColourTypesGiveVertexGradientsGroupColoursAndTheInvertedMask)
{
    // A plane whose vertex colours run red 0..255 along x, its two
    // triangles in two groups, its mask 0.25 on every vertex.
    RefMesh plane;
    const Point3 n(0, 0, 1);
    const uint32_t a = plane.addVertex({0, 0, 0.1f}, n), b = plane.addVertex({1, 0, 0.1f}, n),
                   c = plane.addVertex({1, 1, 0.1f}, n), d = plane.addVertex({0, 1, 0.1f}, n);
    plane.addTriangle(a, b, c, 1);
    plane.addTriangle(a, c, d, 2);
    // Three bytes per vertex in the order a, b, c, d: red is 0 at x = 0 and 255 at x = 1, while
    // green and blue stay at 10 and 20.
    plane.colors = {0, 10, 20, 255, 10, 20, 255, 10, 20, 0, 10, 20};
    plane.mask = {0.25f, 0.25f, 0.25f, 0.25f};
    // Group 0 is black and has no triangles, so a black texel would mean that the group index was
    // not used.
    plane.setGroups({QColor(0, 0, 0), QColor(200, 100, 50), QColor(7, 8, 9)});
    const LcBakeTreeRays rays = bindRays({&plane});
    for (int type : {0, 1, 3})
    {
        LcBakeState s = planeState(32, 1.0f);
        s.options.bakeColor = true;
        s.options.colorType = type;
        ASSERT_TRUE(runBake(s, rays));
        for (int y = 1; y < 31; ++y)
            for (int x = 1; x < 31; ++x)
            {
                const size_t i = size_t(x + y * 32);
                if (x == y)
                    continue;  // on the diagonal both groups meet
                const float* col = s.colorMap.texel(i);
                if (type == 1)
                {
                    // Red follows x / 31 because the 32 columns span the unit quad from edge to
                    // edge. Column 10 should read about 82.3.
                    EXPECT_NEAR(col[0], 255.0f * float(x) / 31.0f, 1.0f) << x << "," << y;
                    EXPECT_NEAR(col[1], 10.0f, 1e-3f);
                    EXPECT_NEAR(col[2], 20.0f, 1e-3f);
                }
                else if (type == 0)
                {
                    const bool lower = x > y;  // triangle a b c holds the points below the diagonal
                    EXPECT_EQ(col[0], lower ? 200.0f : 7.0f) << x << "," << y;
                    EXPECT_EQ(col[1], lower ? 100.0f : 8.0f);
                    EXPECT_EQ(col[2], lower ? 50.0f : 9.0f);
                }
                else
                {
                    // The mask is inverted before scaling: (1 - 0.25) * 255 = 191.25 in all three
                    // channels.
                    for (int k = 0; k < 3; ++k)
                        EXPECT_FLOAT_EQ(col[k], 0.75f * 255.0f);
                }
            }
    }
}

// Builds an image whose first channel tells the column and whose second tells the row, so a
// sampled value shows where it was read. The bytes wrap above 25 for the column or 12 for the row,
// so keep images within 26 by 13.
LcTgaImage rampImage(int w, int h)
{
    LcTgaImage image;
    image.width = w;
    image.height = h;
    image.bitsPerPixel = 24;
    image.imageType = 2;
    image.pixels.resize(size_t(w) * size_t(h) * 3);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
        {
            uint8_t* p = &image.pixels[(size_t(j) * size_t(w) + size_t(i)) * 3];
            p[0] = uint8_t(i * 10);
            p[1] = uint8_t(j * 20);
            p[2] = uint8_t(7);
        }
    return image;
}

TEST(BakeTexels, ColourMapSamplerFiltersInsideReadsBordersAsTheyAreAndWrapsOutside)
{
    const LcTgaImage image = rampImage(8, 4);
    float v[4];
    struct Case
    {
        // Texture coordinates times the image size give pixel positions without a half pixel
        // shift: u = 2.5 / 8 reads halfway between columns 2 and 3, so red is 25. In the first
        // column, u = 0.5 / 8 must give 0 and not the blend of 5.
        float u, v;
        float r, g;
    } cases[] = {
        {2.5f / 8.0f, 1.5f / 4.0f, 25.0f, 30.0f},   // inside: bilinear
        {2.25f / 8.0f, 1.0f / 4.0f, 22.5f, 20.0f},
        {0.5f / 8.0f, 1.5f / 4.0f, 0.0f, 20.0f},    // first column: pixel (0, 1) as it is
        {7.9f / 8.0f, 3.5f / 4.0f, 70.0f, 60.0f},   // last column and row
        {1.0f + 2.5f / 8.0f, 1.5f / 4.0f, 25.0f, 30.0f},  // one tile to the right
        {-1.0f + 2.5f / 8.0f, -2.0f + 1.5f / 4.0f, 25.0f, 30.0f},
        {1.0f, 1.0f, 0.0f, 0.0f},                   // 1 wraps to 0
    };
    for (const Case& c : cases)
    {
        // The result is the number of channels read, 3 for this image, and 0 when nothing could be
        // read.
        ASSERT_EQ(sampleColormapBilinear(image, c.u, c.v, v), 3.0f);
        EXPECT_NEAR(v[0], c.r, 1e-3f) << c.u << "," << c.v;
        EXPECT_NEAR(v[1], c.g, 1e-3f) << c.u << "," << c.v;
        EXPECT_NEAR(v[2], 7.0f, 1e-3f);
    }
    // Non-finite coordinates, a truncated image and an empty one read nothing.
    EXPECT_EQ(sampleColormapBilinear(image, std::nanf(""), 0.5f, v), 0.0f);
    LcTgaImage truncated = image;
    // The header still promises 8 * 4 * 3 = 96 bytes while 10 are left, so the sampler has to
    // compare the two before it reads.
    truncated.pixels.resize(10);
    EXPECT_EQ(sampleColormapBilinear(truncated, 0.5f, 0.5f, v), 0.0f);
    EXPECT_EQ(sampleColormapBilinear(LcTgaImage(), 0.5f, 0.5f, v), 0.0f);
}

TEST(BakeTexels, ColourIsDividedByItsOwnHitsAndATexelWithoutColourStaysEmpty)
{
    // Two sources: a textured plane over the left half and an untextured
    // one (no image) over the right half. Texels on the right are hit but
    // get no colour sample.
    RefMesh left, right;
    left.addQuad({-1, -1, 0.1f}, {0.5f, -1, 0.1f}, {0.5f, 2, 0.1f}, {-1, 2, 0.1f});
    right.addQuad({0.5f, -1, 0.1f}, {2, -1, 0.1f}, {2, 2, 0.1f}, {0.5f, 2, 0.1f});
    const LcBakeTreeRays rays = bindRays({&left, &right});
    LcBakeState s = planeState(16, 1.0f);
    s.options.bakeColor = true;
    s.options.colorType = 2;
    // Sampling 3 casts 16 rays per texel, so the division by the number of colour hits matters.
    s.options.sampleCount = 3;
    LcBakeTgaRead image;
    image.status = LcTgaStatusRead;
    image.image = rampImage(4, 4);
    // With one constant colour the average stays 120 however many samples hit. Dividing by a count
    // that includes samples without colour would give less.
    for (uint8_t& p : image.image.pixels)
        p = 120;
    // The images are matched to the sources by position: the first belongs to the left plane, and
    // the right plane gets an empty read.
    s.referenceImages = {image, LcBakeTgaRead()};
    ASSERT_TRUE(runBake(s, rays));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const float* c = s.colorMap.texel(size_t(x + y * 16));
            // The seam at u = 0.5 falls at column 7.5, so columns 7 and 8 beside it are left
            // unchecked.
            if (x <= 6)
                EXPECT_FLOAT_EQ(c[0], 120.0f) << x;
            else if (x >= 9)
                EXPECT_EQ(c[0], kBakeEmpty) << x;
        }
}

// ------------------------------------------------------ occlusion, transmission

LcBakeState occlusionState(int size, int samples, int spread)
{
    LcBakeState s = planeState(size, 1.0f);
    // Only occlusion stays on, so a covered texel owes its result to that map alone.
    s.options.bakeNormal = s.options.bakeDisplacement = s.options.bakeCavity = false;
    s.options.bakeSao = true;
    s.options.saoSamples = samples;
    s.options.saoSpread = spread;
    return s;
}

TEST(BakeTexels, OpenPlaneIsUnoccludedAndLambertianGivesTheMeanWeight)
{
    RefMesh plane;
    addPlane(plane, 0.0f);
    const LcBakeTreeRays rays = bindRays({&plane});
    LcBakeState s = occlusionState(8, 32, 180);
    ASSERT_TRUE(runBake(s, rays));
    for (size_t i = 0; i < s.texelCount(); ++i)
        EXPECT_FLOAT_EQ(s.saoMap.texel(i)[0], 1.0f);
    LcBakeState l = occlusionState(8, 32, 180);
    l.options.saoSkylightLambertian = 1;
    ASSERT_TRUE(runBake(l, rays));
    double mean = 0.0;
    // Each texel must give the mean weight of set 0, whichever set it uses, so the sets have to
    // agree in their mean within the tolerance.
    for (float w : l.saoWeights[0])
        mean += w;
    mean /= 32.0;
    for (size_t i = 0; i < l.texelCount(); ++i)
        EXPECT_NEAR(l.saoMap.texel(i)[0], mean, 1e-5) << i;
    // Unweighted open rays would give 1, so a mean clearly below that shows that the weights vary
    // at all.
    EXPECT_LT(mean, 0.95);
}

TEST(BakeTexels, SkyModeSkipsDirectionsBelowTheHorizon)
{
    // A plane facing -Y: every direction of a cone narrower than the
    // hemisphere points down.
    RefMesh plane;
    plane.addQuad({-2, 0, -2}, {2, 0, -2}, {2, 0, 2}, {-2, 0, 2});
    const LcBakeTreeRays rays = bindRays({&plane});
    BakeMesh down = planarQuad();
    // The quad lies in the plane y = 0 and faces down. The horizon is judged along y, so this
    // orientation puts the whole cone below it.
    down.positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
    down.normals.assign(4, Point3(0, -1, 0));
    // A spread of 120 degrees reaches 60 degrees from the normal, so the highest direction still
    // has y = -0.5.
    LcBakeState s = occlusionState(8, 16, 120);
    s.options.saoSkylight = 1;
    fillBakeMesh(s, down);
    ASSERT_TRUE(runBake(s, rays));
    size_t covered = 0;
    for (size_t i = 0; i < s.texelCount(); ++i)
        if (s.coverageMask.covered(i))
        {
            ++covered;
            // With every direction skipped the texel is still covered and must read 0, neither the
            // empty value nor the result of a division by zero.
            EXPECT_EQ(s.saoMap.texel(i)[0], 0.0f);
        }
    EXPECT_EQ(covered, s.texelCount());
}

TEST(BakeTexels, FloorOfAnOpenBoxSeesTheSkyThroughItsOpening)
{
    // A box of side 2 and height 1, open at the top; the floor is baked.
    const float h = 1.0f;
    RefMesh box;
    box.addQuad({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0});
    box.addQuad({-1, -1, 0}, {-1, 1, 0}, {-1, 1, h}, {-1, -1, h});
    box.addQuad({1, -1, 0}, {1, -1, h}, {1, 1, h}, {1, 1, 0});
    box.addQuad({-1, -1, 0}, {-1, -1, h}, {1, -1, h}, {1, -1, 0});
    box.addQuad({-1, 1, 0}, {1, 1, 0}, {1, 1, h}, {-1, 1, h});
    const LcBakeTreeRays rays = bindRays({&box});
    BakeMesh floor = planarQuad();
    floor.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    LcBakeState s = occlusionState(64, 64, 180);
    fillBakeMesh(s, floor);
    ASSERT_TRUE(runBake(s, rays));
    // Expected: the open fraction over every set from the floor's centre,
    // a ray being open when it crosses z = h inside the square.
    double open = 0.0;
    size_t rays_ = 0;
    // The direction sets are built around +Y, so they are turned onto the floor's normal +Z before
    // they are traced by hand.
    const LcBakeRotation m = bakeFromToRotation(Point3(0, 1, 0), Point3(0, 0, 1));
    for (const auto& set : s.saoDirections)
        for (const Point3& d0 : set)
        {
            const Point3 d = m.apply(d0);
            ++rays_;
            if (d.z <= 0.0f)
                continue;
            // Scales the direction until it reaches the rim at z = h. For (0.6, 0, 0.8) the factor
            // is 1.25 and x becomes 0.75, inside the opening; (0.8, 0, 0.6) ends at x = 1.33 and
            // hits a wall.
            const float k = h / d.z;
            if (std::fabs(d.x * k) < 1.0f && std::fabs(d.y * k) < 1.0f)
                open += 1.0;
        }
    open /= double(rays_);
    double mean = 0.0;
    // The middle 8 by 8 texels are averaged, since a single texel shows only the scatter of its
    // own set while the expected value runs over all sets.
    for (int y = 28; y < 36; ++y)
        for (int x = 28; x < 36; ++x)
            mean += s.saoMap.texel(size_t(x + y * 64))[0];
    mean /= 64.0;
    EXPECT_NEAR(mean, open, 0.02);
    // The expected fraction itself must lie well between closed and open, or the comparison would
    // prove little.
    EXPECT_GT(open, 0.2);
    EXPECT_LT(open, 0.8);
}

// The meshes of another binding, each occlusion and transmission ray cast
// on its own (the interface's own bundle loop).
class OneRayAtATime : public LcBakeRays
{
public:
    // Forwards the single ray queries and overrides nothing for bundles. The wrapped rays are held
    // by reference and must outlive this object.
    explicit OneRayAtATime(const LcBakeRays& inner) : inner(inner) {}
    int sourceCount() const override { return inner.sourceCount(); }
    bool nearestHit(const Point3& o, const Point3& d, float m, bool b, LcBakeRayHit& h) const override
    {
        return inner.nearestHit(o, d, m, b, h);
    }
    bool anyHit(LcBakeRayTarget t, const Point3& o, const Point3& d, float a, float b, bool f) const override
    {
        return inner.anyHit(t, o, d, a, b, f);
    }
    LcBakeSourceInfo sourceInfo(int s) const override { return inner.sourceInfo(s); }
    void fetchTriangle(int s, uint32_t t, LcBakeTriangle& out) const override { inner.fetchTriangle(s, t, out); }
    void groupColor(int s, uint32_t t, float rgb[3]) const override { inner.groupColor(s, t, rgb); }

private:
    const LcBakeRays& inner;
};

TEST(BakeTexels, BundledOcclusionAndTransmissionRaysGiveTheMapsOfSingleRays)
{
    // A box open at the top with a tilted lid over part of it and a second
    // mesh beside it: rays stopped by the first mesh, rays that only the
    // second stops, rays that escape.
    RefMesh box, lid;
    box.addQuad({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0});
    box.addQuad({-1, -1, 0}, {-1, 1, 0}, {-1, 1, 1}, {-1, -1, 1});
    box.addQuad({1, -1, 0}, {1, -1, 1}, {1, 1, 1}, {1, 1, 0});
    box.addQuad({-1, -1, 0}, {-1, -1, 1}, {1, -1, 1}, {1, -1, 0});
    // The lid rises from z = 1.1 to 1.6 and ends at x = 0.3, so it shades one side of the floor
    // more than the other. The wall at x = 1.5 is twice as high as the box and stops rays that
    // clear the box's own wall.
    lid.addQuad({-1.2f, -1.2f, 1.1f}, {0.3f, -1.2f, 1.6f}, {0.3f, 1.2f, 1.6f}, {-1.2f, 1.2f, 1.1f});
    lid.addQuad({1.5f, -1, 0}, {1.5f, -1, 2}, {1.5f, 1, 2}, {1.5f, 1, 0});
    const LcBakeTreeRays bundled = bindRays({&box, &lid});
    // The wrapper uses the same binding, so any difference between the two maps comes from
    // bundling alone.
    const OneRayAtATime single(bundled);
    BakeMesh floor = planarQuad();
    floor.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    // Sample counts that fill whole bundles and that leave a part of one;
    // sky mode skips some directions inside a bundle.
    struct Case
    {
        int samples;
        int sky, lambertian;
    } cases[] = {{64, 0, 0}, {37, 1, 1}, {5, 0, 1}};
    for (const Case& c : cases)
    {
        LcBakeState maps[2];
        for (int k = 0; k < 2; ++k)
        {
            LcBakeState& s = maps[k];
            s = occlusionState(24, c.samples, 180);
            s.options.saoSkylight = c.sky;
            s.options.saoSkylightLambertian = c.lambertian;
            s.options.bakeTransmission = true;
            s.options.transmissionSamples = c.samples;
            s.options.transmissionSpread = 120;
            s.options.transmissionSearchDistance = 1.5f;
            fillBakeMesh(s, floor);
            // The two ray classes are siblings, so one side is cast to their common base to give
            // the conditional a single type.
            ASSERT_TRUE(runBake(s, k == 0 ? static_cast<const LcBakeRays&>(bundled) : single));
        }
        size_t partlyOpen = 0;
        for (size_t i = 0; i < maps[0].texelCount(); ++i)
        {
            const float ao = maps[0].saoMap.texel(i)[0];
            // The two ways must agree to the last bit, which also requires that weights are added
            // up in the same order.
            EXPECT_EQ(ao, maps[1].saoMap.texel(i)[0]) << "texel " << i << " samples " << c.samples;
            EXPECT_EQ(maps[0].transmissionMap.texel(i)[0], maps[1].transmissionMap.texel(i)[0])
                << "texel " << i << " samples " << c.samples;
            // Texels fully open or fully blocked would agree almost by themselves. More than half
            // must lie in between for the comparison to mean something.
            partlyOpen += ao > 0.0f && ao < 1.0f ? 1 : 0;
        }
        EXPECT_GT(partlyOpen, maps[0].texelCount() / 2) << c.samples;
    }
}

TEST(BakeTexels, TransmissionIsHighThroughAThinPlateAndLowInAThickSolid)
{
    struct Case
    {
        float thickness, distance;
        float low, high;
    } cases[] = {
        {0.01f, 0.1f, 0.99f, 1.0f},  // thin plate: every ray meets the back
        {1.0f, 0.1f, 0.0f, 0.01f},   // thick solid, short reach
        {0.01f, 0.0f, 0.0f, 0.0f},   // no reach: nothing blocks
    };
    for (const Case& c : cases)
    {
        RefMesh plate;
        addPlane(plate, 0.0f);
        // The back face is wound the other way round than the front, so it faces down and closes
        // the plate from below.
        plate.addQuad({-2, -2, -c.thickness}, {-2, 2, -c.thickness}, {2, 2, -c.thickness}, {2, -2, -c.thickness});
        const LcBakeTreeRays rays = bindRays({&plate});
        LcBakeState s = planeState(8, 0.5f);
        s.options.bakeNormal = s.options.bakeDisplacement = s.options.bakeCavity = false;
        s.options.bakeTransmission = true;
        s.options.transmissionSamples = 32;
        // A spread of 90 degrees tilts rays by up to 45 degrees. Through the thin plate the
        // longest path is 0.01 * 1.414 = 0.014, within the reach of 0.1, while the thick solid's
        // back is at least 1 away.
        s.options.transmissionSpread = 90;
        s.options.transmissionSearchDistance = c.distance;
        ASSERT_TRUE(runBake(s, rays));
        for (size_t i = 0; i < s.texelCount(); ++i)
        {
            EXPECT_GE(s.transmissionMap.texel(i)[0], c.low) << c.thickness << " " << c.distance;
            EXPECT_LE(s.transmissionMap.texel(i)[0], c.high) << c.thickness << " " << c.distance;
        }
    }
}

// ------------------------------------------------------------- directions

TEST(BakeDirections, FromToRotationTakesFromOntoToAndIsARotation)
{
    struct Case
    {
        // The matrix acts on column vectors: in the last row of the table the middle column is (1,
        // 0, 0), the image of +Y. For opposite vectors many half turns would do, and the second
        // row settles on the one about X.
        Point3 from, to;
        float m[3][3];
    } table[] = {
        {{0, 1, 0}, {0, 1, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{0, 1, 0}, {0, -1, 0}, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
        {{0, 1, 0}, {1, 0, 0}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
    };
    for (const Case& c : table)
    {
        const LcBakeRotation r = bakeFromToRotation(c.from, c.to);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(r.m[i][j], c.m[i][j], 1e-6f) << i << j;
    }
    std::mt19937 random(7);
    std::normal_distribution<float> g;
    // Three independent normal values, once normalised, give directions without a preferred axis.
    auto unit = [&] {
        Point3 p(g(random), g(random), g(random));
        p.normalize();
        return p;
    };
    // Of every ten pairs one is parallel and one opposite, the two cases in which the cross
    // product gives no axis to turn about.
    for (int k = 0; k < 2000; ++k)
    {
        const Point3 from = unit();
        // Every fifth pair is (almost) parallel or opposite.
        const Point3 to = k % 5 == 0 ? from * (k % 10 == 0 ? 1.0f : -1.0f) : unit();
        const LcBakeRotation r = bakeFromToRotation(from, to);
        const Point3 image = r.apply(from);
        EXPECT_NEAR((image - to).length(), 0.0f, 1e-5f) << k;
        Eigen::Matrix3d M;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                M(i, j) = r.m[i][j];
        EXPECT_NEAR((M * M.transpose() - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-5) << k;
        // A mirror would pass the two checks above as well; only the determinant of +1 rules it
        // out.
        EXPECT_NEAR(M.determinant(), 1.0, 1e-5) << k;
    }
}

TEST(BakeDirections, SphereSamplesAndLightDirectionsFollowTheirCounts)
{
    std::vector<float> samples;
    for (int count : {1, 7, 101})
    {
        bakeSphereSamples(samples, count);
        ASSERT_EQ(samples.size(), size_t(count) * 3);
        // The first sample is the lower pole for any count, even when it is the only one.
        EXPECT_EQ(samples[0], 0.0f);
        EXPECT_EQ(samples[1], 0.0f);
        EXPECT_EQ(samples[2], -1.0f);
    }
    // Heights are uniform over [-1, 1): Kolmogorov-Smirnov against the
    // uniform distribution.
    bakeSphereSamples(samples, 4096);
    std::vector<float> z;
    for (size_t i = 0; i < samples.size(); i += 3)
        z.push_back(samples[i + 2]);
    // The heights have to be sorted, because the position in the sorted list divided by the count
    // is the measured distribution.
    std::sort(z.begin(), z.end());
    double ks = 0.0;
    for (size_t i = 0; i < z.size(); ++i)
        ks = std::max(ks, std::fabs((double(z[i]) + 1.0) / 2.0 - double(i) / double(z.size())));
    // 1.36 / sqrt(n) is the usual 5 percent limit of this test, about 0.021 for 4096 samples.
    EXPECT_LT(ks, 1.36 / std::sqrt(double(z.size())));

    std::mt19937 random(1);
    std::vector<Point3> directions;
    bakeAoDirections(directions, 101, 10.0f, false, 0, random);
    EXPECT_EQ(directions.size(), 101u);
    EXPECT_NEAR(directions[5].length(), 10.0f, 1e-4f);
    // Here the flag restricts the set to directions with y above 0. The count is then no longer
    // 501 as asked, but still one more than a multiple of 100.
    bakeAoDirections(directions, 501, 10.0f, true, 50, random);
    EXPECT_EQ(directions.size() % 100, 1u);
    for (const Point3& d : directions)
        EXPECT_GT(d.y, 0.0f);
    bakeAoDirections(directions, 501, 10.0f, true, 0, random);
    EXPECT_TRUE(directions.empty());
}

TEST(BakeDirections, ConeSetsNarrowWithTheSpreadAndWeighByHeight)
{
    std::mt19937 random(3);
    std::vector<Point3> d;
    std::vector<float> w;
    // A spread of 0 squeezes the set onto the axis +Y, where the height and therefore the weight
    // is 1.
    bakeConeDirections(16, 0.0f, d, w, random);
    ASSERT_EQ(d.size(), 16u);
    for (size_t i = 0; i < d.size(); ++i)
    {
        EXPECT_NEAR((d[i] - Point3(0, 1, 0)).length(), 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(w[i], 1.0f);
    }
    // This angle is measured from the axis, so 180 takes in the whole sphere. The weight uses the
    // absolute height and stays positive below the horizon.
    bakeConeDirections(64, 180.0f, d, w, random);
    float lowest = 1.0f;
    for (size_t i = 0; i < d.size(); ++i)
    {
        EXPECT_NEAR(d[i].length(), 1.0f, 1e-5f);
        EXPECT_NEAR(w[i], std::fabs(d[i].y), 1e-6f);
        lowest = std::min(lowest, d[i].y);
    }
    EXPECT_LT(lowest, -0.9f);  // spread 360 keeps the whole sphere
    // The vectors still hold 64 entries from the call before, so a count of 0 has to clear them
    // and not just add nothing.
    bakeConeDirections(0, 45.0f, d, w, random);
    EXPECT_TRUE(d.empty() && w.empty());
}

}  // namespace
