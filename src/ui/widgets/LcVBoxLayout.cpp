/*
 * Answers size queries from fixed figures, without asking the items it holds.
 */
#include "ui/widgets/LcVBoxLayout.h"

LcVBoxLayout::LcVBoxLayout() : QVBoxLayout() {}

QSize LcVBoxLayout::minimumSize() const
{
    return QSize(200, minimumHeight);
}

QSize LcVBoxLayout::sizeHint() const
{
    return minimumSize();
}
