#include "sketch/LcSketch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace
{

// A straight line of `count` samples from a to b, normals +z, divided in
// `divisions` edges.
LcSketchLine* addLine(LcSketch& sketch, const Point3& a, const Point3& b, int count = 5, int divisions = 4)
{
    LcSketchLine* line = sketch.createLine(0, false, 0);
    for (int i = 0; i < count; ++i)
    {
        const float t = count > 1 ? float(i) / float(count - 1) : 0.0f;
        line->addPoint(a + (b - a) * t, Point3(0, 0, 1), true);
    }
    line->setNumDivisions(divisions);
    return line;
}

// A 2 x 2 square in the x-y plane, counter-clockwise seen from +z.
std::vector<LcSketchLine*> addSquare(LcSketch& sketch, int count = 5)
{
    return {addLine(sketch, {0, 0, 0}, {2, 0, 0}, count), addLine(sketch, {2, 0, 0}, {2, 2, 0}, count),
            addLine(sketch, {2, 2, 0}, {0, 2, 0}, count), addLine(sketch, {0, 2, 0}, {0, 0, 0}, count)};
}

size_t polygonsWithSides(const LcSketch& sketch, size_t sides)
{
    return size_t(std::count_if(sketch.polygons.begin(), sketch.polygons.end(),
                                [&](const LcSketchPolygon& p) { return p.lineIds.size() == sides; }));
}

} // namespace

TEST(SketchNetwork, LineIdsAndActiveLine)
{
    LcSketch sketch(nullptr, nullptr);
    LcSketchLine* a = sketch.createLine(0, true, 0);
    LcSketchLine* b = sketch.createLine(3, false, 42);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(b->id, 42u);
    EXPECT_EQ(sketch.nextLineId, 2);
    EXPECT_EQ(sketch.activeLine, a);
    EXPECT_TRUE(a->active);
    EXPECT_EQ(sketch.findLineById(42), b);

    LcSketch other(nullptr, nullptr);
    LcSketchLine* foreign = other.createLine(0, false, 0);
    EXPECT_FALSE(sketch.deleteLine(foreign));
    EXPECT_EQ(other.lines.size(), 1u);
    EXPECT_TRUE(sketch.deleteLine(nullptr));  // the active line
    EXPECT_EQ(sketch.activeLine, nullptr);
    EXPECT_EQ(sketch.lines.size(), 1u);
    EXPECT_FALSE(sketch.deleteLine(nullptr));
}

TEST(SketchNetwork, SquareGivesOneQuadrilateralAndADiagonalAddsNothing)
{
    LcSketch sketch(nullptr, nullptr);
    addSquare(sketch);
    sketch.rebuildNetwork(nullptr);
    EXPECT_EQ(sketch.vertices.size(), 4u);
    ASSERT_EQ(sketch.polygons.size(), 1u);
    EXPECT_EQ(sketch.polygons[0].lineIds.size(), 4u);
    for (const LcSketchLine* line : sketch.lines)
        EXPECT_EQ(line->polygonIds, (std::vector<int32_t>{int32_t(sketch.polygons[0].id)}));

    addLine(sketch, {0, 0, 0}, {2, 2, 0});
    sketch.rebuildNetwork(nullptr);
    EXPECT_EQ(sketch.polygons.size(), 1u);

    // The same five lines searched at once: two triangles, no quadrilateral.
    LcSketch fresh(nullptr, nullptr);
    addSquare(fresh);
    addLine(fresh, {0, 0, 0}, {2, 2, 0});
    fresh.rebuildNetwork(nullptr);
    EXPECT_EQ(polygonsWithSides(fresh, 3), 2u);
    EXPECT_EQ(polygonsWithSides(fresh, 4), 0u);
}

