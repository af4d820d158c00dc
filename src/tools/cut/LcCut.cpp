/*
 * Cuts a line of new edges into a mesh. Pointer moves pick the vertex or edge under the cursor,
 * and a press or a freehand stroke adds it to a path. When a clicked point shares no face with the
 * one before it, a plane through both yields the edges crossed between them, and a shortest path
 * search chains these into the path. Applying the path splits its edges and joins consecutive
 * points. With symmetry on, a second path is built and applied from the mirrored hover point.
 * Paths hold plain mesh indices, so they are dropped after a cut.
 */
#include "tools/cut/LcCut.h"

#include "common/LcParallel.h"
#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshFaceLookup.h"
#include "scene/LcScene.h"
#include "tools/common/LcScreenStroke.h"
#include "tools/common/LcVertexPathSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Stands for "nothing found yet" in the nearest searches and for "no depth limit" in
// pickNearestEdge, which skips its depth test when it gets this value.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Without an interface the camera counts as still, so the pointer handlers go on working.
bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

// Where the segment a-b meets the plane; only inside the segment.
bool segmentPlane(const Point3& a, const Point3& b, const Point3& planePoint,
                  const Point3& planeNormal, Point3& crossing)
{
    // Distances to the plane, signed by side and scaled by the length of the normal; the scale
    // cancels in the quotient below, so the normal need not have unit length. With da = 3 and db =
    // -1 the crossing lies 3 / 4 of the way from a to b. An end exactly in the plane has distance
    // 0 and passes the side test.
    const float da = (a - planePoint).dot(planeNormal);
    const float db = (b - planePoint).dot(planeNormal);
    if ((da > 0.0f && db > 0.0f) || (da < 0.0f && db < 0.0f))
        return false;
    // After the side test two finite distances are opposite in sign or include a zero, so their
    // difference is zero only when both ends lie in the plane.
    const float denominator = da - db;
    if (denominator == 0.0f)
        return false;  // in the plane, or no plane at all
    crossing = a + (b - a) * (da / denominator);
    // A NaN in the plane or the ends passes both comparisons above, since comparing with NaN is
    // false; this check is what turns it down.
    return std::isfinite(crossing.x) && std::isfinite(crossing.y) && std::isfinite(crossing.z);
}

// The second loop bound keeps the read within four side slots whatever count says; faceHasCorner
// does the same for the corners.
bool faceHasSide(const LcMesh::Face& face, int edge)
{
    for (int s = 0; s < face.count && s < 4; ++s)
        if (face.edges[s] == edge)
            return true;
    return false;
}

bool faceHasCorner(const LcMesh::Face& face, int vertex)
{
    for (int s = 0; s < face.count && s < 4; ++s)
        if (face.vertices[s] == vertex)
            return true;
    return false;
}

// The index alone is ambiguous, as vertex 7 and edge 7 are different elements. The closing flag is
// left out of the comparison, so a closing record equals the first point it repeats.
bool sameElement(const LcCut::CutPoint& a, const LcCut::CutPoint& b)
{
    return a.index == b.index && a.onVertex == b.onVertex;
}

}  // namespace

LcCut::LcCut(const QString& id, const QString& displayName, LcConnection* connection,
             QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    // Mode 1 builds the path click by click, mode 0 from a freehand stroke. The widgets go into
    // the properties first because readOptions takes its switches from there.
    mode = 1;
    readWidgetsIntoProperties();
    readOptions();
}

LcCut::~LcCut() = default;

