/*
 * Checks the application's interface object through its visible effects: log text, recorded dialog
 * calls, progress bar, cursor stack and blocking switches. The log and dialog tests mostly drive
 * the hub's interface and compare exact log lines, including the trailing blanks QDebug leaves.
 * The progress tests use a second interface with a real bar, and posted events show whether the
 * event loop ran inside a call. The last group checks that undo, redo and nested blockers hand
 * back the switches as they found them. Dialog answers must be queued before the call that opens
 * the dialog; with none queued, the call behaves as if the user had declined.
 */
#include "app/LcInterface.h"
#include "support/HubFixture.h"
#include "ui/LcLogWidget.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>



namespace
{
// Counts the posted events it receives, to see whether the event loop ran.
class EventCounter : public QObject
{
public:
    int count = 0;
    // User events are counted and consumed here; the rest keep QObject's normal handling.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
        {
            ++count;
            return true;
        }
        return QObject::event(e);
    }
    // The event must be on the heap because the queue takes ownership of it. Posting only queues
    // it, so count does not change until the event loop runs.
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
};

// Pops the whole override cursor stack when a test ends, even one that stopped at a failed ASSERT,
// so a leftover cursor cannot affect the next test.
class OverrideCursorGuard
{
public:
    ~OverrideCursorGuard()
    {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
};
}  // namespace

using LcInterfaceLogTest = HubFixture;

TEST_F(LcInterfaceLogTest, StatementFormatQuotesTextsAndSeparatesItemsWithBlanks)
{
    interface->log("Load preferences files...");
    // QDebug prints plain character literals bare but quotes and escapes a QString, which is why
    // Portable has no quotes and the last item does. The double is cut to six significant digits,
    // 0.123457. The temporary writes its line when the statement ends.
    QDebug(interface->logDevice) << "Portable" << true << false << 42 << 2.5f << 0.1234567
                                 << QString("say \"hi\"\nback\\slash");
    // Letters outside ASCII must reach the file as they are, not as escape codes.
    QDebug(interface->logDevice) << QString("Grüße");
    EXPECT_EQ(hub->logLines(),
              QStringList({"\"Load preferences files...\" ",
                           "Portable true false 42 2.5 0.123457 \"say \\\"hi\\\"\\nback\\\\slash\" ",
                           QString::fromUtf8("\"Grüße\" ")}));
}

TEST_F(LcInterfaceLogTest, LineBreaksOffJoinsStatementsOnOneLine)
{
    // With breaks off a statement ends in its blank only, so the three give "a b c " on one open
    // line. The next statement is appended to that line and then closes it.
    interface->setLogLineBreaks(false);
    QDebug(interface->logDevice) << "a";
    QDebug(interface->logDevice) << "b";
    QDebug(interface->logDevice) << "c";
    interface->setLogLineBreaks(true);
    interface->log("next");
    // The line stays open until a statement with line breaks on ends it.
    EXPECT_EQ(hub->logText(), "a b c \"next\" \n");
}

TEST_F(LcInterfaceLogTest, LogViewGetsWhatTheFileGetsAndNothingWhenTheFileFails)
{
    // The view has to exist before anything is logged, since creating a log widget empties the log
    // file.
    LcLogWidget view;
    LcInterface withView(nullptr, &view, nullptr, nullptr);
    withView.log("first");
    EXPECT_EQ(view.toPlainText(), "\"first\" \n");
    EXPECT_EQ(hub->logText(), "\"first\" \n");

    // A log file that cannot be opened: the statement reaches neither.
    QFile::remove("zovidiz_log.txt");
    // A folder with the log's name makes opening fail even for a user whom file permissions would
    // not stop.
    ASSERT_TRUE(QDir().mkdir("zovidiz_log.txt"));
    withView.log("lost");
    EXPECT_EQ(view.toPlainText(), "\"first\" \n");
    // The folder is removed again so that the log file's name is free afterwards.
    QDir().rmdir("zovidiz_log.txt");
}

TEST_F(LcInterfaceLogTest, LogWidgetEmptiesTheLogFile)
{
    interface->log("previous run");
    ASSERT_FALSE(hub->logText().isEmpty());
    LcLogWidget view;
    EXPECT_TRUE(hub->logText().isEmpty());
    EXPECT_TRUE(QFile::exists("zovidiz_log.txt"));
}

