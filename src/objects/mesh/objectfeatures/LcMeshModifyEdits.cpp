// The topology and geometry edits of the "Mesh Modify" panel: relax,
// bridges, connect, delete edges, spin, straighten, unify and the small
// per-selection edits.
#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"

#include "common/LcGeometry.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshSymmetryBatch.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"
#include "scene/LcScene.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace
{

bool isFinite(const Point3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The grid cells of the kept texture coordinates: a flat open-addressing
// table keyed by the cell (linear probing, at most half full), each cell
// heading a chain of its kept coordinates, newest first.
class UvCells
{
public:
    explicit UvCells(size_t coordinates)
    {
        // Room for a cell per four coordinates (a corner per face each)
        // before the first growth.
        size_t size = 1024;
        while (size < coordinates / 2)
            size *= 2;
        slots.assign(size, Slot());
        // Most of the nine cells around a coordinate are empty: a bit per
        // cell hash (a few bits per coordinate, a table that stays in cache)
        // answers them without a probe into the slot table, which at a
        // million faces is far larger than the cache.
        size_t bits = 1u << 16;
        while (bits < coordinates * 4)
            bits *= 2;
        occupied.assign(bits / 64, 0);
        occupiedMask = bits - 1;
    }

    // The newest kept coordinate of the cell, -1 for none.
    int32_t first(int64_t u, int64_t v) const
    {
        const uint64_t h = hash(u, v);
        if (!testBit(h))
            return -1;
        return slots[find(u, v, h)].head;
    }
    // The kept coordinate before k in its cell, -1 for none.
    int32_t next(int32_t k) const { return chain[size_t(k)]; }

    // Kept coordinate k (above every one added before) joins the cell.
    void add(int64_t u, int64_t v, int32_t k)
    {
        if (2 * (used + 1) > slots.size())
            grow();
        const uint64_t h = hash(u, v);
        occupied[(h >> 32 & occupiedMask) / 64] |= uint64_t(1) << (h >> 32 & 63);
        Slot& slot = slots[find(u, v, h)];
        if (slot.head < 0) {
            slot.u = u;
            slot.v = v;
            ++used;
        }
        // Coordinates that join no cell (not finite) keep their index too.
        if (chain.size() <= size_t(k))
            chain.resize(size_t(k) + 1, -1);
        chain[size_t(k)] = slot.head;
        slot.head = k;
    }

private:
    struct Slot
    {
        int64_t u = 0;
        int64_t v = 0;
        int32_t head = -1;
    };
    std::vector<Slot> slots;
    std::vector<int32_t> chain;
    std::vector<uint64_t> occupied;
    uint64_t occupiedMask = 0;
    size_t used = 0;

    static uint64_t hash(int64_t u, int64_t v)
    {
        uint64_t h = uint64_t(u) * 0x9E3779B97F4A7C15ull ^ uint64_t(v) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        return h;
    }

    bool testBit(uint64_t h) const
    {
        return (occupied[(h >> 32 & occupiedMask) / 64] >> (h >> 32 & 63)) & 1;
    }

    // The cell's slot, or the empty slot where it would go.
    size_t find(int64_t u, int64_t v, uint64_t h) const
    {
        const size_t mask = slots.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.head < 0 || (slot.u == u && slot.v == v))
                return i;
        }
    }

    void grow()
    {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (const Slot& slot : old)
            if (slot.head >= 0)
                slots[find(slot.u, slot.v, hash(slot.u, slot.v))] = slot;
    }
};

}  // namespace

bool LcMeshModify::relax(bool withSelected)
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    relaxIntensity = m->getIntProperty(QStringLiteral("modify_relaxIntensity"));
    const bool preserveBorders = m->getBoolProperty(QStringLiteral("modify_relaxPreserveBorders"));
    const float strength = float(double(relaxIntensity) / 100.0);
    std::vector<int32_t> selected;
    m->getSelectedVertices(selected);
    if (!selected.empty()) {
        std::vector<int32_t> list;
        list.reserve(selected.size());
        for (int32_t v : selected) {
            if (!preserveBorders || !m->isBorderVertex(v))
                list.push_back(v);
        }
        m->relaxVertices(strength, list, withSelected);
    } else if (preserveBorders) {
        std::vector<int32_t> list;
        for (int v = 0; v < int(m->vertices.size()); ++v) {
            if (!m->isBorderVertex(v))
                list.push_back(v);
        }
        m->relaxVertices(strength, list, withSelected);
    } else {
        m->relaxAllVertices(strength, withSelected);
    }
    // The face centres and normals follow the moved vertices.
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

