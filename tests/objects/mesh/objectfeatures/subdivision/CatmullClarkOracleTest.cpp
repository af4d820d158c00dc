// Positions and texture coordinates against OpenSubdiv's Catmull-Clark
// refinement (smooth boundaries, Catmull-Clark weights on triangles, smooth
// face-varying data).

#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"

#include "support/BenchMeshes.h"

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{

using namespace OpenSubdiv;
using CC = CatmullClarkMesh;

// Element type handed to OpenSubdiv's primvar refiner, which clears each destination element and
// then adds the weighted source points to it. Both method names and signatures are what the
// library's templates call, so they have to stay as they are.
struct Point
{
    float p[3] = {0, 0, 0};
    void Clear(void* = nullptr) { p[0] = p[1] = p[2] = 0; }
    void AddWithWeight(const Point& s, float w)
    {
        for (int k = 0; k < 3; ++k)
            p[k] += w * s.p[k];
    }
};

// The same refiner interface as Point with two components, used for the face-varying channel.
struct UV
{
    float p[2] = {0, 0};
    void Clear(void* = nullptr) { p[0] = p[1] = 0; }
    void AddWithWeight(const UV& s, float w)
    {
        p[0] += w * s.p[0];
        p[1] += w * s.p[1];
    }
};

struct Input
{
    std::vector<Point> positions;
    // Corners per face. The faces' vertex indices lie back to back in corners, so a face's first
    // corner is the sum of the counts before it.
    std::vector<int> counts;
    std::vector<int> corners;
    std::vector<UV> uvs;          // optional
    std::vector<int> uvCorners;   // one per corner when uvs are given
    float diagonal() const
    {
        // The bounds start inverted so that the first position replaces both. The cube spans 2
        // along each axis, which gives sqrt(12), about 3.46.
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (const Point& q : positions)
            for (int k = 0; k < 3; ++k)
            {
                lo[k] = std::min(lo[k], q.p[k]);
                hi[k] = std::max(hi[k], q.p[k]);
            }
        return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                         (hi[2] - lo[2]) * (hi[2] - lo[2]));
    }
};

// Builds the reference topology and refines it uniformly to the given level. The descriptor only
// points into the input and the local channel. That is enough because the factory copies the
// topology into the refiner before they go out of scope.
std::unique_ptr<Far::TopologyRefiner> makeRefiner(const Input& in, int levels)
{
    Far::TopologyDescriptor desc;
    desc.numVertices = int(in.positions.size());
    desc.numFaces = int(in.counts.size());
    desc.numVertsPerFace = in.counts.data();
    desc.vertIndicesPerFace = in.corners.data();
    Far::TopologyDescriptor::FVarChannel channel;
    // Without coordinates the descriptor keeps its default of no face-varying channels. uvCorners
    // must otherwise hold one index per entry of corners.
    if (!in.uvs.empty())
    {
        channel.numValues = int(in.uvs.size());
        channel.valueIndices = in.uvCorners.data();
        desc.numFVarChannels = 1;
        desc.fvarChannels = &channel;
    }
    Sdc::Options options;
    // Keeps boundary edges sharp but leaves corner vertices smooth, so the four corners of the
    // open grid are pulled inwards too.
    options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    // Plain Catmull-Clark weights for triangles instead of the library's special smooth triangle
    // rule. This only matters for the inputs with triangles, the mixed mesh and the bunny.
    options.SetTriangleSubdivision(Sdc::Options::TRI_SUB_CATMARK);
    // No part of the face-varying data is held linear, so chart borders are smoothed like curves
    // and not just split at their midpoints.
    options.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_NONE);
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    std::unique_ptr<Far::TopologyRefiner> refiner(
        Factory::Create(desc, Factory::Options(Sdc::SCHEME_CATMARK, options)));
    refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(levels));
    return refiner;
}

// Our levels, a fresh kernel per level.
struct Ours
{
    std::vector<CC::Vertex> vertices;
    std::vector<CC::TexCoord> uvs;
    std::vector<CC::Face> faces;
};

