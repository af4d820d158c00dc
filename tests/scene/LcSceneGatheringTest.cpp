// The visible reference geometry as one matrix mesh, and the sketch's guide
// directions, on small reference meshes loaded through the real pipeline.

#include "framework/LcPreferences.h"
#include "framework/SceneObjectFixture.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcGuideDirections.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "support/MatrixMeshChecks.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Two unit quads facing +z: group "left" over x in [-1, 0] (vertices 0-3),
// group "right" over [0, 1] (vertices 1, 4, 5, 2).
const char* const kTwoGroups = "v -1 -1 0\nv 0 -1 0\nv 0 1 0\nv -1 1 0\nv 1 -1 0\nv 1 1 0\n"
                               "g left\nf 1 2 3 4\ng right\nf 2 5 6 3\n";
// Three triangles of a fan around vertex 0, at z = 2.
const char* const kFan = "v 0 0 2\nv 1 0 2\nv 1 1 2\nv 0 1 2\nv -1 1 2\n"
                         "f 1 2 3\nf 1 3 4\nf 1 4 5\n";

class SceneGatheringTest : public SceneObjectFixture
{
protected:
    void SetUp() override
    {
        SceneObjectFixture::SetUp();
        LcReferenceMesh::dataRoot = QStringLiteral(ZV_DATA_DIR);
        // Files are read as Y-up: positions come back as written.
        window->globalPreferences->setBool("yUp", true);
    }
    void TearDown() override
    {
        scene->mainSketch = nullptr;
        stack->clear();
        scene->clearObjects();
        SceneObjectFixture::TearDown();
    }
    LcReferenceMesh* load(const QString& name, const char* text)
    {
        const QString path = hub.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        return scene->loadReferenceMeshWithId(name, path, 0);
    }
    bool logged(const QString& part) const
    {
        for (const QString& line : logLines())
            if (line.contains(part))
                return true;
        return false;
    }
};

}  // namespace

TEST_F(SceneGatheringTest, VisibleMeshesAndGroupsAreConcatenated)
{
    LcReferenceMesh* fan = load("fan.obj", kFan);
    LcReferenceMesh* quads = load("quads.obj", kTwoGroups);
    ASSERT_TRUE(fan && quads);
    ASSERT_EQ(fan->triangleCount, 3u);
    ASSERT_EQ(quads->triangleCount, 4u);

    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    scene->gatherReferenceGeometry(V, F);
    ASSERT_EQ(V.rows(), 11);
    ASSERT_EQ(F.rows(), 7);
    // The second mesh's rows name its own vertices, after the first's five.
    EXPECT_LT(F.topRows(3).maxCoeff(), 5);
    EXPECT_GE(F.bottomRows(4).minCoeff(), 5);
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        const bool inFan = f < 3;
        for (int c = 0; c < 3; ++c)
            EXPECT_DOUBLE_EQ(V(F(f, c), 2), inFan ? 2.0 : 0.0);
    }
    EXPECT_TRUE(logged("Gathered 11 vertices and 7 triangles"));

    // A hidden group is left out and its unused vertices dropped.
    quads->groups[2]->visible = false;
    clearLog();
    scene->gatherReferenceGeometry(V, F);
    EXPECT_EQ(F.rows(), 5);
    EXPECT_EQ(V.rows(), 9);
    EXPECT_TRUE(logged("Removed 2 unreferenced vertices"));
    std::vector<std::vector<long>> faces;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        faces.push_back({F(f, 0), F(f, 1), F(f, 2)});
    const meshcheck::Topology topology = meshcheck::analyse(faces, long(V.rows()));
    EXPECT_EQ(topology.unusedVertices, 0);
    EXPECT_EQ(topology.badIndices, 0);

    // A selected group counts even when it is hidden.
    scene->selectReferenceMeshGroup(quads, 2);
    scene->gatherReferenceGeometry(V, F);
    EXPECT_EQ(F.rows(), 5);
    EXPECT_DOUBLE_EQ(V.bottomRows(4).col(0).minCoeff(), 0.0);
    EXPECT_DOUBLE_EQ(V.bottomRows(4).col(0).maxCoeff(), 1.0);

    // A hidden reference mesh adds nothing; nothing visible gives empty
    // matrices.
    fan->visible = false;
    scene->gatherReferenceGeometry(V, F);
    EXPECT_EQ(F.rows(), 2);
    quads->visible = false;
    clearLog();
    scene->gatherReferenceGeometry(V, F);
    EXPECT_EQ(V.rows(), 0);
    EXPECT_EQ(F.rows(), 0);
    EXPECT_TRUE(logged("Gathered 0 vertices and 0 triangles"));
}

