/*
 * Adds edges and quads between border vertices of a mesh while the user drags over a reference
 * mesh. A pointer event takes the scene's hover point, finds candidate border vertices near it and
 * highlights them; during a left-button gesture it also adds geometry. A press backs up the mesh,
 * the moves accumulate `changed`, and the release pushes one undo step for the whole gesture. The
 * two line kinds build their row on release instead. Marks on vertices keep successive searches
 * from finding the same vertex twice.
 */
#include "tools/bridge/LcBridge.h"

#include "common/LcGLDraw.h"
#include "common/LcGeometry.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "objects/mesh/LcMeshParallel.h"
#include "tools/common/LcVertexPathSearch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <limits>

namespace {

bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

// Indexed by `kind`, so the order has to follow KindEdges to KindStraightLine, as does the name
// list in the constructor.
const char* const kUndoTexts[4] = {"Bridge Edges", "Bridge Faces", "Bridge Line",
                                   "Bridge Straight Line"};

}  // namespace

LcBridge::LcBridge(const QString& id, const QString& displayName, LcConnection* connection,
                   QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    readWidgetsIntoProperties();
    if (preferences)
        guideLinesColor = preferences->getColor("guideLinesColor");
    for (int k = KindEdges; k <= KindStraightLine; ++k) {
        static const char* const names[4] = {"bridge_edges", "bridge_faces", "bridge_line",
                                             "bridge_straightLine"};
        if (getBoolProperty(QString::fromLatin1(names[k])))
            kind = k;
    }
}

