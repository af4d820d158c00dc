// The "Mesh Modify" panel's dispatcher and topology edits on small meshes:
// undo texts and the undo rule, exact undo and redo, the invariants, and
// the edits' results.
#include "MeshFeatureRig.h"

#include "framework/LcFeatureRun.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace
{

// Two triangles sharing the diagonal 0-2 of the unit square.
void buildTwoTriangles(LcMesh& mesh)
{
    addVertices(mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    addEdgesAndSearch(mesh, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}});
}

int edgeOf(const LcMesh& mesh, int a, int b) { return findEdgeByEnds(mesh, a, b); }

// Every button of the Modify panel.
const std::vector<const char*> kModifyButtons = {
    "modify_subdivide", "modify_subdivideSelected", "modify_relax", "modify_relaxWithSelected",
    "modify_symmetryCreate", "modify_symmetryFlip", "modify_symmetryAdjust",
    "modify_symmetryDelete", "modify_symmetryZero", "modify_splitBySymmetryPlane",
    "modify_mergeVertices", "modify_weldVertices", "modify_grabVertices", "modify_bridge",
    "modify_bridgeWithClosest", "modify_spin", "modify_grabEdges", "modify_collapse",
    "modify_connectRing", "modify_connect", "modify_reverseNormals", "modify_rebuildNormals",
    "modify_delete", "modify_deleteEdges", "modify_forceRefresh", "modify_unify",
    "modify_straighten", "modify_snap", "modify_conform", "modify_inflate"};

}  // namespace

TEST(LcMeshModify, ActionsPushTheirStepOnlyWhenTheyChangeSomething)
{
    struct Case
    {
        const char* button;
        const char* expected;  // "" : no step
    };
    // A 2x2 grid; the centre vertex 4 is selected, nothing else.
    const Case cases[] = {
        {"modify_relax", "Relax Mesh"},
        {"modify_relaxWithSelected", "Relax Mesh With Selected"},
        {"modify_relaxIntensityReset", ""},
        {"modify_grabToleranceReset", ""},
        {"modify_weldToleranceReset", ""},
        {"modify_connect", ""},          // no edge selected
        {"modify_spin", ""},
        {"modify_collapse", ""},
        {"modify_reverseNormals", ""},   // no face selected
        {"modify_rebuildNormals", "Rebuild Normals"},
        {"modify_deleteEdges", ""},
        {"modify_forceRefresh", "Force Refresh"},
        {"modify_unify", ""},            // no texture coordinates
        {"modify_straighten", ""},       // one vertex
        {"modify_snap", "Snap To Reference"},
        {"modify_conform", "Conform Vertices"},
        {"modify_inflate", "Inflate Vertices"},
        {"modify_bridge", ""},           // one selected vertex
        {"modify_mergeVertices", ""},
        {"modify_weldVertices", ""},
        {"modify_grabEdges", "Grab Edges"},  // the foot on (1,0)-(2,0) is its end
        {"modify_symmetryDelete", ""},
        {"modify_splitBySymmetryPlane", ""},  // nothing crosses the default plane
        {"modify_symmetryCreate", "Symmetry Create"},
        {"modify_subdivide", "Subdivide Mesh"},
        {"modify_delete", "Delete Components"},
        {"modify_unknownButton", ""},
    };
    for (const Case& c : cases) {
        FeatureRig rig;
        buildQuadGrid(*rig.mesh, 2, 2);
        rig.mesh->vertices[4].selected = 1;
        rig.mesh->generateRenderData();
        EXPECT_EQ(rig.click(c.button), c.expected) << c.button;
    }
}

