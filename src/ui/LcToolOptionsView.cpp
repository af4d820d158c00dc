#include "ui/LcToolOptionsView.h"

#include "framework/LcTool.h"

#include <QVBoxLayout>

LcToolOptionsView::LcToolOptionsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toolOptionsViewContent"));
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void LcToolOptionsView::setTool(LcTool* newTool)
{
    // The panel goes back to being parentless: the tool keeps owning it.
    if (shown) {
        shown->hide();
        layout->removeWidget(shown);
        shown->setParent(nullptr);
    }
    shown = nullptr;
    tool = newTool;
    if (newTool && newTool->optionsWidget) {
        shown = newTool->optionsWidget;
        layout->addWidget(shown);
        shown->show();
    }
}
