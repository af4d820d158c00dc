// The hub's window services on a real main window.
#include "app/LcInterface.h"
#include "framework/LcDeferredFrame.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcPreferences.h"
#include "framework/LcTool.h"
#include "framework/LcUndoCommand.h"
#include "support/HubFixture.h"
#include "ui/LcHelperWidget.h"
#include "ui/LcViewport.h"
#include "ui/Zovidiz.h"

#include <QApplication>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QUndoStack>

#include "support/TestText.h"


namespace
{
// An unopenable file yields an empty array, the same as an empty file, so a caller that needs
// content checks for emptiness before it compares bytes.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts its redos and notes its destruction.
class CountingCommand : public LcUndoCommand
{
public:
    // Both references point at locals of the test, and the destructor writes through one of them.
    // The command must therefore be gone before those locals go out of scope, which is why tests
    // clear the history at their end.
    CountingCommand(LcConnection* connection, int& redos, bool& destroyed)
        : LcUndoCommand("Count", connection), redos(redos), destroyed(destroyed)
    {
    }
    ~CountingCommand() override { destroyed = true; }
    void redo() override
    {
        // The base class redo runs first; the counter then records one more completed redo.
        LcUndoCommand::redo();
        ++redos;
    }
    int& redos;
    bool& destroyed;
};

// Counts the times it is painted.
class LcInterfaceWindowTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        // The palette and the style sheet belong to the whole application and the window's
        // constructor replaces both. They are saved before the window is built so that TearDown
        // can put the untouched values back for later tests.
        palette = QApplication::palette();
        styleSheet = qApp->styleSheet();
        QDir().mkpath("ui");
        QDir().mkpath("defaults");
        QDir().mkpath("preferences");
        // The constructor below reads the style sheet by this relative path, so the copy has to be
        // in place before the window is created.
        QFile::copy(QString(ZV_DATA_DIR) + "/ui/style.dat", "ui/style.dat");
        window = new Zovidiz(hub->path(), hub->path(), true);
        window->resize(900, 700);
        window->show();
        // Tests that count frames need a window that really is on screen. If the wait fails, the
        // test body is skipped while TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        windowHub = window->interface;
    }
    void TearDown() override
    {
        // The window goes first: it was built on the fixture hub's folder, so it must not outlive
        // what the base TearDown releases. The application's look is restored only once no window
        // is left to follow it.
        delete window;
        QApplication::setPalette(palette);
        qApp->setStyleSheet(styleSheet);
        HubFixture::TearDown();
    }

    // Looks the dock up by its object name and gives null when there is none, so a test passes
    // only names the window really has.
    QDockWidget* dock(const char* name) { return window->findChild<QDockWidget*>(name); }

    QPalette palette;
    QString styleSheet;
    Zovidiz* window = nullptr;
    LcInterface* windowHub = nullptr;
};
}  // namespace

TEST_F(LcInterfaceWindowTest, TitlePaletteAndStyleSheet)
{
    EXPECT_EQ(window->windowTitle(), "Zovidiz 3");
    windowHub->updateWindowTitle("untitled");
    EXPECT_EQ(window->windowTitle(), "Zovidiz 3 RC1 (build 27290) - untitled");
    windowHub->updateWindowTitle("head*");
    EXPECT_EQ(window->windowTitle(), "Zovidiz 3 RC1 (build 27290) - head*");

    // The constructor applied the dark palette and the style sheet file.
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Window), QColor("#29292b"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor("#858585"));
    EXPECT_FALSE(windowHub->getStyleSheet().isEmpty());
    EXPECT_EQ(qApp->styleSheet(), windowHub->getStyleSheet());
    EXPECT_EQ(windowHub->getStyleSheet(), QString::fromUtf8(readBytes("ui/style.dat")));
}

TEST_F(LcInterfaceWindowTest, PaletteWaitsWhileProgressRunsOrTheWindowCloses)
{
    // The constructor has already applied the dark look. Putting the earlier palette back and
    // emptying the style sheet makes it visible whether a later applyPalette call did anything.
    QApplication::setPalette(palette);
    qApp->setStyleSheet("");
    // A value of 50 leaves a run open until endProgress, and applyPalette has to hold off for that
    // whole time.
    windowHub->setProgress("Working", 50);
    windowHub->applyPalette();
    EXPECT_NE(QApplication::palette().color(QPalette::Window), QColor("#29292b"));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    windowHub->endProgress();

    // The flag is set by hand to mimic a closing window. The same call is repeated after it is
    // cleared, which shows that the flag alone held the palette back.
    windowHub->closing = true;
    windowHub->applyPalette();
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    windowHub->closing = false;
    windowHub->applyPalette();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#29292b"));
}

