#include "tools/patch/LcPatchQuadProgram.h"

#include "common/LcUnionFind.h"

#include <CbcModel.hpp>
#include <CglGomory.hpp>
#include <CglZeroHalf.hpp>
#include <CoinPackedMatrix.hpp>
#include <CoinPackedVector.hpp>
#include <OsiClpSolverInterface.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <cmath>
#include <limits>

namespace LcPatchQuadProgram {

namespace {

// The program with every column integer, minimised.
void loadIntegerProgram(OsiClpSolverInterface& solver, const CoinPackedMatrix& matrix, const std::vector<double>& lower,
                        const std::vector<double>& upper, const std::vector<double>& objective,
                        const std::vector<double>& rowBound, int columns)
{
    solver.messageHandler()->setLogLevel(0);
    solver.loadProblem(matrix, lower.data(), upper.data(), objective.data(), rowBound.data(), rowBound.data());
    for (int c = 0; c < columns; ++c)
        solver.setInteger(c);
    solver.setObjSense(1.0);
}

// Cbc and Clp print nothing. The limit is the user's wait: wall time, not
// the processor time a loaded machine gives the solve.
void quietWithWallTimeLimit(CbcModel& model, double seconds)
{
    model.setLogLevel(0);
    model.messageHandler()->setLogLevel(0);
    model.solver()->messageHandler()->setLogLevel(0);
    model.setMaximumSeconds(seconds);
    model.setUseElapsedTime(true);
}

// The polygons with at least one free line, in order: only their parity
// constraints can be met by adding divisions. With none there is no
// program to solve.
std::vector<int> constrainedPolygons(const std::vector<Line>& lines, const std::vector<Polygon>& polygons)
{
    const int lineCount = int(lines.size());
    std::vector<int> constrained;
    for (size_t p = 0; p < polygons.size(); ++p) {
        bool hasFree = false;
        for (int32_t l : polygons[p].lines)
            hasFree = hasFree || (l >= 0 && l < lineCount && !lines[size_t(l)].fixed);
        if (hasFree)
            constrained.push_back(int(p));
    }
    return constrained;
}

}  // namespace

Result solveWholeProgram(const std::vector<Line>& lines, const std::vector<Polygon>& polygons, double timeLimitSeconds)
{
    Result result;
    result.added.assign(lines.size(), 0);
    const int lineCount = int(lines.size());

    // Column numbers: free lines first, then the constrained polygons.
    std::vector<int> lineColumn(lines.size(), -1);
    int columns = 0;
    for (int l = 0; l < lineCount; ++l)
        if (!lines[size_t(l)].fixed)
            lineColumn[size_t(l)] = columns++;
    result.lineVariableCount = columns;
    // Only lines of constrained polygons matter; with none, nothing to do.
    const std::vector<int> constrained = constrainedPolygons(lines, polygons);
    if (constrained.empty()) {
        result.status = Status::NothingToDo;
        return result;
    }
    const int polygonColumns = int(constrained.size());
    const int totalColumns = columns + polygonColumns;
    result.variableCount = totalColumns;
    result.constraintCount = polygonColumns;

    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> lower(size_t(totalColumns), 0.0), upper(size_t(totalColumns), 0.0),
        objective(size_t(totalColumns), 0.0);
    for (int l = 0; l < lineCount; ++l) {
        const int c = lineColumn[size_t(l)];
        if (c < 0)
            continue;
        upper[size_t(c)] = double(std::max(0, 30 - lines[size_t(l)].count));
        objective[size_t(c)] = 1.0;
    }
    for (int m = 0; m < polygonColumns; ++m)
        upper[size_t(columns + m)] = infinity;

    CoinPackedMatrix matrix(false, 0, 0);
    matrix.setDimensions(0, totalColumns);
    std::vector<double> rowBound;
    for (int m = 0; m < polygonColumns; ++m) {
        const Polygon& polygon = polygons[size_t(constrained[size_t(m)])];
        CoinPackedVector row;
        double sum = 0.0;
        std::vector<double> coefficient(size_t(columns), 0.0);
        for (int32_t l : polygon.lines) {
            if (l < 0 || l >= lineCount)
                continue;
            sum += double(lines[size_t(l)].count);
            if (lineColumn[size_t(l)] >= 0)
                coefficient[size_t(lineColumn[size_t(l)])] += 1.0;
        }
        for (int c = 0; c < columns; ++c)
            if (coefficient[size_t(c)] != 0.0)
                row.insert(c, coefficient[size_t(c)]);
        row.insert(columns + m, -2.0);
        matrix.appendRow(row);
        rowBound.push_back(-sum);
    }

    OsiClpSolverInterface solver;
    loadIntegerProgram(solver, matrix, lower, upper, objective, rowBound, totalColumns);
    CbcModel model(solver);
    quietWithWallTimeLimit(model, timeLimitSeconds);
    model.branchAndBound();
    if (!model.isProvenOptimal() || model.isSecondsLimitReached() || !model.bestSolution()) {
        result.status = Status::NotOptimal;
        return result;
    }
    const double* values = model.bestSolution();
    for (int l = 0; l < lineCount; ++l) {
        const int c = lineColumn[size_t(l)];
        if (c < 0)
            continue;
        const double v = values[c];
        const double rounded = std::isfinite(v) ? std::round(v) : 0.0;
        result.added[size_t(l)] = int32_t(std::clamp(rounded, 0.0, upper[size_t(c)]));
    }
    result.status = Status::Optimal;
    return result;
}


// --- The program as it is solved ------------------------------------------------------
//
// The whole program is solved as it stands above only for comparison. What
// the tool runs rests on three facts about it, each keeping its optimum:
//  - adding 2 to a line leaves every parity as it was and costs 2, so an
//    optimal x_k is 0 or 1: x_k is binary (0 where the line is at 30);
//  - a line that is in a polygon an even number of times does not change
//    that polygon's parity, and a line that changes no parity is 0 in every
//    optimum;
//  - polygons joined by no line that changes their parity are independent
//    programs, and a part whose polygons are all even needs nothing.
// Each remaining part is a parity program over binary columns: Σ y − 2 q = b,
// q in [0, (its lines − b) / 2], Σ y minimised. When every line of a part
// changes at most two polygons' parity, which a network on a surface always
// gives, the part is a minimum T-join and is solved exactly by a weighted
// matching (pairOddPolygons below), in polynomial time. Other parts (a line
// bounding three polygons) go to Cbc, given zero-half cuts, which are the
// odd-set inequalities of exactly this kind of program; without them the
// relaxation (q fractional, y = 0) bounds nothing and the search is blind.
namespace {

enum class PartOutcome { Solved, Infeasible, NotProven };

// A maximum-weight matching of a general graph given by its weight matrix
// (Edmonds' blossom algorithm with dual variables, O(n³)): vertices 1..n,
// w(u, v) > 0 for an edge, 0 for none. Used on complete graphs whose
// weights make every maximum-weight matching perfect.
class BlossomMatching
{
public:
    explicit BlossomMatching(int vertexCount)
        : n(vertexCount), size(2 * vertexCount + 1), g(size_t(size) * size_t(size)), lab(size_t(size), 0),
          match(size_t(size), 0), slack(size_t(size), 0), st(size_t(size), 0), pa(size_t(size), 0),
          flowerFrom(size_t(size) * size_t(n + 1), 0), S(size_t(size), 0), vis(size_t(size), 0),
          flower(static_cast<size_t>(size))
    {
        for (int u = 1; u <= n; ++u)
            for (int v = 1; v <= n; ++v)
                edge(u, v) = Edge{u, v, 0};
    }
    // The weight of u to v; the caller gives v to u the same weight.
    void setWeight(int u, int v, int32_t w) { edge(u, v).w = w; }
    // The mate of every vertex (0 for none) of a maximum-weight matching;
    // empty when the deadline passed first (checked at every change of the
    // dual variables).
    std::vector<int> solve(std::chrono::steady_clock::time_point deadline)
    {
        std::fill(match.begin(), match.end(), 0);
        nx = n;
        for (int u = 0; u <= n; ++u) {
            st[size_t(u)] = u;
            flower[size_t(u)].clear();
        }
        int32_t maxWeight = 0;
        for (int u = 1; u <= n; ++u)
            for (int v = 1; v <= n; ++v) {
                from(u, v) = u == v ? u : 0;
                maxWeight = std::max(maxWeight, edge(u, v).w);
            }
        for (int u = 1; u <= n; ++u)
            lab[size_t(u)] = maxWeight;
        stopAt = deadline;
        timedOut = false;
        while (augmentOnce()) {
        }
        if (timedOut)
            return {};
        return std::vector<int>(match.begin(), match.begin() + n + 1);
    }

private:
    struct Edge
    {
        int u = 0, v = 0;
        int32_t w = 0;
    };
    int n, size, nx = 0, visitStamp = 0;
    std::vector<Edge> g;
    std::vector<int32_t> lab;
    std::vector<int> match, slack, st, pa, flowerFrom, S, vis;
    std::vector<std::vector<int>> flower;
    std::deque<int> queue;
    std::chrono::steady_clock::time_point stopAt;
    bool timedOut = false;

