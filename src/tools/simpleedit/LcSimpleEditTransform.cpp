// The Edit tool's soft selection, selection centre and screen-space
// transform manipulator: move, scale and rotate drags that follow the
// pointer, and the conforming of the moved vertices at the release.
#include "tools/simpleedit/LcSimpleEdit.h"

#include "common/LcGeometry.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"

#include <nanoflann.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// A k-d tree over some of the mesh's vertex positions, built once per soft
// selection. Its answers are made equal to those of a scan over the same
// vertices: candidates come from a slightly wider radius and are then
// judged with the scan's own distance formula, lowest index first on ties.
class VertexTree
{
public:
    // The tree is constructed while points is still empty, so its initial build is skipped and
    // buildIndex runs only after the copy. The lists passed in are held by reference and pointer,
    // so both must outlive the tree and stay unchanged while it is queried.
    VertexTree(const std::vector<LcMesh::Vertex>& vertices, const std::vector<int>& chosen)
        : vertices(vertices), cloud{&points, &chosen},
          tree(3, cloud,
               nanoflann::KDTreeSingleIndexAdaptorParams(
                   16, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)),
          indices(&chosen)
    {
        points.reserve(chosen.size() * 3);
        for (int v : chosen) {
            const Point3& p = vertices[size_t(v)].position;
            points.insert(points.end(), {p.x, p.y, p.z});
        }
        // An empty choice leaves the index unbuilt, which is why both queries return early when
        // indices is empty.
        if (!chosen.empty())
            tree.buildIndex();
    }
    // Every chosen vertex within the radius of the point (distanceTo ≤ radius).
    void within(const Point3& p, float radius, std::vector<int>& out)
    {
        out.clear();
        if (indices->empty())
            return;
        // The widening covers rounding differences between the tree's distances and distanceTo.
        // For a radius of 2 the search reaches about 2.0002, and the exact test below drops the
        // surplus.
        const float wide = radius * (1.0f + 1e-4f) + 1e-12f;
        const float query[3] = {p.x, p.y, p.z};
        matches.clear();
        // The L2 adaptor measures squared distances, so the radius goes in squared. The matches
        // come back unsorted, and out follows that order.
        tree.radiusSearch(query, wide * wide, matches, nanoflann::SearchParams(32, 0.0f, false));
        for (const auto& match : matches) {
            // A match carries a position in the chosen list, which has to be translated to a mesh
            // vertex index.
            const int v = (*indices)[match.first];
            if (vertices[size_t(v)].position.distanceTo(p) <= radius)
                out.push_back(v);
        }
    }
    // The chosen vertex nearest to the point among those within the radius
    // (squared distances as the scan computes them, lowest index on ties);
    // -1 when none is that near. The tree's nearest sets how far to look:
    // only the vertices within rounding of it can tie with it, so a large
    // radius costs no more than a small one. Safe to call from several
    // threads, each with its own scratch.
    int nearestWithin(const Point3& p, float radius,
                      std::vector<std::pair<uint32_t, float>>& scratch) const
    {
        if (indices->empty())
            return -1;
        const float wide = radius * (1.0f + 1e-4f) + 1e-12f;
        const float query[3] = {p.x, p.y, p.z};
        uint32_t nearest = 0;
        float nearestSquared = 0.0f;
        nanoflann::KNNResultSet<float, uint32_t> one(1);
        one.init(&nearest, &nearestSquared);
        tree.findNeighbors(one, query, nanoflann::SearchParams());
        // Written as a negated comparison so that a NaN distance also counts as no match.
        if (one.size() == 0 || !(nearestSquared <= wide * wide))
            return -1;
        // The small constant keeps the reach above zero when the nearest vertex coincides with the
        // point. The radius search accepts only distances strictly below its limit, so a reach of
        // zero would find nothing.
        const float tie = std::sqrt(nearestSquared) * (1.0f + 1e-4f) + 1e-12f;
        const float reach = std::min(wide, tie);
        scratch.clear();
        tree.radiusSearch(query, reach * reach, scratch, nanoflann::SearchParams(32, 0.0f, false));
        int best = -1;
        float bestDistance = 0.0f;
        for (const auto& match : scratch) {
            const int v = (*indices)[match.first];
            const float d = p.squaredDistanceTo(vertices[size_t(v)].position);
            // The tree returns matches in no useful order, so the index comparison is what makes
            // the result repeatable: with vertices 4 and 9 equally far, 4 wins whichever comes
            // first.
            if (best < 0 || d < bestDistance || (d == bestDistance && v < best)) {
                best = v;
                bestDistance = d;
            }
        }
        // The result was tested against the widened radius only, so it can lie a rounding error
        // beyond the radius itself. A caller that needs the exact limit measures again, as
        // computeSoftSelection does.
        return best;
    }

private:
    // Adaptor through which nanoflann reads the points. It only points at the two lists, and its
    // index i counts chosen vertices, not mesh vertices.
    struct Cloud
    {
        const std::vector<float>* points;
        const std::vector<int>* chosen;
        size_t kdtree_get_point_count() const { return chosen->size(); }
        // Coordinates lie flat as x, y, z triples: point 2, dimension 1 is entry 7.
        float kdtree_get_pt(uint32_t i, size_t d) const { return (*points)[size_t(3) * i + d]; }
        template <class Box>
        bool kdtree_get_bbox(Box&) const
        {
            // Returning false makes nanoflann work out the bounding box from the points.
            return false;
        }
    };
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>,
                                                     Cloud, 3, uint32_t>;
    const std::vector<LcMesh::Vertex>& vertices;
    // Must stay declared before cloud and tree: members are initialised in declaration order, the
    // cloud takes the address of this vector and the tree refers to the cloud.
    std::vector<float> points;
    Cloud cloud;
    Tree tree;
    const std::vector<int>* indices = nullptr;
    // Reused between calls of within to avoid reallocating, which means within must not run on
    // several threads at once. nearestWithin takes its buffer from the caller for that reason.
    std::vector<std::pair<uint32_t, float>> matches;
};

