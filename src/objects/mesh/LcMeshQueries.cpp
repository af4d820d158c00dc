// Read-mostly queries of the mesh: topology, nearest elements, window
// projection, picking, ray casts and selection counts.
#include "objects/mesh/LcMesh.h"

#include "objects/mesh/LcMeshParallel.h"

#include "common/LcGeometry.h"
#include "common/LcRay.h"
#include "scene/LcScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Starting best distance of the nearest-element searches and the answer for an element that may
// not be picked. The comparisons are strict, so an element at infinity or NaN never wins and the
// search then gives -1.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

bool contains(const std::vector<int32_t>& list, int32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

// Topology queries
// ---------------------------------------------------------------------------

int LcMesh::findEdgeInFace(int edge, int face) const
{
    // The answer is the side number counted from 1, so 0 can mean "not a side" and also covers bad
    // indices and faces that are neither triangles nor quads. getFaceEdge counts sides from 0
    // instead.
    if (edge < 0 || edge >= int(edges.size()) || face < 0 || face >= int(faces.size()))
        return 0;
    const Face& f = faces[face];
    if (f.count != 3 && f.count != 4)
        return 0;
    const int a = edges[edge].vertex0;
    const int b = edges[edge].vertex1;
    for (int k = 1; k <= f.count; ++k)
    {
        const int c0 = f.vertices[k - 1];
        // The modulo closes the outline: in a triangle, k = 3 pairs vertices[2] with vertices[0].
        // The edge may run either way along the side.
        const int c1 = f.vertices[k % f.count];
        if ((a == c0 && b == c1) || (a == c1 && b == c0))
            return k;
    }
    return 0;
}

// The edge along a side counted from 0, where side s joins corner s to the next one and the last
// side returns to corner 0. It is looked up by its two end vertices; a bad face or side gives -1.
int LcMesh::getFaceEdge(int face, int side) const
{
    if (face < 0 || face >= int(faces.size()))
        return -1;
    const Face& f = faces[face];
    if ((f.count != 3 && f.count != 4) || side < 0 || side >= f.count)
        return -1;
    return findEdge(f.vertices[side], f.vertices[(side + 1) % f.count]);
}

// Tests both edges against every face in index order and takes the first that has them both.
// Passing the same edge twice finds the first face on that edge.
int LcMesh::findFaceWithEdges(int edgeA, int edgeB) const
{
    for (int f = 0; f < int(faces.size()); ++f)
    {
        if (findEdgeInFace(edgeA, f) != 0 && findEdgeInFace(edgeB, f) != 0)
            return f;
    }
    return -1;
}

// Two adjoining sides of a quad cover three corners, so the fourth is returned; two sides of a
// triangle, or opposite sides of a quad, cover every corner and give -1. An edge index out of
// range excludes no corner.
int LcMesh::findFaceVertexOffEdges(int edgeA, int edgeB, int face) const
{
    if (face < 0 || face >= int(faces.size()))
        return -1;
    const Face& f = faces[face];
    for (int k = 0; k < std::min(f.count, 4); ++k)
    {
        const int v = f.vertices[k];
        if (!edgeHasVertex(v, edgeA) && !edgeHasVertex(v, edgeB))
            return v;
    }
    return -1;
}

// Finds a neighbour across two vertices. They need only be corners of the same face, not the ends
// of one side, so the diagonal corners of a quad match too.
int LcMesh::findOtherFaceWithVertices(int excludedFace, int a, int b) const
{
    if (a == b)
        return -1;
    // The scan stays below both the stored count and the array's real size, as the two can differ
    // until linkEdgesToVertices sets the count again.
    const int count = std::min<int>(faceCount, int(faces.size()));
    for (int f = 0; f < count; ++f)
    {
        if (f == excludedFace)
            continue;
        const Face& face = faces[f];
        const int n = std::min(face.count, 4);
        bool hasA = false, hasB = false;
        for (int k = 0; k < n; ++k)
        {
            hasA = hasA || face.vertices[k] == a;
            hasB = hasB || face.vertices[k] == b;
        }
        if (hasA && hasB)
            return f;
    }
    return -1;
}

// Corner order and winding do not matter: quad 7, 4, 9, 2 is found for 2, 4, 7, 9. The four
// arguments are expected to be distinct, since each is looked up on its own and a repeated one is
// satisfied by a single corner.
int LcMesh::findQuad(int a, int b, int c, int d) const
{
    const int wanted[4] = {a, b, c, d};
    const int count = std::min<int>(faceCount, int(faces.size()));
    for (int f = 0; f < count; ++f)
    {
        const Face& face = faces[f];
        if (face.count != 4)
            continue;
        bool all = true;
        for (int w : wanted)
            all = all && std::find(face.vertices, face.vertices + 4, w) != face.vertices + 4;
        if (all)
            return f;
    }
    return -1;
}

int LcMesh::countFacesWithVertex(int vertex) const
{
    int result = 0;
    const int count = std::min<int>(faceCount, int(faces.size()));
    for (int f = 0; f < count; ++f)
    {
        const Face& face = faces[f];
        const int n = std::min(face.count, 4);
        // A face adds one however often the vertex occurs among its corners.
        if (std::find(face.vertices, face.vertices + n, vertex) != face.vertices + n)
            ++result;
    }
    return result;
}

int LcMesh::otherEdgeVertex(int vertex, int edge) const
{
    if (edge < 0 || edge >= int(edges.size()))
        return -1;
    const Edge& e = edges[edge];
    if (e.vertex0 == vertex)
        return e.vertex1;
    if (e.vertex1 == vertex)
        return e.vertex0;
    return -1;
}

bool LcMesh::edgeHasVertex(int vertex, int edge) const
{
    if (edge < 0 || edge >= int(edges.size()))
        return false;
    return edges[edge].vertex0 == vertex || edges[edge].vertex1 == vertex;
}

// Decided from the edge's face list and not from its border flag. An edge without faces is a
// border too, while one shared by three or more faces is not.
bool LcMesh::isBorderEdge(int edge) const
{
    if (edge < 0 || edge >= int(edges.size()))
        return false;
    return edges[edge].faces.size() < 2;
}

bool LcMesh::isBorderVertex(int vertex) const
{
    if (vertex < 0 || vertex >= int(vertexCount) || vertex >= int(vertices.size()))
        return false;
    const Vertex& v = vertices[vertex];
    // A vertex without edges counts as border. Otherwise one edge with fewer than two faces is
    // enough, and the edge lists must have been linked for this to hold.
    if (v.edges.empty())
        return true;
    for (int32_t e : v.edges)
    {
        if (e >= 0 && e < int(edges.size()) && edges[e].faces.size() < 2)
            return true;
    }
    return false;
}

// Splits the border edges into chains, each border edge going into exactly one. It uses the edge
// marks as its visited flags: afterwards border edges carry mark 1 and the others 0, so marks set
// earlier by a caller are lost. The vertices' edge lists and the border flags must be up to date.
void LcMesh::collectBorderLoops(std::vector<std::vector<int32_t>>& loops)
{
    loops.clear();
    clearEdgeMarks();
    const int count = int(edges.size());
    // The first border edge at the vertex that no chain has taken yet, or -1. Skipping marked
    // edges keeps the walk from turning back and makes it end.
    auto nextFrom = [&](int vertex) -> int {
        if (vertex < 0 || vertex >= int(vertices.size()))
            return -1;
        for (int32_t e : vertices[vertex].edges)
        {
            if (e >= 0 && e < count && edges[e].mark == 0 && edges[e].border)
                return e;
        }
        return -1;
    };
    for (int start = 0; start < count; ++start)
    {
        if (edges[start].mark != 0 || !edges[start].border)
            continue;
        std::vector<int32_t> chain;
        int current = start;
        while (current >= 0)
        {
            chain.push_back(current);
            edges[current].mark = 1;
            // The shared vertex may be either end of the current edge, so both are tried. With
            // edges 0 = (0,1), 1 = (1,2), 2 = (2,0) the walk goes from 0 through vertex 0 to edge
            // 2, through vertex 2 to edge 1, and stops there: the chain is 0, 2, 1.
            int next = nextFrom(edges[current].vertex0);
            if (next < 0)
                next = nextFrom(edges[current].vertex1);
            current = next;
        }
        loops.push_back(std::move(chain));
    }
}

// Adds one ring of neighbours: the ends of all edges at the listed vertices. Returns whether the
// list grew. Each membership test searches the whole list, so the cost climbs quickly with its
// length.
bool LcMesh::growConnectedVertices(std::vector<int32_t>& list) const
{
    const size_t before = list.size();
    // The loop runs over a copy because list is appended to meanwhile, which may move its storage.
    // The copy also limits a call to one ring, as vertices added now are expanded only by the next
    // call.
    const std::vector<int32_t> copy = list;
    for (int32_t v : copy)
    {
        if (v < 0 || v >= int(vertices.size()))
            continue;
        for (int32_t e : vertices[v].edges)
        {
            if (e < 0 || e >= int(edges.size()))
                continue;
            for (int32_t end : {edges[e].vertex0, edges[e].vertex1})
            {
                if (!contains(list, end))
                    list.push_back(end);
            }
        }
        if (!contains(list, v))
            list.push_back(v);
    }
    return list.size() != before;
}

// Grows ring by ring until a pass adds nothing. It ends because no vertex is added twice. The
// start comes first in the list, and a start without edges, or out of range, stays alone there.
void LcMesh::collectConnectedVertices(int start, std::vector<int32_t>& list) const
{
    list.assign(1, start);
    while (growConnectedVertices(list))
    {
    }
}

void LcMesh::linkEdgesToVertices(bool computeNormalsToo)
{
    // The counts are taken from the arrays first. Queries here that stop at a stored count, such
    // as findQuad, pickEdge and getSelectedVertices, would otherwise overlook newly filled
    // elements.
    vertexCount = uint32_t(vertices.size());
    edgeCount = uint32_t(edges.size());
    faceCount = uint32_t(faces.size());
    texCoordCount = uint32_t(texCoords.size());
    const int n = int(vertices.size());
    // The lists are rebuilt whole: a caller that fills a mesh whose edges
    // were already linked (a merge) must not get every old edge twice.
    for (Vertex& v : vertices)
        v.edges.clear();
    for (int e = 0; e < int(edges.size()); ++e)
    {
        // Ends outside the vertex array (a damaged file) are not linked.
        const int a = edges[e].vertex0;
        const int b = edges[e].vertex1;
        // Edges are visited in index order, so each vertex's list comes out ascending. An edge
        // whose two ends are the same vertex is entered twice.
        if (a >= 0 && a < n)
            vertices[a].edges.push_back(e);
        if (b >= 0 && b < n)
            vertices[b].edges.push_back(e);
    }
    updateBorders(false);
    if (computeNormalsToo)
        computeNormals();
    // A filled mesh is edited next: leave room so that the first added
    // element does not move the whole array.
    lcmesh::reserveHeadroom(vertices);
    // Reserving may move the elements, so references and pointers into these arrays do not survive
    // this call. 800 edges, for example, get room for at least 800 + 100 + 64 = 964.
    lcmesh::reserveHeadroom(edges);
    lcmesh::reserveHeadroom(faces);
}

// Geometry of elements
// ---------------------------------------------------------------------------

Point3 LcMesh::edgeMidpoint(int edge) const
{
    // Neither the edge nor its end vertices are checked, here and in the next two functions: the
    // caller passes a valid edge.
    const Edge& e = edges[edge];
    return (vertices[e.vertex0].position + vertices[e.vertex1].position) * 0.5f;
}

Point3 LcMesh::edgeNormal(int edge) const
{
    const Edge& e = edges[edge];
    Point3 n = (vertices[e.vertex0].normal + vertices[e.vertex1].normal) * 0.5f;
    n.normalize();
    return n;
}

bool LcMesh::closestPointOnEdge(int edge, const Point3& point, float& distance,
                                Point3& closest) const
{
    const Edge& e = edges[edge];
    return point.distanceToSegment(vertices[e.vertex0].position, vertices[e.vertex1].position,
                                   distance, &closest);
}

bool LcMesh::closestPointOnReference(const Point3& point, Point3& closest, Point3& normal) const
{
    // Without a scene the output arguments keep their old values. The mesh and triangle that were
    // hit are not passed on to the caller.
    if (!scene)
        return false;
    int meshIndex = -1;
    uint32_t triangle = 0;
    return scene->closestPointOnReferenceMeshes(point, closest, normal, meshIndex, triangle, true,
                                                1, -1.0f);
}

Point3 LcMesh::selectionCenter()
{
    Point3 sum;
    int count = 0;
    for (size_t v = 0; v < vertices.size(); ++v)
    {
        if (vertices[v].selected)
        {
            sum += vertices[v].position;
            ++count;
        }
    }
    for (const Edge& e : edges)
    {
        if (e.selected)
        {
            sum += vertices[e.vertex0].position;
            sum += vertices[e.vertex1].position;
            // An edge weighs as two points, its ends, while a vertex or a face weighs as one. With
            // a vertex at x = 0, an edge from 3 to 6 and a face centered at 9, the result is 18 /
            // 4 = 4.5. A vertex that is selected and also ends a selected edge counts each time.
            count += 2;
        }
    }
    for (size_t f = 0; f < faces.size(); ++f)
    {
        if (faces[f].selected)
        {
            sum += computeFaceCenter(int(f));
            ++count;
        }
    }
    // Nothing selected gives a default point and avoids dividing by zero.
    if (count == 0)
        return Point3();
    return sum / float(count);
}

// Nearest elements
// ---------------------------------------------------------------------------

int LcMesh::findClosestVertex(const Point3& point) const
{
    // Squared distances order the vertices as real ones would, without the square root. On ties
    // the lowest index stays, and an empty mesh gives -1.
    int best = -1;
    float bestDistance = kInfinity;
    for (int v = 0; v < int(vertices.size()); ++v)
    {
        const float d = point.squaredDistanceTo(vertices[v].position);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = v;
        }
    }
    return best;
}

