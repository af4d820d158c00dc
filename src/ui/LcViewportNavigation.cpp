/*
 * Converts pointer travel into camera calls and keeps the state of one gesture between press, move
 * and release. A press fixes the mode, a move hands the distance since the previous event to step,
 * and a release clears the gesture. The camera is passed in with each call and not kept. The
 * lagging point is seeded by a press and then pulled along by updateLazyPoint, which measures from
 * the position last stored by a press or move, so it must run after them. The free function at the
 * end shares none of this state.
 */
#include "ui/LcViewportNavigation.h"

#include "ui/LcCamera.h"

#include <cmath>
#include <cstdlib>

bool LcViewportNavigation::press(Button button, int x, int y, bool alt, bool shift)
{
    lastPosition[0] = x;
    lastPosition[1] = y;
    // A second button pressed during a gesture keeps the first one's mode until release clears it.
    if (recordedButton == Button::None)
    {
        recordedButton = button;
        if (interactionModel == 0)
        {
            if (button == Button::Left)
                currentMode = Mode::Rotate;
            else if (button == Button::Right)
                currentMode = Mode::Zoom;
            else if (button == Button::Middle)
                currentMode = Mode::Pan;
        }
        else if (interactionModel == 1)
        {
            if (button == Button::Middle)
                currentMode = alt ? (shift ? Mode::Zoom : Mode::Rotate) : Mode::Pan;
            else
                currentMode = Mode::None;
        }
    }
    navigating = (interactionModel == 1 &&
                  (currentMode == Mode::Rotate || (currentMode == Mode::Pan && shift))) ||
                 (alt && interactionModel == 0);
    movedWhileNavigating = false;
    navigatingAtPress = navigating;
    lazyActive = false;
    if (steadyMouseActive())
    {
        lagging = QPointF(x, y);
        lazyActive = true;
    }
    return navigating;
}

void LcViewportNavigation::step(int dx, int dy, LcCamera* camera)
{
    if (!camera)
        return;
    switch (currentMode)
    {
    case Mode::Rotate:
        camera->rotateX(float(dy) * rotateSpeed * 0.01f);
        camera->rotateY(float(dx) * rotateSpeed * 0.01f);
        break;
    case Mode::Zoom:
        // The longer axis drives the zoom and keeps its sign: dx = -8, dy = 5 at speed 10 gives -8
        // * 10 * 0.001 = -0.08. A tie takes dy.
        camera->zoom(float(std::abs(dx) > std::abs(dy) ? dx : dy) * zoomSpeed * 0.001f);
        break;
    case Mode::Pan:
        camera->panVertical(float(dy) * panSpeed * 0.0001f);
        camera->panHorizontal(float(dx) * panSpeed * -0.0001f);
        break;
    case Mode::None:
        break;
    }
}

bool LcViewportNavigation::move(int x, int y, bool alt, bool shift, LcCamera* camera)
{
    // Reads the previous event's answer, so this must come before the flag is reset and worked out
    // anew.
    if (navigating)
        movedWhileNavigating = true;
    navigating = false;
    const int dx = x - lastPosition[0];
    const int dy = y - lastPosition[1];
    if (interactionModel == 1)
    {
        if (currentMode == Mode::Rotate || (currentMode == Mode::Pan && shift))
        {
            navigating = true;
            step(dx, dy, camera);
        }
    }
    // Both steps may run on one move: under model 1 a turn with Alt held,
    // and a pan with Alt and Shift held, is applied twice.
    if (alt)
    {
        if (interactionModel == 0)
            navigating = true;
        step(dx, dy, camera);
    }
    lastPosition[0] = x;
    lastPosition[1] = y;
    return navigating;
}

LcViewportNavigation::Release LcViewportNavigation::release(bool alt)
{
    Release result;
    currentMode = Mode::None;
    recordedButton = Button::None;
    result.viewChanged = navigatingAtPress;
    navigatingAtPress = false;
    result.selectHovered = alt && !movedWhileNavigating;
    movedWhileNavigating = false;
    lazyActive = false;
    navigating = false;
    return result;
}

bool LcViewportNavigation::wheel(int delta, bool modifier, bool buttonDown, LcCamera* camera)
{
    if (modifier || buttonDown)
        return false;
    if (camera)
        camera->zoom(zoomSpeed * 0.0005f * float(delta));
    // The next release then reports no view change.
    navigatingAtPress = false;
    return true;
}

bool LcViewportNavigation::updateLazyPoint()
{
    const QPointF pointer(lastPosition[0], lastPosition[1]);
    const QPointF v = pointer - lagging;
    const double d = std::sqrt(v.x() * v.x() + v.y() * v.y());
    lazyDistance = float(d);
    // With a positive radius, getting past this test means d > 0, so the division below cannot be
    // by zero.
    if (!steadyMouseActive() || d - lazyRadius <= 0.0)
        return false;
    // Leaves the point exactly one radius behind the pointer: from (0, 0) with the pointer at (30,
    // 40) and radius 10, d is 50 and the point moves to (24, 32).
    lagging = pointer - v / d * double(lazyRadius);
    return true;
}

int nearestSelectionName(const uint32_t* buffer, int bufferSize, int hits)
{
    if (!buffer || hits <= 0 || bufferSize <= 0)
        return -1;
    int result = -1;
    bool found = false;
    uint32_t nearest = 0;
    int at = 0;
    for (int h = 0; h < hits; ++h)
    {
        if (at + 3 > bufferSize)
            break;
        const uint32_t names = buffer[at];
        const uint32_t minDepth = buffer[at + 1];
        // Added in 64 bits because a huge name count would wrap a 32-bit sum and pass the test.
        if (uint64_t(at) + 3 + names > uint64_t(bufferSize))
            break;
        if (names > 0 && (!found || minDepth < nearest))
        {
            found = true;
            nearest = minDepth;
            result = int(buffer[at + 3]);
        }
        // A record is the name count, two depths and the names, so two names advance by 5.
        // Nameless records are stepped over too.
        at += 3 + int(names);
    }
    return result;
}
