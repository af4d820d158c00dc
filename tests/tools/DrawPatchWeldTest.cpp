// The searches behind the Draw and Patch tools' geometry steps, each against
// the plain scan it replaces, on random inputs: the segment crossings of two
// strokes (same markers in the same order as the all-pairs test), the Draw
// build's weld scans (the same mesh as a scan restarted after every weld)
// and the Patch weld lookup (the lowest index within the tolerance).
#include "objects/mesh/MeshTestScene.h"
#include "sketch/LcSketchOld.h"
#include "tools/draw/LcDrawKernels.h"
#include "tools/patch/LcPatchWeldIndex.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

namespace {

LcSketchOldStroke strokeOf(const std::vector<Point3>& points)
{
    LcSketchOldStroke s(0, nullptr, 1.0f);
    for (size_t i = 0; i < points.size(); ++i) {
        LcSketchOldSample sample;
        sample.position = points[i];
        sample.normal = Point3(0.0f, float(i), 1.0f);
        s.samples.push_back(sample);
    }
    return s;
}

// A wandering line of n samples with steps of about `step`.
std::vector<Point3> randomWalk(std::mt19937& rng, int n, float extent, float step)
{
    std::uniform_real_distribution<float> at(-extent, extent), d(-step, step);
    std::vector<Point3> p;
    Point3 c(at(rng), at(rng), at(rng) * 0.1f);
    for (int i = 0; i < n; ++i) {
        p.push_back(c);
        c = c + Point3(d(rng), d(rng), d(rng) * 0.1f);
    }
    return p;
}

std::vector<Point3> straight(const Point3& a, const Point3& b, int n)
{
    std::vector<Point3> p;
    for (int i = 0; i < n; ++i)
        p.push_back(a + (b - a) * (n > 1 ? float(i) / float(n - 1) : 0.0f));
    return p;
}

void expectSameMarkers(const LcSketchOldStroke& want, const LcSketchOldStroke& got, const std::string& where)
{
    ASSERT_EQ(want.samples.size(), got.samples.size()) << where;
    for (size_t k = 0; k < want.samples.size(); ++k) {
        const LcSketchOldSample& a = want.samples[k];
        const LcSketchOldSample& b = got.samples[k];
        EXPECT_TRUE(a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z)
            << where << " marker " << k;
        EXPECT_TRUE(a.normal.x == b.normal.x && a.normal.y == b.normal.y && a.normal.z == b.normal.z)
            << where << " marker " << k;
        EXPECT_EQ(a.attributes, b.attributes) << where << " marker " << k;
    }
}

}  // namespace

TEST(DrawCrossings, SegmentBoxesGiveTheAllPairsMarkersInOrder)
{
    std::mt19937 rng(7);
    struct Case
    {
        std::string name;
        std::vector<Point3> a, b;
        float tolerance;
    };
    std::vector<Case> cases;
    for (float scale : {0.01f, 1.0f, 100.0f})
        for (int k = 0; k < 12; ++k)
            cases.push_back({"random walks x" + std::to_string(scale) + " #" + std::to_string(k),
                             randomWalk(rng, 300, 1.0f * scale, 0.08f * scale),
                             randomWalk(rng, 300, 1.0f * scale, 0.08f * scale), 0.02f * scale});
    // Many segments near one point; overlapping collinear lines (every pair
    // of neighbouring segments is close); repeated samples; one segment.
    cases.push_back({"star", straight(Point3(-1, -1, 0), Point3(1, 1, 0), 301),
                     straight(Point3(-1, 1, 0), Point3(1, -1, 0), 301), 0.05f});
    cases.push_back({"collinear", straight(Point3(0, 0, 0), Point3(1, 0, 0), 50),
                     straight(Point3(0.5f, 0.001f, 0), Point3(1.5f, 0.001f, 0), 40), 0.01f});
    cases.push_back({"repeated samples", {Point3(0, 0, 0), Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 0, 0)},
                     {Point3(0.5f, -1, 0), Point3(0.5f, 1, 0), Point3(0.5f, 1, 0)}, 0.01f});
    cases.push_back({"one sample", {Point3(0, 0, 0)}, straight(Point3(-1, 0, 0), Point3(1, 0, 0), 3), 0.5f});
    cases.push_back({"apart", straight(Point3(0, 0, 0), Point3(1, 0, 0), 10),
                     straight(Point3(0, 5, 0), Point3(1, 5, 0), 10), 0.1f});
    cases.push_back({"zero tolerance", straight(Point3(-1, 0, 0), Point3(1, 0, 0), 11),
                     straight(Point3(0, -1, 0), Point3(0, 1, 0), 11), 0.0f});
    for (const Case& c : cases) {
        const LcSketchOldStroke a = strokeOf(c.a), b = strokeOf(c.b);
        for (int side = 0; side < 2; ++side) {
            const LcSketchOldStroke& first = side ? b : a;
            const LcSketchOldStroke& second = side ? a : b;
            LcSketchOldStroke want(0, nullptr, 1.0f), got(0, nullptr, 1.0f);
            const bool wantAny = first.collectIntersections(second, c.tolerance, want, 0, 17);
            const bool gotAny = lcStrokeCrossings(first, LcStrokeSegmentBoxes(first), second,
                                                  LcStrokeSegmentBoxes(second), c.tolerance, got, 0, 17);
            EXPECT_EQ(wantAny, gotAny) << c.name;
            expectSameMarkers(want, got, c.name + (side ? " (b, a)" : " (a, b)"));
        }
    }
}