TEST(LcMeshModify, ResetsWriteOnlyTheirOptionInTheirUnits)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 1, 1);
    rig.env.scene.snapDistance = 25.0f;  // thousandths of the view unit
    rig.setInt("modify_relaxIntensity", 80);
    EXPECT_EQ(rig.click("modify_relaxIntensityReset"), "");
    EXPECT_EQ(rig.mesh->getIntProperty("modify_relaxIntensity"), 50);
    EXPECT_EQ(rig.click("modify_weldToleranceReset"), "");
    // The weld reads view units: 25 thousandths are 0.025, not 25.
    EXPECT_FLOAT_EQ(rig.mesh->getFloatProperty("modify_weldTolerance"), 0.025f);
    EXPECT_EQ(rig.click("modify_grabToleranceReset"), "");
    EXPECT_EQ(rig.mesh->getIntProperty("modify_grabTolerance"), 25);
}

TEST(LcMeshModify, RelaxAtFullStrengthUsesMeansTakenBeforeAnyMove)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 2, 2);
    rig.mesh->vertices[4].position = Point3(1.4f, 0.7f, 0.0f);
    rig.mesh->vertices[4].selected = 1;
    rig.mesh->generateRenderData();
    rig.setInt("modify_relaxIntensity", 100);
    rig.setBool("modify_relaxPreserveBorders", true);
    EXPECT_EQ(rig.click("modify_relax"), "Relax Mesh");
    EXPECT_NEAR(rig.mesh->vertices[4].position.x, 1.0f, 1e-6f);
    EXPECT_NEAR(rig.mesh->vertices[4].position.y, 1.0f, 1e-6f);

    // With selected neighbours only, a vertex without selected neighbours
    // stays; at intensity 0 nothing moves but the step is still pushed.
    rig.mesh->vertices[4].position = Point3(1.4f, 0.7f, 0.0f);
    rig.mesh->generateRenderData();
    EXPECT_EQ(rig.click("modify_relaxWithSelected"), "Relax Mesh With Selected");
    EXPECT_EQ(rig.mesh->vertices[4].position, Point3(1.4f, 0.7f, 0.0f));
    rig.setInt("modify_relaxIntensity", 0);
    EXPECT_EQ(rig.click("modify_relax"), "Relax Mesh");
    EXPECT_EQ(rig.mesh->vertices[4].position, Point3(1.4f, 0.7f, 0.0f));
}

TEST(LcMeshModify, ConnectSplitsSelectedEdgesAndJoinsTheirMidpointsAcrossFaces)
{
    struct Case
    {
        std::vector<std::pair<int, int>> selected;  // sides of the unit quad 0-1-3-2
        size_t faces;
        size_t edges;
    };
    // Quad corners (grid 1x1): 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1).
    const Case cases[] = {
        {{{0, 1}}, 0, 5},                          // one side: two halves, nothing across
        {{{0, 1}, {2, 3}}, 2, 7},                  // opposite sides: two quads
        {{{0, 1}, {1, 3}, {3, 2}, {2, 0}}, 5, 12},  // all four: a diamond and four triangles
    };
    for (const Case& c : cases) {
        FeatureRig rig;
        buildQuadGrid(*rig.mesh, 1, 1);
        for (const auto& s : c.selected)
            rig.mesh->setEdgeSelected(edgeOf(*rig.mesh, s.first, s.second), 1);
        EXPECT_EQ(rig.click("modify_connect"), "Connect Edges");
        EXPECT_EQ(rig.mesh->vertices.size(), 4 + c.selected.size());
        EXPECT_EQ(rig.mesh->faces.size(), c.faces);
        EXPECT_EQ(rig.mesh->edges.size(), c.edges);
        // Both halves of every split edge end selected, edges across do not.
        EXPECT_EQ(size_t(rig.mesh->selectedEdgeCount()), 2 * c.selected.size());
        for (size_t k = 4; k < rig.mesh->vertices.size(); ++k)
            EXPECT_TRUE(rig.mesh->vertices[k].selected);
    }
}

