// The one route of every command: menu items, code, pie sectors and
// "repeatLast" end in execGlobalCommand, which records the command and sends
// it to the active reference mesh, the selected mesh, the recent-file loader,
// the global preferences or the command modules.
#include "ui/Zovidiz.h"

#include "app/LcInterface.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "framework/LcProperties.h"
#include "framework/LcTool.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "ui/LcHelperWidget.h"
#include "ui/LcRecentFiles.h"
#include "ui/LcShortcut.h"

#include <QAbstractButton>
#include <QAction>
#include <QDebug>
#include <QMenu>

// Turns a command name into a target, a checkable flag and a state, brings the check marks in
// line, and hands all of it to execGlobalCommand. The entry points differ in where the state comes
// from: flipped here, given by the caller, or already flipped by Qt. lastCommand is the shared
// record that a repeat reads and each routed command overwrites. The object slots work the other
// way round and copy a scene object's bool values into the check marks. Check marks must be set
// before execGlobalCommand, which touches them only when it repeats a checkable command.
void Zovidiz::execCommand(const QString& command)
{
    if (sceneShutDown)
        return;
    slotClickMenu(command);
    updateShelfButtons();
}

// Sets the state where execCommand flips it: with an item already on, execCommand turns it off,
// while this call with checked = true leaves it on.
void Zovidiz::execCheckCommand(const QString& command, bool checked)
{
    if (sceneShutDown)
        return;
    slotClickMenu(command, checked);
    updateShelfButtons();
}

// Setting a button in code emits toggled, not released, so the shelf buttons, which listen to
// released, do not run the command again. The menu's own action is not covered by this walk;
// callers set it themselves.
void Zovidiz::setCommandChecked(const QString& name, bool checked)
{
    // Shelf buttons carry the command's name, and so do the entries of
    // their drop-down menus: one walk over the window's buttons.
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
    {
        if (button->objectName() == name && button->isCheckable())
            button->setChecked(checked);
        if (!button->property("dropdown").isValid())
            continue;
        for (QAction* entry : button->actions())
        {
            if (entry->objectName() == name && entry->isCheckable())
                entry->setChecked(checked);
        }
    }
}

// No state is given, so a checkable item is flipped from what its menu action shows now: if it is
// on, it is unticked and the command runs with checked = false. A name without a menu action still
// runs, as a plain command with target "global".
void Zovidiz::slotClickMenu(const QString& name)
{
    QString target = "global";
    bool checkable = false;
    bool checked = false;
    if (QAction* action = getMenuAction(name))
    {
        if (action->isCheckable())
        {
            checked = !action->isChecked();
            action->setChecked(checked);
            checkable = true;
        }
        if (action->property("target").isValid())
            target = action->property("target").toString();
    }
    if (checkable)
    {
        QDebug(interface->logDevice) << "Exec" << name << checked;
        setCommandChecked(name, checked);
    }
    else
    {
        QDebug(interface->logDevice) << "Exec" << name;
    }
    execGlobalCommand(name, target, checkable, checked);
    repaint();
}

void Zovidiz::slotClickMenu(const QString& name, bool checked)
{
    QString target = "global";
    bool checkable = false;
    if (QAction* action = getMenuAction(name))
    {
        // A caller may pass a state for a plain item. checkable then stays false, and the state is
        // recorded but does not influence the route.
        if (action->isCheckable())
        {
            action->setChecked(checked);
            checkable = true;
        }
        if (action->property("target").isValid())
            target = action->property("target").toString();
    }
    if (checkable)
    {
        QDebug(interface->logDevice) << "Exec " << name << checked;
        setCommandChecked(name, checked);
    }
    else
    {
        QDebug(interface->logDevice) << "Exec " << name;
    }
    execGlobalCommand(name, target, checkable, checked);
    repaint();
}

