#pragma once

// Hierarchies for the field tests: levels written by hand (vertices, links,
// phases, fields) and closed meshes (a sphere, a torus) through the
// preparation chain.

#include "RemeshChain.h"

#include "objects/referencemesh/objectfeatures/remesh/FieldKernels.h"
#include "objects/referencemesh/objectfeatures/remesh/Hierarchy.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace remeshtest
{

struct HandLevel
{
    std::vector<Vector3f> v, n, q, o;
    std::vector<std::vector<std::pair<uint32_t, float>>> links;  // (target, weight)
    Phases phases;  // empty: one phase per vertex
};

inline Eigen::MatrixXf columns(const std::vector<Vector3f>& list)
{
    Eigen::MatrixXf m(3, Eigen::Index(list.size()));
    for (size_t i = 0; i < list.size(); ++i)
        m.col(Eigen::Index(i)) = list[i];
    return m;
}

inline AdjacencyMatrix adjacencyOf(const std::vector<std::vector<std::pair<uint32_t, float>>>& lists)
{
    uint64_t count = 0;
    for (const auto& list : lists)
        count += list.size();
    AdjacencyMatrix adj = allocate_adjacency(uint32_t(lists.size()), count);
    Link* out = adj.links.get();
    for (size_t v = 0; v < lists.size(); ++v)
    {
        adj.rows[v] = out;
        for (const auto& link : lists[v])
            *out++ = Link(link.first, link.second);
    }
    return adj;
}

// A hierarchy whose levels are the given hand-made levels; level l + 1's
// vertex d has the children given in `children[l]` (two rows).
inline std::unique_ptr<MultiResolutionHierarchy> handHierarchy(
    const std::vector<HandLevel>& levels, const std::vector<MatrixXu>& children = {},
    float scale = 1.0f)
{
    auto h = std::make_unique<MultiResolutionHierarchy>();
    h->scale = scale;
    for (const HandLevel& l : levels)
    {
        h->vertices.push_back(columns(l.v));
        h->normals.push_back(columns(l.n));
        h->orientation_field.push_back(columns(l.q));
        h->position_field.push_back(columns(l.o.empty() ? l.v : l.o));
        h->adjacency.push_back(adjacencyOf(l.links));
        Phases phases = l.phases;
        if (phases.empty())
            for (uint32_t i = 0; i < l.v.size(); ++i)
                phases.push_back({i});
        h->phases.push_back(phases);
        h->areas.push_back(Eigen::VectorXf::Ones(Eigen::Index(l.v.size())));
        h->total_size += uint32_t(l.v.size());
    }
    h->to_finer = children;
    h->clear_constraints();
    return h;
}

// An icosahedron refined `levels` times on the unit sphere.
inline MatrixMesh icosphere(int levels)
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    bench::Mesh m;
    const float raw[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                              {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                              {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : raw)
    {
        const float l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        m.positions.insert(m.positions.end(), {p[0] / l, p[1] / l, p[2] / l});
    }
    m.faces = {0, 11, 5, 0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
               4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3, 4,  2, 3, 2, 6, 3,
               6, 8,  3, 8, 9,  4, 9, 5, 2, 4, 11, 6, 2,  10, 8, 6, 7, 9, 8, 1};
    for (int i = 0; i < levels; ++i)
        m = bench::subdivide(m, true);
    return fromBench(m);
}

// A torus of major radius 1 and minor radius 0.4, u x v quads split in two.
inline MatrixMesh torus(int u, int v)
{
    std::vector<std::array<float, 3>> p;
    std::vector<std::array<uint32_t, 3>> f;
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j)
        {
            const float a = 2.0f * float(M_PI) * float(i) / float(u);
            const float b = 2.0f * float(M_PI) * float(j) / float(v);
            p.push_back({(1.0f + 0.4f * std::cos(b)) * std::cos(a),
                         (1.0f + 0.4f * std::cos(b)) * std::sin(a), 0.4f * std::sin(b)});
        }
    auto at = [&](int i, int j) { return uint32_t(((i + u) % u) * v + (j + v) % v); };
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j)
        {
            f.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            f.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return make(p, f);
}

// Bitwise equality of two float matrices (NaN patterns included).
inline bool sameBits(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b)
{
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(float) * size_t(a.size())) == 0;
}

// Smoothness of a level's orientation field: sum of w (1 - |a . b|) over its
// links, (a, b) the aligned pair of the extrinsic 4-fold kernel.
inline double orientationEnergy(const MultiResolutionHierarchy& h, uint32_t level)
{
    double e = 0;
    const AdjacencyMatrix& adj = h.adjacency[level];
    const Eigen::MatrixXf &Q = h.orientation_field[level], &N = h.normals[level];
    for (uint32_t i = 0; i < h.size(level); ++i)
        for (const Link* l = adj.begin(i); l != adj.end(i); ++l)
        {
            const auto ab = align_orientation_extrinsic_4(Q.col(i), N.col(i), Q.col(l->target),
                                                          N.col(l->target));
            e += double(l->weight) * (1.0 - std::abs(double(ab.first.dot(ab.second))));
        }
    return e;
}

} // namespace remeshtest
