#include "ui/Zovidiz.h"
#include "ui/LcWebClient.h"

#include "app/LcConnection.h"
#include "app/LcCrashHandler.h"
#include "app/LcInterface.h"
#include "app/LcQuitSignals.h"
#include "app/LcStartup.h"
#include "app/LcTempFolder.h"
#include "common/LcUtils.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcObject.h"
#include "framework/LcUndoCommand.h"
#include "framework/LcPreferences.h"
#include "framework/LcTool.h"
#include "scene/LcScene.h"
#include "ui/LcDockView.h"
#include "ui/LcLogWidget.h"
#include "ui/LcToolBar.h"
#include "ui/LcToolOptionsView.h"
#include "ui/LcViewport.h"
#include "ui/LcMenuBuilder.h"
#include "ui/LcPieMenu.h"
#include "ui/LcRecentFiles.h"
#include "ui/LcSymmetryOptionsView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QProgressBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include <QUndoView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{

// The progress bar's place in the status bar, kept there whether the bar
// shows or not. Showing or hiding a widget of the status bar itself changes
// the status bar's layout, and the main window's after it, which draws the
// whole window again (the viewport composed into it with OpenGL) twice per
// run, however short; inside this slot the bar comes and goes without any
// layout changing. The slot takes the bar's size and hands its own to it.
class LcProgressSlot : public QWidget
{
public:
    explicit LcProgressSlot(QWidget* parent) : QWidget(parent) {}
    void setBar(QWidget* widget)
    {
        bar = widget;
        bar->setGeometry(rect());
        updateGeometry();
    }
    QSize sizeHint() const override { return bar ? bar->sizeHint() : QWidget::sizeHint(); }
    QSize minimumSizeHint() const override { return bar ? bar->minimumSizeHint() : QWidget::minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        if (bar)
            bar->setGeometry(rect());
        QWidget::resizeEvent(event);
    }

private:
    QWidget* bar = nullptr;
};

}  // namespace



