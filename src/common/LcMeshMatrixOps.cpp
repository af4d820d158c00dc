/*
 * Works on triangle meshes held as a vertex matrix and a matrix of corner indices: merging equal
 * points, dropping unused ones, tracing borders, testing manifoldness, orienting, computing
 * normals and adjacency, joining meshes and growing rings of tagged faces. The functions keep no
 * state between calls. Edge tests, orientation and adjacency share one sorted list of triangle
 * sides, where all uses of an edge stand next to each other; border tracing builds lists per
 * vertex instead. Parallel loops write to slots that belong to one item or were handed out
 * atomically, and order-dependent steps run on one thread, so results do not depend on the thread
 * count. Corner indices are not checked, except in border tracing, which skips triangles with
 * invalid ones.
 */
#include "common/LcMeshMatrixOps.h"

#include "common/LcLargePages.h"

#include <Eigen/Geometry>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <atomic>
#include <memory>
#include <numeric>
#include <unordered_map>

namespace
{
// Compares by float value, not by bits: -0 equals 0, and a key holding NaN does not even equal
// itself. The merge functions therefore keep NaN rows out of their maps.
struct PositionKey
{
    float v[3];
    bool operator==(const PositionKey& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
};

// Must give equal keys equal hashes. Since operator== treats -0 and 0 as equal although their bits
// differ, the hash cannot use the raw bits as they come.
struct PositionHash
{
    size_t operator()(const PositionKey& k) const
    {
        uint64_t h = 1469598103934665603ull;
        for (float f : k.v)
        {
            const float plus = f + 0.0f;  // -0 and 0 hash alike
            uint32_t bits;
            std::memcpy(&bits, &plus, 4);
            h = (h ^ bits) * 1099511628211ull;
        }
        // The multiplications carry differences only towards the high bits, so these are folded
        // back into the low ones.
        return size_t(h ^ (h >> 31));
    }
};

// One record per triangle side, for the edge-based tests.
struct SideRecord
{
    // lo and hi are the side's end vertices in ascending order, so both directions of an edge give
    // the same pair. Side j runs from corner j to corner (j + 1) % 3 of the triangle.
    int32_t lo, hi, triangle, side;
    bool operator<(const SideRecord& o) const
    {
        // Triangle and side make every record distinct, so the order is total and the unstable
        // std::sort still has just one possible result.
        return std::tie(lo, hi, triangle, side) < std::tie(o.lo, o.hi, o.triangle, o.side);
    }
};

// Sorting brings all uses of an edge together, in ascending triangle order. For example, triangle
// (5, 2, 7) gives the pairs (2, 5), (2, 7) and (5, 7) for its sides 0, 1 and 2; a neighbour
// running 2 to 5 adds another (2, 5) right beside the first.
std::vector<SideRecord> sortedSides(const LcFaceMatrix& F)
{
    std::vector<SideRecord> records(size_t(F.rows()) * 3);
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, F.rows(), 4096), [&](const tbb::blocked_range<Eigen::Index>& r) {
        for (Eigen::Index t = r.begin(); t != r.end(); ++t)
            for (int j = 0; j < 3; ++j)
            {
                const int a = F(t, j), b = F(t, (j + 1) % 3);
                // The slot follows from triangle and side alone, so threads never write to the
                // same record and need no lock.
                records[size_t(t) * 3 + size_t(j)] = {std::min(a, b), std::max(a, b), int32_t(t), j};
            }
    });
    std::sort(records.begin(), records.end());
    return records;
}
} // namespace

