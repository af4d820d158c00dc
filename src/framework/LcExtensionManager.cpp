/*
 * Owns the modules and tools, decides which tool works on the selected object, and routes viewport
 * input. Callbacks in a shared catalog supply the modules, tools and object features, so the
 * catalog has to be set before the init calls. A new selection enters at onObjectSelected, which
 * picks a tool and asks selectTool for it; the switch itself happens in slotToolSelected, reached
 * through the tool bar's signal or directly when there is no bar. Mouse and wheel input goes to
 * the selected object's hooks first and then to the active tool, provided the tool's object is
 * visible and not busy.
 */
#include "framework/LcExtensionManager.h"

#include "framework/LcConnection.h"
#include "framework/LcDeferredFrame.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcModule.h"
#include "framework/LcObject.h"
#include "framework/LcObjectFeature.h"
#include "framework/LcTool.h"
#include "framework/LcToolPanels.h"
#include "framework/LcSceneServices.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>

namespace {

// A function-local static is built at its first use, so the catalog can be set before any manager
// exists. All managers share it.
LcExtensionManager::Catalog& extensionCatalog()
{
    static LcExtensionManager::Catalog catalog;
    return catalog;
}
const char* const hiddenObjectAlert = "You can't use this tool on a hidden object!";
}  // namespace

LcExtensionManager::LcExtensionManager(LcConnection* connection, QObject* parent)
    : QObject(parent), connection(connection)
{
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
        preferences = connection->preferences;
    }
    lcLog(interface, "Init extension manager...");
    lcLog(interface, "Done");
}

LcExtensionManager::~LcExtensionManager()
{
    shutdown();
}

// Runs once, whether called early or by the destructor. Modules shut down while the tools still
// exist, then the tools do, and nothing is deleted until both lists are empty and the options
// panel has let go of its tool.
void LcExtensionManager::shutdown()
{
    if (shutDown)
        return;
    shutDown = true;
    for (LcModule* module : qAsConst(modules))
        module->shutdown();
    // The member list is emptied before the deletion, so a call back into the manager during the
    // rest of the shutdown meets no module that is about to go.
    const QList<LcModule*> oldModules = modules;
    modules.clear();
    for (LcTool* tool : qAsConst(tools))
        tool->shutdown();
    const QList<LcTool*> oldTools = tools;
    tools.clear();
    activeTool = nullptr;
    // The cast gives null when there is no options view or the view is not a tool panel; both
    // cases are skipped.
    if (auto* panel = dynamic_cast<LcToolOptionsPanel*>(toolOptionsView.data()))
        panel->setTool(nullptr);
    qDeleteAll(oldModules);
    qDeleteAll(oldTools);
}

void LcExtensionManager::setCatalog(const Catalog& catalog)
{
    // Affects later init and createObjectFeatures calls only; modules and tools already added stay
    // as they are.
    extensionCatalog() = catalog;
}

void LcExtensionManager::initModules()
{
    lcLog(interface, "Init modules...");
    // An unset callback is skipped, so a manager without a catalog simply has no modules.
    if (extensionCatalog().addModules)
        extensionCatalog().addModules(*this);
    lcLog(interface, "Done");
}

void LcExtensionManager::initTools()
{
    lcLog(interface, "Init tools...");
    // The order is the order of the buttons and decides an object's default tool.
    if (extensionCatalog().addTools)
        extensionCatalog().addTools(*this);
    // Shown again at the first change of the selection.
    if (toolBar)
        toolBar->toolBarWidget()->hide();
    lcLog(interface, "Done");
}

void LcExtensionManager::addTool(LcTool* tool)
{
    tools.append(tool);
    // The button is made before registered() runs, so the tool can already use it there. A tool
    // added while no bar is set gets no button, and setToolBar does not make one later, so the bar
    // has to be set before initTools.
    if (toolBar)
        tool->toolButton = toolBar->addToolButton(tool->name, tool->displayName);
    tool->registered();
}