constexpr float kDegrees = 180.0f / 3.14159265f;

// The camera frame: the right axis, the up axis and the view direction.
struct CameraFrame
{
    Point3 right, up, view;
    // Projects a direction on the three axes. toWorld undoes this as long as the axes are
    // perpendicular and of unit length. Both take offsets, so callers subtract the selection
    // centre first and add it back afterwards.
    Point3 toLocal(const Point3& d) const { return Point3(d.dot(right), d.dot(up), d.dot(view)); }
    Point3 toWorld(const Point3& l) const { return right * l.x + up * l.y + view * l.z; }
};

CameraFrame cameraFrame(const LcScene* scene)
{
    // The axes are read as three consecutive values at a stride of four; entries 3, 7 and 11 are
    // skipped.
    float m[16];
    scene->getCameraRotationMatrix(m);
    CameraFrame frame;
    frame.right = Point3(m[0], m[1], m[2]);
    frame.up = Point3(m[4], m[5], m[6]);
    frame.view = Point3(m[8], m[9], m[10]);
    return frame;
}

}  // namespace

// --- Soft selection ----------------------------------------------------------------------

bool LcSimpleEdit::hasSoftWeight(int vertex) const
{
    // Arrays computed for another vertex count give no weight at all.
    if (!mesh || softVertexCount != int(mesh->vertices.size()) ||
        softSource.size() != mesh->vertices.size() || vertex < 0 ||
        vertex >= int(softSource.size()))
        return false;
    // The source alone decides. A vertex can still hold an old weight after its source was
    // cleared, as the ends of selected edges do.
    return softSource[size_t(vertex)] != -1;
}

