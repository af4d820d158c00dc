// The hub reaches the main window only through its services: a fake window
// hears every forwarded call.
#include "app/LcInterface.h"
#include "app/LcMainWindowServices.h"
#include "framework/LcUndoCommand.h"
#include "support/HubFixture.h"
#include "support/TestText.h"

#include <QMainWindow>
#include <QPaintEvent>
#include <QTest>
#include <QStatusBar>

namespace
{
// Each recorded call becomes a short text in one list, so tests can compare both the calls and
// their order. Overrides with an empty body accept the call without leaving a trace.
class FakeWindow : public LcMainWindowServices
{
public:
    QMainWindow window;
    QStringList calls;
    bool fullscreen = false;

    // A real QMainWindow is handed out because the hub saves and restores its state and uses it as
    // the parent of dialogs. The fake keeps ownership of it.
    QMainWindow* windowWidget() override { return &window; }
    QString startupDataFolder() const override { return "/data"; }
    QString startupProgramFolder() const override { return "/bin"; }
    bool startupPortable() const override { return true; }
    LcProperties* commandLineOptionSet() const override { return nullptr; }
    // The stack would own the command, so the fake takes that role: it notes the text first and
    // then deletes the command, which no one else will do.
    void pushUndoCommand(LcUndoCommand* command) override
    {
        calls << "push " + command->text;
        delete command;
    }
    void undo() override { calls << "undo"; }
    void showShortcutsDialog() override { calls << "shortcutsDialog"; }
    void redo() override { calls << "redo"; }
    void clearUndoStack() override { calls << "clear"; }
    void execCommand(const QString& command) override { calls << "exec " + command; }
    void execCheckCommand(const QString& command, bool checked) override
    {
        // The flag is written as a number, so a checked command reads "check logView 1".
        calls << QString("check %1 %2").arg(command).arg(checked);
    }
    void slotProcessEvent(const LcEvent& event) override { calls << QString("event %1").arg(event.type); }
    void slotUpdateViews() override { calls << "views"; }
    void writeSceneBackup() override { calls << "backup"; }
    QWidget* viewportWidget() const override { return nullptr; }
    void repaintViewport() override { calls << "repaint"; }
    void updateViewportCursor() override {}
    void setViewportOverlayVisible(bool) override {}
    void setViewportLogoVisible(bool) override {}
    void setViewportInfoTextVisible(bool) override {}
    bool isFullscreen() const override { return fullscreen; }
    // The flag really flips, so that the hub, asking isFullscreen, sees the mode change after its
    // request.
    void toggleFullscreen() override
    {
        fullscreen = !fullscreen;
        calls << "fullscreen";
    }
    void applyViewPreferences() override { calls << "apply views"; }
    void saveViews() override { calls << "save views"; }
    void setToolbarDocksVisible(bool) override {}
    void applyUndoAndHelperPreferences() override {}
    void updateShelfButtons() override {}
    void setToolbarContext(const QString&) override {}
    void setShowKeys(bool on) override { calls << QString("keys %1").arg(on); }
    void showHelper(bool show) override { calls << QString("helper %1").arg(show); }
    void loadGlobalPreferences(LcPreferences*) override {}
    bool selectTool(const QString&) override { return false; }
    void addRecentFile(const QString& path) override { calls << "recent " + path; }
    void assignToolShortcuts() override {}
    void quit(bool askFirst) override { calls << QString("quit %1").arg(askFirst); }
};
}  // namespace

using WindowServices = HubFixture;

