#pragma once

#include "ui/LcShortcut.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

class LcInterface;
class QWidget;

// Holds every keyboard shortcut of the application, read from the shortcut
// files of a folder (one or more top-level "group" elements per file, each
// with "shortcut" children). A group with a tool name belongs to that tool:
// the group itself becomes the tool-select shortcut, its shortcuts are tool
// shortcuts, live only while the tool is active.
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

    // Replaces all shortcuts and groups by those of the folder's files
    // ("shortcuts/" when empty). A file that is not well-formed is skipped;
    // a file without any "group" element is fatal for the application.
    void loadShortcuts(const QString& folder = QString());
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

private:
    LcShortcut* createShortcut(const QString& fileName, const QString& groupText,
                               const QString& groupName, const QString& text, const QString& name,
                               const QString& toolName, const QString& keyText);
};