TEST_F(LcInterfaceWindowTest, MissingStyleSheetIsReportedOnTheErrorOutput)
{
    QFile::remove("ui/style.dat");
    // The message is written while the hub is being constructed, so the capture must start before
    // that line. The file was removed first because SetUp had copied it in.
    testing::internal::CaptureStderr();
    LcInterface bare(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to set stylesheet, file not found\n");
    EXPECT_TRUE(bare.getStyleSheet().isEmpty());
}

TEST_F(LcInterfaceWindowTest, LayoutSaveAndRestore)
{
    window->globalPreferences->setValue("logView", true);
    window->globalPreferences->setValue("historyView", false);
    window->globalPreferences->setValue("showToolbar", true);
    // The dock is hidden as well as its preference set to false, so the saved window state and the
    // views file tell the same story.
    dock("historyView")->hide();
    windowHub->saveLayout();
    const QByteArray saved = readBytes("ui/ui.dat");
    ASSERT_FALSE(saved.isEmpty());
    // The state is taken with version 0. Qt refuses to restore a state whose version differs from
    // the one asked for, so saving and restoring must use the same number.
    EXPECT_EQ(saved, window->saveState(0));
    // The views file records the view preferences of the docks and the toolbar.
    LcPreferences views("preferences/views.xml", nullptr, true, nullptr);
    // The type is checked before the value, so that the false read next is a stored setting and
    // not a missing entry.
    EXPECT_TRUE(isBoolProperty(&views, "historyView"));
    EXPECT_FALSE(views.getBool("historyView"));
    EXPECT_TRUE(views.getBool("logView"));
    EXPECT_TRUE(views.getBool("showToolbar"));

    // The dock is shown again before each restore; only the layout call can then explain why it
    // ends up hidden.
    dock("historyView")->show();
    windowHub->restoreLayout();
    EXPECT_TRUE(dock("historyView")->isHidden());

    // The factory layout in "defaults/ui.dat".
    dock("historyView")->show();
    // QFile::copy does not overwrite an existing file, so this also proves that the factory layout
    // used here is the one just saved.
    ASSERT_TRUE(QFile::copy("ui/ui.dat", "defaults/ui.dat"));
    windowHub->restoreDefaultLayout();
    EXPECT_TRUE(dock("historyView")->isHidden());
}

TEST_F(LcInterfaceWindowTest, SavedLayoutAndSavedPreferencesAgreeOnTheViewsFile)
{
    // Both views start as shown in the file and in the loaded preferences. Hiding the dock
    // directly then makes the screen and the preference disagree, which is the case under test.
    writeFile("preferences/views.xml",
              "<?xml version=\"1.0\" ?>\n"
              "<property name=\"logView\" type=\"bool\" value=\"1\"/>\n"
              "<property name=\"historyView\" type=\"bool\" value=\"1\"/>\n");
    window->loadGlobalPreferences();
    // Closed by its own button: the preference still says shown.
    dock("historyView")->hide();

    windowHub->saveLayout();
    // This copy has to be read before saveAll, because both saves write the same file and the
    // second would otherwise hide what the first one wrote.
    LcPreferences afterLayout("preferences/views.xml", nullptr, true, nullptr);
    window->globalPreferences->saveAll();
    LcPreferences afterPreferences("preferences/views.xml", nullptr, true, nullptr);
    for (const char* name : {"logView", "historyView"})
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(isBoolProperty(&afterLayout, name));
        // Only agreement is required: whatever value the layout save recorded must match the live
        // preference, and saving the preferences afterwards must not change it.
        EXPECT_EQ(afterLayout.getBool(name), window->globalPreferences->getBool(name));
        EXPECT_EQ(afterPreferences.getBool(name), afterLayout.getBool(name));
    }
}

