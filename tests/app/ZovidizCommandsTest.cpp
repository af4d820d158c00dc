// The main window as the user drives it: menus read from the factory menu
// file, the one route of every command, the command line, recent files,
// the full-screen mode, quitting and dropped files.
#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "support/LcTestSceneDoubles.h"
#include "support/TestText.h"
#include "ui/LcLogWidget.h"
#include "ui/LcMenuBuilder.h"
#include "ui/LcPieMenu.h"
#include "ui/LcRecentFiles.h"
#include "ui/LcShortcut.h"
#include "ui/Zovidiz.h"

#include <QAction>
#include <QDateTime>
#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace
{
// An object kind whose pie-menu hooks and buttons are recorded.
class PieObject : public LcObject
{
public:
    PieObject(const QString& tag, LcConnection* connection) : LcObject(tag, connection)
    {
        elementTag = tag;
        commandTarget = tag;
    }
    void pieMenuCommand(const QString& name) override { journal << "pie " + name; }
    bool pieMenuCheckCommand(const QString& name, bool checked) override
    {
        journal << QString("pie check %1 %2").arg(name).arg(checked);
        return true;
    }
    void onButtonClicked(const QString& name) override { journal << "button " + name; }
    QStringList journal;
};
// Reaches the window's drop handler: the toolkit delivers drops only from
// a drag it runs itself.
struct DropAccess : Zovidiz
{
    using Zovidiz::dropEvent;
};
}  // namespace

class ZovidizCommands : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        copyFactoryFile("menubar/main.xml");
        copyFactoryFile("preferences/views.xml");
        copyFactoryFile("ui/symmetry.ui");
    }
    void TearDown() override
    {
        window.reset();
        HubFixture::TearDown();
    }
    Zovidiz& open()
    {
        window = std::make_unique<Zovidiz>(hub->path(), "/opt/zovidiz", false);
        loads.clear();
        window->sceneLoader = [this](const QString& kind, const QString& path) {
            loads << kind + " " + path;
            return loadResult;
        };
        return *window;
    }
    QStringList alerts() const
    {
        QStringList texts;
        for (const auto& call : hub->dialogs.callsOf("message"))
            texts << call.text;
        return texts;
    }
    // Selects a fresh object of the kind; the scene owns it.
    PieObject* select(const QString& tag)
    {
        auto* object = new PieObject(tag, window->connection);
        window->scene->addObject(object, nextId++);
        window->scene->selectedObject = object;
        object->selected = true;
        return object;
    }

    std::unique_ptr<Zovidiz> window;
    QStringList loads;
    bool loadResult = true;
    uint32_t nextId = 100;
};

TEST_F(ZovidizCommands, FactoryMenusGiveEveryDockACheckItemSetFromThePreferences)
{
    Zovidiz& w = open();
    QStringList titles;
    for (QAction* action : w.menuBar()->actions())
        titles << action->text();
    EXPECT_EQ(titles, QStringList({"&File", "&Edit", "&Scene", "&View", "&Window", "&Help"}));

    for (QDockWidget* dock : w.findChildren<QDockWidget*>())
    {
        // Shelves answer to "showToolbar" together.
        if (!dock->property("isLcDockWidget").toBool())
            continue;
        QAction* item = w.getMenuAction(dock->objectName());
        ASSERT_NE(item, nullptr) << dock->objectName().toStdString();
        EXPECT_TRUE(item->isCheckable());
        // views.xml: the scene tree and tool options shown, log and history hidden.
        EXPECT_EQ(item->isChecked(), w.globalPreferences->getBoolByQString(dock->objectName()))
            << dock->objectName().toStdString();
    }
    EXPECT_TRUE(w.getMenuAction("toolOptionsView")->isChecked());
    EXPECT_FALSE(w.getMenuAction("logView")->isChecked());
    // The docks start as the views file says.
    EXPECT_TRUE(w.findChild<QDockWidget*>("logView")->isHidden());
    EXPECT_TRUE(w.findChild<QDockWidget*>("symmetryOptionsView")->isHidden());
    EXPECT_FALSE(w.findChild<QDockWidget*>("toolOptionsView")->isHidden());
    ASSERT_NE(w.getMenuAction("showToolbar"), nullptr);
    ASSERT_NE(w.getMenuAction("repeatLast"), nullptr);
    EXPECT_EQ(w.getMenuAction("actionSeparatorIgnored"), nullptr);
    ASSERT_NE(w.findMenu("recentFiles"), nullptr);
    EXPECT_EQ(Zovidiz::findDockWidget(&w, "historyView"), w.findChild<QDockWidget*>("historyView"));
    EXPECT_EQ(Zovidiz::findDockWidget(&w, "history"), nullptr);
    // Every item names a command of the core module or a preference.
    for (QAction* action : w.menus->menuActions)
        EXPECT_EQ(action->property("target").toString(), "global") << action->objectName().toStdString();
}

