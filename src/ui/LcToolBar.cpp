#include "ui/LcToolBar.h"

#include <QFileInfo>
#include <QIcon>
#include <QVBoxLayout>

LcToolBar::LcToolBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toolBar"));
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addStretch(1);
}

LcToolButton* LcToolBar::addToolButton(const QString& name, const QString& toolTip)
{
    auto* button = new LcToolButton(this);
    button->setObjectName(name);
    button->setText(toolTip);
    button->setToolTip(toolTip);
    button->setCheckable(true);
    const QString iconPath = QStringLiteral("tools/") + name.toLower() + QStringLiteral("/icon.png");
    if (QFileInfo::exists(iconPath))
        button->setIcon(QIcon(iconPath));
    layout->insertWidget(layout->count() - 1, button);
    buttons.append(button);
    connect(button, &QToolButton::clicked, this, [this, button](bool checked) {
        if (checked)
            buttonClicked(button);
        else
            button->setChecked(true);  // a chosen tool stays chosen
    });
    return button;
}

LcToolButton* LcToolBar::findButton(const QString& name) const
{
    for (LcToolButton* button : buttons) {
        if (button->objectName() == name)
            return button;
    }
    return nullptr;
}

void LcToolBar::buttonClicked(LcToolButton* button)
{
    for (LcToolButton* other : qAsConst(buttons)) {
        if (other != button)
            other->setChecked(false);
    }
    button->setChecked(true);
    Q_EMIT signalToolSelected(button->objectName());
}

bool LcToolBar::selectTool(const QString& name)
{
    LcToolButton* button = findButton(name);
    if (!button || button->isHidden())
        return false;
    buttonClicked(button);
    return true;
}

void LcToolBar::setToolButtonToolTip(const QString& name, const QString& displayName,
                                     const QString& keyText)
{
    if (LcToolButton* button = findButton(name))
        button->setToolTip(keyText.isEmpty() ? displayName
                                             : displayName + QStringLiteral(" (") + keyText +
                                                   QStringLiteral(")"));
}

void LcToolBar::updateToolBar()
{
    updateGeometry();
    update();
}
