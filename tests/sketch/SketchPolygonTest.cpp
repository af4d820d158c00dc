#include "scene/LcScene.h"
#include "sketch/LcSketch.h"
#include "support/LcTestSceneDoubles.h"
#include "support/MatrixMeshChecks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// A sketch over a flat reference plane z = 0 (facing +z).
struct PlaneSketch
{
    PlaneSketch() : scene(nullptr, nullptr), sketch(nullptr, nullptr)
    {
        scene.referenceMeshes.append(&plane);
        sketch.scene = &scene;
    }
    ~PlaneSketch() { scene.referenceMeshes.clear(); }

    // A line from a to b whose samples bulge up and down in z by `lift`
    // (so that the Laplace placement alone is not flat), divided in n.
    LcSketchLine* line(const Point3& a, const Point3& b, int divisions, float lift = 0.0f)
    {
        LcSketchLine* l = sketch.createLine(0, false, 0);
        const int count = 17;
        for (int i = 0; i < count; ++i)
        {
            const float t = float(i) / float(count - 1);
            Point3 p = a + (b - a) * t;
            p.z += lift * std::sin(float(M_PI) * t);
            l->addPoint(p, Point3(0, 0, 1), true);
        }
        l->setNumDivisions(divisions);
        return l;
    }

    LcTestTriangleSurface plane = LcTestTriangleSurface::plane(20.0f, 0.0f);
    LcScene scene;
    LcSketch sketch;
};

meshcheck::Topology topologyOf(const LcSketchPolygon& p)
{
    std::vector<std::vector<long>> faces;
    for (const LcPatchQuad& q : p.patchQuads)
        faces.push_back({q.vertices[0], q.vertices[1], q.vertices[2], q.vertices[3]});
    return meshcheck::analyse(faces, long(p.patchVertices.size()));
}

} // namespace

TEST(SketchPolygon, PatchIsProjectedOntoThePlaneAndKeepsItsBoundary)
{
    PlaneSketch s;
    s.line({0, 0, 0}, {4, 0, 0}, 4, 0.5f);
    s.line({4, 0, 0}, {4, 3, 0}, 3, -0.5f);
    s.line({4, 3, 0}, {0, 3, 0}, 4, 0.5f);
    s.line({0, 3, 0}, {0, 0, 0}, 3, -0.5f);
    s.sketch.rebuildNetwork(nullptr);
    ASSERT_EQ(s.sketch.polygons.size(), 1u);
    const LcSketchPolygon& p = s.sketch.polygons[0];
    ASSERT_TRUE(p.hasPatch);
    EXPECT_TRUE(meshcheck::isDisk(topologyOf(p)));
    EXPECT_EQ(p.patchQuads.size(), 12u);  // a 4 x 3 grid
    int interior = 0;
    for (const LcPatchVertex& v : p.patchVertices)
    {
        if (v.boundaryFlag)
        {
            // Relaxation never moves the boundary off its side point.
            ASSERT_GE(v.sideIndex, 0);
            EXPECT_EQ(v.position, p.sidePoints[size_t(v.sideIndex)][size_t(v.sidePosition)]);
            continue;
        }
        ++interior;
        EXPECT_NEAR(v.position.z, 0.0f, 1e-5f);
        EXPECT_GT(v.position.x, 0.0f);
        EXPECT_LT(v.position.x, 4.0f);
        EXPECT_GT(v.position.y, 0.0f);
        EXPECT_LT(v.position.y, 3.0f);
        EXPECT_NEAR(std::abs(v.normal.z), 1.0f, 1e-5f);
    }
    EXPECT_EQ(interior, 6);
    EXPECT_NEAR(p.center.z, 0.0f, 0.2f);
    EXPECT_TRUE(s.sketch.isPolygonValid(p.id));
}

