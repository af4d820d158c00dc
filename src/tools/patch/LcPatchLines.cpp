// The line-making operations of the Patch tool: snapping to the work mesh's
// border and to line ends, geometry lines along the border, straight lines,
// loft lines and the projections onto the reference and the symmetry plane.
#include "tools/patch/LcPatch.h"

#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "scene/LcScene.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "tools/common/LcVertexPathSearch.h"

#include <cmath>
#include <limits>

namespace {

// Nearest integer, halves away from zero.
int roundHalfAway(float value)
{
    // The half is added away from zero before cutting: 2.5 gives floor(3.0) = 3 and -2.5 gives
    // ceil(-3.0) = -3.
    return int(value < 0.0f ? std::ceil(value - 0.5f) : std::floor(value + 0.5f));
}

}  // namespace

// Scans the border vertices for the one nearest to the scene's hover point and keeps the result in
// the borderVertex fields. Distances stay squared, so no root is taken. The strict comparison
// leaves out a vertex exactly at the radius and gives a tie to the lowest index.
bool LcPatch::snapToBorderVertex(float radius)
{
    // Cleared before the early return, so a call without a mesh or scene does not leave an earlier
    // snap standing.
    borderVertexFound = false;
    borderVertex = -1;
    LcMesh* m = workMesh();
    if (!m || !scene)
        return false;
    const Point3 hit = scene->hoverPoint;
    float best = radius * radius;
    for (size_t v = 0; v < m->vertices.size(); ++v) {
        const LcMesh::Vertex& vertex = m->vertices[v];
        if (!vertex.border)
            continue;
        const float d = vertex.position.squaredDistanceTo(hit);
        if (d < best) {
            best = d;
            borderVertex = int(v);
        }
    }
    // Position and normal are written only on a hit. After a miss they keep their former values,
    // so borderVertexFound has to be tested before they are read.
    if (borderVertex >= 0) {
        borderVertexFound = true;
        borderVertexPosition = m->vertices[size_t(borderVertex)].position;
        borderVertexNormal = m->vertices[size_t(borderVertex)].normal;
    }
    return borderVertexFound;
}

// The same nearest-border search as snapToBorderVertex, but around a given point and without
// touching the snap fields, so addNetLine can use it in the middle of an operation. Returns -1
// without a mesh or when no border vertex is closer than the radius.
int LcPatch::findBorderVertexNear(const Point3& point, float radius) const
{
    LcMesh* m = workMesh();
    if (!m)
        return -1;
    int found = -1;
    float best = radius * radius;
    for (size_t v = 0; v < m->vertices.size(); ++v) {
        if (!m->vertices[v].border)
            continue;
        const float d = m->vertices[v].position.squaredDistanceTo(point);
        if (d < best) {
            best = d;
            found = int(v);
        }
    }
    return found;
}

// Looks through the samples of the other lines for the one that the active stroke should snap to.
// The radius is a plain length, while limitA and limitB are compared with squared distances.
// outLine is an index into sketch->lines, not a line id, and both outputs stay untouched when the
// result is false.
bool LcPatch::findStrokeSnapPoint(const Point3& position, float radius, bool endsOnly, float endFactor,
                                  float limitA, float limitB, int& outLine, int& outPoint)
{
    LcSketchLine* activeLine = sketch->activeLine;
    if (!activeLine || activeLine->samples.empty())
        return false;
    // The stroke must first have left its start.
    if (activeLine->samples.front().position.squaredDistanceTo(activeLine->samples.back().position) < limitA)
        return false;
    // The tighter limit wins: radius 3 and limitB 4 start the search at 4, a reach of 2 units.
    float best = std::min(radius * radius, limitB);
    bool found = false;
    for (size_t l = 0; l < sketch->lines.size(); ++l) {
        const LcSketchLine* line = sketch->lines[l];
        if (line->id == activeLine->id || line->samples.empty())
            continue;
        const int last = int(line->samples.size()) - 1;
        for (int p = 0; p <= last; ++p) {
            const bool isEnd = p == 0 || p == last;
            if (endsOnly && !isEnd)
                continue;
            // The sample the stroke began on is left out, or the stroke could snap straight back
            // to it. Other samples of that same line remain candidates.
            if (int(l) == strokeStartLine && p == strokeStartPoint)
                continue;
            float d = line->samples[size_t(p)].position.squaredDistanceTo(position);
            // A factor above 1 favours line ends over inner samples. With factor 4, an end at
            // squared distance 4 counts as 1 and beats an inner sample at 2. The weighted value is
            // also what is held against the limit, so ends catch from further away.
            if (!endsOnly && isEnd && endFactor > 0.0f)
                d /= endFactor;
            if (d < best) {
                best = d;
                outLine = int(l);
                outPoint = p;
                found = true;
            }
        }
    }
    return found;
}