void LcExtensionManager::setToolBar(LcToolBarServices* bar)
{
    // Cuts the old bar's signals to this manager, so that only the new bar can switch tools.
    if (toolBar)
        disconnect(toolBar->toolBarWidget(), nullptr, this, nullptr);
    toolBar = bar;
    // The string form looks the signal up at run time, so the widget's static type need not
    // declare it. The signal and slot signatures must keep matching these strings.
    if (toolBar)
        connect(toolBar->toolBarWidget(), SIGNAL(signalToolSelected(QString)), this,
                SLOT(slotToolSelected(QString)));
}

void LcExtensionManager::initModulesGL()
{
    for (LcModule* module : qAsConst(modules))
        module->initializeGL();
}

LcTool* LcExtensionManager::findTool(const QString& id) const
{
    // With duplicate names the tool registered first is found.
    for (LcTool* tool : tools) {
        if (tool->name == id)
            return tool;
    }
    return nullptr;
}

void LcExtensionManager::createObjectFeatures(LcObject* object)
{
    if (!object)
        return;
    // The features are added before the signal goes out, so its receivers see the object with them
    // in place.
    if (extensionCatalog().addObjectFeatures)
        extensionCatalog().addObjectFeatures(*this, object);
    Q_EMIT signalObjectAdded(object->objectId);
}

// --- Tool selection -------------------------------------------------------

LcObject* LcExtensionManager::selectedObject() const
{
    LcSceneServices* services = lcSceneServices(scene);
    return services ? services->getSelectedObject() : nullptr;
}

void LcExtensionManager::setToolOptions(LcTool* tool)
{
    if (auto* panel = dynamic_cast<LcToolOptionsPanel*>(toolOptionsView.data()))
        panel->setTool(tool);
}

// Retires the old tool, shows the buttons of the tools that can work on the new object, and starts
// one of them. A null object means that the selection was cleared: the tool buttons are hidden and
// no tool stays active.
void LcExtensionManager::onObjectSelected(LcObject* object)
{
    for (LcModule* module : qAsConst(modules))
        module->onObjectSelected(object);
    // Brings back the bar that initTools hid. This happens at any selection change, even one to no
    // object.
    if (toolBar && toolBar->toolBarWidget()->isHidden()) {
        toolBar->toolBarWidget()->show();
        toolBar->updateToolBar();
    }
    // The old tool ends before a new one is picked, so slotToolSelected, called further down
    // through selectTool, finds no active tool to deactivate a second time.
    if (activeTool) {
        activeTool->deactivate();
        activeTool->deactivated();
        activeTool = nullptr;
    }
    if (!object) {
        for (LcTool* tool : qAsConst(tools)) {
            if (tool->toolButton && toolBar)
                toolBar->setToolButtonShown(tool->toolButton, false);
        }
        return;
    }
    LcTool* candidate = nullptr;
    for (LcTool* tool : qAsConst(tools)) {
        const bool usable = tool->canWorkOn(object);
        if (tool->toolButton && toolBar)
            toolBar->setToolButtonShown(tool->toolButton, usable);
        // The first usable tool in registration order is the fallback.
        if (usable && !candidate)
            candidate = tool;
    }
    // The tool last used on this object wins over the fallback. If B and C of the tools A, B, C
    // can work on it and lastToolId names C, the loop above picks B and this one replaces it with
    // C.
    for (LcTool* tool : qAsConst(tools)) {
        if (tool->canWorkOn(object) && tool->name == object->lastToolId)
            candidate = tool;
    }
    if (candidate) {
        object->lastToolId = candidate->name;
        selectTool(candidate->name);
    } else {
        lcLog(interface, "Select no tool");
    }
    if (toolBar)
        toolBar->updateToolBar();
    activeTool = candidate;
}

// Refuses when no object is selected, the id is unknown or the tool cannot work on the object.
// With a bar the request goes through it, so that its buttons agree with the active tool; without
// one the slot is called directly.
bool LcExtensionManager::selectTool(const QString& id)
{
    LcObject* object = selectedObject();
    if (!object)
        return false;
    LcTool* tool = findTool(id);
    if (!tool) {
        lcLog(interface, "Warning:", "Tool not found:", id);
        return false;
    }
    if (!tool->canWorkOn(object))
        return false;
    if (!toolBar) {
        slotToolSelected(id);
        return true;
    }
    if (toolBar->selectTool(id)) {
        if (toolBar->toolBarWidget()->isHidden())
            toolBar->toolBarWidget()->show();
        return true;
    }
    lcLog(interface, "Error:", "Couldn't select tool", id);
    return false;
}

