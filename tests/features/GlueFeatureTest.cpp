// The glue feature through the program's window on spheres: closed and
// outward results, merged overlaps, closed holes, the voxel size and the
// refusals.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/objectfeatures/LcGlueFeature.h"
#include "scene/LcRay.h"

#include <QSpinBox>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace
{

// What one pass over a face mesh tells about its surface. An Euler number of 2 together with
// closed means one shell without handles: two separate spheres would give 4, a torus 0.
struct Topology
{
    bool closed = true;     // every side shared by exactly two faces
    bool oriented = true;   // and walked once in each direction
    long euler = 0;         // V − E + F over the used vertices
    double volume = 0.0;    // signed, positive for outward faces
    // Extremes start reversed so that the first used vertex replaces both; a mesh without faces
    // keeps 1e9 and 0.
    double minRadius = 1e9, maxRadius = 0.0;
};

// Works on faces of three or more corners, so quads and triangles can be mixed. Sides are stored
// with their direction, which lets one map answer for closedness, orientation and the edge count.
Topology topologyOf(const LcEigenMesh& mesh, const Point3& centre = Point3())
{
    Topology t;
    std::map<std::pair<int, int>, int> directed;
    std::set<int> used;
    for (uint32_t f = 0; f < mesh.numFaces; ++f)
    {
        const int n = int(mesh.cornerCounts[f]);
        for (int c = 0; c < n; ++c)
        {
            const int a = mesh.F(f, c), b = mesh.F(f, (c + 1) % n);
            ++directed[{a, b}];
            // Only vertices that a face refers to enter V and the radii; a stray point would
            // otherwise raise the Euler number by one.
            used.insert(a);
        }
        const Eigen::Vector3d p0 = mesh.V.row(mesh.F(f, 0));
        // Splits the face into a fan from its first corner and adds the signed tetrahedra to the
        // origin, p0·(p1×p2)/6. A quad 0 1 2 3 gives 0 1 2 and 0 2 3. The sum is independent of
        // where the origin lies only when the surface is closed.
        for (int c = 1; c + 1 < n; ++c)
            t.volume += p0.dot(Eigen::Vector3d(mesh.V.row(mesh.F(f, c)))
                                   .cross(Eigen::Vector3d(mesh.V.row(mesh.F(f, c + 1))))) / 6.0;
    }
    long edges = 0;
    for (const auto& entry : directed)
    {
        // A side without its reverse belongs to a border and clears closed. It does not clear
        // oriented, which only falls when some direction is walked more than once, as when two
        // neighbours wind opposite ways.
        const auto reverse = directed.find({entry.first.second, entry.first.first});
        if (reverse == directed.end())
            t.closed = false;
        if (entry.second != 1 || (reverse != directed.end() && reverse->second != 1))
            t.oriented = false;
        // Counts an undirected edge once: of the pair 3→7 and 7→3 only 3→7 passes. A border side
        // has no partner, so it counts whichever way it runs.
        if (entry.first.first < entry.first.second || reverse == directed.end())
            ++edges;
    }
    t.euler = long(used.size()) - edges + long(mesh.numFaces);
    for (int v : used)
    {
        const double r = (Eigen::Vector3d(mesh.V.row(v)) -
                          Eigen::Vector3d(centre.x, centre.y, centre.z)).norm();
        t.minRadius = std::min(t.minRadius, r);
        t.maxRadius = std::max(t.maxRadius, r);
    }
    return t;
}

class GlueFeatureTest : public FeatureWindow
{
protected:
    // Replaces the fixture's reference, which setResolution and the tests' clicks then address. It
    // returns a value, so it cannot use ASSERT itself; callers must check for null.
    LcGlue* loadAndFind(const QString& name, const QByteArray& obj)
    {
        reference = loadReference(name, obj);
        return reference ? feature<LcGlue>(reference) : nullptr;
    }
    void setResolution(int value)
    {
        auto* spin = qobject_cast<QSpinBox*>(reference->findWidget("glue_resolution"));
        ASSERT_NE(spin, nullptr);
        // A spin box clamps values to its range, so the range is widened first; otherwise 0 or
        // 1000000 might never reach the feature.
        spin->setMaximum(std::max(spin->maximum(), value));
        spin->setMinimum(std::min(spin->minimum(), value));
        spin->setValue(value);
    }

    LcReferenceMesh* reference = nullptr;
};

}  // namespace

