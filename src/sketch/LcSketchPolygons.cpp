/*
 * Turns closed loops of sketch lines into quad patches lying on the reference meshes. A polygon's
 * sides are gathered from the division points of its lines and given a consistent direction, a
 * pattern generator fills them with vertices and faces, and the result is alternately relaxed and
 * projected back onto the surface. Polygons live by value in one vector and are looked up by id,
 * so a pointer from findPolygon holds only until a polygon is added or removed. Lines keep the ids
 * of the polygons that use them, and creation and removal must keep both ends of that link in
 * step.
 */
#include "sketch/LcSketch.h"

#include "common/LcGeometry.h"
#include "common/LcRay.h"
#include "scene/LcScene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{

Point3 normalised(Point3 v)
{
    v.normalize();
    return v;
}

// Debug colours of the projection rays; they never affect results.
void randomRayColor(LcRay& ray)
{
    // The fixed seed makes the colour sequence repeat from run to run; the generator is static so
    // that successive rays get different colours.
    static std::mt19937 generator(12345u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& c : ray.color)
        c = unit(generator);
}

} // namespace

// Polygon records
// -------------------------------------------------------------------------

void LcSketchPolygon::turn()
{
    std::reverse(orientedVertexIds.begin(), orientedVertexIds.end());
    std::reverse(orientedLineIds.begin(), orientedLineIds.end());
    for (auto& side : sidePoints)
        std::reverse(side.begin(), side.end());
    for (auto& side : sideNormals)
        std::reverse(side.begin(), side.end());
    std::reverse(sidePoints.begin(), sidePoints.end());
    std::reverse(sideNormals.begin(), sideNormals.end());
    std::vector<bool> flags(sideIsGeometry.rbegin(), sideIsGeometry.rend());
    sideIsGeometry = flags;
}

// Maps a position on a generator side back to an index in sidePoints. On the side whose first
// point was doubled, the generator's positions run one ahead: 0 and 1 both give 0, and 2 gives 1.
int LcSketchPolygon::sidePointIndex(int side, int generatorPosition) const
{
    if (side == doubledSide)
        return std::max(generatorPosition - 1, 0);
    return generatorPosition;
}

// Builds, for each patch vertex, the list of faces that use it and the list of vertices it shares
// an edge with. Without a patch the lists are still made, one empty list per vertex.
void LcSketchPolygon::buildPatchAdjacency()
{
    std::vector<std::vector<int32_t>> faces(patchVertices.size()), neighbours(patchVertices.size());
    if (!patchQuads.empty() && hasPatch)
    {
        const int count = int(patchVertices.size());
        for (size_t f = 0; f < patchQuads.size(); ++f)
            for (int c : patchQuads[f].vertices)
                if (c >= 0 && c < count)
                    faces[size_t(c)].push_back(int32_t(f));
        for (const LcPatchQuad& q : patchQuads)
        {
            // A fourth index of -1 marks a triangle, and with k = 3 its last edge wraps from
            // corner 2 to corner 0.
            const int k = q.vertices[3] == -1 ? 3 : 4;
            for (int i = 0; i < k; ++i)
            {
                const int a = q.vertices[i], b = q.vertices[(i + 1) % k];
                if (a < 0 || b < 0 || a >= count || b >= count)
                    continue;
                auto& na = neighbours[size_t(a)];
                auto& nb = neighbours[size_t(b)];
                // Neighbouring faces share an edge, so it is usually met twice; the search keeps
                // each neighbour listed once and so weighted once in relaxPatch.
                if (std::find(na.begin(), na.end(), b) == na.end())
                    na.push_back(b);
                if (std::find(nb.begin(), nb.end(), a) == nb.end())
                    nb.push_back(a);
            }
        }
    }
    vertexFaces.assign(faces);
    vertexNeighbours.assign(neighbours);
}