TEST(DrawCrossings, OneMarkerPerPlaceWhereTheLinesMeet)
{
    // A horizontal line sampled every 0.01 against: a line crossing it once,
    // a zig-zag crossing it three times far apart, a line running beside it
    // within the tolerance for a stretch. The tolerance is 20 samples wide.
    const float tolerance = 0.2f;
    const LcSketchOldStroke line = strokeOf(straight(Point3(-2, 0, 0), Point3(2, 0, 0), 401));
    std::vector<Point3> zigzag;
    for (const Point3& p : straight(Point3(-1.5f, 1, 0), Point3(-0.5f, -1, 0), 101))
        zigzag.push_back(p);
    for (const Point3& p : straight(Point3(-0.5f, -1, 0), Point3(0.5f, 1, 0), 101))
        zigzag.push_back(p);
    for (const Point3& p : straight(Point3(0.5f, 1, 0), Point3(1.5f, -1, 0), 101))
        zigzag.push_back(p);
    struct Case
    {
        const char* name;
        std::vector<Point3> other;
        std::vector<Point3> at;  // where the lines meet
    };
    const std::vector<Case> cases = {
        {"one crossing", straight(Point3(0.3f, -1, 0), Point3(0.5f, 1, 0), 201), {Point3(0.4f, 0, 0)}},
        {"three crossings", zigzag, {Point3(-1, 0, 0), Point3(0, 0, 0), Point3(1, 0, 0)}},
        {"alongside", straight(Point3(-0.5f, 0.05f, 0), Point3(0.5f, 0.05f, 0), 101), {}}};
    for (const Case& c : cases) {
        const LcSketchOldStroke other = strokeOf(c.other);
        for (int side = 0; side < 2; ++side) {
            const LcSketchOldStroke& first = side ? other : line;
            const LcSketchOldStroke& second = side ? line : other;
            LcSketchOldStroke all(0, nullptr, 1.0f), once(0, nullptr, 1.0f);
            lcStrokeCrossings(first, LcStrokeSegmentBoxes(first), second, LcStrokeSegmentBoxes(second), tolerance,
                              all, 0, 17);
            lcStrokeCrossings(first, LcStrokeSegmentBoxes(first), second, LcStrokeSegmentBoxes(second), tolerance,
                              once, 0, 17, true);
            const std::string where = std::string(c.name) + (side ? " (other, line)" : " (line, other)");
            EXPECT_GT(all.samples.size(), 20u) << where << ": the fixture has no cluster";
            ASSERT_EQ(once.samples.size(), c.at.empty() ? 1u : c.at.size()) << where;
            for (size_t k = 0; k < c.at.size(); ++k)
                EXPECT_LT(once.samples[k].position.distanceTo(c.at[k]), 0.02f) << where << " " << k;
            // Each kept marker is one of the all-pairs markers, in their order.
            size_t from = 0;
            for (const LcSketchOldSample& kept : once.samples) {
                while (from < all.samples.size() && all.samples[from].attributes != kept.attributes)
                    ++from;
                ASSERT_LT(from, all.samples.size()) << where;
                EXPECT_TRUE(all.samples[from].position.distanceTo(kept.position) == 0.0f) << where;
            }
        }
    }
    // Crossings closer than the sample spacing keep every marker.
    const LcSketchOldStroke a = strokeOf(straight(Point3(-1, 0, 0), Point3(1, 0, 0), 11)),
                            b = strokeOf(straight(Point3(0.05f, -0.9f, 0), Point3(0.05f, 1.1f, 0), 11));
    LcSketchOldStroke all(0, nullptr, 1.0f), once(0, nullptr, 1.0f);
    lcStrokeCrossings(a, LcStrokeSegmentBoxes(a), b, LcStrokeSegmentBoxes(b), 0.01f, all, 0, 17);
    lcStrokeCrossings(a, LcStrokeSegmentBoxes(a), b, LcStrokeSegmentBoxes(b), 0.01f, once, 0, 17, true);
    ASSERT_EQ(all.samples.size(), 1u);
    expectSameMarkers(all, once, "narrow tolerance");
}