TEST_F(LcInterfaceWindowTest, ShippedFactoryLayoutRestores)
{
    ASSERT_TRUE(QFile::copy(QString(ZV_DATA_DIR) + "/defaults/ui.dat", "defaults/ui.dat"));
    // One dock is hidden and the other floated, so neither is as the factory layout has it and the
    // checks below can pass only if the restore moved them back.
    dock("logView")->hide();
    dock("historyView")->setFloating(true);
    windowHub->restoreDefaultLayout();
    EXPECT_FALSE(dock("logView")->isHidden());
    EXPECT_FALSE(dock("historyView")->isFloating());
    EXPECT_EQ(window->dockWidgetArea(dock("logView")), Qt::RightDockWidgetArea);
}

TEST_F(LcInterfaceWindowTest, MissingLayoutLeavesDocksAndViewPreferencesAlone)
{
    window->globalPreferences->setValue("logView", false);
    // The core module hides the dock at once; only the layout calls are watched here.
    EXPECT_TRUE(dock("logView")->isHidden());
    // The dock is shown against its preference. If a layout call without a file still applied the
    // view preferences, the dock would be hidden again and the check would catch it.
    dock("logView")->show();
    windowHub->restoreLayout();
    windowHub->restoreDefaultLayout();
    EXPECT_FALSE(dock("logView")->isHidden());

    // With a layout file the view preferences follow the restore.
    windowHub->saveLayout();
    // The dock was visible when the layout was saved while its preference stayed false, so ending
    // up hidden shows that the preference has the last word over the stored state.
    windowHub->restoreLayout();
    EXPECT_TRUE(dock("logView")->isHidden());
}

TEST_F(LcInterfaceWindowTest, SavingInFullScreenLeavesFullScreenFirst)
{
    window->toggleFullscreen();
    ASSERT_TRUE(windowHub->fullscreen);
    windowHub->saveLayout();
    // Full screen is tracked by the window, by a flag in the hub and by Qt's own window state. All
    // of them must agree after the save, or the next toggle would go the wrong way.
    EXPECT_FALSE(window->isFullscreen());
    EXPECT_FALSE(windowHub->fullscreen);
    EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(QFile::exists("ui/ui.dat"));
}

TEST_F(LcInterfaceWindowTest, DockViewsByName)
{
    EXPECT_EQ(windowHub->findDockView("logView"), dock("logView"));
    EXPECT_EQ(windowHub->findDockView("nope"), nullptr);
    windowHub->setWindowVisible("logView", false);
    EXPECT_TRUE(dock("logView")->isHidden());
    windowHub->setWindowVisible("logView", true);
    EXPECT_FALSE(dock("logView")->isHidden());

    // Emptying the log first leaves just the lines of the failed lookup. Each streamed piece
    // appears on its own line, quoted, with the newline shown as an escape.
    hub->clearLogFile();
    windowHub->setWindowVisible("nope", true);
    EXPECT_EQ(hub->logLines(), QStringList({"\"Couldn't find window: \" ", "\"nope\" ", "\"\\n\" "}));
}

TEST_F(LcInterfaceWindowTest, HelperOverlay)
{
    auto* helper = new LcHelperWidget(windowHub, window);
    window->helperWidget = helper;
    helper->hide();
    windowHub->showHelper(true);  // disabled: nothing
    EXPECT_TRUE(helper->isHidden());

    windowHub->setHelperEnabled(true);
    EXPECT_FALSE(helper->isHidden());
    // While staticHelper is set, a request to hide is ignored. The same request takes effect once
    // the flag is cleared.
    window->staticHelper = true;
    windowHub->showHelper(false);
    EXPECT_FALSE(helper->isHidden());
    window->staticHelper = false;
    windowHub->showHelper(false);
    EXPECT_TRUE(helper->isHidden());
    windowHub->showHelper(true);
    EXPECT_FALSE(helper->isHidden());
    // Disabling hides the helper at once and makes later show requests do nothing, just as before
    // it was first enabled.
    windowHub->setHelperEnabled(false);
    EXPECT_TRUE(helper->isHidden());
    windowHub->showHelper(true);
    EXPECT_TRUE(helper->isHidden());
}

