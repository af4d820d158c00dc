#pragma once

// Logging helpers (lcLog, lcLogStatement) come with the hub.
#include "app/LcLog.h"
#include "framework/LcInterfaceServices.h"

#include <QColor>
#include <QDebug>
#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QOpenGLFunctions_2_0>
#include <QString>
#include <QVector>

#include <memory>

class LcMainWindowServices;
class LcPreferences;
class LcProperties;
class LcUndoCommand;
class QCursor;
class QDockWidget;
class QProgressBar;
class QTextEdit;
class QWidget;

// The application-wide hub: log, dialogs, progress and cancel, timers, undo
// forwarding, commands, application events and the blocking switches.
// Usage of the log: QDebug(interface->logDevice) << "text" << value;
class LcInterface : public QObject, public QOpenGLFunctions_2_0, public LcInterfaceServices
{
    Q_OBJECT
public:
    LcInterface(LcMainWindowServices* mainWindow, QTextEdit* logView, QProgressBar* progressBar,
                LcPreferences* globalPreferences);
    ~LcInterface() override;

    // Log
    void log(const QString& text) override;
    void setLogLineBreaks(bool on) override;
    void clearLog() override;
    QString getDateTimeText() const override;
    void logStartupInfo() override;
    void logCommandLine() override;

    // Dialogs (modal)
    void alert(const char* message, const char* title = nullptr) override;
    void alertText(const QString& message) override;
    void alertOutOfMemory() override;
    bool question(const QString& text) override;
    bool getText(const QString& label, const QString& defaultText, QString& text) override;
    bool getOpenFileName(QString& fileName, const QString& caption, const QString& folder,
                         const QString& filter) override;
    bool getSaveFileName(QString& fileName, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QColor pickColor(const QColor& initial) override;

    // Progress and cancel
    void setProgress(const QString& text, int value) override;
    void endProgress() override;
    void requestCancel() override;
    bool takeCancelRequest() override;
    void clearCancelRequest() override;
    void setBusyCursor() override;
    void restoreCursor() override;
    int getProgressPercent() const override { return progressPercent; }
    int getLastProgressValue() const override { return lastProgressValue; }
    bool isCancelRequested() const override { return cancelRequested; }
    bool isBusyCursor() const override { return busyCursor; }

    // Timers
    void startStepTimer(int index, const QString& label) override;
    void logStepTime(int index) override;
    void restartTaskTimer() override;
    float getTaskSeconds() const override;
    void logTaskTime() override;
    void restartExecTimer() override;
    float getExecSeconds() const override;
    void logExecTime() override;

    // Diagnostics
    void assertFailed(const char* expression, bool condition, const char* file, int line,
                      const QString& message, bool fatal) override;

    // Undo and commands
    void pushUndoCommand(LcUndoCommand* command) override;
    void setUndoBlocked(bool blocked) override;
    bool isUndoBlocked() const override { return undoBlocked; }
    // True while the undo stack runs a push, an undo or a redo started here;
    // a push made meanwhile is refused.
    bool isUndoRunning() const override { return undoRunning > 0; }
    // One step back or forward on the main window's stack with repaint and
    // panel refresh blocked; both switches end as the caller had them, then
    // the viewport is repainted and the panels refreshed unless still blocked.
    void undo() override;
    void redo() override;
    void clearHistory() override;
    void exec(const QString& command) override;
    void execChecked(const QString& command, bool checked) override;

    // Events and refresh
    void processEvent(int type, void* data) override;
    void setProcessEventsBlocked(bool blocked) override;
    bool isProcessEventsBlocked() const override { return eventsBlocked; }
    void repaint() override;
    void setRepaintBlocked(bool blocked) override;
    bool isRepaintBlocked() const override { return repaintBlocked; }
    void updateViews() override;
    void setUpdateViewsBlocked(bool blocked) override;
    bool isUpdateViewsBlocked() const override { return viewUpdatesBlocked; }
    void writeBackup() override;

    // Keyboard state
    bool isShiftPressed() const override;
    bool isControlPressed() const override;
    bool isAltPressed() const override;

    // OpenGL
    void initializeGL() override;

    // Layout and appearance ("ui/ui.dat", "defaults/ui.dat", "ui/style.dat")
    void restoreLayout() override;
    void restoreDefaultLayout() override;
    void saveLayout() override;
    void applyPalette() override;
    void updateWindowTitle(const QString& sceneName) override;

    // Dock views, toolbars and helper overlay
    QDockWidget* findDockView(const QString& name) const override;
    void setWindowVisible(const QString& name, bool visible) override;
    void setToolbarDocksVisible(bool visible) override;
    void setHelperEnabled(bool enabled) override;
    void showHelper(bool visible) override;
    void applyUndoAndHelperPreferences() override;
    void updateShelfButtons() override;
    void setContext(const QString& context) override;

    // Cursor and focus
    void setViewportCursor(const QCursor& cursor) override;
    void updateViewportCursor() override;
    void focusMainWindow() override;
    void focusViewport() override;

    // Preferences
    void loadPreferences(const QString& folder, LcPreferences* store) override;
    void reloadGlobalPreferences() override;

    // Forwards to the main window
    bool selectTool(const QString& toolId) override;
    void addRecentFile(const QString& path) override;
    void quit(bool askFirst) override;
    void assignToolShortcuts() override;
    void centerOnScreen(QWidget* widget) override;

    // Renders the viewport at the given size into an image file (format by
    // suffix). False, with an "Error:" log line, when the image cannot be
    // saved or there is no viewport.
    bool renderViewportToFile(const QString& fileName, int width, int height, bool showInfoText,
                              bool showLogo) override;

    const QString& getStyleSheet() const override { return styleSheet; }
    LcPreferences* getGlobalPreferences() const override { return globalPreferences; }
    LcMainWindowServices* getMainWindow() const { return mainWindow; }
    // The main window as the parent of dialogs (null without one).
    QWidget* getDialogParent() const override;
    // Forgets the main window, log view and progress bar (the window is
    // being destroyed); the hub then works as one built without them.
    void detachMainWindow();
    int getBuildNumber() const override { return buildNumber; }
    // Between the first and the last value of a run, the progress bar is
    // redrawn at most once per this many milliseconds (see setProgress).
    int progressBarRedrawMs = 250;
    // A run's bar is first drawn once the run has lasted this many
    // milliseconds (see setProgress); 0 draws it at its first value.
    int progressBarFirstDrawMs = 250;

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
    // When the bar was last drawn during a run: see setProgress.
    QElapsedTimer progressBarDrawn;
    // The widget holding the bar while a young run's drawing is held back,
    // and since when (see setProgress).
    QPointer<QWidget> heldBarFrame;
    QElapsedTimer barHeldSince;
    // The hold on the whole window's drawing during that time.
    std::unique_ptr<QObject> windowHold;
    void holdBarDrawing();
    bool releaseBarDrawing();
    QElapsedTimer taskTimer;
    QElapsedTimer execTimer;
    struct StepTimer
    {
        QElapsedTimer timer;
        QString label;
    };
    QVector<StepTimer> stepTimers;
};