// Gives the mesh the tool may work on, or null, on which the pointer handlers and picks do
// nothing. Ask again in each handler instead of keeping the result. Helpers that use the mesh
// member directly, such as mirrorEdgeFor and candidatePosition, rely on their caller having asked
// here first.
LcMesh* LcCut::currentMesh() const
{
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    // A mesh deleted under the tool is no longer in the scene's list.
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

bool LcCut::symmetryOn() const
{
    return scene && scene->symmetry;
}

// Rereads the three switches and also throws away the pending path, the stroke, the crossings and
// the hover state, so a call in the middle of an edit loses the user's points. The mode and the
// mesh stay. As the button state goes back to 0, a button still held no longer drags or samples.
void LcCut::readOptions()
{
    path.clear();
    mirrorPath.clear();
    stroke.clear();
    mirrorStroke.clear();
    crossings.clear();
    closed = false;
    hoverEdgeDistance = kInfinity;
    exactSegment = false;
    // An index of -1 means the segment has no start point; computeCrossings then excludes no edge
    // on its account.
    planeLastIndex[0] = planeLastIndex[1] = -1;
    hoverVertex = hoverEdge = mirrorHoverVertex = mirrorHoverEdge = -1;
    quads = getBoolProperty(QStringLiteral("cut_quads"));
    relax = getBoolProperty(QStringLiteral("cut_relax"));
    xRay = getBoolProperty(QStringLiteral("cut_xRay"));
    buttonState = 0;
}

// --- Panel ---------------------------------------------------------------------

void LcCut::onButtonClicked(const QString& name)
{
    runAction(name);
    if (interface)
        interface->repaint();
}

// Common end of the panel buttons, the keys and the pointer releases. It does not ask for a
// repaint, because only the panel needs one and onButtonClicked does it.
void LcCut::runAction(const QString& name)
{
    if (name == QLatin1String("cut_reset")) {
        readOptions();
    } else if (name == QLatin1String("cut_undo")) {
        // Undo takes back one record, not one press: a press that ran across several faces added a
        // record for each crossed edge and needs as many undos. The mirror path gives up one
        // record along with it.
        if (!path.empty()) {
            path.pop_back();
            if (symmetryOn() && !mirrorPath.empty())
                mirrorPath.pop_back();
        }
        // The closing record is the last one of a closed path, so taking it off opens the path for
        // further points.
        closed = false;
    } else if (name == QLatin1String("cut_cut")) {
        cut();
    }
}

void LcCut::onBoolChanged(const QString& name, bool value)
{
    // The two mode buttons are exclusive: only the one switched on speaks,
    // so one click never resets the tool twice or leaves the wrong mode.
    if (name == QLatin1String("cut_lines")) {
        if (value) {
            mode = 1;
            reset();
            readOptions();
        }
    } else if (name == QLatin1String("cut_freeHand")) {
        if (value) {
            mode = 0;
            reset();
            readOptions();
        }
    } else if (name == QLatin1String("cut_quads")) {
        // The switches for quads and relaxing are read when the cut is applied, so changing them
        // keeps the pending path and affects all of it.
        quads = value;
    } else if (name == QLatin1String("cut_relax")) {
        relax = value;
    } else if (name == QLatin1String("cut_xRay")) {
        xRay = value;
    }
    if (interface)
        interface->repaint();
}

void LcCut::activated()
{
    // An object of another class gives null here, and currentMesh then keeps every handler idle.
    mesh = dynamic_cast<LcMesh*>(object);
    readOptions();
    reset();
    if (interface)
        interface->repaint();
}

void LcCut::deactivated()
{
    reset();
    readOptions();
    mesh = nullptr;
}

// The keys act as the panel's buttons; the frame after a key comes from the
// extension manager, which repaints after every key press.
void LcCut::deletePressed()
{
    runAction(QStringLiteral("cut_undo"));
}

void LcCut::escapePressed()
{
    runAction(QStringLiteral("cut_reset"));
}

void LcCut::returnPressed()
{
    runAction(QStringLiteral("cut_cut"));
}

// Forgets only the held button; the pending path is cleared by readOptions, which is why the
// callers use both.
void LcCut::reset()
{
    buttonState = 0;
}

// cut() pushes its own undo step only after both paths have been applied, so a clear that arrives
// during that push costs nothing.
void LcCut::undoStackChanged(bool)
{
    // The pending path names edges and vertices of the mesh as it was.
    if (!path.empty() || !mirrorPath.empty() || !stroke.empty())
        readOptions();
}

void LcCut::preferenceChanged(const QString& name)
{
    // The mirror path exists only for points added while symmetry was on, so after a switch the
    // two paths would no longer belong together; both start afresh.
    if (name == QLatin1String("symmetry"))
        readOptions();
    if (interface)
        interface->repaint();
}

// --- Pointer -----------------------------------------------------------------
// The pointer handlers only change the tool's state and the mesh: the
// viewport asks for one frame after every pointer event, and a repaint asked
// for here would draw a whole frame inside the event (seconds for a
// software-rendered frame of a large scan).

void LcCut::leftButtonPressed(int x, int y)
{
    LcMesh* m = currentMesh();
    if (m && !navigating(interface) && scene->overReferenceMesh) {
        const Point3 hit = scene->hoverPoint;
        const Point3 normal = scene->hoverNormal;
        if (mode == 1) {
            const bool segment = !path.empty();
            // A copy, not a reference: adding the point can reallocate the path, and the retry for
            // the mirror point still needs the old end as the start of its segment.
            const Point3 last = segment ? path.back().position : Point3();
            // The plane comes before the points because addCutPoint reads the crossings it leaves
            // behind. The first point of a path has no segment and so no plane.
            if (segment)
                buildCuttingPlane(x, y, hit, last, true);
            if (!closed) {
                // Where the exact plane finds no chain, the pixel plane may.
                auto add = [&](const Point3& p, const Point3& n, int vertex, int edge,
                               std::vector<CutPoint>& target) {
                    // There is nothing to retry when the point was added, when no segment exists,
                    // or when the pixel plane was already in use. The rebuild clears exactSegment,
                    // so if the main point needed it, the mirror point starts from the pixel
                    // plane's crossings and does not rebuild them again.
                    if (addCutPoint(p, n, vertex, edge, target, true, false) || !segment || !exactSegment)
                        return;
                    buildCuttingPlane(x, y, hit, last, false);
                    addCutPoint(p, n, vertex, edge, target, true, false);
                };
                add(hit, normal, hoverVertex, hoverEdge, path);
                if (symmetryOn())
                    add(scene->mirroredHoverPoint, scene->mirroredHoverNormal, mirrorHoverVertex,
                        mirrorHoverEdge, mirrorPath);
            }
        } else if (!closed && (hoverEdge >= 0 || !stroke.empty())) {
            // A stroke can begin only on a picked edge; once it has begun, samples between edges
            // are taken too.
            sampleFreeHand(hit, normal);
        }
    }
    // Button codes are 0 for none, 1 for left, 2 for right and 3 for middle. The code is set even
    // when the press hit nothing, and last, so that mouseMoved treats what follows as a drag.
    buttonState = 1;
}

void LcCut::leftButtonReleased(int, int)
{
    // A freehand stroke is applied as soon as the button comes up, whereas a clicked path waits
    // for the right button, the key or the panel.
    if (mode == 0 && buttonState == 1 && !navigating(interface) && currentMesh()) {
        if (symmetryOn()) {
            // Each mirror point lies exactly opposite its main point.
            for (const CutPoint& point : path) {
                // While the stroke is drawn, a main point can still slide along its edge but its
                // mirror record does not follow. The pairs are therefore matched here by edge
                // index and the mirror record is moved, just before the cut. Points without a
                // mirror edge, closing records among them, are passed over.
                if (point.mirrorEdge < 0)
                    continue;
                for (CutPoint& mirror : mirrorPath) {
                    if (mirror.onVertex || mirror.index != point.mirrorEdge)
                        continue;
                    Point3 p = point.position;
                    mirror.position = scene->mirrorPoint(p, false);
                    mirror.normal = scene->mirrorVector(point.normal);
                    break;
                }
            }
        }
        runAction(QStringLiteral("cut_cut"));
    }
    buttonState = 0;
}

// In mode 1 a drag with the middle button slides the last point without adding one, while a left
// press first adds a point and then slides it.
void LcCut::middleButtonPressed(int, int)
{
    buttonState = 3;
}

void LcCut::middleButtonReleased(int, int)
{
    buttonState = 0;
}

void LcCut::rightButtonPressed(int, int)
{
    buttonState = 2;
}

// In mode 1 the right button finishes the path: its release applies the cut, unless the camera is
// being moved.
void LcCut::rightButtonReleased(int, int)
{
    buttonState = 0;
    if (!navigating(interface) && mode == 1)
        runAction(QStringLiteral("cut_cut"));
}

void LcCut::mouseMoved(int, int, bool, bool, bool)
{
    // The picks are cleared before any early return, so a press after the pointer has left the
    // surface finds no stale element to add.
    hoverVertex = hoverEdge = mirrorHoverVertex = mirrorHoverEdge = -1;
    LcMesh* m = currentMesh();
    if (!m || navigating(interface) || !scene->overReferenceMesh)
        return;
    const Point3 hit = scene->hoverPoint;
    const Point3 normal = scene->hoverNormal;
    if (mode == 0) {
        if (buttonState == 0) {
            pickFreeHandEdge(hit);
        } else if (buttonState == 1) {
            pickFreeHandEdge(hit);
            if (!closed && !stroke.empty())
                sampleFreeHand(hit, normal);
        }
    } else {
        if (buttonState == 0) {
            pickUnderCursor(hit);
            if (symmetryOn())
                pickMirrorUnderCursor(scene->mirroredHoverPoint);
        } else if (buttonState == 1 || buttonState == 3) {
            // During a drag no new element is picked; the last point follows the pointer along the
            // edge it already lies on.
            updateLastPoint(hit, path);
            if (symmetryOn() && !mirrorPath.empty())
                updateLastPoint(scene->mirroredHoverPoint, mirrorPath);
        }
    }
}

// --- Picks ---------------------------------------------------------------------

int LcCut::pickNearestEdge(LcMesh& m, LcScene& scene, int x, int y, bool xRay,
                           float& squaredDistance, float maxDepth)
{
    // Finds the edge nearest to a pixel, with the distance in squared pixels; when nothing
    // qualifies, the result is -1 and the distance stays infinite.
    squaredDistance = kInfinity;
    if (m.edges.empty())
        return -1;
    m.projectVerticesToScreen(true, false);
    Point3 origin, direction;
    scene.unprojectScreenPoint(x, y, origin, direction);
    const size_t vertexCount = m.vertices.size();
    int best = -1;
    for (size_t e = 0; e < m.edges.size(); ++e) {
        const LcMesh::Edge& edge = m.edges[e];
        // Edges without a face, or with an end outside the vertex array, cannot carry a cut point
        // and are passed over.
        if (edge.faces.empty() || edge.vertex0 < 0 || edge.vertex1 < 0 ||
            size_t(edge.vertex0) >= vertexCount || size_t(edge.vertex1) >= vertexCount)
            continue;
        const LcMesh::Vertex& a = m.vertices[size_t(edge.vertex0)];
        const LcMesh::Vertex& b = m.vertices[size_t(edge.vertex1)];
        if (a.windowPosition[2] < 0.0f || b.windowPosition[2] < 0.0f)
            continue;
        // A normal that points along the view direction faces away from the camera. One such end
        // is enough to drop the edge, unless xRay lets edges on the far side through.
        if (!xRay && (a.normal.dot(direction) > 0.0f || b.normal.dot(direction) > 0.0f))
            continue;
        // Ends are cut to whole pixels like the pointer itself. An edge whose two ends fall into
        // the same pixel then has no length and is skipped below, which also keeps the division
        // from dividing by zero.
        const float ax = std::trunc(a.windowPosition[0]), ay = std::trunc(a.windowPosition[1]);
        const float bx = std::trunc(b.windowPosition[0]), by = std::trunc(b.windowPosition[1]);
        const float sx = bx - ax, sy = by - ay;
        const float length2 = sx * sx + sy * sy;
        if (!(length2 > 0.0f))
            continue;
        // Foot of the pointer on the edge, as a fraction of its length. For ends (10, 10) and (20,
        // 10) and the pointer at (14, 13), t = 40 / 100 = 0.4, the foot is (14, 10) and the
        // squared distance 9. A foot outside the edge drops it; it is not moved to the nearer end.
        const float t = ((float(x) - ax) * sx + (float(y) - ay) * sy) / length2;
        if (t < 0.0f || t > 1.0f)
            continue;
        const float fx = ax + sx * t - float(x), fy = ay + sy * t - float(y);
        const float d = fx * fx + fy * fy;
        // Depth is worked out only for an edge that would win. One that is too deep is skipped
        // before the best distance changes, so a farther edge on the visible surface can still be
        // chosen.
        if (d < squaredDistance && maxDepth < kInfinity) {
            const float da = (a.position - origin).dot(direction);
            const float db = (b.position - origin).dot(direction);
            if (da + (db - da) * t > maxDepth)
                continue;
        }
        // The strict comparison leaves the lowest index in place when two edges are equally near.
        if (d < squaredDistance) {
            squaredDistance = d;
            best = int(e);
        }
    }
    return best;
}

float LcCut::visibleDepthLimit(const Point3& hit, int x, int y)
{
    // Elements facing the camera on another sheet behind the surface (the
    // far side of an ear, a fold seen edge-on) can lie nearer the pointer
    // on the screen than the ones under it; no path joins them to the
    // visible part. A few pixels' depth beyond the surface keeps the
    // elements a grazing view sees just beside the pointer.
    Point3 origin, direction, origin2, direction2;
    scene->unprojectScreenPoint(x, y, origin, direction);
    scene->unprojectScreenPoint(x + 1, y, origin2, direction2);
    const float depth = (hit - origin).dot(direction);
    // Size of one pixel at the depth of the surface point, taken as the gap between the rays of
    // two neighbouring pixels there. At depth 100 with a gap of 0.05 the limit is 100 + 32 * 0.05
    // = 101.6. If the gap is zero or the limit not finite, the result is infinite and no element
    // is dropped for its depth.
    const float pixel = (origin2 + direction2 * depth).distanceTo(origin + direction * depth);
    const float limit = depth + 32.0f * pixel;
    return std::isfinite(limit) && pixel > 0.0f ? limit : kInfinity;
}

void LcCut::pickUnderCursor(const Point3& hit)
{
    hoverVertex = hoverEdge = -1;
    LcMesh* m = currentMesh();
    if (!m || m->vertices.empty())
        return;
    m->projectVerticesToScreen(true, false);
    // The pixel is that of the surface point, not of the mouse event, so the pick is made at the
    // same spot from which the depth limit is measured.
    const Point3 window = m->worldToScreen(hit, true, false);
    const int px = int(window.x), py = int(window.y);
    Point3 origin, direction;
    scene->unprojectScreenPoint(px, py, origin, direction);
    const float maxDepth = visibleDepthLimit(hit, px, py);
    float best = kInfinity;
    int bestVertex = -1;
    for (size_t v = 0; v < m->vertices.size(); ++v) {
        const LcMesh::Vertex& vertex = m->vertices[v];
        if (vertex.windowPosition[2] < 0.0f || vertex.faces.empty() ||
            vertex.normal.dot(direction) > 0.0f || (vertex.position - origin).dot(direction) > maxDepth)
            continue;
        const float dx = vertex.windowPosition[0] - float(px);
        const float dy = vertex.windowPosition[1] - float(py);
        const float d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            bestVertex = int(v);
        }
    }
    // Vertices go first, and an edge is looked for only when none is near enough, so at most one
    // of the two hover indices is set. Distances are squared pixels: with a point size of 100 a
    // vertex is taken within 10 pixels and an edge within 5.
    if (bestVertex >= 0 && best < scene->screenSelectPointSize) {
        hoverVertex = bestVertex;
        return;
    }
    float d = kInfinity;
    const int edge = pickNearestEdge(*m, *scene, px, py, false, d, maxDepth);
    if (edge >= 0 && d < 0.25f * scene->screenSelectPointSize)
        hoverEdge = edge;
}

