/*
 * Checks what the program does around its start and end: choosing the working and data folders,
 * judging from the last log whether the previous run crashed, offering a crash report, starting a
 * new log, locking the data folder and turning termination signals into event loop calls. The
 * folder tests work in a temporary tree and change the process's current folder and environment,
 * so the fixture saves both and puts them back. Many checks rely on relative file names, which
 * makes entering the right folder first a condition for them. The crash report tests answer the
 * dialogs from a script, so no one has to be present.
 */
#include "app/LcQuitSignals.h"
#include "app/LcStartup.h"
#include "support/LcScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTest>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <csignal>

#include "support/TestText.h"



namespace
{
// A program folder and a data folder side by side in a temporary folder;
// restores the current folder and XDG_DATA_HOME afterwards.
class LcStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = QDir::currentPath();
        previousDataHome = qgetenv("XDG_DATA_HOME");
        root.reset(new QTemporaryDir());
        ASSERT_TRUE(QDir(root->path()).mkpath("bin"));
        ASSERT_TRUE(QDir(root->path()).mkpath("data"));
        ASSERT_TRUE(QDir(root->path()).mkpath("xdg"));
        // The default data folder follows XDG_DATA_HOME on this platform.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root->filePath("xdg")));
        // Taken after the folders are made, because the canonical path of a missing folder is
        // empty. Links are resolved so that the text matches what QDir::currentPath reports later.
        bin = QFileInfo(root->filePath("bin")).canonicalFilePath();
        data = QFileInfo(root->filePath("data")).canonicalFilePath();
    }
    void TearDown() override
    {
        // The current folder is moved out of the temporary tree before that tree is deleted
        // together with the fixture.
        QDir::setCurrent(previous);
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // Runs the folder setup and returns its report as lines. The stream is flushed before the text
    // is read, and empty lines are dropped, so the final newline adds no entry.
    QStringList run(LcFolderChoice& choice)
    {
        QString text;
        QTextStream out(&text);
        choice = lcSetUpFolders(bin, out);
        out.flush();
        QStringList lines = text.split('\n');
        lines.removeAll(QString());
        return lines;
    }

    QString previous;
    QByteArray previousDataHome;
    std::unique_ptr<QTemporaryDir> root;
    QString bin;
    QString data;
};
}  // namespace

TEST_F(LcStartupTest, AppDataCases)
{
    const QString tail = "$BIN %1|Version 27290";
    // In the "../data" case the folder is entered from the program folder and the current path
    // becomes the data folder, while the choice keeps the text as written. Without a usable
    // portable setting the result is portable, and null counts as none.
    const struct
    {
        const char* json;  // null: no appdata.json
        bool portable;
        QString dataFolder;  // %D = data folder, %B = program folder
        QString current;
        QString messages;  // between the first line and the three report lines
    } cases[] = {
        {nullptr, true, "%B", "%B", "Failed to open appdata.json file!|App data folder set to %B"},
        {"{\"portable\": 1", true, "%B", "%B", "Failed to read appdata.json file: not a JSON object with settings!|App data folder set to %B"},
        {"[]", true, "%B", "%B", "Failed to read appdata.json file: not a JSON object with settings!|App data folder set to %B"},
        {"{\"data_folder\": \"%D\"}", true, "", "%B", "Portable 1|Data folder "},
        {"{\"portable\": true, \"data_folder\": \"%D\"}", true, "", "%B", "Portable 1|Data folder %D"},
        {"{\"portable\": false, \"data_folder\": \"%D\"}", false, "%D", "%D",
         "Portable 0|Data folder %D|App data folder set to %D"},
        {"{\"portable\": 0, \"data_folder\": \"../data\"}", false, "../data", "%D",
         "Portable 0|Data folder ../data|App data folder set to ../data"},
        {"{\"portable\": 0, \"data_folder\": \"%D/missing\"}", false, "%D/missing", "%B",
         "Portable 0|Data folder %D/missing|Path does not exist!"},
        {"{\"portable\": null, \"data_folder\": \"%D\"}", true, "", "%B", "Portable 1|Data folder "},
    };
    for (const auto& c : cases)
    {
        const auto expand = [&](QString s) { return s.replace("%D", data).replace("%B", bin); };
        // Each case starts without a settings file, so the one from the case before cannot leak
        // into a case that expects none.
        QFile::remove(QDir(bin).filePath("appdata.json"));
        if (c.json)
            writeFile(QDir(bin).filePath("appdata.json"), expand(c.json).toUtf8());
        // Starts from a folder that no case expects at the end, so the final current folder can
        // come only from the call.
        QDir::setCurrent(root->path());

        LcFolderChoice choice;
        const QStringList lines = run(choice);
        const QString label = c.json ? c.json : "none";
        EXPECT_EQ(choice.portable, c.portable) << label.toStdString();
        EXPECT_EQ(choice.dataFolder, expand(c.dataFolder)) << label.toStdString();
        EXPECT_EQ(QDir::currentPath(), expand(c.current)) << label.toStdString();

        // The expected report is built from three parts: the program folder line, the messages of
        // the case split at "|", and three closing lines that repeat the outcome.
        QStringList expected{"Set working folder to bin " + bin};
        for (const QString& m : c.messages.split('|'))
            expected << expand(m);
        expected << "$APPDATA " + expand(c.dataFolder) << "$BIN " + bin << "Version 27290";
        // "Data folder " with an empty text keeps its trailing blank.
        EXPECT_EQ(lines, expected) << label.toStdString();
    }
}