// Computes face normals first, then averages them at the interior vertices. It needs the lists
// from buildPatchAdjacency to match the current patchQuads, since they index into it. Boundary
// vertices keep the normal they have.
void LcSketchPolygon::updatePatchNormals()
{
    if (!hasPatch)
        return;
    const int count = int(patchVertices.size());
    for (LcPatchQuad& q : patchQuads)
    {
        if (q.vertices[0] < 0 || q.vertices[1] < 0 || q.vertices[2] < 0 || q.vertices[0] >= count ||
            q.vertices[1] >= count || q.vertices[2] >= count)
            continue;
        const Point3& c0 = patchVertices[size_t(q.vertices[0])].position;
        const Point3& c1 = patchVertices[size_t(q.vertices[1])].position;
        const Point3& c2 = patchVertices[size_t(q.vertices[2])].position;
        // The first three corners decide the normal, also for a quad that is not flat. Corners
        // (1,0,0), (0,0,0), (0,1,0) give (0,0,-1), the side from which they run counter-clockwise.
        q.normal = normalised(normalised(c2 - c1).cross(normalised(c0 - c1)));
    }
    for (size_t v = 0; v < patchVertices.size(); ++v)
    {
        if (patchVertices[v].boundaryFlag)
            continue;
        // A vertex without faces gets a fixed unit normal, which also avoids dividing by zero
        // below.
        if (v >= vertexFaces.size() || vertexFaces[v].empty())
        {
            patchVertices[v].normal = Point3(1, 0, 0);
            continue;
        }
        Point3 sum;
        for (int f : vertexFaces[v])
            sum += patchQuads[size_t(f)].normal;
        patchVertices[v].normal = normalised(sum / float(vertexFaces[v].size()));
    }
}

// Moves interior vertices only, in two passes, and may lift them off the surface, so
// generatePolygonPatch projects again afterwards. It does nothing unless the neighbour lists were
// built for the present number of vertices.
void LcSketchPolygon::relaxPatch(float blend)
{
    const size_t count = patchVertices.size();
    if (vertexNeighbours.size() != count)
        return;
    // Border pass: pull the first ring square to the sides.
    for (size_t v = 0; v < count; ++v)
    {
        LcPatchVertex& pv = patchVertices[v];
        if (pv.boundaryFlag)
            continue;
        Point3 sum;
        int targets = 0;
        for (int nb : vertexNeighbours[v])
        {
            const LcPatchVertex& b = patchVertices[size_t(nb)];
            if (!b.boundaryFlag)
                continue;
            if (b.sideIndex < 0 || size_t(b.sideIndex) >= sidePoints.size())
                continue;
            const std::vector<Point3>& S = sidePoints[size_t(b.sideIndex)];
            if (S.empty())
                continue;
            const int k = sidePointIndex(b.sideIndex, b.sidePosition);
            // At the ends of a side the tangent uses the one neighbour there is: k = 0 takes
            // points 0 and 1. A side with a single point has no tangent, and the vertex's own
            // position then serves as target.
            const int prev = std::max(k - 1, 0);
            const int next = std::min(k + 1, int(S.size()) - 1);
            Point3 target = pv.position;
            if (prev != next)
            {
                const Point3 T = normalised(S[size_t(next)] - S[size_t(prev)]);
                // The cross product of normal and tangent lies in the surface, square to the side.
                // Its sign follows the direction of the side, which is why buildPolygonSides
                // settles the winding first. The target keeps the vertex's present distance from
                // the border.
                const Point3 D = normalised(b.normal.cross(T));
                target = b.position + D * pv.position.distanceTo(b.position);
            }
            sum += target;
            ++targets;
        }
        // A blend of 0.25 moves the vertex a quarter of the way to the mean target; 0 leaves it in
        // place.
        if (targets > 0)
            pv.position = (sum / float(targets)) * blend + pv.position * (1.0f - blend);
    }
    // Smoothing pass, in place.
    for (size_t v = 0; v < count; ++v)
    {
        LcPatchVertex& pv = patchVertices[v];
        if (pv.boundaryFlag || vertexNeighbours[v].empty())
            continue;
        Point3 mean;
        for (int nb : vertexNeighbours[v])
            mean += patchVertices[size_t(nb)].position;
        // Later vertices already see the moved positions of earlier ones, so the result depends on
        // the vertex order.
        pv.position = mean / float(vertexNeighbours[v].size());
    }
}

void LcSketchPolygon::updateCenter()
{
    if (patchVertices.empty())
        return;
    Point3 sum;
    for (const LcPatchVertex& v : patchVertices)
        sum += v.position;
    center = sum / float(patchVertices.size());
}

// Sketch operations on polygons
// -------------------------------------------------------------------------

bool LcSketch::hasEvenSegmentCount(const std::vector<LcPatchSide>& sides)
{
    size_t total = 0;
    for (const LcPatchSide& s : sides)
        total += s.points.empty() ? 0 : s.points.size() - 1;
    return total % 2 == 0;
}

