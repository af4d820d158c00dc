#pragma once

#include "app/LcMainWindowServices.h"

#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class LcConnection;
class LcActionDummy;
class LcExtensionManager;
class LcHelperWidget;
class LcInterface;
class LcLogWidget;
class LcMenuBuilder;
class LcPieMenuManager;
class LcPieMenuWidget;
class LcPreferences;
class LcProperties;
class LcRecentFiles;
class LcScene;
class LcShortcutManager;
class LcShelfButton;
class LcShelfSpacer;
class LcActionDummy;
class QAction;
struct LcToolbarElement;
class LcToolBar;
class LcSymmetryOptionsView;
class LcToolOptionsView;
class LcSceneTreeView;
class LcInspectorView;
class LcBakeView;

struct LcWebServiceSettings;
class LcUndoCommand;
class QAction;
class LcViewport;
class QDockWidget;
class QMenu;
class QProgressBar;
class QUndoStack;
class QUndoView;
struct LcEvent;
class QDragEnterEvent;
class QDropEvent;

// The main window: builds the central objects of the application, holds the
// undo stack and runs the shutdown steps that end the log with the
// clean-exit marker.
class Zovidiz : public QMainWindow, public LcMainWindowServices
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
    // Relative file paths of the command line resolve against this folder
    // (the one the program was started in); empty: taken as given.
    QString startFolder;

    // Written by main before finishStartup.
    bool crashed = false;
    bool sendCrashReport = false;
    QString crashComment;
    QString crashEmail;

    // The parsed command line: one string property per option.
    LcProperties* commandLineOptions = nullptr;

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
    // Panel docks (ZovidizDocks.cpp): scene tree, inspector and bake view,
    // created with the tool options view and handed to the scene.
    LcSceneTreeView* sceneView = nullptr;
    LcInspectorView* inspectorView = nullptr;
    LcBakeView* bakeView = nullptr;
    void createPanelDocks();
    // Modules and tools, created once: by the viewport's first GL
    // initialisation (the scene's), or by this call when there is no view.
    void initExtensions();
    // Gives the command module the view's camera for the turntable.
    void connectTurntableCamera();
    // The turntable's adapter of the view's camera (a child of the window).
    QObject* turntableCamera = nullptr;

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
    void discardSceneBackups();
    void execCommand(const QString& command);
    void execCheckCommand(const QString& command, bool checked);
    // Ask first: the normal close; otherwise a forced close ending the process with exit code 1.
    void quit(bool askFirst);
    // A termination signal (logout, kill, Ctrl+C): a normal quit without a
    // question; unsaved changes are backed up first.
    void quitOnSignal(int sig);
    // Ends the session once no modal dialog is open (closing those that are).
    void endSessionAfterDialogs();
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
    void showShortcutsDialog();
    bool selectTool(const QString& toolId);
    void updateViewportCursor();
    void setViewportOverlayVisible(bool visible);
    void setViewportLogoVisible(bool visible);
    void setViewportInfoTextVisible(bool visible);

    // Keyboard shortcuts (ZovidizShortcuts.cpp): the manager, created with
    // the window, and the slot of every shortcut without a menu action.
    LcShortcutManager* shortcutManager = nullptr;
    void initShortcuts();
public Q_SLOTS:
    void slotShortcutActivated();
public:

    // Shelves (ZovidizShelves.cpp): the toolbar files' rows of command
    // buttons, shown per selection context.
    QList<LcShelfButton*> shelfButtons;
    QList<LcShelfSpacer*> shelfSpacers;  // owned by the shelves' rows
    QString toolbarContext;
    // Reads "toolbars/", builds the shelves, collects their buttons and
    // shows the context "none".
    void initShelves();
    void loadToolbars();
    LcShelfButton* addShelfButton(const QString& shelfName, const QString& name, const QString& text,
                                  const QString& imageName, const QString& toolTip);
    void readMenuItems(const LcToolbarElement& element, LcShelfButton* button);
    void collectShelfButtons();
    QList<LcShelfButton*> findShelfButtons(const QString& name) const;
public Q_SLOTS:
    void slotShelfButtonClicked();
    void slotShelfButtonMenuItemClicked();
