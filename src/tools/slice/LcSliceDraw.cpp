// Drawing of the Slice tool: the stroke and its continuations in window
// space (pass 6) and the surface points under the last stroke (pass 5).
#include "tools/slice/LcSlice.h"

#include "common/LcGLDraw.h"
#include "scene/LcScene.h"

#include <cmath>

// Both early returns come before glPushAttrib, so every push is matched by the glPopAttrib at the
// end. Pass 6 takes window pixels and pass 5 world points; the projection for each is expected to
// be set up by then.
void LcSlice::draw(int pass)
{
    if (!active || (pass != 5 && pass != 6) || !scene)
        return;
    if (!prepareGL())
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_LIGHTING);
    // With GL_ALWAYS the stroke and points show even where the mesh lies in front of them.
    glDepthFunc(GL_ALWAYS);
    scene->releaseShaderProgram();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (pass == 6) {
        glLineWidth(scene->highlightLineWidth);
        glPointSize(scene->highlightPointSize);
        glColor3f(1.0f, 0.2f, 0.2f);
        if (buttonState == 1 && strokeActive) {
            glBegin(GL_LINES);
            glVertex2i(strokeStart[0], strokeStart[1]);
            glVertex2i(strokeEnd[0], strokeEnd[1]);
            glEnd();
            glBegin(GL_POINTS);
            glVertex2i(strokeStart[0], strokeStart[1]);
            glVertex2i(strokeEnd[0], strokeEnd[1]);
            glEnd();
            const float dx = float(strokeEnd[0] - strokeStart[0]);
            const float dy = float(strokeEnd[1] - strokeStart[1]);
            const float length = std::sqrt(dx * dx + dy * dy);
            // A click without movement has length 0, and the division below needs this guard.
            if (length > 0.0f) {
                // Scales the stroke's direction to 2000 pixels: a stroke from (0, 0) to (30, 40)
                // has length 50 and gives ux = 1200, uy = 1600.
                const float ux = dx / length * 2000.0f, uy = dy / length * 2000.0f;
                if (!extended) {
                    // The continuations invert what lies under them: the
                    // plane goes on, the cut does not.
                    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
                    glLineWidth(1.0f);
                    // White times (1 - destination), with the destination itself dropped, leaves
                    // exactly the inverse; another colour would tint it.
                    glColor3f(1.0f, 1.0f, 1.0f);
                }
                // When extended is set, the continuations keep the stroke's own colour and width.
                glBegin(GL_LINES);
                glVertex2f(float(strokeEnd[0]), float(strokeEnd[1]));
                glVertex2f(float(strokeEnd[0]) + ux, float(strokeEnd[1]) + uy);
                glVertex2f(float(strokeStart[0]), float(strokeStart[1]));
                glVertex2f(float(strokeStart[0]) - ux, float(strokeStart[1]) - uy);
                glEnd();
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            }
        }
    } else {
        glLineWidth(2.0f);
        glColor3f(1.0f, 0.2f, 0.2f);
        glBegin(GL_POINTS);
        for (const Point3& p : strokePoints)
            glVertexPoint(p);
        glEnd();
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glPopAttrib();
}
