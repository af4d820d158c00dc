// Sanitising, plane splitting and the small matrix-mesh operations.

#include "common/LcMeshCleanup.h"
#include "common/LcMeshMatrixOps.h"
#include "spatial/MeshBVH.h"

#include "support/MatrixMeshChecks.h"

#include <Eigen/Geometry>
#include <QBuffer>
#include <QStringList>

#include <tbb/global_control.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace
{
// Turns a literal list of triangles into the N x 3 index matrix the mesh functions take. An empty
// list gives 0 rows but still 3 columns.
Eigen::MatrixXi faceMatrix(const std::vector<std::array<int, 3>>& rows)
{
    Eigen::MatrixXi F(Eigen::Index(rows.size()), 3);
    for (size_t i = 0; i < rows.size(); ++i)
        F.row(Eigen::Index(i)) << rows[i][0], rows[i][1], rows[i][2];
    return F;
}

// The closed unit cube, outward triangles.
void cube(Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    V.resize(8, 3);
    // Bits 0, 1 and 2 of the index are x, y and z, so vertex 5 (binary 101) is (1, 0, 1). The
    // triangle list below and the edits to corner 7 further down depend on this numbering.
    for (int i = 0; i < 8; ++i)
        V.row(i) << (i & 1), (i >> 1) & 1, (i >> 2) & 1;
    F = faceMatrix({{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                    {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}});
}

// A grid of n × n squares split into triangles over [-1, 1]², faces +z.
void grid(int n, Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    // Vertices are numbered row by row, n + 1 to a row. The height 0.1 * sin(i + j) keeps the
    // sheet from being flat, while each triangle still faces +z.
    V.resize((n + 1) * (n + 1), 3);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            V.row(j * (n + 1) + i) << -1.0 + 2.0 * i / n, -1.0 + 2.0 * j / n, 0.1 * std::sin(i + j);
    F.resize(2 * n * n, 3);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // Corners of square (i, j), counterclockwise from the lower left; both triangles share
            // the diagonal a-c. For n = 4, square (0, 0) gives a = 0, b = 1, c = 6, d = 5, so
            // triangles (0, 1, 6) and (0, 6, 5).
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            F.row(2 * (j * n + i)) << a, b, c;
            F.row(2 * (j * n + i) + 1) << a, c, d;
        }
}

// What one sanitizeMesh run returned and wrote. The log holds the whole text as a single entry, so
// joining it gives that text back without separators.
struct Sanitized
{
    bool result;
    QStringList log;
};

// Runs sanitizeMesh with its log going to memory. V and F are changed in place, so callers pass
// copies of any mesh they compare against later.
Sanitized sanitize(Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    QBuffer buffer;
    // The buffer has to be open before sanitizeMesh writes to it, as a closed QIODevice takes no
    // data.
    buffer.open(QIODevice::ReadWrite);
    const bool result = sanitizeMesh(V, F, &buffer);
    return {result, QStringList{QString(buffer.data())}};
}

// Triangles as nested vectors, the form meshcheck::analyse takes and one that compares directly
// with literal lists.
std::vector<std::vector<long>> lists(const Eigen::MatrixXi& F)
{
    std::vector<std::vector<long>> out;
    for (Eigen::Index i = 0; i < F.rows(); ++i)
        out.push_back({F(i, 0), F(i, 1), F(i, 2)});
    return out;
}
} // namespace

