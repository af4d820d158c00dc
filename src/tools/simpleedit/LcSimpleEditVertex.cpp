// The Edit tool's single-vertex drag and snap, and the Shift + middle
// button edge operations: collapse, delete and the propagated split.
#include "tools/simpleedit/LcSimpleEdit.h"

#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcSketchOld.h"

#include <algorithm>
#include <cmath>

namespace {

// Record words of a split sample.
constexpr int kEdgeWord = 0;
// Read from the sample of the edge being reached. When it is not 0, that edge takes one minus the
// parameter of the edge it was reached from.
constexpr int kFlipWord = 1;
// Set to 1 on the samples of the edge where the split starts and of its symmetric edge, and to 0
// on the other connection samples.
constexpr int kStartWord = 2;

}  // namespace

// --- Vertex drag --------------------------------------------------------------------------------

void LcSimpleEdit::dragStep()
{
    // Works in one pass per pointer move: count the selection, put the single selected vertex on
    // the hover point, carry its symmetric vertex and soft neighbours along, then look for a snap
    // target. The target is only recorded here. endVertexDrag decides at release whether the
    // vertices merge.
    LcMesh* m = currentMesh();
    if (!m)
        return;
    // The index kept is that of the last selected vertex, so it names the dragged vertex only when
    // the count is exactly 1.
    int count = 0, e = -1;
    for (int v = 0; v < int(m->vertices.size()); ++v)
        if (m->vertices[size_t(v)].selected) {
            ++count;
            e = v;
        }
    // Stored before the early return, so the count is current even when nothing can be dragged.
    selectedVertexCount = count;
    if (m->vertices.empty() || count != 1)
        return;
    if (scene->overReferenceMesh) {
        LcMesh::Vertex& dragged = m->vertices[size_t(e)];
        dragged.position = scene->hoverPoint;
        dragged.normal = scene->hoverNormal;
        if (symmetryOn()) {
            Point3 hit = scene->hoverPoint;
            const Point3 mirrored = scene->mirrorPoint(hit, false);
            const float zeroSnap = scene->viewToSceneLength(scene->symmetryZeroSnap, true);
            // The distance to a mirror image is twice the distance to the mirror plane, so a snap
            // length of 0.2 catches points within 0.1 of the plane. The dragged vertex then takes
            // the mirrored hover point, the same place the symmetric vertex gets below, and the
            // two coincide.
            if (scene->hoverPoint.distanceTo(mirrored) <= zeroSnap) {
                dragged.position = scene->mirroredHoverPoint;
                dragged.normal = scene->mirroredHoverNormal;
            }
        }
        // A vertex can be its own symmetric vertex. Without the last test the mirrored position
        // would overwrite the one just given to the dragged vertex.
        const bool symFollows =
            symmetryOn() && symTransform && validVertex(symVertex) && symVertex != e;
        if (symFollows) {
            m->vertices[size_t(symVertex)].position = scene->mirroredHoverPoint;
            m->vertices[size_t(symVertex)].normal = scene->mirroredHoverNormal;
        }
        if (softSelect) {
            for (LcMesh::Vertex& v : m->vertices)
                v.mark = 0;
            // The movement since the previous step, not since the start of the drag, because the
            // weighted vertices already carry the earlier steps. For a delta of 4 units, a vertex
            // of weight 0.25 moves 1 unit.
            const Point3 delta = scene->hoverPoint - draggedVertexPosition;
            for (int v = 0; v < int(m->vertices.size()); ++v) {
                if (m->vertices[size_t(v)].selected || !hasSoftWeight(v))
                    continue;
                m->vertices[size_t(v)].position =
                    m->vertices[size_t(v)].position + delta * softWeight[size_t(v)];
                m->vertices[size_t(v)].mark = 1;
                mirrorVertexToSymmetric(v);
            }
            // The base for the next step's delta. If it kept its old value, each step would add
            // the whole path again to the soft neighbours.
            draggedVertexPosition = m->vertices[size_t(e)].position;
        }
        if (controlHeld()) {
            // The snap distance is a length the user types: thousandths of
            // the view unit, like every other.
            const float limit = scene->viewToSceneLength(scene->snapDistance, true);
            // Searched after the move, so the distance is measured from where the vertex is now. A
            // nearest vertex beyond the limit counts as no target.
            snapTarget = m->findClosestOtherVertex(e);
            if (snapTarget >= 0 &&
                m->vertices[size_t(snapTarget)].position.distanceTo(m->vertices[size_t(e)].position) >
                    limit)
                snapTarget = -1;
            // Cleared on each Control step, so a symmetric target found earlier cannot be paired
            // with a new snapTarget.
            symSnapTarget = -1;
            if (symFollows && snapTarget >= 0) {
                // The symmetric target is the vertex nearest to the mirrored
                // vertex, accepted only where the mirror image of the target
                // lies (within the symmetry tolerance), as every mirrored
                // counterpart.
                const int candidate = m->findClosestOtherVertex(symVertex);
                Point3 targetPosition = m->vertices[size_t(snapTarget)].position;
                const Point3 mirroredTarget = scene->mirrorPoint(targetPosition, false);
                if (candidate >= 0 && m->vertices[size_t(candidate)].position.distanceTo(
                                          mirroredTarget) <= scene->getSymmetryTolerance())
                    symSnapTarget = candidate;
            }
        }
        m->refreshRenderPositions();
    }
    // The release makes a move or a snap only when this flag is set.
    vertexDragged = true;
}