TEST(LcMeshModify, ConnectRingSplitsTheWholeRing)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 3, 1);
    rig.mesh->setEdgeSelected(edgeOf(*rig.mesh, 0, 4), 1);
    EXPECT_EQ(rig.click("modify_connectRing"), "Connect Edge Ring");
    EXPECT_EQ(rig.mesh->faces.size(), 6u);  // every quad of the strip cut in two
}

TEST(LcMeshModify, BridgesPairNearestFreeVerticesNotYetJoined)
{
    // Five vertices on a line, none joined: 0 1 2 3 4 at x = 0, 1, 3, 4, 9.
    {
        FeatureRig rig;
        addVertices(*rig.mesh, {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0, 0}, {9, 0, 0}});
        for (auto& v : rig.mesh->vertices)
            v.selected = 1;
        EXPECT_EQ(rig.click("modify_bridge"), "Bridge Vertices");
        // 0-1, 2-3; the odd one out (4) gets nothing.
        EXPECT_EQ(rig.mesh->edges.size(), 2u);
        EXPECT_GE(edgeOf(*rig.mesh, 0, 1), 0);
        EXPECT_GE(edgeOf(*rig.mesh, 2, 3), 0);
        // A pair already joined is never a candidate again.
        EXPECT_EQ(rig.click("modify_bridge"), "Bridge Vertices");
        EXPECT_GE(edgeOf(*rig.mesh, 0, 2), 0);
        EXPECT_GE(edgeOf(*rig.mesh, 1, 3), 0);
    }
    {
        // Selected 0 and 1 share the same nearest unselected vertex 2: the
        // lower index takes it, the other its next nearest (3).
        FeatureRig rig;
        addVertices(*rig.mesh, {{0, 0, 0}, {0, 2, 0}, {0, 1, 0}, {0, 4, 0}});
        rig.mesh->vertices[0].selected = 1;
        rig.mesh->vertices[1].selected = 1;
        EXPECT_EQ(rig.click("modify_bridgeWithClosest"), "Bridge Vertices");
        EXPECT_GE(edgeOf(*rig.mesh, 0, 2), 0);
        EXPECT_GE(edgeOf(*rig.mesh, 1, 3), 0);
        EXPECT_EQ(rig.mesh->edges.size(), 2u);
    }
}

TEST(LcMeshModify, DeleteEdgesDissolvesEndsLeftWithTwoEdges)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 2, 1);  // 0 1 2 / 3 4 5
    rig.mesh->setEdgeSelected(edgeOf(*rig.mesh, 1, 4), 1);
    EXPECT_EQ(rig.click("modify_deleteEdges"), "Delete Edges");
    // 1 and 4 are left with two edges each and dissolve: one quad remains.
    EXPECT_EQ(rig.mesh->vertices.size(), 4u);
    EXPECT_EQ(rig.mesh->edges.size(), 4u);
    EXPECT_EQ(rig.mesh->faces.size(), 1u);
}

TEST(LcMeshModify, SpinTurnsADiagonalOnceAndIgnoresQuadNeighbours)
{
    FeatureRig rig;
    buildTwoTriangles(*rig.mesh);
    rig.mesh->setEdgeSelected(edgeOf(*rig.mesh, 0, 2), 1);
    EXPECT_EQ(rig.click("modify_spin"), "Spin Edges");
    EXPECT_EQ(edgeOf(*rig.mesh, 0, 2), -1);
    const int spun = edgeOf(*rig.mesh, 1, 3);
    ASSERT_GE(spun, 0);
    EXPECT_TRUE(rig.mesh->edges[size_t(spun)].selected);
    EXPECT_EQ(rig.mesh->faces.size(), 2u);

    FeatureRig quads;
    buildQuadGrid(*quads.mesh, 2, 1);
    quads.mesh->setEdgeSelected(edgeOf(*quads.mesh, 1, 4), 1);
    EXPECT_EQ(quads.click("modify_spin"), "");
}