// Performs the switch: the old tool is deactivated completely before the new one is activated.
// When the name fits no usable tool, the old one has ended all the same and no tool is active.
void LcExtensionManager::slotToolSelected(const QString& name)
{
    lcLog(interface, "Select tool ", name);
    // The panel drops the old tool's options before that tool is deactivated.
    setToolOptions(nullptr);
    LcObject* object = selectedObject();
    if (activeTool) {
        // This entry lasts only if no new tool is chosen, because the chosen tool's name
        // overwrites it below. The object then still remembers the tool it was last worked on
        // with.
        if (object)
            object->lastToolId = activeTool->name;
        activeTool->deactivate();
        activeTool->deactivated();
        activeTool = nullptr;
    }
    // No selected object: there is nothing for a tool to work on.
    if (!object) {
        if (interface)
            interface->focusViewport();
        return;
    }
    LcTool* chosen = nullptr;
    for (LcTool* tool : qAsConst(tools)) {
        if (tool->name == name && tool->canWorkOn(object)) {
            chosen = tool;
            break;
        }
        tool->active = false;
    }
    if (!chosen) {
        if (interface)
            interface->focusViewport();
        return;
    }
    // Set before activate(), so code that the activation calls back into already sees the new tool
    // as the active one. The options panel follows only afterwards and so receives a tool that is
    // set up for its object.
    activeTool = chosen;
    object->lastToolId = chosen->name;
    chosen->activate(object);
    chosen->activated();
    setToolOptions(chosen);
    if (interface)
        interface->updateViewportCursor();
}

// Does not touch the object's lastToolId, so selecting the object again can bring the same tool
// back.
void LcExtensionManager::selectNoTool()
{
    lcLog(interface, "Select no tool");
    setToolOptions(nullptr);
    if (activeTool) {
        activeTool->deactivate();
        activeTool->deactivated();
    }
    activeTool = nullptr;
}

// Takes the active tool through a full deactivate and activate on the object selected now, leaving
// the options panel alone. Without an active tool it falls back to selectNoTool, which also
// empties the panel.
void LcExtensionManager::restartTool()
{
    if (!activeTool) {
        selectNoTool();
        return;
    }
    activeTool->deactivate();
    activeTool->deactivated();
    if (LcObject* object = selectedObject()) {
        activeTool->activate(object);
        activeTool->activated();
    }
}

// Activates without deactivating first, unlike restartTool, and does nothing if the tool cannot
// work on the selected object.
void LcExtensionManager::reactivateTool()
{
    LcObject* object = selectedObject();
    if (object && activeTool && activeTool->canWorkOn(object)) {
        activeTool->activate(object);
        activeTool->activated();
    }
}

// Only forgets the tool: neither deactivate() nor deactivated() is called on it, and the options
// panel is not told.
void LcExtensionManager::clearActiveTool()
{
    activeTool = nullptr;
}

void LcExtensionManager::updateToolShortcuts()
{
    if (!toolBar)
        return;
    // NativeText writes the keys the way the platform shows them. The tooltips hold a copy of that
    // text, so this has to run again after a selectionKey changes.
    for (LcTool* tool : qAsConst(tools))
        toolBar->setToolButtonToolTip(tool->name, tool->displayName,
                                      tool->selectionKey.toString(QKeySequence::NativeText));
}

// --- Routing --------------------------------------------------------------

bool LcExtensionManager::toolObjectUsable() const
{
    // Tests the object the tool itself holds, not the current selection. A tool without an object
    // counts as unusable.
    return activeTool && activeTool->object && activeTool->object->isVisible() &&
           !activeTool->object->hasBusyFeature();
}

// Shared end of the wheel path; mouseWheel passes a step of 1 or -1. A hidden selected object
// stops the step for the tool as well, while a busy feature holds back only the tool.
void LcExtensionManager::wheelStep(int step, bool left, bool right, bool middle)
{
    if (LcObject* object = selectedObject()) {
        if (!object->isVisible())
            return;
        object->mouseWheel(step, left, right, middle);
    }
    // Evaluated after the object's hook, so a tool change made in the hook already counts here.
    if (activeTool && toolObjectUsable())
        activeTool->wheelMoved(step, left, right, middle);
}


