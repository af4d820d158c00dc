// Drawing of the Edit tool: face-centre dots, split preview, soft colours
// and highlights in the scene (pass 5); marquee, brush circle and the
// manipulator in window pixels (pass 6). Each pass saves and restores the
// GL attributes it changes.
#include "tools/simpleedit/LcSimpleEdit.h"

#include "common/LcGLDraw.h"
#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcSketchOld.h"

#include <cmath>

// Uses the colour, line width and blending the caller has set; both the selection shapes and the
// manipulator's rings go through here. The centre and radius are window pixels with y from the
// bottom.
void LcSimpleEdit::drawBrushCircle(float cx, float cy, float r)
{
    // One degree in radians, so the loop places 361 points, the last almost on the first.
    const float step = 0.0174533f;
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i <= 360; ++i)
        glVertex2f(cx + r * std::cos(float(i) * step), cy + r * std::sin(float(i) * step));
    // The rounded step leaves the point for 360 degrees slightly off the start; repeating the
    // exact start point closes the ring.
    glVertex2f(cx + r, cy);
    glEnd();
}

// The checks here cover both passes, which then use the mesh and scene members without testing
// them for null.
void LcSimpleEdit::draw(int pass)
{
    if (!active || (pass != 5 && pass != 6) || !scene)
        return;
    LcMesh* m = currentMesh();
    if (!m || m->hasBusyFeature())
        return;
    // Must succeed before either pass issues a GL call.
    if (!prepareGL())
        return;
    if (pass == 5)
        drawPass5();
    else
        drawPass6();
}

void LcSimpleEdit::drawPass5()
{
    LcMesh* m = mesh;
    const QColor highlight = scene->highlightColor;
    // Paired with the pop at the end of the function. Nothing in between may return early, or the
    // attribute stack stays one level too deep.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (selectFaces && m->isVisible()) {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        // The attribute stack does not cover the bound program, so each branch that binds one also
        // releases it by hand.
        if (backFaces)
            scene->releaseShaderProgram();
        else
            scene->bindShaderProgram(QStringLiteral("alpha"));
        glPointSize(4.0f);
        glEnable(GL_BLEND);
        glColor4f(1, 1, 1, 1);
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_LIGHTING);
        glBegin(GL_POINTS);
        for (const LcMesh::Face& f : m->faces) {
            glNormalPoint(f.normal);
            glVertexPoint(f.center);
        }
        glEnd();
        scene->releaseShaderProgram();
        glPopAttrib();
        glPopAttrib();
    }
    // The two pops above undid the depth setting made for the dots, so it is set again for the
    // split preview.
    glDepthFunc(GL_ALWAYS);
    scene->releaseShaderProgram();
    glDisable(GL_LIGHTING);
    splitConnections->draw();
    // Set again so that the soft colours do not depend on the state the preview's draw call leaves
    // behind.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Both counts must match the mesh because softColour is indexed by vertex below. After an undo
    // or split that changed the vertex count, the soft colours are simply not drawn until they are
    // computed for the new mesh.
    if (softSelect && softVertexCount == int(m->vertices.size()) &&
        softColour.size() == m->vertices.size()) {
        scene->bindShaderProgram(QStringLiteral("mesh"));
        glDepthFunc(GL_ALWAYS);
        glPointSize(m->vertexSize + 2.2f);
        glDisable(GL_LIGHTING);
        glBegin(GL_POINTS);
        for (int v = 0; v < int(m->vertices.size()); ++v) {
            // Selected vertices are left out here, so only the unselected ones that the soft
            // selection reaches get a soft colour.
            if (m->vertices[size_t(v)].selected || !hasSoftWeight(v))
                continue;
            const Point3& c = softColour[size_t(v)];
            glColor3f(c.x, c.y, c.z);
            glNormalPoint(m->vertices[size_t(v)].normal);
            glVertexPoint(m->vertices[size_t(v)].position);
        }
        glEnd();
        scene->releaseShaderProgram();
    }
    // Sets state only and has to run before glBegin, as GL accepts no point size change inside a
    // begin/end pair. The argument just picks the size: border vertices have their own, and an
    // index out of range falls back to the plain one.
    auto highlightPoints = [&](int pointVertex) {
        glDepthFunc(GL_ALWAYS);
        setGlColor3(highlight);
        glPointSize((validVertex(pointVertex) && m->isBorderVertex(pointVertex) ? m->borderVertexSize
                                                                              : m->vertexSize) +
                    1.0f);
        glDisable(GL_LIGHTING);
    };
    // Snap preview: with Control and the left button held and exactly one vertex selected, the
    // target is marked, along with its symmetric target when transforms are mirrored.
    if (controlHeld() && validVertex(snapTarget) && buttonState == 1 && selectedVertexCount == 1) {
        highlightPoints(hoverVertex);
        glBegin(GL_POINTS);
        glVertexPoint(m->vertices[size_t(snapTarget)].position);
        if (symmetryOn() && symTransform && validVertex(symSnapTarget))
            glVertexPoint(m->vertices[size_t(symSnapTarget)].position);
        glEnd();
    }
    // One kind of element is hovered at a time. The index is checked again on each draw, since it
    // may date from before the mesh's counts changed.
    if (hoverKind == 1 && validVertex(hoverVertex)) {
        highlightPoints(hoverVertex);
        glBegin(GL_POINTS);
        glVertexPoint(m->vertices[size_t(hoverVertex)].position);
        if (symmetryOn() && validVertex(symVertex))
            glVertexPoint(m->vertices[size_t(symVertex)].position);
        glEnd();
    } else if (hoverKind == 2 && validEdge(hoverEdge)) {
        glDepthFunc(GL_ALWAYS);
        setGlColor3(highlight);
        // The hovered edge decides the width for its counterpart too, because both lines share one
        // begin/end pair.
        glLineWidth((m->isBorderEdge(hoverEdge) ? m->borderEdgeWidth : m->edgeWidth) + 1.0f);
        glDisable(GL_LIGHTING);
        glBegin(GL_LINES);
        // With symmetry off the second entry is -1, which validEdge rejects, so a single loop
        // serves both cases.
        for (int e : {hoverEdge, symmetryOn() ? symEdge : -1}) {
            if (!validEdge(e))
                continue;
            glVertexPoint(m->vertices[size_t(m->edges[size_t(e)].vertex0)].position);
            glVertexPoint(m->vertices[size_t(m->edges[size_t(e)].vertex1)].position);
        }
        glEnd();
    } else if (hoverKind == 3 && validFace(hoverFace)) {
        glDepthFunc(GL_ALWAYS);
        glEnable(GL_BLEND);
        setGlColor4(highlight, 0.3f);
        glPointSize(m->vertexSize + 2.2f);
        glDisable(GL_LIGHTING);
        for (int f : {hoverFace, symmetryOn() ? symFace : -1}) {
            if (!validFace(f))
                continue;
            const LcMesh::Face& face = m->faces[size_t(f)];
            // Each face gets its own begin/end pair because triangles and quads can follow one
            // another. The corner loop stops at four, the number one quad takes.
            glBegin(face.count == 3 ? GL_TRIANGLES : GL_QUADS);
            glNormalPoint(face.normal);
            for (int k = 0; k < face.count && k < 4; ++k)
                glVertexPoint(m->vertices[size_t(face.vertices[k])].position);
            glEnd();
            glBegin(GL_POINTS);
            glNormalPoint(face.normal);
            glVertexPoint(face.center);
            glEnd();
        }
    }
    glPopAttrib();
}

