// The main window's keyboard shortcuts: the manager, binding the tool
// shortcuts to their tools and running the shortcuts without a menu action.
#include "ui/Zovidiz.h"

#include "ui/LcHelperWidget.h"
#include "ui/LcShortcutsDialog.h"

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "common/LcUtils.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcTool.h"
#include "scene/LcScene.h"
#include "ui/LcShortcutManager.h"

#include <QAction>
#include <QDebug>
#include <QMenuBar>

// The menu lookup and the connection's pointer are set before loadShortcuts, so both are in place
// while the files are read. The lookup runs getMenuAction at each call, so it answers from the
// actions that exist then.
void Zovidiz::initShortcuts()
{
    shortcutManager = new LcShortcutManager(interface, this);
    shortcutManager->menuActionLookup = [this](const QString& name) { return getMenuAction(name); };
    connection->shortcutManager = shortcutManager;
    shortcutManager->loadShortcuts();
    // Start-up is over for the shortcut files: from now on a bad file costs
    // the load only, not the program.
    shortcutManager->startingUp = false;
}

// Rebuilds every tool's selection key and shortcut list from nothing, so a repeated call leaves no
// key or pointer behind from an earlier set of shortcuts.
void Zovidiz::assignToolShortcuts()
{
    interface->log("Assign tool shortcuts...");
    if (!extensionManager || !shortcutManager) {
        interface->log("Done");
        return;
    }
    for (LcTool* tool : qAsConst(extensionManager->tools)) {
        tool->selectionKey = QKeySequence();
        tool->shortcuts.clear();
    }
    for (LcShortcut* shortcut : qAsConst(shortcutManager->shortcuts)) {
        if (shortcut->toolName.isEmpty())
            continue;
        LcTool* tool = extensionManager->findTool(shortcut->toolName);
        // A shortcut named like its group selects the tool; any other name is a command inside it.
        // With toolName "Brush", name and group "brush" give Brush its selectionKey, while name
        // "bigger" in group "brush" joins its shortcuts list.
        if (shortcut->name != shortcut->groupName) {
            // Switched off even when the tool isn't found, and not switched on again in this loop.
            shortcut->setEnabled(false);
            if (tool)
                tool->shortcuts.append(shortcut);
            else
                QDebug(interface->logDevice) << "Warning:" << "Couldn't find tool for shortcut"
                                             << shortcut->name << shortcut->toolName
                                             << shortcut->groupName;
        } else if (tool) {
            // If two shortcuts select the same tool, the later one in the list wins.
            tool->selectionKey = shortcut->keySequence;
        } else {
            QDebug(interface->logDevice) << "Warning:" << "Couldn't find tool change for shortcut"
                                         << shortcut->name << shortcut->toolName
                                         << shortcut->groupName;
        }
    }
    // Both calls follow the loop because the keys and lists are complete only then.
    extensionManager->reactivateTool();
    extensionManager->updateToolShortcuts();
    interface->log("Done");
}

void Zovidiz::slotShortcutActivated()
{
    auto* shortcut = qobject_cast<LcShortcut*>(sender());
    if (!shortcut)
        return;
    // Copies: the command may rebuild the shortcuts and delete the sender.
    const QString name = shortcut->objectName();
    const QString text = shortcut->text;
    const QString groupName = shortcut->groupName;
    const QString toolName = shortcut->toolName;
    QDebug(interface->logDevice) << "Shortcut" << name << text << "activated";
    if (helperWidget)
        helperWidget->showKeySequence(shortcut->keySequence);
    // From here on only the copies are used, since selectTool may already cost the sender its
    // life.
    const bool toolSelect = name == groupName;
    if (toolSelect && extensionManager) {
        QDebug(interface->logDevice) << "Tool select shortcut" << name << "(" << toolName << ")";
        extensionManager->selectTool(toolName);
    }
    if (!scene)
        return;
    // A tool-selecting shortcut also goes on to the selected object, read after the tool change.
    // Other tool shortcuts reach only the active tool, and only if its name matches.
    if (toolName.isEmpty() || toolSelect) {
        if (LcObject* object = scene->selectedObject)
            object->activateShortcut(name);
        return;
    }
    QDebug(interface->logDevice) << "Tool shortcut" << toolName << name;
    LcTool* tool = extensionManager ? extensionManager->activeTool : nullptr;
    if (tool && tool->name == toolName) {
        QDebug(interface->logDevice) << tool->name << toolName;
        tool->activateShortcut(name);
    }
}

void Zovidiz::showShortcutsDialog()
{
    lcShowShortcutsDialog(connection, interface);
}