TEST_F(ZovidizCommands, CheckItemsToggleTheirPreference)
{
    Zovidiz& w = open();
    QAction* log = w.getMenuAction("logView");
    ASSERT_NE(log, nullptr);
    ASSERT_FALSE(w.globalPreferences->getBool("logView"));

    log->trigger();  // a menu click
    EXPECT_TRUE(log->isChecked());
    EXPECT_TRUE(w.globalPreferences->getBool("logView"));

    w.interface->exec("logView");  // code, plain: toggles
    EXPECT_FALSE(log->isChecked());
    EXPECT_FALSE(w.globalPreferences->getBool("logView"));

    w.interface->execChecked("logView", true);  // code with a state: sets
    w.interface->execChecked("logView", true);
    EXPECT_TRUE(log->isChecked());
    EXPECT_TRUE(w.globalPreferences->getBool("logView"));
}

TEST_F(ZovidizCommands, RepeatLastRepeatsOrInvertsTheRecordedCommand)
{
    Zovidiz& w = open();
    w.lastCommand = {};

    // Nothing recorded: repeatLast is recorded itself; a second one ends
    // with a log line instead of looking up the record forever.
    w.slotClickMenu("repeatLast");
    EXPECT_EQ(w.lastCommand.name, "repeatLast");
    hub->clearLogFile();
    w.slotClickMenu("repeatLast");
    EXPECT_TRUE(hub->logText().contains("Nothing to repeat")) << hub->logText().toStdString();

    // A checkable command is inverted, twice in a row toggles twice.
    w.slotClickMenu("historyView", true);
    w.slotClickMenu("repeatLast");
    EXPECT_FALSE(w.globalPreferences->getBool("historyView"));
    EXPECT_FALSE(w.getMenuAction("historyView")->isChecked());
    w.slotClickMenu("repeatLast");
    EXPECT_TRUE(w.globalPreferences->getBool("historyView"));
    EXPECT_EQ(w.lastCommand.name, "historyView");
    EXPECT_TRUE(w.lastCommand.checked);

    // A plain command runs again with its target: a refused "mesh" command
    // alerts each time.
    w.execGlobalCommand("smoothMesh", "mesh", false, false);
    w.slotClickMenu("repeatLast");
    EXPECT_EQ(alerts(), QStringList({"You must have a mesh selected!", "You must have a mesh selected!"}));
    EXPECT_EQ(w.lastCommand.name, "smoothMesh");
    EXPECT_EQ(w.lastCommand.target, "mesh");
}

TEST_F(ZovidizCommands, TargetsReachTheRightObject)
{
    Zovidiz& w = open();
    // A "mesh" command while a reference mesh is selected is refused.
    PieObject* reference = select("referencemesh");
    hub->clearLogFile();
    w.execGlobalCommand("subdivide", "mesh", false, false);
    EXPECT_EQ(alerts(), QStringList({"You must have a mesh selected!"}));
    EXPECT_TRUE(hub->logText().contains("Warning: No selected mesh!"));
    EXPECT_TRUE(reference->journal.isEmpty());

    // No active reference mesh for a "referencemesh" command.
    w.execGlobalCommand("showWireframe", "referencemesh", false, false);
    EXPECT_EQ(alerts().last(), "You must have a reference mesh selected!");

    PieObject* mesh = select("mesh");
    w.execGlobalCommand("subdivide", "mesh", false, false);
    EXPECT_EQ(mesh->journal, QStringList({"button subdivide"}));
    EXPECT_EQ(alerts().size(), 2);
}

