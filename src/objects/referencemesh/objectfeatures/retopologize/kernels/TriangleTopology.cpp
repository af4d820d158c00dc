/*
 * Turns a triangle list into edge rows, neighbour tables, vertex fans, border flags and connected
 * components, and separately computes a frame per triangle. Topology rests on one sort: the three
 * sides of each triangle are ordered by their vertex pair, so sides on the same edge lie next to
 * each other, and each such run becomes a shared row, border rows or both. The neighbour, border
 * and component steps read only those finished rows, so they must come after them. The frames need
 * no topology, only positions and triangles.
 */
#include "TriangleTopology.h"

#include "common/LcMeshMatrixOps.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace
{
// A triangle side keyed by its vertex pair regardless of direction; `forward` keeps the direction.
// Side 2 of triangle 5 running from vertex 7 to vertex 3 is {3, 7, 5, 2, false}. Face and side
// complete the order, so no two sides compare equal and the sorted sequence, and with it the edge
// numbering, depends on the input alone.
struct Side
{
    int low, high, face, side;
    bool forward;  // runs low → high in its triangle
    bool operator<(const Side& o) const
    {
        if (low != o.low)
            return low < o.low;
        if (high != o.high)
            return high < o.high;
        if (face != o.face)
            return face < o.face;
        return side < o.side;
    }
};

// Union-find lookup that points each visited entry at its grandparent on the way up, which keeps
// later lookups short. A root is its own parent.
int findRoot(std::vector<int>& parent, int x)
{
    while (parent[x] != x)
    {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}
}  // namespace

// Every check runs before the first write to `t`, so a false return leaves it as the caller passed
// it. The indices must be checked first because later steps use them as array positions unchecked.
bool lcBuildTriangleTopology(const Eigen::MatrixXi& F, int n, LcTriangleTopology& t, LcNonManifoldEdges nonManifold)
{
    const int m = int(F.rows());
    // The column count matters only when there are rows, so a 0 × 0 matrix passes as a mesh
    // without triangles.
    if (n < 0 || (m > 0 && F.cols() != 3))
        return false;
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            if (F(f, k) < 0 || F(f, k) >= n)
                return false;

    std::vector<Side> sides;
    sides.reserve(size_t(m) * 3);
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int a = F(f, k), b = F(f, (k + 1) % 3);
            sides.push_back({std::min(a, b), std::max(a, b), f, k, a < b});
        }
    std::sort(sides.begin(), sides.end());

    // Pass 1: count edges; pass 2: fill.
    std::vector<int> edgeOfSide(sides.size());
    std::vector<std::array<int, 2>> ev, ef;
    ev.reserve(sides.size() / 2 + 1);
    ef.reserve(sides.size() / 2 + 1);
    int cut = 0, nonManifoldCount = 0, misorientedCount = 0;
    // Each turn handles one run [i, j) of sides with the same vertex pair and then jumps to j, so
    // every side gets exactly one edge row.
    for (size_t i = 0; i < sides.size();)
    {
        size_t j = i + 1;
        while (j < sides.size() && sides[j].low == sides[i].low && sides[j].high == sides[i].high)
            ++j;
        const size_t count = j - i;
        // A side whose two ends are the same vertex (a triangle with a
        // repeated corner) has no edge to share: it is a border of its own.
        const bool loop = sides[i].low == sides[i].high;
        if (count > 2 && !loop)
            ++nonManifoldCount;
        // Of three or more sides the first two pair only when they belong to
        // two triangles (not two sides of one with a repeated corner).
        const bool pairFirst = count == 2 || (count > 2 && nonManifold == LcNonManifoldEdges::PairFirstTwo &&
                                              sides[i].face != sides[i + 1].face);
        size_t rest = i;  // first side that becomes a border row
        // Two neighbours of the same orientation run their shared edge in opposite directions.
        // When both run it the same way they get no common row: `rest` stays at i and the whole
        // run falls through to the border rows below.
        if (pairFirst && !loop && sides[i].forward == sides[i + 1].forward)
            ++misorientedCount;
        else if (pairFirst && !loop)
        {
            const int e = int(ev.size());
            ev.push_back({sides[i].low, sides[i].high});
            // Exactly one of the two sides is forward here, so column 0 receives the triangle
            // running low → high and column 1 the other, whichever sorted first.
            const Side& fw = sides[i].forward ? sides[i] : sides[i + 1];
            const Side& bw = sides[i].forward ? sides[i + 1] : sides[i];
            ef.push_back({fw.face, bw.face});
            edgeOfSide[i] = edgeOfSide[i + 1] = e;
            rest = i + 2;
        }
        if (rest < j)
        {
            // A lone side is an ordinary border and is not counted as cut. For three sides of
            // three triangles, `CutAll` leaves `rest` at i and adds 3; `PairFirstTwo` with an
            // oppositely running first pair moves `rest` to i + 2 and adds 1.
            if (count > 1)
                cut += int(j - rest);
            for (size_t s = rest; s < j; ++s)
            {
                const int e = int(ev.size());
                ev.push_back({sides[s].low, sides[s].high});
                // The triangle goes into the column of its own direction, so a border row keeps
                // the meaning of the two columns and holds -1 in the other.
                ef.push_back({sides[s].forward ? sides[s].face : -1, sides[s].forward ? -1 : sides[s].face});
                edgeOfSide[s] = e;
            }
        }
        i = j;
    }

    const int E = int(ev.size());
    t.edgeVertices.resize(E, 2);
    t.edgeFaces.resize(E, 2);
    for (int e = 0; e < E; ++e)
    {
        t.edgeVertices(e, 0) = ev[e][0];
        t.edgeVertices(e, 1) = ev[e][1];
        t.edgeFaces(e, 0) = ef[e][0];
        t.edgeFaces(e, 1) = ef[e][1];
    }
    t.faceEdges.resize(m, 3);
    // `edgeOfSide` is indexed by sorted position, so the side's own face and side number lead back
    // to its place in the matrix.
    for (size_t s = 0; s < sides.size(); ++s)
        t.faceEdges(sides[s].face, sides[s].side) = edgeOfSide[s];

    t.faceAdjacency.setConstant(m, 3, -1);
    t.faceAdjacencySide.setConstant(m, 3, -1);
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int e = t.faceEdges(f, k);
            const int g = t.edgeFaces(e, 0) == f ? t.edgeFaces(e, 1) : t.edgeFaces(e, 0);
            if (g < 0)
                continue;
            t.faceAdjacency(f, k) = g;
            for (int j = 0; j < 3; ++j)
                if (t.faceEdges(g, j) == e)
                    t.faceAdjacencySide(f, k) = j;
        }

    // Vertex–triangle adjacency (counting sort keeps triangles increasing).
    t.vertexTriangleStart.assign(size_t(n) + 1, 0);
    // Counts are stored one place up so that the running sum turns them into starts. Triangles (0,
    // 1, 2) and (0, 2, 3) over four vertices give counts 2, 1, 2, 1 and starts 0, 2, 3, 5, 6;
    // vertex 2 then owns slots 3 and 4, for triangles 0 and 1.
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            ++t.vertexTriangleStart[size_t(F(f, k)) + 1];
    for (int v = 0; v < n; ++v)
        t.vertexTriangleStart[size_t(v) + 1] += t.vertexTriangleStart[size_t(v)];
    t.vertexTriangles.assign(size_t(m) * 3, -1);
    t.vertexTriangleCorners.assign(size_t(m) * 3, -1);
    {
        // Write positions are a copy, because advancing the starts themselves would destroy the
        // ranges.
        std::vector<int> fill(t.vertexTriangleStart.begin(), t.vertexTriangleStart.end() - 1);
        for (int f = 0; f < m; ++f)
            for (int k = 0; k < 3; ++k)
            {
                const int slot = fill[size_t(F(f, k))]++;
                t.vertexTriangles[size_t(slot)] = f;
                t.vertexTriangleCorners[size_t(slot)] = k;
            }
    }

    // A vertex that no triangle uses lies on no edge and keeps 0.
    t.borderVertices.assign(size_t(n), 0);
    for (int e = 0; e < E; ++e)
        if (t.isBorderEdge(e))
            t.borderVertices[size_t(t.edgeVertices(e, 0))] = t.borderVertices[size_t(t.edgeVertices(e, 1))] = 1;

    std::vector<int> parent(static_cast<size_t>(m));
    std::iota(parent.begin(), parent.end(), 0);
    // Only edges with a triangle on both sides join components, so a cut separates triangles even
    // where they share its vertices.
    for (int e = 0; e < E; ++e)
        if (!t.isBorderEdge(e))
        {
            const int a = findRoot(parent, t.edgeFaces(e, 0)), b = findRoot(parent, t.edgeFaces(e, 1));
            if (a != b)
                parent[size_t(std::max(a, b))] = std::min(a, b);
        }
    t.faceComponent.assign(size_t(m), -1);
    std::vector<int> label(static_cast<size_t>(m), -1);
    t.componentCount = 0;
    // Labels are handed out at the first triangle met in increasing order, which gives the
    // numbering by lowest triangle.
    for (int f = 0; f < m; ++f)
    {
        const int r = findRoot(parent, f);
        if (label[size_t(r)] < 0)
            label[size_t(r)] = t.componentCount++;
        t.faceComponent[size_t(f)] = label[size_t(r)];
    }
    t.cutEdgeSides = cut;
    t.nonManifoldEdges = nonManifoldCount;
    t.misorientedEdges = misorientedCount;
    return true;
}

// Corners are not range-checked here, so F must index rows of V. The normals are filled first
// because B2 is built from them.
void lcLocalBasis(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& B1, Eigen::MatrixXd& B2,
                  Eigen::MatrixXd& B3)
{
    lcPerFaceNormals(V, F, B3);
    const Eigen::Index m = F.rows();
    B1.resize(m, 3);
    B2.resize(m, 3);
    for (Eigen::Index f = 0; f < m; ++f)
    {
        const Eigen::RowVector3d e = V.row(F(f, 1)) - V.row(F(f, 0));
        const double len = e.norm();
        // A zero, infinite or NaN length would spoil the division, so such a triangle gets a zero
        // B1, and the cross product with it then carries no direction either.
        const Eigen::RowVector3d b1 = (len > 0 && std::isfinite(len)) ? Eigen::RowVector3d(e / len)
                                                                      : Eigen::RowVector3d::Zero();
        const Eigen::RowVector3d b3 = B3.row(f);
        B1.row(f) = b1;
        B2.row(f) = b3.cross(b1);
    }
}
