// The main window's shelves: toolbar files turned into dock rows of command
// buttons, their check states kept with the menu commands, and the buttons
// shown per selection context.
#include "ui/Zovidiz.h"

#include "app/LcInterface.h"
#include "common/LcUtils.h"
#include "framework/LcPreferences.h"
#include "framework/LcProperties.h"
#include "ui/LcActionDummy.h"
#include "ui/LcShelf.h"
#include "ui/LcToolbarReader.h"

#include <QAction>
#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>

// Builds the shelves from the toolbar files and routes their clicks to execGlobalCommand. Buttons
// take text, tips and check state from the menu commands while they are being made, so the menus
// must be loaded first. shelfButtons is the shared list that lookups, refreshes and context
// changes walk, so it has to be collected after loading and before the first context is set. A
// click first copies its state to the other buttons, drop-down entries and menu action of the same
// name, and only then runs the command.
void Zovidiz::initShelves()
{
    loadToolbars();
    collectShelfButtons();
    setToolbarContext(QStringLiteral("none"));
}

namespace {

// The first dock of that name among the window's docks, when it is a shelf:
// items of a toolbar that repeats a name go to the earlier shelf. A dock view
// of that name is no shelf (a warning, and the caller skips the item).
LcShelf* findShelf(QMainWindow* window, LcInterface* interface, const QString& name)
{
    // Raising a dock reorders the window's children: the order of creation
    // is kept on the shelves themselves.
    LcShelf* first = nullptr;
    // One dock of this name that is not a shelf is enough to give null, even if a shelf of the
    // name exists as well.
    bool dockView = false;
    for (QDockWidget* dock : window->findChildren<QDockWidget*>(name)) {
        auto* shelf = qobject_cast<LcShelf*>(dock);
        if (!shelf)
            dockView = true;
        else if (!first || shelf->property("shelfIndex").toInt() < first->property("shelfIndex").toInt())
            first = shelf;
    }
    // The lowest shelfIndex wins: with shelves 2 and 5 of the same name, 2 is returned every time,
    // whatever the order of the window's children.
    if (first && !dockView)
        return first;
    QDebug(interface->logDevice) << "Warning:" << "No shelf named" << name;
    return nullptr;
}

// The drop-down entries of every shelf button follow the command's state.
void checkDropDownEntries(const QList<LcShelfButton*>& buttons, const QString& name, bool checked)
{
    for (LcShelfButton* button : buttons) {
        for (QAction* entry : qAsConst(button->dropDownActions)) {
            if (entry->objectName() == name && entry->isCheckable())
                entry->setChecked(checked);
        }
    }
}

}  // namespace

void Zovidiz::loadToolbars()
{
    interface->log("Init toolbars...");
    QStringList paths;
    listFilePaths(QStringLiteral("toolbars"), paths);
    for (const QString& path : qAsConst(paths)) {
        QDebug(interface->logDevice) << "Load toolbars from" << path;
        QFile file(path);
        // A file that cannot be opened or is not XML is skipped and the rest still load. XML
        // without a toolbar, tested below, ends the program instead.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const LcToolbarFile parsed = lcReadToolbarFile(file.readAll());
        if (parsed.status == LcToolbarFile::NotXml)
            continue;
        if (parsed.status == LcToolbarFile::NoToolbar) {
            interface->log("Error loading toolbars!");
            interface->alert("Error loading toolbars!");
            interface->quit(false);
            return;
        }
        // These groups start empty for each file, so shelves are tabbed only with others from the
        // same file.
        QList<LcShelf*> top;
        QList<LcShelf*> bottom;
        // Static, so the numbering runs on through all files and calls. findShelf relies on the
        // numbers being unique and rising in order of creation.
        static int shelfCount = 0;
        for (const LcToolbarDefinition& toolbar : parsed.toolbars) {
            auto* shelf = new LcShelf(toolbar.name, toolbar.text, interface, this);
            shelf->setProperty("shelfIndex", shelfCount++);
            const bool atTop = toolbar.dock == QLatin1String("top");
            QList<LcShelf*>& group = atTop ? top : bottom;
            addDockWidget(atTop ? Qt::TopDockWidgetArea : Qt::BottomDockWidgetArea, shelf);
            group.append(shelf);
            // Each shelf is tabbed onto the one before it: with A, B and C at the top, B joins A
            // and C joins B, which makes one stack. The first shelf is raised once all are in
            // place, so A is in front.
            if (group.size() >= 2)
                tabifyDockWidget(group[group.size() - 2], shelf);
            for (const LcToolbarElement& element : toolbar.elements) {
                switch (element.kind) {
                case LcToolbarElement::Button: {
                    // The shelf is found by name and not taken from the one just made, so with a
                    // repeated toolbar name the button lands on the earlier shelf. Null means no
                    // shelf was found, and the element is dropped.
                    LcShelfButton* button = addShelfButton(toolbar.name, element.name, element.text,
                                                           element.icon, element.toolTip);
                    if (!button)
                        break;
                    // The items must be on the button before buildDropDownMenu turns them into its
                    // menu.
                    readMenuItems(element, button);
                    button->buildDropDownMenu(this);
                    button->contexts.append(element.contexts);
                    break;
                }
                case LcToolbarElement::Spacer:
                    if (LcShelf* target = findShelf(this, interface, toolbar.name)) {
                        auto* spacer = new LcShelfSpacer(20, 1);
                        spacer->contexts.append(element.contexts);
                        // The layout takes ownership of the spacer. shelfSpacers only points to
                        // it, so that setToolbarContext can change its width.
                        target->row->addSpacerItem(spacer);
                        shelfSpacers.append(spacer);
                    }
                    break;
                case LcToolbarElement::Stretch:
                    // Stretches are not remembered, so unlike spacers they stay the same in each
                    // context.
                    if (LcShelf* target = findShelf(this, interface, toolbar.name))
                        target->row->addStretch(0);
                    break;
                }
            }
        }
        if (!top.isEmpty())
            top.first()->raise();
        if (!bottom.isEmpty())
            bottom.first()->raise();
    }
    interface->log("Done");
}