// Numbers the distinct points in order of first appearance: points A, B, A give the map 0, 1, 0
// and two unique points. The first occurrence supplies the stored coordinates, which matters where
// 0 and -0 meet. `unique` is cleared and refilled while `xyz` is read, so the input must not lie
// inside it.
void lcMergeExactDuplicates(const float* xyz, size_t count, std::vector<float>& unique, std::vector<int32_t>& map)
{
    unique.clear();
    map.resize(count);
    std::unordered_map<PositionKey, int32_t, PositionHash> seen;
    seen.reserve(count / 4 + 16);
    for (size_t i = 0; i < count; ++i)
    {
        const PositionKey key{{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]}};
        // A point with a NaN coordinate is never merged; it gets a number of its own even when the
        // same bits appear again.
        const bool hasNaN = std::isnan(key.v[0]) || std::isnan(key.v[1]) || std::isnan(key.v[2]);
        const int32_t next = int32_t(unique.size() / 3);
        if (!hasNaN)
        {
            // emplace leaves an existing entry alone and returns it, so one lookup both finds an
            // earlier point and registers a new one.
            const auto inserted = seen.emplace(key, next);
            if (!inserted.second)
            {
                map[i] = inserted.first->second;
                continue;
            }
        }
        map[i] = next;
        unique.insert(unique.end(), key.v, key.v + 3);
    }
}

// Equal double rows have equal float images, so they always meet in one bucket. Rows that differ
// only beyond float precision, such as 1 and 1 + 1e-12, share a bucket too but stay separate
// vertices. `unique` must be a different matrix from V, because it is resized before the rows are
// copied.
void lcMergeExactDuplicates(const LcVertexMatrix& V, LcVertexMatrix& unique, std::vector<int32_t>& map)
{
    // Doubles are compared as doubles: rows are hashed through their float
    // image and confirmed exactly.
    const size_t n = size_t(V.rows());
    map.resize(n);
    std::unordered_map<PositionKey, std::vector<int32_t>, PositionHash> buckets;
    buckets.reserve(n / 4 + 16);
    // For each unique vertex, the row of V where it first appeared. Buckets hold positions in this
    // list, which are also the new vertex numbers.
    std::vector<Eigen::Index> firstRows;
    for (size_t i = 0; i < n; ++i)
    {
        const Eigen::Index r = Eigen::Index(i);
        const bool hasNaN = V.row(r).hasNaN();
        if (!hasNaN)
        {
            auto& bucket = buckets[PositionKey{{float(V(r, 0)), float(V(r, 1)), float(V(r, 2))}}];
            bool found = false;
            for (int32_t u : bucket)
                if (V.row(firstRows[size_t(u)]) == V.row(r))
                {
                    map[i] = u;
                    found = true;
                    break;
                }
            if (found)
                continue;
            bucket.push_back(int32_t(firstRows.size()));
        }
        map[i] = int32_t(firstRows.size());
        firstRows.push_back(r);
    }
    unique.resize(Eigen::Index(firstRows.size()), 3);
    for (size_t u = 0; u < firstRows.size(); ++u)
        unique.row(Eigen::Index(u)) = V.row(firstRows[u]);
}

// Keeps the remaining vertices in their old order. With five vertices and faces using 1, 3 and 4,
// newIndex becomes -1, 0, -1, 1, 2 and the function returns 2. Without any faces, every vertex
// goes. Every index in F must be a row of V, as it is used to address newIndex.
size_t lcRemoveUnreferenced(LcVertexMatrix& V, LcFaceMatrix& F)
{
    std::vector<int32_t> newIndex(size_t(V.rows()), -1);
    for (Eigen::Index i = 0; i < F.size(); ++i)
        newIndex[size_t(F.data()[i])] = 0;
    int32_t next = 0;
    // Here 0 still means "used". The first used entry is given 0 again, which does no harm because
    // each entry is visited once.
    for (auto& entry : newIndex)
        if (entry == 0)
            entry = next++;
    const size_t removed = size_t(V.rows()) - size_t(next);
    // With nothing to remove, the new numbers equal the old ones, so V and F can stay as they are.
    if (removed == 0)
        return 0;
    LcVertexMatrix kept(next, V.cols());
    for (Eigen::Index r = 0; r < V.rows(); ++r)
        if (newIndex[size_t(r)] >= 0)
            kept.row(newIndex[size_t(r)]) = V.row(r);
    V.swap(kept);
    for (Eigen::Index i = 0; i < F.size(); ++i)
        F.data()[i] = newIndex[size_t(F.data()[i])];
    return removed;
}

