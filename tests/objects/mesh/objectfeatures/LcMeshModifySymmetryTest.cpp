// The symmetry, weld, merge and grab edits of the "Mesh Modify" panel, and
// the batch counterpart queries against the mesh's single ones.
#include "MeshFeatureRig.h"

#include "objects/mesh/objectfeatures/LcMeshSymmetryBatch.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"

#include <cmath>
#include <random>
#include <set>

namespace
{

// A strip of unit quads from x = -n to x = n (2n quads), y in [0, 1]:
// vertex (i, j) = j·(2n+1) + i at x = i - n.
void buildSymmetricStrip(LcMesh& mesh, int n)
{
    buildQuadGrid(mesh, 2 * n, 1);
    for (auto& v : mesh.vertices)
        v.position.x -= float(n);
    mesh.generateRenderData();
}

int vertexAt(const LcMesh& mesh, const Point3& p)
{
    for (int v = 0; v < int(mesh.vertices.size()); ++v)
        if (mesh.vertices[size_t(v)].position.squaredDistanceTo(p) < 1e-10f)
            return v;
    return -1;
}

}  // namespace

TEST(LcMeshModifySymmetry, CreateMirrorsTheSelectedQuad)
{
    FeatureRig rig;
    rig.activateMirrorX();
    addVertices(*rig.mesh, {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}});
    addEdgesAndSearch(*rig.mesh, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
    rig.mesh->faces[0].selected = 1;
    rig.setBool("modify_symmetryConformAfter", false);
    EXPECT_EQ(rig.click("modify_symmetryCreate"), "Symmetry Create");
    EXPECT_EQ(rig.mesh->vertices.size(), 8u);
    EXPECT_EQ(rig.mesh->edges.size(), 8u);
    EXPECT_EQ(rig.mesh->faces.size(), 2u);
    EXPECT_GE(vertexAt(*rig.mesh, Point3(-2, 1, 0)), 4);
    EXPECT_FALSE(rig.mesh->vertices[4].selected);

    // Without an active plane the copies would coincide: refused, warned.
    rig.env.scene.activeSymmetryPlane = nullptr;
    EXPECT_EQ(rig.click("modify_symmetryCreate"), "");
    EXPECT_TRUE(rig.hub.logText().contains("Warning: No active symmetry plane!"));
    EXPECT_EQ(rig.mesh->vertices.size(), 8u);
}

TEST(LcMeshModifySymmetry, FlipMirrorsTheFootprintOrTheWholeMesh)
{
    FeatureRig rig;
    rig.activateMirrorX();
    addVertices(*rig.mesh, {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}});
    addEdgesAndSearch(*rig.mesh, {{0, 1}, {1, 2}, {2, 0}});
    rig.setBool("modify_symmetryConformAfter", false);
    EXPECT_EQ(rig.click("modify_symmetryFlip"), "Symmetry Flip");
    EXPECT_EQ(rig.mesh->vertices[1].position, Point3(-2, 0, 0));
    EXPECT_EQ(rig.mesh->faces.size(), 1u);
    rig.mesh->vertices[2].selected = 1;
    EXPECT_EQ(rig.click("modify_symmetryFlip"), "Symmetry Flip");
    EXPECT_EQ(rig.mesh->vertices[2].position, Point3(2, 1, 0));
    EXPECT_EQ(rig.mesh->vertices[1].position, Point3(-2, 0, 0));
}

TEST(LcMeshModifySymmetry, AdjustMakesCounterpartsExactMirrors)
{
    FeatureRig rig;
    rig.activateMirrorX();
    rig.env.scene.symmetryTolerance = 100.0f;  // 0.1
    addVertices(*rig.mesh, {{1, 0, 0}, {-1.05f, 0.02f, 0}, {3, 0, 0}});
    rig.mesh->vertices[0].selected = 1;
    rig.mesh->vertices[2].selected = 1;  // no counterpart within 0.1
    rig.setBool("modify_symmetryConformAfter", false);
    EXPECT_EQ(rig.click("modify_symmetryAdjust"), "Symmetry Adjust");
    EXPECT_EQ(rig.mesh->vertices[1].position, Point3(-1, 0, 0));
    EXPECT_EQ(rig.mesh->vertices[2].position, Point3(3, 0, 0));
}

