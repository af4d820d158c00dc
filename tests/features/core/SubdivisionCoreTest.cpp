// The subdivision preview's level loop, projection and colour sampling
// over analytic surfaces given through the query seam.

#include "objects/mesh/objectfeatures/LcSubdivisionCore.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{

// A unit quad in z = 0, optionally with a vertex no face uses.
LcSubdivisionCage quadCage(bool strayVertex = false, bool selected = false)
{
    LcSubdivisionCage cage;
    cage.positions = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)};
    // Placed far from the unit square, so the tests can recognise this vertex by its position
    // alone.
    if (strayVertex)
        cage.positions.push_back(Point3(5, 5, 5));
    LcSubdivisionCage::Face face;
    face.count = 4;
    // The corners run counter-clockwise seen from +z, so the face normal points up, towards the
    // planes the tests put above the cage.
    for (int k = 0; k < 4; ++k)
        face.vertices[k] = k;
    face.selected = selected ? 1 : 0;
    cage.faces.push_back(face);
    return cage;
}

// An n × n grid of quads with a side of `step`, each vertex at the height
// height(i, j), each face selected by selected(i, j).
template <class Height, class Selected>
LcSubdivisionCage quadGrid(int n, float step, Height height, Selected selected)
{
    // Vertices are stored row by row, n + 1 to a row, so vertex (i, j) has index j * (n + 1) + i.
    LcSubdivisionCage cage;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            cage.positions.emplace_back(step * float(i), step * float(j), height(i, j));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            LcSubdivisionCage::Face f;
            f.count = 4;
            f.vertices[0] = j * (n + 1) + i;
            f.vertices[1] = f.vertices[0] + 1;
            // One row up from corner 1 and corner 3 one row up from corner 0, which keeps the
            // winding counter-clockwise. For n = 6 the first face is 0, 1, 8, 7.
            f.vertices[2] = f.vertices[1] + n + 1;
            f.vertices[3] = f.vertices[0] + n + 1;
            f.selected = selected(i, j);
            cage.faces.push_back(f);
        }
    return cage;
}

// The plane z = height as the only surface, with colour red from x.
LcSubdivisionSurfaces plane(float height)
{
    LcSubdivisionSurfaces s;
    s.ray = [height](const Point3& o, const Point3& d, float tMin, float tMax, LcSubdivisionSurfaces::Hit& hit) {
        // A ray parallel to the plane has no crossing, and the division below would not give a
        // usable distance.
        if (d.z == 0.0f)
            return false;
        const float t = (height - o.z) / d.z;
        // The range check turns a plane beyond tMax into a miss. Written as a negated test, it
        // also rejects a t that is not a number.
        if (!(t >= tMin && t <= tMax))
            return false;
        hit.point = o + d * t;
        hit.normal = Point3(0, 0, 1);
        hit.mesh = 0;
        hit.triangle = 0;
        // The colour function returns u as red, so a vertex that lands by a ray should get its own
        // x as its red value.
        hit.u = hit.point.x;
        hit.v = 0.0f;
        return true;
    };
    s.closest = [height](const Point3& p, LcSubdivisionSurfaces::Hit& hit) {
        hit.point = Point3(p.x, p.y, height);
        hit.normal = Point3(0, 0, 1);
        hit.mesh = 0;
        hit.triangle = 0;
        return true;
    };
    s.triangle = [height](int32_t, uint32_t, Point3 c[3]) {
        // With these corners a point (x, y) of the plane is c[0] + x (c[1] - c[0]) + y (c[2] -
        // c[0]). Weights worked out from the triangle therefore give x for c[1], the same value
        // the ray reports as u.
        c[0] = Point3(0, 0, height);
        c[1] = Point3(1, 0, height);
        c[2] = Point3(0, 1, height);
        return true;
    };
    s.hasColors = [](int32_t) { return true; };
    s.color = [](int32_t, uint32_t, float u, float, float rgb[3]) {
        rgb[0] = u;
        rgb[1] = 0.0f;
        rgb[2] = 0.0f;
        return true;
    };
    return s;
}

// Collects the core's log lines so a test can look for an exact message. The host's callback keeps
// a pointer to this object, so it must stay in place and outlive every run that logs through it;
// the tests declare it before the core.
struct Logged
{
    QStringList lines;
    LcSubdivisionHost host()
    {
        LcSubdivisionHost h;
        h.log = [this](const QString& line) { lines << line; };
        return h;
    }
};

}  // namespace

