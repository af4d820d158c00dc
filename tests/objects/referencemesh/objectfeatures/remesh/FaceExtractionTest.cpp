// Hole filling, face extraction on hand-made graphs, the pure-quad
// subdivision, smoothing and the removal of non-manifold faces.

#include "objects/referencemesh/objectfeatures/remesh/FaceExtraction.h"

#include "RemeshFixtures.h"
#include "spatial/BVH.h"
#include "spatial/MeshStats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace remeshtest;
using Eigen::Vector3f;

namespace
{

// A builder holding a regular n-gon in z = 0 (counter-clockwise), normals up.
FaceBuilder polygonBuilder(int mode, size_t n)
{
    FaceBuilder b;
    b.position_symmetry = mode;
    for (size_t i = 0; i < n; ++i)
    {
        const float a = float(2.0 * M_PI * double(i) / double(n));
        b.add_vertex(Vector3f(std::cos(a), std::sin(a), 0), Vector3f::UnitZ());
    }
    return b;
}

Cycle cycleOf(size_t n)
{
    Cycle c;
    for (size_t i = 0; i < n; ++i)
        c.emplace_back(uint32_t(i), 0u);
    return c;
}

std::vector<uint32_t> column(const FaceBuilder& b, uint32_t f)
{
    std::vector<uint32_t> c;
    for (int k = 0; k < b.position_symmetry; ++k)
        c.push_back(b.F(k, f));
    return c;
}

} // namespace

TEST(FillHole, ConsequenceTable)
{
    struct Case
    {
        int mode;
        size_t length;
        uint32_t quads, triangles;  // faces by kind (a fan triangle counts as triangle)
        bool centre;
    } cases[] = {
        {3, 3, 0, 1, false}, {3, 4, 0, 2, false}, {3, 6, 0, 4, false}, {3, 8, 0, 6, false},
        {4, 4, 1, 0, false}, {4, 3, 0, 3, true},  {4, 5, 0, 5, true},  {4, 6, 2, 0, false},
        {4, 7, 1, 5, true},  {4, 8, 3, 0, false},
    };
    for (const Case& c : cases)
    {
        FaceBuilder b = polygonBuilder(c.mode, c.length);
        Cycle cycle = cycleOf(c.length);
        std::vector<uint32_t> fan;
        fill_hole(b, fan, cycle);
        uint32_t quads = 0, triangles = 0;
        for (uint32_t f = 0; f < b.nF; ++f)
            (c.mode == 4 && b.F(2, f) != b.F(3, f) ? quads : triangles)++;
        EXPECT_EQ(quads, c.quads) << c.mode << "/" << c.length;
        EXPECT_EQ(triangles, c.triangles) << c.mode << "/" << c.length;
        EXPECT_EQ(b.nV, uint32_t(c.length + (c.centre ? 1 : 0))) << c.mode << "/" << c.length;
        EXPECT_EQ(fan.size(), c.centre ? size_t(c.length == 7 ? 5 : c.length) : 0u);
    }
}

