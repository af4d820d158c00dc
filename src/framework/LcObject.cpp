/*
 * Builds the two panels through which a scene object is edited, and routes commands, events and
 * value changes between the object, the scene, the hub and the object's features. The slots for
 * visibility, colour and the central object push an undo step first and change the value
 * afterwards. The notify methods pass changes on to the attached features. Selection goes through
 * the scene services. Hub and scene may both be absent, so they are tested before use, while
 * logging accepts a null hub.
 */
#include "framework/LcObject.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "common/LcUtils.h"
#include "common/Point3.h"
#include "framework/LcObjectFeature.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcPreferences.h"
#include "framework/LcSelectionRecord.h"
#include "framework/LcSceneServices.h"
#include "ui/LcUiLoader.h"
#include "ui/widgets/LcDropPanel.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"

#include <QFileInfo>
#include <QDebug>
#include <QOpenGLContext>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {


// Finds the parent to hand to the base constructor. It runs before the object's own members exist,
// so it works from the connection alone; without a connection or scene services the parent is
// null.
QObject* sceneOf(LcConnection* connection)
{
    LcSceneServices* services = connection ? lcSceneServices(connection->scene) : nullptr;
    return services ? services->sceneObject() : nullptr;
}

}  // namespace

// Records the object's id and whatever selection data it reports, not a pointer to it. A null
// object gives a default-built record.
LcSelectionRecord LcSelectionRecord::fromObject(LcObject* object)
{
    LcSelectionRecord record;
    if (object) {
        record.objectId = object->objectId;
        object->getSelectionData(record.selectionData);
    }
    return record;
}

LcObject::LcObject(const QString& name, LcConnection* connection)
    : LcInterfaceHandler(name, connection, sceneOf(connection))
{
    // Without a current context (an object built outside the viewport's
    // initialisation) the function table stays unresolved and the object
    // must not draw.
    if (!QOpenGLContext::currentContext() || !initializeOpenGLFunctions())
        lcLog(interface, "OpenGL failed to initialize!");

    // Ids travel in signals, also through queued connections and spies.
    static const int idType = qRegisterMetaType<uint32_t>("uint32_t");
    Q_UNUSED(idType)

    className = QStringLiteral("LcObject");
    friendlyName = QStringLiteral("Object");

    inspectorPanel = buildPanelHost(inspectorLayout);
    bakePanel = buildPanelHost(bakeLayout);
    inspectorGuard = inspectorPanel;
    bakeGuard = bakePanel;

    setButtonChecked(QStringLiteral("selected"), false);
    setButtonChecked(QStringLiteral("visible"), true);

    icon = QIcon(QStringLiteral("icons/blank.png"));

    if (preferences)
        connect(preferences, &LcProperties::signalChanged, this, &LcObject::slotOnPreferenceChanged);
}

LcObject::~LcObject()
{
    // The panels belong to the object even while a view shows them: a view
    // never shows the panel of a destroyed object.
    delete inspectorGuard.data();
    // Deleting a null pointer does nothing, so neither guard needs a test of its own.
    delete bakeGuard.data();
    lcLog(interface, "Done");
}

// Returns a panel without a parent and hands its inner layout back through the reference. The
// inner layout sits above a stretch, so forms added to it later stay packed at the top while the
// stretch takes the spare height.
QWidget* LcObject::buildPanelHost(QVBoxLayout*& innerLayout)
{
    auto* panel = new QWidget();
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    innerLayout = new QVBoxLayout();
    innerLayout->setContentsMargins(0, 0, 0, 0);
    innerLayout->setSpacing(0);
    outer->addLayout(innerLayout);
    outer->addStretch(1);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    panel->setMinimumHeight(0);
    return panel;
}

// ---------------------------------------------------------------------------
// Panels