// Handlers and searches ask here for the mesh instead of using `mesh` directly. The pointer is
// only compared, not read, so a mesh that has been deleted meanwhile gives null rather than a
// dangling access.
LcMesh* LcBridge::currentMesh() const
{
    // Valid only while the mesh is still the tool's object: a mesh deleted
    // mid-gesture deactivates the tool first.
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    // A mesh deleted under the tool is no longer in the scene's list.
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

void LcBridge::clearVertexMarks()
{
    if (LcMesh* m = currentMesh())
        m->clearVertexMarks();
}

// The kind flags act like radio buttons: switching one off is ignored, since the one switched on
// sets the new kind. Marks left by the old kind are removed before the repaint.
void LcBridge::onBoolChanged(const QString& name, bool value)
{
    if (!value)
        return;
    if (name == QLatin1String("bridge_edges"))
        kind = KindEdges;
    else if (name == QLatin1String("bridge_faces"))
        kind = KindFaces;
    else if (name == QLatin1String("bridge_line"))
        kind = KindLine;
    else if (name == QLatin1String("bridge_straightLine"))
        kind = KindStraightLine;
    else
        return;
    clearVertexMarks();
    if (interface)
        interface->repaint();
}

void LcBridge::activated()
{
    // An object of another class gives null here; currentMesh() then returns null and the pointer
    // handlers leave early.
    mesh = dynamic_cast<LcMesh*>(object);
    borderListValid = false;
    reset();
}

void LcBridge::deactivating()
{
    // An edge or quad drag cut short by a switch of tool has changed the
    // mesh already: it gets its step now, as its release would have given
    // it. A mesh being deleted (its deletion step is running, and refuses
    // new steps) keeps the edges inside the deleted state instead.
    LcMesh* m = currentMesh();
    if (m && heldButton == 1 && gestureStarted && changed && (kind == KindEdges || kind == KindFaces) &&
        interface && !interface->isUndoRunning()) {
        m->clearVertexMarks();
        m->pushUndoCommand(QString::fromLatin1(kUndoTexts[kind]));
    }
    changed = false;
    reset();
}

void LcBridge::deactivated()
{
    // Cleared only now because deactivating() still reaches the mesh through currentMesh(), which
    // needs this pointer.
    mesh = nullptr;
}

// Forgets the gesture and the highlighted candidates, but not `changed`, the kind, the mesh or the
// cached border list. With -1 in the vertex fields, draw() has nothing to highlight until a later
// move finds new ones.
void LcBridge::reset()
{
    strokePoints.clear();
    mirroredStrokePoints.clear();
    linePoints.clear();
    mirroredLinePoints.clear();
    currentVertex = mirroredVertex = previousVertex = previousMirroredVertex = -1;
    onVertex = false;
    straightUnderWay = false;
    startVertex = mirroredStartVertex = endVertex = mirroredEndVertex = -1;
    startOnVertex = endOnVertex = false;
    startPredecessors.clear();
    mirroredStartPredecessors.clear();
    for (int i = 0; i < 4; ++i)
        candidates[i] = mirroredCandidates[i] = -1;
    bridgedPairs.clear();
    heldButton = 0;
    gestureStarted = false;
}

// --- Candidates -------------------------------------------------------------------

namespace {

// The unmarked border vertex among `list` (a superset of the mesh's border
// vertices in increasing index order) nearest to the point whose squared
// distance is below `limit`; ties keep the lowest index, as a scan of every
// vertex in index order does. Long lists (a mesh of loose vertices) are
// searched on all cores.
int nearestFreeBorderVertex(const LcMesh& m, const std::vector<int32_t>& list, const Point3& point, float limit)
{
    struct Best
    {
        float distance;
        int vertex;
    };
    const int n = int(m.vertices.size());
    // Starting from the limit makes the strict comparison below reject a vertex exactly at it, and
    // -1 remains when none is nearer. It is also the neutral value for the parallel join.
    const Best none{limit, -1};
    auto scan = [&m, &point, &list, n](size_t begin, size_t end, Best found) {
        for (size_t i = begin; i != end; ++i) {
            const int v = list[i];
            if (v < 0 || v >= n)
                continue;
            const LcMesh::Vertex& vertex = m.vertices[size_t(v)];
            // Callers mark a vertex they have taken; the following search then yields the next
            // nearest one.
            if (vertex.mark != 0)
                continue;
            const float d = vertex.position.squaredDistanceTo(point);
            // The distance is compared first, so the border test runs only for vertices that would
            // improve the result. It is needed because the list may hold vertices that are no
            // longer on the border.
            if (d < found.distance && m.isBorderVertex(v))
                found = {d, v};
        }
        return found;
    };
    if (list.size() < 16384)
        return scan(0, list.size(), none).vertex;
    const Best best = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, list.size(), 4096), none,
        [&scan](const tbb::blocked_range<size_t>& range, Best found) {
            return scan(range.begin(), range.end(), found);
        },
        [](const Best& a, const Best& b) {
            // Partial results are compared by distance and then by index. With a = {2.0, 9} and b
            // = {2.0, 4} the result is b, the vertex a serial scan would keep, however the range
            // was split.
            if (b.vertex < 0)
                return a;
            if (a.vertex < 0 || b.distance < a.distance || (b.distance == a.distance && b.vertex < a.vertex))
                return b;
            return a;
        });
    return best.vertex;
}

}  // namespace

// Keeps the list between pointer moves, keyed by the mesh and four counts, so that a move need not
// test every vertex. The counts cannot reveal an edit that leaves them equal, such as one edge
// removed and another added; undoStackChanged() drops the list for such cases. The reference
// returned is to the member, whose contents change when the list is refilled.
const std::vector<int32_t>& LcBridge::borderVertices() const
{
    const LcMesh* m = currentMesh();
    if (!m) {
        borderList.clear();
        borderListValid = false;
        return borderList;
    }
    // The vertex count the border test reads lags the array at times.
    const size_t counts[4] = {m->vertices.size(), m->edges.size(), m->faces.size(), size_t(m->vertexCount)};
    if (borderListValid && borderListMesh == m && std::equal(counts, counts + 4, borderListCounts))
        return borderList;
    borderList = lcmesh::indicesWhere(counts[0], [m](size_t v) { return m->isBorderVertex(int(v)); });
    borderListMesh = m;
    std::copy(counts, counts + 4, borderListCounts);
    borderListValid = true;
    return borderList;
}

