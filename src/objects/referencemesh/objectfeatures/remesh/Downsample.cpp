#include "Downsample.h"

#include "KernelLog.h"
#include "ParallelSort.h"
#include "Timing.h"

#include "common/LcParallel.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr float kTiny = 2.938736e-39f;  // 2^-128

struct Entry
{
    uint32_t i, j;
    float score;
};

// Order key: highest score first, +inf before every finite score, NaN last.
// A total order, so the sort is well defined whatever the scores.
uint32_t rank_key(float score)
{
    if (std::isnan(score))
        return 0xFFFFFFFFu;
    uint32_t bits;
    std::memcpy(&bits, &score, sizeof bits);
    const uint32_t ascending = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return ~ascending;
}

struct ByRank
{
    bool operator()(const Entry& a, const Entry& b) const
    {
        return rank_key(a.score) < rank_key(b.score);
    }
};

// dot(N_i, N_j), summed in coordinate order so that the ranking is the same
// whatever the expression templates make of it.
float score(const Eigen::MatrixXf& N, uint32_t i, uint32_t j)
{
    return N(0, i) * N(0, j) + N(1, i) * N(1, j) + N(2, i) * N(2, j);
}

template <class Body>
void chunks(uint32_t count, const ProgressCallback& progress, const char* text, const Body& body)
{
    lcparallel::forChunks(count, [&](uint32_t begin, uint32_t end) {
        body(tbb::blocked_range<uint32_t>(begin, end));
        report_chunk_progress(progress, text, begin, end, count);
    });
}

} // namespace

