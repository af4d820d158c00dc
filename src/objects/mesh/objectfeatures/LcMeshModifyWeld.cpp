// Joining vertices from the "Mesh Modify" panel: weld, merge, grab vertices
// and grab edges.
#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"

#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"
#include "scene/LcScene.h"

#include <QDebug>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{

// The initiating vertices in index order, each with the vertex it claimed.
std::vector<std::pair<int32_t, int32_t>> pairsInOrder(const std::vector<int32_t>& mark,
                                                      const std::vector<int32_t>& partner)
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (size_t i = 0; i < mark.size(); ++i) {
        if (mark[i] == 1)
            pairs.emplace_back(int32_t(i), partner[i]);
    }
    return pairs;
}

}  // namespace

bool LcMeshModify::weldVertices(bool backup)
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    if (interface)
        interface->startStepTimer(7, QStringLiteral("Build kd tree"));
    std::unique_ptr<LcMeshVertexTree> tree;
    auto build = [&]() {
        if (!m->vertices.empty())
            tree = std::make_unique<LcMeshVertexTree>(*m);
    };
    // The tree is built on one thread; the backup, which reads the same
    // unchanged arrays, takes the other cores meanwhile.
    if (backup)
        tbb::parallel_invoke(build, [m]() { m->backupGeometry(); });
    else
        build();
    if (interface)
        interface->logStepTime(7);
    if (!tree)
        return false;

    const float value = float(double(m->getFloatProperty(QStringLiteral("modify_weldTolerance"))) * 1000.0);
    float radius = scene ? scene->viewToSceneLength(value, true) : value / 1000.0f;
    if (value == 0.0f)
        radius = std::numeric_limits<float>::infinity();

    const size_t n = m->vertices.size();
    pairMark.assign(n, 0);
    pairPartner.assign(n, -1);
    // The searches do not depend on the pairs made so far: a block of them
    // runs in parallel first, each keeping the nearest few candidates, and
    // the pairs are then made in index order from those. A vertex whose
    // kept candidates are all taken while more were found searches again
    // (the same search gives the same order), so the pairs are those of
    // one search after another. The radius is compared with squared
    // distances, as the tree's metric gives them.
    constexpr size_t kBlock = size_t(1) << 16;
    constexpr uint32_t kKept = 6;
    struct Candidates
    {
        uint32_t found = 0;
        uint32_t nearest[kKept] = {};
    };
    std::vector<Candidates> block(std::min(n, kBlock));
    std::vector<LcMeshVertexTree::Match> found;
    auto takes = [&](size_t i, size_t j) {
        if (j == i || !m->vertices[j].selected || pairMark[j] != 0)
            return false;
        pairMark[i] = 1;
        pairPartner[i] = int32_t(j);
        pairMark[j] = 2;
        return true;
    };
    for (size_t from = 0; from < n; from += kBlock) {
        const size_t to = std::min(n, from + kBlock);
        tbb::parallel_for(tbb::blocked_range<size_t>(from, to, 256), [&](const tbb::blocked_range<size_t>& r) {
            std::vector<LcMeshVertexTree::Match> local;
            for (size_t i = r.begin(); i != r.end(); ++i) {
                Candidates& c = block[i - from];
                c.found = 0;
                if (!m->vertices[i].selected)
                    continue;
                tree->radiusSearch(m->vertices[i].position, radius, local);
                c.found = uint32_t(local.size());
                for (uint32_t k = 0; k < kKept && k < c.found; ++k)
                    c.nearest[k] = local[k].first;
            }
        });
        for (size_t i = from; i < to; ++i) {
            if (!m->vertices[i].selected || pairMark[i] != 0)
                continue;
            const Candidates& c = block[i - from];
            bool paired = false;
            for (uint32_t k = 0; k < kKept && k < c.found && !paired; ++k)
                paired = takes(i, c.nearest[k]);
            if (paired || c.found <= kKept)
                continue;
            tree->radiusSearch(m->vertices[i].position, radius, found);
            for (size_t k = kKept; k < found.size() && !paired; ++k)
                paired = takes(i, found[k].first);
        }
    }
    tree.reset();

    // The pairs are welded in index order, each vertex kept at its index
    // before the welds (the records leave together at the end). Both meet
    // at the reference point nearest their middle when there is one.
    const std::vector<std::pair<int32_t, int32_t>> pairs = pairsInOrder(pairMark, pairPartner);
    const bool welded = !pairs.empty();
    if (!welded)
        return false;
    m->weldVertexPairsAndRemoveRepeats(pairs, [&](size_t i, Point3&, Point3&) {
        const size_t k = size_t(pairs[i].first);
        const size_t p = size_t(pairs[i].second);
        const Point3 middle = (m->vertices[k].position + m->vertices[p].position) * 0.5f;
        Point3 closest, normal;
        if (m->closestPointOnReference(middle, closest, normal)) {
            m->vertices[k].position = closest;
            m->vertices[k].normal = normal;
            m->vertices[p].position = closest;
            m->vertices[p].normal = normal;
        }
        return false;
    });
    m->conformToReference(-1);
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