int LcCut::mirrorEdgeFor(int edge, const Point3& mirroredHit) const
{
    const LcMesh* m = mesh;
    const float tolerance = scene->getSymmetryTolerance();
    // The closest edge is searched without a radius, so some edge nearly always comes back;
    // whether it really is the mirror image is decided by comparing the ends below.
    const int candidate = m->findClosestEdge(mirroredHit, kInfinity, -1);
    if (candidate < 0 || edge < 0)
        return -1;
    Point3 a0 = m->vertices[size_t(m->edges[size_t(edge)].vertex0)].position;
    Point3 a1 = m->vertices[size_t(m->edges[size_t(edge)].vertex1)].position;
    a0 = scene->mirrorPoint(a0, false);
    a1 = scene->mirrorPoint(a1, false);
    const Point3& b0 = m->vertices[size_t(m->edges[size_t(candidate)].vertex0)].position;
    const Point3& b1 = m->vertices[size_t(m->edges[size_t(candidate)].vertex1)].position;
    // The two edges may store their ends in opposite order, so both pairings are summed and the
    // better one counts.
    const float s = std::min(a0.squaredDistanceTo(b0) + a1.squaredDistanceTo(b1),
                             a0.squaredDistanceTo(b1) + a1.squaredDistanceTo(b0));
    // Half the sum is the mean squared distance per end, which may reach the square of twice the
    // tolerance. With a tolerance of 0.01 the limit is 0.0004, met when both ends are 0.02 away.
    if (s / 2.0f > 4.0f * tolerance * tolerance)
        return -1;
    return candidate;
}