    Edge& edge(int u, int v) { return g[size_t(u) * size_t(size) + size_t(v)]; }
    int& from(int b, int x) { return flowerFrom[size_t(b) * size_t(n + 1) + size_t(x)]; }
    int32_t delta(const Edge& e) { return lab[size_t(e.u)] + lab[size_t(e.v)] - e.w * 2; }
    void updateSlack(int u, int x)
    {
        if (!slack[size_t(x)] || delta(edge(u, x)) < delta(edge(slack[size_t(x)], x)))
            slack[size_t(x)] = u;
    }
    void setSlack(int x)
    {
        slack[size_t(x)] = 0;
        for (int u = 1; u <= n; ++u)
            if (edge(u, x).w > 0 && st[size_t(u)] != x && S[size_t(st[size_t(u)])] == 0)
                updateSlack(u, x);
    }
    void push(int x)
    {
        if (x <= n)
            queue.push_back(x);
        else
            for (int y : flower[size_t(x)])
                push(y);
    }
    void setTop(int x, int b)
    {
        st[size_t(x)] = b;
        if (x > n)
            for (int y : flower[size_t(x)])
                setTop(y, b);
    }
    int evenPosition(int b, int xr)
    {
        std::vector<int>& f = flower[size_t(b)];
        const int pr = int(std::find(f.begin(), f.end(), xr) - f.begin());
        if (pr % 2 == 1) {
            std::reverse(f.begin() + 1, f.end());
            return int(f.size()) - pr;
        }
        return pr;
    }
    void setMatch(int u, int v)
    {
        match[size_t(u)] = edge(u, v).v;
        if (u <= n)
            return;
        const Edge e = edge(u, v);
        const int xr = from(u, e.u), pr = evenPosition(u, xr);
        std::vector<int>& f = flower[size_t(u)];
        for (int i = 0; i < pr; ++i)
            setMatch(f[size_t(i)], f[size_t(i ^ 1)]);
        setMatch(xr, v);
        std::rotate(f.begin(), f.begin() + pr, f.end());
    }
    void augment(int u, int v)
    {
        for (;;) {
            const int xnv = st[size_t(match[size_t(u)])];
            setMatch(u, v);
            if (!xnv)
                return;
            setMatch(xnv, st[size_t(pa[size_t(xnv)])]);
            u = st[size_t(pa[size_t(xnv)])];
            v = xnv;
        }
    }
    int lowestCommonAncestor(int u, int v)
    {
        for (++visitStamp; u || v; std::swap(u, v)) {
            if (u == 0)
                continue;
            if (vis[size_t(u)] == visitStamp)
                return u;
            vis[size_t(u)] = visitStamp;
            u = st[size_t(match[size_t(u)])];
            if (u)
                u = st[size_t(pa[size_t(u)])];
        }
        return 0;
    }
    void addBlossom(int u, int lca, int v)
    {
        int b = n + 1;
        while (b <= nx && st[size_t(b)])
            ++b;
        if (b > nx)
            ++nx;
        lab[size_t(b)] = 0;
        S[size_t(b)] = 0;
        match[size_t(b)] = match[size_t(lca)];
        std::vector<int>& f = flower[size_t(b)];
        f.clear();
        f.push_back(lca);
        for (int x = u, y; x != lca; x = st[size_t(pa[size_t(y)])]) {
            f.push_back(x);
            f.push_back(y = st[size_t(match[size_t(x)])]);
            push(y);
        }
        std::reverse(f.begin() + 1, f.end());
        for (int x = v, y; x != lca; x = st[size_t(pa[size_t(y)])]) {
            f.push_back(x);
            f.push_back(y = st[size_t(match[size_t(x)])]);
            push(y);
        }
        setTop(b, b);
        for (int x = 1; x <= nx; ++x) {
            edge(b, x).w = 0;
            edge(x, b).w = 0;
        }
        for (int x = 1; x <= n; ++x)
            from(b, x) = 0;
        for (int xs : f) {
            for (int x = 1; x <= nx; ++x)
                if (edge(b, x).w == 0 || delta(edge(xs, x)) < delta(edge(b, x))) {
                    edge(b, x) = edge(xs, x);
                    edge(x, b) = edge(x, xs);
                }
            for (int x = 1; x <= n; ++x)
                if (from(xs, x))
                    from(b, x) = xs;
        }
        setSlack(b);
    }
    void expandBlossom(int b)
    {
        std::vector<int>& f = flower[size_t(b)];
        for (int x : f)
            setTop(x, x);
        const int xr = from(b, edge(b, pa[size_t(b)]).u), pr = evenPosition(b, xr);
        for (int i = 0; i < pr; i += 2) {
            const int xs = f[size_t(i)], xns = f[size_t(i + 1)];
            pa[size_t(xs)] = edge(xns, xs).u;
            S[size_t(xs)] = 1;
            S[size_t(xns)] = 0;
            slack[size_t(xs)] = 0;
            setSlack(xns);
            push(xns);
        }
        S[size_t(xr)] = 1;
        pa[size_t(xr)] = pa[size_t(b)];
        for (size_t i = size_t(pr) + 1; i < f.size(); ++i) {
            S[size_t(f[i])] = -1;
            setSlack(f[i]);
        }
        st[size_t(b)] = 0;
    }
    bool onTightEdge(const Edge& e)
    {
        const int u = st[size_t(e.u)], v = st[size_t(e.v)];
        if (S[size_t(v)] == -1) {
            pa[size_t(v)] = e.u;
            S[size_t(v)] = 1;
            const int nu = st[size_t(match[size_t(v)])];
            slack[size_t(v)] = slack[size_t(nu)] = 0;
            S[size_t(nu)] = 0;
            push(nu);
        } else if (S[size_t(v)] == 0) {
            const int lca = lowestCommonAncestor(u, v);
            if (!lca) {
                augment(u, v);
                augment(v, u);
                return true;
            }
            addBlossom(u, lca, v);
        }
        return false;
    }
    bool augmentOnce()
    {
        std::fill(S.begin() + 1, S.begin() + nx + 1, -1);
        std::fill(slack.begin() + 1, slack.begin() + nx + 1, 0);
        queue.clear();
        for (int x = 1; x <= nx; ++x)
            if (st[size_t(x)] == x && !match[size_t(x)]) {
                pa[size_t(x)] = 0;
                S[size_t(x)] = 0;
                push(x);
            }
        if (queue.empty())
            return false;
        for (;;) {
            while (!queue.empty()) {
                const int u = queue.front();
                queue.pop_front();
                if (S[size_t(st[size_t(u)])] == 1)
                    continue;
                for (int v = 1; v <= n; ++v)
                    if (edge(u, v).w > 0 && st[size_t(u)] != st[size_t(v)]) {
                        if (delta(edge(u, v)) == 0) {
                            if (onTightEdge(edge(u, v)))
                                return true;
                        } else {
                            updateSlack(u, st[size_t(v)]);
                        }
                    }
            }
            if (std::chrono::steady_clock::now() > stopAt) {
                timedOut = true;
                return false;
            }
            int32_t d = std::numeric_limits<int32_t>::max();
            for (int b = n + 1; b <= nx; ++b)
                if (st[size_t(b)] == b && S[size_t(b)] == 1)
                    d = std::min(d, lab[size_t(b)] / 2);
            for (int x = 1; x <= nx; ++x)
                if (st[size_t(x)] == x && slack[size_t(x)]) {
                    if (S[size_t(x)] == -1)
                        d = std::min(d, delta(edge(slack[size_t(x)], x)));
                    else if (S[size_t(x)] == 0)
                        d = std::min(d, delta(edge(slack[size_t(x)], x)) / 2);
                }
            for (int u = 1; u <= n; ++u) {
                if (S[size_t(st[size_t(u)])] == 0) {
                    if (lab[size_t(u)] <= d)
                        return false;
                    lab[size_t(u)] -= d;
                } else if (S[size_t(st[size_t(u)])] == 1) {
                    lab[size_t(u)] += d;
                }
            }
            for (int b = n + 1; b <= nx; ++b)
                if (st[size_t(b)] == b) {
                    if (S[size_t(st[size_t(b)])] == 0)
                        lab[size_t(b)] += d * 2;
                    else if (S[size_t(st[size_t(b)])] == 1)
                        lab[size_t(b)] -= d * 2;
                }
            queue.clear();
            for (int x = 1; x <= nx; ++x)
                if (st[size_t(x)] == x && slack[size_t(x)] && st[size_t(slack[size_t(x)])] != x &&
                    delta(edge(slack[size_t(x)], x)) == 0)
                    if (onTightEdge(edge(slack[size_t(x)], x)))
                        return true;
            for (int b = n + 1; b <= nx; ++b)
                if (st[size_t(b)] == b && S[size_t(b)] == 1 && lab[size_t(b)] == 0)
                    expandBlossom(b);
        }
        return false;
    }
};

// The exact solve of a part in which every line joins at most two
// polygons. The polygons are the nodes of a graph whose edges are the lines
// (a line of one polygon joins it to "outside", whose parity is free); the
// lines that take a division must meet every odd polygon an odd number of
// times and every even one an even number: a minimum T-join, T the odd
// polygons (with outside when they are odd in number). A minimum T-join is
// the union of shortest paths between the pairs of a minimum-cost perfect
// matching of T under the path lengths.
PartOutcome pairOddPolygons(const std::vector<std::vector<int>>& linePolygons, const std::vector<uint8_t>& parity,
                            const std::vector<int>& lines, std::vector<uint8_t>& chosen, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, seconds)));
    const int P = int(parity.size()), L = int(lines.size());
    const int outside = P;
    bool hasOutside = false;
    std::vector<std::vector<std::pair<int, int>>> adjacent(static_cast<size_t>(P + 1));  // (node, line)
    for (int j = 0; j < L; ++j) {
        const auto& owners = linePolygons[size_t(j)];
        if (owners.empty())
            continue;
        const int a = owners[0], b = owners.size() == 2 ? owners[1] : outside;
        hasOutside = hasOutside || b == outside;
        adjacent[size_t(a)].push_back({b, j});
        adjacent[size_t(b)].push_back({a, j});
    }
    std::vector<int> odd;
    for (int i = 0; i < P; ++i)
        if (parity[size_t(i)])
            odd.push_back(i);
    if (odd.size() % 2 == 1) {
        if (!hasOutside)
            return PartOutcome::Infeasible;
        odd.push_back(outside);
    }
    const int T = int(odd.size());
    if (T == 0)
        return PartOutcome::Solved;

    // Path lengths (lines) from every node of T, with the line each node
    // was reached by.
    std::vector<int> distance(size_t(T) * size_t(P + 1), -1), reachedBy(size_t(T) * size_t(P + 1), -1);
    std::vector<int> queue;
    int longest = 0;
    for (int t = 0; t < T; ++t) {
        int* dist = &distance[size_t(t) * size_t(P + 1)];
        int* via = &reachedBy[size_t(t) * size_t(P + 1)];
        queue.assign(1, odd[size_t(t)]);
        dist[odd[size_t(t)]] = 0;
        for (size_t k = 0; k < queue.size(); ++k) {
            const int node = queue[k];
            for (const auto& [next, j] : adjacent[size_t(node)])
                if (dist[next] < 0) {
                    dist[next] = dist[node] + 1;
                    via[next] = j;
                    queue.push_back(next);
                }
        }
        for (int u = 0; u < T; ++u) {
            if (dist[odd[size_t(u)]] < 0)
                return PartOutcome::Infeasible;  // a part is connected; never reached
            longest = std::max(longest, dist[odd[size_t(u)]]);
        }
    }

    // Weights that make every maximum-weight matching perfect: one pair
    // more outweighs any difference in the lengths of all pairs. The
    // matching keeps a square table of 2T + 1 rows; a network whose table
    // would outgrow memory is refused as the time limit refuses it.
    const int64_t heavy = int64_t(T / 2 + 1) * int64_t(longest + 1) + 1;
    const double tableBytes = double(2 * T + 1) * double(2 * T + 1) * 12.0;
    if (tableBytes > 512.0 * 1024.0 * 1024.0 || heavy > (int64_t(1) << 28))
        return PartOutcome::NotProven;
    BlossomMatching matching(T);
    // Row by row: the lengths are symmetric and the table is large.
    for (int u = 0; u < T; ++u)
        for (int v = 0; v < T; ++v)
            if (v != u)
                matching.setWeight(u + 1, v + 1,
                                   int32_t(heavy) - distance[size_t(u) * size_t(P + 1) + size_t(odd[size_t(v)])]);
    if (std::chrono::steady_clock::now() > deadline)
        return PartOutcome::NotProven;
    const std::vector<int> mate = matching.solve(deadline);
    if (mate.empty())
        return PartOutcome::NotProven;  // the user's wait ran out

    // Each pair's shortest path, lines flipped: paths that share a line
    // cancel there, which keeps every parity and only lowers the cost.
    std::vector<uint8_t> flip(static_cast<size_t>(L), 0);
    for (int u = 1; u <= T; ++u) {
        const int v = mate[size_t(u)];
        if (v <= 0)
            return PartOutcome::NotProven;  // not perfect: cannot happen with these weights
        if (v < u)
            continue;
        const int source = u - 1;
        const int* via = &reachedBy[size_t(source) * size_t(P + 1)];
        for (int node = odd[size_t(v - 1)]; node != odd[size_t(source)];) {
            const int j = via[node];
            flip[size_t(j)] ^= 1;
            const auto& owners = linePolygons[size_t(j)];
            const int a = owners[0], b = owners.size() == 2 ? owners[1] : outside;
            node = node == a ? b : a;
        }
    }
    for (int j = 0; j < L; ++j)
        chosen[size_t(lines[size_t(j)])] = flip[size_t(j)];
    return PartOutcome::Solved;
}