TEST_F(GlueFeatureTest, ClosedSphereStaysClosedOutwardAndWithinAVoxel)
{
    LcGlue* glue = loadAndFind("sphere.obj", sphereObj(1.0f));
    ASSERT_NE(glue, nullptr);
    setResolution(40);
    // Emptied just before the click, so the log lines checked below can come only from this run.
    hub->clearLogFile();
    click(reference, "glue_process");
    ASSERT_TRUE(glue->hasResult()) << hub->logText().toStdString();
    EXPECT_TRUE(glue->busy);
    EXPECT_TRUE(hub->logText().contains("Got 0 loops"));
    EXPECT_TRUE(hub->logText().contains("Triangulated 0"));
    const Topology t = topologyOf(*glue->result);
    EXPECT_TRUE(t.closed);
    EXPECT_TRUE(t.oriented);
    EXPECT_EQ(t.euler, 2);
    EXPECT_GT(t.volume, 0.0);
    // The result may leave the unit sphere by less than one voxel either way. The input's flat
    // faces already dip slightly inside radius 1.
    EXPECT_GT(t.minRadius, 1.0 - glue->voxelSize);
    EXPECT_LT(t.maxRadius, 1.0 + glue->voxelSize);
    // Quads first, then triangles.
    bool triangleSeen = false;
    // Once a triangle has been seen, a later face with another corner count fails.
    for (uint32_t f = 0; f < glue->result->numFaces; ++f)
    {
        if (glue->result->cornerCounts[f] == 3)
            triangleSeen = true;
        else
            EXPECT_FALSE(triangleSeen) << f;
    }
    // Twice the resolution, half the voxel.
    const float voxel = glue->voxelSize;
    // Only the ratio of the two voxel sizes is checked, so the first must be copied before the
    // second run overwrites it.
    setResolution(80);
    click(reference, "glue_process");
    EXPECT_FLOAT_EQ(glue->voxelSize, voxel / 2);
}

// The spheres span x from −1.5 to 0.5 and from −0.5 to 1.5. Two shells, or a leftover closed piece
// inside, would push the Euler number above 2.
TEST_F(GlueFeatureTest, OverlappingSpheresBecomeOneShell)
{
    LcGlue* glue = loadAndFind("a.obj", sphereObj(1.0f, 24, 48, -0.5f));
    ASSERT_NE(glue, nullptr);
    // Loaded directly, so reference stays on the first sphere and its button is the one clicked,
    // with both spheres visible.
    ASSERT_NE(loadReference("b.obj", sphereObj(1.0f, 24, 48, 0.5f)), nullptr);
    setResolution(40);
    click(reference, "glue_process");
    ASSERT_TRUE(glue->hasResult());
    const Topology t = topologyOf(*glue->result);
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(t.euler, 2);
    EXPECT_GT(t.volume, 0.0);
}

TEST_F(GlueFeatureTest, AHoleIsCappedAndTheResultClosed)
{
    // The sphere without the fan around its north pole: one loop.
    QByteArray obj;
    // The north pole is vertex 1 in sphereObj, so its 48 fan faces start with "f 1 "; the trailing
    // space keeps faces such as "f 10 …". The pole's vertex line stays, used by no face.
    for (const QByteArray& line : sphereObj(1.0f).split('\n'))
        if (!line.startsWith("f 1 "))
            obj += line + "\n";
    LcGlue* glue = loadAndFind("holed.obj", obj);
    ASSERT_NE(glue, nullptr);
    setResolution(40);
    hub->clearLogFile();
    click(reference, "glue_process");
    ASSERT_TRUE(glue->hasResult());
    EXPECT_TRUE(hub->logText().contains("Got 1 loops"));
    EXPECT_FALSE(glue->capTriangles.empty());
    const Topology t = topologyOf(*glue->result);
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(t.euler, 2);
    EXPECT_GT(t.volume, 0.0);
}

