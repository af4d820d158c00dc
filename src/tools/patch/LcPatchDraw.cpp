// Drawing of the Patch tool: the network, its patches and the feedback in
// pass 5 (scene space), the brush, the straight drag and the debug labels in
// pass 6 (window space). Every pass pushes and pops all GL attributes.
#include "tools/patch/LcPatch.h"

#include "common/LcGLDraw.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "ui/LcBitmapFont.h"

#include <QByteArray>

namespace {

// Emits one sample between glBegin and glEnd. The normal goes first because glVertex takes the
// normal that is current when it is called.
void point(const LcSketchSample& s)
{
    glNormalPoint(s.normal);
    glVertexPoint(s.position);
}

}  // namespace

// Compares the attribute stack with the depth that draw() read before its push, so a push or pop
// left unmatched in any helper shows up here. glGetError hands out errors recorded since it was
// last read, so a logged code can also stem from GL calls made before this pass.
void LcPatch::checkGl(const char* where, int startDepth)
{
    GLint depth = 0;
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR || depth != startDepth)
        lcLogStatement(interface) << "Warning:" << "Patch draw" << where << "GL error" << int(error)
                                  << "attribute stack" << int(depth);
}

// Sets colour and width for the next line->draw(). A line that belongs to at least one polygon is
// one unit wider than a free one: 3 instead of 2 with the initial guidesLineWidth.
void LcPatch::applyLineStyle(const LcSketchLine* line)
{
    if (line->divisions.isGeometry) {
        glColor3f(1, 0, 0);
        return;
    }
    setGlColor4(guideLinesColor);
    glLineWidth(line->polygonIds.empty() ? guidesLineWidth : guidesLineWidth + 1.0f);
}

// Every early return stands before glPushAttrib, so a skipped pass leaves the stack balanced; a
// new condition belongs up there too. An active tool without a work mesh still draws, and a busy
// mesh feature hides the network. An inactive tool draws only with alwaysShow.
void LcPatch::draw(int pass)
{
    if ((pass != 5 && pass != 6) || !sketch || !scene)
        return;
    if (active) {
        LcMesh* m = workMesh();
        if (m && m->hasBusyFeature())
            return;
    } else if (!alwaysShow) {
        return;
    }
    if (!prepareGL())
        return;
    GLint startDepth = 0;
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &startDepth);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    if (pass == 6)
        drawOverlay();
    else if (active)
        drawActive();
    else
        drawInactive();
    // The bound program is not part of what glPushAttrib saves, so it has to be released by hand;
    // glPopAttrib alone would leave it in force for whatever draws next.
    scene->releaseShaderProgram();
    glPopAttrib();
    checkGl(pass == 5 ? "pass 5" : "pass 6", int(startDepth));
}

