#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QOpenGLFunctions_2_0>
#include <QString>
#include <QVector>

class LcPreferences;
class LcUndoCommand;
class QProgressBar;
class QTextEdit;
class QWidget;
class Zovidiz;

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
    LcInterface(Zovidiz* mainWindow, QTextEdit* logView, QProgressBar* progressBar,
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
    bool isCancelRequested() const { return cancelRequested; }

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

    LcPreferences* getGlobalPreferences() const { return globalPreferences; }
    Zovidiz* getMainWindow() const { return mainWindow; }
    int getBuildNumber() const { return buildNumber; }

    // Public switches read and written by other components.
    bool fullscreen = false;
    bool progressSuppressed = false;
    bool pieMenuOpen = false;
    bool cameraNavigating = false;
    float penPressure = 1.0f;
    bool closing = false;
    QObject* commandLineOptions = nullptr;

Q_SIGNALS:
    void signalUpdateViews();
    void signalAppQuit();

private:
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
    int progressPercent = 0;
    Zovidiz* mainWindow = nullptr;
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
