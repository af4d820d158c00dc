// The main window's start-up report and clean shutdown in-process, and the
// built program's crash handling as a subprocess.
#include "app/LcCrashHandler.h"
#include "app/LcDialogs.h"
#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "framework/LcPreferences.h"
#include "framework/LcUndoCommand.h"
#include "support/HubFixture.h"
#include "support/TestText.h"
#include "scene/LcScene.h"
#include "ui/LcLogWidget.h"
#include "ui/Zovidiz.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QStatusBar>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QApplication>
#include <QTest>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace
{
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
}  // namespace

using ZovidizWindowTest = HubFixture;

TEST_F(ZovidizWindowTest, StartupReportOpensTheFreshLogAndCloseEndsIt)
{
    writeFile("zovidiz_log.txt", "previous run\n");
    QDir().mkpath("reports");
    {
        const QString before = QDateTime::currentDateTime().toString();
        Zovidiz window(hub->path(), "/opt/zovidiz", false);
        const QString after = QDateTime::currentDateTime().toString();
        EXPECT_EQ(window.windowTitle(), "Zovidiz 3");
        ASSERT_NE(window.interface, nullptr);
        EXPECT_EQ(window.interface->getMainWindow(), &window);
        ASSERT_NE(window.progressBar, nullptr);
        EXPECT_TRUE(window.progressBar->isHidden());
        EXPECT_EQ(window.statusBar()->minimumHeight(), 20);

        const QStringList lines = hub->logLines();
        ASSERT_GE(lines.size(), 10);
        EXPECT_FALSE(lines.contains("previous run"));
        EXPECT_TRUE(lines[0] == "\"" + before + "\" " || lines[0] == "\"" + after + "\" ")
            << lines[0].toStdString();
        EXPECT_EQ(lines[1], "Build number: 27290 ");
        EXPECT_EQ(lines[2], "Build date: " + lcBuildDate() + " ");
        EXPECT_EQ(lines[3], "Operating system: \"" + QSysInfo::prettyProductName() + "\" ");
        EXPECT_EQ(lines[4], QString("Number of threads set to %1 ").arg(lcThreadCount));
        EXPECT_TRUE(lines[5].startsWith("Temp path \"" + QDir::tempPath() + "/zovidiz-"))
            << lines[5].toStdString();
        EXPECT_EQ(lines[6], "Data path \"" + hub->path() + "\" ");
        EXPECT_EQ(lines[7], "Bin path \"/opt/zovidiz\" ");
        EXPECT_EQ(lines[8], "Portable false ");
        EXPECT_EQ(lines[9], "Zovidiz started ");

        // The log view shows what the file holds.
        EXPECT_TRUE(window.logWidget->toPlainText().startsWith(lines[0] + "\n"));

        window.commandLineOptions->setProperty("file", "/scenes/head.lcs");
        hub->clearLogFile();
        window.interface->logCommandLine();
        EXPECT_EQ(hub->logLines(), QStringList({"Command line argument 0 \"file\" \"/scenes/head.lcs\" "}));

        window.show();
        window.close();
        EXPECT_TRUE(window.interface->closing);
    }
    const QStringList lines = hub->logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "Zovidiz shutdown");
    EXPECT_EQ(hub->logText().count("Zovidiz shutdown"), 1);

    QString text;
    QTextStream out(&text);
    EXPECT_FALSE(lcPreviousRunCrashed(out));
    out.flush();
    EXPECT_TRUE(text.endsWith("Was crashed 0\n")) << text.toStdString();
}

TEST_F(ZovidizWindowTest, QuitTellsEveryoneThenEndsTheLogOnce)
{
    {
        Zovidiz window(hub->path(), hub->path(), true);
        window.show();
        LcInterface* windowHub = window.interface;
        QStringList seen;
        QObject::connect(windowHub, &LcInterface::signalAppQuit, [&] {
            // Listeners hear of the quit before the shutdown steps run.
            seen << QString("closing %1 repaint blocked %2 log ends clean %3")
                        .arg(windowHub->closing)
                        .arg(windowHub->isRepaintBlocked())
                        .arg(hub->logLines().last() == "Zovidiz shutdown");
        });
        window.quit(true);
        EXPECT_EQ(seen, QStringList({"closing 1 repaint blocked 1 log ends clean 0"}));
        EXPECT_TRUE(hub->logText().contains("\"Zovidiz close signal received\" \n"));
        EXPECT_EQ(hub->logLines().last(), "Zovidiz shutdown");

        // The shutdown runs once: a later close adds no second marker.
        window.close();
    }
    EXPECT_EQ(hub->logText().count("Zovidiz shutdown"), 1);
    EXPECT_EQ(hub->logLines().last(), "Zovidiz shutdown");
}

