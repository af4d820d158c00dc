#include "GraphExtraction.h"

#include "ConcurrentUnionFind.h"
#include "FieldKernels.h"
#include "KernelLog.h"
#include "LargeArrays.h"
#include "ParallelSort.h"

#include "common/LcParallel.h"

#include <Eigen/Eigenvalues>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace
{

using Vector3f = Eigen::Vector3f;

// Trivially constructible: a list of them is allocated without being
// written first (see CandidateList).
struct WeightedEdge
{
    uint32_t first, second;
    float weight;
};

// All collapse candidates. The array is not initialised when allocated, so
// that its pages are first touched by the threads that fill it: new memory
// costs a fault per page, and one thread taking them all was slower than
// the copy.
struct CandidateList
{
    std::unique_ptr<WeightedEdge[]> edges;
    size_t size = 0;

    WeightedEdge* begin() const { return edges.get(); }
    WeightedEdge* end() const { return edges.get() + size; }
};

// Samples per block of step 1.
constexpr uint32_t kBlock = 1024;

// An edge between neighbouring lattice points: two sample indices.
struct LatticeEdge
{
    uint32_t first, second;
};

// Lattice edges and collapse candidates of one range of samples, in the
// order a serial pass over that range finds them. Each range writes into its
// own slices of two level-wide arrays, sized by its links to samples not
// below their owner (each becomes at most one of the two): growing a list
// per range wrote its records twice and faulted in small pages for each
// copy.
struct Classified
{
    LatticeEdge* edges = nullptr;
    size_t edge_count = 0;
    WeightedEdge* candidates = nullptr;
    size_t candidate_count = 0;
};

void classify(const MultiResolutionHierarchy& h, int rotation_symmetry, int position_symmetry,
              uint32_t begin, uint32_t end, Classified& out)
{
    const AdjacencyMatrix& adj = h.adjacency[0];
    const Eigen::MatrixXf &V = h.vertices[0], &N = h.normals[0];
    const Eigen::MatrixXf &Q = h.orientation_field[0], &O = h.position_field[0];
    const float scale = h.scale, inv_scale = 1.0f / h.scale;
    for (uint32_t i = begin; i < end; ++i)
    {
        for (const Link* link = adj.begin(i); link != adj.end(i); ++link)
        {
            const uint32_t j = link->target;
            if (j < i || j >= uint32_t(V.cols()))
                continue;
            std::pair<Vector3f, Vector3f> q;
            const Vector3f qi = Q.col(i), ni = N.col(i), qj = Q.col(j), nj = N.col(j);
            if (rotation_symmetry == 2)
                q = align_orientation_extrinsic_2(qi, ni, qj, nj);
            else if (rotation_symmetry == 4)
                q = align_orientation_extrinsic_4(qi, ni, qj, nj);
            else
                q = align_orientation_extrinsic_6(qi, ni, qj, nj);
            float error = 0.0f;
            const Vector3f vi = V.col(i), vj = V.col(j), oi = O.col(i), oj = O.col(j);
            const std::pair<Eigen::Vector2i, Eigen::Vector2i> offsets =
                position_symmetry == 4
                    ? position_index_extrinsic_4(vi, ni, q.first, oi, vj, nj, q.second, oj, scale,
                                                 inv_scale, &error)
                    : position_index_extrinsic_3(vi, ni, q.first, oi, vj, nj, q.second, oj, scale,
                                                 inv_scale, &error);
            // 64-bit differences: offsets from a wild field must not overflow.
            const int64_t d0 = std::llabs(int64_t(offsets.first.x()) - offsets.second.x());
            const int64_t d1 = std::llabs(int64_t(offsets.first.y()) - offsets.second.y());
            if (d0 > 1 || d1 > 1)
                continue;
            if (d0 == 1 && d1 == 1 && position_symmetry == 4)
                continue;
            if (d0 == 0 && d1 == 0)
                out.candidates[out.candidate_count++] = WeightedEdge{i, j, error};
            else
                out.edges[out.edge_count++] = LatticeEdge{i, j};
        }
    }
}

// Joins the blocks' findings (blocks of kBlock samples, in sample order)
// into what one serial pass appending them block by block would build: the
// candidates in order, and each sample's list with both ends of every
// lattice edge appended in the order the edges were found. The blocks are
// joined side by side. An edge (u, v) is found with the lower end u, and
// u's block before v's, so v's list is the lower ends of its edges in
// ascending order (equal entries are the same number) followed by the upper
// ends of its own edges as found (an edge to itself adds v twice there).
void join_classified(std::vector<Classified>& parts, uint32_t n, GraphAdjacency& adjacency,
                     CandidateList& candidates)
{
    const uint32_t blocks = uint32_t(parts.size());
    auto each_block = [&](const auto& body) {
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, blocks, 1),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              for (uint32_t b = r.begin(); b != r.end(); ++b)
                                  body(b);
                          });
    };
    std::vector<size_t> at(size_t(blocks) + 1, 0);
    for (uint32_t b = 0; b < blocks; ++b)
        at[b + 1] = at[b] + parts[b].candidate_count;
    candidates.edges = new_large<WeightedEdge>(at[blocks]);
    candidates.size = at[blocks];
    // Lower ends per sample: counted, then placed through per-sample cursors
    // (in any order: each sample's slice is sorted below). After the
    // placing, cursor v stands at the end of v's slice, where v + 1's
    // begins. The arrays are first written by the threads, which take the
    // faults of their new pages side by side.
    std::unique_ptr<std::atomic<size_t>[]> cursor = new_large<std::atomic<size_t>>(n);
    lcparallel::forChunks(n, [&](uint32_t begin, uint32_t end) {
        for (uint32_t v = begin; v != end; ++v)
            cursor[v].store(0, std::memory_order_relaxed);
    });
    each_block([&](uint32_t b) {
        std::copy(parts[b].candidates, parts[b].candidates + parts[b].candidate_count,
                  candidates.begin() + at[b]);
        for (size_t k = 0; k < parts[b].edge_count; ++k)
        {
            const LatticeEdge& e = parts[b].edges[k];
            if (e.first != e.second)
                cursor[e.second].fetch_add(1, std::memory_order_relaxed);
        }
    });
    size_t total = 0;
    for (uint32_t v = 0; v < n; ++v)
    {
        const size_t count = cursor[v].load(std::memory_order_relaxed);
        cursor[v].store(total, std::memory_order_relaxed);
        total += count;
    }
    std::unique_ptr<uint32_t[]> lower = new_large<uint32_t>(total);
    each_block([&](uint32_t b) {
        for (size_t k = 0; k < parts[b].edge_count; ++k)
        {
            const LatticeEdge& e = parts[b].edges[k];
            if (e.first != e.second)
                lower[cursor[e.second].fetch_add(1, std::memory_order_relaxed)] = e.first;
        }
    });
    each_block([&](uint32_t b) {
        const LatticeEdge* const edges = parts[b].edges;
        const size_t edge_count = parts[b].edge_count;
        size_t k = 0;
        const uint32_t end = std::min<uint32_t>(n, (b + 1) * kBlock);
        for (uint32_t v = b * kBlock; v < end; ++v)
        {
            uint32_t* const lb =
                lower.get() + (v > 0 ? cursor[v - 1].load(std::memory_order_relaxed) : 0);
            uint32_t* const le = lower.get() + cursor[v].load(std::memory_order_relaxed);
            std::sort(lb, le);
            size_t own_end = k, self = 0;
            for (; own_end < edge_count && edges[own_end].first == v; ++own_end)
                self += edges[own_end].second == v;
            std::vector<TaggedLink>& list = adjacency[v];
            list.reserve(size_t(le - lb) + (own_end - k) + self);
            for (const uint32_t* u = lb; u != le; ++u)
                list.emplace_back(*u);
            for (; k < own_end; ++k)
            {
                list.emplace_back(edges[k].second);
                if (edges[k].second == v)
                    list.emplace_back(v);
            }
        }
    });
}