void LcCut::pickMirrorUnderCursor(const Point3& mirroredHit)
{
    mirrorHoverVertex = mirrorHoverEdge = -1;
    LcMesh* m = currentMesh();
    if (!m)
        return;
    const float tolerance = scene->getSymmetryTolerance();
    if (hoverVertex >= 0) {
        float best = kInfinity;
        int bestVertex = -1;
        for (size_t v = 0; v < m->vertices.size(); ++v) {
            const float d = m->vertices[v].position.squaredDistanceTo(mirroredHit);
            if (d < best) {
                best = d;
                bestVertex = int(v);
            }
        }
        // Equality passes, so a tolerance of zero still accepts a vertex lying exactly on the
        // mirrored point.
        if (bestVertex >= 0 && !(best > tolerance * tolerance))
            mirrorHoverVertex = bestVertex;
    }
    if (hoverEdge >= 0)
        mirrorHoverEdge = mirrorEdgeFor(hoverEdge, mirroredHit);
}

void LcCut::pickFreeHandEdge(const Point3& hit)
{
    hoverVertex = hoverEdge = -1;
    LcMesh* m = currentMesh();
    if (!m)
        return;
    m->projectVerticesToScreen(true, false);
    const Point3 window = m->worldToScreen(hit, true, false);
    float d = kInfinity;
    const int edge = pickNearestEdge(*m, *scene, int(window.x), int(window.y), false, d,
                                     visibleDepthLimit(hit, int(window.x), int(window.y)));
    if (edge < 0)
        return;
    // The first edge has to lie within the same reach as in pickUnderCursor. Later ones must be
    // within about 3.2 pixels, the root of 10, and share a face with the last path edge, because
    // the freehand mode adds points without chaining across faces.
    const bool accepted = stroke.empty() ? d < 0.25f * scene->screenSelectPointSize
                                         : d < 10.0f && edgeSharesFaceWithLastEdge(edge);
    if (!accepted)
        return;
    hoverEdge = edge;
    hoverEdgeDistance = d;
    if (symmetryOn()) {
        Point3 p = hit;
        mirrorHoverEdge = mirrorEdgeFor(edge, scene->mirrorPoint(p, false));
    }
}

// --- Crossings -------------------------------------------------------------------

bool LcCut::candidatePosition(const Point3& hit, int vertex, int edge, Point3& position) const
{
    // Gives the place addCutPoint will store for a clicked point, the vertex itself or the foot on
    // the edge, so the cutting plane runs through the real end of the segment and not through the
    // pointer's hit.
    if (vertex >= 0 && size_t(vertex) < mesh->vertices.size()) {
        position = mesh->vertices[size_t(vertex)].position;
        return true;
    }
    if (edge >= 0 && size_t(edge) < mesh->edges.size()) {
        float distance = 0.0f;
        mesh->closestPointOnEdge(edge, hit, distance, position);
        return true;
    }
    return false;
}

void LcCut::buildCuttingPlane(int x, int y, const Point3& hit, const Point3& last, bool exact)
{
    // Taken once a press, before either path grows.
    if (exact) {
        // The retry with the pixel plane leaves these values alone, since the main path may
        // already end at the new point by then. A closing record stands for the first point, so
        // that one is taken in its place.
        const std::vector<CutPoint>* targets[2] = {&path, &mirrorPath};
        for (int k = 0; k < 2; ++k) {
            const bool any = !targets[k]->empty();
            const CutPoint* point = any ? (targets[k]->back().closing ? &targets[k]->front()
                                                                       : &targets[k]->back())
                                        : nullptr;
            planeLastIndex[k] = point ? point->index : -1;
            planeLastOnVertex[k] = point && point->onVertex;
        }
    }
    Point3 window;
    scene->projectToScreen(window, last, true, false);
    // The y values kept for the pixel plane and the stroke test are flipped, for both ends alike,
    // whereas unprojectScreenPoint is given the projected y as it is.
    lastPointWindow[0] = int(window.x);
    lastPointWindow[1] = scene->flipY(int(window.y));
    pointerWindow[0] = x;
    pointerWindow[1] = scene->flipY(y);
    exactSegment = false;
    Point3 target;
    if (exact && candidatePosition(hit, hoverVertex, hoverEdge, target)) {
        if (target == last)
            return;  // the same spot: the previous crossings stay
        // The view rays through the two ends start on the near plane, at
        // the near points of the rays through their pixels, and pass
        // through the ends themselves.
        Point3 window2;
        scene->projectToScreen(window2, target, true, false);
        Point3 o0, d0, o1, d1;
        scene->unprojectScreenPoint(int(window.x), int(window.y), o0, d0);
        scene->unprojectScreenPoint(int(window2.x), int(window2.y), o1, d1);
        Point3 normal = (last - o0).cross(target - o0);
        // The normal is zero when the start of the view ray and both ends lie on one line. No
        // plane follows from that, so exactSegment stays false and the pixel plane below takes
        // over.
        if (normal.normalize() > 0.0f && std::isfinite(normal.x)) {
            exactSegment = true;
            segmentOrigin[0] = o0;
            segmentOrigin[1] = o1;
            segmentDirection[0] = last - o0;
            segmentDirection[1] = target - o1;
            segmentDirection[0].normalize();
            segmentDirection[1].normalize();
            planePoint = o0;
            planeNormal = normal;
        }
    }
    if (!exactSegment) {
        // Two ends in one pixel define no plane across the view, so the crossings are left as they
        // were.
        if (lastPointWindow[0] == pointerWindow[0] && lastPointWindow[1] == pointerWindow[1])
            return;
        scene->getViewPlane(lastPointWindow[0], lastPointWindow[1], pointerWindow[0], pointerWindow[1],
                            planePoint, planeNormal);
    }
    if (symmetryOn()) {
        // The mirror plane is the reflection of the main one, not a plane built from the mirrored
        // pointer, so both sides are cut alike.
        Point3 p = planePoint;
        mirrorPlanePoint = scene->mirrorPoint(p, false);
        mirrorPlaneNormal = scene->mirrorVector(planeNormal);
    }
    computeCrossings();
}