TEST_F(LcInterfaceLogTest, TimersLogLabelsAndSeconds)
{
    interface->startStepTimer(3, "Decimate");
    interface->logStepTime(3);
    // A timer that was never started is still logged, as "timer4" with 0 seconds.
    interface->logStepTime(4);  // never started: its default label
    interface->restartTaskTimer();
    interface->logTaskTime();
    interface->restartExecTimer();
    interface->logExecTime();
    EXPECT_GE(interface->getTaskSeconds(), 0.0f);

    const QStringList lines = hub->logLines();
    // Seven lines: the label from the start, then two for each step time (the text and a lone
    // blank), then one each for task and exec time. Restarting those two timers logs nothing. The
    // size is asserted first because fixed indexes follow.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "\"Decimate\" ");
    // The pattern allows an exponent, because a very short time may be printed like 1e-05.
    EXPECT_TRUE(QRegularExpression("^\"Decimate\" done in [0-9.e-]+ seconds$").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], " ");  // the blank after the line break item
    EXPECT_TRUE(lines[3].startsWith("\"timer4\" done in 0 seconds")) << lines[3].toStdString();
    EXPECT_TRUE(QRegularExpression("^Done in [0-9.e-]+ seconds $").match(lines[5]).hasMatch())
        << lines[5].toStdString();
    // The exec time is logged as one quoted text with exactly six decimals, unlike the step and
    // task times.
    EXPECT_TRUE(QRegularExpression("^\"Exec time: [0-9]+\\.[0-9]{6}\" $").match(lines[6]).hasMatch())
        << lines[6].toStdString();
}

TEST_F(LcInterfaceLogTest, AssertionLines)
{
    // The second argument is the outcome of the checked condition; when it is true nothing is
    // logged.
    interface->assertFailed("a > b", true, "mesh.cpp", 42, "never", false);
    EXPECT_TRUE(hub->logText().isEmpty());

    interface->assertFailed("a > b", false, "mesh.cpp", 42, "Bad edge", true);
    // The two blanks before 42 come from the text ending in a blank and QDebug adding its own
    // after each item. The lone blank at the end is a line of its own.
    EXPECT_EQ(hub->logLines(), QStringList({"Assert failed:\t \"Bad edge\" ", " Expected:\t a > b ",
                                            " Source:\t\t mesh.cpp , line  42 ", " "}));
}

TEST_F(LcInterfaceLogTest, ExecLogsTheCommandInsideOneTextValue)
{
    interface->exec("undo");
    // The command name is joined to "Exec" before logging; as separate items the two would not
    // share one pair of quotes.
    EXPECT_EQ(hub->logLines(), QStringList({"\"Exec undo\" "}));
}

using LcInterfaceDialogTest = HubFixture;

TEST_F(LcInterfaceDialogTest, AlertsShowAndLog)
{
    // A null title falls back to the application name, as messages[0] shows below.
    interface->alert("Mesh is empty", nullptr);
    interface->alert("Other", "Import");
    interface->alertText("Text alert");
    interface->alertOutOfMemory();

    const auto messages = hub->dialogs.callsOf("message");
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[0].title, "Zovidiz");
    EXPECT_EQ(messages[1].title, "Import");
    EXPECT_EQ(messages[2].title, "Zovidiz");
    EXPECT_EQ(messages[3].text, "Couldn't allocate enough memory!");
    // Four alerts give five lines: running out of memory logs the alert and then the bare text.
    // The line break in that last text shows up escaped, inside the quotes.
    EXPECT_EQ(hub->logLines(),
              QStringList({"\"Alert: Mesh is empty\" ", "\"Alert: Other\" ", "\"Alert: Text alert\" ",
                           "\"Alert: Couldn't allocate enough memory!\" ",
                           "\"Couldn't allocate enough memory!\\n\" "}));
}