float length3(const Eigen::MatrixXf& P, uint32_t a, uint32_t b)
{
    return (P.col(a) - P.col(b)).norm();
}

bool contains(const std::vector<TaggedLink>& list, uint32_t id)
{
    for (const TaggedLink& l : list)
        if (l.id == id)
            return true;
    return false;
}

void erase_all(std::vector<TaggedLink>& list, uint32_t id)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [id](const TaggedLink& l) { return l.id == id; }),
               list.end());
}

// Whether the mean of two normals would be too short to carry a direction
// (for unit normals: more than 170 degrees apart).
bool nearly_cancel(const Vector3f& a, const Vector3f& b)
{
    return (a + b).norm() < kMinGraphNormalLength * (a.norm() + b.norm());
}

} // namespace

void repair_graph_normals(const GraphAdjacency& adjacency, const Eigen::MatrixXf& positions,
                          Eigen::MatrixXf& normals)
{
    const uint32_t m = uint32_t(normals.cols());
    auto usable = [&](uint32_t v) {
        const Vector3f n = normals.col(v);
        return n.allFinite() && n.norm() >= kMinGraphNormalLength;
    };
    std::vector<uint32_t> broken;
    for (uint32_t v = 0; v < m; ++v)
        if (!usable(v))
            broken.push_back(v);
    // Read all fallbacks before writing any, so the result does not depend
    // on the order of the broken vertices.
    std::vector<Vector3f> repaired(broken.size(), Vector3f::UnitZ());
    for (size_t k = 0; k < broken.size(); ++k)
    {
        const uint32_t v = broken[k];
        const std::vector<TaggedLink> none;
        const std::vector<TaggedLink>& links = v < adjacency.size() ? adjacency[v] : none;
        Vector3f sum = Vector3f::Zero(), first = Vector3f::Zero();
        int count = 0;
        for (const TaggedLink& l : links)
            if (l.id < m && usable(l.id))
            {
                const Vector3f n = normals.col(l.id).normalized();
                if (count == 0)
                    first = n;
                sum += n;
                ++count;
            }
        // The neighbours' mean is held to the same bound as the vertex's own
        // normal: at a seam between two opposed sheets it cancels as well.
        const float length = sum.norm();
        if (count > 0 && std::isfinite(length) && length >= kMinGraphNormalLength * float(count))
        {
            repaired[k] = sum / length;
            continue;
        }
        // Otherwise the plane the vertex and its neighbours lie in still
        // orders the links; it is turned to the side of the neighbours' sum,
        // or, where that is no side, of the first usable neighbour.
        if (v < uint32_t(positions.cols()))
        {
            std::vector<Eigen::Vector3d> points{positions.col(v).cast<double>()};
            for (const TaggedLink& l : links)
                if (l.id < uint32_t(positions.cols()))
                    points.push_back(positions.col(l.id).cast<double>());
            Eigen::Vector3d centre = Eigen::Vector3d::Zero();
            for (const Eigen::Vector3d& q : points)
                centre += q;
            centre /= double(points.size());
            Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
            for (const Eigen::Vector3d& q : points)
                scatter += (q - centre) * (q - centre).transpose();
            if (points.size() >= 3 && scatter.allFinite())
            {
                Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
                const Eigen::Vector3d spread = solver.eigenvalues();
                // Points along one line (or on top of one another) give no
                // plane; the thinnest direction must stand out clearly.
                if (solver.info() == Eigen::Success && spread(1) > 0.0 &&
                    spread(0) <= 0.5 * spread(1))
                {
                    Vector3f n = solver.eigenvectors().col(0).cast<float>().normalized();
                    const float side = n.dot(sum) != 0.0f ? n.dot(sum) : n.dot(first);
                    if (side < 0.0f)
                        n = -n;
                    if (n.allFinite())
                        repaired[k] = n;
                }
            }
        }
    }
    for (size_t k = 0; k < broken.size(); ++k)
        normals.col(broken[k]) = repaired[k];
}

