#include "app/LcInterface.h"

#include "app/LcDialogs.h"
#include "app/LcExtensionCatalog.h"
#include "app/LcStartup.h"
#include "app/LcTempFolder.h"
#include "common/LcUtils.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcPreferences.h"
#include "framework/LcUndoCommand.h"
#include "app/LcMainWindowServices.h"
#include "framework/LcProperties.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QPixmap>
#include <QFile>
#include <QGuiApplication>
#include <QProgressBar>
#include <QStandardPaths>
#include <QMainWindow>
#include <QStatusBar>
#include <QSysInfo>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>
#include <QUndoCommand>

#include <iostream>


namespace
{

// Whole seconds plus the remaining milliseconds, from the elapsed
// milliseconds taken as a 32-bit integer.
float elapsedSeconds(const QElapsedTimer& timer)
{
    const qint32 ms = timer.isValid() ? qint32(timer.elapsed()) : 0;
    return float(ms / 1000) + float(ms % 1000) / 1000.0f;
}

// Holds back the drawing of a window: its requests to draw what has
// changed are kept, not delivered, and one is sent again when the hold ends
// (when any came), so that everything changed meanwhile is drawn at once.
// Input and every other event still reach the window.
class WindowDrawingHold : public QObject
{
public:
    explicit WindowDrawingHold(QWidget* window) : window(window) { window->installEventFilter(this); }
    ~WindowDrawingHold() override
    {
        if (!window)
            return;
        window->removeEventFilter(this);
        if (asked)
            QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window || event->type() != QEvent::UpdateRequest)
            return false;
        asked = true;
        return true;
    }

private:
    QPointer<QWidget> window;
    bool asked = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// LcInterface: construction and log

LcInterface::LcInterface(LcMainWindowServices* mainWindow, QTextEdit* logView, QProgressBar* progressBar,
                         LcPreferences* globalPreferences)
    : globalPreferences(globalPreferences), mainWindow(mainWindow), logView(logView),
      progressBar(progressBar)
{
    buildNumber = lcBuildNumber;
    // Every registry made from now on knows the program's modules, tools and
    // features.
    lcInstallExtensionCatalog();
    logDevice = new LcLogDevice(logView);
    logDevice->open(QIODevice::ReadWrite);
    if (logView)
        connect(logDevice, SIGNAL(signalAddLogWidgetText(QString)), logView, SLOT(slotAddText(QString)));

    progressPercent = 0;
    lastProgressValue = -1;
    stepTimers.resize(10);
    for (int i = 0; i < stepTimers.size(); ++i)
        stepTimers[i].label = QString("timer%1").arg(i);

    if (mainWindow)
        connect(this, &LcInterface::signalUpdateViews, mainWindow->windowWidget(),
                [mainWindow] { mainWindow->slotUpdateViews(); });

    QFile styleFile("ui/style.dat");
    if (!styleFile.exists())
    {
        std::cerr << "Unable to set stylesheet, file not found" << std::endl;
    }
    else if (styleFile.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        styleSheet = QTextStream(&styleFile).readAll();
        styleFile.close();
    }
}

LcInterface::~LcInterface()
{
    // The log device outlives the hub only as long as statements are in
    // flight; nothing logs after the hub is gone.
    delete logDevice;
    logDevice = nullptr;
    windowHold.reset();
}

void LcInterface::detachMainWindow()
{
    if (logView)
        disconnect(logDevice, nullptr, logView, nullptr);
    if (mainWindow)
        disconnect(this, nullptr, mainWindow->windowWidget(), nullptr);
    releaseBarDrawing();
    mainWindow = nullptr;
    logView = nullptr;
    progressBar = nullptr;
    logDevice->logView = nullptr;
}

QWidget* LcInterface::getDialogParent() const
{
    return mainWindow ? mainWindow->windowWidget() : nullptr;
}

void LcInterface::log(const QString& text)
{
    QDebug(logDevice) << text;
}

void LcInterface::setLogLineBreaks(bool on)
{
    logDevice->lineBreaks = on;
}

void LcInterface::clearLog()
{
    if (logView)
        logView->clear();
}

QString LcInterface::getDateTimeText() const
{
    return QDateTime::currentDateTime().toString();
}

void LcInterface::logStartupInfo()
{
    QDebug(logDevice) << getDateTimeText();
    QDebug(logDevice) << "Build number:" << buildNumber;
    QDebug(logDevice) << "Build date:" << qPrintable(lcBuildDate());
    QDebug(logDevice) << "Operating system:" << QSysInfo::prettyProductName();
    QDebug(logDevice) << "Number of threads set to" << lcThreadCount;
    QDebug(logDevice) << "Temp path" << lcTempFolder();
    // The folder in use: a configured data folder that could not be entered
    // leaves the program folder current.
    const QString configured = mainWindow ? mainWindow->startupDataFolder() : QString();
    const QString inUse = QDir::currentPath();
    if (!configured.isEmpty() &&
        QFileInfo(configured).canonicalFilePath() != QFileInfo(inUse).canonicalFilePath())
    {
        QDebug(logDevice) << "Data path" << inUse;
        QDebug(logDevice) << "Warning:" << "The data folder" << configured << "is not in use";
    }
    else
    {
        QDebug(logDevice) << "Data path" << configured;
    }
    QDebug(logDevice) << "Bin path" << (mainWindow ? mainWindow->startupProgramFolder() : QString());
    QDebug(logDevice) << "Portable" << (mainWindow ? mainWindow->startupPortable() : false);
    QDebug(logDevice) << "Zovidiz started";
}

void LcInterface::logCommandLine()
{
    commandLineOptions = mainWindow ? mainWindow->commandLineOptionSet() : nullptr;
    if (!commandLineOptions)
        return;
    const QVector<QByteArray>& names = commandLineOptions->storedNames();
    for (int i = 0; i < names.size(); ++i)
    {
        QDebug(logDevice) << "Command line argument" << i << QString::fromUtf8(names[i])
                          << commandLineOptions->storedValue(names[i]).toString();
    }
}

// ---------------------------------------------------------------------------
// Dialogs

void LcInterface::alert(const char* message, const char* title)
{
    const QString text = QString::fromUtf8(message ? message : "");
    // Logged as it is shown: the box may stay open until the program ends.
    QDebug(logDevice) << QString("Alert: ") + text;
    LcDialogs::current().message(nullptr, title ? QString::fromUtf8(title) : QStringLiteral("Zovidiz"),
                                 text);
}

void LcInterface::alertText(const QString& message)
{
    QDebug(logDevice) << QString("Alert: ") + message;
    LcDialogs::current().message(nullptr, QStringLiteral("Zovidiz"), message);
}

void LcInterface::alertOutOfMemory()
{
    const QString text = QStringLiteral("Couldn't allocate enough memory!");
    QDebug(logDevice) << QString("Alert: ") + text;
    QDebug(logDevice) << text + "\n";
    LcDialogs::current().message(nullptr, QStringLiteral("Zovidiz"), text);
}

bool LcInterface::question(const QString& text)
{
    return LcDialogs::current().question(nullptr, QStringLiteral("Zovidiz"), text);
}

bool LcInterface::getText(const QString& label, const QString& defaultText, QString& text)
{
    LcTextInputRequest request;
    request.title = QStringLiteral("Zovidiz");
    request.label = label;
    request.text = defaultText;
    QString entered;
    const bool accepted = LcDialogs::current().getText(getDialogParent(), request, entered);
    text = accepted ? entered : QString();
    return accepted && !text.isEmpty();
}

namespace
{
QString fileDialogFolder(QString& defaultFolder, const QString& folder)
{
    if (defaultFolder.isEmpty() && folder.isEmpty())
    {
        // The documents folder may not exist (a fresh account, a server):
        // the dialog would then open its parent and type the missing folder's
        // name into the file name field. The home folder stands in for it.
        defaultFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!QFileInfo(defaultFolder).isDir())
            defaultFolder = QDir::homePath();
        return defaultFolder;
    }
    return folder;
}
}  // namespace