TEST_F(ZovidizCommands, PieCheckabilityMismatchGoesToTheObjectHooks)
{
    Zovidiz& w = open();
    PieObject* mesh = select("mesh");
    const bool before = w.globalPreferences->getBool("logView");
    // "logView" is a check item: sent as plain it is not a menu command.
    w.slotPieMenuCommand("logView", false, false);
    EXPECT_EQ(mesh->journal, QStringList({"pie logView"}));
    EXPECT_EQ(w.globalPreferences->getBool("logView"), before);
    // "about" is plain: sent as checkable it goes to the hooks too.
    w.slotPieMenuCommand("about", true, true);
    EXPECT_EQ(mesh->journal.last(), "pie check about 1");
    // Matching checkability: the menu command runs.
    w.slotPieMenuCommand("logView", true, !before);
    EXPECT_EQ(w.globalPreferences->getBool("logView"), !before);
    EXPECT_EQ(mesh->journal.size(), 2);
}

TEST_F(ZovidizCommands, CommandLineTable)
{
    Zovidiz& w = open();
    struct Case
    {
        QStringList arguments;
        QList<QPair<QString, QString>> pairs;
        QStringList loads;  // with an active reference mesh after "reference"
    };
    const QList<Case> cases = {
        {{"zv"}, {}, {}},
        {{"zv", "--mesh"}, {{"--file", "--mesh"}}, {"file --mesh"}},
        {{"zv", "a.obj", "b.obj", "c.obj"}, {{"a.obj", "b.obj"}}, {}},
        {{"zv", "--reference", "r.obj", "--file", "s.lcs"},
         {{"--reference", "r.obj"}, {"--file", "s.lcs"}},
         {"file s.lcs"}},
        {{"zv", "--reference", "r.obj", "--mesh", "m.obj"},
         {{"--reference", "r.obj"}, {"--mesh", "m.obj"}},
         {"reference r.obj", "mesh m.obj"}},
        {{"zv", "--mesh", "m.obj", "--reference", "r.obj"},
         {{"--mesh", "m.obj"}, {"--reference", "r.obj"}},
         {"reference r.obj"}},
    };
    auto* reference = new LcReferenceMesh("ref", w.connection);
    w.scene->addObject(reference, 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        w.scene->activeReferenceMesh = nullptr;
        w.arguments = c.arguments;
        w.parseCommandLine();
        EXPECT_EQ(w.commandLinePairs, c.pairs);
        loads.clear();
        hub->clearLogFile();
        w.sceneLoader = [&](const QString& kind, const QString& path) {
            loads << kind + " " + path;
            if (kind == "reference")
                w.scene->activeReferenceMesh = reference;
            return true;
        };
        w.loadCommandLineFiles();
        EXPECT_EQ(loads, c.loads);
        if (c.arguments.size() == 5 && c.arguments[1] == "--mesh")
            EXPECT_TRUE(hub->logText().contains("Warning: No active reference mesh to load a mesh to!"));
    }
    // A reference mesh that fails: the warning and alert, the loop goes on.
    w.arguments = QStringList({"zv", "--reference", "bad.obj", "--reference", "good.obj"});
    w.parseCommandLine();
    loads.clear();
    w.sceneLoader = [&](const QString& kind, const QString& path) {
        loads << kind + " " + path;
        return path == "good.obj";
    };
    w.loadCommandLineFiles();
    EXPECT_EQ(loads, QStringList({"reference bad.obj", "reference good.obj"}));
    EXPECT_EQ(alerts(), QStringList({"Error loading reference mesh file!"}));
    // The option set is what the start-up report logs.
    hub->clearLogFile();
    w.interface->logCommandLine();
    EXPECT_EQ(hub->logLines(), QStringList({"Command line argument 0 \"--reference\" \"good.obj\" "}));
}