bool LcCut::isCrossingWithinSegment(const Point3& crossing, bool mirrored)
{
    if (!exactSegment)
        return lcIsWithinScreenStroke(scene, lastPointWindow, pointerWindow, crossing, mirrored);
    // Where the two end rays meet the plane through the crossing across the
    // view; the crossing lies between when its projection onto the span
    // between those two points falls within it.
    Point3 origin[2] = {segmentOrigin[0], segmentOrigin[1]};
    Point3 direction[2] = {segmentDirection[0], segmentDirection[1]};
    if (mirrored) {
        for (int k = 0; k < 2; ++k) {
            origin[k] = scene->mirrorPoint(origin[k], false);
            direction[k] = scene->mirrorVector(direction[k]);
        }
    }
    // The mean of the two end rays serves as the view direction. Each ray is followed to the plane
    // that is perpendicular to it and passes through the crossing, which makes the three points
    // comparable at one depth.
    Point3 view = direction[0] + direction[1];
    view.normalize();
    Point3 r[2];
    for (int k = 0; k < 2; ++k) {
        // A ray almost parallel to that plane would meet it far away or not at all, and the
        // division would blow up.
        const float dn = direction[k].dot(view);
        if (std::fabs(dn) <= 1e-10f)
            return false;
        r[k] = origin[k] + direction[k] * ((crossing - origin[k]).dot(view) / dn);
    }
    const Point3 span = r[1] - r[0];
    const float length2 = span.squaredLength();
    if (!(length2 > 0.0f))
        return false;
    // Position of the crossing along the span, ends included. With r[0] at x = 0 and r[1] at x =
    // 4, a crossing at x = 3 gives 12 / 16 = 0.75 and counts, while one at x = 5 gives 1.25 and
    // does not.
    const float t = (crossing - r[0]).dot(span) / length2;
    return t >= 0.0f && t <= 1.0f;
}

bool LcCut::isMirrorCrossingWithinSegment(const Point3& crossing)
{
    return isCrossingWithinSegment(crossing, true);
}

void LcCut::computeCrossings()
{
    crossings.clear();
    LcMesh* m = currentMesh();
    if (!m)
        return;
    // One record per edge, all starting uncrossed because the list was just cleared. addCutPoint
    // compares this size with the edge count before it trusts the table, so the empty list left by
    // an early return rules out chaining.
    crossings.resize(m->edges.size());
    const bool symmetric = symmetryOn();
    // The plane runs through the last cut point: its own edge, and the
    // edges at its vertex, meet the plane at the point itself, which is no
    // crossing of a face beyond it.
    auto touchesLastPoint = [this, m](int k, int e) {
        if (planeLastIndex[k] < 0)
            return false;
        return planeLastOnVertex[k] ? m->edgeHasVertex(planeLastIndex[k], e) : planeLastIndex[k] == e;
    };
    for (size_t e = 0; e < m->edges.size(); ++e) {
        const LcMesh::Edge& edge = m->edges[e];
        Crossing& record = crossings[e];
        if (edge.vertex0 < 0 || edge.vertex1 < 0)
            continue;
        const LcMesh::Vertex& a = m->vertices[size_t(edge.vertex0)];
        const LcMesh::Vertex& b = m->vertices[size_t(edge.vertex1)];
        // The mean of the end normals decides below whether the edge faces the viewer, and becomes
        // the normal of the new vertex if a chain splits this edge.
        Point3 normal = a.normal + b.normal;
        normal.normalize();
        Point3 hit;
        bool mirrored = false;
        // A plane through an edge's end meets the faces around that vertex,
        // not the edge: splitting there would make a zero-length edge.
        const float endTolerance = 1e-4f * a.position.distanceTo(b.position);
        auto atAnEnd = [&](const Point3& x) {
            return x.distanceTo(a.position) <= endTolerance || x.distanceTo(b.position) <= endTolerance;
        };
        if (segmentPlane(a.position, b.position, planePoint, planeNormal, hit) && !atAnEnd(hit) &&
            isCrossingWithinSegment(hit, false)) {
            record.crossed = true;
            record.position = hit;
            record.normal = normal;
        }
        // Main and mirror crossings share one table. An edge met by both planes keeps the mirror
        // crossing, as it is written second.
        if (symmetric && segmentPlane(a.position, b.position, mirrorPlanePoint, mirrorPlaneNormal, hit) &&
            !atAnEnd(hit) && isMirrorCrossingWithinSegment(hit)) {
            record.crossed = true;
            record.position = hit;
            record.normal = normal;
            mirrored = true;
        }
        if (!record.crossed)
            continue;
        Point3 toCrossing = record.position - (mirrored ? mirrorPlanePoint : planePoint);
        toCrossing.normalize();
        // Dropped are edges turned away from the plane point, and those belonging to either end of
        // the segment: the hovered element, the last point and their mirror counterparts. A chain
        // should hold only the edges strictly between the two points, since the ends are path
        // points of their own.
        if (toCrossing.dot(record.normal) > 0.0f || int(e) == hoverEdge ||
            (hoverVertex >= 0 && m->edgeHasVertex(hoverVertex, int(e))) ||
            touchesLastPoint(0, int(e)) || (symmetric && touchesLastPoint(1, int(e))) ||
            (symmetric && (int(e) == mirrorHoverEdge ||
                           (mirrorHoverVertex >= 0 && m->edgeHasVertex(mirrorHoverVertex, int(e))))))
            record.crossed = false;
    }
}

// --- Path building -------------------------------------------------------------

void LcCut::faceListOfLastPoint(const std::vector<CutPoint>& target,
                                std::vector<int32_t>& faceList) const
{
    // The faces around the end of the path, which a next point must share to be joined directly.
    // The list stays empty when the path is empty or its index no longer fits the mesh.
    faceList.clear();
    if (target.empty() || !mesh)
        return;
    const CutPoint& last = target.back();
    if (last.onVertex) {
        if (last.index >= 0 && size_t(last.index) < mesh->vertices.size())
            faceList = mesh->vertices[size_t(last.index)].faces;
    } else if (last.index >= 0 && size_t(last.index) < mesh->edges.size()) {
        faceList = mesh->edges[size_t(last.index)].faces;
    }
}

bool LcCut::vertexSharesFaceWithLastPoint(int vertex, const std::vector<CutPoint>& target) const
{
    // The first point of a path has nothing to connect to and is accepted as it is.
    if (target.empty())
        return true;
    std::vector<int32_t> faceList;
    faceListOfLastPoint(target, faceList);
    const CutPoint& last = target.back();
    // The last vertex is a corner of all its own faces and would otherwise count as connected to
    // itself.
    if (last.onVertex && last.index == vertex)
        return false;
    for (int32_t f : faceList)
        if (f >= 0 && size_t(f) < mesh->faces.size() && faceHasCorner(mesh->faces[size_t(f)], vertex))
            return true;
    return false;
}

bool LcCut::edgeSharesFaceWithLastPoint(int edge, const std::vector<CutPoint>& target) const
{
    if (target.empty())
        return true;
    std::vector<int32_t> faceList;
    faceListOfLastPoint(target, faceList);
    for (int32_t f : faceList)
        if (f >= 0 && size_t(f) < mesh->faces.size() && faceHasSide(mesh->faces[size_t(f)], edge))
            return true;
    return false;
}