TEST(SubdivisionCore, LevelCountsBelowTwoGiveOneLevelAndTheWireFollowsTheCage)
{
    // Negative, zero and one must all act as one level: the quad splits into 4 faces, and each of
    // its 4 sides into 2 segments, which makes 8 wire edges.
    for (int levels : {-3, 0, 1})
    {
        LcSubdivisionCore core;
        core.settings.levels = levels;
        ASSERT_TRUE(core.run(quadCage(), true));
        EXPECT_EQ(core.resultFaces.size(), 4u) << levels;
        EXPECT_EQ(core.wireEdges.size(), 8u) << levels;
    }
    // One quad at two levels: a 4 × 4 grid whose border is the cage's four
    // sides, four segments each.
    LcSubdivisionCore core;
    core.settings.levels = 2;
    ASSERT_TRUE(core.run(quadCage(), true));
    EXPECT_EQ(core.resultFaces.size(), 16u);
    // The 4 × 4 grid has 40 edges in all, so this also shows that the 24 inner ones stay out of
    // the wire.
    EXPECT_EQ(core.wireEdges.size(), 16u);
    for (const auto& edge : core.wireEdges)
    {
        const auto& a = core.resultVertices[size_t(edge.end0)];
        const auto& b = core.resultVertices[size_t(edge.end1)];
        // Both ends on one side of the unit square (kept border).
        const bool sameX = std::fabs(a.x - b.x) < 1e-6f && (std::fabs(a.x) < 1e-6f || std::fabs(a.x - 1) < 1e-6f);
        const bool sameY = std::fabs(a.y - b.y) < 1e-6f && (std::fabs(a.y) < 1e-6f || std::fabs(a.y - 1) < 1e-6f);
        EXPECT_TRUE(sameX || sameY);
    }
}

TEST(SubdivisionCore, ACancelAtTheFirstPollLeavesNothing)
{
    LcSubdivisionCore core;
    core.settings.levels = 3;
    int polls = 0;
    // Answers yes to the first poll only. A run that asked again would be told to go on, so the
    // count of 1 below shows that a single yes ends it.
    core.host.takeCancel = [&polls]() { return ++polls == 1; };
    EXPECT_FALSE(core.run(quadCage(), true));
    EXPECT_EQ(polls, 1);
    // A cancelled run must not leave partial results behind, so all three outputs are checked.
    EXPECT_TRUE(core.resultFaces.empty());
    EXPECT_TRUE(core.resultVertices.empty());
    EXPECT_TRUE(core.wireEdges.empty());
}

TEST(SubdivisionCore, ProjectionMaxDistanceAndConform)
{
    struct Case
    {
        // With limit set, maxDistance applies; landed tells whether the vertices should end on the
        // plane at z = 1 or keep the cage's z = 0.
        bool limit;
        bool conform;
        bool landed;
    };
    // The plane lies 1 above the cage: a limit of 0.5 misses it, and the
    // conform step then takes the closest point.
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true}})
    {
        LcSubdivisionCore core;
        core.settings.levels = 2;
        core.settings.project = true;
        core.settings.useMaxDistance = c.limit;
        core.settings.maxDistance = 0.5f;
        core.settings.conformOnRayMiss = c.conform;
        core.surfaces = plane(1.0f);
        ASSERT_TRUE(core.run(quadCage(), true));
        for (const auto& v : core.resultVertices)
            EXPECT_NEAR(v.z, c.landed ? 1.0f : 0.0f, 1e-6f) << c.limit << c.conform;
        // The plane reports mesh 0 for each hit, so the list holds one entry when vertices land. A
        // miss must not register a mesh.
        EXPECT_EQ(core.usedReferenceMeshes.size(), c.landed ? 1u : 0u);
    }
}

