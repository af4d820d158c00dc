// The geometry build of the Draw tool: the lines become edge chains split
// at their crossings, loft grids and sweep rings, welded together and to
// the existing mesh.
#include "tools/draw/LcDraw.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "sketch/LcSketchOld.h"
#include "tools/draw/LcDrawKernels.h"

#include <algorithm>
#include <cmath>

namespace {

// The sample word holding the other line's index on crossing samples.
constexpr int kOtherLine = 0;
// The sample word holding the segment index along this line.
constexpr int kSegment = 8;

// The segment boxes of every stroke of a recorder, for the crossing tests.
std::vector<LcStrokeSegmentBoxes> boxesOf(LcSketchOld* recorder)
{
    // Box i belongs to stroke i, so callers index both with the same number. The boxes describe
    // the samples as they are now; a stroke changed later needs new boxes.
    std::vector<LcStrokeSegmentBoxes> boxes;
    boxes.reserve(size_t(recorder->strokeCount()));
    for (int i = 0; i < recorder->strokeCount(); ++i)
        boxes.emplace_back(*recorder->getStroke(i));
    return boxes;
}

}  // namespace

// Runs the stages in a fixed order, because each one reads flags the earlier ones leave on the
// strokes: loft detection marks sections, the crossing search skips those and marks crossed lines,
// and direct sampling takes the plain lines with neither mark. Welding comes last, over everything
// that was appended.
bool LcDraw::buildGeometry(bool build)
{
    // Both thresholds are set as view lengths and converted anew on each call, since the crossing
    // tests and welds work on scene positions.
    crossingTolerance = viewToSceneLength(getFloatProperty(QStringLiteral("draw_intersectThresh")), true);
    mergeDistance = viewToSceneLength(getFloatProperty(QStringLiteral("draw_mergeThresh")), true);
    updatePointSpacing();
    readColors();
    geometryAdded = false;
    // Cleared before the mesh check, so a build refused for want of a mesh leaves no results of an
    // earlier run in the recorders.
    for (LcSketchOld* r : recorders)
        r->clear();
    workMesh = getWorkMesh();
    // A preview needs no mesh, the build does.
    if (!workMesh && build)
        return false;
    transferSketch();
    // The two counts bracket the vertices this build appends, which is how mergeResults tells new
    // from old. The stages between them must therefore only append vertices, never remove or
    // reorder them.
    vertexCountBefore = workMesh ? int(workMesh->vertices.size()) : 0;
    detectLofts(build);
    findCrossings(build);
    sampleUncrossedLines(build);
    createSweeps(build);
    // Taken before any weld, while the indices of the appended vertices still form one unbroken
    // range.
    vertexCountAfter = workMesh ? int(workMesh->vertices.size()) : 0;
    if (workMesh) {
        // A preview marks every vertex 0 and welds nothing.
        mergeResults();
        stitchResults();
    }
    if (interface)
        interface->repaint();
    return geometryAdded;
}

void LcDraw::transferSketch()
{
    lcLog(interface, "Transfer sketch...");
    for (LcSketchOld* r : recorders)
        r->clear();
    LcSketchOld* strokes = recorders[Strokes];
    // Every line gets a stroke, even one without samples, so stroke i always stands for sketch
    // line i. The later stages work on these copies, so reversing a stroke leaves the user's line
    // as drawn.
    for (LcSketchLine* line : sketch->lines) {
        // Zero filling also clears the section and crossing words, so a line counts as uncrossed
        // until a stage marks it. That holds even when loft detection is skipped for a point count
        // of 0.
        std::array<int32_t, 10> data{};
        data[WordType] = getLineType(line);
        strokes->beginStroke(1.0f, 0, &data);
        for (const LcSketchSample& s : line->samples)
            strokes->addPoint(s.position, s.normal, Point3(1, 1, 1), false, {});
    }
    lcLog(interface, "Done");
}