TEST_F(LcInterfaceDialogTest, QuestionAndTextInput)
{
    hub->dialogs.answerQuestion(true);
    EXPECT_TRUE(interface->question("Delete?"));
    EXPECT_FALSE(interface->question("Again?"));  // nothing queued: No
    EXPECT_EQ(hub->dialogs.callsOf("question")[0].title, "Zovidiz");

    QString text = "before";
    hub->dialogs.answerText(true, "Head");
    EXPECT_TRUE(interface->getText("Name:", "untitled", text));
    EXPECT_EQ(text, "Head");
    // Accepting an empty text returns false just as cancelling does, so a caller can take true to
    // mean there is a text to use.
    hub->dialogs.answerText(true, "");
    EXPECT_FALSE(interface->getText("Name:", "untitled", text));  // accepted but empty
    hub->dialogs.answerText(false);
    EXPECT_FALSE(interface->getText("Name:", "untitled", text));  // cancelled
    // The earlier "Head" is gone: a failed call does not keep the previous text.
    EXPECT_TRUE(text.isEmpty());

    // The declined requests are recorded too, hence three.
    const auto requests = hub->dialogs.callsOf("text");
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].request.title, "Zovidiz");
    EXPECT_EQ(requests[0].request.label, "Name:");
    EXPECT_EQ(requests[0].request.text, "untitled");
    EXPECT_FALSE(requests[0].request.multiLine);
}

TEST_F(LcInterfaceDialogTest, FileDialogsStartInDocumentsOnceAndLogTheChoice)
{
    // A home without a documents folder: the dialog starts at home (a
    // missing folder would end up typed into the dialog's name field).
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // On Linux the documents folder can be set in a file under the configuration folder, so HOME
    // alone would not be enough to hide the user's real one.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
    // Read while HOME is redirected, because the first dialog is expected to start in this folder.
    const QString documents = QDir::homePath();
    ASSERT_FALSE(QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).isDir());
    QString name;
    hub->dialogs.answerFile("/meshes/head.obj");
    EXPECT_TRUE(interface->getOpenFileName(name, "Open", "", "Meshes (*.obj)"));
    EXPECT_EQ(name, "/meshes/head.obj");
    // No answer is queued, so this acts as a cancelled dialog: it returns false and also clears
    // the name left by the call before.
    EXPECT_FALSE(interface->getSaveFileName(name, "Save", "", "Scenes (*.lcs)"));
    EXPECT_TRUE(name.isEmpty());
    hub->dialogs.answerFile("/scenes/a.lcs");
    EXPECT_TRUE(interface->getSaveFileName(name, "Save", "/scenes", "Scenes (*.lcs)"));
    EXPECT_FALSE(interface->getOpenFileName(name, "Open", "", ""));

    // The environment is put back before the checks below, so a failing one cannot leave the
    // redirected home to later tests.
    qputenv("HOME", oldHome);
    // qgetenv returns an empty array for an unset variable, so empty is restored by unsetting it.
    if (oldConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);

    const auto& calls = hub->dialogs.calls;
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0].folder, documents);
    EXPECT_EQ(documents, home.path());
    EXPECT_EQ(calls[1].folder, "");  // later calls without a folder: the toolkit's choice
    EXPECT_EQ(calls[2].folder, "/scenes");
    EXPECT_EQ(calls[3].folder, "");
    EXPECT_EQ(hub->logLines(), QStringList({"Open file \"/meshes/head.obj\" ", "Save no file ",
                                            "Save file \"/scenes/a.lcs\" ", "Open no file "}));
}

TEST_F(LcInterfaceDialogTest, PickColorFallsBackToTheInitialColour)
{
    // With no colour queued the picker counts as cancelled and the initial colour comes back.
    EXPECT_EQ(interface->pickColor(Qt::red), QColor(Qt::red));
    hub->dialogs.answerColor(Qt::blue);
    EXPECT_EQ(interface->pickColor(Qt::red), QColor(Qt::blue));
}

// Adds a second interface that has only a progress bar, next to the hub's own. The window is never
// shown, so the tests ask the bar isHidden(), which reads its own flag, and not isVisible(), which
// would be false throughout.
class LcInterfaceProgressTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        // The bar is a child of the window, which deletes it; only the interface is deleted in
        // TearDown.
        bar = new QProgressBar(&window);
        withBar = new LcInterface(nullptr, nullptr, bar, nullptr);
    }
    void TearDown() override
    {
        delete withBar;
        HubFixture::TearDown();
    }
    QWidget window;
    QProgressBar* bar = nullptr;
    LcInterface* withBar = nullptr;
    OverrideCursorGuard cursorGuard;
};