// One independent part: `polygonLines[i]` the lines that flip polygon i's
// parity (global line indices, each once), `parity[i]` its parity, `lines`
// the part's lines. Sets chosen[l] = 1 for the lines that take a division.
PartOutcome solvePart(const std::vector<std::vector<int>>& polygonLines, const std::vector<uint8_t>& parity,
                      const std::vector<int>& lines, std::vector<uint8_t>& chosen, double seconds)
{
    const int P = int(polygonLines.size()), L = int(lines.size());
    std::unordered_map<int, int> column;
    column.reserve(size_t(L));
    for (int j = 0; j < L; ++j)
        column[lines[size_t(j)]] = j;
    // Each line's polygons (local indices) in this part.
    std::vector<std::vector<int>> linePolygons(static_cast<size_t>(L));
    int oddSum = 0;
    for (int i = 0; i < P; ++i) {
        oddSum += parity[size_t(i)];
        if (parity[size_t(i)] && polygonLines[size_t(i)].empty())
            return PartOutcome::Infeasible;
        for (int l : polygonLines[size_t(i)])
            linePolygons[size_t(column[l])].push_back(i);
    }
    // Summing every row: when each line is in an even number of rows the
    // left side is even, so an odd total of parities has no solution.
    bool allEven = true, simple = true;
    for (const auto& owners : linePolygons) {
        allEven = allEven && owners.size() % 2 == 0;
        simple = simple && owners.size() <= 2;
    }
    if (allEven && oddSum % 2 == 1)
        return PartOutcome::Infeasible;

    if (simple)
        return pairOddPolygons(linePolygons, parity, lines, chosen, seconds);

    const int columns = L + P;
    std::vector<double> lower(size_t(columns), 0.0), upper(size_t(columns), 1.0), objective(size_t(columns), 0.0);
    for (int j = 0; j < L; ++j)
        objective[size_t(j)] = 1.0;
    CoinPackedMatrix matrix(false, 0, 0);
    matrix.setDimensions(0, columns);
    std::vector<double> rowBound(static_cast<size_t>(P));
    for (int i = 0; i < P; ++i) {
        CoinPackedVector row;
        for (int l : polygonLines[size_t(i)])
            row.insert(column[l], 1.0);
        row.insert(L + i, -2.0);
        matrix.appendRow(row);
        rowBound[size_t(i)] = double(parity[size_t(i)]);
        upper[size_t(L + i)] = double((int(polygonLines[size_t(i)].size()) - parity[size_t(i)]) / 2);
    }

    OsiClpSolverInterface solver;
    loadIntegerProgram(solver, matrix, lower, upper, objective, rowBound, columns);
    CbcModel model(solver);
    quietWithWallTimeLimit(model, seconds);
    // Zero-half cuts at every node: they are what bounds this program.
    // Gomory cuts at the root close most of the rest of the gap.
    CglZeroHalf zeroHalf;
    model.addCutGenerator(&zeroHalf, 1, "ZeroHalf");
    CglGomory gomory;
    model.addCutGenerator(&gomory, -1, "Gomory");
    model.branchAndBound();
    if (model.isProvenInfeasible())
        return PartOutcome::Infeasible;
    if (!model.isProvenOptimal() || model.isSecondsLimitReached() || !model.bestSolution())
        return PartOutcome::NotProven;
    const double* values = model.bestSolution();
    for (int j = 0; j < L; ++j)
        chosen[size_t(lines[size_t(j)])] = std::isfinite(values[j]) && values[j] > 0.5 ? 1 : 0;
    return PartOutcome::Solved;
}

}  // namespace