void LcMeshModify::pairVertices(bool candidateSelected, float limit)
{
    // The tree pays off beyond a few dozen vertices; positions that are not
    // finite have no place in it.
    bool useTree = ownerMesh->vertices.size() > 64;
    for (const LcMesh::Vertex& v : ownerMesh->vertices) {
        if (!useTree)
            break;
        useTree = std::isfinite(v.position.x) && std::isfinite(v.position.y) &&
                  std::isfinite(v.position.z);
    }
    lcPairVertices(*ownerMesh, candidateSelected, limit, useTree, pairMark, pairPartner);
}

void lcPairVertices(const LcMesh& mesh, bool candidateSelected, float limit, bool useTree,
                    std::vector<int32_t>& mark, std::vector<int32_t>& partner)
{
    const int n = int(mesh.vertices.size());
    mark.assign(size_t(n), 0);
    partner.assign(size_t(n), -1);
    auto acceptable = [&](int i, int j) {
        return j != i && mark[size_t(j)] == 0 &&
               (mesh.vertices[size_t(j)].selected != 0) == candidateSelected &&
               mesh.findEdge(i, j) == -1;
    };
    std::unique_ptr<LcMeshVertexTree> tree;
    if (useTree && n > 0)
        tree = std::make_unique<LcMeshVertexTree>(mesh);
    std::vector<LcMeshVertexTree::Match> found;
    for (int i = 0; i < n; ++i) {
        if (!mesh.vertices[size_t(i)].selected || mark[size_t(i)] != 0)
            continue;
        const Point3& p = mesh.vertices[size_t(i)].position;
        float best = limit;
        int chosen = -1;
        if (!tree) {
            for (int j = 0; j < n; ++j) {
                const float d = p.squaredDistanceTo(mesh.vertices[size_t(j)].position);
                if (d < best && acceptable(i, j)) {
                    best = d;
                    chosen = j;
                }
            }
        } else {
            // Nearest first, k doubling until the first acceptable candidate
            // and every candidate as near as it (by the exact distance the
            // scan uses) lie within the k found.
            for (size_t k = 16;; k *= 2) {
                tree->nearest(p, std::min(k, size_t(n)), found);
                float firstTree = -1.0f;
                best = limit;
                chosen = -1;
                bool complete = found.size() >= size_t(n);
                for (const auto& m : found) {
                    const int j = int(m.first);
                    if (firstTree >= 0.0f && m.second > firstTree * (1.0f + 1e-5f) + 1e-30f) {
                        complete = true;
                        break;
                    }
                    if (!acceptable(i, j))
                        continue;
                    const float d = p.squaredDistanceTo(mesh.vertices[size_t(j)].position);
                    if (firstTree < 0.0f)
                        firstTree = m.second;
                    if (d < best || (d == best && chosen >= 0 && j < chosen)) {
                        best = d;
                        chosen = j;
                    }
                }
                if (!found.empty() && firstTree < 0.0f && !(found.back().second < limit * (1.0f + 1e-5f) + 1e-30f))
                    complete = true;  // everything farther is beyond the limit
                if (complete || found.size() >= size_t(n))
                    break;
            }
        }
        if (chosen >= 0) {
            mark[size_t(i)] = 1;
            partner[size_t(i)] = chosen;
            mark[size_t(chosen)] = 2;
        }
    }
}

namespace
{

bool joinPairs(LcMesh& m, const std::vector<int32_t>& mark, const std::vector<int32_t>& partner)
{
    bool added = false;
    for (size_t i = 0; i < mark.size(); ++i) {
        if (mark[i] != 1 || m.findEdge(int(i), partner[i]) != -1)
            continue;
        if (m.addEdge(int(i), partner[i], true, true) >= 0)
            added = true;
    }
    if (added) {
        m.updateGeometry(false);
        m.generateRenderData();
    }
    return added;
}

}  // namespace

bool LcMeshModify::bridge()
{
    if (!ownerMesh)
        return false;
    pairVertices(true, std::numeric_limits<float>::infinity());
    return joinPairs(*ownerMesh, pairMark, pairPartner);
}

