// Undoable property changes of an interface handler, through the hub and
// the main window's undo stack.
#include "FrameworkFixture.h"
#include "RecordingInterfaceHandler.h"

#include <QApplication>
#include <QFocusEvent>

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcInterfaceHandlerPropertyUndoCommand.h"
#include "framework/LcPreferences.h"
#include "framework/LcUndoCommand.h"
#include "support/HubFixture.h"
#include "ui/Zovidiz.h"
#include "ui/widgets/LcColorButton.h"
#include "ui/widgets/LcDoubleSpinBox.h"
#include "ui/widgets/LcFalloffControl.h"
#include "ui/widgets/LcVector3DControl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QItemSelectionModel>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QUndoStack>
#include <QUndoView>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// Clicks a check box or radio button on its indicator (its centre may lie
// outside the part that reacts when the layout stretches it).
void clickIndicator(QWidget* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
}

// A pointer move as the window system delivers it, with the buttons held.
void moveMouse(QWidget* widget, QPoint pos, Qt::MouseButtons buttons)
{
    // A move carries no button of its own, so the fourth argument is NoButton. The buttons held
    // during a drag travel in the argument after it.
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, buttons,
                      Qt::NoModifier);
    // sendEvent delivers the event before it returns, which is why the event can live on the
    // stack.
    QApplication::sendEvent(widget, &event);
}

// A step whose undo or redo runs a given action (standing in for the mesh
// commands, which rebuild objects and show their values from inside undo).
class ActionUndoCommand : public LcUndoCommand
{
public:
    // Either action may be null; that direction then does nothing beyond the base class's part.
    ActionUndoCommand(LcConnection* connection, std::function<void()> onRedo,
                      std::function<void()> onUndo)
        : LcUndoCommand("Action", connection), onRedo(std::move(onRedo)), onUndo(std::move(onUndo))
    {
    }
    // QUndoStack calls redo while a command is being pushed, so the redo action already runs once
    // at the push and not just after an undo.
    void redo() override
    {
        LcUndoCommand::redo();
        if (onRedo)
            onRedo();
    }
    void undo() override
    {
        LcUndoCommand::undo();
        if (onUndo)
            onUndo();
    }
    // The actions often capture locals of a test by reference. The command stays on the stack
    // after the test body has ended, so those references are good only for steps run inside the
    // body.
    std::function<void()> onRedo;
    std::function<void()> onUndo;
};

// Runs each test against a real main window with its undo stack, while the handler under test sits
// in a separate host. Edits in the panel go through the handler to the hub, which pushes steps on
// the window's stack; undo and redo come back through the same handler.
class InterfaceHandlerUndoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shipped preference files are copied into the hub's temporary folder before the
        // window is built on that folder, so the window finds them and the originals stay as they
        // are.
        const QString factory = QString::fromUtf8(ZV_DATA_DIR) + "/preferences";
        QDir(hub.path()).mkdir("preferences");
        for (const QString& file : QDir(factory).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(factory + "/" + file, hub.path() + "/preferences/" + file));
        window = std::make_unique<Zovidiz>(hub.path(), hub.path(), true);
        interface = window->interface;
        stack = window->undoStack;

        host = std::make_unique<QWidget>();
        host->setLayout(new QVBoxLayout());
        handler = std::make_unique<RecordingInterfaceHandler>("panel", window->connection);
        panel = handler->loadWidget(
            QString::fromUtf8(ZV_SOURCE_DIR) + "/tests/framework/forms/panel.ui", host.get());
        host->layout()->addWidget(panel);
        handler->setupWidgets(panel);
        // Shown for all tests here, since they send real key presses and clicks.
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        // Drops what starting up has logged, so the tests can count lines exactly.
        hub.clearLogFile();
    }

    void TearDown() override
    {
        // The stack's commands may outlive the handler; the window goes last.
        handler.reset();
        host.reset();
        window.reset();
    }

    template <typename T>
    T* widget(const QString& name) const
    {
        T* found = panel->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Lists the steps from oldest to newest, including undone ones: undo moves the stack's index
    // but does not remove the command.
    QStringList stepTexts() const
    {
        QStringList texts;
        for (int i = 0; i < stack->count(); ++i)
            texts << stack->command(i)->text();
        return texts;
    }

    QVariant stored(const QString& name) const
    {
        return getPropertyValue(handler->properties, name);
    }

    // Declared before the window and therefore destroyed after it, so the folder the window works
    // in lasts longer than the window.
    LcTestHub hub;
    std::unique_ptr<Zovidiz> window;
    // Taken from the window, like the stack below, and valid only as long as the window lives.
    LcInterface* interface = nullptr;
    QUndoStack* stack = nullptr;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<RecordingInterfaceHandler> handler;
    QWidget* panel = nullptr;
};

}  // namespace

