#include "ui/Zovidiz.h"

#include "app/LcConnection.h"
#include "app/LcCrashHandler.h"
#include "app/LcInterface.h"
#include "app/LcTempFolder.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcUndoCommand.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "ui/LcLogWidget.h"
#include "ui/LcToolBar.h"
#include "ui/LcToolOptionsView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QProgressBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QUndoStack>
#include <QUndoView>

#include <algorithm>
#include <cstdlib>


namespace
{
// Plain files of a folder, smallest first, equal sizes by name descending.
QFileInfoList listBySizeThenName(const QString& folder, QDir::Filters filters)
{
    QFileInfoList files = QDir(folder).entryInfoList(filters, QDir::NoSort);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        if (a.size() != b.size())
            return a.size() < b.size();
        return a.fileName() > b.fileName();
    });
    return files;
}
}  // namespace

Zovidiz::Zovidiz(const QString& dataFolder, const QString& programFolder, bool portable, QWidget* parent)
    : QMainWindow(parent), dataFolder(dataFolder), programFolder(programFolder), portable(portable)
{
    arguments = QCoreApplication::arguments();
    qDebug() << "Raw arguments" << arguments;
    commandLineOptions = new QObject(this);
    commandLineOptions->setObjectName("commandLineOptions");

    setWindowTitle("Zovidiz 3");

    progressBar = new QProgressBar(this);
    statusBar()->insertPermanentWidget(0, progressBar, 100);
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

    logDock = new QDockWidget(tr("Log"), this);
    logDock->setObjectName("logView");
    logDock->setProperty("isLcDockWidget", true);
    logDock->setWidget(logWidget);
    addDockWidget(Qt::RightDockWidgetArea, logDock);

    historyDock = new QDockWidget(tr("History"), this);
    historyDock->setObjectName("historyView");
    historyDock->setProperty("isLcDockWidget", true);
    addDockWidget(Qt::RightDockWidgetArea, historyDock);

    undoStack = new QUndoStack(this);
    historyView = new QUndoView(undoStack, this);
    historyView->setMinimumHeight(1);
    historyDock->setWidget(historyView);

    interface = new LcInterface(this, logWidget, progressBar, globalPreferences);
    globalPreferences->interface = interface;

    // A step chosen in the history runs through the hub like any undo or
    // redo, so nothing can push a new step while the stack is running one.
    QItemSelectionModel* historySelection = historyView->selectionModel();
    QObject::disconnect(historySelection, SIGNAL(currentChanged(QModelIndex, QModelIndex)),
                        historyView->model(), nullptr);
    connect(historySelection, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid())
                    return;
                const int target = current.row();
                while (undoStack->index() > target && undoStack->canUndo())
                    interface->undo();
                while (undoStack->index() < target && undoStack->canRedo())
                    interface->redo();
            });

    interface->logStartupInfo();
    interface->logCommandLine();

    initTempFolder();
    loadGlobalPreferences(globalPreferences);

    scene = new LcScene(interface, globalPreferences, this);
    connection = new LcConnection(scene, interface, globalPreferences, this);
    extensionManager = new LcExtensionManager(connection, this);
    scene->extensionManager = extensionManager;
    toolBar = new LcToolBar();
    auto* toolDock = new QDockWidget(tr("Tools"), this);
    toolDock->setObjectName("toolBarView");
    toolDock->setWidget(toolBar);
    addDockWidget(Qt::LeftDockWidgetArea, toolDock);
    extensionManager->setToolBar(toolBar);
    toolOptionsView = new LcToolOptionsView();
    auto* toolOptionsDock = new QDockWidget(tr("Tool Options"), this);
    toolOptionsDock->setObjectName("toolOptionsView");
    toolOptionsDock->setProperty("isLcDockWidget", true);
    toolOptionsDock->setWidget(toolOptionsView);
    addDockWidget(Qt::RightDockWidgetArea, toolOptionsDock);
    extensionManager->toolOptionsView = toolOptionsView;
    connect(extensionManager, &LcExtensionManager::signalObjectAdded, this,
            &Zovidiz::slotObjectAdded);

    if (globalPreferences->getInt("undoLevels") != undoStack->undoLimit())
    {
        undoStack->clear();
        undoStack->setUndoLimit(globalPreferences->getInt("undoLevels"));
    }

    interface->applyPalette();

    const int width = globalPreferences->getInt("windowWidth");
    const int height = globalPreferences->getInt("windowHeight");
    QDebug(interface->logDevice) << "Resize main window to" << width << "X" << height;
    resize(width, height);
    move(0, 0);
}

Zovidiz::~Zovidiz()
{
    // Modules and tools listen to the preferences, which go before them.
    shutdownScene();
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
    const QFileInfoList files = listBySizeThenName("preferences/", QDir::Files | QDir::NoSymLinks);
    interface->log("Load preferences files...");
    for (const QFileInfo& file : files)
    {
        const QString path = "preferences/" + file.fileName();
        interface->log(path);
        target->load(path);
    }
    interface->log("Done");
}

void Zovidiz::initTempFolder()
{
    const QString folder = lcTempFolder();
    if (folder.isEmpty())
    {
        QDebug(interface->logDevice) << "Warning:" << "No private temporary folder";
        return;
    }
    interface->log("Delete temporary files...");
    const QFileInfoList files =
        listBySizeThenName(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& file : files)
    {
        interface->log(file.fileName());
        if (!QFile::remove(file.filePath()))
            QDebug(interface->logDevice) << "Warning:" << " Failed!";
    }
    interface->log("Done");
}

