#pragma once

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

class LcInterface;
class QKeyEvent;
class QKeySequence;
class QLabel;
class QVBoxLayout;

// A see-through overlay for demonstrations: a mouse whose buttons light up
// while held, the key combination being pressed and the last four keyboard
// commands, newest first, fading with age.
class LcHelperWidget : public QWidget
{
    Q_OBJECT
public:
    LcHelperWidget(LcInterface* interface, QWidget* mainWindow);
    ~LcHelperWidget() override;

    // Pushes the current text as the newest line (not while hidden, not
    // empty, not equal to the newest line).
    void pushLine();
    void showKeySequence(const QKeySequence& sequence);
    void onKeyEvent(QKeyEvent* event, bool pressed);
    // Shows each mouse button as held or not.
    void showButtons(Qt::MouseButtons buttons);
    void addLineLabel(const QString& text, double textOpacity, double backgroundOpacity);

    QLabel* keyLabel = nullptr;
    QList<QLabel*> lineLabels;
    QLabel* mouseLabel = nullptr;
    QLabel* leftLabel = nullptr;
    QLabel* middleLabel = nullptr;
    QLabel* rightLabel = nullptr;
    QString currentText;

private:
    LcInterface* interface = nullptr;
    QVBoxLayout* textBox = nullptr;
    QPixmap background;
    QPixmap left, middle, right;
    QPixmap leftDown, middleDown, rightDown;
};
