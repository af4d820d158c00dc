#pragma once

#include <QPointF>

#include <cstdint>

class LcCamera;

// What the viewport does with mouse gestures, without a widget or GL: which
// navigation a press chooses, how each move turns, zooms or pans the
// camera, and the steady-mouse point that trails the pointer.
class LcViewportNavigation
{
public:
    enum class Mode
    {
        None,
        Rotate,
        Zoom,
        Pan
    };
    enum class Button
    {
        None,
        Left,
        Right,
        Middle
    };

    // Settings from the preferences.
    int interactionModel = 0;
    float panSpeed = 0.0f;
    float rotateSpeed = 0.0f;
    float zoomSpeed = 0.0f;
    bool steadyMouse = false;
    float lazyRadius = 0.0f;

    // The steady mouse is on only with a positive radius.
    bool steadyMouseActive() const { return steadyMouse && lazyRadius > 0.0f; }

    // A press at (x, y): records the button and the mode unless a button
    // is already recorded. Returns whether the camera navigates (the press
    // is then withheld from the object and the tool).
    bool press(Button button, int x, int y, bool alt, bool shift);
    // A move: applies this move's camera steps. Returns whether the camera
    // navigates.
    bool move(int x, int y, bool alt, bool shift, LcCamera* camera);
    struct Release
    {
        // The press navigated: the objects are told the view changed.
        bool viewChanged = false;
        // An Alt-click without a move selects the hovered reference mesh.
        bool selectHovered = false;
    };
    Release release(bool alt);
    // A wheel turn: true when it zoomed the camera, false when it belongs
    // to the object and the tool (a modifier or a button is held).
    bool wheel(int delta, bool modifier, bool buttonDown, LcCamera* camera);

    // Moves the lagging point when the pointer pulls beyond the radius;
    // false when it stays (the tools receive nothing for this move).
    bool updateLazyPoint();

    Mode mode() const { return currentMode; }
    Button button() const { return recordedButton; }
    bool isNavigating() const { return navigating; }
    bool lazyPointActive() const { return lazyActive; }
    QPointF lazyPoint() const { return lagging; }
    float lastLazyDistance() const { return lazyDistance; }
    int lastX() const { return lastPosition[0]; }
    int lastY() const { return lastPosition[1]; }

private:
    Mode currentMode = Mode::None;
    Button recordedButton = Button::None;
    bool navigating = false;
    bool navigatingAtPress = false;
    bool movedWhileNavigating = false;
    int lastPosition[2] = {0, 0};
    QPointF lagging;
    bool lazyActive = false;
    float lazyDistance = 0.0f;

    void step(int dx, int dy, LcCamera* camera);
};

// The first name of the selection hit record with the smallest minimum
// depth (the first wins ties), read from a GL selection buffer. −1 when
// there is no hit, when the hit count is negative (the buffer overflowed)
// or when a record would run past the buffer.
int nearestSelectionName(const uint32_t* buffer, int bufferSize, int hits);