Zovidiz::Zovidiz(const QString& dataFolder, const QString& programFolder, bool portable, QWidget* parent)
    : QMainWindow(parent), dataFolder(dataFolder), programFolder(programFolder), portable(portable)
{
    arguments = QCoreApplication::arguments();
    startFolder = lcStartFolder;
    secondInstance = lcSecondInstance;
    parseCommandLine();

    setWindowTitle("Zovidiz 3");

    auto* progressSlot = new LcProgressSlot(this);
    progressBar = new QProgressBar(progressSlot);
    progressSlot->setBar(progressBar);
    statusBar()->insertPermanentWidget(0, progressSlot, 100);
    progressBar->setValue(0);
    progressBar->hide();
    progressBar->setFormat(QString());
    statusBar()->setMinimumHeight(20);
    statusBar()->setContentsMargins(0, 0, 0, 0);
    progressBar->setContentsMargins(0, 0, 0, 0);

    setProperty("isMaximized", false);
    setDockNestingEnabled(true);

    logWidget = new LcLogWidget();
    logWidget->setReadOnly(true);
    logWidget->setMinimumHeight(1);
    logWidget->setMinimumWidth(200);
    logWidget->installEventFilter(this);

    globalPreferences = new LcPreferences(nullptr, this);

    logDock = new LcDockView(tr("Log"), "logView", this, globalPreferences, Qt::RightDockWidgetArea);
    logDock->setWidget(logWidget);

    historyDock = new LcDockView(tr("History"), "historyView", this, globalPreferences,
                                 Qt::RightDockWidgetArea);

    undoStack = new QUndoStack(this);
    historyView = new QUndoView(undoStack, this);
    historyView->setMinimumHeight(1);
    historyDock->setWidget(historyView);

    interface = new LcInterface(this, logWidget, progressBar, globalPreferences);
    globalPreferences->interface = interface;

    // A step chosen in the history runs through the hub like any undo or
    // redo, so nothing can push a new step while the stack is running one.
    // The view gets a selection model of its own: the one the history model
    // made moves the stack by itself. This one follows the stack and turns
    // the user's choices into hub steps.
    auto* historySelection = new QItemSelectionModel(historyView->model(), historyView);
    historyView->setSelectionModel(historySelection);
    auto showStackIndex = [this, historySelection](int index) {
        followingStack = true;
        historySelection->setCurrentIndex(historyView->model()->index(index, 0),
                                          QItemSelectionModel::ClearAndSelect);
        followingStack = false;
    };
    // The history model resets itself on both signals, losing the selection.
    connect(undoStack, &QUndoStack::indexChanged, this, showStackIndex);
    connect(undoStack, &QUndoStack::indexChanged, this, &Zovidiz::undoStackIndexChanged);
    connect(undoStack, &QUndoStack::cleanChanged, this,
            [this, showStackIndex] { showStackIndex(undoStack->index()); });
    showStackIndex(undoStack->index());
    connect(historySelection, &QItemSelectionModel::currentChanged, this,
            [this, showStackIndex](const QModelIndex& current) {
                if (followingStack || !current.isValid())
                    return;
                // The hub may refuse a step (a feature is running): the walk
                // stops there and the view goes back to where the stack is.
                const int target = current.row();
                while (undoStack->index() > target && undoStack->canUndo())
                {
                    const int before = undoStack->index();
                    interface->undo();
                    if (undoStack->index() == before)
                        break;
                }
                while (undoStack->index() < target && undoStack->canRedo())
                {
                    const int before = undoStack->index();
                    interface->redo();
                    if (undoStack->index() == before)
                        break;
                }
                if (undoStack->index() != target)
                    showStackIndex(undoStack->index());
            });

    interface->logStartupInfo();
    interface->logCommandLine();

    initTempFolder();
    loadGlobalPreferences(globalPreferences);
    setAcceptDrops(true);

    scene = new LcScene(interface, globalPreferences, this);
    connection = new LcConnection(scene, interface, globalPreferences, this);
    scene->connection = connection;
    extensionManager = new LcExtensionManager(connection, this);
    scene->extensionManager = extensionManager;
    initSceneDocument();
    createPanelDocks();
    connect(extensionManager, &LcExtensionManager::signalObjectAdded, this,
            &Zovidiz::slotObjectAdded);
    createViewport();

    symmetryOptionsView = new LcSymmetryOptionsView(this, connection, Qt::LeftDockWidgetArea);
    if (!loadMenus())
        return;
    initShelves();
    initShortcuts();

    if (globalPreferences->getInt("undoLevels") != undoStack->undoLimit())
    {
        undoStack->clear();
        undoStack->setUndoLimit(globalPreferences->getInt("undoLevels"));
    }
    staticHelper = globalPreferences->getBool("staticHelper");
    helperEnabled = globalPreferences->getBool("showKeys");
    applyPreferencesToMenuItems();
    initPieMenus();
    restoreViewVisibility();

    interface->applyPalette();

    const int width = globalPreferences->getInt("windowWidth");
    const int height = globalPreferences->getInt("windowHeight");
    QDebug(interface->logDevice) << "Resize main window to" << width << "X" << height;
    resize(width, height);
    move(0, 0);
}

Zovidiz::~Zovidiz()
{
    delete pieMenuManager;
    pieMenuManager = nullptr;
    // Modules and tools listen to the preferences, which go before them.
    shutdownScene();
    // The stack is cleared as the base class deletes it, after the history
    // view is gone.
    disconnect(undoStack, nullptr, this, nullptr);
    // The hub has no parent and outlives the window: children may still
    // log while the base class removes them, and from now on the hub acts
    // as one without a main window.
    interface->detachMainWindow();
    interface->deleteLater();
}

void Zovidiz::loadGlobalPreferences(LcPreferences* store)
{
    LcPreferences* target = store ? store : globalPreferences;
    interface->log("Init global preferences...");
    const QFileInfoList files = listFilesBySize("preferences/", QDir::Files | QDir::NoSymLinks);
    interface->log("Load preferences files...");
    for (const QFileInfo& file : files)
    {
        const QString path = "preferences/" + file.fileName();
        interface->log(path);
        if (target->load(path))
            continue;
        // An empty or damaged file (a crash while saving, a bad edit): the
        // factory copy stands in, recorded under the user's file name so the
        // next save repairs it.
        const QString factory = "defaults/preferences/" + file.fileName();
        LcPreferences defaults(interface, nullptr);
        defaults.silent = true;
        if (!QFile::exists(factory) || !defaults.load(factory))
        {
            QDebug(interface->logDevice) << "Warning:" << "Preference file" << path
                                         << "is damaged and has no factory copy";
            continue;
        }
        for (const auto& pair : qAsConst(defaults.propertyFiles))
            target->addTypedProperty(pair.first, path, getPropertyValue(&defaults, pair.first));
        QDebug(interface->logDevice) << "Warning:" << "Preference file" << path
                                     << "is damaged; the factory values of" << factory << "are used";
    }
    interface->log("Done");
}

