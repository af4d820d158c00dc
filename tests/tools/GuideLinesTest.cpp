// The Guide Lines tool in the real window: strokes on the plane and the
// sphere, snapping, continuing and closing, sections, weld, intersect,
// deletion, selection, the undo steps and what it draws.
#include "support/ToolTestRig.h"
#include "tools/referenceguides/LcReferenceGuides.h"

#include <QCheckBox>
#include <QImage>
#include <QOpenGLWidget>

#include <algorithm>

namespace {

class GuideLinesTest : public ToolWindowFixture
{
protected:
    // The plane (or another reference) in the front view, the tool chosen.
    void start(const std::string& reference = ReferenceShapes::plane().text(), float scale = 1.0f)
    {
        this->scale = scale;
        ASSERT_NE(loadReference("reference", reference), nullptr);
        frontView();
        tool = dynamic_cast<LcReferenceGuides*>(chooseTool("ReferenceGuides"));
        ASSERT_NE(tool, nullptr);
        sketch = scene->mainSketch;
    }
    QPoint at(float x, float y, float z = 0.0f) { return pixelOf(Point3(x, y, z) * scale); }
    std::vector<QPoint> path(std::initializer_list<Point3> points)
    {
        std::vector<QPoint> out;
        for (const Point3& p : points)
            out.push_back(pixelOf(p * scale));
        return out;
    }
    int steps() const { return undoStack()->index(); }
    LcSketchLine* line(int i) const { return sketch->lines[size_t(i)]; }

    LcReferenceGuides* tool = nullptr;
    LcSketch* sketch = nullptr;
    float scale = 1.0f;
};

}  // namespace

TEST_F(GuideLinesTest, DensitySetsTheSpacingInViewUnitsAtEveryScale)
{
    start(ReferenceShapes::plane().text(100.0f), 100.0f);
    struct Row { int density; float thousandths; };
    for (const Row row : {Row{0, 20.0f}, Row{100, 8.0f}, Row{50, 14.0f}}) {
        setPanelInt("referenceGuides_density", row.density);
        EXPECT_NEAR(tool->getPointSpacing(), row.thousandths / 1000.0f * 100.0f, 1e-4f) << row.density;
    }
}

TEST_F(GuideLinesTest, StrokeSamplesTheSurfaceAndRoundTrips)
{
    start(ReferenceShapes::icosphere(1.0f, 4).text());
    setPanelInt("referenceGuides_density", 0);
    const float spacing = tool->getPointSpacing();
    EXPECT_NEAR(spacing, 0.02f, 1e-5f);
    // Across the front of the sphere (z > 0 faces the front view).
    drag(path({{-0.6f, 0.1f, 0.8f}, {0.6f, -0.1f, 0.8f}}), 40);
    ASSERT_EQ(sketch->lines.size(), 1u);
    const LcSketchLine* stroke = line(0);
    EXPECT_EQ(sketch->activeLine, stroke);
    EXPECT_EQ(lastStepText(), "Edit Guide Line");
    ASSERT_GE(stroke->samples.size(), 20u);
    for (size_t i = 0; i < stroke->samples.size(); ++i) {
        EXPECT_NEAR(stroke->samples[i].position.length(), 1.0f, 0.01f) << i;
        EXPECT_GT(stroke->samples[i].position.z, 0.0f) << i;
        if (i > 0 && i + 1 < stroke->samples.size()) {
            EXPECT_GT(stroke->samples[i].position.distanceTo(stroke->samples[i - 1].position), spacing) << i;
        }
    }
    expectStepRoundTrips(nullptr, "stroke");
}