TEST(SketchNetwork, TwoLinesBetweenTheSameVerticesGiveOneTwoGon)
{
    LcSketch sketch(nullptr, nullptr);
    addLine(sketch, {0, 0, 0}, {2, 0, 0});
    LcSketchLine* arc = sketch.createLine(0, false, 0);
    for (int i = 0; i <= 8; ++i)
    {
        const float a = float(M_PI) * float(i) / 8.0f;
        arc->addPoint(Point3(1 + std::cos(a), std::sin(a), 0), Point3(0, 0, 1), true);
    }
    arc->reverse();  // from (0, 0) to (2, 0), the same ends
    arc->setNumDivisions(4);
    sketch.rebuildNetwork(nullptr);
    EXPECT_EQ(sketch.vertices.size(), 2u);
    ASSERT_EQ(sketch.polygons.size(), 1u);
    EXPECT_EQ(sketch.polygons[0].lineIds.size(), 2u);
    EXPECT_TRUE(sketch.polygons[0].hasPatch);

    addLine(sketch, {0, 0, 0}, {2, 0, 0}, 7);
    sketch.rebuildNetwork(nullptr);
    EXPECT_EQ(sketch.polygons.size(), 1u);
}

TEST(SketchNetwork, VerticesOfShortClosedAndTwoSampleLines)
{
    LcSketch sketch(nullptr, nullptr);
    LcSketchLine* shortLine = addLine(sketch, {5, 5, 0}, {5, 5, 1e-5f});
    LcSketchLine* closed = addLine(sketch, {8, 0, 0}, {9, 0, 0});
    closed->closed = true;
    sketch.rebuildNetwork(nullptr);
    EXPECT_EQ(shortLine->startVertexId, 0u);
    EXPECT_EQ(shortLine->endVertexId, 0u);
    EXPECT_EQ(closed->startVertexId, 0u);
    EXPECT_TRUE(sketch.vertices.empty());
    EXPECT_TRUE(sketch.polygons.empty());

    // A square of two-sample lines keeps its four corners apart.
    LcSketch twoSample(nullptr, nullptr);
    addSquare(twoSample, 2);
    twoSample.rebuildNetwork(nullptr);
    EXPECT_TRUE(std::isfinite(twoSample.vertexMergeDistance));
    EXPECT_EQ(twoSample.vertices.size(), 4u);
    EXPECT_EQ(twoSample.polygons.size(), 1u);
}

TEST(SketchNetwork, FindVertexIdAt)
{
    LcSketch sketch(nullptr, nullptr);
    addLine(sketch, {0, 0, 0}, {1, 0, 0});
    sketch.rebuildNetwork(nullptr);
    ASSERT_EQ(sketch.vertices.size(), 2u);
    EXPECT_EQ(sketch.findVertexIdAt(Point3(1e-6f, 0, 0)), sketch.vertices[0].id);
    EXPECT_EQ(sketch.findVertexIdAt(Point3(1e-4f, 0, 0)), 0u);
}

TEST(SketchNetwork, SplitLine)
{
    LcSketch sketch(nullptr, nullptr);
    LcSketchLine* line = addLine(sketch, {0, 0, 0}, {9, 0, 0}, 10, 4);
    EXPECT_EQ(sketch.splitLine(line, 1), nullptr);
    EXPECT_EQ(sketch.splitLine(line, 9), nullptr);
    EXPECT_EQ(sketch.splitLine(nullptr, 5), nullptr);
    LcSketchLine* fresh = sketch.splitLine(line, 5);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(line->samples.size(), 6u);
    EXPECT_EQ(fresh->samples.size(), 5u);
    EXPECT_EQ(line->getNumDivisions(), 2);
    EXPECT_EQ(fresh->getNumDivisions(), 2);
    EXPECT_EQ(line->samples.back().position, fresh->samples.front().position);
    EXPECT_EQ(fresh->id, 2u);

    // Marked points split open lines and open closed ones.
    LcSketchLine* marked = addLine(sketch, {0, 5, 0}, {9, 5, 0}, 10, 4);
    marked->setPointMark(4, 1);
    EXPECT_TRUE(sketch.splitLinesAtMarkedPoints());
    EXPECT_EQ(sketch.lines.size(), 4u);
    for (const LcSketchLine* l : sketch.lines)
        for (const LcSketchSample& s : l->samples)
            EXPECT_EQ(s.splitMark, 0);
}