TEST(LcMeshModifySymmetry, DeleteRemovesTheMirrorsOfTheSelection)
{
    FeatureRig rig;
    rig.activateMirrorX();
    buildSymmetricStrip(*rig.mesh, 2);  // quads at x in [-2,-1], [-1,0], [0,1], [1,2]
    // Select the face at [1, 2] and the vertex (2, 1).
    for (int f = 0; f < int(rig.mesh->faces.size()); ++f)
        if (rig.mesh->faces[size_t(f)].center.x > 1.0f)
            rig.mesh->faces[size_t(f)].selected = 1;
    rig.mesh->vertices[size_t(vertexAt(*rig.mesh, Point3(2, 1, 0)))].selected = 1;
    EXPECT_EQ(rig.click("modify_symmetryDelete"), "Symmetry Delete");
    EXPECT_EQ(vertexAt(*rig.mesh, Point3(-2, 1, 0)), -1);
    EXPECT_GE(vertexAt(*rig.mesh, Point3(2, 1, 0)), 0);
    // The mirror quad at [-2, -1] is gone (its free corner dissolved into a
    // diagonal); the selected side stays.
    for (const auto& f : rig.mesh->faces)
        EXPECT_GT(std::fabs(f.center.x + 1.5f), 1e-4f);
    EXPECT_EQ(rig.mesh->faces.size(), 4u);
    EXPECT_EQ(rig.click("modify_symmetryDelete"), "");  // nothing mirrored is left
}

TEST(LcMeshModifySymmetry, DeleteLogsOneLinePerSelectedFaceWithItsCounterpart)
{
    // Enough faces that the lines leave in several statements: every line
    // whole, once, in face order, naming the counterpart the batch query finds.
    FeatureRig rig;
    rig.activateMirrorX();
    buildQuadGrid(*rig.mesh, 40, 40);
    for (auto& v : rig.mesh->vertices)
        v.position.x -= 20.0f;
    rig.mesh->generateRenderData();
    std::vector<char> chosen(rig.mesh->faces.size(), 0);
    for (size_t f = 0; f < rig.mesh->faces.size(); ++f)
        chosen[f] = rig.mesh->faces[f].selected = rig.mesh->faces[f].center.x > 0.0f;
    const std::vector<int32_t> mirror = lcSymmetricFaces(*rig.mesh, chosen);
    QStringList expected;
    for (size_t f = 0; f < chosen.size(); ++f)
        if (chosen[f])
            expected << QStringLiteral("Closest Face %1 %2 ").arg(int(f)).arg(mirror[f]);
    ASSERT_EQ(expected.size(), 800);
    rig.hub.clearLogFile();
    EXPECT_EQ(rig.click("modify_symmetryDelete"), "Symmetry Delete");
    QStringList logged;
    for (const QString& line : rig.hub.logLines())
        if (line.contains(QStringLiteral("Closest Face")))
            logged << line;
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(rig.mesh->faces.size(), 800u);
}

TEST(LcMeshModifySymmetry, SplitCutsCrossedEdgesOnceAndNeverTwice)
{
    FeatureRig rig;
    rig.activateMirrorX();
    // A strip from x = -0.5 to 2.5: the plane crosses the first quad.
    buildQuadGrid(*rig.mesh, 3, 1);
    for (auto& v : rig.mesh->vertices)
        v.position.x -= 0.5f;
    rig.mesh->generateRenderData();
    EXPECT_EQ(rig.click("modify_splitBySymmetryPlane"), "Split By Symmetry Plane");
    EXPECT_EQ(rig.mesh->vertices.size(), 10u);
    EXPECT_EQ(rig.mesh->faces.size(), 4u);
    EXPECT_GE(vertexAt(*rig.mesh, Point3(0, 0, 0)), 8);
    // A second split finds the cut on the plane: no new vertex, no step.
    EXPECT_EQ(rig.click("modify_splitBySymmetryPlane"), "");
    EXPECT_EQ(rig.mesh->vertices.size(), 10u);

    // Vertices moved onto the plane are ends, not crossings.
    FeatureRig zero;
    zero.activateMirrorX();
    buildQuadGrid(*zero.mesh, 2, 1);
    for (auto& v : zero.mesh->vertices)
        v.position.x -= 0.7f;
    zero.mesh->generateRenderData();
    zero.mesh->vertices[1].selected = 1;
    zero.mesh->vertices[4].selected = 1;
    EXPECT_EQ(zero.click("modify_symmetryZero"), "Move To Symmetry Plane");
    EXPECT_EQ(zero.mesh->vertices[1].position.x, 0.0f);
    EXPECT_EQ(zero.click("modify_splitBySymmetryPlane"), "");
    EXPECT_EQ(zero.mesh->vertices.size(), 6u);
    for (const auto& e : zero.mesh->edges)
        EXPECT_GT(zero.mesh->vertices[size_t(e.vertex0)].position.distanceTo(
                      zero.mesh->vertices[size_t(e.vertex1)].position),
                  0.0f);

    // No active plane: refused.
    zero.env.scene.activeSymmetryPlane = nullptr;
    EXPECT_EQ(zero.click("modify_splitBySymmetryPlane"), "");
}