// Returns the chains of sides that exactly one side of the mesh uses, each as the start vertices
// of its sides in triangle direction. For triangles (0, 1, 2) and (0, 2, 3), the side between 0
// and 2 is used twice and drops out, leaving the loop 0, 1, 2, 3; the start is not repeated at the
// end. A negative vertexCount means no upper limit on indices.
std::vector<std::vector<int32_t>> boundaryLoops(const LcFaceMatrix& F, int64_t vertexCount)
{
    std::vector<std::vector<int32_t>> loops;
    if (F.cols() < 3)
        return loops;
    // Each pass below applies this same test. The counting and filling passes must agree on the
    // triangles, or the lists would not match the room set aside for them.
    auto valid = [&](Eigen::Index t) {
        for (int c = 0; c < 3; ++c)
            if (F(t, c) < 0 || (vertexCount >= 0 && int64_t(F(t, c)) >= vertexCount))
                return false;
        return true;
    };
    // Each triangle's sides as leaving-vertex lists: per vertex, the far
    // ends of the sides that start there. A side {a, b} is used as many
    // times as b is listed at a plus a at b; the lists are short (about six
    // on a scan), so this replaces sorting every side of the mesh.
    const size_t rows = size_t(F.rows());
    int64_t vertices = vertexCount;
    // The reduction starts from -1, so a mesh without a valid triangle ends up with zero vertices
    // after the 1 is added.
    if (vertices < 0)
        vertices = tbb::parallel_reduce(
                       tbb::blocked_range<size_t>(0, rows, 1u << 14), int64_t(-1),
                       [&](const tbb::blocked_range<size_t>& r, int64_t top) {
                           for (size_t t = r.begin(); t != r.end(); ++t)
                               if (valid(Eigen::Index(t)))
                                   for (int c = 0; c < 3; ++c)
                                       top = std::max(top, int64_t(F(Eigen::Index(t), c)));
                           return top;
                       },
                       [](int64_t x, int64_t y) { return std::max(x, y); }) +
                   1;
    const size_t vertexTotal = size_t(vertices);
    std::unique_ptr<std::atomic<uint64_t>[]> cursor(new std::atomic<uint64_t>[vertexTotal + 1]);
    for (size_t v = 0; v <= vertexTotal; ++v)
        cursor[v].store(0, std::memory_order_relaxed);
    // Every corner of a valid triangle starts exactly one side, so counting corners gives the
    // length of each vertex's list.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t t = r.begin(); t != r.end(); ++t)
            if (valid(Eigen::Index(t)))
                for (int c = 0; c < 3; ++c)
                    cursor[size_t(F(Eigen::Index(t), c))].fetch_add(1, std::memory_order_relaxed);
    });
    // Start of each vertex's list; the cursors then walk each list as it
    // is filled (in any order: only the counts matter).
    std::vector<size_t> first(vertexTotal + 1);
    size_t total = 0;
    // Turns counts into start offsets: counts 2, 3, 1 become starts 0, 2, 5 with a total of 6.
    // `first` keeps the starts, since the cursors move on during filling.
    for (size_t v = 0; v < vertexTotal; ++v)
    {
        first[v] = total;
        const uint64_t n = cursor[v].load(std::memory_order_relaxed);
        cursor[v].store(uint64_t(total), std::memory_order_relaxed);
        total += n;
    }
    first[vertexTotal] = total;
    // Tens of megabytes on a scan, written once: left unset until the
    // threads write it, on large pages (small fresh pages cost more to
    // touch than the whole pass).
    std::unique_ptr<int32_t[]> ends(new int32_t[total > 0 ? total : 1]);
    lcAdviseLargePages(ends.get(), total * sizeof(int32_t));
    // fetch_add hands each side a slot of its own, even when threads meet at the same vertex.
    // Relaxed order is enough because the lists are read only after the parallel loop has
    // finished.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t t = r.begin(); t != r.end(); ++t)
            if (valid(Eigen::Index(t)))
                for (int c = 0; c < 3; ++c)
                    ends[cursor[size_t(F(Eigen::Index(t), c))].fetch_add(1, std::memory_order_relaxed)] =
                        F(Eigen::Index(t), (c + 1) % 3);
    });
    cursor.reset();
    // Uses of the side {a, b}, counted up to two.
    auto count = [&](int32_t a, int32_t b) {
        int n = 0;
        for (size_t i = first[size_t(a)], e = first[size_t(a) + 1]; i != e && n < 2; ++i)
            n += ends[i] == b;
        for (size_t i = first[size_t(b)], e = first[size_t(b) + 1]; i != e && n < 2; ++i)
            n += ends[i] == a;
        return n;
    };
    // Per triangle, its sides used once (one bit each), found in parallel;
    // then the border half-edges in triangle order, and per start vertex
    // its list.
    std::vector<uint8_t> single(rows, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t t = r.begin(); t != r.end(); ++t)
        {
            if (!valid(Eigen::Index(t)))
                continue;
            uint8_t bits = 0;
            for (int c = 0; c < 3; ++c)
            {
                const int32_t a = F(Eigen::Index(t), c), b = F(Eigen::Index(t), (c + 1) % 3);
                if (a != b && count(a, b) == 1)
                    bits = uint8_t(bits | (1u << c));
            }
            single[t] = bits;
        }
    });
    ends.reset();
    struct Side
    {
        int32_t from, to;
    };
    std::vector<Side> sides;
    for (size_t t = 0; t < rows; ++t)
        if (single[t])
            for (int c = 0; c < 3; ++c)
                if (single[t] & (1u << c))
                    sides.push_back({F(Eigen::Index(t), c), F(Eigen::Index(t), (c + 1) % 3)});
    if (sides.empty())
        return loops;
    std::vector<size_t> order(sides.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The stable sort keeps sides with the same start vertex in triangle order, so nextSide picks
    // the same one in every run where several borders touch at a vertex.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return sides[x].from < sides[y].from; });
    std::vector<char> used(sides.size(), 0);
    // The first unused side leaving the vertex, or none.
    auto nextSide = [&](int32_t vertex) -> int64_t {
        auto it = std::lower_bound(order.begin(), order.end(), vertex,
                                   [&](size_t s, int32_t v) { return sides[s].from < v; });
        for (; it != order.end() && sides[*it].from == vertex; ++it)
            if (!used[*it])
                return int64_t(*it);
        return -1;
    };
    // Starts a walk from each side not yet used, so every border side lands in exactly one list. A
    // walk ends when it comes back to its start vertex or when no unused side leaves the vertex it
    // reached; the list is kept in both cases.
    for (size_t first = 0; first < sides.size(); ++first)
    {
        if (used[first])
            continue;
        std::vector<int32_t> loop;
        int64_t side = int64_t(first);
        const int32_t start = sides[first].from;
        // Each step uses a side, so the walk ends after at most all of them.
        while (side >= 0)
        {
            used[size_t(side)] = 1;
            loop.push_back(sides[size_t(side)].from);
            const int32_t to = sides[size_t(side)].to;
            if (to == start)
                break;
            side = nextSide(to);
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

// Groups faces by their vertex set, whatever the corner order. A face alone in its group stays; a
// larger group leaves one face if one orientation outnumbers the other by exactly one, and none
// otherwise. Rows (0, 1, 2), (1, 2, 0) and (2, 1, 0) count two even and one odd, so row 0 stays;
// two opposite faces cancel out. The result follows the sorted vertex triples, not the input
// order, and `kept` gives each face's row in F.
void lcResolveDuplicatedFaces(const LcFaceMatrix& F, LcFaceMatrix& result, std::vector<int32_t>& kept)
{
    struct Entry
    {
        std::array<int32_t, 3> key;
        bool even;  // corner order a rotation of the sorted order
        int32_t row;
    };
    std::vector<Entry> entries(size_t(F.rows()));
    for (Eigen::Index t = 0; t < F.rows(); ++t)
    {
        std::array<int32_t, 3> c{F(t, 0), F(t, 1), F(t, 2)};
        std::array<int32_t, 3> s = c;
        std::sort(s.begin(), s.end());
        // Rotate the corners so the smallest comes first; the orientation is
        // even when the next corner is the middle one.
        const int first = int(std::min_element(c.begin(), c.end()) - c.begin());
        const bool even = c[size_t((first + 1) % 3)] <= c[size_t((first + 2) % 3)];
        entries[size_t(t)] = {s, even, int32_t(t)};
    }
    // The row as second criterion puts the lowest row first within a group, so the first face of
    // the winning orientation is also the earliest in F.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.key, a.row) < std::tie(b.key, b.row);
    });
    kept.clear();
    for (size_t i = 0; i < entries.size();)
    {
        size_t j = i;
        int evenCount = 0, oddCount = 0;
        while (j < entries.size() && entries[j].key == entries[i].key)
            (entries[j++].even ? evenCount : oddCount)++;
        if (j - i == 1)
            kept.push_back(entries[i].row);
        else if (std::abs(evenCount - oddCount) == 1)
        {
            const bool keepEven = evenCount > oddCount;
            for (size_t k = i; k < j; ++k)
                if (entries[k].even == keepEven)
                {
                    kept.push_back(entries[k].row);
                    break;
                }
        }
        i = j;
    }
    result.resize(Eigen::Index(kept.size()), 3);
    for (size_t k = 0; k < kept.size(); ++k)
        result.row(Eigen::Index(k)) = F.row(kept[k]);
}

// True when no edge has more than two uses; border edges pass, and direction plays no part. In the
// sorted list, a third use shows as equal pairs two places apart. The condition i + 2 < size also
// avoids unsigned wrap-around on short lists.
bool isEdgeManifold(const LcFaceMatrix& F)
{
    const auto records = sortedSides(F);
    for (size_t i = 0; i + 2 < records.size(); ++i)
        if (records[i].lo == records[i + 2].lo && records[i].hi == records[i + 2].hi)
            return false;
    return true;
}

// A vertex passes when its triangles form one group connected through edges at that vertex.
// Triangles (0, 1, 2) and (0, 3, 4) touch only in vertex 0, giving two groups, so it fails.
// `vertexOk` gets one entry for each index up to the largest in F; an index in that range that no
// triangle uses keeps 0 and makes the result false.
bool lcIsVertexManifold(const LcFaceMatrix& F, std::vector<char>* vertexOk)
{
    if (F.size() == 0)
    {
        if (vertexOk)
            vertexOk->clear();
        return true;
    }
    const int32_t n = F.maxCoeff() + 1;
    // Triangles around each vertex (a triangle with a repeated corner is
    // listed once per corner).
    std::vector<int32_t> start(size_t(n) + 1, 0);
    for (Eigen::Index i = 0; i < F.size(); ++i)
        ++start[size_t(F.data()[i]) + 1];
    // The counts were stored one place further on, so after the running sum start[v] is where the
    // list of v begins and start[v + 1] where it ends.
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<int32_t> around(size_t(F.size()));
    // A separate copy to advance while filling; `start` must keep the list bounds for the loop
    // below.
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (Eigen::Index t = 0; t < F.rows(); ++t)
        for (int c = 0; c < 3; ++c)
            around[size_t(fill[size_t(F(t, c))]++)] = int32_t(t);
    std::vector<char> ok(size_t(n), 0);
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, n, 1024), [&](const tbb::blocked_range<int32_t>& r) {
        std::vector<int32_t> parent;
        std::vector<std::pair<int32_t, int32_t>> spokes;  // (other corner, local triangle)
        for (int32_t v = r.begin(); v != r.end(); ++v)
        {
            const int32_t b = start[size_t(v)], e = start[size_t(v) + 1];
            if (b == e)
                continue;
            const int32_t k = e - b;
            parent.resize(size_t(k));
            std::iota(parent.begin(), parent.end(), 0);
            // Finds the group's root and shortens the path on the way by pointing entries at their
            // grandparents.
            auto find = [&](int32_t x) {
                while (parent[size_t(x)] != x)
                    x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
                return x;
            };
            spokes.clear();
            for (int32_t l = 0; l < k; ++l)
            {
                const int32_t t = around[size_t(b + l)];
                for (int c = 0; c < 3; ++c)
                    if (F(t, c) != v)
                        spokes.emplace_back(F(t, c), l);
            }
            std::sort(spokes.begin(), spokes.end());
            // After sorting, triangles that share a second corner with v stand side by side, so
            // joining neighbours in the list joins everything around that edge.
            for (size_t s = 1; s < spokes.size(); ++s)
                if (spokes[s].first == spokes[s - 1].first)
                    parent[size_t(find(spokes[s].second))] = find(spokes[s - 1].second);
            // Each root is one separate group. A triangle (v, v, v) is listed three times but
            // yields no spokes, so it counts three roots and passes only through the test for
            // identical entries.
            int roots = 0;
            for (int32_t l = 0; l < k; ++l)
                roots += find(l) == l;
            // The same triangle listed twice (repeated corner) is one triangle.
            ok[size_t(v)] = roots == 1 || std::all_of(around.begin() + b, around.begin() + e,
                                                      [&](int32_t t) { return t == around[size_t(b)]; });
        }
    });
    const bool all = std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
    if (vertexOk)
        vertexOk->swap(ok);
    return all;
}