// Runs small index lists over the cube's corners through sanitizeMesh, then checks the effects
// that a face count cannot show: order, renumbering, flipping and the early stop on an empty mesh.
TEST(SanitizeMesh, Cases)
{
    Eigen::MatrixXd cubeV;
    Eigen::MatrixXi cubeF;
    cube(cubeV, cubeF);
    struct Case
    {
        const char* name;
        Eigen::MatrixXi F;
        bool result;
        const char* expected;  // a log statement that must appear
        // Triangles left afterwards. Two copies of a triangle both go, whichever way they face,
        // but of two copies and one reversed a single one stays; with {1, 2, 3} that makes 2.
        long faces;
    } cases[] = {
        {"clean cube", cubeF, true, "Mesh is vertex manifold.", 12},
        {"same copy", faceMatrix({{0, 1, 2}, {1, 2, 0}}), false, "Removed 2 duplicated triangles", 0},
        {"reversed copy", faceMatrix({{0, 1, 2}, {2, 1, 0}}), false, "Removed 2 duplicated triangles", 0},
        {"two and one reversed", faceMatrix({{0, 1, 2}, {0, 2, 1}, {2, 0, 1}, {1, 2, 3}}), false,
         "Removed 2 duplicated triangles", 2},
        {"three on an edge", faceMatrix({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}), false, "Mesh is not edge manifold!", 3},
        {"fans at one vertex", faceMatrix({{0, 1, 2}, {0, 3, 4}}), false, "Mesh is not vertex manifold!", 2},
        {"repeated corner", faceMatrix({{0, 0, 1}, {0, 1, 2}}), false, "Mesh is not edge manifold!", 2},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case, since sanitizing edits both matrices. The short lists leave
        // some cube corners unused, so just the face count is compared, not the indices.
        Eigen::MatrixXd V = cubeV;
        Eigen::MatrixXi F = c.F;
        const Sanitized s = sanitize(V, F);
        EXPECT_EQ(s.result, c.result);
        EXPECT_TRUE(s.log.join("|").contains(c.expected)) << s.log.join("|").toStdString();
        EXPECT_EQ(F.rows(), c.faces);
    }

    // The clean cube comes back unchanged, triangle order included.
    {
        Eigen::MatrixXd V = cubeV;
        Eigen::MatrixXi F = cubeF;
        sanitize(V, F);
        EXPECT_EQ(F, cubeF);
        EXPECT_EQ(V, cubeV);
    }
    // The kept copy of "two and one reversed" is the lower of the pair, and the
    // kept triangles come out sorted.
    {
        Eigen::MatrixXi kept;
        std::vector<int32_t> rows;
        lcResolveDuplicatedFaces(faceMatrix({{1, 3, 2}, {0, 1, 2}, {0, 2, 1}, {2, 0, 1}}), kept, rows);
        EXPECT_EQ(lists(kept), (std::vector<std::vector<long>>{{0, 1, 2}, {1, 3, 2}}));
        // Gives the input row of each kept triangle. {0, 1, 2} was row 1 and {1, 3, 2} was row 0,
        // so sorting has swapped them; row 3 is the same triangle as row 1 with its corners
        // rotated and loses to the lower row.
        EXPECT_EQ(rows, (std::vector<int32_t>{1, 0}));
    }
    // An unreferenced vertex is removed and later indices move down.
    {
        Eigen::MatrixXd V = cubeV;
        Eigen::MatrixXi F = cubeF;
        // conservativeResize keeps the eight existing rows, which a plain resize would not. Corner
        // 7 must be copied to row 8 before row 7 is overwritten with the stray point.
        V.conservativeResize(9, 3);
        V.row(8) = V.row(7);
        V.row(7) << 9, 9, 9;
        // Points the triangles at the corner's new row 8, leaving row 7 unreferenced. Once that
        // row is removed, 8 moves down to 7 and the original cube must reappear exactly.
        for (Eigen::Index i = 0; i < F.size(); ++i)
            if (F.data()[i] == 7)
                F.data()[i] = 8;
        const Sanitized s = sanitize(V, F);
        EXPECT_FALSE(s.result);
        EXPECT_EQ(V, cubeV);
        EXPECT_EQ(F, cubeF);
    }
    // Only the lowest triangle reversed: all the others are flipped to it.
    {
        Eigen::MatrixXd V = cubeV;
        Eigen::MatrixXi F = cubeF;
        // Swapping the first and last corner turns {0, 2, 3} into {3, 2, 0}. The other 11 of the
        // 12 triangles then disagree with it, hence the 11 in the log.
        std::swap(F(0, 0), F(0, 2));
        const Sanitized s = sanitize(V, F);
        EXPECT_FALSE(s.result);
        EXPECT_TRUE(s.log.join("|").contains("Found 11 flipped faces")) << s.log.join("|").toStdString();
        // In a consistently oriented mesh, neighbours run along their shared edge in opposite
        // directions, so no directed edge occurs twice. This checks agreement between triangles,
        // not that they face outward.
        EXPECT_EQ(meshcheck::analyse(lists(F), 8).repeatedDirectedEdges, 0);
    }
    // No triangles: logged, the later steps skipped, false.
    {
        Eigen::MatrixXd V = cubeV;
        Eigen::MatrixXi F(0, 3);
        const Sanitized s = sanitize(V, F);
        EXPECT_FALSE(s.result);
        EXPECT_TRUE(s.log.join("|").contains("Mesh has no triangles!"));
        // The manifold checks log a line whether they pass or fail, so the missing word shows that
        // they did not run.
        EXPECT_FALSE(s.log.join("|").contains("manifold"));
    }
}