bool LcMeshModify::mergeVertices()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    Point3 sum;
    int count = 0;
    for (const LcMesh::Vertex& v : m->vertices) {
        if (v.selected) {
            sum += v.position;
            ++count;
        }
    }
    if (count == 0)
        return false;
    const Point3 centre = sum / float(count);
    for (LcMesh::Vertex& v : m->vertices) {
        if (v.selected)
            v.position = centre;
    }
    // Each selected vertex is welded into the next selected one, the last
    // surviving.
    const bool welded = m->weldSelectedInTurn() > 0;
    m->conformToReference(-1);
    m->updateGeometry(false);
    m->generateRenderData();
    return welded;
}

bool LcMeshModify::grabVertices(int mode)
{
    LcMesh* m = ownerMesh;
    if (!m || m->vertices.empty())
        return false;
    const double thousandths = double(m->getFloatProperty(QStringLiteral("modify_weldTolerance"))) * 1000.0;
    const int t = std::isfinite(thousandths) && std::fabs(thousandths) < 2e9 ? int(thousandths) : 0;
    float limit = scene ? scene->viewToSceneLength(float(t), true) : float(t) / 1000.0f;
    if (t == 0)
        limit = std::numeric_limits<float>::infinity();
    // The squared distance is compared with the limit itself.
    pairVertices(false, limit);

    // In index order, each pair at its indices before the welds.
    const std::vector<std::pair<int32_t, int32_t>> pairs = pairsInOrder(pairMark, pairPartner);
    if (pairs.empty())
        return false;
    m->weldVertexPairsAndRemoveRepeats(pairs, [&](size_t i, Point3& position, Point3& normal) {
        const size_t k = size_t(pairs[i].first);
        const size_t p = size_t(pairs[i].second);
        if (mode == 2) {
            position = m->vertices[p].position;
            normal = m->vertices[p].normal;
        } else if (mode == 1) {
            const Point3 middle = (m->vertices[k].position + m->vertices[p].position) * 0.5f;
            if (!m->closestPointOnReference(middle, position, normal)) {
                position = m->vertices[p].position;
                normal = m->vertices[p].normal;
            }
        } else {
            position = m->vertices[k].position;
            normal = m->vertices[k].normal;
        }
        m->vertices[k].selected = 1;
        m->vertices[p].selected = 1;
        return true;
    });
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

bool LcMeshModify::grabEdges()
{
    LcMesh* m = ownerMesh;
    if (!m || m->vertices.empty())
        return false;
    bool rerouted = false;
    for (int i = 0; i < int(m->vertices.size()); ++i) {
        if (!m->vertices[size_t(i)].selected)
            continue;
        const Point3 p = m->vertices[size_t(i)].position;
        int best = -1;
        float bestDistance = std::numeric_limits<float>::infinity();
        for (int e = 0; e < int(m->edges.size()); ++e) {
            const LcMesh::Edge& edge = m->edges[size_t(e)];
            if (edge.vertex0 == i || edge.vertex1 == i)
                continue;
            float distance = 0.0f;
            if (!p.distanceToSegment(m->vertices[size_t(edge.vertex0)].position,
                                     m->vertices[size_t(edge.vertex1)].position, distance))
                continue;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = e;
            }
        }
        if (best < 0)
            continue;
        // Only a vertex that took an edge loses its faces: one that grabbed
        // nothing keeps them.
        const int a = m->edges[size_t(best)].vertex0;
        const int b = m->edges[size_t(best)].vertex1;
        m->splitEdgeWithVertex(best, i);
        m->invalidateVertex(a);
        m->invalidateVertex(b);
        m->invalidateVertex(i);
        rerouted = true;
    }
    if (!rerouted)
        return false;
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}
