#include "GraphColoring.h"

#include "KernelLog.h"
#include "LargeArrays.h"
#include "Pcg32.h"
#include "Timing.h"

#include "common/LcParallel.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_reduce.h>
#include <tbb/spin_mutex.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace
{

constexpr uint32_t kProgressBlock = 1u << 18;

void build_phases(const uint32_t* colour, uint32_t size, const std::vector<uint32_t>& counts,
                  uint32_t colours, Phases& phases)
{
    phases.resize(colours);
    for (uint32_t c = 0; c < colours; ++c)
        phases[c].reserve(counts[c]);
    for (uint32_t i = 0; i < size; ++i)
        phases[colour[i]].push_back(i);
}

void closing_line(const ProgressCallback& progress, size_t colours, const LapTimer& timer)
{
    log_text(progress, "done. (" + std::to_string(colours) + " colors, took " + format_elapsed(timer) + ")\n");
}

struct ColorData
{
    uint8_t colours = 0;
    std::array<uint32_t, 256> counts{};
};

// Links a -> b whose list of b does not name a, as (b, a) pairs in increasing
// order. Vertices the directed-edge pass left out (non-manifold ones) have
// empty lists while their neighbours still name them, and the hierarchy's
// coarser levels inherit that. The sweeps read every listed neighbour, so
// such a pair must not share a phase either: else one side is written while
// the other reads it, and the field depends on thread timing.
std::vector<std::pair<uint32_t, uint32_t>> one_way_links(const AdjacencyMatrix& adj, uint32_t size)
{
    tbb::enumerable_thread_specific<std::vector<std::pair<uint32_t, uint32_t>>> found;
    lcparallel::forChunks(size, [&](uint32_t begin, uint32_t end) {
        for (uint32_t a = begin; a != end; ++a)
            for (const Link* l = adj.begin(a); l != adj.end(a); ++l)
            {
                const uint32_t b = l->target;
                if (b == a || b >= size)
                    continue;
                bool back = false;
                for (const Link* m = adj.begin(b); !back && m != adj.end(b); ++m)
                    back = m->target == a;
                if (!back)
                    found.local().emplace_back(b, a);
            }
    });
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (const auto& local : found)
        pairs.insert(pairs.end(), local.begin(), local.end());
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

} // namespace

void generate_graph_coloring_deterministic(const AdjacencyMatrix& adj, uint32_t size,
                                           Phases& phases, const ProgressCallback& progress)
{
    if (progress)
        progress("Graph coloring", 0.0f);
    phases.clear();
    log_text(progress, "    Coloring .. ");
    const LapTimer timer;

    std::vector<uint32_t> order(size);
    std::iota(order.begin(), order.end(), 0u);
    Pcg32 rng;
    for (uint32_t k = size > 0 ? size - 1 : 0; k >= 1; --k)
        std::swap(order[k], order[rng.next_uint(k + 1)]);

    const std::vector<std::pair<uint32_t, uint32_t>> incoming = one_way_links(adj, size);
    // Vertex v's namers: incoming[in_start[v]] up to incoming[in_start[v + 1]].
    std::vector<size_t> in_start;
    if (!incoming.empty())
    {
        in_start.assign(size_t(size) + 1, 0);
        for (const std::pair<uint32_t, uint32_t>& p : incoming)
            ++in_start[size_t(p.first) + 1];
        for (uint32_t v = 0; v < size; ++v)
            in_start[v + 1] += in_start[v];
    }

    // Greedy colouring in `order` gives each vertex the smallest colour that
    // none of its earlier neighbours (listed or naming it) took. That is
    // computed in rounds instead of one vertex after another: a vertex whose
    // earlier neighbours all have their colours takes its colour in the next
    // round, from those colours alone, which are the ones the one-by-one
    // pass would see at its turn. Vertices coloured in the same round never
    // depend on one another, so each round runs in parallel (first deciding,
    // reading colours, then storing them); in a random order a few dozen
    // rounds colour a mesh. Where rounds would colour little at a time (a
    // dense cluster, the last few vertices), the rest is coloured one by
    // one in order, which gives the same colours.
    // The working arrays are first written by the threads: new memory costs
    // a fault per page, which one thread would otherwise take for all.
    std::unique_ptr<uint32_t[]> position = new_large<uint32_t>(size);
    std::unique_ptr<uint32_t[]> colour = new_large<uint32_t>(size);
    std::unique_ptr<uint32_t[]> waiting = new_large<uint32_t>(size);
    std::unique_ptr<uint32_t[]> still = new_large<uint32_t>(size);
    std::unique_ptr<uint32_t[]> decided = new_large<uint32_t>(size);
    lcparallel::forChunks(size, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i != end; ++i)
        {
            colour[i] = INVALID;
            waiting[i] = i;
            still[i] = decided[i] = 0;
        }
    });
    lcparallel::forChunks(size, [&](uint32_t begin, uint32_t end) {
        for (uint32_t p = begin; p != end; ++p)
            position[order[p]] = p;
    });
    // v's colour from its earlier neighbours' colours, INVALID while one of
    // them has none. Colours below 64 go into a mask, larger ones (only
    // around vertices of more than 64 earlier neighbours) into `taken`.
    auto decide = [&](uint32_t v, std::vector<uint32_t>& taken) {
        const uint32_t pv = position[v];
        uint64_t low = 0;
        taken.clear();
        bool ready = true;
        auto see = [&](uint32_t u) {
            if (position[u] >= pv)
                return;
            const uint32_t c = colour[u];
            if (c == INVALID)
                ready = false;
            else if (c < 64)
                low |= uint64_t(1) << c;
            else
                taken.push_back(c);
        };
        for (const Link* l = adj.begin(v); ready && l != adj.end(v); ++l)
            see(l->target);
        if (!in_start.empty())
            for (size_t i = in_start[v]; ready && i != in_start[v + 1]; ++i)
                see(incoming[i].second);
        if (!ready)
            return INVALID;
        if (~low != 0)
            return uint32_t(__builtin_ctzll(~low));
        std::sort(taken.begin(), taken.end());
        uint32_t chosen = 64;
        for (const uint32_t c : taken)
        {
            if (c > chosen)
                break;
            if (c == chosen)
                ++chosen;
        }
        return chosen;
    };
    uint32_t reported = 0;
    auto report = [&](uint64_t coloured) {
        while (progress && uint64_t(reported) * kProgressBlock < size &&
               uint64_t(reported) * kProgressBlock <= coloured)
        {
            progress("Graph coloring", -float(kProgressBlock) / float(size));
            ++reported;
        }
    };
    uint32_t count = size;
    uint64_t coloured = 0, visited = 0;
    const uint64_t budget = 16 * uint64_t(size);
    constexpr uint32_t kSmallest = 4096;
    while (count >= kSmallest && visited < budget)
    {
        report(coloured);
        visited += count;
        lcparallel::forChunks(count, [&](uint32_t begin, uint32_t end) {
            std::vector<uint32_t> taken;
            for (uint32_t k = begin; k != end; ++k)
                decided[k] = decide(waiting[k], taken);
        });
        lcparallel::forChunks(count, [&](uint32_t begin, uint32_t end) {
            for (uint32_t k = begin; k != end; ++k)
                if (decided[k] != INVALID)
                    colour[waiting[k]] = decided[k];
        });
        uint32_t kept = 0;
        for (uint32_t k = 0; k < count; ++k)
            if (decided[k] == INVALID)
                still[kept++] = waiting[k];
        coloured += count - kept;
        std::swap(waiting, still);
        count = kept;
    }
    // The rest one by one in order: each vertex's earlier neighbours are
    // coloured by then, in a round or just before it here.
    std::sort(waiting.get(), waiting.get() + count,
              [&](uint32_t a, uint32_t b) { return position[a] < position[b]; });
    std::vector<uint32_t> taken;
    for (uint32_t k = 0; k < count; ++k)
    {
        report(coloured);
        colour[waiting[k]] = decide(waiting[k], taken);
        ++coloured;
    }
    report(coloured);

    uint32_t colours = 0;
    for (uint32_t v = 0; v < size; ++v)
        colours = std::max(colours, colour[v] + 1);
    std::vector<uint32_t> counts(colours, 0);
    for (uint32_t v = 0; v < size; ++v)
        ++counts[colour[v]];
    build_phases(colour.get(), size, counts, colours, phases);
    closing_line(progress, phases.size(), timer);
}