TEST_F(LcStartupTest, DefaultDataFolderHasThreeAppendedAndIsEnteredWhenItExists)
{
    // The default is asked for under the redirected XDG_DATA_HOME, so it lies inside the temporary
    // tree and the user's real data folder is not touched.
    const QString expectedDefault = lcDefaultDataFolder();
    EXPECT_TRUE(expectedDefault.startsWith(root->filePath("xdg") + "/")) << expectedDefault.toStdString();
    EXPECT_TRUE(expectedDefault.endsWith("3"));

    writeFile(QDir(bin).filePath("appdata.json"), "{\"portable\": false}");
    LcFolderChoice choice;
    QStringList lines = run(choice);
    EXPECT_FALSE(choice.portable);
    EXPECT_EQ(choice.dataFolder, expectedDefault);
    EXPECT_TRUE(lines.contains("Data folder auto set to " + expectedDefault));
    EXPECT_TRUE(lines.contains("Path does not exist!"));  // never created here
    EXPECT_FALSE(QFileInfo::exists(expectedDefault));
    EXPECT_EQ(QDir::currentPath(), bin);

    // The settings file stays the same for the second run; only the existence of the folder
    // changes, and that alone decides whether it is entered.
    ASSERT_TRUE(QDir().mkpath(expectedDefault));
    lines = run(choice);
    EXPECT_TRUE(lines.contains("App data folder set to " + expectedDefault));
    EXPECT_EQ(QDir::currentPath(), QFileInfo(expectedDefault).canonicalFilePath());
}

TEST_F(LcStartupTest, CrashTestReadsTheLastLineOfThePreviousLog)
{
    // One line ending, with or without a carriage return, is ignored at the end. A second one
    // makes the last line empty, which counts as a crash, as does a log that exists but is empty.
    const struct
    {
        const char* log;  // null: no log file
        bool crashed;
        const char* lastLine;
    } cases[] = {
        {nullptr, false, nullptr},
        {"", true, ""},
        {"\"Zovidiz started\" \nZovidiz shutdown\n", false, "Zovidiz shutdown"},
        {"\"Zovidiz started\" \nZovidiz shutdown", false, "Zovidiz shutdown"},
        {"\"Zovidiz started\" \r\nZovidiz shutdown\r\n", false, "Zovidiz shutdown"},
        {"Zovidiz shutdown\n\n", true, ""},
        {"Zovidiz shutdown\n\"Exec undo\" \n", true, "\"Exec undo\" "},
        {"\"Loading\" \n", true, "\"Loading\" "},
    };
    QDir::setCurrent(data);
    for (const auto& c : cases)
    {
        // Removing the log first lets the null case run with no file at all, which is reported
        // differently from an empty one.
        QFile::remove("zovidiz_log.txt");
        if (c.log)
            writeFile("zovidiz_log.txt", c.log);
        QString text;
        QTextStream out(&text);
        EXPECT_EQ(lcPreviousRunCrashed(out), c.crashed) << (c.log ? c.log : "none");
        out.flush();
        if (c.lastLine)
            EXPECT_EQ(text, QString("LAST LINE %1\nWas crashed %2\n").arg(c.lastLine).arg(c.crashed ? 1 : 0));
        else  // a first start is not a failure
            EXPECT_EQ(text, "No earlier log\nWas crashed 0\n");
    }
}

TEST(LcCrashOfferTest, NoAsksNothingMore)
{
    // No answer is scripted, so the question comes back as no. A single recorded call proves that
    // neither the comment nor the address was asked for.
    LcScriptedDialogs dialogs;
    QString comment, email;
    EXPECT_FALSE(lcAskCrashReport(comment, email));
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_EQ(dialogs.calls[0].kind, "question");
    EXPECT_EQ(dialogs.calls[0].title, "Zovidiz");
    EXPECT_EQ(dialogs.calls[0].text,
              "It looks like the previous Zovidiz session crashed.\n"
              "Would like to send us a crash report, for further investigation?\n"
              "All the data sent is confidential.");
}

