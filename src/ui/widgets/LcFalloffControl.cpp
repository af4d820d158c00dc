/*
 * Paints the curve as filled slices and turns mouse movement into new control points. A move with
 * no press under way picks the active handle; a left press records the pointer and both points as
 * the drag's origin; later moves apply the whole offset to that origin, and the left release
 * reports the result. Painting and moving both call updateLayoutMetrics first, because handle
 * pixels depend on the widget size and the current points. Pointer and handle coordinates start at
 * the margin, which the painter matches by translating.
 */
#include "ui/widgets/LcFalloffControl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace
{
// The curve area keeps this margin on every side of the widget.
const int margin = 5;
// A handle is hit when the pointer lies strictly closer than this in x and y.
const int handleReach = 6;

float clamp01(float v)
{
    return std::min(1.0f, std::max(0.0f, v));
}
}  // namespace

LcFalloffControl::LcFalloffControl(QWidget* parent) : QWidget(parent)
{
    // The curve travels in signals that queued and spied connections copy.
    registerFalloffControlParamsType();

    // The colours are taken from the palette once, here; painting uses these copies, so a later
    // palette change does not alter them.
    ownPalette = palette();
    fillColor = ownPalette.color(QPalette::Highlight);
    handleColor = fillColor.lighter(150);
    guideLineColor = fillColor.lighter(150);
    activeHandleColor = QColor(255, 183, 89);

    setMinimumHeight(80);
    setMinimumWidth(150);
    // Without tracking, Qt sends moves only while a button is held, and no handle could become
    // active before the press that should drag it.
    setMouseTracking(true);

    titleLabel = new QLabel(QStringLiteral("Falloff Control"), this);
    titleLabel->setMargin(0);
    auto* titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(titleLabel);
    titleRow->addStretch();
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(titleRow);
    column->addStretch();
    setLayout(column);
}

LcFalloffControlParams LcFalloffControl::getParams() const
{
    return LcFalloffControlParams(p1x, p1y, p2x, p2y);
}

void LcFalloffControl::setParams(const LcFalloffControlParams& params)
{
    p1x = params.p1x;
    p1y = params.p1y;
    p2x = params.p2x;
    p2y = params.p2y;
    repaint();
}

void LcFalloffControl::setTitle(const QString& text)
{
    titleLabel->setText(text);
}

void LcFalloffControl::updateLayoutMetrics()
{
    // A 210 x 90 widget gives an area of 200 x 80 and half = 100. The default p1 (0.5, 1) then
    // lands at pixel (150, 0) and p2 (0.5, 0) at (150, 80): y is flipped, so weight 1 is at the
    // top.
    areaWidth = width() - 2 * margin;
    areaHeight = height() - 2 * margin;
    half = static_cast<int>(areaWidth * 0.5f);
    pixelP0 = QPoint(half, 0);
    pixelP3 = QPoint(areaWidth, areaHeight);
    pixelHandle1 = QPoint(half + static_cast<int>(half * p1x),
                          areaHeight - static_cast<int>(areaHeight * p1y));
    pixelHandle2 = QPoint(half + static_cast<int>(half * p2x),
                          areaHeight - static_cast<int>(areaHeight * p2y));
}