AdjacencyMatrix downsample_graph(const AdjacencyMatrix& adj, const Eigen::MatrixXf& V,
                                 const Eigen::MatrixXf& N, const Eigen::VectorXf& A,
                                 Eigen::MatrixXf& V_p, Eigen::MatrixXf& N_p,
                                 Eigen::VectorXf& A_p, MatrixXu& to_upper, VectorXu& to_lower,
                                 bool deterministic, const ProgressCallback& progress)
{
    const uint32_t n = uint32_t(V.cols());
    const Link* base = adj.rows ? adj.rows[0] : nullptr;
    const uint64_t linkCount = adj.rows ? uint64_t(adj.rows[n] - adj.rows[0]) : 0;
    std::unique_ptr<Entry[]> entries(new Entry[linkCount]);
    const LapTimer timer;
    log_text(progress, "  Collapsing .. ");

    chunks(n, progress, "Downsampling graph (1/6)", [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t i = r.begin(); i != r.end(); ++i)
        {
            const float ai = A[i];
            for (const Link* l = adj.begin(i); l != adj.end(i); ++l)
            {
                const uint32_t j = l->target;
                const float aj = A[j];
                const float ratio = ai > aj ? ai / aj : aj / ai;
                entries[size_t(l - base)] = Entry{i, j, score(N, i, j) * ratio};
            }
        }
    });

    if (progress)
        progress("Downsampling graph (2/6)", 0.0f);
    if (deterministic)
        parallel_stable_sort(entries.get(), entries.get() + linkCount, ByRank());
    else
        tbb::parallel_sort(entries.get(), entries.get() + linkCount, ByRank());

    // Greedy matching in ranked order. A link to its own vertex would make a
    // one-vertex pair and is skipped.
    std::vector<bool> matched(n, false);
    uint32_t pairs = 0;
    for (uint64_t k = 0; k < linkCount; ++k)
    {
        const Entry e = entries[k];
        if (e.i == e.j || matched[e.i] || matched[e.j])
            continue;
        matched[e.i] = matched[e.j] = true;
        entries[pairs++] = e;
    }

    const uint32_t m = n - pairs;
    V_p.resize(3, m);
    N_p.resize(3, m);
    A_p.resize(m);
    to_upper.resize(2, m);
    to_lower.resize(n);

    chunks(pairs, progress, "Downsampling graph (3/6)", [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t p = r.begin(); p != r.end(); ++p)
        {
            const uint32_t i = entries[p].i, j = entries[p].j;
            const float ai = A[i], aj = A[j], s = ai + aj;
            if (s > kTiny)
                V_p.col(p) = (ai * V.col(i) + aj * V.col(j)) / s;
            else
                V_p.col(p) = (V.col(i) + V.col(j)) * 0.5f;
            const Eigen::Vector3f w = ai * N.col(i) + aj * N.col(j);
            const float length = w.norm();
            // Coordinate by coordinate: GCC 12 misreads Eigen's packet store of
            // a 3-vector into a dynamic column as an out-of-bounds access.
            for (int k = 0; k < 3; ++k)
                N_p(k, p) = length > kTiny ? w[k] / length : (k == 0 ? 1.0f : 0.0f);
            A_p[p] = s;
            to_upper.col(p) << i, j;
            to_lower[i] = to_lower[j] = p;
        }
    });
    entries.reset();

    std::atomic<uint32_t> counter{pairs};
    auto carry = [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t v = r.begin(); v != r.end(); ++v)
        {
            if (matched[v])
                continue;
            const uint32_t c = counter.fetch_add(1);
            V_p.col(c) = V.col(v);
            N_p.col(c) = N.col(v);
            A_p[c] = A[v];
            to_upper.col(c) << v, INVALID;
            to_lower[v] = c;
        }
    };
    if (deterministic)
        carry(tbb::blocked_range<uint32_t>(0u, n));
    else
        chunks(n, progress, "Downsampling graph (4/6)", carry);

    // Scratch list of coarse links of coarse vertex c, sorted by target.
    auto gather = [&](uint32_t c, std::vector<Link>& scratch) {
        scratch.clear();
        for (int row = 0; row < 2; ++row)
        {
            const uint32_t f = to_upper(row, c);
            if (f == INVALID)
                continue;
            for (const Link* l = adj.begin(f); l != adj.end(f); ++l)
                scratch.emplace_back(to_lower[l->target], l->weight);
        }
        std::stable_sort(scratch.begin(), scratch.end());
    };

    std::unique_ptr<uint64_t[]> counts(new uint64_t[size_t(m) + 1]);
    counts[0] = 0;
    chunks(m, progress, "Downsampling graph (5/6)", [&](const tbb::blocked_range<uint32_t>& r) {
        std::vector<Link> scratch;
        for (uint32_t c = r.begin(); c != r.end(); ++c)
        {
            gather(c, scratch);
            uint32_t last = INVALID;
            uint64_t count = 0;
            for (const Link& l : scratch)
                if (l.target != last && l.target != c)
                {
                    ++count;
                    last = l.target;
                }
            counts[c + 1] = count;
        }
    });
    for (uint32_t k = 0; k < m; ++k)
        counts[k + 1] += counts[k];

    AdjacencyMatrix coarse = allocate_adjacency(m, counts[m]);
    for (uint32_t k = 0; k <= m; ++k)
        coarse.rows[k] = coarse.links.get() + counts[k];
    counts.reset();

    chunks(m, progress, "Downsampling graph (6/6)", [&](const tbb::blocked_range<uint32_t>& r) {
        std::vector<Link> scratch;
        for (uint32_t c = r.begin(); c != r.end(); ++c)
        {
            gather(c, scratch);
            Link* out = coarse.rows[c];
            uint32_t last = INVALID;
            for (const Link& l : scratch)
            {
                if (l.target == c)
                    continue;
                if (l.target != last)
                {
                    *out++ = Link(l.target, l.weight);
                    last = l.target;
                }
                else
                    (out - 1)->weight += l.weight;
            }
        }
    });

    log_text(progress, "done. (" + std::to_string(n) + " -> " + std::to_string(m) +
                           " vertices, took " + format_elapsed(timer) + ")\n");
    return coarse;
}