void LcBridge::undoStackChanged(bool)
{
    borderListValid = false;
}

int LcBridge::findNearestFreeBorderVertex(const Point3& point) const
{
    const LcMesh* m = currentMesh();
    if (!m)
        return -1;
    return nearestFreeBorderVertex(*m, borderVertices(), point, std::numeric_limits<float>::infinity());
}

int LcBridge::findMirroredVertex(int vertex) const
{
    const LcMesh* m = currentMesh();
    if (!m || !scene || vertex < 0 || vertex >= int(m->vertices.size()))
        return -1;
    Point3 p = m->vertices[size_t(vertex)].position;
    const Point3 mirrored = scene->mirrorPoint(p, false);
    const float tolerance = scene->getSymmetryTolerance();
    // The search compares squared distances, so the tolerance is squared too: 0.5 becomes a limit
    // of 0.25, and a vertex exactly 0.5 away does not match.
    return nearestFreeBorderVertex(*m, borderVertices(), mirrored, tolerance * tolerance);
}

// Fills mirroredCandidates up to the first empty candidate; a slot stays -1 where no free border
// vertex lies within the tolerance. The callers mark the candidates beforehand, so none of them
// can be returned as a mirror image. The images found are not marked, so two slots may hold the
// same vertex.
void LcBridge::mirrorCandidates()
{
    for (int i = 0; i < 4; ++i)
        mirroredCandidates[i] = -1;
    if (!scene || !scene->symmetry)
        return;
    for (int i = 0; i < 4 && candidates[i] >= 0; ++i)
        mirroredCandidates[i] = findMirroredVertex(candidates[i]);
}

// One shared vertex is enough: after the pair (3, 7), the pair (7, 12) counts as bridged too. An
// edge drag thus uses a vertex for at most one new edge; the next press that starts a gesture
// empties the list.
bool LcBridge::isAlreadyBridged(int a, int b) const
{
    const LcMesh* m = currentMesh();
    const int n = m ? int(m->vertices.size()) : 0;
    if (a < 0 || b < 0 || a >= n || b >= n)
        return false;
    for (const auto& pair : bridgedPairs)
        if (pair.first == a || pair.second == a || pair.first == b || pair.second == b)
            return true;
    return false;
}

// --- Edges and quads -----------------------------------------------------------------

bool LcBridge::bridgeEdges(const Point3& point, bool commit)
{
    LcMesh* m = currentMesh();
    if (!m)
        return false;
    // Marks from the previous move go first, or the vertices highlighted then would be skipped
    // now.
    m->clearVertexMarks();
    candidates[0] = findNearestFreeBorderVertex(point);
    if (candidates[0] >= 0)
        m->vertices[size_t(candidates[0])].mark = 1;
    candidates[1] = findNearestFreeBorderVertex(point);
    if (candidates[1] >= 0)
        m->vertices[size_t(candidates[1])].mark = 1;
    if (!commit)
        return false;
    bool added = false;
    if (candidates[0] >= 0 && candidates[1] >= 0) {
        if (isAlreadyBridged(candidates[0], candidates[1])) {
            candidates[0] = candidates[1] = -1;
        } else {
            // The mirror images are looked up before any edge is added, so the addition cannot
            // influence which vertices the search finds.
            mirrorCandidates();
            // An edge that is there already is no change: the pair is only
            // taken, so the drag does not try it again.
            bridgedPairs.emplace_back(candidates[0], candidates[1]);
            if (m->findEdge(candidates[0], candidates[1]) < 0 &&
                m->addEdge(candidates[0], candidates[1], false, true) >= 0)
                added = true;
            const int a = mirroredCandidates[0], b = mirroredCandidates[1];
            // Both mirror images can be one vertex, which would make an edge from a vertex to
            // itself. The mirrored pair is also refused when it touches a pair taken earlier in
            // the drag.
            if (scene && scene->symmetry && a >= 0 && b >= 0 && a != b && !isAlreadyBridged(a, b)) {
                bridgedPairs.emplace_back(a, b);
                if (m->findEdge(a, b) < 0 && m->addEdge(a, b, false, true) >= 0)
                    added = true;
            }
        }
    }
    // Only an addition changes the mesh: the faces and render data are
    // rebuilt then, not on every move of the drag.
    if (added) {
        m->updateGeometry(false);
        m->generateRenderData();
    }
    return added;
}