TEST(LcMeshModify, StraightenLinesUpBetweenTheFarthestPair)
{
    FeatureRig rig;
    addVertices(*rig.mesh, {{0, 0, 0}, {1, 0.5f, 0}, {4, 0, 0}, {2, -1, 0}});
    for (auto& v : rig.mesh->vertices)
        v.selected = 1;
    EXPECT_EQ(rig.click("modify_straighten"), "Straighten Vertices");
    for (const auto& v : rig.mesh->vertices)
        EXPECT_NEAR(v.position.y, 0.0f, 1e-6f);
    EXPECT_NEAR(rig.mesh->vertices[1].position.x, 1.0f, 1e-6f);

    // All selected vertices at one place: no segment, no step.
    FeatureRig same;
    addVertices(*same.mesh, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
    for (auto& v : same.mesh->vertices)
        v.selected = 1;
    EXPECT_EQ(same.click("modify_straighten"), "");
}

TEST(LcMeshModify, UnifyMergesCoordinatesWithinATenThousandth)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 1, 1);
    rig.mesh->addTexCoord(0.5f, 0.5f);
    rig.mesh->addTexCoord(0.50005f, 0.5f);  // merged into 0
    rig.mesh->addTexCoord(0.5003f, 0.5f);   // 0.0003 away: kept
    rig.mesh->addTexCoord(0.5f, 0.5f);      // merged into 0
    for (int c = 0; c < 4; ++c)
        rig.mesh->setFaceTexCoord(0, c, c);
    rig.mesh->texCoords[2].selected = 1;
    EXPECT_EQ(rig.click("modify_unify"), "Unify UVs");
    ASSERT_EQ(rig.mesh->texCoords.size(), 2u);
    const int* t = rig.mesh->faces[0].texCoords;
    EXPECT_EQ(std::vector<int>(t, t + 4), (std::vector<int>{0, 0, 1, 0}));
    for (const auto& c : rig.mesh->texCoords)
        EXPECT_FALSE(c.selected);
}

TEST(LcMeshModify, UnifyEqualsTheScanOfEveryKeptCoordinate)
{
    // Random coordinates a few tolerances apart (many within one of another,
    // across cell borders), exact repeats, infinities (kept, each on its
    // own) and huge values, against the plain rule: each coordinate in order
    // joins the first kept one within a ten-thousandth, or is kept itself.
    // (NaN is left out: the undo check compares coordinates by value.)
    std::mt19937 random(23);
    std::uniform_real_distribution<float> spread(-0.004f, 0.004f);
    std::uniform_int_distribution<int> kind(0, 39);
    const float inf = std::numeric_limits<float>::infinity();
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 30, 25);
    const int corners = int(rig.mesh->faces.size()) * 4;
    std::vector<std::pair<float, float>> uv;
    for (int i = 0; i < corners; ++i) {
        const int k = kind(random);
        if (k == 0 && !uv.empty())
            uv.push_back(uv[size_t(random() % uv.size())]);
        else if (k == 1)
            uv.emplace_back(-inf, spread(random));
        else if (k == 2)
            uv.emplace_back(inf, -inf);
        else if (k == 3)
            uv.emplace_back(3e12f, 3e12f + spread(random) * 1e9f);
        else
            uv.emplace_back(spread(random), spread(random));
        rig.mesh->addTexCoord(uv.back().first, uv.back().second);
    }
    for (int f = 0; f < int(rig.mesh->faces.size()); ++f)
        for (int c = 0; c < 4; ++c)
            rig.mesh->setFaceTexCoord(f, c, 4 * f + c);

    std::vector<std::pair<float, float>> kept;
    std::vector<int> index;
    for (const auto& t : uv) {
        int match = -1;
        for (int k = 0; k < int(kept.size()) && match < 0; ++k) {
            const float eu = kept[size_t(k)].first - t.first;
            const float ev = kept[size_t(k)].second - t.second;
            if (std::sqrt(eu * eu + ev * ev) <= 0.0001f)
                match = k;
        }
        if (match < 0) {
            match = int(kept.size());
            kept.push_back(t);
        }
        index.push_back(match);
    }
    ASSERT_LT(kept.size(), uv.size() * 3 / 4);  // plenty merged

    EXPECT_EQ(rig.click("modify_unify"), "Unify UVs");
    ASSERT_EQ(rig.mesh->texCoords.size(), kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
        const LcMesh::TexCoord& t = rig.mesh->texCoords[k];
        EXPECT_EQ(std::memcmp(&t.u, &kept[k].first, sizeof(float)), 0) << k;
        EXPECT_EQ(std::memcmp(&t.v, &kept[k].second, sizeof(float)), 0) << k;
    }
    for (int f = 0; f < int(rig.mesh->faces.size()); ++f)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(rig.mesh->faces[size_t(f)].texCoords[c], index[size_t(4 * f + c)]) << f << " " << c;
}

