// Drawing of the Draw tool: its lines, the preview results of the build
// and the highlights in pass 5 (scene space), the brush and the section
// drag in pass 6 (window space). Every pass saves and restores all GL
// attributes it touches.
#include "tools/draw/LcDraw.h"

#include "common/LcGLDraw.h"
#include "framework/LcProperties.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "sketch/LcSketchOld.h"

#include <algorithm>

namespace {

// The line's "type" without adding one: a line without it is a plain line.
int lineTypeOf(const LcSketchLine* line)
{
    return hasProperty(line, QStringLiteral("type")) ? line->getInt("type") : 0;
}

Point3 rgb(const QColor& c)
{
    return Point3(float(c.redF()), float(c.greenF()), float(c.blueF()));
}

}  // namespace

void LcDraw::setColor(const QColor& color, float alpha)
{
    setGlColor4(color, alpha);
}

// The preview recorders and the lines are read here while the tool is idle only: during a build,
// or while the mesh has a busy feature, both passes draw nothing.
void LcDraw::draw(int pass)
{
    LcMesh* mesh = getWorkMesh();
    if ((pass != 5 && pass != 6) || !scene || !mesh || building || mesh->hasBusyFeature())
        return;
    if (!prepareGL())
        return;
    // The push comes after the last early return, so each push meets its pop and the attribute
    // stack stays balanced.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    if (pass == 6)
        drawWindowPass();
    else
        drawScenePass();
    glPopAttrib();
}