TEST(SketchNetwork, DeletingLinesWithoutPolygons)
{
    LcSketch sketch(nullptr, nullptr);
    addSquare(sketch);
    addLine(sketch, {2, 0, 0}, {4, -1, 0});  // a tail, in no polygon
    sketch.rebuildNetwork(nullptr);
    EXPECT_EQ(sketch.vertices.size(), 5u);
    EXPECT_EQ(sketch.deleteLinesWithoutPolygons(), 1);
    EXPECT_EQ(sketch.lines.size(), 4u);
    EXPECT_EQ(sketch.vertices.size(), 4u);

    // Removing the polygon leaves its lines free, and they go as well.
    ASSERT_TRUE(sketch.removePolygon(sketch.polygons[0].id));
    EXPECT_FALSE(sketch.removePolygon(12345));
    EXPECT_EQ(sketch.deleteLinesWithoutPolygons(), 4);
    EXPECT_TRUE(sketch.lines.empty());
    EXPECT_TRUE(sketch.vertices.empty());
}

TEST(SketchNetwork, CopyRoundTripAndBackup)
{
    LcSketch sketch(nullptr, nullptr);
    addSquare(sketch);
    sketch.rebuildNetwork(nullptr);
    sketch.setActiveLine(2, sketch.lines[1]);
    sketch.lines[0]->setInt("centerIndex", 9);

    auto sameLines = [](const LcSketch& a, const LcSketch& b) {
        ASSERT_EQ(a.lines.size(), b.lines.size());
        for (size_t i = 0; i < a.lines.size(); ++i)
        {
            const LcSketchLine& x = *a.lines[i];
            const LcSketchLine& y = *b.lines[i];
            EXPECT_EQ(x.id, y.id);
            EXPECT_EQ(x.samples.size(), y.samples.size());
            for (size_t s = 0; s < x.samples.size(); ++s)
                EXPECT_EQ(x.samples[s].position, y.samples[s].position);
            EXPECT_EQ(x.divisions.points.size(), y.divisions.points.size());
            EXPECT_EQ(x.getNumDivisions(), y.getNumDivisions());
            EXPECT_EQ(x.startVertexId, y.startVertexId);
            EXPECT_EQ(x.endVertexId, y.endVertexId);
            EXPECT_EQ(x.polygonIds, y.polygonIds);
            EXPECT_EQ(x.getInt("centerIndex"), y.getInt("centerIndex"));
            EXPECT_EQ(y.sketch, &b);
        }
        EXPECT_EQ(a.vertices.size(), b.vertices.size());
        ASSERT_EQ(a.polygons.size(), b.polygons.size());
        for (size_t i = 0; i < a.polygons.size(); ++i)
        {
            EXPECT_EQ(a.polygons[i].id, b.polygons[i].id);
            EXPECT_EQ(a.polygons[i].patchQuads.size(), b.polygons[i].patchQuads.size());
        }
        EXPECT_EQ(a.nextLineId, b.nextLineId);
        EXPECT_EQ(a.nextVertexId, b.nextVertexId);
        EXPECT_EQ(a.nextPolygonId, b.nextPolygonId);
        EXPECT_EQ(a.activeLineIndex(), b.activeLineIndex());
    };

    LcSketch copy(nullptr, nullptr), back(nullptr, nullptr);
    sketch.copyTo(&copy);
    copy.copyTo(&back);
    sameLines(sketch, copy);
    sameLines(sketch, back);

    // Copying onto itself keeps everything.
    sketch.copyTo(&sketch);
    sameLines(sketch, copy);

    // The backup restores the state before an edit.
    sketch.backupState();
    sketch.deleteLine(sketch.lines[0]);
    sketch.rebuildNetwork(nullptr);
    EXPECT_TRUE(sketch.polygons.empty());
    LcSketch before(nullptr, nullptr);
    sketch.copyBackupTo(&before);
    sameLines(copy, before);
}

TEST(SketchNetwork, NearestPointQueries)
{
    LcSketch sketch(nullptr, nullptr);
    addLine(sketch, {0, 0, 0}, {4, 0, 0});  // samples at x = 0..4
    addLine(sketch, {0, 1, 0}, {4, 1, 0});
    int lineIndex = -1, pointIndex = -1;
    ASSERT_TRUE(sketch.findClosestLinePoint(Point3(2.1f, 0.2f, 0), lineIndex, pointIndex, 1.0f, false, 1.0f));
    EXPECT_EQ(lineIndex, 0);
    EXPECT_EQ(pointIndex, 2);
    // An end weight favours the end over a nearer inner sample.
    ASSERT_TRUE(sketch.findClosestLinePoint(Point3(3.6f, 0.8f, 0), lineIndex, pointIndex, 1.0f, false, 10.0f));
    EXPECT_EQ(lineIndex, 1);
    EXPECT_EQ(pointIndex, 4);
    EXPECT_FALSE(sketch.findClosestLinePoint(Point3(9, 9, 9), lineIndex, pointIndex, 1.0f, false, 1.0f));
    ASSERT_TRUE(sketch.findClosestLinePointById(Point3(2, 0.4f, 0), lineIndex, pointIndex, 1.0f, false, false,
                                                sketch.lines[0]->id, 1.0f));
    EXPECT_EQ(lineIndex, 1);
    EXPECT_EQ(sketch.findLineNear(Point3(1, 0.1f, 0), 0.5f), sketch.lines[0]);
    EXPECT_EQ(sketch.pickedPointIndex, 1);
}