Result solve(const std::vector<Line>& lines, const std::vector<Polygon>& polygons, double timeLimitSeconds)
{
    const auto started = std::chrono::steady_clock::now();
    Result result;
    result.added.assign(lines.size(), 0);
    const int lineCount = int(lines.size());
    auto valid = [&](int32_t l) { return l >= 0 && l < lineCount; };

    // The program's size as the whole program has it, for the log.
    for (const Line& line : lines)
        result.lineVariableCount += line.fixed ? 0 : 1;
    const std::vector<int> constrained = constrainedPolygons(lines, polygons);
    if (constrained.empty()) {
        result.status = Status::NothingToDo;
        return result;
    }
    result.constraintCount = int(constrained.size());
    result.variableCount = result.lineVariableCount + result.constraintCount;

    // Each constrained polygon's parity and the lines that flip it.
    const int M = int(constrained.size());
    std::vector<uint8_t> parity(size_t(M), 0);
    std::vector<std::vector<int>> flipping(static_cast<size_t>(M));
    std::vector<int> refs;
    for (int m = 0; m < M; ++m) {
        int64_t sum = 0;
        refs.clear();
        for (int32_t l : polygons[size_t(constrained[size_t(m)])].lines) {
            if (!valid(l))
                continue;
            sum += lines[size_t(l)].count;
            if (!lines[size_t(l)].fixed && lines[size_t(l)].count < 30)
                refs.push_back(l);
        }
        parity[size_t(m)] = uint8_t(((sum % 2) + 2) % 2);
        std::sort(refs.begin(), refs.end());
        for (size_t a = 0; a < refs.size();) {
            size_t b = a;
            while (b < refs.size() && refs[b] == refs[a])
                ++b;
            if ((b - a) % 2 == 1)
                flipping[size_t(m)].push_back(refs[a]);
            a = b;
        }
    }

    // Independent parts: polygons joined by a line that flips both.
    LcUnionFind<int> parts{size_t(M)};
    std::vector<int> firstPolygon(lines.size(), -1);
    for (int m = 0; m < M; ++m)
        for (int l : flipping[size_t(m)]) {
            if (firstPolygon[size_t(l)] < 0)
                firstPolygon[size_t(l)] = m;
            else
                parts.join(m, firstPolygon[size_t(l)]);
        }
    std::unordered_map<int, std::vector<int>> members;
    std::vector<int> rootOrder;
    for (int m = 0; m < M; ++m) {
        const int r = parts.find(m);
        auto& list = members[r];
        if (list.empty())
            rootOrder.push_back(r);
        list.push_back(m);
    }

    std::vector<uint8_t> chosen(lines.size(), 0), inPart(lines.size(), 0);
    for (int r : rootOrder) {
        const std::vector<int>& group = members[r];
        bool anyOdd = false;
        for (int m : group)
            anyOdd = anyOdd || parity[size_t(m)];
        if (!anyOdd)
            continue;  // all even: nothing to add here
        std::vector<std::vector<int>> partLines;
        std::vector<uint8_t> partParity;
        std::vector<int> partColumns;
        for (int m : group) {
            partLines.push_back(flipping[size_t(m)]);
            partParity.push_back(parity[size_t(m)]);
            for (int l : flipping[size_t(m)])
                if (!inPart[size_t(l)]) {
                    inPart[size_t(l)] = 1;
                    partColumns.push_back(l);
                }
        }
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const PartOutcome outcome =
            solvePart(partLines, partParity, partColumns, chosen, std::max(0.01, timeLimitSeconds - spent));
        if (outcome != PartOutcome::Solved) {
            result.status = Status::NotOptimal;
            return result;
        }
    }
    for (int l = 0; l < lineCount; ++l)
        result.added[size_t(l)] = chosen[size_t(l)];
    result.status = Status::Optimal;
    return result;
}

}  // namespace LcPatchQuadProgram