QWidget* LcObject::addPanel(const QString& formPath, bool intoInspector)
{
    QWidget* widget = LcUiLoader::loadForm(formPath, nullptr, interface ? interface->logDevice : nullptr);
    pinChildCursors(widget);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    setupWidgets(widget);
    (intoInspector ? inspectorLayout : bakeLayout)->addWidget(widget);
    panels.append(widget);
    return widget;
}

LcDropPanel* LcObject::addDropPanel(const QString& panelName, const QString& title,
                                    const QString& tip, const QString& formPath,
                                    bool intoInspector)
{
    QWidget* widget = LcUiLoader::loadForm(formPath, nullptr, interface ? interface->logDevice : nullptr);
    return addDropPanelWidget(panelName, title, tip, widget, intoInspector);
}

LcDropPanel* LcObject::addFeatureDropPanel(const QString& panelName, const QString& title,
                                           const QString& tip, const QString& formPath,
                                           bool intoInspector)
{
    // A missing form file is not an error: the caller still gets a drop panel, built around an
    // empty widget, and the log names the absent form.
    if (QFileInfo(formPath).isFile())
        return addDropPanel(panelName, title, tip, formPath, intoInspector);
    lcLog(interface, "Feature panel", panelName, "has no form", formPath, "yet: it stays empty");
    return addDropPanelWidget(panelName, title, tip, new QWidget(), intoInspector);
}

LcDropPanel* LcObject::addDropPanelWidget(const QString& panelName, const QString& title,
                                          const QString& tip, QWidget* widget, bool intoInspector)
{
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    widget->setMinimumHeight(0);
    pinChildCursors(widget);
    auto* dropPanel = new LcDropPanel(panelName, title, tip, widget);
    setupWidgets(widget);
    (intoInspector ? inspectorLayout : bakeLayout)->addWidget(dropPanel);
    dropPanels.append(dropPanel);
    connect(dropPanel, &LcDropPanel::signalExpandDropPanel, this, &LcObject::slotOnDropPanel);
    return dropPanel;
}

// For a child without a cursor of its own, cursor() returns the inherited one. Setting that value
// explicitly stops the child from following later cursor changes on its parents, such as a busy or
// viewport cursor. The widget passed in is not pinned itself.
void LcObject::pinChildCursors(QWidget* widget)
{
    if (!widget)
        return;
    const QList<QWidget*> children = widget->findChildren<QWidget*>();
    for (QWidget* child : children)
        child->setCursor(child->cursor());
}

void LcObject::addObjectAction(const QString& label, const QString& tip, const QString& id,
                               bool checkable, bool checked)
{
    LcObjectAction action;
    action.checked = checked;
    action.checkable = checkable;
    action.id = id;
    action.toolTip = tip;
    action.label = label;
    actions.append(action);
}

void LcObject::addObjectFeature(LcObjectFeature* feature)
{
    if (!feature)
        return;
    lcLog(interface, "Add object feature", feature->name);
    // The feature joins the list before onAttached runs, so it already receives forwarded calls
    // that its own attachment sets off. Duplicates are not filtered: a feature added twice would
    // get each call twice.
    features.append(feature);
    feature->onAttached();
    lcLog(interface, "Done");
}

// ---------------------------------------------------------------------------
// State

void LcObject::setSelected(bool value)
{
    // The flag is stored first, so both the hook and the signal's receivers already see the new
    // state.
    selected = value;
    onSelectedChanged(value);
    Q_EMIT signalObjectSelected(objectId);
}

void LcObject::setVisibleFlag(bool value)
{
    visible = value;
    // The payload is an LcObject pointer turned into void*, so a receiver must cast it back to
    // exactly LcObject*, not to a base class.
    if (interface)
        interface->processEvent(6, this);
}

void LcObject::setCentralFlag(bool value)
{
    central = value;
}

// Keeps the member, the stored property and the tree row in step. The row is optional, and no undo
// step is pushed here.
void LcObject::setToolTip(const QString& text)
{
    toolTip = text;
    setTextValue(QStringLiteral("toolTip"), text);
    if (treeItem)
        treeItem->setToolTip(0, text);
}