TEST(SubdivisionCore, SelectionAndUnusedVerticesDecideWhatIsProjected)
{
    // No selected face: nothing projected, nothing counted as failed.
    Logged log;
    LcSubdivisionCore core;
    core.host = log.host();
    core.settings.project = true;
    core.settings.useSelection = true;
    core.surfaces = plane(1.0f);
    ASSERT_TRUE(core.run(quadCage(false, false), true));
    for (const auto& v : core.resultVertices)
        EXPECT_EQ(v.z, 0.0f);
    // One level turns the quad into 9 vertices: 4 corners, 4 side points and 1 centre. Those left
    // out by the selection count in the total but not as failures.
    EXPECT_TRUE(log.lines.contains("Projected 0 vertices out of 9 failed 0"));

    // A vertex no face uses has no normal: it stays, and counts as failed.
    Logged log2;
    LcSubdivisionCore stray;
    stray.host = log2.host();
    stray.settings.project = true;
    stray.surfaces = plane(1.0f);
    ASSERT_TRUE(stray.run(quadCage(true), true));
    bool strayKept = false;
    // Looked up by position, so the test does not depend on where the core places the unused
    // vertex among its results.
    for (const auto& v : stray.resultVertices)
        strayKept = strayKept || (v.x == 5.0f && v.y == 5.0f && v.z == 5.0f);
    EXPECT_TRUE(strayKept);
    // The 9 vertices of the split quad land, and the unused one makes the total 10 and the
    // failures 1.
    EXPECT_TRUE(log2.lines.contains("Projected 9 vertices out of 10 failed 1")) << log2.lines.join("\n").toStdString();
}

TEST(SubdivisionCore, ColoursComeFromTheSampleRecordsAndUnsampledVerticesStayWhite)
{
    LcSubdivisionCore core;
    core.settings.project = true;
    core.settings.keepVertexColors = true;
    core.surfaces = plane(1.0f);
    ASSERT_TRUE(core.run(quadCage(true), true));
    // Four floats per vertex, red, green, blue and alpha, in the order of the vertices; the index
    // 4 * i below relies on this.
    ASSERT_EQ(core.resultColors.size(), core.resultVertices.size() * 4);
    for (size_t i = 0; i < core.resultVertices.size(); ++i)
    {
        const auto& v = core.resultVertices[i];
        const float red = core.resultColors[4 * i];
        // White also has red 1, just like a sampled vertex at x = 1, so it is the vertices at x =
        // 0 and 0.5 that show the colours were really sampled.
        if (v.x == 5.0f)
            EXPECT_EQ(red, 1.0f);  // never landed: white
        else
            EXPECT_NEAR(red, v.x, 1e-6f);
        // Alpha is 1 whether the vertex was sampled or not.
        EXPECT_EQ(core.resultColors[4 * i + 3], 1.0f);
    }
}

TEST(SubdivisionCore, OneAndEightThreadsGiveTheSameResult)
{
    // A 6 × 6 cage with a bump, projected onto the plane at 0.2 with conform.
    const LcSubdivisionCage cage = quadGrid(
        6, 1.0f, [](int i, int j) { return (i == 3 && j == 3) ? 1.0f : 0.0f; },
        [](int i, int j) { return (i + j) % 2; });
    auto runWith = [&](int threads) {
        // The cap lasts as long as this object, so it covers one run and is lifted when the lambda
        // returns. It is an upper bound: a machine with fewer cores may use fewer than 8 threads.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        LcSubdivisionCore core;
        core.settings.levels = 3;
        core.settings.project = true;
        core.settings.useSelection = true;
        core.settings.useMaxDistance = true;
        // Flat parts of the cage lie 0.2 from the plane, within this limit. The bump starts at
        // height 1, 0.8 away from it, so the distance limit and the conform setting are both in
        // play.
        core.settings.maxDistance = 0.3f;
        core.settings.conformOnRayMiss = true;
        core.settings.keepVertexColors = true;
        core.surfaces = plane(0.2f);
        EXPECT_TRUE(core.run(cage, true));
        std::vector<float> out;
        for (const auto& v : core.resultVertices)
            out.insert(out.end(), {v.x, v.y, v.z, float(v.referenceId)});
        out.insert(out.end(), core.resultColors.begin(), core.resultColors.end());
        return out;
    };
    // Compared without a tolerance: positions, mesh ids and colours must be equal, so float sums
    // taken in an order that depends on the threads would show up here.
    EXPECT_EQ(runWith(1), runWith(8));
}

