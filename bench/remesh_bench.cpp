// The remesher's preparation kernels on the bunny and its midpoint
// refinements (70k, 1.1M and 4.5M triangles): nanoseconds per element on 1
// and 8 threads with output hashes (they must match), and side-by-side peers
// in the same run: OpenMesh (mesh build, normals, longest-edge splits), Boost
// Graph (sequential colouring), meshoptimizer (vertex cache and fetch order),
// and serial references of the downsampling and the hierarchy written here.
#include "objects/referencemesh/objectfeatures/remesh/DirectedEdges.h"
#include "objects/referencemesh/objectfeatures/remesh/Downsample.h"
#include "objects/referencemesh/objectfeatures/remesh/DualAreas.h"
#include "objects/referencemesh/objectfeatures/remesh/GraphColoring.h"
#include "objects/referencemesh/objectfeatures/remesh/Hierarchy.h"
#include "objects/referencemesh/objectfeatures/remesh/Normals.h"
#include "objects/referencemesh/objectfeatures/remesh/Pcg32.h"
#include "objects/referencemesh/objectfeatures/remesh/Reorder.h"
#include "objects/referencemesh/objectfeatures/remesh/Subdivide.h"
#include "spatial/MeshStats.h"
#include "support/BenchMeshes.h"

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Subdivider/Uniform/LongestEdgeT.hh>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/sequential_vertex_coloring.hpp>
#include <meshoptimizer.h>
#include <tbb/global_control.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;
using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// Returns the fastest of the repeats, since interference from the system can only lengthen a run.
// The body is executed afresh each time, so it must give the same result when repeated; what it
// leaves behind comes from the last run, not the fastest.
double seconds(const std::function<void()>& body, int repeats)
{
    double best = 1e300;
    for (int r = 0; r < repeats; ++r)
    {
        const auto t0 = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Declared ahead because onThreads calls both before their definitions further down.
size_t heapBytes();
size_t peakDuring(const std::function<void()>& body);

// Heap peak above the starting level during the last 8-thread run, and the
// vertex count of the size being measured.
size_t g_lastPeak = 0;
// Divisor for the bytes per vertex that row prints; benchSize sets it before its first row.
double g_vertices = 1;

// Times body under a TBB limit that lasts until this function returns. A one-thread call returns
// early and leaves g_lastPeak alone, so the memory figure in a row always belongs to a
// multi-threaded run. Callers measure one thread first, then eight, then print.
double onThreads(int threads, const std::function<void()>& body, int repeats)
{
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
    if (threads == 1)
        return seconds(body, repeats);
    double t = 0;
    const size_t before = heapBytes();
    const size_t peak = peakDuring([&] { t = seconds(body, repeats); });
    // The sizes are unsigned, so the comparison keeps a peak below the starting level from
    // wrapping to a huge number.
    g_lastPeak = peak > before ? peak - before : 0;
    return t;
}

// Folds in one byte at a time by xor and multiply, as FNV-1a does, wrapping modulo 2^64. Passing
// an earlier result as h chains several arrays into one value, which makes the order of the
// chained calls significant. Floats are hashed by bit pattern, so 0.0 and -0.0 count as different.
uint64_t hashBytes(const void* data, size_t bytes, uint64_t h = 1469598103934665603ULL)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}
// Reads the coefficients as one contiguous block in storage order, so M must be a plain matrix
// that owns its data, not an expression. Only the coefficients enter the hash, not the dimensions.
template <class M>
uint64_t hashMatrix(const M& m, uint64_t h = 1469598103934665603ULL)
{
    return hashBytes(m.data(), size_t(m.size()) * sizeof(typename M::Scalar), h);
}
uint64_t hashAdjacency(const AdjacencyMatrix& adj, uint64_t h = 1469598103934665603ULL)
{
    for (uint64_t k = 0; k < adj.link_count(); ++k)
        h = hashBytes(&adj.links[k], 8, h);  // target and weight
    return h;
}
// Feeds vertices, normals, areas, links and phases, level by level from the finest. The serial
// reference in benchSize chains its arrays in exactly this sequence from the same starting value;
// a change here must be made there too, or the two hashes stop agreeing.
uint64_t hashHierarchy(const MultiResolutionHierarchy& mrh)
{
    uint64_t h = 1469598103934665603ULL;
    for (uint32_t l = 0; l < mrh.levels(); ++l)
    {
        h = hashMatrix(mrh.vertices[l], h);
        h = hashMatrix(mrh.normals[l], h);
        h = hashMatrix(mrh.areas[l], h);
        h = hashAdjacency(mrh.adjacency[l], h);
        for (const auto& phase : mrh.phases[l])
            h = hashBytes(phase.data(), phase.size() * 4, h);
    }
    return h;
}

// Heap bytes in use (all arenas and mapped blocks).
size_t heapBytes()
{
    // In glibc, uordblks covers blocks carved from the arenas and hblkhd those mapped directly.
    // Large arrays usually land in the second group, so both terms are needed.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Peak heap while body runs, sampled every millisecond.
size_t peakDuring(const std::function<void()>& body)
{
    // A second thread polls the heap while body runs on the calling thread. A spike that rises and
    // falls between two samples goes unnoticed, so the result is a lower bound on the true peak.
    std::atomic<bool> done{false};
    std::atomic<size_t> peak{heapBytes()};
    std::thread sampler([&] {
        while (!done)
        {
            // Load and store are separate steps here, which works because the sampler is the only
            // thread that writes peak.
            peak = std::max(peak.load(), heapBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    body();
    // Must be set before the join, because the sampler loops until it sees the flag.
    done = true;
    sampler.join();
    // One more reading after the join catches memory that body allocated after the last sample and
    // still holds.
    return std::max(peak.load(), heapBytes());
}

// One column per triangle in F (three vertex indices) and one per vertex in V (three coordinates).
struct Input
{
    MatrixXu F;
    Eigen::MatrixXf V;
};

// Views the flat arrays as 3 x n column-major matrices, so coordinate k of vertex v is positions[3
// * v + k]. Assigning the maps to owning matrices copies the data, and the result does not depend
// on b staying alive.
Input fromBench(const bench::Mesh& b)
{
    Input in;
    in.V = Eigen::Map<const Eigen::MatrixXf>(b.positions.data(), 3, b.vertexCount());
    in.F = Eigen::Map<const MatrixXu>(b.faces.data(), 3, b.triangleCount());
    return in;
}

// The connectivity that build_directed_edges fills in. Normals, areas and adjacency read V2E, E2E
// and nonmanifold; subdivision takes boundary as well.
struct Edges
{
    VectorXu V2E, E2E;
    VectorXb boundary, nonmanifold;
};

// With failbit set, insertions into std::cout do nothing, so progress output from the kernels
// neither clutters the table nor costs terminal time. The printf rows are unaffected. clear()
// resets the whole stream state, so a nested call would end the outer silence early.
void quietly(const std::function<void()>& body)
{
    std::cout.setstate(std::ios::failbit);
    body();
    std::cout.clear();
}

// Takes total seconds and divides by the element count: 0.007 s over 70,000 elements prints as 100
// ns/el. It also consumes g_lastPeak and zeroes it, so a later row without its own memory
// measurement prints 0 instead of repeating this one.
void row(const char* kernel, const char* size, double elements, double t1, double t8,
         uint64_t h1, uint64_t h8, const char* extra = "")
{
    std::printf("%-26s %-5s %9.1f ns/el (1t) %8.1f ns/el (8t)  speed-up %4.1fx  hashes %s  "
                "peak %.0f B/vertex  %s\n",
                kernel, size, 1e9 * t1 / elements, 1e9 * t8 / elements, t1 / t8,
                h1 == h8 ? "match" : "DIFFER", double(g_lastPeak) / g_vertices, extra);
    g_lastPeak = 0;
}

// Serial downsampling written from the description, for an identical-output
// check: scores, stable order, greedy pairs, carried vertices, summed links.
AdjacencyMatrix serialDownsample(const AdjacencyMatrix& adj, const Eigen::MatrixXf& V,
                                 const Eigen::MatrixXf& N, const Eigen::VectorXf& A,
                                 Eigen::MatrixXf& Vp, Eigen::MatrixXf& Np, Eigen::VectorXf& Ap,
                                 MatrixXu& up, VectorXu& down)
{
    // One directed link i to j with its pairing score.
    struct E
    {
        uint32_t i, j;
        float s;
    };
    const uint32_t n = uint32_t(V.cols());
    std::vector<E> entries;
    for (uint32_t i = 0; i < n; ++i)
        for (const Link* l = adj.begin(i); l != adj.end(i); ++l)
        {
            const uint32_t j = l->target;
            // The larger area over the smaller, so the ratio is the same from either end. Areas 2
            // and 4 with a normal dot product of 0.5 score 0.5 * 2 = 1. Two zero areas give 0/0, a
            // NaN, which the sort below has to cope with.
            const float r = A[i] > A[j] ? A[i] / A[j] : A[j] / A[i];
            const float dot = N(0, i) * N(0, j) + N(1, i) * N(1, j) + N(2, i) * N(2, j);
            entries.push_back({i, j, dot * r});
        }
    auto key = [](float s) -> int {  // NaN last, then by score descending
        return std::isnan(s) ? 1 : 0;
    };
    // NaN compares false with everything, which would break the ordering std::stable_sort
    // requires; ranking by key first puts NaNs in one group of equivalent entries at the end.
    // Stability matters because ties then keep the order of vertex and link, which fixes the pairs
    // that the greedy pass picks.
    std::stable_sort(entries.begin(), entries.end(), [&](const E& a, const E& b) {
        if (key(a.s) != key(b.s))
            return key(a.s) < key(b.s);
        return !std::isnan(a.s) && a.s > b.s;
    });
    std::vector<bool> matched(n);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // Walks from the best score down and takes a link only if both ends are still free. With
    // (0,1), (1,2), (2,3) in that order, it pairs 0 with 1, skips (1,2) because 1 is taken, and
    // pairs 2 with 3.
    for (const E& e : entries)
        if (e.i != e.j && !matched[e.i] && !matched[e.j])
        {
            matched[e.i] = matched[e.j] = true;
            pairs.push_back({e.i, e.j});
        }
    // Each pair merges two vertices into one, so 5 vertices with 2 pairs leave 3. Coarse indices 0
    // to pairs.size() - 1 belong to the pairs in the order they were picked; the unmatched
    // vertices follow.
    const uint32_t m = n - uint32_t(pairs.size());
    Vp.resize(3, m);
    Np.resize(3, m);
    Ap.resize(m);
    up.resize(2, m);
    down.resize(n);
    const float tiny = 2.938736e-39f;
    for (uint32_t p = 0; p < pairs.size(); ++p)
    {
        const auto [i, j] = pairs[p];
        const float s = A[i] + A[j];
        // Area-weighted mean of the two positions: areas 1 and 3 at x = 0 and x = 4 give 12 / 4 =
        // 3. When the summed area is too small to divide by, the plain midpoint is used.
        Vp.col(p) = s > tiny ? Eigen::Vector3f((A[i] * V.col(i) + A[j] * V.col(j)) / s)
                             : Eigen::Vector3f((V.col(i) + V.col(j)) * 0.5f);
        const Eigen::Vector3f w = A[i] * N.col(i) + A[j] * N.col(j);
        // Opposing normals of equal weight cancel out and leave nothing to normalise; the x axis
        // then serves as a fixed unit vector.
        Np.col(p) = w.norm() > tiny ? Eigen::Vector3f(w / w.norm()) : Eigen::Vector3f::UnitX();
        Ap[p] = s;
        // up lists the finer vertices of each coarse one and down is the inverse map, which the
        // link translation below depends on.
        up.col(p) << i, j;
        down[i] = down[j] = p;
    }
    // Unmatched vertices are copied unchanged in ascending order. INVALID in the second row of up
    // marks a coarse vertex with a single finer one, and the link gathering skips it.
    uint32_t next = uint32_t(pairs.size());
    for (uint32_t v = 0; v < n; ++v)
        if (!matched[v])
        {
            Vp.col(next) = V.col(v);
            Np.col(next) = N.col(v);
            Ap[next] = A[v];
            up.col(next) << v, INVALID;
            down[v] = next++;
        }
    std::vector<std::vector<Link>> lists(m);
    for (uint32_t c = 0; c < m; ++c)
    {
        std::vector<Link> scratch;
        // Collects the links of both finer vertices with their targets translated to coarse
        // indices. The first vertex of the pair always comes first: together with the stable sort,
        // this fixes the order in which float weights are added, and so their rounding.
        for (int r = 0; r < 2; ++r)
            if (up(r, c) != INVALID)
                for (const Link* l = adj.begin(up(r, c)); l != adj.end(up(r, c)); ++l)
                    scratch.emplace_back(down[l->target], l->weight);
        std::stable_sort(scratch.begin(), scratch.end());
        for (const Link& l : scratch)
        {
            // The link that joined the two halves of a pair now points at its own vertex and is
            // dropped.
            if (l.target == c)
                continue;
            // Only the last kept link is compared, so this relies on the sort having placed equal
            // targets side by side. Fine links of weight 1 to vertices that both became coarse
            // vertex 2 merge into one link of weight 2.
            if (lists[c].empty() || lists[c].back().target != l.target)
                lists[c].push_back(Link(l.target, l.weight));
            else
                lists[c].back().weight += l.weight;
        }
    }
    uint64_t count = 0;
    for (const auto& list : lists)
        count += list.size();
    AdjacencyMatrix out = allocate_adjacency(m, count);
    Link* at = out.links.get();
    // Packs the lists into one contiguous array in vertex order, with rows[c] pointing at the
    // first link of c.
    for (uint32_t c = 0; c < m; ++c)
    {
        out.rows[c] = at;
        for (const Link& l : lists[c])
            *at++ = l;
    }
    return out;
}

// Runs the kernels in dependency order: edges and adjacency feed normals and areas, and those feed
// colouring, downsampling and the hierarchy. Later kernels take the 8-thread results of earlier
// ones as input for both thread counts, so a hash difference points at the kernel being measured.
// peers turns on the comparisons with other libraries.
void benchSize(const char* label, const bench::Mesh& mesh, bool peers)
{
    const Input in = fromBench(mesh);
    const double nf = double(in.F.cols()), nv = double(in.V.cols());
    g_vertices = nv;
    // Below 200,000 triangles the best of three runs is kept; larger meshes are timed once.
    const int repeats = in.F.cols() < 200000 ? 3 : 1;
    std::printf("\n-- %s: %u vertices, %u triangles\n", label, mesh.vertexCount(),
                mesh.triangleCount());

    // Directed edges + adjacency.
    Edges e1, e8;
    AdjacencyMatrix a1, a8;
    // Builds a closure that writes into the given objects by reference. Each thread count gets its
    // own set, because the outputs of both runs are needed for the hashes.
    auto edges = [&](Edges& e, AdjacencyMatrix& a) {
        return [&] {
            build_directed_edges(in.F, in.V, e.V2E, e.E2E, e.boundary, e.nonmanifold);
            quietly([&] { a = generate_adjacency_matrix(in.F, e.V2E, e.E2E, e.nonmanifold); });
        };
    };
    const double te1 = onThreads(1, edges(e1, a1), repeats);
    const double te8 = onThreads(8, edges(e8, a8), repeats);
    const Edges& E = e8;
    std::string extra;
    if (peers)
    {
        // The peer is rebuilt from nothing in each run, vertex insertion included. One timing
        // serves as divisor for both ratios; a ratio below 1 means the kernel here was faster, so
        // 0.2 s against 0.4 s prints 0.5.
        const double tom = seconds(
            [&] {
                OMesh om;
                std::vector<OMesh::VertexHandle> handles(size_t(in.V.cols()));
                for (Eigen::Index v = 0; v < in.V.cols(); ++v)
                    handles[size_t(v)] = om.add_vertex(OMesh::Point(in.V(0, v), in.V(1, v), in.V(2, v)));
                for (Eigen::Index f = 0; f < in.F.cols(); ++f)
                    om.add_face(handles[in.F(0, f)], handles[in.F(1, f)], handles[in.F(2, f)]);
            },
            repeats);
        std::ostringstream s;
        s << "OpenMesh build ratio " << te1 / tom << " (1t) " << te8 / tom << " (8t)";
        extra = s.str();
    }
    row("directed edges+adjacency", label, nf, te1, te8,
        hashAdjacency(a1, hashMatrix(e1.E2E, hashMatrix(e1.V2E))),
        hashAdjacency(a8, hashMatrix(e8.E2E, hashMatrix(e8.V2E))), extra.c_str());

    // Normals.
    Eigen::MatrixXf n1, n8;
    auto normals = [&](Eigen::MatrixXf& N) {
        return [&] { quietly([&] { generate_smooth_normals(in.F, in.V, E.V2E, E.E2E, E.nonmanifold, N); }); };
    };
    const double tn1 = onThreads(1, normals(n1), repeats), tn8 = onThreads(8, normals(n8), repeats);
    extra.clear();
    if (peers)
    {
        OMesh om;
        std::vector<OMesh::VertexHandle> handles(size_t(in.V.cols()));
        for (Eigen::Index v = 0; v < in.V.cols(); ++v)
            handles[size_t(v)] = om.add_vertex(OMesh::Point(in.V(0, v), in.V(1, v), in.V(2, v)));
        for (Eigen::Index f = 0; f < in.F.cols(); ++f)
            om.add_face(handles[in.F(0, f)], handles[in.F(1, f)], handles[in.F(2, f)]);
        // The normal properties have to be requested before the updates can store into them. This
        // and the mesh build stay outside the timed part, which covers only the normals.
        om.request_face_normals();
        om.request_vertex_normals();
        const double tom = seconds(
            [&] {
                om.update_face_normals();
                om.update_vertex_normals();
            },
            repeats);
        std::ostringstream s;
        s << "OpenMesh normals ratio " << tn1 / tom << " (1t) " << tn8 / tom << " (8t)";
        extra = s.str();
    }
    row("smooth normals", label, nv, tn1, tn8, hashMatrix(n1), hashMatrix(n8), extra.c_str());

    // Dual areas.
    Eigen::VectorXf A1, A8;
    auto areas = [&](Eigen::VectorXf& A) {
        return [&] { quietly([&] { compute_dual_vertex_areas(in.F, in.V, E.V2E, E.E2E, E.nonmanifold, A); }); };
    };
    const double ta1 = onThreads(1, areas(A1), repeats), ta8 = onThreads(8, areas(A8), repeats);
    row("dual areas", label, nv, ta1, ta8, hashMatrix(A1), hashMatrix(A8));

    // Colouring on 1 and 8 threads against Boost's sequential colouring in
    // the same order.
    Phases ph, ph1;
    const double tc1 = onThreads(1, [&] { quietly([&] { generate_graph_coloring_deterministic(a8, uint32_t(nv), ph1); }); }, repeats);
    const double tc = onThreads(8, [&] { quietly([&] { generate_graph_coloring_deterministic(a8, uint32_t(nv), ph); }); }, repeats);
    if (peers)
    {
        // Boost's compressed graph is built from an edge list that it walks more than once, hence
        // the copy of all links into a vector.
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (uint32_t v = 0; v < uint32_t(nv); ++v)
            for (const Link* l = a8.begin(v); l != a8.end(v); ++l)
                pairs.emplace_back(v, l->target);
        using Graph = boost::compressed_sparse_row_graph<boost::directedS>;
        Graph g(boost::edges_are_unsorted_multi_pass, pairs.begin(), pairs.end(), size_t(nv));
        std::vector<uint32_t> order(static_cast<size_t>(nv));
        std::iota(order.begin(), order.end(), 0u);
        Pcg32 rng;
        // Shuffles from the back with a default-constructed generator. Greedy colouring depends on
        // the visiting order, so the colours can match exactly only if this permutation equals the
        // one the kernel uses; changing the generator or the loop on one side alone breaks the
        // check.
        for (uint32_t k = uint32_t(nv) - 1; k >= 1; --k)
            std::swap(order[k], order[rng.next_uint(k + 1)]);
        std::vector<size_t> colours(static_cast<size_t>(nv));
        const double tb = seconds(
            [&] {
                boost::sequential_vertex_coloring(
                    g, boost::make_iterator_property_map(order.begin(), boost::identity_property_map()),
                    boost::make_iterator_property_map(colours.begin(), boost::get(boost::vertex_index, g)));
            },
            repeats);
        bool same = true;
        // A phase index is compared directly with the colour number: every vertex listed in phase
        // 2 must have received colour 2 from Boost.
        for (size_t c = 0; c < ph.size(); ++c)
            for (uint32_t v : ph[c])
                same = same && colours[v] == c;
        std::printf("%-26s %-5s %9.1f ns/el (1t) %9.1f ns/el (8t)  speed-up %4.1fx  Boost ratio %.2f (1t) "
                    "%.2f (8t), colours %s, %zu phases\n",
                    "colouring", label, 1e9 * tc1 / nv, 1e9 * tc / nv, tc1 / tc, tc1 / tb, tc / tb,
                    same && ph1 == ph ? "identical" : "DIFFER", ph.size());
    }
    else
        std::printf("%-26s %-5s %9.1f ns/el (1t) %9.1f ns/el (8t)  speed-up %4.1fx  %zu phases%s\n",
                    "colouring", label, 1e9 * tc1 / nv, 1e9 * tc / nv, tc1 / tc, ph.size(),
                    ph1 == ph ? "" : ", 1 and 8 threads DIFFER");

    // Downsampling one level, 1 and 8 threads, against the serial reference.
    Eigen::MatrixXf Vp1, Np1, Vp8, Np8, Vr, Nr;
    Eigen::VectorXf Ap1, Ap8, Ar;
    MatrixXu up1, up8, upr;
    VectorXu dn1, dn8, dnr;
    AdjacencyMatrix c1, c8, cr;
    const double td1 = onThreads(1, [&] { quietly([&] { c1 = downsample_graph(a8, in.V, n8, A8, Vp1, Np1, Ap1, up1, dn1, true); }); }, repeats);
    const double td8 = onThreads(8, [&] { quietly([&] { c8 = downsample_graph(a8, in.V, n8, A8, Vp8, Np8, Ap8, up8, dn8, true); }); }, repeats);
    cr = serialDownsample(a8, in.V, n8, A8, Vr, Nr, Ar, upr, dnr);
    // Equality is exact, without tolerance, since the parallel kernel is meant to reproduce the
    // serial arithmetic bit for bit. Even a different summation order can make this fail.
    const bool sameAsReference = Vr == Vp8 && Nr == Np8 && Ar == Ap8 && upr == up8 &&
                                 dnr == dn8 && hashAdjacency(cr) == hashAdjacency(c8);
    row("downsample (1 level)", label, nv, td1, td8,
        hashAdjacency(c1, hashMatrix(Vp1, hashMatrix(up1))), hashAdjacency(c8, hashMatrix(Vp8, hashMatrix(up8))),
        sameAsReference ? "serial reference identical" : "serial reference DIFFERS");

    // The whole build, random start and propagation.
    auto makeHierarchy = [&](MultiResolutionHierarchy& h) {
        // Sets up level 0 only. Vertices and normals are appended without clearing, so h has to be
        // freshly constructed.
        h.adjacency.clear();
        h.adjacency.push_back(generate_adjacency_matrix(in.F, E.V2E, E.E2E, E.nonmanifold));
        h.vertices.push_back(in.V);
        h.normals.push_back(n8);
        h.set_areas(A8);
        h.scale = 1.0f;
    };
    uint64_t hb[2];
    double tb[2], tr[2], tp[2];
    size_t peak = 0, arrays = 0;
    for (int k = 0; k < 2; ++k)
    {
        const int threads = k == 0 ? 1 : 8;
        // onThreads covers a single body, while this limit has to hold for build, random start and
        // propagation alike, so it is set for the whole iteration.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        quietly([&] {
            MultiResolutionHierarchy h;
            makeHierarchy(h);
            // Taken once level 0 is in place, so the peak counts what the build adds and not the
            // input mesh.
            const size_t before = heapBytes();
            size_t during = 0;
            tb[k] = seconds([&] { during = peakDuring([&] { h.build(true); }); }, 1);
            if (k == 1)
            {
                peak = during - before;
                // Starts at level 1 because level 0 is input. The maps between levels l - 1 and l
                // are stored at index l - 1. The factor 4 is the size of the float and index
                // entries; links and row pointers are added with their own sizes.
                for (uint32_t l = 1; l < h.levels(); ++l)
                    arrays += size_t(h.vertices[l].size() + h.normals[l].size() + h.areas[l].size() +
                                     h.to_finer[l - 1].size() + h.to_coarser[l - 1].size()) * 4 +
                              h.adjacency[l].link_count() * sizeof(Link) +
                              (h.size(l) + 1) * sizeof(Link*);
            }
            // Hashed before the solution steps run on h, so the value describes the build alone.
            hb[k] = hashHierarchy(h);
            tr[k] = seconds([&] { h.set_random_solution(); }, 1);
            h.clear_constraints();
            tp[k] = seconds([&] {
                h.propagate_constraints(4, 4);
                h.propagate_solution(4);
            }, 1);
        });
    }
    // Serial reference of the whole build: the reference downsampling level
    // after level, coloured by the sequential colouring.
    uint64_t serialHash = 1469598103934665603ULL;
    quietly([&] {
        AdjacencyMatrix adj = generate_adjacency_matrix(in.F, E.V2E, E.E2E, E.nonmanifold);
        Eigen::MatrixXf V = in.V, N = n8;
        Eigen::VectorXf A = A8;
        // The hash matches only if this loop yields as many levels as the build. It stops after
        // hashing level 25, or earlier once a coarse level is down to one vertex; the test on
        // level > 0 lets a one-vertex input still produce a second level.
        for (int level = 0; level < 26; ++level)
        {
            Phases phases;
            generate_graph_coloring_deterministic(adj, uint32_t(V.cols()), phases);
            serialHash = hashMatrix(A, hashMatrix(N, hashMatrix(V, serialHash)));
            serialHash = hashAdjacency(adj, serialHash);
            for (const auto& phase : phases)
                serialHash = hashBytes(phase.data(), phase.size() * 4, serialHash);
            if (level == 25 || (level > 0 && V.cols() == 1))
                break;
            Eigen::MatrixXf Vc, Nc;
            Eigen::VectorXf Ac;
            MatrixXu up;
            VectorXu down;
            adj = serialDownsample(adj, V, N, A, Vc, Nc, Ac, up, down);
            V = std::move(Vc);
            N = std::move(Nc);
            A = std::move(Ac);
        }
    });
    char buffer[240];
    // Amdahl: the serial share s that explains the speed-up S on 8 threads.
    const double speedUp = tb[0] / tb[1], serialShare = (8.0 / speedUp - 1.0) / 7.0;
    std::snprintf(buffer, sizeof buffer,
                  "serial reference %s, serial share %.0f%%, coarse arrays %.0f B/vertex",
                  serialHash == hb[1] ? "identical" : "DIFFERS", 100.0 * serialShare,
                  double(arrays) / nv);
    // The build was not timed through onThreads, so its peak is handed to row by hand.
    g_lastPeak = peak;
    row("hierarchy build", label, nv, tb[0], tb[1], hb[0], hb[1], buffer);
    row("random start", label, nv, tr[0], tr[1], 0, 0);
    row("constraints+propagation", label, nv, tp[0], tp[1], 0, 0);

    // Subdivision to half the mean edge against OpenMesh's longest-edge split.
    if (peers)
    {
        const MeshStats stats = compute_mesh_stats(in.F, in.V, true);
        const float limit = float(stats.average_edge_length) * 0.5f;
        // Subdivision changes the mesh and its connectivity in place, so it works on a copy with
        // its own edges. It is timed once, because a second run would start from the already
        // refined mesh.
        Input s = in;
        Edges se;
        build_directed_edges(s.F, s.V, se.V2E, se.E2E, se.boundary, se.nonmanifold);
        const double ts = seconds([&] { subdivide(s.F, s.V, se.V2E, se.E2E, se.boundary, se.nonmanifold, limit, true); }, 1);
        OMesh om;
        std::vector<OMesh::VertexHandle> handles(size_t(in.V.cols()));
        for (Eigen::Index v = 0; v < in.V.cols(); ++v)
            handles[size_t(v)] = om.add_vertex(OMesh::Point(in.V(0, v), in.V(1, v), in.V(2, v)));
        for (Eigen::Index f = 0; f < in.F.cols(); ++f)
            om.add_face(handles[in.F(0, f)], handles[in.F(1, f)], handles[in.F(2, f)]);
        OpenMesh::Subdivider::Uniform::LongestEdgeT<OMesh, float> sub;
        sub.attach(om);
        sub.set_max_edge_length(limit);
        const double to = seconds([&] { sub(1); }, 1);
        sub.detach();
        // Time is divided by the number of faces produced, read after the split. The ratio
        // compares total times, so the two face counts should be read along with it.
        std::printf("%-26s %-5s %9.1f ns/out-face  OpenMesh ratio %.2f, faces %ld (ours) %zu (OpenMesh), hash %016llx\n",
                    "subdivide to mean/2", label, 1e9 * ts / double(s.F.cols()), ts / to,
                    long(s.F.cols()), size_t(om.n_faces()),
                    (unsigned long long)hashMatrix(s.V, hashMatrix(s.F, hashMatrix(se.E2E))));
    }

    // Reordering a shuffled mesh against meshoptimizer's cache and fetch order.
    if (peers)
    {
        // The constant seed repeats the same shuffle on each run with a given standard library.
        std::mt19937 random(3);
        std::vector<uint32_t> fo(size_t(in.F.cols())), vo(size_t(in.V.cols()));
        std::iota(fo.begin(), fo.end(), 0u);
        std::iota(vo.begin(), vo.end(), 0u);
        std::shuffle(fo.begin(), fo.end(), random);
        std::shuffle(vo.begin(), vo.end(), random);
        MatrixXu F(3, in.F.cols());
        Eigen::MatrixXf V(3, in.V.cols());
        // The permutations run in opposite directions: fo[f] is the old face placed at f, while
        // vo[v] is the new index of old vertex v. If fo[0] is 5 and old face 5 is (1, 2, 3) with
        // vo values 7, 0 and 4, new face 0 is (7, 0, 4). The positions below must move by the same
        // vo to keep the shape.
        for (size_t f = 0; f < fo.size(); ++f)
            for (int k = 0; k < 3; ++k)
                F(k, Eigen::Index(f)) = vo[in.F(k, fo[f])];
        for (size_t v = 0; v < vo.size(); ++v)
            V.col(vo[v]) = in.V.col(Eigen::Index(v));
        // reorder_mesh works in place, so it gets copies; F and V stay shuffled as the input for
        // meshoptimizer. pv carries the per-vertex data and pf stays empty.
        MatrixXu ours = F;
        std::vector<Eigen::MatrixXf> pv{V}, pf;
        const double tre = seconds([&] { reorder_mesh(ours, pv, pf); }, 1);
        std::vector<uint32_t> idx(F.data(), F.data() + F.size()), opt(idx.size());
        std::vector<float> verts(V.data(), V.data() + V.size()), outVerts(verts.size());
        const double tm = seconds(
            [&] {
                // Triangle order comes first, because the fetch step renumbers vertices by their
                // first use in the final index order and rewrites opt to match. The 12 is the
                // vertex size in bytes, three floats.
                meshopt_optimizeVertexCache(opt.data(), idx.data(), idx.size(), verts.size() / 3);
                meshopt_optimizeVertexFetch(outVerts.data(), opt.data(), opt.size(), verts.data(),
                                            verts.size() / 3, 12);
            },
            1);
        // Both results are judged with the same simulated 16-entry cache. ACMR is vertex
        // transforms per triangle and overfetch is bytes fetched relative to the vertex buffer
        // size; lower is better for both, so a final ratio below 1 favours the order computed
        // here.
        const auto ourCache = meshopt_analyzeVertexCache(ours.data(), size_t(ours.size()), size_t(pv[0].cols()), 16, 0, 0);
        const auto ourFetch = meshopt_analyzeVertexFetch(ours.data(), size_t(ours.size()), size_t(pv[0].cols()), 12);
        const auto optCache = meshopt_analyzeVertexCache(opt.data(), opt.size(), verts.size() / 3, 16, 0, 0);
        const auto optFetch = meshopt_analyzeVertexFetch(opt.data(), opt.size(), verts.size() / 3, 12);
        std::printf("%-26s %-5s %9.1f ns/face  meshopt ratio %.2f, ACMR %.3f vs %.3f, overfetch %.3f vs %.3f (ratio %.2f)\n",
                    "reorder (shuffled)", label, 1e9 * tre / nf, tre / tm, ourCache.acmr, optCache.acmr,
                    ourFetch.overfetch, optFetch.overfetch, ourFetch.overfetch / optFetch.overfetch);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // [path] [--only 70k|1.1M|4.5M]: the bunny (or another OBJ) and the one
    // size to measure; all three by default.
    const char* path = bench::defaultBunnyPath();
    std::string only;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else
            path = argv[i];
    }
    bench::Mesh bunny;
    if (!bench::readObj(path, bunny))
    {
        std::fprintf(stderr, "cannot read the bunny\n");
        return 1;
    }
    // Without --only every size is wanted; a label that matches none measures nothing and still
    // exits with 0.
    const auto wanted = [&](const char* label) { return only.empty() || only == label; };
    if (wanted("70k"))
        benchSize("70k", bunny, true);
    if (!wanted("1.1M") && !wanted("4.5M"))
        return 0;
    // Midpoint refinement splits each triangle into four, so two rounds turn 70k into about 1.1M
    // and a third gives 4.5M. The early return above avoids this work when only the smallest size
    // is asked for.
    const bench::Mesh refined2 = bench::subdivide(bench::subdivide(bunny, false), false);
    if (wanted("1.1M"))
        benchSize("1.1M", refined2, true);
    // The largest size runs without the library peers; the serial references inside benchSize
    // still apply.
    if (wanted("4.5M"))
        benchSize("4.5M", bench::subdivide(refined2, false), false);
    return 0;
}