void Zovidiz::finishStartup()
{
    QDebug(interface->logDevice) << "Was crashed" << crashed;
    // Sending needs the web client; without consent the reports are deleted.
    if (!sendCrashReport)
        cleanReports();

    if (globalPreferences->getBool("maximizeOnStart"))
    {
        showMaximized();
    }
    else
    {
        resize(globalPreferences->getInt("windowWidth"), globalPreferences->getInt("windowHeight"));
        move(0, 0);
    }
}

void Zovidiz::cleanReports()
{
    const QDir reports("reports");
    const QStringList names =
        reports.entryList({QString("*") + lcCrashReportSuffix}, QDir::Files | QDir::NoSymLinks);
    for (const QString& name : names)
        QFile::remove(reports.filePath(name));
}

void Zovidiz::pushUndoCommand(LcUndoCommand* command)
{
    if (extensionManager)
        extensionManager->notifyUndoCommandPushed(command);
    undoStack->push(command);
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
    if (QWidget* viewport = centralWidget())
        viewport->repaint();
}

void Zovidiz::writeSceneBackup() {}

void Zovidiz::execCommand(const QString& command)
{
    if (extensionManager && !sceneShutDown)
        extensionManager->runCommand(command);
}

void Zovidiz::execCheckCommand(const QString& command, bool checked)
{
    Q_UNUSED(command)
    Q_UNUSED(checked)
}

void Zovidiz::slotProcessEvent(const LcEvent& event)
{
    if (scene)
        scene->processEvent(event);
    if (extensionManager)
        extensionManager->processEvent(event);
}

void Zovidiz::slotObjectAdded(uint32_t objectId)
{
    LcObject* object = nullptr;
    for (LcObject* o : qAsConst(scene->objects)) {
        if (o->objectId == objectId)
            object = o;
    }
    if (!object)
        return;
    // A selection made in the scene tree or by a step becomes the scene's.
    connect(object, &LcObject::signalObjectSelected, this, [this](uint32_t id) {
        Q_UNUSED(id)
        slotUpdateViews();
    });
}

void Zovidiz::initExtensions()
{
    if (extensionsReady || !extensionManager)
        return;
    extensionsReady = true;
    extensionManager->initModules();
    extensionManager->initTools();
    extensionManager->initModulesGL();
}

void Zovidiz::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    initExtensions();
}

void Zovidiz::keyPressEvent(QKeyEvent* event)
{
    if (extensionManager && !sceneShutDown)
        extensionManager->keyPress(event);
    QMainWindow::keyPressEvent(event);
}

void Zovidiz::shutdownScene()
{
    if (sceneShutDown)
        return;
    sceneShutDown = true;
    if (scene)
        scene->clearObjects();
    if (extensionManager)
        extensionManager->shutdown();
}

void Zovidiz::slotUpdateViews()
{
    if (historyView)
        historyView->update();
}

void Zovidiz::quit(bool askFirst)
{
    if (askFirst)
        interface->log("Zovidiz close signal received");
    else
        interface->log("Zovidiz force close signal received");
    interface->setRepaintBlocked(true);
    interface->closing = true;
    Q_EMIT interface->signalAppQuit();
    logShutdown();
    if (!askFirst)
        std::exit(1);
    QCoreApplication::quit();
}

void Zovidiz::closeEvent(QCloseEvent* event)
{
    if (shutdownDone)
    {
        event->accept();
        return;
    }
    interface->log("Zovidiz close event received");
    shutdownScene();
    QDebug(interface->logDevice) << "\nZovidiz shutdown";
    logShutdown();
    event->accept();
}

void Zovidiz::keyReleaseEvent(QKeyEvent* event)
{
    if (extensionManager && !sceneShutDown)
        extensionManager->keyRelease(event);
    if (event->key() == Qt::Key_Escape)
    {
        interface->log("Abort key pressed!");
        interface->requestCancel();
    }
    else
    {
        interface->clearCancelRequest();
    }
    QMainWindow::keyReleaseEvent(event);
}

void Zovidiz::logShutdown()
{
    if (shutdownDone)
        return;
    shutdownDone = true;
    shutdownScene();
    interface->closing = true;
    initTempFolder();

    // The next start reads this last line as the sign of a clean exit.
    QFile log("zovidiz_log.txt");
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
    {
        log.write("\nZovidiz shutdown\n");
        log.close();
    }
}

// ---------------------------------------------------------------------------
// Window services used by the hub

void Zovidiz::toggleFullscreen()
{
    fullscreen = !fullscreen;
    if (fullscreen)
        showFullScreen();
    else
        showNormal();
    interface->fullscreen = fullscreen;
}

void Zovidiz::applyViewPreferences()
{
    for (QDockWidget* dock : findChildren<QDockWidget*>())
    {
        if (!dock->objectName().isEmpty() && isBoolProperty(globalPreferences, dock->objectName()))
            dock->setVisible(globalPreferences->getBoolByQString(dock->objectName()));
    }
}

void Zovidiz::saveViews()
{
    const QString path = "preferences/views.xml";
    LcPreferences views(path, interface, QFile::exists(path), nullptr);
    views.silent = true;
    for (QDockWidget* dock : findChildren<QDockWidget*>())
    {
        if (!dock->objectName().isEmpty())
            views.setValue(dock->objectName(), dock->isVisible());
    }
    views.save(path);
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

void Zovidiz::updateShelfButtons() {}

void Zovidiz::setToolbarContext(const QString& context)
{
    Q_UNUSED(context)
}

void Zovidiz::addRecentFile(const QString& path)
{
    Q_UNUSED(path)
}

void Zovidiz::assignToolShortcuts() {}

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
    Q_UNUSED(visible)
}

void Zovidiz::setViewportLogoVisible(bool visible)
{
    Q_UNUSED(visible)
}

void Zovidiz::setViewportInfoTextVisible(bool visible)
{
    Q_UNUSED(visible)
}