TEST(LcMeshModifySymmetry, SplitWithForcedFacesCutsACornerIntoATriangleAndAQuad)
{
    for (bool force : {false, true}) {
        FeatureRig rig;
        rig.env.scene.clearSymmetryPlanes();
        // The plane x + y = 1.5 cuts the unit square's corner (1, 1).
        rig.env.scene.addSymmetryPlane("D", "D", Point3(0.75f, 0.75f, 0), Point3(0.70710678f, 0.70710678f, 0), 0);
        rig.env.scene.selectSymmetryPlane("D");
        buildQuadGrid(*rig.mesh, 1, 1);
        rig.setBool("modify_splitBySymmetryPlaneForceFaces", force);
        EXPECT_EQ(rig.click("modify_splitBySymmetryPlane"), "Split By Symmetry Plane");
        EXPECT_EQ(rig.mesh->vertices.size(), 6u);
        // Off: the corner triangle only (the pentagon has no face); on: the
        // extra edge makes a triangle and a quad of the rest.
        EXPECT_EQ(rig.mesh->faces.size(), force ? 3u : 1u) << force;
    }
}

TEST(LcMeshModifyWeld, WeldComparesSquaredDistancesWithTheRadius)
{
    struct Case
    {
        float gap;
        float tolerance;  // view units (the central scale is 1)
        size_t verticesAfter;
    };
    const Case cases[] = {
        {0.4f, 0.25f, 1},  // 0.16 below 0.25
        {0.6f, 0.25f, 2},  // 0.36 is not
        {50.0f, 0.0f, 1},  // 0: no limit
    };
    for (const Case& c : cases) {
        FeatureRig rig;
        addVertices(*rig.mesh, {{0, 0, 0}, {c.gap, 0, 0}});
        rig.mesh->vertices[0].selected = rig.mesh->vertices[1].selected = 1;
        rig.setFloat("modify_weldTolerance", c.tolerance);
        const std::string step = rig.click("modify_weldVertices");
        EXPECT_EQ(rig.mesh->vertices.size(), c.verticesAfter) << c.gap;
        EXPECT_EQ(step, c.verticesAfter == 1 ? "Weld Vertices" : "");
        if (c.verticesAfter == 1 && c.gap < 1) {
            // No surface point: the survivor keeps its own position.
            EXPECT_EQ(rig.mesh->vertices[0].position.x, c.gap);
        }
    }
    // A selected vertex whose only neighbour in range is unselected: nothing.
    FeatureRig rig;
    addVertices(*rig.mesh, {{0, 0, 0}, {0.1f, 0, 0}});
    rig.mesh->vertices[0].selected = 1;
    rig.setFloat("modify_weldTolerance", 1.0f);
    EXPECT_EQ(rig.click("modify_weldVertices"), "");
}

TEST(LcMeshModifyWeld, WeldJoinsTheSeamOfTwoStrips)
{
    FeatureRig rig;
    // Two 2x1 strips side by side with duplicated seam vertices at x = 2.
    buildQuadGrid(*rig.mesh, 2, 1);
    const int base = int(rig.mesh->vertices.size());
    addVertices(*rig.mesh, {{2.001f, 0, 0}, {3, 0, 0}, {2.001f, 1, 0}, {3, 1, 0}});
    addEdgesAndSearch(*rig.mesh, {{base, base + 1}, {base + 1, base + 3}, {base + 3, base + 2}, {base + 2, base}});
    for (auto& v : rig.mesh->vertices)
        v.selected = 1;
    rig.setFloat("modify_weldTolerance", 0.01f);
    EXPECT_EQ(rig.click("modify_weldVertices"), "Weld Vertices");
    EXPECT_EQ(rig.mesh->vertices.size(), 8u);
    EXPECT_EQ(rig.mesh->faces.size(), 3u);
}

