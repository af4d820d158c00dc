// The two line kinds of the Bridge tool: a row of new vertices beside an
// open border, one per border vertex passed, joined to its border vertex and
// to the row vertex before it, so that the face search closes a strip of
// quads. The line kind follows a drag along the border; the straight kind
// follows a straight screen line, projected onto the reference surface,
// along the border path between two border vertices.
#include "tools/bridge/LcBridge.h"
#include "tools/bridge/LcBridgeOnVertex.h"

#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool controlHeld(const LcInterfaceServices* interface)
{
    // Without interface services the key counts as released, so the row code runs the same with no
    // interface attached.
    return interface && interface->isControlPressed();
}

// Index of the point nearest to p (squared distance, the first on ties), -1
// for an empty list.
template <typename PositionOf>
int nearestIndex(size_t count, const Point3& p, PositionOf positionOf)
{
    int best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < count; ++i) {
        const float d = positionOf(i).squaredDistanceTo(p);
        // A distance that is infinite or not a number fails this test, so a list holding nothing
        // else gives -1 just as an empty one does.
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

}  // namespace

// Picks the border vertex for the line kind in one of two ways. While hovering, it searches the
// whole border afresh on each call; during a drag it keeps the vertex and lets it move only to a
// neighbour. The old vertex is saved first because addLinePoint places its point beside the vertex
// being left, not the one just reached.
void LcBridge::updateLineVertex(const Point3& point)
{
    LcMesh* m = currentMesh();
    previousVertex = currentVertex;
    previousMirroredVertex = mirroredVertex;
    onVertex = false;
    const bool control = controlHeld(interface);
    // previousVertex already equals currentVertex here, so the frozen state never looks like a
    // step to another vertex.
    if (control && currentVertex >= 0 && heldButton == 0)
        return;  // frozen while Control is held
    if (!m || m->vertices.empty()) {
        currentVertex = mirroredVertex = -1;
        return;
    }
    if (currentVertex < 0)
        m->clearVertexMarks();
    // Forgetting the vertex while no button is down forces the full search below. During a drag it
    // is kept, so the row cannot jump to another border that happens to be nearer.
    if (heldButton == 0 && !control)
        currentVertex = mirroredVertex = -1;
    if (currentVertex < 0) {
        currentVertex = findNearestFreeBorderVertex(point);
    } else if (!control && currentVertex < int(m->vertices.size())) {
        // The current vertex walks along the border with the drag.
        int best = m->isBorderVertex(currentVertex) ? currentVertex : -1;
        float bestDistance = best >= 0 ? m->vertices[size_t(best)].position.squaredDistanceTo(point)
                                       : std::numeric_limits<float>::infinity();
        // One call moves at most one edge. With border vertices at x = 0, 1, 2, 3 and the cursor
        // jumping from 0 to 3, this call reaches 1 and later moves reach 2 and 3, so no border
        // vertex is skipped and each can get its row point.
        for (int32_t e : m->vertices[size_t(currentVertex)].edges) {
            if (e < 0 || e >= int(m->edges.size()))
                continue;
            const LcMesh::Edge& edge = m->edges[size_t(e)];
            const int other = edge.vertex0 == currentVertex ? edge.vertex1 : edge.vertex0;
            if (other < 0 || other >= int(m->vertices.size()) || !m->isBorderVertex(other))
                continue;
            const float d = m->vertices[size_t(other)].position.squaredDistanceTo(point);
            // On equal distances the lower index wins, which makes the result independent of the
            // order of the vertex's edge list.
            if (d < bestDistance || (d == bestDistance && other < best)) {
                bestDistance = d;
                best = other;
            }
        }
        if (best >= 0)
            currentVertex = best;
    }
    mirroredVertex = scene && scene->symmetry && currentVertex >= 0 ? findMirroredVertex(currentVertex) : -1;
    if (currentVertex >= 0) {
        // The surface point is projected back to the window because the nearness test works in
        // pixels. screenSelectPointSize is passed as a squared limit: a value of 100 means closer
        // than 10 pixels.
        const Point3 window = m->worldToScreen(point, true, false);
        onVertex = lcVertexNearWindowPoint(*m, scene, int(window.x), int(window.y),
                                           scene->screenSelectPointSize);
    }
    // The drag has just stepped to another border vertex, so the one left behind gets its row
    // point now. At this moment strokePoints does not yet hold the current cursor position, since
    // lineKindMove records it after this method.
    if (heldButton == 1 && gestureStarted && !strokePoints.empty() && previousVertex >= 0 &&
        currentVertex >= 0 && previousVertex != currentVertex)
        addLinePoint(false);
}