// Works in two passes: first it collects, for each loft line, its crossings with plain lines, then
// it walks those crossings in order along the loft line and adds one ring per section. A preview
// does the same marking and turning but adds no rings.
void LcDraw::detectLofts(bool build)
{
    lcLog(interface, "Detect Lofts...");
    progress(QStringLiteral("Detect Lofts..."), 0);
    LcSketchOld* strokes = recorders[Strokes];
    LcSketchOld* lofts = recorders[LoftCrossings];
    const int count = strokes->strokeCount();
    if (count > 0 && pointCount != 0) {
        lofts->clear();
        // One set of boxes serves all tests here because the sections are only reversed in the
        // second pass, after the last test.
        const std::vector<LcStrokeSegmentBoxes> boxes = boxesOf(strokes);
        for (int i = 0; i < count; ++i) {
            // Cleared once before all loft lines: a plain line crossing any
            // loft line stays a section.
            strokes->getStroke(i)->attributes[WordSection] = 0;
        }
        for (int i = 0; i < count; ++i) {
            progress(QStringLiteral("Detect Lofts..."), i * 100 / count);
            LcSketchOldStroke* loft = strokes->getStroke(i);
            if (loft->attributes[WordType] != LoftLine)
                continue;
            std::array<int32_t, 10> data{};
            data[WordSource] = i;
            LcSketchOldStroke* target = lofts->beginStroke(1.0f, 0, &data);
            for (int j = 0; j < count; ++j) {
                LcSketchOldStroke* plain = strokes->getStroke(j);
                if (j == i || plain->attributes[WordType] != PlainLine)
                    continue;
                if (lcStrokeCrossings(*loft, boxes[size_t(i)], *plain, boxes[size_t(j)], crossingTolerance,
                                      *target, kOtherLine, j, true))
                    plain->attributes[WordSection] = 1;
            }
        }
        progress(QStringLiteral("Detect Lofts..."), 100);
        lcLog(interface, "Loft...");
        progress(QStringLiteral("Lofting..."), 0);
        const int loftCount = lofts->strokeCount();
        for (int k = 0; k < loftCount; ++k) {
            lcLog(interface, "Start Loft Patch");
            progress(QStringLiteral("Loft..."), k * 100 / loftCount);
            LcSketchOldStroke* crossings = lofts->getStroke(k);
            // The crossings were collected plain line by plain line. Sorting by segment puts them
            // in the order the loft line meets them; without it, rings would be joined in sketch
            // order rather than to their neighbours.
            crossings->sortByAttribute(kSegment);
            int previous = -1;
            size_t i = 0;
            while (i < crossings->samples.size()) {
                const int g = crossings->samples[i].attributes[kOtherLine];
                while (i < crossings->samples.size() && crossings->samples[i].attributes[kOtherLine] == g)
                    ++i;
                if (g < 0 || g >= count)
                    continue;
                // Sections may have been drawn in opposite directions, and rings are joined point
                // by point from their starts, so a mismatch would twist the grid. The section is
                // turned in place when its start is not the end closest to the start of the
                // previous one, so the next section is compared with the turned direction.
                if (autoInvert && previous >= 0 && previous != g) {
                    LcSketchOldStroke* section = strokes->getStroke(g);
                    const LcSketchOldStroke* before = strokes->getStroke(previous);
                    if (!before->samples.empty()) {
                        int end = -1;
                        section->closestEnd(before->samples.front().position, end);
                        if (end != 0)
                            section->reverse();
                    }
                }
                if (build && previous != g)
                    addLoftRing(previous, g);
                previous = g;
            }
            lcLog(interface, "End Loft Patch");
        }
        // Updated once after all patches, not per ring, so the work is done on the complete grid.
        if (build && workMesh) {
            workMesh->updateGeometry();
            workMesh->generateRenderData();
        }
        lcLog(interface, "Done");
        endProgress();
        lofts->setActiveStroke(-1);
    }
    lcLog(interface, "Done");
}

