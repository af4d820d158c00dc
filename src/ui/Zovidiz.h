#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

class LcConnection;
class LcExtensionManager;
class LcInterface;
class LcLogWidget;
class LcPreferences;
class LcScene;
class LcToolBar;
class LcToolOptionsView;
class LcUndoCommand;
class LcViewport;
class LcPieMenuManager;
class LcPieMenuWidget;
class QDockWidget;
class QProgressBar;
class QUndoStack;
class QUndoView;
struct LcEvent;

// The main window: builds the central objects of the application, holds the
// undo stack and runs the shutdown steps that end the log with the
// clean-exit marker.
class Zovidiz : public QMainWindow
{
    Q_OBJECT
public:
    Zovidiz(const QString& dataFolder, const QString& programFolder, bool portable,
            QWidget* parent = nullptr);
    ~Zovidiz() override;

    // Start-up values, read by the start-up report.
    QString dataFolder;
    QString programFolder;
    bool portable = true;
    QStringList arguments;

    // Written by main before finishStartup.
    bool crashed = false;
    bool sendCrashReport = false;
    QString crashComment;
    QString crashEmail;

    // The parsed command line: one dynamic property per option.
    QObject* commandLineOptions = nullptr;

    LcInterface* interface = nullptr;
    LcPreferences* globalPreferences = nullptr;
    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcLogWidget* logWidget = nullptr;
    QProgressBar* progressBar = nullptr;
    QDockWidget* logDock = nullptr;
    QDockWidget* historyDock = nullptr;
    QUndoStack* undoStack = nullptr;
    QUndoView* historyView = nullptr;
    // Plug-ins: the registry, its tool bar and the tool-options view.
    LcExtensionManager* extensionManager = nullptr;
    LcToolBar* toolBar = nullptr;
    LcToolOptionsView* toolOptionsView = nullptr;
    // Modules and tools, created once: by the viewport's first GL
    // initialisation (the scene's), or by this call when there is no view.
    void initExtensions();

    // Loads every file of "preferences/" into the store (the global one when null).
    void loadGlobalPreferences(LcPreferences* store = nullptr);
    // Makes sure the private temporary folder exists and deletes the files in it.
    void initTempFolder();
    // Deferred start-up, run once by main after the crash-report offer.
    void finishStartup();
    // Deletes the crash reports of the "reports" folder.
    void cleanReports();

    void pushUndoCommand(LcUndoCommand* command);
    void undo();
    void redo();
    void clearUndoStack();
    void repaintViewport();
    void writeSceneBackup();
    void execCommand(const QString& command);
    void execCheckCommand(const QString& command, bool checked);
    // Ask first: the normal close; otherwise a forced close ending the process with exit code 1.
    void quit(bool askFirst);
    // A termination signal (logout, kill, Ctrl+C): a normal quit without a
    // question; unsaved changes are backed up first.
    void quitOnSignal(int sig);
    // True once the shutdown steps have run (a quit may come before the
    // event loop runs, when leaving it is not possible yet).
    bool isSessionEnded() const { return shutdownDone; }

    // Another Zovidiz runs on the same data folder: this one leaves the
    // shared crash reports and temporary files alone.
    // Taken from the start-up state when the window is built.
    bool secondInstance = false;

    // Window services used by the hub.
    QWidget* viewportWidget() const { return centralWidget(); }
    bool isFullscreen() const { return fullscreen; }
    void toggleFullscreen();
    void applyViewPreferences();
    void saveViews();
    void setToolbarDocksVisible(bool visible);
    void applyUndoAndHelperPreferences();
    void updateShelfButtons();
    void setToolbarContext(const QString& context);
    void addRecentFile(const QString& path);
    void assignToolShortcuts();
    bool selectTool(const QString& toolId);
    void updateViewportCursor();
    void setViewportOverlayVisible(bool visible);
    void setViewportLogoVisible(bool visible);
    void setViewportInfoTextVisible(bool visible);

    // The 3D view, the central widget (ZovidizViewport.cpp).
    LcViewport* viewport = nullptr;
    void createViewport();
    // Pie menus (ZovidizPieMenus.cpp): loaded from "piemenu" at construction,
    // composed and opened at the pointer while Space is held.
    LcPieMenuWidget* pieMenuWidget = nullptr;
    LcPieMenuManager* pieMenuManager = nullptr;
    void createPieMenus();
    void openPieMenu();
    // Space released: the highlighted entry is chosen and the pie closes.
    void closePieMenu();
    void slotPieMenuCommand(const QString& command, bool isCheckable, bool checked);
    void slotPieMenuOpened(bool opened);

    // Helper overlay (none until it is built).
    QWidget* helperWidget = nullptr;
    bool helperEnabled = false;
    bool staticHelper = true;

public Q_SLOTS:
    // Connects the new object's change and selection signals.
    void slotObjectAdded(uint32_t objectId);
    void slotProcessEvent(const LcEvent& event);
    void slotUpdateViews();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Tells everyone of the quit, runs the shutdown steps and leaves the event loop.
    void endSession();
    // The shutdown sequence; runs once.
    void logShutdown();
    bool shutdownDone = false;
    // Scene objects (with their features) and tools go before the clean-exit
    // marker, so nothing they log lands after it; runs once.
    void shutdownScene();
    bool sceneShutDown = false;
    bool extensionsReady = false;
    bool fullscreen = false;
    // True while the history view is moved to the stack's index (not a user choice).
    bool followingStack = false;
    bool backupUnavailableLogged = false;
};
