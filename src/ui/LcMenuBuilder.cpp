/*
 * Builds the menu bar from menu files as two parallel trees: Qt menus with their actions, and
 * LcActionDummy entries reached from rootEntries. loadMenus reads each file, and addMenus and
 * addChildren walk its nodes, creating an action or menu and its entry for each. Parents are
 * looked up by name, so a menu must hang in the bar before its children are added. Radio items are
 * collected on the way and grouped at the end. getMenuAction searches a list that
 * collectMenuActions has to fill first.
 */
#include "ui/LcMenuBuilder.h"

#include "app/LcInterface.h"
#include "ui/LcActionDummy.h"
#include "ui/LcMenuReader.h"

#include <QAction>
#include <QActionGroup>
#include <QDebug>
#include <QFile>
#include <QMenu>
#include <QMenuBar>

namespace
{
// Object name of separator actions, by which collectMenuActions leaves them out; a menu item with
// this name would be left out too.
constexpr const char* separatorName = "actionSeparatorIgnored";
}

LcMenuBuilder::LcMenuBuilder(LcInterface* interface, QMenuBar* menuBar, QObject* receiver)
    : menuBar(menuBar), interface(interface), receiver(receiver)
{
}

LcMenuBuilder::~LcMenuBuilder()
{
    // The list holds the entries made without a parent; the ones below them are not deleted here
    // directly.
    qDeleteAll(rootEntries);
}

bool LcMenuBuilder::loadMenus(const QStringList& paths, QString* error)
{
    QDebug(interface->logDevice) << "Init menu...";
    for (const QString& path : paths)
    {
        QDebug(interface->logDevice) << "Load menu from" << path;
        QFile file(path);
        // A file that cannot be opened gives empty bytes and goes through the same status check as
        // bad content.
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const LcMenuFile menuFile = lcReadMenuFile(bytes);
        if (menuFile.status == LcMenuFile::NotXml)
            QDebug(interface->logDevice) << "Error:" << "Failed to load menu file.";
        else
            QDebug(interface->logDevice) << "Read menus...";
        if (menuFile.status == LcMenuFile::NoMenu)
            QDebug(interface->logDevice) << "Error loading menu!";
        // The first bad file ends the loading: menus from earlier paths stay in the bar, but the
        // action groups are not built.
        if (menuFile.status != LcMenuFile::Ok)
        {
            if (error)
                *error = menuFile.error;
            return false;
        }
        addMenus(menuFile.menus);
    }
    QDebug(interface->logDevice) << "Done";
    // Runs after the last file, so radio items from several files can share a group.
    initActionGroups();
    return true;
}

void LcMenuBuilder::addMenus(const std::vector<LcMenuNode>& menus)
{
    for (const LcMenuNode& node : menus)
    {
        QMenu* menu = newMenu(node.name, node.text);
        menuBar->addMenu(menu);
        // QMenuBar::addMenu does not take ownership, so the parent is set by hand. The flags are
        // passed along because setParent without them drops the window type that makes the menu a
        // popup.
        menu->setParent(menuBar, menu->windowFlags());
        // A top-level entry is always a root, even when an earlier menu has its name.
        rootEntries.append(new LcActionDummy(node.name, node.text, node.buttonText, "global",
                                             node.toolTip, interface, nullptr));
        addChildren(node);
    }
}

void LcMenuBuilder::addChildren(const LcMenuNode& node)
{
    for (const LcMenuNode& child : node.children)
    {
        switch (child.kind)
        {
        case LcMenuNode::Item:
            createMenuAction(node.name, child.name, child.text, child.buttonText, child.target,
                             child.toolTip);
            break;
        // A check item takes the same path as a radio item with an empty group name, which makes
        // it checkable on its own.
        case LcMenuNode::CheckItem:
            createGroupMenuAction(node.name, child.name, child.text, child.buttonText,
                                  child.target, child.toolTip, QString());
            break;
        case LcMenuNode::RadioItem:
            createGroupMenuAction(node.name, child.name, child.text, child.buttonText,
                                  child.target, child.toolTip, child.group);
            break;
        case LcMenuNode::Separator:
            addMenuSeparator(node.name);
            break;
        case LcMenuNode::Menu:
            // The submenu is attached before its children are visited, since they find it by name
            // through the bar.
            addSubMenu(node.name, child.name, child.text, child.buttonText, child.toolTip);
            if (child.childless)
                QDebug(interface->logDevice)
                    << "Error:" << "Couldn't find first child of xml element" << child.name;
            else
                addChildren(child);
            break;
        }
    }
}

QMenu* LcMenuBuilder::newMenu(const QString& name, const QString& text) const
{
    // Created without a parent; the two callers attach it to a bar or menu and set the parent
    // themselves.
    auto menu = new QMenu();
    menu->setTearOffEnabled(true);
    menu->setObjectName(name);
    menu->setTitle(text);
    menu->setWindowTitle(text);
    return menu;
}

LcActionDummy* LcMenuBuilder::newEntry(const QString& menuName, const QString& name,
                                       const QString& text, const QString& buttonText,
                                       const QString& target, const QString& toolTip)
{
    LcActionDummy* parent = findMenuEntry(menuName);
    auto entry = new LcActionDummy(name, text, buttonText, target, toolTip, interface, parent);
    entry->toolTip = toolTip;  // kept as given, also when empty
    // Without a parent entry of that name the new one becomes a root, so it is still found by
    // findMenuEntry and deleted in the end.
    if (!parent)
        rootEntries.append(entry);
    return entry;
}

