/*
 * Slides rows of mesh vertices along the edges that cross a row of selected edges, and also edits
 * that edge selection by clicks. Vertices on selected edges become points with two rails, points
 * are strung into chains, and the rails are turned so that each side matches along a chain; these
 * three steps must run in that order. A press picks a point, moves shift the whole chain in
 * preview only, and the release writes the positions to the mesh, lays them onto the reference
 * surface and pushes one undo step. Points, chains and pointOfVertex refer to each other by index,
 * so they are cleared and rebuilt together, also after each change of the undo stack.
 */
#include "tools/slide/LcSlide.h"

#include "common/LcGLDraw.h"
#include "common/LcParallel.h"
#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshFaceLookup.h"
#include "scene/LcScene.h"
#include "objects/mesh/objectfeatures/LcMeshSymmetryBatch.h"
#include "tools/cut/LcCut.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The starting distance of a pick: it stays when nothing is found and so fails the limit tests.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Without an interface there is no camera navigation to wait for, so the answer is false.
bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

// A zero vector stays zero instead of dividing by 0; its dot product with anything is then 0.
Point3 unit(const Point3& v)
{
    const float length = v.length();
    return length > 0.0f ? v * (1.0f / length) : Point3();
}

}  // namespace

LcSlide::LcSlide(const QString& id, const QString& displayName, LcConnection* connection,
                 QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    // The widget values must be in the properties before readOptions takes slide_xRay from them.
    targetClassName = QStringLiteral("LcMesh");
    readWidgetsIntoProperties();
    readOptions();
}

LcSlide::~LcSlide() = default;