// The candidates arrive by distance from the cursor, not in order around an outline. The steps
// below rearrange the array in place, first by distances in space and then by crossings in the
// window. All four indices must be valid and their window positions up to date.
void LcBridge::orderQuadCorners()
{
    const LcMesh* m = currentMesh();
    if (!m)
        return;
    int* c = candidates;
    auto pos = [m](int v) { return m->vertices[size_t(v)].position; };
    auto win = [m](int v) {
        const float* w = m->vertices[size_t(v)].windowPosition;
        return Point3(w[0], w[1], 0.0f);
    };
    auto dist = [&](int a, int b) { return pos(a).distanceTo(pos(b)); };
    // The nearer of two corners becomes the neighbour: with c[1] 5 units and c[2] 1 unit from
    // c[0], 5 > 1 swaps them. The next three steps do the same one corner further along, and the
    // last two of them may move c[0] itself.
    if (dist(c[0], c[1]) > dist(c[0], c[2]))
        std::swap(c[1], c[2]);
    if (dist(c[1], c[2]) > dist(c[1], c[3]))
        std::swap(c[2], c[3]);
    if (dist(c[2], c[3]) > dist(c[2], c[0]))
        std::swap(c[3], c[0]);
    if (dist(c[3], c[0]) > dist(c[3], c[1]))
        std::swap(c[0], c[1]);
    Point3 crossing;
    // When side 0-1 crosses side 2-3, the four form a bow tie. Exchanging c[0] and c[3] turns the
    // order 0, 1, 2, 3 into 3, 1, 2, 0, where the two crossing segments are diagonals instead of
    // sides.
    if (intersectSegments2D(win(c[0]), win(c[1]), win(c[2]), win(c[3]), crossing) != 0)
        std::swap(c[0], c[3]);
    if (intersectSegments2D(win(c[0]), win(c[3]), win(c[1]), win(c[2]), crossing) != 0)
        std::swap(c[0], c[2]);
}

// Counts the sides that lie to the right of the point at its height; an odd number means inside.
// For corners (0,0), (10,0), (10,10), (0,10) and the point (4,5), only the side at x = 10 counts,
// so the result is true. The candidates must be four valid vertices.
bool LcBridge::isInsideQuad(int x, int y) const
{
    const LcMesh* m = currentMesh();
    if (!m)
        return false;
    bool inside = false;
    for (int i = 0; i < 4; ++i) {
        const float* a = m->vertices[size_t(candidates[i])].windowPosition;
        const float* b = m->vertices[size_t(candidates[(i + 1) % 4])].windowPosition;
        // A corner level with the point is grouped with the smaller y values for both of its
        // sides, so a line through it is counted consistently. A horizontal side never passes,
        // which keeps the division below from dividing by zero.
        if ((a[1] <= float(y)) != (b[1] <= float(y))) {
            const float crossX = a[0] + (float(y) - a[1]) / (b[1] - a[1]) * (b[0] - a[0]);
            if (crossX > float(x))
                inside = !inside;
        }
    }
    return inside;
}