// Fills the per-vertex soft arrays in three passes: selected vertices, then ends of selected
// edges, then corners of selected quads. Each later pass adds vertices not reached so far or
// replaces a source that is farther away. A source of -1 means that the vertex does not follow the
// selection.
void LcSimpleEdit::computeSoftSelection()
{
    LcMesh* m = currentMesh();
    if (!m || !softSelect)
        return;
    const int n = int(m->vertices.size());
    softVertexCount = n;
    softRadius = scene->viewToSceneLength(float(softSize), true);
    // The arrays are reset before the radius is tested, so a radius of zero also clears the
    // weights of the previous selection.
    softWeight.assign(size_t(n), -1.0f);
    softDistance.assign(size_t(n), -1.0f);
    softKind.assign(size_t(n), 0);
    softSource.assign(size_t(n), -1);
    softColour.assign(size_t(n), Point3(0, 0, 0));
    // With a radius of zero (or not a number) nothing is in reach: no
    // weight, and never a division by zero.
    if (!(softRadius > 0.0f))
        return;
    auto setWeight = [&](int v, float d) {
        softDistance[size_t(v)] = d;
        // Linear falloff: 1 at the source, 0 at the radius. With radius 2 and distance 0.5 the
        // weight is 0.75 and the colour becomes (1, 0.55, 0.85).
        const float w = 1.0f - d / softRadius;
        softWeight[size_t(v)] = w;
        softColour[size_t(v)] = Point3(1.0f, 1.0f - 0.6f * w, 0.4f + 0.6f * w);
    };
    auto sidePasses = [&](int v, int source) {
        if (!excludeSym)
            return true;
        return !scene->isSameSideOfSymmetryPlane(m->vertices[size_t(v)].position,
                                                 m->vertices[size_t(source)].position);
    };
    // The nearest selected vertex of every unselected one, and the
    // vertices around every source point, from trees built once.
    std::vector<int> selectedList, allList;
    for (int v = 0; v < n; ++v) {
        allList.push_back(v);
        if (m->vertices[size_t(v)].selected)
            selectedList.push_back(v);
    }
    VertexTree selectedTree(m->vertices, selectedList);
    // Each unselected vertex on its own: split across threads, each vertex's
    // entries written by one of them only.
    std::atomic<int> found{0};
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 1024), [&](const tbb::blocked_range<int>& range) {
        // One buffer per range, because the tree is shared by all the threads.
        std::vector<std::pair<uint32_t, float>> scratch;
        int foundHere = 0;
        for (int v = range.begin(); v != range.end(); ++v) {
            if (m->vertices[size_t(v)].selected)
                continue;
            // The nearest selected vertex matters only within the radius.
            const int s = selectedTree.nearestWithin(m->vertices[size_t(v)].position, softRadius, scratch);
            // Only the single nearest selected vertex is judged. When it fails the side test, this
            // pass does not try the next nearest.
            if (s < 0 || s == v || !sidePasses(v, s))
                continue;
            const float d = m->vertices[size_t(v)].position.distanceTo(m->vertices[size_t(s)].position);
            // Repeats the limit with the exact radius, since nearestWithin accepts slightly more.
            // Without it a weight could fall just below zero.
            if (d > softRadius)
                continue;
            softSource[size_t(v)] = s;
            softKind[size_t(v)] = 1;
            setWeight(v, d);
            ++foundHere;
        }
        // Added once per range rather than once per vertex, so the threads seldom contend for the
        // counter.
        found += foundHere;
    });
    lcLog(interface, "Found softs", found.load());
    // parallel_for has returned, so all sources of the first pass are in place and the serial
    // passes below may read and overwrite them.
    VertexTree allTree(m->vertices, allList);
    std::vector<int> near;
    // Offers one source point to every vertex in reach except those the caller excludes. It shares
    // the near buffer and writes the soft arrays unguarded, so it has to be called serially.
    auto reachFrom = [&](int source, int kind, auto excluded) {
        const Point3& p = m->vertices[size_t(source)].position;
        allTree.within(p, softRadius, near);
        for (int v : near) {
            if (excluded(v))
                continue;
            const float d = m->vertices[size_t(v)].position.distanceTo(p);
            if (d > softRadius || !sidePasses(v, source))
                continue;
            // An unclaimed vertex takes this source at once. A claimed one changes only for a
            // strictly smaller distance, so on a tie the earlier source stays.
            if (softSource[size_t(v)] == -1) {
                softSource[size_t(v)] = source;
                softKind[size_t(v)] = kind;
                setWeight(v, d);
            } else if (d < softDistance[size_t(v)]) {
                softSource[size_t(v)] = source;
                setWeight(v, d);
            }
        }
    };
    bool anyEdge = false;
    for (const LcMesh::Edge& e : m->edges) {
        if (!e.selected)
            continue;
        anyEdge = true;
        const int a = e.vertex0, b = e.vertex1;
        for (int end : {a, b})
            reachFrom(end, 2, [a, b](int v) { return v == a || v == b; });
    }
    for (const LcMesh::Face& f : m->faces) {
        // Only faces with exactly four corners act as sources; the exclusion test below reads all
        // four.
        if (!f.selected || f.count != 4)
            continue;
        for (int c = 0; c < 4; ++c)
            reachFrom(f.vertices[c], 3, [&f](int v) {
                return v == f.vertices[0] || v == f.vertices[1] || v == f.vertices[2] ||
                       v == f.vertices[3];
            });
    }
    // An end of one selected edge may have been claimed from another edge's end or from a face.
    // Clearing must wait until all passes are done, or a later source would claim the vertex
    // again.
    if (anyEdge)
        for (const LcMesh::Edge& e : m->edges)
            if (e.selected) {
                softSource[size_t(e.vertex0)] = -1;
                softSource[size_t(e.vertex1)] = -1;
            }
}