TEST_F(GuideLinesTest, StrokeSnapsOncePerApproachAndRecordsTheJoin)
{
    start();
    setPanelInt("referenceGuides_density", 0);
    drag(path({{0.0f, -0.6f, 0}, {0.0f, 0.6f, 0}}), 6);
    ASSERT_EQ(sketch->lines.size(), 1u);
    const std::vector<LcSketchSample> first = line(0)->samples;
    // A second stroke passing exactly over one sample of the first: it takes
    // that sample once, with a join record, even over several moves.
    const Point3 target = first[3].position;
    const float spacing = tool->getPointSpacing();
    move(pixelOf(target + Point3(-0.5f, 0.001f, 0)));
    // Start far from every point so the press makes a new line.
    press(pixelOf(target + Point3(-0.5f, 0.001f, 0)));
    for (float x = -0.45f; x <= 0.5f; x += 0.05f) {
        move(pixelOf(target + Point3(x, 0.001f, 0)), Qt::LeftButton);
        if (std::fabs(x) < 0.01f)  // a second move over the same point
            move(pixelOf(target + Point3(x + 0.002f, 0.001f, 0)), Qt::LeftButton);
    }
    ASSERT_EQ(tool->getJoinRecords().size(), 1u);
    const auto join = tool->getJoinRecords()[0];
    EXPECT_EQ(join[0], 3);
    EXPECT_EQ(join[1], 0);
    EXPECT_EQ(join[3], 1);
    const LcSketchLine* drawn = line(1);
    EXPECT_EQ(drawn->samples[size_t(join[2])].position, target);
    int taken = 0;
    for (const LcSketchSample& s : drawn->samples)
        taken += s.position == target;
    EXPECT_EQ(taken, 1);
    release(pixelOf(target + Point3(0.5f, 0.001f, 0)));
    EXPECT_GT(spacing, 0.0f);
    EXPECT_EQ(sketch->lines.size(), 2u);
    expectStepRoundTrips(nullptr, "snap");
}

TEST_F(GuideLinesTest, ContinuingAndClosingALine)
{
    start();
    setPanelInt("referenceGuides_density", 0);
    drag(path({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}}), 6);
    ASSERT_EQ(sketch->lines.size(), 1u);
    LcSketchLine* l = line(0);
    const size_t n = l->samples.size();
    ASSERT_GT(n, 5u);
    const Point3 firstPoint = l->samples.front().position;
    const Point3 lastPoint = l->samples.back().position;

    // A motionless click on the last sample appends nothing and closes nothing.
    const int before = steps();
    move(pixelOf(lastPoint));
    press(pixelOf(lastPoint));
    release(pixelOf(lastPoint));
    l = line(0);
    EXPECT_EQ(l->samples.size(), n);
    EXPECT_FALSE(l->closed);
    EXPECT_EQ(sketch->lines.size(), 1u);
    EXPECT_LE(steps(), before + 1);

    // Pressed on the first sample: the line is reversed and continued from
    // its former first sample; ending on its own first sample closes it.
    drag({pixelOf(firstPoint), at(-0.5f, 0.5f), pixelOf(lastPoint)}, 6);
    ASSERT_EQ(sketch->lines.size(), 1u);
    l = line(0);
    EXPECT_EQ(l->samples.front().position, lastPoint);
    EXPECT_TRUE(l->closed);
    EXPECT_EQ(l->samples.back().position, l->samples.front().position);
    EXPECT_GT(l->samples.size(), n + 3);
    expectStepRoundTrips(nullptr, "close");
}

TEST_F(GuideLinesTest, SectionDragCutsClosedLinesAndAnAxisDragDeselects)
{
    start(ReferenceShapes::icosphere(1.0f, 3).text());
    // From left of the sphere to its right, off the surface at both ends.
    drag({at(-1.5f, 0.2f), at(1.5f, 0.25f)}, 10);
    ASSERT_EQ(sketch->lines.size(), 1u);
    EXPECT_EQ(lastStepText(), "Guide Line Section");
    const LcSketchLine* section = line(0);
    EXPECT_TRUE(section->closed);
    ASSERT_GT(section->samples.size(), 10u);
    // On the sphere, in the view plane of the drag (y rises by 0.05 over 3).
    for (const LcSketchSample& s : section->samples) {
        EXPECT_NEAR(s.position.length(), 1.0f, 0.02f);
        EXPECT_NEAR(s.position.y, 0.2f + (s.position.x + 1.5f) / 3.0f * 0.05f, 0.01f);
    }
    // Every step gives the sketch new line records: look lines up again.
    expectStepRoundTrips(nullptr, "section");
    section = line(0);

    // Make the section the active line, then an exactly horizontal drag off
    // the surface deselects it instead of cutting.
    move(pixelOf(section->samples[2].position));
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, pixelOf(section->samples[2].position));
    ASSERT_EQ(sketch->activeLine, line(0));
    EXPECT_EQ(lastStepText(), "Select Guide Line");
    drag({at(-1.5f, 0.5f), at(1.5f, 0.5f)}, 10);
    EXPECT_EQ(sketch->lines.size(), 1u);
    EXPECT_EQ(sketch->activeLine, nullptr);
    EXPECT_EQ(lastStepText(), "Deselect Guide Line");
}