// Counts the vertices and triangles after a cut. An edge crosses when its ends lie strictly on
// opposite sides, so touching the plane or lying in it must add nothing.
TEST(SplitEdgesAtPlane, CrossingCases)
{
    const Eigen::Vector3d origin(0, 0, 0), xAxis(1, 0, 0);
    struct Case
    {
        const char* name;
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        Eigen::Vector3d normal;
        long vertices, faces;
    };
    Eigen::MatrixXd one(3, 3);
    one << -1, 0, 0, 1, 0, 0, 0, 1, 0;  // vertex 2 lies on the plane x = 0
    Eigen::MatrixXd two(4, 3);
    // A square around the origin. Against normal (1, 1, 0) its corners give -2, 0, 2 and 0, so
    // just the diagonal 0-2 crosses: one new vertex, and both triangles are halved, making 5
    // vertices and 4 faces.
    two << -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0;
    Eigen::MatrixXd side(3, 3);
    side << 1, 0, 0, 2, 0, 0, 1, 1, 0;
    Case cases[] = {
        {"one side", side, faceMatrix({{0, 1, 2}}), xAxis, 3, 1},
        {"one vertex on the plane", one, faceMatrix({{0, 1, 2}}), xAxis, 4, 2},
        {"interior edge", two, faceMatrix({{0, 1, 2}, {0, 2, 3}}), Eigen::Vector3d(1, 1, 0), 5, 4},
        {"zero normal", two, faceMatrix({{0, 1, 2}, {0, 2, 3}}), Eigen::Vector3d::Zero(), 4, 2},
        {"edge in the plane", two, faceMatrix({{0, 1, 2}}), Eigen::Vector3d(0, 0, 1), 4, 1},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Eigen::MatrixXd V = c.V;
        Eigen::MatrixXi F = c.F;
        splitEdgesAtPlane(V, F, origin, c.normal);
        EXPECT_EQ(V.rows(), c.vertices);
        EXPECT_EQ(F.rows(), c.faces);
        EXPECT_EQ(V.topRows(c.V.rows()), c.V);  // old vertices keep rows and positions
    }
    // The interior split lands exactly on the crossing of the diagonal 0-2.
    Eigen::MatrixXd V = two;
    Eigen::MatrixXi F = faceMatrix({{0, 1, 2}, {0, 2, 3}});
    splitEdgesAtPlane(V, F, Eigen::Vector3d(0.5, 0.5, 0), Eigen::Vector3d(1, 1, 0));
    // Here x + y - 1 is -3, -1, 1 and -1 at the corners, so the diagonal crosses 3/4 of the way
    // along, at (0.5, 0.5). Edges 1-2 and 2-3 cross too, at (1, 0) and (0, 1), so the check also
    // expects the diagonal's point to be the first one appended, in row 4.
    EXPECT_NEAR((V.row(4) - Eigen::RowVector3d(0.5, 0.5, 0)).norm(), 0.0, 1e-12);

    // Index 5 is out of range for three vertices. The call must throw and leave the vertices as
    // they were.
    Eigen::MatrixXi bad = faceMatrix({{0, 1, 5}});
    Eigen::MatrixXd three = side;
    EXPECT_THROW(splitEdgesAtPlane(three, bad, origin, xAxis), std::runtime_error);
    EXPECT_EQ(three, side);
}

