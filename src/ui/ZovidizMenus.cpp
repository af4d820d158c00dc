// The main window's menus: the menu bar read from the menu files, the
// recent-file entries and the check states taken from the preferences.
#include "ui/Zovidiz.h"

#include "app/LcInterface.h"
#include "common/LcUtils.h"
#include "framework/LcPreferences.h"
#include "framework/LcProperties.h"
#include "ui/LcMenuBuilder.h"
#include "ui/LcRecentFiles.h"

#include <QAction>
#include <QDebug>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>

// Builds the menu bar and its command actions, and answers the lookups by name that the dispatch,
// shelf and pie menu code rely on. All of it rests on the menus builder, which is replaced as a
// whole each time the menus are loaded. Recent files are added between reading the menu files and
// collecting the actions, so that they become findable commands too. Preferences can be applied
// only after that, because they are matched against the collected items and then run as commands.
bool Zovidiz::loadMenus()
{
    auto* bar = new QMenuBar(this);
    bar->setNativeMenuBar(true);
    setMenuBar(bar);
    delete menus;
    menus = new LcMenuBuilder(interface, bar, this);

    QStringList paths;
    listFilePaths("menubar", paths);
    QString error;
    if (!menus->loadMenus(paths, &error))
    {
        // Without its menus the program cannot be used: the user is told,
        // then the program ends with exit code 1.
        interface->alertText(error);
        quit(false);
        return false;
    }
    loadRecentFiles();
    menus->collectMenuActions();
    return true;
}

// Gives null before the menus are loaded, so callers need not test menus themselves but must be
// ready for a null action.
QAction* Zovidiz::getMenuAction(const QString& name) const
{
    return menus ? menus->getMenuAction(name) : nullptr;
}

QMenu* Zovidiz::findMenu(const QString& name, QMenu* within) const
{
    return menus ? menus->findMenu(name, within) : nullptr;
}

LcActionDummy* Zovidiz::findMenuEntry(const QString& name) const
{
    return menus ? menus->findMenuEntry(name) : nullptr;
}

void Zovidiz::applyPreferencesToMenuItems()
{
    QDebug(interface->logDevice) << "Apply preferences to menu items";
    if (menus)
    {
        QStringList names = getPropertyNamesOfType(globalPreferences, "bool");
        // Sorting gives the commands a fixed order of running, whatever order the properties are
        // listed in.
        names.sort();
        // A copy: running a command may add actions (recent files).
        const QList<QAction*> items = menus->itemActions;
        for (const QString& name : qAsConst(names))
        {
            const bool value = globalPreferences->getBoolByQString(name);
            for (QAction* action : items)
            {
                if (action->objectName() != name)
                    continue;
                const QString target = action->property("target").toString();
                // Items for a mesh or reference mesh take their state from the object, through
                // slotObjectSelected. Running them here with nothing selected would only raise the
                // alert about a missing selection.
                if (target != "global" && target != "recentfile")
                    continue;
                QDebug(interface->logDevice) << name << value << target;
                // Uses the full command route and not just setChecked, so the menu tick, the shelf
                // buttons and their drop-down entries all get the value.
                slotClickMenu(name, value);
                updateShelfButtons();
            }
        }
    }
    QDebug(interface->logDevice) << "Done";
}

void Zovidiz::loadRecentFiles()
{
    // The list logs its own lines.
    if (!recentFiles)
        recentFiles = new LcRecentFiles(interface);
    if (!recentFiles->load())
        return;
    // The entries are created inside this menu, so without it there is nowhere to put them. The
    // list itself stays loaded and can still be added to and saved.
    if (!findMenu(LcRecentFiles::menuName))
    {
        QDebug(interface->logDevice) << "Warning:" << "Couldn't find the recent files menu!";
        return;
    }
    // Not filed in the command list here: the menu loader collects every
    // action once the menus are complete.
    recentFiles->updateActions([](const QString&) { return nullptr; },
                               [this](const QString& name) {
                                   return menus->createMenuAction(LcRecentFiles::menuName, name,
                                                                  QString(), name, "recentfile",
                                                                  QString());
                               });
}

void Zovidiz::addRecentFile(const QString& path)
{
    if (!recentFiles || !menus)
        return;
    recentFiles->add(path);
    // Here the lookup is a real one, unlike in loadRecentFiles: entries that already have an
    // action can be found by name.
    const QList<QAction*> made = recentFiles->updateActions(
        [this](const QString& name) { return getMenuAction(name); },
        [this](const QString& name) {
            return menus->createMenuAction(LcRecentFiles::menuName, name, QString(), name,
                                           "recentfile", QString());
        });
    // loadMenus has already collected its actions by now, so these are added to the command list
    // by hand.
    menus->menuActions.append(made);
}

void Zovidiz::saveRecentFiles()
{
    // The list exists only once loadRecentFiles has run; before that there is nothing to write.
    if (!recentFiles)
        return;
    recentFiles->save();
}

// A bool preference and a dock view are paired by having the same name. Preferences that name no
// dock are skipped, so unrelated settings can share the list.
void Zovidiz::restoreViewVisibility()
{
    for (const QString& name : getPropertyNamesOfType(globalPreferences, "bool"))
    {
        QDockWidget* view = interface->findDockView(name);
        if (!view)
            continue;
        const bool visible = globalPreferences->getBoolByQString(name);
        QDebug(interface->logDevice) << "Show view" << name << visible;
        interface->setWindowVisible(name, visible);
    }
}