TEST_F(GuideLinesTest, WeldJoinsTheActiveLineWithTheOtherAndIntersectAddsTheCrossing)
{
    start();
    setPanelInt("referenceGuides_density", 0);
    drag(path({{-0.6f, 0.0f, 0}, {0.0f, 0.0f, 0}}), 6);  // A, ends at the origin
    const size_t nA = line(0)->samples.size();
    drag(path({{0.6f, 0.4f, 0}, {0.0f, 0.0f, 0}}), 6);   // B, ends on A's end
    ASSERT_EQ(sketch->lines.size(), 2u);
    LcSketchLine* b = line(1);
    ASSERT_EQ(sketch->activeLine, b);
    const size_t nB = b->samples.size();
    ASSERT_GT(nA, 3u);
    ASSERT_GT(nB, 3u);

    clickPanel("referenceGuides_weld");
    EXPECT_EQ(tool->getMode(), LcReferenceGuides::ModeWeld);
    move(at(0.0f, 0.0f));
    press(at(0.0f, 0.0f));
    release(at(0.0f, 0.0f));
    EXPECT_EQ(lastStepText(), "Weld Guide Lines");
    ASSERT_EQ(sketch->lines.size(), 1u);
    EXPECT_EQ(sketch->activeLine, sketch->lines[0]);
    EXPECT_EQ(sketch->activeLine->samples.size(), nA + nB);
    EXPECT_NEAR(sketch->activeLine->samples.back().position.distanceTo(Point3(-0.6f, 0, 0)), 0.0f, 0.01f);
    EXPECT_EQ(tool->getMode(), LcReferenceGuides::ModeNormal);
    expectStepRoundTrips(nullptr, "weld");

    // Intersect: a vertical line C, then the active horizontal line D
    // crossing it between two of C's samples (far from any of them).
    sketch->backupState();
    drag(path({{-0.3f, -0.6f, 0}, {-0.3f, 0.6f, 0}}), 5);
    const int iC = int(sketch->lines.size()) - 1;
    ASSERT_GT(line(iC)->samples.size(), 5u);
    const float yCross = (line(iC)->samples[3].position.y + line(iC)->samples[4].position.y) * 0.5f;
    drag(path({{-0.6f, yCross, 0}, {-0.05f, yCross, 0}}), 5);
    LcSketchLine* c = line(iC);
    LcSketchLine* d = sketch->lines.back();
    ASSERT_EQ(sketch->activeLine, d);
    const size_t nC = c->samples.size(), nD = d->samples.size();
    clickPanel("referenceGuides_intersect");
    // Near C's sample above the crossing, towards the crossing.
    const Point3 near = c->samples[4].position + Point3(0.002f, -0.006f, 0);
    move(pixelOf(near));
    press(pixelOf(near));
    release(pixelOf(near));
    EXPECT_EQ(lastStepText(), "Intersect Guide Lines");
    c = line(iC);
    d = sketch->lines.back();
    ASSERT_EQ(c->samples.size(), nC + 1);
    ASSERT_EQ(d->samples.size(), nD + 1);
    int inC = -1, inD = -1;
    for (size_t i = 0; i < c->samples.size(); ++i)
        for (size_t j = 0; j < d->samples.size(); ++j)
            if (c->samples[i].position == d->samples[j].position) {
                inC = int(i);
                inD = int(j);
            }
    ASSERT_GE(inC, 0);
    EXPECT_NEAR(c->samples[size_t(inC)].position.x, -0.3f, 0.01f);
    EXPECT_NEAR(c->samples[size_t(inC)].position.y, yCross, 0.01f);
    EXPECT_GE(inD, 0);
    expectStepRoundTrips(nullptr, "intersect");
}