bool LcMeshModify::bridgeWithClosest()
{
    if (!ownerMesh)
        return false;
    pairVertices(false, std::numeric_limits<float>::infinity());
    return joinPairs(*ownerMesh, pairMark, pairPartner);
}

bool LcMeshModify::connect()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    const int edgeTotal = int(m->edges.size());
    const int oldVertexCount = int(m->vertices.size());
    std::vector<int32_t> splitVertex(size_t(edgeTotal), -1);
    std::vector<int32_t> madeFrom;
    for (LcMesh::Vertex& v : m->vertices)
        v.mark = -1;

    for (int e = 0; e < edgeTotal; ++e) {
        const LcMesh::Edge& edge = m->edges[size_t(e)];
        if (!edge.selected)
            continue;
        const LcMesh::Vertex& a = m->vertices[size_t(edge.vertex0)];
        const LcMesh::Vertex& b = m->vertices[size_t(edge.vertex1)];
        m->stagedPosition = (a.position + b.position) * 0.5f;
        Point3 normal = (a.normal + b.normal) * 0.5f;
        normal.normalize();
        m->stagedNormal = normal;
        m->addStagedVertex(false);
        const int k = int(m->vertices.size()) - 1;
        m->vertices[size_t(k)].selected = 1;
        m->vertices[size_t(k)].mark = e;
        splitVertex[size_t(e)] = k;
        madeFrom.push_back(e);
    }
    if (madeFrom.empty())
        return false;

    // The joins across the faces, then each new vertex put into its edge,
    // in one edit of the mesh.
    m->joinAndSplitConnectedEdges(splitVertex, madeFrom, oldVertexCount);
    m->conformToReference(-1);
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

bool LcMeshModify::connectRing()
{
    if (!ownerMesh)
        return false;
    ownerMesh->selectEdgeRing();
    return connect();
}

bool LcMeshModify::deleteEdges()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    // Every selected edge goes in one compaction, its ends marked.
    std::vector<char> marked(m->vertices.size(), 0);
    std::vector<int32_t> list;
    for (int e = 0; e < int(m->edges.size()); ++e) {
        const LcMesh::Edge& edge = m->edges[size_t(e)];
        if (!edge.selected)
            continue;
        list.push_back(e);
        for (int end : {edge.vertex0, edge.vertex1}) {
            if (end >= 0 && size_t(end) < marked.size())
                marked[size_t(end)] = 1;
        }
    }
    if (list.empty())
        return false;
    m->deleteEdges(list);

    // Passes over the marked ends until none is left: an end left with two
    // edges or fewer is deleted (two are dissolved into one edge).
    m->deleteThinVertices(std::move(marked));
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

bool LcMeshModify::spin()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    for (LcMesh::Edge& e : m->edges)
        e.mark = 1;
    bool spun = false;
    for (int e = 0; e < int(m->edges.size()); ++e) {
        const LcMesh::Edge& edge = m->edges[size_t(e)];
        if (!edge.selected || edge.mark == 0 || edge.faces.size() != 2)
            continue;
        const LcMesh::Face& f0 = m->faces[size_t(edge.faces[0])];
        const LcMesh::Face& f1 = m->faces[size_t(edge.faces[1])];
        if (f0.count != 3 || f1.count != 3)
            continue;
        auto apex = [&edge](const LcMesh::Face& f) {
            for (int c = 0; c < 3; ++c) {
                if (f.vertices[c] != edge.vertex0 && f.vertices[c] != edge.vertex1)
                    return f.vertices[c];
            }
            return -1;
        };
        const int c0 = apex(f0);
        const int c1 = apex(f1);
        if (c0 < 0 || c1 < 0 || c0 == c1 || m->findEdge(c0, c1) != -1)
            continue;
        m->deleteEdge(e, true);
        const int added = m->addEdge(c0, c1, true, true);
        if (added >= 0)
            m->edges[size_t(added)].mark = 0;
        spun = true;
        e = -1;  // restart the scan: the indices above moved
    }
    for (LcMesh::Edge& e : m->edges) {
        if (e.mark == 0)
            e.selected = 1;
    }
    if (spun) {
        m->updateGeometry(false);
        m->generateRenderData();
    }
    return spun;
}

