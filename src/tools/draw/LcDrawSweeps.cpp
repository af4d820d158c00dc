// The sweep stage of the Draw tool's build: walkers step around the
// reference surface in the planes across each sweep line, and each closed
// walk becomes a ring; the rings of one line are joined into a tube.
#include "tools/draw/LcDraw.h"

#include "common/LcGeometry.h"
#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcSketchOld.h"

#include <algorithm>
#include <cmath>

// Runs in fixed stages: start points along each sweep line, a frame per start point, walkers
// stepped until all are done, then per group the valid walks become rings, are resampled to S
// points each and are stitched into workMesh. With build false it stops after the first group that
// has rings and leaves them in the resampled recorder for display.
void LcDraw::createSweeps(bool build)
{
    progress(QStringLiteral("Creating sweeps..."), 0);
    lcLog(interface, "Sweeps...");
    LcSketchOld* strokes = recorders[Strokes];
    LcSketchOld* starts = recorders[SweepStartPoints];
    LcSketchOld* frames = recorders[SweepFrames];
    LcSketchOld* rings = recorders[Rings];
    LcSketchOld* resampled = recorders[ResampledRings];
    starts->clear();
    frames->clear();
    walkers.clear();
    const int S = getIntProperty(QStringLiteral("draw_sweepSteps"));
    if (S < 2) {
        endProgress();
        return;
    }
    if (pointCount != 0 && strokes->strokeCount() > 0) {
        // At least 2, so that P - 1 below is never a zero divisor. P = 5 samples the line at 0,
        // 0.25, 0.5, 0.75 and 1, both ends included.
        const int P = std::max(2, pointCount);
        lcLog(interface, "Gen Sweep Start Points");
        for (int i = 0; i < strokes->strokeCount(); ++i) {
            const LcSketchOldStroke* stroke = strokes->getStroke(i);
            if (stroke->attributes[WordType] != SweepLine || stroke->samples.size() < 2)
                continue;
            starts->beginStroke(1.0f, 0, nullptr);
            for (int j = 0; j < P; ++j) {
                LcSketchOldSample s;
                if (strokes->strokeSampleAtLength(i, float(j) / float(P - 1), s, 7))
                    starts->addPoint(s.position, s.normal, Point3(1, 1, 1), false, {});
            }
        }
        lcLog(interface, "Done");
    }
    // Adds one frame stroke per start stroke and one frame point per start point, so the loop
    // below can use the same g and j for both. A group number counts the sweep lines accepted
    // above, not the strokes in the drawing.
    buildSweepFrames();
    const int groups = starts->strokeCount();
    lcLog(interface, "Sweep groups", groups);
    for (int g = 0; g < groups; ++g) {
        const LcSketchOldStroke* start = starts->getStroke(g);
        const LcSketchOldStroke* frame = frames->getStroke(g);
        for (size_t j = 0; j < start->samples.size() && frame && j < frame->samples.size(); ++j) {
            SweepWalker w;
            w.position = w.startPoint = start->samples[j].position;
            // Frame points carry directions rather than places: the position slot holds the side
            // vector, the normal slot the line's tangent. The tangent becomes the normal of the
            // plane the walk keeps to.
            w.direction = frame->samples[j].position;
            w.axis = w.planeNormal = w.normal = frame->samples[j].normal;
            w.sampleIndex = int(j);
            w.group = g;
            w.positions.push_back(w.startPoint);
            w.normals.push_back(w.normal);
            walkers.push_back(w);
        }
    }
    // Walk. Without walkers there is nothing to walk (and no share of them
    // to show).
    if (!walkers.empty()) {
        float shown = 0.0f;
        // d starts at 1 only to enter the loop. Each pass moves a live walker by at most one
        // position, and the length limit in walkEnds makes sure the count reaches zero.
        for (int d = 1; d != 0;) {
            const float e = 100.0f - float(d) / float(walkers.size()) * 100.0f;
            if (e > shown + 10.0f) {
                progress(QStringLiteral("Creating sweeps..."), int(e));
                shown = e;
            }
            stepWalkers();
            d = activeWalkerCount();
        }
    }
    endProgress();
    lcLog(interface, "Clear invalid sweeps...");
    // This must come before the grouping below, which keeps pointers into walkers that an erase
    // would invalidate.
    walkers.erase(std::remove_if(walkers.begin(), walkers.end(),
                                 [](const SweepWalker& w) { return !w.valid; }),
                  walkers.end());
    lcLog(interface, "Done");
    progress(QStringLiteral("Processing sweeps..."), 0);
    lcLog(interface, "Process sweeps...");
    int shownGroup = 0;
    for (int g = 0; g < groups; ++g) {
        std::vector<const SweepWalker*> group;
        for (const SweepWalker& w : walkers)
            // A walk that stopped before its first step is no ring.
            if (w.group == g && w.positions.size() >= 2)
                group.push_back(&w);
        const int value = g * 100 / groups;
        if (value > shownGroup + 10) {
            progress(QStringLiteral("Processing sweeps..."), value);
            shownGroup = value;
        }
        lcLog(interface, "Sweep group", g, "has", int(group.size()), "lines");
        if (group.empty())
            continue;
        for (const SweepWalker* w : group) {
            rings->beginStroke(1.0f, 0, nullptr);
            for (size_t k = 0; k < w->positions.size(); ++k)
                rings->addPoint(w->positions[k], w->normals[k], Point3(1, 1, 1), false, {});
        }
        // The group's rings must run the same way round, or the edges between equal sample numbers
        // would cross over inside the tube. The first ring sets the direction and those starting
        // against it are reversed.
        const Point3 t0 = rings->getStroke(0)->tangentAt(0, 5);
        for (int r = 0; r < rings->strokeCount(); ++r)
            if (rings->getStroke(r)->tangentAt(0, 5).dot(t0) < 0.0f)
                rings->getStroke(r)->reverse();
        for (int r = 0; r < rings->strokeCount(); ++r) {
            LcSketchOldStroke* ring = resampled->beginStroke(1.0f, 0, nullptr);
            // Divides by S, not S - 1, because a ring is closed: S = 4 samples at 0, 0.25, 0.5 and
            // 0.75, and the closing edge covers the rest. A sample at 1 would nearly repeat the
            // first one.
            for (int m = 0; m < S; ++m) {
                LcSketchOldSample s;
                if (rings->strokeSampleAtLength(r, float(m) / float(S), s, 7))
                    ring->appendSample(s);
            }
        }
        if (!build) {
            // The preview keeps the rings of the first line that has any.
            rings->clear();
            endProgress();
            return;
        }
        if (workMesh) {
            // Starts anew for each group, so tubes of different sweep lines are never joined to
            // each other.
            int previousBase = -1;
            for (int r = 0; r < resampled->strokeCount(); ++r) {
                const LcSketchOldStroke* ring = resampled->getStroke(r);
                // The stitching pairs vertices by sample number, so a ring that missed a sample is
                // left out. The next full ring then connects to the last full one.
                if (int(ring->samples.size()) != S)
                    continue;
                // With S = 4 and base 100 the ring takes vertices 100 to 103; the next one starts
                // at 104 and its cross edges run 104-100, 105-101 and so on.
                const int base = int(workMesh->vertices.size());
                for (int m = 0; m < S; ++m) {
                    const int v = base + m;
                    lcLog(interface, "Add vertex", m, "with index", v, "for sweep", r, "from group", g);
                    workMesh->addVertex(ring->samples[size_t(m)].position,
                                        ring->samples[size_t(m)].normal, false);
                    geometryAdded = true;
                    if (m > 0)
                        workMesh->addEdge(v, v - 1, false, true);
                    if (previousBase >= 0) {
                        workMesh->addEdge(v, previousBase + m, false, true);
                        lcLog(interface, "Inter sweep edge from", v, "to", previousBase + m);
                    }
                }
                // With S = 2 this would repeat the single edge the loop has just made.
                if (S > 2)
                    workMesh->addEdge(base + S - 1, base, false, true);
                previousBase = base;
            }
        }
        rings->clear();
        // Without this the next group's stitching would add these rings a second time.
        resampled->clear();
    }
    rings->clear();
    resampled->clear();
    if (workMesh) {
        // Only vertices and edges were added above; the face search happens here, once for all
        // groups.
        workMesh->updateGeometry();
        workMesh->generateRenderData();
    }
    endProgress();
    lcLog(interface, "Done");
}