// The pointer first passes over a crossing, then clicks on the other line
// beside a part of the active line that runs parallel to it, 0.2 away: out
// of the active line's reach, so there is no crossing there and the click
// must neither change a line nor record a step. The crossing it passed
// over still intersects.
TEST_F(GuideLinesTest, IntersectBesideAParallelLineChangesNothing)
{
    start();
    setPanelInt("referenceGuides_density", 0);
    drag(path({{-0.6f, 0.1f, 0}, {0.6f, 0.1f, 0}}), 24);
    // Parallel to the first line, then turning up across it.
    drag(path({{-0.6f, -0.1f, 0}, {-0.125f, -0.1f, 0}, {-0.125f, 0.3f, 0}}), 8);
    ASSERT_EQ(sketch->lines.size(), 2u);
    ASSERT_EQ(sketch->activeLine, line(1));
    const QPoint crossing = pixelOf(sampleNearestX(*line(0), -0.125f));
    const QPoint beside = pixelOf(sampleNearestX(*line(0), -0.4f));

    clickPanel("referenceGuides_intersect");
    move(crossing);
    move(beside);
    const SketchSnapshot before = SketchSnapshot::of(*sketch);
    const int stepsBefore = steps();
    press(beside);
    release(beside);
    EXPECT_EQ(steps(), stepsBefore) << lastStepText().toStdString();
    EXPECT_TRUE(SketchSnapshot::of(*sketch) == before);
    EXPECT_EQ(tool->getMode(), LcReferenceGuides::ModeNormal);

    clickPanel("referenceGuides_intersect");
    move(crossing);
    press(crossing);
    release(crossing);
    EXPECT_EQ(lastStepText(), "Intersect Guide Lines");
    EXPECT_EQ(line(0)->samples.size(), before.lines[0].size() + 1);
    EXPECT_EQ(line(1)->samples.size(), before.lines[1].size() + 1);
}

TEST_F(GuideLinesTest, ReleasesWithoutTheirStrokeAndEmptyActionsPushNothing)
{
    start();
    drag(path({{-0.5f, 0.0f, 0}, {0.5f, 0.0f, 0}}), 6);
    ASSERT_EQ(sketch->lines.size(), 1u);
    const SketchSnapshot drawn = SketchSnapshot::of(*sketch);
    const int before = steps();

    // Control held at the press (weld), let go before the button: the
    // release belongs to no stroke and edits nothing.
    move(at(0.2f, 0.3f));
    QTest::keyPress(viewport, Qt::Key_Control, Qt::ControlModifier);
    press(at(0.2f, 0.3f), Qt::LeftButton, Qt::ControlModifier);
    QTest::keyRelease(viewport, Qt::Key_Control, Qt::NoModifier);
    EXPECT_EQ(tool->getMode(), LcReferenceGuides::ModeNormal);
    release(at(0.2f, 0.3f));
    EXPECT_EQ(steps(), before);
    EXPECT_TRUE(SketchSnapshot::of(*sketch) == drawn);

    // Delete without an active line, and the close button on a short line.
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, at(0.9f, 0.9f));  // deselect
    const int afterDeselect = steps();
    EXPECT_EQ(sketch->activeLine, nullptr);
    QTest::keyClick(viewport, Qt::Key_Delete);
    EXPECT_EQ(steps(), afterDeselect);
    EXPECT_EQ(sketch->lines.size(), 1u);
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, at(0.9f, 0.9f));
    EXPECT_EQ(steps(), afterDeselect) << "nothing to deselect";

    // With the line active, Delete removes it in one step.
    move(pixelOf(line(0)->samples[1].position));
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, pixelOf(line(0)->samples[1].position));
    ASSERT_NE(sketch->activeLine, nullptr);
    QTest::keyClick(viewport, Qt::Key_Delete);
    EXPECT_EQ(lastStepText(), "Delete Guide Line");
    EXPECT_TRUE(sketch->lines.empty());
    expectStepRoundTrips(nullptr, "delete");
}