// --- Selection centre and hit test -----------------------------------------------------------

void LcSimpleEdit::sumSelectionPoints(int& count, Point3& sum) const
{
    count = 0;
    sum = Point3(0, 0, 0);
    if (!mesh)
        return;
    for (const LcMesh::Vertex& v : mesh->vertices)
        if (v.selected) {
            sum = sum + v.position;
            ++count;
        }
    for (const LcMesh::Edge& e : mesh->edges) {
        if (!e.selected)
            continue;
        for (int end : {e.vertex0, e.vertex1})
            if (!mesh->vertices[size_t(end)].selected) {
                sum = sum + mesh->vertices[size_t(end)].position;
                ++count;
            }
    }
    for (const LcMesh::Face& f : mesh->faces) {
        if (!f.selected)
            continue;
        for (int c = 0; c < f.count && c < 4; ++c) {
            sum = sum + mesh->vertices[size_t(f.vertices[c])].position;
            ++count;
        }
    }
}

void LcSimpleEdit::computeSelectionCentre(bool makeCurrent)
{
    // During a drag transformSelection moves the centre itself, and scaling and rotating need it
    // to stay where it was at the press.
    if (transforming)
        return;
    LcMesh* m = currentMesh();
    int n = 0;
    Point3 sum;
    if (m)
        sumSelectionPoints(n, sum);
    // Fewer than two points give no centre. The zero count also makes hitTestManipulator report no
    // handle.
    if (n < 2) {
        selectionPointCount = 0;
        return;
    }
    selectionPointCount = n;
    selectionCentre = sum / float(n);
    Point3 window;
    scene->projectToScreen(window, selectionCentre, makeCurrent, false);
    centreWindow[0] = int(window.x);
    // The centre is kept with y counted upwards from the bottom of the window. Pointer positions
    // get the same flip before they are compared with it.
    centreWindow[1] = height() - int(window.y);
}

// Sets hoveredHandle, which transformSelection uses to choose the operation: 1 to 3 move, 4 to 7
// scale, 8 rotates, 0 is none. The handle is kept during a drag, so the pointer may leave it
// without changing the operation.
void LcSimpleEdit::hitTestManipulator(int x, int y)
{
    if (!showManipulator)
        hoveredHandle = 0;
    if (transforming || selectMode == 4 || !showManipulator)
        return;
    hoveredHandle = 0;
    if (selectionPointCount <= 0)
        return;
    const float s = float(manipulatorSize);
    const float px = float(x), py = float(height() - y);
    const float cx = float(centreWindow[0]), cy = float(centreWindow[1]);
    const float d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
    // Three concentric zones around the centre. At size 300 a distance below 10 gives handle 1, 10
    // to 20 gives 4 and 20 to 30 gives 8. The comparisons are strict, so a distance exactly on a
    // border gives none.
    if (d < s / 30.0f)
        hoveredHandle = 1;
    else if (s / 30.0f < d && d < s / 15.0f)
        hoveredHandle = 4;
    else if (s / 15.0f < d && d < s / 10.0f)
        hoveredHandle = 8;
    // The five outer spots are round. At size 300 each has a radius of 11.25, with handle 2 about
    // 91 pixels right of the centre and handle 5 about 59. All distances scale with the size, so
    // the spots stay apart from each other and from the zones.
    const float reach = s / 40.0f + s / 80.0f;
    const float a = s / 3.5f, b = (s / 26.6666666666f) * 0.5f, q = s / 10.0f,
                u = (s / 40.0f) * 0.5f;
    const float spots[5][2] = {{cx + a + b, cy},
                               {cx, cy + a + b},
                               {cx + a - q + u, cy},
                               {cx, cy + a - q + u},
                               {cx + a - q + u, cy + a - q + u}};
    const int handles[5] = {2, 3, 5, 6, 7};
    for (int k = 0; k < 5; ++k) {
        const float dx = px - spots[k][0], dy = py - spots[k][1];
        if (std::sqrt(dx * dx + dy * dy) < reach)
            hoveredHandle = handles[k];
    }
}