// Ends the drag with either a plain move or a merge into the snap target, and returns true only
// when an undo command was pushed. Soft neighbours are settled on the reference first, so that the
// undo step contains their final positions.
bool LcSimpleEdit::endVertexDrag()
{
    LcMesh* m = currentMesh();
    if (!m)
        return false;
    // Control has to be held at the release too. If it was let go, the recorded target is ignored
    // and the drag ends as a plain move.
    const int target = controlHeld() && validVertex(snapTarget) ? snapTarget : -1;
    const int selected = m->selectedVertexCount();
    if (softSelect && selected == 1) {
        // The map has to be rebuilt before the loop below asks symmetricOf for counterparts.
        if (symmetryOn() && symTransform)
            buildSymmetricVertexMap();
        m->projectVerticesToScreen(true, false);
        for (LcMesh::Vertex& v : m->vertices)
            v.mark = 0;
        bool handled = false;
        for (int v = 0; v < int(m->vertices.size()); ++v) {
            if (!hasSoftWeight(v))
                continue;
            m->conformToReference(v);
            m->vertices[size_t(v)].mark = 1;
            handled = true;
            const int s = symmetricOf(v);
            // When both vertices of a pair have a weight, the one with the lower index is handled
            // first and mirrored onto the other. When the other's turn comes, its counterpart is
            // already marked, so nothing is mirrored back. A vertex that is its own counterpart is
            // skipped in the same way.
            if (symTransform && symmetryOn() && s >= 0 && !m->vertices[size_t(s)].mark)
                mirrorVertexToSymmetric(v);
        }
        if (handled)
            m->generateRenderData();
    }
    if (selected != 1 || !vertexDragged)
        return false;
    int c = -1;
    for (int v = 0; v < int(m->vertices.size()); ++v)
        if (m->vertices[size_t(v)].selected)
            c = v;
    if (target == -1) {
        if (symmetryOn() && validVertex(symVertex)) {
            Point3 p = m->vertices[size_t(c)].position;
            const Point3 mirrored = scene->mirrorPoint(p, true);
            const Point3 normal = scene->mirrorVector(m->vertices[size_t(c)].normal);
            // A vertex on the seam that is its own counterpart keeps the position it was dragged
            // to.
            if (c != symVertex) {
                m->vertices[size_t(symVertex)].position = mirrored;
                m->vertices[size_t(symVertex)].normal = normal;
                m->refreshRenderPositions();
            }
        }
        m->updateFaceCenters();
        m->pushUndoCommand(QStringLiteral("Move Vertex"));
        // Cleared with the undo command, so another release without a new drag step pushes no
        // second one.
        vertexDragged = false;
        return true;
    }
    if (vertexSnap(c)) {
        m->pushUndoCommand(QStringLiteral("Vertex Snap"));
        vertexDragged = false;
        // The merge removed at least one vertex and the indices above it moved down, so the stored
        // snap, hover and symmetric indices are dropped and the soft weights, held per vertex, are
        // computed again.
        snapTarget = symSnapTarget = -1;
        hoverVertex = symVertex = -1;
        hoverKind = 0;
        computeSoftSelection();
        return true;
    }
    return false;
}