TEST_F(GuideLinesTest, MiddleDragDeletesEndSamplesInOneStep)
{
    start();
    setPanelInt("referenceGuides_density", 0);
    drag(path({{-0.5f, 0.0f, 0}, {0.5f, 0.0f, 0}}), 8);
    LcSketchLine* l = line(0);
    const size_t n = l->samples.size();
    const Point3 last = l->samples.back().position;
    const Point3 inner = l->samples[n / 2].position;
    const int before = steps();
    // Over an inner sample nothing goes; over the last one it does.
    move(pixelOf(inner));
    press(pixelOf(inner), Qt::MiddleButton);
    move(pixelOf(inner + Point3(0.001f, 0, 0)), Qt::MiddleButton);
    move(pixelOf(last), Qt::MiddleButton);
    release(pixelOf(last), Qt::MiddleButton);
    l = line(0);
    EXPECT_EQ(l->samples.size(), n - 1);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(lastStepText(), "Delete Guide Points");
    expectStepRoundTrips(nullptr, "middle");
}

TEST_F(GuideLinesTest, LinesSurviveASavedAndReopenedScene)
{
    start(ReferenceShapes::icosphere(1.0f, 3).text());
    drag(path({{-0.5f, 0.2f, 0.8f}, {0.5f, 0.0f, 0.8f}}), 12);
    drag({at(-1.5f, -0.3f), at(1.5f, -0.2f)}, 10);
    ASSERT_EQ(sketch->lines.size(), 2u);
    const SketchSnapshot saved = SketchSnapshot::of(*sketch);
    const QString file = hub->path() + "/guides.lcs";
    ASSERT_TRUE(scene->writeSceneFile(file, false));
    hub->dialogs.answerQuestion(true);  // discard the unsaved scene
    ASSERT_TRUE(scene->loadSceneFile(file)) << hub->logText().right(1500).toStdString();
    const SketchSnapshot reopened = SketchSnapshot::of(*scene->mainSketch);
    // The file keeps the samples only (a closed line repeats its first
    // sample, so it stays closed in shape); positions come back to within
    // the last digit the file prints.
    ASSERT_EQ(reopened.lines.size(), saved.lines.size());
    for (size_t i = 0; i < saved.lines.size(); ++i) {
        ASSERT_EQ(reopened.lines[i].size(), saved.lines[i].size()) << i;
        if (i == 1) {
            EXPECT_EQ(reopened.lines[i].front(), reopened.lines[i].back()) << "closed section";
        }
        for (size_t j = 0; j < saved.lines[i].size(); ++j)
            EXPECT_LT(reopened.lines[i][j].distanceTo(saved.lines[i][j]), 1e-6f) << i << " " << j;
    }
}