namespace
{
// The vertex other than the given one, accepted by the filter, nearest to
// the given one's position; the lowest index wins ties.
template <typename Filter>
int closestVertexTo(const std::vector<LcMesh::Vertex>& vertices, int vertex, Filter accept)
{
    if (vertex < 0 || vertex >= int(vertices.size()))
        return -1;
    const Point3& p = vertices[vertex].position;
    int best = -1;
    float bestDistance = kInfinity;
    for (int v = 0; v < int(vertices.size()); ++v)
    {
        // The vertex itself would win at distance zero, so it is skipped before the filter is
        // asked.
        if (v == vertex || !accept(vertices[v]))
            continue;
        const float d = p.squaredDistanceTo(vertices[v].position);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = v;
        }
    }
    return best;
}
}  // namespace

int LcMesh::findClosestOtherVertex(int vertex) const
{
    return closestVertexTo(vertices, vertex, [](const Vertex&) { return true; });
}

int LcMesh::findClosestSelectedVertex(int vertex) const
{
    return closestVertexTo(vertices, vertex, [](const Vertex& v) { return v.selected != 0; });
}

int LcMesh::findClosestMarkedVertex(int vertex, int markValue) const
{
    return closestVertexTo(vertices, vertex,
                           [markValue](const Vertex& v) { return v.mark == markValue; });
}