TEST(LcMeshModify, InflateMovesAlongNormalsAndLeavesBadNormalsAlone)
{
    FeatureRig rig;
    addVertices(*rig.mesh, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    rig.mesh->vertices[1].normal = Point3(0, 0, 0);
    for (auto& v : rig.mesh->vertices)
        v.selected = 1;
    rig.setFloat("modify_inflateDistance", -500.0f);  // thousandths: 0.5 inwards
    EXPECT_EQ(rig.click("modify_inflate"), "Inflate Vertices");
    EXPECT_NEAR(rig.mesh->vertices[0].position.z, -0.5f, 1e-6f);
    EXPECT_EQ(rig.mesh->vertices[1].position, Point3(1, 0, 0));
    // A normal that is not a number leaves its vertex in place too (the
    // edit is called directly: NaN never compares equal in the undo check).
    rig.mesh->vertices[2].normal = Point3(NAN, 0, 0);
    const Point3 before = rig.mesh->vertices[2].position;
    EXPECT_TRUE(rig.modify->inflate());
    EXPECT_EQ(rig.mesh->vertices[2].position, before);
}

TEST(LcMeshModify, ConformAndSnapFollowTheReference)
{
    FeatureRig rig(true);  // a sphere of radius 2 about the origin
    addVertices(*rig.mesh, {{3, 0, 0}, {0, 0.5f, 0}});
    rig.mesh->vertices[0].selected = 1;
    EXPECT_EQ(rig.click("modify_conform"), "Conform Vertices");
    EXPECT_NEAR(rig.mesh->vertices[0].position.x, 2.0f, 1e-5f);
    EXPECT_EQ(rig.mesh->vertices[1].position, Point3(0, 0.5f, 0));
    // Connect projects its new midpoints onto the surface too.
    rig.mesh->vertices[0].selected = 0;
    rig.mesh->addEdge(0, 1, true, false);
    rig.mesh->setEdgeSelected(0, 1);
    EXPECT_EQ(rig.click("modify_connect"), "Connect Edges");
    EXPECT_NEAR(rig.mesh->vertices[2].position.length(), 2.0f, 1e-5f);
}

TEST(LcMeshModify, ReverseNormalsFlipsTheSelectedFaces)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 2, 1);
    rig.mesh->faces[0].selected = 1;
    const Point3 n0 = rig.mesh->faceGeometricNormal(0);
    EXPECT_EQ(rig.click("modify_reverseNormals"), "Reverse Normals");
    EXPECT_NEAR(rig.mesh->faceGeometricNormal(0).dot(n0), -1.0f, 1e-6f);
    EXPECT_NEAR(rig.mesh->faceGeometricNormal(1).dot(n0), 1.0f, 1e-6f);
}

