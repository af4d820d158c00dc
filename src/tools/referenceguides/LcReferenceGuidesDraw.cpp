// Drawing of the Guide Lines tool: the guide lines and the tool's feedback in
// pass 5 (scene space), the brush and the section stroke in pass 6 (window
// space). Every pass saves and restores all GL attributes it touches.
#include "tools/referenceguides/LcReferenceGuides.h"

#include "common/LcGLDraw.h"
#include "framework/LcInterfaceServices.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"

#include <algorithm>

namespace {

// Compares pointers only and walks the whole list, which suits a selection of few lines.
bool contains(const std::vector<LcSketchLine*>& list, const LcSketchLine* line)
{
    return std::find(list.begin(), list.end(), line) != list.end();
}

}  // namespace

// Lines whose type is not 0 are drawn at double width, so a width of 3 becomes 6.
float LcReferenceGuides::lineWidthOf(const LcSketchLine* line, float width) const
{
    return line->type != 0 ? width * 2.0f : width;
}

void LcReferenceGuides::draw(int pass)
{
    // The tool takes part in the scene pass and the window pass only. While it is inactive it
    // still draws if always-show is on, but then without markers and overlays.
    if ((pass != 5 && pass != 6) || !sketch || !scene || (!active && !alwaysShow))
        return;
    if (!prepareGL())
        return;
    // Must come before any drawing, because the selected lines are read through their pointers
    // below and the sketch may have changed since the last pointer event.
    forgetRemovedLines();
    if (pass == 5) {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        scene->bindShaderProgram(QStringLiteral("alpha"));
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
        // Every fragment passes the depth test, so guide lines behind the surface stay visible and
        // whatever is drawn later lies on top. The order of the drawing calls therefore decides
        // what covers what.
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        drawLines(active);
        // The markers set plain GL colours and are drawn without the shader that the lines use.
        scene->releaseShaderProgram();
        if (active)
            drawMarkers();
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_LINE_SMOOTH);
        glPopAttrib();
    } else {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
        drawWindowOverlays();
        glPopAttrib();
    }
}

void LcReferenceGuides::drawLines(bool toolActive)
{
    if (!toolActive) {
        // Always-show: the strips only, in one colour.
        setGlColor4(linesColorNotActive);
        // Two rounds over the lines, the unselected ones first, so that selected strips end up on
        // top.
        for (int selected = 0; selected < 2; ++selected)
            for (const LcSketchLine* line : sketch->lines) {
                if (contains(selectedLines, line) != bool(selected))
                    continue;
                glLineWidth(lineWidthOf(line, selected ? selectedLineWidth : lineWidth));
                line->draw(true);
            }
        return;
    }
    glPointSize(pointSize);
    glLineWidth(lineWidth);
    setGlColor4(linesColor);
    for (const LcSketchLine* line : sketch->lines) {
        if (contains(selectedLines, line))
            continue;
        glLineWidth(lineWidthOf(line, lineWidth));
        line->draw(true);
    }
    // The points get a loop of their own after all the unselected strips; drawn together with its
    // line, a point could be covered by the strip of a later line.
    setGlColor4(pointsColor);
    for (const LcSketchLine* line : sketch->lines)
        if (!contains(selectedLines, line))
            line->draw(false);

    glPointSize(pointSize * 2.0f);
    setGlColor4(pointsColor);
    glBegin(GL_POINTS);
    // Marks the remembered sample of lines that are not active, at twice the normal point size.
    // The index is checked against the current sample count, since the line may have become
    // shorter since it was stored.
    for (const LcSketchLine* line : sketch->lines)
        if (!line->active && line->activePointIndex >= 0 &&
            line->activePointIndex < int(line->samples.size())) {
            const LcSketchSample& s = line->samples[size_t(line->activePointIndex)];
            glNormalPoint(s.normal);
            glVertexPoint(s.position);
        }
    glEnd();

    glPointSize(selectedPointSize);
    for (const LcSketchLine* line : selectedLines) {
        setGlColor4(selectedLinesColor);
        glLineWidth(lineWidthOf(line, selectedLineWidth));
        line->draw(true);
        setGlColor4(selectedPointsColor);
        line->draw(false);
    }

    // The line that a release would weld to or intersect with is drawn over the others at twice
    // the selected width, 6 for a width of 3.
    if ((mode == ModeWeld || mode == ModeIntersect) && weldTarget >= 0 &&
        weldTarget < int(sketch->lines.size())) {
        setGlColor4(targetColor);
        glLineWidth(selectedLineWidth * 2.0f);
        sketch->lines[size_t(weldTarget)]->draw(true);
    }

    glPointSize(selectedEndsPointSize);
    // OpenGL does not allow a change of point size between glBegin and glEnd, so end points and
    // picked samples share one size and differ by colour. The picked samples come last and cover
    // an end point at the same place.
    glBegin(GL_POINTS);
    for (const LcSketchLine* line : selectedLines) {
        // A closed line has no free ends to mark, and front and back must not be called on an
        // empty list.
        if (line->closed || line->samples.empty())
            continue;
        setGlColor4(selectedPointsColor);
        glVertexPoint(line->samples.front().position);
        glVertexPoint(line->samples.back().position);
    }
    for (const LcSketchLine* line : selectedLines)
        if (line->activePointIndex >= 0 && line->activePointIndex < int(line->samples.size())) {
            setGlColor4(targetColor);
            glVertexPoint(line->samples[size_t(line->activePointIndex)].position);
        }
    glEnd();
}