// Fills a line with the vertices of the shortest border path between two mesh vertices. A null
// line means a new one is made. Equal or out-of-range indices are treated like a missing path: a
// warning and false.
bool LcPatch::addGeometryLine(LcSketchLine* line, int vertexA, int vertexB)
{
    LcMesh* m = workMesh();
    if (!m)
        return false;
    lcLog(interface, "Add geometry line between mesh vertices", vertexA, vertexB);
    const int count = int(m->vertices.size());
    bool ok = false;
    if (vertexA >= 0 && vertexB >= 0 && vertexA < count && vertexB < count && vertexA != vertexB) {
        // Searched from b and walked back from a, the list runs from a to b.
        // The direction decides which of two equally short border paths is
        // taken: from a, each step goes to the lowest-index vertex one step
        // closer to b.
        std::vector<int32_t> path{vertexA};
        const float length = LcVertexPathSearch::shortestBorderVertexPath(
            *m, vertexB, vertexA, count, int(m->edges.size()), path);
        // The line is created and changed only once a path exists. A failed call therefore adds
        // nothing to the sketch and leaves a line passed in as it was, which addNetLine relies on
        // when it falls back to a free line.
        if (length > 0.0f && path.size() >= 2) {
            if (!line)
                line = sketch->createLine(0, true, 0);
            std::vector<Point3> positions, normals;
            for (int32_t v : path) {
                positions.push_back(m->vertices[size_t(v)].position);
                normals.push_back(m->vertices[size_t(v)].normal);
            }
            line->setPoints(positions, normals);
            // The flag ties the samples to mesh vertices: resampleLine, projectLineOnReference and
            // placeOnSymmetryPlane all leave such a line alone, and createLoft does not impose a
            // division count on it.
            line->divisions.isGeometry = true;
            line->updateDivisions();
            ok = true;
        }
    }
    if (!ok)
        lcLogStatement(interface) << "Warning:" << "No vertex path found!";
    lcLog(interface, "Done");
    return ok;
}

namespace {

// Marks the selected vertices and both ends of every selected edge; clears
// the edge marks. Returns the marked vertices in index order.
std::vector<int> markSelection(LcMesh& m)
{
    for (LcMesh::Vertex& v : m.vertices)
        v.mark = v.selected ? 1 : 0;
    for (LcMesh::Edge& e : m.edges) {
        e.mark = 0;
        if (e.selected) {
            // Edge ends are checked against the vertex list before use, so an edge with an unset
            // or stale index marks nothing there.
            if (e.vertex0 >= 0 && e.vertex0 < int(m.vertices.size()))
                m.vertices[size_t(e.vertex0)].mark = 1;
            if (e.vertex1 >= 0 && e.vertex1 < int(m.vertices.size()))
                m.vertices[size_t(e.vertex1)].mark = 1;
        }
    }
    std::vector<int> marked;
    for (size_t v = 0; v < m.vertices.size(); ++v)
        if (m.vertices[v].mark)
            marked.push_back(int(v));
    return marked;
}

}  // namespace

// Turns the mesh selection into a geometry line, choosing the method by how many vertices end up
// marked.
bool LcPatch::checkSelection(LcSketchLine* line)
{
    LcMesh* m = workMesh();
    if (!m)
        return false;
    const std::vector<int> marked = markSelection(*m);
    // One selected edge also marks exactly two vertices and comes here. The path between the two
    // may run over unselected border vertices, and the line starts at the lower index.
    if (marked.size() == 2)
        return addGeometryLine(line, marked[0], marked[1]);
    // Other selections must outline a border path themselves. A single vertex has no marked edge,
    // so it ends in the alert of the called method.
    if (!marked.empty())
        return addGeometryLinesFromSelection(nullptr);
    lcLogStatement(interface) << "Warning:" << "Invalid selection!";
    if (interface)
        interface->alert("Invalid selection, select at least two vertices or one edge!");
    return false;
}