// Three cases: a menu action gives the button its name and check state; a menu entry with children
// makes a button that only opens a menu; anything else is built from the toolbar file's own name
// and text. The tip is settled last, with the toolbar's own text first, then the entry's tip, then
// the entry's text. An entry with text "Open" and no tip shows "Open", unless the toolbar file
// says "Open a file".
LcShelfButton* Zovidiz::addShelfButton(const QString& shelfName, const QString& name,
                                       const QString& text, const QString& imageName,
                                       const QString& toolTip)
{
    LcShelf* shelf = findShelf(this, interface, shelfName);
    if (!shelf)
        return nullptr;
    LcActionDummy* entry = findMenuEntry(name);
    QAction* action = getMenuAction(name);
    // Reads entry without a test, so it may be called only where entry is known not to be null.
    auto entryTip = [entry] { return entry->toolTip.isEmpty() ? entry->text : entry->toolTip; };
    LcShelfButton* button = nullptr;
    if (action) {
        button = new LcShelfButton(action->objectName(), action->toolTip(), imageName);
        button->setToolTip(action->text());
        if (action->isCheckable()) {
            button->setCheckable(true);
            button->setChecked(action->isChecked());
        }
        connect(button, &QToolButton::released, this, &Zovidiz::slotShelfButtonClicked);
        if (entry)
            button->setToolTip(entryTip());
    } else if (entry && entry->hasChildren()) {
        button = new LcShelfButton(entry->name, entry->buttonText, imageName);
        // The button's own dropDownActions list is handed over here; checkDropDownEntries later
        // walks it to keep the entries in step. The button is not connected to
        // slotShelfButtonClicked, because it has no command of its own to run.
        button->setMenu(entry->buildMenu(button->dropDownActions, this));
        button->setToolTip(entryTip());
        if (entry->checkable) {
            button->setCheckable(true);
            button->setChecked(entry->checked);
        }
    } else {
        button = new LcShelfButton(name, text, imageName);
        if (entry) {
            button->setToolTip(entryTip());
            if (entry->checkable) {
                button->setCheckable(true);
                button->setChecked(entry->checked);
            }
        }
        // Connected even when no menu knows the name: the click then runs it with target "global".
        connect(button, &QToolButton::released, this, &Zovidiz::slotShelfButtonClicked);
    }
    if (!toolTip.isEmpty())
        button->setToolTip(toolTip);
    button->installEventFilter(this);
    shelf->row->addWidget(button, 0);
    return button;
}

// Plain items prefer the toolbar's text, check items the menu action's. With "Wire" in the file
// and "Wireframe" in the menu, an item shows "Wire" and a check item "Wireframe". The name is the
// last resort for both. A check item starts with the state given in the file.
void Zovidiz::readMenuItems(const LcToolbarElement& element, LcShelfButton* button)
{
    for (const LcToolbarMenuElement& item : element.menu) {
        QAction* action = getMenuAction(item.name);
        switch (item.kind) {
        case LcToolbarMenuElement::Item: {
            QString text = item.text;
            if (text.isEmpty())
                text = action ? action->text() : item.name;
            button->addMenuItem(item.name, text, false, false, false);
            break;
        }
        case LcToolbarMenuElement::CheckItem: {
            QString text = action ? action->text() : item.text;
            if (text.isEmpty())
                text = item.name;
            button->addMenuItem(item.name, text, true, item.checked, false);
            break;
        }
        case LcToolbarMenuElement::Separator:
            button->addMenuItem(item.name, item.text, false, false, true);
            break;
        }
    }
}

// The list is a snapshot: a button added to a shelf later is not found, refreshed or switched by
// context until this runs again. Clearing first prevents doubles.
void Zovidiz::collectShelfButtons()
{
    shelfButtons.clear();
    for (QDockWidget* dock : findChildren<QDockWidget*>())
        shelfButtons.append(dock->findChildren<LcShelfButton*>());
}

