// The symmetry edits of the "Mesh Modify" panel: create, flip, adjust,
// delete, move to the plane and split along the plane.
#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"

#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshSymmetryBatch.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"
#include "scene/LcScene.h"
#include "scene/LcSymmetryPlane.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{

// Without a scene the point comes back unchanged. mirrorPoint is given a local copy, so the
// caller's point stays as it was.
Point3 mirrorOf(LcScene* scene, const Point3& point)
{
    if (!scene)
        return point;
    Point3 p = point;
    return scene->mirrorPoint(p, false);
}

// Normals take this path and not mirrorOf, because a direction has no position for the plane's
// offset to act on.
Point3 mirrorDirection(LcScene* scene, const Point3& direction)
{
    return scene ? scene->mirrorVector(direction) : direction;
}

}  // namespace

// The array is resized to the vertex count and overwritten, so callers may pass it in any state.
// Counting at the end makes a shared vertex count once: vertex 3 selected together with edge 3-7
// gives 2.
int LcMeshModify::markSelectionFootprint(std::vector<char>& marked) const
{
    const LcMesh* m = ownerMesh;
    const size_t n = m->vertices.size();
    marked.assign(n, 0);
    // Indices outside the vertex array are dropped, so an edge or face with an unset corner marks
    // just its valid ones.
    auto mark = [&](int v) {
        if (v >= 0 && size_t(v) < n)
            marked[size_t(v)] = 1;
    };
    for (size_t v = 0; v < n; ++v) {
        if (m->vertices[v].selected)
            marked[v] = 1;
    }
    for (const LcMesh::Edge& e : m->edges) {
        if (e.selected) {
            mark(e.vertex0);
            mark(e.vertex1);
        }
    }
    for (const LcMesh::Face& f : m->faces) {
        if (!f.selected)
            continue;
        for (int c = 0; c < f.count && c < 4; ++c)
            mark(f.vertices[c]);
    }
    return int(std::count(marked.begin(), marked.end(), char(1)));
}

// Copies the selection's footprint to the other side of the plane. Vertices come first, because
// edges and faces are then translated through copyOf. No face is added directly: the sides of a
// selected face are added as edges, and the copies are invalidated ahead of the geometry update.
bool LcMeshModify::symmetryCreate(bool conformAfter)
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    // Without an active plane every copy would coincide with its source:
    // refuse, as the split does, instead of stacking duplicates.
    if (!scene || !scene->activeSymmetryPlane) {
        m->log() << "Warning:" << "No active symmetry plane!";
        return false;
    }
    // The totals are fixed before anything is added, so the loops visit the original elements and
    // do not mirror the new copies again.
    const int vertexTotal = int(m->vertices.size());
    const int edgeTotal = int(m->edges.size());
    const int faceTotal = int(m->faces.size());
    std::vector<char> marked;
    markSelectionFootprint(marked);
    // Maps an original vertex to its copy, -1 where there is none. With 8 vertices of which 2 and
    // 5 are marked, copyOf[2] becomes 8 and copyOf[5] becomes 9.
    std::vector<int32_t> copyOf(size_t(vertexTotal), -1);
    std::vector<int32_t> copies;
    for (int v = 0; v < vertexTotal; ++v) {
        if (!marked[size_t(v)])
            continue;
        // Position and normal are held in locals because addVertex grows the array, which can move
        // the vertex they were read from.
        const Point3 position = mirrorOf(scene, m->vertices[size_t(v)].position);
        const Point3 normal = mirrorDirection(scene, m->vertices[size_t(v)].normal);
        m->addVertex(position, normal, false);
        // Relies on addVertex appending the new vertex at the end.
        copyOf[size_t(v)] = int32_t(m->vertices.size()) - 1;
        copies.push_back(copyOf[size_t(v)]);
    }
    for (int e = 0; e < edgeTotal; ++e) {
        const LcMesh::Edge& edge = m->edges[size_t(e)];
        if (!edge.selected)
            continue;
        // Both ends are looked up before addEdge, which may grow the edge array and leave the
        // reference above dangling.
        const int a = copyOf[size_t(edge.vertex0)];
        const int b = copyOf[size_t(edge.vertex1)];
        if (a >= 0 && b >= 0)
            m->addEdge(a, b, true, true);
    }
    for (int f = 0; f < faceTotal; ++f) {
        const LcMesh::Face face = m->faces[size_t(f)];
        if (!face.selected || face.count < 3 || face.count > 4)
            continue;
        int c[4] = {-1, -1, -1, -1};
        bool all = true;
        for (int k = 0; k < face.count; ++k) {
            c[k] = copyOf[size_t(face.vertices[k])];
            all = all && c[k] >= 0;
        }
        if (!all)
            continue;
        // The modulo closes the ring: a quad gives the sides 0-1, 1-2, 2-3 and 3-0.
        for (int k = 0; k < face.count; ++k)
            m->addEdge(c[k], c[(k + 1) % face.count], true, true);
    }
    if (conformAfter) {
        for (int32_t c : copies)
            m->conformToReference(c);
    }
    m->invalidateVertexList(copies);
    m->updateGeometry(false);
    m->generateRenderData();
    return !copies.empty();
}

