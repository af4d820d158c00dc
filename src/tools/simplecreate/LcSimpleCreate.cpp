/*
 * Turns mouse gestures on a reference surface into mesh vertices, edges and faces, built as a
 * chain: left clicks link a new or hovered vertex to the current one, with a twin on the mirrored
 * side under symmetry. Moves with no button held set the hover and closing indices that the next
 * press acts on. The press backs up the mesh and edits it, moves with the button held drag the
 * current vertex, and the release pushes at most one undo step, named by pendingAction. An index
 * of -1 means none. Edits clear projectedMesh so that picking projects the vertices again.
 */
#include "tools/simplecreate/LcSimpleCreate.h"

#include "common/LcGLDraw.h"
#include "common/LcGeometry.h"
#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "framework/LcDeferredFrame.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {

// Start value for nearest searches: a finite distance beats it, and if nothing is found it stays
// above the limit it is compared with.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// With no interface the camera counts as still, so edits go ahead.
bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

}  // namespace

LcSimpleCreate::LcSimpleCreate(const QString& id, const QString& displayName,
                               LcConnection* connection, QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    // The three flags below are read from the properties, so the form's values have to be copied
    // there first.
    readWidgetsIntoProperties();
    makeFaces = getBoolProperty(QStringLiteral("simpleCreate_makeFaces"));
    intersectedSplitEdge = getBoolProperty(QStringLiteral("simpleCreate_intersectedSplitEdge"));
    autoSelect = getBoolProperty(QStringLiteral("simpleCreate_autoSelect"));
}