TEST_F(LcInterfaceProgressTest, RunningProgressShowsTheBarAndAllowsCancel)
{
    bar->hide();
    EventCounter counter;
    // The event is posted before the call, so a count of 1 afterwards shows that setProgress
    // itself ran the event loop.
    counter.post();
    withBar->setProgress("Loading", 50);
    EXPECT_EQ(counter.count, 1);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(bar->format(), "Loading");
    EXPECT_TRUE(withBar->isBusyCursor());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // The same value again does nothing, not even event processing.
    counter.post();
    // The second event stays queued because the repeated value returns early; Qt drops it when the
    // counter is destroyed.
    withBar->setProgress("Loading", 50);
    EXPECT_EQ(counter.count, 1);

    withBar->requestCancel();
    // Taking the request also clears it, so a cancel is handed out once.
    EXPECT_TRUE(withBar->takeCancelRequest());
    EXPECT_FALSE(withBar->takeCancelRequest());
}

TEST_F(LcInterfaceProgressTest, TheBarIsRedrawnAtMostOncePerIntervalButEventsRunAtEveryValue)
{
    // An interval no run reaches here: only the first value of each run
    // reaches the bar; every value still turns the event loop.
    withBar->progressBarRedrawMs = 3600 * 1000;
    bar->hide();
    EventCounter counter;
    counter.post();
    withBar->setProgress("First", 10);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(bar->format(), "First");
    counter.post();
    withBar->setProgress("Second", 20);
    EXPECT_EQ(counter.count, 2);
    // The stored percentage follows each value while the bar still shows 10, so the bar cannot be
    // used to read the progress.
    EXPECT_EQ(withBar->getProgressPercent(), 20);
    EXPECT_EQ(bar->value(), 10);
    withBar->setProgress("Done", 100);
    EXPECT_TRUE(bar->isHidden());
    // The next run shows its first value again, and a bar hidden meanwhile
    // (by anyone) is drawn again with the value it shows.
    for (int value : {30, 40})
    {
        // 30 is drawn as the first value of a new run. 40 falls within the interval and is drawn
        // only because the bar was hidden after 30.
        withBar->setProgress("Next", value);
        EXPECT_EQ(bar->value(), value);
        bar->hide();
    }
    withBar->endProgress();

    // Without an interval every value is drawn.
    withBar->progressBarRedrawMs = 0;
    withBar->setProgress("Run", 50);
    withBar->setProgress("Run", 60);
    EXPECT_EQ(bar->value(), 60);
    withBar->endProgress();
}

TEST_F(LcInterfaceProgressTest, NegativeValuesCountAsRunning)
{
    bar->hide();
    // Only 0 and values from 100 up end a run in these tests; -5 shows the bar, is kept as it is
    // and lets a cancel through.
    withBar->setProgress("Working", -5);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(withBar->getProgressPercent(), -5);
    withBar->requestCancel();
    EXPECT_TRUE(withBar->isCancelRequested());
}

TEST_F(LcInterfaceProgressTest, FinishingHidesClearsCancelAndPopsOnlyItsOwnCursor)
{
    // This cursor lies under the busy one on Qt's stack. Popping once too often would remove it,
    // and the checks in the loop would find it missing.
    QApplication::setOverrideCursor(Qt::CrossCursor);  // someone else's
    // The four ways to finish: 100, 0 and 250 go through setProgress, while -1 is only this loop's
    // mark for calling endProgress.
    for (int end : {100, 0, 250, -1})
    {
        withBar->setProgress("Working", 40);
        withBar->requestCancel();
        if (end < 0)
            withBar->endProgress();
        else
            withBar->setProgress("Done", end);
        EXPECT_TRUE(bar->isHidden()) << end;
        EXPECT_FALSE(withBar->isCancelRequested()) << end;
        EXPECT_EQ(withBar->getProgressPercent(), 0) << end;
        // After the end the percentage rests at 0 but the last value at -1, so the two cannot
        // stand in for each other.
        EXPECT_EQ(withBar->getLastProgressValue(), -1) << end;
        EXPECT_FALSE(withBar->isBusyCursor()) << end;
        ASSERT_NE(QApplication::overrideCursor(), nullptr) << end;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor) << end;

        // Escape after the end sets no request.
        withBar->requestCancel();
        EXPECT_FALSE(withBar->takeCancelRequest()) << end;
    }
    // Restoring without a busy cursor leaves the foreign cursor alone.
    withBar->restoreCursor();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
}