TEST_F(ZovidizWindowTest, DamagedPreferenceFilesFallBackToTheFactoryCopies)
{
    QDir().mkpath("preferences");
    QDir().mkpath("defaults/preferences");
    for (const char* name : {"general.xml", "views.xml"})
        ASSERT_TRUE(QFile::copy(QString(ZV_DATA_DIR) + "/defaults/preferences/" + name,
                                QString("defaults/preferences/") + name));
    const struct
    {
        const char* file;
        QByteArray content;
    } damaged[] = {{"general.xml", ""}, {"views.xml", "<property name=\"logView\" type="}};
    for (const auto& d : damaged)
        writeFile(QString("preferences/") + d.file, d.content);

    Zovidiz window(hub->path(), hub->path(), true);
    LcPreferences factory(QString(ZV_DATA_DIR) + "/defaults/preferences/general.xml", nullptr, true, nullptr);
    EXPECT_EQ(window.globalPreferences->getInt("windowWidth"), factory.getInt("windowWidth"));
    EXPECT_GT(window.width(), 200);
    EXPECT_TRUE(isBoolProperty(window.globalPreferences, "logView"));
    for (const auto& d : damaged)
    {
        SCOPED_TRACE(d.file);
        const QStringList warnings =
            hub->logLines().filter("Warning:").filter(QString("preferences/") + d.file);
        EXPECT_EQ(warnings.size(), 1);
    }
    // A save writes the factory values back under the user's names.
    ASSERT_TRUE(window.globalPreferences->saveAll());
    LcPreferences repaired("preferences/general.xml", nullptr, true, nullptr);
    EXPECT_EQ(repaired.getInt("windowWidth"), factory.getInt("windowWidth"));
}

TEST_F(ZovidizWindowTest, StartupReportNamesTheDataFolderInUse)
{
    Zovidiz window("/no/such/data", "/opt/zovidiz", false);
    const QStringList lines = hub->logLines();
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[6], "Data path \"" + hub->path() + "\" ");
    EXPECT_EQ(lines[7], "Warning: The data folder \"/no/such/data\" is not in use ");
}

// Every step of the undo stack marks the scene modified and leaves a backup
// and its record at once, the first one after a save included.
TEST_F(ZovidizWindowTest, EveryUndoStepLeavesABackupAndASaveOrCleanQuitClearsIt)
{
    Zovidiz window(hub->path(), hub->path(), true);
    const QString record = hub->path() + "/recovery.dat";
    const QString scenePath = hub->path() + "/head.a.lcs";
    const QString backup = scenePath + ".bak";
    const auto readRecord = [&] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<missing>");
    };
    // Untitled: nothing is written.
    window.interface->pushUndoCommand(new LcUndoCommand("step", window.connection));
    EXPECT_FALSE(QFile::exists(record));

    window.scene->name = scenePath;
    window.scene->untitled = false;
    window.scene->saved = true;
    // A file of the user's own beside the scene, under the other scene's
    // old backup name and under this one's: neither is touched.
    writeFile(hub->path() + "/head.bak", "mine");
    writeFile(hub->path() + "/head.b.lcs.bak", "mine too");
    window.interface->pushUndoCommand(new LcUndoCommand("first edit after a save", window.connection));
    EXPECT_FALSE(window.scene->saved);
    ASSERT_TRUE(QFile::exists(backup));
    EXPECT_EQ(readRecord(), backup + "\n" + scenePath + "\n");

    // Undo changes the scene too.
    QFile::remove(backup);
    window.interface->undo();
    EXPECT_TRUE(QFile::exists(backup));

    // A clean save: the backup is older than the file now.
    ASSERT_TRUE(window.scene->saveScene(false));
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_FALSE(QFile::exists(record));

    // A backup name taken by a file this program did not write.
    writeFile(backup, "user data");
    window.interface->redo();
    EXPECT_EQ(readText(backup), "user data");
    const QString second = scenePath + ".1.bak";
    ASSERT_TRUE(QFile::exists(second));
    EXPECT_EQ(readRecord(), second + "\n" + scenePath + "\n");

    // A clean quit takes what it wrote, and only that.
    window.discardSceneBackups();
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_EQ(readText(backup), "user data");
    EXPECT_EQ(readText(hub->path() + "/head.bak"), "mine");
    EXPECT_EQ(readText(hub->path() + "/head.b.lcs.bak"), "mine too");
}

