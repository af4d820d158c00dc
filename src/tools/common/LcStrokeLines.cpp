/*
 * Finds snap targets for free-hand sketch lines and edits the lines' samples in place. The
 * functions keep no state of their own between calls: results go into the line or sketch passed
 * in, or into a returned value. Queries such as the snap searches and the first-point test change
 * nothing, so a caller can run them while a stroke hovers and then pass the indices they give to
 * the edits. Edits check their input before they touch a line. Those that need the scene do
 * nothing without one.
 */
#include "tools/common/LcStrokeLines.h"

#include "framework/LcObject.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcLaser.h"
#include "sketch/LcLaserScene.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"

// Scans all vertices of the visible meshes in the scene and keeps the nearest border vertex. A
// null scene gives the default snap, with found false and vertex -1.
LcBorderVertexSnap findBorderVertexSnap(LcScene* scene, const Point3& point, float radius)
{
    LcBorderVertexSnap snap;
    if (!scene)
        return snap;
    // Distances are compared squared, which saves a root per vertex. With radius 2 the limit
    // starts at 4, so a vertex exactly 2 away fails 4 < 4 and is not taken.
    float best = radius * radius;
    for (LcObject* candidate : scene->objects) {
        // The class name is tested before the static_cast below, which does no check of its own.
        if (!candidate || candidate->className != QLatin1String("LcMesh") || !candidate->isVisible())
            continue;
        auto* mesh = static_cast<LcMesh*>(candidate);
        for (size_t v = 0; v < mesh->vertices.size(); ++v) {
            const LcMesh::Vertex& vertex = mesh->vertices[v];
            if (!vertex.border)
                continue;
            const float d = vertex.position.squaredDistanceTo(point);
            // The limit shrinks with each hit, and of two equally near vertices the one met first
            // stays.
            if (d < best) {
                best = d;
                snap.found = true;
                snap.objectId = mesh->objectId;
                snap.vertex = int(v);
                snap.position = vertex.position;
            }
        }
    }
    return snap;
}

bool reachesOwnFirstPoint(const LcSketchLine& line, const Point3& point, float radius)
{
    if (line.closed || line.samples.size() <= 5)
        return false;
    // The length test keeps a short stroke, still close to its start, from counting as closed.
    // With radius 0.5 the line must be longer than 5. Written as a negated comparison, it also
    // refuses a NaN length.
    if (!(line.length() > 10.0f * radius))
        return false;
    return point.distanceTo(line.samples.front().position) < radius;
}

bool closeLineOntoFirst(LcSketchLine& line)
{
    if (line.samples.size() <= 5)
        return false;
    // Taken by value, because appending to the line may move its samples and leave a reference
    // dangling.
    const LcSketchSample first = line.samples.front();
    line.addPoint(first.position, first.normal, true);
    line.closed = true;
    return true;
}

// Builds the copy sample by sample through addPoint, mirroring position and normal separately.
// Without symmetry it returns before a line is created, so the sketch stays as it was.
LcSketchLine* addMirroredCopy(LcScene* scene, LcSketch& sketch, const LcSketchLine& source)
{
    if (!scene || !scene->symmetry)
        return nullptr;
    // The samples are read first: the new line may grow the sketch's list.
    const std::vector<LcSketchSample> samples = source.samples;
    LcSketchLine* copy = sketch.createLine(source.type, false, 0);
    for (const LcSketchSample& s : samples) {
        Point3 p = s.position;
        copy->addPoint(scene->mirrorPoint(p, false), scene->mirrorVector(s.normal), true);
    }
    return copy;
}

void projectSamplesOnReference(LcScene* scene, LcSketchLine& line, bool movePositions)
{
    if (!scene)
        return;
    // Each sample is looked up on its own; one for which the search finds nothing keeps both its
    // position and its normal.
    for (LcSketchSample& s : line.samples) {
        Point3 closest, normal;
        int meshIndex = -1;
        uint32_t triangle = 0;
        if (scene->closestPointOnReferenceMeshes(s.position, closest, normal, meshIndex, triangle,
                                                 true, -1, -1.0f)) {
            if (movePositions)
                s.position = closest;
            s.normal = normal;
        }
    }
}

// Works in two steps per sample: first onto the plane, then from that plane point to the nearest
// surface point.
bool projectLineOnSymmetryPlane(LcScene* scene, LcSketchLine& line)
{
    if (!scene)
        return false;
    std::vector<LcSketchSample> samples = line.samples;
    bool reached = false;
    for (LcSketchSample& s : samples) {
        const Point3 onPlane = scene->projectOntoSymmetryPlane(s.position);
        Point3 closest, normal;
        int meshIndex = -1;
        uint32_t triangle = 0;
        if (scene->closestPointOnReferenceMeshes(onPlane, closest, normal, meshIndex, triangle,
                                                 true, -1, -1.0f)) {
            s.position = closest;
            s.normal = normal;
            reached = true;
        } else {
            // A sample that misses the surface stays on the plane with its old normal. It still
            // reaches the line if another sample hit, so the result can mix surface points and
            // plane points.
            s.position = onPlane;
        }
    }
    if (reached)
        line.samples = samples;
    return reached;
}