bool LcCut::edgeSharesFaceWithLastEdge(int edge) const
{
    if (path.empty())
        return true;
    // Only edge points can be followed here; a path that ends on a vertex, or on an index outside
    // the mesh, gives no shared face.
    const CutPoint& last = path.back();
    if (last.onVertex || last.index < 0 || size_t(last.index) >= mesh->edges.size())
        return false;
    for (int32_t f : mesh->edges[size_t(last.index)].faces)
        if (f >= 0 && size_t(f) < mesh->faces.size() && faceHasSide(mesh->faces[size_t(f)], edge))
            return true;
    return false;
}

// Picks the crossed edge where a chain must arrive: the first one found among the sides of the
// faces around the new point, in face and then side order. A vertex takes precedence over an edge.
// Without a crossed side no chain is possible and the result is -1.
int LcCut::findTargetCrossedEdge(int vertex, int edge) const
{
    const std::vector<int32_t>* faceList = nullptr;
    if (vertex >= 0 && size_t(vertex) < mesh->vertices.size())
        faceList = &mesh->vertices[size_t(vertex)].faces;
    else if (edge >= 0 && size_t(edge) < mesh->edges.size())
        faceList = &mesh->edges[size_t(edge)].faces;
    if (!faceList)
        return -1;
    for (int32_t f : *faceList) {
        if (f < 0 || size_t(f) >= mesh->faces.size())
            continue;
        const LcMesh::Face& face = mesh->faces[size_t(f)];
        for (int s = 0; s < face.count && s < 4; ++s) {
            const int side = face.edges[s];
            if (side >= 0 && size_t(side) < crossings.size() && crossings[size_t(side)].crossed)
                return side;
        }
    }
    return -1;
}

float LcCut::findShortestEdgePath(int startEdge, int targetEdge, int edgeCount, int faceCount,
                                  const std::vector<CutPoint>& target,
                                  std::vector<int32_t>& chain)
{
    std::vector<uint8_t> crossed(crossings.size(), 0);
    for (size_t e = 0; e < crossings.size(); ++e)
        crossed[e] = crossings[e].crossed ? 1 : 0;
    // Edges that already carry a path point are handed to the search so that it does not step onto
    // them and the chain does not run back over the path.
    std::vector<int32_t> cutPointEdges;
    for (const CutPoint& point : target)
        if (!point.onVertex)
            cutPointEdges.push_back(point.index);
    return LcVertexPathSearch::shortestEdgePath(*mesh, startEdge, targetEdge, edgeCount, faceCount,
                                                crossed, cutPointEdges, chain);
}

bool LcCut::findMultisplitPath(int candidateEdge, int startEdge, int targetEdge,
                               std::vector<int32_t>& chain, const std::vector<CutPoint>& target)
{
    // The search appends predecessors but not the target, so the target goes in first. The chain
    // thus runs backwards: from edge 12 over 25 to 40 it reads 40, 25, 12. When start and target
    // are the same edge, it holds just that one.
    chain.clear();
    chain.push_back(targetEdge);
    // The new point's own edge must not be a step of the chain, as addCutPoint appends it
    // separately afterwards.
    if (candidateEdge >= 0 && size_t(candidateEdge) < crossings.size())
        crossings[size_t(candidateEdge)].crossed = false;
    const float result = findShortestEdgePath(startEdge, targetEdge, int(mesh->edges.size()),
                                              int(mesh->faces.size()), target, chain);
    if (result < 0.0f) {
        // Takes the target edge out again, so a failed search leaves no half chain behind.
        chain.clear();
        return false;
    }
    return true;
}

void LcCut::addMultisplitCut(std::vector<int32_t>& chain, std::vector<CutPoint>& target)
{
    // Turns the chain to run from the old end of the path towards the new point, the order in
    // which the records must follow each other.
    std::reverse(chain.begin(), chain.end());
    for (int32_t c : chain) {
        if (c < 0 || size_t(c) >= crossings.size())
            continue;
        // An edge already on the path gets no second record, because the same edge would then be
        // split twice.
        const bool present = std::any_of(target.begin(), target.end(), [c](const CutPoint& p) {
            return !p.onVertex && p.index == c;
        });
        if (!present) {
            CutPoint point;
            point.index = c;
            point.position = crossings[size_t(c)].position;
            point.normal = crossings[size_t(c)].normal;
            target.push_back(point);
        }
        // Reaching the first edge again closes the loop, given at least three records. The closing
        // record repeats the first point and gets no split of its own; its mirror edge is cleared
        // so that the matching on release passes over it.
        if (target.size() > 2 && !target.front().onVertex && target.front().index == c &&
            !target.back().closing) {
            CutPoint closing = target.front();
            closing.closing = true;
            closing.mirrorEdge = -1;
            target.push_back(closing);
            closed = true;
            // A closed path takes no further point: the rest of the chain
            // would run on past its own closing record.
            break;
        }
    }
}

bool LcCut::addCutPoint(const Point3& position, const Point3& normal, int vertex, int edge,
                        std::vector<CutPoint>& target, bool allowMultisplit, bool exact)
{
    LcMesh* m = currentMesh();
    if (!m || (vertex < 0 && edge < 0))
        return false;
    if (vertex >= int(m->vertices.size()) || edge >= int(m->edges.size()))
        return false;
    // A closed path takes no further point (the mirror path follows the
    // main one, which closes it).
    if (!target.empty() && target.back().closing)
        return false;
    // The result tells whether the path grew, not whether the requested point itself went in: one
    // call may append a whole chain, the point and a closing record.
    const size_t before = target.size();
    CutPoint candidate;
    if (vertex >= 0) {
        candidate.index = vertex;
        candidate.onVertex = true;
        candidate.position = m->vertices[size_t(vertex)].position;
        candidate.normal = m->vertices[size_t(vertex)].normal;
    } else {
        candidate.index = edge;
        // With exact the caller's surface point is kept as it is; otherwise the point is moved to
        // its foot on the edge and takes the edge's normal.
        if (exact) {
            candidate.position = position;
            candidate.normal = normal;
        } else {
            float distance = 0.0f;
            m->closestPointOnEdge(edge, position, distance, candidate.position);
            candidate.normal = m->edgeNormal(edge);
        }
    }

    bool connected = candidate.onVertex ? vertexSharesFaceWithLastPoint(vertex, target)
                                        : edgeSharesFaceWithLastPoint(edge, target);
    // With no shared face the gap is bridged over the crossed edges. The chain starts at the first
    // crossed side of a face around the last point and ends at one next to the new point; if
    // either is lacking or no route joins them, the point is refused.
    if (!connected && allowMultisplit && crossings.size() == m->edges.size()) {
        std::vector<int32_t> faceList;
        faceListOfLastPoint(target, faceList);
        int start = -1;
        for (int32_t f : faceList) {
            if (f < 0 || size_t(f) >= m->faces.size())
                continue;
            const LcMesh::Face& face = m->faces[size_t(f)];
            for (int s = 0; s < face.count && s < 4 && start < 0; ++s) {
                const int side = face.edges[s];
                if (side >= 0 && size_t(side) < crossings.size() && crossings[size_t(side)].crossed)
                    start = side;
            }
            if (start >= 0)
                break;
        }
        const int targetEdge = start >= 0 ? findTargetCrossedEdge(vertex, candidate.onVertex ? -1 : edge)
                                          : -1;
        if (start >= 0 && targetEdge >= 0) {
            std::vector<int32_t> chain;
            if (findMultisplitPath(candidate.onVertex ? -1 : edge, start, targetEdge, chain, target)) {
                addMultisplitCut(chain, target);
                connected = true;
            }
        }
    }
    // The chain may have closed the path on its way, in which case the new point is no longer
    // added, though the path did grow.
    if (!connected || (!target.empty() && target.back().closing))
        return target.size() > before;

    const bool equalsLast = !target.empty() && sameElement(target.back(), candidate);
    if (!equalsLast) {
        // Picking the first point again closes the path: after A, B and C, a pick on A yields A,
        // B, C and a closing A. Picking any other point already on the path adds nothing, and the
        // size condition keeps two points from closing on each other.
        const bool equalsFirst = target.size() > 2 && sameElement(target.front(), candidate);
        const bool repeat = std::any_of(target.begin(), target.end(), [&](const CutPoint& p) {
            return sameElement(p, candidate);
        });
        if (!repeat)
            target.push_back(candidate);
        if (equalsFirst) {
            CutPoint closing = target.front();
            closing.closing = true;
            closing.mirrorEdge = -1;
            target.push_back(closing);
            closed = true;
        }
    }
    return target.size() > before;
}