TEST(FillHole, EdgeCases)
{
    {
        // Equal costs everywhere: the cut starts at position 0.
        FaceBuilder b = polygonBuilder(4, 6);
        Cycle cycle = cycleOf(6);
        std::vector<uint32_t> fan;
        fill_hole(b, fan, cycle);
        ASSERT_EQ(b.nF, 2u);
        EXPECT_EQ(column(b, 0), (std::vector<uint32_t>{0, 1, 2, 3}));
        EXPECT_EQ(column(b, 1), (std::vector<uint32_t>{0, 3, 4, 5}));
    }
    {
        // A 5-cycle: the fan in ring order around the new centre 5.
        FaceBuilder b = polygonBuilder(4, 5);
        Cycle cycle = cycleOf(5);
        std::vector<uint32_t> fan;
        fill_hole(b, fan, cycle);
        EXPECT_EQ(fan, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
        for (uint32_t f = 0; f < 5; ++f)
            EXPECT_EQ(column(b, f), (std::vector<uint32_t>{f, (f + 1) % 5, 5, 5}));
        EXPECT_TRUE(Vector3f(b.positions.col(5)).isZero(1e-6f));
        EXPECT_EQ(Vector3f(b.normals.col(5)), Vector3f::UnitZ());
    }
    {
        // Opposite normals sum to zero: the centre takes the cycle's own
        // (Newell) normal instead of NaN.
        FaceBuilder b = polygonBuilder(4, 3);
        b.normals.col(0) = -Vector3f::UnitZ();
        b.normals.col(1) = Vector3f::UnitZ();
        b.normals.col(2) = Vector3f::Zero();
        Cycle cycle = cycleOf(3);
        std::vector<uint32_t> fan;
        fill_hole(b, fan, cycle);
        EXPECT_TRUE(Vector3f(b.normals.col(3)).isApprox(Vector3f::UnitZ()));
    }
    {
        // Two vertices: nothing; a coincident corner (zero vectors, NaN
        // angles) still cuts from position 0.
        FaceBuilder b = polygonBuilder(4, 2);
        Cycle cycle = cycleOf(2);
        std::vector<uint32_t> fan;
        fill_hole(b, fan, cycle);
        EXPECT_EQ(b.nF, 0u);
        EXPECT_EQ(b.nV, 2u);
        FaceBuilder d = polygonBuilder(4, 6);
        for (uint32_t v = 0; v < 6; ++v)
            d.positions.col(v).setZero();
        Cycle six = cycleOf(6);
        fill_hole(d, fan, six);
        ASSERT_EQ(d.nF, 2u);
        EXPECT_EQ(column(d, 0), (std::vector<uint32_t>{0, 1, 2, 3}));
    }
    {
        FaceBuilder b = polygonBuilder(5, 4);
        Cycle cycle = cycleOf(4);
        std::vector<uint32_t> fan;
        EXPECT_THROW(
            {
                try
                {
                    fill_hole(b, fan, cycle);
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_STREQ(e.what(), "Internal error in fill_hole");
                    throw;
                }
            },
            std::runtime_error);
    }
}

namespace
{

struct Faces
{
    MatrixXu F;
    Eigen::MatrixXf P, N, Nf;
    std::string log;
};

// A graph of the given vertices and undirected edges, sorted clockwise
// about +z, through extract_faces.
Faces facesOf(const std::vector<Vector3f>& points,
              const std::vector<std::pair<uint32_t, uint32_t>>& edges, int posy, bool fill,
              bool pure_quad = false, int smoothing = 0, std::set<uint32_t> creases = {})
{
    GraphAdjacency adj(points.size());
    Faces r;
    r.P.resize(3, Eigen::Index(points.size()));
    r.N.resize(3, Eigen::Index(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
    {
        r.P.col(Eigen::Index(i)) = points[i];
        r.N.col(Eigen::Index(i)) = Vector3f::UnitZ();
    }
    for (const auto& e : edges)
    {
        adj[e.first].emplace_back(e.second);
        adj[e.second].emplace_back(e.first);
    }
    orient_graph_edges(adj, r.P, r.N);
    ProgressCallback cb = [&r](const std::string& t, float) { r.log += t; };
    extract_faces(adj, r.P, r.N, r.Nf, r.F, posy, 1.0f, creases, fill, pure_quad, nullptr,
                  smoothing, cb);
    return r;
}

void grid(int cells, std::vector<Vector3f>& points, std::vector<std::pair<uint32_t, uint32_t>>& edges)
{
    const int w = cells + 1;
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
        {
            points.emplace_back(float(x), float(y), 0.0f);
            if (x + 1 < w)
                edges.emplace_back(uint32_t(y * w + x), uint32_t(y * w + x + 1));
            if (y + 1 < w)
                edges.emplace_back(uint32_t(y * w + x), uint32_t((y + 1) * w + x));
        }
}

std::vector<Vector3f> ring(size_t n)
{
    std::vector<Vector3f> p;
    for (size_t i = 0; i < n; ++i)
    {
        const float a = float(2.0 * M_PI * double(i) / double(n));
        p.emplace_back(std::cos(a), std::sin(a), 0.0f);
    }
    return p;
}

std::vector<std::pair<uint32_t, uint32_t>> cycleEdges(uint32_t n)
{
    std::vector<std::pair<uint32_t, uint32_t>> e;
    for (uint32_t i = 0; i < n; ++i)
        e.emplace_back(i, (i + 1) % n);
    return e;
}

} // namespace

TEST(ExtractFaces, GridPatchLoneQuadAndLongCycle)
{
    {
        std::vector<Vector3f> p;
        std::vector<std::pair<uint32_t, uint32_t>> e;
        grid(3, p, e);
        Faces r = facesOf(p, e, 4, true);
        EXPECT_EQ(r.F.cols(), 9);
        EXPECT_NE(r.log.find("Step 7: Extracting faces .. done. (9 faces"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("Not trying to fill a hole of degree 12\n"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("Intermediate mesh statistics: degree 4: 9 faces\n"), std::string::npos);
        EXPECT_EQ(r.P.cols(), 16);
        // Every face normal points up, like the graph normals.
        for (Eigen::Index f = 0; f < r.Nf.cols(); ++f)
            EXPECT_GT(r.Nf(2, f), 0.99f);
    }
    {
        Faces r = facesOf({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)},
                          cycleEdges(4), 4, true);
        EXPECT_NE(r.log.find("done. (2 faces"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("Faces reduced from 2 -> 1"), std::string::npos) << r.log;
    }
    {
        Faces r = facesOf(ring(9), cycleEdges(9), 4, true);
        EXPECT_NE(r.log.find("done. (0 faces"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("Intermediate mesh statistics: \n"), std::string::npos) << r.log;
        Faces off = facesOf(ring(9), cycleEdges(9), 4, false);
        EXPECT_EQ(off.log.find("Step 8"), std::string::npos);
    }
    {
        // A 5-cycle in quad mode becomes a fan (counted once per direction).
        Faces r = facesOf(ring(5), cycleEdges(5), 4, true);
        EXPECT_NE(r.log.find("degree 5: 2 faces"), std::string::npos) << r.log;
    }
}

// One-link vertices (spurs) inside a cell and off the outer border: every
// walk into one is abandoned, so no face takes a spur, and the cells and the
// border around them come out as without the spurs.
TEST(ExtractFaces, OneLinkVerticesBelongToNoFace)
{
    std::vector<Vector3f> p;
    std::vector<std::pair<uint32_t, uint32_t>> e;
    grid(3, p, e);
    const std::vector<Vector3f> spurs{Vector3f(1.3f, 1.3f, 0.0f), Vector3f(-0.5f, -0.4f, 0.0f)};
    p.push_back(spurs[0]);
    e.emplace_back(5, 16);  // into the middle cell
    p.push_back(spurs[1]);
    e.emplace_back(0, 17);  // outwards from a corner
    Faces r = facesOf(p, e, 4, true);
    EXPECT_EQ(r.F.cols(), 9);
    EXPECT_NE(r.log.find("Step 7: Extracting faces .. done. (9 faces"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Not trying to fill a hole of degree 12\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Intermediate mesh statistics: degree 4: 9 faces\n"), std::string::npos) << r.log;
    for (Eigen::Index f = 0; f < r.F.cols(); ++f)
        for (Eigen::Index k = 0; k < r.F.rows(); ++k)
            for (const Vector3f& spur : spurs)
                EXPECT_FALSE(Vector3f(r.P.col(r.F(k, f))).isApprox(spur)) << "face " << f;
}

TEST(ExtractFaces, HoleWalkEndsOnListsNamingANeighbourTwice)
{
    // A grid whose border vertex lists a neighbour twice, as a cleanup merge
    // can leave: Step 8 must still end.
    std::vector<Vector3f> p;
    std::vector<std::pair<uint32_t, uint32_t>> e;
    grid(2, p, e);
    e.emplace_back(0, 1);
    Faces r = facesOf(p, e, 4, true);
    EXPECT_NE(r.log.find("Step 8: Filling holes .. done."), std::string::npos) << r.log;
}

namespace
{

// Columns whose corners repeat, a triangle's (a, b, c, c) layout aside.
int repeatedCornerFaces(const MatrixXu& F)
{
    int repeated = 0;
    for (Eigen::Index f = 0; f < F.cols(); ++f)
    {
        std::vector<uint32_t> corners;
        for (Eigen::Index k = 0; k < F.rows(); ++k)
            corners.push_back(F(k, f));
        if (F.rows() == 4 && corners[2] == corners[3])
            corners.pop_back();
        repeated += std::set<uint32_t>(corners.begin(), corners.end()).size() != corners.size();
    }
    return repeated;
}

} // namespace

// A merge of the cleanup leaves a neighbour twice in a list. Where the
// vertex normal is sound, both entries sort side by side: a 3 x 3 cell grid
// with one more vertex m beside vertex 5, linked to 5 and 6, has 5 merged
// into m and 6 naming m twice, and still gives its nine cells, each edge
// inside shared by two of them.
TEST(ExtractFaces, NeighbourNamedTwiceByACleanupMerge)
{
    std::vector<Vector3f> p;
    std::vector<std::pair<uint32_t, uint32_t>> e;
    grid(3, p, e);
    const uint32_t m = uint32_t(p.size());
    p.emplace_back(1.1f, 1.05f, 0.0f);
    e.emplace_back(5, m);
    e.emplace_back(6, m);
    GraphAdjacency adj(p.size());
    Eigen::MatrixXf P(3, Eigen::Index(p.size())), N(3, Eigen::Index(p.size())), Nf;
    for (size_t i = 0; i < p.size(); ++i)
    {
        P.col(Eigen::Index(i)) = p[i];
        N.col(Eigen::Index(i)) = Vector3f::UnitZ();
    }
    for (const auto& link : e)
    {
        adj[link.first].emplace_back(link.second);
        adj[link.second].emplace_back(link.first);
    }
    std::set<uint32_t> creases;
    LapTimer timer;
    snap_and_prune_graph(adj, P, N, creases, 1.0f, 4, timer);
    ASSERT_TRUE(adj[5].empty());
    ASSERT_EQ(std::count_if(adj[6].begin(), adj[6].end(), [m](const TaggedLink& l) { return l.id == m; }),
              2);
    orient_graph_edges(adj, P, N);
    std::string log;
    ProgressCallback cb = [&log](const std::string& t, float) { log += t; };
    MatrixXu F;
    extract_faces(adj, P, N, Nf, F, 4, 1.0f, creases, true, false, nullptr, 0, cb);

    ASSERT_EQ(F.cols(), 9) << log;
    EXPECT_EQ(repeatedCornerFaces(F), 0) << log;
    std::map<std::pair<uint32_t, uint32_t>, int> edgeFaces;
    for (Eigen::Index f = 0; f < F.cols(); ++f)
        for (Eigen::Index k = 0; k < 4; ++k)
            ++edgeFaces[std::minmax(F(k, f), F((k + 1) % 4, f))];
    int inner = 0, border = 0;
    for (const auto& entry : edgeFaces)
    {
        EXPECT_LE(entry.second, 2);
        (entry.second == 2 ? inner : border) += 1;
    }
    EXPECT_EQ(inner, 12) << log;
    EXPECT_EQ(border, 12) << log;
    EXPECT_NE(log.find("Intermediate mesh statistics: degree 4: 9 faces\n"), std::string::npos) << log;
}

TEST(PureQuadSubdivision, FaceCountsAndSharedMidpoints)
{
    // 3 x 3 grid: 36 quads; 16 corners + 9 centres + 24 edge midpoints.
    std::vector<Vector3f> p;
    std::vector<std::pair<uint32_t, uint32_t>> e;
    grid(3, p, e);
    Faces r = facesOf(p, e, 4, true, true);
    EXPECT_EQ(r.F.cols(), 36);
    EXPECT_EQ(r.P.cols(), 49);
    for (Eigen::Index f = 0; f < r.F.cols(); ++f)
        EXPECT_NE(r.F(2, f), r.F(3, f));
    const meshcheck::Topology t = meshcheck::analyseFlat(flat(r.F), 4, long(r.P.cols()));
    EXPECT_TRUE(t.manifoldEdges());
    EXPECT_EQ(t.euler(), 1);

    // A quad and a 5-fan sharing the edge 0-1: 4 + 5 faces, the shared
    // edge's midpoint made once.
    FaceBuilder b;
    b.position_symmetry = 4;
    const std::vector<Vector3f> pts{Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, -1, 0),
                                    Vector3f(0, -1, 0), Vector3f(1.3f, 0.8f, 0),
                                    Vector3f(0.5f, 1.3f, 0), Vector3f(-0.3f, 0.8f, 0),
                                    Vector3f(0.5f, 0.5f, 0)};
    for (const Vector3f& v : pts)
        b.add_vertex(v, Vector3f::UnitZ());
    auto face = [&](uint32_t a, uint32_t c, uint32_t d, uint32_t g) {
        const uint32_t f = b.add_face();
        b.F.col(f) << a, c, d, g;
        return f;
    };
    face(1, 0, 3, 2);
    std::vector<uint32_t> fan{face(0, 1, 7, 7), face(1, 4, 7, 7), face(4, 5, 7, 7),
                              face(5, 6, 7, 7), face(6, 0, 7, 7)};
    std::set<uint32_t> creases{0, 1, 2, 3};
    subdivide_to_pure_quads(b, creases, {fan});
    EXPECT_EQ(b.nF, 9u);
    // 8 + quad centre + 4 quad edges + 5 ring edges - 1 shared.
    EXPECT_EQ(b.nV, 8u + 1u + 4u + 5u - 1u);
    for (uint32_t f = 0; f < b.nF; ++f)
        EXPECT_NE(b.F(2, f), b.F(3, f));
    EXPECT_TRUE(creases.count(8)) << "the centre of a quad of crease corners";
    EXPECT_EQ(creases.size(), 4u + 1u + 4u) << "midpoints of crease edges join too";
}

// Corner normals that cancel (as a cleanup merge can leave them): the
// quad's centre takes the quad's own (Newell) normal and every edge midpoint
// a unit normal, never NaN.
TEST(PureQuadSubdivision, CancellingNormalsGiveUnitNormals)
{
    FaceBuilder b;
    b.position_symmetry = 4;
    const Vector3f corners[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)};
    for (int k = 0; k < 4; ++k)
        b.add_vertex(corners[k], Vector3f(0, 0, k % 2 ? -1.0f : 1.0f));
    const uint32_t f = b.add_face();
    b.F.col(f) << 0, 1, 2, 3;
    std::set<uint32_t> creases;
    subdivide_to_pure_quads(b, creases, {});
    ASSERT_EQ(b.nV, 4u + 1u + 4u);
    for (uint32_t v = 4; v < b.nV; ++v)
    {
        const Vector3f n = b.normals.col(v);
        ASSERT_TRUE(n.allFinite()) << v;
        EXPECT_NEAR(n.norm(), 1.0f, 1e-5f) << v;
    }
    EXPECT_TRUE(Vector3f(b.normals.col(4)).isApprox(Vector3f::UnitZ())) << "the centre";
}

TEST(Smoothing, FreeVerticesAverageCreasesAndFanCentresStay)
{
    // A 2 x 2 grid with the middle vertex displaced; no BVH.
    FaceBuilder b;
    b.position_symmetry = 4;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            b.add_vertex(Vector3f(float(x), float(y), 0), Vector3f::UnitZ());
    b.positions.col(4) << 1.3f, 0.8f, 0.2f;
    auto face = [&](uint32_t a, uint32_t c, uint32_t d, uint32_t g) {
        const uint32_t f = b.add_face();
        b.F.col(f) << a, c, d, g;
    };
    face(0, 1, 4, 3);
    face(1, 2, 5, 4);
    face(3, 4, 7, 6);
    face(4, 5, 8, 7);
    const uint32_t centre = b.add_vertex(Vector3f(5, 5, 5), Vector3f::UnitX());
    face(2, 8, centre, centre);  // a fan triangle registers only its outline edge
    b.trim();
    const Eigen::MatrixXf before = b.positions;
    smooth_and_reproject(b, {0, 1, 2, 3, 5, 6, 7, 8}, false, nullptr, 1.0f, 3);
    EXPECT_TRUE(Vector3f(b.positions.col(4)).isApprox(Vector3f(1, 1, 0)));
    EXPECT_TRUE(b.positions.leftCols(4) == before.leftCols(4));
    EXPECT_EQ(Vector3f(b.positions.col(centre)), Vector3f(5, 5, 5));
    EXPECT_EQ(Vector3f(b.normals.col(centre)), Vector3f::UnitX());
    EXPECT_NEAR(std::abs(b.normals(2, 4)), 1.0f, 1e-5f);
    EXPECT_THROW(smooth_and_reproject(b, {}, true, nullptr, 1.0f, 1), std::runtime_error);
}

TEST(Smoothing, ReprojectionAlongTheFittedNormalWithinHalfTheScale)
{
    // The free middle vertex of a 2 x 2 grid whose fixed border floats at
    // z = 0.25 averages to (1, 1, 0.25) with fitted normal +z; the input
    // surface is made of horizontal planes. The rays reach scale / 2 each
    // way; a miss leaves the vertex at the average.
    struct Case
    {
        const char* what;
        std::vector<float> planes;
        float scale, z;
    };
    const Case cases[] = {
        {"a plane below within reach", {0.0f}, 1.0f, 0.0f},
        {"a plane above within reach", {0.5f}, 1.0f, 0.5f},
        {"the nearer of two planes", {0.0625f, 0.375f}, 1.0f, 0.375f},
        {"a tie goes along minus the normal", {0.0f, 0.5f}, 1.0f, 0.0f},
        {"a plane beyond half the scale", {0.0f}, 0.4f, 0.25f},
        // A hit at distance 0 is a hit: the average already on the surface
        // stays, rather than jumping to the nearby sheet of a thin part.
        {"an average on the surface stays there", {0.25f, 0.0f}, 1.0f, 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MatrixXu F(3, 2 * c.planes.size());
        Eigen::MatrixXf V(3, 4 * c.planes.size());
        for (size_t k = 0; k < c.planes.size(); ++k)
        {
            const float z = c.planes[k];
            V.middleCols(Eigen::Index(4 * k), 4) << -5, 5, 5, -5, -5, -5, 5, 5, z, z, z, z;
            const uint32_t o = uint32_t(4 * k);
            F.middleCols(Eigen::Index(2 * k), 2) << o, o, o + 1, o + 2, o + 2, o + 3;
        }
        const Eigen::MatrixXf N = Eigen::MatrixXf::Zero(3, V.cols());
        BVH bvh(F, V, N, compute_mesh_stats(F, V, true));
        bvh.build();

        FaceBuilder b;
        b.position_symmetry = 4;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                b.add_vertex(Vector3f(float(x), float(y), 0.25f), Vector3f::UnitZ());
        b.positions.col(4) << 1.3f, 0.8f, 0.1f;
        for (const std::array<uint32_t, 4>& q : {std::array<uint32_t, 4>{0, 1, 4, 3}, {1, 2, 5, 4},
                                                 {3, 4, 7, 6}, {4, 5, 8, 7}})
            b.F.col(b.add_face()) << q[0], q[1], q[2], q[3];
        b.trim();
        smooth_and_reproject(b, {0, 1, 2, 3, 5, 6, 7, 8}, false, &bvh, c.scale, 1);
        EXPECT_EQ(Vector3f(b.positions.col(4)), Vector3f(1, 1, c.z));
        EXPECT_EQ(Vector3f(b.normals.col(4)), Vector3f::UnitZ());
    }
}

// A cube whose top face is split by a vertex of valence 2 joined to two
// opposite corners: a closed manifold quad mesh in which two quads share a
// diagonal. A second copy of a quad over the same corners (a lone quad
// closed from behind) is the duplicate that goes.
TEST(RemoveNonmanifold, QuadsSharingADiagonalStayADuplicateQuadGoes)
{
    Eigen::MatrixXf V(3, 9);
    V << 0, 1, 1, 0, 0, 1, 1, 0, 0.5f,
         0, 0, 1, 1, 0, 0, 1, 1, 0.5f,
         0, 0, 0, 0, 1, 1, 1, 1, 1;
    MatrixXu cube(4, 7);
    cube << 0, 0, 1, 2, 3, 4, 6,
            3, 1, 2, 3, 0, 5, 7,
            2, 5, 6, 7, 4, 6, 4,
            1, 4, 5, 6, 7, 8, 8;
    std::string log;
    ProgressCallback cb = [&log](const std::string& t, float) { log += t; };
    MatrixXu F = cube;
    Eigen::MatrixXf Nf = Eigen::MatrixXf::Zero(3, F.cols());
    remove_nonmanifold(F, V, Nf, cb);
    EXPECT_TRUE(F == cube);
    EXPECT_TRUE(log.empty()) << log;

    MatrixXu twice(4, 2);
    twice << 0, 0,
             1, 3,
             2, 2,
             3, 1;
    Eigen::MatrixXf N2 = Eigen::MatrixXf::Zero(3, 2);
    remove_nonmanifold(twice, V, N2, cb);
    ASSERT_EQ(twice.cols(), 1);
    EXPECT_EQ(twice(1, 0), 1u);
    EXPECT_NE(log.find("Non-manifold elements:  vertices=0, edges=1\n"), std::string::npos) << log;
}

TEST(RemoveNonmanifold, ClosedMeshUnchangedBowTieLosesItsFaces)
{
    const MatrixMesh octa = octahedron();
    MatrixXu F = octa.F;
    Eigen::MatrixXf Nf = Eigen::MatrixXf::Zero(3, F.cols());
    std::string log;
    ProgressCallback cb = [&log](const std::string& t, float) { log += t; };
    remove_nonmanifold(F, octa.V, Nf, cb);
    EXPECT_TRUE(F == octa.F);
    EXPECT_TRUE(log.empty());

    // Two triangles touching at vertex 0 only.
    MatrixXu bow(3, 2);
    bow << 0, 0, 1, 3, 2, 4;
    Eigen::MatrixXf V = Eigen::MatrixXf::Zero(3, 5);
    Eigen::MatrixXf N2 = Eigen::MatrixXf::Zero(3, 2);
    remove_nonmanifold(bow, V, N2, cb);
    EXPECT_EQ(bow.cols(), 0);
    EXPECT_EQ(N2.cols(), 0);
    EXPECT_NE(log.find("Non-manifold elements:  vertices=1, edges=0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Faces reduced from 2 -> 0\n"), std::string::npos) << log;
}

namespace
{

// The six outward quads of a cube whose corners 0-3 go round the bottom
// and 4-7 round the top, named by `id`.
void addCube(std::vector<std::array<uint32_t, 4>>& faces, const std::array<uint32_t, 8>& id)
{
    const uint32_t q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                              {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& f : q)
        faces.push_back({id[f[0]], id[f[1]], id[f[2]], id[f[3]]});
}

// A torus whose tube is pinched to one vertex: a single closed piece.
// Rings 1 to rings-1 of `ring` vertices; ring 0 is the pinched vertex
// (index 0), so its two fans of triangles lie on the same piece.
MatrixMesh pinchedTorus(uint32_t rings, uint32_t ring)
{
    std::vector<std::array<float, 3>> v{{2, 0, 0}};
    for (uint32_t r = 1; r < rings; ++r)
        for (uint32_t s = 0; s < ring; ++s)
        {
            const double t = 2.0 * M_PI * r / rings, u = 2.0 * M_PI * s / ring;
            const double radius = 2.0 + 0.5 * std::cos(u);
            v.push_back({float(radius * std::cos(t)), float(0.5 * std::sin(u)), float(radius * std::sin(t))});
        }
    auto id = [&](uint32_t r, uint32_t s) { return r % rings == 0 ? 0u : 1 + (r - 1) * ring + s % ring; };
    std::vector<std::array<uint32_t, 3>> f;
    for (uint32_t r = 0; r < rings; ++r)
        for (uint32_t s = 0; s < ring; ++s)
            for (const std::array<uint32_t, 3>& t :
                 {std::array<uint32_t, 3>{id(r, s), id(r + 1, s), id(r + 1, s + 1)},
                  std::array<uint32_t, 3>{id(r, s), id(r + 1, s + 1), id(r, s + 1)}})
                if (t[0] != t[1] && t[1] != t[2] && t[2] != t[0])
                    f.push_back(t);
    return make(v, f);
}

} // namespace

// The faces around a pinched vertex are dropped and the holes that opens
// closed again with faces of the mode, leaving a closed, manifold surface
// without a pinch. Where the pinch was all that held two closed surfaces
// together, a tube joins their holes: one piece, Euler characteristic 2.
// Two holes of one piece are filled apiece, without adding a handle. A
// hole that runs into a border that was there before stays open.
TEST(ClosePinchHoles, ClosedSurfacesTouchingAtAVertexStayClosed)
{
    // Quads: unit cubes at the origin and at (1, 1, 1) sharing the corner
    // (1, 1, 1), vertex 6 of both.
    Eigen::MatrixXf cubesV(3, 15);
    std::vector<std::array<uint32_t, 4>> cubeFaces;
    for (uint32_t i = 0; i < 8; ++i)
    {
        const Vector3f p(float((i & 1) ^ ((i >> 1) & 1)), float((i >> 1) & 1), float(i >> 2));
        cubesV.col(i) = p;
        if (i != 0)
            cubesV.col(7 + i) = p + Vector3f::Ones();
    }
    addCube(cubeFaces, {0, 1, 2, 3, 4, 5, 6, 7});
    addCube(cubeFaces, {6, 8, 9, 10, 11, 12, 13, 14});
    MatrixXu cubes(4, Eigen::Index(cubeFaces.size()));
    for (size_t f = 0; f < cubeFaces.size(); ++f)
        for (int k = 0; k < 4; ++k)
            cubes(k, Eigen::Index(f)) = cubeFaces[f][size_t(k)];
    MatrixXu cubesOpen = cubes.rightCols(11);  // the first cube without its bottom

    // Quads of unequal loops: the first cube under a closed pillow of eight
    // quads whose lower apex (valence 4) is the cube's corner 6, so the
    // holes have 6 and 8 edges.
    Eigen::MatrixXf pillowV(3, 17);
    pillowV.leftCols(8) = cubesV.leftCols(8);
    for (uint32_t k = 0; k < 8; ++k)
    {
        const float a = float(M_PI / 4.0 * k), r = k % 2 ? 1.0f : 1.4f;
        pillowV.col(8 + k) = Vector3f(1 + r * std::cos(a), 1 + r * std::sin(a), 1.5f);
    }
    pillowV.col(16) = Vector3f(1, 1, 2);
    std::vector<std::array<uint32_t, 4>> pillowFaces;
    addCube(pillowFaces, {0, 1, 2, 3, 4, 5, 6, 7});
    for (uint32_t i = 0; i < 4; ++i)
    {
        const uint32_t r1 = 8 + (2 * i + 1) % 8, r2 = 8 + (2 * i + 2) % 8, r3 = 8 + (2 * i + 3) % 8;
        pillowFaces.push_back({6, r1, r2, r3});
        pillowFaces.push_back({16, r3, r2, r1});
    }
    MatrixXu pillow(4, Eigen::Index(pillowFaces.size()));
    for (size_t f = 0; f < pillowFaces.size(); ++f)
        for (int k = 0; k < 4; ++k)
            pillow(k, Eigen::Index(f)) = pillowFaces[f][size_t(k)];

    // Triangles: a square pyramid with apex 4 over a base split along 0-2,
    // and an octahedron standing on that apex.
    const MatrixMesh stack =
        make({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {1, 0, 2}, {0, 1, 2},
              {-1, 0, 2}, {0, -1, 2}, {0, 0, 3}},
             {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {0, 3, 2}, {0, 2, 1},
              {5, 6, 9}, {6, 7, 9}, {7, 8, 9}, {8, 5, 9}, {6, 5, 4}, {7, 6, 4}, {8, 7, 4}, {5, 8, 4}});

    const MatrixMesh torus = pinchedTorus(5, 3);

    struct Case
    {
        const char* name;
        MatrixXu F;
        Eigen::MatrixXf V;
        bool pure;
        long dropped, closed, faces, borderEdges, components;
    };
    const Case cases[] = {
        {"pure quads, two cubes joined by a tube of 6 quads", cubes, cubesV, true, 6, 2, 12, 0, 1},
        {"quad-dominant, the same", cubes, cubesV, false, 6, 2, 12, 0, 1},
        {"pure quads, loops of 6 and 8 joined by 7 quads", pillow, pillowV, true, 7, 2, 14, 0, 1},
        {"pure quads, a hole joining an older one", cubesOpen, cubesV, true, 6, 1, 7, 6, 2},
        {"triangles, two 4-loops joined by 8 triangles", stack.F, stack.V, false, 8, 2, 14, 0, 1},
        {"triangles, one piece: each hole filled", torus.F, torus.V, false, 6, 2, 20, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FaceBuilder b;
        b.position_symmetry = int(c.F.rows());
        b.F = c.F;
        b.positions = c.V;
        b.normals = Eigen::MatrixXf::Zero(3, c.V.cols());
        b.nV = uint32_t(c.V.cols());
        b.nF = uint32_t(c.F.cols());
        Eigen::MatrixXf Nf = Eigen::MatrixXf::Zero(3, c.F.cols());
        MatrixXu removed;
        std::string log;
        ProgressCallback cb = [&log](const std::string& t, float) { log += t; };
        remove_nonmanifold(b.F, b.positions, Nf, cb, &removed);
        EXPECT_EQ(removed.cols(), c.dropped);
        EXPECT_EQ(close_pinch_holes(b, removed, c.pure, Nf, cb), uint32_t(c.closed)) << log;

        EXPECT_EQ(b.F.cols(), c.faces);
        EXPECT_EQ(Nf.cols(), b.F.cols());
        EXPECT_TRUE(Nf.allFinite());
        const meshcheck::Topology t = meshcheck::analyseFlat(flat(b.F), int(b.F.rows()), long(b.nV));
        EXPECT_EQ(t.borderEdges, c.borderEdges);
        EXPECT_TRUE(t.manifoldEdges());
        EXPECT_EQ(t.components, c.components);
        EXPECT_EQ(pinchedVertices(polygonsOf(b.F)), 0);
        if (c.borderEdges == 0)
        {
            EXPECT_EQ(t.euler(), 2 * c.components);
        }
        if (b.F.rows() == 4 && c.pure)
        {
            for (Eigen::Index f = 0; f < b.F.cols(); ++f)
                EXPECT_NE(b.F(2, f), b.F(3, f)) << "a triangle in pure-quad output";
        }
        EXPECT_NE(log.find("Closed " + std::to_string(c.closed)), std::string::npos) << log;
    }
}

// Two sheets of a scan lying on one another, facing opposite ways and
// joined along a fold: a 3 x 3 cell grid A facing up and a copy B 0.1
// above it facing down, shifted 0.05 towards -x, with the last columns
// linked. Each of B's fold vertices lies 0.11 from A's, within the snap
// distance. Merging them would average two nearly opposite normals into a
// short vector in the sheets' plane, about which the links have no
// clockwise order, and the walk would lose cells of both sheets. The
// cleanup leaves such pairs apart, so every vertex keeps a normal with a
// direction and both sheets keep all their cells, each with four corners.
TEST(ExtractFaces, OpposedSheetsAtAFoldKeepTheirCells)
{
    std::vector<Vector3f> p;
    std::vector<std::pair<uint32_t, uint32_t>> e;
    grid(3, p, e);
    const uint32_t sheet = uint32_t(p.size());
    for (uint32_t v = 0; v < sheet; ++v)
        p.push_back(p[v] + Vector3f(-0.05f, 0.0f, 0.1f));
    for (size_t k = 0, edges = e.size(); k < edges; ++k)
        e.emplace_back(e[k].first + sheet, e[k].second + sheet);
    for (uint32_t y = 0; y < 4; ++y)
        e.emplace_back(y * 4 + 3, sheet + y * 4 + 3);
    GraphAdjacency adj(p.size());
    Eigen::MatrixXf P(3, Eigen::Index(p.size())), N(3, Eigen::Index(p.size())), Nf;
    for (size_t i = 0; i < p.size(); ++i)
    {
        P.col(Eigen::Index(i)) = p[i];
        N.col(Eigen::Index(i)) = Vector3f(0.01f, 0.0f, i < sheet ? 1.0f : -1.0f).normalized();
    }
    for (const auto& link : e)
    {
        adj[link.first].emplace_back(link.second);
        adj[link.second].emplace_back(link.first);
    }
    std::set<uint32_t> creases;
    LapTimer timer;
    snap_and_prune_graph(adj, P, N, creases, 1.0f, 4, timer);
    repair_graph_normals(adj, P, N);
    for (Eigen::Index v = 0; v < N.cols(); ++v)
        EXPECT_GE(N.col(v).norm(), kMinGraphNormalLength) << "vertex " << v;
    orient_graph_edges(adj, P, N);
    std::string log;
    ProgressCallback cb = [&log](const std::string& t, float) { log += t; };
    MatrixXu F;
    extract_faces(adj, P, N, Nf, F, 4, 1.0f, creases, true, false, nullptr, 0, cb);

    // Positions are reordered at the end: name each face by its corners'
    // rounded positions.
    std::set<std::set<std::array<int, 3>>> faces;
    for (Eigen::Index f = 0; f < F.cols(); ++f)
    {
        std::set<std::array<int, 3>> corners;
        for (Eigen::Index k = 0; k < 4; ++k)
        {
            const Vector3f q = P.col(F(k, f)) * 100.0f;
            corners.insert({int(std::lround(q.x())), int(std::lround(q.y())), int(std::lround(q.z()))});
        }
        EXPECT_EQ(corners.size(), 4u) << "face " << f << "\n" << log;
        faces.insert(corners);
    }
    for (int s = 0; s < 2; ++s)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
            {
                std::set<std::array<int, 3>> cell;
                for (int c = 0; c < 4; ++c)
                    cell.insert({(x + (c & 1)) * 100 - 5 * s, (y + (c >> 1)) * 100, 10 * s});
                EXPECT_EQ(faces.count(cell), 1u) << "sheet " << s << " cell " << x << ", " << y << "\n"
                                                 << log;
            }
}
