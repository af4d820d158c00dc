/*
 * Holds a set of sampled lines and derives a network from them: line ends that lie close together
 * share a vertex, and closed loops of two to six lines become polygons. Edits change the lines
 * first; generateVertices() then ties ends to vertices and searchNetwork() walks from vertex to
 * vertex to find the loops, with rebuildNetwork() running both. Lines, vertices and polygons refer
 * to each other by id, 0 standing for none, so a removal has to update several lists. The
 * remaining code copies, backs up, records and restores this state together with its id counters.
 */
#include "sketch/LcSketch.h"

#include "common/LcGeometry.h"
#include "common/LcRay.h"
#include "scene/LcScene.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

#include <tbb/parallel_for.h>

namespace
{

bool contains(const std::vector<int32_t>& list, int32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// Compares pointers and never looks into the line, so it also serves as the test whether a line
// belongs to a sketch; -1 means it does not.
int indexOfLine(const LcSketchLine* line, const std::vector<LcSketchLine*>& list)
{
    const auto it = std::find(list.begin(), list.end(), line);
    return it == list.end() ? -1 : int(it - list.begin());
}

void vectorRemoveValue(int32_t value, std::vector<int32_t>& list)
{
    // Removes the first match only. That is enough for the line lists of vertices, since
    // addOrMergeVertex() adds an id only when it is not there yet.
    const auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end())
        list.erase(it);
}

LcSketch::LcSketch(LcInterfaceServices* interface, QObject* parent) : QObject(parent), interface(interface) {}

LcSketch::~LcSketch()
{
    // The sketch owns the lines of both lists through plain pointers, so a line may be in one list
    // of one sketch only, or it would be deleted twice.
    for (LcSketchLine* line : lines)
        delete line;
    for (LcSketchLine* line : backupLines)
        delete line;
}

void LcSketch::trace(const QString& text) const
{
    if (logSink)
        logSink(text);
}

float LcSketch::threshold() const
{
    // The result is compared with squared distances. Without a scene it is 1e-7, which corresponds
    // to ends about 0.0003 apart.
    if (scene)
        return scene->viewToSceneLength(0.0001f, true);
    return 0.0001f / 1000.0f;
}

// Lines
// -------------------------------------------------------------------------

LcSketchLine* LcSketch::createLine(uint8_t type, bool makeActive, uint32_t id)
{
    auto* line = new LcSketchLine(interface, nullptr);
    line->sketch = this;
    line->type = type;
    line->closed = false;
    // A given id is taken as it is and does not advance nextLineId, so a caller that passes ids
    // has to set the counter itself, as copyStateTo() does. 0 asks for a fresh id.
    if (id != 0)
        line->id = id;
    else
        line->id = uint32_t(nextLineId++);
    // The line has to be in the list before setActiveLine() runs, which turns away a line it
    // cannot find there.
    lines.push_back(line);
    if (makeActive)
        setActiveLine(-1, line);
    return line;
}

LcSketchLine* LcSketch::findLineById(uint32_t id) const
{
    for (LcSketchLine* line : lines)
        if (line->id == id)
            return line;
    return nullptr;
}

void LcSketch::setActiveLine(int pointIndex, LcSketchLine* line)
{
    if (!line || indexOfLine(line, lines) < 0)
    {
        activeLine = nullptr;
        return;
    }
    // Clearing the flags first leaves the new line as the only one in the list that is flagged.
    for (LcSketchLine* l : lines)
        l->active = false;
    activeLine = line;
    line->active = true;
    line->activePointIndex = pointIndex;
}

int LcSketch::activeLineIndex() const
{
    return activeLine ? indexOfLine(activeLine, lines) : -1;
}

LcSketchLine* LcSketch::findLineNear(const Point3& position, float radius)
{
    // Starting at the squared radius lets one test decide both reach and nearness. A sample
    // exactly at the radius is not found, and on a tie the earlier one stays. pickedPointIndex is
    // a second result, -1 when nothing is in reach.
    float best = radius * radius;
    LcSketchLine* found = nullptr;
    pickedPointIndex = -1;
    for (LcSketchLine* line : lines)
        for (size_t i = 0; i < line->samples.size(); ++i)
        {
            const float d = line->samples[i].position.squaredDistanceTo(position);
            if (d < best)
            {
                best = d;
                found = line;
                pickedPointIndex = int32_t(i);
            }
        }
    return found;
}

bool LcSketch::deleteLine(LcSketchLine* line)
{
    if (!line)
        line = activeLine;
    if (!line)
        return false;
    const int index = indexOfLine(line, lines);
    if (index < 0)
        return false;  // not ours: never delete a line another sketch owns
    if (line == activeLine)
        activeLine = nullptr;
    // Has to come before the line is erased and deleted, because it reads the line's polygon ids
    // and end vertices.
    removeLinePolygons(line);
    lines.erase(lines.begin() + index);
    delete line;
    // Drops the end vertices that no line uses now that this one has left their lists.
    disconnectMovedLineEnds();
    return true;
}

int LcSketch::deleteShortLines(int minSamples)
{
    int deleted = 0;
    for (bool again = true; again;)
    {
        // deleteLine() erases from the list being looped over, which invalidates the loop, so each
        // deletion leaves it and starts a new scan. The scan that deletes nothing is the last one.
        again = false;
        for (LcSketchLine* line : lines)
            if (int(line->samples.size()) < minSamples)
            {
                if (line == activeLine)
                    setActiveLine(-1, nullptr);
                deleteLine(line);
                ++deleted;
                again = true;
                break;
            }
    }
    return deleted;
}

int LcSketch::deleteLinesWithoutPolygons()
{
    int deleted = 0;
    for (bool again = true; again;)
    {
        // Restarts after each deletion for the same reason as deleteShortLines(). The lines
        // removed here border no polygon, so no polygon is lost with them.
        again = false;
        for (LcSketchLine* line : lines)
            if (line->polygonIds.empty())
            {
                if (line == activeLine)
                    setActiveLine(-1, nullptr);
                deleteLine(line);
                ++deleted;
                again = true;
                break;
            }
    }
    // Also runs when no line was deleted, so vertices left without lines by earlier changes go
    // too.
    disconnectMovedLineEnds();
    return deleted;
}

LcSketchLine* LcSketch::splitLine(LcSketchLine* line, int index)
{
    if (!line || indexOfLine(line, lines) < 0)
        return nullptr;
    const int count = int(line->samples.size());
    // Geometry lines may be cut at any sample; others need two samples before the cut and two from
    // it on. With 10 samples that allows index 2 to 8.
    if (line->divisions.isGeometry ? (index < 0 || index >= count) : (index < 2 || index > count - 2))
        return nullptr;
    // Divisions are shared out by the position of the cut and rounded up, so neither part loses
    // any. With 20 samples, index 5 and 10 divisions, c is 0.25 and the parts get ceil(2.5) = 3
    // and ceil(7.5) = 8.
    const float c = float(index) / float(count);
    const int n = line->divisions.numDivisions;
    const int first = int(std::ceil(float(n) * c));
    const int second = int(std::ceil((1.0f - c) * float(n)));

    // Appends to the sketch's line list, so a caller must not be in the middle of a range loop
    // over it.
    LcSketchLine* fresh = createLine(line->type, false, 0);
    fresh->divisions.isGeometry = line->divisions.isGeometry;
    line->closed = false;
    // The tail is copied before the old line is shortened. Both parts keep the sample at the cut,
    // so their ends coincide and can share a vertex: 20 samples cut at 5 become 6 and 15.
    fresh->samples.assign(line->samples.begin() + index, line->samples.end());
    line->samples.resize(size_t(index) + 1);
    for (LcSketchLine* l : {line, fresh})
    {
        l->activePointIndex = -1;
        l->resampledSamples.clear();
    }
    line->setNumDivisions(first);
    fresh->setNumDivisions(second);
    // This empties only the line's own list. The polygons themselves stay in the sketch unless the
    // caller has run removeLinePolygons() first, as splitLinesAtMarkedPoints() does.
    line->polygonIds.clear();
    return fresh;
}

bool LcSketch::splitLinesAtMarkedPoints()
{
    setActiveLine(-1, nullptr);
    bool cut = false;
    auto firstMarkedInner = [](const LcSketchLine* line) {
        // Writing i + 1 < size() instead of subtracting from the unsigned size keeps an empty line
        // from wrapping round. The first and last samples are left out, since a cut there would
        // separate nothing.
        for (size_t i = 1; i + 1 < line->samples.size(); ++i)
            if (line->samples[i].splitMark)
                return int(i);
        return -1;
    };
    // Each cut removes a mark, so the rescans end.
    for (size_t guard = 0, i = 0; i < lines.size() && guard < 1000000; ++guard)
    {
        LcSketchLine* line = lines[i];
        const int k = firstMarkedInner(line);
        if (line->closed)
        {
            // A closed line gives up its polygons whether it carries a mark or not. With a mark it
            // is opened there instead of being split, which does not count as a cut in the return
            // value.
            removeLinePolygons(line);
            if (k >= 0)
            {
                line->samples[size_t(k)].splitMark = 0;
                line->rotateStart(k);
                line->closed = false;
            }
            ++i;
        }
        else if (k >= 0)
        {
            // The mark goes before the split is tried, so a position that splitLine() refuses,
            // such as index 1 on a line that is not geometry, is not tried again after the
            // restart.
            line->samples[size_t(k)].splitMark = 0;
            // Runs while the line still lists its polygons, because splitLine() clears that list.
            removeLinePolygons(line);
            if (splitLine(line, k))
                cut = true;
            // Starts over, so further marks on the shortened line are found; the new line waits at
            // the end of the list.
            i = 0;
        }
        else
            ++i;
    }
    // Marks on line ends were never looked at above and would otherwise remain for the next call.
    for (LcSketchLine* line : lines)
        for (LcSketchSample& s : line->samples)
            s.splitMark = 0;
    return cut;
}

void LcSketch::orientLineToScreenPoint(const Point3& windowPoint, LcSketchLine* line)
{
    if (!line)
        line = activeLine;
    if (!line || !scene)
        return;
    if (!line->samples.empty())
    {
        // The returned ray is owned here and freed by the unique_ptr.
        std::unique_ptr<LcRay> ray(scene->createScreenRay(int(windowPoint.x), scene->flipY(int(windowPoint.y))));
        Point3 centroid;
        for (const LcSketchSample& s : line->samples)
            centroid += s.position;
        centroid /= float(line->samples.size());
        // Keeps the ray's origin but aims it at the middle of the samples. When the centroid
        // coincides with the origin there is no direction to take, and the ray keeps the one it
        // had.
        Point3 direction = centroid - ray->origin;
        if (direction.normalize() != 0.0f)
            ray->direction = direction;
        LcRayHit hit;
        std::vector<Point3> positions;
        for (const LcSketchSample& s : line->samples)
            positions.push_back(s.position);
        float distance = 0.0f;
        int k;
        // With a hit on the reference meshes the start goes to the sample nearest to that hit,
        // otherwise to the sample nearest to the ray's origin.
        if (scene->intersectReferenceMeshes(*ray, hit, false, false, true))
            k = hit.point.closestPointIndex(positions, distance);
        else
            k = ray->origin.closestPointIndex(positions, distance);
        // Index 0 is the start already, and a negative index would name no sample.
        if (k > 0)
            line->rotateStart(k);
    }
    // The direction is judged from samples 0 and 5, and lines with fewer than 11 samples keep
    // theirs.
    if (line->samples.size() < 11)
        return;
    Point3 w0, w5;
    scene->projectToScreen(w0, line->samples[0].position, true, false);
    scene->projectToScreen(w5, line->samples[5].position, false, false);
    // Makes the line set off to the right on the screen: with sample 0 at x = 120 and sample 5 at
    // x = 90 it is reversed.
    if (w5.x < w0.x)
        line->reverse();
}

float LcSketch::minSegmentLength() const
{
    if (lines.empty())
        return 0.0f;
    float best = std::numeric_limits<float>::infinity();
    // A line with fewer than two samples has no segment and counts as 0, which pulls the result
    // for the whole sketch down to 0.
    for (const LcSketchLine* line : lines)
        best = std::min(best, line->samples.size() < 2 ? 0.0f : line->minSegmentLength(false));
    return best;
}

void LcSketch::clear()
{
    for (LcSketchLine* line : lines)
        delete line;
    lines.clear();
    activeLine = nullptr;
    // Counters restart at 1 because 0 stands for no id. The backup is left alone, so it can still
    // be copied out after a clear.
    nextLineId = nextVertexId = nextPolygonId = 1;
    vertices.clear();
    polygons.clear();
}

// Nearest-point queries
// -------------------------------------------------------------------------

bool LcSketch::closestAmong(const Point3& position, int& outLineIndex, int& outPointIndex, float radius,
                            bool endsOnly, float endWeight, const std::function<bool(const LcSketchLine*)>& takesPart)
{
    // All distances here are squared. A candidate has to lie strictly within the radius, and on
    // equal distances the earlier line and sample win.
    const float limit = radius * radius;
    float best = std::numeric_limits<float>::infinity();
    int bestLine = -1, bestPoint = -1;
    auto offer = [&](float d, int lineIndex, int pointIndex) {
        if (d < limit && d < best)
        {
            best = d;
            bestLine = lineIndex;
            bestPoint = pointIndex;
        }
    };
    // Weights above 1 make line ends more attractive: with weight 4 an end at squared distance 3.6
    // counts as 0.9 and beats an inner sample at 1.0. Zero or a negative weight means no
    // preference.
    const float weight = endWeight > 0.0f ? endWeight : 1.0f;
    for (size_t li = 0; li < lines.size(); ++li)
    {
        const LcSketchLine* line = lines[li];
        if (!takesPart(line) || line->samples.empty())
            continue;
        const int count = int(line->samples.size());
        // With ends only, every candidate is an end, so the weight would change nothing in their
        // order and is not applied.
        if (endsOnly)
        {
            offer(line->samples.front().position.squaredDistanceTo(position), int(li), 0);
            offer(line->samples.back().position.squaredDistanceTo(position), int(li), count - 1);
            continue;
        }
        for (int i = 0; i < count; ++i)
        {
            float d = line->samples[size_t(i)].position.squaredDistanceTo(position);
            if (i == 0 || i == count - 1)
                d /= weight;
            // The plain distance decides whether a sample is within reach.
            const float plain = line->samples[size_t(i)].position.squaredDistanceTo(position);
            if (plain < limit && d < best)
            {
                best = d;
                bestLine = int(li);
                bestPoint = i;
            }
        }
    }
    // On failure the two outputs keep whatever the caller had in them.
    if (bestLine < 0)
        return false;
    outLineIndex = bestLine;
    outPointIndex = bestPoint;
    return true;
}

bool LcSketch::findClosestLinePoint(const Point3& position, int& outLineIndex, int& outPointIndex, float radius,
                                    bool endsOnly, float endWeight)
{
    return closestAmong(position, outLineIndex, outPointIndex, radius, endsOnly, endWeight,
                        [](const LcSketchLine*) { return true; });
}

bool LcSketch::findClosestLinePointInList(const Point3& position, int& outLineIndex, int& outPointIndex,
                                          float radius, bool endsOnly, bool inList,
                                          const std::vector<LcSketchLine*>& list, float endWeight)
{
    // With inList false the test is turned round and the search covers the lines outside the list.
    return closestAmong(position, outLineIndex, outPointIndex, radius, endsOnly, endWeight,
                        [&](const LcSketchLine* l) { return (indexOfLine(l, list) >= 0) == inList; });
}

bool LcSketch::findClosestPointOnLine(const Point3& position, int& outPointIndex, float radius, bool endsOnly,
                                      const LcSketchLine* line, float endWeight)
{
    // The line index is not passed on, since the caller named the line. The search runs over the
    // sketch's own lines, so a line from elsewhere finds nothing.
    int lineIndex = -1;
    return closestAmong(position, lineIndex, outPointIndex, radius, endsOnly, endWeight,
                        [&](const LcSketchLine* l) { return l == line; });
}

bool LcSketch::findClosestLinePointById(const Point3& position, int& outLineIndex, int& outPointIndex, float radius,
                                        bool endsOnly, bool onlyThatLine, uint32_t id, float endWeight)
{
    // With onlyThatLine false the line with this id is the one left out, which finds the nearest
    // point on the others.
    return closestAmong(position, outLineIndex, outPointIndex, radius, endsOnly, endWeight,
                        [&](const LcSketchLine* l) { return (l->id == id) == onlyThatLine; });
}

uint32_t LcSketch::findVertexIdAt(const Point3& position) const
{
    // The limit is a squared distance, so positions less than 0.00001 apart count as the same.
    // This is a fixed limit, separate from vertexMergeDistance.
    for (const LcSketchVertex& v : vertices)
        if (v.position.squaredDistanceTo(position) < 1e-10f)
            return v.id;
    return 0;
}

// Network
// -------------------------------------------------------------------------

const LcSketchVertex* LcSketch::findVertex(uint32_t id) const
{
    // The pointer leads into the vertex list and holds only until vertices are added or removed.
    for (const LcSketchVertex& v : vertices)
        if (v.id == id)
            return &v;
    return nullptr;
}

uint32_t LcSketch::addOrMergeVertex(const LcSketchSample& sample, const Point3& normal, int32_t lineId)
{
    LcSketchVertex* found = nullptr;
    // Takes the first vertex within reach, not the nearest, so the order of the list counts.
    // vertexMergeDistance is compared with a squared distance and has to be up to date, which
    // generateVertices() sees to.
    for (LcSketchVertex& v : vertices)
        if (v.position.squaredDistanceTo(sample.position) < vertexMergeDistance)
        {
            found = &v;
            break;
        }
    if (!quiet)
        trace(QString("found id %1").arg(found ? found->id : 0));
    if (found)
    {
        // The existing vertex keeps its position and normal and only gains the line. The check
        // keeps a line whose two ends meet in one vertex from being listed twice.
        if (!contains(found->lineIds, lineId))
            found->lineIds.push_back(lineId);
        if (!quiet)
            trace(QString("Updated existing vertex %1").arg(found->id));
        return found->id;
    }
    LcSketchVertex v;
    v.position = sample.position;
    v.normal = normal;
    v.id = uint32_t(nextVertexId++);
    v.lineIds = {lineId};
    vertices.push_back(v);
    if (!quiet)
        trace(QString("Added new vertex %1").arg(v.id));
    return v.id;
}

void LcSketch::generateVertices()
{
    // Ends that moved have to leave their old vertices first. Vertices still in use are kept, so
    // ends that stayed where they were find their vertex again under the same id.
    disconnectMovedLineEnds();
    const float T = threshold();
    // Half the smallest summed squared segment length of a line, over the
    // lines of more than two samples, else over two-sample lines, else T:
    // never infinite, so ends far apart never merge into one vertex.
    float m = std::numeric_limits<float>::infinity();
    auto scan = [&](bool twoSampleLines) {
        for (const LcSketchLine* line : lines)
        {
            const size_t count = line->samples.size();
            if (twoSampleLines ? count != 2 : count <= 2)
                continue;
            // Sums the squares of the segment lengths: segments of 1 and 2 give 1 + 4 = 5. If that
            // is the smallest sum, vertexMergeDistance becomes 2.5 and ends less than about 1.58
            // apart share a vertex.
            float s = 0.0f;
            for (size_t i = 1; i < count; ++i)
                s += line->samples[i - 1].position.squaredDistanceTo(line->samples[i].position);
            if (s < m && s > T)
                m = s;
        }
    };
    scan(false);
    if (!std::isfinite(m))
        scan(true);
    if (!std::isfinite(m))
        m = T;
    if (lines.empty())
        m = 0.0f;
    vertexMergeDistance = 0.5f * m;

    if (!quiet)
        trace(QString("\nRegenerate vertices %1").arg(vertices.size()));
    for (LcSketchLine* line : lines)
    {
        if (!quiet)
            trace(QString("Generate vertices for line %1 with %2 points").arg(line->id).arg(line->samples.size()));
        // Closed lines and lines with fewer than two samples get no vertices, and their end ids
        // stay as they were.
        if (line->samples.size() < 2 || line->closed)
            continue;
        if (!quiet)
            trace("Line valid, generate vertices...");
        const LcSketchSample& first = line->samples.front();
        const LcSketchSample& last = line->samples.back();
        // Ends that practically coincide would both land in one vertex. Id 0 at both ends instead
        // keeps the line out of the polygon search.
        if (first.position.squaredDistanceTo(last.position) > T)
        {
            line->startVertexId = addOrMergeVertex(first, first.normal, int32_t(line->id));
            line->endVertexId = addOrMergeVertex(last, last.normal, int32_t(line->id));
        }
        else
        {
            line->startVertexId = line->endVertexId = 0;
            if (!quiet)
                trace("Line ends too close, no vertex generated");
        }
        if (!quiet)
            trace(QString("Vertices %1").arg(vertices.size()));
    }
    if (!quiet)
        trace(QString("Generated %1 vertices").arg(vertices.size()));
}

bool LcSketch::disconnectMovedLineEnds()
{
    const float T = threshold();
    for (LcSketchLine* line : lines)
    {
        // An id of 0 at the start means that no vertices were assigned, so there is nothing to
        // compare.
        if (line->startVertexId == 0 || line->samples.empty())
            continue;
        const uint32_t ids[2] = {line->startVertexId, line->endVertexId};
        const Point3 ends[2] = {line->samples.front().position, line->samples.back().position};
        for (int e = 0; e < 2; ++e)
            for (LcSketchVertex& v : vertices)
                if (v.id == ids[e])
                {
                    const float d = v.position.squaredDistanceTo(ends[e]);
                    // Only the vertex forgets the line. The line keeps the old id at that end
                    // until generateVertices() assigns a new one.
                    if (d > T)
                    {
                        if (!quiet)
                            trace(QString("Disconnect vertex %1 %2 %3").arg(e).arg(v.id).arg(d));
                        vectorRemoveValue(int32_t(line->id), v.lineIds);
                    }
                    break;
                }
    }
    // Reports whether a vertex disappeared. An end that left a vertex still used by other lines
    // does not make this true.
    bool removed = false;
    for (auto it = vertices.begin(); it != vertices.end();)
        if (it->lineIds.empty())
        {
            it = vertices.erase(it);
            removed = true;
        }
        else
            ++it;
    return removed;
}

void LcSketch::rebuildNetwork(LcSketchLine* line)
{
    // After a change to one line whose ends stay where they were (a division
    // step, a smoothing), only cycles near the line's polygons can differ
    // from what the last search left: the search then walks that region.
    const bool settled = line && localSearch && settledNetwork.valid && sameNetwork(settledNetwork, true);
    // The vertices round the line's polygons have to be collected now, because
    // removeLinePolygons() below takes those polygons away. Repeated ids do no harm, as the search
    // marks each vertex once.
    std::vector<int32_t> touched;
    if (settled)
        for (int32_t id : line->polygonIds)
            if (const int index = polygonIndex(uint32_t(id)); index >= 0)
                for (int32_t v : polygons[size_t(index)].orientedVertexIds)
                    touched.push_back(v);
    if (line)
        removeLinePolygons(line);
    generateVertices();
    // The second comparison leaves polygons out, since the line's own have just gone. If an end
    // moved, or an end vertex had only this line and was made anew under another id, the records
    // differ and the whole network is searched.
    if (settled && sameNetwork(settledNetwork, false))
        searchNetwork(&touched);
    else
        searchNetwork(nullptr);
}

void LcSketch::detectPolygons()
{
    // Works with the vertices as they are, so generateVertices() has to have run after the last
    // change to the lines.
    searchNetwork(nullptr);
}

LcSketch::NetworkRecord LcSketch::recordNetwork() const
{
    NetworkRecord record;
    std::vector<std::pair<uint32_t, const LcSketchLine*>> byId;
    byId.reserve(lines.size());
    for (const LcSketchLine* line : lines)
    {
        byId.emplace_back(line->id, line);
        record.lineEnds.push_back({line->id, line->startVertexId, line->endVertexId});
    }
    // The lower_bound() lookups below need the lines in rising order of id.
    std::sort(byId.begin(), byId.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const LcSketchVertex& v : vertices)
    {
        std::vector<int32_t> ids = v.lineIds;
        for (int32_t id : ids)
        {
            const auto it = std::lower_bound(byId.begin(), byId.end(), uint32_t(id),
                                             [](const auto& a, uint32_t key) { return a.first < key; });
            // A vertex naming a line that is gone ends the walk over its
            // lines there: the order of its lines would then matter.
            if (it == byId.end() || it->first != uint32_t(id))
                return NetworkRecord();
        }
        // Sorting makes the comparison independent of order: a line taken out of a vertex and put
        // back ends up last in its list, yet the network is the same.
        std::sort(ids.begin(), ids.end());
        record.vertexLines.emplace_back(v.id, std::move(ids));
    }
    for (const LcSketchPolygon& p : polygons)
    {
        std::vector<int32_t> ids = p.orientedVertexIds;
        std::sort(ids.begin(), ids.end());
        record.polygonVertices.emplace_back(p.id, std::move(ids));
    }
    record.valid = true;
    return record;
}

bool LcSketch::sameNetwork(const NetworkRecord& record, bool withPolygons) const
{
    // Only the new record's validity is tested here; rebuildNetwork() checks the stored one before
    // it relies on it.
    const NetworkRecord now = recordNetwork();
    return now.valid && now.vertexLines == record.vertexLines && now.lineEnds == record.lineEnds &&
           (!withPolygons || now.polygonVertices == record.polygonVertices);
}

namespace
{

// One line leaving a vertex as the cycle walk takes it: the line and the
// vertex at its other end (id, and index in the vertex list or -1).
struct WalkStep
{
    int32_t lineId;
    int32_t otherId;
    int32_t otherIndex;
};

} // namespace

void LcSketch::searchNetwork(const std::vector<int32_t>* touchedVertexIds)
{
    const size_t before = polygons.size();
    const size_t count = vertices.size();
    // A vertex id stands for the first vertex holding it.
    std::unordered_map<int32_t, int32_t> indexOf;
    indexOf.reserve(count);
    // emplace() does not overwrite, which is what lets the first vertex with an id win.
    for (size_t i = 0; i < count; ++i)
        indexOf.emplace(int32_t(vertices[i].id), int32_t(i));
    std::unordered_map<uint32_t, const LcSketchLine*> lineOf;
    lineOf.reserve(lines.size());
    for (const LcSketchLine* line : lines)
        lineOf.emplace(line->id, line);

    // The lines the walk follows from each vertex, in its order; a line that
    // is gone ends the vertex's list. Creating polygons changes none of it.
    std::vector<std::vector<WalkStep>> steps(count);
    for (size_t i = 0; i < count; ++i)
    {
        const int32_t current = int32_t(vertices[i].id);
        for (int32_t lineId : vertices[i].lineIds)
        {
            const auto found = lineOf.find(uint32_t(lineId));
            if (found == lineOf.end())
                break;
            const LcSketchLine* line = found->second;
            // Skipping lines without both vertices also means that no step leads to id 0, so 0 can
            // serve as the previous vertex at the start of a walk.
            if (line->startVertexId == 0 || line->endVertexId == 0)
                continue;
            int32_t f;
            if (int32_t(line->startVertexId) == current)
                f = int32_t(line->endVertexId);
            else if (int32_t(line->endVertexId) == current)
                f = int32_t(line->startVertexId);
            else
                continue;
            const auto other = indexOf.find(f);
            // A missing vertex is stored as -1, which fails the test otherIndex > startIndex in
            // the walk, so the step is never followed.
            steps[i].push_back({lineId, f, other == indexOf.end() ? -1 : other->second});
        }
    }

    // Every vertex of a cycle of up to six lines is within three lines of
    // each of its others: a cycle through a touched vertex lies within three
    // lines of the touched ones. Cycles elsewhere already matched a polygon
    // the last search left, and matching never stops while polygons are only
    // added, so leaving them out creates the same polygons in the same order.
    std::vector<char> inRegion(count, touchedVertexIds ? 0 : 1);
    if (touchedVertexIds)
    {
        std::vector<std::vector<int32_t>> neighbours(count);
        for (size_t i = 0; i < count; ++i)
            for (const WalkStep& s : steps[i])
                if (s.otherIndex >= 0)
                {
                    neighbours[i].push_back(s.otherIndex);
                    // Entered in both directions, so the region also grows across a line that only
                    // one of its two vertices lists.
                    neighbours[size_t(s.otherIndex)].push_back(int32_t(i));
                }
        std::vector<int32_t> front;
        for (int32_t id : *touchedVertexIds)
        {
            // Touched ids whose vertex no longer exists are passed over.
            const auto it = indexOf.find(id);
            if (it != indexOf.end() && !inRegion[size_t(it->second)])
            {
                inRegion[size_t(it->second)] = 1;
                front.push_back(it->second);
            }
        }
        for (int hop = 0; hop < 3; ++hop)
        {
            std::vector<int32_t> next;
            for (int32_t v : front)
                for (int32_t n : neighbours[size_t(v)])
                    if (!inRegion[size_t(n)])
                    {
                        inRegion[size_t(n)] = 1;
                        next.push_back(n);
                    }
            front.swap(next);
        }
    }

    // Each cycle is walked from its vertex first in the list, the one the
    // search from every vertex in turn meets it from first: a walk from a
    // later vertex would find it again, by then already matching a polygon.
    std::vector<char> onPath(count, 0);
    std::vector<int32_t> vertexPath, lineIdPath;
    int L = 0;
    int32_t startIndex = 0, startId = 0;
    std::function<void(int32_t, int32_t, int)> walk = [&](int32_t currentIndex, int32_t previousId, int depth) {
        const int32_t currentId = int32_t(vertices[size_t(currentIndex)].id);
        for (const WalkStep& s : steps[size_t(currentIndex)])
        {
            // Prevents going straight back. It also passes over a second line between the same two
            // vertices; such pairs are left to addTwoSidedPolygons().
            if (s.otherId == previousId)
                continue;
            vertexPath[size_t(depth)] = currentId;
            lineIdPath[size_t(depth)] = s.lineId;
            if (s.otherId != startId)
            {
                // Simple cycles only: a walk that comes back to a vertex other
                // than the start would make a figure-of-eight polygon.
                if (depth + 1 >= L || s.otherIndex <= startIndex || !inRegion[size_t(s.otherIndex)] ||
                    onPath[size_t(s.otherIndex)])
                    continue;
                onPath[size_t(s.otherIndex)] = 1;
                walk(s.otherIndex, currentId, depth + 1);
                // Released again so that other paths from the same start may pass through this
                // vertex.
                onPath[size_t(s.otherIndex)] = 0;
            }
            else if (depth == L - 1 && vertexPath[1] != vertexPath[0] && isDuplicatePolygon(vertexPath) == 0)
            {
                // Exactly L lines: shorter cycles were searched before.
                createPolygon(vertexPath, lineIdPath);
            }
        }
    };
    // Short cycles have to come first, because isDuplicatePolygon() turns down a cycle sharing
    // three vertices with a polygon. In a square 1, 2, 3, 4 with a line from 1 to 3, the triangles
    // 1, 2, 3 and 1, 3, 4 share only two vertices and are both made; the square itself is then
    // refused.
    for (L = 3; L <= 6; ++L)
        for (size_t i = 0; i < count; ++i)
        {
            // A later vertex with an id already seen is no start of its own, as steps lead to the
            // first one.
            if (!inRegion[i] || indexOf[int32_t(vertices[i].id)] != int32_t(i))
                continue;
            startIndex = int32_t(i);
            startId = int32_t(vertices[i].id);
            vertexPath.assign(size_t(L), 0);
            lineIdPath.assign(size_t(L), 0);
            onPath[i] = 1;
            walk(startIndex, 0, 0);
            onPath[i] = 0;
        }
    addTwoSidedPolygons();
    // Taken last, so that it includes the polygons just added; rebuildNetwork() measures the next
    // change against it.
    settledNetwork = recordNetwork();
    if (tracePolygons && !quiet)
        trace(QString("Generated %1 new polygons, out of %2").arg(polygons.size() - before).arg(polygons.size()));
}

void LcSketch::addTwoSidedPolygons()
{
    // Each pair of lines comes up twice, as i, j and as j, i. The second time the polygon already
    // exists and the duplicate test stops it, as it does for a third line between the same
    // vertices.
    for (size_t i = 0; i < lines.size(); ++i)
        for (size_t j = 0; j < lines.size(); ++j)
        {
            const LcSketchLine* a = lines[i];
            const LcSketchLine* b = lines[j];
            if (a->id == b->id)
                continue;
            if (!a->startVertexId || !a->endVertexId || !b->startVertexId || !b->endVertexId)
                continue;
            const bool same = (a->startVertexId == b->startVertexId && a->endVertexId == b->endVertexId) ||
                              (a->startVertexId == b->endVertexId && a->endVertexId == b->startVertexId);
            if (!same)
                continue;
            const std::vector<int32_t> path = {int32_t(a->startVertexId), int32_t(a->endVertexId)};
            // The inequality keeps out lines that begin and end in one vertex.
            if (isDuplicatePolygon(path) == 0 && path[0] != path[1])
                createPolygon(path, {int32_t(a->id), int32_t(b->id)});
        }
}

uint32_t LcSketch::isDuplicatePolygon(const std::vector<int32_t>& vertexIds) const
{
    if (tracePolygons)
    {
        QString text = "polyIterate";
        for (int32_t id : vertexIds)
            text += QString(" %1").arg(id);
        trace(text);
    }
    for (const LcSketchPolygon& p : polygons)
    {
        int k = 0;
        // Counts shared ids without regard to their order, so a cycle matches in either direction
        // and from any starting vertex.
        for (int32_t id : vertexIds)
            if (contains(p.orientedVertexIds, id))
                ++k;
        const size_t size = p.orientedVertexIds.size();
        // Sharing two vertices is normal for neighbours along a line, so polygons of three or more
        // vertices need three in common. A two-sided polygon has just two and matches when both
        // are in the path.
        if ((size >= 3 && k > 2) || (size == 2 && k == 2))
            return p.id;
    }
    return 0;
}

void LcSketch::removeLinePolygons(LcSketchLine* line)
{
    if (!line)
        return;
    // Works on a copy, so the loop holds even if a removal changes the line's own list.
    const std::vector<int32_t> ids = line->polygonIds;
    for (int32_t id : ids)
        removePolygon(uint32_t(id));
    // The line leaves its end vertices as well but keeps their ids. A vertex left without lines
    // stays until disconnectMovedLineEnds() runs; generateVertices() enters the line again.
    for (LcSketchVertex& v : vertices)
        if (v.id != 0 && (v.id == line->startVertexId || v.id == line->endVertexId))
            vectorRemoveValue(int32_t(line->id), v.lineIds);
}

// Backup and copies
// -------------------------------------------------------------------------

namespace
{

// Patches hold many small lists: a network's polygons are copied side by
// side, each on its own.
std::vector<LcSketchPolygon> copiedPolygons(const std::vector<LcSketchPolygon>& source)
{
    // Sized beforehand, so each task writes only its own element and no locking is needed.
    std::vector<LcSketchPolygon> copy(source.size());
    tbb::parallel_for(size_t(0), source.size(), [&](size_t i) { copy[i] = source[i]; });
    return copy;
}

} // namespace

void LcSketch::backupState()
{
    // Frees the previous backup and resets its fields, so it has to come before they are filled.
    clearBackupLines();
    // Kept as an index, because the backup holds other line objects and a pointer would lead to
    // the live ones.
    backupActiveLineIndex = activeLineIndex();
    backupVertices = vertices;
    backupPolygons = copiedPolygons(polygons);
    backupNextLineId = nextLineId;
    backupNextVertexId = nextVertexId;
    backupNextPolygonId = nextPolygonId;
    for (const LcSketchLine* line : lines)
    {
        auto* copy = new LcSketchLine();
        copy->copyAllFrom(*line);
        backupLines.push_back(copy);
    }
}

void LcSketch::clearBackupLines()
{
    for (LcSketchLine* line : backupLines)
        delete line;
    backupLines.clear();
    backupActiveLineIndex = -1;
    backupVertices.clear();
    backupPolygons.clear();
    backupNextLineId = backupNextVertexId = backupNextPolygonId = 1;
}

void LcSketch::copyStateTo(LcSketch* target, const std::vector<LcSketchLine*>& sourceLines, int activeIndex,
                          const std::vector<LcSketchVertex>& sourceVertices,
                          const std::vector<LcSketchPolygon>& sourcePolygons, int32_t lineId, int32_t vertexId,
                          int32_t polygonId) const
{
    if (!target)
        return;
    if (target == this)
    {
        // Copying onto itself keeps everything; the backup is still dropped.
        target->clearBackupLines();
        return;
    }
    // Copy first: the sources may be the target's own lists in no case here,
    // but taking values keeps clear() from invalidating anything we read.
    std::vector<LcSketchVertex> vertexCopy = sourceVertices;
    std::vector<LcSketchPolygon> polygonCopy = copiedPolygons(sourcePolygons);
    target->clear();
    target->clearBackupLines();
    target->vertices = std::move(vertexCopy);
    target->polygons = std::move(polygonCopy);
    // Set after clear(), which puts the counters back to 1, and before the lines are made, because
    // a line with id 0 draws its id from nextLineId.
    target->nextLineId = lineId;
    target->nextVertexId = vertexId;
    target->nextPolygonId = polygonId;
    // The line objects and their fields one after the other (they are
    // objects of the window's thread), then their point lists, most of the
    // copy, side by side.
    for (const LcSketchLine* line : sourceLines)
    {
        LcSketchLine* copy = target->createLine(line->type, false, line->id);
        // Remembers the id createLine() settled on, so that it stands whatever copyFieldsFrom()
        // brings along.
        const uint32_t id = copy->id;
        copy->copyFieldsFrom(*line);
        copy->id = id;
        copy->sketch = target;
        copy->active = false;
    }
    // All lines exist by now and the list no longer grows, so each task can fill the point lists
    // of its own line.
    const size_t first = target->lines.size() - sourceLines.size();
    tbb::parallel_for(size_t(0), sourceLines.size(), [&](size_t i) {
        const LcSketchLine& line = *sourceLines[i];
        LcSketchLine& copy = *target->lines[first + i];
        copy.samples = line.samples;
        copy.resampledSamples = line.resampledSamples;
        copy.divisions.points = line.divisions.points;
    });
    target->activeLine = nullptr;
    // Works by position, as the target's lines are in the order of the source. The pointer is set
    // directly, so the copied line's active flag stays false.
    if (activeIndex >= 0 && size_t(activeIndex) < target->lines.size())
        target->activeLine = target->lines[size_t(activeIndex)];
}

void LcSketch::copyTo(LcSketch* target) const
{
    copyStateTo(target, lines, activeLineIndex(), vertices, polygons, nextLineId, nextVertexId, nextPolygonId);
}

void LcSketch::copyBackupTo(LcSketch* target) const
{
    copyStateTo(target, backupLines, backupActiveLineIndex, backupVertices, backupPolygons, backupNextLineId,
                backupNextVertexId, backupNextPolygonId);
}

void LcSketch::moveBackupTo(LcSketch* target)
{
    // A line without an id would get a fresh one from a copy.
    const bool idless = std::any_of(backupLines.begin(), backupLines.end(),
                                    [](const LcSketchLine* line) { return line->id == 0; });
    // Falls back to copying where moving is not possible. A null target receives nothing and a
    // target equal to this sketch keeps its state, but the backup is dropped in each case.
    if (!target || target == this || idless) {
        copyBackupTo(target);
        clearBackupLines();
        return;
    }
    target->clear();
    target->clearBackupLines();
    target->vertices = std::move(backupVertices);
    target->polygons = std::move(backupPolygons);
    target->nextLineId = backupNextLineId;
    target->nextVertexId = backupNextVertexId;
    target->nextPolygonId = backupNextPolygonId;
    // The backup's lines are already copies of their own (backupState), as
    // copyStateTo would make them: they move over as they are.
    for (LcSketchLine* line : backupLines) {
        line->sketch = target;
        line->active = false;
        target->lines.push_back(line);
    }
    // The lines belong to the target now. Emptying the list first keeps clearBackupLines() below
    // from deleting them.
    backupLines.clear();
    target->activeLine = nullptr;
    if (backupActiveLineIndex >= 0 && size_t(backupActiveLineIndex) < target->lines.size())
        target->activeLine = target->lines[size_t(backupActiveLineIndex)];
    // Comes last because it also resets backupActiveLineIndex, which is read just above.
    clearBackupLines();
}

void LcSketch::settleAsCopied()
{
    // Brings this sketch into the form copyStateTo() gives its target: no backup and no line
    // flagged active. The activeLine pointer stays.
    clearBackupLines();
    for (LcSketchLine* line : lines)
        line->active = false;
}

// One line's rebuild as a record
// -------------------------------------------------------------------------

namespace
{

void takeCommonState(const LcSketch& sketch, LcSketch::LineRebuild::State& state, uint32_t lineId)
{
    state.lines.clear();
    state.lines.reserve(sketch.lines.size());
    for (const LcSketchLine* line : sketch.lines)
    {
        // Links to polygons and vertices are taken for every line, since a rebuild can change
        // those of neighbours too. Divisions are taken only for the line being rebuilt.
        state.lines.push_back({line->polygonIds, line->startVertexId, line->endVertexId});
        if (line->id == lineId)
        {
            state.numDivisions = line->divisions.numDivisions;
            state.points = line->divisions.points;
        }
    }
    state.vertices = sketch.vertices;
    state.polygonIds.clear();
    state.polygonIds.reserve(sketch.polygons.size());
    for (const LcSketchPolygon& p : sketch.polygons)
        state.polygonIds.push_back(p.id);
    state.nextLineId = sketch.nextLineId;
    state.nextVertexId = sketch.nextVertexId;
    state.nextPolygonId = sketch.nextPolygonId;
    state.vertexMergeDistance = sketch.vertexMergeDistance;
    // Stored as an id, with 0 for no active line, so the record does not depend on a line object.
    state.activeLineId = sketch.activeLine ? sketch.activeLine->id : 0;
}

bool listed(const std::vector<uint32_t>& ids, uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

void LcSketch::recordLineRebuildBefore(LineRebuild& record, const LcSketchLine* line) const
{
    // To be called before the rebuild, with recordLineRebuildAfter() following on the same record
    // once it is done. A null line is recorded as id 0.
    record = LineRebuild();
    record.lineId = line ? line->id : 0;
    record.lineIds.reserve(lines.size());
    for (const LcSketchLine* each : lines)
        record.lineIds.push_back(each->id);
    takeCommonState(*this, record.before, record.lineId);
    record.before.settled = settledNetwork;
    // The rebuild takes out exactly the line's polygons (and adds others):
    // those are all the state before needs of the polygon list.
    if (line)
        for (int32_t id : line->polygonIds)
            if (const int index = polygonIndex(uint32_t(id)); index >= 0)
                record.before.polygons.emplace_back(size_t(index), polygons[size_t(index)]);
    std::sort(record.before.polygons.begin(), record.before.polygons.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

void LcSketch::recordLineRebuildAfter(LineRebuild& record) const
{
    takeCommonState(*this, record.after, record.lineId);
    record.after.settled = settledNetwork;
    // A polygon is new if its id was not in the list before. Going through in order leaves the
    // places rising, as restoreLineRebuild() needs them.
    for (size_t i = 0; i < polygons.size(); ++i)
        if (!listed(record.before.polygonIds, polygons[i].id))
            record.after.polygons.emplace_back(i, polygons[i]);
    // A polygon of the line the rebuild kept (none does) is in both states.
    auto& gone = record.before.polygons;
    gone.erase(std::remove_if(gone.begin(), gone.end(),
                              [&](const auto& p) { return listed(record.after.polygonIds, p.second.id); }),
               gone.end());
}

bool LcSketch::restoreLineRebuild(const LineRebuild& record, bool after)
{
    // The sketch must be in the opposite state to the one asked for: after = false takes a rebuild
    // back, after = true applies it again. Samples are not part of what is restored.
    const LineRebuild::State& state = after ? record.after : record.before;
    const LineRebuild::State& other = after ? record.before : record.after;
    // The tests compare line and polygon ids in order and come before any change, so a false
    // return leaves the sketch as it was.
    if (lines.size() != record.lineIds.size() || state.lines.size() != lines.size())
        return false;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i]->id != record.lineIds[i])
            return false;
    if (polygons.size() != other.polygonIds.size())
        return false;
    for (size_t i = 0; i < polygons.size(); ++i)
        if (polygons[i].id != other.polygonIds[i])
            return false;
    // The polygons the other state alone has go; this state's own come back
    // at their places (in rising order, so each lands where it was).
    polygons.erase(std::remove_if(polygons.begin(), polygons.end(),
                                  [&](const LcSketchPolygon& p) {
                                      return std::any_of(other.polygons.begin(), other.polygons.end(),
                                                         [&](const auto& o) { return o.second.id == p.id; });
                                  }),
                   polygons.end());
    // Say the list went from 1, 2, 3 to 1, 3, 4. Going back, 4 has been erased, which leaves 1, 3,
    // and polygon 2 returns at index 1. The min() keeps the place within the list.
    for (const auto& [index, polygon] : state.polygons)
        polygons.insert(polygons.begin() + long(std::min(index, polygons.size())), polygon);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        LcSketchLine* line = lines[i];
        line->polygonIds = state.lines[i].polygonIds;
        line->startVertexId = state.lines[i].startVertexId;
        line->endVertexId = state.lines[i].endVertexId;
        if (line->id == record.lineId)
        {
            line->divisions.numDivisions = state.numDivisions;
            line->divisions.points = state.points;
        }
        line->active = false;
    }
    vertices = state.vertices;
    // The counters go with the ids, so what is created next continues from the restored state.
    nextLineId = state.nextLineId;
    nextVertexId = state.nextVertexId;
    nextPolygonId = state.nextPolygonId;
    vertexMergeDistance = state.vertexMergeDistance;
    // Restoring the search record along with the network lets the next rebuildNetwork() use the
    // local search again.
    settledNetwork = state.settled;
    // Looked up by id among the current lines; the result is null if none has it.
    activeLine = state.activeLineId ? findLineById(state.activeLineId) : nullptr;
    clearBackupLines();
    return true;
}
