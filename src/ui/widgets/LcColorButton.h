#pragma once

#include <QColor>
#include <QPushButton>

// A push button painted in a colour. A mouse release on the button opens the
// colour dialog (through LcDialogs); a valid pick becomes the button's colour,
// and the resulting colour (unchanged when the dialog was cancelled) is
// announced by signalColorChanged. Setting the colour from code never emits.
class LcColorButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ getColor WRITE setColor)
public:
    explicit LcColorButton(QWidget* parent = nullptr);

    QColor getColor() const { return color; }
    // Stores the colour, makes it the button brush of every colour group and
    // shows it through the style sheet; repaints at once. Emits nothing.
    void setColor(const QColor& color);
    // Applies the own colour again (after a style-sheet change).
    void refreshStyle();

Q_SIGNALS:
    // Emitted when the user picked a valid colour in the dialog opened by a
    // release on the button, after the button has taken the colour.
    void signalColorChanged(QColor color);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor color = QColor(255, 0, 0, 255);
};