// Tangents are central differences inside the line and one-sided at its two ends. A line with a
// single start point has no tangent and gets a zero vector.
void LcDraw::buildSweepFrames()
{
    LcSketchOld* starts = recorders[SweepStartPoints];
    LcSketchOld* frames = recorders[SweepFrames];
    for (int i = 0; i < starts->strokeCount(); ++i) {
        const LcSketchOldStroke* start = starts->getStroke(i);
        frames->beginStroke(1.0f, 0, nullptr);
        const size_t n = start->samples.size();
        for (size_t j = 0; j < n; ++j) {
            const Point3 normal = normalizedVector(start->samples[j].normal);
            Point3 tangent;
            if (n < 2)
                tangent = Point3(0, 0, 0);
            else if (j == 0)
                tangent = normalizedVector(start->samples[1].position - start->samples[0].position);
            else if (j == n - 1)
                tangent = normalizedVector(start->samples[j].position - start->samples[j - 1].position);
            else
                tangent = normalizedVector(start->samples[j + 1].position - start->samples[j - 1].position);
            const Point3 side = normalizedVector(tangent.cross(normal));
            frames->addPoint(side, tangent, Point3(1, 1, 1), false, {});
        }
    }
}

int LcDraw::activeWalkerCount() const
{
    int n = 0;
    for (const SweepWalker& w : walkers)
        n += w.done ? 0 : 1;
    return n;
}