// Mirrors vertices in place instead of copying them. With nothing selected the whole mesh is
// flipped, so any mesh that has vertices reports a change.
bool LcMeshModify::symmetryFlip(bool conformAfter)
{
    LcMesh* m = ownerMesh;
    if (!m || m->vertices.empty())
        return false;
    m->clearVertexMarks();
    m->clearEdgeMarks();
    m->clearFaceMarks();
    std::vector<char> marked;
    const int count = markSelectionFootprint(marked);
    m->log() << "Symmetry flip" << count;
    std::vector<int32_t> moved;
    for (int v = 0; v < int(m->vertices.size()); ++v) {
        // A count of 0 lets every vertex through.
        if (count > 0 && !marked[size_t(v)])
            continue;
        LcMesh::Vertex& vertex = m->vertices[size_t(v)];
        vertex.position = mirrorOf(scene, vertex.position);
        vertex.normal = mirrorDirection(scene, vertex.normal);
        moved.push_back(v);
    }
    if (conformAfter) {
        for (int32_t v : moved)
            m->conformToReference(v);
    }
    // A reflection reverses the way a face's corners turn. After a whole flip all faces are
    // rebuilt, otherwise those at the moved vertices.
    if (count == 0)
        m->rebuildFaces(false);
    else
        m->rebuildFacesAt(moved);
    m->updateGeometry(false);
    m->generateRenderData();
    return true;
}

// Moves the counterpart of each marked vertex to the mirror image of that vertex; the marked one
// is the source. All counterparts are looked up before the first move, so the search sees the mesh
// as it was.
bool LcMeshModify::symmetryAdjust(bool conformAfter)
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    std::vector<char> marked;
    const int count = markSelectionFootprint(marked);
    std::vector<std::pair<int32_t, int32_t>> records;
    const std::vector<int32_t> counterparts = lcSymmetricVertices(*m, marked);
    int found = 0;
    for (int v = 0; v < int(marked.size()); ++v) {
        if (!marked[size_t(v)])
            continue;
        records.emplace_back(v, counterparts[size_t(v)]);
        if (counterparts[size_t(v)] != -1)
            ++found;
    }
    m->log() << "Found" << found << "symmetrical vertices";
    // The records run in index order and each reads the current positions. If 3 and 9 are
    // counterparts and both are marked, 9 first takes the mirror of 3, then 3 takes the mirror of
    // the new 9, which is its own old place up to rounding. The lower index therefore decides.
    for (const auto& r : records) {
        if (r.second < 0)
            continue;
        LcMesh::Vertex& target = m->vertices[size_t(r.second)];
        const LcMesh::Vertex& source = m->vertices[size_t(r.first)];
        // Both values are computed before either is written, so the result holds even if source
        // and target are the same vertex.
        const Point3 position = mirrorOf(scene, source.position);
        const Point3 normal = mirrorDirection(scene, source.normal);
        target.position = position;
        target.normal = normal;
    }
    // Conforming waits until all mirroring is done. Inside the loop above, a pair marked on both
    // sides would mirror an already conformed position back onto its source.
    if (conformAfter) {
        for (const auto& r : records) {
            if (r.second >= 0)
                m->conformToReference(r.second);
        }
    }
    std::vector<int32_t> moved;
    for (const auto& r : records) {
        if (r.second >= 0)
            moved.push_back(r.second);
    }
    m->invalidateVertexList(moved);
    m->updateGeometry(false);
    m->generateRenderData();
    return count > 0;
}

