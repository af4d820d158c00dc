#pragma once

#include "framework/LcInterfaceHandler.h"

#include <QKeySequence>
#include <QOpenGLFunctions_2_0>
#include <QPointer>
#include <QString>
#include <QVector>

class LcObject;
class LcPreferences;
class LcShortcut;
class LcToolButton;
class LcUndoCommand;
class QCursor;
class QWidget;
struct LcEvent;

// Base of the interactive tools. A tool lives in its own folder of the data
// folder, "tools/<id in lower case>/", holding "data.xml" (tool data),
// "main.ui" (options panel) and "cursor.png" (cursor). It works on one object
// between activate and deactivate; at most one tool is active at a time.
// Key, mouse, wheel, pie-menu and undo hooks reach only the active tool;
// events, drawing and preference changes reach every tool.
//
// Changes in the options panel never become property undo steps.
class LcTool : public LcInterfaceHandler, public QOpenGLFunctions_2_0
{
    Q_OBJECT
public:
    // Loads the tool's data, cursor and options panel from its folder and
    // binds the panel; the property store starts with the panel's values.
    LcTool(const QString& id, const QString& displayName, LcConnection* connection,
           QObject* parent = nullptr);
    ~LcTool() override;
    // Resolves the OpenGL function table for the current context if the
    // constructor could not (no context was current then). Drawing code
    // calls it first and draws nothing when it returns false.
    bool prepareGL();

    // Class name of the objects the tool works on.
    QString targetClassName = QStringLiteral("LcObject");
    QString displayName;
    // Key of the shortcut that selects the tool; empty until assigned.
    QKeySequence selectionKey;
    // The tool's own shortcuts (not owned), disabled while the tool is
    // inactive. Guarded: the shortcut manager rebuilds its shortcuts (the
    // shortcuts dialog, reloads), and a tool must never touch a deleted one.
    QVector<QPointer<LcShortcut>> shortcuts;
    // The object the tool works on while active; null otherwise.
    LcObject* object = nullptr;
    LcToolButton* toolButton = nullptr;
    bool active = false;
    // Tool data from "data.xml" (a Qt child of the tool).
    LcPreferences* toolPreferences = nullptr;
    // The cursor shown in the viewport while the tool is in use.
    QCursor* cursor = nullptr;
    int cursorHotX = 0;
    int cursorHotY = 0;
    // The options panel from "main.ui"; an empty placeholder when the form is
    // missing. The tool-options dock shows it while the tool is active.
    QWidget* optionsWidget = nullptr;
    QString lowerId;
    // Built from "cursor.png" (owned).
    QCursor* ownCursor = nullptr;

    void activate(LcObject* target);
    void deactivate();
    QString getDisplayName() const { return displayName; }
    // True when the object's class name equals targetClassName exactly.
    bool canWorkOn(const LcObject* candidate) const;
    // Shows the cursor in the viewport; null means the tool's own cursor.
    void setCursor(QCursor* newCursor);
    float viewToSceneLength(float length, bool fromThousandths) const;
    // Runs a shortcut of this tool: inverts the boolean option of that name,
    // or acts like a click on the panel button of that name.
    void activateShortcut(const QString& shortcutName);

    // --- Hooks ----------------------------------------------------------------
    virtual void processEvent(const LcEvent& event);
    // Called by the registry right after activate and deactivate.
    virtual void activated() = 0;
    virtual void deactivated() = 0;
    virtual void registered();
    virtual void shutdown();
    virtual void ctrlPressed();
    virtual void ctrlReleased();
    virtual void shiftPressed();
    virtual void shiftReleased();
    virtual void altPressed();
    virtual void altReleased();
    virtual void deletePressed();
    virtual void escapePressed();
    virtual void returnPressed();
    virtual void mouseDoubleClicked(int x, int y);
    virtual void leftButtonPressed(int x, int y);
    virtual void leftButtonReleased(int x, int y);
    virtual void middleButtonPressed(int x, int y);
    virtual void middleButtonReleased(int x, int y);
    virtual void rightButtonPressed(int x, int y);
    virtual void rightButtonReleased(int x, int y);
    virtual void mouseMoved(int x, int y, bool left, bool right, bool middle);
    virtual void wheelMoved(int step, bool left, bool right, bool middle);
    virtual void viewChanged();
    virtual void preferenceChanged(const QString& name);
    // Every tool, active or not, in each render pass (0 to 6).
    virtual void draw(int pass);
    virtual void pieMenuCommand(const QString& name);
    // Checks the panel buttons of that name, then reports the change.
    virtual void pieMenuCheckCommand(const QString& name, bool checked);
    // Clears the interaction state; called inside activate.
    virtual void reset();
    // The undo index changed; true when it went back.
    virtual void undoStackChanged(bool undone);
    virtual void undoCommandPushed(LcUndoCommand* command);
    // Inside deactivate, while `object` is still set.
    virtual void deactivating();
    // Inside activate, right after `object` is set.
    virtual void activating();

public Q_SLOTS:
    void slotOnPreferenceChanged(const QString& name);

private:
    // The panel widget named like the shortcut that remembers its tool tip.
    QWidget* shortcutWidget(const LcShortcut* shortcut) const;
    // The options panel while no view has taken it over and deleted it.
    QPointer<QWidget> optionsGuard;
};