void generate_graph_coloring(const AdjacencyMatrix& adj, uint32_t size, Phases& phases,
                             const ProgressCallback& progress)
{
    if (progress)
        progress("Graph coloring", 0.0f);
    phases.clear();
    log_text(progress, "    Coloring .. ");
    const LapTimer timer;

    std::vector<uint32_t> order(size);
    std::iota(order.begin(), order.end(), 0u);
    std::unique_ptr<tbb::spin_mutex[]> locks(new tbb::spin_mutex[size]);
    const std::vector<std::pair<uint32_t, uint32_t>> incoming = one_way_links(adj, size);

    lcparallel::forChunks(size, [&](uint32_t begin, uint32_t end) {
        Pcg32 rng;
        rng.advance(begin);
        for (uint32_t i = begin; i != end; ++i)
        {
            const uint32_t k = i + rng.next_uint(size - i);
            if (k == i)
                continue;
            tbb::spin_mutex::scoped_lock first(locks[std::min(i, k)]);
            tbb::spin_mutex::scoped_lock second(locks[std::max(i, k)]);
            std::swap(order[i], order[k]);
        }
    });

    std::unique_ptr<uint8_t[]> colour(new uint8_t[size]);
    std::fill(colour.get(), colour.get() + size, uint8_t(255));

    const ColorData result = tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(0u, size, 1024), ColorData(),
        [&](const tbb::blocked_range<uint32_t>& r, ColorData data) {
            std::vector<uint32_t> neighbourhood;
            std::array<bool, 256> possible;
            for (uint32_t p = r.begin(); p != r.end(); ++p)
            {
                const uint32_t v = order[p];
                neighbourhood.clear();
                neighbourhood.push_back(v);
                for (const Link* l = adj.begin(v); l != adj.end(v); ++l)
                    neighbourhood.push_back(l->target);
                const size_t listed = neighbourhood.size();
                if (!incoming.empty())
                    for (auto it = std::lower_bound(incoming.begin(), incoming.end(), std::make_pair(v, 0u));
                         it != incoming.end() && it->first == v; ++it)
                        neighbourhood.push_back(it->second);
                // Colours of the vertices that name v without being named by it.
                const std::vector<uint32_t> namers(neighbourhood.begin() + std::ptrdiff_t(listed),
                                                   neighbourhood.end());
                std::sort(neighbourhood.begin(), neighbourhood.end());
                neighbourhood.erase(std::unique(neighbourhood.begin(), neighbourhood.end()),
                                    neighbourhood.end());
                for (uint32_t u : neighbourhood)
                    locks[u].lock();
                uint32_t m = data.colours;
                std::fill(possible.begin(), possible.begin() + m, true);
                // A coloured neighbour's colour is no longer possible.
                auto ruleOut = [&](uint32_t u) {
                    const uint32_t c = colour[u];
                    if (c == 255)
                        return;
                    while (c >= m)
                    {
                        possible[m] = true;
                        data.counts[m] = 0;
                        ++m;
                    }
                    possible[c] = false;
                };
                for (const Link* l = adj.begin(v); l != adj.end(v); ++l)
                    ruleOut(l->target);
                for (uint32_t u : namers)
                    ruleOut(u);
                uint32_t chosen = 0;
                while (chosen < m && !possible[chosen])
                    ++chosen;
                if (chosen == m)
                {
                    if (m == 254)
                    {
                        for (uint32_t u : neighbourhood)
                            locks[u].unlock();
                        throw std::runtime_error("Ran out of colors during graph coloring! The "
                                                 "input mesh is very likely corrupt.");
                    }
                    data.counts[m] = 0;
                    ++m;
                }
                ++data.counts[chosen];
                colour[v] = uint8_t(chosen);
                data.colours = uint8_t(m);
                for (uint32_t u : neighbourhood)
                    locks[u].unlock();
            }
            if (progress && r.begin() > 0)
            {
                const uint32_t u = (r.end() >> 18) - ((r.begin() - 1) >> 18);
                if (u)
                    progress("Graph coloring",
                             -(float(u) / float(std::max<uint32_t>(1, size >> 18))));
            }
            return data;
        },
        [](const ColorData& a, const ColorData& b) {
            ColorData joined;
            joined.colours = std::max(a.colours, b.colours);
            for (uint32_t c = 0; c < joined.colours; ++c)
                joined.counts[c] = (c < a.colours ? a.counts[c] : 0) +
                                   (c < b.colours ? b.counts[c] : 0);
            return joined;
        });

    std::vector<uint32_t> colours(colour.get(), colour.get() + size);
    std::vector<uint32_t> counts(result.counts.begin(), result.counts.end());
    build_phases(colours.data(), size, counts, result.colours, phases);
    closing_line(progress, phases.size(), timer);
}