void LcObject::drawBoxOutline()
{
    if (!prepareGL())
        return;
    // Program 0 selects the fixed pipeline, which the glColor4f and lighting calls depend on.
    glUseProgram(0);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glDisable(GL_LIGHTING);
    // With white as the source this inverts the background: a channel of 0.2 becomes 1 - 0.2 =
    // 0.8. The outline therefore shows on dark and on light surfaces.
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
    glLineWidth(1.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    drawWireBox(Point3(boxCenter[0], boxCenter[1], boxCenter[2]),
                Point3(boxSize[0], boxSize[1], boxSize[2]));
    // Sets the usual alpha blending for whatever draws next. Blending stays enabled and lighting
    // disabled, so later drawing cannot count on the state from before this call.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
}

// ---------------------------------------------------------------------------
// Commands

void LcObject::runMenuAction(LcObjectTreeWidgetItem* row, const QString& actionName,
                             bool checkable, bool checked)
{
    // The hook goes first and can take the action over by returning true. Otherwise a checkable
    // action sets the button of that name, so "visible" with checked false unchecks it, and a
    // plain action acts as a click.
    if (handleMenuAction(row, actionName, checkable, checked))
        return;
    if (checkable)
        setButtonChecked(actionName, checked);
    else
        onButtonClicked(actionName);
}

void LcObject::activateShortcut(const QString& shortcutName)
{
    // The name alone decides: a boolean property is toggled, and any other name is treated as a
    // button click.
    if (isBoolProperty(properties, shortcutName))
        toggleBool(shortcutName);
    else
        onButtonClicked(shortcutName);
}

void LcObject::processEvent(const LcEvent& event)
{
    onProcessEvent(event);
    // The object's own hook has run by now. Walking a copy lets a feature change the list during
    // the event, but the features themselves must stay alive until the walk ends.
    const QList<LcObjectFeature*> current = features;
    for (LcObjectFeature* feature : current)
        feature->processEvent(event);
}

// ---------------------------------------------------------------------------
// Hooks with a behaviour of their own

void LcObject::setName(const QString& newName, bool noUndo)
{
    // The step is pushed while the store still holds the old name, because a property undo command
    // reads its old value at construction.
    if (!noUndo)
        pushPropertyUndo(QStringLiteral("Change Object Name"), QStringLiteral("name"), newName);
    // The widget change that follows must not record a second step.
    const bool recording = undoRecording;
    undoRecording = false;
    setTextValue(QStringLiteral("name"), newName);
    // Restores the saved value, not true, so a caller that had already switched recording off
    // keeps it off.
    undoRecording = recording;
}

// Selects at once and records no undo step; selectWithUndo is the undoable way.
void LcObject::select(const QVariant& selectionData)
{
    Q_UNUSED(selectionData)
    if (LcSceneServices* services = lcSceneServices(scene))
        services->selectObject(this);
    if (interface)
        interface->processEvent(5, nullptr);
}

void LcObject::selectWithUndo(LcObjectTreeWidgetItem* row)
{
    // A row that carries an object selects that object; otherwise this one is used. Nothing is
    // selected directly here: the pushed command gets the record, and without a hub nothing
    // happens.
    LcObject* target = row && row->object ? row->object : this;
    const LcSelectionRecord record = LcSelectionRecord::fromObject(target);
    if (interface)
        interface->pushUndoCommand(new LcObjectSelectUndoCommand(
            QStringLiteral("Select Object (") + target->name + QLatin1Char(')'), record, connection));
}

void LcObject::renameFromTreeItem(LcObjectTreeWidgetItem* row)
{
    if (row)
        setName(row->text(0), false);
}

void LcObject::onDelete()
{
    lcLog(interface, "Delete object", name, "(", className, ")");
    // Only a selected object clears the selection, so deleting another one leaves the user's
    // selection alone.
    if (LcSceneServices* services = selected ? lcSceneServices(scene) : nullptr)
        services->selectObject(nullptr);
}

LcObjectTreeWidgetItem* LcObject::createTreeItem()
{
    // The base has no row to offer. The null pointer is what setToolTip tests before it touches
    // the tree.
    treeItem = nullptr;
    return nullptr;
}

LcObjectTreeWidgetItem* LcObject::getTreeItem()
{
    return treeItem;
}

void LcObject::initActions()
{
    // An override that fills the list with addObjectAction needs this clearing first, or a second
    // call would double the entries.
    actions.clear();
}

void LcObject::pieMenuCommand(const QString& commandName)
{
    onButtonClicked(commandName);
}

bool LcObject::pieMenuCheckCommand(const QString& commandName, bool checked)
{
    return setButtonChecked(commandName, checked);
}

bool LcObject::hasBusyFeature()
{
    for (const LcObjectFeature* feature : qAsConst(features)) {
        if (feature->busy)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Forwarding to the features

#define LC_FORWARD_TO_FEATURES(call)                                                               \
    do {                                                                                           \
        const QList<LcObjectFeature*> current = features;                                          \
        for (LcObjectFeature* feature : current)                                                   \
            feature->call;                                                                         \
    } while (false)

void LcObject::notifyButtonClicked(const QString& n)
{
    // The macro pastes the call behind each feature pointer, so its arguments are evaluated again
    // for every feature. They must not be named current or feature, since the macro's own locals
    // would hide them.
    LC_FORWARD_TO_FEATURES(onButtonClicked(n));
}

void LcObject::notifyStringChanged(const QString& n, const QString& value)
{
    LC_FORWARD_TO_FEATURES(onStringChanged(n, value));
}

void LcObject::notifyBoolChanged(const QString& n, bool value)
{
    LC_FORWARD_TO_FEATURES(onBoolChanged(n, value));
    // Emitted after the features have reacted, so outside listeners find them up to date.
    Q_EMIT signalBoolChanged(objectId, n, value);
}

void LcObject::notifyIntChanged(const QString& n, int value)
{
    LC_FORWARD_TO_FEATURES(onIntChanged(n, value));
}

void LcObject::notifyFloatChanged(const QString& n, float value)
{
    LC_FORWARD_TO_FEATURES(onFloatChanged(n, value));
}

void LcObject::notifyColorChanged(const QString& n, const QColor& value)
{
    LC_FORWARD_TO_FEATURES(onColorChanged(n, value));
}

void LcObject::notifyFalloffChanged(const QString& n, const LcFalloffControlParams& value)
{
    LC_FORWARD_TO_FEATURES(onFalloffChanged(n, value));
}

void LcObject::notifyVector3DChanged(const QString& n, const QVector3D& value)
{
    LC_FORWARD_TO_FEATURES(onVector3DChanged(n, value));
}

void LcObject::notifyPropertyChanged(const QString& n)
{
    LC_FORWARD_TO_FEATURES(onPropertyChanged(n));
}

void LcObject::notifyPreferenceChanged(const QString& n)
{
    LC_FORWARD_TO_FEATURES(onPreferenceChanged(n));
}

void LcObject::notifyDropPanel(const QString& panelName, bool expanded)
{
    LC_FORWARD_TO_FEATURES(onDropPanel(panelName, expanded));
}

#undef LC_FORWARD_TO_FEATURES

// ---------------------------------------------------------------------------
// Slots

void LcObject::slotOnPreferenceChanged(const QString& n)
{
    // The object's own hook runs before the features hear of the change, so they can rely on what
    // it has updated.
    onPreferenceChanged(n);
    notifyPreferenceChanged(n);
}

void LcObject::slotOnDropPanel(const QString& panelName, bool expanded)
{
    onDropPanel(panelName, expanded);
    notifyDropPanel(panelName, expanded);
}

void LcObject::slotCheckBoxVisibleClicked(bool checked)
{
    pushPropertyValueUndo(QStringLiteral("visible"), checked);
    setButtonChecked(QStringLiteral("visible"), checked);
}

// Meant to be called from a slot: sender() is null outside a signal delivery, and the object's own
// colour is then the starting point.
QColor LcObject::pickSenderButtonColor()
{
    auto* button = qobject_cast<QWidget*>(sender());
    const QColor start = button ? getButtonColor(button) : color;
    QColor picked = interface ? interface->pickColor(start) : start;
    // An invalid colour means that nothing was picked, as when the dialog is cancelled, so the
    // starting colour is kept.
    if (!picked.isValid())
        picked = start;
    if (button)
        setColorButtonStyle(button, picked);
    return picked;
}

void LcObject::slotButtonColorClicked()
{
    const QColor picked = pickSenderButtonColor();
    pushPropertyValueUndo(QStringLiteral("color"), picked);
    setColorValue(QStringLiteral("color"), picked);
    if (interface)
        interface->repaint();
}

void LcObject::slotRadioButtonCenterClicked()
{
    // Without a scene the method leaves before pushing, so no undo step is recorded for a change
    // that cannot happen.
    LcSceneServices* services = lcSceneServices(scene);
    if (!services)
        return;
    LcObject* central = services->getCentralObject();
    // The previous id is read before the change, with 0 standing for no central object. If object
    // 4 is central and this one is 7, the command gets 4 and 7. The local variable hides the
    // member flag of the same name here.
    const uint32_t before = central ? central->objectId : 0;
    if (interface)
        interface->pushUndoCommand(new LcSceneCentralObjectUndoCommand(
            QStringLiteral("Set Central Object"), before, objectId, connection));
    services->setCentralObject(this);
    if (interface)
        interface->updateViews();
}

// ---------------------------------------------------------------------------
// Empty hooks

void LcObject::draw(int) {}
// The base counts, collects and draws no depth elements, so the three hooks agree; an override of
// one has to keep the others in step.
int LcObject::getDepthElementCount() { return 0; }
void LcObject::collectDepthElements(QVector<LcXRayElement>&, int, int&) {}
void LcObject::drawDepthElement(int) {}
// Leaves the variant untouched, so a selection record of a plain object keeps its default data.
void LcObject::getSelectionData(QVariant&) {}
void LcObject::mouseDoubleClick(int, int) {}
void LcObject::leftButtonPress(int, int) {}
void LcObject::leftButtonRelease(int, int) {}
void LcObject::middleButtonPress(int, int) {}
void LcObject::middleButtonRelease(int, int) {}
void LcObject::rightButtonPress(int, int) {}
void LcObject::rightButtonRelease(int, int) {}
void LcObject::mouseMove(int, int, bool, bool, bool) {}
void LcObject::mouseWheel(int, bool, bool, bool) {}
void LcObject::onViewChanged() {}
void LcObject::dropOnTreeItem(LcObjectTreeWidgetItem*) {}
void LcObject::onSelectedChanged(bool) {}
void LcObject::onProcessEvent(const LcEvent&) {}
void LcObject::onPreferenceChanged(const QString&) {}
void LcObject::onDropPanel(const QString&, bool) {}
// Returning false lets runMenuAction carry on with its default handling.
bool LcObject::handleMenuAction(LcObjectTreeWidgetItem*, const QString&, bool, bool) { return false; }
QString LcObject::getInfoText() { return QString(); }
void LcObject::writeSceneElement(tinyxml2::XMLElement*, tinyxml2::XMLDocument*) {}
// The base supplies no command for its deletion, so callers must allow for null.
LcUndoCommand* LcObject::createDeleteUndoCommand() { return nullptr; }

// Gives an object built without a current context a second chance to resolve its functions at the
// first drawing. Once they are resolved it returns true without looking at the context, so the
// caller must have made one current.
bool LcObject::prepareGL()
{
    if (isInitialized())
        return true;
    // The context is tested first because the functions can only be resolved in a current one.
    // False tells the caller not to draw.
    return QOpenGLContext::currentContext() && initializeOpenGLFunctions();
}
