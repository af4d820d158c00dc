#pragma once

#include <QDoubleSpinBox>

// A double spin box that reports a typed value only when editing finishes
// (keyboard tracking off) and whose inner line edit the form binding passes
// over.
class LcDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit LcDoubleSpinBox(QWidget* parent = nullptr);
};
