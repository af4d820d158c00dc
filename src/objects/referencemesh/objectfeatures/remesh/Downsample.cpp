#include "Downsample.h"

#include "KernelLog.h"
#include "LargeArrays.h"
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

// A link and the rank key of its score (see rank_key); only the order of
// the scores matters once they are ranked, so the key is kept instead of
// the score and the sort compares integers.
struct Entry
{
    uint32_t i, j;
    uint32_t key;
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
        return a.key < b.key;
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
    std::unique_ptr<Entry[]> entries = new_large<Entry>(linkCount);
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
                entries[size_t(l - base)] = Entry{i, j, rank_key(score(N, i, j) * ratio)};
            }
        }
    });

    if (progress)
        progress("Downsampling graph (2/6)", 0.0f);
    if (deterministic)
        parallel_radix_sort(entries.get(), entries.get() + linkCount,
                            [](const Entry& e) { return e.key; });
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
    resize_large(V_p, 3, m);
    resize_large(N_p, 3, m);
    resize_large(A_p, m);
    resize_large(to_upper, 2, m);
    resize_large(to_lower, n);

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

    // Unmatched vertices follow the pairs in vertex order: blocks count
    // theirs, then each block places its own from the sum before it.
    constexpr uint32_t kBlock = 1u << 14;
    const uint32_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<uint32_t> carried(size_t(blocks) + 1, 0);
    lcparallel::forEach(
        blocks,
        [&](uint32_t b) {
            uint32_t count = 0;
            for (uint32_t v = b * kBlock, end = std::min(n, (b + 1) * kBlock); v != end; ++v)
                count += matched[v] ? 0u : 1u;
            carried[b + 1] = count;
        },
        1);
    carried[0] = pairs;
    for (uint32_t b = 0; b < blocks; ++b)
        carried[b + 1] += carried[b];
    lcparallel::forEach(
        blocks,
        [&](uint32_t b) {
            uint32_t c = carried[b];
            for (uint32_t v = b * kBlock, end = std::min(n, (b + 1) * kBlock); v != end; ++v)
            {
                if (matched[v])
                    continue;
                V_p.col(c) = V.col(v);
                N_p.col(c) = N.col(v);
                A_p[c] = A[v];
                to_upper.col(c) << v, INVALID;
                to_lower[v] = c;
                ++c;
            }
            report_chunk_progress(progress, "Downsampling graph (4/6)", b * kBlock,
                                  std::min(n, (b + 1) * kBlock), n);
        },
        1);

    // The coarse links of every coarse vertex: the fine links of its one or
    // two vertices, renumbered, sorted by target, those to itself dropped and
    // those to the same target summed in their sorted order. Blocks of
    // coarse vertices merge theirs once into a block list; the lists are
    // then copied behind each other.
    const uint32_t coarseBlocks = (m + kBlock - 1) / kBlock;
    // Room for every fine link of a block, all blocks in one array (a list
    // per block was below the size that gets large pages, and its small
    // pages' first writes cost more than the merge).
    std::vector<uint64_t> room(size_t(coarseBlocks) + 1, 0);
    lcparallel::forEach(
        coarseBlocks,
        [&](uint32_t b) {
            uint64_t bound = 0;
            for (uint32_t c = b * kBlock, end = std::min(m, (b + 1) * kBlock); c != end; ++c)
                for (int row = 0; row < 2; ++row)
                    if (to_upper(row, c) != INVALID)
                        bound += uint64_t(adj.end(to_upper(row, c)) - adj.begin(to_upper(row, c)));
            room[b + 1] = bound;
        },
        1);
    for (uint32_t b = 0; b < coarseBlocks; ++b)
        room[b + 1] += room[b];
    std::unique_ptr<Link[]> merged = new_large<Link>(room[coarseBlocks]);
    std::unique_ptr<uint64_t[]> counts = new_large<uint64_t>(size_t(m) + 1);
    counts[0] = 0;
    lcparallel::forEach(
        coarseBlocks,
        [&](uint32_t b) {
            std::vector<Link> scratch;
            Link* const out = merged.get() + room[b];
            size_t size = 0;
            const uint32_t begin = b * kBlock, end = std::min(m, (b + 1) * kBlock);
            for (uint32_t c = begin; c != end; ++c)
            {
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
                const size_t before = size;
                uint32_t last = INVALID;
                for (const Link& l : scratch)
                {
                    if (l.target == c)
                        continue;
                    if (l.target != last)
                    {
                        out[size++] = Link(l.target, l.weight);
                        last = l.target;
                    }
                    else
                        out[size - 1].weight += l.weight;
                }
                counts[c + 1] = size - before;
            }
            report_chunk_progress(progress, "Downsampling graph (5/6)", begin, end, m);
        },
        1);
    for (uint32_t k = 0; k < m; ++k)
        counts[k + 1] += counts[k];

    AdjacencyMatrix coarse = allocate_adjacency(m, counts[m]);
    for (uint32_t k = 0; k <= m; ++k)
        coarse.rows[k] = coarse.links.get() + counts[k];
    lcparallel::forEach(
        coarseBlocks,
        [&](uint32_t b) {
            const uint32_t begin = b * kBlock, end = std::min(m, (b + 1) * kBlock);
            const Link* const from = merged.get() + room[b];
            std::copy(from, from + (counts[end] - counts[begin]), coarse.rows[begin]);
            report_chunk_progress(progress, "Downsampling graph (6/6)", begin, end, m);
        },
        1);
    merged.reset();
    counts.reset();

    log_text(progress, "done. (" + std::to_string(n) + " -> " + std::to_string(m) +
                           " vertices, took " + format_elapsed(timer) + ")\n");
    return coarse;
}
