#pragma once

#include <QVBoxLayout>

// A vertical box layout that asks for no height of its own: its minimum size
// is 200 wide by minimumHeight, and its size hint equals the minimum size
// whatever it holds. A drop panel animates its container's minimum height
// over such a layout.
class LcVBoxLayout : public QVBoxLayout
{
    Q_OBJECT
public:
    LcVBoxLayout();

    QSize minimumSize() const override;
    QSize sizeHint() const override;

    int minimumHeight = 0;
};