// Hit normals looked up after a run of rays are the ones the rays would
// have carried, each at its own vertex, also where the lookup declines and
// the ray's normal stays; over a cage whose last level spans several runs
// and several blocks of vertices.
TEST(SubdivisionCore, NormalsLookedUpAfterTheRaysAreTheRaysOwn)
{
    // The step of 1/6 makes the cage cover the unit square, the same area the 64 × 64 cells are
    // laid over.
    const LcSubdivisionCage cage = quadGrid(
        6, 1.0f / 6, [](int i, int j) { return (i + j) % 3 == 0 ? 0.1f : 0.0f; }, [](int, int) { return 0; });
    // The plane z = 0.05 cut into 64 × 64 cells, one "triangle" each, with
    // a normal of its own; the lookup knows only the even cells.
    auto cellOf = [](const Point3& p) {
        // The clamp keeps x = 1 in the last column, since floor(64) would be one too many. The
        // point (1, 0.5) gets 63 + 64 * 32 = 2111, and normalOf turns that back into column 63 and
        // row 32.
        const auto clampCell = [](float c) { return uint32_t(std::min(63.0f, std::max(0.0f, std::floor(c * 64.0f)))); };
        return clampCell(p.x) + 64u * clampCell(p.y);
    };
    auto normalOf = [](uint32_t cell) { return Point3(float(cell % 64), float(cell / 64), 1.0f); };
    // A marker that normalOf cannot produce, as its z is always 1. Column 9 is odd and so never
    // looked up either, which means that an x of 9 can only come from here.
    const Point3 rayOwn(9.0f, 9.0f, 9.0f);
    auto surfaces = [&](bool lookUp) {
        LcSubdivisionSurfaces s;
        s.ray = [=](const Point3& o, const Point3& d, float, float, LcSubdivisionSurfaces::Hit& hit) {
            if (d.z == 0.0f)
                return false;
            // The distance range is ignored, so the plane is also hit from vertices above it; the
            // cage has heights on both sides of 0.05.
            hit.point = o + d * ((0.05f - o.z) / d.z);
            hit.triangle = cellOf(hit.point);
            hit.mesh = 2;
            // In the direct run the ray itself carries the normal of an even cell. In the lookup
            // run it brings only the marker, and hitNormal has to replace it for the even cells,
            // so both runs should end with the same normals.
            hit.normal = !lookUp && hit.triangle % 2 == 0 ? normalOf(hit.triangle) : rayOwn;
            return true;
        };
        if (lookUp)
            s.hitNormal = [=](int32_t mesh, uint32_t triangle, Point3& normal) {
                // The mesh id set by the ray must reach the lookup unchanged.
                EXPECT_EQ(mesh, 2);
                if (triangle % 2 != 0)
                    return false;
                normal = normalOf(triangle);
                return true;
            };
        return s;
    };
    auto runWith = [&](bool lookUp) {
        LcSubdivisionCore core;
        core.settings.levels = 3;
        core.settings.project = true;
        core.surfaces = surfaces(lookUp);
        EXPECT_TRUE(core.run(cage, true));
        std::vector<float> out;
        for (size_t v = 0; v < core.resultVertices.size(); ++v)
        {
            const auto& p = core.resultVertices[v];
            const Point3& normal = core.vertexNormals[v];
            // Eight floats per vertex: position, mesh id, normal and triangle. The normal's x is
            // therefore at offset 4, where the loop below starts.
            out.insert(out.end(), {p.x, p.y, p.z, float(p.referenceId), normal.x, normal.y, normal.z,
                                   float(core.sampleRecords[v].triangle)});
        }
        return out;
    };
    const std::vector<float> direct = runWith(false), lookedUp = runWith(true);
    // Three levels turn 6 quads a side into 48, so there are 49 * 49 = 2401 vertices, above the
    // 2048 asked for here.
    ASSERT_GT(direct.size(), 8u * 2048u);
    EXPECT_EQ(direct, lookedUp);
    // Both kinds of normal are there.
    std::set<float> xs;
    for (size_t k = 4; k < lookedUp.size(); k += 8)
        xs.insert(lookedUp[k]);
    EXPECT_GT(xs.size(), 10u);
    // A set counts a value at most once, so this says that at least one vertex kept the ray's own
    // normal after the lookup declined.
    EXPECT_EQ(xs.count(9.0f), 1u);
}