// Floods each patch from its lowest triangle, which keeps its orientation, and turns neighbours to
// match. Patches are numbered in the order of those first triangles. A triangle is settled when
// first reached and not looked at again, so on a surface such as a Möbius strip some edges still
// disagree. F is read after flips are made, so `oriented` must be a different matrix.
void lcBfsOrient(const LcFaceMatrix& F, LcFaceMatrix& oriented, std::vector<int32_t>* component)
{
    oriented = F;
    const Eigen::Index m = F.rows();
    const auto records = sortedSides(F);
    // Neighbours across edges shared by exactly two triangles.
    std::vector<std::array<int32_t, 3>> across(size_t(m), {-1, -1, -1});
    for (size_t i = 0; i < records.size();)
    {
        size_t j = i;
        while (j < records.size() && records[j].lo == records[i].lo && records[j].hi == records[i].hi)
            ++j;
        // Edges with one use or more than two are not crossed, so patches end there; neither is an
        // edge that one triangle uses twice.
        if (j - i == 2 && records[i].triangle != records[i + 1].triangle)
        {
            across[size_t(records[i].triangle)][size_t(records[i].side)] = records[i + 1].triangle;
            across[size_t(records[i + 1].triangle)][size_t(records[i + 1].side)] = records[i].triangle;
        }
        i = j;
    }
    std::vector<int32_t> patch(size_t(m), -1);
    std::deque<int32_t> queue;
    int32_t patchCount = 0;
    for (Eigen::Index seed = 0; seed < m; ++seed)
    {
        if (patch[size_t(seed)] >= 0)
            continue;
        patch[size_t(seed)] = patchCount;
        queue.push_back(int32_t(seed));
        while (!queue.empty())
        {
            const int32_t t = queue.front();
            queue.pop_front();
            for (int j = 0; j < 3; ++j)
            {
                const int32_t u = across[size_t(t)][size_t(j)];
                if (u < 0 || patch[size_t(u)] >= 0)
                    continue;
                patch[size_t(u)] = patchCount;
                // The shared edge as the visited triangle runs it now.
                int a = -1, b = -1;
                // A flip changes which side number an edge has, while `across` still uses the
                // numbers of F. The edge is therefore looked up by its two vertices among the
                // current sides.
                for (int c = 0; c < 3; ++c)
                {
                    const int p = oriented(t, c), q = oriented(t, (c + 1) % 3);
                    const int lo = std::min(p, q), hi = std::max(p, q);
                    const int flo = std::min(F(t, j), F(t, (j + 1) % 3)), fhi = std::max(F(t, j), F(t, (j + 1) % 3));
                    if (lo == flo && hi == fhi)
                    {
                        a = p;
                        b = q;
                        break;
                    }
                }
                // Matching neighbours run a shared edge in opposite directions. If u also runs a
                // to b, it is flipped: beside (0, 1, 2), the triangle (0, 1, 3) becomes (3, 1, 0),
                // which runs 1 to 0.
                for (int c = 0; c < 3; ++c)
                    if (oriented(u, c) == a && oriented(u, (c + 1) % 3) == b)
                    {
                        std::swap(oriented(u, 0), oriented(u, 2));
                        break;
                    }
                queue.push_back(u);
            }
        }
        ++patchCount;
    }
    if (component)
        component->swap(patch);
}

