// Window state: the full-screen mode (panels out of the way), the event
// filter on the viewport and the log view, and dropped files.
#include "ui/Zovidiz.h"

#include "app/LcInterface.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "framework/LcTool.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "ui/LcHelperWidget.h"
#include "ui/LcPieMenu.h"
#include "ui/LcToolBar.h"

#include <QCursor>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStatusBar>
#include <QUrl>

namespace
{
// The dock views: docks that are not shelves.
QList<QDockWidget*> dockViews(QWidget* window)
{
    QList<QDockWidget*> views;
    for (QDockWidget* dock : window->findChildren<QDockWidget*>())
    {
        // A dock without this property yields an invalid QVariant, which reads as false, so it is
        // left out.
        if (dock->property("isLcDockWidget").toBool())
            views.append(dock);
    }
    return views;
}
}  // namespace

// Entering records what is visible and then hides it; leaving restores from that record. The
// record lives in savedShowToolbar and in an "isVisible" property on each dock, so it must be
// written before anything is hidden.
void Zovidiz::toggleFullscreen()
{
    // The mode hides the panels around the viewport; the window's own state
    // (maximised, normal, full screen) is left alone.
    const QList<QDockWidget*> views = dockViews(this);
    if (scene && scene->selectedObject && toolBar)
        toolBar->show();
    if (!fullscreen)
    {
        // Read before the showToolbar command below runs, so that leaving goes by the setting from
        // before the mode.
        savedShowToolbar = globalPreferences->getBool("showToolbar");
        // A loop of its own: every view is recorded before the first is hidden, so a command that
        // affects several docks can't spoil the record.
        for (QDockWidget* view : views)
            view->setProperty("isVisible", view->isVisible());
        statusBar()->hide();
        if (!globalPreferences->getBool("keepToolbarsInFullscreen"))
            execGlobalCommand("showToolbar", "global", true, false);
        for (QDockWidget* view : views)
        {
            const QVariant keep = view->property("visibleInFullscreen");
            if (keep.isValid() && keep.toBool())
                continue;
            // A view whose object name is also a menu action is switched by that command, the
            // others directly. Leaving makes the same choice.
            if (getMenuAction(view->objectName()))
                interface->execChecked(view->objectName(), false);
            else
                view->hide();
        }
        setProperty("isMaximized", true);
        interface->fullscreen = true;
        fullscreen = true;
    }
    else
    {
        fullscreen = false;
        for (QDockWidget* view : views)
        {
            // With one dock open and another closed on entry, only the first comes back. A dock
            // created during the mode has no record and is skipped too.
            if (!view->property("isVisible").toBool())
                continue;
            // These views weren't hidden on entry, so one the user closed during the mode stays
            // closed.
            const QVariant keep = view->property("visibleInFullscreen");
            if (keep.isValid() && keep.toBool())
                continue;
            if (getMenuAction(view->objectName()))
                interface->execChecked(view->objectName(), true);
            else
                view->show();
        }
        statusBar()->show();
        if (savedShowToolbar)
            execGlobalCommand("showToolbar", "global", true, true);
        setProperty("isMaximized", false);
        interface->fullscreen = false;
    }
    if (QWidget* viewport = viewportWidget())
    {
        // The overlay's place is worked out from the viewport's position in the window, which can
        // shift as panels come and go.
        placeHelper();
        repaint();
        // Keys reach the event filter through the viewport, so it needs the focus for the next Tab
        // to switch back.
        viewport->setFocus(Qt::OtherFocusReason);
    }
}