// Appends one ring of evenly spaced vertices along the section and ties it to the ring before. The
// previous ring must be the last P vertices of the mesh; the previous argument only tells whether
// there is one, its value is not used to find the vertices.
void LcDraw::addLoftRing(int previous, int line)
{
    if (!workMesh)
        return;
    // The form holds the count at 2 or more; a smaller count is taken as 2.
    const int P = std::max(2, pointCount);
    const int base = int(workMesh->vertices.size());
    LcSketchOld* strokes = recorders[Strokes];
    for (int i = 0; i < P; ++i) {
        LcSketchOldSample s;
        // The position is a fraction of the stroke's length from 0 to 1, both ends included: with
        // P = 5 the samples lie at 0, 0.25, 0.5, 0.75 and 1.
        if (!strokes->strokeSampleAtLength(line, float(i) / float(P - 1), s, 7))
            return;
        workMesh->addVertex(s.position, s.normal, false);
        geometryAdded = true;
        if (i > 0)
            workMesh->addEdge(base + i, base + i - 1, false, true);
    }
    // Every ring has P vertices, so the partner of v is v - P. With P = 10 and base = 20, vertices
    // 20 to 29 join 10 to 19. The first ring of each loft line has previous = -1 and stays
    // unjoined, which keeps separate patches apart.
    if (previous >= 0 && base >= P)
        for (int v = base; v < base + P; ++v)
            workMesh->addEdge(v, v - P, false, true);
    // The faces between the rings are found once, after the last ring of
    // the stage (detectLofts).
    lcLog(interface, "Done");
}

void LcDraw::findCrossings(bool build)
{
    progress(QStringLiteral("Intersecting..."), 0);
    lcLog(interface, "Intersect...");
    LcSketchOld* strokes = recorders[Strokes];
    LcSketchOld* crossings = recorders[PlainCrossings];
    const int count = strokes->strokeCount();
    // Sections already became rings, so they are left out here both as the tested line and as the
    // other line. This relies on detectLofts having run first.
    auto eligible = [strokes](int i) {
        const LcSketchOldStroke* s = strokes->getStroke(i);
        return s->attributes[WordType] == PlainLine && s->attributes[WordSection] == 0;
    };
    if (count == 0) {
        lcLogStatement(interface) << "Warning:" << "No lines to intersect!";
    } else {
        const std::vector<LcStrokeSegmentBoxes> boxes = boxesOf(strokes);
        for (int i = 0; i < count; ++i) {
            progress(QStringLiteral("Intersecting..."), i * 100 / count);
            LcSketchOldStroke* stroke = strokes->getStroke(i);
            stroke->attributes[WordCrossings] = 0;
            if (!eligible(i))
                continue;
            std::array<int32_t, 10> data{};
            data[WordSource] = i;
            // Begun even if no crossing follows, so stroke k here is the k-th eligible line and
            // not sketch line k; the source word keeps the line's index.
            LcSketchOldStroke* target = crossings->beginStroke(1.0f, 0, &data);
            // One crossing sample per place where two lines meet, however
            // many of their segments come within the tolerance there.
            for (int j = 0; j < count; ++j) {
                if (j == i || !eligible(j))
                    continue;
                if (lcStrokeCrossings(*stroke, boxes[size_t(i)], *strokes->getStroke(j), boxes[size_t(j)],
                                      crossingTolerance, *target, kOtherLine, j, true))
                    stroke->attributes[WordCrossings] = 1;
            }
            // Without this option a chain runs only from the first crossing to the last: a line
            // crossed once gives a single vertex and no edge. With the ends added it gives three
            // vertices and two edges.
            if (forceStartEnd && stroke->attributes[WordCrossings] && !stroke->samples.empty()) {
                LcSketchOldSample first = stroke->samples.front();
                first.attributes = {};
                first.attributes[kSegment] = -1;
                target->appendSample(first);
                LcSketchOldSample last = stroke->samples.back();
                last.attributes = {};
                // The artificial segment numbers make the sort put the ends outermost: -1 lies
                // before every real segment, and for 50 samples 1050 lies after the last one.
                last.attributes[kSegment] = int32_t(stroke->samples.size()) + 1000;
                target->appendSample(last);
            }
        }
        endProgress();
    }
    crossings->setActiveStroke(-1);
    lcLog(interface, "Done");
    if (build)
        intersectLines();
}

