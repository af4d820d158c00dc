/*
 * Draws the brush overlay with immediate-mode OpenGL and a display list that holds a unit circle.
 * Setup runs from the constructor, so a context must be current at that time; otherwise glReady
 * stays false and the drawing methods return at once. Circles and arcs are unit shapes placed and
 * scaled through the matrix stack, which is restored after each.
 */
#include "sketch/LcBrush.h"

#include "scene/LcScene.h"

#include <QOpenGLContext>

#include <algorithm>
#include <cmath>

namespace
{
constexpr float degrees = 0.017453277f;  // pi taken as 3.14159
}

void LcBrush::initializeGl()
{
    // Without a current context there is nothing to set up; the brush still
    // serves its hit and falloff queries.
    if (!QOpenGLContext::currentContext() || !initializeOpenGLFunctions())
    {
        if (logSink)
            logSink("OpenGL failed to initialize!");
        return;
    }
    glReady = true;
    circleList = glGenLists(1);
    glNewList(circleList, GL_COMPILE);
    glBegin(GL_LINE_STRIP);
    // Gives 72 points from 0 to 355 degrees; the two vertices after the loop close the strip at
    // (1, 0).
    for (int a = 0; a < 360; a += 5)
        glVertex2f(std::cos(float(a) * degrees), std::sin(float(a) * degrees));
    glVertex2f(std::cos(6.28318f), std::sin(6.28318f));
    glVertex2f(1.0f, 0.0f);
    glEnd();
    glEndList();
}

LcBrush::~LcBrush()
{
    // Deleting a list acts on the current context, so it is attempted only when there is one.
    if (glReady && circleList && QOpenGLContext::currentContext())
        glDeleteLists(circleList, 1);
}

void LcBrush::drawCircle(float x, float y, float r)
{
    if (!glReady)
        return;
    glPushMatrix();
    glTranslatef(x, y, 0.0f);
    glScalef(r, r, 1.0f);
    glCallList(circleList);
    glPopMatrix();
}

void LcBrush::draw()
{
    if (!glReady || !scene)
        return;
    const float y = float(scene->flipY(positionY));
    drawCircle(float(positionX), y, float(radius));
    drawCircle(float(positionX), y, float(radius + falloff));
}

void LcBrush::drawArc(float x, float y, float r, float a, float b, float step)
{
    // The negated comparison refuses a NaN step as well as zero and negative ones.
    if (!glReady || !(step > 0.0f))
        return;
    const float lo = std::min(a, b), hi = std::max(a, b);
    glPushMatrix();
    glTranslatef(x, y, 0.0f);
    glScalef(r, r, 1.0f);
    glBegin(GL_LINE_STRIP);
    // By index, so the strip always ends.
    const int steps = int(std::ceil((hi - lo) / step));
    // The end vertex is written after the loop, so the arc ends exactly at hi even when the step
    // does not divide the range. From 0 to 10 with step 4, the loop gives 0, 4 and 8, then 10
    // follows.
    for (int i = 0; i < steps; ++i)
    {
        const float angle = lo + float(i) * step;
        if (angle >= hi)
            break;
        glVertex2f(std::cos(angle * degrees), std::sin(angle * degrees));
    }
    glVertex2f(std::cos(hi * degrees), std::sin(hi * degrees));
    glEnd();
    glPopMatrix();
}

void LcBrush::drawValueArc(float value, bool inverted)
{
    if (!glReady || !scene)
        return;
    const float y = float(scene->flipY(positionY));
    const float r = float(radius + falloff + 10);
    // The arc covers part of the upper half circle. A value of 0.25 gives a split of 180 - 45 =
    // 135, so the plain form draws 135 to 180 degrees and the inverted one 0 to 135.
    const float split = float(180 - int(value * 180.0f));
    if (inverted)
        drawArc(float(positionX), y, r, 0.0f, split, 4.0f);
    else
        drawArc(float(positionX), y, r, split, 180.0f, 4.0f);
}