// By the time triggered arrives, Qt has already flipped a checkable action. The state is therefore
// read and not inverted as in slotClickMenu, since inverting it again would undo the click.
// Without a QAction as sender nothing runs.
void Zovidiz::slotMenuItemClicked()
{
    auto* sender = qobject_cast<QAction*>(QObject::sender());
    if (!sender)
        return;
    const QString name = sender->objectName();
    QString target = "global";
    bool checkable = false;
    bool checked = false;
    QAction* action = getMenuAction(name);
    if (action)
    {
        if (helperWidget && !action->shortcut().isEmpty() && helperWidget->isVisible())
            helperWidget->showKeySequence(action->shortcut());
        if (action->isCheckable())
        {
            checkable = true;
            checked = action->isChecked();
        }
        if (action->property("target").isValid())
            target = action->property("target").toString();
        if (checkable)
        {
            QDebug(interface->logDevice) << "Exec " << name << checked;
            setCommandChecked(name, checked);
        }
    }
    if (!checkable)
        QDebug(interface->logDevice) << "Exec " << name;
    execGlobalCommand(name, target, checkable, checked);
    repaint();
}

// The parameters are copies because a repeat replaces them with the recorded ones. The record is
// written before the target is examined, so a command that ended in an alert for want of a mesh
// can be repeated once a mesh is selected.
void Zovidiz::execGlobalCommand(QString name, QString target, bool checkable, bool checked)
{
    if (sceneShutDown)
        return;
    // On an empty record the loop is skipped and "repeatLast" itself gets recorded; the first test
    // below catches that on the next try. For a plain command the recorded name replaces
    // "repeatLast", which ends the loop.
    while (name == "repeatLast" && !lastCommand.name.isEmpty() && !lastCommand.target.isEmpty())
    {
        if (lastCommand.name == "repeatLast")
        {
            // Run before any other command: there is nothing to repeat, and
            // following the record would repeat this forever.
            QDebug(interface->logDevice) << "Nothing to repeat";
            return;
        }
        if (!lastCommand.checkable)
        {
            name = lastCommand.name;
            target = lastCommand.target;
            checkable = false;
            checked = false;
            continue;
        }
        // A checkable command is repeated with the opposite state: recorded as on, it runs as off
        // and is recorded as off, so the next repeat turns it on again. The copy keeps the old
        // values while the nested call overwrites lastCommand. The ticks are set here because the
        // nested call leaves them alone.
        const LastCommand recorded = lastCommand;
        QAction* action = getMenuAction(recorded.name);
        if (action && action->isCheckable())
        {
            const bool state = !recorded.checked;
            action->setChecked(state);
            setCommandChecked(recorded.name, state);
            execGlobalCommand(recorded.name, recorded.target, true, state);
            interface->repaint();
        }
        return;
    }

    lastCommand.name = name;
    lastCommand.target = target;
    lastCommand.checkable = checkable;
    lastCommand.checked = checked;

    if (target == "referencemesh")
    {
        LcObject* reference = scene ? scene->activeReferenceMesh : nullptr;
        if (!reference)
        {
            QDebug(interface->logDevice) << "Warning:" << "No active reference mesh!";
            interface->alert("You must have a reference mesh selected!");
            return;
        }
        if (checkable)
            reference->setButtonChecked(name, checked);
        else
            reference->onButtonClicked(name);
    }
    else if (target == "mesh")
    {
        LcObject* selected = scene ? scene->selectedObject : nullptr;
        // elementTag decides whether a mesh is selected at all, and the user is told if not. A
        // mesh whose commandTarget differs is passed over without a message.
        if (!selected || selected->elementTag != "mesh")
        {
            QDebug(interface->logDevice) << "Warning:" << "No selected mesh!";
            interface->alert("You must have a mesh selected!");
            return;
        }
        if (selected->commandTarget != "mesh")
            return;
        if (checkable)
        {
            selected->setButtonChecked(name, checked);
        }
        else
        {
            selected->onButtonClicked(name);
            selected->notifyButtonClicked(name);
        }
    }
    else if (target == "recentfile")
    {
        QDebug(interface->logDevice) << "Load recent file" << name;
        QAction* action = getMenuAction(name);
        if (!action)
            return;
        // The path is the entry's data: the shown text has '&' escaped, and
        // some desktops add '&' of their own.
        const QString path = LcRecentFiles::actionPath(action);
        QDebug(interface->logDevice) << "File path" << path;
        loadThroughScene("file", path);
    }
    else if (checkable)
    {
        // Reached with any target not named above, an empty one included. A checkable command sets
        // the preference of the same name, a plain one goes to the modules.
        globalPreferences->setBoolByQString(name, checked);
    }
    else if (extensionManager)
    {
        extensionManager->runCommand(name);
    }
}

