/*
 * Keeps three spin boxes and three stored floats in step. An edit in a box runs slotValueChanged,
 * which reads all three boxes and emits the vector; setValue goes the other way, storing the
 * floats and pushing them into the boxes.
 */
#include "ui/widgets/LcVector3DControl.h"

#include "ui/widgets/LcDoubleSpinBox.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>

LcVector3DControl::LcVector3DControl(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);

    auto makeAxis = [this, row](const QString& text, QLabel*& label, LcDoubleSpinBox*& spin) {
        label = new QLabel(text, this);
        label->setMinimumWidth(10);
        label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        spin = new LcDoubleSpinBox(this);
        spin->setProperty("ignoredByInterfaceHandler", true);
        spin->setMinimumWidth(20);
        spin->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        auto* form = new QFormLayout();
        form->setContentsMargins(0, 0, 0, 0);
        form->setSpacing(1);
        form->addRow(label, spin);
        row->addLayout(form);
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &LcVector3DControl::slotValueChanged);
    };
    // The slot reads all three boxes, so no box may change its value before the last of these
    // calls has created spinZ.
    makeAxis(QStringLiteral("x:"), labelX, spinX);
    makeAxis(QStringLiteral("y:"), labelY, spinY);
    makeAxis(QStringLiteral("z:"), labelZ, spinZ);
    setLayout(row);
}

void LcVector3DControl::slotValueChanged(double)
{
    x = static_cast<float>(spinX->value());
    y = static_cast<float>(spinY->value());
    z = static_cast<float>(spinZ->value());
    Q_EMIT signalValueChanged(QVector3D(x, y, z));
}

void LcVector3DControl::setValue(float newX, float newY, float newZ)
{
    // Only this control's signals are blocked. A box that changes still runs slotValueChanged,
    // which replaces the stored floats with the boxes' rounded and range-limited values: with two
    // decimals, 1.234 ends up as 1.23. Restoring the earlier state keeps a caller's own block in
    // force.
    const bool wasBlocked = blockSignals(true);
    x = newX;
    y = newY;
    z = newZ;
    spinX->setValue(newX);
    spinY->setValue(newY);
    spinZ->setValue(newZ);
    blockSignals(wasBlocked);
}

void LcVector3DControl::setDecimals(int count)
{
    for (LcDoubleSpinBox* spin : {spinX, spinY, spinZ})
        spin->setDecimals(count);
}

void LcVector3DControl::setRange(float minimum, float maximum)
{
    // Unlike setValue this is not silent: a box whose value lies outside the new range moves to
    // the nearest bound, and signalValueChanged follows.
    for (LcDoubleSpinBox* spin : {spinX, spinY, spinZ})
        spin->setRange(minimum, maximum);
}

void LcVector3DControl::setSingleStep(float step)
{
    for (LcDoubleSpinBox* spin : {spinX, spinY, spinZ})
        spin->setSingleStep(step);
}

LcDoubleSpinBox* LcVector3DControl::getSpinBox(int axis) const
{
    switch (axis) {
    case 0: return spinX;
    case 1: return spinY;
    case 2: return spinZ;
    default: return nullptr;
    }
}