// Returning true swallows the event. Mouse events only update the overlay and then go on to the
// base class and the watched widget.
bool Zovidiz::eventFilter(QObject* watched, QEvent* event)
{
    const bool helperOn = helperWidget && helperEnabled;
    switch (event->type())
    {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // buttons() gives the state after the event: with left and right held, releasing right
        // leaves only left to show.
        if (helperOn)
            helperWidget->showButtons(static_cast<QMouseEvent*>(event)->buttons());
        break;
    case QEvent::MouseMove:
        if (helperOn)
        {
            if (staticHelper)
            {
                if (viewportWidget())
                    placeHelper();
            }
            else if (auto* widget = qobject_cast<QWidget*>(watched))
            {
                // The offset is added in the watched widget's coordinates before mapping to the
                // window: a cursor at (100, 50) with an offset of (20, 10) gives (120, 60) in the
                // widget.
                const QPoint at = static_cast<QMouseEvent*>(event)->pos() + QPoint(helperX, helperY);
                helperWidget->move(widget->mapTo(this, at));
                helperWidget->update();
            }
        }
        break;
    case QEvent::KeyPress:
    {
        auto* key = static_cast<QKeyEvent*>(event);
        if (helperOn)
            helperWidget->onKeyEvent(key, true);
        // Swallowed so that Qt doesn't move the focus to another widget; the mode itself changes
        // on release.
        if (key->key() == Qt::Key_Tab)
            return true;
        break;
    }
    case QEvent::KeyRelease:
    {
        auto* key = static_cast<QKeyEvent*>(event);
        if (helperOn)
            helperWidget->onKeyEvent(key, false);
        if (key->key() == Qt::Key_Tab)
        {
            // A held Tab can send repeated releases; skipping those makes one long press toggle
            // once.
            if (!key->isAutoRepeat())
                toggleFullscreen();
            return true;
        }
        break;
    }
    case QEvent::Close:
        quit(true);
        // Unless quit has completed the shutdown, the close event is swallowed and the watched
        // widget stays open.
        return shutdownDone ? false : true;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Zovidiz::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers the drop only if the drag was accepted here; whether the address is a local file
    // is checked in dropEvent.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Zovidiz::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first file is loaded; an address that is not a local file
    // (a web link dragged from a browser) is not ours to open.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    loadThroughScene("drop", path);
}

void Zovidiz::initPieMenus()
{
    // The manager takes the widget in its constructor, so the widget has to exist first.
    pieMenuWidget = new LcPieMenuWidget(connection, this);
    pieMenuWidget->hide();
    pieMenuManager = new LcPieMenuManager(connection, pieMenuWidget);
    pieMenuManager->loadPieMenus("piemenu");
    connect(pieMenuWidget, &LcPieMenuWidget::signalPieMenuOpened, this, &Zovidiz::slotPieMenuOpened);
    connect(pieMenuWidget, &LcPieMenuWidget::signalPieMenuCommand, this,
            &Zovidiz::slotPieMenuCommand);
}

void Zovidiz::openPieMenu()
{
    interface->focusViewport();
    if (!pieMenuWidget || !pieMenuManager)
        return;
    pieMenuManager->clearActivePieMenu();
    // Without a "global" menu nothing opens, even if the object or tool has a menu of its own.
    if (!pieMenuManager->showPieMenuByName("global", true, globalPreferences))
        return;
    // Added to the same pie: the active reference mesh's, the selected
    // object's (when visible and not a reference mesh) and the tool's.
    if (LcObject* reference = scene ? scene->activeReferenceMesh : nullptr)
        pieMenuManager->showPieMenuByName(reference->elementTag, false, reference->properties);
    LcObject* selected = scene ? scene->selectedObject : nullptr;
    if (selected && selected->isVisible() && selected->elementTag != "referencemesh")
        pieMenuManager->showPieMenuByName(selected->elementTag, false, selected->properties);
    // Menus are looked up by the lower-case tool name, so a tool called "Smooth" uses "smooth".
    if (LcTool* tool = extensionManager ? extensionManager->activeTool : nullptr)
        pieMenuManager->showPieMenuByName(tool->name.toLower(), false, tool->properties);
    pieMenuWidget->show();
    pieMenuWidget->raise();
    // The cursor is given in screen coordinates and the menu is placed in the window's: with the
    // window at (200, 100), a cursor at (500, 400) becomes (300, 300).
    pieMenuWidget->showPieMenuAt(mapFromGlobal(QCursor::pos()));
}

QDockWidget* Zovidiz::findDockWidget(const QObject* object, const QString& name)
{
    // The search covers nested children as well; a null object gives null.
    return object ? object->findChild<QDockWidget*>(name) : nullptr;
}