TEST(LcMeshModify, DeleteComponentsDeletesTheSelection)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 2, 1);
    rig.mesh->faces[1].selected = 1;
    rig.mesh->vertices[0].selected = 1;
    EXPECT_EQ(rig.click("modify_delete"), "Delete Components");
    EXPECT_EQ(rig.mesh->vertices.size(), 5u);
    EXPECT_EQ(rig.mesh->findClosestVertex(Point3(0, 0, 0)), rig.mesh->findClosestVertex(Point3(1, 0, 0)));
    EXPECT_EQ(rig.click("modify_delete"), "");
}

TEST(LcMeshModify, EmptyMeshAndRepeatedClicksStaySound)
{
    const std::vector<const char*>& buttons = kModifyButtons;
    FeatureRig empty;
    empty.activateMirrorX();
    for (const char* b : buttons)
        empty.click(b);
    EXPECT_TRUE(empty.mesh->vertices.empty());

    // Every action many times on a selected grid: no crash, no NaN, the
    // invariants after each click (checked by click).
    FeatureRig rig;
    rig.activateMirrorX();
    buildQuadGrid(*rig.mesh, 3, 3);
    for (auto& v : rig.mesh->vertices)
        v.position.x -= 1.5f;
    rig.mesh->generateRenderData();
    for (int round = 0; round < 3; ++round) {
        for (const char* b : buttons) {
            for (auto& v : rig.mesh->vertices)
                v.selected = (&v - rig.mesh->vertices.data()) % 3 == 0;
            rig.click(b);
        }
    }
    for (const auto& v : rig.mesh->vertices)
        EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) &&
                    std::isfinite(v.position.z));
}