TEST_F(WindowServices, TheHubReachesTheWindowThroughItsServices)
{
    FakeWindow fake;
    LcInterface hub(&fake, nullptr, nullptr, nullptr);
    EXPECT_EQ(hub.getDialogParent(), &fake.window);

    hub.pushUndoCommand(new LcUndoCommand("Step", nullptr));
    hub.undo();
    hub.redo();
    hub.exec("about");
    hub.execChecked("logView", true);
    hub.setHelperEnabled(true);
    hub.showHelper(false);
    hub.addRecentFile("/a.lcs");
    hub.quit(false);
    // Only the first entry is compared exactly. The calls after it are looked up one by one, which
    // leaves room for others the hub may make in between.
    EXPECT_EQ(fake.calls.mid(0, 1), QStringList({"push Step"}));
    for (const char* call : {"undo", "redo", "exec about", "check logView 1", "keys 1", "helper 0",
                             "recent /a.lcs", "quit 0"})
        EXPECT_TRUE(fake.calls.contains(call)) << call;

    // The layout leaves the full-screen mode first and writes the views.
    fake.calls.clear();
    fake.fullscreen = true;
    // The layout is written to a relative path, so its folder must exist beforehand. The file is
    // also what the restore below reads.
    QDir().mkpath("ui");
    hub.saveLayout();
    // Comparing the whole list proves the order: full screen is left before the views are saved,
    // and nothing else is asked of the window.
    EXPECT_EQ(fake.calls, QStringList({"fullscreen", "save views"}));
    EXPECT_TRUE(QFile::exists("ui/ui.dat"));
    fake.calls.clear();
    fake.fullscreen = true;
    hub.restoreLayout();
    // The restore follows the same pattern, leaving full screen before the view preferences are
    // applied.
    EXPECT_EQ(fake.calls, QStringList({"fullscreen", "apply views"}));

    // Panels refresh through the window.
    fake.calls.clear();
    hub.updateViews();
    EXPECT_TRUE(fake.calls.contains("views"));
    hub.detachMainWindow();
    hub.updateViews();
    // The list was not cleared after the detach, so a count of 1 means the first update asked
    // exactly once and the second never reached the window.
    EXPECT_EQ(fake.calls.count("views"), 1);
}

namespace
{
class PaintCountingWidget : public QWidget
{
public:
    int paints = 0;

protected:
    // Draws nothing and only counts, so the number rises by one for each paint event that Qt
    // delivers.
    void paintEvent(QPaintEvent*) override { ++paints; }
};

class WindowWithViewport : public FakeWindow
{
public:
    // A borrowed pointer to a widget owned by the test; until it is set, the hub is told that
    // there is no viewport.
    PaintCountingWidget* viewport = nullptr;
    QWidget* viewportWidget() const override { return viewport; }
};
}  // namespace

// Tools set their cursor on every hover move: a frame is drawn at once only
// when the cursor shown changes, so hovering does not redraw the scene.
TEST_F(WindowServices, ViewportCursorRepaintsOnlyWhenItChanges)
{
    WindowWithViewport fake;
    PaintCountingWidget viewport;
    fake.viewport = &viewport;
    viewport.resize(64, 64);
    viewport.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));
    // Works off the paints caused by showing the widget, which would otherwise be counted in the
    // first step.
    QCoreApplication::processEvents();
    LcInterface hub(&fake, nullptr, nullptr, nullptr);

    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::red);
    // The same picture is used later with hot spot (3, 3) instead of (1, 2). That step must
    // repaint too, so comparing shapes or pictures alone would not be enough to detect a change.
    const QCursor custom(pixmap, 1, 2);
    struct Step
    {
        QCursor cursor;
        int paints;
    } steps[] = {{QCursor(Qt::CrossCursor), 1}, {QCursor(Qt::CrossCursor), 0}, {custom, 1},
                 {custom, 0},                    {QCursor(pixmap, 3, 3), 1},   {QCursor(Qt::ArrowCursor), 1}};
    for (const Step& step : steps)
    {
        const int before = viewport.paints;
        hub.setViewportCursor(step.cursor);
        // No event loop runs between the call and this check, so a repaint that was merely
        // scheduled would count as 0. The six steps draw 1 + 0 + 1 + 0 + 1 + 1 = 4 frames.
        EXPECT_EQ(viewport.paints - before, step.paints);
        EXPECT_EQ(viewport.cursor().shape(), step.cursor.shape());
    }
}
