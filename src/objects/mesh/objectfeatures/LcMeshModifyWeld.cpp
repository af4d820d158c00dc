// Joining vertices from the "Mesh Modify" panel: weld, merge, grab vertices
// and grab edges.
#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"

#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"
#include "scene/LcScene.h"

#include <QDebug>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{

// Current index of a vertex given by its index before the welds began:
// every weld removes one vertex, which moves the later ones down by one.
class RemovedCounter
{
public:
    explicit RemovedCounter(size_t n) : tree(n + 1, 0) {}
    void remove(size_t initial)
    {
        for (size_t i = initial + 1; i < tree.size(); i += i & (~i + 1))
            ++tree[i];
    }
    int current(size_t initial) const
    {
        int removedBefore = 0;
        for (size_t i = initial; i > 0; i -= i & (~i + 1))
            removedBefore += tree[i];
        return int(initial) - removedBefore;
    }

private:
    std::vector<int> tree;
};

}  // namespace

bool LcMeshModify::weldVertices()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    if (interface)
        interface->startStepTimer(7, QStringLiteral("Build kd tree"));
    std::unique_ptr<LcMeshVertexTree> tree;
    if (!m->vertices.empty())
        tree = std::make_unique<LcMeshVertexTree>(*m);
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
    std::vector<LcMeshVertexTree::Match> found;
    for (size_t i = 0; i < n; ++i) {
        if (!m->vertices[i].selected || pairMark[i] != 0)
            continue;
        // The radius is compared with squared distances, as the tree's
        // metric gives them.
        tree->radiusSearch(m->vertices[i].position, radius, found);
        for (const auto& candidate : found) {
            const size_t j = candidate.first;
            if (j == i || !m->vertices[j].selected || pairMark[j] != 0)
                continue;
            pairMark[i] = 1;
            pairPartner[i] = int32_t(j);
            pairMark[j] = 2;
            break;
        }
    }
    tree.reset();

    RemovedCounter removed(n);
    bool welded = false;
    for (size_t i = 0; i < n; ++i) {
        if (pairMark[i] != 1)
            continue;
        const int k = removed.current(i);
        const int p = removed.current(size_t(pairPartner[i]));
        const Point3 middle = (m->vertices[size_t(k)].position + m->vertices[size_t(p)].position) * 0.5f;
        Point3 closest, normal;
        if (m->closestPointOnReference(middle, closest, normal)) {
            m->vertices[size_t(k)].position = closest;
            m->vertices[size_t(k)].normal = normal;
            m->vertices[size_t(p)].position = closest;
            m->vertices[size_t(p)].normal = normal;
        }
        m->weldVertex(k, p, false);
        removed.remove(i);
        welded = true;
    }
    if (!welded)
        return false;
    m->removeDuplicateEdges(true);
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
    bool welded = false;
    while (m->weldSelectedPair() != 0)
        welded = true;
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

    const size_t n = m->vertices.size();
    RemovedCounter removed(n);
    bool welded = false;
    for (size_t i = 0; i < n; ++i) {
        if (pairMark[i] != 1)
            continue;
        const int k = removed.current(i);
        const int p = removed.current(size_t(pairPartner[i]));
        Point3 position, normal;
        if (mode == 2) {
            position = m->vertices[size_t(p)].position;
            normal = m->vertices[size_t(p)].normal;
        } else if (mode == 1) {
            const Point3 middle = (m->vertices[size_t(k)].position + m->vertices[size_t(p)].position) * 0.5f;
            if (!m->closestPointOnReference(middle, position, normal)) {
                position = m->vertices[size_t(p)].position;
                normal = m->vertices[size_t(p)].normal;
            }
        } else {
            position = m->vertices[size_t(k)].position;
            normal = m->vertices[size_t(k)].normal;
        }
        m->vertices[size_t(k)].selected = 1;
        m->vertices[size_t(p)].selected = 1;
        m->weldVertexAtPosition(k, p, position, normal, false);
        removed.remove(i);
        welded = true;
    }
    if (!welded)
        return false;
    m->removeDuplicateEdges(true);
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