TEST(LcMeshModifyWeld, MergeAndGrab)
{
    {
        FeatureRig rig;
        buildQuadGrid(*rig.mesh, 1, 1);
        rig.mesh->vertices[1].selected = rig.mesh->vertices[3].selected = 1;
        EXPECT_EQ(rig.click("modify_mergeVertices"), "Merge Vertices");
        EXPECT_EQ(rig.mesh->vertices.size(), 3u);
        EXPECT_EQ(rig.mesh->vertices[2].position, Point3(1, 0.5f, 0));
        // One selected vertex: no weld, no step.
        for (auto& v : rig.mesh->vertices)
            v.selected = 0;
        rig.mesh->vertices[0].selected = 1;
        EXPECT_EQ(rig.click("modify_mergeVertices"), "");
    }
    for (int mode = 0; mode < 3; ++mode) {
        FeatureRig rig;
        // 0 selected; 1 its nearest, already joined; 2 the next nearest.
        addVertices(*rig.mesh, {{0, 0, 0}, {0.5f, 0, 0}, {0, 1, 0}, {5, 5, 0}});
        addEdgesAndSearch(*rig.mesh, {{0, 1}});
        rig.mesh->vertices[0].selected = 1;
        rig.setBool("modify_grabVerticesMiddle", mode == 1);
        rig.setBool("modify_grabVerticesGrabbed", mode == 2);
        rig.setFloat("modify_weldTolerance", 0.0f);
        EXPECT_EQ(rig.click("modify_grabVertices"), "Grab Vertices");
        ASSERT_EQ(rig.mesh->vertices.size(), 3u);
        const Point3 expected = mode == 0 ? Point3(0, 0, 0) : Point3(0, 1, 0);  // no surface: middle keeps p
        EXPECT_EQ(rig.mesh->vertices[1].position, expected) << mode;
        EXPECT_TRUE(rig.mesh->vertices[1].selected);
        EXPECT_GE(findEdgeByEnds(*rig.mesh, 0, 1), 0);  // the old edge now reaches the survivor
    }
}

TEST(LcMeshModifyWeld, GrabEdgesSplitsTheNearestEdgeAndKeepsFacesOfIdleVertices)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 1, 1);
    addVertices(*rig.mesh, {{0.5f, -0.2f, 0}, {3, 3, 0}});
    rig.mesh->vertices[4].selected = 1;
    EXPECT_EQ(rig.click("modify_grabEdges"), "Grab Edges");
    EXPECT_EQ(findEdgeByEnds(*rig.mesh, 0, 1), -1);
    EXPECT_GE(findEdgeByEnds(*rig.mesh, 0, 4), 0);
    EXPECT_GE(findEdgeByEnds(*rig.mesh, 4, 1), 0);
    EXPECT_EQ(rig.mesh->vertices[4].position, Point3(0.5f, -0.2f, 0));

    // A vertex beyond the ends of every edge grabs nothing, and the faces
    // of the mesh stay.
    FeatureRig idle;
    buildQuadGrid(*idle.mesh, 1, 1);
    addVertices(*idle.mesh, {{3, 3, 0}});
    idle.mesh->vertices[4].selected = 1;
    EXPECT_EQ(idle.click("modify_grabEdges"), "");
    EXPECT_EQ(idle.mesh->faces.size(), 1u);
}