void LcCut::sampleFreeHand(const Point3& hit, const Point3& normal)
{
    LcMesh* m = currentMesh();
    if (!m)
        return;
    StrokeSample sample;
    sample.position = hit;
    sample.normal = normal;
    sample.edge = hoverEdge;
    // Without an edge the distance is infinite, so a sample between edges can never count as
    // nearer than the one before and move the path point.
    sample.distance = hoverEdge >= 0 ? hoverEdgeDistance : kInfinity;
    if (!stroke.empty()) {
        // Still on the same edge, the path point moves to this sample if it lies nearer to the
        // edge on the screen than the previous sample did. On another edge a new point is tried;
        // with no edge picked, addCutPoint refuses it.
        if (hoverEdge == stroke.back().edge) {
            if (!path.empty() && sample.distance < stroke.back().distance) {
                path.back().position = hit;
                path.back().normal = normal;
            }
        } else if (addCutPoint(hit, normal, -1, hoverEdge, path, false, true)) {
            path.back().mirrorEdge = mirrorHoverEdge;
        }
    } else if (hoverEdge >= 0) {
        // The first point is placed on its edge, whereas later ones keep the surface point under
        // the pointer.
        addCutPoint(hit, normal, -1, hoverEdge, path, false, false);
    }
    stroke.push_back(sample);

    if (symmetryOn() && hoverEdge >= 0 && mirrorHoverEdge >= 0) {
        StrokeSample mirrored;
        Point3 p = hit;
        mirrored.position = scene->mirrorPoint(p, false);
        mirrored.normal = scene->mirrorVector(normal);
        mirrored.edge = mirrorHoverEdge;
        mirrored.distance = kInfinity;
        if (!mirrorStroke.empty()) {
            // The mirror path gains a point only when the mirrored edge changes. Its points do not
            // slide with the main ones; leftButtonReleased brings them into line.
            if (mirrorHoverEdge != mirrorStroke.back().edge)
                addCutPoint(mirrored.position, mirrored.normal, -1, mirrorHoverEdge, mirrorPath,
                            false, true);
        } else {
            addCutPoint(mirrored.position, mirrored.normal, -1, mirrorHoverEdge, mirrorPath, false,
                        false);
        }
        mirrorStroke.push_back(mirrored);
    }
}

void LcCut::updateLastPoint(const Point3& hit, std::vector<CutPoint>& target)
{
    LcMesh* m = currentMesh();
    if (!m || target.empty())
        return;
    // A closing record stands for the first point: the point that slides is
    // the one before it.
    const size_t last = target.back().closing && target.size() > 1 ? target.size() - 2
                                                                    : target.size() - 1;
    CutPoint& point = target[last];
    // A vertex point is bound to its vertex and cannot slide.
    if (point.onVertex || point.index < 0 || point.index >= int(m->edges.size()))
        return;
    float distance = 0.0f;
    Point3 foot;
    if (!m->closestPointOnEdge(point.index, hit, distance, foot))
        return;
    point.position = foot;
    if (closed) {
        target.front().position = foot;
        target.back().position = foot;
    }
}

// --- Applying ---------------------------------------------------------------------

bool LcCut::planCut(std::vector<CutPoint>& target) const
{
    // Works out everything the cut needs without touching the mesh: it checks the indices, finds
    // the corner to be joined for each pair of points and foretells the index of each new vertex.
    // False means the path cannot be applied and the mesh is unchanged.
    LcMesh* m = currentMesh();
    if (!m || target.empty())
        return false;
    const int edgeTotal = int(m->edges.size());
    const int vertexTotal = int(m->vertices.size());
    // Indices are checked against the mesh as it is now: a path left over
    // from another state of the mesh is not applied.
    for (const CutPoint& p : target) {
        if (p.onVertex ? (p.index < 0 || p.index >= vertexTotal) : (p.index < 0 || p.index >= edgeTotal))
            return false;
    }

    // Corners: the distinct edge points on the sides of the face between
    // two consecutive edge points. A closing record repeats the first point
    // and is not counted twice, so a closed loop that turns a corner in its
    // first or last face gets its corner vertex as well.
    std::vector<int32_t> pathEdges;
    for (const CutPoint& p : target)
        if (!p.onVertex && !p.closing)
            pathEdges.push_back(p.index);
    // Sorted and free of duplicates, as the binary search below requires.
    std::sort(pathEdges.begin(), pathEdges.end());
    pathEdges.erase(std::unique(pathEdges.begin(), pathEdges.end()), pathEdges.end());
    for (CutPoint& p : target)
        p.cornerVertex = -1;
    for (size_t i = 0; i + 1 < target.size(); ++i) {
        CutPoint& p = target[i];
        const CutPoint& q = target[i + 1];
        if (p.onVertex || q.onVertex || p.index == q.index)
            continue;
        const int face = lcFaceWithEdges(*m, p.index, q.index);
        if (face < 0)
            continue;
        const int corner = m->findFaceVertexOffEdges(p.index, q.index, face);
        const LcMesh::Face& f = m->faces[size_t(face)];
        int onSides = 0;
        for (int s = 0; s < f.count && s < 4; ++s)
            if (f.edges[s] >= 0 && std::binary_search(pathEdges.begin(), pathEdges.end(), f.edges[s]))
                ++onSides;
        // A corner is joined only if the face carries exactly the two edge points of this pair.
        // With a third one, another stretch of the path uses the same face, and an edge to the
        // corner could get in its way.
        if (onSides == 2)
            p.cornerVertex = corner;
    }

    // Result vertices: the edge points' new vertices are made in path order.
    int32_t next = int32_t(m->vertices.size());
    // New vertices are numbered in path order from the current vertex count, which must match the
    // order of the splits in applyCut. In a mesh of 100 vertices, a path of an edge point, vertex
    // 7, another edge point and a closing record gets 100, 7, 101 and 100.
    for (CutPoint& p : target) {
        if (p.onVertex)
            p.resultVertex = p.index;
        else if (p.closing)
            p.resultVertex = target.front().resultVertex;
        else
            p.resultVertex = next++;
    }
    return true;
}