// Deletes the counterparts of the selected elements, not the selection itself. If vertices 3 and 9
// mirror each other and both are selected, each is listed for the other and both go. Faces go
// first, then edges, then vertices, and each kind is looked up after the one before it has been
// deleted.
bool LcMeshModify::symmetryDelete()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    // Both totals are used again after the deletions of faces and edges, so deleteFaces must leave
    // the edge and vertex arrays at their size, and deleteEdges the vertex array.
    const int vertexTotal = int(m->vertices.size());
    const int edgeTotal = int(m->edges.size());

    // Every counterpart is found on the mesh as it is before anything is
    // deleted; each kind is then deleted in one compaction.
    // Deleting faces and edges moves no vertex, so one tree serves the
    // three kinds.
    const LcMeshVertexTree tree(*m);
    std::vector<char> selectedFaces(m->faces.size(), 0);
    for (size_t f = 0; f < m->faces.size(); ++f)
        selectedFaces[f] = m->faces[f].selected != 0;
    const std::vector<int32_t> faceMirror = lcSymmetricFaces(*m, tree, selectedFaces);
    std::vector<int32_t> faceList;
    // One "Closest Face" line per selected face. The log opens and closes
    // its file for every statement, so the lines go out in statements of
    // many lines each (the text is the same as one statement per line,
    // trailing space included); each statement stays below the stream's
    // buffer, so it reaches the log as one piece.
    QString lines;
    auto flushLines = [&]() {
        if (lines.isEmpty())
            return;
        // Removes the last line's own space and line break, which the log statement supplies
        // itself. noquote is needed because QDebug otherwise puts a QString in quotes and escapes
        // its line breaks.
        lines.chop(2);
        m->log().noquote() << lines;
        lines.clear();
    };
    for (size_t f = 0; f < faceMirror.size(); ++f) {
        if (!selectedFaces[f])
            continue;
        // Appended piece by piece: arg() parses its pattern on every line.
        lines += QLatin1String("Closest Face ");
        lines += QString::number(int(f));
        lines += QLatin1Char(' ');
        lines += QString::number(faceMirror[f]);
        lines += QLatin1String(" \n");
        // Checked after each line, so a piece exceeds the limit by less than one line. Lines like
        // "Closest Face 12 -1" take 20 characters with their ending, so the 601st sends 12020
        // characters.
        if (lines.size() > 12000)
            flushLines();
        if (faceMirror[f] >= 0)
            faceList.push_back(faceMirror[f]);
    }
    // Sends the rest that stayed below the limit; with nothing left it writes no empty statement.
    flushLines();
    bool deleted = !faceList.empty();
    m->deleteFaces(faceList);

    std::vector<char> selectedEdges(size_t(edgeTotal), 0);
    for (int e = 0; e < edgeTotal; ++e)
        selectedEdges[size_t(e)] = m->edges[size_t(e)].selected != 0;
    const std::vector<int32_t> edgeMirror = lcSymmetricEdges(*m, tree, selectedEdges);
    std::vector<int32_t> edgeList;
    for (int e = 0; e < edgeTotal; ++e) {
        if (selectedEdges[size_t(e)] && edgeMirror[size_t(e)] >= 0)
            edgeList.push_back(edgeMirror[size_t(e)]);
    }
    deleted = deleted || !edgeList.empty();
    m->deleteEdges(edgeList);

    std::vector<char> selectedVertices(size_t(vertexTotal), 0);
    for (int v = 0; v < vertexTotal; ++v)
        selectedVertices[size_t(v)] = m->vertices[size_t(v)].selected != 0;
    const std::vector<int32_t> vertexMirror = lcSymmetricVertices(*m, tree, selectedVertices);
    std::vector<int32_t> vertexList;
    for (int v = 0; v < vertexTotal; ++v) {
        if (selectedVertices[size_t(v)] && vertexMirror[size_t(v)] >= 0)
            vertexList.push_back(vertexMirror[size_t(v)]);
    }
    deleted = deleted || !vertexList.empty();
    // No vertex has been removed up to here, so the listed indices still fit. Repeats, as when two
    // selected vertices share a counterpart, are ignored by the call.
    lcDeleteVertexList(*m, vertexList);

    m->updateGeometry(false);
    m->generateRenderData();
    return deleted;
}