TEST_F(LcInterfaceWindowTest, LoadPreferencesLetsTheLargerFileWin)
{
    QDir().mkpath("prefs");
    LcPreferences small(nullptr);
    // The smaller file is named b and the larger a on purpose. In name order b.xml would load last
    // and leave undoLevels at 5; in size order a.xml loads last and leaves 9.
    small.setValue("undoLevels", 5);
    ASSERT_TRUE(small.save("prefs/b.xml"));
    LcPreferences large(nullptr);
    large.setValue("undoLevels", 9);
    large.setValue("windowWidth", 1024);
    ASSERT_TRUE(large.save("prefs/a.xml"));

    LcPreferences store(nullptr);
    hub->clearLogFile();
    windowHub->loadPreferences("prefs/", &store);
    EXPECT_EQ(store.getInt("undoLevels"), 9);
    EXPECT_EQ(store.getInt("windowWidth"), 1024);
    const QStringList lines = hub->logLines();
    // The log proves the order itself: the file with one value comes before the file with two,
    // although its name sorts after it.
    EXPECT_EQ(lines, QStringList({"\"Load preferences files...\" ", "\"prefs/b.xml\" ", "\"prefs/a.xml\" ",
                                  "\"Done\" "}));
}

TEST_F(LcInterfaceWindowTest, CenterOnScreenIgnoresTheScreenOffset)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget small;
    small.resize(200, 100);
    windowHub->centerOnScreen(&small);
    // The position is worked out from the screen's size alone. On a 1920 by 1080 screen, a 200 by
    // 100 widget lands at (860, 490), whatever the screen's own origin is.
    EXPECT_EQ(small.pos(), QPoint((screen.width() - 200) / 2, (screen.height() - 100) / 2));

    QWidget huge;
    huge.resize(screen.width() + 400, screen.height() + 300);
    windowHub->centerOnScreen(&huge);
    // A widget larger than the screen is not clamped to the corner: 400 extra pixels across give
    // -400 / 2 = -200, and 300 extra down give -150.
    EXPECT_EQ(huge.pos(), QPoint(-200, -150));
}

TEST_F(LcInterfaceWindowTest, RenderViewportToFile)
{
    // The fixture's own hub was set up without a main window, so there is nothing to render and
    // the call has to return false instead of reaching for a viewport.
    EXPECT_FALSE(interface->renderViewportToFile("none.png", 64, 32, true, false));  // no window

    auto* viewport = new QLabel();
    // A label filled with plain red stands in for the scene, so checking a single pixel is enough
    // to tell that the widget's content reached the image.
    viewport->setAutoFillBackground(true);
    QPalette red = viewport->palette();
    red.setColor(QPalette::Window, Qt::red);
    viewport->setPalette(red);
    window->setCentralWidget(viewport);
    // Lets the window lay out its new central widget before the size is noted; otherwise a late
    // layout could look like a change made by the rendering.
    QApplication::processEvents();
    const QSize before = viewport->size();

    ASSERT_TRUE(windowHub->renderViewportToFile("frame.png", 64, 32, true, false));
    const QImage image("frame.png");
    EXPECT_EQ(image.size(), QSize(64, 32));
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    // The image is 64 by 32 whatever the size on screen, and the widget must come out of the
    // rendering at the size it had.
    EXPECT_EQ(viewport->size(), before);

    hub->clearLogFile();
    // The folder does not exist, so the image cannot be written. The failure has to show in the
    // return value and in a log line that names the path.
    EXPECT_FALSE(windowHub->renderViewportToFile(hub->path() + "/missing/frame.png", 64, 32, true, false));
    EXPECT_TRUE(hub->logText().startsWith("Error: ")) << hub->logText().toStdString();
    EXPECT_TRUE(hub->logText().contains(hub->path() + "/missing/frame.png"));
}

