#pragma once

#include "framework/LcProperties.h"

#include <QColor>
#include <QPalette>
#include <QPoint>
#include <QWidget>

class QLabel;

// Editor of a falloff curve: a cubic Bezier from (0, 1) through p1 and p2 to
// (1, 0), x the distance from the falloff centre, y the weight. The curve is
// drawn right of the centre line and mirrored to its left; the user drags
// the handles of p1 and p2, each kept within [0, 1].
class LcFalloffControl : public QWidget
{
    Q_OBJECT
public:
    explicit LcFalloffControl(QWidget* parent = nullptr);

    LcFalloffControlParams getParams() const;
    // Stores p1 and p2 as given (no clamping) and repaints. Emits nothing.
    void setParams(const LcFalloffControlParams& params);
    void setTitle(const QString& text);

    // 0 none, 2 the handle of p1, 3 the handle of p2.
    int getActiveHandle() const { return activeHandle; }

Q_SIGNALS:
    // Emitted on the left-button release that ends a drag of a handle (also
    // a drag that did not move), with the curve after the drag.
    void signalChanged(LcFalloffControlParams paramsValues);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Curve area size and handle pixel positions from the widget size and
    // the current control points.
    void updateLayoutMetrics();
    void setPointerFromEvent(const QMouseEvent* event);

    float prevX = 0.0f, prevY = 1.0f;
    int pointerX = 0, pointerY = 0;
    int pressX = 0, pressY = 0;
    int areaWidth = 0, areaHeight = 0, half = 0;
    float pressP1x = 0.0f, pressP1y = 0.0f, pressP2x = 0.0f, pressP2y = 0.0f;
    int activeHandle = 0;
    int pressed = 0;
    float p0x = 0.0f, p0y = 1.0f;
    float p1x = 0.5f, p1y = 1.0f;
    float p2x = 0.5f, p2y = 0.0f;
    float p3x = 1.0f, p3y = 0.0f;
    float curX = 0.0f, curY = 1.0f;
    QPoint pixelP0, pixelHandle1, pixelHandle2, pixelP3;
    QPalette ownPalette;
    QColor fillColor, handleColor, guideLineColor, activeHandleColor;
    QLabel* titleLabel = nullptr;
};
