#pragma once

// Logging helpers (lcLog, lcLogStatement) come with the hub.
#include "app/LcLog.h"

#include <QColor>
#include <QDebug>
#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QOpenGLFunctions_2_0>
#include <QString>
#include <QVector>

class LcMainWindowServices;
class LcPreferences;
class LcProperties;
class LcUndoCommand;
class QCursor;
class QDockWidget;
class QProgressBar;
class QTextEdit;
class QWidget;

// An application event: a number and an untyped payload, delivered synchronously.
struct LcEvent
{
    int type = 0;
    void* data = nullptr;
};

// The log device: every log statement of the program is a QDebug opened on
// it; the statement is appended to "zovidiz_log.txt" in the current folder
// and shown in the log view when the QDebug is destroyed.
class LcLogDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit LcLogDevice(QObject* logView);

    bool open(OpenMode mode) override;
    void close() override;

    bool lineBreaks = true;
    QObject* logView = nullptr;
    // Set once the clean-exit line is written: the next start reads that
    // line as the last one, so nothing may follow it.
    bool sealed = false;

Q_SIGNALS:
    void signalAddLogWidgetText(const QString& text);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;
};

// The application-wide hub: log, dialogs, progress and cancel, timers, undo
// forwarding, commands, application events and the blocking switches.
// Usage of the log: QDebug(interface->logDevice) << "text" << value;
class LcInterface : public QObject, public QOpenGLFunctions_2_0
{
    Q_OBJECT
public:
    LcInterface(LcMainWindowServices* mainWindow, QTextEdit* logView, QProgressBar* progressBar,
                LcPreferences* globalPreferences);
    ~LcInterface() override;

    // Log
    LcLogDevice* logDevice = nullptr;
    void log(const QString& text);
    void setLogLineBreaks(bool on);
    void clearLog();
    QString getDateTimeText() const;
    void logStartupInfo();
    void logCommandLine();

    // Dialogs (modal)
    void alert(const char* message, const char* title = nullptr);
    void alertText(const QString& message);
    void alertOutOfMemory();
    bool question(const QString& text);
    bool getText(const QString& label, const QString& defaultText, QString& text);
    bool getOpenFileName(QString& fileName, const QString& caption, const QString& folder,
                         const QString& filter);
    bool getSaveFileName(QString& fileName, const QString& caption, const QString& folder,
                         const QString& filter);
    QColor pickColor(const QColor& initial);

    // Progress and cancel
    void setProgress(const QString& text, int value);
    void endProgress();
    void requestCancel();
    bool takeCancelRequest();
    void clearCancelRequest();
    void setBusyCursor();
    void restoreCursor();
    int getProgressPercent() const { return progressPercent; }
    int getLastProgressValue() const { return lastProgressValue; }
    bool isCancelRequested() const { return cancelRequested; }
    bool isBusyCursor() const { return busyCursor; }

    // Timers
    void startStepTimer(int index, const QString& label);
    void logStepTime(int index);
    void restartTaskTimer();
    float getTaskSeconds() const;
    void logTaskTime();
    void restartExecTimer();
    float getExecSeconds() const;
    void logExecTime();

    // Diagnostics
    void assertFailed(const char* expression, bool condition, const char* file, int line,
                      const QString& message, bool fatal);

    // Undo and commands
    void pushUndoCommand(LcUndoCommand* command);
    void setUndoBlocked(bool blocked);
    bool isUndoBlocked() const { return undoBlocked; }
    // True while the undo stack runs a push, an undo or a redo started here;
    // a push made meanwhile is refused.
    bool isUndoRunning() const { return undoRunning > 0; }
    // One step back or forward on the main window's stack with repaint and
    // panel refresh blocked; both switches end as the caller had them, then
    // the viewport is repainted and the panels refreshed unless still blocked.
    void undo();
    void redo();
    void clearHistory();
    void exec(const QString& command);
    void execChecked(const QString& command, bool checked);