TEST_F(LcInterfaceWindowTest, UndoPushGoesOnTheStackUnlessBlocked)
{
    int redos = 0;
    bool destroyed = false;
    windowHub->pushUndoCommand(new CountingCommand(window->connection, redos, destroyed));
    EXPECT_EQ(redos, 1);  // the stack runs redo at once
    EXPECT_EQ(window->undoStack->count(), 1);

    int blockedRedos = 0;
    bool blockedDestroyed = false;
    windowHub->setUndoBlocked(true);
    // The hub takes over the command even when it refuses it. A blocked push destroys the command
    // without running it and leaves the stack as it was.
    windowHub->pushUndoCommand(new CountingCommand(window->connection, blockedRedos, blockedDestroyed));
    windowHub->setUndoBlocked(false);
    EXPECT_TRUE(blockedDestroyed);
    EXPECT_EQ(blockedRedos, 0);
    EXPECT_EQ(window->undoStack->count(), 1);

    // An undo only moves the stack's index from 1 to 0; the command stays on the stack, so the
    // redo below can run it a second time.
    windowHub->undo();
    EXPECT_EQ(window->undoStack->index(), 0);
    windowHub->redo();
    EXPECT_EQ(redos, 2);
    // Clearing the history destroys the commands on the stack, which the destroyed flag confirms.
    windowHub->clearHistory();
    EXPECT_EQ(window->undoStack->count(), 0);
    EXPECT_TRUE(destroyed);

    // A hub without a main window has no stack: the command goes at once.
    int bareRedos = 0;
    bool bareDestroyed = false;
    interface->pushUndoCommand(new CountingCommand(connection, bareRedos, bareDestroyed));
    EXPECT_TRUE(bareDestroyed);
    EXPECT_EQ(bareRedos, 0);
}

TEST_F(LcInterfaceWindowTest, UndoRepaintsTheViewportUnlessTheCallerBlocksIt)
{
    // The real viewport, the window's central widget.
    LcViewport* view = window->viewport;
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(window->centralWidget(), view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    // Handles what is still pending from showing the window, so that a start-up paint is less
    // likely to be taken for the repaint after the undo.
    QApplication::processEvents();
    int redos = 0;
    bool destroyed = false;
    windowHub->pushUndoCommand(new CountingCommand(window->connection, redos, destroyed));

    // An OpenGL view composes its frame on the next pass of the event loop.
    int before = view->framesPainted;
    windowHub->undo();
    // Polls up to 100 times with 10 ms between, about a second in all, and stops at the first new
    // frame, so a fast machine does not wait for the whole time.
    for (int i = 0; i < 100 && view->framesPainted == before; ++i)
        QTest::qWait(10);
    EXPECT_GT(view->framesPainted, before);

    // Inside an operation that blocks repaint the viewport is left alone and
    // the block holds.
    windowHub->setRepaintBlocked(true);
    before = view->framesPainted;
    windowHub->redo();
    // That no frame comes cannot be waited for, so the event loop gets 50 ms in which an unwanted
    // repaint would show up.
    QTest::qWait(50);
    EXPECT_EQ(view->framesPainted, before);
    EXPECT_TRUE(windowHub->isRepaintBlocked());
    // The push ran redo once and the explicit redo once more. The block held back the drawing, not
    // the command.
    EXPECT_EQ(redos, 2);
    windowHub->setRepaintBlocked(false);

    // The command refers to this test's locals: it must go before they do.
    windowHub->clearHistory();
    EXPECT_TRUE(destroyed);
}

namespace
{
// Counts the posted events it receives, to see whether an event pass ran.
class PassCounter : public QObject
{
public:
    int count = 0;
    // Counts only events of type User, the ones post() sends; others take the normal path and
    // leave the counter alone.
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++count;
        return true;
    }
    // Qt owns a posted event and deletes it after delivery. Delivery needs an event pass, so the
    // count rises only when one has run.
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
};
}  // namespace