void orient_graph_edges(GraphAdjacency& adjacency, const Eigen::MatrixXf& positions,
                        const Eigen::MatrixXf& normals)
{
    const uint32_t m = uint32_t(std::min<size_t>(adjacency.size(), size_t(positions.cols())));
    tbb::parallel_for(
        tbb::blocked_range<uint32_t>(0, m, 1024), [&](const tbb::blocked_range<uint32_t>& range) {
            std::vector<std::pair<float, TaggedLink>> keyed;
            for (uint32_t i = range.begin(); i != range.end(); ++i)
            {
                std::vector<TaggedLink>& list = adjacency[i];
                if (list.size() < 2)
                    continue;
                const Vector3f p = positions.col(i), n = normals.col(i);
                Vector3f c;
                if (std::abs(n.x()) > std::abs(n.y()))
                    c = Vector3f(n.z(), 0.0f, -n.x()) / std::sqrt(n.x() * n.x() + n.z() * n.z());
                else
                    c = Vector3f(0.0f, n.z(), -n.y()) / std::sqrt(n.y() * n.y() + n.z() * n.z());
                const Vector3f s = c.cross(n);
                keyed.clear();
                for (const TaggedLink& l : list)
                {
                    float angle = std::numeric_limits<float>::infinity();
                    if (l.id < uint32_t(positions.cols()))
                    {
                        const Vector3f d = positions.col(l.id) - p;
                        angle = std::atan2(c.dot(d), s.dot(d));
                    }
                    if (std::isnan(angle))
                        angle = std::numeric_limits<float>::infinity();
                    keyed.emplace_back(angle, l);
                }
                std::stable_sort(keyed.begin(), keyed.end(),
                                 [](const std::pair<float, TaggedLink>& a,
                                    const std::pair<float, TaggedLink>& b) {
                                     return a.first > b.first;
                                 });
                for (size_t k = 0; k < list.size(); ++k)
                    list[k] = keyed[k].second;
            }
        });
}