void Zovidiz::initTempFolder()
{
    // The first instance's temporary files may be in use.
    if (secondInstance)
        return;
    const QString folder = lcTempFolder();
    if (folder.isEmpty())
    {
        QDebug(interface->logDevice) << "Warning:" << "No private temporary folder";
        return;
    }
    interface->log("Delete temporary files...");
    const QFileInfoList files =
        listFilesBySize(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& file : files)
    {
        interface->log(file.fileName());
        if (!QFile::remove(file.filePath()))
            QDebug(interface->logDevice) << "Warning:" << " Failed!";
    }
    interface->log("Done");
}

void Zovidiz::cleanReports()
{
    // The suffix test is case-sensitive: a "report.ZCR" is not ours to delete.
    lcCleanCrashReports(interface, "reports");
}

// A pushed step's first redo often asks for a frame, and the new undo index
// asks for another; both would show the same scene, each a whole synchronous
// frame (a large part of a second over a big scan in software OpenGL). The
// frames asked for during a push are drawn as one when it is done. (Undo and
// redo from the hub already run with repaints blocked and draw one frame.)
class Zovidiz::FrameHold
{
public:
    explicit FrameHold(Zovidiz& window) : window(window) { ++window.framesHeld; }
    ~FrameHold()
    {
        if (--window.framesHeld == 0 && window.frameWanted)
        {
            window.frameWanted = false;
            window.repaintViewport();
        }
    }
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;

private:
    Zovidiz& window;
};

void Zovidiz::pushUndoCommand(LcUndoCommand* command)
{
    if (extensionManager)
        extensionManager->notifyUndoCommandPushed(command);
    FrameHold hold(*this);
    undoStack->push(command);
}

void Zovidiz::undoStackIndexChanged(int index)
{
    const int previous = undoIndex;
    undoIndex = index;
    if (extensionManager && extensionManager->activeTool)
        extensionManager->activeTool->undoStackChanged(index <= previous);
    if (interface)
    {
        interface->repaint();
        interface->updateViews();
    }
}

void Zovidiz::undo()
{
    undoStack->undo();
}

void Zovidiz::redo()
{
    undoStack->redo();
}

void Zovidiz::clearUndoStack()
{
    undoStack->clear();
}

void Zovidiz::repaintViewport()
{
    if (framesHeld > 0)
    {
        frameWanted = true;
        return;
    }
    if (QWidget* viewport = centralWidget())
        viewport->repaint();
}

void Zovidiz::writeSceneBackup()
{
    if (scene && !sceneShutDown)
        scene->saveBackup();
}

void Zovidiz::discardSceneBackups()
{
    // A clean quit: the user kept or dropped the edits knowingly, so no
    // later crash may offer these backups again.
    if (scene)
        scene->discardAllBackups();
}

void Zovidiz::slotProcessEvent(const LcEvent& event)
{
    if (scene)
        scene->processEvent(event);
    if (extensionManager)
        extensionManager->processEvent(event);
}

void Zovidiz::initExtensions()
{
    if (extensionsReady || !extensionManager)
        return;
    extensionsReady = true;
    extensionManager->initModules();
    extensionManager->initTools();
    extensionManager->initModulesGL();
    connectTurntableCamera();
}

void Zovidiz::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
}

void Zovidiz::keyPressEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat() || event->key() == Qt::Key_Tab || sceneShutDown)
    {
        QMainWindow::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Space)
        openPieMenu();
    if (!scene)
    {
        QDebug(interface->logDevice) << "Warning:" << "No scene defined!";
        return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
    {
        // Deleting in the scene tree is the tree's own.
        QWidget* focus = QApplication::focusWidget();
        const QString focusName =
            focus && !focus->objectName().isEmpty() ? focus->objectName() : QString("noname");
        if (focusName == "lcSceneViewTreeWidget")
            return;
    }
    if (extensionManager)
        extensionManager->keyPress(event);
    QMainWindow::keyPressEvent(event);
}

