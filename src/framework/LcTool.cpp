/*
 * Runs the life cycle shared by the interactive tools. The constructor loads settings, cursor and
 * options panel from the tool's folder, or falls back to defaults, then fills the property store
 * from the panel. Calling activate stores the target object and gives the tool's shortcuts their
 * keys; deactivate takes the keys away and drops the object. Shortcuts and pie-menu commands end
 * in the same two reactions, a changed option or a clicked button. The input hooks do nothing
 * until a derived tool overrides them.
 */
#include "framework/LcTool.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "common/LcUtils.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "framework/LcSceneServices.h"
#include "ui/LcShortcut.h"
#include "ui/LcUiLoader.h"

#include <QCursor>
#include <QDebug>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QWidget>

LcTool::LcTool(const QString& id, const QString& displayName, LcConnection* connection,
               QObject* parent)
    : LcInterfaceHandler(id, connection, parent), displayName(displayName), lowerId(id.toLower())
{
    // Resolving the functions needs a current context, so that is tested first. A failure is only
    // logged and construction goes on; prepareGL tries again later.
    if (!QOpenGLContext::currentContext() || !initializeOpenGLFunctions())
        lcLog(interface, "OpenGL failed to initialize!");
    lcLog(interface, "Init tool", id);

    className = QStringLiteral("LcTool");
    friendlyName = QStringLiteral("Zovidiz Tool");
    undoRecording = false;

    const QString folder = QStringLiteral("tools/") + lowerId + QLatin1Char('/');
    // A tool whose folder is not in the data folder (yet) runs with default
    // settings, the arrow cursor and an empty options panel. That is one
    // line of the log, not an error for each of its files.
    const bool hasFiles = QFileInfo(folder).isDir();
    if (hasFiles) {
        toolPreferences =
            new LcPreferences(folder + QStringLiteral("data.xml"), interface, true, this);
        cursorHotX = toolPreferences->getInt("cursorHotX");
        cursorHotY = toolPreferences->getInt("cursorHotY");
        ownCursor = loadCursor(folder + QStringLiteral("cursor.png"), cursorHotX, cursorHotY);
    } else {
        toolPreferences = new LcPreferences(interface, this);
        lcLog(interface, "Tool", id, "has no folder", folder, "in the data folder: it runs with defaults");
    }
    // A second pointer to the same cursor, not a copy. setCursor may point it elsewhere, so the
    // destructor deletes ownCursor and leaves this one alone.
    cursor = ownCursor;

    const QString form = folder + QStringLiteral("main.ui");
    if (hasFiles)
        lcLog(interface, "Load tool ui:", form, "...");
    // A missing or broken form gives an empty placeholder panel, so the tool
    // works without options.
    optionsWidget = hasFiles ? LcUiLoader::loadForm(form, nullptr,
                                                    interface ? interface->logDevice : nullptr)
                             : new QWidget();
    // The guard turns null when the panel is deleted elsewhere, which the plain optionsWidget
    // pointer cannot show. The destructor relies on this.
    optionsGuard = optionsWidget;
    setupWidgets(optionsWidget);
    if (preferences)
        connect(preferences, &LcProperties::signalChanged, this, &LcTool::slotOnPreferenceChanged);
    readWidgetsIntoProperties();
    lcLog(interface, "Done");
}

LcTool::~LcTool()
{
    delete ownCursor;
    // A panel that a view took over belongs to that view.
    if (optionsGuard && !optionsGuard->parent())
        delete optionsGuard.data();
}

QWidget* LcTool::shortcutWidget(const LcShortcut* shortcut) const
{
    QWidget* widget = findWidget(shortcut->name);
    // A widget without the remembered tip counts as no match, since deactivate would have no text
    // to restore.
    if (widget && widget->property("initialToolTip").isValid())
        return widget;
    return nullptr;
}

void LcTool::activate(LcObject* target)
{
    for (LcShortcut* shortcut : qAsConst(shortcuts)) {
        if (!shortcut)
            continue;
        shortcut->setEnabled(true);
        shortcut->setKey(shortcut->keySequence);
        if (QWidget* widget = shortcutWidget(shortcut)) {
            // The tip is rebuilt from the remembered text, so repeated activation does not stack
            // up keys. With "Cut" and Ctrl+K it reads "Cut" and, on a second line, "( Ctrl+K )";
            // without a key it is just "Cut".
            const QString initial = widget->property("initialToolTip").toString();
            const QString key = shortcut->keySequence.toString(QKeySequence::PortableText);
            widget->setToolTip(key.isEmpty() ? initial
                                             : initial + QStringLiteral("\n( ") + key +
                                                   QStringLiteral(" )"));
        }
    }
    // Both fields are set before the hooks run, so overrides of activating and reset can read
    // them. The target may be null, as the log line allows for.
    object = target;
    active = true;
    activating();
    reset();
    lcLog(interface, displayName, object ? object->name : QString(), "activate");
}