TEST_F(InterfaceHandlerUndoTest, SpinBoxEditsAreSeparateStepsAndUndoBringsTheWidgetBack)
{
    // A step is recorded only if the store already holds the property. Without this read the first
    // key press would merely create it, and one step would be missing.
    handler->readWidgetsIntoProperties();
    auto* spin = widget<QSpinBox>("decimate_targetTriangles");
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Up);
    // The form's value is 1000, and two presses of Up give 1002. They stay two steps and are not
    // merged, so each can be undone by itself.
    EXPECT_EQ(spin->value(), 1002);
    EXPECT_EQ(stepTexts(), QStringList({"Value Changed (panel, Target Triangles)",
                                        "Value Changed (panel, Target Triangles)"}));

    handler->calls.clear();
    interface->undo();
    EXPECT_EQ(spin->value(), 1001);
    EXPECT_EQ(stored("decimate_targetTriangles"), QVariant(1001));
    // The undo calls the int hook once. A second entry would mean that the restored spin box had
    // reported its new value as a fresh edit.
    EXPECT_EQ(handler->callsOf("onIntChanged"),
              QStringList({"onIntChanged decimate_targetTriangles 1001"}));
    interface->undo();
    EXPECT_EQ(spin->value(), 1000);
    // Both steps are still on the stack after being undone; only the index has gone back to 0,
    // which leaves them ready for redo.
    EXPECT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->index(), 0);

    interface->redo();
    EXPECT_EQ(spin->value(), 1001);
    EXPECT_EQ(stored("decimate_targetTriangles"), QVariant(1001));
    EXPECT_EQ(stack->count(), 2);
    EXPECT_TRUE(handler->undoRecording);

    const QStringList log = hub.logLines();
    EXPECT_EQ(log.filter("Undo \"Value Changed (panel, Target Triangles)\"").size(), 2);
    EXPECT_EQ(log.filter("Redo \"Value Changed (panel, Target Triangles)\"").size(), 1);
}

TEST_F(InterfaceHandlerUndoTest, OnlyWidgetsCarryingUndoWithAStoredPropertyRecordSteps)
{
    // Before the store holds the property, the first change creates it unrecorded.
    clickIndicator(widget<QCheckBox>("mesh_xray"));
    EXPECT_EQ(stack->count(), 0);
    EXPECT_EQ(stored("mesh_xray"), QVariant(true));

    handler->readWidgetsIntoProperties();
    // "undo" holding false still counts; a widget without it never records.
    clickIndicator(widget<QCheckBox>("mesh_xray"));
    clickIndicator(widget<QCheckBox>("mesh_showNormals"));
    // One step for two clicks: the second check box has no "undo" property, so its change is
    // stored without being recorded.
    EXPECT_EQ(stepTexts(), QStringList({"Value Changed (panel)"}));

    // A push made through the handler for a change of its own.
    EXPECT_TRUE(handler->pushPropertyUndo("Change Object Name", "name", QString("Box")));
    EXPECT_EQ(widget<QLineEdit>("name")->text(), "Box");
    EXPECT_FALSE(handler->pushPropertyUndo("Toggle", "mesh_showNormals", true));
    EXPECT_FALSE(handler->pushPropertyUndo("Unknown", "no_widget", 1));
    // Takes no text from the caller; the step is named after the handler and the widget.
    EXPECT_TRUE(handler->pushPropertyValueUndo("mesh_color", QColor(0, 0, 255)));
    EXPECT_EQ(stepTexts(), QStringList({"Value Changed (panel)", "Change Object Name",
                                        "Value Changed (panel, Color)"}));
    EXPECT_EQ(widget<LcColorButton>("mesh_color")->getColor(), QColor(0, 0, 255));

    // The switch overrides the rest: the same property was accepted above and is refused now.
    handler->undoRecording = false;
    EXPECT_FALSE(handler->pushPropertyUndo("Change Object Name", "name", QString("Cone")));
}