TEST(SubdivisionCore, TheWireIsTheKernelsEdgesAlongTheCage)
{
    // A 3 × 2 grid of quads with a fan of triangles on one side and an open
    // border: the wire taken from the faces must be the edges a full edge
    // registration of the result finds between cage-edge vertices, in the
    // same order and direction.
    LcSubdivisionCage cage;
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 3; ++i)
            cage.positions.emplace_back(float(i), float(j), 0.1f * float(i * j));
    // The grid takes indices 0 to 11, so this fan tip is vertex 12, as the two triangles below
    // expect.
    cage.positions.emplace_back(4.0f, 1.0f, 0.0f);
    auto quad = [&](int a, int b, int c, int d) {
        LcSubdivisionCage::Face f;
        f.count = 4;
        f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = c, f.vertices[3] = d;
        cage.faces.push_back(f);
    };
    auto triangle = [&](int a, int b, int c) {
        LcSubdivisionCage::Face f;
        f.count = 3;
        f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = c;
        cage.faces.push_back(f);
    };
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i)
            quad(j * 4 + i, j * 4 + i + 1, j * 4 + i + 5, j * 4 + i + 4);
    // The fan runs along the grid's right side against the quads' direction: a quad goes from 3 to
    // 7, this triangle from 7 to 3. The shared sides are thus wound consistently.
    triangle(3, 12, 7);
    triangle(7, 12, 11);
    for (int levels : {1, 2, 3})
    {
        LcSubdivisionCore core;
        core.settings.levels = levels;
        ASSERT_TRUE(core.run(cage, true));
        // The reference loads the finished result into a fresh kernel and lets it register all the
        // edges, then keeps those with both ends flagged as lying on the cage.
        CatmullClarkMesh kernel;
        kernel.addTexCoord(0.0f, 0.0f);
        for (const auto& v : core.resultVertices)
            kernel.addVertex(v.x, v.y, v.z, v.cageFlag);
        for (const auto& face : core.resultFaces)
            kernel.addFace(face.cornerCount, face.vertices, face.texCoords, face.tag);
        kernel.buildTopology();
        std::vector<std::pair<int32_t, int32_t>> expected, wire;
        for (const auto& edge : kernel.edges)
            if (core.resultVertices[size_t(edge.end0)].cageFlag != 0 &&
                core.resultVertices[size_t(edge.end1)].cageFlag != 0)
                expected.emplace_back(edge.end0, edge.end1);
        for (const auto& edge : core.wireEdges)
            wire.emplace_back(edge.end0, edge.end1);
        EXPECT_FALSE(wire.empty());
        // The pairs are ordered, so a reversed edge or a different sequence fails as well as a
        // missing edge.
        EXPECT_EQ(wire, expected) << levels;
    }
}