TEST_F(LcInterfaceWindowTest, LongStagesOfManyUpdatesRunEveryPassAndLeaveTheWindowDrawing)
{
    LcViewport* view = window->viewport;
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QApplication::processEvents();
    auto* bar = window->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    PassCounter passes;
    int calls = 0;
    {
        // As a build runs them: its frames held back until it ends.
        const LcDeferredFrame held(windowHub);
        // Two stages of 99 updates make 198 calls. The values stop at 99 because 100 would end the
        // run.
        for (const QString stage : {QStringLiteral("First stage"), QStringLiteral("Second stage")}) {
            for (int value = 1; value < 100; ++value) {
                // An event is queued before each update. If an update skipped its event pass, the
                // count would still catch up later, so the totals are compared straight after each
                // stage.
                passes.post();
                windowHub->setProgress(stage, value);
                ++calls;
                if (value == 1 && stage == QLatin1String("First stage")) {
                    // A run's first update is on the bar at once.
                    EXPECT_FALSE(bar->isHidden());
                    EXPECT_EQ(bar->value(), 1);
                    EXPECT_EQ(bar->format(), stage);
                }
                // The key arrives at value 60 with 39 updates still to come, so the cancel request
                // has to survive them until it is read after the loop.
                if (stage == QLatin1String("Second stage") && value == 60)
                    QTest::keyRelease(window, Qt::Key_Escape);
            }
            // Every update ran the event pass, shown on the bar or not.
            EXPECT_EQ(passes.count, calls);
            EXPECT_EQ(windowHub->getProgressPercent(), 99);
        }
        // Escape in the middle of a stage reached the run.
        EXPECT_TRUE(windowHub->takeCancelRequest());
        // Reaching 100 closes the run by itself, without endProgress: the bar hides, the
        // percentage falls back to 0 and the busy cursor goes.
        windowHub->setProgress("Second stage", 100);
        EXPECT_TRUE(bar->isHidden());
        EXPECT_EQ(windowHub->getProgressPercent(), 0);
        EXPECT_FALSE(windowHub->isBusyCursor());
    }
    // Afterwards the window draws and takes input again.
    EXPECT_FALSE(windowHub->isRepaintBlocked());
    const int before = view->framesPainted;
    view->update();
    for (int i = 0; i < 200 && view->framesPainted == before; ++i)
        QTest::qWait(10);
    EXPECT_GT(view->framesPainted, before);
    // A new run right after shows its first update and takes Escape again.
    windowHub->setProgress("Next run", 10);
    // The new run begins right after a long one, so an update held back by the pacing of the
    // previous run would show here as a stale value or text.
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(bar->format(), "Next run");
    QTest::keyRelease(window, Qt::Key_Escape);
    EXPECT_TRUE(windowHub->isCancelRequested());
    windowHub->endProgress();
    EXPECT_TRUE(bar->isHidden());
}

namespace
{
// Records what it hears of the undo stack.
class UndoListeningTool : public LcTool
{
public:
    explicit UndoListeningTool(LcConnection* connection)
        : LcTool("Listening", "Listening", connection, nullptr)
    {
    }
    void activated() override {}
    void deactivated() override {}
    // Keeps the direction of each step in order, so a test can compare the whole sequence and
    // catch a missing, doubled or reversed notice.
    void undoStackChanged(bool undone) override { heard << undone; }
    QList<bool> heard;
};
}  // namespace

TEST_F(LcInterfaceWindowTest, EveryStackStepReachesTheActiveToolAndRefreshesTheViews)
{
    ASSERT_NE(window->extensionManager, nullptr);
    UndoListeningTool tool(window->connection);
    // The manager gets the address of a local object. It is set back to null further down, before
    // the tool goes out of scope.
    window->extensionManager->activeTool = &tool;
    QSignalSpy refreshes(windowHub, &LcInterface::signalUpdateViews);
    LcViewport* view = window->viewport;
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QApplication::processEvents();

    int redos = 0;
    bool destroyed = false;
    int before = view->framesPainted;
    windowHub->pushUndoCommand(new CountingCommand(window->connection, redos, destroyed));
    // A push refreshes the panels and repaints the view like an undo does.
    EXPECT_EQ(refreshes.count(), 1);
    for (int i = 0; i < 100 && view->framesPainted == before; ++i)
        QTest::qWait(10);
    EXPECT_GT(view->framesPainted, before);

    windowHub->undo();
    windowHub->redo();
    windowHub->pushUndoCommand(new CountingCommand(window->connection, redos, destroyed));
    windowHub->clearHistory();
    // Push, undo (back), redo, push, clear (back to 0).
    EXPECT_EQ(tool.heard, QList<bool>({false, true, false, false, true}));

    // A blocked caller keeps its block: no refresh from the step.
    window->extensionManager->activeTool = nullptr;
    windowHub->setUpdateViewsBlocked(true);
    const int refreshed = refreshes.count();
    windowHub->pushUndoCommand(new CountingCommand(window->connection, redos, destroyed));
    EXPECT_EQ(refreshes.count(), refreshed);
    // The push must leave the caller's block in place; lifting it would let the rest of the
    // caller's operation refresh the panels too early.
    EXPECT_TRUE(windowHub->isUpdateViewsBlocked());
    windowHub->setUpdateViewsBlocked(false);
    windowHub->clearHistory();
    EXPECT_TRUE(destroyed);
}