// Compares the stored face centers, not the surfaces: a point lying on a large face can be nearer
// to the center of a small one beside it. The centers must be current.
int LcMesh::findClosestFace(const Point3& point) const
{
    int best = -1;
    float bestDistance = kInfinity;
    for (int f = 0; f < int(faces.size()); ++f)
    {
        const float d = point.squaredDistanceTo(faces[f].center);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = f;
        }
    }
    return best;
}

int LcMesh::findClosestEdge(const Point3& point, float maxDistance, int excludedVertex) const
{
    int best = -1;
    float bestDistance = kInfinity;
    // Distances are compared squared, so the limit is squared once here. An edge exactly at the
    // limit is not taken, and a limit of 0 finds nothing.
    const float limit = maxDistance * maxDistance;
    for (int e = 0; e < int(edges.size()); ++e)
    {
        const Edge& edge = edges[e];
        // Lets a caller search around a vertex without finding the edges that end at it; -1
        // excludes no edge with valid ends.
        if (edge.vertex0 == excludedVertex || edge.vertex1 == excludedVertex)
            continue;
        float d = 0.0f;
        if (!projectPointOnSegment(point, vertices[edge.vertex0].position,
                                   vertices[edge.vertex1].position, d))
            continue;
        if (d < limit && d < bestDistance)
        {
            bestDistance = d;
            best = e;
        }
    }
    return best;
}