TEST(SubdivisionCore, VertexNormalsAndWireMatchOnePassOverTheFaces)
{
    // A 30 × 30 grid with a bump, a fan of triangles on one side, a fin quad
    // on an inner edge (three faces at one side) and a vertex no face uses:
    // large enough at three levels for many blocks and groups. The sums
    // and the kept sides must be those of one pass over the faces in order.
    LcSubdivisionCage cage;
    const int n = 30;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            cage.positions.emplace_back(float(i), float(j), 0.05f * float((i * 7 + j * 3) % 5));
    auto add = [&](std::initializer_list<int> corners) {
        LcSubdivisionCage::Face f;
        f.count = int32_t(corners.size());
        int k = 0;
        for (int c : corners)
            f.vertices[k++] = c;
        cage.faces.push_back(f);
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            add({j * (n + 1) + i, j * (n + 1) + i + 1, (j + 1) * (n + 1) + i + 1, (j + 1) * (n + 1) + i});
    // The grid has 31 * 31 = 961 points, so the apex is vertex 961. The 30 triangles join it to
    // the right-hand column.
    const int apex = int(cage.positions.size());
    cage.positions.emplace_back(float(n) + 1.0f, float(n) / 2.0f, 0.0f);
    for (int j = 0; j < n; ++j)
        add({j * (n + 1) + n, apex, (j + 1) * (n + 1) + n});
    const int fin = int(cage.positions.size());
    cage.positions.emplace_back(5.0f, 5.0f, 1.0f);
    cage.positions.emplace_back(6.0f, 5.0f, 1.0f);
    // The side from vertex 160 to 161 already belongs to the quads below and above it, and the fin
    // makes a third face there. The wire must still hold each piece of that side once.
    add({5 * (n + 1) + 5, 5 * (n + 1) + 6, fin + 1, fin});
    // No face names this last vertex; it is the one counted as unused below.
    cage.positions.emplace_back(-9.0f, -9.0f, -9.0f);

    LcSubdivisionCore core;
    core.settings.levels = 3;
    ASSERT_TRUE(core.run(cage, true));
    // Face normals come first, because the vertex normals are built from them; the check below
    // also sums the same faceNormals.
    core.createFaceNormals();
    core.createVertexNormals();
    const size_t vertices = core.resultVertices.size();
    // 900 quads give 57600 faces after three levels, the 30 triangles 1440 and the fin 64, 59104
    // in all.
    ASSERT_GT(core.resultFaces.size(), 50000u);
    ASSERT_EQ(core.vertexNormals.size(), vertices);

    std::vector<Point3> sums(vertices, Point3(0.0f, 0.0f, 0.0f));
    std::vector<int32_t> counts(vertices, 0);
    std::vector<std::pair<int32_t, int32_t>> wire;
    std::set<std::pair<int32_t, int32_t>> seen;
    for (size_t f = 0; f < core.resultFaces.size(); ++f)
    {
        const auto& face = core.resultFaces[f];
        for (int k = 0; k < face.cornerCount; ++k)
        {
            const int32_t a = face.vertices[k], b = face.vertices[(k + 1) % face.cornerCount];
            // Float addition depends on its order, so the sums are built face by face in index
            // order; the comparison below allows no tolerance.
            sums[size_t(a)] += core.faceNormals[f];
            ++counts[size_t(a)];
            // A side is recognised in either direction by its smaller and larger vertex, but kept
            // in the direction of the first face that has it. Later faces on the same side add
            // nothing.
            if (core.resultVertices[size_t(a)].cageFlag != 0 && core.resultVertices[size_t(b)].cageFlag != 0 &&
                seen.insert({std::min(a, b), std::max(a, b)}).second)
                wire.emplace_back(a, b);
        }
    }
    size_t unused = 0, different = 0;
    for (size_t v = 0; v < vertices; ++v)
    {
        Point3 expected(0.0f, 0.0f, 0.0f);
        if (counts[v] == 0)
            ++unused;
        else
        {
            const Point3 mean = sums[v] * (1.0f / float(counts[v]));
            const float length = std::sqrt(mean.x * mean.x + mean.y * mean.y + mean.z * mean.z);
            // Normals that cancel out leave a zero vector instead of a division by zero. A vertex
            // without faces is expected to have the zero vector too, with a count of 0.
            expected = length > 0.0f ? mean * (1.0f / length) : expected;
        }
        const Point3& got = core.vertexNormals[v];
        if (core.normalCounts[v] != counts[v] || got.x != expected.x || got.y != expected.y ||
            got.z != expected.z)
            ++different;
    }
    EXPECT_EQ(unused, 1u);
    EXPECT_EQ(different, 0u);

    std::vector<std::pair<int32_t, int32_t>> made;
    for (const auto& edge : core.wireEdges)
        made.emplace_back(edge.end0, edge.end1);
    EXPECT_EQ(made, wire);
}

TEST(SubdivisionCore, EveryLevelIsTheKernelsOwnResult)
{
    // The levels taken straight from the kernel (filled in bulk, its arrays
    // taken over) against a chain of kernels filled one call per element
    // and read back by copying: the same records, field for field.
    LcSubdivisionCage cage;
    const int n = 12;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            cage.positions.emplace_back(float(i), float(j), 0.1f * float((i + 2 * j) % 3));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            LcSubdivisionCage::Face f;
            // Each face whose i + j is a multiple of 5 is a triangle of the square's first three
            // corners, 0, 1 and 14 for the first one. The other half of the square stays open, so
            // the cage has triangles and inner borders.
            f.count = (i + j) % 5 == 0 ? 3 : 4;
            f.vertices[0] = j * (n + 1) + i;
            f.vertices[1] = f.vertices[0] + 1;
            f.vertices[2] = f.vertices[1] + n + 1;
            f.vertices[3] = f.count == 4 ? f.vertices[0] + n + 1 : -1;
            f.selected = i % 2;
            cage.faces.push_back(f);
        }
    for (int levels : {1, 2, 3})
    {
        LcSubdivisionCore core;
        core.settings.levels = levels;
        ASSERT_TRUE(core.run(cage, false));

        std::vector<CatmullClarkMesh::Vertex> vertices;
        std::vector<CatmullClarkMesh::Face> faces;
        for (int level = 0; level < levels; ++level)
        {
            // Each pass uses a fresh kernel. The first takes the cage, with flag 1 on all vertices
            // and the selection as the face tag; later passes hand on the flags and tags the
            // previous level produced.
            CatmullClarkMesh kernel;
            if (level == 0)
                for (const Point3& p : cage.positions)
                    kernel.addVertex(p.x, p.y, p.z, 1);
            else
                for (const auto& v : vertices)
                    kernel.addVertex(v.x, v.y, v.z, v.cageFlag);
            // The single texture coordinate gives the zeros in each face an entry to name.
            kernel.addTexCoord(0.0f, 0.0f);
            const int32_t zeros[4] = {0, 0, 0, 0};
            if (level == 0)
                for (const auto& f : cage.faces)
                    kernel.addFace(f.count, f.vertices, zeros, f.selected);
            else
                for (const auto& f : faces)
                    kernel.addFace(f.cornerCount, f.vertices, zeros, f.tag);
            kernel.subdivideLevel(true);
            // The next pass reads the copied corners as positions in the copied vertices, so both
            // copies are taken after the reindexing.
            kernel.reindex();
            tbb::concurrent_vector<CatmullClarkMesh::Vertex> v;
            tbb::concurrent_vector<CatmullClarkMesh::Face> f;
            kernel.copyVerticesTo(v);
            kernel.copyNewFacesTo(f);
            vertices.assign(v.begin(), v.end());
            faces.assign(f.begin(), f.end());
        }
        // Sizes must agree before the loops below, which index both sides with one counter.
        ASSERT_EQ(core.resultVertices.size(), vertices.size()) << levels;
        ASSERT_EQ(core.resultFaces.size(), faces.size()) << levels;
        size_t different = 0;
        for (size_t i = 0; i < vertices.size(); ++i)
        {
            const auto& a = core.resultVertices[i];
            const auto& b = vertices[i];
            // Floats are compared exactly, and the differences are counted, so a mismatch gives
            // one failure per level instead of one per record.
            different += (a.x != b.x || a.y != b.y || a.z != b.z || a.sourceIndex != b.sourceIndex ||
                          a.cageFlag != b.cageFlag || a.generated != b.generated || a.mark != b.mark ||
                          a.referenceId != b.referenceId)
                             ? 1
                             : 0;
        }
        for (size_t i = 0; i < faces.size(); ++i)
        {
            const auto& a = core.resultFaces[i];
            const auto& b = faces[i];
            bool same = a.cornerCount == b.cornerCount && a.tag == b.tag;
            for (int k = 0; k < 4; ++k)
                same = same && a.vertices[k] == b.vertices[k] && a.texCoords[k] == b.texCoords[k];
            different += same ? 0 : 1;
        }
        EXPECT_EQ(different, 0u) << levels;
    }
}

