/*
 * Keeps the live set of keyboard shortcuts and moves it between the shortcut files, the menu
 * actions and the record lists handed in and out. `shortcuts` holds one entry per command name,
 * and `groups` holds the file structure needed to write the files again. A key sits either on the
 * command's menu action or on the shortcut itself, and the stored `keySequence` is the common
 * record of it. Loading and replacing both clear the old set first and then add entry by entry,
 * where a name that already exists only gets a new key.
 */
#include "ui/LcShortcutManager.h"

#include "app/LcInterface.h"
#include "common/LcUtils.h"
#include "ui/LcShortcutFile.h"

#include <QAction>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QTreeWidgetItem>
#include <QWidget>

LcShortcutManager::LcShortcutManager(LcInterface* interface, QWidget* mainWindow)
    : QObject(mainWindow), interface(interface), mainWindow(mainWindow)
{
}

LcShortcutManager::~LcShortcutManager()
{
    qDeleteAll(shortcuts);
}

// The portable form does not depend on the user's language, so a file holding "Ctrl+S" reads the
// same on every system.
QKeySequence LcShortcutManager::parseKey(const QString& keyText)
{
    return QKeySequence(keyText, QKeySequence::PortableText);
}

QString LcShortcutManager::keyText(const QKeySequence& key)
{
    return key.toString(QKeySequence::PortableText);
}

// Without a lookup function every command counts as having no menu action, and its shortcut then
// holds the key itself.
QAction* LcShortcutManager::menuAction(const QString& name) const
{
    return menuActionLookup ? menuActionLookup(name) : nullptr;
}

bool LcShortcutManager::loadShortcuts(const QString& folderName)
{
    const QString folder = folderName.isEmpty() ? QStringLiteral("shortcuts/") : folderName;
    QStringList fileNames;
    listFileNames(folder, fileNames);
    lcLog(interface, "Init shortcuts from", folder);
    // Parse everything first: a bad file must not cost the current set.
    QVector<QPair<QString, LcShortcutFile>> files;
    for (const QString& fileName : qAsConst(fileNames)) {
        const QString path = folder + fileName;
        lcLog(interface, "Load shortcuts from", path);
        QFile file(path);
        // A file that cannot be opened or is not well-formed is passed over. One without any group
        // ends the whole load instead, before the live set is touched.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        LcShortcutFile parsed = lcReadShortcutFile(file.readAll());
        if (parsed.status == LcShortcutFile::NotXml)
            continue;
        if (parsed.status == LcShortcutFile::NoGroup) {
            lcLog(interface, "Error loading shortcuts!");
            if (interface) {
                interface->alert("Error loading shortcuts!");
                if (startingUp)
                    interface->quit(false);
            }
            return false;
        }
        files.append({fileName, parsed});
    }
    // This has to come before the adding: for a name still in the list, the add functions would
    // change only the key and keep the old text, group and file name.
    clearShortcuts();
    for (const auto& file : qAsConst(files)) {
        const QString& fileName = file.first;
        for (const LcShortcutFileGroup& group : file.second.groups) {
            // The record goes in before its shortcuts, so that setGroupKey() can reach it while
            // they are being added.
            groups.append({group.name, group.text, group.toolName, group.key, fileName});
            // A tool's group gets a shortcut of its own, the one that selects the tool. It is
            // recognized later by its name being equal to its group name.
            if (!group.toolName.isEmpty())
                addToolShortcut(fileName, group.text, group.name, group.text, group.name,
                                group.toolName, group.key);
            for (const LcShortcutEntry& entry : group.shortcuts) {
                if (!group.toolName.isEmpty())
                    addToolShortcut(fileName, group.text, group.name, entry.text, entry.name,
                                    group.toolName, entry.key);
                else
                    addShortcut(fileName, group.text, group.name, entry.text, entry.name, entry.key);
            }
        }
    }
    lcLog(interface, "Done");
    return true;
}

QVector<LcShortcutFileGroup> LcShortcutManager::fileGroups(const QString& fileName) const
{
    QVector<LcShortcutFileGroup> out;
    for (const LcShortcutGroup& group : groups) {
        if (group.fileName != fileName)
            continue;
        LcShortcutFileGroup record;
        record.name = group.name;
        record.text = group.text;
        record.toolName = group.toolName;
        record.key = group.key;
        // The live key of the tool-select shortcut takes precedence over the one stored in the
        // group record.
        if (const LcShortcut* own = findShortcut(group.name))
            record.key = keyText(own->keySequence);
        QVector<QString> names;
        getShortcutNamesOfGroup(group.name, names);
        QVector<QString> seen;
        for (const QString& name : qAsConst(names)) {
            if (seen.contains(name))
                continue;
            seen.append(name);
            // This is the tool-select shortcut, whose key is already in the group record; listing
            // it would write it a second time as a child.
            if (name == group.name)
                continue;
            // Not null, since the names were just collected from the same list.
            const LcShortcut* shortcut = findShortcut(name);
            record.shortcuts.append({shortcut->name, shortcut->text, keyText(shortcut->keySequence)});
        }
        out.append(record);
    }
    return out;
}