// Picks the four nearest free border vertices and drops them, highlight included, unless they pass
// a chain of tests: the cursor inside their outline, no face of this mesh hit by the hover ray, no
// such quad yet. Without `commit` it stops at the highlight; with it, the sides of the quad are
// added. Returns whether that happened.
bool LcBridge::bridgeFaces(int x, int y, const Point3& point, bool commit)
{
    LcMesh* m = currentMesh();
    if (!m)
        return false;
    m->clearVertexMarks();
    for (int i = 0; i < 4; ++i) {
        candidates[i] = findNearestFreeBorderVertex(point);
        if (candidates[i] >= 0)
            m->vertices[size_t(candidates[i])].mark = 1;
    }
    auto allFour = [](const int* c) { return c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[3] >= 0; };
    auto drop = [](int* c) {
        for (int i = 0; i < 4; ++i)
            c[i] = -1;
    };
    if (allFour(candidates)) {
        // Only the four candidates' window places are read.
        for (int i = 0; i < 4; ++i)
            m->projectVertexToScreen(candidates[i], i == 0, false);
        orderQuadCorners();
        if (!isInsideQuad(x, y))
            drop(candidates);
    }
    if (allFour(candidates) && scene) {
        Point3 hitPoint;
        float distance = 0.0f;
        int face = -1;
        if (m->raycastFaces(scene->hoverRayOrigin, scene->hoverRayDirection, hitPoint, distance, face,
                            false))
            drop(candidates);
    }
    for (int i = 0; i < 4; ++i)
        mirroredCandidates[i] = -1;
    if (allFour(candidates)) {
        if (m->findQuad(candidates[0], candidates[1], candidates[2], candidates[3]) >= 0) {
            drop(candidates);
        } else {
            mirrorCandidates();
            // A mirrored quad that exists already is dropped alone, so the quad under the cursor
            // is still made.
            if (allFour(mirroredCandidates) &&
                m->findQuad(mirroredCandidates[0], mirroredCandidates[1], mirroredCandidates[2],
                            mirroredCandidates[3]) >= 0)
                drop(mirroredCandidates);
        }
    }
    bool added = false;
    if (commit && allFour(candidates)) {
        for (int i = 0; i < 4; ++i)
            m->addEdge(candidates[i], candidates[(i + 1) % 4], false, true);
        if (scene && scene->symmetry && allFour(mirroredCandidates))
            for (int i = 0; i < 4; ++i)
                m->addEdge(mirroredCandidates[i], mirroredCandidates[(i + 1) % 4], false, true);
        // Updated once after the sides of both quads are in, not after each side.
        m->updateGeometry(false);
        m->generateRenderData();
        added = true;
    }
    return added;
}

// --- Input ------------------------------------------------------------------------------

// The pointer handlers only change the tool's state: the viewport asks for
// one frame after every pointer event, and a repaint asked for here would
// draw a whole frame inside the event (a software-rendered frame of a large
// reference takes seconds).
void LcBridge::leftButtonPressed(int x, int y)
{
    straightUnderWay = false;
    // A press while another button is held is ignored, so one gesture is under way at a time.
    if (heldButton != 0 || navigating(interface))
        return;
    changed = false;
    heldButton = 1;
    gestureStarted = false;
    LcMesh* m = currentMesh();
    if (!m || !scene)
        return;
    // Every press takes its own backup before it can stop early, so no step
    // of this gesture can push an older state as its "before".
    m->backupGeometry();
    if (m->vertices.empty() || !scene->overReferenceMesh)
        return;
    // Set only after the early returns: moves and the release rely on it to tell a real gesture
    // from a press that missed the reference or met an empty mesh.
    gestureStarted = true;
    cursorHit = scene->hoverPoint;
    cursorNormal = scene->hoverNormal;
    m->clearVertexMarks();
    bridgedPairs.clear();
    switch (kind) {
    case KindEdges:
        changed = bridgeEdges(cursorHit, true) || changed;
        break;
    case KindFaces:
        changed = bridgeFaces(x, y, cursorHit, true) || changed;
        break;
    case KindLine:
        strokePoints.clear();
        mirroredStrokePoints.clear();
        linePoints.clear();
        mirroredLinePoints.clear();
        // The press's line point stands beside the vertex under the cursor.
        previousVertex = currentVertex;
        previousMirroredVertex = mirroredVertex;
        addStrokePoint(cursorHit, cursorNormal);
        addLinePoint(false);
        break;
    case KindStraightLine:
        // The line starts at the vertex that is current before the press; without one, the press
        // starts no line.
        if (currentVertex >= 0) {
            straightUnderWay = true;
            startWindow[0] = currentWindow[0] = float(x);
            startWindow[1] = currentWindow[1] = float(scene->flipY(y));
            startPoint = cursorHit;
            startNormal = cursorNormal;
            startOnVertex = onVertex;
            startVertex = currentVertex;
            LcVertexPathSearch::borderPredecessors(*m, startVertex, startPredecessors,
                                                   int(m->vertices.size()), int(m->edges.size()));
            mirroredStartVertex = -1;
            mirroredStartPredecessors.clear();
            if (mirroredVertex >= 0) {
                mirroredStartVertex = mirroredVertex;
                LcVertexPathSearch::borderPredecessors(*m, mirroredStartVertex,
                                                       mirroredStartPredecessors,
                                                       int(m->vertices.size()),
                                                       int(m->edges.size()));
            }
        }
        break;
    }
}