// Records one drag position tagged with the border vertex it was made beside; addLinePoint later
// groups the stroke by that tag. Without a current vertex nothing is recorded.
void LcBridge::addStrokePoint(const Point3& position, const Point3& normal)
{
    LcMesh* m = currentMesh();
    if (!m || currentVertex < 0 || currentVertex >= int(m->vertices.size()))
        return;
    BridgePoint p{position, normal, currentVertex, -1, onVertex};
    if (onVertex) {
        p.position = m->vertices[size_t(currentVertex)].position;
        p.normal = m->vertices[size_t(currentVertex)].normal;
    }
    strokePoints.push_back(p);
    if (scene && scene->symmetry && mirroredVertex >= 0 && mirroredVertex < int(m->vertices.size())) {
        Point3 source = position;
        BridgePoint q{scene->mirrorPoint(source, false), scene->mirrorVector(normal), mirroredVertex,
                      -1, onVertex};
        // The mirrored point snaps to the mirrored vertex's own position rather than to a
        // reflection, so it stays exact even where the two sides of the mesh differ slightly.
        if (onVertex) {
            q.position = m->vertices[size_t(mirroredVertex)].position;
            q.normal = m->vertices[size_t(mirroredVertex)].normal;
        }
        mirroredStrokePoints.push_back(q);
    }
}

// Turns the recorded stroke into one row point for previousVertex and, with symmetry on, one for
// its mirrored vertex. The final call takes the last stroke point as it is; other calls choose a
// representative one.
void LcBridge::addLinePoint(bool final)
{
    LcMesh* m = currentMesh();
    if (!m || m->vertices.empty() || strokePoints.empty())
        return;
    Point3 position, normal;
    if (final || strokePoints.size() == 1) {
        position = strokePoints.back().position;
        normal = strokePoints.back().normal;
    } else {
        // The stroke point nearest to the centre of the points recorded
        // beside the border vertex being left.
        Point3 centroid;
        int count = 0;
        for (const BridgePoint& p : strokePoints)
            if (p.borderVertex == previousVertex) {
                centroid = centroid + p.position;
                ++count;
            }
        // The mean itself may lie off the surface, so it only selects a recorded point. For points
        // at x = 1, 2 and 6 the mean is 3 and the point at 2 is taken. If no point carries the
        // tag, the last one stands in for the mean. The early return on an empty stroke rules out
        // an index of -1.
        centroid = count > 0 ? centroid * (1.0f / float(count)) : strokePoints.back().position;
        const int i = nearestIndex(strokePoints.size(), centroid,
                                   [this](size_t k) { return strokePoints[k].position; });
        position = strokePoints[size_t(i)].position;
        normal = strokePoints[size_t(i)].normal;
    }
    // A drag that turns back passes border vertices again; the first point made for a vertex is
    // kept and later ones are ignored. Each side is checked against its own list, so the two rows
    // may differ in length.
    auto hasPointFor = [](const std::vector<BridgePoint>& list, int vertex) {
        return std::any_of(list.begin(), list.end(),
                           [vertex](const BridgePoint& p) { return p.borderVertex == vertex; });
    };
    // A point needs a border vertex to stand beside.
    if (previousVertex >= 0 && previousVertex < int(m->vertices.size()) &&
        !hasPointFor(linePoints, previousVertex)) {
        BridgePoint p{position, normal, previousVertex, -1, onVertex};
        if (onVertex) {
            p.position = m->vertices[size_t(previousVertex)].position;
            p.normal = m->vertices[size_t(previousVertex)].normal;
        }
        linePoints.push_back(p);
    }
    if (scene && scene->symmetry && mirroredVertex >= 0 && previousMirroredVertex >= 0 &&
        previousMirroredVertex < int(m->vertices.size()) &&
        !hasPointFor(mirroredLinePoints, previousMirroredVertex)) {
        Point3 source = position;
        BridgePoint q{scene->mirrorPoint(source, false), scene->mirrorVector(normal),
                      previousMirroredVertex, -1, onVertex};
        if (onVertex) {
            q.position = m->vertices[size_t(previousMirroredVertex)].position;
            q.normal = m->vertices[size_t(previousMirroredVertex)].normal;
        }
        mirroredLinePoints.push_back(q);
    }
}

void LcBridge::lineKindMove(int, int)
{
    // The order matters: the vertex must be updated first so that the new stroke point is tagged
    // with the vertex it now lies beside, and so that a point for the vertex being left is chosen
    // without it.
    updateLineVertex(cursorHit);
    if (heldButton == 1 && gestureStarted)
        addStrokePoint(cursorHit, cursorNormal);
}