TEST_F(GuideLinesTest, AlwaysShowDrawsTheLinesWhileAnotherToolIsActive)
{
    start();
    drag(path({{-0.6f, -0.6f, 0}, {0.6f, 0.6f, 0}}), 12);
    ASSERT_EQ(sketch->lines.size(), 1u);
    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    // How many of four points of the line's projection show a pixel that
    // passes the colour test (coarse: the lines blend with the surface).
    auto pixelsAlongLine = [&](auto isLineColour) {
        settle();
        const QImage image = gl->grabFramebuffer();
        const qreal ratio = image.width() / qreal(viewport->width());
        int hits = 0;
        for (float t : {-0.4f, -0.2f, 0.2f, 0.4f}) {
            const QPoint p = at(t, t);
            bool found = false;
            for (int dy = -2; dy <= 2 && !found; ++dy)
                for (int dx = -2; dx <= 2 && !found; ++dx)
                    found = isLineColour(image.pixelColor(int((p.x() + dx) * ratio), int((p.y() + dy) * ratio)));
            hits += found;
        }
        return hits;
    };
    // Selected lines and their samples are orange and yellow; the always-show
    // colour is green; the surface is grey.
    auto selectedColour = [](const QColor& c) { return c.red() > 200 && c.blue() < 150; };
    auto alwaysShowColour = [](const QColor& c) { return c.green() - c.red() > 50; };
    LcPreferences* prefs = window->globalPreferences;
    // Active: the selected line in its colour at its projected pixels.
    EXPECT_EQ(pixelsAlongLine(selectedColour), 4);

    // Another tool, always-show off: no line.
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, at(0.9f, -0.9f));
    scene->selectObject(nullptr);
    manager->selectTool(QString());
    settle();
    EXPECT_EQ(pixelsAlongLine(alwaysShowColour), 0);
    EXPECT_EQ(pixelsAlongLine(selectedColour), 0);

    // The option runs the global toggle; the lines show with no tool active.
    tool->setButtonChecked("referenceGuides_alwaysShow", true);
    auto* box = tool->optionsWidget->findChild<QCheckBox*>("referenceGuides_alwaysShow");
    ASSERT_NE(box, nullptr);
    box->click();
    if (!prefs->getBool("alwaysShowGuides"))
        box->click();
    EXPECT_TRUE(prefs->getBool("alwaysShowGuides"));
    EXPECT_EQ(pixelsAlongLine(alwaysShowColour), 4);
    prefs->setBool("alwaysShowGuides", false);
    EXPECT_EQ(pixelsAlongLine(alwaysShowColour), 0);
}

// Lines also leave the sketch behind the tool's back (a new or opened scene
// clears it before the objects go, and the window redraws as its panels
// change on the way): a frame drawn then must not reach a deleted line
// through the tool's selection (ASan reports the read), and the selection
// forgets it.
TEST_F(GuideLinesTest, LinesDeletedBehindTheToolLeaveNoSelectionBehind)
{
    start();
    setPanelInt("referenceGuides_density", 0);
    drag(path({{-0.5f, 0.1f, 0}, {0.5f, 0.1f, 0}}), 8);
    ASSERT_EQ(sketch->lines.size(), 1u);
    ASSERT_EQ(tool->getSelectedLines().size(), 1u);
    sketch->clear();
    ASSERT_EQ(manager->activeTool, tool);
    viewport->repaint();
    QApplication::processEvents();
    EXPECT_TRUE(tool->getSelectedLines().empty());
}

TEST_F(GuideLinesTest, MirrorProjectAndCutButtonsEditTheActiveLine)
{
    start(ReferenceShapes::icosphere(1.0f, 4).text());
    setPanelInt("referenceGuides_density", 0);
    window->globalPreferences->setBool("symmetry", true);
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    drag(path({{0.2f, 0.1f, 0.97f}, {0.6f, 0.1f, 0.79f}}), 30);
    ASSERT_GE(sketch->lines.size(), 1u);
    // The release mirrors the new line; the button adds one more mirror
    // image of the active line in its own step.
    const size_t lines = sketch->lines.size();
    LcSketchLine* active = sketch->activeLine;
    ASSERT_NE(active, nullptr);
    const std::vector<LcSketchSample> original = active->samples;
    clickPanel("referenceGuides_mirror");
    ASSERT_EQ(lastStepText(), "Mirror Guide Line");
    ASSERT_EQ(sketch->lines.size(), lines + 1);
    const LcSketchLine* mirrored = sketch->lines.back();
    ASSERT_EQ(mirrored->samples.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_NEAR(mirrored->samples[i].position.x, -original[i].position.x, 1e-4f) << i;
        EXPECT_NEAR(mirrored->samples[i].position.y, original[i].position.y, 1e-4f) << i;
    }
    expectStepRoundTrips(nullptr, "mirror");

    // Project: every sample onto the symmetry plane, then onto the sphere.
    active = sketch->activeLine;
    ASSERT_NE(active, nullptr);
    clickPanel("referenceGuides_projectOnSymmetryPlane");
    ASSERT_EQ(lastStepText(), "Project Line On Symmetry Plane");
    for (const LcSketchSample& s : sketch->activeLine->samples) {
        EXPECT_NEAR(s.position.x, 0.0f, 0.02f);
        EXPECT_NEAR(s.position.length(), 1.0f, 0.01f);
    }
    expectStepRoundTrips(nullptr, "project");

    // Cut: the line is split at the sample picked with the right button.
    // Undo and redo rebuilt the lines: the mirrored one is taken again.
    mirrored = sketch->lines.back();
    const size_t middle = mirrored->samples.size() / 2;
    const QPoint pick = pixelOf(mirrored->samples[middle].position);
    move(pick);
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, pick);
    ASSERT_NE(sketch->activeLine, nullptr);
    ASSERT_GE(sketch->activeLine->activePointIndex, 1);
    auto totalSamples = [this]() {
        size_t n = 0;
        for (const LcSketchLine* l : sketch->lines)
            n += l->samples.size();
        return n;
    };
    const size_t before = sketch->lines.size();
    const size_t samples = totalSamples();
    clickPanel("referenceGuides_cut");
    ASSERT_EQ(lastStepText(), "Cut Guide Line");
    EXPECT_EQ(sketch->lines.size(), before + 1);
    EXPECT_GE(totalSamples(), samples);
    expectStepRoundTrips(nullptr, "cut");
}