// Adds everything in list order, so the indices stored in the faces keep referring to the same
// positions in the lists.
void fillKernel(CC& cc, const Ours& from)
{
    for (const CC::Vertex& v : from.vertices)
        cc.addVertex(v.x, v.y, v.z, 1);
    for (const CC::TexCoord& t : from.uvs)
        cc.addTexCoord(t.u, t.v);
    for (const CC::Face& f : from.faces)
        cc.addFace(f.cornerCount, f.vertices, f.texCoords, 1);
}

Ours start(const Input& in)
{
    Ours o;
    for (const Point& q : in.positions)
    {
        CC::Vertex v;
        v.x = q.p[0];
        v.y = q.p[1];
        v.z = q.p[2];
        o.vertices.push_back(v);
    }
    // Corners of an input without coordinates get index 0 below, so one default entry is added for
    // them to refer to.
    if (in.uvs.empty())
        o.uvs.push_back({});
    for (const UV& t : in.uvs)
    {
        CC::TexCoord c;
        c.u = t.p[0];
        c.v = t.p[1];
        o.uvs.push_back(c);
    }
    // Running offset of the current face in corners. With counts 4, 4, 3 the faces start at 0, 4
    // and 8.
    size_t at = 0;
    for (int n : in.counts)
    {
        CC::Face f;
        f.cornerCount = n;
        for (int k = 0; k < n; ++k)
        {
            f.vertices[k] = in.corners[at + size_t(k)];
            f.texCoords[k] = in.uvs.empty() ? 0 : in.uvCorners[at + size_t(k)];
        }
        at += size_t(n);
        o.faces.push_back(f);
    }
    return o;
}

Input cube()
{
    Input in;
    // Bits 0, 1 and 2 of the index choose the sign of x, y and z: vertex 5 is binary 101 and lands
    // at (1, -1, 1).
    for (int i = 0; i < 8; ++i)
        in.positions.push_back({{float(i & 1) * 2 - 1, float((i >> 1) & 1) * 2 - 1, float((i >> 2) & 1) * 2 - 1}});
    in.counts.assign(6, 4);
    // Faces in the order z = -1, z = +1, y = -1, y = +1, x = -1, x = +1, each wound to face
    // outwards.
    in.corners = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
    return in;
}

// An open, bumpy n x n grid of quads with one texture chart.
Input openGrid(int n)
{
    Input in;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
        {
            in.positions.push_back({{float(i), float(j), 0.3f * std::sin(float(i)) * std::cos(0.7f * float(j))}});
            in.uvs.push_back({{float(i) / n, float(j) / n}});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // Lowest corner of quad (i, j), as each row has n + 1 vertices. For n = 6, i = 2, j =
            // 1 the quad is 9, 10, 17, 16.
            const int a = j * (n + 1) + i;
            in.counts.push_back(4);
            in.corners.insert(in.corners.end(), {a, a + 1, a + n + 2, a + n + 1});
        }
    // Positions and coordinates were pushed in pairs, so the same indices serve both.
    in.uvCorners = in.corners;
    return in;
}

// The cube with a pyramid of four triangles on top: closed, mixed.
Input mixed()
{
    Input in = cube();
    in.positions.push_back({{0, 0, 1.3f}});
    // The cube's z = +1 quad 4, 5, 7, 6 is dropped. Each of its directed edges becomes a triangle
    // with the apex, vertex 8, which keeps the winding consistent: five quads and four triangles,
    // 32 corners.
    in.counts = {4, 4, 4, 4, 4, 3, 3, 3, 3};
    in.corners = {0, 2, 3, 1, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5,
                  4, 5, 8, 5, 7, 8, 7, 6, 8, 6, 4, 8};
    return in;
}