// Tracks the straight line's nearest border vertex and its moving end. Unlike the line kind, it
// searches the whole border on every move, because only the two ends matter and the path between
// them comes from the predecessor lists.
void LcBridge::straightKindMove(int x, int y)
{
    LcMesh* m = currentMesh();
    const bool control = controlHeld(interface);
    const bool left = heldButton == 1 && gestureStarted;
    if (currentVertex >= 0 && control && heldButton == 0) {
        onVertex = false;
    } else if (m && !m->vertices.empty()) {
        m->clearVertexMarks();
        currentVertex = findNearestFreeBorderVertex(cursorHit);
        mirroredVertex = scene->symmetry && currentVertex >= 0 ? findMirroredVertex(currentVertex) : -1;
        onVertex = false;
        if (currentVertex >= 0) {
            const Point3 window = m->worldToScreen(cursorHit, true, false);
            onVertex = lcVertexNearWindowPoint(*m, scene, int(window.x), int(window.y),
                                               scene->screenSelectPointSize);
        }
        // Once a start is set, an end counts only if startPredecessors has an entry other than -1
        // for it, meaning the border path search reached it.
        if (straightUnderWay) {
            if (!left)
                return;
            // An end that the border does not reach from the start is dropped.
            if (currentVertex >= 0 &&
                (currentVertex >= int(startPredecessors.size()) ||
                 startPredecessors[size_t(currentVertex)] == -1))
                currentVertex = -1;
        }
    } else {
        currentVertex = mirroredVertex = -1;
    }
    // Holding Control during the drag leaves the end of the line where it was. The window y is
    // stored flipped, and sampleStraightLine flips it back before casting rays.
    if (left && !control) {
        endWindow[0] = currentWindow[0] = float(x);
        endWindow[1] = currentWindow[1] = float(scene->flipY(y));
        endPoint = cursorHit;
        endNormal = cursorNormal;
    }
}

// Works in three steps: it casts a ray through each pixel of the window line to get surface
// points, follows the border from end to start, and gives each border vertex on that path the
// surface point nearest to it. The result is left in linePoints and mirroredLinePoints for
// buildLineRow.
void LcBridge::sampleStraightLine()
{
    LcMesh* m = currentMesh();
    if (!m || !scene)
        return;
    lcLog(interface, "Add straight splits...");
    strokePoints.clear();
    mirroredStrokePoints.clear();
    linePoints.clear();
    mirroredLinePoints.clear();

    // Every pixel of the window line, along its longer axis.
    float lx = startWindow[0], ly = startWindow[1], rx = endWindow[0], ry = endWindow[1];
    if (rx < lx) {
        std::swap(lx, rx);
        std::swap(ly, ry);
    }
    const float dx = rx - lx, dy = ry - ly;
    std::vector<std::pair<int, int>> pixels;
    // Stepping along the longer axis leaves no gaps. From (10, 20) to (14, 30) y runs from 20 to
    // 29, and y = 25 gives x = 10 + 5 * 4 / 10 = 12. The far end is excluded. A line of zero
    // length also comes here, where the loop runs zero times and so never divides by zero.
    if (dy * dy >= dx * dx) {
        const float y0 = std::min(ly, ry), y1 = std::max(ly, ry);
        for (int y = int(y0); float(y) < y1; ++y)
            pixels.emplace_back(int(lx + (float(y) - ly) * dx / dy), y);
    } else {
        for (int x = int(lx); float(x) < rx; ++x)
            pixels.emplace_back(x, int((float(x) - lx) * dy / dx + ly));
    }
    for (const auto& pixel : pixels) {
        LcRay ray;
        scene->fillScreenRay(pixel.first, scene->flipY(pixel.second), ray);
        LcRayHit hit;
        // Pixels that miss the reference surface are left out, so the samples may have gaps or be
        // empty.
        if (!scene->intersectReferenceMeshes(ray, hit, false, false, true))
            continue;
        strokePoints.push_back(BridgePoint{hit.point, hit.normal, -1, -1, false});
        if (scene->symmetry) {
            Point3 p = hit.point;
            mirroredStrokePoints.push_back(
                BridgePoint{scene->mirrorPoint(p, false), scene->mirrorVector(hit.normal), -1, -1, false});
        }
    }

    // The border path from the end back to the start.
    auto walk = [](int from, int to, const std::vector<int32_t>& predecessors) {
        std::vector<int> path;
        int v = from;
        // Follows predecessors until it meets the start: if 7 leads to 5 and 5 to 4, walking from
        // 7 to 4 gives 7, 5, 4. A negative entry or one naming itself ends the walk with an empty
        // path. The list must hold no longer loops, as nothing else stops the walk.
        while (v >= 0 && v < int(predecessors.size())) {
            path.push_back(v);
            if (v == to)
                return path;
            const int next = predecessors[size_t(v)];
            if (next == v)
                break;
            v = next;
        }
        return std::vector<int>();  // the border does not lead back to the start
    };
    const std::vector<int> path = walk(endVertex, startVertex, startPredecessors);
    for (int v : path) {
        // With no surface samples there is no row at all, not even its ends, and nearestIndex is
        // never asked to search an empty list.
        if (strokePoints.empty())
            break;
        BridgePoint p{Point3(), Point3(), v, -1, false};
        // The ends use the points stored for the gesture instead of the nearest sample. The start
        // is tested first, so when start and end are the same vertex the start's data is used.
        if (v == startVertex) {
            p.position = startPoint;
            p.normal = startNormal;
            p.onVertex = startOnVertex;
        } else if (v == endVertex) {
            p.position = endPoint;
            p.normal = endNormal;
            p.onVertex = endOnVertex;
        } else {
            const Point3 at = m->vertices[size_t(v)].position;
            const int i = nearestIndex(strokePoints.size(), at,
                                       [this](size_t k) { return strokePoints[k].position; });
            p.position = strokePoints[size_t(i)].position;
            p.normal = strokePoints[size_t(i)].normal;
        }
        linePoints.push_back(p);
    }

    if (scene->symmetry) {
        // Without both mirrored ends only the mirrored row is given up; the row on the drawn side
        // is still built.
        if (mirroredEndVertex < 0) {
            lcLogStatement(interface) << "Warning:" << "Invalid sym straight line end vertex!";
        } else if (mirroredStartVertex < 0) {
            lcLogStatement(interface) << "Warning:" << "Invalid sym straight line start vertex!";
        } else {
            const std::vector<int> mirroredPath =
                walk(mirroredEndVertex, mirroredStartVertex, mirroredStartPredecessors);
            for (int v : mirroredPath) {
                if (mirroredStrokePoints.empty())
                    break;
                BridgePoint p{Point3(), Point3(), v, -1, false};
                if (v == mirroredStartVertex || v == mirroredEndVertex) {
                    const bool isStart = v == mirroredStartVertex;
                    Point3 source = isStart ? startPoint : endPoint;
                    p.position = scene->mirrorPoint(source, false);
                    p.normal = scene->mirrorVector(isStart ? startNormal : endNormal);
                    p.onVertex = isStart ? startOnVertex : endOnVertex;
                } else {
                    const Point3 at = m->vertices[size_t(v)].position;
                    const int i = nearestIndex(mirroredStrokePoints.size(), at, [this](size_t k) {
                        return mirroredStrokePoints[k].position;
                    });
                    p.position = mirroredStrokePoints[size_t(i)].position;
                    p.normal = mirroredStrokePoints[size_t(i)].normal;
                }
                mirroredLinePoints.push_back(p);
            }
        }
    }
    lcLog(interface, "Done");
}