// --- Drags --------------------------------------------------------------------------------------

void LcSimpleEdit::startTransform(int x, int y)
{
    transforming = true;
    mesh->projectVerticesToScreen(true, false);
    if (symmetryOn() && symTransform)
        buildSymmetricVertexMap();
    snapshotPositions.resize(mesh->vertices.size());
    snapshotNormals.resize(mesh->vertices.size());
    for (size_t v = 0; v < mesh->vertices.size(); ++v) {
        snapshotPositions[v] = mesh->vertices[v].position;
        snapshotNormals[v] = mesh->vertices[v].normal;
    }
    pressCentreWindow[0] = centreWindow[0];
    pressCentreWindow[1] = centreWindow[1];
    // The distance between the pointer and the centre at the press. Subtracting it during a move
    // keeps the centre from jumping to the pointer.
    pressOffset[0] = x - centreWindow[0];
    pressOffset[1] = (height() - y) - centreWindow[1];
    transformApplied = false;
    // Measured with y counted downwards, unlike rotationAngle, so it runs the other way round. A
    // press 30 degrees above the right axis is stored as 330, and adding the two angles therefore
    // gives a difference.
    pressAngle = std::atan2(float(y - (height() - centreWindow[1])), float(x - centreWindow[0])) *
                 kDegrees;
    if (pressAngle < 0.0f)
        pressAngle += 360.0f;
    previousAngle = rotationAngle = angleUnwrap = 0.0f;
}

void LcSimpleEdit::restoreVertexPositions()
{
    // A snapshot of another vertex count (the mesh changed under the drag)
    // is not restored.
    if (snapshotPositions.empty() || snapshotPositions.size() != mesh->vertices.size())
        return;
    for (size_t v = 0; v < mesh->vertices.size(); ++v) {
        mesh->vertices[v].position = snapshotPositions[v];
        mesh->vertices[v].normal = snapshotNormals[v];
    }
}