void LcExtensionManager::keyPress(QKeyEvent* event)
{
    // A repaint inside the key event would draw the whole scene before it
    // returns (a step pushed, a cursor changed): one frame follows instead.
    const LcDeferredFrame oneFrameAfter(interface);
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (activeTool)
            activeTool->deletePressed();
        else
            lcLog(interface, "No active tool!");
        break;
    case Qt::Key_Escape:
        if (activeTool)
            activeTool->escapePressed();
        else
            lcLog(interface, "No active tool!");
        break;
    case Qt::Key_Return:
        if (activeTool)
            activeTool->returnPressed();
        break;
    case Qt::Key_Control:
        if (activeTool)
            activeTool->ctrlPressed();
        break;
    case Qt::Key_Alt:
        if (activeTool)
            activeTool->altPressed();
        break;
    case Qt::Key_Shift:
        if (activeTool)
            activeTool->shiftPressed();
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The arrow keys act as a wheel turned by one step with no mouse button held: Up is 1,
        // Down is -1. The early returns below still end the deferred frame, since its destructor
        // runs on every way out.
        const int step = event->key() == Qt::Key_Up ? 1 : -1;
        if (LcObject* object = selectedObject()) {
            if (!object->isVisible())
                return;
            object->mouseWheel(step, false, false, false);
        }
        if (activeTool) {
            if (!toolObjectUsable())
                return;
            activeTool->wheelMoved(step, false, false, false);
        }
        break;
    }
    default:
        break;
    }
}

void LcExtensionManager::keyRelease(QKeyEvent* event)
{
    // A repaint inside the key event would draw the whole scene before it
    // returns (a step pushed, a cursor changed): one frame follows instead.
    const LcDeferredFrame oneFrameAfter(interface);
    if (activeTool) {
        // Only modifier keys have a release hook; other keys are complete with their press.
        switch (event->key()) {
        case Qt::Key_Control:
            activeTool->ctrlReleased();
            break;
        case Qt::Key_Alt:
            activeTool->altReleased();
            break;
        case Qt::Key_Shift:
            activeTool->shiftReleased();
            break;
        default:
            break;
        }
    }
}

void LcExtensionManager::mousePress(QMouseEvent* event)
{
    const int x = event->x();
    const int y = event->y();
    // While the camera is being navigated, a press reaches neither the object nor the tool.
    const bool navigating = interface && interface->cameraNavigating;
    LcObject* object = selectedObject();
    // A hidden object is skipped here instead of ending the call as in mouseRelease, so that the
    // check further down can still alert the user.
    if (object && object->isVisible() && !navigating) {
        switch (event->button()) {
        case Qt::LeftButton: object->leftButtonPress(x, y); break;
        case Qt::RightButton: object->rightButtonPress(x, y); break;
        case Qt::MiddleButton: object->middleButtonPress(x, y); break;
        default: break;
        }
    }
    // The object's hook may have changed the tool; look again.
    if (!activeTool || navigating)
        return;
    if (!toolObjectUsable()) {
        if (interface)
            interface->alert(hiddenObjectAlert);
        return;
    }
    switch (event->button()) {
    case Qt::LeftButton: activeTool->leftButtonPressed(x, y); break;
    case Qt::RightButton: activeTool->rightButtonPressed(x, y); break;
    case Qt::MiddleButton: activeTool->middleButtonPressed(x, y); break;
    default: break;
    }
}

// Does not ask whether the camera is navigating, so a tool can receive a release whose press was
// withheld and must cope with that.
void LcExtensionManager::mouseRelease(QMouseEvent* event)
{
    const int x = event->x();
    const int y = event->y();
    if (LcObject* object = selectedObject()) {
        if (!object->isVisible())
            return;
        switch (event->button()) {
        case Qt::LeftButton: object->leftButtonRelease(x, y); break;
        case Qt::RightButton: object->rightButtonRelease(x, y); break;
        case Qt::MiddleButton: object->middleButtonRelease(x, y); break;
        default: break;
        }
    }
    // Ends silently; only a press raises the alert.
    if (!activeTool || !toolObjectUsable())
        return;
    switch (event->button()) {
    case Qt::LeftButton: activeTool->leftButtonReleased(x, y); break;
    case Qt::RightButton: activeTool->rightButtonReleased(x, y); break;
    case Qt::MiddleButton: activeTool->middleButtonReleased(x, y); break;
    default: break;
    }
}