// Flattens the selection's footprint onto the plane. Each marked vertex is projected, then gets a
// new normal, then is conformed to the reference, so the last two steps work from the projected
// position.
bool LcMeshModify::symmetryZero()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    std::vector<char> marked;
    markSelectionFootprint(marked);
    bool moved = false;
    for (int v = 0; v < int(marked.size()); ++v) {
        if (!marked[size_t(v)])
            continue;
        LcMesh::Vertex& vertex = m->vertices[size_t(v)];
        if (scene)
            vertex.position = scene->projectOntoSymmetryPlane(vertex.position);
        m->computeVertexNormal(v);
        m->conformToReference(v);
        moved = true;
    }
    m->updateGeometry(false);
    m->generateRenderData();
    return moved;
}

// Works in four passes: find where each edge meets the plane, split the edges crossed in their
// interior, join the cuts inside each old face, then conform the new vertices and invalidate the
// faces around the cuts. splitList, indexed by old edge, carries the result of the first pass to
// the others.
bool LcMeshModify::splitBySymmetryPlane()
{
    LcMesh* m = ownerMesh;
    if (!m)
        return false;
    if (!scene || !scene->activeSymmetryPlane) {
        m->log() << "Warning:" << "No active symmetry plane!";
        return false;
    }
    planePoint = scene->activeSymmetryPlane->position;
    planeNormal = scene->activeSymmetryPlane->normal;
    forceFaces = m->getBoolProperty(QStringLiteral("modify_splitBySymmetryPlaneForceFaces"));

    splitList.clear();
    // The splits and added edges change the live arrays, while the later passes need the faces
    // with their old side indices and the edges with their old ends.
    const std::vector<LcMesh::Face> snapshotFaces = m->faces;
    const std::vector<LcMesh::Edge> snapshotEdges = m->edges;
    // New vertices are numbered before they exist. With 8 vertices and edges 2, 5 and 7 cut
    // inside, the entries get 8, 9 and 10. This holds because the next pass splits in the same
    // order, and it needs splitEdge to append one vertex per call.
    int nextVertex = int(m->vertices.size());

    // A crossing within a millionth of the edge's length of an end is that
    // end: only interior crossings make new vertices, so a mesh already cut
    // (or moved onto the plane) gains no duplicate vertex and no zero-length
    // edge.
    splitList.resize(snapshotEdges.size());
    for (size_t i = 0; i < snapshotEdges.size(); ++i) {
        const LcMesh::Edge& edge = snapshotEdges[i];
        const Point3& a = m->vertices[size_t(edge.vertex0)].position;
        const Point3& b = m->vertices[size_t(edge.vertex1)].position;
        float t = 0.0f;
        Point3 hit;
        if (!a.segmentPlaneIntersection(b, planePoint, planeNormal, t, hit))
            continue;
        const float length = a.distanceTo(b);
        SplitEntry& entry = splitList[i];
        entry.crosses = true;
        entry.hit = hit;
        // t is a distance along the edge, not a fraction. On an edge of length 2 the margin is
        // 0.000002: t = 0.000001 takes the first end, t = 0.5 makes a new vertex. An edge without
        // a positive length takes its first end, as it has no interior to split.
        if (!(length > 0.0f) || t <= 1e-6f * length) {
            entry.vertex = edge.vertex0;
        } else if (t >= length - 1e-6f * length) {
            entry.vertex = edge.vertex1;
        } else {
            entry.vertex = nextVertex++;
            // The halfway normal of both ends; it stays if no reference point is found for the new
            // vertex later.
            Point3 normal = (m->vertices[size_t(edge.vertex0)].normal +
                             m->vertices[size_t(edge.vertex1)].normal) * 0.5f;
            normal.normalize();
            entry.normal = normal;
        }
    }

    const int firstNew = int(m->vertices.size());
    bool changed = false;
    // Splitting keeps every edge's index (the second half is appended), so
    // the snapshot's edge i is still edge i.
    for (size_t i = 0; i < splitList.size(); ++i) {
        const SplitEntry& entry = splitList[i];
        // Indices below firstNew are existing ends lying on the plane, which need no split.
        if (!entry.crosses || entry.vertex < firstNew)
            continue;
        m->splitEdge(int(i), entry.hit, entry.normal);
        changed = true;
    }

    std::vector<int32_t> cutVertices;
    // Sized after the splits, so that the new vertices have a flag too.
    std::vector<char> listed(m->vertices.size(), 0);
    for (const LcMesh::Face& face : snapshotFaces) {
        int cuts[4] = {-1, -1, -1, -1};
        int sides[4] = {-1, -1, -1, -1};
        int count = 0;
        for (int s = 0; s < face.count && s < 4; ++s) {
            const int e = face.edges[s];
            if (e < 0 || size_t(e) >= splitList.size() || !splitList[size_t(e)].crosses)
                continue;
            const int v = splitList[size_t(e)].vertex;
            // Two sides meeting in a corner on the plane can both report that corner. For a quad
            // cut through corners 0 and 2, the four sides then give two distinct cuts, and the
            // diagonal is added.
            bool seen = false;
            for (int k = 0; k < count; ++k)
                seen = seen || cuts[k] == v;
            if (seen)
                continue;
            cuts[count] = v;
            sides[count] = e;
            ++count;
        }
        // A plane that merely touches the face in one point does not divide it.
        if (count < 2)
            continue;
        // The cuts may already be joined, as when a side lies in the plane or the mesh was cut
        // before; a second edge would duplicate the first.
        if (m->findEdge(cuts[0], cuts[1]) == -1) {
            m->addEdge(cuts[0], cuts[1], true, true);
            changed = true;
        }
        if (forceFaces) {
            // Looks for a corner on neither cut side. A quad 0,1,2,3 cut at P on 0-1 and Q on 1-2
            // leaves the triangle P,1,Q and a five-sided rest; an edge from P to corner 3 turns
            // the rest into a triangle and a quad. Cuts on opposite sides, or in a triangle, leave
            // no such corner, and no edge is added.
            int corner = -1;
            for (int c = 0; c < face.count && corner < 0; ++c) {
                const int v = face.vertices[c];
                bool onSide = false;
                for (int k = 0; k < 2; ++k) {
                    // Read from the snapshot, because the live edge now ends at the new vertex and
                    // would miss one of its old corners.
                    const LcMesh::Edge& side = snapshotEdges[size_t(sides[k])];
                    onSide = onSide || side.vertex0 == v || side.vertex1 == v;
                }
                if (!onSide)
                    corner = v;
            }
            if (corner >= 0 && corner != cuts[0] && m->findEdge(cuts[0], corner) == -1) {
                m->addEdge(cuts[0], corner, true, true);
                changed = true;
            }
        }
        for (int k = 0; k < count; ++k) {
            // Neighbouring faces share cuts, so the flag keeps each vertex in the list once.
            if (!listed[size_t(cuts[k])]) {
                listed[size_t(cuts[k])] = 1;
                cutVertices.push_back(cuts[k]);
            }
        }
    }

    for (int32_t v : cutVertices) {
        LcMesh::Vertex& vertex = m->vertices[size_t(v)];
        vertex.needsFaceSearch = 1;
        // Just the vertices made by the split are pulled to the reference; existing ends used as
        // cuts keep their position and normal.
        if (v >= firstNew) {
            Point3 closest, normal;
            if (m->closestPointOnReference(vertex.position, closest, normal)) {
                vertex.position = closest;
                vertex.normal = normal;
            }
        }
    }
    // Invalidation reads no position: one pass over all their faces.
    m->invalidateVertexList(cutVertices);
    splitList.clear();
    m->updateGeometry(false);
    m->generateRenderData();
    return changed;
}
