/*
 * Configures a spin box so that typing 12.5 emits valueChanged once when editing ends, not per
 * keystroke.
 */
#include "ui/widgets/LcDoubleSpinBox.h"

#include <QLineEdit>

LcDoubleSpinBox::LcDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    lineEdit()->setProperty("ignoredByInterfaceHandler", true);
    setKeyboardTracking(false);
}