// Makes a geometry line along the selected stretch of border. The marked border edges have to form
// a path with two open ends, which become the ends of the line.
bool LcPatch::addGeometryLinesFromSelection(LcSketchLine* line)
{
    LcMesh* m = workMesh();
    if (!m)
        return false;
    // Marked again here because addStraightLine calls this method directly, without checkSelection
    // before it.
    markSelection(*m);
    const int vertexCount = int(m->vertices.size());
    std::vector<int> meeting(m->vertices.size(), 0);
    for (LcMesh::Edge& e : m->edges) {
        const bool inside = e.vertex0 >= 0 && e.vertex1 >= 0 && e.vertex0 < vertexCount &&
                            e.vertex1 < vertexCount;
        // An edge counts when it lies on the border and both its ends are marked, even if the edge
        // itself was not selected. Picking three neighbouring border vertices is thus enough to
        // mark the two edges between them.
        e.mark = inside && e.border && m->vertices[size_t(e.vertex0)].mark &&
                         m->vertices[size_t(e.vertex1)].mark
                     ? 1
                     : 0;
        if (e.mark) {
            ++meeting[size_t(e.vertex0)];
            ++meeting[size_t(e.vertex1)];
        }
    }
    // An extremum is a vertex that exactly one marked edge meets. For the chain 3-4-5 the counts
    // are 1, 2, 1, so 3 and 5 are the extrema. A closed loop has none and two separate chains have
    // four, and both are refused below.
    std::vector<int> extrema;
    for (const LcMesh::Edge& e : m->edges) {
        if (!e.mark)
            continue;
        for (int v : {e.vertex0, e.vertex1})
            if (meeting[size_t(v)] == 1 && std::find(extrema.begin(), extrema.end(), v) == extrema.end())
                extrema.push_back(v);
    }
    if (extrema.size() != 2) {
        lcLogStatement(interface) << "Warning:" << "Invalid selection!";
        if (interface)
            interface->alert("You need to have two extrema vertices in order to create an edge path!");
        return false;
    }
    std::vector<int32_t> path{extrema[0]};
    // Searched from the second extremum back to the first, as in addGeometryLine, so the list runs
    // from extrema[0] to extrema[1]. This variant takes the marks set above into account.
    const float length = LcVertexPathSearch::shortestMarkedBorderVertexPath(
        *m, extrema[1], extrema[0], vertexCount, int(m->edges.size()), path);
    if (length <= 0.0f || path.size() < 2) {
        lcLogStatement(interface) << "Warning:" << "No vertex path found!";
        return false;
    }
    if (!line)
        line = sketch->createLine(0, true, 0);
    std::vector<Point3> positions, normals;
    for (int32_t v : path) {
        positions.push_back(m->vertices[size_t(v)].position);
        normals.push_back(m->vertices[size_t(v)].normal);
    }
    line->setPoints(positions, normals);
    line->divisions.isGeometry = true;
    line->updateDivisions();
    return true;
}

// The samples of a geometry line are mesh vertices, and even spacing would move them off those
// vertices. Resampling in this tool goes through here to keep that rule.
void LcPatch::resampleLine(LcSketchLine* line, float distance)
{
    if (line && !line->divisions.isGeometry)
        line->resampleBySpacing(distance);
}