bool LcSketch::hasEvenSegmentCount(const std::vector<std::vector<Point3>>& sides)
{
    size_t total = 0;
    for (const auto& s : sides)
        total += s.empty() ? 0 : s.size() - 1;
    return total % 2 == 0;
}

// Sides with two points or fewer are passed over, and 0 is returned if that leaves none. Among
// equal lengths the first side found wins.
int LcSketch::sideWithLongestSegment(const std::vector<LcPatchSide>& sides)
{
    int best = 0;
    float longest = -1.0f;
    for (size_t j = 0; j < sides.size(); ++j)
    {
        const auto& p = sides[j].points;
        if (p.size() <= 2)
            continue;
        for (size_t i = 1; i < p.size(); ++i)
        {
            const float d = p[i - 1].squaredDistanceTo(p[i]);
            if (d > longest)
            {
                longest = d;
                best = int(j);
            }
        }
    }
    return best;
}

// Sets centre and normal from the lines' samples but takes the sides from their division points,
// which must be computed beforehand. Sides are appended, so the side lists must be empty on entry.
// A line id that is not found gives no side.
void LcSketch::buildPolygonSides(LcSketchPolygon& polygon)
{
    Point3 sum, normalSum;
    size_t count = 0;
    for (int32_t lineId : polygon.lineIds)
        if (const LcSketchLine* line = findLineById(uint32_t(lineId)))
            for (const LcSketchSample& s : line->samples)
            {
                sum += s.position;
                normalSum += s.normal;
                ++count;
            }
    if (count > 0)
    {
        polygon.center = sum / float(count);
        polygon.normal = normalised(normalSum / float(count));
    }
    std::vector<Point3> boundary;
    for (size_t i = 0; i < polygon.lineIds.size(); ++i)
    {
        const LcSketchLine* line = findLineById(uint32_t(polygon.lineIds[i]));
        if (!line)
            continue;
        std::vector<Point3> points, normals;
        for (const LcSketchDivisionPoint& d : line->divisions.points)
        {
            points.push_back(d.position);
            normals.push_back(d.normal);
        }
        // Side i has to start at vertex i. For a line from vertex 7 to vertex 9, a vertexIds entry
        // of 9 means the points are needed in reverse.
        const int32_t v = i < polygon.vertexIds.size() ? polygon.vertexIds[i] : 0;
        if (uint32_t(v) != line->startVertexId)
        {
            std::reverse(points.begin(), points.end());
            std::reverse(normals.begin(), normals.end());
        }
        boundary.insert(boundary.end(), points.begin(), points.end());
        polygon.sidePoints.push_back(points);
        polygon.sideNormals.push_back(normals);
        polygon.sideIsGeometry.push_back(line->divisions.isGeometry);
    }
    if (!boundary.empty())
    {
        // The winding is compared with the mean surface normal, and a boundary running the
        // opposite way is turned.
        const Point3 fan = polygonNormalAroundCenter(polygon.center, boundary);
        if (fan.dot(polygon.normal) < 0.0f)
            polygon.turn();
    }
}

// Id 0 means "none": it is refused among the inputs and returned on refusal. A nonzero result says
// that the polygon was recorded, not that a patch could be generated for it.
uint32_t LcSketch::createPolygon(const std::vector<int32_t>& vertexIds, const std::vector<int32_t>& lineIds)
{
    if (vertexIds.empty() || lineIds.empty() || std::count(vertexIds.begin(), vertexIds.end(), 0) ||
        std::count(lineIds.begin(), lineIds.end(), 0))
        return 0;
    LcSketchPolygon polygon;
    polygon.id = uint32_t(nextPolygonId++);
    polygon.vertexIds = polygon.orientedVertexIds = vertexIds;
    polygon.lineIds = polygon.orientedLineIds = lineIds;
    for (int32_t lineId : lineIds)
        if (LcSketchLine* line = findLineById(uint32_t(lineId)))
            if (std::find(line->polygonIds.begin(), line->polygonIds.end(), int32_t(polygon.id)) ==
                line->polygonIds.end())
                line->polygonIds.push_back(int32_t(polygon.id));
    buildPolygonSides(polygon);
    polygons.push_back(std::move(polygon));
    // The local polygon has been moved from, so the id is read from the stored one.
    const uint32_t id = polygons.back().id;
    initPolygonPattern(id);
    return id;
}