// Unit normals by the right-hand rule over the corner order. A triangle without area gets a zero
// row instead of a division by zero.
void lcPerFaceNormals(const LcVertexMatrix& V, const LcFaceMatrix& F, Eigen::MatrixXd& FN)
{
    FN.resize(F.rows(), 3);
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, F.rows(), 4096), [&](const tbb::blocked_range<Eigen::Index>& r) {
        for (Eigen::Index t = r.begin(); t != r.end(); ++t)
        {
            const Eigen::RowVector3d p0 = V.row(F(t, 0)), p1 = V.row(F(t, 1)), p2 = V.row(F(t, 2));
            const Eigen::RowVector3d n = (p1 - p0).cross(p2 - p0);
            const double length = n.norm();
            FN.row(t) = length > 0 ? Eigen::RowVector3d(n / length) : Eigen::RowVector3d::Zero();
        }
    });
}

// Averages the face normals around each vertex, weighted by area: faces of area 3 along z and area
// 1 along x sum to (1, 0, 3), about (0.32, 0, 0.95) at unit length. FN must hold one row per row
// of F. Vertices without faces, or whose sum cancels to zero, keep a zero normal.
void lcPerVertexNormals(const LcVertexMatrix& V, const LcFaceMatrix& F, const Eigen::MatrixXd& FN, Eigen::MatrixXd& N)
{
    N = Eigen::MatrixXd::Zero(V.rows(), 3);
    // Sums in triangle order on one thread: the result does not depend on
    // the number of threads.
    for (Eigen::Index t = 0; t < F.rows(); ++t)
    {
        const Eigen::RowVector3d p0 = V.row(F(t, 0)), p1 = V.row(F(t, 1)), p2 = V.row(F(t, 2));
        const double area = 0.5 * (p1 - p0).cross(p2 - p0).norm();
        for (int c = 0; c < 3; ++c)
            N.row(F(t, c)) += area * FN.row(t);
    }
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, N.rows(), 8192), [&](const tbb::blocked_range<Eigen::Index>& r) {
        for (Eigen::Index v = r.begin(); v != r.end(); ++v)
        {
            const double length = N.row(v).norm();
            if (length > 0)
                N.row(v) /= length;
        }
    });
}