TEST(SketchNetwork, BadLinesAndLongCyclesGiveNothing)
{
    LcSketch sketch(nullptr, nullptr);
    sketch.createLine(0, false, 0);                                   // no samples
    addLine(sketch, {5, 5, 0}, {5, 5, 0}, 1);                         // one sample
    addLine(sketch, {7, 7, 0}, {7, 7, 0}, 4);                         // zero length
    // A heptagon: seven lines in a closed ring, no polygon of 7 sides.
    for (int i = 0; i < 7; ++i)
    {
        const float a0 = 2.0f * float(M_PI) * float(i) / 7.0f, a1 = 2.0f * float(M_PI) * float(i + 1) / 7.0f;
        addLine(sketch, Point3(std::cos(a0), std::sin(a0), 0) * 3.0f, Point3(std::cos(a1), std::sin(a1), 0) * 3.0f, 5,
                2);
    }
    sketch.rebuildNetwork(nullptr);
    EXPECT_EQ(sketch.vertices.size(), 7u);
    EXPECT_TRUE(sketch.polygons.empty());
    EXPECT_TRUE(std::isfinite(sketch.vertexMergeDistance));
    EXPECT_EQ(sketch.deleteShortLines(2), 2);
    // The zero-length line has no segment to offer; the ring's decide.
    EXPECT_TRUE(std::isfinite(sketch.minSegmentLength()));
    EXPECT_GT(sketch.minSegmentLength(), 0.0f);

    // Divisions and resampling of the remaining zero-length line stay finite.
    LcSketchLine* zero = sketch.lines[0];
    zero->setNumDivisions(3);
    for (const auto& d : zero->divisions.points)
        EXPECT_TRUE(std::isfinite(d.position.x) && std::isfinite(d.normal.x));
    zero->resampleBySpacing(0.0f);
    EXPECT_FALSE(zero->samples.empty());

    // A polygon whose pattern cannot step anywhere keeps its block.
    EXPECT_FALSE(sketch.changePolygonPattern(1, true));
}