bool LcInterface::getOpenFileName(QString& fileName, const QString& caption, const QString& folder,
                                  const QString& filter)
{
    const QString dir = fileDialogFolder(defaultFileDialogFolder, folder);
    fileName = LcDialogs::current().getOpenFileName(getDialogParent(), caption, dir, filter);
    if (fileName.isEmpty())
    {
        QDebug(logDevice) << "Open no file";
        return false;
    }
    QDebug(logDevice) << "Open file" << fileName;
    return true;
}

bool LcInterface::getSaveFileName(QString& fileName, const QString& caption, const QString& folder,
                                  const QString& filter)
{
    const QString dir = fileDialogFolder(defaultFileDialogFolder, folder);
    fileName = LcDialogs::current().getSaveFileName(getDialogParent(), caption, dir, filter);
    if (fileName.isEmpty())
    {
        QDebug(logDevice) << "Save no file";
        return false;
    }
    QDebug(logDevice) << "Save file" << fileName;
    return true;
}

QColor LcInterface::pickColor(const QColor& initial)
{
    const QColor color = LcDialogs::current().getColor(initial);
    return color.isValid() ? color : initial;
}

// ---------------------------------------------------------------------------
// Progress and cancel

void LcInterface::setProgress(const QString& text, int value)
{
    if (progressSuppressed || value == lastProgressValue)
        return;

    QStatusBar* statusBar = mainWindow ? mainWindow->windowWidget()->statusBar() : nullptr;
    bool barWasHidden = progressBar && progressBar->isHidden();
    if (value != 0 && value < 100)
    {
        if (progressBar && progressBar->isHidden())
        {
            holdBarDrawing();
            progressBar->show();
            if (fullscreen && statusBar)
                statusBar->show();
        }
        setBusyCursor();
        lastProgressValue = value;
        progressPercent = value;
    }
    else
    {
        if (progressBar)
            progressBar->hide();
        if (fullscreen && statusBar)
            statusBar->hide();
        lastProgressValue = -1;
        progressPercent = 0;
        cancelRequested = false;
        restoreCursor();
    }
    // Drawing the bar puts the whole window on screen again (the viewport
    // is composed into it with OpenGL: 10-20 ms a time here), and a run's
    // threads wait for the main thread meanwhile. A run that reports every
    // few tens of milliseconds would spend a sizeable share of its time on
    // the bar, so between its first and last value the bar is redrawn at
    // most a few times a second; the value is kept and the events run at
    // every call, so Escape is seen as soon as it is pressed.
    const bool running = value != 0 && value < 100;
    // A run that has outlived the quiet start shows its bar from here on,
    // with the value it has reached.
    if (running && heldBarFrame && barHeldSince.elapsed() >= progressBarFirstDrawMs)
        barWasHidden = releaseBarDrawing() || barWasHidden;
    const bool drawBar = !running || barWasHidden || !progressBarDrawn.isValid() ||
                         progressBarDrawn.elapsed() >= progressBarRedrawMs;
    if (progressBar && drawBar)
    {
        if (running)
            progressBarDrawn.start();
        else
            progressBarDrawn.invalidate();
        // QProgressBar::setValue repaints at once, and a synchronous repaint
        // of any widget of the window draws the whole window, the viewport's
        // frame included (seconds with a big scan): the bar is only marked
        // for repainting here and drawn by the event pass below.
        progressBar->setUpdatesEnabled(false);
        progressBar->setValue(value);
        progressBar->setFormat(text);
        progressBar->setUpdatesEnabled(true);
        progressBar->update();
    }
    // Keeps the interface alive during long operations: draws the bar and
    // lets the Escape key reach the main window.
    LcFeatureRun::letUserEventsRun();
    // A run that ended within its quiet start never drew its bar: the bar's
    // place is drawn again by the next pass or frame (usually the one that
    // shows the run's result), not by one of its own.
    if (!running)
        releaseBarDrawing();
}