TEST(SketchPolygon, ClockwiseCycleIsTurned)
{
    PlaneSketch s;
    // Drawn clockwise seen from +z, the side of the normals.
    s.line({0, 0, 0}, {0, 2, 0}, 2);
    s.line({0, 2, 0}, {2, 2, 0}, 2);
    s.line({2, 2, 0}, {2, 0, 0}, 2);
    s.line({2, 0, 0}, {0, 0, 0}, 2);
    s.sketch.rebuildNetwork(nullptr);
    ASSERT_EQ(s.sketch.polygons.size(), 1u);
    const LcSketchPolygon& p = s.sketch.polygons[0];
    std::vector<int32_t> reversed(p.vertexIds.rbegin(), p.vertexIds.rend());
    EXPECT_EQ(p.orientedVertexIds, reversed);
    EXPECT_EQ(p.vertexIds[0], 1);  // walk order kept
    // The boundary now runs counter-clockwise: the fan normal is +z.
    std::vector<Point3> boundary;
    for (const auto& side : p.sidePoints)
        boundary.insert(boundary.end(), side.begin(), side.end());
    Point3 area;
    for (size_t i = 0; i < boundary.size(); ++i)
        area += boundary[i].cross(boundary[(i + 1) % boundary.size()]);
    EXPECT_GT(area.z, 0.0f);
    // Consecutive sides meet.
    for (size_t j = 0; j < p.sidePoints.size(); ++j)
        EXPECT_EQ(p.sidePoints[j].back(), p.sidePoints[(j + 1) % p.sidePoints.size()].front());
    // The patch faces the normals' side too.
    ASSERT_TRUE(p.hasPatch);
    for (const LcPatchQuad& q : p.patchQuads)
        EXPECT_GT(q.normal.z, 0.5f);
}

TEST(SketchPolygon, OddBoundaryWithAndWithoutTriangles)
{
    for (bool triangles : {true, false})
    {
        PlaneSketch s;
        s.sketch.allowTriangles = triangles;
        s.line({0, 0, 0}, {3, 0, 0}, 3);
        s.line({3, 0, 0}, {3, 3, 0}, 3);
        s.line({3, 3, 0}, {0, 3, 0}, 3);
        s.line({0, 3, 0}, {0, 0, 0}, 4);  // longest segments: 0.75 vs 1
        s.sketch.rebuildNetwork(nullptr);
        ASSERT_EQ(s.sketch.polygons.size(), 1u);
        const LcSketchPolygon& p = s.sketch.polygons[0];
        size_t edges = 0;
        for (const LcPatchSide& side : p.generatorSides)
            edges += side.points.size() - 1;
        if (triangles)
        {
            EXPECT_EQ(edges, 14u);
            // The doubled point sits on a side holding a longest segment.
            ASSERT_GE(p.doubledSide, 0);
            const auto& doubled = p.generatorSides[size_t(p.doubledSide)].points;
            EXPECT_EQ(doubled[0], doubled[1]);
            EXPECT_EQ(p.sidePoints[size_t(p.doubledSide)].size(), 4u);  // a side of 3 edges
            EXPECT_TRUE(p.hasPatch);
            for (const LcPatchVertex& v : p.patchVertices)
                EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z));
        }
        else
        {
            EXPECT_EQ(edges, 13u);
            EXPECT_FALSE(p.hasPatch);
            s.sketch.buildPolygonPatch(p.id);  // does nothing now
            EXPECT_FALSE(s.sketch.polygons[0].hasPatch);
        }
        // Either way the polygon's own sides are odd: invalid, and removed.
        EXPECT_FALSE(s.sketch.isPolygonValid(p.id));
        s.sketch.removeInvalidPolygons();
        EXPECT_TRUE(s.sketch.polygons.empty());
        for (const LcSketchLine* line : s.sketch.lines)
            EXPECT_TRUE(line->polygonIds.empty());
    }
}