namespace {

// A mesh with a quad grid of `n` × `n` (mark 0) and new chains near its
// vertices and near each other (mark 1), the same for the same seed.
void buildWeldFixture(LcMesh& mesh, unsigned seed, int n, float distance, int& before)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    buildQuadGrid(mesh, n, n);
    before = int(mesh.vertices.size());
    const float jitter = distance * 1.4f;  // some within the distance, some not
    std::uniform_int_distribution<int> gridVertex(0, before - 1);
    for (int chain = 0; chain < 12; ++chain) {
        const int base = int(mesh.vertices.size());
        const int length = 2 + int(unit(rng) * 6.0f);
        Point3 at = mesh.vertices[size_t(gridVertex(rng))].position;
        for (int k = 0; k < length; ++k) {
            // Along grid lines, with clusters of repeats (crossing vertices of
            // two lines) and points between grid vertices.
            const Point3 offset((unit(rng) - 0.5f) * jitter, (unit(rng) - 0.5f) * jitter, 0.0f);
            mesh.addVertex(at + offset, Point3(0, 0, 1), false);
            if (unit(rng) < 0.3f)
                mesh.addVertex(at + offset * 0.5f, Point3(0, 0, 1), false);
            if (k > 0)
                mesh.addEdge(int(mesh.vertices.size()) - 1, base, false, true);
            at = at + (unit(rng) < 0.5f ? Point3(unit(rng) < 0.8f ? 1.0f : 0.5f, 0, 0) : Point3(0, 1, 0));
        }
    }
    mesh.updateGeometry();
    mesh.generateRenderData();
}

void markNew(LcMesh& mesh, int before, int after)
{
    for (int v = 0; v < int(mesh.vertices.size()); ++v)
        mesh.vertices[size_t(v)].mark = v >= before && v < after ? 1 : 0;
}

// The plain scan: from the first vertex, the nearest partner of every marked
// vertex within the distance is welded into it and the scan starts over.
int restartingScan(LcMesh& mesh, int partnerMark, double distance)
{
    int welds = 0;
    for (int j = 0; j < int(mesh.vertices.size()); ++j) {
        if (mesh.vertices[size_t(j)].mark == 0)
            continue;
        const int k = mesh.findClosestMarkedVertex(j, partnerMark);
        if (k < 0)
            continue;
        const Point3& a = mesh.vertices[size_t(j)].position;
        const Point3& b = mesh.vertices[size_t(k)].position;
        const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) > distance)
            continue;
        mesh.weldVertex(k, j, true);
        ++welds;
        j = -1;
    }
    mesh.updateGeometry();
    mesh.generateRenderData();
    return welds;
}