// Gives the mesh only while the tool is active, the mesh is still the selected object and the
// scene still lists it. The stored pointer is compared but not dereferenced here, so a mesh that
// has left the scene isn't touched. Callers treat null as "do nothing", and a non-null result also
// tells them that scene is set.
LcMesh* LcSimpleCreate::currentMesh() const
{
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

// The bound is the mesh's size at the time of the call, so an index kept from before an undo or a
// weld fails once it lies past the end.
bool LcSimpleCreate::validVertex(int v) const
{
    const LcMesh* m = currentMesh();
    return m && v >= 0 && v < int(m->vertices.size());
}

bool LcSimpleCreate::validEdge(int e) const
{
    const LcMesh* m = currentMesh();
    return m && e >= 0 && e < int(m->edges.size());
}

bool LcSimpleCreate::symmetryOn() const
{
    return scene && scene->symmetry;
}

bool LcSimpleCreate::hitZeroSnapped() const
{
    if (!symmetryOn() || !scene->activeSymmetryPlane)
        return false;
    // Works on a copy and throws the mirrored point away: the call is made for lastMirrorSnapped,
    // which must be read right after it, before another mirrorPoint call can change it.
    Point3 point = scene->hoverPoint;
    scene->mirrorPoint(point, true);
    return scene->lastMirrorSnapped;
}

void LcSimpleCreate::onBoolChanged(const QString& name, bool value)
{
    if (name == QLatin1String("simpleCreate_makeFaces"))
        makeFaces = value;
    else if (name == QLatin1String("simpleCreate_intersectedSplitEdge"))
        intersectedSplitEdge = value;
    else if (name == QLatin1String("simpleCreate_autoSelect"))
        autoSelect = value;
    // simpleCreate_skipFirst is accepted and changes nothing.
    if (interface)
        interface->repaint();
}

void LcSimpleCreate::activated()
{
    // An object of another class gives null here, which makes currentMesh return null and turns
    // the gestures into no-ops.
    mesh = dynamic_cast<LcMesh*>(object);
    reset();
}

void LcSimpleCreate::deactivated()
{
    reset();
    mesh = nullptr;
}

// Ends the chain: with no current vertex left, the next click starts a new one that is linked to
// nothing before it.
void LcSimpleCreate::returnPressed()
{
    reset();
    if (interface)
        interface->repaint();
}

// Skips the projection of all vertices when the last one still holds. The mesh, its vertex count
// and the six probe positions must match exactly. Vertices that move under a still camera change
// none of these, so code that edits the mesh has to clear projectedMesh itself.
void LcSimpleCreate::projectForPicking(LcMesh* m)
{
    // Six points in general position fix a projection: when they land where
    // they did, so does every vertex (camera moves the hub does not report,
    // such as framing or a resize, change them).
    static const Point3 probes[6] = {Point3(0, 0, 0),  Point3(1, 0, 0),   Point3(0, 1, 0),
                                     Point3(0, 0, 1),  Point3(1, 1, 1),   Point3(-1, 2, 3)};
    Point3 seen[6];
    for (int i = 0; i < 6; ++i)
        seen[i] = m->worldToScreen(probes[i], i == 0, false);
    bool same = m == projectedMesh && m->vertices.size() == projectedVertexCount;
    for (int i = 0; same && i < 6; ++i)
        same = seen[i] == projectionProbes[i];
    if (same)
        return;
    m->projectVerticesToScreen(true, false);
    // The key is stored together with the fresh projection; a later call compares against these
    // values.
    projectedMesh = m;
    projectedVertexCount = m->vertices.size();
    for (int i = 0; i < 6; ++i)
        projectionProbes[i] = seen[i];
}

void LcSimpleCreate::viewChanged()
{
    projectedMesh = nullptr;
}

// An undo can move vertices while the mesh, the vertex count and the camera stay as they were,
// which projectForPicking would take for no change.
void LcSimpleCreate::undoStackChanged(bool)
{
    projectedMesh = nullptr;
}

void LcSimpleCreate::undoCommandPushed(LcUndoCommand*)
{
    projectedMesh = nullptr;
}

// Returns to the state with no gesture and no chain, and reads the options again from the
// properties. The mesh pointer stays, so the tool can go on at once. Clearing backedUp means that
// a release after a reset records nothing.
void LcSimpleCreate::reset()
{
    projectedMesh = nullptr;
    buttonState = 0;
    pendingAction = 0;
    makeFaces = getBoolProperty(QStringLiteral("simpleCreate_makeFaces"));
    intersectedSplitEdge = getBoolProperty(QStringLiteral("simpleCreate_intersectedSplitEdge"));
    autoSelect = getBoolProperty(QStringLiteral("simpleCreate_autoSelect"));
    currentVertex = mirrorCurrentVertex = -1;
    hoverVertex = hoverEdge = mirrorHoverVertex = mirrorHoverEdge = -1;
    closingVertex = mirrorClosingVertex = -1;
    edgeSplit = mirrorEdgeSplit = vertexMoved = vertexDragged = false;
    backedUp = false;
}

// Linear search by squared distance, which saves the square roots; callers must square their limit
// too. On a tie the lower index wins. With no mesh or no candidate it returns -1 and leaves the
// distance infinite. Pass -1 to exclude nothing.
int LcSimpleCreate::findNearestVertex(const Point3& point, int excludedVertex,
                                      float& squaredDistance) const
{
    squaredDistance = kInfinity;
    const LcMesh* m = currentMesh();
    if (!m)
        return -1;
    int best = -1;
    for (int v = 0; v < int(m->vertices.size()); ++v) {
        if (v == excludedVertex)
            continue;
        const float d = m->vertices[size_t(v)].position.squaredDistanceTo(point);
        if (d < squaredDistance) {
            squaredDistance = d;
            best = v;
        }
    }
    return best;
}

// Chooses the vertex that a click in free space would also be joined to, so that the new vertex
// gets two edges and can close a triangle with the current vertex. Stays at -1 when face making is
// off.
void LcSimpleCreate::findClosingVertices()
{
    closingVertex = mirrorClosingVertex = -1;
    const LcMesh* m = currentMesh();
    if (!makeFaces || !m || m->vertices.empty())
        return;
    auto nearestExcluding = [&](const Point3& point) {
        int best = -1;
        float bestDistance = kInfinity;
        for (int v = 0; v < int(m->vertices.size()); ++v) {
            // The chain's own ends are left out because the click links to them anyway; without
            // this the closing edge could repeat that link. An end of -1 excludes nothing.
            if (v == currentVertex || v == mirrorCurrentVertex)
                continue;
            const float d = m->vertices[size_t(v)].position.squaredDistanceTo(point);
            if (d < bestDistance) {
                bestDistance = d;
                best = v;
            }
        }
        return best;
    };
    closingVertex = nearestExcluding(scene->hoverPoint);
    if (symmetryOn())
        mirrorClosingVertex = nearestExcluding(scene->mirroredHoverPoint);
}

// Finds the twins of the hovered vertex and edge near the mirrored hit point. Call it after the
// hover indices are set, since a side without a hovered element is skipped. A nearest element that
// is too far away is dropped, so an uneven mesh gets no false twin.
void LcSimpleCreate::findMirrorHoverElements(const Point3& mirroredHit, int excludedVertex)
{
    LcMesh* m = currentMesh();
    if (!m)
        return;
    const float tolerance = scene->getSymmetryTolerance();
    if (validVertex(hoverVertex)) {
        float d = 0.0f;
        mirrorHoverVertex = findNearestVertex(mirroredHit, excludedVertex, d);
        // The distance is squared, so the tolerance is as well: with a tolerance of 0.1, a vertex
        // 0.2 away gives 0.04 > 0.01 and is dropped.
        if (d > tolerance * tolerance)
            mirrorHoverVertex = -1;
    }
    if (validEdge(hoverEdge)) {
        mirrorHoverEdge = m->findClosestEdge(mirroredHit, kInfinity, excludedVertex);
        if (validEdge(mirrorHoverEdge)) {
            const LcMesh::Edge& own = m->edges[size_t(hoverEdge)];
            Point3 a = m->vertices[size_t(own.vertex0)].position;
            Point3 b = m->vertices[size_t(own.vertex1)].position;
            // Being close to the hit point isn't enough for an edge, as a neighbor can be just as
            // near. Both ends of the hovered edge are mirrored and compared with the candidate's
            // ends.
            const Point3 m0 = scene->mirrorPoint(a, false);
            const Point3 m1 = scene->mirrorPoint(b, false);
            const LcMesh::Edge& candidate = m->edges[size_t(mirrorHoverEdge)];
            const Point3& e0 = m->vertices[size_t(candidate.vertex0)].position;
            const Point3& e1 = m->vertices[size_t(candidate.vertex1)].position;
            const float straight = m0.squaredDistanceTo(e0) + m1.squaredDistanceTo(e1);
            // The twin may store its ends in the opposite order, so both pairings are measured and
            // the smaller sum counts.
            const float crossed = m0.squaredDistanceTo(e1) + m1.squaredDistanceTo(e0);
            // Half the sum is the mean squared error per end, and the limit is the square of twice
            // the tolerance. With a tolerance of 0.1 the limit is 0.04, so two ends that are each
            // 0.15 off (mean 0.0225) still match.
            if (std::min(straight, crossed) * 0.5f > 4.0f * tolerance * tolerance)
                mirrorHoverEdge = -1;
        } else {
            mirrorHoverEdge = -1;
        }
    }
}

// Picks where the hovered edge will be split. With a current vertex, it takes the point where the
// screen line from that vertex to the pointer crosses the edge, cast onto the reference surface.
// If that gives no hit, or there is no current vertex, it falls back to the point of the edge
// nearest to the hover point.
void LcSimpleCreate::computeSplitPoints()
{
    LcMesh* m = currentMesh();
    if (!m || !validEdge(hoverEdge))
        return;
    const LcMesh::Edge& edge = m->edges[size_t(hoverEdge)];
    if (validVertex(currentVertex)) {
        // The vertices and the pointer get the same y flip, so the crossing is computed in one
        // frame; the y is flipped back before it is unprojected.
        auto window = [&](int v) {
            const Point3 w = m->projectVertexToScreen(v, true, false);
            return Point3(w.x, float(scene->flipY(int(w.y))), 0.0f);
        };
        const Point3 c = window(currentVertex);
        const Point3 pointer(float(lastX), float(scene->flipY(lastY)), 0.0f);
        const Point3 a = window(edge.vertex0);
        const Point3 b = window(edge.vertex1);
        Point3 crossing;
        // Near-parallel lines can give an infinite or NaN crossing, and converting that to int is
        // undefined.
        if (intersectLines2D(c, pointer, a, b, crossing, false) && std::isfinite(crossing.x) &&
            std::isfinite(crossing.y)) {
            Point3 origin, direction;
            scene->unprojectScreenPoint(int(crossing.x), scene->flipY(int(crossing.y)), origin,
                                        direction);
            if (direction.squaredLength() > 0.0f)
                direction.normalize();
            LcRay ray(origin, direction);
            LcRayHit hit;
            if (scene->intersectReferenceMeshes(ray, hit, true, false, true)) {
                // Returns without a mirrored split point. The press doesn't depend on one, since
                // it mirrors the vertex it has placed.
                splitPoint = hit.point;
                return;
            }
        }
    }
    if (intersectedSplitEdge) {
        splitPoint = closestPointOnSegment(m->vertices[size_t(edge.vertex0)].position,
                                           m->vertices[size_t(edge.vertex1)].position,
                                           scene->hoverPoint);
        if (symmetryOn() && validEdge(mirrorHoverEdge)) {
            const LcMesh::Edge& mirror = m->edges[size_t(mirrorHoverEdge)];
            mirrorSplitPoint = closestPointOnSegment(m->vertices[size_t(mirror.vertex0)].position,
                                                     m->vertices[size_t(mirror.vertex1)].position,
                                                     scene->mirroredHoverPoint);
        }
    }
}

void LcSimpleCreate::mouseMoved(int x, int y, bool, bool, bool)
{
    // Repaints asked for inside the event (the tool's own, and the window's
    // for a pushed undo step) are held back: each would draw the whole scene
    // before the event returns. The viewport draws one frame after it.
    const LcDeferredFrame oneFrameAfter(interface);
    lastX = x;
    lastY = y;
    // Cleared before the early returns, so that a pointer which has left the surface keeps no
    // highlight and no target for the next press.
    hoverVertex = hoverEdge = mirrorHoverVertex = mirrorHoverEdge = -1;
    closingVertex = mirrorClosingVertex = -1;
    LcMesh* m = currentMesh();
    if (!m || navigating(interface))
        return;
    const bool symmetric = symmetryOn();

    // Targets are searched only between gestures. Control looks for vertices, Shift for edges, and
    // auto-select runs only when neither key is held.
    if (buttonState == 0 && scene->overReferenceMesh) {
        const Point3 hit = scene->hoverPoint;
        const Point3 mirrored = scene->mirroredHoverPoint;
        const bool control = interface && interface->isControlPressed();
        const bool shift = interface && interface->isShiftPressed();
        if (control && !m->vertices.empty()) {
            float d = 0.0f;
            hoverVertex = findNearestVertex(hit, -1, d);
            // The snap distance is a length: compare squares of the length.
            const float radius = scene->viewToSceneLength(scene->snapDistance, true);
            if (d > radius * radius)
                hoverVertex = -1;
            if (symmetric)
                findMirrorHoverElements(mirrored, -1);
        } else if (shift && !m->edges.empty()) {
            hoverEdge = m->findClosestEdge(hit, kInfinity, -1);
            if (symmetric)
                findMirrorHoverElements(mirrored, -1);
            if (intersectedSplitEdge && validEdge(hoverEdge))
                computeSplitPoints();
        }
        if (hoverVertex < 0 && hoverEdge < 0 && autoSelect && !control && !shift) {
            projectForPicking(m);
            float d = kInfinity;
            const int v = m->pickVertex(x, y, d, false, false);
            // A vertex goes before an edge, since the ends of an edge lie on it and could hardly
            // be picked otherwise. The edge limit is a quarter of the vertex limit: with a size of
            // 12, a vertex counts below 12 and an edge below 3.
            if (v >= 0 && scene->screenSelectPointSize > d) {
                hoverVertex = v;
            } else {
                float de = kInfinity;
                const int e = m->pickEdge(x, y, de, false, false);
                if (e >= 0 && scene->screenSelectPointSize * 0.25f > de)
                    hoverEdge = e;
            }
            if (symmetric)
                findMirrorHoverElements(mirrored, -1);
        }
        // No repaint here: the viewport asks for a frame after every pointer
        // event, and a repaint asked for inside the event draws a whole frame
        // before the next move is handled.
        findClosingVertices();
    }

    // Left drag: the current vertex (and its twin) follow the surface.
    if ((buttonState == 1 || buttonState == 2) && !m->vertices.empty() &&
        scene->overReferenceMesh && validVertex(currentVertex) &&
        !(edgeSplit && intersectedSplitEdge)) {
        // The vertex is about to move, which the test in projectForPicking can't notice.
        projectedMesh = nullptr;
        LcMesh::Vertex& v = m->vertices[size_t(currentVertex)];
        // A move that changes nothing isn't a drag, so a plain click isn't recorded as one. Once
        // set, the flag stays until the release.
        if (v.position != scene->hoverPoint || v.normal != scene->hoverNormal)
            vertexDragged = buttonState == 1 && backedUp;
        v.position = scene->hoverPoint;
        v.normal = scene->hoverNormal;
        // After a weld both indices name the same vertex, and the mirrored position would then
        // overwrite the one just set.
        if (symmetric && validVertex(mirrorCurrentVertex) && mirrorCurrentVertex != currentVertex) {
            m->vertices[size_t(mirrorCurrentVertex)].position = scene->mirroredHoverPoint;
            m->vertices[size_t(mirrorCurrentVertex)].normal = scene->mirroredHoverNormal;
        }
        m->generateRenderData();
        if (interface)
            interface->repaint();
    }

    // Middle drag: the current vertex moves, its normal stays.
    if (buttonState == 3 && scene->overReferenceMesh && !m->vertices.empty() &&
        validVertex(currentVertex)) {
        projectedMesh = nullptr;
        m->vertices[size_t(currentVertex)].position = scene->hoverPoint;
        if (symmetric && validVertex(mirrorCurrentVertex))
            m->vertices[size_t(mirrorCurrentVertex)].position = scene->mirroredHoverPoint;
        // Only this flag makes the release push an undo step, so a middle click without movement
        // leaves none.
        vertexMoved = true;
        m->generateRenderData();
        if (interface)
            interface->repaint();
    }
}

void LcSimpleCreate::joinVertices(int a, int b)
{
    // The faces are searched after each join, in the order of the joins;
    // the render data waits for the end of the gesture step that joins.
    if (LcMesh* m = currentMesh()) {
        m->addEdge(a, b, false, true);
        m->updateGeometry();
    }
}

// Applies the click in a fixed order: add or choose the current vertex and its twin, join them to
// the previous ones, split the hovered edges, then join to the closing vertices. Later steps use
// the indices that earlier ones set. pendingAction records the outcome for the release: 3 for a
// new vertex, 4 for a join, 5 for a split, and 1 when the two vertices were already linked.
void LcSimpleCreate::leftButtonPressed(int x, int y)
{
    const LcDeferredFrame oneFrameAfter(interface);
    projectedMesh = nullptr;  // the gesture may change the mesh
    if (buttonState != 0)
        return;
    lastX = x;
    lastY = y;
    edgeSplit = mirrorEdgeSplit = vertexMoved = vertexDragged = false;
    pendingAction = 0;
    backedUp = false;
    LcMesh* m = currentMesh();
    if (navigating(interface) || !m)
        return;
    // Every gesture records its own before-state, whatever it turns out to do.
    m->backupGeometry();
    backedUp = true;
    bool searchedLast = false;
    const bool symmetric = symmetryOn();
    // The hover and chain indices come from earlier events, and the mesh may have shrunk since.
    // Bad ones become -1 here, so the code below can test with a plain comparison.
    if (!validVertex(currentVertex))
        currentVertex = -1;
    if (!validVertex(mirrorCurrentVertex))
        mirrorCurrentVertex = -1;
    if (!validVertex(hoverVertex))
        hoverVertex = -1;
    if (!validEdge(hoverEdge))
        hoverEdge = -1;
    if (!validVertex(mirrorHoverVertex))
        mirrorHoverVertex = -1;
    if (!validEdge(mirrorHoverEdge))
        mirrorHoverEdge = -1;
    if (!validVertex(closingVertex))
        closingVertex = -1;
    if (!validVertex(mirrorClosingVertex))
        mirrorClosingVertex = -1;

    // An edge found by auto-select has no split point yet, and the pointer position may be newer
    // than the last one computed.
    if (intersectedSplitEdge && hoverEdge >= 0)
        computeSplitPoints();

    if (scene->overReferenceMesh) {
        const Point3 hit = scene->hoverPoint;
        const Point3 normal = scene->hoverNormal;
        const Point3 mirrored = scene->mirroredHoverPoint;
        const Point3 mirroredNormal = scene->mirroredHoverNormal;
        const bool zeroSnapped = hitZeroSnapped();
        // Joins are collected first and made only once the vertices of both sides exist.
        std::vector<std::pair<int, int>> pairs;

        if (hoverVertex < 0) {
            const bool splitAtPoint = intersectedSplitEdge && hoverEdge >= 0;
            if (splitAtPoint) {
                m->addVertex(splitPoint, normal, false);
                const int added = int(m->vertices.size()) - 1;
                m->snapVertexToReference(added, true, true);
                Point3 placed = m->vertices[size_t(added)].position;
                // Snapping may have moved the vertex off the split point, so the twin's place is
                // taken from where the vertex ended up.
                mirrorSplitPoint = scene->mirrorPoint(placed, false);
            } else {
                m->addVertex(hit, normal, false);
            }
            const int added = int(m->vertices.size()) - 1;
            // No join when the current vertex is an end of the hovered edge, because the split
            // links them. If edge 2-5 is split by new vertex 9 while 2 is current, the split
            // yields 2-9 and 9-5, and a join would add 2-9 again.
            if (currentVertex >= 0 && m->findEdge(currentVertex, added) < 0 &&
                (hoverEdge < 0 || (!m->edgeHasVertex(currentVertex, hoverEdge) &&
                                   !m->edgeHasVertex(added, hoverEdge))))
                pairs.emplace_back(currentVertex, added);
            currentVertex = added;
            if (symmetric) {
                int twin = -1;
                if (!zeroSnapped) {
                    m->addVertex(splitAtPoint ? mirrorSplitPoint : mirrored, mirroredNormal, false);
                    twin = int(m->vertices.size()) - 1;
                    m->conformToReference(twin);
                } else {
                    // The vertex goes onto the symmetry plane, yet its twin is still added
                    // separately. A drag can pull the pair apart again, and the release welds them
                    // only if the hover point is still snapped then.
                    m->vertices[size_t(currentVertex)].position =
                        scene->projectOntoSymmetryPlane(hit);
                    m->conformToReference(currentVertex);
                    m->addVertex(mirrored, mirroredNormal, false);
                    twin = int(m->vertices.size()) - 1;
                }
                if (mirrorCurrentVertex >= 0 && m->findEdge(mirrorCurrentVertex, twin) < 0 &&
                    (mirrorHoverEdge < 0 || (!m->edgeHasVertex(mirrorCurrentVertex, mirrorHoverEdge) &&
                                             !m->edgeHasVertex(twin, mirrorHoverEdge))))
                    pairs.emplace_back(mirrorCurrentVertex, twin);
                mirrorCurrentVertex = twin;
            }
            pendingAction = 3;
        } else if (hoverVertex != currentVertex) {
            // With no current vertex, the click only picks the start of a chain: the mesh stays as
            // it is and pendingAction stays 0, so no undo step follows.
            if (currentVertex >= 0) {
                if (m->findEdge(currentVertex, hoverVertex) < 0) {
                    pairs.emplace_back(currentVertex, hoverVertex);
                    pendingAction = 4;
                } else {
                    pendingAction = 1;
                }
            }
            currentVertex = hoverVertex;
            if (symmetric) {
                if (mirrorCurrentVertex >= 0 && mirrorHoverVertex >= 0 &&
                    mirrorCurrentVertex != mirrorHoverVertex &&
                    m->findEdge(mirrorCurrentVertex, mirrorHoverVertex) < 0) {
                    pairs.emplace_back(mirrorCurrentVertex, mirrorHoverVertex);
                    pendingAction = 4;
                }
                // Taken over even when it is -1, which ends the mirrored chain. Keeping the old
                // twin would link the next click to a vertex that no longer mirrors the current
                // one.
                mirrorCurrentVertex = mirrorHoverVertex;
            }
        }

        for (const auto& pair : pairs)
            joinVertices(pair.first, pair.second);
        // A join's face search leaves no vertex flagged and no inner face:
        // the search below is needed only for what comes after the joins.
        searchedLast = !pairs.empty();

        // The first split can renumber edges, so the mirrored edge is found again by its mark. Old
        // marks have to go first, or firstMarkedEdge could return another edge.
        m->clearEdgeMarks();
        if (symmetric && validEdge(mirrorHoverEdge))
            m->edges[size_t(mirrorHoverEdge)].mark = 1;

        // A vertex that is already an end of the edge can't split it.
        if (validEdge(hoverEdge) && validVertex(currentVertex) &&
            !m->edgeHasVertex(currentVertex, hoverEdge)) {
            m->splitEdgeWithVertex(hoverEdge, currentVertex);
            searchedLast = false;
            // An edge that crosses the symmetry plane can be its own mirror image; it is split
            // once, not twice.
            if (symmetric && mirrorHoverEdge >= 0 && validVertex(mirrorCurrentVertex) &&
                mirrorHoverEdge != hoverEdge) {
                mirrorHoverEdge = m->firstMarkedEdge();
                if (validEdge(mirrorHoverEdge) &&
                    !m->edgeHasVertex(mirrorCurrentVertex, mirrorHoverEdge)) {
                    m->splitEdgeWithVertex(mirrorHoverEdge, mirrorCurrentVertex);
                    mirrorEdgeSplit = true;
                }
            }
            edgeSplit = true;
            pendingAction = 5;
        }

        // Only a click in free space closes a face. A click on a vertex or an edge has already
        // made its connection.
        if (hoverEdge < 0 && hoverVertex < 0 && validVertex(currentVertex) && !edgeSplit &&
            makeFaces) {
            if (validVertex(closingVertex) && closingVertex != currentVertex) {
                joinVertices(currentVertex, closingVertex);
                // The join's own search has cleared the flags, so both ends are flagged again and
                // searchedLast is dropped, which makes the search at the end of the press visit
                // them.
                m->invalidateVertex(currentVertex);
                m->invalidateVertex(closingVertex);
                searchedLast = false;
            }
            if (symmetric && mirrorHoverEdge < 0 && mirrorHoverVertex < 0 &&
                validVertex(mirrorCurrentVertex) && validVertex(mirrorClosingVertex) &&
                mirrorClosingVertex != mirrorCurrentVertex) {
                joinVertices(mirrorCurrentVertex, mirrorClosingVertex);
                m->invalidateVertex(mirrorCurrentVertex);
                m->invalidateVertex(mirrorClosingVertex);
                searchedLast = false;
            }
        }
    }

    // Set even when the pointer is off the surface, so a drag that enters it later still moves the
    // current vertex.
    buttonState = 1;
    if (!searchedLast)
        m->updateGeometry();
    m->generateRenderData();
    // Such a split is finished within the press: the undo step is pushed at once and no drag
    // follows. The real button release then finds backedUp false and records nothing.
    if (intersectedSplitEdge && edgeSplit)
        leftButtonReleased(x, y);
    if (interface)
        interface->repaint();
}

// Returns true only if it changed the mesh, so the caller knows whether to rebuild. It needs two
// separate valid vertices and a hover point that snaps to the symmetry plane at this moment.
bool LcSimpleCreate::mergeZeroSnappedTwin()
{
    LcMesh* m = currentMesh();
    if (!m || !symmetryOn() || !validVertex(currentVertex) || !validVertex(mirrorCurrentVertex) ||
        currentVertex == mirrorCurrentVertex || !hitZeroSnapped())
        return false;
    // The twin is welded into the current vertex and the survivor takes the
    // twin's place on the plane. The survivor's index drops by one when the
    // twin had the lower index.
    const int twin = mirrorCurrentVertex;
    // With current 9 and twin 4, removing 4 shifts the survivor to 8. In the usual case of current
    // 8 and twin 9, it stays 8.
    const int survivor = currentVertex > twin ? currentVertex - 1 : currentVertex;
    m->mergeVertices(twin, currentVertex, 1, true);
    // Both sides of the chain now share one vertex, so the next click links its new vertex and its
    // new twin to it.
    currentVertex = mirrorCurrentVertex = survivor;
    return true;
}

// Closes the gesture begun by the press. It needs the backup and either an action or a drag; a
// press that only picked a vertex pushes nothing.
void LcSimpleCreate::leftButtonReleased(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    projectedMesh = nullptr;  // the gesture may change the mesh
    buttonState = 0;
    LcMesh* m = currentMesh();
    if (m && backedUp && (pendingAction != 0 || vertexDragged)) {
        // Recorded also when the pointer left the surface or the camera is
        // being navigated: the press changed the mesh and took the backup.
        if (pendingAction == 3 || pendingAction == 4 || pendingAction == 5 || vertexDragged) {
            // The press left the faces searched and the render data built:
            // only a weld or a drag since then changes what they hold.
            if (mergeZeroSnappedTwin() || vertexDragged) {
                // The weld comes first in the condition because it has to be tried after a drag
                // too; with the drag flag in front, it would be skipped. The rebuild must be done
                // before the undo step is pushed.
                m->updateGeometry();
                m->generateRenderData();
            }
        }
        switch (pendingAction) {
        case 3: m->pushUndoCommand(QStringLiteral("Create Vertex")); break;
        case 4: m->pushUndoCommand(QStringLiteral("Connect Vertices")); break;
        case 5: m->pushUndoCommand(QStringLiteral("Split Edge")); break;
        // Reached by action 1, where the vertices were already linked, and by a drag with no
        // action. Only a drag has something to record. A drag after a create, join or split goes
        // into that step.
        default:
            if (vertexDragged)
                m->pushUndoCommand(QStringLiteral("Move Vertex"));
            break;
        }
        // The backup is used up, so a second release can't push it again.
        backedUp = false;
    }
    pendingAction = 0;
    vertexDragged = false;
    if (interface)
        interface->repaint();
}

void LcSimpleCreate::middleButtonPressed(int, int)
{
    projectedMesh = nullptr;  // the gesture may change the mesh
    if (buttonState != 0)
        return;
    vertexMoved = false;
    pendingAction = 0;
    LcMesh* m = currentMesh();
    if (m && !navigating(interface) && scene->overReferenceMesh) {
        buttonState = 3;
        // Taken before the first move, so that the undo step returns to the position at the press.
        m->backupGeometry();
        pendingAction = 2;
    }
}

void LcSimpleCreate::middleButtonReleased(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    projectedMesh = nullptr;  // the gesture may change the mesh
    const bool wasMoving = buttonState == 3;
    buttonState = 0;
    LcMesh* m = currentMesh();
    if (m && wasMoving && vertexMoved) {
        // The weld belongs to the same undo step as the move, so it has to come before the push.
        mergeZeroSnappedTwin();
        m->pushUndoCommand(QStringLiteral("Move Vertex"));
        m->generateRenderData();
    }
    vertexMoved = false;
    pendingAction = 0;
    if (interface)
        interface->repaint();
}

// Drops the chain unless the camera is being navigated, in which case the current vertex is kept
// for the next click.
void LcSimpleCreate::rightButtonPressed(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    projectedMesh = nullptr;  // the gesture may change the mesh
    if (buttonState != 0)
        return;
    vertexMoved = false;
    if (!navigating(interface)) {
        reset();
        if (interface)
            interface->repaint();
    }
    // Must come after reset, which sets the state to 0. While it is 2, presses of the other
    // buttons are ignored.
    buttonState = 2;
    pendingAction = 0;
}

// A right click outside camera navigation leaves this tool for the SimpleEdit tool. The state is
// cleared first, so no half-finished gesture stays behind.
void LcSimpleCreate::rightButtonReleased(int, int)
{
    projectedMesh = nullptr;  // the gesture may change the mesh
    buttonState = 0;
    if (!navigating(interface) && interface)
        interface->selectTool(QStringLiteral("SimpleEdit"));
}

// Shows what the next click would do: hovered elements in the highlight color, the edges to come
// as white lines, and the ends of the chain as white points. It only reads the indices set by the
// mouse handlers.
void LcSimpleCreate::draw(int pass)
{
    LcMesh* m = currentMesh();
    if (pass != 5 || !m || m->hasBusyFeature() || !prepareGL())
        return;
    const bool symmetric = symmetryOn();
    // One pixel more than the mesh's own size, so the highlight covers the normal marker instead
    // of hiding in it.
    auto vertexSize = [&](int v) {
        return (m->vertices[size_t(v)].border ? m->borderVertexSize : m->vertexSize) + 1.0f;
    };
    auto edgeWidth = [&](int e) {
        return (m->edges[size_t(e)].border ? m->borderEdgeWidth : m->edgeWidth) + 1.0f;
    };
    auto position = [&](int v) -> const Point3& { return m->vertices[size_t(v)].position; };

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
    // Depth is ignored so the hints show through the surface. It also means that what is drawn
    // later lies on top.
    glDepthFunc(GL_ALWAYS);
    scene->releaseShaderProgram();
    const QColor highlight = scene->highlightColor;
    auto point = [&](int v, bool white) {
        if (white)
            glColor3f(1.0f, 1.0f, 1.0f);
        else
            glColor3f(highlight.redF(), highlight.greenF(), highlight.blueF());
        glPointSize(vertexSize(v));
        glBegin(GL_POINTS);
        glVertexPoint(position(v));
        glEnd();
    };
    auto line = [&](const Point3& a, const Point3& b) {
        glBegin(GL_LINES);
        glVertexPoint(a);
        glVertexPoint(b);
        glEnd();
    };

    if (validVertex(hoverVertex))
        point(hoverVertex, false);
    if (symmetric && validVertex(mirrorHoverVertex))
        point(mirrorHoverVertex, false);
    // Without symmetry the second entry is -1, which validEdge rejects.
    for (int e : {hoverEdge, symmetric ? mirrorHoverEdge : -1}) {
        if (!validEdge(e))
            continue;
        glColor3f(highlight.redF(), highlight.greenF(), highlight.blueF());
        glLineWidth(edgeWidth(e));
        line(position(m->edges[size_t(e)].vertex0), position(m->edges[size_t(e)].vertex1));
    }
    glColor3f(1.0f, 1.0f, 1.0f);
    glLineWidth(m->highlightLineWidth);
    // These lines form the two new sides of the triangle, from the hover point to the current and
    // the closing vertex. During a drag the closing index is -1, so they disappear.
    if (validVertex(closingVertex) && scene->overReferenceMesh) {
        if (validVertex(currentVertex))
            line(scene->hoverPoint, position(currentVertex));
        line(scene->hoverPoint, position(closingVertex));
        if (symmetric && validVertex(mirrorClosingVertex)) {
            line(scene->mirroredHoverPoint, position(mirrorClosingVertex));
            if (validVertex(mirrorCurrentVertex))
                line(scene->mirroredHoverPoint, position(mirrorCurrentVertex));
        }
    }
    if (validVertex(hoverVertex) && validVertex(currentVertex))
        line(position(hoverVertex), position(currentVertex));
    if (symmetric && validVertex(mirrorHoverVertex) && validVertex(mirrorCurrentVertex))
        line(position(mirrorHoverVertex), position(mirrorCurrentVertex));
    if (!validVertex(hoverVertex) && validVertex(currentVertex) && validEdge(hoverEdge))
        line(position(currentVertex), scene->hoverPoint);
    // Drawn last so that the chain's ends stay visible over the lines that meet there.
    if (validVertex(currentVertex))
        point(currentVertex, true);
    if (symmetric && validVertex(mirrorCurrentVertex))
        point(mirrorCurrentVertex, true);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glPopAttrib();
}