    // Events and refresh
    void processEvent(int type, void* data);
    void setProcessEventsBlocked(bool blocked);
    bool isProcessEventsBlocked() const { return eventsBlocked; }
    void repaint();
    void setRepaintBlocked(bool blocked);
    bool isRepaintBlocked() const { return repaintBlocked; }
    void updateViews();
    void setUpdateViewsBlocked(bool blocked);
    bool isUpdateViewsBlocked() const { return viewUpdatesBlocked; }
    void writeBackup();

    // Keyboard state
    bool isShiftPressed() const;
    bool isControlPressed() const;
    bool isAltPressed() const;

    // OpenGL
    void initializeGL();

    // Layout and appearance ("ui/ui.dat", "defaults/ui.dat", "ui/style.dat")
    void restoreLayout();
    void restoreDefaultLayout();
    void saveLayout();
    void applyPalette();
    void updateWindowTitle(const QString& sceneName);

    // Dock views, toolbars and helper overlay
    QDockWidget* findDockView(const QString& name) const;
    void setWindowVisible(const QString& name, bool visible);
    void setToolbarDocksVisible(bool visible);
    void setHelperEnabled(bool enabled);
    void showHelper(bool visible);
    void applyUndoAndHelperPreferences();
    void updateShelfButtons();
    void setContext(const QString& context);

    // Cursor and focus
    void setViewportCursor(const QCursor& cursor);
    void updateViewportCursor();
    void focusMainWindow();
    void focusViewport();

    // Preferences
    void loadPreferences(const QString& folder, LcPreferences* store);
    void reloadGlobalPreferences();

    // Forwards to the main window
    bool selectTool(const QString& toolId);
    void addRecentFile(const QString& path);
    void quit(bool askFirst);
    void assignToolShortcuts();
    void centerOnScreen(QWidget* widget);

    // Renders the viewport at the given size into an image file (format by
    // suffix). False, with an "Error:" log line, when the image cannot be
    // saved or there is no viewport.
    bool renderViewportToFile(const QString& fileName, int width, int height, bool showInfoText,
                              bool showLogo);

    const QString& getStyleSheet() const { return styleSheet; }
    LcPreferences* getGlobalPreferences() const { return globalPreferences; }
    LcMainWindowServices* getMainWindow() const { return mainWindow; }
    // The main window as the parent of dialogs (null without one).
    QWidget* getDialogParent() const;
    // Forgets the main window, log view and progress bar (the window is
    // being destroyed); the hub then works as one built without them.
    void detachMainWindow();
    int getBuildNumber() const { return buildNumber; }

    // Public switches read and written by other components.
    bool fullscreen = false;
    bool progressSuppressed = false;
    bool pieMenuOpen = false;
    bool cameraNavigating = false;
    float penPressure = 1.0f;
    bool closing = false;
    LcProperties* commandLineOptions = nullptr;

Q_SIGNALS:
    void signalUpdateViews();
    void signalAppQuit();

private:
    void runUndoStep(void (LcMainWindowServices::*step)());
    LcPreferences* globalPreferences = nullptr;
    bool busyCursor = false;
    QString styleSheet;
    bool viewUpdatesBlocked = false;
    bool repaintBlocked = false;
    bool cancelRequested = false;
    bool eventsBlocked = false;
    int buildNumber = 27290;
    QString defaultFileDialogFolder;
    bool undoBlocked = false;
    int undoRunning = 0;
    int progressPercent = 0;
    LcMainWindowServices* mainWindow = nullptr;
    QTextEdit* logView = nullptr;
    QProgressBar* progressBar = nullptr;
    int lastProgressValue = -1;
    QElapsedTimer taskTimer;
    QElapsedTimer execTimer;
    struct StepTimer
    {
        QElapsedTimer timer;
        QString label;
    };
    QVector<StepTimer> stepTimers;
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

    explicit LcInterfaceBlocker(LcInterface* interface, int flags = All);
    ~LcInterfaceBlocker();
    LcInterfaceBlocker(const LcInterfaceBlocker&) = delete;
    LcInterfaceBlocker& operator=(const LcInterfaceBlocker&) = delete;

private:
    LcInterface* interface;
    bool undo = false;
    bool repaint = false;
    bool updateViews = false;
    bool events = false;
};
