// Whole-selection editing: subdivision into quads, relaxing, collapsing
// edges, deleting the selection (mirrored under symmetry) and conforming
// vertices to the reference surface.
#include "objects/mesh/LcMesh.h"

#include "common/LcGeometry.h"
#include "scene/LcReferenceSurface.h"
#include "scene/LcScene.h"

#include <tbb/parallel_for.h>

#include <QDebug>

#include <algorithm>
#include <array>
#include <new>

namespace {

// Keeps the list ascending and free of duplicates: inserting 7 into 2, 5, 9 gives 2, 5, 7, 9,
// while inserting 5 changes nothing. The list must already be sorted, because the position comes
// from a binary search.
void insertSorted(std::vector<int32_t>& list, int32_t value)
{
    auto it = std::lower_bound(list.begin(), list.end(), value);
    if (it == list.end() || *it != value)
        list.insert(it, value);
}

// Drops each occurrence and keeps the order of the rest, so a sorted list stays sorted. An absent
// value changes nothing.
void eraseValue(std::vector<int32_t>& list, int32_t value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

// Both subdivisions need the parent reference mesh: the new points go onto
// its surface. Until the reference-mesh object sets the pointer, a parent id
// counts as well.
static bool hasParent(const LcMesh& mesh)
{
    return mesh.referenceMesh != nullptr || mesh.referenceMeshId != 0;
}

// Joins a new point inside each face to new midpoints on its sides. The new vertices follow a
// fixed numbering: with V, F and E counted before the change, face i gets vertex V + i and edge i
// gets V + F + i. For a cube with V = 8, F = 6 and E = 12, edge 3 gets vertex 17. Nothing else may
// append vertices between these loops, or the connections would join the wrong points.
void LcMesh::subdivide()
{
    if (!hasParent(*this)) {
        sendMeshChanged();
        return;
    }
    auto progress = [this](int value) {
        reportProgress(QStringLiteral("Subdividing..."), value);
    };
    progress(0);
    // Duplicates go before the edges are counted, since each edge gets a midpoint of its own and a
    // doubled edge would get two.
    removeDuplicateEdges(false);
    updateGeometry(true);
    for (Vertex& v : vertices)
        v.selected = 0;
    generateRenderData();

    const int V = int(vertices.size());
    const int E = int(edges.size());
    const int F = int(faces.size());
    // sides holds four edge indices per face, with -1 for a missing one, and counts holds the
    // corner numbers. Both are copied out, so the connecting loop does not depend on the face
    // records while edges are being changed.
    std::vector<int32_t> sides;
    std::vector<int32_t> counts;
    std::vector<char> chosen;
    // The large allocations come before the first new vertex, so running out of memory here leaves
    // no half-split mesh. The sizes follow from the scheme: one vertex more per face and per edge,
    // each edge turned into two, and at most four connections per face.
    try {
        sides.assign(size_t(F) * 4, -1);
        counts.assign(size_t(F), 0);
        chosen.assign(size_t(V) + size_t(F) + size_t(E), 0);
        vertices.reserve(size_t(V) + size_t(F) + size_t(E));
        edges.reserve(size_t(E) * 2 + size_t(F) * 4);
    } catch (const std::bad_alloc&) {
        alertOutOfMemory();
        return;
    }

    // Face points.
    for (int i = 0; i < F; ++i) {
        const Face& f = faces[size_t(i)];
        const int* c = f.vertices;
        int32_t* s = &sides[size_t(i) * 4];
        // The sides are looked up by their corner pairs here, before the edge loop, because
        // afterwards no single edge joins two old corners. A triangle leaves its fourth slot at
        // -1.
        if (f.count == 4) {
            s[0] = findEdge(c[0], c[1]);
            s[1] = findEdge(c[1], c[2]);
            s[2] = findEdge(c[2], c[3]);
            s[3] = findEdge(c[0], c[3]);
        } else {
            s[0] = findEdge(c[0], c[1]);
            s[1] = findEdge(c[1], c[2]);
            s[2] = findEdge(c[0], c[2]);
        }
        counts[size_t(i)] = f.count;
        Point3 position, normal;
        for (int k = 0; k < f.count; ++k) {
            position += vertices[size_t(c[k])].position;
            normal += vertices[size_t(c[k])].normal;
        }
        // addStagedVertex takes no coordinates: the new point is handed over in stagedPosition and
        // stagedNormal, so both are set before each call.
        stagedPosition = position / float(f.count);
        stagedNormal = normal / float(f.count);
        addStagedVertex(false);
        vertices.back().selected = 1;
        // Reports once in 1024 faces to keep the cost low. This loop fills the bar up to 50: with
        // 4000 faces, face 2048 reports 25. The edge loop goes on to 95 and the connections to
        // 100.
        if (F > 0 && (i & 1023) == 0)
            progress(50 * i / F);
    }

    // Edge points: edge i becomes a–m and a new edge joins b–m. The faces
    // around the split ends are removed once, after all edges are in place;
    // the face search at the end finds the new quads.
    for (int i = 0; i < E; ++i) {
        const int a = edges[size_t(i)].vertex0;
        const int b = edges[size_t(i)].vertex1;
        stagedPosition = (vertices[size_t(a)].position + vertices[size_t(b)].position) * 0.5f;
        stagedNormal = (vertices[size_t(a)].normal + vertices[size_t(b)].normal) * 0.5f;
        addStagedVertex(false);
        const int m = int(vertices.size()) - 1;
        vertices[size_t(m)].selected = 1;
        addEdge(b, m, false, false);
        // Edge i keeps its index and its end a, so the numbers stored in sides still lead to the
        // right midpoint. Since the end is changed by hand, the edge lists of b and m have to be
        // changed with it, or b would still list an edge that no longer touches it.
        edges[size_t(i)].vertex1 = m;
        eraseValue(vertices[size_t(b)].edges, i);
        insertSorted(vertices[size_t(m)].edges, i);
        chosen[size_t(b)] = 1;
        chosen[size_t(m)] = 1;
        if (E > 0 && (i & 1023) == 0)
            progress(50 + 45 * i / E);
    }

    // Connections from each face point to the points of its sides.
    for (int i = 0; i < F; ++i) {
        for (int j = 0; j < counts[size_t(i)]; ++j) {
            const int side = sides[size_t(i) * 4 + size_t(j)];
            // No edge was found for this side, so it has no midpoint to connect to.
            if (side < 0)
                continue;
            // With V = 8 and F = 6, face 2 and its side 5 join vertices 10 and 19.
            addEdge(V + i, V + F + side, false, false);
            chosen[size_t(V + i)] = 1;
            chosen[size_t(V + F + side)] = 1;
        }
        if (F > 0 && (i & 1023) == 0)
            progress(95 + 5 * i / F);
    }
    invalidateChosen(chosen);
    std::vector<int32_t>().swap(sides);
    std::vector<int32_t>().swap(counts);
    progress(100);

    // A negative index conforms the selected vertices. Only the new points are selected at this
    // stage, so the old corners stay where they are; the selection is cleared right after.
    conformToReference(-1);
    for (Vertex& v : vertices)
        v.selected = 0;
    updateGeometry(false);
    generateRenderData();
    sendMeshChanged();
}

// Splits only the selected faces, in passes that hand their results on by index: the first adds
// face points and notes the sides, the second splits those sides, the third joins face points to
// midpoints, and the last, if asked for, joins midpoints to the neighbouring quads. The passes
// must keep this order, since each needs vertices made by the one before.
void LcMesh::subdivideSelection(bool connectWithUnselected)
{
    if (!hasParent(*this)) {
        sendMeshChanged();
        return;
    }
    const QString text = QStringLiteral("Subdividing Selection...");
    auto progress = [this, &text](int value) {
        reportProgress(text, value);
    };
    progress(0);
    removeDuplicateEdges(false);
    updateGeometry(true);
    for (Vertex& v : vertices)
        v.selected = 0;
    generateRenderData();

    const int E = int(edges.size());
    const int F = int(faces.size());
    std::vector<std::vector<int32_t>> S{size_t(E)};                 // selected faces per edge
    std::vector<std::vector<std::array<int32_t, 2>>> C{size_t(E)};  // far corners of unselected quads
    std::vector<std::vector<int32_t>> Q{size_t(E)};                 // those quads
    std::vector<int32_t> M(size_t(E), -1);
    std::vector<char> connected(size_t(F), 0);
    std::vector<int32_t> facePoint(size_t(F), -1);
    std::vector<std::vector<int32_t>> P{size_t(F)};
    // The marks will tell the splitting pass which edges are sides of a selected face, so old ones
    // must not remain.
    for (Edge& e : edges)
        e.mark = 0;

    for (int h = 0; h < F; ++h) {
        const Face& f = faces[size_t(h)];
        if (!f.selected)
            continue;
        Point3 position, normal;
        for (int k = 0; k < f.count; ++k) {
            position += vertices[size_t(f.vertices[k])].position;
            normal += vertices[size_t(f.vertices[k])].normal;
        }
        stagedPosition = position / float(f.count);
        stagedNormal = normal / float(f.count);
        addStagedVertex(false);
        // Only selected faces get a point, so there is no fixed numbering as in subdivide and the
        // index is stored. Faces without a point keep -1 and are skipped when connecting.
        facePoint[size_t(h)] = int(vertices.size()) - 1;
        vertices.back().selected = 1;
        for (int n = 0; n < f.count; ++n) {
            const int x = faces[size_t(h)].edges[n];
            if (x < 0 || x >= E)
                continue;
            edges[size_t(x)].mark = 1;
            S[size_t(x)].push_back(h);
            const Edge& ex = edges[size_t(x)];
            for (int32_t y : ex.faces) {
                const Face& fy = faces[size_t(y)];
                // Only unselected quads are noted, with the two corners that are not on the shared
                // edge. For quad 4, 5, 6, 7 and edge 5–6 these are 4 and 7.
                if (fy.count != 4 || fy.selected)
                    continue;
                std::array<int32_t, 2> far{-1, -1};
                int found = 0;
                for (int k = 0; k < 4 && found < 2; ++k) {
                    const int c = fy.vertices[k];
                    if (c != ex.vertex0 && c != ex.vertex1)
                        far[size_t(found++)] = c;
                }
                C[size_t(x)].push_back(far);
                Q[size_t(x)].push_back(y);
            }
        }
        if (F > 0)
            progress(50 * h / F);
    }

    // The bound E was taken before any split, so edges appended meanwhile are not visited. The
    // mark makes an edge shared by two selected faces split once only.
    for (int i = 0; i < E; ++i) {
        if (!edges[size_t(i)].mark)
            continue;
        const Edge& e = edges[size_t(i)];
        stagedPosition = (vertices[size_t(e.vertex0)].position + vertices[size_t(e.vertex1)].position) * 0.5f;
        stagedNormal = (vertices[size_t(e.vertex0)].normal + vertices[size_t(e.vertex1)].normal) * 0.5f;
        addStagedVertex(false);
        const int m = int(vertices.size()) - 1;
        progress(50 + 45 * i / std::max(E, 1));
        splitEdgeWithVertex(i, m);
        vertices[size_t(m)].selected = 1;
        // Each selected face at this edge receives the same midpoint, so neighbouring faces stay
        // joined along it.
        for (int32_t h : S[size_t(i)])
            P[size_t(h)].push_back(m);
        M[size_t(i)] = m;
    }

    for (int h = 0; h < F; ++h) {
        if (facePoint[size_t(h)] < 0)
            continue;
        for (int32_t m : P[size_t(h)])
            addEdge(facePoint[size_t(h)], m, true, true);
    }

    if (connectWithUnselected) {
        for (int i = 0; i < E; ++i) {
            if (M[size_t(i)] < 0)
                continue;
            for (size_t l = 0; l < C[size_t(i)].size(); ++l) {
                const int quad = Q[size_t(i)][l];
                // A quad may touch the selection with several edges, but only the lowest-numbered
                // one is connected. Its midpoint and the two far corners cut the quad into three
                // triangles; lines from a second midpoint would cross these.
                if (connected[size_t(quad)])
                    continue;
                for (int32_t corner : C[size_t(i)][l]) {
                    if (corner >= 0)
                        addEdge(M[size_t(i)], corner, true, true);
                }
                connected[size_t(quad)] = 1;
            }
        }
    }

    conformToReference(-1);
    for (Vertex& v : vertices)
        v.selected = 0;
    updateGeometry(false);
    generateRenderData();
    reportProgress(QStringLiteral("Subdividing..."), 100);
    sendMeshChanged();
}

// ---------------------------------------------------------------------------

Point3 LcMesh::averageNeighbourPosition(int vertex, bool selectedNeighboursOnly) const
{
    // An index out of range gives a default point. relaxVertices may ask for one, but skips the
    // same index when it writes.
    if (vertex < 0 || vertex >= int(vertices.size()))
        return Point3();
    const Vertex& v = vertices[size_t(vertex)];
    Point3 sum;
    int counted = 0;
    for (int32_t e : v.edges) {
        const int other = otherEdgeVertex(vertex, e);
        if (other < 0 || other >= int(vertices.size()))
            continue;
        if (selectedNeighboursOnly && !vertices[size_t(other)].selected)
            continue;
        sum += vertices[size_t(other)].position;
        ++counted;
    }
    // With no neighbour to count, the vertex's own position is returned, so relaxing leaves it in
    // place.
    return counted ? sum / float(counted) : v.position;
}

// Computes the targets for the whole list before moving anything. Were each vertex moved at once,
// later ones would average positions already relaxed, and the result would depend on the order of
// the list.
void LcMesh::relaxVertices(float strength, const std::vector<int32_t>& list,
                           bool selectedNeighboursOnly)
{
    reportProgress(QStringLiteral("Relaxing Vertices..."), 0);
    std::vector<Point3> targets;
    targets.reserve(list.size());
    for (int32_t v : list)
        targets.push_back(averageNeighbourPosition(v, selectedNeighboursOnly));
    for (size_t i = 0; i < list.size(); ++i) {
        const int v = list[i];
        if (v < 0 || v >= int(vertices.size()))
            continue;
        // The neighbour average is the first argument and the current position the second;
        // swapping them would turn the effect of strength around.
        vertices[size_t(v)].position = lerpPoints(targets[i], vertices[size_t(v)].position, strength);
        computeVertexNormal(v);
    }
    refreshRenderPositions();
    sendMeshChanged();
    reportProgress(QStringLiteral("Relaxing Vertices..."), 100);
}

void LcMesh::relaxAllVertices(float strength, bool selectedNeighboursOnly)
{
    // Takes the smaller of the counter and the array size, so each index in the list is valid even
    // when the two differ.
    std::vector<int32_t> list(std::min<size_t>(vertexCount, vertices.size()));
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = int32_t(i);
    relaxVertices(strength, list, selectedNeighboursOnly);
}

// Moves one end of each selected edge to the middle, deletes the edge and welds its ends. Vertex
// and face selections are cleared first.
void LcMesh::collapseSelectedEdges()
{
    for (Vertex& v : vertices)
        v.selected = 0;
    for (Face& f : faces)
        f.selected = 0;
    // Deleting and welding change the edge array under the running index, so one pass can step
    // over a selected edge. Passes are repeated until one finds none.
    bool collapsed = true;
    while (collapsed) {
        collapsed = false;
        for (int k = 0; k < int(edges.size()); ++k) {
            if (!edges[size_t(k)].selected)
                continue;
            // Both ends are read before deleteEdge, because index k no longer stands for this edge
            // afterwards.
            const int a = edges[size_t(k)].vertex0;
            const int b = edges[size_t(k)].vertex1;
            vertices[size_t(b)].position =
                (vertices[size_t(a)].position + vertices[size_t(b)].position) * 0.5f;
            deleteEdge(k, false);
            weldVertex(a, b, false);
            collapsed = true;
        }
    }
    // Collapsing one side of a triangle leaves its other two sides between the same pair of
    // vertices, so doubled edges are cleared up at the end.
    removeDuplicateEdges(true);
    updateGeometry(false);
    generateRenderData();
    requestRepaint();
}

// Marks first and deletes afterwards: the mirror searches need the complete mesh, and marks sit in
// the records themselves, so they stay right while deletions change the indices. The backup is
// taken before any change.
void LcMesh::deleteSelectedGeometry()
{
    backupGeometry();
    clearVertexMarks();
    clearEdgeMarks();
    clearFaceMarks();
    const bool symmetric = scene && scene->symmetry;
    const float tolerance = scene ? scene->getSymmetryTolerance() : 0.0f;

    const int nv = int(vertices.size());
    for (int v = 0; v < nv; ++v) {
        if (!vertices[size_t(v)].selected)
            continue;
        vertices[size_t(v)].mark = 1;
        if (!symmetric)
            continue;
        Point3 source = vertices[size_t(v)].position;
        const Point3 mirrored = scene->mirrorPoint(source, false);
        // Finds the vertex closest to the mirrored point by a pass over all vertices, once per
        // selected vertex. Distances stay squared, so the tolerance is squared too: with 0.01, a
        // squared distance of 0.00009 is accepted and 0.0002 is not. A vertex on the mirror plane
        // can find itself, which only sets its mark again.
        int nearest = -1;
        float best = 0.0f;
        for (int w = 0; w < nv; ++w) {
            const float d = vertices[size_t(w)].position.squaredDistanceTo(mirrored);
            if (nearest < 0 || d < best) {
                nearest = w;
                best = d;
            }
        }
        if (nearest >= 0 && best <= tolerance * tolerance)
            vertices[size_t(nearest)].mark = 1;
    }
    for (int e = 0; e < int(edges.size()); ++e) {
        if (!edges[size_t(e)].selected)
            continue;
        edges[size_t(e)].mark = 1;
        if (symmetric) {
            const int mirror = findSymmetricEdge(e, -1.0f, -1);
            if (mirror >= 0)
                edges[size_t(mirror)].mark = 1;
        }
    }
    for (int f = 0; f < int(faces.size()); ++f) {
        if (!faces[size_t(f)].selected)
            continue;
        faces[size_t(f)].mark = 1;
        if (symmetric) {
            const int mirror = findSymmetricFace(f, -1.0f, -1);
            if (mirror >= 0)
                faces[size_t(mirror)].mark = 1;
        }
    }

    bool deleted = false;
    // The index stays put after a deletion, because another face may now have this number; it
    // advances only past a face that is kept. The edge and vertex loops do the same.
    for (int f = 0; f < int(faces.size());) {
        if (faces[size_t(f)].mark) {
            deleteFace(f);
            deleted = true;
        } else {
            ++f;
        }
    }
    for (int e = 0; e < int(edges.size());) {
        if (edges[size_t(e)].mark) {
            deleteEdge(e, true);
            deleted = true;
        } else {
            ++e;
        }
    }
    for (int v = 0; v < int(vertices.size());) {
        if (vertices[size_t(v)].mark) {
            deleteVertex(v, true);
            deleted = true;
        } else {
            ++v;
        }
    }
    // When nothing was marked, no undo step is pushed and no change is announced.
    if (!deleted)
        return;
    sendMeshChanged();
    updateGeometry(false);
    pushUndoCommand(QStringLiteral("Delete Geometry"));
    generateRenderData();
}

// Conforms a range of vertices whatever their selection. The surface queries run in parallel and
// only fill the local results; positions, normals and events are handled afterwards in one thread.
void LcMesh::conformVerticesToReference(int first, int count)
{
    // The sum is formed in 64 bits, so a huge count cannot overflow before it is cut to the array
    // size. The end is computed before a negative first is raised to zero: first = -2 and count =
    // 5 cover vertices 0 to 2.
    const int end = int(std::min<int64_t>(int64_t(first) + std::max(count, 0), int64_t(vertices.size())));
    first = std::max(first, 0);
    if (first >= end)
        return;
    struct Found
    {
        Point3 closest;
        Point3 normal;
        bool hit = false;
    };
    std::vector<Found> found(size_t(end - first));
    auto query = [&](int v) {
        Found& f = found[size_t(v - first)];
        f.hit = closestPointOnReference(vertices[size_t(v)].position, f.closest, f.normal);
    };
    // The first query sets the surfaces' group filter; the others pass the
    // same one, so side by side they write nothing shared.
    query(first);
    tbb::parallel_for(first + 1, end, query);
    for (int v = first; v < end; ++v) {
        const Found& f = found[size_t(v - first)];
        if (f.hit) {
            vertices[size_t(v)].position = f.closest;
            vertices[size_t(v)].normal = f.normal;
        }
        sendEvent(10);
    }
}

// A negative index stands for all selected vertices, and the result then tells whether one was
// selected among the first vertexCount, not whether one moved. For other indices the result is
// true, even when the index is past the end and nothing is done.
bool LcMesh::conformToReference(int vertex)
{
    bool result = true;
    if (vertex < 0) {
        const int n = std::min<int>(vertexCount, int(vertices.size()));
        result = false;
        for (int v = 0; v < n && !result; ++v)
            result = vertices[size_t(v)].selected != 0;
        // Without a surface to answer, no vertex moves: no progress to show
        // (showing it runs the event loop twice, a fixed cost on every
        // click that conforms).
        bool surface = false;
        if (scene) {
            for (const LcReferenceSurface* reference : scene->referenceMeshes)
                surface = surface || (reference && reference->isVisible() && reference->hasTree());
        }
        if (result && surface) {
            reportProgress(QStringLiteral("Conforming..."), 0);
            for (Vertex& v : vertices) {
                if (!v.selected)
                    continue;
                Point3 closest, normal;
                if (closestPointOnReference(v.position, closest, normal)) {
                    v.position = closest;
                    v.normal = normal;
                }
            }
            // Ends the bar the reset above showed.
            reportProgress(QStringLiteral("Conforming..."), 100);
        }
    } else if (vertex < int(vertices.size())) {
        Point3 closest, normal;
        if (closestPointOnReference(vertices[size_t(vertex)].position, closest, normal)) {
            vertices[size_t(vertex)].position = closest;
            vertices[size_t(vertex)].normal = normal;
        }
    }
    sendEvent(10);
    return result;
}