// Adds the vertices and edges for one row, in list order, each point joined to the one before it.
// For border vertices 10, 11, 12 with both ends on their vertices and 50 vertices in the mesh, the
// first point reuses 10, the second becomes vertex 50 with edges to 11 and 10, and the last reuses
// 12 with an edge to 50.
bool LcBridge::buildRow(std::vector<BridgePoint>& points)
{
    LcMesh* m = currentMesh();
    if (!m)
        return false;
    bool added = false;
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        BridgePoint& p = points[i];
        const int b = p.borderVertex;
        // A skipped point keeps createdVertex at -1, so the next point finds no previous vertex
        // and the row is interrupted here.
        if (b < 0 || b >= int(m->vertices.size()))
            continue;
        const bool first = i == 0, last = i + 1 == n;
        const int previous = first ? -1 : points[i - 1].createdVertex;
        // Only the row's ends stand on their border vertices; a point on a
        // vertex inside the row gets a vertex of its own like any other.
        if (p.onVertex && (first || last)) {
            p.createdVertex = b;
            // A first point has nothing to join yet; the following point makes that edge. The
            // comparison with b prevents an edge from a vertex to itself.
            if (last && previous >= 0 && previous != b && m->addEdge(b, previous, false, true) >= 0)
                added = true;
            continue;
        }
        m->addVertex(p.position, p.normal, false);
        // The index relies on addVertex appending to the end of the vertex array.
        p.createdVertex = int(m->vertices.size()) - 1;
        added = true;
        m->addEdge(p.createdVertex, b, false, true);
        if (previous >= 0)
            m->addEdge(p.createdVertex, previous, false, true);
    }
    return added;
}

bool LcBridge::buildLineRow()
{
    LcMesh* m = currentMesh();
    if (!m)
        return false;
    lcLog(interface, "Process line splits...");
    bool added = buildRow(linePoints);
    // buildRow stands on the left of the || so that it runs even when the first row already added
    // something; the other way round the mirrored row would be skipped.
    if (scene && scene->symmetry)
        added = buildRow(mirroredLinePoints) || added;
    // The points are used up here, so a second call cannot build the same rows again.
    linePoints.clear();
    mirroredLinePoints.clear();
    m->updateGeometry(false);
    m->generateRenderData();
    lcLog(interface, "Done");
    return added;
}