TEST_F(ZovidizCommands, RecentFilesFillTheMenuAndAreWrittenAtShutdown)
{
    // 40 lines, CRLF: 40 entries, 30 menu items.
    QByteArray lines;
    for (int i = 0; i < 40; ++i)
        lines += QString("/scans/head_%1.lcs\r\n").arg(i).toUtf8();
    writeFile("recentfiles.dat", lines);
    Zovidiz& w = open();
    QMenu* menu = w.findMenu("recentFiles");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 30);
    EXPECT_EQ(w.recentFiles->paths().size(), 40);
    QAction* first = w.getMenuAction("recentFile_0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LcRecentFiles::actionPath(first), "/scans/head_0.lcs");

    // Chosen: the path from the entry's data, not its text.
    w.addRecentFile("/scans/R&D/Head.lcs");
    w.addRecentFile("/scans/r&d/head.lcs");  // case-distinct: a separate entry
    EXPECT_EQ(w.recentFiles->paths().size(), 30);
    EXPECT_EQ(menu->actions().size(), 30);
    w.getMenuAction("recentFile_1")->trigger();
    EXPECT_EQ(loads, QStringList({"file /scans/R&D/Head.lcs"}));
    EXPECT_EQ(w.lastCommand.target, "recentfile");

    w.close();
    const QStringList written = readText(QStringLiteral("recentfiles.dat")).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(written.size(), 30);
    EXPECT_EQ(written.first(), "/scans/r&d/head.lcs");
}

TEST_F(ZovidizCommands, TabTogglesFullScreenOnceAndLeavesChosenDocksAlone)
{
    Zovidiz& w = open();
    w.show();
    QDockWidget* log = w.findChild<QDockWidget*>("logView");
    QDockWidget* history = w.findChild<QDockWidget*>("historyView");
    QDockWidget* options = w.findChild<QDockWidget*>("toolOptionsView");
    ASSERT_TRUE(log && history && options);
    w.interface->execChecked("logView", true);
    w.interface->execChecked("historyView", false);  // hidden before: stays hidden
    log->setVisible(true);
    history->setVisible(false);
    options->setVisible(true);
    options->setProperty("visibleInFullscreen", true);

    QTest::keyPress(w.logWidget, Qt::Key_Tab);
    EXPECT_FALSE(w.isFullscreen());  // the press alone does nothing
    QTest::keyRelease(w.logWidget, Qt::Key_Tab);
    EXPECT_TRUE(w.isFullscreen());
    EXPECT_TRUE(w.interface->fullscreen);
    EXPECT_TRUE(w.property("isMaximized").toBool());
    EXPECT_TRUE(log->isHidden());
    EXPECT_TRUE(options->isVisible());
    EXPECT_TRUE(w.statusBar()->isHidden());
    EXPECT_FALSE(w.isFullScreen());  // the window state is left alone

    QTest::keyClick(w.logWidget, Qt::Key_Tab);
    EXPECT_FALSE(w.isFullscreen());
    EXPECT_FALSE(log->isHidden());
    EXPECT_TRUE(history->isHidden());
    EXPECT_TRUE(options->isVisible());
    EXPECT_FALSE(w.statusBar()->isHidden());
    EXPECT_TRUE(w.globalPreferences->getBool("logView"));

    // Saving the layout leaves the mode first; the views file holds the
    // preferences.
    w.toggleFullscreen();
    ASSERT_TRUE(w.isFullscreen());
    QDir().mkpath("ui");
    w.interface->saveLayout();
    EXPECT_FALSE(w.isFullscreen());
    LcPreferences views(nullptr);
    ASSERT_TRUE(views.load("preferences/views.xml"));
    EXPECT_TRUE(views.getBool("logView"));
    EXPECT_FALSE(views.getBool("historyView"));
    EXPECT_TRUE(views.getBool("showToolbar"));
}