void LcSimpleEdit::drawPass6()
{
    const int h = height();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_BLEND);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    if (marqueeActive) {
        glDepthFunc(GL_ALWAYS);
        glColor4f(1, 1, 1, 1);
        // With a white source this blend inverts what lies beneath: a background of 0.2 becomes
        // 0.8. The outline therefore shows on dark and light areas alike.
        glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
        glLineWidth(1.0f);
        scene->releaseShaderProgram();
        glDisable(GL_LIGHTING);
        if (selectMode == 1) {
            // Rectangle and circle keep y from the top, while this pass draws with y from the
            // bottom: at a height of 600, y 100 becomes 500.
            const float x0 = float(marqueeStart[0]), y0 = float(h - marqueeStart[1]);
            const float x1 = float(marqueeEnd[0]), y1 = float(h - marqueeEnd[1]);
            glBegin(GL_LINES);
            glVertex2f(x0, y0);
            glVertex2f(x1, y0);
            glVertex2f(x1, y0);
            glVertex2f(x1, y1);
            glVertex2f(x1, y1);
            glVertex2f(x0, y1);
            glVertex2f(x0, y1);
            glVertex2f(x0, y0);
            glEnd();
        } else if (selectMode == 2) {
            const float cx = float(marqueeStart[0]), cy = float(h - marqueeStart[1]);
            const float ex = float(marqueeEnd[0]), ey = float(h - marqueeEnd[1]);
            // Same radius formula as in marqueePass, so the ring shown is the area tested at the
            // release.
            drawBrushCircle(cx, cy, std::sqrt((ex - cx) * (ex - cx) + (ey - cy) * (ey - cy)));
        } else if (selectMode == 3) {
            const LcSketchOldStroke* stroke = lassoStroke->currentStroke;
            if (stroke && !stroke->samples.empty()) {
                glBegin(GL_LINE_STRIP);
                for (const LcSketchOldSample& s : stroke->samples)
                    glVertex3f(s.position.x, s.position.y, 0.0f);
                // Joins the last sample to the first, the same closing side isInsideLasso counts.
                glVertex3f(stroke->samples.front().position.x, stroke->samples.front().position.y,
                           0.0f);
                glEnd();
            }
        } else if (selectMode == 4) {
            // pointerWindow already has y from the bottom, so it is not flipped.
            drawBrushCircle(float(pointerWindow[0]), float(pointerWindow[1]), float(brushSize));
        }
    }
    if (selectMode != 4 && selectionPointCount > 0 && showManipulator)
        drawManipulator();
    glPopAttrib();
}