// conformToReference for every vertex from `first` on, in order. Each call
// tells the window of a change, and every module and tool hears it: all but
// the last vertex are laid onto the surface here, the same way, their
// nearest points searched at once (each depends on its own position only),
// so the window hears once.
void LcCut::layOntoSurface(LcMesh& m, int first)
{
    const int last = int(m.vertices.size()) - 1;
    if (first > last)
        return;
    // Leaves out the last vertex, which conformToReference handles at the end; with a single new
    // vertex n is 0 and nothing is searched here.
    const size_t n = size_t(last - first);
    // Each search writes only to its own slot, and the vertices are changed only after all
    // searches are done, so the parallel calls do not disturb one another.
    std::vector<Point3> closest(n), normal(n);
    std::vector<uint8_t> found(n, 0);
    auto search = [&](size_t i) {
        found[i] = m.closestPointOnReference(m.vertices[size_t(first) + i].position, closest[i], normal[i]) ? 1 : 0;
    };
    if (n > 0) {
        search(0);  // the first search sets the surfaces' shared filter
        lcparallel::forEach(n - 1, [&](size_t i) { search(i + 1); }, 32);
    }
    for (size_t i = 0; i < n; ++i) {
        // A vertex for which no surface point is found keeps its place.
        if (!found[i])
            continue;
        LcMesh::Vertex& vertex = m.vertices[size_t(first) + i];
        vertex.position = closest[i];
        vertex.normal = normal[i];
    }
    m.conformToReference(last);
}

bool LcCut::applyCut(std::vector<CutPoint>& target)
{
    LcMesh* m = currentMesh();
    if (!m || !planCut(target))
        return false;
    m->clearVertexMarks();
    // Vertices from this index on come from this cut, the middles added at corners included, and
    // these are the ones laid onto the surface at the end.
    const int32_t firstNew = int32_t(m->vertices.size());
    const size_t edgesBefore = m->edges.size();

    // The whole cut is one edit of the mesh: the splits in path order, then
    // the edges between consecutive points, each corner's edges right after
    // the edge they close. One at a time, every split and join would delete
    // faces with a renumbering of the whole face array and rebuild the whole
    // render data.
    std::vector<LcMesh::EdgeSplit> splits;
    for (const CutPoint& p : target) {
        // Vertex points exist already, and a closing record shares the vertex of the first point.
        if (p.onVertex || p.closing)
            continue;
        LcMesh::EdgeSplit split;
        split.edge = p.index;
        split.position = p.position;
        split.normal = p.normal;
        splits.push_back(split);
    }
    const bool anyEdgePoint = !splits.empty();
    std::vector<std::pair<int32_t, int32_t>> joins;
    std::vector<size_t> joinPoint;
    for (size_t i = 0; i + 1 < target.size(); ++i) {
        // Equal vertices would ask for an edge from a vertex to itself. As such pairs are left
        // out, join numbers and path positions can drift apart, and joinPoint leads from a join
        // back to its path point.
        if (target[i].resultVertex == target[i + 1].resultVertex)
            continue;
        joins.emplace_back(target[i].resultVertex, target[i + 1].resultVertex);
        joinPoint.push_back(i);
    }
    std::vector<int32_t> relaxed;
    auto closeCorner = [&](size_t join, int added) {
        const CutPoint& p = target[joinPoint[join]];
        const CutPoint& q = target[joinPoint[join] + 1];
        if (p.cornerVertex < 0 || added < 0)
            return;
        // Take a quad A, B, C, D cut at p on AB and q on BC, with D as the corner. The pentagon A,
        // p, q, C, D remains. With quads on, the middle m of p-q is joined to D and gives A, p, m,
        // D and m, q, C, D. Otherwise p is joined to D, leaving the triangle A, p, D and the quad
        // p, q, C, D.
        if (quads) {
            // The edge's middle splits it and joins the corner; the render
            // data waits for the end of the cut.
            Point3 normal = p.normal + q.normal;
            normal.normalize();
            m->splitEdge(added, (p.position + q.position) * 0.5f, normal, false);
            // The split appends its vertex, so the middle is the last one. The path's own split
            // vertices exist by then, and the indices foretold by planCut stay right.
            const int middle = int(m->vertices.size()) - 1;
            m->addEdge(middle, p.cornerVertex, false, true);
            if (relax)
                relaxed.push_back(middle);
        } else {
            m->addEdge(p.resultVertex, p.cornerVertex, false, true);
        }
    };
    m->splitEdgesAndJoin(splits, joins, {}, closeCorner);
    m->updateGeometry();
    // Each middle goes halfway to the mean of its neighbours: from x = 2 with a mean of 6 it moves
    // to 4. This comes before the vertices are laid onto the surface, since the move can take them
    // off it.
    for (int32_t v : relaxed) {
        const Point3 mean = m->averageNeighbourPosition(v, false);
        LcMesh::Vertex& vertex = m->vertices[size_t(v)];
        vertex.position = vertex.position + (mean - vertex.position) * 0.5f;
    }
    if (anyEdgePoint)
        layOntoSurface(*m, firstNew);
    // A path of vertex points only still adds edges: that is a change too.
    return anyEdgePoint || m->edges.size() != edgesBefore;
}

void LcCut::cut()
{
    LcMesh* m = currentMesh();
    if (m && !path.empty()) {
        // Saved before anything changes. The main and the mirror cut then go into one undo step,
        // pushed only if the main cut changed the mesh.
        m->backupGeometry();
        if (applyCut(path)) {
            if (symmetryOn() && !mirrorPath.empty())
                applyCut(mirrorPath);
            // The step's first redo rebuilds the render data; only without
            // a step is it rebuilt here.
            m->renderDataValid = false;
            m->pushUndoCommand(QStringLiteral("Cut Geometry"));
            if (!m->renderDataValid)
                m->generateRenderData();
        }
    }
    // The path is dropped whether or not it could be applied, as its indices may no longer fit the
    // mesh.
    readOptions();
}
