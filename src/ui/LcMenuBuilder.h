#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct LcMenuNode;
class LcActionDummy;
class LcInterface;
class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QObject;

// Builds the menu bar from menu files and keeps the lists the command
// dispatch searches: every command action, the created item actions, the
// radio groups and the tree of menu entries. Items find their menu by the
// enclosing menu's name, so with repeated names the first menu of a name
// receives the items of every later one.
class LcMenuBuilder
{
public:
    // `receiver` (the main window) gets triggered() and hovered() of every
    // command action in its slots slotMenuItemClicked() and slotHovered()
    // when it has them; it also parents the action groups.
    LcMenuBuilder(LcInterface* interface, QMenuBar* menuBar, QObject* receiver);
    ~LcMenuBuilder();
    LcMenuBuilder(const LcMenuBuilder&) = delete;
    LcMenuBuilder& operator=(const LcMenuBuilder&) = delete;

    // Reads the files in order and builds their menus, then the action
    // groups. False at the first file that is no XML or has no top-level
    // "menu" (logged; `error` gets the message); the caller ends the program.
    bool loadMenus(const QStringList& paths, QString* error = nullptr);
    // Builds the top-level menus of one parsed file.
    void addMenus(const std::vector<LcMenuNode>& menus);

    QAction* createMenuAction(const QString& menuName, const QString& name, const QString& text,
                              const QString& buttonText, const QString& target,
                              const QString& toolTip);
    QAction* createGroupMenuAction(const QString& menuName, const QString& name,
                                   const QString& text, const QString& buttonText,
                                   const QString& target, const QString& toolTip,
                                   const QString& groupName);
    void addMenuSeparator(const QString& menuName);
    void addSubMenu(const QString& parentName, const QString& name, const QString& text,
                    const QString& buttonText, const QString& toolTip);
    void initActionGroups();
    // Appends the command actions of the menu (the menu bar when null) to the
    // menu-action list, walking submenus in place.
    void collectMenuActions(QMenu* menu = nullptr);

    QMenu* findMenu(const QString& name, QMenu* within = nullptr) const;
    LcActionDummy* findMenuEntry(const QString& name) const;
    QAction* getMenuAction(const QString& name) const;

    QMenuBar* menuBar = nullptr;
    QList<LcActionDummy*> rootEntries;     // owned
    QList<QAction*> menuActions;
    QList<QAction*> itemActions;
    QList<QAction*> groupedActions;
    QStringList groupNames;
    QList<QActionGroup*> actionGroups;

private:
    void addChildren(const LcMenuNode& node);
    QMenu* newMenu(const QString& name, const QString& text) const;
    LcActionDummy* newEntry(const QString& menuName, const QString& name, const QString& text,
                            const QString& buttonText, const QString& target,
                            const QString& toolTip);
    void connectAction(QAction* action) const;

    LcInterface* interface = nullptr;
    QObject* receiver = nullptr;
};
