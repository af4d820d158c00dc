/*
 * Holds the brush options as clamped values, passes size and falloff on to the brush, and works
 * out how pen pressure scales them. Values enter through onInt and onBool, whether from read or
 * from a caller's option hook. A drag stores its starting values on the brush, and dragStep then
 * sends new values to the handler instead of setting the fields itself. The fields keep the
 * unscaled size, so resetRadius can undo what applyRadius did.
 */
#include "tools/common/LcBrushToolControls.h"

#include "framework/LcInterfaceHandler.h"
#include "sketch/LcBrush.h"

#include <algorithm>
#include <cmath>

namespace {

float clamp01(float v)
{
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f;  // NaN counts as 0
}

}  // namespace

LcBrushToolControls::LcBrushToolControls(LcBrush* brush, const QString& prefix)
    : brush(brush), prefix(prefix)
{
}

float LcBrushToolControls::clampPressure(float pressure)
{
    return clamp01(pressure);
}

// Going through the hooks applies the same clamping as a later change and brings the brush up to
// date too.
void LcBrushToolControls::read(const LcInterfaceHandler& handler)
{
    onInt(prefix + "brushSize", handler.getIntProperty(prefix + "brushSize"));
    onInt(prefix + "brushFalloff", handler.getIntProperty(prefix + "brushFalloff"));
    onInt(prefix + "brushStrength", handler.getIntProperty(prefix + "brushStrength"));
    onInt(prefix + "tabletSize", handler.getIntProperty(prefix + "tabletSize"));
    onInt(prefix + "tabletStrength", handler.getIntProperty(prefix + "tabletStrength"));
    onBool(prefix + "useTablet", handler.getBoolProperty(prefix + "useTablet"));
}

bool LcBrushToolControls::onInt(const QString& name, int value)
{
    if (!name.startsWith(prefix))
        return false;
    const QString key = name.mid(prefix.size());
    if (key == QLatin1String("brushSize")) {
        brushSize = std::max(1, value);
        if (brush) {
            brush->setRadius(brushSize, brush->getFalloff());
            brush->update();
        }
    } else if (key == QLatin1String("brushFalloff")) {
        brushFalloff = std::max(0, value);
        if (brush) {
            brush->setRadius(brush->getRadius(), brushFalloff);
            brush->update();
        }
    } else if (key == QLatin1String("brushStrength")) {
        strengthPercent = std::max(0, value);
        // The percentage has no upper limit here, so 150 gives a strength of 1.5.
        strength = float(strengthPercent) / 100.0f;
        if (brush)
            brush->update();
    } else if (key == QLatin1String("tabletSize")) {
        tabletSize = clamp01(float(value) / 100.0f);
    } else if (key == QLatin1String("tabletStrength")) {
        tabletStrength = clamp01(float(value) / 100.0f);
    } else {
        return false;
    }
    return true;
}

bool LcBrushToolControls::onBool(const QString& name, bool value)
{
    if (name != prefix + "useTablet")
        return false;
    useTablet = value;
    return true;
}

// The stored size is the base for each dragStep, so the steps do not add up on one another.
void LcBrushToolControls::startSizeDrag(int x, int y)
{
    dragMode = 1;
    if (brush) {
        brush->storeSize();
        brush->setDragStart(x, y);
    }
}

void LcBrushToolControls::startStrengthDrag(int x, int y)
{
    dragMode = 2;
    if (brush) {
        brush->dragValue = strengthPercent;
        brush->setDragStart(x, y);
    }
}

// Each value is the one stored at the press plus the drag offset, divided and cut toward zero. An
// offset of 20 adds 3 to the strength, and an offset of 10 adds 3 to the size or, with Shift, the
// falloff. Without a drag or a brush it returns false.
bool LcBrushToolControls::dragStep(LcInterfaceHandler& handler, int x, bool shift)
{
    if (dragMode == 0 || !brush)
        return false;
    if (dragMode == 2) {
        const int value = brush->dragValue + int(std::trunc(brush->dragOffset(x) / 6.0));
        handler.setIntValue(prefix + "brushStrength", std::max(0, value));
    } else {
        const int d = int(std::trunc(brush->dragOffset(x) / 3.0));
        if (shift)
            handler.setIntValue(prefix + "brushFalloff",
                                std::max(0, brush->getStoredFalloff() + d));
        else
            handler.setIntValue(prefix + "brushSize", std::max(1, brush->getStoredRadius() + d));
    }
    return true;
}

// Scales from brushSize and brushFalloff, not from the brush's current radius, so repeated calls
// do not compound. With tabletSize 0.5 and pressure 0.5 the factor is 0.75: size 100 becomes 75
// and falloff 50 becomes 37.
void LcBrushToolControls::applyRadius(bool leftHeld, float pressure)
{
    if (!brush)
        return;
    if (!leftHeld) {
        resetRadius();
        return;
    }
    sizePressureFactor = (1.0f - tabletSize) + tabletSize * clampPressure(pressure);
    if (useTablet)
        brush->setRadius(std::max(1, int(std::trunc(float(brushSize) * sizePressureFactor))),
                         int(std::trunc(float(brushFalloff) * sizePressureFactor)));
}

void LcBrushToolControls::resetRadius()
{
    if (brush)
        brush->setRadius(brushSize, brushFalloff);
}

// tabletStrength is the share that pressure controls: at 0.8, a pressure of 0.5 gives 0.2 + 0.4 =
// 0.6. The result does not include strength itself.
float LcBrushToolControls::strengthFactor(float pressure)
{
    strengthPressureFactor =
        useTablet ? (1.0f - tabletStrength) + tabletStrength * clampPressure(pressure) : 1.0f;
    return strengthPressureFactor;
}