// Cuts a 24 x 24 grid obliquely and checks the whole result: same output for any tried thread
// count, still one sheet, same facing, same area, and no edge left to cut.
TEST(SplitEdgesAtPlane, NoEdgeCrossesAfterwardsAndOrientationIsKept)
{
    Eigen::MatrixXd V0;
    Eigen::MatrixXi F0;
    grid(24, V0, F0);
    const Eigen::Vector3d point(0.013, 0.2, 0), normal(1, 0.37, 0.05);
    Eigen::MatrixXd results[2];
    Eigen::MatrixXi faces[2];
    int run = 0;
    for (int threads : {1, 8})
    {
        // The limit lasts as long as this object, so it has to be declared inside the loop body,
        // ahead of the split.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        Eigen::MatrixXd V = V0;
        Eigen::MatrixXi F = F0;
        splitEdgesAtPlane(V, F, point, normal);
        results[run] = V;
        faces[run++] = F;
    }
    // Exact equality on purpose: vertex numbering and triangle order must not depend on how the
    // work was shared among threads.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(faces[0], faces[1]);
    const Eigen::MatrixXd& V = results[0];
    const Eigen::MatrixXi& F = faces[0];
    EXPECT_GT(F.rows(), F0.rows());
    const auto topology = meshcheck::analyse(lists(F), V.rows());
    // A sheet with one boundary and no holes has V - E + F = 1. A crack or a vertex duplicated
    // along the cut would change that.
    EXPECT_EQ(topology.euler(), 1);
    EXPECT_TRUE(topology.manifoldEdges());
    double area0 = 0, area = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
    {
        const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
        EXPECT_GT((b - a).cross(c - a).z(), 0.0) << f;
        area += 0.5 * (b - a).cross(c - a).norm();
        for (int k = 0; k < 3; ++k)
        {
            double t;
            Eigen::Vector3d x;
            EXPECT_FALSE(segmentCrossesPlane(V.row(F(f, k)), V.row(F(f, (k + 1) % 3)), point, normal, t, x));
        }
    }
    // Splitting a triangle leaves its pieces in its own plane, so the total area must match the
    // original up to rounding, hence the relative tolerance.
    for (Eigen::Index f = 0; f < F0.rows(); ++f)
    {
        const Eigen::Vector3d a = V0.row(F0(f, 0)), b = V0.row(F0(f, 1)), c = V0.row(F0(f, 2));
        area0 += 0.5 * (b - a).cross(c - a).norm();
    }
    EXPECT_NEAR(area, area0, 1e-9 * area0);
}

// Coordinates fifty orders of magnitude apart: a split point rounds off the
// plane, and the edges it starts must not count as crossing again, or the
// cut never ends. Every original edge is split at most once.
TEST(SplitEdgesAtPlane, EndsOnCoordinatesOfEveryMagnitude)
{
    // A fixed seed, so that a failing round can be repeated with the same C library.
    std::srand(7);
    auto uniform = [] { return double(std::rand()) / RAND_MAX; };
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE(round);
        const int vertices = 24;
        Eigen::MatrixXd V(vertices, 3);
        for (int v = 0; v < vertices; ++v)
            for (int k = 0; k < 3; ++k)
                V(v, k) = (uniform() < 0.5 ? -1.0 : 1.0) * std::pow(10.0, -19.0 + 50.0 * uniform());
        // Corners are drawn independently, so triangles may repeat a corner and edges may be
        // shared by many triangles. The split has to cope with both.
        Eigen::MatrixXi F(46, 3);
        for (int f = 0; f < F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
                F(f, k) = std::rand() % vertices;
        const Eigen::Vector3d normal(uniform() - 0.5, uniform() - 0.5, uniform() - 0.5);
        const Eigen::Vector3d point = V.row(std::rand() % vertices).transpose() * uniform();
        const Eigen::Index before = V.rows();
        splitEdgesAtPlane(V, F, point, normal.normalized());
        // 46 triangles have at most 138 distinct edges, and each may add one vertex. More would
        // mean that an edge made by a split was split again.
        EXPECT_LE(V.rows() - before, 46 * 3);
    }
}

TEST(MeshMatrixOps, AppendAndNormalize)
{
    Eigen::MatrixXd V(0, 3), more(3, 3);
    more << 0, 0, 0, 1, 0, 0, 0, 1, 0;
    Eigen::MatrixXi F(0, 3), moreF = faceMatrix({{0, 1, 2}});
    Eigen::VectorXd mask(0), moreMask(3);
    moreMask << 1, 2, 3;
    // The first append goes into empty matrices, so its indices stay as they are. The next one
    // starts after 3 vertices, which turns {2, 1, 0} into {5, 4, 3}.
    appendMeshWithMask(V, mask, F, more, moreMask, moreF);
    appendMesh(V, F, more, faceMatrix({{2, 1, 0}, {0, 1, 2}}));
    EXPECT_EQ(V.rows(), 6);
    EXPECT_EQ(lists(F), (std::vector<std::vector<long>>{{0, 1, 2}, {5, 4, 3}, {3, 4, 5}}));  // shifted by vertices
    EXPECT_EQ(mask.size(), 3);
    appendMesh(V, F, Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3));
    EXPECT_EQ(V.rows(), 6);

    // Values map to (x - min) / (max - min): 4 in {2, 4, 6} becomes 2 / 4 = 0.5. Equal values have
    // no range to divide by and must give zeros, and an empty vector stays empty.
    struct Case
    {
        std::vector<double> in, out;
    } cases[] = {{{2, 4, 6}, {0, 0.5, 1}}, {{-1, 3}, {0, 1}}, {{5, 5, 5}, {0, 0, 0}}, {{}, {}}};
    for (const Case& c : cases)
    {
        Eigen::VectorXd values = Eigen::Map<const Eigen::VectorXd>(c.in.data(), Eigen::Index(c.in.size()));
        normalizeToUnitRange(values);
        EXPECT_EQ(std::vector<double>(values.data(), values.data() + values.size()), c.out);
    }
}