TEST_F(ZovidizCommands, QuittingAsksOnlyForAnUnsavedSceneWithAReferenceMesh)
{
    Zovidiz& w = open();
    w.show();
    LcTestTriangleSurface surface = LcTestTriangleSurface::plane(1, 0);
    w.scene->referenceMeshes.append(&surface);
    hub->dialogs.answerQuestion(false);
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isSessionEnded());
    hub->dialogs.answerQuestion(false);
    w.quit(true);
    EXPECT_FALSE(w.isSessionEnded());
    EXPECT_EQ(hub->dialogs.callsOf("question").size(), 2);
    EXPECT_EQ(hub->dialogs.callsOf("question").first().text, "The scene is not saved, quit anyway?");

    w.scene->referenceMeshes.clear();
    select("mesh");  // objects of the scene log nothing after the clean-exit line
    w.quit(true);
    EXPECT_TRUE(w.isSessionEnded());
    EXPECT_EQ(hub->dialogs.callsOf("question").size(), 2);
    EXPECT_TRUE(hub->logText().endsWith("\nZovidiz shutdown\n"));
    window.reset();
    EXPECT_TRUE(hub->logText().endsWith("\nZovidiz shutdown\n"));
    QString said;
    QTextStream out(&said);
    EXPECT_FALSE(lcPreviousRunCrashed(out));
}

using ZovidizCommandsDeathTest = ZovidizCommands;

TEST_F(ZovidizCommandsDeathTest, ForcedQuitAndBadMenuFilesExitWithCodeOne)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    {
        Zovidiz& w = open();
        EXPECT_EXIT(w.quit(false), ::testing::ExitedWithCode(1), "");
        window.reset();
    }
    const QStringList bad = {"<menu name=\"a\"", "<?xml version=\"1.0\"?><Menu name=\"a\"/>"};
    for (const QString& text : bad)
    {
        writeFile("menubar/main.xml", text.toUtf8());
        hub->clearLogFile();
        EXPECT_EXIT({ Zovidiz w(hub->path(), "/opt/zovidiz", false); }, ::testing::ExitedWithCode(1), "");
        // The child's log: the forced quit ended it cleanly.
        EXPECT_TRUE(hub->logText().contains("Zovidiz force close signal received")) << hub->logText().toStdString();
        EXPECT_TRUE(hub->logText().endsWith("\nZovidiz shutdown\n"));
    }
}

TEST_F(ZovidizCommands, DropsLoadTheFirstLocalFileOnly)
{
    Zovidiz& w = open();
    w.show();
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Delivered as the window gets it from a finished drag.
        (w.*(&DropAccess::dropEvent))(&event);
    };
    drop({QUrl::fromLocalFile("/scans/a b.obj"), QUrl::fromLocalFile("/scans/c.obj")});
    drop({QUrl("https://example.com/head.obj")});
    EXPECT_EQ(loads, QStringList({"drop /scans/a b.obj"}));
}

