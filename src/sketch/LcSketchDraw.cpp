/*
 * Sends the sketch to OpenGL in immediate mode. Lines draw themselves and are only selected here,
 * while polygons are emitted from the side points and patch data they already hold. Nothing in the
 * sketch is changed or rebuilt, so sides and patches have to be up to date before drawing.
 */
#include "sketch/LcSketch.h"

#include "common/LcGLDraw.h"

#include <QtGui/qopengl.h>

void LcSketch::drawLines(bool asStrip, int which) const
{
    for (const LcSketchLine* line : lines)
    {
        const bool isActive = line == activeLine;
        if (which == 0 || (which == 1 && isActive) || (which != 0 && which != 1 && !isActive))
            line->draw(asStrip);
    }
}

void LcSketch::drawLinesGradient(bool asStrip, const Point3& startColor, const Point3& endColor,
                                 const LcSketchLine* line, bool onlyThatLine) const
{
    // One comparison serves both modes: with onlyThatLine set just `line` passes, without it the
    // other lines do.
    for (const LcSketchLine* l : lines)
        if ((l == line) == onlyThatLine)
            l->drawGradient(startColor, endColor, asStrip);
}

void LcSketch::drawPolygonFan(const LcSketchPolygon& polygon, bool filled) const
{
    // Only the fill mode changes; the caller's polygon state comes back.
    glPushAttrib(GL_POLYGON_BIT);
    if (filled)
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    else
        glPolygonMode(GL_FRONT, GL_LINE);
    glBegin(GL_TRIANGLE_FAN);
    glNormalPoint(polygon.normal);
    glVertexPoint(polygon.center);
    for (size_t j = 0; j < polygon.sidePoints.size(); ++j)
        for (size_t i = 0; i < polygon.sidePoints[j].size(); ++i)
        {
            // Side normals may be fewer than side points; a point without one is drawn with the
            // last normal sent.
            if (j < polygon.sideNormals.size() && i < polygon.sideNormals[j].size())
                glNormalPoint(polygon.sideNormals[j][i]);
            glVertexPoint(polygon.sidePoints[j][i]);
        }
    // Repeating the first outline point closes the fan between the last side and the first.
    if (!polygon.sidePoints.empty() && !polygon.sidePoints[0].empty())
    {
        if (!polygon.sideNormals.empty() && !polygon.sideNormals[0].empty())
            glNormalPoint(polygon.sideNormals[0][0]);
        glVertexPoint(polygon.sidePoints[0][0]);
    }
    glEnd();
    glPopAttrib();
}

void LcSketch::drawPolygonPatch(const LcSketchPolygon& polygon) const
{
    if (!polygon.hasPatch)
        return;
    const int count = int(polygon.patchVertices.size());
    glBegin(GL_QUADS);
    for (const LcPatchQuad& q : polygon.patchQuads)
    {
        bool valid = true;
        for (int c : q.vertices)
            valid = valid && c >= 0 && c < count;
        // A bad quad is dropped whole before any corner is sent, because GL_QUADS groups vertices
        // by four and a partial quad would shift those after it.
        if (!valid)
            continue;
        for (int c : q.vertices)
        {
            glNormalPoint(polygon.patchVertices[size_t(c)].normal);
            glVertexPoint(polygon.patchVertices[size_t(c)].position);
        }
    }
    glEnd();
}