TEST(LcMeshModify, EveryButtonOnAMeshWithoutFacesEndsSoundly)
{
    // A zigzag of edges across the plane x = 0, no face: the face, ring and
    // UV actions find nothing to work on; the rest work on the edges.
    std::vector<const char*> buttons = kModifyButtons;
    buttons.insert(buttons.end(),
                   {"select_selectAll", "select_invertAll", "select_invertEdges", "select_invertFaces",
                    "select_grow", "select_shrink", "select_symmetryAll", "select_symmetryFaces",
                    "select_addSymmetryFaces", "select_triangles", "select_ring", "select_loop",
                    "select_shell", "select_shellBorder", "select_toEdges", "select_toFaces",
                    "select_toVertices", "select_deselectAll"});
    for (const char* b : buttons) {
        FeatureRig rig;
        rig.activateMirrorX();
        rig.setFloat("modify_weldTolerance", 0.3f);
        addVertices(*rig.mesh, {{-2, 0, 0}, {-1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
        addEdgesAndSearch(*rig.mesh, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
        ASSERT_TRUE(rig.mesh->faces.empty());
        for (auto& v : rig.mesh->vertices)
            v.selected = 1;
        for (auto& e : rig.mesh->edges)
            e.selected = 1;
        rig.mesh->generateRenderData();
        rig.click(b);
        for (const auto& v : rig.mesh->vertices)
            ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y)
                        && std::isfinite(v.position.z))
                << b;
    }
    // The same buttons on an empty mesh: it stays empty and sound.
    FeatureRig empty;
    empty.activateMirrorX();
    for (const char* b : buttons) {
        empty.click(b);
        EXPECT_TRUE(empty.mesh->vertices.empty() && empty.mesh->edges.empty()) << b;
    }
}

TEST(LcMeshModify, ClicksRunInsideTheFeatureGuardAndBoundary)
{
    // While the feature runs (its progress turns the event loop), a further
    // click of its panel is ignored.
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 2, 2);
    rig.mesh->vertices[4].selected = 1;
    rig.mesh->vertices[4].position = Point3(1.3f, 0.6f, 0.0f);
    rig.mesh->generateRenderData();
    {
        const LcFeatureRun running(rig.modify, QString());
        EXPECT_EQ(rig.click("modify_relax"), "");
        EXPECT_EQ(rig.mesh->vertices[4].position, Point3(1.3f, 0.6f, 0.0f));
    }
    // A failure inside the click is caught at the boundary: reported, the
    // mesh left sound and its display data rebuilt.
    rig.recorder.failPush = true;
    rig.modify->onButtonClicked(QStringLiteral("modify_relax"));
    rig.recorder.failPush = false;
    EXPECT_TRUE(rig.hub.logText().contains("Error:")) << rig.hub.logText().toStdString();
    EXPECT_TRUE(meshInvariantsHold(*rig.mesh));
    EXPECT_FALSE(LcFeatureRun::isRunning(rig.modify));
    // The next click runs as usual.
    EXPECT_EQ(rig.click("modify_relax"), "Relax Mesh");
}

TEST(LcMeshModify, DeleteEdgesInBulkGivesTheOneByOneMesh)
{
    std::mt19937 random(5);
    for (int round = 0; round < 8; ++round) {
        FeatureRig bulk;
        FeatureRig single;
        for (FeatureRig* rig : {&bulk, &single}) {
            buildQuadGrid(*rig->mesh, 5 + round, 4);
            // Some diagonals, so that dissolving and inner faces both occur.
            for (int k = 0; k < 3; ++k)
                rig->mesh->addEdge(k, k + 7 + round, true, true);
            rig->mesh->generateRenderData();
        }
        std::bernoulli_distribution coin(0.25);
        for (size_t e = 0; e < bulk.mesh->edges.size(); ++e)
            bulk.mesh->edges[e].selected = single.mesh->edges[e].selected = coin(random);
        bulk.click("modify_deleteEdges");
        // One at a time, as the mesh's own operation does it.
        single.mesh->deleteSelectedEdges();
        single.mesh->updateGeometry(false);
        single.mesh->generateRenderData();
        ASSERT_EQ(bulk.mesh->vertices.size(), single.mesh->vertices.size()) << round;
        for (size_t v = 0; v < bulk.mesh->vertices.size(); ++v)
            EXPECT_EQ(bulk.mesh->vertices[v].position, single.mesh->vertices[v].position);
        ASSERT_EQ(bulk.mesh->edges.size(), single.mesh->edges.size()) << round;
        for (size_t e = 0; e < bulk.mesh->edges.size(); ++e) {
            EXPECT_EQ(std::minmax(bulk.mesh->edges[e].vertex0, bulk.mesh->edges[e].vertex1),
                      std::minmax(single.mesh->edges[e].vertex0, single.mesh->edges[e].vertex1))
                << round << " edge " << e;
        }
        std::multiset<std::vector<int>> bulkFaces, singleFaces;
        for (int f = 0; f < int(bulk.mesh->faces.size()); ++f)
            bulkFaces.insert(faceCorners(*bulk.mesh, f));
        for (int f = 0; f < int(single.mesh->faces.size()); ++f)
            singleFaces.insert(faceCorners(*single.mesh, f));
        EXPECT_EQ(bulkFaces, singleFaces) << round;
    }
}

TEST(LcMeshModify, PairingThroughTheTreeEqualsTheScan)
{
    std::mt19937 random(3);
    for (int round = 0; round < 12; ++round) {
        FeatureRig rig;
        buildQuadGrid(*rig.mesh, 9 + round, 7);
        // Jittered points, some exactly doubled (ties), some selected.
        std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
        std::bernoulli_distribution coin(0.4);
        for (auto& v : rig.mesh->vertices) {
            if (coin(random))
                v.position += Point3(jitter(random), jitter(random), 0);
            v.selected = coin(random);
        }
        for (int k = 0; k < 10; ++k) {
            const Point3 twin = rig.mesh->vertices[size_t(k * 3)].position;  // a copy: the array grows
            rig.mesh->addVertex(twin, Point3(0, 0, 1), false);
        }
        for (bool selected : {true, false}) {
            for (float limit : {std::numeric_limits<float>::infinity(), 0.2f, 0.0f}) {
                std::vector<int32_t> markScan, partnerScan, markTree, partnerTree;
                lcPairVertices(*rig.mesh, selected, limit, false, markScan, partnerScan);
                lcPairVertices(*rig.mesh, selected, limit, true, markTree, partnerTree);
                EXPECT_EQ(markScan, markTree) << round << " " << selected << " " << limit;
                EXPECT_EQ(partnerScan, partnerTree) << round << " " << selected << " " << limit;
            }
        }
    }
}

TEST(LcMeshModify, WeldPairsFoundInParallelEqualOneSearchAfterAnother)
{
    // The weld click against its pairing done one tree search after another
    // in index order (each selected, unpaired vertex takes the nearest
    // selected, unpaired one within the radius), welded by the same bulk
    // weld. Clusters of up to a dozen coincident vertices leave every kept
    // candidate taken, so vertices search again; a zero tolerance makes
    // every vertex a candidate of every other.
    std::mt19937 random(11);
    for (int round = 0; round < 9; ++round) {
        const float tolerance = round % 3 == 0 ? 0.0f : (round % 3 == 1 ? 0.0002f : 0.0005f);
        auto build = [&](LcMesh& mesh, unsigned seed) {
            std::mt19937 shape(seed);
            std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
            std::bernoulli_distribution coin(0.6);
            std::uniform_int_distribution<int> copies(0, 12);
            buildQuadGrid(mesh, 6 + round, 5);
            const size_t grid = mesh.vertices.size();
            for (size_t v = 0; v < grid; ++v) {
                if (coin(shape))
                    mesh.vertices[v].position += Point3(jitter(shape), jitter(shape), 0);
                mesh.vertices[v].selected = coin(shape) ? 1 : 0;
            }
            for (size_t v = 0; v < grid; v += 5) {
                const Point3 at = mesh.vertices[v].position;  // a copy: the array grows
                for (int k = copies(shape); k > 0; --k) {
                    mesh.addVertex(at, Point3(0, 0, 1), false);
                    mesh.vertices.back().selected = coin(shape) ? 1 : 0;
                }
            }
            // The faces' normals and centres follow the moved corners.
            mesh.generateRenderData();
        };
        const unsigned seed = unsigned(random());
        MeshArrays welded;
        {
            FeatureRig other;
            LcMesh& expected = *other.mesh;
            build(expected, seed);
            const float value = float(double(tolerance) * 1000.0);
            float radius = other.env.scene.viewToSceneLength(value, true);
            if (value == 0.0f)
                radius = std::numeric_limits<float>::infinity();
            const LcMeshVertexTree tree(expected);
            std::vector<int32_t> mark(expected.vertices.size(), 0);
            std::vector<std::pair<int32_t, int32_t>> pairs;
            std::vector<LcMeshVertexTree::Match> found;
            for (size_t i = 0; i < expected.vertices.size(); ++i) {
                if (!expected.vertices[i].selected || mark[i] != 0)
                    continue;
                tree.radiusSearch(expected.vertices[i].position, radius, found);
                for (const auto& candidate : found) {
                    const size_t j = candidate.first;
                    if (j == i || !expected.vertices[j].selected || mark[j] != 0)
                        continue;
                    mark[i] = 1;
                    mark[j] = 2;
                    pairs.emplace_back(int32_t(i), int32_t(j));
                    break;
                }
            }
            std::sort(pairs.begin(), pairs.end());
            ASSERT_FALSE(pairs.empty()) << round;
            expected.weldVertexPairsAndRemoveRepeats(pairs, [](size_t, Point3&, Point3&) { return false; });
            expected.updateGeometry(false);
            expected.generateRenderData();
            welded = MeshArrays::of(expected);
        }
        FeatureRig rig;
        build(*rig.mesh, seed);
        rig.setFloat("modify_weldTolerance", tolerance);
        EXPECT_EQ(rig.click("modify_weldVertices"), "Weld Vertices") << round;
        EXPECT_EQ(welded.differsFrom(*rig.mesh), "") << round;
    }
}
