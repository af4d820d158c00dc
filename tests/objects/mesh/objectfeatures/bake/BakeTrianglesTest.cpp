/*
 * Exercises bakeGenerateTriangles, whose single call turns a mesh's faces into triangles, lists
 * one vertex per texture coordinate and gives each triangle corner a tangent frame. The tests
 * build a BakeMesh, load it into an LcBakeState with fill, set options or attach a BakeLog, run
 * the call, then inspect the triangles, texture vertices and log lines left behind. The first
 * group covers how quads are cut and what data the corners carry. The second covers the frames: a
 * table of option effects, a cylinder compared with both its analytic frame and Assimp's result,
 * and a triangle without texture area.
 */
#include "BakeFixtures.h"

#include "objects/mesh/objectfeatures/bake/LcBakeTriangles.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{

// Keeps triangle order and the starting corner of each triangle, so comparing the result also pins
// the winding and the first corner, not just the set of triangles.
std::vector<std::array<uint32_t, 3>> triangleVertices(const LcBakeState& s)
{
    std::vector<std::array<uint32_t, 3>> out;
    for (const LcBakeTriangle& t : s.triangles)
        out.push_back({t.vertexIndex[0], t.vertexIndex[1], t.vertexIndex[2]});
    return out;
}

Point3 at(const float v[3])
{
    return Point3(v[0], v[1], v[2]);
}