namespace
{
// Counts the paints of the widgets it watches, the bar's apart, and the
// layout requests of the window and its status bar.
struct DrawCounter : QObject
{
    QObject* bar = nullptr;
    QObject* slot = nullptr;
    int paints = 0, barPaints = 0, layouts = 0;
    // Returning false passes each event on, so watching does not alter the drawing. Requests on
    // the bar and on its slot are left out of the layout count, since only those that reach the
    // window or status bar matter.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++(watched == bar ? barPaints : paints);
        if (event->type() == QEvent::LayoutRequest && watched != bar && watched != slot)
            ++layouts;
        return false;
    }
};

// Twenty rounds with 5 ms between them, at least 100 ms in all, let posted layout and paint events
// run out, including those that earlier ones cause.
void settle()
{
    for (int i = 0; i < 20; ++i)
    {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}
}  // namespace

// Each drawing of the window composes the whole of it again with the
// viewport's image. A run over within the bar's quiet start draws nothing of
// the status bar and moves no layout, though its bar is shown and takes its
// values; a longer run has its bar drawn at its first value past that start.
TEST_F(LcInterfaceWindowTest, AShortRunDrawsNoBarAndMovesNoLayout)
{
    auto* bar = window->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    QStatusBar* status = window->statusBar();
    ASSERT_TRUE(status->isVisible());
    settle();
    const int statusHeight = status->height();
    const QRect view = window->viewport->geometry();
    DrawCounter drawn;
    drawn.bar = bar;
    drawn.slot = bar->parentWidget();
    for (QWidget* watched : {static_cast<QWidget*>(window), static_cast<QWidget*>(status), bar->parentWidget(),
                             static_cast<QWidget*>(bar)})
        watched->installEventFilter(&drawn);

    windowHub->progressBarRedrawMs = 0;
    // The quiet start is set to 3600 * 1000 = 3,600,000 ms, an hour, so even a very slow machine
    // stays inside it and any paint counted is a real failure.
    windowHub->progressBarFirstDrawMs = 3600 * 1000;
    // A run can end by reaching 100 or by endProgress. Both ways must leave the window equally
    // untouched.
    for (const bool byEnd : {false, true})
    {
        windowHub->setProgress("Short", 10);
        EXPECT_FALSE(bar->isHidden());
        // The bar already fills its slot when shown, so showing it changes no sizes and gives no
        // cause for a new layout.
        EXPECT_EQ(bar->size(), bar->parentWidget()->size());
        windowHub->setProgress("Short", 60);
        EXPECT_EQ(bar->value(), 60);
        EXPECT_EQ(bar->format(), "Short");
        if (byEnd)
            windowHub->endProgress();
        else
            windowHub->setProgress("Short", 100);
        EXPECT_TRUE(bar->isHidden());
        // This is checked before any event loop pass by the test, so it covers what was drawn
        // during the run. Paints that follow the run are allowed and are cleared below.
        EXPECT_EQ(drawn.paints + drawn.barPaints, 0) << byEnd;
        EXPECT_EQ(drawn.layouts, 0) << byEnd;
        EXPECT_EQ(status->height(), statusHeight);
        EXPECT_EQ(window->viewport->geometry(), view);
        // The status bar draws again after the run.
        EXPECT_TRUE(status->updatesEnabled());
        EXPECT_TRUE(bar->parentWidget()->updatesEnabled());
        settle();
        // The layout count is not reset here: it runs on through the settling and the long run,
        // and must still be 0 at the end.
        drawn.paints = drawn.barPaints = 0;
    }

    // With a quiet start of 1 ms and a wait of 5 ms, the update to 20 is the first one past it,
    // and it must draw the bar before the call returns.
    windowHub->progressBarFirstDrawMs = 1;
    windowHub->setProgress("Long", 10);
    QTest::qWait(5);
    windowHub->setProgress("Long", 20);
    EXPECT_GT(drawn.barPaints, 0);
    EXPECT_EQ(bar->value(), 20);
    EXPECT_EQ(bar->format(), "Long");
    windowHub->endProgress();
    EXPECT_EQ(drawn.layouts, 0);
    EXPECT_EQ(status->height(), statusHeight);
}
