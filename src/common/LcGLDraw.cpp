/*
 * Hands points and colours to immediate-mode OpenGL and draws two small shapes with it. Colours
 * and materials that are set stay set; nothing restores the earlier ones. drawGlCircle opens and
 * closes its own glBegin block and so must be called outside one, while drawOrientedTexturedQuad
 * only issues vertices and needs a block already open.
 */
#include "common/LcGLDraw.h"

#include "common/LcGeometry.h"

#include <QColor>

#include <GL/gl.h>
#include <cmath>

void glVertexPoint(const Point3& p)
{
    glVertex3f(p.x, p.y, p.z);
}

void glNormalPoint(const Point3& p)
{
    glNormal3f(p.x, p.y, p.z);
}

void glVertex2Point(const Point3& p)
{
    glVertex2f(p.x, p.y);
}

void setGlColor3Plain(float r, float g, float b)
{
    glColor3f(r, g, b);
}

void setGlColor3(const QColor& color)
{
    glColor3f(static_cast<float>(color.redF()), static_cast<float>(color.greenF()),
              static_cast<float>(color.blueF()));
}

void setGlColor4(const QColor& color, float alpha)
{
    // With the default, a half-transparent colour stays half transparent; passing 0.5 replaces its
    // alpha. Passing 1.0 therefore cannot force a translucent colour to be opaque.
    const float a = alpha == 1.0f ? static_cast<float>(color.alphaF()) : alpha;
    glColor4f(static_cast<float>(color.redF()), static_cast<float>(color.greenF()),
              static_cast<float>(color.blueF()), a);
}

namespace
{
void materialRgb(const QColor& color, float rgba[4])
{
    rgba[0] = static_cast<float>(color.redF());
    rgba[1] = static_cast<float>(color.greenF());
    rgba[2] = static_cast<float>(color.blueF());
    rgba[3] = 1.0f;
}
}  // namespace

void setGlMaterialDiffuse(const QColor& color)
{
    float rgba[4];
    materialRgb(color, rgba);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, rgba);
    glMaterialfv(GL_BACK, GL_DIFFUSE, rgba);
}

void setGlMaterialDiffuseFront(const QColor& color)
{
    float rgba[4];
    materialRgb(color, rgba);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, rgba);
}

void setGlMaterialSpecular(const QColor& color)
{
    float rgba[4];
    materialRgb(color, rgba);
    // OpenGL accepts shininess from 0 to 128, hence the factor: an alpha of 0.5 gives about 64.
    // Only front faces are affected.
    glMaterialf(GL_FRONT, GL_SHININESS, static_cast<float>(color.alphaF()) * 128.0f);
    glMaterialfv(GL_FRONT, GL_SPECULAR, rgba);
}

void drawGlCircle(float x, float y, float radius)
{
    // The vertices below describe a unit circle; position and radius come from the matrix, which
    // is restored at the end.
    glPushMatrix();
    glTranslatef(x, y, 0.0f);
    glScalef(radius, radius, radius);
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < 360; ++i)
    {
        const double angle = i * 3.14159 / 180.0;
        glVertex2f(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
    // The loop stops at 359 degrees. This vertex falls just short of a full turn because of the
    // shortened pi, so the exact starting point follows to close the strip.
    glVertex2f(static_cast<float>(std::cos(6.28318)), static_cast<float>(std::sin(6.28318)));
    glVertex2f(1.0f, 0.0f);
    glEnd();
    glPopMatrix();
}

void drawOrientedTexturedQuad(const Point3& center, const Point3& normal, float halfSize)
{
    // An arbitrary direction to start from. Removing its part along the normal leaves a direction
    // in the plane of the square: for normal (0, 0, 1), (10, 20, 30) becomes (10, 20, 0).
    const Point3 offset(10.0f, 20.0f, 30.0f);
    Point3 q = center + offset;
    const float nn = normal.dot(normal);
    if (std::fabs(nn) > 1e-10f)
        q = q - normal * (normal.dot(offset) / nn);
    const Point3 u = normalizedVector(q - center);
    // The second side direction takes over the length of the normal, so the shape is a true square
    // only for a unit normal.
    const Point3 w = u.cross(normal) * halfSize;
    const Point3 su = u * halfSize;
    const Point3 c0 = center - su - w;
    const Point3 c1 = center + su - w;
    const Point3 c2 = center + su + w;
    const Point3 c3 = center - su + w;

    // The corners run c0 c1, c1 c2, c2 c3, c3 c0, so each pair is one edge when drawn as lines.
    // Every corner keeps the same texture coordinate in both of its appearances.
    glTexCoord2f(0.0f, 0.0f);
    glVertexPoint(c0);
    glTexCoord2f(1.0f, 0.0f);
    glVertexPoint(c1);
    glTexCoord2f(1.0f, 0.0f);
    glVertexPoint(c1);
    glTexCoord2f(1.0f, 1.0f);
    glVertexPoint(c2);
    glTexCoord2f(1.0f, 1.0f);
    glVertexPoint(c2);
    glTexCoord2f(0.0f, 1.0f);
    glVertexPoint(c3);
    glTexCoord2f(0.0f, 1.0f);
    glVertexPoint(c3);
    glTexCoord2f(0.0f, 0.0f);
    glVertexPoint(c0);
}
