#include "ui/widgets/LcColorButton.h"

#include "framework/LcDialogs.h"
#include "common/LcUtils.h"

#include <QMouseEvent>

LcColorButton::LcColorButton(QWidget* parent) : QPushButton(parent)
{
    setColor(QColor(255, 0, 0, 255));
}

void LcColorButton::setColor(const QColor& newColor)
{
    color = newColor;
    setColorButtonStyle(this, color);
    update();
    repaint();
}

void LcColorButton::refreshStyle()
{
    setColor(color);
}

void LcColorButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The dialog replaces the push button's own release handling, so no
    // clicked() leaves the button; only the pressed look is undone.
    setDown(false);
    event->accept();
    if (!rect().contains(event->pos()))
        return;

    // A cancelled dialog keeps the colour but still reports it, so a panel
    // bound to the button always hears back from a click.
    const QColor picked = LcDialogs::current().getColor(color);
    if (picked.isValid())
        color = picked;
    setColor(color);
    Q_EMIT signalColorChanged(color);
}