void LcSketch::updatePolygon(uint32_t id)
{
    LcSketchPolygon* p = findPolygon(id);
    if (!p)
    {
        trace("Warning: Invalid polygon id, can't update it");
        return;
    }
    // buildPolygonSides may turn the oriented lists, so they restart from the order given at
    // creation; otherwise a second update would turn lists that were already turned.
    p->orientedVertexIds = p->vertexIds;
    p->orientedLineIds = p->lineIds;
    p->sidePoints.clear();
    p->sideNormals.clear();
    p->sideIsGeometry.clear();
    p->patchVertices.clear();
    p->patchQuads.clear();
    p->vertexFaces.clear();
    p->vertexNeighbours.clear();
    buildPolygonSides(*p);
    buildPolygonPatch(id);
}

void LcSketch::updateAllPolygons()
{
    std::vector<uint32_t> ids;
    for (const LcSketchPolygon& p : polygons)
        ids.push_back(p.id);
    for (uint32_t id : ids)
        updatePolygon(id);
}

bool LcSketch::isPolygonValid(uint32_t id) const
{
    const int index = polygonIndex(id);
    if (index < 0 || !polygons[size_t(index)].hasPatch)
        return false;
    return hasEvenSegmentCount(polygons[size_t(index)].sidePoints);
}

void LcSketch::removeInvalidPolygons()
{
    // Removing a polygon invalidates the running iteration, so the scan starts over after each
    // removal and ends with a pass that removes nothing.
    for (bool again = true; again;)
    {
        again = false;
        for (const LcSketchPolygon& p : polygons)
            if (!isPolygonValid(p.id))
            {
                removePolygon(p.id);
                again = true;
                break;
            }
    }
}

bool LcSketch::removePolygon(uint32_t id)
{
    const int index = polygonIndex(id);
    if (index < 0)
        return false;
    // The lines are unlinked before the erase because their ids are read from the polygon itself.
    // The erase then shifts the later polygons, so their indices change.
    for (int32_t lineId : polygons[size_t(index)].orientedLineIds)
        if (LcSketchLine* line = findLineById(uint32_t(lineId)))
            vectorRemoveValue(int32_t(id), line->polygonIds);
    polygons.erase(polygons.begin() + index);
    return true;
}

LcSketchPolygon* LcSketch::findPolygon(uint32_t id)
{
    const int index = polygonIndex(id);
    return index < 0 ? nullptr : &polygons[size_t(index)];
}

int LcSketch::polygonIndex(uint32_t id) const
{
    for (size_t i = 0; i < polygons.size(); ++i)
        if (polygons[i].id == id)
            return int(i);
    return -1;
}

uint32_t LcSketch::selectedPolygonId() const
{
    for (const LcSketchPolygon& p : polygons)
        if (p.selected)
            return p.id;
    return 0;
}

// Makes an odd boundary even by doubling the first point of one side, which adds a segment of zero
// length: A B C becomes A A B C. doubledSide records the choice for sidePointIndex. A second call
// finds an even count and changes nothing.
void LcSketch::applyOddBoundaryFix(LcSketchPolygon& polygon)
{
    if (!allowTriangles || hasEvenSegmentCount(polygon.generatorSides) || polygon.generatorSides.empty())
        return;
    const int s = sideWithLongestSegment(polygon.generatorSides);
    auto& points = polygon.generatorSides[size_t(s)].points;
    if (points.empty())
        return;
    points.insert(points.begin(), points.front());
    polygon.doubledSide = s;
}

void LcSketch::generatePolygonPatch(LcSketchPolygon& polygon, bool solvePattern)
{
    if (polygon.generatorSides.empty())
        return;
    // Set before the adjacency and normal steps, which both test it, and taken back if the
    // generator fails.
    polygon.hasPatch = true;
    Patch patch;
    if (!generatePatchFromPattern(patch, polygon.generatorSides, polygon.pattern, solvePattern))
    {
        polygon.hasPatch = false;
        return;
    }
    polygon.patchVertices = patch.outputVertices;
    polygon.patchQuads = patch.outputQuads;
    // The order matters: normals need the face lists, and projection shoots its rays along the
    // normals. Relaxing moves vertices, so normals and projection are renewed in each round.
    polygon.buildPatchAdjacency();
    polygon.updatePatchNormals();
    projectPolygonPatch(polygon);
    for (int i = 0; i < relaxIterations; ++i)
    {
        polygon.relaxPatch(borderBlend);
        polygon.updatePatchNormals();
        projectPolygonPatch(polygon);
    }
    polygon.updateCenter();
}