TEST_F(SceneGatheringTest, BigMeshesComeOutRecordForRecordAndListsNamingNoTriangleAreSkipped)
{
    // A 160 x 160 grid in two groups: more rows than one block of the
    // side-by-side fill.
    const int n = 160;
    QByteArray text;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            text += QByteArray("v ") + QByteArray::number(i) + " " + QByteArray::number(j) + " " +
                    QByteArray::number((i * 7 + j * 3) % 5) + "\n";
    for (int j = 0; j < n; ++j) {
        if (j == 0 || j == n / 3)
            text += j == 0 ? "g bottom\n" : "g top\n";
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
            text += "f " + QByteArray::number(a) + " " + QByteArray::number(b) + " " + QByteArray::number(c) + "\n";
            text += "f " + QByteArray::number(a) + " " + QByteArray::number(c) + " " + QByteArray::number(d) + "\n";
        }
    }
    LcReferenceMesh* grid = load("grid.obj", text.constData());
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->triangleCount, uint32_t(2 * n * n));

    // What the gather must give: the chosen groups' triangles in list order,
    // over the mesh's vertices (none unused here).
    auto expect = [&](const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
        ASSERT_EQ(V.rows(), Eigen::Index(grid->vertexCount));
        for (uint32_t v = 0; v < grid->vertexCount; ++v)
            for (int a = 0; a < 3; ++a)
                ASSERT_EQ(V(v, a), double(grid->positions[size_t(v) * 3 + size_t(a)]));
        Eigen::Index row = 0;
        for (const LcReferenceMeshGroup* group : grid->groups) {
            if (!group->visible)
                continue;
            for (uint32_t t : group->triangles) {
                if (t >= grid->triangleCount)
                    continue;
                ASSERT_LT(row, F.rows());
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(F(row, c), int(grid->triangles[t].cornerVertices[c]));
                ++row;
            }
        }
        EXPECT_EQ(row, F.rows());
    };
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    scene->gatherReferenceGeometry(V, F);
    ASSERT_EQ(F.rows(), 2 * n * n);
    expect(V, F);

    // A list entry naming a triangle the mesh lacks is left out.
    LcReferenceMeshGroup* top = grid->groups.back();
    top->triangles.insert(top->triangles.begin() + 5, grid->triangleCount + 7);
    top->triangles.push_back(~0u);
    scene->gatherReferenceGeometry(V, F);
    EXPECT_EQ(F.rows(), 2 * n * n);
    expect(V, F);
}

TEST_F(SceneGatheringTest, MaskValuesFollowTheKeptVertices)
{
    LcReferenceMesh* quads = load("quads.obj", kTwoGroups);
    ASSERT_TRUE(quads);
    for (uint32_t v = 0; v < quads->vertexCount; ++v)
        quads->setVertexMask(v, uint8_t(v * 50), false);
    // Only the right quad: vertices 1, 2, 4, 5 in that order.
    quads->groups[1]->visible = false;
    Eigen::MatrixXd V;
    Eigen::VectorXd M;
    Eigen::MatrixXi F;
    scene->gatherReferenceGeometryWithMask(V, M, F);
    ASSERT_EQ(V.rows(), 4);
    ASSERT_EQ(M.size(), 4);
    EXPECT_EQ(F.rows(), 2);
    const double expected[4] = {50, 100, 200, 250};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(M(i), expected[i] / 255.0, 1e-6) << i;
    EXPECT_TRUE(logged("Grab geometry from all groups"));
    EXPECT_TRUE(logged("Removed 2 unreferenced mask values"));
}

