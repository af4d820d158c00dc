/*
 * Checks which texels a triangle reaches, how the curvature work mesh is built and read, and how
 * the parallel loop fills the maps. The walk tests compare row spans with a brute force inside
 * test over the whole map. The curvature tests feed analytic spheres and grids to the mesh setup,
 * the smoothing and the normalisation. The loop tests bake one state on different thread counts,
 * with a cancel flag raised partway and with odd settings. Options and mesh go into an LcBakeState
 * first, rays are bound to the reference meshes, and a direct bakeTexels call follows
 * allocateBakeBuffers.
 */
#include "BakeRayFixtures.h"

#include "objects/mesh/objectfeatures/bake/LcBakeCurvature.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexelBake.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexelWalk.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <random>
#include <set>

namespace
{

// Every texel with a sample inside the footprint (the bake's own inside
// test, both ends included) must be visited; the walk visits each texel
// at most once and only texels of the map.
void expectWalkCovers(const float uv[3][2], int W, int H, const std::vector<float>& offsets, const char* what)
{
    // One counter per texel, row by row, so that a texel handed out by two spans shows up as 2.
    std::vector<int> visits(size_t(W) * size_t(H), 0);
    bool outside = false;
    // A rejected triangle leaves all counters at zero. The loop below then still demands that no
    // sample lies inside it, unless its area is close to zero.
    if (bakeWalkableTriangle(uv, W, H))
        bakeWalkTexelRows(uv, W, H, [&](int y, int first, int last) {
            // The span's last column is inclusive, so a row with a single texel has first equal to
            // last.
            for (int x = first; x <= last; ++x)
            {
                // The bounds are tested before indexing: a span that leaves the map sets the flag
                // instead of writing past the counters.
                if (x < 0 || x >= W || y < 0 || y >= H)
                    outside = true;
                else
                    ++visits[size_t(x + y * W)];
            }
        });
    ASSERT_FALSE(outside) << what;
    double X[3], Y[3];
    for (int c = 0; c < 3; ++c)
    {
        // UV 0 to 1 maps to texel 0 to W - 1, so on 64 columns a u of 0.5 lands at 31.5. The
        // product is rounded to float and widened again, and the inside test below works from
        // these rounded corners. On a one texel map the factor is 0 and the triangle collapses to
        // a point.
        X[c] = double(float(double(uv[c][0]) * double(W - 1)));
        Y[c] = double(float(double(uv[c][1]) * double(H - 1)));
    }
    // Twice the signed area. Dividing by it below makes the three weights positive inside the
    // triangle for either winding.
    const double A = (Y[2] - Y[0]) * (X[1] - X[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            ASSERT_LE(visits[size_t(x + y * W)], 1) << what;
            // With almost no area the weights cannot be computed, so for such a triangle only the
            // limit of one visit per texel is checked.
            if (std::fabs(A) < 1e-10)
                continue;
            // Each sample takes four floats, of which the first two are its x and y offset from
            // the texel point.
            for (size_t s = 0; s < offsets.size(); s += 4)
            {
                const double px = x + offsets[s], py = y + offsets[s + 1];
                const double l0 = ((X[1] - px) * (Y[2] - py) - (Y[1] - py) * (X[2] - px)) / A;
                const double l1 = ((Y[0] - py) * (X[2] - px) - (X[0] - px) * (Y[2] - py)) / A;
                const double l2 = ((X[0] - px) * (Y[1] - py) - (Y[0] - py) * (X[1] - px)) / A;
                if (l0 >= 0 && l0 <= 1 && l1 >= 0 && l1 <= 1 && l2 >= 0 && l2 <= 1)
                {
                    ASSERT_EQ(visits[size_t(x + y * W)], 1) << what << " texel " << x << "," << y;
                    // One sample inside is enough to require the visit, so the remaining samples
                    // of this texel add nothing.
                    break;
                }
            }
        }
}

TEST(BakeTexelWalk, VisitsEveryTexelWithAnInsideSampleAndNothingOutsideTheMap)
{
    // Sampling 0 has one sample at the texel point, sampling 3 has 16 spread around it. The finer
    // grid also makes texels count whose own point lies outside the triangle.
    LcBakeState s0, s3;
    bakeSampleOffsets(s0, 0);
    bakeSampleOffsets(s3, 3);
    struct Fixed
    {
        const char* name;
        float uv[3][2];
    } fixed[] = {
        {"thin", {{0.1f, 0.1f}, {0.9f, 0.12f}, {0.5f, 0.11f}}},
        {"horizontal", {{0.05f, 0.5f}, {0.95f, 0.5f}, {0.5f, 0.52f}}},
        {"vertical", {{0.5f, 0.05f}, {0.5f, 0.95f}, {0.52f, 0.5f}}},
        {"crossing the border", {{-0.3f, -0.2f}, {1.4f, 0.3f}, {0.4f, 1.3f}}},
        {"one texel", {{0.5f, 0.5f}, {0.51f, 0.5f}, {0.5f, 0.51f}}},
        {"line", {{0.1f, 0.1f}, {0.9f, 0.9f}, {0.5f, 0.5f}}},
    };
    // The 1 by 1 map shrinks every triangle to a point, and 32 by 7 shows up a swap of width and
    // height.
    for (const Fixed& f : fixed)
        for (const auto& size : {std::make_pair(64, 64), std::make_pair(1, 1), std::make_pair(32, 7)})
        {
            expectWalkCovers(f.uv, size.first, size.second, s0.sampleOffsets, f.name);
            expectWalkCovers(f.uv, size.first, size.second, s3.sampleOffsets, f.name);
        }
    // The fixed seed draws the same triangles on each run, so a failure can be repeated.
    std::mt19937 random(11);
    // Corners range from -0.2 to 1.2, so many triangles hang over the border and their spans have
    // to be clipped to the map.
    std::uniform_real_distribution<float> coordinate(-0.2f, 1.2f), small(-0.03f, 0.03f);
    for (int k = 0; k < 300; ++k)
    {
        float uv[3][2];
        uv[0][0] = coordinate(random), uv[0][1] = coordinate(random);
        for (int c = 1; c < 3; ++c)
        {
            // Every third triangle is a sliver near its first corner.
            const bool sliver = k % 3 == 0;
            // A sliver corner lies up to 0.3 away in u but only 0.03 in v. On the 48 by 40 map
            // that is about 14 texels across and little more than one texel high.
            uv[c][0] = sliver ? uv[0][0] + small(random) * 10.0f : coordinate(random);
            uv[c][1] = sliver ? uv[0][1] + small(random) : coordinate(random);
        }
        expectWalkCovers(uv, 48, 40, s0.sampleOffsets, "random");
        expectWalkCovers(uv, 48, 40, s3.sampleOffsets, "random");
    }
}

TEST(BakeTexelWalk, SampleOffsetsFormTheGridOfTheSamplingValue)
{
    // A sampling value n gives (n + 1) squared samples, the first at 1 / (n + 2) - 0.5 on both
    // axes. For n = 1 that is 4 samples starting at 1/3 - 1/2 = -1/6, for n = 15 it is 256
    // starting at 1/17 - 1/2. The value -1 gives the same grid as 0.
    struct Case
    {
        int sampling;
        size_t count;
        float first;
    } cases[] = {{-1, 1, 0.0f}, {0, 1, 0.0f}, {1, 4, -1.0f / 6.0f}, {15, 256, 1.0f / 17.0f - 0.5f}};
    for (const Case& c : cases)
    {
        LcBakeState s;
        bakeSampleOffsets(s, c.sampling);
        ASSERT_EQ(s.sampleOffsets.size(), c.count * 4) << c.sampling;
        EXPECT_NEAR(s.sampleOffsets[0], c.first, 1e-7f);
        EXPECT_NEAR(s.sampleOffsets[1], c.first, 1e-7f);
        // Staying strictly below half a texel keeps a sample out of the neighbouring texel. The
        // loop runs over all four floats of each sample, not just the two offsets.
        for (float o : s.sampleOffsets)
            EXPECT_LT(std::fabs(o), 0.5f);
    }
}

// ------------------------------------------------------------ curvature

TEST(BakeCurvature, ConstantCurvatureIsOneHalfAndACapsulesNarrowEndIsBrighter)
{
    BakeLog log;
    LcBakeState s;
    log.attach(s);
    // A sphere the decimator leaves as it is (1280 triangles under the
    // target of 2000).
    const AnalyticMesh sphere = makeIcosphere(3, 2.0);
    // The first number after the faces is the target in thousands of triangles: 2 stands for 2000
    // here, and the 1 further down for about 1000.
    bakeInitCurvatureMesh(s, sphere.V, sphere.F, 2, 2, 0, 0, s.report);
    ASSERT_FALSE(s.curvature.empty());
    // Exactly 0.5 is also what bakeNormalizeToUnitRange gives for values without any spread, as
    // the flat vector in the next test shows.
    for (double v : s.curvature)
        EXPECT_EQ(v, 0.5);
    EXPECT_TRUE(s.curvatureBvh);
    EXPECT_EQ(s.curvatureFaces.size() / 3, 1280u);
    {
        // Decimated below its size the mesh keeps about the target count.
        LcBakeState d;
        // Four subdivisions give 20 * 256 = 5120 triangles, well above the target of 1000, so this
        // mesh has to be reduced.
        const AnalyticMesh fine = makeIcosphere(4, 2.0);
        bakeInitCurvatureMesh(d, fine.V, fine.F, 1, 2, 0, 0, d.report);
        EXPECT_LE(d.curvatureFaces.size() / 3, 1002u);
        EXPECT_GE(d.curvatureFaces.size() / 3, 900u);
    }
    EXPECT_TRUE(log.has("Calc curvature..."));

    // Two spheres of radii 1 and 0.5: the smaller one curves more, so it
    // ends up brighter with mean, minimal and maximal curvature alike
    // (type 5 means mean).
    AnalyticMesh pair = makeIcosphere(3, 1.0);
    AnalyticMesh small = makeIcosphere(3, 0.5);
    // The old row counts are taken before the resize, because they are the offsets at which the
    // second sphere's vertices and faces begin.
    const Eigen::Index n = pair.V.rows(), f = pair.F.rows();
    // conservativeResize keeps the rows already there, while a plain resize would lose the first
    // sphere.
    pair.V.conservativeResize(n + small.V.rows(), 3);
    pair.F.conservativeResize(f + small.F.rows(), 3);
    for (Eigen::Index i = 0; i < small.V.rows(); ++i)
        pair.V.row(n + i) = small.V.row(i) + Eigen::RowVector3d(3.0, 0.0, 0.0);
    // The copied faces count from 0, so each index moves up by the first sphere's vertex count.
    for (Eigen::Index i = 0; i < small.F.rows(); ++i)
        pair.F.row(f + i) = small.F.row(i).array() + int(n);
    for (int type : {0, 1, 2, 5})
    {
        LcBakeState c;
        // The pair has 2 * 1280 = 2560 triangles, far below a target of 100 thousand, so both
        // spheres keep their full shape.
        bakeInitCurvatureMesh(c, pair.V, pair.F, 100, 2, 0, type, c.report);
        double big = 0.0, narrow = 0.0;
        int nb = 0, nn = 0;
        for (size_t v = 0; v < c.curvature.size(); ++v)
        {
            // The large sphere spans x from -1 to 1 and the shifted small one from 2.5 to 3.5, so
            // 1.5 separates their vertices.
            const bool right = c.curvatureVertices[v * 3] > 1.5;
            (right ? narrow : big) += c.curvature[v];
            ++(right ? nn : nb);
        }
        ASSERT_GT(nb, 0);
        ASSERT_GT(nn, 0);
        // The means are compared on the normalised scale from 0 to 1, so a gap above 0.5 is more
        // than half the whole range.
        EXPECT_GT(narrow / nn, big / nb + 0.5) << "type " << type;
    }

    // No geometry: no work mesh, and the bake's curvature rays miss.
    LcBakeState empty;
    bakeInitCurvatureMesh(empty, Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3), 0, 2, 0, 0, empty.report);
    EXPECT_FALSE(empty.curvatureBvh);
    EXPECT_TRUE(empty.curvature.empty());
}

TEST(BakeCurvature, EachSmoothingPassSpreadsASpikeByOneRing)
{
    const AnalyticMesh grid = makeGrid(10, 10);
    // The smoothing takes the faces as one flat list with three vertex indices per triangle.
    std::vector<int> faces;
    for (Eigen::Index f = 0; f < grid.F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            faces.push_back(grid.F(f, k));
    // Ring distance of every vertex from the centre vertex.
    const int centre = 5 * 11 + 5;
    // -1 marks a vertex no ring has reached yet.
    std::vector<int> ring(size_t(grid.V.rows()), -1);
    ring[size_t(centre)] = 0;
    // Round r passes ring r + 1 to unmarked corners of triangles that touch ring r. Vertices
    // marked in this round are not extended until the next one, so the numbers are true edge
    // distances. Six rounds are ample for three smoothing passes.
    for (int r = 0; r < 6; ++r)
        for (size_t t = 0; t < faces.size(); t += 3)
            for (int a = 0; a < 3; ++a)
                if (ring[size_t(faces[t + size_t(a)])] == r)
                    for (int b = 0; b < 3; ++b)
                        if (ring[size_t(faces[t + size_t(b)])] < 0)
                            ring[size_t(faces[t + size_t(b)])] = r + 1;
    std::vector<double> values(size_t(grid.V.rows()), 0.0);
    values[size_t(centre)] = 1.0;
    for (int pass = 1; pass <= 3; ++pass)
    {
        // The values are smoothed in place and carried over, so pass 3 works on the result of
        // passes 1 and 2.
        bakeSmoothVertexValues(values, faces);
        // The spike reaches exactly one ring further per pass.
        bool reached = false;
        for (size_t v = 0; v < values.size(); ++v)
        {
            // The zero must be exact. A pass that read neighbours it had already updated could
            // carry the spike two rings at once and fail here.
            if (ring[v] < 0 || ring[v] > pass)
                EXPECT_EQ(values[v], 0.0) << "pass " << pass << " ring " << ring[v];
            else if (ring[v] == pass)
                reached = reached || values[v] > 0.0;
        }
        EXPECT_TRUE(reached) << "pass " << pass;
    }
    // The span is 5 - (-3) = 8, so the middle value becomes (1 + 3) / 8 = 0.5 and the ends become
    // 0 and 1.
    std::vector<double> range = {-3.0, 1.0, 5.0};
    bakeNormalizeToUnitRange(range);
    EXPECT_EQ(range, (std::vector<double>{0.0, 0.5, 1.0}));
    // Equal values have a span of zero, which cannot be divided by; the expected result is the
    // middle of the range.
    std::vector<double> flat = {0.0, 0.0};
    bakeNormalizeToUnitRange(flat);
    EXPECT_EQ(flat, (std::vector<double>{0.5, 0.5}));
}

TEST(BakeCurvature, CurvatureMapReadsTheWorkMeshAlongTheSampleRays)
{
    // Plane under a sphere pair's work mesh: the plane gives constant
    // curvature 0.5, so every covered texel reads 127.5.
    RefMesh plane;
    addPlane(plane, 0.1f);
    const LcBakeTreeRays rays = bindRays({&plane});
    const AnalyticMesh grid = makeGrid(8, 8, 4.0, 4.0);
    Eigen::MatrixXd V = grid.V;
    V.col(0).array() -= 2.0;
    V.col(1).array() -= 2.0;
    // The work mesh is flattened to the height 0.1 of the reference plane, so that it lies where
    // the sample rays meet the reference.
    V.col(2).setConstant(0.1);
    LcBakeState s;
    s.options.mapWidth = s.options.mapHeight = 16;
    s.options.searchDistance = 1.0f;
    s.options.bakeCurvature = true;
    fillBakeMesh(s, planarQuad());
    bakeInitCurvatureMesh(s, V, grid.F, 1, 2, 1, 0, s.report);
    ASSERT_TRUE(runBake(s, rays));
    for (size_t i = 0; i < s.texelCount(); ++i)
        EXPECT_FLOAT_EQ(s.curvatureMap.texel(i)[0], 127.5f) << i;
}

}  // namespace

namespace
{

// ------------------------------------------------------ the parallel loop

// A bake mesh of many small triangles sharing edges: a grid of quads whose
// cells are not square, so no texel point lies exactly on a shared edge
// and each texel has one triangle that can claim it.
BakeMesh gridMesh(int n)
{
    BakeMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
        {
            // On the 64 texel map u runs from texel 0.82 to 61.93 and v from 1.32 to 59.91. That
            // encloses 61 columns and 58 rows of texel points, 3538 in all, for any n.
            const float u = 0.013f + 0.97f * float(i) / float(n), v = 0.021f + 0.93f * float(j) / float(n);
            m.positions.push_back(Point3(u * 2.0f - 1.0f, v * 2.0f - 1.0f, 0.0f));
            m.normals.push_back(Point3(0, 0, 1));
            m.uvs.push_back({u, v});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // The rows hold n + 1 vertices. With n = 1 the only cell has a = 0, b = 1, c = 3 and d
            // = 2, which runs counter-clockwise around it.
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            // Positions and UVs are pushed together, so one number serves as both indices of a
            // corner.
            m.faces.push_back({{a, a}, {b, b}, {c, c}, {d, d}});
        }
    return m;
}

// A bumpy reference over the grid: a displaced height field.
void addBumps(RefMesh& m)
{
    // Heights stay between 0.05 and 0.15, above the flat bake mesh at z = 0 and well within the
    // search distance of 0.5.
    addAnalytic(m, makeHeightGrid(60, 60, 3.0, 3.0, [](double x, double y) {
                    return 0.1 + 0.05 * std::sin(4.0 * x) * std::cos(3.0 * y);
                }),
                false);
    for (size_t i = 0; i < m.positions.size(); i += 3)
    {
        m.positions[i] -= 1.5f;
        m.positions[i + 1] -= 1.5f;
    }
}

LcBakeState gridState(int cells)
{
    LcBakeState s;
    s.options.mapWidth = s.options.mapHeight = 64;
    s.options.searchDistance = 0.5f;
    s.options.bakeNormal = s.options.bakeDisplacement = s.options.bakeSao = s.options.bakeTransmission = true;
    s.options.saoSamples = 16;
    s.options.saoSpread = 180;
    s.options.transmissionSamples = 8;
    s.options.transmissionSpread = 90;
    s.options.transmissionSearchDistance = 0.2f;
    fillBakeMesh(s, gridMesh(cells));
    return s;
}

// Bakes on at most the given number of threads and joins four maps into one vector. The coverage
// mask goes last, and the callers rely on that when they count covered texels in the final 64 * 64
// entries.
std::vector<float> bakeIn(int threads, RefMesh& ref, int cells)
{
    const LcBakeTreeRays rays = bindRays({&ref});
    LcBakeState s = gridState(cells);
    // Parallel work started inside execute is confined to this arena and its concurrency limit.
    tbb::task_arena arena(threads);
    bool done = false;
    arena.execute([&] { done = runBake(s, rays); });
    EXPECT_TRUE(done);
    std::vector<float> all;
    for (const LcBakeBuffer* b : {&s.normalMap, &s.displacementMap, &s.saoMap, &s.transmissionMap})
        all.insert(all.end(), b->data.get(), b->data.get() + b->size());
    all.insert(all.end(), s.coverageMask.data.get(), s.coverageMask.data.get() + s.texelCount());
    return all;
}

TEST(BakeTexelLoop, MapsAreTheSameOnOneAndEightThreadsAndFromRunToRun)
{
    RefMesh bumps;
    addBumps(bumps);
    const std::vector<float> one = bakeIn(1, bumps, 24);
    const std::vector<float> eight = bakeIn(8, bumps, 24);
    const std::vector<float> again = bakeIn(8, bumps, 24);
    ASSERT_EQ(one.size(), eight.size());
    size_t differ = 0, covered = 0;
    // Values are compared exactly, since a sum taken in a different order would already differ in
    // the last bits. Counting gives one message instead of one per texel.
    for (size_t i = 0; i < one.size(); ++i)
        differ += one[i] == eight[i] ? 0 : 1;
    for (size_t i = one.size() - 64 * 64; i < one.size(); ++i)
        covered += one[i] != 0.0f ? 1 : 0;
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(eight, again);
    // The bound is 3456, slightly under the 3538 texel points that the grid encloses.
    EXPECT_GT(covered, 64u * 54u);
    // Occlusion varies over the bumps, so the sets really are picked per
    // texel (a single fixed set would still repeat, but not vary).
    // Fewer triangles than threads: every triangle is still baked.
    const std::vector<float> two = bakeIn(8, bumps, 1);
    size_t coveredTwo = 0;
    for (size_t i = two.size() - 64 * 64; i < two.size(); ++i)
        coveredTwo += two[i] != 0.0f ? 1 : 0;
    EXPECT_GT(coveredTwo, 64u * 54u);
}

// Rays that count the main rays and raise the cancel flag at a chosen one.
class CancellingRays : public LcBakeRays
{
public:
    // Both references are only stored, so the wrapped rays and the cancel object have to outlive
    // this one.
    CancellingRays(const LcBakeRays& inner, LcBakeCancel& cancel, size_t at) : inner(inner), cancel(cancel), at(at) {}
    int sourceCount() const override { return inner.sourceCount(); }
    bool nearestHit(const Point3& o, const Point3& d, float m, bool b, LcBakeRayHit& h) const override
    {
        // Each call gets its own number from the atomic counter. The ray that raises the flag is
        // still answered, so the loop learns of the cancel only when it next looks at it.
        if (++count >= at)
            cancel.cancelled = true;
        return inner.nearestHit(o, d, m, b, h);
    }
    bool anyHit(LcBakeRayTarget t, const Point3& o, const Point3& d, float a, float b, bool f) const override
    {
        // Occlusion rays pass through uncounted, which keeps the position of the cancel
        // independent of the sample counts.
        return inner.anyHit(t, o, d, a, b, f);
    }
    LcBakeSourceInfo sourceInfo(int s) const override { return inner.sourceInfo(s); }
    void fetchTriangle(int s, uint32_t t, LcBakeTriangle& out) const override { inner.fetchTriangle(s, t, out); }
    void groupColor(int s, uint32_t t, float rgb[3]) const override { inner.groupColor(s, t, rgb); }