namespace
{

// Everything a copy carries, floats bit for bit: two sketches with the same
// text are the same network.
std::string stateOf(const LcSketch& s)
{
    std::string out;
    auto add = [&out](const char* tag, double v) {
        char text[48];
        std::snprintf(text, sizeof text, " %s%a", tag, v);
        out += text;
    };
    auto point = [&](const char* tag, const Point3& p) {
        add(tag, p.x);
        add("", p.y);
        add("", p.z);
    };
    auto ints = [&](const char* tag, const std::vector<int32_t>& v) {
        out += std::string(" ") + tag;
        for (int32_t x : v)
            add("", x);
    };
    for (const LcSketchLine* l : s.lines)
    {
        out += "\nline";
        add("id", l->id);
        add("type", l->type);
        add("active", l->active);
        add("closed", l->closed);
        add("point", l->activePointIndex);
        add("ends", l->startVertexId);
        add("", l->endVertexId);
        add("divisions", l->getNumDivisions());
        add("geometry", l->divisions.isGeometry);
        add("mine", l->sketch == &s);
        add("centerIndex", l->getInt("centerIndex"));
        ints("polygons", l->polygonIds);
        for (const LcSketchSample& x : l->samples)
        {
            point("s", x.position);
            point("n", x.normal);
            add("m", x.movable);
        }
        for (const LcSketchDivisionPoint& d : l->divisions.points)
            point("d", d.position);
        add("resampled", double(l->resampledSamples.size()));
    }
    for (const LcSketchVertex& v : s.vertices)
    {
        out += "\nvertex";
        add("id", v.id);
        point("p", v.position);
        ints("lines", v.lineIds);
    }
    for (const LcSketchPolygon& p : s.polygons)
    {
        out += "\npolygon";
        add("id", p.id);
        ints("vertices", p.vertexIds);
        ints("lines", p.lineIds);
        ints("oriented", p.orientedLineIds);
        point("c", p.center);
        point("n", p.normal);
        add("selected", p.selected);
        add("patch", p.hasPatch);
        add("enabled", p.enabled);
        add("pattern", p.pattern.patternId);
        add("variant", p.pattern.variant);
        add("doubled", p.doubledSide);
        for (const LcPatchVertex& v : p.patchVertices)
            point("v", v.position);
        for (const LcPatchQuad& q : p.patchQuads)
            for (int32_t i : q.vertices)
                add("q", i);
        for (size_t i = 0; i < p.vertexNeighbours.size(); ++i)
            ints("nb", std::vector<int32_t>(p.vertexNeighbours[i].begin(), p.vertexNeighbours[i].end()));
        for (size_t i = 0; i < p.vertexFaces.size(); ++i)
            ints("vf", std::vector<int32_t>(p.vertexFaces[i].begin(), p.vertexFaces[i].end()));
    }
    add("\nnext", s.nextLineId);
    add("", s.nextVertexId);
    add("", s.nextPolygonId);
    add("activeIndex", s.activeLineIndex());
    add("backup", double(s.backupLines.size() + s.backupVertices.size() + s.backupPolygons.size()));
    return out;
}

} // namespace

// A recorded edit keeps the state before by moving the backup, not copying
// it, and on the push leaves the sketch as copying its state back would:
// both must give exactly what the copies give.
TEST(SketchNetwork, MovedBackupAndSettledSketchEqualTheCopies)
{
    // Two squares side by side sharing a line, both patched; the middle
    // line's divisions then change, as a wheel step changes them.
    LcSketch sketch(nullptr, nullptr);
    addSquare(sketch);
    addLine(sketch, {2, 0, 0}, {4, 0, 0});
    addLine(sketch, {4, 0, 0}, {4, 2, 0});
    addLine(sketch, {4, 2, 0}, {2, 2, 0});
    sketch.rebuildNetwork(nullptr);
    ASSERT_EQ(sketch.polygons.size(), 2u);
    ASSERT_FALSE(sketch.polygons[0].patchQuads.empty());
    sketch.setActiveLine(2, sketch.lines[1]);
    sketch.lines[0]->setInt("centerIndex", 9);

    sketch.backupState();
    LcSketchLine* shared = sketch.lines[1];
    shared->setNumDivisions(6);
    sketch.rebuildNetwork(shared);
    sketch.setActiveLine(1, sketch.lines[4]);

    LcSketch copiedBefore(nullptr, nullptr), movedBefore(nullptr, nullptr), after(nullptr, nullptr);
    sketch.copyBackupTo(&copiedBefore);
    sketch.copyTo(&after);
    const std::string expectedBefore = stateOf(copiedBefore);
    sketch.moveBackupTo(&movedBefore);
    EXPECT_EQ(stateOf(movedBefore), expectedBefore);
    EXPECT_TRUE(sketch.backupLines.empty() && sketch.backupPolygons.empty() && sketch.backupVertices.empty());
    EXPECT_NE(expectedBefore, stateOf(after));

    // The push's redo: a copy of the state after back onto the sketch, or
    // the sketch settled as it stands.
    LcSketch copiedBack(nullptr, nullptr);
    sketch.copyTo(&copiedBack);
    copiedBack.backupState();
    after.copyTo(&copiedBack);
    sketch.backupState();
    sketch.settleAsCopied();
    EXPECT_EQ(stateOf(sketch), stateOf(copiedBack));

    // Undo and redo from the moved state give the same as from the copy.
    LcSketch undone(nullptr, nullptr), undoneFromCopy(nullptr, nullptr);
    movedBefore.copyTo(&undone);
    copiedBefore.copyTo(&undoneFromCopy);
    EXPECT_EQ(stateOf(undone), stateOf(undoneFromCopy));

    // An empty backup moves as an empty network.
    LcSketch empty(nullptr, nullptr), fromEmpty(nullptr, nullptr);
    empty.moveBackupTo(&fromEmpty);
    EXPECT_TRUE(fromEmpty.lines.empty() && fromEmpty.polygons.empty());
    EXPECT_EQ(fromEmpty.activeLine, nullptr);
}

