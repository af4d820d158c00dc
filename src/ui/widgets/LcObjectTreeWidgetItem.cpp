#include "ui/widgets/LcObjectTreeWidgetItem.h"

#include "common/LcUtils.h"
#include "framework/LcObject.h"
#include "framework/LcProperties.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

LcObjectTreeWidgetItem::LcObjectTreeWidgetItem(LcSceneViewTreeWidget* tree, LcObject* object,
                                               bool hasCenter, bool hasVisible, bool hasColor,
                                               int insertIndex, QTreeWidgetItem* parentRow)
    : QTreeWidgetItem(0), tree(tree), object(object), parentRow(parentRow), hasCenter(hasCenter),
      hasVisible(hasVisible), hasColor(hasColor), insertIndex(insertIndex)
{
    properties = new LcProperties(nullptr);

    setIcon(0, object->icon);
    setText(0, object->getName());
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled);

    if (hasCenter) {
        radioButtonCenter = new QRadioButton();
        tree->getButtonGroup()->addButton(radioButtonCenter);
        radioButtonCenter->setChecked(object->central);
        radioButtonCenter->setToolTip(QStringLiteral("Set Central"));
    }
    if (hasVisible) {
        checkBoxVisible = new QCheckBox();
        checkBoxVisible->setChecked(object->isVisible());
        checkBoxVisible->setToolTip(QStringLiteral("Visibility"));
    }
    if (hasColor) {
        buttonColor = new QPushButton();
        setColorButtonStyle(object->color);
        buttonColor->setProperty("little", true);
        buttonColor->setFixedSize(22, 22);
        buttonColor->setToolTip(QStringLiteral("Change Color"));
    }

    setToolTip(0, object->toolTip);
    setStatusTip(0, object->toolTip);

    // The toolkit silently drops a row inserted past the end, which would
    // leave it out of the tree; such an index appends instead.
    const int count = parentRow ? parentRow->childCount() : tree->topLevelItemCount();
    const int position = (insertIndex < 0 || insertIndex > count) ? count : insertIndex;
    if (parentRow)
        parentRow->insertChild(position, this);
    else
        tree->insertTopLevelItem(position, this);

    // Item widgets need the row to be in the tree already.
    if (radioButtonCenter)
        tree->setItemWidget(this, 1, radioButtonCenter);
    if (checkBoxVisible)
        tree->setItemWidget(this, 2, checkBoxVisible);
    if (buttonColor)
        tree->setItemWidget(this, 3, buttonColor);
}

LcObjectTreeWidgetItem::~LcObjectTreeWidgetItem()
{
    delete properties;
}

void LcObjectTreeWidgetItem::setColorButtonStyle(const QColor& color)
{
    // Rows are refreshed on every selection; a style sheet set again costs a
    // full re-polish of the button even when nothing changed.
    if (!buttonColor || (styledColor.isValid() && styledColor == color))
        return;
    styledColor = color;
    ::setColorButtonStyle(buttonColor, color);
}