// Merges vertex r into snapTarget: the edges of r are deleted, rebuilt from the target to the same
// far ends, and r is removed. A symmetric pair is merged in the same call. Returns false, with the
// mesh untouched, when either vertex is invalid or both are the same.
bool LcSimpleEdit::vertexSnap(int r)
{
    LcMesh* m = currentMesh();
    if (!m || !validVertex(r) || !validVertex(snapTarget) || snapTarget == r)
        return false;
    const int t = snapTarget;
    const int s = symmetryOn() && symTransform ? symVertex : -1;
    const int st = symSnapTarget;
    const bool pairValid = symmetryOn() && validVertex(s) && validVertex(st);
    auto deleteEdgeBetween = [&](int a, int b) {
        const int e = m->findEdge(a, b);
        if (e >= 0)
            m->deleteEdge(e, false);
    };
    // Takes the front edge anew in each round, so no edge index is kept across a deletion. The far
    // end has to be read before its edge is deleted. The loop relies on deleteEdge taking the edge
    // off the vertex's list.
    auto takeEdges = [&](int v, std::vector<int>& ends) {
        while (!m->vertices[size_t(v)].edges.empty()) {
            const int e = m->vertices[size_t(v)].edges.front();
            ends.push_back(m->otherEdgeVertex(v, e));
            m->deleteEdge(e, false);
        }
    };
    if (pairValid && r == st && s == t) {
        // The vertex meets its own mirror image: one vertex on the seam.
        LcMesh::Vertex& kept = m->vertices[size_t(r)];
        const LcMesh::Vertex& other = m->vertices[size_t(s)];
        // Neither side wins: the kept vertex starts from the middle of the pair and the summed
        // normals, and is then conformed to the reference.
        kept.position = (kept.position + other.position) * 0.5f;
        Point3 normal = kept.normal + other.normal;
        normal.normalize();
        kept.normal = normal;
        m->conformToReference(r);
        deleteEdgeBetween(r, t);
        std::vector<int> ends;
        takeEdges(s, ends);
        for (int v : ends)
            if (v != r && validVertex(v))
                m->addEdge(r, v, true, false);
        m->removeVertex(s, false);
        // Removing s moves the higher indices down by one. With r 7 and s 3 the kept vertex is now
        // 6; with r 3 and s 7 it is still 3.
        const int keptIndex = r > s ? r - 1 : r;
        m->invalidateVertex(keptIndex);
    } else {
        // The symmetric half is merged only when it is a pair of its own:
        // sharing a vertex with the dragged vertex or its target it would
        // delete the target.
        const bool symHalf = pairValid && s != st && s != r && s != t && st != r && st != t;
        deleteEdgeBetween(r, t);
        if (symHalf)
            deleteEdgeBetween(s, st);
        std::vector<int> a, b;
        takeEdges(r, a);
        if (symHalf)
            takeEdges(s, b);
        // The target can be among the collected ends. It is skipped here because the new edge
        // would join it to itself.
        for (int v : a)
            if (v != t && validVertex(v))
                m->addEdge(t, v, true, false);
        for (int v : b)
            if (v != st && validVertex(v))
                m->addEdge(st, v, true, false);
        // Invalidated before the removals below, while t and st are still the right indices.
        m->invalidateVertex(t);
        if (symHalf)
            m->invalidateVertex(st);
        // The higher index first, so the lower one still names its vertex.
        if (symHalf) {
            m->removeVertex(std::max(r, s), false);
            m->removeVertex(std::min(r, s), false);
        } else {
            m->removeVertex(r, false);
        }
    }
    m->updateGeometry();
    m->generateRenderData();
    m->updateFaceCenters();
    return true;
}

// --- Middle button: collapse, delete, split ---------------------------------------------------

