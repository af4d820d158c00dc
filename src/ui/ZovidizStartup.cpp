// Start-up completion: the command line, the helper overlay, the crash
// reports, the recovery offer, the command-line files and the build check.
#include "ui/Zovidiz.h"

#include "app/LcInterface.h"
#include "framework/LcPreferences.h"
#include "framework/LcProperties.h"
#include "scene/LcScene.h"
#include "ui/LcHelperWidget.h"
#include "ui/LcWebClient.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

void Zovidiz::parseCommandLine()
{
    commandLineOptions = new LcProperties(this);
    commandLineOptions->setObjectName("commandLineOptions");
    commandLineOptions->silent = true;
    commandLinePairs.clear();
    // By the time the window parses them the data folder is current, so a
    // relative path would be looked up there.
    const auto resolved = [this](const QString& value) {
        if (startFolder.isEmpty() || value.isEmpty() || QFileInfo(value).isAbsolute())
            return value;
        return QDir::cleanPath(QDir(startFolder).absoluteFilePath(value));
    };
    static const QStringList pathOptions = {"--file", "--reference", "--mesh"};
    const int count = arguments.size();
    for (int i = 1; i < count; i += 2)
    {
        // A trailing option name without a value is dropped.
        if (i + 1 >= count)
            break;
        const QString& name = arguments[i];
        const QString value = pathOptions.contains(name) ? resolved(arguments[i + 1]) : arguments[i + 1];
        commandLineOptions->setStringByQString(name, value);
        commandLinePairs.append({name, value});
        qDebug() << "Argument" << name << value;
    }
    // One bare argument is the file to open.
    if (count == 2)
    {
        const QString file = resolved(arguments[1]);
        commandLineOptions->setStringByQString("--file", file);
        commandLinePairs.append({"--file", file});
        qDebug() << "Argument --file" << file;
    }
    qDebug() << "All arguments" << commandLinePairs;
}

bool Zovidiz::loadThroughScene(const QString& kind, const QString& path)
{
    if (sceneLoader)
        return sceneLoader(kind, path);
    // A backup's failures have the scene's own messages.
    if (kind == QLatin1String("backup"))
        return scene && scene->loadBackup(path);
    // The checks every loader makes first; the loading itself comes with
    // the scene's file loaders.
    const QFileInfo info(path);
    if (!info.exists())
    {
        QDebug(interface->logDevice) << "Warning:" << "File not found" << path;
        interface->alertText("File not found:\n" + path);
        return false;
    }
    if (info.isDir())
    {
        QDebug(interface->logDevice) << "Warning:" << "Not a file" << path;
        interface->alertText("Not a file:\n" + path);
        return false;
    }
    if (!info.isReadable())
    {
        QDebug(interface->logDevice) << "Warning:" << "Couldn't read" << path;
        interface->alertText("Couldn't read the file:\n" + path);
        return false;
    }
    if (!scene)
        return false;
    if (kind == QLatin1String("reference"))
        return scene->loadReferenceMesh(path) != nullptr;
    if (kind == QLatin1String("mesh"))
        return scene->loadMesh(path) != nullptr;
    if (kind == QLatin1String("drop"))
        scene->dropFile(path);
    else
        scene->loadFile(path);
    return true;
}

void Zovidiz::loadCommandLineFiles()
{
    if (hasProperty(commandLineOptions, "--file"))
    {
        loadThroughScene("file", commandLineOptions->getStringByQString("--file"));
        return;
    }
    for (const auto& pair : qAsConst(commandLinePairs))
    {
        QDebug(interface->logDevice) << "Parse" << pair.first << pair.second;
        if (pair.first == "--reference")
        {
            if (!loadThroughScene("reference", pair.second))
            {
                QDebug(interface->logDevice)
                    << "Warning:" << "Couldn't load" << pair.second << "as a reference mesh!";
                interface->alert("Error loading reference mesh file!");
            }
        }
        else if (pair.first == "--mesh")
        {
            if (!scene || !scene->activeReferenceMesh)
            {
                QDebug(interface->logDevice)
                    << "Warning:" << "No active reference mesh to load a mesh to!";
            }
            else if (!loadThroughScene("mesh", pair.second))
            {
                QDebug(interface->logDevice)
                    << "Warning:" << "Couldn't load" << pair.second << "as a mesh!";
                interface->alert("Error loading mesh file!");
            }
        }
    }
}