void LcPatch::drawOverlay()
{
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    if (brushShown) {
        glLineWidth(1);
        glDisable(GL_LIGHTING);
        // Program 0 selects the fixed pipeline, where glColor gives the colour directly. Each
        // block of this method does this for itself, because any of them may be the only one that
        // runs.
        glUseProgram(0);
        if (brush->hasHit())
            glColor4f(1, 0, 0, 0.8f);
        else
            glColor4f(0.7f, 0.7f, 0.7f, 0.4f);
        brush->draw();
    }
    if (straightState == 1) {
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glDepthFunc(GL_ALWAYS);
        glLineWidth(1);
        glUseProgram(0);
        // With white as the source these factors give 1 minus the colour already there, so the
        // drag line contrasts with most backgrounds: a pixel of (0.8, 0.2, 0) becomes (0.2, 0.8,
        // 1). The usual alpha blending is put back after the line.
        glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
        glColor3f(1, 1, 1);
        glBegin(GL_LINES);
        glVertex2f(straightStartWindow[0], straightStartWindow[1]);
        glVertex2f(straightCurrentWindow[0], straightCurrentWindow[1]);
        glEnd();
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // The labels only read the window slots; drawActive() fills them in pass 5. Nothing is
    // projected here, so a slot holds the position from the last active pass. A font base of 0
    // means there are no glyphs to draw with.
    if (!quiet && bitmapFontBase() != 0) {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glUseProgram(0);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glDepthFunc(GL_ALWAYS);
        const float height = float(scene->flipY(0));
        auto label = [&](const WindowSlot& slot, const QString& text) {
            if (!slot.valid)
                return;
            const QByteArray bytes = text.toLatin1();
            // Shifts the text 10 to the right and turns y around. With flipY(0) at 600, a slot at
            // (200, 150) puts its label at (210, 440).
            drawBitmapText(bytes.constData(), slot.window.x + 10.0f, height - slot.window.y - 10.0f);
        };
        glColor3f(1, 0, 0);
        for (size_t i = 0; i < lineWindows.size(); ++i)
            label(lineWindows[i], QStringLiteral("%1 %2").arg(lineWindows[i].id).arg(i));
        glColor3f(0, 0, 1);
        for (const WindowSlot& slot : vertexWindows)
            label(slot, QString::number(slot.id));
        glColor3f(1, 1, 0);
        for (const WindowSlot& slot : polygonWindows)
            label(slot, QString::number(slot.id));
        glPopAttrib();
    }
}

void LcPatch::drawActive()
{
    // Window positions for the hover test and the labels (y from the top).
    auto project = [&](uint32_t id, const Point3& p) {
        WindowSlot slot;
        slot.id = id;
        scene->projectToScreen(slot.window, p, false, false);
        // A negative depth leaves the slot invalid, and the label code then skips it.
        slot.valid = slot.window.z >= 0.0f;
        return slot;
    };
    // The slots are rebuilt on each active pass, one per element and in sketch order. A line
    // without samples gets an invalid slot rather than none, so that index i in lineWindows stays
    // index i in sketch->lines, which is the number the debug label prints.
    lineWindows.clear();
    vertexWindows.clear();
    polygonWindows.clear();
    for (const LcSketchLine* line : sketch->lines)
        lineWindows.push_back(line->samples.empty() ? WindowSlot{line->id, Point3(), false}
                                                    : project(line->id, line->getMiddlePoint()));
    for (const LcSketchVertex& v : sketch->vertices)
        vertexWindows.push_back(project(v.id, v.position));
    for (const LcSketchPolygon& p : sketch->polygons)
        polygonWindows.push_back(project(p.id, p.center));

    // The state set from here on also serves drawInactive(), which sets up its own only while the
    // tool is inactive. With GL_ALWAYS as the depth test, later drawing covers earlier drawing, so
    // the order of the blocks below decides what stays visible.
    scene->bindShaderProgram(QStringLiteral("alpha"));
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPointSize(guidesPointSize);
    glLineWidth(guidesLineWidth);
    glDepthFunc(GL_ALWAYS);
    setGlColor4(workMeshColor);
    // selectedLine may point to a line that has left the sketch, so it is read only after
    // liveSelectedLine() confirms it. 0 stands for no selection. The selected line is left out of
    // the first loop and drawn later, over the others.
    const uint32_t selectedId = liveSelectedLine() ? selectedLine->id : 0;
    for (const LcSketchLine* line : sketch->lines) {
        if (line->id == selectedId)
            continue;
        applyLineStyle(line);
        line->draw(true);
    }
    // Marks the current point of the lines other than the active one. The index is checked against
    // the samples, so -1 or an index past the end draws nothing.
    glPointSize(2.0f * guidesPointSize);
    glColor3f(1, 1, 1);
    glBegin(GL_POINTS);
    for (const LcSketchLine* line : sketch->lines)
        if (line != sketch->activeLine && line->activePointIndex >= 0 &&
            line->activePointIndex < int(line->samples.size()))
            point(line->samples[size_t(line->activePointIndex)]);
    glEnd();
    glPointSize(guidesSelectedPointSize);
    glLineWidth(guidesSelectedLineWidth);
    setGlColor4(selectedGuideLinesColor);
    for (const LcSketchLine* line : sketch->lines)
        if (line->id == selectedId) {
            // With the initial widths this is 6 for a line of nonzero type and 2 for type 0.
            glLineWidth(line->type != 0 ? 2.0f * guidesSelectedLineWidth : guidesLineWidth);
            line->draw(true);
        }
    if (editMode != 0 && lineAt(targetLine)) {
        setGlColor4(guideSelectedPointsColor);
        glLineWidth(2.0f * guidesSelectedLineWidth);
        lineAt(targetLine)->draw(true);
    }
    setGlColor4(selectedGuidePointsColor);
    glPointSize(guidesSelectedEndsPointSize);
    glBegin(GL_POINTS);
    // A closed line has no ends to mark, and a line of one sample gets one mark instead of two on
    // the same spot.
    for (const LcSketchLine* line : sketch->lines) {
        if (line->closed || line->samples.empty())
            continue;
        point(line->samples.front());
        if (line->samples.size() > 1)
            point(line->samples.back());
    }
    glEnd();
    // The loft line is kept by id and looked up on each pass, so an id whose line is gone simply
    // draws nothing. The factor 2.1 makes it slightly wider than the selected and target lines at
    // 2.0, so it shows beyond their edges when it is the same line.
    if (loft && loftLineId) {
        if (const LcSketchLine* line = sketch->findLineById(loftLineId)) {
            glLineWidth(2.1f * guidesSelectedLineWidth);
            setGlColor4(loftGuideLinesColor);
            line->draw(true);
        }
    }
    // Comes after the lines and before the feedback, so the highlights below lie over the fills
    // and centres. It sets point sizes and a line width of its own, so feedback that needs
    // particular sizes must set them again.
    drawInactive();

    // Feedback.
    if (leftHeld && shiftAtPress && lineMode == 0 && shiftTargetFound && lineAt(shiftTargetLine) &&
        shiftTargetPoint >= 0 && shiftTargetPoint < int(lineAt(shiftTargetLine)->samples.size())) {
        glDepthFunc(GL_ALWAYS);
        glColor3f(0, 1, 0);
        glPointSize(highlightPointSize);
        glLineWidth(highlightLineWidth);
        glBegin(GL_POINTS);
        point(lineAt(shiftTargetLine)->samples[size_t(shiftTargetPoint)]);
        glEnd();
    } else if (leftHeld && !shiftAtPress && lineMode == 0 && spacing > 0.0f) {
        // The line from the last added point to the cursor grows stronger as the next point comes
        // due: a gap of 0.004 with a spacing of 0.01 gives 0.4, and any gap of 0.01 or more gives
        // 1. The test for a positive spacing above keeps this division valid.
        setGlColor4(selectedGuideLinesColor, std::min(1.0f, strokeGap / spacing));
        glBegin(GL_LINES);
        glVertexPoint(lastAddedPoint);
        glVertexPoint(cursorPoint);
        glEnd();
    }
    if (borderVertexFound) {
        glDepthFunc(GL_ALWAYS);
        glColor3f(1, 0, 0);
        glPointSize(highlightPointSize);
        glLineWidth(highlightLineWidth);
        glBegin(GL_POINTS);
        glNormalPoint(borderVertexNormal);
        // The lift along the normal is the same view length that createGeometry() uses as its weld
        // tolerance, converted to scene units.
        glVertexPoint(borderVertexPosition + borderVertexNormal * scene->viewToSceneLength(0.0001f, true));
        glEnd();
    }
    if (highlightFound) {
        glDepthFunc(GL_ALWAYS);
        glPointSize(highlightPointSize);
        glLineWidth(highlightLineWidth);
        // highlightPoint counts in the samples of highlightLine in mode 0 and of targetLine in the
        // other modes. Choosing the wrong line would mark an unrelated sample or run past the end,
        // hence the range check that follows.
        const LcSketchLine* highlighted = editMode == 0 ? lineAt(highlightLine) : lineAt(targetLine);
        const bool validPoint = highlighted && highlightPoint >= 0 && highlightPoint < int(highlighted->samples.size());
        if (editMode == 1 && validPoint) {
            setGlColor3(scene->highlightColor);
            glBegin(GL_POINTS);
            point(highlighted->samples[size_t(highlightPoint)]);
            glEnd();
        } else if (editMode == 2 && crossingFound && highlighted && sketch->activeLine) {
            // Mode 2 does not use highlightPoint. It marks the nearest places on both lines in the
            // highlight colour and the crossing itself in green, then the segment of each line
            // that takes part.
            setGlColor3(scene->highlightColor);
            glBegin(GL_POINTS);
            glVertexPoint(crossingOnActive);
            glVertexPoint(crossingOnTarget);
            glColor3f(0, 1, 0);
            glVertexPoint(crossingPoint);
            glEnd();
            // The two ends are sample indices stored earlier, so both are checked against the line
            // as it is now: with 5 samples, ends 4 and 5 draw nothing.
            auto segment = [this](const LcSketchLine* line, const int* ends) {
                if (ends[0] < 0 || ends[1] < 0 || ends[0] >= int(line->samples.size()) ||
                    ends[1] >= int(line->samples.size()))
                    return;
                glBegin(GL_LINES);
                glVertexPoint(line->samples[size_t(ends[0])].position);
                glVertexPoint(line->samples[size_t(ends[1])].position);
                glEnd();
            };
            glColor3f(0, 1, 0);
            segment(sketch->activeLine, activeSegment);
            glColor3f(0, 0, 1);
            segment(highlighted, targetSegment);
        } else if (editMode == 0 && validPoint) {
            setGlColor3(scene->highlightColor);
            glBegin(GL_POINTS);
            point(highlighted->samples[size_t(highlightPoint)]);
            glEnd();
        }
    }
    // hoverIndex counts in sketch->lines for kind 1 and in sketch->polygons for kind 2, so the
    // kind has to be tested before the index is used.
    if (hoverKind == 1 && lineAt(hoverIndex)) {
        setGlColor3(scene->highlightColor);
        glLineWidth(lineAt(hoverIndex)->polygonIds.empty() ? guidesLineWidth : guidesLineWidth + 1.0f);
        lineAt(hoverIndex)->draw(true);
    } else if (hoverKind == 2 && hoverIndex >= 0 && hoverIndex < int(sketch->polygons.size())) {
        // Larger than the centre points of drawInactive(), 16 against 12 with the initial sizes,
        // so the hover mark covers the centre already drawn there.
        glPointSize(guidesSelectedPointSize + 10.0f);
        glLineWidth(1);
        setGlColor3(scene->highlightColor);
        glBegin(GL_POINTS);
        glVertexPoint(sketch->polygons[size_t(hoverIndex)].center);
        glEnd();
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
}

// The network without selection or feedback: what also shows while the tool
// is inactive with always-show on; called by the active pass for the
// division points, vertices, fills, patches and centres.
void LcPatch::drawInactive()
{
    // When drawActive() calls this method, the state is set and the lines are drawn already.
    // Running this block then would paint them a second time over the selection and loft colours.
    if (!active) {
        scene->bindShaderProgram(QStringLiteral("alpha"));
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glPointSize(guidesPointSize);
        glLineWidth(guidesLineWidth);
        glDepthFunc(GL_ALWAYS);
        setGlColor4(workMeshColor);
        const uint32_t selectedId = liveSelectedLine() ? selectedLine->id : 0;
        for (const LcSketchLine* line : sketch->lines) {
            if (line->id == selectedId)
                continue;
            applyLineStyle(line);
            line->draw(true);
        }
        glPointSize(guidesSelectedPointSize);
        glLineWidth(guidesSelectedLineWidth);
        setGlColor4(selectedGuideLinesColor);
        for (const LcSketchLine* line : sketch->lines)
            if (line->id == selectedId)
                line->draw(true);
    }
    glPointSize(guidesSelectedPointSize);
    // Colours and normals may change between glBegin and glEnd, but point size may not, so one
    // size serves all lines here while the colour is chosen per line.
    glBegin(GL_POINTS);
    for (const LcSketchLine* line : sketch->lines) {
        if (line->divisions.isGeometry)
            glColor3f(1, 0, 0);
        else
            setGlColor4(guidePointsColor);
        for (const LcSketchDivisionPoint& d : line->divisions.points) {
            glNormalPoint(d.normal);
            glVertexPoint(d.position);
        }
    }
    glEnd();
    glColor3f(0, 1, 1);
    glPointSize(guidesSelectedPointSize + 1.0f);
    glBegin(GL_POINTS);
    for (const LcSketchVertex& v : sketch->vertices) {
        glNormalPoint(v.normal);
        glVertexPoint(v.position);
    }
    glEnd();
    // While a button is held, an inactive tool shows lines and points but no fills or centres.
    // Smoothing stays enabled on this path until glPopAttrib in draw() restores it.
    if (!active && (leftHeld || middleHeld))
        return;
    glLineWidth(1);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // The first matching case wins. In the active tool a disabled polygon is grey even when it is
    // selected or has no patch; in the inactive one, enabled is not looked at. drawPolygonPatch()
    // is reached only by polygons that have a patch.
    for (const LcSketchPolygon& polygon : sketch->polygons) {
        if (active && !polygon.enabled) {
            glColor4f(0.5f, 0.5f, 0.5f, 0.1f);
            sketch->drawPolygonFan(polygon, true);
        } else if (!polygon.hasPatch) {
            glColor4f(1, 0, 0, 0.1f);
            sketch->drawPolygonFan(polygon, true);
        } else if (active && polygon.selected) {
            setGlColor4(selectedGuideLinesColor, 0.8f);
            sketch->drawPolygonPatch(polygon);
        } else {
            setGlColor4(workMeshColor, active ? 0.7f : 0.8f);
            sketch->drawPolygonPatch(polygon);
        }
    }
    glPointSize(guidesSelectedPointSize + 6.0f);
    glBegin(GL_POINTS);
    // Here selection is tested before the missing patch, unlike in the fills: a selected, enabled
    // polygon without a patch has a red fan but a centre in the selection colour.
    for (const LcSketchPolygon& polygon : sketch->polygons) {
        if (active && polygon.selected)
            setGlColor3(selectedGuideLinesColor);
        else if (!polygon.hasPatch)
            glColor4f(1, 0, 0, 0.5f);
        else if (active)
            glColor4f(0.5f, 0.5f, 0.5f, 0.5f);
        else
            glColor4f(0.4f, 0.3f, 0.2f, 0.5f);
        glNormalPoint(polygon.normal);
        glVertexPoint(polygon.center);
    }
    glEnd();
    if (!active) {
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_LINE_SMOOTH);
    }
}
