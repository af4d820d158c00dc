#pragma once

#include <QList>
#include <QObject>
#include <QString>

class LcInterface;
class QAction;
class QMenu;

// The mirror of one menu entry (menu, submenu, item or separator), so that
// entries can be found by name and turned into menus again (shelf buttons
// build their drop-down menus from it). Children are QObject children and
// are deleted with their parent entry.
class LcActionDummy : public QObject
{
    Q_OBJECT
public:
    // An empty tool tip is filled with the text. The entry appends itself to
    // the parent entry's children.
    LcActionDummy(const QString& name, const QString& text, const QString& buttonText,
                  const QString& target, const QString& toolTip, LcInterface* interface,
                  LcActionDummy* parentEntry);

    LcInterface* interface = nullptr;
    QString name;
    QString text;
    QString buttonText;
    QString toolTip;
    QString target;
    bool checkable = false;
    bool checked = false;
    bool separator = false;
    bool grouped = false;
    QString groupName;
    QList<LcActionDummy*> children;
    LcActionDummy* parentEntry = nullptr;

    bool hasChildren() const { return !children.isEmpty(); }
    // This entry when the name matches, else a depth-first search of the
    // children in order; separators are passed over.
    LcActionDummy* findEntry(const QString& entryName);
    // A new parentless menu of the children (null without children): child
    // entries with children become submenus, separators separators, the rest
    // actions named and checked as the entries say. Every action is appended
    // to `dropDownActions` and its triggered() connected to the receiver's
    // slotShelfButtonMenuItemClicked() when the receiver has that slot.
    QMenu* buildMenu(QList<QAction*>& dropDownActions, QObject* receiver) const;
};
