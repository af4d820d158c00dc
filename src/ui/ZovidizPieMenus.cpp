// The pie menus of the main window: loading, composition at each opening,
// the Space key and the chosen command.
#include "ui/Zovidiz.h"

#include "app/LcCore.h"
#include "app/LcInterface.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "framework/LcTool.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "ui/LcPieMenu.h"
#include "ui/LcViewport.h"

#include <QAction>
#include <QCursor>
#include <QDebug>

namespace
{
// Frees the definitions while the widget still exists: created before the
// widget, so the window deletes it first.
class PieMenuOwner : public QObject
{
public:
    using QObject::QObject;
    // Open menus go first, then the definitions, and the manager last because both calls need it.
    // A null manager is fine: deleting null does nothing.
    ~PieMenuOwner() override
    {
        if (manager)
        {
            manager->destroyOpenPieMenus();
            manager->freePieMenuDefinitions();
        }
        delete manager;
    }
    LcPieMenuManager* manager = nullptr;
};
}  // namespace

// The manager is given the widget, so the widget must exist first. It is hidden at once, because
// Qt would otherwise show a child widget together with its window.
void Zovidiz::createPieMenus()
{
    auto* owner = new PieMenuOwner(this);
    pieMenuWidget = new LcPieMenuWidget(connection, this);
    pieMenuWidget->hide();
    pieMenuManager = new LcPieMenuManager(connection, pieMenuWidget);
    // From here on the owner deletes the manager; pieMenuManager is only a pointer for use and
    // must not be deleted elsewhere.
    owner->manager = pieMenuManager;
    pieMenuManager->loadPieMenus(QStringLiteral("piemenu"));
    connect(pieMenuWidget, &LcPieMenuWidget::signalPieMenuOpened, this, &Zovidiz::slotPieMenuOpened);
    connect(pieMenuWidget, &LcPieMenuWidget::signalPieMenuCommand, this,
            &Zovidiz::slotPieMenuCommand);
}

// Composes the menu in layers: the global one, then those of the active reference mesh, the
// selected object and the active tool. Only the global layer is required, and without it nothing
// opens. The results of the others are ignored, so an object or tool without a pie menu does no
// harm.
void Zovidiz::openPieMenu()
{
    if (viewport)
        viewport->setFocus(Qt::OtherFocusReason);
    if (!pieMenuWidget || !pieMenuManager)
        return;
    pieMenuManager->clearActivePieMenu();
    if (!pieMenuManager->showPieMenuByName(QStringLiteral("global"), true, globalPreferences))
        return;
    if (scene && scene->activeReferenceMesh)
    {
        LcReferenceMesh* reference = scene->activeReferenceMesh;
        pieMenuManager->showPieMenuByName(reference->commandTarget, false, reference->properties);
    }
    LcObject* selected = scene ? scene->selectedObject : nullptr;
    // An object with the "referencemesh" target is left out, because the active reference mesh has
    // already added that layer above. A hidden object adds nothing.
    if (selected && selected->isVisible() &&
        selected->commandTarget != QLatin1String("referencemesh"))
        pieMenuManager->showPieMenuByName(selected->commandTarget, false, selected->properties);
    if (extensionManager && extensionManager->activeTool)
    {
        LcTool* tool = extensionManager->activeTool;
        // Tool menus are looked up in lower case, so a tool named "Move" needs a pie menu named
        // "move".
        pieMenuManager->showPieMenuByName(tool->name.toLower(), false, tool->properties);
    }
    // The widget covers the whole window, so its coordinates are the window's own and the cursor
    // needs just one conversion. With the window's inner corner at (100, 50) and the cursor at
    // (400, 250) on the screen, the menu opens at (300, 200). raise puts it above the docks and
    // the viewport.
    pieMenuWidget->setGeometry(rect());
    pieMenuWidget->show();
    pieMenuWidget->raise();
    pieMenuWidget->showPieMenuAt(mapFromGlobal(QCursor::pos()));
}

void Zovidiz::closePieMenu()
{
    if (scene && scene->selectedObject)
        setToolbarDocksVisible(true);
    if (viewport)
        viewport->setFocus(Qt::OtherFocusReason);
    if (pieMenuWidget && pieMenuManager)
    {
        if (pieMenuWidget->isVisible())
            pieMenuWidget->closePieMenu();
        // Done even when the widget is already hidden, so no composed menu is left over for the
        // next opening.
        pieMenuManager->destroyOpenPieMenus();
    }
    // The last setFocus wins: the keyboard ends up with the window, not with the viewport focused
    // above.
    setFocus(Qt::OtherFocusReason);
}

void Zovidiz::slotPieMenuOpened(bool opened)
{
    Q_UNUSED(opened)
    if (viewport)
        viewport->update();
}

void Zovidiz::slotPieMenuCommand(const QString& command, bool isCheckable, bool checked)
{
    QDebug(interface->logDevice) << "Piemenu command" << command;
    // A command of the menus runs like its menu item; anything else is the
    // selected object's or the active tool's own.
    const auto actions = findChildren<QAction*>(command);
    // A command may be known to the core without having any menu item. It then still runs, through
    // slotClickMenu with target "global", but as a plain command even if the sector is checkable,
    // because only a menu action makes it checkable there.
    const bool global =
        !actions.isEmpty() || LcCore::commandNames().contains(command);
    if (global)
    {
        if (isCheckable)
            execCheckCommand(command, checked);
        else
            execCommand(command);
        repaintViewport();
        return;
    }
    // The object and the tool both get the command, the object first. Neither reports back whether
    // it used it.
    if (LcObject* selected = scene ? scene->selectedObject : nullptr)
    {
        if (isCheckable)
            selected->pieMenuCheckCommand(command, checked);
        else
            selected->pieMenuCommand(command);
    }
    if (extensionManager && extensionManager->activeTool)
    {
        if (isCheckable)
            extensionManager->activeTool->pieMenuCheckCommand(command, checked);
        else
            extensionManager->activeTool->pieMenuCommand(command);
    }
    repaintViewport();
}