// Applies one pointer position of the drag. Selection points move in full and are marked, then
// unmarked vertices with a soft weight follow in proportion. Moves add a step to the current
// positions, while scaling and rotating start again from the snapshot each time.
void LcSimpleEdit::transformSelection(int x, int y)
{
    LcMesh* m = currentMesh();
    if (!m || hoveredHandle == 0)
        return;
    const int h = height();
    const int z = h - y;
    const Point3 view = scene->getViewDirection();
    const Point3 c = selectionCentre;
    const int pcx = pressCentreWindow[0], pcy = pressCentreWindow[1];
    int q = 0, w = 0;
    const int handle = hoveredHandle;
    if (handle == 1 || handle == 4) {
        q = x - pcx;
        w = z - pcy;
    } else if (handle == 2 || handle == 5) {
        q = x - pcx;
        // Reusing the press offset cancels it in the new centre below, so this handle moves only
        // horizontally; the next branch does the same for vertical moves.
        w = pressOffset[1];
    } else if (handle == 3 || handle == 6) {
        q = pressOffset[0];
        w = z - pcy;
    }
    const bool fromSnapshot = handle >= 4;
    // The factors and angles below are totals since the press. Applied to already transformed
    // positions they would compound with every pointer event.
    if (fromSnapshot)
        restoreVertexPositions();
    const int cx = centreWindow[0], cy = centreWindow[1];
    if (handle == 4 || handle == 7) {
        // The bias of 100 pixels keeps the divisor away from zero for a press close to the centre.
        // Pressed 10 pixels to the right and dragged to 60, the factor is 160 / 110, about 1.45.
        // If the divisor is zero, the previous factor stays.
        const float den = float(pressOffset[0] + pcx - cx + 100);
        if (std::fabs(den) > 0.0f)
            scaleX = scaleY = float(x - cx + 100) / den;
    } else if (handle == 5) {
        const float den = float(pressOffset[0] + pcx - cx);
        if (std::fabs(den) > 0.0f) {
            // A plain ratio of distances from the centre: pressed at 60 and dragged to 90 gives
            // 1.5.
            scaleX = float(x - cx) / den;
            scaleY = 1.0f;
        }
    } else if (handle == 6) {
        const float den = float(pressOffset[1] + pcy - cy);
        if (std::fabs(den) > 0.0f) {
            scaleY = float(z - cy) / den;
            scaleX = 1.0f;
        }
    } else if (handle == 8) {
        rotationAngle = std::atan2(float(z - cy), float(x - cx)) * kDegrees;
        if (rotationAngle < 0.0f)
            rotationAngle += 360.0f;
        // A jump this large means that the pointer crossed the 0/360 border. Going from 350 to 5
        // adds 360, so the running angle continues at 365 instead of falling back.
        if (std::fabs(rotationAngle - previousAngle) > 330.0f)
            angleUnwrap += rotationAngle > previousAngle ? -360.0f : 360.0f;
        previousAngle = rotationAngle;
    }
    // A mark means that the vertex was already placed for this pointer position. The marks of the
    // last call remain after the drag and tell conformVertices which vertices to treat.
    for (LcMesh::Vertex& v : m->vertices)
        v.mark = 0;
    // The three groups of selection points, each vertex once.
    auto forSelectionPoints = [&](auto apply) {
        auto visit = [&](int v) {
            // The mark stops a vertex shared by several selected edges or faces from being
            // transformed more than once.
            if (!validVertex(v) || m->vertices[size_t(v)].mark)
                return;
            apply(v);
            m->vertices[size_t(v)].mark = 1;
            mirrorVertexToSymmetric(v);
            transformApplied = true;
        };
        for (int v = 0; v < int(m->vertices.size()); ++v)
            if (m->vertices[size_t(v)].selected)
                visit(v);
        for (const LcMesh::Edge& e : m->edges)
            if (e.selected) {
                if (!m->vertices[size_t(e.vertex0)].selected)
                    visit(e.vertex0);
                if (!m->vertices[size_t(e.vertex1)].selected)
                    visit(e.vertex1);
            }
        for (const LcMesh::Face& f : m->faces)
            if (f.selected)
                for (int k = 0; k < f.count && k < 4; ++k)
                    visit(f.vertices[k]);
    };
    // Must run after the selection points: a selected vertex can also hold a soft weight, and only
    // its mark keeps it from moving a second time.
    auto forSoftVertices = [&](auto apply) {
        if (!softSelect)
            return;
        for (int v = 0; v < int(m->vertices.size()); ++v) {
            if (m->vertices[size_t(v)].mark || !hasSoftWeight(v))
                continue;
            apply(v, softWeight[size_t(v)]);
            m->vertices[size_t(v)].mark = 1;
            mirrorVertexToSymmetric(v);
        }
    };
    if (handle >= 1 && handle <= 3) {
        const int gx = cx, gy = h - cy;
        centreWindow[0] = pcx + q - pressOffset[0];
        centreWindow[1] = pcy + w - pressOffset[1];
        Point3 p;
        // The plane passes through the selection centre and faces the viewer, so the selection
        // slides at constant depth. If the ray misses it, no vertex moves.
        if (scene->intersectScreenRayWithPlane(gx, gy, view, c, p)) {
            const Point3 delta = p - c;
            // The centre moves along, so the next event measures its step from here.
            selectionCentre = selectionCentre + delta;
            forSelectionPoints([&](int v) {
                m->vertices[size_t(v)].position = m->vertices[size_t(v)].position + delta;
            });
            forSoftVertices([&](int v, float weight) {
                m->vertices[size_t(v)].position =
                    m->vertices[size_t(v)].position + delta * weight;
            });
        }
    } else if (handle >= 4 && handle <= 6) {
        if (!negativeScale) {
            // Without negative scaling, dragging past the centre flattens the selection to zero
            // size instead of mirroring it.
            scaleX = std::max(scaleX, 0.0f);
            scaleY = std::max(scaleY, 0.0f);
        }
        const CameraFrame frame = cameraFrame(scene);
        // Scales along the screen's axes about the selection centre. The component along the view
        // direction is left alone, so depth is kept.
        auto scaled = [&](const Point3& p) {
            Point3 l = frame.toLocal(p - c);
            l.x *= scaleX;
            l.y *= scaleY;
            return c + frame.toWorld(l);
        };
        forSelectionPoints([&](int v) {
            m->vertices[size_t(v)].position = scaled(m->vertices[size_t(v)].position);
        });
        forSoftVertices([&](int v, float weight) {
            const Point3 p = m->vertices[size_t(v)].position;
            // Blends between the old and the fully scaled place: 1 unit from the centre, with
            // factor 2 and weight 0.5, the vertex ends at 1.5.
            m->vertices[size_t(v)].position = p + (scaled(p) - p) * weight;
        });
    } else if (handle == 7) {
        if (!negativeScale)
            scaleX = std::max(scaleX, 0.0f);
        for (const LcMesh::Edge& e : m->edges) {
            if (!e.selected)
                continue;
            // Each selected edge scales about its own midpoint rather than the common centre. The
            // midpoint is taken before either end moves, so both ends use the same one.
            const Point3 mid =
                (m->vertices[size_t(e.vertex0)].position + m->vertices[size_t(e.vertex1)].position) *
                0.5f;
            for (int end : {e.vertex0, e.vertex1}) {
                LcMesh::Vertex& ev = m->vertices[size_t(end)];
                // An end shared by two selected edges is moved by the first one only. Ends that
                // are also selected as vertices stay in place.
                if (ev.selected || ev.mark)
                    continue;
                ev.position = mid + (ev.position - mid) * scaleX;
                ev.mark = 1;
                mirrorVertexToSymmetric(end);
                transformApplied = true;
                if (!softSelect)
                    continue;
                for (int v = 0; v < int(m->vertices.size()); ++v) {
                    if (m->vertices[size_t(v)].mark || !hasSoftWeight(v) ||
                        softSource[size_t(v)] != end)
                        continue;
                    const Point3 p = m->vertices[size_t(v)].position;
                    m->vertices[size_t(v)].position =
                        p + (mid + (p - mid) * scaleX - p) * softWeight[size_t(v)];
                    m->vertices[size_t(v)].mark = 1;
                    mirrorVertexToSymmetric(v);
                }
            }
        }
    } else if (handle == 8) {
        const CameraFrame frame = cameraFrame(scene);
        // In the camera frame z is the view direction, so the rotation takes place in the plane of
        // the screen.
        const Point3 axis(0, 0, 1);
        auto rotated = [&](const Point3& p, float first, float second) {
            Point3 l = frame.toLocal(p - c);
            l = rotateAroundAxis(l, axis, first);
            l = rotateAroundAxis(l, axis, second);
            return c + frame.toWorld(l);
        };
        forSelectionPoints([&](int v) {
            m->vertices[size_t(v)].position =
                rotated(m->vertices[size_t(v)].position, -rotationAngle, -pressAngle);
        });
        forSoftVertices([&](int v, float weight) {
            // Scaled by a weight, a full turn no longer cancels, so the true signed angle is
            // needed. In the same example it is -(75 + 330 - 360) = -45, and weight 0.5 turns by
            // -22.5, where half of -405 would give -202.5.
            m->vertices[size_t(v)].position =
                rotated(m->vertices[size_t(v)].position, -(angleUnwrap + rotationAngle) * weight,
                        -(pressAngle - 360.0f) * weight);
        });
    }
    m->refreshRenderPositions();
}

// Works on the marks left by the last transformSelection, so nothing may clear them in between.
// Each marked vertex is snapped to the reference, with conformToReference as the fallback when
// snapping fails.
void LcSimpleEdit::conformVertices()
{
    LcMesh* m = currentMesh();
    if (!m)
        return;
    // The vertices have moved since startTransform projected them, so their screen positions are
    // renewed before the snapping.
    m->projectVerticesToScreen(true, false);
    bool handled = false;
    for (int v = 0; v < int(m->vertices.size()); ++v) {
        if (!m->vertices[size_t(v)].mark)
            continue;
        handled = true;
        if (!m->snapVertexToReference(v, true, false)) {
            lcLog(interface, "Couldn't reproject vertex", v, "... Conforming...");
            m->conformToReference(v);
        }
        const int s = symmetricOf(v);
        // A marked partner is handled by this loop itself, so only an unmarked one receives the
        // mirrored position.
        if (symTransform && symmetryOn() && s >= 0 && !m->vertices[size_t(s)].mark)
            mirrorVertexToSymmetric(v);
    }
    // The render data is rebuilt once after the loop, and not at all when no vertex was marked.
    if (handled)
        m->generateRenderData();
}