// A division step's record in place of copies: putting either state back
// gives exactly what a copy of that state holds, a later step from the
// restored network matches the same step on a copy, and a network not in
// the other state is refused unchanged.
TEST(SketchNetwork, LineRebuildRecordPutsBackWhatTheCopiesHold)
{
    // Three squares in a row, the middle one sharing a line with each.
    LcSketch sketch(nullptr, nullptr);
    addSquare(sketch);
    for (float x : {2.0f, 4.0f})
    {
        addLine(sketch, {x, 0, 0}, {x + 2, 0, 0});
        addLine(sketch, {x + 2, 0, 0}, {x + 2, 2, 0});
        addLine(sketch, {x + 2, 2, 0}, {x, 2, 0});
    }
    sketch.rebuildNetwork(nullptr);
    ASSERT_EQ(sketch.polygons.size(), 3u);
    sketch.setActiveLine(1, sketch.lines[4]);
    LcSketch before(nullptr, nullptr), after(nullptr, nullptr);
    sketch.copyTo(&before);

    LcSketchLine* shared = sketch.lines[1];
    LcSketch::LineRebuild record;
    sketch.recordLineRebuildBefore(record, shared);
    shared->setNumDivisions(6);
    sketch.rebuildNetwork(shared);
    sketch.recordLineRebuildAfter(record);
    sketch.copyTo(&after);
    ASSERT_NE(stateOf(before), stateOf(after));
    // Only the line's two polygons are held, as they were and as made again.
    EXPECT_EQ(record.before.polygons.size(), 2u);
    EXPECT_EQ(record.after.polygons.size(), 2u);

    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(sketch.restoreLineRebuild(record, false));
        EXPECT_EQ(stateOf(sketch), stateOf(before)) << round;
        ASSERT_TRUE(sketch.restoreLineRebuild(record, true));
        EXPECT_EQ(stateOf(sketch), stateOf(after)) << round;
    }

    // From the state before, a step on the other shared line: the local
    // search of the restored network gives what the copy's whole search does.
    ASSERT_TRUE(sketch.restoreLineRebuild(record, false));
    for (LcSketch* s : {&sketch, &before})
    {
        LcSketchLine* line = s->lines[4];
        line->setNumDivisions(2);
        s->rebuildNetwork(line);
    }
    EXPECT_EQ(stateOf(sketch), stateOf(before));

    // Networks the record does not fit, refused unchanged: other polygons
    // (the state after put back twice, a step since), a line gone.
    LcSketch refused(nullptr, nullptr);
    after.copyTo(&refused);
    EXPECT_FALSE(refused.restoreLineRebuild(record, true));
    EXPECT_EQ(stateOf(refused), stateOf(after));
    const std::string stepped = stateOf(sketch);
    EXPECT_FALSE(sketch.restoreLineRebuild(record, true));
    EXPECT_FALSE(sketch.restoreLineRebuild(record, false));
    EXPECT_EQ(stateOf(sketch), stepped);
    after.deleteLine(after.lines.back());
    const std::string fewer = stateOf(after);
    EXPECT_FALSE(after.restoreLineRebuild(record, false));
    EXPECT_EQ(stateOf(after), fewer);
}