// Window projection and picking
// ---------------------------------------------------------------------------

Point3 LcMesh::worldToScreen(const Point3& point, bool makeCurrent, bool clampToWindow)
{
    // A negative depth marks a point that has no window position; the pick functions skip such
    // elements.
    Point3 window(0.0f, 0.0f, -1.0f);
    if (scene)
        scene->projectToScreen(window, point, makeCurrent, clampToWindow);
    return window;
}

Point3 LcMesh::projectVertexToScreen(int vertex, bool makeCurrent, bool clampToWindow)
{
    // The result is also stored in the vertex, where a later pick without reprojection reads it.
    // The index is not checked.
    const Point3 w = worldToScreen(vertices[vertex].position, makeCurrent, clampToWindow);
    vertices[vertex].windowPosition[0] = w.x;
    vertices[vertex].windowPosition[1] = w.y;
    vertices[vertex].windowPosition[2] = w.z;
    return w;
}

namespace
{
// Window positions of many points through the scene's view, which sets its
// camera up once for all of them. Without a view every point gets (0, 0, -1).
void projectMany(LcScene* scene, const std::vector<Point3>& points, std::vector<Point3>& windows,
                 bool makeCurrent, bool clampToWindow)
{
    // Filled before the early return, so that callers can read one window position per point even
    // without a view.
    windows.assign(points.size(), Point3(0.0f, 0.0f, -1.0f));
    if (!scene || !scene->view)
        return;
    if (makeCurrent)
        scene->makeViewportCurrent();
    scene->view->projectPoints(points.data(), windows.data(), points.size(), clampToWindow);
}
}  // namespace

