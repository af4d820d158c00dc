// Applying a cut path in one edit of the mesh must leave exactly the mesh
// (records and render data) that the single operations leave one by one:
// splitEdge per edge point in path order, then per pair of consecutive
// points addEdge, and at a corner either splitEdge of that edge at its
// middle and addEdge to the corner (quads) or addEdge to the corner
// (triangles), each operation with its own face search; then the face
// search, the relax and the laying onto the surface. On a grid with
// triangles and a hole, in the real window: straight cuts border to border,
// diagonal cuts turning a corner in every face, closed loops, paths from
// and to vertices, and a mirrored path.
#include "objects/mesh/LcMeshElements.h"
#include "objects/mesh/MeshRecordsEqual.h"
#include "support/ToolTestRig.h"
#include "tools/cut/LcCut.h"

#include <QAbstractButton>

namespace {

class CutApplyTest : public ToolWindowFixture
{
protected:
    // The path applied the way the single operations apply it.
    void applyOneByOne(std::vector<LcCut::CutPoint> target, bool quads, bool relax)
    {
        ASSERT_TRUE(tool->planCut(target));
        LcMesh& m = *mesh;
        m.clearVertexMarks();
        const int firstNew = int(m.vertices.size());
        bool anyEdgePoint = false;
        for (const LcCut::CutPoint& p : target) {
            if (p.onVertex || p.closing)
                continue;
            m.splitEdge(p.index, p.position, p.normal);
            anyEdgePoint = true;
        }
        std::vector<int> relaxed;
        for (size_t i = 0; i + 1 < target.size(); ++i) {
            const LcCut::CutPoint& p = target[i];
            const LcCut::CutPoint& q = target[i + 1];
            if (p.resultVertex == q.resultVertex)
                continue;
            const int added = m.addEdge(p.resultVertex, q.resultVertex, false, true);
            if (p.cornerVertex < 0 || added < 0)
                continue;
            if (quads) {
                Point3 normal = p.normal + q.normal;
                normal.normalize();
                m.splitEdge(added, (p.position + q.position) * 0.5f, normal);
                const int middle = int(m.vertices.size()) - 1;
                m.addEdge(middle, p.cornerVertex, false, true);
                if (relax)
                    relaxed.push_back(middle);
            } else {
                m.addEdge(p.resultVertex, p.cornerVertex, false, true);
            }
        }
        m.updateGeometry();
        for (int v : relaxed) {
            const Point3 mean = m.averageNeighbourPosition(v, false);
            m.vertices[size_t(v)].position =
                m.vertices[size_t(v)].position + (mean - m.vertices[size_t(v)].position) * 0.5f;
        }
        if (anyEdgePoint)
            for (int v = firstNew; v < int(m.vertices.size()); ++v)
                m.conformToReference(v);
    }

    LcMesh* mesh = nullptr;
    LcCut* tool = nullptr;
};

LcMeshElements arraysOf(const LcMesh& m)
{
    return LcMeshElements{m.vertices, m.edges, m.faces, m.texCoords};
}

struct RenderCopy
{
    std::vector<float> positions, normals;
    std::vector<uint32_t> vertexBuckets[4], edgeBuckets[4];
    explicit RenderCopy(const LcMesh& m) : positions(m.renderPositions), normals(m.renderNormals)
    {
        for (int k = 0; k < 4; ++k) {
            vertexBuckets[k].assign(m.vertexBuckets[k].begin(), m.vertexBuckets[k].begin() + m.vertexBucketSizes[k]);
            edgeBuckets[k].assign(m.edgeBuckets[k].begin(), m.edgeBuckets[k].begin() + 2 * m.edgeBucketSizes[k]);
        }
    }
    bool operator==(const RenderCopy& o) const
    {
        for (int k = 0; k < 4; ++k)
            if (vertexBuckets[k] != o.vertexBuckets[k] || edgeBuckets[k] != o.edgeBuckets[k])
                return false;
        return positions == o.positions && normals == o.normals;
    }
};

// A 6 x 6 grid over [-0.6, 0.6]², two cells cut into triangles, one open.
std::string workGrid()
{
    ReferenceShapes::Obj grid = ReferenceShapes::grid(6, 6, -0.6f, 0.6f, -0.6f, 0.6f);
    ReferenceShapes::Obj out;
    out.vertices = grid.vertices;
    for (size_t f = 0; f < grid.faces.size(); ++f) {
        const auto& face = grid.faces[f];
        if (f == 28)
            continue;  // a hole, up and right of the middle
        if (f == 7 || f == 15) {
            out.faces.push_back({face[0], face[1], face[2]});
            out.faces.push_back({face[0], face[2], face[3]});
        } else {
            out.faces.push_back(face);
        }
    }
    return out.text();
}

}  // namespace