void Zovidiz::handleCrashReports(const LcWebServiceSettings& settings)
{
    if (!settings.canUpload())
    {
        // Nowhere to send them (and no offer was made): the reports stay for
        // the user to attach by hand.
        for (const QString& report : lcCrashReportFiles("reports"))
            QDebug(interface->logDevice) << "Crash report kept" << report;
        return;
    }
    if (!sendCrashReport)
    {
        cleanReports();
        return;
    }
    LcWebClient web(interface, settings);
    web.sendCrashReports("reports", quint32(interface->getBuildNumber()), crashComment, crashEmail);
}

void Zovidiz::checkBuildNumber(const LcWebServiceSettings& settings)
{
    if (!settings.canCheckBuild())
        return;
    LcWebClient web(interface, settings);
    const quint32 newest = web.checkBuildNumber(quint32(interface->getBuildNumber()));
    if (newest == 0)
        return;
    QDebug(interface->logDevice) << "Build outdated!" << newest;
    interface->alertText(QString("There is a new build available: %1\nPlease download and install "
                                 "the latest Zovidiz version.")
                             .arg(newest));
    // The normal quit, with its question for an unsaved scene, once the
    // event loop runs: leaving it is not possible before.
    QTimer::singleShot(0, this, [this] { quit(true); });
}

void Zovidiz::placeHelper()
{
    if (!helperWidget)
        return;
    if (QWidget* viewport = viewportWidget())
        helperWidget->move(viewport->mapTo(this, QPoint(0, 0)) + QPoint(40, 10));
    helperWidget->update();
}

void Zovidiz::setShowKeys(bool on)
{
    helperEnabled = on;
    if (helperWidget)
        helperWidget->setVisible(on);
}

void Zovidiz::showHelper(bool show)
{
    if (!helperWidget || !helperEnabled)
        return;
    if (show)
        helperWidget->show();
    else if (!staticHelper)
        helperWidget->hide();
}

void Zovidiz::finishStartup()
{
    // Ended by a termination signal during start-up: the log ends clean.
    if (shutdownDone)
        return;

    QDebug(interface->logDevice) << "Init helper...";
    helperX = globalPreferences->getInt("helperX");
    helperY = globalPreferences->getInt("helperY");
    staticHelper = globalPreferences->getBool("staticHelper");
    // The overlay follows mouse and keys over the viewport.
    if (QWidget* viewport = viewportWidget())
        viewport->installEventFilter(this);
    if (!helperWidget)
        helperWidget = new LcHelperWidget(interface, this);
    placeHelper();
    helperWidget->hide();
    QDebug(interface->logDevice) << "Done";

    assignToolShortcuts();

    QDebug(interface->logDevice) << "Was crashed" << crashed;
    const LcWebServiceSettings web = lcReadWebServiceSettings(interface);
    // The reports belong to the instance that owns the data folder.
    if (!secondInstance)
        handleCrashReports(web);

    const bool recovered = crashed && !secondInstance && offerSceneRecovery();
    if (!recovered)
        loadCommandLineFiles();

    // The title names the scene from now on: the one loaded, or a new one.
    if (scene)
        scene->updateWindowTitle();
    raise();
    update();

    if (globalPreferences->getBool("maximizeOnStart"))
    {
        showMaximized();
    }
    else
    {
        const int width = globalPreferences->getInt("windowWidth");
        const int height = globalPreferences->getInt("windowHeight");
        QDebug(interface->logDevice) << "Resize main window to" << width << "X" << height;
        resize(width, height);
        move(0, 0);
        show();
    }
    updateGeometry();
    checkBuildNumber(web);
}