void LcBridge::mouseMoved(int x, int y, bool, bool, bool)
{
    if (navigating(interface)) {
        straightUnderWay = false;
        return;
    }
    LcMesh* m = currentMesh();
    if (!m || !scene || m->vertices.empty() || !scene->overReferenceMesh)
        return;
    cursorHit = scene->hoverPoint;
    cursorNormal = scene->hoverNormal;
    // Without a started left-button gesture the edge and quad calls run as a preview, so hovering
    // highlights what a press would add.
    const bool commit = heldButton == 1 && gestureStarted;
    switch (kind) {
    case KindEdges:
        // The call stands on the left of || so that it runs even when `changed` is already true;
        // the other way round, the first addition would end all further ones in the drag.
        changed = bridgeEdges(cursorHit, commit) || changed;
        break;
    case KindFaces:
        changed = bridgeFaces(x, y, cursorHit, commit) || changed;
        break;
    case KindLine:
        lineKindMove(x, y);
        break;
    case KindStraightLine:
        straightKindMove(x, y);
        break;
    }
}

// For a started gesture the order matters: the line kinds build their row, the undo step is pushed
// if anything changed, and reset() comes last, because the steps before it read the stroke, the
// vertices and the flags it clears.
void LcBridge::leftButtonReleased(int x, int y)
{
    heldButton = 0;
    clearVertexMarks();
    if (navigating(interface))
        return;
    LcMesh* m = currentMesh();
    if (!m || !scene) {
        reset();
        return;
    }
    if (gestureStarted && kind == KindLine) {
        // A release after a press that recorded no stroke point builds nothing.
        if (!strokePoints.empty()) {
            addLinePoint(true);
            changed = buildLineRow() || changed;
        }
        currentVertex = mirroredVertex = previousVertex = -1;
        onVertex = false;
    } else if (kind == KindStraightLine) {
        if (startVertex < 0)
            return;
        straightUnderWay = false;
        if (gestureStarted && scene->overReferenceMesh) {
            endOnVertex = false;
            // With Control held, the end keeps the place and normal it had before the release, and
            // endOnVertex stays false.
            if (!(interface && interface->isControlPressed())) {
                endWindow[0] = float(x);
                endWindow[1] = float(scene->flipY(y));
                endPoint = scene->hoverPoint;
                endNormal = scene->hoverNormal;
                endOnVertex = onVertex;
            }
            endVertex = currentVertex;
            mirroredEndVertex = scene->symmetry ? mirroredVertex : -1;
            if (startVertex >= 0 && currentVertex >= 0)
                sampleStraightLine();
            changed = buildLineRow() || changed;
        }
        startVertex = mirroredStartVertex = endVertex = mirroredEndVertex = -1;
        onVertex = false;
    }
    // An edge or quad drag may have changed the mesh many times by now; the changes share one
    // step, whose earlier state is the backup taken at the press.
    if (gestureStarted && changed) {
        m->pushUndoCommand(QString::fromLatin1(kUndoTexts[kind]));
        m->generateRenderData();
    }
    reset();
}