// Showing the bar and hiding it again each put the whole window on screen
// once more (the viewport is composed into it with OpenGL, 10-20 ms a time
// here), and most runs (a preview click, a small decimation) end within a
// fraction of a second: a bar that flashes for those is no help and doubles
// their cost. So for a run's first progressBarFirstDrawMs the widget that
// lays the bar out draws nothing; the bar is shown and takes its values
// all the same, and the event passes still run, so Escape is seen at once.
// The rest of the window is held with it: every line a run logs asks the
// log view for a repaint, a spin box or button touched just before the run
// asks for one too, and each event pass would draw them, composing the
// whole window again, at every progress value of even the shortest run.
// What they show is drawn once after the run (or once the quiet start is
// over), with the frame that shows the run's result.
// Only a frame on screen is held: in full-screen mode, where the status bar
// itself has to appear, nothing is.
void LcInterface::holdBarDrawing()
{
    if (!progressBar || heldBarFrame || progressBarFirstDrawMs <= 0)
        return;
    QWidget* frame = progressBar->parentWidget();
    if (!frame || !frame->isVisible() || !frame->updatesEnabled())
        return;
    frame->setUpdatesEnabled(false);
    heldBarFrame = frame;
    if (QWidget* window = frame->window(); window && !windowHold)
    {
        auto* hold = new WindowDrawingHold(window);
        windowHold.reset(hold);
        // A run that never reports its end must not keep the window from
        // drawing: the hold ends at the first turn of the event loop past
        // the quiet start, whatever the run does.
        QTimer::singleShot(progressBarFirstDrawMs, this, [this, hold]() {
            if (windowHold.get() == hold)
                windowHold.reset();
        });
    }
    barHeldSince.start();
}