namespace
{

// A network given as points and the pairs of points its lines join (a pair
// listed twice gives two lines between the same ends, one bent).
struct NetworkCase
{
    const char* name;
    std::vector<Point3> points;
    std::vector<std::pair<int, int>> edges;
};

void buildCase(LcSketch& sketch, const NetworkCase& c)
{
    std::vector<std::pair<int, int>> seen;
    for (const auto& [a, b] : c.edges)
    {
        const bool again = std::count(seen.begin(), seen.end(), std::make_pair(a, b)) > 0;
        seen.emplace_back(a, b);
        LcSketchLine* line = sketch.createLine(0, false, 0);
        const Point3 p = c.points[size_t(a)], q = c.points[size_t(b)];
        const Point3 bend = again ? Point3(-(q.y - p.y), q.x - p.x, 0) * 0.3f : Point3(0, 0, 0);
        for (int i = 0; i < 7; ++i)
        {
            const float t = float(i) / 6.0f;
            line->addPoint(p + (q - p) * t + bend * (4.0f * t * (1.0f - t)), Point3(0, 0, 1), true);
        }
        line->setNumDivisions(2);
        line->updateDivisions();
    }
}

// Everything the search decides: which polygons, their ids, vertex and line
// order and patches, and which polygons each line and vertex knows.
std::string describe(const LcSketch& sketch)
{
    std::string s;
    auto list = [&](const std::vector<int32_t>& ids) {
        for (int32_t id : ids)
            s += std::to_string(id) + ",";
        s += ";";
    };
    for (const LcSketchPolygon& p : sketch.polygons)
    {
        s += "P" + std::to_string(p.id) + ":";
        list(p.vertexIds);
        list(p.lineIds);
        list(p.orientedVertexIds);
        list(p.orientedLineIds);
        s += std::to_string(p.patchVertices.size()) + "/" + std::to_string(p.patchQuads.size()) + "\n";
    }
    for (const LcSketchLine* line : sketch.lines)
    {
        s += "L" + std::to_string(line->id) + ":" + std::to_string(line->startVertexId) + "-" +
             std::to_string(line->endVertexId) + ":";
        list(line->polygonIds);
    }
    for (const LcSketchVertex& v : sketch.vertices)
    {
        s += "V" + std::to_string(v.id) + ":";
        list(v.lineIds);
    }
    return s + "next " + std::to_string(sketch.nextPolygonId);
}

std::vector<NetworkCase> networkCases()
{
    std::vector<NetworkCase> cases;
    // Quads, with one cell split by a diagonal into triangles and one side
    // split in two (a five-sided cell).
    {
        NetworkCase c{"grid", {}, {}};
        const int nx = 4, ny = 3;
        auto at = [&](int i, int j) { return j * (nx + 1) + i; };
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                c.points.emplace_back(float(i), float(j), 0.0f);
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
            {
                if (i < nx && !(i == 2 && j == 1))
                    c.edges.emplace_back(at(i, j), at(i + 1, j));
                if (j < ny)
                    c.edges.emplace_back(at(i, j), at(i, j + 1));
            }
        c.points.emplace_back(2.5f, 1.0f, 0.0f);
        const int mid = int(c.points.size()) - 1;
        c.edges.emplace_back(at(2, 1), mid);
        c.edges.emplace_back(mid, at(3, 1));
        c.edges.emplace_back(at(0, 0), at(1, 1));
        cases.push_back(c);
    }
    // Cycles competing for the same vertices: three paths between two
    // vertices, a two-sided cell and a hexagon beside them.
    {
        NetworkCase c{"competing", {}, {}};
        c.points = {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}, {1, 0.2f, 0}, {3, 1, 0}, {4, 0, 0},
                    {3, -1, 0}, {5, 1, 0}, {6, 0, 0}, {5, -1, 0}};
        c.edges = {{0, 2}, {2, 1}, {1, 3}, {3, 0}, {0, 4}, {4, 1}, {1, 5}, {5, 6}, {6, 7}, {7, 1},
                   {6, 8}, {8, 9}, {9, 10}, {10, 6}, {6, 9}, {6, 9}};
        cases.push_back(c);
    }
    // Seeded random networks of neighbouring grid points, diagonals too.
    for (unsigned seed : {3u, 29u})
    {
        NetworkCase c{"random", {}, {}};
        const int n = 4;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                c.points.emplace_back(float(i), float(j), 0.0f);
        unsigned state = seed;
        auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const int v = j * n + i;
                if (i + 1 < n && next() % 10 < 8)
                    c.edges.emplace_back(v, v + 1);
                if (j + 1 < n && next() % 10 < 8)
                    c.edges.emplace_back(v, v + n);
                if (i + 1 < n && j + 1 < n && next() % 10 < 2)
                    c.edges.emplace_back(v, v + n + 1);
            }
        cases.push_back(c);
    }
    return cases;
}