void LcMenuBuilder::connectAction(QAction* action) const
{
    if (!receiver)
        return;
    // The receiver is a plain QObject, so its slots are looked up by name at run time; one that
    // lacks a slot is left unconnected without a warning from connect.
    const QMetaObject* meta = receiver->metaObject();
    if (meta->indexOfSlot("slotMenuItemClicked()") >= 0)
        QObject::connect(action, SIGNAL(triggered()), receiver, SLOT(slotMenuItemClicked()));
    if (meta->indexOfSlot("slotHovered()") >= 0)
        QObject::connect(action, SIGNAL(hovered()), receiver, SLOT(slotHovered()));
}

QAction* LcMenuBuilder::createMenuAction(const QString& menuName, const QString& name,
                                         const QString& text, const QString& buttonText,
                                         const QString& target, const QString& toolTip)
{
    QMenu* menu = findMenu(menuName);
    // An unknown menu name creates neither action nor entry, so the two trees stay in step.
    if (!menu)
        return nullptr;
    QAction* action = menu->addAction(text);
    // The slot is connected without arguments, so target and name are kept on the action itself.
    action->setProperty("target", target);
    action->setObjectName(name);
    action->setToolTip(buttonText);
    connectAction(action);
    itemActions.append(action);
    newEntry(menuName, name, text, buttonText, target, toolTip);
    return action;
}

QAction* LcMenuBuilder::createGroupMenuAction(const QString& menuName, const QString& name,
                                              const QString& text, const QString& buttonText,
                                              const QString& target, const QString& toolTip,
                                              const QString& groupName)
{
    QMenu* menu = findMenu(menuName);
    if (!menu)
        return nullptr;
    QAction* action = menu->addAction(text);
    action->setProperty("target", target);
    action->setCheckable(true);
    action->setChecked(false);
    action->setObjectName(name);
    // The action shows the button text as its tooltip; the toolTip argument goes to the entry
    // alone.
    action->setToolTip(buttonText);
    connectAction(action);
    itemActions.append(action);
    LcActionDummy* entry = newEntry(menuName, name, text, buttonText, target, toolTip);
    entry->checkable = true;
    if (!groupName.isEmpty())
    {
        entry->grouped = true;
        entry->groupName = groupName;
        // Each name is kept once, in order of first use, because initActionGroups makes one group
        // per name in this list.
        if (!groupNames.contains(groupName))
            groupNames.append(groupName);
        groupedActions.append(action);
        action->setProperty("groupName", groupName);
    }
    return action;
}

void LcMenuBuilder::addMenuSeparator(const QString& menuName)
{
    QMenu* menu = findMenu(menuName);
    if (!menu)
        return;
    menu->addSeparator()->setObjectName(separatorName);
    LcActionDummy* entry =
        newEntry(menuName, "separatorCommand", "label", "blabel", "global", "label");
    entry->separator = true;
}

void LcMenuBuilder::addSubMenu(const QString& parentName, const QString& name,
                               const QString& text, const QString& buttonText,
                               const QString& toolTip)
{
    QMenu* parent = findMenu(parentName);
    if (!parent)
        return;
    QMenu* menu = newMenu(name, text);
    parent->addMenu(menu);
    menu->setParent(parent, menu->windowFlags());
    newEntry(parentName, name, text, buttonText, "global", toolTip);
}

void LcMenuBuilder::initActionGroups()
{
    QDebug(interface->logDevice) << "Init action groups...";
    for (const QString& groupName : groupNames)
    {
        QDebug(interface->logDevice) << "Add action group" << groupName;
        // A new QActionGroup is exclusive, so checking one of its actions unchecks the others. The
        // receiver becomes its parent.
        auto group = new QActionGroup(receiver);
        group->setObjectName(groupName);
        actionGroups.append(group);
        // With "top" and "front" in group "view" and "grid" in "snap", the first pass takes "top"
        // and "front", the second "grid".
        for (QAction* action : groupedActions)
        {
            if (action->property("groupName").toString() != groupName)
                continue;
            group->addAction(action);
            QDebug(interface->logDevice) << "Added" << action->text() << "to" << groupName;
        }
    }
    QDebug(interface->logDevice) << "Done";
}

// Null starts at the menu bar, and the recursion passes each submenu. The list is appended to and
// not cleared, so a second full run would list the actions twice.
void LcMenuBuilder::collectMenuActions(QMenu* menu)
{
    const QList<QAction*> actions = menu ? menu->actions() : menuBar->actions();
    for (QAction* action : actions)
    {
        if (action->menu())
            collectMenuActions(action->menu());
        else if (action->objectName() != separatorName)
            menuActions.append(action);
    }
}

// Searches depth first and returns the first match: a menu nested in the first top-level menu wins
// over a later top-level menu of the same name. Menu names therefore need to be unique for
// children to land in their own menu.
QMenu* LcMenuBuilder::findMenu(const QString& name, QMenu* within) const
{
    const QList<QAction*> actions = within ? within->actions() : menuBar->actions();
    for (QAction* action : actions)
    {
        QMenu* submenu = action->menu();
        if (!submenu)
            continue;
        if (submenu->objectName() == name)
            return submenu;
        if (QMenu* found = findMenu(name, submenu))
            return found;
    }
    return nullptr;
}

LcActionDummy* LcMenuBuilder::findMenuEntry(const QString& name) const
{
    for (LcActionDummy* root : rootEntries)
    {
        if (LcActionDummy* found = root->findEntry(name))
            return found;
    }
    return nullptr;
}

// Returns the first match in menu order. Actions that open a submenu are not in the list, so a
// name borne only by a submenu gives null.
QAction* LcMenuBuilder::getMenuAction(const QString& name) const
{
    for (QAction* action : menuActions)
    {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}