TEST(LcMeshSymmetryBatch, EqualsTheSingleQueriesOnRandomMeshes)
{
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        FeatureRig rig;
        rig.activateMirrorX();
        rig.env.scene.symmetryTolerance = round % 2 ? 300.0f : 1.0f;
        // A symmetric grid with jitter on some vertices, so that ties,
        // near misses and exact mirrors all occur.
        buildSymmetricStrip(*rig.mesh, 3 + round);
        std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
        std::bernoulli_distribution coin(0.3);
        for (auto& v : rig.mesh->vertices)
            if (coin(random))
                v.position.x += jitter(random);
        rig.mesh->generateRenderData();
        std::vector<char> vFlags(rig.mesh->vertices.size()), eFlags(rig.mesh->edges.size()),
            fFlags(rig.mesh->faces.size());
        for (auto& f : vFlags) f = coin(random) ? 1 : 0;
        for (auto& f : eFlags) f = coin(random) ? 1 : 0;
        for (auto& f : fFlags) f = coin(random) ? 1 : 0;
        const auto vb = lcSymmetricVertices(*rig.mesh, vFlags);
        const auto eb = lcSymmetricEdges(*rig.mesh, eFlags);
        const auto fb = lcSymmetricFaces(*rig.mesh, fFlags);
        for (size_t v = 0; v < vFlags.size(); ++v)
            EXPECT_EQ(vb[v], vFlags[v] ? rig.mesh->findSymmetricVertex(int(v)) : -1) << v;
        for (size_t e = 0; e < eFlags.size(); ++e)
            EXPECT_EQ(eb[e], eFlags[e] ? rig.mesh->findSymmetricEdge(int(e)) : -1) << e;
        for (size_t f = 0; f < fFlags.size(); ++f)
            EXPECT_EQ(fb[f], fFlags[f] ? rig.mesh->findSymmetricFace(int(f)) : -1) << f;

        // A tree built before faces and edges are deleted (as symmetry
        // delete keeps one for its three kinds) still answers as the single
        // queries do on the mesh that is left.
        const LcMeshVertexTree tree(*rig.mesh);
        std::vector<int32_t> faceList, edgeList;
        for (int f = 0; f < int(rig.mesh->faces.size()); f += 3)
            faceList.push_back(f);
        rig.mesh->deleteFaces(faceList);
        for (int e = 1; e < int(rig.mesh->edges.size()); e += 5)
            edgeList.push_back(e);
        rig.mesh->deleteEdges(edgeList);
        ASSERT_EQ(tree.size(), rig.mesh->vertices.size());
        vFlags.assign(rig.mesh->vertices.size(), 1);
        eFlags.assign(rig.mesh->edges.size(), 1);
        fFlags.assign(rig.mesh->faces.size(), 1);
        const auto vt = lcSymmetricVertices(*rig.mesh, tree, vFlags);
        const auto et = lcSymmetricEdges(*rig.mesh, tree, eFlags);
        const auto ft = lcSymmetricFaces(*rig.mesh, tree, fFlags);
        for (size_t v = 0; v < vFlags.size(); ++v)
            EXPECT_EQ(vt[v], rig.mesh->findSymmetricVertex(int(v))) << v;
        for (size_t e = 0; e < eFlags.size(); ++e)
            EXPECT_EQ(et[e], rig.mesh->findSymmetricEdge(int(e))) << e;
        for (size_t f = 0; f < fFlags.size(); ++f)
            EXPECT_EQ(ft[f], rig.mesh->findSymmetricFace(int(f))) << f;

        // A tree over another vertex array is not used.
        rig.mesh->addVertex(Point3(0.25f, 0.5f, 0.0f), Point3(0, 0, 1), false);
        vFlags.assign(rig.mesh->vertices.size(), 1);
        const auto vn = lcSymmetricVertices(*rig.mesh, tree, vFlags);
        for (size_t v = 0; v < vFlags.size(); ++v)
            EXPECT_EQ(vn[v], rig.mesh->findSymmetricVertex(int(v))) << v;
    }
}

TEST(LcMeshModifyWeld, OddTolerancesEndSoundly)
{
    struct Case
    {
        float tolerance;
        size_t verticesAfter;
    };
    const Case cases[] = {{-1.0f, 3}, {1e30f, 2}, {NAN, 3}, {INFINITY, 2}};
    for (const Case& c : cases) {
        FeatureRig rig;
        addVertices(*rig.mesh, {{0, 0, 0}, {0.5f, 0, 0}, {9, 0, 0}});
        for (auto& v : rig.mesh->vertices)
            v.selected = 1;
        rig.setFloat("modify_weldTolerance", c.tolerance);
        rig.click("modify_weldVertices");
        EXPECT_EQ(rig.mesh->vertices.size(), c.verticesAfter) << c.tolerance;
        rig.click("modify_grabVertices");  // everything selected: nothing to grab
        EXPECT_EQ(rig.mesh->vertices.size(), c.verticesAfter) << c.tolerance;
    }
}