TEST(SketchPolygon, PatternSteppingOnATwoGon)
{
    PlaneSketch s;
    s.line({0, 0, 0}, {4, 0, 0}, 4);
    LcSketchLine* arc = s.sketch.createLine(0, false, 0);
    for (int i = 0; i <= 16; ++i)
    {
        const float a = float(M_PI) * float(i) / 16.0f;
        arc->addPoint(Point3(2 + 2 * std::cos(a), 2 * std::sin(a), 0), Point3(0, 0, 1), true);
    }
    arc->setNumDivisions(4);
    s.sketch.rebuildNetwork(nullptr);
    ASSERT_EQ(s.sketch.polygons.size(), 1u);
    const uint32_t id = s.sketch.polygons[0].id;
    const LcPatchPattern& pattern = s.sketch.polygons[0].pattern;
    ASSERT_TRUE(pattern.isValid);
    ASSERT_EQ(pattern.patternId, 0);
    ASSERT_EQ(pattern.variant, 0);

    // (4, 4) fits every variant of both patterns, so forward stepping visits
    // them all in order and comes round.
    const std::pair<int, int> expected[] = {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 0}};
    for (const auto& [patternId, variant] : expected)
    {
        ASSERT_TRUE(s.sketch.changePolygonPattern(id, true));
        EXPECT_EQ(s.sketch.polygons[0].pattern.patternId, patternId);
        EXPECT_EQ(s.sketch.polygons[0].pattern.variant, variant);
        s.sketch.buildPolygonPatch(id);
        ASSERT_TRUE(s.sketch.polygons[0].hasPatch);
        EXPECT_TRUE(meshcheck::isDisk(topologyOf(s.sketch.polygons[0])));
    }
    ASSERT_TRUE(s.sketch.changePolygonPattern(id, false));
    EXPECT_EQ(s.sketch.polygons[0].pattern.patternId, 1);
    EXPECT_EQ(s.sketch.polygons[0].pattern.variant, 3);
    EXPECT_FALSE(s.sketch.changePolygonPattern(999, true));
}

TEST(SketchPolygon, RelaxWithoutBlendOnlySmoothsAndNormalsOfLooseVertices)
{
    LcSketchPolygon p;
    p.sidePoints = {{Point3(0, 0, 0), Point3(1, 0, 0)}};
    p.patchVertices.resize(3);
    p.patchVertices[0].position = Point3(0, 0, 0);
    p.patchVertices[0].boundaryFlag = 1;
    p.patchVertices[0].sideIndex = 0;
    p.patchVertices[0].sidePosition = 0;
    p.patchVertices[1].position = Point3(2, 2, 0);
    p.patchVertices[2].position = Point3(5, 5, 5);  // in no face
    p.patchQuads.resize(1);
    p.patchQuads[0].vertices[0] = 0;
    p.patchQuads[0].vertices[1] = 1;
    p.patchQuads[0].vertices[2] = 0;
    p.patchQuads[0].vertices[3] = 1;
    p.buildPatchAdjacency();
    p.relaxPatch(0.0f);
    EXPECT_EQ(p.patchVertices[0].position, Point3(0, 0, 0));
    EXPECT_EQ(p.patchVertices[1].position, Point3(0, 0, 0));  // mean of its one neighbour
    EXPECT_EQ(p.patchVertices[2].position, Point3(5, 5, 5));
    p.updatePatchNormals();
    EXPECT_EQ(p.patchVertices[2].normal, Point3(1, 0, 0));
}

TEST(SketchPolygon, OrientLineToScreenPoint)
{
    PlaneSketch s;
    LcTestOrthoView view(200, 200, 10.0f);
    s.scene.view = &view;
    s.scene.viewportHeight = 200;
    // A closed ring of 16 samples around the origin with sample 5 pulled in:
    // the sample nearest the surface point under the centroid.
    LcSketchLine* ring = s.sketch.createLine(0, true, 0);
    for (int i = 0; i <= 16; ++i)
    {
        const float a = 2.0f * float(M_PI) * float(i % 16) / 16.0f;
        const float r = i % 16 == 5 ? 1.0f : 2.0f;
        ring->addPoint(Point3(r * std::cos(a), r * std::sin(a), 0), Point3(0, 0, 1), true);
    }
    ring->closed = true;
    const Point3 pulled = ring->samples[5].position;
    s.sketch.orientLineToScreenPoint(Point3(100, 100, 0), nullptr);
    ASSERT_EQ(ring->samples.size(), 18u);
    EXPECT_EQ(ring->samples.front().position, pulled);
    EXPECT_EQ(ring->samples.back().position, pulled);
    // It starts running to the right on screen.
    Point3 w0, w5;
    s.scene.projectToScreen(w0, ring->samples[0].position, false, false);
    s.scene.projectToScreen(w5, ring->samples[5].position, false, false);
    EXPECT_GE(w5.x, w0.x);

    // An open line of fewer than 11 samples is left alone.
    LcSketchLine* open = s.sketch.createLine(0, false, 0);
    for (int i = 0; i < 5; ++i)
        open->addPoint(Point3(-float(i), 0, 0), Point3(0, 0, 1), true);
    s.sketch.orientLineToScreenPoint(Point3(100, 100, 0), open);
    EXPECT_EQ(open->samples.front().position, Point3(0, 0, 0));
}