// Ends the hold: the frame is marked for drawing again, and the window
// draws what changed meanwhile. True when a hold ended.
bool LcInterface::releaseBarDrawing()
{
    windowHold.reset();
    if (!heldBarFrame)
        return false;
    QWidget* frame = heldBarFrame;
    heldBarFrame = nullptr;
    frame->setUpdatesEnabled(true);
    return true;
}

void LcInterface::endProgress()
{
    if (progressSuppressed)
        return;
    lastProgressValue = -1;
    progressPercent = 0;
    progressBarDrawn.invalidate();
    if (progressBar)
    {
        progressBar->hide();
        progressBar->repaint();
    }
    releaseBarDrawing();
    if (fullscreen && mainWindow)
        mainWindow->windowWidget()->statusBar()->hide();
    cancelRequested = false;
    restoreCursor();
}

void LcInterface::requestCancel()
{
    // Any running progress counts, negative values included.
    if (progressPercent != 0)
        cancelRequested = true;
}

bool LcInterface::takeCancelRequest()
{
    const bool requested = cancelRequested;
    cancelRequested = false;
    return requested;
}

void LcInterface::clearCancelRequest()
{
    cancelRequested = false;
}

void LcInterface::setBusyCursor()
{
    if (!busyCursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    busyCursor = true;
}

void LcInterface::restoreCursor()
{
    // Pops only the cursor this hub pushed; another component's override
    // cursor stays.
    if (busyCursor)
        QApplication::restoreOverrideCursor();
    busyCursor = false;
}

// ---------------------------------------------------------------------------
// Timers

void LcInterface::startStepTimer(int index, const QString& label)
{
    if (index < 0 || index >= stepTimers.size())
        return;
    stepTimers[index].label = label;
    stepTimers[index].timer.restart();
    QDebug(logDevice) << label;
}

void LcInterface::logStepTime(int index)
{
    if (index < 0 || index >= stepTimers.size())
        return;
    QDebug(logDevice) << stepTimers[index].label << "done in" << elapsedSeconds(stepTimers[index].timer)
                      << "seconds\n";
}

void LcInterface::restartTaskTimer()
{
    taskTimer.restart();
}

float LcInterface::getTaskSeconds() const
{
    return elapsedSeconds(taskTimer);
}

void LcInterface::logTaskTime()
{
    QDebug(logDevice) << "Done in" << getTaskSeconds() << "seconds";
}

void LcInterface::restartExecTimer()
{
    execTimer.restart();
}

float LcInterface::getExecSeconds() const
{
    return elapsedSeconds(execTimer);
}

void LcInterface::logExecTime()
{
    QDebug(logDevice) << QString::asprintf("Exec time: %f", double(getExecSeconds()));
}

// ---------------------------------------------------------------------------
// Diagnostics

void LcInterface::assertFailed(const char* expression, bool condition, const char* file, int line,
                               const QString& message, bool fatal)
{
    Q_UNUSED(fatal)  // the caller abandons its operation; the hub only reports
    if (condition)
        return;
    QDebug(logDevice) << "Assert failed:\t" << message << "\n"
                      << "Expected:\t" << (expression ? expression : "") << "\n"
                      << "Source:\t\t" << (file ? file : "") << ", line " << line << "\n";
}

// ---------------------------------------------------------------------------
// Undo and commands

void LcInterface::pushUndoCommand(LcUndoCommand* command)
{
    if (!command)
        return;
    if (undoRunning > 0)
    {
        // The stack is running another step; a step pushed now would land in
        // the middle of that step's undo or redo.
        QDebug(logDevice) << "Warning:" << "Undo step pushed during undo or redo refused"
                          << command->text;
        delete command;
        return;
    }
    if (undoBlocked || !mainWindow)
    {
        // Without a main window there is no stack to own it.
        delete command;
        return;
    }
    ++undoRunning;
    mainWindow->pushUndoCommand(command);
    --undoRunning;
}

void LcInterface::setUndoBlocked(bool blocked)
{
    undoBlocked = blocked;
}

void LcInterface::undo()
{
    // A running feature reads the objects of the scene until it returns, and
    // a step may create or delete any of them (the mesh being baked, say).
    if (LcFeatureRun::anyRunning())
    {
        alert("Can't undo while a feature is running!");
        return;
    }
    runUndoStep(&LcMainWindowServices::undo);
}

void LcInterface::redo()
{
    if (LcFeatureRun::anyRunning())
    {
        alert("Can't redo while a feature is running!");
        return;
    }
    runUndoStep(&LcMainWindowServices::redo);
}

// Undo and redo run with views and repaint blocked, then give the two
// switches back as they were (a step run inside a blocked operation must not
// unblock it), then repaint at once and refresh the panels unless the caller
// still blocks them.
void LcInterface::runUndoStep(void (LcMainWindowServices::*step)())
{
    {
        LcInterfaceBlocker blocker(this, LcInterfaceBlocker::Repaint | LcInterfaceBlocker::UpdateViews);
        ++undoRunning;
        if (mainWindow)
            (mainWindow->*step)();
        --undoRunning;
    }
    repaint();
    updateViews();
}

void LcInterface::clearHistory()
{
    if (mainWindow)
        mainWindow->clearUndoStack();
}

void LcInterface::exec(const QString& command)
{
    QDebug(logDevice) << QString("Exec ") + command;
    if (mainWindow)
        mainWindow->execCommand(command);
}

void LcInterface::execChecked(const QString& command, bool checked)
{
    if (mainWindow)
        mainWindow->execCheckCommand(command, checked);
}

// ---------------------------------------------------------------------------
// Events and refresh

void LcInterface::processEvent(int type, void* data)
{
    if (eventsBlocked || !mainWindow)
        return;
    LcEvent event;
    event.type = type;
    event.data = data;
    mainWindow->slotProcessEvent(event);
}

void LcInterface::setProcessEventsBlocked(bool blocked)
{
    eventsBlocked = blocked;
}

void LcInterface::repaint()
{
    if (!repaintBlocked && mainWindow)
        mainWindow->repaintViewport();
}

void LcInterface::setRepaintBlocked(bool blocked)
{
    repaintBlocked = blocked;
}

void LcInterface::updateViews()
{
    if (!viewUpdatesBlocked)
        Q_EMIT signalUpdateViews();
}

void LcInterface::setUpdateViewsBlocked(bool blocked)
{
    viewUpdatesBlocked = blocked;
}

void LcInterface::writeBackup()
{
    if (mainWindow)
        mainWindow->writeSceneBackup();
}

// ---------------------------------------------------------------------------
// Keyboard state and OpenGL

bool LcInterface::isShiftPressed() const
{
    return QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
}

bool LcInterface::isControlPressed() const
{
    return QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
}

bool LcInterface::isAltPressed() const
{
    return QGuiApplication::keyboardModifiers() & Qt::AltModifier;
}

void LcInterface::initializeGL()
{
    if (!initializeOpenGLFunctions())
        log(QStringLiteral("OpenGL failed to initialize!"));
}

// ---------------------------------------------------------------------------
// Layout and appearance

namespace
{
bool restoreLayoutFrom(LcMainWindowServices* window, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray state = file.readAll();
    file.close();
    window->windowWidget()->restoreState(state, 0);
    window->applyViewPreferences();
    return true;
}
}  // namespace

void LcInterface::restoreLayout()
{
    if (!mainWindow)
        return;
    if (mainWindow->isFullscreen())
        mainWindow->toggleFullscreen();
    restoreLayoutFrom(mainWindow, "ui/ui.dat");
}

void LcInterface::restoreDefaultLayout()
{
    if (!mainWindow)
        return;
    if (mainWindow->isFullscreen())
        mainWindow->toggleFullscreen();
    restoreLayoutFrom(mainWindow, "defaults/ui.dat");
}

void LcInterface::saveLayout()
{
    if (!mainWindow)
        return;
    if (mainWindow->isFullscreen())
        mainWindow->toggleFullscreen();
    QFile file("ui/ui.dat");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        file.write(mainWindow->windowWidget()->saveState(0));
        file.close();
    }
    mainWindow->saveViews();
}

