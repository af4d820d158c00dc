#include "ConePairs.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <tuple>

namespace
{
struct Walk
{
    std::vector<double> distance;  // per vertex, infinity when not reached
    std::vector<int> parentEdge;   // edge by which a reached vertex was entered
    std::vector<int> touched;      // vertices whose entries are set
};

// Shortest edge paths from `source` no longer than `limit` that run through
// passable vertices only (a cone may end a path) and cross no blocked edge;
// ties go to the lower vertex, so the paths do not depend on the order of
// the adjacency.
void walkFrom(const Eigen::MatrixXd& V, const LcTriangleTopology& t, const std::vector<char>& passable,
              const std::vector<char>& cone, const std::vector<char>& blockedEdge, int source, double limit, Walk& w)
{
    for (int v : w.touched)
        w.distance[size_t(v)] = std::numeric_limits<double>::infinity(), w.parentEdge[size_t(v)] = -1;
    w.touched.clear();
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    w.distance[size_t(source)] = 0;
    w.touched.push_back(source);
    queue.emplace(0.0, source);
    while (!queue.empty())
    {
        const auto [d, v] = queue.top();
        queue.pop();
        if (d > w.distance[size_t(v)] || (v != source && !passable[size_t(v)]))
            continue;
        for (int i = t.vertexTriangleStart[size_t(v)]; i < t.vertexTriangleStart[size_t(v) + 1]; ++i)
        {
            const int f = t.vertexTriangles[size_t(i)], c = t.vertexTriangleCorners[size_t(i)];
            for (int side : {c, (c + 2) % 3})
            {
                const int e = t.faceEdges(f, side);
                if (t.isBorderEdge(e) || blockedEdge[size_t(e)])
                    continue;
                const int u = t.edgeVertices(e, 0) == v ? t.edgeVertices(e, 1) : t.edgeVertices(e, 0);
                if (!passable[size_t(u)] && !cone[size_t(u)])
                    continue;
                const double du = d + (V.row(u) - V.row(v)).norm();
                if (!(du <= limit) || du >= w.distance[size_t(u)])
                    continue;
                if (!std::isfinite(w.distance[size_t(u)]))
                    w.touched.push_back(u);
                w.distance[size_t(u)] = du;
                w.parentEdge[size_t(u)] = e;
                queue.emplace(du, u);
            }
        }
    }
}

// Quarter turns met going once round v counter-clockwise: each triangle's
// side that leaves v's corner going round (the side ending at v).
int turnsAround(const LcTriangleTopology& t, const Eigen::MatrixXi& mismatch, int v)
{
    int sum = 0;
    for (int i = t.vertexTriangleStart[size_t(v)]; i < t.vertexTriangleStart[size_t(v) + 1]; ++i)
        sum += mismatch(t.vertexTriangles[size_t(i)], (t.vertexTriangleCorners[size_t(i)] + 2) % 3);
    return ((sum % 4) + 4) % 4;
}
}  // namespace