void Zovidiz::shutdownScene()
{
    if (sceneShutDown)
        return;
    sceneShutDown = true;
    if (scene)
        scene->clearScene();
    if (extensionManager)
        extensionManager->shutdown();
}

void Zovidiz::slotUpdateViews()
{
    // Dock views are children of the window they dock in (no grouped
    // dragging re-parents them): its direct children are enough, where a
    // search of every descendant would walk thousands of objects on every
    // undo step.
    for (LcDockView* view : findChildren<LcDockView*>(QString(), Qt::FindDirectChildrenOnly))
        view->refreshView();
    if (historyView)
        historyView->update();
}

namespace
{

// A feature's run lies on the stack below every event handled while it
// lasts (its progress lets the event loop run), and its worker reads the
// scene: shutting the scene down now would free what the run still uses.
// The run is asked to stop instead, and the quit comes back once it has
// unwound; true when the quit was put off.
bool deferWhileFeatureRuns(Zovidiz* window, LcInterface* hub, const std::function<void()>& retry)
{
    if (!LcFeatureRun::anyRunning())
        return false;
    if (!hub->isCancelRequested())
    {
        hub->log("Quit waits for the running feature to stop");
        hub->requestCancel();
    }
    QTimer::singleShot(50, window, retry);
    return true;
}

}  // namespace

void Zovidiz::quit(bool askFirst)
{
    if (shutdownDone)
        return;
    if (askFirst)
    {
        interface->log("Zovidiz close signal received");
        if (sceneUnsaved() && !interface->question("The scene is not saved, quit anyway?"))
            return;
        discardSceneBackups();
        endSession();
        return;
    }
    interface->log("Zovidiz force close signal received");
    interface->setRepaintBlocked(true);
    interface->closing = true;
    Q_EMIT interface->signalAppQuit();
    logShutdown();
    // At once, without static destructors: they would run under live
    // toolkit objects.
    std::fflush(nullptr);
    std::_Exit(1);
}

void Zovidiz::quitOnSignal(int sig)
{
    if (shutdownDone)
        return;
    QDebug(interface->logDevice) << "Zovidiz received" << lcQuitSignalName(sig) << "- quitting";
    if (!undoStack->isClean())
        writeSceneBackup();
    endSessionAfterDialogs();
}

void Zovidiz::endSessionAfterDialogs()
{
    if (shutdownDone)
        return;
    // A signal that arrives while a dialog runs its own event loop: the
    // dialog is closed, the command that opened it finishes (and logs what
    // it logs), and only then does the session end, so nothing of it
    // follows the clean-exit line.
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* modal = popup ? popup : QApplication::activeModalWidget();
    if (modal)
    {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(0, this, [this] { endSessionAfterDialogs(); });
        return;
    }
    endSession();
}

void Zovidiz::endSession()
{
    if (deferWhileFeatureRuns(this, interface, [this] { endSession(); }))
        return;
    interface->setRepaintBlocked(true);
    interface->closing = true;
    Q_EMIT interface->signalAppQuit();
    logShutdown();
    QCoreApplication::quit();
}

void Zovidiz::closeEvent(QCloseEvent* event)
{
    if (shutdownDone)
    {
        event->accept();
        return;
    }
    if (deferWhileFeatureRuns(this, interface, [this] { close(); }))
    {
        event->ignore();
        return;
    }
    interface->log("Zovidiz close event received");
    if (sceneUnsaved() && !interface->question("The scene is not saved, quit anyway?"))
    {
        event->ignore();
        return;
    }
    discardSceneBackups();
    logShutdown();
    event->accept();
}