// Refreshes the window positions that pickVertex and pickEdge read. A caller that turns their
// reprojection off must have run this since the camera or the vertices last moved.
void LcMesh::projectVerticesToScreen(bool makeCurrent, bool clampToWindow)
{
    // The wide records are read and written on all cores: the marquees and
    // the selection brush project every vertex on each event.
    std::vector<Point3> points(vertices.size()), windows;
    lcmesh::forEach(vertices.size(), [&](size_t v) { points[v] = vertices[v].position; });
    projectMany(scene, points, windows, makeCurrent, clampToWindow);
    lcmesh::forEach(vertices.size(), [&](size_t v) {
        vertices[v].windowPosition[0] = windows[v].x;
        vertices[v].windowPosition[1] = windows[v].y;
        vertices[v].windowPosition[2] = windows[v].z;
    });
}

void LcMesh::projectFaceCentersToScreen(bool makeCurrent)
{
    // Only faces within both the stored count and the array are projected; a count that turns
    // negative as an int is treated as zero.
    const size_t count = size_t(std::max(0, std::min<int>(faceCount, int(faces.size()))));
    std::vector<Point3> points(count), windows;
    lcmesh::forEach(count, [&](size_t f) { points[f] = faces[f].center; });
    projectMany(scene, points, windows, makeCurrent, false);
    lcmesh::forEach(count, [&](size_t f) {
        faces[f].windowCenter[0] = windows[f].x;
        faces[f].windowCenter[1] = windows[f].y;
        faces[f].windowCenter[2] = windows[f].z;
    });
}