// Several buttons may carry one command, on different shelves or on the same one, so the result is
// a list; it is empty for an unknown name.
QList<LcShelfButton*> Zovidiz::findShelfButtons(const QString& name) const
{
    QList<LcShelfButton*> found;
    for (LcShelfButton* button : shelfButtons) {
        if (button->objectName() == name)
            found.append(button);
    }
    return found;
}

void Zovidiz::updateShelfButtons()
{
    for (LcShelfButton* button : qAsConst(shelfButtons))
        button->refresh();
}

// Shelves are hidden while their contents change and shown again afterwards, but only those that
// were not hidden before, so a shelf the user has closed stays closed. Dock views are left alone.
void Zovidiz::setToolbarContext(const QString& context)
{
    toolbarContext = context;
    QList<QDockWidget*> shelves;
    for (QDockWidget* dock : findChildren<QDockWidget*>()) {
        if (dock->property("isLcDockWidget").toBool())
            continue;
        // Whether it is shown, not whether it shows now: the first call
        // comes before the window is shown, and nothing is visible then.
        dock->setProperty("wasVisible", !dock->isHidden());
        dock->hide();
        shelves.append(dock);
    }
    auto matches = [&context](const QStringList& contexts) {
        return contexts.contains(context) || contexts.contains(QStringLiteral("all"));
    };
    for (LcShelfButton* button : qAsConst(shelfButtons))
        button->setVisible(matches(button->contexts));
    // A spacer is no widget and cannot be hidden, so outside its contexts it shrinks to a width of
    // 1 and gets storedWidth back when it matches again.
    for (LcShelfSpacer* spacer : qAsConst(shelfSpacers)) {
        spacer->changeSize(matches(spacer->contexts) ? spacer->storedWidth : 1,
                           spacer->sizeHint().height(), QSizePolicy::Minimum, QSizePolicy::Minimum);
    }
    for (QDockWidget* dock : qAsConst(shelves)) {
        if (dock->property("wasVisible").toBool())
            dock->show();
    }
}

// The button has already changed its own state when this runs, so that state is passed on as it
// is. Going through the one-argument slotClickMenu would flip the menu action once more and run
// the opposite.
void Zovidiz::slotShelfButtonClicked()
{
    auto* button = qobject_cast<LcShelfButton*>(sender());
    if (!button)
        return;
    const QString name = button->objectName();
    QString target = QStringLiteral("global");
    const bool checkable = button->isCheckable();
    const bool checked = checkable && button->isChecked();
    if (checkable) {
        QDebug(interface->logDevice) << "Exec" << name << checked;
        for (LcShelfButton* other : findShelfButtons(name)) {
            // The clicked button is left out because it already shows the new state.
            if (other != button && other->isCheckable()) {
                other->setChecked(checked);
                other->repaint();
            }
        }
        // One check state per command, drop-down entries included.
        checkDropDownEntries(shelfButtons, name, checked);
    } else {
        QDebug(interface->logDevice) << "Exec" << name;
    }
    if (QAction* action = getMenuAction(name)) {
        // The menu action is brought in line before the command runs, since execGlobalCommand does
        // not set it and a later click in the menu starts from this state.
        if (checkable && action->isCheckable())
            action->setChecked(checked);
        const QString actionTarget = action->property("target").toString();
        if (!actionTarget.isEmpty())
            target = actionTarget;
        update();
    }
    execGlobalCommand(name, target, checkable, checked);
    repaint();
    updateShelfButtons();
}

void Zovidiz::slotShelfButtonMenuItemClicked()
{
    auto* entry = qobject_cast<QAction*>(sender());
    if (!entry)
        return;
    const QString name = entry->objectName();
    QString target = QStringLiteral("global");
    bool checkable = false;
    bool checked = false;
    QAction* action = getMenuAction(name);
    // Entry and menu action must both be checkable. A check entry for a command without a
    // checkable menu action runs as a plain command, and its tick is not passed on.
    if (entry->isCheckable() && action && action->isCheckable()) {
        action->setChecked(entry->isChecked());
        checkable = true;
        checked = entry->isChecked();
    }
    if (action) {
        const QString actionTarget = action->property("target").toString();
        if (!actionTarget.isEmpty())
            target = actionTarget;
    }
    if (checkable)
        QDebug(interface->logDevice) << "Exec" << name << checked;
    else
        QDebug(interface->logDevice) << "Exec" << name;
    const QList<LcShelfButton*> buttons = findShelfButtons(name);
    for (LcShelfButton* button : buttons)
        button->refresh();
    if (checkable) {
        // The command's own buttons and its entries in other drop-down menus take over the state,
        // so each place that shows the command agrees before it runs.
        for (LcShelfButton* button : buttons) {
            if (button->isCheckable()) {
                button->setChecked(checked);
                button->repaint();
            }
        }
        checkDropDownEntries(shelfButtons, name, checked);
    }
    execGlobalCommand(name, target, checkable, checked);
    // Refreshed again after the command, because running it may have changed what other buttons
    // show.
    updateShelfButtons();
    repaint();
}