// Adds the dragged straight line, or the selected border path when fromSelection is set. The new
// line is sampled, optionally projected onto the reference, and then either kept or appended to
// the line it started from.
bool LcPatch::addStraightLine(bool fromSelection)
{
    if (!workMesh())
        return false;
    if (fromSelection)
        return addGeometryLinesFromSelection(nullptr);
    if (straightState != 2)
        return false;
    // Both ends on one point (a drag that began and ended snapped to the
    // same line end or border vertex) would leave a line of no length, one
    // network vertex at both its ends: nothing is added, as for a click.
    if (straightStart.squaredDistanceTo(straightEnd) < sketch->threshold()) {
        dbg(QStringLiteral("Skip straight line, its ends coincide"));
        return false;
    }
    // Read before createLine, so the test further down concerns the line that was active before
    // this call.
    LcSketchLine* previous = sketch->activeLine;
    LcSketchLine* line = sketch->createLine(0, true, 0);
    line->addPoint(straightStart, straightStartNormal, true);
    line->addPoint(straightEnd, straightEndNormal, true);
    // The line has only its two ends so far. It needs inner samples before projection, since
    // projectLineOnReference leaves a line of two samples unchanged.
    resampleLine(line, spacing);
    if (projectLines && scene) {
        if (screenProject) {
            // Each sample moves along the view ray through it, ends included, whereas
            // projectLineOnReference keeps the ends fixed. A sample whose ray hits nothing stays
            // where it is.
            for (LcSketchSample& s : line->samples) {
                Point3 direction = s.position - scene->hoverRayOrigin;
                // A sample lying on the ray origin gives no direction to shoot along.
                if (direction.normalize() == 0.0f)
                    continue;
                LcRay ray(scene->hoverRayOrigin, direction);
                // The range is open on both sides, so a surface behind the origin is not ruled
                // out.
                ray.tMin = -std::numeric_limits<float>::infinity();
                ray.tMax = std::numeric_limits<float>::infinity();
                LcRayHit hit;
                if (scene->intersectReferenceMeshes(ray, hit, false, false, true) && hit.hit) {
                    s.position = hit.point;
                    s.normal = hit.normal;
                }
            }
        } else {
            projectLineOnReference(line);
        }
        // Projection onto a curved surface stretches some segments more than others, so the
        // spacing is evened out again.
        resampleLine(line, spacing);
    }
    line->setNumDivisions(defaultNumDivisions);
    LcSketchLine* extended = previous && straightStartLine >= 0 ? lineAt(straightStartLine) : nullptr;
    if (extended && extended != line && !extended->divisions.isGeometry) {
        // appendLine should join the new piece at the last sample. With 8 samples, a start at
        // point 7 needs nothing, while a start at point 0 turns the line round first.
        if (straightStartPoint != int(extended->samples.size()) - 1)
            extended->reverse();
        extended->appendLine(*line);
        // The samples now belong to the extended line. The separate line goes before the network
        // is rebuilt, or the same stretch would be there twice.
        sketch->deleteLine(line);
        sketch->setActiveLine(-1, extended);
        extended->setNumDivisions(defaultNumDivisions);
        sketch->rebuildNetwork(extended);
    } else {
        sketch->rebuildNetwork(line);
    }
    return true;
}

void LcPatch::addLoftLine()
{
    LcSketchLine* activeLine = sketch->activeLine;
    if (!loft || !activeLine) {
        loftLineId = 0;
        loftFirstDivLen = -1.0f;
        return;
    }
    if (loftLineId != 0) {
        dbg(QStringLiteral("\nNew loft line %1 %2").arg(loftLineId).arg(activeLine->id));
        // Has to run before loftLineId moves on, because createLoft reads the previous line from
        // it and does nothing when both ids are equal.
        createLoft(activeLine->id);
        loftLineId = activeLine->id;
    } else {
        loftLineId = activeLine->id;
        if (loftAutoFromFirst && activeLine->getNumDivisions() > 0) {
            // Kept for the whole chain, so later strips can use the division length of the first
            // line: length 20 with 5 divisions gives 4.
            loftFirstDivLen = activeLine->length() / float(activeLine->getNumDivisions());
            dbg(QStringLiteral("loftFirstDivLen %1").arg(loftFirstDivLen));
        }
    }
    dbg(QStringLiteral("Loft line %1").arg(loftLineId));
}