TEST(LcCrashOfferTest, YesAsksCommentAndEmailAndSendsEvenWhenBothAreCancelled)
{
    LcScriptedDialogs dialogs;
    // Only the question gets an answer. Both text prompts then count as cancelled, and the report
    // is still accepted with empty fields.
    dialogs.answerQuestion(true);
    QString comment, email;
    EXPECT_TRUE(lcAskCrashReport(comment, email));
    EXPECT_TRUE(comment.isEmpty());
    EXPECT_TRUE(email.isEmpty());

    const auto inputs = dialogs.callsOf("text");
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_EQ(inputs[0].request.title, "Zovidiz Crash Report");
    EXPECT_EQ(inputs[0].request.label, "Would you like to make a comment about the application crash?");
    EXPECT_EQ(inputs[0].request.cancelButtonText, "No Comment");
    EXPECT_TRUE(inputs[0].request.multiLine);
    EXPECT_TRUE(inputs[0].request.centerOnScreen);
    EXPECT_EQ(inputs[1].request.label, "Email Address:");
    EXPECT_EQ(inputs[1].request.cancelButtonText, "No email");
    EXPECT_FALSE(inputs[1].request.multiLine);
    EXPECT_TRUE(inputs[1].request.text.isEmpty());

    // A second round with scripted answers shows that both texts are passed on unchanged,
    // including the line break in the comment.
    dialogs.answerQuestion(true);
    dialogs.answerText(true, "It froze\nwhile saving");
    dialogs.answerText(true, "artist@example.com");
    EXPECT_TRUE(lcAskCrashReport(comment, email));
    EXPECT_EQ(comment, "It froze\nwhile saving");
    EXPECT_EQ(email, "artist@example.com");
}

TEST(LcOpenGLCheckTest, DesktopContextUnderTheTestDisplay)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    EXPECT_TRUE(lcHasDesktopGL20());
}

TEST_F(LcStartupTest, FreshLogKeepsThePreviousRunsLogOneGeneration)
{
    QDir::setCurrent(data);
    writeFile("zovidiz_log.txt", "crashed run\n");
    writeFile("zovidiz_log.prev.txt", "older run\n");
    // The current log takes the place of the older one, which is lost, and an empty log is
    // started. So "crashed run" survives and "older run" does not.
    lcStartFreshLog();
    EXPECT_EQ(readText("zovidiz_log.prev.txt"), "crashed run\n");
    EXPECT_TRUE(QFile::exists("zovidiz_log.txt"));
    EXPECT_EQ(readText("zovidiz_log.txt"), "");

    // A second instance's own log leaves the main ones alone.
    writeFile("zovidiz_log.txt", "first instance\n");
    lcLogFileName = "zovidiz_log.4242.txt";
    lcStartFreshLog();
    // The log name is a global shared by the whole process, so it is set back at once; later tests
    // would otherwise use the second instance's file.
    lcLogFileName = lcMainLogFileName;
    EXPECT_EQ(readText("zovidiz_log.txt"), "first instance\n");
    EXPECT_EQ(readText("zovidiz_log.prev.txt"), "crashed run\n");
    EXPECT_TRUE(QFile::exists("zovidiz_log.4242.txt"));
}

TEST_F(LcStartupTest, DataFolderProblemsAreNamed)
{
    EXPECT_EQ(lcDataFolderProblem(data), QString());
    EXPECT_TRUE(QDir(data).entryList(QDir::Files).isEmpty());  // the probe is gone
    // Readable but not writable, whoever runs the test.
    EXPECT_TRUE(lcDataFolderProblem("/proc").contains("cannot be written"));
    EXPECT_TRUE(lcDataFolderProblem(data + "/missing").contains("cannot be read"));
}

TEST_F(LcStartupTest, OneInstanceHoldsTheDataFolder)
{
    // The lock call takes no path and works in the current folder, so the data folder has to be
    // entered first.
    QDir::setCurrent(data);
    std::unique_ptr<QLockFile> first;
    ASSERT_TRUE(lcLockDataFolder(first));
    ASSERT_NE(first, nullptr);
    std::unique_ptr<QLockFile> second;
    // The second attempt fails even within the same process and leaves its pointer null. Once the
    // first lock is released, the same call succeeds.
    EXPECT_FALSE(lcLockDataFolder(second));
    EXPECT_EQ(second, nullptr);
    first.reset();
    EXPECT_TRUE(lcLockDataFolder(second));
}

TEST(LcQuitSignals, TerminationSignalsArriveThroughTheEventLoop)
{
    // The context is held by pointer so that it can be destroyed in the middle of the test, which
    // is what ends the signal handling.
    auto context = std::make_unique<QObject>();
    QList<int> heard;
    ASSERT_TRUE(lcInstallQuitSignals(context.get(), [&](int sig) { heard << sig; }));
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
    {
        SCOPED_TRACE(lcQuitSignalName(sig));
        heard.clear();
        // By the time raise returns, the handler has already run in this thread. A list that is
        // still empty shows that the callback is left to the event loop.
        ASSERT_EQ(::raise(sig), 0);  // the process lives on
        EXPECT_TRUE(heard.isEmpty());  // nothing runs inside the handler
        EXPECT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 5000));
        EXPECT_EQ(heard, QList<int>({sig}));
    }
    context.reset();
    struct sigaction current = {};
    // With a null new action, sigaction only reads the current one. It shows that destroying the
    // context gave SIGTERM its default handling back.
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}
