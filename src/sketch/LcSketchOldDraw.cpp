/*
 * Draws the recorded strokes in list order with OpenGL's immediate mode, passing each stroke's
 * primitive straight to glBegin.
 */
#include "sketch/LcSketchOld.h"

#include "common/LcGLDraw.h"

#include <QtGui/qopengl.h>

void LcSketchOldStroke::draw() const
{
    glLineWidth(lineWidth);
    glPointSize(lineWidth);
    glEnable(GL_BLEND);
    glShadeModel(GL_SMOOTH);
    // An active stroke has one colour for all its samples; an inactive one shows each sample's
    // own.
    if (active)
        setGlColor3Plain(color.x, color.y, color.z);
    glBegin(GLenum(primitive));
    for (const LcSketchOldSample& s : samples)
    {
        if (!active)
            setGlColor3Plain(s.color.x, s.color.y, s.color.z);
        glNormalPoint(s.normal);
        glVertexPoint(s.position);
    }
    glEnd();
}

void LcSketchOld::draw() const
{
    for (const LcSketchOldStroke* s : strokes)
        s->draw();
}