int lcCancelConePairs(const Eigen::MatrixXd& V, const LcTriangleTopology& t, double unitsPerLength, double maxUnits,
                      const std::vector<std::array<int, 2>>& keepSides, LcCrossFieldCut& cut)
{
    const int n = int(t.vertexTriangleStart.size()) - 1;
    const int m = int(t.faceEdges.rows());
    if (n <= 0 || m == 0 || int(cut.quarterIndex.size()) != n || int(cut.singular.size()) != n ||
        cut.mismatch.rows() != m || cut.seams.rows() != m || V.rows() < n)
        return 0;
    if (!(unitsPerLength > 0) || !(maxUnits > 0) || !std::isfinite(unitsPerLength * maxUnits))
        return 0;
    const double limit = maxUnits / unitsPerLength;

    // Feature lines: their edges are not crossed, their vertices not passed
    // through. A cone on a line or at its end may be cancelled (a line's own
    // noise), one where lines meet stays.
    std::vector<char> blockedEdge(size_t(t.edgeCount()), 0);
    for (const std::array<int, 2>& side : keepSides)
        if (side[0] >= 0 && side[0] < m && side[1] >= 0 && side[1] <= 2)
            blockedEdge[size_t(t.faceEdges(side[0], side[1]))] = 1;
    std::vector<int> lineEdges(size_t(n), 0);
    for (int e = 0; e < t.edgeCount(); ++e)
        if (blockedEdge[size_t(e)])
            ++lineEdges[size_t(t.edgeVertices(e, 0))], ++lineEdges[size_t(t.edgeVertices(e, 1))];
    std::vector<char> passable(size_t(n), 0), cone(size_t(n), 0);
    std::vector<int> cones;
    for (int v = 0; v < n; ++v)
    {
        const bool border = v < int(t.borderVertices.size()) && t.borderVertices[size_t(v)];
        passable[size_t(v)] = !border && lineEdges[size_t(v)] == 0;
        if (cut.singular[size_t(v)] && std::abs(cut.quarterIndex[size_t(v)]) == 1 && !border &&
            lineEdges[size_t(v)] <= 2 && V.row(v).allFinite())
        {
            cone[size_t(v)] = 1;
            cones.push_back(v);
        }
    }
    if (cones.size() < 2)
        return 0;

    Walk walk;
    walk.distance.assign(size_t(n), std::numeric_limits<double>::infinity());
    walk.parentEdge.assign(size_t(n), -1);
    std::vector<std::tuple<double, int, int>> candidates;
    for (int a : cones)
    {
        walkFrom(V, t, passable, cone, blockedEdge, a, limit, walk);
        for (int b : cones)
            if (b > a && cut.quarterIndex[size_t(b)] == -cut.quarterIndex[size_t(a)] &&
                std::isfinite(walk.distance[size_t(b)]))
                candidates.emplace_back(walk.distance[size_t(b)], a, b);
    }
    std::sort(candidates.begin(), candidates.end());

    std::vector<char> used(size_t(n), 0);
    int cancelled = 0;
    std::vector<int> path;
    for (const auto& [d, a, b] : candidates)
    {
        (void)d;
        if (used[size_t(a)] || used[size_t(b)])
            continue;
        // The quarter turns round a cone on the cut are its index modulo 4;
        // the path takes one off at a and puts it on at b.
        const int turnsA = turnsAround(t, cut.mismatch, a), turnsB = turnsAround(t, cut.mismatch, b);
        if (turnsA % 2 == 0 || (turnsA + turnsB) % 4 != 0)
            continue;
        const int delta = turnsA == 1 ? 1 : -1;
        walkFrom(V, t, passable, cone, blockedEdge, a, limit, walk);
        path.clear();
        for (int v = b; v != a;)
        {
            const int e = walk.parentEdge[size_t(v)];
            if (e < 0)
                break;
            path.push_back(e);
            v = t.edgeVertices(e, 0) == v ? t.edgeVertices(e, 1) : t.edgeVertices(e, 0);
        }
        if (path.empty())
            continue;
        // Walking a → b: on the edge p → q, the triangle whose side runs
        // p → q gets delta more turns, the one across delta fewer; round q
        // that adds delta, round p it takes delta away.
        int q = b;
        for (int e : path)
        {
            const int p = t.edgeVertices(e, 0) == q ? t.edgeVertices(e, 1) : t.edgeVertices(e, 0);
            const int forward = p == t.edgeVertices(e, 0) ? 0 : 1;  // edgeFaces(e, 0) runs low → high
            const int f = t.edgeFaces(e, forward), g = t.edgeFaces(e, 1 - forward);
            int kf = 0, kg = 0;
            while (t.faceEdges(f, kf) != e)
                ++kf;
            while (t.faceEdges(g, kg) != e)
                ++kg;
            cut.mismatch(f, kf) = (((cut.mismatch(f, kf) + delta) % 4) + 4) % 4;
            cut.mismatch(g, kg) = (((cut.mismatch(g, kg) - delta) % 4) + 4) % 4;
            cut.seams(f, kf) = cut.seams(g, kg) = 1;
            q = p;
        }
        used[size_t(a)] = used[size_t(b)] = 1;
        cut.singular[size_t(a)] = cut.singular[size_t(b)] = 0;
        cut.quarterIndex[size_t(a)] = cut.quarterIndex[size_t(b)] = 0;
        ++cancelled;
    }
    return cancelled;
}