TEST_F(InterfaceHandlerUndoTest, ColorUndoRestoresTheButtonThroughThePropertyHookOnly)
{
    handler->readWidgetsIntoProperties();
    // Must be set before the click, which asks for the color at once.
    hub.dialogs.answerColor(QColor(0, 255, 0));
    auto* button = widget<LcColorButton>("mesh_color");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stored("mesh_color"), QVariant(QColor(0, 255, 0)));

    handler->calls.clear();
    interface->undo();
    EXPECT_EQ(button->getColor(), QColor(255, 0, 0));
    EXPECT_EQ(stored("mesh_color"), QVariant(QColor(255, 0, 0)));
    // Unlike the undo of an int, which also runs its typed hook, the undo of a color calls just
    // the general pair; onColorChanged must not appear.
    EXPECT_EQ(handler->calls,
              QStringList({"onPropertyChanged mesh_color", "notifyPropertyChanged mesh_color"}));
}

TEST_F(InterfaceHandlerUndoTest, StepsOutlivingTheirHandlerDoNothing)
{
    handler->readWidgetsIntoProperties();
    auto* spin = widget<QSpinBox>("decimate_targetTriangles");
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_Up);
    ASSERT_EQ(stack->count(), 1);

    // The step remains on the stack while its handler and the widgets are gone, so undo and redo
    // must notice that and touch neither.
    handler.reset();
    host.reset();
    interface->undo();
    interface->redo();
    // The stack still counts the step as run: its index went from 1 to 0 and back, although
    // nothing was changed.
    EXPECT_EQ(stack->index(), 1);
}

TEST_F(InterfaceHandlerUndoTest, UndoLeavesTheRecordingSwitchAsItFoundIt)
{
    handler->readWidgetsIntoProperties();
    clickIndicator(widget<QCheckBox>("mesh_xray"));
    ASSERT_EQ(stack->count(), 1);
    // Switched off before the undo, so a step that simply turned recording on when it finished
    // would be caught. The undo itself works regardless, as the unchecked box shows.
    handler->undoRecording = false;
    interface->undo();
    EXPECT_FALSE(handler->undoRecording);
    EXPECT_FALSE(widget<QCheckBox>("mesh_xray")->isChecked());
    handler->undoRecording = true;
    interface->redo();
    EXPECT_TRUE(handler->undoRecording);
}

TEST_F(InterfaceHandlerUndoTest, NothingIsPushedWhileTheStackRunsAStep)
{
    handler->readWidgetsIntoProperties();
    auto* spin = widget<QSpinBox>("decimate_targetTriangles");

    // Showing values from inside undo and redo, as a rebuilt scene object does.
    LcProperties rebuilt(nullptr);
    // Pushing runs the redo action at once, so the spin box shows 5 straight after this call. Its
    // property is stored and its widget records edits, so the same write outside a step could add
    // one.
    interface->pushUndoCommand(new ActionUndoCommand(
        window->connection,
        [&] {
            rebuilt.setIntByQString("decimate_targetTriangles", 5);
            handler->writePropertiesToWidgets(&rebuilt);
        },
        [&] {
            rebuilt.setIntByQString("decimate_targetTriangles", 6);
            handler->writePropertiesToWidgets(&rebuilt);
        }));
    EXPECT_EQ(spin->value(), 5);
    interface->undo();
    EXPECT_EQ(spin->value(), 6);
    // Both writes happened inside a running step, so the stack holds just the pushed command.
    EXPECT_EQ(stack->count(), 1);
    EXPECT_EQ(stored("decimate_targetTriangles"), QVariant(6));

    // A command that pushes from its own redo is refused by the hub.
    interface->redo();
    interface->pushUndoCommand(new ActionUndoCommand(
        window->connection,
        [&] { interface->pushUndoCommand(new LcUndoCommand("Nested", window->connection)); },
        nullptr));
    EXPECT_EQ(stepTexts(), QStringList({"Action", "Action"}));
    EXPECT_EQ(hub.logLines().filter("Warning:").filter("Nested").size(), 1);
    // The refused push must not leave the hub believing that a step is still running.
    EXPECT_FALSE(interface->isUndoRunning());
}