bool LcShortcutManager::saveShortcuts(const QString& folderName)
{
    QStringList fileNames;
    // The files to write are gathered from the live shortcuts, so a file whose groups have no
    // shortcut is not rewritten.
    for (const LcShortcut* shortcut : qAsConst(shortcuts)) {
        if (!shortcut->fileName.isEmpty() && !fileNames.contains(shortcut->fileName))
            fileNames.append(shortcut->fileName);
    }
    lcLog(interface, "Saving shortcuts...");
    const QString folder = folderName.isEmpty() ? QStringLiteral("shortcuts/") : folderName;
    for (const QString& fileName : qAsConst(fileNames)) {
        const QString path = folder + fileName;
        lcLog(interface, "File path:", path);
        // QSaveFile replaces the target only on commit(), so a failed write leaves the old file as
        // it was. Files handled earlier in this loop stay saved.
        QSaveFile file(path);
        bool written = file.open(QIODevice::WriteOnly);
        if (written) {
            const QByteArray bytes = lcWriteShortcutFile(fileGroups(fileName));
            written = file.write(bytes) == bytes.size() && file.commit();
        }
        if (!written) {
            lcLog(interface, "Error:", "Couldn't open file for writing!");
            return false;
        }
    }
    lcLog(interface, "Done");
    return true;
}

void LcShortcutManager::createShortcut(const QString& fileName, const QString& groupText,
                                       const QString& groupName, const QString& text,
                                       const QString& name, const QString& toolName,
                                       const QString& keyText, bool applicationWide)
{
    auto* shortcut = new LcShortcut(groupText, groupName, text, name, interface, mainWindow);
    shortcut->fileName = fileName;
    shortcut->toolName = toolName;
    shortcut->keySequence = parseKey(keyText);
    // Only one side may hold the key. If the action and the shortcut both had Ctrl+S, Qt would
    // find the key ambiguous and trigger neither, so with an action the shortcut gets no key and
    // no connection.
    if (QAction* action = menuAction(name)) {
        action->setShortcut(shortcut->keySequence);
        if (applicationWide)
            action->setShortcutContext(Qt::ApplicationShortcut);
        // The action's text replaces the one from the file, and is therefore what the next save
        // writes.
        shortcut->text = action->text();
    } else {
        shortcut->setKey(shortcut->keySequence);
        if (mainWindow && mainWindow->metaObject()->indexOfSlot("slotShortcutActivated()") >= 0)
            connect(shortcut, SIGNAL(activated()), mainWindow, SLOT(slotShortcutActivated()));
    }
    shortcuts.append(shortcut);
}

void LcShortcutManager::addShortcut(const QString& fileName, const QString& groupText,
                                    const QString& groupName, const QString& text,
                                    const QString& name, const QString& keyText)
{
    // With "save" on Ctrl+S in one file and on Ctrl+Shift+S in a later one, a single shortcut
    // remains: it keeps the first file's text, group and file name but has the later key. An empty
    // later key clears it.
    if (findShortcut(name)) {
        setShortcutKey(name, keyText);
        return;
    }
    createShortcut(fileName, groupText, groupName, text, name, QString(), keyText, true);
}

void LcShortcutManager::addToolShortcut(const QString& fileName, const QString& groupText,
                                        const QString& groupName, const QString& text,
                                        const QString& name, const QString& toolName,
                                        const QString& keyText)
{
    if (findShortcut(name)) {
        setShortcutKey(name, keyText);
        return;
    }
    createShortcut(fileName, groupText, groupName, text, name, toolName, keyText, false);
}

void LcShortcutManager::setShortcutKey(const QString& name, const QString& keyText)
{
    if (keyText.isEmpty()) {
        clearShortcutKey(name);
        return;
    }
    LcShortcut* shortcut = findShortcut(name);
    if (!shortcut)
        return;
    shortcut->keySequence = parseKey(keyText);
    if (QAction* action = menuAction(name)) {
        action->setShortcut(shortcut->keySequence);
        shortcut->text = action->text();
    } else {
        shortcut->setKey(shortcut->keySequence);
    }
    // The class name is needed because the parameter hides the function of the same name.
    // Converting back stores the normalized form: "ctrl+s" is kept as "Ctrl+S".
    setGroupKey(name, LcShortcutManager::keyText(shortcut->keySequence));
}