namespace
{
// The direction of the view ray through the pixel, for the back-facing test.
Point3 viewDirectionAt(LcScene* scene, int x, int y)
{
    Point3 origin, direction;
    if (scene)
        scene->unprojectScreenPoint(x, y, origin, direction);
    return direction;
}
}  // namespace

namespace
{
// Picking runs on every pointer move: the elements are scanned on all cores,
// with the answer of one scan in index order (lowest index on ties).
template <class Distance>
int nearestByScan(int n, const Distance& distanceOf, float& bestDistance)
{
    // With no candidates, or all of them rejected at infinity, the answer is -1 and bestDistance
    // becomes infinity. distanceOf runs on several threads at once for large n, so it must only
    // read shared data.
    const auto best = lcmesh::nearestIndex(size_t(std::max(n, 0)), [&](size_t i) { return distanceOf(int(i)); });
    bestDistance = best.second;
    return best.first;
}
}  // namespace

int LcMesh::pickVertex(int x, int y, float& squaredDistance, bool includeBackFacing,
                       bool reproject)
{
    // One view direction, taken at the pointer's pixel, serves the back-facing test of all
    // vertices.
    const Point3 d = viewDirectionAt(scene, x, y);
    if (vertices.empty())
        return -1;
    if (reproject)
        projectVerticesToScreen(true, false);
    return nearestByScan(
        int(vertices.size()),
        [&](int v) {
            const Vertex& vertex = vertices[v];
            if (vertex.windowPosition[2] < 0.0f)
                return kInfinity;
            // A positive dot product means the normal points away from the viewer: looking along
            // (0, 0, -1), the normal (0, 0, -1) gives 1 and is skipped, while (0, 0, 1) gives -1
            // and stays. A normal square to the view gives 0 and stays.
            if (!includeBackFacing && d.dot(vertex.normal) > 0.0f)
                return kInfinity;
            const float dx = vertex.windowPosition[0] - float(x);
            const float dy = vertex.windowPosition[1] - float(y);
            return dx * dx + dy * dy;
        },
        squaredDistance);
}

int LcMesh::pickEdge(int x, int y, float& squaredDistance, bool includeBackFacing,
                     bool reproject)
{
    const Point3 d = viewDirectionAt(scene, x, y);
    // Set before the early return, so a mesh without edges reports infinity along with -1.
    squaredDistance = kInfinity;
    const int count = std::min<int>(edgeCount, int(edges.size()));
    if (count == 0)
        return -1;
    if (reproject)
        projectVerticesToScreen(true, false);
    const Point3 query(float(x), float(y), 0.0f);
    return nearestByScan(
        count,
        [&](int e) {
            const Vertex& a = vertices[edges[e].vertex0];
            const Vertex& b = vertices[edges[e].vertex1];
            if (a.windowPosition[2] < 0.0f || b.windowPosition[2] < 0.0f)
                return kInfinity;
            // One end facing away is enough to drop the edge.
            if (!includeBackFacing && (d.dot(a.normal) > 0.0f || d.dot(b.normal) > 0.0f))
                return kInfinity;
            // The ends are cut to whole pixels, like the pointer position they are measured
            // against: 10.7 becomes 10. Depth is set to 0 on all three points, so the distance is
            // measured in the window plane.
            const Point3 wa(std::trunc(a.windowPosition[0]), std::trunc(a.windowPosition[1]), 0.0f);
            const Point3 wb(std::trunc(b.windowPosition[0]), std::trunc(b.windowPosition[1]), 0.0f);
            float dist = 0.0f;
            if (!projectPointOnSegment(query, wa, wb, dist))
                return kInfinity;
            return dist;
        },
        squaredDistance);
}