void LcFalloffControl::paintEvent(QPaintEvent*)
{
    updateLayoutMetrics();
    const int H = areaHeight;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(margin, margin);

    // Fill under the curve, one slice per pixel column, mirrored about the
    // centre line.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor);
    prevX = p0x;
    prevY = p0y;
    // Steps are equal in t, not in x, so slices differ in width. With half = 100 and the default
    // points, i = 50 gives t = 0.5 and the point (0.5, 0.5); in an area 80 high the slices end at
    // (150, 40) on the right and (50, 40) on the left. When half is 0 the loop does not run, so
    // the division is never reached.
    for (int i = 0; i < half; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(half);
        const float u = 1.0f - t;
        curX = u * u * u * p0x + 3.0f * t * u * u * p1x + 3.0f * t * t * u * p2x + t * t * t * p3x;
        curY = u * u * u * p0y + 3.0f * t * u * u * p1y + 3.0f * t * t * u * p2y + t * t * t * p3y;
        // The first point has no predecessor and only seeds prevX and prevY.
        if (i >= 1) {
            const int x = static_cast<int>(half * curX);
            const int px = static_cast<int>(half * prevX);
            const int y = H - static_cast<int>(H * curY);
            const int py = H - static_cast<int>(H * prevY);
            QPolygon right;
            right << QPoint(half + x, y) << QPoint(half + px, py) << QPoint(half + px, H)
                  << QPoint(half + x, H);
            QPolygon left;
            left << QPoint(half - x, y) << QPoint(half - px, py) << QPoint(half - px, H)
                 << QPoint(half - x, H);
            painter.drawPolygon(right);
            painter.drawPolygon(left);
        }
        prevX = curX;
        prevY = curY;
    }

    // Guide lines from the curve ends to their handles.
    QPen guidePen(guideLineColor, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(guidePen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(pixelP0, pixelHandle1);
    painter.drawLine(pixelP3, pixelHandle2);

    // Handles, on the right half only.
    painter.setPen(Qt::NoPen);
    painter.setBrush(activeHandle == 2 ? activeHandleColor : handleColor);
    painter.drawEllipse(pixelHandle1.x() - 3, pixelHandle1.y() - 3, 7, 7);
    painter.setBrush(activeHandle == 3 ? activeHandleColor : handleColor);
    painter.drawEllipse(pixelHandle2.x() - 3, pixelHandle2.y() - 3, 7, 7);
}

void LcFalloffControl::setPointerFromEvent(const QMouseEvent* event)
{
    pointerX = event->pos().x() - margin;
    pointerY = event->pos().y() - margin;
}

void LcFalloffControl::mousePressEvent(QMouseEvent* event)
{
    setPointerFromEvent(event);
    if (event->button() == Qt::LeftButton) {
        pressed = 1;
        // The grab keeps moves and the release coming when the pointer leaves the widget. The
        // press itself does not search for a handle; it drags the one the last move made active.
        grabMouse();
        pressX = pointerX;
        pressY = pointerY;
        pressP1x = p1x;
        pressP1y = p1y;
        pressP2x = p2x;
        pressP2y = p2y;
    }
    update();
}

void LcFalloffControl::mouseMoveEvent(QMouseEvent* event)
{
    setPointerFromEvent(event);
    updateLayoutMetrics();
    if (!pressed) {
        auto near = [this](const QPoint& handle) {
            return std::abs(pointerX - handle.x()) < handleReach &&
                   std::abs(pointerY - handle.y()) < handleReach;
        };
        activeHandle = 0;
        if (near(pixelHandle1))
            activeHandle = 2;
        // Tested second, so p2 wins where the two handles overlap.
        if (near(pixelHandle2))
            activeHandle = 3;
    } else {
        // A widget squeezed below its minimum size must not divide by zero.
        const float dx = static_cast<float>(pointerX - pressX) / std::max(1, half);
        const float dy = static_cast<float>(pointerY - pressY) / std::max(1, areaHeight);
        // Offsets count from the press, so a handle does not jump to the pointer, and a drag past
        // the edge and back is not distorted by clamping. With half = 100 and height 80, dragging
        // p1 from (0.5, 1) by (+20, +16) pixels gives dx = dy = 0.2 and the point (0.7, 0.8); dy
        // is subtracted because pixel y grows downwards.
        if (activeHandle == 2) {
            p1x = clamp01(pressP1x + dx);
            p1y = clamp01(pressP1y - dy);
        } else if (activeHandle == 3) {
            p2x = clamp01(pressP2x + dx);
            p2y = clamp01(pressP2y - dy);
        }
    }
    update();
}

void LcFalloffControl::mouseReleaseEvent(QMouseEvent* event)
{
    setPointerFromEvent(event);
    if (event->button() == Qt::LeftButton) {
        // Read before pressed is cleared below. Releasing another button skips this block, so a
        // left drag goes on.
        const bool wasPressed = pressed != 0;
        releaseMouse();
        pressed = 0;
        // Only a release that ends a press on this control reports the curve.
        if (wasPressed && activeHandle != 0)
            Q_EMIT signalChanged(getParams());
    }
    update();
}