TEST(GuideDirections, SamplesGiveDirectionsToTheirTriangles)
{
    // The "tree" answers the triangle under the x coordinate, or none
    // (≥ the count) left of 0.
    auto nearest = [](const Point3& p) {
        return p.x < 0.0f ? 0xFFFFFFFFu : uint32_t(p.x);
    };
    auto line = [](uint8_t type, std::vector<Point3> samples) {
        LcGuideLine l;
        l.type = type;
        l.samples = std::move(samples);
        return l;
    };
    const Point3 X(1, 0, 0), Y(0, 1, 0);

    // Three samples: two directions at the first two samples, the second
    // pointing back to the first sample.
    auto r = lcComputeGuideDirections({line(7, {{0.5f, 0, 0}, {1.5f, 0, 0}, {1.5f, 2, 0}})}, 4,
                                      nearest, false);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].triangle, 0u);
    EXPECT_EQ(r[0].direction, X);
    EXPECT_EQ(r[0].lineType, 7);
    EXPECT_EQ(r[1].triangle, 1u);
    EXPECT_EQ(r[1].direction, -X);
    EXPECT_EQ(r[1].point, Point3(1.5f, 0, 0));

    // Two samples: the direction to the second one.
    r = lcComputeGuideDirections({line(1, {{2.5f, 0, 0}, {2.5f, 3, 0}})}, 4, nearest, false);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].triangle, 2u);
    EXPECT_EQ(r[0].direction, Y);

    // Opposite directions on one triangle: oriented, the second is flipped
    // and the first one's direction stays; unoriented, the last one wins.
    const std::vector<LcGuideLine> opposite = {line(1, {{0.2f, 0, 0}, {0.2f, 1, 0}}),
                                               line(2, {{0.7f, 0, 0}, {0.7f, -1, 0}})};
    r = lcComputeGuideDirections(opposite, 4, nearest, true);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].direction, Y);
    EXPECT_EQ(r[0].lineType, 2);
    r = lcComputeGuideDirections(opposite, 4, nearest, false);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].direction, -Y);

    // No triangle found, a line of one sample, or a mesh without triangles:
    // nothing.
    EXPECT_TRUE(lcComputeGuideDirections({line(1, {{-1, 0, 0}, {-2, 0, 0}})}, 4, nearest, true)
                    .empty());
    EXPECT_TRUE(lcComputeGuideDirections({line(1, {{1, 0, 0}})}, 4, nearest, true).empty());
    EXPECT_TRUE(
        lcComputeGuideDirections({line(1, {{1, 0, 0}, {2, 0, 0}})}, 0, nearest, true).empty());
}

TEST_F(SceneGatheringTest, SketchLinesGuideTheNearestTriangles)
{
    LcReferenceMesh* quads = load("quads.obj", kTwoGroups);
    LcReferenceMesh* cloud =
        load("cloud.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                          "property float y\nproperty float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n");
    ASSERT_TRUE(quads && cloud);
    ASSERT_EQ(cloud->triangleCount, 0u);

    LcSketch sketch(interface, nullptr);
    auto* line = new LcSketchLine(interface, &sketch);
    line->type = 3;
    for (float x : {-0.9f, 0.9f}) {
        LcSketchSample sample;
        sample.position = Point3(x, -0.8f, 0.0f);
        line->samples.push_back(sample);
    }
    sketch.lines.push_back(line);
    scene->mainSketch = &sketch;

    scene->getSketchGuideDirections(quads, true);
    ASSERT_EQ(quads->guideDirections.size(), 1u);
    const LcGuideDirection& d = quads->guideDirections[0];
    // The sample lies in the left quad's lower triangle.
    const LcReferenceMeshTriangle& t = quads->triangles[d.triangle];
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(quads->positions[t.cornerVertices[c] * 3], 0.0f);
    EXPECT_EQ(d.direction, Point3(1, 0, 0));
    EXPECT_EQ(d.lineType, 3);

    // A point cloud has no triangles to guide.
    cloud->guideDirections.resize(2);
    scene->getSketchGuideDirections(cloud, true);
    EXPECT_TRUE(cloud->guideDirections.empty());
}
