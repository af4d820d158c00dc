/*
 * Builds the directed-edge tables of a face matrix and, from them, the neighbour lists of a
 * triangle mesh. build_directed_edges first threads each vertex's outgoing edges into a list
 * headed in V2E, then searches those lists to pair opposites in E2E, and finally overwrites V2E
 * with the edge from which a walk round the vertex should begin. generate_adjacency_matrix relies
 * on that choice: it steps through E2E twice, once to count links and once to write them.
 */
#include "DirectedEdges.h"

#include "KernelLog.h"
#include "LargeArrays.h"

#include "common/LcParallel.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace
{

constexpr uint32_t kGrain = 1024;

} // namespace

void build_directed_edges(const MatrixXu& F, const Eigen::MatrixXf& V, VectorXu& V2E,
                          VectorXu& E2E, VectorXb& boundary, VectorXb& nonmanifold,
                          const ProgressCallback& progress, bool quiet)
{
    const uint32_t deg = uint32_t(F.rows());
    const uint32_t faces = uint32_t(F.cols());
    const uint32_t vertices = uint32_t(V.cols());
    // The product is formed in 64 bits so that it cannot wrap, and edge indices must stay below
    // INVALID, which marks the absence of an edge.
    if (uint64_t(deg) * faces >= INVALID)
        throw std::runtime_error("Mesh data contains too many directed edges!");
    const uint32_t edges = deg * faces;
    // The edge before e in the same face, wrapping at corner 0: with deg 3, edge 3 gives 5 and
    // edge 4 gives 3.
    auto prevEdge = [deg](uint32_t e) { return e % deg == 0 ? e + deg - 1 : e - 1; };

    // Reject bad corners before anything is written into the outputs' lists.
    const bool inBounds = F.size() == 0 || F.maxCoeff() < vertices;
    if (!inBounds)
        throw std::runtime_error("Mesh data contains an out-of-bounds vertex reference!");

    resize_large(V2E, vertices);
    V2E.setConstant(INVALID);
    // Outgoing lists linked through the edge array: target and next edge of
    // the same source vertex, appended lock-free.
    struct OutEdge
    {
        uint32_t target, next;
    };
    std::unique_ptr<OutEdge[]> out = new_large<OutEdge>(edges);

    lcparallel::forEach(faces, [&](uint32_t f) {
        for (uint32_t i = 0; i < deg; ++i)
        {
            const uint32_t cur = F(i, f), next = F((i + 1) % deg, f);
            const uint32_t e = deg * f + i;
            out[e] = OutEdge{next, INVALID};
            // A collapsed edge joins no list, so its E2E entry stays INVALID.
            if (cur == next)
                continue;
            // Push at the head of cur's list: one compare-and-swap, however
            // long the list. The order of a list is never used, only its
            // contents and its smallest edge.
            uint32_t* head = &V2E[cur];
            uint32_t seen = __atomic_load_n(head, __ATOMIC_ACQUIRE);
            // A failed exchange reloads seen with the current head, so next must be set again
            // before each retry.
            do
                out[e].next = seen;
            while (!__atomic_compare_exchange_n(head, &seen, e, true, __ATOMIC_RELEASE,
                                                __ATOMIC_ACQUIRE));
        }
    });

    resize_large(nonmanifold, vertices);
    nonmanifold.setZero();
    resize_large(E2E, edges);
    E2E.setConstant(INVALID);
    // found ends as the last match in the list, whose order depends on thread timing, so it may be
    // used only when the count is 1.
    auto matches = [&](uint32_t from, uint32_t to, uint32_t& found) {
        uint32_t count = 0;
        for (uint32_t e = V2E[from]; e != INVALID; e = out[e].next)
            if (out[e].target == to)
            {
                found = e;
                ++count;
            }
        return count;
    };
    lcparallel::forEach(faces, [&](uint32_t f) {
        for (uint32_t i = 0; i < deg; ++i)
        {
            const uint32_t cur = F(i, f), next = F((i + 1) % deg, f);
            if (cur == next)
                continue;
            const uint32_t e = deg * f + i;
            uint32_t opposite = INVALID, self = INVALID;
            const uint32_t back = matches(next, cur, opposite);
            if (back == 0)
                continue;
            if (back > 1)
            {
                __atomic_store_n(&nonmanifold[cur], uint8_t(1), __ATOMIC_RELAXED);
                __atomic_store_n(&nonmanifold[next], uint8_t(1), __ATOMIC_RELAXED);
                continue;
            }
            // Pair only when the edge is also the only one in its direction:
            // then both sides agree and exactly one task writes the pair.
            if (e < opposite && matches(cur, next, self) == 1)
            {
                // Where the edge is doubled but its opposite is single, no pair is written; the
                // opposite's own turn finds two matches and flags both vertices.
                E2E[e] = opposite;
                E2E[opposite] = e;
            }
        }
    });

    boundary.setZero(vertices);
    lcparallel::forEach(vertices, [&](uint32_t v) {
        if (V2E[v] == INVALID)
            return;
        if (nonmanifold[v])
        {
            V2E[v] = INVALID;
            return;
        }
        // Start at the smallest outgoing edge, whatever order the list grew in.
        uint32_t start = V2E[v];
        for (uint32_t e = out[start].next; e != INVALID; e = out[e].next)
            start = std::min(start, e);
        uint32_t edge = start, smallest = start;
        for (;;)
        {
            // The previous edge of the face ends at v, so its opposite leaves v in the
            // neighbouring face. This circles v against the direction that dedge_next_3(E2E[edge])
            // takes.
            const uint32_t opposite = E2E[prevEdge(edge)];
            if (opposite == INVALID)
            {
                // No face lies further this way, so a walk in the other direction from this edge
                // covers the whole open fan.
                V2E[v] = edge;
                boundary[v] = 1;
                return;
            }
            edge = opposite;
            if (edge == start)
            {
                V2E[v] = smallest;
                return;
            }
            smallest = std::min(smallest, edge);
        }
    });
    // Every caller asks for quiet operation; there is nothing to report.
    (void)progress;
    (void)quiet;
}

