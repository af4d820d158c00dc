#pragma once

// The hub's services as every layer below the application sees them: log,
// dialogs, progress and cancel, timers, undo forwarding, commands,
// application events, refresh requests and the blocking switches. The
// application's `LcInterface` implements them; code below it holds this
// interface and never the hub's own class.

#include "framework/LcLog.h"
#include "framework/LcLogDevice.h"

#include <QColor>
#include <QString>

class LcMainWindowServices;
class LcPreferences;
class LcProperties;
class LcUndoCommand;
class QCursor;
class QDockWidget;
class QWidget;

// An application event: a number and an untyped payload, delivered synchronously.
struct LcEvent
{
    int type = 0;
    void* data = nullptr;
};

class LcInterfaceServices
{
public:
    virtual ~LcInterfaceServices() = default;

    // Log
    LcLogDevice* logDevice = nullptr;
    virtual void log(const QString& text) = 0;
    virtual void setLogLineBreaks(bool on) = 0;
    virtual void clearLog() = 0;
    virtual QString getDateTimeText() const = 0;
    virtual void logStartupInfo() = 0;
    virtual void logCommandLine() = 0;

    // Dialogs (modal)
    virtual void alert(const char* message, const char* title = nullptr) = 0;
    virtual void alertText(const QString& message) = 0;
    virtual void alertOutOfMemory() = 0;
    virtual bool question(const QString& text) = 0;
    virtual bool getText(const QString& label, const QString& defaultText, QString& text) = 0;
    virtual bool getOpenFileName(QString& fileName, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual bool getSaveFileName(QString& fileName, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QColor pickColor(const QColor& initial) = 0;

    // Progress and cancel
    virtual void setProgress(const QString& text, int value) = 0;
    virtual void endProgress() = 0;
    virtual void requestCancel() = 0;
    virtual bool takeCancelRequest() = 0;
    virtual void clearCancelRequest() = 0;
    virtual void setBusyCursor() = 0;
    virtual void restoreCursor() = 0;
    virtual int getProgressPercent() const = 0;
    virtual int getLastProgressValue() const = 0;
    virtual bool isCancelRequested() const = 0;
    virtual bool isBusyCursor() const = 0;

    // Timers
    virtual void startStepTimer(int index, const QString& label) = 0;
    virtual void logStepTime(int index) = 0;
    virtual void restartTaskTimer() = 0;
    virtual float getTaskSeconds() const = 0;
    virtual void logTaskTime() = 0;
    virtual void restartExecTimer() = 0;
    virtual float getExecSeconds() const = 0;
    virtual void logExecTime() = 0;

    // Diagnostics
    virtual void assertFailed(const char* expression, bool condition, const char* file, int line,
                              const QString& message, bool fatal) = 0;

    // Undo and commands
    virtual void pushUndoCommand(LcUndoCommand* command) = 0;
    virtual void setUndoBlocked(bool blocked) = 0;
    virtual bool isUndoBlocked() const = 0;
    virtual bool isUndoRunning() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void clearHistory() = 0;
    virtual void exec(const QString& command) = 0;
    virtual void execChecked(const QString& command, bool checked) = 0;

    // Events and refresh
    virtual void processEvent(int type, void* data) = 0;
    virtual void setProcessEventsBlocked(bool blocked) = 0;
    virtual bool isProcessEventsBlocked() const = 0;
    virtual void repaint() = 0;
    virtual void setRepaintBlocked(bool blocked) = 0;
    virtual bool isRepaintBlocked() const = 0;
    virtual void updateViews() = 0;
    virtual void setUpdateViewsBlocked(bool blocked) = 0;
    virtual bool isUpdateViewsBlocked() const = 0;
    virtual void writeBackup() = 0;

    // Keyboard state
    virtual bool isShiftPressed() const = 0;
    virtual bool isControlPressed() const = 0;
    virtual bool isAltPressed() const = 0;

    // OpenGL: resolves the hub's own function table in the current context.
    virtual void initializeGL() = 0;

    // Layout and appearance
    virtual void restoreLayout() = 0;
    virtual void restoreDefaultLayout() = 0;
    virtual void saveLayout() = 0;
    virtual void applyPalette() = 0;
    virtual void updateWindowTitle(const QString& sceneName) = 0;

    // Dock views, toolbars and helper overlay
    virtual QDockWidget* findDockView(const QString& name) const = 0;
    virtual void setWindowVisible(const QString& name, bool visible) = 0;
    virtual void setToolbarDocksVisible(bool visible) = 0;
    virtual void setHelperEnabled(bool enabled) = 0;
    virtual void showHelper(bool visible) = 0;
    virtual void applyUndoAndHelperPreferences() = 0;
    virtual void updateShelfButtons() = 0;
    virtual void setContext(const QString& context) = 0;

    // Cursor and focus
    virtual void setViewportCursor(const QCursor& cursor) = 0;
    virtual void updateViewportCursor() = 0;
    virtual void focusMainWindow() = 0;
    virtual void focusViewport() = 0;

    // Preferences
    virtual void loadPreferences(const QString& folder, LcPreferences* store) = 0;
    virtual void reloadGlobalPreferences() = 0;

    // Forwards to the main window
    virtual bool selectTool(const QString& toolId) = 0;
    virtual void addRecentFile(const QString& path) = 0;
    virtual void quit(bool askFirst) = 0;
    virtual void assignToolShortcuts() = 0;
    virtual void centerOnScreen(QWidget* widget) = 0;
    virtual bool renderViewportToFile(const QString& fileName, int width, int height,
                                      bool showInfoText, bool showLogo) = 0;

    virtual const QString& getStyleSheet() const = 0;
    virtual LcPreferences* getGlobalPreferences() const = 0;
    // The main window as the parent of dialogs (null without one).
    virtual QWidget* getDialogParent() const = 0;
    virtual int getBuildNumber() const = 0;

    // Public switches read and written by other components.
    bool fullscreen = false;
    bool progressSuppressed = false;
    bool pieMenuOpen = false;
    bool cameraNavigating = false;
    float penPressure = 1.0f;
    bool closing = false;
    LcProperties* commandLineOptions = nullptr;
};

// Saves the hub's blocking switches, sets the chosen ones and puts every
// saved value back when it goes out of scope, so a nested operation never
// unblocks its caller early. A null hub is allowed and does nothing.
class LcInterfaceBlocker
{
public:
    enum Flag
    {
        Undo = 1,
        Repaint = 2,
        UpdateViews = 4,
        Events = 8,
        All = Undo | Repaint | UpdateViews | Events
    };

    explicit LcInterfaceBlocker(LcInterfaceServices* interface, int flags = All);
    ~LcInterfaceBlocker();
    LcInterfaceBlocker(const LcInterfaceBlocker&) = delete;
    LcInterfaceBlocker& operator=(const LcInterfaceBlocker&) = delete;

private:
    LcInterfaceServices* interface;
    bool undo = false;
    bool repaint = false;
    bool updateViews = false;
    bool events = false;
};