void LcInterface::applyPalette()
{
    if (closing || progressPercent != 0)
        return;
    QPalette palette = QApplication::palette();
    setDarkPalette(palette);
    QApplication::setPalette(palette);
    qApp->setStyleSheet(styleSheet);
}

void LcInterface::updateWindowTitle(const QString& sceneName)
{
    if (mainWindow)
        mainWindow->windowWidget()->setWindowTitle(QString("Zovidiz 3 RC1 (build %1) - %2").arg(buildNumber).arg(sceneName));
}

// ---------------------------------------------------------------------------
// Dock views, toolbars and helper overlay

QDockWidget* LcInterface::findDockView(const QString& name) const
{
    if (!mainWindow)
        return nullptr;
    for (QDockWidget* dock : mainWindow->windowWidget()->findChildren<QDockWidget*>(name))
    {
        if (dock->property("isLcDockWidget").toBool())
            return dock;
    }
    return nullptr;
}

void LcInterface::setWindowVisible(const QString& name, bool visible)
{
    QDockWidget* view = findDockView(name);
    if (!view)
    {
        // Three statements, one per item.
        QDebug(logDevice) << QString("Couldn't find window: ");
        QDebug(logDevice) << name;
        QDebug(logDevice) << QString("\n");
        return;
    }
    if (visible)
    {
        view->show();
        view->raise();
    }
    else
    {
        view->hide();
    }
    // Dock views that want to hear of it have an onShowView(bool) slot.
    if (view->metaObject()->indexOfMethod("onShowView(bool)") >= 0)
        QMetaObject::invokeMethod(view, "onShowView", Qt::DirectConnection, Q_ARG(bool, visible));
}