public:

    // Scene document and recovery (ZovidizRecovery.cpp)
    // Hands the scene its connection, readers and cameras, and marks it
    // modified after every step of the undo stack.
    void initSceneDocument();
    // After a crash: offers to load the backup that recovery.dat names.
    // True when the scene was recovered.
    bool offerSceneRecovery();

    // The 3D view, the central widget (ZovidizViewport.cpp).
    LcViewport* viewport = nullptr;
    void createViewport();

    // Helper overlay (none until it is built).
    LcHelperWidget* helperWidget = nullptr;
    bool helperEnabled = false;
    bool staticHelper = true;

    // --- Menus, command dispatch, command line, window state, quitting ---
    // Hub services not given above.
    QMainWindow* windowWidget() override { return this; }
    QString startupDataFolder() const override { return dataFolder; }
    QString startupProgramFolder() const override { return programFolder; }
    bool startupPortable() const override { return portable; }
    LcProperties* commandLineOptionSet() const override { return commandLineOptions; }
    void setShowKeys(bool on) override;
    void showHelper(bool show) override;

    // Menus (menu files of "menubar"); a bad file ends the program.
    LcMenuBuilder* menus = nullptr;
    LcRecentFiles* recentFiles = nullptr;
    bool loadMenus();
    QMenu* findMenu(const QString& name, QMenu* within = nullptr) const;
    LcActionDummy* findMenuEntry(const QString& name) const;
    void applyPreferencesToMenuItems();
    // Shows or hides each dock view as its bool preference says.
    void restoreViewVisibility();
    void loadRecentFiles();
    void saveRecentFiles();

    // Dispatch: every command ends in execGlobalCommand.
    struct LastCommand
    {
        QString name;
        QString target;
        bool checkable = false;
        bool checked = false;
    };
    LastCommand lastCommand;
    void execGlobalCommand(QString name, QString target, bool checkable, bool checked);
    // The shelf buttons and their drop-down entries of the command.
    void setCommandChecked(const QString& name, bool checked);

    // Command line.
    QList<QPair<QString, QString>> commandLinePairs;
    void parseCommandLine();
    void loadCommandLineFiles();
    // Offered after a crash: loads the backup named in "recovery.dat"; true
    // when the scene was restored.
    // Build-number check of the web service; a newer build quits (queued).
    void checkBuildNumber(const LcWebServiceSettings& settings);
    // Sends the reports when the user agreed, deletes them when the user
    // declined, keeps them (naming them in the log) when there is nowhere
    // to send them.
    void handleCrashReports(const LcWebServiceSettings& settings);

    // Scene loading goes through this one seam ("file", "drop", "reference",
    // "mesh", "backup"): the scene's loaders are not on this branch yet.
    // Tests replace the loader.
    std::function<bool(const QString& kind, const QString& path)> sceneLoader;
    bool loadThroughScene(const QString& kind, const QString& path);

    // Helper overlay position.
    int helperX = 50;
    int helperY = 100;
    void placeHelper();

    // Symmetry planes dock.
    LcSymmetryOptionsView* symmetryOptionsView = nullptr;

    // The first dock widget among the object's descendants (depth first, in
    // child order) with exactly that object name, or null.
    static QDockWidget* findDockWidget(const QObject* object, const QString& name);

    // Pie menus: the overlay widget and the definitions of "piemenu".
    LcPieMenuWidget* pieMenuWidget = nullptr;
    LcPieMenuManager* pieMenuManager = nullptr;
    void initPieMenus();
    // Opens the pie of the current context at the pointer (Space).
    void openPieMenu();

    bool eventFilter(QObject* watched, QEvent* event) override;
    // Quitting asks first when this is true.
    bool sceneUnsaved() const;
    bool savedShowToolbar = true;

public Q_SLOTS:
    QAction* getMenuAction(const QString& name) const;
    void slotClickMenu(const QString& name);
    void slotClickMenu(const QString& name, bool checked);
    void slotMenuItemClicked();
    void slotHovered() {}
    void slotPieMenuCommand(const QString& command, bool isCheckable, bool checked);
    void slotPieMenuOpened(bool opened);
    void slotObjectBoolChanged(uint32_t objectId, const QString& boolName, bool value);
    void slotObjectSelected(uint32_t objectId);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

public:
    // --- end of menus, dispatch, command line and window state ---

public Q_SLOTS:
    // Connects the new object's change and selection signals.
    void slotObjectAdded(uint32_t objectId);
    void slotProcessEvent(const LcEvent& event);
    void slotUpdateViews();
    // A dock view floated or docked: it takes its new size, then tells its
    // title bar and its own hook (ZovidizDocks.cpp).
    void slotDockResized(bool floating);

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
    // The undo stack's index as last reported.
    int undoIndex = 0;
    // Frames asked for while a step is pushed, drawn once at its end.
    class FrameHold;
    int framesHeld = 0;
    bool frameWanted = false;

public Q_SLOTS:
    // Every push, undo, redo and clear of the stack: the active tool hears
    // whether the step went back, then the view repaints and the panels
    // refresh (unless the caller blocks them).
    void undoStackIndexChanged(int index);
};