TEST_F(GlueFeatureTest, TheResultDoesNotDependOnTheScale)
{
    std::vector<uint32_t> faces;
    for (float scale : {0.01f, 1.0f, 100.0f})
    {
        LcGlue* glue = loadAndFind(QString("s%1.obj").arg(scale), sphereObj(scale));
        ASSERT_NE(glue, nullptr);
        setResolution(40);
        click(reference, "glue_process");
        ASSERT_TRUE(glue->hasResult()) << scale;
        faces.push_back(glue->result->numFaces);
        // Reset and hidden before the next sphere is loaded, since a sphere left visible would be
        // glued along with it.
        click(reference, "glue_reset");
        reference->setButtonChecked("visible", false);
    }
    // Scale 1 is the yardstick; the other two face counts may differ from it by 2 percent.
    for (uint32_t count : faces)
        EXPECT_NEAR(double(count), double(faces[1]), 0.02 * faces[1]);
}

TEST_F(GlueFeatureTest, NothingVisibleAndRefusedResolutionsLeaveNoResult)
{
    LcGlue* glue = loadAndFind("sphere.obj", sphereObj(1.0f, 8, 12));
    ASSERT_NE(glue, nullptr);
    // A resolution whose band would not fit in memory is refused by name.
    setResolution(1000000);
    click(reference, "glue_process");
    EXPECT_FALSE(glue->hasResult());
    EXPECT_FALSE(glue->busy);
    EXPECT_TRUE(hub->dialogs.callsOf("message").last().text.contains("1000000"));

    // Resolution 0 is raised to 1 with a warning, and still gives a result.
    setResolution(0);
    hub->clearLogFile();
    click(reference, "glue_process");
    EXPECT_TRUE(hub->logText().contains("Warning: Resolution 0 raised to 1"));

    reference->setButtonChecked("visible", false);
    hub->clearLogFile();
    click(reference, "glue_process");
    // Follows another run on the same feature, so a result left over from that run would fail here
    // too.
    EXPECT_FALSE(glue->hasResult()) << hub->logText().toStdString();
    EXPECT_FALSE(glue->busy);
    // The list already holds the refusal of 1000000, hence the last message.
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text, "No visible geometry to glue!");
}

namespace
{

// A UV sphere as ASCII PLY, one colour for all its vertices.
QByteArray colouredSphere(float r, float cx, int red, int green, int blue)
{
    // Gives 15 rings of 32 vertices plus two poles, 482 vertices, and 960 triangles.
    const int rings = 16, segments = 32;
    QByteArray vertices, faces;
    int vertexCount = 0, faceCount = 0;
    auto vertex = [&](double x, double y, double z) {
        // Nine significant digits are enough to bring a float back exactly; the default of six is
        // not.
        vertices += QByteArray::number(x, 'g', 9) + " " + QByteArray::number(y, 'g', 9) + " " +
                    QByteArray::number(z, 'g', 9) + " " + QByteArray::number(red) + " " +
                    QByteArray::number(green) + " " + QByteArray::number(blue) + "\n";
        ++vertexCount;
    };
    auto face = [&](int a, int b, int c) {
        faces += "3 " + QByteArray::number(a) + " " + QByteArray::number(b) + " " + QByteArray::number(c) + "\n";
        ++faceCount;
    };
    vertex(cx, 0, r);
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const double theta = M_PI * i / rings, phi = 2 * M_PI * j / segments;
            vertex(cx + r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
                   r * std::cos(theta));
        }
    vertex(cx, 0, -r);
    // Taken right after the south pole is added, so it is the last index, 481.
    const int south = vertexCount - 1;
    // PLY indices start at 0, the north pole. at(1, 0) is 1, at(15, 31) is 480, and at(1, 32)
    // wraps back to 1 to close the ring.
    auto at = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
    for (int j = 0; j < segments; ++j)
    {
        face(0, at(1, j), at(1, j + 1));
        // The ring corners are swapped compared with the north fan, so the faces around both poles
        // wind outward.
        face(south, at(rings - 1, j + 1), at(rings - 1, j));
    }
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    // The header states both counts, so it is put together only after the bodies have been built.
    return "ply\nformat ascii 1.0\nelement vertex " + QByteArray::number(vertexCount) +
           "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
           "property uchar blue\nelement face " +
           QByteArray::number(faceCount) + "\nproperty list uchar int vertex_indices\nend_header\n" + vertices +
           faces;
}

}  // namespace

