#pragma once

#include <QVector3D>
#include <QWidget>

class LcDoubleSpinBox;
class QLabel;

// Edits a 3D vector in three spin boxes labelled "x:", "y:" and "z:".
// A change in any spin box is announced by signalValueChanged; setValue is
// silent.
class LcVector3DControl : public QWidget
{
    Q_OBJECT
public:
    explicit LcVector3DControl(QWidget* parent = nullptr);

    // Stores and shows the vector with the control's own signals blocked.
    void setValue(float x, float y, float z);
    QVector3D getValue() const { return QVector3D(x, y, z); }

    void setDecimals(int count);
    void setRange(float minimum, float maximum);
    void setSingleStep(float step);

    LcDoubleSpinBox* getSpinBox(int axis) const;

Q_SIGNALS:
    // Emitted after a spin box changed its value and the control has stored
    // the three values.
    void signalValueChanged(QVector3D val);

public Q_SLOTS:
    void slotValueChanged(double d);

private:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    QLabel* labelX = nullptr;
    QLabel* labelY = nullptr;
    QLabel* labelZ = nullptr;
    LcDoubleSpinBox* spinX = nullptr;
    LcDoubleSpinBox* spinY = nullptr;
    LcDoubleSpinBox* spinZ = nullptr;
};