// Matches every vertex of ours to the nearest of theirs and returns the
// largest distance (brute force: the meshes are small).
float nearestMismatch(const std::vector<CC::Vertex>& ours, const std::vector<Point>& theirs)
{
    // Sort theirs along x for a pruned search.
    std::vector<Point> sorted = theirs;
    std::sort(sorted.begin(), sorted.end(), [](const Point& a, const Point& b) { return a.p[0] < b.p[0]; });
    float worst = 0.0f;
    for (const CC::Vertex& v : ours)
    {
        float best = 1e30f;
        // First point whose x is not below v.x. The search runs outwards from here in both
        // directions.
        auto it = std::lower_bound(sorted.begin(), sorted.end(), v.x,
                                   [](const Point& a, float x) { return a.p[0] < x; });
        // A point is at least as far away as its gap in x, and that gap only grows along the
        // sorted list. Once it reaches best, no later point can be closer.
        for (auto j = it; j != sorted.end() && j->p[0] - v.x < best; ++j)
            best = std::min(best, std::hypot(j->p[0] - v.x, j->p[1] - v.y, j->p[2] - v.z));
        for (auto j = it; j != sorted.begin();)
        {
            --j;
            if (v.x - j->p[0] >= best)
                break;
            best = std::min(best, std::hypot(j->p[0] - v.x, j->p[1] - v.y, j->p[2] - v.z));
        }
        worst = std::max(worst, best);
    }
    return worst;
}

} // namespace

