/*
 * Sends a line's samples to OpenGL in immediate mode, each as a normal and then a position, joined
 * as a strip or left as loose points. An empty list draws nothing.
 */
#include "sketch/LcSketchLine.h"

#include "common/LcGLDraw.h"

#include <QtGui/qopengl.h>

void LcSketchLine::draw(bool asStrip) const
{
    glBegin(asStrip ? GL_LINE_STRIP : GL_POINTS);
    for (const LcSketchSample& s : samples)
    {
        // The normal goes first because a vertex takes whatever normal is current when it is
        // issued.
        glNormalPoint(s.normal);
        glVertexPoint(s.position);
    }
    glEnd();
}

void LcSketchLine::drawGradient(const Point3& startColor, const Point3& endColor, bool asStrip) const
{
    const size_t n = samples.size();
    glBegin(asStrip ? GL_LINE_STRIP : GL_POINTS);
    for (size_t i = 0; i < n; ++i)
    {
        const float t = i == 0 ? 0.0f : float(i - 1) / float(n);
        const Point3 c = startColor + (endColor - startColor) * t;
        setGlColor3Plain(c.x, c.y, c.z);
        glNormalPoint(samples[i].normal);
        glVertexPoint(samples[i].position);
    }
    glEnd();
}

void LcSketchLine::drawResampledPoints() const
{
    glBegin(GL_POINTS);
    for (const LcSketchSample& s : resampledSamples)
    {
        glNormalPoint(s.normal);
        glVertexPoint(s.position);
    }
    glEnd();
}