void LcExtensionManager::mouseDoubleClick(QMouseEvent* event)
{
    if (LcObject* object = selectedObject()) {
        if (!object->isVisible())
            return;
        object->mouseDoubleClick(event->x(), event->y());
    }
    // Checked after the object's hook, which may have hidden the object or changed the tool.
    if (activeTool && toolObjectUsable())
        activeTool->mouseDoubleClicked(event->x(), event->y());
}

void LcExtensionManager::mouseMove(QMouseEvent* event)
{
    // A move event has no button of its own, so the set of buttons held down is read instead of
    // button().
    const Qt::MouseButtons held = event->buttons();
    const bool left = held & Qt::LeftButton;
    const bool right = held & Qt::RightButton;
    const bool middle = held & Qt::MiddleButton;
    if (LcObject* object = selectedObject()) {
        if (!object->isVisible())
            return;
        object->mouseMove(event->x(), event->y(), left, right, middle);
    }
    if (activeTool) {
        if (!toolObjectUsable())
            return;
        activeTool->mouseMoved(event->x(), event->y(), left, right, middle);
    }
    // No repaint here: the viewport asks for one frame after every pointer
    // event, and a repaint asked for inside the event draws a whole frame
    // before the event returns (seconds for a large software-rendered scene).
}

// The vertical turn decides, and the horizontal one is used only when the vertical is zero.
void LcExtensionManager::mouseWheel(QWheelEvent* event)
{
    // A wheel event without any turn (some touchpads send them) is no step.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y()
                                                   : event->angleDelta().x();
    if (delta == 0)
        return;
    const Qt::MouseButtons held = event->buttons();
    // Only the direction is kept: a delta of 240 and one of 15 both give step 1, and -120 gives
    // -1.
    wheelStep(delta > 0 ? 1 : -1, held & Qt::LeftButton, held & Qt::RightButton,
              held & Qt::MiddleButton);
}

// --- Notifications ----------------------------------------------------------

bool LcExtensionManager::runCommand(const QString& command)
{
    // Every module is offered the command, even after one has taken it, so the result is collected
    // instead of returned at once.
    bool taken = false;
    for (LcModule* module : qAsConst(modules)) {
        if (module->runCommand(command))
            taken = true;
    }
    if (!taken)
        lcLog(interface, "Error: command", command, "not found!");
    return taken;
}

void LcExtensionManager::processEvent(const LcEvent& event)
{
    for (LcModule* module : qAsConst(modules))
        module->processEvent(event);
    // Idle tools receive events too, not only the active one.
    for (LcTool* tool : qAsConst(tools))
        tool->processEvent(event);
}

// Tells the modules first, then each object followed by its features, and the active tool last.
void LcExtensionManager::notifyViewChanged()
{
    for (LcModule* module : qAsConst(modules))
        module->viewChanged();
    if (LcSceneServices* services = lcSceneServices(scene)) {
        // The loop runs over a copy of guarded pointers because a hook may delete objects or
        // change the scene's list. An object deleted on the way turns null in the copy and is
        // skipped.
        QList<QPointer<LcObject>> current;
        for (LcObject* o : qAsConst(services->getObjects()))
            current.append(o);
        for (const QPointer<LcObject>& o : qAsConst(current)) {
            if (!o)
                continue;
            o->onViewChanged();
            for (LcObjectFeature* feature : qAsConst(o->features))
                feature->viewChanged();
        }
    }
    if (activeTool)
        activeTool->viewChanged();
}

void LcExtensionManager::notifyUndoCommandPushed(LcUndoCommand* command)
{
    // Modules and idle tools are not told about pushed commands.
    if (activeTool)
        activeTool->undoCommandPushed(command);
}