void LcInterface::setToolbarDocksVisible(bool visible)
{
    if (mainWindow)
        mainWindow->setToolbarDocksVisible(visible);
}

void LcInterface::setHelperEnabled(bool enabled)
{
    if (!mainWindow)
        return;
    mainWindow->setShowKeys(enabled);
}

void LcInterface::showHelper(bool visible)
{
    if (mainWindow)
        mainWindow->showHelper(visible);
}

void LcInterface::applyUndoAndHelperPreferences()
{
    if (mainWindow)
        mainWindow->applyUndoAndHelperPreferences();
}

void LcInterface::updateShelfButtons()
{
    if (mainWindow)
        mainWindow->updateShelfButtons();
}

void LcInterface::setContext(const QString& context)
{
    if (mainWindow)
        mainWindow->setToolbarContext(context);
}

// ---------------------------------------------------------------------------
// Cursor and focus

namespace
{
bool sameCursor(const QCursor& a, const QCursor& b)
{
    if (a.shape() != b.shape())
        return false;
    if (a.shape() != Qt::BitmapCursor)
        return true;
    return a.hotSpot() == b.hotSpot() && a.pixmap().cacheKey() == b.pixmap().cacheKey() &&
           a.bitmap(Qt::ReturnByValue).cacheKey() == b.bitmap(Qt::ReturnByValue).cacheKey() &&
           a.mask(Qt::ReturnByValue).cacheKey() == b.mask(Qt::ReturnByValue).cacheKey();
}
} // namespace