// Every part is a fraction of manipulatorSize. At 400 the arms are about 114 pixels long, the
// rings have radii of about 13, 27 and 40, and the squares are 10 wide.
void LcSimpleEdit::drawManipulator()
{
    const int h = height();
    const float s = float(manipulatorSize);
    const float cx = float(centreWindow[0]), cy = float(centreWindow[1]);
    const float a = s / 3.5f;
    // The arms follow the scale: at scaleX 2 the horizontal one is twice as long, and a negative
    // factor puts it on the other side of the centre.
    const float ax = cx + a * scaleX, ay = cy + a * scaleY;
    scene->releaseShaderProgram();
    glDepthFunc(GL_ALWAYS);
    glEnable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_LINES);
    glVertex2f(cx, cy);
    glVertex2f(ax, cy);
    glVertex2f(cx, cy);
    glVertex2f(cx, ay);
    glEnd();
    // Back from inverting to normal blending, so the handles show their own colours.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(1.3f);
    // The first argument is the handle's number as hoveredHandle stores it; the hovered handle
    // turns yellow.
    auto colour = [this](int handle, float r, float g, float b) {
        if (hoveredHandle == handle)
            glColor4f(1, 1, 0, 1);
        else
            glColor4f(r, g, b, 1);
    };
    colour(1, 1.0f, 0.2f, 0.2f);
    drawBrushCircle(cx, cy, s / 30.0f);
    colour(4, 0.2f, 1.0f, 0.1f);
    drawBrushCircle(cx, cy, s / 15.0f);
    colour(8, 0.2f, 0.2f, 1.0f);
    drawBrushCircle(cx, cy, s / 10.0f);
    // Keeps the arrowheads and squares solid whatever polygon mode was set before.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    const float tip = s / 26.6666666666f, half = s / 80.0f, q = s / 10.0f, side = s / 40.0f;
    colour(2, 1.0f, 0.2f, 0.2f);
    glBegin(GL_TRIANGLES);
    glVertex2f(ax + tip, cy);
    glVertex2f(ax, cy + half);
    glVertex2f(ax, cy - half);
    glEnd();
    colour(3, 1.0f, 0.2f, 0.2f);
    glBegin(GL_TRIANGLES);
    glVertex2f(cx, ay + tip);
    glVertex2f(cx - half, ay);
    glVertex2f(cx + half, ay);
    glEnd();
    auto quad = [this](float x0, float x1, float y0, float y1) {
        glBegin(GL_QUADS);
        glVertex2f(x0, y0);
        glVertex2f(x1, y0);
        glVertex2f(x1, y1);
        glVertex2f(x0, y1);
        glEnd();
    };
    colour(7, 0.2f, 1.0f, 0.1f);
    // The square sits q inside the arm ends in both directions; the next two sit on the arms at
    // the same inset, so all three move with the scale.
    quad(ax - q, ax - q + side, ay - q, ay - q + side);
    colour(5, 0.2f, 1.0f, 0.1f);
    quad(ax - q, ax - q + side, cy - half, cy + half);
    colour(6, 0.2f, 1.0f, 0.1f);
    quad(cx - half, cx + half, ay - q, ay - q + side);
    // Indexed by hoveredHandle, so the order has to match the handle numbers.
    static const char* const names[9] = {"",        "move",    "move h", "move v", "scale",
                                          "scale h", "scale v", "scale local", "rotate"};
    if (hoveredHandle > 0 && hoveredHandle <= 8) {
        glColor4f(1, 1, 0, 1);
        // The label goes q right of and q above the centre, with y turned to count from the top:
        // height 800, centre 300 and q 40 give 460.
        scene->drawScreenText(QString::fromLatin1(names[hoveredHandle]), int(cx + q),
                              int(float(h) - cy - q));
    }
}
