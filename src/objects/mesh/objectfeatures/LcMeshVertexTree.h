#pragma once

#include "objects/mesh/LcMesh.h"

#include <nanoflann.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A k-d tree over the vertex positions of a mesh (3 dimensions, floats,
// squared Euclidean distance, leaf size 10), built once for one edit. The
// positions must not change while it is used.
//
// The tree reads its points from a packed copy of the positions taken when
// it is built: the vertex records are wide, so reading coordinates through
// them touched a cache line per coordinate while the tree was split and
// searched. The copy holds the same floats, so the tree and every answer
// are the same as over the records.
//
// The tree is nanoflann's, node for node: its splits are made by nanoflann's
// own split routine, but the two halves of a large split are divided side by
// side (nanoflann divides one after the other, from one node pool). The
// halves own disjoint runs of the index list and only read the points, so
// the nodes, the index order and every search answer are those of
// nanoflann's own build.
class LcMeshVertexTree
{
public:
    using Match = std::pair<uint32_t, float>;
    explicit LcMeshVertexTree(const LcMesh& mesh);
    ~LcMeshVertexTree();

    // Every vertex whose squared distance to the point is below `radius`
    // (the radius is compared with squared distances), nearest first.
    void radiusSearch(const Point3& point, float radius,
                      std::vector<Match>& result) const
    {
        result.clear();
        if (!tree || !(radius > 0.0f))
            return;
        const float query[3] = {point.x, point.y, point.z};
        tree->radiusSearch(query, radius, result, nanoflann::SearchParams(32, 0.0f, true));
    }

    // The k nearest vertices (fewer when the mesh has fewer), nearest first.
    void nearest(const Point3& point, size_t k, std::vector<Match>& result) const
    {
        result.clear();
        if (!tree || k == 0)
            return;
        std::vector<uint32_t> indices(k);
        std::vector<float> distances(k);
        const float query[3] = {point.x, point.y, point.z};
        const size_t found = tree->knnSearch(query, k, indices.data(), distances.data());
        for (size_t i = 0; i < found; ++i)
            result.emplace_back(indices[i], distances[i]);
    }

    bool empty() const { return !tree; }

    // The number of vertices the tree was built over.
    size_t size() const { return adaptor.xyz.size() / 3; }
    // The positions the tree was built over: x, y, z of each vertex.
    const std::vector<float>& builtPositions() const { return adaptor.xyz; }

    // The vertex a scan over every vertex finds nearest to the point (squared
    // distances as Point3::squaredDistanceTo gives them, lowest index on
    // ties), when it lies within `radius` (a distance, not squared) of the
    // point; -1 otherwise. Candidates come from a slightly wider search so
    // that the tree's own rounding loses none. The radius must be finite.
    int nearestWithin(const Point3& point, float radius) const
    {
        if (!tree || !(radius >= 0.0f))
            return -1;
        const float wide = radius * (1.0f + 1e-4f) + 1e-12f;
        const float query[3] = {point.x, point.y, point.z};
        std::vector<Match> matches;
        tree->radiusSearch(query, wide * wide, matches, nanoflann::SearchParams(32, 0.0f, false));
        int best = -1;
        float bestDistance = 0.0f;
        for (const Match& match : matches)
        {
            const int v = int(match.first);
            const float d = point.squaredDistanceTo(adaptor.mesh->vertices[size_t(v)].position);
            if (best < 0 || d < bestDistance || (d == bestDistance && v < best))
            {
                best = v;
                bestDistance = d;
            }
        }
        if (best < 0 || adaptor.mesh->vertices[size_t(best)].position.distanceTo(point) > radius)
            return -1;
        return best;
    }

private:
    struct Adaptor
    {
        const LcMesh* mesh;
        std::vector<float> xyz;   // x, y, z of each vertex in index order
        size_t kdtree_get_point_count() const { return xyz.size() / 3; }
        float kdtree_get_pt(size_t i, size_t d) const { return xyz[3 * i + d]; }
        template <class Box>
        bool kdtree_get_bbox(Box&) const
        {
            return false;
        }
    };
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Adaptor>,
                                                      Adaptor, 3>;
    struct NodeStore;
    Adaptor adaptor;
    // Declared before the tree, so the nodes outlive it.
    std::unique_ptr<NodeStore> nodes;
    std::unique_ptr<Tree> tree;

public:
    // The tree's structure, for checks against nanoflann's own build.
    const Tree* nanoflannTree() const { return tree.get(); }
    // nanoflann's own serial build over the same points, for those checks.
    std::unique_ptr<Tree> serialTree() const;
};