using EdgeSet = std::multiset<std::pair<int, int>>;
EdgeSet edgesOf(const LcMesh& mesh)
{
    EdgeSet s;
    for (const LcMesh::Edge& e : mesh.edges)
        s.emplace(std::min(e.vertex0, e.vertex1), std::max(e.vertex0, e.vertex1));
    return s;
}
std::multiset<std::vector<int>> facesOf(const LcMesh& mesh)
{
    std::multiset<std::vector<int>> s;
    for (int f = 0; f < int(mesh.faces.size()); ++f)
        s.insert(faceCorners(mesh, f));
    return s;
}

// Every record the welds and the updates after them write, in array order.
struct MeshState
{
    std::vector<std::vector<float>> vertices;
    std::vector<std::vector<int>> edges, faces;
    bool operator==(const MeshState& o) const
    {
        return vertices == o.vertices && edges == o.edges && faces == o.faces;
    }
    static MeshState of(const LcMesh& mesh)
    {
        MeshState s;
        for (const LcMesh::Vertex& v : mesh.vertices) {
            std::vector<float> r{v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z,
                                 float(v.border), float(v.needsFaceSearch), float(v.mark)};
            for (int32_t f : v.faces)
                r.push_back(float(f));
            r.push_back(-1.0f);
            for (int32_t e : v.edges)
                r.push_back(float(e));
            s.vertices.push_back(r);
        }
        for (const LcMesh::Edge& e : mesh.edges) {
            std::vector<int> r{e.vertex0, e.vertex1, int(e.border)};
            r.insert(r.end(), e.faces.begin(), e.faces.end());
            s.edges.push_back(r);
        }
        for (const LcMesh::Face& f : mesh.faces) {
            std::vector<int> r{f.count};
            for (int k = 0; k < 4; ++k) {
                r.push_back(f.vertices[k]);
                r.push_back(f.edges[k]);
            }
            s.faces.push_back(r);
        }
        return s;
    }
};

}  // namespace