TEST_F(CutApplyTest, OneEditLeavesTheMeshOfTheOperationsOneByOne)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    mesh = importMesh("work", workGrid());
    ASSERT_NE(mesh, nullptr);
    frontView();
    tool = dynamic_cast<LcCut*>(chooseTool("Cut"));
    ASSERT_NE(tool, nullptr);

    struct Row
    {
        const char* name;
        std::vector<Point3> clicks;
        bool quads, relax, mirrored;
    };
    const std::vector<Row> rows = {
        {"border to border", {{-0.6f, 0.05f, 0}, {0.6f, 0.05f, 0}}, true, true, false},
        {"diagonal, quads", {{-0.6f, -0.25f, 0}, {0.25f, 0.6f, 0}}, true, true, false},
        {"diagonal, quads, no relax", {{-0.6f, -0.25f, 0}, {0.25f, 0.6f, 0}}, true, false, false},
        {"diagonal, triangles", {{-0.6f, -0.25f, 0}, {0.25f, 0.6f, 0}}, false, true, false},
        {"closed loop, quads", {{0.1f, 0, 0}, {0, 0.1f, 0}, {-0.1f, 0, 0}, {0, -0.1f, 0}, {0.1f, 0, 0}}, true, true,
         false},
        {"closed loop, triangles",
         {{0.1f, 0, 0}, {0, 0.1f, 0}, {-0.1f, 0, 0}, {0, -0.1f, 0}, {0.1f, 0, 0}}, false, true, false},
        {"vertex to edge", {{-0.2f, -0.6f, 0}, {0.1f, 0.6f, 0}}, true, true, false},
        {"edge to vertex", {{-0.6f, 0.1f, 0}, {0.6f, 0.0f, 0}}, false, true, false},
        {"through the triangles and the hole", {{-0.6f, -0.35f, 0}, {0.6f, 0.25f, 0}}, true, true, false},
        {"mirrored", {{-0.45f, -0.6f, 0}, {-0.25f, 0.6f, 0}}, true, true, true},
        {"mirrored corners", {{-0.6f, -0.05f, 0}, {-0.05f, 0.6f, 0}}, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        while (undoStack()->index() > 0 && lastStepText() == "Cut Geometry")
            undoStack()->undo();
        window->globalPreferences->setBool("symmetry", row.mirrored);
        scene->symmetry = row.mirrored;
        if (row.mirrored)
            scene->selectSymmetryPlane("x");
        clickPanel("cut_reset");
        setOption(tool, "cut_quads", row.quads);
        setOption(tool, "cut_relax", row.relax);
        for (const Point3& p : row.clicks)
            clickAt(p);
        ASSERT_GE(tool->path.size(), 2u);
        if (row.mirrored) {
            ASSERT_FALSE(tool->mirrorPath.empty());
        }
        const std::vector<LcCut::CutPoint> path = tool->path;
        const std::vector<LcCut::CutPoint> mirrorPath = row.mirrored ? tool->mirrorPath
                                                                       : std::vector<LcCut::CutPoint>();
        const LcMeshElements before = arraysOf(*mesh);
        const int steps = undoStack()->index();

        clickPanel("cut_cut");
        ASSERT_EQ(undoStack()->index(), steps + 1);
        ASSERT_EQ(lastStepText(), "Cut Geometry");
        EXPECT_TRUE(meshInvariantsHold(*mesh));
        mesh->projectFaceCentersToScreen(true);
        const LcMeshElements cut = arraysOf(*mesh);
        const RenderCopy cutRender(*mesh);

        undoStack()->undo();
        ASSERT_EQ(meshArraysDiffer(*mesh, before.vertices, before.edges, before.faces, before.texCoords), "");
        applyOneByOne(path, row.quads, row.relax);
        if (!mirrorPath.empty())
            applyOneByOne(mirrorPath, row.quads, row.relax);
        mesh->generateRenderData();
        EXPECT_GT(mesh->vertices.size(), before.vertices.size());
        // The faces' centres in the window are a cache of their centres'
        // projections, taken when a face is made (before the relax and the
        // laying onto the surface move its corners) and renewed before a
        // face is picked: renewed here on both sides, the rest exactly.
        mesh->projectFaceCentersToScreen(true);
        EXPECT_EQ(meshArraysDiffer(*mesh, cut.vertices, cut.edges, cut.faces, cut.texCoords), "");
        EXPECT_TRUE(RenderCopy(*mesh) == cutRender) << "render data";
        // Back to the mesh before, for the next row.
        mesh->vertices = before.vertices;
        mesh->edges = before.edges;
        mesh->faces = before.faces;
        mesh->texCoords = before.texCoords;
        mesh->generateRenderData();
    }
}