// Joins the two lines by reversing them where needed, so that active's last sample meets target's
// first. The caller must not use target after a true result, since it has been deleted.
bool weldLines(LcSketch& sketch, LcSketchLine& active, LcSketchLine& target, int targetSample)
{
    if (&active == &target || active.samples.empty() || targetSample < 0 ||
        targetSample >= int(target.samples.size()))
        return false;
    // The position and both distances are taken before any reversal, because reversing changes
    // which sample an index or an end refers to.
    const Point3 snapped = target.samples[size_t(targetSample)].position;
    const float toFirst = snapped.distanceTo(active.samples.front().position);
    const float toLast = snapped.distanceTo(active.samples.back().position);
    // An index other than 0 reverses the target: picking sample 7 of 8 makes that sample the
    // first.
    if (targetSample != 0)
        target.reverse();
    if (toFirst < toLast)
        active.reverse();
    active.appendLine(target);
    // Reversing and appending renumber samples, so the stored point indices would no longer name
    // the same points.
    active.activePointIndex = -1;
    sketch.pickedPointIndex = -1;
    sketch.deleteLine(&target);
    return true;
}

bool insertCrossing(LcSketchLine& active, int a, LcSketchLine& target, int b, const Point3& point)
{
    if (&active == &target)
        return false;
    // A crossing lies between a sample and its successor, so the last sample is no valid place. A
    // line of 5 samples accepts 0 to 3, an empty line none.
    const bool aFits = a >= 0 && a < int(active.samples.size()) - 1;
    const bool bFits = b >= 0 && b < int(target.samples.size()) - 1;
    if (!aFits || !bFits)
        return false;
    return active.insertPoint(a, point) && target.insertPoint(b, point);
}

// Moves both samples of a join to one shared position and normal. Records are applied in turn, so
// a sample named twice enters its second join with the values the first one gave it.
void averageJoinedSamples(LcSketch& sketch, const std::vector<std::array<int32_t, 4>>& records)
{
    // Turns an index outside the list into null, so the loop handles it like an empty slot.
    auto lineAt = [&sketch](int index) {
        return index >= 0 && index < int(sketch.lines.size()) ? sketch.lines[size_t(index)] : nullptr;
    };
    for (const auto& join : records) {
        LcSketchLine* first = lineAt(join[1]);
        LcSketchLine* second = lineAt(join[3]);
        if (!first || !second || join[0] < 0 || join[2] < 0 ||
            join[0] >= int(first->samples.size()) || join[2] >= int(second->samples.size()))
            continue;
        LcSketchSample& a = first->samples[size_t(join[0])];
        LcSketchSample& b = second->samples[size_t(join[2])];
        const Point3 middle = (a.position + b.position) * 0.5f;
        Point3 normal = a.normal + b.normal;
        normal.normalize();
        a.position = b.position = middle;
        a.normal = b.normal = normal;
    }
}

// Scans the view along the drag with a laser, then copies the usable sections into the sketch. A
// drag with equal start and end gives no cutting direction and returns 0.
int addSectionLines(LcScene* scene, LcInterfaceServices* interface, LcSketch& sketch,
                    const float start[2], const float end[2], float spacing, bool makeActive,
                    const std::function<void(LcSketchLine*)>& added)
{
    if (!scene || (start[0] == end[0] && start[1] == end[1]))
        return 0;
    // The laser reads the view from the viewport's GL state.
    scene->makeViewportCurrent();
    LcSceneLaserScene laserScene(scene);
    LcLaser laser(&laserScene, interface);
    laser.resample = true;
    laser.resampleSpacing = spacing;
    if (!laser.scanScene(Point3(start[0], start[1], 0.0f), Point3(end[0], end[1], 0.0f), false) ||
        !laser.sketch)
        return 0;
    std::vector<LcSketchLine*> sections;
    // Only closed lines of at least three samples are kept; open pieces are dropped.
    for (LcSketchLine* line : laser.sketch->lines)
        if (line->closed && line->samples.size() > 2)
            sections.push_back(line);
    for (LcSketchLine* section : sections) {
        LcSketchLine* line = sketch.createLine(0, makeActive, 0);
        for (const LcSketchSample& s : section->samples)
            line->appendSample(s);
        // The closed flag is set before the callback runs, so the callback sees the finished line.
        line->closed = true;
        if (added)
            added(line);
    }
    return int(sections.size());
}

// Runs up to two searches, each with a limit in the scene and one on screen. A hit on the active
// line that is too far on screen does not end the search; the other lines then get their turn.
bool findLineSnap(LcScene* scene, LcSketch& sketch, const Point3& point, float radius, bool endsOnly,
                  int& line, int& sample)
{
    if (!scene)
        return false;
    // Indices that fit no line or sample count as too far, so a search result is checked before it
    // is used.
    auto tooFarOnScreen = [scene, &sketch, &point](int lineIndex, int sampleIndex) {
        if (lineIndex < 0 || lineIndex >= int(sketch.lines.size()))
            return true;
        const LcSketchLine* l = sketch.lines[size_t(lineIndex)];
        if (!l || sampleIndex < 0 || sampleIndex >= int(l->samples.size()))
            return true;
        return scene->getScreenDistance(l->samples[size_t(sampleIndex)].position, point, true) >
               scene->snapDistance;
    };
    if (LcSketchLine* active = sketch.activeLine) {
        int s = -1;
        const int index = sketch.activeLineIndex();
        if (sketch.findClosestPointOnLine(point, s, radius, endsOnly, active, 1.0f) && !tooFarOnScreen(index, s)) {
            line = index;
            sample = s;
            return true;
        }
    }
    // Local indices take the result, so the caller's outputs stay untouched if the screen test
    // then rejects it.
    int l = -1, s = -1;
    if (sketch.findClosestLinePoint(point, l, s, radius, endsOnly, 1.0f) && !tooFarOnScreen(l, s)) {
        line = l;
        sample = s;
        return true;
    }
    return false;
}