// The plain search: from every vertex in turn, every walk of exactly L lines
// back to it, for L = 3..6, then the two-sided cells.
void walkCycles(LcSketch& s, int32_t previous, int32_t current, int32_t start, int depth, int L,
                std::vector<int32_t>& vertexPath, std::vector<int32_t>& lineIdPath)
{
    const LcSketchVertex* vertex = s.findVertex(uint32_t(current));
    if (!vertex)
        return;
    for (int32_t lineId : std::vector<int32_t>(vertex->lineIds))
    {
        const LcSketchLine* line = s.findLineById(uint32_t(lineId));
        if (!line)
            return;
        if (line->startVertexId == 0 || line->endVertexId == 0)
            continue;
        int32_t f;
        if (int32_t(line->startVertexId) == current)
            f = int32_t(line->endVertexId);
        else if (int32_t(line->endVertexId) == current)
            f = int32_t(line->startVertexId);
        else
            continue;
        if (f == previous || depth >= L)
            continue;
        vertexPath[size_t(depth)] = current;
        lineIdPath[size_t(depth)] = lineId;
        const auto walked = vertexPath.begin() + depth + 1;
        if (f != start)
        {
            if (std::find(vertexPath.begin(), walked, f) == walked)
                walkCycles(s, current, f, start, depth + 1, L, vertexPath, lineIdPath);
        }
        else if (depth == L - 1 && s.isDuplicatePolygon(vertexPath) == 0)
            s.createPolygon(vertexPath, lineIdPath);
    }
}

void plainRebuild(LcSketch& s, LcSketchLine* line)
{
    s.removeLinePolygons(line);
    s.generateVertices();
    for (int L = 3; L <= 6; ++L)
    {
        std::vector<uint32_t> ids;
        for (const LcSketchVertex& v : s.vertices)
            ids.push_back(v.id);
        for (uint32_t id : ids)
        {
            std::vector<int32_t> vertexPath(size_t(L), 0), lineIdPath(size_t(L), 0);
            walkCycles(s, 0, int32_t(id), int32_t(id), 0, L, vertexPath, lineIdPath);
        }
    }
    s.addTwoSidedPolygons();
}

} // namespace

// The search around a changed line and the search of the whole network
// against the plain search, over a sequence of edits: division steps on
// every line in turn, then a line end moved, a polygon taken out by hand and
// a line deleted.
TEST(SketchNetwork, RegionAndWholeSearchesEqualThePlainSearch)
{
    for (const NetworkCase& c : networkCases())
    {
        SCOPED_TRACE(c.name);
        LcSketch local(nullptr, nullptr), whole(nullptr, nullptr), plain(nullptr, nullptr);
        whole.localSearch = false;
        for (LcSketch* s : {&local, &whole, &plain})
            buildCase(*s, c);
        local.rebuildNetwork(nullptr);
        whole.rebuildNetwork(nullptr);
        plainRebuild(plain, nullptr);
        ASSERT_EQ(describe(local), describe(plain));
        ASSERT_EQ(describe(whole), describe(plain));
        ASSERT_FALSE(local.polygons.empty());

        auto both = [&](const std::function<LcSketchLine*(LcSketch&)>& edit) {
            local.rebuildNetwork(edit(local));
            whole.rebuildNetwork(edit(whole));
            plainRebuild(plain, edit(plain));
            EXPECT_EQ(describe(local), describe(plain));
            EXPECT_EQ(describe(whole), describe(plain));
        };
        // Lines spread over the network, a dozen at most.
        const size_t stride = std::max<size_t>(1, local.lines.size() / 12);
        for (size_t k = 0; k < local.lines.size(); k += stride)
        {
            SCOPED_TRACE(k);
            both([&](LcSketch& s) {
                LcSketchLine* line = s.lines[k];
                line->setNumDivisions(line->getNumDivisions() == 2 ? 4 : 2);
                line->updateDivisions();
                return line;
            });
        }
        // A line end moved onto another line's end: a different network.
        both([&](LcSketch& s) {
            LcSketchLine* line = s.lines[2];
            line->samples.back().position = s.lines[5]->samples.back().position;
            line->updateDivisions();
            return line;
        });
        // A polygon taken out without a search: the line's region is no
        // longer all that can change.
        both([&](LcSketch& s) {
            s.removePolygon(s.polygons.front().id);
            return s.lines[1];
        });
        both([&](LcSketch& s) {
            s.deleteLine(s.lines[3]);
            return s.lines[4];
        });
    }
}
