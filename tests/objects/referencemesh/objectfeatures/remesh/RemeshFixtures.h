/*
 * Builds triangle meshes as 3-row matrices, one column per vertex or triangle, and supplies the
 * checks that tests run on them. Hand-written shapes and loaded ones end in the same struct, whose
 * faces then go to the directed-edge builder, or are flattened or split into corner lists for the
 * topology, opposite-edge and pinch checks. Two further helpers cap the threads around a call and
 * blank out durations, which change from run to run.
 */
#pragma once

// Small meshes and helpers for the remesher's preprocessing tests.

#include "objects/referencemesh/objectfeatures/remesh/DirectedEdges.h"

#include "bench/support/BenchMeshes.h"
#include "support/MatrixMeshChecks.h"

#include <tbb/global_control.h>

#include <array>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace remeshtest
{

struct MatrixMesh
{
    MatrixXu F;
    Eigen::MatrixXf V;
};

struct Edges
{
    VectorXu V2E, E2E;
    VectorXb boundary, nonmanifold;
};

// The indices in f are copied unchecked, so they must stay below v.size().
inline MatrixMesh make(const std::vector<std::array<float, 3>>& v,
                       const std::vector<std::array<uint32_t, 3>>& f)
{
    MatrixMesh m;
    m.V.resize(3, Eigen::Index(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        m.V.col(Eigen::Index(i)) << v[i][0], v[i][1], v[i][2];
    m.F.resize(3, Eigen::Index(f.size()));
    for (size_t i = 0; i < f.size(); ++i)
        m.F.col(Eigen::Index(i)) << f[i][0], f[i][1], f[i][2];
    return m;
}

inline Edges edgesOf(const MatrixMesh& m)
{
    Edges e;
    build_directed_edges(m.F, m.V, e.V2E, e.E2E, e.boundary, e.nonmanifold);
    return e;
}

// Flat square in z = 0 of two counter-clockwise triangles.
inline MatrixMesh square()
{
    return make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
}

// Closed, with outward faces and four triangles at each vertex: 6 vertices - 12 edges + 8 faces =
// 2.
inline MatrixMesh octahedron()
{
    return make({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                 {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}});
}

// Unit cube of 12 outward triangles.
inline MatrixMesh cube()
{
    return make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                 {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}});
}

inline MatrixMesh fromBench(const bench::Mesh& b)
{
    MatrixMesh m;
    // The Map only views b's buffers; assigning it to an owning matrix copies the numbers, so the
    // result outlives b.
    m.V = Eigen::Map<const Eigen::MatrixXf>(b.positions.data(), 3, b.vertexCount());
    m.F = Eigen::Map<const MatrixXu>(b.faces.data(), 3, b.triangleCount());
    return m;
}

// The Stanford bunny (closed, 69,666 triangles), refined `levels` times.
inline MatrixMesh bunny(int levels)
{
    bench::Mesh b;
    // A failed read gives a mesh without columns, which callers detect through V.cols().
    if (!bench::readObj(bench::defaultBunnyPath(), b))
        return MatrixMesh();
    for (int i = 0; i < levels; ++i)
        b = bench::subdivide(b, false);
    return fromBench(b);
}

inline std::vector<uint32_t> flat(const MatrixXu& F)
{
    // Relies on column-major storage, which keeps a triangle's corners together: columns (0, 1, 2)
    // and (0, 2, 3) become 0 1 2 0 2 3.
    return std::vector<uint32_t>(F.data(), F.data() + F.size());
}

inline long oppositeErrors(const MatrixXu& F, const VectorXu& E2E)
{
    return meshcheck::oppositeTableErrors(flat(F), int(F.rows()),
                                          std::vector<uint32_t>(E2E.data(), E2E.data() + E2E.size()),
                                          0xFFFFFFFFu);
}

inline meshcheck::Topology topology(const MatrixMesh& m)
{
    return meshcheck::analyseFlat(flat(m.F), 3, long(m.V.cols()));
}

// Vertices whose faces form more than one fan through the edges at them:
// pinches, where the faces are no surface although every edge is manifold.
// A corner equal to the one before it (a fan triangle's repeated centre)
// counts once.
inline long pinchedVertices(const std::vector<std::vector<uint32_t>>& polygons)
{
    std::map<uint32_t, std::vector<std::vector<uint32_t>>> around;  // vertex -> its faces' corners
    for (const std::vector<uint32_t>& polygon : polygons)
    {
        // Without the repeats, (5, 5, 1, 2) is (5, 1, 2); otherwise vertex 5 would count as its
        // own neighbour below.
        std::vector<uint32_t> corners;
        for (uint32_t v : polygon)
            if (corners.empty() || (v != corners.back() && v != corners.front()))
                corners.push_back(v);
        for (uint32_t v : corners)
            around[v].push_back(corners);
    }
    long pinched = 0;
    for (const auto& entry : around)
    {
        const uint32_t v = entry.first;
        const auto& faces = entry.second;
        // Union-find over the faces at v: a face that points to itself is a root.
        std::vector<size_t> fan(faces.size());
        for (size_t i = 0; i < fan.size(); ++i)
            fan[i] = i;
        std::function<size_t(size_t)> root = [&](size_t i) {
            return fan[i] == i ? i : fan[i] = root(fan[i]);
        };
        std::map<uint32_t, size_t> firstWith;  // neighbour of v -> first face with that edge
        for (size_t i = 0; i < faces.size(); ++i)
        {
            // emplace keeps an existing entry, so a later face with neighbour w joins the first
            // one, while a first face joins itself, which changes nothing. At v = 0, (0, 1, 2) and
            // (0, 2, 3) meet through 2 and make one fan; (0, 1, 2) and (0, 3, 4) stay two, so 0 is
            // pinched.
            const std::vector<uint32_t>& c = faces[i];
            for (size_t k = 0; k < c.size(); ++k)
                if (c[k] == v)
                    for (uint32_t w : {c[(k + 1) % c.size()], c[(k + c.size() - 1) % c.size()]})
                        fan[root(i)] = root(firstWith.emplace(w, i).first->second);
        }
        long fans = 0;
        for (size_t i = 0; i < fan.size(); ++i)
            fans += root(i) == i;
        pinched += fans > 1;
    }
    return pinched;
}

inline std::vector<std::vector<uint32_t>> polygonsOf(const MatrixXu& F)
{
    std::vector<std::vector<uint32_t>> polygons(size_t(F.cols()));
    for (Eigen::Index f = 0; f < F.cols(); ++f)
        polygons[size_t(f)].assign(F.col(f).data(), F.col(f).data() + F.rows());
    return polygons;
}

template <class Body>
auto withThreads(int threads, const Body& body)
{
    // The cap is process-wide and lasts until body has returned.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
    return body();
}

// Console text with every duration replaced by "<t>".
inline std::string withoutTimes(const std::string& text)
{
    // Exactly one decimal is matched, so 12.5ms is replaced and 12.50s is not. ms must precede m,
    // or its s would be left over.
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9](ms|s|m|h|d)|inf"), "<t>");
}

} // namespace remeshtest
