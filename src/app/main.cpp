// Entry point: prepares the toolkit, resolves the program and data folders,
// installs the crash handler, tests the previous run's log for a crash,
// builds the main window and runs the event loop.
#include "app/LcCrashHandler.h"
#include "app/LcDialogs.h"
#include "app/LcStartup.h"
#include "framework/LcPreferences.h"
#include "ui/Zovidiz.h"

#include <QApplication>
#include <QDir>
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

int main(int argc, char** argv)
{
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
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    QTextStream out(stdout);
    lcProgramFolder = QCoreApplication::applicationDirPath();
    const LcFolderChoice folders = lcSetUpFolders(lcProgramFolder, out);
    lcDataFolder = folders.dataFolder;
    lcPortable = folders.portable;

    const QString current = QDir::currentPath();
    lcInstallCrashHandler(QString::number(lcBuildNumber), current + "/reports",
                          current + "/zovidiz_log.txt");
    out << "Log path " << current + "/zovidiz_log.txt" << Qt::endl;
    out << "Reports path " << current + "/reports" << Qt::endl;

    const bool crashed = lcPreviousRunCrashed(out);

    auto* splash = new QSplashScreen(QPixmap("icons/splash.png"));
    splash->show();

    if (!lcHasDesktopGL20())
        LcDialogs::current().message(nullptr, QString(), "Failed to properly initialize OpenGL!");

    QApplication::setStyle(QStyleFactory::create("Fusion"));

    QString crashComment;
    QString crashEmail;
    Eigen::initParallel();

    auto* window = new Zovidiz(lcDataFolder, lcProgramFolder, lcPortable, nullptr);
    if (window->globalPreferences->getBool("maximizeOnStart"))
        window->showMaximized();
    else
        window->show();
    // After show: finish() waits for the window to appear, up to a second.
    splash->finish(window);

    bool send = false;
    if (crashed)
        send = lcAskCrashReport(crashComment, crashEmail);

    window->crashed = crashed;
    window->sendCrashReport = send;
    window->crashComment = crashComment;
    window->crashEmail = crashEmail;
    window->finishStartup();

    const int code = app->exec();
    delete window;
    delete splash;
    delete app;
    return code;
}
