/*
 * Links menu entries into a tree as they are constructed, then walks that tree recursively to find
 * an entry by name or to build a QMenu with nested submenus.
 */
#include "ui/LcActionDummy.h"

#include <QAction>
#include <QMenu>

LcActionDummy::LcActionDummy(const QString& name, const QString& text, const QString& buttonText,
                             const QString& target, const QString& toolTip,
                             LcInterface* interface, LcActionDummy* parentEntry)
    : QObject(parentEntry), interface(interface), name(name), text(text), buttonText(buttonText),
      toolTip(toolTip.isEmpty() ? text : toolTip), target(target), parentEntry(parentEntry)
{
    if (parentEntry)
        parentEntry->children.append(this);
}

LcActionDummy* LcActionDummy::findEntry(const QString& entryName)
{
    if (name == entryName)
        return this;
    for (LcActionDummy* child : children)
    {
        if (child->separator)
            continue;
        if (LcActionDummy* found = child->findEntry(entryName))
            return found;
    }
    return nullptr;
}

QMenu* LcActionDummy::buildMenu(QList<QAction*>& dropDownActions, QObject* receiver) const
{
    if (!hasChildren())
        return nullptr;
    // The string-based connect below looks the slot up at run time, so a receiver without it is
    // sorted out once here and its actions stay unconnected.
    const bool canReceive =
        receiver && receiver->metaObject()->indexOfSlot("slotShelfButtonMenuItemClicked()") >= 0;
    auto menu = new QMenu(text);
    for (const LcActionDummy* child : children)
    {
        if (child->hasChildren())
        {
            QMenu* submenu = child->buildMenu(dropDownActions, receiver);
            // addMenu() does not take ownership, so the parent set here is what gets the submenu
            // deleted with the menu. The one-argument setParent() would reset the window flags and
            // the submenu would stop being a popup.
            submenu->setParent(menu, submenu->windowFlags());
            menu->addMenu(submenu);
        }
        else if (child->separator)
        {
            menu->addSeparator();
        }
        else
        {
            QAction* action = menu->addAction(child->text);
            action->setObjectName(child->name);
            action->setCheckable(child->checkable);
            action->setChecked(child->checked);
            dropDownActions.append(action);
            if (canReceive)
                connect(action, SIGNAL(triggered()), receiver,
                        SLOT(slotShelfButtonMenuItemClicked()));
        }
    }
    return menu;
}