// Level 1 matched element by element through OpenSubdiv's child-vertex
// queries; levels 2 and 3 as sets of nearest points.
TEST(CatmullClarkOracle, PositionsMatchOpenSubdiv)
{
    bench::Mesh bunny;
    ASSERT_TRUE(bench::readObj(bench::defaultBunnyPath(), bunny));
    Input bunnyInput;
    // The bunny's positions are a flat array of three floats per vertex.
    for (size_t v = 0; v < bunny.positions.size(); v += 3)
        bunnyInput.positions.push_back({{bunny.positions[v], bunny.positions[v + 1], bunny.positions[v + 2]}});
    bunnyInput.counts.assign(bunny.triangleCount(), 3);
    bunnyInput.corners.assign(bunny.faces.begin(), bunny.faces.end());

    struct Case
    {
        const char* name;
        Input input;
        int levels;
    };
    const std::vector<Case> cases = {
        {"cube", cube(), 3}, {"open grid", openGrid(6), 3}, {"mixed", mixed(), 3}, {"bunny", bunnyInput, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Scaled by the size of the mesh, so that one relative precision holds for inputs of
        // different extent.
        const float tolerance = 1e-5f * c.input.diagonal();
        const auto refiner = makeRefiner(c.input, c.levels);
        // Holds the points of all levels back to back, with the input as level 0 at the front.
        std::vector<Point> buffer(size_t(refiner->GetNumVerticesTotal()));
        std::copy(c.input.positions.begin(), c.input.positions.end(), buffer.begin());
        Far::PrimvarRefiner primvar(*refiner);
        std::vector<size_t> levelStart = {0};
        for (int l = 1; l <= c.levels; ++l)
        {
            // Each level starts where the previous one ends. The cube has 8, 26, 98 and 386
            // vertices, so its levels start at 0, 8, 34 and 132.
            levelStart.push_back(levelStart.back() + size_t(refiner->GetLevel(l - 1).GetNumVertices()));
            Point* source = &buffer[levelStart[size_t(l) - 1]];
            Point* destination = &buffer[levelStart[size_t(l)]];
            // Reads level l - 1 and writes level l, so the levels have to be done in ascending
            // order.
            primvar.Interpolate(l, source, destination);
        }

        Ours level = start(c.input);
        for (int l = 1; l <= c.levels; ++l)
        {
            CC cc;
            fillKernel(cc, level);
            cc.subdivideLevel(false);
            const std::vector<Point> theirs(buffer.begin() + long(levelStart[size_t(l)]),
                                            buffer.begin() + long(levelStart[size_t(l)]) +
                                                refiner->GetLevel(l).GetNumVertices());
            // The nearest-point check runs only from our points to theirs and would miss surplus
            // points on their side. Equal counts also keep the indexing below in range.
            ASSERT_EQ(cc.vertices.size(), theirs.size());
            if (l == 1)
            {
                const Far::TopologyLevel& parent = refiner->GetLevel(0);
                // Our refined vertices come in three runs: the old vertices, one point per face,
                // one point per edge. For the cube these are 0 to 7, 8 to 13 and 14 to 25.
                const size_t V = c.input.positions.size(), F = c.input.counts.size();
                float worst = 0.0f;
                auto compare = [&](size_t ours, int child) {
                    const CC::Vertex& v = cc.vertices[ours];
                    const Point& t = theirs[size_t(child)];
                    worst = std::max(worst, std::hypot(v.x - t.p[0], v.y - t.p[1], v.z - t.p[2]));
                };
                for (size_t v = 0; v < V; ++v)
                    compare(v, parent.GetVertexChildVertex(int(v)));
                for (size_t f = 0; f < F; ++f)
                    compare(V + f, parent.GetFaceChildVertex(int(f)));
                for (size_t e = 0; e < cc.edges.size(); ++e)
                {
                    // The two sides may number their edges differently, so an edge is looked up by
                    // its end vertices. A negative result means that OpenSubdiv has no such edge.
                    const int theirEdge = parent.FindEdge(cc.edges[e].end0, cc.edges[e].end1);
                    ASSERT_GE(theirEdge, 0);
                    compare(V + F + e, parent.GetEdgeChildVertex(theirEdge));
                }
                EXPECT_LE(worst, tolerance);
            }
            else
            {
                EXPECT_LE(nearestMismatch(cc.vertices, theirs), tolerance);
            }
            // The refined vertices and faces become the input of the next fresh kernel, so later
            // levels also test that our output is valid input.
            level.vertices = cc.vertices;
            level.faces = cc.newFaces;
        }
    }
}

// Texture coordinates inside one chart and along a plain seam match
// OpenSubdiv's smooth face-varying refinement.
TEST(CatmullClarkOracle, TextureCoordinatesMatchOpenSubdiv)
{
    Input in = openGrid(6);
    // A seam down the middle column: the right half gets its own copies of
    // the coordinates on the seam (same values, separate indices).
    const int n = 6, seamColumn = 3;
    // Maps a coordinate index on the seam to its copy. The grid has 49 coordinates, so 3, 10, 17,
    // 24, 31, 38 and 45 map to 49 to 55.
    std::map<int, int> copyOf;
    for (int j = 0; j <= n; ++j)
    {
        const int id = j * (n + 1) + seamColumn;
        copyOf[id] = int(in.uvs.size());
        in.uvs.push_back(in.uvs[size_t(id)]);
    }
    // Only quads right of the seam are redirected. The vertex corners stay untouched, so the
    // surface remains connected while the coordinates split into two charts.
    for (int j = 0; j < n; ++j)
        for (int i = seamColumn; i < n; ++i)
        {
            const size_t face = size_t(j * n + i);
            for (int k = 0; k < 4; ++k)
            {
                int& t = in.uvCorners[face * 4 + size_t(k)];
                if (copyOf.count(t))
                    t = copyOf[t];
            }
        }
    const auto refiner = makeRefiner(in, 1);
    // Input values first, refined values behind them. The channel has as many level 0 values as
    // in.uvs, which is why the destination starts at that index.
    std::vector<UV> buffer(size_t(refiner->GetLevel(0).GetNumFVarValues(0) + refiner->GetLevel(1).GetNumFVarValues(0)));
    std::copy(in.uvs.begin(), in.uvs.end(), buffer.begin());
    UV* source = &buffer[0];
    UV* destination = &buffer[in.uvs.size()];
    Far::PrimvarRefiner(*refiner).InterpolateFaceVarying(1, source, destination, 0);
    const std::vector<UV> theirs(buffer.begin() + long(in.uvs.size()), buffer.end());

    CC cc;
    fillKernel(cc, start(in));
    cc.subdivideWithUVs(true, false, false);
    // Compare as sets of values (the numbering differs).
    float worst = 0.0f;
    for (const CC::TexCoord& t : cc.uvs)
    {
        float best = 1e30f;
        for (const UV& o : theirs)
            best = std::min(best, std::hypot(t.u - o.p[0], t.v - o.p[1]));
        worst = std::max(worst, best);
    }
    // An absolute tolerance is enough here because the coordinates lie between 0 and 1.
    EXPECT_LE(worst, 1e-5f);
    // Each half is a 3 x 6 chart that refines to 7 x 13 values, 182 together. Merging the seam
    // would leave 169, which the comparison by value alone could not notice.
    EXPECT_EQ(cc.uvs.size(), theirs.size());
}