TEST_F(ZovidizWindowTest, TemporaryFilesGoAtStartAndShutdown)
{
    Zovidiz window(hub->path(), hub->path(), true);
    const QString temp = window.interface ? QDir::tempPath() : QString();
    const QString folder = QDir(temp).filePath(QString("zovidiz-%1").arg(::geteuid()));
    ASSERT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                                 QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup),
              0);
    writeFile(folder + "/cache.lcr", "x");
    writeFile(folder + "/.hidden", "x");
    window.initTempFolder();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ZovidizWindowTest, FinishStartupDeletesReportsUnlessTheyAreToBeSent)
{
    QDir().mkpath("reports");
    const QString report = QString("reports/crash_1_2") + lcCrashReportSuffix;
    writeFile(report, "report");
    writeFile("reports/notes.txt", "kept");
    Zovidiz window(hub->path(), hub->path(), true);
    window.crashed = true;

    // Nowhere to send reports: they stay, and the log names them.
    window.finishStartup();
    EXPECT_TRUE(QFile::exists(report));
    EXPECT_TRUE(hub->logText().contains("Was crashed true \n"));
    EXPECT_TRUE(hub->logText().contains("Crash report kept \"" + report + "\""));

    // Upload settings (a port where nothing listens): a failed send keeps
    // the report; declining deletes it.
    writeFile("webservice.json", R"({"baseUrl": "http://127.0.0.1:1", "storageUrl": "http://127.0.0.1:1",
        "publicPrefix": "http://127.0.0.1:1/r/", "accessKeyId": "id", "secretAccessKey": "key",
        "timeoutSeconds": 2})");
    window.sendCrashReport = true;
    window.finishStartup();
    EXPECT_TRUE(QFile::exists(report));
    window.sendCrashReport = false;
    window.finishStartup();
    EXPECT_FALSE(QFile::exists(report));
    EXPECT_TRUE(QFile::exists("reports/notes.txt"));
}

TEST_F(ZovidizWindowTest, EscapeRequestsCancelOnlyWhileProgressRuns)
{
    Zovidiz window(hub->path(), hub->path(), true);
    LcInterface* hubOfWindow = window.interface;
    QTest::keyRelease(&window, Qt::Key_Escape);
    EXPECT_FALSE(hubOfWindow->isCancelRequested());
    hubOfWindow->setProgress("Decimating", 20);
    QTest::keyRelease(&window, Qt::Key_Escape);
    EXPECT_TRUE(hubOfWindow->isCancelRequested());
    QTest::keyRelease(&window, Qt::Key_A);
    EXPECT_FALSE(hubOfWindow->isCancelRequested());
    hubOfWindow->endProgress();
    EXPECT_TRUE(hub->logText().contains("\"Abort key pressed!\" \n"));
}

// ---------------------------------------------------------------------------
// The built program as a subprocess: a copy of the executable in a program
// folder whose appdata.json names a data folder, under the test's display.

class ZovidizProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        const QString built = QString(ZV_BINARY_DIR) + "/bin/zovidiz";
        if (!QFile::exists(built))
            GTEST_SKIP() << "the program is not built";
        QDir root(dir.path());
        root.mkpath("bin");
        root.mkpath("data");
        root.mkpath("tmp");
        bin = root.filePath("bin");
        data = root.filePath("data");
        ASSERT_TRUE(QFile::copy(built, bin + "/zovidiz"));
        writeFile(bin + "/appdata.json",
                  QString("{\"portable\": 0, \"data_folder\": \"%1\"}").arg(data).toUtf8());
    }

    void start(QProcess& process)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", dir.filePath("tmp"));
        env.insert("LANG", "C.UTF-8");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(bin + "/zovidiz", QStringList());
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Waits until the process has printed a line holding `text`; returns
    // everything printed so far.
    QString waitForOutput(QProcess& process, const QString& text, QString& output)
    {
        QElapsedTimer timer;
        timer.start();
        while (!output.contains(text) && timer.elapsed() < 30000 && process.state() == QProcess::Running)
        {
            process.waitForReadyRead(200);
            output += QString::fromUtf8(process.readAllStandardOutput());
        }
        return output;
    }

    // Waits until the log holds `text` (the main window is up).
    bool waitForLog(QProcess& process, const QString& text)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000 && process.state() == QProcess::Running)
        {
            if (readFile(data + "/zovidiz_log.txt").contains(text))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    void crashWith(int signal, const char* name)
    {
        QProcess process;
        start(process);
        ASSERT_TRUE(waitForLog(process, "Was crashed"));
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);

        const QStringList reports =
            QDir(data + "/reports").entryList({QString("*") + lcCrashReportSuffix}, QDir::Files);
        ASSERT_EQ(reports.size(), 1);
        const QString report = readFile(data + "/reports/" + reports[0]);
        EXPECT_TRUE(report.contains("Build: 27290\n")) << report.toStdString();
        EXPECT_TRUE(report.contains(QString("Signal: %1 %2\n").arg(signal).arg(name)));
        EXPECT_TRUE(report.contains("Log: " + QFileInfo(data).canonicalFilePath() + "/zovidiz_log.txt\n"))
            << report.toStdString();
        EXPECT_TRUE(report.contains("Stack trace"));
        EXPECT_TRUE(report.contains("End of report"));
        // The log's last lines travel with the report.
        const int tail = report.indexOf("Log tail:\n");
        ASSERT_GE(tail, 0) << report.toStdString();
        EXPECT_GT(report.indexOf("Zovidiz started", tail), tail);
        EXPECT_GT(report.indexOf("Was crashed false", tail), tail);
        const QString crashedLog = readFile(data + "/zovidiz_log.txt");

        // The next start sees the crash.
        QProcess next;
        start(next);
        QString output;
        waitForOutput(next, "Was crashed", output);
        // Up to the main window, which starts the new log.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(data + "/zovidiz_log.prev.txt"); }, 30000));
        next.kill();
        next.waitForFinished(10000);
        EXPECT_TRUE(output.contains("Was crashed 1\n")) << output.toStdString();
        EXPECT_FALSE(output.contains("LAST LINE Zovidiz shutdown\n"));
        // The crashed run's log is kept beside the new one.
        EXPECT_EQ(readFile(data + "/zovidiz_log.prev.txt"), crashedLog);
    }

    // Sends the signal to a running program and waits for it to end.
    void endWith(QProcess& process, int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(30000));
    }

    QTemporaryDir dir;
    QString bin;
    QString data;
};

TEST_F(ZovidizProcessTest, CleanPreviousLogStartsWithoutCrash)
{
    writeFile(data + "/zovidiz_log.txt", "\"Zovidiz started\" \n\nZovidiz shutdown\n");
    QProcess process;
    start(process);
    QString output;
    waitForOutput(process, "Was crashed", output);
    ASSERT_TRUE(waitForLog(process, "Zovidiz started"));
    process.kill();
    process.waitForFinished(10000);

    const QString canonicalData = QFileInfo(data).canonicalFilePath();
    EXPECT_TRUE(output.contains("Portable 0\nData folder " + data + "\n")) << output.toStdString();
    EXPECT_TRUE(output.contains("App data folder set to " + data + "\n"));
    EXPECT_TRUE(output.contains("Version 27290\n"));
    EXPECT_TRUE(output.contains("Reports path " + canonicalData + "/reports\n"));
    EXPECT_TRUE(output.contains("LAST LINE Zovidiz shutdown\nWas crashed 0\n"));
}

TEST_F(ZovidizProcessTest, SegmentationFaultLeavesAReport)
{
    crashWith(SIGSEGV, "SIGSEGV");
}

TEST_F(ZovidizProcessTest, AbortLeavesAReport)
{
    crashWith(SIGABRT, "SIGABRT");
}

TEST_F(ZovidizProcessTest, TerminationSignalsQuitNormally)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(signal);
        QFile::remove(data + "/zovidiz_log.txt");
        QProcess process;
        start(process);
        ASSERT_TRUE(waitForLog(process, "Was crashed"));
        endWith(process, signal);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QString log = readFile(data + "/zovidiz_log.txt");
        EXPECT_TRUE(log.endsWith("\nZovidiz shutdown\n")) << log.toStdString();
        EXPECT_EQ(log.count("Zovidiz shutdown"), 1);
        EXPECT_TRUE(QDir(data + "/reports").entryList(QDir::Files).isEmpty());
    }
}

TEST_F(ZovidizProcessTest, SecondInstanceLeavesTheFirstOnesLogAndCrashStateAlone)
{
    QProcess first;
    start(first);
    ASSERT_TRUE(waitForLog(first, "Was crashed"));
    const QString firstLog = readFile(data + "/zovidiz_log.txt");

    QProcess second;
    start(second);
    QString output;
    waitForOutput(second, "Log path", output);
    EXPECT_TRUE(output.contains("Another Zovidiz runs on this data folder")) << output.toStdString();
    EXPECT_FALSE(output.contains("Was crashed"));
    const QString ownLog = QString("zovidiz_log.%1.txt").arg(second.processId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(data + "/" + ownLog).contains("Zovidiz started"); },
                                30000));
    endWith(second, SIGTERM);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(data + "/" + ownLog));  // a clean end leaves no second log

    // The first one's log was never emptied and ends cleanly.
    EXPECT_TRUE(readFile(data + "/zovidiz_log.txt").startsWith(firstLog));
    EXPECT_FALSE(QFile::exists(data + "/zovidiz_log.prev.txt"));
    endWith(first, SIGTERM);
    EXPECT_TRUE(readFile(data + "/zovidiz_log.txt").endsWith("\nZovidiz shutdown\n"));
}