// Turns each line's crossings into a chain of vertices with a straight edge between neighbours;
// the drawn shape between two crossings is not sampled.
void LcDraw::intersectLines()
{
    LcSketchOld* crossings = recorders[PlainCrossings];
    if (workMesh && crossings->strokeCount() > 0) {
        lcLog(interface, "Intersection Lines");
        progress(QStringLiteral("Intersection Lines..."), 0);
        const int count = crossings->strokeCount();
        for (int i = 0; i < count; ++i) {
            progress(QStringLiteral("Intersection Lines..."), i * 100 / count);
            LcSketchOldStroke* stroke = crossings->getStroke(i);
            stroke->sortByAttribute(kSegment);
            const int base = int(workMesh->vertices.size());
            for (size_t k = 0; k < stroke->samples.size(); ++k) {
                workMesh->addVertex(stroke->samples[k].position, stroke->samples[k].normal, false);
                geometryAdded = true;
                if (k > 0)
                    workMesh->addEdge(base + int(k), base + int(k) - 1, false, true);
            }
        }
        endProgress();
        workMesh->updateGeometry();
        workMesh->generateRenderData();
        lcLog(interface, "Done");
    }
    if (interface)
        interface->repaint();
}

// Handles the plain lines that are neither sections nor crossed, so each plain line takes just one
// of the three routes. Without a build it only reports progress.
void LcDraw::sampleUncrossedLines(bool build)
{
    LcSketchOld* strokes = recorders[Strokes];
    const int count = strokes->strokeCount();
    if (pointCount == 0 || count == 0)
        return;
    const int P = std::max(2, pointCount);
    lcLog(interface, "Direct Lines...");
    progress(QStringLiteral("Direct Lines..."), 0);
    for (int i = 0; i < count; ++i) {
        const LcSketchOldStroke* stroke = strokes->getStroke(i);
        if (stroke->attributes[WordType] != PlainLine || stroke->attributes[WordSection] ||
            stroke->attributes[WordCrossings])
            continue;
        progress(QStringLiteral("Direct Lines..."), i * 100 / count);
        if (!build || !workMesh || stroke->samples.empty())
            continue;
        const int base = int(workMesh->vertices.size());
        for (int j = 0; j < P; ++j) {
            LcSketchOldSample s;
            if (!strokes->strokeSampleAtLength(i, float(j) / float(P - 1), s, 7))
                break;
            workMesh->addVertex(s.position, s.normal, false);
            geometryAdded = true;
            if (j > 0)
                workMesh->addEdge(base + j, base + j - 1, false, true);
        }
    }
    progress(QStringLiteral("Direct Lines..."), 100);
    if (workMesh) {
        workMesh->updateGeometry();
        workMesh->generateRenderData();
    }
    lcLog(interface, "Done");
}

void LcDraw::mergeResults()
{
    lcLog(interface, "Merge results...");
    LcMesh& mesh = *workMesh;
    // With counts of 100 before and 130 after, vertices 100 to 129 get mark 1 and the rest 0.
    // Every mark is rewritten, so none survives from an earlier run.
    for (int v = 0; v < int(mesh.vertices.size()); ++v)
        mesh.vertices[size_t(v)].mark = v >= vertexCountBefore && v < vertexCountAfter ? 1 : 0;
    // The border flags and render data follow once, after the stitch.
    mergedWelds = lcWeldMarkedVertices(mesh, 1, double(mergeDistance), false);
    lcLog(interface, "Done");
}

void LcDraw::stitchResults()
{
    lcLog(interface, "Stitch Results...");
    const int stitched = lcWeldMarkedVertices(*workMesh, 0, double(mergeDistance), false);
    // Finishing is shared by both weld passes, so it is told of a change if either of them welded
    // something, even when the stitch alone found nothing.
    lcFinishWelds(*workMesh, mergedWelds + stitched > 0);
    mergedWelds = 0;
    lcLog(interface, "Done");
}