void LcInterface::setViewportCursor(const QCursor& cursor)
{
    QWidget* viewport = mainWindow ? mainWindow->viewportWidget() : nullptr;
    if (!viewport)
        return;
    // Tools set their cursor on every hover move; when it is the one shown
    // already nothing on screen changes, and a whole frame drawn at once on
    // each move would make hovering as slow as drawing the scan.
    if (viewport->testAttribute(Qt::WA_SetCursor) && sameCursor(viewport->cursor(), cursor))
        return;
    viewport->setCursor(cursor);
    if (!repaintBlocked)
        viewport->repaint();
}

void LcInterface::updateViewportCursor()
{
    if (mainWindow)
        mainWindow->updateViewportCursor();
}

void LcInterface::focusMainWindow()
{
    if (mainWindow)
        mainWindow->windowWidget()->setFocus(Qt::OtherFocusReason);
}

void LcInterface::focusViewport()
{
    if (QWidget* viewport = mainWindow ? mainWindow->viewportWidget() : nullptr)
        viewport->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// Preferences

void LcInterface::loadPreferences(const QString& folder, LcPreferences* store)
{
    QStringList names;
    listFileNames(folder, names);
    log(QStringLiteral("Load preferences files..."));
    for (const QString& name : names)
    {
        log(folder + name);
        if (store)
            store->load(folder + name);
    }
    log(QStringLiteral("Done"));
}

void LcInterface::reloadGlobalPreferences()
{
    if (mainWindow)
        mainWindow->loadGlobalPreferences(nullptr);
}

// ---------------------------------------------------------------------------
// Forwards

bool LcInterface::selectTool(const QString& toolId)
{
    return mainWindow ? mainWindow->selectTool(toolId) : false;
}

void LcInterface::addRecentFile(const QString& path)
{
    if (mainWindow)
        mainWindow->addRecentFile(path);
}

void LcInterface::quit(bool askFirst)
{
    if (mainWindow)
        mainWindow->quit(askFirst);
}

void LcInterface::assignToolShortcuts()
{
    if (mainWindow)
        mainWindow->assignToolShortcuts();
}

void LcInterface::centerOnScreen(QWidget* widget)
{
    lcCenterOnScreen(widget);
}

// ---------------------------------------------------------------------------
// Image output

bool LcInterface::renderViewportToFile(const QString& fileName, int width, int height, bool showInfoText,
                                       bool showLogo)
{
    QWidget* viewport = mainWindow ? mainWindow->viewportWidget() : nullptr;
    if (!viewport || width <= 0 || height <= 0)
    {
        QDebug(logDevice) << "Error:" << "Couldn't render the viewport to" << fileName;
        return false;
    }
    const QSize previousSize = viewport->size();
    viewport->resize(width, height);
    mainWindow->setViewportOverlayVisible(false);
    mainWindow->setViewportLogoVisible(showLogo);
    mainWindow->setViewportInfoTextVisible(showInfoText);

    QPixmap pixmap(width, height);
    viewport->render(&pixmap, QPoint(0, 0), QRegion(),
                     QWidget::DrawWindowBackground | QWidget::DrawChildren);
    const bool saved = pixmap.save(fileName);

    viewport->resize(previousSize);
    mainWindow->setViewportOverlayVisible(true);
    mainWindow->setViewportLogoVisible(false);
    mainWindow->setViewportInfoTextVisible(true);
    if (!saved)
        QDebug(logDevice) << "Error:" << "Couldn't save the image" << fileName;
    return saved;
}

QDebug lcLogStatement(const LcInterface* hub)
{
    return lcLogStatement(static_cast<const LcInterfaceServices*>(hub));
}