// TT(t, j) is the triangle across side j of t, or -1 at a border. Where more than two sides share
// an edge, they are linked in a ring: triangles 4, 7 and 9 point to 7, 9 and 4. Unlike in
// lcBfsOrient, such edges can be crossed.
void lcTriangleAdjacency(const LcFaceMatrix& F, Eigen::MatrixXi& TT)
{
    TT = Eigen::MatrixXi::Constant(F.rows(), 3, -1);
    const auto records = sortedSides(F);
    for (size_t i = 0; i < records.size();)
    {
        size_t j = i;
        while (j < records.size() && records[j].lo == records[i].lo && records[j].hi == records[i].hi)
            ++j;
        const size_t k = j - i;
        if (k >= 2)
            for (size_t s = i; s < j; ++s)
            {
                const SideRecord& next = records[i + (s - i + 1) % k];
                TT(records[s].triangle, records[s].side) = next.triangle;
            }
        i = j;
    }
}

// The added faces are shifted by the old vertex count, so it is read before V grows: with 10
// vertices present, a new face (0, 1, 2) becomes (10, 11, 12). The added matrices must not be V or
// F themselves, whose sizes change on the way.
void appendMesh(LcVertexMatrix& V, LcFaceMatrix& F, const LcVertexMatrix& moreV, const LcFaceMatrix& moreF)
{
    const Eigen::Index n = V.rows(), m = F.rows();
    V.conservativeResize(n + moreV.rows(), 3);
    V.bottomRows(moreV.rows()) = moreV;
    F.conservativeResize(m + moreF.rows(), 3);
    F.bottomRows(moreF.rows()) = moreF.array() + int(n);
}