void snap_and_prune_graph(GraphAdjacency& adj, Eigen::MatrixXf& P, Eigen::MatrixXf& N,
                          std::set<uint32_t>& creases, float scale, int position_symmetry,
                          LapTimer& timer, const ProgressCallback& log, int max_passes)
{
    log_text(log, "Step 5: Snapping and removing unnecessary edges .");
    const float t = 0.3f * scale;
    const uint32_t m = uint32_t(adj.size());
    struct Snap
    {
        float height;
        uint32_t i, j, k;
    };
    struct Diagonal
    {
        float score;
        uint32_t i, j;
    };
    auto height = [&](uint32_t i, uint32_t j, uint32_t k, float& a, float& b, float& c) {
        a = length3(P, j, k);
        b = length3(P, i, j);
        c = length3(P, i, k);
        const float s = (a + b + c) * 0.5f;
        return 2.0f * std::sqrt((s - a) * s * (s - b) * (s - c)) / a;
    };
    uint32_t snapped = 0, removed = 0;
    bool changed = true;
    int passes = 0;
    while (changed)
    {
        if (passes == max_passes)
        {
            log_text(log, " Warning: stopped after " + std::to_string(max_passes) + " passes.");
            break;
        }
        ++passes;
        changed = false;
        log_text(log, ".");
        bool changed_inner = true;
        while (changed_inner)
        {
            changed_inner = false;
            std::vector<Snap> candidates;
            for (uint32_t i = 0; i < m; ++i)
                for (const TaggedLink& lj : adj[i])
                {
                    const uint32_t j = lj.id;
                    for (const TaggedLink& lk : adj[j])
                    {
                        const uint32_t k = lk.id;
                        if (k == i)
                            continue;
                        float a, b, c;
                        const float h = height(i, j, k, a, b, c);
                        if (a > std::max(c, b) && t > h)
                            candidates.push_back(Snap{h, i, j, k});
                    }
                }
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const Snap& x, const Snap& y) { return x.height < y.height; });
            for (const Snap& cand : candidates)
            {
                const uint32_t i = cand.i, j = cand.j, k = cand.k;
                const bool edge1 = contains(adj[i], j), edge2 = contains(adj[j], k),
                           edge3 = contains(adj[k], i);
                if (!edge1 || !edge2)
                    continue;
                float a, b, c;
                const float h = height(i, j, k, a, b, c);
                if (!(h == cand.height))
                    continue;
                if (t > length3(P, i, j) || t > length3(P, i, k))
                {
                    const uint32_t mm = t > length3(P, i, j) ? j : k;
                    // Normals this far apart belong to opposed sheets (the two
                    // sides of a thin fold, or two layers of a scan on one
                    // another), not to one thin triangle of a surface. Merged,
                    // the vertex would join both sheets with a normal that has
                    // no direction, and no order of its links could serve the
                    // faces of both: leave the two apart.
                    if (nearly_cancel(N.col(i), N.col(mm)))
                        continue;
                    P.col(i) = (P.col(i) + P.col(mm)) * 0.5f;
                    N.col(i) = (N.col(i) + N.col(mm)) * 0.5f;
                    std::set<uint32_t> U;
                    for (const TaggedLink& lx : adj[mm])
                    {
                        const uint32_t x = lx.id;
                        if (x == i)
                            continue;
                        U.insert(x);
                        for (TaggedLink& ly : adj[x])
                            if (ly.id == mm)
                                ly.id = i;
                    }
                    for (const TaggedLink& lx : adj[i])
                        U.insert(lx.id);
                    U.erase(i);
                    U.erase(mm);
                    adj[mm].clear();
                    adj[mm].shrink_to_fit();
                    adj[i].clear();
                    if (creases.erase(mm))
                        creases.insert(i);
                    for (uint32_t x : U)
                        adj[i].emplace_back(x);
                }
                else
                {
                    P.col(i) = (P.col(j) + P.col(k)) * 0.5f;
                    // Where the ends' normals nearly cancel, their mean has no
                    // direction; the vertex keeps its own.
                    if (!nearly_cancel(N.col(j), N.col(k)))
                    {
                        const Vector3f sum = N.col(j) + N.col(k);
                        N.col(i) = sum / sum.norm();
                    }
                    if (creases.count(j) && creases.count(k))
                        creases.insert(i);
                    erase_all(adj[j], k);
                    erase_all(adj[k], j);
                    if (!edge3)
                    {
                        adj[i].emplace_back(k);
                        adj[k].emplace_back(i);
                    }
                }
                changed = changed_inner = true;
                ++snapped;
            }
        }
        if (position_symmetry == 4)
        {
            std::vector<Diagonal> candidates;
            for (uint32_t i = 0; i < m; ++i)
                for (const TaggedLink& lj : adj[i])
                {
                    const uint32_t j = lj.id;
                    int found = 0;
                    float sum = 0.0f;
                    for (const TaggedLink& lk : adj[i])
                    {
                        const uint32_t k = lk.id;
                        if (k == j || !contains(adj[j], k))
                            continue;
                        ++found;
                        sum += length3(P, k, i) + length3(P, k, j);
                    }
                    if (found == 2)
                    {
                        const float e = sum * 0.25f * std::sqrt(2.0f);
                        const float d = length3(P, i, j);
                        candidates.push_back(Diagonal{std::abs((d - e) / std::min(d, e)), i, j});
                    }
                }
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const Diagonal& x, const Diagonal& y) { return x.score < y.score; });
            for (const Diagonal& cand : candidates)
            {
                int shared = 0;
                for (const TaggedLink& l : adj[cand.i])
                    if (contains(adj[cand.j], l.id))
                        ++shared;
                if (shared != 2)
                    continue;
                erase_all(adj[cand.i], cand.j);
                erase_all(adj[cand.j], cand.i);
                changed = true;
                ++removed;
            }
        }
    }
    log_text(log, " done. (snapped " + std::to_string(snapped) + " vertices, removed " +
                      std::to_string(removed) + " edges, took " +
                      format_duration(double(timer.reset())) + ")\n");
}