TEST_F(LcInterfaceProgressTest, SuppressedProgressChangesNothing)
{
    withBar->setProgress("Working", 30);
    withBar->requestCancel();
    // While suppressed, new values and both ways of ending are ignored. The outer run keeps its
    // 30, its visible bar and its pending cancel, so a nested operation cannot finish it.
    withBar->progressSuppressed = true;
    withBar->setProgress("Other", 60);
    withBar->setProgress("Other", 100);
    withBar->endProgress();
    EXPECT_EQ(withBar->getProgressPercent(), 30);
    EXPECT_EQ(bar->value(), 30);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(withBar->isCancelRequested());
    // Suppression has to be lifted first, or endProgress would be ignored and the run would stay
    // open.
    withBar->progressSuppressed = false;
    withBar->endProgress();
}

TEST_F(LcInterfaceProgressTest, CancelWithoutProgressIsIgnored)
{
    withBar->requestCancel();
    EXPECT_FALSE(withBar->isCancelRequested());
    EXPECT_FALSE(withBar->takeCancelRequest());
}

using LcInterfaceBlockTest = HubFixture;

TEST_F(LcInterfaceBlockTest, UndoAndRedoGiveTheCallersSwitchesBackAndRefreshViews)
{
    // Counts the refresh signals over the whole test, so the expected numbers below are running
    // totals.
    QSignalSpy views(interface, &LcInterface::signalUpdateViews);
    // Undo must leave both switches off, as it found them, and refresh the panels exactly once.
    interface->undo();
    EXPECT_FALSE(interface->isRepaintBlocked());
    EXPECT_FALSE(interface->isUpdateViewsBlocked());
    EXPECT_EQ(views.count(), 1);

    // Run inside an operation that blocks repaint: the operation stays
    // blocked, the panels are still refreshed.
    interface->setRepaintBlocked(true);
    interface->undo();
    EXPECT_TRUE(interface->isRepaintBlocked());
    EXPECT_FALSE(interface->isUpdateViewsBlocked());
    EXPECT_EQ(views.count(), 2);
    interface->setRepaintBlocked(false);

    // Panels blocked by the caller: no refresh, and they stay blocked.
    interface->setUpdateViewsBlocked(true);
    interface->redo();
    EXPECT_TRUE(interface->isUpdateViewsBlocked());
    EXPECT_FALSE(interface->isRepaintBlocked());
    EXPECT_EQ(views.count(), 2);

    interface->setUpdateViewsBlocked(false);
    interface->updateViews();
    // The total goes from 2 to 3 through updateViews alone: the refresh skipped during redo is not
    // made up for when the switch is lifted.
    EXPECT_EQ(views.count(), 3);
}

TEST_F(LcInterfaceBlockTest, NestedBlockersRestoreWhatTheyFound)
{
    {
        // Without a mask the blocker sets all four switches: undo, repaint, view updates and event
        // processing.
        LcInterfaceBlocker outer(interface);
        {
            LcInterfaceBlocker inner(interface, LcInterfaceBlocker::Repaint | LcInterfaceBlocker::Events);
            EXPECT_TRUE(interface->isRepaintBlocked());
        }
        // The inner operation does not unblock its caller.
        EXPECT_TRUE(interface->isUndoBlocked());
        // The inner blocker found repaint already blocked and put back that state. Simply
        // switching it off would have freed it while the outer operation was still running.
        EXPECT_TRUE(interface->isRepaintBlocked());
        EXPECT_TRUE(interface->isUpdateViewsBlocked());
        EXPECT_TRUE(interface->isProcessEventsBlocked());
    }
    EXPECT_FALSE(interface->isUndoBlocked());
    EXPECT_FALSE(interface->isRepaintBlocked());
    EXPECT_FALSE(interface->isUpdateViewsBlocked());
    EXPECT_FALSE(interface->isProcessEventsBlocked());

    // Repaint is blocked by hand here, to show that a blocker with only the Undo flag leaves the
    // other switches alone.
    interface->setRepaintBlocked(true);
    {
        LcInterfaceBlocker undoOnly(interface, LcInterfaceBlocker::Undo);
        EXPECT_TRUE(interface->isUndoBlocked());
    }
    EXPECT_TRUE(interface->isRepaintBlocked());
    EXPECT_FALSE(interface->isUndoBlocked());
    // A null interface must be accepted by the constructor and again by the destructor, which runs
    // at the end of the test.
    LcInterfaceBlocker none(nullptr);
}