void LcSimpleEdit::middleButtonPressed(int x, int y)
{
    // Collapse and delete are finished on the press. A split is only prepared here, with its
    // connections shown, and is carried out by middleButtonReleased.
    buttonState = 3;
    pointerWindow[0] = x;
    // Counts rows from the bottom of the window: in a window 600 high, a y of 100 becomes 500.
    pointerWindow[1] = height() - y;
    // The release splits only when this names a valid edge, so a press that prepares nothing must
    // leave it at -1.
    splitEdge = -1;
    LcMesh* m = currentMesh();
    if (!m || navigating() || !shiftHeld() || !scene->overReferenceMesh)
        return;
    // Taken before the edits below, whose undo commands are pushed after the mesh has changed.
    m->backupGeometry();
    pickElementUnderCursor(scene->hoverPoint, controlHeld());
    if (symmetryOn())
        findSymmetricHovered();
    if (hoverKind == 2 && validEdge(hoverEdge)) {
        // The operations below work on the selected edges, so the edge under the cursor joins them
        // first.
        if (selectEdges)
            m->edges[size_t(hoverEdge)].selected = 1;
        if (edgeZone == 1) {
            if (lastEdgeSelection == 2) {
                m->deleteSelectedEdges();
                m->pushUndoCommand(QStringLiteral("Delete Edges"));
            } else {
                m->collapseSelectedEdges();
                m->pushUndoCommand(QStringLiteral("Collapse Edges"));
            }
            hoverKind = 0;
            // Edges and vertices may be gone or renumbered after the operation, so no hovered or
            // symmetric index is kept.
            hoverVertex = hoverEdge = hoverFace = -1;
            symVertex = symEdge = symFace = -1;
            computeSoftSelection();
        } else if (edgeZone == 2) {
            // Both this and splitParameter have to be set before prepareEdgeSplit, which reads
            // them to seed the symmetric edge and the parameters.
            symSplitEdge = symEdge;
            splitParameter = computeEdgeSplitParameter(hoverEdge, scene->hoverPoint);
            prepareEdgeSplit(hoverEdge);
            splitEdge = hoverEdge;
        }
    }
    m->generateRenderData();
    computeSelectionCentre(true);
}

// Carries out the split that the press prepared, if splitEdge is still valid and edges are being
// selected. The button state and splitEdge are reset whether or not anything was split.
void LcSimpleEdit::middleButtonReleased(int, int)
{
    LcMesh* m = currentMesh();
    if (m && !navigating() && buttonState == 3 && selectEdges && validEdge(splitEdge)) {
        splitSelectedEdges();
        m->pushUndoCommand(QStringLiteral("Split Edges"));
        // The preview samples name edges by their index before the split, so they are cleared once
        // the mesh has changed.
        splitMidpoints->clear();
        splitConnections->clear();
        hoverKind = 0;
        hoverVertex = hoverEdge = hoverFace = -1;
        symVertex = symEdge = symFace = -1;
        computeSoftSelection();
    }
    splitEdge = -1;
    buttonState = 0;
    if (m) {
        m->generateRenderData();
        computeSelectionCentre(true);
    }
}

// Gives the split position as a fraction from vertex0 to vertex1, by the ratio of the distances to
// the two ends: a point 1 from vertex0 and 3 from vertex1 gives 0.25. The result lies between 0
// and 1 and is also stored in splitParameter. An invalid edge leaves the stored value as it was
// and returns it.
float LcSimpleEdit::computeEdgeSplitParameter(int edge, const Point3& p)
{
    if (!validEdge(edge))
        return splitParameter;
    const Point3& a = mesh->vertices[size_t(mesh->edges[size_t(edge)].vertex0)].position;
    const Point3& b = mesh->vertices[size_t(mesh->edges[size_t(edge)].vertex1)].position;
    const float da = p.distanceTo(a), db = p.distanceTo(b);
    float t;
    float distance;
    Point3 closest;
    // The point lies on both ends of an edge without length. The ratio would divide zero by zero.
    if (da + db == 0.0f)
        t = 0.0f;
    else if (p.distanceToSegment(a, b, distance, &closest))
        t = da / (da + db);
    else
        t = da < db ? 0.0f : 1.0f;
    splitParameter = t;
    return t;
}

// Decides for both the preparation and the later propagation whether the symmetric edge is a
// second starting edge.
bool LcSimpleEdit::splitApplies() const
{
    return symmetryOn() && validEdge(symSplitEdge) && (symTransform || symSelect);
}