// Paths on the command line are the user's, relative to the folder the
// program was started in, not to the data folder that is current later.
TEST_F(ZovidizCommands, RelativeCommandLinePathsResolveAgainstTheStartFolder)
{
    Zovidiz& w = open();
    w.startFolder = "/home/me/scans";
    const struct
    {
        QStringList arguments;
        QList<QPair<QString, QString>> pairs;
    } cases[] = {
        {{"zv", "scene.lcs"}, {{"--file", "/home/me/scans/scene.lcs"}}},
        {{"zv", "--file", "../s.lcs"}, {{"--file", "/home/me/s.lcs"}}},
        {{"zv", "--reference", "/abs/r.obj", "--mesh", "sub/m.obj"},
         {{"--reference", "/abs/r.obj"}, {"--mesh", "/home/me/scans/sub/m.obj"}}},
        // Values of other options are not paths.
        {{"zv", "--workspace", "modelling"}, {{"--workspace", "modelling"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        w.arguments = c.arguments;
        w.parseCommandLine();
        EXPECT_EQ(w.commandLinePairs, c.pairs);
    }
}

TEST_F(ZovidizCommands, RecoveryOfferTable)
{
    struct Case
    {
        const char* what;
        bool crashed;
        const char* recovery;  // null: no recovery.dat; @B the backup, @S its scene file
        int sceneAge;          // the scene file's time against the backup's: -1 older, +1 newer
        bool answer;
        bool backupLoads;
        QStringList loads;
        QStringList alerts;
        int questions;
        bool recordKept;
    };
    const QString backup = hub->path() + "/head.lcs.bak";
    const QString sceneFile = hub->path() + "/head.lcs";
    const QList<Case> cases = {
        {"no crash", false, "@B\n@S\n", -1, true, true, {"file scene.lcs"}, {}, 0, true},
        {"no record", true, nullptr, -1, true, true, {"file scene.lcs"}, {}, 0, false},
        {"empty record", true, "", -1, true, true, {"file scene.lcs"}, {}, 0, true},
        {"declined", true, "@B\n@S\n", -1, false, true, {"file scene.lcs"}, {}, 1, false},
        {"recovered", true, "@B\r\n@S\n", -1, true, true, {"backup @B"}, {}, 1, true},
        {"one-line record", true, "@B", -1, true, true, {"backup @B"}, {}, 1, true},
        {"backup fails", true, "@B\n@S\n", -1, true, false, {"backup @B", "file scene.lcs"},
         {"Couldn't recover the scene data!"}, 1, true},
        {"backup older than its file", true, "@B\n@S\n", +1, true, true, {"file scene.lcs"}, {}, 0, false},
        {"backup gone", true, "/no/such/head.lcs.bak\n@S\n", -1, true, true, {"file scene.lcs"}, {}, 0, false},
    };
    Zovidiz& w = open();
    w.arguments = QStringList({"zv", "scene.lcs"});
    w.parseCommandLine();
    const auto expand = [&](QString text) { return text.replace("@B", backup).replace("@S", sceneFile); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QFile::remove("recovery.dat");
        writeFile(backup, "<zovidizscene/>");
        writeFile(sceneFile, "<zovidizscene/>");
        const QDateTime now = QDateTime::currentDateTime();
        QFile sceneHandle(sceneFile);
        ASSERT_TRUE(sceneHandle.open(QIODevice::ReadWrite));
        ASSERT_TRUE(sceneHandle.setFileTime(now.addSecs(c.sceneAge * 60), QFileDevice::FileModificationTime));
        sceneHandle.close();
        if (c.recovery)
            writeFile("recovery.dat", expand(c.recovery).toUtf8());
        hub->dialogs.calls.clear();
        hub->clearLogFile();
        loads.clear();
        w.crashed = c.crashed;
        if (c.questions)
            hub->dialogs.answerQuestion(c.answer);
        w.sceneLoader = [&](const QString& kind, const QString& path) {
            loads << kind + " " + path;
            return kind != "backup" || c.backupLoads;
        };
        w.finishStartup();
        QStringList expected;
        for (const QString& load : c.loads)
            expected << expand(load);
        EXPECT_EQ(loads, expected);
        EXPECT_EQ(alerts(), c.alerts);
        const auto questions = hub->dialogs.callsOf("question");
        ASSERT_EQ(questions.size(), c.questions);
        if (c.questions)
        {
            // The question names the backup and its time.
            EXPECT_TRUE(questions[0].text.startsWith(
                "Would you like to recover the last scene you were working on?"));
            EXPECT_TRUE(questions[0].text.contains(backup));
            EXPECT_TRUE(questions[0].text.contains(QString::number(now.date().year())));
        }
        EXPECT_EQ(QFile::exists("recovery.dat"), c.recordKept);
        EXPECT_EQ(hub->logText().contains("Warning: Failed to open recovery file!"),
                  c.crashed && !c.recovery);
        w.scene->ownBackupPaths.clear();
    }
}

namespace
{
// Answers every request with the given JSON body.
class JsonStub : public QTcpServer
{
public:
    explicit JsonStub(const QByteArray& body) : body(body)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                request += socket->readAll();
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(this->body.size()) + "\r\nConnection: close\r\n\r\n" +
                              this->body);
                socket->disconnectFromHost();
            });
        });
    }
    QByteArray body;
    QByteArray request;
};
}  // namespace