TEST(DrawCrossings, ContactsGroupedWhileScanningMatchTheGroupedList)
{
    // The one-marker-per-contact search groups close pairs as it meets them;
    // the reference makes every pair's marker and groups the list after.
    // Cases where contacts start apart and join rows later (wandering lines
    // with a wide tolerance, a U touching a line twice within reach), ties
    // (lines crossing exactly on samples), long contacts (lines alongside)
    // and lines crossing many times.
    std::mt19937 rng(11);
    struct Case
    {
        std::string name;
        std::vector<Point3> a, b;
        float tolerance;
    };
    std::vector<Case> cases;
    for (float scale : {0.01f, 1.0f, 100.0f})
        for (int k = 0; k < 10; ++k)
            cases.push_back({"random walks x" + std::to_string(scale) + " #" + std::to_string(k),
                             randomWalk(rng, 300, 0.5f * scale, 0.05f * scale),
                             randomWalk(rng, 300, 0.5f * scale, 0.05f * scale), 0.15f * scale});
    std::vector<Point3> u = straight(Point3(-0.3f, 1, 0), Point3(-0.3f, 0.05f, 0), 40);
    for (const Point3& p : straight(Point3(-0.3f, 0.05f, 0), Point3(0.3f, 0.05f, 0), 40))
        u.push_back(p);
    for (const Point3& p : straight(Point3(0.3f, 0.05f, 0), Point3(0.3f, 1, 0), 40))
        u.push_back(p);
    cases.push_back({"U over a line", u, straight(Point3(-1, 0, 0), Point3(1, 0, 0), 201), 0.1f});
    cases.push_back({"crossing on samples", straight(Point3(-1, 0, 0), Point3(1, 0, 0), 21),
                     straight(Point3(0, -1, 0), Point3(0, 1, 0), 21), 0.25f});
    cases.push_back({"star", straight(Point3(-1, -1, 0), Point3(1, 1, 0), 301),
                     straight(Point3(-1, 1, 0), Point3(1, -1, 0), 301), 0.05f});
    cases.push_back({"alongside", straight(Point3(0, 0, 0), Point3(1, 0, 0), 50),
                     straight(Point3(0.5f, 0.001f, 0), Point3(1.5f, 0.001f, 0), 40), 0.01f});
    std::vector<Point3> zigzag;
    for (int k = 0; k < 12; ++k)
        for (const Point3& p : straight(Point3(-1.2f + 0.2f * float(k), k % 2 ? -1.0f : 1.0f, 0),
                                        Point3(-1.0f + 0.2f * float(k), k % 2 ? 1.0f : -1.0f, 0), 30))
            zigzag.push_back(p);
    cases.push_back({"zig-zag", zigzag, straight(Point3(-2, 0, 0), Point3(2, 0, 0), 401), 0.08f});
    cases.push_back({"apart", straight(Point3(0, 0, 0), Point3(1, 0, 0), 10),
                     straight(Point3(0, 5, 0), Point3(1, 5, 0), 10), 0.1f});
    cases.push_back({"one sample", {Point3(0, 0, 0)}, straight(Point3(-1, 0, 0), Point3(1, 0, 0), 3), 0.5f});
    size_t grouped = 0;
    for (const Case& c : cases) {
        const LcSketchOldStroke a = strokeOf(c.a), b = strokeOf(c.b);
        for (int side = 0; side < 2; ++side) {
            const LcSketchOldStroke& first = side ? b : a;
            const LcSketchOldStroke& second = side ? a : b;
            const LcStrokeSegmentBoxes firstBoxes(first), secondBoxes(second);
            LcSketchOldStroke want(0, nullptr, 1.0f), got(0, nullptr, 1.0f), all(0, nullptr, 1.0f);
            const bool wantAny =
                lcStrokeCrossingsGroupedAfter(first, firstBoxes, second, secondBoxes, c.tolerance, want, 0, 17);
            const bool gotAny =
                lcStrokeCrossings(first, firstBoxes, second, secondBoxes, c.tolerance, got, 0, 17, true);
            lcStrokeCrossings(first, firstBoxes, second, secondBoxes, c.tolerance, all, 0, 17);
            grouped += all.samples.size() - want.samples.size();
            EXPECT_EQ(wantAny, gotAny) << c.name;
            expectSameMarkers(want, got, c.name + (side ? " (b, a)" : " (a, b)"));
        }
    }
    EXPECT_GT(grouped, 1000u) << "the cases form too few clusters";
}

TEST(DrawWelds, IndexedScanGivesTheMeshOfTheRestartingScan)
{
    // Merge (new into new) then stitch (mesh into new), as the build runs
    // them, on random fixtures; also a distance of 0 (exact repeats only).
    for (unsigned seed = 1; seed <= 10; ++seed) {
        for (float distance : {0.0f, 0.05f, 0.3f}) {
            MeshTestScene literalScene, indexedScene, onceScene;
            auto literal = literalScene.makeMesh();
            auto indexed = indexedScene.makeMesh();
            auto once = onceScene.makeMesh();
            int before = 0;
            buildWeldFixture(*literal, seed, 6, distance > 0 ? distance : 0.05f, before);
            buildWeldFixture(*indexed, seed, 6, distance > 0 ? distance : 0.05f, before);
            buildWeldFixture(*once, seed, 6, distance > 0 ? distance : 0.05f, before);
            const int after = int(literal->vertices.size());
            const std::string where = "seed " + std::to_string(seed) + " distance " + std::to_string(distance);
            int literalWelds = 0, indexedWelds = 0;
            markNew(*literal, before, after);
            markNew(*indexed, before, after);
            literalWelds += restartingScan(*literal, 1, distance);
            indexedWelds += lcWeldMarkedVertices(*indexed, 1, distance);
            literalWelds += restartingScan(*literal, 0, distance);
            indexedWelds += lcWeldMarkedVertices(*indexed, 0, distance);
            EXPECT_EQ(literalWelds, indexedWelds) << where;
            if (distance > 0.1f) {
                EXPECT_GT(literalWelds, 0) << where << ": the fixture welds nothing";
            }
            ASSERT_EQ(literal->vertices.size(), indexed->vertices.size()) << where;
            for (size_t v = 0; v < literal->vertices.size(); ++v) {
                const Point3& a = literal->vertices[v].position;
                const Point3& b = indexed->vertices[v].position;
                ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << where << " vertex " << v;
            }
            EXPECT_EQ(edgesOf(*literal), edgesOf(*indexed)) << where;
            EXPECT_EQ(facesOf(*literal), facesOf(*indexed)) << where;
            EXPECT_EQ(literal->vertexCount, indexed->vertexCount) << where;

            // As the build runs them: the border flags and render data once,
            // after the stitch, give every record of both scans finished.
            markNew(*once, before, after);
            const int merged = lcWeldMarkedVertices(*once, 1, distance, false);
            const int stitched = lcWeldMarkedVertices(*once, 0, distance, false);
            lcFinishWelds(*once, merged + stitched > 0);
            EXPECT_EQ(merged + stitched, indexedWelds) << where;
            EXPECT_TRUE(MeshState::of(*once) == MeshState::of(*indexed)) << where;
            EXPECT_EQ(once->renderPositions, indexed->renderPositions) << where;
        }
    }
}