// Builds the preview of the split: one midpoint sample per selected edge, and one stroke of two
// samples for each pair of selected edges in a face. These strokes are also the graph along which
// runPropagation carries the split parameter from edge to edge.
void LcSimpleEdit::prepareEdgeSplit(int startEdge)
{
    LcMesh* m = mesh;
    splitConnections->clear();
    edgeReached.assign(m->edges.size(), 0);
    splitMidpoints->clear();
    splitMidpoints->beginStroke(2.0f, 0x0003, nullptr);
    // From here on, an edge's mark is its index in samples, and -1 means the edge is not selected.
    for (LcMesh::Edge& e : m->edges)
        e.mark = -1;
    for (LcMesh::Vertex& v : m->vertices)
        v.mark = -1;
    const bool sym = splitApplies();
    std::vector<LcSketchOldSample> samples;
    for (int i = 0; i < int(m->edges.size()); ++i) {
        LcMesh::Edge& e = m->edges[size_t(i)];
        if (!e.selected)
            continue;
        LcSketchOldSample sample;
        const LcMesh::Vertex& a = m->vertices[size_t(e.vertex0)];
        const LcMesh::Vertex& b = m->vertices[size_t(e.vertex1)];
        sample.position = (a.position + b.position) * 0.5f;
        sample.normal = (a.normal + b.normal) * 0.5f;
        sample.color = Point3(1, 1, 0);
        sample.attributes[kEdgeWord] = i;
        if (i == startEdge || (sym && i == symSplitEdge)) {
            sample.attributes[kStartWord] = 1;
            // The starting edges count as reached from the beginning. Without one, runPropagation
            // has nothing to spread from.
            edgeReached[size_t(i)] = 1;
        }
        e.mark = int(samples.size());
        samples.push_back(sample);
        splitMidpoints->appendSample(sample);
    }
    for (int f = 0; f < int(m->faces.size()); ++f) {
        const LcMesh::Face& face = m->faces[size_t(f)];
        int sides[4] = {-1, -1, -1, -1};
        int k = 0;
        for (int side = 0; side < face.count && side < 4; ++side) {
            const int e = m->getFaceEdge(f, side);
            sides[side] = e;
            if (validEdge(e) && m->edges[size_t(e)].mark >= 0)
                ++k;
        }
        // A face with all four sides selected gets no connection. splitSelectedEdges leaves out
        // the same faces, so the preview shows the joins that will be made.
        if (k > 3)
            continue;
        for (int i = 0; i < face.count; ++i)
            for (int j = i + 1; j < face.count; ++j) {
                const int ea = sides[i], eb = sides[j];
                if (!validEdge(ea) || !validEdge(eb) || m->edges[size_t(ea)].mark < 0 ||
                    m->edges[size_t(eb)].mark < 0)
                    continue;
                const LcMesh::Edge& A = m->edges[size_t(ea)];
                const LcMesh::Edge& B = m->edges[size_t(eb)];
                // Parameters run from vertex0, so two edges that meet at the first end of one and
                // the second end of the other run opposite ways. With A from 1 to 2 and B from 3
                // to 1, a split at 0.25 on A lies at 0.75 on B, at the same fraction from vertex
                // 1.
                bool flip = A.vertex0 == B.vertex1 || B.vertex0 == A.vertex1;
                const bool share = A.vertex0 == B.vertex0 || A.vertex0 == B.vertex1 ||
                                   A.vertex1 == B.vertex0 || A.vertex1 == B.vertex1;
                // Opposite sides of a quad share no vertex. They run the same way when an edge
                // joins their first ends. In a quad 0, 1, 2, 3, side 0-1 agrees with 3-2 because
                // edge 0-3 exists, and is flipped against 2-3 because no edge 0-2 does.
                if (!share && face.count == 4)
                    flip = m->findEdge(A.vertex0, B.vertex0) == -1;
                splitConnections->beginStroke(1.0f, 0x0003, nullptr);
                for (int which = 0; which < 2; ++which) {
                    const int edge = which == 0 ? ea : eb;
                    LcSketchOldSample sample = samples[size_t(m->edges[size_t(edge)].mark)];
                    sample.attributes[kEdgeWord] = edge;
                    sample.attributes[kFlipWord] = flip ? 1 : 0;
                    sample.attributes[kStartWord] = 0;
                    sample.color = flip ? Point3(1, 0, 0) : Point3(1, 1, 0);
                    // A starting edge has its parameter already, so its sample does not take the
                    // flip of the pair.
                    if (edge == startEdge) {
                        sample.attributes[kFlipWord] = 0;
                        sample.attributes[kStartWord] = 1;
                        sample.color = Point3(1, 1, 0);
                    } else if (sym && edge == symSplitEdge) {
                        sample.attributes[kFlipWord] = symEdgeFlipped ? 1 : 0;
                        sample.attributes[kStartWord] = 1;
                        sample.color = Point3(1, 1, 0);
                    }
                    splitConnections->appendSample(sample);
                }
            }
    }
    splitConnections->setActiveStroke(-1);
    // Edges that the propagation does not reach keep the picked parameter. The array needs one
    // entry per edge, or runPropagation returns at once.
    edgeSplitParameters.assign(m->edges.size(), splitParameter);
    // The symmetric edge runs the other way, so 0.3 on the picked edge is 0.7 here.
    if (sym && symEdgeFlipped)
        edgeSplitParameters[size_t(symSplitEdge)] = 1.0f - splitParameter;
    runPropagation();
    placeEdgeSplitPoints();
}