// Compares by component with an absolute tolerance. The checks are non-fatal, so a table-driven
// test goes on to its remaining cases, and the label tells which one failed.
void expectNear(const Point3& a, const Point3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

double angleDegrees(const Point3& a, const Point3& b)
{
    // The cosine is clamped because rounding can push it just past 1 for parallel vectors, where
    // acos would return NaN. Both vectors need a nonzero length, as the lengths form the divisor.
    const double c = double(a.dot(b)) / (double(a.length()) * double(b.length()));
    return std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / M_PI;
}

TEST(BakeTriangles, SplitModesCutQuadsByTheirTable)
{
    // A quad whose diagonal 0-2 is the long one, and one where 1-3 is.
    BakeMesh long02 = planarQuad();
    // Diagonal 0-2 runs from (0,0) to (4,1), length sqrt(17), against sqrt(2) for 1-3. The second
    // quad below moves the far point to corner 1, which reverses the two lengths.
    long02.positions = {{0, 0, 0}, {1, 0, 0}, {4, 1, 0}, {0, 1, 0}};
    BakeMesh long13 = planarQuad();
    long13.positions = {{0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    using Tris = std::vector<std::array<uint32_t, 3>>;
    // Named after the diagonal the two triangles share. Both lists go round the quad in the same
    // direction, so the choice of split never flips the facing.
    const Tris d02 = {{0, 1, 2}, {2, 3, 0}}, d13 = {{1, 2, 3}, {3, 0, 1}};
    struct Case
    {
        const char* name;
        BakeMesh mesh;
        int mode;
        Tris expected;
    } cases[] = {
        {"split1", planarQuad(), 0, d02},
        {"split2", planarQuad(), 1, d13},
        {"splitLong 0-2", long02, 2, d02},
        {"splitLong 1-3", long13, 2, d13},
        {"splitShort 0-2 long", long02, 3, d13},
        {"splitShort 1-3 long", long13, 3, d02},
        // Equal diagonals: both modes take 0-2.
        {"splitLong square", planarQuad(), 2, d02},
        {"splitShort square", planarQuad(), 3, d02},
        // Out of range: like split1, never dropped.
        {"mode 7", planarQuad(), 7, d02},
        {"mode -1", planarQuad(), -1, d02},
    };
    for (const Case& c : cases)
    {
        LcBakeState s;
        BakeLog log;
        log.attach(s);
        c.mesh.fill(s);
        s.options.splitMode = c.mode;
        bakeGenerateTriangles(s);
        EXPECT_EQ(triangleVertices(s), c.expected) << c.name;
        const bool outOfRange = c.mode < 0 || c.mode > 3;
        // The warning has to be the second log line exactly when the mode is outside 0 to 3, so
        // this fails both on a missing warning and on one raised for a valid mode.
        EXPECT_EQ(outOfRange, !log.lines.empty() && log.lines.size() > 1 && log.lines[1].rfind("Warning:", 0) == 0)
            << c.name;
        // The name array has four entries, and the conditional keeps modes such as 7 or -1 from
        // indexing it. Those modes must log the name of the fallback, Split1.
        EXPECT_TRUE(log.has(outOfRange ? "Split1" : (const char*[]){"Split1", "Split2", "SplitLong", "SplitShort"}[c.mode]))
            << c.name;
        for (const LcBakeTriangle& t : s.triangles)
            EXPECT_EQ(t.faceIndex, 0);
    }
}

TEST(BakeTriangles, CornersCarryTheirFaceDataAndSeamsSplitTextureVertices)
{
    // Two quads sharing the edge 1-4; the right quad's texture island is
    // apart, so vertices 1 and 4 have two texture coordinates each.
    BakeMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    // The normals of vertices 1 and 2 are deliberately not unit length, so a bake that normalised
    // them would show up below.
    m.normals = {{0, 0, 1}, {0, 0.5f, 1}, {0, 0, 2}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    m.uvs = {{0, 0}, {0.4f, 0}, {0, 0.4f}, {0.4f, 0.4f}, {0.6f, 0}, {1, 0}, {0.6f, 0.4f}, {1, 0.4f}};
    // Each corner is a pair of position index and texture coordinate index. Vertex 1 appears as
    // {1, 1} in the left quad and {1, 4} in the right one, which forms the seam. The last face is
    // already a triangle, so the total is 2 + 2 + 1 = 5.
    m.faces = {{{0, 0}, {1, 1}, {4, 3}, {3, 2}}, {{1, 4}, {2, 5}, {5, 7}, {4, 6}}, {{0, 0}, {1, 1}, {4, 3}}};
    LcBakeState s;
    BakeLog log;
    log.attach(s);
    m.fill(s);
    // A value that the geometry would not give, set once fill has created the faces. Finding it on
    // the triangle proves that the face normal is carried over rather than recomputed.
    s.faces[1].faceNormal[2] = 7.0f;
    bakeGenerateTriangles(s);
    ASSERT_EQ(s.triangles.size(), 5u);
    // One entry per texture coordinate, 8, and not per position, 6. The vertex count in the log
    // message is this same number.
    EXPECT_EQ(s.uvVertices.size(), 8u);
    EXPECT_TRUE(log.has("Generated 8 vertices and 5 triangles"));
    const LcBakeTriangle& t = s.triangles[2];  // first triangle of the second quad: corners 0, 1, 2
    EXPECT_EQ(t.faceIndex, 1);
    EXPECT_EQ(t.faceNormal[2], 7.0f);
    EXPECT_EQ(t.vertexIndex[0], 1u);
    // Corner 0 of the second quad is {1, 4}, so its texture coordinate is entry 4, (0.6, 0).
    // Corner 2 is {5, 7}, giving (1, 0.4).
    EXPECT_EQ(t.texCoordIndex[0], 4u);
    EXPECT_EQ(t.texCoord[0][0], 0.6f);
    EXPECT_EQ(t.texCoord[2][1], 0.4f);
    expectNear(at(t.normal[0]), Point3(0, 0.5f, 1), "normal of vertex 1, not normalised");
    expectNear(at(t.position[1]), Point3(2, 0, 0), "position");
    // Each side of the seam has a texture vertex at the shared position.
    expectNear(s.uvVertices[1], Point3(1, 0, 0), "uv vertex 1");
    expectNear(s.uvVertices[4], Point3(1, 0, 0), "uv vertex 4");
    EXPECT_EQ(s.triangles[4].faceIndex, 2);
}

TEST(BakeTangents, FrameTableOfAPlanarQuad)
{
    struct Case
    {
        const char* name;
        bool mirror;
        int mode;
        bool flipT, flipB, flipN, swap;
        Point3 tangent, bitangent, normal;
        // The expected sign belongs to the frame before any flip or swap. With the tangent
        // flipped, T x B points against N, yet the sign stays 1; only mirroring and the bitangent
        // mode change it.
        float sign;
    } cases[] = {
        {"mode 0", false, 0, false, false, false, false, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1},
        {"mode 1", false, 1, false, false, false, false, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, -1},
        {"mirrored u, mode 0", true, 0, false, false, false, false, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, -1},
        {"mirrored u, mode 1", true, 1, false, false, false, false, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1},
        {"flip tangent", false, 0, true, false, false, false, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1},
        {"flip bitangent", false, 0, false, true, false, false, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}, 1},
        {"flip normal", false, 0, false, false, true, false, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 1},
        {"swap", false, 0, false, false, false, true, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, 1},
        // The flip comes before the swap.
        {"flip tangent and swap", false, 0, true, false, false, true, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 1},
    };
    for (const Case& c : cases)
    {
        LcBakeState s;
        planarQuad(c.mirror).fill(s);
        s.options.bitangentMode = c.mode;
        s.options.flipTangent = c.flipT;
        s.options.flipBitangent = c.flipB;
        s.options.flipNormal = c.flipN;
        s.options.flipTangentBitangent = c.swap;
        bakeGenerateTriangles(s);
        ASSERT_EQ(s.triangles.size(), 2u);
        for (const LcBakeTriangle& t : s.triangles)
            for (int k = 0; k < 3; ++k)
            {
                expectNear(at(t.tangent[k]), c.tangent, c.name);
                expectNear(at(t.bitangent[k]), c.bitangent, c.name);
                expectNear(at(t.normal[k]), c.normal, c.name);
                EXPECT_EQ(t.sign[k], c.sign) << c.name;
            }
    }
}

// An open cylinder, radius 1, height 2, around z: u = angle / 2 pi, v = z / 2,
// with the texture seam at angle 0.
BakeMesh uvCylinder(int segments, int rings)
{
    BakeMesh m;
    // Positions and normals are stored ring by ring, so vertex i of ring k has index k * segments
    // + i.
    for (int k = 0; k <= rings; ++k)
        for (int i = 0; i < segments; ++i)
        {
            const double a = 2 * M_PI * i / segments;
            m.positions.push_back(Point3(float(std::cos(a)), float(std::sin(a)), 2.0f * k / rings));
            m.normals.push_back(Point3(float(std::cos(a)), float(std::sin(a)), 0.0f));
        }
    // One more column than the positions have: the seam needs both u = 0 and u = 1 at the same
    // points.
    for (int k = 0; k <= rings; ++k)
        for (int i = 0; i <= segments; ++i)
            m.uvs.push_back({float(i) / segments, float(k) / rings});
    // The position index wraps round while the texture index does not. With 32 segments,
    // corner(32, 1) gives position 32, the start of ring 1, but texture coordinate 65, its u = 1
    // end.
    auto corner = [&](int i, int k) {
        return std::array<int, 2>{k * segments + i % segments, k * (segments + 1) + i};
    };
    // Corners run counterclockwise seen from outside, so the faces agree with the outward normals.
    for (int k = 0; k < rings; ++k)
        for (int i = 0; i < segments; ++i)
            m.faces.push_back({corner(i, k), corner(i + 1, k), corner(i + 1, k + 1), corner(i, k + 1)});
    return m;
}

TEST(BakeTangents, SmoothCylinderFramesAgreeWithAssimpAndTheAnalyticFrame)
{
    const int segments = 32, rings = 4;
    const BakeMesh m = uvCylinder(segments, rings);
    LcBakeState s;
    m.fill(s);
    bakeGenerateTriangles(s);

    // The same triangles through Assimp's tangent step.
    std::ostringstream obj;
    // The stream writes six significant digits by default, so positions read back may differ
    // slightly; the position check below allows 1e-4 for that.
    for (const Point3& p : m.positions)
        obj << "v " << p.x << " " << p.y << " " << p.z << "\n";
    for (const auto& t : m.uvs)
        obj << "vt " << t[0] << " " << t[1] << "\n";
    for (const Point3& n : m.normals)
        obj << "vn " << n.x << " " << n.y << " " << n.z << "\n";
    // Writing the baked triangles, not the quads, gives Assimp the same cut and order, so face f
    // and corner k mean the same in both results.
    for (const LcBakeTriangle& t : s.triangles)
    {
        obj << "f";
        // OBJ indices start at 1. The normal reuses the vertex index because the cylinder has one
        // normal per position.
        for (int k = 0; k < 3; ++k)
            obj << " " << t.vertexIndex[k] + 1 << "/" << t.texCoordIndex[k] + 1 << "/" << t.vertexIndex[k] + 1;
        obj << "\n";
    }
    const std::string text = obj.str();
    Assimp::Importer importer;
    // The "obj" hint selects the format, as memory has no file extension. The importer owns the
    // scene and must outlive each use of it.
    const aiScene* scene = importer.ReadFileFromMemory(text.data(), text.size(), aiProcess_CalcTangentSpace, "obj");
    ASSERT_TRUE(scene && scene->mNumMeshes == 1);
    const aiMesh* mesh = scene->mMeshes[0];
    ASSERT_TRUE(mesh->HasTangentsAndBitangents());
    ASSERT_EQ(mesh->mNumFaces, s.triangles.size());

    size_t compared = 0;
    for (size_t f = 0; f < s.triangles.size(); ++f)
    {
        const LcBakeTriangle& t = s.triangles[f];
        for (int k = 0; k < 3; ++k)
        {
            const Point3 T = at(t.tangent[k]), B = at(t.bitangent[k]), N = at(t.normal[k]);
            EXPECT_NEAR(T.length(), 1.0f, 1e-5f);
            EXPECT_NEAR(B.length(), 1.0f, 1e-5f);
            EXPECT_NEAR(T.dot(N), 0.0f, 1e-5f);
            EXPECT_NEAR(B.dot(N), 0.0f, 1e-5f);
            const float det = T.cross(B).dot(N);
            // The sign must match the handedness of the frame actually stored; a zero determinant
            // would count as positive.
            EXPECT_EQ(det < 0 ? -1.0f : 1.0f, t.sign[k]);
            // The analytic frame: T along the circumference, B along +z.
            const Point3 p = at(t.position[k]);
            const float u = t.texCoord[k][0];
            // Exact comparison works here because i / segments gives exactly 0 and 1 at the two
            // ends.
            if (u == 0.0f || u == 1.0f)
                continue;  // the seam sees one side only
            // The derivative of (cos a, sin a) is (-sin a, cos a), hence (-y, x). At (0, 1) the
            // tangent is (-1, 0, 0).
            EXPECT_LT(angleDegrees(T, Point3(-p.y, p.x, 0)), 1.0) << "vertex at " << p.x << " " << p.y;
            EXPECT_LT(angleDegrees(B, Point3(0, 0, 1)), 1.0);
            // Assimp numbers its vertices itself, so they are reached through its face indices,
            // never through vertexIndex.
            const aiVector3D& at3 = mesh->mTangents[mesh->mFaces[f].mIndices[k]];
            const aiVector3D& ab3 = mesh->mBitangents[mesh->mFaces[f].mIndices[k]];
            const aiVector3D& ap = mesh->mVertices[mesh->mFaces[f].mIndices[k]];
            ASSERT_NEAR(ap.x, p.x, 1e-4f);
            EXPECT_LT(angleDegrees(T, Point3(at3.x, at3.y, at3.z)), 1.0);
            EXPECT_LT(angleDegrees(B, Point3(ab3.x, ab3.y, ab3.z)), 1.0);
            ++compared;
        }
    }
    // Guards against a loop that skips nearly everything. There are 256 triangles with 768
    // corners, of which 6 per ring of quads lie on the seam, leaving 744 against a limit of 512.
    EXPECT_GT(compared, size_t(segments * rings * 4));
}

TEST(BakeTangents, ZeroAreaTextureTriangleLeavesItsNeighboursAlone)
{
    // A quad plus a triangle whose texture coordinates lie on a line (no
    // texture area), sharing the texture vertex of corner 0.
    BakeMesh base = planarQuad();
    base.positions[2] = Point3(1, 1, 0.3f);  // a little curvature
    BakeMesh withDegenerate = base;
    withDegenerate.positions.push_back(Point3(-1, 0, 0.5f));
    withDegenerate.normals.push_back(Point3(0, 0, 1));
    withDegenerate.uvs.push_back({0.5f, 0.5f});
    withDegenerate.uvs.push_back({1, 1});
    // Appended last, so the quad's triangles keep indices 0 and 1 in both states and can be
    // compared directly. Texture coordinates 4 and 5 are used by this face alone.
    withDegenerate.faces.push_back({{0, 0}, {3, 4}, {4, 5}});
    LcBakeState a, b;
    BakeLog logB;
    base.fill(a);
    withDegenerate.fill(b);
    logB.attach(b);
    bakeGenerateTriangles(a);
    bakeGenerateTriangles(b);
    // One report for the whole triangle, not one per corner.
    EXPECT_EQ(logB.count("Found invalid value"), 1u);
    ASSERT_EQ(b.triangles.size(), 3u);
    for (size_t t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
        {
            expectNear(at(b.triangles[t].tangent[k]), at(a.triangles[t].tangent[k]), "tangent");
            expectNear(at(b.triangles[t].bitangent[k]), at(a.triangles[t].bitangent[k]), "bitangent");
        }
    const LcBakeTriangle& d = b.triangles[2];
    // Corner 2 gets no direction from any other face, so the bake has to supply a unit tangent
    // perpendicular to the normal by itself.
    const Point3 T = at(d.tangent[2]), N = at(d.normal[2]);  // a texture vertex without any direction
    EXPECT_NEAR(T.length(), 1.0f, 1e-5f);
    EXPECT_NEAR(T.dot(N), 0.0f, 1e-5f);
    for (int k = 0; k < 3; ++k)
        for (int a3 = 0; a3 < 3; ++a3)
            EXPECT_TRUE(std::isfinite(d.tangent[k][a3]) && std::isfinite(d.bitangent[k][a3]));
}

} // namespace
