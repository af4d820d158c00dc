// Entry point: prepares the toolkit, resolves the program and data folders,
// installs the crash handler, tests the previous run's log for a crash,
// builds the main window and runs the event loop.
#include "app/LcCrashHandler.h"
#include "app/LcDialogs.h"
#include "app/LcInterface.h"
#include "app/LcQuitSignals.h"
#include "app/LcStartup.h"
#include "framework/LcPreferences.h"
#include "ui/LcWebClient.h"
#include "ui/Zovidiz.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QPixmap>
#include <QSplashScreen>
#include <QStyleFactory>
#include <QSurfaceFormat>
#include <QTextCodec>
#include <QTextStream>
#include <QThread>

#include <Eigen/Core>

#include <clocale>
#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    lcTuneAllocator();
    lcThreadCount = QThread::idealThreadCount();

    QSurfaceFormat format;
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setVersion(2, 0);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QSurfaceFormat::setDefaultFormat(format);

    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    auto* app = new QApplication(argc, argv);
    // The toolkit takes the user's number locale; every "%f" file format
    // needs the C one. The log is UTF-8 whatever the locale says.
    std::setlocale(LC_NUMERIC, "C");

    // Logout, kill and Ctrl+C end the session like a normal quit, from the
    // event loop; one that comes before the main window exists is kept for it.
    Zovidiz* window = nullptr;
    int quitSignal = 0;
    const bool quitSignalsHandled = lcInstallQuitSignals(app, [&window, &quitSignal](int sig) {
        if (window)
            window->quitOnSignal(sig);
        else
            quitSignal = sig;
    });
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    QTextStream out(stdout);
    lcProgramFolder = QCoreApplication::applicationDirPath();
    lcStartFolder = QDir::currentPath();
    const LcFolderChoice folders = lcSetUpFolders(lcProgramFolder, out);
    lcDataFolder = folders.dataFolder;
    lcPortable = folders.portable;

    const QString current = QDir::currentPath();
    QTextStream err(stderr);

    // Another Zovidiz on this data folder owns the log, the crash state and
    // the reports: this one keeps a log of its own and reads no crash state.
    std::unique_ptr<QLockFile> instanceLock;
    const bool secondInstance = !lcLockDataFolder(instanceLock);
    lcSecondInstance = secondInstance;
    if (secondInstance)
    {
        lcLogFileName = QString("zovidiz_log.%1.txt").arg(QCoreApplication::applicationPid());
        out << "Another Zovidiz runs on this data folder; this one logs to " << lcLogFileName
            << Qt::endl;
    }

    const QString logPath = current + "/" + lcLogFileName;
    if (!lcInstallCrashHandler(QString::number(lcBuildNumber), current + "/reports", logPath))
    {
        // A run that could crash without leaving evidence is not started.
        const QString text = "Zovidiz cannot start: the crash handler could not be installed "
                             "(the data folder path may be too long):\n" + current;
        err << text << Qt::endl;
        LcDialogs::current().message(nullptr, QStringLiteral("Zovidiz"), text);
        delete app;
        return 1;
    }
    out << "Log path " << logPath << Qt::endl;
    out << "Reports path " << current + "/reports" << Qt::endl;

    const QString folderProblem = lcDataFolderProblem(current);
    if (!folderProblem.isEmpty())
        err << "Warning: " << folderProblem << Qt::endl;

    const bool crashed = !secondInstance && lcPreviousRunCrashed(out);

    auto* splash = new QSplashScreen(QPixmap("icons/splash.png"));
    splash->show();

    if (!lcHasDesktopGL20())
        LcDialogs::current().message(nullptr, QString(), "Failed to properly initialize OpenGL!");

    QApplication::setStyle(QStyleFactory::create("Fusion"));

    QString crashComment;
    QString crashEmail;
    Eigen::initParallel();

    window = new Zovidiz(lcDataFolder, lcProgramFolder, lcPortable, nullptr);
    if (!quitSignalsHandled)
        QDebug(window->interface->logDevice) << "Warning:" << "Termination signals are not handled";
    if (!folderProblem.isEmpty())
        QDebug(window->interface->logDevice) << "Warning:" << folderProblem;
    if (quitSignal)
        window->quitOnSignal(quitSignal);
    if (window->globalPreferences->getBool("maximizeOnStart"))
        window->showMaximized();
    else
        window->show();
    // After show: finish() waits for the window to appear, up to a second.
    splash->finish(window);

    // Nothing is logged once the session has ended: the log must end clean.
    if (!folderProblem.isEmpty() && !window->isSessionEnded())
        LcDialogs::current().message(window, QStringLiteral("Zovidiz"), folderProblem);

    // Without upload settings there is nowhere to send a report: no offer,
    // and the report stays in "reports" (the start-up log names it).
    bool send = false;
    if (crashed && !window->isSessionEnded() && lcReadWebServiceSettings(window->interface).canUpload())
        send = lcAskCrashReport(crashComment, crashEmail);

    window->crashed = crashed;
    window->sendCrashReport = send;
    window->crashComment = crashComment;
    window->crashEmail = crashEmail;
    window->finishStartup();

    // A termination signal during start-up has already ended the session.
    const int code = window->isSessionEnded() ? 0 : app->exec();
    delete window;
    window = nullptr;
    // A second instance's log only matters when it crashed.
    if (secondInstance)
        QFile::remove(lcLogFileName);
    delete splash;
    delete app;
    return code;
}