// Passes over all connections until a pass reaches no new edge. An edge is reached at most once,
// so the loop ends and the first value to arrive stays. If the strokes are stored as 9-2 and then
// 5-9, starting from edge 5, the first pass reaches 9, the second reaches 2 and the third changes
// nothing.
void LcSimpleEdit::runPropagation()
{
    const size_t edgeTotal = mesh ? mesh->edges.size() : 0;
    // The arrays go with one particular edge count. After a split they are empty, and nothing is
    // propagated until they are filled again.
    if (edgeReached.size() != edgeTotal || edgeSplitParameters.size() != edgeTotal)
        return;
    bool changed = true;
    while (changed) {
        changed = false;
        for (LcSketchOldStroke* stroke : splitConnections->strokes) {
            if (stroke->samples.size() != 2)
                continue;
            LcSketchOldSample& sa = stroke->samples[0];
            LcSketchOldSample& sb = stroke->samples[1];
            const int a = sa.attributes[kEdgeWord], b = sb.attributes[kEdgeWord];
            if (a < 0 || b < 0 || size_t(a) >= edgeTotal || size_t(b) >= edgeTotal)
                continue;
            if (edgeReached[size_t(a)] && !edgeReached[size_t(b)]) {
                edgeReached[size_t(b)] = 1;
                // The connection that carried the value loses its flip colour. A connection
                // between two edges that were both reached by other ways keeps it.
                sa.color = sb.color = Point3(1, 1, 0);
                edgeSplitParameters[size_t(b)] = sb.attributes[kFlipWord]
                                                     ? 1.0f - edgeSplitParameters[size_t(a)]
                                                     : edgeSplitParameters[size_t(a)];
                changed = true;
            } else if (edgeReached[size_t(b)] && !edgeReached[size_t(a)]) {
                edgeReached[size_t(a)] = 1;
                sa.color = sb.color = Point3(1, 1, 0);
                edgeSplitParameters[size_t(a)] = sa.attributes[kFlipWord]
                                                     ? 1.0f - edgeSplitParameters[size_t(b)]
                                                     : edgeSplitParameters[size_t(b)];
                changed = true;
            }
        }
    }
}

// Spreads a changed splitParameter over the connections prepareEdgeSplit built, without building
// them again. The reached flags must be reset first, because runPropagation writes only to edges
// not yet reached and the others would keep their old values.
void LcSimpleEdit::propagateEdgeSplit()
{
    if (!mesh)
        return;
    edgeReached.assign(mesh->edges.size(), 0);
    edgeSplitParameters.assign(mesh->edges.size(), splitParameter);
    if (validEdge(splitEdge))
        edgeReached[size_t(splitEdge)] = 1;
    if (splitApplies()) {
        edgeReached[size_t(symSplitEdge)] = 1;
        if (symEdgeFlipped)
            edgeSplitParameters[size_t(symSplitEdge)] = 1.0f - splitParameter;
    }
    runPropagation();
    placeEdgeSplitPoints();
}