TEST(LcMeshFeatures, AThousandRandomClicksKeepTheMeshSound)
{
    const char* buttons[] = {
        "modify_subdivideSelected", "modify_relax", "modify_relaxWithSelected",
        "modify_symmetryCreate", "modify_symmetryFlip", "modify_symmetryAdjust",
        "modify_symmetryDelete", "modify_symmetryZero", "modify_splitBySymmetryPlane",
        "modify_mergeVertices", "modify_weldVertices", "modify_grabVertices", "modify_bridge",
        "modify_bridgeWithClosest", "modify_spin", "modify_grabEdges", "modify_collapse",
        "modify_connectRing", "modify_connect", "modify_reverseNormals", "modify_rebuildNormals",
        "modify_delete", "modify_deleteEdges", "modify_forceRefresh", "modify_unify",
        "modify_straighten", "modify_snap", "modify_conform", "modify_inflate",
        "select_selectAll", "select_invertAll", "select_invertEdges", "select_grow",
        "select_shrink", "select_symmetryAll", "select_addSymmetryFaces", "select_triangles",
        "select_ring", "select_loop", "select_shell", "select_shellBorder", "select_toEdges",
        "select_toFaces", "select_toVertices", "select_deselectAll"};
    const int buttonCount = int(sizeof buttons / sizeof *buttons);
    std::mt19937 random(11);
    FeatureRig rig;
    rig.activateMirrorX();
    rig.setFloat("modify_weldTolerance", 0.3f);
    buildSymmetricStrip(*rig.mesh, 2);
    for (int click = 0; click < 1000; ++click) {
        // Rebuild a small mesh when the edits have worn it away or grown it.
        if (rig.mesh->vertices.size() < 4 || rig.mesh->vertices.size() > 400) {
            rig.mesh->clearMesh();
            buildSymmetricStrip(*rig.mesh, 2);
        }
        std::bernoulli_distribution coin(0.3);
        for (auto& v : rig.mesh->vertices)
            v.selected = coin(random);
        for (auto& e : rig.mesh->edges)
            e.selected = coin(random);
        for (auto& f : rig.mesh->faces)
            f.selected = coin(random);
        const char* b = buttons[std::uniform_int_distribution<int>(0, buttonCount - 1)(random)];
        rig.click(b);
        for (const auto& v : rig.mesh->vertices)
            ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) &&
                        std::isfinite(v.position.z))
                << b << " at click " << click;
        if (::testing::Test::HasFailure())
            FAIL() << "after " << b << " at click " << click;
    }
}

TEST(LcMeshModifySymmetry, OddSymmetryTolerancesAndNoActivePlaneEndSoundly)
{
    // Every symmetry action of both panels on a symmetric strip with half of
    // it selected, under tolerances that are no tolerance at all, and with
    // no plane: each ends with a step or nothing, never a NaN or a broken
    // mesh (click checks the invariants and the undo round trip).
    const char* buttons[] = {
        "modify_symmetryCreate", "modify_symmetryFlip", "modify_symmetryAdjust",
        "modify_symmetryDelete", "modify_symmetryZero", "modify_splitBySymmetryPlane",
        "select_symmetryVertices", "select_symmetryEdges", "select_symmetryFaces",
        "select_addSymmetryVertices", "select_addSymmetryEdges", "select_addSymmetryFaces",
        "select_symmetryAll"};
    struct Case
    {
        float tolerance;  // thousandths of the view unit
        bool plane;
    };
    const Case cases[] = {{0.0f, true},   {-5.0f, true},    {1e30f, true},
                          {NAN, true},    {INFINITY, true}, {1.0f, false}};
    for (const Case& c : cases) {
        for (const char* b : buttons) {
            FeatureRig rig;
            rig.activateMirrorX();
            rig.env.scene.symmetryTolerance = c.tolerance;
            if (!c.plane)
                rig.env.scene.activeSymmetryPlane = nullptr;
            buildSymmetricStrip(*rig.mesh, 2);
            for (auto& v : rig.mesh->vertices)
                v.selected = v.position.x > 0.5f;
            for (auto& f : rig.mesh->faces)
                f.selected = f.center.x > 0.0f;
            const size_t vertices = rig.mesh->vertices.size();
            const std::string step = rig.click(b);
            for (const auto& v : rig.mesh->vertices)
                ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y)
                            && std::isfinite(v.position.z))
                    << b << " at tolerance " << c.tolerance;
            if (!c.plane && (std::string(b) == "modify_symmetryCreate"
                             || std::string(b) == "modify_splitBySymmetryPlane")) {
                // The copies would coincide with their sources, and there
                // is no plane to cut at: refused with the warning. The
                // other edits run with the identity mirror.
                EXPECT_EQ(step, "") << b;
                EXPECT_EQ(rig.mesh->vertices.size(), vertices) << b;
                EXPECT_TRUE(rig.hub.logText().contains("Warning:")) << b;
            }
        }
    }
}