TEST_F(InterfaceHandlerUndoTest, UserEditsOfEveryValueKindUndoAndRedoInTheWidget)
{
    handler->readWidgetsIntoProperties();
    // Vector controls are not read from the form; the owner seeds the value.
    handler->properties->setVector3DByQString("transform_position", QVector3D());

    auto* ratio = widget<QDoubleSpinBox>("decimate_ratio");
    auto* slider = widget<QSlider>("patch_smoothing");
    auto* combo = widget<QComboBox>("modify_mode");
    auto* line = widget<QLineEdit>("name");
    auto* keys = widget<QKeySequenceEdit>("shortcut_key");
    auto* plain = widget<QPlainTextEdit>("notes_plain");
    auto* vector = widget<LcVector3DControl>("transform_position");
    auto* falloff = widget<LcFalloffControl>("masking_falloff");
    // Shared by reference with the key sequence case below, which waits until the stack has grown
    // beyond this count; the loop sets it before each edit.
    int steps = 0;

    // One user edit per kind, and what the widget shows.
    struct Case
    {
        const char* name;
        std::function<void()> edit;
        std::function<QVariant()> shown;
    };
    // The functions capture the widgets by reference and read them on each call, so "shown" gives
    // the state of that moment, be it before the edit, after it or after an undo.
    const Case cases[] = {
        {"decimate_ratio", [&] { ratio->setFocus(); QTest::keyClick(ratio, Qt::Key_Up); },
         [&] { return QVariant(ratio->value()); }},
        {"patch_smoothing", [&] { slider->setFocus(); QTest::keyClick(slider, Qt::Key_Right); },
         [&] { return QVariant(slider->value()); }},
        {"modify_mode", [&] { combo->setFocus(); QTest::keyClick(combo, Qt::Key_Down); },
         [&] { return QVariant(combo->currentIndex()); }},
        {"name",
         [&] {
             line->setFocus();
             line->selectAll();
             QTest::keyClicks(line, "Cube");
             QTest::keyClick(line, Qt::Key_Return);
         },
         [&] { return QVariant(line->text()); }},
        {"shortcut_key",
         [&] {
             keys->setFocus();
             QTest::keyClick(keys, Qt::Key_K, Qt::ControlModifier);
             // The edit reports its sequence once the user pauses.
             (void)QTest::qWaitFor([&] { return stack->count() > steps; }, 5000);
         },
         [&] { return QVariant(keys->keySequence().toString(QKeySequence::PortableText)); }},
        {"notes_plain", [&] { plain->setFocus(); QTest::keyClicks(plain, "x"); },
         [&] { return QVariant(plain->toPlainText()); }},
        {"transform_position",
         [&] {
             QDoubleSpinBox* y = vector->getSpinBox(1);
             y->setFocus();
             y->selectAll();
             QTest::keyClicks(y, "2");
             QTest::keyClick(y, Qt::Key_Return);
         },
         [&] { return QVariant(vector->getValue()); }},
        {"masking_falloff",
         [&] {
             // Handle 1 of the default curve sits on the top edge, halfway
             // between the centre and the right rim; drag it to the left.
             const int half = (falloff->width() - 10) / 2;
             const QPoint handle(5 + half + half / 2, 5);
             const QPoint target = handle - QPoint(half / 4, 0);
             moveMouse(falloff, handle, Qt::NoButton);
             QTest::mousePress(falloff, Qt::LeftButton, {}, handle);
             moveMouse(falloff, target, Qt::LeftButton);
             QTest::mouseRelease(falloff, Qt::LeftButton, {}, target);
         },
         [&] { return QVariant(falloff->getParams().p1x); }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* edited = widget<QWidget>(c.name);
        // Set long after the form was bound, and still honoured: the mark is not fixed at binding
        // time.
        edited->setProperty("undo", true);
        const QVariant shownBefore = c.shown();
        const QVariant storedBefore = stored(c.name);
        steps = stack->count();
        c.edit();
        // An ASSERT because the next line reads the command at this index, which exists only if
        // the edit was recorded. More than one step would fail too.
        ASSERT_EQ(stack->count(), steps + 1);
        EXPECT_EQ(stack->command(steps)->text(), "Value Changed (panel)");
        const QVariant shownAfter = c.shown();
        const QVariant storedAfter = stored(c.name);
        // Guards the checks below: an edit that changed nothing would let the undo comparisons
        // pass without proving anything.
        EXPECT_NE(shownAfter, shownBefore);
        EXPECT_NE(storedAfter, storedBefore);

        interface->undo();
        EXPECT_EQ(c.shown(), shownBefore);
        EXPECT_EQ(stored(c.name), storedBefore);
        interface->redo();
        EXPECT_EQ(c.shown(), shownAfter);
        EXPECT_EQ(stored(c.name), storedAfter);
        // Undo and redo moved along the existing step and recorded nothing of their own, although
        // both changed the widget.
        EXPECT_EQ(stack->count(), steps + 1);
        EXPECT_EQ(stack->index(), steps + 1);
        EXPECT_TRUE(handler->undoRecording);
    }
}

TEST_F(InterfaceHandlerUndoTest, ReportingAnUnchangedValueAddsNoStep)
{
    // A line edit reports its text again when it loses the focus, as when
    // another window is activated; whether that happens during a test
    // depends on what else runs on the display.
    handler->readWidgetsIntoProperties();
    auto* line = widget<QLineEdit>("name");
    line->setProperty("undo", true);
    line->selectAll();
    QTest::keyClicks(line, "Cube");
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_EQ(stack->count(), 1);
    // Sent by hand, so the second report comes in every run, whatever window is active.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(line, &focusOut);
    // The text equals the stored one, so there is no change to undo and the single step from the
    // Return key remains.
    EXPECT_EQ(stack->count(), 1);
    EXPECT_EQ(stored("name"), QVariant(QString("Cube")));
}

TEST_F(InterfaceHandlerUndoTest, StepsChosenInTheHistoryRunThroughTheHub)
{
    // Steps that try to push from inside their own undo, as a hook reacting
    // to a restored value might.
    QList<bool> runningDuringUndo;
    for (int i = 0; i < 2; ++i)
        interface->pushUndoCommand(new ActionUndoCommand(window->connection, nullptr, [&] {
            // Noted before the nested push, to show that the hub knows a step is running even when
            // the history view, and not the hub's own undo, started it.
            runningDuringUndo << interface->isUndoRunning();
            interface->pushUndoCommand(new LcUndoCommand("Nested", window->connection));
        }));
    ASSERT_EQ(stack->count(), 2);

    // Clicking the first row of the history ("<empty>") undoes both.
    QAbstractItemView* history = window->historyView;
    // Row 0 stands for the state before any step and row n for the state after n steps, so two
    // steps give three rows. Making row 0 current takes the stack from index 2 to 0.
    history->selectionModel()->setCurrentIndex(history->model()->index(0, 0),
                                               QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(stack->index(), 0);
    EXPECT_EQ(stack->count(), 2);
    EXPECT_EQ(runningDuringUndo, QList<bool>({true, true}));
    // One refusal for each undone step; had a nested push got through, the count above would not
    // be 2.
    EXPECT_EQ(hub.logLines().filter("Warning:").filter("Nested").size(), 2);

    // Row 2 runs both steps again. Their redo action is null, so this adds no further warning.
    history->selectionModel()->setCurrentIndex(history->model()->index(2, 0),
                                               QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(stack->index(), 2);
    EXPECT_FALSE(interface->isUndoRunning());

    // A real click on a row, and the row that shows follows the hub's steps.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The row's rectangle depends on the view being laid out, hence the wait for the window first.
    // It is given in viewport coordinates, so the click goes to the viewport.
    const QRect row1 = history->visualRect(history->model()->index(1, 0));
    ASSERT_TRUE(row1.isValid());
    QTest::mouseClick(history->viewport(), Qt::LeftButton, {}, row1.center());
    EXPECT_EQ(stack->index(), 1);
    // The click on row 1 undid one step, which adds a third refusal to the two from before.
    EXPECT_EQ(hub.logLines().filter("Warning:").filter("Nested").size(), 3);
    interface->redo();
    // The hub's redo moves the index from 1 to 2, and the marked row follows. Two undos then take
    // both back to 0.
    EXPECT_EQ(history->selectionModel()->currentIndex().row(), 2);
    interface->undo();
    interface->undo();
    EXPECT_EQ(history->selectionModel()->currentIndex().row(), 0);
    EXPECT_EQ(stack->index(), 0);
}