// Moves the connection samples to the split positions on their edges. Samples of edges that were
// not reached stay where they are, which after prepareEdgeSplit is the middle of the edge.
void LcSimpleEdit::placeEdgeSplitPoints()
{
    const size_t edgeTotal = mesh ? mesh->edges.size() : 0;
    if (edgeReached.size() != edgeTotal || edgeSplitParameters.size() != edgeTotal)
        return;
    for (LcSketchOldStroke* stroke : splitConnections->strokes)
        for (LcSketchOldSample& sample : stroke->samples) {
            const int e = sample.attributes[kEdgeWord];
            if (e < 0 || size_t(e) >= edgeTotal || !edgeReached[size_t(e)])
                continue;
            const Point3& a = mesh->vertices[size_t(mesh->edges[size_t(e)].vertex0)].position;
            const Point3& b = mesh->vertices[size_t(mesh->edges[size_t(e)].vertex1)].position;
            sample.position = a + (b - a) * edgeSplitParameters[size_t(e)];
        }
}

// Works in three stages: add a vertex on each selected edge, join the new vertices across the
// faces, then split the edges at them. The edges are split last because the joining stage finds
// the vertices through the original sides of each face.
void LcSimpleEdit::splitSelectedEdges()
{
    LcMesh* m = mesh;
    // The new vertices are appended, so they are the ones from this index on.
    const int first = int(m->vertices.size());
    for (LcMesh::Edge& e : m->edges)
        e.mark = -1;
    for (LcMesh::Vertex& v : m->vertices)
        v.mark = -1;
    // Edges added below have indices from this value up, and the later tests against it keep them
    // from being split themselves.
    const int edgeTotal = int(m->edges.size());
    auto parameterOf = [&](int e) {
        // Edges added since the split started have no entry of their own.
        return size_t(e) < edgeSplitParameters.size() ? edgeSplitParameters[size_t(e)]
                                                       : splitParameter;
    };
    for (int e = 0; e < edgeTotal; ++e) {
        if (!m->edges[size_t(e)].selected)
            continue;
        // Copied by value, because addVertexAt grows the vertex array and could leave references
        // into it dangling.
        const Point3 a = m->vertices[size_t(m->edges[size_t(e)].vertex0)].position;
        const Point3 b = m->vertices[size_t(m->edges[size_t(e)].vertex1)].position;
        m->addVertexAt(a + (b - a) * parameterOf(e), false);
        const int w = int(m->vertices.size()) - 1;
        m->vertices[size_t(w)].selected = 1;
        // The vertex and its edge name each other through their marks: the face loop goes from
        // edge to vertex, the split loop from vertex to edge.
        m->vertices[size_t(w)].mark = e;
        m->edges[size_t(e)].mark = w;
        m->edges[size_t(e)].selected = 0;
    }
    const int faceTotal = int(m->faces.size());
    for (int f = 0; f < faceTotal; ++f) {
        // A copy, so that the count used by the loops below does not depend on what addEdge does
        // to the faces.
        const LcMesh::Face face = m->faces[size_t(f)];
        int split[4] = {-1, -1, -1, -1};
        int k = 0;
        for (int side = 0; side < face.count && side < 4; ++side) {
            const int e = m->getFaceEdge(f, side);
            if (e >= 0 && e < edgeTotal && m->edges[size_t(e)].mark >= 0) {
                split[side] = m->edges[size_t(e)].mark;
                ++k;
            }
        }
        if (k >= 4)
            continue;
        // Each pair of split sides is joined, so a face with three of them gets three new edges.
        // These become the selection in place of the edges that were split.
        for (int i = 0; i < face.count; ++i)
            for (int j = i + 1; j < face.count; ++j) {
                if (split[i] < 0 || split[j] < 0)
                    continue;
                const int added = m->addEdge(split[i], split[j], false, false);
                if (added >= 0) {
                    m->edges[size_t(added)].selected = 1;
                    m->edges[size_t(added)].mark = -1;
                }
            }
    }
    for (int w = first; w < int(m->vertices.size()); ++w) {
        const int e = m->vertices[size_t(w)].mark;
        if (e < 0 || e >= edgeTotal)
            continue;
        // The edge keeps its first end and now ends at the new vertex; a new
        // edge joins the new vertex to the old second end.
        m->splitEdgeWithVertex(e, w);
    }
    m->conformToReference(-1);
    for (int pass = 0; pass < 2; ++pass) {
        for (int v = first; v < int(m->vertices.size()); ++v) {
            m->vertices[size_t(v)].selected = 0;
            m->invalidateVertex(v);
        }
        m->updateGeometry();
    }
    m->generateRenderData();
    // Arrays sized for the edges before the split.
    edgeSplitParameters.clear();
    edgeReached.clear();
}
