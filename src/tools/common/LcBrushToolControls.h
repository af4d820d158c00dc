#pragma once

#include <QString>

class LcBrush;
class LcInterfaceHandler;

// The size, falloff and strength options of the screen-brush tools (Brush
// and Mask), their drags with the right and middle buttons, and the pen
// pressure factors. The options are named "<prefix>brushSize",
// "<prefix>brushFalloff", "<prefix>brushStrength", "<prefix>useTablet",
// "<prefix>tabletSize" and "<prefix>tabletStrength". Values out of range
// are clamped: a size of at least one pixel, a falloff and a strength of
// at least 0, tablet shares and pressures within 0..1.
class LcBrushToolControls
{
public:
    LcBrushToolControls(LcBrush* brush, const QString& prefix);

    // Reads every option from the handler's property store.
    void read(const LcInterfaceHandler& handler);
    // Option hooks; true when the name is one of the controls.
    bool onInt(const QString& name, int value);
    bool onBool(const QString& name, bool value);

    // Right press: size drag; middle press: strength drag; either release ends it.
    void startSizeDrag(int x, int y);
    void startStrengthDrag(int x, int y);
    void endDrag() { dragMode = 0; }
    // During a drag, sets the dragged option through the handler (so that
    // the panel and the hooks follow) and returns true: the move is used up.
    bool dragStep(LcInterfaceHandler& handler, int x, bool shift);

    // The brush radius of a step: scaled by the pen pressure while the left
    // button is held and the tablet is used, the plain size otherwise.
    void applyRadius(bool leftHeld, float pressure);
    void resetRadius();
    // The strength factor of a step (1 without the tablet).
    float strengthFactor(float pressure);

    LcBrush* brush = nullptr;
    QString prefix;
    int brushSize = 100;
    int brushFalloff = 50;
    int strengthPercent = 50;
    float strength = 0.5f;
    bool useTablet = false;
    float tabletSize = 0.0f;
    float tabletStrength = 0.0f;
    float sizePressureFactor = 1.0f;
    float strengthPressureFactor = 1.0f;
    // 0 none, 1 size drag (right button), 2 strength drag (middle button).
    int dragMode = 0;

    static float clampPressure(float pressure);
};