TEST_F(GuideLinesTest, ShiftDragSmoothsTheActiveLineUnderTheBrush)
{
    start();
    setPanelInt("referenceGuides_density", 0);
    // A zigzag across the plane.
    std::vector<QPoint> zigzag;
    for (int i = 0; i <= 12; ++i)
        zigzag.push_back(at(-0.6f + 0.1f * float(i), i % 2 ? 0.06f : -0.06f));
    drag(zigzag, 4);
    ASSERT_EQ(sketch->lines.size(), 1u);
    auto roughness = [this]() {
        const auto& s = sketch->lines[0]->samples;
        double sum = 0.0;
        for (size_t i = 1; i + 1 < s.size(); ++i)
            sum += (s[i - 1].position + s[i + 1].position - s[i].position * 2.0f).squaredLength();
        return sum;
    };
    const double rough = roughness();
    const int before = steps();
    // Shift held from the press: the brush smooths instead of drawing.
    setHeldModifiers(Qt::ShiftModifier);
    userMove(at(-0.5f, 0.0f), Qt::NoButton, Qt::ShiftModifier);
    userPress(at(-0.5f, 0.0f), Qt::LeftButton, Qt::ShiftModifier);
    for (int pass = 0; pass < 3; ++pass)
        for (float x = -0.5f; x <= 0.5f; x += 0.05f)
            userMove(at(x, 0.0f), Qt::LeftButton, Qt::ShiftModifier);
    userRelease(at(0.5f, 0.0f), Qt::LeftButton, Qt::ShiftModifier);
    setHeldModifiers(Qt::NoModifier);
    ASSERT_EQ(sketch->lines.size(), 1u) << "no new line";
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(lastStepText(), "Edit Guide Line");
    EXPECT_LT(roughness(), rough * 0.5);
    for (const LcSketchSample& s : sketch->lines[0]->samples)
        EXPECT_NEAR(s.position.z, 0.0f, 1e-4f) << "still on the plane";
    expectStepRoundTrips(nullptr, "smoothed");
}

TEST_F(GuideLinesTest, SpacingAtDensity100OnTheSphere)
{
    start(ReferenceShapes::icosphere(1.0f, 4).text());
    setPanelInt("referenceGuides_density", 100);
    const float spacing = tool->getPointSpacing();
    EXPECT_NEAR(spacing, 0.008f, 1e-5f);
    // Moves of about half a spacing each: a sample every second or third move.
    drag(path({{-0.4f, 0.1f, 0.91f}, {0.4f, 0.0f, 0.92f}}), 200);
    ASSERT_EQ(sketch->lines.size(), 1u);
    const auto& s = line(0)->samples;
    ASSERT_GE(s.size(), 40u);
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        const float d = s[i].position.distanceTo(s[i - 1].position);
        EXPECT_GT(d, spacing) << i;
        EXPECT_LT(d, 2.5f * spacing) << i;
        EXPECT_NEAR(s[i].position.length(), 1.0f, 0.01f) << i;
    }
}