// Spreads a tag outward from a key triangle, one ring of side neighbours at a time, and checks
// both the returned count and the triangles reached.
TEST(MeshMatrixOps, FaceTagsAroundKeyTriangles)
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    grid(4, V, F);  // 32 triangles; triangle 2j(4)+... in rows of 8
    // A second, unconnected copy.
    appendMesh(V, F, Eigen::MatrixXd(V), Eigen::MatrixXi(F));
    const int key = 7, value = 3;
    std::vector<int32_t> tags(size_t(F.rows()), 0);
    tags[10] = key;  // square (1, 1), lower triangle
    std::vector<int32_t> zeroRings = tags;
    zeroRings[20] = -1;
    // With no rings the key's neighbours stay 0, yet the triangle tagged -1 still gets the value
    // and is the one counted.
    EXPECT_EQ(clearFaceTagsAround(key, value, F, zeroRings, 0), 1);
    EXPECT_EQ(zeroRings[20], value);

    std::vector<int32_t> one = tags;
    EXPECT_EQ(clearFaceTagsAround(key, value, F, one, 1), 3);
    Eigen::MatrixXi TT;
    lcTriangleAdjacency(F, TT);
    // Compares the single ring with the adjacency table. Triangle 10 has a neighbour across each
    // of its three sides, which is the count of 3; the key keeps its own tag.
    for (int32_t t = 0; t < int32_t(tags.size()); ++t)
    {
        const bool across = TT(10, 0) == t || TT(10, 1) == t || TT(10, 2) == t;
        EXPECT_EQ(one[size_t(t)], t == 10 ? key : (across ? value : 0)) << t;
    }
    std::vector<int32_t> two = tags;
    const int reached = clearFaceTagsAround(key, value, F, two, 2);
    EXPECT_GT(reached, 3);
    for (size_t t = 32; t < two.size(); ++t)
        EXPECT_EQ(two[t], 0);  // the unconnected copy is untouched
}

TEST(MeshMatrixOps, FaceTagRingsReachTheirCountFromEitherEndOfAStrip)
{
    // A strip of six triangles, each sharing one side with the next.
    const int n = 6;
    // Odd triangles swap their first two corners to keep the strip's orientation: {0, 1, 2}, {2,
    // 1, 3}, {2, 3, 4}. Triangles two apart share a corner but no side, so a ring that grew across
    // corners would go too far.
    std::vector<std::array<int, 3>> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(i % 2 == 0 ? std::array<int, 3>{i, i + 1, i + 2}
                                  : std::array<int, 3>{i + 1, i, i + 2});
    const Eigen::MatrixXi F = faceMatrix(rows);
    const int key = 7, value = 3;
    // Growing from both ends follows the triangle order once upward and once downward. A pass that
    // let tags set in this ring spread further within the same ring would overshoot in one of
    // them.
    for (const int keyIndex : {0, n - 1})
        for (int rings = 0; rings <= n + 1; ++rings)
        {
            std::vector<int32_t> tags(size_t(n), 0);
            tags[size_t(keyIndex)] = key;
            // One more triangle per ring until the other five are used up; rings beyond that add
            // nothing and must do no harm.
            const int expected = std::min(rings, n - 1);
            EXPECT_EQ(clearFaceTagsAround(key, value, F, tags, rings), expected)
                << "key " << keyIndex << " rings " << rings;
            for (int t = 0; t < n; ++t)
            {
                const int steps = std::abs(t - keyIndex);
                const int want = t == keyIndex ? key : (steps <= rings ? value : 0);
                EXPECT_EQ(tags[size_t(t)], want) << "key " << keyIndex << " rings " << rings << " t " << t;
            }
        }
}