// Checks the kept pointer against the scene's objects on each call and compares addresses only, so
// a mesh that has left the scene is never dereferenced here. Methods that touch the mesh start
// from this and do nothing on null.
LcMesh* LcSlide::currentMesh() const
{
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

// Gives -1 for a vertex without a point and for one outside the table. After readOptions the table
// is empty, so no vertex has a point.
int LcSlide::pointOf(int vertex) const
{
    return vertex >= 0 && size_t(vertex) < pointOfVertex.size() ? pointOfVertex[size_t(vertex)] : -1;
}

// Does more than read the option: it drops all points and chains, ends a running drag and forgets
// the hover. Whoever still needs chains has to call rebuildChains afterwards.
void LcSlide::readOptions()
{
    xRay = getBoolProperty(QStringLiteral("slide_xRay"));
    points.clear();
    chains.clear();
    pointOfVertex.clear();
    buttonState = 0;
    activePoint = -1;
    hoverVertex = hoverEdge = -1;
}

// buildChains looks points up through the table that collectChainPoints fills, and
// orientChainRails walks the finished chains, so the order is fixed.
void LcSlide::rebuildChains()
{
    points.clear();
    chains.clear();
    collectChainPoints();
    buildChains();
    orientChainRails();
}

void LcSlide::onButtonClicked(const QString& name)
{
    // Drops the points and chains but leaves the mesh and its edge selection as they are.
    if (name == QLatin1String("cut_reset"))
        readOptions();
    if (interface)
        interface->repaint();
}

void LcSlide::onBoolChanged(const QString& name, bool value)
{
    if (name == QLatin1String("slide_xRay"))
        xRay = value;
    if (interface)
        interface->repaint();
}

void LcSlide::activated()
{
    // An object of another class gives null, which makes the later calls do nothing. The pointer
    // must be set before rebuildChains, which reaches the mesh through currentMesh.
    mesh = dynamic_cast<LcMesh*>(object);
    readOptions();
    reset();
    rebuildChains();
    if (interface)
        interface->repaint();
}

void LcSlide::deactivated()
{
    reset();
    readOptions();
    mesh = nullptr;
}

void LcSlide::deletePressed()
{
    readOptions();
    if (interface)
        interface->repaint();
}

void LcSlide::escapePressed()
{
    deletePressed();
}

void LcSlide::reset()
{
    buttonState = 0;
    readOptions();
}

void LcSlide::undoStackChanged(bool)
{
    if (!active)
        return;
    // The points name vertices of the mesh as it was: collect them again.
    readOptions();
    rebuildChains();
    // Tells leftButtonReleased that its own undo step has already led to a fresh collection.
    chainsCollected = true;
}

// --- Points and chains -------------------------------------------------------------

bool LcSlide::isSlideVertex(int vertex) const
{
    // A vertex can slide if two rails can be left over: either four edges around it with one
    // selected edge, or two that go straight through, or three edges at the mesh border with one
    // selected. Other vertices get no point, and a chain ends before them.
    const LcMesh* m = mesh;
    if (!m || vertex < 0 || size_t(vertex) >= m->vertices.size())
        return false;
    const std::vector<int32_t>& edgeList = m->vertices[size_t(vertex)].edges;
    std::vector<int32_t> selected;
    int border = 0;
    for (int32_t e : edgeList) {
        if (e < 0 || size_t(e) >= m->edges.size())
            continue;
        if (m->edges[size_t(e)].selected)
            selected.push_back(e);
        // An edge with fewer than two faces lies on the border.
        if (m->edges[size_t(e)].faces.size() < 2)
            ++border;
    }
    if (edgeList.size() == 4) {
        if (selected.size() <= 1)
            return true;
        // Two selected edges on one face turn a corner: such a vertex does
        // not slide (the selection stays as the user made it).
        if (selected.size() == 2)
            return lcFaceWithEdges(*m, selected[0], selected[1]) < 0;
        return false;
    }
    // The end of a row at the border: with the inner edge selected, the two border edges are left
    // as rails.
    if (edgeList.size() == 3)
        return border == 2 && selected.size() <= 1;
    return false;
}

void LcSlide::collectChainPoints()
{
    points.clear();
    pointOfVertex.clear();
    LcMesh* m = currentMesh();
    if (!m)
        return;
    std::vector<int32_t> candidates;
    // Two selected edges can meet in one vertex; the flag keeps it from becoming two points.
    std::vector<uint8_t> isCandidate(m->vertices.size(), 0);
    for (const LcMesh::Edge& edge : m->edges) {
        if (!edge.selected)
            continue;
        for (int v : {edge.vertex0, edge.vertex1}) {
            if (v < 0 || size_t(v) >= m->vertices.size() || isCandidate[size_t(v)])
                continue;
            if (isSlideVertex(v)) {
                isCandidate[size_t(v)] = 1;
                candidates.push_back(v);
            }
        }
    }
    // Sized to the whole mesh, with -1 for each vertex that gets no point below.
    pointOfVertex.assign(m->vertices.size(), -1);
    const bool symmetric = scene->symmetry && scene->activeSymmetryPlane;
    // A mirror vertex only where the mesh is symmetric: the nearest vertex
    // to the mirror image (lowest index on ties) within the symmetry
    // tolerance, found for every candidate over one k-d tree of the mesh.
    std::vector<int32_t> mirrorOf;
    if (symmetric && !candidates.empty()) {
        std::vector<char> wanted(m->vertices.size(), 0);
        for (int v : candidates)
            wanted[size_t(v)] = 1;
        mirrorOf = lcSymmetricVertices(*m, wanted);
    }
    for (int v : candidates) {
        // The unselected edges around the vertex, from which the two rails are chosen.
        std::vector<int32_t> free;
        for (int32_t e : m->vertices[size_t(v)].edges)
            if (e >= 0 && size_t(e) < m->edges.size() && !m->edges[size_t(e)].selected)
                free.push_back(e);
        int railA = -1, railB = -1;
        if (free.size() == 2) {
            railA = free[0];
            railB = free[1];
        } else if (free.size() == 3) {
            // At the end of a row three edges are free, and the rails are the two that share no
            // face. With the selected edge s and then a, b, c around the vertex, a-b and b-c each
            // share a face but a-c does not, so pair {0, 2} is taken and b, which continues the
            // row, is left out.
            const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
            for (const auto& pair : pairs)
                if (lcFaceWithEdges(*m, free[size_t(pair[0])], free[size_t(pair[1])]) < 0) {
                    railA = free[size_t(pair[0])];
                    railB = free[size_t(pair[1])];
                    break;
                }
        }
        // Without two rails the candidate is dropped; pointOf keeps giving -1 for it.
        if (railA < 0 || railB < 0)
            continue;
        SlidePoint point;
        const LcMesh::Vertex& vertex = m->vertices[size_t(v)];
        point.position = vertex.position;
        point.normal = vertex.normal;
        // Starts at the vertex itself, so the preview lies on the mesh until a drag moves it.
        point.slidPosition = vertex.position;
        point.railEnd1 = m->vertices[size_t(m->otherEdgeVertex(v, railA))].position;
        point.railEnd2 = m->vertices[size_t(m->otherEdgeVertex(v, railB))].position;
        point.vertex = v;
        if (!mirrorOf.empty())
            point.mirrorVertex = mirrorOf[size_t(v)];
        // The size before push_back is the index the new point is about to get.
        pointOfVertex[size_t(v)] = int32_t(points.size());
        points.push_back(point);
    }
    // Clearing everything here makes the following buildChains return on its empty points.
    if (points.size() == 1) {
        // A single vertex has no chain to slide with.
        readOptions();
    }
}

void LcSlide::buildChains()
{
    chains.clear();
    LcMesh* m = currentMesh();
    if (!m || points.empty())
        return;
    // Visited and counted are indexed by point, walked by edge.
    std::vector<uint8_t> visited(points.size(), 0);
    std::vector<uint8_t> counted(points.size(), 0);
    std::vector<uint8_t> walked(m->edges.size(), 0);
    size_t visitedCount = 0;
    // The scan goes on from where it left off: every edge before it is
    // either unselected or walked already, and walks only mark edges.
    size_t next = 0;
    while (true) {
        while (next < m->edges.size() && (!m->edges[next].selected || walked[next]))
            ++next;
        if (next >= m->edges.size())
            break;
        const int e = int(next);
        walked[next] = 1;
        // The walk from the first end appends and the walk from the second end goes in front, so
        // the chain reads straight across the starting edge. For a row A-B-C-D started at edge
        // B-C, the first walk gives B, A and the second puts D, C before it: D, C, B, A. If
        // neither end has a point, the chain stays empty and later loops pass over it.
        std::vector<int32_t> chain;
        const int p0 = pointOf(m->edges[next].vertex0);
        const int p1 = pointOf(m->edges[next].vertex1);
        if (p0 >= 0)
            walkEdgeChain(p0, e, chain, true, visited, walked);
        if (p1 >= 0)
            walkEdgeChain(p1, e, chain, false, visited, walked);
        chains.push_back(chain);
        // Each chain lists its points once, but for a closed loop's repeat
        // of its first point; only points not visited before count.
        for (int32_t p : chains.back())
            if (visited[size_t(p)] && !counted[size_t(p)]) {
                counted[size_t(p)] = 1;
                ++visitedCount;
            }
        if (visitedCount == points.size())
            break;
    }
    // Done once all chains exist; blend uses this number to find the points that move together.
    for (size_t c = 0; c < chains.size(); ++c)
        for (int32_t p : chains[c])
            points[size_t(p)].chain = int32_t(c);
}

// Walks from point a, reached over edge e, along selected edges until there is no way on. The
// parameter a is an index into points, not a vertex, while e is an edge of the mesh.
void LcSlide::walkEdgeChain(int a, int e, std::vector<int32_t>& chain, bool atBack,
                            std::vector<uint8_t>& visited, std::vector<uint8_t>& walked)
{
    const LcMesh* m = mesh;
    // A walk towards the chain's front gathers its points in walk order and
    // puts them in front at the end, so a long chain costs no repeated
    // inserts at the front.
    std::vector<int32_t> ahead;
    auto add = [&](int p) {
        if (atBack)
            chain.push_back(p);
        else
            ahead.push_back(p);
    };
    bool stopped = false;
    // Each step visits a new point, so the walk ends within the point count.
    for (size_t guard = 0; guard <= points.size(); ++guard) {
        const int v = points[size_t(a)].vertex;
        walked[size_t(e)] = 1;
        const std::vector<int32_t>& edgeList = m->vertices[size_t(v)].edges;
        int count = 0, nextEdge = -1;
        for (int32_t x : edgeList) {
            // Leaving out walked edges keeps the walk from turning back and from going round a
            // loop again.
            if (x == e || !m->edges[size_t(x)].selected || walked[size_t(x)])
                continue;
            if (count++ == 0)
                nextEdge = x;
        }
        // The walk goes on only if there is exactly one way. At the end of a row the count is 0,
        // and the point is added after the loop.
        if (edgeList.empty() || count != 1)
            break;
        const int w = m->otherEdgeVertex(v, nextEdge);
        const int c = pointOf(w);
        add(a);
        visited[size_t(a)] = 1;
        // The next vertex has no point or was passed before: the current point is the last one,
        // and it has been added already.
        if (c < 0 || visited[size_t(c)]) {
            stopped = true;
            break;
        }
        a = c;
        e = nextEdge;
    }
    // Adds the end point when the loop broke off before its own add.
    if (!stopped && !visited[size_t(a)])
        add(a);
    // Reversed, so the point farthest from the starting edge comes first. A ring A-B-C started at
    // edge A-B yields A, C, B from the first walk and B in front from the second: B, A, C, B,
    // which draws as a closed line.
    chain.insert(chain.begin(), ahead.rbegin(), ahead.rend());
}

// blend moves a whole chain towards railEnd1 or railEnd2, so each of these must mean the same side
// at every step along it. Each point is compared with the one before, which has been turned
// already. If a's rails span (1, 0, 0) and b's (-1, 0, 0), the dot product is -1 and b's ends are
// swapped.
void LcSlide::orientChainRails()
{
    for (const std::vector<int32_t>& chain : chains)
        for (size_t i = 1; i < chain.size(); ++i) {
            const SlidePoint& a = points[size_t(chain[i - 1])];
            SlidePoint& b = points[size_t(chain[i])];
            if (unit(b.railEnd1 - b.railEnd2).dot(unit(a.railEnd1 - a.railEnd2)) <= 0.0f)
                std::swap(b.railEnd1, b.railEnd2);
        }
}

// --- Picks and gestures ------------------------------------------------------------

int LcSlide::pickChainVertex(int x, int y, bool xRayPick, float& squaredDistance)
{
    // The distance is squared and stays infinite if nothing is found. The window positions
    // compared here must be current, which is why pickUnderCursor projects the vertices first.
    squaredDistance = kInfinity;
    LcMesh* m = currentMesh();
    if (!m)
        return -1;
    Point3 origin, direction;
    scene->unprojectScreenPoint(x, y, origin, direction);
    int best = -1;
    for (size_t v = 0; v < m->vertices.size(); ++v) {
        const LcMesh::Vertex& vertex = m->vertices[v];
        // Only vertices that have a point can be picked, as no other can start a drag.
        if (vertex.windowPosition[2] < 0.0f || vertex.faces.empty() || pointOf(int(v)) < 0)
            continue;
        // A normal that points along the view ray belongs to a vertex facing away from the viewer.
        if (!xRayPick && vertex.normal.dot(direction) > 0.0f)
            continue;
        const float dx = vertex.windowPosition[0] - float(x);
        const float dy = vertex.windowPosition[1] - float(y);
        const float d = dx * dx + dy * dy;
        // Strictly smaller, so of two equally near vertices the lower index wins.
        if (d < squaredDistance) {
            squaredDistance = d;
            best = int(v);
        }
    }
    return best;
}

// Sets at most one of hoverVertex and hoverEdge. A vertex in reach goes first, since the edges
// that meet there are just as near and would otherwise take each press meant for it.
void LcSlide::pickUnderCursor()
{
    hoverVertex = hoverEdge = -1;
    LcMesh* m = currentMesh();
    if (!m || m->vertices.empty())
        return;
    m->projectVerticesToScreen(true, false);
    // The cursor position comes from the projected hover point, so that it is in the same window
    // coordinates as the projected vertices.
    const Point3 window = m->worldToScreen(scene->hoverPoint, true, false);
    const int px = int(window.x), py = int(window.y);
    float d = kInfinity;
    const int vertex = pickChainVertex(px, py, false, d);
    // The limit is held against a squared distance: a value of 100 reaches just under 10 pixels.
    if (vertex >= 0 && d < scene->screenSelectPointSize) {
        hoverVertex = vertex;
        return;
    }
    const int edge = LcCut::pickNearestEdge(*m, *scene, px, py, false, d);
    // Edges get a quarter of the limit, 25 in the same example.
    if (edge >= 0 && d < 0.25f * scene->screenSelectPointSize)
        hoverEdge = edge;
}

// Kept per edge before a change, so that selectionDiffers can tell whether an undo step is worth
// pushing.
std::vector<int32_t> LcSlide::rememberSelection() const
{
    std::vector<int32_t> flags;
    if (mesh)
        for (const LcMesh::Edge& e : mesh->edges)
            flags.push_back(e.selected);
    return flags;
}

bool LcSlide::selectionDiffers(const std::vector<int32_t>& before) const
{
    // A different edge count leaves nothing to compare index by index and counts as a change.
    if (!mesh || before.size() != mesh->edges.size())
        return true;
    for (size_t e = 0; e < before.size(); ++e)
        if (before[e] != mesh->edges[e].selected)
            return true;
    return false;
}

// The press and the moves draw no frame inside the event: the viewport asks
// for one after every pointer event.
void LcSlide::leftButtonPressed(int, int)
{
    activePoint = -1;
    LcMesh* m = currentMesh();
    if (m && !navigating(interface)) {
        // Taken before any flag changes, as in the double click's paths.
        m->backupGeometry();
        const std::vector<int32_t> before = rememberSelection();
        // A press beside the mesh or on nothing pickable clears the selection and the chains built
        // from it; the undo step is left out if no edge was selected.
        auto clearAll = [&]() {
            readOptions();
            for (LcMesh::Edge& e : m->edges)
                e.selected = 0;
            if (selectionDiffers(before))
                m->pushUndoCommand(QStringLiteral("Change Selection"));
        };
        if (scene->overReferenceMesh) {
            pickUnderCursor();
            if (hoverEdge >= 0) {
                const bool control = interface && interface->isControlPressed();
                const bool shift = interface && interface->isShiftPressed();
                LcMesh::Edge& edge = m->edges[size_t(hoverEdge)];
                // Both keys add the edge, control alone removes it, shift alone toggles it, and no
                // key makes it the only selected one.
                if (control && shift) {
                    edge.selected = 1;
                } else if (control) {
                    edge.selected = 0;
                } else if (shift) {
                    edge.selected = edge.selected ? 0 : 1;
                } else {
                    for (LcMesh::Edge& e : m->edges)
                        e.selected = 0;
                    edge.selected = 1;
                }
                // The new undo step reaches undoStackChanged, which builds the chains for the new
                // selection.
                if (selectionDiffers(before))
                    m->pushUndoCommand(QStringLiteral("Change Selection"));
            } else if (hoverVertex >= 0) {
                // Starts a drag: the selection stays, and the moves and the release work on this
                // point.
                activePoint = pointOf(hoverVertex);
            } else {
                clearAll();
            }
        } else {
            clearAll();
        }
        m->generateRenderData();
    }
    // Must come last, because readOptions, called directly or through the undo step, sets it back
    // to 0.
    buttonState = 1;
}

void LcSlide::mouseMoved(int, int, bool, bool, bool)
{
    hoverVertex = hoverEdge = -1;
    LcMesh* m = currentMesh();
    if (!m || navigating(interface) || !scene->overReferenceMesh)
        return;
    // Picks only with no button held, so the highlight does not jump about during a drag.
    if (buttonState == 0) {
        pickUnderCursor();
    } else if (buttonState == 1 && activePoint >= 0) {
        // Both indices are checked again, because points or mesh may have changed since the press;
        // a stale drag is given up.
        if (size_t(activePoint) < points.size() &&
            points[size_t(activePoint)].vertex < int(m->vertices.size()))
            blend(scene->hoverPoint);
        else
            activePoint = -1;
    }
}

// Turns the cursor's place into a fraction of the nearer rail and applies it to the whole chain.
// If the foot lies 4 along a rail of length 10, t is 0.4, and a neighbour whose rail on that side
// is 5 long moves by 2. Everything is measured from the original positions, so repeated moves do
// not add up, and the mesh is not touched.
void LcSlide::blend(const Point3& surfacePoint)
{
    if (activePoint < 0 || size_t(activePoint) >= points.size())
        return;
    SlidePoint& a = points[size_t(activePoint)];
    float d1 = 0.0f, d2 = 0.0f;
    Point3 f1, f2;
    surfacePoint.distanceToSegment(a.position, a.railEnd1, d1, &f1);
    surfacePoint.distanceToSegment(a.position, a.railEnd2, d2, &f2);
    // On equal distances, as with the cursor on the vertex itself, the second rail is taken.
    const bool first = d2 > d1;
    const Point3 foot = first ? f1 : f2;
    const Point3 rail = first ? a.railEnd1 : a.railEnd2;
    a.slidPosition = foot;
    const float length = a.position.distanceTo(rail);
    // A rail of length 0 gives t = 0 instead of a division by zero; the upper bound keeps rounding
    // from pushing points past their rail ends.
    const float t = length > 0.0f ? std::min(1.0f, a.position.distanceTo(foot) / length) : 0.0f;
    for (SlidePoint& p : points) {
        // The dragged point already has its foot; the other points move only if they are in its
        // chain.
        if (&p == &a || p.chain != a.chain || p.vertex == a.vertex)
            continue;
        const Point3& end = first ? p.railEnd1 : p.railEnd2;
        p.slidPosition = p.position + (end - p.position) * t;
    }
}

void LcSlide::leftButtonReleased(int, int)
{
    LcMesh* m = currentMesh();
    if (m && !navigating(interface) && activePoint >= 0) {
        const int count = int(m->vertices.size());
        // Each point and its mirror are placed and laid onto the surface in
        // turn, as one batch that tells the window once.
        std::vector<std::pair<int32_t, Point3>> placements;
        placements.reserve(points.size() * 2);
        for (const SlidePoint& p : points) {
            if (p.vertex < 0 || p.vertex >= count)
                continue;
            placements.emplace_back(p.vertex, p.slidPosition);
            // The mirror vertex gets the mirrored target rather than a slide of its own, so both
            // sides match.
            if (scene->symmetry && p.mirrorVertex >= 0 && p.mirrorVertex < count) {
                Point3 s = p.slidPosition;
                placements.emplace_back(p.mirrorVertex, scene->mirrorPoint(s, false));
            }
        }
        // Each conformToReference tells the window of a change, and every
        // module and tool hears it: all but the last vertex are laid onto
        // the surface here, the same way, so the window hears once. Each
        // placement's nearest surface point depends on its own position
        // only, so they are searched at once and set in order (a vertex
        // placed twice keeps its last placement, as one by one).
        const size_t n = placements.size();
        std::vector<Point3> closest(n), normal(n);
        // One byte per entry lets the parallel searches write their own results without sharing
        // storage, which the packed std::vector<bool> would not allow.
        std::vector<uint8_t> found(n, 0);
        auto search = [&](size_t i) {
            found[i] = m->closestPointOnReference(placements[i].second, closest[i], normal[i]) ? 1 : 0;
        };
        // The last placement needs no search, as conformToReference does its own. With n = 5,
        // entry 0 is searched first, then 1 to 3 in parallel. The guard also keeps the unsigned n
        // - 2 from wrapping round at n = 1.
        if (n > 1) {
            search(0);  // the first search sets the surfaces' shared filter
            lcparallel::forEach(n - 2, [&](size_t i) { search(i + 1); }, 32);
        }
        for (size_t i = 0; i < n; ++i) {
            LcMesh::Vertex& vertex = m->vertices[size_t(placements[i].first)];
            vertex.position = placements[i].second;
            // Comes last, when the other vertices are in place, so whoever hears the change sees
            // the finished slide.
            if (i + 1 == n) {
                m->conformToReference(placements[i].first);
                break;
            }
            // Where no surface point was found, the vertex stays at its slid position with its old
            // normal.
            if (found[i]) {
                vertex.position = closest[i];
                vertex.normal = normal[i];
            }
        }
        // The step's first redo rebuilds the render data, and the new undo
        // index has this tool collect its chains again; neither is done a
        // second time here.
        m->renderDataValid = false;
        chainsCollected = false;
        m->pushUndoCommand(QStringLiteral("Slide Edges"));
        if (!m->renderDataValid)
            m->generateRenderData();
        if (!chainsCollected) {
            readOptions();
            rebuildChains();
        }
    }
    // No frame here: the viewport draws one after the event.
    buttonState = 0;
}

// The values 2 and 3 for the right and middle button match neither case in mouseMoved, so hovering
// and sliding rest while one is held.
void LcSlide::middleButtonPressed(int, int)
{
    buttonState = 3;
}

void LcSlide::middleButtonReleased(int, int)
{
    buttonState = 0;
}

void LcSlide::rightButtonPressed(int, int)
{
    buttonState = 2;
}

void LcSlide::rightButtonReleased(int, int)
{
    buttonState = 0;
}

void LcSlide::mouseDoubleClicked(int, int)
{
    LcMesh* m = currentMesh();
    if (!m || navigating(interface))
        return;
    const std::vector<int32_t> before = rememberSelection();
    if (scene->overReferenceMesh) {
        // Must come before the pick, since it clears hoverEdge. It also empties the point table,
        // so no vertex can be picked and the double click finds the edge even close to a chain
        // vertex.
        readOptions();
        pickUnderCursor();
        selectEdgeLoop();
    } else {
        m->backupGeometry();
        readOptions();
        for (LcMesh::Edge& e : m->edges)
            e.selected = 0;
        if (selectionDiffers(before))
            m->pushUndoCommand(QStringLiteral("Change Selection"));
        m->generateRenderData();
    }
    if (interface)
        interface->repaint();
}

// Marks the edge under the cursor and lets the mesh extend the selection from there. Edges
// selected before are not cleared first. With no edge under the cursor nothing happens.
void LcSlide::selectEdgeLoop()
{
    LcMesh* m = currentMesh();
    if (!m || hoverEdge < 0 || hoverEdge >= int(m->edges.size()))
        return;
    m->backupGeometry();
    const std::vector<int32_t> before = rememberSelection();
    m->edges[size_t(hoverEdge)].selected = 1;
    m->selectEdgeLoops(false);
    if (selectionDiffers(before))
        m->pushUndoCommand(QStringLiteral("Select Edge Loop"));
    m->generateRenderData();
}

// --- Drawing -----------------------------------------------------------------------

void LcSlide::draw(int pass)
{
    // Both checks come before glPushAttrib, so that push and pop stay paired.
    LcMesh* m = currentMesh();
    if (!m || !prepareGL())
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    if (pass == 5) {
        scene->releaseShaderProgram();
        glDisable(GL_LIGHTING);
        glDepthFunc(GL_ALWAYS);
        // The depth test passes everything in both modes; what differs is the "alpha" shader,
        // bound only without x-ray.
        if (!xRay)
            scene->bindShaderProgram(QStringLiteral("alpha"));
        drawChains();
        // The hover is drawn after the chains and slightly larger, so it covers the point or edge
        // beneath it.
        glColor3f(1.0f, 0.2f, 0.2f);
        glLineWidth(m->borderEdgeWidth + 0.1f);
        glPointSize(scene->highlightPointSize + 0.1f);
        // A hover index can outlast a change of the mesh, hence the range checks here and for the
        // edge.
        if (hoverVertex >= 0 && hoverVertex < int(m->vertices.size())) {
            glBegin(GL_POINTS);
            glNormalPoint(m->vertices[size_t(hoverVertex)].normal);
            glVertexPoint(m->vertices[size_t(hoverVertex)].position);
            glEnd();
        }
        if (hoverEdge >= 0 && hoverEdge < int(m->edges.size())) {
            glBegin(GL_LINES);
            for (int v : {m->edges[size_t(hoverEdge)].vertex0, m->edges[size_t(hoverEdge)].vertex1}) {
                glNormalPoint(m->vertices[size_t(v)].normal);
                glVertexPoint(m->vertices[size_t(v)].position);
            }
            glEnd();
        }
        scene->releaseShaderProgram();
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glPopAttrib();
}

void LcSlide::drawChains()
{
    // Used without a check, because draw calls this only after currentMesh has confirmed the mesh.
    const LcMesh* m = mesh;
    glLineWidth(m->borderEdgeWidth);
    glPointSize(scene->highlightPointSize);
    glColor3f(0.2f, 1.0f, 1.0f);
    glBegin(GL_POINTS);
    for (const SlidePoint& p : points) {
        glNormalPoint(p.normal);
        // The points stay at the original positions while the lines below follow slidPosition, so
        // a drag shows both where the chain was and where it goes.
        glVertexPoint(p.position);
        if (scene->symmetry && p.mirrorVertex >= 0 && p.mirrorVertex < int(m->vertices.size())) {
            glNormalPoint(m->vertices[size_t(p.mirrorVertex)].normal);
            glVertexPoint(m->vertices[size_t(p.mirrorVertex)].position);
        }
    }
    glEnd();
    // During a drag the picked point is also shown at its slid place.
    if (buttonState == 1 && activePoint >= 0 && size_t(activePoint) < points.size()) {
        glColor3f(1.0f, 0.2f, 0.2f);
        glBegin(GL_POINTS);
        glNormalPoint(points[size_t(activePoint)].normal);
        glVertexPoint(points[size_t(activePoint)].slidPosition);
        glEnd();
    }
    glColor3f(1.0f, 0.6f, 0.35f);
    for (const std::vector<int32_t>& chain : chains) {
        glBegin(GL_LINE_STRIP);
        for (int32_t p : chain) {
            glNormalPoint(points[size_t(p)].normal);
            glVertexPoint(points[size_t(p)].slidPosition);
        }
        glEnd();
    }
}