// Chooses the face whose projected center is nearest to the pixel, without testing whether the
// pixel lies inside the face. squaredDistance is left untouched when there are no faces.
int LcMesh::pickFace(int x, int y, float& squaredDistance, bool includeBackFacing,
                     bool reproject)
{
    const Point3 d = viewDirectionAt(scene, x, y);
    if (faces.empty())
        return -1;
    if (reproject)
        projectFaceCentersToScreen(true);
    return nearestByScan(
        int(faces.size()),
        [&](int f) {
            const Face& face = faces[f];
            // One corner with a negative stored depth rules the face out, even if its center
            // projects well. These depths are the ones last stored by the vertex projection.
            for (int k = 0; k < std::min(face.count, 4); ++k)
                if (vertices[face.vertices[k]].windowPosition[2] < 0.0f)
                    return kInfinity;
            if (!includeBackFacing && d.dot(face.normal) > 0.0f)
                return kInfinity;
            const float dx = face.windowCenter[0] - float(x);
            const float dy = face.windowCenter[1] - float(y);
            return dx * dx + dy * dy;
        },
        squaredDistance);
}

// Tests every face and keeps the hit nearest to the origin. On a miss it returns false with face
// -1 and infinite distance, and hitPoint is not written. Each face needs at least three valid
// corner indices.
bool LcMesh::raycastFaces(const Point3& origin, const Point3& direction, Point3& hitPoint,
                          float& distance, int& face, bool cullBackFaces) const
{
    distance = kInfinity;
    face = -1;
    const LcRay ray(origin, direction);
    const auto test = cullBackFaces ? intersectRayTriangleCulled : intersectRayTriangle;
    bool found = false;
    for (int f = 0; f < int(faces.size()); ++f)
    {
        const Face& fc = faces[f];
        const Point3& c0 = vertices[fc.vertices[0]].position;
        const Point3& c1 = vertices[fc.vertices[1]].position;
        const Point3& c2 = vertices[fc.vertices[2]].position;
        float t, u, v;
        auto consider = [&](bool hit) {
            // The size of t counts, not its sign, so a hit behind the origin at t = -2 beats one
            // in front at t = 5, and hitPoint then lies behind. t is read only after a hit. The
            // distance is in multiples of the direction's length.
            if (hit && std::fabs(t) < distance)
            {
                distance = std::fabs(t);
                face = f;
                hitPoint = origin + direction * t;
                found = true;
            }
        };
        consider(test(ray, c0, c1, c2, t, u, v));
        // A quad is tested as corners 0, 1, 2 and then 2, 3, 0. Both halves keep the winding of
        // the face, so culling treats them alike.
        if (fc.count == 4)
            consider(test(ray, c2, vertices[fc.vertices[3]].position, c0, t, u, v));
    }
    return found;
}

