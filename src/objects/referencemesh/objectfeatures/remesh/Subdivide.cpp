#include "Subdivide.h"

#include "Adjacency.h"
#include "DirectedEdges.h"
#include "MonotoneQueue.h"

#include "common/LcParallel.h"

#include <tbb/enumerable_thread_specific.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

struct Candidate
{
    uint32_t edge;
    float length2;
};

// Largest squared length first; equal lengths by lower edge: one 64-bit key
// whose ascending order is that order (the lengths queued are finite and
// positive, so their bits order as their values). A total order: the pops,
// and so the splits, never depend on the order of the pushes, so a
// parallel scan splits exactly as the serial one does.
uint64_t queue_key(uint32_t edge, float length2)
{
    uint32_t bits;
    std::memcpy(&bits, &length2, sizeof bits);
    return (uint64_t(~bits) << 32) | edge;
}

Candidate from_key(uint64_t key)
{
    const uint32_t bits = ~uint32_t(key >> 32);
    Candidate c;
    c.edge = uint32_t(key);
    std::memcpy(&c.length2, &bits, sizeof bits);
    return c;
}

} // namespace

bool subdivide(MatrixXu& F, Eigen::MatrixXf& V, VectorXu& V2E, VectorXu& E2E, VectorXb& boundary,
               VectorXb& nonmanifold, float max_length, bool deterministic,
               const ProgressCallback& progress, const std::function<bool(uint32_t faces)>& stop)
{
    // 0, negative, NaN or infinity would either split forever or mean nothing.
    if (!(std::isfinite(max_length) && max_length > 0.0f))
        return true;
    if (uint64_t(E2E.size()) != uint64_t(F.cols()) * 3 || V2E.size() != V.cols() ||
        boundary.size() != V.cols() || nonmanifold.size() != V.cols() ||
        (F.size() != 0 && F.rows() != 3))
        throw std::runtime_error("subdivide: inconsistent input!");

    const float m = max_length * max_length;
    if (progress)
        progress("Subdividing mesh", 0.0f);

    auto length2 = [&](uint32_t a, uint32_t b) { return (V.col(a) - V.col(b)).squaredNorm(); };
    // Infinite lengths are never split either: a midpoint of an infinite
    // coordinate stays infinite and the splits would never end.
    auto tooLong = [&](float l2) { return l2 > m && std::isfinite(l2); };

    const uint32_t halfEdges = uint32_t(E2E.size());
    auto scan = [&](uint32_t i, std::vector<Candidate>& out) {
        const uint32_t a = F(i % 3, i / 3), b = F((i % 3 + 1) % 3, i / 3);
        if (nonmanifold[a] || nonmanifold[b])
            return;
        const float l2 = length2(a, b);
        if (!tooLong(l2))
            return;
        const uint32_t o = E2E[i];
        if (o != INVALID && o <= i)
            return;
        out.push_back(Candidate{i, l2});
    };
    // The scan runs in parallel in both modes: the queue pops by a total
    // order, so the order in which the candidates are found does not matter.
    (void)deterministic;
    std::vector<Candidate> initial;
    {
        tbb::enumerable_thread_specific<std::vector<Candidate>> found;
        lcparallel::forChunks(halfEdges, [&](uint32_t begin, uint32_t end) {
            std::vector<Candidate>& local = found.local();
            for (uint32_t i = begin; i != end; ++i)
                scan(i, local);
            report_chunk_progress(progress, "Subdividing mesh (1/2)", begin, end, halfEdges);
        });
        for (const std::vector<Candidate>& local : found)
            initial.insert(initial.end(), local.begin(), local.end());
    }
    // The split loop is serial. Its new candidates are the pieces of the
    // edge just split and the sides of its faces, never longer than it, so
    // the keys grow almost monotonically.
    MonotoneQueue queue;
    for (const Candidate& c : initial)
        queue.push(queue_key(c.edge, c.length2));
    std::vector<Candidate>().swap(initial);

    uint32_t nV = uint32_t(V.cols()), nF = uint32_t(F.cols());
    auto link = [&](uint32_t x, uint32_t y) {
        E2E[x] = y;
        if (y != INVALID)
            E2E[y] = x;
    };
    auto requeue = [&](uint32_t f) {
        for (uint32_t k = 0; k < 3; ++k)
        {
            const uint32_t a = F(k, f), b = F((k + 1) % 3, f);
            // Never split next to a non-manifold vertex: its edges are
            // unpaired and a split there would open a crack.
            if (nonmanifold[a] || nonmanifold[b])
                continue;
            const float l2 = length2(a, b);
            if (tooLong(l2))
                queue.push(queue_key(3 * f + k, l2));
        }
    };

    constexpr uint32_t kPopsPerStopQuestion = 4096;
    uint32_t popsToQuestion = kPopsPerStopQuestion;
    bool finished = true;
    while (!queue.empty())
    {
        if (stop && --popsToQuestion == 0)
        {
            popsToQuestion = kPopsPerStopQuestion;
            if (stop(nF))
            {
                finished = false;
                break;
            }
        }
        const Candidate top = from_key(queue.pop());
        const uint32_t e0 = top.edge;
        const uint32_t e1 = E2E[e0];
        const bool isBoundary = e1 == INVALID;
        const uint32_t f0 = e0 / 3, f1 = isBoundary ? INVALID : e1 / 3;
        const uint32_t a = F(e0 % 3, f0);
        const uint32_t b = F(dedge_next_3(e0) % 3, f0);
        const uint32_t c = F(dedge_prev_3(e0) % 3, f0);
        const uint32_t d = isBoundary ? INVALID : F((e1 + 2) % 3, f1);

        const float l2 = length2(a, b);
        if (!(l2 == top.length2))
            continue;  // stale: the half-edge was rewritten by an earlier split
        if (f1 == f0)
            continue;  // a degenerate face paired with itself has no two sides
        if (nonmanifold[a] || nonmanifold[b])
            continue;  // a reused half-edge number that now names such an edge
        const uint32_t A = E2E[dedge_prev_3(e0)], B = E2E[dedge_next_3(e0)];
        const uint32_t C = isBoundary ? INVALID : E2E[dedge_prev_3(e1)];
        const uint32_t D = isBoundary ? INVALID : E2E[dedge_next_3(e1)];
        // Two faces folded onto each other (sharing more than the split edge)
        // name each other across their other sides too; rewriting them would
        // make those links point at the wrong sides. Such an edge stays whole.
        auto inSplit = [&](uint32_t x) { return x != INVALID && (x / 3 == f0 || x / 3 == f1); };
        if (inSplit(A) || inSplit(B) || inSplit(C) || inSplit(D))
            continue;
        // Near the float resolution of its end points the midpoint rounds
        // onto one of them (or overflows): the halves would be no shorter and
        // the splits would never end. A true split quarters the squared length.
        const Eigen::Vector3f middle = 0.5f * (V.col(a) + V.col(b));
        const float half0 = (middle - V.col(a)).squaredNorm();
        const float half1 = (V.col(b) - middle).squaredNorm();
        if (!middle.allFinite() || !(half0 < 0.5f * l2) || !(half1 < 0.5f * l2))
            continue;

        const uint32_t n = nV++;
        if (nV > uint32_t(V.cols()))
        {
            const Eigen::Index cols = std::max<Eigen::Index>(1, V.cols() * 2);
            V.conservativeResize(3, cols);
            V2E.conservativeResize(cols);
            boundary.conservativeResize(cols);
            nonmanifold.conservativeResize(cols);
        }
        V(0, n) = middle.x();
        V(1, n) = middle.y();
        V(2, n) = middle.z();
        nonmanifold[n] = 0;
        boundary[n] = isBoundary ? 1 : 0;

        const uint32_t f2 = isBoundary ? INVALID : nF;
        const uint32_t f3 = isBoundary ? nF : nF + 1;
        nF += isBoundary ? 1 : 2;
        if (nF > uint32_t(F.cols()))
        {
            const Eigen::Index cols = std::max<Eigen::Index>(nF, F.cols() * 2);
            F.conservativeResize(3, cols);
            E2E.conservativeResize(3 * cols);
        }


        F.col(f0) << n, c, a;
        if (!isBoundary)
        {
            F.col(f1) << n, a, d;
            F.col(f2) << n, d, b;
        }
        F.col(f3) << n, b, c;

        link(3 * f0, 3 * f3 + 2);
        link(3 * f0 + 1, A);
        link(3 * f3 + 1, B);
        if (isBoundary)
        {
            E2E[3 * f0 + 2] = INVALID;
            E2E[3 * f3] = INVALID;
        }
        else
        {
            link(3 * f0 + 2, 3 * f1);
            link(3 * f1 + 1, D);
            link(3 * f1 + 2, 3 * f2);
            link(3 * f2 + 1, C);
            link(3 * f2 + 2, 3 * f3);
        }

        V2E[a] = 3 * f0 + 2;
        V2E[n] = 3 * f0;
        V2E[b] = 3 * f3 + 1;
        V2E[c] = 3 * f0 + 1;
        if (!isBoundary)
            V2E[d] = 3 * f1 + 2;

        requeue(f0);
        if (!isBoundary)
        {
            requeue(f2);
            requeue(f1);
        }
        requeue(f3);
    }

    F.conservativeResize(3, nF);
    V.conservativeResize(3, nV);
    V2E.conservativeResize(nV);
    boundary.conservativeResize(nV);
    nonmanifold.conservativeResize(nV);
    E2E.conservativeResize(3 * size_t(nF));
    return finished;
}
