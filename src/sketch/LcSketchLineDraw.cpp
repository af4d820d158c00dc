#include "sketch/LcSketchLine.h"

#include "common/LcGLDraw.h"

#include <QtGui/qopengl.h>

void drawSketchLine(const LcSketchLine& line, bool asStrip)
{
    glBegin(asStrip ? GL_LINE_STRIP : GL_POINTS);
    for (const LcSketchSample& s : line.samples)
    {
        glNormalPoint(s.normal);
        glVertexPoint(s.position);
    }
    glEnd();
}

void drawSketchLineGradient(const LcSketchLine& line, const Point3& startColor, const Point3& endColor, bool asStrip)
{
    const size_t n = line.samples.size();
    glBegin(asStrip ? GL_LINE_STRIP : GL_POINTS);
    for (size_t i = 0; i < n; ++i)
    {
        const float t = i == 0 ? 0.0f : float(i - 1) / float(n);
        const Point3 c = startColor + (endColor - startColor) * t;
        setGlColor3Plain(c.x, c.y, c.z);
        glNormalPoint(line.samples[i].normal);
        glVertexPoint(line.samples[i].position);
    }
    glEnd();
}

void drawSketchLineResampledPoints(const LcSketchLine& line)
{
    glBegin(GL_POINTS);
    for (const LcSketchSample& s : line.resampledSamples)
    {
        glNormalPoint(s.normal);
        glVertexPoint(s.position);
    }
    glEnd();
}
