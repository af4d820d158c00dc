// The "Mesh Select" panel: the undo rule (a click that changes nothing
// pushes no step), mirror selections, shells and conversions.
#include "MeshFeatureRig.h"

namespace
{

void buildStrip(LcMesh& mesh)
{
    buildQuadGrid(mesh, 4, 1);  // x from -2 to 2 after the shift
    for (auto& v : mesh.vertices)
        v.position.x -= 2.0f;
    mesh.generateRenderData();
}

}  // namespace

TEST(LcMeshSelect, AClickThatChangesNothingPushesNoStep)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 2, 2);
    EXPECT_EQ(rig.click("select_selectAll"), "Select All");
    EXPECT_EQ(rig.click("select_selectAll"), "");
    EXPECT_EQ(rig.click("select_triangles"), "");  // all quads
    EXPECT_EQ(rig.click("select_deselectAll"), "Deselect All");
    EXPECT_EQ(rig.click("select_deselectAll"), "");
    EXPECT_EQ(rig.click("select_toFaces"), "");    // nothing ends selected

    // Invert twice: two steps, the selection back as it was.
    rig.mesh->vertices[3].selected = 1;
    EXPECT_EQ(rig.click("select_invertVertices"), "Invert Vertex Selection");
    EXPECT_EQ(rig.selectedVertices().size(), 8u);
    EXPECT_EQ(rig.click("select_invertVertices"), "Invert Vertex Selection");
    EXPECT_EQ(rig.selectedVertices(), std::vector<int>{3});
}

TEST(LcMeshSelect, TableOfSelectionActions)
{
    struct Case
    {
        const char* button;
        const char* text;
        size_t vertices, edges, faces;  // selected afterwards
    };
    // 2x2 grid with vertex 0, edge 0 and face 3 selected before each click.
    const Case cases[] = {
        {"select_selectVertices", "Select Vertices", 9, 1, 1},
        {"select_selectEdges", "Select Edges", 1, 12, 1},
        {"select_selectFaces", "Select Faces", 1, 1, 4},
        {"select_deselectVertices", "Deselect Vertices", 0, 1, 1},
        {"select_deselectEdges", "Deselect Edges", 1, 0, 1},
        {"select_deselectFaces", "Deselect Faces", 1, 1, 0},
        {"select_invertAll", "Invert Selection", 8, 11, 3},
        {"select_invertEdges", "Invert Edge Selection", 1, 11, 1},
        {"select_invertFaces", "Invert Face Selection", 1, 1, 3},
        {"select_filterVertices", "Filter Vertex Selection", 1, 0, 0},
        {"select_filterEdges", "Filter Edge Selection", 0, 1, 0},
        {"select_filterFaces", "Filter Face Selection", 0, 0, 1},
        {"select_toVertices", "Select To Vertices", 6, 0, 0},
        // Only vertex 0 and the ends of edge 0 count: no face is made of
        // them, nothing ends selected and no step is pushed.
        {"select_toContainedFaces", "", 0, 0, 0},
        {"select_toEdges", "Select To Edges", 0, 10, 0},  // at vertex 0 and face 3's corners
        {"select_shell", "Select Vertex Shell", 9, 1, 1},
        {"select_shellBorder", "Select Vertex Shell Border", 8, 1, 1},
        {"select_deselectShellBorder", "Select Vertex Shell Border", 0, 1, 1},
        {"select_addShellBorder", "Select Vertex Shell Border", 8, 1, 1},
        {"select_growVertices", "Grow Vertex Selection", 3, 1, 1},
    };
    for (const Case& c : cases) {
        FeatureRig rig;
        buildQuadGrid(*rig.mesh, 2, 2);
        rig.mesh->vertices[0].selected = 1;
        rig.mesh->edges[0].selected = 1;
        rig.mesh->faces[3].selected = 1;
        EXPECT_EQ(rig.click(c.button), c.text) << c.button;
        EXPECT_EQ(size_t(rig.mesh->selectedVertexCount()), c.vertices) << c.button;
        EXPECT_EQ(size_t(rig.mesh->selectedEdgeCount()), c.edges) << c.button;
        EXPECT_EQ(size_t(rig.mesh->selectedFaceCount()), c.faces) << c.button;
    }
}