void Zovidiz::slotPieMenuCommand(const QString& command, bool isCheckable, bool checked)
{
    QDebug(interface->logDevice) << "Piemenu command" << command << isCheckable << checked;
    QAction* action = getMenuAction(command);
    // Sector and menu item must agree on being checkable. If they differ, or there is no such
    // item, the command is offered to the selected object and the active tool instead.
    if (action && action->isCheckable() == isCheckable)
    {
        QString target;
        if (action->property("target").isValid())
            target = action->property("target").toString();
        if (isCheckable)
        {
            action->setChecked(checked);
            setCommandChecked(command, checked);
        }
        execGlobalCommand(command, target, isCheckable, checked);
        interface->repaint();
        return;
    }
    if (scene && scene->selectedObject)
    {
        if (isCheckable)
            scene->selectedObject->pieMenuCheckCommand(command, checked);
        else
            scene->selectedObject->pieMenuCommand(command);
    }
    if (extensionManager && extensionManager->activeTool)
    {
        if (isCheckable)
            extensionManager->activeTool->pieMenuCheckCommand(command, checked);
        else
            extensionManager->activeTool->pieMenuCommand(command);
    }
    interface->focusViewport();
    interface->repaint();
}

void Zovidiz::slotPieMenuOpened(bool opened)
{
    interface->pieMenuOpen = opened;
    setFocus(Qt::OtherFocusReason);
}

void Zovidiz::slotObjectAdded(uint32_t objectId)
{
    LcObject* object = scene ? scene->findObject(objectId) : nullptr;
    if (!object)
        return;
    // UniqueConnection keeps an object that is announced twice from calling the slots twice for
    // each change.
    connect(object, &LcObject::signalBoolChanged, this, &Zovidiz::slotObjectBoolChanged,
            Qt::UniqueConnection);
    connect(object, &LcObject::signalObjectSelected, this, &Zovidiz::slotObjectSelected,
            Qt::UniqueConnection);
}

// The value has already changed in the object, so it is only copied to the check marks. Going
// through execGlobalCommand would send it back to the object and overwrite the repeat record.
void Zovidiz::slotObjectBoolChanged(uint32_t objectId, const QString& boolName, bool value)
{
    LcObject* object = scene ? scene->findObject(objectId) : nullptr;
    if (!object)
        return;
    auto follow = [&](const LcObject* owner) {
        QAction* action = getMenuAction(boolName);
        // Different kinds of object may have a bool of the same name, so the item's target must
        // equal the owner's elementTag. An item with target "mesh" ignores that bool on an owner
        // with another tag.
        if (action && action->isCheckable() &&
            action->property("target").toString() == owner->elementTag)
        {
            action->setChecked(value);
            setCommandChecked(boolName, value);
        }
    };
    if (object->selected)
        follow(object);
    // Only the active reference mesh speaks for its menu items: another
    // reference mesh's value would set a check the user does not see.
    LcObject* reference = scene->activeReferenceMesh;
    if (reference && reference == object)
        follow(reference);
    updateShelfButtons();
}

// A selection changes whose values the menu items show, so all bool properties of the owner are
// read again. Afterwards slotObjectBoolChanged keeps them current one at a time.
void Zovidiz::slotObjectSelected(uint32_t objectId)
{
    LcObject* object = scene ? scene->findObject(objectId) : nullptr;
    if (!object)
        return;
    auto follow = [this](LcObject* owner) {
        if (!owner->properties)
            return;
        for (const QString& name : getPropertyNamesOfType(owner->properties, "bool"))
        {
            QAction* action = getMenuAction(name);
            if (action && action->isCheckable() &&
                action->property("target").toString() == owner->elementTag)
            {
                const bool value = owner->getBoolProperty(name);
                action->setChecked(value);
                setCommandChecked(name, value);
            }
        }
    };
    if (object->selected)
        follow(object);
    // Comes last, so if the selected object has the same elementTag, the values of the active
    // reference mesh stand. That fits execGlobalCommand, which sends "referencemesh" commands to
    // the active one, whatever is selected.
    if (LcObject* reference = scene->activeReferenceMesh)
        follow(reference);
    updateShelfButtons();
    slotUpdateViews();
}
