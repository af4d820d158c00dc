// Whole-selection operations: conversions, grow and shrink, loops, rings
// and shortest paths. Walks keep explicit work lists (a long ring must not
// exhaust the stack) and follow the elements' own adjacency lists, so their
// cost is the size of what they reach.
#include "objects/mesh/LcMesh.h"


#include <QDebug>

#include <algorithm>
#include <limits>
#include <new>
#include <queue>
#include <utility>

namespace {

// The list in increasing order (adjacency lists of faces are in the order
// faces were linked, not by index), into a buffer the caller reuses.
void sortedInto(const std::vector<int32_t>& list, std::vector<int32_t>& out)
{
    // assign keeps the buffer's capacity, so a walk that calls this again and again seldom
    // allocates.
    out.assign(list.begin(), list.end());
    std::sort(out.begin(), out.end());
}

// Looks at no more than four corner slots, whatever count says.
bool faceHasCorner(const LcMesh::Face& f, int vertex)
{
    const int n = std::min(f.count, 4);
    return std::find(f.vertices, f.vertices + n, vertex) != f.vertices + n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stored selection

void LcMesh::storeSelection()
{
    // Copies the live flags of the four element kinds beside them; selectionChanged later compares
    // against these copies.
    for (Vertex& v : vertices)
        v.storedSelection = v.selected;
    for (TexCoord& t : texCoords)
        t.storedSelection = t.selected;
    for (Edge& e : edges)
        e.storedSelection = e.selected;
    for (Face& f : faces)
        f.storedSelection = f.selected;
}

// Compares flag by flag and stops at the first difference, so selecting an element and deselecting
// it again counts as no change.
bool LcMesh::selectionChanged() const
{
    for (const Vertex& v : vertices) {
        if (v.selected != v.storedSelection)
            return true;
    }
    for (const TexCoord& t : texCoords) {
        if (t.selected != t.storedSelection)
            return true;
    }
    for (const Edge& e : edges) {
        if (e.selected != e.storedSelection)
            return true;
    }
    for (const Face& f : faces) {
        if (f.selected != f.storedSelection)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Conversions

bool LcMesh::selectToEdges(bool containedOnly)
{
    // The new edge selection is built from a vertex set: the selected vertices plus the corners of
    // selected faces. Edges selected beforehand add nothing to it and keep their flag only if
    // their ends qualify.
    const int nv = std::min<int>(vertexCount, int(vertices.size()));
    std::vector<char> inSet(vertices.size(), 0);
    for (int v = 0; v < nv; ++v)
        inSet[size_t(v)] = vertices[size_t(v)].selected != 0;
    for (const Face& f : faces) {
        if (!f.selected)
            continue;
        for (int k = 0; k < std::min(f.count, 4); ++k) {
            // Corner indices are range-checked here because they index inSet directly.
            if (f.vertices[k] >= 0 && f.vertices[k] < int(vertices.size()))
                inSet[size_t(f.vertices[k])] = 1;
        }
    }
    for (Edge& e : edges) {
        const bool a = inSet[size_t(e.vertex0)] != 0;
        const bool b = inSet[size_t(e.vertex1)] != 0;
        // With only vertex 2 in the set, edge (2, 5) is chosen when containedOnly is false and
        // left out when it is true. With containedOnly, an edge joining two set vertices is taken
        // even if it is no side of a selected face.
        e.selected = (containedOnly ? (a && b) : (a || b)) ? 1 : 0;
    }
    // Vertex and face flags may go only now, since the set above was read from them.
    for (Vertex& v : vertices)
        v.selected = 0;
    for (Face& f : faces)
        f.selected = 0;
    bool any = false;
    const int ne = std::min<int>(edgeCount, int(edges.size()));
    for (int e = 0; e < ne && !any; ++e)
        any = edges[size_t(e)].selected != 0;
    generateRenderData();
    sendEvent(10);
    return any;
}

bool LcMesh::selectToFaces(bool containedOnly)
{
    // Faces selected before are dropped first, so the result comes from selected vertices and
    // edges alone.
    for (Face& f : faces)
        f.selected = 0;
    std::vector<char> inSet(vertices.size(), 0);
    const int nv = std::min<int>(vertexCount, int(vertices.size()));
    for (int v = 0; v < nv; ++v)
        inSet[size_t(v)] = vertices[size_t(v)].selected != 0;
    for (Face& f : faces) {
        int inside = 0;
        for (int k = 0; k < f.count; ++k)
            inside += inSet[size_t(f.vertices[k])] ? 1 : 0;
        // A quad with three selected corners has inside 3: it is chosen when one corner is enough,
        // but not with containedOnly, which needs 4.
        if (containedOnly ? inside == f.count : inside > 0)
            f.selected = 1;
    }

    // The set is emptied and refilled with edge ends, so vertices and edges are judged separately.
    // With containedOnly, a triangle with two selected corners and a selected edge touching just
    // its third corner is not chosen.
    std::fill(inSet.begin(), inSet.end(), 0);
    const int ne = std::min<int>(edgeCount, int(edges.size()));
    for (int e = 0; e < ne; ++e) {
        const Edge& edge = edges[size_t(e)];
        if (edge.selected) {
            inSet[size_t(edge.vertex0)] = 1;
            inSet[size_t(edge.vertex1)] = 1;
        }
    }
    for (Face& f : faces) {
        bool hit = false;
        // With containedOnly every corner must be an end of some selected edge; the selected edges
        // need not be the face's own sides.
        if (containedOnly) {
            hit = true;
            for (int k = 0; k < f.count; ++k)
                hit = hit && inSet[size_t(f.vertices[k])];
        } else {
            // Two neighbouring corners must both be edge ends, so a face that a selected edge
            // touches at one corner is passed over. The modulo pairs the last corner with the
            // first.
            for (int k = 0; k < f.count && !hit; ++k)
                hit = inSet[size_t(f.vertices[k])] && inSet[size_t(f.vertices[(k + 1) % f.count])];
        }
        if (hit)
            f.selected = 1;
    }
    // Cleared only after both passes have read these flags.
    for (Vertex& v : vertices)
        v.selected = 0;
    for (Edge& e : edges)
        e.selected = 0;
    const bool any = std::any_of(faces.begin(), faces.end(),
                                 [](const Face& f) { return f.selected != 0; });
    generateRenderData();
    sendEvent(10);
    return any;
}

bool LcMesh::selectToVertices()
{
    // Earlier vertex flags are dropped, so a vertex stays selected only as an end of a selected
    // edge or a corner of a selected face.
    for (Vertex& v : vertices)
        v.selected = 0;
    for (const Edge& e : edges) {
        if (e.selected) {
            vertices[size_t(e.vertex0)].selected = 1;
            vertices[size_t(e.vertex1)].selected = 1;
        }
    }
    for (const Face& f : faces) {
        if (!f.selected)
            continue;
        for (int k = 0; k < f.count; ++k)
            vertices[size_t(f.vertices[k])].selected = 1;
    }
    // Edge and face flags are cleared last, because the vertex flags were derived from them.
    for (Edge& e : edges)
        e.selected = 0;
    for (Face& f : faces)
        f.selected = 0;
    bool any = false;
    const int nv = std::min<int>(vertexCount, int(vertices.size()));
    for (int v = 0; v < nv && !any; ++v)
        any = vertices[size_t(v)].selected != 0;
    generateRenderData();
    sendEvent(10);
    return any;
}

// ---------------------------------------------------------------------------
// Grow and shrink by one step

bool LcMesh::markVerticesBeside(bool selectedEnd, std::vector<int32_t>& marks)
{
    // Marks the vertices that have a neighbour whose selected state equals selectedEnd: true
    // serves growing, false shrinking. If memory runs out the user is alerted and false is
    // returned, and the callers then leave the selection as it was.
    try {
        marks.assign(vertices.size(), 0);
    } catch (const std::bad_alloc&) {
        alertOutOfMemory();
        return false;
    }
    const int ne = std::min<int>(edgeCount, int(edges.size()));
    for (int e = 0; e < ne; ++e) {
        const Edge& edge = edges[size_t(e)];
        // Each edge is tested both ways. In a chain 0-1-2 with only 0 selected and selectedEnd
        // true, edge (0, 1) marks 1, and edge (1, 2) marks nothing.
        if ((vertices[size_t(edge.vertex1)].selected != 0) == selectedEnd)
            marks[size_t(edge.vertex0)] = 1;
        if ((vertices[size_t(edge.vertex0)].selected != 0) == selectedEnd)
            marks[size_t(edge.vertex1)] = 1;
    }
    return true;
}

void LcMesh::growVertexSelection()
{
    std::vector<int32_t> grown;
    if (!markVerticesBeside(true, grown))
        return;
    // Flags are set only after the marks are complete, so the selection moves out by one edge and
    // not by a whole chain.
    for (size_t v = 0; v < vertices.size(); ++v) {
        if (grown[v])
            vertices[v].selected = 1;
    }
}

void LcMesh::growEdgeSelection()
{
    // The new edges are collected in the marks first. Selecting them at once would let edges later
    // in the array spread from them in the same call.
    clearEdgeMarks();
    for (const Edge& e : edges) {
        if (!e.selected)
            continue;
        // A selected edge is in its own ends' lists too, so it is marked along with its
        // neighbours.
        for (int32_t x : vertices[size_t(e.vertex0)].edges)
            edges[size_t(x)].mark = 1;
        for (int32_t x : vertices[size_t(e.vertex1)].edges)
            edges[size_t(x)].mark = 1;
    }
    for (Edge& e : edges) {
        if (e.mark)
            e.selected = 1;
    }
}

void LcMesh::growFaceSelection()
{
    // Spreads over shared corners, not just shared sides: one face inside a regular quad grid
    // grows to a block of nine. As with edges, marks hold the result until the scan is over.
    clearFaceMarks();
    for (const Face& f : faces) {
        if (!f.selected)
            continue;
        for (int k = 0; k < f.count; ++k) {
            for (int32_t x : vertices[size_t(f.vertices[k])].faces)
                faces[size_t(x)].mark = 1;
        }
    }
    for (Face& f : faces) {
        if (f.mark)
            f.selected = 1;
    }
}

void LcMesh::shrinkVertexSelection()
{
    // A vertex leaves the selection if it has an unselected neighbour or lies on an open edge.
    std::vector<int32_t> outer;
    if (!markVerticesBeside(false, outer))
        return;
    for (size_t v = 0; v < vertices.size(); ++v) {
        Vertex& vertex = vertices[v];
        if (!vertex.selected)
            continue;
        bool open = false;
        // An edge with fewer than two faces counts as open, so even a fully selected open mesh
        // shrinks from its rim. A selected vertex without edges has nothing to make it outer and
        // stays.
        for (int32_t x : vertex.edges)
            open = open || edges[size_t(x)].faces.size() < 2;
        if (outer[v] || open)
            vertex.selected = 0;
    }
}

void LcMesh::shrinkEdgeSelection()
{
    // Outer edges are only marked in this pass. Deselecting them here would make their neighbours
    // look outer as well, and the shrink would run on through the mesh.
    clearEdgeMarks();
    for (Edge& e : edges) {
        if (!e.selected)
            continue;
        // A border edge goes even when everything around it is selected.
        bool outer = e.border;
        for (int32_t x : vertices[size_t(e.vertex0)].edges)
            outer = outer || !edges[size_t(x)].selected;
        for (int32_t x : vertices[size_t(e.vertex1)].edges)
            outer = outer || !edges[size_t(x)].selected;
        if (outer)
            e.mark = 1;
    }
    for (Edge& e : edges) {
        if (e.mark)
            e.selected = 0;
    }
}

void LcMesh::shrinkFaceSelection()
{
    // Uses marks for the same reason as the edge version: the tests below must see the selection
    // as it was at the start.
    clearFaceMarks();
    for (Face& f : faces) {
        if (!f.selected)
            continue;
        bool outer = false;
        for (int k = 0; k < f.count && !outer; ++k) {
            for (int32_t x : vertices[size_t(f.vertices[k])].faces)
                outer = outer || !faces[size_t(x)].selected;
            // A side slot may hold no valid edge, so it is range-checked before its border flag is
            // read.
            const int side = f.edges[k];
            outer = outer || (side >= 0 && side < int(edges.size()) && edges[size_t(side)].border);
        }
        if (outer)
            f.mark = 1;
    }
    for (Face& f : faces) {
        if (f.mark)
            f.selected = 0;
    }
}

// ---------------------------------------------------------------------------
// Loops and rings

void LcMesh::markBorderLoop(int edge)
{
    if (edge < 0 || edge >= int(edges.size()))
        return;
    // Every mark is 1, so the marked set is the same for any walking order:
    // the open edges reachable through shared ends.
    std::vector<int32_t> work{edge};
    // Edges are marked when they are put on the list, not when taken off, so none is queued twice
    // and the walk ends.
    edges[size_t(edge)].mark = 1;
    while (!work.empty()) {
        const int e = work.back();
        work.pop_back();
        const int ends[2] = {edges[size_t(e)].vertex0, edges[size_t(e)].vertex1};
        for (int end : ends) {
            for (int32_t x : vertices[size_t(end)].edges) {
                Edge& next = edges[size_t(x)];
                // Fewer than two faces includes edges with no face at all. Edges already marked,
                // also by an earlier call, stop the walk; selectEdgeLoop relies on this to join
                // the loops of several start edges.
                if (x != e && !next.mark && next.faces.size() < 2) {
                    next.mark = 1;
                    work.push_back(x);
                }
            }
        }
    }
}

void LcMesh::markEdgeLoop(int edge)
{
    if (edge < 0 || edge >= int(edges.size()))
        return;
    // A depth-first walk with resumable frames: each frame is an edge, the
    // end it is working on and how far it got through that end's quads, so
    // the edges are marked in the order of the recursive description.
    struct Frame
    {
        int32_t edge;
        int32_t end;      // 0: first end, 1: second end, 2: done
        int32_t cursor;   // position in the end's quad list; -1 before the start
    };
    std::vector<Frame> stack;
    edges[size_t(edge)].mark = 1;
    stack.push_back({edge, 0, -1});
    std::vector<int32_t> quads;
    std::vector<int32_t> around;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // Both ends are finished, so the walk returns to the edge that led here, which resumes at
        // its saved cursor.
        if (frame.end > 1) {
            stack.pop_back();
            continue;
        }
        const Edge& e = edges[size_t(frame.edge)];
        const int end = frame.end == 0 ? e.vertex0 : e.vertex1;
        const int other = frame.end == 0 ? e.vertex1 : e.vertex0;
        // Only a regular vertex (four faces) carries the loop on.
        if (frame.cursor < 0 && vertices[size_t(end)].faces.size() != 4) {
            // The loop stops at this end; the cursor is still -1, so the other end gets the same
            // test.
            ++frame.end;
            continue;
        }
        // The quads at the end away from the edge, in index order.
        quads.clear();
        sortedInto(vertices[size_t(end)].faces, around);
        for (int32_t f : around) {
            const Face& face = faces[size_t(f)];
            // Of four quads around a regular vertex, two contain the edge we came along. The two
            // kept here lie beyond the vertex, and the side they share is the straight
            // continuation.
            if (face.count == 4 && faceHasCorner(face, end) && !faceHasCorner(face, other))
                quads.push_back(f);
        }
        int next = -1;
        int position = frame.cursor < 0 ? 0 : frame.cursor;
        // Compares neighbouring entries of the sorted list. The position has already moved past
        // the pair when a continuation is found, so a resumed frame does not try that pair again.
        for (; position + 1 < int(quads.size()) && next < 0; ++position) {
            const int i = quads[size_t(position)];
            const int k = quads[size_t(position) + 1];
            const Face& fi = faces[size_t(i)];
            for (int s = 0; s < fi.count; ++s) {
                const int a = fi.vertices[s];
                const int b = fi.vertices[(s + 1) % fi.count];
                // The side slot holds the edge when the slots are current.
                int candidate = fi.edges[s];
                // A slot is trusted only if its edge joins exactly these two corners, in either
                // direction; otherwise the edge is looked up by its ends.
                if (candidate < 0 || candidate >= int(edges.size())
                    || !((edges[size_t(candidate)].vertex0 == a && edges[size_t(candidate)].vertex1 == b)
                         || (edges[size_t(candidate)].vertex0 == b
                             && edges[size_t(candidate)].vertex1 == a)))
                    candidate = findEdge(a, b);
                // Skips edges that are missing, already marked or not a side of the second quad.
                // The mark test is also what ends a closed loop.
                if (candidate < 0 || edges[size_t(candidate)].mark
                    || findEdgeInFace(candidate, k) == 0)
                    continue;
                // Among several shared sides the lowest edge index wins.
                if (next < 0 || candidate < next)
                    next = candidate;
            }
        }
        if (next < 0) {
            // Nothing more at this end: go to the next one, with the cursor back at -1 so that its
            // face count is tested.
            frame.end += 1;
            frame.cursor = -1;
            continue;
        }
        // Saved before the push below, which may reallocate the stack and leave the frame
        // reference dangling.
        frame.cursor = position;
        edges[size_t(next)].mark = 1;
        stack.push_back({next, 0, -1});
    }
}

void LcMesh::markEdgeRing(int edge, int value)
{
    if (edge < 0 || edge >= int(edges.size()))
        return;
    // A mark of 0 means not visited, so walking with 0 would never stop on a closed ring.
    if (value == 0)
        value = 1;
    struct Frame
    {
        int32_t edge;
        int32_t cursor;  // position in the edge's sorted face list
    };
    std::vector<Frame> stack;
    edges[size_t(edge)].mark = value;
    stack.push_back({edge, 0});
    std::vector<int32_t> around;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const Edge& e = edges[size_t(frame.edge)];
        // Sorted again on each visit, since the buffer is shared by the frames. The face lists do
        // not change during the walk, so the saved cursor still points at the right entry.
        sortedInto(e.faces, around);
        int next = -1;
        while (frame.cursor < int(around.size()) && next < 0) {
            // The cursor advances as the face is read, so when the walk comes back here it goes on
            // with the next face.
            const int f = around[size_t(frame.cursor++)];
            const Face& face = faces[size_t(f)];
            // The ring crosses quads only; a triangle has no opposite side and ends it.
            const int side = face.count == 4 ? findEdgeInFace(frame.edge, f) : 0;
            if (side == 0)
                continue;
            int first = -1;
            int second = -1;
            for (int k = 0; k < 4; ++k) {
                const int c = face.vertices[k];
                if (c == e.vertex0 || c == e.vertex1)
                    continue;
                // The two corners that are not on the edge are the ends of the opposite side.
                if (first < 0)
                    first = c;
                else if (second < 0 && c != first)
                    second = c;
            }
            // The side slot across the quad holds that edge when the slots are
            // current; the vertex lists answer otherwise.
            int opposite = face.edges[(side + 1) % 4];
            // findEdgeInFace counts sides from 1 and gives 0 for none, so side + 1 is two slots
            // on: an edge in slot 0 gives side 1 and opposite slot 2, one in slot 3 gives side 4
            // and slot 1.
            if (opposite < 0 || opposite >= int(edges.size())
                || !((edges[size_t(opposite)].vertex0 == first
                      && edges[size_t(opposite)].vertex1 == second)
                     || (edges[size_t(opposite)].vertex0 == second
                         && edges[size_t(opposite)].vertex1 == first)))
                opposite = findEdge(first, second);
            // An opposite edge that is already marked is not entered again, which closes a ring
            // that comes back to its start.
            if (opposite >= 0 && !edges[size_t(opposite)].mark)
                next = opposite;
        }
        if (next < 0) {
            stack.pop_back();
            continue;
        }
        // Marked before its frame is pushed; the frame reference must not be used after the push.
        edges[size_t(next)].mark = value;
        stack.push_back({next, 0});
    }
}

void LcMesh::selectEdgeLoop()
{
    // Marks from other operations would stop the walks early, so they are cleared once, before the
    // first start edge.
    clearEdgeMarks();
    for (int e = 0; e < int(edges.size()); ++e) {
        if (!edges[size_t(e)].selected)
            continue;
        // Edges with two or more faces follow the quads across regular vertices; open edges follow
        // the rim instead.
        if (edges[size_t(e)].faces.size() >= 2)
            markEdgeLoop(e);
        else
            markBorderLoop(e);
    }
    // The marks replace the selection. Start edges are marked by their own walk and so stay
    // selected.
    for (Edge& e : edges)
        e.selected = e.mark;
    generateRenderData();
    requestRepaint();
}

void LcMesh::selectEdgeRing()
{
    // Cleared once, so the rings of all start edges add up in the marks.
    clearEdgeMarks();
    for (int e = 0; e < int(edges.size()); ++e) {
        if (edges[size_t(e)].selected)
            markEdgeRing(e, 1);
    }
    for (Edge& e : edges)
        e.selected = e.mark != 0 ? 1 : 0;
    generateRenderData();
    requestRepaint();
}

// ---------------------------------------------------------------------------
// Shortest paths

namespace {

// Dijkstra over the vertices' edge lists with a binary heap keyed
// (distance, vertex index): vertices settle in the order of the plain scan
// (smallest distance, lowest index on ties), so the chosen path is the same.
template <typename Weight>
float shortestPath(int start, int target, int vertexCount, const LcMesh& mesh,
                   std::vector<int32_t>& path, Weight weight)
{
    path.clear();
    const int n = std::min<int>(vertexCount, int(mesh.vertices.size()));
    // An index out of range gives -1 and an empty path, the same answer as an unreachable target.
    if (start < 0 || target < 0 || start >= n || target >= n)
        return -1.0f;
    if (start == target)
        return 0.0f;
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> distance(size_t(n), infinity);
    std::vector<int32_t> previous(size_t(n), -1);
    std::vector<char> settled(size_t(n), 0);
    using Entry = std::pair<float, int32_t>;
    // std::greater turns the queue into a min-heap; pairs compare by distance first and then by
    // vertex index, which settles ties.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    distance[size_t(start)] = 0.0f;
    previous[size_t(start)] = start;
    heap.push({0.0f, start});
    while (!heap.empty()) {
        const Entry top = heap.top();
        heap.pop();
        const int c = top.second;
        // A vertex is pushed again whenever its distance drops. The older, longer entries stay in
        // the heap and are skipped here.
        if (settled[size_t(c)] || top.first != distance[size_t(c)])
            continue;
        settled[size_t(c)] = 1;
        // Later relaxations never touch a settled vertex, so the way back
        // from the target is final once it settles.
        if (c == target)
            break;
        // Settling vertices for good is only right while weights are not negative, which holds for
        // both weights used below.
        for (int32_t e : mesh.vertices[size_t(c)].edges) {
            const LcMesh::Edge& edge = mesh.edges[size_t(e)];
            const int g = edge.vertex0 == c ? edge.vertex1 : edge.vertex0;
            if (g < 0 || g >= n || settled[size_t(g)])
                continue;
            const float candidate = distance[size_t(c)] + weight(edge);
            // The strict comparison keeps the first predecessor found when two routes cost the
            // same.
            if (distance[size_t(g)] > candidate) {
                distance[size_t(g)] = candidate;
                previous[size_t(g)] = c;
                heap.push({candidate, g});
            }
        }
    }
    int v = target;
    while (v != start) {
        const int p = previous[size_t(v)];
        if (p < 0) {
            path.clear();
            return -1.0f;
        }
        // The path runs back from the target, without the target but with the start: for 4-7-9
        // from 4 to 9 it holds 7, then 4.
        path.push_back(p);
        v = p;
    }
    return distance[size_t(target)];
}

}  // namespace

// Each edge costs 1, so the result is the number of edges on the path, or -1 when there is none.
float shortestPathByEdges(int start, int target, int vertexCount, int edgeCount,
                          const LcMesh& mesh, std::vector<int32_t>& path)
{
    // The search follows the vertices' edge lists and has no need of the edge count.
    Q_UNUSED(edgeCount)
    return shortestPath(start, target, vertexCount, mesh, path,
                        [](const LcMesh::Edge&) { return 1.0f; });
}

float shortestPathByDistance(int start, int target, int vertexCount, int edgeCount,
                             const LcMesh& mesh, std::vector<int32_t>& path)
{
    Q_UNUSED(edgeCount)
    // Edge lengths, not their squares: a path's cost is then its length.
    return shortestPath(start, target, vertexCount, mesh, path, [&mesh](const LcMesh::Edge& e) {
        return mesh.vertices[size_t(e.vertex0)].position.distanceTo(
            mesh.vertices[size_t(e.vertex1)].position);
    });
}

bool LcMesh::selectPath(bool byDistance)
{
    if (selectedVertexCount() != 2)
        return false;
    int start = -1;
    int target = -1;
    // Scanning down makes the higher index the start: with 3 and 8 selected, the path runs from 8
    // to 3.
    for (int v = int(vertices.size()) - 1; v >= 0; --v) {
        if (!vertices[size_t(v)].selected)
            continue;
        if (start < 0)
            start = v;
        else
            target = v;
    }
    log() << "Selecting path between" << start << target;
    std::vector<int32_t> path;
    const float cost =
        byDistance ? shortestPathByDistance(start, target, int(vertexCount), int(edgeCount), *this, path)
                   : shortestPathByEdges(start, target, int(vertexCount), int(edgeCount), *this, path);
    log() << "Shortest path cost" << cost;
    // Only a failed search is negative. The two chosen vertices stay selected in that case.
    if (cost < 0.0f) {
        log() << "Warning:" << "Couldn't select path!";
        return false;
    }
    log() << "Path length" << int(path.size());
    // The target is not in the path, but it was selected to begin with, as was the start.
    for (int32_t v : path)
        vertices[size_t(v)].selected = 1;
    generateRenderData();
    requestRepaint();
    return true;
}