TEST(SubdivisionCore, UsedMeshesComeInTheOrderTheVerticesFirstNameThem)
{
    // 50,000 vertices (several blocks) naming meshes 4, 1, 7 and 2 for the
    // first time at 100, 20,000, 35,000 and 49,999; 1 and 4 again later.
    LcSubdivisionCore core;
    // The vertices are filled in by hand and no level is run, so this tests the search for used
    // meshes on its own.
    core.resultVertices.resize(50000);
    for (size_t v = 0; v < core.resultVertices.size(); ++v)
        core.resultVertices[v].referenceId = -1;
    // Meshes 4 and 1 come back at later vertices and must not be listed twice. The last entry sits
    // on the final vertex, so the end of the range is covered as well.
    for (const auto& [at, id] : std::vector<std::pair<size_t, int32_t>>{
             {100, 4}, {20000, 1}, {20001, 4}, {35000, 7}, {35001, 1}, {49998, 4}, {49999, 2}})
        core.resultVertices[at].referenceId = id;
    core.findUsedReferenceMeshes();
    const std::vector<int32_t> used(core.usedReferenceMeshes.begin(), core.usedReferenceMeshes.end());
    // Sorting by id would give 1, 2, 4, 7, so the expected list can only come from the order of
    // first use.
    EXPECT_EQ(used, (std::vector<int32_t>{4, 1, 7, 2}));
}