// Joins the ends of the remembered line p and the new line q with two net lines, which closes a
// four-sided strip. The lines across get their division counts from the typical division length of
// p and q, or from the fixed setting.
void LcPatch::createLoft(uint32_t lineId)
{
    if (!loft || loftLineId == 0 || lineId == 0 || lineId == loftLineId)
        return;
    LcSketchLine* p = sketch->findLineById(loftLineId);
    LcSketchLine* q = sketch->findLineById(lineId);
    if (!p || !q || p->samples.empty() || q->samples.empty() || p->getNumDivisions() < 1)
        return;
    dbg(QStringLiteral("Create loft"));
    // Opposite sides of the strip get equal counts. A geometry line keeps its own count.
    if (!q->divisions.isGeometry)
        q->setNumDivisions(p->getNumDivisions());
    // The mean division length of both lines: 12 / 4 = 3 and 8 / 4 = 2 give 2.5.
    float f = (q->length() / float(std::max(1, q->getNumDivisions())) +
               p->length() / float(p->getNumDivisions())) * 0.5f;
    if (loftAuto && loftAutoFromFirst && loftFirstDivLen > 0.0f)
        f = loftFirstDivLen;
    // These are references into the sample lists of p and q, so those lists must not change until
    // both net lines are made.
    const LcSketchSample& pf = p->samples.front();
    const LcSketchSample& pl = p->samples.back();
    const LcSketchSample& qf = q->samples.front();
    const LcSketchSample& ql = q->samples.back();
    // Chooses which ends belong together, so that lines drawn in opposite directions do not give
    // crossed sides. For p from (0,0) to (10,0) and q from (10,5) to (0,5), the straight pairing
    // sums to 250 and the crossed one to 50, so the first end of p goes to the last of q.
    const bool straight = pl.position.squaredDistanceTo(ql.position) + pf.position.squaredDistanceTo(qf.position) <
                          pf.position.squaredDistanceTo(ql.position) + pl.position.squaredDistanceTo(qf.position);
    const LcSketchSample& toFirst = straight ? qf : ql;
    const LcSketchSample& toLast = straight ? ql : qf;
    int countA = loftNumDivisions, countB = loftNumDivisions;
    if (loftAuto && f > 0.0f && std::isfinite(f)) {
        const float u = pf.position.distanceTo(toFirst.position);
        const float v = pl.position.distanceTo(toLast.position);
        // With f = 4, u = 10 and v = 14 the ratios are 2.5 and 3.5. Unconstrained, the counts are
        // 3 and 4; constrained, both become 3.
        if (loftConstrain) {
            countA = countB = roundHalfAway((u / f + v / f) * 0.5f);
        } else {
            countA = roundHalfAway(u / f);
            countB = roundHalfAway(v / f);
        }
    }
    // A very short side still gets one division. The upper bound of 30 is the same one the quad
    // optimization keeps to when it adds divisions.
    countA = std::clamp(countA, 1, 30);
    countB = std::clamp(countB, 1, 30);
    LcSketchLine* a = addNetLine(pf.position, pf.normal, toFirst.position, toFirst.normal, countA);
    LcSketchLine* b = addNetLine(pl.position, pl.normal, toLast.position, toLast.normal, countB);
    // When just one side followed the mesh border, its count comes from that path and not from
    // countA or countB, so the free side takes it over. A side skipped for being too short is
    // null.
    if (loftConstrain && a && b && a->divisions.isGeometry != b->divisions.isGeometry) {
        if (a->divisions.isGeometry)
            b->setNumDivisions(a->getNumDivisions());
        else
            a->setNumDivisions(b->getNumDivisions());
    }
    dbg(QStringLiteral("Patch lines %1").arg(sketch->lines.size()));
}

// Adds one side of a loft: a border path where both ends lie near the border, otherwise a free
// line relaxed on the reference surface. Returns null when the ends nearly coincide, as when two
// lofted lines share an end.
LcSketchLine* LcPatch::addNetLine(const Point3& a, const Point3& normalA, const Point3& b,
                                  const Point3& normalB, int divisions)
{
    if (a.squaredDistanceTo(b) < sketch->threshold()) {
        dbg(QStringLiteral("Skip add net line, points too close"));
        return nullptr;
    }
    LcSketchLine* line = sketch->createLine(0, false, 0);
    if (loftAllowGeometryLines) {
        const int va = findBorderVertexNear(a, spacing);
        const int vb = findBorderVertexNear(b, spacing);
        // On success the line starts and ends on the border vertices found, not exactly on a and
        // b, and the divisions argument is not used.
        if (va >= 0 && vb >= 0 && addGeometryLine(line, va, vb)) {
            dbg(QStringLiteral("Added geo net line %1").arg(line->id));
            return line;
        }
    }
    line->divisions.isGeometry = false;
    line->addPoint(a, normalA, true);
    line->addPoint(b, normalB, true);
    // Starts coarse, at about one sample per division: a distance of 12 with 4 divisions gives a
    // spacing of 3.
    resampleLine(line, a.distanceTo(b) / float(std::max(1, divisions)));
    // Smoothing evens the line out but can pull it off the surface, and projecting brings it back.
    // Alternating the two lets the line settle, and the projection after the loop makes the
    // surface the last word.
    for (int i = 0; i < 10; ++i) {
        projectLineOnReference(line);
        line->smooth(1.0f);
    }
    projectLineOnReference(line);
    dbg(QStringLiteral("Initial net line samples %1").arg(line->samples.size()));
    // The finer samples lie on the straight segments between the coarse ones, hence one more
    // projection.
    resampleLine(line, spacing);
    projectLineOnReference(line);
    line->setNumDivisions(divisions);
    dbg(QStringLiteral("Resampled net line samples %1").arg(line->samples.size()));
    dbg(QStringLiteral("Added net line"));
    return line;
}