// Draws the feedback that follows the cursor in window coordinates: the brush while brushShown is
// set, and the rubber line of a section drag from sectionStart to cursorWindow. Both values come
// from the last mouse move or press.
void LcDraw::drawWindowPass()
{
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    if (brushShown) {
        glLineWidth(1.0f);
        glDisable(GL_LIGHTING);
        scene->releaseShaderProgram();
        // Red tells the user that the brush has a hit; without one it is a faint grey.
        if (brush->hasHit())
            glColor4f(1.0f, 0.0f, 0.0f, 0.8f);
        else
            glColor4f(0.7f, 0.7f, 0.7f, 0.4f);
        brush->draw();
    }
    // State 1 lasts from a left press off the reference mesh until the release, so the rubber line
    // exists during the drag only.
    if (sectionState == 1) {
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glDepthFunc(GL_ALWAYS);
        glLineWidth(1.0f);
        scene->releaseShaderProgram();
        // With white as the source colour this factor pair writes one minus the colour already
        // there, so a background of 0.2 becomes 0.8. The line therefore stays visible on both dark
        // and light areas.
        glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
        glColor3f(1.0f, 1.0f, 1.0f);
        glBegin(GL_LINES);
        glVertex2f(sectionStart[0], sectionStart[1]);
        glVertex2f(cursorWindow[0], cursorWindow[1]);
        glEnd();
        // Back to ordinary alpha blending, so nothing drawn later in this pass inverts the
        // background.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
}

// Depth testing is set to pass always, so the order of the calls decides what lies on top:
// previews and lines come first, then selected ends, and the snap and hover highlights last.
void LcDraw::drawScenePass()
{
    scene->bindShaderProgram(QStringLiteral("alpha"));
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthFunc(GL_ALWAYS);
    glPointSize(10.0f);
    glColor3f(1.0f, 0.0f, 0.0f);
    // A sweep preview: each ring closed onto its first sample.
    const LcSketchOld* rings = recorders[ResampledRings];
    for (int r = 0; r < rings->strokeCount(); ++r) {
        const LcSketchOldStroke* ring = rings->getStroke(r);
        if (ring->samples.empty())
            continue;
        glBegin(GL_LINE_STRIP);
        for (const LcSketchOldSample& s : ring->samples) {
            glNormalPoint(s.normal);
            glVertexPoint(s.position);
        }
        glNormalPoint(ring->samples.front().normal);
        glVertexPoint(ring->samples.front().position);
        glEnd();
    }
    drawLines();
    glPointSize(2.0f * pointSize);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_POINTS);
    // An activePointIndex of -1 means that no sample is picked. The upper bound matters too,
    // because samples can be removed after the index was stored.
    for (const LcSketchLine* line : sketch->lines)
        if (line->activePointIndex >= 0 && line->activePointIndex < int(line->samples.size())) {
            glNormalPoint(line->samples[size_t(line->activePointIndex)].normal);
            glVertexPoint(line->samples[size_t(line->activePointIndex)].position);
        }
    glEnd();
    // A crossing preview.
    const LcSketchOld* crossings = recorders[PlainCrossings];
    glColor3f(1.0f, 0.0f, 0.0f);
    glPointSize(10.0f);
    glBegin(GL_POINTS);
    for (int i = 0; i < crossings->strokeCount(); ++i)
        for (const LcSketchOldSample& s : crossings->getStroke(i)->samples) {
            glNormalPoint(s.normal);
            glVertexPoint(s.position);
        }
    glEnd();
    // mouseMoved resets targetLine to -1 on each move and sets it again only when the line under
    // the cursor qualifies, so the highlight shows what a release would act on.
    if ((mode == ModeWeld || mode == ModeIntersect) && lineAt(targetLine)) {
        setColor(targetColor);
        glLineWidth(2.0f * selectedLineWidth);
        lineAt(targetLine)->draw(true);
    }
    setColor(selectedPointsColor);
    glPointSize(selectedEndsPointSize);
    glBegin(GL_POINTS);
    for (const LcSketchLine* line : selectedLines) {
        // A closed line has no free ends to mark, and front() and back() need at least one sample.
        if (line->closed || line->samples.empty())
            continue;
        glNormalPoint(line->samples.front().normal);
        glVertexPoint(line->samples.front().position);
        glNormalPoint(line->samples.back().normal);
        glVertexPoint(line->samples.back().position);
    }
    glEnd();
    // The highlights below use plain fixed colours, so the shader program has to be released
    // before them.
    scene->releaseShaderProgram();

    if (drawing) {
        if (brushStroke) {
            LcSketchLine* line = brushFound ? lineAt(brushLine) : nullptr;
            if (line && brushPoint >= 0 && brushPoint < int(line->samples.size())) {
                glDepthFunc(GL_ALWAYS);
                glColor3f(0.0f, 1.0f, 0.0f);
                glPointSize(highlightPointSize);
                glLineWidth(highlightLineWidth);
                glBegin(GL_POINTS);
                glVertexPoint(line->samples[size_t(brushPoint)].position);
                glEnd();
            }
        } else {
            // The pending segment grows more opaque as the next sample comes due: with a
            // pointSpacing of 2 and a distance of 0.5 its alpha is 0.25. A spacing of zero would
            // divide by zero, so it gets full alpha.
            setColor(selectedLinesColor, pointSpacing > 0.0f ? distanceSinceLast / pointSpacing : 1.0f);
            glBegin(GL_LINES);
            glVertexPoint(lastPoint);
            glVertexPoint(cursorPoint);
            glEnd();
        }
    }
    glDepthFunc(GL_ALWAYS);
    glPointSize(highlightPointSize);
    glLineWidth(highlightLineWidth);
    if (vertexSnap) {
        glColor3f(1.0f, 0.0f, 0.0f);
        glBegin(GL_POINTS);
        glVertexPoint(snapPosition);
        glEnd();
    }
    if (nearFound) {
        LcSketchLine* target = lineAt(targetLine);
        LcSketchLine* near = lineAt(nearLine);
        // Here nearPoint can index the target, because mouseMoved copies nearLine into targetLine
        // when it accepts a weld.
        if (mode == ModeWeld && target) {
            if (nearPoint >= 0 && nearPoint < int(target->samples.size())) {
                glColor3f(1.0f, 0.0f, 0.0f);
                glBegin(GL_POINTS);
                glVertexPoint(target->samples[size_t(nearPoint)].position);
                glEnd();
            }
        } else if (mode == ModeIntersect && crossing && target && sketch->activeLine) {
            // One batch holds three points: the two near places in red, then the crossing itself
            // in green, since the colour may change between vertices.
            glColor3f(1.0f, 0.0f, 0.0f);
            glBegin(GL_POINTS);
            glVertexPoint(crossingNearA);
            glVertexPoint(crossingNearB);
            glColor3f(0.0f, 1.0f, 0.0f);
            glVertexPoint(crossingPoint);
            glEnd();
            // Both indices are checked before glBegin, so a segment that no longer fits its line
            // is skipped as a whole.
            auto segment = [this](const LcSketchLine* line, int a, int b) {
                if (a < 0 || b < 0 || a >= int(line->samples.size()) || b >= int(line->samples.size()))
                    return;
                glBegin(GL_LINES);
                glVertexPoint(line->samples[size_t(a)].position);
                glVertexPoint(line->samples[size_t(b)].position);
                glEnd();
            };
            glColor3f(0.0f, 1.0f, 0.0f);
            // The A indices belong to the active line and the B indices to the target; swapping
            // them would draw segments of the wrong line.
            segment(sketch->activeLine, crossingA0, crossingA1);
            glColor3f(0.0f, 0.0f, 1.0f);
            segment(target, crossingB0, crossingB1);
        } else if (mode == ModeDraw && near && nearPoint >= 0 &&
                   nearPoint < int(near->samples.size())) {
            glColor3f(1.0f, 0.0f, 0.0f);
            glBegin(GL_POINTS);
            glVertexPoint(near->samples[size_t(nearPoint)].position);
            glEnd();
        }
    }
    // hoverMove looks for a hovered line only when no near sample was found, so a snap point takes
    // precedence over the line highlight.
    if (hoveredFound && lineAt(hoveredLine)) {
        glLineWidth(lineWidth);
        setColor(scene->highlightColor);
        lineAt(hoveredLine)->draw(true);
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
}

void LcDraw::drawLines()
{
    for (const LcSketchLine* line : sketch->lines) {
        const int type = lineTypeOf(line);
        // A type outside the known range is not drawn at all, rather than falling back to a plain
        // line.
        if (type < PlainLine || type > SweepLine)
            continue;
        // The active line uses the selection colour and sizes whatever its type, so its own type
        // colour or gradient does not show while it is active.
        if (line == sketch->activeLine) {
            glPointSize(selectedPointSize);
            glLineWidth(selectedLineWidth);
            setColor(selectedLinesColor);
            line->draw(true);
            if (type != LoftLine) {
                setColor(pointsColor);
                line->drawResampledPoints();
            }
            continue;
        }
        glPointSize(pointSize + 1.0f);
        glLineWidth(lineWidth);
        if (type == PlainLine) {
            line->drawGradient(rgb(gradientColor1), rgb(gradientColor2), true);
        } else {
            setColor(type == LoftLine ? loftColor : sweepColor);
            line->draw(true);
        }
        // Loft lines show no resampled points, here as in the active branch above.
        if (type != LoftLine) {
            setColor(pointsColor);
            line->drawResampledPoints();
        }
    }
}