// Step 2's greedy collapse: the candidates in order, each joining its two
// ends' clusters unless one cluster already links to the other. Returns the
// number of candidates refused for that reason.
uint64_t collapse_candidates(const CandidateList& candidates,
                             GraphAdjacency& adjacency, ConcurrentUnionFind& uf,
                             std::vector<uint32_t>& collapse_count)
{
    uint64_t conflicts = 0;
    // The merged neighbour list, ascending and without repeats; one buffer
    // for the whole loop (a set allocated a node per entry per collapse).
    std::vector<uint32_t> gathered;
    // The candidates come in order of error, so their ends are scattered
    // over the samples, and each collapse waited for the ends' forest words,
    // then their clusters' list headers, then the lists, one cache miss
    // after another. These are asked for a few candidates ahead in three
    // stages, each reading only what the stage before it asked for (an end's
    // parent stands for its root: path halving keeps the two close). Only
    // loads: the collapses are unchanged.
    const size_t count = candidates.size;
    const WeightedEdge* const cands = candidates.begin();
    auto prefetch_ends = [&](size_t k) {
        uf.prefetch(cands[k].first);
        uf.prefetch(cands[k].second);
    };
    auto prefetch_headers = [&](size_t k) {
        for (const uint32_t x : {cands[k].first, cands[k].second})
        {
            const uint32_t p = uf.parent_relaxed(x);
            uf.prefetch(p);
            __builtin_prefetch(&adjacency[p]);
        }
    };
    auto prefetch_lists = [&](size_t k) {
        for (const uint32_t x : {cands[k].first, cands[k].second})
        {
            const std::vector<TaggedLink>& list = adjacency[uf.parent_relaxed(x)];
            if (!list.empty())
                __builtin_prefetch(list.data());
        }
    };
    constexpr size_t D = 8;
    for (size_t k = 0; k < count; ++k)
    {
        if (k + 3 * D < count)
            prefetch_ends(k + 3 * D);
        if (k + 2 * D < count)
            prefetch_headers(k + 2 * D);
        if (k + D < count)
            prefetch_lists(k + D);
        const WeightedEdge& cand = cands[k];
        uint32_t a = std::min(cand.first, cand.second), b = std::max(cand.first, cand.second);
        a = uf.find_exclusive(a);
        b = uf.find_exclusive(b);
        if (a == b)
            continue;
        // a's neighbours' roots are found once: they decide the conflict
        // and, without one, start the merged list (finding a root again
        // only shortens paths, it never changes the root).
        gathered.clear();
        bool conflict = false;
        for (const TaggedLink& x : adjacency[a])
        {
            const uint32_t r = uf.find_exclusive(x.id);
            if (r == b)
            {
                conflict = true;
                break;
            }
            gathered.push_back(r);
        }
        if (conflict)
        {
            ++conflicts;
            continue;
        }
        for (const TaggedLink& x : adjacency[b])
            gathered.push_back(uf.find_exclusive(x.id));
        std::sort(gathered.begin(), gathered.end());
        gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
        const uint32_t w = uf.winner(a, b);
        // The winner keeps its list's memory for the merged list; a new
        // allocation per collapse cost more than the merge itself.
        std::vector<TaggedLink>().swap(adjacency[w == a ? b : a]);
        adjacency[w].clear();
        adjacency[w].reserve(gathered.size());
        for (uint32_t x : gathered)
            adjacency[w].emplace_back(x);
        collapse_count[w] = collapse_count[a] + collapse_count[b] + 1;
        uf.lock(a);
        uf.lock(b);
        uf.unite_and_unlock(a, b);
    }
    return conflicts;
}