TEST_F(GlueFeatureTest, ColoursComeFromTheNearestVisibleReferenceMeshAsTheScenesRaysFindIt)
{
    // Two overlapping coloured spheres glued into one; a third, hidden,
    // inside the first would be nearer to many vertices if it were asked.
    LcReferenceMesh* hidden = loadReference("hidden.ply", colouredSphere(0.6f, 0.0f, 0, 0, 255));
    ASSERT_NE(hidden, nullptr);
    hidden->setButtonChecked("visible", false);
    ASSERT_NE(loadReference("red.ply", colouredSphere(1.0f, 0.0f, 255, 0, 0)), nullptr);
    // The green sphere is loaded last through loadAndFind, so the colour switch, the resolution
    // and the click go to its panel.
    LcGlue* glue = loadAndFind("green.ply", colouredSphere(1.0f, 1.2f, 0, 255, 0));
    ASSERT_NE(glue, nullptr);
    ASSERT_TRUE(reference->hasVertexColors);
    reference->setButtonChecked("glue_keepVertexColors", true);
    setResolution(48);
    click(reference, "glue_process");
    ASSERT_TRUE(glue->hasResult()) << hub->logText().toStdString();
    const LcEigenMesh& result = *glue->result;
    ASSERT_TRUE(result.hasColors);
    ASSERT_EQ(uint32_t(result.C.rows()), result.numVertices);
    // Each vertex's colour equals the scene's own two-sided query along its
    // normal, sampled from the mesh it names.
    size_t red = 0, green = 0;
    for (uint32_t i = 0; i < result.numVertices; ++i)
    {
        LcRay ray(Point3(float(result.V(i, 0)), float(result.V(i, 1)), float(result.V(i, 2))),
                  Point3(float(result.N(i, 0)), float(result.N(i, 1)), float(result.N(i, 2))));
        // The range is open both ways because a glued vertex can lie on either side of the surface
        // it came from; a ray starting at 0 would miss what lies behind it.
        ray.tMin = -std::numeric_limits<float>::infinity();
        ray.tMax = std::numeric_limits<float>::infinity();
        LcRayHit hit;
        ASSERT_TRUE(scene->intersectReferenceMeshes(ray, hit, true, false, true)) << i;
        auto* mesh = dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes[hit.meshIndex]);
        ASSERT_NE(mesh, nullptr);
        EXPECT_NE(mesh, hidden);
        uint8_t rgb[3] = {0, 0, 0};
        mesh->interpolateVertexColorBytes(hit.triangle, hit.u, hit.v, rgb);
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(result.C(i, c), rgb[c]) << i << " " << c;
        // Each sphere has one colour, so a full red or green byte tells which mesh was hit.
        red += rgb[0] == 255;
        green += rgb[1] == 255;
    }
    // Both visible spheres give colour.
    EXPECT_GT(red, result.numVertices / 4);
    // Equal spheres should share the shell about evenly; a quarter each leaves ample room.
    EXPECT_GT(green, result.numVertices / 4);
}