TEST_F(GuideLinesTest, SectionStrokeInvertsThePixelsUnderIt)
{
    start();
    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    // Off the plane, below it: the press starts a section stroke.
    const QPoint from = at(-0.6f, -1.25f), to = at(0.6f, -1.25f);
    ASSERT_TRUE(viewport->rect().contains(from) && viewport->rect().contains(to));
    settle();
    const QImage plain = gl->grabFramebuffer();
    move(from);
    press(from);
    for (int i = 1; i <= 8; ++i)
        move(from + (to - from) * i / 8, Qt::LeftButton);
    ASSERT_EQ(tool->getSectionState(), 1);
    settle();
    const QImage stroked = gl->grabFramebuffer();
    const qreal ratio = stroked.width() / qreal(viewport->width());
    int inverted = 0;
    for (float t : {0.25f, 0.5f, 0.75f}) {
        const QPoint p = from + (to - from) * t;
        bool found = false;
        // The one-pixel line may fall a pixel beside the rounded place.
        for (int dy = -2; dy <= 2 && !found; ++dy) {
            const int x = int(p.x() * ratio), y = int((p.y() + dy) * ratio);
            const QColor a = plain.pixelColor(x, y);
            const QColor b = stroked.pixelColor(x, y);
            found = std::abs(b.red() - (255 - a.red())) < 24 && std::abs(b.green() - (255 - a.green())) < 24 &&
                    std::abs(b.blue() - (255 - a.blue())) < 24;
        }
        inverted += found;
    }
    EXPECT_EQ(inverted, 3);
    // Beside the stroke nothing changed.
    const QPoint aside = from + (to - from) / 2 + QPoint(0, -30);
    EXPECT_EQ(plain.pixelColor(int(aside.x() * ratio), int(aside.y() * ratio)),
              stroked.pixelColor(int(aside.x() * ratio), int(aside.y() * ratio)));
    release(to);
}

// The real-scan scenario: glmark2-data's bunny as the reference.
TEST_F(GuideLinesTest, StrokeOnTheScannedBunnyStaysOnItsSurface)
{
    const QString bunny = QStringLiteral("/usr/share/glmark2/models/bunny.obj");
    QFile file(bunny);
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "glmark2-data's bunny is not installed";
    start(file.readAll().toStdString());
    LcReferenceMesh* reference = scene->activeReferenceMesh;
    ASSERT_NE(reference, nullptr);
    ASSERT_GT(reference->vertexCount, 1000u);
    Point3 low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    for (uint32_t v = 0; v < reference->vertexCount; ++v) {
        const float* p = &reference->positions[3 * size_t(v)];
        low.set(std::min(low.x, p[0]), std::min(low.y, p[1]), std::min(low.z, p[2]));
        high.set(std::max(high.x, p[0]), std::max(high.y, p[1]), std::max(high.z, p[2]));
    }
    const Point3 centre = (low + high) * 0.5f, size = high - low;
    // Across the middle of the body as the front view shows it.
    const QPoint from = pixelOf(Point3(centre.x - 0.25f * size.x, centre.y, high.z));
    const QPoint to = pixelOf(Point3(centre.x + 0.25f * size.x, centre.y, high.z));
    move(from);
    ASSERT_TRUE(scene->overReferenceMesh) << "the stroke starts on the bunny";
    drag({from, to}, 40);
    ASSERT_EQ(sketch->lines.size(), 1u);
    const LcSketchLine* stroke = line(0);
    ASSERT_GE(stroke->samples.size(), 10u);
    const float diagonal = size.length();
    for (const LcSketchSample& s : stroke->samples) {
        Point3 closest, normal;
        int mesh = -1;
        uint32_t triangle = 0;
        ASSERT_TRUE(scene->closestPointOnReferenceMeshes(s.position, closest, normal, mesh, triangle, true, -1,
                                                         -1.0f));
        EXPECT_LT(closest.distanceTo(s.position), 1e-3f * diagonal);
        EXPECT_NEAR(s.normal.length(), 1.0f, 1e-3f);
    }
    EXPECT_EQ(lastStepText(), "Edit Guide Line");
    expectStepRoundTrips(nullptr, "bunny");
}