void extract_graph(const MultiResolutionHierarchy& h, bool /*extrinsic*/, int rotation_symmetry,
                   int position_symmetry, GraphAdjacency& adjacency, Eigen::MatrixXf& positions,
                   Eigen::MatrixXf& normals, const std::set<uint32_t>& crease_samples,
                   std::set<uint32_t>& crease_vertices, bool serial_mode, bool remove_spurious,
                   bool snap_and_prune, bool /*spare_switch*/, const ProgressCallback& log)
{
    const uint32_t n = h.levels() > 0 ? uint32_t(h.vertices[0].cols()) : 0u;
    adjacency.clear();
    crease_vertices.clear();
    positions.resize(3, 0);
    normals.resize(3, 0);
    const bool usable = n > 0 && h.adjacency.size() > 0 && h.adjacency[0] &&
                        h.adjacency[0].vertex_count == n && h.normals.size() > 0 &&
                        h.normals[0].cols() == n && h.orientation_field.size() > 0 &&
                        h.orientation_field[0].cols() == n && h.position_field.size() > 0 &&
                        h.position_field[0].cols() == n;
    LapTimer timer;
    const uint64_t link_count = usable ? h.adjacency[0].link_count() : 0;
    log_text(log, "Step 1: Classifying " + std::to_string(link_count) + " edges " +
                      (serial_mode ? "" : "in parallel ") + ".. ");
    if (!usable)
    {
        log_text(log, "Step 2: Collapsing 0 edges .. done. (ignored 0 conflicting edges, took " +
                          format_duration(double(timer.reset())) + ")\n");
        log_text(log, "Step 3: Assigning vertices .. done. (0 vertices, took " +
                          format_duration(double(timer.reset())) + ")\n");
        return;
    }
    assign_large(adjacency, n, std::vector<TaggedLink>());

    // Step 1: lattice edges go into the lists, candidates are kept.
    CandidateList candidates;
    {
        const uint32_t blocks = (n + kBlock - 1) / kBlock;
        std::vector<Classified> parts(blocks);
        const AdjacencyMatrix& links = h.adjacency[0];
        std::vector<size_t> room(size_t(blocks) + 1, 0);
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, blocks, 1),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              for (uint32_t b = r.begin(); b != r.end(); ++b)
                              {
                                  size_t count = 0;
                                  const uint32_t end = std::min<uint32_t>(n, (b + 1) * kBlock);
                                  for (uint32_t i = b * kBlock; i < end; ++i)
                                      for (const Link* l = links.begin(i); l != links.end(i); ++l)
                                          count += l->target >= i && l->target < n;
                                  room[b + 1] = count;
                              }
                          });
        for (uint32_t b = 0; b < blocks; ++b)
            room[b + 1] += room[b];
        const std::unique_ptr<LatticeEdge[]> edge_store = new_large<LatticeEdge>(room[blocks]);
        const std::unique_ptr<WeightedEdge[]> candidate_store = new_large<WeightedEdge>(room[blocks]);
        for (uint32_t b = 0; b < blocks; ++b)
        {
            parts[b].edges = edge_store.get() + room[b];
            parts[b].candidates = candidate_store.get() + room[b];
        }
        auto run = [&](uint32_t b) {
            classify(h, rotation_symmetry, position_symmetry, b * kBlock,
                     std::min<uint32_t>(n, (b + 1) * kBlock), parts[b]);
        };
        // Blocks are classified side by side even in serial mode: each block
        // keeps what it found in its own order and the blocks are joined as
        // if in sample order, so the lists equal those of one serial pass.
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, blocks, 1),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              for (uint32_t b = r.begin(); b != r.end(); ++b)
                                  run(b);
                          });
        join_classified(parts, n, adjacency, candidates);
    }

    // Step 2: collapse in order of increasing error; equal errors keep the
    // order in which step 1 found them.
    log_text(log, "Step 2: Collapsing " + std::to_string(candidates.size) + " edges .. ");
    auto by_weight = [](const WeightedEdge& a, const WeightedEdge& b) { return a.weight < b.weight; };
    try
    {
        parallel_stable_sort(candidates.begin(), candidates.end(), by_weight);
    }
    catch (const std::bad_alloc&)
    {
        std::stable_sort(candidates.begin(), candidates.end(), by_weight);
    }
    ConcurrentUnionFind uf(n);
    // 32 bits: a cluster of more than 65,536 samples keeps its true count.
    std::vector<uint32_t> collapse_count;
    assign_large(collapse_count, n, 0u);
    const uint64_t conflicts = collapse_candidates(candidates, adjacency, uf, collapse_count);
    candidates = CandidateList();
    log_text(log, "done. (ignored " + std::to_string(conflicts) + " conflicting edges, took " +
                      format_duration(double(timer.reset())) + ")\n");

    // Step 3: one output vertex per cluster with a lattice edge.
    log_text(log, "Step 3: Assigning vertices .. ");
    std::vector<uint32_t> vertex_of_root;
    assign_large(vertex_of_root, n, INVALID);
    uint32_t m = 0;
    float count_sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        if (adjacency[i].empty())
            continue;
        if (i != m)
        {
            std::swap(adjacency[i], adjacency[m]);
            std::swap(collapse_count[i], collapse_count[m]);
        }
        count_sum += float(collapse_count[m]);
        vertex_of_root[i] = m;
        ++m;
    }
    adjacency.resize(m);
    adjacency.shrink_to_fit();
    const float average_count = m ? count_sum / float(m) : 0.0f;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, m, 1024),
                      [&](const tbb::blocked_range<uint32_t>& range) {
                          std::set<uint32_t> ids;
                          for (uint32_t i = range.begin(); i != range.end(); ++i)
                          {
                              ids.clear();
                              for (const TaggedLink& x : adjacency[i])
                              {
                                  const uint32_t v = vertex_of_root[uf.find(x.id)];
                                  if (v != INVALID)
                                      ids.insert(v);
                              }
                              adjacency[i].clear();
                              for (uint32_t v : ids)
                                  adjacency[i].emplace_back(v);
                          }
                      });
    log_text(log, "done. (" + std::to_string(m) + " vertices, took " +
                      format_duration(double(timer.reset())) + ")\n");

    if (remove_spurious)
    {
        log_text(log, "Step 3a: Removing spurious vertices .. ");
        const float threshold = average_count / 10.0f;
        uint32_t removed = 0;
        for (uint32_t i = 0; i < m; ++i)
        {
            if (float(collapse_count[i]) > threshold)
                continue;
            for (const TaggedLink& x : adjacency[i])
                if (x.id != i)
                    erase_all(adjacency[x.id], i);
            std::vector<TaggedLink>().swap(adjacency[i]);
            ++removed;
        }
        log_text(log, "done. (removed " + std::to_string(removed) + " vertices, took " +
                          format_duration(double(timer.reset())) + ")\n");
    }

    // Step 4: positions and normals as weighted means of the samples,
    // summed in sample order.
    log_text(log, "Step 4: Assigning positions to vertices .. ");
    positions.setZero(3, m);
    normals.setZero(3, m);
    std::vector<float> weight_sum(m, 0.0f);
    for (uint32_t c : crease_samples)
    {
        if (c >= n)
            continue;
        const uint32_t v = vertex_of_root[uf.find(c)];
        if (v != INVALID)
            crease_vertices.insert(v);
    }
    const Eigen::MatrixXf &V = h.vertices[0], &N = h.normals[0], &O = h.position_field[0];
    const bool constrained = h.position_weights.size() > 0 && h.position_weights[0].size() == n;
    const float inv_scale = 1.0f / h.scale;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t v = vertex_of_root[uf.find(i)];
        if (v == INVALID)
            continue;
        const float w =
            std::exp(inv_scale * (O.col(i) - V.col(i)).squaredNorm() * inv_scale * -9.0f);
        if (constrained && h.position_weights[0][i] != 0.0f)
            crease_vertices.insert(v);
        positions.col(v) += w * O.col(i);
        normals.col(v) += w * N.col(i);
        weight_sum[v] += w;
    }
    for (uint32_t v = 0; v < m; ++v)
    {
        if (weight_sum[v] == 0.0f)
        {
            log_text(log, "Warning: vertex " + std::to_string(v) +
                              " did not receive any contributions!\n");
            continue;
        }
        positions.col(v) /= weight_sum[v];
        normals.col(v) /= normals.col(v).norm();
    }
    repair_graph_normals(adjacency, positions, normals);

    if (snap_and_prune)
    {
        snap_and_prune_graph(adjacency, positions, normals, crease_vertices, h.scale,
                             position_symmetry, timer, log);
        repair_graph_normals(adjacency, positions, normals);
    }

    log_text(log, "Step 6: Orienting edges .. ");
    orient_graph_edges(adjacency, positions, normals);
}
