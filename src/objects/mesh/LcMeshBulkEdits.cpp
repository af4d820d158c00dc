// Bulk forms of three loops the modify panel runs over a whole selection:
// invalidating many vertices, dissolving the ends left by deleted edges and
// welding the selected vertices one into the next. The loops delete one
// element at a time, and every deletion renumbers the arrays (and, outside
// an edit, every face search scans every vertex and face), so they cost the
// selection size times the mesh size. These forms run the same element
// operations in the same order inside one edit, with the records taken away
// left in their arrays until one compaction at the end; removing records
// keeps the order of the others, so each step sees the same elements in the
// same order as the loop does, and the mesh left is the loop's.
#include "objects/mesh/LcMesh.h"

#include <algorithm>
#include <numeric>
#include <utility>

void LcMesh::invalidateVertexList(const std::vector<int32_t>& list)
{
    // One deletion of all their faces; the flags and borders are those the
    // loop leaves (see invalidateVertices).
    if (!list.empty())
        invalidateVertices(list);
}

void LcMesh::deleteThinVertices(std::vector<char> flagged)
{
    const int n = int(vertices.size());
    flagged.resize(size_t(n), 0);
    std::vector<int32_t> pending;
    for (int v = 0; v < n; ++v) {
        if (flagged[size_t(v)])
            pending.push_back(v);
    }
    if (pending.empty())
        return;
    if (int(vertexCount) != n) {
        // The single deletion refuses vertices beyond the count, which its
        // first compaction brings up to date: with a count behind the array
        // the loop itself runs, deleting in place.
        bool found = true;
        while (found) {
            found = false;
            for (int v = 0; v < int(vertices.size()); ++v) {
                if (!flagged[size_t(v)])
                    continue;
                found = true;
                flagged[size_t(v)] = 0;
                if (vertices[size_t(v)].edges.size() > 2)
                    continue;
                const size_t before = vertices.size();
                deleteVertex(v, false);
                if (vertices.size() < before)
                    flagged.erase(flagged.begin() + v);
            }
        }
        return;
    }
    const EditScope scope(*this);
    const RecordDeferral deferral(*this);
    // The records stay until the end, so indices do not move; what the loop
    // sees as "the next index" after a deletion is the next vertex still
    // alive, found through links that skip the deleted ones.
    std::vector<int32_t> nextAlive(size_t(n) + 1);
    std::iota(nextAlive.begin(), nextAlive.end(), 0);
    auto alive = [&](int from) {
        int root = from;
        while (nextAlive[size_t(root)] != root)
            root = nextAlive[size_t(root)];
        while (nextAlive[size_t(from)] != root) {
            const int up = nextAlive[size_t(from)];
            nextAlive[size_t(from)] = root;
            from = up;
        }
        return root;
    };
    while (!pending.empty()) {
        std::vector<int32_t> later;
        int waits = -1;
        for (int32_t v : pending) {
            if (v == waits) {
                later.push_back(v);
                continue;
            }
            if (vertices[size_t(v)].edges.size() > 2)
                continue;
            deleteVertex(v, false);
            nextAlive[size_t(v)] = v + 1;
            waits = alive(v + 1);
        }
        pending.swap(later);
    }
}

int LcMesh::weldSelectedInTurn()
{
    const int n = int(vertices.size());
    std::vector<int32_t> chain;
    for (int v = 0; v < n; ++v) {
        if (vertices[size_t(v)].selected)
            chain.push_back(v);
    }
    // The finishing step of each weld removes repeated edges anywhere in the
    // mesh; when the mesh holds none before the first weld, the only ones a
    // weld can make are at the vertex it keeps, and only those are looked
    // at. A mesh that holds repeats already, or whose counts are behind its
    // arrays (the single step only sees the counted vertices), takes the
    // loop itself.
    bool repeats = false;
    {
        std::vector<std::pair<int32_t, int32_t>> ends;
        ends.reserve(edges.size());
        for (const Edge& e : edges) {
            if (e.vertex0 == e.vertex1) {
                repeats = true;
                break;
            }
            ends.emplace_back(std::min(e.vertex0, e.vertex1), std::max(e.vertex0, e.vertex1));
        }
        if (!repeats) {
            std::sort(ends.begin(), ends.end());
            repeats = std::adjacent_find(ends.begin(), ends.end()) != ends.end();
        }
    }
    // With inner faces rejected after each search, a face made around the
    // gathered vertex could get another one deleted before it goes itself:
    // the loop runs as it is.
    if (repeats || rejectInner || int(vertexCount) != n) {
        int welds = 0;
        while (weldSelectedPair() != 0)
            ++welds;
        return welds;
    }
    if (chain.size() < 2) {
        sendMeshChanged();
        return 0;
    }
    {
        const EditScope scope(*this);
        const RecordDeferral deferral(*this);
        std::vector<std::pair<int32_t, int32_t>> others;
        std::vector<int32_t> doomed;
        // Before the last weld, the vertex gathering the welded ones loses
        // every face at the start of the next weld (the weld invalidates
        // both its vertices), and nothing reads those faces meanwhile: the
        // searches skip it, and the one being welded into it, instead of
        // making its faces around the ring of neighbours at every weld
        // only to delete them at the next (which grows with the ring). The
        // faces left at the end are those the last weld finds, as in the
        // loop, and every other face is made and deleted as there.
        struct SkipGuard
        {
            explicit SkipGuard(LcMesh& m) : mesh(m) {}
            ~SkipGuard() { mesh.faceSearchSkip[0] = mesh.faceSearchSkip[1] = -1; }
            LcMesh& mesh;
        } skipGuard(*this);
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            const int b = chain[i + 1];
            const bool last = i + 2 == chain.size();
            faceSearchSkip[0] = chain[i];
            faceSearchSkip[1] = last ? -1 : b;
            weldInto(chain[i], b, nullptr, nullptr, false);
            if (!hasRepeatedEdgeAt(b)) {
                updateGeometry(false);
                continue;
            }
            // All but the highest-index edge towards each other end go, in
            // index order, each with its face search, as the removal over
            // the whole mesh would take them.
            others.clear();
            doomed.clear();
            for (int32_t e : vertices[size_t(b)].edges) {
                if (e < 0 || e >= int(edges.size()))
                    continue;
                const Edge& edge = edges[size_t(e)];
                if (edge.vertex0 == edge.vertex1)
                    doomed.push_back(e);
                else
                    others.emplace_back(edge.vertex0 == b ? edge.vertex1 : edge.vertex0, e);
            }
            std::sort(others.begin(), others.end());
            for (size_t k = 0; k + 1 < others.size(); ++k) {
                if (others[k].first == others[k + 1].first)
                    doomed.push_back(others[k].second);
            }
            std::sort(doomed.begin(), doomed.end());
            doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
            for (int32_t e : doomed)
                deleteEdge(e, true);
            updateGeometry(false);
        }
    }
    // Each finished weld leaves every edge mark clear.
    for (Edge& e : edges)
        e.mark = 0;
    generateRenderData();
    sendMeshChanged();
    return int(chain.size()) - 1;
}