AdjacencyMatrix generate_adjacency_matrix(const MatrixXu& F, const VectorXu& V2E,
                                          const VectorXu& E2E, const VectorXb& nonmanifold,
                                          const ProgressCallback& progress)
{
    log_text(progress, "Generating adjacency matrix .. ");
    if (F.rows() != 3 && F.size() != 0)
        throw std::runtime_error("generate_adjacency_matrix: triangles expected!");
    const uint32_t n = uint32_t(V2E.size());
    auto skipped = [&](uint32_t v) { return nonmanifold[v] || V2E[v] == INVALID; };

    std::unique_ptr<uint64_t[]> count = new_large<uint64_t>(size_t(n) + 1);
    count[0] = 0;
    lcparallel::forEach(n, [&](uint32_t v) {
        uint64_t c = 0;
        if (!skipped(v))
        {
            const uint32_t start = V2E[v];
            uint32_t edge = start;
            for (;;)
            {
                const uint32_t opposite = E2E[edge];
                if (opposite == INVALID)
                {
                    // The last face of an open fan adds two neighbours, one for each of its other
                    // corners. An open fan of 3 faces gives 1 + 1 + 2 = 4, a closed one of 6 faces
                    // gives 6.
                    c += 2;
                    break;
                }
                edge = dedge_next_3(opposite);
                ++c;
                if (edge == start)
                    break;
            }
        }
        count[v + 1] = c;
    });
    // Turns counts into row offsets: 4, 6, 0 become 0, 4, 10, 10, so a skipped vertex gets an
    // empty row.
    for (uint32_t v = 0; v < n; ++v)
        count[v + 1] += count[v];
    AdjacencyMatrix adj = allocate_adjacency(n, count[n]);
    for (uint32_t v = 0; v <= n; ++v)
        adj.rows[v] = adj.links.get() + count[v];
    count.reset();

    lcparallel::forEach(n, [&](uint32_t v) {
        if (skipped(v))
            return;
        // This walk must take the same steps as the counting one, since nothing checks the end of
        // the row.
        Link* out = adj.rows[v];
        const uint32_t start = V2E[v];
        uint32_t edge = start;
        for (bool first = true;; first = false)
        {
            const uint32_t face = edge / 3, corner = edge % 3;
            const uint32_t opposite = E2E[edge];
            const uint32_t turn = opposite == INVALID ? INVALID : dedge_next_3(opposite);
            if (first)
                *out++ = Link(F((corner + 2) % 3, face));
            // In a closed fan the last face's next corner is the neighbour already written first,
            // so it is left out: 6 faces give 1 + 5 links.
            if (opposite == INVALID || turn != start)
                *out++ = Link(F((corner + 1) % 3, face));
            if (opposite == INVALID)
                break;
            edge = turn;
            if (edge == start)
                break;
        }
    });
    return adj;
}