// Vertices and mask stay parallel only if each mask already has one entry per row of its vertex
// matrix.
void appendMeshWithMask(LcVertexMatrix& V, Eigen::VectorXd& mask, LcFaceMatrix& F, const LcVertexMatrix& moreV,
                        const Eigen::VectorXd& moreMask, const LcFaceMatrix& moreF)
{
    const Eigen::Index n = mask.size();
    mask.conservativeResize(n + moreMask.size());
    mask.tail(moreMask.size()) = moreMask;
    appendMesh(V, F, moreV, moreF);
}

// Maps the smallest value to 0 and the largest to 1, so 2, 4, 6 become 0, 0.5, 1. Equal values
// leave no range to divide by and all become 0.
void normalizeToUnitRange(Eigen::VectorXd& values)
{
    if (values.size() == 0)
        return;
    const double lo = values.minCoeff(), hi = values.maxCoeff();
    const double range = std::abs(hi - lo);
    if (!(range > 0))
    {
        values.setZero();
        return;
    }
    values = (values.array() - lo) / range;
}

// Gives `value` to the triangles within `rings` steps of those tagged `key`, which keep their tag,
// and returns how many changed. In a strip tagged 5, 1, 1, 1, 1 with key 5, value 0 and two rings,
// the tags end as 5, 0, 0, 1, 1 and the result is 2. The tags -1 (reached) and -2 (reached in this
// pass) are working marks; entries that come in as -1 spread as well and end up as `value`.
int clearFaceTagsAround(int key, int value, const LcFaceMatrix& F, std::vector<int32_t>& tags, int rings)
{
    Eigen::MatrixXi TT;
    lcTriangleAdjacency(F, TT);
    const Eigen::Index m = std::min<Eigen::Index>(F.rows(), Eigen::Index(tags.size()));
    for (int ring = 0; ring < rings; ++ring)
    {
        for (Eigen::Index t = 0; t < m; ++t)
        {
            if (tags[size_t(t)] != key && tags[size_t(t)] != -1)
                continue;
            for (int j = 0; j < 3; ++j)
            {
                const int u = TT(t, j);
                // A triangle marked in an earlier pass keeps its mark: turned
                // into a fresh one, it would not spread later in this pass.
                if (u >= 0 && u < m && tags[size_t(u)] != key && tags[size_t(u)] != -1 &&
                    tags[size_t(u)] != -2)
                    tags[size_t(u)] = -2;
            }
        }
        // Fresh marks become sources only after the whole pass, so each pass grows by one ring
        // however the triangles are numbered.
        for (auto& tag : tags)
            if (tag == -2)
                tag = -1;
    }
    int count = 0;
    for (auto& tag : tags)
        if (tag == -1)
        {
            tag = value;
            ++count;
        }
    return count;
}