void LcBridge::middleButtonPressed(int, int)
{
    // heldButton is 0 for none, 1 for left, 2 for right and 3 for middle; a button takes it only
    // while none is held.
    if (heldButton == 0)
        heldButton = 3;
}

void LcBridge::middleButtonReleased(int, int)
{
    heldButton = 0;
}

void LcBridge::rightButtonPressed(int, int)
{
    if (heldButton == 0)
        heldButton = 2;
}

void LcBridge::rightButtonReleased(int, int)
{
    heldButton = 0;
    // A right click leaves for SimpleEdit, but not when its release comes during camera movement.
    if (!navigating(interface) && interface)
        interface->selectTool(QStringLiteral("SimpleEdit"));
}

// --- Drawing ----------------------------------------------------------------------------

void LcBridge::drawVertexPoint(int vertex, float size)
{
    const LcMesh* m = currentMesh();
    if (!m || vertex < 0 || vertex >= int(m->vertices.size()))
        return;
    glPointSize(size);
    glBegin(GL_POINTS);
    glVertexPoint(m->vertices[size_t(vertex)].position);
    glEnd();
}

// Pass 6 draws the straight line's rubber band from window positions, pass 5 the highlights from
// positions in space. Other passes return before any GL state is touched.
void LcBridge::draw(int pass)
{
    LcMesh* m = currentMesh();
    if (!m || !scene || (pass != 5 && pass != 6) || m->hasBusyFeature())
        return;
    if (!prepareGL())
        return;
    // Popped at the end, so the code between must not return early, or the attribute stack would
    // stay unbalanced.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    // Highlights pass the depth test wherever they lie, so surfaces drawn earlier cannot hide
    // them.
    glDepthFunc(GL_ALWAYS);
    scene->releaseShaderProgram();
    if (pass == 6) {
        if (straightUnderWay) {
            glLineWidth(1.0f);
            // Inverts what lies under it, so it shows on any background.
            glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
            glColor3f(1.0f, 1.0f, 1.0f);
            glBegin(GL_LINES);
            glVertex2f(startWindow[0], startWindow[1]);
            glVertex2f(currentWindow[0], currentWindow[1]);
            glEnd();
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        }
    } else {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        const float pointSize = scene->highlightPointSize;
        glLineWidth(scene->highlightLineWidth);
        glColor3f(1.0f, 0.2f, 0.2f);
        glPointSize(pointSize);
        const bool symmetry = scene->symmetry;
        auto position = [m](int v) { return m->vertices[size_t(v)].position; };
        if (kind == KindEdges && candidates[0] >= 0 && candidates[1] >= 0) {
            for (const int* pair : {candidates, mirroredCandidates}) {
                // Comparing the pointer tells which of the two arrays is being drawn. The mirrored
                // one needs its own check, because it may be incomplete while the candidates are
                // not.
                if (pair == mirroredCandidates && (!symmetry || pair[0] < 0 || pair[1] < 0))
                    continue;
                glBegin(GL_POINTS);
                glVertexPoint(position(pair[0]));
                glVertexPoint(position(pair[1]));
                glEnd();
                glBegin(GL_LINES);
                glVertexPoint(position(pair[0]));
                glVertexPoint(position(pair[1]));
                glEnd();
            }
        } else if (kind == KindFaces && candidates[0] >= 0 && candidates[1] >= 0 &&
                   candidates[2] >= 0 && candidates[3] >= 0) {
            for (const int* quad : {candidates, mirroredCandidates}) {
                if (quad == mirroredCandidates &&
                    (!symmetry || quad[0] < 0 || quad[1] < 0 || quad[2] < 0 || quad[3] < 0))
                    continue;
                glBegin(GL_LINE_LOOP);
                for (int i = 0; i < 4; ++i)
                    glVertexPoint(position(quad[i]));
                glEnd();
            }
        } else if ((kind == KindLine || kind == KindStraightLine) && currentVertex >= 0) {
            const float size = onVertex ? pointSize * 2.0f : pointSize;
            drawVertexPoint(currentVertex, size);
            if (symmetry)
                drawVertexPoint(mirroredVertex, size);
            if (kind == KindLine) {
                drawStroke();
                glColor3f(1.0f, 0.2f, 0.2f);
                drawLinePoints();
            } else if (straightUnderWay) {
                const float startSize = startOnVertex ? pointSize * 2.0f : pointSize;
                drawVertexPoint(startVertex, startSize);
                if (symmetry)
                    drawVertexPoint(mirroredStartVertex, startSize);
            }
        }
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glPopAttrib();
}

// Draws the path dragged so far, with links that tie its first point to its border vertex and its
// last point to the current vertex. Before any stroke exists, the current vertex is linked to the
// hover point instead. The caller must have made sure that the scene is there.
void LcBridge::drawStroke()
{
    const LcMesh* m = currentMesh();
    if (!m)
        return;
    scene->bindShaderProgram(QStringLiteral("alpha"));
    setGlColor4(guideLinesColor);
    glLineWidth(1.0f);
    auto strip = [this](const std::vector<BridgePoint>& points) {
        glBegin(GL_LINE_STRIP);
        for (const BridgePoint& p : points) {
            glNormalPoint(p.normal);
            glVertexPoint(p.position);
        }
        glEnd();
    };
    auto position = [m](int v) { return m->vertices[size_t(v)].position; };
    auto valid = [m](int v) { return v >= 0 && v < int(m->vertices.size()); };
    strip(strokePoints);
    if (scene->symmetry)
        strip(mirroredStrokePoints);
    glBegin(GL_LINES);
    if (!strokePoints.empty()) {
        if (valid(currentVertex)) {
            glVertexPoint(position(currentVertex));
            glVertexPoint(strokePoints.back().position);
        }
        if (valid(strokePoints.front().borderVertex)) {
            glVertexPoint(position(strokePoints.front().borderVertex));
            glVertexPoint(strokePoints.front().position);
        }
        if (scene->symmetry && !mirroredStrokePoints.empty()) {
            if (valid(mirroredVertex)) {
                glVertexPoint(position(mirroredVertex));
                glVertexPoint(mirroredStrokePoints.back().position);
            }
            if (valid(mirroredStrokePoints.front().borderVertex)) {
                glVertexPoint(position(mirroredStrokePoints.front().borderVertex));
                glVertexPoint(mirroredStrokePoints.front().position);
            }
        }
    } else {
        if (valid(currentVertex)) {
            glVertexPoint(position(currentVertex));
            glVertexPoint(scene->hoverPoint);
        }
        if (scene->symmetry && valid(mirroredVertex)) {
            glVertexPoint(position(mirroredVertex));
            glVertexPoint(scene->mirroredHoverPoint);
        }
    }
    glEnd();
    scene->releaseShaderProgram();
}

void LcBridge::drawLinePoints()
{
    const LcMesh* m = currentMesh();
    if (!m)
        return;
    glLineWidth(scene->highlightLineWidth);
    glDepthFunc(GL_ALWAYS);
    glColor3f(1.0f, 0.2f, 0.2f);
    auto valid = [m](int v) { return v >= 0 && v < int(m->vertices.size()); };
    auto drawList = [&](const std::vector<BridgePoint>& points) {
        for (size_t i = 0; i < points.size(); ++i) {
            const bool end = i == 0 || i + 1 == points.size();
            glPointSize(points[i].onVertex && end ? scene->highlightPointSize * 2.0f
                                                  : scene->highlightPointSize);
            // OpenGL does not allow a change of point size between glBegin() and glEnd(), so each
            // point gets its own pair.
            glBegin(GL_POINTS);
            glVertexPoint(points[i].position);
            glEnd();
        }
        glBegin(GL_LINES);
        for (const BridgePoint& p : points)
            if (valid(p.borderVertex)) {
                glVertexPoint(p.position);
                glVertexPoint(m->vertices[size_t(p.borderVertex)].position);
            }
        glEnd();
    };
    drawList(linePoints);
    if (scene->symmetry)
        drawList(mirroredLinePoints);
}