TEST(PatchWelds, LookupFindsTheLowestIndexWithinTheTolerance)
{
    // Mesh vertices on a grid, then new points added one by one as the
    // geometry step makes them; each query against a scan of the mesh
    // vertices and then of the new points in index order. Scales from 0.01
    // to 1000 with the tolerance of a fixed view length. The lookup is told
    // the queries up front and indexes only the mesh vertices near them.
    for (float scale : {0.01f, 1.0f, 1000.0f}) {
        std::mt19937 rng(unsigned(scale * 10));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        MeshTestScene scene;
        auto mesh = scene.makeMesh();
        buildQuadGrid(*mesh, 8, 8);
        for (LcMesh::Vertex& v : mesh->vertices)
            v.position = v.position * scale;
        const float tolerance = 0.01f * scale;
        const float squared = tolerance * tolerance;
        const int meshCount = int(mesh->vertices.size());
        std::vector<Point3> added;
        auto literal = [&](const Point3& p) {
            for (int v = 0; v < meshCount; ++v)
                if (mesh->vertices[size_t(v)].position.squaredDistanceTo(p) <= squared)
                    return v;
            for (size_t j = 0; j < added.size(); ++j)
                if (added[j].squaredDistanceTo(p) <= squared)
                    return meshCount + int(j);
            return -1;
        };
        // The queries and the scan's answers first.
        std::vector<Point3> queries;
        std::vector<int> wanted;
        int welded = 0, toMesh = 0;
        for (int k = 0; k < 3000; ++k) {
            // Near a mesh vertex, near an earlier point, or anywhere; offsets
            // around the tolerance so both answers occur.
            Point3 p;
            const float r = unit(rng);
            const Point3 offset = Point3(unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f) * (2.4f * tolerance);
            if (r < 0.3f)
                p = mesh->vertices[size_t(k % meshCount)].position + offset;
            else if (r < 0.7f && !added.empty())
                p = added[size_t(k * 7919) % added.size()] + offset;
            else
                p = Point3(unit(rng), unit(rng), 0.0f) * (8.0f * scale);
            const int want = literal(p);
            queries.push_back(p);
            wanted.push_back(want);
            welded += want >= 0;
            toMesh += want >= 0 && want < meshCount;
            if (want < 0)
                added.push_back(p);
        }
        EXPECT_GT(toMesh, 100) << scale;
        EXPECT_GT(welded - toMesh, 100) << scale;

        LcPatchWeldIndex index(mesh.get(), tolerance, queries);
        int next = meshCount;
        for (size_t k = 0; k < queries.size(); ++k) {
            ASSERT_EQ(wanted[k], index.find(queries[k])) << "scale " << scale << " query " << k;
            if (wanted[k] < 0)
                index.add(next++, queries[k]);
        }
    }
}