void Zovidiz::keyReleaseEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat())
    {
        QMainWindow::keyReleaseEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Escape)
    {
        interface->log("Abort key pressed!");
        interface->requestCancel();
    }
    else
    {
        interface->clearCancelRequest();
    }
    if (event->key() == Qt::Key_Tab)
    {
        toggleFullscreen();
        event->ignore();
    }
    if (event->key() == Qt::Key_Space)
    {
        if (scene && scene->selectedObject && toolBar)
            toolBar->show();
        interface->focusViewport();
        // Releasing Space chooses the highlighted entry.
        if (pieMenuWidget && pieMenuWidget->isVisible())
            pieMenuWidget->closePieMenu();
        if (pieMenuManager)
            pieMenuManager->destroyOpenPieMenus();
        setFocus(Qt::OtherFocusReason);
        event->ignore();
    }
    if (extensionManager && !sceneShutDown)
        extensionManager->keyRelease(event);
}

void Zovidiz::logShutdown()
{
    if (shutdownDone)
        return;
    shutdownDone = true;
    interface->closing = true;
    // The scene goes first, so nothing it owns logs after the clean-exit line.
    shutdownScene();
    saveRecentFiles();
    initTempFolder();
    delete pieMenuManager;
    pieMenuManager = nullptr;

    // The next start reads this last line as the sign of a clean exit.
    QFile log(lcLogFileName);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
    {
        log.write("\nZovidiz shutdown\n");
        log.close();
    }
    if (interface->logDevice)
        interface->logDevice->sealed = true;
}

// ---------------------------------------------------------------------------
// Window services used by the hub

void Zovidiz::applyViewPreferences()
{
    // Through the views' check items, so the menu shows what the docks do.
    for (QDockWidget* dock : findChildren<QDockWidget*>())
    {
        const QString name = dock->objectName();
        if (name.isEmpty() || !isBoolProperty(globalPreferences, name))
            continue;
        const bool visible = globalPreferences->getBoolByQString(name);
        if (getMenuAction(name))
            slotClickMenu(name, visible);
        else
            dock->setVisible(visible);
    }
    if (getMenuAction("showToolbar"))
        slotClickMenu("showToolbar", globalPreferences->getBool("showToolbar"));
}

void Zovidiz::saveViews()
{
    // The views file holds the view preferences, not the widgets' current
    // visibility: the preferences are what a later preference save writes
    // to this same file, so the two never disagree.
    LcPreferences views(interface, nullptr);
    views.silent = true;
    for (QDockWidget* dock : findChildren<QDockWidget*>())
    {
        const QString name = dock->objectName();
        if (!name.isEmpty() && isBoolProperty(globalPreferences, name))
            views.setValue(name, globalPreferences->getBoolByQString(name));
    }
    if (isBoolProperty(globalPreferences, "showToolbar"))
        views.setValue("showToolbar", globalPreferences->getBool("showToolbar"));
    views.save("preferences/views.xml");
}

void Zovidiz::setToolbarDocksVisible(bool visible)
{
    for (QDockWidget* dock : findChildren<QDockWidget*>())
    {
        if (!dock->property("isLcDockWidget").toBool())
            dock->setVisible(visible);
    }
}

void Zovidiz::applyUndoAndHelperPreferences()
{
    const int levels = globalPreferences->getInt("undoLevels");
    if (levels != undoStack->undoLimit())
    {
        // The toolkit takes a new limit only on an empty stack.
        undoStack->clear();
        undoStack->setUndoLimit(levels);
    }
    staticHelper = globalPreferences->getBool("staticHelper");
    helperEnabled = globalPreferences->getBool("showKeys");
}

bool Zovidiz::selectTool(const QString& toolId)
{
    return extensionManager && extensionManager->selectTool(toolId);
}

void Zovidiz::updateViewportCursor()
{
    if (QWidget* viewport = viewportWidget())
        viewport->update();
}

void Zovidiz::setViewportOverlayVisible(bool visible)
{
    if (viewport)
        viewport->setOverlayWidgetsVisible(visible);
}

void Zovidiz::setViewportLogoVisible(bool visible)
{
    if (viewport)
        viewport->setLogoVisible(visible);
}

void Zovidiz::setViewportInfoTextVisible(bool visible)
{
    if (viewport)
        viewport->setInfoTextVisible(visible);
}

bool Zovidiz::sceneUnsaved() const
{
    // Only a scene with a reference mesh holds work worth asking about.
    return scene && !scene->saved && !scene->referenceMeshes.isEmpty();
}