TEST_F(ZovidizProcessTest, UnwritableDataFolderIsSaidOnTheErrorOutput)
{
    // /proc can be read but not written, even by the superuser.
    writeFile(bin + "/appdata.json", "{\"portable\": 0, \"data_folder\": \"/proc\"}");
    QProcess process;
    start(process);
    QString errors;
    QElapsedTimer timer;
    timer.start();
    while (!errors.contains("cannot be written") && timer.elapsed() < 30000 &&
           process.state() == QProcess::Running)
    {
        process.waitForReadyRead(200);
        errors += QString::fromUtf8(process.readAllStandardError());
    }
    process.kill();
    process.waitForFinished(10000);
    EXPECT_TRUE(errors.contains("Warning: The data folder /proc cannot be written")) << errors.toStdString();
}

TEST_F(ZovidizProcessTest, CrashHandlerThatCannotBeInstalledStopsTheStart)
{
    // A data folder whose report path is longer than the handler can hold.
    QString deep = data;
    while (deep.size() < 4090)
        deep += "/" + QString(std::min(200, 4089 - int(deep.size())), 'd');
    deep.truncate(4090);
    ASSERT_TRUE(QDir().mkpath(deep));
    writeFile(bin + "/appdata.json", QString("{\"portable\": 0, \"data_folder\": \"%1\"}").arg(deep).toUtf8());
    QProcess process;
    start(process);
    QString errors;
    QElapsedTimer timer;
    timer.start();
    while (!errors.contains("crash handler") && timer.elapsed() < 30000 &&
           process.state() == QProcess::Running)
    {
        process.waitForReadyRead(200);
        errors += QString::fromUtf8(process.readAllStandardError());
    }
    process.kill();
    process.waitForFinished(10000);
    EXPECT_TRUE(errors.contains("Zovidiz cannot start: the crash handler could not be installed"))
        << errors.toStdString();
    EXPECT_FALSE(QFile::exists(deep + "/zovidiz_log.txt"));  // no window was built
    // Deeper than the toolkit's own removal reaches.
    QProcess::execute("rm", {"-rf", deep.left(deep.indexOf('/', data.size() + 1))});
}

// A quit signal while an alert's box is open: the box closes, the command
// that showed it finishes, and only then comes the clean-exit line, which
// stays the log's last line.
TEST_F(ZovidizWindowTest, QuitSignalInsideADialogEndsTheSessionAfterTheCommand)
{
    // A quit earlier in this process leaves the application leaving, and
    // every local event loop (the box's too) would end at once: running the
    // application loop briefly clears that.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    Zovidiz window(hub->path(), hub->path(), true);
    LcDialogs* scripted = LcDialogs::install(nullptr);  // the toolkit's own boxes
    hub->clearLogFile();
    QTimer::singleShot(0, &window, [&window] {
        // Runs inside the box's own event loop.
        ASSERT_NE(QApplication::activeModalWidget(), nullptr);
        window.quitOnSignal(SIGTERM);
    });
    // A guard only: without the fix nothing would close the box.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(3000);
    window.interface->alert("Couldn't load scene file!");
    window.interface->log("The command after its alert");
    guard.stop();
    for (int i = 0; i < 10 && !window.isSessionEnded(); ++i)
        QCoreApplication::processEvents();
    window.interface->log("Anything later");
    LcDialogs::install(scripted);

    const QStringList lines = hub->logLines();
    const auto lineWith = [&lines](const QString& text) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(text))
                return i;
        return -1;
    };
    const int alert = lineWith("Alert: Couldn't load scene file!");
    const int after = lineWith("The command after its alert");
    const int marker = lines.indexOf("Zovidiz shutdown");
    ASSERT_GE(alert, 0) << hub->logText().toStdString();
    EXPECT_LT(alert, after);
    EXPECT_LT(after, marker);
    EXPECT_EQ(lines.last(), "Zovidiz shutdown") << hub->logText().toStdString();
}