bool LcMeshModify::straighten()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    std::vector<int32_t> selected;
    m->getSelectedVertices(selected);
    if (selected.size() < 2)
        return false;
    float best = 0.0f;
    int first = -1;
    int second = -1;
    for (size_t i = 0; i < selected.size(); ++i) {
        for (size_t k = i + 1; k < selected.size(); ++k) {
            const float d = m->vertices[size_t(selected[i])].position.squaredDistanceTo(
                m->vertices[size_t(selected[k])].position);
            if (d > best) {
                best = d;
                first = selected[i];
                second = selected[k];
            }
        }
    }
    // All selected vertices coincide (or are not finite): no segment.
    if (first < 0)
        return false;
    const Point3 a = m->vertices[size_t(first)].position;
    const Point3 b = m->vertices[size_t(second)].position;
    for (int32_t v : selected) {
        if (v == first || v == second)
            continue;
        m->vertices[size_t(v)].position = closestPointOnSegment(a, b, m->vertices[size_t(v)].position);
    }
    m->conformToReference(-1);
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

bool LcMeshModify::unify()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    const size_t n = m->texCoords.size();
    if (n == 0)
        return false;
    const float tolerance = 0.0001f;
    std::vector<int32_t> newIndex(n, -1);
    // The coordinate each kept one copies, in kept order.
    std::vector<int32_t> keptFrom;
    // Coordinates are bucketed on a grid of the tolerance, so each one is
    // compared only with the kept coordinates of its neighbouring cells.
    // The first kept coordinate (in index order) within the tolerance wins,
    // as a scan of the kept list in order would find it.
    auto cellOf = [tolerance](float value) {
        const double c = std::floor(double(value) / double(tolerance));
        if (!(c > -1e15 && c < 1e15))
            return int64_t(0);
        return int64_t(c);
    };
    // The kept coordinates' u and v side by side, read by every comparison
    // (the records are wide), and the cells in a flat table (a map with a
    // list per cell allocated twice per kept coordinate and chased three
    // pointers per lookup).
    std::vector<float> keptUv;
    UvCells cells(n);
    for (size_t i = 0; i < n; ++i) {
        const LcMesh::TexCoord& t = m->texCoords[i];
        const int64_t cu = cellOf(t.u);
        const int64_t cv = cellOf(t.v);
        int32_t match = -1;
        const bool finite = std::isfinite(t.u) && std::isfinite(t.v);
        if (finite) {
            for (int64_t du = -1; du <= 1; ++du) {
                for (int64_t dv = -1; dv <= 1; ++dv) {
                    for (int32_t k = cells.first(cu + du, cv + dv); k >= 0; k = cells.next(k)) {
                        const float eu = keptUv[2 * size_t(k)] - t.u;
                        const float ev = keptUv[2 * size_t(k) + 1] - t.v;
                        if (std::sqrt(eu * eu + ev * ev) <= tolerance && (match < 0 || k < match))
                            match = k;
                    }
                }
            }
        }
        if (match >= 0) {
            newIndex[i] = match;
            continue;
        }
        const int32_t k = int32_t(keptFrom.size());
        newIndex[i] = k;
        if (finite)
            cells.add(cu, cv, k);
        keptUv.push_back(t.u);
        keptUv.push_back(t.v);
        keptFrom.push_back(int32_t(i));
    }
    // The kept records move down in place: keptFrom rises and never falls
    // below its position, so each record is read before anything writes
    // over it. A fresh array of the kept records (a hundred bytes each)
    // paid for its first writes into new memory, about as long as the
    // merge itself at a million faces.
    std::vector<LcMesh::TexCoord>& coords = m->texCoords;
    for (size_t k = 0; k < keptFrom.size(); ++k) {
        if (size_t(keptFrom[k]) != k)
            coords[k] = coords[size_t(keptFrom[k])];
        coords[k].selected = 0;
        coords[k].mark = -1;
    }
    coords.resize(keptFrom.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, m->faces.size(), 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t fi = range.begin(); fi != range.end(); ++fi) {
                              LcMesh::Face& f = m->faces[fi];
                              for (int c = 0; c < 4; ++c) {
                                  const int t = f.texCoords[c];
                                  if (t >= 0 && size_t(t) < n)
                                      f.texCoords[c] = newIndex[size_t(t)];
                              }
                          }
                      });
    m->texCoordCount = uint32_t(m->texCoords.size());
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