TEST_F(ZovidizCommands, OutdatedBuildAfterARecoveryKeepsTheSceneUnlessTheUserSaysYes)
{
    // An earlier quit in this process leaves the application leaving: every
    // local event loop (the web request's too) would end at once. Running
    // the application loop briefly clears that.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    JsonStub stub("{\"success\": true, \"buildNumber\": 99999}");
    ASSERT_TRUE(stub.isListening());
    writeFile("webservice.json",
              QString("{\"baseUrl\": \"http://127.0.0.1:%1\", \"timeoutSeconds\": 5}").arg(stub.serverPort()).toUtf8());
    // A backup newer than any scene file it names: it is offered.
    writeFile("backup.lcs.bak", "<zovidizscene/>");
    writeFile("recovery.dat", (hub->path() + "/backup.lcs.bak\n").toUtf8());
    LcTestTriangleSurface surface = LcTestTriangleSurface::plane(1, 0);
    for (const bool yes : {false, true})
    {
        SCOPED_TRACE(yes ? "Yes" : "No");
        Zovidiz& w = open();
        w.sceneLoader = [&](const QString& kind, const QString&) {
            // The recovered scene holds a reference mesh and is not saved.
            if (kind == "backup")
                w.scene->referenceMeshes.append(&surface);
            return true;
        };
        w.crashed = true;
        ASSERT_FALSE(w.isSessionEnded());
        hub->dialogs.calls.clear();
        hub->dialogs.answerQuestion(true);  // recover
        w.finishStartup();
        EXPECT_TRUE(stub.request.startsWith("GET /303/build-number"))
            << stub.request.toStdString();
        ASSERT_EQ(alerts().size(), 1);
        EXPECT_TRUE(alerts().first().startsWith("There is a new build available: 99999\n"));
        // The quit waits for the event loop and asks like any quit.
        EXPECT_FALSE(w.isSessionEnded());
        hub->dialogs.answerQuestion(yes);
        QTest::qWait(50);
        const auto questions = hub->dialogs.callsOf("question");
        ASSERT_EQ(questions.size(), 2);
        EXPECT_EQ(questions.last().text, "The scene is not saved, quit anyway?");
        EXPECT_EQ(w.isSessionEnded(), yes);
        // No keeps the recovered scene; Yes quits, and the shutdown clears it.
        EXPECT_EQ(w.scene->referenceMeshes.size(), yes ? 0 : 1);
        w.scene->referenceMeshes.clear();
        window.reset();
        stub.request.clear();
    }
}

TEST_F(ZovidizCommands, SpaceOpensThePieMenuAndItsReleaseClosesIt)
{
    QDir().mkpath("piemenu");
    for (const QString& name : QDir(ZV_DATA_DIR "/piemenu").entryList(QDir::Files))
        QFile::copy(ZV_DATA_DIR "/piemenu/" + name, "piemenu/" + name);
    Zovidiz& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_NE(w.pieMenuWidget, nullptr);
    QTest::keyPress(&w, Qt::Key_Space);
    EXPECT_TRUE(w.pieMenuWidget->isVisible());
    EXPECT_TRUE(w.interface->pieMenuOpen);
    QTest::keyRelease(&w, Qt::Key_Space);
    EXPECT_FALSE(w.pieMenuWidget->isVisible());
    EXPECT_FALSE(w.interface->pieMenuOpen);
}

TEST_F(ZovidizCommands, ToolShortcutOfAnInactiveToolOnlyLogs)
{
    Zovidiz& w = open();
    auto* shortcut = new LcShortcut("Draw", "draw", "Smooth", "smooth", w.interface, &w);
    shortcut->toolName = "Draw";
    QObject::connect(shortcut, &QShortcut::activated, &w, &Zovidiz::slotShortcutActivated);
    hub->clearLogFile();
    Q_EMIT shortcut->activated();
    EXPECT_EQ(hub->logLines(), QStringList({"Shortcut \"smooth\" \"Smooth\" activated ",
                                            "Tool shortcut \"Draw\" \"smooth\" "}));
    // The group's own key selects the tool.
    auto* select = new LcShortcut("Draw", "draw", "Draw", "draw", w.interface, &w);
    select->toolName = "Draw";
    QObject::connect(select, &QShortcut::activated, &w, &Zovidiz::slotShortcutActivated);
    hub->clearLogFile();
    Q_EMIT select->activated();
    EXPECT_TRUE(hub->logText().contains("Tool select shortcut \"draw\" ( \"Draw\" )"))
        << hub->logText().toStdString();
}