// Moves the inner samples to their closest points on the reference meshes. The ends stay put so
// that the line keeps meeting its neighbours, and a sample without a closest point is left as it
// is.
void LcPatch::projectLineOnReference(LcSketchLine* line)
{
    if (!line || !scene || line->divisions.isGeometry || line->samples.size() <= 2)
        return;
    for (size_t i = 1; i + 1 < line->samples.size(); ++i) {
        LcSketchSample& s = line->samples[i];
        Point3 closest, normal;
        int meshIndex = -1;
        uint32_t triangle = 0;
        if (scene->closestPointOnReferenceMeshes(s.position, closest, normal, meshIndex, triangle, true, -1,
                                                 -1.0f)) {
            s.position = closest;
            s.normal = normal;
        }
    }
}

// Moves the listed samples to the symmetry plane and from there to the nearest surface point,
// which need not lie exactly on the plane. Indices out of range are passed over, and one placed
// sample is enough for true.
bool LcPatch::placeOnSymmetryPlane(LcSketchLine* line, const std::vector<int>& indices)
{
    if (!line || !scene || line->divisions.isGeometry || line->samples.empty())
        return false;
    // Measured before anything moves, so the resampling below restores the density the line had.
    const float minSegment = line->minSegmentLength(true);
    // Worked on a copy: the line changes only when a sample reached the
    // surface, so a miss leaves nothing half moved.
    std::vector<LcSketchSample> samples = line->samples;
    bool placed = false;
    for (int i : indices) {
        if (i < 0 || i >= int(samples.size()))
            continue;
        LcSketchSample& s = samples[size_t(i)];
        const Point3 onPlane = scene->projectOntoSymmetryPlane(s.position);
        Point3 closest, normal;
        int meshIndex = -1;
        uint32_t triangle = 0;
        if (scene->closestPointOnReferenceMeshes(onPlane, closest, normal, meshIndex, triangle, true, -1,
                                                 -1.0f)) {
            s.position = closest;
            s.normal = normal;
            placed = true;
        }
    }
    if (!placed)
        return false;
    line->samples = samples;
    projectLineOnReference(line);
    if (minSegment > 1e-10f)
        resampleLine(line, minSegment);
    // Resampling puts samples on the chords between surface points, so they are projected once
    // more.
    projectLineOnReference(line);
    return true;
}

bool LcPatch::projectLineOnSymmetryPlane(LcSketchLine* line)
{
    if (!line)
        return false;
    std::vector<int> all;
    for (int i = 0; i < int(line->samples.size()); ++i)
        all.push_back(i);
    return placeOnSymmetryPlane(line, all);
}

bool LcPatch::projectLineEndsOnSymmetryPlane(LcSketchLine* line)
{
    if (!line || line->samples.empty())
        return false;
    // A line of one sample has a single end, which must not be listed twice.
    std::vector<int> ends{0};
    if (line->samples.size() > 1)
        ends.push_back(int(line->samples.size()) - 1);
    return placeOnSymmetryPlane(line, ends);
}

// Works on the end picked by activePointIndex, which must be the first or last sample. An inner
// point or no selection gives a warning and leaves the line unchanged.
bool LcPatch::projectSelectedEndOnSymmetryPlane(LcSketchLine* line)
{
    if (!line)
        return false;
    const int point = line->activePointIndex;
    if (line->samples.empty() || (point != 0 && point != int(line->samples.size()) - 1)) {
        lcLogStatement(interface) << "Warning:" << "The line has no selected end point!";
        return false;
    }
    if (!placeOnSymmetryPlane(line, {point})) {
        lcLogStatement(interface) << "Warning:" << "Closest point failed!";
        return false;
    }
    return true;
}