bool LcMeshModify::collapse()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    bool any = false;
    for (const LcMesh::Edge& e : m->edges)
        any = any || e.selected;
    m->collapseSelectedEdges();
    return any;
}

bool LcMeshModify::reverseNormals()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    bool any = false;
    for (int f = 0; f < int(m->faces.size()); ++f) {
        if (m->faces[size_t(f)].selected) {
            m->flipFace(f);
            any = true;
        }
    }
    if (any) {
        // Flipping reverses the side slots; the borders pass restores them.
        m->updateBorders(false);
        m->updateGeometry(false);
        m->generateRenderData();
    }
    return any;
}

bool LcMeshModify::rebuildNormals()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    m->updateFaceNormals(true);
    m->updateBorders(false);
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

bool LcMeshModify::forceRefresh()
{
    return ownerMesh && ownerMesh->rebuildFaces(true);
}

bool LcMeshModify::snap()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    bool any = false;
    for (LcMesh::Vertex& v : m->vertices) {
        if (!v.selected)
            continue;
        any = true;
        if (!scene)
            continue;
        Point3 position, normal;
        int meshIndex = -1;
        uint32_t vertex = 0;
        if (scene->closestVertexOnReferenceMeshes(v.position, position, normal, meshIndex, vertex,
                                                  true, 0)) {
            v.position = position;
            v.normal = normal;
        }
    }
    if (any) {
        m->updateGeometry(false);
        m->updateBorders(false);
        m->generateRenderData();
    }
    return any;
}

bool LcMeshModify::conform()
{
    LcMesh* m = ownerMesh;
    if (!m || !m->conformToReference(-1))
        return false;
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

bool LcMeshModify::inflate()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    const float value = m->getFloatProperty(QStringLiteral("modify_inflateDistance"));
    const float h = scene ? scene->viewToSceneLength(value, true) : value / 1000.0f;
    if (!m->conformToReference(-1))
        return false;
    if (std::isfinite(h)) {
        for (LcMesh::Vertex& v : m->vertices) {
            if (!v.selected)
                continue;
            Point3 direction = v.normal;
            if (!isFinite(direction) || direction.normalize() == 0.0f)
                continue;
            v.position += direction * h;
        }
    }
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

bool LcMeshModify::deleteComponents()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    // The selected faces, edges and vertices, with their mirror images when
    // symmetry is on; the counterparts are found before anything goes.
    const bool symmetric = scene && scene->symmetry;
    std::vector<char> faceFlags(m->faces.size(), 0);
    std::vector<char> edgeFlags(m->edges.size(), 0);
    std::vector<char> vertexFlags(m->vertices.size(), 0);
    for (size_t f = 0; f < m->faces.size(); ++f)
        faceFlags[f] = m->faces[f].selected != 0;
    for (size_t e = 0; e < m->edges.size(); ++e)
        edgeFlags[e] = m->edges[e].selected != 0;
    for (size_t v = 0; v < m->vertices.size(); ++v)
        vertexFlags[v] = m->vertices[v].selected != 0;
    std::vector<int32_t> faceList, edgeList, vertexList;
    auto collect = [symmetric](const std::vector<char>& flags, const std::vector<int32_t>& mirror,
                               std::vector<int32_t>& list) {
        for (size_t i = 0; i < flags.size(); ++i) {
            if (!flags[i])
                continue;
            list.push_back(int32_t(i));
            if (symmetric && mirror[i] >= 0)
                list.push_back(mirror[i]);
        }
    };
    collect(faceFlags, symmetric ? lcSymmetricFaces(*m, faceFlags) : std::vector<int32_t>(faceFlags.size(), -1), faceList);
    collect(edgeFlags, symmetric ? lcSymmetricEdges(*m, edgeFlags) : std::vector<int32_t>(edgeFlags.size(), -1), edgeList);
    collect(vertexFlags, symmetric ? lcSymmetricVertices(*m, vertexFlags) : std::vector<int32_t>(vertexFlags.size(), -1), vertexList);
    if (faceList.empty() && edgeList.empty() && vertexList.empty())
        return false;
    m->deleteFaces(faceList);
    m->deleteEdges(edgeList);
    lcDeleteVertexList(*m, vertexList);
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

void lcDeleteVertexList(LcMesh& mesh, std::vector<int32_t> list)
{
    mesh.deleteVertexList(std::move(list));
}