void LcSketch::initPolygonPattern(uint32_t id)
{
    LcSketchPolygon* p = findPolygon(id);
    if (!p || !p->hasPatch)
        return;
    for (size_t j = 0; j < p->sidePoints.size(); ++j)
    {
        LcPatchSide side;
        side.points = p->sidePoints[j];
        side.sideIsGeometry = j < p->sideIsGeometry.size() && p->sideIsGeometry[j] ? 1 : 0;
        p->generatorSides.push_back(side);
    }
    applyOddBoundaryFix(*p);
    generatePolygonPatch(*p, true);
}

void LcSketch::buildPolygonPatch(uint32_t id)
{
    LcSketchPolygon* p = findPolygon(id);
    if (!p || !p->hasPatch)
        return;
    if (!p->pattern.isValid)
    {
        initPolygonPattern(id);
        // Solving can fail and clear hasPatch, so the polygon is looked up and tested again.
        p = findPolygon(id);
        if (!p || !p->hasPatch)
            return;
    }
    applyOddBoundaryFix(*p);
    generatePolygonPatch(*p, false);
}

// Steps to the next variant, or the next pattern, that can be solved for the present side lengths.
// Only the pattern is changed here; the patch is not regenerated.
bool LcSketch::changePolygonPattern(uint32_t id, bool forward)
{
    LcSketchPolygon* p = findPolygon(id);
    if (!p)
        return false;
    LcPatchPattern& pattern = p->pattern;
    const LcPatchPattern kept = pattern;
    const int n = int(pattern.sideLengths.size());
    const int step = forward ? 1 : -1;
    if (n < 2 || n > 6)
        return false;
    // Every pattern and variant once, then back to where it started.
    const int bound = 2 * n * patchpattern::patternCount(n) + 2;
    for (int pass = 0; pass < bound; ++pass)
    {
        pattern.variant += step;
        // With four sides the variants run from 0 to 7. Forward from 7 goes to variant 0 of the
        // next pattern, backward from 0 to variant 7 of the previous one; adding count - 1 keeps
        // the remainder from going negative.
        if (pattern.variant < 0 || pattern.variant >= 2 * pattern.numSides)
        {
            const int count = patchpattern::patternCount(n);
            pattern.patternId = forward ? (pattern.patternId + 1) % count : (pattern.patternId + count - 1) % count;
            pattern.numSides = n;
            pattern.variant = forward ? 0 : 2 * n - 1;
        }
        if (pattern.patternId == kept.patternId && pattern.numSides == kept.numSides &&
            pattern.variant == kept.variant)
            break;
        const auto r = patchpattern::rotatedCounts(pattern.sideLengths, pattern.variant);
        if (solvePatternById(n, pattern.patternId, r, pattern))
            return true;
    }
    // Failed attempts have changed the pattern, so the one in use at the start is put back.
    pattern = kept;
    return false;
}

void LcSketch::projectPolygonPatch(LcSketchPolygon& polygon)
{
    for (LcPatchVertex& v : polygon.patchVertices)
    {
        // Fixed vertices keep their position and take the normal of the matching side point, so
        // the patch border stays on the sketch lines.
        if (v.fixedFlag)
        {
            if (v.sideIndex >= 0 && size_t(v.sideIndex) < polygon.sideNormals.size())
            {
                const auto& normals = polygon.sideNormals[size_t(v.sideIndex)];
                const int k = polygon.sidePointIndex(v.sideIndex, v.sidePosition);
                if (k >= 0 && size_t(k) < normals.size())
                    v.normal = normals[size_t(k)];
            }
            continue;
        }
        if (!projectPatch || !scene)
            continue;
        LcRay ray(v.position, v.normal);
        // The infinite range in both directions lets the ray find the surface whether the vertex
        // lies above or below it.
        ray.tMin = -std::numeric_limits<float>::infinity();
        ray.tMax = std::numeric_limits<float>::infinity();
        randomRayColor(ray);
        LcRayHit hit;
        if (scene->intersectReferenceMeshes(ray, hit, true, false, true))
        {
            v.position = hit.point;
            v.normal = hit.normal;
            continue;
        }
        // If the ray misses, the nearest surface point is used; if that search fails too, the
        // vertex stays where it is.
        Point3 closest, normal;
        int meshIndex = -1;
        uint32_t triangle = 0;
        if (scene->closestPointOnReferenceMeshes(v.position, closest, normal, meshIndex, triangle, true, hit.groupFilter,
                                                 -1.0f))
        {
            v.position = closest;
            v.normal = normal;
        }
    }
}