TEST(MeshMatrixOps, AdjacencyNormalsAndMerging)
{
    // Three triangles on edge 0-1: each points to the next on the edge, cyclically.
    Eigen::MatrixXi F = faceMatrix({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {2, 1, 5}});
    Eigen::MatrixXi TT;
    lcTriangleAdjacency(F, TT);
    // TT(f, k) is the triangle across the side from corner k to corner k + 1, or -1 at a boundary
    // such as side 1-5 of the last triangle.
    EXPECT_EQ(TT(0, 0), 1);
    EXPECT_EQ(TT(1, 0), 2);
    EXPECT_EQ(TT(2, 0), 0);
    EXPECT_EQ(TT(0, 1), 3);
    EXPECT_EQ(TT(3, 0), 0);
    EXPECT_EQ(TT(3, 1), -1);

    Eigen::MatrixXd V(5, 3);
    V << 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 7, 7, 7;
    Eigen::MatrixXi G = faceMatrix({{0, 1, 2}, {0, 3, 1}, {0, 0, 1}});
    Eigen::MatrixXd FN, N;
    lcPerFaceNormals(V, G, FN);
    EXPECT_EQ(FN.row(0), Eigen::RowVector3d(0, 0, 1));
    // The triangle {0, 0, 1} has no area. It must get a zero normal rather than NaN, which would
    // spread into the normals of its vertices.
    EXPECT_EQ(FN.row(2), Eigen::RowVector3d::Zero());
    lcPerVertexNormals(V, G, FN, N);
    // Vertex 0: areas 2 (+z) and 1 (+y) weigh the sum.
    EXPECT_NEAR((N.row(0) - Eigen::RowVector3d(0, 1, 2).normalized()).norm(), 0.0, 1e-12);
    // Vertex 4 belongs to no triangle, so its sum is zero and must not be divided by its length.
    EXPECT_EQ(N.row(4), Eigen::RowVector3d::Zero());

    const float xyz[] = {0, 0, 0, -0.0f, 0, 0, 1, 2, 3, std::nextafter(1.0f, 2.0f), 2, 3, 1, 2, 3};
    std::vector<float> unique;
    std::vector<int32_t> map;
    lcMergeExactDuplicates(xyz, 5, unique, map);
    // Points are numbered in order of first appearance. -0 equals 0 and merges with point 0, the
    // next float above 1 stays separate, and the last point matches the third, giving 3 unique
    // points or 9 floats.
    EXPECT_EQ(map, (std::vector<int32_t>{0, 0, 1, 2, 1}));
    EXPECT_EQ(unique.size(), 9u);
}

TEST(MeshBVH, BuildsOverTheCopiesAndAnswersRays)
{
    // The record can be neither copied nor moved, so it stays at the address buildMeshBVH was
    // given.
    static_assert(!std::is_copy_constructible_v<MeshBVH> && !std::is_move_constructible_v<MeshBVH>);
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    grid(8, V, F);
    auto record = std::make_unique<MeshBVH>();
    buildMeshBVH(record.get(), V, F);
    ASSERT_NE(record->bvh, nullptr);
    // The record stores one triangle or vertex per column, while the input matrices use one per
    // row.
    EXPECT_EQ(record->faces.cols(), F.rows());
    EXPECT_EQ(record->normals.cols(), V.rows());
    // Starts well above the sheet, whose height stays within 0.1 of zero, and points straight down
    // inside its square, so it must hit.
    Ray ray(Eigen::Vector3f(0.1f, 0.2f, 5.0f), Eigen::Vector3f(0, 0, -1));
    uint32_t face;
    float t, u, v;
    EXPECT_TRUE(record->bvh->ray_intersect(ray, face, t, u, v));
    destroyMeshBVH(record.get());
    EXPECT_EQ(record->bvh, nullptr);

    // All triangles degenerate: zero normals, and an unused vertex too.
    Eigen::MatrixXd flat(4, 3);
    flat << 0, 0, 0, 1, 0, 0, 2, 0, 0, 5, 5, 5;
    // Builds into the record just destroyed, so destroyMeshBVH has to leave it fit for reuse.
    buildMeshBVH(record.get(), flat, faceMatrix({{0, 1, 2}}));
    // Three points on a line give no normal direction. An exact zero also rules out NaN, which
    // compares unequal to everything.
    EXPECT_EQ(record->normals.norm(), 0.0f);
    destroyMeshBVH(record.get());
}
