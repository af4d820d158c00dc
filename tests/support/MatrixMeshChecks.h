#pragma once

// Topological checks on plain face arrays (triangles, quads or mixed), for
// the kernels that produce whole meshes: Euler characteristic, edge
// manifoldness, repeated directed edges, boundary loops and unused
// vertices. Faces are given as corner lists; no program library is used.

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

namespace meshcheck
{

struct Topology
{
    long vertices = 0;          // referenced vertices
    long unusedVertices = 0;    // of the given vertex count, never referenced
    long edges = 0;             // undirected
    long faces = 0;
    long borderEdges = 0;       // edges with one face
    long nonManifoldEdges = 0;  // edges with three or more faces
    long repeatedDirectedEdges = 0;
    long badIndices = 0;        // corners out of range
    long degenerateFaces = 0;   // a corner repeated within a face
    long boundaryLoops = 0;
    long components = 0;        // connected through shared vertices
    long euler() const { return vertices - edges + faces; }
    bool manifoldEdges() const { return nonManifoldEdges == 0 && repeatedDirectedEdges == 0; }
};

// faces: one corner list per face; vertexCount: size of the vertex array.
inline Topology analyse(const std::vector<std::vector<long>>& faces, long vertexCount)
{
    Topology t;
    t.faces = long(faces.size());
    std::vector<char> used(size_t(std::max(0L, vertexCount)), 0);
    std::map<std::pair<long, long>, long> directed;
    std::vector<long> parent(used.size());
    std::iota(parent.begin(), parent.end(), 0L);
    auto find = [&](long x) {
        while (parent[size_t(x)] != x)
            x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
        return x;
    };
    for (const auto& f : faces)
    {
        bool ok = true;
        for (long c : f)
            if (c < 0 || c >= vertexCount)
                ok = false;
        if (!ok)
        {
            ++t.badIndices;
            continue;
        }
        std::vector<long> sorted = f;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            ++t.degenerateFaces;
        for (size_t k = 0; k < f.size(); ++k)
        {
            const long a = f[k], b = f[(k + 1) % f.size()];
            used[size_t(a)] = 1;
            ++directed[{a, b}];
            parent[size_t(find(a))] = find(b);
        }
    }
    std::map<std::pair<long, long>, long> undirected;
    for (const auto& [e, n] : directed)
    {
        if (n > 1)
            t.repeatedDirectedEdges += n - 1;
        undirected[{std::min(e.first, e.second), std::max(e.first, e.second)}] += n;
    }
    t.edges = long(undirected.size());
    std::map<long, std::vector<long>> borderNext;  // border half-edge a->b, keyed by a
    for (const auto& [e, n] : undirected)
    {
        if (n == 1)
        {
            ++t.borderEdges;
            const bool forward = directed.count(e) != 0;
            if (forward)
                borderNext[e.first].push_back(e.second);
            else
                borderNext[e.second].push_back(e.first);
        }
        else if (n > 2)
            ++t.nonManifoldEdges;
    }
    for (size_t v = 0; v < used.size(); ++v)
    {
        if (used[v])
            ++t.vertices;
        else
            ++t.unusedVertices;
    }
    for (size_t v = 0; v < used.size(); ++v)
        if (used[v] && find(long(v)) == long(v))
            ++t.components;
    // Boundary loops: follow border half-edges until each is consumed.
    for (auto& [start, nexts] : borderNext)
        while (!nexts.empty())
        {
            ++t.boundaryLoops;
            long at = start;
            for (long guard = 0; guard <= t.borderEdges; ++guard)
            {
                auto it = borderNext.find(at);
                if (it == borderNext.end() || it->second.empty())
                    break;
                const long next = it->second.back();
                it->second.pop_back();
                at = next;
                if (at == start)
                    break;
            }
        }
    return t;
}

// A single topological disk: Euler characteristic 1, one boundary loop, one
// component, manifold, every vertex used, no broken face.
inline bool isDisk(const Topology& t)
{
    return t.euler() == 1 && t.boundaryLoops == 1 && t.components == 1 && t.manifoldEdges() &&
           t.unusedVertices == 0 && t.badIndices == 0 && t.degenerateFaces == 0;
}

// Flat index arrays with a fixed number of corners per face.
template <typename Index>
inline Topology analyseFlat(const std::vector<Index>& flat, int cornersPerFace, long vertexCount)
{
    std::vector<std::vector<long>> faces;
    faces.reserve(flat.size() / size_t(cornersPerFace));
    for (size_t f = 0; f + size_t(cornersPerFace) <= flat.size(); f += size_t(cornersPerFace))
        faces.emplace_back(flat.begin() + long(f), flat.begin() + long(f) + cornersPerFace);
    return analyse(faces, vertexCount);
}

// Errors of an opposite-edge table over flat faces of `deg` corners (edge
// deg*f + i runs from corner i to corner i + 1): entries that are not
// involutions or join the wrong vertices, and edges left unpaired although
// exactly one edge runs the other way (and none repeats their own way).
template <typename Index>
inline long oppositeTableErrors(const std::vector<Index>& flat, int deg,
                                const std::vector<Index>& opposite, Index invalid)
{
    long errors = 0;
    const size_t edges = flat.size();
    if (opposite.size() != edges)
        return long(edges) + 1;
    auto from = [&](size_t e) { return flat[e]; };
    auto to = [&](size_t e) { return flat[e - e % size_t(deg) + (e % size_t(deg) + 1) % size_t(deg)]; };
    std::map<std::pair<Index, Index>, long> directed;
    for (size_t e = 0; e < edges; ++e)
        ++directed[{from(e), to(e)}];
    for (size_t e = 0; e < edges; ++e)
    {
        const Index o = opposite[e];
        if (o == invalid)
        {
            if (from(e) != to(e) && directed[{from(e), to(e)}] == 1 &&
                directed[{to(e), from(e)}] == 1)
                ++errors;
            continue;
        }
        if (size_t(o) >= edges || opposite[size_t(o)] != Index(e) || from(size_t(o)) != to(e) ||
            to(size_t(o)) != from(e))
            ++errors;
    }
    return errors;
}

} // namespace meshcheck