TEST(LcMeshSelect, ShellBorderOfAClosedMeshDeselectsEverything)
{
    FeatureRig rig;
    // A tetrahedron: closed, no border.
    addVertices(*rig.mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    addEdgesAndSearch(*rig.mesh, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}});
    ASSERT_EQ(rig.mesh->faces.size(), 4u);
    rig.mesh->generateRenderData();
    rig.mesh->vertices[0].selected = 1;
    EXPECT_EQ(rig.click("select_shellBorder"), "Select Vertex Shell Border");
    EXPECT_EQ(rig.mesh->selectedVertexCount(), 0);
}

TEST(LcMeshSelect, MirrorSelectionsReplaceOrAdd)
{
    FeatureRig rig;
    rig.activateMirrorX();
    buildStrip(*rig.mesh);
    const int left = 0;   // (-2, 0)
    const int right = 4;  // (2, 0)
    rig.mesh->vertices[left].selected = 1;
    EXPECT_EQ(rig.click("select_symmetryVertices"), "Select Symmetry Vertices");
    EXPECT_EQ(rig.selectedVertices(), std::vector<int>{right});
    EXPECT_EQ(rig.click("select_addSymmetryVertices"), "Select Symmetry Vertices");
    EXPECT_EQ(rig.selectedVertices(), (std::vector<int>{left, right}));
    // A symmetric selection gains nothing from adding its mirror.
    EXPECT_EQ(rig.click("select_addSymmetryVertices"), "");

    // The add option turns the replacing action into an adding one.
    rig.setBool("select_symmetryAddToSelection", true);
    rig.mesh->setEdgeSelected(findEdgeByEnds(*rig.mesh, 0, 1), 1);
    EXPECT_EQ(rig.click("select_symmetryEdges"), "Select Symmetry Edges");
    EXPECT_EQ(rig.mesh->selectedEdgeCount(), 2);
    EXPECT_EQ(rig.click("select_addSymmetryEdges"), "");

    // Faces: a face is never its own mirror, so replacing moves it over.
    rig.setBool("select_symmetryAddToSelection", false);
    rig.mesh->faces[0].selected = 1;
    EXPECT_EQ(rig.click("select_symmetryFaces"), "Select Symmetry Faces");
    ASSERT_EQ(rig.mesh->selectedFaceCount(), 1);
    for (const auto& f : rig.mesh->faces) {
        if (f.selected) {
            EXPECT_FLOAT_EQ(f.center.x, 1.5f);
        }
    }

    // No counterpart: the vertex selection is cleared, and that is a step.
    addVertices(*rig.mesh, {{7, 7, 7}});
    for (auto& v : rig.mesh->vertices)
        v.selected = 0;
    rig.mesh->vertices.back().selected = 1;
    EXPECT_EQ(rig.click("select_symmetryVertices"), "Select Symmetry Vertices");
    EXPECT_EQ(rig.mesh->selectedVertexCount(), 0);
}

TEST(LcMeshSelect, PathButtonsAreAnsweredOnceWithTheirWarning)
{
    FeatureRig rig;
    buildQuadGrid(*rig.mesh, 2, 2);
    rig.mesh->vertices[0].selected = 1;
    // Through the mesh, which forwards to its features as a click does.
    const size_t before = rig.recorder.steps.size();
    rig.mesh->onButtonClicked(QStringLiteral("select_pathEdges"));
    rig.select->onButtonClicked(QStringLiteral("select_pathEdges"));
    EXPECT_EQ(rig.recorder.steps.size(), before);
    EXPECT_EQ(rig.hub.logText().count("Couldn't select path!"), 1);
}