void LcTool::deactivate()
{
    for (LcShortcut* shortcut : qAsConst(shortcuts)) {
        if (!shortcut)
            continue;
        shortcut->setKey(QKeySequence());
        shortcut->setEnabled(false);
        if (QWidget* widget = shortcutWidget(shortcut))
            widget->setToolTip(widget->property("initialToolTip").toString());
    }
    // Runs before active and object are cleared, so the override and the log line still see the
    // state the tool worked in.
    deactivating();
    lcLog(interface, displayName, object ? object->name : QString(), "deactivate");
    active = false;
    object = nullptr;
}

bool LcTool::canWorkOn(const LcObject* candidate) const
{
    return candidate && candidate->className == targetClassName;
}

void LcTool::setCursor(QCursor* newCursor)
{
    // Only the pointer is kept, so a cursor passed in must outlive its use here. If the tool has
    // no cursor of its own either, the viewport keeps the one it shows.
    cursor = newCursor ? newCursor : ownCursor;
    if (interface && cursor)
        interface->setViewportCursor(*cursor);
}

float LcTool::viewToSceneLength(float length, bool fromThousandths) const
{
    if (LcSceneServices* services = lcSceneServices(scene))
        return services->viewToSceneLength(length, fromThousandths);
    // Without a registered scene one view unit counts as one scene unit, so 250 thousandths give
    // 0.25.
    return fromThousandths ? length / 1000.0f : length;
}

void LcTool::activateShortcut(const QString& shortcutName)
{
    lcLog(interface, "Tool shortcut", name, shortcutName);
    if (isBoolProperty(properties, shortcutName)) {
        toggleBool(shortcutName);
        // Read back after the toggle, so onBoolChanged receives the new value.
        const bool value = getBoolProperty(shortcutName);
        lcLog(interface, "Toggle bool", value);
        onBoolChanged(shortcutName, value);
        return;
    }
    onButtonClicked(shortcutName);
}

void LcTool::pieMenuCommand(const QString& commandName)
{
    onButtonClicked(commandName);
}

void LcTool::pieMenuCheckCommand(const QString& commandName, bool checked)
{
    setButtonChecked(commandName, checked);
    onBoolChanged(commandName, checked);
}

void LcTool::slotOnPreferenceChanged(const QString& preferenceName)
{
    preferenceChanged(preferenceName);
}

// Empty defaults let a tool override only the hooks it needs. activated and deactivated are pure
// virtual, so a concrete tool must supply them.
void LcTool::processEvent(const LcEvent&) {}
void LcTool::registered() {}
void LcTool::shutdown() {}
void LcTool::ctrlPressed() {}
void LcTool::ctrlReleased() {}
void LcTool::shiftPressed() {}
void LcTool::shiftReleased() {}
void LcTool::altPressed() {}
void LcTool::altReleased() {}
void LcTool::deletePressed() {}
void LcTool::escapePressed() {}
void LcTool::returnPressed() {}
void LcTool::mouseDoubleClicked(int, int) {}
void LcTool::leftButtonPressed(int, int) {}
void LcTool::leftButtonReleased(int, int) {}
void LcTool::middleButtonPressed(int, int) {}
void LcTool::middleButtonReleased(int, int) {}
void LcTool::rightButtonPressed(int, int) {}
void LcTool::rightButtonReleased(int, int) {}
void LcTool::mouseMoved(int, int, bool, bool, bool) {}
void LcTool::wheelMoved(int, bool, bool, bool) {}
void LcTool::viewChanged() {}
void LcTool::preferenceChanged(const QString&) {}
void LcTool::draw(int) {}
void LcTool::reset() {}
void LcTool::undoStackChanged(bool) {}
void LcTool::undoCommandPushed(LcUndoCommand*) {}
void LcTool::deactivating() {}
void LcTool::activating() {}

bool LcTool::prepareGL()
{
    if (isInitialized())
        return true;
    return QOpenGLContext::currentContext() && initializeOpenGLFunctions();
}