// Returns true when the walk must stop; valid then tells a closed ring (true) from a failed walk
// (false). It is set to true on every call, so only the verdict of the last call counts.
bool LcDraw::walkEnds(SweepWalker& walker)
{
    walker.valid = true;
    const size_t n = walker.positions.size();
    // A walk that neither closes, stalls nor outgrows its group must still
    // end: past this many positions it is too long.
    const size_t P = size_t(std::max(2, pointCount));
    const size_t S = size_t(std::max(2, sweepSteps));
    // The floor of 4096 governs small settings: P = 10 and S = 20 give only 800, while P = 40 and
    // S = 40 raise the limit to 6400.
    const size_t limit = std::max<size_t>(4 * P * S, 4096);
    if (n >= limit) {
        lcLog(interface, "Walk too long");
        walker.valid = false;
        return true;
    }
    // A young walk is still close to its start and would pass as closed at once. This also keeps
    // the index n - 10 below in range.
    if (n < 15)
        return false;
    double sum = 0.0;
    int others = 0;
    for (const SweepWalker& w : walkers)
        if (&w != &walker && w.group == walker.group && w.valid) {
            sum += double(w.positions.size());
            ++others;
        }
    const double mean = others > 0 ? sum / others : 0.0;
    // The mean covers the group's other valid walks, finished or not. A mean of 20.7 is floored to
    // 20, so a walk of 40 positions goes on and one of 41 is dropped.
    if (2 * size_t(std::floor(mean)) < n) {
        lcLog(interface, "Walk too long");
        walker.valid = false;
        return true;
    }
    const float step = crossingTolerance;
    if (walker.positions.front().squaredDistanceTo(walker.positions.back()) < step * step) {
        lcLog(interface, "Walk finished");
        return true;
    }
    // These two positions are nine steps apart. If they lie less than a third of one step from
    // each other, the walk is circling on the spot.
    if (step > 3.0f * walker.positions[n - 10].distanceTo(walker.positions[n - 1])) {
        lcLog(interface, "Walk tangled");
        walker.valid = false;
        return true;
    }
    return false;
}

// Advances each live walker by one position. The end test comes before the step, so a position
// added in this pass is judged in the next one.
void LcDraw::stepWalkers()
{
    const float step = crossingTolerance;
    for (SweepWalker& w : walkers) {
        if (w.done)
            continue;
        if (walkEnds(w)) {
            w.done = true;
            continue;
        }
        LcRayHit hit;
        if (scene && scene->castCircleRays(w.position, w.direction, w.axis, step, hit, true, true,
                                           false, 36)) {
            float distance = 0.0f;
            // Projecting back onto the plane through the start point stops small sideways errors
            // from adding up, so the walk can meet its start again.
            w.position = projectPointOntoPlane(hit.point, w.startPoint, w.planeNormal, distance);
            w.normal = perpendicularDirection(hit.normal, w.planeNormal);
        } else {
            Point3 closest, normal;
            int meshIndex = -1;
            uint32_t triangle = 0;
            // When the rays find nothing, the surface point nearest to one step ahead is taken. If
            // that fails too, the walk ends but stays valid, so the positions it has can still
            // become a ring.
            if (!scene || !scene->closestPointOnReferenceMeshes(w.position + w.direction * step, closest,
                                                                normal, meshIndex, triangle, true,
                                                                -1, -1.0f)) {
                w.done = true;
                continue;
            }
            w.position = closest;
            w.normal = normal;
        }
        // Being perpendicular to the axis, the new direction stays within the sweep plane while it
        // follows the surface.
        w.direction = normalizedVector(w.normal.cross(w.axis));
        w.positions.push_back(w.position);
        w.normals.push_back(w.normal);
    }
}