void LcReferenceGuides::drawMarkers()
{
    if (drawing && !shiftAtPress && pointSpacing > 0.0f) {
        // The rubber band fades in until the next sample is due.
        setGlColor4(selectedLinesColor, std::min(1.0f, distanceFromLastPoint / pointSpacing));
        glBegin(GL_LINES);
        glVertexPoint(lastPoint);
        glVertexPoint(cursorHit);
        glEnd();
    }
    glDepthFunc(GL_ALWAYS);
    glPointSize(highlightPointSize);
    glLineWidth(highlightLineWidth);
    glBegin(GL_POINTS);
    // Looks up a sample by indices stored at the last mouse move. The sketch can change before the
    // next frame, so both are checked, and a miss returns false and leaves the output alone.
    auto sampleOf = [this](int line, int sample, Point3& out) {
        if (line < 0 || line >= int(sketch->lines.size()))
            return false;
        const LcSketchLine* l = sketch->lines[size_t(line)];
        if (sample < 0 || sample >= int(l->samples.size()))
            return false;
        out = l->samples[size_t(sample)].position;
        return true;
    };
    Point3 at;
    if (drawing && shiftAtPress && shiftFound && sampleOf(shiftLine, shiftSample, at)) {
        glColor3f(0.0f, 1.0f, 0.0f);
        glVertexPoint(at);
    }
    if (vertexSnapFound) {
        glColor3f(1.0f, 0.0f, 0.0f);
        glVertexPoint(vertexSnapPosition);
    }
    if (lineSnapFound) {
        if (mode == ModeNormal && sampleOf(snapLine, snapSample, at)) {
            glColor3f(1.0f, 0.0f, 0.0f);
            glVertexPoint(at);
        } else if (mode == ModeWeld && weldTarget >= 0 && sampleOf(weldTarget, snapSample, at)) {
            glColor3f(1.0f, 0.0f, 0.0f);
            glVertexPoint(at);
        }
    }
    if (mode == ModeIntersect && crossingFound) {
        // The near points on the two lines are red and the crossing that would be inserted is
        // green.
        glColor3f(1.0f, 0.0f, 0.0f);
        glVertexPoint(crossingNearA);
        glVertexPoint(crossingNearB);
        glColor3f(0.0f, 1.0f, 0.0f);
        glVertexPoint(crossingPoint);
    }
    glEnd();
    // Shows the two segments that cross, green on the active line and blue on the target. They
    // need a block of their own, because the one above draws points.
    if (mode == ModeIntersect && crossingFound && sketch->activeLine) {
        Point3 a0, a1, b0, b1;
        const int active = sketch->activeLineIndex();
        glBegin(GL_LINES);
        if (sampleOf(active, crossingA0, a0) && sampleOf(active, crossingA1, a1)) {
            glColor3f(0.0f, 1.0f, 0.0f);
            glVertexPoint(a0);
            glVertexPoint(a1);
        }
        if (sampleOf(weldTarget, crossingB0, b0) && sampleOf(weldTarget, crossingB1, b1)) {
            glColor3f(0.0f, 0.0f, 1.0f);
            glVertexPoint(b0);
            glVertexPoint(b1);
        }
        glEnd();
    }
}

void LcReferenceGuides::drawWindowOverlays()
{
    // Always-show lets the drawing get this far with the tool inactive, when there is no gesture
    // to show.
    if (!active)
        return;
    if (brushShown && scene->overReferenceMesh) {
        glLineWidth(1.0f);
        glDisable(GL_LIGHTING);
        scene->releaseShaderProgram();
        // Red tells that the brush has a hit, a faint grey that it has none.
        if (brush->hasHit())
            glColor4f(1.0f, 0.0f, 0.0f, 0.8f);
        else
            glColor4f(0.7f, 0.7f, 0.7f, 0.4f);
        brush->draw();
    }
    if (sectionState == 1) {
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glDepthFunc(GL_ALWAYS);
        glLineWidth(1.0f);
        scene->releaseShaderProgram();
        // Drawn inverting what lies under it, so it shows on any background.
        glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
        // With white as the source colour, this blending gives one minus what is already there: a
        // background value of 0.2 becomes 0.8. The normal blend function is set again afterwards.
        glColor3f(1.0f, 1.0f, 1.0f);
        glBegin(GL_LINES);
        glVertex2f(pressWindow[0], pressWindow[1]);
        glVertex2f(currentWindow[0], currentWindow[1]);
        glEnd();
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
}