void LcShortcutManager::setGroupKey(const QString& name, const QString& key)
{
    // A tool-select key lives on its group record too; kept in step, so
    // putting copies back never revives an older key.
    for (LcShortcutGroup& group : groups) {
        if (group.name == name)
            group.key = key;
    }
}

void LcShortcutManager::clearShortcutKey(const QString& name)
{
    QAction* action = menuAction(name);
    for (LcShortcut* shortcut : qAsConst(shortcuts)) {
        if (shortcut->name != name)
            continue;
        if (action)
            action->setShortcut(QKeySequence());
        shortcut->keySequence = QKeySequence();
        shortcut->setKey(QKeySequence());
        // Column 1 of the dialog row shows the key. The row must still exist, so `dialogRow` has
        // to be reset to null once the dialog's rows are gone.
        if (shortcut->dialogRow)
            shortcut->dialogRow->setText(1, QString());
    }
    setGroupKey(name, QString());
}

void LcShortcutManager::clearShortcuts()
{
    // Deleting the shortcuts would not reach the menu actions, which live on and would still react
    // to their old keys.
    for (LcShortcut* shortcut : qAsConst(shortcuts))
        clearShortcutKey(shortcut->name);
    qDeleteAll(shortcuts);
    shortcuts.clear();
    groups.clear();
}

LcShortcut* LcShortcutManager::findShortcut(const QString& name) const
{
    for (LcShortcut* shortcut : shortcuts) {
        if (shortcut->name == name)
            return shortcut;
    }
    return nullptr;
}

void LcShortcutManager::getShortcutNamesOfGroup(const QString& groupName,
                                                QVector<QString>& names) const
{
    names.clear();
    for (const LcShortcut* shortcut : shortcuts) {
        if (shortcut->groupName == groupName)
            names.append(shortcut->name);
    }
}

bool LcShortcutManager::findKeyConflict(const QString& name, const QString& keyText,
                                        QString& conflictName) const
{
    const LcShortcut* subject = findShortcut(name);
    if (!subject || keyText.isEmpty())
        return false;
    // True for a shortcut used inside a tool, but not for the one that selects the tool.
    const bool toolShortcut = !subject->toolName.isEmpty() && subject->name != subject->groupName;
    for (const LcShortcut* other : shortcuts) {
        if (other->name == name)
            continue;
        // Shortcuts inside a tool are live only while it is active, so they are checked against
        // tool-less ones alone: T in two different tools is no conflict. A tool-select or ordinary
        // shortcut is checked against all others.
        if (toolShortcut && !other->toolName.isEmpty())
            continue;
        // The texts are compared exactly, so callers must pass the form keyText() produces:
        // "Ctrl+S" can match, "ctrl+s" cannot. `conflictName` is set only when a conflict is
        // found.
        if (LcShortcutManager::keyText(other->keySequence) == keyText) {
            conflictName = other->name;
            return true;
        }
    }
    return false;
}

void LcShortcutManager::copyShortcuts(QList<LcShortcut*>& shortcutCopies,
                                      QVector<LcShortcutGroup>& groupCopies) const
{
    // This drops the pointers without deleting the records, so a caller reusing the list must free
    // them first. The new copies are the caller's to delete.
    shortcutCopies.clear();
    groupCopies.clear();
    for (const LcShortcut* shortcut : shortcuts)
        shortcutCopies.append(new LcShortcut(*shortcut));
    groupCopies = groups;
}

void LcShortcutManager::replaceShortcuts(const QList<LcShortcut*>& shortcutRecords,
                                         const QVector<LcShortcutGroup>& groupRecords)
{
    // The records may be ours (a caller passing the live list): copy the
    // values before anything is deleted.
    struct Values
    {
        QString fileName, groupText, groupName, text, name, toolName, key;
    };
    QVector<Values> values;
    for (const LcShortcut* record : shortcutRecords)
        values.append({record->fileName, record->groupText, record->groupName, record->text,
                       record->name, record->toolName, keyText(record->keySequence)});
    const QVector<LcShortcutGroup> groupValues = groupRecords;
    clearShortcuts();
    for (const Values& v : qAsConst(values)) {
        if (!v.toolName.isEmpty())
            addToolShortcut(v.fileName, v.groupText, v.groupName, v.text, v.name, v.toolName, v.key);
        else
            addShortcut(v.fileName, v.groupText, v.groupName, v.text, v.name, v.key);
    }
    for (const LcShortcutGroup& group : groupValues) {
        // Appending first lets the call below update this record too. The shortcut usually exists
        // by now, so a group key that is not empty overrides the key just restored from its
        // record, while an empty one leaves that key in place.
        groups.append(group);
        if (!group.key.isEmpty())
            addToolShortcut(group.fileName, group.text, group.name, group.text, group.name,
                            group.toolName, group.key);
    }
}
