#pragma once

#include "ui/LcShortcut.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class LcInterface;
class QAction;
class QWidget;

// Holds every keyboard shortcut of the application, read from the shortcut
// files of a folder (one or more top-level "group" elements per file, each
// with "shortcut" children). A shortcut named like a menu command puts its
// key on that menu action; any other one carries the key itself and reports
// to the main window's slotShortcutActivated(). A group with a tool name
// belongs to that tool: the group itself becomes the tool-select shortcut,
// its shortcuts are tool shortcuts, live only while the tool is active.
//
// Every path that deletes shortcuts (load, replace, clear) leaves the tools
// holding guarded pointers only; the caller binds the tool shortcuts again.
class LcShortcutManager : public QObject
{
    Q_OBJECT
public:
    // The shortcuts work in the given window (the main window).
    LcShortcutManager(LcInterface* interface, QWidget* mainWindow);
    ~LcShortcutManager() override;

    LcInterface* interface = nullptr;
    QWidget* mainWindow = nullptr;
    // Owned, in load order.
    QList<LcShortcut*> shortcuts;
    QVector<LcShortcutGroup> groups;
    // The menu action of a command name, or null (the main window's menus).
    std::function<QAction*(const QString&)> menuActionLookup;
    // While true a file without "group" ends the application; afterwards it
    // only fails the load, and the shortcuts stay as they were.
    bool startingUp = true;

    // Replaces all shortcuts and groups by those of the folder's files
    // ("shortcuts/" when empty). A file that is not well-formed is skipped.
    // Every file is read before anything is replaced; false (alerted and
    // logged) when a file has no "group" element.
    bool loadShortcuts(const QString& folder = QString());
    // Writes every shortcut file into the folder ("shortcuts/" when empty),
    // each through a save file; false at the first file that cannot be
    // written (those before it stay written).
    bool saveShortcuts(const QString& folder = QString());
    void addShortcut(const QString& fileName, const QString& groupText, const QString& groupName,
                     const QString& text, const QString& name, const QString& keyText);
    void addToolShortcut(const QString& fileName, const QString& groupText,
                         const QString& groupName, const QString& text, const QString& name,
                         const QString& toolName, const QString& keyText);
    // A new key for the first shortcut of the name; an empty text clears it.
    void setShortcutKey(const QString& name, const QString& keyText);
    // Removes the key of every shortcut of the name; they stay connected.
    void clearShortcutKey(const QString& name);
    // Removes every key, deletes every shortcut and forgets every group.
    void clearShortcuts();
    LcShortcut* findShortcut(const QString& name) const;
    void getShortcutNamesOfGroup(const QString& groupName, QVector<QString>& names) const;
    // Whether another shortcut already uses the key text (a tool shortcut is
    // compared with shortcuts without tool only), with that shortcut's name.
    bool findKeyConflict(const QString& name, const QString& keyText, QString& conflictName) const;
    // New records of every shortcut and group; the caller owns the copies.
    void copyShortcuts(QList<LcShortcut*>& shortcutCopies, QVector<LcShortcutGroup>& groupCopies) const;
    // Makes the manager's state that of the given records.
    void replaceShortcuts(const QList<LcShortcut*>& shortcutRecords,
                          const QVector<LcShortcutGroup>& groupRecords);
    // The groups of one file as the writer stores them.
    QVector<struct LcShortcutFileGroup> fileGroups(const QString& fileName) const;

    // Key texts are stored in the portable form, so files move between
    // platforms (Meta is Super on Linux).
    static QKeySequence parseKey(const QString& keyText);
    static QString keyText(const QKeySequence& key);

private:
    void setGroupKey(const QString& name, const QString& key);
    QAction* menuAction(const QString& name) const;
    void createShortcut(const QString& fileName, const QString& groupText,
                        const QString& groupName, const QString& text, const QString& name,
                        const QString& toolName, const QString& keyText, bool applicationWide);
};