// Moves the vertex along the view ray through its own window position onto a reference mesh and
// takes over the normal found there. When it returns false, the vertex's position and normal are
// unchanged.
bool LcMesh::snapVertexToReference(int vertex, bool visibleOnly, bool nearestOnly)
{
    if (!scene || vertex < 0 || vertex >= int(vertices.size()))
        return false;
    const Point3 window = worldToScreen(vertices[vertex].position, true, false);
    Point3 origin, direction;
    // The window position is cut to whole pixels, so the ray can pass slightly beside the vertex.
    scene->unprojectScreenPoint(int(window.x), int(window.y), origin, direction);
    direction.normalize();
    // Both faces of a triangle are hit. Hits in front of the viewer come
    // first: a surface behind the camera is taken only when nothing lies in
    // front, so a vertex never jumps onto what the user cannot see.
    const LcRay ray(origin, direction);
    LcRayHit hit;

    if (nearestOnly)
    {
        // The second search runs only if the first found nothing.
        if (!scene->intersectReferenceMeshes(ray, hit, false, false, visibleOnly) &&
            !scene->intersectReferenceMeshes(ray, hit, true, false, visibleOnly))
            return false;
        vertices[vertex].position = hit.point;
        vertices[vertex].normal = hit.normal;
        return true;
    }

    std::vector<LcRayHit> hits;
    if (!scene->intersectReferenceMeshesAll(ray, hit, hits, false, false, visibleOnly) &&
        !scene->intersectReferenceMeshesAll(ray, hit, hits, true, false, visibleOnly))
        return false;
    // Among all hits the one nearest to the vertex's present position wins, not the one nearest to
    // the viewer. Squared distances of 9, 1 and 4 choose the second hit.
    const Point3 current = vertices[vertex].position;
    int best = -1;
    float bestDistance = kInfinity;
    for (int k = 0; k < int(hits.size()); ++k)
    {
        const float d = current.squaredDistanceTo(hits[k].point);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = k;
        }
    }
    if (best < 0)
        return false;
    vertices[vertex].position = hits[best].point;
    vertices[vertex].normal = hits[best].normal;
    return true;
}

// Counts, lists and small setters
// ---------------------------------------------------------------------------

int LcMesh::selectedVertexCount() const
{
    return int(std::count_if(vertices.begin(), vertices.end(),
                             [](const Vertex& v) { return v.selected != 0; }));
}

int LcMesh::selectedEdgeCount() const
{
    return int(std::count_if(edges.begin(), edges.end(),
                             [](const Edge& e) { return e.selected != 0; }));
}

int LcMesh::selectedFaceCount(bool trianglesOnly) const
{
    return int(std::count_if(faces.begin(), faces.end(), [&](const Face& f) {
        // With trianglesOnly set, selected quads are left out of the count.
        return f.selected != 0 && (!trianglesOnly || f.count == 3);
    }));
}

// Replaces the list with the selected vertices in ascending order and returns whether there are
// any.
bool LcMesh::getSelectedVertices(std::vector<int32_t>& list) const
{
    list.clear();
    const int count = std::min<int>(vertexCount, int(vertices.size()));
    for (int v = 0; v < count; ++v)
    {
        if (vertices[v].selected)
            list.push_back(v);
    }
    return !list.empty();
}

// After collectBorderLoops this gives the lowest border edge, or -1 if the mesh has none.
int LcMesh::firstMarkedEdge() const
{
    for (int e = 0; e < int(edges.size()); ++e)
    {
        if (edges[e].mark != 0)
            return e;
    }
    return -1;
}

// Stores the value as given, and any value but 0 counts as selected. The edge's vertices and faces
// keep their own selection, and a bad index is ignored.
void LcMesh::setEdgeSelected(int edge, int value)
{
    if (edge >= 0 && edge < int(edges.size()))
        edges[edge].selected = value;
}

void LcMesh::setFaceTexCoord(int face, int corner, int texCoord)
{
    if (face < 0 || face >= int(faceCount) || face >= int(faces.size()))
        return;
    // The corner must exist in this face and fit the four slots: corner 3 of a triangle is
    // refused.
    if (corner < 0 || corner >= faces[face].count || corner >= 4)
        return;
    // Negative indices are refused too, so this cannot take a texture coordinate away from a
    // corner.
    if (texCoord < 0 || texCoord >= int(texCoordCount))
        return;
    faces[face].texCoords[corner] = texCoord;
}

// After this, findClosestMarkedVertex with mark value 0 accepts every other vertex.
void LcMesh::clearVertexMarks()
{
    for (Vertex& v : vertices)
        v.mark = 0;
}

void LcMesh::clearEdgeMarks()
{
    for (Edge& e : edges)
        e.mark = 0;
}

void LcMesh::clearFaceMarks()
{
    for (Face& f : faces)
        f.mark = 0;
}

void LcMesh::clearTexCoordMarks()
{
    for (TexCoord& t : texCoords)
        t.mark = 0;
}