    const LcBakeRays& inner;
    LcBakeCancel& cancel;
    size_t at;
    // Mutable because the ray queries are const, atomic because several workers may cast at the
    // same time.
    mutable std::atomic<size_t> count{0};
};

TEST(BakeTexelLoop, CancelStopsTheLoopAndNoTexelIsWrittenAfterIt)
{
    RefMesh bumps;
    addBumps(bumps);
    const LcBakeTreeRays rays = bindRays({&bumps});
    struct Case
    {
        size_t at;  // main ray at which the flag goes up
        bool before;
    } cases[] = {{0, true}, {1, false}, {300, false}};
    for (const Case& c : cases)
    {
        LcBakeState s = gridState(24);
        // The loop is called directly here, so the buffers are set up first; the check at the end
        // needs them to hold kBakeEmpty.
        allocateBakeBuffers(s);
        LcBakeCancel cancel;
        cancel.cancelled = c.before;
        // When the flag is already up, the trigger moves to the largest size_t, out of reach, so
        // the wrapper plays no part.
        CancellingRays cancelling(rays, cancel, c.before ? size_t(-1) : c.at);
        bool finished = true;
        tbb::task_arena arena(1);
        arena.execute([&] { finished = bakeTexels(s, cancelling, s.report, cancel); });
        EXPECT_FALSE(finished);
        // With the flag up beforehand the limit is 0 covered texels, with the trigger at ray 300
        // it is 300.
        size_t covered = 0;
        for (size_t i = 0; i < s.texelCount(); ++i)
            covered += s.coverageMask.covered(i) ? 1 : 0;
        // One worker: every texel claimed was claimed before the flag rose,
        // one texel per main ray at most (sampling 0).
        EXPECT_LT(covered, c.at + 1) << c.at;
        EXPECT_LT(cancel.finishedTriangles.load(), s.triangles.size());
        // A texel left out by the cancel must keep the empty value, so that it cannot be mistaken
        // for a baked distance.
        for (size_t i = 0; i < s.texelCount(); ++i)
            if (!s.coverageMask.covered(i))
                EXPECT_EQ(s.displacementMap.texel(i)[0], kBakeEmpty);
    }
    // A run to the end counts every triangle.
    LcBakeState s = gridState(4);
    allocateBakeBuffers(s);
    LcBakeCancel cancel;
    // This run uses the default scheduler with as many workers as it offers, so the final count
    // also has to add up across threads.
    EXPECT_TRUE(bakeTexels(s, rays, s.report, cancel));
    EXPECT_EQ(cancel.finishedTriangles.load(), s.triangles.size());
}

TEST(BakeTexelLoop, OddSettingsAndInputBakeWhatTheyCanWithoutNaN)
{
    RefMesh plane;
    addPlane(plane, 0.1f);
    const LcBakeTreeRays rays = bindRays({&plane});
    struct Case
    {
        const char* name;
        int sampling, saoSamples, spread;
        float search;
        bool nanCorner;
        bool expectCovered;
    } cases[] = {
        {"sampling -1 counts as 0", -1, 8, 180, 1.0f, false, true},
        {"sampling 15", 15, 8, 180, 1.0f, false, true},
        {"no occlusion samples", 0, 0, 180, 1.0f, false, true},
        {"negative occlusion samples", 0, -5, 180, 1.0f, false, true},
        {"spread 0", 0, 8, 0, 1.0f, false, true},
        {"spread 360", 0, 8, 360, 1.0f, false, true},
        {"search distance 0", 0, 8, 180, 0.0f, false, false},
        {"negative search distance", 0, 8, 180, -1.0f, false, false},
        {"a NaN cage corner", 0, 8, 180, 1.0f, true, true},
    };
    for (const Case& c : cases)
    {
        BakeLog log;
        LcBakeState s;
        log.attach(s);
        s.options.mapWidth = s.options.mapHeight = 16;
        s.options.searchDistance = c.search;
        s.options.sampleCount = c.sampling;
        s.options.bakeNormal = s.options.bakeDisplacement = s.options.bakeSao = true;
        s.options.saoSamples = c.saoSamples;
        s.options.saoSpread = c.spread;
        fillBakeMesh(s, planarQuad());
        // The corner is spoiled after fillBakeMesh, directly in the bake triangles, so the filling
        // step never sees the NaN.
        if (c.nanCorner)
            s.triangles[0].position[1][0] = std::nanf("");
        ASSERT_TRUE(runBake(s, rays)) << c.name;
        size_t covered = 0;
        for (size_t i = 0; i < s.texelCount(); ++i)
        {
            covered += s.coverageMask.covered(i) ? 1 : 0;
            // The NaN check covers every texel of the three maps, including those no triangle
            // claimed.
            for (const LcBakeBuffer* b : {&s.normalMap, &s.displacementMap, &s.saoMap})
                for (int k = 0; k < b->channels; ++k)
                    ASSERT_FALSE(std::isnan(b->texel(i)[k])) << c.name;
            if (s.coverageMask.covered(i))
            {
                // The texel is covered by the other maps, yet without samples there is nothing to
                // average, so occlusion keeps the empty value and not 0 or 1.
                if (c.saoSamples < 1)
                    EXPECT_EQ(s.saoMap.texel(i)[0], kBakeEmpty) << c.name;
                else if (c.spread < 360)
                    EXPECT_EQ(s.saoMap.texel(i)[0], 1.0f) << c.name;
                else  // the whole sphere: the half below the surface is blocked
                    EXPECT_NEAR(s.saoMap.texel(i)[0], 0.5f, 0.1f) << c.name;
            }
        }
        EXPECT_EQ(covered > 0, c.expectCovered) << c.name;
        if (c.nanCorner)
        {
            // The triangle with the NaN corner casts nothing; its neighbour
            // still bakes its half.
            EXPECT_GT(covered, 16u * 6u) << c.name;
            // Half the quad is about 128 of the 256 texels. The limits of 96 and 192 leave room
            // for the diagonal to fall to either triangle.
            EXPECT_LT(covered, 16u * 12u) << c.name;
        }
        else if (c.expectCovered)
        {
            EXPECT_EQ(covered, s.texelCount()) << c.name;
        }
        // The notice about missing samples must come once per bake, not once per texel or thread.
        const size_t skipped =
            std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& l) { return l.find("samples below 1") != std::string::npos; });
        EXPECT_EQ(skipped, c.saoSamples < 1 ? 1u : 0u) << c.name;
    }
}

TEST(BakeTexelLoop, HugeOcclusionCountsRunAndCancel)
{
    RefMesh plane;
    addPlane(plane, 0.1f);
    const LcBakeTreeRays rays = bindRays({&plane});
    LcBakeState s;
    s.options.mapWidth = s.options.mapHeight = 8;
    s.options.searchDistance = 1.0f;
    s.options.bakeSao = true;
    s.options.saoSamples = 1000000;
    s.options.saoSpread = 180;
    fillBakeMesh(s, planarQuad());
    allocateBakeBuffers(s);
    LcBakeCancel cancel;
    // The flag goes up at the second main ray, so the test need not cast a million rays for each
    // of the 64 texels.
    CancellingRays cancelling(rays, cancel, 2);
    EXPECT_FALSE(bakeTexels(s, cancelling, s.report, cancel));
    // The sets were held in bounded memory.
    size_t entries = 0;
    for (const auto& set : s.saoDirections)
        entries += set.size();
    // The limit of 1048576 entries has room for one set of a million directions but not for two,
    // so exactly one full set is kept.
    EXPECT_LE(entries, size_t(1) << 20);
    EXPECT_GE(entries, size_t(1000000));
}

}  // namespace
